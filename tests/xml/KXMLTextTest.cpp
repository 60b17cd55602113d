#include "KXML.h"
#include "KXMLWrite.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "KUCode.h"
#include "KUMem.h"

namespace {

std::string ToText(const kxml_t *E, unsigned char Canonical = FALSE)
{
  std::string S;
  EXPECT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, TRUE, Canonical));
  return S;
}

// Parses Text (expecting success) and writes it back.
std::string RoundTrip(const char *Text)
{
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KXMLFromString(&E, Text, nullptr, EMsg)) << EMsg;
  std::string Out = (E != nullptr) ? ToText(E) : "";
  KXMLDestroyE(&E);
  return Out;
}

std::string Nested(int Depth)
{
  std::string S;
  for (int I = 0; I < Depth; I++)
    S += "<e>";
  for (int I = 0; I < Depth; I++)
    S += "</e>";
  return S;
}

} // namespace

TEST(KXMLToString, EscapesValuesOnceAndReadsThemBack)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Data");
  KXMLSetVal(E, "a&b", kdfString);
  char Buf[256];
  ASSERT_EQ(SUCCESS, KXMLToString(E, Buf, sizeof(Buf), nullptr, FALSE, FALSE));
  EXPECT_STREQ("<Data>a&amp;b</Data>", Buf);
  kxml_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Back, Buf, nullptr, nullptr));
  EXPECT_STREQ("Data", Back->Name);
  EXPECT_STREQ("a&b", Back->Val);
  KXMLDestroyE(&Back);
  KXMLDestroyE(&E);
}

TEST(KXMLToString, WritesOneLineInAttributeOrderWithContentOrder)
{
  kxml_t *E = nullptr, *C = nullptr;
  KXMLCreateE(&E, "job");
  KXMLSetAttr(E, "state", "Idle", kdfString);
  KXMLSetAttr(E, "id", "12", kdfString);
  KXMLSetAttr(E, "note", "say \"hi\" <now>", kdfString);
  KXMLSetVal(E, "v", kdfString);
  KXMLAddCData(E, "raw <text>");
  KXMLAddChild(E, "req", nullptr, &C);
  KXMLSetAttr(C, "tc", "4", kdfString);
  KXMLAddChild(E, "x", "1", nullptr);
  EXPECT_EQ("<job id=\"12\" note=\"say &quot;hi&quot; &lt;now&gt;\" state=\"Idle\">v"
            "<![CDATA[raw <text>]]><req tc=\"4\"/><x>1</x></job>",
            ToText(E));
  KXMLDestroyE(&E);
}

TEST(KXMLToString, RSInValuesTravelsAsTildeRS)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "r");
  KXMLSetVal(E, "x\x1ey", kdfString);
  KXMLAddChild(E, "env", "A=1\x1e" "B=2", nullptr);
  std::string Text = ToText(E);
  EXPECT_EQ("<r>x~rs;y<env>A=1~rs;B=2</env></r>", Text);
  kxml_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Back, Text.c_str()));
  EXPECT_STREQ("x\x1ey", Back->Val);
  EXPECT_STREQ("A=1\x1e" "B=2", Back->C[0]->Val);
  KXMLDestroyE(&Back);
  KXMLDestroyE(&E);
}

TEST(KXMLToString, RSInAttributeValuesAlsoTravelsAsTildeRS)
{
  // Raw RS is no XML character: a document holding it could not be read back.
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "r");
  KXMLSetAttr(E, "env", "A=1\x1e" "B=2", kdfString);
  std::string Text = ToText(E);
  EXPECT_EQ("<r env=\"A=1~rs;B=2\"/>", Text);
  kxml_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Back, Text.c_str()));
  EXPECT_STREQ("A=1\x1e" "B=2", Back->AVal[0]);
  KXMLDestroyE(&Back);
  KXMLDestroyE(&E);
}

TEST(KXMLToString, TextXMLCannotCarryIsMendedNotPassedOn)
{
  // User text with stray bytes must not make replies or checkpoints unreadable.
  struct Row { const char *Label, *In, *Back; };
  const Row Rows[] = {
    {"valid UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"Latin-1 byte", "caf\xe9 ok", "caf\xc3\xa9 ok"},
    {"cut sequence at the end", "x\xe2\x82", "x\xc3\xa2\xc2\x82"},
    {"overlong slash", "\xc0\xafz", "\xc3\x80\xc2\xafz"},
    {"encoded surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
    {"control characters", "a\x01" "b\x1f" "c\x7f", "a?b?c\x7f"},
    {"tab, line breaks and RS", "a\tb\nc\x1e" "d", "a\tb\nc\x1e" "d"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "r");
    KXMLSetVal(E, R.In, kdfString);
    KXMLSetAttr(E, "a", R.In, kdfString);
    KXMLAddCData(E, R.In);
    KXMLAddChild(E, "c", R.In, nullptr);
    std::string Text = ToText(E);
    kxml_t *Back = nullptr;
    char EMsg[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KXMLFromString(&Back, Text.c_str(), nullptr, EMsg)) << EMsg << Text;
    EXPECT_STREQ(R.Back, Back->Val);
    EXPECT_STREQ(R.Back, Back->AVal[0]);
    EXPECT_STREQ(R.Back, Back->C[0]->Val);
    KXMLDestroyE(&Back);
    KXMLDestroyE(&E);
  }
}

TEST(KXMLToString, CanonicalFormClosesEmptyChildrenButNotTheRoot)
{
  kxml_t *E = nullptr, *C = nullptr;
  KXMLCreateE(&E, "r");
  EXPECT_EQ("<r/>", ToText(E, TRUE));
  KXMLAddChild(E, "c", nullptr, &C);
  KXMLSetAttr(C, "a", "1", kdfString);
  KXMLAddChild(E, "d", "v", nullptr);
  EXPECT_EQ("<r><c a=\"1\"></c><d>v</d></r>", ToText(E, TRUE));
  EXPECT_EQ("<r><c a=\"1\"/><d>v</d></r>", ToText(E, FALSE));
  KXMLDestroyE(&E);
}

TEST(KXMLToString, NamelessElementsAreLeftOutOrWrittenAsNA)
{
  kxml_t *E = nullptr, *Anon = nullptr;
  KXMLCreateE(&E, nullptr);
  EXPECT_EQ("<NA/>", ToText(E));
  KXMLDestroyE(&E);

  KXMLCreateE(&E, "r");
  KXMLAddChild(E, "a", nullptr, nullptr);
  KXMLCreateE(&Anon, "");
  KXMLAddChild(Anon, "lost", nullptr, nullptr);
  KXMLAddE(E, Anon);
  KXMLAddChild(E, "b", nullptr, nullptr);
  EXPECT_EQ("<r><a/><b/></r>", ToText(E));
  KXMLDestroyE(&E);
}

TEST(KXMLToString, RefusesNamesThatAreNotXMLNames)
{
  // Names are never pasted into the text unchecked: a bad one fails the whole write.
  struct Row { const char *Label, *Elem, *Attr; };
  const Row Rows[] = {
    {"markup in element name", "a><evil", nullptr},
    {"space in element name", "a b", nullptr},
    {"leading digit", "1job", nullptr},
    {"markup in attribute name", "ok", "x=\"1\" y"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "r");
    kxml_t *C = nullptr;
    KXMLAddChild(E, R.Elem, nullptr, &C);
    if (R.Attr != nullptr)
      KXMLSetAttr(C, R.Attr, "v", kdfString);
    std::string S = "keep";
    EXPECT_EQ(FAILURE, KXMLToKString(E, S, nullptr, TRUE, FALSE));
    EXPECT_EQ("keep", S);
    char Buf[256];
    EXPECT_EQ(FAILURE, KXMLToString(E, Buf, sizeof(Buf), nullptr, TRUE, FALSE));
    EXPECT_STREQ("", Buf);
    KXMLDestroyE(&E);
  }
}

TEST(KXMLToString, BufferBoundsCountTheLibraryOutput)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "r");
  KXMLSetVal(E, std::string(100, 'v').c_str(), kdfString);
  const std::string Want = "<r>" + std::string(100, 'v') + "</r>";
  // The library adds '<?xml version="1.0"?>' and two line breaks: 23 characters.
  const int Exact = static_cast<int>(Want.size()) + 23;
  char Buf[512];
  strcpy(Buf, "junk");
  EXPECT_EQ(FAILURE, KXMLToString(E, Buf, 63, nullptr, TRUE, FALSE));
  EXPECT_STREQ("", Buf);
  strcpy(Buf, "junk");
  EXPECT_EQ(FAILURE, KXMLToString(E, Buf, Exact - 1, nullptr, TRUE, FALSE));
  EXPECT_STREQ("", Buf);
  ASSERT_EQ(SUCCESS, KXMLToString(E, Buf, Exact, nullptr, TRUE, FALSE));
  EXPECT_EQ(Want, Buf);
  EXPECT_EQ(FAILURE, KXMLToString(nullptr, Buf, sizeof(Buf), nullptr, TRUE, FALSE));
  EXPECT_EQ(FAILURE, KXMLToString(E, nullptr, sizeof(Buf), nullptr, TRUE, FALSE));
  KXMLDestroyE(&E);
}

