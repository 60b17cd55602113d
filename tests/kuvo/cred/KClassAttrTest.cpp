// Class attributes: the setter and its text, CLASSCFG tokens and lines written back, and the
// class diagnostics.
#include "KClassAttr.h"

#include <string>

#include <gtest/gtest.h>

#include "KCredCfg.h"
#include "KUStr.h"
#include "KCredConst.h"
#include "KCredTestFixture.h"
#include "KMB.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KClassAttrTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KCredFixture::SetUp();
    KFeaturesReset();
    KAListReset();
    KGResReset();
    KRMTableReset();
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &B));
  }
  void TearDown() override
  {
    KCredFixture::TearDown();
    KFeaturesReset();
    KAListReset();
    KGResReset();
    KRMTableReset();
  }
  // Sets Key of C to the text Value in Mode.
  int Set(kclass_t *C, KClassAttrEnum Key, const char *Value, KObjectSetModeEnum Mode = kSet,
          kpar_t *P = nullptr)
  {
    return KClassSetAttr(C, P, Key, reinterpret_cast<void **>(const_cast<char *>(Value)),
                         kdfString, Mode);
  }
  std::string Text(const kclass_t *C, KClassAttrEnum Key)
  {
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, KClassAToString(C, Key, &S)) << KClassAttr[Key];
    return S;
  }
  kclass_t *B = nullptr;
};

TEST_F(KClassAttrTest, KeysRoundTripThroughTheirText)
{
  struct Row {
    const char *Name;
    KClassAttrEnum Key;
    const char *In, *Want;
  };
  const Row Rows[] = {
    {"policy word in any case", kclaAllocResFailPolicy, "requeue", "REQUEUE"},
    {"unknown policy reads as none", kclaAllocResFailPolicy, "bogus", ""},
    {"boolean word", kclaCancelFailedJobs, "true", "TRUE"},
    {"boolean false shows nothing", kclaDisableAM, "false", ""},
    {"default processors", kclaDefProc, "3", "3"},
    {"default features", kclaDefReqFeature, "fast:big", "fast,big"},
    {"default node set", kclaDefReqNodeSet, "ONEOF:FEATURE:fast,slow", "ONEOF:FEATURE:fast:slow"},
    {"node set without values", kclaDefReqNodeSet, "anyof:class", "ANYOF:CLASS:[NONE]"},
    {"default operating system", kclaDefReqOS, "linux", "linux"},
    {"AND features", kclaReqFeatures, "a,b", "a,b"},
    {"OR features", kclaExclFeatures, "fast|big", "fast|big"},
    {"job flags", kclaReqFlags, "restartable,preemptee", "RESTARTABLE,PREEMPTEE"},
    {"access policy", kclaNAccessPolicy, "singlejob", "SINGLEJOB"},
    {"forced access policy", kclaForceNAccessPolicy, "SHARED", "SHARED"},
    {"log level", kclaLogLevel, "4", "4"},
    {"processor time", kclaMaxCPUTime, "3600", "3600"},
    {"minimum tasks", kclaMinProc, "2", "2"},
    {"minimum nodes", kclaMinNode, "5", "5"},
    {"tasks per node", kclaMaxTPN, "8", "8"},
    {"processor-seconds", kclaMinPS, "1.5", "1.500000"},
    {"over-commit factor", kclaOCDProcFactor, "1.25", "1.25"},
    {"system priority", kclaSysPrio, "100", "100"},
    {"overrun duration", kclaWCOverrun, "1:00:00", "1:00:00"},
    {"job prologue", kclaJobProlog, "/bin/pro", "/bin/pro"},
    {"job epilogue", kclaJobEpilog, "/bin/epi", "/bin/epi"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kclass_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KClassAdd(R.Name, &C));
    EXPECT_EQ(SUCCESS, Set(C, R.Key, R.In));
    EXPECT_EQ(R.Want, Text(C, R.Key));
  }
}

TEST_F(KClassAttrTest, FailurePolicyStarLimitsItToTheMasterTask)
{
  EXPECT_EQ(SUCCESS, Set(B, kclaAllocResFailPolicy, "HOLD*"));
  EXPECT_EQ(karfHold, B->ARFPolicy);
  EXPECT_EQ(TRUE, B->ARFOnMasterTaskOnly);
  EXPECT_EQ("HOLD", Text(B, kclaAllocResFailPolicy));
}

