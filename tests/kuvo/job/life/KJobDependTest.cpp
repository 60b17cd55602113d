// Job dependencies: texts to records, partners, the cycle check, and the dependency test
// under each missing-dependency action.
#include "KJobDepend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KJobDependCheck.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "../KJobTestUtil.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Every test builds its jobs through Job, gives them dependencies, and compares the resulting
// chain as text through Chain. Jobs start in the live table, and only Complete moves one to the
// completed table.
class KJobDependTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    // The clock stands 10,000,000 seconds after the 1690000000 that Job writes as start and
    // completion time, so those times always lie in the past. It is set after the base SetUp so
    // that this value is the one the test runs with.
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    // KJobsReadyToRun is a global that the last two tests fill through the code under test. An
    // entry left over would let a later check for a non-null list pass without any work done.
    KULLFree(&KJobsReadyToRun, nullptr);
    KJobsReadyToRun = nullptr;
    KJobTestBase::TearDown();
  }
  // A live job in State with exit code CC.
  static kjob_t *Job(const char *Name, KJobStateEnum State = kjsIdle, int CC = 0)
  {
    kjob_t *J = Live(Name);
    J->State = State;
    J->CompletionCode = CC;
    // Both times are set even for an idle or running job, so rows that differ in outcome differ
    // through State, CC and the table the job is in, not through missing times.
    J->StartTime = J->CompletionTime = 1690000000;
    return J;
  }
  // Moves J from the live to the completed table.
  static void Complete(kjob_t *J)
  {
    // Removal comes first, so the job is not in both tables at once. A fatal assertion returns
    // only from this helper: if the removal fails, the insert is skipped but the calling test
    // carries on.
    ASSERT_EQ(SUCCESS, KJobTableRemove(J->Name));
    ASSERT_EQ(SUCCESS, KCJobTableInsert(J->Name, J));
  }
  // The chain of J as "type:value" items.
  static std::string Chain(const kjob_t *J)
  {
    std::string Out;
    // Items follow the NextAnd order, so a comparison also checks the order of the records. A null
    // Value prints as nothing and a null SValue drops the bar: "set:STAGE" has no second string,
    // while "eq:STAGE|3" has "3" in SValue.
    for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
      if (!Out.empty())
        Out += ' ';
      Out += KDependType[D->Type];
      Out += ':';
      Out += (D->Value != nullptr) ? D->Value : "";
      if (D->SValue != nullptr)
        Out += std::string("|") + D->SValue;
    }
    return Out;
  }
};

