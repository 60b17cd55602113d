// Services of other parts of the server used by the server process before they exist.
#include "KSysServicesPending.h"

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
