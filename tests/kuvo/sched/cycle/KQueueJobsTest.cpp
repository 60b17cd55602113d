/*
 * Exercises the scheduler's job selection walk, KQueueSelectJobs, along with the block recording,
 * policy check and eligibility notes that go with it. The fixture builds a small cluster and
 * installs replacement checks whose answers come from one shared struct, so a test sets a field
 * there, runs the walk over a null-terminated job list, then reads the destination list, the
 * rejection counters and the job's block record. Tests of limits and dependencies first call
 * KQueueSelectJobsSetCalls(nullptr), which puts the server's own checks back in place of the
 * doubles. The table-driven tests reset the job tables between rows, because jobs and credentials
 * live in global state.
 */
#include "KQueueJobs.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KClass.h"
#include "KJobBlock.h"
#include "KJobLimit.h"
#include "KJobTable.h"
#include "KPolicy.h"
#include "KReqConst.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KTestLog.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the selection's doubles answer and what they saw.
struct KQueueJobsDouble {
  KDependEnum Depend = kdNONE;     // dependency the check reports unmet; kdNONE = all met
  int PolicyRc = SUCCESS;
  // Handed out by the policy double together with a FAILURE; on a pass the double leaves the
  // caller's variable alone.
  unsigned char PolicyGoesNegative = FALSE;
  int ClassRc = SUCCESS;
  int CapRc = SUCCESS;
  int FairRc = SUCCESS;
  std::vector<std::string> Releases; // job names given to the reservation release
  std::vector<std::string> Diagnosed;
};

// Shared by the doubles and the tests, since plain function pointers carry no state of their own.
// It has to be set back to a fresh KQueueJobsDouble before a new case, or answers and recorded
// names from the previous case leak into it.
KQueueJobsDouble KQueueJobsDbl;

// Fills both outputs on either result. The name "j.0" given with an unmet dependency is what later
// shows up in the expected text "dependent on job 'j.0' jobstart".
int KQueueJobsTestDepend(kjob_t *, KDependEnum *Type, unsigned char, unsigned char *,
                         std::string *Value)
{
  *Type = KQueueJobsDbl.Depend;
  *Value = (KQueueJobsDbl.Depend == kdNONE) ? "" : "j.0";
  return (KQueueJobsDbl.Depend == kdNONE) ? SUCCESS : FAILURE;
}

// Writes its text on FAILURE alone, so a row that expects "class maxproc exceeded" in the block
// record proves that the walk carried the check's own message over.
int KQueueJobsTestClass(kjob_t *, kclass_t *, unsigned char, int, char *Msg, int MsgSize)
{
  if (KQueueJobsDbl.ClassRc == FAILURE)
    KUStrCpy(Msg, "class maxproc exceeded", MsgSize);
  return KQueueJobsDbl.ClassRc;
}

// Besides answering, this double checks its caller: a walk that reaches the policy step must ask
// for active limits and leave idle limits out, otherwise the test that triggered the call fails.
int KQueueJobsTestPolicies(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *T, const kpar_t *,
                           KPolicyRejectionEnum *R, unsigned char *GoesNegative, char *Msg, long)
{
  EXPECT_TRUE(bmisset(T, klActive));
  EXPECT_FALSE(bmisset(T, klIdle));
  // Reason, sign flag and text are written on refusal and stay untouched on a pass. All three
  // pointers are used unchecked here, and Msg must hold at least KMAX_LINE characters.
  if (KQueueJobsDbl.PolicyRc == FAILURE) {
    *R = kprMaxJobPerUserPolicy;
    *GoesNegative = KQueueJobsDbl.PolicyGoesNegative;
    KUStrCpy(Msg, "user limit reached", KMAX_LINE);
  }
  return KQueueJobsDbl.PolicyRc;
}

// Keeps the job's name rather than the pointer, so the list can still be read after the job tables
// are reset. The two flags of the call are not looked at.
int KQueueJobsTestRelease(kjob_t *J, kbool_t, kbool_t)
{
  KQueueJobsDbl.Releases.push_back(J->Name);
  return SUCCESS;
}

// Names the user as the capped object even on success; the tests vary nothing but the return code.
int KQueueJobsTestCap(const kfs_t *, const kjob_t *, const kpar_t *, KXMLOTypeEnum *OI)
{
  *OI = kxoUser;
  return KQueueJobsDbl.CapRc;
}

// A call without a job succeeds even while FairRc is FAILURE, so the refusal a test asks for can
// only come from a call made for a particular job.
int KQueueJobsTestFair(const kjob_t *J, long, char *)
{
  return (J == nullptr) ? SUCCESS : KQueueJobsDbl.FairRc;
}

// Returns text with line breaks inside and at the end, which lets the notes test see how the
// caller flattens them before storing.
int KQueueJobsTestDiagnose(kjob_t *J, kxml_t *, knode_t *, KPolicyTypeEnum, KFormatModeEnum,
                           kbitmap_t *, const kbitmap_t *, std::string *Out, kxml_t *, kbool_t)
{
  KQueueJobsDbl.Diagnosed.push_back(J->Name);
  *Out = std::string("line one\nline two for ") + J->Name + "\n";
  return SUCCESS;
}

} // namespace

// Fixture that gives the walk a known cluster: the global partition 0 with 16 processors, and
// partitions 1 and 2 with 8 each. The expected messages quote these sizes, so changing one means
// changing the texts, for example "(R:9, C:8)". Its helpers build a job that passes with the
// default windows, and a test then spoils one property of it.
class KQueueJobsTest : public KReqTest {
 protected:
  void SetUp() override
  {
    // The base set-up goes first; the settings below are laid over the state it leaves behind.
    KReqTest::SetUp();
    KClassTableReset();
    KQueueJobsDbl = KQueueJobsDouble{};
    // Value-initialised, so an entry that is not assigned below is null rather than garbage.
    kqueueselcalls_t Calls{};
    Calls.CheckDependency = KQueueJobsTestDepend;
    Calls.CheckClassJLimits = KQueueJobsTestClass;
    Calls.CheckPolicies = KQueueJobsTestPolicies;
    Calls.ReleaseRsv = KQueueJobsTestRelease;
    Calls.CheckCap = KQueueJobsTestCap;
    Calls.LocalFairness = KQueueJobsTestFair;
    Calls.DiagnoseEligibility = KQueueJobsTestDiagnose;
    KQueueSelectJobsSetCalls(&Calls);
    KSched.M[kxoJob] = 100;
    // The deferral rows count down from this value, in seconds: a job deferred 600 seconds ago has
    // 3000 left.
    KSched.DeferTime = 3600;
    // The task count limit for the oversized job test, which holds jobs when the walk's processor
    // window equals this value and not when the window is smaller.
    KSched.JobMaxTaskCount = 64;
    KSched.GP = &KPar[0];
    KPar[0].CRes.Procs = 16;
    KPar[1].CRes.Procs = 8;
    KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    KPar[2].CRes.Procs = 8;
  }
  void TearDown() override
  {
    // Takes the doubles out before the base class tears down, so a later test outside this fixture
    // does not run into them.
    KQueueSelectJobsSetCalls(nullptr);
    KClassTableReset();
    KReqTest::TearDown();
  }

