// Persistent id counters: the operations of kuvoIDStorage (include/kuvo.h).
#include "KIDCounters.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KFU.h"
#include "KLog.h"
#include "KOS.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-sched.h"

// Writes the printf-style reason into EMsg (1024 bytes) when it is given; returns false.
__attribute__((format(printf, 2, 3))) static bool __Fail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Args;
    va_start(Args, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Args);
    va_end(Args);
  }
  return false;
}

// Reads one non-negative decimal number at *Pos after any white space and moves *Pos past it.
// false when there is no number, it has a sign "-", it runs into a non-blank character or
// does not fit a long.
static bool __ReadCounter(const char **Pos, const char *End, long *Value)
{
  const char *P = *Pos;
  while (P < End && isspace(static_cast<unsigned char>(*P)))
    P++;
  if (P < End && *P == '+')
    P++;
  if (P >= End || !isdigit(static_cast<unsigned char>(*P)))
    return false;
  long V = 0;
  auto [Stop, Err] = std::from_chars(P, End, V, 10);
  if (Err != std::errc() || V < 0)
    return false;
  if (Stop < End && !isspace(static_cast<unsigned char>(*Stop)))
    return false;
  *Pos = Stop;
  *Value = V;
  return true;
}

// "<Dir>/<Name>" into Buf (KMAX_LINE bytes) where Dir is the directory part of Path ("." when
// Path has no "/"). false when it does not fit.
static bool __Beside(const char *Path, const char *Name, char *Buf)
{
  const char *Slash = strrchr(Path, '/');
  int N;
  if (Slash == nullptr)
    N = snprintf(Buf, KMAX_LINE, "%s", Name);
  else
    N = snprintf(Buf, KMAX_LINE, "%.*s/%s", static_cast<int>(Slash - Path), Path, Name);
  return N >= 0 && N < KMAX_LINE;
}

// The counters file's path for FileName (null or "": "<home>/.counters") into Path
// (KMAX_LINE bytes). false when it does not fit.
static bool __CountersPath(const char *FileName, char *Path)
{
  int N = (FileName == nullptr || FileName[0] == '\0')
              ? snprintf(Path, KMAX_LINE, "%s/%s", KUGetHomeDir(), KID_COUNTERS_FILE)
              : snprintf(Path, KMAX_LINE, "%s", FileName);
  return N >= 0 && N < KMAX_LINE;
}

// Reads the counters file Path into IDs, the message id moved to its next window. false with
// the reason in EMsg (may be null) when it cannot be read or holds no three counters;
// *Missing tells that the file does not exist. Writes nothing.
static bool __ReadFile(const char *Path, long IDs[kirLAST], bool *Missing, char *EMsg)
{
  *Missing = false;
  KStatusCodeEnum SC = kscNoError;
  int Size = 0;
  char Why[KMAX_LINE] = "";
  char *Buf = KFULoadStateFile(Path, 0, &Size, Why, &SC);
  if (Buf == nullptr) {
    *Missing = (SC == kscNoEnt);
    if (*Missing)
      return __Fail(EMsg, "cannot find the counters file '%s'", Path);
    return __Fail(EMsg, "cannot read counters file '%s': %s", Path, Why);
  }
  const char *Pos = Buf;
  const char *End = Buf + Size;
  for (int I = 0; I < kirLAST; I++) {
    if (!__ReadCounter(&Pos, End, &IDs[I])) {
      KUFree(&Buf);
      return __Fail(EMsg, "counters file '%s': counter %d is missing or not a number", Path,
                    I + 1);
    }
  }
  KUFree(&Buf);
  // Ids up to a window above the saved start may have been handed out before a crash.
  IDs[kirPelluneMessageID] =
      (IDs[kirPelluneMessageID] / KID_MESSAGE_WINDOW) * KID_MESSAGE_WINDOW + KID_MESSAGE_WINDOW;
  return true;
}

