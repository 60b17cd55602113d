/*
 * Exercises the scheduler's job selection: KQueueSelectJob, which decides on one job for one
 * partition, and KQueueSelectAllJobs, which walks a list or the job table and keeps the jobs that
 * pass. The fixture puts doubles behind the release, dependency, class and statistics calls; they
 * take their answers from the shared KQSelDbl and note there what they were asked, so a test fills
 * it, selects, and reads it back with the job's block record, holds and flags. Later tests play
 * one scripted history twice, with remembered answers or scores off and then on, and compare the
 * text traces. KSched, KPar, KStat and the job tables are global, so what one run changes must be
 * put back before the next.
 */
#include "KQueueSelect.h"

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KJobBlock.h"
#include "KJobEstimate.h"
#include "KJobLife.h"
#include "KJobLimit.h"
#include "KPar.h"
#include "KJobPrio.h"
#include "KJobQueuePrio.h"
#include "KJobTable.h"
#include "KOTransition.h"
#include "KPolicy.h"
#include "../../req/KReqTestModel.h"
#include "KRsvDir.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUSat.h"
#include "KLog.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the doubles of the later subsystems answer and what they saw.
struct KQueueSelectDouble {
  std::vector<std::string> Released;   // jobs whose reservations were released
  KDependEnum DependType = kdNONE;     // unmet dependency to report; kdNONE = all met
  unsigned char DependNever = FALSE;   // the dependency can never be met
  std::string DependValue;
  std::string DependOnly;              // the one job the dependency applies to; "" = every job
  // The class double returns this code and copies out ClassMsg whatever the code is, so a refusal
  // needs both fields set.
  int ClassRc = SUCCESS;
  std::string ClassMsg;
  std::vector<std::string> StatCalls; // statistics calls: "adjust <job> <count>", "clear ..."
};

// The doubles are plain functions with no state of their own, so they share this one object. SetUp
// replaces it with a default one, under which dependencies are met and the class check passes
// until a test says otherwise.
KQueueSelectDouble KQSelDbl;

// Notes the job's name even when the job holds no reservation, so Released tells that the
// selection asked for a release, not that there was something to release. The selection is
// expected to ask for both cancel and destroy.
int KQueueSelectTestRelease(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy)
{
  EXPECT_EQ(TRUE, IsCancel);
  EXPECT_EQ(TRUE, IsDestroy);
  KQSelDbl.Released.push_back(J->Name);
  // Only the link is dropped. The tests point Rsv at static reservations, so there is nothing to
  // free, and later steps see a job without a reservation.
  J->Rsv = nullptr;
  return SUCCESS;
}

// Answers for the dependency check from KQSelDbl. RemoveJob carries DependNever, which is how a
// test says that the dependency can no longer be met and the job may be cancelled.
int KQueueSelectTestDepend(kjob_t *J, KDependEnum *Type, unsigned char, unsigned char *RemoveJob,
                           std::string *Value)
{
  // With DependOnly set, jobs of other names get "all met" and Value stays untouched. This lets
  // one refused job stand in a list among jobs that pass.
  if (!KQSelDbl.DependOnly.empty() && KQSelDbl.DependOnly != J->Name) {
    *Type = kdNONE;
    *RemoveJob = FALSE;
    return SUCCESS;
  }
  *Type = KQSelDbl.DependType;
  *RemoveJob = KQSelDbl.DependNever;
  *Value = KQSelDbl.DependValue;
  // The return code follows the type: FAILURE goes with an unmet dependency, and kdNONE is the one
  // type that gives SUCCESS.
  return (KQSelDbl.DependType == kdNONE) ? SUCCESS : FAILURE;
}

int KQueueSelectTestClass(kjob_t *, kclass_t *, unsigned char, int, char *Msg, int MsgSize)
{
  KUStrCpy(Msg, KQSelDbl.ClassMsg.c_str(), MsgSize);
  return KQSelDbl.ClassRc;
}

// The statistics library's eligible-job bookkeeping, reduced to the counts it keeps.
int KQueueSelectTestAdjustEJob(kjob_t *J, kpar_t *, int Count)
{
  // The log text carries the signed count, so "adjust j.1 1" stands for a job that became eligible
  // and a negative count for one taken back.
  KQSelDbl.StatCalls.push_back(std::string("adjust ") + J->Name + " " + std::to_string(Count));
  if (Count > 0)
    bmset(&J->IFlags, kjifIsEligible);
  else
    bmunset(&J->IFlags, kjifIsEligible);
  // Count is added as it comes, so a later call with the opposite sign brings the total back to
  // where it was.
  KStat.EligibleJobs += Count;
  return SUCCESS;
}

int KQueueSelectTestCredUsage(const kjob_t *J)
{
  KQSelDbl.StatCalls.push_back(std::string("credusage ") + J->Name);
  return SUCCESS;
}

// Writes its arguments out as one line of text, which SelectAllFromTheJobTableStaysWithinTheList
// compares word for word. A change to the wording or the order of the fields has to be made in
// both places.
int KQueueSelectTestClear(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                          kbool_t KeepCounts, kbool_t JobTotals)
{
  KQSelDbl.StatCalls.push_back("clear type=" + std::to_string(OType) +
                               " active=" + std::to_string(Active) +
                               " idle=" + std::to_string(Idle) + " system=" +
                               std::to_string(System) + " keep=" + std::to_string(KeepCounts) +
                               " totals=" + std::to_string(JobTotals));
  // Anything but TRUE zeroes both counters, so a pass that clears with keep=0 starts counting from
  // nothing, while keep=1 leaves the numbers of the pass before.
  if (KeepCounts != TRUE)
    KStat.IdleJobs = KStat.EligibleJobs = 0;
  return SUCCESS;
}

} // namespace

// Builds a small world for each test: two partitions of 8 processors and 2 nodes, one class, one
// QoS, and the doubles. Class, QOS and PeerRM are members that jobs only point at, so a test that
// hangs them on a job must unhook them or reset the job tables before they change hands.
class KQueueSelectTest : public KReqTest {
 protected:
  // The job of Jobs called Name (a failure, and the first job, when none is).
  static kjob_t *JobNamed(const std::vector<kjob_t *> &Jobs, const char *Name)
  {
    for (kjob_t *J : Jobs)
      if (strcmp(J->Name, Name) == 0)
        return J;
    // The failure is not fatal and the first job is returned instead of null, so the caller's
    // script can go on without a null check. Jobs must therefore hold at least one job.
    ADD_FAILURE() << Name;
    return Jobs[0];
  }
  // Table tests call this and TearDown themselves for each row, inside the pair that the test
  // framework calls. Both therefore run twice in a row at the edges of such a loop and must bear
  // it.
  void SetUp() override
  {
    KReqTest::SetUp();
    // Drops the answers and the logged calls of the row before. Without this a Released or
    // StatCalls entry would show up in the next row's expectations.
    KQSelDbl = KQueueSelectDouble{};
    krsvdir_t D{};
    D.JobReleaseRsv = KQueueSelectTestRelease;
    KRsvDirSet(&D);
    kstatdir_t SD{};
    SD.AdjustEJob = KQueueSelectTestAdjustEJob;
    SD.IncrementCredUsage = KQueueSelectTestCredUsage;
    SD.ClearUsage = KQueueSelectTestClear;
    KStatDirSet(&SD);
    // Both hooks are replaced here. A test that wants the real dependency check installs its own
    // pair with a null first entry.
    const kqueueselonecalls_t Calls = {KQueueSelectTestDepend, KQueueSelectTestClass};
    KQueueSelectSetCalls(&Calls);
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KSched.GP = &KPar[0];
    // Sixteen is the job limit that the 17-slot lists further down are sized for: 16 jobs and the
    // closing null. Tests with longer queues raise it themselves.
    KSched.M[kxoJob] = 16;
    // With 300 seconds of deferral, a job whose HoldTime lies 100 seconds back has 200 seconds
    // left. The expected "deferred for ..." texts are worked out from this value.
    KSched.DeferTime = 300;
    // The refusal tables count on these capacities: 16 or 9 processors are too many and 8 just
    // fit; 4 nodes are too many and 2 just fit.
    KPar[0].CRes.Procs = KPar[0].UpRes.Procs = 8;
    KPar[0].ConfigNodes = 2;
    KPar[1].CRes.Procs = KPar[1].UpRes.Procs = 8;
    KPar[1].ConfigNodes = 2;
    KStat.IdleJobs = KStat.EligibleJobs = 0;
    KStat.JobRank = 0;
    Class.Index = 1;
    KUStrCpy(Class.Name, "batch", sizeof(Class.Name));
    Class.ConfiguredNodes = 2;
    QOS.Index = 1;
    KUStrCpy(QOS.Name, "fast", sizeof(QOS.Name));
    // The limit sets of the QoS and the class are initialized explicitly, after which a test
    // writes only the limits it is about.
    KPUInitialize(&QOS.L.ActivePolicy);
    KPUInitialize(&Class.L.ActivePolicy);
  }
  void TearDown() override
  {
    // A null clock puts the wall clock back for block records, which one test replaces by a fixed
    // mark.
    KJobBlockInfoSetClock(nullptr);
    KQueueSelectSetCalls(nullptr);
    KRsvDirSet(nullptr);
    KStatDirSet(nullptr);
    KJobTablesReset();
    KOTransitionReset();
    KStat.IdleJobs = KStat.EligibleJobs = 0;
    KReqTest::TearDown();
  }

  // An idle job of TC tasks of one processor each.
  static kjob_t *IdleJob(const char *Name, int TC = 2)
  {
    // TotalProcCount is set beside the task count because the selection checks the two separately:
    // the job's total against the system, and each requirement's tasks against the partitions. A
    // case can then change one and leave the other.
    kjob_t *J = Job(Name, 1, TC);
    J->EState = kjsIdle;
    J->TotalProcCount = TC;
    return J;
  }

  // Job transition records queued since the last call.
  static int Transitions()
  {
    // Empties the queue as it counts, so the result covers only what was queued since the last
    // call. Calling it and dropping the result is the way to discard the records made while jobs
    // were set up.
    int N = 0;
    KXMLOTypeEnum T = kxoNONE;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &T, &O) == SUCCESS) {
      // Records of other object types are taken off and freed as well but not counted, so that
      // they do not linger for the next call.
      if (T == kxoJob)
        N++;
      KOTransitionFree(T, O);
    }
    return N;
  }

  kclass_t Class{};
  kqos_t QOS{};
  krm_t PeerRM{};
};

// One refusal, or pass, of KQueueSelectJob: Set puts the job into the state under test, and the
// remaining fields say what the call must return, write, record, release and hold.
struct KQueueSelectCase {
  const char *Name;
  std::function<void(kjob_t *, kclass_t *, krm_t *)> Set;
  unsigned char Diagnostic;
  int Rc;
  // Expected both in the caller's buffer and, when Block is not kjneNONE, in the job's block
  // record. For a row that succeeds it stays empty, since the buffer is then left alone.
  const char *Msg;
  KJobNonEType Block;
  // True when the release double must have been called exactly once for the job.
  bool Released;
  // True when the refusal must leave a khDefer hold on the job.
  bool Deferred;
};

