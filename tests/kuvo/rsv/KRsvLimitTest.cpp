/*
 * Checks two things: whether a reservation or job exceeds the limits of its credentials and
 * partition, and which pending time comes next for the scheduler. For limits, a test puts a number
 * into a limit record, selects the kinds of limit through a bitmap, and compares both the result
 * and the full message. For the next event, candidates come from the system event, the statistics
 * interval, reservations and triggers, and the earliest one still to come should win. The last
 * test recomputes that answer with a plain walk over the reservation table after each step. Much
 * of the state is global, so the fixtures and some tests put it back themselves.
 */
#include "KRsvLimit.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "KCred.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KRsv.h"
#include "KRsvDir.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// -- credential limits

class KRsvLimitTest : public KRsvTest {
 protected:
  // The credentials are added after the base set-up and live until the end of TearDown, so tests
  // can attach records to them freely.
  void SetUp() override
  {
    KRsvTest::SetUp();
    KUserAdd("alice", &U);
    KGroupAdd("staff", &G);
    KAcctAdd("proj", &A);
  }
  void TearDown() override
  {
    // Owned holds the addresses of slots that lie inside credentials and partitions, so the
    // records must be freed before KCredTableReset takes the credentials away.
    for (kpu_t **P : Owned)
      KPUFree(reinterpret_cast<void **>(P));
    Owned.clear();
    KRsvTest::TearDown();
    KCredTableReset();
  }
  // A fresh record (no limits) in *Slot, freed at tear-down.
  kpu_t *Rec(kpu_t **Slot)
  {
    if (*Slot != nullptr) // a record the credential made for itself
      KPUFree(reinterpret_cast<void **>(Slot));
    EXPECT_EQ(SUCCESS, KPUCreate(Slot));
    // The slot's address is kept, not the record, because KPUFree is handed the slot itself.
    Owned.push_back(Slot);
    return *Slot;
  }
  // Reservation r1 of alice, staff and proj holding Procs processors for an hour.
  krsv_t *Owned64(int Procs)
  {
    krsv_t *R = Rsv("r1", krtUser, KSched.Time, KSched.Time + 3600, 1);
    // The processor count is written directly and no node is involved; it is what the messages
    // show as Req. Despite the method's name, Procs may be any number, such as 10 or 33.
    R->AllocPC = Procs;
    R->U = U;
    R->G = G;
    R->A = A;
    return R;
  }
  static kbitmap_t Kinds(std::initializer_list<KLimitTypeEnum> L)
  {
    // The bitmap starts empty, so a kind that is not listed is not checked. KOCheckLimits takes
    // its address, which is why callers store the result in a local variable first.
    kbitmap_t B;
    for (KLimitTypeEnum K : L)
      bmset(&B, K);
    return B;
  }
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  std::vector<kpu_t **> Owned;
};

TEST_F(KRsvLimitTest, ReservationOverHardSystemLimitNamesTheLimit)
{
  krsv_t *R = Owned64(64);
  Rec(&U->L.RsvPolicy)->HLimit[kptMaxProc][0] = 32;
  kbitmap_t B = Kinds({klSystem});
  char Msg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KOCheckLimits(R, kxoRsv, kptHard, nullptr, &B, Msg));
  // The message carries the kind, the level, the limit, the credential, the amount asked for and
  // the amount in use. The two spaces before the bracket surround an empty word; the test of the
  // account's per-user entry has "user" there.
  EXPECT_STREQ("rsv r1 violates system HARD MAXPROC limit of 32 for user alice  (Req: 64  InUse: 0)",
               Msg);
}

