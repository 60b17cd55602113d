// The trees of both readers must equal the tree made by copying libxml2's own document, the
// way the text was read before: this library's own reader (KXMLParseText, which
// KXMLFromString uses here, as in every program that does not set up the XML library) and the
// XML library's road (KXMLLibraryParse, the server's). The reference copy below is that
// former reading; documents are hand-picked edge cases, seeded random ones, and the text our
// writer gives for seeded random trees.
#include "KXML.h"
#include "KXMLInit.h"
#include "KXMLRead.h"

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
  // Warnings are passed over; errors and fatal errors set the flag that ParseEquivReference hangs
  // on the context's _private.
  if (Err != nullptr && Err->level >= XML_ERR_ERROR)
    *static_cast<bool *>(static_cast<xmlParserCtxtPtr>(Ctx)->_private) = true;
}

// libxml2 keeps the prefix apart from the local name, while kxml_t holds the name as written, so
// the two are joined again: prefix s and name x give s:x. A default namespace has a null prefix
// and adds nothing.
std::string ParseEquivName(const xmlChar *Name, const xmlNs *Ns)
{
  std::string Out;
  if (Ns != nullptr && Ns->prefix != nullptr)
    Out = std::string(reinterpret_cast<const char *>(Ns->prefix)) + ":";
  return Out + reinterpret_cast<const char *>(Name);
}

// Turns each "~rs;" into the single byte 0x1e, as the readers do: "~rs;v~rs;" shrinks from 9 bytes
// to 3. At steps past the byte just placed, so the search goes on behind it.
std::string ParseEquivRS(std::string T)
{
  size_t At = 0;
  while ((At = T.find("~rs;", At)) != std::string::npos)
    T.replace(At++, 4, 1, '\x1e');
  return T;
}

// Builds the expected tree from a libxml2 element and, by recursion, from the elements below it.
// ParseEquivDiff compares attributes by index, so the order here is part of what is expected:
// namespace declarations first, then ordinary attributes, each in document order.
kxml_t *ParseEquivCopy(xmlDocPtr Doc, xmlNodePtr N)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, ParseEquivName(N->name, N->ns).c_str());
  for (xmlNsPtr Ns = N->nsDef; Ns != nullptr; Ns = Ns->next) {
    std::string Name = "xmlns";
    if (Ns->prefix != nullptr)
      Name += std::string(":") + reinterpret_cast<const char *>(Ns->prefix);
    // Both readers give a URI's "&" as written, where the library keeps "&#38;".
    std::string URI((Ns->href != nullptr) ? reinterpret_cast<const char *>(Ns->href) : "");
    // At moves past each "&" put in, so nothing is decoded twice: "&#38;#38;" becomes "&#38;" and
    // stays so.
    for (size_t At = 0; (At = URI.find("&#38;", At)) != std::string::npos; At++)
      URI.replace(At, 5, 1, '&');
    KXMLSetAttr(E, Name.c_str(), URI.c_str(), kdfString);
  }
  for (xmlAttrPtr A = N->properties; A != nullptr; A = A->next) {
    // An attribute node without child nodes is left out altogether, which also lowers the
    // attribute count the readers must match.
    if (A->children == nullptr)
      continue;
    // The string is allocated for the caller and may be null, so it is copied into Val before
    // xmlFree releases it.
    xmlChar *V = xmlNodeListGetString(Doc, A->children, 1);
    std::string Val = ParseEquivRS((V != nullptr) ? reinterpret_cast<const char *>(V) : "");
    xmlFree(V);
    KXMLSetAttr(E, ParseEquivName(A->name, A->ns).c_str(), Val.c_str(), kdfString);
  }
  // Only the very first child node can give the value, and only if it is no element and has
  // content. Text v, child c, text lost yields v, and lost is dropped; an element that starts with
  // a line break gets that white space as its value. A leading comment counts as well, so its text
  // becomes the value and the text after it is ignored.
  xmlNodePtr First = N->children;
  if (First != nullptr && First->type != XML_ELEMENT_NODE && First->content != nullptr &&
      First->content[0] != '\0')
    KXMLSetVal(E, ParseEquivRS(reinterpret_cast<const char *>(First->content)).c_str(),
               kdfString);
  // Comments, instructions and text between the elements take no slot, so C holds elements alone,
  // in document order.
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
  // Document type declarations are refused, as both readers refuse them.
  Ctxt->sax->internalSubset = [](void *Ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    *static_cast<bool *>(static_cast<xmlParserCtxtPtr>(Ctx)->_private) = true;
    // Stops at the start of the declaration, so its content is not read; the flag set before this
    // makes the result a refusal.
    xmlStopParser(static_cast<xmlParserCtxtPtr>(Ctx));
  };
  // Must be in place before the parse, because both callbacks write through this pointer.
  Ctxt->_private = &Failed;
  xmlDocPtr Doc = xmlCtxtReadMemory(Ctxt, Text.data(), static_cast<int>(Text.size()), nullptr,
                                    nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                 XML_PARSE_NOWARNING);
  xmlFreeParserCtxt(Ctxt);
  kxml_t *E = nullptr;
  // A document can come back although errors were reported, as with an unbound namespace prefix.
  // That is why Failed is asked as well as Doc.
  if (!Failed && Doc != nullptr && xmlDocGetRootElement(Doc) != nullptr)
    E = ParseEquivCopy(Doc, xmlDocGetRootElement(Doc));
  xmlFreeDoc(Doc);
  return E;
}

