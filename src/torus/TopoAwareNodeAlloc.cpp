// The allocator factory. The lookup of a partition's allocator lives with the partitions.
#include "TopoAwareNodeAlloc.h"

#include <new>

// The torus allocator lives above the job and placement libraries; its library installs
// its constructor here at start-up.
static ktorusctor_t __TorusCtor = nullptr;

void KTopoSetTorusConstructor(ktorusctor_t Ctor)
{
  __TorusCtor = Ctor;
}

TopoAwareNodeAlloc *CreateTopoAwareNodeAlloc(KNodeAllocPolicyEnum Policy)
{
  if (Policy == knalCray3DTorus && __TorusCtor != nullptr)
    return __TorusCtor();
  return new (std::nothrow) NullTopoNodeAlloc();
}
