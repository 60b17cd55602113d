// The high-availability lock: several server instances share one lock file, and only the
// instance that owns it runs. The owner proves it is alive by refreshing the file's
// modification time from its heartbeat thread "Kuvo-HAlock" every KSched.HALockUpdateTime
// seconds; a waiting instance takes the lock over once the modification time is
// KSched.HALockCheckTime seconds or more in the past. The companion file "<lock file>.mutex"
// serialises instances that start together.
//
// Lock and mutex files are opened without following symbolic links and must be regular
// files of root, the server's user or the owner of their directory.
#pragma once

#include "kuvo-base.h"

// TRUE when KSched.HALockFile is set and its directory exists and is accessible to the
// process's real user (its owner with an owner permission bit, its group with a group bit,
// or any other-permission bit). FALSE otherwise, with a warning to the system log.
kbool_t KSysIsHALockFileValid();

// Blocks until this instance owns the lock (KSched.HALockFile, checked every
// KSched.HALockCheckTime seconds, KSched.Time refreshed) and its heartbeat runs. Sets
// KSched.ServerStartedFromHA when a live owner was found at least once; a newly created lock
// file's descriptor is kept in KSched.HALockFD. When this instance is detached and must wait
// for a live owner, the launching process is told that the start succeeded
// (KSysReportStartStatus) before the wait. Registers the administrator event "starting Kuvo
// server--HA lock has been acquired". SUCCESS; FAILURE for an empty KSched.HALockFile, and
// at once when a stop is requested while it waits (KSysStopRequested tells which signal; the
// server then ends as for any stop). Main thread, before the configuration is loaded.
int KSysAcquireHALock();

// Starts the heartbeat thread "Kuvo-HAlock" for KSched.HALockFile, after stopping and
// joining one this process still runs. SUCCESS; FAILURE, logged and printed to standard
// error, when the thread cannot be created. Main thread.
int KSysStartUpdateHALockThread();

// The heartbeat's body; Arg is not used. Returns at once without a lock file, and when the
// lock is released by KSysReleaseHALock. A beat that cannot refresh the file, or that finds
// the file touched by another process, ends the heartbeat and asks the main thread for a
// restart (KSysInitiateRestart); the restarted server waits for the lock like any other
// instance. The thread itself never restarts or stops the process.
void *KSysUpdateHALockThread(void *Arg);

// Writes the mutex file's path, KSched.HALockFile followed by ".mutex", into Buf (at most
// BufSize - 1 characters). FAILURE for a null Buf or BufSize below 1.
int __KSysGetMutexLockFile(char *Buf, int BufSize);

// TRUE when a lock file last modified at MTime still has a live owner at Now: its
// modification time lies in the future or less than CheckTime seconds in the past.
kbool_t KSysHALockIsLive(long MTime, long Now, long CheckTime);

// Releases the lock at shutdown: the heartbeat is woken, stops without restarting and is
// joined (it has ended when this returns; a forked child, which has no heartbeat, does not
// wait), KSched.HALockFile is cleared, the lock file deleted (a standby may take over at
// once; not after the heartbeat lost the lock, when the file may be another instance's) and
// KSched.HALockFD closed. SUCCESS, also without a lock. Main thread; N.B. not while holding
// EUIDMutex, which a beat takes.
int KSysReleaseHALock();