TEST_F(KClassAttrTest, DefaultNodeAndProcessorCountsFillTheDefaultJob)
{
  EXPECT_EQ(SUCCESS, Set(B, kclaDefNode, "4"));
  ASSERT_NE(nullptr, B->L.JobDefaults);
  EXPECT_EQ(4, B->L.JobDefaults->Request.TC);
  EXPECT_EQ(4, B->L.JobDefaults->Request.NC);
  EXPECT_EQ(SUCCESS, Set(B, kclaDefProc, "6"));
  EXPECT_EQ(6, B->L.JobDefaults->Request.TC);
  ASSERT_NE(nullptr, B->L.JobDefaults->Req[0]);
  EXPECT_EQ(1, B->L.JobDefaults->Req[0]->DRes.Procs);
  EXPECT_EQ(6, B->L.JobDefaults->Req[0]->TaskCount);
  EXPECT_EQ(SUCCESS, Set(B, kclaDefReqMem, "2g"));
  EXPECT_EQ(2048, B->L.JobDefaults->Req[0]->DRes.Mem);
}

TEST_F(KClassAttrTest, NumbersOutOfRangeAreRefusedAndLeaveTheValue)
{
  struct Row {
    const char *Name;
    KClassAttrEnum Key;
    const char *Good, *Bad;
  };
  const Row Rows[] = {
    {"default processors", kclaDefProc, "2", "99999999999"},
    {"minimum tasks", kclaMinProc, "2", "-3"},
    {"log level", kclaLogLevel, "2", "12abc"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(SUCCESS, Set(B, R.Key, R.Good));
    EXPECT_EQ(FAILURE, Set(B, R.Key, R.Bad));
    EXPECT_EQ("2", Text(B, R.Key));
  }
}

TEST_F(KClassAttrTest, PartitionTemplatesAreKeptApart)
{
  kpar_t P{};
  P.Index = 2;
  EXPECT_EQ(SUCCESS, Set(B, kclaMaxProc, "16", kSet, &P));
  ASSERT_NE(nullptr, B->L.JobMaximums[2]);
  EXPECT_EQ(16, B->L.JobMaximums[2]->Request.TC);
  EXPECT_TRUE(bmisset(&B->L.JobMaximums[2]->IFlags, kjifTasksSpecified));
  EXPECT_EQ(nullptr, B->L.JobMaximums[0]);
  EXPECT_EQ("", Text(B, kclaMaxProc));
  EXPECT_EQ(SUCCESS, Set(B, kclaMaxProc, "8"));
  EXPECT_EQ("8", Text(B, kclaMaxProc));
}

TEST_F(KClassAttrTest, TemplateFlagMarksTheKeysThatAskForIt)
{
  EXPECT_EQ(SUCCESS, Set(B, kclaMaxProc, "4"));
  EXPECT_FALSE(bmisset(&B->L.JobMaximums[0]->IFlags, kjifIsTemplate));
  EXPECT_EQ(SUCCESS, Set(B, kclaMaxTPN, "2"));
  EXPECT_TRUE(bmisset(&B->L.JobMaximums[0]->IFlags, kjifIsTemplate));
  EXPECT_EQ(SUCCESS, Set(B, kclaMinGPU, "2"));
  EXPECT_TRUE(bmisset(&B->L.JobMinimums[0]->IFlags, kjifIsTemplate));
  EXPECT_TRUE(bmisset(&B->L.JobMinimums[0]->IFlags, kjifPBSGPUSSpecified));
}

TEST_F(KClassAttrTest, CredentialListsFollowTheMode)
{
  EXPECT_EQ(SUCCESS, Set(B, kclaReqUserList, "alice,bob"));
  EXPECT_EQ("alice,bob", Text(B, kclaReqUserList));
  EXPECT_EQ(SUCCESS, Set(B, kclaReqUserList, "carol", kAdd));
  EXPECT_EQ("alice,bob,carol", Text(B, kclaReqUserList));
  EXPECT_EQ(SUCCESS, Set(B, kclaReqUserList, "bob", kDecr));
  EXPECT_EQ("alice,carol", Text(B, kclaReqUserList));
  // Accounts share the minimum job's list; replacing users leaves them.
  EXPECT_EQ(SUCCESS, Set(B, kclaReqAccountList, "chem"));
  EXPECT_EQ(SUCCESS, Set(B, kclaReqUserList, "dave"));
  EXPECT_EQ("dave", Text(B, kclaReqUserList));
  EXPECT_EQ("chem", Text(B, kclaReqAccountList));
  EXPECT_EQ(SUCCESS, Set(B, kclaExclUserList, "eve:mallory"));
  EXPECT_EQ("eve,mallory", Text(B, kclaExclUserList));
  EXPECT_EQ("dave", Text(B, kclaReqUserList));
  // The required-user rule reads the list.
  kgcred_t Dave{};
  KUStrCpy(Dave.Name, "dave", sizeof(Dave.Name));
  kgcred_t Eve{};
  KUStrCpy(Eve.Name, "eve", sizeof(Eve.Name));
  EXPECT_EQ(TRUE, KClassCheckAccess(B, &Dave));
  EXPECT_EQ(FALSE, KClassCheckAccess(B, &Eve));
}

TEST_F(KClassAttrTest, ResourceManagerListInvertsWithABang)
{
  KSched.M[kxoRM] = 3;
  EXPECT_EQ(SUCCESS, Set(B, kclaRMAList, "rm1,rm2"));
  EXPECT_EQ("rm1,rm2", Text(B, kclaRMAList));
  EXPECT_EQ(SUCCESS, Set(B, kclaRMAList, "!rm1"));
  EXPECT_FALSE(bmisset(&B->RMAList, 0));
  EXPECT_TRUE(bmisset(&B->RMAList, 1));
  EXPECT_TRUE(bmisset(&B->RMAList, 2));
  EXPECT_FALSE(bmisset(&B->RMAList, 3));
}

TEST_F(KClassAttrTest, PreTerminationSignalForms)
{
  struct Row {
    const char *Name, *In;
    int Sig;
    unsigned long Offset;
  };
  const Row Rows[] = {
    {"signal only", "15", 15, 150},
    {"offset only", "@5:00", 10, 300},
    {"both", "12@60", 12, 60},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(SUCCESS, Set(B, kclaPreTerminationSignal, R.In));
    EXPECT_EQ(R.Sig, B->PreTerminationSignal);
    EXPECT_EQ(R.Offset, B->PreTerminationSignalOffset);
  }
  // A signal that is no number changes nothing.
  EXPECT_EQ(SUCCESS, Set(B, kclaPreTerminationSignal, "TERM@10"));
  EXPECT_EQ(12, B->PreTerminationSignal);
  EXPECT_EQ(60UL, B->PreTerminationSignalOffset);
}

TEST_F(KClassAttrTest, HostListComparesTheWholeTemplateName)
{
  struct Row {
    const char *Name;
    bool Kept;
  };
  const Row Rows[] = {{"DEFAULT", false}, {"D", true}, {"DEF", true}, {"DEFAULTX", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kclass_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KClassAdd(R.Name, &C));
    EXPECT_EQ(SUCCESS, Set(C, kclaHostList, "n[1-4]"));
    EXPECT_EQ(R.Kept ? "n[1-4]" : "", Text(C, kclaHostList));
  }
}

TEST_F(KClassAttrTest, KeysTheSetterDoesNotHandleFail)
{
  for (KClassAttrEnum K : {kclaComment, kclaName, kclaOther, kclaNAPrioF}) {
    SCOPED_TRACE(KClassAttr[K]);
    EXPECT_EQ(FAILURE, Set(B, K, "x"));
  }
  EXPECT_EQ(FAILURE, Set(nullptr, kclaLogLevel, "1"));
  EXPECT_EQ(SUCCESS, Set(B, kclaRM, "anything"));
  std::string S;
  EXPECT_EQ(FAILURE, KClassAToString(B, kclaDefReqMem, &S));
  EXPECT_EQ(FAILURE, KClassAToString(nullptr, kclaLogLevel, &S));
}

TEST_F(KClassAttrTest, DefaultGenericResourcesAreRequired)
{
  EXPECT_EQ(SUCCESS, Set(B, kclaDefReqGRes, "matlab:2,tape"));
  EXPECT_EQ("matlab:2,tape:1", Text(B, kclaDefReqGRes));
  EXPECT_FALSE(bmisset(&B->L.JobDefaults->Hold, khBatch));
}

TEST_F(KClassAttrTest, IntegerFormatsAreReadForTheKeysThatTakeThem)
{
  int Four = 4;
  EXPECT_EQ(SUCCESS,
            KClassSetAttr(B, nullptr, kclaMaxProcPerNode, reinterpret_cast<void **>(&Four), kdfInt,
                          kSet));
  EXPECT_EQ(4, B->MaxProcPerNode);
  double F = 2.5;
  EXPECT_EQ(SUCCESS, KClassSetAttr(B, nullptr, kclaOCDProcFactor, reinterpret_cast<void **>(&F),
                                   kdfDouble, kSet));
  EXPECT_EQ("2.50", Text(B, kclaOCDProcFactor));
}

// -- CLASSCFG tokens

TEST_F(KClassAttrTest, SerialJobSharedOnlySetsItsSwitch)
{
  EXPECT_EQ(SUCCESS, KClassProcessConfig(B, "NODEACCESSPOLICY=serialjobshared", FALSE));
  EXPECT_EQ(TRUE, B->NAIsSharedOnSerialJob);
  EXPECT_EQ(nullptr, B->L.JobDefaults);
  EXPECT_EQ("", Text(B, kclaNAccessPolicy));
}

TEST_F(KClassAttrTest, UnknownTokensBecomeMessages)
{
  KTestLog Log;
  Log.Start(3);
  EXPECT_EQ(SUCCESS, KClassProcessConfig(B, "FOO=1 DEFAULT.PROC=2", FALSE));
  ASSERT_NE(nullptr, B->MB);
  EXPECT_STREQ("unknown attribute 'FOO=1' specified", B->MB->Data);
  EXPECT_EQ(-1, B->MB->Priority);
  EXPECT_EQ("2", Text(B, kclaDefProc));
  EXPECT_NE(std::string::npos, Log.Text().find("FOO=1"));

  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("other", &C));
  EXPECT_EQ(FAILURE, KClassProcessConfig(C, "FOO=1", FALSE));
  EXPECT_EQ(FAILURE, KClassProcessConfig(C, "", FALSE));
  EXPECT_EQ(FAILURE, KClassProcessConfig(nullptr, "LOGLEVEL=1", FALSE));
}

