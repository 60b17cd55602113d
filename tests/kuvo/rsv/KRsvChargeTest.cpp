/*
 * Tests how reservation usage is charged to an accounting manager and how a reservation is priced.
 * A stub takes the manager's place: it logs each request in one shared recorder, can refuse a
 * chosen action, and notes what a quote request carried. The fixture renews the recorder, the
 * manager settings and an account before each test. The tests then set the clock, the settings or
 * a reservation's counters, run a charging pass or a cost call, and check the logged requests and
 * the move of current counters (CBPS, CRPS) into totals (TBPS, TRPS).
 */
#include "KRsvCharge.h"

#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KCred.h"
#include "KJobAMRegister.h"
#include "KRsv.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/job/KJobAMRecorder.h"

namespace {

// A recording accounting manager: every registration is kept as "action:name"; Refuse makes
// one action fail with status RefuseS3C.
struct KRsvChargeAM {
  std::vector<std::string> Calls;
  KAMActionEnum Refuse = kamactNONE;
  KS3CodeDecadeEnum RefuseS3C = ks3cNONE;
  double Quote = 0.0;
  // What the quote of a temporary reservation carried.
  std::string QuoteName, QuoteVars;
  int QuoteTC = 0, QuotePC = 0;
  long QuoteStart = 0, QuoteEnd = 0;
} KRsvChargeRec;

int KRsvChargeTestRegister(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool,
                           const std::map<std::string, std::string> *, double *Cost,
                           KAMJFActionEnum *, char *, KS3CodeDecadeEnum *S3C)
{
  krsv_t *R = static_cast<krsv_t *>(O);
  // Recorded before the refusal is decided, so a refused request appears in Calls as well.
  KRsvChargeRec.Calls.push_back(std::string(KAMAction[Action]) + ":" + R->Name);
  EXPECT_EQ(kxoRsv, OType);
  if (Action == KRsvChargeRec.Refuse) {
    if (S3C != nullptr)
      *S3C = KRsvChargeRec.RefuseS3C;
    return FAILURE;
  }
  // An accepted update stamps the time of the charge. Without the stamp, the pass at T0 + 3700
  // would charge again for a period already charged at T0 + 3601.
  if (Action == kamactUpdate)
    R->LastChargeTime = KSched.Time;
  if (Action == kamactQuote) {
    // The values are copied, not the pointer, because a reservation made just for a quote no
    // longer exists when the test checks them.
    KRsvChargeRec.QuoteName = R->Name;
    KRsvChargeRec.QuoteTC = R->AllocTC;
    KRsvChargeRec.QuotePC = R->AllocPC;
    KRsvChargeRec.QuoteStart = static_cast<long>(R->StartTime);
    KRsvChargeRec.QuoteEnd = static_cast<long>(R->EndTime);
    KRsvChargeRec.QuoteVars.clear();
    // Flattens the variables to "name=value;" text, with a null value shown as empty.
    for (const kln_t *L = R->Variables; L != nullptr; L = L->Next)
      KRsvChargeRec.QuoteVars += std::string(L->Name) + "=" +
                                 (L->Ptr != nullptr ? static_cast<const char *>(L->Ptr) : "") + ";";
    if (Cost != nullptr)
      *Cost = KRsvChargeRec.Quote;
  }
  return SUCCESS;
}

} // namespace

class KRsvChargeTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KRsvChargeRec = KRsvChargeAM{};
    KAMSetRegisterAction(KRsvChargeTestRegister);
    KAMReset();
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.ReservationChargePolicy = kamrcpAll;
    KAM.FlushPeriod = 3600;
    KAcctAdd("proj", &A);
  }
  void TearDown() override
  {
    KAMSetRegisterAction(nullptr);
    KAMReset();
    KRsvTest::TearDown();
    KCredTableReset();
  }
  // A charged reservation of proj that started at Start with processor-seconds to charge.
  krsv_t *Charged(const char *Name, long Start, long LastCharge)
  {
    // Ten hours long, so a reservation started at KTEST_NOW or two hours earlier is still running
    // at the latest pass, T0 + 7201.
    krsv_t *R = Rsv(Name, krtUser, Start, Start + 36000);
    bmset(&R->Flags, krfCharge);
    R->A = A;
    R->LastChargeTime = LastCharge;
    R->CBPS = 100;
    R->CRPS = 400;
    return R;
  }
  kgcred_t *A = nullptr;
};

