// Partition removal, fairshare-tree access, queue-time accrual and job order
// (include/KJobOrder.h).
#include "KJobOrder.h"

#include <cstring>
#include <string>

#include "KJobDefaultWC.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __ORDER_NOPAR_MSG "all partitions eliminated/ineligible"

// Reports that J has no usable fairshare-tree node.
static kbool_t __OrderFSFail(kjob_t *J, char *EMsg)
{
  const std::string &Spec = KSched.SpecEMsg[1];
  KUEMsg(EMsg, "%s", Spec.empty() ? "no valid fstree node found" : Spec.c_str());
  bmset(&J->IFlags, kjifFairShareFail);
  return FALSE;
}

kbool_t KJobEvaluateParAccess(kjob_t *J, kpar_t *P, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || P == nullptr)
    return FALSE;
  if (bmisset(&J->SpecFlags, kjfRsvMap) == TRUE)
    return TRUE;
  bool Loaded = false;
  if (bmisset(&J->IFlags, kjifFSTreeProcessed) == FALSE) {
    KJobGetFSTree(J, P, FALSE);
    Loaded = true;
  }
  if (KSched.FSTreeIsRequired == FALSE)
    return TRUE;
  if (J->FairShareTree == nullptr && !Loaded) {
    KJobGetFSTree(J, P, FALSE);
    Loaded = true;
  }
  if (J->FairShareTree == nullptr) {
    KLOG(9, fSTRUCT, klDEBUG, "job %s no fstree loaded\n", J->Name);
    return __OrderFSFail(J, EMsg);
  }
  const int PI = (P->Index >= 0 && P->Index < KMAX_PAR) ? P->Index : 0;
  if (J->FairShareTree[PI] == nullptr && !Loaded)
    KJobGetFSTree(J, P, FALSE);
  // A reload may have replaced the array.
  if (J->FairShareTree != nullptr &&
      (J->FairShareTree[PI] != nullptr || J->FairShareTree[0] != nullptr))
    return TRUE;
  KLOG(9, fSTRUCT, klDEBUG, "job %s no fstree loaded for partition %s\n", J->Name, P->Name);
  return __OrderFSFail(J, EMsg);
}

int KJobDisableParAccess(kjob_t *J, const kpar_t *P)
{
  if (J == nullptr || P == nullptr)
    return FAILURE;
  bmunset(&J->SysPAL, P->Index);
  bool Eligible = false;
  for (int I = 1; I < KMAX_PAR && !Eligible; I++) {
    const kpar_t *C = &KPar[I];
    if (C->Name[0] == '\0')
      break;
    if (C->Name[0] == '\1' || C == P || C->Index == P->Index)
      continue;
    if (bmisset(&J->SysPAL, C->Index) == FALSE)
      continue;
    Eligible = (C->RM == nullptr || C->RM->State == krmsActive);
  }
  if (!Eligible || bmisclear(&J->SysPAL) == TRUE) {
    KMBAdd(&J->MessageBuffer, __ORDER_NOPAR_MSG, nullptr, kmbtNONE, 0, 0, nullptr);
    KJobSetHold(J, khBatch, 0, khrRMReject, __ORDER_NOPAR_MSG);
  }
  bmand(&J->PAL, &J->SysPAL);
  return SUCCESS;
}

int KJobAddEffQueueDuration(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  int Policy = KPar[0].JobPrioAccrualPolicy;
  const kbitmap_t *Exceptions = &KPar[0].JobPrioExceptions;
  const kqos_t *Q = J->Credential.Q;
  if (Q != nullptr && Q->JobPrioAccrualPolicy != kjpapNONE) {
    Policy = Q->JobPrioAccrualPolicy;
    Exceptions = &Q->JobPrioExceptions;
  }
  const bool Accrues = bmisset(&J->IFlags, kjifUIQ) == TRUE ||
                       (bmisclear(Exceptions) == FALSE && bmisset(&J->IFlags, kjifNoViolation) == TRUE);
  // The scheduling interval in hundredths of a second, rounded to whole seconds.
  const long Step = (KSched.Interval + 50) / 100;
  const bool Active = (J->State == kjsStarting || J->State == kjsRunning);

  if (Policy == kjpapReset) {
    if (Accrues) {
      J->EffQueueDuration += Step;
      if (J->EligibleTime == 0)
        J->EligibleTime = KSched.Time;
      return SUCCESS;
    }
    J->EffQueueDuration = 0;
    J->SystemQueueTime = KSched.Time;
    if (!Active && J->State != kjsRemoved && J->State != kjsCompleted && J->State != kjsVacated)
      J->EligibleTime = 0;
    return SUCCESS;
  }
  if (!Active && Accrues) {
    J->EffQueueDuration += Step;
    if (J->EligibleTime == 0)
      J->EligibleTime = KSched.Time;
    KLOG(9, fSTRUCT, klDEBUG, "(KJobAddEffQueu..) job %s new EffqueueDuration %ld\n", J->Name,
         J->EffQueueDuration);
  }
  return SUCCESS;
}

