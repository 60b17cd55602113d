// Non-blocking accounting-manager responses: worker threads of the accounting interface
// push each answer onto KAMResponseQueue; once per scheduling pass the main thread drains
// the queue and applies each answer to its job (event record, wait marker, failure action,
// charge time) and keeps the accounting manager's health state up to date.
#pragma once

#include <mutex>

#include "kuvo.h"

extern KAccountingManager KAM;                          // the accounting manager; main thread writes State
extern kdllist_t KAMResponseQueue;         // kamresponse_t *, oldest first; guarded by the mutex
extern std::mutex KAMResponseQueueMutex;   // guards KAMResponseQueue
extern const char *KAMAction[];            // by KAMActionEnum ("[NONE]", "Continue", ...)
extern const char *KAMJFActionType[];      // by KAMJFActionEnum ("[NONE]", "Cancel", ...)
extern const char *KAMJobChargePolicy[];   // by KAMJobChargePolicyEnum ("[NONE]", "All", ...)

// Queues R (owned by the queue from now on). Any thread. FAILURE, R still the caller's, for a
// null R or no memory.
int KAMResponsePush(kamresponse_t *R);

// Drains KAMResponseQueue and applies each response in queue order; each is freed after
// handling. Only job responses to Continue, Create, Delete, End, Pause, Resume and Start are
// applied; the others are traced and dropped. A response for a job that no longer exists
// still updates KAM.State. Main thread only.
void KSchedHandleAMResponses();

// Frees every queued response (start-up state; tests).
void KAMResponseQueueReset();

// Resets KAM to its start-up state and empties the queue (tests).
void KAMReset();
