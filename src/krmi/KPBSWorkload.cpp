// The PBS-family driver's workload query: job load and update from the server's job status
// records, and the retiring of jobs the server no longer reports.
#include "KPBSJob.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "KCPLoad.h"
#include "KCred.h"
#include "KGMetric.h"
#include "KJob.h"
#include "KJobClass.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobName.h"
#include "KJobPBS.h"
#include "KJobPBSTaskList.h"
#include "KJobProcess.h"
#include "KJobProlog.h"
#include "KJobQueue.h"
#include "KJobReject.h"
#include "KJobReq.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobUsage.h"
#include "KJRMX.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KPBSAPI.h"
#include "KQOSAccess.h"
#include "KQOSReject.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KUSize.h"
#include "KRsvJob.h"
#include "KSysAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Walks the job records in R->PBS.WData and brings the job table in line with them.
// KPBSWorkloadQuery names and filters each record, then sends active ones to __KPBSActiveRecord
// and finished ones to __KPBSDoneRecord. These find or create the job and run KPBSJobUpdate or
// KPBSJobLoad between the manager's pre and post steps. Jobs that a whole list leaves out are
// retired last, judged by the ATime and UIteration stamps of each job. The kjifRanEpilog flag and
// the job's substate are shared by the paths, so that an epilogue is launched once and then only
// followed.
static bool __PWIsDone(int S) { return S == kjsRemoved || S == kjsCompleted || S == kjsVacated; }
static bool __PWIsActive(int S) { return S == kjsStarting || S == kjsRunning; }
static const char *__PWStr(const char *S) { return (S != nullptr) ? S : "NULL"; }

// Turns a size text into megabytes, rounded down: 2048 KB gives 2 and 1023 KB gives 0. Text that
// cannot be read or a size beyond an int also gives 0.
static int __PWMB(const char *Text)
{
  long KB = 0;
  if (KPBSGetResKValChecked(Text, &KB) == FAILURE || (KB >> 10) > INT_MAX)
    return 0;
  return static_cast<int>(KB >> 10);
}

static void __PWLogAttr(const attrl *A)
{
  KLOG(7, fPBS, klTRACE2, "PBS attribute '%s'  value: '%s'  (r: %s)\n", __PWStr(A->name),
       __PWStr(A->value), __PWStr(A->resource));
}

static bool __PWHasEpilog(const kjob_t *J)
{
  return J->EpilogTList != nullptr && J->EpilogTList->NumItems > 0;
}

// State of the first epilogue trigger; ktsNONE without one.
static int __PWEpilogState(const kjob_t *J)
{
  if (!__PWHasEpilog(J))
    return 0;
  const ktrig_t *T = static_cast<ktrig_t *>(KUArrayListGetPtr(J->EpilogTList, 0));
  return (T != nullptr) ? T->State : 0;
}

// Start-time estimate of an active job from what the server reported.
static unsigned long __PWEstimateStart(const kjob_t *J, const ktrma_t *TA, bool UseSubmit)
{
  // Lower bounds come first and upper bounds last, so the estimate ends neither after the job's
  // last change nor in the future. With Now 1000, walltime 300 gives 700, an etime of 750 raises
  // it to 750, and an mtime of 740 brings it down to 740.
  const unsigned long Now = static_cast<unsigned long>(KUSchedClock());
  unsigned long S = Now;
  if (TA->WallTime > 0)
    S = Now - std::min(static_cast<unsigned long>(TA->WallTime), Now);
  if (TA->ETime != 0)
    S = std::max(S, TA->ETime);
  if (UseSubmit && J->SubmitTime != 0)
    S = std::max(S, J->SubmitTime);
  if (TA->MTime != 0)
    S = std::min(S, TA->MTime);
  return std::min(S, Now);
}

// -- load

int KPBSJobLoad(const char *JobName, batch_status *PJob, kjob_t **JP, int *TaskList, krm_t *R)
{
  // Fills a new job from its server record: state, then attributes, then what follows from them
  // (start time, task count, limits) and finally credentials and QoS. A rejection can clear *JP,
  // so J is read again from it after each step that may reject.
  KLOG(7, fPBS, klTRACE1, "%s(%s,%s,JP,TaskList,%s)\n", __func__, __PWStr(JobName),
       (PJob != nullptr) ? __PWStr(PJob->name) : "NULL", (R != nullptr) ? R->Name : "NULL");
  // -1 ends a task list, so the caller sees an empty one unless exec_host fills it.
  if (TaskList != nullptr)
    TaskList[0] = -1;
  if (JP == nullptr || *JP == nullptr || PJob == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  ktrma_t TA{};
  KJobStateEnum State = kjsNONE;
  kbitmap_t Flags{};
  __KPBSJobGetState(PJob, nullptr, &State, &Flags, nullptr, nullptr);
  KJobSetState(J, State);
  bmor(&J->IFlags, &Flags);
  if (J->Req[0] == nullptr) {
    kreq_t *RQ = nullptr;
    if (KReqCreate(J, &RQ) == FAILURE)
      return FAILURE;
    KRMReqPreLoad(RQ, R);
  }
  kreq_t *RQ = J->Req[0];
  // The counts are built up from the attributes below, so values left from the pre-load must not
  // mix in. One processor per task is the starting point.
  RQ->NodeCount = 0;
  RQ->TaskCount = 0;
  RQ->TasksPerNode = 0;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = 0;
  for (attrl *A = PJob->attribs; A != nullptr; A = A->next) {
    __PWLogAttr(A);
    // The first attribute that cannot be applied ends the load; the caller then puts the job on
    // hold if it still exists.
    if (KPBSJobSetAttr(J, R, A, nullptr, &TA, TaskList, FALSE, nullptr) == FAILURE) {
      KLOG(3, fPBS, klALERT, "cannot apply attribute '%s' of PBS job '%s'\n", __PWStr(A->name),
           J->Name);
      return FAILURE;
    }
  }
  const unsigned long Now = static_cast<unsigned long>(KUSchedClock());
  // The server's clock may run ahead of this one; a submit time in the future is brought back to
  // now.
  J->SubmitTime = std::min(J->SubmitTime, Now);
  if ((__PWIsActive(J->State) || J->State == kjsSuspended || J->State == kjsStaging) &&
      J->StartTime == 0) {
    // The record may lack a start time for a job that already holds resources, so it is worked out
    // from walltime, etime, submit time and mtime.
    J->StartTime = __PWEstimateStart(J, &TA, true);
    J->DispatchTime = J->StartTime;
  }
  // Has to follow the attribute loop, since it works with the totals gathered in TA.
  KPBSJobAdjustResources(J, &TA, R);
  if (J->Request.TC == 0) {
    KLOG(3, fPBS, klALERT, "no job task info located for job '%s' (assigning taskcount to 1)\n",
         J->Name);
    J->Request.TC = 1;
    RQ->TaskCount = 1;
  }
  // Without a wallclock limit, the CPU limit is shared out over the tasks: 7200 seconds over 4
  // tasks gives 1800. The lower bound of 1 keeps the divisor above zero.
  if (TA.WCLimit == 0 && J->CPULimit > 0) {
    J->SpecWCLimit[0] = J->CPULimit / std::max(J->Request.TC, 1);
    J->SpecWCLimit[1] = J->SpecWCLimit[0];
  }
  // A missing group gets a stand-by entry, so that a job is normally turned away here only for a
  // missing user.
  if (J->Credential.G == nullptr)
    KGroupAdd("[DEFAULT]", &J->Credential.G);
  if (J->Credential.U == nullptr || J->Credential.G == nullptr) {
    KLOGEVENT(KWM_UNABLE_TO_AUTHENTICATE_JOB, J->Name,
              (J->Credential.U != nullptr) ? J->Credential.U->Name : "NULL",
              (J->Credential.G != nullptr) ? J->Credential.G->Name : "NULL");
    KJobReject(JP, khBatch, 0, khrCredAccess, "job requests invalid user/group");
    if (*JP == nullptr)
      return FAILURE;
    // Without a policy, or with cancel, hold or ignore, the load ends here; under another policy
    // the job goes on loading despite the rejection.
    const kbitmap_t *P = KJobGetRejectPolicy(*JP);
    if (P == nullptr || bmisclear(P) || bmisset(P, kjrpCancel) || bmisset(P, kjrpHold) ||
        bmisset(P, kjrpIgnore))
      return FAILURE;
  }
  J = *JP;
  // Tested again because a rejected job can get this far without a user or group.
  if (J->Credential.U != nullptr && J->Credential.G != nullptr) {
    const char *AName = (J->Credential.A != nullptr) ? J->Credential.A->Name : "";
    if (KJobSetCreds(J, J->Credential.U->Name, J->Credential.G->Name, AName, FALSE, nullptr) ==
        FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_SET_CREDENTIALS, J->Name, J->Credential.U->Name,
                J->Credential.G->Name, AName);
      char M[KMAX_LINE];
      snprintf(M, sizeof(M), "job not authorized to access requested account '%s'", AName);
      KJobReject(JP, khBatch, 0, khrCredAccess, M);
      if (*JP == nullptr)
        return FAILURE;
      // Hold is not in this list, unlike the check above, so a job held for its account still
      // loads to the end.
      const kbitmap_t *P = KJobGetRejectPolicy(*JP);
      if (P == nullptr || bmisclear(P) || bmisset(P, kjrpCancel) || bmisset(P, kjrpIgnore))
        return FAILURE;
    }
  }
  J = *JP;
  kqos_t *QDef = nullptr;
  if (KQOSGetAccess(J, J->QOSRequested, nullptr, nullptr, &QDef) == SUCCESS) {
    // The requested QoS wins; without a request the job gets the default found by KQOSGetAccess.
    KJobSetQOS(J, (J->QOSRequested != nullptr) ? J->QOSRequested : QDef);
  } else {
    // Under the ignore policy the job falls back to the default QoS. KQOSReject is called in
    // either case.
    if (bmisset(&KSched.QOSRejectPolicyBM, kjrpIgnore))
      KJobSetQOS(J, QDef);
    KQOSReject(J, khBatch, KSched.DeferTime, "job requests invalid QoS");
  }
  KLocalJobInit(J);
  return SUCCESS;
}

