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

int KUIPeerSetup(ksocket_t *, const char *, kbool_t *, krm_t **RM)
{
  // Peer resource-manager records for requestors are still to come: no requestor is a peer.
  if (RM != nullptr)
    *RM = nullptr;
  return FAILURE;
}

int KUIPeerJobQuery(krm_t *, const char *, kxml_t *, kbool_t, const char *)
{
  // The peer job query is still to come.
  return FAILURE;
}

int KUIPeerQueryLocalResAvail(ksocket_t *, kxml_t *, const char *, kxml_t *)
{
  // Start estimates for peers are still to come.
  return FAILURE;
}

int KUIPeerSchedQuery(krm_t *, kxml_t *, kxml_t *, kbitmap_t *)
{
  // The peer scheduler query is still to come.
  return FAILURE;
}