TEST(KXMLToKString, AppendsToWhatIsThere)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "r");
  std::string S = "head:";
  ASSERT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, FALSE, FALSE));
  EXPECT_EQ("head:<r/>", S);
  EXPECT_EQ(FAILURE, KXMLToKString(nullptr, S, nullptr, FALSE, FALSE));
  KXMLDestroyE(&E);
}

TEST(KXMLToXString, AllocatesOrReusesTheCallersBuffer)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "r");
  KXMLSetVal(E, "value", kdfString);
  const char *Want = "<r>value</r>";
  const int WantLen = static_cast<int>(strlen(Want));

  char *Buf = nullptr;
  int Size = 0;
  ASSERT_EQ(SUCCESS, KXMLToXString(E, &Buf, &Size, nullptr, TRUE, FALSE));
  EXPECT_EQ(65536, Size);
  EXPECT_STREQ(Want, Buf);
  EXPECT_EQ('\0', Buf[Size - 1]);
  KUFree(&Buf);

  // Room enough: copied, the rest zero-filled.
  int Big = 64;
  Buf = static_cast<char *>(KUMalloc(Big));
  memset(Buf, 'x', Big);
  ASSERT_EQ(SUCCESS, KXMLToXString(E, &Buf, &Big, nullptr, TRUE, FALSE));
  EXPECT_EQ(64, Big);
  EXPECT_STREQ(Want, Buf);
  EXPECT_EQ('\0', Buf[63]);
  KUFree(&Buf);

  // Too small: replaced by one of exactly the text's length plus one.
  int Small = 4;
  Buf = static_cast<char *>(KUMalloc(Small));
  ASSERT_EQ(SUCCESS, KXMLToXString(E, &Buf, &Small, nullptr, TRUE, FALSE));
  EXPECT_EQ(WantLen + 1, Small);
  EXPECT_STREQ(Want, Buf);

  EXPECT_EQ(FAILURE, KXMLToXString(E, &Buf, nullptr, nullptr, TRUE, FALSE));
  EXPECT_EQ(FAILURE, KXMLToXString(E, nullptr, &Small, nullptr, TRUE, FALSE));
  KUFree(&Buf);
  KXMLDestroyE(&E);
}

TEST(KXMLFromString, RoundTripsTextTreeText)
{
  const char *Texts[] = {
    "<r/>",
    "<r a=\"1\" b=\"&lt;&amp;&gt;&quot;\">v<c x=\"y\">1</c><c/><d><e>deep</e></d></r>",
    "<Data><job id=\"1\"><req tc=\"2\"/></job><job id=\"2\"/></Data>",
    "<u name=\"caf\xc3\xa9\">\xe2\x82\xac 5</u>",
    "<s:env xmlns:s=\"urn:x\"><s:body>1</s:body></s:env>",
  };
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    std::string Once = RoundTrip(T);
    EXPECT_EQ(Once, RoundTrip(Once.c_str()));
  }
  EXPECT_EQ(Texts[1], RoundTrip(Texts[1]));
  EXPECT_EQ(Texts[2], RoundTrip(Texts[2]));
  EXPECT_EQ(Texts[4], RoundTrip(Texts[4])); // namespace declarations are kept
}

TEST(KXMLFromString, ReadsAttributesSortedAndResolved)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<r z=\"&#65;&lt;\" a=\"1\" m=\"\" b=\"2\">&amp;&#x42;</r>"));
  ASSERT_EQ(3, E->ACount); // the empty m is not stored, and does not end the list
  EXPECT_STREQ("a", E->AName[0]);
  EXPECT_STREQ("b", E->AName[1]);
  EXPECT_STREQ("z", E->AName[2]);
  EXPECT_STREQ("A<", E->AVal[2]);
  EXPECT_STREQ("&B", E->Val);
  KXMLDestroyE(&E);
}

