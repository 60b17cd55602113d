/*
 * Exercises KJobAdjustRsvStatus, KJobAdjustWallTime and KJobAdjustVirtualTime against doubles
 * installed through KJobAdjustSetCalls. Each double writes what it was asked into the global KJAR
 * and answers from values a case put there beforehand. SetUp starts with a fresh recorder,
 * installs the doubles and builds one job and two nodes; Running and FreeFor then shape the job
 * and the time its nodes have left. The table tests run TearDown and SetUp by hand before each
 * row, so a row's own settings must come after that reset and its counts start at zero.
 */
#include "KJobAdjustRsv.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "KNL.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Records every call the adjustments make and answers as a case sets it up.
struct KJobAdjustRecorder {
  // The return codes start as SUCCESS, so a case sets one only to steer that call into failing.
  int ReserveRC = SUCCESS;
  krsv_t *ReserveGives = nullptr; // the reservation a successful reserve hands the job
  int Reserves = 0;
  KJRsvSubTypeEnum ReserveType = kjrNONE;
  const kpar_t *ReservePar = nullptr;
  int Releases = 0;
  int CreateRC = SUCCESS;
  int Creates = 0;
  long CreateStart = 0;
  int CreateNodes = 0;
  bool CreateListEnded = false; // the list after the first requirement's is the empty end
  KJRsvSubTypeEnum CreateType = kjrNONE;
  // A node missing from this map counts as free until 0, so a case that never fills it has every
  // range ending after 0 refused.
  std::map<const knode_t *, long> FreeUntil; // epoch seconds each node stays free to
  int Queries = 0;
  long QueryWall = 0; // the job's requested walltime seen by the last query
  int ModifyRC = SUCCESS;
  const char *ModifyMsg = "";
  int Modifies = 0;
  std::string ModifyValue;
  int Preempts = 0;
  std::string PreemptMsg;
};
// The doubles are plain functions without a context argument, so they and the test bodies meet in
// this one object.
KJobAdjustRecorder KJAR;

// The attempt is counted before the return code is looked at, so refused reserves show up in
// Reserves too. On failure the job's Rsv stays as it was.
int KJobAdjustTestReserve(kjob_t **JP, kpar_t *P, long, KJRsvSubTypeEnum T, kbool_t)
{
  KJAR.Reserves++;
  KJAR.ReserveType = T;
  KJAR.ReservePar = P;
  if (KJAR.ReserveRC == SUCCESS)
    (*JP)->Rsv = KJAR.ReserveGives;
  return KJAR.ReserveRC;
}

// Clears the subtype along with the pointer. A row that expects kjrDeadline after a release
// therefore proves that the code under test sets RType again after this call.
int KJobAdjustTestRelease(kjob_t *J, kbool_t, kbool_t)
{
  KJAR.Releases++;
  J->Rsv = nullptr;
  J->RType = kjrNONE;
  return SUCCESS;
}

// Reads NL[0] and NL[1], so the caller must pass at least two lists. It hands back no reservation,
// which leaves a released job with a null Rsv.
int KJobAdjustTestCreate(kjob_t *, const knl_t *NL, long Start, KJRsvSubTypeEnum T, krsv_t **,
                         kbool_t)
{
  KJAR.Creates++;
  KJAR.CreateStart = Start;
  KJAR.CreateNodes = KNLCount(NL);
  // The reservation reads one list per requirement up to an empty one: a bare list would
  // send it past the end.
  KJAR.CreateListEnded = KNLIsEmpty(&NL[1]) == TRUE;
  KJAR.CreateType = T;
  return KJAR.CreateRC;
}

// Grants the wanted range whole or refuses it, without a hint of how long the node stays free. An
// end equal to FreeUntil still fits: with the node free to start + 7200, a range ending there
// passes and one second more fails.
int KJobAdjustTestRange(const kjob_t *J, const kreq_t *, const knode_t *N, const krange_t *Want,
                        int, char *, KRsvTypeEnum *, krange_t *Avail, const kcres_t *, kbool_t,
                        char *)
{
  KJAR.Queries++;
  // The walltime is captured during the query because the caller puts another value there before
  // it returns, so a test could not see this one afterwards.
  KJAR.QueryWall = J->SpecWCLimit[0];
  auto It = KJAR.FreeUntil.find(N);
  long Until = (It != KJAR.FreeUntil.end()) ? It->second : 0;
  if (static_cast<long>(Want[0].ETime) > Until)
    return FAILURE;
  Avail[0] = Want[0];
  // The zeroed second range ends the answer list.
  Avail[1] = krange_t{};
  return SUCCESS;
}