TEST_F(KJobDependTest, TextsBecomeRecords)
{
  Job("12");
  Job("13");
  struct Row {
    const char *Name, *Text, *Want;
  };
  // The ampersand and the comma both separate clauses, while a further colon adds another job
  // under the same type word. No job mybuild exists here, and its row still succeeds: without
  // kjifSubmitEval an unknown name is stored as it stands.
  const Row Rows[] = {
    {"two jobs of one clause", "afterok:12:13", "jobsuccessfulcomplete:12 jobsuccessfulcomplete:13"},
    {"two clauses", "after:12&afterany:13", "jobstart:12 jobcomplete:13"},
    {"comma clauses", "afternotok:12,before:13", "jobfailedcomplete:12 before:13"},
    {"a bare id means afterany", "12", "jobcomplete:12"},
    {"by job name", "jobname.mybuild", "jobcomplete:mybuild"},
    {"host part dropped", "afterok:12@otherhost", "jobsuccessfulcomplete:12"},
    {"array word folds", "afterokarray:12", "jobsuccessfulcomplete:12"},
    {"variable set", "set:STAGE", "set:STAGE"},
    {"variable compare", "eq:STAGE|3", "eq:STAGE|3"},
    {"the same twice is stored once", "afterok:12&afterok:12", "jobsuccessfulcomplete:12"},
    {"case of the word", "AfterOK:13", "jobsuccessfulcomplete:13"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row needs a job 20 with an empty chain, so the job is removed at the end of the round
    // to free the name for the next one.
    kjob_t *J = Job("20");
    EXPECT_EQ(SUCCESS, KJobAddDependency(J, R.Text));
    EXPECT_EQ(R.Want, Chain(J));
    kjob_t *Gone = J;
    KJobRemove(&Gone);
  }
}

// Clauses are stored one by one and a refusal does not roll back. With "afterok:12&afterok:20" on
// job 20, the first clause is stored, the second names the job itself, and the call fails with the
// record for 12 still in the chain. A caller that sees FAILURE must not take the chain as
// unchanged.
TEST_F(KJobDependTest, TextRefusalsKeepEarlierClauses)
{
  KSched.UnsupportedDependencies = {"before"};
  Job("12");
  struct Row {
    const char *Name, *Text, *Want;
  };
  // In the last row, dropping the host part of "@host" leaves no job id at all, so the text is
  // refused and nothing is stored.
  const Row Rows[] = {
    {"names itself", "afterok:12&afterok:20", "jobsuccessfulcomplete:12"},
    {"unsupported type", "afterany:12,before:12", "jobcomplete:12"},
    {"type without a job", "afterok:12&afterok", "jobsuccessfulcomplete:12"},
    {"only a host", "@host", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job("20");
    EXPECT_EQ(FAILURE, KJobAddDependency(J, R.Text));
    EXPECT_EQ(R.Want, Chain(J));
    kjob_t *Gone = J;
    KJobRemove(&Gone);
  }
}

TEST_F(KJobDependTest, StrictSubmitCheckRefusesUnknownJobsAndImportMarks)
{
  Job("12");
  kjob_t *J = Job("20");
  // With this flag set, a job that cannot be found refuses the clause: 99 does not exist, so no
  // record is made.
  bmset(&J->IFlags, kjifSubmitEval);
  EXPECT_EQ(FAILURE, KJobAddDependency(J, "afterok:99"));
  EXPECT_EQ(nullptr, J->Depend);
  // The star after the type word does not make the clause invalid. It is taken off the word and
  // kept as the kdbmImport bit of the record.
  EXPECT_EQ(SUCCESS, KJobAddDependency(J, "afterok*:12"));
  ASSERT_NE(nullptr, J->Depend);
  EXPECT_TRUE(bmisset(&J->Depend->BM, kdbmImport));
  // Variables are never looked up as jobs.
  EXPECT_EQ(SUCCESS, KJobAddDependency(J, "set:NOSUCHJOB"));
}

// Job 2 waits for 1 and job 3 waits for 2, so letting 1 wait for 3 would close the ring 1, 3, 2,
// 1. The message says that job 3 depends on job 1 although the link runs through job 2, so the
// check follows indirect dependencies. The refused record must not reach the chain of A.
TEST_F(KJobDependTest, CycleIsRefusedWithMessage)
{
  kjob_t *A = Job("1"), *B = Job("2"), *C = Job("3");
  ASSERT_EQ(SUCCESS, KJobSetDependency(B, kdJobCompletion, "1", nullptr, nullptr, TRUE, nullptr));
  ASSERT_EQ(SUCCESS, KJobSetDependency(C, kdJobCompletion, "2", nullptr, nullptr, TRUE, nullptr));
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobSetDependency(A, kdJobCompletion, "3", nullptr, nullptr, TRUE, EMsg));
  EXPECT_STREQ("ERROR:   job 3 already has a dependency on job 1 (circular dependency)", EMsg);
  EXPECT_EQ(nullptr, A->Depend);
}

TEST_F(KJobDependTest, CycleCheckWalksALongChainOnce)
{
  // 100,000 jobs, each after the one before: a recursive walk would need that call depth.
  const int N = 100000;
  // Makes room for the N chained jobs and for the job "other" that is added after the loop.
  KSched.M[kxoJob] = N + 10;
  std::vector<kjob_t *> Jobs;
  Jobs.reserve(N);
  char Name[32];
  for (int I = 0; I < N; I++) {
    snprintf(Name, sizeof(Name), "c%d", I);
    Jobs.push_back(Live(Name));
    if (I > 0) {
      snprintf(Name, sizeof(Name), "c%d", I - 1);
      // The records are linked by hand because KJobSetDependency refuses cycles itself and would
      // bring the check under test into the setup. Name is reused on the next round, so each
      // record needs its own copy of the string.
      kdepend_t *D = new kdepend_t{};
      D->Type = kdJobCompletion;
      KUStrDup(&D->Value, Name);
      Jobs[I]->Depend = D;
    }
  }
  // The first argument is the job that would gain the dependency, the second the job it would wait
  // for. The walk starts at c99999 and meets c0 only at the far end, so this is the longest path
  // to a refusal. "other" is not on the chain, so the same walk then ends in SUCCESS.
  EXPECT_EQ(FAILURE, KJobCheckCircularDependencies(Jobs[0], Jobs[N - 1]));
  kjob_t *Other = Live("other");
  EXPECT_EQ(SUCCESS, KJobCheckCircularDependencies(Other, Jobs[N - 1]));
}

TEST_F(KJobDependTest, SyncPartnersEndTheCycleWalk)
{
  kjob_t *M = Job("m"), *S = Job("s"), *X = Job("x");
  // One call writes both sides: S gets a record naming m, and M gets a count record plus a record
  // naming s. The second call, for x, raises the existing count from 1 to 2 instead of adding
  // another count record.
  ASSERT_EQ(SUCCESS, KJobSetSyncDependency(M, S));
  EXPECT_EQ("jobsync:m", Chain(S));
  EXPECT_EQ("jobsynccount:1 jobsync:s", Chain(M));
  ASSERT_EQ(SUCCESS, KJobSetSyncDependency(M, X));
  EXPECT_EQ("jobsynccount:2 jobsync:s jobsync:x", Chain(M));
  // Partners depend on each other; a new job depending on one of them is no cycle.
  kjob_t *N = Job("n");
  // The chains of S and M name each other, so a walk that followed sync records without an end
  // would go round between the two.
  EXPECT_EQ(SUCCESS, KJobCheckCircularDependencies(N, S));
  // Removing one side leaves the other.
  EXPECT_EQ(SUCCESS, KJobRemoveDependency(S, kdJobSyncSlave, "m", nullptr, 0));
  // Only the chain of S changes. M keeps its record for s and its count of 2, so a caller that
  // wants the pair undone has to treat both jobs. A second removal finds no match and fails.
  EXPECT_EQ("", Chain(S));
  EXPECT_EQ("jobsynccount:2 jobsync:s jobsync:x", Chain(M));
  EXPECT_EQ(FAILURE, KJobRemoveDependency(S, kdJobSyncSlave, "m", nullptr, 0));
}

// A sync partner that does not exist is refused even though kjifSubmitEval is not set here, unlike
// an ordinary job dependency. The count must be a number as a whole: "3x" fails despite its
// leading digit, and 99999999999 fails because it does not fit a 32-bit int, rather than being cut
// down to some other count.
TEST_F(KJobDependTest, SyncPartnerMustExistAndCountMustBeANumber)
{
  kjob_t *J = Job("j");
  EXPECT_EQ(FAILURE, KJobSetDependency(J, kdJobSyncSlave, "nobody", nullptr, nullptr, FALSE, nullptr));
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobSetDependency(J, kdJobSyncMaster, "3x", nullptr, nullptr, FALSE, EMsg));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("3x"));
  EXPECT_EQ(FAILURE,
            KJobSetDependency(J, kdJobSyncMaster, "99999999999", nullptr, nullptr, FALSE, nullptr));
  EXPECT_EQ(nullptr, J->Depend);
  EXPECT_EQ(SUCCESS, KJobSetDependency(J, kdJobSyncMaster, "2", nullptr, nullptr, FALSE, nullptr));
  EXPECT_EQ(2, J->Depend->ICount);
}