// Periods are counted from the start of the reservation, not from its last charge. The charge at
// 10:30 does not delay the next one to 11:30: it falls due just after 11:00, and the one after
// that just after 12:00.
TEST_F(KRsvChargeTest, ChargedOnceAfterEachFlushPeriodFromTheStart)
{
  const long T0 = KTEST_NOW;
  krsv_t *R = Charged("r1", T0, T0 + 1800); // started at 10:00, last charged at 10:30
  struct Step {
    long Now;
    const char *Want; // calls made at this pass, joined by " "
  };
  const Step Steps[] = {
      {T0 + 1801, ""},
      {T0 + 3600, ""}, // 11:00 itself is not after the period's end
      {T0 + 3601, "Update:r1 Continue:r1"},
      {T0 + 3700, ""}, // charged in this period already
      {T0 + 7201, "Update:r1 Continue:r1"},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Now - T0);
    KSched.Time = S.Now;
    KRsvChargeRec.Calls.clear();
    // Refilled at each step, so a pass that charges nothing must leave exactly 100 and 400, and a
    // pass that charges adds exactly that much to the totals.
    R->CBPS = 100;
    R->CRPS = 400;
    const long TB = R->TBPS, TR = R->TRPS;
    ASSERT_EQ(SUCCESS, KRsvChargeAllocation(nullptr));
    std::string Got;
    for (const std::string &C : KRsvChargeRec.Calls)
      Got += (Got.empty() ? "" : " ") + C;
    EXPECT_EQ(S.Want, Got);
    const bool Charged = S.Want[0] != '\0';
    EXPECT_EQ(Charged ? 0 : 100, R->CBPS);
    EXPECT_EQ(Charged ? 0 : 400, R->CRPS);
    EXPECT_EQ(TB + (Charged ? 100 : 0), R->TBPS);
    EXPECT_EQ(TR + (Charged ? 400 : 0), R->TRPS);
  }
}

TEST_F(KRsvChargeTest, NothingHappensWithoutManagerPolicyOrPeriod)
{
  struct Row {
    const char *Name;
    const char *AMName;
    KAMReservationChargePolicyEnum Policy;
    long Period;
    kbool_t Shutdown;
  };
  const Row Rows[] = {
      {"flush period 0", "bank", kamrcpAll, 0, FALSE},
      {"flush period beyond the last time", "bank", kamrcpAll, 2140000000L, FALSE},
      {"no accounting manager", "", kamrcpAll, 3600, FALSE},
      {"charge policy none", "bank", kamrcpNONE, 3600, FALSE},
      {"shutting down", "bank", kamrcpAll, 3600, TRUE},
  };
  // Started two hours ago and never charged, so with the usual settings it would be due. Each
  // row's one changed setting is what prevents the charge.
  krsv_t *R = Charged("r1", KTEST_NOW - 7200, 0);
  krsv_t *U = Rsv("free", krtUser, KTEST_NOW - 7200, KTEST_NOW + 3600);
  U->CBPS = 5;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KUStrCpy(KAM.Name, W.AMName, sizeof(KAM.Name));
    // The type has to be derived again because a row may have changed the name; an empty name
    // means no manager.
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.ReservationChargePolicy = W.Policy;
    KAM.FlushPeriod = W.Period;
    KSched.Shutdown = W.Shutdown;
    // The old text shows that the message is cleared even when the pass does nothing.
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(SUCCESS, KRsvChargeAllocation(Msg));
    EXPECT_STREQ("", Msg);
    EXPECT_TRUE(KRsvChargeRec.Calls.empty());
    EXPECT_EQ(100, R->CBPS);
    EXPECT_EQ(0, R->TBPS);
    EXPECT_EQ(5, U->CBPS); // not even uncharged reservations roll over
  }
}