  // An idle job of PC processors allowed in partition 1, with a one-hour walltime.
  static kjob_t *Idle(const char *Name, int PC = 1)
  {
    // The processor count is given twice, to the request through Job and to TotalProcCount below.
    // The walk's size messages follow TotalProcCount, which is why several rows change that field
    // alone.
    kjob_t *J = Job(Name, 1, PC);
    J->EState = kjsIdle;
    J->TotalProcCount = PC;
    J->SpecWCLimit[0] = 3600;
    // Without a resource manager the job runs under its own local ids.
    J->Credential.U = User("alice");
    J->Credential.U->OID = 1000;
    J->Credential.G = User("staff");
    J->Credential.G->OID = 100;
    return J;
  }

  // Takes the table slot directly, so Index is both the position in KClass and the bit to set in a
  // partition's Classes when that partition is to serve the class.
  static kclass_t *Class(const char *Name, int Index)
  {
    kclass_t *C = &KClass[Index];
    KUStrCpy(C->Name, Name, sizeof(C->Name));
    C->Index = Index;
    return C;
  }

  // Runs the selection of J alone.
  static int Select1(kjob_t *J, int OrigPIndex, int *FR, unsigned char Modify = FALSE,
                     unsigned char SinglePar = FALSE, int MaxPC = 8, unsigned long MaxWC = 7200)
  {
    // Both lists end in a null pointer, so one job needs two slots. Dst is dropped on return,
    // leaving the return value, the counters and the job itself for the caller to check.
    kjob_t *Src[2] = {J, nullptr};
    kjob_t *Dst[2] = {nullptr, nullptr};
    // Block records are switched on here, while the two flags before that one stay off. A test
    // that needs other values for these has to call KQueueSelectJobs itself.
    return KQueueSelectJobs(Src, Dst, kptHard, 64, MaxPC, MaxWC, OrigPIndex, FR, FALSE, FALSE,
                            TRUE, Modify, SinglePar);
  }
};

