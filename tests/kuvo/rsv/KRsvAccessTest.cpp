/*
 * Checks which jobs KRsvCheckJAccess lets into a reservation, and with what message, node affinity
 * and same/bound flags. A TestJob supplies the asking job and the holder of a job reservation, the
 * fixture's helpers build the reservation, and Check makes the call and gathers every output in an
 * Outcome. The large table runs one rule per row on fresh jobs; the tests after it cover null
 * arguments, shared standing reservations, the affinity policy, ignored binding, preemption on a
 * node and the required user and account lists. Jobs live on the stack while reservations come
 * from the fixture, so a reservation's job pointer is cleared before its job goes away.
 */
#include "KRsvAccess.h"

#include <cstring>
#include <functional>
#include <string>

#include "KACL.h"
#include "KCred.h"
#include "KRsvAttrTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// A job for the access tests: user bob, its credential list, no lists set.
struct TestJob {
  kjob_t J{};
  // Just slot 0 is ever filled, so the slots after it stay null and the list holds one name.
  char *List[4] = {};
  explicit TestJob(const char *Name)
  {
    KUStrCpy(J.Name, Name, sizeof(J.Name));
    kgcred_t *U = nullptr;
    KUserAdd("bob", &U);
    J.Credential.U = U;
    // This single entry, user bob, is what an ACL line "USER==bob" matches; a reservation that
    // admits carol or nobody therefore refuses the job by ACL.
    KACLSet(&J.Credential.CL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  }
  // Two rows free this list themselves before the destructor runs, so the second call has to cope
  // with a list that is already freed.
  ~TestJob() { KACLFreeList(&J.Credential.CL); }
  // Points RsvAList (or RsvExcludeList) at a one-name list.
  void Include(const char *Name) { List[0] = const_cast<char *>(Name); J.RsvAList = List; }
  // Both setters write the same List slot, so a job can carry one included or excluded name but
  // not two different ones. The pointer is stored without a copy, so Name must outlive the job, as
  // the string literals used here do.
  void Exclude(const char *Name) { List[0] = const_cast<char *>(Name); J.RsvExcludeList = List; }
};

class KRsvAccessTest : public KRsvAttrTestBase {
 public:
  // A user reservation whose ACL admits user Admit (null: no ACL).
  krsv_t *UserRsv(const char *Name, const char *Admit = "bob")
  {
    krsv_t *R = Rsv(Name);
    R->Type = krtUser;
    // The window is open from now for one hour. Rows about access before the start have to move
    // StartTime forward themselves.
    R->StartTime = KRSVTEST_NOW;
    R->EndTime = KRSVTEST_NOW + 3600;
    if (Admit != nullptr) {
      // A std::string is built so that data() gives the loader a writable buffer, which a string
      // literal would not.
      std::string Line = std::string("USER==") + Admit;
      KACLLoadConfigLine(&R->ACL, Line.data(), kSet, nullptr, FALSE);
    }
    return R;
  }
  // A job reservation named Name held for RJ (may be null), admitting bob.
  krsv_t *JobRsv(const char *Name, kjob_t *RJ)
  {
    // Because the ACL already admits bob, a refusal of a job reservation in the table comes from
    // the job rules and not from the ACL.
    krsv_t *R = UserRsv(Name);
    R->Type = krtJob;
    // The pointer is borrowed from the test's local job. Whoever passes a job here must reset R->J
    // before that job is destroyed.
    R->J = RJ;
    return R;
  }
  // Job reservation "o1" of RJ, a job in State that ignores idle jobs' reservations, with a
  // minimum preempt time of 300 s, started Age seconds ago.
  krsv_t *IgnoringJobRsv(kjob_t *RJ, KJobStateEnum State, long Age)
  {
    // The flag goes on the job that holds the reservation, not on the one asking for access.
    bmset(&RJ->Flags, kjfIgnIdleJobRsv);
    RJ->State = State;
    RJ->MinPreemptTime = 300;
    krsv_t *R = JobRsv("o1", RJ);
    // The age is taken from the scheduler's clock. Age 301 lies past the 300 second minimum and
    // Age 300 does not, which is the boundary the table tests from both sides.
    R->StartTime = static_cast<unsigned long>(KSched.Time - Age);
    return R;
  }
};

struct Outcome {
  int RC;
  std::string Msg;
  KNodeAffinityTypeEnum Aff;
  kbool_t IsSame, IsBound;
};

// Start is the affinity the caller already holds, which matters under a policy that may keep an
// earlier mark. The other defaults leave out the node and keep the binding rules on.
Outcome Check(const krsv_t *R, const kjob_t *J, const knode_t *N = nullptr,
              kbool_t IgnBinding = FALSE, KNodeAffinityTypeEnum Start = knmNONE)
{
  Outcome O{};
  // The buffer starts with text so that a row expecting an empty message proves the call cleared
  // it, not merely that it wrote nothing.
  char Msg[KMAX_LINE] = "stale";
  O.Aff = Start;
  // Both flags start as TRUE, so a FALSE afterwards can only have been written by the call.
  O.IsSame = TRUE;
  O.IsBound = TRUE;
  O.RC = KRsvCheckJAccess(R, J, N, -1, nullptr, IgnBinding, &O.IsSame, &O.IsBound, &O.Aff, Msg);
  O.Msg = Msg;
  return O;
}

} // namespace

