/*
 * Checks the text KUIQueueDiagnose writes about blocked jobs, line by line, with the dependency,
 * policy, fairness and fairshare checks replaced by doubles. Their answers and the partitions they
 * were asked about live in the global KQueueDiagDbl, which SetUp resets. Jobs, users, classes and
 * partitions are built in the real tables, and a helper strips the heading so that the tests
 * compare only the job lines. Where several jobs are listed, the expected text is put in job-table
 * order, the order in which the diagnosis walks.
 */
#include "KQueueDiagnose.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJobBlock.h"
#include "KJobTable.h"
#include "KQueueJobs.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the diagnosis doubles answer and what they saw.
struct KQueueDiagDouble {
  // One value drives both the return code and the reported type, so a dependency cannot be unmet
  // without naming its kind.
  KDependEnum Depend = kdNONE; // unmet dependency reported; kdNONE = all met
  int PolicyRc = SUCCESS;
  int FairRc = SUCCESS;
  int TreeCapRc = SUCCESS;
  int CapRc = SUCCESS;
  int FairResets = 0;
  // Filled in call order, so it also shows which partitions were never asked about and in which
  // order the others came.
  std::vector<std::string> PolicyPars; // partition of each policy check
  std::vector<std::string> CapPars;    // partition of each cap check (tree or not)
};

KQueueDiagDouble KQueueDiagDbl;
// Global so that TearDown can free it even when a test stops early at a failed ASSERT.
kxml_t *KQueueDiagTree = nullptr; // a fairshare tree root, freed after each test

int KQueueDiagTestDepend(kjob_t *, KDependEnum *Type, unsigned char, unsigned char *,
                         std::string *Value)
{
  *Type = KQueueDiagDbl.Depend;
  *Value = (KQueueDiagDbl.Depend == kdNONE) ? "" : "pre.7";
  // FAILURE stands for an unmet dependency, and Value then names the job waited for, which ends up
  // in the "requires" line.
  return (KQueueDiagDbl.Depend == kdNONE) ? SUCCESS : FAILURE;
}

// On failure the message is a complete sentence that already starts with "job" and the name. The
// diagnosis passes it on as it is, without the padded prefix of the other lines.
int KQueueDiagTestPolicies(const kjob_t *J, KPolicyTypeEnum, const kbitmap_t *, const kpar_t *P,
                           KPolicyRejectionEnum *R, unsigned char *, char *Msg, long)
{
  KQueueDiagDbl.PolicyPars.push_back(P->Name);
  if (KQueueDiagDbl.PolicyRc == FAILURE) {
    *R = kprMaxJobPerUserPolicy;
    snprintf(Msg, KMAX_LINE, "job %s violates active HARD MAXJOB limit of 2 for user alice",
             J->Name);
  }
  return KQueueDiagDbl.PolicyRc;
}

int KQueueDiagTestFair(const kjob_t *J, long, char *)
{
  // A null job is the call that resets the fairness state. It succeeds even when FairRc is
  // FAILURE, so a test can refuse jobs without disturbing the reset.
  if (J == nullptr) {
    KQueueDiagDbl.FairResets++;
    return SUCCESS;
  }
  return KQueueDiagDbl.FairRc;
}

int KQueueDiagTestTreeCap(const kxml_t *, const kjob_t *, const kpar_t *P, char *Msg)
{
  // The "tree:" prefix lets CapPars tell which of the two cap checks a partition went through,
  // since both write to the same list.
  KQueueDiagDbl.CapPars.push_back(std::string("tree:") + P->Name);
  if (KQueueDiagDbl.TreeCapRc == FAILURE)
    KUStrCpy(Msg, "cap of account physics reached", KMAX_LINE);
  return KQueueDiagDbl.TreeCapRc;
}

// Names the user as the credential that hit its cap, which is where "user FS cap" in the expected
// line comes from.
int KQueueDiagTestCap(const kfs_t *, const kjob_t *, const kpar_t *P, KXMLOTypeEnum *OI)
{
  KQueueDiagDbl.CapPars.push_back(P->Name);
  *OI = kxoUser;
  return KQueueDiagDbl.CapRc;
}