// Empty when A and B are the same tree, else where they first differ.
std::string ParseEquivDiff(const kxml_t *A, const kxml_t *B, const std::string &Path)
{
  // Makes null printable. Because null and the text "(null)" then look alike, the value checks
  // below compare nullness separately.
  auto S = [](const char *P) { return std::string((P != nullptr) ? P : "(null)"); };
  if (S(A->Name) != S(B->Name))
    return Path + ": name " + S(A->Name) + " vs " + S(B->Name);
  const std::string Here = Path + "/" + S(A->Name);
  if (S(A->Val) != S(B->Val) || (A->Val == nullptr) != (B->Val == nullptr))
    return Here + ": value '" + S(A->Val) + "' vs '" + S(B->Val) + "'";
  // The counts must agree before the loop, which reads both trees with one index.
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
    // Here grows with each level, so the message names the path to the first difference, and the
    // walk ends there.
    std::string D = ParseEquivDiff(A->C[I], B->C[I], Here);
    if (!D.empty())
      return D;
  }
  return "";
}

// Reads Text with Reader and compares with the reference tree Ref (null: refused).
void ParseEquivAgainst(const kxml_t *Ref, const std::string &Text, kxmlreadfn_t Reader,
                       bool Local, const char *Which)
{
  SCOPED_TRACE(Which);
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
  // The reader gets the start and the end of the text, not a terminated string, so it can also be
  // given text with a NUL inside.
  const int rc = Reader(Text.data(), Text.data() + Text.size(), Local, &E, EMsg);
  // The verdict comes first: reader and reference must both accept or both refuse. A failed
  // assertion ends just this helper, not the calling test.
  ASSERT_EQ(Ref != nullptr, rc == SUCCESS) << EMsg;
  if (Ref != nullptr)
    EXPECT_EQ("", ParseEquivDiff(Ref, E, ""));
  else
    EXPECT_EQ(nullptr, E);
  KXMLDestroyE(&E);
}

