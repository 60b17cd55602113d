/*
 * Tests what happens to a job when it ends, from its final state to its effects on other jobs.
 * Most tests build an ended job with Ended and pass it to KJobProcessCompleted or
 * KJobProcessRemoved, which settle state, wall time, accounting and variables and then file the
 * record in the completed-job table or free it. Others call single steps directly, such as the
 * dependency, variable, machine and migration-failure handling. Accounting calls go to Rec and
 * manager operations to KJobOpsRec, so tests read there what was asked of the outside. The job
 * tables, KSched and KAM are global, which is why the fixture sets and clears them around a test.
 */
#include "KJobProcess.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "KVMForTests.h"

#include "KAMResponse.h"
#include "../KJobAMRecorder.h"
#include "KJobQueue.h"
#include "KJobTable.h"
#include "../KJobTestUtil.h"
#include "KMB.h"
#include "KTestDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KJobProcessTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KJobOpsRecReset();
    KSched.Time = 1700000000;
    // The largest int, so that no job is refused for its id until a test lowers the ceiling.
    KSched.MaxRecordedCJobID = 2147483647;
    KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), sizeof(KSched.CheckpointDir));
    KAM = KAccountingManager{};
    Rec = kjobrunrec_t{};
    // The recorder is a fixture member, so TearDown has to detach it before the object goes away.
    KJobAMSetRecorder(&Rec);
  }
  void TearDown() override
  {
    KJobAMSetRecorder(nullptr);
    KAM = KAccountingManager{};
    KVMForTestsClear();
    KJobOpsRecReset();
    KJobTestBase::TearDown();
  }

  // A live job in State that started at Start (0: never) and ended at End.
  static kjob_t *Ended(const char *Name, KJobStateEnum State, unsigned long Start,
                       unsigned long End, int CCode = 0)
  {
    kjob_t *J = Live(Name);
    // State and EState start out equal; the end has to change both, which the state table checks.
    J->State = J->EState = State;
    J->StartTime = Start;
    J->CompletionTime = End;
    J->CompletionCode = CCode;
    return J;
  }
  // Looks only among the completed jobs, so a null result means that the record was not filed
  // there, whatever the live table holds.
  static kjob_t *Done(const char *Name)
  {
    kjob_t *J = nullptr;
    return (KCJobTableFind(Name, &J) == SUCCESS) ? J : nullptr;
  }
  static std::string Var(kjob_t *J, const char *Name)
  {
    void *V = nullptr;
    if (KUHTGet(&J->Variables, Name, &V, nullptr) == FAILURE)
      return "<none>";
    return (V != nullptr) ? static_cast<const char *>(V) : "";
  }
  static bool HasMessage(const kjob_t *J, const std::string &Text)
  {
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      if (M->Data != nullptr && Text == M->Data)
        return true;
    return false;
  }
  static void SetVar(kjob_t *J, const char *Name, const char *Value,
                     std::initializer_list<int> Attrs)
  {
    kbitmap_t BM;
    for (int A : Attrs)
      bmset(&BM, A);
    // The variable table receives a heap copy together with KUFree to release it, so literals can
    // be passed in. A null Value makes a variable without any value, which is not the same as an
    // empty one.
    char *Copy = nullptr;
    if (Value != nullptr)
      KUStrDup(&Copy, Value);
    KUHTAdd(&J->Variables, Name, Copy, &BM, KUFree);
  }

  KTestTempDir Dir{"kuvo-jobend"};
  kjobrunrec_t Rec;
};

TEST_F(KJobProcessTest, NullArgumentsChangeNothing)
{
  kjob_t *J = nullptr;
  // Both levels of null are covered: no address at all, and an address holding no job.
  EXPECT_EQ(FAILURE, KJobProcessCompleted(nullptr));
  EXPECT_EQ(FAILURE, KJobProcessCompleted(&J));
  EXPECT_EQ(FAILURE, KJobProcessRemoved(nullptr));
  EXPECT_EQ(FAILURE, KJobProcessRemoved(&J));
  EXPECT_EQ(FAILURE, KJobProcessTerminated(nullptr, kjsCompleted));
}

