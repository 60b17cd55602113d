// How the server reacts to signals and how it ends: signal dispositions, shutdown requests,
// the orderly shutdown, restart (re-executing the server's own image) and fault recovery.
//
// Signal handlers never do the work themselves: a shutdown signal only notes the request,
// which the main loop carries out (KSysCheckSignals, KSysShutdown). A fatal fault writes a
// crash report to the log with direct writes and then restarts the server or ends it; a
// restarted server records the fault at start-up (KSysRecoverAfterFault) and, with the
// recovery action TRAP, keeps serving clients with scheduling stopped. Nothing here calls
// exit: KSysShutdown returns the status the server's main exits with.
#pragma once

#include <signal.h>

#include "kuvo-base.h"

typedef void (*ksyssighandler_t)(int);

// The environment variable through which a server restarted after a fault learns of it:
// "<signal>:<recovery action>".
#define KSYS_FAULT_ENV "KUVOFAULTRECOVERY"

// -- dispositions

// Installs every disposition: SIGTTIN, SIGINT and the first real-time signal ignored;
// SIGTERM aborts (KUVOABORTONTERM set), is ignored (KUVOIGNSIGNAL contains "TERM" or "term")
// or requests a shutdown; SIGQUIT, SIGIO and SIGURG request a shutdown; SIGHUP and SIGPIPE
// ignored; SIGXFSZ noted for a log roll; SIGSEGV, SIGILL, SIGBUS and SIGFPE by the recovery
// action (KUVORECOVERYACTION, else KSched.RecoveryAction; an unknown name means RESTART).
// Reads the environment; may be called again when the recovery action changes. SUCCESS.
int KSysHandleSignals();

// Installs Handler (or SIG_IGN, SIG_DFL) for Signo, restarting interrupted system calls.
// FAILURE for a negative Signo or when the system refuses; SUCCESS otherwise.
int KSysSetSignal(int Signo, ksyssighandler_t Handler);

// -- shutdown requests

// Signal handler: notes a shutdown requested by Signo. Async-signal-safe; any thread.
void KSysInitiateShutdown(int Signo);

// Any thread, async-signal-safe: notes that the server must restart (the HA heartbeat lost
// the lock). The main thread carries it out: KSysCheckSignals makes it a restart request
// (KSched.Recycle and a shutdown without signal), unless a stop was requested.
void KSysInitiateRestart();

// TRUE once a stop was noted by a signal handler or requested (KSched.Shutdown); *Signo (may
// be null) gets its signal, 0 for none. Any thread; changes nothing.
kbool_t KSysStopRequested(int *Signo);

// Main thread: waits up to Microseconds; TRUE at once when a stop or a restart is noted
// (also one noted before the call, whichever thread took the signal), FALSE when the time
// has passed without one. Does not consume the note.
kbool_t KSysWaitForStop(long Microseconds);

// Main thread: takes every object-cache write lock for good (once) and sets KSched.Shutdown
// and KSched.ShutdownSigno. Request handlers call it directly. SUCCESS.
int KSysRequestShutdown(int Signo);

// Main thread, at the loop's safe points: carries out what signal handlers noted (a log
// roll after SIGXFSZ, a shutdown request, a restart noted by KSysInitiateRestart) and
// returns KSched.Shutdown.
kbool_t KSysCheckSignals();

// -- the orderly end

// Steps of the shutdown that belong to other parts of the server, in the order they run.
// Each part registers its step (KSysSetTeardownStep) when it starts; a step without a
// function is skipped.
enum KSysTeardownStepEnum {
  ksdsNONE = 0,
  ksdsDisconnect,       // close the client listening socket
  ksdsTriggers,         // evaluate every trigger once, without a time limit
  ksdsResourceManagers, // shut the global fairshare data down, stop every resource manager
  ksdsQueues,           // free the socket and job-action queues, clear the accounting manager
  ksdsRecordStop,       // record the scheduler's stop (Signo as text) and announce it on the bus
  ksdsNodeUsage,        // update the nodes' per-period usage (dynamic nodes)
  ksdsCheckpoint,       // write the checkpoint, close the submit journal
  ksdsDescriptions,     // generic-event descriptions, variables, trigger children, VMs, statistics
  ksdsTables,           // free the object tables (run at the first shutdown of the process only)
  ksdsCache,            // shut the object cache down, free the main thread's database handle
  ksdsThreads,          // database-handle mutex, client thread pool, globals, thread handles
  ksdsRecordRecycle,    // record a restart ("sigsegv" or "admin") and announce it on the bus
  ksdsMessageBus,       // close the message bus
  ksdsFinal,            // close the child-process table, release the XML parser's state
  ksdsLAST
};

