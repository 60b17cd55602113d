// Job arrays: loading the sub-jobs, limits, cancel policies, state mirroring with the master's
// end, recount and the partition lock.
#include "KJobArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KCPSpoolReset.h"
#include "KJobDepend.h"
#include "KJobDir.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "../KJobOpsRecorder.h"
#include "KJobTable.h"
#include "../KJobTestUtil.h"
#include "KRMDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Follows a job array from loading to its end and through a restart: KJobLoadArray makes the
// sub-jobs, KJobArrayUpdateJobInfo and KJobArrayUpdate keep the counts in the master's Array
// record, and KJobArrayRestore rebuilds that record when it is gone. The fixture points the
// resource manager's entries at recording functions and at the post-load hook below, which clears
// the message and makes a job without a state idle. Master and sub-jobs meet through names such as
// "42[2]" in shared job tables, so a loop that uses the name 42 again resets the tables after each
// row.
int KJALPostLoad(kjob_t *J, int *, krm_t *, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J != nullptr && J->State == kjsNONE)
    J->State = kjsIdle;
  return (J != nullptr) ? SUCCESS : FAILURE;
}

// Adds a fixed clock, recorded manager calls and helpers that make and find jobs to the base
// fixture. IRM points at the internal manager's own record, so the flag that SetUp turns on there
// is turned off again in TearDown.
class KJobArrayLifeTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCPSpoolReset();
    KJobOpsRecReset();
    // With a fixed clock the master's CompletionTime can be compared exactly.
    KSched.Time = 1700000000;
    krmdir_t D{};
    D.JobStart = KJobRMRecordStart;
    D.JobCancel = KJobRMRecordCancel;
    D.JobResume = KJobRMRecordResume;
    D.JobPostLoad = KJALPostLoad;
    KRMDirSet(&D);
    KRMDirGetInternal(&IRM);
    IRM->JobIDFormatIsInteger = TRUE;
  }
  void TearDown() override
  {
    IRM->JobIDFormatIsInteger = FALSE;
    KJobOpsRecReset();
    KCPSpoolReset();
    KJobTestBase::TearDown();
  }
  // A master "42" (array "arr") with the members Indices.
  static kjob_t *Master(std::initializer_list<int> Indices)
  {
    kjob_t *M = Live("42");
    M->Array = new kjarray_t{};
    KUStrCpy(M->Array->Name, "arr", sizeof(M->Array->Name));
    // FromArray wants a plain int pointer and a count, so the indices pass through a vector. The
    // master is not flagged kjfArrayMaster here: KJobLoadArray sets the flag, and a test that
    // skips the load sets it itself where it matters.
    const std::vector<int> L(Indices);
    M->Array->FromArray(L.data(), static_cast<int>(L.size()));
    return M;
  }
  // Falls back to KJobCFind when KJobFind does not know the name, and returns null when neither
  // does, so callers check the result before they use it.
  static kjob_t *Find(const char *Name)
  {
    kjob_t *J = nullptr;
    if (KJobFind(Name, &J, kjsmBasic) == FAILURE)
      KJobCFind(Name, &J, kjsmBasic);
    return J;
  }
  static bool Called(const std::string &Line)
  {
    for (const std::string &C : KJobOpsRec.Calls)
      if (C == Line)
        return true;
    return false;
  }
  krm_t *IRM = nullptr;
};