// Parses Text every way and compares: all refuse it, or all give the same tree.
void ParseEquivCheck(const std::string &Text)
{
  // Long documents are cut to 300 bytes in the failure output.
  SCOPED_TRACE(Text.substr(0, 300));
  kxml_t *Ref = ParseEquivReference(Text);
  kxml_t *E = nullptr;
  char EMsg[1024] = "";
  // The text goes in as a C string here, so a NUL would end it early. Text holding one has to go
  // straight to a reader, as NamespaceURIsAndNULsGetOneVerdict does.
  int rc = KXMLFromString(&E, Text.c_str(), nullptr, EMsg);
  ASSERT_EQ(Ref != nullptr, rc == SUCCESS) << EMsg;
  if (Ref != nullptr) {
    EXPECT_EQ("", ParseEquivDiff(Ref, E, ""));
    // The message is part of the contract: empty after success, filled after a refusal.
    EXPECT_STREQ("", EMsg);
  } else {
    EXPECT_STRNE("", EMsg);
  }
  // Texts of a million bytes or more are checked through KXMLFromString alone, which spares two
  // more passes over them.
  if (Text.size() < 1000000) {
    ParseEquivAgainst(Ref, Text, KXMLParseText, false, "own reader");
    ParseEquivAgainst(Ref, Text, KXMLLibraryParse, false, "library road");
  }
  KXMLDestroyE(&Ref);
  KXMLDestroyE(&E);
}

