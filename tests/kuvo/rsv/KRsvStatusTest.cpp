// The reservation status sweep and the adaptive state of provisioning reservations.
#include "KRsvStatus.h"

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KQOS.h"
#include "KRsvCP.h"
#include "KRsvDir.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KSysLoopDir.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Held at namespace scope because the two stubs below are handed over as plain function pointers
// and cannot reach the fixture's members.
ksrsv_t *KRsvStatusTestSR = nullptr;
int KRsvStatusTestRefreshes = 0;
ksrsv_t *KRsvStatusTestRefreshed = nullptr;

// Knows just the one reservation SetUp published. SRP is written on both outcomes, so a caller
// never reads a stale pointer after FAILURE.
int KRsvStatusTestFind(const char *Name, ksrsv_t **SRP)
{
  *SRP = (KRsvStatusTestSR != nullptr && strcmp(Name, KRsvStatusTestSR->Name) == 0)
             ? KRsvStatusTestSR
             : nullptr;
  return (*SRP != nullptr) ? SUCCESS : FAILURE;
}

// Does no refreshing; it counts the calls and remembers the last argument, which lets a test check
// both how often and for whom a refresh was asked.
int KRsvStatusTestRefresh(ksrsv_t *SR)
{
  KRsvStatusTestRefreshes++;
  KRsvStatusTestRefreshed = SR;
  return SUCCESS;
}

class KRsvStatusTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KQOSTableReset();
    // The sweep tests count on this interval: a kept reservation ends at KTEST_NOW + 300, so one
    // that ended 30 seconds ago is logged as extended by 330.
    KSched.MaxRMPollInterval = 300;
    HardPolicyRsvIsActive = FALSE;
    SR = std::make_unique<ksrsv_t>("daily");
    KRsvStatusTestSR = SR.get();
    KRsvStatusTestRefreshes = 0;
    KRsvStatusTestRefreshed = nullptr;
    const krsvsrsvc_t S{KRsvStatusTestFind, nullptr, KRsvStatusTestRefresh};
    KRsvSetSRServices(&S);
  }
  void TearDown() override
  {
    // The base teardown runs while the stubs and the standing reservation are still in place. SR
    // itself is released later, when the fixture object is destroyed.
    KRsvTest::TearDown();
    KRsvSetSRServices(nullptr);
    KRsvStatusTestSR = nullptr;
    HardPolicyRsvIsActive = FALSE;
    KQOSTableReset();
    KTListReset();
  }
  // The return code is dropped on purpose: R starts null, and the tests compare the pointer with
  // null to tell whether a reservation is gone.
  static krsv_t *Find(const char *Name)
  {
    krsv_t *R = nullptr;
    KRsvFind(Name, &R);
    return R;
  }
  // Gives R one trigger waiting for its end, Offset seconds after it, in State.
  static void EndTrigger(krsv_t *R, long Offset, KTrigStateEnum State, KTrigEventTypeEnum Type = ktetEnd)
  {
    ktrig_t *T = new ktrig_t{};
    T->IsExtant = TRUE;
    KUStrDup(&T->TName, "7");
    T->EType = Type;
    T->Offset = Offset;
    T->State = State;
    if (KTList.Array == nullptr) // the table is made on first use
      KUArrayListCreate(&KTList, sizeof(ktrig_t *), 8);
    // One trigger object goes into two lists, the global one here and the reservation's own below,
    // so both hold the same pointer.
    KUArrayListAppendPtr(&KTList, T);
    if (R->T == nullptr) {
      R->T = new karray_t{};
      KUArrayListCreate(R->T, sizeof(ktrig_t *), 4);
    }
    KUArrayListAppendPtr(R->T, T);
  }

  std::unique_ptr<ksrsv_t> SR;
};