// Goes through the refusals one by one. Pairs of rows that differ only in Diagnostic show that a
// diagnostic call gives the same text and block reason but releases no reservation and sets no
// deferral hold.
TEST_F(KQueueSelectTest, EachStepRefusesWithItsTextBlockReleaseAndHold)
{
  const long Now = KTEST_NOW;
  const KQueueSelectCase Cases[] = {
      {"eligible", [](kjob_t *, kclass_t *, krm_t *) {}, FALSE, SUCCESS, "", kjneNONE, false,
       false},
      {"held state", [](kjob_t *J, kclass_t *, krm_t *) { J->State = kjsHold; }, FALSE, FAILURE,
       "non-idle state 'Hold'", kjneState, true, false},
      {"held state, diagnostic", [](kjob_t *J, kclass_t *, krm_t *) { J->State = kjsHold; }, TRUE,
       FAILURE, "non-idle state 'Hold'", kjneState, false, false},
      {"running", [](kjob_t *J, kclass_t *, krm_t *) { J->State = kjsRunning; }, FALSE, FAILURE,
       "non-idle state 'Running'", kjneNONE, false, false},
      {"deferred until exactly now",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->EState = kjsDeferred;
         // 300 seconds of deferral counted from Now - 300 end exactly now, so 0 seconds are left.
         // The job is still refused and the text says 1, the least it reports here.
         J->HoldTime = Now - 300;
       },
       FALSE, FAILURE, "deferred for 1 seconds", kjneEState, true, false},
      {"deferred for a while",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->EState = kjsDeferred;
         // Now - 100 + 300 - Now leaves 200 seconds, the number in the expected text.
         J->HoldTime = Now - 100;
       },
       FALSE, FAILURE, "deferred for 200 seconds", kjneEState, true, false},
      {"expected to start", [](kjob_t *J, kclass_t *, krm_t *) { J->EState = kjsStarting; },
       FALSE, FAILURE, "non-idle expected state 'Starting'", kjneEState, false, false},
      {"accounting wait", [](kjob_t *J, kclass_t *, krm_t *) { bmset(&J->IFlags, kjifAMWait); },
       FALSE, FAILURE, "waiting for non-blocking AM action to complete", kjneAMWait, true,
       false},
      {"array master",
       [](kjob_t *J, kclass_t *, krm_t *) { J->Array = new kjarray_t{}; }, FALSE, FAILURE,
       "INFO:     array job j.1 not considered for normal scheduling\n", kjneNONE, false, false},
      {"migrated to a peer",
       [](kjob_t *J, kclass_t *, krm_t *RM) {
         // The refusals for migrated, elsewhere-scheduled and array jobs give a text that ends in
         // a line break and file no block reason, so these rows expect kjneNONE and no release.
         RM->Type = krmtKuvo;
         bmset(&RM->Flags, krmfAutoStart);
         J->DestinationRM = RM;
       },
       FALSE, FAILURE, "INFO:     job j.1 was migrated to a remote peer\n", kjneNONE, false,
       false},
      {"scheduled elsewhere",
       [](kjob_t *J, kclass_t *, krm_t *) {
         bmset(&J->Flags, kjfClusterLock);
         bmset(&J->Flags, kjfNoRMStart);
       },
       FALSE, FAILURE, "INFO:     job j.1 is being scheduled by another system\n", kjneNONE,
       false, false},
      {"user and system holds",
       [](kjob_t *J, kclass_t *, krm_t *) {
         // Two holds at once show that the text lists them all, separated by a comma. A hold
         // refuses the job with text and release but leaves the block reason at kjneNONE.
         bmset(&J->Hold, khUser);
         bmset(&J->Hold, khSystem);
       },
       FALSE, FAILURE, "job hold active - User,System", kjneNONE, true, false},
      {"user hold, diagnostic", [](kjob_t *J, kclass_t *, krm_t *) { bmset(&J->Hold, khUser); },
       TRUE, FAILURE, "job hold active - User", kjneNONE, false, false},
      {"disabled class",
       [](kjob_t *J, kclass_t *C, krm_t *) {
         C->IsDisabled = TRUE;
         J->Credential.C = C;
       },
       FALSE, FAILURE, "class not enabled - batch", kjneNoClass, true, false},
      {"routing class",
       [](kjob_t *J, kclass_t *C, krm_t *) {
         // A routing class gives the same text as a disabled one, although IsDisabled is not set
         // here.
         C->FType = kqftRouting;
         J->Credential.C = C;
       },
       TRUE, FAILURE, "class not enabled - batch", kjneNoClass, false, false},
      {"class job limit",
       [](kjob_t *J, kclass_t *C, krm_t *) {
         // The text is the class double's own, passed through unchanged, so the row also shows
         // that the class hook is used at all.
         KQSelDbl.ClassRc = FAILURE;
         KQSelDbl.ClassMsg = "wallclock too long for class batch";
         J->Credential.C = C;
       },
       FALSE, FAILURE, "wallclock too long for class batch", kjneNoClass, true, false},
      {"negative priority refused",
       [](kjob_t *J, kclass_t *, krm_t *) {
         // The flag is set along with the priority because it is the partition that asks for
         // negative priorities to be refused. Slot 0 belongs to KPar[0], which the text names.
         bmset(&KPar[0].Flags, kpfRejectNegPrioJobs);
         J->PStartPriority.Set(0, -5);
       },
       FALSE, FAILURE, "invalid priority - -5 on partition ALL", kjnePriority, true, false},
      {"start date ahead",
       [](kjob_t *J, kclass_t *, krm_t *) { J->SMinTime = Now + 60; }, FALSE, FAILURE,
       "startdate in '00:01:00'", kjneStartDate, true, false},
      {"start date ahead while in retry",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->SMinTime = Now + 60;
         // Same start date as the row before, 60 seconds ahead. InRetry alone turns the refusal
         // into a pass.
         J->InRetry = TRUE;
       },
       FALSE, SUCCESS, "", kjneNONE, false, false},
      {"more processors than the system",
       [](kjob_t *J, kclass_t *, krm_t *) { J->TotalProcCount = 16; }, FALSE, FAILURE,
       "inadequate procs in system: (R:16, C:8)", kjneNoResource, true, true},
      {"more processors, holds disabled",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->TotalProcCount = 16;
         // The setting takes away only the deferral hold: text, block reason and release are those
         // of the row before.
         KSched.NoJobHoldNoResources = TRUE;
       },
       FALSE, FAILURE, "inadequate procs in system: (R:16, C:8)", kjneNoResource, true, false},
      {"more processors, none up",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->TotalProcCount = 16;
         // With no processor up the text reports C:0 and the job is neither released nor held,
         // unlike the same request of 16 against 8 processors that are up.
         KPar[0].UpRes.Procs = 0;
       },
       FALSE, FAILURE, "inadequate procs in system: (R:16, C:0)", kjneNoResource, false, false},
      {"more processors, diagnostic",
       [](kjob_t *J, kclass_t *, krm_t *) { J->TotalProcCount = 16; }, TRUE, FAILURE,
       "inadequate procs in system: (R:16, C:8)", kjneNoResource, false, false},
      {"more nodes than the partition, no reservation",
       [](kjob_t *J, kclass_t *, krm_t *) { J->Request.NC = 4; }, FALSE, FAILURE,
       "inadequate nodes in system: (R:4, C:2)", kjneNoResource, false, true},
      {"more nodes than the class",
       [](kjob_t *J, kclass_t *C, krm_t *) {
         // Two nodes fit the partition's 2 but not the class's 1, so the class count decides and
         // appears as C:1.
         C->ConfiguredNodes = 1;
         J->Credential.C = C;
         J->Request.NC = 2;
         // Static, because the selection reads it after this function has returned. The node check
         // releases only a job that has a reservation: the row before, without one, expects no
         // release, and this one does.
         static krsv_t R{};
         J->Rsv = &R;
       },
       FALSE, FAILURE, "inadequate nodes in system: (R:2, C:1)", kjneNoResource, true, true},
      {"requirement fits no partition, holds disabled",
       [](kjob_t *J, kclass_t *, krm_t *) {
         // 12 tasks of one processor exceed the 8 of both partitions, while the total of 8 passes
         // the earlier system check, so the refusal comes from the check per requirement. The R in
         // its text is the job's total of 8.
         J->Req[0]->TaskCount = 12;
         J->TotalProcCount = 8;
         // This check sets the deferral hold in spite of the setting, unlike the system-wide check
         // above.
         KSched.NoJobHoldNoResources = TRUE;
       },
       FALSE, FAILURE, "inadequate procs in any partition for req 0: (R:8, C:8)", kjneNoResource,
       true, true},
      {"requirement fits a larger partition",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->Req[0]->TaskCount = 12;
         J->TotalProcCount = 8;
         KUStrCpy(KPar[2].Name, "big", sizeof(KPar[2].Name));
         // One partition with 12 processors is enough for the 12 tasks, even though the selection
         // is for KPar[0] with its 8.
         KPar[2].CRes.Procs = 12;
       },
       FALSE, SUCCESS, "", kjneNONE, false, false},
      {"requirement check skips removed partitions",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->Req[0]->TaskCount = 12;
         J->TotalProcCount = 8;
         // A first character of 1 marks a slot whose partition was removed. The scan steps over it
         // and still finds the 12 processors in slot 2.
         KPar[1].Name[0] = '\1';
         KUStrCpy(KPar[2].Name, "big", sizeof(KPar[2].Name));
         KPar[2].CRes.Procs = 12;
       },
       FALSE, SUCCESS, "", kjneNONE, false, false},
      {"requirement check stops at the first empty slot",
       [](kjob_t *J, kclass_t *, krm_t *) {
         J->Req[0]->TaskCount = 12;
         J->TotalProcCount = 8;
         // An empty name ends the scan, so slot 3 is not reached although its 12 processors would
         // fit. Compare the row before, where a removed slot does not end it.
         KPar[2].Name[0] = '\0';
         KUStrCpy(KPar[3].Name, "big", sizeof(KPar[3].Name));
         KPar[3].CRes.Procs = 12;
       },
       FALSE, FAILURE, "inadequate procs in any partition for req 0: (R:8, C:8)", kjneNoResource,
       true, true},
      {"co-allocating QoS skips the requirement check",
       [this](kjob_t *J, kclass_t *, krm_t *) {
         J->Req[0]->TaskCount = 12;
         J->TotalProcCount = 8;
         // The flag lets a requirement of 12 tasks through although no single partition has more
         // than 8 processors.
         bmset(&QOS.Flags, kqfCoAlloc);
         J->Credential.Q = &QOS;
       },
       FALSE, SUCCESS, "", kjneNONE, false, false},
  };
  for (const KQueueSelectCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Puts back what rows lower or switch on, such as the partition's up processors and the
    // double's answers, so that the rows stay independent of their order.
    SetUp();
    kjob_t *J = IdleJob("j.1");
    C.Set(J, &Class, &PeerRM);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(C.Rc, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, C.Diagnostic, TRUE, Msg));
    // The buffer goes in filled: a selected job must leave "stale" standing, and a refused one
    // must overwrite it.
    EXPECT_STREQ((C.Rc == SUCCESS) ? "stale" : C.Msg, Msg);
    EXPECT_EQ(C.Block, KJobGetBlockReason(J, &KPar[0]));
    const char *BMsg = KJobGetBlockMsg(J, &KPar[0]);
    EXPECT_STREQ((C.Block == kjneNONE) ? "" : C.Msg, (BMsg != nullptr) ? BMsg : "");
    EXPECT_EQ(C.Released ? std::vector<std::string>{"j.1"} : std::vector<std::string>{},
              KQSelDbl.Released);
    EXPECT_EQ(C.Deferred, bmisset(&J->Hold, khDefer));
    // The job only borrowed these pointers from statics, the fixture and the row. They are
    // unhooked before TearDown resets the job tables; the array is the one thing the row
    // allocated, and deleting a null pointer in the other rows does nothing.
    J->Rsv = nullptr;
    delete J->Array;
    J->Array = nullptr;
    J->PStartPriority.Clear();
    J->Credential.C = nullptr;
    J->Credential.Q = nullptr;
    J->DestinationRM = nullptr;
    // A row may have disabled the class or flagged the QoS. SetUp writes only some of their
    // fields, so the objects are emptied here.
    Class = kclass_t{};
    QOS = kqos_t{};
    PeerRM = krm_t{};
    TearDown();
  }
}

