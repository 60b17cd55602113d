// Trigger actions on scheduler objects, still to come: internal, modify and query actions
// and the completion check of pending internal actions.
#include "KTrig.h"

// Internal actions on scheduler objects are still to come: nothing is done.
int KTrigLaunchInternalAction(ktrig_t *, const char *, kbool_t *IsComplete, char *Msg)
{
  if (IsComplete != nullptr)
    *IsComplete = TRUE;
  if (Msg != nullptr)
    *Msg = '\0';
  return FAILURE;
}

// The completion check of pending internal actions is still to come: never complete.
int KTrigCheckInternalAction(const ktrig_t *, const char *, kbool_t *IsComplete, char *Msg)
{
  if (IsComplete != nullptr)
    *IsComplete = FALSE;
  if (Msg != nullptr)
    *Msg = '\0';
  return FAILURE;
}

// Modify actions are still to come: nothing is changed.
int KTrigDoModifyAction(const ktrig_t *, char *, char *EMsg)
{
  if (EMsg != nullptr)
    *EMsg = '\0';
  return FAILURE;
}

// Query actions are still to come: nothing is asked.
int KTrigQuery(ktrig_t *, const char *)
{
  return FAILURE;
}
