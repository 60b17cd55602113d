// Pending actions and VM-tracking links (include/KSysJobPAction.h).
#include "KSysJobPAction.h"

#include <cstdio>
#include <string>

#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRsvDir.h"
#include "KSysJobRecord.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

// Describes a system job as an XML pending action, and ties VM-tracking jobs to their VMs. The XML
// side reads the job, its system record, its messages and its parent VCs, and uses this table for
// attribute names. The tracking side finds the VM through the job's VMID variable and sets
// V->TrackingJ. KJobLinkUpVMTrackingJob makes the first link and can place a hold, while
// KTrackingJobVerifyVMPtrs restores a link without failing the job.
const char *KPendingActionAttr[] = {
    "[NONE]",   "description", "hostlist",  "maxduration", "migrationsource",
    "migrationdestination", "motivation", "pactionid", "requester", "sched",
    "starttime", "state",      "substate",  "targetos",    "type",
    "variables", "vcvariables", "vmid",     nullptr};
// The 18 names plus the closing null make 19 entries, so kpaaLAST must be 18. The check catches a
// missing name but not two swapped ones; the order has to follow the enum.
static_assert(sizeof(KPendingActionAttr) / sizeof(KPendingActionAttr[0]) == kpaaLAST + 1,
              "KPendingActionAttr covers KPendingActionAttrEnum");

static void __SJPSet(kxml_t *E, KPendingActionAttrEnum A, const std::string &V)
{
  KXMLSetAttr(E, KPendingActionAttr[A], V.c_str(), kdfString);
}

// The first message of J of type pending-action error; null when none.
static const char *__SJPFailure(const kjob_t *J)
{
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    if (M->Type == kmbtPendActionError && M->Data != nullptr)
      return M->Data;
  return nullptr;
}

// On success the caller receives the new element through JEP. On failure *JEP is null, provided
// JEP itself was given.
int KSysJobToPendingActionXML(kjob_t *J, kxml_t **JEP)
{
  if (JEP != nullptr)
    *JEP = nullptr;
  if (J == nullptr || J->System == nullptr || JEP == nullptr)
    return FAILURE;
  const ksysjob_t *S = J->System;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoxPendingAction]) == FAILURE || E == nullptr)
    return FAILURE;
  __SJPSet(E, kpaaPendingActionID, J->Name);
  __SJPSet(E, kpaaType, (S->JobType >= ksjtNONE && S->JobType < ksjtLAST) ? KSysJobType[S->JobType] : "");
  __SJPSet(E, kpaaSched, KSched.Name);
  if (J->StartTime > 0)
    __SJPSet(E, kpaaStartTime, std::to_string(J->StartTime));
  __SJPSet(E, kpaaMaxDuration, std::to_string(J->WCLimit));
  // A proxy user takes precedence over the job's own user as the requester; with neither, the
  // attribute is left out.
  if (KUStrIsEmpty(S->ProxyUser) == FALSE)
    __SJPSet(E, kpaaRequester, S->ProxyUser);
  else if (J->Credential.U != nullptr)
    __SJPSet(E, kpaaRequester, J->Credential.U->Name);
  std::string Hosts;
  // Allocated nodes are shown first; a job that has none yet shows the hosts it asked for.
  if (KNLCount(&J->NodeList) > 0)
    J->NodeList.ToString(0, ",", '\0', 1, Hosts);
  else if (KNLCount(&J->ReqHList) > 0)
    J->ReqHList.ToString(0, ",", '\0', 1, Hosts);
  if (!Hosts.empty())
    __SJPSet(E, kpaaHostlist, Hosts);
  const char *State = (J->State > kjsNONE && J->State < kjsLAST) ? KJobState[J->State] : KJobState[kjsNONE];
  // A hold hides the job's real state in the output, and a deferral is named as such even when
  // other holds are set too.
  if (bmisclear(&J->Hold) == FALSE)
    State = (bmisset(&J->Hold, khDefer) == TRUE) ? "Deferred" : "Hold";
  __SJPSet(E, kpaaState, State);
  if (!S->RecordEventInfo.empty())
    __SJPSet(E, kpaaMotivation, S->RecordEventInfo);

  if (S->JobType == ksjtGeneric) {
    if (KVMDirJobIsVMMigrate(J) == TRUE) {
      kxml_t *ME = nullptr;
      KXMLAddChild(E, "vmmigrate", nullptr, &ME);
      __SJPSet(ME, kpaaVMID, S->VM);
      if (!S->VMSourceNode.empty())
        __SJPSet(ME, kpaaMigrationSource, S->VMSourceNode);
      if (!S->VMDestinationNode.empty())
        __SJPSet(ME, kpaaMigrationDest, S->VMDestinationNode);
    }
    std::string T;
    if (KJobAToString(J, kjaVariables, T) == SUCCESS && !T.empty())
      __SJPSet(E, kpaaVariables, T);
    khash_t VCVars{};
    T.clear();
    if (KVCDirGrabVarsInHierarchy(J->ParentVCs, &VCVars, false) == SUCCESS)
      KUHTToString(&VCVars, T);
    // Freed whether or not the lookup succeeded, since a failed one may have added entries before
    // it stopped.
    KUHTFree(&VCVars, TRUE, KUFree);
    if (!T.empty())
      __SJPSet(E, kpaaVCVariables, T);
    T.clear();
    if (KJobAToString(J, kjaDescription, T) == SUCCESS && !T.empty())
      __SJPSet(E, kpaaDescription, T);
  } else if (S->JobType == ksjtOSProvision) {
    kxml_t *OE = nullptr;
    KXMLAddChild(E, "osprovision", nullptr, &OE);
    __SJPSet(OE, kpaaTargetOS,
             (S->ICPVar1 > 0 && S->ICPVar1 < KMAX_ATTR) ? KAList[keOpsys][S->ICPVar1] : "");
  } else if (S->JobType == ksjtPowerOff || S->JobType == ksjtPowerOn || S->JobType == ksjtReset) {
    KXMLAddChild(E, KSysJobType[S->JobType], nullptr, nullptr);
  }
  // A pending-action error on the job itself comes first; the VM's failures are consulted only
  // when there is none.
  if (const char *F = __SJPFailure(J)) {
    KXMLAddChild(E, "failuredetails", F, nullptr);
  } else if (!S->VM.empty()) {
    kvm_t *V = nullptr;
    kxml_t *F = nullptr;
    if (KVMDirFind(S->VM.c_str(), &V) == SUCCESS && V != nullptr &&
        KVMDirFailuresToXML(V, nullptr, &F) == SUCCESS && KXMLAddE(E, F) == FAILURE)
      KXMLDestroyE(&F);
  }
  *JEP = E;
  return SUCCESS;
}