// Joins the three parts into one text, such as "Resource_List.walltime=7200", so a test can
// compare attribute, sub-attribute and value at once.
int KJobAdjustTestModify(kjob_t *, const char *Attr, const char *SubAttr, const char *Value,
                         KObjectSetModeEnum, const char *, char *EMsg, int *)
{
  KJAR.Modifies++;
  KJAR.ModifyValue = std::string(Attr) + "." + SubAttr + "=" + Value;
  // The message is copied on success as well, and the bound means the caller's EMsg must have room
  // for KMAX_LINE characters.
  KUStrCpy(EMsg, KJAR.ModifyMsg, KMAX_LINE);
  return KJAR.ModifyRC;
}

int KJobAdjustTestPreempt(kjob_t *, kjob_t *, kjob_t **, const char *Message,
                          KPreemptPolicyEnum, unsigned char, const char *, char *, int *)
{
  KJAR.Preempts++;
  KJAR.PreemptMsg = Message;
  return SUCCESS;
}

// Holds one job with a QoS of its own and two nodes. Prio and Q are members, so they last as long
// as the test object, across the hand-made resets between rows.
class KJobAdjustRsvTest : public KRsvTest {
 public:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KJAR = KJobAdjustRecorder{};
    const kjobadjustcalls_t Calls{KJobAdjustTestReserve, KJobAdjustTestRelease,
                                  KJobAdjustTestCreate,  KJobAdjustTestRange,
                                  KJobAdjustTestModify,  KJobAdjustTestPreempt};
    KJobAdjustSetCalls(&Calls);
    // Slot 2 becomes a second named partition, needed by the row that passes a partition other
    // than the one holding the reservation.
    KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    J = Job("job.1");
    // Each slot gets a different priority, 100 plus its index, so the number found on a
    // reservation tells which slot was read: 101 can only come from slot 1.
    for (int I = 0; I <= KMAX_PAR; I++)
      Prio[I] = 100 + I;
    for (int I = 0; I <= KMAX_PAR; I++)
      EXPECT_TRUE(J->PStartPriority.Set(I, Prio[I]));
    Q = kqos_t{};
    Q.Name[0] = 'q';
    J->Credential.Q = &Q;
    N1 = Node("n1", 8);
    N2 = Node("n2", 8);
  }
  void TearDown() override
  {
    J->PStartPriority.Clear();
    // Q belongs to the fixture, so the job lets go of it before the base fixture takes its turn.
    J->Credential.Q = nullptr;
    J->Rsv = nullptr;
    KJobAdjustSetCalls(nullptr);
    KRsvTest::TearDown();
  }

  // J running since 1000 s ago with a 3600 s walltime on n1 and n2.
  void Running()
  {
    // The job has run 1000 of its 3600 seconds, so it ends at KTEST_NOW + 2600. Tests that speak
    // of time still needed or of the virtual end build on these numbers.
    J->State = kjsRunning;
    J->StartTime = KTEST_NOW - 1000;
    J->WCLimit = 3600;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 3600;
    KNLSetNodeAtIndex(&J->NodeList, 0, N1);
    KNLSetTCAtIndex(&J->NodeList, 0, 1);
    KNLSetNodeAtIndex(&J->NodeList, 1, N2);
    KNLSetTCAtIndex(&J->NodeList, 1, 1);
    // The list is read up to its end mark, which has to follow the last node.
    KNLTerminateAtIndex(&J->NodeList, 2);
  }
  // Both nodes stay free until Wall seconds after J's start.
  void FreeFor(long Wall)
  {
    // Call this after Running, since it reads J->StartTime. FreeFor(7200) on a job started 1000 s
    // ago means free until KTEST_NOW + 6200.
    KJAR.FreeUntil[N1] = KJAR.FreeUntil[N2] = static_cast<long>(J->StartTime) + Wall;
  }

  kjob_t *J = nullptr;
  knode_t *N1 = nullptr, *N2 = nullptr;
  long Prio[KMAX_PAR + 1] = {};
  kqos_t Q{};
};

} // namespace

