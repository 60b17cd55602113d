// A job's credentials at creation.
#include "KJobCreds.h"

#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobTestUtil.h"
#include "KMB.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

int AddACL(kacl_t **L, const char *Text)
{
  std::string S(Text);
  return KACLLoadConfigLine(L, S.data(), kAdd, nullptr, FALSE);
}

class KJobCredsTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KRMTableReset();
    KParReset();
    KSched.EnforceAccountAccess = TRUE;
    KSched.Time = 1700000000;
    // alice may charge "proj" only.
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    kgcred_t *Proj = nullptr;
    ASSERT_EQ(SUCCESS, KAcctAdd("proj", &Proj));
    KULLAdd(&Alice->F.AAL, "proj", Proj, nullptr, nullptr);
  }
  void TearDown() override
  {
    KRMTableReset();
    KParReset();
    KClassTableReset();
    KQOSTableReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }
  kgcred_t *Alice = nullptr;
};

TEST_F(KJobCredsTest, RefusesMissingNamesWithTheirMessage)
{
  kjob_t *J = Live("j1");
  struct Row { const char *Name; kjob_t *J; const char *U, *G; const char *Want; };
  const Row Rows[] = {
    {"no user", J, nullptr, "staff", "user not specified"},
    {"no group", J, "alice", nullptr, "group not specified"},
    {"user checked before group", J, nullptr, nullptr, "user not specified"},
    {"no job", nullptr, "alice", "staff", ""},
    {"user the table refuses", J, "PEER:", "staff", "cannot add user"},
    {"group the table refuses", J, "alice", "", "cannot add group"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(FAILURE, KJobSetCreds(R.J, R.U, R.G, "proj", 0, EMsg));
    EXPECT_STREQ(R.Want, EMsg);
  }
  EXPECT_STREQ("alice", J->Credential.U->Name) << "the user set before the refusal stays";
  EXPECT_EQ(nullptr, J->Credential.A);
}

TEST_F(KJobCredsTest, AccountAccessAndForceValues)
{
  struct Row {
    const char *Name, *Acct;
    int Force;
    KJobStateEnum State;
    int WantRC;
    const char *WantMsg;
    bool WantHold, WantJobMsg;
  };
  const Row Rows[] = {
    {"allowed account", "proj", 0, kjsIdle, SUCCESS, "", false, false},
    {"refused without force", "other", 0, kjsIdle, FAILURE,
     "job not authorized to use requested account 'other'", false, false},
    {"force value 2 refuses too", "other", 2, kjsIdle, FAILURE,
     "job not authorized to use requested account 'other'", false, false},
    {"forced idle job is batch held", "other", TRUE, kjsIdle, SUCCESS, "", true, false},
    {"forced running job gets a message", "other", TRUE, kjsRunning, SUCCESS, "", false, true},
    {"[ALL] is never checked", "[ALL]", 0, kjsIdle, SUCCESS, "", false, false},
    {"[NONE] is never checked", "[NONE]", 0, kjsIdle, SUCCESS, "", false, false},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(("acct" + std::to_string(N++)).c_str());
    ASSERT_NE(nullptr, J);
    J->State = R.State;
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.WantRC, KJobSetCreds(J, "alice", "staff", R.Acct, R.Force, EMsg));
    EXPECT_STREQ(R.WantMsg, EMsg);
    ASSERT_NE(nullptr, J->Credential.A);
    EXPECT_STREQ(R.Acct, J->Credential.A->Name);
    EXPECT_STREQ("alice", J->Credential.U->Name);
    EXPECT_STREQ("staff", J->Credential.G->Name);
    EXPECT_EQ(R.WantHold ? TRUE : FALSE, bmisset(&J->Hold, khBatch));
    if (R.WantHold) {
      EXPECT_EQ(khrCredAccess, J->HoldReason);
    }
    const kmb_t *M = J->MessageBuffer;
    if (R.WantJobMsg) {
      ASSERT_NE(nullptr, M);
      EXPECT_STREQ("account access violation detected--please check", M->Data);
      EXPECT_EQ(1700000000 + 86400, M->ExpireTime);
    }
  }
}

TEST_F(KJobCredsTest, EmptyAccountTakesTheDefaultOrNone)
{
  kjob_t *J = Live("noacct");
  EXPECT_EQ(SUCCESS, KJobSetCreds(J, "alice", "staff", "", 0, nullptr));
  EXPECT_EQ(nullptr, J->Credential.A) << "no default anywhere: no account, no error";

  kgcred_t *Proj = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("proj", &Proj));
  Alice->F.ADef = Proj;
  kjob_t *K = Live("defacct");
  EXPECT_EQ(SUCCESS, KJobSetCreds(K, "alice", "staff", nullptr, 0, nullptr));
  EXPECT_EQ(Proj, K->Credential.A);
}

