// The torus diagnose report, still to come: until it lands the allocator answers as the
// no-operation allocator does (no text).
#include "Cray3DTorusNodeAlloc.h"
#include "TorusReqFit.h"

int Cray3DTorusNodeAlloc::Diagnose(kbitmap_t *Flags, std::string &Str) const
{
  // The torus diagnose report is still to come: no text.
  (void)Flags, (void)Str;
  return 0;
}
