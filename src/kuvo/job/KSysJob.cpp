// System jobs from action templates and for node operations (include/KSysJob.h).
//
// KUGenerateSystemJobs arguments by kind:
//   IArg    provisioning: operating-system index; storage: modify the resource-manager job
//           (non-zero); otherwise -1.
//   OpInfo  power: the requesting kjob_t (may be null); osprovision2: an operating-system
//           name (char *) overriding the index; storage: the trigger's action text (char *).
//   Data    power: a kpowerreq_t (may be null); vmmap: the kvm_t (required); provisioning:
//           kept in the record's VCPVar1.
#include "KSysJob.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KAMResponse.h"
#include "KJobAMRegister.h"
#include "KJobDepend.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KJobTemplateXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObjectEvent.h"
#include "KJobCancel.h"
#include "KJobTask.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KSysJobRecord.h"
#include "KSysJobSubmit.h"
#include "KTrigDir.h"
#include "KUAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

// -- action templates

int KTJobFindByAction(const kjob_t *TJ, KTJobActionTemplateEnum Action, kjob_t **ATJP)
{
  // The result is cleared before the other checks, so every later failure leaves the caller with
  // null and not with a stale pointer.
  if (ATJP != nullptr)
    *ATJP = nullptr;
  if (TJ == nullptr || ATJP == nullptr || TJ->TemplateExtensions == nullptr)
    return FAILURE;
  const kjtx_t *TX = TJ->TemplateExtensions;
  const char *Name = nullptr;
  // Only these three actions have a template name to look up; another action fails here.
  switch (Action) {
  case ktjatDestroy: Name = TX->DestroyTemplate; break;
  case ktjatMigrate: Name = TX->MigrateTemplate; break;
  case ktjatModify: Name = TX->ModifyTemplate; break;
  default: return FAILURE;
  }
  // A template that names no template for this action is an ordinary case: it ends in FAILURE
  // before any lookup, and KTJobCreateByAction then skips the set.
  if (KUStrIsEmpty(Name) == TRUE)
    return FAILURE;
  return KTJobFind(Name, ATJP);
}

// The submission document of an action job, built as an XML tree.
static std::string __SJActionDoc(const kjob_t *J, const char *NewName, const char *NodeName,
                                 const char *User)
{
  std::string Out;
  kxml_t *E = nullptr;
  // An empty string is the failure signal: __SJActionJob tests Doc.empty() before it submits.
  if (KXMLCreateE(&E, "job") == FAILURE)
    return Out;
  const kgcred_t *U = J->Credential.U;
  // A non-empty User replaces only the UserId. The group below is still the default group of J's
  // own user, and account and quality of service also come from J.
  const char *UName = (KUStrIsEmpty(User) == FALSE) ? User : (U != nullptr ? U->Name : "");
  const char *GName = (U != nullptr && U->F.GDef != nullptr) ? U->F.GDef->Name : "";
  KXMLAddChild(E, "Extension", nullptr, nullptr);
  KXMLAddChild(E, "JobName", NewName, nullptr);
  // The node is nested, Nodes holding one Node, and the whole element is left out when no node was
  // asked for.
  if (KUStrIsEmpty(NodeName) == FALSE) {
    kxml_t *NE = nullptr;
    KXMLAddChild(E, "Nodes", nullptr, &NE);
    KXMLAddChild(NE, "Node", NodeName, nullptr);
  }
  KXMLAddChild(E, "UserId", UName, nullptr);
  KXMLAddChild(E, "GroupId", GName, nullptr);
  KXMLAddChild(E, "ProjectId", (J->Credential.A != nullptr) ? J->Credential.A->Name : "", nullptr);
  KXMLAddChild(E, "QualityOfService", (J->Credential.Q != nullptr) ? J->Credential.Q->Name : "",
               nullptr);
  KXMLAddChild(E, "SubmitLanguage", "PBS", nullptr);
  const std::string Vars = __KTJobVariablesToXMLStr(&J->Variables);
  if (!Vars.empty()) {
    kxml_t *VE = nullptr;
    // Variables travel as a parsed subtree. Text that does not parse is dropped and the document
    // is still built without it.
    if (KXMLFromString(&VE, Vars.c_str()) == SUCCESS)
      KXMLAddE(E, VE);
  }
  kxml_t *RE = nullptr;
  KXMLAddChild(E, "Requested", nullptr, &RE);
  // The smallest request that can be submitted as a normal job; for a destroy action __SJActionJob
  // takes the processor and task counts back to zero afterwards.
  KXMLAddChild(RE, "Processors", "1", nullptr);
  KXMLAddChild(RE, "WallclockDuration", "1", nullptr);
  KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return Out;
}