TEST_F(KJobArrayLifeTest, LoadMakesOneSubJobPerIndex)
{
  kjob_t *M = Master({1, 2, 3});
  KJobSetText(M, M->Env.Output, "out.%J.%I.%I");
  KJobSetText(M, M->Env.Error, "err.%I");
  KJobSetText(M, M->Env.Input, "in.%J.%I");
  Live("x");
  // The dependency and the path templates are put on the master before the load, because that is
  // when the sub-jobs take them over.
  ASSERT_EQ(SUCCESS, KJobSetDependency(M, kdJobCompletion, "x", nullptr, nullptr, FALSE, nullptr));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KJobLoadArray(M, EMsg)) << EMsg;
  EXPECT_TRUE(bmisset(&M->Flags, kjfArrayMaster));
  EXPECT_EQ(3, M->Array->Count);
  EXPECT_EQ("42[2]", M->Array->Members[2].Name);

  kjob_t *S = Find("42[2]");
  ASSERT_NE(nullptr, S);
  EXPECT_TRUE(bmisset(&S->Flags, kjfArrayJob));
  // The sub-jobs take much from the master, but not its master flag; a sub-job carrying it would
  // pass for an array of its own.
  EXPECT_FALSE(bmisset(&S->Flags, kjfArrayMaster));
  EXPECT_TRUE(bmisset(&S->IFlags, kjifIsArrayJob));
  ASSERT_NE(nullptr, S->JGroup);
  EXPECT_STREQ("42", S->JGroup->Name);
  EXPECT_EQ(2, S->JGroup->ArrayIndex);
  EXPECT_STREQ("out.42.2.%I", S->Env.Output); // only the first of each is replaced
  EXPECT_STREQ("err.2", S->Env.Error);
  // In the input path %J became the array's name, "arr", while in the output path above it became
  // the job's id, 42.
  EXPECT_STREQ("in.arr.2", S->Env.Input);
  ASSERT_NE(nullptr, S->Env.BaseEnv);
  const std::string Env = S->Env.BaseEnv;
  EXPECT_NE(std::string::npos, Env.find("KUVO_JOBARRAYRANGE=3"));
  EXPECT_NE(std::string::npos, Env.find("KUVO_JOBARRAYINDEX=2"));
  ASSERT_NE(nullptr, S->Depend);
  EXPECT_STREQ("x", S->Depend->Value);
  // The sub-job has a dependency record of its own with the same value, not a pointer to the
  // master's.
  EXPECT_NE(M->Depend, S->Depend);

  // A second load finds the array loaded and makes nothing.
  const int Before = KJobTableSize();
  EXPECT_EQ(SUCCESS, KJobLoadArray(M, EMsg));
  EXPECT_EQ(Before, KJobTableSize());
}

TEST_F(KJobArrayLifeTest, LoadRefusals)
{
  auto U = std::unique_ptr<kgcred_t>(new kgcred_t{});
  auto C = std::unique_ptr<kclass_t>(new kclass_t{});
  // Declared outside the loop because a master keeps a pointer to it until the tables are reset.
  krm_t Other{};
  Other.Type = krmtPBS;
  struct Row {
    const char *Name;
    int UserLimit, ClassLimit, MaxJob;
    bool Foreign;
    const char *Want; // null = loads
  };
  // A limit of 0 means none. The sub-job limits are inclusive: three sub-jobs pass a user limit of
  // 3 and fail at 2. MAXJOB is not: the master and three sub-jobs make four, which 4 refuses and 5
  // admits.
  const Row Rows[] = {
    {"user limit equal to the count", 3, 0, 0, false, nullptr},
    {"user limit below", 2, 0, 0, false, "User MAX.ARRAYSUBJOBS limit exceeded. (ignoring job '42')"},
    {"class limit below", 0, 2, 0, false, "Class MAX.ARRAYSUBJOBS limit exceeded. (ignoring job '42')"},
    {"no room in the job table", 0, 0, 4, false, "MAXJOB parameter exceeded"},
    {"room for all", 0, 0, 5, false, nullptr},
    {"foreign manager", 0, 0, 0, true, "[Internal] Non Native RM\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *M = Master({1, 2, 3});
    // Credentials and limits are shared by all rows, so each is written every time, zeros
    // included, or one row's limit would carry over to the next.
    U->L.MaxArraySubJobs[0] = R.UserLimit;
    C->L.MaxArraySubJobs[0] = R.ClassLimit;
    M->Credential.U = U.get();
    M->Credential.C = C.get();
    KSched.M[kxoJob] = R.MaxJob;
    if (R.Foreign)
      M->SubmitRM = &Other;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Want == nullptr ? SUCCESS : FAILURE, KJobLoadArray(M, EMsg));
    EXPECT_STREQ(R.Want == nullptr ? "" : R.Want, EMsg);
    // Four is the master with its three sub-jobs. One means that a refused load leaves no sub-jobs
    // behind, even when the refusal is about room in the table.
    EXPECT_EQ(R.Want == nullptr ? 4 : 1, KJobTableSize());
    // The unique pointers own the credentials, so the job lets go of them before the tables are
    // reset.
    M->Credential.U = nullptr;
    M->Credential.C = nullptr;
    KJobTablesReset();
  }
  char EMsg[KMAX_LINE] = "";
  kjob_t *Plain = Live("50");
  EXPECT_EQ(FAILURE, KJobLoadArray(Plain, EMsg));
  EXPECT_STREQ("[Internal] Bad arguments\n", EMsg);
}

