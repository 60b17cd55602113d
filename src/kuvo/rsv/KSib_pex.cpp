// sibling stand-in
#include "KSib_pex.h"

// Succeeds for every non-null job and leaves the job unchanged.
int KJobRemoveFromNL(kjob_t *J)
{
  return (J == nullptr) ? FAILURE : SUCCESS;
}
