/*
 * Checks how a peer's clock offset is applied to job times, how one hold setting is chosen among a
 * job's own and default credentials, and how a job's QoS is looked up in the reservation buckets.
 * The time test works on bare local objects; the others share a fixture that lends its credentials
 * to a live job and to KSched. Those credentials start out with no opinion on holds, so a case
 * changes just the ones it is about. Table rows run TearDown and SetUp again first, and change
 * settings after that.
 */
#include "KJobAdjust.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "KJobState.h"
#include "../KJobTestUtil.h"
#include "KMB.h"
#include "KParTotals.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Owns the credentials the job and KSched point to. For DoHold, 1 asks for a hold, 0 refuses one
// and 2 leaves the decision to the next credential in order.
class KJobAdjustTest : public KJobTestBase {
 public:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KSched.Time = 1700000000;
    J = Live("job.7");
    J->State = kjsIdle;
    // A zero-initialised DoHold would already decide against a hold and end the search at the
    // user, so each one is set to 2.
    for (kgcred_t *C : {&U, &G, &A, &DefU, &DefG, &DefA})
      C->DoHold = 2;
    C.DoHold = Q.DoHold = DefC.DoHold = DefQ.DoHold = 2;
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.A = &A;
    J->Credential.C = &C;
    J->Credential.Q = &Q;
    KSched.DefaultU = &DefU;
    KSched.DefaultG = &DefG;
    KSched.DefaultA = &DefA;
    KSched.DefaultC = &DefC;
    KSched.DefaultQ = &DefQ;
  }
  void TearDown() override
  {
    // The job points into the fixture, so its credentials are detached before the base teardown.
    J->Credential = kcred_t{};
    // The bucket table belongs to the test that installed it and must not stay attached to the
    // partition.
    KPar[0].QOSBucket = nullptr;
    KParReset();
    KJobTestBase::TearDown();
  }

  // Compares the whole text, and passes over entries without data, which strcmp could not take.
  bool HasCredHoldMsg() const
  {
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strcmp(M->Data, "credential hold applied") == 0)
        return true;
    return false;
  }

  kjob_t *J = nullptr; // live: holds need a job in the table
  kgcred_t U{}, G{}, A{}, DefU{}, DefG{}, DefA{};
  kclass_t C{}, DefC{};
  kqos_t Q{}, DefQ{};
};

} // namespace

// A time of 0 means unset and must stay 0; adding the offset would turn it into a real moment near
// the epoch.
TEST(KJobAdjustETimes, MovesSetTimesByThePeersOffset)
{
  struct Row {
    const char *Name;
    unsigned long Start, Dispatch, Completion, SMin, SpecSMin;
    long Offset;
    unsigned long WStart, WDispatch, WCompletion, WSMin;
  };
  // SMinTime is worked out from SpecSMinTime, not from its own old value: 800 + 50 gives 850 and
  // the earlier 900 is dropped. With SpecSMinTime at 0 the old 900 stays.
  const Row Rows[] = {
      {"all set, ahead", 1000, 1100, 1200, 900, 800, 50, 1050, 1150, 1250, 850},
      {"all set, behind", 1000, 1100, 1200, 900, 800, -30, 970, 1070, 1170, 770},
      {"unset times stay unset", 0, 1100, 0, 0, 0, 50, 0, 1150, 0, 0},
      {"no requested earliest start keeps SMinTime", 1000, 0, 0, 900, 0, 50, 1050, 0, 0, 900},
      {"requested earliest start replaces SMinTime", 0, 0, 0, 5000, 800, 50, 0, 0, 0, 850},
      {"zero offset", 1000, 1100, 1200, 900, 800, 0, 1000, 1100, 1200, 800},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t J{};
    krm_t RM{};
    // The offset is signed: -30 moves 1000 back to 970.
    RM.ClockSkewOffset = R.Offset;
    J.StartTime = R.Start;
    J.DispatchTime = R.Dispatch;
    J.CompletionTime = R.Completion;
    J.SMinTime = R.SMin;
    J.SpecSMinTime = R.SpecSMin;
    EXPECT_EQ(SUCCESS, KJobAdjustETimes(&J, &RM));
    EXPECT_EQ(R.WStart, J.StartTime);
    EXPECT_EQ(R.WDispatch, J.DispatchTime);
    EXPECT_EQ(R.WCompletion, J.CompletionTime);
    EXPECT_EQ(R.WSMin, J.SMinTime);
    // The requested time must come through unchanged, since it is the base SMinTime is worked out
    // from.
    EXPECT_EQ(R.SpecSMin, J.SpecSMinTime);
  }
  kjob_t J{};
  krm_t RM{};
  EXPECT_EQ(FAILURE, KJobAdjustETimes(nullptr, &RM));
  EXPECT_EQ(FAILURE, KJobAdjustETimes(&J, nullptr));
}

