// The resource-manager extension string: every attribute read into the job and written back,
// keyword matching, stopping at a failing attribute, and the unsafe forms refused.
#include "KJRMX.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KJob.h"
#include "KJobLife.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KReq.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Trigger texts the parser handed to the trigger loader; the loader accepts them without
// making a trigger while KJRMXTestAcceptTrig is set (the trigger subsystem is still to come).
static std::vector<std::string> KJRMXTestTrigs;
static bool KJRMXTestAcceptTrig = false;

int KTrigLoadString(karray_t **, const char *Text, bool, bool, KXMLOTypeEnum, const char *, void *,
                    char *EMsg)
{
  KJRMXTestTrigs.push_back((Text != nullptr) ? Text : "");
  if (!KJRMXTestAcceptTrig && EMsg != nullptr)
    KUStrCpy(EMsg, "triggers are not supported", KMAX_LINE);
  return KJRMXTestAcceptTrig ? SUCCESS : FAILURE;
}

class KJRMXTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KNodeTableReset();
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KSched.EnableJobArrays = TRUE;
    KJRMXTestTrigs.clear();
    KJRMXTestAcceptTrig = false;
  }
  void TearDown() override
  {
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KNodeTableReset();
    KSchedReset();
  }
  kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    J->SubmitTime = 1000;
    return J;
  }
  static bool HasMessage(const kmb_t *MB, const std::string &Text)
  {
    for (const kmb_t *M = MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && Text == M->Data)
        return true;
    return false;
  }
  std::vector<kjob_t *> Jobs;
};

