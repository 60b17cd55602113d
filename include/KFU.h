// File helpers: loading whole files (with a small cache of up to 32 files), file
// information and path search, file creation by atomic replacement, job files, exclusive
// lock files, removal of expired spool files and a buffered line reader on descriptors.
//
// The cache (KFileCache, kuvo-global.h) has no lock: main thread only. Every descriptor made
// here is close-on-exec. File-system failures are logged through the catalogue; loaders'
// allocation and read failures also go to syslog (KOSSyslog) while it is active.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kjob_t;

// -- the file cache and loaders

// Frees every cached buffer, empties the cache and remembers SysTime (the scheduler clock,
// normally &KSched.Time; may be null) for capping modification times. SUCCESS. Also the
// reset of the cache for tests.
int KFUCacheInitialize(const long *SysTime);

// The whole data of FileName through the cache, NUL-terminated. With kacmRead the result is
// the cache's own buffer (valid until the file is reloaded or the cache re-initialised;
// neither change nor free it); with any other mode a heap copy owned by the caller (KUFree).
// *BlockCount (may be null) gets the number of BlockSize blocks (BlockSize below 1 counts as
// 1). Null on failure, with SC and EMsg as KFULoadNoCache; a read-mode load also fails
// (kscSysFailure) when the cache is full, so at most 32 distinct files are read that way.
char *KFULoad(const char *FileName, int BlockSize, KAccessModeEnum AccessMode, int *BlockCount,
              char *EMsg, KStatusCodeEnum *SC);

// A new heap buffer (owned by the caller) with the data of the regular file FileName and a
// NUL after it; *BufSize gets the number of bytes read, which is less than the file's size
// only when the file shrank while it was read. Null on failure: kscBadParam (no name),
// kscNoEnt (no such file), kscSysFailure (stat, open or read failed), kscNoMemory; a
// directory or other non-file gives null with "cannot read '%s', object is not file" and
// kscNoError. Outputs may be null.
char *KFULoadNoCache(const char *FileName, int BlockSize, int *BlockCount, char *EMsg,
                     KStatusCodeEnum *SC, int *BufSize);

// Reads the whole non-empty regular file into a new zeroed buffer of its size plus 100
// bytes, stored in *BufferP (owned by the caller). FAILURE, with *BufferP null, when the file
// cannot be read whole.
int KFULoadAllocReadBuffer(const char *FileName, char **BufferP, char *EMsg,
                           KStatusCodeEnum *SC);

// Checks of KFUOpenStateFile beyond the default (owned by the server's user, not writable by
// group or others): a root-owned file is accepted too; group and others may not read it
// either; a file owned by the owner of its directory is accepted too; an owner or mode fault
// does not refuse a regular file but is reported (SC kscNoAuth, EMsg the reason) with the
// descriptor, for sources whose data is then used with fewer rights.
#define KFU_STATE_ROOT_OK 0x1
#define KFU_STATE_PRIVATE 0x2
#define KFU_STATE_DIR_OWNER_OK 0x4
#define KFU_STATE_UNTRUSTED_OK 0x8

// Opens FileName, a state or secret file the server loads (checkpoint, spool records,
// journals, counters, statistics, keys, lock files, the private configuration, identity
// sources), with OpenFlags plus O_NOFOLLOW and O_CLOEXEC (O_CREAT creates it with mode 0600),
// and checks the open descriptor: a regular file owned by the server's user (the effective
// user or KSched.UID) and not writable by group or others (more with Check). The descriptor,
// St (may be null) its status; -1 when refused or not opened, with EMsg naming the path and
// the reason and SC kscNoEnt (no such file), kscNoAuth (refused: link, not a file, owner or
// mode) or kscSysFailure. A refused file is left as it is.
int KFUOpenStateFile(const char *FileName, int OpenFlags, int Check, struct stat *St,
                     char *EMsg, KStatusCodeEnum *SC);

// The whole text of the state file FileName (opened and checked by KFUOpenStateFile) in a new
// buffer with a NUL after it, owned by the caller (KUFree); *BufSize (may be null) its length.
// Null with EMsg and SC as KFUOpenStateFile, or kscNoMemory / kscSysFailure.
char *KFULoadStateFile(const char *FileName, int Check, int *BufSize, char *EMsg,
                       KStatusCodeEnum *SC);

// Marks the cached copy of FileName stale so the next load reads the file again. SUCCESS.
int KFUCacheInvalidate(const char *FileName);

// -- file information and search

// stat of FileName: modification time (capped at the scheduler clock), size, owner-execute
// bit and directory flag; every output may be null and is zeroed first. FAILURE for an empty
// name or a failed stat (logged at INFO: many callers only test existence).
int KFUGetInfo(const char *FileName, long *ModifyTime, long *FileSize, kbool_t *IsExe,
               kbool_t *IsDir);

// stat with owner and permission tests: Perm (whole mode word), MTime (capped), Size, UID,
// GID, IsPrivate (no group or other permission bit), IsExe (owner-execute bit). Outputs may
// be null; IsPrivate and IsExe are NOTSET on failure. FAILURE for a null path or a failed
// stat, without a log line.
int KFUGetAttributes(const char *PathName, int *Perm, long *MTime, long *Size, int *UID,
                     int *GID, kbool_t *IsPrivate, kbool_t *IsExe);

// Finds SPath: an absolute path alone, a relative one under CWD (when not empty; not a
// directory there), each PathList directory in order (null-terminated, at most 64) and
// SpecPath (when not empty). With ReqExe TRUE a candidate must be owner-executable. Copies
// the first that exists into FPath (FPathSize bytes). FAILURE when none does or for missing
// arguments (FPath emptied).
int KFUGetFullPath(const char *SPath, char **PathList, const char *SpecPath, const char *CWD,
                   kbool_t ReqExe, char *FPath, int FPathSize);

