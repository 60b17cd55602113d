// Applying job templates to jobs: default templates fill what the job left unset, set
// templates force their values (include/KJobTemplateApply.h).
#include "KJobTemplateApply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "KAMResponse.h"
#include "KCred.h"
#include "KJobClass.h"
#include "KJobDefaults.h"
#include "KJobGRes.h"
#include "KJobPBS.h"
#include "KJobSetAttr.h"
#include "KJobTrans.h"
#include "KJobUpdate.h"
#include "KJobWorkflow.h"
#include "KNPrio.h"
#include "KSysJobRecord.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KJobEnv.h"
#include "KJobGeometry.h"
#include "KJobLife.h"
#include "KJobPar.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KParAccess.h"
#include "KRMDir.h"
#include "KUCred.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

static kjobtemplateimagefn_t __TJAImageFn = nullptr; // set at start-up; main thread

void KJobTemplateSetImageFn(kjobtemplateimagefn_t Fn)
{
  __TJAImageFn = Fn;
}

// A VM-creating job's memory follows the image size of its operating system.
static void __TJAImage(kjob_t *J, kreq_t *RQ)
{
  if (__TJAImageFn != nullptr && J->Req[0] != nullptr && J->Req[0]->VMUsagePolicy != kvmupNONE)
    __TJAImageFn(J, RQ);
}

// The job's requirement I, made when the template has one there and the job not.
static kreq_t *__TJAReq(kjob_t *J, int I)
{
  if (J->Req[I] == nullptr) {
    kreq_t *RQ = nullptr;
    if (KReqCreate(J, &RQ) == FAILURE)
      return nullptr;
  }
  return J->Req[I];
}

// The template's text is looked at first: it is the same for every job the template applies
// to (read from the cache), while the job's own text lies elsewhere in memory and is left
// unread when the template has none to give (the poll applies the default template to every
// job every time).
static void __TJADupIfEmpty(char **Dst, const char *Src)
{
  if (KUStrIsEmpty(Src) == FALSE && (*Dst == nullptr || (*Dst)[0] == '\0')) {
    KUFree(Dst);
    KUStrDup(Dst, Src);
  }
}

static void __TJADupIfSet(char **Dst, const char *Src)
{
  if (KUStrIsEmpty(Src) == FALSE) {
    KUFree(Dst);
    KUStrDup(Dst, Src);
  }
}

// The same for one of J's kjtext_t texts.
static void __TJADupIfEmpty(kjob_t *J, kjtext_t &Dst, const char *Src)
{
  if (KUStrIsEmpty(Src) == FALSE && (Dst == nullptr || Dst[0] == '\0'))
    KJobSetText(J, Dst, Src);
}

static void __TJADupIfSet(kjob_t *J, kjtext_t &Dst, const char *Src)
{
  if (KUStrIsEmpty(Src) == FALSE)
    KJobSetText(J, Dst, Src);
}

static void __TJAWallTime(kjob_t *J, long W)
{
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = W;
}

// True when B holds every one of the 32 partition slots.
static bool __TJAAllPartitions(const kbitmap_t *B)
{
  for (int I = 0; I < KMAX_PAR; I++)
    if (bmisset(B, I) == FALSE)
      return false;
  return true;
}

// J's requested partitions become TJ's and its effective lists are computed again.
static void __TJAPAL(kjob_t *J, const kjob_t *TJ)
{
  J->SpecPAL = TJ->SpecPAL;
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
}

// A template that keeps the resource manager's job number: a job named "<scheduler>.<n>"
// becomes "<AName or template name>.<n>". A name that does not fit, or that another live job
// holds, leaves the job as it was.
static void __TJASyncJobID(kjob_t *J, const kjob_t *TJ)
{
  if (bmisset(&TJ->IFlags, kjifSyncJobID) == FALSE)
    return;
  const size_t SL = strlen(KSched.Name);
  if (SL == 0 || strncmp(J->Name, KSched.Name, SL) != 0)
    return;
  const char *Dot = strchr(J->Name, '.');
  if (Dot == nullptr)
    return;
  const char *Base = KUStrIsEmpty(J->AName) == FALSE ? J->AName : TJ->Name;
  char NewName[KMAX_NAME];
  const int N = snprintf(NewName, sizeof(NewName), "%s.%s", Base, Dot + 1);
  if (N < 0 || N >= static_cast<int>(sizeof(NewName)))
    return;
  KJobRename(J, NewName);
}

// Logs the warning of a credential the template could not set and keeps Reason among J's
// messages.
static void __TJACredFailed(kjob_t *J, const kjob_t *TJ, const char *What, const char *Value,
                            const char *Reason)
{
  KLOGEVENT(KWM_CANNOT_SET_JOB_ATTRIBUTE_VIA_TEMPLATE_WARNING, What, Value, J->Name, TJ->Name,
            Reason);
  KMBAdd(&J->MessageBuffer, Reason, nullptr, kmbtOther, 0, 0, nullptr);
}

