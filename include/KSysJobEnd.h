// Job-end notices: a resource manager that learns the moment one of its jobs ended (the
// native driver's waiters tell the server so) notes it here. The client-service phase then
// loads fresh data and ends as soon as that data is in, instead of at its deadline, so the
// next iteration sees the end and can use the freed resources. A notice is only a hint: a
// lost one changes nothing but the delay, as the next poll finds the end as before.
#pragma once

#include "kuvo-base.h"

// Notes a job end and rings the main thread's wake-up. Any thread.
void KSysNoteJobEnd();

// TRUE once for the notices noted since the last call (they are taken). Main thread.
kbool_t KSysTakeJobEnd();

// Drops a notice not yet taken (tests).
void KSysJobEndReset();
