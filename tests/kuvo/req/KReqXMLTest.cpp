/*
 * Checks that a requirement and its node attribute rules keep their meaning as they pass between
 * rule text, the XML tree and XML written directly as text. Rule strings are parsed into a vector
 * of rules and printed back, so most expectations compare one canonical string. Elements are read
 * into the requirement of a one-task job, or built from it with a list that selects the
 * attributes. The last test writes the same requirement through the tree and through a tag record
 * and demands equal bytes. Trees belong to the test that makes them and are released there.
 */
#include "KReqXML.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KReqAttr.h"
#include "KReqTestModel.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "KXMLWrite.h"
#include "kuvo-const.h"

class KReqXMLTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    J = Job("j.1", 1, 1);
    RQ = J->Req[0];
  }
  // An empty list gives "": the conversion then fails and leaves Out untouched, and its result is
  // not checked here.
  static std::string Text(const std::vector<RequestedAttribute_t> &V)
  {
    std::string Out;
    KReqAttrToString(&V, Out);
    return Out;
  }
  // The caller owns the tree and must destroy it. A parse failure is recorded but does not stop
  // the test, so callers assert that the result is not null before using it.
  static kxml_t *Parse(const char *XML)
  {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLFromString(&E, XML)) << XML;
    return E;
  }

  kjob_t *J = nullptr;
  kreq_t *RQ = nullptr;
};

TEST_F(KReqXMLTest, ReadsRulesAndPrintsThemBack)
{
  struct Row {
    const char *Name, *In, *Want;
  };
  // In the printed form string equality becomes "%=", string inequality "%!", and a presence rule
  // ends in a bare colon. For example, "arch eq x86_64" names no affinity, so it gets must and
  // prints as "must:arch%=x86_64".
  const Row Rows[] = {
      {"presence and string equality", "should:gpu,mustnot:arch=ppc64",
       "should:gpu:,mustnot:arch%=ppc64"},
      {"colon value", "must:arch:x86_64", "must:arch%=x86_64"},
      {"numeric comparison stays", "must:mem>=2048", "must:mem>=2048"},
      {"inequality", "shouldnot:os!=linux", "shouldnot:os%!linux"},
      {"plus separates too, any case", "SHOULD:a+mustnot:b", "should:a:,mustnot:b:"},
      {"default affinity is must", "gpu", "must:gpu:"},
      {"word operator", "arch eq x86_64", "must:arch%=x86_64"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<RequestedAttribute_t> V;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KReqAttrFromString(&V, R.In, kAdd, EMsg)) << EMsg;
    EXPECT_EQ(R.Want, Text(V));
    // The printed form reads back to the same rules.
    std::vector<RequestedAttribute_t> Back;
    // Parses Want rather than In, so the canonical spelling has to be valid input itself,
    // including the trailing colon of "should:gpu:".
    ASSERT_EQ(SUCCESS, KReqAttrFromString(&Back, R.Want, kAdd, EMsg)) << EMsg;
    EXPECT_EQ(R.Want, Text(Back));
  }
}

TEST_F(KReqXMLTest, ModesAddSetAndRemoveByName)
{
  std::vector<RequestedAttribute_t> V;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KReqAttrFromString(&V, "must:arch:x86_64,should:gpu", kAdd, EMsg));
  CaptureLog(9);
  // Adding refuses a name that is already in the list even when the value differs, and the list
  // stays as it was.
  EXPECT_EQ(FAILURE, KReqAttrFromString(&V, "must:arch:ppc64", kAdd, EMsg));
  std::string Log = LogText();
  EXPECT_STREQ("ReqAttr (arch) already exists.", EMsg);
  EXPECT_NE(std::string::npos, Log.find("Requirement attribute arch 'add' is already set.")) << Log;
  EXPECT_EQ("must:arch%=x86_64,should:gpu:", Text(V));

  // Setting drops the old rule of that name and puts the new one at the end, which is why gpu now
  // comes first.
  ASSERT_EQ(SUCCESS, KReqAttrFromString(&V, "mustnot:arch:ppc64", kSet, EMsg));
  EXPECT_EQ("should:gpu:,mustnot:arch%=ppc64", Text(V));
  // Removal goes by name alone: a bare "gpu" would default to must, yet it takes away the should
  // rule.
  ASSERT_EQ(SUCCESS, KReqAttrFromString(&V, "gpu", kDecr, EMsg));
  EXPECT_EQ("mustnot:arch%=ppc64", Text(V));

  EXPECT_EQ(FAILURE, KReqAttrFromString(&V, "x", kClear, EMsg));
  EXPECT_STREQ("Operation (clear) not supported on reqattrs", EMsg);
  EXPECT_EQ(FAILURE, KReqAttrFromString(&V, "", kAdd, EMsg));
  EXPECT_EQ(FAILURE, KReqAttrFromString(nullptr, "x", kAdd, EMsg));
  // Filled beforehand to show that a failed conversion does not clear the caller's string.
  std::string Out = "kept";
  std::vector<RequestedAttribute_t> Empty;
  EXPECT_EQ(FAILURE, KReqAttrToString(&Empty, Out));
  EXPECT_EQ("kept", Out);
}