TEST_F(KJobProcessTest, FinalStateFollowsProcessorAndEntryState)
{
  struct Row {
    const char *Name;
    bool Removed; // KJobProcessRemoved, else KJobProcessCompleted
    KJobStateEnum In;
    bool Started, ArrayMaster, Cancelled;
    KJobStateEnum Want;
  };
  // Through the completed route a job that ran ends Completed and an idle one Vacated, while an
  // array master, which does not run itself, ends Completed unless it was cancelled. Through the
  // removed route having started is what matters: started gives Vacated, not started gives
  // Removed. A job already Completed keeps that state, and one already Removed keeps it unless the
  // removed route finds that it had started.
  const Row Rows[] = {
      {"c-running", false, kjsRunning, true, false, false, kjsCompleted},
      {"c-starting", false, kjsStarting, true, false, false, kjsCompleted},
      {"c-idle", false, kjsIdle, false, false, false, kjsVacated},
      {"c-master-cancelled", false, kjsIdle, false, true, true, kjsRemoved},
      {"c-master", false, kjsHold, false, true, false, kjsCompleted},
      {"c-already-removed", false, kjsRemoved, true, false, false, kjsRemoved},
      {"r-running", true, kjsRunning, true, false, false, kjsVacated},
      {"r-idle", true, kjsIdle, false, false, false, kjsRemoved},
      {"r-deferred", true, kjsDeferred, false, false, false, kjsRemoved},
      {"r-removed-started", true, kjsRemoved, true, false, false, kjsVacated},
      {"r-removed-never-started", true, kjsRemoved, false, false, false, kjsRemoved},
      {"r-completed", true, kjsCompleted, true, false, false, kjsCompleted},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Ended(R.Name, R.In, R.Started ? 1699990000 : 0, 1699999000);
    if (R.ArrayMaster)
      bmset(&J->Flags, kjfArrayMaster);
    if (R.Cancelled)
      bmset(&J->IFlags, kjifWasCanceled);
    kjob_t *JP = J;
    ASSERT_EQ(SUCCESS, R.Removed ? KJobProcessRemoved(&JP) : KJobProcessCompleted(&JP));
    // The record itself moves to the completed table. It is not copied, so pointers to it stay
    // good.
    ASSERT_EQ(J, JP);
    ASSERT_EQ(J, Done(R.Name));
    EXPECT_EQ(R.Want, J->State);
    EXPECT_EQ(J->State, J->EState);
    EXPECT_TRUE(bmisset(&J->IFlags, kjifCompletedJob));
  }
  // Every ended job must also have left the live table.
  EXPECT_EQ(0, KJobTableSize());
}

TEST_F(KJobProcessTest, WallTimeComesFromTheRunLessSuspension)
{
  kjob_t *J = Ended("ran", kjsRunning, 1699990000, 1699990600);
  // The run lasted 600 seconds, of which 100 were suspended, leaving 500.
  J->SWallTime = 100;
  kjob_t *JP = J;
  KJobProcessCompleted(&JP);
  EXPECT_EQ(500, J->AWallTime);

  kjob_t *K = Ended("reported", kjsRunning, 1699990000, 1699990600);
  // The manager's 700 is above the 600 computed from the times, and the larger value is kept.
  K->Req[0]->RMWTime = 700; // the manager saw it run longer
  JP = K;
  KJobProcessCompleted(&JP);
  EXPECT_EQ(700, K->AWallTime);

  kjob_t *N = Ended("never", kjsIdle, 0, 1699990600);
  // A start time of 0 means that it never ran. Subtracting it would give a wall time of more than
  // fifty years, so the value already there has to stay.
  N->AWallTime = 42;
  JP = N;
  KJobProcessCompleted(&JP);
  EXPECT_EQ(42, N->AWallTime);
}