TEST_F(KRsvLimitTest, ReservationLimitsByKindLevelAndCredential)
{
  struct Row {
    const char *Name;
    KPolicyTypeEnum Level;
    std::initializer_list<KLimitTypeEnum> Kinds;
    int Procs;
    int Where; // 0 user RsvPolicy, 1 group RsvPolicy, 2 account RsvActivePolicy, 3 user IdlePolicy
    long Limit;
    int WantRC;
    const char *WantMsg; // "" when none
  };
  // The limit is inclusive: with 32 allowed, 32 passes and 33 fails. A record is read only for its
  // own kind: RsvPolicy for klSystem, RsvActivePolicy for klActive. That is why 64 processors pass
  // in the fourth row, where klSystem is not selected, and in the last row, where an idle limit of
  // 1 has no effect on a reservation.
  const Row Rows[] = {
      {"policy level off looks at nothing", kptOff, {klSystem}, 64, 0, 32, SUCCESS, ""},
      {"at the limit passes", kptHard, {klSystem}, 32, 0, 32, SUCCESS, ""},
      {"one over fails", kptHard, {klSystem}, 33, 0, 32, FAILURE,
       "rsv r1 violates system HARD MAXPROC limit of 32 for user alice  (Req: 33  InUse: 0)"},
      {"kind not selected", kptHard, {klActive, klIdle}, 64, 0, 32, SUCCESS, ""},
      {"group limit", kptHard, {klSystem}, 64, 1, 8, FAILURE,
       "rsv r1 violates system HARD MAXPROC limit of 8 for group staff  (Req: 64  InUse: 0)"},
      {"account active reservation limit", kptHard, {klActive}, 64, 2, 16, FAILURE,
       "rsv r1 violates active HARD MAXPROC limit of 16 for acct proj  (Req: 64  InUse: 0)"},
      {"a reservation has no idle limits", kptHard, {klIdle, klSystem}, 64, 3, 1, SUCCESS, ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Owned64(W.Procs);
    // Where picks the record that gets the limit; the other records stay as they were, so the
    // message can name only this credential.
    kpu_t **Slot = (W.Where == 0)   ? &U->L.RsvPolicy
                   : (W.Where == 1) ? &G->L.RsvPolicy
                   : (W.Where == 2) ? &A->L.RsvActivePolicy
                                    : &U->L.IdlePolicy;
    Rec(Slot)->HLimit[kptMaxProc][0] = W.Limit;
    kbitmap_t B = Kinds(W.Kinds);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(W.WantRC, KOCheckLimits(R, kxoRsv, W.Level, nullptr, &B, Msg));
    EXPECT_STREQ(W.WantMsg, Msg);
    // The record is freed within the row and its Owned entry dropped, so that TearDown does not
    // handle the slot a second time. The reservation goes too, because the next row makes another
    // r1.
    KPUFree(reinterpret_cast<void **>(Slot));
    Owned.pop_back();
    KRsvDestroy(&R, TRUE);
  }
}

TEST_F(KRsvLimitTest, UsageAlreadyInTheRecordCounts)
{
  krsv_t *R = Owned64(10);
  kpu_t *P = Rec(&U->L.RsvPolicy);
  P->HLimit[kptMaxProc][0] = 32;
  // 30 in use plus 10 asked for is 40, over the limit of 32; the 10 alone would have passed.
  P->Usage[kptMaxProc][0] = 30;
  kbitmap_t B = Kinds({klSystem});
  char Msg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KOCheckLimits(R, kxoRsv, kptHard, nullptr, &B, Msg));
  EXPECT_STREQ("rsv r1 violates system HARD MAXPROC limit of 32 for user alice  (Req: 10  InUse: 30)",
               Msg);
}

TEST_F(KRsvLimitTest, PolicyOrderPutsJobsBeforeProcessors)
{
  krsv_t *R = Owned64(64);
  kpu_t *P = Rec(&U->L.RsvPolicy);
  P->HLimit[kptMaxProc][0] = 32;
  // Both limits are broken here, 64 over 32 and 1 over 0, and the one examined first is reported.
  // A reservation counts as one job, and a hard limit of 0 is a real limit, not the absence of
  // one.
  P->HLimit[kptMaxJob][0] = 0;
  kbitmap_t B = Kinds({klSystem});
  char Msg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KOCheckLimits(R, kxoRsv, kptHard, nullptr, &B, Msg));
  EXPECT_STREQ("rsv r1 violates system HARD MAXJOB limit of 0 for user alice  (Req: 1  InUse: 0)",
               Msg);
}