TEST_F(KJobAdjustTest, CredentialHoldFollowsTheFirstSetting)
{
  // The state the job is in before the settings are applied.
  enum Start { Free, CredHeld, UserHeld, BatchOther };
  struct Row {
    const char *Name;
    std::function<void(KJobAdjustTest &)> Set;
    Start From;
    bool WantBatch, WantUser, WantMsg;
    KHoldReasonEnum WantReason;
  };
  using T = KJobAdjustTest;
  const Row Rows[] = {
      {"nothing set leaves a free job free", [](T &) {}, Free, false, false, false, khrNONE},
      {"group hold applies", [](T &t) { t.G.DoHold = 1; }, Free, true, false, true, khrCredHold},
      {"user 0 wins over group 1",
       [](T &t) {
         // The 0 on the user ends the search, so the group's 1 is not heard and the existing hold
         // is lifted.
         t.U.DoHold = 0;
         t.G.DoHold = 1;
       },
       CredHeld, false, false, false, khrNONE},
      {"QoS hold applies", [](T &t) { t.Q.DoHold = 1; }, Free, true, false, true, khrCredHold},
      {"default class hold applies", [](T &t) { t.DefC.DoHold = 1; }, Free, true, false, true,
       khrCredHold},
      {"own class 0 wins over default QoS 1",
       [](T &t) {
         // The job's own class comes before any default, so the default QoS cannot bring a hold.
         t.C.DoHold = 0;
         t.DefQ.DoHold = 1;
       },
       Free, false, false, false, khrNONE},
      {"no credentials, default user hold",
       [](T &t) {
         // With no credentials at all the search goes straight on to the defaults.
         t.J->Credential = kcred_t{};
         t.DefU.DoHold = 1;
       },
       Free, true, false, true, khrCredHold},
      {"a user-held job gets no credential hold", [](T &t) { t.A.DoHold = 1; }, UserHeld, false,
       true, false, khrAdmin},
      {"lifting keeps a batch hold of another reason", [](T &) {}, BatchOther, true, false, false,
       khrPolicyViolation},
      {"lifting removes the credential hold", [](T &) {}, CredHeld, false, false, false, khrNONE},
      {"a credential-held job stays held", [](T &t) { t.U.DoHold = 1; }, CredHeld, true, false,
       true, khrCredHold},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    switch (R.From) {
    case Free: break;
    case CredHeld:
      // Uses the reason and text the code under test gives its own hold, so the rows can see both
      // disappear.
      KJobSetHold(J, khBatch, KMAX_TIME, khrCredHold, "credential hold applied");
      break;
    case UserHeld:
      // The bit is set directly, so no message is added, and the reason must still read khrAdmin
      // afterwards.
      bmset(&J->Hold, khUser);
      J->HoldReason = khrAdmin;
      break;
    case BatchOther:
      // The same batch bit with another reason: lifting has to go by the reason, not by the bit
      // alone.
      KJobSetHold(J, khBatch, KMAX_TIME, khrPolicyViolation, "policy");
      break;
    }
    R.Set(*this);
    EXPECT_EQ(SUCCESS, KJobAdjustHold(J));
    EXPECT_EQ(R.WantBatch, bmisset(&J->Hold, khBatch) == TRUE);
    EXPECT_EQ(R.WantUser, bmisset(&J->Hold, khUser) == TRUE);
    EXPECT_EQ(R.WantMsg, HasCredHoldMsg());
    EXPECT_EQ(R.WantReason, J->HoldReason);
  }
  EXPECT_EQ(FAILURE, KJobAdjustHold(nullptr));
}

