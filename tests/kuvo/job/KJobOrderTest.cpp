/*
 * Checks how a job's partition access, queue-time accrual and sort order are decided, mostly with
 * table rows that build a fresh job, call one function and compare what it left behind. Partition
 * slots and scheduler settings are global, so the fixture and the row loops set them anew before
 * each call. The fairshare tree comes from a loader that the fixture installs, which lets a row
 * choose the slots that have a node. The sorting tests pass the comparators to qsort or call them
 * pair by pair, with strverscmp as the reference for names.
 */
#include "KJobOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobEnv.h"
#include "KJobDefaultWC.h"
#include "KJobTestUtil.h"
#include "KMB.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Tree nodes the recording loader hands out: a fairshare tree whose slots are set per test.
kxml_t *KJobOrderNode = reinterpret_cast<kxml_t *>(&KJobOrderNode);
std::vector<int> KJobOrderLoadSlots; // partition slots the loader fills
int KJobOrderLoads = 0;              // calls of the loader

// The call is counted before the slots are looked at, so a test can prove that the tree was not
// even asked for. The nodes are marker pointers: they may be compared with null but not read.
int KJobOrderLoad(kjob_t *J, kpar_t *, kbool_t)
{
  KJobOrderLoads++;
  if (KJobOrderLoadSlots.empty())
    return SUCCESS;
  // calloc zeroes the KMAX_PAR pointers, so a slot not named in KJobOrderLoadSlots reads as having
  // no node.
  if (J->FairShareTree == nullptr)
    J->FairShareTree = static_cast<kxml_t **>(calloc(KMAX_PAR, sizeof(kxml_t *)));
  for (int S : KJobOrderLoadSlots)
    J->FairShareTree[S] = KJobOrderNode;
  return SUCCESS;
}

class KJobOrderTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KJobOrderLoadSlots.clear();
    KJobOrderLoads = 0;
    KJobSetFSTreeLoader(KJobOrderLoad);
    // A fixed clock lets the accrual tests compare time stamps exactly; the policy test repeats
    // this value as T, and the two must stay equal.
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    // The loader is a global hook, so it is taken out here and cannot reach tests of other
    // fixtures.
    KJobSetFSTreeLoader(nullptr);
    KJobTestBase::TearDown();
    KParReset();
  }
  static void Par(int I, const char *Name, krm_t *RM = nullptr)
  {
    KUStrCpy(KPar[I].Name, Name, sizeof(KPar[I].Name));
    KPar[I].Index = I;
    KPar[I].RM = RM;
  }
};

// -- fairshare-tree access

TEST_F(KJobOrderTest, ParAccessNeedsANodeForThePartitionOrTheGlobalOne)
{
  struct Row {
    const char *Name;
    bool Required;
    std::vector<int> Slots;
    const char *Spec; // INVALIDFSTREEMSG; null = not configured
    kbool_t Want;
    const char *Msg;
  };
  // The partition asked about is number 2. Slot 0 serves every partition, so {0} is enough, while
  // {1} gives the job a tree that has nothing for partition 2 and is refused just like no tree at
  // all.
  const Row Rows[] = {
      {"not required", false, {}, nullptr, TRUE, ""},
      {"node of the partition", true, {2}, nullptr, TRUE, ""},
      {"global node", true, {0}, nullptr, TRUE, ""},
      {"only another partition", true, {1}, nullptr, FALSE, "no valid fstree node found"},
      {"no tree at all", true, {}, nullptr, FALSE, "no valid fstree node found"},
      {"configured message", true, {}, "ask your admin", FALSE, "ask your admin"},
  };
  Par(1, "one");
  Par(2, "two");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.FSTreeIsRequired = R.Required ? TRUE : FALSE;
    KSched.SpecEMsg[1] = (R.Spec != nullptr) ? R.Spec : "";
    KJobOrderLoadSlots = R.Slots;
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    // The buffer starts dirty because success must clear it too: the rows that want TRUE expect an
    // empty text.
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobEvaluateParAccess(J, &KPar[2], EMsg));
    EXPECT_STREQ(R.Msg, EMsg);
    EXPECT_EQ(R.Want == FALSE, bmisset(&J->IFlags, kjifFairShareFail) == TRUE);
  }
}

TEST_F(KJobOrderTest, ParAccessOfReservationMapJobsSkipsTheTree)
{
  // The tree is required and no slot is filled, so an ordinary job would be refused. The kjfRsvMap
  // flag lets this one in, and the load count of 0 shows that the decision falls before the loader
  // runs.
  KSched.FSTreeIsRequired = TRUE;
  Par(1, "one");
  kjob_t *J = Live("rsvmap");
  bmset(&J->SpecFlags, kjfRsvMap);
  EXPECT_EQ(TRUE, KJobEvaluateParAccess(J, &KPar[1], nullptr));
  EXPECT_EQ(0, KJobOrderLoads);
  EXPECT_EQ(FALSE, KJobEvaluateParAccess(nullptr, &KPar[1], nullptr));
  EXPECT_EQ(FALSE, KJobEvaluateParAccess(J, nullptr, nullptr));
}