// Walks one job per row through the selection and expects it to be stopped by exactly one step. A
// row sets a single obstacle and states the counter, the block reason and the text that must
// follow. Some refusals are silent: a cancelled job raises no counter and leaves no record, and a
// running job raises karState without a record.
TEST_F(KQueueJobsTest, EachStepRejectsWithItsCounterAndBlockRecord)
{
  // The last three fields default to a window of 8 processors and 7200 seconds without the single
  // partition check, so a row mentions them only when its case depends on them.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Setup;
    int OrigPIndex;
    int Counter;         // -1: no counter raised
    KJobNonEType Reason; // kjneNONE: no block record
    const char *Msg;
    unsigned char SinglePar = FALSE;
    int MaxPC = 8;
    unsigned long MaxWC = 7200;
  };
  // Sizes are chosen so that one step alone can refuse. The 9 processor job gets a window of 16,
  // so the partition's 8 processors stop it and not the window. The 4 processor job fits the
  // partition but not its window of 3, and its message still quotes the partition's 8. A time of
  // 7201 is one second over the 7200 window.
  const Row Rows[] = {
      {"cancelled job", [](kjob_t *J) { bmset(&J->IFlags, kjifWasCanceled); }, 1, -1, kjneNONE,
       nullptr},
      {"accounting wait", [](kjob_t *J) { bmset(&J->IFlags, kjifAMWait); }, 1, -1, kjneNONE,
       nullptr},
      {"root job",
       [](kjob_t *J) {
         // Rejection here depends on the user having OID 0; the Idle helper otherwise gives the
         // job a user with OID 1000.
         J->Credential.U = User("root");
         J->Credential.U->OID = 0;
       },
       1, karUser, kjneNONE, nullptr},
      {"global partition needs spanning", [](kjob_t *) {}, 0, karPartition,
       kjnePartitionAccess, "cannot span partitions"},
      {"spanning job in a real partition", [](kjob_t *J) { bmset(&J->Flags, kjfCoAlloc); }, 1,
       karPartition, kjnePartitionAccess, "spanning job cannot access partition base"},
      {"partition not allowed", [](kjob_t *) {}, 2, karPartition, kjnePartitionAccess,
       "cannot access partition other"},
      {"running job", [](kjob_t *J) { J->State = kjsRunning; }, 1, karState, kjneNONE, nullptr},
      {"completed job", [](kjob_t *J) { J->State = kjsCompleted; }, 1, karState, kjneNONE,
       nullptr},
      {"blocked job", [](kjob_t *J) { J->State = kjsBlocked; }, 1, karState, kjneState,
       "non-idle state 'Blocked'"},
      {"deferred job, time left",
       [](kjob_t *J) {
         // 600 of the 3600 seconds of DeferTime have passed, so 3600 - 600 = 3000 seconds remain,
         // the number in the message.
         J->EState = kjsDeferred;
         J->HoldTime = KTEST_NOW - 600;
       },
       1, karEState, kjneEState, "deferred for 3000 seconds"},
      {"deferred job, time exactly up",
       [](kjob_t *J) {
         // Here 3600 - 3600 leaves 0 seconds, yet the job is still refused in this walk and the
         // message says 1 second, so the reported time does not drop to zero.
         J->EState = kjsDeferred;
         J->HoldTime = KTEST_NOW - 3600;
       },
       1, karEState, kjneEState, "deferred for 1 seconds"},
      {"expected state starting", [](kjob_t *J) { J->EState = kjsStarting; }, 1, karEState,
       kjneEState, "non-idle expected state 'Starting'"},
      {"held job", [](kjob_t *J) { bmset(&J->Hold, khUser); }, 1, karHold, kjneHold,
       "job hold active - User"},
      {"larger than the partition", [](kjob_t *J) { J->TotalProcCount = 9; }, 1, karNodeCount,
       kjneNoResource, "inadequate procs in partition: (R:9, C:8)", FALSE, 16},
      {"class limit", [](kjob_t *J) {
         // The partition must serve class 3, or partition access would refuse the job before the
         // class limit check is asked.
         J->Credential.C = Class("batch", 3);
         bmset(&KPar[1].Classes, 3);
         KQueueJobsDbl.ClassRc = FAILURE;
       },
       1, karClass, kjneNoClass, "class maxproc exceeded"},
      {"feature gres off",
       [](kjob_t *J) {
         // The empty first entry puts "fast" at index 1 and "gpu" at index 2. The job asks for
         // both while only bit 1 is on, so the message has to name the second one.
         KFeatures.assign({"", "fast", "gpu"});
         bmset(&KSched.FeatureGRes, 1);
         bmset(&J->ReqFeatureGResBM, 1);
         bmset(&J->ReqFeatureGResBM, 2);
       },
       1, karGRes, kjnePartitionAccess, "requested feature gres 'gpu' is off"},
      {"wider than the window", [](kjob_t *J) { J->TotalProcCount = 4; }, 1, karNodeCount,
       kjneNoResource, "inadequate procs in system: (R:4, C:8)", FALSE, 3},
      {"longer than the window", [](kjob_t *J) { J->SpecWCLimit[0] = 7201; }, 1, karTime,
       kjneNoTime, "inadequate time in system: (R:7201, C:7200)"},
      // Partition access refuses the class first in a partition; every-partition lists meet it
      // here.
      {"class not served", [](kjob_t *J) { J->Credential.C = Class("batch", 3); }, -1, karClass,
       kjneNoClass, "required class not available - batch"},
      {"class no manager reported",
       [](kjob_t *J) {
         // Same unserved class as the row above, but with this flag on the class the job is
         // refused without any counter or record.
         J->Credential.C = Class("batch", 3);
         bmset(&J->Credential.C->Flags, 1);
       },
       1, -1, kjneNONE, nullptr},
      {"operating system differs",
       [](kjob_t *J) {
         // The partition runs entry 1 and the job wants entry 2, so the message must show the
         // job's system, "aix", and not the partition's.
         KUStrCpy(KAList[keOpsys][1], "linux", KMAX_NAME);
         KUStrCpy(KAList[keOpsys][2], "aix", KMAX_NAME);
         KPar[1].ReqOS = 1;
         J->Req[0]->Opsys = 2;
       },
       1, karOpsys, kjneNoResource, "required OS not available - aix"},
      {"unmet dependency", [](kjob_t *) { KQueueJobsDbl.Depend = kdJobStart; }, 1,
       karDependency, kjneDependency, "dependent on job 'j.0' jobstart"},
      {"policy limit", [](kjob_t *) { KQueueJobsDbl.PolicyRc = FAILURE; }, 1, karPolicy,
       kjneActivePolicy, "user limit reached"},
      {"fairshare cap",
       [](kjob_t *) {
         // The cast yields the enum value right after kfspNONE, so the global partition has a
         // fairshare policy set when the cap check's failure is to count.
         KPar[0].FSC.FSPolicy = static_cast<KFSPolicyEnum>(kfspNONE + 1);
         KQueueJobsDbl.CapRc = FAILURE;
       },
       1, karFairShare, kjneFairShare, "blocked by fairshare cap"},
      {"local fairness", [](kjob_t *) { KQueueJobsDbl.FairRc = FAILURE; }, 1, karPolicy,
       kjneLocalPolicy, "blocked by local policy"},
      {"single partition job checked there", [](kjob_t *J) { J->TotalProcCount = 12; }, -1,
       karNodeCount, kjneNoResource, "inadequate procs in partition: (R:12, C:8)", TRUE, 16},
  };
  // Each row with block records, then without: the walk refuses the same way, and without
  // them leaves no record.
  for (const Row &R : Rows) {
    for (const unsigned char Record : {TRUE, FALSE}) {
      SCOPED_TRACE(R.Name);
      SCOPED_TRACE((Record == TRUE) ? "block records" : "no block records");
      // Rows change global tables and partition fields, so all of them are put back before the
      // next job is made. A class bit left in partition 1, for instance, would change which step
      // refuses a later row.
      KJobTablesReset();
      KClassTableReset();
      KFeaturesReset();
      bmclear(&KSched.FeatureGRes);
      bmclear(&KPar[1].Classes);
      KPar[1].ReqOS = 0;
      KPar[0].FSC.FSPolicy = kfspNONE;
      KQueueJobsDbl = KQueueJobsDouble{};
      kjob_t *J = Idle("j1");
      ASSERT_NE(nullptr, J);
      R.Setup(J);
      int FR[karLAST];
      // A stale value that the walk has to clear: the loop below expects 0 in each slot other than
      // the row's counter.
      FR[karNONE] = 99;
      kjob_t *Src[2] = {J, nullptr};
      // Filled with the job beforehand, so a null in the first slot proves that the walk wrote the
      // end of the list even though it selected nothing.
      kjob_t *Dst[2] = {J, J};
      EXPECT_EQ(FALSE, KQueueSelectJobs(Src, Dst, kptHard, 64, R.MaxPC, R.MaxWC, R.OrigPIndex, FR,
                                        FALSE, FALSE, Record, FALSE, R.SinglePar));
      EXPECT_EQ(nullptr, Dst[0]);
      for (int I = 0; I < karLAST; I++)
        EXPECT_EQ((I == R.Counter) ? 1 : 0, FR[I]) << KAllocRejType[I];
      // With -1, meaning all partitions, the record is looked up under the global partition 0.
      // That holds for the last row too, although its message quotes partition 1's 8 processors.
      const kpar_t *P = &KPar[(R.OrigPIndex < 0) ? 0 : R.OrigPIndex];
      if (Record == FALSE) {
        EXPECT_EQ(kjneNONE, KJobGetBlockReason(J, P));
        continue;
      }
      EXPECT_EQ(R.Reason, KJobGetBlockReason(J, P));
      if (R.Msg != nullptr) {
        EXPECT_STREQ(R.Msg, KJobGetBlockMsg(J, P));
      }
    }
  }
}