// The end event names the completion time in local time as strftime's "%FT%T.000%z" gives
// it, for zones east and west of UTC, with and without summer time and with minutes in the
// offset, for a failed end too, and for a year the short road does not take.
TEST_F(KJobProcessTest, EndEventShowsTheCompletionTimeAsStrftimeDoes)
{
  struct Row {
    const char *Zone;
    unsigned long End;
    int CCode;
  };
  const Row Rows[] = {
      {"UTC0", 1699999000, 0},
      {"EST5EDT,M3.2.0,M11.1.0", 1699999000, 0},  // standard time
      {"EST5EDT,M3.2.0,M11.1.0", 1689999000, 3},  // summer time, failed
      {"<+0530>-5:30", 1700000000 - 19800 + 59, 0}, // just past midnight there
      {"<-0330>3:30", 946684799, 1},              // the last second of 1999 in UTC
      {"<+1245>-12:45", 1709164800, 0},           // 29 February 2024
      {"UTC0", 253402300800UL, 0},                // the year 10000
      {"<-0000>0", 1, 0},
  };
  const char *Was = getenv("TZ");
  // A copy is kept because setenv may invalidate the string that getenv returned. Later on, Was is
  // compared with null but no longer read.
  const std::string Saved = (Was != nullptr) ? Was : "";
  int Case = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Zone) + " " + std::to_string(R.End));
    setenv("TZ", R.Zone, 1);
    // localtime_r need not read TZ again by itself, so tzset has to follow the change before any
    // time is converted.
    tzset();
    const time_t T = static_cast<time_t>(R.End);
    struct tm TM {};
    ASSERT_NE(nullptr, localtime_r(&T, &TM));
    char Want[64];
    ASSERT_GT(strftime(Want, sizeof(Want), "%FT%T.000%z", &TM), 0U);
    const std::string Name = "end" + std::to_string(Case++);
    // The start is 1, not 0, so the job counts as started even in the row that ends at second 1.
    kjob_t *J = Ended(Name.c_str(), kjsRunning, 1, R.End, R.CCode);
    KTestLog Log;
    Log.Start(9);
    kjob_t *JP = J;
    ASSERT_EQ(SUCCESS, KJobProcessCompleted(&JP));
    const std::string Text = Log.Text();
    const char *How = (R.CCode == 0) ? " finished successfully at " : " failed at ";
    // The exit code picks the wording, and the time must match strftime character for character,
    // offset included.
    const std::string Line = "Job " + Name + How + Want + ".";
    EXPECT_NE(std::string::npos, Text.find(Line)) << Line << "\n" << Text;
  }
  if (Was != nullptr)
    setenv("TZ", Saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(KJobProcessTest, AccountingChoosesEndOrDeletion)
{
  struct Row {
    const char *Name;
    bool Removed;
    KAMJobChargePolicyEnum Policy;
    bool Started;
    int CCode;
    long Ran, WCLimit;
    const char *Want; // the registration, "" for none
  };
  // Policy All registers an end for whatever started, even after a failure. Policy Successful
  // looks at the exit code on the completed route, but on the removed route at whether the job
  // used its full limit: 600 of 600 seconds is an end, 599 a deletion. A job that never started is
  // a deletion on either route.
  const Row Rows[] = {
      {"c-none", false, kamjcpNONE, true, 0, 100, 600, ""},
      {"c-all-never-started", false, kamjcpAll, false, 0, 0, 600, "Delete"},
      {"c-all-failed", false, kamjcpAll, true, 3, 100, 600, "End"},
      {"c-successful-failed", false, kamjcpSuccessful, true, 3, 100, 600, "Delete"},
      {"c-successful-ok", false, kamjcpSuccessful, true, 0, 100, 600, "End"},
      {"r-never-started", true, kamjcpAll, false, 0, 0, 600, "Delete"},
      {"r-successful-full-run", true, kamjcpSuccessful, true, 0, 600, 600, "End"},
      {"r-successful-short-run", true, kamjcpSuccessful, true, 0, 599, 600, "Delete"},
      {"r-all-short-run", true, kamjcpAll, true, 0, 10, 600, "End"},
  };
  KUStrCpy(KAM.Name, "am1", sizeof(KAM.Name));
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KAM.JobChargePolicy = R.Policy;
    Rec.Calls.clear();
    const unsigned long Start = R.Started ? 1699990000 : 0;
    // A job that never started gets an end time as well, so it is the zero start alone that tells
    // the two apart.
    kjob_t *J = Ended(R.Name, kjsRunning, Start, 1699990000 + R.Ran, R.CCode);
    J->WCLimit = R.WCLimit;
    kjob_t *JP = J;
    R.Removed ? KJobProcessRemoved(&JP) : KJobProcessCompleted(&JP);
    // The recorder's text for one blocking call, for example "End:c-all-failed:blocking;".
    // Comparing the whole string also rules out a second call.
    const std::string Want =
        (R.Want[0] == '\0') ? "" : std::string(R.Want) + ":" + R.Name + ":blocking;";
    EXPECT_EQ(Want, Rec.Calls);
  }

  // Without an accounting manager nothing is registered.
  KAM = KAccountingManager{};
  Rec.Calls.clear();
  kjob_t *J = Ended("no-am", kjsRunning, 1699990000, 1699990100);
  KJobProcessCompleted(&J);
  EXPECT_EQ("", Rec.Calls);
}