// The action job for template TJ's action template ATJ; null when it was not kept.
static kjob_t *__SJActionJob(kjob_t *J, KTJobActionTemplateEnum Action, kjob_t *ATJ,
                             const char *NodeName, const char *User)
{
  char NewName[KMAX_NAME];
  // The group name wins over the job's own, so a member of group "web" with an action template
  // "destroy" yields "web.destroy", whatever the member is called.
  const char *Base = (J->JGroup != nullptr && J->JGroup->Name[0] != '\0') ? J->JGroup->Name : J->Name;
  KUStrCpy(NewName, (std::string(Base) + "." + ATJ->Name).c_str(), sizeof(NewName));
  krm_t *IRM = nullptr;
  KRMDirAddInternal(&IRM);
  if (IRM == nullptr)
    KRMDirGetInternal(&IRM);

  const std::string Doc = __SJActionDoc(J, NewName, NodeName, User);
  kjob_t *NJ = nullptr;
  char EMsg[KMAX_LINE] = "";
  kbitmap_t SubmitFlags;
  // Event logging is held back during submission. The flag is cleared on the new job below, and
  // the submit event is written at the end of this function, once the job carries its action and
  // can no longer be cancelled here.
  bmset(&SubmitFlags, kjsufNoEventLogs);
  if (Doc.empty() ||
      KRMDirS3JobSubmit(Doc.c_str(), IRM, &NJ, &SubmitFlags, NewName, EMsg, nullptr) ==
          FAILURE ||
      NJ == nullptr)
    return nullptr;

  bmunset(&NJ->IFlags, kjifNoEventLogs);
  // Flags left by the submission are wiped before the template is applied. Clearing them after
  // KJobApplySetTemplate would also lose whatever the template sets.
  NJ->Flags.clear();
  NJ->SpecFlags.clear();
  if (NJ->Req[0] != nullptr)
    NJ->Req[0]->VMUsagePolicy = kvmupNONE;
  KJobApplySetTemplate(NJ, ATJ, nullptr);
  // Set after the template, so these two hold whatever it contains, and in both flag sets so that
  // the specified flags agree with the effective ones.
  for (kbitmap_t *F : {&NJ->Flags, &NJ->SpecFlags}) {
    bmset(F, kjfSystemJob);
    bmset(F, kjfNoRMStart);
  }
  bmset(&NJ->IFlags, kjifReserveAlways);

  // A destroy job asks for nothing: no tasks, no processors and an empty task request list, and it
  // gives up the reserve-always flag set just above. The counts in the job and in its first
  // requirement must stay in step.
  if (Action == ktjatDestroy) {
    bmset(&NJ->Flags, kjfNoResources);
    bmset(&NJ->SpecFlags, kjfNoResources);
    bmunset(&NJ->IFlags, kjifReserveAlways);
    NJ->Request.TC = 0;
    if (kreq_t *RQ = NJ->Req[0]) {
      RQ->TaskCount = 0;
      RQ->DRes.Procs = 0;
      RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 0;
    }
    if (bmisset(&KSched.Flags, kschedfNoVMDestroyDependencies) == FALSE) {
      char Dep[KMAX_LINE];
      // Only a workflow that has begun gives the destroy job something to follow. For a job named
      // "vm.7" the text is "after:vm.7"; without a start no such dependency is added.
      if (KJobWorkflowHasStarted(J) == TRUE) {
        snprintf(Dep, sizeof(Dep), "after:%s", J->Name);
        KJobAddDependency(NJ, Dep);
      }
      // When J tracks a virtual machine with a migration among its pending actions, the destroy
      // job also waits for that migration. "afterany" lets it go on however the migration ends.
      if (J->System != nullptr && J->System->JobType == ksjtVMTracking && !J->System->VM.empty()) {
        kvm_t *V = nullptr;
        kjob_t *MJ = nullptr;
        if (KVMDirFind(J->System->VM.c_str(), &V) == SUCCESS && V != nullptr &&
            KUCheckAction(&V->Action, ksjtGeneric, &MJ) == SUCCESS && MJ != nullptr &&
            KVMDirJobIsVMMigrate(MJ) == TRUE) {
          snprintf(Dep, sizeof(Dep), "afterany:%s", MJ->Name);
          KJobAddDependency(NJ, Dep);
        }
      }
    }
  }

  // The new job joins each virtual container that J belongs to, so it is grouped with the job it
  // acts for.
  for (kln_t *VC = J->ParentVCs; VC != nullptr; VC = VC->Next)
    KVCDirAddObject(static_cast<kvc_t *>(VC->Ptr), NJ, kxoJob);

  // The action template must have given the job extensions (maybe empty ones, kept without
  // a record): a record now holds the action.
  if (KJobTX(NJ) == nullptr || KJobAllocTX(NJ) == FAILURE) {
    // The job was already submitted, so returning null alone would leave it queued without an
    // action; it has to be cancelled first.
    KJobCancel(NJ, nullptr, FALSE, nullptr, nullptr);
    return nullptr;
  }
  NJ->TemplateExtensions->TJobAction = Action;
  // The old value is released before the new one is stored. The link back to J is kept as a name,
  // not a pointer, so its users have to look the job up.
  KUFree(&NJ->TemplateExtensions->JobReceivingAction);
  KUStrDup(&NJ->TemplateExtensions->JobReceivingAction, J->Name);
  if (Action == ktjatDestroy) {
    // The mark goes on J, not on the new job, and only at this point, after every step that could
    // still drop the destroy job.
    bmset(&J->Flags, kjfDestroyTemplateSubmitted);
    bmset(&J->SpecFlags, kjfDestroyTemplateSubmitted);
  } else if (Action == ktjatMigrate) {
    // The generic template already made the system record (type, completion policy, action
    // trigger); creating it again would clear all of that.
    if (NJ->System != nullptr || KJobCreateSystemData(NJ) == SUCCESS) {
      if (KUStrIsEmpty(NodeName) == FALSE)
        NJ->System->VMDestinationNode = NodeName;
      void *VMID = nullptr;
      // The machine to move comes from J's VMID variable; without it the record keeps the VM it
      // already had.
      if (KUHTGet(&J->Variables, "VMID", &VMID, nullptr) == SUCCESS && VMID != nullptr)
        NJ->System->VM = static_cast<const char *>(VMID);
    }
  }
  KOWriteEvent(NJ, kxoJob, krelJobSubmit, "system job submitted for template action", nullptr,
               nullptr);
  return NJ;
}