// Two jobs sit exactly on a window edge, 8 processors and 7200 seconds, and both must pass, so the
// windows are inclusive. The running job between them is skipped without leaving a gap: a and c
// land in slots 0 and 1, followed by the null.
TEST_F(KQueueJobsTest, SelectsJobsThatPassInOrderAndMarksTheirPartitions)
{
  KSched.SharedPtIndex = 2;
  kjob_t *A = Idle("a", 8);           // exactly at the processor window
  kjob_t *B = Idle("b");
  B->State = kjsRunning;
  kjob_t *C = Idle("c");
  C->SpecWCLimit[0] = 7200;           // exactly at the time window
  kjob_t *Src[4] = {A, B, C, nullptr};
  kjob_t *Dst[4] = {};
  int FR[karLAST];
  EXPECT_EQ(TRUE, KQueueSelectJobs(Src, Dst, kptHard, 64, 8, 7200, 1, FR, TRUE, TRUE, TRUE,
                                   FALSE, FALSE));
  EXPECT_EQ(A, Dst[0]);
  EXPECT_EQ(C, Dst[1]);
  EXPECT_EQ(nullptr, Dst[2]);
  EXPECT_EQ(1, FR[karState]);
  EXPECT_EQ(2, KStat.IdleJobs) << "idle jobs recounted, the running one left out";
  for (kjob_t *J : {A, C}) {
    EXPECT_TRUE(bmisset(&J->CurrentPAL, 1));
    EXPECT_TRUE(bmisset(&J->CurrentPAL, 2)) << "the shared partition is added";
    EXPECT_TRUE(bmisset(&J->IFlags, kjifUIQ));
    EXPECT_EQ(kjneNONE, KJobGetBlockReason(J, &KPar[1])) << KJobGetBlockMsg(J, &KPar[1]);
  }
  EXPECT_FALSE(bmisset(&B->IFlags, kjifUIQ));
}

// A walk over all partitions (-1) selects a job whose allowed list is empty and which is larger
// than partition 1. The partition bit left in CurrentPAL from before must be gone afterwards,
// since no single partition was chosen.
TEST_F(KQueueJobsTest, EveryPartitionSkipsPartitionChecksAndClearsCurrentPAL)
{
  kjob_t *J = Idle("j");
  bmclear(&J->PAL);
  bmset(&J->CurrentPAL, 1);
  J->TotalProcCount = 12; // more than partition 1 has, less than the global one
  int FR[karLAST];
  // The window is raised to 16 because the default of 8 would refuse 12 processors on its own.
  EXPECT_EQ(TRUE, Select1(J, -1, FR, FALSE, FALSE, 16));
  EXPECT_TRUE(bmisclear(&J->CurrentPAL));

  // Two allowed partitions with SingleParCheck: still no partition check.
  kjob_t *K = Idle("k");
  // Idle already allows partition 1, so this makes two. With one allowed partition the same 12
  // processors are refused, as the last row of the rejection table shows.
  bmset(&K->PAL, 2);
  K->TotalProcCount = 12;
  EXPECT_EQ(TRUE, Select1(K, -1, FR, FALSE, TRUE, 16));
}

// Covers a null source, a null destination and an empty source. The counters are zeroed even when
// the source is null, and a null counter array is accepted.
TEST_F(KQueueJobsTest, NullOrEmptyListsSelectNothing)
{
  kjob_t *Src[1] = {nullptr};
  kjob_t *Dst[2] = {Src[0], nullptr};
  int FR[karLAST];
  FR[karState] = 7;
  EXPECT_EQ(FALSE, KQueueSelectJobs(nullptr, Dst, kptHard, 64, 8, 7200, 1, FR, FALSE, FALSE,
                                    FALSE, FALSE, FALSE));
  EXPECT_EQ(0, FR[karState]) << "counters zeroed first";
  EXPECT_EQ(FALSE, KQueueSelectJobs(Src, nullptr, kptHard, 64, 8, 7200, 1, nullptr, FALSE,
                                    FALSE, FALSE, FALSE, FALSE));
  kjob_t *J = Idle("j");
  // An old entry in the destination must not survive an empty walk, or the caller would read it as
  // a selected job.
  Dst[0] = J;
  EXPECT_EQ(FALSE, KQueueSelectJobs(Src, Dst, kptHard, 64, 8, 7200, 1, FR, FALSE, FALSE, FALSE,
                                    FALSE, FALSE));
  EXPECT_EQ(nullptr, Dst[0]);
}

TEST_F(KQueueJobsTest, FreedJobsAreCountedAsCorruption)
{
  kjob_t *J = Idle("j");
  // Lives on the stack and was never entered in the job table. The walk must count it under
  // karCorruption, leave it out and carry on to the real job behind it.
  kjob_t Fake{};
  KUStrCpy(Fake.Name, "fake", sizeof(Fake.Name));
  kjob_t *Src[3] = {&Fake, J, nullptr};
  kjob_t *Dst[3] = {};
  int FR[karLAST];
  EXPECT_EQ(TRUE, KQueueSelectJobs(Src, Dst, kptHard, 64, 8, 7200, 1, FR, FALSE, FALSE, FALSE,
                                   FALSE, FALSE));
  EXPECT_EQ(J, Dst[0]);
  EXPECT_EQ(1, FR[karCorruption]);
}

TEST_F(KQueueJobsTest, DestinationStopsAtJobTableSize)
{
  kjob_t *Src[4] = {Idle("a"), Idle("b"), Idle("c"), nullptr};
  // Leaves room for two jobs: a and b fill slots 0 and 1, and the null goes to slot 2 over the
  // entry planted there. A destination array therefore needs one slot more than this limit.
  KSched.M[kxoJob] = 2;
  kjob_t *Dst[4] = {};
  Dst[2] = Src[2];
  Dst[3] = Src[2];
  EXPECT_EQ(TRUE, KQueueSelectJobs(Src, Dst, kptHard, 64, 8, 7200, 1, nullptr, TRUE, FALSE,
                                   FALSE, FALSE, FALSE));
  EXPECT_EQ(Src[1], Dst[1]);
  EXPECT_EQ(nullptr, Dst[2]);
  EXPECT_FALSE(bmisset(&Src[2]->IFlags, kjifUIQ)) << "the walk stopped before the third job";
}