TEST_F(KJobAdjustRsvTest, ReservationFollowsThePartitionPolicy)
{
  using T = KJobAdjustRsvTest;
  // WantType counts only in rows that expect a reserve. WantRType is what the job's subtype must
  // be afterwards, including any change made by the release double.
  struct Row {
    const char *Name;
    std::function<void(T &)> Set;
    int SP; // partition slot passed, -1 = none
    kbool_t DoRelease;
    int WantReserves;
    KJRsvSubTypeEnum WantType;
    int WantReleases;
    KJRsvSubTypeEnum WantRType;
  };
  // Places the reservation in partition 1. A row passing slot 1 or no partition can act on it,
  // while a row passing slot 2 must leave it alone.
  auto Held = [](T &t, KJRsvSubTypeEnum RT) {
    t.J->RType = RT;
    t.J->Rsv = t.Rsv("job.1.rsv", krtJob);
    t.J->Rsv->PtIndex = 1;
  };
  const Row Rows[] = {
      {"HIGHEST refreshes a priority reservation",
       [&](T &t) {
         Held(t, kjrPriority);
         // Slot 0 carries the global policy, which applies here because the row passes no
         // partition.
         KPar[0].RsvPolicy = krpHighest;
       },
       -1, FALSE, 1, kjrPriority, 0, kjrPriority},
      {"HIGHEST keeps it on release",
       [&](T &t) {
         Held(t, kjrPriority);
         KPar[0].RsvPolicy = krpHighest;
       },
       -1, TRUE, 0, kjrNONE, 0, kjrPriority},
      {"default policy is CURRENTHIGHEST: release", [&](T &t) { Held(t, kjrPriority); }, -1, TRUE,
       0, kjrNONE, 1, kjrNONE},
      {"CURRENTHIGHEST keeps it without release", [&](T &t) { Held(t, kjrPriority); }, -1, FALSE,
       0, kjrNONE, 0, kjrPriority},
      {"NEVER releases",
       [&](T &t) {
         Held(t, kjrPriority);
         KPar[0].RsvPolicy = krpNever;
       },
       -1, TRUE, 0, kjrNONE, 1, kjrNONE},
      {"partition's own policy wins",
       [&](T &t) {
         Held(t, kjrPriority);
         // Slot 0 sets no policy in this row, so the reserve shows that slot 1's own setting was
         // used.
         KPar[1].RsvPolicy = krpHighest;
       },
       1, FALSE, 1, kjrPriority, 0, kjrPriority},
      {"partition without its own policy uses the global one",
       [&](T &t) {
         Held(t, kjrPriority);
         // Slot 1 is the one passed but has no policy of its own, so the release must come from
         // slot 0.
         KPar[0].RsvPolicy = krpNever;
       },
       1, TRUE, 0, kjrNONE, 1, kjrNONE},
      {"expired preemptor reservation is released",
       [&](T &t) {
         Held(t, kjrQOSReserved);
         // One second behind the clock is enough to count as expired.
         t.J->Rsv->ExpireTime = KTEST_NOW - 1;
       },
       -1, TRUE, 0, kjrNONE, 1, kjrNONE},
      {"live preemptor reservation becomes a priority one",
       [&](T &t) {
         Held(t, kjrQOSReserved);
         // A reserve of type kjrPriority is asked for, yet RType still reads kjrQOSReserved
         // afterwards because the reserve double does not touch it.
         t.J->Rsv->ExpireTime = KTEST_NOW + 60;
       },
       -1, TRUE, 1, kjrPriority, 0, kjrQOSReserved},
      {"preemptor reservation without expiry", [&](T &t) { Held(t, kjrQOSReserved); }, -1, TRUE,
       0, kjrNONE, 0, kjrQOSReserved},
      {"deadline release keeps asking for a deadline",
       [&](T &t) { Held(t, kjrDeadline); }, -1, TRUE, 0, kjrNONE, 1, kjrDeadline},
      {"deadline QoS restores the deadline reservation",
       [&](T &t) {
         // The job has no reservation, just the deadline subtype. Together with the QoS flag that
         // is enough to ask for a deadline reservation again; the next row drops the flag and no
         // reserve follows.
         t.J->RType = kjrDeadline;
         bmset(&t.Q.Flags, kqfDeadline);
       },
       -1, FALSE, 1, kjrDeadline, 0, kjrDeadline},
      {"deadline without the QoS flag", [&](T &t) { t.J->RType = kjrDeadline; }, -1, FALSE, 0,
       kjrNONE, 0, kjrDeadline},
      {"preempting job is left alone",
       [&](T &t) {
         Held(t, kjrPriority);
         // Without these four settings the default policy would release this priority reservation,
         // as the CURRENTHIGHEST release row shows. With them nothing is reserved or released.
         KSched.GuaranteedPreemption = TRUE;
         KPar[0].JobRetryTime = 2;
         bmset(&t.J->Flags, kjfPreempted);
         t.J->InRetry = TRUE;
       },
       -1, TRUE, 0, kjrNONE, 0, kjrPriority},
      {"reservation in another partition", [&](T &t) { Held(t, kjrPriority); }, 2, TRUE, 0,
       kjrNONE, 0, kjrPriority},
      {"release without a reservation", [&](T &t) { t.J->RType = kjrPriority; }, -1, TRUE, 0,
       kjrNONE, 0, kjrPriority},
      {"other subtypes are not touched", [&](T &t) { Held(t, kjrUser); }, -1, TRUE, 0, kjrNONE, 0,
       kjrUser},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    R.Set(*this);
    kpar_t *SP = (R.SP >= 0) ? &KPar[R.SP] : nullptr;
    EXPECT_EQ(SUCCESS, KJobAdjustRsvStatus(J, SP, R.DoRelease));
    EXPECT_EQ(R.WantReserves, KJAR.Reserves);
    // When no reserve is expected the recorded type and partition are still the recorder's
    // defaults, so there is nothing to compare.
    if (R.WantReserves > 0) {
      EXPECT_EQ(R.WantType, KJAR.ReserveType);
      EXPECT_EQ(SP, KJAR.ReservePar);
    }
    EXPECT_EQ(R.WantReleases, KJAR.Releases);
    EXPECT_EQ(R.WantRType, J->RType);
  }
  EXPECT_EQ(FAILURE, KJobAdjustRsvStatus(nullptr, nullptr, FALSE));
}

