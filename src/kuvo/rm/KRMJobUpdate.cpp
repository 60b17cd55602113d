// A job's update from a resource manager's report (include/KRMJobUpdate.h).
#include "KRMJobUpdate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KGMetric.h"
#include "KJob.h"
#include "KJobAdjust.h"
#include "KJobAdjustRsv.h"
#include "KJobAMRegister.h"
#include "KJobArray.h"
#include "KJobCancel.h"
#include "KJobCheck.h"
#include "KJobDefaults.h"
#include "KJobGeometry.h"
#include "KJobClass.h"
#include "KJobLife.h"
#include "KJobOrder.h"
#include "KJobPar.h"
#include "KJobReject.h"
#include "KJobReq.h"
#include "KJobRequeue.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTask.h"
#include "KJobTrans.h"
#include "KJobUpdate.h"
#include "KJobUsage.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeTC.h"
#include "KObjectEvent.h"
#include "KPolicyVerify.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KRsvJob.h"
#include "KSchedAQ.h"
#include "KRMJobLoad.h"
#include "KSysAction.h"
#include "KSysJobPAction.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KRMJU_IDLE_CORRUPT_AGE 300L  // seconds: an idle allocated node is forced active after this
#define KRMJU_IDLE_REPORT_AGE 150L   // seconds: idle allocated nodes are reported after this
#define KRMJU_HOSTLIST_NODES 4       // node names per requirement in a rejection message

static bool __KRMJUIsActive(KJobStateEnum S)
{
  return S == kjsStarting || S == kjsRunning;
}

// kjsNONE and kjsDeferred are left out on purpose of the callers: KRMJobPostUpdate adds kjsNONE
// itself where it wants it, and __KRMJUFollowPrevious gives a previous kjsDeferred its own case.
static bool __KRMJUIsQueued(KJobStateEnum S)
{
  return S == kjsIdle || S == kjsHold || S == kjsNotQueued;
}

static bool __KRMJUIsFinished(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

// The range check keeps a state outside the enum from indexing past KJobState; such a value is
// logged as "NONE".
static const char *__KRMJUStateName(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST) ? KJobState[S] : "NONE";
}

// A deferral leaves two marks, the expected state and the defer bit in Hold, and either one is
// enough here. Code that ends a deferral has to clear both, as __KRMJUDeferEnd and __KRMJUActive
// do.
static bool __KRMJUIsDeferred(const kjob_t *J)
{
  return J->EState == kjsDeferred || bmisset(&J->Hold, khDefer);
}

// Both flags are required. Such a job skips the class limit check in KRMJobPostUpdate and is not
// deferred after a refused start.
static bool __KRMJUIsMirrored(const kjob_t *J)
{
  return bmisset(&J->Flags, kjfNoRMStart) && bmisset(&J->Flags, kjfClusterLock);
}

static void __KRMJUAddMessage(kmb_t **MB, const std::string &Text)
{
  // Works on a copy and cuts it to KMAX_LINE - 1 characters, so the text and its terminator fit in
  // KMAX_LINE bytes.
  std::string Line = Text;
  if (Line.size() >= KMAX_LINE)
    Line.resize(KMAX_LINE - 1);
  KMBAdd(MB, Line.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
}

// Run time so far: now - StartTime - SWallTime, never below 0.
static long __KRMJURunTime(const kjob_t *J)
{
  // With a clock of 1000, a start at 400 and 100 seconds suspended the result is 500. A start
  // later than the clock gives a negative value, which the next line raises to 0.
  const long T = KSched.Time - static_cast<long>(J->StartTime) - J->SWallTime;
  return std::max(T, 0L);
}

// Clears the job's list and that of each requirement up to the first null slot, so requirements
// must be packed from index 0. An empty J->NodeList is also what makes __KRMJURebuildFromTasks
// rebuild.
static void __KRMJUClearNodeLists(kjob_t *J)
{
  KNLClear(&J->NodeList);
  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++)
    KNLClear(&J->Req[i]->NodeList);
}

// A first entry of -1 means an empty map; the storage and TaskMapSize stay as they are for reuse.
static void __KRMJUEmptyTaskMap(kjob_t *J)
{
  if (J->TaskMap != nullptr)
    J->TaskMap[0] = -1;
}

// Does nothing unless an accounting manager is defined and a charge policy is set. A failed
// registration is only logged, so it never stops the job's update.
static void __KRMJURegisterAM(kjob_t *J, KAMActionEnum Action, const char *What)
{
  if (KAM.isDefined() == FALSE || KAM.JobChargePolicy == kamjcpNONE)
    return;
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum Code = ks3cNONE;
  char Msg[KMAX_LINE] = "";
  if (KAMRegisterAction(J, kxoJob, Action, true, nullptr, nullptr, &FA, Msg, &Code) == FAILURE)
    KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, What, J->Name, "", "");
}

// A start the scheduler did not make. Side by side with another server, the job is taken
// as running on resources this server does not own: no node list, no resources, no
// reservation. AlsoFlags also marks Flags (not only SpecFlags) and makes the start expected.
static void __KRMJUStartedExternally(kjob_t *J, bool AlsoFlags)
{
  if (KSched.SideBySide == TRUE) {
    KLOG(1, fRM, klALERT, "job '%s' was started externally\n", J->Name);
    __KRMJUAddMessage(&J->MessageBuffer, "job was started externally");
    KJobSetState(J, kjsRunning);
    __KRMJUClearNodeLists(J);
    // __KRMJUActive reads this bit in SpecFlags later in the same update and then creates no
    // reservation, so the one released below is not made again.
    bmset(&J->SpecFlags, kjfNoResources);
    if (AlsoFlags) {
      // KJobUpdateFlags has already run in this update, so Flags is marked directly. __KRMJUActive
      // tests this copy before it replaces an empty allocation with the requested task count.
      bmset(&J->Flags, kjfNoResources);
      // Storing the running state as expected also keeps the next update from taking the same job
      // for a new external start, since the caller tests for an expected state of idle.
      KJobStoreEState(J, kjsRunning);
    }
    KJobReleaseRsv(J, FALSE, FALSE);
  } else if (KSched.Mode == ksmNormal) {
    KLOG(1, fRM, klALERT, "job '%s' was started externally\n", J->Name);
    __KRMJUAddMessage(&J->MessageBuffer, "job was started externally");
  }
  // A start time that is already set is kept; the clock stands in only when there is none.
  if (J->StartTime == 0)
    J->StartTime = static_cast<unsigned long>(KSched.Time);
  KOWriteEvent(J, kxoJob, krelJobStart, "job was started externally", nullptr, nullptr);
  KLOGPUBLISH(KWM_JOB_START, J->Name, "Job was started externally", KLogExtra(J));
}

