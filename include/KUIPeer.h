// Answers to a peer scheduler's polls: its resource-manager record, the jobs it may see, the
// description of this scheduler, start estimates, and the thread-safe node and job query
// from the object cache. The requestor name of a peer is "peer:" and its name; which peer
// it is comes from the key that authenticated the connection (request intake).
#pragma once

#include "kuvo-base.h"

struct krm_t;
struct ksocket_t;
struct kxml_t;

// The resource-manager record standing for the polling peer in *PeerRM: found by the peer's
// name (client records), else created as "<name>.INBOUND" (type KUVO, active, client). The
// connection's checksum key and host are copied to its first peer-interface record.
// *ShowOnlyGridJobs tells whether the peer may see only the jobs it sent. FAILURE for missing
// arguments, a requestor that is not a peer and has no record, or a failed creation.
// Main thread.
int KUIPeerSetup(ksocket_t *S, const char *Auth, kbool_t *ShowOnlyGridJobs, krm_t **PeerRM);

// True when the peer of PeerRM (may be null) may see only the jobs it sent here.
kbool_t KUIPeerShowOnlyGridJobs(const krm_t *PeerRM);

// One "job" element per live and completed job the peer may see, appended to DE. Jobs that
// did not come from the peer are marked ClusterLock for the rendering only. DiagOpt is only
// traced. FAILURE when DE, PeerRM or Auth is missing. Main thread.
int KUIPeerJobQuery(krm_t *PeerRM, const char *Auth, kxml_t *DE, kbool_t ShowOnlyGridJobs,
                    const char *DiagOpt);

// Takes the peer's classes ("reqclasslist") and flags ("rmflags") and, with kcmXML in Modes,
// appends a "sched" element describing this scheduler to DE; marks the peer initialised.
// FAILURE when an argument is missing. Main thread.
int KUIPeerSchedQuery(krm_t *PeerRM, kxml_t *RE, kxml_t *DE, kbitmap_t *Modes);

// The earliest start here of the job the request's first Where ("job") describes, as a job
// element under DE. FAILURE (with a text when the estimate fails) otherwise. Main thread.
int KUIPeerQueryLocalResAvail(ksocket_t *S, kxml_t *RE, const char *Auth, kxml_t *DE);

// Thread-safe peer resource query (handler slot kccPeerResourcesQuery): nodes ("node"), jobs
// ("job") or both ("ALL") of the object cache. Client-pool thread.
int KUIPeerResourcesQueryThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);
// The cached nodes the peer may see, one element each under DE. FAILURE without PeerRM.
// Holds the node cache's read lock while it reads.
int KUIPeerNodeQueryThreadSafe(krm_t *PeerRM, kxml_t *DE);
// The cached jobs the peer may see, one element each under DE; the cached records are not
// changed. Holds the job cache's read lock while it reads. SUCCESS.
int KUIPeerJobQueryThreadSafe(krm_t *PeerRM, const char *PeerName, kxml_t *DE);