TEST_F(KJobProcessTest, AFailedChargeDoesNotStopTheEnd)
{
  KUStrCpy(KAM.Name, "am1", sizeof(KAM.Name));
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  KAM.JobChargePolicy = kamjcpAll;
  // The charge is refused for lack of funds, but the job has already ended, so it must still be
  // filed as Completed and the call must succeed.
  Rec.AMResult[kamactEnd] = FAILURE;
  Rec.AMCode = ks3cNoFunds;
  Rec.AMMessage = "no funds";
  kjob_t *J = Ended("j1", kjsRunning, 1699990000, 1699990100);
  kjob_t *JP = J;
  EXPECT_EQ(SUCCESS, KJobProcessCompleted(&JP));
  EXPECT_EQ("End:j1:blocking;", Rec.Calls);
  EXPECT_EQ(J, Done("j1"));
  EXPECT_EQ(kjsCompleted, J->State);
}

TEST_F(KJobProcessTest, RefusedRecordIsFreedButAFiledOneIsLeftAlone)
{
  // A different completed job holds the name: the ending job goes.
  kjob_t *Other = nullptr;
  kjob_t *J = Ended("j1", kjsRunning, 1699990000, 1699990100);
  ASSERT_EQ(SUCCESS, KJobCreate("j1", FALSE, &Other, nullptr));
  // Put straight into the completed table, so that the ending job finds its name taken by a
  // different record.
  ASSERT_EQ(SUCCESS, KCJobTableInsert("j1", Other));
  kjob_t *JP = J;
  EXPECT_EQ(SUCCESS, KJobProcessCompleted(&JP));
  // Null tells the caller that the record was freed. J still holds the old address and must not be
  // used from here on.
  EXPECT_EQ(nullptr, JP);
  EXPECT_EQ(0, KJobTableSize());
  EXPECT_EQ(Other, Done("j1"));

  // The id ceiling refuses it too.
  KSched.MaxRecordedCJobID = 1000;
  // A numeric name above the ceiling of 1000 is kept out of the table, with the same result as a
  // taken name.
  JP = Ended("1001", kjsRunning, 1699990000, 1699990100);
  EXPECT_EQ(SUCCESS, KJobProcessRemoved(&JP));
  EXPECT_EQ(nullptr, JP);
  EXPECT_EQ(nullptr, Done("1001"));

  // Ending a record that is already in the table keeps it there, whole.
  kjob_t *K = Ended("k1", kjsRunning, 1699990000, 1699990100);
  JP = K;
  ASSERT_EQ(SUCCESS, KJobProcessCompleted(&JP));
  // The name is taken again, but by this very record. Treating that as a duplicate would free a
  // job the table still points to, so the two have to be told apart by address.
  JP = K;
  EXPECT_EQ(SUCCESS, KJobProcessRemoved(&JP));
  EXPECT_EQ(K, JP);
  EXPECT_EQ(K, Done("k1"));
  EXPECT_STREQ("k1", K->Name);
}