// The name is resolved when the dependency is set: each job with that alternate name gets its own
// record, with the job's own name in Value and the alternate name in SValue, as in "101|build". A
// repeat call finds both records present and still returns SUCCESS.
TEST_F(KJobDependTest, AlternateNameMakesEveryJobOfThatNameADependency)
{
  kjob_t *A = Job("101"), *B = Job("102");
  KJobSetText(A, A->AName, "build");
  KJobSetText(B, B->AName, "build");
  kjob_t *J = Job("200");
  EXPECT_EQ(SUCCESS, KJobSetDependency(J, kdJobSuccessfulCompletion, "jobname.build", nullptr,
                                       nullptr, TRUE, nullptr));
  // Both jobs of the name, in whatever order the table hands them out.
  const std::string C = Chain(J);
  EXPECT_TRUE(C == "jobsuccessfulcomplete:101|build jobsuccessfulcomplete:102|build" ||
              C == "jobsuccessfulcomplete:102|build jobsuccessfulcomplete:101|build")
      << C;
  // Setting it again adds nothing.
  EXPECT_EQ(SUCCESS, KJobSetDependency(J, kdJobSuccessfulCompletion, "jobname.build", nullptr,
                                       nullptr, TRUE, nullptr));
  EXPECT_EQ(C, Chain(J));
}