// Walks J's template sets and makes one action job for each set that offers a suitable template. A
// set that fails is passed over, so SUCCESS means at least one job exists. Only the first is
// returned through NewJP; further ones exist all the same.
int KTJobCreateByAction(kjob_t *J, KTJobActionTemplateEnum Action, const char *NodeName,
                        kjob_t **NewJP, const char *User)
{
  if (NewJP != nullptr)
    *NewJP = nullptr;
  if (J == nullptr)
    return FAILURE;
  kjob_t *First = nullptr;
  for (kln_t *L = J->TSets; L != nullptr; L = L->Next) {
    kjob_t *TJ = nullptr, *ATJ = nullptr;
    // ATJ may be read in the last test only because the lookups before it succeeded; the order of
    // these conditions matters. A template not marked as a generic system job is ignored.
    if (L->Name == nullptr || KTJobFind(L->Name, &TJ) == FAILURE ||
        KTJobFindByAction(TJ, Action, &ATJ) == FAILURE ||
        bmisset(&ATJ->IFlags, kjifGenericSysJob) == FALSE)
      continue;
    kjob_t *NJ = __SJActionJob(J, Action, ATJ, NodeName, User);
    if (NJ != nullptr && First == nullptr)
      First = NJ;
  }
  if (First == nullptr)
    return FAILURE;
  if (NewJP != nullptr)
    *NewJP = First;
  return SUCCESS;
}