TEST_F(KQueueSelectTest, DependencyBlockKeepsMsgAndTransitionsOnlyOnChange)
{
  // Block records write their own transition records; high throughput turns those off so
  // only the selection's own records are counted.
  KSched.EnableHighThroughput = TRUE;
  kjob_t *J = IdleJob("j.1");
  // Discards the records made by creating the job, so that the counts below start from zero.
  Transitions();
  KQSelDbl.DependType = kdJobSuccessfulCompletion;
  KQSelDbl.DependValue = "j.0";
  char Msg[KMAX_LINE] = "untouched";
  EXPECT_EQ(FAILURE, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, Msg));
  // A dependency refusal writes no text for the caller. Its reason, value and time go into the
  // job's own DependBlock fields instead, and the partition's block record stays at kjneNONE.
  EXPECT_STREQ("untouched", Msg);
  EXPECT_EQ(kdJobSuccessfulCompletion, J->DependBlockReason);
  EXPECT_STREQ("j.0", J->DependBlockMsg);
  EXPECT_EQ(KTEST_NOW, J->DependBlockCTime);
  EXPECT_EQ(kjneNONE, KJobGetBlockReason(J, &KPar[0]));
  EXPECT_TRUE(KQSelDbl.Released.empty());
  EXPECT_EQ(1, Transitions());

  // The same reason again: no new transition record.
  EXPECT_EQ(FAILURE, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, Msg));
  EXPECT_EQ(0, Transitions());

  // Met: the block fields clear with one transition record and the job goes on.
  KQSelDbl.DependType = kdNONE;
  EXPECT_EQ(SUCCESS, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, Msg));
  EXPECT_EQ(kdNONE, J->DependBlockReason);
  EXPECT_EQ(nullptr, J->DependBlockMsg);
  EXPECT_EQ(0, J->DependBlockCTime);
  EXPECT_EQ(1, Transitions());
}

// With the real dependency check: a job with nothing to wait for passes, and a block message
// left from an earlier pass is cleared with one transition record.
TEST_F(KQueueSelectTest, NothingToWaitForPassesAndClearsAStaleBlock)
{
  KSched.EnableHighThroughput = TRUE;
  // The null first entry leaves the real dependency check in force; the class check stays a
  // double.
  const kqueueselonecalls_t Calls = {nullptr, KQueueSelectTestClass};
  KQueueSelectSetCalls(&Calls);
  struct Row {
    const char *Name;
    bool Record;         // the job carries a dependency record
    KDependEnum Type;    // of that record
    unsigned char Met;   // and whether it was met
    bool Stale;          // a block message from an earlier pass
    int WantTransitions;
  } const Rows[] = {
      {"no dependency", false, kdNONE, FALSE, false, 0},
      {"no dependency, stale block", false, kdNONE, FALSE, true, 1},
      {"empty record", true, kdNONE, FALSE, false, 0},
      {"met record, stale block", true, kdJobSuccessfulCompletion, TRUE, true, 1},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = IdleJob(("d." + std::to_string(N++)).c_str());
    kdepend_t D;
    if (R.Record) {
      D.Type = R.Type;
      D.Satisfied = R.Met;
      // The value is allocated because the record holds it as a plain pointer. The test frees it
      // itself after unhooking the record from the job.
      KUStrDup(&D.Value, "d.x");
      J->Depend = &D;
    }
    if (R.Stale) {
      J->DependBlockReason = kdJobSuccessfulCompletion;
      J->DependBlockCTime = KTEST_NOW - 60;
      // Allocated like a message left by a real pass, since the selection is expected to drop it
      // and set the pointer to null.
      KUStrDup(&J->DependBlockMsg, "d.x");
    }
    // Discards the records of the job's creation, so that a stale block must account for exactly
    // one and a clean job for none.
    Transitions();
    EXPECT_EQ(SUCCESS, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, FALSE, nullptr));
    EXPECT_EQ(R.WantTransitions, Transitions());
    EXPECT_EQ(nullptr, J->DependBlockMsg);
    EXPECT_EQ(kdNONE, J->DependBlockReason);
    EXPECT_EQ(0, J->DependBlockCTime);
    // D lives on this loop's stack, so the job must let go of it before the round ends.
    J->Depend = nullptr;
    KUFree(&D.Value);
  }
}

TEST_F(KQueueSelectTest, SyncSlaveOfAGroupLeaderAndTimeLockedJobsPassDependencies)
{
  kjob_t *J = IdleJob("j.1");
  J->Depend = new kdepend_t{};
  J->Depend->Type = kdJobSyncMaster;
  // The check reports an unmet slave dependency. For a job whose own record makes it the group's
  // master this does not block; once the record's type is changed below, the same answer refuses
  // it.
  KQSelDbl.DependType = kdJobSyncSlave;
  EXPECT_EQ(SUCCESS, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, nullptr));
  J->Depend->Type = kdJobSuccessfulCompletion;
  EXPECT_EQ(FAILURE, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, nullptr));
  bmset(&J->IFlags, kjifReqTimeLock);
  // The refusal just before left its reason on the job. It is cleared here so that the last check
  // shows a time-locked job passes without a reason being filed again.
  J->DependBlockReason = kdNONE;
  EXPECT_EQ(SUCCESS, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_EQ(kdNONE, J->DependBlockReason);
}

// Cancelling takes two selections: the first finds the dependency newly blocked and only records
// it, the second finds the same reason and cancels if the flag is set. Hence one call leaves the
// completion code at 0 and two calls give 271, while two calls without the flag leave 0.
TEST_F(KQueueSelectTest, NeverMetDependencyCancelsOnlyWhenUnchangedAndConfigured)
{
  struct Row {
    bool Flag;
    int Calls;
    long Code;
  };
  const Row Rows[] = {{true, 1, 0}, {true, 2, 271}, {false, 2, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.Flag) + "/" + std::to_string(R.Calls));
    SetUp();
    if (R.Flag)
      bmset(&KSched.Flags, kschedfCancelFailedDependencyJobs);
    kjob_t *J = IdleJob("j.1");
    KQSelDbl.DependType = kdJobSuccessfulCompletion;
    KQSelDbl.DependNever = TRUE;
    for (int I = 0; I < R.Calls; I++)
      EXPECT_EQ(FAILURE,
                KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, TRUE, FALSE, nullptr));
    EXPECT_EQ(R.Code, (long)J->CompletionCode);
    TearDown();
  }
}