TEST_F(KRsvAccessTest, AccessRules)
{
  struct Row {
    const char *Name;
    // Receives the fixture, the asking job and the other job, changes whichever the rule needs,
    // and returns the reservation to test.
    std::function<krsv_t *(KRsvAccessTest *, TestJob &, TestJob &)> Make;
    int Want;
    const char *Msg;
    KNodeAffinityTypeEnum Aff; // knmNONE: not looked at
  };
  // The asking job is j1 and the other is o1. Several rows rest on how a job reservation's name
  // relates to j1: with j1 itself as its job, "j1" is granted outright, "j1.2" ends in a numeric
  // index and goes on to the ACL, while "j10" and "j1.x" count as another job's. The order of the
  // rules shows in the messages, since a row often sets up a later rule that would have answered
  // differently.
  const Row Rows[] = {
      {"job limit reached, even when listed",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         krsv_t *R = T->UserRsv("r1");
         R->MaxJob = 2;
         // A count equal to the limit already refuses, 2 >= 2, even though the job names r1 in its
         // list. The next row has 1 of 2 and passes on to the ACL.
         R->JCount = 2;
         J.Include("r1");
         return R;
       },
       FAILURE, "job denied access to reservation r1 due to MaxJob policy (2 >= 2).\n", knmNONE},
      {"job limit not reached",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1");
         R->MaxJob = 2;
         R->JCount = 1;
         return R;
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"excluded from every job reservation",
       [](KRsvAccessTest *T, TestJob &J, TestJob &O) {
         // The entry matches by reservation type and not by name, so the message quotes '[ALLJOB]'
         // although the reservation is called o1. The next row shows the same entry leaving a user
         // reservation alone.
         J.Exclude("[ALLJOB]");
         return T->JobRsv("o1", &O.J);
       },
       FAILURE, "denied direct access to reservation '[ALLJOB]'", knmNegativeAffinity},
      {"job-reservation exclusion leaves user reservations",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.Exclude("[ALLJOB]");
         return T->UserRsv("r1");
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"excluded by name",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.Exclude("r1");
         return T->UserRsv("r1");
       },
       FAILURE, "denied direct access to reservation 'r1'", knmNegativeAffinity},
      {"ignrsv passes a by-name reservation",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         bmset(&J.J.IFlags, kjifIgnRsv);
         // The ACL and the by-name flag would each refuse this job, so the grant can only come
         // from the ignore flag being tested before them.
         krsv_t *R = T->UserRsv("r1", "nobody");
         bmset(&R->Flags, krfByName);
         return R;
       },
       SUCCESS, "job has ignrsv set, granted access\n", knmPositiveAffinity},
      {"ignjobrsv passes a job reservation",
       [](KRsvAccessTest *T, TestJob &J, TestJob &O) {
         // Without this flag the same reservation, held for o1, is refused as exclusive.
         bmset(&J.J.IFlags, kjifIgnJobRsv);
         return T->JobRsv("o1", &O.J);
       },
       SUCCESS, "job has ignjobrsv set, granted access\n", knmPositiveAffinity},
      {"sandbox-only job refused a plain reservation",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         bmset(&J.J.RsvAccessBM, kjapAllowSandboxOnly);
         return T->UserRsv("r1");
       },
       FAILURE, "denied access to non-sandbox reservation", knmNONE},
      {"sandbox-only job may use a grid sandbox",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         bmset(&J.J.RsvAccessBM, kjapAllowSandboxOnly);
         krsv_t *R = T->UserRsv("r1");
         // The grid flag merely gets the job past the sandbox filter. The ACL still has to admit
         // it, as the message shows.
         bmset(&R->Flags, krfAllowGrid);
         return R;
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"allow-all bit",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         bmset(&J.J.RsvAccessBM, kjapAllowAll);
         // The ACL names nobody, so the grant must come from the access bit.
         return T->UserRsv("r1", "nobody");
       },
       SUCCESS, "granted direct access to reservation 'r1'", knmPositiveAffinity},
      {"allow-all-non-job bit does not open a job reservation",
       [](KRsvAccessTest *T, TestJob &J, TestJob &O) {
         bmset(&J.J.RsvAccessBM, kjapAllowAllNonJob);
         return T->JobRsv("o1", &O.J);
       },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"listed by group",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.Include("g1");
         krsv_t *R = T->UserRsv("r1", "nobody");
         // The job's list names the group and not r1, and the message repeats the name that
         // matched, 'g1'.
         KUStrDup(&R->RsvGroup, "g1");
         return R;
       },
       SUCCESS, "granted direct access to reservation 'g1'", knmPositiveAffinity},
      {"group naming refused by excludemygroup",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.Include("g1");
         krsv_t *R = T->UserRsv("r1", "nobody");
         KUStrDup(&R->RsvGroup, "g1");
         // With this flag the group match no longer counts. The check falls through to the ACL,
         // which refuses bob.
         bmset(&R->Flags, krfExcludeMyGroup);
         return R;
       },
       FAILURE, "denied access via ACL constraints", knmNONE},
      {"own job reservation",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) { return T->JobRsv("j1", &J.J); },
       SUCCESS, "granted access to job reservation", knmPositiveAffinity},
      {"own requirement reservation goes on to the ACL",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) { return T->JobRsv("j1.2", &O.J); },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"a longer job name is not the job's own",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) { return T->JobRsv("j10", &O.J); },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"a dotted suffix that is no index is not the job's own",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) { return T->JobRsv("j1.x", &O.J); },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"another job's reservation",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) { return T->JobRsv("o1", &O.J); },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"idle job reservation may be ignored",
       [](KRsvAccessTest *T, TestJob &J, TestJob &O) {
         // The permission sits on the asking job, while the state that counts is the holder's. The
         // next row changes the holder to running and is refused.
         bmset(&J.J.SpecFlags, kjfIgnIdleJobRsv);
         O.J.State = kjsIdle;
         return T->JobRsv("o1", &O.J);
       },
       SUCCESS, "granted access to idle job reservation", knmPositiveAffinity},
      {"running job reservation is not idle",
       [](KRsvAccessTest *T, TestJob &J, TestJob &O) {
         bmset(&J.J.SpecFlags, kjfIgnIdleJobRsv);
         O.J.State = kjsRunning;
         return T->JobRsv("o1", &O.J);
       },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"running ignoring job's reservation past its minimum preempt time",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) {
         // The holder has run 301 seconds against a minimum of 300, so its reservation opens, but
         // with a negative affinity.
         return T->IgnoringJobRsv(&O.J, kjsRunning, 301);
       },
       SUCCESS, "granted access to running idle job reservation", knmNegativeAffinity},
      {"starting ignoring job's reservation past its minimum preempt time",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) {
         return T->IgnoringJobRsv(&O.J, kjsStarting, 301);
       },
       SUCCESS, "granted access to running idle job reservation", knmNegativeAffinity},
      {"running ignoring job's reservation, the job ignoring them too",
       [](KRsvAccessTest *T, TestJob &J, TestJob &O) {
         // When the asking job carries the same flag as the holder, the grant is withheld even
         // after the minimum time.
         bmset(&J.J.Flags, kjfIgnIdleJobRsv);
         return T->IgnoringJobRsv(&O.J, kjsRunning, 301);
       },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"suspended ignoring job's reservation past its minimum preempt time",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) {
         // The age would be enough here, but a suspended holder does not open its reservation as a
         // running or starting one does.
         return T->IgnoringJobRsv(&O.J, kjsSuspended, 301);
       },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"job reservation without its job",
       [](KRsvAccessTest *T, TestJob &, TestJob &) { return T->JobRsv("o1", nullptr); },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"running ignoring job's reservation within its minimum preempt time",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) {
         // Exactly 300 seconds is still within the minimum; the time has to be exceeded.
         return T->IgnoringJobRsv(&O.J, kjsRunning, 300);
       },
       FAILURE, "denied access to exclusive reservation", knmNONE},
      {"requested reservation elsewhere",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         // The cast lets a literal stand in a plain char pointer, so the job's ReqRID must be
         // neither written to nor freed.
         J.J.ReqRID = const_cast<char *>("A");
         return T->UserRsv("B");
       },
       FAILURE, "denied access to non-required reservation", knmNONE},
      {"requested reservation by group",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.J.ReqRID = const_cast<char *>("g1");
         krsv_t *R = T->UserRsv("B");
         // The requested name is compared with the reservation's group too, so "g1" is satisfied
         // by reservation B.
         KUStrDup(&R->RsvGroup, "g1");
         return R;
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"a reservation to avoid is refused",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.J.ReqRID = const_cast<char *>("A");
         // The flag turns the request around: the named reservation A is refused, and in the next
         // row any other, here B, goes on to the ACL.
         bmset(&J.J.IFlags, kjifNotAdvres);
         return T->UserRsv("A");
       },
       FAILURE, "denied access to non-required reservation", knmNONE},
      {"another reservation than the one to avoid",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.J.ReqRID = const_cast<char *>("A");
         bmset(&J.J.IFlags, kjifNotAdvres);
         return T->UserRsv("B");
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"by-name reservation not named",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1");
         // The ACL admits bob, yet that is not enough until the job names the reservation, as the
         // next row does through ReqRID.
         bmset(&R->Flags, krfByName);
         return R;
       },
       FAILURE, "denied access to 'byname' reservation", knmNONE},
      {"by-name reservation named",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         J.J.ReqRID = const_cast<char *>("r1");
         krsv_t *R = T->UserRsv("r1");
         bmset(&R->Flags, krfByName);
         return R;
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"ACL does not admit",
       [](KRsvAccessTest *T, TestJob &, TestJob &) { return T->UserRsv("r1", "carol"); },
       FAILURE, "denied access via ACL constraints", knmNONE},
      {"expiring reservation admits nobody by ACL",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1");
         // Setting an expiry time shuts the ACL route although the ACL names bob.
         R->ExpireTime = KRSVTEST_NOW + 600;
         return R;
       },
       FAILURE, "denied access via ACL constraints", knmNONE},
      {"job overlap before the start",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1", "carol");
         R->ExpireTime = KRSVTEST_NOW + 600;
         // The ACL names carol and an expiry is set, so the overlap flag is the sole way in. It
         // works because the start is still 60 seconds ahead.
         R->StartTime = KRSVTEST_NOW + 60;
         bmset(&R->Flags, krfAllowJobOverlap);
         return R;
       },
       SUCCESS, "granted overlap access to reservation", knmNONE},
      {"job overlap not once started",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1", "carol");
         // StartTime is left at now, so the reservation counts as started and the flag no longer
         // helps.
         bmset(&R->Flags, krfAllowJobOverlap);
         return R;
       },
       FAILURE, "denied access via ACL constraints", knmNONE},
      {"job without credentials",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         KACLFreeList(&J.J.Credential.CL);
         return T->UserRsv("r1");
       },
       FAILURE, "denied access because of invalid job cred list", knmNONE},
      {"temporary job without credentials is refused silently",
       [](KRsvAccessTest *T, TestJob &J, TestJob &) {
         KACLFreeList(&J.J.Credential.CL);
         // The refusal is the same as in the row before, but a temporary job leaves the message
         // empty.
         bmset(&J.J.IFlags, kjifTemporaryJob);
         return T->UserRsv("r1");
       },
       FAILURE, "", knmNONE},
      {"required user list, case aside",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1", "carol");
         // Bob gets in through "BOB" although the ACL names carol, so a match on the required list
         // stands on its own and ignores case.
         KUStrDup(&R->RequiredUserList, "ann,BOB");
         return R;
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
      {"required account the job lacks",
       [](KRsvAccessTest *T, TestJob &, TestJob &) {
         krsv_t *R = T->UserRsv("r1");
         // The opposite case: the ACL admits bob, but his job has no account, and the required
         // list overrules the ACL.
         KUStrDup(&R->RequiredAcctList, "proj");
         return R;
       },
       FAILURE, "denied access via ACL constraints", knmNONE},
      {"job reservation held for another named job",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) {
         // Here the request is on the job holding the reservation. It names neither j1 nor its
         // reservation, so j1 is refused although "j1.1" would otherwise reach the ACL.
         O.J.ReqRID = const_cast<char *>("zz");
         return T->JobRsv("j1.1", &O.J);
       },
       FAILURE, "denied access to non-required reservation", knmNONE},
      {"job reservation held for this job by name",
       [](KRsvAccessTest *T, TestJob &, TestJob &O) {
         // The holder's request equals the asking job's name, which lets the check go on to the
         // ACL.
         O.J.ReqRID = const_cast<char *>("j1");
         return T->JobRsv("j1.1", &O.J);
       },
       SUCCESS, "granted access via ACL constraints", knmNONE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // New jobs for each row keep flags, lists and requests from leaking into the next one.
    TestJob J("j1"), Other("o1");
    krsv_t *R = W.Make(this, J, Other);
    Outcome O = Check(R, &J.J);
    EXPECT_EQ(W.Want, O.RC);
    EXPECT_EQ(W.Msg, O.Msg);
    if (W.Aff != knmNONE) {
      EXPECT_EQ(W.Aff, O.Aff);
    }
    // No row describes a bound or same reservation, so both flags must have been turned from TRUE
    // to FALSE, on refusals as well as grants.
    EXPECT_EQ(FALSE, O.IsBound);
    EXPECT_EQ(FALSE, O.IsSame);
    // The job behind this pointer is destroyed at the end of the pass, and the reservation must
    // not keep pointing at it.
    R->J = nullptr;
  }
}