TEST_F(KJobArrayLifeTest, CancelPolicies)
{
  struct Row {
    const char *Name;
    KJobFlagEnum Policy, Policy2;
    const char *Codes;
    int Index, CC;
    bool Cancels;
  };
  // First-failure and first-success look at the lowest index, so code 1 cancels from member 1 and
  // not from member 2. The row with two policies shows that they are not tried in turn:
  // first-failure is chosen, code 0 misses it, and any-success, which would have hit, is not
  // consulted. The list "3+10-12" means 3 and 10 to 12, so 11 and 3 cancel and 9 does not; with no
  // list at all no code cancels.
  const Row Rows[] = {
    {"first failure on the lowest index", kjfCancelOnFirstFailure, kjfNONE, nullptr, 1, 1, true},
    {"first failure on another index", kjfCancelOnFirstFailure, kjfNONE, nullptr, 2, 1, false},
    {"first success", kjfCancelOnFirstSuccess, kjfNONE, nullptr, 1, 0, true},
    {"a first policy that misses stops there", kjfCancelOnFirstFailure, kjfCancelOnAnySuccess,
     nullptr, 1, 0, false},
    {"any failure", kjfCancelOnAnyFailure, kjfNONE, nullptr, 3, 7, true},
    {"any failure on success", kjfCancelOnAnyFailure, kjfNONE, nullptr, 3, 0, false},
    {"any success", kjfCancelOnAnySuccess, kjfNONE, nullptr, 2, 0, true},
    {"exit code in a range", kjfCancelOnExitCode, kjfNONE, "3+10-12", 2, 11, true},
    {"exit code single", kjfCancelOnExitCode, kjfNONE, "3+10-12", 2, 3, true},
    {"exit code outside", kjfCancelOnExitCode, kjfNONE, "3+10-12", 2, 9, false},
    {"exit code list without codes", kjfCancelOnExitCode, kjfNONE, nullptr, 2, 9, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *M = Master({1, 2, 3});
    bmset(&M->Flags, R.Policy);
    if (R.Policy2 != kjfNONE)
      bmset(&M->Flags, R.Policy2);
    if (R.Codes != nullptr)
      KUDynamicAttrSet(kjaCancelExitCodes, &M->DynAttrs, R.Codes, kdfString);
    char Name[KMAX_NAME];
    snprintf(Name, sizeof(Name), "42[%d]", R.Index);
    kjob_t *S = Live(Name);
    // The sub-job is made directly, without KJobLoadArray, so this call ties it to its master and
    // gives it the index that the first-failure and first-success policies look at.
    KJGroupInit(S, "42", R.Index, M);
    S->CompletionCode = R.CC;
    // SUCCESS means that the policy applied and the master is marked for cancelling; FAILURE means
    // just that nothing was to be done.
    EXPECT_EQ(R.Cancels ? SUCCESS : FAILURE, KJobArrayCancelIfMeetsPolicy(M, S));
    EXPECT_EQ(R.Cancels, bmisset(&M->IFlags, kjifCancel) == TRUE);
    KJobTablesReset();
  }
}

TEST_F(KJobArrayLifeTest, CancelMessageNamesSubJobAndPolicy)
{
  kjob_t *M = Master({1, 2});
  bmset(&M->Flags, kjfCancelOnExitCode);
  // Hexadecimal for 16: the list is matched by value, and the message gives the code in decimal.
  KUDynamicAttrSet(kjaCancelExitCodes, &M->DynAttrs, "0x10", kdfString);
  kjob_t *S = Live("42[2]");
  KJGroupInit(S, "42", 2, M);
  S->CompletionCode = 16;
  ASSERT_EQ(SUCCESS, KJobArrayCancelIfMeetsPolicy(M, S));
  // The reason is written on the master, not on the sub-job that caused it, and the text ends in a
  // blank.
  ASSERT_NE(nullptr, M->MessageBuffer);
  EXPECT_STREQ("Sub-job 42[2] exit code 16 cancelled job array 42 with policy CancelOnExitCode. ",
               M->MessageBuffer->Data);
}

TEST_F(KJobArrayLifeTest, ExitCodeListsAreComparedNotExpanded)
{
  struct Row {
    const char *Text;
    long Code;
    kbool_t Want, WantBad;
  };
  // Numbers follow C notation: "010" is 8, and "0x10-0x20" runs from 16 to 32 and so holds 31. A
  // leading minus is a sign, so "-1" is one code and not a range. A part that does not read is
  // reported but does not spoil the others, as "bad+5" still matches 5. Reversed bounds, a third
  // bound and an overflowing number are bad; an empty list is not, it matches nothing.
  // "0-2147483647" would be unworkable if the range were written out code by code.
  const Row Rows[] = {
    {"3+10-12", 11, TRUE, FALSE},     {"3+10-12", 3, TRUE, FALSE},
    {"3+10-12", 9, FALSE, FALSE},     {"010", 8, TRUE, FALSE},
    {"0x10-0x20", 31, TRUE, FALSE},   {"0-2147483647", 2000000000, TRUE, FALSE},
    {"bad+5", 5, TRUE, TRUE},         {"99999999999", 5, FALSE, TRUE},
    {"12-10", 11, FALSE, TRUE},       {"1-2-3", 2, FALSE, TRUE},
    {"", 0, FALSE, FALSE},            {"-1", -1, TRUE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Text) + " / " + std::to_string(R.Code));
    // Neither TRUE nor FALSE, so a call that does not write Bad fails the comparison below.
    kbool_t Bad = 2;
    EXPECT_EQ(R.Want, KJobArrayExitCodeListMatches(R.Text, R.Code, &Bad));
    if (R.Want == FALSE) {
      EXPECT_EQ(R.WantBad, Bad);
    }
  }
}