// A held job normally gives up its reservation. A member of a sync group keeps it as long as the
// leader, found by the name in the dependency value, has one.
TEST_F(KQueueSelectTest, HeldMemberOfAReservedSyncGroupKeepsItsReservation)
{
  kjob_t *M = IdleJob("lead");
  M->Depend = new kdepend_t{};
  M->Depend->Type = kdJobSyncMaster;
  static krsv_t R{};
  M->Rsv = &R;
  kjob_t *J = IdleJob("member");
  J->State = kjsHold;
  J->Depend = new kdepend_t{};
  J->Depend->Type = kdJobSyncSlave;
  KUStrDup(&J->Depend->Value, "lead");
  EXPECT_EQ(FAILURE, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_TRUE(KQSelDbl.Released.empty());
  // Without the leader's reservation the member lets its own go.
  M->Rsv = nullptr;
  EXPECT_EQ(FAILURE, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_EQ(std::vector<std::string>{"member"}, KQSelDbl.Released);
}

TEST_F(KQueueSelectTest, RunningJobsCountAsActiveOnlyInAStatisticsPass)
{
  kgcred_t *U = User("alice");
  KPUInitialize(&U->L.ActivePolicy);
  // The soft limit of 1 is reached by the first running job and the hard limit of 5 by neither, so
  // the second job can only be marked, not stopped by the hard limit.
  U->L.ActivePolicy.SLimit[kptMaxJob][0] = 1;
  U->L.ActivePolicy.HLimit[kptMaxJob][0] = 5;
  kjob_t *A = IdleJob("run.1");
  kjob_t *B = IdleJob("run.2");
  for (kjob_t *J : {A, B}) {
    J->State = J->EState = kjsRunning;
    J->Credential.U = U;
  }
  // A running job is refused in either mode, so the return code says nothing about counting. Only
  // the usage shows it, and without the statistics argument it stays at 0.
  EXPECT_EQ(FAILURE, KQueueSelectJob(A, kptHard, &KPar[0], FALSE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_EQ(0, KPar[0].L.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(0, U->L.ActivePolicy.Usage[kptMaxJob][0]);

  EXPECT_EQ(FAILURE, KQueueSelectJob(A, kptHard, &KPar[0], TRUE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_FALSE(bmisset(&A->SysFlags, kjfSPViolation));
  // The second job finds the first one's usage at the soft limit.
  EXPECT_EQ(FAILURE, KQueueSelectJob(B, kptHard, &KPar[0], TRUE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_TRUE(bmisset(&B->SysFlags, kjfSPViolation));
  EXPECT_TRUE(bmisset(&B->Flags, kjfSPViolation));
  // Each counted job adds one to both the partition and the user: 0 to 1 for A, 1 to 2 for B.
  EXPECT_EQ(2, KPar[0].L.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(2, U->L.ActivePolicy.Usage[kptMaxJob][0]);

  // A deferred running job is not counted.
  B->EState = kjsDeferred;
  EXPECT_EQ(FAILURE, KQueueSelectJob(B, kptHard, &KPar[0], TRUE, FALSE, FALSE, TRUE, nullptr));
  EXPECT_EQ(2, U->L.ActivePolicy.Usage[kptMaxJob][0]);
  for (kjob_t *J : {A, B})
    J->Credential.U = nullptr;
}

// Shows which counters each mode touches. In the idle-tracking row the double adds 1 to
// EligibleJobs, yet the row wants 0, so the selection has to put the count back while the job
// keeps its eligible flag.
TEST_F(KQueueSelectTest, StatisticsFollowTheCallMode)
{
  struct Row {
    const char *Name;
    unsigned char UpdateStats, TrackIdle;
    int Idle, Eligible;
    bool Flagged;
  };
  const Row Rows[] = {
      {"statistics pass", TRUE, TRUE, 1, 1, true},
      {"idle tracking only", FALSE, TRUE, 0, 0, true},
      {"diagnostic", FALSE, FALSE, 0, 0, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    kjob_t *J = IdleJob("j.1");
    EXPECT_EQ(SUCCESS, KQueueSelectJob(J, kptHard, &KPar[0], R.UpdateStats, R.TrackIdle, TRUE,
                                       FALSE, nullptr));
    EXPECT_EQ(R.Idle, KStat.IdleJobs);
    EXPECT_EQ(R.Eligible, KStat.EligibleJobs);
    EXPECT_EQ(R.Flagged, bmisset(&J->IFlags, kjifIsEligible));
    // The order matters, since the logs are compared as lists: the credential usage is noted
    // before the eligible count is adjusted.
    std::vector<std::string> Want;
    if (R.UpdateStats == TRUE)
      Want.push_back("credusage j.1");
    if (R.Flagged)
      Want.push_back("adjust j.1 1");
    EXPECT_EQ(Want, KQSelDbl.StatCalls);
    TearDown();
  }
}

TEST_F(KQueueSelectTest, PriorityPolicyBlockingKeepsJobsThatOnlyGoOverWithTheirOwnUse)
{
  struct Row {
    const char *Name;
    long Used;
    bool Blocking;
    int Rc;
  };
  // MAXPROC 3: with 2 in use the job's 2 processors go over (its own use); with 3 the usage
  // alone reaches the limit.
  const Row Rows[] = {{"own use, blocking", 2, true, SUCCESS},
                      {"own use, no blocking", 2, false, FAILURE},
                      {"usage alone, blocking", 3, true, FAILURE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    kgcred_t *U = User("alice");
    KPUInitialize(&U->L.ActivePolicy);
    U->L.ActivePolicy.HLimit[kptMaxProc][0] = U->L.ActivePolicy.SLimit[kptMaxProc][0] = 3;
    U->L.ActivePolicy.Usage[kptMaxProc][0] = R.Used;
    if (R.Blocking)
      bmset(&KSched.Flags, kschedfPriorityPolicyBlocking);
    kjob_t *J = IdleJob("j.1");
    J->Credential.U = U;
    // The reservation gives the refused rows something to lose, and the passing row must leave it
    // alone.
    static krsv_t Rsv{};
    J->Rsv = &Rsv;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(R.Rc, KQueueSelectJob(J, kptHard, &KPar[0], FALSE, FALSE, TRUE, TRUE, Msg));
    if (R.Rc == FAILURE) {
      EXPECT_EQ(kjneIdlePolicy, KJobGetBlockReason(J, &KPar[0]));
      EXPECT_NE(nullptr, strstr(Msg, "MAXPROC")) << Msg;
      // Released even in a diagnostic call.
      EXPECT_EQ(std::vector<std::string>{"j.1"}, KQSelDbl.Released);
    } else {
      EXPECT_TRUE(KQSelDbl.Released.empty());
    }
    J->Rsv = nullptr;
    J->Credential.U = nullptr;
    TearDown();
  }
}

// The job under a QoS flagged next-to-run is remembered in KSched.NTRJob. Both jobs are selected,
// but the second does not displace the first.
TEST_F(KQueueSelectTest, OnlyTheFirstNextToRunJobIsKept)
{
  bmset(&QOS.Flags, kqfNTR);
  kjob_t *A = IdleJob("a");
  kjob_t *B = IdleJob("b");
  A->Credential.Q = B->Credential.Q = &QOS;
  EXPECT_EQ(SUCCESS, KQueueSelectJob(A, kptHard, &KPar[0], FALSE, FALSE, TRUE, FALSE, nullptr));
  EXPECT_EQ(SUCCESS, KQueueSelectJob(B, kptHard, &KPar[0], FALSE, FALSE, TRUE, FALSE, nullptr));
  EXPECT_EQ(A, KSched.NTRJob);
  A->Credential.Q = B->Credential.Q = nullptr;
}

// A job removed by the check of an earlier one, a few places further down the list (where
// the walk loads jobs ahead), is skipped: the walk reads nothing of it once it is gone.
static kjob_t *__KQSelTestDoomed = nullptr;
// Used as the dependency hook: while "first" is being checked it removes another job from under
// the walk, then reports no dependency. KJobRemove sets the pointer to null, so the job is removed
// only once.
static int KQueueSelectTestRemoveAhead(kjob_t *J, KDependEnum *Type, unsigned char,
                                       unsigned char *RemoveJob, std::string *)
{
  *Type = kdNONE;
  *RemoveJob = FALSE;
  if (strcmp(J->Name, "first") == 0 && __KQSelTestDoomed != nullptr)
    KJobRemove(&__KQSelTestDoomed);
  return SUCCESS;
}

TEST_F(KQueueSelectTest, SelectAllSkipsAJobRemovedDuringTheWalk)
{
  KSched.EnableHighThroughput = TRUE;
  const kqueueselonecalls_t Calls = {KQueueSelectTestRemoveAhead, KQueueSelectTestClass};
  KQueueSelectSetCalls(&Calls);
  // The gap is varied because jobs loaded ahead of time are at risk at some distances and not at
  // others. With Gap 3 the list is first, mid.1, mid.2, doomed, last: 5 jobs, of which 4 must come
  // back.
  for (int Gap = 1; Gap <= 7; Gap++) {
    SCOPED_TRACE("removed job " + std::to_string(Gap) + " places ahead");
    std::vector<kjob_t *> List = {IdleJob("first")};
    for (int I = 1; I < Gap; I++)
      List.push_back(IdleJob(("mid." + std::to_string(I)).c_str()));
    kjob_t *Doomed = IdleJob("doomed");
    List.push_back(Doomed);
    List.push_back(IdleJob("last"));
    // Taken before the closing null is added, so that it counts jobs, while the size passed to the
    // selection includes the slot of the null.
    const size_t Jobs = List.size();
    List.push_back(nullptr);
    __KQSelTestDoomed = Doomed;
    int Count = -1;
    ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(kptHard, &KPar[0], List.data(),
                                           static_cast<int>(List.size()), &Count, FALSE, FALSE,
                                           FALSE, FALSE, FALSE, nullptr));
    EXPECT_EQ(nullptr, __KQSelTestDoomed) << "the check removed the job";
    ASSERT_EQ(static_cast<int>(Jobs) - 1, Count);
    for (int I = 0; I < Count; I++)
      EXPECT_STRNE("doomed", List[I]->Name);
    // The job after the removed one must still be reached and moved up into the freed place.
    EXPECT_STREQ("last", List[Count - 1]->Name);
    // The same job names are made again for the next gap, so the tables are emptied first.
    KJobTablesReset();
  }
}

// What the walks remember of block records holds for lists of hundreds to thousands of jobs,
// longer than the memory has slots and each longer than the one before: a record written since
// the last walk is seen and put right.
TEST_F(KQueueSelectTest, SelectAllSeesABlockRecordChangedBetweenLongWalks)
{
  KSched.EnableHighThroughput = TRUE;
  // The default of 16 jobs would not hold the 3000 of the longest walk.
  KSched.M[kxoJob] = 4096;
  kjob_t *A = IdleJob("a");
  std::vector<kjob_t *> Short = {A, IdleJob("b"), nullptr};
  // Takes the list by value because the selection rewrites it in place; the caller's list stays
  // whole for the next walk.
  auto Walk = [](std::vector<kjob_t *> L) {
    int Count = -1;
    EXPECT_EQ(SUCCESS, KQueueSelectAllJobs(kptHard, &KPar[0], L.data(), static_cast<int>(L.size()),
                                           &Count, FALSE, FALSE, FALSE, TRUE, FALSE, nullptr));
    return Count;
  };
  // Gives kjneLAST when there is no record, so that "no record" cannot be mistaken for a record
  // that says "not blocked".
  auto Reason = [A] {
    const kjblockinfo_t *BI = nullptr;
    return (KJobGetBlockInfo(A, &KPar[0], &BI) == SUCCESS && BI != nullptr) ? BI->BlockReason
                                                                            : kjneLAST;
  };
  std::vector<kjob_t *> Long = {A};
  // Lengths come in steps with 600 and 1500 repeated, so a walk is tried both right after growing
  // and at an unchanged length. The list is extended, not rebuilt: job "a" stays at its head
  // throughout.
  for (int Jobs : {600, 600, 1500, 1500, 3000}) {
    SCOPED_TRACE("a walk of " + std::to_string(Jobs) + " jobs");
    // The first walk files "not blocked" (or finds it), the second finds it and remembers so.
    std::vector<kjob_t *> L = Long;
    while (static_cast<int>(L.size()) < Jobs)
      L.push_back(IdleJob(("n." + std::to_string(L.size())).c_str()));
    Long = L;
    L.push_back(nullptr);
    EXPECT_EQ(2, Walk(Short));
    EXPECT_EQ(static_cast<int>(Long.size()), Walk(L));
    ASSERT_EQ(kjneNONE, Reason());
    // Writes a refusal behind the selection's back. If the next walk trusted its memory of "not
    // blocked", the kjneHold record would survive it. The record is handed over to the job and not
    // freed here.
    kjblockinfo_t *BI = new kjblockinfo_t{};
    BI->BlockReason = kjneHold;
    ASSERT_EQ(SUCCESS, KUStrDup(&BI->BlockMsg, "held elsewhere"));
    ASSERT_EQ(SUCCESS, KJobAddBlockInfo(A, &KPar[0], BI));
    ASSERT_EQ(kjneHold, Reason());
    EXPECT_EQ(Jobs, Walk(L));
    EXPECT_EQ(kjneNONE, Reason()) << "the changed record was put right";
  }
}

TEST_F(KQueueSelectTest, SelectAllKeepsEligibleJobsInOrderAndSkipsFreedOnes)
{
  // Block records write their own transition records; high throughput turns those off so
  // only the selection's own records are counted.
  KSched.EnableHighThroughput = TRUE;
  kjob_t *A = IdleJob("a");
  kjob_t *H = IdleJob("held");
  bmset(&H->Hold, khUser);
  kjob_t *B = IdleJob("b");
  // The rank is what earns the job its transition record in the hard pass; "b" has none and gets
  // no record.
  A->JobRank = 3;
  // The value 1 in place of a pointer marks a job that was freed while still on the list. It must
  // be stepped over without being read, and the null after "a" ends the list.
  kjob_t *List[6] = {B, reinterpret_cast<kjob_t *>(1), H, A, nullptr, nullptr};
  Transitions();
  int Count = -1;
  char Msg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(kptHard, &KPar[0], List, 6, &Count, FALSE, FALSE, FALSE,
                                         TRUE, TRUE, Msg));
  EXPECT_EQ(2, Count);
  EXPECT_EQ(B, List[0]);
  EXPECT_EQ(A, List[1]);
  // The kept jobs are moved to the front and closed with a null, in their old order: b, 1, held, a
  // becomes b, a, null.
  EXPECT_EQ(nullptr, List[2]);
  EXPECT_STREQ("job hold active - User", Msg);
  // Only the ranked job gets a transition record at the hard level.
  EXPECT_EQ(1, Transitions());

  kjob_t *Soft[4] = {A, B, nullptr, nullptr};
  ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(kptSoft, &KPar[0], Soft, 4, &Count, FALSE, FALSE, FALSE,
                                         TRUE, TRUE, nullptr));
  EXPECT_EQ(2, Count);
  EXPECT_EQ(0, Transitions());
}

// The text belongs to the last job refused, not the last one looked at, and the buffer is emptied
// when that refusal had no text or when nothing was refused. KQueueSelectJob by contrast leaves
// the buffer alone on success.
TEST_F(KQueueSelectTest, SelectAllGivesTheTextOfTheLastRefusedJob)
{
  KSched.EnableHighThroughput = TRUE;
  kjob_t *Ok = IdleJob("ok");
  kjob_t *Ok2 = IdleJob("ok2");
  kjob_t *Held = IdleJob("held");
  bmset(&Held->Hold, khUser);
  kjob_t *Run = IdleJob("run");
  Run->State = Run->EState = kjsRunning;
  kjob_t *Dep = IdleJob("dep"); // refused by its dependency, which gives no text
  KQSelDbl.DependType = kdJobSuccessfulCompletion;
  KQSelDbl.DependValue = "x.0";
  // Without this the double would refuse every idle job for its dependency, not just "dep".
  KQSelDbl.DependOnly = "dep";
  struct Row {
    const char *Name;
    std::vector<kjob_t *> Jobs;
    const char *Msg;
    int Count;
  } const Rows[] = {
      {"refusals then a selected job", {Held, Run, Ok}, "non-idle state 'Running'", 1},
      {"the other refusal last", {Run, Held, Ok}, "job hold active - User", 1},
      {"selected jobs after the refusal", {Run, Ok, Ok2}, "non-idle state 'Running'", 2},
      {"nothing refused", {Ok, Ok2}, "", 2},
      {"last refusal without text", {Held, Ok, Dep, Ok2}, "", 2},
      {"refusal without text, then one with", {Dep, Run}, "non-idle state 'Running'", 0},
      {"three refusals", {Run, Held, Run, Held, Run}, "non-idle state 'Running'", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<kjob_t *> List = R.Jobs;
    List.push_back(nullptr);
    int Count = -1;
    // Filled beforehand, so that the rows expecting an empty text prove that the call cleared it.
    char Msg[KMAX_LINE] = "stale";
    ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(kptHard, &KPar[0], List.data(), (int)List.size(),
                                           &Count, FALSE, FALSE, FALSE, TRUE, TRUE, Msg));
    EXPECT_EQ(R.Count, Count);
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST_F(KQueueSelectTest, SelectAllFromTheJobTableStaysWithinTheList)
{
  for (const char *N : {"a", "b", "c", "d"})
    IdleJob(N);
  // Room for two jobs and the closing null, with four eligible jobs in the table. The list fills
  // up at 2 and the other two are still counted.
  kjob_t *List[3] = {};
  int Count = -1;
  ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(kptHard, &KPar[0], List, 3, &Count, TRUE, TRUE, TRUE,
                                         TRUE, FALSE, nullptr));
  EXPECT_EQ(2, Count);
  EXPECT_NE(nullptr, List[0]);
  EXPECT_NE(nullptr, List[1]);
  EXPECT_EQ(nullptr, List[2]);
  // Every live job was examined: all four count as idle.
  EXPECT_EQ(4, KStat.IdleJobs);
  // The clear has to be the first statistics call. Were it made after the walk, it would wipe the
  // counts just taken.
  ASSERT_FALSE(KQSelDbl.StatCalls.empty());
  EXPECT_EQ("clear type=" + std::to_string(kxoNONE) + " active=1 idle=1 system=0 keep=0 totals=0",
            KQSelDbl.StatCalls[0]);

  // Idle tracking alone clears only the idle usage and keeps the counts.
  KQSelDbl.StatCalls.clear();
  // An empty list leaves the clear as the only call to see.
  List[0] = nullptr;
  ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(kptSoft, &KPar[0], List, 3, &Count, FALSE, FALSE, TRUE,
                                         FALSE, FALSE, nullptr));
  EXPECT_EQ(0, Count);
  ASSERT_EQ(1u, KQSelDbl.StatCalls.size());
  EXPECT_EQ("clear type=" + std::to_string(kxoNONE) + " active=0 idle=1 system=0 keep=1 totals=0",
            KQSelDbl.StatCalls[0]);
}

// A null partition, list or job is refused with FAILURE, and the caller's count keeps its old
// value of 7.
TEST_F(KQueueSelectTest, SelectAllRefusesMissingArguments)
{
  kjob_t *List[2] = {};
  int Count = 7;
  EXPECT_EQ(FAILURE, KQueueSelectAllJobs(kptHard, nullptr, List, 2, &Count, FALSE, FALSE, FALSE,
                                         FALSE, TRUE, nullptr));
  EXPECT_EQ(FAILURE, KQueueSelectAllJobs(kptHard, &KPar[0], nullptr, 2, &Count, FALSE, FALSE,
                                         FALSE, FALSE, TRUE, nullptr));
  EXPECT_EQ(7, Count);
  EXPECT_EQ(FAILURE, KQueueSelectJob(nullptr, kptHard, &KPar[0], FALSE, FALSE, TRUE, FALSE,
                                     nullptr));
}

// Only the soft pass that follows a hard statistics pass over the same partition in the same
// iteration keeps the running jobs' scores; every pass leaves each running job with the
// score a fresh scoring gives, also when a priority changed from one iteration to the next.
TEST_F(KQueueSelectTest, OnlyTheSoftPassRightAfterAHardStatisticsPassKeepsScores)
{
  KSched.EnableHighThroughput = TRUE;
  KLogThreadThresholdScope Quiet(0);
  // All weights go to zero first, so the scores depend only on the user priority and the queue
  // time switched on below.
  for (long &V : KPar[0].FSC.PSW)
    V = 0;
  KPar[0].FSC.PSW[kpsSUPrio] = 1;
  KPar[0].FSC.PSW[kpsSQT] = 1;
  KPar[0].FSC.PCW[kpcServ] = 1;
  std::vector<kjob_t *> Running;
  for (const char *Name : {"r.1", "r.2", "r.3"}) {
    kjob_t *J = IdleJob(Name);
    J->State = J->EState = kjsRunning;
    J->SpecWCLimit[0] = J->WCLimit = 3600;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - 900);
    J->StartTime = static_cast<unsigned long>(KSched.Time - 300);
    // Priorities 0, 4 and 8 give the three jobs different scores, so a score put on the wrong job
    // would show.
    J->UPriority = static_cast<long>(Running.size()) * 4;
    Running.push_back(J);
  }
  IdleJob("i.1");
  struct Step {
    KPolicyTypeEnum Level;
    unsigned char Stats;
    bool NextIteration; // a new iteration (same clock) begins, with a priority changed
    int Par;            // partition slot passed
  };
  struct Row {
    const char *Name;
    std::vector<Step> Steps;
    // Whether the last step of the row must have kept at least one score. The steps before it only
    // set the scene.
    bool LastKeeps;
  } const Rows[] = {
      {"hard, then soft", {{kptHard, TRUE, false, 0}, {kptSoft, FALSE, false, 0}}, true},
      {"hard without statistics, then soft",
       {{kptHard, FALSE, false, 0}, {kptSoft, FALSE, false, 0}},
       false},
      {"hard, then soft in the next iteration",
       {{kptHard, TRUE, false, 0}, {kptSoft, FALSE, true, 0}},
       false},
      {"hard twice, then soft",
       {{kptHard, TRUE, false, 0}, {kptHard, TRUE, false, 0}, {kptSoft, FALSE, false, 0}},
       true},
      {"soft after soft", {{kptHard, TRUE, false, 0}, {kptSoft, FALSE, false, 0},
                           {kptSoft, FALSE, false, 0}},
       false},
      {"hard on another partition, then soft",
       {{kptHard, TRUE, false, 1}, {kptSoft, FALSE, false, 0}},
       false},
  };
  int It = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Iteration = ++It; // each row starts a fresh iteration
    for (const Step &S : R.Steps) {
      if (S.NextIteration) {
        KSched.Iteration = ++It;
        // A changed priority makes an old score wrong, so a soft pass that kept it across the
        // iteration would fail the comparison below.
        Running[0]->UPriority += 10;
      }
      kjob_t *List[17] = {};
      ASSERT_EQ(SUCCESS, KQueueSelectAllJobs(S.Level, &KPar[S.Par], List, 17, nullptr, TRUE,
                                             S.Stats, TRUE, FALSE, FALSE, nullptr));
      for (kjob_t *J : Running) {
        double Fresh = 0;
        ASSERT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &Fresh, kpdJob, nullptr, nullptr,
                                                 kfmHuman, FALSE));
        ASSERT_NE(nullptr, J->PStartPriority);
        // Slot 0 belongs to KPar[0], so it is compared only after a step that scored for that
        // partition.
        if (S.Par == 0) {
          EXPECT_EQ(KUSatFromDouble<long>(Fresh), J->PStartPriority[0]) << J->Name;
        }
      }
    }
    EXPECT_EQ(R.LastKeeps, KQueuePrioritizeKeptLast() > 0) << KQueuePrioritizeKeptLast();
  }
}

// The selection whose limit checks remember the limit sets without limits and whose walk
// sees for itself that a block record already says "not blocked", against the plain
// checks and records, over iterations of a hard statistics pass and a soft pass with jobs
// started, ended, held and submitted and limits and weights changed in between: each
// iteration selects, refuses, flags, records (the same records at the same times, with the
// same transition records) and counts exactly the same.
TEST_F(KQueueSelectTest, RememberedLimitAnswersSelectAsThePlainChecks)
{
  // The credentials and jobs of one run. Each run makes its own, so the script finds its objects
  // through this struct and not through pointers taken from an earlier run.
  struct World {
    kgcred_t *Alice = nullptr, *Bob = nullptr;
    std::vector<kjob_t *> Jobs;
  };
  struct Row {
    const char *Name;
    // The changes sit in functions, so that both runs play exactly the same history on their own
    // objects.
    std::function<void(World &)> Before; // written before the iteration
  };
  auto Named = [](World &W, const char *Name) { return JobNamed(W.Jobs, Name); };
  auto Submit = [this](World &W, const char *Name, kgcred_t *U, int TC) {
    kjob_t *J = IdleJob(Name, TC);
    J->Credential.U = U;
    J->Credential.C = &Class;
    J->Credential.Q = &QOS;
    J->SpecWCLimit[0] = J->WCLimit = 3600;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - 600);
    W.Jobs.push_back(J);
    return J;
  };
  auto Start = [](kjob_t *J) {
    J->State = J->EState = kjsRunning;
    J->StartTime = static_cast<unsigned long>(KSched.Time);
  };
  auto Limit = [](kgcred_t *U, KActivePolicyTypeEnum K, long Soft, long Hard) {
    U->L.ActivePolicy.SLimit[K][0] = Soft;
    U->L.ActivePolicy.HLimit[K][0] = Hard;
  };
  const std::string ParName = KPar[0].Name;
  // A share tree of the run: a root with a leaf for alice, alive until the run ends (the
  // jobs keep their leaves when it is taken down).
  kxml_t *Tree = nullptr;
  std::vector<std::unique_ptr<kfst_t>> TreeData;
  // Makes one node of the share tree and links it to its parent. The node only borrows its data,
  // which TreeData owns.
  auto TreeNode = [&](kxml_t *Parent, KXMLOTypeEnum OType, void *O) {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
    // Held through unique_ptr so that each record keeps its address when the vector grows; nodes
    // and jobs point at these records.
    TreeData.push_back(std::make_unique<kfst_t>());
    TreeData.back()->OType = OType;
    TreeData.back()->O = O;
    TreeData.back()->Parent = Parent;
    E->TData = TreeData.back().get();
    if (Parent != nullptr)
      KXMLAddE(Parent, E);
    return E;
  };
  const Row Rows[] = {
      {"first iteration", [](World &) {}},
      {"soft job limit on alice",
       [&](World &W) { Limit(W.Alice, kptMaxJob, 1, 50); }},
      {"an idle job started", [&](World &W) { Start(Named(W, "i.1")); }},
      {"a running job ended", [&](World &W) { Named(W, "r.2")->State = kjsCompleted; }},
      {"a job held", [&](World &W) { bmset(&Named(W, "i.2")->Hold, khUser); }},
      {"hard processor limit on bob",
       [&](World &W) { Limit(W.Bob, kptMaxProc, 1, 1); }},
      {"a job submitted", [&](World &W) { Submit(W, "i.4", W.Bob, 1); }},
      {"limits removed",
       [&](World &W) {
         // Minus one in both the soft and the hard slot takes the limit away again, which the
         // remembered answers have to notice.
         Limit(W.Alice, kptMaxJob, -1, -1);
         Limit(W.Bob, kptMaxProc, -1, -1);
       }},
      {"hold released", [&](World &W) { bmclear(&Named(W, "i.2")->Hold); }},
      {"a weight changed",
       [&](World &W) {
         KPar[0].FSC.PCW[kpcServ] = 1;
         KPar[0].FSC.PSW[kpsSUPrio] = 1;
         Named(W, "i.3")->UPriority = 5;
       }},
      {"class limit set", [&](World &) {
         Class.L.ActivePolicy.SLimit[kptMaxJob][0] = 2;
         Class.L.ActivePolicy.HLimit[kptMaxJob][0] = 40;
       }},
      {"a second job submitted", [&](World &W) { Submit(W, "i.5", W.Alice, 2); }},
      {"a share tree put up (jobs searched before are searched again)", [&](World &W) {
         Tree = TreeNode(nullptr, kxoNONE, nullptr);
         TreeNode(Tree, kxoUser, W.Alice);
         KPar[0].FSC.ShareTree = Tree;
       }},
      {"a job submitted under the tree", [&](World &W) { Submit(W, "i.6", W.Alice, 1); }},
      {"the share tree taken down", [&](World &) { KPar[0].FSC.ShareTree = nullptr; }},
      {"a job submitted without a tree", [&](World &W) { Submit(W, "i.7", W.Bob, 1); }},
      {"a running job's record written between the walks", [&](World &W) {
         // A running job's record normally says "not blocked". This one says otherwise, so a walk
         // that took the old state for granted would leave it standing and the traces would
         // differ.
         kjblockinfo_t *BI = new kjblockinfo_t{};
         BI->BlockReason = kjneHold;
         ASSERT_EQ(SUCCESS, KUStrDup(&BI->BlockMsg, "held elsewhere"));
         ASSERT_EQ(SUCCESS, KJobAddBlockInfo(Named(W, "r.1"), &KPar[0], BI));
       }},
      {"a running job's records freed between the walks",
       [&](World &W) { KJobBlockInfoListFree(Named(W, "r.3")); }},
      {"the partition renamed", [&](World &) { strcpy(KPar[0].Name, "GLOBAL"); }},
      {"the partition's name back", [&](World &) { strcpy(KPar[0].Name, ParName.c_str()); }},
  };

  // One run from a fresh world; one trace line for each row.
  long Remembered = 0;
  // Plays all rows from a fresh world and returns one line of text for each, naming what the two
  // passes selected and what they left on jobs, users and counters. Remember turns on both
  // shortcuts, the limit answers and the quick look at the block record, or neither.
  auto Run = [&](bool Remember) {
    KJobTablesReset();
    KJobRegister();
    KQueuePrioritizeSeed(true);
    KJobLimitRemember(Remember);
    KQueueSelectQuickRecord(Remember);
    KOTransitionReset(); // each run counts its own transition records
    // The rows set limits and the selection counts usage in these sets, so they are emptied for
    // the next run. The weights below are put back for the same reason.
    for (kpu_t *P : {&Class.L.ActivePolicy, &QOS.L.ActivePolicy, &KPar[0].L.ActivePolicy})
      KPUInitialize(P);
    KPar[0].FSC.PCW[kpcServ] = 0;
    KPar[0].FSC.PSW[kpsSUPrio] = 0;
    KSched.Time = KTEST_NOW;
    World W;
    W.Alice = User("alice");
    W.Bob = User("bob");
    for (kgcred_t *U : {W.Alice, W.Bob})
      KPUInitialize(&U->L.ActivePolicy);
    Start(Submit(W, "r.1", W.Alice, 2));
    Start(Submit(W, "r.2", W.Alice, 1));
    Start(Submit(W, "r.3", W.Bob, 2));
    Submit(W, "i.1", W.Alice, 1);
    Submit(W, "i.2", W.Alice, 2);
    Submit(W, "i.3", W.Bob, 1);
    std::vector<std::string> Trace;
    int It = 0;
    for (const Row &R : Rows) {
      // The change comes before the clock moves, so a job started or submitted by a row is 60
      // seconds old when it is first selected.
      R.Before(W);
      KSched.Iteration = ++It;
      KSched.Time += 60;
      std::string T;
      // As in a real iteration: a hard pass that takes statistics and records blocks, then a soft
      // pass that does neither.
      for (int Pass = 0; Pass < 2; Pass++) {
        kjob_t *List[17] = {};
        char Msg[KMAX_LINE] = "";
        int Count = -1;
        const bool Hard = (Pass == 0);
        EXPECT_EQ(SUCCESS, KQueueSelectAllJobs(Hard ? kptHard : kptSoft, &KPar[0], List, 17,
                                               &Count, TRUE, Hard ? TRUE : FALSE, TRUE,
                                               Hard ? TRUE : FALSE, FALSE, Msg));
        T += std::string(Hard ? "hard" : " soft") + " " + std::to_string(Count) + ":";
        for (int I = 0; I < Count; I++)
          T += std::string(" ") + List[I]->Name;
        T += std::string(" (") + Msg + ")";
      }
      T += " transitions " + std::to_string(Transitions());
      for (kjob_t *J : W.Jobs) {
        const kjblockinfo_t *BI = nullptr;
        KJobGetBlockInfo(J, &KPar[0], &BI);
        T += std::string(" | ") + J->Name + (bmisset(&J->SysFlags, kjfSPViolation) ? " spv" : "") +
             " " + std::to_string(J->CurrentStartPriority);
        if (bmisset(&J->IFlags, kjifFSTreeProcessed))
          T += " searched";
        // The leaves a job found in the share tree stay on it after the tree is taken down, so
        // they are part of what both runs must agree on.
        for (int P = 0; J->FairShareTree != nullptr && P < KMAX_PAR; P++)
          if (J->FairShareTree[P] != nullptr)
            T += " leaf" + std::to_string(P);
        if (BI != nullptr)
          T += " block " + std::to_string(static_cast<int>(BI->BlockReason)) + " '" +
               ((BI->BlockMsg != nullptr) ? BI->BlockMsg : "") + "' at " +
               std::to_string(BI->CTime);
      }
      for (kgcred_t *U : {W.Alice, W.Bob})
        T += std::string(" | ") + U->Name + " jobs " +
             std::to_string(U->L.ActivePolicy.Usage[kptMaxJob][0]) + " procs " +
             std::to_string(U->L.ActivePolicy.Usage[kptMaxProc][0]);
      T += " | idle " + std::to_string(KStat.IdleJobs) + " eligible " +
           std::to_string(KStat.EligibleJobs);
      Trace.push_back(T);
      // Read once per row and added up, to show at the end that the shortcut was really taken.
      if (Remember)
        Remembered += KJobLimitRememberedLast();
    }
    KJobLimitRemember(true);
    KQueueSelectQuickRecord(true);
    // Jobs go before the tree they point into: the tables are emptied first, then the nodes are
    // destroyed, and only then is the data of the nodes freed.
    KJobTablesReset();
    KJobRegister();
    KPar[0].FSC.ShareTree = nullptr;
    KXMLDestroyE(&Tree);
    TreeData.clear();
    strcpy(KPar[0].Name, ParName.c_str());
    return Trace;
  };
  // Block records carry the wall-clock second they were made in: both roads run again until
  // they ran within one second, so that only what they decided can differ.
  std::vector<std::string> Plain, Fast;
  for (int Try = 0; Try < 20; Try++) {
    // Taken before both runs. If the second is still the same after them, all their records carry
    // the same time; otherwise both runs are repeated, 20 times at most.
    const time_t Began = time(nullptr);
    // Read with the result dropped, so that answers counted earlier do not show in the check after
    // the plain run.
    KJobLimitRememberedLast();
    Plain = Run(false);
    EXPECT_EQ(0, KJobLimitRememberedLast()) << "the plain checks remember nothing";
    Fast = Run(true);
    if (time(nullptr) == Began)
      break;
  }
  ASSERT_EQ(Plain.size(), Fast.size());
  bool AnyRefused = false;
  for (size_t I = 0; I < Plain.size(); I++) {
    SCOPED_TRACE(Rows[I].Name);
    EXPECT_EQ(Plain[I], Fast[I]);
    // Looks for the wording of a limit refusal. If no limit ever refused a job, equal traces would
    // prove little about the limit checks.
    AnyRefused |= Plain[I].find("violates") != std::string::npos;
  }
  EXPECT_TRUE(AnyRefused) << "some limit refuses a job";
  EXPECT_NE(std::string::npos, Plain.back().find("leaf")) << "the tree gave some job a leaf";
  // Equal traces could also come from a shortcut that is never used; this rules it out.
  EXPECT_GT(Remembered, 0);
}

// The scoring that keeps running jobs' scores from one iteration to the next against the
// plain one, over iterations of a hard statistics pass and a soft pass with jobs started,
// ended and submitted, the inputs of running jobs' scores and the weights changed in
// between: each iteration orders, scores and selects exactly the same, and what the
// scoring leaves on every job is the same.
TEST_F(KQueueSelectTest, KeptRunningScoresSelectAsTheFreshScoring)
{
  // Both runs score every job many times, so the log threshold of this thread is put to 0 for the
  // length of the test.
  KLogThreadThresholdScope Quiet(0);
  struct World {
    kgcred_t *Alice = nullptr;
    std::vector<kjob_t *> Jobs;
  };
  struct Row {
    const char *Name;
    std::function<void(World &)> Before; // written before the iteration
  };
  auto Named = [](World &W, const char *Name) { return JobNamed(W.Jobs, Name); };
  auto Submit = [this](World &W, const char *Name, long Queued, long WC) {
    kjob_t *J = IdleJob(Name, 1);
    J->Credential.U = W.Alice;
    J->Credential.Q = &QOS;
    J->SpecWCLimit[0] = J->WCLimit = WC;
    // Queue duration and submit time are set to agree, so a score is the same whichever of the two
    // it is worked out from.
    J->EffQueueDuration = Queued;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - Queued);
    W.Jobs.push_back(J);
    return J;
  };
  auto Start = [](kjob_t *J) {
    J->State = J->EState = kjsRunning;
    J->StartTime = static_cast<unsigned long>(KSched.Time);
  };
  const Row Rows[] = {
      {"first iteration", [](World &) {}},
      {"nothing changed", [](World &) {}},
      {"a running job's user priority raised",
       [&](World &W) { Named(W, "r.1")->UPriority = 40; }},
      {"a running job's queue time set back", [&](World &W) {
         Named(W, "r.2")->EffQueueDuration = 60;
       }},
      {"a running job's walltime asked again", [&](World &W) {
         Named(W, "r.3")->SpecWCLimit[0] = 7200;
       }},
      {"the expansion-factor weight set", [](World &) { KPar[0].FSC.PSW[kpsSXF] = 3; }},
      {"an idle job started", [&](World &W) { Start(Named(W, "i.1")); }},
      {"a running job ended", [&](World &W) { Named(W, "r.2")->State = kjsCompleted; }},
      {"the QoS queue-time weight raised", [this](World &) { QOS.QTSWeight = 5; }},
      {"a queue-time target on the QoS",
       [this](World &) {
         QOS.QTTarget = 600;
         KPar[0].FSC.PSW[kpsTQT] = 2;
       }},
      {"a job's system priority set", [&](World &W) { Named(W, "r.3")->SystemPrio = 50; }},
      {"a running job's start count and bypass count moved",
       [&](World &W) {
         Named(W, "r.1")->StartCount = 2;
         Named(W, "r.3")->BypassCount = 4;
       }},
      {"the service cap set", [](World &) { KPar[0].FSC.PCC[kpcServ] = 30; }},
      {"a resource weight set (scored afresh)",
       [](World &) { KPar[0].FSC.PSW[kpsRProc] = 1; }},
      {"the resource weight removed", [](World &) { KPar[0].FSC.PSW[kpsRProc] = 0; }},
      {"user credential priorities made active (scored afresh)",
       [](World &) { bmset(&KPar[0].FSC.PSCIsActive, kpsCU); }},
      {"a job submitted and started",
       [&](World &W) { Start(Submit(W, "r.4", 900, 1800)); }},
      {"the soft-policy violation weight set",
       [](World &) { KPar[0].FSC.PSW[kpsSSPV] = 7; }},
  };

  long Remembered = 0;
  auto Run = [&](bool Remember) {
    KJobTablesReset();
    KJobRegister();
    KQueuePrioritizeSeed(true);
    KQueuePrioritizeRemember(Remember);
    // The reset drops the names, capacities and weights of SetUp and of the previous run, so the
    // name, the defaults and the capacities have to be given again before any job is scored.
    KParReset();
    strcpy(KPar[0].Name, "ALL");
    EXPECT_EQ(SUCCESS, KParSetDefaults(&KPar[0])); // queue-time and user-priority weights
    KPar[0].CRes.Procs = KPar[0].UpRes.Procs = 8;
    KPar[0].ConfigNodes = 2;
    KPUInitialize(&QOS.L.ActivePolicy);
    KPUInitialize(&KPar[0].L.ActivePolicy);
    QOS.QTSWeight = 0;
    QOS.QTTarget = 0;
    KSched.Time = KTEST_NOW;
    World W;
    W.Alice = User("alice");
    KPUInitialize(&W.Alice->L.ActivePolicy);
    Start(Submit(W, "r.1", 1200, 3600));
    Start(Submit(W, "r.2", 300, 3600));
    Start(Submit(W, "r.3", 4800, 600));
    Submit(W, "i.1", 120, 3600);
    Submit(W, "i.2", 2400, 1200);
    std::vector<std::string> Trace;
    int It = 0;
    for (const Row &R : Rows) {
      R.Before(W);
      KSched.Iteration = ++It;
      KSched.Time += 60;
      // Only idle jobs go on waiting. A running job's queue time stands still unless a row changes
      // it, and that is what makes its score worth keeping.
      for (kjob_t *J : W.Jobs)
        if (J->State == kjsIdle)
          J->EffQueueDuration += 60;
      std::string T;
      for (int Pass = 0; Pass < 2; Pass++) {
        kjob_t *List[17] = {};
        int Count = -1;
        const bool Hard = (Pass == 0);
        EXPECT_EQ(SUCCESS, KQueueSelectAllJobs(Hard ? kptHard : kptSoft, &KPar[0], List, 17,
                                               &Count, TRUE, Hard ? TRUE : FALSE, TRUE,
                                               Hard ? TRUE : FALSE, FALSE, nullptr));
        if (Remember)
          Remembered += KQueuePrioritizeRememberedLast();
        T += std::string(Hard ? "hard" : " soft") + ":";
        for (int I = 0; I < Count; I++)
          T += std::string(" ") + List[I]->Name;
      }
      for (kjob_t *J : W.Jobs) {
        char X[64];
        // Hexadecimal output gives the exact value of the double, so the comparison catches a
        // difference in the last bit that a decimal text could round away.
        snprintf(X, sizeof(X), "%a", J->EffXFactor);
        T += std::string(" | ") + J->Name + " start " + std::to_string(J->CurrentStartPriority) +
             " slot0 " + std::to_string((J->PStartPriority != nullptr) ? J->PStartPriority[0] : -1) +
             " run " + std::to_string(J->RunPriority) + " xf " + X +
             (bmisset(&J->Flags, kjfFSViolation) ? " fsv" : "");
      }
      Trace.push_back(T);
    }
    KQueuePrioritizeRemember(true);
    KJobTablesReset();
    KJobRegister();
    return Trace;
  };
  const std::vector<std::string> Plain = Run(false);
  const std::vector<std::string> Fast = Run(true);
  ASSERT_EQ(Plain.size(), Fast.size());
  for (size_t I = 0; I < Plain.size(); I++) {
    SCOPED_TRACE(Rows[I].Name);
    EXPECT_EQ(Plain[I], Fast[I]);
  }
  // Without a single kept score the two runs would have done the same work and the comparison
  // would be empty.
  EXPECT_GT(Remembered, 0);
}

// Idle jobs' scores kept within an iteration (the soft pass after the hard one, then the
// scheduler's list of eligible jobs) and while a held job's queue time stands still, against
// the plain scoring, with what a score is made of changed between iterations, between the
// two passes and before the list is scored: every scoring leaves each job the score,
// expansion factor and marks a fresh scoring gives it, and the passes select the same jobs
// in the same order.
TEST_F(KQueueSelectTest, KeptIdleScoresSelectAsTheFreshScoring)
{
  KLogThreadThresholdScope Quiet(0);
  struct World {
    kgcred_t *Alice = nullptr;
    std::vector<kjob_t *> Jobs;
  };
  using Change = std::function<void(World &)>;
  // Changes can fall at three points of an iteration, because scores are kept from pass to pass
  // and on to the final list. Each point checks that the scoring after it notices what was
  // changed.
  struct Row {
    const char *Name;
    Change Before;  // before the iteration
    Change Between; // between the hard and the soft pass
    Change AtEnd;   // between the soft pass and the scoring of its list
  };
  auto Named = [](World &W, const char *Name) { return JobNamed(W.Jobs, Name); };
  auto Submit = [this](World &W, const char *Name, long Queued, long WC) {
    kjob_t *J = IdleJob(Name, 1);
    J->Credential.U = W.Alice;
    J->Credential.Q = &QOS;
    J->SpecWCLimit[0] = J->WCLimit = WC;
    J->EffQueueDuration = Queued;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - Queued);
    // As a job is given without a deadline: the date that counts as none.
    J->CMaxDate = KJOBPRIO_NO_DEADLINE;
    W.Jobs.push_back(J);
    return J;
  };
  const Change None = [](World &) {};
  const Row Rows[] = {
      {"first iteration", None, None, None},
      {"nothing changed", None, None, None},
      {"a user priority raised between the passes", None,
       [&](World &W) { Named(W, "i.1")->UPriority = 30; }, None},
      {"bypass and start counts moved", None,
       [&](World &W) { Named(W, "i.2")->BypassCount = 3; },
       [&](World &W) { Named(W, "i.3")->StartCount = 1; }},
      {"the violation mark set with its weight",
       [](World &) { KPar[0].FSC.PSW[kpsSSPV] = 5; },
       [&](World &W) { bmset(&Named(W, "i.1")->Flags, kjfSPViolation); },
       [&](World &W) { bmunset(&Named(W, "i.1")->Flags, kjfSPViolation); }},
      {"an idle job started before the list is scored", None, None,
       [&](World &W) {
         kjob_t *J = Named(W, "i.3");
         J->State = J->EState = kjsRunning;
         J->StartTime = static_cast<unsigned long>(KSched.Time);
       }},
      {"a queue time reset and a walltime asked again", None,
       [&](World &W) {
         Named(W, "i.1")->EffQueueDuration = 0;
         Named(W, "i.2")->SpecWCLimit[0] = 600;
       },
       None},
      {"the QoS queue-time weight raised", None, [this](World &) { QOS.QTSWeight = 4; }, None},
      {"a queue-time target on the QoS", None,
       [this](World &) {
         QOS.QTTarget = 900;
         KPar[0].FSC.PSW[kpsTQT] = 2;
       },
       [this](World &) { QOS.QTTarget = 300; }},
      {"the expansion-factor weight set", None,
       [](World &) { KPar[0].FSC.PSW[kpsSXF] = 3; }, None},
      {"a system priority set", None, None,
       [&](World &W) { Named(W, "i.2")->SystemPrio = 50; }},
      {"a job held (its queue time stands still)",
       [&](World &W) { Named(W, "i.4")->State = kjsHold; }, None, None},
      {"still held", None, None, None},
      {"a resource weight set (scored afresh)", None,
       [](World &) { KPar[0].FSC.PSW[kpsRProc] = 1; }, None},
      {"the resource weight removed", [](World &) { KPar[0].FSC.PSW[kpsRProc] = 0; }, None,
       None},
      {"a queue time taken from the clock", None,
       [&](World &W) { Named(W, "i.2")->EffQueueDuration = -1; }, None},
      {"deadlines set, with their weight",
       [](World &) { KPar[0].FSC.PSW[kpsSDeadline] = 1000; },
       [&](World &W) { Named(W, "i.1")->CMaxDate = KSched.Time + 9; },
       [&](World &W) { Named(W, "i.2")->CMaxDate = KSched.Time + 1; }},
      {"the deadline taken away, another job's date cleared", None,
       [&](World &W) { Named(W, "i.1")->CMaxDate = KJOBPRIO_NO_DEADLINE; },
       [&](World &W) { Named(W, "i.2")->CMaxDate = 0; }},
      {"the service cap set and a job submitted",
       [&](World &W) {
         KPar[0].FSC.PCC[kpcServ] = 40;
         // Submitted before the clock moves: the job starts with a queue time of 0 and enters the
         // hard pass with 60 seconds.
         Submit(W, "i.5", 0, 1800);
       },
       None, None},
  };

  long Remembered = 0;
  // Like the run of the test before, with a third scoring at the end of each iteration and every
  // score checked on the spot, so that an error shared by both runs is found too.
  auto Run = [&](bool Remember) {
    KJobTablesReset();
    KJobRegister();
    KQueuePrioritizeSeed(true);
    KQueuePrioritizeRemember(Remember);
    KParReset();
    strcpy(KPar[0].Name, "ALL");
    EXPECT_EQ(SUCCESS, KParSetDefaults(&KPar[0])); // queue-time and user-priority weights
    KPar[0].CRes.Procs = KPar[0].UpRes.Procs = 8;
    KPar[0].ConfigNodes = 2;
    KPUInitialize(&QOS.L.ActivePolicy);
    KPUInitialize(&KPar[0].L.ActivePolicy);
    QOS.QTSWeight = 0;
    QOS.QTTarget = 0;
    KSched.Time = KTEST_NOW;
    World W;
    W.Alice = User("alice");
    KPUInitialize(&W.Alice->L.ActivePolicy);
    Submit(W, "i.1", 120, 3600);
    Submit(W, "i.2", 2400, 1200);
    Submit(W, "i.3", 600, 7200);
    Submit(W, "i.4", 60, 1800);
    std::vector<std::string> Trace;
    // The scores of the jobs a scoring met and what it left on them, each checked against a
    // fresh scoring.
    auto Scores = [](const char *When, const std::vector<kjob_t *> &Met) {
      std::string T = std::string(" [") + When + "]";
      for (kjob_t *J : Met) {
        // Read before the fresh scoring, because that call writes the expansion factor back to the
        // job. Afterwards the kept value would be gone.
        const long Kept = J->CurrentStartPriority;
        const long Slot = (J->PStartPriority != nullptr) ? J->PStartPriority[0] : -1;
        const double KeptXF = J->EffXFactor;
        double Fresh = 0;
        EXPECT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &Fresh, kpdJob, nullptr, nullptr,
                                                 kfmHuman, FALSE));
        EXPECT_EQ(KUSatFromDouble<long>(Fresh), Kept) << When << " " << J->Name;
        EXPECT_EQ(Kept, Slot) << When << " " << J->Name;
        // Compared byte by byte, since the kept factor has to be the very same double and not
        // merely a close one.
        EXPECT_EQ(0, memcmp(&KeptXF, &J->EffXFactor, sizeof(double))) << When << " " << J->Name;
        if (J->State == kjsRunning) {
          long Run = 0;
          EXPECT_EQ(SUCCESS, KJobGetRunPriority(J, 0, &Run, nullptr, nullptr));
          EXPECT_EQ(Run, J->RunPriority) << When << " " << J->Name;
        }
        char X[64];
        snprintf(X, sizeof(X), "%a", KeptXF);
        T += std::string(" ") + J->Name + "=" + std::to_string(Kept) + "/" + X;
      }
      return T;
    };
    int It = 0;
    for (const Row &R : Rows) {
      R.Before(W);
      KSched.Iteration = ++It;
      KSched.Time += 60;
      for (kjob_t *J : W.Jobs)
        if (J->State == kjsIdle && J->EffQueueDuration >= 0)
          J->EffQueueDuration += 60;
      std::string T;
      // Declared outside the passes because the soft pass leaves its selection here for the third
      // scoring.
      kjob_t *List[17] = {};
      for (int Pass = 0; Pass < 2; Pass++) {
        int Count = -1;
        const bool Hard = (Pass == 0);
        if (!Hard)
          R.Between(W);
        EXPECT_EQ(SUCCESS, KQueueSelectAllJobs(Hard ? kptHard : kptSoft, &KPar[0], List, 17,
                                               &Count, TRUE, Hard ? TRUE : FALSE, TRUE,
                                               Hard ? TRUE : FALSE, FALSE, nullptr));
        if (Remember)
          Remembered += KQueuePrioritizeRememberedLast();
        T += std::string(Hard ? "hard" : " soft") + ":";
        for (int I = 0; I < Count; I++)
          T += std::string(" ") + List[I]->Name;
        T += Scores(Hard ? "after hard" : "after soft", W.Jobs);
      }
      R.AtEnd(W);
      // TRUE makes the call score the jobs already in the list. AtEnd may have started one of
      // them, which must then get its running priority as well.
      EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(List, TRUE, nullptr));
      if (Remember)
        Remembered += KQueuePrioritizeRememberedLast();
      T += " list:";
      std::vector<kjob_t *> Listed;
      for (int I = 0; List[I] != nullptr; I++) {
        T += std::string(" ") + List[I]->Name;
        Listed.push_back(List[I]);
      }
      T += Scores("after list", Listed);
      Trace.push_back(T);
    }
    KQueuePrioritizeRemember(true);
    KJobTablesReset();
    KJobRegister();
    return Trace;
  };
  const std::vector<std::string> Plain = Run(false);
  const std::vector<std::string> Fast = Run(true);
  ASSERT_EQ(Plain.size(), Fast.size());
  for (size_t I = 0; I < Plain.size(); I++) {
    SCOPED_TRACE(Rows[I].Name);
    EXPECT_EQ(Plain[I], Fast[I]);
  }
  EXPECT_GT(Remembered, 0);
}

