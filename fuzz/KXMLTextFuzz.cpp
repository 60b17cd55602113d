// Fuzz target of the XML text reader (KXMLFromString and, for local text,
// KXMLFromLocalString). The input's first byte chooses the reader:
//   bit 0  several elements one after another, read through the tail
//   bit 1  the reader for the server's own files instead of the network one
// Every tree read must write out again, and what is written must read back to a tree that
// writes the same text (plain and canonical forms). Every text the direct reader of the
// canonical form takes (KXMLReadCanonical) must be read by KXMLFromString into a tree that
// writes the same canonical text, and so must the canonical text of every tree read. The
// library's own reader (KXMLParseText, which KXMLFromString uses here) and the XML library's
// road (KXMLLibraryParse) must agree on every input: both refuse it, or both give the same
// tree (but for encodings the own reader does not take).
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzUtil.h"
#include "KXML.h"
#include "KXMLInit.h"
#include "KXMLRead.h"
#include "kuvo-base.h"
#include "kuvo-xml.h"

namespace {

// Writes E in one form, reads the text back and writes that again: the two texts match.
void RoundTrip(const kxml_t *E, unsigned char Canonical)
{
  std::string First;
  if (KXMLToKString(E, First, nullptr, TRUE, Canonical) == FAILURE)
    return; // a tree holding a name that is no XML name is not written
  kxml_t *Again = nullptr;
  char EMsg[KMAX_LINE] = "";
  KFUZZ_CHECK(KXMLFromLocalString(&Again, First.c_str(), nullptr, EMsg) == SUCCESS,
              "written text reads back (%s): %s", EMsg, First.c_str());
  std::string Second;
  KFUZZ_CHECK(KXMLToKString(Again, Second, nullptr, TRUE, Canonical) == SUCCESS,
              "a tree read back writes again: %s", First.c_str());
  KFUZZ_CHECK(First == Second, "text is stable:\n  %s\n  %s", First.c_str(), Second.c_str());
  KXMLDestroyE(&Again);
}

// The direct reader agrees with the library on Text: when it takes Text, the library reads it
// too and both trees write Text back (an outer element without content also as an empty tag).
void DirectAgrees(const std::string &Text)
{
  kxml_t *D = nullptr;
  if (KXMLReadCanonical(Text.data(), Text.size(), &D, nullptr) == FAILURE) {
    KFUZZ_CHECK(D == nullptr, "no tree when the direct reader leaves the text");
    return;
  }
  kxml_t *L = nullptr;
  char EMsg[KMAX_LINE] = "";
  KFUZZ_CHECK(KXMLFromString(&L, Text.c_str(), nullptr, EMsg) == SUCCESS,
              "the library reads what the direct reader took (%s): %s", EMsg, Text.c_str());
  std::string FromD, FromL;
  KFUZZ_CHECK(KXMLToKString(D, FromD, nullptr, TRUE, TRUE) == SUCCESS &&
                KXMLToKString(L, FromL, nullptr, TRUE, TRUE) == SUCCESS,
              "both trees write: %s", Text.c_str());
  KFUZZ_CHECK(FromD == Text && FromL == Text, "both trees write the text taken:\n  %s\n  %s\n  %s",
              Text.c_str(), FromD.c_str(), FromL.c_str());
  KXMLDestroyE(&L);
  KXMLDestroyE(&D);
}

// True when A and B are the same tree.
bool SameTree(const kxml_t *A, const kxml_t *B)
{
  auto Eq = [](const char *X, const char *Y) {
    return (X == nullptr) ? Y == nullptr : (Y != nullptr && strcmp(X, Y) == 0);
  };
  if (!Eq(A->Name, B->Name) || !Eq(A->Val, B->Val) || A->ACount != B->ACount ||
      A->CCount != B->CCount || A->CDataCount != B->CDataCount)
    return false;
  for (int I = 0; I < A->ACount; I++)
    if (!Eq(A->AName[I], B->AName[I]) || !Eq(A->AVal[I], B->AVal[I]))
      return false;
  for (int I = 0; I < A->CCount; I++)
    if (!SameTree(A->C[I], B->C[I]))
      return false;
  return true;
}

// Both readers give Text the same verdict and the same tree.
void ReadersAgree(const std::string &Text, bool Local)
{
  kxml_t *Own = nullptr;
  kxml_t *Lib = nullptr;
  char OwnMsg[KMAX_LINE] = "";
  char LibMsg[KMAX_LINE] = "";
  const char *End = Text.data() + Text.size();
  const int OwnRC = KXMLParseText(Text.data(), End, Local, &Own, OwnMsg);
  const int LibRC = KXMLLibraryParse(Text.data(), End, Local, &Lib, LibMsg);
  if (OwnRC == FAILURE && strstr(OwnMsg, "not supported") != nullptr) {
    KXMLDestroyE(&Lib);
    return;
  }
  KFUZZ_CHECK(OwnRC == LibRC, "both readers give one verdict (%s | %s): %s", OwnMsg, LibMsg,
              Text.c_str());
  KFUZZ_CHECK(OwnRC == FAILURE || SameTree(Own, Lib), "both readers give one tree: %s",
              Text.c_str());
  KXMLDestroyE(&Own);
  KXMLDestroyE(&Lib);
}

void Exercise(kxml_t *E)
{
  std::string Canonical;
  if (KXMLToKString(E, Canonical, nullptr, TRUE, TRUE) == SUCCESS)
    DirectAgrees(Canonical);
  RoundTrip(E, FALSE);
  RoundTrip(E, TRUE);
  kxml_t *Copy = nullptr;
  if (KXMLDupE(E, &Copy) == SUCCESS)
    KXMLDestroyE(&Copy);
  char Buf[4096];
  KXMLToString(E, Buf, sizeof(Buf), nullptr, FALSE, FALSE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 20)
    return 0;
  uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  auto Read = (Mode & 0x02) ? KXMLFromLocalString : KXMLFromString;
  DirectAgrees(Text);
  ReadersAgree(Text, (Mode & 0x02) != 0);

  char EMsg[KMAX_LINE] = "";
  if ((Mode & 0x01) == 0) {
    kxml_t *E = nullptr;
    if (Read(&E, Text.c_str(), nullptr, EMsg) == SUCCESS) {
      KFUZZ_CHECK(E != nullptr, "a tree on success");
      Exercise(E);
      KXMLDestroyE(&E);
    }
    return 0;
  }

  // Elements one after another: each read moves the tail forward.
  char *Tail = Text.data();
  for (int Count = 0; Tail != nullptr && *Tail != '\0' && Count < 64; Count++) {
    kxml_t *E = nullptr;
    char *Next = nullptr;
    if (Read(&E, Tail, &Next, EMsg) == FAILURE)
      break;
    KFUZZ_CHECK(Next != nullptr && Next > Tail && Next <= Text.data() + Text.size(),
                "the tail moves forward inside the text");
    Exercise(E);
    KXMLDestroyE(&E);
    Tail = Next;
  }
  return 0;
}