TEST_F(KJobArrayLifeTest, MasterEndsWhenTheLastSubJobEnds)
{
  struct Row {
    const char *Name;
    KJobStateEnum Last;
    int WantCC;
  };
  const Row Rows[] = {
    {"all completed", kjsCompleted, 0},
    {"one removed", kjsRemoved, 271},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobOpsRecReset();
    kjob_t *M = Master({1, 2, 3});
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KJobLoadArray(M, EMsg)) << EMsg;
    // The counts start from three idle members. Each report moves a member from its old count to
    // the new one, so the first, for S1, leaves Active 1 and Idle 2.
    M->Array->Idle = 3;
    kjob_t *S1 = Find("42[1]"), *S2 = Find("42[2]"), *S3 = Find("42[3]");
    ASSERT_TRUE(S1 != nullptr && S2 != nullptr && S3 != nullptr);

    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S1, kjsRunning));
    EXPECT_EQ(1, M->Array->Active);
    EXPECT_EQ(2, M->Array->Idle);
    S1->State = kjsRunning;
    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S1, kjsCompleted));
    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S2, kjsCompleted));
    // S1 went from running to completed and S2 straight from idle to completed: nothing is active,
    // two are complete and S3 still holds the master open.
    EXPECT_EQ(0, M->Array->Active);
    EXPECT_EQ(2, M->Array->Complete);
    kjob_t *Filed = nullptr;
    EXPECT_EQ(FAILURE, KJobDirCTableFind("42", &Filed)) << "the master ended early";
    // The same report twice counts once.
    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S2, kjsCompleted));
    EXPECT_EQ(2, M->Array->Complete);

    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S3, R.Last));
    EXPECT_TRUE(M->Array->IsFinished());
    EXPECT_EQ(R.WantCC, M->CompletionCode);
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time), M->CompletionTime);
    // The master's end processing filed it with the completed jobs.
    EXPECT_EQ(SUCCESS, KJobDirCTableFind("42", &Filed));
    // The completed table holds the same object, not a copy, which is why M can still be read
    // after the master has ended.
    EXPECT_EQ(M, Filed);
    KJobTablesReset();
  }
}