// Passing slot 1 must put that slot's start priority, 101, on the new reservation and mark it
// preemptible.
TEST_F(KJobAdjustRsvTest, RefreshedPriorityReservationTakesThePartitionPriority)
{
  KPar[1].RsvPolicy = krpHighest;
  // The job holds no reservation yet; the priority subtype under krpHighest is what triggers the
  // reserve.
  J->RType = kjrPriority;
  krsv_t *New = Rsv("job.1.new", krtJob);
  KJAR.ReserveGives = New;
  EXPECT_EQ(SUCCESS, KJobAdjustRsvStatus(J, &KPar[1], FALSE));
  ASSERT_EQ(New, J->Rsv);
  EXPECT_EQ(101, New->Priority);
  EXPECT_TRUE(bmisset(&New->Flags, krfPreemptible));

  // A failed reservation is only logged.
  KJAR.ReserveRC = FAILURE;
  // Cleared so that the null check below proves the failed reserve attached nothing.
  J->Rsv = nullptr;
  EXPECT_EQ(SUCCESS, KJobAdjustRsvStatus(J, &KPar[1], FALSE));
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(2, KJAR.Reserves);
}

// The policy is cached per value of KSched.Iteration, so a policy changed after the first call
// takes effect once the iteration has moved on.
TEST_F(KJobAdjustRsvTest, PolicyTableIsRebuiltOncePerIteration)
{
  J->RType = kjrPriority;
  KPar[0].RsvPolicy = krpHighest;
  EXPECT_EQ(SUCCESS, KJobAdjustRsvStatus(J, nullptr, FALSE));
  EXPECT_EQ(1, KJAR.Reserves);
  KPar[0].RsvPolicy = krpNever; // not seen until the next iteration
  EXPECT_EQ(SUCCESS, KJobAdjustRsvStatus(J, nullptr, FALSE));
  // Slot 0 already says krpNever, but the cached krpHighest still causes a second reserve.
  EXPECT_EQ(2, KJAR.Reserves);
  KSched.Iteration++;
  EXPECT_EQ(SUCCESS, KJobAdjustRsvStatus(J, nullptr, FALSE));
  // The count stays at 2 because the new iteration reads krpNever.
  EXPECT_EQ(2, KJAR.Reserves);
}

