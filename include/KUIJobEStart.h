// Estimated start times of an existing or described job, computed here by placement or asked
// of peer schedulers. Main thread only.
#pragma once

struct kclass_t;
struct kpar_t;
struct ksocket_t;
struct kxml_t;

// When JSpec (a job id or a job description) would start, as user Auth (the authenticated
// caller's name) may see it. FlagString picks the estimates ("hist", "rsv"/"res", "prio",
// "all"; "grid" asks peers; "verbose" sends failures to S); PeerName (may be null or empty)
// names a peer or "all"; C (may be null) a class. SUCCESS with *PE the reply element
// (owned by the caller), else FAILURE. A description naming an unknown user, group, account,
// class, QoS, generic resource or node is refused: a query creates no such entry.
int __KUIJobGetEStartTime(const char *JSpec, const char *Auth, ksocket_t *S,
                          const char *FlagString, const char *PeerName, kclass_t *C,
                          kxml_t **PE);

// The reservation-based estimate of JSpec: *SP (in/out, may be null; null or index below 1:
// all partitions) the partition, *StartTime the start, *JEP a new "job" element, EMsg
// (EMsgSize bytes) why it failed; each output may be null. SUCCESS or FAILURE.
int __KUIJobGetStart(const char *JSpec, kpar_t **SP, kclass_t *C, long *StartTime, kxml_t **JEP,
                     char *EMsg, int EMsgSize, ksocket_t *S, const char *Auth);

// FAILURE when the SSS job description JSpec names a user, group, account, class, QoS,
// generic resource or node that does not exist (EMsg, 1024 bytes, says which); SUCCESS for
// anything else.
int __KUIJobSpecNamesKnown(const char *JSpec, char *EMsg);
