/*
 * Checks that a node's fields survive being turned into text and read back, in three forms: the
 * checkpoint record, the XML element and the one-line wiki record. Tests set fields straight on a
 * node from Add, convert it, then search the text or load it and inspect the fields. The fixture
 * empties the shared feature and node tables around each test, so the names and bits one test
 * registers don't reach the next. Line wraps element text in the record header that KNodeLoadCP
 * expects.
 */
#include "KNodeXML.h"

#include <string>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeTestUtil.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNodeXMLTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KFeaturesReset();
    // Fills a slot of the freshly reset table before a test names a feature, so real features are
    // added after this placeholder.
    KFeatures.emplace_back("[NONE]");
    KNodeRegister();
    KNodeTableReset();
    // The age limit for checkpoint records; the "too old" row below is dated 3000001 back, one
    // past it.
    KCP.CPExpirationTime = 3000000;
  }
  void TearDown() override
  {
    KNodeTableReset();
    KFeaturesReset();
    KNodeTest::TearDown();
  }
  knode_t *Add(const char *Name)
  {
    knode_t *N = nullptr;
    // EXPECT is used because ASSERT returns without a value and can't appear in a function that
    // returns one; after a failure the test goes on with whatever N holds.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }
  static std::string Line(const std::string &Name, long Time, const std::string &XML)
  {
    return "NODE " + Name + " " + std::to_string(Time) + " " + XML;
  }
};

TEST_F(KNodeXMLTest, CheckpointRoundTrip)
{
  knode_t *A = Add("a1");
  A->Message = "fan noisy";
  A->SATime = 100;
  A->STTime = 300;
  A->PowerSelectState = kpowOff;
  A->PowerState = kpowOn;
  A->Variables["site"] = "east";
  A->Variables["bare"] = "";
  // With kdfString the value is the character pointer itself, cast to fit the parameter, not the
  // address of a pointer.
  ASSERT_EQ(SUCCESS, KNodeSetAttr(A, knaFlags, (void **)"noidlepurge", kdfString, kSet));
  ASSERT_EQ(SUCCESS, KNodeProcessCfgFeatureString(A, "cfgf"));
  ASSERT_EQ(SUCCESS, KNodeProcessCustomFeatureString(A, "ui1,ui2", kSet));
  std::string XML;
  ASSERT_EQ(SUCCESS, KNodeToString(A, XML));
  // Only the custom features are saved.
  EXPECT_NE(std::string::npos, XML.find("FEATURES=\"ui1,ui2\""));
  EXPECT_EQ(std::string::npos, XML.find("cfgf"));

  // B starts with the same configured feature and a different custom one. Loading A's text must
  // replace "old" with ui1 and ui2 yet keep "cfgf", which the text doesn't carry.
  knode_t *B = Add("b1");
  ASSERT_EQ(SUCCESS, KNodeProcessCfgFeatureString(B, "cfgf"));
  ASSERT_EQ(SUCCESS, KNodeProcessCustomFeatureString(B, "old", kSet));
  ASSERT_EQ(SUCCESS, KNodeLoadCP(B, Line("b1", KSched.Time, XML).c_str()));
  EXPECT_EQ("fan noisy", B->Message);
  EXPECT_EQ(100u, B->SATime);
  EXPECT_EQ(300u, B->STTime);
  EXPECT_EQ(kpowOff, B->PowerSelectState);
  EXPECT_EQ(kpowOn, B->PowerState);
  EXPECT_EQ("east", B->Variables["site"]);
  // Looks the name up with count, since indexing would create a missing variable and hide its
  // loss.
  ASSERT_EQ(1u, B->Variables.count("bare"));
  EXPECT_TRUE(bmisset(&B->Flags, knfNoIdlePurge));
  std::string F;
  KNodeFeaturesToString(',', &B->FeatureBM, F);
  EXPECT_EQ("cfgf,ui1,ui2", F);
  KNodeFeaturesToString(',', &B->UIFBM, F);
  EXPECT_EQ("ui1,ui2", F);
  EXPECT_TRUE(bmisset(&B->IFlags, knifLoadedFromCP));
}

TEST_F(KNodeXMLTest, PowerOwnedByAManagerIsNeitherSavedNorRestored)
{
  knode_t *A = Add("a1");
  A->PowerState = kpowOn;
  // This one bit blocks both directions: the power state set above stays out of the text, and the
  // POWERSELECTSTATE loaded below is ignored, leaving kpowNONE.
  bmset(&A->RMAOBM, knaPowerIsEnabled);
  std::string XML;
  ASSERT_EQ(SUCCESS, KNodeToString(A, XML));
  EXPECT_EQ(std::string::npos, XML.find("POWERSTATE"));
  ASSERT_EQ(SUCCESS, KNodeLoadCP(A, Line("a1", KSched.Time, "<node POWERSELECTSTATE=\"Off\"/>").c_str()));
  EXPECT_EQ(kpowNONE, A->PowerSelectState);
}

