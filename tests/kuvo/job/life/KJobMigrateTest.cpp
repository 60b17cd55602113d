// Job migration from the internal queue to a workload manager and back, against a submit
// function registered in the resource-manager directory.
#include "KJobMigrate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobFind.h"
#include "../KJobTestUtil.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Shared by the registered submit function and the tests: a test sets the answer beforehand and
// reads the submissions afterwards.
struct kjobmigraterec_t {
  int Answer = SUCCESS;          // what the destination answers
  std::string Msg;               // its message on failure
  std::string NewID;             // its job id on success; "" = the name it was given
  std::vector<std::string> Seen; // "<manager>:<name>" per submission
};
kjobmigraterec_t KJobMigrateRec;

// Stands in for the destination manager. It logs the submission first, so a refused one is counted
// too, and then answers as KJobMigrateRec says.
int KJobMigrateSubmit(const char *, krm_t *R, kjob_t **JP, kbitmap_t *, char *JobName, char *EMsg,
                      KStatusCodeEnum *SC)
{
  KJobMigrateRec.Seen.push_back(std::string(R->Name) + ":" + ((JobName != nullptr) ? JobName : "-"));
  if (KJobMigrateRec.Answer == FAILURE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, KJobMigrateRec.Msg.c_str(), KMAX_LINE);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  // The destination's job id travels back through the same buffer that brought the name in, which
  // therefore needs room for KMAX_NAME characters. With no new id the name is left as it was.
  if (JobName != nullptr && !KJobMigrateRec.NewID.empty())
    KUStrCpy(JobName, KJobMigrateRec.NewID.c_str(), KMAX_NAME);
  (void)JP;
  return SUCCESS;
}

int KJobMigrateAddLocal(krm_t *, const char *) { return SUCCESS; }

class KJobMigrateTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KRMTableReset();
    KCredTableReset();
    KJobMigrateRec = kjobmigraterec_t{};
    krmdir_t D{};
    // Only the two entries set here are filled; the rest of the directory record stays empty.
    D.JobSubmit = KJobMigrateSubmit;
    D.S3AddLocalJob = KJobMigrateAddLocal;
    KRMDirSet(&D);
    KSched.Time = 1700000000;
    // Slot 0 is the internal queue and slot 1 the destination "alpha". The last test relies on the
    // internal queue having index 0.
    I = &KRM[0];
    KUStrCpy(I->Name, "internal", sizeof(I->Name));
    I->Type = krmtS3;
    bmset(&I->IFlags, krmifLocalQueue);
    KSched.InternalRM = I;
    A = &KRM[1];
    KUStrCpy(A->Name, "alpha", sizeof(A->Name));
    A->Index = 1;
    A->Type = krmtOther;
    A->State = krmsActive;
  }
  void TearDown() override
  {
    KRMTableReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }
  // A queued job of the internal queue owned by a user with operating-system id OID.
  kjob_t *Queued(const char *Name, long OID)
  {
    kjob_t *J = Live(Name);
    J->SubmitRM = I;
    J->State = kjsIdle;
    kgcred_t *U = nullptr;
    // A negative id stands for a user the system does not know and gets the name "u999". The rows
    // below repeat ids, so KUserAdd also has to succeed for a user that already exists.
    const std::string UName = "u" + std::to_string(OID < 0 ? 999 : OID);
    EXPECT_EQ(SUCCESS, KUserAdd(UName.c_str(), &U));
    U->OID = OID;
    J->Credential.U = U;
    return J;
  }
  krm_t *I = nullptr, *A = nullptr;
};

} // namespace

TEST_F(KJobMigrateTest, SuccessRecordsTheDestinationAndItsId)
{
  kjob_t *J = Queued("m.1", 1000);
  KJobMigrateRec.NewID = "77.alpha";
  char ID[KMAX_NAME] = "x";
  char EMsg[KMAX_LINE] = "x";
  // The outputs start with wrong values, so the checks below show that a successful migration
  // overwrites them.
  KStatusCodeEnum SC = kscBadParam;
  ASSERT_EQ(SUCCESS, KJobMigrate(&J, A, false, ID, EMsg, &SC));
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(A, J->DestinationRM);
  ASSERT_NE(nullptr, J->DRMJID);
  // The id given by the destination is stored on the job, whereas the submission itself, seen
  // below, went out under the job's own name.
  EXPECT_STREQ("77.alpha", J->DRMJID);
  EXPECT_EQ(1, J->MigrateCount);
  EXPECT_EQ(kjneNONE, J->MigrateBlockReason);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ((std::vector<std::string>{"alpha:m.1"}), KJobMigrateRec.Seen);
  EXPECT_STRNE("", ID);
}

TEST_F(KJobMigrateTest, PurgingTheSourceClearsTheCallersPointer)
{
  kjob_t *J = Queued("m.2", 1000);
  // With the purge argument true the job is gone after the submission. The caller's pointer is
  // cleared so that it cannot be used again, and the lookup by name fails as well.
  ASSERT_EQ(SUCCESS, KJobMigrate(&J, A, true, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, J);
  kjob_t *F = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("m.2", &F, kjsmBasic));
}