// Both rows end 30 seconds before now. An expire time of 0 gives the plain wording and a nonzero
// one adds "courtesy", even though 999 seconds ahead has not passed. The start and end in the log
// are relative to KTEST_NOW, and the double space is part of the expected text.
TEST_F(KRsvStatusTest, EndedUserReservationIsClearedWithTheEvent)
{
  struct Row {
    const char *Name;
    long Expire;
    const char *Log;
  };
  const Row Rows[] = {
      {"plain", 0, "Clearing expired  reservation 'plain' on iteration 5 (start: -3630 end: -30)."},
      {"courtesy", KTEST_NOW + 999,
       "Clearing expired  courtesy reservation 'courtesy' on iteration 5 (start: -3630 end: -30)."},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    CaptureLog(9);
    krsv_t *R = Rsv(Rw.Name, krtUser, KTEST_NOW - 3630, KTEST_NOW - 30);
    R->ExpireTime = (unsigned long)Rw.Expire;
    EXPECT_EQ(SUCCESS, KRsvCheckStatus(nullptr));
    EXPECT_EQ(nullptr, Find(Rw.Name));
    EXPECT_NE(std::string::npos, LogText().find(Rw.Log)) << LogText();
  }
  // Neither reservation was tied to a standing one, so the refresh stub must stay untouched.
  EXPECT_EQ(0, KRsvStatusTestRefreshes);
}

TEST_F(KRsvStatusTest, MainLoopReachesTheSweepThroughTheDirectory)
{
  Rsv("over", krtUser, KTEST_NOW - 3600, KTEST_NOW - 1);
  EXPECT_EQ(SUCCESS, KRsvDirCheckStatus(nullptr));
  EXPECT_EQ(nullptr, Find("over"));
}

// Expiry alone is enough to clear: both reservations would run for another hour. The comparison is
// strict, so an expire time of KTEST_NOW - 1 clears and one equal to KTEST_NOW keeps.
TEST_F(KRsvStatusTest, ExpiredButNotEndedReservationIsCleared)
{
  krsv_t *R = Rsv("expired", krtUser, KTEST_NOW - 100, KTEST_NOW + 3600);
  R->ExpireTime = KTEST_NOW - 1;
  krsv_t *Keep = Rsv("running", krtUser, KTEST_NOW - 100, KTEST_NOW + 3600);
  Keep->ExpireTime = KTEST_NOW; // not yet before now
  KRsvCheckStatus(nullptr);
  EXPECT_EQ(nullptr, Find("expired"));
  EXPECT_EQ(Keep, Find("running"));
}

TEST_F(KRsvStatusTest, EndedInstanceIsDestroyedAndItsStandingReservationRefreshed)
{
  krsv_t *R = Rsv("daily.1", krtUser, KTEST_NOW - 3600, KTEST_NOW - 1);
  // The instance is tied to its standing reservation from both sides: flag, parent name and SR
  // pointer on the instance, and slot 0 on the parent. The sweep has to empty that slot, or it
  // would point at a destroyed record.
  bmset(&R->Flags, krfStanding);
  KUStrDup(&R->RsvParent, "daily");
  R->SR = SR.get();
  SR->R[0] = R;
  KRsvCheckStatus(nullptr);
  EXPECT_EQ(nullptr, Find("daily.1"));
  EXPECT_EQ(nullptr, SR->R[0]) << "the slot lets go of the destroyed instance";
  EXPECT_EQ(1, KRsvStatusTestRefreshes);
  EXPECT_EQ(SR.get(), KRsvStatusTestRefreshed);
}

// The new end is counted from now, not from the old end: the reservation ended at -30 and moves to
// +300, which is the 330 seconds in the log.
TEST_F(KRsvStatusTest, RunningJobKeepsItsReservationOnePollIntervalLonger)
{
  CaptureLog(9);
  kjob_t *J = Job("j1");
  J->State = kjsRunning;
  krsv_t *R = Rsv("j1", krtJob, KTEST_NOW - 3630, KTEST_NOW - 30);
  R->J = J;
  KRsvCheckStatus(nullptr);
  // Asserted rather than expected, since the next check reads through R and must not run if the
  // sweep destroyed it.
  ASSERT_EQ(R, Find("j1"));
  EXPECT_EQ(KTEST_NOW + 300, (long)R->EndTime);
  EXPECT_NE(std::string::npos,
            LogText().find("Extending reservation for overrun job 'j1' by 330 seconds."))
      << LogText();
}