TEST_F(KClassAttrTest, OperatorsSelectTheListMode)
{
  EXPECT_EQ(SUCCESS, KClassProcessConfig(B, "REQUIREDUSERLIST=alice,bob", FALSE));
  EXPECT_EQ(SUCCESS, KClassProcessConfig(B, "REQUIREDUSERLIST+=carol", FALSE));
  EXPECT_EQ(SUCCESS, KClassProcessConfig(B, "REQUIREDUSERLIST-=alice", FALSE));
  EXPECT_EQ("bob,carol", Text(B, kclaReqUserList));
}

TEST_F(KClassAttrTest, PartitionLinesSkipClassKeys)
{
  EXPECT_EQ(SUCCESS, KClassProcessConfig(B, "DEFAULT.PROC=2 LOGLEVEL=3", TRUE));
  EXPECT_EQ(nullptr, B->L.JobDefaults);
  EXPECT_EQ(0, B->LogLevel);
}

TEST_F(KClassAttrTest, ClassLinesApplyGenericAndClassKeys)
{
  char Buf[] = "CLASSCFG[batch] MAX.NODE=16 DEFAULT.PROC=1 REQUIREDUSERLIST=alice,bob "
               "PRETERMINATIONSIGNAL=12@60\n"
               "CLASSCFG[debug] EXCL.FEATURES=gpu|fpga\n";
  char EMsg[KMAX_LINE * 4] = "";
  EXPECT_EQ(SUCCESS, KCredLoadConfig(kxoClass, nullptr, nullptr, Buf, false, EMsg)) << EMsg;
  EXPECT_EQ("alice,bob", Text(B, kclaReqUserList));
  EXPECT_EQ("1", Text(B, kclaDefProc));
  EXPECT_EQ(12, B->PreTerminationSignal);
  kclass_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("debug", &D));
  EXPECT_EQ("gpu|fpga", Text(D, kclaExclFeatures));
}