// A member cancelled while it waited is Removed at once, and a recount counts it ended before
// its own end is processed; the last member's end then finished the array as a success
// (Completed, code 0), releasing afterok dependants. Also a member whose code came after its
// end was mirrored: the array's code is taken from the members when it ends.
TEST_F(KJobArrayLifeTest, ArrayWithAMemberCancelledBeforeItsEndIsProcessedFails)
{
  struct Row {
    const char *Name;
    KJobStateEnum Member2;
    int Code2;
    int WantCC;
    KJobStateEnum WantState;
  };
  // In the first two rows the member's code is 0, so 271 and the Removed state can only come from
  // the state it ended in. In the third the member completed with code 3: the array takes over the
  // code but still ends as Completed.
  const Row Rows[] = {
    {"member cancelled in the queue, recounted first", kjsRemoved, 0, 271, kjsRemoved},
    {"member vacated, recounted first", kjsVacated, 0, 271, kjsRemoved},
    {"member whose code came after its end", kjsCompleted, 3, 3, kjsCompleted},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobOpsRecReset();
    kjob_t *M = Master({1, 2, 3});
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KJobLoadArray(M, EMsg)) << EMsg;
    kjob_t *S1 = Find("42[1]"), *S2 = Find("42[2]"), *S3 = Find("42[3]");
    ASSERT_TRUE(S1 != nullptr && S2 != nullptr && S3 != nullptr);
    // Member 2 ends outside the mirroring (its state set, its end not processed yet); the
    // recount of the workload pass sees it ended.
    S2->State = R.Member2;
    // The recount reads the state from the job itself, so member 2 is counted although no
    // KJobArrayUpdateJobInfo call was made for it.
    ASSERT_EQ(SUCCESS, KJobArrayUpdate(M));
    EXPECT_EQ(1, M->Array->Complete);
    // Set after the recount on purpose. Member 2 is already counted as ended, so its code reaches
    // the master only if the members are read again when the array ends.
    S2->CompletionCode = R.Code2;
    // The other two end well.
    S1->State = kjsCompleted;
    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S1, kjsCompleted));
    S3->State = kjsCompleted;
    EXPECT_EQ(SUCCESS, KJobArrayUpdateJobInfo(S3, kjsCompleted));
    kjob_t *Filed = nullptr;
    ASSERT_EQ(SUCCESS, KJobDirCTableFind("42", &Filed)) << "the array did not end";
    ASSERT_EQ(M, Filed);
    EXPECT_EQ(R.WantCC, M->CompletionCode);
    EXPECT_EQ(R.WantState, M->State);
    KJobTablesReset();
  }
}

TEST_F(KJobArrayLifeTest, MirroringNeedsAMaster)
{
  kjob_t *S = Live("77[1]");
  EXPECT_EQ(FAILURE, KJobArrayUpdateJobInfo(S, kjsRunning)); // not a sub-job
  bmset(&S->IFlags, kjifIsArrayJob);
  // The group names the array but has a null master, so the sub-job mark alone is not enough for
  // the mirroring.
  KJGroupInit(S, "77", 1, nullptr);
  EXPECT_EQ(FAILURE, KJobArrayUpdateJobInfo(S, kjsRunning)); // no master
}

