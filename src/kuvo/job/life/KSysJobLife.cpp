// The life of a system job after its submission (include/KSysJobLife.h).
#include "KSysJobLife.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KJobCancel.h"
#include "KJobDepend.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobPath.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNode.h"
#include "KNodePower.h"
#include "KNodeStatus.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KSysJobRecord.h"
#include "KSysJobSubmit.h"
#include "KTrigDir.h"
#include "KUAction.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUVar.h"
#include "KFU.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

// Starts a system job, judges on later polls whether it has finished, and ends it as completed or
// failed. KSysJobStart validates or launches the job's work, by job type. KSysJobUpdate then picks
// a rule by completion policy, and the state it reaches leads to KSysJobProcessCompleted or
// KSysJobProcessFailure; the failure path also finishes through the completed one. The steps share
// the job's ksysjob_t record, its CompletionCode and the scheduler-wide KSched. Internal actions
// run through the function held here, so KSysJobSetInternalAction must come before a job that
// needs one starts.
static ksysjobactionfn_t __SJLAction = nullptr; // set at start-up; main thread

void KSysJobSetInternalAction(ksysjobactionfn_t Fn)
{
  __SJLAction = Fn;
}

static void __SJLMsg(char *Buf, const char *Text)
{
  // Callers may pass a null buffer for text they don't want. One that is given must hold KMAX_LINE
  // bytes, since that is the limit handed to the copy.
  if (Buf != nullptr)
    KUStrCpy(Buf, Text, KMAX_LINE);
}

static void __SJLJobMsg(kjob_t *J, const char *Text)
{
  KMBAdd(&J->MessageBuffer, Text, "N/A", kmbtOther, 0, 1, nullptr);
}

// -- the generic trigger's check

static int __KGenericJobValidateTrigger(kjob_t *J)
{
  // Checks without running anything: the failure text goes onto the job's message list, and the
  // caller decides on the hold.
  char Msg[KMAX_LINE];
  if (KSched.DisableTriggers == TRUE) {
    __SJLJobMsg(J, "Triggers disabled by admin");
    return FAILURE;
  }
  ktrig_t *T = nullptr;
  if (KSysJobGetGenericTrigger(J, &T) == FAILURE || T == nullptr) {
    __SJLJobMsg(J, "Job trigger not specified");
    return FAILURE;
  }
  // The command is the trigger's action with the job's variables put in, cut at the first
  // blank.
  khash_t *HT[] = {&J->Variables, nullptr};
  char Cmd[KMAX_LINE] = "";
  KUInsertVarList((T->Action != nullptr) ? T->Action : "", nullptr, HT, nullptr, Cmd,
                  sizeof(Cmd), FALSE, TRUE);
  // With the action "/opt/stage.sh -v 3" the file tested is "/opt/stage.sh"; the arguments play no
  // part in the check.
  if (char *B = strchr(Cmd, ' '))
    *B = '\0';
  kbool_t IsExe = FALSE, IsDir = FALSE;
  if (KFUGetInfo(Cmd, nullptr, nullptr, &IsExe, &IsDir) == FAILURE) {
    snprintf(Msg, sizeof(Msg), "Job trigger file (%s) not found", Cmd);
  } else if (IsDir == TRUE) {
    snprintf(Msg, sizeof(Msg), "Job trigger (%s) is a directory", Cmd);
  } else if (IsExe == FALSE) {
    snprintf(Msg, sizeof(Msg), "Job trigger file (%s) is not executable", Cmd);
  } else {
    return SUCCESS;
  }
  __SJLJobMsg(J, Msg);
  return FAILURE;
}

// -- start

