// sibling stand-in
#include "KSib_jstart.h"

// Only the null checks decide the result; no output is written.
int KJobDistributeTasks(kjob_t *J, krm_t *R, bool, knl_t &, int *, int)
{
  return (J == nullptr || R == nullptr) ? FAILURE : SUCCESS;
}
