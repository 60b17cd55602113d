// Job adjustments after a resource manager reported or changed a job: peer clock offset,
// credential hold, QoS reservation bucket.
#include "KJobAdjust.h"

#include <cstdint>

#include "KJobState.h"
#include "KJobTrans.h"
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

// The hold setting of credential C (Unset when there is none).
template <typename T>
unsigned char KJobAdjustHoldOf(const T *C)
{
  return (C != nullptr) ? C->DoHold : KJobAdjustHoldUnset;
}

// The hold setting of J: the first one set among its credentials, then the defaults. Read in
// that order, and no further than the first one set (the poll asks for every job).
unsigned char KJobAdjustHoldSetting(const kjob_t *J)
{
  const kcred_t &C = J->Credential;
  const unsigned char Unset = KJobAdjustHoldUnset;
  unsigned char S;
  if ((S = KJobAdjustHoldOf(C.U)) != Unset || (S = KJobAdjustHoldOf(C.G)) != Unset ||
      (S = KJobAdjustHoldOf(C.A)) != Unset || (S = KJobAdjustHoldOf(C.C)) != Unset ||
      (S = KJobAdjustHoldOf(C.Q)) != Unset || (S = KJobAdjustHoldOf(KSched.DefaultU)) != Unset ||
      (S = KJobAdjustHoldOf(KSched.DefaultG)) != Unset ||
      (S = KJobAdjustHoldOf(KSched.DefaultA)) != Unset ||
      (S = KJobAdjustHoldOf(KSched.DefaultC)) != Unset ||
      (S = KJobAdjustHoldOf(KSched.DefaultQ)) != Unset)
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
  if (J->MessageBuffer != nullptr) { // an empty buffer has no message to remove
    auto Count = [J] {
      int N = 0;
      for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
        N++;
      return N;
    };
    const int Was = Count();
    KMBRemoveMessage(&J->MessageBuffer, KJobAdjustCredHoldMsg, kmbtNONE);
    if (Count() != Was)
      KJobMarkChanged(J); // the job's cache copy shows its messages
  }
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