// Every position of the settings order, own credentials then defaults: the first one set
// decides, whatever the ones after it say; a missing credential is passed over.
TEST_F(KJobAdjustTest, EachSettingInTurnDecidesOverTheOnesAfterIt)
{
  struct Setting {
    const char *Name;
    // Points into the fixture object, so it stays valid through the TearDown and SetUp calls in
    // the loops.
    unsigned char *Hold;
    std::function<void(KJobAdjustTest &)> Drop; // the credential taken away
  };
  using T = KJobAdjustTest;
  // The array index is the rank in the search: own user, group, account, class and QoS, then the
  // defaults in the same sequence.
  const Setting Order[] = {
      {"user", &U.DoHold, [](T &t) { t.J->Credential.U = nullptr; }},
      {"group", &G.DoHold, [](T &t) { t.J->Credential.G = nullptr; }},
      {"account", &A.DoHold, [](T &t) { t.J->Credential.A = nullptr; }},
      {"class", &C.DoHold, [](T &t) { t.J->Credential.C = nullptr; }},
      {"QoS", &Q.DoHold, [](T &t) { t.J->Credential.Q = nullptr; }},
      {"default user", &DefU.DoHold, [](T &) { KSched.DefaultU = nullptr; }},
      {"default group", &DefG.DoHold, [](T &) { KSched.DefaultG = nullptr; }},
      {"default account", &DefA.DoHold, [](T &) { KSched.DefaultA = nullptr; }},
      {"default class", &DefC.DoHold, [](T &) { KSched.DefaultC = nullptr; }},
      {"default QoS", &DefQ.DoHold, [](T &) { KSched.DefaultQ = nullptr; }},
  };
  const int N = static_cast<int>(sizeof(Order) / sizeof(Order[0]));
  // Ten positions, each with a 0 and a 1 and with earlier credentials present or missing, give 40
  // cases.
  for (int P = 0; P < N; P++) {
    for (unsigned char First : {0, 1}) {
      for (bool DropBefore : {false, true}) {
        SCOPED_TRACE(std::string(Order[P].Name) + " says " + std::to_string(First) +
                     (DropBefore ? ", earlier credentials missing" : ""));
        TearDown();
        SetUp();
        if (First == 0) // a credential-held job, for the setting 0 to release
          KJobSetHold(J, khBatch, KMAX_TIME, khrCredHold, "credential hold applied");
        // Earlier credentials either stay at 2 or are removed altogether; both must let the search
        // reach position P.
        for (int I = 0; I < P; I++)
          if (DropBefore)
            Order[I].Drop(*this);
        *Order[P].Hold = First;
        // Later settings say the opposite, so reading past position P would flip the result.
        for (int I = P + 1; I < N; I++)
          *Order[I].Hold = (First == 0) ? 1 : 0;
        EXPECT_EQ(SUCCESS, KJobAdjustHold(J));
        EXPECT_EQ(First == 1, bmisset(&J->Hold, khBatch) == TRUE);
        EXPECT_EQ(First == 1, HasCredHoldMsg());
        EXPECT_EQ(First == 1 ? khrCredHold : khrNONE, J->HoldReason);
      }
    }
  }
}

TEST_F(KJobAdjustTest, LiftingTheCredentialHoldReleasesAHeldJob)
{
  G.DoHold = 1;
  ASSERT_EQ(SUCCESS, KJobAdjustHold(J));
  ASSERT_TRUE(bmisset(&J->Hold, khBatch));
  // The state is set by hand, as applying the hold is not what this test is about. Lifting the
  // last hold must bring the job back to idle.
  J->State = kjsHold;
  G.DoHold = 0;
  EXPECT_EQ(SUCCESS, KJobAdjustHold(J));
  EXPECT_TRUE(bmisclear(&J->Hold));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_FALSE(HasCredHoldMsg());
}