// A random document of the constructs that decide values and attributes.
std::string ParseEquivRandom(std::mt19937 &R, int Depth)
{
  // Picks from these tables must stay in step with their sizes: Pick(6), Pick(13) and Pick(15)
  // below are written out, so a new entry is not drawn until its number is raised.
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
  // Each s:x element declares its own prefix, so it is bound wherever the element lands.
  if (Name.compare(0, 2, "s:") == 0)
    S += " xmlns:s=\"urn:s\"";
  if (Pick(5) == 0)
    S += " xmlns=\"urn:d\"";
  const int Attrs = Pick(5);
  for (int I = 0; I < Attrs; I++) {
    char AName[16];
    // The index makes each name unique within its element, as in z0 and m1; a repeated name would
    // make the document malformed.
    snprintf(AName, sizeof(AName), "%c%d", "zAmb"[Pick(4)], I);
    S += std::string(" ") + AName + "=\"" + AVals[Pick(15)] + "\"";
  }
  if (Pick(6) == 0)
    return S + "/>";
  S += ">";
  // Keeps the recursion finite. Two of the seven cases below nest another element; beyond depth 3
  // an element has 0 to 2 parts, one on average, and so about 0.29 children, and the tree soon
  // dies out.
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
  // No expected result is listed: the reference reading decides for each entry whether it is
  // accepted and what its tree is. A new case therefore needs only its text, without a NUL, since
  // the entries are C strings.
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
      // quotes, references, empty elements, nesting, white space
      "<r a='1' b=\"it's\" c='say \"hi\"'/>",
      "<r a=\"&apos;&quot;&lt;&gt;&amp;\">&apos;&quot;</r>",
      "<r>&#x1F600;&#128512;&#xe9;&#9;&#10;&#13;</r>",
      "<r a=\"&#13;&#10;\r\n\r\">x\r\ny\rz</r>",
      "<r\r\n a=\"1\"\t\r\n/>",
      "<r  a = \"1\"  b\n=\n'2' ></r  >",
      "<r></r>",
      "<r><c/><c></c><c>  </c></r>",
      "<a><b><c><d><e>deep</e></d></c></b></a>",
      "<r>\n\t<c/>\n</r>",
      "  \n<r/>\n  ",
      "<r>]</r>",
      "<r>]]</r>",
      "<r>a]]>b</r>",
      "<r>&#0;</r>",
      "<r>&#xD800;</r>",
      "<r>&#x110000;</r>",
      "<r>&#xFFFE;</r>",
      "<r>&#;</r>",
      "<r>&#x;</r>",
      "<r>&#12a;</r>",
      "<r>&amp</r>",
      "<r>&</r>",
      "<r>&lt ;</r>",
      "<r a=\"<\"/>",
      "<r a=\"1\"b=\"2\"/>",
      "<r a/>",
      "<r a=1/>",
      "<r a=\"1/>",
      "< r/>",
      "<r/ >",
      "<r></ r>",
      "<r></R>",
      "<r></rr>",
      "<rr></r>",
      "<1r/>",
      "<r-1.x_y/>",
      "<_r/>",
      "<\xc3\xa9t\xc3\xa9 \xc3\xa0=\"1\"/>",
      "<r\xc2\xb7/>",
      "<r>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</r>",
      "<r>\xc3</r>",
      "<r>\xe2\x82</r>",
      "<r>\xc0\xaf</r>",
      "<r>\xed\xa0\x80</r>",
      "<r>\xef\xbf\xbe</r>",
      "<r>\x01</r>",
      "<r a=\"\x01\"/>",
      "<r>\x7f</r>",
      ("<r>a\x1e" "b</r>"),
      // declarations, comments, instructions, CDATA
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<r>v</r>",
      "<?xml version='1.0' encoding='utf-8'?><r/>",
      "<?xml version=\"1.1\"?><r/>",
      "<?xml version=\"2.0\"?><r/>",
      "<?xml encoding=\"UTF-8\"?><r/>",
      "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>",
      "<?xml version=\"1.0\"?>",
      " <?xml version=\"1.0\"?><r/>",
      "<r/><?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xe9\">\xe9\xff</r>",
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>plain</r>",
      "\xef\xbb\xbf<r>bom</r>",
      "\xef\xbb\xbf<?xml version=\"1.0\"?><r>bom</r>",
      "<?pi?><!-- c --><r/><?pi after?><!-- after -->",
      "<?xml-stylesheet href=\"a\"?><r/>",
      "<?xml-stylesheet encoding=\"x\"?><r/>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
      "<?xml version=\"1.0\"\r\n encoding=\"latin1\"?><r>\xe9</r>",
      "<r><?xml-x data?>t</r>",
      "<r><?XmL data?></r>",
      "<r><?p:i data?></r>",
      "<r><?pi\tdata\n?>t</r>",
      "<r><? pi?></r>",
      "<r><!-- a - b --></r>",
      "<r><!-- a -- b --></r>",
      "<r><!-- a ---></r>",
      "<r><!-- open</r>",
      "<r><![CDATA[ open</r>",
      "<r><![CDATA[a]]]]><![CDATA[>b]]></r>",
      "<r><![CDATA[\r\n]]></r>",
      "<r><!ELEMENT x ANY></r>",
      "<!DOCTYPE r><r/>",
      "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
      "<r/><!DOCTYPE r>",
      "<r/>text",
      "<r/><r/>",
      "<r>",
      "<r><c></c>",
      "</r>",
      "<r>x</r>\n",
      // namespaces
      "<p:r xmlns:p=\"urn:a\"><p:c p:x=\"1\" x=\"2\"/></p:r>",
      "<r xmlns:p=\"urn:a\" xmlns:q=\"urn:b\" p:x=\"1\" q:x=\"2\"/>",
      "<r xmlns:p=\"urn:a\" xmlns:p=\"urn:b\"/>",
      "<r xmlns:p=\"\"/>",
      "<r xmlns:xml=\"urn:a\"/>",
      "<r xmlns:xmlns=\"urn:a\"/>",
      "<r xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
      "<r xmlns=\"http://www.w3.org/2000/xmlns/\"/>",
      "<p:r xmlns:p=\"urn:a\"><c xmlns:p=\"urn:b\"><p:d/></c><p:e/></p:r>",
      "<r><p:c xmlns:p=\"urn:a\"/><p:d/></r>",
      "<r xmlns:p=\"http://host:80/path?q=1#frag\"/>",
      "<r xmlns:p=\"http://user@host/\"/>",
      "<r xmlns:p=\"http://[::1]:8080/x\"/>",
      "<r xmlns:p=\"http://a:b/\"/>",
      "<r xmlns:p=\"rel/path\"/>",
      "<r xmlns:p=\"a b\"/>",
      "<r xmlns:p=\"1a:b\"/>",
      "<r xmlns:p=\"%41%zz\"/>",
      "<r xmlns:p=\"%41\"/>",
      "<r xmlns:p=\"a#b#c\"/>",
      "<r xmlns:p=\"[x]\"/>",
      "<r xmlns:p=\"urn:a&amp;b\"/>",
      "<r xmlns:p=\"\xc3\xa9\"/>",
      "<r xmlns=\"rel\"><c/></r>",
      "<a:b:c/>",
      "<:r/>",
      "<r:/>",
      "<r xml:lang=\"en\" xml:id=\" a \"/>",
      "<r xml:id=\"a:b\"/>",
      "<r xml:id=\"\"/>",
      "<r xmlns:=\"u\"/>",
  };
  for (const char *C : Cases)
    ParseEquivCheck(C);
}