// Each attribute with a value read into the job and the value written back for it; a row
// that writes nothing back names "" (the attribute is not rendered or has nothing to show).
TEST_F(KJRMXTest, EveryAttributeReadAndWrittenBack)
{
  struct Row { int Attr; const char *In; const char *Out; };
  const Row Rows[] = {
    {kxaAdvRsv, "!rsv1", "!rsv1"},
    {kxaArray, "1-10", ""},            // the job is no array: nothing to write
    {kxaCGRes, "", ""},                // empty values are skipped
    {kxaDeadline, "3600", "4600"},     // relative: SubmitTime (1000) + 3600
    {kxaDependency, "", ""},
    {kxaDDisk, "2048", "2048M"},
    {kxaDMem, "2048mb", "2048M"},
    {kxaEnvRequested, "true", "TRUE"},
    {kxaEpilogue, "/bin/epi", "/bin/epi"},
    {kxaExcludeNodes, "", ""},
    {kxaFeature, "", ""},
    {kxaFlags, "", ""},
    {kxaGAttr, "", ""},
    {kxaGeometry, "", ""},
    {kxaGMetric, "", ""},
    {kxaGRes, "", ""},
    {kxaHostList, "", ""},
    {kxaJobFlags, "", ""},
    {kxaJobRejectPolicy, "HOLD", ""},
    {kxaJobGroup, "", ""},
    {kxaMaxMem, "512", "512M"},
    {kxaMaxProc, "0x10", "16"},
    {kxaMinPreemptTime, "00:05:00", "00:05:00"},
    {kxaMinProcSpeed, "2400", "2400"},
    {kxaMinWCLimit, "600", "600"},
    {kxaMPPmem, "1g", ""},
    {kxaMPPhost, "h", ""},
    {kxaMPParch, "x86", ""},
    {kxaMPPwidth, "4", ""},
    {kxaMPPnppn, "2", ""},
    {kxaMPPdepth, "1", ""},
    {kxaMPPnodes, "", ""},
    {kxaMPPlabels, "l", ""},
    {kxaNAccessPolicy, "singlejob", "SINGLEJOB"},
    {kxaNAllocPolicy, "", ""},
    {kxaNMatchPolicy, "exactnode,bogus", "EXACTNODE"},
    {kxaNodeMem, "4096", "4096"},
    {kxaNodeScaling, "yes", "TRUE"},
    {kxaNodeSet, "", ""},
    {kxaNodeSetIsOptional, "", ""},
    {kxaNodeSetCount, "2", "2"},
    {kxaNodeSetDelay, "", ""},
    {kxaOpsys, "linux7", "linux7"},
    {kxaPlacement, "x", ""},
    {kxaPMask, "", ""},
    {kxaPref, "", ""},
    {kxaProcs, "", ""},
    {kxaProcsBitmap, "", ""},
    {kxaPrologue, "/bin/pro", "/bin/pro"},
    {kxaQOS, "", ""},
    {kxaQueueJob, "false", "FALSE"},
    {kxaReqAttr, "", ""},
    {kxaResFailPolicy, "requeue", "REQUEUE"},
    {kxaRMType, "pbs", ""},
    {kxaSelect, "", ""},
    {kxaSGE, "x", ""},
    {kxaSID, "", ""},
    {kxaSignal, "", ""},
    {kxaSize, "", ""},
    {kxaSJID, "", ""},
    {kxaSRMJID, "", ""},
    {kxaStageIn, "x", ""},
    {kxaStageOut, "x", ""},
    {kxaStdErr, "/tmp/e", "/tmp/e"},
    {kxaStdOut, "/tmp/o", "/tmp/o"},
    {kxaTaskDistPolicy, "", ""},
    {kxaTemplate, "", ""},
    {kxaTermSig, "", ""},
    {kxaTermTime, "", ""},
    {kxaTID, "7", ""},
    {kxaTPN, "4", "4"},
    {kxaTrig, "a%b", "a%b"},
    {kxaTrigNamespace, "", ""},
    {kxaTRL, "", ""},
    {kxaTTC, "", ""},
    {kxaUMask, "", ""},
    {kxaSPriority, "", ""},
    {kxaVariables, "", ""},
    {kxaVC, "", ""},
    {kxaVMUsage, "", ""},
    {kxaVRes, "", ""},
    {kxaWCRequeue, "on", "TRUE"},
    {kxaWCKey, "", ""},
  };
  ASSERT_EQ(static_cast<size_t>(kxaLAST - 1), sizeof(Rows) / sizeof(Rows[0]));
  for (const Row &R : Rows) {
    SCOPED_TRACE(KRMXAttr[R.Attr]);
    ASSERT_NE(nullptr, KRMXAttr[R.Attr]);
    kjob_t *J = Job((std::string("x") + std::to_string(R.Attr)).c_str());
    if (R.In[0] == '\0')
      continue;
    const std::string Item = std::string(KRMXAttr[R.Attr]) + "=" + R.In;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, Item.c_str(), kxaNONE, nullptr, EMsg))
        << EMsg;
    EXPECT_TRUE(bmisset(&J->RMXSetAttrs, R.Attr));
    std::string Out;
    KRMXAttrToString(J, R.Attr, Out);
    EXPECT_EQ(R.Out, Out);
    if (R.Out[0] != '\0') {
      std::string All;
      KRMXToString(J, All, nullptr);
      EXPECT_NE(std::string::npos, All.find(std::string(KRMXAttr[R.Attr]) + "=" + R.Out + ";"))
          << All;
    }
  }
}

TEST_F(KJRMXTest, KeywordMatchingAndGrammar)
{
  kjob_t *J = Job("g1");
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(J, "x=NODESETCOUNT=3?x=MAXPROC:: '12' ",
                                                kxaNONE, nullptr, nullptr));
  EXPECT_EQ(3, J->Req[0]->NodeSetCount) << "the longer keyword wins";
  EXPECT_EQ(12, J->MaxJobProc);
  EXPECT_FALSE(bmisset(&J->RMXSetAttrs, kxaNodeSet));

  kjob_t *K = Job("g2");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(K, "MAXPROC=4;NODESCALING", kxaNONE, nullptr,
                                                EMsg));
  EXPECT_EQ(0, K->MaxJobProc) << "nothing applied";
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(K, "MAXPROC=4;BOGUS=1", kxaNONE, nullptr, EMsg));
  EXPECT_EQ(0, K->MaxJobProc);
  EXPECT_STREQ("cannot parse extension attribute 'BOGUS=1'", EMsg);
  EXPECT_TRUE(HasMessage(K->MessageBuffer, EMsg));

  kbitmap_t Only;
  bmset(&Only, kxaMaxMem);
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(K, "MAXPROC=4;MAXMEM=8", kxaNONE, &Only, nullptr));
  EXPECT_EQ(0, K->MaxJobProc) << "not in the list";
  EXPECT_EQ(8, K->MaxJobMem);
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(K, "firstavailable", kxaNAllocPolicy, nullptr,
                                                nullptr));
  EXPECT_EQ(KUGetIndexCI("FIRSTAVAILABLE", KNAllocPolicy, FALSE, 0), K->Req[0]->NAllocPolicy);
}

