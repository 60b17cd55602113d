/*
 * Tests how a reservation ties users' jobs to itself and lets them go again, together with
 * preemption, job counting and reservations for synchronised jobs. In the lock tests an ACL entry
 * carrying kaclCredLock names a user; creating the lock writes the holder's name into that user's
 * F.ReqRsv and into the user's jobs, and destroying it takes both away. The tests work on global
 * tables and on KSched, so rows that reuse names must empty or restore what they touched before
 * the next row runs. Several tests are driven by row tables whose first field names the case in
 * failure output.
 */
#include "KRsvCredLock.h"

#include <cstring>
#include <string>
#include <vector>

#include "KACL.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KRsv.h"
#include "KRMDir.h"
#include "KRsvAdjust.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvCredLockTest : public KRsvTest {
 protected:
  // The base teardown runs first, while the credential records that jobs point at through
  // Credential.U still exist. Resetting the table afterwards lets each test add "alice" or "bob"
  // afresh.
  void TearDown() override
  {
    KRsvTest::TearDown();
    KCredTableReset();
  }
  static kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    return U;
  }
  // Adds a "CredLock" user entry for Name to R's ACL.
  static void LockUser(krsv_t *R, const char *Name)
  {
    kbitmap_t F;
    bmset(&F, kaclCredLock);
    KACLSet(&R->ACL, kaUser, Name, kcmpSEQ, knmNeutralAffinity, &F, TRUE);
  }
  // Links the job to its user by setting the credential pointer directly, since the lock reaches
  // jobs through their user. A null job is passed back without being touched.
  static kjob_t *UserJob(const char *Name, kgcred_t *U)
  {
    kjob_t *J = Job(Name);
    if (J != nullptr)
      J->Credential.U = U;
    return J;
  }
  // A lock shows in three places: kjfAdvRsv in Flags, the same bit in SpecFlags, and ReqRID naming
  // the holder. All three must agree.
  static bool Locked(const kjob_t *J, const char *To)
  {
    return bmisset(&J->Flags, kjfAdvRsv) == TRUE && bmisset(&J->SpecFlags, kjfAdvRsv) == TRUE &&
           J->ReqRID != nullptr && std::string(J->ReqRID) == To;
  }
  // Stricter than the negation of Locked: a job with just one of the three marks left is neither
  // Locked nor Free, so a partial release fails the test.
  static bool Free(const kjob_t *J)
  {
    return bmisset(&J->Flags, kjfAdvRsv) == FALSE && bmisset(&J->SpecFlags, kjfAdvRsv) == FALSE &&
           J->ReqRID == nullptr;
  }
};

TEST_F(KRsvCredLockTest, LockNamesTheGroupAndReachesOnlyTheLockedUsersJobs)
{
  kgcred_t *Alice = User("alice"), *Bob = User("bob");
  kjob_t *J1 = UserJob("j1", Alice), *J2 = UserJob("j2", Alice), *J3 = UserJob("j3", Bob);
  krsv_t *R = Rsv("grp1.1");
  // The group differs from the reservation's own name, "grp1.1", so the checks below can tell
  // which of the two was written as the holder.
  KUStrDup(&R->RsvGroup, "grp1");
  LockUser(R, "alice");
  // An entry without the flag locks nothing.
  KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, TRUE);

  ASSERT_EQ(SUCCESS, KRsvCreateCredLock(R));
  ASSERT_NE(nullptr, Alice->F.ReqRsv);
  EXPECT_STREQ("grp1", Alice->F.ReqRsv);
  EXPECT_EQ(nullptr, Bob->F.ReqRsv);
  EXPECT_TRUE(Locked(J1, "grp1"));
  EXPECT_TRUE(Locked(J2, "grp1"));
  EXPECT_TRUE(Free(J3));

  // Without a group the lock holder is the reservation's name.
  krsv_t *R2 = Rsv("solo");
  LockUser(R2, "bob");
  ASSERT_EQ(SUCCESS, KRsvCreateCredLock(R2));
  EXPECT_TRUE(Locked(J3, "solo"));
  EXPECT_STREQ("solo", Bob->F.ReqRsv);
  EXPECT_EQ(FAILURE, KRsvCreateCredLock(nullptr));
}