TEST(KXMLParseEquiv, RandomDocumentsGiveTheDocumentTree)
{
  // The seed is fixed, so a failing document turns up again in the next run.
  std::mt19937 R(20261216);
  for (int I = 0; I < 3000; I++)
    ParseEquivCheck(ParseEquivRandom(R, 0));
}

namespace {

// A random string for values: ASCII, markup characters, blanks, controls, RS, non-ASCII
// (valid and not), and the texts the readers treat specially.
std::string ParseEquivRandomText(std::mt19937 &R)
{
  // Pieces are joined without a separator, so neighbours can form something new: "\r" followed by
  // "\n" makes one line end. Some are broken UTF-8 or control characters that XML does not allow,
  // so the writer is given values it cannot simply pass on.
  static const char *const Pieces[] = {
      "a", "Z9", " ", "  ", "\t", "\n", "\r", "\r\n", "<", ">", "&", "\"", "'", "]]>", "~rs;",
      "\x1e", "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3",
      "&amp;", "&#38;", "-->", "?>", "<![CDATA[", "x=\"1\"", "=", "/"};
  std::string S;
  // From 0 to 5 pieces, so empty values occur too.
  const int N = static_cast<int>(R() % 6);
  for (int I = 0; I < N; I++)
    S += Pieces[R() % (sizeof(Pieces) / sizeof(Pieces[0]))];
  return S;
}

// A random tree: names our programs use, attributes, values, CDATA sections, children.
kxml_t *ParseEquivRandomTree(std::mt19937 &R, int Depth)
{
  static const char *const Names[] = {"Data", "job", "node", "a", "b.c-d_e", "s:x", "_",
                                      "\xc3\xa9t\xc3\xa9", "Object", "queue"};
  static const char *const ANames[] = {"JobID", "State", "a", "z", "x:y", "count", "_b"};
  kxml_t *E = nullptr;
  KXMLCreateE(&E, Names[R() % (sizeof(Names) / sizeof(Names[0]))]);
  const int Attrs = static_cast<int>(R() % 4);
  // A name may be drawn twice. KXMLSetAttr then replaces the value, so the tree itself holds no
  // duplicates.
  for (int I = 0; I < Attrs; I++)
    KXMLSetAttr(E, ANames[R() % (sizeof(ANames) / sizeof(ANames[0]))],
                ParseEquivRandomText(R).c_str(), kdfString);
  if (R() % 2 == 0)
    KXMLSetVal(E, ParseEquivRandomText(R).c_str(), kdfString);
  if (R() % 8 == 0)
    KXMLAddCData(E, ParseEquivRandomText(R).c_str());
  // Elements at depth 5 get no children, which bounds the tree: from depth 0 there are at most six
  // levels with up to three children each.
  const int Children = (Depth > 4) ? 0 : static_cast<int>(R() % 4);
  for (int I = 0; I < Children; I++)
    KXMLAddE(E, ParseEquivRandomTree(R, Depth + 1));
  return E;
}

} // namespace

TEST(KXMLParseEquiv, WrittenRandomTreesGiveTheDocumentTree)
{
  std::mt19937 R(20261219);
  for (int I = 0; I < 2000; I++) {
    kxml_t *E = ParseEquivRandomTree(R, 0);
    // The same tree is written in both forms, and each text is judged separately.
    for (unsigned char Canonical : {FALSE, TRUE}) {
      std::string Text;
      // A tree the writer turns down gives no text to compare and is passed over.
      if (KXMLToKString(E, Text, nullptr, TRUE, Canonical) == SUCCESS)
        ParseEquivCheck(Text);
    }
    KXMLDestroyE(&E);
  }
}

