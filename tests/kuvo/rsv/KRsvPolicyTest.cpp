/*
 * Checks the start time KPolicyGetEStartTime reports when per-user limits meet future
 * reservations. The tests set limits on alice, put reservations into the event table through Add,
 * and pass a time that goes in as the request and comes out as the answer. Tables and scheduler
 * flags are global, so the fixture prepares them for each test, and tests that loop over rows
 * clear reservations and events after each row.
 */
#include "KRsvPolicy.h"

#include <string>
#include <vector>

#include "KACL.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

const long WC = 3600;
const long T1 = KTEST_NOW + 1000;

// A future reservation: its user, window and whether it is a job reservation.
struct FutureRsv {
  const char *User;
  long Start, End;
  bool IsJob = true;
};

class KRsvPolicyTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
    Alice = User("alice");
    User("bob");
  }
  void TearDown() override
  {
    KRsvTest::TearDown();
    // Jobs and reservations in these tests point at users, so the credential table is reset last.
    KCredTableReset();
  }
  static kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    return U;
  }
  // Both the soft and the hard limit of kind K for user U.
  static void Limit(kgcred_t *U, KActivePolicyTypeEnum K, long V)
  {
    // Equal soft and hard values let a test ask with kptSoft or kptHard and meet the same limit.
    U->L.ActivePolicy.SLimit[K][0] = V;
    U->L.ActivePolicy.HLimit[K][0] = V;
  }
  // A job of alice with the fixture's wall time.
  kjob_t *AliceJob(const char *Name = "j1", int Procs = 1)
  {
    kjob_t *J = Job(Name, Procs);
    if (J != nullptr) {
      J->Credential.U = Alice;
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = WC;
      J->WCLimit = WC;
    }
    return J;
  }
  void Add(const std::vector<FutureRsv> &List)
  {
    // Names restart at f0 on each call, so a test that calls Add again first empties the
    // reservation table.
    int I = 0;
    for (const FutureRsv &F : List) {
      std::string Name = "f" + std::to_string(I++);
      krsv_t *R = Rsv(Name.c_str(), F.IsJob ? krtJob : krtUser, F.Start, F.End);
      // This user entry in CL ties the reservation to its user by name; the U field is not set
      // here.
      KACLSet(&R->CL, kaUser, F.User, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
      ASSERT_EQ(SUCCESS, KRsvEventAddGlobal(R));
    }
  }
  kgcred_t *Alice = nullptr;
};

TEST_F(KRsvPolicyTest, EarliestStartUnderAJobLimit)
{
  struct Row {
    const char *Name;
    std::vector<FutureRsv> List;
    long Want; // absolute
  };
  // The limit is 2. In the second row a job started at T1 would run to T1+3600 and meet the start
  // at T1+100, so the answer moves to the first end, T1+7200. In the third row the second start is
  // exactly T1+3600, which no longer counts as inside the wall time, so T1 stands.
  const Row Rows[] = {
      {"one future reservation: its start", {{"alice", T1, T1 + 2 * WC}}, T1},
      {"second start inside the wall time: the first one's end",
       {{"alice", T1, T1 + 2 * WC}, {"alice", T1 + 100, T1 + 2 * WC + 1800}},
       T1 + 2 * WC},
      {"second start after the wall time: the first start",
       {{"alice", T1, T1 + 3 * WC}, {"alice", T1 + WC, T1 + 4 * WC}},
       T1},
      {"only other users: now", {{"bob", T1, T1 + WC}, {"bob", T1 + 10, T1 + WC}}, KTEST_NOW},
      {"non-job reservation is passed over", {{"alice", T1, T1 + WC, false}}, KTEST_NOW},
      {"no candidate at the first of two starts at one time",
       {{"alice", T1, T1 + 2 * WC}, {"bob", T1, T1 + 3 * WC}},
       T1 + 2 * WC},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Limit(Alice, kptMaxJob, 2);
    kjob_t *J = AliceJob();
    ASSERT_NE(nullptr, J);
    Add(W.List);
    long Time = KTEST_NOW;
    // Starts non-empty so that the check for "" proves the call cleared it.
    char EMsg[KMAX_LINE] = "x";
    ASSERT_EQ(SUCCESS, KPolicyGetEStartTime(J, kxoJob, nullptr, kptHard, &Time, EMsg)) << EMsg;
    EXPECT_EQ(W.Want - KTEST_NOW, Time - KTEST_NOW);
    EXPECT_STREQ("", EMsg);
    KRsvFreeTable();
    KRECleanup(&KRE);
    // The next row creates a job named j1 again, so the job table must be emptied too.
    KJobTablesReset();
  }
}

