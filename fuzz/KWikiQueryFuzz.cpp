// Fuzz target of the Wiki driver's cluster and workload queries on whole replies: the input
// holds a node reply, then a line "--", then a job reply, each as the peer sends it
// ("ARG=<count>#<record>#..."). They are put where the fetch leaves them and read by
// KWikiClusterQuery and KWikiWorkloadQuery, as a poll reads them. The first byte chooses the
// manager's kind (bit 0: the SLURM kind, bit 1: a manager that creates no nodes or jobs) and
// whether the same replies are read again in a second iteration (bit 2). Every input starts
// from an empty model and manager table.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KWiki.h"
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
  Dir = kfuzz::PrivateDir("kwiki-query-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 17)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  std::string Nodes, Jobs;
  kfuzz::SplitReports(Text, false, &Nodes, &Jobs);

  Reset();
  krm_t *R = kfuzz::ActiveManager("wiki1", krmtWiki);
  if (Mode & 0x01) {
    R->SubType = krmstSLURM;
    R->Version = 20100;
  }
  if (Mode & 0x02)
    bmset(&R->Flags, krmfNoCreateAll);

  const int Rounds = (Mode & 0x04) ? 2 : 1;
  for (int Round = 0; Round < Rounds; Round++) {
    R->Wiki.ClusterInfoBuffer = Nodes;
    int Count = -1;
    char EMsg[KMAX_LINE] = "";
    KWikiClusterQuery(R, &Count, EMsg, nullptr);
    KFUZZ_CHECK(Count >= 0, "node count %d", Count);
    KFUZZ_CHECK(!R->Wiki.ClusterInfoBuffer.has_value(), "the node reply is consumed");
    R->Wiki.WorkloadInfoBuffer = Jobs;
    int W = -1, New = -1;
    KWikiWorkloadQuery(R, &W, &New, EMsg, nullptr);
    KFUZZ_CHECK(W >= 0 && New >= 0 && New <= W, "job counts %d, %d new", W, New);
    KFUZZ_CHECK(!R->Wiki.WorkloadInfoBuffer.has_value(), "the job reply is consumed");
    KSched.Iteration++;
    KSched.Time += 30;
  }
  Reset();
  return 0;
}
