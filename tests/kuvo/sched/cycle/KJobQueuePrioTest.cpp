// Ordering job lists by start priority and releasing outranked backfill preemptees.
#include "KJobQueuePrio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KJobEnv.h"
#include "KJobEstimate.h"
#include "KJobLife.h"
#include "KJobOrder.h"
#include "KJobState.h"
#include "../../job/KJobTestUtil.h"
#include "KPar.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Priorities are the user priorities alone (global weights), negative ones allowed, so each
// job's start priority is the value the test gives it.
class KJobQueuePrioTest : public KJobTestBase {
 protected:
  // The base fixture is set up first, then the partition table is emptied so that the indices
  // given out below are predictable.
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
    // Last is overwritten on each pass and so ends up as p3.
    for (const char *Name : {"p1", "p2", "p3"}) {
      ASSERT_EQ(SUCCESS, KParAdd(Name, &Last));
    }
    // The tests use 1, 2 and 3 directly as PAL bits, PtIndex values and PStartPriority slots, so
    // setup stops here if the numbering ever changes.
    ASSERT_EQ(3, Last->Index);
    for (long &V : G->FSC.PSW)
      V = 0;
    // With every other weight zero, a job with UPriority 5 scores 5, which lets the tests write
    // expected scores as plain numbers.
    G->FSC.PSW[kpsSUPrio] = 1;
    bmset(&G->Flags, kpfEnableNegJobPriority);
    KSched.Time = 1700000000;
    KSched.M[kxoJob] = 64;
    // One slot more than the job limit leaves room for the null that ends a full list: 64 jobs
    // plus the terminator make 65. The trailing parentheses null every slot, so the list starts
    // out empty.
    List.reset(new kjob_t *[KSched.M[kxoJob] + 1]());
  }
  void TearDown() override
  {
    KParReset();
    KJobTestBase::TearDown();
  }

  // Makes a live job by way of Live() and clears its PAL, so it has access to no partition until a
  // test sets a bit. Priority and state are written straight into the record, and nothing is
  // scored until KQueuePrioritizeJobs runs. A null from Live() is passed on, and most callers use
  // the result without checking it.
  kjob_t *Job(const char *Name, long Prio, KJobStateEnum State = kjsIdle)
  {
    kjob_t *J = Live(Name);
    if (J != nullptr) {
      J->UPriority = Prio;
      J->State = State;
      bmclear(&J->PAL);
    }
    return J;
  }

  // Reads up to the first null, so a list that was not ended properly shows up as extra names or a
  // read past the array.
  std::vector<std::string> Names() const
  {
    std::vector<std::string> Out;
    for (int I = 0; List[I] != nullptr; I++)
      Out.push_back(List[I]->Name);
    return Out;
  }

  kpar_t *G = nullptr, *Last = nullptr;
  std::unique_ptr<kjob_t *[]> List;
};

} // namespace

// A null list is a failure both for a given list and for a table fill, unlike a list that is
// merely empty, which succeeds.
TEST_F(KJobQueuePrioTest, NullListFails)
{
  EXPECT_EQ(FAILURE, KQueuePrioritizeJobs(nullptr, TRUE, nullptr));
  EXPECT_EQ(FAILURE, KQueuePrioritizeJobs(nullptr, FALSE, G));
}

