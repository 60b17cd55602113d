// Services of other parts of the server used by the server process before they exist.
#include "KSysServicesPending.h"

#include "KSysEvent.h"

// The object cache is still to come: there is nothing to lock yet.
int KCacheLockAll()
{
  return FAILURE;
}

// Pending peer transactions are still to come: there are none yet.
int KUIProcessTransactions(kbool_t, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return SUCCESS;
}

// Resource-manager events are still to come: none can have arrived yet.
kbool_t KRMCheckEvents()
{
  return FALSE;
}

// The accounting manager's response queue is still to come: it is always empty yet.
kbool_t KAMCheckEvents()
{
  return FALSE;
}

// Writing event records to the event file and the database is still to come; no event type
// can be recorded yet.
int KSysRecordEvent(KXMLOTypeEnum, const char *, KRecordEventTypeEnum, const char *,
                    const char *, long *EID, kbool_t)
{
  if (EID != nullptr)
    *EID = 0;
  return SUCCESS;
}