TEST_F(KJobProcessTest, BeforeDependenciesCountForOnCountJobs)
{
  kjob_t *W = Live("waiter");
  W->Depend = new kdepend_t{};
  // The waiter is the job whose count moves; the jobs that end name it as the target of their own
  // dependency.
  W->Depend->Type = kdJobOnCount;
  KUStrDup(&W->Depend->Value, "2");

  struct Row {
    const char *Name;
    KDependEnum Type;
    int CCode;
    int WantCount; // the waiter's count afterwards
  };
  // The count carries over from row to row, starting at 0: a success adds one (1), a failure that
  // does not match its type changes nothing (1), a matching failure takes one off (0) and "any"
  // takes off another (-1).
  const Row Rows[] = {
      {"ok-on-success", kdJobBeforeSuccessful, 0, 1},
      {"ok-on-failure", kdJobBeforeSuccessful, 2, 1}, // not counted
      {"notok-on-failure", kdJobBeforeFailed, 2, 0},
      {"any", kdJobBeforeAny, 0, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Ended(R.Name, kjsRunning, 1699990000, 1699990100, R.CCode);
    J->Depend = new kdepend_t{};
    J->Depend->Type = R.Type;
    KUStrDup(&J->Depend->Value, "waiter");
    ASSERT_EQ(SUCCESS, KJobProcessTerminated(J, kjsCompleted));
    // The second call must leave the count alone, so the waiter has to remember who was counted.
    ASSERT_EQ(SUCCESS, KJobProcessTerminated(J, kjsCompleted)); // a job counts once
    EXPECT_EQ(R.WantCount, W->Depend->ICount);
  }
  // DepList is that memory: three of the four jobs are in it, as the one whose type did not match
  // was never counted.
  EXPECT_EQ(3, KULLGetCount(W->Depend->DepList));
  EXPECT_EQ(SUCCESS, KULLCheck(W->Depend->DepList, "notok-on-failure", nullptr));

  // A vanished target is passed over.
  kjob_t *J = Ended("orphan", kjsRunning, 1699990000, 1699990100);
  J->Depend = new kdepend_t{};
  J->Depend->Type = kdJobBeforeAny;
  KUStrDup(&J->Depend->Value, "gone");
  EXPECT_EQ(SUCCESS, KJobProcessTerminated(J, kjsCompleted));
}

TEST_F(KJobProcessTest, VariablesAreSettledAtTheEnd)
{
  const std::string LongName(2000, 'v'); // kept whole, never cut
  kjob_t *J = Ended("j1", kjsRunning, 1699990000, 1699990100, 3);
  // An increment variable without a value counts from zero, so the first pass makes it 1.
  SetVar(J, "runs", nullptr, {ktvaIncr});
  SetVar(J, "seen", "41", {ktvaIncr});
  SetVar(J, LongName.c_str(), "9", {ktvaIncr});
  SetVar(J, "CCODE", "old", {});

  // Running: counters move, the exit code is not final yet.
  KJobProcessTVariables(J);
  EXPECT_EQ("1", Var(J, "runs"));
  EXPECT_EQ("42", Var(J, "seen"));
  EXPECT_EQ("10", Var(J, LongName.c_str()));
  EXPECT_EQ("old", Var(J, "CCODE"));

  // The exit code is written now that the state is final. The counters move once more, so the
  // function is not repeatable without effect and should run once per end.
  J->State = kjsCompleted;
  KJobProcessTVariables(J);
  EXPECT_EQ("3", Var(J, "CCODE"));
  EXPECT_EQ("2", Var(J, "runs"));
}

TEST_F(KJobProcessTest, VariablesAreExportedToTheGroupMaster)
{
  kjob_t *M = Live("master");
  SetVar(M, "count", "41", {});
  kjob_t *J = Ended("member", kjsCompleted, 1699990000, 1699990100, 5);
  J->JGroup = new kjobgroup_t{};
  // The group is tied to its master by name, which must match a live job for the export to find
  // it.
  KUStrCpy(J->JGroup->Name, "master", sizeof(J->JGroup->Name));
  SetVar(J, "count", "7", {ktvaIncr, ktvaExport});
  SetVar(J, "out", "x", {ktvaExport});
  // With both attributes set, the ban on export wins.
  SetVar(J, "private", "p", {ktvaExport, ktvaNoExport});
  // It has no export attribute, yet it reaches the master below: the exit code is filled in and
  // passed on by its name.
  SetVar(J, "ccode", "", {});

  KJobProcessTVariables(J);
  kbitmap_t BM;
  void *V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&M->Variables, "count", &V, &BM));
  // The master's 41 becomes 42. The member's own 8 does not overwrite it, so several members can
  // add to one counter.
  EXPECT_STREQ("42", static_cast<const char *>(V)); // the master's own counter moves on
  EXPECT_TRUE(bmisset(&BM, ktvaExport));
  EXPECT_EQ("8", Var(J, "count"));
  EXPECT_EQ("x", Var(M, "out"));
  EXPECT_EQ("<none>", Var(M, "private"));
  ASSERT_EQ(SUCCESS, KUHTGet(&M->Variables, "ccode", &V, &BM));
  EXPECT_STREQ("5", static_cast<const char *>(V));
  EXPECT_TRUE(bmisset(&BM, ktvaNoExport)); // computed values go no further
}