// A teardown step; Signo is the signal that caused the shutdown (0 for none).
typedef int (*ksysteardownfn_t)(int Signo);

// Registers Fn (null removes it) for Step. FAILURE for a step outside the table.
int KSysSetTeardownStep(KSysTeardownStepEnum Step, ksysteardownfn_t Fn);

// Tears the server down in a fixed order and returns the status the server exits with:
// ECode, or 1 when a signal (Signo) caused the shutdown. With a negative ECode the server
// restarts instead (KSysRestart) and 1 is returned only when that fails. With a signal the
// log is detached first. Also deletes the HA lock file, releases the PID lock and sends
// SIGHUP to a running user-interface child. Main thread; the object tables are freed only
// at the first shutdown of the process.
int KSysShutdown(int Signo, int ECode);

// Re-executes the server's own image (/proc/self/exe, or the image set for tests) from the
// launch directory with the saved arguments (KSched.ArgV), "-s" added when KSched.RecycleArgs
// is "savestate" and removed otherwise; a stop requested meanwhile stays pending for the new
// image (KSysStopSignalSet). Returns only when that fails: the status 1.
int KSysRestart(int Signo);

// The signals that ask for a stop: SIGINT, SIGTERM, SIGQUIT, SIGIO and SIGURG. A restart
// holds them blocked across the exec, so that a stop requested meanwhile reaches the new
// image, which unblocks them once its handlers are installed.
void KSysStopSignalSet(sigset_t *Set);

// The server's first step: blocks the stop signals in the calling thread, so that one that
// arrives before the handlers are installed waits, pending, instead of ending the process by
// its default action. Threads started meanwhile inherit the block (the stop then reaches the
// main thread).
void KSysHoldStopSignals();

// Once the handlers are installed: unblocks the stop signals in the calling thread; one that
// is pending (held since the start, or across a restart's exec) is taken now as a stop.
void KSysTakeStopSignals();

// Writes into Out (OutSize entries, null-terminated) the words of ArgV (null-terminated)
// for a restart: with SaveState "-s" appended unless present, otherwise the first "-s"
// left out. Out points at ArgV's strings and a constant "-s". Returns the word count.
// Async-signal-safe.
int KSysBuildRestartArgs(char *const *ArgV, kbool_t SaveState, char **Out, int OutSize);

// -- recovery

// Main thread. SIGXFSZ: rolls the log when it has outgrown its size limit. Any other signal:
// recovery mode: scheduling stops (KSched.State STOPPED, InRecovery), everything is logged
// from now on, the failure is recorded, reported to the administrators and, in normal mode,
// to syslog, and the log is copied to "<log>.failure". Clients keep being served by the main
// loop. SUCCESS.
int KSysRecover(int Signo);

// Start-up, once the log is open: when this server was restarted after a fault (KSYS_FAULT_ENV),
// records it: recovery mode with the recovery action TRAP, else the restart event. TRUE when
// a fault was found, with *Signo (may be null) set; FALSE otherwise.
kbool_t KSysRecoverAfterFault(int *Signo);

// -- handlers (installed by KSysHandleSignals)

// The crash report: the signal, its cause and the call stack, written with direct writes
// to the log's descriptor, guarded by a 60-second alarm; then abort (a core file).
void KSysBacktraceHandler(int Signo, siginfo_t *Info, void *Context);

// Ends a crash report that hangs: exits with status 1.
void ALRMhandler(int Signo);

// SIGTERM with KUVOABORTONTERM: writes the scheduler-failure event and a warning, then aborts.
void KSysAbort(int Signo);

// -- for tests

// Makes KSysRestart and fault restarts execute Path (null: "/proc/self/exe").
void KSysSetRestartImage(const char *Path);

// Forgets noted signals, registered steps and the first-shutdown mark; restores the image.
void KSysSignalReset();

// Whether the server's stop has begun. The flag only ever goes from clear to set, so any thread
// may ask without a lock.
bool KSysShuttingDown();
