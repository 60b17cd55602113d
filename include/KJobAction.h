// The job-action record (kjob_action_t, include/kuvo.h): one job submission or cancellation
// received on a client pool thread (or replayed from the submit journal), handed with
// ownership to the job-action queue and applied by the main thread. A record is touched by
// one thread at a time; it moves between threads only through the queue, under its mutex.
#pragma once

struct kjob_action_t;

// *JA becomes a new zeroed record (no element, ID 0, no action, empty user, times 0), owned
// by the caller. FAILURE for a null JA, or when memory runs out (*JA then null). Any thread.
int KJobActionAllocate(kjob_action_t **JA);

// Frees the record *JA with its element tree and sets *JA to null; a null *JA is left alone.
// FAILURE for a null JA. Any thread.
int KJobActionDestroy(kjob_action_t **JA);
