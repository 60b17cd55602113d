// The tree KXMLFromString builds straight from the parser's events must equal the tree made
// by copying libxml2's own document, the way the text was read before. The reference copy
// below is that former reading; documents are hand-picked edge cases and seeded random ones.
#include "KXML.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace {

// Error collector of the reference parse (Ctx is the parser context): any error counts.
void ParseEquivError(void *Ctx, xmlErrorPtr Err)
{
  if (Err != nullptr && Err->level >= XML_ERR_ERROR)
    *static_cast<bool *>(static_cast<xmlParserCtxtPtr>(Ctx)->_private) = true;
}

std::string ParseEquivName(const xmlChar *Name, const xmlNs *Ns)
{
  std::string Out;
  if (Ns != nullptr && Ns->prefix != nullptr)
    Out = std::string(reinterpret_cast<const char *>(Ns->prefix)) + ":";
  return Out + reinterpret_cast<const char *>(Name);
}

std::string ParseEquivRS(std::string T)
{
  size_t At = 0;
  while ((At = T.find("~rs;", At)) != std::string::npos)
    T.replace(At++, 4, 1, '\x1e');
  return T;
}

kxml_t *ParseEquivCopy(xmlDocPtr Doc, xmlNodePtr N)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, ParseEquivName(N->name, N->ns).c_str());
  for (xmlNsPtr Ns = N->nsDef; Ns != nullptr; Ns = Ns->next) {
    std::string Name = "xmlns";
    if (Ns->prefix != nullptr)
      Name += std::string(":") + reinterpret_cast<const char *>(Ns->prefix);
    KXMLSetAttr(E, Name.c_str(), Ns->href, kdfString);
  }
  for (xmlAttrPtr A = N->properties; A != nullptr; A = A->next) {
    if (A->children == nullptr)
      continue;
    xmlChar *V = xmlNodeListGetString(Doc, A->children, 1);
    std::string Val = ParseEquivRS((V != nullptr) ? reinterpret_cast<const char *>(V) : "");
    xmlFree(V);
    KXMLSetAttr(E, ParseEquivName(A->name, A->ns).c_str(), Val.c_str(), kdfString);
  }
  xmlNodePtr First = N->children;
  if (First != nullptr && First->type != XML_ELEMENT_NODE && First->content != nullptr &&
      First->content[0] != '\0')
    KXMLSetVal(E, ParseEquivRS(reinterpret_cast<const char *>(First->content)).c_str(),
               kdfString);
  for (xmlNodePtr C = N->children; C != nullptr; C = C->next)
    if (C->type == XML_ELEMENT_NODE)
      KXMLAddE(E, ParseEquivCopy(Doc, C));
  return E;
}

// The reference reading; null when the text is refused.
kxml_t *ParseEquivReference(const std::string &Text)
{
  xmlParserCtxtPtr Ctxt = xmlNewParserCtxt();
  bool Failed = false;
  Ctxt->sax->serror = ParseEquivError;
  Ctxt->_private = &Failed;
  xmlDocPtr Doc = xmlCtxtReadMemory(Ctxt, Text.data(), static_cast<int>(Text.size()), nullptr,
                                    nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                 XML_PARSE_NOWARNING);
  xmlFreeParserCtxt(Ctxt);
  kxml_t *E = nullptr;
  if (!Failed && Doc != nullptr && xmlDocGetRootElement(Doc) != nullptr)
    E = ParseEquivCopy(Doc, xmlDocGetRootElement(Doc));
  xmlFreeDoc(Doc);
  return E;
}

// Empty when A and B are the same tree, else where they first differ.
std::string ParseEquivDiff(const kxml_t *A, const kxml_t *B, const std::string &Path)
{
  auto S = [](const char *P) { return std::string((P != nullptr) ? P : "(null)"); };
  if (S(A->Name) != S(B->Name))
    return Path + ": name " + S(A->Name) + " vs " + S(B->Name);
  const std::string Here = Path + "/" + S(A->Name);
  if (S(A->Val) != S(B->Val) || (A->Val == nullptr) != (B->Val == nullptr))
    return Here + ": value '" + S(A->Val) + "' vs '" + S(B->Val) + "'";
  if (A->ACount != B->ACount)
    return Here + ": attribute count";
  for (int I = 0; I < A->ACount; I++)
    if (S(A->AName[I]) != S(B->AName[I]) || S(A->AVal[I]) != S(B->AVal[I]) ||
        (A->AVal[I] == nullptr) != (B->AVal[I] == nullptr))
      return Here + ": attribute " + S(A->AName[I]) + "='" + S(A->AVal[I]) + "' vs " +
             S(B->AName[I]) + "='" + S(B->AVal[I]) + "'";
  if (A->CCount != B->CCount || A->CDataCount != B->CDataCount)
    return Here + ": child count";
  for (int I = 0; I < A->CCount; I++) {
    std::string D = ParseEquivDiff(A->C[I], B->C[I], Here);
    if (!D.empty())
      return D;
  }
  return "";
}

// Parses Text both ways and compares: both refuse it, or both give the same tree.
void ParseEquivCheck(const std::string &Text)
{
  SCOPED_TRACE(Text);
  kxml_t *Ref = ParseEquivReference(Text);
  kxml_t *E = nullptr;
  char EMsg[1024] = "";
  int rc = KXMLFromString(&E, Text.c_str(), nullptr, EMsg);
  ASSERT_EQ(Ref != nullptr, rc == SUCCESS) << EMsg;
  if (Ref != nullptr) {
    EXPECT_EQ("", ParseEquivDiff(Ref, E, ""));
    EXPECT_STREQ("", EMsg);
  } else {
    EXPECT_STRNE("", EMsg);
  }
  KXMLDestroyE(&Ref);
  KXMLDestroyE(&E);
}

