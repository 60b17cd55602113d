// Making system jobs (include/KSysJobSubmit.h).
#include "KSysJobSubmit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KCRes.h"
#include "KJobAttrText.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeJob.h"
#include "KNodeOS.h"
#include "KVMDir.h"
#include "KNodeStatus.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KRsvDir.h"
#include "KSchedAdmin.h"
#include "KSysJob.h"
#include "KSysJobRecord.h"
#include "KUAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Creates system jobs and decides when nodes need them. Requests for a node list or a task count
// both end in KUSubmitSysJob, which describes the job as an XML document and submits it through
// the internal resource manager. The checks on power and operating system tell callers whether a
// node needs provisioning and with which job type, and a related check can restrict a node to a
// single job. VM migration takes another route: its job is created from the VM's tracking job,
// then KUVMMigratePostSubmit fills in the record and links the job to the VM and both nodes. Jobs
// requested without a user run under the name returned here.
const char *KSysJobDefaultRequestor()
{
  return KSched.Admin[1].UName[0];
}

// -- submission

// The job document, built as an XML tree so that no name or node list can add elements.
static std::string __SJSDoc(KSystemJobTypeEnum SJType, const char *NodeString, int Tasks,
                            const char *User, const char *JName, const kbitmap_t *Flags,
                            unsigned long WCLimit)
{
  std::string Out;
  kxml_t *E = nullptr;
  // The empty string is the error signal; KUSubmitSysJob tests for it before submitting.
  if (KXMLCreateE(&E, "job") == FAILURE)
    return Out;
  if (KUStrIsEmpty(JName) == FALSE)
    KXMLAddChild(E, "JobName", JName, nullptr);
  // A type outside the table leaves out the system element instead of reading past the names.
  if (SJType > ksjtNONE && SJType < ksjtLAST) {
    kxml_t *SE = nullptr;
    KXMLAddChild(E, "system", nullptr, &SE);
    KXMLSetAttr(SE, "JobType", KSysJobType[SJType], kdfString);
  }
  KXMLAddChild(E, "UserId", User, nullptr);
  KXMLAddChild(E, "Executable", "sleep 600", nullptr);
  KXMLAddChild(E, "SubmitLanguage", "PBS", nullptr);
  kxml_t *RE = nullptr;
  KXMLAddChild(E, "Requested", nullptr, &RE);
  // Without node names, as when KUTCCreateJobs calls, the request is described by its processor
  // count alone.
  if (KUStrIsEmpty(NodeString) == FALSE) {
    kxml_t *NE = nullptr;
    KXMLAddChild(RE, "Nodes", nullptr, &NE);
    KXMLAddChild(NE, "Node", NodeString, nullptr);
  }
  KXMLAddChild(RE, "Processors", std::to_string(Tasks).c_str(), nullptr);
  KXMLAddChild(RE, "WallclockDuration", std::to_string(WCLimit).c_str(), nullptr);
  // Flags travel as text inside the extension string, in the form "x=flags:" followed by their
  // names. Null or clear flags add no element.
  if (Flags != nullptr && bmisclear(Flags) == FALSE) {
    std::string FS;
    KJobFlagsToString(nullptr, Flags, FS);
    if (!FS.empty())
      KXMLAddChild(E, "Extension", ("x=flags:" + FS).c_str(), nullptr);
  }
  // Out receives its own copy of the text, so the tree can be destroyed straight after.
  KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return Out;
}