// "job <name padded to 20> " + Rest.
std::string KQueueDiagLine(const std::string &Name, const std::string &Rest)
{
  // Short names are filled up and long ones kept whole: "j1" gets 18 blanks, and a separate blank
  // follows in either case.
  std::string Padded = Name;
  if (Padded.size() < 20)
    Padded.append(20 - Padded.size(), ' ');
  return "job " + Padded + " " + Rest + "\n";
}

// The lines of Lines (by job name) in job-table order, the order the diagnosis walks.
std::string KQueueDiagInTableOrder(const std::map<std::string, std::string> &Lines)
{
  std::string Out;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    // Jobs without an entry in Lines are passed over, so a test lists just the jobs it expects to
    // see.
    auto L = (J != nullptr) ? Lines.find(J->Name) : Lines.end();
    if (L != Lines.end())
      Out += L->second;
  }
  return Out;
}

} // namespace

// Adds two users, the doubles and one examined partition to the request model. The admin access
// table is global and is not rebuilt by the tables' resets, so it is saved and put back here.
class KQueueDiagnoseTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KCredRegister();
    // The credential and class tables are emptied before the users are added, so nothing left from
    // an earlier test can be found by name.
    KCredTableReset();
    KClassTableReset();
    memcpy(SavedAccess, KUI[kcsKJobCtl].AdminAccess, sizeof(SavedAccess));
    KQueueDiagDbl = KQueueDiagDouble{};
    // Value-initialized, so an entry that is not assigned below is null and not garbage.
    kqueuediagcalls_t Calls{};
    Calls.CheckDependency = KQueueDiagTestDepend;
    Calls.CheckPolicies = KQueueDiagTestPolicies;
    Calls.LocalFairness = KQueueDiagTestFair;
    Calls.TreeCheckCap = KQueueDiagTestTreeCap;
    Calls.CheckCap = KQueueDiagTestCap;
    KUIQueueDiagnoseSetCalls(&Calls);
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
    // A partition without configured nodes is not examined, so base needs some for any partition
    // check to run.
    KPar[1].ConfigNodes = 4;
  }
  void TearDown() override
  {
    KUIQueueDiagnoseSetCalls(nullptr);
    // The partitions hold only borrowed pointers to this tree; it is created by a test and freed
    // in this one place.
    KXMLDestroyE(&KQueueDiagTree);
    memcpy(KUI[kcsKJobCtl].AdminAccess, SavedAccess, sizeof(SavedAccess));
    KReqTest::TearDown();
    KClassTableReset();
    KCredTableReset();
  }

  // An idle job of Owner allowed in partition base.
  kjob_t *Queued(const char *Name, kgcred_t *Owner = nullptr)
  {
    // Job supplies the rest, including the access to partition base. A job made without an owner
    // belongs to Alice, so she is the requester who sees it.
    kjob_t *J = Job(Name);
    J->EState = kjsIdle;
    J->Credential.U = (Owner != nullptr) ? Owner : Alice;
    return J;
  }

  // Fills the slot but grants no job access to it; a job that may run there needs the slot's bit
  // in its PAL as well.
  static kpar_t *Par(int I, const char *Name, int ConfigNodes)
  {
    KUStrCpy(KPar[I].Name, Name, sizeof(KPar[I].Name));
    KPar[I].Index = I;
    KPar[I].ConfigNodes = ConfigNodes;
    return &KPar[I];
  }

  static kclass_t *Class(const char *Name, int Index)
  {
    kclass_t *C = &KClass[Index];
    KUStrCpy(C->Name, Name, sizeof(C->Name));
    // The index doubles as the bit that a partition's Classes map must have set for the class to
    // be served there.
    C->Index = Index;
    return C;
  }

  // The diagnosis text after its heading line and the empty line.
  static std::string Body(const char *Auth, kjob_t **NB, KPolicyTypeEnum Level, kpar_t *PS)
  {
    std::string Out;
    // The requester is passed as a writable char pointer, so the literal is copied, with its
    // terminating zero.
    std::vector<char> A(Auth, Auth + strlen(Auth) + 1);
    EXPECT_EQ(SUCCESS, KUIQueueDiagnose(A.data(), NB, Level, PS, Out));
    // The first empty line ends the heading. If there is none the whole text is returned, so the
    // failed comparison shows what was written.
    const std::string::size_type End = Out.find("\n\n");
    EXPECT_NE(std::string::npos, End) << Out;
    return (End == std::string::npos) ? Out : Out.substr(End + 2);
  }

  kgcred_t *Alice = nullptr, *Bob = nullptr;
  unsigned char SavedAccess[6];
};