int KSysJobStart(kjob_t *J, char *Response, char *SEMsg)
{
  // Both texts are emptied before the first return, so a caller never reads leftovers from an
  // earlier call.
  if (Response != nullptr)
    Response[0] = '\0';
  if (SEMsg != nullptr)
    SEMsg[0] = '\0';
  if (J == nullptr || J->System == nullptr)
    return FAILURE;
  ksysjob_t *S = J->System;
  char Msg[KMAX_LINE] = "";
  switch (S->JobType) {
  // A VM map job has nothing to launch; KSysJobUpdate completes it once its VM can no longer be
  // found.
  case ksjtVMMap: return SUCCESS;
  case ksjtDataStaging:
  case ksjtGeneric:
  case ksjtStorage: break;
  default:
    // The remaining job types are driven by the action text, so an empty one can't start. The
    // types listed above take their work from a trigger or need none.
    if (S->Action.empty()) {
      KLOGEVENT(KWM_JOB_START_FAIL, J->Name);
      return FAILURE;
    }
    break;
  }

  // HOSTLIST: the job's nodes without the global node.
  khash_t Vars{};
  if (KNLCount(&J->NodeList) > 0) {
    // This edits the job's own node list, so the global node stays out of it after the start as
    // well, not just out of HOSTLIST.
    if (KSched.GN != nullptr)
      KNLRemove(&J->NodeList, KSched.GN);
    std::string Hosts;
    J->NodeList.ToString(0, ",", '\0', 1, Hosts);
    char *V = nullptr;
    KUStrDup(&V, Hosts.c_str());
    // Once added, V belongs to the table and is released by KUHTFree below. When the add fails
    // nobody else holds it, so it is freed here.
    if (KUHTAdd(&Vars, "HOSTLIST", V, nullptr, KUFree) == FAILURE)
      KUFree(&V);
  }

  int RC = SUCCESS;
  // Marks failures that still have to be logged or put on the job. The generic check has already
  // written its own message, so it leaves this false.
  bool Report = false;
  if (S->JobType == ksjtDataStaging || S->JobType == ksjtGeneric) {
    // These two types are only validated here and their trigger isn't fired. A failed check puts a
    // system hold on the job for KSched.DeferTime.
    if (__KGenericJobValidateTrigger(J) == FAILURE) {
      KJobSetHold(J, khSystem, KSched.DeferTime, khrRMReject, nullptr);
      RC = FAILURE;
    }
  } else if (S->JobType == ksjtStorage) {
    ktrig_t *T = nullptr;
    if (KSysJobGetGenericTrigger(J, &T) == FAILURE || T == nullptr) {
      RC = FAILURE;
      // Unlike the two types above, a storage job fires its trigger right here.
      Report = true;
    } else if (KTrigDirInitiateAction(T) == FAILURE) {
      RC = FAILURE;
    }
  } else {
    khash_t *HT[] = {&Vars, nullptr};
    // Large and on the heap because HOSTLIST can name many nodes. The string keeps its full size
    // after the substitution, so the text must be read through c_str(), up to the first null byte.
    std::string Action(131072, '\0');
    if (KUInsertVarList(S->Action.c_str(), nullptr, HT, nullptr, Action.data(),
                        static_cast<int>(Action.size()), FALSE, TRUE) == FAILURE) {
      // An action cut short could act on the wrong nodes: it is never run.
      __SJLMsg(Msg, "system job action too long after variable substitution");
      RC = FAILURE;
      Report = true;
    } else if (__SJLAction == nullptr) {
      __SJLMsg(Msg, "internal actions not available");
      RC = FAILURE;
      Report = true;
    } else {
      // The action function takes a trigger, so the job is wrapped in a temporary one. It lives
      // for this call only, and its copy of the job name is freed right after it.
      ktrig_t Tmp{};
      Tmp.OType = kxoJob;
      Tmp.O = J;
      KUStrDup(&Tmp.OID, J->Name);
      if (__SJLAction(&Tmp, Action.c_str(), nullptr, Msg) == FAILURE) {
        RC = FAILURE;
        Report = true;
      }
      KUFree(&Tmp.OID);
    }
    if (Report)
      KLOG(1, fSTRUCT, klALERT, "cannot launch internal action '%s' for system job '%s' (%s)\n",
           S->Action.c_str(), J->Name, Msg);
  }
  // Runs on the success and failure paths alike, as both meet here before RC is looked at.
  KUHTFree(&Vars, TRUE, KUFree);

  if (RC == FAILURE) {
    if (Report && S->JobType == ksjtStorage)
      KLOG(1, fSTRUCT, klALERT, "cannot launch internal action '%s' for system job '%s' (%s)\n",
           S->Action.c_str(), J->Name, Msg);
    if (Report && Msg[0] != '\0')
      __SJLJobMsg(J, Msg);
    // For a rejected generic or data-staging trigger Msg is still empty, so SEMsg is empty too and
    // the reason stands only in the job's messages.
    __SJLMsg(SEMsg, Msg);
    return FAILURE;
  }
  // On success Msg holds whatever the internal action wrote, and both callers' buffers get it.
  __SJLMsg(SEMsg, Msg);
  __SJLMsg(Response, Msg);
  KLOG(7, fSTRUCT, klTRACE3, "system job %s started - action launched\n", J->Name);
  return SUCCESS;
}

// -- the rules of the poll

// Seconds since the job started are more than its record's limit.
static bool __SJLTimedOut(const kjob_t *J)
{
  // The limit itself is still in time: with StartTime 1000 and WCLimit 600 the job is not timed
  // out at 1600, but is at 1601.
  return static_cast<long>(KSched.Time) - static_cast<long>(J->StartTime) > J->System->WCLimit;
}

// The resource manager that can report N's power state: its own when that is no
// provisioning manager, else the first other one. *OwnRM tells which; false when none.
static bool __SJLPowerRM(const knode_t *N, bool *OwnRM, int *Index)
{
  *OwnRM = false;
  // A provisioning manager is passed over even when it is the node's own, and the search for
  // another manager takes its place.
  if (N->RM != nullptr && bmisset(&N->RM->RTypes, krmrtProvisioning) == FALSE) {
    *OwnRM = true;
    if (Index != nullptr)
      *Index = N->RM->Index;
    return true;
  }
  return KPowerGetPowerStateRM(Index) == SUCCESS;
}

