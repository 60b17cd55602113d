// Job-end notices (include/KSysJobEnd.h).
#include "KSysJobEnd.h"

#include <atomic>

#include "KSysWake.h"

namespace {
// Set by any thread, taken by the main thread. Set before the ring, so the pass the ring
// wakes sees it.
std::atomic<bool> __KSysJobEnded{false};
} // namespace

void KSysNoteJobEnd()
{
  __KSysJobEnded.store(true);
  KSysWakeMainThread();
}

kbool_t KSysTakeJobEnd()
{
  return __KSysJobEnded.exchange(false) ? TRUE : FALSE;
}

void KSysJobEndReset()
{
  __KSysJobEnded.store(false);
}