TEST_F(KJobProcessTest, DestroyActionEndsOrReleasesTheReceivingJob)
{
  for (int CCode : {0, 1}) {
    SCOPED_TRACE(CCode);
    KJobOpsRec.Calls.clear();
    const std::string RName = "target" + std::to_string(CCode);
    kjob_t *R = Live(RName.c_str());
    R->State = kjsRunning;
    // The mark is kept in both Flags and SpecFlags, so a failed destroy has to clear both before
    // another can be submitted.
    bmset(&R->Flags, kjfDestroyTemplateSubmitted);
    bmset(&R->SpecFlags, kjfDestroyTemplateSubmitted);
    kjob_t *A = Ended(("destroy" + std::to_string(CCode)).c_str(), kjsRunning, 1699990000,
                      1699990100, CCode);
    A->TemplateExtensions = new kjtx_t{};
    A->TemplateExtensions->TJobAction = ktjatDestroy;
    KUStrDup(&A->TemplateExtensions->JobReceivingAction, RName.c_str());
    KJobProcessCompleted(&A);

    if (CCode == 0) {
      EXPECT_TRUE(bmisset(&R->IFlags, kjifDestroyByDestroyTemplate));
      // Fatal on purpose, because front() on an empty list is undefined.
      ASSERT_FALSE(KJobOpsRec.Calls.empty());
      EXPECT_EQ("KRMJobCancel " + RName + " msg='" + RName + " ended by destroy action job " +
                    "destroy0\n' remote=0",
                KJobOpsRec.Calls.front());
    } else {
      // A failed destroy lets another be submitted; nothing is cancelled.
      EXPECT_FALSE(bmisset(&R->Flags, kjfDestroyTemplateSubmitted));
      EXPECT_FALSE(bmisset(&R->SpecFlags, kjfDestroyTemplateSubmitted));
      EXPECT_TRUE(KJobOpsRec.Calls.empty());
    }
  }
}

