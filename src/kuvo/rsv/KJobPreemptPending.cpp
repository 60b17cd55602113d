// Job life-cycle function preemption calls already (include/KJobPreemptPending.h).
#include "KJobPreemptPending.h"

int KJobUnMigrate(kjob_t *J, kbool_t, char *EMsg, int *SC)
{
  // Taking a job back from a peer scheduler comes with job migration: nothing to undo yet.
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  return (J == nullptr) ? FAILURE : SUCCESS;
}
