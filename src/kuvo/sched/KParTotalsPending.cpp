// Stand-ins for task counts of the node layer, node priority, the
// job layer's partition checks and generic-metric arrays (include/KParTotalsPending.h).
#include "KParTotalsPending.h"

#include "KNodeDir.h"

#include <climits>
#include <cstdio>

#include "KLog.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Node priority is handed to whatever function this pointer holds; while it is null the result is
// a priority of 0 and an empty message. The job query is separate: it looks for the job's QOS in
// the buckets of partition 0 and gives the index of the bucket that lists it.
int (*KSchedNodePriorityFn)(const knode_t *, const kjob_t *, const kreq_t *, const knprio_t *,
                            KNodeAffinityTypeEnum, kbool_t, double *, long, char *) = nullptr;

int KSchedNodeGetPriority(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                          const knprio_t *SpecP, KNodeAffinityTypeEnum RsvAff, kbool_t JPref,
                          double *Val, long StartTime, char *Msg)
{
  if (KSchedNodePriorityFn != nullptr)
    return KSchedNodePriorityFn(N, J, RQ, SpecP, RsvAff, JPref, Val, StartTime, Msg);
  if (Val != nullptr)
    *Val = 0.0;
  if (Msg != nullptr)
    Msg[0] = '\0';
  return (N != nullptr && Val != nullptr) ? SUCCESS : FAILURE;
}

int KJobGetQOSRsvBucketIndex(const kjob_t *J, int *Bucket)
{
  if (Bucket == nullptr)
    return FAILURE;
  *Bucket = 0;
  const krsv_bucket_t *B = KPar[0].QOSBucket;
  if (J == nullptr || J->Credential.Q == nullptr || B == nullptr)
    return SUCCESS;
  for (int I = 1; I < 128; I++) {
    // An unnamed bucket ends the table, so a QOS found in no earlier bucket leaves the index at 0,
    // the same answer as for a job without a QOS.
    if (B[I].Name[0] == '\0')
      return SUCCESS;
    for (int Q = 0; Q < KMAX_RSVBUCKET && B[I].List[Q] != nullptr; Q++) {
      const void *Entry = B[I].List[Q];
      if (Entry == J->Credential.Q ||
          Entry == reinterpret_cast<const void *>(static_cast<intptr_t>(KMAX_RSVBUCKET))) {
        *Bucket = I;
        return SUCCESS;
      }
    }
  }
  *Bucket = 128;
  return SUCCESS;
}


