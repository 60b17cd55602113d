// Stand-ins of the backfill window search and algorithms (include/KBFPending.h).
#include "KBFPending.h"

// Best-fit placement inside the window is still to come.
int KBFBestFit(kjob_t **, KPolicyTypeEnum, knl_t &, unsigned long, int, int, kpar_t *)
{
  return SUCCESS;
}

// First-fit placement inside the window is still to come.
int KBFFirstFit(kjob_t **, KPolicyTypeEnum, knl_t &, unsigned long, int, int, kpar_t *)
{
  return SUCCESS;
}

// The search for the best combination of jobs for the window is still to come.
int KBFGreedy(kjob_t **, KPolicyTypeEnum, knl_t &, unsigned long, int, int, kpar_t *)
{
  return SUCCESS;
}

// Starting preemptible jobs in backfill-priority order is still to come.
int KBFPreempt(kjob_t **, KPolicyTypeEnum, knl_t &, unsigned long, int, int, kpar_t *)
{
  return SUCCESS;
}