// -- node operations

// Seconds a power job lasts: the node's partition's duration, the global one, or 600.
static long __SJPowerDuration(const knl_t *NL, bool On)
{
  // Without nodes there is no partition to ask, so a flat 3600 is used and the configured
  // durations are not consulted.
  if (NL == nullptr || KNLCount(NL) == 0)
    return 3600;
  knode_t *N = nullptr;
  if (KNLGetNodeAtIndex(NL, 0, &N) == FAILURE || N == nullptr)
    return 600;
  // Index 0 is the global partition, read separately below. For example, a node in partition 2
  // with no power-on duration and a global value of 900 gets 900; if both are unset it gets 600.
  const kpar_t *P = (N->PtIndex > 0 && N->PtIndex < KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
  const long D = (P != nullptr) ? (On ? P->NodePowerOnDuration : P->NodePowerOffDuration) : 0;
  if (D > 0)
    return D;
  const long G = On ? KPar[0].NodePowerOnDuration : KPar[0].NodePowerOffDuration;
  return (G > 0) ? G : 600;
}

// Power kinds depend on the first node of NL, the provisioning kinds on the configured default or
// 600, and the rest are fixed. Only NL is looked at: a power job built from a job's own allocation
// with NL empty gets 3600.
static long __SJDuration(KSystemJobTypeEnum Type, const knl_t *NL)
{
  switch (Type) {
  case ksjtPowerOn: return __SJPowerDuration(NL, true);
  case ksjtPowerOff: return __SJPowerDuration(NL, false);
  case ksjtReset: return 300;
  case ksjtStorage:
  case ksjtVMMap: return 3600;
  default: return (KSched.DefProvDuration > 0) ? KSched.DefProvDuration : 600;
  }
}

// The operating-system name of index OS ("" when none).
static const char *__SJOSName(int OS)
{
  // Index 0 and anything outside the table give the empty name, which also covers the -1 passed by
  // kinds without an index.
  return (OS > 0 && OS < KMAX_ATTR) ? KAList[keOpsys][OS] : "";
}

// TRUE when jobs of this kind run whatever the accounting manager answers.
static bool __SJRunsAlways(KSystemJobTypeEnum Type, bool Force)
{
  // These answers match the kinds for which __SJFill sets kjifRunAlways, including the
  // provisioning kinds under Force. Change both together, or a job could be meant to run always
  // and still be refused by the accounting manager.
  switch (Type) {
  case ksjtPowerOn:
  case ksjtPowerOff:
  case ksjtStorage:
  case ksjtVMMap: return true;
  case ksjtOSProvision:
  case ksjtOSProvision2: return Force;
  default: return false;
  }
}

// The storage job's modify trigger: an exec action with the job's wall-clock limit as its
// time-out, owned by the job, built by the server from checked values (an administrator's).
static void __KSysJobAddStorageTrigger(ksysjob_t *S, kjob_t *NJ, const char *Action)
{
  // Tmp is only a pattern on the stack: KTrigDirAdd produces the registered trigger T, and that is
  // what the job's record refers to.
  ktrig_t Tmp{};
  ktrig_t *T = nullptr;
  if (KTrigDirCreate(&Tmp, ktetModify, ktatExec, Action) == SUCCESS) {
    // The time-out is read from the job's limit, so the job must have been created with its
    // duration before this is called.
    Tmp.Timeout = NJ->SpecWCLimit[0];
    Tmp.OType = kxoJob;
    KUStrDup(&Tmp.OID, NJ->Name);
    Tmp.Origin = ktoAdmin;
    if (KTrigDirAdd(nullptr, &Tmp, &T) == SUCCESS && T != nullptr) {
      T->O = NJ;
      // The trigger list is made on first use and holds pointers to triggers, not triggers.
      if (S->TList == nullptr) {
        S->TList = new karray_t{};
        KUArrayListCreate(S->TList, sizeof(ktrig_t *), 10);
      }
      KUArrayListAppendPtr(S->TList, T);
    }
  }
  // Runs on every path, also when creation or adding failed, because the pattern may already own
  // strings such as its OID.
  KTrigDirFreeContents(&Tmp);
}

// The kind-specific fields of generated job NJ (position I). FAILURE ends the request.
static int __SJFill(kjob_t *NJ, int I, kjob_t *J, const knl_t *NL, KSystemJobTypeEnum Type,
                    int IArg, void *OpInfo, void *Data, bool Force)
{
  // The record is used without a null check: KUGenerateSystemJobs creates it for every new job
  // before the first call of this function.
  ksysjob_t *S = NJ->System;
  kreq_t *RQ = NJ->Req[0];
  switch (Type) {
  case ksjtPowerOff:
  case ksjtPowerOn: {
    const bool On = (Type == ksjtPowerOn);
    const auto *PR = static_cast<const kpowerreq_t *>(Data);
    // Dependencies are matched by position: entry 2 goes to the third job created. The order of
    // the job list therefore matters, and jobs past the end of the vector get none.
    if (PR != nullptr && I < static_cast<int>(PR->Dependencies.size()))
      for (const std::string &Dep : PR->Dependencies[I])
        KJobSetDependency(NJ, kdJobSuccessfulCompletion, Dep.c_str(), nullptr, nullptr, false,
                          nullptr);
    if (Force)
      bmset(&NJ->RsvAccessBM, kjapAllowAll);
    char Action[KMAX_LINE];
    // The host list token is written literally and only the last word varies, giving
    // "node:$(HOSTLIST):modify:power=off" for a power-off.
    snprintf(Action, sizeof(Action), "node:$(HOSTLIST):modify:power=%s", On ? "on" : "off");
    S->Action = Action;
    S->CompletionPolicy = On ? ksjcpPowerOn : ksjcpPowerOff;
    NJ->SystemPrio = 1;
    if (RQ != nullptr) {
      RQ->VMUsagePolicy = kvmupPMOnly;
      RQ->NAllocPolicy = knalFirstAvailable;
    }
    bmset(&NJ->IFlags, kjifRunAlways);
    if (!On)
      bmset(&NJ->IFlags, kjifReserveAlways);
    // Ties the two jobs together both ways: the record keeps a plain pointer to the requesting
    // job, and that job lists NJ among its actions if its extensions can be allocated.
    if (kjob_t *RJ = static_cast<kjob_t *>(OpInfo)) {
      bmset(&NJ->RsvAccessBM, kjapAllowAllNonJob);
      S->VCPVar1 = RJ;
      if (KJobAllocTX(RJ) == SUCCESS)
        KUAddAction(&RJ->TemplateExtensions->Action, NJ);
    }
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(&NJ->ReqHList, 0, &N) == SUCCESS && N != nullptr)
      N->PowerSelectState = On ? kpowOn : kpowOff;
    break;
  }
  case ksjtReset:
    S->Action = "node:$(HOSTLIST):modify:power=reset";
    S->CompletionPolicy = ksjcpOSProvision;
    NJ->SystemPrio = 1;
    if (RQ != nullptr) {
      RQ->NAllocPolicy = knalFirstAvailable;
      // Replaces the shared access the caller has just set, so the caller must assign its default
      // before calling __SJFill.
      RQ->NAccessPolicy = knacSingleJob;
    }
    break;
  case ksjtStorage:
    __KSysJobAddStorageTrigger(S, NJ, static_cast<const char *>(OpInfo));
    S->CompletionPolicy = ksjcpStorage;
    // Only a positive IArg asks for the change; the usual -1 gives FALSE.
    S->ModifyRMJob = (IArg > 0) ? TRUE : FALSE;
    bmset(&NJ->IFlags, kjifReserveAlways);
    bmset(&NJ->IFlags, kjifRunAlways);
    break;
  case ksjtVMMap: {
    kvm_t *V = static_cast<kvm_t *>(Data);
    // A failure here makes the caller cancel every job of the request, not just this one.
    if (V == nullptr || KJobPopulateSystemJobData(NJ, ksjtVMMap, V) == FAILURE)
      return FAILURE;
    S->CompletionPolicy = ksjcpVMMap;
    S->SCPVar1 = V->VMID;
    long AW = 200000000;
    void *AWP = &AW;
    KJobSetAttr(NJ, kjaReqAWDuration, &AWP, kdfLong, kSet);
    bmset(&NJ->IFlags, kjifRunAlways);
    break;
  }
  case ksjtOSProvision:
  case ksjtOSProvision2: {
    int OS = IArg;
    KSysJobAddQOSCredForProvision(NJ);
    std::string Names;
    const bool EmptyNL = (NL == nullptr || KNLCount(NL) == 0);
    // With no node list given, the job's own nodes decide: the operating system is read from J's
    // requirement on the first node instead of IArg, and that requirement's allocation is handed
    // to the provisioning job.
    if (J != nullptr && EmptyNL && KNLCount(&NJ->ReqHList) > 0) {
      knode_t *N = nullptr;
      KNLGetNodeAtIndex(&NJ->ReqHList, 0, &N);
      if (kreq_t *JRQ = KJobFindReqOnNode(J, N)) {
        KReqGetReqOpsys(J, JRQ, &OS);
        KJobTransferAllocation(NJ, J, JRQ->Index);
      }
      NJ->ReqHList.ToString(0, ",", '\0', 1, Names);
    } else if (J != nullptr) {
      if (NL != nullptr)
        NL->ToString(0, ",", '\0', 1, Names);
    } else {
      Names = "$(HOSTLIST)";
    }
    const char *OSName = __SJOSName(OS);
    KLOG(7, fSTRUCT, klTRACE3, "provisioning nodes %s for job %s with OS %s\n", Names.c_str(),
         (J != nullptr) ? J->Name : "NULL", OSName);
    // With Names "n1,n2" and OSName "linux" the action reads "node:n1,n2:modify:os=linux". Without
    // a requesting job, Names is the literal host list token.
    S->Action = "node:" + Names + ":modify:os=" + OSName;
    S->CompletionPolicy = (Type == ksjtOSProvision) ? ksjcpOSProvision : ksjcpOSProvision2;
    if (RQ != nullptr) {
      RQ->Opsys = OS;
      RQ->NAllocPolicy = knalFirstAvailable;
    }
    S->ICPVar1 = OS;
    const char *Override = static_cast<const char *>(OpInfo);
    // The override reaches SCPVar1 alone; the action text, the requirement and ICPVar1 keep the
    // system of index OS.
    S->SCPVar1 = (Type == ksjtOSProvision2 && KUStrIsEmpty(Override) == FALSE) ? Override : OSName;
    S->VCPVar1 = Data;
    NJ->SystemPrio = 1;
    bmset(&NJ->IFlags, kjifReserveAlways);
    if (Force)
      bmset(&NJ->IFlags, kjifRunAlways);
    if (KSched.MinProvDuration > 0)
      NJ->MinWCLimit = KSched.MinProvDuration;
    break;
  }
  // A kind that passes the caller's range test but has no case here ends the request.
  default: return FAILURE;
  }
  return SUCCESS;
}

