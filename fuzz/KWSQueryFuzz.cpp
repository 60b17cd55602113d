// Fuzz target of the web-services driver's cluster and workload bodies: the input holds a
// cluster body, then a line "--", then a workload body, each as the server sends it. Both
// are read with the driver's strict reader; the cluster body's "nodes" and "storage" objects
// go through the node list reader and the workload body through the workload reader, as a
// poll applies them. The first byte chooses whether the same bodies are applied again in a
// second iteration (bit 0) and whether the manager creates no nodes or jobs (bit 1). Every
// input starts from an empty model and manager table.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KWS.h"
#include "KWSINode.h"
#include "KWSJsonRead.h"
#include "kuvo-rm.h"

namespace {

std::string Dir; // spool and checkpoint directory of this process

void Reset()
{
  kfuzz::DriverModelReset(Dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  Dir = kfuzz::PrivateDir("kws-query-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 17)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  std::string Cluster, Workload;
  kfuzz::SplitReports(Text, false, &Cluster, &Workload);

  Reset();
  krm_t *R = kfuzz::ActiveManager("ws1", krmtKWS);
  if (Mode & 0x02)
    bmset(&R->Flags, krmfNoCreateAll);

  const int Rounds = (Mode & 0x01) ? 2 : 1;
  for (int Round = 0; Round < Rounds; Round++) {
    KWSJDoc C;
    std::string Errs;
    if (C.Parse(Cluster, &Errs) && C.Root().isObject()) {
      int Count = 0;
      KWSNodeProcessList(R, C.Root()["nodes"], knrtCompute, &Count);
      KWSNodeProcessList(R, C.Root()["storage"], knrtStorage, &Count);
      KFUZZ_CHECK(Count >= 0, "node count %d", Count);
    }
    KWSJDoc W;
    if (W.Parse(Workload, &Errs)) {
      int WCount = 0, New = 0; // the query zeroes them before it applies a reply
      KWSWorkloadApply(R, W.Root(), &WCount, &New);
      KFUZZ_CHECK(WCount >= 0 && New >= 0 && New <= WCount, "job counts %d, %d new", WCount,
                  New);
    }
    KSched.Iteration++;
    KSched.Time += 30;
  }
  Reset();
  return 0;
}