TEST_F(KRsvCredLockTest, StandingInstanceKeepsLocksUnlessOverridden)
{
  kgcred_t *Alice = User("alice");
  kjob_t *J = UserJob("j1", Alice);
  krsv_t *R = Rsv("sr.1");
  // With this flag set, a destroy call without override leaves the locks in place yet still
  // returns SUCCESS; the second call, with TRUE, releases them.
  bmset(&R->Flags, krfStanding);
  LockUser(R, "alice");
  ASSERT_EQ(SUCCESS, KRsvCreateCredLock(R));

  ASSERT_EQ(SUCCESS, KRsvDestroyCredLock(R, FALSE));
  EXPECT_TRUE(Locked(J, "sr.1")) << "an instance without override keeps its locks";
  EXPECT_NE(nullptr, Alice->F.ReqRsv);

  ASSERT_EQ(SUCCESS, KRsvDestroyCredLock(R, TRUE));
  EXPECT_TRUE(Free(J));
  EXPECT_EQ(nullptr, Alice->F.ReqRsv);
  EXPECT_EQ(FAILURE, KRsvDestroyCredLock(nullptr, TRUE));
}

TEST_F(KRsvCredLockTest, DestroyingTheReservationReleasesTheLock)
{
  kgcred_t *Alice = User("alice");
  kjob_t *J = UserJob("j1", Alice);
  krsv_t *R = Rsv("r1");
  LockUser(R, "alice");
  ASSERT_EQ(SUCCESS, KRsvCreateCredLock(R));
  ASSERT_TRUE(Locked(J, "r1"));
  // KRsvDestroyCredLock is not called here, so the release has to come from destroying the
  // reservation itself.
  ASSERT_EQ(SUCCESS, KRsvDestroy(&R, TRUE));
  EXPECT_TRUE(Free(J));
  EXPECT_EQ(nullptr, Alice->F.ReqRsv);
}

// With a group, a job is hit when its ReqRID is the group or the group followed by a dot: "g1" and
// "g1.3" match, while "g10" shares the prefix but has "0" where the dot must be. Without a group
// the name must match exactly, so "r1.2" is spared by "r1".
TEST_F(KRsvCredLockTest, JobDestroyFlagCancelsJobsRequiringTheReservation)
{
  struct Row {
    const char *Name;
    const char *Group; // null: none
    const char *ReqRID;
    bool Cancelled;
  };
  const Row Rows[] = {
      {"group itself", "g1", "g1", true},
      {"group member", "g1", "g1.3", true},
      {"longer group name", "g1", "g10", false},
      {"longer group member", "g1", "g10.2", false},
      {"the name when in a group", "g1", "g1x", false},
      {"name without group", nullptr, "r1", true},
      {"member of the name", nullptr, "r1.2", false},
      {"other reservation", nullptr, "r2", false},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1");
    if (W.Group != nullptr)
      KUStrDup(&R->RsvGroup, W.Group);
    bmset(&R->Flags, krfAdvRsvJobDestroy);
    // Jobs stay in the table from row to row, so each gets its own name, job0 to job7. Only the
    // current row's job is examined.
    std::string JName = "job" + std::to_string(I++);
    kjob_t *J = Job(JName.c_str());
    ASSERT_NE(nullptr, J);
    KUStrDup(&J->ReqRID, W.ReqRID);
    ASSERT_EQ(SUCCESS, KRsvDestroyCredLock(R, FALSE));
    EXPECT_EQ(W.Cancelled, bmisset(&J->IFlags, kjifCancel) == TRUE);
    // Without the flag nothing is cancelled.
    bmunset(&J->IFlags, kjifCancel);
    bmunset(&R->Flags, krfAdvRsvJobDestroy);
    ASSERT_EQ(SUCCESS, KRsvDestroyCredLock(R, FALSE));
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCancel));
    // Nor while the server shuts down.
    bmset(&R->Flags, krfAdvRsvJobDestroy);
    // Shutdown is global state, so it is set for this one call and restored before anything else
    // runs.
    KSched.Shutdown = TRUE;
    ASSERT_EQ(SUCCESS, KRsvDestroyCredLock(R, FALSE));
    KSched.Shutdown = FALSE;
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCancel));
    KRsvDestroy(&R, TRUE);
  }
}

// The manager's cancel of the first job that required the reservation ends every other one
// at once (they leave the table): the walk goes on without touching the freed records.
std::vector<std::string> KRsvCredLockCancelled;

// Stands in for a manager whose cancel has side effects on the job table. It leaves J itself filed
// and removes the other jobs requiring "r1".
int KRsvCredLockCancelEndsOthers(kjob_t *J, const char *, kbool_t, char *, KStatusCodeEnum *)
{
  KRsvCredLockCancelled.push_back(J->Name);
  // The victims are gathered before any is removed, because removing entries from KJobHT inside
  // the range loop could invalidate its iterator.
  std::vector<kjob_t *> Others;
  for (auto &E : KJobHT)
    if (E.second != J && E.second->ReqRID != nullptr && strcmp(E.second->ReqRID, "r1") == 0)
      Others.push_back(E.second);
  for (kjob_t *O : Others)
    KJobRemove(&O);
  return SUCCESS;
}