TEST_F(KJobArrayLifeTest, RecountFromTheTables)
{
  kjob_t *M = Master({1, 2, 3, 4, 5, 6});
  const KJobStateEnum States[] = {kjsRunning, kjsSuspended, kjsCompleted, kjsIdle};
  for (int I = 0; I < 4; I++) {
    const std::string Name = "42[" + std::to_string(I + 1) + "]";
    kjob_t *S = Live(Name.c_str());
    S->State = States[I];
    M->Array->Members[I + 1].Name = Name;
  }
  // Member 5 is gone after completing; member 6 is gone without an end.
  M->Array->Members[5] = kjsubjob_t{"42[5]", kjsCompleted};
  M->Array->Members[6] = kjsubjob_t{"42[6]", kjsRunning};
  ASSERT_EQ(SUCCESS, KJobArrayUpdate(M));
  // Running and suspended both count as active, members 1 and 2. Complete are member 3 and the
  // vanished member 5; idle is member 4. Member 6, recorded as running but without a job, is in
  // none of the three, so the counts add up to five of six and the array is not finished.
  EXPECT_EQ(2, M->Array->Active);
  EXPECT_EQ(2, M->Array->Complete);
  EXPECT_EQ(1, M->Array->Idle);
  EXPECT_EQ(kjsRunning, M->Array->Members[1].State);
  EXPECT_TRUE(bmisset(&Find("42[4]")->IFlags, kjifIsArrayJob));
  EXPECT_FALSE(M->Array->IsFinished());
  EXPECT_EQ(FAILURE, KJobArrayUpdate(Live("plain")));

  // A start value that no call should return, so that 6 and then 0 prove the writes. A null array
  // is an empty one, not an error; only a null result pointer fails.
  unsigned int Count = 99;
  EXPECT_EQ(SUCCESS, KJobArrayGetArrayCount(M->Array, &Count));
  EXPECT_EQ(6u, Count);
  EXPECT_EQ(SUCCESS, KJobArrayGetArrayCount(nullptr, &Count));
  EXPECT_EQ(0u, Count);
  EXPECT_EQ(FAILURE, KJobArrayGetArrayCount(M->Array, nullptr));
}

TEST_F(KJobArrayLifeTest, PartitionLockOnce)
{
  kjob_t *M = Master({1, 2});
  bmset(&M->Flags, kjfArrayMaster);
  kjob_t *S1 = Live("42[1]"), *S2 = Live("42[2]");
  for (kjob_t *S : {S1, S2}) {
    KJGroupInit(S, "42", (S == S1) ? 1 : 2, M);
    // Both sub-jobs start out allowed in partition 2, so the lock has to clear that bit as well as
    // set bit 3.
    bmset(&S->SpecPAL, 2);
  }
  M->Array->Members[1].Name = "42[1]";
  M->Array->Members[2].Name = "42[2]";
  kpar_t P{};
  P.Index = 3;
  // Asked for through S1 alone, yet S2 changes too: the lock goes by way of the master to all its
  // members.
  EXPECT_EQ(SUCCESS, KJobArrayLockToPartition(S1, &P));
  EXPECT_TRUE(bmisset(&M->Array->Flags, kjafPartitionLocked));
  for (kjob_t *S : {S1, S2}) {
    EXPECT_TRUE(bmisset(&S->SpecPAL, 3));
    EXPECT_FALSE(bmisset(&S->SpecPAL, 2));
  }
  // Locked: a later start elsewhere changes nothing.
  P.Index = 4;
  EXPECT_EQ(SUCCESS, KJobArrayLockToPartition(S2, &P));
  EXPECT_FALSE(bmisset(&S2->SpecPAL, 4));
  // The array is already locked at this point, which by itself gives SUCCESS, so the null
  // partition must be checked before the lock.
  EXPECT_EQ(FAILURE, KJobArrayLockToPartition(S1, nullptr));
}

TEST_F(KJobArrayLifeTest, TransitionSumsCountOnlyTheMastersSubJobs)
{
  ktransjob_t MJ, A, B, C;
  MJ.ArrayMasterID = 42;
  A.ArrayMasterID = B.ArrayMasterID = 42;
  C.ArrayMasterID = 43;
  // C carries the sub-job flag like the others, so only its master id, 43, keeps it out of the
  // sums.
  for (ktransjob_t *T : {&A, &B, &C})
    bmset(&T->TFlags, ktransfArraySubJob);
  A.MaxProcessorCount = 4;
  B.MaxProcessorCount = 2;
  C.MaxProcessorCount = 8;
  A.StartTime = 100;
  B.StartTime = 300;
  C.StartTime = 900;
  karray_t L{};
  KUArrayListCreate(&L, sizeof(void *), 4);
  for (ktransjob_t *T : {&A, &B, &C})
    KUArrayListAppendPtr(&L, T);
  // PC starts at 1 to show that the processor count is added to what the caller passes in: 1 + 4 +
  // 2 = 7. The start time is the latest among the master's own sub-jobs, 300, and not the 900 of
  // C.
  int PC = 1, JC = 0;
  unsigned long ST = 0;
  EXPECT_EQ(SUCCESS, KJobTransitionGetArrayProcCount(&MJ, &L, &PC));
  EXPECT_EQ(SUCCESS, KJobTransitionGetArrayJobCount(&MJ, &L, &JC));
  EXPECT_EQ(SUCCESS, KJobTransitionGetArrayRunningStartTime(&MJ, &L, &ST));
  EXPECT_EQ(7, PC);
  EXPECT_EQ(2, JC);
  EXPECT_EQ(300ul, ST);
  EXPECT_EQ(FAILURE, KJobTransitionGetArrayJobCount(&MJ, nullptr, &JC));
  KUArrayListFree(&L);
}

} // namespace