// Four jobs share priority 5, so their places rest on the tie-breaks. Array members go by array
// index, which puts arr.b (1) before arr.a (2) against the order of their names. Then job9 comes
// before job10, although a plain string comparison would put job10 first.
TEST_F(KJobQueuePrioTest, GivenListIsScoredAndSortedWithTieBreaks)
{
  kjob_t *M = Job("arr", 0);
  // The array flag and the group link to M, with the index, are both set here. M itself stays out
  // of the sorted part of the list.
  auto Member = [&](const char *Name, int Index, long Prio) {
    kjob_t *J = Job(Name, Prio);
    bmset(&J->IFlags, kjifIsArrayJob);
    KJGroupInit(J, M->Name, Index, M);
    return J;
  };
  // Stale sort keys must not matter: every job is scored again.
  kjob_t *In[] = {Job("job10", 5), Job("low", -3), Member("arr.b", 1, 5), Job("job9", 5),
                  Member("arr.a", 2, 5),    Job("top", 40)};
  int N = 0;
  for (kjob_t *J : In) {
    // The stale keys fall from 1000 in input order, so a sort that trusted them would leave the
    // list as it was given.
    J->CurrentStartPriority = 1000 - N;
    List[N++] = J;
  }
  List[N] = nullptr;
  List[N + 1] = M; // past the end: ignored
  ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, nullptr));
  const std::vector<std::string> Want = {"top", "arr.b", "arr.a", "job9", "job10", "low"};
  EXPECT_EQ(Want, Names());
  // In still holds the input order, so In[5] is "top" and In[1] is "low", wherever the sort moved
  // them in List.
  EXPECT_EQ(40, In[5]->CurrentStartPriority);
  EXPECT_EQ(-3, In[1]->CurrentStartPriority);
  EXPECT_EQ(M, List[N + 1]);
}