TEST_F(KJRMXTest, SizesAndLimits)
{
  struct Row { const char *In; int DMem; int DDisk; };
  const Row Rows[] = {{"2048", 1, 2048}, {"2048mb", 2048, 2048}, {"0", 0, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    kjob_t *J = Job((std::string("s") + R.In).c_str());
    const std::string S = std::string("DMEM=") + R.In + ";DDISK=" + R.In;
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, S.c_str(), kxaNONE, nullptr, nullptr));
    EXPECT_EQ(R.DMem, J->Req[0]->DRes.Mem);
    EXPECT_EQ(R.DDisk, J->Req[0]->DRes.Disk);
  }
  kjob_t *J = Job("d1");
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "DEADLINE=300000000", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(300000000UL, J->CMaxDate) << "absolute";

  kjob_t *M = Job("m1");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(M, "MINWCLIMIT=250000000;MAXPROC=3", kxaNONE,
                                                nullptr, EMsg));
  EXPECT_STREQ("invalid minwclimit specified", EMsg);
  EXPECT_EQ(200000000UL, M->MinWCLimit);
  EXPECT_EQ(200000000UL, M->OrigMinWCLimit);
  EXPECT_TRUE(bmisset(&M->Hold, khBatch));
  EXPECT_EQ(0, M->MaxJobProc) << "the items after the failing one are not applied";
  EXPECT_FALSE(bmisset(&M->RMXSetAttrs, kxaMinWCLimit));
}

TEST_F(KJRMXTest, TaskRequestListForms)
{
  kjob_t *J = Job("t1");
  J->SpecWCLimit[0] = 100;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "TRL=2-10", kxaNONE, nullptr, nullptr));
  const int *L = J->Req[0]->TaskRequestList;
  EXPECT_EQ(2, L[0]);
  EXPECT_EQ(2, L[1]);
  EXPECT_EQ(6, L[2]);
  EXPECT_EQ(10, L[3]);
  EXPECT_EQ(0, L[4]);
  EXPECT_EQ(100, J->SpecWCLimit[3]);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifTRLRequest));

  kjob_t *K = Job("t2");
  K->SpecWCLimit[0] = 50;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, "TRL=4@600:8", kxaNONE, nullptr, nullptr));
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXAttrToString(K, kxaTRL, Out));
  EXPECT_EQ("4@600:8@50", Out);

  // Eight values; a step of 0; a range of eight entries (0, 1, ... 6, 7).
  const char *Bad[] = {"TRL=1:2:3:4:5:6:7:8", "TRL=0-2", "TRL=0-7"};
  for (const char *B : Bad) {
    SCOPED_TRACE(B);
    kjob_t *X = Job((std::string("b") + B).c_str());
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KJobProcessExtensionString(X, B, kxaNONE, nullptr, EMsg));
    EXPECT_TRUE(HasMessage(X->MessageBuffer, "invalid trl requested"));
    EXPECT_EQ(0, X->Req[0]->TaskRequestList[1]) << "the list is untouched";
  }
}

TEST_F(KJRMXTest, HostListMergesRepeatsAndNamesKnownNodesOnly)
{
  knode_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("na", &A));
  ASSERT_EQ(SUCCESS, KNodeAdd("nb", &B));
  kjob_t *J = Job("h1");
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "HOSTLIST=na%2+na+nb+ghost", kxaNONE, nullptr,
                                                nullptr));
  EXPECT_EQ(A, KNLReturnNodeAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(3, KNLGetTCAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(B, KNLReturnNodeAtIndex(&J->ReqHList, 1));
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&J->ReqHList, 2));
  knode_t *G = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("ghost", &G)) << "no node is made from a job's string";

  kjob_t *K = Job("h2");
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, "HOSTLIST=^na,nb", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(khlmSuperset, K->ReqHLMode);
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXAttrToString(K, kxaHostList, Out));
  EXPECT_EQ("^na,nb", Out);

  kjob_t *S = Job("h3");
  S->Request.TC = 4;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(S, "HOSTLIST=na:nb", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(khlmSubset, S->ReqHLMode);

  kjob_t *R = Job("h4");
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(R, "HOSTLIST=zz[1-3]", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KNodeFind("zz1", &G)) << "a range never adds nodes";
}