// Submits one system job. The outputs are cleared first, so *JP is null after any failure. SEMsg,
// when given, must have room for KMAX_LINE characters.
int KUSubmitSysJob(kjob_t **JP, KSystemJobTypeEnum SJType, const char *NodeString, int Tasks,
                   const char *User, const char *JName, const kbitmap_t *Flags,
                   unsigned long WCLimit, char *SEMsg)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (SEMsg != nullptr)
    SEMsg[0] = '\0';
  // A missing user fails without any message, so callers put their default in beforehand.
  if (KUStrIsEmpty(User) == TRUE)
    return FAILURE;
  const std::string Doc = __SJSDoc(SJType, NodeString, Tasks, User, JName, Flags, WCLimit);
  krm_t *IRM = nullptr;
  KRMDirAddInternal(&IRM);
  // When adding the internal manager hands back no pointer, it is looked up instead, since both
  // the job counter and the submission need it.
  if (IRM == nullptr)
    KRMDirGetInternal(&IRM);
  char JobID[KMAX_NAME] = "";
  // A name of "prov" with the counter at 12 gives the id "prov-12". Without a name the id stays
  // empty and the counter is not advanced.
  if (KUStrIsEmpty(JName) == FALSE)
    snprintf(JobID, sizeof(JobID), "%s-%d", JName, KRMDirJobCounterIncrement(IRM));
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  kbitmap_t NoFlags;
  // The order matters: an empty document stops the chain before anything is submitted.
  if (!Doc.empty() &&
      KRMDirS3JobSubmit(Doc.c_str(), IRM, &J, &NoFlags, JobID, EMsg, nullptr) == SUCCESS &&
      J != nullptr) {
    if (JP != nullptr)
      *JP = J;
    return SUCCESS;
  }
  if (Doc.empty())
    KUStrCpy(EMsg, "cannot build job description", sizeof(EMsg));
  // The fixed prefix takes 27 characters, so the 64 spare ones leave room for a full EMsg.
  char Text[KMAX_LINE + 64];
  snprintf(Text, sizeof(Text), "cannot create system job - %.1024s", EMsg);
  KMBAdd(&KSched.MB, Text, "N/A", kmbtOther, 0, 1, nullptr);
  // The failure is also recorded on the provisioning manager when one is configured, besides the
  // scheduler's own messages.
  if (KSched.ProvRM != nullptr)
    KMBAdd(&KSched.ProvRM->MB, Text, "N/A", kmbtOther, 0, 1, nullptr);
  // A failed submission may still have handed back a job. It is destroyed here, and the caller
  // never sees it because *JP is set only on success.
  if (J != nullptr)
    KJobDestroy(&J);
  if (SEMsg != nullptr)
    KUStrCpy(SEMsg, EMsg, KMAX_LINE);
  return FAILURE;
}

static const char *__SJSUser(const char *Auth)
{
  return (KUStrIsEmpty(Auth) == FALSE) ? Auth : KSysJobDefaultRequestor();
}

static int __SJSAppend(karray_t *JArray, kjob_t *J)
{
  if (JArray == nullptr)
    return SUCCESS;
  // The array is created on first use, so a caller may pass a karray_t whose Array is still null.
  // A null JArray means the caller does not want the jobs listed.
  if (JArray->Array == nullptr && KUArrayListCreate(JArray, sizeof(kjob_t *), 4) == FAILURE)
    return FAILURE;
  return KUArrayListAppendPtr(JArray, J);
}

// With MultiJob a list of three nodes gives three jobs of one node each, otherwise one job naming
// all three. The loop stops at the first failure; jobs made before it stay submitted and stay in
// JArray, so FAILURE does not mean that nothing was created.
int KUNLCreateJobs(const char *Auth, const knl_t &NL, KSystemJobTypeEnum SJType,
                   unsigned long JDuration, const char *AName, const kbitmap_t *Flags,
                   karray_t *JArray, bool MultiJob)
{
  const int Count = KNLCount(&NL);
  if (Count == 0) {
    KLOG(1, fSTRUCT, klALERT, "empty modelist passed to %s\n", __func__);
    return FAILURE;
  }
  std::vector<std::string> Strings;
  if (MultiJob) {
    for (int I = 0; I < Count; I++) {
      knode_t *N = nullptr;
      // Entries that yield no node are passed over, so there can be fewer jobs than Count.
      if (KNLGetNodeAtIndex(&NL, I, &N) == SUCCESS && N != nullptr)
        Strings.emplace_back(N->Name);
    }
  } else {
    std::string All;
    NL.ToString(0, ",", '\0', 1, All);
    Strings.push_back(All);
  }
  for (const std::string &NS : Strings) {
    kjob_t *J = nullptr;
    // The task count is 0 because the node names carry the size of the request.
    if (KUSubmitSysJob(&J, SJType, NS.c_str(), 0, __SJSUser(Auth), AName, Flags, JDuration,
                       nullptr) == FAILURE ||
        J == nullptr) {
      KLOG(1, fSTRUCT, klALERT, "cannot create system job\n");
      return FAILURE;
    }
    __SJSAppend(JArray, J);
  }
  return SUCCESS;
}