// Both jobs ask for 100 processors against a window of 64, which equals JobMaxTaskCount, and the
// walk may modify jobs, so both get the defer hold. The object name kept for this limit is that of
// the first job, and b does not replace it.
TEST_F(KQueueJobsTest, OversizedJobAtTaskCountLimitIsDeferredAndNamedOnce)
{
  kjob_t *A = Idle("a", 100);
  kjob_t *B = Idle("b", 100);
  // The walk runs on partition 0, which refuses jobs that do not span partitions before it looks
  // at their size.
  bmset(&A->Flags, kjfCoAlloc);
  bmset(&B->Flags, kjfCoAlloc);
  // Raised from 16 so that the 100 processors fit the partition and only the window is too small.
  KPar[0].CRes.Procs = 1000;
  kjob_t *Src[3] = {A, B, nullptr};
  kjob_t *Dst[3] = {};
  int FR[karLAST];
  EXPECT_EQ(FALSE, KQueueSelectJobs(Src, Dst, kptHard, 64, KSched.JobMaxTaskCount, 7200, 0, FR,
                                    FALSE, FALSE, TRUE, TRUE, FALSE));
  EXPECT_EQ(2, FR[karNodeCount]);
  ASSERT_NE(nullptr, KSched.OFOID[kxoxTasksPerJob]);
  EXPECT_STREQ("a", KSched.OFOID[kxoxTasksPerJob]);
  EXPECT_TRUE(bmisset(&A->Hold, khDefer));
  EXPECT_TRUE(bmisset(&B->Hold, khDefer));

  // Without ModifyJob, or below the limit, nobody is held.
  kjob_t *C = Idle("c", 100);
  bmset(&C->Flags, kjfCoAlloc);
  kjob_t *Src2[2] = {C, nullptr};
  KQueueSelectJobs(Src2, Dst, kptHard, 64, KSched.JobMaxTaskCount, 7200, 0, FR, FALSE, FALSE,
                   TRUE, FALSE, FALSE);
  EXPECT_TRUE(bmisclear(&C->Hold));
  // Modification is allowed this time, but the window of 32 lies below the limit of 64, so the job
  // is refused without a hold.
  KQueueSelectJobs(Src2, Dst, kptHard, 64, 32, 7200, 0, FR, FALSE, FALSE, TRUE, TRUE, FALSE);
  EXPECT_TRUE(bmisclear(&C->Hold));
}

// Checks when a refused job loses its reservation. For state, dependency and policy refusals the
// releasing rows have the full window, 64 and 2140000000, and job modification switched on;
// narrowing the window to 32 or forbidding modification keeps the reservation. The fairshare cap
// releases it regardless of both, and a running job keeps it even with the full window.
TEST_F(KQueueJobsTest, ReservationReleasesFollowWindowAndModifyJob)
{
  krsv_t R{};
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Setup;
    int MaxNC;
    unsigned long MaxWC;
    unsigned char Modify;
    bool Released;
  };
  const Row Rows[] = {
      {"blocked job, full window", [](kjob_t *J) { J->State = kjsBlocked; }, 64, 2140000000UL,
       TRUE, true},
      {"blocked job, partial window", [](kjob_t *J) { J->State = kjsBlocked; }, 32,
       2140000000UL, TRUE, false},
      {"blocked job, no modification", [](kjob_t *J) { J->State = kjsBlocked; }, 64,
       2140000000UL, FALSE, false},
      {"running job never", [](kjob_t *J) { J->State = kjsRunning; }, 64, 2140000000UL, TRUE,
       false},
      {"dependency, full window", [](kjob_t *) { KQueueJobsDbl.Depend = kdJobStart; }, 64,
       2140000000UL, TRUE, true},
      {"policy, full window", [](kjob_t *) { KQueueJobsDbl.PolicyRc = FAILURE; }, 64,
       2140000000UL, TRUE, true},
      {"fairshare cap, even without modification",
       [](kjob_t *) {
         KPar[0].FSC.FSPolicy = static_cast<KFSPolicyEnum>(kfspNONE + 1);
         KQueueJobsDbl.CapRc = FAILURE;
       },
       32, 7200, FALSE, true},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    KJobTablesReset();
    KPar[0].FSC.FSPolicy = kfspNONE;
    KQueueJobsDbl = KQueueJobsDouble{};
    kjob_t *J = Idle("j");
    J->Rsv = &R;
    X.Setup(J);
    kjob_t *Src[2] = {J, nullptr};
    kjob_t *Dst[2] = {};
    KQueueSelectJobs(Src, Dst, kptHard, X.MaxNC, 8, X.MaxWC, 1, nullptr, FALSE, FALSE, TRUE,
                     X.Modify, FALSE);
    EXPECT_EQ(X.Released ? 1u : 0u, KQueueJobsDbl.Releases.size());
    // R belongs to this test's stack, so the job must let go of it before the tables are reset or
    // torn down.
    J->Rsv = nullptr;
  }
}

// The same job and the same policy failure are tried twice. Without the scheduler flag the job is
// refused and counted; with it, a failure reported as going negative no longer stops the job.
TEST_F(KQueueJobsTest, PolicyFailureThatGoesNegativeIsIgnoredUnderPriorityBlocking)
{
  kjob_t *J = Idle("j");
  KQueueJobsDbl.PolicyRc = FAILURE;
  KQueueJobsDbl.PolicyGoesNegative = TRUE;
  int FR[karLAST];
  EXPECT_EQ(FALSE, Select1(J, 1, FR));
  EXPECT_EQ(1, FR[karPolicy]);
  bmset(&KSched.Flags, kschedfPriorityPolicyBlocking);
  EXPECT_EQ(TRUE, Select1(J, 1, FR));
}

// Class 3 is not served by the global partition, so the job is refused under karClass and, as the
// walk may modify jobs, put on a defer hold. The second job meets the same refusal but stays
// unheld because of NoJobHoldNoResources.
TEST_F(KQueueJobsTest, ClassOrOSMismatchInGlobalPartitionDefersUnheldJob)
{
  kjob_t *J = Idle("j");
  // Needed to get past the spanning check of partition 0, which would otherwise refuse first under
  // another counter.
  bmset(&J->Flags, kjfCoAlloc);
  J->Credential.C = Class("batch", 3);
  int FR[karLAST];
  EXPECT_EQ(FALSE, Select1(J, 0, FR, TRUE));
  EXPECT_EQ(1, FR[karClass]);
  EXPECT_TRUE(bmisset(&J->Hold, khDefer));

  kjob_t *K = Idle("k");
  bmset(&K->Flags, kjfCoAlloc);
  K->Credential.C = J->Credential.C;
  KSched.NoJobHoldNoResources = TRUE;
  EXPECT_EQ(FALSE, Select1(K, 0, FR, TRUE));
  EXPECT_TRUE(bmisclear(&K->Hold)) << "no hold when jobs are not held for missing resources";
}