TEST(KXMLParseEquiv, ChangedWrittenTextGivesTheDocumentVerdict)
{
  // Written text with a few bytes changed, put in or taken out: mostly malformed text, which
  // every reader must refuse where the library refuses it.
  static const char Bytes[] = "<>&;\"'/=: !?-]x#\r\n\t\x80\xc3";
  std::mt19937 R(20261220);
  for (int I = 0; I < 3000; I++) {
    // Starting at depth 2 leaves at most four levels, so the few changed bytes fall into a smaller
    // text.
    kxml_t *E = ParseEquivRandomTree(R, 2);
    std::string Text;
    // An empty text has no position to change, and the modulo by its size below would divide by
    // zero.
    if (KXMLToKString(E, Text, nullptr, TRUE, R() % 2 == 0 ? TRUE : FALSE) == SUCCESS &&
        !Text.empty()) {
      const int Changes = 1 + static_cast<int>(R() % 3);
      for (int C = 0; C < Changes; C++) {
        const size_t At = R() % Text.size();
        // The 1 taken off sizeof leaves out the terminator. A NUL is thus never put in, which
        // would cut the text short for KXMLFromString but not for the other readers.
        const char B = Bytes[R() % (sizeof(Bytes) - 1)];
        switch (R() % 3) {
        case 0: Text[At] = B; break;
        case 1: Text.insert(At, 1, B); break;
        default:
          // The last byte is never taken out, so Text.size() stays above zero for the next change.
          if (Text.size() > 1)
            Text.erase(At, 1);
          break;
        }
      }
      ParseEquivCheck(Text);
    }
    KXMLDestroyE(&E);
  }
}

TEST(KXMLParseEquiv, NestingLimitsHoldForBothReaders)
{
  // The network's limit and the local one, at the limit and one beyond.
  for (bool Local : {false, true}) {
    // The root counts as level one: Max nested elements are accepted and Max + 1 are refused.
    // Which limit applies depends on the Local argument alone, so each reader is run with both.
    const int Max = Local ? KXMLMaxLocalDepth : KXMLMaxDepth;
    for (int Depth : {Max, Max + 1}) {
      std::string Text;
      for (int I = 0; I < Depth; I++)
        Text += "<e>";
      for (int I = 0; I < Depth; I++)
        Text += "</e>";
      for (kxmlreadfn_t Reader : {KXMLParseText, KXMLLibraryParse}) {
        kxml_t *E = nullptr;
        char EMsg[KMAX_LINE] = "";
        EXPECT_EQ(Depth <= Max ? SUCCESS : FAILURE,
                  Reader(Text.data(), Text.data() + Text.size(), Local, &E, EMsg))
          << Depth << " " << Local << " " << EMsg;
        KXMLDestroyE(&E);
      }
    }
  }
}

TEST(KXMLParseEquiv, OwnReaderRefusesWithAMessage)
{
  // What is refused says why, as the library's road does.
  const struct {
    const char *Text, *Want;
  } Rows[] = {
      {"<!DOCTYPE r><r/>", "XML document type declarations are not accepted"},
      {"<r>&e;</r>", "cannot parse XML (line 1): entity not defined"},
      {"<r>\n<c></r>", "cannot parse XML (line 2): end tag does not match"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", "not supported"},
  };
  for (const auto &Row : Rows) {
    kxml_t *E = nullptr;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KXMLFromString(&E, Row.Text, nullptr, EMsg));
    EXPECT_EQ(nullptr, E);
    EXPECT_NE(nullptr, strstr(EMsg, Row.Want)) << Row.Text << ": " << EMsg;
  }
}

TEST(KXMLParseEquiv, ReaderInPlaceCanBeChanged)
{
  // The library's road reads where it is put in place; null brings the own reader back.
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
  // This setting is shared by the whole program and outlasts the test. It has to be set back with
  // null, or later KXMLFromString calls would go through the library.
  KXMLSetReader(KXMLLibraryParse);
  EXPECT_EQ(FAILURE, KXMLFromString(&E, "<r><c></r>", nullptr, EMsg));
  const std::string LibMsg = EMsg;
  KXMLSetReader(nullptr);
  EXPECT_EQ(FAILURE, KXMLFromString(&E, "<r><c></r>", nullptr, EMsg));
  // The same bad text gives two different messages, which shows that the switch took effect both
  // ways; the last check then pins down the own reader's wording.
  EXPECT_NE(LibMsg, EMsg);
  EXPECT_NE(nullptr, strstr(EMsg, "end tag does not match")) << EMsg;
}