static bool __SJPVar(const kjob_t *J, const char *Name, std::string &Value)
{
  void *V = nullptr;
  if (KUHTGet(&J->Variables, Name, &V, nullptr) == FAILURE)
    return false;
  // A variable that is set without a value counts as present and gives an empty string; false
  // means that it isn't set at all.
  Value = (V != nullptr) ? static_cast<const char *>(V) : "";
  return true;
}

// Tells the caller through *StartJob whether the job may start, which is true only after both
// links are made. If no VM is found, the job is put on system hold.
int KJobLinkUpVMTrackingJob(kjob_t *J, bool *StartJob)
{
  if (StartJob != nullptr)
    *StartJob = false;
  if (J == nullptr || StartJob == nullptr || bmisset(&J->Flags, kjfVMTracking) == FALSE ||
      J->System == nullptr || J->System->JobType != ksjtVMTracking)
    return FAILURE;
  std::string ID;
  bool Have = __SJPVar(J, "VMID", ID);
  if (!Have) {
    for (kln_t *L = J->ParentVCs; L != nullptr && !Have; L = L->Next) {
      const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
      // Only parents flagged as workflows may supply the VMID, and the job's own variable always
      // comes before theirs.
      if (VC == nullptr || bmisset(&VC->Flags, kvcfWorkflow) == FALSE)
        continue;
      void *Val = nullptr;
      if (KUHTGet(&VC->Variables, "VMID", &Val, nullptr) == FAILURE)
        continue;
      std::string Var = "VMID=";
      if (Val != nullptr)
        Var += static_cast<const char *>(Val);
      // Stored on the job itself, so that KTrackingJobVerifyVMPtrs, which looks only at the job's
      // variables, finds it later. Reading it back confirms that it was stored; if not, the next
      // parent is tried.
      KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(Var.data()), kdfString, kAdd);
      Have = __SJPVar(J, "VMID", ID);
    }
  }
  kvm_t *V = nullptr;
  if (Have) {
    char Buf[64];
    // The id is cut to fit the buffer, so at most 63 characters take part in the lookup.
    KUStrCpy(Buf, ID.c_str(), sizeof(Buf));
    if (KVMDirFind(Buf, &V) == FAILURE)
      V = nullptr;
  }
  if (V == nullptr) {
    char Msg[1024];
    snprintf(Msg, sizeof(Msg), "ERROR:    could not link up VMTracking job '%s' with VM, placing hold\n",
             J->Name);
    KLOG(7, fSTRUCT, klTRACE3, "%s", Msg);
    KJobSetHold(J, khSystem, KMAX_TIME, khrAdmin, Msg);
    return FAILURE;
  }
  // Both directions are set together: the job's record names the VM, and the VM points to the job.
  // They come before KVMDirTransition so that it sees the finished link.
  J->System->VM = V->VMID;
  V->TrackingJ = J;
  if (bmisset(&J->Flags, kjfNoVMMigrate) == TRUE)
    bmunset(&V->Flags, kvmfCanMigrate);
  KLOGPUBLISH(KWM_VM_READY, V->VMID);
  *StartJob = true;
  KVMDirTransition(V);
  return SUCCESS;
}

// Only a null job is a failure. Other job types, and tracking jobs whose VM can't be found, return
// SUCCESS unchanged.
int KTrackingJobVerifyVMPtrs(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->System == nullptr || J->System->JobType != ksjtVMTracking)
    return SUCCESS;
  std::string ID;
  kvm_t *V = nullptr;
  if (!__SJPVar(J, "VMID", ID) || KVMDirFind(ID.c_str(), &V) == FAILURE || V == nullptr)
    return SUCCESS;
  if (V->TrackingJ == J)
    return SUCCESS;
  // Taking the VM over from another tracking job is logged and ends here; the out-of-band
  // reservation is looked at only when the VM had no tracking job.
  if (V->TrackingJ != nullptr) {
    KLOGEVENT(KWM_VM_LINKED_TO_NEW_TRACKING_JOB, V->VMID, J->Name);
    V->TrackingJ = J;
    return SUCCESS;
  }
  V->TrackingJ = J;
  krsv_t *R = nullptr;
  if (!V->OutOfBandRsv.empty() && KRsvDirFind(V->OutOfBandRsv.c_str(), &R) == SUCCESS &&
      R != nullptr) {
    // Now that a job tracks the VM, its out-of-band reservation is removed. The name is cleared
    // along with it, so that it doesn't point to a reservation that is gone.
    KRsvDirDestroy(&R, TRUE);
    V->OutOfBandRsv.clear();
  }
  return SUCCESS;
}