TEST_F(KRsvLimitTest, PartitionLimitsOnlyWhenAPartitionIsGiven)
{
  krsv_t *R = Owned64(64);
  kpar_t *P = &KPar[1];
  KUStrCpy(P->Name, "batch", sizeof(P->Name));
  Rec(&P->L.RsvPolicy)->HLimit[kptMaxProc][0] = 4;
  kbitmap_t B = Kinds({klSystem});
  char Msg[KMAX_LINE];
  // The same reservation and records give both results; passing P is the only difference.
  EXPECT_EQ(SUCCESS, KOCheckLimits(R, kxoRsv, kptHard, nullptr, &B, Msg));
  EXPECT_EQ(FAILURE, KOCheckLimits(R, kxoRsv, kptHard, P, &B, Msg));
  EXPECT_STREQ("rsv r1 violates system HARD MAXPROC limit of 4 for par batch  (Req: 64  InUse: 0)",
               Msg);
}

TEST_F(KRsvLimitTest, PerUserEntryOfTheAccountLimitsTheUser)
{
  krsv_t *R = Owned64(64);
  kpu_t *P = nullptr;
  // This entry sits inside the account's limits and applies to one user of the account, here
  // alice.
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&A->L, U, kxoUser, klActive, &P));
  P->HLimit[kptMaxProc][0] = 2;
  kbitmap_t B = Kinds({klActive});
  char Msg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KOCheckLimits(R, kxoRsv, kptHard, nullptr, &B, Msg));
  EXPECT_STREQ("rsv r1 violates active HARD MAXPROC limit of 2 for acct proj user (Req: 64  InUse: 0)",
               Msg);
  // The entry did not come from Rec and so is not in Owned; the account's limits are released here
  // instead.
  KLimitDestroy(A->L);
}

TEST_F(KRsvLimitTest, JobKindsReachOnlyTheirCredentials)
{
  kjob_t *J = Job("j1", 1, 8);
  J->TotalProcCount = 8;
  J->Credential.U = U;
  kpar_t *P = &KPar[1];
  KUStrCpy(P->Name, "batch", sizeof(P->Name));
  // All three limits are below the job's 8 processors, so a call that succeeds proves that the
  // limit was not looked at, not that it was wide enough.
  Rec(&P->L.IdlePolicy)->HLimit[kptMaxProc][0] = 1;
  Rec(&P->L.JobPolicy)->HLimit[kptMaxProc][0] = 4;
  Rec(&U->L.JobPolicy)->HLimit[kptMaxProc][0] = 2;
  char Msg[KMAX_LINE];
  // Idle: the partition's idle limit is not consulted, nor the user's system limit.
  kbitmap_t Idle = Kinds({klIdle});
  EXPECT_EQ(SUCCESS, KOCheckLimits(J, kxoJob, kptHard, P, &Idle, Msg));
  // System: the partition's limit applies, the user's does not.
  kbitmap_t Sys = Kinds({klSystem});
  // The user's limit of 2 is the tighter one, yet the message names the partition's 4, which shows
  // where the system kind looks for a job.
  EXPECT_EQ(FAILURE, KOCheckLimits(J, kxoJob, kptHard, P, &Sys, Msg));
  EXPECT_STREQ("job j1 violates system HARD MAXPROC limit of 4 for par batch  (Req: 8  InUse: 0)",
               Msg);
  // Idle limits of the user apply.
  Rec(&U->L.IdlePolicy)->HLimit[kptMaxProc][0] = 6;
  // The same call succeeded above; the user's new idle limit is what makes it fail, while the
  // partition's idle limit of 1 still goes unmentioned.
  EXPECT_EQ(FAILURE, KOCheckLimits(J, kxoJob, kptHard, P, &Idle, Msg));
  EXPECT_STREQ("job j1 violates idle HARD MAXPROC limit of 6 for user alice  (Req: 8  InUse: 0)",
               Msg);
}

