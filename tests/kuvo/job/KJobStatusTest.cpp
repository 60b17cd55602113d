/*
 * Checks the questions asked about a job and the small updates made to it: its displayed state
 * word, whether it is blocked, reservation access, proxy rights, user flags, array names,
 * preemptees and parent containers. Tables that need a job make a live one for each row, with an
 * id built from the row's name, so holds and records of one row do not reach the next. The user,
 * default user and resource manager records belong to the fixture and are lent to jobs and to the
 * scheduler by pointer. Preemptees are first recorded as ids and then looked up and trimmed by the
 * readiness check, while the container tests link parents into the job's list by hand and must
 * unlink them before the end.
 */
#include "KJobStatus.h"

#include <string>

#include <gtest/gtest.h>

#include "KJobBlock.h"
#include "KJobEnv.h"
#include "KJobTestUtil.h"
#include "KULL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KVC.h"
#include "KVCDir.h"
#include "kuvo-global.h"

namespace {

class KJobStatusTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    U = kgcred_t{};
    Def = kgcred_t{};
    KUStrCpy(U.Name, "ann", sizeof(U.Name));
    RM = krm_t{};
  }
  void TearDown() override
  {
    // The proxy list is a heap string made by KUStrDup for a user record that lives in the
    // fixture, so the fixture has to release it.
    KUFree(&U.ProxyList);
    KJobTestBase::TearDown();
  }
  kgcred_t U{}, Def{};
  krm_t RM{};
};

// -- state words

TEST_F(KJobStatusTest, UIStateOfLiveJobs)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    KJobSubStateEnum Sub;
    std::initializer_list<KHoldTypeEnum> Holds;
    bool Canceled;
    const char *Want;
  };
  // Holds rank batch, then system, then user, and they show even when the state itself is idle.
  // The cancel mark changes the word only while the job is unfinished: a running job shows
  // Canceling, but removed and completed jobs keep their own word. Completed also wins over a
  // leftover prologue substate.
  const Row Rows[] = {
      {"plain", kjsIdle, kjsstNONE, {}, false, "Idle"},
      {"batch hold wins over user hold", kjsHold, kjsstNONE, {khUser, khBatch}, false, "BatchHold"},
      {"system hold", kjsIdle, kjsstNONE, {khSystem, khUser}, false, "SystemHold"},
      {"user hold", kjsIdle, kjsstNONE, {khUser}, false, "UserHold"},
      {"defer hold", kjsIdle, kjsstNONE, {khDefer}, false, "Deferred"},
      {"cancelled running job", kjsRunning, kjsstNONE, {}, true, "Canceling"},
      {"cancelled removed job", kjsRemoved, kjsstNONE, {}, true, "Removed"},
      {"cancelled completed job", kjsCompleted, kjsstProlog, {}, true, "Completed"},
      {"migrated", kjsRunning, kjsstMigrated, {}, false, "Migrated"},
      {"prologue", kjsRunning, kjsstProlog, {}, false, "Starting"},
      {"epilogue", kjsRunning, kjsstEpilog, {}, false, "Ending"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->State = R.State;
    J->SubState = R.Sub;
    for (KHoldTypeEnum H : R.Holds)
      bmset(&J->Hold, H);
    if (R.Canceled)
      bmset(&J->IFlags, kjifWasCanceled);
    // The old text shows that the result replaces the string and is not appended to it.
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, KJobGetUIState(J, S));
    EXPECT_EQ(R.Want, S);
  }
  std::string S;
  // The cast selects the overload for jobs; a bare nullptr would fit the one for transition
  // records as well.
  EXPECT_EQ(FAILURE, KJobGetUIState(static_cast<const kjob_t *>(nullptr), S));
}

TEST_F(KJobStatusTest, UIStateOfTransitionRecordsNeedsAManagerOrPurgeToShowCanceling)
{
  ktransjob_t T;
  T.State = kjsRunning;
  // On a transition record the cancel mark alone still reads Running. It shows as Canceling once a
  // destination manager is named, and a user hold added after that outranks both.
  bmset(&T.TFlags, ktransfWasCanceled);
  std::string S;
  EXPECT_EQ(SUCCESS, KJobGetUIState(&T, S));
  EXPECT_EQ("Running", S);
  T.DestinationRM = "pbs";
  EXPECT_EQ(SUCCESS, KJobGetUIState(&T, S));
  EXPECT_EQ("Canceling", S);
  bmset(&T.Hold, khUser);
  EXPECT_EQ(SUCCESS, KJobGetUIState(&T, S));
  EXPECT_EQ("UserHold", S);
}