// A master loaded from its record has the array's description but no member record: it is
// rebuilt from the description and the members the tables hold; a member no table holds
// ended before the restart.
TEST_F(KJobArrayLifeTest, RestoreRebuildsALoadedMastersRecord)
{
  kjob_t *M = Live("42");
  bmset(&M->Flags, kjfArrayMaster);
  M->TemplateExtensions = new kjtx_t{};
  // Reads as the name "arr", the indices 1 to 4 and 7, and a limit of 2 after the percent sign,
  // hence Count 5 and Limit 2 below.
  KUStrDup(&M->TemplateExtensions->SpecArray, "arr[1-4,7]%2");
  const struct {
    const char *Name;
    KJobStateEnum State;
  } Members[] = {{"42[1]", kjsIdle}, {"42[2]", kjsRunning}, {"42[3]", kjsCompleted},
                 {"42[7]", kjsHold}};
  for (const auto &R : Members)
    Live(R.Name)->State = R.State;
  Live("43[4]"); // another array's member under the same index

  bmset(&M->IFlags, kjifWasLoadedFromCP);
  // TRUE says that all records are loaded, so a member without a job can be taken as ended at
  // once.
  ASSERT_EQ(SUCCESS, KJobArrayRestore(M, TRUE));
  ASSERT_NE(nullptr, M->Array);
  EXPECT_EQ(5, M->Array->Count);
  EXPECT_EQ(2, M->Array->Limit);
  // Member 4 has no job and becomes completed, and member 7, which is on hold, is recorded as
  // idle. That gives the counts further down: one active (2), two idle (1 and 7) and two complete
  // (3 and 4).
  const struct {
    int Index;
    const char *Name;
    KJobStateEnum State;
  } Want[] = {{1, "42[1]", kjsIdle}, {2, "42[2]", kjsRunning}, {3, "42[3]", kjsCompleted},
              {4, "42[4]", kjsCompleted}, {7, "42[7]", kjsIdle}};
  for (const auto &W : Want) {
    SCOPED_TRACE(W.Index);
    // Tested first, because indexing a map with a missing key would insert the very entry being
    // looked for.
    ASSERT_EQ(1u, M->Array->Members.count(W.Index));
    EXPECT_EQ(W.Name, M->Array->Members[W.Index].Name);
    EXPECT_EQ(W.State, M->Array->Members[W.Index].State);
  }
  for (const auto &R : Members) {
    kjob_t *S = Find(R.Name);
    EXPECT_TRUE(bmisset(&S->IFlags, kjifIsArrayJob)) << R.Name;
    EXPECT_TRUE(bmisset(&S->Flags, kjfArrayJob)) << R.Name;
  }
  EXPECT_FALSE(bmisset(&Find("43[4]")->IFlags, kjifIsArrayJob));
  EXPECT_EQ(1, M->Array->Active);
  EXPECT_EQ(2, M->Array->Idle);
  EXPECT_EQ(2, M->Array->Complete);
  EXPECT_EQ(FAILURE, KJobArrayRestore(M, TRUE)) << "a second rebuild";

  // At the master's own load its members may come later: one not loaded yet stays not known
  // until the recount, which finds it once loaded, or takes it as ended.
  kjob_t *L = Live("60");
  bmset(&L->Flags, kjfArrayMaster);
  bmset(&L->IFlags, kjifWasLoadedFromCP);
  L->TemplateExtensions = new kjtx_t{};
  KUStrDup(&L->TemplateExtensions->SpecArray, "arr[1-2]");
  ASSERT_EQ(SUCCESS, KJobArrayRestore(L, FALSE));
  ASSERT_NE(nullptr, L->Array);
  EXPECT_EQ(kjsNONE, L->Array->Members[1].State);
  EXPECT_EQ(kjsNONE, L->Array->Members[2].State);
  Live("60[1]")->State = kjsIdle; // loaded after its master
  // Settles both unknown members: 60[1] is in the tables by now and gives its state, while 60[2]
  // is still absent and is taken as completed.
  ASSERT_EQ(SUCCESS, KJobArrayUpdate(L));
  EXPECT_EQ(kjsIdle, L->Array->Members[1].State);
  EXPECT_EQ(kjsCompleted, L->Array->Members[2].State);
  EXPECT_EQ(1, L->Array->Idle);
  EXPECT_EQ(1, L->Array->Complete);
  EXPECT_TRUE(bmisset(&Find("60[1]")->IFlags, kjifIsArrayJob));

  // What cannot be rebuilt: no master, no description, a description or id that does not read.
  const struct {
    const char *Name, *Spec;
    bool Master;
  } Refused[] = {{"50", "a[1-2]", false}, {"51", nullptr, true}, {"52", "a[1-", true},
                 {"53", "a[1-2]%x", true}, {"x.y", "a[1-2]", true}};
  for (const auto &R : Refused) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(R.Name);
    if (R.Master)
      bmset(&J->Flags, kjfArrayMaster);
    if (R.Spec != nullptr) {
      J->TemplateExtensions = new kjtx_t{};
      KUStrDup(&J->TemplateExtensions->SpecArray, R.Spec);
    }
    EXPECT_EQ(FAILURE, KJobArrayRestore(J, TRUE));
    // A refusal must not leave a half-built record behind, since the functions above work on
    // whatever Array points to.
    EXPECT_EQ(nullptr, J->Array);
  }
}

