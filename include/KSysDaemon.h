// Detaching the server into the background with its PID lock, the report of the start-up
// checks back to the launching process, the change of the server's account, and the
// read-only user-interface child that serves display requests while the server schedules.
//
// Lock files are opened without following symbolic links and must be regular files owned
// by the server's user or root. Every descriptor made here is close-on-exec. Main thread.
#pragma once

#include <signal.h>

#include "kuvo.h"

struct kxml_t;

// -- daemonising and the start-up report

// Detaches the process (its own process group and session, standard streams on /dev/null)
// unless it runs in debug mode without -b (KSched.DebugMode, KSched.ForceBG) or in
// interactive mode without -b, then takes the PID lock KSched.LockFile into KSched.LockFD
// and writes the process id into it (not in debug mode; not with the scheduler flag
// filelockha, whose HA lock replaces it).
// SUCCESS: this process is the server and goes on. FAILURE: this process ends now with
// *ExitStatus: the launching process of a detached server, with the status the server
// reported through KSysReportStartStatus (its text already printed to standard error);
// or a server whose PID lock is held by another one (status 1, reported the same way).
// N.B. a detached server must call KSysReportStartStatus once its last start-up check has
// passed (or failed): until then the launching process waits.
int KSysDaemonize(int *ExitStatus);

// Sends the outcome of the start-up checks to the process that launched this detached
// server: Status 0 lets it exit with status 0; any other status makes it print Msg (may be
// null) to standard error and exit with Status. Only the first report counts; without a
// waiting launcher (not detached, or already reported) nothing is done. SUCCESS.
int KSysReportStartStatus(int Status, const char *Msg);

// TRUE while a launching process waits for KSysReportStartStatus.
kbool_t KSysStartStatusPending();

// Opens (creating with mode 0600) the lock file Path without following a symbolic link,
// checks that it is a regular file owned by the effective user or root, and takes an
// exclusive lock on the open file, held until *LockFD is closed. FAILURE (nothing held,
// EMsg saying why; EMsg may be null) when the file cannot be opened, fails the checks or is
// locked by another process. FileType ("pid", "HA") names the file in EMsg.
int KSysLockFile(const char *Path, int *LockFD, const char *FileType, char *EMsg);

// Hands the PID lock file, the HA lock and mutex files this server created and the log file
// to UID:GID, then takes the user's groups (its supplementary groups, or GID alone when the
// user has no name), the group id and the user id, in that order. FAILURE, logged and printed
// to standard error, when a lock file cannot be handed over or any identity change fails:
// the server must not go on (its main exits with status 1). A log file that cannot be handed
// over only warns. SUCCESS leaves KSched.UID and KSched.GID set.
int KSysSetCreds(int UID, int GID);

// -- the user-interface child

// With UIMANAGEMENTPOLICY FORK: runs the pending peer transactions, then forks the child,
// which serves until KSysKillUIProcess ends it (KSched.UIChildPid, UIChildCTime). SUCCESS,
// also without the policy; FAILURE when the fork fails (the iteration runs without a child).
int KSysSpawnUIProcess();

// Ends the running child: SIGHUP, SIGTERM when it has not ended after the first grace period
// (10 seconds), SIGKILL after the second (5 more seconds); waits for it and clears
// KSched.UIChildPid and UIChildCTime. SUCCESS.
int KSysKillUIProcess();

// The child's life after the fork: takes back the server's own effective user id, drops what
// belongs to the server (log, event file, PID and HA lock descriptors), installs its signal
// dispositions and serves until told to stop. Ends the child with status 0; returns FAILURE
// only when the child cannot listen (the caller then ends it with status 1).
// N.B. listening on KSched.ClientUIPort and serving requests come with the socket layer.
int KSysUIChildProcessing();

// The child's serving loop; returns when SIGHUP arrived or the server that forked the child
// has gone. SUCCESS.
int KSysUIChildAcceptRequests();

// TRUE when the child may serve the request RE: an element whose "type" attribute is not
// "block" (any case) and whose "action" is "show", "check" or "list", "query" or "squery"
// for any object but the queue, or "diagnose" for any object but jobs, nodes and
// reservations. FALSE for a null RE (a request without XML form).
kbool_t KSysUIChildCanServe(const kxml_t *RE);

void KSysUIChildHandleSighup(int Signo);  // the child stops after the request in hand
void KSysUIChildHandleSigterm(int Signo); // the child ends at once with status 0

// TRUE in the user-interface child: it records no events, runs no actions and opens no
// database handle of its own.
kbool_t KSysInUIChild();

// Grace periods of KSysKillUIProcess in polls of 0.1 seconds (defaults 100 and 50); for
// tests. KSysUIChildReset restores them.
void KSysSetUIChildGrace(int TermAfterPolls, int KillAfterPolls);
void KSysUIChildReset();