// A namespace declaration comes back as the attribute it was written as, with its value
// resolved like any attribute's, so that the tree writes text that reads back the same.
TEST(KXMLFromString, NamespaceDeclarationsKeepTheirResolvedValue)
{
  struct Row {
    const char *Text, *Want;
  } Rows[] = {
      {"<r xmlns:p=\"urn:x\"><p:c/></r>", "urn:x"},
      {"<r xmlns:p=\"urn8&amp;p\"><p:c/></r>", "urn8&p"},
      {"<r xmlns:p=\"a&#38;b\"><p:c/></r>", "a&b"},
      {"<r xmlns=\"u&amp;v\"><c/></r>", "u&v"},
  };
  for (const Row &R : Rows) {
    for (bool Local : {false, true}) {
      SCOPED_TRACE(std::string(R.Text) + (Local ? " (local)" : ""));
      kxml_t *E = nullptr;
      ASSERT_EQ(SUCCESS, Local ? KXMLFromLocalString(&E, R.Text) : KXMLFromString(&E, R.Text));
      ASSERT_EQ(1, E->ACount);
      EXPECT_STREQ(R.Want, E->AVal[0]);
      std::string Written;
      ASSERT_EQ(SUCCESS, KXMLToKString(E, Written, nullptr, TRUE, FALSE));
      kxml_t *Again = nullptr;
      ASSERT_EQ(SUCCESS, KXMLFromString(&Again, Written.c_str())) << Written;
      std::string Rewritten;
      ASSERT_EQ(SUCCESS, KXMLToKString(Again, Rewritten, nullptr, TRUE, FALSE));
      EXPECT_EQ(Written, Rewritten);
      KXMLDestroyE(&Again);
      KXMLDestroyE(&E);
    }
  }
}

TEST(KXMLFromString, ValueComesFromTheFirstChildNodeOnly)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<r>v<c>1</c>lost</r>"));
  EXPECT_STREQ("v", E->Val);
  ASSERT_EQ(1, E->CCount);
  EXPECT_STREQ("1", E->C[0]->Val);
  KXMLDestroyE(&E);

  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<r>\n  <c>1</c>\n</r>"));
  EXPECT_STREQ("\n  ", E->Val);
  KXMLDestroyE(&E);

  // A CDATA section read back is a value, not a section.
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<r><![CDATA[<raw>]]></r>"));
  EXPECT_STREQ("<raw>", E->Val);
  EXPECT_EQ(0, E->CDataCount);
  KXMLDestroyE(&E);

  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<r><c/>text</r>"));
  EXPECT_EQ(nullptr, E->Val);
  KXMLDestroyE(&E);
}

TEST(KXMLFromString, TailReadsASequenceOfElements)
{
  const char *Text = "<a/><b x=\"1\"><c/></b>";
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KXMLFromString(&E, Text, nullptr, nullptr));
  EXPECT_EQ(nullptr, E);

  char *Tail = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text, &Tail, nullptr));
  EXPECT_STREQ("a", E->Name);
  EXPECT_EQ(Text + 4, Tail);
  KXMLDestroyE(&E);

  const char *Second = Tail;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Second, &Tail, nullptr));
  EXPECT_STREQ("b", E->Name);
  EXPECT_EQ(1, E->CCount);
  EXPECT_EQ(Text + strlen(Text), Tail);
  KXMLDestroyE(&E);

  EXPECT_EQ(FAILURE, KXMLFromString(&E, Tail, &Tail, nullptr));
}

TEST(KXMLFromString, TailFindsTheEndPastMarkupLookalikes)
{
  struct Row { const char *Label, *Text, *Rest; };
  const Row Rows[] = {
    {"quoted >", "<a x=\"1>2\" y='/>'><b/></a><next/>", "<next/>"},
    {"comment", "<a><!-- </a> --></a> <next/>", " <next/>"},
    {"cdata", "<a><![CDATA[</a>]]></a><next/>", "<next/>"},
    {"instruction", "<a><?pi </a> ?></a><next/>", "<next/>"},
    {"declaration before", "<?xml version=\"1.0\"?>\n<a/><next/>", "<next/>"},
    {"same name nested", "<a><a><a/></a></a><next/>", "<next/>"},
    {"blank before", "\n  <a/>\n<next/>", "\n<next/>"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *E = nullptr;
    char *Tail = nullptr;
    char EMsg[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KXMLFromString(&E, R.Text, &Tail, EMsg)) << EMsg;
    EXPECT_STREQ("a", E->Name);
    EXPECT_STREQ(R.Rest, Tail);
    KXMLDestroyE(&E);
  }
}

TEST(KXMLFromString, MalformedTextFailsWithAReason)
{
  struct Row { const char *Label, *Text, *Says; };
  const Row Rows[] = {
    {"no markup", "just text", "no XML element"},
    {"empty", "", "no XML element"},
    {"mismatched tags", "<a><b></a>", "cannot parse XML"},
    {"unclosed", "<a><b>", "cannot parse XML"},
    {"bad quoting", "<a x=1/>", "cannot parse XML"},
    {"junk after root", "<a/>junk", "cannot parse XML"},
    {"two roots", "<a/><b/>", "cannot parse XML"},
    {"undefined entity", "<a>&nope;</a>", "cannot parse XML"},
    {"bare ampersand", "<a>x & y</a>", "cannot parse XML"},
    {"control character", "<a>\x01</a>", "cannot parse XML"},
    {"raw RS in attribute", "<a x=\"1\x1e\"/>", "cannot parse XML"},
    {"undeclared prefix", "<s:a/>", "cannot parse XML"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *Sentinel = reinterpret_cast<kxml_t *>(0x1);
    kxml_t *E = Sentinel;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KXMLFromString(&E, R.Text, nullptr, EMsg));
    EXPECT_EQ(Sentinel, E);
    EXPECT_NE(nullptr, strstr(EMsg, R.Says)) << EMsg;
  }
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KXMLFromString(&E, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KXMLFromString(nullptr, "<a/>", nullptr, nullptr));
}

TEST(KXMLFromString, RefusesDocumentTypeDeclarations)
{
  // Entity definitions, external entities and external DTDs never get a chance to load or
  // expand: every DOCTYPE is refused, from outside and from local files alike.
  const char *Texts[] = {
    "<!DOCTYPE a [<!ENTITY x \"expanded\">]><a>&x;</a>",
    "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><a>&xxe;</a>",
    "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>",
    ("<!DOCTYPE a [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;\">"
     "<!ENTITY l2 \"&l1;&l1;&l1;&l1;\">]><a>&l2;</a>"),
    "<!DOCTYPE a><a/>",
  };
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    kxml_t *E = nullptr;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KXMLFromString(&E, T, nullptr, EMsg));
    EXPECT_EQ(nullptr, E);
    EXPECT_STREQ("XML document type declarations are not accepted", EMsg);
    EXPECT_EQ(FAILURE, KXMLFromLocalString(&E, T, nullptr, EMsg));
    EXPECT_EQ(nullptr, E);
  }
}

