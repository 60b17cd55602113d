// Thread-safe job diagnosis: the XML job-diagnosis query answered on a client-pool thread
// from the object cache's job transition records.
#pragma once

struct kbitmap_t;
struct ksocket_t;
struct ktransjob_t;
struct kxml_t;

// Handler of the thread-safe job diagnosis: requires diagnose access (KSysGetAuth); reads
// the request's "op" (one job, completed ones included), "flags" and Where clauses, and
// fills S->SDE ("Data") with one "job" element per matching cached job. FAILURE with a text
// reply when the requester is refused or the reply cannot be made. Client-pool thread.
int KUIJobDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *AuthFlags, const char *Auth);

// *JEP becomes the diagnosis element of TJ: its user-interface XML form with the normal
// attribute lists, or the verbose ones when ClientModes (KCModeEnum bits, may be null) has
// VERBOSE. FAILURE only for a null TJ or JEP. Caller holds the cache's job read lock.
int __KUIJobTransitionToXML(const ktransjob_t *TJ, const kbitmap_t *ClientModes, kxml_t **JEP);
