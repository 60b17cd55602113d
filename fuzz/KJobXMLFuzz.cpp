// Fuzz target of the job readers: the job element of our own checkpoint and cache
// (KJobFromXML), the element a peer scheduler sends (KJobFromPeerXML) and the job checkpoint
// line (KJobLoadCP). The input's first byte chooses the reader:
//   bits 0-1  0: KJobFromXML, 1: KJobFromPeerXML, 2 and 3: KJobLoadCP on the rest as a line
//   bit 2     the set mode is kAdd instead of kSet
//   bit 3     the SSS job document instead: bit 0 set reads it as a job specification
//             (KS3JobFromXML), clear loads it for the internal queue (KS3JobLoad); the job
//             then writes out as a document again (KS3JobToXML)
// A job read from XML must write out again. Every input starts from an empty model.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KJobFind.h"
#include "KJobSpool.h"
#include "KJobXML.h"
#include "KS3JobLoad.h"
#include "KS3JobXML.h"
#include "KUBitmap.h"
#include "KUStr.h"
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

  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  KFUZZ_CHECK(KJobCreate("fuzz.1", TRUE, &J, EMsg) == SUCCESS && J != nullptr,
              "a job to read into (%s)", EMsg);
  const KObjectSetModeEnum SetMode = (Mode & 0x04) ? kAdd : kSet;

  if (Mode & 0x08) {
    kxml_t *E = nullptr;
    if (KXMLFromString(&E, Text.c_str(), nullptr, EMsg) == SUCCESS && E != nullptr) {
      if (Mode & 0x01) {
        KS3JobFromXML(E, &J, EMsg);
      } else {
        static krm_t R{};
        KUStrCpy(R.Name, "internal", sizeof(R.Name));
        R.Type = krmtS3;
        bmset(&R.IFlags, krmifLocalQueue);
        int TaskList[4] = {};
        KS3JobLoad("fuzz.1", E, &J, TaskList, &R, EMsg);
      }
      KXMLDestroyE(&E);
    }
    kxml_t *Doc = nullptr;
    if (KS3JobToXML(J, &Doc, nullptr, TRUE, nullptr, nullptr, nullptr) == SUCCESS) {
      std::string Written;
      KXMLToKString(Doc, Written, nullptr, TRUE, FALSE);
    }
    KXMLDestroyE(&Doc);
  } else if ((Mode & 0x03) >= 2) {
    KJobLoadCP(J, Text.c_str());
  } else {
    kxml_t *E = nullptr;
    if (KXMLFromString(&E, Text.c_str(), nullptr, EMsg) == SUCCESS && E != nullptr) {
      if ((Mode & 0x03) == 0)
        KJobFromXML(J, E, SetMode);
      else
        KJobFromPeerXML(J, E, SetMode);
      KXMLDestroyE(&E);
    }
  }

  // Whatever was read must write out again.
  kxml_t *Out = nullptr;
  if (KJobFind("fuzz.1", &J, kjsmBasic) == SUCCESS && J != nullptr &&
      KJobToXML(J, &Out, nullptr, nullptr, nullptr, TRUE, FALSE) == SUCCESS) {
    std::string Written;
    KXMLToKString(Out, Written, nullptr, TRUE, FALSE);
  }
  KXMLDestroyE(&Out);
  kfuzz::ModelReset();
  return 0;
}