// Cancels every job of L: a failed request leaves none of its jobs to run.
static void __SJCancelAll(karray_t *L)
{
  for (int I = 0; I < L->NumItems; I++) {
    kjob_t *NJ = static_cast<kjob_t *>(KUArrayListGetPtr(L, I));
    if (NJ != nullptr)
      KJobCancel(NJ, "system job request failed", FALSE, nullptr, nullptr);
  }
  // Emptied after cancelling, so the list no longer refers to jobs that may be gone.
  L->NumItems = 0;
}

// Works in stages: refuse what can be refused, create the jobs into a private list, give each a
// system record, fill in the kind's fields, then hand the jobs to JArray. A failure after creation
// cancels everything made by this call.
int KUGenerateSystemJobs(const char *Auth, kjob_t *J, const knl_t *NL, KSystemJobTypeEnum Type,
                         const char *Name, int IArg, void *OpInfo, void *Data,
                         kbool_t IsPrologue, kbool_t OnePerNode, const kbitmap_t *CMFlags,
                         karray_t *JArray)
{
  // The test relies on the order of the enumeration: a new kind has to lie between these two
  // values to be accepted.
  if (Type < ksjtOSProvision || Type > ksjtVMMap) {
    KLOG(1, fSTRUCT, klALERT, "Invalid job type specified\n");
    return FAILURE;
  }
  if (Name == nullptr)
    return FAILURE;
  const bool Force = (CMFlags != nullptr && bmisset(CMFlags, kcmForce) == TRUE);
  const bool EmptyNL = (NL == nullptr || KNLCount(NL) == 0);
  const bool JobHasAlloc = (J != nullptr && KNLCount(&J->NodeList) > 0);

  // What can refuse the request is asked before any job exists.
  if (Type == ksjtVMMap && Data == nullptr)
    return FAILURE;
  // Past this point an empty NL implies a non-null J, which the creation by task count below
  // depends on when it reads J->Request.TC.
  if (!JobHasAlloc && EmptyNL && J == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "Unable to create %s system job, name %s\n", KSysJobType[Type],
         Name);
    return FAILURE;
  }
  bool HoldAll = false;
  if (!__SJRunsAlways(Type, Force)) {
    char AMMsg[KMAX_LINE] = "";
    KAMJFActionEnum FA = kamjfaNONE;
    KS3CodeDecadeEnum Code{};
    if (KAMRegisterAction(J, kxoJob, kamactCreate, true, nullptr, nullptr, &FA, AMMsg, &Code) ==
        FAILURE) {
      const char *Answer = (FA > kamjfaNONE && FA < kamjfaLAST) ? KAMJFActionType[FA] : "";
      KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "creation", Name, "taking action", Answer);
      // Only a cancel answer stops the request. A hold answer lets the jobs be made and then held;
      // with another answer the failure is just logged.
      if (FA == kamjfaCancel)
        return FAILURE;
      HoldAll = (FA == kamjfaHold);
    }
  }

  if (Type == ksjtPowerOn || Type == ksjtPowerOff)
    if (bmisset(&KSched.RecordEventList, Type == ksjtPowerOn ? krelNodePowerOn : krelNodePowerOff) ==
        TRUE)
      for (int I = 0; NL != nullptr && I < KNLCount(NL); I++) {
        knode_t *N = nullptr;
        if (KNLGetNodeAtIndex(NL, I, &N) == FAILURE || N == nullptr)
          continue;
        char Msg[KMAX_LINE];
        snprintf(Msg, sizeof(Msg), "powering %s node %s", Type == ksjtPowerOn ? "on" : "off",
                 N->Name);
        KOWriteEvent(N, kxoNode, Type == ksjtPowerOn ? krelNodePowerOn : krelNodePowerOff, Msg,
                     nullptr, nullptr);
      }

  const long Duration = __SJDuration(Type, NL);
  kbitmap_t JFlags;
  bmset(&JFlags, kjfSystemJob);
  bmset(&JFlags, kjfNoRMStart);

  karray_t Own{};
  // Callers that pass no list get a local one, so the code below has a single path.
  karray_t *L = (JArray != nullptr) ? JArray : &Own;
  if (L->Array == nullptr && KUArrayListCreate(L, sizeof(kjob_t *), 4) == FAILURE)
    return FAILURE;
  // New jobs are collected apart from L, which may already hold jobs of earlier calls; on failure
  // only those of this call are cancelled.
  karray_t New{};
  KUArrayListCreate(&New, sizeof(kjob_t *), 4);

  int RC = SUCCESS;
  // J's allocated nodes come first, even when NL is given too. NL is used only when J has none,
  // and the task count only when there are no nodes at all.
  if (JobHasAlloc) {
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      RC = KUNLCreateJobs(Auth, J->Req[R]->NodeList, Type, Duration, Name, &JFlags, &New,
                          OnePerNode == TRUE);
  } else if (EmptyNL) {
    RC = KUTCCreateJobs(Auth, J->Request.TC, Type, Duration, Name, &JFlags, &New, false);
  } else {
    RC = KUNLCreateJobs(Auth, *NL, Type, Duration, Name, &JFlags, &New, OnePerNode == TRUE);
  }

  // Every job gets its record before anything else, so none is a system job without one.
  bool Failed = (RC == FAILURE);
  for (int I = 0; !Failed && I < New.NumItems; I++) {
    kjob_t *NJ = static_cast<kjob_t *>(KUArrayListGetPtr(&New, I));
    if (NJ == nullptr || KJobCreateSystemData(NJ) == FAILURE)
      Failed = true;
  }
  for (int I = 0; !Failed && I < New.NumItems; I++) {
    kjob_t *NJ = static_cast<kjob_t *>(KUArrayListGetPtr(&New, I));
    ksysjob_t *S = NJ->System;
    S->JobType = Type;
    S->WCLimit = Duration;
    if (CMFlags != nullptr)
      S->KCMFlags = *CMFlags;
    // A default that __SJFill may tighten, as it does for resets.
    if (NJ->Req[0] != nullptr)
      NJ->Req[0]->NAccessPolicy = knacShared;
    if (__SJFill(NJ, I, J, NL, Type, IArg, OpInfo, Data, Force) == FAILURE) {
      Failed = true;
      break;
    }
    if (IsPrologue == TRUE && !EmptyNL && J != nullptr)
      bmset(&S->CFlags, ksjcaJobStart);
    // Jobs flagged to run always or at once escape the hold.
    if (HoldAll && bmisset(&NJ->IFlags, kjifRunAlways) == FALSE &&
        bmisset(&NJ->IFlags, kjifRunNow) == FALSE)
      KJobSetHold(NJ, khSystem, KSched.DeferTime, khrAMFailure,
                  "Unable to register job creation with accounting manager");
  }
  if (Failed) {
    __SJCancelAll(&New);
    RC = FAILURE;
  } else {
    // The caller's list grows only after every job was filled, so it never receives part of a
    // failed request.
    for (int I = 0; I < New.NumItems; I++)
      KUArrayListAppendPtr(L, KUArrayListGetPtr(&New, I));
    // A hold also returns FAILURE although the held jobs exist and are in the caller's list, so
    // FAILURE does not by itself mean that nothing was created.
    if (HoldAll)
      RC = FAILURE;
  }
  KUArrayListFree(&New);
  // Only the local list is released; a list passed in stays with the caller.
  if (L == &Own)
    KUArrayListFree(&Own);
  return RC;
}
