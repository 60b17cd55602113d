// Detaching the server into the background with its PID lock, the report of the start-up
// checks back to the launching process, and the change of the server's account. The
// read-only user-interface child is in KSysUIChild.h.
//
// Lock files are opened without following symbolic links and must be regular files owned
// by the server's user or root. Every descriptor made here is close-on-exec. Main thread.
#pragma once

#include <signal.h>

#include "kuvo-base.h"

// -- descriptors inherited at the start

// Marks every descriptor above the standard three close-on-exec: those the server inherited
// from whatever started it (a harness's log and pipes, a launcher's files) would otherwise
// pass into every program it runs. The server still holds them; its own descriptors are
// close-on-exec already. Call first in main, before any thread starts. SUCCESS; FAILURE when
// neither close_range nor /proc/self/fd can be used (nothing is marked then).
int KSysMarkInheritedCloseOnExec();

// -- daemonising and the start-up report

// Detaches the process (its own process group and session, standard streams on /dev/null)
// unless it runs in the foreground (debug mode without -b: KSched.DebugMode, KSched.ForceBG)
// or in interactive mode without -b; then holds the PID lock (KSysTakePIDLock, in the
// foreground too; not with the scheduler flag filelockha, whose HA lock replaces it) and
// writes the process id into the lock file.
// SUCCESS: this process is the server and goes on. FAILURE: this process ends now with
// *ExitStatus: the launching process of a detached server, with the status the server
// reported through KSysReportStartStatus (its text already printed to standard error);
// or a server whose PID lock is held by another one (status 1, reported the same way).
// N.B. a detached server must call KSysReportStartStatus once its last start-up check has
// passed (or failed): until then the launching process waits.
int KSysDaemonize(int *ExitStatus);

// One server per home: takes the PID lock KSched.LockFile into KSched.LockFD, unless it is
// held already or the scheduler flag filelockha is set. The start-up takes it (Early TRUE)
// as soon as the lock file is known, before the process writes any file, and the lock stays
// held across daemonising. When it cannot be taken: with the scheduler flag
// ignorepidfilelock the server goes on without it (SUCCESS, logged); with Early TRUE a lock
// file that no other server holds (one that cannot be opened or fails the checks of
// KSysLockFile) is left for the later call (SUCCESS, nothing held); otherwise the log is
// dropped unwritten (it may be the running server's), "ERROR:  cannot lock the PID file
// '<file>' - kuvo already running?" goes to standard error (and to a waiting launcher) and
// FAILURE comes back with *ExitStatus 1.
int KSysTakePIDLock(int *ExitStatus, kbool_t Early);

// Sends the outcome of the start-up checks to the process that launched this detached
// server: Status 0 lets it exit with status 0; any other status makes it print Msg (may be
// null) to standard error and exit with Status. Only the first report counts; without a
// waiting launcher (not detached, or already reported) nothing is done. SUCCESS.
// N.B. a failure report (Status not 0) first closes the log and gives up the PID lock, so that
// a server started as soon as the launcher has gone finds the home free: the caller is on its
// way out and writes nothing more to the home.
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

// Points descriptor Target at /dev/null, opened with Flags; the descriptor stays open across
// exec. Nothing changes when /dev/null cannot be opened.
void KSysNullStream(int Target, int Flags);