TEST_F(KReqXMLTest, RulesElementActionsAndOperators)
{
  char EMsg[KMAX_LINE] = "";
  // Gives the Remove action below a rule to take away.
  ASSERT_EQ(SUCCESS, KReqAttrFromString(&RQ->ReqAttr, "should:os:linux", kAdd, EMsg));
  // Traced in order: arch has no restriction and becomes must; the rule without an attribute name
  // is passed over without an error; os is removed; "SHOULD" and "GE" are accepted in capitals and
  // give should:mem>=512. Two rules remain.
  kxml_t *E = Parse("<WorkloadProximityRules>"
                    "<Rule attribute=\"arch\" operator=\"eq\" value=\"x86_64\"/>"
                    "<Rule operator=\"eq\" value=\"skipped\"/>"
                    "<Rule attribute=\"os\" action=\"Remove\"/>"
                    "<Rule attribute=\"mem\" restriction=\"SHOULD\" operator=\"GE\" value=\"512\"/>"
                    "</WorkloadProximityRules>");
  ASSERT_NE(nullptr, E);
  // With no requirement given, the rules go to the job's first one, which is RQ.
  ASSERT_EQ(SUCCESS, KReqAttrFromXML(J, nullptr, E, EMsg)) << EMsg;
  EXPECT_EQ("must:arch%=x86_64,should:mem>=512", Text(RQ->ReqAttr));
  KXMLDestroyE(&E);

  E = Parse("<WorkloadProximityRules><Rule attribute=\"gpu\" action=\"clear\"/>"
            "</WorkloadProximityRules>");
  EXPECT_EQ(FAILURE, KReqAttrFromXML(J, RQ, E, EMsg));
  KXMLDestroyE(&E);
  E = Parse("<Rules/>");
  EXPECT_EQ(FAILURE, KReqAttrFromXML(J, RQ, E, EMsg));
  KXMLDestroyE(&E);
}