// The job's group named after its user (the user's primary group); unchanged on failure.
static void __TJALocalGroup(kjob_t *J, const kjob_t *TJ)
{
  char GName[KMAX_NAME] = {};
  kgcred_t *G = nullptr;
  const char *UName = (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
  if (KUGNameFromUName(UName, GName) == FAILURE || KGroupAdd(GName, &G) == FAILURE ||
      G == nullptr) {
    __TJACredFailed(J, TJ, "matching group for effective user", UName,
                    "cannot set matching group for effective user via template");
    return;
  }
  J->Credential.G = G;
}

// The template's effective user runs the job (Force: whatever user the job has). The job may
// then act for that user; its group follows the user and its working directory is dropped,
// since it named the submitter's.
static void __TJAEUser(kjob_t *J, const kjob_t *TJ, bool Force)
{
  if (KUStrIsEmpty(TJ->EUser) == TRUE || (!Force && KUStrIsEmpty(J->EUser) == FALSE))
    return;
  kgcred_t *U = nullptr;
  if (KUserAdd(TJ->EUser, &U) == FAILURE || U == nullptr) {
    __TJACredFailed(J, TJ, "effective job user to", TJ->EUser,
                    "cannot set effective job user via template");
    return;
  }
  J->Credential.U = U;
  bmset(&J->IFlags, kjifAllowProxy);
  __TJALocalGroup(J, TJ);
  KJobSetText(J, J->Env.IWD, nullptr);
}

// The group from TJ: the user's own group when TJ asks for it, else TJ's group (Force: over
// the job's).
static void __TJAGroup(kjob_t *J, const kjob_t *TJ, bool Force)
{
  if (!Force && J->Credential.G != nullptr)
    return;
  if (bmisset(&TJ->IFlags, kjifUseLocalGroup) == TRUE)
    __TJALocalGroup(J, TJ);
  else if (TJ->Credential.G != nullptr)
    J->Credential.G = TJ->Credential.G;
}

// Working directory from TJ: "$HOME" (any case) stands for the job user's home directory.
static void __TJAIWD(kjob_t *J, const char *IWD)
{
  if (KUStrIsEmpty(IWD) == TRUE)
    return;
  char Home[KMAX_LINE] = {};
  if (strcasecmp(IWD, "$HOME") == 0) {
    if (J->Credential.U == nullptr ||
        KUUIDFromName(J->Credential.U->Name, Home, nullptr) == FAILURE || Home[0] == '\0')
      return;
    IWD = Home;
  }
  KJobSetText(J, J->Env.IWD, IWD);
}

// Appends TJ's environment to J's (entries separated by 0x1E) and tells the resource manager
// the added variables, ','-separated.
static void __TJAEnv(kjob_t *J, const kjob_t *TJ)
{
  const char *Add = TJ->Env.BaseEnv;
  if (KUStrIsEmpty(Add) == TRUE)
    return;
  std::string Env = KUStrIsEmpty(J->Env.BaseEnv) == FALSE ? J->Env.BaseEnv : "";
  if (!Env.empty())
    Env += '\x1e';
  Env += Add;
  KJobSetText(J, J->Env.BaseEnv, Env.c_str());
  if (J->IsInteractive == FALSE)
    bmset(&J->IFlags, kjifEnvSpecified);
  std::string List(Add);
  for (char &C : List)
    if (C == '\x1e')
      C = ',';
  KRMDirJobModify(J, "Variable_List", nullptr, List.c_str(), kAdd, nullptr, nullptr, nullptr);
}

static int __TJAFail(char *EMsg, const char *Fmt, const char *Name)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, Fmt, Name);
  return FAILURE;
}

// The class from TJ (Force: whatever class the job has), set through the class writer which
// tells the resource manager; a refusal is logged and kept among the job's messages.
static void __TJAClass(kjob_t *J, kjob_t *TJ, bool Force)
{
  kclass_t *C = TJ->Credential.C;
  if (C == nullptr || C == J->Credential.C || (!Force && J->Credential.C != nullptr))
    return;
  char CMsg[KMAX_LINE] = "";
  if (KJobSetClass(J, C, TRUE, CMsg) == FAILURE)
    __TJACredFailed(J, TJ, "job class to", C->Name,
                    CMsg[0] != '\0' ? CMsg : "cannot set job class via template");
}

// The first trigger of TList runs the system job's action: it is marked so, and one that
// is to run as a user without a name runs as the job's user.
static void __TJAMarkGenericTrigger(kjob_t *J, karray_t *TList)
{
  ktrig_t *T = (TList != nullptr && TList->NumItems > 0) ? KTListGet(TList, 0) : nullptr;
  if (T == nullptr)
    return;
  bmset(&T->SFlags, ktfGenericSysJob);
  if (bmisset(&T->SFlags, ktfUser) == TRUE && KUStrIsEmpty(T->UserName) == TRUE &&
      J->Credential.U != nullptr)
    KUStrDup(&T->UserName, J->Credential.U->Name);
}

// J's PBS-form submission text without its "-l Item" directives (edited in a copy: the
// text is written only through its setter).
static void __TJAPBSExtract(kjob_t *J, const char *Item)
{
  if (J->RMSubmitString == nullptr)
    return;
  std::string Work = J->RMSubmitString.c_str();
  KJobPBSExtractArg("-l", Item, Work.data(), nullptr, 0, TRUE);
  KJobSetText(J, J->RMSubmitString, Work.c_str());
}

// A job submitted in PBS form loses its "-l walltime" directive (the limit now comes from
// the template).
static void __TJADropPBSWall(kjob_t *J)
{
  if (J->RMSubmitType == krmtPBS && J->RMSubmitString != nullptr)
    __TJAPBSExtract(J, "walltime");
}

// Adds the directive "-l Value" to J's PBS-form submission text. The text is never cut: a
// directive that cannot be added leaves it as it was (logged).
static void __TJAPBSInsert(kjob_t *J, const char *Value)
{
  if (J->RMSubmitString == nullptr)
    return;
  std::vector<char> Work(J->RMSubmitString.c_str(), J->RMSubmitString + strlen(J->RMSubmitString));
  Work.resize(Work.size() + strlen(Value) + 32, '\0');
  if (KJobPBSInsertArg("-l", Value, Work.data(), Work.data(), static_cast<int>(Work.size())) ==
      FAILURE) {
    KLOG(3, fSTRUCT, klWARNING, "cannot add directive '-l %s' to job %s\n", Value, J->Name);
    return;
  }
  KJobSetText(J, J->RMSubmitString, Work.data());
}

// In a PBS-form submission, the "-l" item named Item is replaced by Value ("name=value").
static void __TJAPBSReplace(kjob_t *J, const char *Item, const char *Value)
{
  __TJAPBSExtract(J, Item);
  __TJAPBSInsert(J, Value);
}