// Keeping the reservation takes three things at once: an end trigger, a nonzero offset and the
// active state. Each later row breaks exactly one of them. In the kept row the trigger was due at
// -100 + 60 = -40, already past, and still holds the reservation; its end moves from -100 to +300,
// hence 400 seconds.
TEST_F(KRsvStatusTest, ActiveEndTriggerKeepsTheReservation)
{
  struct Row {
    const char *Name;
    long Offset;
    KTrigStateEnum State;
    KTrigEventTypeEnum Type;
    bool Kept;
  };
  const Row Rows[] = {
      {"active end trigger", 60, ktsActive, ktetEnd, true},
      {"no offset", 0, ktsActive, ktetEnd, false},
      {"not active", 60, ktsSuccessful, ktetEnd, false},
      {"start trigger", 60, ktsActive, ktetStart, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    CaptureLog(9);
    krsv_t *R = Rsv(Rw.Name, krtUser, KTEST_NOW - 3600, KTEST_NOW - 100);
    EndTrigger(R, Rw.Offset, Rw.State, Rw.Type);
    KRsvCheckStatus(R);
    if (!Rw.Kept) {
      EXPECT_EQ(nullptr, Find(Rw.Name));
      continue;
    }
    ASSERT_EQ(R, Find(Rw.Name));
    EXPECT_EQ(KTEST_NOW + 300, (long)R->EndTime);
    EXPECT_NE(std::string::npos,
              LogText().find("Extending reservation by 400 seconds (trigger still active)."))
        << LogText();
  }
}

// The counterpart of the running job: an idle job earns no extension. The job must also lose its
// pointer to the reservation, which would otherwise dangle.
TEST_F(KRsvStatusTest, IdleJobGivesUpItsReservation)
{
  kjob_t *J = Job("j2");
  J->State = kjsIdle;
  krsv_t *R = Rsv("j2", krtJob, KTEST_NOW - 3600, KTEST_NOW - 10);
  R->J = J;
  J->Rsv = R;
  J->Req[0]->R = R;
  KRsvCheckStatus(nullptr);
  EXPECT_EQ(nullptr, Find("j2"));
  EXPECT_EQ(nullptr, J->Rsv);
}

TEST_F(KRsvStatusTest, OtherEndedJobReservationsAreLeftAlone)
{
  kjob_t *J = Job("j3");
  J->State = kjsCompleted;
  krsv_t *R = Rsv("j3", krtJob, KTEST_NOW - 3600, KTEST_NOW - 10);
  R->J = J;
  krsv_t *Meta = Rsv("meta", krtMeta, KTEST_NOW - 3600, KTEST_NOW - 10);
  KRsvCheckStatus(nullptr);
  EXPECT_EQ(R, Find("j3"));
  // The unchanged end time shows that the completed job's reservation was not extended either,
  // besides not being cleared.
  EXPECT_EQ(KTEST_NOW - 10, (long)R->EndTime);
  EXPECT_EQ(Meta, Find("meta"));
}

TEST_F(KRsvStatusTest, OnlyTheGivenReservationIsChecked)
{
  krsv_t *A = Rsv("a", krtUser, KTEST_NOW - 3600, KTEST_NOW - 10);
  krsv_t *B = Rsv("b", krtUser, KTEST_NOW - 3600, KTEST_NOW - 10);
  krsv_t *Unplaced = Rsv("c", krtUser, 0, KTEST_NOW - 10);
  (void)A;
  // All three have ended, but a non-null argument narrows the sweep to that one. The null call
  // afterwards covers the whole table and takes "a", while "c" survives because its start is 0.
  KRsvCheckStatus(B);
  EXPECT_NE(nullptr, Find("a"));
  EXPECT_EQ(nullptr, Find("b"));
  KRsvCheckStatus(nullptr);
  EXPECT_EQ(nullptr, Find("a"));
  EXPECT_EQ(Unplaced, Find("c")) << "a reservation without a start is never touched";
}

// Three sweeps over one reservation. On iterations 1 and 2 the marker stays 2 and the text is
// kept; with the fast startup flag set, the same sweep gives up on the expression and clears both.
TEST_F(KRsvStatusTest, PendingHostExpressionIsRetriedFromTheSecondIteration)
{
  krsv_t *R = Rsv("hx", krtUser, KTEST_NOW - 10, KTEST_NOW + 3600);
  KUStrDup(&R->HostExp, "^n9$");
  R->HostExpIsSpecified = 2;
  KSched.Iteration = 1;
  KRsvCheckStatus(R);
  EXPECT_EQ(2, R->HostExpIsSpecified);
  EXPECT_STREQ("^n9$", R->HostExp);
  KSched.Iteration = 2;
  KRsvCheckStatus(R);
  EXPECT_EQ(2, R->HostExpIsSpecified) << "an expression that does not resolve stays pending";
  EXPECT_STREQ("^n9$", R->HostExp);
  bmset(&KSched.Flags, kschedfFastRsvStartup);
  KRsvCheckStatus(R);
  EXPECT_EQ(0, R->HostExpIsSpecified);
  EXPECT_EQ(nullptr, R->HostExp);
}

// A start equal to now counts as started, one second later does not. Job reservations are passed
// over even when their ACL carries the flag.
TEST_F(KRsvStatusTest, StartedHardPolicyReservationIsNoticed)
{
  kbitmap_t HP;
  bmset(&HP, kaclHPEnable);
  struct Row {
    const char *Name;
    KRsvTypeEnum Type;
    long Start;
    bool Flag, Want;
  };
  const Row Rows[] = {
      {"started with the flag", krtUser, KTEST_NOW, true, true},
      {"not started", krtUser, KTEST_NOW + 1, true, false},
      {"no flag", krtUser, KTEST_NOW - 10, false, false},
      {"job reservation", krtJob, KTEST_NOW - 10, true, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Cleared for each row, as a value left TRUE by the first row would hide the result of the
    // later ones.
    HardPolicyRsvIsActive = FALSE;
    krsv_t *R = Rsv(Rw.Name, Rw.Type, Rw.Start, KTEST_NOW + 3600);
    KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, Rw.Flag ? &HP : nullptr, FALSE);
    // Passing R matters: the first row's hard-policy reservation is not removed here, and a sweep
    // over everything would find it again in the later rows.
    KRsvCheckStatus(R);
    EXPECT_EQ(Rw.Want ? TRUE : FALSE, HardPolicyRsvIsActive);
  }
}

// The first row meets every condition and each other row drops one: job, OS, reservation flag, or
// a QoS that carries its own provision flag.
TEST_F(KRsvStatusTest, AdaptiveStateReachesTheProvisioningJob)
{
  kqos_t *Prov = nullptr, *Plain = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("prov", &Prov));
  ASSERT_EQ(SUCCESS, KQOSAdd("plain", &Plain));
  bmset(&Prov->Flags, kqfProvision);
  struct Row {
    const char *Name;
    bool HasJob, HasOS, Flag;
    kqos_t *Q;
    bool Want;
  };
  const Row Rows[] = {
      {"all present", true, true, true, Prov, true},
      {"no job", false, true, true, Prov, false},
      {"no OS", true, false, true, Prov, false},
      {"no PROVISION flag", true, true, false, Prov, false},
      {"QoS without PROVISION", true, true, true, Plain, false},
      {"no QoS", true, true, true, nullptr, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Job(ktest::JobID(Rw.Name).c_str());
    // The job starts with values that differ from the reservation's 4 and kvmupPMOnly, so a copy
    // and no change can be told apart.
    J->Req[0]->Opsys = 1;
    J->Req[0]->VMUsagePolicy = kvmupNONE;
    krsv_t *R = Rsv(Rw.Name);
    R->J = Rw.HasJob ? J : nullptr;
    R->ReqOS = Rw.HasOS ? 4 : 0;
    if (Rw.Flag)
      bmset(&R->Flags, krfProvision);
    R->Q = Rw.Q;
    R->VMUsagePolicy = kvmupPMOnly;
    // Success is expected in every row, so a reservation that does not qualify is no error; the
    // null call after the loop follows the same rule.
    EXPECT_EQ(SUCCESS, KRsvCheckAdaptiveState(R));
    EXPECT_EQ(Rw.Want ? 4 : 1, J->Req[0]->Opsys);
    EXPECT_EQ(Rw.Want ? kvmupPMOnly : kvmupNONE, J->Req[0]->VMUsagePolicy);
  }
  EXPECT_EQ(SUCCESS, KRsvCheckAdaptiveState(nullptr));
}

} // namespace