// -- partition removal

TEST_F(KJobOrderTest, RemovingTheLastUsablePartitionHoldsTheJob)
{
  krm_t Down{}, Up{};
  Down.State = krmsDown;
  Up.State = krmsActive;
  struct Row {
    const char *Name;
    krm_t *OtherRM; // resource manager of partition 2
    bool OtherInSys;
    bool Held;
  };
  // Partition 1 is removed from a PAL of {1,2}. With partition 2 in SysPAL, PAL becomes {2};
  // without it, PAL loses 2 as well and the job is held. In the last row PAL still has 2, but its
  // manager is down, so the job is held all the same. A partition without a manager counts as
  // usable.
  const Row Rows[] = {
      {"other partition usable", nullptr, true, false},
      {"other partition's manager active", &Up, true, false},
      {"last partition removed", nullptr, false, true},
      {"other partition's manager down", &Down, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    Par(1, "one");
    Par(2, "two", R.OtherRM);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    bmset(&J->SysPAL, 1);
    bmset(&J->PAL, 1);
    bmset(&J->PAL, 2);
    if (R.OtherInSys)
      bmset(&J->SysPAL, 2);
    EXPECT_EQ(SUCCESS, KJobDisableParAccess(J, &KPar[1]));
    EXPECT_EQ(FALSE, bmisset(&J->SysPAL, 1));
    EXPECT_EQ(FALSE, bmisset(&J->PAL, 1));
    EXPECT_EQ(R.OtherInSys, bmisset(&J->PAL, 2) == TRUE);
    EXPECT_EQ(R.Held, bmisset(&J->Hold, khBatch) == TRUE);
    const char *Msgs = KMBPrintMessages(J->MessageBuffer, kfmHuman, FALSE, -1, nullptr, 0);
    // The null check has to come first, since a std::string cannot be built from a null pointer.
    const bool HasMsg = Msgs != nullptr && std::string(Msgs).find("all partitions eliminated/ineligible") != std::string::npos;
    EXPECT_EQ(R.Held, HasMsg);
    if (R.Held) {
      EXPECT_EQ(khrRMReject, J->HoldReason);
    }
  }
  EXPECT_EQ(FAILURE, KJobDisableParAccess(nullptr, &KPar[1]));
}

// -- queue-time accrual

TEST_F(KJobOrderTest, AccrualStepIsTheIntervalRoundedToSeconds)
{
  struct Row {
    int Interval;
    long Want;
  };
  // Interval counts hundredths of a second and halves round up: 3049 is 30.49 seconds and adds 30,
  // 3050 adds 31, and 49 adds nothing.
  const Row Rows[] = {{3049, 30}, {3050, 31}, {49, 0}, {100, 1}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Interval);
    KSched.Interval = R.Interval;
    kjob_t *J = Live(std::to_string(R.Interval).c_str());
    J->State = kjsIdle;
    J->EffQueueDuration = 100;
    bmset(&J->IFlags, kjifUIQ);
    EXPECT_EQ(SUCCESS, KJobAddEffQueueDuration(J));
    EXPECT_EQ(100 + R.Want, J->EffQueueDuration);
    // The test does not set EligibleTime, and it must end up at the current time even where the
    // step is 0. The next test presets it to 5 and expects accrual to leave it alone.
    EXPECT_EQ(KSched.Time, J->EligibleTime);
  }
}