// -- lines written back

TEST_F(KClassAttrTest, ConfigLineListsTheTemplateKeysInOrder)
{
  ASSERT_EQ(SUCCESS, KClassProcessConfig(
                         B, "REQ.FLAGS=restartable EXCL.FEATURES=gpu OCNODE=n1 LOGLEVEL=2", FALSE));
  std::string S = "CLASSCFG[batch]";
  EXPECT_EQ(SUCCESS, KClassConfigLShow(B, &S));
  EXPECT_EQ("CLASSCFG[batch] OCNODE=n1 EXCL.FEATURES=gpu REQ.FLAGS=RESTARTABLE", S);
  EXPECT_EQ(FAILURE, KClassConfigLShow(nullptr, &S));

  std::string All;
  EXPECT_EQ(SUCCESS, KClassConfigShow(B, &All));
  EXPECT_EQ("CLASSCFG[batch]  OCNODE=n1 EXCL.FEATURES=gpu LOGLEVEL=2 REQ.FLAGS=RESTARTABLE\n",
            All);
  EXPECT_EQ(SUCCESS, KClassConfigShow(nullptr, &All));
  EXPECT_EQ("CLASSCFG[DEFAULT]  COMMENT=credential for template use only\n"
            "CLASSCFG[batch]  OCNODE=n1 EXCL.FEATURES=gpu LOGLEVEL=2 REQ.FLAGS=RESTARTABLE\n",
            All);
}