TEST_F(KJobDependTest, CopyFindFreeAndSynchronize)
{
  kjob_t *T = Job("7");
  kjob_t *J = Job("8");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J, "afterok:7&afterany:gone&eq:V|2"));
  kdepend_t *Copy = nullptr;
  ASSERT_EQ(SUCCESS, KJobDependCopy(J->Depend, &Copy));
  kjob_t *K = Job("9");
  // K takes over the copied chain. It is a new job with no records of its own, so the assignment
  // loses nothing.
  K->Depend = Copy;
  EXPECT_EQ(Chain(J), Chain(K));
  EXPECT_NE(J->Depend->Value, K->Depend->Value); // own strings

  kdepend_t *D = nullptr;
  // A null text matches on type alone, and kdNONE matches on text alone. Part of a value is enough
  // there, as "go" finds "gone". With neither given there is nothing to look for, and the call
  // fails.
  EXPECT_EQ(SUCCESS, KDependFind(J->Depend, kdVarEQ, nullptr, &D));
  EXPECT_STREQ("V", D->Value);
  EXPECT_EQ(SUCCESS, KDependFind(J->Depend, kdNONE, "go", &D));
  EXPECT_STREQ("gone", D->Value);
  EXPECT_EQ(FAILURE, KDependFind(J->Depend, kdNONE, nullptr, &D));

  // Synchronising keeps the unmet dependency on a vanished job for the missing-dependency
  // action, and drops a met one.
  EXPECT_EQ(SUCCESS, KJobSynchronizeDependencies(J));
  EXPECT_EQ("jobsuccessfulcomplete:7 jobcomplete:gone eq:V|2", Chain(J));
  // Marks the second record, the one for "gone", as met by hand. That alone makes the next call
  // drop it: job 7 exists and V is a variable, so their records stay.
  J->Depend->NextAnd->Satisfied = TRUE;
  EXPECT_EQ(SUCCESS, KJobSynchronizeDependencies(J));
  EXPECT_EQ("jobsuccessfulcomplete:7 eq:V|2", Chain(J));
  (void)T;
  EXPECT_EQ(SUCCESS, KJobDependDestroy(J));
  EXPECT_EQ(nullptr, J->Depend);
}

// -- the dependency test