TEST_F(KRsvAccessTest, MissingReservationOrJobIsRefusedSilently)
{
  TestJob J("j1");
  krsv_t *R = UserRsv("r1");
  EXPECT_EQ(FAILURE, Check(nullptr, &J.J).RC);
  // The message is cleared even when there is nothing to check, so no caller reads an old text.
  EXPECT_EQ("", Check(nullptr, &J.J).Msg);
  EXPECT_EQ(FAILURE, Check(R, nullptr).RC);
  EXPECT_EQ("", Check(R, nullptr).Msg);
  // Every output pointer may be null as well; the call has to test each before writing.
  EXPECT_EQ(FAILURE, KRsvCheckJAccess(R, nullptr, nullptr, -1, nullptr, FALSE, nullptr, nullptr,
                                      nullptr, nullptr));
}

TEST_F(KRsvAccessTest, SharedStandingReservationOfTheSameParent)
{
  TestJob J("j1");
  bmset(&J.J.Flags, kjfRsvMap);
  J.J.MasterJobName = const_cast<char *>("sr1");
  // The ACL admits nobody, so the grants below come from the shared parent or the shared flag.
  krsv_t *R = UserRsv("sr1.3", "nobody");
  bmset(&R->Flags, krfStanding);
  KUStrDup(&R->RsvParent, "sr1");
  Outcome O = Check(R, &J.J);
  EXPECT_EQ(SUCCESS, O.RC);
  EXPECT_EQ("granted access to shared standing reservation", O.Msg);
  EXPECT_EQ(TRUE, O.IsSame);

  // Just the parent name changes. That removes the match with RsvParent "sr1", and the reservation
  // becomes exclusive to this job.
  J.J.MasterJobName = const_cast<char *>("sr2");
  O = Check(R, &J.J);
  EXPECT_EQ(FAILURE, O.RC) << "not shared: an exclusive reservation";
  EXPECT_EQ("denied access to exclusive reservation", O.Msg);
  EXPECT_EQ(FALSE, O.IsSame);
  // The parents still differ, but the shared-resource flag opens the reservation by another rule
  // with its own message.
  bmset(&J.J.IFlags, kjifSharedResource);
  O = Check(R, &J.J);
  EXPECT_EQ(SUCCESS, O.RC);
  EXPECT_EQ("granted access to shared reservation", O.Msg);
}