TEST_F(KRsvPolicyTest, AnswerWithoutEventsOrWithoutTheFlag)
{
  kjob_t *J = AliceJob();
  Limit(Alice, kptMaxJob, 2);
  struct Row {
    const char *Name;
    bool Flag, Events;
    long Requested, Want; // relative to now
  };
  // With the flag cleared the answer is now, even for a request 500 later. With the flag set and
  // no events the request stands, but never earlier than now: -50 gives 0.
  const Row Rows[] = {{"flag cleared", false, true, 500, 0},
                      {"no events: the request", true, false, 500, 0 + 500},
                      {"no events, request in the past: now", true, false, -50, 0},
                      {"flag cleared, no events", false, false, 500, 0}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    if (W.Flag)
      bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
    else
      bmunset(&KSched.Flags, kschedfEnforceFuturePolicy);
    if (W.Events) {
      // The flag is on while events are added, then cleared again if the row wants that, so the
      // call sees events with the flag off.
      bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
      Add({{"alice", T1, T1 + 2 * WC}});
      if (!W.Flag)
        bmunset(&KSched.Flags, kschedfEnforceFuturePolicy);
    }
    long Time = KTEST_NOW + W.Requested;
    ASSERT_EQ(SUCCESS, KPolicyGetEStartTime(J, kxoJob, nullptr, kptSoft, &Time, nullptr));
    EXPECT_EQ(W.Want, Time - KTEST_NOW);
    KRsvFreeTable();
    KRECleanup(&KRE);
  }
}

TEST_F(KRsvPolicyTest, LimitTheObjectAloneExceedsFails)
{
  // Eight processors against a limit of 4 fail with no reservation present, so no later start
  // could help.
  Limit(Alice, kptMaxProc, 4);
  kjob_t *J = AliceJob("big", 8);
  ASSERT_NE(nullptr, J);
  J->TotalProcCount = 8;
  long Time = KTEST_NOW;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KPolicyGetEStartTime(J, kxoJob, nullptr, kptSoft, &Time, EMsg));
  EXPECT_STREQ("job cannot meet constraints of SOFT MAXPROC per user - limit=4", EMsg);
  EXPECT_EQ(KMAX_TIME, Time);

  // Time is put back so that KMAX_TIME must come from this call too.
  Time = KTEST_NOW;
  EXPECT_EQ(FAILURE, KPolicyGetEStartTime(nullptr, kxoJob, nullptr, kptSoft, &Time, EMsg));
  EXPECT_EQ(KMAX_TIME, Time);
  EXPECT_EQ(FAILURE, KPolicyGetEStartTime(J, kxoJob, nullptr, kptSoft, nullptr, EMsg));
}

TEST_F(KRsvPolicyTest, ReservationObjectPassesOverJobReservations)
{
  Limit(Alice, kptMaxJob, 1);
  krsv_t *O = Rsv("obj", krtUser, T1, T1 + WC);
  O->U = Alice;
  long Time = KTEST_NOW + 300;
  ASSERT_EQ(SUCCESS, KPolicyGetEStartTime(O, kxoRsv, nullptr, kptHard, &Time, nullptr));
  EXPECT_EQ(300, Time - KTEST_NOW) << "no events: the request";
  // The same request of now+300 now yields now: once events exist, the walk passes over alice's
  // job reservation and the request is not kept.
  Add({{"alice", T1, T1 + 2 * WC}});
  Time = KTEST_NOW + 300;
  ASSERT_EQ(SUCCESS, KPolicyGetEStartTime(O, kxoRsv, nullptr, kptHard, &Time, nullptr));
  EXPECT_EQ(0, Time - KTEST_NOW) << "only job reservations: now";
}

} // namespace