TEST_F(KJobDependTest, OutcomesByTargetState)
{
  struct Row {
    const char *Name, *Text;
    KJobStateEnum State;
    int CC;
    bool Completed; // the target is in the completed table
    int Want;
    unsigned char WantRemove;
  };
  // There are three outcomes. SUCCESS means met; FAILURE with Remove FALSE means the job may still
  // be met later; FAILURE with Remove TRUE means it can no longer be. For afterok, a completed
  // target gives the first with exit code 0 and the last with 1, while an idle target gives the
  // middle one. A removed target with exit code 0 does not count as a success, yet it satisfies
  // afterany.
  const Row Rows[] = {
    {"afterok on success", "afterok:t", kjsCompleted, 0, true, SUCCESS, FALSE},
    {"afterok on failure never holds", "afterok:t", kjsCompleted, 1, true, FAILURE, TRUE},
    {"afterok on idle waits", "afterok:t", kjsIdle, 0, false, FAILURE, FALSE},
    {"afterok on removed exit 0 waits", "afterok:t", kjsRemoved, 0, true, FAILURE, FALSE},
    {"afternotok on failure", "afternotok:t", kjsCompleted, 1, true, SUCCESS, FALSE},
    {"afternotok on success never holds", "afternotok:t", kjsCompleted, 0, true, FAILURE, TRUE},
    {"afterany on removed", "afterany:t", kjsRemoved, 5, true, SUCCESS, FALSE},
    {"afterany on running waits", "afterany:t", kjsRunning, 0, false, FAILURE, FALSE},
    {"after on running", "after:t", kjsRunning, 0, false, SUCCESS, FALSE},
    {"after on failed never holds", "after:t", kjsCompleted, 2, true, FAILURE, TRUE},
    {"after on idle waits", "after:t", kjsIdle, 0, false, FAILURE, FALSE},
    {"before binds the other job", "before:t", kjsIdle, 0, false, SUCCESS, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *T = Job("t", R.State, R.CC);
    if (R.Completed)
      Complete(T);
    kjob_t *J = Job("j");
    ASSERT_EQ(SUCCESS, KJobAddDependency(J, R.Text));
    KDependEnum Type = kdNONE;
    // Starts as neither TRUE nor FALSE, so a check that forgot to write the result would fail in
    // every row.
    unsigned char Remove = 2;
    std::string Value;
    EXPECT_EQ(R.Want, KJobCheckDependency(J, &Type, FALSE, &Remove, &Value));
    EXPECT_EQ(R.WantRemove, Remove);
    // On failure, Type and Value describe the record that blocks the job. On success Type stays
    // kdNONE and the record itself is marked as met.
    if (R.Want == FAILURE) {
      EXPECT_EQ(J->Depend->Type, Type);
      EXPECT_EQ("t", Value);
    } else {
      EXPECT_EQ(kdNONE, Type);
      EXPECT_EQ(TRUE, J->Depend->Satisfied);
    }
    // The target may be in either table at this point, so both are reset before the names t and j
    // are used again.
    KJobTablesReset();
  }
}

// The first check must run while t still exists, since it marks the record as met. Afterwards the
// record is not judged again: otherwise the vanished job would trigger kmdaCancel and j would be
// flagged for cancelling.
TEST_F(KJobDependTest, MetRecordStaysMetAfterItsJobIsGone)
{
  kjob_t *T = Job("t", kjsRunning);
  kjob_t *J = Job("j");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J, "after:t"));
  ASSERT_EQ(SUCCESS, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
  KJobRemove(&T);
  KSched.MissingDependencyAction = kmdaCancel;
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifCancel));
}