// -- update

// Usage values an update collects before it scales them per task.
struct __kpbsupd_t {
  long WallTime = 0, CPUTime = 0, CPUPercent = 0;
  int ReqMem = 0, ReqSwap = 0, ReqFile = 0, NodeCt = 0, NCPUs = 1;
  // These tell an attribute that was absent from one that was reported as zero.
  bool HasWallLimit = false, HasDepend = false;
};

// TRUE when the resource name Res is a non-empty leading part of Word ("proc" of "procs").
static bool __PWLeadOf(const char *Res, const char *Word)
{
  const size_t L = strlen(Res);
  return L > 0 && L <= strlen(Word) && strncmp(Res, Word, L) == 0;
}

// One "Resource_List" resource at update.
static void __KPBSUpdateResource(kjob_t *J, krm_t *R, attrl *A, __kpbsupd_t *U)
{
  const char *Res = (A->resource != nullptr) ? A->resource : "";
  const char *V = (A->value != nullptr) ? A->value : "";
  kreq_t *RQ = J->Req[0];
  // The partition index is checked against the table's range before it is used.
  const bool SharedMem = R != nullptr && R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR &&
                         bmisset(&KPar[R->PtIndex].Flags, kpfSharedMem);
  // requests that only the load reads keep their loaded values
  static const char *const LoadOnly[] = {"neednodes", "select", "place", "gpus",
                                         "mics",      "host",   "pcput", "other"};
  for (const char *L : LoadOnly)
    if (strcmp(Res, L) == 0)
      return;
  if (strcasecmp(Res, "opsys") == 0 || strcasecmp(Res, "os") == 0 || strcasecmp(Res, "nice") == 0)
    return;
  if (strcmp(Res, "arch") == 0) {
    RQ->Arch = KUMAGetIndex(keArch, V, kAdd);
  } else if (strcmp(Res, "nodect") == 0) {
    if (!SharedMem) {
      // Clamped so that a negative or huge count fits an int. The task counts below are only
      // raised by it, not lowered.
      U->NodeCt = static_cast<int>(std::clamp(KPBSNum(V), 0L, static_cast<long>(INT_MAX)));
      J->Request.TC = std::max(J->Request.TC, U->NodeCt);
      // With several requests the node count cannot be pinned on the first one, so only a job with
      // a single request takes it.
      if (J->Req[1] == nullptr)
        RQ->TaskCount = std::max(RQ->TaskCount, U->NodeCt);
    }
  } else if (strcmp(Res, "nodes") == 0) {
    // The task list parser takes a writable buffer, so it gets a copy and not the server's record.
    std::string Copy = V;
    char EMsg[KMAX_LINE] = "";
    if (KJobGetPBSTaskList(J, Copy.data(), nullptr, FALSE, TRUE, TRUE, FALSE, R, EMsg) ==
        FAILURE) {
      KMBAdd(&J->MessageBuffer, EMsg, nullptr, kmbtNONE, 0, 0, nullptr);
      // A node request that cannot be read leaves the job in the table but on hold, with the
      // reason in its messages.
      KJobSetHold(J, khBatch, 0, khrNoResources, EMsg);
    }
  } else if (strncmp(Res, "mpp", 3) == 0) {
    KPBSSetMPPJobAttr(J, Res, V, RQ);
  } else if (__PWLeadOf(Res, "procs") || __PWLeadOf(Res, "partition") ||
             __PWLeadOf(Res, "procs_bitmap")) {
    // The order settles short forms that fit several names: "proc" begins both "procs" and
    // "procs_bitmap" and is taken as procs, while "procs_b" fits only the last.
    const int XA = __PWLeadOf(Res, "procs")       ? kxaProcs
                   : __PWLeadOf(Res, "partition") ? kxaPMask
                                                  : kxaProcsBitmap;
    KJobProcessExtensionString(J, V, XA, nullptr, nullptr);
  } else if (strcmp(Res, "vcores") == 0) {
    if (KPBSJobApplyVCores(J, R, V) == FAILURE)
      KLOG(3, fPBS, klALERT, "cannot apply vcores request '%.64s' of job %s\n", V, J->Name);
  } else if (strcmp(Res, "pmem") == 0) {
    // Per-task value, stored at once. The "mem" value below covers the whole job and waits in U
    // until the task count is known.
    RQ->DRes.Mem = __PWMB(V);
    // The requirement is rewritten only when the value changed, so an unchanged request keeps the
    // comparison it has.
    if (RQ->ReqNR[krMem] != RQ->DRes.Mem) {
      RQ->ReqNR[krMem] = RQ->DRes.Mem;
      RQ->ReqNRC[krMem] = kcmpGE;
    }
  } else if (strcmp(Res, "pvmem") == 0) {
    RQ->DRes.Swap = __PWMB(V);
    if (RQ->ReqNR[krSwap] != RQ->DRes.Swap) {
      RQ->ReqNR[krSwap] = RQ->DRes.Swap;
      RQ->ReqNRC[krSwap] = kcmpGE;
    }
  } else if (strcmp(Res, "mem") == 0) {
    // A shared memory partition keeps the job's total on the request; elsewhere it is divided by
    // the tasks at the end of the update.
    if (SharedMem)
      RQ->ReqMem = __PWMB(V);
    else
      U->ReqMem = __PWMB(V);
  } else if (strcmp(Res, "vmem") == 0) {
    U->ReqSwap = __PWMB(V);
  } else if (strcmp(Res, "file") == 0) {
    // Depending on the setting, the size is for the whole job and divided later, or already per
    // task and stored directly.
    if (KSched.FileRequestIsJobCentric)
      U->ReqFile = __PWMB(V);
    else
      RQ->DRes.Disk = __PWMB(V);
  } else if (strcmp(Res, "walltime") == 0) {
    const long S = __KPBSTimeVal(V);
    U->HasWallLimit = true;
    if (S != J->SpecWCLimit[1]) {
      // A shorter limit pulls in the end of the reservation: start 1000 with a limit cut from 3600
      // to 1800 ends at 2800. This has to run before SpecWCLimit is overwritten, since it compares
      // with the old limit.
      if (J->Rsv != nullptr && S < J->SpecWCLimit[0])
        J->Rsv->EndTime = J->Rsv->StartTime + S;
      J->SpecWCLimit[0] = S;
      J->SpecWCLimit[1] = S;
    }
  } else if (strcmp(Res, "ncpus") == 0) {
    // The flag also tells the end of KPBSJobUpdate to leave the task count alone and not replace
    // it with the node list's sum.
    bmset(&J->IFlags, kjifPBSNCPUSSpecified);
    if (J->Req[1] == nullptr && !bmisset(&J->Flags, kjfAllProcs) && R != nullptr) {
      std::string Copy = V;
      __KPBSProcessNCPUs(J, RQ, R, Copy.data(), &U->NCPUs);
    }
  } else if (strcmp(Res, "cput") == 0) {
    J->CPULimit = __KPBSTimeVal(V);
  } else if (strcmp(Res, "size") == 0) {
    KJobSetAttr(J, kjaSize, (void **)V, kdfString, kSet);
  } else if (strcmp(Res, "cpuclock") == 0) {
    KReqSetAttr(J, RQ, krqaCPUClock, (void **)V, kdfString, kSet);
  } else if (strcmp(Res, "maxmem") == 0) {
    J->MaxJobMem = static_cast<int>(std::clamp(KURSpecToL(V, kvmMega, kvmMega), 0L,
                                               static_cast<long>(INT_MAX)));
  } else if (strcasecmp(Res, "x") == 0) {
    KJobSetAttr(J, kjaRMXString, (void **)V, kdfString, kAdd);
  } else if (strcmp(Res, "software") == 0 || strcmp(Res, "gres") == 0) {
    // the same generic-resource list as at load
    KPBSJobSetAttr(J, R, A, nullptr, nullptr, nullptr, FALSE, nullptr);
  } else if (strcmp(V, "True") == 0 || strcmp(V, "False") == 0) {
    // A resource not matched above whose value is True or False is taken as a node feature:
    // "bigmem" with True requires it, with False it excludes it.
    KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)Res, kdfString, kSet);
    if (strcmp(V, "False") == 0)
      RQ->ReqFMode = kclNOT;
  } else if (Res[0] != '\0') {
    // What is left is passed on as "name=value" if its name begins with a known extension keyword,
    // without regard to case. The first match ends the search, and names without a match are
    // ignored.
    for (int I = 1; KRMXAttr[I] != nullptr; I++) {
      if (strncasecmp(Res, KRMXAttr[I], strlen(KRMXAttr[I])) == 0) {
        const std::string T = std::string(Res) + "=" + V;
        KJobSetAttr(J, kjaRMXString, (void **)T.c_str(), kdfString, kAdd);
        break;
      }
    }
  }
}