// Sorting from the order the last sort left gives what a fresh sort of the same list gives,
// round after round, as priorities change and jobs come and go.
TEST_F(KJobQueuePrioTest, SortFromTheLastOrderMatchesAFreshSort)
{
  struct Row {
    const char *Name;
    int Jobs;        // live jobs at the start
    int Rounds;
    int Shuffle;     // per round: jobs given a new random priority
    int Churn;       // per round: jobs removed and as many new ones made
    // The table has to stay within the 64 jobs set up for the list. The largest row starts with 40
    // and adds 5 in each of 4 rounds, ending at 60; churn replaces jobs one for one and adds none.
    int Join;        // per round: new jobs made besides
    long PrioRange;  // priorities drawn from 0..PrioRange-1 (small: many equal priorities)
    bool Reverse;    // per round: every priority negated, the order turned round
  } const Rows[] = {
      {"steady, few changes", 40, 6, 2, 0, 0, 1000, false},
      {"many equal priorities", 40, 6, 5, 1, 0, 3, false},
      {"jobs come and go", 30, 8, 3, 6, 0, 50, false},
      {"jobs join", 10, 5, 2, 0, 4, 50, false},
      {"order turned round each round", 50, 4, 0, 0, 0, 100000, true},
      {"everything changes", 40, 4, 60, 10, 5, 20, false},
      {"one job", 1, 3, 1, 1, 0, 5, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Emptying the tables lets each row start its names again at j0 without meeting jobs of the
    // row before.
    KJobTablesReset();
    KQueuePrioritizeSeed(true);
    // The generator is seeded with the same number for each row, so a failing row repeats exactly
    // and does not depend on the rows before it.
    std::mt19937 Rng(7);
    std::vector<kjob_t *> Jobs;
    int Made = 0;
    auto Make = [&]() {
      // Made only grows, so a job made after a removal never takes over a removed job's name, and
      // names can stand for jobs in the comparisons below.
      const std::string N = "j" + std::to_string(Made++);
      Jobs.push_back(Job(N.c_str(), static_cast<long>(Rng() % R.PrioRange)));
    };
    for (int I = 0; I < R.Jobs; I++)
      Make();
    for (int Round = 0; Round < R.Rounds; Round++) {
      SCOPED_TRACE("round " + std::to_string(Round));
      for (int I = 0; I < R.Shuffle && !Jobs.empty(); I++)
        Jobs[Rng() % Jobs.size()]->UPriority = static_cast<long>(Rng() % R.PrioRange);
      // Negating twice restores the values, so the order swings back and forth between rounds.
      // Each time the last order is close to the worst starting point for the next sort.
      if (R.Reverse)
        for (kjob_t *J : Jobs)
          J->UPriority = -J->UPriority;
      // The size check keeps at least one job alive. In the row with one job it means that no
      // churn takes place, even though the row asks for 1.
      for (int I = 0; I < R.Churn && Jobs.size() > 1; I++) {
        const size_t At = Rng() % Jobs.size();
        kjob_t *J = Jobs[At];
        // The pointer leaves the vector before the record is removed, so Jobs never holds a job
        // that is gone.
        Jobs.erase(Jobs.begin() + static_cast<long>(At));
        KJobRemove(&J);
        Make();
      }
      for (int I = 0; I < R.Join; I++)
        Make();
      ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
      const std::vector<std::string> Seeded = Names();
      // The same jobs with the same priorities are sorted once more with seeding off, which gives
      // the reference order for this round.
      KQueuePrioritizeSeed(false);
      ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
      const std::vector<std::string> Fresh = Names();
      KQueuePrioritizeSeed(true);
      // Seed again from this round's order, as an unbroken run of sorts would.
      ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
      ASSERT_EQ(Jobs.size(), Seeded.size());
      EXPECT_EQ(Fresh, Seeded);
      EXPECT_EQ(Fresh, Names());
      ASSERT_EQ(Jobs.size(), Fresh.size());
      std::vector<std::string> Want;
      for (kjob_t *J : Jobs)
        Want.push_back(J->Name);
      std::vector<std::string> Got = Fresh;
      // Both name lists are sorted so that they compare as sets with repeats: a job that was
      // dropped, or listed twice, shows up whatever its place was.
      std::sort(Want.begin(), Want.end());
      std::sort(Got.begin(), Got.end());
      EXPECT_EQ(Want, Got) << "every live job once";
      // Neighbours may compare as equal, but none may come out greater than the one after it. This
      // checks the order itself, where the comparisons above only show that the two sorts agree.
      for (int I = 1; List[I] != nullptr; I++)
        EXPECT_LE(KJobStartPrioComp(&List[I - 1], &List[I]), 0) << List[I]->Name;
    }
  }
}

// Two different records that sort as equal come out as a fresh sort of the list as given
// puts them, whatever order the last sort left them in; a job given twice appears twice.
TEST_F(KJobQueuePrioTest, EqualRecordsSortAsAFreshSortOfTheGivenList)
{
  kjob_t *A = Job("same", 5);
  kjob_t *B = nullptr;
  // A second record with the same name and priority as A gives the comparison nothing to tell the
  // two apart. The test owns this record and destroys it at the end.
  ASSERT_EQ(SUCCESS, KJobCreate("same", FALSE, &B, nullptr));
  B->UPriority = 5;
  kjob_t *C = Job("other", 9);
  // Returns the pointers and not the names, since A and B have the same name and only their
  // addresses show which came first.
  auto Run = [&](const std::vector<kjob_t *> &In) {
    for (size_t I = 0; I < In.size(); I++)
      List[I] = In[I];
    List[In.size()] = nullptr;
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // lambda that returns a vector.
    EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, nullptr));
    std::vector<kjob_t *> Out;
    for (int I = 0; List[I] != nullptr; I++)
      Out.push_back(List[I]);
    return Out;
  };
  struct Row {
    const char *Name;
    std::vector<kjob_t *> Before, In, Want; // Want: empty = only as a fresh sort
  } const Rows[] = {
      {"equal pair, last order the other way", {A, B, C}, {B, A, C}, {}},
      {"equal pair, given the other way", {B, A, C}, {A, C, B}, {}},
      {"a job given twice", {C, A}, {A, C, A, C}, {C, C, A, A}},
      {"repeats after a sort without them", {A, C}, {C, A, C}, {C, C, A}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The reference comes from a run with seeding off. Then Before is sorted to become the last
    // order, and the run on In has to match the reference in spite of it.
    KQueuePrioritizeSeed(false);
    const std::vector<kjob_t *> Fresh = Run(R.In);
    KQueuePrioritizeSeed(true);
    Run(R.Before);
    EXPECT_EQ(Fresh, Run(R.In));
    // An empty Want leaves the order of the equal pair open, and only agreement with the fresh
    // sort counts. The rows with repeats can name the result: C has 9 and A has 5, so A, C, A, C
    // becomes C, C, A, A.
    if (!R.Want.empty()) {
      EXPECT_EQ(R.Want, Fresh);
    }
  }
  KJobDestroy(&B);
}

