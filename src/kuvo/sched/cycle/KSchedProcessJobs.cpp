// The scheduling pass of each main-loop iteration (main thread only).
#include "KSchedProcessJobs.h"

#include <cstring>
#include <string>

#include "KAMResponse.h"
#include "KCPJournal.h"
#include "KCPLoad.h"
#include "KCPSpool.h"
#include "KEvent.h"
#include "KJobCreds.h"
#include "KJobFind.h"
#include "KJobReq.h"
#include "KJobStart.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KNLAction.h"
#include "KVMDir.h"
#include "KNodePower.h"
#include "KParTotals.h"
#include "KQueueJobs.h"
#include "KQueueScheduleIJobs.h"
#include "KRange.h"
#include "KQueueScheduleRJobs.h"
#include "KQueueSelect.h"
#include "KSRRefresh.h"
#include "KTrigDir.h"
#include "KSchedState.h"
#include "KRMUpdate.h"
#include "KJobQueuePrio.h"
#include "KStatJobUsage.h"
#include "KSysJobList.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


// Runs one scheduling pass: it refreshes resource-manager data, restores checkpoints on a first or
// reloaded pass, selects eligible jobs and hands them to the start and backfill routines.
// KSchedProcessJobs drives the pass and builds the list of usable partitions, then schedules
// either all partitions together or one at a time through __KSchedScheduleJobs. The two job lists
// supplied by the caller are filled by selection and read again at the end for the KUIQ list. The
// heavier steps go through the replaceable table KSchedPassCalls, while two file-wide working
// lists hold the candidates of the moment. Restoring has to precede selection, and the final idle
// count depends on the starts counted during the pass.
const char *KVMMigrationPolicyMessage[kvmmpLAST] = {
    "[NONE]",
    "VM migrated to load hypervisors as close to thresholds as possible.",
    "VM migrated due to breached overcommit threshold with consolidation.",
    "VM migrated due to breached overcommit threshold.",
    "VM migrated to equalize loads across hypervisors.",
    "VM migrated to a hypervisor that can satisfy its feature requirements.",
    "VM migrated to a hypervisor that can satisfy its required attributes (REQATTR).",
    "VM migrated to avoid conflict with administrative reservation.",
};