TEST_F(KJobAdjustRsvTest, WallTimeCandidatesAndReservations)
{
  using T = KJobAdjustRsvTest;
  // Min, Max and WantWC are seconds counted from the job's start, not from now. WantMsg is the
  // exact text expected in the caller's buffer.
  struct Row {
    const char *Name;
    std::function<void(T &)> Set;
    long Min, Max;
    kbool_t FailOnConflict, DoIncr;
    int Want;
    long WantWC;
    const char *WantMsg;
    bool WantQueries;
    int WantReleases, WantCreates;
  };
  auto Run = [](T &t) { t.Running(); };
  const Row Rows[] = {
      {"maximum below minimum", Run, 5000, 4000, TRUE, FALSE, SUCCESS, 3600, "", false, 0, 0},
      {"already at the maximum", Run, 3000, 3600, TRUE, FALSE, SUCCESS, 3600, "", false, 0, 0},
      {"virtual walltime at the maximum",
       [](T &t) {
         t.Running();
         // The virtual limit already equals the maximum, so the call succeeds and leaves the real
         // limit at 3600.
         t.J->VWCLimit = 7200;
       },
       4000, 7200, TRUE, FALSE, SUCCESS, 3600, "", false, 0, 0},
      {"nodes free for the maximum",
       [](T &t) {
         t.Running();
         t.FreeFor(7200);
       },
       4000, 7200, TRUE, FALSE, SUCCESS, 7200, "", true, 0, 0},
      {"largest walltime the nodes allow",
       [](T &t) {
         t.Running();
         t.FreeFor(7200);
         // n1 would allow 7200 but n2 only 5000, and a job needs both, so 5000 is the largest
         // value between 4000 and 7200 that fits.
         KJAR.FreeUntil[t.N2] = static_cast<long>(t.J->StartTime) + 5000;
       },
       4000, 7200, TRUE, FALSE, SUCCESS, 5000, "", true, 0, 0},
      {"not even the minimum fits",
       [](T &t) {
         t.Running();
         // 3800 lies above the current 3600 but below the minimum of 4000, so the call fails and
         // both limits read 3600 again.
         t.FreeFor(3800);
       },
       4000, 7200, TRUE, FALSE, FAILURE, 3600,
       "cannot modify walltime - reservation/job is blocking increase", true, 0, 0},
      {"never shorter than the current walltime",
       [](T &t) {
         t.Running();
         // A minimum of 1000 would fit into the 3000 s available, yet a raised maximum must not
         // end up cutting the current 3600, so the call fails.
         t.FreeFor(3000);
       },
       1000, 7200, TRUE, FALSE, FAILURE, 3600,
       "cannot modify walltime - reservation/job is blocking increase", true, 0, 0},
      {"incremental increase tries only the minimum",
       [](T &t) {
         t.Running();
         // With DoIncr the result is 4000 although the nodes would allow 7200.
         t.FreeFor(7200);
       },
       4000, 7200, TRUE, TRUE, SUCCESS, 4000, "", true, 0, 0},
      {"incremental increase blocked",
       [](T &t) {
         t.Running();
         t.FreeFor(3900);
       },
       4000, 7200, TRUE, TRUE, FAILURE, 3600,
       "cannot modify walltime - reservation/job is blocking increase", true, 0, 0},
      {"no conflict check without FailOnConflict", Run, 4000, 7200, FALSE, FALSE, SUCCESS, 7200,
       "", false, 0, 0},
      {"idle job is not checked against nodes",
       [](T &t) {
         t.J->WCLimit = 3600;
         // The job was never set running, so its reservation is released and not made again.
         // FreeUntil is empty, which means a query would have been refused.
         t.J->Rsv = t.Rsv("job.1.rsv", krtJob);
       },
       4000, 7200, TRUE, FALSE, SUCCESS, 7200, "", false, 1, 0},
      {"active job gets its reservation made again",
       [](T &t) {
         t.Running();
         t.FreeFor(7200);
         t.J->Rsv = t.Rsv("job.1.rsv", krtJob);
       },
       4000, 7200, TRUE, FALSE, SUCCESS, 7200, "", true, 1, 1},
      {"new reservation refused",
       [](T &t) {
         t.Running();
         t.J->Rsv = t.Rsv("job.1.rsv", krtJob);
         // The failure comes after the limits were raised, and they are expected to stay at 7200
         // rather than go back to 3600.
         KJAR.CreateRC = FAILURE;
       },
       4000, 7200, FALSE, FALSE, FAILURE, 7200, "cannot create new reservation for job", false, 1,
       1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    R.Set(*this);
    // The old text lets rows expecting an empty message prove that the buffer is cleared.
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobAdjustWallTime(J, R.Min, R.Max, FALSE, FALSE, R.FailOnConflict,
                                         R.DoIncr, Msg));
    EXPECT_EQ(R.WantWC, J->WCLimit);
    EXPECT_EQ(R.WantMsg, std::string(Msg));
    // Checks whether the nodes were asked, not how often, so the way the search narrows down can
    // change without breaking the rows.
    EXPECT_EQ(R.WantQueries, KJAR.Queries > 0);
    EXPECT_EQ(R.WantReleases, KJAR.Releases);
    EXPECT_EQ(R.WantCreates, KJAR.Creates);
    EXPECT_EQ(R.WantWC, J->SpecWCLimit[0]) << "the requested walltime follows, or is restored";
  }
}