// Scoring the whole table gives every job, running or idle, first or last in the table, the
// score and place that scoring the same jobs as a given list gives, iteration after
// iteration, as jobs start, end, are held, change priority or credentials, and come.
TEST_F(KJobQueuePrioTest, WholeTableScoresAsTheGivenList)
{
  // Before changes the jobs left by the rows above it, so the rows build on each other and their
  // order matters.
  struct Row {
    const char *Name;
    std::function<void(std::vector<kjob_t *> &, int &)> Before;
  };
  auto Make = [this](std::vector<kjob_t *> &Jobs, int &Made, long Prio, KJobStateEnum S) {
    const std::string N = "t" + std::to_string(Made++);
    kjob_t *J = Job(N.c_str(), Prio, S);
    J->SpecWCLimit[0] = J->WCLimit = 3600;
    // Made has already been raised here, so t0 was submitted 100 seconds ago, t1 200 seconds ago
    // and so on, which gives each of the first jobs a different queue time.
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - 100 * Made);
    Jobs.push_back(J);
  };
  const Row Rows[] = {
      {"first scoring", [](std::vector<kjob_t *> &, int &) {}},
      {"nothing changed", [](std::vector<kjob_t *> &, int &) {}},
      {"last job's priority raised", [](std::vector<kjob_t *> &J, int &) { J.back()->UPriority += 50; }},
      {"first job's priority lowered", [](std::vector<kjob_t *> &J, int &) { J.front()->UPriority -= 70; }},
      {"an idle job started",
       [](std::vector<kjob_t *> &J, int &) {
         // Index 1 is t1, which starts out idle because only every third job is made running.
         J[1]->State = kjsRunning;
         J[1]->StartTime = static_cast<unsigned long>(KSched.Time);
       }},
      {"a running job ended",
       [](std::vector<kjob_t *> &J, int &) {
         // Index 0 is t0, a running job. Once it is erased the others move down by one, so index 2
         // in the next row is t3.
         kjob_t *X = J[0];
         J.erase(J.begin());
         KJobRemove(&X);
       }},
      {"a job held", [](std::vector<kjob_t *> &J, int &) { bmset(&J[2]->Hold, khUser); }},
      {"a running job's priority changed",
       [](std::vector<kjob_t *> &J, int &) {
         for (kjob_t *X : J)
           if (X->State == kjsRunning) {
             // Only the first running job in the vector changes. By this row that is t1, which was
             // started further up.
             X->UPriority += 9;
             break;
           }
       }},
      {"credentials changed", [](std::vector<kjob_t *> &J, int &) { J.back()->Credential.Q = nullptr; }},
      {"jobs submitted",
       [&](std::vector<kjob_t *> &J, int &Made) {
         // The two new jobs land in different parts of the order: t11 was raised from 11 to 61, so
         // the one with 60 belongs near the front and the one with 3 lower down.
         Make(J, Made, 3, kjsIdle);
         Make(J, Made, 60, kjsIdle);
       }},
      {"time moved on", [](std::vector<kjob_t *> &, int &) { KSched.Time += 600; }},
  };
  struct Shot {
    std::string Name;
    long Prio, Current, Run;
    double XF;
    bool operator==(const Shot &O) const
    {
      // The factor is compared byte by byte, so even a difference in the last bit, or between 0.0
      // and -0.0, counts as a mismatch.
      return Name == O.Name && Prio == O.Prio && Current == O.Current && Run == O.Run &&
             memcmp(&XF, &O.XF, sizeof(double)) == 0;
    }
  };
  auto Take = [this]() {
    std::vector<Shot> Out;
    for (int I = 0; List[I] != nullptr; I++) {
      const kjob_t *J = List[I];
      // A job without a start priority array is recorded as 0 rather than read through a null
      // pointer.
      Out.push_back({J->Name, (J->PStartPriority != nullptr) ? J->PStartPriority[0] : 0,
                     J->CurrentStartPriority, J->RunPriority, J->EffXFactor});
    }
    return Out;
  };
  std::vector<kjob_t *> Jobs;
  int Made = 0;
  // The formula spreads twelve different priorities without following table order: the first four
  // are -5, 9, 0 and 14. Jobs 0, 3, 6 and 9 are running.
  for (int I = 0; I < 12; I++)
    Make(Jobs, Made, (I * 37) % 23 - 5, (I % 3 == 0) ? kjsRunning : kjsIdle);
  int It = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Before(Jobs, Made);
    // Each row counts as a new scheduling iteration, while both scorings within a row share one.
    KSched.Iteration = ++It;
    ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
    const std::vector<Shot> Whole = Take();
    ASSERT_EQ(Jobs.size(), Whole.size()) << "every live job once";
    // The same jobs as a given list, in the order of the table's result.
    ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, nullptr));
    const std::vector<Shot> Given = Take();
    ASSERT_EQ(Given.size(), Whole.size());
    for (size_t I = 0; I < Given.size(); I++)
      EXPECT_TRUE(Given[I] == Whole[I]) << "place " << I << ": " << Whole[I].Name << " "
                                        << Whole[I].Prio << " / given " << Given[I].Name
                                        << " " << Given[I].Prio;
  }
}