TEST_F(KJobDependTest, MissingJobUnderEachAction)
{
  struct Row {
    KMissingDependencyActionEnum Action;
    const char *Text;
    int Want;
    bool Cancel, Held;
  };
  // Assumed success is still judged by type: a missing job taken as successful meets afterok and
  // afterany but not afternotok. kmdaRun lets even afternotok through. kmdaNONE leaves the job
  // waiting with neither a cancel flag nor a hold.
  const Row Rows[] = {
    {kmdaAssumeSuccess, "afterok:ghost", SUCCESS, false, false},
    {kmdaAssumeSuccess, "afterany:ghost", SUCCESS, false, false},
    {kmdaAssumeSuccess, "afternotok:ghost", FAILURE, false, false},
    {kmdaCancel, "afterok:ghost", FAILURE, true, false},
    {kmdaHold, "afterok:ghost", FAILURE, false, true},
    {kmdaRun, "afternotok:ghost", SUCCESS, false, false},
    {kmdaNONE, "afterok:ghost", FAILURE, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(KMissingDependencyAction[R.Action]) + " " + R.Text);
    KSched.MissingDependencyAction = R.Action;
    kjob_t *J = Job("j");
    ASSERT_EQ(SUCCESS, KJobAddDependency(J, R.Text));
    EXPECT_EQ(R.Want, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
    EXPECT_EQ(R.Cancel, bmisset(&J->IFlags, kjifCancel) == TRUE);
    EXPECT_EQ(R.Held, bmisset(&J->Hold, khBatch) == TRUE);
    if (R.Held) {
      EXPECT_EQ(khrMissingDependency, J->HoldReason);
    }
    // The report form judges without acting.
    kjob_t *V = Job("v");
    ASSERT_EQ(SUCCESS, KJobAddDependency(V, R.Text));
    std::string Report;
    EXPECT_EQ(SUCCESS, KJobCheckDependency(V, nullptr, TRUE, nullptr, &Report));
    EXPECT_FALSE(bmisset(&V->IFlags, kjifCancel));
    EXPECT_FALSE(bmisset(&V->Hold, khBatch));
    KJobTablesReset();
  }
}

TEST_F(KJobDependTest, RunningJobIgnoresTheMissingAction)
{
  KSched.MissingDependencyAction = kmdaHold;
  kjob_t *J = Job("j", kjsRunning);
  // The value 7 shows whether the result is written at all. For a running job the call succeeds
  // without touching it and without placing the hold that kmdaHold asks for otherwise.
  unsigned char Sat = 7;
  EXPECT_EQ(SUCCESS, KJobProcessMissingDependency(kdJobCompletion, J, FALSE, &Sat));
  EXPECT_EQ(7, Sat);
  EXPECT_FALSE(bmisset(&J->Hold, khBatch));
  EXPECT_EQ(FAILURE, KJobProcessMissingDependency(kdJobCompletion, nullptr, FALSE, &Sat));
}

TEST_F(KJobDependTest, VerboseReportHasOneItemPerRecord)
{
  Job("a", kjsCompleted, 0);
  Job("b", kjsRunning);
  Job("c", kjsIdle);
  kjob_t *J = Job("j");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J, "afterok:a&after:b&afterany:c"));
  KDependEnum Type = kdNONE;
  std::string Report;
  // SUCCESS here only means that the report was made, as c is still unmet. Type names the unmet
  // kind. Without a string to write to, the report form fails.
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J, &Type, TRUE, nullptr, &Report));
  EXPECT_EQ("jobsuccessfulcomplete:a:TRUE,jobstart:b:TRUE,jobcomplete:c:FALSE", Report);
  EXPECT_EQ(kdJobCompletion, Type);
  EXPECT_EQ(FAILURE, KJobCheckDependency(J, &Type, TRUE, nullptr, nullptr));
  // Asked again, the records met at the first check are still reported (they were once left
  // out, and the job's check showed its last unmet dependency as its only one).
  Report.clear();
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J, &Type, TRUE, nullptr, &Report));
  EXPECT_EQ("jobsuccessfulcomplete:a:TRUE,jobstart:b:TRUE,jobcomplete:c:FALSE", Report);
}

// The count in "on:2" goes down by one for each job that names 7 in a beforeany clause and has
// completed. An idle b1 leaves it at 2, and its completion brings it to 1.
TEST_F(KJobDependTest, OnCountCountsBeforeJobsOnce)
{
  kjob_t *J = Job("7");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J, "on:2"));
  kjob_t *B1 = Job("b1", kjsIdle);
  ASSERT_EQ(SUCCESS, KJobAddDependency(B1, "beforeany:7"));
  EXPECT_EQ(FAILURE, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(2, J->Depend->ICount);

  B1->State = kjsCompleted;
  EXPECT_EQ(FAILURE, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(1, J->Depend->ICount);
  // b1 is listed: a second test does not count it again.
  EXPECT_EQ(FAILURE, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(1, J->Depend->ICount);

  for (const char *N : {"b2", "b3"}) {
    kjob_t *B = Job(N, kjsCompleted);
    ASSERT_EQ(SUCCESS, KJobAddDependency(B, "beforeany:7"));
  }
  // b2 and b3 are both counted in this one check, taking the count from 1 to -1. The record is met
  // at or below zero, so more finished jobs than asked for do no harm.
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(-1, J->Depend->ICount);
}

// A before clause does not hold back the job that carries it, so job 8 passes at once. It is job 7
// that waits through "on:1", and 8 merely running is enough to release it.
TEST_F(KJobDependTest, BeforeStartCountsOnceTheOtherJobStarts)
{
  kjob_t *J7 = Job("7");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J7, "on:1"));
  kjob_t *J8 = Job("8");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J8, "before:7"));
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J8, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobCheckDependency(J7, nullptr, FALSE, nullptr, nullptr));
  J8->State = kjsRunning;
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J7, nullptr, FALSE, nullptr, nullptr));
}