TEST_F(KQueueDiagnoseTest, EachJobFixtureGivesItsLines)
{
  // An empty Lines means that the job yields no text at all, which is different from being
  // reported as not blocked.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Setup;
    KPolicyTypeEnum Level;
    std::vector<std::string> Lines; // text after "job <name>" of each line, in order; "=": whole line
  };
  const Row Rows[] = {
      {"plain job at HARD", [](kjob_t *) {}, kptHard,
       {"is not blocked at this policy level"}},
      {"plain job at OFF", [](kjob_t *) {}, kptOff,
       {"is not blocked at this policy level"}},
      {"plain job at SOFT", [](kjob_t *) {}, kptSoft, {}},
      {"idle-policy block record in the partition",
       [](kjob_t *J) {
         // The record is made for the same partition that is diagnosed. SOFT is used because an
         // unblocked job has no line at that level, so the text can come only from the record.
         ASSERT_EQ(SUCCESS,
                   KQueueRecordBlock(J, &KPar[1], kjneIdlePolicy, "idle limit", TRUE, nullptr));
       },
       kptSoft, {"is blocked by idle job policy"}},
      {"other block reason at HARD",
       [](kjob_t *J) {
         ASSERT_EQ(SUCCESS,
                   KQueueRecordBlock(J, &KPar[1], kjneNoResource, "no procs", TRUE, nullptr));
       },
       kptHard, {"is not blocked at this policy level"}},
      {"user and defer holds with a reason",
       [](kjob_t *J) {
         // Two holds set in the bitmap have to come out as one list joined by a comma, followed by
         // the reason in parentheses.
         J->State = kjsHold;
         bmset(&J->Hold, khUser);
         bmset(&J->Hold, khDefer);
         J->HoldReason = khrNoResources;
       },
       kptHard, {"has the following hold(s) in place: User,Defer (NoResources)"}},
      {"system hold without a reason",
       [](kjob_t *J) { bmset(&J->Hold, khSystem); }, kptHard,
       {"has the following hold(s) in place: System"}},
      {"deferred job",
       [](kjob_t *J) { J->EState = kjsDeferred; }, kptHard,
       {"has non-idle expected state (expected state: Deferred)"}},
      {"start date ahead",
       [](kjob_t *J) { J->SMinTime = KTEST_NOW + 3700; }, kptHard,
       {"has not reached its start date (1:01:40 to startdate)"}},
      {"start date now", [](kjob_t *J) { J->SMinTime = KTEST_NOW; },
       kptHard, {"is not blocked at this policy level"}},
      {"unmet dependency",
       [](kjob_t *) { KQueueDiagDbl.Depend = kdJobCompletion; }, kptHard,
       {"requires jobcomplete of job 'pre.7'"}},
      {"local fairness", [](kjob_t *) { KQueueDiagDbl.FairRc = FAILURE; },
       kptHard, {"would violate 'local' fairness policies"}},
      {"class the partition does not serve",
       [](kjob_t *J) { J->Credential.C = Class("batch", 3); }, kptHard,
       {"requires class not configured in partition base (batch)"}},
      {"class the partition serves",
       [](kjob_t *J) {
         J->Credential.C = Class("batch", 3);
         // Bit 3 matches the index given to the class one line above, and that alone turns the
         // previous row's refusal into an unblocked job.
         bmset(&KPar[1].Classes, 3);
       },
       kptHard, {"is not blocked at this policy level"}},
      {"examined partition the job may not use",
       [](kjob_t *) { Par(2, "other", 2); }, kptHard,
       {"not allowed to run in partition other  (partitions allowed: [base])"}},
      {"throttling policy", [](kjob_t *) {
         KQueueDiagDbl.PolicyRc = FAILURE;
       },
       kptHard, {"=job j1 violates active HARD MAXJOB limit of 2 for user alice"}},
      {"fairshare tree cap: blocked without a line",
       [](kjob_t *) {
         // The fairshare policy on slot 0 switches the cap checks on for all partitions, and the
         // tree on slot 1 selects the tree check for base.
         KPar[0].FSC.FSPolicy = kfspDPS;
         ASSERT_EQ(SUCCESS, KXMLCreateE(&KQueueDiagTree, "root"));
         KPar[1].FSC.ShareTree = KQueueDiagTree;
         KQueueDiagDbl.TreeCapRc = FAILURE;
       },
       kptHard, {}},
      {"credential fairshare cap",
       [](kjob_t *) {
         // The policy is on but base has no tree, so the credential check is the one that is
         // asked.
         KPar[0].FSC.FSPolicy = kfspDPS;
         KQueueDiagDbl.CapRc = FAILURE;
       },
       kptHard, {"would violate user FS cap in partition base"}},
      {"caps ignored without fairshare",
       [](kjob_t *) {
         // Both caps would refuse, yet neither may be heard while no fairshare policy is set.
         KQueueDiagDbl.CapRc = FAILURE;
         KQueueDiagDbl.TreeCapRc = FAILURE;
       },
       kptHard, {"is not blocked at this policy level"}},
      {"every job-level check at once",
       [](kjob_t *J) {
         // Shows that one blocked check does not end the others: the lines must all appear, in the
         // order in which the checks are made. A start 60 seconds ahead is printed as 00:01:00.
         J->State = kjsHold;
         bmset(&J->Hold, khBatch);
         J->EState = kjsHold;
         J->SMinTime = KTEST_NOW + 60;
         KQueueDiagDbl.Depend = kdJobStart;
         KQueueDiagDbl.FairRc = FAILURE;
         KQueueDiagDbl.PolicyRc = FAILURE;
       },
       kptSoft,
       {"has the following hold(s) in place: Batch",
        "has non-idle expected state (expected state: Hold)",
        "has not reached its start date (00:01:00 to startdate)",
        "requires jobstart of job 'pre.7'", "would violate 'local' fairness policies",
        "=job j1 violates active HARD MAXJOB limit of 2 for user alice"}},
      {"suspended job", [](kjob_t *J) { J->State = kjsSuspended; },
       kptHard, {"has non-idle state (state: 'Suspended')"}},
      {"suspended job with a hold: state line only",
       [](kjob_t *J) {
         // The hold must not add a second line, because a job in a non-idle state is settled by
         // that state.
         J->State = kjsSuspended;
         bmset(&J->Hold, khUser);
       },
       kptHard, {"has non-idle state (state: 'Suspended')"}},
      {"running job", [](kjob_t *J) { J->State = kjsRunning; }, kptHard,
       {}},
      {"starting job", [](kjob_t *J) { J->State = kjsStarting; },
       kptHard, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Torn down first and set up again, since GoogleTest has already run SetUp. The last row is
    // then cleaned up by the framework's own TearDown, and each call stays paired.
    TearDown();
    SetUp();
    kjob_t *J = Queued("j1");
    // Runs after SetUp, which resets the doubles' answers, partitions and trees that the row is
    // about to change.
    R.Setup(J);
    std::string Want;
    for (const std::string &L : R.Lines) {
      if (L[0] == '=') // the policy check's own text, as written
        Want += L.substr(1) + "\n";
      else
        Want += KQueueDiagLine("j1", L);
    }
    EXPECT_EQ(Want, Body("alice", nullptr, R.Level, &KPar[1]));
  }
}