TEST_F(KRsvLimitTest, NullObjectFails)
{
  kbitmap_t B = Kinds({klSystem});
  // The message buffer is null as well, so the refusal must not write to it.
  EXPECT_EQ(FAILURE, KOCheckLimits(nullptr, kxoRsv, kptHard, nullptr, &B, nullptr));
}

// -- next event

class KRsvNextEventTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    // A zero end means that the statistics interval offers no candidate. The value is global, so
    // it is cleared both before and after each test.
    KStat.P.IStatEnd = 0;
  }
  void TearDown() override
  {
    KTListReset();
    KStat.P.IStatEnd = 0;
    KRsvTest::TearDown();
  }
  static ktrig_t *Trigger(KTrigEventTypeEnum EType, long ETime, long LastETime, long Rearm,
                          KTrigStateEnum State = ktsNONE)
  {
    // The list is created on demand, which lets a test call KTListReset halfway and then add
    // triggers again.
    if (KTList.Array == nullptr)
      KUArrayListCreate(&KTList, sizeof(ktrig_t *), 0);
    // The braces zero the remaining fields, so a trigger differs from an empty one only in what is
    // set below.
    ktrig_t *T = new ktrig_t{};
    T->IsExtant = TRUE;
    KUStrDup(&T->TName, "t1");
    T->EType = EType;
    T->ETime = ETime;
    T->LastETime = LastETime;
    T->RearmTime = Rearm;
    T->State = State;
    KUArrayListAppendPtr(&KTList, T);
    return T;
  }
};

TEST_F(KRsvNextEventTest, NothingPendingGivesNoTime)
{
  // Both its start and its end have passed, so it offers no time.
  Rsv("past", krtUser, KTEST_NOW - 7200, KTEST_NOW - 3600);
  long T = 0;
  EXPECT_EQ(FAILURE, KSysGetNextEvent(&T));
  // The output is written on failure too: KMAX_TIME stands for no event.
  EXPECT_EQ(KMAX_TIME, T);
  EXPECT_EQ(FAILURE, KSysGetNextEvent(nullptr));
}

TEST_F(KRsvNextEventTest, EarliestCandidateWins)
{
  const long N = KTEST_NOW;
  struct Row {
    const char *Name;
    long SysEvent;  // KSched.NextSysEventTime
    long IStatEnd;  // end of the statistics interval
    long RStart, REnd; // reservation window; 0 = no reservation
    bool Standing;  // the reservation is a standing-reservation instance
    long TrigETime; // a one-shot trigger's event time; 0 = none
    long Want;
  };
  // A reservation gives its start while that lies ahead and its end once it is running: N + 300
  // wins over N + 900 in the second row, and N + 600 is taken in the first, where N - 60 has
  // passed. The other rows add a rival source and expect the smaller time still to come.
  const Row Rows[] = {
      {"running reservation ends", 0, 0, N - 60, N + 600, false, 0, N + 600},
      {"future reservation starts", 0, 0, N + 300, N + 900, false, 0, N + 300},
      {"standing instance is never considered", 0, 0, N - 60, N + 600, true, 0, KMAX_TIME},
      {"system event before reservation end", N + 100, 0, N - 60, N + 600, false, 0, N + 100},
      {"system event at infinity is none", KMAX_TIME, 0, 0, 0, false, 0, KMAX_TIME},
      {"statistics interval end", 0, N + 50, N - 60, N + 600, false, 0, N + 50},
      {"trigger event in the future", 0, N + 900, 0, 0, false, N + 40, N + 40},
      {"trigger event in the past is ignored", 0, N + 900, 0, 0, false, N - 40, N + 900},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.NextSysEventTime = W.SysEvent;
    KStat.P.IStatEnd = W.IStatEnd;
    krsv_t *R = nullptr;
    if (W.REnd != 0) {
      R = Rsv("r1", krtUser, W.RStart, W.REnd);
      if (W.Standing)
        bmset(&R->Flags, krfStanding);
    }
    if (W.TrigETime != 0)
      Trigger(ktetStart, W.TrigETime, 0, 0, ktsActive);
    long T = 0;
    // No event is expected as both a failure and KMAX_TIME, so one column covers the two checks.
    EXPECT_EQ(W.Want == KMAX_TIME ? FAILURE : SUCCESS, KSysGetNextEvent(&T));
    EXPECT_EQ(W.Want, T);
    // The reservation and the triggers are removed before the next row, where they would otherwise
    // still compete.
    if (R != nullptr)
      KRsvDestroy(&R, TRUE);
    KTListReset();
  }
}

