// Job preemption before the scheduling cycle exists (include/KNodeSchedPending.h).
#include "KNodeSchedPending.h"

#include <cstdio>

int KJobPreempt(kjob_t *J, kjob_t *, kjob_t **, const char *, KPreemptPolicyEnum, kbool_t,
                const char *, char *EMsg, int *SC)
{
  // Preemption comes with the scheduling cycle: until then no job can be preempted.
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "job '%s' cannot be preempted yet", (J != nullptr) ? J->Name : "");
  return FAILURE;
}