TEST_F(KQueueDiagnoseTest, HeadingNamesLevelAndPartitionAndNullPartitionWritesNothing)
{
  // Text already in the buffer must survive, both when the diagnosis appends to it and when it
  // fails.
  std::string Out = "kept\n";
  char Auth[] = "alice";
  EXPECT_EQ(SUCCESS, KUIQueueDiagnose(Auth, nullptr, kptSoft, &KPar[1], Out));
  EXPECT_EQ("kept\nevaluating blocked jobs (policylevel SOFT  partition base)\n\n", Out);
  // The fairness state is reset once per diagnosis even though there are no jobs to judge.
  EXPECT_EQ(1, KQueueDiagDbl.FairResets);

  Out = "kept\n";
  // A missing partition fails before the heading is written, so the caller's text is unchanged.
  EXPECT_EQ(FAILURE, KUIQueueDiagnose(Auth, nullptr, kptHard, nullptr, Out));
  EXPECT_EQ("kept\n", Out);
}

TEST_F(KQueueDiagnoseTest, UnknownRequesterSeesNoJobAndIsNotCreated)
{
  Queued("j1");
  // A suspended job would give a line under any policy level, so silence proves that the requester
  // was turned away and not that there was nothing to say.
  Queued("j2", Bob)->State = kjsSuspended;
  // Even the default user's ownership must not leak another's job to an unknown name.
  KSched.DefaultU = Alice;
  for (const char *Auth : {"mallory", ""}) {
    SCOPED_TRACE(Auth);
    EXPECT_EQ("", Body(Auth, nullptr, kptHard, &KPar[1]));
  }
  // Looking the requester up must not add the name to the user table as a side effect.
  EXPECT_EQ(FAILURE, KUserFind("mallory", nullptr));
  std::string Out;
  // A null requester is accepted and gets the heading alone, like an unknown one.
  EXPECT_EQ(SUCCESS, KUIQueueDiagnose(nullptr, nullptr, kptHard, &KPar[1], Out));
  EXPECT_EQ("evaluating blocked jobs (policylevel HARD  partition base)\n\n", Out);
  // The pointer refers to a user of this test, whose table is reset in TearDown, so it must not
  // stay in the global scheduler data.
  KSched.DefaultU = nullptr;
}

