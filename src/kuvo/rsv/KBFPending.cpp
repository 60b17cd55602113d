// Stand-ins of the backfill window search (include/KBFPending.h).
#include "KBFPending.h"

// The search for nodes free now, and for how long, is still to come.
int KBFGetWindow(const kjob_t *, long, int *, int *, knl_t &, long *, kbool_t, char *)
{
  return FAILURE;
}
