// The direct reader of canonical text against KXMLFromString: whatever it takes it must read
// into the same tree, and writing that tree must give the text back; what it leaves goes to
// the library. Hand-picked cases, seeded random trees, and seeded random changes of their
// text.
#include "KXMLRead.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KXML.h"

namespace {

// Empty when A and B are the same tree, else where they differ.
std::string XMLReadDiff(const kxml_t *A, const kxml_t *B, const std::string &At = "/")
{
  auto S = [](const char *P) { return std::string(P != nullptr ? P : "<null>"); };
  if (A == nullptr || B == nullptr)
    return (A == B) ? "" : At + ": one tree missing";
  if (S(A->Name) != S(B->Name))
    return At + ": name " + S(A->Name) + " vs " + S(B->Name);
  if (S(A->Val) != S(B->Val))
    return At + ": value '" + S(A->Val) + "' vs '" + S(B->Val) + "'";
  if (A->ACount != B->ACount)
    return At + ": attribute count";
  for (int I = 0; I < A->ACount; I++) {
    if (S(A->AName[I]) != S(B->AName[I]) || S(A->AVal[I]) != S(B->AVal[I]))
      return At + ": attribute " + S(A->AName[I]);
  }
  if (A->CCount != B->CCount || A->CDataCount != B->CDataCount)
    return At + ": child count";
  for (int I = 0; I < A->CCount; I++) {
    std::string D = XMLReadDiff(A->C[I], B->C[I], At + S(A->Name) + "/");
    if (!D.empty())
      return D;
  }
  return "";
}

std::string XMLReadCanonicalText(const kxml_t *E)
{
  std::string Out;
  EXPECT_EQ(SUCCESS, KXMLToKString(E, Out, nullptr, TRUE, TRUE));
  return Out;
}

// Reads Text both ways and checks that they agree; returns whether the direct reader took it.
bool XMLReadAgrees(const std::string &Text)
{
  SCOPED_TRACE(Text.substr(0, 200));
  kxml_t *Direct = nullptr;
  std::vector<kxmlspan_t> Spans;
  const bool Took = KXMLReadCanonical(Text.data(), Text.size(), &Direct, &Spans) == SUCCESS;
  if (!Took) {
    EXPECT_EQ(nullptr, Direct);
    EXPECT_TRUE(Spans.empty());
    return false;
  }
  kxml_t *Lib = nullptr;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KXMLFromString(&Lib, Text.c_str(), nullptr, EMsg)) << EMsg;
  EXPECT_EQ("", XMLReadDiff(Direct, Lib));
  EXPECT_EQ(Text, XMLReadCanonicalText(Direct));
  // Each child's span is its own text (as an outer element when it has content).
  EXPECT_EQ(static_cast<size_t>(Direct->CCount), Spans.size());
  for (int I = 0; I < Direct->CCount && static_cast<size_t>(I) < Spans.size(); I++) {
    const kxml_t *C = Direct->C[I];
    if (C->Val != nullptr || C->CCount > 0)
      EXPECT_EQ(Text.substr(Spans[I].Start, Spans[I].Len), XMLReadCanonicalText(C));
    else { // an inner element without content: "<n ...></n>" where the outer form is "<n .../>"
      std::string Outer = XMLReadCanonicalText(C);
      EXPECT_EQ(Text.substr(Spans[I].Start, Spans[I].Len),
                Outer.substr(0, Outer.size() - 2) + "></" + C->Name + ">");
    }
  }
  KXMLDestroyE(&Lib);
  KXMLDestroyE(&Direct);
  return true;
}

struct XMLReadCase {
  const char *Text;
  bool Taken;
};

} // namespace

