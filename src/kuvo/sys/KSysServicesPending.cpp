// Services of other parts of the server used by the server process before they exist.
#include "KSysServicesPending.h"

// The accounting manager's response queue is still to come: it is always empty yet.
kbool_t KAMCheckEvents()
{
  return FALSE;
}