// Takes system job J off the action list of the job it served.
static void __SJLUnlinkServed(kjob_t *J)
{
  // VCPVar1 is an untyped pointer that is read here as the served job. It must be null or point to
  // a live job whenever a power rule completes.
  kjob_t *RJ = static_cast<kjob_t *>(J->System->VCPVar1);
  if (RJ != nullptr && RJ->TemplateExtensions != nullptr)
    KURemoveAction(&RJ->TemplateExtensions->Action, J->Name);
}

// Maps the trigger's state to the job's: failure or a missing trigger gives kjsRemoved, success
// gives kjsCompleted, and anything else keeps Cur so that the next poll looks again.
static KJobStateEnum __SJLGenericRule(kjob_t *J, KJobStateEnum Cur, bool DataStaging)
{
  ktrig_t *T = nullptr;
  if (KSysJobGetGenericTrigger(J, &T) == FAILURE || T == nullptr)
    return kjsRemoved;
  if (T->State == ktsFailure || T->State == ktsSuccessful)
    KLOG(7, fSTRUCT, klTRACE3, "%s system job %s's trigger finished (CCODE: %d STATE: %s\n",
         DataStaging ? "data staging" : "generic", J->Name, T->ExitCode, KTrigState[T->State]);
  if (T->State == ktsFailure) {
    // Must come before the failure processing: it stores the trigger's exit code in
    // CompletionCode, which KSysJobProcessFailure would otherwise fill with -1.
    KSysJobPassDebugTrigInfo(J, T);
    return kjsRemoved;
  }
  if (T->State == ktsSuccessful)
    return kjsCompleted;
  return Cur;
}

// The storage id from the trigger's output goes to the first dependent job.
static void __SJLStorageResult(kjob_t *J, const ktrig_t *T)
{
  ksysjob_t *S = J->System;
  kjob_t *DJ = nullptr;
  // OBuf is used as the name of the file to load. Without a dependent, or without that file name,
  // the result is dropped silently and the storage job still completes.
  if (S->Dependents.empty() || KJobFind(S->Dependents[0].c_str(), &DJ, kjsmBasic) == FAILURE ||
      DJ == nullptr || T->OBuf == nullptr)
    return;
  char *Content = KFULoadNoCache(T->OBuf, 1, nullptr, nullptr, nullptr, nullptr);
  if (Content == nullptr)
    return;
  char Var[KMAX_LINE];
  snprintf(Var, sizeof(Var), "KUVO_STORAGEID=%s", Content);
  for (KJobAttrEnum A : {kjaVariables, kjaEnv}) {
    // KJobSetAttr takes a writable pointer, so each attribute gets a fresh copy and the second
    // call can't see changes made by the first.
    std::string Copy(Var);
    KJobSetAttr(DJ, A, reinterpret_cast<void **>(Copy.data()), kdfString, kAdd);
  }
  // Moves the start of the dependent's reservation to the present, since the storage it waited for
  // is ready.
  if (DJ->Rsv != nullptr)
    DJ->Rsv->StartTime = KSched.Time;
  if (S->ModifyRMJob == TRUE) {
    // The variable has to enter the job's environment first, because the call below sends the
    // whole of BaseEnv to the resource manager as the new Variable_List.
    KJobAddEnvVar(DJ, "KUVO_STORAGEID", Content, ',');
    char EMsg[KMAX_LINE] = "";
    KRMDirJobModify(DJ, "Variable_List", nullptr,
                    (DJ->Env.BaseEnv != nullptr) ? DJ->Env.BaseEnv : "", kSet, nullptr, EMsg,
                    nullptr);
  }
  KUFree(&Content);
}

// Has three outcomes: FAILURE when there is no first node, SUCCESS with *Decided false while it is
// too early to look, and SUCCESS with *Decided true once the nodes were examined. In the last case
// *State may still be unchanged, meaning the job goes on.
static int __SJLProvisionRule(kjob_t *J, KJobStateEnum *State, bool *Decided)
{
  ksysjob_t *S = J->System;
  *Decided = false;
  // With StartTime 1000 and MinWCLimit 300, polls before 1300 leave the job alone; the one at 1300
  // is the first to examine the nodes.
  if (static_cast<long>(KSched.Time) - static_cast<long>(J->StartTime) <
      static_cast<long>(J->MinWCLimit))
    return SUCCESS;
  kreq_t *RQ = J->Req[0];
  const bool IsVMOS =
      (RQ != nullptr && (RQ->VMUsagePolicy == kvmupVMCreate || RQ->VMUsagePolicy == kvmupVMOnly));
  knode_t *N0 = nullptr;
  if (KNLGetNodeAtIndex(&J->NodeList, 0, &N0) == FAILURE || N0 == nullptr)
    return FAILURE;
  J->Alloc.TC = J->Request.TC;
  J->Alloc.NC = J->Request.NC;
  const int OS = KUMAGetIndex(keOpsys, S->SCPVar1.c_str(), kVerify);
  // With the first-request-only flag set, nodes of other requests don't hold up completion. A job
  // without a first request falls back to its full list.
  const knl_t *NL = (bmisset(&KSched.Flags, kschedfProvisionFirstReqOnly) == TRUE && RQ != nullptr)
                        ? &RQ->NodeList
                        : &J->NodeList;
  KSystemJobTypeEnum PT = ksjtNONE;
  *Decided = true;
  if (KUNLNeedsOSProvision(OS, IsVMOS, *NL, &PT)) {
    // The time limit counts only while some node still needs the OS. Nodes that turn out right on
    // a late poll complete the job even past its limit.
    if (__SJLTimedOut(J))
      *State = kjsRemoved;
    return SUCCESS;
  }
  *State = kjsCompleted;
  N0->LastOSModIteration = KSched.Iteration;
  KLOG(7, fSTRUCT, klTRACE3, "dynamic provisioning job %s completed - OS for node %s set to %s\n",
       J->Name, N0->Name,
       (N0->ActiveOS > 0 && N0->ActiveOS < KMAX_ATTR) ? KAList[keOpsys][N0->ActiveOS] : "");
  // A node reported as up must have power, so a stale power state is corrected. This touches the
  // first node only.
  if (KSysJobStateIsUp(N0->State) && N0->PowerState != kpowOn) {
    N0->PowerState = kpowOn;
    N0->PowerSelectState = kpowOn;
  }
  return SUCCESS;
}