// While asking, the job's requested walltime must be the remaining part, 7200 - 1000 = 6200, but
// the new reservation still begins at the original start.
TEST_F(KJobAdjustRsvTest, NodesAreAskedForTheTimeStillNeeded)
{
  Running();
  FreeFor(7200);
  krsv_t *R = Rsv("job.1.rsv", krtJob);
  J->Rsv = R;
  ASSERT_EQ(SUCCESS, KJobAdjustWallTime(J, 4000, 7200, FALSE, FALSE, TRUE, FALSE, nullptr));
  EXPECT_EQ(7200 - 1000, KJAR.QueryWall); // started 1000 s ago
  EXPECT_EQ(static_cast<long>(J->StartTime), KJAR.CreateStart);
  EXPECT_EQ(2, KJAR.CreateNodes);
  EXPECT_EQ(kjrActiveJob, KJAR.CreateType);
  EXPECT_TRUE(KJAR.CreateListEnded) << "one list per requirement, ended by an empty one";
}

// The job's own NodeList is left empty, so n1 can only come from the reservation. It is free for
// 5000 s from a start at KTEST_NOW, which gives the new limit.
TEST_F(KJobAdjustRsvTest, ReservationNodesStandInForAnEmptyAllocation)
{
  J->State = kjsStarting;
  J->StartTime = KTEST_NOW;
  J->WCLimit = 3600;
  krsv_t *R = Rsv("job.1.rsv", krtJob);
  KNLSetNodeAtIndex(&R->NL, 0, N1);
  KNLSetTCAtIndex(&R->NL, 0, 1);
  KNLTerminateAtIndex(&R->NL, 1);
  J->Rsv = R;
  KJAR.FreeUntil[N1] = KTEST_NOW + 5000;
  ASSERT_EQ(SUCCESS, KJobAdjustWallTime(J, 4000, 7200, FALSE, FALSE, TRUE, FALSE, nullptr));
  EXPECT_EQ(5000, J->WCLimit);
  EXPECT_EQ(1, KJAR.CreateNodes) << "the reservation's nodes, copied before its release";
}

TEST_F(KJobAdjustRsvTest, ShrinkingCutsTheReservationWithoutAskingTheNodes)
{
  Running();
  // Matches the 3600 s walltime: from the start 1000 s ago to 2600 s ahead. Cut to 2000 s from the
  // same start, it must end at KTEST_NOW + 1000, changed in place without a release.
  krsv_t *R = Rsv("job.1.rsv", krtJob, KTEST_NOW - 1000, KTEST_NOW + 2600);
  J->Rsv = R;
  ASSERT_EQ(SUCCESS, KJobAdjustWallTime(J, 1000, 2000, FALSE, FALSE, TRUE, FALSE, nullptr));
  EXPECT_EQ(2000, J->WCLimit);
  EXPECT_EQ(0, KJAR.Queries);
  EXPECT_EQ(0, KJAR.Releases);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 1000), R->EndTime);
}

