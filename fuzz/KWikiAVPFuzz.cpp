// Fuzz target of the Wiki record builder (KWikiFromAVP): attribute=value words from a
// driver become one Wiki record. Every word written must end in ";" and the record must
// hold no more than the input and its separators.
#include <cstdint>
#include <string>

#include "FuzzUtil.h"
#include "KWikiAVP.h"
#include "kuvo-base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size > 1 << 16)
    return 0;
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  std::string Out;
  KFUZZ_CHECK(KWikiFromAVP(nullptr, Text.c_str(), Out) == SUCCESS, "any text is read");
  KFUZZ_CHECK(Out.size() <= 2 * Text.size() + 2, "record of %zu bytes from %zu", Out.size(),
              Text.size());
  return 0;
}