TEST_F(KRsvChargeTest, UnchargedReservationsRollOverWithoutTheManager)
{
  krsv_t *Started = Rsv("s1", krtUser, KTEST_NOW - 60, KTEST_NOW + 3600);
  krsv_t *Future = Rsv("f1", krtUser, KTEST_NOW + 60, KTEST_NOW + 3600);
  for (krsv_t *R : {Started, Future}) {
    R->CBPS = 30;
    R->CRPS = 60;
  }
  // The totals add up: 30 after the first pass, and 60 after the second because the counter is
  // refilled at the end of the loop.
  for (int Pass = 1; Pass <= 2; Pass++) {
    ASSERT_EQ(SUCCESS, KRsvChargeAllocation(nullptr));
    EXPECT_EQ(30L * Pass, Started->TBPS);
    EXPECT_EQ(60L * Pass, Started->TRPS);
    EXPECT_EQ(0, Started->CBPS);
    EXPECT_EQ(0, Started->CRPS);
    Started->CBPS = 30;
    Started->CRPS = 60;
  }
  EXPECT_EQ(30, Future->CBPS); // not started: left alone
  EXPECT_EQ(0, Future->TBPS);
  EXPECT_TRUE(KRsvChargeRec.Calls.empty());
}

// AllocResPending is what makes a later pass try again: it stays TRUE after a refused creation and
// is cleared by an accepted one. Both reservations start in 600 seconds, so registration does not
// wait for the start.
TEST_F(KRsvChargeTest, CreationIsRegisteredUntilItSucceeds)
{
  krsv_t *R = Charged("r1", KTEST_NOW + 600, 0);
  R->AllocResPending = TRUE;
  krsv_t *NoAcct = Charged("r2", KTEST_NOW + 600, 0);
  NoAcct->AllocResPending = TRUE;
  NoAcct->A = nullptr;
  KRsvChargeRec.Refuse = kamactCreate;
  CaptureLog(3);
  ASSERT_EQ(SUCCESS, KRsvChargeAllocation(nullptr));
  EXPECT_EQ(TRUE, R->AllocResPending);
  EXPECT_NE(std::string::npos,
            LogText().find("Unable to register reservation creation with accounting manager"));
  KRsvChargeRec.Refuse = kamactNONE;
  KRsvChargeRec.Calls.clear();
  ASSERT_EQ(SUCCESS, KRsvChargeAllocation(nullptr));
  EXPECT_EQ(std::vector<std::string>{"Create:r1"}, KRsvChargeRec.Calls);
  EXPECT_EQ(FALSE, R->AllocResPending);
  EXPECT_EQ(TRUE, NoAcct->AllocResPending); // without an account it is never registered
}

// The counters move into the totals even though the manager refused the update, so the same usage
// is not offered twice. Continue is not sent after a failed Update.
TEST_F(KRsvChargeTest, FailedUpdateStillRollsOverAndSkipsTheResume)
{
  krsv_t *R = Charged("r1", KTEST_NOW - 7200, 0);
  KRsvChargeRec.Refuse = kamactUpdate;
  ASSERT_EQ(SUCCESS, KRsvChargeAllocation(nullptr));
  EXPECT_EQ(std::vector<std::string>{"Update:r1"}, KRsvChargeRec.Calls);
  EXPECT_EQ(0, R->CBPS);
  EXPECT_EQ(0, R->CRPS);
  EXPECT_EQ(100, R->TBPS);
  EXPECT_EQ(400, R->TRPS);
  krsv_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KRsvFind("r1", &Found, kraNONE)); // a plain failure keeps it
}

