// Applying job templates to jobs: default templates fill what the job left unset, set
// templates force their values (include/KJobTemplateApply.h).
#include "KJobTemplateApply.h"

#include <cstdio>
#include <cstring>

#include "KJobEnv.h"
#include "KJobState.h"
#include "KMB.h"
#include "KReq.h"
#include "KUBitmap.h"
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

int KJobApplyDefTemplate(kjob_t *J, kjob_t *TJ)
{
  if (J == nullptr || TJ == nullptr)
    return FAILURE;
  bmor(&J->SpecFlags, &TJ->SpecFlags);
  bmor(&J->Flags, &TJ->SpecFlags);
  __TJADupIfEmpty(&J->AName, TJ->AName);
  if (TJ->UPriority != 0 && J->UPriority == 0)
    J->UPriority = TJ->UPriority;
  if (TJ->SystemPrio != 0 && J->SystemPrio == 0)
    J->SystemPrio = TJ->SystemPrio;

  if (const kreq_t *TR = TJ->Req[0]) {
    if (kreq_t *RQ = __TJAReq(J, 0)) {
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

  kcred_t &C = J->Credential;
  if (C.U == nullptr)
    C.U = TJ->Credential.U;
  if (C.Q == nullptr)
    C.Q = TJ->Credential.Q;
  if (TJ->QOSRequested != nullptr && J->QOSRequested == nullptr)
    C.Q = J->QOSRequested = TJ->QOSRequested;
  if (C.G == nullptr)
    C.G = TJ->Credential.G;
  if (C.A == nullptr)
    C.A = TJ->Credential.A;
  if (C.C == nullptr)
    C.C = TJ->Credential.C;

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
  __TJADupIfEmpty(&J->ReqRID, TJ->ReqRID);
  if (bmisset(&J->IFlags, kjifWCNotSpecified) == TRUE && TJ->SpecWCLimit[0] > 0)
    __TJAWallTime(J, TJ->SpecWCLimit[0]);
  KULLAdd(&J->TSets, TJ->Name, TJ, nullptr, nullptr);
  __TJADupIfEmpty(&J->Description, TJ->Description);
  return SUCCESS;
}

int KJobApplySetTemplate(kjob_t *J, kjob_t *TJ)
{
  if (J == nullptr || TJ == nullptr)
    return FAILURE;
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

  bmor(&J->SpecFlags, &TJ->SpecFlags);
  bmor(&J->Flags, &TJ->SpecFlags);
  if (bmisset(&J->SpecFlags, kjfIgnPolicies) == TRUE || bmisset(&J->Flags, kjfIgnPolicies) == TRUE)
    bmset(&J->SpecFlags, kjfAdminSetIgnPolicies);
  __TJADupIfSet(&J->AName, TJ->AName);
  for (KJobIFlagEnum F : {kjifIsServiceJob, kjifIsHidden, kjifIsHWJob, kjifGlobalRsvAccess})
    if (bmisset(&TJ->IFlags, F) == TRUE)
      bmset(&J->IFlags, F);
  if (TJ->SystemPrio != 0)
    J->SystemPrio = TJ->SystemPrio;
  if (TJ->UPriority != 0)
    J->UPriority = TJ->UPriority;
  bmor(&J->Hold, &TJ->Hold);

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
        if (RQ->TaskCount < TJ->Request.NC) {
          RQ->TaskCount = J->Request.TC = TJ->Request.NC;
          RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = TJ->Request.NC;
        }
      }
    }
  }

  kcred_t &C = J->Credential;
  if (TJ->Credential.U != nullptr)
    C.U = TJ->Credential.U;
  if (TJ->Credential.Q != nullptr)
    C.Q = TJ->Credential.Q;
  if (TJ->QOSRequested != nullptr) {
    C.Q = J->QOSRequested = TJ->QOSRequested;
    bmset(&J->IFlags, kjifQOSSetByTemplate);
  }
  if (TJ->Credential.G != nullptr)
    C.G = TJ->Credential.G;
  if (TJ->Credential.A != nullptr)
    C.A = TJ->Credential.A;
  if (TJ->Credential.C != nullptr)
    C.C = TJ->Credential.C;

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
  __TJADupIfSet(&J->ReqRID, TJ->ReqRID);

  if (KJobAllocTX(J) == FAILURE)
    return FAILURE;
  if (TJ->TemplateExtensions != nullptr)
    __TJADupIfSet(&J->TemplateExtensions->WorkloadRMID, TJ->TemplateExtensions->WorkloadRMID);
  KULLAdd(&J->TSets, TJ->Name, TJ, nullptr, nullptr);
  __TJADupIfSet(&J->Description, TJ->Description);
  return SUCCESS;
}