// A random document of the constructs that decide values and attributes.
std::string ParseEquivRandom(std::mt19937 &R, int Depth)
{
  static const char *const Names[] = {"a", "node", "Data", "s:x", "job", "b.c-d_e"};
  static const char *const Texts[] = {
      "x",     " ",      "\n  ",      "a&amp;b", "&#65;&#x42;", "&lt;tag&gt;", "~rs;",
      "caf\xc3\xa9", "1 2\t3", "&quot;q&apos;", "]]&gt;", "\xe2\x82\xac&#38;", "a~rs;b~rs;"};
  static const char *const AVals[] = {
      "", "1", "a b", "a&amp;b", "&#38;&#38;", "x&#9;y", "l1\nl2", "t\tab", "&lt;&gt;",
      "~rs;", "\xc3\xa9t\xc3\xa9", "a&#x26;lt;b", "&#10;", "  pad  ", "&quot;"};
  auto Pick = [&R](int N) { return static_cast<int>(R() % static_cast<unsigned>(N)); };
  std::string Name = Names[Pick(6)];
  std::string S = "<" + Name;
  if (Name.compare(0, 2, "s:") == 0)
    S += " xmlns:s=\"urn:s\"";
  if (Pick(5) == 0)
    S += " xmlns=\"urn:d\"";
  const int Attrs = Pick(5);
  for (int I = 0; I < Attrs; I++) {
    char AName[16];
    snprintf(AName, sizeof(AName), "%c%d", "zAmb"[Pick(4)], I);
    S += std::string(" ") + AName + "=\"" + AVals[Pick(15)] + "\"";
  }
  if (Pick(6) == 0)
    return S + "/>";
  S += ">";
  const int Parts = (Depth > 3) ? Pick(3) : Pick(6);
  for (int I = 0; I < Parts; I++) {
    switch (Pick(7)) {
    case 0:
    case 1: S += Texts[Pick(13)]; break;
    case 2: S += ParseEquivRandom(R, Depth + 1); break;
    case 3: S += (Pick(2) == 0) ? "<![CDATA[<raw>&]]>" : "<![CDATA[]]>"; break;
    case 4: S += (Pick(2) == 0) ? "<!-- note -->" : "<!---->"; break;
    case 5: S += (Pick(2) == 0) ? "<?pi data here?>" : "<?pi?>"; break;
    default: S += ParseEquivRandom(R, Depth + 1); break;
    }
  }
  return S + "</" + Name + ">";
}

} // namespace

TEST(KXMLParseEquiv, EdgeCasesGiveTheDocumentTree)
{
  const char *const Cases[] = {
      "<r/>",
      "<r>v</r>",
      "<r>v<c>1</c>lost</r>",
      "<r>\n  <c>1</c>\n</r>",
      "<r><![CDATA[<raw>]]>after</r>",
      "<r><![CDATA[]]>after</r>",
      "<r><!-- c -->text</r>",
      "<r><!---->text</r>",
      "<r><?pi some data?>text</r>",
      "<r><?pi?>text</r>",
      "<r>a&amp;b&#65;&lt;c</r>",
      "<r>x<![CDATA[y]]>z</r>",
      "<r><![CDATA[a]]><![CDATA[]]><![CDATA[b]]>t</r>",
      "<r><![CDATA[a]]>t<![CDATA[b]]></r>",
      "<r a=\"&amp;\" b=\"&#38;\" c=\"&#x26;amp;\" d=\"x&#9;y\" e=\"l1\nl2\"/>",
      "<r a=\"\xc3\xa9\" b=\"~rs;x\" c=\"\" d=\" \"/>",
      "<r>~rs;v~rs;</r>",
      "<s:r xmlns:s=\"urn:s\" xmlns=\"urn:d\" s:a=\"1\" b=\"2\"><s:c s:d=\"3\"/></s:r>",
      "<r xmlns=\"\"/>",
      "<r xml:lang=\"en\" xml:space=\"preserve\">t</r>",
      "<r xml:id=\"one\"/>",
      "<r xml:id=\"1bad\"/>",
      "<r><c xml:id=\"i\"/><d xml:id=\"i\"/></r>",
      "<?xml version=\"1.0\"?><r>v</r>",
      "<!-- lead --><r>v</r><!-- trail -->",
      "<r>&undefined;</r>",
      "<r a=\"&undefined;\"/>",
      "<r><c></r>",
      "<r a=\"1\" a=\"2\"/>",
      "<p:r/>",
      "<r p:a=\"1\"/>",
      "<s:r xmlns:s=\"urn:s\" xmlns:t=\"urn:s\" s:a=\"1\" t:a=\"2\"/>",
      "",
      "text only",
      "<r>\xff</r>",
  };
  for (const char *C : Cases)
    ParseEquivCheck(C);
}

TEST(KXMLParseEquiv, RandomDocumentsGiveTheDocumentTree)
{
  std::mt19937 R(20261216);
  for (int I = 0; I < 3000; I++)
    ParseEquivCheck(ParseEquivRandom(R, 0));
}

TEST(KXMLParseEquiv, LongTextRunsGiveTheDocumentVerdict)
{
  // A value, and text after a child, of the library's whole text node size and one beyond.
  for (size_t Len : {size_t(10000000), size_t(10000001)}) {
    const std::string Run(Len, 'x');
    ParseEquivCheck("<r>" + Run + "</r>");
    ParseEquivCheck("<r><c/>" + Run + "</r>");
  }
}