// Reads one attribute of a finished job at update.
static void __KPBSUpdateDone(kjob_t *J, krm_t *R, attrl *A, int *TaskList)
{
  // Takes over only the exit status, output paths, messages and used resources, so a final record
  // cannot change what the job had asked for.
  const char *N = A->name;
  const char *Res = (A->resource != nullptr) ? A->resource : "";
  kreq_t *RQ = J->Req[0];
  if (strcmp(N, "exit_status") == 0) {
    J->CompletionCode = static_cast<int>(KPBSNum(A->value));
    // The flag set here decides in __KPBSDoneRecord whether the job ends as removed or as
    // completed.
    if (J->CompletionCode == 271)
      bmset(&J->IFlags, kjifWasCanceled);
  } else if (strcmp(N, "Error_Path") == 0 || strcmp(N, "Output_Path") == 0 ||
             strcmp(N, "completed_time") == 0) {
    KPBSJobSetAttr(J, R, A, nullptr, nullptr, TaskList, FALSE, nullptr);
  } else if (strcmp(N, "sched_hint") == 0 || strcmp(N, "comment") == 0) {
    if (A->value != nullptr)
      KMBAdd(&J->MessageBuffer, A->value, nullptr, kmbtNONE, 0, 0, nullptr);
  } else if (strcmp(N, "resources_used") == 0 && RQ != nullptr) {
    if (strcmp(Res, "walltime") == 0) {
      // Stored directly as the job's final walltime; the per-task scaling of an active job is not
      // reached for a finished one.
      RQ->RMWTime = static_cast<unsigned long>(__KPBSTimeVal(A->value));
      KLOG(7, fPBS, klTRACE1, "walltime for job %s in state %s: %ld (%s)\n", J->Name,
           KJobState[J->State], static_cast<long>(RQ->RMWTime), __PWStr(A->value));
    } else if (strcmp(Res, "mem") == 0 && RQ->URes != nullptr) {
      RQ->URes->Mem = __PWMB(A->value);
    } else if (strcmp(Res, "vmem") == 0 && RQ->URes != nullptr) {
      RQ->URes->Swap = __PWMB(A->value);
    } else if (strcmp(Res, "cput") == 0) {
      J->CPUTime = static_cast<int>(std::clamp(__KPBSTimeVal(A->value), 0L, static_cast<long>(INT_MAX)));
    }
  }
}

