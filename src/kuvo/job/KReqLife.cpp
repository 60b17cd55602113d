// Requirement records: creation into a job and destruction (include/KReq.h).
#include "KReq.h"

#include <new>

#include "KLog.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-global.h"

static kcres_t *__NewUsage()
{
  return new (std::nothrow) kcres_t{};
}

int KReqCreate(kjob_t *J, kreq_t **RQP)
{
  int Slot = 0;
  if (J != nullptr) {
    while (Slot < KMAX_REQ_PER_JOB && J->Req[Slot] != nullptr)
      Slot++;
    if (Slot >= KMAX_REQ_PER_JOB) {
      KLOG(0, fSTRUCT, klERROR, "failed attempt to add req to job %s (rqindex = %d)\n", J->Name,
           KMAX_REQ_PER_JOB);
      return FAILURE;
    }
  }

  kreq_t *RQ = new (std::nothrow) kreq_t{};
  if (RQ == nullptr)
    return FAILURE;
  if (J != nullptr) {
    J->Req[Slot] = RQ;
    J->Req[Slot + 1] = nullptr;
    RQ->Index = Slot;
    bmset(&J->IFlags, kjifReqIsAllocated);
    KLOG(3, fSTRUCT, klTRACE1, "adding requirement at slot %d\n", Slot);
  }
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

int KReqInitUsage(kreq_t *RQ)
{
  if (RQ == nullptr || bmisset(&KSched.Flags, kschedfMinimalJobSize))
    return FAILURE;
  kcres_t *U = (RQ->URes != nullptr) ? nullptr : __NewUsage();
  kcres_t *L = (RQ->LURes != nullptr) ? nullptr : __NewUsage();
  kcres_t *M = (RQ->MURes != nullptr) ? nullptr : __NewUsage();
  if ((RQ->URes == nullptr && U == nullptr) || (RQ->LURes == nullptr && L == nullptr) ||
      (RQ->MURes == nullptr && M == nullptr)) {
    // All or nothing: a half-made set would look like a report that was never stored.
    delete U;
    delete L;
    delete M;
    return FAILURE;
  }
  if (U != nullptr)
    RQ->URes = U;
  if (L != nullptr)
    RQ->LURes = L;
  if (M != nullptr)
    RQ->MURes = M;
  return SUCCESS;
}

int KReqDestroy(kreq_t **RQP)
{
  if (RQP == nullptr || *RQP == nullptr)
    return SUCCESS;
  kreq_t *RQ = *RQP;

  if (RQ->SetList != nullptr) {
    for (int I = 0; RQ->SetList[I] != nullptr; I++)
      KUFree(&RQ->SetList[I]);
    KUFree((char **)&RQ->SetList);
  }
  if (RQ->Pref != nullptr) {
    KULLFree(&RQ->Pref->Variables, nullptr);
    delete RQ->Pref;
    RQ->Pref = nullptr;
  }
  if (RQ->OptReq != nullptr) {
    KULLFree(&RQ->OptReq->GMReq, KUFree);
    delete RQ->OptReq;
    RQ->OptReq = nullptr;
  }
  delete RQ->CRes;
  delete RQ->URes;
  delete RQ->LURes;
  delete RQ->MURes;
  KUFree(&RQ->ParentJobName);
  KUFree(&RQ->ReqJID);
  // The generic-metric usage record and the explicit torus geometry are made only by the
  // placement subsystems still to come; nothing here creates them.
  delete RQ;
  *RQP = nullptr;
  return SUCCESS;
}