static void __TJAFreeSetList(kreq_t *RQ)
{
  if (RQ->SetList == nullptr)
    return;
  for (int I = 0; RQ->SetList[I] != nullptr; I++)
    KUFree(&RQ->SetList[I]);
  KUFree(reinterpret_cast<char **>(&RQ->SetList));
}

// Generic resources of template requirement TR with a count above 0 that requirement RQ
// (null: any) does not request are added to the job.
static void __TJAAddGRes(kjob_t *J, const kreq_t *TR, const kreq_t *RQ)
{
  if (TR->DRes.GenericRes.IsEmpty())
    return;
  for (int G = 1; G <= KSched.GResCount && G < KGRes.Size; G++) {
    const int Count = TR->DRes.GenericRes.GetIndexCount(G);
    if (Count <= 0 || (RQ != nullptr && RQ->DRes.GenericRes.GetIndexCount(G) > 0))
      continue;
    KJobAddRequiredGRes(J, KGRes.Name[G], Count, kxaGRes, FALSE, FALSE, nullptr);
  }
}

// Preferred features and node variables of TR go to RQ (Force: over RQ's own; else only
// where RQ has none). Setting one turns node preferences on. FAILURE when the preference
// record cannot be made.
static int __TJAPref(kreq_t *RQ, const kreq_t *TR, bool Force)
{
  if (TR->Pref == nullptr)
    return SUCCESS;
  const bool HasF = bmisclear(&TR->Pref->FeatureBM) == FALSE;
  const bool HasV = TR->Pref->Variables != nullptr;
  if (!HasF && !HasV)
    return SUCCESS;
  if (RQ->Pref == nullptr) {
    RQ->Pref = new (std::nothrow) kpref_t{};
    if (RQ->Pref == nullptr)
      return FAILURE;
  }
  if (HasF && (Force || bmisclear(&RQ->Pref->FeatureBM) == TRUE)) {
    RQ->Pref->FeatureBM = TR->Pref->FeatureBM;
    KSched.ResourcePrefIsActive = TRUE;
  }
  if (HasV && (Force || RQ->Pref->Variables == nullptr)) {
    KULLFree(&RQ->Pref->Variables, nullptr);
    for (const kln_t *L = TR->Pref->Variables; L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        KULLAdd(&RQ->Pref->Variables, L->Name, nullptr, nullptr, nullptr);
    KSched.ResourcePrefIsActive = TRUE;
  }
  return SUCCESS;
}

// Whether the template has trigger texts for the jobs it applies to.
static bool __TJAHasSpecTrig(const kjob_t *TJ)
{
  const kjtx_t *TX = TJ->TemplateExtensions;
  if (TX == nullptr)
    return false;
  for (const char *T : TX->SpecTrig)
    if (T != nullptr)
      return true;
  return false;
}

// The template's trigger texts go to the job's extensions (which must exist).
static void __TJASpecTrig(kjob_t *J, const kjob_t *TJ)
{
  const kjtx_t *TX = TJ->TemplateExtensions;
  if (TX == nullptr || J->TemplateExtensions == nullptr)
    return;
  for (int I = 0; I < KMAX_SPECTRIG; I++) {
    KUFree(&J->TemplateExtensions->SpecTrig[I]);
    if (TX->SpecTrig[I] != nullptr)
      KUStrDup(&J->TemplateExtensions->SpecTrig[I], TX->SpecTrig[I]);
  }
}

static bool __TJADupDoubles(double **Dst, const double *Src, int N)
{
  *Dst = nullptr;
  if (Src == nullptr || N <= 0)
    return true;
  *Dst = new (std::nothrow) double[N];
  if (*Dst == nullptr)
    return false;
  std::copy(Src, Src + N, *Dst);
  return true;
}

// J takes a copy of the template's node-allocation priority.
static void __TJANodePriority(kjob_t *J, const kjob_t *TJ)
{
  const knprio_t *SP = TJ->NodePriority;
  if (SP == nullptr)
    return;
  if (J->NodePriority == nullptr && KNPrioAlloc(&J->NodePriority) == FAILURE)
    return;
  knprio_t *DP = J->NodePriority;
  delete[] DP->GMValues;
  delete[] DP->AGRValues;
  delete[] DP->CGRValues;
  *DP = *SP;
  if (!__TJADupDoubles(&DP->GMValues, SP->GMValues, SP->GMSize))
    DP->GMSize = 0;
  if (!__TJADupDoubles(&DP->AGRValues, SP->AGRValues, SP->AGRSize))
    DP->AGRSize = 0;
  if (!__TJADupDoubles(&DP->CGRValues, SP->CGRValues, SP->CGRSize))
    DP->CGRSize = 0;
}

// A VM-tracking template makes J the tracking job of a virtual machine: the machine J names
// in its variable VMID (EVMID: one that exists and has no tracking job yet; otherwise an id
// not yet in use or requested), or a new unique id. FAILURE (EMsg says why) for a machine
// that is missing or taken, or an id in use.
static int __TJAVMTracking(kjob_t *J, kjob_t *TJ, char *EMsg)
{
  void *V = nullptr;
  char VMID[KMAX_NAME] = "";
  if (KUHTGet(&J->Variables, "VMID", &V, nullptr) == SUCCESS) {
    KUStrCpy(VMID, (V != nullptr) ? static_cast<const char *>(V) : "", sizeof(VMID));
    kvm_t *VM = nullptr;
    if (KUHTGet(&J->Variables, "EVMID", nullptr, nullptr) == SUCCESS) {
      if (KVMDirFind(VMID, &VM) == FAILURE || VM == nullptr || VM->TrackingJ != nullptr) {
        KLOGEVENT(KWM_UNKNOWN_JOB_TEMPLATE_VMID, VMID);
        return __TJAFail(EMsg, "requested VM '%s' could not be found or already has a tracking job\n",
                         VMID);
      }
      bmset(&J->IFlags, kjifRunAlways);
    } else if (VMID[0] == '\0' || KVMDirFind(VMID, &VM) == SUCCESS ||
               KVMDirFindCompleted(VMID, &VM) == SUCCESS ||
               KUHTGet(&KVMIDHT, VMID, nullptr, nullptr) == SUCCESS) {
      KLOGEVENT(KWM_DUPLICATE_JOB_TEMPLATE_VMID, TJ->Name, J->Name);
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE,
                 "job template '%s' could not be applied because job '%s' requested an existing VMID\n",
                 TJ->Name, J->Name);
      return FAILURE;
    }
  } else {
    if (KVMDirGetUniqueID(VMID) == FAILURE || VMID[0] == '\0')
      return __TJAFail(EMsg, "cannot create a VM id for job '%s'\n", J->Name);
    std::string Var = std::string("VMID=") + VMID;
    KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(Var.data()), kdfString, kAdd);
  }
  if (KUHTGet(&KVMIDHT, VMID, nullptr, nullptr) == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE2, "adding '%s' to requested VMIDs for job '%s'\n", VMID, J->Name);
    KUHTAdd(&KVMIDHT, VMID, nullptr, nullptr, nullptr);
  }
  if (J->System == nullptr) {
    if (KJobCreateSystemData(J) == FAILURE || J->System == nullptr)
      return __TJAFail(EMsg, "cannot create system job record for job '%s'", J->Name);
    J->System->JobType = ksjtVMTracking;
    J->System->CompletionPolicy = ksjcpVMTracking;
  }
  if (kreq_t *RQ = __TJAReq(J, 0))
    RQ->VMUsagePolicy = kvmupVMCreate;
  for (kbitmap_t *B : {&J->SpecFlags, &J->Flags}) {
    bmset(B, kjfSystemJob);
    bmset(B, kjfNoRMStart);
  }
  J->System->WCLimit = J->SpecWCLimit[0];
  return SUCCESS;
}

