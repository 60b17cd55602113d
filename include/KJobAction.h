// The job-action record (kjob_action_t, include/kuvo.h): one job submission or cancellation
// received on a client pool thread (or replayed from the submit journal), handed with
// ownership to the job-action queue and applied by the main thread. A record is touched by
// one thread at a time; it moves between threads only through the queue, under its mutex.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

struct kjob_action_t;

// What a requester that waits for its action learns: whether the main thread carried it out
// (the record was destroyed), and the outcome the carrying out noted (Said, "" for none;
// Failed when the request failed as a whole, as its handler's FAILURE says).
struct kjobactionwait_t {
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  bool Failed = false;
  std::string Said;
};

// A waiter for JA (JA->Waiter, shared with the caller), made before JA is queued. Any thread.
std::shared_ptr<kjobactionwait_t> KJobActionWaiter(kjob_action_t *JA);
// Notes the outcome Text (and whether the request failed) on JA's waiter, if any (the main
// thread, while carrying it out).
void KJobActionSay(kjob_action_t *JA, const std::string &Text, bool Failed = false);
// Tells W (if any) that its action is done. Any thread.
void KJobActionDone(const std::shared_ptr<kjobactionwait_t> &W);
// Waits at most LimitMS for W's action to be carried out; TRUE when it was.
bool KJobActionWait(const std::shared_ptr<kjobactionwait_t> &W, long LimitMS);

// *JA becomes a new zeroed record (no element, ID 0, no action, empty user, times 0), owned
// by the caller. FAILURE for a null JA, or when memory runs out (*JA then null). Any thread.
int KJobActionAllocate(kjob_action_t **JA);

// Frees the record *JA with its element tree and sets *JA to null; a null *JA is left alone.
// A waiter still on the record is told the action is done. FAILURE for a null JA. Any thread.
int KJobActionDestroy(kjob_action_t **JA);
