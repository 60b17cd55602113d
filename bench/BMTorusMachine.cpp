// The torus machine the torus benchmarks share (BMTorusMachine.h).
#include "BMTorusMachine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Cray3DTorusNodeAlloc.h"
#include "KNode.h"
#include "KPar.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Builds one simulated torus for the benchmarks: the scheduler tables are reset, the nodes are
// created while a temporary geometry file is written, then the allocator is configured and
// updated. A static pointer keeps the result, so a later call ignores its arguments and adds
// nothing to Nodes.
Cray3DTorusNodeAlloc *BMTorusMachine(int X, int YG, int Z, std::vector<knode_t *> *Nodes)
{
  static std::unique_ptr<Cray3DTorusNodeAlloc> A;
  if (A != nullptr)
    return A.get();
  KSchedReset();
  KParReset();
  KNodeRegister();
  // Twice the node count: 16, 10, 16 gives 10,240 for 5,120 nodes.
  KNodeTableAllocate(2 * X * 2 * YG * Z);
  KSched.Time = 1700000000;
  KSched.Iteration = 0;
  KPar[0].NodeDrainStateDelayTime = -1;
  KPar[0].NodeDownStateDelayTime = -1;
  // mkdtemp rewrites the X's in place, so this has to be a writable array.
  char Dir[] = "/tmp/bm-torus.XXXXXX";
  if (mkdtemp(Dir) == nullptr)
    abort();
  const std::string File = std::string(Dir) + "/geometry.cfg";
  FILE *F = fopen(File.c_str(), "w");
  if (F == nullptr)
    abort();
  int N = 0;
  for (int PX = 0; PX < X; PX++)
    for (int PY = 0; PY < YG; PY++)
      for (int PZ = 0; PZ < Z; PZ++)
        for (int H = 0; H < 2; H++, N++) {
          char Name[32];
          snprintf(Name, sizeof(Name), "nid%05d", N);
          // Both values of H get the same location, so nid00000 and nid00001 share 0.0.0.
          fprintf(F, "nodegeometry[%s] location=%d.%d.%d\n", Name, PX, PY, PZ);
          knode_t *KN = nullptr;
          KNodeAdd(Name, &KN);
          KN->State = knsIdle;
          if (Nodes != nullptr)
            Nodes->push_back(KN);
        }
  // Closing flushes the buffered lines, so the file is complete before Configure runs.
  fclose(F);
  KUStrCpy(KSched.CfgDir, (std::string(Dir) + "/").c_str(), sizeof(KSched.CfgDir));
  A = std::make_unique<Cray3DTorusNodeAlloc>();
  const std::string Dims =
      "TORUSDIMENSIONS=" + std::to_string(X) + "x" + std::to_string(YG) + "x" + std::to_string(Z);
  A->Configure(Dims.c_str(), false);
  A->UpdateResourceInfo();
  unlink(File.c_str());
  rmdir(Dir);
  return A.get();
}