// Applies one server record to a known job. The state is settled first because it decides how the
// attributes are read: a finished job goes through __KPBSUpdateDone, others collect usage in U,
// which is scaled per task after the loop. Callers that want the final values must set a finished
// state before the call.
int KPBSJobUpdate(batch_status *PJob, kjob_t **JP, int *TaskList, krm_t *R)
{
  KLOG(7, fPBS, klTRACE1, "%s(%s,%s,TaskList,%s)\n", __func__,
       (PJob != nullptr) ? __PWStr(PJob->name) : "NULL",
       (JP != nullptr && *JP != nullptr) ? (*JP)->Name : "NULL", (R != nullptr) ? R->Name : "NULL");
  if (JP == nullptr || *JP == nullptr || PJob == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  const KJobStateEnum OldState = J->State;
  if (TaskList != nullptr)
    TaskList[0] = -1;
  KJobStateEnum State = kjsNONE;
  kbitmap_t Flags{};
  __KPBSJobGetState(PJob, nullptr, &State, &Flags, nullptr, nullptr);
  if (J->Req[0] == nullptr) {
    kreq_t *RQ = nullptr;
    if (KReqCreate(J, &RQ) == FAILURE)
      return FAILURE;
    KRMReqPreLoad(RQ, R);
  }
  // A finished state is final here and the record cannot bring the job back to life.
  if (!__PWIsDone(J->State)) {
    // A running prologue may change the reported state, so it is looked at before the state is
    // applied.
    if (J->SubState == kjsstProlog)
      KJobCheckProlog(J, &State);
    bmor(&J->IFlags, &Flags);
    const long Now = KUSchedClock();
    // Covers the gap in which the server still reports a started job as idle. With a start at 1000
    // and a limit of 60, idle is ignored until 1060; a limit of 0 turns this off.
    if (R != nullptr && bmisset(&R->Flags, krmfASyncStart) && __PWIsActive(J->State) &&
        State == kjsIdle && R->PBS.MaxASyncJobStartTime != 0 &&
        Now < static_cast<long>(J->StartTime) + R->PBS.MaxASyncJobStartTime) {
      // a just-started job keeps its state until the server reports it running
    } else if ((State == kjsIdle || State == kjsCompleted) && J->State == kjsRunning &&
               __PWHasEpilog(J)) {
      // pending epilogue triggers keep it running
    } else if (__PWIsActive(J->State) && State == kjsRemoved) {
      // A job that was active here and is gone at the server counts as vacated, which
      // __KPBSDoneRecord later leaves as it is.
      KJobSetState(J, kjsVacated);
    } else {
      KJobSetState(J, State);
    }
    if (J->State != OldState) {
      KLOGEVENT(KWM_JOB_CHANGED_STATES, J->Name, KJobState[OldState], KJobState[J->State]);
      J->MTime = KUSchedClock();
    }
  }
  ktrma_t TA{};
  __kpbsupd_t U;
  // Usage and the per-task values below concern the first request only.
  kreq_t *RQ = J->Req[0];
  for (attrl *A = PJob->attribs; A != nullptr; A = A->next) {
    if (A->name == nullptr)
      continue;
    __PWLogAttr(A);
    const char *N = A->name;
    const char *Res = (A->resource != nullptr) ? A->resource : "";
    if (__PWIsDone(J->State)) {
      __KPBSUpdateDone(J, R, A, TaskList);
      continue;
    }
    if (strcmp(N, "comment") == 0 || strcmp(N, "etime") == 0 || strcmp(N, "mtime") == 0 ||
        strcmp(N, "qtime") == 0 || strcmp(N, "session_id") == 0) {
      // These pass TA, since the times in them feed the start estimate after the loop.
      KPBSJobSetAttr(J, R, A, nullptr, &TA, TaskList, FALSE, nullptr);
    } else if (strcmp(N, "exec_host") == 0) {
      // Only an active job holds the hosts listed here, so the task list stays empty for others.
      if (__PWIsActive(J->State) && TaskList != nullptr && A->value != nullptr) {
        std::string Copy = A->value;
        int rc;
        if (KJobWantsSharedMem(J) == TRUE)
          rc = KJobGetSelectPBSTaskList(J, Copy.c_str(), TaskList, TRUE, TRUE);
        else
          rc = KJobParsePBSExecHost(J, R, Copy.data(), TaskList, nullptr);
        // A list read only in part must not be used, so it is marked empty again.
        if (rc == FAILURE)
          TaskList[0] = -1;
      }
    } else if (strcmp(N, "resources_used") == 0) {
      const long V = __KPBSTimeVal(A->value);
      if (strcmp(Res, "walltime") == 0) {
        U.WallTime = V;
        KLOG(7, fPBS, klTRACE1, "walltime for job %s in state %s: %ld (%s)\n", J->Name,
             KJobState[J->State], V, __PWStr(A->value));
      } else if (strcmp(Res, "cpupercent") == 0) {
        if (__PWIsActive(J->State))
          U.CPUPercent = KPBSNum(A->value);
      } else if (strcmp(Res, "mem") == 0) {
        if (__PWIsActive(J->State) && RQ->URes != nullptr)
          RQ->URes->Mem = __PWMB(A->value);
      } else if (strcmp(Res, "vmem") == 0) {
        if (__PWIsActive(J->State) && RQ->URes != nullptr)
          RQ->URes->Swap = __PWMB(A->value);
      } else if (strcmp(Res, "cput") == 0) {
        if (__PWIsActive(J->State)) {
          U.CPUTime = V;
          // The job keeps its total CPU time, while the copy in U is scaled per task further down.
          J->CPUTime = static_cast<int>(std::clamp(V, 0L, static_cast<long>(INT_MAX)));
        }
      }
    } else if (strcmp(N, "Execution_Time") == 0 || strcmp(N, "Mail_Points") == 0) {
      KPBSJobSetAttr(J, R, A, nullptr, nullptr, TaskList, FALSE, nullptr);
    } else if (strcmp(N, "queue") == 0) {
      const char *V = A->value;
      // Class and class defaults are touched only when the queue differs, so an update does not
      // lay the defaults over the job again each time.
      if (V == nullptr || J->Credential.C == nullptr || strcmp(J->Credential.C->Name, V) != 0) {
        if (V != nullptr && KJobSetAttr(J, kjaClass, (void **)V, kdfString, kSet) == SUCCESS)
          KJobApplyClassDefaults(J);
      }
    } else if (strcmp(N, "depend") == 0) {
      KPBSJobSetAttr(J, R, A, nullptr, nullptr, TaskList, FALSE, nullptr);
      U.HasDepend = true;
    } else if (strcmp(N, "Resource_List") == 0) {
      __KPBSUpdateResource(J, R, A, &U);
    } else if (KPBSJobSetAttr(J, R, A, nullptr, nullptr, TaskList, FALSE, nullptr) == FAILURE) {
      return FAILURE;
    }
  }
  // A dependency set by the server and no longer reported has been met or withdrawn there, so it
  // is dropped here. Dependencies without the flag stay.
  if (!U.HasDepend && bmisset(&J->IFlags, kjifRMManagedDepend)) {
    KJobDependDestroy(J);
    bmunset(&J->IFlags, kjifRMManagedDepend);
  }
  // The scaling below is for usage of live jobs; a finished job keeps the final values just read.
  if (__PWIsDone(J->State))
    return SUCCESS;
  // The same sharing of the CPU limit as at load, repeated because the task count may have changed
  // since.
  if (!U.HasWallLimit && J->CPULimit > 0) {
    J->SpecWCLimit[0] = J->CPULimit / std::max(J->Request.TC, 1);
    J->SpecWCLimit[1] = J->SpecWCLimit[0];
  }
  if (__PWIsActive(J->State) || J->State == kjsSuspended || J->State == kjsStaging) {
    if (J->StartTime == 0) {
      TA.WallTime = U.WallTime;
      // Submit time is left out of this estimate, unlike at load.
      J->StartTime = __PWEstimateStart(J, &TA, false);
      J->DispatchTime = J->StartTime;
    }
  }
  const long Now = KUSchedClock();
  // Kept at zero or above in case the start time lies ahead of the clock.
  const long Elapsed = std::max(Now - static_cast<long>(J->StartTime), 0L);
  KLOG(7, fPBS, klTRACE1, "job %s starttime: %ld (%ld)  presenttime: %ld  wclimit: %ld  mtime: "
       "%ld  etime: %ld  walltime: %ld  state: %s\n", J->Name, static_cast<long>(J->StartTime),
       Elapsed, Now, J->SpecWCLimit[0], static_cast<long>(TA.MTime), static_cast<long>(TA.ETime),
       U.WallTime, KJobState[J->State]);
  if (U.NodeCt > 1 && U.NCPUs > 1)
    RQ->DRes.Procs = 1;
  bool RealCPU = false;
  const int TC = RQ->TaskCount;
  // Guards the divisions below; without tasks the collected totals are not spread.
  if (TC >= 1) {
    if (U.CPUPercent > 0)
      U.CPUPercent /= TC;
    // Without reported CPU time, a manager flagged krmfAutoURes is given the figure of one
    // processor fully used since the start, in hundredths of a second.
    if (U.CPUTime < 1) {
      if (R != nullptr && bmisset(&R->Flags, krmfAutoURes))
        U.CPUTime = (Elapsed > 0) ? 100 * Elapsed : 100;
    } else {
      // From here on CPUTime is per task and in hundredths of a second: 600 seconds over 4 tasks
      // becomes 15000.
      U.CPUTime = static_cast<long>(U.CPUTime * 100.0 / TC);
      // Marks CPU time that was really measured, as opposed to the estimate above.
      RealCPU = U.WallTime > 0;
    }
    // A share of zero means that no usable value was reported and leaves the request alone. A
    // total of 4096 MB over 4 tasks gives 1024, which is copied to the reservation so both demand
    // the same.
    if (U.ReqMem / TC != 0 && U.ReqMem / TC != RQ->DRes.Mem) {
      RQ->DRes.Mem = U.ReqMem / TC;
      if (J->Rsv != nullptr)
        J->Rsv->DRes.Mem = RQ->DRes.Mem;
    }
    if (U.ReqSwap / TC > 0)
      RQ->DRes.Swap = U.ReqSwap / TC;
    if (RQ->URes != nullptr && RQ->LURes != nullptr) {
      if (RQ->URes->Mem > 0) {
        RQ->URes->Mem /= TC;
        RQ->LURes->Mem /= TC;
      }
      if (RQ->URes->Swap > 0) {
        RQ->URes->Swap /= TC;
        RQ->LURes->Swap /= TC;
      }
    }
    // The disk request only grows here; a smaller share does not lower it.
    if (U.ReqFile / TC > RQ->DRes.Disk)
      RQ->DRes.Disk = U.ReqFile / TC;
  }
  if (__PWIsActive(J->State) && RQ->URes != nullptr && RQ->LURes != nullptr) {
    // The active walltime does not go backwards, even if the server reports a smaller value.
    J->AWallTime = std::max(J->AWallTime, U.WallTime);
    if (U.CPUPercent > 0)
      RQ->URes->Procs = static_cast<int>(U.CPUPercent);
    if (U.CPUPercent <= 4 && U.CPUTime > 0.1 && U.WallTime > 0) {
      // Hundredths of CPU seconds divided by wall seconds give percent of a processor: 15000 / 300
      // is 50. An estimated CPU time is not used for this.
      if (RealCPU)
        RQ->URes->Procs = static_cast<int>(U.CPUTime / U.WallTime);
    } else if (U.CPUPercent == 0 && U.WallTime > 0) {
      RQ->URes->Procs = static_cast<int>(U.CPUTime / U.WallTime);
    } else {
      // The bound of 1 keeps a job started this very second from dividing by zero.
      RQ->URes->Procs = static_cast<int>(U.CPUTime / std::max(Elapsed, 1L));
    }
    RQ->RMWTime = static_cast<unsigned long>(std::max(U.WallTime, 0L));
    RQ->LURes->Procs = static_cast<int>(std::clamp(U.CPUTime, 0L, static_cast<long>(INT_MAX)));
  }
  if (KNLHasNodes(&J->NodeList)) {
    // Only a job that asked for a number of nodes has that number counted again; for others it
    // stays zero. The answer is taken before the counter is reset.
    const bool Recount = J->Request.NC > 0;
    if (Recount)
      J->Request.NC = 0;
    J->Alloc.NC = 0;
    J->FloatingNodeCount = 0;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&J->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
      // Nodes of the shared partition count as floating and not towards the requested nodes, yet
      // an active job still counts them as allocated.
      if (N->PtIndex == KSched.SharedPtIndex)
        J->FloatingNodeCount++;
      else if (Recount)
        J->Request.NC++;
      if (__PWIsActive(J->State))
        J->Alloc.NC++;
    }
    const int Sum = KNLSumTC(&J->NodeList);
    // An explicit ncpus request keeps its task count, which the sum over the nodes need not match.
    if (!bmisset(&J->IFlags, kjifPBSNCPUSSpecified)) {
      J->Request.TC = Sum;
      if (__PWIsActive(J->State))
        J->Alloc.TC = Sum;
    }
  }
  return SUCCESS;
}