TEST_F(KJobStatusTest, BlockedJobs)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Hold, Record, Reason, DependMsg;
    kbool_t Want;
  };
  // A hold or the deferred state blocks a job without any record, and a running job is not blocked
  // even with one. For an idle job the record must exist and be backed by a reason or a dependency
  // message; an empty record alone means nothing.
  const Row Rows[] = {
      {"held", kjsIdle, true, false, false, false, TRUE},
      {"deferred state", kjsDeferred, false, false, false, false, TRUE},
      {"running with a record", kjsRunning, false, true, true, false, FALSE},
      {"idle without record", kjsIdle, false, false, false, false, FALSE},
      {"record with a reason", kjsIdle, false, true, true, false, TRUE},
      {"empty record", kjsIdle, false, true, false, false, FALSE},
      {"empty record, dependency message", kjsIdle, false, true, false, true, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->State = R.State;
    if (R.Hold)
      bmset(&J->Hold, khUser);
    if (R.Record) {
      // The record is handed over to the job, so the test does not delete it.
      kjblockinfo_t *BI = new kjblockinfo_t{};
      BI->BlockReason = R.Reason ? kjneHold : kjneNONE;
      ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, nullptr, BI));
    }
    if (R.DependMsg)
      KUStrDup(&J->DependBlockMsg, "waits for 7");
    EXPECT_EQ(R.Want, KJobIsBlocked(J));
  }
  EXPECT_EQ(FALSE, KJobIsBlocked(nullptr));
}

// -- reservation access

TEST_F(KJobStatusTest, AddAccessKeepsOneEntryPerReservation)
{
  kjob_t *J = Live("acc");
  // With FALSE a job that has no list yet is refused and gets none. TRUE creates the list, after
  // which FALSE is enough to append r2.
  EXPECT_EQ(FAILURE, KJobAddAccess(J, "r1", FALSE));
  EXPECT_EQ(nullptr, J->RsvAList);
  EXPECT_EQ(SUCCESS, KJobAddAccess(J, "r1", TRUE));
  EXPECT_EQ(SUCCESS, KJobAddAccess(J, "r2", FALSE));
  // Adding r1 again succeeds without a second entry, so r2 stays at index 1 and the null that ends
  // the list at index 2.
  EXPECT_EQ(SUCCESS, KJobAddAccess(J, "r1", FALSE));
  ASSERT_NE(nullptr, J->RsvAList);
  EXPECT_STREQ("r1", J->RsvAList[0]);
  EXPECT_STREQ("r2", J->RsvAList[1]);
  EXPECT_EQ(nullptr, J->RsvAList[2]);
  EXPECT_EQ(FAILURE, KJobAddAccess(J, "", TRUE));
  EXPECT_EQ(FAILURE, KJobAddAccess(nullptr, "r1", TRUE));
}

TEST_F(KJobStatusTest, AddAccessRefusesAFullListAndKeepsItsEnd)
{
  kjob_t *J = Live("full");
  ASSERT_EQ(SUCCESS, KJobAddAccess(J, "r0", TRUE));
  // The first call created the list and filled index 0; this fills the rest up to KMAX_JOBRSVALIST
  // - 2. The last slot must stay null, because readers find the end of the list by it.
  for (int I = 1; I < KMAX_JOBRSVALIST - 1; I++)
    KUStrDup(&J->RsvAList[I], "x");
  // A name already present succeeds even in a full list, since it needs no slot; only a new one is
  // refused.
  EXPECT_EQ(SUCCESS, KJobAddAccess(J, "x", FALSE));
  EXPECT_EQ(FAILURE, KJobAddAccess(J, "new", FALSE));
  EXPECT_EQ(nullptr, J->RsvAList[KMAX_JOBRSVALIST - 1]);
}

// -- proxies and flags

