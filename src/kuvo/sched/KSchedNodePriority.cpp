// Node allocation priority as the lower libraries reach it (include/KSchedNodePriority.h).
#include "KSchedNodePriority.h"
#include "kuvo-job.h"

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