int KJobApplyDefTemplate(kjob_t *J, kjob_t *TJ)
{
  if (J == nullptr || TJ == nullptr)
    return FAILURE;
  if (strcasecmp(TJ->Name, "default") != 0)
    bmor(&J->AttrBM, &TJ->AttrBM);
  bmor(&J->SpecFlags, &TJ->SpecFlags);
  bmor(&J->Flags, &TJ->SpecFlags);
  __TJADupIfEmpty(J, J->AName, TJ->AName);
  __TJASyncJobID(J, TJ);
  if (TJ->UPriority != 0 && J->UPriority == 0)
    J->UPriority = TJ->UPriority;
  if (TJ->SystemPrio != 0 && J->SystemPrio == 0)
    J->SystemPrio = TJ->SystemPrio;
  if (bmisclear(&TJ->SpecPAL) == FALSE &&
      (bmisclear(&J->SpecPAL) == TRUE || __TJAAllPartitions(&J->SpecPAL)))
    __TJAPAL(J, TJ);

  if (const kreq_t *TR = TJ->Req[0]) {
    if (kreq_t *RQ = __TJAReq(J, 0)) {
      if (RQ->VMUsagePolicy == kvmupNONE)
        RQ->VMUsagePolicy = TR->VMUsagePolicy;
      if (TR->XURes != nullptr && RQ->XURes == nullptr)
        KReqInitXLoad(RQ);
      if (__TJAPref(RQ, TR, false) == FAILURE)
        return FAILURE;
      if (RQ->NAccessPolicy == knacNONE && TR->NAccessPolicy != knacNONE) {
        RQ->NAccessPolicy = TR->NAccessPolicy;
        KLOG(7, fSTRUCT, klTRACE2, "job %s node access policy set to %s from def template\n",
             J->Name, KNAccessPolicy[TR->NAccessPolicy]);
      }
      if (RQ->Opsys == 0)
        RQ->Opsys = TR->Opsys;
      __TJAImage(J, RQ);
      if (TR->TaskCount > 0 && RQ->TaskCount == 0)
        RQ->TaskCount = TR->TaskCount;
      if (TR->TasksPerNode > 0 && RQ->TasksPerNode == 0)
        RQ->TasksPerNode = TR->TasksPerNode;
      if (TR->DRes.Procs > 0 && RQ->DRes.Procs == 0)
        RQ->DRes.Procs = TR->DRes.Procs;
      if (TR->NAllocPolicy != knalNONE)
        RQ->NAllocPolicy = TR->NAllocPolicy;
      if (bmisclear(&TR->ReqFBM) == FALSE && bmisclear(&RQ->ReqFBM) == TRUE)
        RQ->ReqFBM = TR->ReqFBM;
    }
  }
  if (TJ->Request.NC >= 1 && J->Request.NC == 0 &&
      bmisset(&J->IFlags, kjifNodesSpecified) == FALSE)
    J->Request.NC = TJ->Request.NC;
  if (KUStrIsEmpty(TJ->Geometry) == FALSE && KUStrIsEmpty(J->Geometry) == TRUE)
    KJobParseGeometry(J, TJ->Geometry, FALSE, nullptr);

  kcred_t &C = J->Credential;
  if (C.U == nullptr)
    C.U = TJ->Credential.U;
  if (C.Q == nullptr)
    C.Q = TJ->Credential.Q;
  if (TJ->QOSRequested != nullptr && J->QOSRequested == nullptr)
    C.Q = J->QOSRequested = TJ->QOSRequested;
  __TJAGroup(J, TJ, false);
  if (C.A == nullptr)
    C.A = TJ->Credential.A;
  __TJAClass(J, TJ, false);
  __TJAEUser(J, TJ, false);

  if (J->SpecWCLimit[0] == 0 && TJ->SpecWCLimit[0] > 0) {
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
    __TJADropPBSWall(J);
  }
  if (J->CPULimit == 0)
    J->CPULimit = TJ->CPULimit;
  for (int I = 0; I < KMAX_REQ_PER_JOB && TJ->Req[I] != nullptr; I++) {
    if (__TJAReq(J, I) == nullptr)
      break;
    const kreq_t *TR = TJ->Req[I];
    __TJAAddGRes(J, TR, J->Req[I]);
    kreq_t *RQ = J->Req[I];
    const kcres_t &T = TR->DRes;
    if (RQ->DRes.Mem == 0 && T.Mem > 0) {
      RQ->DRes.Mem = T.Mem;
      if (J->RMSubmitType == krmtPBS) {
        char Val[64];
        snprintf(Val, sizeof(Val), "mem=%dmb", T.Mem);
        __TJAPBSInsert(J, Val);
      }
    }
    if (RQ->DRes.Swap == 0)
      RQ->DRes.Swap = T.Swap;
    if (RQ->DRes.Disk == 0)
      RQ->DRes.Disk = T.Disk;
    if (bmisclear(&TR->ReqFBM) == FALSE && bmisclear(&RQ->ReqFBM) == TRUE)
      RQ->ReqFBM = TR->ReqFBM;
    if (__TJAPref(RQ, TR, false) == FAILURE)
      return FAILURE;
  }
  // From here on each test asks the template first (see __TJADupIfEmpty).
  __TJADupIfEmpty(&J->Env.Cmd, TJ->Env.Cmd);
  if (KUStrIsEmpty(TJ->Env.IWD) == FALSE && KUStrIsEmpty(J->Env.IWD) == TRUE)
    __TJAIWD(J, TJ->Env.IWD);
  if (TJ->JGroup != nullptr && TJ->JGroup->Name[0] != '\0' &&
      (J->JGroup == nullptr || J->JGroup->Name[0] == '\0'))
    KJGroupInit(J, TJ->JGroup->Name, -1, TJ->JGroup->RealJob);
  if (KUHTIsEmpty(&TJ->Variables) == FALSE && KUHTIsEmpty(&J->Variables) == TRUE)
    KUHTCopy(&J->Variables, &TJ->Variables);
  __TJADupIfEmpty(&J->ReqRID, TJ->ReqRID);
  // A template without triggers has none to copy.
  if (TJ->Triggers != nullptr && (J->Triggers == nullptr || J->Triggers->NumItems == 0))
    KJobCopyTrigs(TJ, J, TRUE, FALSE, FALSE);
  // The template's extensions replace the job's trigger texts. Most templates have none to
  // give: a job without a record then keeps none and reads as having an empty one.
  if (TJ->TemplateExtensions != nullptr) {
    if (J->TemplateExtensions == nullptr && !__TJAHasSpecTrig(TJ))
      J->EmptyTX = true;
    else if (KJobAllocTX(J) == SUCCESS)
      __TJASpecTrig(J, TJ);
  }
  if (TJ->SpecWCLimit[0] > 0 && bmisset(&J->IFlags, kjifWCNotSpecified) == TRUE)
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
  KJobAddTemplateSet(J, TJ->Name, TJ);
  __TJADupIfEmpty(J, J->Description, TJ->Description);
  __TJANodePriority(J, TJ);
  return SUCCESS;
}

