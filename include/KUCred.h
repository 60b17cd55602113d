// Operating-system user and group lookups: user id to name, group id to name, a user's
// primary group and group list. Only the reentrant database calls are used and every result
// goes to a caller's buffer; any thread may call them.
//
// The answers are cached, under one lock: a user or group found for 60 seconds, an unknown
// name or id for 5 seconds only (a user added elsewhere is found within that time), a failed
// lookup (a database error) never. A change of /etc/passwd or /etc/group (replaced, written,
// added or removed) drops every cached answer at the next lookup, so users added to the
// local files are found at once. A table of more than 4096 names or ids starts afresh.
#pragma once

#include <string>
#include <vector>

// The user name of UID (at most 63 characters) in NameBuf (64 bytes), which is returned;
// "[NONE]" for -1. Null, with NameBuf emptied, when NameBuf is null, the uid has no entry or
// the lookup fails.
char *KUUIDToName(int UID, char *NameBuf);

// The home directory of UID in HomeBuf (HomeSize bytes, cut to fit), which is returned. The
// same cached lookup as KUUIDToName: a process asking for both asks the database once. Null,
// with HomeBuf emptied, for -1, a uid without an entry, a failed lookup or a null HomeBuf.
char *KUUIDToHome(int UID, char *HomeBuf, int HomeSize);

// The group name of GID in NameBuf (64 bytes), which is returned: "[NONE]" for -1, the gid
// as decimal text when the group has no entry. Null only for a null NameBuf.
char *KUGIDToName(int GID, char *NameBuf);

// The group name of GID in NameBuf (64 bytes), which is returned; null, NameBuf emptied, when
// NameBuf is null, the group has no entry or the lookup fails.
char *KUGIDToGroupName(int GID, char *NameBuf);

// The primary group id of the user named UName (when not null or empty) or else of UID, and
// that group's name in GName (64 bytes) when given. -1, GName empty, when the user is
// unknown, when GName is given and the group has no entry, or when KSched.OSCredLookup is
// kapNever.
int KUGIDFromUser(int UID, const char *UName, char *GName);

// The name of the primary group of the user UName in GName (64 bytes). FAILURE for missing
// arguments, an unknown user, a primary group without a name, or lookups turned off
// (KSched.OSCredLookup kapNever).
int KUGNameFromUName(const char *UName, char *GName);

// The groups of user UName (primary group included, at most 512; more fails the call before
// anything is stored). With GList: at most GListSize ids, their count in *NumEntries. With
// GString instead: the group names joined by ",", as many whole names as fit in GListSize
// bytes, their number in *NumEntries. With GID 0 or more the result is SUCCESS only when GID is the user's
// primary group or one of the groups. FAILURE for a missing or empty name or when both GList
// and GString are given. NumEntries may be null.
int KUNameGetGroups(const char *UName, int GID, int *GList, char *GString, int *NumEntries,
                    int GListSize);

// The uid of user Name; HomeDir (1024 bytes, may be null) receives the home directory. A name
// without an entry written "UID" and digits only stands for that number (never 0: "UID0" is
// refused). -1, with EMsg (1024 bytes, may be null) saying why, for an empty, "[NONE]",
// "[ALL]" or "ALL" name, or an unknown one. HomeDir and EMsg are emptied first.
int KUUIDFromName(const char *Name, char *HomeDir, char *EMsg);

// True, *GID set, when a group Name exists; false with *GID -1 otherwise.
bool getgrnam_threadsafe(const char *Name, int *GID);

// The gid of group Name. A name without an entry written "GID" and digits only stands for
// that number, and a name that is all digits for itself; neither ever yields 0. -1 for a null
// name, "[NONE]" or an unknown name.
int KUGIDFromName(const char *GName);

// -- the local files first
//
// A program that looks up only itself and its own group (the client programs) may ask the
// local files first: a user id or group id found in /etc/passwd or /etc/group is answered
// from there, without the name service's set-up and its probes of a cache daemon, whenever
// the name service would answer from that file too (its switch file names "files" first for
// the database and no cache daemon listens). Anything else goes to the name service as
// before. Names are always looked up through the name service.
struct kucredlocal_t {
  std::string Users = "/etc/passwd";
  std::string Groups = "/etc/group";
  std::string Switch = "/etc/nsswitch.conf";
  std::string CacheSocket = "/var/run/nscd/socket";
};
// On (or off) for the whole process; Paths (tests; null: the system's files) names the files.
// Drops every cached answer. While on, the watched files are looked at once per second at most
// (a change shows within the second).
void KUCredPreferLocalFiles(bool On, const kucredlocal_t *Paths = nullptr);

// -- the name service in a statically linked program
//
// A statically linked program (started without the dynamic loader: the client programs of
// src/cmd) cannot load the name service's modules (systemd, LDAP, compat, ...): its C library
// would load a second copy of itself, which fails or crashes. Such a program asks whatever the
// local files did not answer through the system's getent program, which gives the name
// service's own answer (passwd, group, initgroups, ahostsv4). A dynamically linked program
// asks the C library as before.
bool KUCredServiceByProgram();
// Tests: On asks through the program (Path: the program to run, null: the system's getent)
// in any program; Off through the C library. KUCredCacheReset restores the default.
void KUCredServiceProgram(bool On, const char *Path = nullptr);
// Whether database Database (e.g. "hosts") is served by the C library's built-in sources
// alone ("files", "dns"), per the switch file Switch (null: /etc/nsswitch.conf); a missing
// file or line means the library's defaults, which are built in. A statically linked program
// may then ask the C library itself.
bool KUCredServiceBuiltIn(const char *Database, const char *Switch = nullptr);
// The first IPv4 address of Host through the program (getent ahostsv4) in *Addr; FAILURE when
// the program finds none or cannot be run.
struct in_addr;
int KUCredHostByProgram(const char *Host, struct in_addr *Addr);

// -- the look-up cache

// Drops every cached answer and restores the defaults (watched files, real clock).
void KUCredCacheReset();
// Tests: the cache's clock in seconds (null: the real monotonic clock) and the database files
// whose change drops every answer (the files as they are now count as seen).
void KUCredCacheSetClock(long (*Now)());
void KUCredCacheWatch(const std::vector<std::string> &Paths);
// The database lookups made (answers not taken from the cache) since the last reset.
unsigned long KUCredCacheLookups();