// Follows one job's record through the write rules. The last argument is an optional flag that is
// both read and set: TRUE on entry suppresses the write, and a call that finds or makes the record
// leaves it TRUE.
TEST_F(KQueueJobsTest, RecordBlockWritesOnlyChanges)
{
  kjob_t *J = Idle("j");
  EXPECT_EQ(SUCCESS, KQueueRecordBlock(J, &KPar[1], kjneHold, "held", FALSE, nullptr));
  EXPECT_EQ(kjneNONE, KJobGetBlockReason(J, &KPar[1])) << "RecordBlock FALSE writes nothing";

  unsigned char Done = FALSE;
  EXPECT_EQ(SUCCESS, KQueueRecordBlock(J, &KPar[1], kjneHold, "held", TRUE, &Done));
  EXPECT_EQ(TRUE, Done);
  // Points at the stored record itself, not a copy, so comparing it with the pointer fetched later
  // shows whether the record was replaced.
  const kjblockinfo_t *First = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, &KPar[1], &First));
  const long CTime = First->CTime;
  EXPECT_STREQ("held", First->BlockMsg);

  // Already recorded in this call chain: a different reason is not written.
  EXPECT_EQ(SUCCESS, KQueueRecordBlock(J, &KPar[1], kjneState, "other", TRUE, &Done));
  EXPECT_EQ(kjneHold, KJobGetBlockReason(J, &KPar[1]));

  // Same reason and text again: the record is kept as it was.
  Done = FALSE;
  // The flag ends up TRUE even though nothing is rewritten, so later steps in the chain still
  // treat the block as recorded.
  EXPECT_EQ(SUCCESS, KQueueRecordBlock(J, &KPar[1], kjneHold, "held", TRUE, &Done));
  const kjblockinfo_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, &KPar[1], &Second));
  EXPECT_EQ(First, Second);
  EXPECT_EQ(CTime, Second->CTime);
  EXPECT_EQ(TRUE, Done);

  // A new text replaces it.
  EXPECT_EQ(SUCCESS, KQueueRecordBlock(J, &KPar[1], kjneHold, "held again", TRUE, nullptr));
  EXPECT_STREQ("held again", KJobGetBlockMsg(J, &KPar[1]));
  EXPECT_EQ(FAILURE, KQueueRecordBlock(nullptr, &KPar[1], kjneHold, "x", TRUE, nullptr));
}

// Uses the server's own check. A null job or partition fails, level kptOff passes and writes the
// passing line, and a level outside the valid range fails with the per-user job limit as its
// reason.
TEST_F(KQueueJobsTest, CheckPoliciesReportsPassAndFailure)
{
  KQueueSelectJobsSetCalls(nullptr);
  kjob_t *J = Idle("j");
  char Buf[KMAX_LINE] = "";
  KPolicyRejectionEnum R = kprNONE;
  EXPECT_EQ(FAILURE, KJobCheckPolicies(nullptr, kptHard, nullptr, &KPar[1], &R, nullptr, Buf, 0));
  EXPECT_EQ(FAILURE, KJobCheckPolicies(J, kptHard, nullptr, nullptr, &R, nullptr, Buf, 0));
  EXPECT_EQ(SUCCESS, KJobCheckPolicies(J, kptOff, nullptr, &KPar[1], &R, nullptr, Buf, 0));
  EXPECT_STREQ("job j passes all policies in partition base\n", Buf);
  EXPECT_EQ(kprNONE, R);
  // A bad policy level fails the limit check.
  EXPECT_EQ(FAILURE, KJobCheckPolicies(J, kptModeLAST, nullptr, &KPar[1], &R, nullptr, Buf, 0));
  EXPECT_EQ(kprMaxJobPerUserPolicy, R);
}

// Both jobs start with old notes. The idle job's are rebuilt from the double's text with the line
// breaks turned into spaces, which is where the trailing space comes from. The running job is not
// diagnosed at all and its old notes are dropped.
TEST_F(KQueueJobsTest, DiagnoseEligibilityRebuildsNotesOfWaitingJobs)
{
  kjob_t *Waiting = Idle("w");
  kjob_t *Running = Idle("r");
  Running->State = kjsRunning;
  KUStrDup(&Running->EligibilityNotes, "stale");
  KUStrDup(&Waiting->EligibilityNotes, "stale");
  KQueueDiagnoseEligibility();
  ASSERT_NE(nullptr, Waiting->EligibilityNotes);
  EXPECT_STREQ("line one line two for w ", Waiting->EligibilityNotes);
  EXPECT_EQ(nullptr, Running->EligibilityNotes);
  EXPECT_EQ(std::vector<std::string>{"w"}, KQueueJobsDbl.Diagnosed);
}