// The array member's master when J belongs to a job array with a known master, else null.
static const kjob_t *__OrderMaster(const kjob_t *J)
{
  if (bmisset(&J->IFlags, kjifIsArrayJob) == FALSE || J->JGroup == nullptr)
    return nullptr;
  return J->JGroup->RealJob;
}

int KJobNameOrder(const char *A, const char *B)
{
  const auto Digit = [](unsigned char C) { return C >= '0' && C <= '9'; };
  const auto *PA = reinterpret_cast<const unsigned char *>(A);
  const auto *PB = reinterpret_cast<const unsigned char *>(B);
  size_t I = 0;
  while (PA[I] == PB[I]) {
    if (PA[I] == '\0')
      return 0;
    I++;
  }
  // The run of digits the two texts share just before I, from R on.
  size_t R = I;
  while (R > 0 && Digit(PA[R - 1]))
    R--;
  if (R == I) {
    // No digit before the difference: the bytes decide, unless both begin a number without
    // a leading zero (then the longer number is the larger).
    if (!(Digit(PA[I]) && PA[I] != '0' && Digit(PB[I]) && PB[I] != '0'))
      return (PA[I] < PB[I]) ? -1 : 1;
  } else if (PA[R] == '0') {
    // A number with a leading zero compares as a fraction: left to the library.
    const int C = strverscmp(A, B);
    return (C > 0) - (C < 0);
  }
  // Within (or at the start of) a number without a leading zero on both sides: the one with
  // more digits left is the larger, else the first differing byte decides.
  size_t EA = I, EB = I;
  while (Digit(PA[EA]))
    EA++;
  while (Digit(PB[EB]))
    EB++;
  if (EA != EB)
    return (EA < EB) ? -1 : 1;
  return (PA[I] < PB[I]) ? -1 : 1;
}

int KJobStartPrioComp(const void *A, const void *B)
{
  const kjob_t *JA = *static_cast<const kjob_t *const *>(A);
  const kjob_t *JB = *static_cast<const kjob_t *const *>(B);
  if (JA->CurrentStartPriority > JB->CurrentStartPriority)
    return -1;
  if (JA->CurrentStartPriority < JB->CurrentStartPriority)
    return 1;
  // Each job sorts by the key (group name, array index, name): members of one array sit
  // together under their master's name in index order, every other job under its own name
  // (index -1). Comparing keys keeps the order strict and weak, so qsort stays sound
  // whatever mix of array members and plain jobs it is given.
  const kjob_t *MA = __OrderMaster(JA), *MB = __OrderMaster(JB);
  if (MA != MB) {
    const int C = KJobNameOrder((MA != nullptr) ? MA->Name : JA->Name,
                                (MB != nullptr) ? MB->Name : JB->Name);
    if (C != 0)
      return C;
  }
  const int IA = (MA != nullptr) ? JA->JGroup->ArrayIndex : -1;
  const int IB = (MB != nullptr) ? JB->JGroup->ArrayIndex : -1;
  if (IA != IB)
    return (IA < IB) ? -1 : 1;
  return KJobNameOrder(JA->Name, JB->Name);
}

int KJobCTimeComp(const void *A, const void *B)
{
  const kjob_t *JA = *static_cast<const kjob_t *const *>(A);
  const kjob_t *JB = *static_cast<const kjob_t *const *>(B);
  const long CA = static_cast<long>(JA->StartTime) + JA->WCLimit;
  const long CB = static_cast<long>(JB->StartTime) + JB->WCLimit;
  return (CA > CB) - (CA < CB);
}
