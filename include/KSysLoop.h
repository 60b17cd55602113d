// The main loop: the server's life after start-up. The server side is started once
// (KSysStartServer); then each iteration brings the clock, counters and periodic refreshes up
// to date (KServerUpdate), runs the scheduling pass, checks queues, nodes, partitions and
// reservations, evaluates triggers, serves clients until the next iteration is due (the
// loop's only wait) and ends with housekeeping (KSysProcessEvents) and per-phase load
// accounting. Main thread, which alone changes the scheduling model.
//
// Shutdown requests (signals, client commands, the restart time) are only noted where they
// arrive; the loop carries them out at the start of an iteration and in its housekeeping.
#pragma once

#include <sys/statvfs.h>

#include "kuvo-base.h"

struct ksocket_t;

// Runs the server until it ends and returns the status main exits with: 1 when the client
// port cannot be opened or the saved checkpoint cannot be read, 0 after single-step
// scheduling, otherwise the shutdown's status (1 after a signal, 0 after SIGINT).
int KSysMainLoop();

// Everything done once before the first iteration: event counter, start-up report, memory
// estimate, the client listening socket, submit journal, listener and cache threads,
// extension socket, statistics, the checkpoint's reservations (or a checkpoint holding only
// the end marker when there is none), resource managers, the record of a restart after a
// fault; last, the report of a successful start to a waiting launcher. SUCCESS; FAILURE when
// the client port cannot be opened or the checkpoint and its copy exist but neither can be
// read (reported on standard error, in the log and to a waiting launcher).
int KSysStartServer();

// One iteration. TRUE to go on; FALSE when the server must end, with *ExitStatus set.
kbool_t KSysRunIteration(int *ExitStatus);

// The first phase of an iteration: clock and calendar, iteration count, periodic refreshes
// and charges, the new day's statistics files, spool clean-up. SUCCESS.
int KServerUpdate();

// Applies what database threads left for the scheduler's message list (KDBTakeSchedMessages):
// clears the kmbtDB messages, adds the new one unless one is there, adds the others. Main
// thread; called by KServerUpdate. SUCCESS.
int KSysApplyDBMessages();

// The housekeeping at the end of an iteration: log roll, temporary log end, checkpoint when
// more than KCP.CPInterval seconds have passed, fairshare interval, resume at ResumeTime,
// restart at RestartTime (or after RestartJobCount jobs), a shutdown a signal asked for,
// reservation adjustment and message purge. SUCCESS; FAILURE when the server must end now,
// with *ExitStatus set.
int KSysProcessEvents(int *ExitStatus);

// Checks the server's directories against KSched.MountPointUsageThreshold every
// KSched.MountPointCheckInterval seconds; resumes a pause set by the check itself
// ("[mountcheck]") once all pass. SUCCESS.
int KSysCheckMountSpace();

// SUCCESS when the file system of MountPoint is within the threshold; FAILURE when it is not
// (each exceeded usage added to KSched.MB, a running scheduler paused by "[mountcheck]") or
// when it cannot be examined (nothing else happens then).
int KSysCheckMount(const char *MountPoint);

// The per-iteration reset hook; nothing to reset. SUCCESS.
int KSysStateReset();

// The per-phase load accounting of the iteration that ends. SUCCESS.
int KSysUpdateLoad();

// Where the mount check examines file systems; null restores statvfs. For tests.
typedef int (*ksysstatvfsfn_t)(const char *Path, struct statvfs *Buf);
void KSysSetStatVFS(ksysstatvfsfn_t Fn);

// The client-service phase of the iteration; null restores KUIAcceptRequests. For tests.
typedef int (*ksysservicefn_t)(ksocket_t *S, long Duration);
void KSysSetClientService(ksysservicefn_t Fn);

// Forgets the time of the last mount check and the statistics test count; restores statvfs
// and the client-service phase. For tests.
void KSysLoopReset();
