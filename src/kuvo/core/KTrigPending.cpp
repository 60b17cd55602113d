// Triggers used by the core library before the trigger subsystem exists.
#include "KTrig.h"

// Resetting the launch time, state, process id, failure data and output files is still to come.
int KTrigReset(ktrig_t *T)
{
  return (T == nullptr) ? FAILURE : SUCCESS;
}

// Arming the object's matching triggers with the event time is still to come.
int KOReportEvent(void *, const char *, KXMLOTypeEnum, KTrigEventTypeEnum, unsigned long,
                  unsigned char)
{
  return SUCCESS;
}

// Launching the trigger's action is still to come; nothing can start yet.
int KTrigInitiateAction(ktrig_t *)
{
  return FAILURE;
}

// Trigger templates are still to come: there is nothing to copy.
int KTListCopy(const karray_t *, karray_t **, kbool_t)
{
  return SUCCESS;
}

// Marking the trigger gone and dropping its process and post-action entries is still to come.
int KTrigRemove(ktrig_t *T, const char *, kbool_t)
{
  return (T == nullptr) ? FAILURE : SUCCESS;
}

// Trigger templates are still to come: there is nothing to apply.
int KTrigApplyTemplate(karray_t **TList, KXMLOTypeEnum, void *, const char *,
                       const karray_t *)
{
  return (TList == nullptr) ? FAILURE : SUCCESS;
}