// The kept marks of a queue that grows, loses most of its jobs (the marks remade with those of
// the jobs left) and takes new jobs (some at freed addresses, some carrying the place of another
// job's mark, as a copied record does): every scoring orders and scores the queue as the fresh
// scoring does, and a scoring of an unchanged queue keeps the score of every job it met before.
TEST_F(KQueueSelectTest, KeptMarksOfAGrowingAndShrinkingQueueScoreAsTheFreshScoring)
{
  KLogThreadThresholdScope Quiet(0);
  struct Row {
    const char *Name;
    int Add;     // jobs submitted before the scoring
    int End;     // jobs destroyed before it, the oldest first
    bool Accrue; // idle jobs' queue time grows by a minute first
    bool Kept;   // every job was scored before and nothing changed: all its scores kept
    bool Copied = false; // the jobs submitted carry the oldest job's mark place
  };
  // The queue holds 10, 10, 210, 910, 910, 110, 110, 410, 410, 415 and 415 jobs in turn. A row of
  // ended jobs can still expect all scores kept, because ending jobs changes nothing for the 110
  // that stay.
  const Row Rows[] = {
      {"a few jobs", 10, 0, false, false},
      {"the same few", 0, 0, false, true},
      {"grown past the first table", 200, 0, true, false},
      {"grown past two more", 700, 0, false, false},
      {"unchanged after the growth", 0, 0, false, true},
      {"most jobs ended", 0, 800, false, true},
      {"unchanged after the remake", 0, 0, false, true},
      {"new jobs where ended ones were", 300, 0, true, false},
      {"unchanged with the new jobs", 0, 0, false, true},
      {"jobs submitted with another job's mark place", 5, 0, false, false, true},
      {"unchanged with those jobs", 0, 0, false, true},
  };
  // Above the largest queue of 910 jobs; the array passed in has one more slot for the closing
  // null.
  const int Room = 1024;
  long Remembered = 0;
  auto Run = [&](bool Remember) {
    KJobTablesReset();
    KJobRegister();
    KQueuePrioritizeSeed(true);
    KQueuePrioritizeRemember(Remember);
    KParReset();
    strcpy(KPar[0].Name, "ALL");
    EXPECT_EQ(SUCCESS, KParSetDefaults(&KPar[0])); // queue-time and user-priority weights
    KPUInitialize(&KPar[0].L.ActivePolicy);
    KSched.M[kxoJob] = Room;
    // The clock stands still for the whole run, so a row that adds nothing and lets no queue time
    // grow really is unchanged.
    KSched.Time = KTEST_NOW;
    kgcred_t *Alice = User("alice");
    std::vector<kjob_t *> Jobs; // oldest first
    std::vector<std::string> Trace;
    int Made = 0;
    for (const Row &R : Rows) {
      // Taking the oldest first frees places at the front of the queue, and the jobs that remain
      // are the ones made last.
      for (int I = 0; I < R.End && !Jobs.empty(); I++) {
        kjob_t *J = Jobs.front();
        Jobs.erase(Jobs.begin());
        EXPECT_EQ(SUCCESS, KJobDestroy(&J));
      }
      // Runs before new jobs are added, so only jobs already scored grow older. Held ones are
      // passed by.
      if (R.Accrue)
        for (kjob_t *J : Jobs)
          if (J->State == kjsIdle)
            J->EffQueueDuration += 60;
      for (int I = 0; I < R.Add; I++, Made++) {
        kjob_t *J = IdleJob(("m." + std::to_string(Made)).c_str(), 1);
        J->Credential.U = Alice;
        // The three remainders have periods 7, 13 and 5, so jobs close to each other differ in
        // walltime, queue time and priority, and a score taken from the wrong mark is likely to
        // show.
        J->SpecWCLimit[0] = J->WCLimit = 600 * (1 + Made % 7);
        J->EffQueueDuration = 60 * (Made % 13);
        J->UPriority = Made % 5;
        if (Made % 3 == 0)
          J->State = kjsHold;
        // The new job claims the place of a mark that belongs to the oldest job. The scoring has
        // to see that the mark is not its own and must not hand it the other job's score.
        if (R.Copied)
          J->PrioMark = Jobs.front()->PrioMark;
        Jobs.push_back(J);
      }
      std::vector<kjob_t *> Q(Room + 1, nullptr);
      // FALSE with an empty array makes the call fill it from the job table, sorted, which is why
      // the count below must equal the number of live jobs.
      EXPECT_EQ(SUCCESS, KQueuePrioritizeJobs(Q.data(), FALSE, nullptr));
      const int Kept = KQueuePrioritizeRememberedLast();
      if (Remember) {
        Remembered += Kept;
        if (R.Kept) {
          // Every job must have been kept, not just some: a single rescored job in an unchanged
          // queue fails the row. The plain run keeps nothing and is not checked.
          EXPECT_EQ(static_cast<int>(Jobs.size()), Kept) << R.Name;
        }
      }
      std::string T;
      int Count = 0;
      for (; Q[Count] != nullptr; Count++) {
        char X[64];
        snprintf(X, sizeof(X), "%a", Q[Count]->EffXFactor);
        T += std::string(" ") + Q[Count]->Name + "=" +
             std::to_string(Q[Count]->CurrentStartPriority) + "/" + X;
      }
      EXPECT_EQ(static_cast<int>(Jobs.size()), Count) << R.Name;
      Trace.push_back(T);
    }
    KQueuePrioritizeRemember(true);
    KJobTablesReset();
    KJobRegister();
    return Trace;
  };
  const std::vector<std::string> Plain = Run(false);
  const std::vector<std::string> Fast = Run(true);
  ASSERT_EQ(Plain.size(), Fast.size());
  for (size_t I = 0; I < Plain.size(); I++) {
    SCOPED_TRACE(Rows[I].Name);
    EXPECT_EQ(Plain[I], Fast[I]);
  }
  EXPECT_GT(Remembered, 0);
}