// TRUE when Name can safely become a file name made from a job, node or reservation name:
// not empty, no "/", no "..", no control character and no leading "-".
kbool_t KFUIsSafeFileName(const char *Name);

// TRUE when Name can be the name or id of an object (a job id among them): 1 to KMAX_NAME - 1
// bytes, each printable ASCII other than blank, and no "/".
kbool_t KFUIsValidObjectName(const char *Name);

// -- changing files

// Deletes the file FileName. SUCCESS when it was deleted; FAILURE for a null or empty name
// or when the system refuses (errno tells why).
int KFURemove(const char *FileName);

// Sets the permission bits of FName. SUCCESS unless the system call fails.
int KFUChmod(const char *FName, int Mode);

// Writes Buf (BufSize bytes; null Buf: no data) to a file and invalidates its cache slot.
// *SC (may be null) gets the system error number of a failure, 0 otherwise.
//  - FileName empty: a new unique file "<SpoolDir or /tmp>/tmpfile.XXXXXX" is created and
//    its name written into FileName, which must then hold KMAX_LINE bytes.
//  - DoAppend TRUE: the data is appended (the file is created when absent); a failed write
//    cuts the file back to its old length.
//  - otherwise the data goes to a temporary file in the same directory, which is flushed to
//    disk and renamed over FileName; a failure leaves the old file as it was.
//    N.B. this needs write permission on the directory, and a symbolic link at FileName is
//    replaced by the new file, not written through.
// Mode -1 keeps the old file's mode (a new file gets the usual 0666 less the umask); a failed
// chmod or chown (UID and GID both not -1) is logged and tolerated. A non-null Buf with
// BufSize 0 or less is a failed write. FAILURE for a null FileName or a failed write.
int KFUCreate(char *FileName, const char *SpoolDir, const char *Buf, int BufSize, int Mode,
              int UID, int GID, kbool_t DoAppend, int *SC);
// The process's file-creation mask, read without changing it (umask() would, for a moment,
// for every thread); -1 when it cannot be read.
int KFUReadUMask();

// Writes the job file "<BasePath>/<ExtPath>/<Header or job name>" (".XXXXXX" appended and
// made unique when Unique is TRUE) with Buffer appended, mode 0500, opened without following
// symbolic links. With CmdFile TRUE the path becomes J->Env.Cmd (cleared again on failure).
// FAILURE for a null J or BasePath, an unsafe name (KFUIsSafeFileName), a path longer than
// 1023 characters, or a failed create or write (the file is then deleted); EMsg says why.
int KFUWriteFile(kjob_t *J, const char *Buffer, const char *BasePath, const char *ExtPath,
                 const char *Header, kbool_t Unique, kbool_t CmdFile, char *EMsg);

// Creates a unique file from Template (ending in "XXXXXX", rewritten in place) and stores
// its descriptor, or -1 when that failed, in *FileDescriptor. FAILURE only for null
// arguments.
int KUMksTemp(char *Template, int *FileDescriptor);

// Copies KSched.SpoolDir into Buf (BufLen bytes). FAILURE when cut or for null Buf.
int KUGetSchedSpoolDir(char *Buf, int BufLen);

// The directory part of FullPath into Dir (DirSize bytes): cut at the last "/" ("/name"
// gives "", a path without "/" comes back unchanged). Dir, or null for null arguments.
char *KUExtractDir(const char *FullPath, char *Dir, int DirSize);

// -- locks and clean-up

// Opens LockFile (created with mode 0600) and takes an exclusive lock on the open file, held
// until *LockFD is closed or the process ends. The lock belongs to that descriptor: closing
// other descriptors of the file does not release it, and a second acquisition fails even in
// the same process. FAILURE, logged, for missing or empty arguments, an open failure or a
// lock held elsewhere. FileType ("pid", "HA") names the file in messages.
int KFUAcquireLock(const char *LockFile, int *LockFD, const char *FileType);

// Deletes the regular files of DirPath older than ExpireTime seconds by the scheduler clock,
// except names ending in ".cp". FAILURE for an empty path or a directory that cannot be
// opened (EMsg says so). With DoFork TRUE the scan runs in a background thread and the call
// returns SUCCESS at once (a scan still running is waited for first); EMsg is then not
// written. Main thread.
int KURemoveOldFilesFromDir(const char *DirPath, long ExpireTime, kbool_t DoFork, char *EMsg);

// Waits for a background scan of KURemoveOldFilesFromDir to finish (for shutdown and tests).
void KURemoveOldFilesWait();

// -- buffered reader (kbuffd_t, kuvo.h); the descriptor stays the caller's

// Sets the reader up on fd. SUCCESS; FAILURE for a null reader.
int KUBufferedFDInit(kbuffd_t *BufFD, int fd);

// Copies up to N bytes: the count, 0 at end of input (or null arguments), -1 on a read error.
int KUBufferedFDRead(kbuffd_t *BufFD, char *Buf, int N);

// Reads one line into Buf (BufSize bytes, terminated): up to and including the newline, or
// BufSize - 1 bytes. Returns the bytes stored when the line ended with a newline, one more
// than that when input ended or the buffer filled (so a full buffer gives BufSize), 0 at end
// of input before any byte, -1 on a read error or null arguments.
int KUBufferedFDReadLine(kbuffd_t *BufFD, char *Buf, int BufSize);

// Appends one line of any length (newline included when there was one) to *Line. SUCCESS,
// also at end of input with nothing appended; FAILURE on a read error (what was read stays
// appended) or null arguments.
int KUBufferedFDKStringReadLine(kbuffd_t *BufFD, std::string *Line);