// -- set-template helpers

// Sets the requested wall time W through the attribute writer and records it as the limit.
static void __TJASetWall(kjob_t *J, long W)
{
  KJobSetAttr(J, kjaReqAWDuration, reinterpret_cast<void **>(&W), kdfLong, kSet);
}

// A generic or data-staging system-job template makes J such a job: its action is the
// template's generic trigger, whose time-out becomes the job's wall time.
static int __TJASysJobKind(kjob_t *J, kjob_t *TJ, bool Generic, char *EMsg)
{
  const bool Valid = Generic ? KJobTemplateIsValidGenSysJob(TJ)
                             : KJobTemplateIsValidDataStagingSysJob(TJ);
  if (!Valid) {
    if (Generic) {
      KLOGEVENT(KWM_INCOMPLETE_JOB_TEMPLATE_GENERIC, TJ->Name);
      return __TJAFail(EMsg, "job template '%s' has incomplete generic system job specification\n",
                       TJ->Name);
    }
    KLOGEVENT(KWM_INCOMPLETE_JOB_TEMPLATE_DATASTAGING, TJ->Name);
    return __TJAFail(EMsg,
                     "job template '%s' has incomplete data staging system job specification\n",
                     TJ->Name);
  }
  bmset(&J->IFlags, Generic ? kjifGenericSysJob : kjifDataStagingSysJob);
  bmset(&J->Flags, kjfNoRMStart);
  bmset(&J->SpecFlags, kjfNoRMStart);
  if (J->System == nullptr) {
    if (KJobCreateSystemData(J) == FAILURE || J->System == nullptr)
      return __TJAFail(EMsg, "cannot create system job record for job '%s'", J->Name);
    J->System->JobType = Generic ? ksjtGeneric : ksjtDataStaging;
    J->System->CompletionPolicy = Generic ? ksjcpGeneric : ksjcpDataStaging;
  }
  ktrig_t *T = nullptr;
  if (KSysJobGetGenericTrigger(TJ, &T) == FAILURE || T == nullptr) {
    KLOGEVENT(KWM_INCOMPLETE_JOB_TEMPLATE_ACTION, TJ->Name);
    return __TJAFail(EMsg, "job template '%s' has incomplete action specification\n", TJ->Name);
  }
  const long W = T->Timeout;
  __TJASetWall(J, W);
  J->WCLimit = W;
  J->SpecWCLimit[0] = W;
  J->System->WCLimit = W;
  if (TJ->System != nullptr && TJ->System->TList != nullptr && TJ->System->TList->NumItems > 0) {
    KTrigDirApplyTemplate(&J->System->TList, TJ->System->TList, J, kxoJob, J->Name, TRUE);
    __TJAMarkGenericTrigger(J, J->System->TList);
  }
  KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}

// TRUE when J's QoS is the accounting manager's fallback QoS.
static bool __TJAFallbackQOS(const kjob_t *J)
{
  return KAM.FallbackQOS[0] != '\0' && J->Credential.Q != nullptr &&
         strcmp(J->Credential.Q->Name, KAM.FallbackQOS) == 0;
}