TEST_F(KJobDependTest, SyncBlocksUntilEnoughPartners)
{
  kjob_t *M = Job("m"), *S = Job("s");
  // The count asks for 2 partners but only s exists, so m stays blocked. Value then carries the
  // count as text, whereas for a slave it carries the name of the master.
  ASSERT_EQ(SUCCESS, KJobSetDependency(M, kdJobSyncMaster, "2", nullptr, nullptr, FALSE, nullptr));
  ASSERT_EQ(SUCCESS, KJobSetDependency(S, kdJobSyncSlave, "m", nullptr, nullptr, FALSE, nullptr));
  KDependEnum Type = kdNONE;
  std::string Value;
  EXPECT_EQ(FAILURE, KJobCheckDependency(M, &Type, FALSE, nullptr, &Value));
  EXPECT_EQ(kdJobSyncMaster, Type);
  EXPECT_EQ("2", Value);
  // A slave without a count of its own waits as a slave.
  EXPECT_EQ(FAILURE, KJobCheckDependency(S, &Type, FALSE, nullptr, &Value));
  EXPECT_EQ(kdJobSyncSlave, Type);
  EXPECT_EQ("m", Value);
}

TEST_F(KJobDependTest, VariablesAreTestedAgainstTheJobAndItsMaster)
{
  kjob_t *J = Job("j");
  ASSERT_EQ(SUCCESS, KJobAddDependency(J, "eq:STAGE|3"));
  KDependEnum Type = kdNONE;
  EXPECT_EQ(FAILURE, KJobCheckDependency(J, &Type, FALSE, nullptr, nullptr));
  EXPECT_EQ(kdVarEQ, Type);
  char *V = nullptr;
  // KUFree is handed to the table as the release function for this entry, so the value has to be a
  // heap string and not the literal.
  KUStrDup(&V, "3");
  KUHTAdd(&J->Variables, "STAGE", V, nullptr, KUFree);
  EXPECT_EQ(SUCCESS, KJobCheckDependency(J, &Type, FALSE, nullptr, nullptr));
}

// The three names cover the three cases: "ready" has nothing to wait for and is queued, losing its
// kjifMaster flag; "wait" is not queued and gets a message listing what blocks it; "absent" is no
// known job and is passed over without failing the call. The list still belongs to the caller,
// which frees it, and a null list is a failure.
TEST_F(KJobDependTest, ImmediateDependentsTakeTheAllocationOrGetAMessage)
{
  kjob_t *J = Job("done", kjsCompleted);
  kjob_t *Ready = Job("ready");
  kjob_t *Wait = Job("wait");
  Job("idle");
  ASSERT_EQ(SUCCESS, KJobAddDependency(Wait, "afterok:idle"));
  bmset(&Ready->IFlags, kjifMaster);
  kln_t *L = nullptr;
  for (const char *N : {"ready", "wait", "absent"})
    KULLAdd(&L, N, nullptr, nullptr, nullptr);
  EXPECT_EQ(SUCCESS, KJobRunImmediateDependents(J, L));
  ASSERT_NE(nullptr, KJobsReadyToRun);
  EXPECT_STREQ("ready", KJobsReadyToRun->Name);
  EXPECT_EQ(nullptr, KJobsReadyToRun->Next);
  EXPECT_FALSE(bmisset(&Ready->IFlags, kjifMaster));
  ASSERT_NE(nullptr, Wait->MessageBuffer);
  EXPECT_STREQ("Dependency failure(s):  (idle jobsuccessfulcomplete)", Wait->MessageBuffer->Data);
  KULLFree(&L, nullptr);
  EXPECT_EQ(FAILURE, KJobRunImmediateDependents(J, nullptr));
}

// Cleanup uses the list of names stored on the job itself. The result is read from the global
// list, and J is not touched after the call.
TEST_F(KJobDependTest, CleanupReleasesTheImmediateDependents)
{
  kjob_t *J = Job("done", kjsCompleted);
  Job("next");
  KULLAdd(&J->ImmediateDepend, "next", nullptr, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, KJobCleanup(J));
  ASSERT_NE(nullptr, KJobsReadyToRun);
  EXPECT_STREQ("next", KJobsReadyToRun->Name);
}

} // namespace