TEST(KXMLParseEquiv, LongTextRunsGiveTheDocumentVerdict)
{
  // A value, and text after a child, of the library's whole text node size and one beyond.
  for (size_t Len : {size_t(10000000), size_t(10000001)}) {
    // These texts are far above the million bytes at which ParseEquivCheck stops calling the two
    // readers directly, so the comparison is between KXMLFromString and the reference, which also
    // decides whether the longer run is refused.
    const std::string Run(Len, 'x');
    ParseEquivCheck("<r>" + Run + "</r>");
    ParseEquivCheck("<r><c/>" + Run + "</r>");
  }
  // CDATA sections and comments of the library's whole text node size and one beyond, and
  // an attribute value up to the library's limit for a start tag and one beyond.
  for (size_t Len : {size_t(10000000), size_t(10000001)}) {
    const std::string Run(Len, 'x');
    ParseEquivCheck("<r><![CDATA[" + Run + "]]></r>");
    ParseEquivCheck("<r><!--" + Run + "--></r>");
  }
  // The markup around the value adds 9 bytes, so the whole texts are 10000000 and 10000001 bytes
  // long.
  for (size_t Len : {size_t(9999991), size_t(9999992)})
    ParseEquivCheck("<r a=\"" + std::string(Len, 'x') + "\"/>");
}

TEST(KXMLParseEquiv, NamespaceURIsAndNULsGetOneVerdict)
{
  // Namespace names are judged as URI references of the generic syntax, by both readers
  // alike; a NUL anywhere in the given text is refused by both.
  struct Row {
    const char *Name;
    // A std::string and not a C string, because some rows contain a NUL.
    std::string Text;
    bool Taken;
  };
  // Rows with a NUL give their length explicitly, since building the string from the literal alone
  // would stop at the NUL. The count includes it: 4 + 1 + 4 = 9 for the first of them. It must be
  // adjusted whenever such a text is edited.
  const Row Rows[] = {
      {"empty port after the colon", "<r xmlns:p=\"http://[::2]:/p\"/>", true},
      {"':' and '&' in a fragment", "<r xmlns:p=\"urn#:&amp;b\"/>", true},
      {"'&' in a path", "<r xmlns:p=\"urn:a&amp;b\"/>", true},
      {"']' in a fragment", "<r xmlns=\"a:#]\"/>", false},
      {"']' in a prefixed name's fragment", "<r xmlns:p=\"a:#]\"/>", false},
      {"blank", "<r xmlns:p=\"a b\"/>", false},
      {"bad percent escape", "<r xmlns:p=\"%41%zz\"/>", false},
      {"on a child", "<r><c xmlns:q=\"a:#]\"/></r>", false},
      {"NUL after the document", std::string("<r/>\0<c/>", 9), false},
      {"NUL in a value", std::string("<r>a\0b</r>", 10), false},
      {"NUL in a comment after the document", std::string("<r/><!--\0-->", 12), false},
      {"a plain document", "<r xmlns:p=\"http://h/x\"><p:c/></r>", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The readers are called directly with start and end, so the bytes behind a NUL reach them.
    // The verdict is written out in Taken, not drawn from the reference.
    for (kxmlreadfn_t Reader : {KXMLParseText, KXMLLibraryParse}) {
      SCOPED_TRACE((Reader == KXMLParseText) ? "own reader" : "library road");
      kxml_t *E = nullptr;
      char EMsg[KMAX_LINE] = "";
      EXPECT_EQ(R.Taken ? SUCCESS : FAILURE,
                Reader(R.Text.data(), R.Text.data() + R.Text.size(), false, &E, EMsg))
          << EMsg;
      // A refusal must give a reason on either road.
      if (!R.Taken) {
        EXPECT_STRNE("", EMsg);
      }
      KXMLDestroyE(&E);
    }
  }
}
