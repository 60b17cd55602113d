// KXMLToKString writes the text itself; it must be byte for byte what libxml2 writes for the
// same tree built as a libxml2 document, the way the text was written before. The reference
// below is that former writer (for text that needs no mending; mending has its own tests).
#include "KXML.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <libxml/tree.h>

namespace {

const xmlChar *WriteEquivX(const char *S)
{
  return reinterpret_cast<const xmlChar *>(S);
}

void WriteEquivFill(xmlDocPtr Doc, xmlNodePtr N, const kxml_t *E, bool Canonical)
{
  for (int I = 0; I < E->ACount; I++)
    xmlNewProp(N, WriteEquivX(E->AName[I]), WriteEquivX(E->AVal[I] ? E->AVal[I] : ""));
  for (int I = 0; I < E->CDataCount && E->CData[I] != nullptr; I++)
    xmlAddChild(N, xmlNewCDataBlock(Doc, WriteEquivX(E->CData[I]),
                                    static_cast<int>(strlen(E->CData[I]))));
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    xmlNodePtr CN = xmlNewDocNode(Doc, nullptr, WriteEquivX(C->Name), nullptr);
    xmlAddChild(N, CN);
    if (C->Val != nullptr)
      xmlAddChild(CN, xmlNewDocText(Doc, WriteEquivX(C->Val)));
    else if (Canonical)
      xmlAddChild(CN, xmlNewDocText(Doc, WriteEquivX("")));
    WriteEquivFill(Doc, CN, C, Canonical);
  }
}

// The former writer: a libxml2 document, dumped, without declaration and final line break.
std::string WriteEquivReference(const kxml_t *E, bool Canonical)
{
  xmlDocPtr Doc = xmlNewDoc(WriteEquivX("1.0"));
  xmlNodePtr Root = xmlNewDocNode(Doc, nullptr, WriteEquivX(E->Name), nullptr);
  xmlDocSetRootElement(Doc, Root);
  if (E->Val != nullptr)
    xmlAddChild(Root, xmlNewDocText(Doc, WriteEquivX(E->Val)));
  WriteEquivFill(Doc, Root, E, Canonical);
  xmlChar *Out = nullptr;
  int Len = 0;
  xmlDocDumpMemory(Doc, &Out, &Len);
  std::string S(reinterpret_cast<const char *>(Out), Len);
  xmlFree(Out);
  xmlFreeDoc(Doc);
  const size_t NL = S.find('\n');
  S.erase(0, NL + 1);
  if (!S.empty() && S.back() == '\n')
    S.pop_back();
  return S;
}

// Text XML can carry as it is: markup characters, quotes, line ends, tabs, DEL, two-, three-
// and four-byte characters, "]]>" and its pieces.
const char *const WriteEquivTexts[] = {
    "plain",  "a<b>c",     "x&y;z",     "\"quoted\" 'single'", "l1\nl2\r\n", "t\tab",
    "del\x7f", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80!", "a]]>b", "]]>",
    "]]]>>",  "]]",        " ",         "\xef\xbf\xbd\xed\x9f\xbf", "&amp;", "\r"};

kxml_t *WriteEquivRandom(std::mt19937 &R, int Depth)
{
  static const char *const Names[] = {"a", "node", "Data", "s:x", "b.c-d_e"};
  auto Pick = [&R](int N) { return static_cast<int>(R() % static_cast<unsigned>(N)); };
  const int NT = static_cast<int>(sizeof(WriteEquivTexts) / sizeof(WriteEquivTexts[0]));
  kxml_t *E = nullptr;
  KXMLCreateE(&E, Names[Pick(5)]);
  const int Attrs = Pick(5);
  for (int I = 0; I < Attrs; I++) {
    char AName[16];
    snprintf(AName, sizeof(AName), "%c%d", "zAmb"[Pick(4)], I);
    KXMLSetAttr(E, AName, WriteEquivTexts[Pick(NT)], kdfString);
  }
  if (Pick(2) == 0)
    KXMLSetVal(E, WriteEquivTexts[Pick(NT)], kdfString);
  const int CDatas = (Pick(4) == 0) ? Pick(3) : 0;
  for (int I = 0; I < CDatas; I++)
    KXMLAddCData(E, WriteEquivTexts[Pick(NT)]);
  const int Children = (Depth > 3) ? 0 : Pick(4);
  for (int I = 0; I < Children; I++) {
    if (Pick(8) == 0) {
      kxml_t *Nameless = nullptr;
      KXMLCreateE(&Nameless, nullptr);
      KXMLAddE(E, Nameless);
    } else {
      KXMLAddE(E, WriteEquivRandom(R, Depth + 1));
    }
  }
  return E;
}

} // namespace

TEST(KXMLWriteEquiv, RandomTreesGiveTheLibraryText)
{
  std::mt19937 R(4242);
  for (int I = 0; I < 3000; I++) {
    kxml_t *E = WriteEquivRandom(R, 0);
    for (unsigned char Canonical : {FALSE, TRUE}) {
      std::string Text;
      ASSERT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, Canonical));
      const std::string Want = WriteEquivReference(E, Canonical == TRUE);
      ASSERT_EQ(Want, Text) << "canonical " << int(Canonical);
      // The buffer form counts the library's declaration and line breaks (23 characters)
      // and takes no buffer below 64 bytes.
      const size_t Need = Want.size() + 23;
      std::string Buf(std::max<size_t>(Need, 64), '\0');
      EXPECT_EQ(SUCCESS, KXMLToString(E, Buf.data(), static_cast<int>(Buf.size()), nullptr,
                                      TRUE, Canonical));
      EXPECT_EQ(Want, Buf.c_str());
      if (Need > 64) {
        EXPECT_EQ(FAILURE, KXMLToString(E, Buf.data(), static_cast<int>(Need) - 1, nullptr,
                                        TRUE, Canonical));
      }
    }
    KXMLDestroyE(&E);
  }
}
