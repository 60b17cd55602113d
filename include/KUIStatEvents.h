// The thread-safe event query and trigger diagnosis (client-pool threads).
#pragma once


struct kbitmap_t;
struct ksocket_t;
struct kxml_t;

// Handler of kccEventThreadSafe: the events recorded between "starttime" and "endtime",
// filtered by the Where lists "eventtypes", "objectlist", "oidlist" and "eidlist" (at most 32
// items each, split at "," or ":"), as "event" elements. Only requestors the diagnose service
// admits; others get the not-authorised text. Reads the event store through the calling
// thread's own handle.
int KUIEventQueryThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// The selection of an event query read from RE's Where children ("starttime", "endtime", and
// the lists "eventtypes", "objectlist", "oidlist", "eidlist"; unknown items are skipped, a
// later child replaces an earlier list), run against the event store: one "event" element per
// match under DE. FAILURE for a null RE or DE, else SUCCESS (also when nothing matched). Any
// thread: the store is read through the calling thread's own handle.
int KUIEventQueryToXML(const kxml_t *RE, kxml_t *DE);

// Handler of kccTrigDiagnoseThreadSafe: the cached triggers the requestor may diagnose ("op":
// one trigger id), as "trig" elements, under the trigger cache's read lock. Adds no user.
int KUITrigDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);