static void __KRMJUSetWallTime(kjob_t *J)
{
  const long Run = __KRMJURunTime(J);
  // Both branches store the same value. A wall time already above 0 is left alone only when the
  // start is not yet in the past: with a start equal to the clock, a stored 30 stays 30.
  if (J->AWallTime <= 0) {
    KLOG(7, fRM, klTRACE3, "job %s setting walltime to %ld (was negative or zero) in function %s\n",
         J->Name, Run, "KRMJobPostUpdate");
    J->AWallTime = Run;
  } else if (static_cast<long>(J->StartTime) < KSched.Time) {
    KLOG(7, fRM, klTRACE3, "job %s setting walltime to %ld in function %s\n", J->Name, Run,
         "KRMJobPostUpdate");
    J->AWallTime = Run;
  }
}

// Step per previous state. FALSE when the update ends here (a queued job cancelled outside).
static bool __KRMJUFollowPrevious(kjob_t *J, KJobStateEnum OldState)
{
  // OldState is the state before this report, J->State the reported one and J->EState the one the
  // scheduler expects. The three together tell a normal change from one made outside the
  // scheduler.
  if (__KRMJUIsQueued(OldState)) {
    if (__KRMJUIsQueued(J->State)) {
      // A deferred job keeps its expected state, because __KRMJUDeferEnd relies on that mark until
      // the defer time has run out.
      if (!__KRMJUIsDeferred(J))
        KJobStoreEState(J, J->State);
      // Becoming idle from hold or not-queued restarts the system queue time; a job that was idle
      // already keeps the time it has gathered.
      if (J->State == kjsIdle && OldState != kjsIdle)
        J->SystemQueueTime = static_cast<unsigned long>(KSched.Time);
      // KRMJobPostUpdate has already used kjifWasRequeued to rule out a refused start, so the flag
      // can be dropped here. Testing for the refusal after this step would miss it.
      if (KSched.GuaranteedPreemption == TRUE && bmisset(&J->IFlags, kjifWasRequeued)) {
        KJobReleaseRsv(J, FALSE, FALSE);
        bmunset(&J->IFlags, kjifWasRequeued);
      }
    } else if (J->State == kjsRemoved) {
      KLOGEVENT(KWM_JOB_CANCEL, J->Name, "(canceled externally)", KLogExtra(J));
      return false;
    } else if (__KRMJUIsActive(J->State) && !__KRMJUIsActive(J->EState)) {
      __KRMJUStartedExternally(J, false);
    }
    return true;
  }
  switch (OldState) {
  case kjsStarting:
  case kjsRunning:
    __KRMJUSetWallTime(J);
    // The job was already active at the last report but is still expected idle, so the external
    // start is recorded with AlsoFlags set, which brings the expected state in line.
    if (J->EState == kjsIdle && KSched.SideBySide == TRUE)
      __KRMJUStartedExternally(J, true);
    break;
  case kjsRemoved:
  case kjsCompleted:
  case kjsVacated: {
    const long Run = __KRMJURunTime(J);
    // The wall time can only grow here. A value of 0 is left alone, because __KRMJUFinishedTimes
    // reads it as no recorded run time when it picks the completion time.
    if (J->AWallTime > 0 && J->AWallTime < Run) {
      KLOG(7, fRM, klTRACE3, "job %s setting walltime to %ld in function %s\n", J->Name, Run,
           "KRMJobPostUpdate");
      J->AWallTime = Run;
    }
    break;
  }
  case kjsDeferred: KJobStoreEState(J, J->State); break;
  case kjsSuspended: {
    // Suspended time is what remains of the time since the start after the active time: start
    // 1000, clock 1600 and 400 seconds active give 200. The result is kept at 0 or above.
    const long S = KSched.Time - static_cast<long>(J->StartTime) - J->AWallTime;
    J->SWallTime = std::max(S, 0L);
    break;
  }
  default: break;
  }
  return true;
}

// -- task list of an active job

// Whether J's requirements are held by several resource managers.
static bool __KRMJUSpansManagers(const kjob_t *J)
{
  // A job with a single requirement is never treated as spread out, so its task list is always
  // open to comparison.
  if (J->Req[1] == nullptr)
    return false;
  const knode_t *First = KNLReturnNodeAtIndex(&J->Req[0]->NodeList, 0);
  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
    const kreq_t *RQ = J->Req[i];
    if (KReqIsGlobalOnly(RQ) == TRUE)
      return true;
    const knode_t *N = KNLReturnNodeAtIndex(&RQ->NodeList, 0);
    if (N != nullptr && N->RM != nullptr && N != First)
      return true;
  }
  return false;
}

static const char *__KRMJUNodeName(int Index)
{
  // An index without a node yields a fixed string, so callers can pass the result to a log format
  // or a std::string without a null check.
  const knode_t *N = KNodeTableGet(Index);
  return (N != nullptr) ? N->Name : "NULL";
}

