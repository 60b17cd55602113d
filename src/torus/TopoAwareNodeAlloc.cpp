// The allocator factory and the lookup of a partition's allocator.
#include "TopoAwareNodeAlloc.h"

#include <new>

#include "kuvo-global.h"

TopoAwareNodeAlloc *CreateTopoAwareNodeAlloc(KNodeAllocPolicyEnum Policy)
{
  // The 3D torus allocator for knalCray3DTorus is still to come; until then every policy,
  // that one included, gets the no-operation allocator and the ordinary node selection.
  (void)Policy;
  return new (std::nothrow) NullTopoNodeAlloc();
}

TopoAwareNodeAlloc *GetTopoAwareNodeAlloc(const kpar_t *Par)
{
  if (Par != nullptr && Par->TANodeAlloc != nullptr)
    return Par->TANodeAlloc;
  return KPar[0].TANodeAlloc;
}