// A master whose record lost its description (written by a server that could not rebuild it)
// is rebuilt from the members the tables hold once every record is loaded, and keeps that
// description from then on.
TEST_F(KJobArrayLifeTest, RestoreRebuildsAMasterThatLostItsDescriptionFromItsMembers)
{
  kjob_t *M = Live("80");
  bmset(&M->Flags, kjfArrayMaster);
  bmset(&M->IFlags, kjifWasLoadedFromCP);
  // With the description lost, the array's name is taken from here, giving "named" in front of the
  // brackets.
  KJobSetText(M, M->AName, "named");
  // Created as 3, then 1, so the order in "named[1,3]" has to come from sorting the indices and
  // not from the order of creation.
  for (int I : {3, 1}) {
    kjob_t *S = Live(("80[" + std::to_string(I) + "]").c_str());
    KJGroupInit(S, "80", I, M);
    bmset(&S->Flags, kjfArrayJob);
    S->State = (I == 1) ? kjsIdle : kjsCompleted;
  }
  kjob_t *Other = Live("81[2]"); // another array's member
  KJGroupInit(Other, "81", 2, nullptr);
  bmset(&Other->Flags, kjfArrayJob);
  // Shares the leading "80" with the real members but has no bracketed index, so a plain prefix
  // comparison would wrongly take it in and make the count 3.
  Live("80x"); // not a member

  EXPECT_EQ(FAILURE, KJobArrayRestore(M, FALSE)) << "members may still be loading";
  EXPECT_EQ(nullptr, M->Array);
  ASSERT_EQ(SUCCESS, KJobArrayRestore(M, TRUE));
  ASSERT_NE(nullptr, M->Array);
  EXPECT_EQ(2, M->Array->Count);
  ASSERT_NE(nullptr, M->TemplateExtensions);
  EXPECT_STREQ("named[1,3]", M->TemplateExtensions->SpecArray);
  EXPECT_TRUE(bmisset(&M->RMXSetAttrs, kxaArray)) << "the record carries it";
  EXPECT_EQ(1, M->Array->Idle);
  EXPECT_EQ(1, M->Array->Complete);
  EXPECT_TRUE(bmisset(&Find("80[1]")->IFlags, kjifIsArrayJob));
  EXPECT_FALSE(bmisset(&Other->IFlags, kjifIsArrayJob));
}