TEST_F(KJobOrderTest, AccrualFollowsThePolicyAndTheQueueFlags)
{
  kqos_t Q{};
  struct Row {
    const char *Name;
    int GlobalPolicy, QOSPolicy; // QOSPolicy 0: the job has no QoS with a policy
    bool GlobalExceptions;
    bool UIQ, NoViolation;
    KJobStateEnum State;
    long WantDur;
    long WantEligible;
    unsigned long WantSQT;
  };
  const long T = 1700000000;
  // An interval of 1000 is a step of 10, so 100 becomes 110 where the job accrues. Under
  // kjpapAlways a job that does not qualify keeps its values. Under kjpapReset it drops to 0 and
  // SystemQueueTime moves to now; an idle job loses its EligibleTime too, a running one keeps it.
  // A running job with kjifUIQ accrues under kjpapReset but not under kjpapAlways.
  const Row Rows[] = {
      {"eligible idle job accrues", kjpapAlways, 0, false, true, false, kjsIdle, 110, 5, 7},
      {"not eligible keeps its time", kjpapAlways, 0, false, false, false, kjsIdle, 100, 5, 7},
      {"no violation accrues with exceptions", kjpapAlways, 0, true, false, true, kjsIdle, 110, 5, 7},
      {"no violation alone does not", kjpapAlways, 0, false, false, true, kjsIdle, 100, 5, 7},
      {"running job does not accrue", kjpapAlways, 0, false, true, false, kjsRunning, 100, 5, 7},
      {"reset: leaving the queue loses it all", kjpapReset, 0, false, false, false, kjsIdle, 0, 0, T},
      {"reset: running job keeps eligible time", kjpapReset, 0, false, false, false, kjsRunning, 0, 5, T},
      {"reset: running eligible job accrues", kjpapReset, 0, false, true, false, kjsRunning, 110, 5, 7},
      {"QoS policy wins", kjpapAlways, kjpapReset, false, false, false, kjsIdle, 0, 0, T},
  };
  KSched.Interval = 1000;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // This also clears the exception bit set by the third row; left over, it would let the fourth
    // row's job accrue.
    KParReset();
    KPar[0].JobPrioAccrualPolicy = static_cast<KJobPrioAccrualPolicyEnum>(R.GlobalPolicy);
    if (R.GlobalExceptions)
      bmset(&KPar[0].JobPrioExceptions, kjpeDefer);
    Q.JobPrioAccrualPolicy = R.QOSPolicy;
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->Credential.Q = &Q;
    J->State = R.State;
    J->EffQueueDuration = 100;
    J->EligibleTime = 5;
    J->SystemQueueTime = 7;
    if (R.UIQ)
      bmset(&J->IFlags, kjifUIQ);
    if (R.NoViolation)
      bmset(&J->IFlags, kjifNoViolation);
    EXPECT_EQ(SUCCESS, KJobAddEffQueueDuration(J));
    EXPECT_EQ(R.WantDur, J->EffQueueDuration);
    EXPECT_EQ(R.WantEligible, J->EligibleTime);
    EXPECT_EQ(R.WantSQT, J->SystemQueueTime);
  }
}

// -- order

TEST_F(KJobOrderTest, StartPriorityOrderSortsByPriorityThenArrayIndexThenName)
{
  kjob_t *M1 = Live("m1"), *M2 = Live("m2");
  auto Member = [&](const char *Name, kjob_t *M, int Index, long Prio) {
    kjob_t *J = Live(Name);
    // Both the flag and the group record are set, because a job with the flag alone is ordered by
    // name.
    bmset(&J->IFlags, kjifIsArrayJob);
    KJGroupInit(J, M->Name, Index, M);
    J->CurrentStartPriority = Prio;
    return J;
  };
  auto Plain = [&](const char *Name, long Prio) {
    kjob_t *J = Live(Name);
    J->CurrentStartPriority = Prio;
    return J;
  };
  // Names chosen against the index: z.1 has index 1, a.2 index 2.
  std::vector<kjob_t *> Jobs = {
      Plain("job10", 5),       Plain("job9", 5),        Member("m1.z", M1, 1, 5),
      Member("m1.a", M1, 2, 5), Plain("top", 9),         Member("m2.b", M2, 0, 5),
      Plain("low", 1),
  };
  bmset(&Jobs[6]->IFlags, kjifIsArrayJob); // an array job without a group record: by name
  // qsort passes pointers to the array's elements, so the comparator receives kjob_t ** and not
  // kjob_t *.
  std::qsort(Jobs.data(), Jobs.size(), sizeof(kjob_t *), KJobStartPrioComp);
  std::vector<std::string> Names;
  for (const kjob_t *J : Jobs)
    Names.push_back(J->Name);
  // Among the jobs of priority 5, job9 precedes job10 because digit runs compare as numbers, and
  // m1.z precedes m1.a because index 1 comes before 2. Jobs of different arrays fall back to their
  // names.
  const std::vector<std::string> Want = {"top", "job9", "job10", "m1.z", "m1.a", "m2.b", "low"};
  EXPECT_EQ(Want, Names);
}

TEST_F(KJobOrderTest, StartPriorityOrderIsAStrictWeakOrder)
{
  kjob_t *M = Live("5"), *N = Live("50");
  std::vector<kjob_t *> Jobs;
  // 5[3] and 5[20] are ordered by index within one array, while the others must find their place
  // around them by name. Mixing two rules like this is where a comparator can run into a cycle.
  const char *Names[] = {"5[3]", "5[20]", "50[1]", "49", "6", "51", "m"};
  for (int I = 0; I < 7; I++) {
    kjob_t *J = Live(Names[I]);
    if (I < 3) {
      bmset(&J->IFlags, kjifIsArrayJob);
      KJGroupInit(J, I < 2 ? "5" : "50", I == 0 ? 3 : (I == 1 ? 20 : 1), I < 2 ? M : N);
    }
    if (I == 6)
      bmset(&J->IFlags, kjifIsArrayJob);
    Jobs.push_back(J);
  }
  auto Less = [](kjob_t *A, kjob_t *B) { return KJobStartPrioComp(&A, &B) < 0; };
  for (kjob_t *A : Jobs) {
    EXPECT_FALSE(Less(A, A)) << A->Name;
    for (kjob_t *B : Jobs) {
      // Swapping the arguments must flip the sign, and the inner loop checks that A < B and B < C
      // give A < C. qsort promises no usable order when a comparator breaks either rule.
      EXPECT_EQ(KJobStartPrioComp(&A, &B) < 0, KJobStartPrioComp(&B, &A) > 0) << A->Name << " " << B->Name;
      for (kjob_t *C : Jobs) {
        if (Less(A, B) && Less(B, C)) {
          EXPECT_TRUE(Less(A, C)) << A->Name << " < " << B->Name << " < " << C->Name;
        }
      }
    }
  }
}

