// Thread-safe job submission and cancellation: answered on a client-pool thread, carried out
// later by the main thread through the job-action queue. Neither touches a scheduling table.
#pragma once

struct kbitmap_t;
struct ksocket_t;

// Queues the submit request of S (its RDE) for requestor Auth with a new job id, journals it,
// shows a placeholder in the object cache and replies with the id. FAILURE without a socket
// or request (no reply), or when the action cannot be queued. Any thread.
int KUIJobSubmitThreadSafe(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Queues the cancel request of S for a level-1 administrator of the cancel service, waits
// (this thread, not the main one) for the main thread to carry it out and replies how it went
// ("job 'NAME' cancelled", the error, or "job cancellation request received" for a job already
// gone); when the main thread has not carried it out within the wait, the reply says that the
// server goes on with it. Others get "request not authorized" (FAILURE, nothing queued).
// FAILURE without a socket, request or Auth (no reply). Not the main thread.
int KUIJobCancelThreadSafe(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);
// Tests: the longest wait of KUIJobCancelThreadSafe for the main thread, ms (10 s otherwise).
void KUIJobCancelThreadSafeSetWait(long MS);