TEST(KXMLFromString, LimitsNesting)
{
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
  std::string Max = Nested(KXMLMaxDepth);
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Max.c_str(), nullptr, EMsg)) << EMsg;
  KXMLDestroyE(&E);

  std::string Deeper = Nested(KXMLMaxDepth + 1);
  EXPECT_EQ(FAILURE, KXMLFromString(&E, Deeper.c_str(), nullptr, EMsg));
  EXPECT_EQ(nullptr, E);
  EXPECT_NE(nullptr, strstr(EMsg, "nested deeper than 128")) << EMsg;

  // Trusted local text may nest further, up to its own limit.
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, Deeper.c_str(), nullptr, EMsg)) << EMsg;
  KXMLDestroyE(&E);
  std::string TooDeep = Nested(KXMLMaxLocalDepth + 1);
  EXPECT_EQ(FAILURE, KXMLFromLocalString(&E, TooDeep.c_str(), nullptr, EMsg));
}

// An element with N attributes a0="v" ... a<N-1>="v".
static std::string __ManyAttrs(int N)
{
  std::string T = "<e";
  for (int I = 0; I < N; I++)
    T += " a" + std::to_string(I) + "=\"v\"";
  return T + "/>";
}

TEST(KXMLFromString, LimitsAttributesPerElement)
{
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
  std::string Max = __ManyAttrs(KXMLMaxAttrs);
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Max.c_str(), nullptr, EMsg)) << EMsg;
  EXPECT_EQ(KXMLMaxAttrs, E->ACount);
  KXMLDestroyE(&E);

  std::string More = __ManyAttrs(KXMLMaxAttrs + 1);
  EXPECT_EQ(FAILURE, KXMLFromString(&E, More.c_str(), nullptr, EMsg));
  EXPECT_EQ(nullptr, E);
  EXPECT_NE(nullptr, strstr(EMsg, "more than 1024 attributes")) << EMsg;

  // Trusted local text may have more, up to its own limit.
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, More.c_str(), nullptr, EMsg)) << EMsg;
  KXMLDestroyE(&E);
}

TEST(KXMLFromString, LibrarySizeLimitsHoldExceptForLocalText)
{
  // Names beyond the library's normal limit (50,000 characters) pass only the local parser.
  std::string Big = "<" + std::string(60000, 'n') + "/>";
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KXMLFromString(&E, Big.c_str(), nullptr, EMsg));
  EXPECT_EQ(nullptr, E);
  EXPECT_NE(nullptr, strstr(EMsg, "cannot parse XML")) << EMsg;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, Big.c_str(), nullptr, EMsg)) << EMsg;
  EXPECT_EQ(60000u, strlen(E->Name));
  KXMLDestroyE(&E);
}

TEST(KXMLFromString, EmptiesTheMessageOnSuccess)
{
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<a/>", nullptr, EMsg));
  EXPECT_STREQ("", EMsg);
  KXMLDestroyE(&E);
}

namespace {

// A root named Name whose written text is exactly Len characters ("<Name>" value "</Name>").
kxml_t *SizedDoc(const char *Name, size_t Len, char Fill = 'v')
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, Name);
  size_t Tags = 2 * strlen(Name) + 5;
  std::string Val(Len - Tags, Fill);
  // Pseudo-random letters keep the coder from shrinking the text much.
  if (Fill == '\0') {
    unsigned int X = 12345;
    for (size_t I = 0; I < Val.size(); I++) {
      X = X * 1103515245u + 12345u;
      Val[I] = static_cast<char>('a' + (X >> 16) % 26);
    }
  }
  KXMLSetVal(E, Val.c_str(), kdfString);
  return E;
}

std::string Decompressed(const std::string &Packed)
{
  std::string Out;
  EXPECT_EQ(SUCCESS, KSecDecompressToString(reinterpret_cast<const unsigned char *>(Packed.data()),
                                            static_cast<unsigned int>(Packed.size()), Out,
                                            KSecGetCompressionKey(), 1 << 24));
  return Out;
}

} // namespace

TEST(KXMLToKString, CompressesLargeDataDocumentsOnly)
{
  struct Row { const char *Label, *Name; size_t Len; unsigned char NoCompress; bool Packed; };
  const Row Rows[] = {
    {"at the threshold", "Data", 32768, FALSE, false},
    {"one past", "Data", 32769, FALSE, true},
    {"compression off", "Data", 40000, TRUE, false},
    {"other root", "Job", 40000, FALSE, false},
    {"root name case matters", "data", 40000, FALSE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *E = SizedDoc(R.Name, R.Len);
    std::string Plain;
    ASSERT_EQ(SUCCESS, KXMLToKString(E, Plain, nullptr, TRUE, FALSE));
    ASSERT_EQ(R.Len, Plain.size());
    std::string S;
    ASSERT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, R.NoCompress, FALSE));
    if (R.Packed) {
      EXPECT_EQ(std::string::npos, S.find('<'));
      EXPECT_TRUE(Plain == Decompressed(S));
    } else {
      EXPECT_TRUE(Plain == S);
    }
    KXMLDestroyE(&E);
  }
}

TEST(KXMLToKString, CompressionMeasuresAndReplacesTheWholeString)
{
  kxml_t *E = SizedDoc("Data", 32700);
  std::string S(100, 'h');
  ASSERT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, FALSE, FALSE));
  EXPECT_EQ(std::string::npos, S.find('<'));
  std::string Plain = Decompressed(S);
  EXPECT_EQ(std::string(100, 'h'), Plain.substr(0, 100));
  EXPECT_EQ(32800u, Plain.size());
  KXMLDestroyE(&E);
}

TEST(KXMLToString, CompressedFormReplacesTheTextWhenItFits)
{
  kxml_t *E = SizedDoc("Data", 40000);
  std::string Plain;
  KXMLToKString(E, Plain, nullptr, TRUE, FALSE);
  std::string Buf(50000, 'x');
  ASSERT_EQ(SUCCESS, KXMLToString(E, Buf.data(), static_cast<int>(Buf.size()), nullptr, FALSE, FALSE));
  std::string Got(Buf.c_str());
  EXPECT_EQ(std::string::npos, Got.find('<'));
  EXPECT_TRUE(Plain == Decompressed(Got));

  char *X = nullptr;
  int XSize = 0;
  ASSERT_EQ(SUCCESS, KXMLToXString(E, &X, &XSize, nullptr, FALSE, FALSE));
  EXPECT_TRUE(Got == X);
  KUFree(&X);
  KXMLDestroyE(&E);
}