namespace {

constexpr unsigned long KSchedPassNoWCLimit = 2140000000UL; // no wall-time bound

const kschedpasscalls_t KSchedPassReal{
    KQueueSelectAllJobs, KQueueSelectJobs,   KQueueScheduleSJobs, KQueueScheduleRJobs,
    KQueueScheduleIJobs, KQueueBackFill,     KRMUpdate,           KRMFinalizeCycle,
    KCPLoad,             KCPLoadAllSpoolCP,  KCPSecondPass,       KCPSubmitJournalLoad,
    KTrigDirFailIncomplete, KJobStart,
};

// The pass calls through this changeable copy, so KSchedProcessJobsSetCalls can swap single steps
// while KSchedPassReal stays intact for restoring them.
kschedpasscalls_t KSchedPassCalls = KSchedPassReal;

// The two working lists, made on first use and kept for the life of the process.
kjob_t **KSchedPassTmpQ = nullptr;
kjob_t **KSchedPassCurrentQ = nullptr;

// Job lists carry no length: the first null entry ends them. A null list counts as 0, and {A, B,
// null, C} counts as 2.
int KSchedPassListCount(kjob_t **Q)
{
  int C = 0;
  while (Q != nullptr && Q[C] != nullptr)
    C++;
  return C;
}

// Selects SrcQ into DstQ for partition PIndex (-1: all) with the pass's fixed bounds.
int KSchedPassSelect(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int PIndex,
                     unsigned char DstQIsUIQ, unsigned char UpdateStats,
                     unsigned char RecordBlock, unsigned char ModifyJob,
                     unsigned char SingleParCheck)
{
  return KSchedPassCalls.SelectJobs(SrcQ, DstQ, PLevel, KSched.M[kxoNode], KSched.JobMaxTaskCount,
                                    KSchedPassNoWCLimit, PIndex, nullptr, DstQIsUIQ, UpdateStats,
                                    RecordBlock, ModifyJob, SingleParCheck);
}

// Index 0 is accepted as well as the address of KPar[0], so a partition record held elsewhere with
// index 0 is also treated as global.
bool KSchedPassIsGlobal(const kpar_t *P) { return P == &KPar[0] || P->Index == 0; }

// A peer partition is served by a peer scheduler that is not our slave.
bool KSchedPassIsPeer(const kpar_t *P)
{
  // A partition without a resource manager counts as local, and so does one whose krmtKuvo manager
  // has the slave flag set.
  return P->RM != nullptr && P->RM->Type == krmtKuvo && !bmisset(&P->RM->Flags, krmfSlavePeer);
}

// A job that waits to be scheduled: not started, finished, held or cancelled.
bool KSchedPassJobWaits(const kjob_t *J)
{
  // The states listed here rule a job out; one not listed, such as kjsIdle, goes on to the
  // cancellation test below.
  switch (J->State) {
  case kjsStarting:
  case kjsRunning:
  case kjsRemoved:
  case kjsCompleted:
  case kjsHold:
  case kjsDeferred:
  case kjsVacated:
  case kjsBlocked:
    return false;
  default:
    break;
  }
  // A cancelled job can still carry a waiting state, so both the flag and a non-zero request time
  // exclude it.
  return !bmisset(&J->IFlags, kjifWasCanceled) && J->CancelReqTime == 0;
}

// Fills the hard and soft lists for GP, then tries to start work in the partitions of PList, which
// must be non-null and end with a null entry. Order matters: suspended and reserved jobs get
// resources first, then soft-eligible priority jobs, then hard-policy backfill takes what is left.
// The working lists are shared by all calls, so two calls must not overlap. FAILURE means that a
// list could not be allocated or a main selection failed; a pass that merely starts nothing
// returns SUCCESS.
int __KSchedScheduleJobs(kpar_t *GP, kpar_t **PList, kjob_t **GlobalSQ, kjob_t **GlobalHQ,
                         int QSize, int *IdleJC, unsigned char DoPrioritize)
{
  KLOG(3, fSCHED, klTRACE1, "%s(%s,PList,GlobalSQ,GlobalHQ,%d,IdleJC,%d)\n", __func__, GP->Name,
       QSize, (int)DoPrioritize);
  if (KSchedPassTmpQ == nullptr && KJobListAlloc(&KSchedPassTmpQ) == FAILURE)
    return FAILURE;
  if (KSchedPassCurrentQ == nullptr && KJobListAlloc(&KSchedPassCurrentQ) == FAILURE)
    return FAILURE;
  kjob_t **TmpQ = KSchedPassTmpQ, **CurrentQ = KSchedPassCurrentQ;

  // The extra slot is for the closing null: with QSize -1 and a job limit of 1000 the size is
  // 1001, and with QSize 50 it is 51.
  int Size = (QSize >= 1) ? QSize + 1 : KSched.M[kxoJob] + 1;
  int GlobalHQCount = 0;
  if (KSchedPassCalls.SelectAllJobs(kptHard, GP, GlobalHQ, Size, &GlobalHQCount, DoPrioritize,
                                    (IdleJC != nullptr) ? TRUE : FALSE, TRUE, TRUE, FALSE,
                                    nullptr) == FAILURE)
    return FAILURE;
  // The idle count is taken between the two selections, so it reflects the hard one, which is also
  // the one asked to count idle jobs when IdleJC is given.
  if (IdleJC != nullptr)
    *IdleJC = KStat.IdleJobs;
  if (KSchedPassCalls.SelectAllJobs(kptSoft, GP, GlobalSQ, Size, nullptr, DoPrioritize, FALSE,
                                    TRUE, FALSE, FALSE, nullptr) == FAILURE)
    return FAILURE;

  // This test follows the selections on purpose: both lists are filled even when nothing may
  // start, and KSchedProcessJobs still reads GlobalHQ afterwards.
  if (KSched.State != kssmRunning) {
    KLOG(4, fSCHED, klINFO, "scheduler in state %s - not starting workload this iteration\n",
         KSchedState[KSched.State]);
    return SUCCESS;
  }
  // With no change in the environment the pass ends here, lists filled. A first or reloaded pass
  // sets EnvChanged itself and so gets past this point.
  if (KSched.EnvChanged == FALSE)
    return SUCCESS;

  kpar_t *PFirst = PList[0];
  // SP narrows the reserved-job and priority steps to one partition. In a per-partition pass PList
  // holds just P, so SP is P; when the list begins with the global partition, SP stays null and no
  // single partition is imposed.
  kpar_t *SP = (PFirst != nullptr && !KSchedPassIsGlobal(PFirst)) ? PFirst : nullptr;
  const char *PName = (PFirst != nullptr) ? PFirst->Name : KPar[0].Name;

  // Suspended jobs that fit again, then jobs whose reservations have come due.
  KOQueueInitialize(TmpQ);
  if (KSchedPassSelect(GlobalHQ, TmpQ, kptHard, -1, FALSE, FALSE, FALSE, TRUE, FALSE) ==
      SUCCESS) {
    if (KFQ != nullptr) {
      // The list ends at its null: the slots after it are never read, and are not cleared.
      int C = KSchedPassListCount(TmpQ);
      // The copy is held to the hard-eligible count and then to the job limit. With 12 listed, 10
      // eligible and a limit of 1000, C becomes 10 and the null goes into KFQ[10]; the index of
      // that null never exceeds the job limit.
      if (C > GlobalHQCount)
        C = GlobalHQCount;
      if (C > KSched.M[kxoJob])
        C = KSched.M[kxoJob];
      std::memcpy(KFQ, TmpQ, sizeof(kjob_t *) * (size_t)C);
      KFQ[C] = nullptr;
    }
    KSchedPassCalls.ScheduleSJobs(TmpQ, nullptr, nullptr);
    KSchedPassCalls.ScheduleRJobs(TmpQ, SP);
    KOQueueInitialize(TmpQ);
  }

  // Priority scheduling over the soft-eligible jobs.
  KSchedPassSelect(GlobalSQ, CurrentQ, kptSoft, -1, FALSE, TRUE, FALSE, TRUE, FALSE);
  if (CurrentQ[0] != nullptr) {
    // The flag lives in the job record and outlasts a pass, so it is cleared for each candidate
    // before scheduling and backfill look at the jobs again.
    for (int I = 0; CurrentQ[I] != nullptr; I++)
      CurrentQ[I]->BackFillChecked = FALSE;
    for (int I = 0; PList[I] != nullptr; I++) {
      kpar_t *P = PList[I];
      if (KSchedPassIsGlobal(P) && KPar[2].ConfigNodes == 0)
        continue;
      if (P->ConfigNodes <= 0)
        continue;
      // A partition is left out only when its manager failed in this very iteration and has used
      // up its allowance. With a maximum of 3, a second failure still lets the partition take
      // part.
      if (P->RM != nullptr && P->RM->FailIteration == KSched.Iteration &&
          P->RM->FailCount >= P->RM->MaxFailCount)
        continue;
      // The selection only records the partitions each job may use (CurrentPAL).
      KOQueueInitialize(TmpQ);
      // TmpQ is thrown away after each partition; what counts is the effect on the job records,
      // which is why ModifyJob is TRUE. The scheduling below works from CurrentQ.
      KSchedPassSelect(CurrentQ, TmpQ, kptSoft, P->Index, FALSE, TRUE, FALSE, TRUE, FALSE);
      KOQueueInitialize(TmpQ);
    }
    std::string Act = std::string("scheduling priority jobs for partition (") + PName + ")";
    KSchedSetActivity(kacSchedule, Act.c_str());
    KLOG(7, fSCHED, klTRACE3, "scheduling %d idle jobs for partition %s\n",
         KSchedPassListCount(CurrentQ), PName);
    KSchedPassCalls.ScheduleIJobs(CurrentQ, SP);
    // Soft-policy backfill follows priority scheduling, so it sees only the resources that step
    // left. It looks at the global partition's backfill policy, unlike the hard-policy loop, which
    // looks at each partition's own.
    if (KPar[0].BFPolicy != kbfNONE && KSched.SoftPolicyActive == TRUE) {
      Act = std::string("backfilling soft-policy jobs for partition (") + PName + ")";
      KSchedSetActivity(kacSchedule, Act.c_str());
      KSchedPassCalls.BackFill(CurrentQ, kbfNONE, kptSoft, FALSE, nullptr);
    }
  }

  // Hard-policy backfill: local partitions first, then peer partitions.
  KOQueueInitialize(CurrentQ);
  // The flag marks the hard-policy section for code reached from it. It is cleared at the one exit
  // below; a new early return between the two stores would leave it set for later passes.
  KSched.InHardPolicySchedulingCycle.store(TRUE);
  KSchedPassSelect(GlobalHQ, CurrentQ, kptHard, -1, FALSE, TRUE, FALSE, FALSE, FALSE);
  if (CurrentQ[0] != nullptr) {
    // Two walks over the same list give the order without sorting it: for local A, peer B and
    // local C, the first walk handles A and C and the second handles B.
    for (int Walk = 0; Walk < 2; Walk++) {
      bool PeerWalk = (Walk == 1);
      for (int I = 0; PList[I] != nullptr; I++) {
        kpar_t *P = PList[I];
        if (KSchedPassIsPeer(P) != PeerWalk)
          continue;
        if (KSchedPassIsGlobal(P) && KPar[2].ConfigNodes == 0)
          continue;
        if (P->ConfigNodes <= 0 || P->BFPolicy == kbfNONE)
          continue;
        KOQueueInitialize(TmpQ);
        // Selection is repeated for each partition from CurrentQ, so TmpQ holds only jobs that P
        // can take.
        if (KSchedPassSelect(CurrentQ, TmpQ, kptHard, P->Index, FALSE, TRUE, FALSE, TRUE, FALSE) ==
            SUCCESS) {
          std::string Act = std::string("backfilling hard-policy jobs for partition (") + P->Name + ")";
          KSchedSetActivity(kacSchedule, Act.c_str());
          KSchedPassCalls.BackFill(TmpQ, kbfNONE, kptHard, FALSE, P);
          // A positive wall-time scaling factor on either the pass's partition or P adds a second
          // backfill over the same jobs with the fourth argument TRUE. It runs after the unscaled
          // one, so that one has first claim on free resources.
          if (GP->VirtualWallTimeScalingFactor > 0.0 || P->VirtualWallTimeScalingFactor > 0.0)
            KSchedPassCalls.BackFill(TmpQ, kbfNONE, kptHard, TRUE, P);
        }
        KOQueueInitialize(TmpQ);
      }
    }
  }
  KSched.InHardPolicySchedulingCycle.store(FALSE);
  // The working lists outlive the pass, so they are emptied to keep job pointers from lingering
  // until the next one.
  KOQueueInitialize(CurrentQ);
  return SUCCESS;
}

// Gives every waiting job of P's partition P's credentials (its system priority kept) and,
// with kpfUseTTC, all its tasks on one node. TRUE when a job's tasks per node were set.
bool KSchedPassTransformJobs(kpar_t *P)
{
  bool Transformed = false;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS) {
    // SpecPAL is tested by partition index, so a job that did not name P keeps its credentials.
    // Running and held jobs are passed over by KSchedPassJobWaits.
    if (J == nullptr || !KSchedPassJobWaits(J) || !bmisset(&J->SpecPAL, P->Index))
      continue;
    long SystemPrio = J->SystemPrio;
    KJobPartitionTransformCreds(J, P);
    J->SystemPrio = SystemPrio;
    if (bmisset(&P->Flags, kpfUseTTC) && bmisset(&J->Flags, kjfProcsSpecified) &&
        J->Req[0] != nullptr) {
      // Putting the whole task count on a node asks for a single node: a request for 8 tasks gets
      // 8 tasks per node. The caller undoes this after the partition's pass.
      J->Req[0]->TasksPerNode = J->Req[0]->TaskCount;
      Transformed = true;
    }
  }
  return Transformed;
}