TEST_F(KReqXMLTest, RequirementElementRoundTrips)
{
  char EMsg[KMAX_LINE] = "";
  // KReqSetAttr takes text through a non-const void pointer, so the value is a writable,
  // terminated buffer rather than a literal.
  std::vector<char> TC = {'4', '\0'};
  ASSERT_EQ(SUCCESS, KReqSetAttr(J, RQ, krqaTCReqMin, (void **)TC.data(), kdfString, kSet));
  std::vector<char> NA = {'s', 'h', 'a', 'r', 'e', 'd', '\0'};
  ASSERT_EQ(SUCCESS, KReqSetAttr(J, RQ, krqaNodeAccess, (void **)NA.data(), kdfString, kSet));
  ASSERT_EQ(SUCCESS, KReqAttrFromString(&RQ->ReqAttr, "must:arch:x86_64", kAdd, EMsg));
  RQ->Index = 0;

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, KXO[kxoReq]));
  // krqaLAST ends the list. krqaNONE yields no attribute, and krqaReqArch is asked for while unset
  // to exercise the omission.
  const int List[] = {krqaNONE, krqaTCReqMin, krqaNodeAccess, krqaIndex, krqaReqAttr,
                      krqaReqArch, krqaLAST};
  ASSERT_EQ(SUCCESS, KReqToXML(J, RQ, E, List, nullptr));
  std::string XML;
  KXMLToKString(E, XML, nullptr, TRUE, FALSE);
  // Attributes come out sorted by name; an empty attribute is left out without a null value.
  EXPECT_NE(std::string::npos, XML.find("<req Index=\"0\" NodeAccess=\"SHARED\" TCReqMin=\"4\">"))
      << XML;
  EXPECT_EQ(std::string::npos, XML.find("ReqArch")) << XML;
  EXPECT_NE(std::string::npos, XML.find("attribute=\"arch\"")) << XML;

  kjob_t *J2 = Job("j.2", 1, 1);
  J2->Req[0]->Index = 0;
  // Reads the same tree into another job: TCReqMin comes back as the task count and the access
  // name as its enum value.
  ASSERT_EQ(SUCCESS, KReqFromXML(J2, J2->Req[0], E));
  EXPECT_EQ(4, J2->Req[0]->TaskCount);
  EXPECT_EQ(knacShared, J2->Req[0]->NAccessPolicy);
  EXPECT_EQ("must:arch%=x86_64", Text(J2->Req[0]->ReqAttr));
  EXPECT_EQ(0, J2->Req[0]->Index);
  KXMLDestroyE(&E);

  // A null value stands in for attributes without text.
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "req"));
  const int Arch[] = {krqaReqArch, krqaLAST};
  ASSERT_EQ(SUCCESS, KReqToXML(J, RQ, E, Arch, "-"));
  char Val[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "ReqArch", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("-", Val);
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KReqToXML(J, RQ, nullptr, nullptr, nullptr));
}

TEST_F(KReqXMLTest, ReadingAnIndexAttributeChangesNoSlot)
{
  // Index is read over, not applied: the requirement sits in slot 0 of its job and must go on
  // saying so. The unknown attribute does not fail the read either, and TCReqMin still takes
  // effect.
  kxml_t *E = Parse("<req Index=\"5\" TCReqMin=\"3\" Unknown=\"x\"/>");
  ASSERT_NE(nullptr, E);
  ASSERT_EQ(SUCCESS, KReqFromXML(J, RQ, E));
  EXPECT_EQ(3, RQ->TaskCount);
  EXPECT_EQ(0, RQ->Index);
  KXMLDestroyE(&E);
}