TEST(KXMLToString, CompressedFormThatDoesNotFitLeavesThePlainText)
{
  // Text that hardly compresses grows by the base64 coding: it cannot fit a buffer sized
  // for the plain text, so the plain text, which every reader takes as well, is written.
  kxml_t *E = SizedDoc("Data", 40000, '\0');
  std::string Plain;
  KXMLToKString(E, Plain, nullptr, TRUE, FALSE);
  const int Exact = static_cast<int>(Plain.size()) + 23;
  std::string Buf(Exact, 'x');
  ASSERT_EQ(SUCCESS, KXMLToString(E, Buf.data(), Exact, nullptr, FALSE, FALSE));
  EXPECT_TRUE(Plain == Buf.c_str()); // not printed: 40,000 characters
  KXMLDestroyE(&E);
}

// -- pre-rendered elements

namespace {

// The text of Child written inside a parent of its own ("<Data>" in "<Body>"), so that its
// canonical form is that of a child.
std::string AsChild(kxml_t *Child, unsigned char Canonical)
{
  kxml_t *Body = nullptr, *Data = nullptr;
  KXMLCreateE(&Body, "Body");
  KXMLAddChild(Body, "Data", nullptr, &Data);
  KXMLAddE(Data, Child);
  std::string S = ToText(Body, Canonical);
  kxml_t *Back = nullptr;
  KXMLExtractE(Body, Child, &Back);
  KXMLDestroyE(&Body);
  return S;
}

} // namespace

// An element and the pre-rendered element of its plain text write the same text in both
// forms, as a root and as a child, whatever its values hold.
TEST(KXMLCreateTextE, WritesAsTheTreeInBothForms)
{
  const char *const Docs[] = {
      "<node/>",
      "<node a=\"1\"/>",
      "<node a=\"x/&gt;y\" b=\"&lt;c/&gt;\" q=\"&quot;\"/>",
      "<node>v</node>",
      "<node><c/></node>",
      "<node a=\"1\"><c/><d x=\"2\"/><e>t</e><f><g/></f></node>",
      "<node><m>a &lt;b/&gt; &amp; c</m><n/></node>",
      "<node><m><![CDATA[<x/> ]]]]><![CDATA[> <y a='1'/>]]></m><n/></node>",
      "<node><![CDATA[<raw/>]]><k/></node>",
      "<node><s>&#xE9;&#x20AC;&#x1F600; tab\tline\nend</s><e/></node>",
      "<node a=\"&#9;&#10;&#13;\"><v/></node>",
      "<ns:node xmlns:ns=\"u\"><ns:c/></ns:node>",
      ("<node><Variables><Variable name=\"a b\"/><Variable name=\"c\">d/e</Variable></Variables>"
       "<MESSAGES><message count=\"1\"/></MESSAGES><stats/></node>"),
  };
  std::vector<kxml_t *> Trees;
  for (const char *Doc : Docs) {
    kxml_t *Tree = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromString(&Tree, Doc, nullptr, nullptr)) << Doc;
    Trees.push_back(Tree);
  }
  // CDATA sections come from KXMLAddCData only; their text may hold tags and "/>".
  kxml_t *WithCData = nullptr, *Inner = nullptr;
  KXMLCreateE(&WithCData, "node");
  KXMLAddCData(WithCData, "<x/> a/> ]]> <y a='1'/>");
  KXMLAddChild(WithCData, "k", nullptr, nullptr);
  KXMLAddChild(WithCData, "m", nullptr, &Inner);
  KXMLAddCData(Inner, "<z/>");
  Trees.push_back(WithCData);
  for (size_t I = 0; I < Trees.size(); I++) {
    kxml_t *Tree = Trees[I];
    ASSERT_NE(nullptr, Tree->Name);
    const std::string Plain = ToText(Tree);
    const std::string &Doc = Plain;
    kxml_t *Pre = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextE(&Pre, Tree->Name, Plain.data(), Plain.size())) << Doc;
    EXPECT_EQ(Plain, ToText(Pre)) << Doc;
    EXPECT_EQ(ToText(Tree, TRUE), ToText(Pre, TRUE)) << Doc;
    EXPECT_EQ(AsChild(Tree, FALSE), AsChild(Pre, FALSE)) << Doc;
    EXPECT_EQ(AsChild(Tree, TRUE), AsChild(Pre, TRUE)) << Doc;
    // Read back into a whole tree, it is the tree again (CDATA sections aside, which come
    // back as values).
    kxml_t *Dup = nullptr;
    ASSERT_EQ(SUCCESS, KXMLDupE(Pre, &Dup));
    EXPECT_EQ(nullptr, Dup->Text);
    if (I < sizeof(Docs) / sizeof(*Docs)) {
      EXPECT_EQ(AsChild(Tree, TRUE), AsChild(Dup, TRUE)) << Doc;
    }
    KXMLDestroyE(&Dup);
    KXMLDestroyE(&Pre);
    KXMLDestroyE(&Tree);
  }
}

TEST(KXMLCreateTextE, ChildrenStandBesideTreeChildren)
{
  kxml_t *Data = nullptr, *Pre = nullptr;
  KXMLCreateE(&Data, "Data");
  KXMLAddChild(Data, "a", nullptr, nullptr);
  const std::string T = "<node n=\"1\"><v/></node>";
  ASSERT_EQ(SUCCESS, KXMLCreateTextE(&Pre, "node", T.data(), T.size()));
  // Readers see the name only; what is given to the element is not written.
  KXMLSetAttr(Pre, "ignored", "1", kdfString);
  ASSERT_EQ(SUCCESS, KXMLAddE(Data, Pre));
  KXMLAddChild(Data, "b", "x", nullptr);
  EXPECT_EQ("<Data><a/><node n=\"1\"><v/></node><b>x</b></Data>", ToText(Data));
  EXPECT_EQ("<Data><a></a><node n=\"1\"><v></v></node><b>x</b></Data>", ToText(Data, TRUE));
  kxml_t *C = nullptr;
  int Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetChild(Data, "node", &Tok, &C));
  EXPECT_EQ(Pre, C);
  KXMLDestroyE(&Data);
}

TEST(KXMLCreateTextE, RefusesTextNotOfTheNamedElement)
{
  struct Case {
    const char *Name;
    const char *Text;
  };
  const Case Cases[] = {{"node", "<nodes/>"}, {"node", "<other/>"}, {"node", "node/>"},
                        {"node", "<node"},    {"bad name", "<bad name/>"}, {"", "</>"},
                        {nullptr, "<a/>"},    {"a", nullptr}};
  for (const Case &C : Cases) {
    kxml_t *E = reinterpret_cast<kxml_t *>(1);
    const size_t Len = (C.Text != nullptr) ? strlen(C.Text) : 0;
    EXPECT_EQ(FAILURE, KXMLCreateTextE(&E, C.Name, C.Text, Len)) << (C.Text ? C.Text : "null");
    EXPECT_EQ(nullptr, E);
  }
  EXPECT_EQ(FAILURE, KXMLCreateTextE(nullptr, "a", "<a/>", 4));
  kxml_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KXMLCreateTextE(&E, "a", "<a/>", 4));
  KXMLDestroyE(&E);
}