// A TC of 4 gives four jobs of one task with MultiJob, or one job of four tasks without it. No
// nodes are named. As with node lists, jobs made before a failure remain.
int KUTCCreateJobs(const char *Auth, int TC, KSystemJobTypeEnum SJType, unsigned long JDuration,
                   const char *AName, const kbitmap_t *Flags, karray_t *JArray, bool MultiJob)
{
  if (TC <= 0)
    return FAILURE;
  const int Jobs = MultiJob ? TC : 1;
  const int Tasks = MultiJob ? 1 : TC;
  for (int I = 0; I < Jobs; I++) {
    kjob_t *J = nullptr;
    if (KUSubmitSysJob(&J, SJType, nullptr, Tasks, __SJSUser(Auth), AName, Flags, JDuration,
                       nullptr) == FAILURE ||
        J == nullptr) {
      KLOG(1, fSTRUCT, klALERT, "cannot create system job\n");
      return FAILURE;
    }
    __SJSAppend(JArray, J);
  }
  return SUCCESS;
}

// -- data of a kind

int KJobPopulateSystemJobData(kjob_t *J, KSystemJobTypeEnum JType, void *SystemJobData)
{
  // SystemJobData is untyped, so JType must match what it points to: for ksjtVMMap it is read as a
  // kvm_t. Other types read nothing from it, yet it must still not be null.
  if (J == nullptr || SystemJobData == nullptr)
    return FAILURE;
  // Created only when absent, because KJobCreateSystemData would blank a record that already holds
  // values.
  if (J->System == nullptr && KJobCreateSystemData(J) == FAILURE)
    return FAILURE;
  if (JType == ksjtVMMap) {
    const kvm_t *V = static_cast<const kvm_t *>(SystemJobData);
    if (J->Req[0] == nullptr || V->VMID[0] == '\0') // a record without an id names no machine
      return FAILURE;
    KCResCopy(&J->Req[0]->DRes, &V->CRes);
  }
  return SUCCESS;
}

int KSysJobAddQOSCredForProvision(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  kqos_t *Q = nullptr;
  if (KQOSAdd("autoprov", &Q) == FAILURE || Q == nullptr)
    return FAILURE;
  // This flag is what KNodeGetAdaptiveAccessPolicy looks for on the job's QOS. Attaching Q below
  // replaces whatever QOS the job had.
  bmset(&Q->Flags, kqfProvision);
  J->Credential.Q = Q;
  return SUCCESS;
}

// -- power and provisioning needs

bool KUNLNeedsPower(const knl_t &NL)
{
  // One node in need is enough for true; an empty list gives false.
  const int Count = KNLCount(&NL);
  for (int I = 0; I < Count; I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(&NL, I, &N) == FAILURE || N == nullptr)
      continue;
    KNodeStateEnum St = knsNONE;
    const bool Known = (KNodeGetRMState(N, krmrtCompute, &St) == SUCCESS);
    // A node whose compute state cannot be read counts as needing power. Testing Known first also
    // keeps St from being judged before it has been filled in.
    if (!Known || St == knsDown || N->PowerSelectState == kpowOff)
      return true;
    KLOG(7, fSTRUCT, klTRACE3,
         "node '%s' in state '%s' and power state '%s' does not need provisioning\n", N->Name,
         KNodeState[St], KPowerState[N->PowerState]);
  }
  return false;
}

static const char *__SJSOSName(int OS)
{
  return (OS > 0 && OS < KMAX_ATTR) ? KAList[keOpsys][OS] : "";
}

// TRUE when the VM operating systems N's active OS hosts include OS name Name.
static bool __SJSHostsVMOS(int HostOS, const char *Name)
{
  // VMOSList is indexed by the host's operating system and may be shorter than the attribute
  // table, so an index beyond its end means that system hosts nothing.
  if (HostOS < 0 || HostOS >= static_cast<int>(KSched.VMOSList.size()))
    return false;
  for (const std::string &S : KSched.VMOSList[HostOS])
    if (S == Name)
      return true;
  return false;
}