// The same refusal as in the test above, but with the status ks3cNoFunds it costs the reservation
// its existence. The results are looked up by name because a pointer to r1 would dangle after the
// pass.
TEST_F(KRsvChargeTest, AccountWithoutFundsLosesItsReservation)
{
  Charged("r1", KTEST_NOW - 7200, 0);
  Charged("r2", KTEST_NOW + 7200, 0); // not started: never asked
  KRsvChargeRec.Refuse = kamactUpdate;
  KRsvChargeRec.RefuseS3C = ks3cNoFunds;
  ASSERT_EQ(SUCCESS, KRsvChargeAllocation(nullptr));
  krsv_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KRsvFind("r1", &Found, kraNONE));
  EXPECT_EQ(SUCCESS, KRsvFind("r2", &Found, kraNONE));
}

TEST_F(KRsvChargeTest, CostOfAReservationIsItsQuote)
{
  krsv_t *R = Charged("r1", KTEST_NOW, 0);
  KRsvChargeRec.Quote = 12.5;
  double Cost = -1;
  EXPECT_EQ(SUCCESS, KRsvGetCost(R, 0, 0, 0, 0, nullptr, nullptr, nullptr, &Cost));
  EXPECT_DOUBLE_EQ(12.5, Cost);
  EXPECT_EQ(std::vector<std::string>{"Quote:r1"}, KRsvChargeRec.Calls);
  EXPECT_EQ(FAILURE, KRsvGetCost(R, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRsvGetAllocCost(nullptr, &Cost, TRUE));
  // Cost still holds 12.5 from the quote, so reading 0.0 shows that the call wrote it.
  EXPECT_EQ(SUCCESS, KRsvGetAllocCost(R, &Cost, FALSE));
  EXPECT_DOUBLE_EQ(0.0, Cost);
}

TEST_F(KRsvChargeTest, NativeManagerQuotesATemporaryReservation)
{
  KAM.Type = kamtNative;
  KRsvChargeRec.Quote = 7.0;
  double Cost = -1;
  // Without the resources of a task the request is refused before the manager is asked.
  EXPECT_EQ(FAILURE, KRsvGetCost(nullptr, KTEST_NOW, 600, 4, 8, nullptr, nullptr, nullptr, &Cost));
  EXPECT_TRUE(KRsvChargeRec.Calls.empty());
  const long Before = KSched.A[kxoRsv];
  kcres_t DRes;
  DRes.Procs = 2;
  ASSERT_EQ(SUCCESS,
            KRsvGetCost(nullptr, KTEST_NOW, 600, 4, 8, &DRes, nullptr, "color=red;tier=1", &Cost));
  EXPECT_DOUBLE_EQ(7.0, Cost);
  EXPECT_EQ("cost", KRsvChargeRec.QuoteName);
  EXPECT_EQ(4, KRsvChargeRec.QuoteTC);
  EXPECT_EQ(8, KRsvChargeRec.QuotePC);
  EXPECT_EQ(KTEST_NOW, KRsvChargeRec.QuoteStart);
  EXPECT_EQ(KTEST_NOW + 600, KRsvChargeRec.QuoteEnd);
  EXPECT_NE(std::string::npos, KRsvChargeRec.QuoteVars.find("color=red;"));
  EXPECT_NE(std::string::npos, KRsvChargeRec.QuoteVars.find("tier=1;"));
  EXPECT_EQ(Before, KSched.A[kxoRsv]); // the temporary record is not counted
}

// The price is rate times seconds times tasks: 0.5 * 600 * 4 = 1200. The 8 processors do not enter
// into it, and the manager is not asked.
TEST_F(KRsvChargeTest, OtherManagersPriceByTheNodeChargeRate)
{
  KAM.Type = kamtKAM;
  knode_t *N = Node("n1", 16);
  struct Row {
    const char *Name;
    double Rate;
    double Want;
  };
  const Row Rows[] = {{"positive rate", 0.5, 0.5 * 600 * 4}, {"no rate", 0.0, 0.0}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    N->ChargeRate = W.Rate;
    double Cost = -1;
    EXPECT_EQ(SUCCESS, KRsvGetCost(nullptr, KTEST_NOW, 600, 4, 8, nullptr, N, nullptr, &Cost));
    EXPECT_DOUBLE_EQ(W.Want, Cost);
  }
  EXPECT_TRUE(KRsvChargeRec.Calls.empty());
}