TEST_F(KJobAdjustRsvTest, ResourceManagerIsToldFirst)
{
  Running();
  FreeFor(7200);
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KJobAdjustWallTime(J, 4000, 7200, TRUE, FALSE, TRUE, FALSE, Msg));
  EXPECT_EQ("Resource_List.walltime=7200", KJAR.ModifyValue);

  struct Row {
    const char *Name, *RMMsg;
  };
  // Whatever reason the resource manager gives, the caller must see the same fixed message.
  for (const Row &R : {Row{"silent refusal", ""}, Row{"refusal with a reason", "no such job"}}) {
    SCOPED_TRACE(R.Name);
    KJAR.ModifyRC = FAILURE;
    KJAR.ModifyMsg = R.RMMsg;
    // 8000 to 9000 lies above the 7200 reached earlier, so this is a real increase. The limit must
    // still read 7200 after the refusal.
    EXPECT_EQ(FAILURE, KJobAdjustWallTime(J, 8000, 9000, TRUE, FALSE, FALSE, FALSE, Msg));
    EXPECT_STREQ("RM failure attempting to change walltime via RM", Msg);
    EXPECT_EQ(7200, J->WCLimit);
  }
  EXPECT_EQ(FAILURE, KJobAdjustWallTime(nullptr, 1, 2, FALSE, FALSE, FALSE, FALSE, Msg));
  EXPECT_STREQ("internal error", Msg);
}

TEST_F(KJobAdjustRsvTest, VirtualWallTimeGetsOneAttempt)
{
  using T = KJobAdjustRsvTest;
  // WantVWC is 0 in each row where the attempt was made, whether it worked or not, so a second
  // call has nothing left to try.
  struct Row {
    const char *Name;
    std::function<void(T &)> Set;
    long WantWC;
    unsigned long WantVWC, WantOrig;
    int WantPreempts;
  };
  auto Virtual = [](T &t) {
    // A job running on a virtual limit of 3600 whose full walltime, kept in OrigWCLimit, is 7200.
    t.Running();
    t.J->VWCLimit = 3600;
    t.J->OrigWCLimit = 7200;
  };
  const Row Rows[] = {
      {"idle job is left alone",
       [&](T &t) {
         Virtual(t);
         t.J->State = kjsIdle;
       },
       3600, 3600, 7200, 0},
      {"no virtual walltime", [&](T &t) { t.Running(); }, 3600, 0, 0, 0},
      {"nodes free: full walltime",
       [&](T &t) {
         Virtual(t);
         t.FreeFor(7200);
       },
       7200, 0, 0, 0},
      {"blocked, preempt policy",
       [&](T &t) {
         Virtual(t);
         // The attempt is all or nothing: 5000 s would be more than 3600, but less than the full
         // 7200 changes nothing. OrigWCLimit stays at 7200.
         t.FreeFor(5000);
         KPar[0].VWConflictPolicy = kvwcpPreempt;
       },
       3600, 0, 7200, 1},
      {"blocked, no policy",
       [&](T &t) {
         Virtual(t);
         t.FreeFor(5000);
       },
       3600, 0, 7200, 0},
      {"far virtual end sets the walltime to it first",
       [&](T &t) {
         Virtual(t);
         t.J->WCLimit = 9999;
         // The virtual end lies 2600 s ahead, beyond the 60 s poll interval, so the limit drops
         // from 9999 to the virtual 3600. The nodes then refuse the full walltime.
         KSched.MaxRMPollInterval = 60; // 2600 s still to run
       },
       3600, 0, 7200, 0},
      {"near virtual end keeps the walltime",
       [&](T &t) {
         Virtual(t);
         t.J->WCLimit = 9999;
         // Now 2600 s is less than the interval, so 9999 is kept.
         KSched.MaxRMPollInterval = 3000;
       },
       9999, 0, 7200, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    R.Set(*this);
    // SUCCESS is expected in blocked rows too; the outcome has to be read from the job's fields.
    EXPECT_EQ(SUCCESS, KJobAdjustVirtualTime(J));
    EXPECT_EQ(R.WantWC, J->WCLimit);
    EXPECT_EQ(R.WantVWC, J->VWCLimit);
    EXPECT_EQ(R.WantOrig, J->OrigWCLimit);
    EXPECT_EQ(R.WantPreempts, KJAR.Preempts);
    if (R.WantPreempts > 0) {
      EXPECT_EQ("virtual walltime conflict", KJAR.PreemptMsg);
    }
  }
  EXPECT_EQ(FAILURE, KJobAdjustVirtualTime(nullptr));
}