// Compares TL with the task map; clears the node lists when they differ, unless R reports
// tasks in no fixed order and both put the same tasks on every node.
static void __KRMJUReconcileTasks(kjob_t *J, int *TL, krm_t *R)
{
  // Taken before the loop below may grow the map, so it tells whether the job came in with tasks.
  // Without them a difference is not logged as a changed task.
  const bool HadMap = J->TaskMap != nullptr && J->TaskMapSize > 0 && J->TaskMap[0] != -1;
  if (J->Req[1] == nullptr) {
    if (HadMap && (bmisset(&J->IFlags, kjifPBSGPUSSpecified) ||
                   bmisset(&J->IFlags, kjifPBSMICSSpecified) || J->NewTaskDefinition == 1))
      KJobTranslateNCPUTaskList(J, TL);
  } else {
    // Requirements without a processor count get their local resources worked out first, ahead of
    // the KJobGetLocalTL call that follows.
    for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++)
      if (J->Req[i]->DRes.Procs == 0)
        KReqAllocateLocalRes(J, J->Req[i]);
    if (HadMap && KSched.JobMaxTaskCount > 0)
      KJobGetLocalTL(J, TRUE, TL, KSched.JobMaxTaskCount);
  }

  int T = 0;
  bool Stopped = false;
  // The walk ends in one of three ways: a difference or a corrupt entry sets Stopped; a map that
  // ends first, or cannot grow, leaves TL[T] other than -1; otherwise TL is used up. With map 4,4
  // and list 4,4,7 it ends at index 2 with TL[2] = 7, so the lists get cleared.
  for (; TL[T] != -1; T++) {
    if (T >= J->TaskMapSize && KJobGrowTaskMap(J, 0) == FAILURE)
      break;
    if (J->TaskMap == nullptr || J->TaskMap[T] == -1)
      break;
    // A map entry that names no node makes the whole map unusable, so it counts as a difference
    // and leads to a rebuild.
    if (KNodeTableGet(J->TaskMap[T]) == nullptr) {
      KLOG(6, fRM, klTRACE2, "tasklist is corrupt for job %s at index %d\n", J->Name, T);
      Stopped = true;
      break;
    }
    if (J->TaskMap[T] != TL[T]) {
      if (HadMap)
        KLOG(6, fRM, klTRACE2, "task %d changed from '%s' to '%s' for active job '%s'\n", T,
             __KRMJUNodeName(J->TaskMap[T]), __KRMJUNodeName(TL[T]), J->Name);
      Stopped = true;
      break;
    }
  }
  if (!Stopped && TL[T] == -1)
    return;
  // For such a manager the order carries no meaning: map 3,3,5 and list 3,5,3 both put two tasks
  // on node 3 and one on node 5, so the node lists are kept.
  if (bmisset(&R->IFlags, krmifNoTaskOrdering) && J->TaskMap != nullptr &&
      KTaskMapIsEquivalent(J->TaskMap, TL))
    return;
  // Clearing is how the difference is passed on: __KRMJURebuildFromTasks runs next and rebuilds
  // because it finds the job's list empty. The map itself is emptied there.
  __KRMJUClearNodeLists(J);
}

// Walks TL (ended by -1): checks every entry and, when J's node list is empty, rebuilds it
// and the task map from TL. Idle nodes found allocated to a job that has run a while are
// forced active and reported.
static void __KRMJURebuildFromTasks(kjob_t *J, const int *TL, KJobStateEnum OldState)
{
  // Decided once, before anything is added, since the list stops being empty with the first node.
  // When it is false the loop only checks the entries and the node states.
  const bool Rebuild = KNLIsEmpty(&J->NodeList) == TRUE;
  // Wide jobs list thousands of tasks: the builder keeps each add constant. Only a rebuild
  // adds, so only a rebuild indexes the list.
  std::optional<KNLAppender> ToNL;
  if (Rebuild) {
    __KRMJUEmptyTaskMap(J);
    ToNL.emplace(&J->NodeList);
  }
  const long Age = KSched.Time - static_cast<long>(J->StartTime);
  const int TableSize = KSched.M[kxoNode];
  std::string Idle;
  int Written = 0;
  for (int T = 0; TL[T] != -1; T++) {
    const std::string TS = std::to_string(T), ES = std::to_string(TL[T]);
    // With a limit of 4, entries 0 to 3 are used and the rest of the list is dropped.
    if (T >= KSched.JobMaxTaskCount) {
      KLOGEVENT(KWM_MAX_TASKS_EXCEEDED, TS.c_str());
      break;
    }
    // An index equal to the table size names no slot either.
    if (TL[T] < 0 || TL[T] >= TableSize) {
      KLOGEVENT(KWM_NODE_OUT_OF_RANGE, J->Name, ES.c_str(), TS.c_str());
      break;
    }
    knode_t *N = KNodeTableGet(TL[T]);
    if (N == nullptr) {
      KLOGEVENT(KWM_NODE_NULL, J->Name, ES.c_str(), TS.c_str());
      break;
    }
    if (Rebuild) {
      // Written is the next free map slot. If the map cannot grow, the walk stops and the tasks
      // stored so far are kept.
      if (Written >= J->TaskMapSize && KJobGrowTaskMap(J, 0) == FAILURE)
        break;
      if (J->TaskMap[Written] == -1)
        KLOG(7, fRM, klTRACE3, "job '%s' taskmap terminator overwritten at index %d\n", J->Name,
             Written);
      J->TaskMap[Written++] = TL[T];
      // Each list entry stands for one task, hence the count of 1; a node that runs several tasks
      // appears several times in TL.
      ToNL->AddNode(N, 1, true, nullptr);
    }
    KLOG(6, fRM, klTRACE2, "task %d assigned to job '%s'\n", T, J->Name);
    // For these two manager types an idle node under an active job is not treated as corruption,
    // so its state is left alone.
    const bool PBSFamily =
        N->RM != nullptr && (N->RM->Type == krmtPBS || N->RM->Type == krmtRavlen);
    if (N->State == knsIdle && N->RM != nullptr && !PBSFamily) {
      if (Age > KRMJU_IDLE_CORRUPT_AGE && N->CRes.Procs > 0) {
        KLOG(3, fRM, klTRACE1,
             "RM state corruption.  job '%s' has idle node '%s' allocated (node forced to active state)\n",
             J->Name, N->Name);
        if (Idle.empty())
          Idle = std::string("JOBCORRUPTION:  job '") + J->Name +
                 "' has the following idle node(s) allocated:\n";
        Idle += std::string(" '") + N->Name + "' ";
      }
      // Free processors decide the expected state: 4 of 8 still free gives active, 0 of 8 free
      // gives busy. A node with no configured processors counts as active.
      N->EState = (N->DRes.Procs < N->CRes.Procs || N->CRes.Procs == 0) ? knsActive : knsBusy;
    }
  }
  if (Rebuild && J->TaskMap != nullptr)
    J->TaskMap[Written] = -1;
  if (OldState != kjsHold && OldState != kjsIdle && !Idle.empty() &&
      Age > KRMJU_IDLE_REPORT_AGE)
    KSysRegEvent(Idle.c_str(), kactNONE, 1);

  kbool_t Changed = FALSE;
  KJobPopulateReqNodeLists(J, &Changed);
  // The requested totals are summed again only when the requirement lists really changed. With
  // requirements of 4 and 2 tasks, Request.TC becomes 6.
  if (Changed == TRUE) {
    int TC = 0, NC = 0;
    for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
      TC += J->Req[i]->TaskCount;
      NC += J->Req[i]->NodeCount;
    }
    J->Request.TC = TC;
    // A node count of 0 in the request stays 0, so a job that asked only for tasks does not gain a
    // node count.
    if (J->Request.NC > 0)
      J->Request.NC = NC;
  }
}