TEST_F(KJRMXTest, SignalsRecordedOnceAndWrittenAsItems)
{
  kjob_t *J = Job("sg1");
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "SIGNAL=usr1@120;SIGNAL=usr1@120;SIGNAL=15",
                                                kxaNONE, nullptr, nullptr));
  ASSERT_NE(nullptr, J->TemplateExtensions);
  ASSERT_NE(nullptr, J->TemplateExtensions->Signals);
  EXPECT_EQ(2, J->TemplateExtensions->Signals->NumItems);
  ASSERT_EQ(2u, KJRMXTestTrigs.size());
  EXPECT_NE(std::string::npos, KJRMXTestTrigs[0].find("signal:10,"));
  EXPECT_NE(std::string::npos, KJRMXTestTrigs[0].find("offset=-120"));
  std::string All;
  KRMXToString(J, All, nullptr);
  EXPECT_NE(std::string::npos, All.find("SIGNAL=sigusr1@120;SIGNAL=sigterm@60;")) << All;

  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "SIGNAL=bogus,x@1", kxaNONE, nullptr, EMsg));
  EXPECT_STREQ("cannot parse signal request 'bogus,x'", EMsg);
}

TEST_F(KJRMXTest, GResTriggerOnlyForARegisteredResource)
{
  KJRMXTestAcceptTrig = true;
  kjob_t *J = Job("gr1");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "GRES=bad\",x@3600", kxaNONE, nullptr, EMsg));
  EXPECT_TRUE(KJRMXTestTrigs.empty()) << "no trigger text from an unknown name";
  EXPECT_NE(std::string::npos, std::string(EMsg).find("cannot locate required resource"));
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));
}

TEST_F(KJRMXTest, TasksPerNodeReadsBackUnchanged)
{
  const char *Values[] = {"4", "4-", "4+"};
  for (const char *V : Values) {
    SCOPED_TRACE(V);
    kjob_t *J = Job((std::string("tp") + V).c_str());
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, V, kxaTPN, nullptr, nullptr));
    std::string Out;
    ASSERT_EQ(SUCCESS, KRMXAttrToString(J, kxaTPN, Out));
    EXPECT_EQ(V, Out);
  }
}

TEST_F(KJRMXTest, TaskCountsAndDistribution)
{
  kjob_t *J = Job("p1");
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "PROCS=0", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(1, J->Request.TC);
  kjob_t *K = Job("p2");
  K->Request.TC = 4;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, "TTC=8", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(4, K->Request.TC);
  kjob_t *D = Job("p3");
  D->Req[0]->TaskCount = 7;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(D, "TASKDISTPOLICY=blocking:3", kxaNONE, nullptr,
                                                nullptr));
  EXPECT_EQ(3, D->Req[0]->TasksPerNode);
  EXPECT_EQ(3, D->Req[0]->NodeCount);
  EXPECT_TRUE(bmisset(&D->IFlags, kjifMaxTPN));
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXAttrToString(D, kxaTaskDistPolicy, Out));
  EXPECT_EQ("blocking:3", Out);
}

TEST_F(KJRMXTest, ValueListSplitAndPreferenceText)
{
  std::string Out = "A;";
  KRMXAttrValListSplitKString(Out, kxaVariables, "x=1;;y=2");
  EXPECT_EQ("A;VAR=x=1;VAR=y=2", Out);
  kpref_t P;
  std::string T;
  ASSERT_EQ(SUCCESS, KRMXPrefToString(&P, T));
  EXPECT_EQ("", T);
  EXPECT_EQ(FAILURE, KRMXPrefToString(nullptr, T));
  EXPECT_EQ(FAILURE, KRMXFeaturesToString(nullptr, T));
}
