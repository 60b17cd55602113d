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

// Drops a notice not yet taken, the starts question and the creation time (tests).
void KSysJobEndReset();

// Job starts under way: a resource manager that starts jobs off the main thread (the native
// driver's launcher) tells whether any start it was handed is still running, and rings the
// wake-up when a run of its start program ends (KSysNoteStartsEnded). Data loaded while starts
// run may show their jobs as still starting, and jobs that end meanwhile as running: the
// client-service phase loads again once the starts have ended before it ends on a notice.
using ksysstartsrunningfn_t = bool (*)();
// Sets (or, with null, clears) the question asked. Main thread.
void KSysSetStartsRunning(ksysstartsrunningfn_t Fn);
// Whether starts are under way; FALSE without a manager that starts jobs this way. Main thread.
kbool_t KSysStartsRunning();
// A run of starts ended: rings the main thread's wake-up. Any thread.
void KSysNoteStartsEnded();

// Time the main thread spent creating jobs that were submitted without waiting for them (the
// internal queue's submissions), which the client-service phase leaves out of the share of
// time it gives requests. Note adds MS; Take returns the sum since the last call. Main thread.
void KSysNoteJobCreationMS(long MS);
long KSysTakeJobCreationMS();