// -- diagnostics

TEST_F(KClassAttrTest, TextDisplayHasHeadingRowAndKeys)
{
  ASSERT_EQ(SUCCESS, KClassProcessConfig(B, "DEFAULT.PROC=2 REQUIREDUSERLIST=alice", FALSE));
  std::string R;
  EXPECT_EQ(SUCCESS, KClassShow("root", "batch", nullptr, &R, nullptr, FALSE, kfmNONE));
  EXPECT_EQ(0U, R.find("Class/Queue Status\n\nClassID        Priority Flags        QDef"));
  // Unset priority shows 0; the list of required users needs the verbose form.
  EXPECT_NE(std::string::npos, R.find("\nbatch                 0 "));
  EXPECT_NE(std::string::npos, R.find("  DEFAULT.PROC=2"));
  EXPECT_EQ(std::string::npos, R.find("REQUIREDUSERLIST"));
  EXPECT_EQ(std::string::npos, R.find("\nDEFAULT "));

  kbitmap_t Verbose{};
  bmset(&Verbose, kcmVerbose);
  R.clear();
  EXPECT_EQ(SUCCESS, KClassShow("root", "batch", nullptr, &R, &Verbose, FALSE, kfmNONE));
  EXPECT_NE(std::string::npos, R.find("  REQUIREDUSERLIST=alice"));
  bmset(&Verbose, kcmSummary);
  R.clear();
  EXPECT_EQ(SUCCESS, KClassShow("root", "batch", nullptr, &R, &Verbose, FALSE, kfmNONE));
  EXPECT_EQ(std::string::npos, R.find("REQUIREDUSERLIST"));
}

TEST_F(KClassAttrTest, UnknownClassShowsOnlyTheHeading)
{
  std::string R;
  EXPECT_EQ(SUCCESS, KClassShow(nullptr, "nosuch", nullptr, &R, nullptr, FALSE, kfmNONE));
  EXPECT_EQ(std::string::npos, R.find("batch"));
  EXPECT_NE(std::string::npos, R.find("Limits\n\n"));
  R.clear();
  EXPECT_EQ(SUCCESS, KClassShow(nullptr, "", nullptr, &R, nullptr, FALSE, kfmNONE));
  EXPECT_NE(std::string::npos, R.find("\nDEFAULT "));
  EXPECT_NE(std::string::npos, R.find("\nbatch "));
  EXPECT_EQ(FAILURE, KClassShow(nullptr, nullptr, nullptr, nullptr, nullptr, FALSE, kfmNONE));
  EXPECT_EQ(FAILURE, KClassShow(nullptr, nullptr, nullptr, &R, nullptr, FALSE, kfmXML));
}

TEST_F(KClassAttrTest, XMLDisplayMakesOneElementPerClass)
{
  ASSERT_EQ(SUCCESS, KClassProcessConfig(B, "REQUIREDUSERLIST=alice LOGLEVEL=3", FALSE));
  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&P, "Data"));
  EXPECT_EQ(SUCCESS, KClassShow(nullptr, "nosuch", P, nullptr, nullptr, TRUE, kfmXML));
  EXPECT_EQ(0, P->CCount);
  EXPECT_EQ(SUCCESS, KClassShow(nullptr, "batch", P, nullptr, nullptr, TRUE, kfmXML));
  ASSERT_EQ(1, P->CCount);
  std::string V;
  EXPECT_EQ(SUCCESS, KXMLGetAttrKString(P->C[0], "REQUIREDUSERLIST", nullptr, V));
  EXPECT_EQ("alice", V);
  EXPECT_EQ(SUCCESS, KXMLGetAttrKString(P->C[0], "LOGLEVEL", nullptr, V));
  EXPECT_EQ("3", V);
  EXPECT_EQ(SUCCESS, KXMLGetAttrKString(P->C[0], "ID", nullptr, V));
  EXPECT_EQ("batch", V);
  KXMLDestroyE(&P);
}

} // namespace