// Returns 0 when the node is fine, 1 when it needs provisioning and 2 when there is no node. A
// result of 1 with the type still ksjtNONE means the need cannot be met, so callers must look at
// both. For example, ReqOS 3 on a node that is up and running 3 gives 0, while ActiveOS 5 gives 1
// with ksjtOSProvision.
int KNodeNeedsOSProvision(int ReqOS, bool IsVMOS, const knode_t *N, KSystemJobTypeEnum *ProvTypeP)
{
  if (ProvTypeP != nullptr)
    *ProvTypeP = ksjtNONE;
  if (N == nullptr)
    return 2;
  if (N == KSched.GN) {
    KLOG(7, fSTRUCT, klTRACE3, "virtual node '%s' does not need provisioning\n", N->Name);
    return 0;
  }
  bool Needs = false;
  if (IsVMOS) {
    // With a VM system requested, the question is whether the node's active system can host it,
    // not whether the two are equal.
    if (ReqOS > 0) {
      Needs = !__SJSHostsVMOS(N->ActiveOS, __SJSOSName(ReqOS));
    } else if (bmisset(&N->IFlags, knifVMEnabled) == FALSE) {
      // No particular VM system was asked for and the node is not VM-enabled, so provisioning
      // helps only if some known system has a list of guests. The search ends at the first unnamed
      // system.
      bool Found = false;
      for (int I = 1; I < 1024 && I < KMAX_ATTR && KAList[keOpsys][I][0] != '\0'; I++)
        if (I < static_cast<int>(KSched.VMOSList.size()) && !KSched.VMOSList[I].empty()) {
          Found = true;
          break;
        }
      if (!Found)
        return 1; // no operating system can host VMs: the type stays NONE
      Needs = true;
    }
  } else if (ReqOS > 0 && ReqOS != N->ActiveOS && strcmp(__SJSOSName(ReqOS), "[ANY]") != 0) {
    // A plain request needs provisioning when the systems differ, unless the requested name is
    // "[ANY]", which accepts whatever is running.
    Needs = true;
  }
  KNodeStateEnum St = knsNONE;
  // The compute manager's view comes first, with any other manager as fallback. If neither
  // reports, the state has no say. A node that is not up needs provisioning even when its system
  // already matches.
  if (KNodeGetRMState(N, krmrtCompute, &St) == SUCCESS || KNodeGetRMState(N, krmrtAny, &St) == SUCCESS)
    if (!KSysJobStateIsUp(St))
      Needs = true;
  if (N->PowerState == kpowOff && N->PowerSelectState == kpowOff)
    Needs = true;
  if (!Needs)
    return 0;
  if (ProvTypeP != nullptr)
    *ProvTypeP = ksjtOSProvision;
  return 1;
}

bool KUNLNeedsOSProvision(int ReqOS, bool IsVMOS, const knl_t &NL, KSystemJobTypeEnum *ProvTypeP)
{
  if (ProvTypeP != nullptr)
    *ProvTypeP = ksjtNONE;
  const int Count = KNLCount(&NL);
  for (int I = 0; I < Count; I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(&NL, I, &N) == FAILURE)
      continue;
    KSystemJobTypeEnum T = ksjtNONE;
    // Skips nodes that are fine (0) and null entries (2), so N can be used freely below.
    if (KNodeNeedsOSProvision(ReqOS, IsVMOS, N, &T) != 1)
      continue;
    // A need that cannot be met ends the search with false for the whole list, and later nodes are
    // not examined.
    if (T == ksjtNONE)
      return false;
    KNodeStateEnum St = N->State;
    KLOG(7, fSTRUCT, klTRACE3, "node %s in state %s and power state %s needs %s provisioning\n",
         N->Name, KNodeState[St], KPowerState[N->PowerState], KSysJobType[T]);
    if (ProvTypeP != nullptr)
      *ProvTypeP = T;
    return true;
  }
  return false;
}