TEST(KXMLReadTest, CasesAreTakenOrLeftAndAgreeWithTheLibrary)
{
  const XMLReadCase Cases[] = {
    // taken: the writer's own form
    {"<a/>", true},
    {"<a b=\"1\"/>", true},
    {"<a>x</a>", true},
    {"<a><b></b></a>", true},
    {"<a v=\"1\">text<b c=\"2\">in</b><b></b></a>", true},
    {"<a x=\"&lt;&gt;&amp;&quot;&#13;&#10;&#9;'\">&lt;&gt;&amp;&#xD;\"'\t\n</a>", true},
    {"<a x=\"&#xE9;&#x20AC;&#x1F600;\">&#x80;&#x10FFFF;</a>", true},
    {"<a x=\"~rs;\">a~rs;b~~rs;~rs</a>", true},
    {"<Envelope count=\"1\"><Body timestamp=\"5\"><Request action=\"Query\"></Request></Body></Envelope>", true},
    {"<a A=\"1\" B=\"2\" a=\"3\" a.b=\"4\" a_c=\"5\" ab=\"6\"/>", true},
    {"<a>  <b></b></a>", true},
    {"<_x-1.2 y-z=\"1\"></_x-1.2>", false}, // root without content written as an empty tag
    // left to the library: other forms of the same trees
    {"<a></a>", false},
    {"<a><b/></a>", false},
    {"<a b='1'/>", false},
    {"<a  b=\"1\"/>", false},
    {"<a b=\"1\" />", false},
    {"<a b = \"1\"/>", false},
    {"<a b=\"2\" a=\"1\"/>", false},
    {"<a b=\"\"/>", false},
    {"<a>x>y</a>", false},
    {"<a>&#x41;</a>", false},
    {"<a>&#65;</a>", false},
    {"<a>&#x00E9;</a>", false},
    {"<a>&#xe9;</a>", false},
    {"<a>&apos;</a>", false},
    {"<a>&quot;</a>", false},
    {"<a x=\"&#xD;\"/>", false},
    {"<a>&#13;</a>", false},
    {"<a>\r</a>", false},
    {"<a x=\"\t\"/>", false},
    {"<a>\xc3\xa9</a>", false},
    {"<a><b></b>tail</a>", false},
    {" <a/>", false},
    {"<a/> ", false},
    {"<a/>\n", false},
    {"<?xml version=\"1.0\"?><a/>", false},
    {"<a><!-- c --></a>", false},
    {"<a><![CDATA[x]]></a>", false},
    {"<!DOCTYPE a><a/>", false},
    {"<p:a/>", false},
    {"<a xmlns=\"u\"/>", false},
    {"<a p:b=\"1\"/>", false},
    {"<1a/>", false},
    {"<a>\x1e</a>", false},
    // left to the library, which refuses them
    {"<a>", false},
    {"<a><b></a></b>", false},
    {"<a></b>", false},
    {"<a b=\"1\" b=\"1\"/>", false},
    {"<a>&foo;</a>", false},
    {"<a>&#x0;</a>", false},
    {"<a>&#xFFFE;</a>", false},
    {"<a>&#xD800;</a>", false},
    {"<a>&#x110000;</a>", false},
    {"<a>&amp</a>", false},
    {"<a/><b/>", false},
    {"", false},
    {"<", false},
    {"<a x=\"1", false},
    {"<a>x", false},
  };
  for (const XMLReadCase &C : Cases)
    EXPECT_EQ(C.Taken, XMLReadAgrees(C.Text)) << C.Text;
}