// Runs a full scheduling pass for each real partition in turn, with job credentials changed to
// suit that partition first. An earlier partition gets first pick of the jobs that several could
// run, so the optional prioritizing has to come before the loop.
void __KSchedSchedulePerPartitionPerJob(kpar_t **PList, kjob_t **GlobalSQ, kjob_t **GlobalHQ)
{
  if (KPar[0].PAllocPolicy != kpapNONE)
    KParPrioritizeList(PList, nullptr);
  bool TransformedJob = false;
  for (int I = 0; PList[I] != nullptr; I++) {
    kpar_t *P = PList[I];
    if (P->Index == 0 || !strcmp(P->Name, "ALL") || !strcmp(P->Name, "SHARED") ||
        !strcmp(P->Name, "DEFAULT"))
      continue;
    if (KSchedPassTransformJobs(P))
      TransformedJob = true;
    KLOG(3, fSCHED, klINFO, "priority per partition job scheduling (%s) in iteration %d\n",
         P->Name, KSched.Iteration);
    // A list of one partition and a closing null confines the loops of __KSchedScheduleJobs to P
    // and makes P its SP.
    kpar_t *One[2] = {P, nullptr};
    __KSchedScheduleJobs(P, One, GlobalSQ, GlobalHQ, -1, nullptr, TRUE);
    // The tasks-per-node setting is meant for this partition's pass alone, so it goes back to 0
    // before the next partition is evaluated.
    if (TransformedJob && bmisset(&P->Flags, kpfUseTTC)) {
      job_iter Iter;
      KJobIterInit(&Iter);
      kjob_t *J = nullptr;
      while (KJobTableIterate(&Iter, &J) == SUCCESS)
        if (J != nullptr && bmisset(&J->Flags, kjfProcsSpecified) && J->Req[0] != nullptr)
          J->Req[0]->TasksPerNode = 0;
    }
  }
}