TEST_F(KRsvAccessTest, PositivePolicyKeepsAPositiveMark)
{
  TestJob J("j1");
  J.Exclude("r1");
  krsv_t *R = UserRsv("r1");
  // Under this policy a refusal leaves an earlier positive mark in place, while a neutral one is
  // still replaced by the negative.
  KSched.NAffinityPolicy = knapPositive;
  EXPECT_EQ(knmPositiveAffinity, Check(R, &J.J, nullptr, FALSE, knmPositiveAffinity).Aff);
  EXPECT_EQ(knmNegativeAffinity, Check(R, &J.J, nullptr, FALSE, knmNeutralAffinity).Aff);
  // The policy is global, so it is put back here, and under the default the positive mark is
  // overwritten too.
  KSched.NAffinityPolicy = knapDefault;
  EXPECT_EQ(knmNegativeAffinity, Check(R, &J.J, nullptr, FALSE, knmPositiveAffinity).Aff);
  KNodeAffinityTypeEnum A = knmPositiveAffinity;
  SetAffinity(nullptr, knmNegativeAffinity);
  // The unavailable mark replaces a positive one; the line before it shows that a null target is
  // accepted.
  SetAffinity(&A, knmUnavailable);
  EXPECT_EQ(knmUnavailable, A);
}

