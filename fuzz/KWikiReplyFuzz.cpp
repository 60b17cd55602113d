// Fuzz target of the Wiki record readers: the input is a query reply; its first byte chooses
// node (even) or job (odd) records. Each record is cut with KWikiGetAttr and applied to a
// scratch node through the node parser or to a scratch job through the job attribute keys.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzUtil.h"
#include "KJobLife.h"
#include "KNode.h"
#include "KWikiJobAttr.h"
#include "KWikiNode.h"
#include "KWikiRecord.h"
#include "KUTok.h"
#include "kuvo-global.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  KSchedReset();
  KSched.JobMaxTaskCount = 64;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 16)
    return 0;
  const bool Jobs = (Data[0] & 1) != 0;
  std::string Reply(reinterpret_cast<const char *>(Data) + 1, Size - 1);
  Reply = Reply.c_str();
  KSched.Time = 1700000000;

  const char *P = Reply.c_str();
  char Name[KWIKI_NAME_MAX], Type[KWIKI_TYPE_MAX];
  std::string Attr;
  int Status = 0;
  for (int Records = 0; Records < 64 && *P != '\0'; Records++) {
    const char *Before = P;
    if (KWikiGetAttr(nullptr, Jobs ? kxoJob : kxoNode, Name, &Status, Type, &Attr, &P) ==
        FAILURE)
      break;
    KFUZZ_CHECK(P > Before, "no progress");
    KFUZZ_CHECK(strlen(Name) < KWIKI_NAME_MAX, "name overran");
    if (!Jobs) {
      knode_t *N = new knode_t{};
      KWNodeAttrEnum AList[KWIKI_ALIST_MAX];
      KWikiNodeLoad(Attr.c_str(), N, nullptr, AList);
      int K = 0;
      while (K < KWIKI_ALIST_MAX && AList[K] != kwnaLAST)
        K++;
      KFUZZ_CHECK(K < KWIKI_ALIST_MAX, "applied-key list not ended");
      char EMsg[KMAX_LINE];
      KWikiNodeUpdate(Attr.c_str(), N, nullptr, EMsg);
      KNodeDestroy(&N);
      continue;
    }
    kjob_t *J = nullptr;
    if (KJobCreate("fuzz", FALSE, &J, nullptr) == FAILURE || J == nullptr)
      break;
    std::string Copy(Attr);
    char *Ptr = nullptr;
    char EMsg[KMAX_LINE];
    for (char *Tok = KUStrTokE(Copy.data(), ";", &Ptr); Tok != nullptr;
         Tok = KUStrTokE(nullptr, ";", &Ptr))
      KWikiJobUpdateAttr(Tok, J, nullptr, nullptr, EMsg);
    KJobDestroy(&J);
  }
  return 0;
}