// Appends one migration policy's message to the reason text.
void KSchedPassAddReason(std::string &Reason, KVMMigrationPolicyEnum Policy)
{
  // The comma goes in only between messages, so two policies give "first,second". Policy indexes
  // the message table directly and must lie below kvmmpLAST.
  if (!Reason.empty())
    Reason += ",";
  Reason += KVMMigrationPolicyMessage[Policy];
}

// Each enabled policy plans into the same Intended list, and the migrations are carried out
// together at the end. Reason names every policy evaluated, including one that planned nothing,
// but it is used only if the list is non-empty.
void KSchedPassMigrateVMs()
{
  KLOG(7, fMIGRATE, klTRACE3, "evaluating continuous migrations\n");
  kln_t *Intended = nullptr;
  std::string Reason;
  if (KSched.RunVMOvercommitMigration == TRUE) {
    KVMDirPlanMigrations(kvmmpOvercommit, FALSE, &Intended);
    KSchedPassAddReason(Reason, kvmmpOvercommit);
  }
  if (KSched.RunVMConsolidationMigration == TRUE) {
    KVMDirPlanMigrations(kvmmpConsolidation, FALSE, &Intended);
    KSchedPassAddReason(Reason, kvmmpConsolidation);
  }
  // The timed checks sit out iteration 0. After that, a check at time 1000 with an interval of 300
  // is next due at 1300; counting from now rather than from the missed deadline avoids a burst of
  // catch-up checks.
  if (KSched.Iteration != 0 && KSched.Time >= KSched.NodeVMFeatureNextCheck) {
    KVMDirPlanMigrations(kvmmpFeatureCheck, FALSE, &Intended);
    KSchedPassAddReason(Reason, kvmmpFeatureCheck);
    KSched.NodeVMFeatureNextCheck = KSched.Time + KSched.NodeVMFeatureCheckTime;
  }
  if (KSched.Iteration != 0 && KSched.Time >= KSched.NodeVMReqAttrNextCheck) {
    KVMDirPlanMigrations(kvmmpReqAttrCheck, FALSE, &Intended);
    KSchedPassAddReason(Reason, kvmmpReqAttrCheck);
    KSched.NodeVMReqAttrNextCheck = KSched.Time + KSched.NodeVMReqAttrCheckTime;
  }
  if (Intended != nullptr) {
    int Performed = 0;
    KVMDirPerformMigrations(&Intended, &Performed, Reason.c_str());
    KLOG(7, fMIGRATE, klTRACE3, "%d migrations performed\n", Performed);
  }
}