// An element that took its buffer over writes, from whatever offset its text starts at, what
// the copying element of the same text writes, in both forms, as a root and as a child; the
// buffer it took is left empty.
TEST(KXMLCreateTextOwnE, WritesAsTheCopyingElementFromAnyOffset)
{
  struct Row {
    const char *Name;
    std::string Before; // bytes ahead of the element's text in the buffer
    std::string Text;
  };
  const std::string Jobs = [] {
    std::string T = "<Data><queue count=\"300\" option=\"eligible\">";
    for (int I = 0; I < 300; I++)
      T += "<job JobID=\"" + std::to_string(I) + "\" State=\"Idle\"/>";
    return T + "</queue></Data>";
  }();
  const Row Rows[] = {
      {"empty root at the start", "", "<a/>"},
      {"children past room", std::string(320, ' '), "<a x=\"1\"><c/><d>v</d></a>"},
      {"values that look like tags", "xx", "<node a=\"x/&gt;y\"><m>a &lt;b/&gt;</m><n/></node>"},
      {"a display's data", std::string(7, ' '), Jobs},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const char *Name = (R.Text.compare(0, 5, "<node") == 0) ? "node"
                       : (R.Text.compare(0, 5, "<Data") == 0) ? "Data"
                                                               : "a";
    kxml_t *Copy = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextE(&Copy, Name, R.Text.data(), R.Text.size()));
    std::string Buf = R.Before + R.Text;
    kxml_t *Own = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&Own, Name, Buf, R.Before.size()));
    EXPECT_TRUE(Buf.empty());
    ASSERT_NE(nullptr, Own);
    EXPECT_EQ(R.Text.size(), Own->TextLen);
    EXPECT_EQ('\0', Own->Text[Own->TextLen]);
    for (unsigned char Canonical : {FALSE, TRUE}) {
      EXPECT_EQ(ToText(Copy, Canonical), ToText(Own, Canonical));
      EXPECT_EQ(AsChild(Copy, Canonical), AsChild(Own, Canonical));
    }
    kxml_t *Dup = nullptr;
    ASSERT_EQ(SUCCESS, KXMLDupE(Own, &Dup));
    EXPECT_EQ(ToText(Copy, TRUE), ToText(Dup, TRUE));
    KXMLDestroyE(&Dup);
    KXMLDestroyE(&Own);
    KXMLDestroyE(&Copy);
  }
}

TEST(KXMLCreateTextOwnE, RefusalLeavesTheBufferAsItWas)
{
  struct Row {
    const char *Why;
    const char *Name;
    std::string Buf;
    size_t Off;
  };
  const Row Rows[] = {
      {"another element", "node", "<nodes/>", 0},
      {"offset inside the tag", "node", "<node/>", 1},
      {"offset past the end", "node", "<node/>", 8},
      {"text cut short", "node", "<node", 0},
      {"not an XML name", "bad name", "<bad name/>", 0},
      {"no name", nullptr, "<a/>", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    std::string Buf = R.Buf;
    kxml_t *E = reinterpret_cast<kxml_t *>(1);
    EXPECT_EQ(FAILURE, KXMLCreateTextOwnE(&E, R.Name, Buf, R.Off));
    EXPECT_EQ(nullptr, E);
    EXPECT_EQ(R.Buf, Buf);
  }
  std::string Buf = "<a/>";
  EXPECT_EQ(FAILURE, KXMLCreateTextOwnE(nullptr, "a", Buf, 0));
  EXPECT_EQ("<a/>", Buf);
}

// A freed element's buffer comes back, empty, to the next taker on the thread that freed it,
// never to another thread; a larger buffer is not swapped for a smaller one, and one past
// 4 MiB is not kept.
TEST(KXMLCreateTextOwnE, FreedBufferComesBackOnTheFreeingThread)
{
  auto Make = [](size_t Room) {
    std::string B = "<a>";
    B.reserve(Room);
    B += "x</a>";
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateTextOwnE(&E, "a", B, 0));
    return E;
  };
  std::thread([&] {
    // Drain what earlier tests of this thread left.
    for (int I = 0; I < 2; I++) {
      std::string Drain;
      KXMLTextBufferTake(Drain);
    }
    kxml_t *E = Make(100000);
    const char *Room = E->Text;
    KXMLDestroyE(&E);

    std::string Larger;
    Larger.reserve(200000);
    KXMLTextBufferTake(Larger); // has more room already: left alone
    EXPECT_GE(Larger.capacity(), 200000u);
    EXPECT_NE(Room, Larger.data());

    std::string Taken = "old";
    KXMLTextBufferTake(Taken);
    EXPECT_TRUE(Taken.empty());
    EXPECT_GE(Taken.capacity(), 100000u);
    EXPECT_EQ(Room, Taken.data());

    // Another thread finds nothing of this one's.
    kxml_t *F = Make(150000);
    KXMLDestroyE(&F);
    std::thread([] {
      std::string Other;
      KXMLTextBufferTake(Other);
      EXPECT_LT(Other.capacity(), 150000u);
    }).join();

    kxml_t *Big = Make((4u << 20) + 4096);
    KXMLDestroyE(&Big);
    std::string First, Second;
    KXMLTextBufferTake(First);
    KXMLTextBufferTake(Second);
    EXPECT_LE(First.capacity(), 4u << 20);
    EXPECT_LE(Second.capacity(), 4u << 20);
    EXPECT_GE(First.capacity(), 150000u); // the one freed before the large one
  }).join();
}

// Resident pages among the whole pages of [From, To), from the kernel's own account; the
// number of whole pages in *All.
static size_t __ResidentPagesIn(const char *From, const char *To, size_t *All)
{
  const uintptr_t Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t A = (reinterpret_cast<uintptr_t>(From) + Page - 1) & ~(Page - 1);
  const uintptr_t B = reinterpret_cast<uintptr_t>(To) & ~(Page - 1);
  *All = (B > A) ? (B - A) / Page : 0;
  if (*All == 0)
    return 0;
  std::vector<unsigned char> V(*All);
  if (mincore(reinterpret_cast<void *>(A), B - A, V.data()) != 0)
    return SIZE_MAX;
  return static_cast<size_t>(std::count_if(V.begin(), V.end(), [](unsigned char C) { return (C & 1) != 0; }));
}

