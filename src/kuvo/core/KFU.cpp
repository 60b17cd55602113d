// File helpers: loaders and the file cache, file information and search, file creation,
// job files, lock files, expired-file removal and the buffered reader.
#include "KFU.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Reads, caches, creates and cleans up files for the rest of the program. KFULoad looks in
// KFileCache first, compares the stored identity with a new stat, and on a miss reads the file
// through __KFULoadFile and stores a copy. The writers go through __KFUCreate, which invalidates
// the cached entry when it is done. State files take a separate path that judges owner and mode on
// the open descriptor and bypasses the cache. KFUCacheInitialize empties the cache and sets the
// clock used to cap file times; old-file removal may run in one background thread, joined by
// KURemoveOldFilesWait.
#define KFU_PATHLEN 1024         // bytes of a candidate or job-file path
#define KFU_ALLOC_SPARE 100      // spare zero bytes after a KFULoadAllocReadBuffer file
#define KFU_MAX_PATHLIST 64      // directories searched by KFUGetFullPath
#define KFU_DEFAULT_TMPDIR "/tmp"

// A slot with an empty FileName is free. A slot with a name but a null Buffer lost its data to a
// failed allocation; lookups treat it as a miss and the next load of that name fills it again.
KUVO_CONSTINIT kfcache_t KFileCache[KMAX_FCACHE]{};

// Slots [0, this) of KFileCache have held a file since the last reset; the ones above are
// empty. Lookups stop here: a scan of the whole table would touch each of its pages, which in
// a client program that caches one or two files costs a page fault each.
static std::atomic<int> __KFUSlotsUsed{0};

// The scheduler clock for capping modification times; null or 0: times as they are.
static const long *STime = nullptr;

static void __SetSC(KStatusCodeEnum *SC, KStatusCodeEnum V)
{
  if (SC != nullptr)
    *SC = V;
}

// A modification time as the scheduler sees it: never later than its clock.
static long __KFUCap(long MTime)
{
  // With the clock at 1000, a file dated 1500 is reported as 1000 and one dated 900 stays 900. A
  // null or zero clock turns the cap off.
  if (STime != nullptr && *STime > 0 && MTime > *STime)
    return *STime;
  return MTime;
}