TEST_F(KRsvCredLockTest, CancelThatEndsTheOtherRequiringJobsKeepsTheWalkSafe)
{
  KRsvCredLockCancelled.clear();
  krmdir_t D{};
  D.JobCancel = KRsvCredLockCancelEndsOthers;
  KRMDirSet(&D);
  krsv_t *R = Rsv("r1");
  bmset(&R->Flags, krfAdvRsvJobDestroy);
  for (const char *N : {"d1", "d2", "d3", "d4", "d5"}) {
    kjob_t *J = Job(N);
    ASSERT_NE(nullptr, J);
    KUStrDup(&J->ReqRID, "r1");
  }
  kjob_t *Keep = Job("keep");
  EXPECT_EQ(SUCCESS, KRsvDestroyCredLock(R, FALSE));
  // R still carries krfAdvRsvJobDestroy and one job still requires "r1", so the manager is taken
  // out before R is destroyed below.
  KRMDirSet(nullptr);
  // Five jobs require "r1", but the first cancel removes the other four, so a single call is
  // expected. Which job comes first is left open. Of six jobs in the table, two remain.
  ASSERT_EQ(1u, KRsvCredLockCancelled.size());
  EXPECT_EQ(2, KJobTableSize()); // the cancelled job (its manager ends it later) and "keep"
  kjob_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KJobTableFind("keep", &Found));
  EXPECT_EQ(Keep, Found);
  KRsvDestroy(&R, TRUE);
}

// The preempting reservation has priority 100, and a candidate must be both preemptible and
// strictly below that. With 50, 20 and 10, p3 is lowest but lacks krfPreemptible, so p2 at 20 is
// taken.
TEST_F(KRsvCredLockTest, PreemptTakesTheLowestPreemptibleBelowThePriority)
{
  struct Row {
    const char *Name;
    long Prio[3]; // priorities of p1..p3; all preemptible but p3
    long Want;    // index of the destroyed one, -1 = none
  };
  const Row Rows[] = {
      {"lowest of two below", {50, 20, 10}, 1},
      {"equal priority is not below", {100, 100, 5}, -1},
      {"tie keeps the first in table order", {30, 30, 1}, 0},
      {"only higher ones", {150, 200, 1}, -1},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r");
    R->Priority = 100;
    const char *Names[3] = {"p1", "p2", "p3"};
    for (int I = 0; I < 3; I++) {
      krsv_t *P = Rsv(Names[I]);
      P->Priority = W.Prio[I];
      if (I < 2)
        bmset(&P->Flags, krfPreemptible);
    }
    // The table is a hash map: its order depends on what earlier tests left in its buckets,
    // so "first in table order" is whichever of the tied p1 and p2 the walk meets first.
    long Want = W.Want;
    // Only the 30, 30 row qualifies; the 100, 100 row is tied too but expects no victim, so its -1
    // must stay.
    if (W.Prio[0] == W.Prio[1] && Want == 0) {
      for (auto &E : KRsvHT) {
        if (E.first == "p1" || E.first == "p2") {
          Want = (E.first == "p1") ? 0 : 1;
          break;
        }
      }
    }
    EXPECT_EQ(Want >= 0 ? SUCCESS : FAILURE, KRsvPreempt(R));
    for (int I = 0; I < 3; I++) {
      krsv_t *P = nullptr;
      // A destroyed reservation may be missing from the table or still filed but no longer valid;
      // both count as gone. The validity check runs only when the lookup found a record.
      bool Gone = KRsvTableFind(Names[I], &P) == FAILURE || KRsvIsValid(P) == FALSE;
      EXPECT_EQ(I == Want, Gone) << Names[I];
    }
    KRsvFreeTable();
  }
  EXPECT_EQ(FAILURE, KRsvPreempt(nullptr));
}