TEST_F(KJobCredsTest, NewAccountGoesToTheSubmittingManagerOnlyWhenItApplies)
{
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirAdd("pbs", &R));
  struct Row { const char *Name; bool Temp, SRMJID, NoUpdate, SameAcct; bool WantAsk; };
  const Row Rows[] = {
    {"new account is pushed", false, false, false, false, true},
    {"temporary job", true, false, false, false, false},
    {"job with a source id", false, true, false, false, false},
    {"manager asks for no updates", false, false, true, false, false},
    {"account unchanged", false, false, false, true, false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Live(("rm" + std::to_string(N++)).c_str());
    J->SubmitRM = R;
    R->NoUpdateJobRMCreds = Rw.NoUpdate ? TRUE : FALSE;
    if (Rw.Temp)
      bmset(&J->IFlags, kjifTemporaryJob);
    if (Rw.SRMJID)
      KJobSetText(J, J->SRMJID, "123.server");
    if (Rw.SameAcct)
      KAcctFind("proj", &J->Credential.A);
    KTestLog Log;
    Log.Start(9);
    EXPECT_EQ(SUCCESS, KJobSetCreds(J, "alice", "staff", "proj", 0, nullptr));
    const std::string Text = Log.Text();
    // The manager layer refuses every update for now; the refusal is only logged.
    EXPECT_EQ(Rw.WantAsk, Text.find("account 'proj' cannot be modified in RM") != std::string::npos)
        << Text;
    bmunset(&J->IFlags, kjifTemporaryJob);
  }
}

TEST_F(KJobCredsTest, PartitionTransformLeavesStartedJobsAndPartitionAllAlone)
{
  kclass_t *Batch = nullptr, *Fast = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &Fast));
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirAdd("rm1", &R));
  R->DefaultC = Fast;
  kpar_t Named{}, All{};
  KUStrCpy(Named.Name, "p1", sizeof(Named.Name));
  KUStrCpy(All.Name, "ALL", sizeof(All.Name));
  Named.RM = All.RM = R;

  struct Row { const char *Name; kbool_t PerPar; kpar_t *P; KJobStateEnum S; kclass_t *Want; };
  const Row Rows[] = {
    {"default class follows the partition", TRUE, &Named, kjsIdle, Fast},
    {"off without per-partition scheduling", FALSE, &Named, kjsIdle, Batch},
    {"partition ALL", TRUE, &All, kjsIdle, Batch},
    {"running job", TRUE, &Named, kjsRunning, Batch},
    {"completed job", TRUE, &Named, kjsCompleted, Batch},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSched.PerPartitionScheduling = Rw.PerPar;
    kjob_t *J = Live(("pt" + std::to_string(N++)).c_str());
    J->State = Rw.S;
    J->Credential.C = Batch;
    bmset(&J->IFlags, kjifClassSetByDefault);
    EXPECT_EQ(SUCCESS, KJobPartitionTransformCreds(J, Rw.P));
    EXPECT_EQ(Rw.Want, J->Credential.C);
  }
  // A job without class takes the manager's default and is marked for it.
  KSched.PerPartitionScheduling = TRUE;
  kjob_t *J = Live("noclass");
  EXPECT_EQ(SUCCESS, KJobPartitionTransformCreds(J, &Named));
  EXPECT_EQ(Fast, J->Credential.C);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifClassSetByDefault));
  EXPECT_EQ(FAILURE, KJobPartitionTransformCreds(nullptr, &Named));
  EXPECT_EQ(FAILURE, KJobPartitionTransformCreds(J, nullptr));
}

TEST_F(KJobCredsTest, CredCopyReplacesListsAndKeepsTemplates)
{
  kcred_t Src{}, Dst{};
  Src.U = Alice;
  Src.CredType = 3;
  ASSERT_EQ(SUCCESS, AddACL(&Src.ACL, "USER==alice"));
  ASSERT_EQ(SUCCESS, AddACL(&Dst.CL, "GROUP==old"));
  char *Names[] = {nullptr};
  Dst.Templates = Names;
  ASSERT_EQ(SUCCESS, KCredCopy(&Dst, &Src));
  EXPECT_EQ(Alice, Dst.U);
  EXPECT_EQ(3, Dst.CredType);
  ASSERT_NE(nullptr, Dst.ACL);
  EXPECT_NE(Src.ACL, Dst.ACL) << "a copy, not the same list";
  EXPECT_STREQ("alice", Dst.ACL->Name);
  EXPECT_EQ(nullptr, Dst.CL) << "the source had no credential list";
  EXPECT_EQ(Names, Dst.Templates);
  EXPECT_EQ(1700000000, Dst.MTime);
  KACLFreeList(&Src.ACL);
  KACLFreeList(&Dst.ACL);
  EXPECT_EQ(FAILURE, KCredCopy(nullptr, &Src));
}

TEST_F(KJobCredsTest, TemplateCredAccessComparesWholeNamesExactly)
{
  kjob_t *T = Live("tmpl");
  ASSERT_EQ(SUCCESS, AddACL(&T->RequiredCredList, "USER==alice"));
  ASSERT_EQ(SUCCESS, AddACL(&T->RequiredCredList, "CLASS==ALL"));
  struct Row { const char *Name; KXMLOTypeEnum O; const char *Cred; kbool_t Want; };
  const Row Rows[] = {
    {"listed user", kxoUser, "alice", TRUE},
    {"case matters", kxoUser, "Alice", FALSE},
    {"other user", kxoUser, "bob", FALSE},
    {"ALL admits every class", kxoClass, "anything", TRUE},
    {"no group entry", kxoGroup, "alice", FALSE},
    {"unmapped type", kxoNode, "alice", FALSE},
    {"empty name", kxoUser, "", FALSE},
    {"no name", kxoUser, nullptr, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KTJobCheckCredAccess(T, R.O, R.Cred));
  }
  EXPECT_EQ(FALSE, KTJobCheckCredAccess(nullptr, kxoUser, "alice"));
}

} // namespace