// TRUE when J's account is the accounting manager's fallback account.
static bool __TJAFallbackAccount(const kjob_t *J)
{
  return KAM.FallbackAccount[0] != '\0' && J->Credential.A != nullptr &&
         strcmp(J->Credential.A->Name, KAM.FallbackAccount) == 0;
}

// After a wall-time change the job's resource manager learns the new limit. FAILURE when a
// PBS-family manager refuses it.
static int __TJAWallToRM(kjob_t *J, char *EMsg)
{
  bmunset(&J->IFlags, kjifWCNotSpecified);
  char Val[32];
  snprintf(Val, sizeof(Val), "%lu", static_cast<unsigned long>(J->SpecWCLimit[0]));
  const krm_t *R = J->DestinationRM;
  if (R != nullptr && R->Type == krmtNative && R->SubType == krmstSGE) {
    KRMDirJobModify(J, "wclimit", "specwclimit", Val, kSet, nullptr, nullptr, nullptr);
  } else if (R != nullptr && R->Type == krmtPBS) {
    char RMsg[KMAX_LINE] = "";
    if (KRMDirJobModify(J, "Resource_List", "walltime", Val, kSet, nullptr, RMsg, nullptr) ==
        FAILURE) {
      KLOG(7, fSTRUCT, klTRACE2, "cannot modify walltime for job %s via RM - '%s'\n", J->Name,
           RMsg);
      if (EMsg != nullptr && EMsg[0] == '\0')
        KUStrCpy(EMsg, "RM failure attempting to change walltime via RM", KMAX_LINE);
      return FAILURE;
    }
  }
  __TJADropPBSWall(J);
  return SUCCESS;
}

// Memory of requirement RQ from the template's value M (MB): positive sets it, negative
// clears it; the submission text and the destination manager follow.
static void __TJAMem(kjob_t *J, kreq_t *RQ, int M)
{
  const krm_t *R = J->DestinationRM;
  if (M > 0 && M != RQ->DRes.Mem) {
    RQ->DRes.Mem = M;
    char Val[64];
    if (J->RMSubmitType == krmtPBS && J->RMSubmitString != nullptr) {
      snprintf(Val, sizeof(Val), "pmem=%dmb", M);
      __TJAPBSReplace(J, "pmem", Val);
    }
    if (R != nullptr && R->Type == krmtNative && R->SubType == krmstSGE) {
      snprintf(Val, sizeof(Val), "%d", M);
      KRMDirJobModify(J, "mem", "mem", Val, kSet, nullptr, nullptr, nullptr);
    } else if (R != nullptr && R->Type == krmtPBS) {
      snprintf(Val, sizeof(Val), "%dmb", M);
      KRMDirJobModify(J, "Resource_List", "pmem", Val, kSet, nullptr, nullptr, nullptr);
    }
  } else if (M < 0) {
    RQ->DRes.Mem = 0;
    if (R != nullptr && R->Type == krmtPBS) {
      KRMDirJobModify(J, "Resource_List", "pmem", nullptr, kUnset, nullptr, nullptr, nullptr);
      KRMDirJobModify(J, "Resource_List", "mem", nullptr, kUnset, nullptr, nullptr, nullptr);
    }
  }
}

// Step 7 of the set template: the node access policy of every requirement and the first
// requirement's shape from the template's first requirement.
static void __TJASetReq0(kjob_t *J, const kjob_t *TJ)
{
  const kreq_t *TR = TJ->Req[0];
  if (TR == nullptr)
    return;
  kreq_t *RQ = __TJAReq(J, 0);
  if (RQ == nullptr)
    return;
  if (TR->NAccessPolicy != knacNONE) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      if (KReqIsGlobalOnly(J->Req[I]) == TRUE)
        continue;
      J->Req[I]->NAccessPolicy = TR->NAccessPolicy;
      KLOG(7, fSTRUCT, klTRACE2, "job %s node access policy set to %s from template\n", J->Name,
           KNAccessPolicy[TR->NAccessPolicy]);
    }
  }
  if (TR->TaskCount > 0) {
    RQ->TaskCount = TR->TaskCount;
    RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = TR->TaskCount;
  }
  if (TR->TasksPerNode > 0)
    RQ->TasksPerNode = TR->TasksPerNode;
  if (TR->Opsys > 0)
    RQ->Opsys = TR->Opsys;
  __TJAImage(J, RQ);
  if (TR->DRes.Procs > 0)
    RQ->DRes.Procs = TR->DRes.Procs;
  if (TR->NAllocPolicy != knalNONE)
    RQ->NAllocPolicy = TR->NAllocPolicy;
  if (TR->Arch > 0)
    RQ->Arch = TR->Arch;
  for (KResourceTypeEnum R : {krSwap, krDisk}) {
    if (TR->ReqNR[R] > 0) {
      RQ->ReqNR[R] = TR->ReqNR[R];
      RQ->ReqNRC[R] = TR->ReqNRC[R];
    }
  }
  if (TR->CPUClock.HasValue())
    RQ->CPUClock = TR->CPUClock;
  if (TR->SetSelection != krssNONE) {
    RQ->SetSelection = TR->SetSelection;
    bmset(&J->IFlags, kjifSpecNodeSetPolicy);
    RQ->SetType = TR->SetType;
    if (TR->SetList != nullptr) {
      __TJAFreeSetList(RQ);
      RQ->SetList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
      for (int I = 0; RQ->SetList != nullptr && I < KMAX_NODESET && TR->SetList[I] != nullptr &&
                      TR->SetList[I][0] != '\0';
           I++)
        KUStrDup(&RQ->SetList[I], TR->SetList[I]);
    }
  }
  if (TJ->Request.NC > 0) {
    J->Request.NC = RQ->NodeCount = TJ->Request.NC;
    if (TJ->Request.NC < RQ->TaskCount) {
      // More tasks than nodes: spread them evenly, the same count on every node.
      bmset(&J->IFlags, kjifExactTPN);
      RQ->TasksPerNode = RQ->TaskCount / TJ->Request.NC;
    }
    if (RQ->TaskCount < TJ->Request.NC) {
      RQ->TaskCount = J->Request.TC = TJ->Request.NC;
      RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = TJ->Request.NC;
    }
  }
}

