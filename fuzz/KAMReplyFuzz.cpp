// Fuzz target of the readers of the accounting server's reply data: the quoted cost of a
// Quote reply (KAMParseQuoteCost) and what a Charge reply says about a job or a reservation
// (KAMParseStateVars: its usage record id, the account balance in fast-allocation mode).
// The first byte chooses the object (bit 0: a reservation instead of a job) and the
// accounting mode (bit 1: fast allocation). Every input starts from an empty model.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KAMBuild.h"
#include "KAMResponse.h"
#include "KJobCreds.h"
#include "KRsv.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "kuvo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 16)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str(); // the reply's data is text
  kfuzz::ModelReset();
  KAMReset();
  if (Mode & 0x02)
    KAM.Mode = kammFastAllocation;

  char Msg[KMAX_LINE] = "";
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  double Cost = -1.0;
  if (KAMParseQuoteCost(Text.c_str(), &Cost, Msg, &S3C) == SUCCESS)
    KFUZZ_CHECK(std::isfinite(Cost), "quoted cost %f", Cost);
  KFUZZ_CHECK(strlen(Msg) < sizeof(Msg), "message overran");

  Msg[0] = '\0';
  if (Mode & 0x01) {
    krsv_t *R = nullptr;
    kbitmap_t F;
    if (KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &F, nullptr,
                   kfuzz::ModelNow + 50, kfuzz::ModelNow + 1000, 0, -1, "rsv", &R, nullptr,
                   nullptr, nullptr, FALSE) == SUCCESS &&
        R != nullptr)
      KAMParseStateVars(R, kxoRsv, Text.c_str(), Msg, &S3C);
  } else {
    kjob_t *J = nullptr;
    if (KJobCreate("fuzz.1", TRUE, &J, nullptr) == SUCCESS && J != nullptr) {
      KJobSetCreds(J, "alice", "staff", "proj", 0, nullptr);
      KAMParseStateVars(J, kxoJob, Text.c_str(), Msg, &S3C);
    }
  }
  KFUZZ_CHECK(strlen(Msg) < sizeof(Msg), "message overran");
  for (const auto &B : KAM.AccountBalanceCache)
    KFUZZ_CHECK(std::isfinite(B.second), "balance of '%s'", B.first.c_str());

  KAMReset();
  kfuzz::ModelReset();
  return 0;
}