// Loads the general checkpoint, else its previous copy (".1").
void KSchedPassLoadCheckpoint()
{
  if (KSchedPassCalls.CPLoad(KCP.CPFileName, kckptGeneral) == SUCCESS)
    return;
  // The fallback's result is not examined, so the pass goes on even if neither copy loads. For a
  // file named "ck" the second attempt is "ck.1".
  std::string Old = std::string(KCP.CPFileName) + ".1";
  KSchedPassCalls.CPLoad(Old.c_str(), kckptGeneral);
}

// Starts the jobs queued for an immediate start that are still in the live table.
void KSchedPassStartReadyJobs()
{
  // Each entry gets one attempt. The list is freed afterwards whether or not its jobs were found
  // or started, so nothing is retried from here in the next pass.
  for (kln_t *L = KJobsReadyToRun; L != nullptr; L = L->Next) {
    // The payload may have been freed meanwhile: look the job up by the entry's name.
    if (L->Name == nullptr)
      continue;
    kjob_t *J = nullptr;
    if (KJobFind(L->Name, &J, kjsmBasic) == SUCCESS && J != nullptr)
      KSchedPassCalls.JobStart(J, nullptr, nullptr, "Starting immediately");
  }
  KULLFree(&KJobsReadyToRun, nullptr);
  KJobsReadyToRun = nullptr;
}

} // namespace

