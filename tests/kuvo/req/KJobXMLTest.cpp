// The job's XML form: attribute lists and null values, checkpoint round trips (messages,
// requirements, stage lists, variables), renaming rules and what a peer may set.
#include "KJobXML.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobDefaults.h"
#include "KJobLife.h"
#include "KMB.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KJobXMLTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KReqRegister();
  }

  // J written with List in checkpoint form, as text, read back into a new job named Name.
  static kjob_t *RoundTrip(kjob_t *J, const std::vector<int> &List, const char *Name)
  {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KJobToXML(J, &E, List.data(), nullptr, nullptr, TRUE, FALSE));
    std::string Text;
    EXPECT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, FALSE));
    KXMLDestroyE(&E);
    kxml_t *Back = nullptr;
    EXPECT_EQ(SUCCESS, KXMLFromLocalString(&Back, Text.c_str())) << Text;
    kjob_t *R = Job(Name);
    EXPECT_EQ(SUCCESS, KJobFromXML(R, Back, kSet));
    KXMLDestroyE(&Back);
    return R;
  }

  static std::string Attr(const kxml_t *E, const char *Name)
  {
    std::string V = "<absent>";
    KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }
};

TEST_F(KJobXMLTest, NullValueAndNewTaskDefinition)
{
  kjob_t *J = Job("n1");
  J->NewTaskDefinition = 1;
  const int List[] = {kjaJobName, kjaState, kjaLAST};
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, List, nullptr, nullptr, FALSE, FALSE));
  EXPECT_EQ("TRUE", Attr(E, "NewTaskDefinition"));
  EXPECT_EQ("<absent>", Attr(E, "JobName")) << "no name, no null value";
  EXPECT_EQ("Idle", Attr(E, "State"));
  KXMLDestroyE(&E);
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, List, nullptr, "-", FALSE, FALSE));
  EXPECT_EQ("-", Attr(E, "JobName"));
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KJobToXML(nullptr, &E, List, nullptr, nullptr, FALSE, FALSE));
  EXPECT_EQ(FAILURE, KJobToXML(J, nullptr, List, nullptr, nullptr, FALSE, FALSE));
}

TEST_F(KJobXMLTest, CheckpointKeepsLineBreaksOfMessages)
{
  kjob_t *J = Job("m1");
  ASSERT_EQ(SUCCESS, KMBAdd(&J->MessageBuffer, "first line\nsecond line", nullptr, kmbtOther,
                            KTEST_NOW + 3600, 0, nullptr));
  kjob_t *R = RoundTrip(J, {kjaMessages, kjaLAST}, "m2");
  ASSERT_NE(nullptr, R->MessageBuffer);
  EXPECT_STREQ("first line\nsecond line", R->MessageBuffer->Data);
  EXPECT_EQ(nullptr, R->MessageBuffer->Next);
}

TEST_F(KJobXMLTest, RequirementsVariablesAndStageListsRoundTrip)
{
  kjob_t *J = Job("r1", 2, 4);
  J->Req[0]->TaskRequestList[0] = 4;
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->TaskCount = 3;
  RQ->TaskRequestList[0] = 3;
  char *V = nullptr;
  KUStrDup(&V, "blue");
  KUHTAdd(&J->Variables, "color", V, nullptr, KUFree);
  std::vector<std::string> In = {"a.dat", "b.dat"};
  ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaStageIn, &In, kdfStringArray));
  unsigned long Size = 10;
  ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaStageInSize, &Size, kdfMulong));

  kjob_t *R = RoundTrip(J, {kjaVariables, kjaLAST}, "r2");
  ASSERT_NE(nullptr, R->Req[1]);
  EXPECT_EQ(1, R->Req[1]->Index);
  void *Got = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&R->Variables, "color", &Got, nullptr));
  EXPECT_STREQ("blue", static_cast<const char *>(Got));
  std::vector<std::string> Out;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&R->DynAttrs, kjaStageIn, &Out, kdfStringArray));
  EXPECT_EQ(In, Out);
  unsigned long GotSize = 0;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&R->DynAttrs, kjaStageInSize, &GotSize, kdfMulong));
  EXPECT_EQ(10u, GotSize);
}

