// Fuzz target of the statistics readers: the "stats" element of a credential, partition or
// template record and of a node record (KStatFromString), as checkpoints and peers hand
// them over. The input's first byte chooses: bit 0 clear a credential record, set a node
// record. A credential record read must write out again.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KStat.h"
#include "KStatXML.h"
#include "kuvo-stat.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 18)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  kfuzz::ModelReset();
  const KStatObjectEnum Kind = (Mode & 0x01) ? ksoNode : ksoCred;
  void *S = nullptr;
  KFUZZ_CHECK(KStatCreate(&S, Kind) == SUCCESS && S != nullptr, "a record to read into");
  if (KStatFromString(Text.c_str(), S, Kind) == SUCCESS && Kind == ksoCred) {
    std::string Out;
    KFUZZ_CHECK(KStatToString(static_cast<kust_t *>(S), Out, nullptr) == SUCCESS,
                "a record read writes again");
  }
  KStatFree(&S, Kind);
  kfuzz::ModelReset();
  return 0;
}