// A kept buffer holds only its head (KXML_KEPT_RESIDENT) resident; the rest of its room is
// still its own, and the next taker gets the same block back and may fill all of it.
TEST(KXMLCreateTextOwnE, AKeptBufferHoldsOnlyItsHeadResidentAndStaysWhole)
{
  const size_t Room = 3u << 20, Keep = KXML_KEPT_RESIDENT;
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::thread([&] {
    for (int I = 0; I < 2; I++) {
      std::string Drain;
      KXMLTextBufferTake(Drain);
    }
    // A display's text filling the whole room: every page written.
    std::string B = "<a>";
    B.reserve(Room);
    B.append(B.capacity() - B.size() - 4, 'x');
    B += "</a>";
    ASSERT_EQ(B.capacity(), B.size());
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&E, "a", B, 0));
    const char *Block = E->Text;
    const size_t Cap = E->TextLen;
    size_t All = 0;
    EXPECT_EQ(__ResidentPagesIn(Block, Block + Cap, &All), All) << "written pages are resident";
    KXMLDestroyE(&E);

    size_t Head = 0, Tail = 0;
    EXPECT_EQ(__ResidentPagesIn(Block, Block + Keep - Page, &Head), Head) << "the head stays";
    EXPECT_EQ(0u, __ResidentPagesIn(Block + Keep + Page, Block + Cap, &Tail)) << "the rest goes back";
    EXPECT_GT(Tail, 0u);

    std::string Taken;
    KXMLTextBufferTake(Taken);
    EXPECT_EQ(Block, Taken.data()) << "the same block comes back";
    ASSERT_GE(Taken.capacity(), Cap);
    EXPECT_TRUE(Taken.empty());
    // All its room is usable: written end to end and read back whole.
    Taken = "<a>";
    for (size_t I = Taken.size(); I + 4 < Cap; I++)
      Taken += static_cast<char>('a' + I % 26);
    Taken += "</a>";
    EXPECT_EQ(Block, Taken.data()) << "filled within its room";
    kxml_t *F = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&F, "a", Taken, 0));
    ASSERT_EQ(Cap, F->TextLen);
    size_t Wrong = 0;
    for (size_t I = 3; I + 4 < Cap; I++)
      Wrong += (F->Text[I] != static_cast<char>('a' + I % 26)) ? 1 : 0;
    EXPECT_EQ(0u, Wrong);
    EXPECT_EQ(0, memcmp(F->Text + Cap - 4, "</a>", 4));
    KXMLDestroyE(&F);
    std::string Drain;
    KXMLTextBufferTake(Drain);
  }).join();
}

// A kept buffer that a short reply used last holds only what that reply wrote resident: a
// queue that shrank keeps no megabyte per buffer that its replies never touch. A reply
// longer than the kept head keeps the head, as above.
TEST(KXMLCreateTextOwnE, AKeptBufferHoldsOnlyTheLastTextsPagesResident)
{
  const size_t Room = 3u << 20;
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    size_t Last;     // bytes of the last text written in the buffer
    size_t Resident; // bytes from the start that stay resident (the head at most)
  };
  static_assert(KXML_KEPT_RESIDENT > (10u << 10) && KXML_KEPT_RESIDENT < (300u << 10));
  const Case Cases[] = {{10u << 10, 10u << 10},
                        {300u << 10, KXML_KEPT_RESIDENT},
                        {2u << 20, KXML_KEPT_RESIDENT}};
  for (const Case &C : Cases) {
    std::thread([&] {
      for (int I = 0; I < 2; I++) {
        std::string Drain;
        KXMLTextBufferTake(Drain);
      }
      // A large display first: every page of the room written, then kept.
      std::string B = "<a>";
      B.reserve(Room);
      B.append(B.capacity() - B.size() - 4, 'x');
      B += "</a>";
      kxml_t *E = nullptr;
      ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&E, "a", B, 0));
      const char *Block = E->Text;
      const size_t Cap = E->TextLen;
      KXMLDestroyE(&E);
      // The next reply takes the kept room and writes C.Last bytes of it.
      std::string T;
      KXMLTextBufferTake(T);
      ASSERT_EQ(Block, T.data());
      T = "<a>";
      T.append(C.Last - 7, 'y');
      T += "</a>";
      ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&E, "a", T, 0));
      KXMLDestroyE(&E);
      size_t Head = 0, Tail = 0;
      EXPECT_EQ(__ResidentPagesIn(Block, Block + C.Resident - Page, &Head), Head)
          << C.Last << ": what the last text wrote stays";
      EXPECT_EQ(0u, __ResidentPagesIn(Block + C.Resident + Page, Block + Cap, &Tail))
          << C.Last << ": the rest goes back";
      EXPECT_GT(Tail, 0u);
      // Still the whole room, usable end to end.
      std::string Again;
      KXMLTextBufferTake(Again);
      EXPECT_EQ(Block, Again.data());
      ASSERT_GE(Again.capacity(), Cap);
      Again.assign(Cap, 'z');
      EXPECT_EQ(Block, Again.data());
      EXPECT_EQ('z', Again[Cap - 1]);
    }).join();
  }
}

// Both buffers a thread keeps from two large displays give back their room past what a later
// short reply wrote, also when that reply's own buffer is too small to be kept: after a
// queue's purge no thread holds a head per kept buffer that its replies no longer touch.
TEST(KXMLCreateTextOwnE, AShortReplyLeavesNoKeptBufferMoreResidentThanItsText)
{
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t Short = 10u << 10;
  std::thread([&] {
    for (int I = 0; I < 2; I++) {
      std::string Drain;
      KXMLTextBufferTake(Drain);
    }
    // Two displays' texts, every page written, each element freed while the other is kept.
    auto Display = [](size_t Room, const char **Block, size_t *Cap) {
      std::string B = "<a>";
      B.reserve(Room);
      B.append(B.capacity() - B.size() - 4, 'x');
      B += "</a>";
      kxml_t *E = nullptr;
      ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&E, "a", B, 0));
      *Block = E->Text;
      *Cap = E->TextLen;
      KXMLDestroyE(&E);
    };
    const char *Big = nullptr, *Mid = nullptr;
    size_t BigCap = 0, MidCap = 0;
    Display(3u << 20, &Big, &BigCap);
    Display(2u << 20, &Mid, &MidCap);
    ASSERT_NE(Big, Mid);
    size_t Head = 0;
    ASSERT_EQ(__ResidentPagesIn(Mid, Mid + KXML_KEPT_RESIDENT - Page, &Head), Head) << "a kept head";

    // A short reply in a buffer of its own, smaller than either kept one (so not kept).
    std::string T = "<a>";
    T.append(Short - 7, 'y');
    T += "</a>";
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextOwnE(&E, "a", T, 0));
    KXMLDestroyE(&E);

    struct Kept {
      const char *Name, *Block;
      size_t Cap;
    };
    const Kept Rows[] = {{"the larger kept buffer", Big, BigCap}, {"the smaller one", Mid, MidCap}};
    for (const Kept &K : Rows) {
      SCOPED_TRACE(K.Name);
      size_t Tail = 0;
      EXPECT_EQ(0u, __ResidentPagesIn(K.Block + Short + Page, K.Block + K.Cap, &Tail));
      EXPECT_GT(Tail, 0u);
      // Still kept, whole: the next takers get them back, largest first.
      std::string Taken;
      KXMLTextBufferTake(Taken);
      EXPECT_EQ(K.Block, Taken.data());
      ASSERT_GE(Taken.capacity(), K.Cap);
      Taken.assign(K.Cap, 'z');
      EXPECT_EQ(K.Block, Taken.data());
      EXPECT_EQ('z', Taken[K.Cap - 1]);
    }
  }).join();
}

