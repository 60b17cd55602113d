// Interface to the operating system: process and thread identities, switching the effective
// user id around work done for a user, host names, syslog reporting and directories.
//
// Host-name lines of the log go to facility SOCK; failures of system calls are catalogued.
#pragma once

#include "kuvo-base.h"

struct ksched_t;
struct kuenv_t;
struct sockaddr_in;

// The system's description of an errno value, "unknown error" for a value it does not know:
// a constant text, safe from any thread.
const char *KOSErrText(int Err);

// -- identities

// The kernel's id of the calling thread, as shown in the log.
int KUGetThreadID();

int KOSGetEUID(); // effective user id
int KOSGetUID();  // real user id
int KOSGetGID();  // real group id
int KOSGetPID();  // process id

// Sets the user id (real, effective and saved when privileged). 0 without change when UID is
// the current effective user id, else the system call's 0 or -1. Never logs.
// N.B. for a child process after fork only: it cannot be undone in a running server.
int KOSSetUID(int UID);

// Switches the effective user id of the whole process to UID. 0 without change for -1 or
// the identity already in force, else the system call's 0 or -1. Never logs.
// Switching away from KSched.UID takes EUIDMutex, which the calling thread then holds until
// it switches back to KSched.UID, so other threads' switches wait meanwhile; a failed switch
// away leaves the mutex free. The thread that switched away must switch back (a failed switch
// back keeps the mutex held; the caller reports KWM_CANNOT_RESTORE_UID).
// N.B. the effective user id belongs to the whole process: every thread runs as UID while it
// is switched. Child processes must not rely on this; they switch identity in the child
// after fork (KOSSetGID, KOSSetUID) instead.
int KOSSetEUID(int UID);

// Sets the group id. 0 without change for -1 or the current real group id, else the system
// call's 0 or -1. Never logs. N.B. process-wide: for a child process after fork.
int KOSSetGID(int GID);

// -- host names (at most 63 characters; canonical names in 64-byte buffers)

// The name of the IPv4 address S into HostName (64 bytes); an address without a name comes
// back in dotted form. FAILURE for a null S; SUCCESS and nothing done for a null HostName.
// A failed lookup logs KWM_GET_HOSTNAME_CLIENT, writes the dotted address and gives FAILURE;
// a successful one logs KWM_SERVICE_REQUEST_FROM_HOST.
// Names (and failed lookups) of IPv4 addresses are kept a short while (a minute; ten
// seconds for a failure), so that a host's many connections cost one lookup. Any thread.
int KOSGetHostByAddr(const sockaddr_in *S, char *HostName);

// Forgets the kept host names and zeroes the lookup count (tests).
void KOSHostCacheReset();

// Lookups KOSGetHostByAddr made of the system since the last reset (tests).
long KOSHostLookups();

// Resolves HostName (null or empty: this host's own name) to its first IPv4 address, stored
// in *Address in host byte order (0 on failure), and the name of that address (reverse
// lookup, at most 63 characters) in FullHostName when given. FAILURE when this host's name
// is unavailable (KWM_CANNOT_GET_HOSTNAME), the name is longer than 63 characters or does
// not resolve (KWM_CANNOT_RESOLVE_IP_FROM_HOSTNAME); nothing is logged when Silent is TRUE.
int KOSGetHostName(const char *HostName, char *FullHostName, unsigned long *Address,
                   kbool_t Silent);

// Resolves this host into KSched.LocalHost and KSched.LocalAddr. SUCCESS when resolved. When
// resolution fails the host's own name is kept with address 0 and an error is logged; the
// server goes on, matching local names by name and alias only. Main thread (start-up).
int KOSLocalHostInit(kbool_t Silent);

// TRUE when HostName denotes this server: this host's canonical name (any case), a name or
// dotted address that resolves to this host's address, or a configured server alias (by
// name, or by address). FALSE for a null or empty name. Resolves this host once, on first
// use, when KOSLocalHostInit has not run. Writes KSched.LocalHost, LocalAddr and
// ServerAliasAddr: main thread only.
kbool_t KOSHostIsLocal(const char *HostName, kbool_t Silent);

// The first IPv4 address of HostName as dotted text in a new heap string (*IPAddr, owned by
// the caller; null on failure). FAILURE for null arguments or a name that does not resolve.
int KUGetIPAddr(const char *HostName, char **IPAddr);

// -- syslog

// Where syslog lines go. Tests install their own; the default uses openlog and syslog.
struct kossyslogseam_t {
  void (*Open)(const char *Ident, int Option, int Facility);
  void (*Send)(int Priority, const char *Text); // Text is sent as it is, never as a format
};

// Installs Seam (copied); null restores openlog and syslog.
void KOSSetSyslogSeam(const kossyslogseam_t *Seam);

// Points KGUSyslogActive at S->SyslogActive. With S->UseSyslog TRUE opens syslog as "kuvo"
// (LOG_PID | LOG_NDELAY, S->SyslogFacility or the daemon facility), sets S->SyslogActive and,
// in normal mode, sends "kuvo initialized" at LOG_INFO. FAILURE for a null S.
int KOSSyslogInit(ksched_t *S);

// Sends one formatted message (cut to 64 KiB) at Priority while syslog is active; SUCCESS
// without sending otherwise. FAILURE when the format cannot be expanded. Any thread.
int KOSSyslog(int Priority, const char *Format, ...) __attribute__((format(printf, 2, 3)));

// -- directories

// Creates directory PathName with Mode (0755 when Mode is 0 or less; the umask applies).
// FAILURE, logged at TRACE2, for an empty name or any system refusal, an existing entry
// included.
int KOMkDir(const char *PathName, int Mode);

// TRUE when FileName exists (null or empty: FALSE).
kbool_t KUFileExists(const char *FileName);

// Changes the working directory to Dir, with $NAME references replaced from EP (the command
// environment, KUEnv.h, when EP is null) by KUInsertEnvVar when CheckEnvVar is TRUE; an
// expansion that does not fit gives FAILURE. An empty or null Dir means HOME of EP (or of the
// command environment); without one nothing is done and the result is SUCCESS. A failed
// change logs KWM_CHANGE_DIR_FAILURE and gives FAILURE.
// N.B. the working directory belongs to the whole process: for a child after fork only.
int KOChangeDir(const char *Dir, kuenv_t *EP, kbool_t CheckEnvVar);

// The server's home directory: KUVOHOMEDIR when set and not empty, else "/opt/kuvo".
const char *KUGetHomeDir();