// The walk holds a limit scope: its checks remember which limit sets hold none, and select
// and refuse the same jobs, with the same records, as checks that walk every record.
TEST_F(KQueueJobsTest, RememberedLimitChecksSelectAsThePlainChecks)
{
  KQueueSelectJobsSetCalls(nullptr);
  // A limit of -1 stands for none. With 6, a.1 needs 3 + 2 = 5 and passes, a.2 needs 3 + 4 = 7 and
  // fails, a.3 needs 4 and passes. With 5, a.1 and a.3 still both pass, though together they would
  // need 6: selecting a job does not add to the usage that the next one is checked against.
  struct Row { const char *Name; long AliceProcs, BobJobs; std::string Want; };
  // Alice's jobs ask 2, 4 and 1 processors with 3 in use; Bob's two ask 1 each.
  const Row Rows[] = {
    {"no limit", -1, -1, "a.1 a.2 b.1 a.3 b.2"},
    {"alice's processors", 6, -1, "a.1 b.1 a.3 b.2"},
    {"bob's jobs", -1, 0, "a.1 a.2 a.3"},
    {"both", 5, 0, "a.1 a.3"},
  };
  // Builds the same jobs from scratch, runs one walk with remembering on or off, and returns a
  // text of the selected names followed by " | name reason message" for each recorded block.
  // Comparing two such strings compares both the selection and the records.
  auto Run = [](const Row &Rw, bool Remember, long *Remembered) {
    KJobTablesReset();
    kgcred_t *Alice = User("alice"), *Bob = User("bob");
    Alice->OID = 1000;
    Bob->OID = 1001;
    for (kgcred_t *C : {Alice, Bob})
      KPUInitialize(&C->L.ActivePolicy);
    // Hard and soft limit are set to the same value, so the outcome does not hinge on which of the
    // two is consulted.
    Alice->L.ActivePolicy.HLimit[kptMaxProc][0] = Alice->L.ActivePolicy.SLimit[kptMaxProc][0] =
        Rw.AliceProcs;
    Alice->L.ActivePolicy.Usage[kptMaxProc][0] = 3;
    Bob->L.ActivePolicy.HLimit[kptMaxJob][0] = Bob->L.ActivePolicy.SLimit[kptMaxJob][0] =
        Rw.BobJobs;
    struct Made { const char *Name; kgcred_t *U; int PC; };
    const Made Jobs[] = {{"a.1", Alice, 2}, {"a.2", Alice, 4}, {"b.1", Bob, 1},
                         {"a.3", Alice, 1}, {"b.2", Bob, 1}};
    std::vector<kjob_t *> Src;
    for (const Made &M : Jobs) {
      kjob_t *J = Idle(M.Name, M.PC);
      J->Credential.U = M.U;
      KPUInitialize(&J->Credential.G->L.ActivePolicy); // the group limits nothing
      Src.push_back(J);
    }
    Src.push_back(nullptr);
    // As long as the source including its null, so the end marker fits even when all five jobs are
    // selected.
    std::vector<kjob_t *> Dst(Src.size(), nullptr);
    KJobLimitRemember(Remember);
    // The result is dropped on purpose: this read comes before the walk so that the one after it
    // reports this walk's own count.
    KJobLimitRememberedLast();
    KQueueSelectJobs(Src.data(), Dst.data(), kptHard, 64, 8, 7200, 1, nullptr, FALSE, FALSE,
                     TRUE, FALSE, FALSE);
    *Remembered = KJobLimitRememberedLast();
    // Switched back on whatever the run used, because the setting is global and would carry over
    // to later tests.
    KJobLimitRemember(true);
    std::string T;
    for (size_t I = 0; Dst[I] != nullptr; I++)
      T += std::string(T.empty() ? "" : " ") + Dst[I]->Name;
    for (size_t I = 0; Src[I] != nullptr; I++) {
      const kjblockinfo_t *BI = nullptr;
      KJobGetBlockInfo(Src[I], &KPar[1], &BI);
      if (BI != nullptr)
        T += std::string(" | ") + Src[I]->Name + " " + std::to_string(BI->BlockReason) + " " +
             ((BI->BlockMsg != nullptr) ? BI->BlockMsg : "");
    }
    return T;
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    long PlainHits = 0, Hits = 0;
    const std::string Plain = Run(Rw, false, &PlainHits);
    const std::string Remembered = Run(Rw, true, &Hits);
    // Cuts the text at the first " |" to compare names alone. Where no block was recorded the
    // search finds nothing and the whole string is used.
    EXPECT_EQ(Rw.Want, Plain.substr(0, Plain.find(" |"))) << Plain;
    EXPECT_EQ(Plain, Remembered);
    EXPECT_EQ(0, PlainHits);
    if (Rw.AliceProcs < 0 && Rw.BobJobs < 0) {
      EXPECT_EQ(5, Hits) << "with no limit anywhere every job passes from what is remembered";
    }
  }
}

// A walk checks each job's policies without asking for the passing line, which only the log
// takes: at trace level 3 every passing job's line is logged as before, a refused job's record
// carries the limit's text either way, and a check called on its own after the walk writes
// its passing line again.
TEST_F(KQueueJobsTest, WalkLogsPassingPolicyLinesOnlyWhereTheLogTakesThem)
{
  KQueueSelectJobsSetCalls(nullptr);
  struct Row {
    const char *Name;
    int Threshold; // -1: no log
    bool WantLines;
  };
  const Row Rows[] = {{"no log", -1, false}, {"level 2", 2, false}, {"level 3", 3, true}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KJobTablesReset();
    kgcred_t *Alice = User("alice");
    Alice->OID = 1000;
    KPUInitialize(&Alice->L.ActivePolicy);
    // Three processors in use of four: a job asking two is refused.
    Alice->L.ActivePolicy.HLimit[kptMaxProc][0] = Alice->L.ActivePolicy.SLimit[kptMaxProc][0] = 4;
    Alice->L.ActivePolicy.Usage[kptMaxProc][0] = 3;
    std::vector<kjob_t *> Src;
    // The first pair spells out its type, which lets the second be written as a bare brace list.
    for (const auto &[Name, PC] : {std::pair<const char *, int>{"a.1", 1}, {"a.2", 2}}) {
      kjob_t *J = Idle(Name, PC);
      J->Credential.U = Alice;
      KPUInitialize(&J->Credential.G->L.ActivePolicy);
      Src.push_back(J);
    }
    Src.push_back(nullptr);
    std::vector<kjob_t *> Dst(Src.size(), nullptr);
    KTestLog Log;
    if (Rw.Threshold >= 0)
      Log.Start(Rw.Threshold);
    KQueueSelectJobs(Src.data(), Dst.data(), kptHard, 64, 8, 7200, 1, nullptr, FALSE, FALSE,
                     TRUE, FALSE, FALSE);
    // The log is read only where it was started; otherwise an empty text stands in, and the search
    // for the passing line finds nothing, as that row expects.
    const std::string Text = (Rw.Threshold >= 0) ? Log.Text() : std::string();
    ASSERT_EQ(Src[0], Dst[0]);
    EXPECT_EQ(nullptr, Dst[1]);
    EXPECT_EQ(Rw.WantLines,
              Text.find("job a.1 passes all policies in partition base") != std::string::npos)
        << Text;
    EXPECT_EQ(std::string::npos, Text.find("job a.2 passes all policies")) << Text;
    const kjblockinfo_t *BI = nullptr;
    ASSERT_EQ(SUCCESS, KJobGetBlockInfo(Src[1], &KPar[1], &BI));
    ASSERT_NE(nullptr, BI);
    EXPECT_EQ(kjneActivePolicy, BI->BlockReason);
    ASSERT_NE(nullptr, BI->BlockMsg);
    EXPECT_NE(nullptr, strstr(BI->BlockMsg, "a.2")) << BI->BlockMsg;
    char Buf[KMAX_LINE] = "";
    KPolicyRejectionEnum Why = kprNONE;
    // Run outside the walk and with a buffer of its own, this call must write the passing line at
    // all three log settings.
    EXPECT_EQ(SUCCESS, KJobCheckPolicies(Src[0], kptHard, nullptr, &KPar[1], &Why, nullptr, Buf, 0));
    EXPECT_STREQ("job a.1 passes all policies in partition base\n", Buf);
  }
}