TEST(KXMLReadTest, DeepNestingLongNamesAndHugeValuesAreLeftToTheLibrary)
{
  std::string Deep64, Deep65;
  for (int I = 0; I < 63; I++)
    Deep64 += "<e>";
  Deep64 += "<e>x</e>";
  for (int I = 0; I < 63; I++)
    Deep64 += "</e>";
  Deep65 = "<r>" + Deep64 + "</r>";
  EXPECT_TRUE(XMLReadAgrees(Deep64));
  EXPECT_FALSE(XMLReadAgrees(Deep65));

  // 200 levels: the library refuses what the reader leaves.
  std::string Deep200;
  for (int I = 0; I < 200; I++)
    Deep200 += "<e>";
  for (int I = 0; I < 200; I++)
    Deep200 += "</e>";
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KXMLReadCanonical(Deep200.data(), Deep200.size(), &E, nullptr));
  EXPECT_EQ(FAILURE, KXMLFromString(&E, Deep200.c_str(), nullptr, nullptr));

  EXPECT_TRUE(XMLReadAgrees("<" + std::string(256, 'n') + "/>"));
  EXPECT_FALSE(XMLReadAgrees("<" + std::string(257, 'n') + "/>"));
  EXPECT_TRUE(XMLReadAgrees("<a v=\"" + std::string(1000000, 'v') + "\"/>"));
  EXPECT_FALSE(XMLReadAgrees("<a v=\"" + std::string(1000001, 'v') + "\"/>"));
  EXPECT_FALSE(XMLReadAgrees("<a>" + std::string(2000000, 'v') + "</a>"));
}

TEST(KXMLReadTest, TheReaderNeverLooksPastTheLength)
{
  const std::string Text = "<a b=\"1\">x</a>";
  for (size_t Len = 0; Len < Text.size(); Len++) {
    std::string Cut = Text.substr(0, Len); // its own allocation, so overreads show under ASan
    kxml_t *E = nullptr;
    EXPECT_EQ(FAILURE, KXMLReadCanonical(Cut.data(), Cut.size(), &E, nullptr)) << Len;
    EXPECT_EQ(nullptr, E);
  }
}

namespace {

// A random tree with the characters the writer escapes, RS, tabs and non-ASCII text.
kxml_t *XMLReadRandomTree(std::mt19937 &R, int Depth)
{
  static const char *Names[] = {"a", "b", "Body", "Request", "x.y", "z-1", "_u", "Object"};
  static const char *Texts[] = {"1", "job", "a<b", "x&y", "q\"t", "it's", "t\tab", "l\nf",
                                "c\rr", "\x1e", "~rs;", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", " ",
                                "]]>", "&amp;"};
  auto Pick = [&R](int N) { return static_cast<int>(R() % static_cast<unsigned>(N)); };
  kxml_t *E = nullptr;
  KXMLCreateE(&E, Names[Pick(8)]);
  for (int I = Pick(5); I > 0; I--)
    KXMLSetAttr(E, Names[Pick(8)], Texts[Pick(16)], kdfString);
  if (Pick(2) == 0)
    KXMLSetVal(E, Texts[Pick(16)], kdfString);
  if (Depth < 5) {
    for (int I = Pick(4); I > 0; I--)
      KXMLAddE(E, XMLReadRandomTree(R, Depth + 1));
  }
  return E;
}

} // namespace

TEST(KXMLReadTest, RandomTreesAreReadBackAndChangedTextAgrees)
{
  std::mt19937 R(20261217);
  int Taken = 0;
  for (int I = 0; I < 400; I++) {
    kxml_t *E = XMLReadRandomTree(R, 0);
    std::string Text = XMLReadCanonicalText(E);
    if (!XMLReadAgrees(Text)) {
      // Only an outer element without content is written otherwise (as an empty-element tag).
      EXPECT_TRUE(E->Val == nullptr && E->CCount == 0) << Text;
    } else {
      Taken++;
    }
    // Changed text: one byte replaced, inserted or removed; whatever the reader takes agrees.
    for (int J = 0; J < 8 && !Text.empty(); J++) {
      std::string T = Text;
      const size_t At = R() % T.size();
      static const char Bytes[] = "<>/&;\"' =abx#~\t\n\r\x1e\x80";
      const char B = Bytes[R() % (sizeof(Bytes) - 1)];
      switch (R() % 3) {
      case 0:
        T[At] = B;
        break;
      case 1:
        T.insert(At, 1, B);
        break;
      default:
        T.erase(At, 1);
        break;
      }
      XMLReadAgrees(T);
    }
    KXMLDestroyE(&E);
  }
  EXPECT_GT(Taken, 300);
}