// Completes the job once every node looked at has reached the wanted power state; the first that
// hasn't ends the scan. Cur is returned while time remains.
static KJobStateEnum __SJLPowerRule(kjob_t *J, KJobStateEnum Cur, bool On)
{
  ksysjob_t *S = J->System;
  bool Stopped = false;
  int Checked = 0;
  const int Count = KNLCount(&J->NodeList);
  for (int I = 0; I < Count && !Stopped; I++) {
    knode_t *N = nullptr;
    // The global node and unreadable entries are skipped and not counted in Checked.
    if (KNLGetNodeAtIndex(&J->NodeList, I, &N) == FAILURE || N == nullptr || N == KSched.GN)
      continue;
    Checked++;
    bool Own = false;
    if (__SJLPowerRM(N, &Own, nullptr)) {
      if (!Own)
        bmunset(&S->EFlags, ksjefOnlyProvRM);
    } else {
      bmset(&S->EFlags, ksjefOnlyProvRM);
      // With no manager to report power, a power-off can't be confirmed, so the job waits until it
      // times out. A power-on still goes on to the checks below.
      if (!On) {
        Stopped = true;
        break;
      }
    }
    if (!On) {
      if (N->PowerState != kpowOff) {
        Stopped = true;
        break;
      }
      KLOG(7, fSTRUCT, klTRACE3, "power off complete for node %s\n", N->Name);
      continue;
    }
    KNodeStateEnum St = knsNONE;
    // Being powered is not enough: the manager must also report the node as up, so a node that is
    // still booting keeps the job running.
    const bool IsOn = bmisset(&N->RMAOBM, knaPowerIsEnabled) == TRUE && N->PowerState == kpowOn &&
                      KNodeGetRMState(N, krmrtAny, &St) == SUCCESS && KSysJobStateIsUp(St);
    if (!IsOn) {
      Stopped = true;
      break;
    }
    N->PowerState = kpowOn;
    KLOG(7, fSTRUCT, klTRACE3, "power on complete for node %s\n", N->Name);
  }
  // A power-off with no nodes to check is complete at once, while a power-on must have seen at
  // least one node. Since completion is tested before the time limit, a late success still counts.
  if (!Stopped && (!On || Checked > 0)) {
    __SJLUnlinkServed(J);
    KLOG(7, fSTRUCT, klTRACE3, On ? "power on job %s completed\n" : "power off job %s completed\n",
         J->Name);
    return kjsCompleted;
  }
  if (__SJLTimedOut(J)) {
    KLOG(7, fSTRUCT, klTRACE3,
         On ? "power on job %s ran out of time without completing, check NODEPOWERONDURATION.\n"
            : "power off job %s ran out of time without completing, check NODEPOWEROFFDURATION.\n",
         J->Name);
    return kjsRemoved;
  }
  return Cur;
}