TEST_F(KJobXMLTest, ReadingKeepsTheNameAndSplitsTheDependencyBlock)
{
  kjob_t *J = Job("Job.7");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(
                         &E, "<job JobID=\"JOB.7\" DependBlock=\"jobsuccessfulcomplete:waits on 6\"/>"));
  ASSERT_EQ(SUCCESS, KJobFromXML(J, E, kSet));
  EXPECT_STREQ("Job.7", J->Name);
  EXPECT_EQ(kdJobSuccessfulCompletion, J->DependBlockReason);
  ASSERT_NE(nullptr, J->DependBlockMsg);
  EXPECT_STREQ("waits on 6", J->DependBlockMsg);
  KXMLDestroyE(&E);

  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, "<job><req Index=\"32\"/></job>"));
  EXPECT_EQ(FAILURE, KJobFromXML(J, E, kSet)) << "requirement index past the last slot";
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KJobFromXML(nullptr, E, kSet));
}

TEST_F(KJobXMLTest, PeerElementSetsOnlyTheWorkNeverCredentialsOrVariables)
{
  kjob_t *J = Job("p1");
  kgcred_t *Ann = User("ann");
  J->Credential.U = Ann;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS,
            KXMLFromLocalString(&E, "<job JobName=\"nightly\" User=\"root\" SysPrio=\"999\" "
                                    "UserPrio=\"100\" Hold=\"User\">"
                                    "<Variables><Variable name=\"x\">1</Variable></Variables></job>"));
  ASSERT_EQ(SUCCESS, KJobFromPeerXML(J, E, kSet));
  ASSERT_NE(nullptr, J->AName);
  EXPECT_STREQ("nightly", J->AName);
  EXPECT_EQ(Ann, J->Credential.U);
  EXPECT_EQ(0, J->SystemPrio);
  EXPECT_EQ(0, J->UPriority);
  EXPECT_TRUE(bmisclear(&J->Hold));
  void *Got = nullptr;
  EXPECT_EQ(FAILURE, KUHTGet(&J->Variables, "x", &Got, nullptr));

  // The same element from the server's own checkpoint is taken whole.
  ASSERT_EQ(SUCCESS, KJobFromXML(J, E, kSet));
  EXPECT_EQ(SUCCESS, KUHTGet(&J->Variables, "x", &Got, nullptr));
  EXPECT_FALSE(bmisclear(&J->Hold));
  KXMLDestroyE(&E);
}

TEST_F(KJobXMLTest, SummaryHidesCredentialsAndShowsCancellation)
{
  bmset(&KSched.DisplayFlags, kcdHideCreds);
  kjob_t *J = Job("s1");
  J->Credential.U = User("ann");
  KUStrDup(&J->AName, "nightly");
  J->State = kjsRunning;
  krm_t R{};
  KUStrCpy(R.Name, "pbs", sizeof(R.Name));
  J->DestinationRM = &R;
  bmset(&J->IFlags, kjifWasCanceled);
  J->CompletionCode = 0;
  struct Row {
    const char *Name, *Auth;
    KJobStateTypeEnum SType;
    const char *JobID, *User, *State, *Code;
  };
  const Row Rows[] = {
      {"another user, active", "bob", kjstActive, "--------", "--------", "Canceling", "<absent>"},
      {"the owner in other case", "ANN", kjstActive, "s1", "ann", "Canceling", "<absent>"},
      {"asked for as completed", "ann", kjstCompleted, "s1", "ann", "Running", "CNCLD"},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KJobBaseToXML(J, &E, X.SType, FALSE, FALSE, X.Auth));
    EXPECT_EQ(X.JobID, Attr(E, "JobID"));
    EXPECT_EQ(X.User, Attr(E, "User"));
    EXPECT_EQ(X.State, Attr(E, "State"));
    EXPECT_EQ(X.Code, Attr(E, "CompletionCode"));
    KXMLDestroyE(&E);
  }
  J->DestinationRM = nullptr;

  kxml_t *E = nullptr;
  const int List[] = {kjaState, kjaLAST};
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, List, nullptr, nullptr, FALSE, FALSE));
  ASSERT_EQ(SUCCESS, KJobToExportXML(J, &E, &R));
  EXPECT_EQ("ann", Attr(E, "User"));
  EXPECT_EQ("s1", Attr(E, "SRMJID"));
  EXPECT_EQ(std::string(KSched.Name) + ":0", Attr(E, "AllocNodeList"));
  EXPECT_EQ(FAILURE, KJobToExportXML(J, &E, nullptr));
  KXMLDestroyE(&E);
}

} // namespace
