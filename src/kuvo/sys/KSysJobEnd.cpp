// Job-end notices (include/KSysJobEnd.h).
#include "KSysJobEnd.h"

#include <atomic>

#include "KSysWake.h"

namespace {
// Set by any thread, taken by the main thread. Set before the ring, so the pass the ring
// wakes sees it.
std::atomic<bool> __KSysJobEnded{false};
ksysstartsrunningfn_t __KSysStartsRunning = nullptr;
long __KSysJobCreationMS = 0;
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
  __KSysStartsRunning = nullptr;
  __KSysJobCreationMS = 0;
}

void KSysSetStartsRunning(ksysstartsrunningfn_t Fn)
{
  __KSysStartsRunning = Fn;
}

kbool_t KSysStartsRunning()
{
  return (__KSysStartsRunning != nullptr && __KSysStartsRunning()) ? TRUE : FALSE;
}

void KSysNoteStartsEnded()
{
  KSysWakeMainThread();
}

void KSysNoteJobCreationMS(long MS)
{
  if (MS > 0)
    __KSysJobCreationMS += MS;
}

long KSysTakeJobCreationMS()
{
  const long MS = __KSysJobCreationMS;
  __KSysJobCreationMS = 0;
  return MS;
}