// The limit kinds checked: the caller's (or active, idle and system without any), less the
// idle and system ones for a job already found eligible; the caller's set stays as it was.
TEST_F(KQueueJobsTest, CheckPoliciesNarrowsTheKindsForAnEligibleJob)
{
  KQueueSelectJobsSetCalls(nullptr);
  kjob_t *J = Idle("j");
  kgcred_t *U = J->Credential.U;
  for (kgcred_t *C : {J->Credential.U, J->Credential.G})
    KPUInitialize(&C->L.ActivePolicy); // no active limit
  // The idle policy hangs on a pointer and has to be created before use, unlike the active policy,
  // which is part of the credential and is merely initialised.
  ASSERT_EQ(SUCCESS, KPUCreate(&U->L.IdlePolicy));
  // The user's idle jobs are at their hard limit: an idle check refuses the job.
  U->L.IdlePolicy->HLimit[kptMaxJob][0] = 1;
  U->L.IdlePolicy->SLimit[kptMaxJob][0] = 1;
  U->L.IdlePolicy->Usage[kptMaxJob][0] = 1;
  kbitmap_t ActiveIdle, ActiveOnly;
  bmset(&ActiveIdle, klActive);
  bmset(&ActiveIdle, klIdle);
  bmset(&ActiveOnly, klActive);
  struct Row {
    const char *Name;
    const kbitmap_t *Types;
    bool Eligible;
    int Want;
  };
  const Row Rows[] = {
      {"default kinds", nullptr, false, FAILURE},
      {"default kinds, eligible job", nullptr, true, SUCCESS},
      {"caller's kinds with idle", &ActiveIdle, false, FAILURE},
      {"caller's kinds with idle, eligible job", &ActiveIdle, true, SUCCESS},
      {"caller's kinds without idle", &ActiveOnly, false, SUCCESS},
      {"caller's kinds without idle, eligible job", &ActiveOnly, true, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.Eligible)
      bmset(&J->IFlags, kjifIsEligible);
    else
      bmunset(&J->IFlags, kjifIsEligible);
    char Buf[KMAX_LINE] = "";
    KPolicyRejectionEnum Why = kprNONE;
    EXPECT_EQ(R.Want, KJobCheckPolicies(J, kptHard, R.Types, &KPar[1], &Why, nullptr, Buf, 0))
        << Buf;
    if (R.Want == SUCCESS)
      EXPECT_STREQ("job j passes all policies in partition base\n", Buf);
    else
      EXPECT_EQ(kprMaxJobPerUserPolicy, Why);
  }
  EXPECT_EQ(TRUE, bmisset(&ActiveIdle, klIdle)) << "the caller's kinds are not narrowed";
  EXPECT_EQ(TRUE, bmisset(&ActiveIdle, klActive));
  EXPECT_EQ(TRUE, bmisset(&ActiveOnly, klActive));
  EXPECT_EQ(FALSE, bmisset(&ActiveOnly, klIdle));
  bmunset(&J->IFlags, kjifIsEligible);
  // Releases what KPUCreate attached to the user's limits before the fixture resets the tables.
  KLimitDestroy(U->L);
}

// The walk's dependency step with the server's own check: a job's dependency block follows
// what the check finds, and a block left from an earlier walk goes once nothing blocks the
// job, with a dependency or without one.
TEST_F(KQueueJobsTest, DependencyBlocksFollowTheServersOwnCheck)
{
  struct Row {
    const char *Case;
    const char *DependOn; // null: no dependency; "x" completed, "i" idle (completion kind)
    bool StaleBlock;      // a block from an earlier walk
    bool Selected;
    KDependEnum Reason;
    const char *Msg; // null: none
  };
  const Row Rows[] = {
      {"no dependency, nothing left", nullptr, false, true, kdNONE, nullptr},
      {"no dependency, a block left", nullptr, true, true, kdNONE, nullptr},
      {"met dependency, a block left", "x", true, true, kdNONE, nullptr},
      {"unmet dependency", "i", false, false, kdJobCompletion, "i"},
      {"unmet dependency, a block left", "i", true, false, kdJobCompletion, "i"},
  };
  KQueueSelectJobsSetCalls(nullptr); // the server's own checks
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Case);
    KJobTablesReset();
    // The jobs "x" and "i" are never passed to the walk. They exist in the job table so that the
    // check can find them by the name in the dependency.
    kjob_t *Done = Idle("x");
    Done->State = kjsCompleted;
    Done->CompletionTime = static_cast<unsigned long>(KSched.Time - 10);
    Idle("i");
    kjob_t *J = Idle("j");
    KPUInitialize(&J->Credential.U->L.ActivePolicy);
    KPUInitialize(&J->Credential.G->L.ActivePolicy);
    if (X.DependOn != nullptr) {
      // Allocated with new, and its Value with strdup, so whatever frees the dependency has to
      // match that pair.
      J->Depend = new kdepend_t{};
      J->Depend->Type = kdJobCompletion;
      J->Depend->Value = strdup(X.DependOn);
    }
    if (X.StaleBlock) {
      // Reason, time and text all differ from what this walk can produce, so a leftover shows:
      // with "i" unmet they must become kdJobCompletion, the current time and "i", and with
      // nothing blocking all three must be cleared.
      J->DependBlockReason = kdJobStart;
      J->DependBlockCTime = KSched.Time - 60;
      KUStrDup(&J->DependBlockMsg, "old");
    }
    kjob_t *Src[2] = {J, nullptr};
    kjob_t *Dst[2] = {};
    EXPECT_EQ(X.Selected ? TRUE : FALSE,
              KQueueSelectJobs(Src, Dst, kptSoft, 64, 64, 2140000000UL, -1, nullptr, FALSE, TRUE,
                               FALSE, TRUE, FALSE));
    EXPECT_EQ(X.Reason, J->DependBlockReason);
    if (X.Msg == nullptr) {
      EXPECT_EQ(nullptr, J->DependBlockMsg);
      EXPECT_EQ(0L, static_cast<long>(J->DependBlockCTime));
    } else {
      ASSERT_NE(nullptr, J->DependBlockMsg);
      EXPECT_STREQ(X.Msg, J->DependBlockMsg);
      EXPECT_EQ(KSched.Time, static_cast<long>(J->DependBlockCTime));
    }
  }
}