// Reads up to Size bytes; the count read (less at end of file), or -1 with errno on error.
static long __KFUReadAll(int FD, char *Buf, long Size)
{
  long Got = 0;
  while (Got < Size) {
    // read may deliver less than asked, so the loop goes on from Buf + Got until Size bytes have
    // arrived or the file ends. A signal (EINTR) just repeats the call.
    ssize_t R = read(FD, Buf + Got, static_cast<size_t>(Size - Got));
    if (R < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (R == 0)
      break;
    Got += R;
  }
  return Got;
}

// Writes all Size bytes; SUCCESS, or FAILURE with errno set.
static int __KFUWriteAll(int FD, const char *Buf, long Size)
{
  long Done = 0;
  while (Done < Size) {
    ssize_t W = write(FD, Buf + Done, static_cast<size_t>(Size - Done));
    if (W < 0) {
      if (errno == EINTR)
        continue;
      return FAILURE;
    }
    // A write that takes nothing sets no errno, and repeating it could loop forever; EIO gives the
    // caller a code to report.
    if (W == 0) {
      errno = EIO;
      return FAILURE;
    }
    Done += W;
  }
  return SUCCESS;
}

// Opens a regular file for reading without blocking on a FIFO swapped in after the stat.
// The descriptor, or -1 with errno set (EISDIR/EINVAL for a non-file).
static int __KFUOpenRegular(const char *FileName, struct stat *St)
{
  int FD = open(FileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (FD < 0)
    return -1;
  // The test is made on the descriptor, so it describes the object that was really opened,
  // whatever the name points to by now.
  if (fstat(FD, St) != 0 || !S_ISREG(St->st_mode)) {
    int E = S_ISDIR(St->st_mode) ? EISDIR : EINVAL;
    close(FD);
    // Set after close, which may change errno itself.
    errno = E;
    return -1;
  }
  return FD;
}

// Declared ahead because KFULoad needs the size and the status of the descriptor that was read,
// which KFULoadNoCache does not pass on.
static char *__KFULoadFile(const char *FileName, int BlockSize, int *BlockCount, char *EMsg,
                           KStatusCodeEnum *SC, int *BufSize, struct stat *StOut);

// -- state files

// The owner of the directory that holds FileName; -1 when it cannot be read.
static long __KFUDirOwner(const char *FileName)
{
  const char *Slash = strrchr(FileName, '/');
  // Three cases: "state" gives ".", "/state" gives "/" and "/var/state" gives "/var". The length 1
  // for a slash in first place keeps the root from becoming an empty name.
  const std::string Dir = (Slash == nullptr)
                              ? std::string(".")
                              : std::string(FileName, (Slash == FileName) ? 1 : Slash - FileName);
  struct stat DS;
  return (stat(Dir.c_str(), &DS) == 0) ? static_cast<long>(DS.st_uid) : -1;
}

// Why the open file St may not be trusted under Check, into Why (empty when it may).
static void __KFUJudgeStateFile(const char *FileName, const struct stat &St, int Check,
                                char *Why, size_t WhySize)
{
  Why[0] = '\0';
  if (!S_ISREG(St.st_mode)) {
    snprintf(Why, WhySize, "it is not a regular file (mode %06o)",
             static_cast<unsigned int>(St.st_mode));
    return;
  }
  // The server's user: the effective user, or the account the server runs as when that is
  // configured apart from it (a server started as root that switches later).
  const uid_t Owner = geteuid();
  // One match is enough. The configured UID counts only above 0, so a zero there does not let in
  // files of root; that takes KFU_STATE_ROOT_OK, unless the process itself runs as root. The
  // directory's owner is looked up last and just when its flag is set, since it costs another
  // stat.
  const bool OwnerOK =
      St.st_uid == Owner || (KSched.UID > 0 && St.st_uid == static_cast<uid_t>(KSched.UID)) ||
      ((Check & KFU_STATE_ROOT_OK) && St.st_uid == 0) ||
      ((Check & KFU_STATE_DIR_OWNER_OK) &&
       static_cast<long>(St.st_uid) == __KFUDirOwner(FileName));
  if (!OwnerOK) {
    snprintf(Why, WhySize, "it is owned by uid %u, not by the server's user (uid %u)",
             static_cast<unsigned int>(St.st_uid), static_cast<unsigned int>(Owner));
  } else if ((St.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
             ((Check & KFU_STATE_PRIVATE) && (St.st_mode & (S_IRGRP | S_IROTH)) != 0)) {
    // Group or other write permission is refused under any Check, read permission just under
    // KFU_STATE_PRIVATE. Mode 0644 therefore passes without that flag and fails with it, while
    // 0664 fails both ways.
    snprintf(Why, WhySize, "mode %04o lets group or others %s it",
             static_cast<unsigned int>(St.st_mode & 07777),
             (Check & KFU_STATE_PRIVATE) ? "read or write" : "write");
  }
}

// Opens first and judges afterwards, so owner, type and mode belong to the very file that the
// returned descriptor reads. The result is a descriptor the caller must close, or -1 with errno
// set. With KFU_STATE_UNTRUSTED_OK a valid descriptor may come with SC set to kscNoAuth, so such
// callers must look at SC as well as the result.
int KFUOpenStateFile(const char *FileName, int OpenFlags, int Check, struct stat *StOut,
                     char *EMsg, KStatusCodeEnum *SC)
{
  __SetSC(SC, kscNoError);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (FileName == nullptr || FileName[0] == '\0') {
    __SetSC(SC, kscBadParam);
    KUEMsg(EMsg, "state file not specified");
    return -1;
  }
  // O_NONBLOCK: a FIFO put in the file's place opens at once and is refused below. A file
  // created here is the server's own and private to it.
  int FD = open(FileName, OpenFlags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (FD < 0) {
    // Saved at once, because the message calls below may change errno before it is handed back.
    int E = errno;
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link;
    // links in the directories before it are still followed.
    if (E == ELOOP) {
      __SetSC(SC, kscNoAuth);
      KUEMsg(EMsg, "state file '%s' refused: it is a symbolic link", FileName);
    } else {
      __SetSC(SC, (E == ENOENT) ? kscNoEnt : kscSysFailure);
      KUEMsg(EMsg, "cannot open state file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    }
    errno = E;
    return -1;
  }
  struct stat St;
  char Why[KMAX_LINE] = "";
  if (fstat(FD, &St) != 0)
    snprintf(Why, sizeof(Why), "cannot stat it, errno: %d (%s)", errno, KOSErrText(errno));
  else
    __KFUJudgeStateFile(FileName, St, Check, Why, sizeof(Why));
  if (Why[0] != '\0' && (Check & KFU_STATE_UNTRUSTED_OK) && S_ISREG(St.st_mode)) {
    // The caller uses the data with fewer rights: it learns why through SC and EMsg.
    __SetSC(SC, kscNoAuth);
    KUEMsg(EMsg, "file '%s' is not trusted: %s", FileName, Why);
  } else if (Why[0] != '\0') {
    // The file is closed but neither removed nor renamed, so an administrator can inspect it and
    // correct its owner or mode.
    close(FD);
    __SetSC(SC, kscNoAuth);
    KUEMsg(EMsg, "state file '%s' refused, left in place and not loaded: %s", FileName, Why);
    KLOG(1, fCORE, klERROR, "state file '%s' refused, left in place and not loaded: %s\n",
         FileName, Why);
    errno = EPERM;
    return -1;
  }
  // Reads and writes after this wait as usual.
  int FL = fcntl(FD, F_GETFL);
  // A caller that asked for O_NONBLOCK itself keeps it; otherwise the flag served just the open
  // above and is taken off again.
  if (FL >= 0 && !(OpenFlags & O_NONBLOCK))
    fcntl(FD, F_SETFL, FL & ~O_NONBLOCK);
  if (StOut != nullptr)
    *StOut = St;
  return FD;
}

// Returns a zero-terminated buffer that the caller releases with KUFree, or null. SC and EMsg from
// KFUOpenStateFile are left alone on success, so a file accepted under KFU_STATE_UNTRUSTED_OK
// still reports kscNoAuth next to its data.
char *KFULoadStateFile(const char *FileName, int Check, int *BufSize, char *EMsg,
                       KStatusCodeEnum *SC)
{
  if (BufSize != nullptr)
    *BufSize = 0;
  struct stat St;
  int FD = KFUOpenStateFile(FileName, O_RDONLY, Check, &St, EMsg, SC);
  if (FD < 0)
    return nullptr;
  long Size = static_cast<long>(St.st_size);
  // The bound leaves room for the terminating zero: Size + 1 must still fit in an int.
  char *Buf = (Size < INT_MAX) ? static_cast<char *>(KUMalloc(static_cast<int>(Size) + 1))
                               : nullptr;
  if (Buf == nullptr) {
    close(FD);
    __SetSC(SC, kscNoMemory);
    KUEMsg(EMsg, "cannot alloc buffer for state file '%s'", FileName);
    return nullptr;
  }
  long Got = __KFUReadAll(FD, Buf, Size);
  // Taken before close, which could overwrite the reason of a failed read.
  int E = errno;
  close(FD);
  if (Got < 0) {
    KUFree(&Buf);
    __SetSC(SC, kscSysFailure);
    KUEMsg(EMsg, "cannot read state file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    return nullptr;
  }
  // Ends the text at the bytes really read: if the file shrank after the fstat, Got is below Size
  // and the rest of the buffer was never filled.
  Buf[Got] = '\0';
  if (BufSize != nullptr)
    *BufSize = static_cast<int>(Got);
  return Buf;
}

// -- the file cache

// The slot of FileName, or -1.
static int __KFUFindSlot(const char *FileName)
{
  const int Used = __KFUSlotsUsed.load();
  for (int i = 0; i < Used; i++) {
    // Names are compared as text, so two spellings of one path, such as "/a/b" and "/a//b", take
    // separate slots.
    if (KFileCache[i].FileName[0] != '\0' && strcmp(KFileCache[i].FileName, FileName) == 0)
      return i;
  }
  return -1;
}

static long long __KFUNs(const struct timespec &T)
{
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. The LL factor keeps
  // the product in 64 bits.
  return static_cast<long long>(T.tv_sec) * 1000000000LL + T.tv_nsec;
}

// Records St (the status of the file the slot's data came from) as the slot's identity.
static void __KFUSetIdentity(kfcache_t *C, const struct stat &St)
{
  // Without this flag __KFUSameIdentity refuses the slot whatever the other fields hold;
  // KFUCacheInvalidate relies on that.
  C->IdentityKnown = true;
  C->MTimeNs = __KFUNs(St.st_mtim);
  C->CTimeNs = __KFUNs(St.st_ctim);
  C->FileSize = static_cast<long long>(St.st_size);
  C->Inode = static_cast<unsigned long long>(St.st_ino);
  C->Device = static_cast<unsigned long long>(St.st_dev);
}

// True when St is the file the slot's data came from, unchanged: a file replaced or rewritten
// within the same second still differs in its nanosecond times, its size or its inode.
static bool __KFUSameIdentity(const kfcache_t *C, const struct stat &St)
{
  // The change time is part of the test because a program can set a modification time back but not
  // the change time. A chmod or a rename also moves it, which costs a needless reload but never
  // yields old data.
  return C->IdentityKnown && C->MTimeNs == __KFUNs(St.st_mtim) &&
         C->CTimeNs == __KFUNs(St.st_ctim) && C->FileSize == static_cast<long long>(St.st_size) &&
         C->Inode == static_cast<unsigned long long>(St.st_ino) &&
         C->Device == static_cast<unsigned long long>(St.st_dev);
}

// Stores a copy of the data under FileName, read from the file whose status is St: the slot
// index, or -1 when the cache is full, the name too long or memory short (a reused slot is
// then left without data).
static int __KFUCacheFile(const char *FileName, const char *Buffer, int BufSize,
                          const struct stat &St)
{
  int Slot = __KFUFindSlot(FileName);
  bool IsNew = (Slot < 0);
  if (IsNew) {
    // KUStrCpy below needs room for the name and its zero in KMAX_LINE bytes; a shortened name
    // would never match its file again.
    if (strlen(FileName) >= KMAX_LINE) {
      KLOG(5, fSTRUCT, klTRACE2, "file cache overflow while attempting to cache file '%s'\n",
           FileName);
      return -1;
    }
    const int Used = __KFUSlotsUsed.load();
    // A nameless slot below the mark is taken before the mark moves up. Such a slot is left behind
    // when an allocation failed after the mark had been raised.
    for (int i = 0; i < Used && Slot < 0; i++) {
      if (KFileCache[i].FileName[0] == '\0')
        Slot = i;
    }
    if (Slot < 0 && Used < KMAX_FCACHE) {
      Slot = Used;
      __KFUSlotsUsed.store(Used + 1);
    }
    if (Slot < 0) {
      KLOG(5, fSTRUCT, klTRACE2, "file cache overflow while attempting to cache file '%s'\n",
           FileName);
      return -1;
    }
  }

  kfcache_t *C = &KFileCache[Slot];
  // From here on pointers that KFULoad handed out for this name in kacmRead mode are invalid.
  // Freeing before allocating keeps old and new data from being held together, at the price of an
  // empty slot if the allocation fails.
  KUFree(&C->Buffer);
  C->BufSize = 0;
  char *Copy = static_cast<char *>(KUMalloc(BufSize + 1));
  if (Copy == nullptr) {
    int E = errno;
    KOSSyslog(LOG_ERR, "cannot KUMalloc cache buffer for file '%s', errno: %d (%s)", FileName, E,
              KOSErrText(E));
    return -1;
  }
  memcpy(Copy, Buffer, static_cast<size_t>(BufSize));
  Copy[BufSize] = '\0';

  // The name goes in after the allocation has succeeded, so a new slot that got no buffer stays
  // free for another file.
  if (IsNew)
    KUStrCpy(C->FileName, FileName, KMAX_LINE);
  C->Buffer = Copy;
  C->BufSize = BufSize;
  C->ProgMTime = (STime != nullptr) ? static_cast<unsigned long>(*STime) : 0;
  C->FileMTime = static_cast<unsigned long>(time(nullptr));
  // St comes from the descriptor the data was read from. If the file was replaced since then, the
  // next lookup sees a different identity and reads again.
  __KFUSetIdentity(C, St);

  if (IsNew)
    KLOG(5, fSTRUCT, klTRACE2, "new file '%s' cached in slot %d (%d bytes)\n", FileName, Slot,
         BufSize);
  else
    KLOG(5, fSTRUCT, klTRACE2, "file '%s' cached in slot %d (%d bytes)\n", FileName, Slot,
         BufSize);
  return Slot;
}

// The cached data of FileName while the file has not changed since it was cached.
static int __KFUGetCachedFile(const char *FileName, char **Buffer, int *BufSize)
{
  if (Buffer == nullptr)
    return FAILURE;
  *Buffer = nullptr;
  if (FileName == nullptr || FileName[0] == '\0' || BufSize == nullptr)
    return FAILURE;

  int Slot = __KFUFindSlot(FileName);
  if (Slot < 0) {
    KLOG(7, fSTRUCT, klTRACE3, "file '%s' not cached\n", FileName);
    return FAILURE;
  }
  kfcache_t *C = &KFileCache[Slot];
  if (C->Buffer == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "filecache buffer is empty for file '%s'\n", FileName);
    return FAILURE;
  }

  // Each hit costs one stat but no open or read. A file that has been removed fails here, so its
  // cached data is no longer given out.
  struct stat St;
  if (stat(FileName, &St) != 0) {
    KLOG(7, fSTRUCT, klTRACE3, "cannot determine modify time for file '%s'\n", FileName);
    return FAILURE;
  }
  // The old buffer is left in place on a mismatch; it is freed when __KFUCacheFile stores the new
  // data in this slot.
  if (!__KFUSameIdentity(C, St)) {
    KLOG(7, fSTRUCT, klTRACE3, "file '%s' has been modified\n", FileName);
    return FAILURE;
  }
  *Buffer = C->Buffer;
  *BufSize = C->BufSize;
  return SUCCESS;
}

// Frees the data of the whole table, so buffers that KFULoad lent out before must not be used
// afterwards. SysTime is kept as a pointer and read on later calls: it must stay valid, and
// changes to the clock take effect at once.
int KFUCacheInitialize(const long *SysTime)
{
  for (kfcache_t &C : KFileCache) {
    KUFree(&C.Buffer);
    C = kfcache_t{};
  }
  __KFUSlotsUsed.store(0);
  STime = SysTime;
  return SUCCESS;
}

// Marks the entry stale without freeing its buffer, so a caller still reading a kacmRead result is
// not cut off. The next KFULoad of the name misses and replaces the data. An unknown or empty name
// counts as done.
int KFUCacheInvalidate(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return SUCCESS;
  int Slot = __KFUFindSlot(FileName);
  if (Slot >= 0) {
    KFileCache[Slot].ProgMTime = 0;
    KFileCache[Slot].FileMTime = 0;
    KFileCache[Slot].IdentityKnown = false;
  }
  return SUCCESS;
}

// -- loaders

char *KFULoad(const char *FileName, int BlockSize, KAccessModeEnum AccessMode, int *BlockCount,
              char *EMsg, KStatusCodeEnum *SC)
{
  // Ownership of the result depends on AccessMode. With kacmRead the pointer belongs to the cache:
  // the caller must not free or change it, and it lasts until that file is loaded anew or the
  // cache is reset. In the other modes the caller gets a buffer of its own and frees it.
  __SetSC(SC, kscNoError);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (FileName == nullptr || FileName[0] == '\0') {
    __SetSC(SC, kscBadParam);
    return nullptr;
  }
  // Both the cached and the fresh path divide by BlockSize, so zero must not get through.
  if (BlockSize < 1)
    BlockSize = 1;

  char *Cached = nullptr;
  int CachedSize = 0;
  if (__KFUGetCachedFile(FileName, &Cached, &CachedSize) == SUCCESS) {
    // For 100 cached bytes and BlockSize 20, BlockLen is 5 and the count is 20. For 2 bytes and
    // BlockSize 4, BlockLen is 0 and the count is 0 instead of a division by zero.
    if (BlockCount != nullptr) {
      // Counted as a fresh read counts them: blocks of the file's length / BlockSize.
      int BlockLen = CachedSize / BlockSize;
      *BlockCount = (BlockLen > 0) ? CachedSize / BlockLen : 0;
    }
    if (AccessMode == kacmRead)
      return Cached;
    char *Copy = static_cast<char *>(KUMalloc(CachedSize + 1));
    if (Copy == nullptr) {
      int E = errno;
      KOSSyslog(LOG_ERR, "cannot KUMalloc buffer for file '%s', errno: %d (%s)", FileName, E,
                KOSErrText(E));
      __SetSC(SC, kscNoMemory);
      return nullptr;
    }
    // The extra byte is the zero that __KFUCacheFile put behind the data.
    memcpy(Copy, Cached, static_cast<size_t>(CachedSize) + 1);
    return Copy;
  }

  int Size = 0;
  struct stat St;
  char *Buf = __KFULoadFile(FileName, BlockSize, BlockCount, EMsg, SC, &Size, &St);
  if (Buf == nullptr)
    return nullptr;

  int Slot = __KFUCacheFile(FileName, Buf, Size, St);
  if (AccessMode != kacmRead)
    return Buf; // the cache, when it could, kept its own copy
  // A reader gets the cache's copy, so the one just read is surplus.
  KUFree(&Buf);
  // The file was read but has no slot. A kacmRead caller does not free its result, so handing over
  // an uncached buffer would leak it; the load fails instead.
  if (Slot < 0) {
    __SetSC(SC, kscSysFailure);
    return nullptr;
  }
  // Just read: handed out without asking the file again, so a file dated in the future
  // still loads.
  return KFileCache[Slot].Buffer;
}

// Reads the file afresh and leaves the cache alone. The buffer belongs to the caller, and BufSize,
// when given, receives the number of bytes in it without the terminating zero.
char *KFULoadNoCache(const char *FileName, int BlockSize, int *BlockCount, char *EMsg,
                     KStatusCodeEnum *SC, int *BufSize)
{
  struct stat St;
  return __KFULoadFile(FileName, BlockSize, BlockCount, EMsg, SC, BufSize, &St);
}

// KFULoadNoCache; *StOut receives the status of the descriptor the data was read from.
static char *__KFULoadFile(const char *FileName, int BlockSize, int *BlockCount, char *EMsg,
                           KStatusCodeEnum *SC, int *BufSize, struct stat *StOut)
{
  __SetSC(SC, kscNoError);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (BufSize != nullptr)
    *BufSize = 0;
  if (BlockCount != nullptr)
    *BlockCount = 0;
  if (FileName == nullptr || FileName[0] == '\0') {
    __SetSC(SC, kscBadParam);
    KUEMsg(EMsg, "file not specified");
    return nullptr;
  }
  if (BlockSize < 1)
    BlockSize = 1;

  struct stat St;
  // Looking before opening lets a missing file be told apart by SC (kscNoEnt) and keeps devices
  // from being opened at all.
  if (stat(FileName, &St) != 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_STAT_FILE_INFO, FileName, E, KOSErrText(E));
    __SetSC(SC, (E == ENOENT) ? kscNoEnt : kscSysFailure);
    KUEMsg(EMsg, "cannot stat file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    return nullptr;
  }
  // SC stays kscNoError for a directory or device; the null result is what marks the failure.
  if (!S_ISREG(St.st_mode)) {
    KUEMsg(EMsg, "cannot read '%s', object is not file", FileName);
    return nullptr;
  }

  // St is filled again from the descriptor, so the size used below belongs to the opened file even
  // if the name was given to another one after the stat.
  int FD = __KFUOpenRegular(FileName, &St);
  if (FD < 0) {
    int E = errno;
    if (E == EISDIR || E == EINVAL) {
      KUEMsg(EMsg, "cannot read '%s', object is not file", FileName);
      return nullptr;
    }
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "", FileName, E, KOSErrText(E));
    __SetSC(SC, kscSysFailure);
    KUEMsg(EMsg, "cannot open file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    return nullptr;
  }

  // The file is cut into BlockSize parts of BlockLen bytes each. 100 bytes with BlockSize 20 give
  // BlockLen 5 and Total 100; BlockSize 1 gives a single block holding the whole file.
  long BlockLen = static_cast<long>(St.st_size) / BlockSize;
  long Total = BlockLen * BlockSize;
  KLOG(5, fCORE, klTRACE2, "new file '%s' opened (%d bytes)\n", FileName, Total);

  char *Buf = (Total < INT_MAX) ? static_cast<char *>(KUMalloc(static_cast<int>(Total) + 1))
                                : nullptr;
  if (Buf == nullptr) {
    // A file too large for an int never reached the allocator, so errno says nothing about it and
    // EFBIG is reported.
    int E = (Total < INT_MAX) ? errno : EFBIG;
    KOSSyslog(LOG_ERR, "cannot malloc %ld byte buffer for file '%s', errno: %d (%s)", Total,
              FileName, E, KOSErrText(E));
    close(FD);
    __SetSC(SC, kscNoMemory);
    KUEMsg(EMsg, "cannot alloc buffer for file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    return nullptr;
  }

  long Got = __KFUReadAll(FD, Buf, Total);
  if (Got < 0) {
    int E = errno;
    KOSSyslog(LOG_ERR, "cannot read file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    KLOGEVENT(KWM_CANNOT_READ_FILE, "", FileName, E, KOSErrText(E));
    close(FD);
    KUFree(&Buf);
    __SetSC(SC, kscSysFailure);
    KUEMsg(EMsg, "cannot read file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    return nullptr;
  }
  close(FD);

  // Counts whole blocks that arrived: with BlockLen 5 and 52 of 100 bytes read, Blocks is 10,
  // while BufSize reports all 52 bytes.
  long Blocks = (BlockLen > 0) ? Got / BlockLen : 0;
  if (Got < Total) {
    // The file shrank after the stat: hand out what is there, never bytes that were not read.
    KLOG(5, fCORE, klTRACE2, "%d:%d of %d bytes read from file %s, continuing...\n", Blocks,
         BlockLen, Total, FileName);
  }
  Buf[Got] = '\0';
  *StOut = St;
  if (BlockCount != nullptr)
    *BlockCount = static_cast<int>(Blocks);
  if (BufSize != nullptr)
    *BufSize = static_cast<int>(Got);
  return Buf;
}

// Stricter than KFULoad: an empty file is a failure, and so is a file that yields fewer bytes than
// its size. On SUCCESS the caller owns *BufferP; on failure it is null. SC is written on some
// failures and not touched on success, so the return value decides.
int KFULoadAllocReadBuffer(const char *FileName, char **BufferP, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (BufferP != nullptr)
    *BufferP = nullptr;
  if (FileName == nullptr || FileName[0] == '\0' || BufferP == nullptr) {
    __SetSC(SC, kscBadParam);
    return FAILURE;
  }

  struct stat St;
  if (stat(FileName, &St) != 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_STAT_FILE_INFO, FileName, E, KOSErrText(E));
    __SetSC(SC, (E == ENOENT) ? kscNoEnt : kscSysFailure);
    KUEMsg(EMsg, "cannot stat file '%s', errno: %d (%s)\n", FileName, E, KOSErrText(E));
    return FAILURE;
  }
  if (!S_ISREG(St.st_mode)) {
    KUEMsg(EMsg, "cannot read '%s', object is not file", FileName);
    return FAILURE;
  }
  if (St.st_size == 0) {
    KUEMsg(EMsg, "file '%s' is empty\n", FileName);
    return FAILURE;
  }

  int FD = __KFUOpenRegular(FileName, &St);
  if (FD < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "", FileName, E, KOSErrText(E));
    __SetSC(SC, kscSysFailure);
    KUEMsg(EMsg, "cannot open file '%s', errno: %d (%s)\n", FileName, E, KOSErrText(E));
    return FAILURE;
  }

  long Size = static_cast<long>(St.st_size);
  // The block is zeroed, so the text is terminated and has KFU_ALLOC_SPARE zero bytes behind it
  // that a caller can grow into. The limit is lowered by the same amount to keep the sum within an
  // int.
  char *Buf = (Size < INT_MAX - KFU_ALLOC_SPARE)
                  ? static_cast<char *>(kucalloc(__FILE__, __LINE__, 1,
                                                 static_cast<int>(Size) + KFU_ALLOC_SPARE))
                  : nullptr;
  if (Buf == nullptr) {
    close(FD);
    __SetSC(SC, kscNoMemory);
    KUEMsg(EMsg, "cannot alloc buffer for file '%s'\n", FileName);
    return FAILURE;
  }
  KLOG(5, fCORE, klTRACE2, "new file '%s' opened (%d bytes)\n", FileName, Size);

  long Got = __KFUReadAll(FD, Buf, Size);
  int E = (Got < 0) ? errno : 0;
  close(FD);
  // A short count also means failure here: the file shrank while it was being read.
  if (Got != Size) {
    KOSSyslog(LOG_ERR, "cannot read file '%s', errno: %d (%s)", FileName, E, KOSErrText(E));
    KLOGEVENT(KWM_CANNOT_READ_FILE, "", FileName, E, KOSErrText(E));
    KUFree(&Buf);
    __SetSC(SC, kscSysFailure);
    KUEMsg(EMsg, "cannot read file '%s', errno: %d (%s)\n", FileName, E, KOSErrText(E));
    return FAILURE;
  }
  *BufferP = Buf;
  return SUCCESS;
}

// -- file information and search

int KFUGetInfo(const char *FileName, long *ModifyTime, long *FileSize, kbool_t *IsExe,
               kbool_t *IsDir)
{
  // Outputs are cleared before any test, so they hold defined values on FAILURE too. Each pointer
  // may be null when the caller has no use for the value.
  if (ModifyTime != nullptr)
    *ModifyTime = 0;
  if (FileSize != nullptr)
    *FileSize = 0;
  if (IsExe != nullptr)
    *IsExe = FALSE;
  if (IsDir != nullptr)
    *IsDir = FALSE;
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;

  struct stat St;
  if (stat(FileName, &St) != 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_STAT_FILE_INFO, FileName, E, KOSErrText(E));
    return FAILURE;
  }
  if (ModifyTime != nullptr)
    *ModifyTime = __KFUCap(static_cast<long>(St.st_mtime));
  if (FileSize != nullptr)
    *FileSize = static_cast<long>(St.st_size);
  // Tests the owner's execute bit, not whether this process may run the file; directories usually
  // have the bit set as well.
  if (IsExe != nullptr)
    *IsExe = (St.st_mode & S_IXUSR) ? TRUE : FALSE;
  if (IsDir != nullptr)
    *IsDir = S_ISDIR(St.st_mode) ? TRUE : FALSE;
  return SUCCESS;
}

// Works like KFUGetInfo with more detail, but logs nothing when the stat fails. The two flags
// start as NOTSET, so a caller can tell "unknown" from FALSE.
int KFUGetAttributes(const char *PathName, int *Perm, long *MTime, long *Size, int *UID,
                     int *GID, kbool_t *IsPrivate, kbool_t *IsExe)
{
  if (Perm != nullptr)
    *Perm = 0;
  if (MTime != nullptr)
    *MTime = 0;
  if (Size != nullptr)
    *Size = 0;
  if (UID != nullptr)
    *UID = 0;
  if (GID != nullptr)
    *GID = 0;
  if (IsPrivate != nullptr)
    *IsPrivate = NOTSET;
  if (IsExe != nullptr)
    *IsExe = NOTSET;

  struct stat St;
  if (PathName == nullptr || stat(PathName, &St) != 0)
    return FAILURE;

  // The complete mode word, file type bits included; mask it with 07777 to get the permissions.
  if (Perm != nullptr)
    *Perm = static_cast<int>(St.st_mode);
  if (MTime != nullptr)
    *MTime = __KFUCap(static_cast<long>(St.st_mtime));
  if (Size != nullptr)
    *Size = static_cast<long>(St.st_size);
  if (UID != nullptr)
    *UID = static_cast<int>(St.st_uid);
  if (GID != nullptr)
    *GID = static_cast<int>(St.st_gid);
  // Private means no permission bit at all for group or others: 0600 gives TRUE, 0640 and 0601
  // give FALSE.
  if (IsPrivate != nullptr)
    *IsPrivate = (St.st_mode & (S_IRWXG | S_IRWXO)) ? FALSE : TRUE;
  if (IsExe != nullptr)
    *IsExe = (St.st_mode & S_IXUSR) ? TRUE : FALSE;
  return SUCCESS;
}

// TRUE when Path exists and passes the search's tests. Quiet: a search tries many names.
static bool __KFUCandidateOk(const char *Path, kbool_t ReqExe, bool RejectDir)
{
  struct stat St;
  if (stat(Path, &St) != 0)
    return false;
  if (ReqExe == TRUE && !(St.st_mode & S_IXUSR))
    return false;
  if (RejectDir && S_ISDIR(St.st_mode))
    return false;
  return true;
}

// Dir, a "/" unless Dir ends with one, and Name into Out; false when it does not fit.
static bool __KFUJoin(const char *Dir, const char *Name, char *Out, int OutSize)
{
  size_t L = strlen(Dir);
  // Both "/a" and "/a/" joined with "b" give "/a/b".
  const char *Sep = (L > 0 && Dir[L - 1] == '/') ? "" : "/";
  int N = snprintf(Out, static_cast<size_t>(OutSize), "%s%s%s", Dir, Sep, Name);
  // snprintf returns the length it needed, so a value of OutSize or more means the path was cut
  // and must not be used.
  return N >= 0 && N < OutSize;
}

// Tries CWD, then the PathList entries in order, then SpecPath; the first hit wins. PathList must
// end with a null entry unless it has KFU_MAX_PATHLIST or more, where the search stops anyway.
// FPath is empty when nothing was found.
int KFUGetFullPath(const char *SPath, char **PathList, const char *SpecPath, const char *CWD,
                   kbool_t ReqExe, char *FPath, int FPathSize)
{
  if (FPath != nullptr && FPathSize > 0)
    FPath[0] = '\0';
  if (SPath == nullptr || PathList == nullptr || FPath == nullptr || FPathSize <= 0)
    return FAILURE;

  // An absolute name is taken or refused as it stands and never searched for. A directory passes
  // here even under ReqExe without its execute bit.
  if (SPath[0] == '/') {
    struct stat St;
    if (stat(SPath, &St) != 0)
      return FAILURE;
    if (ReqExe == TRUE && !(St.st_mode & S_IXUSR) && !S_ISDIR(St.st_mode))
      return FAILURE;
    return KUStrCpy(FPath, SPath, FPathSize);
  }

  char Cand[KFU_PATHLEN];
  // Directories are turned down in CWD alone, so a subdirectory that shares a program's name does
  // not hide the program further along the search.
  if (CWD != nullptr && CWD[0] != '\0' && __KFUJoin(CWD, SPath, Cand, sizeof(Cand)) &&
      __KFUCandidateOk(Cand, ReqExe, true))
    return KUStrCpy(FPath, Cand, FPathSize);

  for (int i = 0; i < KFU_MAX_PATHLIST && PathList[i] != nullptr; i++) {
    if (__KFUJoin(PathList[i], SPath, Cand, sizeof(Cand)) && __KFUCandidateOk(Cand, ReqExe, false))
      return KUStrCpy(FPath, Cand, FPathSize);
  }

  if (SpecPath != nullptr && SpecPath[0] != '\0' &&
      __KFUJoin(SpecPath, SPath, Cand, sizeof(Cand)) && __KFUCandidateOk(Cand, ReqExe, false))
    return KUStrCpy(FPath, Cand, FPathSize);

  return FAILURE;
}

// Accepts a single path component: no slash and no ".." anywhere, so "a..b" is refused too. A
// leading '-' is refused because commands would read it as an option. Spaces and bytes from 0x80
// up are allowed. KFUWriteFile depends on this test before it joins a name to a directory.
kbool_t KFUIsSafeFileName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0' || Name[0] == '-')
    return FALSE;
  if (strchr(Name, '/') != nullptr || strstr(Name, "..") != nullptr)
    return FALSE;
  // Unsigned, because with a signed char bytes from 0x80 up would be negative and fall under the
  // control-character test.
  for (const unsigned char *P = reinterpret_cast<const unsigned char *>(Name); *P != '\0'; P++) {
    if (*P < 0x20 || *P == 0x7f)
      return FALSE;
  }
  return TRUE;
}

kbool_t KFUIsValidObjectName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return FALSE;
  size_t Len = 0;
  for (const unsigned char *P = reinterpret_cast<const unsigned char *>(Name); *P != '\0'; P++) {
    // Leaves printable ASCII without the space and the slash. The length test lets at most
    // KMAX_NAME - 1 characters pass, so the name and its zero fit in KMAX_NAME bytes.
    if (*P <= 0x20 || *P >= 0x7f || *P == '/' || ++Len >= KMAX_NAME)
      return FALSE;
  }
  return TRUE;
}

// -- changing files

int KFURemove(const char *FileName)
{
  // The cache needs no call here: the next lookup stats the name, fails and counts as a miss.
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  return (unlink(FileName) == 0) ? SUCCESS : FAILURE;
}

int KFUChmod(const char *FName, int Mode)
{
  if (FName == nullptr || FName[0] == '\0')
    return FAILURE;
  return (chmod(FName, static_cast<mode_t>(Mode)) == 0) ? SUCCESS : FAILURE;
}

// umask() can read the mask only by setting it, which would change it for a moment for the other
// threads too. The kernel's status file shows it without that. Returns -1 when the file or the
// line is not there.
int KFUReadUMask()
{
  FILE *F = fopen("/proc/self/status", "re");
  if (F == nullptr)
    return -1;
  int Mask = -1;
  char Line[256];
  while (fgets(Line, sizeof(Line), F) != nullptr) {
    unsigned int M;
    // The mask is printed in octal: "0022" becomes 18, which is 022.
    if (sscanf(Line, "Umask: %o", &M) == 1) {
      Mask = static_cast<int>(M & 0777);
      break;
    }
  }
  fclose(F);
  return Mask;
}

// The mask a new file gets, the usual 022 when it cannot be read.
static mode_t __KFUUMask()
{
  const int Mask = KFUReadUMask();
  return (Mask < 0) ? 022 : static_cast<mode_t>(Mask);
}

// errno comes in as E, since preparing the message may change it.
static void __KFULogChmod(const char *FileName, int Mode, int E)
{
  char ModeText[16];
  snprintf(ModeText, sizeof(ModeText), "0%o", static_cast<unsigned int>(Mode));
  KLOGEVENT(KWM_CANNOT_CHMOD_FILE, FileName, ModeText, E, KOSErrText(E));
}

// Flushes the directory holding Path, so that a rename in it survives a crash. Best effort.
static void __KFUSyncDir(const char *Path)
{
  char Dir[PATH_MAX];
  if (KUStrCpy(Dir, Path, sizeof(Dir)) == FAILURE)
    return;
  // "/a/b" becomes "/a", "/b" becomes "/" and a bare "b" becomes ".".
  char *Slash = strrchr(Dir, '/');
  if (Slash == nullptr)
    KUStrCpy(Dir, ".", sizeof(Dir));
  else if (Slash == Dir)
    Dir[1] = '\0';
  else
    *Slash = '\0';
  int FD = open(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FD >= 0) {
    fsync(FD);
    close(FD);
  }
}

// KFUCreate; NoFollow refuses a symbolic link at FileName when appending.
static int __KFUCreate(char *FileName, const char *SpoolDir, const char *Buf, int BufSize,
                       int Mode, int UID, int GID, kbool_t DoAppend, int *SC, bool NoFollow)
{
  if (SC != nullptr)
    *SC = 0;
  if (FileName == nullptr)
    return FAILURE;

  // Three ways to write. kNewTemp makes a new file with a generated name, kAppend adds to the file
  // itself, and kReplace fills a temporary file that is renamed over the target at the end, so
  // readers see either the old content or the complete new one.
  enum { kNewTemp, kAppend, kReplace } How;
  char Tmp[PATH_MAX] = "";
  struct stat Old;
  bool HaveOld = false;
  off_t OldSize = 0;
  int FD;

  // An empty name asks for a generated one, written back into FileName; the caller's buffer must
  // therefore hold KMAX_LINE bytes. It is emptied again when the name does not fit.
  if (FileName[0] == '\0') {
    How = kNewTemp;
    const char *Dir = (SpoolDir != nullptr) ? SpoolDir : KFU_DEFAULT_TMPDIR;
    int N = snprintf(FileName, KMAX_LINE, "%s/tmpfile.XXXXXX", Dir);
    if (N < 0 || N >= KMAX_LINE) {
      FileName[0] = '\0';
      if (SC != nullptr)
        *SC = ENAMETOOLONG;
      return FAILURE;
    }
    FD = mkostemp(FileName, O_CLOEXEC);
  } else if (DoAppend == TRUE) {
    How = kAppend;
    FD = open(FileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY |
                            (NoFollow ? O_NOFOLLOW : 0), 0666);
    // The length before the write is where the file is cut back to if the write fails halfway.
    if (FD >= 0 && fstat(FD, &Old) == 0)
      OldSize = Old.st_size;
  } else {
    How = kReplace;
    // The temporary file sits beside its target because rename works only within one file system.
    int N = snprintf(Tmp, sizeof(Tmp), "%s.XXXXXX", FileName);
    if (N < 0 || N >= static_cast<int>(sizeof(Tmp))) {
      if (SC != nullptr)
        *SC = ENAMETOOLONG;
      return FAILURE;
    }
    // Remembers mode and owner of the file about to be replaced; the temporary file would
    // otherwise bring its own.
    HaveOld = (stat(FileName, &Old) == 0 && S_ISREG(Old.st_mode));
    FD = mkostemp(Tmp, O_CLOEXEC);
  }

  if (FD < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "", FileName, E, KOSErrText(E));
    if (SC != nullptr)
      *SC = E;
    return FAILURE;
  }
  // The name that exists on disk at this point, and so the one to unlink after a failure.
  const char *Written = (How == kReplace) ? Tmp : FileName;

  // Mode -1 means "not given". The mode is set on the descriptor, so the umask does not reduce it,
  // and a mode without write permission such as 0500 does not stop the write that follows.
  if (Mode != -1) {
    if (fchmod(FD, static_cast<mode_t>(Mode)) != 0)
      __KFULogChmod(FileName, Mode, errno);
  } else if (How == kReplace) {
    // The replacement looks like the file it replaces, or like a file fopen would create.
    mode_t M = HaveOld ? (Old.st_mode & 07777) : (0666 & ~__KFUUMask());
    // mkostemp creates files as 0600. With no old file and a mask of 022 the result is 0666 &
    // ~022, which is 0644.
    fchmod(FD, M);
  }

  int E = 0;
  // A null Buf writes nothing, which leaves a new or replaced file empty. A non-null Buf with
  // BufSize 0 or less is an error, so empty content has to be asked for with null.
  if (Buf != nullptr) {
    if (BufSize <= 0)
      E = EINVAL;
    else if (__KFUWriteAll(FD, Buf, BufSize) == FAILURE)
      E = errno;
  }
  // The data must reach the disk before the rename does; otherwise a crash could leave the
  // target's name on an empty or partial file.
  if (E == 0 && How != kAppend && fsync(FD) != 0)
    E = errno;
  if (E == 0 && How == kAppend && fdatasync(FD) != 0)
    E = errno;

  // Undoes the attempt: an appended file returns to its old length, a new or temporary file is
  // removed. In kReplace mode the target has not been touched yet.
  if (E != 0) {
    KLOGEVENT(KWM_CANNOT_WRITE_FILE_WARNING, "", FileName, E, KOSErrText(E));
    if (How == kAppend && ftruncate(FD, OldSize) != 0)
      KLOG(1, fCORE, klWARNING, "cannot cut file '%s' back to %ld bytes\n", FileName,
           static_cast<long>(OldSize));
    close(FD);
    if (How != kAppend)
      unlink(Written);
    if (SC != nullptr)
      *SC = E;
    return FAILURE;
  }

  // Both ids are needed for the change of owner. A failure is logged, but the file is kept and the
  // call still succeeds.
  if (UID != -1 && GID != -1) {
    if (fchown(FD, static_cast<uid_t>(UID), static_cast<gid_t>(GID)) != 0) {
      int CE = errno;
      KLOGEVENT(KWM_CANNOT_CHOWN_FILE, FileName, UID, GID, CE, KOSErrText(CE));
    }
  } else if (How == kReplace && HaveOld && (Old.st_uid != geteuid() || Old.st_gid != getegid())) {
    if (fchown(FD, Old.st_uid, Old.st_gid) != 0) {
      // Without privilege the replacement stays ours; its mode is the old one all the same.
    }
  }

  // Some file systems report a failed write only at close. A replacement can still be dropped
  // then, as the target is not yet replaced.
  if (close(FD) != 0 && How == kReplace) {
    E = errno;
    KLOGEVENT(KWM_CANNOT_WRITE_FILE_WARNING, "", FileName, E, KOSErrText(E));
    unlink(Tmp);
    if (SC != nullptr)
      *SC = E;
    return FAILURE;
  }

  if (How == kReplace) {
    if (rename(Tmp, FileName) != 0) {
      E = errno;
      KLOGEVENT(KWM_CANNOT_WRITE_FILE_WARNING, "", FileName, E, KOSErrText(E));
      unlink(Tmp);
      if (SC != nullptr)
        *SC = E;
      return FAILURE;
    }
    // The rename is an entry in the directory, so syncing the file alone does not make it last.
    __KFUSyncDir(FileName);
  }

  // The size only: files may hold secrets or users' scripts, which never go to the log.
  KLOG(7, fCORE, klTRACE3, "successfully wrote %d bytes to file '%s'\n",
       (Buf != nullptr) ? BufSize : 0, FileName);
  // Drops the stale copy at once instead of leaving it to the next identity check.
  KFUCacheInvalidate(FileName);
  return SUCCESS;
}

// The public form follows a symbolic link when appending; KFUWriteFile calls __KFUCreate directly
// to refuse one.
int KFUCreate(char *FileName, const char *SpoolDir, const char *Buf, int BufSize, int Mode,
              int UID, int GID, kbool_t DoAppend, int *SC)
{
  return __KFUCreate(FileName, SpoolDir, Buf, BufSize, Mode, UID, GID, DoAppend, SC, false);
}

// Builds BasePath/ExtPath/Name and writes Buffer there with mode 0500. Name is Header, or the
// job's name when Header is null. With Unique a random suffix is added, and with CmdFile the path
// is stored in J->Env.Cmd.
int KFUWriteFile(kjob_t *J, const char *Buffer, const char *BasePath, const char *ExtPath,
                 const char *Header, kbool_t Unique, kbool_t CmdFile, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || BasePath == nullptr)
    return FAILURE;

  const char *Name = (Header != nullptr) ? Header : J->Name;
  if (KFUIsSafeFileName(Name) == FALSE) {
    KUEMsg(EMsg, "invalid file name '%s'", Name);
    return FAILURE;
  }

  char Dir[KFU_PATHLEN];
  size_t BL = strlen(BasePath);
  const char *BaseSep = (BL > 0 && BasePath[BL - 1] == '/') ? "" : "/";
  const char *Ext = (ExtPath != nullptr) ? ExtPath : "";
  // Drops one leading slash, since BaseSep already supplies it: "/spool" and "/jobs" give
  // "/spool/jobs/". An empty ExtPath gives "/spool/".
  if (Ext[0] == '/')
    Ext++;
  size_t EL = strlen(Ext);
  const char *ExtSep = (EL == 0 || Ext[EL - 1] == '/') ? "" : "/";
  int N = snprintf(Dir, sizeof(Dir), "%s%s%s%s", BasePath, BaseSep, Ext, ExtSep);
  if (N < 0 || N >= static_cast<int>(sizeof(Dir))) {
    KUEMsg(EMsg, "file path too long");
    return FAILURE;
  }

  char Path[KFU_PATHLEN];
  N = snprintf(Path, sizeof(Path), "%s%s%s", Dir, Name, (Unique == TRUE) ? ".XXXXXX" : "");
  if (N < 0 || N >= static_cast<int>(sizeof(Path))) {
    KUEMsg(EMsg, "file path too long");
    return FAILURE;
  }

  if (Unique == TRUE) {
    // Creates the file under a name nobody else holds; Path now contains the real suffix, which
    // the stored command and the write below both use.
    int FD = mkostemp(Path, O_CLOEXEC);
    if (FD < 0) {
      int E = errno;
      KUEMsg(EMsg, "cannot create file in directory '%s' (errno: %d, '%s')", Dir, E, KOSErrText(E));
      return FAILURE;
    }
    close(FD); // a fresh regular file: the write below reopens it without following links
  }

  if (CmdFile == TRUE)
    KUStrDup(&J->Env.Cmd, Path);

  // A null Buffer skips the write: with Unique an empty file remains, without it no file is made,
  // though CmdFile still records the path.
  if (Buffer != nullptr) {
    int SC = 0;
    // Append mode writes into the file made above instead of swapping in another. Without Unique,
    // text already in a file of that name stays and Buffer is added to it.
    if (__KFUCreate(Path, nullptr, Buffer, static_cast<int>(strlen(Buffer)), 0500, -1, -1, TRUE,
                    &SC, true) == FAILURE) {
      // Takes back both effects, so the job is not left with a command path whose file is gone.
      unlink(Path);
      if (CmdFile == TRUE)
        KUFree(&J->Env.Cmd);
      KUEMsg(EMsg, "cannot create command file");
      return FAILURE;
    }
  }
  return SUCCESS;
}

// SUCCESS says that both pointers were given; whether the file was created shows in
// *FileDescriptor, which is -1 if not. Template must be writable and end in XXXXXX, and receives
// the real name.
int KUMksTemp(char *Template, int *FileDescriptor)
{
  if (FileDescriptor != nullptr)
    *FileDescriptor = -1;
  if (Template == nullptr || FileDescriptor == nullptr)
    return FAILURE;
  *FileDescriptor = mkostemp(Template, O_CLOEXEC);
  return SUCCESS;
}

int KUGetSchedSpoolDir(char *Buf, int BufLen)
{
  if (Buf == nullptr)
    return FAILURE;
  return KUStrCpy(Buf, KSched.SpoolDir, BufLen);
}

// "/a/b/c" gives "/a/b"; a path without a slash is copied unchanged. The result is Dir itself, not
// a new allocation.
char *KUExtractDir(const char *FullPath, char *Dir, int DirSize)
{
  if (FullPath == nullptr || Dir == nullptr || DirSize <= 0)
    return nullptr;
  KUStrCpy(Dir, FullPath, DirSize);
  char *Slash = strrchr(Dir, '/');
  if (Slash != nullptr)
    *Slash = '\0';
  return Dir;
}

// -- locks and clean-up

int KFUAcquireLock(const char *LockFile, int *LockFD, const char *FileType)
{
  if (LockFile == nullptr || LockFD == nullptr || FileType == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  if (LockFile[0] == '\0') {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra("empty lock filename"));
    return FAILURE;
  }

  int FD = open(LockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (FD < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, FileType, LockFile, E, KOSErrText(E));
    return FAILURE;
  }

  // An open-file-description lock: unlike a per-process record lock it is not dropped when
  // some other descriptor of the same file (a loader's, say) is closed.
  struct flock FL{};
  // A start of 0 with length 0 covers the whole file however long it grows. The zeroed struct
  // matters too: l_pid must be 0 for this kind of lock.
  FL.l_type = F_WRLCK;
  FL.l_whence = SEEK_SET;
  FL.l_start = 0;
  FL.l_len = 0;
  // F_OFD_SETLK does not wait: if someone else holds the lock, the call fails at once.
  if (fcntl(FD, F_OFD_SETLK, &FL) != 0) {
    int E = errno;
    close(FD);
    KLOGEVENT(KWM_FAILED_FCNTL_WARNING, "SETLK (lock)", E, KOSErrText(E), KLogExtra(LockFile));
    return FAILURE;
  }
  *LockFD = FD;
  return SUCCESS;
}

// The scan of KURemoveOldFilesFromDir at clock Now. Quiet about EMsg when it is null.
static int __KURemoveOldFiles(const char *DirPath, long ExpireTime, long Now, char *EMsg)
{
  // Goes through one directory without descending into others. Trouble with a single file is
  // logged and the scan continues, so FAILURE means that the directory could not be opened.
  DIR *D = opendir(DirPath);
  if (D == nullptr) {
    KLOG(1, fCORE, klALERT, "cannot open directory '%s' for removal of old files\n", DirPath);
    KUEMsg(EMsg, "ALERT:    cannot open directory '%s' for removal of old files\n", DirPath);
    return FAILURE;
  }

  struct dirent *DE;
  while ((DE = readdir(D)) != nullptr) {
    const char *Name = DE->d_name;
    if (strcmp(Name, ".") == 0 || strcmp(Name, "..") == 0)
      continue;
    size_t L = strlen(Name);
    // The length test comes first, as Name + L - 3 would point before a name shorter than three
    // characters.
    if (L >= 3 && strcmp(Name + L - 3, ".cp") == 0)
      continue; // job checkpoint files stay

    char Path[KFU_PATHLEN];
    int N = snprintf(Path, sizeof(Path), "%s/%s", DirPath, Name);
    struct stat St;
    // The stat follows links, so a link to a directory is passed over below like a directory, and
    // a link without a target ends up here and stays.
    if (N < 0 || N >= static_cast<int>(sizeof(Path)) || fstatat(dirfd(D), Name, &St, 0) != 0) {
      KLOG(1, fCORE, klALERT, "cannot determine modify time for file '%s'\n", Path);
      KUEMsg(EMsg, "ALERT:    cannot determine modify time for file '%s'\n", Path);
      continue;
    }
    if (S_ISDIR(St.st_mode))
      continue;
    long MTime = static_cast<long>(St.st_mtime);
    // A file dated in the future counts as brand new, age 0, instead of getting a negative age.
    if (Now > 0 && MTime > Now)
      MTime = Now;
    // A file must be older than ExpireTime, not just as old. With Now 10000 and ExpireTime 3600, a
    // time of 6400 is kept and 6399 is removed.
    if (Now - MTime <= ExpireTime)
      continue;

    // Relative to the open directory, so a directory renamed meanwhile cannot redirect it.
    if (unlinkat(dirfd(D), Name, 0) == 0) {
      KLOG(3, fCORE, klTRACE1, "successfully removed file  '%s'\n", Path);
    } else {
      int E = errno;
      KLOG(1, fCORE, klWARNING, "cannot remove file  '%s' - errno=%d %s\n", Path, E, KOSErrText(E));
    }
  }
  closedir(D);
  return SUCCESS;
}

// The work order for the removal thread. It holds copies, not pointers into the caller's memory,
// because the caller returns while the thread still runs.
struct kfuremove_t {
  char DirPath[KMAX_LINE];
  long ExpireTime;
  long Now;
};

// Valid while __RemoveThreadActive is true. One handle is enough because a new removal first waits
// for the previous one.
static pthread_t __RemoveThread;
static bool __RemoveThreadActive = false; // main thread only

// Owns Arg and frees it. EMsg is null because the caller's message buffer may be gone by now;
// problems go to the log, and the scan's result is dropped.
static void *__KURemoveOldFilesThread(void *Arg)
{
  kfuremove_t *R = static_cast<kfuremove_t *>(Arg);
  __KURemoveOldFiles(R->DirPath, R->ExpireTime, R->Now, nullptr);
  KUFree(&R);
  return nullptr;
}

// Blocks until a running scan has finished, and returns at once when there is none. Clearing the
// flag keeps the same thread from being joined twice, which is undefined.
void KURemoveOldFilesWait()
{
  if (__RemoveThreadActive) {
    pthread_join(__RemoveThread, nullptr);
    __RemoveThreadActive = false;
  }
}

// With DoFork the scan runs in the background and SUCCESS means that it was started. Otherwise, or
// when no thread can be made, it runs in the call and its own result is returned.
int KURemoveOldFilesFromDir(const char *DirPath, long ExpireTime, kbool_t DoFork, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (DirPath == nullptr || DirPath[0] == '\0')
    return FAILURE;

  // Read here, in the calling thread, so the background scan works with one fixed time and does
  // not touch KSched.
  long Now = KSched.Time;

  if (DoFork == TRUE) {
    // A thread, not a forked child: a child of a threaded server may find the log lock held
    // by a thread that does not exist in it, and would hang there.
    KURemoveOldFilesWait();
    kfuremove_t *R = static_cast<kfuremove_t *>(KUMalloc(static_cast<int>(sizeof(kfuremove_t))));
    if (R != nullptr && KUStrCpy(R->DirPath, DirPath, sizeof(R->DirPath)) == SUCCESS) {
      R->ExpireTime = ExpireTime;
      R->Now = Now;
      sigset_t All, Old;
      sigfillset(&All);
      // A new thread inherits the signal mask. Blocking everything around pthread_create keeps
      // signals going to the other threads, and the caller's mask is restored right after.
      pthread_sigmask(SIG_SETMASK, &All, &Old);
      int RC = pthread_create(&__RemoveThread, nullptr, __KURemoveOldFilesThread, R);
      pthread_sigmask(SIG_SETMASK, &Old, nullptr);
      if (RC == 0) {
        __RemoveThreadActive = true;
        // R now belongs to the thread, so it must not be freed or read here.
        return SUCCESS;
      }
    }
    KUFree(&R); // no thread: the scan runs here
  }
  return __KURemoveOldFiles(DirPath, ExpireTime, Now, EMsg);
}

// -- buffered reader

int KUBufferedFDInit(kbuffd_t *BufFD, int fd)
{
  if (BufFD == nullptr)
    return FAILURE;
  BufFD->fd = fd;
  BufFD->UnreadCount = 0;
  BufFD->BufPtr = BufFD->Buf;
  BufFD->ReadCount = 0;
  return SUCCESS;
}

// Returns 1 to N bytes, 0 at end of file or for bad arguments, and -1 on a read error. It may give
// less than N: with 5 bytes buffered and N of 8 it returns 5, and the next call reads again.
int KUBufferedFDRead(kbuffd_t *BufFD, char *Buf, int N)
{
  if (BufFD == nullptr || Buf == nullptr || N <= 0)
    return 0;

  // The descriptor is read only when the buffer is used up, so unread bytes are never overwritten.
  while (BufFD->UnreadCount <= 0) {
    ssize_t R = read(BufFD->fd, BufFD->Buf, sizeof(BufFD->Buf));
    if (R == 0)
      return 0;
    if (R < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    BufFD->UnreadCount = static_cast<int>(R);
    BufFD->BufPtr = BufFD->Buf;
  }

  int Count = (BufFD->UnreadCount < N) ? BufFD->UnreadCount : N;
  memcpy(Buf, BufFD->BufPtr, static_cast<size_t>(Count));
  BufFD->BufPtr += Count;
  BufFD->UnreadCount -= Count;
  // Counts bytes handed to callers, not bytes read ahead into the buffer.
  BufFD->ReadCount += static_cast<unsigned long>(Count);
  return Count;
}

// A line with its newline returns its length; text without one, at end of file or in a full
// buffer, returns length + 1. With BufSize 8, "abc\n" returns 4, and "abcdefghij" stores "abcdefg"
// and returns 8. A return equal to BufSize thus means the buffer filled up before a newline came.
// 0 is end of file with nothing read, -1 an error.
int KUBufferedFDReadLine(kbuffd_t *BufFD, char *Buf, int BufSize)
{
  if (BufFD == nullptr || Buf == nullptr || BufSize < 1)
    return -1;

  int Stored = 0;
  Buf[0] = '\0';
  // One byte is held back for the terminating zero.
  while (Stored < BufSize - 1) {
    char C;
    int R = KUBufferedFDRead(BufFD, &C, 1);
    if (R < 0) {
      Buf[Stored] = '\0';
      return -1;
    }
    if (R == 0) {
      Buf[Stored] = '\0';
      return (Stored == 0) ? 0 : Stored + 1;
    }
    Buf[Stored++] = C;
    if (C == '\n') {
      Buf[Stored] = '\0';
      return Stored;
    }
  }
  Buf[Stored] = '\0';
  return Stored + 1;
}

// Appends one line of any length, newline included, to Line without clearing it first. End of file
// is also SUCCESS but adds nothing, while a blank line adds its newline, so an unchanged Line
// means the end was reached.
int KUBufferedFDKStringReadLine(kbuffd_t *BufFD, std::string *Line)
{
  if (BufFD == nullptr || Line == nullptr)
    return FAILURE;

  char Piece[KBUFFD_SIZE];
  for (;;) {
    int R = KUBufferedFDReadLine(BufFD, Piece, sizeof(Piece));
    if (R < 0)
      return FAILURE;
    if (R == 0)
      return SUCCESS;
    Line->append(Piece);
    // A return of the full buffer size means that the line goes on, so the next piece is fetched.
    // If the file ends exactly there, the next call returns 0 and the loop ends with what was
    // gathered.
    if (R != static_cast<int>(sizeof(Piece)))
      return SUCCESS;
  }
}
