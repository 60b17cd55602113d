// Services of other parts of the server used by the server process before they exist.
#include "KSysServicesPending.h"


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