TEST_F(KJobProcessTest, VMDestroyJobClearsTheMachinesMarks)
{
  kvm_t *VP = KVMForTests("vm1");
  ASSERT_NE(nullptr, VP);
  kvm_t &V = *VP;
  V.Flags.clear();
  bmset(&V.Flags, kvmfDestroyed);
  bmset(&V.Flags, kvmfDestroyPending);
  bmset(&V.Flags, kvmfDestroySubmitted);
  kjob_t *R = Live("tracker");
  R->System = new ksysjob_t{};
  // The machine is reached in two steps: the destroy job names the receiving job, and that job's
  // System record names the machine.
  R->System->VM = "vm1";
  bmset(&R->Flags, kjfDestroyTemplateSubmitted);
  kjob_t *A = Live("destroyer");
  A->System = new ksysjob_t{};
  A->System->JobType = ksjtGeneric;
  A->TemplateExtensions = new kjtx_t{};
  A->TemplateExtensions->TJobAction = ktjatDestroy;
  KUStrDup(&A->TemplateExtensions->JobReceivingAction, "tracker");

  EXPECT_EQ(SUCCESS, __KJobProcessVMDestroy(A));
  EXPECT_TRUE(bmisclear(&V.Flags));
  EXPECT_FALSE(bmisset(&R->Flags, kjfDestroyTemplateSubmitted));

  // The machine is gone: the job's mark is still cleared, the result says so.
  bmset(&R->Flags, kjfDestroyTemplateSubmitted);
  // This releases the machine, so V must not be used after it.
  KVMForTestsClear();
  EXPECT_EQ(FAILURE, __KJobProcessVMDestroy(A));
  EXPECT_FALSE(bmisset(&R->Flags, kjfDestroyTemplateSubmitted));
  // With another job type the function succeeds without acting, although the machine that made the
  // call above fail is still missing.
  A->System->JobType = ksjtVMTracking; // only generic jobs act
  EXPECT_EQ(SUCCESS, __KJobProcessVMDestroy(A));
}

TEST_F(KJobProcessTest, MigrateFailureMessagesAndPartitionBars)
{
  krm_t R{};
  KUStrCpy(R.Name, "rm1", sizeof(R.Name));
  // Ties the manager to partition 1, the one that is barred when the failure is lasting. Partition
  // 2 has to stay open in every row.
  R.PtIndex = 1;
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  KPar[1].Index = 1;
  KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
  KPar[2].Index = 2;
  struct Row {
    const char *Name;
    KStatusCodeEnum SC;
    kbool_t Transient;
    bool Message, Barred;
  };
  // Bad parameters, missing rights and a partial result bar the partition, while a timeout does
  // not. A remote failure bars it unless RemoteFailTransient says that it may pass. The partial
  // case is the one that leaves no message on the job.
  const Row Rows[] = {
      {"bad-param", kscBadParam, FALSE, true, true},
      {"no-auth", kscNoAuth, FALSE, true, true},
      {"partial", kscPartial, FALSE, false, true},
      {"remote", kscRemoteFailure, FALSE, true, true},
      {"remote-transient", kscRemoteFailure, TRUE, true, false},
      {"timeout", kscTimeout, FALSE, true, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSched.RemoteFailTransient = Rw.Transient;
    kjob_t *J = Live(Rw.Name);
    bmset(&J->SysPAL, 1);
    bmset(&J->SysPAL, 2);
    bmset(&J->PAL, 1);
    bmset(&J->PAL, 2);
    // The text handed in is the peer's reason, which is appended to the message attached to the
    // job.
    char EMsg[KMAX_LINE] = "peer refused";
    ASSERT_EQ(SUCCESS, KJobProcessMigrateFailure(J, &R, EMsg, Rw.SC));
    EXPECT_EQ(Rw.Message, HasMessage(J, "cannot migrate job to RM rm1 - peer refused"));
    EXPECT_EQ(Rw.Barred, !bmisset(&J->PAL, 1));
    EXPECT_TRUE(bmisset(&J->PAL, 2));
  }
  // The base fixture is not relied on to clear these two entries, so they are emptied by hand.
  KPar[1] = kpar_t{};
  KPar[2] = kpar_t{};
}

TEST_F(KJobProcessTest, MigrateFailureWithoutReasonNamesTheMissingNode)
{
  krm_t R{};
  KUStrCpy(R.Name, "rm1", sizeof(R.Name));
  kjob_t *J = Live("j1");
  // An empty reason with no error code makes the function write its own explanation into this
  // buffer, which is why a null buffer is refused below. Nothing is attached to the job.
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KJobProcessMigrateFailure(J, &R, EMsg, kscNoError));
  EXPECT_STREQ("job j1 has no requested node list", EMsg);
  EXPECT_EQ(nullptr, J->MessageBuffer);
  EXPECT_EQ(FAILURE, KJobProcessMigrateFailure(J, nullptr, EMsg, kscNoError));
  EXPECT_EQ(FAILURE, KJobProcessMigrateFailure(J, &R, nullptr, kscNoError));
}