// Step 14 of the set template: generic resources, memory, swap, disk, features and
// preferences of each of the template's requirements.
static void __TJASetReqs(kjob_t *J, const kjob_t *TJ)
{
  for (int I = 0; I < KMAX_REQ_PER_JOB && TJ->Req[I] != nullptr; I++) {
    if (__TJAReq(J, I) == nullptr)
      break;
    const kreq_t *TR = TJ->Req[I];
    __TJAAddGRes(J, TR, nullptr);
    kreq_t *RQ = J->Req[I];
    const kcres_t &T = TR->DRes;
    __TJAMem(J, RQ, T.Mem);
    if (T.Swap > 0)
      RQ->DRes.Swap = T.Swap;
    if (T.Disk > 0)
      RQ->DRes.Disk = T.Disk;
    if (bmisclear(&TR->ReqFBM) == FALSE) {
      const bool Add = (TR->ReqFMode == kclOR);
      const int Last = (bmisset(&J->Flags, kjfGResOnly) == TRUE) ? KMAX_REQ_PER_JOB : I + 1;
      for (int K = I; K < Last && J->Req[K] != nullptr; K++) {
        if (Add)
          bmor(&J->Req[K]->ReqFBM, &TR->ReqFBM);
        else
          J->Req[K]->ReqFBM = TR->ReqFBM;
      }
    }
    if (__TJAPref(RQ, TR, true) == FAILURE)
      break;
  }
}