TEST_F(KJobAdjustTest, FindsTheQOSReservationBucket)
{
  // A QoS that is not the job's, used to fill list entries that must not match.
  kqos_t Other{};
  // A small integer dressed up as a pointer. It may be compared but never dereferenced.
  kqos_t *const Every =
      reinterpret_cast<kqos_t *>(static_cast<intptr_t>(KMAX_RSVBUCKET)); // "every QoS"
  // Static, so it keeps its contents between rows and has to be cleared before each one.
  static krsv_bucket_t B[KMAX_RSVBUCKET];
  struct Row {
    const char *Name;
    std::function<void(KJobAdjustTest &, kqos_t *, kqos_t *)> Set;
    int Want;
  };
  // The name marks a bucket as in use; the copy is unbounded, so keep names short.
  auto Name = [](int I, const char *N) { strcpy(B[I].Name, N); };
  const Row Rows[] = {
      {"no table: default bucket", [](KJobAdjustTest &, kqos_t *, kqos_t *) {}, 0},
      {"empty first bucket: default bucket",
       [&](KJobAdjustTest &t, kqos_t *, kqos_t *) {
         KPar[0].QOSBucket = B;
         // Bucket 1 lists the job's QoS but has no name, so the search ends before its list is
         // read.
         B[1].List[0] = &t.Q;
       },
       0},
      {"listed in bucket 2",
       [&](KJobAdjustTest &t, kqos_t *O, kqos_t *) {
         KPar[0].QOSBucket = B;
         Name(1, "low");
         B[1].List[0] = O;
         Name(2, "high");
         B[2].List[0] = O;
         B[2].List[1] = &t.Q;
       },
       2},
      {"every-QoS entry matches",
       [&](KJobAdjustTest &, kqos_t *O, kqos_t *E) {
         KPar[0].QOSBucket = B;
         Name(1, "low");
         B[1].List[0] = O;
         Name(2, "all");
         B[2].List[0] = E;
       },
       2},
      {"skipped bucket is not searched",
       [&](KJobAdjustTest &t, kqos_t *O, kqos_t *) {
         KPar[0].QOSBucket = B;
         // A name starting with this byte makes the search step over the bucket, so the match is
         // found in bucket 2.
         B[1].Name[0] = '\1';
         B[1].List[0] = &t.Q;
         Name(2, "b");
         B[2].List[0] = O;
         B[2].List[1] = &t.Q;
       },
       2},
      {"no bucket takes it",
       [&](KJobAdjustTest &, kqos_t *O, kqos_t *) {
         KPar[0].QOSBucket = B;
         // Named buckets that all fail to match give KJOB_NO_RSV_BUCKET, unlike an unnamed one,
         // which gives bucket 0.
         for (int I = 1; I < 128; I++) {
           Name(I, "x");
           B[I].List[0] = O;
         }
       },
       KJOB_NO_RSV_BUCKET},
      {"entry after an empty slot is not read",
       [&](KJobAdjustTest &t, kqos_t *O, kqos_t *) {
         KPar[0].QOSBucket = B;
         Name(1, "a");
         B[1].List[0] = O;
         B[1].List[2] = &t.Q; // past the end of the list
       },
       0},
      {"a full list without the QoS ends the search",
       [&](KJobAdjustTest &t, kqos_t *O, kqos_t *) {
         KPar[0].QOSBucket = B;
         Name(1, "full");
         // No null entry ends this list. Running through it without a match stops the whole
         // search, so bucket 2 is not reached although it lists the job's QoS.
         for (int E = 0; E < KMAX_RSVBUCKET; E++)
           B[1].List[E] = O;
         Name(2, "b");
         B[2].List[0] = &t.Q;
       },
       KJOB_NO_RSV_BUCKET},
      {"job without QoS: default bucket even with an every-QoS bucket",
       [&](KJobAdjustTest &t, kqos_t *, kqos_t *E) {
         KPar[0].QOSBucket = B;
         Name(1, "all");
         B[1].List[0] = E;
         t.J->Credential.Q = nullptr;
       },
       0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    for (krsv_bucket_t &K : B)
      K = krsv_bucket_t{};
    R.Set(*this, &Other, Every);
    int Bucket = -1;
    EXPECT_EQ(SUCCESS, KJobGetQOSRsvBucketIndex(J, &Bucket));
    EXPECT_EQ(R.Want, Bucket);
  }
  int Bucket = -1;
  EXPECT_EQ(FAILURE, KJobGetQOSRsvBucketIndex(nullptr, &Bucket));
  EXPECT_EQ(FAILURE, KJobGetQOSRsvBucketIndex(J, nullptr));
}

TEST_F(KJobAdjustTest, BucketLookupIsRegisteredForThePartitionOrdering)
{
  // Cleared first, so the check below can only pass if KJobRegister sets it.
  KParJobQOSRsvBucketFn = nullptr;
  KJobRegister();
  EXPECT_EQ(&KJobGetQOSRsvBucketIndex, KParJobQOSRsvBucketFn);
}