// A tracking job lives as long as its VM. It completes when the VM is gone, and otherwise stays in
// Cur while this rule keeps the link between job and VM current.
static KJobStateEnum __SJLTrackingRule(kjob_t *J, KJobStateEnum Cur)
{
  ksysjob_t *S = J->System;
  if (S->VM.empty())
    return kjsCompleted;
  kvm_t *V = nullptr;
  if (KVMDirFind(S->VM.c_str(), &V) == FAILURE || V == nullptr) {
    // A lookup that finds nothing proves little while a resource manager is down, so the job is
    // kept. The table ends at the first manager without a name.
    for (int I = 0; I < KMAX_RM && I < 32 && KRM[I].Name[0] != '\0'; I++)
      if (KRM[I].State == krmsDown)
        return Cur; // the machine may come back with its manager
    return kjsCompleted;
  }
  const char *VMID = V->VMID;
  if (bmisset(&J->IFlags, kjifSystemJobFailure) == TRUE) {
    KLOGEVENT(KWM_VMTRACKING_JOB_FAIL, VMID, J->Name);
    return Cur; // the ending rule fails the job
  }
  // KMAX_TIME as the limit means the VM may run without end, so it is left out of the time check.
  if (S->WCLimit != KMAX_TIME && __SJLTimedOut(J)) {
    KLOGEVENT(KWM_VMTRACKING_EXCEED_WALTIME, VMID, J->Name,
              (V->TrackingJ != nullptr) ? V->TrackingJ->Name : "");
    // The three destroy flags keep a VM whose removal is already submitted, pending or done from
    // being cancelled again on later polls.
    if (KSched.EnableVMDestroy == TRUE && bmisset(&V->Flags, kvmfDestroySubmitted) == FALSE &&
        bmisset(&V->Flags, kvmfDestroyPending) == FALSE &&
        bmisset(&V->Flags, kvmfDestroyed) == FALSE && KVMDirCanRemove(V, nullptr) == TRUE) {
      const char *Why = "VM exceeded it's allocated walltime";
      KLOGPUBLISH(KWM_VM_END, VMID);
      // The flag is set only after the cancel succeeds, so a failed attempt can be repeated on the
      // next poll.
      if (KJobCancel(J, Why, FALSE, nullptr, nullptr) == SUCCESS)
        bmset(&V->Flags, kvmfDestroySubmitted);
    }
    return Cur;
  }
  // The job being polled takes over the VM. The events are logged only when another job held it;
  // filling an empty link is silent.
  if (V->TrackingJ != J) {
    if (V->TrackingJ != nullptr) {
      KLOGEVENT(KWM_VM_NOT_LINKED_TO_TRACKING_JOB, VMID, J->Name, V->TrackingJ->Name);
      KLOGEVENT(KWM_VM_LINKED_TO_NEW_TRACKING_JOB, VMID, J->Name);
    }
    V->TrackingJ = J;
  }
  S->VM = VMID;
  return Cur;
}

// Polls the job once. *State receives the verdict, and a finished job has already been through its
// end processing on return. When FAILURE is returned for a valid job, *State holds the job's
// present state and nothing was ended.
int KSysJobUpdate(kjob_t *J, KJobStateEnum *State)
{
  if (J == nullptr || J->System == nullptr || State == nullptr)
    return FAILURE;
  *State = J->State;
  // Jobs in other states, or without a start time while starting or running, are left alone,
  // because the rules measure time from StartTime.
  const bool Look = J->State == kjsUnknown ||
                    ((J->State == kjsStarting || J->State == kjsRunning) && J->StartTime > 0);
  if (!Look)
    return SUCCESS;
  ksysjob_t *S = J->System;
  KJobStateEnum St = J->State;
  switch (S->CompletionPolicy) {
  // These policies have no condition to wait for, so the first poll that looks at the job
  // completes it.
  case ksjcpNONE:
  case ksjcpOSWait:
  case ksjcpVMCreate:
  case ksjcpVMDestroy:
  case ksjcpVMStorage: St = kjsCompleted; break;
  case ksjcpDataStaging:
  case ksjcpGeneric:
    St = __SJLGenericRule(J, St, S->CompletionPolicy == ksjcpDataStaging);
    break;
  case ksjcpOSProvision:
  case ksjcpOSProvision2: {
    bool Decided = false;
    if (__SJLProvisionRule(J, &St, &Decided) == FAILURE)
      return FAILURE;
    if (!Decided)
      return SUCCESS;
    // A timeout in the first stage still fails the job; an OS that is not yet in place also gets
    // here, with St unchanged.
    if (S->CompletionPolicy == ksjcpOSProvision2 && St != kjsRemoved) {
      // The VM stage needs the VM subsystem: the first stage's result ends the job.
      KMBAdd(&J->MessageBuffer, "VM stage of two-stage provisioning is not available", "N/A",
             kmbtOther, 0, 1, nullptr);
      St = kjsCompleted;
    }
    break;
  }
  case ksjcpPowerOff: St = __SJLPowerRule(J, St, false); break;
  case ksjcpPowerOn: St = __SJLPowerRule(J, St, true); break;
  case ksjcpReset: {
    knode_t *N0 = nullptr;
    if (KNLCount(&J->NodeList) == 0 || KNLGetNodeAtIndex(&J->NodeList, 0, &N0) == FAILURE ||
        N0 == nullptr)
      return FAILURE;
    // Only the first node is consulted, whatever the length of the list.
    if (N0->State == knsIdle)
      St = kjsCompleted;
    break;
  }
  case ksjcpStorage: {
    ktrig_t *T = nullptr;
    if (KSysJobGetGenericTrigger(J, &T) == FAILURE || T == nullptr)
      return FAILURE;
    if (T->State == ktsSuccessful) {
      // The storage id is handed on before the job is marked completed, while the dependent can
      // still be reached through this job's record.
      __SJLStorageResult(J, T);
      St = kjsCompleted;
    } else if (T->State == ktsFailure) {
      St = kjsRemoved;
    }
    break;
  }
  case ksjcpVMMap: {
    kvm_t *V = nullptr;
    if (KVMDirFind(S->SCPVar1.c_str(), &V) == FAILURE || V == nullptr)
      St = kjsCompleted;
    break;
  }
  case ksjcpVMTracking: St = __SJLTrackingRule(J, St); break;
  default: break;
  }

  if (St == kjsCompleted) {
    KSysJobProcessCompleted(J);
  } else if (St == kjsRemoved) {
    // A failure flag set elsewhere takes effect only when the rule reached no end of its own; a
    // rule that says completed wins over the flag.
    KSysJobProcessFailure(J);
  } else if (bmisset(&J->IFlags, kjifSystemJobFailure) == TRUE) {
    St = kjsRemoved;
    KSysJobProcessFailure(J);
  }
  *State = St;
  return SUCCESS;
}

