// Job adjustments after a resource manager reported or changed a job: peer clock offset,
// credential hold, QoS reservation bucket.
#include "KJobAdjust.h"

#include <cstdint>

#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

const char *const KJobAdjustCredHoldMsg = "credential hold applied";

constexpr unsigned char KJobAdjustHoldUnset = 2;

// T moved by Offset seconds; a time of 0 (not set) stays 0.
unsigned long KJobAdjustShift(unsigned long T, long Offset)
{
  if (T == 0)
    return 0;
  return static_cast<unsigned long>(static_cast<long>(T) + Offset);
}

// The hold setting of J: the first one set among its credentials, then the defaults.
unsigned char KJobAdjustHoldSetting(const kjob_t *J)
{
  const kcred_t &C = J->Credential;
  const unsigned char Unset = KJobAdjustHoldUnset;
  const unsigned char Settings[] = {
      (C.U != nullptr) ? C.U->DoHold : Unset,
      (C.G != nullptr) ? C.G->DoHold : Unset,
      (C.A != nullptr) ? C.A->DoHold : Unset,
      (C.C != nullptr) ? C.C->DoHold : Unset,
      (C.Q != nullptr) ? C.Q->DoHold : Unset,
      (KSched.DefaultU != nullptr) ? KSched.DefaultU->DoHold : Unset,
      (KSched.DefaultG != nullptr) ? KSched.DefaultG->DoHold : Unset,
      (KSched.DefaultA != nullptr) ? KSched.DefaultA->DoHold : Unset,
      (KSched.DefaultC != nullptr) ? KSched.DefaultC->DoHold : Unset,
      (KSched.DefaultQ != nullptr) ? KSched.DefaultQ->DoHold : Unset,
  };
  for (unsigned char S : Settings)
    if (S != Unset)
      return S;
  return Unset;
}

} // namespace

int KJobAdjustETimes(kjob_t *J, const krm_t *R)
{
  if (J == nullptr || R == nullptr)
    return FAILURE;
  const long Offset = R->ClockSkewOffset;
  J->StartTime = KJobAdjustShift(J->StartTime, Offset);
  J->DispatchTime = KJobAdjustShift(J->DispatchTime, Offset);
  J->CompletionTime = KJobAdjustShift(J->CompletionTime, Offset);
  if (J->SpecSMinTime != 0)
    J->SMinTime = KJobAdjustShift(J->SpecSMinTime, Offset);
  return SUCCESS;
}

int KJobAdjustHold(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (KJobAdjustHoldSetting(J) == TRUE) {
    // A job held for any other reason keeps exactly the holds it has.
    if (bmisclear(&J->Hold) == TRUE)
      KJobSetHold(J, khBatch, KMAX_TIME, khrCredHold, KJobAdjustCredHoldMsg);
    return SUCCESS;
  }
  if (bmisset(&J->Hold, khBatch) && J->HoldReason == khrCredHold) {
    KLOG(5, fSCHED, klINFO, "credential hold released on job %s\n", J->Name);
    kbitmap_t Batch;
    bmset(&Batch, khBatch);
    KJobSetHoldAttr(J, &Batch, kUnset); // a job left without holds goes back to idle
    J->HoldReason = khrNONE;
  }
  KMBRemoveMessage(&J->MessageBuffer, KJobAdjustCredHoldMsg, kmbtNONE);
  return SUCCESS;
}

int KJobGetQOSRsvBucketIndex(const kjob_t *J, int *OBIndex)
{
  if (J == nullptr || OBIndex == nullptr)
    return FAILURE;
  *OBIndex = 0;
  const krsv_bucket_t *B = KPar[0].QOSBucket;
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr || B == nullptr)
    return SUCCESS;
  const void *EveryQOS = reinterpret_cast<const void *>(static_cast<intptr_t>(KMAX_RSVBUCKET));
  for (int I = 1; I < KJOB_NO_RSV_BUCKET; I++) {
    if (B[I].Name[0] == '\0')
      return SUCCESS;
    if (B[I].Name[0] == '\1')
      continue;
    int E = 0;
    for (; E < KMAX_RSVBUCKET && B[I].List[E] != nullptr; E++) {
      const void *Entry = B[I].List[E];
      if (Entry == Q || Entry == EveryQOS) {
        *OBIndex = I;
        return SUCCESS;
      }
    }
    if (E == KMAX_RSVBUCKET)
      break; // a full list without the QoS ends the search
  }
  *OBIndex = KJOB_NO_RSV_BUCKET;
  return SUCCESS;
}
