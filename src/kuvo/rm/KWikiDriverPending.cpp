// Functions of the peer-scheduler driver that the Wiki driver calls already
// (include/KWikiDriverPending.h).
#include "KWikiDriverPending.h"

#include "kuvo.h"

// The peer-scheduler driver is still to come: no master is told anything.
int KMRegisterEvent(KPeerEventTypeEnum) { return SUCCESS; }