TEST_F(KQueueDiagnoseTest, RequesterSeesOnlyJobsHeMayQuery)
{
  Queued("alice.1");
  Queued("bob.1", Bob)->State = kjsSuspended;
  Queued("alice.2")->EState = kjsDeferred;
  kgcred_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("root", &Root));
  // Two things are needed for root to see other users' jobs: the name in the first admin level and
  // that level's access to job control.
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  KUI[kcsKJobCtl].AdminAccess[kcalAdmin1] = 1;

  const std::string A1 = KQueueDiagLine("alice.1", "is not blocked at this policy level");
  const std::string A2 =
      KQueueDiagLine("alice.2", "has non-idle expected state (expected state: Deferred)");
  const std::string B1 = KQueueDiagLine("bob.1", "has non-idle state (state: 'Suspended')");
  EXPECT_EQ(KQueueDiagInTableOrder({{"alice.1", A1}, {"alice.2", A2}}),
            Body("alice", nullptr, kptHard, &KPar[1]));
  // Bob has one job, so his text needs no sorting by table order.
  EXPECT_EQ(B1, Body("bob", nullptr, kptHard, &KPar[1]));
  EXPECT_EQ(KQueueDiagInTableOrder({{"alice.1", A1}, {"alice.2", A2}, {"bob.1", B1}}),
            Body("root", nullptr, kptHard, &KPar[1]));
}

TEST_F(KQueueDiagnoseTest, EligibleJobsAndJobsOutsideThePartitionAreSkipped)
{
  Queued("a");
  kjob_t *B = Queued("b");
  kjob_t *C = Queued("c");
  // No configured nodes: the partition can still be asked for, but it is not examined itself.
  Par(2, "other", 0);
  // The default access to base is cleared first, leaving c allowed in slot 2 alone.
  bmclear(&C->PAL);
  bmset(&C->PAL, 2);
  // The list of eligible jobs ends with a null pointer. Job b is on it and therefore must not be
  // diagnosed, although nothing blocks it.
  kjob_t *NB[] = {B, nullptr};
  const std::string LA = KQueueDiagLine("a", "is not blocked at this policy level");
  // Only a is left: b is eligible and c has no access to base.
  EXPECT_EQ(LA, Body("alice", NB, kptHard, &KPar[1]));
  // The diagnosed partition need not be examined itself (no configured nodes), the others are.
  const std::string LC =
      KQueueDiagLine("c", "not allowed to run in partition base  (partitions allowed: [other])");
  // Asking for partition 2 leaves c as the only candidate. Its line speaks of base because that is
  // the partition that was examined.
  EXPECT_EQ(LC, Body("alice", NB, kptHard, &KPar[2]));
  // The global partition filters nothing; the empty list skips nothing.
  kjob_t *None[] = {nullptr};
  // With the global partition c is no longer filtered out, and with an empty list b comes back, so
  // three lines are due.
  EXPECT_EQ(KQueueDiagInTableOrder(
                {{"a", LA}, {"b", KQueueDiagLine("b", "is not blocked at this policy level")},
                 {"c", LC}}),
            Body("alice", None, kptHard, &KPar[0]));
}