TEST_F(KRsvCredLockTest, OwnerPreemptExistsWhenAnyStandingReservationCarriesTheFlag)
{
  struct Row {
    const char *Name;
    std::vector<std::vector<KRsvFlagEnum>> SRFlags; // flags of each standing reservation
    kbool_t Want;
  };
  const Row Rows[] = {
      {"no standing reservations", {}, FALSE},
      {"none carries it", {{krfPreemptible}, {krfOwnerPreemptIgnoreMinTime}}, FALSE},
      {"the last one carries it", {{krfPreemptible}, {krfCharge}, {krfOwnerPreempt}}, TRUE},
      {"the first one carries it", {{krfOwnerPreempt, krfCharge}, {}}, TRUE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    int I = 0;
    for (const auto &Flags : W.SRFlags) {
      ksrsv_t *SR = nullptr;
      ASSERT_EQ(SUCCESS, KSRAdd(("sr" + std::to_string(I++)).c_str(), &SR));
      for (KRsvFlagEnum F : Flags)
        bmset(&SR->Flags, F);
    }
    EXPECT_EQ(W.Want, KRsvOwnerPreemptExists());
    // Without this, flags from the last row would remain and the final check, which expects FALSE,
    // would see them.
    KSRFreeTable();
  }
  // A reservation of the table carrying the flag is not a standing reservation.
  krsv_t *R = Rsv("plain");
  bmset(&R->Flags, krfOwnerPreempt);
  EXPECT_EQ(FALSE, KRsvOwnerPreemptExists());
}

// R covers now to now + 3600. A job reservation from -10 to 590 overlaps it, while one starting at
// 3600 merely touches its end and is not counted. The node plays no part, as the job on n2 counts
// as well, so two jobs are expected.
TEST_F(KRsvCredLockTest, JobCountTakesRunningJobsWhoseReservationOverlaps)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  krsv_t *R = Rsv("r1", krtUser, KTEST_NOW, KTEST_NOW + 3600);
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool OwnRsv;
    knode_t *N;
    long Start; // of the job's reservation, relative to now
    bool Counted;
  };
  const Row Rows[] = {
      {"running on the node", kjsRunning, true, N1, -10, true},
      {"starting on another node", kjsStarting, true, N2, -10, true},
      {"idle", kjsIdle, true, N1, -10, false},
      {"no own reservation", kjsRunning, false, N1, -10, false},
      {"reservation after the window", kjsRunning, true, N1, 3600, false},
  };
  int Want = 0;
  std::vector<kjob_t *> Jobs;
  for (const Row &W : Rows) {
    kjob_t *J = Job(ktest::JobID(W.Name).c_str());
    Jobs.push_back(J);
    ASSERT_NE(nullptr, J);
    J->State = W.State;
    KNLAdd(&J->NodeList, W.N, 1);
    if (W.OwnRsv) {
      krsv_t *JR = Rsv((std::string("jr.") + W.Name).c_str(), krtJob,
                       KTEST_NOW + W.Start, KTEST_NOW + W.Start + 600);
      ASSERT_EQ(SUCCESS, KRsvAdjustNode(JR, W.N, 1, 0, TRUE));
      KNLAdd(&JR->NL, W.N, 1);
      J->Rsv = JR;
    }
    Want += W.Counted ? 1 : 0;
  }
  // A value no count can give, so the check proves that the call wrote the field.
  R->JCount = -1;
  ASSERT_EQ(SUCCESS, KRsvSetJobCount(R));
  EXPECT_EQ(Want, R->JCount);
  EXPECT_EQ(FAILURE, KRsvSetJobCount(nullptr));
  // Drops the links so that no job still points at its reservation when the fixture is torn down.
  for (kjob_t *J : Jobs)
    J->Rsv = nullptr;
}

// Node lists are handed out in order to the jobs that exist: m takes the first, s1 the second, and
// s2 the third. The name "gone" finds no job and uses up no list, otherwise s2 would land on the
// empty fourth one.
TEST_F(KRsvCredLockTest, SynchronisedJobsReserveTheirOwnNodeLists)
{
  kjob_t *M = Job("m");
  kjob_t *S1 = Job("s1");
  kjob_t *S2 = Job("s2");
  knode_t *N[3] = {Node("a", 4), Node("b", 4), Node("c", 4)};
  knl_t Lists[4]; // per-requirement lists end at an empty one
  for (int I = 0; I < 3; I++)
    KNLAdd(&Lists[I], N[I], 1);
  // The first link is the synchronisation itself; the jobs follow it.
  const char *Links[] = {"m", "s1", "gone", "s2"};
  // Tail points at the link to fill next, so the first element and later ones are appended the
  // same way.
  kdepend_t **Tail = &M->Depend;
  for (const char *L : Links) {
    *Tail = new kdepend_t;
    KUStrDup(&(*Tail)->Value, L);
    Tail = &(*Tail)->NextAnd;
  }
  EXPECT_EQ(FAILURE, KRsvSyncJCreate(S1, Lists, KTEST_NOW, kjrActiveJob, nullptr, TRUE))
      << "no dependencies";
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvSyncJCreate(M, Lists, KTEST_NOW, kjrActiveJob, &R, TRUE));
  EXPECT_EQ(M->Rsv, R);
  const kjob_t *Jobs[3] = {M, S1, S2};
  for (int I = 0; I < 3; I++) {
    SCOPED_TRACE(Jobs[I]->Name);
    ASSERT_NE(nullptr, Jobs[I]->Rsv);
    // Each job is checked against every node, so it must have events on its own node and none on
    // the other two.
    for (int K = 0; K < 3; K++)
      EXPECT_EQ(I == K, !Events(N[K], Jobs[I]->Rsv).empty()) << N[K]->Name;
  }
  EXPECT_EQ(FAILURE, KRsvSyncJCreate(nullptr, Lists, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
}