// A selection that finds the same refusal as last time leaves the job's block records as
// they are (creation time kept, no transition record); a changed refusal, or a job that is
// no longer refused, gets the new record once. The records read what a fresh selection of
// the same job writes, in the partition and in the global record that follows it.
struct KQueueSelectAgainCase {
  const char *Name;
  int Par;                                 // the partition selected for
  std::function<void(kjob_t *)> Set;       // before the first selection
  std::function<void(kjob_t *)> Between;   // before the second (the clock moves on 2 s)
  bool Kept;                               // the second selection leaves the records alone
};

// The first selection runs under a clock that stamps a recognizable time, the second under the
// wall clock. A record that still carries the mark afterwards was left alone; one without it was
// written anew.
TEST_F(KQueueSelectTest, AnUnchangedRefusalKeepsItsRecordAndAChangedOneReplacesIt)
{
  const long Now = KTEST_NOW;
  // Takes away the bit for partition 1, which the loop sets on both jobs, so the job is refused
  // for lack of access to that partition.
  auto NoPar1 = [](kjob_t *J) { bmunset(&J->PAL, 1U); };
  auto Nothing = [](kjob_t *) {};
  const KQueueSelectAgainCase Cases[] = {
      {"expected to start, again", 0, [](kjob_t *J) { J->EState = kjsStarting; }, Nothing, true},
      {"accounting wait, again", 0, [](kjob_t *J) { bmset(&J->IFlags, kjifAMWait); }, Nothing,
       true},
      {"held state, again", 0, [](kjob_t *J) { J->State = kjsHold; }, Nothing, true},
      {"too large, again", 0, [](kjob_t *J) { J->TotalProcCount = 9; }, Nothing, true},
      {"deferred: the time left changes", 0,
       [=](kjob_t *J) {
         J->EState = kjsDeferred;
         // The text counts down: 300 - 100 leaves 200 seconds at first and 198 after the clock
         // moves 2 seconds on. The reason is the same, but the changed text calls for a new
         // record.
         J->HoldTime = Now - 100;
       },
       Nothing, false},
      {"expected state changes", 0, [](kjob_t *J) { J->EState = kjsStarting; },
       [](kjob_t *J) { J->EState = kjsRunning; }, false},
      {"refusal changes its reason", 0, [](kjob_t *J) { bmset(&J->IFlags, kjifAMWait); },
       [](kjob_t *J) {
         bmunset(&J->IFlags, kjifAMWait);
         J->TotalProcCount = 9;
       },
       false},
      {"refusal ends", 0, [](kjob_t *J) { J->EState = kjsStarting; },
       [](kjob_t *J) { J->EState = kjsIdle; }, false},
      {"refused again, running", 0, [](kjob_t *J) { J->State = kjsRunning; }, Nothing, true},
      {"partition access, again", 1, NoPar1, Nothing, true},
      {"partition access, the global record moved on", 1, NoPar1,
       [](kjob_t *J) {
         // Only the global record is changed; the one in partition 1 still says what it said. The
         // second selection must look at both, or the global record would keep "held elsewhere".
         kjblockinfo_t *BI = new kjblockinfo_t{};
         BI->BlockReason = kjneHold;
         ASSERT_EQ(SUCCESS, KUStrDup(&BI->BlockMsg, "held elsewhere"));
         ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[0], BI));
       },
       false},
  };
  // Reason, text and creation time of J's record in partition P.
  struct Rec {
    KJobNonEType R = kjneNONE;
    std::string Msg;
    // Minus one stands for "no record" and differs from both the mark and a wall-clock time.
    long CTime = -1;
  };
  auto RecOf = [](const kjob_t *J, const kpar_t *P) {
    Rec X;
    const kjblockinfo_t *BI = nullptr;
    if (KJobGetBlockInfo(J, P, &BI) == SUCCESS && BI != nullptr) {
      X.R = BI->BlockReason;
      X.Msg = (BI->BlockMsg != nullptr) ? BI->BlockMsg : "";
      X.CTime = BI->CTime;
    }
    return X;
  };
  for (const KQueueSelectAgainCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUp();
    KSched.Time = Now;
    kjob_t *J = IdleJob("j.1");
    kjob_t *Fresh = IdleJob("j.2");
    bmset(&J->PAL, 1U);
    bmset(&Fresh->PAL, 1U);
    kpar_t *P = &KPar[C.Par];
    C.Set(J);
    char Msg[KMAX_LINE] = "";
    // Records are stamped with the wall clock: the first ones are made under a clock that
    // gives a mark no new record has.
    constexpr long Mark = 12345;
    KJobBlockInfoSetClock([] { return Mark; });
    KQueueSelectJob(J, kptHard, P, FALSE, FALSE, TRUE, TRUE, Msg);
    KJobBlockInfoSetClock(nullptr);
    // Both the partition's record and the global one must carry the mark, or the later checks on
    // creation time would prove nothing. For partition 0 the two are the same record.
    for (const kpar_t *Q : {static_cast<const kpar_t *>(P), static_cast<const kpar_t *>(&KPar[0])}) {
      const kjblockinfo_t *BI = nullptr;
      ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, Q, &BI));
      ASSERT_EQ(Mark, BI->CTime);
    }
    const Rec First = RecOf(J, P);
    // Drops the transition records of the first selection.
    Transitions();

    KSched.Time = Now + 2;
    C.Between(J);
    // Read after Between, which may itself write the global record. Comparing with the state
    // before it would blame that change on the selection.
    const Rec GlobalBefore = RecOf(J, &KPar[0]);
    const int Rc = KQueueSelectJob(J, kptHard, P, FALSE, FALSE, TRUE, TRUE, Msg);
    const Rec Second = RecOf(J, P);
    const Rec Global = RecOf(J, &KPar[0]);
    const int Written = Transitions();

    // The same job state selected once, on a job with no records.
    C.Set(Fresh);
    // Both changes are applied at once, so the second job reaches the same state without ever
    // having been selected. Its text is compared with that of j.1, so a case whose text names the
    // job would not fit here.
    C.Between(Fresh);
    // Between may have filed a record on this job too. Freeing the list makes its selection write
    // from nothing.
    KJobBlockInfoListFree(Fresh);
    char FreshMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rc, KQueueSelectJob(Fresh, kptHard, P, FALSE, FALSE, TRUE, TRUE, FreshMsg));
    const Rec Want = RecOf(Fresh, P);
    const Rec WantGlobal = RecOf(Fresh, &KPar[0]);
    EXPECT_EQ(Want.R, Second.R);
    EXPECT_EQ(Want.Msg, Second.Msg);
    EXPECT_EQ(WantGlobal.R, Global.R);
    EXPECT_EQ(WantGlobal.Msg, Global.Msg);
    if (C.Kept) {
      EXPECT_EQ(Mark, Second.CTime);
      EXPECT_EQ(Mark, Global.CTime);
      EXPECT_EQ(First.R, Second.R);
      EXPECT_EQ(First.Msg, Second.Msg);
      EXPECT_EQ(0, Written);
    } else {
      // The record that changed is a new one; one that says what it said may stay.
      if (Second.R != First.R || Second.Msg != First.Msg) {
        EXPECT_NE(Mark, Second.CTime);
      }
      if (Global.R != GlobalBefore.R || Global.Msg != GlobalBefore.Msg) {
        EXPECT_NE(Mark, Global.CTime);
      }
      EXPECT_GE(Written, 1);
    }
    TearDown();
  }
}