// -- workload query

void __KPBSPrintJobListToLog(const batch_status *Data)
{
  std::string Line;
  for (const batch_status *B = Data; B != nullptr; B = B->next)
    Line += std::string(__PWStr(B->name)) + ",";
  KLOG(7, fPBS, klINFO, "Job list returned from Ravlen: %s\n", Line.c_str());
}

// TRUE when Name passes the filter pair (only Spec, none of Ign); empty lists let all pass.
static bool __PWPasses(const char *Name, const std::vector<std::string> &Spec,
                     const std::vector<std::string> &Ign)
{
  // Once Spec has entries it decides alone, and Ign is not looked at.
  if (!Spec.empty())
    return std::find(Spec.begin(), Spec.end(), Name) != Spec.end();
  return std::find(Ign.begin(), Ign.end(), Name) == Ign.end();
}

static void __KPBSHoldUnloaded(kjob_t *J, const char *SpecJobName)
{
  // Keeps a job that failed to load visible, on hold for the defer time, with the reason on
  // record.
  char M[KMAX_LINE];
  snprintf(M, sizeof(M), "ERROR:   cannot load PBS job '%s' - contact Administrator\n",
           SpecJobName);
  KLOGEVENT(KWM_UNABLE_LOAD_PBS_JOB, SpecJobName);
  KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, M);
}