// The writer's own check of names agrees with the library's on names of every kind.
TEST(KXMLTextTest, NameCheckAgreesWithTheLibrary)
{
  const char *Names[] = {"a", "A", "_", "_a", "a1", "a-b", "a.b", "a-", "a.", "Request", "x.y-z_1",
                         "1a", "-a", ".a", "a b", "a:b", ":a", "a:", "xmlns", "\xc3\xa9t\xc3\xa9",
                         "a\xc3\xa9", "a\x7f", "a\t", "a/", "a>", "a=", "\xff"};
  for (const char *N : Names)
    EXPECT_EQ(xmlValidateName(reinterpret_cast<const xmlChar *>(N), 0) == 0,
              KXMLIsName(N) == TRUE)
      << N;
  EXPECT_EQ(FALSE, KXMLIsName(""));
  EXPECT_EQ(FALSE, KXMLIsName(nullptr));
}

// Every character, first in a name and later in one, and random bytes: the writers' own name
// check (no XML library) gives the library's verdict.
TEST(KXMLTextTest, NameCheckAgreesWithTheLibraryOnEveryCharacter)
{
  auto UTF8 = [](unsigned int C) {
    std::string O;
    if (C < 0x80) {
      O += static_cast<char>(C);
    } else if (C < 0x800) {
      O += static_cast<char>(0xc0 | (C >> 6));
      O += static_cast<char>(0x80 | (C & 0x3f));
    } else if (C < 0x10000) {
      O += static_cast<char>(0xe0 | (C >> 12));
      O += static_cast<char>(0x80 | ((C >> 6) & 0x3f));
      O += static_cast<char>(0x80 | (C & 0x3f));
    } else {
      O += static_cast<char>(0xf0 | (C >> 18));
      O += static_cast<char>(0x80 | ((C >> 12) & 0x3f));
      O += static_cast<char>(0x80 | ((C >> 6) & 0x3f));
      O += static_cast<char>(0x80 | (C & 0x3f));
    }
    return O;
  };
  int Differ = 0;
  for (unsigned int C = 1; C < 0x110000 && Differ < 10; C++) {
    if (C >= 0xd800 && C <= 0xdfff)
      continue;
    for (const std::string &N : {UTF8(C), "a" + UTF8(C), UTF8(C) + "a"}) {
      const bool Lib = xmlValidateName(reinterpret_cast<const xmlChar *>(N.c_str()), 0) == 0;
      if (Lib != (KXMLIsName(N.c_str()) == TRUE)) {
        ADD_FAILURE() << "U+" << std::hex << C << " in '" << N << "'";
        Differ++;
      }
    }
  }
  std::mt19937 R(7);
  for (int I = 0; I < 20000 && Differ < 10; I++) {
    std::string N;
    const int Len = 1 + static_cast<int>(R() % 5);
    for (int J = 0; J < Len; J++)
      N += static_cast<char>(1 + R() % 255);
    const bool Lib = xmlValidateName(reinterpret_cast<const xmlChar *>(N.c_str()), 0) == 0;
    if (Lib != (KXMLIsName(N.c_str()) == TRUE)) {
      ADD_FAILURE() << "bytes";
      for (char B : N)
        ADD_FAILURE() << std::hex << (static_cast<unsigned>(B) & 0xff);
      Differ++;
    }
  }
}

// An element's text appended on its own is the text a parent's writer gives it among the
// parent's children, in both forms: trees, pre-rendered elements, empty and nameless ones.
TEST(KXMLAppendChildText, IsWhatAParentsWriterWritesForTheChild)
{
  const char *const Docs[] = {
      "<node/>",
      "<node>v &amp; w</node>",
      "<node a=\"x/&gt;y\" b=\"&#9;&#10;\"><c/><d x=\"2\"/><e>t</e><f><g/></f></node>",
      "<node><m><![CDATA[<x/> ]]]]><![CDATA[> <y a='1'/>]]></m><n/></node>",
      "<node><s>&#xE9;&#x20AC; tab\tline\nend ~rs;</s><e/></node>",
  };
  std::vector<kxml_t *> Elements;
  for (const char *Doc : Docs) {
    kxml_t *Tree = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromString(&Tree, Doc, nullptr, nullptr)) << Doc;
    Elements.push_back(Tree);
    const std::string Plain = ToText(Tree);
    kxml_t *Pre = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextE(&Pre, Tree->Name, Plain.data(), Plain.size())) << Doc;
    Elements.push_back(Pre);
  }
  kxml_t *Nameless = nullptr;
  KXMLCreateE(&Nameless, nullptr);
  KXMLAddChild(Nameless, "x", "1", nullptr);
  Elements.push_back(Nameless);
  for (kxml_t *E : Elements) {
    for (unsigned char Canonical : {FALSE, TRUE}) {
      kxml_t *Parent = nullptr;
      KXMLCreateE(&Parent, "P");
      KXMLAddChild(Parent, "k", "v", nullptr);
      KXMLAddE(Parent, E);
      const std::string Whole = ToText(Parent, Canonical);
      std::string Alone = "<P><k>v</k>";
      ASSERT_EQ(SUCCESS, KXMLAppendChildText(E, Alone, Canonical));
      Alone += "</P>";
      EXPECT_EQ(Whole, Alone);
      kxml_t *Back = nullptr;
      KXMLExtractE(Parent, E, &Back);
      KXMLDestroyE(&Parent);
    }
    KXMLDestroyE(&E);
  }

  // A name that cannot be written fails and leaves the text as it was.
  kxml_t *Bad = nullptr;
  KXMLCreateE(&Bad, "Data");
  KXMLAddChild(Bad, "ok", "1", nullptr);
  KXMLAddChild(Bad, "bad name", "v", nullptr);
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KXMLAppendChildText(Bad, Out, TRUE));
  EXPECT_EQ("kept", Out);
  EXPECT_EQ(FAILURE, KXMLAppendChildText(nullptr, Out, TRUE));
  KXMLDestroyE(&Bad);
}