// Brings an active job in line with the reported tasks: settle or clear the node list, rebuild
// from TL, fix the times, then queue the job and see to its reservation. The reservation comes
// last because it is made from the start time and node lists settled before it. TL may be null or
// empty; the rebuild is then skipped.
static void __KRMJUActive(kjob_t *J, int *TL, KJobStateEnum OldState, krm_t *R)
{
  KJobClearDynamicAttr(&J->DynAttrs, kjaRsvFailMsg);
  // When this holds, TL is not compared with the task map, so the node lists are not cleared for a
  // difference.
  const bool Spans = __KRMJUSpansManagers(J);
  // A running job cannot be held. Dropping every hold and resetting a deferred expected state
  // removes both marks that __KRMJUIsDeferred looks at.
  bmclear(&J->Hold);
  if (J->EState == kjsDeferred)
    KJobStoreEState(J, J->State);

  // A job that has just left the queue may still carry nodes from an earlier try. Emptying the
  // list and the map makes the rebuild take the reported tasks as they are.
  if (OldState == kjsHold || OldState == kjsIdle || KNLIsEmpty(&J->NodeList) == TRUE) {
    KNLClear(&J->NodeList);
    __KRMJUEmptyTaskMap(J);
  } else if (!Spans && TL != nullptr) {
    __KRMJUReconcileTasks(J, TL, R);
  }
  if (TL != nullptr && TL[0] != -1)
    __KRMJURebuildFromTasks(J, TL, OldState);

  // A start never lies before the submission: submitted at 1000 with a reported start of 990 gives
  // 1000. The zero test below can therefore hold only when both times are 0.
  J->StartTime = std::max(J->StartTime, J->SubmitTime);
  if (J->StartTime == 0) {
    KLOGEVENT(KWM_JOB_UPDATE_NULL_STARTTIME);
    J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time);
  }
  // A limit of 3600 with 600 seconds used leaves 3000; usage at or past the limit leaves 0. A
  // limit of KMAX_TIME or more leaves RemainingTime untouched.
  if (J->SpecWCLimit[0] < KMAX_TIME)
    J->RemainingTime = (J->AWallTime >= J->WCLimit) ? 0 : J->WCLimit - J->AWallTime;
  // An active job must hold at least one task unless it is marked as having no resources. The
  // requested count stands in, and both node lists are emptied so that a later task list rebuilds
  // them.
  if (J->Alloc.TC < 1 && !bmisset(&J->Flags, kjfNoResources)) {
    const std::string TC = std::to_string(J->Request.TC);
    KLOGEVENT(KWM_NO_TASKS);
    KLOGEVENT(KWM_JOB_ADJUSTMENT, "tasks", TC.c_str(), J->Name);
    J->Alloc.TC = J->Request.TC;
    KNLClear(&J->NodeList);
    KNLClear(&J->Req[0]->NodeList);
  }
  KJobUpdateResourceUsage(J);
  KQueueAddAJob(J);

  if (OldState == kjsHold || OldState == kjsIdle || __KRMJUIsActive(OldState)) {
    if (KNLIsEmpty(&J->Req[0]->NodeList) == TRUE)
      J->Req[0]->NodeList = J->NodeList;
    // An active job normally has a reservation; one is made here unless the job has its own
    // reservation map or holds no resources.
    if (J->Rsv == nullptr) {
      if (!bmisset(&J->SpecFlags, kjfRsvMap) && !bmisset(&J->SpecFlags, kjfNoResources))
        KRsvJCreate(J, nullptr, static_cast<long>(J->StartTime), kjrActiveJob, nullptr, FALSE);
    } else if (R->JobRsvRecreate == TRUE && J->System == nullptr) {
      // The old reservation is released first, so the job does not hold its nodes twice while the
      // new one is made.
      KJobReleaseRsv(J, FALSE, FALSE);
      KRsvJCreate(J, nullptr, static_cast<long>(J->StartTime), kjrActiveJob, nullptr, FALSE);
    }
  }
  J->UpdateParentVCPAL();
}

// -- refused start

// Host list of a rejection message: up to four node names of the first, then of the second
// requirement, each followed by "..." when that requirement has more.
static std::string __KRMJUHostList(const kjob_t *J)
{
  std::string Out;
  for (int i = 0; i < 2 && J->Req[i] != nullptr; i++) {
    const knl_t &NL = J->Req[i]->NodeList;
    const int Count = KNLCount(&NL);
    for (int n = 0; n < Count && n < KRMJU_HOSTLIST_NODES; n++) {
      if (!Out.empty())
        Out += ",";
      Out += KNLGetNodeName(&NL, n);
    }
    // With nodes a to f in the first requirement and g in the second, the result is
    // "a,b,c,d...,g".
    if (Count > KRMJU_HOSTLIST_NODES)
      Out += "...";
  }
  return Out;
}