// Launches the epilogue, or follows it; sets *RecState and the job's state the way the
// active-record and no-longer-reported paths share. FALSE when the epilogue has finished.
static void __KPBSEpilogStep(kjob_t *J, KJobStateEnum *RecState, KJobStateEnum Finished)
{
  // The first visit launches the epilogue and marks it as run; later visits only follow it, so it
  // cannot start twice.
  if (!bmisset(&J->IFlags, kjifRanEpilog) && J->SubState != kjsstEpilog) {
    KJobStoreState(J, kjsRunning);
    *RecState = kjsRunning;
    KJobLaunchEpilog(J);
    J->SubState = kjsstEpilog;
    bmset(&J->IFlags, kjifRanEpilog);
    return;
  }
  // Brings the trigger's state up to date before it is read on the next line.
  KJobCheckEpilog(J);
  const int T = __PWEpilogState(J);
  if (T == ktsActive || T == ktsLaunched) {
    KJobStoreState(J, kjsRunning);
    *RecState = kjsRunning;
    J->SubState = kjsstEpilog;
    return;
  }
  // The trigger is no longer active, so the job takes the end state its caller chose.
  KJobStoreState(J, Finished);
  *RecState = Finished;
  J->SubState = kjsstNONE;
}

// An active record (idle, starting, running, held, staging, suspended).
static void __KPBSActiveRecord(krm_t *R, batch_status *JP, const char *SpecJobName,
                               const char *JName, KJobStateEnum RecState, const kbitmap_t *Flags,
                               int *TaskList, int *NWCount)
{
  // A job found under its server name is updated; otherwise it is created and loaded. In both
  // cases the flags from the record are added after the attributes have been read.
  kjob_t *J = nullptr;
  if (KJobFind(SpecJobName, &J, kjsmBasic) == SUCCESS && J != nullptr) {
    // A list asked for before the server's own last change of the job (a cancel, start,
    // hold, release or requeue) does not undo it: the next list shows the job as it is.
    if (KJobReportIsStale(J, R->PBS.WReadAt)) {
      KLOG(7, fPBS, klTRACE1, "job %s reported as before its last change (kept %s)\n",
           SpecJobName, KJobState[J->State]);
      // The stamps count the job as seen, so __KPBSRetireUnreported does not take it for one that
      // the server has dropped.
      J->MTime = J->ATime = KUSchedClock();
      J->UIteration = KSched.Iteration;
      return;
    }
    // The server calls a job running while its prologue is still at work here; it counts as
    // starting until that is done.
    if (J->SubState == kjsstProlog && RecState == kjsRunning)
      RecState = kjsStarting;
    KRMJobPreUpdate(J);
    // Evaluated before the update, which may change J->State.
    const bool EpiCheck = RecState == kjsIdle && J->State == kjsRunning && __PWHasEpilog(J);
    if (KPBSJobUpdate(JP, &J, TaskList, R) == FAILURE) {
      KLOG(3, fPBS, klALERT, "cannot update PBS job '%s'\n", SpecJobName);
      return;
    }
    if (EpiCheck)
      __KPBSEpilogStep(J, &RecState, kjsIdle);
    bmor(&J->IFlags, Flags);
    // While an epilogue is followed, no task list is passed on.
    KRMJobPostUpdate(J, EpiCheck ? nullptr : TaskList, RecState, R);
  } else {
    if (KJobCreate(JName, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
      KLOGEVENT(KWM_JOB_BUFFER_FULL, SpecJobName);
      return;
    }
    // Counts the job as new once its record exists, even if the load below fails.
    if (NWCount != nullptr)
      (*NWCount)++;
    // Manager and server name are set before the pre-load and the attributes, so later steps can
    // already look them up.
    KJobSetAttr(J, kjaDRM, (void **)R, kdfOther, kSet);
    KJobSetAttr(J, kjaDRMJID, (void **)SpecJobName, kdfString, kSet);
    KRMJobPreLoad(J, JName, R);
    // A submit name already present is kept; only an empty one is filled with the server's name.
    if (J->SRMJID == nullptr || J->SRMJID[0] == '\0')
      KJobSetAttr(J, kjaSRMJID, (void **)SpecJobName, kdfString, kSet);
    KLOG(7, fPBS, klTRACE1, "creating job '%s' from RM '%s'\n", JName, R->Name);
    if (KPBSJobLoad(JName, JP, &J, TaskList, R) == FAILURE) {
      // The load may have rejected and cleared the job, in which case there is nothing left to
      // hold.
      if (J != nullptr)
        __KPBSHoldUnloaded(J, SpecJobName);
      return;
    }
    bmor(&J->IFlags, Flags);
    char EMsg[KMAX_LINE] = "";
    if (KRMJobPostLoad(J, TaskList, R, EMsg) == FAILURE)
      KLOG(3, fPBS, klALERT, "job post-load failure for PBS job '%s' (%s)\n", SpecJobName, EMsg);
    R->LastSubmissionTime = KUSchedClock();
  }
  if (J != nullptr && J->State == kjsStaging)
    KMBAdd(&J->MessageBuffer, "job is stuck in transfer state - may indicate hung MOM daemon",
           nullptr, kmbtNONE, 0, 0, nullptr);
}

// Processes the job as removed or completed after its last update.
static void __KPBSFinish(kjob_t **JP, bool Removed)
{
  if (Removed)
    KJobProcessRemoved(JP);
  else
    KJobProcessCompleted(JP);
}

// A finished record (removed, completed, vacated).
static void __KPBSDoneRecord(krm_t *R, batch_status *JP, const char *SpecJobName,
                             const char *JName, KJobStateEnum RecState, int *TaskList,
                             char *EMsg)
{
  // Ends a known job in one of three ways: canceled from outside, removed, or completed. An
  // unknown one is normally ignored, except in the first iteration, where it may have ended while
  // the scheduler was down.
  kjob_t *J = nullptr;
  if ((KJobFind(JName, &J, kjsmBasic) == SUCCESS && J != nullptr) ||
      (KJobFind(SpecJobName, &J, kjsmBasic) == SUCCESS && J != nullptr)) {
    // The job was not active here and no cancel was asked for on this side, so it must have been
    // ended at the server.
    if (!__PWIsActive(J->State) && !bmisset(&J->IFlags, kjifWasCanceled) &&
        J->CancelReqTime == 0) {
      KLOGEVENT(KWM_JOB_CANCEL, J->Name, "(canceled externally)");
      // Set before the update so that KPBSJobUpdate reads the record as that of a finished job and
      // takes the exit status and usage.
      KJobSetState(J, kjsRemoved);
      if (KPBSJobUpdate(JP, &J, TaskList, R) == FAILURE)
        KLOG(3, fPBS, klALERT, "cannot update completed PBS job '%s'\n", SpecJobName);
      KJobProcessRemoved(&J);
      return;
    }
    KRMJobPreUpdate(J);
    const KJobStateEnum Old = J->State;
    if (KPBSJobUpdate(JP, &J, TaskList, R) == FAILURE) {
      KLOG(3, fPBS, klALERT, "cannot update PBS job '%s'\n", SpecJobName);
      return;
    }
    KRMJobPostUpdate(J, TaskList, Old, R);
    if (RecState == kjsRemoved || RecState == kjsVacated) {
      // KPBSJobUpdate may already have made an active job vacated; that finer state is kept.
      if (J->State != kjsVacated)
        KJobSetState(J, RecState);
      // A second pass over the same record, now with the job in a finished state, so that the
      // final values are read in any case.
      if (KPBSJobUpdate(JP, &J, TaskList, R) == FAILURE)
        KLOG(3, fPBS, klALERT, "cannot update PBS job '%s'\n", SpecJobName);
      // Tells a removal from an overrun. With a start at 1000 and a limit of 3600, a job gone at
      // 4000 was removed, while one gone at 4600 or later used up its limit and is processed as
      // completed, with an event.
      if (KUSchedClock() < static_cast<long>(J->StartTime) + J->WCLimit) {
        KJobProcessRemoved(&J);
        return;
      }
      char Limit[KMAX_NAME] = "";
      KULToTString(J->WCLimit, Limit);
      char Event[KMAX_LINE];
      snprintf(Event, sizeof(Event), "JOBWCVIOLATION:  job '%.64s' exceeded WC limit %s\n",
               J->Name, Limit);
      KSysRegEvent(Event, kactNONE, 1);
      KLOG(7, fPBS, klTRACE1, "job '%s' exceeded wallclock limit %s\n", J->Name, Limit);
      KJobSetState(J, kjsCompleted);
      KJobProcessCompleted(&J);
      return;
    }
    const bool Canceled = bmisset(&J->IFlags, kjifWasCanceled);
    KJobSetState(J, (J->State == kjsCompleted && Canceled) ? kjsRemoved : kjsCompleted);
    if (KPBSJobUpdate(JP, &J, TaskList, R) == FAILURE)
      KLOG(3, fPBS, klALERT, "cannot update PBS job '%s'\n", SpecJobName);
    // The flag is read again here because the update just before may have set it from the exit
    // status.
    __KPBSFinish(&J, bmisset(&J->IFlags, kjifWasCanceled));
    return;
  }
  kjob_t *CJ = nullptr;
  // Later iterations ignore unknown finished jobs, and so does the first one if the job is already
  // among the completed ones.
  if (KSched.Iteration != 0 || KJobCFind(JName, &CJ, kjsmExtended) == SUCCESS) {
    KLOG(7, fPBS, klTRACE1, "ignoring job '%s'  (state: %s)\n", JName, KJobState[RecState]);
    return;
  }
  if (KJobCreate(JName, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOG(7, fPBS, klTRACE1, "ignoring job '%s'  (state: %s) - cannot add job record\n", JName,
         KJobState[RecState]);
    return;
  }
  KJobSetAttr(J, kjaDRM, (void **)R, kdfOther, kSet);
  KJobSetAttr(J, kjaDRMJID, (void **)SpecJobName, kdfString, kSet);
  KRMJobPreLoad(J, JName, R);
  unsigned char Found = FALSE;
  // Brings back what the checkpoint holds on the job before the server's record is laid over it.
  KCPRestore(kcpJob, JName, J, &Found);
  if (Found)
    KLOG(7, fPBS, klTRACE2, "job '%s' exited while kuvo not running\n", JName);
  if (J->Req[0] == nullptr) {
    kreq_t *RQ = nullptr;
    KReqCreate(J, &RQ);
  }
  if (J->Req[0] != nullptr)
    KRMReqPreLoad(J->Req[0], R);
  KJobSetState(J, RecState);
  if (KPBSJobLoad(JName, JP, &J, TaskList, R) == FAILURE) {
    if (J != nullptr)
      __KPBSHoldUnloaded(J, SpecJobName);
    return;
  }
  if (KRMJobPostLoad(J, TaskList, R, EMsg) == FAILURE)
    KLOG(3, fPBS, klALERT, "job post-load failure for PBS job '%s' (%s)\n", SpecJobName,
         (EMsg != nullptr) ? EMsg : "");
  // A finished job restored from the checkpoint goes straight to the completed queue; the others
  // still go through the completion steps.
  if (bmisset(&J->IFlags, kjifWasLoadedFromCP) && __PWIsDone(J->State))
    KQueueAddCJob(J);
  else
    KJobProcessCompleted(&J);
}

// Retires the jobs of R the server no longer reports.
static void __KPBSRetireUnreported(krm_t *R)
{
  // Candidates are collected first and ended later, so the job table does not change while it is
  // iterated.
  std::vector<kjob_t *> Completed, Removed;
  std::vector<kjob_t *> Mine;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;) {
    if (J == nullptr || J->SubmitRM == nullptr)
      continue;
    // The job concerns R if it was submitted through R or sent on to it.
    if (J->SubmitRM->Index != R->Index &&
        (J->DestinationRM == nullptr || J->DestinationRM->Index != R->Index))
      continue;
    // Leaves out jobs without an access time and those seen in this iteration.
    if (J->ATime <= 0 || J->UIteration == KSched.Iteration)
      continue;
    // A list asked for before the job's last change (its submission included) cannot tell.
    if (KJobReportIsStale(J, R->PBS.WReadAt))
      continue;
    // An absent job gets a grace period: with a purge time of 300, one last seen 100 seconds ago
    // stays. A canceled job is expected to vanish and does not wait.
    if (!bmisset(&J->IFlags, kjifWasCanceled) && KUSchedClock() - J->ATime < KSched.JobPurgeTime)
      continue;
    // Another manager is named as the source of this job's workload, so its absence from R's list
    // says nothing.
    if (J->TemplateExtensions != nullptr && J->TemplateExtensions->WorkloadRM != nullptr &&
        J->TemplateExtensions->WorkloadRM != R)
      continue;
    Mine.push_back(J);
  }
  // The setting decides whether a job that vanished counts as failed (removed) or as completed.
  const KJobStateEnum NewState = KSched.EnableFailureForPurgedJob ? kjsRemoved : kjsCompleted;
  for (kjob_t *J : Mine) {
    KJobStateEnum S = NewState;
    if (!__PWIsActive(J->State)) {
      KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "PBS", J->Name);
      KJobSetState(J, S);
    } else {
      KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "PBS", J->Name);
      KRMJobPreUpdate(J);
      // Only a job about to complete gets its epilogue; one that counts as removed goes the plain
      // way.
      if (__PWHasEpilog(J) && S == kjsCompleted) {
        __KPBSEpilogStep(J, &S, kjsCompleted);
        KRMJobPostUpdate(J, nullptr, S, J->SubmitRM);
        // a job whose epilogue still runs stays running and is not retired yet
        if (S == kjsRunning)
          continue;
      } else {
        const KJobStateEnum Prev = J->State;
        KJobStoreState(J, S);
        // Nobody saw the job end, so the last time it was seen stands in for it.
        J->CompletionTime = static_cast<unsigned long>(J->ATime);
        KRMJobPostUpdate(J, nullptr, Prev, J->SubmitRM);
        KJobSetState(J, S);
      }
    }
    if (S == kjsRemoved) {
      if (KSched.EnableFailureForPurgedJob)
        J->CompletionCode = 98;
      Removed.push_back(J);
    } else {
      // Covers the paths above that have not set a completion time.
      if (J->CompletionTime == 0)
        J->CompletionTime = static_cast<unsigned long>(KUSchedClock());
      Completed.push_back(J);
    }
  }
  // J is a copy of the list entry, so these calls may clear it without disturbing the vector.
  for (kjob_t *J : Completed)
    KJobProcessCompleted(&J);
  for (kjob_t *J : Removed)
    KJobProcessRemoved(&J);
}