// The requirement written straight as text is, byte for byte, the tree's element written by
// the tree's writer, for a table of requirements, attribute lists and null values; a second
// setting onto the same element (the generic resources written again) replaces as the tree
// replaces.
TEST_F(KReqXMLTest, TextFormIsTheTreesBytes)
{
  struct Row {
    const char *Name;
    const char *Rules;                       // requested node attributes, or null
    const char *Odd;                         // a rule's value put in as it stands, or null
    std::vector<std::pair<int, const char *>> Sets; // attribute, text (KReqSetAttr, kSet)
  };
  const Row Rows[] = {
      {"nothing set", nullptr, nullptr, {}},
      {"tasks and access", nullptr, nullptr, {{krqaTCReqMin, "4"}, {krqaNodeAccess, "shared"}}},
      {"rules with values to escape", "must:arch:x86_64,should:gpu", "a<b&\"c\">'\n",
       {{krqaTCReqMin, "2"}}},
      {"memory and disk", nullptr, nullptr,
       {{krqaReqNodeMem, "2048"}, {krqaReqMemPerTask, "512"}, {krqaReqDiskPerTask, "100"},
        {krqaReqSwapPerTask, "64"}}},
      {"names", "shouldnot:rack%=r1", nullptr,
       {{krqaReqArch, "x86_64"}, {krqaNCReqMin, "1"}, {krqaTPN, "2"}}},
  };
  // Each attribute value from krqaNONE up, closed by the terminator the writers stop at.
  std::vector<int> Every;
  for (int A = krqaNONE; A < krqaLAST; A++)
    Every.push_back(A);
  Every.push_back(krqaLAST);
  const int Few[] = {krqaIndex, krqaTCReqMin, krqaReqAttr, krqaLAST};
  // Names the task count twice: the second setting must replace the first in both forms, not
  // repeat the attribute.
  const int Twice[] = {krqaTCReqMin, krqaNodeAccess, krqaTCReqMin, krqaLAST};
  const int NoRules[] = {krqaGRes, krqaCGRes, krqaIndex, krqaLAST};
  const int GRes[] = {krqaGRes, krqaCGRes, krqaLAST};
  // The null list selects the writers' default attributes, which do not include the rules, as the
  // final count shows.
  const int *Lists[] = {nullptr, Every.data(), Few, Twice, NoRules};
  // Covers no null value, an empty one, a plain one, and one whose characters need escaping.
  const char *NullVals[] = {nullptr, "", "-", "<none> & \"so\""};
  kxmltag_t Tag; // one record for every element, as the writers reuse it
  int WithRules = 0;
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *JR = Job(("x." + std::to_string(++N)).c_str(), 1, 1);
    kreq_t *Q = JR->Req[0];
    Q->Index = 0;
    for (const auto &[A, V] : R.Sets) {
      std::vector<char> T(V, V + strlen(V) + 1);
      ASSERT_EQ(SUCCESS, KReqSetAttr(JR, Q, static_cast<KReqAttrEnum>(A),
                                     reinterpret_cast<void **>(T.data()), kdfString, kSet))
          << KReqAttr[A];
    }
    char EMsg[KMAX_LINE] = "";
    if (R.Rules != nullptr) {
      ASSERT_EQ(SUCCESS, KReqAttrFromString(&Q->ReqAttr, R.Rules, kAdd, EMsg)) << EMsg;
    }
    if (R.Odd != nullptr) {
      // Pushed straight onto the list so that no parser touches the markup characters, quotes and
      // newline in the value.
      RequestedAttribute_t A;
      A.Name = "os";
      A.Value = R.Odd;
      A.Affinity = kaatMustNot;
      A.Comparison = kcmpSNE;
      Q->ReqAttr.push_back(A);
    }
    for (const int *List : Lists) {
      for (const char *NullVal : NullVals) {
        for (const bool Again : {false, true}) {
          SCOPED_TRACE(std::string("null value ") + (NullVal ? NullVal : "(none)") +
                       (Again ? ", resources again" : ""));
          kxml_t *E = nullptr;
          ASSERT_EQ(SUCCESS, KXMLCreateE(&E, KXO[kxoReq]));
          ASSERT_EQ(SUCCESS, KReqToXML(JR, Q, E, List, NullVal));
          if (Again) {
            ASSERT_EQ(SUCCESS, KReqToXML(JR, Q, E, GRes, NullVal));
          }
          // Text already in the string shows that both writers append instead of overwriting.
          std::string Want = "before";
          ASSERT_EQ(SUCCESS, KXMLAppendChildText(E, Want, FALSE));
          KXMLDestroyE(&E);

          // The record is shared by all passes; without clearing it, attributes of the previous
          // combination would show up in this one.
          Tag.Clear();
          ASSERT_EQ(SUCCESS, KReqToTag(JR, Q, Tag, List, NullVal));
          if (Again) {
            ASSERT_EQ(SUCCESS, KReqToTag(JR, Q, Tag, GRes, NullVal));
          }
          std::string Got = "before";
          Tag.Write(Got, KXO[kxoReq]);
          EXPECT_EQ(Want, Got);
          // Counts the outputs that really hold a rule, so that equal bytes cannot hide a rules
          // element missing from both. Of 5 rows x 5 lists x 4 null values x 2 passes = 200
          // comparisons, 32 should have one.
          WithRules += (Got.find("<WorkloadProximityRules><Rule ") != std::string::npos);
          // Lists that do not ask for the rules write none, so the escaping is checked just where
          // a rule appears.
          if (R.Odd != nullptr && Got.find("<Rule ") != std::string::npos) {
            EXPECT_NE(std::string::npos, Got.find("a&lt;b&amp;")) << Got;
          }
        }
      }
    }
  }
  // The rules element was among the elements compared (two rows, two lists that ask).
  EXPECT_EQ(2 * 2 * 4 * 2, WithRules);
  EXPECT_EQ(FAILURE, KReqToTag(nullptr, RQ, Tag, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KReqToTag(J, nullptr, Tag, nullptr, nullptr));
}