void KSchedProcessJobsSetCalls(const kschedpasscalls_t *Calls)
{
  // Starting from the real table means that overrides do not pile up: a null Calls restores
  // everything, and a null member leaves that one step real.
  KSchedPassCalls = KSchedPassReal;
  if (Calls == nullptr)
    return;
  auto Pick = [](auto &Dst, auto Src) {
    if (Src != nullptr)
      Dst = Src;
  };
  Pick(KSchedPassCalls.SelectAllJobs, Calls->SelectAllJobs);
  Pick(KSchedPassCalls.SelectJobs, Calls->SelectJobs);
  Pick(KSchedPassCalls.ScheduleSJobs, Calls->ScheduleSJobs);
  Pick(KSchedPassCalls.ScheduleRJobs, Calls->ScheduleRJobs);
  Pick(KSchedPassCalls.ScheduleIJobs, Calls->ScheduleIJobs);
  Pick(KSchedPassCalls.BackFill, Calls->BackFill);
  Pick(KSchedPassCalls.RMUpdate, Calls->RMUpdate);
  Pick(KSchedPassCalls.RMFinalizeCycle, Calls->RMFinalizeCycle);
  Pick(KSchedPassCalls.CPLoad, Calls->CPLoad);
  Pick(KSchedPassCalls.CPLoadAllSpoolCP, Calls->CPLoadAllSpoolCP);
  Pick(KSchedPassCalls.CPSecondPass, Calls->CPSecondPass);
  Pick(KSchedPassCalls.CPSubmitJournalLoad, Calls->CPSubmitJournalLoad);
  Pick(KSchedPassCalls.TrigFailIncomplete, Calls->TrigFailIncomplete);
  Pick(KSchedPassCalls.JobStart, Calls->JobStart);
}

