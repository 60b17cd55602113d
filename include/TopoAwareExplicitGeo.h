// The allocator-neutral form of an explicit geometry request, the type of the requirement
// field kreq_t::TAGeometry. The requirement owns its geometry: it deletes it when destroyed
// and gives a copied requirement a Copy(). An allocator reaches its own form by a checked
// downcast (dynamic_cast). Every operation is virtual, so code below the allocators may hold,
// copy, print and delete a geometry without linking them.
#pragma once

#include <string>

class TopoAwareExplicitGeo {
 public:
  TopoAwareExplicitGeo() = default;
  virtual ~TopoAwareExplicitGeo() = default;

  // A new heap object equal to this one; owned by the caller.
  virtual TopoAwareExplicitGeo *Copy() const = 0;
  // The request's text, in the syntax the allocator reads back.
  virtual std::string ToString() const = 0;

 protected:
  TopoAwareExplicitGeo(const TopoAwareExplicitGeo &) = default;
  TopoAwareExplicitGeo &operator=(const TopoAwareExplicitGeo &) = default;
};