static void __KRMJURefused(kjob_t *J, krm_t *R, bool Checkpoint, KJobStateEnum WasExpected)
{
  // Only with a single node is it clear which node the start failed on. A return to the queue
  // after a checkpoint is no failure of the node and is left out.
  if (!Checkpoint && KNLCount(&J->NodeList) == 1) {
    kclass_t *C = J->Credential.C;
    if (C != nullptr && C->CancelFailedJobs) {
      KLOG(3, fRM, klTRACE1, "job '%s' failed to start, cancelling job (see class policies)\n",
           J->Name);
      __KRMJUAddMessage(&KSched.MB, "job was rejected by RM - cancelling");
      KJobCancel(J, "job was rejected by RM - cancelling", FALSE, nullptr, nullptr);
    } else if (KPar[0].JobRetryTime == 0) {
      // With no retry time set, the node goes on the job's exclude list, so the next start is
      // tried elsewhere. The attribute takes the node pointer itself, cast to fit the parameter.
      knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, 0);
      if (N != nullptr) {
        KJobSetAttr(J, kjaExcHList, reinterpret_cast<void **>(N), kdfOther, kAdd);
        // The node name comes from the first task, so the map must be read before it is emptied
        // further down.
        const int First = (J->TaskMap != nullptr && J->TaskMap[0] != -1) ? J->TaskMap[0] : -1;
        const char *Name = (First >= 0) ? __KRMJUNodeName(First) : N->Name;
        __KRMJUAddMessage(&J->MessageBuffer, std::string("job failed to execute on node ") + Name);
      }
    }
  }
  __KRMJURegisterAM(J, kamactDelete, "deletion");

  // The allocation and the task map are dropped, but J->NodeList is kept, because the log line and
  // the rejection message below still list its nodes.
  J->Alloc.NC = 0;
  J->Alloc.TC = 0;
  __KRMJUEmptyTaskMap(J);
  KLOG(1, fRM, klALERT, "job '%s' was in state '%s' but is now in state '%s' (job was rejected/requeued)\n",
       J->Name, __KRMJUStateName(WasExpected), __KRMJUStateName(J->State));
  // The level is tested first so that the string, which grows with the number of nodes, is built
  // only when it will be logged.
  if (klog.Threshold.load(std::memory_order_relaxed) >= 3) {
    std::string Line = std::string("job '") + J->Name + "' nodelist: ";
    for (int n = 0; n < KNLCount(&J->NodeList); n++)
      Line += std::string("[") + KNLGetNodeName(&J->NodeList, n) + "]";
    KLOG(3, fRM, klTRACE1, "%s\n", Line.c_str());
  }
  if (Checkpoint)
    return;

  char StartText[64] = "", NowText[64] = "";
  KULToATString(static_cast<long>(J->StartTime), StartText);
  KULToATString(KSched.Time, NowText);
  const std::string Msg = std::string("job rejected by RM '") + R->Name +
                          "' - job started on hostlist " + __KRMJUHostList(J) + " at time " +
                          StartText + ", job reported idle at time " + NowText +
                          " (see RM logs for details)\n";
  // The job stays eligible until its start count reaches DeferStartCount; only then is it put on a
  // defer hold. Mirrored jobs are never deferred here.
  if (J->StartCount >= KSched.DeferStartCount && !__KRMJUIsMirrored(J)) {
    KLOG(1, fRM, klALERT, "job '%s' is being deferred for %ld seconds\n", J->Name,
         static_cast<long>(J->StartCount + 1) * KSched.DeferTime);
    std::string Line = Msg;
    if (Line.size() >= KMAX_LINE)
      Line.resize(KMAX_LINE - 1);
    KJobSetHold(J, khDefer, KSched.DeferTime, khrRMReject, Line.c_str());
  }
}

// -- completion within one poll

static void __KRMJUCompletedInOnePoll(kjob_t *J, KJobStateEnum OldState)
{
  KLOG(3, fRM, klTRACE1, "job '%s' state transition (%s --> %s)\n", J->Name,
       __KRMJUStateName(OldState), __KRMJUStateName(J->State));
  // A job expected to be running had its start recorded already. Any other job went from queued to
  // finished between two reports and never passed through __KRMJUActive, so its start
  // registration, queue entry and reservation are made up for below.
  if (J->EState == kjsRunning)
    return;
  KLOGEVENT(KWM_SINGLE_ITERATION_JOB_COMPLETION);
  __KRMJURegisterAM(J, kamactStart, "start");
  KQueueAddAJob(J);
  if (J->DispatchTime == 0) {
    if (J->State == kjsCompleted)
      KLOGEVENT(KWM_JOB_UPDATE_NULL_DISPATCHTIME);
    J->DispatchTime = static_cast<unsigned long>(KSched.Time);
  }
  // The first requirement takes over the job's nodes before the reservation is created, as in
  // __KRMJUActive.
  if (KNLIsEmpty(&J->Req[0]->NodeList) == TRUE)
    J->Req[0]->NodeList = J->NodeList;
  KRsvJCreate(J, nullptr, static_cast<long>(J->StartTime), kjrActiveJob, nullptr, FALSE);
  KLOGEVENT(KWM_COMPLETING_JOB, J->Name);
}

// -- the rest of post-update

static void __KRMJUMultiReqCounts(kjob_t *J)
{
  if (J->Req[1] == nullptr || !(__KRMJUIsActive(J->State) || __KRMJUIsFinished(J->State)))
    return;
  // The totals are counted again from the job's node list: node a with 2 tasks and node b with 3
  // give 2 nodes and 5 tasks.
  J->Request.NC = J->Request.TC = 0;
  J->Alloc.NC = J->Alloc.TC = 0;
  J->FloatingNodeCount = 0;
  for (int n = 0; n < KNLCount(&J->NodeList); n++) {
    const knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, n);
    const int TC = KNLGetTCAtIndex(&J->NodeList, n);
    J->Request.NC++;
    J->Request.TC += TC;
    if (N != nullptr && N == KSched.GN)
      J->FloatingNodeCount++;
    // A finished job keeps an allocation of 0 here; __KRMJUFinishedTimes, which must run
    // afterwards, then fills Alloc.TC from the request.
    if (__KRMJUIsActive(J->State)) {
      J->Alloc.TC += TC;
      J->Alloc.NC++;
    }
  }
}