// -- completion

static void __SJLMigrationResult(kjob_t *J)
{
  // Checks a finished migration against where the VM really is, because the trigger's exit code
  // alone doesn't prove that it moved. The job is also taken off the action lists of both nodes
  // and the VM.
  ksysjob_t *S = J->System;
  knode_t *N = nullptr;
  if (KNodeFind(S->VMDestinationNode.c_str(), &N) == SUCCESS && N != nullptr)
    KURemoveAction(&N->Action, J->Name);
  if (KNodeFind(S->VMSourceNode.c_str(), &N) == SUCCESS && N != nullptr)
    KURemoveAction(&N->Action, J->Name);
  kvm_t *V = nullptr;
  if (KSched.VMTable != nullptr) {
    void *O = nullptr;
    if (KUHTGet(KSched.VMTable, S->VM.c_str(), &O, nullptr) == SUCCESS)
      V = static_cast<kvm_t *>(O);
  }
  if (V != nullptr)
    KURemoveAction(&V->Action, J->Name);
  if (V == nullptr && J->CompletionCode == 0) {
    J->CompletionCode = -1;
    __SJLJobMsg(J, "job migration trigger returned successfully, but VM was not found");
  }
  // If the trigger exited 0 but the VM still sits on its source node, the code becomes -1. A code
  // that is already nonzero is kept, which also stops a second message after the VM was not found.
  if (J->CompletionCode == 0 && V != nullptr &&
      (V->N == nullptr || strcmp(V->N->Name, S->VMDestinationNode.c_str()) != 0)) {
    J->CompletionCode = -1;
    __SJLJobMsg(J, "job migration trigger returned successfully, but VM was not migrated");
  }
  const std::string Text = "Source: " + S->VMSourceNode + ", Destination: " + S->VMDestinationNode;
  KLOGPUBLISH(KWM_VM_MIGRATE_END, S->VM.c_str(), Text.c_str());
}

// Shared last step of success and failure. It settles the completion code, takes the job off the
// action lists and sets the state to kjsCompleted.
int KSysJobProcessCompleted(kjob_t *J)
{
  if (J == nullptr || J->System == nullptr)
    return FAILURE;
  // An ended job is left untouched, so a repeated call can't redo the cleanup or change the code.
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated)
    return SUCCESS;
  ksysjob_t *S = J->System;
  switch (S->CompletionPolicy) {
  case ksjcpDataStaging:
  case ksjcpGeneric: {
    ktrig_t *T = nullptr;
    if (KSysJobGetGenericTrigger(J, &T) == FAILURE || T == nullptr)
      J->CompletionCode = -1;
    else if (J->CompletionCode == 0)
      J->CompletionCode = (T->ExitCode != 0) ? T->ExitCode : (T->State == ktsFailure ? 1 : 0);
    J->CompletionTime = KSched.Time;
    // Having a VM, a source and a destination together is what marks a generic job as a migration.
    if (!S->VM.empty() && !S->VMSourceNode.empty() && !S->VMDestinationNode.empty())
      __SJLMigrationResult(J);
    break;
  }
  case ksjcpOSProvision:
  case ksjcpOSProvision2: break;
  case ksjcpPowerOff:
  case ksjcpPowerOn: {
    knode_t *N0 = nullptr;
    if (KNLGetNodeAtIndex(&J->NodeList, 0, &N0) == SUCCESS && N0 != nullptr)
      KURemoveAction(&N0->Action, J->Name);
    break;
  }
  default:
    if (!S->VM.empty() && KSched.VMTable != nullptr) {
      void *O = nullptr;
      if (KUHTGet(KSched.VMTable, S->VM.c_str(), &O, nullptr) == SUCCESS && O != nullptr)
        KURemoveAction(&static_cast<kvm_t *>(O)->Action, J->Name);
    }
    break;
  }
  KJobSetState(J, kjsCompleted);
  return SUCCESS;
}

// -- failure