// The refusal for a missing file that may not be created: a checkpoint beside it means
// ids were handed out before.
static bool __MissingFile(const char *Path, char *EMsg)
{
  char CPFile[KMAX_LINE];
  if (__Beside(Path, ".kuvo.ck", CPFile) && KUFileExists(CPFile) == TRUE)
    return __Fail(EMsg,
                  "counters file '%s' is missing but checkpoint '%s' exists: ids handed out "
                  "before could repeat; restore the counters file",
                  Path, CPFile);
  return __Fail(EMsg, "cannot find the counters file '%s'", Path);
}

bool KIDCountersCheck(const char *FileName, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  char Path[KMAX_LINE];
  if (!__CountersPath(FileName, Path))
    return __Fail(EMsg, "counters file name too long");
  long IDs[kirLAST] = {0, 0, 0};
  bool Missing = false;
  if (__ReadFile(Path, IDs, &Missing, EMsg))
    return true;
  return Missing ? __MissingFile(Path, EMsg) : false;
}

bool kuvoIDStorage::__Initialize(const char *FileName, bool Create, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (m_bInitialized)
    return true;

  char Path[KMAX_LINE];
  if (!__CountersPath(FileName, Path))
    return __Fail(EMsg, "counters file name too long");

  long IDs[kirLAST] = {0, 0, 0};
  bool Missing = false;
  if (!__ReadFile(Path, IDs, &Missing, EMsg)) {
    if (!Missing)
      return false;
    if (!Create)
      return __MissingFile(Path, EMsg);
    if (EMsg != nullptr)
      EMsg[0] = '\0';
  }

  // Counters raised in memory before the file was bound (setID during start-up) are kept:
  // a counter is never lowered.
  for (int I = 0; I < kirLAST; I++)
    if (IDs[I] > m_IDList[I])
      m_IDList[I] = IDs[I];
  m_FileName = Path;
  // The job id as read: no id past it has gone out since the file was written (a stop
  // writes it exact, a running server the end of its window).
  if (!__Flush(true)) {
    m_FileName.clear();
    return __Fail(EMsg, "cannot write counters file '%s'", Path);
  }
  m_bInitialized = true;
  return true;
}

// Writes that reached the counters file (tests).
static std::atomic<long> __KIDWrites{0};

long KIDCountersWrites()
{
  return __KIDWrites.load();
}