// Writes *NAccessPolicy only to tighten it to single-job. In every other case the caller's value
// stands, so it must be set before the call.
int KNodeGetAdaptiveAccessPolicy(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                                 KNodeAccessPolicyEnum *NAccessPolicy)
{
  if (N == nullptr || J == nullptr || NAccessPolicy == nullptr)
    return FAILURE;
  if (N == KSched.GN || (KSched.SharedPtIndex >= 0 && N->PtIndex == KSched.SharedPtIndex))
    return SUCCESS;
  const kreq_t *R = (RQ != nullptr) ? RQ : J->Req[0];
  // Besides explicit VM requests, a request with no VM policy counts as a VM job when transparent
  // VMs are managed, unless it is a system job.
  const bool IsVMJob =
      R != nullptr &&
      (R->VMUsagePolicy == kvmupVMOnly || R->VMUsagePolicy == kvmupVMCreate ||
       (KSched.ManageTransparentVMs == TRUE && R->VMUsagePolicy == kvmupNONE &&
        bmisset(&J->Flags, kjfSystemJob) == FALSE));
  if (IsVMJob) {
    KSystemJobTypeEnum T = ksjtNONE;
    if (J->Req[0] != nullptr &&
        KNodeCanProvision(N, J, J->Req[0], J->Req[0]->Opsys, &T, nullptr) == TRUE &&
        (T == ksjtOSProvision || T == ksjtOSProvision2)) {
      *NAccessPolicy = knacSingleJob;
      KLOG(7, fSTRUCT, klTRACE3, "node '%s' requires provisioning for job '%s' (SINGLEJOB)\n",
           N->Name, J->Name);
    }
    return SUCCESS;
  }
  // Only jobs whose QOS carries the provision flag can claim the node for themselves from here on.
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr || bmisset(&Q->Flags, kqfProvision) == FALSE)
    return SUCCESS;
  int ReqOS = 0;
  KReqGetReqOpsys(J, J->Req[0], &ReqOS);
  kjob_t *PJ = nullptr;
  const bool HasProv = KNodeGetSysJob(N, ksjtOSProvision, 2, &PJ) == SUCCESS && PJ != nullptr;
  // Say the job wants system 4. On a node running 2 it needs the node alone, unless a provisioning
  // job is there and NextOS is already 4. On a node running 4 it needs the node alone only when a
  // provisioning job there targets something else, such as 7.
  if (ReqOS != N->ActiveOS) {
    if (!(HasProv && N->NextOS == ReqOS)) {
      *NAccessPolicy = knacSingleJob;
      return SUCCESS;
    }
  } else if (HasProv && (PJ->System == nullptr || PJ->System->ICPVar1 != ReqOS)) {
    *NAccessPolicy = knacSingleJob;
    return SUCCESS;
  }
  KLOG(7, fSTRUCT, klTRACE3, "node '%s' does not require provisioning for job '%s'\n", N->Name,
       J->Name);
  return SUCCESS;
}

// -- VM migration

