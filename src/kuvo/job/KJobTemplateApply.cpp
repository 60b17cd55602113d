// Applying job templates to jobs: default templates fill what the job left unset, set
// templates force their values (include/KJobTemplateApply.h).
#include "KJobTemplateApply.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCred.h"
#include "KJobEnv.h"
#include "KJobGeometry.h"
#include "KJobLife.h"
#include "KJobModelPending.h"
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
#include "kuvo-global.h"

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

static void __TJADupIfEmpty(char **Dst, const char *Src)
{
  if ((*Dst == nullptr || (*Dst)[0] == '\0') && KUStrIsEmpty(Src) == FALSE) {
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
  KUFree(&J->Env.IWD);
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
  KUFree(&J->Env.IWD);
  KUStrDup(&J->Env.IWD, IWD);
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
  KUFree(&J->Env.BaseEnv);
  KUStrDup(&J->Env.BaseEnv, Env.c_str());
  if (J->IsInteractive == FALSE)
    bmset(&J->IFlags, kjifEnvSpecified);
  std::string List(Add);
  for (char &C : List)
    if (C == '\x1e')
      C = ',';
  KRMDirJobModify(J, "Variable_List", nullptr, List.c_str(), kAdd, nullptr, nullptr, nullptr);
}

int KJobApplyDefTemplate(kjob_t *J, kjob_t *TJ)
{
  if (J == nullptr || TJ == nullptr)
    return FAILURE;
  if (strcasecmp(TJ->Name, "default") != 0)
    bmor(&J->AttrBM, &TJ->AttrBM);
  bmor(&J->SpecFlags, &TJ->SpecFlags);
  bmor(&J->Flags, &TJ->SpecFlags);
  __TJADupIfEmpty(&J->AName, TJ->AName);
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
      if (RQ->NAccessPolicy == knacNONE)
        RQ->NAccessPolicy = TR->NAccessPolicy;
      if (RQ->Opsys == 0)
        RQ->Opsys = TR->Opsys;
      if (TR->TaskCount > 0 && RQ->TaskCount == 0)
        RQ->TaskCount = TR->TaskCount;
      if (TR->TasksPerNode > 0 && RQ->TasksPerNode == 0)
        RQ->TasksPerNode = TR->TasksPerNode;
      if (TR->DRes.Procs > 0 && RQ->DRes.Procs == 0)
        RQ->DRes.Procs = TR->DRes.Procs;
      if (TR->NAllocPolicy != knalNONE)
        RQ->NAllocPolicy = TR->NAllocPolicy;
      if (bmisclear(&RQ->ReqFBM) == TRUE)
        RQ->ReqFBM = TR->ReqFBM;
    }
  }
  if (TJ->Request.NC >= 1 && J->Request.NC == 0 &&
      bmisset(&J->IFlags, kjifNodesSpecified) == FALSE)
    J->Request.NC = TJ->Request.NC;
  if (KUStrIsEmpty(J->Geometry) == TRUE && KUStrIsEmpty(TJ->Geometry) == FALSE)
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
  if (C.C == nullptr)
    C.C = TJ->Credential.C;
  __TJAEUser(J, TJ, false);

  if (J->SpecWCLimit[0] == 0 && TJ->SpecWCLimit[0] > 0)
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
  if (J->CPULimit == 0)
    J->CPULimit = TJ->CPULimit;
  for (int I = 0; I < KMAX_REQ_PER_JOB && TJ->Req[I] != nullptr; I++) {
    kreq_t *RQ = __TJAReq(J, I);
    if (RQ == nullptr)
      break;
    const kcres_t &T = TJ->Req[I]->DRes;
    if (RQ->DRes.Mem == 0)
      RQ->DRes.Mem = T.Mem;
    if (RQ->DRes.Swap == 0)
      RQ->DRes.Swap = T.Swap;
    if (RQ->DRes.Disk == 0)
      RQ->DRes.Disk = T.Disk;
  }
  __TJADupIfEmpty(&J->Env.Cmd, TJ->Env.Cmd);
  if (KUStrIsEmpty(J->Env.IWD) == TRUE)
    __TJAIWD(J, TJ->Env.IWD);
  if (KUHTIsEmpty(&J->Variables) == TRUE && KUHTIsEmpty(&TJ->Variables) == FALSE)
    KUHTCopy(&J->Variables, &TJ->Variables);
  __TJADupIfEmpty(&J->ReqRID, TJ->ReqRID);
  if (bmisset(&J->IFlags, kjifWCNotSpecified) == TRUE && TJ->SpecWCLimit[0] > 0)
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
  KULLAdd(&J->TSets, TJ->Name, TJ, nullptr, nullptr);
  __TJADupIfEmpty(&J->Description, TJ->Description);
  return SUCCESS;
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
  __TJADupIfSet(&J->AName, TJ->AName);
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

  if (const kreq_t *TR = TJ->Req[0]) {
    if (kreq_t *RQ = __TJAReq(J, 0)) {
      if (TR->NAccessPolicy != knacNONE)
        RQ->NAccessPolicy = TR->NAccessPolicy;
      if (TR->TaskCount > 0)
        RQ->TaskCount = TR->TaskCount;
      if (TR->TasksPerNode > 0)
        RQ->TasksPerNode = TR->TasksPerNode;
      if (TR->Opsys > 0)
        RQ->Opsys = TR->Opsys;
      if (TR->DRes.Procs > 0)
        RQ->DRes.Procs = TR->DRes.Procs;
      if (TR->NAllocPolicy != knalNONE)
        RQ->NAllocPolicy = TR->NAllocPolicy;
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
  }
  if (KUStrIsEmpty(TJ->Geometry) == FALSE)
    KJobParseGeometry(J, TJ->Geometry, FALSE, nullptr);

  kcred_t &C = J->Credential;
  if (TJ->Credential.U != nullptr)
    C.U = TJ->Credential.U;
  if (TJ->Credential.Q != nullptr)
    C.Q = TJ->Credential.Q;
  if (TJ->QOSRequested != nullptr) {
    C.Q = J->QOSRequested = TJ->QOSRequested;
    bmset(&J->IFlags, kjifQOSSetByTemplate);
  }
  __TJAGroup(J, TJ, true);
  if (TJ->Credential.A != nullptr)
    C.A = TJ->Credential.A;
  if (TJ->Credential.C != nullptr)
    C.C = TJ->Credential.C;
  __TJAEUser(J, TJ, true);

  if (TJ->SpecWCLimit[0] > 0 && TJ->SpecWCLimit[0] != J->SpecWCLimit[0]) {
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
    bmunset(&J->IFlags, kjifWCNotSpecified);
  }
  if (TJ->CPULimit > 0)
    J->CPULimit = TJ->CPULimit;
  for (int I = 0; I < KMAX_REQ_PER_JOB && TJ->Req[I] != nullptr; I++) {
    kreq_t *RQ = __TJAReq(J, I);
    if (RQ == nullptr)
      break;
    const kcres_t &T = TJ->Req[I]->DRes;
    if (T.Mem > 0)
      RQ->DRes.Mem = T.Mem;
    else if (T.Mem < 0)
      RQ->DRes.Mem = 0;
    if (T.Swap > 0)
      RQ->DRes.Swap = T.Swap;
    if (T.Disk > 0)
      RQ->DRes.Disk = T.Disk;
  }
  __TJADupIfSet(&J->Env.Cmd, TJ->Env.Cmd);
  __TJAEnv(J, TJ);
  __TJADupIfSet(&J->RMSubmitString, TJ->RMSubmitString);
  __TJAIWD(J, TJ->Env.IWD);
  __TJADupIfSet(&J->Env.Args, TJ->Env.Args);
  if (KUHTIsEmpty(&TJ->Variables) == FALSE)
    KUHTCopy(&J->Variables, &TJ->Variables);
  __TJADupIfSet(&J->ReqRID, TJ->ReqRID);

  if (KJobAllocTX(J) == FAILURE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot allocate template extensions for job '%s'", J->Name);
    return FAILURE;
  }
  if (TJ->TemplateExtensions != nullptr)
    __TJADupIfSet(&J->TemplateExtensions->WorkloadRMID, TJ->TemplateExtensions->WorkloadRMID);
  KULLAdd(&J->TSets, TJ->Name, TJ, nullptr, nullptr);
  __TJADupIfSet(&J->Description, TJ->Description);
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