// Releases J's live dependents from their wait for J; with Power also their start links.
static void __SJLReleaseDependents(kjob_t *J, bool Power)
{
  ksysjob_t *S = J->System;
  for (const std::string &Name : S->Dependents) {
    kjob_t *DJ = nullptr;
    // Dependents that can no longer be found are skipped, so their names may stay in the list.
    if (KJobFind(Name.c_str(), &DJ, kjsmBasic) == FAILURE || DJ == nullptr)
      continue;
    KJobRemoveDependency(DJ, kdJobSuccessfulCompletion, J->Name, nullptr, 0);
    if (Power) {
      bmunset(&DJ->IFlags, kjifMaster);
      KRsvDirJobReleaseRsv(DJ, FALSE, FALSE);
    }
    KJGroupFree(DJ);
    // Recorded on the failed job, and for provisioning only when at least one live dependent was
    // released.
    bmset(&S->EFlags, ksjefProvFail);
    KLOG(7, fSTRUCT, klTRACE3, "found job '%s' dependent on system job '%s', removing dependency\n",
         DJ->Name, J->Name);
  }
}

// Reserves the failed nodes FNL under Name for the configured time.
static void __SJLReserveFailed(const knl_t *FNL, const char *Name, const char *Comment)
{
  knode_t *F0 = nullptr;
  if (KNLCount(FNL) == 0 || KNLGetNodeAtIndex(FNL, 0, &F0) == FAILURE || F0 == nullptr)
    return;
  // The first failed node's manager supplies the reservation profile for the whole list, even if
  // other nodes belong to other managers.
  const char *Profile = (F0->RM != nullptr && !F0->RM->NodeFailureRsvProfile.empty())
                            ? F0->RM->NodeFailureRsvProfile.c_str()
                            : nullptr;
  KNLReserve(FNL, KSched.NodeFailureReserveTime, Name, Profile, Comment);
}

static void __SJLRMAlert(kjob_t *J, const char *Fmt)
{
  char Text[KMAX_LINE];
  // Fmt must contain exactly one %s, which takes the manager's name. The text is posted on the
  // scheduler and the job, and on the manager when there is one.
  snprintf(Text, sizeof(Text), Fmt, (KSched.ProvRM != nullptr) ? KSched.ProvRM->Name : "unknown");
  KMBAdd(&KSched.MB, Text, "N/A", kmbtOther, 0, 1, nullptr);
  __SJLJobMsg(J, Text);
  if (KSched.ProvRM != nullptr)
    KMBAdd(&KSched.ProvRM->MB, Text, "N/A", kmbtOther, 0, 1, nullptr);
}

static void __SJLTraceFailed(const knl_t *FNL, const char *Fmt, const kjob_t *J)
{
  // Returns early so that the list of names is built only when it will be logged.
  if (!KLOGON(7, fSTRUCT))
    return;
  std::string Names;
  for (int I = 0; I < KNLCount(FNL); I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(FNL, I, &N) == SUCCESS && N != nullptr)
      Names += std::string(N->Name) + ",";
  }
  KLOG(7, fSTRUCT, klTRACE3, "%s %s\n", (std::string(Fmt) + "").c_str(), Names.c_str());
  (void)J;
}