TEST_F(KJobQueuePrioTest, TableFillFiltersByPartitionAccess)
{
  kjob_t *Access = Job("access", 3);
  bmset(&Access->PAL, 3);
  kjob_t *Other = Job("other", 9);
  bmset(&Other->PAL, 2);
  kjob_t *NoRes = Job("nores", 1);
  // This job has no PAL bit at all, yet it is expected in the list for partition 3: the
  // no-resources flag lets it in where "other", with bit 2 only, is left out.
  bmset(&NoRes->Flags, kjfNoResources);
  struct Row {
    const char *Name;
    const kpar_t *P;
    std::vector<std::string> Want;
  } const Rows[] = {
      {"partition 3", Last, {"access", "nores"}},
      {"no partition", nullptr, {"other", "access", "nores"}},
      {"global partition", G, {"other", "access", "nores"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (int I = 0; I <= KSched.M[kxoJob]; I++)
      List[I] = Other; // a full list of garbage: the fill must end it
    ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, R.P));
    EXPECT_EQ(R.Want, Names());
  }
}

// Covers the two ways to end up with nothing: a given list with no entries, and a table fill in
// which the partition filter rejects the only job. In the second case the stale entry in slot 0
// has to be replaced by the null.
TEST_F(KJobQueuePrioTest, EmptyInputGivesAnEndedList)
{
  List[0] = nullptr;
  EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, Last));
  EXPECT_EQ(nullptr, List[0]);
  kjob_t *Elsewhere = Job("elsewhere", 1);
  bmset(&Elsewhere->PAL, 1);
  List[0] = Elsewhere;
  EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, Last));
  EXPECT_EQ(nullptr, List[0]) << "no job may use partition 3";
}

TEST_F(KJobQueuePrioTest, TableFillStopsAtTheListSize)
{
  for (const char *Name : {"a", "b", "c"})
    Job(Name, 1);
  // Only the limit shrinks; the array still has its 65 slots. The names have equal priorities, and
  // the test checks how many come back, not which.
  KSched.M[kxoJob] = 2; // the list has room for two
  ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
  EXPECT_EQ(2u, Names().size());
}

// The first scoring writes 12 to every slot checked, including slot 5, for which no partition was
// added. With per-partition scheduling on, scoring for p2 writes 30 to slot 2 alone, and the
// current priority follows that slot.
TEST_F(KJobQueuePrioTest, PriorityReachesEveryPartitionSlotWithoutPerPartitionScheduling)
{
  kjob_t *J = Job("j", 12);
  bmset(&J->PAL, 2);
  kpar_t *P2 = nullptr;
  ASSERT_EQ(SUCCESS, KParFind("p2", &P2));
  List[0] = J;
  List[1] = nullptr;
  KSched.PerPartitionScheduling = FALSE;
  ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, P2));
  ASSERT_NE(nullptr, J->PStartPriority);
  for (int I : {0, 1, 2, 3, 5})
    EXPECT_EQ(12, J->PStartPriority[I]) << "slot " << I;

  KSched.PerPartitionScheduling = TRUE;
  J->UPriority = 30;
  ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, P2));
  EXPECT_EQ(30, J->PStartPriority[2]);
  EXPECT_EQ(12, J->PStartPriority[1]) << "other partitions keep their values";
  EXPECT_EQ(30, J->CurrentStartPriority);
}