static void __KRMJUFinishedTimes(kjob_t *J)
{
  // A job cancelled before it ever started keeps its start time of 0; any other finished job must
  // have one and gets the current time.
  if (J->StartTime == 0 && !bmisset(&J->IFlags, kjifWasCanceled)) {
    KLOGEVENT(KWM_JOB_UPDATE_NULL_STARTTIME);
    J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time);
  }
  // A completion time later than the start is trusted as reported and left alone; the rest only
  // fills in a missing or impossible one.
  if (J->CompletionTime <= J->StartTime) {
    if (J->StartTime != 0 && J->SWallTime < 1 && J->AWallTime < 1) {
      J->CompletionTime = static_cast<unsigned long>(KSched.Time);
      KLOG(7, fRM, klTRACE3, "CompletionTime for %s was set to KSched.Time (%lu)\n", J->Name,
           J->CompletionTime);
    } else {
      // A start at 1000 with 100 seconds suspended and 500 active ends at 1600. If the clock shows
      // 1550 the result is 1550, so a completion never lies in the future.
      const long End = static_cast<long>(J->StartTime) + J->SWallTime + std::max(J->AWallTime, 0L);
      J->CompletionTime = static_cast<unsigned long>(std::min(KSched.Time, End));
      KLOG(7, fRM, klTRACE3, "CompletionTime for %s was set to MIN(%lu,%lu + %ld + MAX(%ld,0))\n",
           J->Name, static_cast<unsigned long>(KSched.Time), J->StartTime, J->SWallTime,
           J->AWallTime);
    }
  }
  if (J->Alloc.TC < 1)
    J->Alloc.TC = J->Request.TC;
}

static void __KRMJUCheckpointTimeout(kjob_t *J, krm_t *R)
{
  // A manager timeout of 0 or less switches this off. With a checkpoint begun at 1000 and a
  // timeout of 300, nothing happens at 1300 and the job is ended at 1301.
  if (J->CheckpointStartTime == 0 || R->CheckpointTimeout <= 0 ||
      static_cast<long>(J->CheckpointStartTime) + R->CheckpointTimeout >= KSched.Time)
    return;
  KLOG(3, fRM, klTRACE1, "checkpoint timeout for job '%s' (%ld)\n", J->Name, R->CheckpointTimeout);
  int RC = FAILURE;
  if (bmisset(&R->Flags, krmfCkptRequeue))
    RC = KJobRequeue(J, nullptr, "checkpoint requested", nullptr, nullptr);
  else
    RC = KJobCancel(J, "KUVO_INFO:  checkpoint timeout", FALSE, nullptr, nullptr);
  // The start time doubles as the pending mark: clearing it on success prevents a second attempt,
  // and keeping it on failure makes the next update try again.
  if (RC == SUCCESS)
    J->CheckpointStartTime = 0;
  else
    KLOG(3, fRM, klTRACE1,
         "checkpoint timeout for job '%s' reached but job cannot be terminated, will retry\n",
         J->Name);
}

static void __KRMJUDeferEnd(kjob_t *J)
{
  // Leaves early when neither mark of a deferral can be present.
  if (J->EState == J->State && !bmisset(&J->Hold, khDefer))
    return;
  // Held at 1000 with a defer time of 3600, the job is still deferred at 4600 and is released at
  // 4601.
  const long Until = static_cast<long>(J->HoldTime) + KSched.DeferTime;
  KLOG(6, fRM, klTRACE2, "checking job '%s' defer time (is %ld > %ld)\n", J->Name, KSched.Time,
       Until);
  // The expected state can differ from the reported one for other reasons, so the deferral itself
  // is checked before anything is restored.
  if (Until >= KSched.Time || !__KRMJUIsDeferred(J))
    return;
  KLOGEVENT(KWM_RESTORING_DEFERRED_JOB, J->Name);
  KJobStoreEState(J, J->State);
  // A writable array, because KJobSetAttr takes its value through a non-const pointer. Only the
  // defer hold is removed; other holds stay.
  char Defer[] = "defer";
  KJobSetAttr(J, kjaHold, reinterpret_cast<void **>(Defer), kdfString, kUnset);
  J->SystemQueueTime = static_cast<unsigned long>(KSched.Time);
}

static double __KRMJUMinSpeed(const kjob_t *J)
{
  // The slowest node sets the pace of the whole job. An empty list gives 0.0, which the caller
  // takes as a reason not to scale the limit.
  double Min = 0.0;
  for (int n = 0; n < KNLCount(&J->NodeList); n++) {
    const knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, n);
    if (N != nullptr && (n == 0 || N->Speed < Min))
      Min = N->Speed;
  }
  return Min;
}

// Prepares a job for a new report: times and per-iteration marks are reset, and old metric loads
// are blanked so that they cannot pass for values of this report.
int KRMJobPreUpdate(kjob_t *J)
{
  KLOG(6, fRM, klTRACE2, "%s(%s)\n", __func__, (J != nullptr) ? J->Name : "NULL");
  if (J == nullptr)
    return FAILURE;
  J->UIteration = KSched.Iteration;
  J->MTime = J->ATime = KSched.Time;
  J->JobRank = 0;
  bmunset(&J->IFlags, kjifBillingReserveFailure);
  bmunset(&J->IFlags, kjifIsNew);
  bmunset(&J->IFlags, kjifIsEligible);
  // As many slots as a usage record holds (KGMetricCreate).
  const int Metrics = (KGMetric.Size > 0)            ? KGMetric.Size
                      : (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric]
                                                    : 32;
  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
    kxload_t *X = J->Req[i]->XURes;
    if (X == nullptr || X->GMetric == nullptr)
      continue;
    // Slot 0 is not touched, and a slot that KGMetricSlot does not return is skipped.
    for (int m = 1; m < Metrics; m++)
      if (kgmetric_t *G = KGMetricSlot(X->GMetric, m); G != nullptr)
        G->IntervalLoad = KGMETRIC_UNSET;
  }
  return SUCCESS;
}

