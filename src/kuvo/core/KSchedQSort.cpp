// High-to-low comparators for node-allocation tables.
#include "KSchedQSort.h"

#include <cmath>

#include "kuvo-node.h"

int __KSchedQSortHLComp(const void *A, const void *B)
{
  return static_cast<const knalloc_old_t *>(B)->TC - static_cast<const knalloc_old_t *>(A)->TC;
}

int __KPrioQSortHLPComp(const void *A, const void *B)
{
  double X = static_cast<const knpri_t *>(A)->Prio, Y = static_cast<const knpri_t *>(B)->Prio;
  // A NaN would otherwise compare equal to everything and break the ordering qsort needs.
  bool XNaN = std::isnan(X), YNaN = std::isnan(Y);
  if (XNaN || YNaN)
    return (int)XNaN - (int)YNaN;
  return (X > Y) ? -1 : (X < Y) ? 1 : 0;
}
