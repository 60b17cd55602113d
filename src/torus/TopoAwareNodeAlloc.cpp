// The allocator factory. The lookup of a partition's allocator lives with the partitions.
#include "TopoAwareNodeAlloc.h"

#include <new>

TopoAwareNodeAlloc *CreateTopoAwareNodeAlloc(KNodeAllocPolicyEnum Policy)
{
  // The 3D torus allocator for knalCray3DTorus is still to come; until then every policy,
  // that one included, gets the no-operation allocator and the ordinary node selection.
  (void)Policy;
  return new (std::nothrow) NullTopoNodeAlloc();
}
