// Time-limited driver calls, fork, signal names and the reaping of children nobody waits for.
//
// KUThread runs one resource-manager driver operation: in the calling thread, or, for a
// PBS-family resource manager with threaded actions, in a detached worker thread that is
// cancelled when it overruns its time limit. The reaping list collects the process ids of
// children that nobody waits for (started without waiting, killed at a time limit, left
// running after a block time); KUClearChild reaps those that ended, never blocking, and
// records the wait status of trigger actions in TrigPIDs.
#pragma once

#include "kuvo-base.h"

struct krm_t;

#define KTHREAD_MAXARGS 12 // pointer-sized arguments a driver operation takes

// A driver operation: twelve pointer-sized arguments (unused ones are null), an int result.
typedef int (*kthreadfn_t)(void *, void *, void *, void *, void *, void *, void *, void *,
                           void *, void *, void *, void *);

// Runs F with the first ACount (at most 12) further arguments, which must be pointer-sized.
// TimeOut counts seconds up to 999 and microseconds from 1000 on; at least 0.2 s is allowed.
// LockP (may be null) is the caller's busy flag: 1 while F runs, 0 once its result is stored.
//  - Directly (R null, or not a PBS-family manager with threaded actions): *RC gets F's
//    result, which is also returned.
//  - In a worker thread: SUCCESS when F returned in time, its result in *RC; FAILURE with
//    *RC kscTimeout when it did not (the worker is cancelled, *LockP stays 1) or kscNoMemory
//    when no thread could be created. F's own effects before the cancellation stay.
// No F: *RC kscBadParam, FAILURE. RC may be null.
// N.B. a cancelled worker stops at its next cancellation point; unwinding its stack releases
// the scoped locks it holds (and no other lock). It never touches the caller's RC or LockP
// after KUThread has returned.
int KUThread(kthreadfn_t F, long TimeOut, int *RC, int *LockP, krm_t *R, int ACount, ...);

// fork(); a failure is logged (KWM_CANNOT_FORK_ERROR). Returns what fork returned.
// N.B. in a threaded server the child may call only async-signal-safe functions before exec.
int KUFork();

// Starts a child that runs Child(Arg) and then executes a program (or exits): until then it
// shares the caller's memory and the caller waits (as with vfork), so no page tables are
// copied and the caller takes no copy-on-write faults afterwards, which a fork of a large,
// threaded server costs on every page it touches next. Child must never return, must write
// only to its own stack, and may call only plain system calls: no allocation, no locks, and
// credentials changed through raw system calls (the library's setuid and friends would
// signal the caller's threads). Every signal is blocked while the child starts (it inherits
// that mask and its handlers: it resets them before it unblocks). Sanitizer builds fork.
// A failure is logged as KUFork's. Returns the child's pid, or -1 with errno set.
int KUForkExec(int (*Child)(void *), void *Arg);

// -- signal names (KSigName, kuvo-const.h)

// The signal number of SigString: a leading decimal number above 0 ("15"), or a name from
// KSigName with or without "sig", in any case ("SIGTERM", "term"). *SignoP gets 0 first.
// FAILURE for a null SignoP, an empty or null text, "[NONE]" or an unknown name.
int KUSignalFromString(const char *SigString, int *SignoP);

// Writes a signal into SigString (KMAX_LINE bytes): SigNum when it is 0 or more ("%d"),
// else SigName, unchanged when it starts with a digit or "sig" in any case, otherwise with
// "SIG" in front. FAILURE for a null SigString, or a negative SigNum without a name.
int KUBuildSignalString(int SigNum, const char *SigName, char *SigString);

// -- the reaping list (guarded by its own mutex; any thread)

// Creates the empty reaping list. Without it additions are dropped and nothing is reaped.
void KUPidTableInitialize();

// Frees the list (children still listed are not reaped).
void KUPidTableClose();

// Lists PID for reaping; a PID of 0 or less is ignored.
void KUAddPidToClear(int PID);

// Reaps every listed child that has ended (waitpid with WNOHANG). A reaped child leaves the
// list; when TrigPIDs holds a record for it, the record gets the pid and the wait status and
// its trigger ktifIsHarvested and the status in StatLoc. A child that can no longer be
// waited for (ECHILD: reaped elsewhere) leaves the list without a status, with an alert.
// Children still running stay. Always SUCCESS.
// N.B. TrigPIDs has no lock of its own: reaping passes that may find trigger actions run on
// the main thread.
int KUClearChild();

// TRUE when PID is on the reaping list. For diagnostics and tests.
kbool_t KUPidIsListed(int PID);