int KJobApplySetTemplate(kjob_t *J, kjob_t *TJ, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || TJ == nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no job or template");
    return FAILURE;
  }
  // Texts are replaced after their old buffers are freed (a new one may reuse the address):
  // the cache copy must follow.
  KJobMarkChanged(J);
  bool WCChanged = false;
  if (bmisset(&TJ->IFlags, kjifGenericSysJob) == TRUE ||
      bmisset(&TJ->IFlags, kjifDataStagingSysJob) == TRUE) {
    if (__TJASysJobKind(J, TJ, bmisset(&TJ->IFlags, kjifGenericSysJob) == TRUE, EMsg) == FAILURE)
      return FAILURE;
    WCChanged = true;
  } else if (bmisset(&TJ->Flags, kjfVMTracking) == TRUE) {
    if (__TJAVMTracking(J, TJ, EMsg) == FAILURE)
      return FAILURE;
  }
  if (TJ->TemplateExtensions != nullptr) {
    char Msg[KMAX_LINE];
    switch (TJ->TemplateExtensions->SetAction) {
    case kjtsaHold: {
      kln_t *Seen = nullptr;
      if (KULLCheck(J->TSets, TJ->Name, &Seen) == FALSE) {
        snprintf(Msg, sizeof(Msg), "job held by job template '%s'", TJ->Name);
        KJobSetHold(J, khBatch, KSched.DeferTime, khrPolicyViolation, Msg);
      }
      break;
    }
    case kjtsaCancel:
      bmset(&J->IFlags, kjifCancel);
      snprintf(Msg, sizeof(Msg), "job was canceled by job template '%s'", TJ->Name);
      KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtOther, 0, 0, nullptr);
      return SUCCESS;
    default: break;
    }
  }

  bmor(&J->AttrBM, &TJ->AttrBM);
  bmor(&J->SpecFlags, &TJ->SpecFlags);
  bmor(&J->Flags, &TJ->SpecFlags);
  if (bmisset(&J->SpecFlags, kjfIgnPolicies) == TRUE || bmisset(&J->Flags, kjfIgnPolicies) == TRUE)
    bmset(&J->SpecFlags, kjfAdminSetIgnPolicies);
  __TJADupIfSet(J, J->AName, TJ->AName);
  for (KJobIFlagEnum F : {kjifIsServiceJob, kjifIsHidden, kjifIsHWJob, kjifGlobalRsvAccess})
    if (bmisset(&TJ->IFlags, F) == TRUE)
      bmset(&J->IFlags, F);
  if (bmisset(&TJ->IFlags, kjifSyncJobID) == TRUE) {
    __TJASyncJobID(J, TJ);
    bmset(&J->IFlags, kjifUseDRMJobID);
  }
  if (TJ->SystemPrio != 0)
    J->SystemPrio = TJ->SystemPrio;
  if (TJ->UPriority != 0)
    J->UPriority = TJ->UPriority;
  if (bmisset(&TJ->IFlags, kjifTemplateStat) == TRUE) {
    // A template that keeps its statistics elsewhere names that holder (no pointer to it).
    if (TJ->TStats != nullptr)
      KULLAdd(&J->TStats, TJ->TStats->Name, nullptr, nullptr, nullptr);
    else
      KULLAdd(&J->TStats, TJ->Name, TJ, nullptr, nullptr);
  }
  bmor(&J->Hold, &TJ->Hold);
  if (TJ->Req[0] != nullptr && TJ->Req[0]->VMUsagePolicy != kvmupNONE) {
    if (kreq_t *RQ = __TJAReq(J, 0))
      RQ->VMUsagePolicy = TJ->Req[0]->VMUsagePolicy;
  }
  if (bmisclear(&TJ->SpecPAL) == FALSE) {
    __TJAPAL(J, TJ);
    char Buf[KMAX_LINE];
    KLOG(7, fSTRUCT, klTRACE2, "job %s SpecPAL set to %s in set template\n", J->Name,
         KPALToString(&J->SpecPAL, ",", Buf));
  }
  __TJASetReq0(J, TJ);
  if (KUStrIsEmpty(TJ->Geometry) == FALSE)
    KJobParseGeometry(J, TJ->Geometry, FALSE, nullptr);

  kcred_t &C = J->Credential;
  if (TJ->Credential.U != nullptr)
    C.U = TJ->Credential.U;
  if (TJ->Credential.Q != nullptr && !__TJAFallbackQOS(J))
    KJobSetQOS(J, TJ->Credential.Q);
  if (TJ->QOSRequested != nullptr && !__TJAFallbackQOS(J)) {
    C.Q = J->QOSRequested = TJ->QOSRequested;
    bmset(&J->IFlags, kjifQOSSetByTemplate);
  }
  __TJAGroup(J, TJ, true);
  if (TJ->Credential.A != nullptr && TJ->Credential.A != C.A && !__TJAFallbackAccount(J)) {
    C.A = TJ->Credential.A;
    char RMsg[KMAX_LINE] = "";
    if (KRMDirJobModify(J, "Account_Name", nullptr, C.A->Name, kSet, nullptr, RMsg, nullptr) ==
        FAILURE)
      KLOGEVENT(KWM_UNABLE_TO_MODIFY_JOB, J->Name, RMsg);
  }
  __TJAClass(J, TJ, true);
  __TJAEUser(J, TJ, true);

  if (TJ->SpecWCLimit[0] > 0 && TJ->SpecWCLimit[0] != J->SpecWCLimit[0]) {
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
    WCChanged = true;
  }
  if (WCChanged && __TJAWallToRM(J, EMsg) == FAILURE)
    return FAILURE;
  if (TJ->CPULimit > 0)
    J->CPULimit = TJ->CPULimit;
  __TJASetReqs(J, TJ);
  if (bmisset(&J->Flags, kjfGResOnly) == TRUE)
    KJobRemoveNonGResReqs(J, nullptr);

  __TJADupIfSet(&J->Env.Cmd, TJ->Env.Cmd);
  if (J->SubmitRM != nullptr && J->SubmitRM->Type == krmtS3 &&
      bmisset(&TJ->IFlags, kjifStageInExec) == TRUE)
    bmset(&J->IFlags, kjifStageInExec);
  if (J->SubmitRM != nullptr && J->SubmitRM->Type == krmtS3 && KUStrIsEmpty(TJ->Env.Cmd) == FALSE) {
    // A job of the internal queue runs the template's command as its script.
    if (KUStrIsEmpty(J->RMSubmitString) == TRUE ||
        bmisset(&J->IFlags, kjifExecTemplateUsed) == FALSE) {
      KJobSetText(J, J->RMSubmitString, TJ->Env.Cmd);
      bmset(&J->IFlags, kjifExecTemplateUsed);
    }
  }
  __TJAEnv(J, TJ);
  __TJADupIfSet(J, J->RMSubmitString, TJ->RMSubmitString);
  __TJAIWD(J, TJ->Env.IWD);
  __TJADupIfSet(J, J->Env.Args, TJ->Env.Args);
  if (TJ->JGroup != nullptr && TJ->JGroup->Name[0] != '\0')
    KJGroupInit(J, TJ->JGroup->Name, -1, TJ->JGroup->RealJob);
  if (KUHTIsEmpty(&TJ->Variables) == FALSE)
    KUHTCopy(&J->Variables, &TJ->Variables);
  __TJADupIfSet(&J->ReqRID, TJ->ReqRID);

  if ((J->Triggers == nullptr || J->Triggers->NumItems == 0) && TJ->Triggers != nullptr &&
      TJ->Triggers->NumItems > 0) {
    KTrigDirApplyTemplate(&J->Triggers, TJ->Triggers, J, kxoJob, J->Name, TRUE);
    if ((bmisset(&J->IFlags, kjifGenericSysJob) == TRUE ||
         bmisset(&J->IFlags, kjifDataStagingSysJob) == TRUE) &&
        (TJ->System == nullptr || TJ->System->TList == nullptr))
      __TJAMarkGenericTrigger(J, J->Triggers);
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetCreate, J->CTime, FALSE);
  }

  // A record is made only for what the template gives (its workload manager, trigger
  // texts) or to update one the job has; else the job reads as having an empty one.
  const kjtx_t *TTX = TJ->TemplateExtensions;
  const bool Gives = TTX != nullptr && (KUStrIsEmpty(TTX->WorkloadRMID) == FALSE ||
                                        TTX->WorkloadRM != nullptr || __TJAHasSpecTrig(TJ));
  if (J->TemplateExtensions == nullptr && !Gives) {
    J->EmptyTX = true;
  } else if (KJobAllocTX(J) == FAILURE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot allocate template extensions for job '%s'", J->Name);
    return FAILURE;
  }
  if (TTX != nullptr && J->TemplateExtensions != nullptr) {
    __TJADupIfSet(&J->TemplateExtensions->WorkloadRMID, TTX->WorkloadRMID);
    if (TTX->WorkloadRM != nullptr)
      J->TemplateExtensions->WorkloadRM = TTX->WorkloadRM;
    __TJASpecTrig(J, TJ);
  }
  if (KJobTemplateApplyWorkflow(J, TJ, EMsg) == FAILURE)
    return FAILURE;
  KJobAddTemplateSet(J, TJ->Name, TJ);
  __TJADupIfSet(J, J->Description, TJ->Description);
  __TJANodePriority(J, TJ);
  KJobUpdateResourceCache(J, nullptr, -1, nullptr);
  return SUCCESS;
}

int KJobApplyUnsetTemplate(kjob_t *J, kjob_t *UJ)
{
  if (J == nullptr || UJ == nullptr)
    return FAILURE;
  if (bmisclear(&UJ->SpecFlags) == TRUE)
    return SUCCESS;
  for (int F = 1; F < kjfLAST; F++) {
    if (bmisset(&UJ->SpecFlags, F) == TRUE) {
      bmunset(&J->SpecFlags, F);
      bmunset(&J->Flags, F);
    }
  }
  return SUCCESS;
}