TEST_F(KJobMigrateTest, RootAndUnknownUsersNeedADestinationThatCanRunThem)
{
  struct Row {
    const char *Name;
    long OID;
    bool AllowRoot;
    int Flag; // a manager flag of the destination, or -1
    bool OK;
    const char *Msg;
  };
  // Allowing root covers id 0 but not an unknown user. Either of the two manager flags lifts the
  // check altogether, for root and unknown users alike.
  const Row Rows[] = {
      {"ordinary user", 1000, false, -1, true, ""},
      {"root refused", 0, false, -1, false, "not allowed to migrate jobs for submission"},
      {"root allowed", 0, true, -1, true, ""},
      {"unknown user refused even with root allowed", -1, true, -1, false,
       "does not exist on local system"},
      {"proxy submission runs anyone", -1, false, krmfProxyJobSubmission, true, ""},
      {"separate user space runs anyone", 0, false, krmfUserSpaceIsSeparate, true, ""},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.AllowRootJobs = W.AllowRoot ? TRUE : FALSE;
    // The destination is shared by the rows, so the flag of the row before must go.
    bmclear(&A->Flags);
    if (W.Flag >= 0)
      bmset(&A->Flags, W.Flag);
    // The jobs of earlier rows still exist, so each row needs a name of its own.
    const std::string Name = "r." + std::to_string(N++);
    kjob_t *J = Queued(Name.c_str(), W.OID);
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(W.OK ? SUCCESS : FAILURE, KJobMigrate(&J, A, false, nullptr, EMsg, &SC));
    // An empty text is found in any string, so for the rows that succeed this line checks nothing
    // about the message.
    EXPECT_NE(std::string::npos, std::string(EMsg).find(W.Msg)) << EMsg;
    if (!W.OK) {
      EXPECT_EQ(kscNoAuth, SC);
      EXPECT_EQ(kjneBadUser, J->MigrateBlockReason);
      EXPECT_EQ(nullptr, J->DestinationRM);
    }
  }
}

TEST_F(KJobMigrateTest, RepeatedFailuresEndInADeferHold)
{
  // Three failed submissions are the limit: tries 1 and 2 leave the job without a hold, and try 3
  // sets khDefer. The job survives each failure with the destination's text stored as the reason.
  KSched.DeferStartCount = 3;
  KSched.DeferTime = 600;
  KJobMigrateRec.Answer = FAILURE;
  KJobMigrateRec.Msg = "queue full";
  kjob_t *J = Queued("d.1", 1000);
  for (int Try = 1; Try <= 3; Try++) {
    SCOPED_TRACE(Try);
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(FAILURE, KJobMigrate(&J, A, false, nullptr, EMsg, nullptr));
    ASSERT_NE(nullptr, J);
    EXPECT_STREQ("queue full", EMsg);
    EXPECT_EQ(kjneRMSubmitFailure, J->MigrateBlockReason);
    ASSERT_NE(nullptr, J->MigrateBlockMsg);
    EXPECT_STREQ("queue full", J->MigrateBlockMsg);
    EXPECT_EQ(Try == 3 ? TRUE : FALSE, bmisset(&J->Hold, khDefer)) << "only the third failure defers";
  }
}

TEST_F(KJobMigrateTest, ArrayMasterAndSystemJobMigrateNothing)
{
  kjob_t *M = Queued("arr", 1000);
  // The array record is what makes this job a master.
  M->Array = new kjarray_t{};
  char ID[KMAX_NAME] = "";
  EXPECT_EQ(SUCCESS, KJobMigrate(&M, A, false, ID, nullptr, nullptr));
  // The master answers with its own name as id, while the system job below empties the same
  // buffer.
  EXPECT_STREQ("arr", ID);
  kjob_t *S = Queued("sys", 1000);
  bmset(&S->Flags, kjfSystemJob);
  EXPECT_EQ(SUCCESS, KJobMigrate(&S, A, false, ID, nullptr, nullptr));
  EXPECT_STREQ("", ID);
  // Both calls report success, yet neither reached the submit function.
  EXPECT_TRUE(KJobMigrateRec.Seen.empty());
  EXPECT_EQ(0, M->MigrateCount);
}

TEST_F(KJobMigrateTest, MissingArgumentsFail)
{
  char EMsg[KMAX_LINE] = "";
  kjob_t *J = nullptr;
  // A valid address holding a null job is refused just like a null address, and the message is
  // written if there is a buffer for it.
  EXPECT_EQ(FAILURE, KJobMigrate(&J, A, false, nullptr, EMsg, nullptr));
  EXPECT_STREQ("internal error - invalid parameters", EMsg);
  EXPECT_EQ(FAILURE, KJobMigrate(nullptr, A, false, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobUnMigrate(nullptr, TRUE, nullptr, nullptr));
}

TEST_F(KJobMigrateTest, UnMigrateReturnsThePeerJobToTheInternalQueue)
{
  krm_t *P = &KRM[2];
  KUStrCpy(P->Name, "peer", sizeof(P->Name));
  P->Index = 2;
  P->Type = krmtKuvo;
  kjob_t *J = Queued("u.1", 1000);
  // The migrated state is put together by hand: the destination and the requirement's manager
  // index both point at the peer, and both have to be undone.
  J->DestinationRM = P;
  J->Req[0]->RMIndex = 2;
  ASSERT_EQ(SUCCESS, KJobUnMigrate(J, TRUE, nullptr, nullptr));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(nullptr, J->DestinationRM);
  EXPECT_EQ(0, J->Req[0]->RMIndex) << "the internal queue's index";
  // The copy held by the peer is not gone yet, so the job is marked for a forced cancel.
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifRequestForceCancel));
}