TEST_F(KQueueDiagnoseTest, OnlyConfiguredPartitionsUpToTheFirstUnusedSlotAreExamined)
{
  kjob_t *J = Queued("j1");
  // Four slots test four ways to be passed over: the shared partition, one without nodes, one
  // whose name starts with the byte 1, and one behind the first unused slot.
  Par(2, "SHARED", 8);
  Par(3, "empty", 0);
  Par(4, "\1gone", 4);
  Par(5, "fast", 2);
  Par(7, "beyond", 2); // after the unused slot 6
  // The job may use each of them, so none can drop out for lack of access; a wrongly examined one
  // would show up in the recorded partitions.
  for (int P : {2, 3, 4, 5, 7})
    bmset(&J->PAL, (unsigned)P);
  KPar[0].FSC.FSPolicy = kfspDPS;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&KQueueDiagTree, "root"));
  // Only fast gets a tree, so base must go to the credential check and fast to the tree check.
  KPar[5].FSC.ShareTree = KQueueDiagTree;
  EXPECT_EQ(KQueueDiagLine("j1", "is not blocked at this policy level"),
            Body("alice", nullptr, kptHard, &KPar[1]));
  EXPECT_EQ((std::vector<std::string>{"base", "fast"}), KQueueDiagDbl.PolicyPars);
  EXPECT_EQ((std::vector<std::string>{"base", "tree:fast"}), KQueueDiagDbl.CapPars);

  // A partition that does not serve the job's class is not policy-checked; one line each.
  KQueueDiagDbl = KQueueDiagDouble{};
  // The class is served by fast and not by base, so base yields a line and only fast reaches the
  // policy check.
  J->Credential.C = Class("batch", 3);
  bmset(&KPar[5].Classes, 3);
  EXPECT_EQ(KQueueDiagLine("j1", "requires class not configured in partition base (batch)"),
            Body("alice", nullptr, kptHard, &KPar[1]));
  EXPECT_EQ((std::vector<std::string>{"fast"}), KQueueDiagDbl.PolicyPars);
  bmunset(&KPar[5].Classes, 3);
  // With the bit cleared neither partition serves the class, and the job gets one line for each,
  // in slot order.
  EXPECT_EQ(KQueueDiagLine("j1", "requires class not configured in partition base (batch)") +
                KQueueDiagLine("j1", "requires class not configured in partition fast (batch)"),
            Body("alice", nullptr, kptHard, &KPar[1]));
}

TEST_F(KQueueDiagnoseTest, LongJobNamesAreNotCut)
{
  // At 26 characters the name is longer than the column of 20, so it must appear in full with no
  // padding.
  const char *Name = "cluster.example.org.123456";
  Queued(Name)->State = kjsBlocked;
  EXPECT_EQ(std::string("job ") + Name + " has non-idle state (state: 'Blocked')\n",
            Body("alice", nullptr, kptSoft, &KPar[1]));
}

TEST_F(KQueueDiagnoseTest, FairshareTreeCapIsLoggedNotWritten)
{
  Queued("j1");
  KPar[0].FSC.FSPolicy = kfspDPS;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&KQueueDiagTree, "root"));
  KPar[1].FSC.ShareTree = KQueueDiagTree;
  KQueueDiagDbl.TreeCapRc = FAILURE;
  // The capture has to be on before the diagnosis runs, because the reason for the block is found
  // nowhere else.
  CaptureLog();
  // The job counts as blocked, so even the HARD level's "not blocked" line must be absent.
  EXPECT_EQ("", Body("alice", nullptr, kptHard, &KPar[1]));
  EXPECT_NE(std::string::npos, LogText().find("cap of account physics reached")) << LogText();
  EXPECT_NE(std::string::npos, LogText().find("checking job 'j1'")) << LogText();
}