// The name order against the library's version order, pair by pair, on names made of a
// prefix, a number (with and without leading zeros, fractions) and a suffix: the shapes job
// names take, and the ones the quick road must hand to the library.
TEST_F(KJobOrderTest, NameOrderHasTheSignOfTheLibraryVersionOrder)
{
  // 8 prefixes, 18 numbers and 6 suffixes make 864 names and 746496 pairs. Some names arise twice,
  // such as "0" from the numbers and from the suffixes, which covers equality. The last prefix is
  // a byte above 127, which is negative where char is signed and sorts differently unless bytes
  // are compared as unsigned.
  const char *Prefixes[] = {"", "bm.", "bm", "a", "x9.", "9", "0", "\xe9"};
  const char *Numbers[] = {"",    "0",   "00",  "01",  "1",    "9",    "10",   "12",  "123",
                           "99",  "100", "0123", "007", "1.5", "10a", "9b",   "1000", "901"};
  const char *Suffixes[] = {"", "a", ".1", "[2]", "0", "5"};
  std::vector<std::string> Names;
  for (const char *P : Prefixes)
    for (const char *N : Numbers)
      for (const char *S : Suffixes)
        Names.push_back(std::string(P) + N + S);
  auto Sign = [](int V) { return (V > 0) - (V < 0); };
  int Checked = 0;
  for (const std::string &A : Names)
    for (const std::string &B : Names) {
      const int Want = Sign(strverscmp(A.c_str(), B.c_str()));
      // The result is not passed through Sign, so KJobNameOrder must return exactly -1, 0 or 1,
      // although strverscmp promises no more than a sign.
      const int Got = KJobNameOrder(A.c_str(), B.c_str());
      ASSERT_EQ(Want, Got) << "'" << A << "' against '" << B << "'";
      Checked++;
    }
  EXPECT_EQ(static_cast<int>(Names.size() * Names.size()), Checked);
}

// Tied jobs come out of a sort in the library's version order of their names.
TEST_F(KJobOrderTest, TiedStartPrioritiesSortInTheLibraryVersionOrderOfTheNames)
{
  // A digit run with a leading zero is ordered like a fraction, so bm.099 comes before bm.0, while
  // bm.9 comes before bm.10 by value.
  const char *Names[] = {"bm.10", "bm.9", "bm.100", "bm.099", "bm.1", "bm.10a", "bm.",
                         "bm.0",  "bm.2", "bm.19",  "bm.91",  "c.1",  "b.22",   "bm.1.5"};
  std::vector<kjob_t *> Jobs;
  for (const char *N : Names) {
    kjob_t *J = Live(N);
    J->CurrentStartPriority = 7;
    Jobs.push_back(J);
  }
  std::qsort(Jobs.data(), Jobs.size(), sizeof(kjob_t *), KJobStartPrioComp);
  std::vector<std::string> Got, Want(std::begin(Names), std::end(Names));
  for (const kjob_t *J : Jobs)
    Got.push_back(J->Name);
  std::sort(Want.begin(), Want.end(), [](const std::string &A, const std::string &B) {
    return strverscmp(A.c_str(), B.c_str()) < 0;
  });
  EXPECT_EQ(Want, Got);
}

TEST_F(KJobOrderTest, CompletionOrderIsByProjectedEnd)
{
  kjob_t *A = Live("a"), *B = Live("b");
  // The projected end is StartTime plus WCLimit: A ends at 1500 and B at 1300, so B sorts first
  // although it starts later. A limit of 300 moves B to 1500 as well, which is a tie.
  A->StartTime = 1000;
  A->WCLimit = 500;
  B->StartTime = 1200;
  B->WCLimit = 100;
  EXPECT_GT(KJobCTimeComp(&A, &B), 0);
  EXPECT_LT(KJobCTimeComp(&B, &A), 0);
  B->WCLimit = 300;
  EXPECT_EQ(0, KJobCTimeComp(&A, &B));
}

} // namespace