TEST_F(KRsvAccessTest, IgnoreBindingSkipsByNameAndRequestedReservation)
{
  TestJob J("j1");
  // The job asks for a reservation other than r1, and r1 is by-name, so two binding rules stand in
  // its way. With binding ignored both are skipped and the ACL decides.
  J.J.ReqRID = const_cast<char *>("other");
  krsv_t *R = UserRsv("r1");
  bmset(&R->Flags, krfByName);
  EXPECT_EQ(FAILURE, Check(R, &J.J).RC);
  Outcome O = Check(R, &J.J, nullptr, TRUE);
  EXPECT_EQ(SUCCESS, O.RC);
  EXPECT_EQ("granted access via ACL constraints", O.Msg);
}

TEST_F(KRsvAccessTest, PreemptNowAsksThePolicyOnTheNode)
{
  knode_t N{};
  KUStrCpy(N.Name, "n1", sizeof(N.Name));
  N.PtIndex = 0;
  TestJob J("j1"), O("o1");
  bmset(&J.J.IFlags, kjifSchedulePreemptionNow);
  krsv_t *R = JobRsv("o1", &O.J);
  KRsvTestPreemptAllowed = false;
  EXPECT_EQ(FAILURE, Check(R, &J.J, &N).RC);
  // The switch stays on for the last check, so that refusal is due to the missing node and not to
  // the policy's answer.
  KRsvTestPreemptAllowed = true;
  EXPECT_EQ(SUCCESS, Check(R, &J.J, &N).RC);
  EXPECT_EQ(FAILURE, Check(R, &J.J).RC) << "without a node there is no preemption";
  R->J = nullptr;
}