TEST_F(KRsvNextEventTest, StandingTriggerRearmsAfterItsLastEvent)
{
  const long Noon = KTEST_NOW - 300; // fired five minutes ago
  // Fired at now - 300 and re-armed after 600, the trigger is next due at now + 300.
  Trigger(ktetStanding, Noon, 0, 600);
  long T = 0;
  ASSERT_EQ(SUCCESS, KSysGetNextEvent(&T));
  EXPECT_EQ(Noon + 600, T);

  // With no event time the previous one counts; a trigger already in a state does not re-arm.
  KTListReset();
  // Here the time comes from LastETime: now - 300 + 900 gives now + 600.
  Trigger(ktetStanding, 0, Noon, 900);
  Trigger(ktetStanding, Noon, 0, 60, ktsActive);
  ASSERT_EQ(SUCCESS, KSysGetNextEvent(&T));
  EXPECT_EQ(Noon + 900, T);
}

TEST_F(KRsvNextEventTest, ClientPhaseReachesItThroughTheDirectory)
{
  Rsv("r1", krtUser, KTEST_NOW - 60, KTEST_NOW + 600);
  // Without an entry in the directory the call fails even though r1 is pending; after KRsvRegister
  // the same call finds r1's end.
  KRsvDirSet(nullptr);
  long T = 0;
  EXPECT_EQ(FAILURE, KRsvDirGetNextEvent(&T));
  EXPECT_EQ(KMAX_TIME, T);
  KRsvRegister();
  EXPECT_EQ(SUCCESS, KRsvDirGetNextEvent(&T));
  EXPECT_EQ(KTEST_NOW + 600, T);
}

// The next event time the plain way: every reservation handed out by a table walk.
static long PlainNextEvent()
{
  const long Now = KSched.Time;
  // The system event is not compared with the clock, only with zero and KMAX_TIME, so one that has
  // already passed is still taken.
  long T = (KSched.NextSysEventTime > 0 && KSched.NextSysEventTime < KMAX_TIME)
               ? KSched.NextSysEventTime
               : KMAX_TIME;
  if (KStat.P.IStatEnd > 0 && KStat.P.IStatEnd < T)
    T = KStat.P.IStatEnd;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE || bmisset(&R->Flags, krfStanding) == TRUE)
      continue;
    const long S = static_cast<long>(R->StartTime);
    const long E = static_cast<long>(R->EndTime);
    // The end is tried whenever the start is not taken, also when the start lies ahead but is no
    // earlier than T. Take a start at 700 and an end at 20, with the clock at 0: if T is already
    // 600, the end is taken and T becomes 20; if the record comes first, T becomes 700 and its end
    // is not tried. The result thus depends on the order of the walk.
    if (S > Now && S < T)
      T = S;
    else if (E > Now && E < T)
      T = E;
  }
  return T;
}

