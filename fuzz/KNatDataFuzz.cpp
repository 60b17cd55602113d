// Fuzz target of the native driver's reading of its programs' output: the cluster query's
// node lines (__KNatClusterProcessData) and the workload query's job lines
// (__KNatWorkloadProcessData). The input holds both: the node lines, then a line "--",
// then the job lines. The first byte chooses the manager's kind (bits 0-1: full
// aggregation, the compute-only kind, a license manager, the slave that creates no jobs)
// and whether the same output is read again in a second iteration (bit 2), as a poll that
// sees an unchanged report. Every input starts from an empty model and manager table.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KNat.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-rm.h"

namespace {

std::string Dir; // spool and checkpoint directory of this process, removed at exit

void Reset()
{
  KSched.Shutdown = TRUE; // dropping the tables keeps no files
  KNatClusterSlotsReset();
  KNatReset();
  kfuzz::DriverModelReset(Dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  Dir = kfuzz::PrivateDir("knat-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 17)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  std::string Nodes, Jobs;
  kfuzz::SplitReports(Text, true, &Nodes, &Jobs);

  Reset();
  krm_t *R = kfuzz::ActiveManager("nat1", krmtNative);
  R->SubType = krmstAgFull;
  R->ND.R = R;
  R->P[0].R = R;
  switch (Mode & 0x03) {
  case 1: bmset(&R->RTypes, krmrtCompute); break;
  case 2:
    bmset(&R->RTypes, krmrtLicense);
    break;
  case 3: bmset(&R->Flags, krmfNoCreateAll); break;
  default: break;
  }

  const int Rounds = (Mode & 0x04) ? 2 : 1;
  for (int Round = 0; Round < Rounds; Round++) {
    R->ND.ResourceQueryData = Nodes;
    int Count = 0;
    kbool_t Added = FALSE;
    KFUZZ_CHECK(__KNatClusterProcessData(R, (Round == 0) ? TRUE : FALSE, TRUE, &Added, &Count) ==
                    SUCCESS,
                "the node lines are read");
    KFUZZ_CHECK(Count >= 0, "node count %d", Count);
    R->ND.WorkloadQueryData = Jobs;
    R->WorkloadUpdateIteration = KSched.Iteration;
    int W = 0, New = 0;
    KFUZZ_CHECK(__KNatWorkloadProcessData(R, &W, &New) == SUCCESS, "the job lines are read");
    KFUZZ_CHECK(W >= 0 && New >= 0 && New <= W, "job counts %d, %d new", W, New);
    KSched.Iteration++;
    KSched.Time += 30;
  }
  Reset();
  return 0;
}
