// Functions of the job model that the policy usage records call already, with the least
// behaviour their callers need. The job subsystem replaces them when it lands.
#include "KPolicyPending.h"

#include "KObjectPending.h"

// Per-task counts times task counts, summed over the requirements up to the first null; the
// job model's own total (include/KJobGRes.h), kept here where the policy usage reads it.
int KJobGetTotalGRes(const kjob_t *J, ksnl_t *GRes)
{
  if (J == nullptr || GRes == nullptr)
    return FAILURE;
  GRes->Clear();
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    const ksnl_t &Per = RQ->DRes.GenericRes;
    if (Per.GetSum() == 0)
      continue;
    for (int G = 1; G < Per.GetDataSize(); G++) {
      long Add = static_cast<long>(Per.GetIndexCount(G)) * RQ->TaskCount;
      if (Add == 0)
        continue;
      long Sum = GRes->GetIndexCount(G) + Add;
      if (Sum > 0x7fffffffL)
        Sum = 0x7fffffffL;
      GRes->SetCount(G, static_cast<int>(Sum));
    }
  }
  return SUCCESS;
}

// Containers count when their throttling policies can be read (container attributes are
// still to come, so none counts yet).
int KJobGetVCThrottleCount(const kjob_t *J, int *Count)
{
  if (Count != nullptr)
    *Count = 0;
  if (J == nullptr || Count == nullptr)
    return FAILURE;
  for (const kln_t *E = J->ParentVCs; E != nullptr; E = E->Next) {
    void *V = nullptr;
    if (E->Ptr != nullptr &&
        KVCGetDynamicAttr(static_cast<const kvc_t *>(E->Ptr), kvcaThrottlePolicies, &V,
                          kdfOther) == SUCCESS)
      (*Count)++;
  }
  return SUCCESS;
}