// Processes the list fetched before and does not ask the server for it. A record that fails is
// logged and left, so one bad job does not stop the others and the result is still SUCCESS.
int KPBSWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(7, fPBS, klTRACE1, "%s(%s,WCount,NWCount,EMsg,SC)\n", __func__,
       (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  std::unique_lock<std::recursive_mutex> Lock;
  if (!KPBSLockForStep(R, Lock)) {
    // Every job keeps its last known state until the load's answer is in.
    KLOG(3, fPBS, klWARNING, "data load of RM '%s' still running - workload query left\n",
         R->Name);
    if (SC != nullptr)
      *SC = kscPending;
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "data load still running", KMAX_LINE);
    return FAILURE;
  }
  // Set only once the lock is held, so a query that gave up early does not count as processed.
  R->WorkloadDataIsProcessed = TRUE;
  if (WCount != nullptr)
    *WCount = 0;
  if (NWCount != nullptr)
    *NWCount = 0;
  // Building the text walks the whole list, so it is done only at high log levels.
  if (klog.Threshold > 7)
    __KPBSPrintJobListToLog(R->PBS.WData);
  // One buffer serves all records: load and update put -1 in its first entry before filling it. It
  // has room for the largest task count plus the closing -1, and at least two entries.
  std::vector<int> TaskList(static_cast<size_t>(std::max(KSched.JobMaxTaskCount, 1)) + 1, 0);
  TaskList.back() = -1;
  for (batch_status *JP = R->PBS.WData; JP != nullptr; JP = JP->next) {
    char SpecJobName[KMAX_NAME] = "", User[KMAX_NAME] = "", Class[KMAX_NAME] = "";
    KJobStateEnum RecState = kjsNONE;
    kbitmap_t Flags{};
    __KPBSJobGetState(JP, SpecJobName, &RecState, &Flags, User, Class);
    char JName[KMAX_NAME] = "";
    // Filters and new jobs use the short name, while SpecJobName stays the name the server knows.
    KJobGetName(nullptr, SpecJobName, R, JName, sizeof(JName), kjnShortName);
    KLOGEVENT(KWM_PROCESSING_JOB, JName, KJobState[RecState]);
    if (!__PWPasses(User, KSched.SpecUsers, KSched.IgnoreUsers) ||
        !__PWPasses(Class, KSched.SpecClasses, KSched.IgnoreClasses) ||
        !__PWPasses(JName, KSched.SpecJobs, KSched.IgnoreJobs))
      continue;
    if (WCount != nullptr)
      (*WCount)++;
    // A partial list gives no sure word on an ending, so finished records wait for a whole list.
    if (!R->PBS.WWhole && __PWIsDone(RecState)) {
      KLOG(7, fPBS, klTRACE1, "job %s listed %s in a partial list - left for a whole one\n",
           JName, KJobState[RecState]);
      continue;
    }
    // A completed record is looked at before the switch, because an epilogue or a requeue can mean
    // that the job is not over yet.
    if (RecState == kjsCompleted) {
      kjob_t *J = nullptr;
      if ((KJobFind(SpecJobName, &J, kjsmBasic) == SUCCESS && J != nullptr) ||
          (KJobFind(JName, &J, kjsmBasic) == SUCCESS && J != nullptr)) {
        if (__PWHasEpilog(J)) {
          if (!bmisset(&J->IFlags, kjifRanEpilog) && J->SubState != kjsstEpilog) {
            // Changing RecState sends the record to the active path below, so the job is not
            // completed while its epilogue runs.
            RecState = kjsRunning;
            KJobLaunchEpilog(J);
            J->SubState = kjsstEpilog;
            bmset(&J->IFlags, kjifRanEpilog);
          } else {
            KJobCheckEpilog(J);
            const int T = __PWEpilogState(J);
            // The epilogue still runs: the job stays running, as on the other paths.
            if (T == ktsActive || T == ktsLaunched)
              RecState = kjsRunning;
            else
              J->SubState = kjsstNONE;
          }
        } else if (bmisset(&J->IFlags, kjifRequeueOnFailure) && KPBSJobFailed(JP) == TRUE &&
                   KPBSJobRequeue(J, R, nullptr, nullptr, nullptr) == SUCCESS) {
          // Reached only for a job without epilogue that failed and was put back in the queue. The
          // record describes the ended run, so it is skipped and must not complete the job.
          bmset(&J->IFlags, kjifWasRequeued);
          KJobReleaseRsv(J, TRUE, TRUE);
          // Stamped as seen, because the skipped record does not do it and the job could otherwise
          // be retired below.
          J->ATime = KUSchedClock();
          J->UIteration = KSched.Iteration;
          continue;
        }
      }
    }
    switch (RecState) {
    case kjsIdle:
    case kjsStarting:
    case kjsRunning:
    case kjsHold:
    case kjsStaging:
    case kjsSuspended:
      __KPBSActiveRecord(R, JP, SpecJobName, JName, RecState, &Flags, TaskList.data(), NWCount);
      break;
    case kjsRemoved:
    case kjsCompleted:
    case kjsVacated:
      __KPBSDoneRecord(R, JP, SpecJobName, JName, RecState, TaskList.data(), EMsg);
      break;
    // Records whose state could not be matched are reported as an event and change no job.
    default:
      KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, KJobState[RecState], SpecJobName);
      break;
    }
  }
  // Only a whole list ends the jobs it leaves out.
  if (R->PBS.WWhole && R->WorkloadUpdateIteration == KSched.Iteration)
    __KPBSRetireUnreported(R);
  return SUCCESS;
}