TEST_F(KJobQueuePrioTest, RunningJobsGetTheirRunPriority)
{
  kjob_t *Run = Job("run", 7, kjsRunning);
  kjob_t *Idle = Job("idle", 7);
  // The run priority is computed for the partition of the first request, so the same index 2 is
  // passed to KJobGetRunPriority below for the expected value.
  Run->Req[0]->PtIndex = 2;
  // The marker value shows whether the field was written: it must be gone from the running job and
  // still be there on the idle one.
  Run->RunPriority = -777;
  Idle->RunPriority = -777;
  List[0] = Run;
  List[1] = Idle;
  List[2] = nullptr;
  ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, nullptr));
  long Want = 0;
  ASSERT_EQ(SUCCESS, KJobGetRunPriority(Run, 2, &Want, nullptr, nullptr));
  EXPECT_EQ(Want, Run->RunPriority);
  EXPECT_EQ(-777, Idle->RunPriority) << "idle jobs keep theirs";
}

// A running or starting backfill job stops being a preemptee once its priority reaches the best
// idle priority in the list, with 0 as the lowest threshold. Against idle jobs of 20 and 5, a
// priority of 20 is released and 19 is not. Against -4 alone the threshold is 0, so -1 stays
// preemptible although it outranks the idle job.
TEST_F(KJobQueuePrioTest, OutrankedBackfillPreempteesAreReleased)
{
  struct Row {
    const char *Name;
    KBFPolicyEnum Policy;
    long RunPrio;
    std::vector<long> IdlePrios;
    bool Backfill;
    KJobStateEnum State;
    bool WantReleased;
  } const Rows[] = {
      {"equal to the best idle job", kbfPreempt, 20, {20, 5}, true, kjsRunning, true},
      {"below the best idle job", kbfPreempt, 19, {20, 5}, true, kjsRunning, false},
      {"idle jobs all negative: threshold 0", kbfPreempt, 0, {-4, -9}, true, kjsRunning, true},
      {"negative below the 0 threshold", kbfPreempt, -1, {-4}, true, kjsStarting, false},
      {"alone in the list", kbfPreempt, 5, {}, true, kjsStarting, true},
      {"not backfilled", kbfPreempt, 50, {1}, false, kjsRunning, false},
      {"another backfill policy", kbfFirstFit, 50, {1}, true, kjsRunning, false},
      {"an idle preemptee is not released", kbfPreempt, 50, {1}, true, kjsIdle, false},
  };
  // The tables are not reset between rows, so the running number keeps the names of new jobs from
  // repeating earlier ones.
  int Serial = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].BFPolicy = R.Policy;
    int N = 0;
    const std::string Name = "bf" + std::to_string(Serial++);
    kjob_t *B = Job(Name.c_str(), R.RunPrio, R.State);
    bmset(&B->SpecFlags, kjfPreemptee);
    if (R.Backfill)
      bmset(&B->SpecFlags, kjfBackfill);
    // Both flag sets start out the same, because the release has to clear the preemptee flag in
    // each of them.
    bmcopy(&B->Flags, &B->SpecFlags);
    List[N++] = B;
    for (long P : R.IdlePrios)
      List[N++] = Job(("idle" + std::to_string(Serial++)).c_str(), P);
    List[N] = nullptr;
    ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, nullptr));
    EXPECT_EQ(R.WantReleased, bmisset(&B->SpecFlags, kjfPreemptee) == FALSE);
    EXPECT_EQ(R.WantReleased, bmisset(&B->Flags, kjfPreemptee) == FALSE);
    EXPECT_EQ(R.Backfill, bmisset(&B->Flags, kjfBackfill) == TRUE) << "other flags stay";
  }
}