// Performs one iteration's pass and leaves the selected jobs in the caller's two lists, which must
// both be non-null. OldDay is the day number to compare with KSched.Day. FAILURE is returned for a
// null list, or when shutdown is set once the first-pass restore has run.
int KSchedProcessJobs(int OldDay, kjob_t **GlobalSQ, kjob_t **GlobalHQ)
{
  KLOG(4, fSCHED, klTRACE1, "%s(%d,GlobalSQ,GlobalHQ)\n", __func__, OldDay);
  KSchedSetActivity(kacSchedule, "pre-update prepartion");
  if (GlobalSQ == nullptr || GlobalHQ == nullptr)
    return FAILURE;
  // Starts are counted from zero in each pass because the total is subtracted from the idle count
  // near the end.
  KStat.IJobsStarted = 0;

  // Both values are read up front: Reload is cleared further down, yet the later restore block
  // must reach the same decision as this one.
  bool FirstPass = (KSched.Iteration == 0 || KSched.Reload == TRUE);
  bool HA = bmisset(&KSched.Flags, kschedfFileLockHA);
  // A standby that took over needs the jobs before the resource managers report them.
  if (FirstPass && HA)
    KSchedPassCalls.CPLoadAllSpoolCP();

  // The copies of the jobs the poll updated and the pass ranked go to the object cache once,
  // as the pass leaves them, when this function returns.
  KJobTransitionIteration Copies;
  KSchedPassCalls.RMUpdate();

  KSysRecordEvent(kxoSched, KSched.Name, krelSchedCycleStart, nullptr, nullptr, nullptr, FALSE);
  KSchedSetActivity(kacSchedule, "processing jobs");
  KUGetMS(nullptr, &KSched.LoadStartTime[kschpSched]);

  if (FirstPass) {
    KSched.EnvChanged = TRUE;
    KSchedPassLoadCheckpoint();
    // The spool checkpoints are loaded once per first pass: before the poll with file-lock HA,
    // otherwise here, after the general checkpoint. The second pass and the journal follow in
    // either case.
    if (!HA)
      KSchedPassCalls.CPLoadAllSpoolCP();
    KSchedPassCalls.CPSecondPass();
    KSchedPassCalls.CPSubmitJournalLoad();
    KSchedPassCalls.TrigFailIncomplete();
    if (KSched.Shutdown == TRUE)
      return FAILURE;
  }
  KSched.Reload = FALSE;
  KSchedHandleAMResponses();

  KSchedPassStartReadyJobs();

  // The period refresh runs only when the day has changed, for example from 3 to 4, and comes
  // before the refresh done in every iteration.
  if (OldDay != KSched.Day)
    KSRPeriodRefresh(nullptr);
  KSRIterationRefresh(nullptr, nullptr);
  KSched.Reload = FALSE;

  KOQueueInitialize(GlobalSQ);
  KOQueueInitialize(GlobalHQ);
  KSchedSetActivity(kacSchedule, "selecting jobs");

  kpar_t *PList[KMAX_PAR + 1] = {};
  int PCount = 0;
  // An empty name ends the partition table, while a name starting with '\1' marks a slot to step
  // over. The names "ALL", "a", "\1", "b", "" yield three entries if those partitions have nodes
  // and active managers. The array has one slot more than KMAX_PAR, so the closing null fits even
  // when all are used.
  for (int I = 0; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1')
      continue;
    if (P->RM != nullptr && P->RM->State != krmsActive)
      continue;
    if (P->ConfigNodes <= 0)
      continue;
    PList[PCount++] = P;
  }
  PList[PCount] = nullptr;

  KSchedResetPriorityRsvCounts();

  int IdleJC = 0;
  if (KSched.PerPartitionScheduling == TRUE) {
    KSchedPassCalls.SelectAllJobs(kptHard, &KPar[0], GlobalHQ, KSched.M[kxoJob] + 1, nullptr,
                                  TRUE, TRUE, TRUE, FALSE, TRUE, nullptr);
    IdleJC = KStat.IdleJobs;
    __KSchedSchedulePerPartitionPerJob(PList, GlobalSQ, GlobalHQ);
    // The per-partition passes reused GlobalHQ, so it is selected again over the global partition;
    // KUIQ is built from it below.
    KSchedPassCalls.SelectAllJobs(kptHard, &KPar[0], GlobalHQ, KSched.M[kxoJob] + 1, nullptr,
                                  TRUE, FALSE, FALSE, FALSE, TRUE, nullptr);
  } else {
    KLOG(3, fSCHED, klINFO, "priority job scheduling for general partition in iteration %d\n",
         KSched.Iteration);
    __KSchedScheduleJobs(&KPar[0], PList, GlobalSQ, GlobalHQ, -1, &IdleJC, TRUE);
  }

  // A slave finalizes while paused, any other mode while running, and both only if the environment
  // changed.
  if (KSched.EnvChanged == TRUE &&
      ((KSched.Mode != ksmSlave && KSched.State == kssmRunning) ||
       (KSched.Mode == ksmSlave && KSched.State == kssmPaused)))
    KSchedPassCalls.RMFinalizeCycle();

  // The count is read again for both branches, and before the KUIQ selection, which runs with
  // UpdateStats on.
  IdleJC = KStat.IdleJobs;
  // Range merges of the pass (also on pool threads) queued their overflow reports: the
  // scheduler's high-water mark and messages take them now, on the main thread.
  KRLMergeFlush();

  if (KSched.AllowVMMigration == TRUE)
    KSchedPassMigrateVMs();

  if (KSched.OnDemandProvisioningEnabled == TRUE || KSched.OnDemandGreenEnabled == TRUE)
    KSysScheduleOnDemandPower();

  KUGetMS(nullptr, &KSched.LoadEndTime[kschpSched]);

  if (KUIQ != nullptr) {
    // This selection sets the UI-queue, block-recording and single-partition flags that the
    // scheduling selections leave off, so it is kept until scheduling has finished.
    KSchedPassSelect(GlobalHQ, KUIQ, kptSoft, -1, TRUE, TRUE, TRUE, TRUE, TRUE);
    KStatUpdateBacklog(KUIQ);
    KQueuePrioritizeJobs(KUIQ, TRUE, nullptr);
  }

  // Jobs started in this pass were still idle when counted: 40 idle less 5 started leaves 35.
  KStat.IdleJobs = IdleJC - KStat.IJobsStarted;

  if (KSched.KDiagXmlJobNotes == TRUE)
    KQueueDiagnoseEligibility();

  KNLProvisionFlushBuckets();
  // Cleared so that the pointer does not carry over into the next iteration, when the job may be
  // gone.
  KSched.NTRJob = nullptr;
  return SUCCESS;
}
