// The main thread's wake-up: the client-service phase waits on it between its passes, and
// whatever gives the phase work (a queued request, a shutdown noted by a signal handler, a
// local event, the first job action queued) rings it, so the wait ends at once instead of after
// a fixed pause. A ring
// is kept until the next wait consumes it: a ring between the main thread's last look at its
// queues and its wait is never lost.
#pragma once

#include "kuvo-base.h"

// Rings the wake-up. Any thread; async-signal-safe (one write to an event descriptor),
// errno is left as it was.
void KSysWakeMainThread();

// Waits until the wake-up rings or TimeoutMS milliseconds pass (0 or less: only consumes a
// pending ring). TRUE when it rang (or a signal interrupted the wait), FALSE on time-out.
// Main thread only.
kbool_t KSysWaitForWake(long TimeoutMS);

// KSysWaitForWake that also ends when OtherFD (-1: none) is readable, which sets *OtherReady
// (false otherwise). TRUE when the wake-up rang (its rings consumed) or a signal interrupted
// the wait. Main thread only.
kbool_t KSysWaitForWakeOr(long TimeoutMS, int OtherFD, bool *OtherReady);

// The descriptor the wait polls (for callers that wait on it together with others); -1 when
// it could not be created or is closed, in which case waits only time out. Valid until
// KSysWakeClose.
int KSysWakeFD();

// Closes the descriptor; any thread, at most once at a time. Rings made meanwhile from other
// threads or signal handlers are either written before the close or dropped, never written
// to a closed descriptor (or to another file that took its number); a wait in progress ends
// at once. Afterwards rings do nothing and waits only time out. The process's exit calls
// it, so threads still running then cannot race the close.
void KSysWakeClose();

// Opens a fresh descriptor after KSysWakeClose (nothing when it is open). For tests.
void KSysWakeReset();