TEST_F(KJobQueuePrioTest, ReleaseIsLoggedAndSortIsListed)
{
  KPar[0].BFPolicy = kbfPreempt;
  kjob_t *B = Job("bf", 8, kjsRunning);
  bmset(&B->SpecFlags, kjfPreemptee);
  bmset(&B->SpecFlags, kjfBackfill);
  bmcopy(&B->Flags, &B->SpecFlags);
  List[0] = B;
  List[1] = Job("waiting", 6);
  // The idle job's 6 is the threshold in the expected message, and 8 is above it, so the release
  // takes place and is logged.
  List[2] = nullptr;
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), TRUE, nullptr));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos,
            Text.find("Backfill job 'bf' no longer preemptible (8 > 6) in partition 'ALL'."));
  EXPECT_NE(std::string::npos, Text.find("Job Table BEFORE prioritization - partition ()"));
  EXPECT_NE(std::string::npos, Text.find("'waiting' StartPriority: 6"));
  EXPECT_NE(std::string::npos, Text.find("Job Table AFTER prioritization - partition ()"));
}

// The second whole-table scoring of an iteration, armed to keep the running jobs' scores,
// leaves every job as a fresh scoring does, over iterations with jobs submitted, started,
// held, reprioritised and ended between them, and with changes between the two scorings
// that a kept score must not outlive.
TEST_F(KJobQueuePrioTest, KeptRunningScoresMatchAFreshScoring)
{
  enum Between { bNothing, bMarkFlips, bStateChanges, bPrioWritten, bRunWritten };
  struct Row {
    const char *Name;
    long MarkWeight;    // weight of the soft-policy violation mark
    Between B;          // what happens between the two scorings of an iteration
    bool ClockStands;   // the clock stays put from iteration to iteration
    bool SkipFirst;     // iterations after the first have no first scoring
    bool Keeps;         // the armed scorings keep some scores
    bool Trace = false; // trace lines from level 4 are written
  } const Rows[] = {
      {"nothing between", 0, bNothing, false, false, true},
      {"trace lines due", 0, bNothing, false, false, false, true},
      {"mark flips, unweighted", 0, bMarkFlips, false, false, true},
      {"mark flips, weighted", 5, bMarkFlips, false, false, false},
      {"a running job is requeued", 0, bStateChanges, false, false, true},
      {"a start priority is written", 0, bPrioWritten, false, false, true},
      {"a run priority is written", 0, bRunWritten, false, false, true},
      {"clock stands, no first scoring", 0, bNothing, true, true, true},
      {"clock moves, no first scoring", 0, bNothing, false, true, true},
  };
  // Holds what two runs must agree on for each job. The records themselves cannot be compared,
  // since each run builds its own jobs.
  struct Shot {
    std::string Name;
    long Prio, Current, Run;
    double XFactor;
    bool FSV;
    bool operator==(const Shot &O) const
    {
      return Name == O.Name && Prio == O.Prio && Current == O.Current && Run == O.Run &&
             memcmp(&XFactor, &O.XFactor, sizeof(double)) == 0 && FSV == O.FSV;
    }
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Plays the whole six-iteration story from empty tables and returns the list as it stood after
    // each iteration's second scoring. The plain and the fast run differ only in the arming, so
    // any difference in the result comes from kept scores.
    auto World = [&](bool Fast, int *Kept) {
      // No trace line is due unless the row asks for them (the log may be left raised).
      KTestLog Log;
      if (R.Trace)
        Log.Start(4);
      KLogThreadThresholdScope Quiet(R.Trace ? 4 : 0);
      std::vector<std::vector<Shot>> Out;
      KJobTablesReset();
      KQueuePrioritizeSeed(true);
      G->FSC.PSW[kpsSQT] = 1; // running and idle scores move with the clock
      G->FSC.PSW[kpsSSPV] = R.MarkWeight;
      G->FSC.PCW[kpcServ] = 1;
      G->FSC.PSW[kpsUPerC] = 2; // the run priority moves with the elapsed share
      KSched.Time = 1700000000;
      std::vector<kjob_t *> Jobs;
      int Made = 0;
      auto Make = [&](long Prio, KJobStateEnum S) {
        const std::string N = "j" + std::to_string(Made++);
        kjob_t *J = Job(N.c_str(), Prio, S);
        // Limits, submit times and used time differ from job to job, so a score kept for the wrong
        // job would show. The first job, for example, has a limit of 3660 and has used 101.
        J->SpecWCLimit[0] = J->WCLimit = 3600 + 60 * Made;
        J->SubmitTime = static_cast<unsigned long>(KSched.Time - 600 + 7 * Made);
        J->StartTime = static_cast<unsigned long>(KSched.Time - 300);
        J->AWallTime = 100 + Made;
        Jobs.push_back(J);
      };
      for (int I = 0; I < 8; I++)
        Make(I * 3 % 7, (I % 4 == 0) ? kjsIdle : kjsRunning);
      for (int It = 0; It < 6; It++) {
        KSched.Iteration = It;
        if (!R.ClockStands)
          KSched.Time += 60;
        // The used time grows even in the row where the clock stands, so run priorities still
        // change between iterations.
        for (kjob_t *J : Jobs)
          J->AWallTime += 60;
        switch (It) {
        case 1: // submitted, started
          Make(4, kjsIdle);
          Jobs[0]->State = kjsRunning;
          break;
        case 2: // held, reprioritised
          bmset(&Jobs[4]->Hold, khUser);
          Jobs[1]->UPriority += 5;
          Jobs[2]->UPriority -= 2;
          break;
        case 3: { // ended
          kjob_t *J = Jobs[3];
          // Erasing index 3 leaves the indices below it alone, so Jobs[1] and Jobs[2] are the same
          // two jobs throughout.
          Jobs.erase(Jobs.begin() + 3);
          KJobRemove(&J);
          break;
        }
        case 4:
          Jobs[1]->UPriority = 1;
          Make(9, kjsRunning);
          break;
        default:
          break;
        }
        // Iteration 0 has a first scoring in every row. With SkipFirst, the later armed scorings
        // have only the previous iteration's scores before them.
        if (It == 0 || !R.SkipFirst) {
          EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
        }
        kjob_t *Run = Jobs[1];
        switch (R.B) {
        case bMarkFlips:
          if (bmisset(&Run->Flags, kjfSPViolation)) {
            bmunset(&Run->Flags, kjfSPViolation);
          } else {
            bmset(&Run->Flags, kjfSPViolation);
          }
          break;
        case bStateChanges:
          // The job is scored in one state and may have changed by the second scoring: in
          // iteration 0 it goes from running to idle, in iteration 1 back to running. A score kept
          // from the first scoring would belong to the wrong state.
          Jobs[2]->State = (It % 2 == 0) ? kjsIdle : kjsRunning;
          break;
        case bPrioWritten:
          // The value is written in both runs. The fast run must not leave it standing on the
          // grounds that the job was already scored.
          KJobSetStartPriority(Run, 0, 424242);
          break;
        case bRunWritten:
          Run->RunPriority = 77;
          break;
        default:
          break;
        }
        // Arming comes after the first scoring and after the change in between, right before the
        // scoring it is meant for, and is repeated in each iteration.
        if (Fast)
          KQueuePrioritizeReuseRunning(true);
        EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(List.get(), FALSE, nullptr));
        *Kept += KQueuePrioritizeKeptLast();
        std::vector<Shot> S;
        for (int I = 0; List[I] != nullptr; I++) {
          const kjob_t *J = List[I];
          S.push_back({J->Name, J->PStartPriority[0], J->CurrentStartPriority, J->RunPriority,
                       J->EffXFactor, bmisset(&J->Flags, kjfFSViolation) == TRUE});
        }
        Out.push_back(S);
      }
      if (R.Trace)
        Log.Text(); // closes the log
      return Out;
    };
    int PlainKept = 0, FastKept = 0;
    const auto Plain = World(false, &PlainKept);
    const auto Fast = World(true, &FastKept);
    // Nothing here disarms the reuse, so this also shows that arming in one row's fast run does
    // not carry over into the next row's plain run.
    EXPECT_EQ(0, PlainKept);
    // Equal results alone would also come from a run that kept nothing, so the count shows that
    // scores really were kept where the row expects it, and none where trace lines are due or the
    // mark has a weight.
    EXPECT_EQ(R.Keeps, FastKept > 0) << FastKept;
    ASSERT_EQ(Plain.size(), Fast.size());
    for (size_t I = 0; I < Plain.size(); I++)
      EXPECT_TRUE(Plain[I] == Fast[I]) << "iteration " << I;
  }
}