int KUSubmitVMMigrationJob(kvm_t *V, knode_t *DstNode, const char *User, kjob_t **JP,
                           const char *Msg, std::string &EMsg, bool IsManual)
{
  EMsg.clear();
  if (JP != nullptr)
    *JP = nullptr;
  // Moving a VM to the node it is already on is refused as a bad parameter. This is only logged;
  // EMsg stays empty.
  if (V == nullptr || V->N == nullptr || DstNode == nullptr || DstNode == V->N) {
    KLOG(7, fSTRUCT, klTRACE3, "bad parameters passed to %s\n", __func__);
    return FAILURE;
  }
  const std::string ID = V->VMID;
  if (DstNode->PtIndex != V->N->PtIndex) {
    const char *PName =
        (DstNode->PtIndex >= 0 && DstNode->PtIndex < KMAX_PAR) ? KPar[DstNode->PtIndex].Name : "";
    EMsg = "Cannot migrate VM " + ID + " across partitions (requested partition: " + PName + ")";
    return FAILURE;
  }
  if (bmisset(&V->Flags, kvmfDestroyPending) == TRUE || bmisset(&V->Flags, kvmfDestroyed) == TRUE) {
    EMsg = "VM " + ID + " is already deleted or pending deletion";
    return FAILURE;
  }
  // The VM's action list shows a migration already under way, because KUVMMigratePostSubmit adds
  // each migration job to it.
  kjob_t *AJ = nullptr;
  if (KUCheckAction(&V->Action, ksjtGeneric, &AJ) == SUCCESS && AJ != nullptr &&
      KVMDirJobIsVMMigrate(AJ) == TRUE) {
    EMsg = "VM " + ID + " is currently being migrated";
    return FAILURE;
  }
  // Monitor mode records the intended operation and then fails, before any job exists.
  if (KSched.Mode == ksmMonitor) {
    KSchedAddTestOp(krmNodeModify, V->N, Msg);
    EMsg = "cannot migrate vm - monitor mode";
    KLOG(7, fSTRUCT, klTRACE3, "cannot migrate vm on node %s (%s)\n", V->N->Name,
         (Msg != nullptr) ? Msg : "");
    return FAILURE;
  }
  if (KVMDirCalculateMaxMigrations(FALSE) == 0) {
    EMsg = "too many concurrent migrations are already underway";
    return FAILURE;
  }
  kjob_t *J = nullptr;
  // The job is made from the VM's tracking job, so a VM without one cannot be migrated this way.
  if (V->TrackingJ == nullptr ||
      KTJobCreateByAction(V->TrackingJ, ktjatMigrate, DstNode->Name, &J,
                          (KUStrIsEmpty(User) == FALSE) ? User : KSysJobDefaultRequestor()) ==
          FAILURE ||
      J == nullptr) {
    EMsg = "Failed to create migration job for VM " + ID + " check that MIGRATETEMPLATE is set for workflow";
    KLOGEVENT(KWM_CANNOT_CREATE_VM_MIGRATION_JOB, ID.c_str());
    return FAILURE;
  }
  krange_t Range[2] = {};
  // Start and end are both the current time, so the question is whether the destination is
  // available now.
  Range[0].STime = Range[0].ETime = KSched.Time;
  krange_t ARange[KMAX_RANGE] = {};
  char BRsv[KMAX_NAME] = "";
  // This check works on the job and its first requirement, which is why it follows creation. BRsv
  // names the blocking reservation for the message.
  if (KRsvDirGetSNRange(J, J->Req[0], DstNode, Range, 1, nullptr, nullptr, ARange, nullptr, FALSE,
                        BRsv) == FAILURE) {
    EMsg = std::string("Node ") + DstNode->Name + " is not a valid destination for VM " + ID +
           " (reserved by " + BRsv + ")";
    return FAILURE;
  }
  // Has to run before the event text is built, since it guarantees J->System and fills in
  // VMSourceNode.
  KUVMMigratePostSubmit(J, V, DstNode);
  std::string Text = "Source: " + J->System->VMSourceNode + ", Destination: " +
                     J->System->VMDestinationNode;
  if (KUStrIsEmpty(Msg) == FALSE) {
    KMBAdd(&J->MessageBuffer, Msg, "N/A", kmbtOther, 0, 1, nullptr);
    J->System->RecordEventInfo = Msg;
    Text += std::string(", ") + Msg;
  }
  if (IsManual)
    KLOGPUBLISH(KWM_VM_MANUAL_MIGRATE_START, ID.c_str(), Text.c_str());
  else
    KLOGPUBLISH(KWM_VM_MIGRATE_START, ID.c_str(), Text.c_str());
  std::string Var = "VMID=" + ID;
  // kAdd joins VMID to the job's other variables instead of replacing them.
  KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(Var.data()), kdfString, kAdd);
  if (JP != nullptr)
    *JP = J;
  return SUCCESS;
}

// Ties a migration job to its VM and nodes. DstNode may be null, in which case the destination
// already in the record is used for the action text.
int KUVMMigratePostSubmit(kjob_t *J, kvm_t *V, knode_t *DstNode)
{
  if (J == nullptr || V == nullptr)
    return FAILURE;
  bmset(&J->RsvAccessBM, kjapAllowAllNonJob);
  bmset(&J->IFlags, kjifReserveAlways);
  // A record that already exists keeps its VM, destination and limit; only the source and the
  // action text are rewritten below.
  if (J->System == nullptr) {
    if (KJobCreateSystemData(J) == FAILURE)
      return FAILURE;
    J->System->VM = V->VMID;
    if (DstNode != nullptr)
      J->System->VMDestinationNode = DstNode->Name;
    J->System->WCLimit = J->WCLimit;
  }
  ksysjob_t *S = J->System;
  S->VMSourceNode = (V->N != nullptr) ? V->N->Name : "";
  char Action[KMAX_LINE];
  // Moving vm7 from n1 to n2 gives "node:n1:migrate:vm7:n2".
  snprintf(Action, sizeof(Action), "node:%s:migrate:%s:%s", S->VMSourceNode.c_str(), V->VMID,
           (DstNode != nullptr) ? DstNode->Name : S->VMDestinationNode.c_str());
  S->Action = Action;
  // This entry makes KUSubmitVMMigrationJob refuse a second migration of the same VM. Source and
  // destination nodes each get the job as well.
  KUAddAction(&V->Action, J);
  if (V->N != nullptr)
    KUAddAction(&V->N->Action, J);
  if (DstNode != nullptr)
    KUAddAction(&DstNode->Action, J);
  return SUCCESS;
}
