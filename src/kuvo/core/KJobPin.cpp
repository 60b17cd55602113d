// Pins of jobs held by driver calls on other threads (include/KJobPin.h).
#include "KJobPin.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace {

// Counts the pins on each job so that a thread can wait until the others have let go of it. The
// mutex guards the map, which holds a job only while its count is above zero. The last unpin
// erases the entry and wakes the waiters.
std::mutex __KJobPinMutex;
std::unordered_map<const kjob_t *, int> __KJobPins; // __KJobPinMutex; count > 0
std::condition_variable __KJobPinGone; // a job lost its last pin

} // namespace

void KJobPin(const kjob_t *J)
{
  if (J == nullptr)
    return;
  std::scoped_lock L(__KJobPinMutex);
  __KJobPins[J]++;
}

void KJobUnpin(const kjob_t *J)
{
  if (J == nullptr)
    return;
  std::scoped_lock L(__KJobPinMutex);
  auto It = __KJobPins.find(J);
  if (It == __KJobPins.end())
    return;
  if (--It->second <= 0) {
    __KJobPins.erase(It);
    __KJobPinGone.notify_all();
  }
}

bool KJobIsPinned(const kjob_t *J)
{
  if (J == nullptr)
    return false;
  std::scoped_lock L(__KJobPinMutex);
  return __KJobPins.count(J) > 0;
}

bool KJobWaitUnpinned(const kjob_t *J, long LimitMS)
{
  if (J == nullptr)
    return true;
  std::unique_lock L(__KJobPinMutex);
  // The wait gives up the mutex, so unpins can proceed; a limit of zero or less just tests the
  // current state.
  return __KJobPinGone.wait_for(L, std::chrono::milliseconds((LimitMS > 0) ? LimitMS : 0),
                                [J] { return __KJobPins.count(J) == 0; });
}

void KJobPinReset()
{
  std::scoped_lock L(__KJobPinMutex);
  __KJobPins.clear();
  __KJobPinGone.notify_all();
}