TEST_F(KNodeXMLTest, RecordsThatArePassedOver)
{
  knode_t *A = Add("a1");
  struct Row { const char *Name; std::string In; int RC; };
  // Of these records only the one with no element at all reports FAILURE. Expired, unknown and
  // malformed ones return SUCCESS, so the return code doesn't tell whether anything was applied.
  const Row Rows[] = {
      {"too old", Line("a1", KSched.Time - 3000001, "<node OLDMESSAGE=\"x\"/>"), SUCCESS},
      {"unknown node", Line("zz", KSched.Time, "<node OLDMESSAGE=\"x\"/>"), SUCCESS},
      {"no XML", Line("a1", KSched.Time, "none"), FAILURE},
      {"bad XML", Line("a1", KSched.Time, "<node OLDMESSAGE="), SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, KNodeLoadCP(nullptr, R.In.c_str()));
    EXPECT_EQ("", A->Message);
  }
  EXPECT_EQ(FAILURE, KNodeLoadCP(nullptr, nullptr));
}

TEST_F(KNodeXMLTest, PeersSetOnlyAllowedAttributes)
{
  knode_t *A = Add("a1");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<node NODESTATE=\"Idle\" RCPROC=\"8\" ACL=\"USER==root\" "
                                        "OWNER=\"user:root\" PROVRM=\"evil\" FLAGS=\"globalvars\" "
                                        "VARIABLE=\"x=1\" PARTITION=\"p9\" NODEID=\"other\" "
                                        "FEATURES=\"f1\"><Variables><Variable name=\"v\">1</Variable>"
                                        "</Variables></node>"));
  // The last argument turns on the restricted mode: NODESTATE and RCPROC are applied, while owner,
  // access list, flags, variables, features and node name stay as they were and the call still
  // succeeds.
  ASSERT_EQ(SUCCESS, KNodeFromXML(A, E, true));
  KXMLDestroyE(&E);
  EXPECT_EQ(knsIdle, A->State);
  EXPECT_EQ(8, A->CRes.Procs);
  EXPECT_EQ(nullptr, A->Cred.U);
  EXPECT_EQ(nullptr, A->ProvRM);
  EXPECT_TRUE(bmisclear(&A->Flags));
  EXPECT_TRUE(A->Variables.empty());
  EXPECT_STREQ("a1", A->Name);
  EXPECT_TRUE(bmisclear(&A->UIFBM));
  EXPECT_EQ(FAILURE, KNodeFromXML(nullptr, E, true));
}

TEST_F(KNodeXMLTest, ElementWithVariablesChildAndNullValue)
{
  knode_t *A = Add("a1");
  A->Variables["k"] = "v";
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
  // The list ends at knaNONE. Variables become a child element instead of a VARIABLE attribute,
  // the unset load takes the null text "---", and a zero processor count is written as "0".
  const KNodeAttrEnum List[] = {knaVariables, knaLoad, knaRCProc, knaNONE};
  ASSERT_EQ(SUCCESS, KNodeToXML(A, E, List, nullptr, false, false, nullptr, "---"));
  std::string S;
  ASSERT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, TRUE, FALSE));
  KXMLDestroyE(&E);
  EXPECT_NE(std::string::npos, S.find("LOAD=\"---\""));
  EXPECT_NE(std::string::npos, S.find("RCPROC=\"0\""));
  EXPECT_NE(std::string::npos, S.find("<Variables><Variable name=\"k\">v</Variable></Variables>"));
  EXPECT_EQ(std::string::npos, S.find("VARIABLE="));
}

TEST_F(KNodeXMLTest, WikiRecord)
{
  knode_t *A = Add("a1");
  A->State = knsActive;
  int Gpu = GRes("gpu"), Mic = GRes("mic");
  A->ARes.GenericRes.SetCount(Gpu, 2);
  // A generic resource with a count of zero is left out, so ARES lists gpu:2 and no mic.
  A->ARes.GenericRes.SetCount(Mic, 0);
  A->ARes.Procs = 4;
  A->CRes.Procs = 8;
  A->Variables["bare"] = "";
  std::string S;
  ASSERT_EQ(SUCCESS, KNodeToWikiString(A, nullptr, S));
  EXPECT_EQ("a1 STATE=Running APROC=4 ARES=gpu:2 CPROC=8 VARIABLE=bare\n", S);
  ASSERT_EQ(SUCCESS, KNodeToWikiString(A, "check \"fan\"", S));
  // Inner double quotes become single ones, as they would otherwise end the quoted message value
  // early.
  EXPECT_NE(std::string::npos, S.find(" MESSAGE=\"check 'fan'\""));
  EXPECT_EQ(FAILURE, KNodeToWikiString(nullptr, nullptr, S));
}
