// Stand-ins of the scheduler and node commands' later parts (include/KUISchedPending.h).
#include "KUISchedPending.h"

#include <cstring>
#include <string>

#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

int KUISchedCtlProcessEvent(krm_t *, const char *, const char *, void *)
{
  // Peer events are still to come; nothing is done.
  return FAILURE;
}

int KUISchedCtlListTID(ksocket_t *, kgcred_t *, const char *, KFormatModeEnum, kxml_t *)
{
  // Transactions are still to come; there are none to list.
  return SUCCESS;
}

int KUISchedCtlQueryEvents(kxml_t *, kxml_t *)
{
  // The event store query is still to come; no events.
  return SUCCESS;
}

int KUISchedCtlQueryPendingActions(kxml_t *, kxml_t *)
{
  // Pending actions are still to come; none.
  return SUCCESS;
}
