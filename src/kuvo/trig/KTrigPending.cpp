// Trigger firing, still to come: launching actions, checking their state and failing the
// triggers a previous run left running.
#include "KTrig.h"

// Launching the trigger's action is still to come; nothing can start yet.
int KTrigInitiateAction(ktrig_t *)
{
  return FAILURE;
}

// Checking a launched action's completion and time limit is still to come.
int KTrigCheckState(ktrig_t *T)
{
  return (T == nullptr) ? FAILURE : SUCCESS;
}

// Failing the triggers a previous run left running is still to come.
int KTrigFailIncomplete()
{
  return SUCCESS;
}