// Overwrites the counters file Path in place with Text (N bytes) and syncs its data: one sync,
// no new file. Only a regular file of the server's own, private, with one name, not longer
// than Text and at most 2 bytes shorter. Counters only grow, so the new text never leaves old
// bytes behind; it lies in the file's first sector, which a disk writes whole; a size change
// lost in a crash can only cut the line end of the last counter. false when the file does not
// qualify or the write or sync failed (the caller then replaces the file).
static bool __WriteInPlace(const char *Path, const char *Text, int N)
{
  if (N <= 0 || N > 512)
    return false;
  const int FD = open(Path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (FD < 0)
    return false;
  struct stat St;
  bool OK = fstat(FD, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == geteuid() &&
            (St.st_mode & 077) == 0 && St.st_nlink == 1 && St.st_size <= N && St.st_size >= N - 2;
  OK = OK && pwrite(FD, Text, static_cast<size_t>(N), 0) == N && fdatasync(FD) == 0;
  close(FD);
  return OK;
}

// The value the file holds for counter Range at V: job ids are saved as the end of their
// window (every id up to it may be handed out before the next write), the others as they are.
static long __KIDSaved(int Range, long V)
{
  if (Range != kirJobID || V <= 0 || V > LONG_MAX - KID_JOB_WINDOW)
    return V;
  return ((V + KID_JOB_WINDOW - 1) / KID_JOB_WINDOW) * KID_JOB_WINDOW;
}

bool kuvoIDStorage::__Flush(bool Exact)
{
  if (m_FileName.empty())
    return true;

  const long Job = Exact ? m_IDList[kirJobID] : __KIDSaved(kirJobID, m_IDList[kirJobID]);
  char Text[3 * 24 + 1];
  int N = snprintf(Text, sizeof(Text), "%ld\r\n%ld\r\n%ld\r\n", m_IDList[kirPelluneMessageID],
                   Job, m_IDList[kirReservationID]);
  // Once bound, a file that qualifies is rewritten in place (one sync per change); the first
  // write, and any file that does not qualify, is replaced whole. N.B. the exact form may be
  // shorter than the file's window end: it is then replaced whole.
  if (m_bInitialized && __WriteInPlace(m_FileName.c_str(), Text, N)) {
    __KIDWrites++;
    m_SavedJobID = Job;
    return true;
  }
  char Path[KMAX_LINE];
  KUStrCpy(Path, m_FileName.c_str(), sizeof(Path));
  int SC = 0;
  if (KFUCreate(Path, nullptr, Text, N, 0600, -1, -1, FALSE, &SC) == FAILURE) {
    KLOG(1, fSTRUCT, klERROR, "cannot write counters file '%s', errno: %d (%s)\n", Path, SC,
         strerror(SC));
    return false;
  }
  __KIDWrites++;
  m_SavedJobID = Job;
  return true;
}

void kuvoIDStorage::__Lazy()
{
  if (m_bInitialized)
    return;
  // Only a look at the home directory's file: the storage is bound to it, and writes it, from
  // the start-up's Initialize on. A second server that starts on the same home (and stops at
  // its lock) or a standby that waits for the HA lock must not write the running server's
  // counters.
  char Path[KMAX_LINE];
  long IDs[kirLAST] = {0, 0, 0};
  bool Missing = false;
  if (!__CountersPath(nullptr, Path) || !__ReadFile(Path, IDs, &Missing, nullptr))
    return;
  for (int I = 0; I < kirLAST; I++)
    if (IDs[I] > m_IDList[I])
      m_IDList[I] = IDs[I];
}

bool kuvoIDStorage::Initialize(const char *FileName, bool Create, char *EMsg)
{
  std::scoped_lock L(m_mutex);
  return __Initialize(FileName, Create, EMsg);
}

bool kuvoIDStorage::isInitialized()
{
  std::scoped_lock L(m_mutex);
  return m_bInitialized;
}

long kuvoIDStorage::getID(int Range)
{
  std::scoped_lock L(m_mutex);
  __Lazy();
  return (Range >= 0 && Range < kirLAST) ? m_IDList[Range] : 0;
}

bool kuvoIDStorage::setID(int Range, long ID)
{
  std::scoped_lock L(m_mutex);
  __Lazy();
  if (Range < 0 || Range >= kirLAST || ID < 0 || m_IDList[Range] >= ID)
    return false;
  const bool Covered = Range == kirJobID && m_bInitialized && m_SavedJobID >= ID;
  m_IDList[Range] = ID;
  // Kept raised in memory even when the write fails: the caller may be using ID already.
  // A job id the saved window already covers needs no write.
  if (!Covered)
    __Flush();
  return true;
}

long kuvoIDStorage::getNextPelluneMessageID()
{
  return getNextID(kirPelluneMessageID);
}

long kuvoIDStorage::getNextID(int Range)
{
  std::scoped_lock L(m_mutex);
  __Lazy();
  if (Range < 0 || Range >= kirLAST)
    return 0;
  long &C = m_IDList[Range];
  if (Range == kirPelluneMessageID) {
    // The window's start is saved before its first id goes out.
    if (C % KID_MESSAGE_WINDOW == 0 && !__Flush())
      return 0;
    return ++C;
  }
  // A job id inside the saved window goes out without a write: one sync serves the window.
  const bool Covered = Range == kirJobID && m_bInitialized && m_SavedJobID > C;
  C++;
  if (!Covered && !__Flush()) {
    C--;
    return 0;
  }
  return C;
}

bool kuvoIDStorage::flush()
{
  std::scoped_lock L(m_mutex);
  return __Flush();
}

bool kuvoIDStorage::flushExact()
{
  std::scoped_lock L(m_mutex);
  return __Flush(true);
}