TEST_F(KRsvAccessTest, RequiredListsAreBothApplied)
{
  TestJob J("j1");
  kgcred_t *A = nullptr;
  KAcctAdd("proj", &A);
  J.J.Credential.A = A;
  krsv_t *R = UserRsv("r1");
  struct Row {
    const char *Users, *Accts;
    kbool_t Want;
  };
  // A list that is null asks for nothing, and when both are set both must match: bob with "other"
  // fails on the account. Names compare without regard to case, as "PROJ" shows.
  const Row Rows[] = {{"bob", nullptr, TRUE},     {nullptr, "PROJ", TRUE},
                      {"bob", "proj", TRUE},      {"bob", "other", FALSE},
                      {"ann,carl", nullptr, FALSE}, {nullptr, nullptr, TRUE}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(std::string(W.Users ? W.Users : "-") + "/" + (W.Accts ? W.Accts : "-"));
    // The lists of the previous row have to go first, since a null column sets nothing and would
    // otherwise inherit them.
    KUFree(&R->RequiredUserList);
    KUFree(&R->RequiredAcctList);
    if (W.Users)
      KUStrDup(&R->RequiredUserList, W.Users);
    if (W.Accts)
      KUStrDup(&R->RequiredAcctList, W.Accts);
    // The value 2 is neither TRUE nor FALSE, so a correct answer cannot be left over from before
    // the call.
    kbool_t In = 2;
    // The return code says whether the check could be made; the verdict itself is in In. A null In
    // therefore fails.
    EXPECT_EQ(SUCCESS, KRsvCheckRequiredJAccess(R, &J.J, &In));
    EXPECT_EQ(W.Want, In);
  }
  EXPECT_EQ(FAILURE, KRsvCheckRequiredJAccess(R, &J.J, nullptr));
}