// The sweep over the records as they stand against the sweep by name, over a table of
// reservation tables: quiet ones alone, and each kind of reservation the sweep acts on or
// passes over placed among them. Both roads leave the same reservations, notice the same hard
// policy and log the same lines in the same order.
TEST_F(KRsvStatusTest, SweepOverTheRecordsEndsAsTheSweepByName)
{
  kbitmap_t HP;
  bmset(&HP, kaclHPEnable);
  kjob_t *Idle = Job("idle");
  Idle->State = kjsIdle;
  // Quiet reservations: started job reservations that run on, named afresh in each build.
  int QuietMade = 0;
  // The counter is captured by reference, so two calls in one build do not collide: Quiet(12)
  // makes q0 to q11 and a following Quiet(30) goes on with q12 to q41.
  auto Quiet = [&QuietMade](int Count) {
    for (int I = 0; I < Count; I++)
      Rsv(("q" + std::to_string(QuietMade++)).c_str(), krtJob, KTEST_NOW - 600,
          KTEST_NOW + 600);
  };
  struct Row {
    const char *Name;
    std::function<void()> Build;
    // A name and not a pointer, because each build makes new records; it is looked up after the
    // build.
    const char *Only; // the one reservation checked; null for all
    size_t Gone;      // reservations the sweep takes away
  };
  const Row Rows[] = {
      {"quiet only", [&] { Quiet(30); }, nullptr, 0},
      {"an ended user reservation among them",
       [&] {
         Quiet(12);
         Rsv("u", krtUser, KTEST_NOW - 3600, KTEST_NOW - 30);
         Quiet(30);
       },
       nullptr, 1},
      {"ended user reservations first and last",
       [&] {
         // The two are cleared for different reasons: u1 has ended though its expire time is
         // ahead, u2 has an hour left but has expired.
         Rsv("u1", krtUser, KTEST_NOW - 3600, KTEST_NOW - 30)->ExpireTime = KTEST_NOW + 99;
         Quiet(20);
         Rsv("u2", krtUser, KTEST_NOW - 3600, KTEST_NOW + 3600)->ExpireTime = KTEST_NOW - 1;
       },
       nullptr, 2},
      {"an idle job's ended reservation",
       [&] {
         Quiet(20);
         krsv_t *R = Rsv("idle", krtJob, KTEST_NOW - 3600, KTEST_NOW - 10);
         // The Idle job is shared by both roads, so every build has to link it to the new record
         // again.
         R->J = Idle;
         Idle->Rsv = R;
         Idle->Req[0]->R = R;
       },
       nullptr, 1},
      {"a started hard-policy reservation",
       [&] {
         Quiet(20);
         krsv_t *R = Rsv("hp", krtUser, KTEST_NOW - 10, KTEST_NOW + 3600);
         KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, &HP, FALSE);
         Quiet(5);
       },
       nullptr, 0},
      {"a pending host expression",
       [&] {
         Quiet(20);
         krsv_t *R = Rsv("hx", krtUser, KTEST_NOW - 10, KTEST_NOW + 3600);
         KUStrDup(&R->HostExp, "^n9$");
         R->HostExpIsSpecified = 2;
       },
       nullptr, 0},
      {"ended records no name finds",
       [&] {
         Quiet(20);
         // Filed under another key: its name finds nothing.
         krsv_t *R = Rsv("filed", krtUser, KTEST_NOW - 3600, KTEST_NOW - 30);
         // Only the key changes; the record keeps the name "filed". It has ended, yet the row
         // expects it to stay.
         KRsvHT.erase("filed");
         KRsvHT.emplace("elsewhere", R);
         Rsv("\xc3\xa9t\xc3\xa9", krtUser, KTEST_NOW - 3600, KTEST_NOW - 30);
         Rsv("unplaced", krtUser, 0, KTEST_NOW - 30);
       },
       nullptr, 0},
      {"a started hard-policy record filed under another key",
       [&] {
         Quiet(20);
         krsv_t *R = Rsv("hpfiled", krtUser, KTEST_NOW - 10, KTEST_NOW + 3600);
         // No flag value is stated for this row. The two roads only have to agree on it, through
         // the text built below.
         KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, &HP, FALSE);
         KRsvHT.erase("hpfiled");
         KRsvHT.emplace("aside", R);
       },
       nullptr, 0},
      {"a record filed under the head of its name",
       [&] {
         Quiet(10);
         krsv_t *R = Rsv("prefixed", krtUser, KTEST_NOW - 3600, KTEST_NOW + 30);
         KRsvHT.erase("prefixed");
         // The key "pre" equals the first three characters of the name, so a comparison that stops
         // at the key's length would take them for a match.
         KRsvHT.emplace("pre", R);
         Quiet(3);
       },
       nullptr, 0},
      {"a record filed under its name and more",
       [&] {
         Quiet(10);
         krsv_t *R = Rsv("post", krtUser, KTEST_NOW - 3600, KTEST_NOW + 30);
         KRsvHT.erase("post");
         // The reverse case: the name "post" is the beginning of the key, which a comparison
         // limited to the name's length would accept.
         KRsvHT.emplace("postfix", R);
         Quiet(3);
       },
       nullptr, 0},
      {"one given reservation",
       [&] {
         Quiet(10);
         // Ended just like "given", so only the narrowing to one reservation keeps it in the
         // table.
         Rsv("other", krtUser, KTEST_NOW - 3600, KTEST_NOW - 30);
         Rsv("given", krtUser, KTEST_NOW - 3600, KTEST_NOW - 30);
       },
       "given", 1},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    std::string Result[2];
    // Road 0 sweeps by name and road 1 over the records, each on a table built from scratch.
    for (int Road = 0; Road < 2; Road++) {
      // Records are freed before the swap, as the old table is gone at the end of the next
      // statement.
      KRsvFreeTable();
      RsvTable().swap(KRsvHT); // a fresh table: both roads see the same order
      HardPolicyRsvIsActive = FALSE;
      // Restarting the count gives the quiet reservations the same names on both roads; otherwise
      // the texts could not match.
      QuietMade = 0;
      Rw.Build();
      const size_t Before = KRsvHT.size();
      KRsvCheckStatusByName(Road == 0);
      // Capture starts after the build, which keeps anything logged while making reservations out
      // of the comparison.
      CaptureLog(9);
      KRsvCheckStatus((Rw.Only != nullptr) ? Find(Rw.Only) : nullptr);
      KRsvCheckStatusByName(false);
      EXPECT_EQ(Before - Rw.Gone, KRsvHT.size()) << "road " << Road;
      std::string &Out = Result[Road];
      // Written in table order, so a difference in order fails as well. The end is relative to
      // now: the record filed under "pre" begins "pre=prefixed:30:".
      for (const auto &[Key, R] : KRsvHT)
        Out += Key + "=" + R->Name + ":" + std::to_string(R->EndTime - KTEST_NOW) + ":" +
               std::to_string(R->HostExpIsSpecified) + " ";
      Out += "\nhard policy " + std::to_string(HardPolicyRsvIsActive) + "\n";
      std::istringstream Log(LogText());
      for (std::string Line; std::getline(Log, Line);) // without the clock's time
        Out += Line.substr(std::min(Line.find('\t'), Line.size())) + "\n";
    }
    EXPECT_EQ(Result[0], Result[1]);
  }
  KSched.Iteration = 5;
}