// Settles a job after a report has been stored in it. TaskList may be null, otherwise it ends with
// -1 and may be changed here. J->Req[0] must exist, as it is read without a check. FAILURE means a
// null job or manager, or a failed UpdateMasterVC; a job cancelled outside while queued ends early
// with SUCCESS.
int KRMJobPostUpdate(kjob_t *J, int *TaskList, KJobStateEnum OldState, krm_t *R)
{
  KLOG(6, fRM, klTRACE2, "%s(%s,TaskList,%s,%s)\n", __func__, (J != nullptr) ? J->Name : "NULL",
       __KRMJUStateName(OldState), (R != nullptr) ? R->Name : "NULL");
  if (J == nullptr || R == nullptr)
    return FAILURE;

  const long Now = KSched.Time;
  J->ATime = Now;
  // When KJobDetermineTTC succeeds, only the first entry of the list is kept: 7,7,8 becomes 7.
  if (KJobDetermineTTC(J) == SUCCESS && TaskList != nullptr && TaskList[0] != -1)
    TaskList[1] = -1;
  // A routing class only passes jobs on, so its jobs are set to not-queued before any of the state
  // tests below.
  if (J->Credential.C != nullptr && J->Credential.C->FType == kqftRouting)
    KJobSetState(J, kjsNotQueued);

  // The flags start over from the job's own flags there (no copy needed here first).
  KJobUpdateFlags(J);
  if (KJobWantsSharedMem(J) == TRUE)
    KRMUpdateSharedMemJob(J);

  if (J->MinWCLimit > 0) {
    if (bmisset(&J->Flags, kjfExtendStartWallTime)) {
      J->MinWCLimit = J->OrigMinWCLimit = 0;
    } else {
      // The original limit is saved only once. On later updates WCLimit already holds the minimum,
      // and saving it again would lose the first value.
      if (J->OrigWCLimit == 0)
        J->OrigWCLimit = static_cast<unsigned long>(J->WCLimit);
      J->WCLimit = J->SpecWCLimit[0] = J->SpecWCLimit[1] = static_cast<long>(J->MinWCLimit);
    }
  }
  if (J->State == kjsRunning && J->EState == kjsStarting)
    KJobStoreEState(J, kjsRunning);

  // A start the manager refused: the scheduler started the job, the manager still has it
  // queued well after the start, and the scheduler did not take it back itself.
  const KJobStateEnum Expected = J->EState;
  const bool PrologPending = J->PrologTList != nullptr && J->PrologTList->NumItems > 0;
  // With a start at 1000 and a MaxJobStartDelay of 60, an idle report at 1060 is still taken as a
  // slow start and one at 1061 as a refusal. A pending prolog or a requeue by the scheduler also
  // explains an idle job and rules a refusal out.
  const bool Refused = __KRMJUIsActive(J->EState) && (J->State == kjsIdle || J->State == kjsHold) &&
                       !PrologPending &&
                       static_cast<long>(J->StartTime) + R->MaxJobStartDelay < Now &&
                       !bmisset(&J->IFlags, kjifWasRequeued);
  // A checkpoint begun at or after this start explains the return to the queue, so __KRMJURefused
  // then neither blames a node nor defers the job.
  const bool CkptRefusal = Refused && J->CheckpointStartTime >= J->StartTime;
  if (Refused) {
    KOWriteEvent(J, kxoJob, krelJobReject, nullptr, nullptr, nullptr);
    KLOGPUBLISH(KWM_JOB_REJECT, J->Name, "", KLogExtra(J));
  }

  if (!__KRMJUFollowPrevious(J, OldState))
    return SUCCESS;

  // A limit of -1 means unlimited. It becomes the system-wide hard limit when one is set,
  // otherwise KMAX_TIME, so later arithmetic never meets the -1.
  if (J->SpecWCLimit[1] == -1) {
    const kpu_t *P = KPar[0].L.JobPolicy;
    J->SpecWCLimit[1] = (P != nullptr && P->HLimit[kptMaxWC][0] > 0) ? P->HLimit[kptMaxWC][0]
                                                                       : KMAX_TIME;
    KLOG(3, fRM, klTRACE1, "wallclock limit set to unlimited to job %s\n", J->Name);
  }

  if (!__KRMJUIsMirrored(J) && J->Credential.C != nullptr) {
    char Detail[KMAX_LINE] = "";
    if (KJobCheckClassJLimits(J, J->Credential.C, TRUE, 0, Detail, sizeof(Detail)) == FAILURE) {
      std::string Msg = std::string("job violates class configuration '") + Detail + "'";
      if (Msg.size() >= KMAX_LINE)
        Msg.resize(KMAX_LINE - 1);
      kjob_t *JP = J;
      KJobReject(&JP, khBatch, KSched.DeferTime, khrPolicyViolation, Msg.c_str());
    }
  }

  // The limit is restored from the specified value on every update before it is scaled, so the
  // speed factor below is not applied again to a limit already scaled.
  J->SpecWCLimit[0] = J->SpecWCLimit[1];
  J->WCLimit = J->SpecWCLimit[0];
  if (bmisset(&KPar[0].Flags, kpfUseMachineSpeed) && __KRMJUIsActive(J->State)) {
    // A limit of 3600 becomes 1800 at speed 2.0 and 7200 at speed 0.5.
    const double Speed = __KRMJUMinSpeed(J);
    if (Speed > 0.0)
      J->WCLimit = static_cast<long>(static_cast<double>(J->WCLimit) / Speed);
  }
  if (J->VWCLimit > 0)
    KJobAdjustVirtualTime(J);
  KJobSetDefaults(J, bmisset(&J->IFlags, kjifNoTemplates) ? FALSE : TRUE);

  // The job's own task map stands in for the manager's list.
  std::vector<int> OwnList;
  int *TL = TaskList;
  if (bmisset(&J->IFlags, kjifCopyTaskList) || J->SubState == kjsstProlog) {
    // At most Cap - 1 entries and the terminator are written, so a list supplied by the caller
    // must have room for JobMaxTaskCount entries. Its contents are overwritten; without one,
    // OwnList provides the space and must outlive the use of TL below.
    const int Cap = std::max(KSched.JobMaxTaskCount, 1);
    if (TL == nullptr) {
      OwnList.assign(static_cast<size_t>(Cap) + 1, -1);
      TL = OwnList.data();
    }
    int T = 0;
    for (; J->TaskMap != nullptr && T < J->TaskMapSize && T < Cap - 1 && J->TaskMap[T] != -1; T++)
      TL[T] = J->TaskMap[T];
    TL[T] = -1;
    bmunset(&J->IFlags, kjifCopyTaskList);
  }

  if (__KRMJUIsActive(J->State))
    __KRMJUActive(J, TL, OldState, R);

  if (J->State == kjsSuspended) {
    if (KNLIsEmpty(&J->Req[0]->NodeList) == TRUE)
      J->Req[0]->NodeList = J->NodeList;
    for (int n = 0; n < KNLCount(&J->NodeList); n++) {
      knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, n);
      if (N != nullptr)
        N->SuspendedJCount++;
    }
  }
  // These steps keep their order: the counts are taken first, the finished times then fill an
  // empty allocation from them, and a refusal clears the allocation last.
  __KRMJUMultiReqCounts(J);
  if (__KRMJUIsFinished(J->State))
    __KRMJUFinishedTimes(J);
  if (Refused)
    __KRMJURefused(J, R, CkptRefusal, Expected);

  if (__KRMJUIsQueued(J->State) || J->State == kjsNONE)
    KJobAdjustHold(J);
  if ((OldState == kjsIdle || OldState == kjsHold) && __KRMJUIsFinished(J->State))
    __KRMJUCompletedInOnePoll(J, OldState);

  __KRMJUCheckpointTimeout(J, R);
  if (J->State != kjsRemoved && J->State != kjsCompleted && J->TermTime > 0 &&
      static_cast<long>(J->TermTime) < Now) {
    __KRMJUAddMessage(&J->MessageBuffer, "termination time reached");
    KLOG(3, fRM, klTRACE1, "termination time reached for job '%s' (%ld)\n", J->Name,
         static_cast<long>(J->TermTime));
    KJobCancel(J, "KUVO_INFO:  termination time reached", FALSE, nullptr, nullptr);
  }
  __KRMJUDeferEnd(J);

  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
    kreq_t *RQ = J->Req[i];
    // No node can run more tasks than the requirement has, so 8 per node with 4 tasks becomes 4.
    RQ->TasksPerNode = std::min(RQ->TasksPerNode, RQ->TaskCount);
    const knode_t *N = KNLReturnNodeAtIndex(&RQ->NodeList, 0);
    RQ->PtIndex = (N != nullptr) ? N->PtIndex : 0;
  }
  if (J->CPULimit == 0) {
    // A CPU limit of 0 counts as unset. The default comes from the partition of the first
    // requirement's node, set in the loop above, and from partition 1 when that one has no job
    // defaults.
    const int P = J->Req[0]->PtIndex;
    const kjob_t *D = (P > 0 && P <= KMAX_PAR) ? KPar[P].L.JobDefaults : nullptr;
    if (D == nullptr)
      D = KPar[1].L.JobDefaults;
    if (D != nullptr)
      J->CPULimit = D->CPULimit;
  }
  // The reverse of the copies made earlier: a job without a node list of its own takes over that
  // of its first requirement.
  if (KNLIsEmpty(&J->NodeList) == TRUE && KNLIsEmpty(&J->Req[0]->NodeList) == FALSE)
    J->NodeList = J->Req[0]->NodeList;
  KJobUpdateResourceCache(J, nullptr, -1, nullptr);

  if (__KRMJUIsActive(J->State)) {
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetStart, J->StartTime, FALSE);
    // A negative limit counts as 0, so converting it to unsigned cannot push the end event far
    // into the future.
    const unsigned long WC = static_cast<unsigned long>(std::max(J->SpecWCLimit[0], 0L));
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetEnd, J->StartTime + WC, FALSE);
  }
  KJobAddEffQueueDuration(J);
  const kqos_t *Q = J->Credential.Q;
  // Flags was rebuilt at the start of this update, so preemptor status gained through the
  // expansion factor has to be earned again each time.
  if (Q != nullptr && Q->XFPreemptThreshold > 0.0 &&
      (__KRMJUIsQueued(J->State) || J->State == kjsNONE) &&
      J->EffXFactor >= Q->XFPreemptThreshold)
    bmset(&J->Flags, kjfPreemptor);

  bmunset(&J->IFlags, kjifUIQ);
  // A waiting job's no-violation mark is made again by this iteration's queue housekeeping
  // (KJobCheckPriorityAccrual), which leaves an unchanged job's mark as it was: cleared here,
  // it would differ between the iteration's copies and the check walk's in every iteration.
  if (J->State != kjsIdle && J->State != kjsHold && J->State != kjsDeferred)
    bmunset(&J->IFlags, kjifNoViolation);
  KTrackingJobVerifyVMPtrs(J);
  if (J->Array != nullptr)
    KJobArrayUpdate(J);
  if (KSched.EnableHighThroughput != TRUE)
    KJobTransitionAfterUpdate(J);
  // Asked after KJobArrayUpdate, so the array's latest counts decide whether the master job is
  // complete.
  if (bmisset(&J->Flags, kjfArrayMaster) && J->Array != nullptr && J->Array->IsFinished())
    J->CompletionTime = static_cast<unsigned long>(Now);

  KJobCheckHostListParameters(J);
  KJobVerifyPolicyStructures(J);
  if (J->UpdateMasterVC() == FAILURE)
    return FAILURE;
  if (bmisset(&KSched.Flags, kschedfExportJobVarsToEnv))
    J->ExportInternalVars();
  return SUCCESS;
}