// Over steps that make, move, mark released, flag standing and destroy reservations and move
// the clock, the next event time is the one the plain walk over the table gives; also with
// records whose start passed but whose end lies before a later start, where the walk's order
// decides what is kept.
TEST_F(KRsvNextEventTest, NextEventFollowsThePlainWalkOverSteps)
{
  struct Step {
    const char *Why;
    char Op;  // m make, t new times, x release mark, s standing, d destroy, c clock, e sys event
    int Rsv;  // index of the reservation (make: the new one)
    long A, B; // times relative to the fixture's now (or the clock's new offset, the sys event)
  };
  // The steps build on each other: whatever one leaves behind stays in the table for those after
  // it, so moving or removing a step changes what the later ones test.
  const Step Steps[] = {
      {"first, running", 'm', 0, -60, 600},
      {"a later start", 'm', 1, 900, 1200},
      {"an earlier start", 'm', 2, 300, 400},
      {"ended long ago", 'm', 3, -900, -300},
      {"moved before the others", 't', 1, 100, 800},
      {"end before a later start", 'm', 4, -10, 50},
      {"an odd window", 'm', 5, 700, 20},
      {"released mark", 'x', 4, 0, 0},
      {"standing", 's', 1, 0, 0},
      {"clock passes a start", 'c', 0, 350, 0},
      {"destroyed", 'd', 2, 0, 0},
      {"system event first", 'e', 0, 360, 0},
      {"many more", 'm', 6, 5000, 6000},
      {"moved after every other", 't', 0, 7000, 8000},
      {"system event gone", 'e', 0, 0, 0},
      {"clock past every end", 'c', 0, 9000, 0},
  };
  std::vector<krsv_t *> R(8, nullptr);
  // These start from 10007 on, after all the times used in the steps. They win only in the last
  // step, where the clock stands at 9000 and the other records have passed or are skipped.
  for (int I = 7; I < 16; I++) // more records than the steps make
    Rsv(("bulk" + std::to_string(I)).c_str(), krtUser, KTEST_NOW + 10000 + I, KTEST_NOW + 20000);
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Why);
    switch (S.Op) {
    case 'm':
      R[S.Rsv] = Rsv(("n" + std::to_string(S.Rsv)).c_str(), krtUser, KTEST_NOW + S.A,
                     KTEST_NOW + S.B);
      break;
    case 't':
      // The times are written straight into the record with no call to announce it, so the next
      // event time must follow such changes too.
      R[S.Rsv]->StartTime = (unsigned long)(KTEST_NOW + S.A);
      R[S.Rsv]->EndTime = (unsigned long)(KTEST_NOW + S.B);
      break;
    case 'x':
      // The mark replaces the first letter of the name while the record stays in the table, so a
      // walk has to step over it.
      R[S.Rsv]->Name[0] = '\1';
      break;
    case 's':
      bmset(&R[S.Rsv]->Flags, krfStanding);
      break;
    case 'd':
      KRsvDestroy(&R[S.Rsv], TRUE);
      break;
    case 'c':
      // The offset counts from KTEST_NOW, not from the clock's previous value.
      KSched.Time = KTEST_NOW + S.A;
      break;
    case 'e':
      KSched.NextSysEventTime = (S.A == 0) ? 0 : KTEST_NOW + S.A;
      break;
    }
    // The expected time is computed anew after each step, by the walk that defines the right
    // answer.
    const long Want = PlainNextEvent();
    long T = 0;
    EXPECT_EQ(Want >= KMAX_TIME ? FAILURE : SUCCESS, KSysGetNextEvent(&T));
    EXPECT_EQ(Want >= KMAX_TIME ? KMAX_TIME : Want, T);
  }
  // The released one goes back to its name, so the fixture frees it.
  R[4]->Name[0] = 'n';
  // Clock and system event are global and would carry over into later tests.
  KSched.Time = KTEST_NOW;
  KSched.NextSysEventTime = 0;
}