TEST_F(KJobStatusTest, AllowProxy)
{
  struct Row {
    const char *Name;
    KRoleEnum Role;
    const char *ProxyList;
    bool Validate, DefaultValidate, RMValidates;
    int Want;
    bool Validated;
  };
  // The result is 0 for refused, 1 for allowed at once and 2 for left to the resource manager to
  // validate. Result 2 needs both a validation setting, on the user or the default user, and a
  // manager that can validate. Names in the list must match whole, so "bobby" does not let the
  // user act as "bob". Of the two administrator levels tested, only the first gives the right.
  const Row Rows[] = {
      {"plain user, no validation", kcalNONE, nullptr, false, false, true, 0, false},
      {"administrator", kcalAdmin1, nullptr, false, false, false, 1, false},
      {"administrator under validation", kcalAdmin1, nullptr, true, false, false, 1, true},
      {"listed", kcalNONE, "carl,bob", false, false, false, 1, false},
      {"prefix of a listed name", kcalNONE, "bobby", false, false, false, 0, false},
      {"validated by the manager", kcalNONE, nullptr, true, false, true, 2, false},
      {"default user's validation", kcalNONE, nullptr, false, true, true, 2, false},
      {"manager without validation", kcalNONE, nullptr, true, false, false, 0, false},
      {"level 2 administrator", kcalAdmin2, nullptr, false, false, false, 0, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    U.Role = R.Role;
    // The user record is shared by the rows, so a list left from the row before would grant its
    // right to the next one too.
    KUFree(&U.ProxyList);
    if (R.ProxyList != nullptr)
      KUStrDup(&U.ProxyList, R.ProxyList);
    U.ValidateProxy = R.Validate;
    Def.ValidateProxy = R.DefaultValidate;
    // The scheduler now points into the fixture, so the pointer has to be reset before the test
    // ends.
    KSched.DefaultU = &Def;
    RM.FuncURL[krmXJobValidate] = R.RMValidates ? "exec:///bin/validate" : "";
    J->SubmitRM = &RM;
    J->Credential.U = &U;
    EXPECT_EQ(R.Want, KJobAllowProxy(J, "bob"));
    EXPECT_EQ(R.Validated, bmisset(&J->IFlags, kjifIsValidated) == TRUE);
  }
  EXPECT_EQ(0, KJobAllowProxy(Live("noowner"), "bob"));
  EXPECT_EQ(0, KJobAllowProxy(nullptr, "bob"));
  KSched.DefaultU = nullptr;
}

TEST_F(KJobStatusTest, ApproveFlagsAllowsOnlyTheUserFlags)
{
  kjob_t *J = Live("flags");
  kbitmap_t BM;
  // An empty set and, further down, a null set both pass, as they ask for no flag that could be
  // refused.
  EXPECT_EQ(TRUE, KJobApproveFlags(J, &BM));
  bmset(&BM, kjfAdvRsv);
  bmset(&BM, kjfRestartable);
  bmset(&BM, kjfPreemptee);
  EXPECT_EQ(TRUE, KJobApproveFlags(J, &BM));
  // The list takes in both ends of the flag range, 0 and kjfLAST - 1. Each flag goes into a set of
  // its own, which shows that it is enough by itself to have the set refused.
  const int Reserved[] = {0, kjfRsvMap, kjfVCMaster, kjfLAST - 1};
  for (int F : Reserved) {
    SCOPED_TRACE(F);
    kbitmap_t One;
    bmset(&One, F);
    EXPECT_EQ(FALSE, KJobApproveFlags(J, &One));
  }
  EXPECT_EQ(TRUE, KJobApproveFlags(J, nullptr));
  EXPECT_EQ(FALSE, KJobApproveFlags(nullptr, &BM));
}

TEST_F(KJobStatusTest, JobFeatureNamesInBitOrder)
{
  KUStrCpy(KAList[keJFeature][1], "fast", KMAX_NAME);
  KUStrCpy(KAList[keJFeature][2], "big", KMAX_NAME);
  KUStrCpy(KAList[keJFeature][3], "gpu", KMAX_NAME);
  // The empty name ends the list of defined features after slot 3. Bit 5 therefore has no name and
  // is left out of the text without causing a failure.
  KAList[keJFeature][4][0] = '\0';
  // The name table is written directly, so the change has to be announced, both here and after the
  // names are wiped at the end.
  KAListNoteChange(keJFeature);
  kbitmap_t BM;
  bmset(&BM, 3);
  bmset(&BM, 1);
  bmset(&BM, 5); // beyond the last defined name
  char Out[KMAX_LINE] = "stale";
  EXPECT_EQ(SUCCESS, KUJobAttributesToString(&BM, Out));
  EXPECT_STREQ("fast,gpu", Out);
  kbitmap_t None;
  EXPECT_EQ(SUCCESS, KUJobAttributesToString(&None, Out));
  EXPECT_STREQ("", Out);
  EXPECT_EQ(FAILURE, KUJobAttributesToString(nullptr, Out));
  // The table is global; names left in it would be seen by later tests.
  for (int I = 1; I <= 3; I++)
    KAList[keJFeature][I][0] = '\0';
  KAListNoteChange(keJFeature);
}

// -- identity

TEST_F(KJobStatusTest, FreeSIDReleasesTheGridRecord)
{
  kjob_t *J = Live("sid");
  KJobSetText(J, J->SystemID, "peer");
  KJobSetText(J, J->SystemJID, "peer.7");
  J->Grid = new kjgrid_t{};
  // The grid record owns a string and a linked list, so there is more to release than the record
  // itself.
  KUStrDup(&J->Grid->User, "ann");
  KULLAdd(&J->Grid->SID, "peer", nullptr, nullptr, nullptr);
  EXPECT_EQ(SUCCESS, KJobFreeSID(J));
  EXPECT_EQ(nullptr, J->SystemID);
  EXPECT_EQ(nullptr, J->SystemJID);
  EXPECT_EQ(nullptr, J->Grid);
  // A second call finds nothing to free and still succeeds, so callers need not check first.
  EXPECT_EQ(SUCCESS, KJobFreeSID(J));
  EXPECT_EQ(FAILURE, KJobFreeSID(nullptr));
}

TEST_F(KJobStatusTest, ArrayMasterNameOfSubJobIds)
{
  struct Row {
    const char *Name, *In;
    int Want;
    const char *Master;
    int Index;
  };
  // The part before the bracket must be a positive number without a leading zero, while the index
  // may have one: "9[07]" gives 9 and 7, but "0123[4]" is refused. The twenty nines exceed a
  // 64-bit integer and fail instead of wrapping round.
  const Row Rows[] = {
      {"number and index", "123[4]", SUCCESS, "123", 4},
      {"index 0", "9[0]", SUCCESS, "9", 0},
      {"index with leading zero", "9[07]", SUCCESS, "9", 7},
      {"no index", "9[]", FAILURE, "", -1},
      {"leading zero", "0123[4]", FAILURE, "", -1},
      {"letters", "abc[4]", FAILURE, "", -1},
      {"zero master", "0[4]", FAILURE, "", -1},
      {"text before the bracket", "12x[4]", FAILURE, "", -1},
      {"no brackets", "123", FAILURE, "", -1},
      {"empty", "", FAILURE, "", -1},
      {"too large", "99999999999999999999[1]", FAILURE, "", -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Master[KMAX_NAME] = "";
    // The outputs start as an empty text and -1, and failing rows expect just these, so a refused
    // id must leave both untouched.
    int Index = -1;
    EXPECT_EQ(R.Want, KJobIDGetRavlenArrayMasterName(R.In, Master, &Index));
    EXPECT_STREQ(R.Master, Master);
    EXPECT_EQ(R.Index, Index);
  }
  char Master[KMAX_NAME];
  // The index is optional for the caller, but the buffer for the name is not.
  EXPECT_EQ(SUCCESS, KJobIDGetRavlenArrayMasterName("5[2]", Master, nullptr));
  EXPECT_EQ(FAILURE, KJobIDGetRavlenArrayMasterName("5[2]", nullptr, nullptr));
}

TEST_F(KJobStatusTest, GResChangeOnlyBeforeStartAndUnderWikiOrNoManager)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    KRMTypeEnum RMType; // krmtNONE: no destination manager
    kbool_t Want;
  };
  const Row Rows[] = {
      {"idle, no manager", kjsIdle, krmtNONE, TRUE},
      {"idle, wiki", kjsIdle, krmtWiki, TRUE},
      {"idle, pbs", kjsIdle, krmtPBS, FALSE},
      {"running, no manager", kjsRunning, krmtNONE, FALSE},
      {"starting, wiki", kjsStarting, krmtWiki, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->State = R.State;
    RM.Type = R.RMType;
    // The row without a manager needs a null pointer, not a manager record whose type is krmtNONE.
    J->DestinationRM = (R.RMType == krmtNONE) ? nullptr : &RM;
    EXPECT_EQ(R.Want, J->CanModifyGRes());
  }
}

// -- preemptees

TEST_F(KJobStatusTest, PreempteesAreRecordedOnlyUnderGuaranteedPreemption)
{
  kjob_t *J = Live("pre");
  KSched.GuaranteedPreemption = FALSE;
  // With the setting off the call reports success but records nothing, and does not even create
  // the job's extension record.
  EXPECT_EQ(SUCCESS, KJobAddPreempteeIDToList(J, "7"));
  EXPECT_EQ(nullptr, J->TemplateExtensions);
  KSched.GuaranteedPreemption = TRUE;
  EXPECT_EQ(SUCCESS, KJobAddPreempteeIDToList(J, "7"));
  // A repeated id and an empty one are both accepted without being added, which leaves the count
  // at 1.
  EXPECT_EQ(SUCCESS, KJobAddPreempteeIDToList(J, "7"));
  EXPECT_EQ(SUCCESS, KJobAddPreempteeIDToList(J, ""));
  ASSERT_NE(nullptr, J->TemplateExtensions);
  EXPECT_EQ(1, KULLGetCount(J->TemplateExtensions->Preemptees));
  EXPECT_EQ(FAILURE, KJobAddPreempteeIDToList(nullptr, "7"));
}

TEST_F(KJobStatusTest, PreemptorWaitsForPreempteesThatStillHoldResources)
{
  KSched.GuaranteedPreemption = TRUE;
  KSched.Iteration = 10;
  struct Row {
    const char *Name;
    KJobStateEnum State; // kjsLAST: the preemptee is gone
    unsigned long Start; // preemptee's start time; the preemption was at 1000
    kbool_t Want;
  };
  // A running preemptee is judged by its start time against the preemption at 1000. A start at 500
  // means it still holds its resources; a start at 1000 counts as a new start, so equality is
  // enough. A suspended or vanished preemptee no longer stands in the way, but a deferred one
  // does.
  const Row Rows[] = {
      {"requeued and idle", kjsIdle, 0, TRUE},
      {"gone", kjsLAST, 0, TRUE},
      {"suspended", kjsSuspended, 500, TRUE},
      {"running since before the preemption", kjsRunning, 500, FALSE},
      {"restarted after the preemption", kjsRunning, 1000, TRUE},
      {"deferred", kjsDeferred, 0, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The prefix keeps the preemptee's id apart from that of the preemptor, which is built from
    // the same row name.
    const std::string PName = ktest::JobID((std::string("p-") + R.Name).c_str());
    if (R.State != kjsLAST) {
      kjob_t *P = Live(PName.c_str());
      P->State = R.State;
      P->StartTime = R.Start;
    }
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->PreemptTime = 1000;
    // The iteration must lie before the current one, 10, or the job would have to wait whatever
    // the preemptee's state.
    J->PreemptIteration = 9;
    ASSERT_EQ(SUCCESS, KJobAddPreempteeIDToList(J, PName.c_str()));
    EXPECT_EQ(R.Want, KJobPreemptorIsReadyToStart(J));
    // The check also changes the list: a preemptee that has let go is removed from it, and one
    // that has not stays for the next check.
    EXPECT_EQ(R.Want == TRUE ? 0 : 1, KULLGetCount(J->TemplateExtensions->Preemptees))
        << "released preemptees are dropped";
  }
}

TEST_F(KJobStatusTest, PreemptorNeverStartsInThePreemptionIteration)
{
  KSched.GuaranteedPreemption = TRUE;
  KSched.Iteration = 10;
  kjob_t *J = Live("now");
  EXPECT_EQ(TRUE, KJobPreemptorIsReadyToStart(J)) << "no preemptees";
  // No job has this id, so the preemptee is no obstacle and only the iteration rule can hold the
  // preemptor back.
  ASSERT_EQ(SUCCESS, KJobAddPreempteeIDToList(J, "gone"));
  J->PreemptIteration = 10;
  EXPECT_EQ(FALSE, KJobPreemptorIsReadyToStart(J));
  J->PreemptIteration = 9;
  EXPECT_EQ(TRUE, KJobPreemptorIsReadyToStart(J));
}

// -- containers

TEST_F(KJobStatusTest, ParentContainersFollowTheStartedJobsPartition)
{
  kvc_t A{}, B{};
  // Partition 5 is the old content. It survives the update while the job is idle and is replaced,
  // not added to, once the job runs in partition 2.
  bmset(&A.PAL, 5);
  kjob_t *J = Live("vc");
  KULLAdd(&J->ParentVCs, "a", &A, nullptr, nullptr);
  KULLAdd(&J->ParentVCs, "b", &B, nullptr, nullptr);
  J->Req[0]->PtIndex = 2;
  J->State = kjsIdle;
  EXPECT_EQ(SUCCESS, J->UpdateParentVCPAL());
  EXPECT_EQ(TRUE, bmisset(&A.PAL, 5));
  J->State = kjsRunning;
  EXPECT_EQ(SUCCESS, J->UpdateParentVCPAL());
  EXPECT_EQ(FALSE, bmisset(&A.PAL, 5));
  EXPECT_EQ(TRUE, bmisset(&A.PAL, 2));
  EXPECT_EQ(TRUE, bmisset(&B.PAL, 2));
  // The containers are local variables, so the links are freed with no destructor and before the
  // containers go out of scope.
  KULLFree(&J->ParentVCs, nullptr);
}

TEST_F(KJobStatusTest, MasterContainerIsAdoptedOnceAndAnotherMasterRefuses)
{
  kjob_t *J = Live("m1");
  J->Credential.U = &U;
  EXPECT_EQ(SUCCESS, J->UpdateMasterVC()) << "not a master job: nothing to do";

  bmset(&J->Flags, kjfVCMaster);
  // Without the container library a container cannot be made; the job goes on.
  EXPECT_EQ(SUCCESS, J->UpdateMasterVC());
  EXPECT_EQ(nullptr, J->ParentVCs);

  KVCRegister();
  kvc_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KVCAllocate(&A, nullptr, "a"));
  ASSERT_EQ(SUCCESS, KVCAllocate(&B, nullptr, "b"));
  // The containers are linked by hand in a known order, since the update takes the first parent
  // that it may adopt.
  KULLAdd(&J->ParentVCs, "a", A, nullptr, nullptr);
  KULLAdd(&J->ParentVCs, "b", B, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, J->UpdateMasterVC());
  EXPECT_EQ("m1", A->CreateJob);
  EXPECT_TRUE(A->Owner.empty()) << "a job is no container owner";
  EXPECT_EQ(TRUE, bmisset(&A->Flags, kvcfDestroyWhenEmpty));
  EXPECT_EQ(TRUE, bmisset(&A->Flags, kvcfDestroyObjects));
  EXPECT_TRUE(B->CreateJob.empty()) << "only the first parent is adopted";

  // The next update finds its own container and keeps it.
  EXPECT_EQ(SUCCESS, J->UpdateMasterVC());
  EXPECT_EQ("m1", A->CreateJob);

  B->CreateJob = "other";
  // The first container is made to look unadopted again while the second has a foreign master. If
  // the update adopted a parent before it had looked at all of them, the first would be changed by
  // the time the refusal came.
  A->CreateJob.clear();
  A->Flags.clear();
  EXPECT_EQ(FAILURE, J->UpdateMasterVC()) << "a parent with another master refuses";
  EXPECT_TRUE(A->CreateJob.empty()) << "nothing is adopted on refusal";
  EXPECT_FALSE(bmisset(&A->Flags, kvcfDestroyObjects));
  // Only the links go, as no destructor is passed. The job is then without parents, which the next
  // step needs.
  KULLFree(&J->ParentVCs, nullptr);

  // Without parents the job makes its own container and joins it.
  EXPECT_EQ(SUCCESS, J->UpdateMasterVC());
  ASSERT_NE(nullptr, J->ParentVCs);
  const kvc_t *Own = static_cast<const kvc_t *>(J->ParentVCs->Ptr);
  ASSERT_NE(nullptr, Own);
  EXPECT_EQ("m1", Own->CreateJob);
  // The name is read only if the container has a member, so an empty one fails the comparison
  // instead of crashing the test.
  EXPECT_EQ("m1", std::string(Own->Jobs != nullptr ? Own->Jobs->Name : ""));
  // The job outlives this test body, so it leaves its container before the container library is
  // reset.
  KVCRemoveObjectParentVCs(J, kxoJob);
  KVCReset();
  KVCDirSet(nullptr);
}

} // namespace