// Finds the nodes that missed their goal, keeps them out of use for a while, frees waiting jobs
// and fires failure triggers, then ends the job through KSysJobProcessCompleted.
int KSysJobProcessFailure(kjob_t *J)
{
  if (J == nullptr || J->System == nullptr)
    return FAILURE;
  ksysjob_t *S = J->System;
  KLOG(7, fSTRUCT, klTRACE3, "system job '%s' failed\n", J->Name);
  char Head[KMAX_LINE];
  if (S->JobType == ksjtOSProvision) {
    __SJLReleaseDependents(J, false);
    knl_t FNL;
    for (int I = 0; I < KNLCount(&J->NodeList); I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == FAILURE || N == nullptr)
        continue;
      KNodeStateEnum St = knsNONE;
      // A node counts as provisioned only with the wanted OS active and its compute manager
      // reporting it up. The right OS on a node that is down is still a failure.
      const bool Done = N->ActiveOS == S->ICPVar1 &&
                        KNodeGetRMState(N, krmrtCompute, &St) == SUCCESS && KSysJobStateIsUp(St);
      if (!Done)
        KNLAdd(&FNL, N, TC);
    }
    snprintf(Head, sizeof(Head), "following nodes failed to provision for system job '%s':",
             J->Name);
    __SJLTraceFailed(&FNL, Head, J);
    // When the manager rejected the submission itself, the nodes are not to blame, so an alert is
    // raised instead of reserving them.
    if (bmisset(&S->EFlags, ksjefProvRMFail) == FALSE)
      __SJLReserveFailed(&FNL, "prov-fail", "Provisioning failure detected");
    else
      __SJLRMAlert(J, "ALERT:   failure while submitting provisioning job to RM '%s'\n");
    KJGroupFree(J);
  } else if (S->JobType == ksjtPowerOff || S->JobType == ksjtPowerOn || S->JobType == ksjtReset) {
    knl_t FNL;
    for (int I = 0; I < KNLCount(&J->NodeList); I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == FAILURE || N == nullptr)
        continue;
      bool Own = false;
      int Index = 0;
      if (!__SJLPowerRM(N, &Own, &Index)) {
        KLOGEVENT(KWM_UNKNOWN_POWER_STATE, N->Name, J->Name);
        Index = 0;
      }
      // Index is used on a fixed array, so a value outside it falls back to the first entry.
      if (Index < 0 || Index >= KMAX_NODE_RM)
        Index = 0;
      const KNodeStateEnum St = N->RMState[Index];
      // Stays false for a reset, so every readable node of a failed reset is reported and
      // reserved.
      bool Ok = false;
      if (S->JobType == ksjtPowerOn)
        Ok = KSysJobStateIsUp(St);
      else if (S->JobType == ksjtPowerOff)
        Ok = !KSysJobStateIsUp(St);
      if (Ok)
        continue;
      char Text[KMAX_LINE];
      snprintf(Text, sizeof(Text),
               "Error changing power state on node %s.  Job=%s, PowerState=%s, "
               "SelectedPowerState=%s, NodeState=%s",
               N->Name, J->Name, KPowerState[N->PowerState], KPowerState[N->PowerSelectState],
               KNodeState[St]);
      KMBAdd(&N->MB, Text, "N/A", kmbtOther, 0, 1, nullptr);
      __SJLJobMsg(J, Text);
      KNLAdd(&FNL, N, TC);
    }
    snprintf(Head, sizeof(Head),
             "following nodes failed to change power state for system job '%s':", J->Name);
    __SJLTraceFailed(&FNL, Head, J);
    // Dependents of a power job are released only if some node really failed; with an empty list
    // they keep waiting on their dependency.
    if (KNLCount(&FNL) > 0) {
      __SJLReserveFailed(&FNL, "power-fail", "Power failure detected");
      bmset(&S->EFlags, ksjefProvFail);
      __SJLReleaseDependents(J, true);
    }
    if (bmisset(&S->EFlags, ksjefPowerRMFail) == TRUE)
      __SJLRMAlert(J, "ALERT:   failure while submitting power state changes to RM '%s'\n");
  }
  // Set before the shared end step so that a failure never reads as success there. A code from the
  // trigger, such as 3, is left as it is.
  if (J->CompletionCode == 0)
    J->CompletionCode = -1;
  // The event has to be reported before the triggers are checked, so that those waiting for the
  // job's failure can fire in the same call.
  KTrigDirReportEvent(J, J->Name, kxoJob, ktetFailure, KSched.Time, FALSE);
  KTrigDirCheckTriggers(J->Triggers, 0, nullptr);
  return KSysJobProcessCompleted(J);
}

// -- trigger diagnostics

int KSysJobPassDebugTrigInfo(kjob_t *J, const ktrig_t *T)
{
  if (J == nullptr || T == nullptr)
    return FAILURE;
  char Text[KMAX_BUFFER];
  snprintf(Text, sizeof(Text), "Trigger %s failed on job %s- STDIN: %s STDOUT: %s STDERR: %s EXITCODE: %d",
           (T->TName != nullptr) ? T->TName : "", J->Name, (T->IBuf != nullptr) ? T->IBuf : "",
           (T->OBuf != nullptr) ? T->OBuf : "", (T->EBuf != nullptr) ? T->EBuf : "", T->ExitCode);
  const char *Owner = (J->Credential.U != nullptr) ? J->Credential.U->Name : "N/A";
  // 2592000 seconds are 30 days of 86400 seconds, after which the message expires.
  const long Expire = static_cast<long>(KSched.Time) + 2592000;
  // The text is posted on each parent VC as well as on the job, so it can be read from there too.
  for (kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC == nullptr)
      continue;
    KMBAdd(&VC->MB, Text, Owner, kmbtOther, Expire, 0, nullptr);
    KVCDirTransition(VC);
  }
  KMBAdd(&J->MessageBuffer, Text, Owner, kmbtOther, Expire, 0, nullptr);
  kjob_t *GJ = nullptr;
  // A job can share its name with its group, and the GJ != J test keeps it from getting a second
  // message about itself.
  if (J->JGroup != nullptr && J->JGroup->Name[0] != '\0' &&
      KJobFind(J->JGroup->Name, &GJ, kjsmExtended) == SUCCESS && GJ != nullptr && GJ != J) {
    const std::string GMsg = std::string("system job dependency '") + J->Name +
                             "' failed with message '" + Text + "'";
    KMBAdd(&GJ->MessageBuffer, GMsg.c_str(), "N/A", kmbtOther, 0, 1, nullptr);
  }
  // The trigger's own exit code is the job's; a failure that exited 0 still reads as one.
  if (J->CompletionCode == 0)
    J->CompletionCode = (T->ExitCode != 0) ? T->ExitCode : 1;
  return SUCCESS;
}
