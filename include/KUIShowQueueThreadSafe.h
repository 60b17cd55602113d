// The queue display (showq) answered on a client-pool thread from the object cache's
// transition records, and the comparators over those records that its sorts use.
#pragma once

struct kbitmap_t;
struct ksocket_t;

// Handler of the thread-safe show command: reads the request of S, fills the reply data
// element S->SDE with the "cluster" and "queue" elements as the live display does, from the
// cache under its job read lock (released before the node read lock is taken). CFlagBM: the
// requester's KRoleEnum bits. FAILURE with an error text when the request is refused or the
// reply cannot be built. Client-pool thread.
int KUIShowQueueThreadSafe(ksocket_t *S, kbitmap_t *CFlagBM, const char *Auth);

// qsort comparators over pointers to ktransjob_t pointers (strict weak orders): least
// remaining wall time first; earliest completion first; highest priority first.
int __KTransJobRemainingTimeCompLToH(const void *A, const void *B);
int __KTransJobCompletionTimeCompLToH(const void *A, const void *B);
int __KTransJobPriorityCompHToL(const void *A, const void *B);
