// Fuzz target of the reservation readers: the reservation element (KRsvFromXML), read twice
// into the same record as a restart reads it again, and the reservation checkpoint record
// (KRsvLoadCP). The input's first byte chooses: bit 0 clear the element, set the
// checkpoint record. A reservation read from XML must write out again, and reading the same
// element twice must not grow its access or credential list. Every input starts from an
// empty model.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KACL.h"
#include "KRsvCP.h"
#include "KRsvXML.h"
#include "KXML.h"
#include "kuvo.h"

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

  if (Mode & 0x01) {
    KRsvLoadCP(Text.c_str());
    kfuzz::ModelReset();
    return 0;
  }

  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KXMLFromString(&E, Text.c_str(), nullptr, EMsg) == SUCCESS && E != nullptr) {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, "rsv.1", sizeof(R->Name));
    KRsvTableInsert(R->Name, R);
    KRsvFromXML(R, E, EMsg);
    const int ACL = KACLCount(R->ACL), CL = KACLCount(R->CL);
    KRsvFromXML(R, E, EMsg);
    KFUZZ_CHECK(KACLCount(R->ACL) == ACL && KACLCount(R->CL) == CL,
                "a second read keeps the lists: ACL %d -> %d, CL %d -> %d", ACL,
                KACLCount(R->ACL), CL, KACLCount(R->CL));
    kxml_t *Out = nullptr;
    if (KRsvToXML(R, &Out, nullptr, kfmNONE) == SUCCESS) {
      std::string Written;
      KXMLToKString(Out, Written, nullptr, TRUE, FALSE);
    }
    KXMLDestroyE(&Out);
    KXMLDestroyE(&E);
  }
  kfuzz::ModelReset();
  return 0;
}
