// The thread-safe event query and trigger diagnosis (client-pool threads).
#pragma once

#include "kuvo.h"

// Handler of kccEventThreadSafe: the events recorded between "starttime" and "endtime",
// filtered by the Where lists "eventtypes", "objectlist", "oidlist" and "eidlist" (at most 32
// items each, split at "," or ":"), as "event" elements. Only requestors the diagnose service
// admits; others get the not-authorised text. Reads the event store through the calling
// thread's own handle.
int KUIEventQueryThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// Handler of kccTrigDiagnoseThreadSafe: the cached triggers the requestor may diagnose ("op":
// one trigger id), as "trig" elements, under the trigger cache's read lock. Adds no user.
int KUITrigDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);
