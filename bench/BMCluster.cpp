#include "BMCluster.h"

#include <cstdio>

#include "KJobLife.h"
#include "KNode.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KRsvRegister.h"
#include "KSchedInit.h"
#include "KUStr.h"
#include "kuvo-global.h"

std::vector<knode_t *> BMClusterMake(int Count)
{
  KSchedReset();
  KParReset();
  KSched.Time = 1700000000;
  KSched.M[kxoNode] = Count + 16;
  // The scheduler's own defaults (a zeroed record allows no reservation on any node).
  KSchedSetDefaults(&KSched);
  KSched.Iteration = 0;
  KNodeRegister();
  KNodeTableReset();
  KJobRegister();
  KRsvRegister();
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KPar[1].Index = 1;
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
  std::vector<knode_t *> Nodes;
  char Name[32];
  for (int I = 0; I < Count; I++) {
    snprintf(Name, sizeof(Name), "node%04d", I);
    knode_t *N = nullptr;
    KNodeAdd(Name, &N);
    N->CRes.Procs = N->ARes.Procs = 16;
    N->CRes.Mem = N->ARes.Mem = 65536;
    N->State = N->EState = knsIdle;
    N->PtIndex = 1;
    Nodes.push_back(N);
  }
  // The partitions' node and resource totals, as the iteration's roll-up makes them.
  KParUpdate(&KPar[0], false, false);
  return Nodes;
}
