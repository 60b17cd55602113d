// The checkpoint writer: record format, rotation of the checkpoint file, carried-forward
// lines and trigger records.
#include "KCP.h"
#include "KOS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "KCPCJob.h"
#include "KDB.h"
#include "KDBCP.h"
#include "KJobDir.h"
#include "KCPObject.h"
#include "KCPSched.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KSchedDir.h"
#include "KStatDir.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUSat.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The checkpoint record: file names, intervals, versions and the buffers of a load.
KUVO_CONSTINIT kckpt_t KCP{};

const char *KCPType[] = {"Sched", "JOB",      "RESERVATION", "SRES",   "NODE",     "USER",
                         "GROUP", "ACCOUNT",  "TOTAL",       "RTOTAL", "CTOTAL",   "GTOTAL",
                         "SYSSTATS", "RM",    "AM",          "SYS",    "TRIGGER",  "QOS",
                         "CLASS", "STRIG",    "PAR",         "CJOB",   "LISTCJOB", "CVM",
                         "TJOB",  "TRANS",    "VC",          "VM",     nullptr};

static_assert(sizeof(KCPType) / sizeof(KCPType[0]) == kcpLAST + 1,
              "KCPType must name every checkpoint record kind");

#define KCP_MAX_NODE_LINE 262143 // characters of one carried-forward node line

namespace {

// Writes all of Buf to FD; SUCCESS, or FAILURE with errno set.
int __WriteAll(int FD, const char *Buf, size_t Size)
{
  while (Size > 0) {
    ssize_t N = write(FD, Buf, Size);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      return FAILURE;
    }
    Buf += N;
    Size -= (size_t)N;
  }
  return SUCCESS;
}

// Syncs the directory that holds Path, so that renames inside it survive a crash.
int __SyncDir(const char *Path)
{
  char Dir[KMAX_LINE];
  KUExtractDir(Path, Dir, sizeof(Dir));
  if (strchr(Path, '/') == nullptr)
    KUStrCpy(Dir, ".", sizeof(Dir));
  else if (Dir[0] == '\0')
    KUStrCpy(Dir, "/", sizeof(Dir));
  int FD = open(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FD < 0)
    return FAILURE;
  int RC = fsync(FD);
  int E = errno;
  close(FD);
  errno = E;
  return (RC == 0) ? SUCCESS : FAILURE;
}

// TRUE when Path is a complete checkpoint of the server's own (the state-file check: owner,
// mode, no link, no FIFO to block on) that holds records: it ends with an end marker line and
// does not begin with one (a file holding only the marker is the empty bootstrap file).
// Reads the first and last bytes only.
kbool_t __FileIsGoodCheckpoint(const char *Path)
{
  struct stat St{};
  int FD = KFUOpenStateFile(Path, O_RDONLY, 0, &St, nullptr, nullptr);
  if (FD < 0)
    return FALSE;
  kbool_t Good = FALSE;
  {
    char Head[32] = {};
    char Tail[32] = {};
    off_t TailLen = (St.st_size < 31) ? St.st_size : 31;
    if (pread(FD, Head, sizeof(Head) - 1, 0) > 0 &&
        pread(FD, Tail, (size_t)TailLen, St.st_size - TailLen) == (ssize_t)TailLen) {
      std::string T(Tail);
      while (!T.empty() && (T.back() == '\n' || T.back() == '\r'))
        T.pop_back();
      size_t NL = T.find_last_of('\n');
      std::string Last = (NL == std::string::npos) ? T : T.substr(NL + 1);
      bool Ends = (Last == KCP_END_MARKER || Last == KCP_SUCCESS_MARKER);
      bool OnlyMarker = (strncmp(Head, KCP_END_MARKER, strlen(KCP_END_MARKER)) == 0 ||
                         strncmp(Head, KCP_SUCCESS_MARKER, strlen(KCP_SUCCESS_MARKER)) == 0);
      Good = (Ends && !OnlyMarker) ? TRUE : FALSE;
    }
  }
  close(FD);
  return Good;
}

// Writes a copy of Src to Dst (created or truncated, mode 0600) and syncs it. Used to keep
// the previous checkpoint where hard links are refused. FAILURE with errno set.
int __CopyFileSynced(const char *Src, const char *Dst)
{
  int In = open(Src, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (In < 0)
    return FAILURE;
  int Out = open(Dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Out < 0) {
    int E = errno;
    close(In);
    errno = E;
    return FAILURE;
  }
  char Buf[65536];
  int RC = SUCCESS;
  int E = 0;
  for (;;) {
    ssize_t N = read(In, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      if (N < 0) {
        RC = FAILURE;
        E = errno;
      }
      break;
    }
    if (__WriteAll(Out, Buf, (size_t)N) == FAILURE) {
      RC = FAILURE;
      E = errno;
      break;
    }
  }
  if (RC == SUCCESS && fsync(Out) != 0) {
    RC = FAILURE;
    E = errno;
  }
  if (close(Out) != 0 && RC == SUCCESS) {
    RC = FAILURE;
    E = errno;
  }
  close(In);
  if (RC == FAILURE)
    unlink(Dst);
  errno = E;
  return RC;
}

// Makes Staged a second name (a hard link) or a synced copy of the current checkpoint Src,
// ready to be renamed over the ".1" copy once the new checkpoint is in place.
int __StagePrevious(const char *Src, const char *Staged)
{
  unlink(Staged);
  if (link(Src, Staged) == 0 || __CopyFileSynced(Src, Staged) == SUCCESS)
    return SUCCESS;
  int E = errno;
  KLOG(1, fCKPT, klERROR, "cannot keep checkpoint file '%s' as '%s', errno: %d (%s)\n", Src,
       Staged, E, KOSErrText(E));
  errno = E;
  return FAILURE;
}

// Reports a checkpoint file that could not be created or written.
void __ReportCreateFailure(const char *TmpName, int Err)
{
  if (KSched.Mode != ksmMonitor && KSched.Mode != ksmNormal)
    return;
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg),
           "ERROR: Cannot create checkpoint file. Cannot open %s', errno: %d (%s).", TmpName,
           Err, KOSErrText(Err));
  KMBAdd(&KSched.MB, Msg, nullptr, kmbtOther, KSched.Time + 31536000L, 0, nullptr);
  KLOGEVENT(KWM_CANNOT_CREATE_CP_FILE, "checkpoint", TmpName, Err, KOSErrText(Err));
}

// -- carried-forward lines

// Decides whether one saved line of Kind is carried forward; Line holds one whole line
// without its newline.
bool __KeepCarriedLine(KCkptTypeEnum Kind, const char *Line)
{
  char KName[2049];
  char OName[65];
  long RTime = 0;
  bool IsNode = (Kind == kcpNode);

  int Got = IsNode ? sscanf(Line, "%2048s %64s %ld", KName, OName, &RTime)
                   : sscanf(Line, "%1024s %64s %ld", KName, OName, &RTime);
  if (Got != 3) {
    if (IsNode) {
      char Head[KMAX_LINE];
      KUStrCpy(Head, Line, sizeof(Head));
      KLOGEVENT(KWM_CP_CORRUPT_NODE_LINE, Head);
    } else {
      // A job line without kind, name and time cannot be restored: dropped like a node line.
      KLOG(3, fCKPT, klINFO, "corrupt job line dropped from checkpoint\n");
    }
    return false;
  }

  long Age = KCPRecordAge(RTime);
  long Limit = KCP.CPExpirationTime;
  if (!IsNode && KCP.CPJobExpirationTime > Limit)
    Limit = KCP.CPJobExpirationTime;
  if (Age > Limit) {
    char Duration[32];
    KULToTString(Age, Duration);
    KLOGEVENT(KWM_EXPIRING_CHECKPOINT_DATA, IsNode ? "node" : "job",
              (OName[0] == '\0') ? "NULL" : OName, Duration);
    return false;
  }

  // An object that writes a fresh record of its own must not also be restored from an old
  // line: that line would be read after the fresh one and win.
  if (IsNode) {
    knode_t *N = nullptr;
    if (KNodeDirFind(OName, &N) == SUCCESS && N != nullptr && bmisset(&N->IFlags, knifRMDetected))
      return false;
  } else {
    kjob_t *J = nullptr;
    if (KJobDirFind(OName, &J, kjsmBasic) == SUCCESS || KCJobFind(OName, &J) == SUCCESS)
      return false;
  }
  return true;
}

// Appends the lines of Kind that Text holds (each after a newline, "\nKIND ") and that are
// still to be carried forward to Out. A line without a newline after it is cut off and is
// dropped. With Whole, Text is an earlier carry buffer: every line counts.
void __CollectCarried(KCkptTypeEnum Kind, const char *Text, bool Whole, std::string &Out)
{
  std::string Pattern = std::string("\n") + KCPType[Kind] + " ";
  const char *Ptr = Text;
  for (;;) {
    const char *Start;
    if (Whole) {
      if (*Ptr == '\0')
        break;
      Start = Ptr;
    } else {
      const char *Hit = strstr(Ptr, Pattern.c_str());
      if (Hit == nullptr)
        break;
      Start = Hit + 1;
    }
    const char *End = strchr(Start, '\n');
    if (End == nullptr) {
      KLOG(1, fCKPT, klALERT, "checkpoint file corruption at offset %d\n", (int)(Start - Text));
      break;
    }
    std::string Line(Start, (size_t)(End - Start));
    Ptr = End;
    if (Whole)
      Ptr++;
    if (Line.empty())
      continue;
    if (!__KeepCarriedLine(Kind, Line.c_str()))
      continue;
    if (Kind == kcpNode && Line.size() > KCP_MAX_NODE_LINE)
      Line.resize(KCP_MAX_NODE_LINE);
    Out += Line;
    Out += '\n';
  }
}

// Replaces the owned text *BufP with Text (null when Text is empty).
void __SetCarryBuffer(char **BufP, const std::string &Text)
{
  KUFree(BufP);
  if (!Text.empty())
    KUStrDup(BufP, Text.c_str());
}

} // namespace

kbool_t KCPUseDatabase()
{
  if (KCP.UseDatabase != TRUE)
    return FALSE;
  kdb_t *DB = nullptr;
  if (KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0) == FAILURE ||
      DB == nullptr)
    return FALSE;
  return (DB->DBType != 0) ? TRUE : FALSE;
}

long KCPRecordAge(long RTime)
{
  return KUSatSub<long>(KSched.Time, RTime);
}

kbool_t KCPRecordIsStale(long RTime)
{
  return (KCPRecordAge(RTime) > KCP.CPExpirationTime) ? TRUE : FALSE;
}

kbool_t KCPTextIsComplete(const char *Buf)
{
  if (Buf == nullptr)
    return FALSE;
  for (const char *Marker : {KCP_END_MARKER, KCP_SUCCESS_MARKER}) {
    size_t Len = strlen(Marker);
    for (const char *P = strstr(Buf, Marker); P != nullptr; P = strstr(P + 1, Marker)) {
      bool LineStart = (P == Buf || P[-1] == '\n');
      bool LineEnd = (P[Len] == '\0' || P[Len] == '\n' || P[Len] == '\r');
      if (LineStart && LineEnd)
        return TRUE;
    }
  }
  return FALSE;
}

kbool_t KCPIsSupported(const kckpt_t *CP, const char *Version)
{
  if (CP == nullptr || Version == nullptr)
    return FALSE;
  if (Version[0] == '\0')
    return TRUE;
  std::string List(CP->SVersionList);
  size_t Pos = 0;
  while (Pos <= List.size()) {
    size_t Comma = List.find(',', Pos);
    std::string Item = List.substr(Pos, (Comma == std::string::npos) ? std::string::npos
                                                                     : Comma - Pos);
    while (!Item.empty() && Item.front() == ' ')
      Item.erase(0, 1);
    while (!Item.empty() && Item.back() == ' ')
      Item.pop_back();
    if (Item == Version)
      return TRUE;
    if (Comma == std::string::npos)
      break;
    Pos = Comma + 1;
  }
  return FALSE;
}

int KCPStoreObj(FILE *cfp, KCkptTypeEnum Kind, const char *OName, const char *Buf)
{
  if (OName == nullptr || Buf == nullptr || Kind < 0 || Kind >= kcpLAST)
    return FAILURE;

  // The name is one blank-separated field of the record: a blank would shift every field
  // after it, a line break would start a record of its own.
  if (OName[0] == '\0' || OName[strcspn(OName, " \t\n\r\v\f")] != '\0') {
    KLOG(1, fCKPT, klALERT, "checkpoint record %s name '%.64s' is empty or holds a blank or line break, not saved\n",
         KCPType[Kind], OName);
    return FAILURE;
  }

  // A newline inside the payload would end the record early and turn the rest into a line
  // of no kind; only SYSSTATS ends its payload with one.
  const char *NL = strchr(Buf, '\n');
  if (NL != nullptr && NL[1] != '\0') {
    KLOG(1, fCKPT, klALERT, "checkpoint record %s '%s' holds a line break, not saved\n",
         KCPType[Kind], OName);
    return FAILURE;
  }

  if (KCPUseDatabase() == TRUE) {
    kdb_t *DB = nullptr;
    KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
    // The store binds the payload as a parameter: it is passed as it is, never escaped
    // into statement text.
    char EMsg[KMAX_LINE] = "";
    if (KDBInsertCP(DB, KCPType[Kind], OName, KSched.Time, Buf, EMsg, nullptr) == FAILURE) {
      KLOGEVENT(KWM_DB_CHECKPOINT_OBJECT, OName, EMsg);
      return FAILURE;
    }
    return SUCCESS;
  }

  if (cfp == nullptr)
    return FAILURE;
  if (fprintf(cfp, "%-9s %20s %9ld %s\n", KCPType[Kind], OName, KSched.Time, Buf) < 0)
    return FAILURE;
  return SUCCESS;
}

int KCPWriteCarried(kckpt_t *CP, KCkptTypeEnum Kind)
{
  if (CP == nullptr || (Kind != kcpNode && Kind != kcpJob))
    return FAILURE;
  if (KCPUseDatabase() == TRUE || CP->fp == nullptr)
    return SUCCESS;

  char **BufP = (Kind == kcpNode) ? &CP->OldNodeBuffer : &CP->OldJobBuffer;
  bool &Built = (Kind == kcpNode) ? CP->OldNodeBufferBuilt : CP->OldJobBufferBuilt;

  std::string Kept;
  if (!Built) {
    if (CP->OBuffer == nullptr)
      return SUCCESS;
    __CollectCarried(Kind, CP->OBuffer, false, Kept);
    Built = true;
  } else if (*BufP != nullptr) {
    // Filtered again at every write: lines age out, and objects that came back write their
    // own fresh records.
    __CollectCarried(Kind, *BufP, true, Kept);
  }
  __SetCarryBuffer(BufP, Kept);

  if (*BufP != nullptr)
    fprintf(CP->fp, "%s\n", *BufP);
  return SUCCESS;
}

int KCPWriteTList(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;

  for (int I = 0; I < KTList.NumItems; I++) {
    ktrig_t *T = reinterpret_cast<ktrig_t **>(KTList.Array)[I];
    if (T == nullptr || T == reinterpret_cast<ktrig_t *>(1))
      continue;
    if (KTrigIsReal(T) == FALSE || T->EType == ktetStanding)
      continue;

    bool HasCP = bmisset(&T->SFlags, ktfCheckpoint);
    switch (T->OType) {
    case kxoSched:
    case kxoJob:
    case kxoRM:
    case kxoNode:
    case kxoClass:
    case kxoQOS:
      if (!HasCP)
        continue;
      break;
    default:
      break;
    }

    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "trig") == FAILURE)
      return FAILURE;
    // A record of any length is written whole.
    std::string Buf;
    if (KTrigDirToXML(T, E, nullptr) == SUCCESS &&
        KXMLToKString(E, Buf, nullptr, TRUE, FALSE) == SUCCESS && T->TName != nullptr)
      KCPStoreObj(CP->fp, kcpTrigger, T->TName, Buf.c_str());
    KXMLDestroyE(&E);
  }
  return SUCCESS;
}

void KCPFreeBuffers()
{
  KUFree(&KCP.Buffer);
  KUFree(&KCP.OBuffer);
  KUFree(&KCP.OldNodeBuffer);
  KUFree(&KCP.OldJobBuffer);
  KCP.OldNodeBufferBuilt = false;
  KCP.OldJobBufferBuilt = false;
  if (KCP.fp != nullptr) {
    fclose(KCP.fp);
    KCP.fp = nullptr;
  }
}

int KCPCreate(const char *CPFile)
{
  if (CPFile == nullptr || CPFile[0] == '\0')
    return FAILURE;

  kbool_t UseDB = KCPUseDatabase();
  // Changes noted from here on may miss this write's records: they ask for the next one.
  KCP.ChangeNoted = false;
  char TmpName[KMAX_LINE] = {};
  int FD = -1;
  // The previous file's text when it was read here; freed on every way out, after
  // KCP.OBuffer has let go of it.
  char *PrevOwned = nullptr;
  struct KCPPrevText {
    char **P;
    ~KCPPrevText() { KUFree(P); }
  } PrevGuard{&PrevOwned};

  if (UseDB == FALSE) {
    // The previous text feeds the carried-forward lines; it is needed only until both carry
    // buffers are built.
    KCP.OBuffer = nullptr;
    bool NeedPrev = !(KCP.OldNodeBufferBuilt && KCP.OldJobBufferBuilt);
    if (NeedPrev && KCPIsSupported(&KCP, KCP.DVersion) == TRUE && KCP.Buffer != nullptr) {
      // The text loaded at start-up: after a fall-back it is the ".1" copy, which holds the
      // lines a damaged CPFile lost.
      KCP.OBuffer = KCP.Buffer;
    } else if (NeedPrev && KCPIsSupported(&KCP, KCP.DVersion) == TRUE) {
      KStatusCodeEnum SC = kscNoError;
      char EMsg[KMAX_LINE] = {};
      // Only a file the server wrote is carried forward: the same checked open as at
      // start-up (owner, mode, no link).
      PrevOwned = KFULoadStateFile(CPFile, 0, nullptr, EMsg, &SC);
      if (PrevOwned == nullptr && SC != kscNoEnt &&
          (KSched.Mode == ksmMonitor || KSched.Mode == ksmNormal))
        KLOGEVENT(KWM_CANNOT_LOAD_FILE, "checkpoint", CPFile, EMsg);
      // A damaged previous file carries nothing forward.
      if (PrevOwned != nullptr && KCPTextIsComplete(PrevOwned) == TRUE)
        KCP.OBuffer = PrevOwned;
    }

    if (snprintf(TmpName, sizeof(TmpName), "%s.tmp", CPFile) >= (int)sizeof(TmpName)) {
      KCP.OBuffer = nullptr;
      __ReportCreateFailure(TmpName, ENAMETOOLONG);
      return FAILURE;
    }
    FD = open(TmpName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FD >= 0 && fchmod(FD, 0600) != 0) {
      int E = errno;
      close(FD);
      FD = -1;
      errno = E;
    }
    KCP.fp = (FD >= 0) ? fdopen(FD, "w") : nullptr;
    if (KCP.fp == nullptr) {
      int E = errno;
      if (FD >= 0) {
        close(FD);
        unlink(TmpName);
      }
      KCP.OBuffer = nullptr;
      __ReportCreateFailure(TmpName, E);
      return FAILURE;
    }
  } else {
    KCP.fp = nullptr;
  }

  // -- the records, in their fixed order; single records that fail are their producers'
  // concern and never stop the write.
  std::string Buf;
  if (KSchedToString(&KSched, kfmAVP, true, Buf) != 0 && !Buf.empty())
    KCPStoreObj(KCP.fp, kcpSched, KXO[kxoSched], Buf.c_str());
  Buf.clear();
  if (KStatDirSysToString(&KSched, Buf, TRUE) != FAILURE && !Buf.empty())
    KCPStoreObj(KCP.fp, kcpSys, KXO[kxoSys], Buf.c_str());

  KCPStoreCluster(&KCP);
  KCPStoreRMList(&KCP);
  KCPStoreQueue(&KCP);
  KCPStoreCJobs(&KCP);
  KCPStoreVMs(&KCP, nullptr, TRUE); // the completed-VM table comes with virtual machines
  KCPStoreTJobs(&KCP);
  KCPStoreRsvList(&KCP);
  KCPStoreSRList(&KCP);
  KCPStoreCredList(&KCP, nullptr, kxoUser);
  KCPStoreCredList(&KCP, nullptr, kxoGroup);
  KCPStoreCredList(&KCP, nullptr, kxoAcct);
  KCPStoreCredList(&KCP, nullptr, kxoQOS);
  KCPStoreCredList(&KCP, nullptr, kxoClass);
  KCPStoreVCs(&KCP);
  KCPStoreTransactions(&KCP);
  KCPWriteGridStats(&KCP);
  KCPWriteSystemStats(&KCP);
  KCPWriteTList(&KCP);

  // The previous text is freed when this function returns.
  KCP.OBuffer = nullptr;

  if (UseDB == TRUE) {
    kdb_t *DB = nullptr;
    KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
    char EMsg[KMAX_LINE] = {};
    KDBPurgeCP(DB, KSched.Time - KCP.CPExpirationTime, EMsg);
    return SUCCESS;
  }

  // -- finish the temporary file: every step is checked, since a file that is not wholly on
  // disk must never replace the last good checkpoint.
  int Err = 0;
  fprintf(KCP.fp, "%s\n", KCP_END_MARKER);
  if (fflush(KCP.fp) != 0 || ferror(KCP.fp) != 0)
    Err = (errno != 0) ? errno : EIO;
  if (Err == 0 && fsync(fileno(KCP.fp)) != 0)
    Err = errno;
  if (fclose(KCP.fp) != 0 && Err == 0)
    Err = errno;
  KCP.fp = nullptr;

  if (Err != 0) {
    unlink(TmpName);
    __ReportCreateFailure(TmpName, Err);
    return FAILURE;
  }

  // -- rotate: the previous checkpoint is kept as ".1" unless it is damaged or the empty
  // bootstrap file, in which case the ".1" it would replace is the better copy. The copy is
  // staged first, so that a failure anywhere leaves both old files as they were, and a stop
  // at any point leaves a complete CPFile.
  char PrevName[KMAX_LINE];
  char Staged[KMAX_LINE];
  if (snprintf(PrevName, sizeof(PrevName), "%s.1", CPFile) >= (int)sizeof(PrevName) ||
      snprintf(Staged, sizeof(Staged), "%s.1.new", CPFile) >= (int)sizeof(Staged)) {
    unlink(TmpName);
    __ReportCreateFailure(TmpName, ENAMETOOLONG);
    return FAILURE;
  }
  bool KeepPrev = (__FileIsGoodCheckpoint(CPFile) == TRUE);
  if (KeepPrev && __StagePrevious(CPFile, Staged) == FAILURE) {
    unlink(TmpName);
    return FAILURE;
  }
  if (rename(TmpName, CPFile) != 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_RENAME_FILE, TmpName, CPFile, E, KOSErrText(E));
    unlink(TmpName);
    if (KeepPrev)
      unlink(Staged);
    return FAILURE;
  }
  KFUCacheInvalidate(CPFile);
  int RC = SUCCESS;
  if (KeepPrev) {
    if (rename(Staged, PrevName) != 0) {
      int E = errno;
      KLOGEVENT(KWM_CANNOT_RENAME_FILE, Staged, PrevName, E, KOSErrText(E));
      unlink(Staged);
      RC = FAILURE;
    }
    KFUCacheInvalidate(PrevName);
  }

  if (__SyncDir(CPFile) == FAILURE) {
    int E = errno;
    KLOG(1, fCKPT, klWARNING, "cannot sync directory of checkpoint file '%s', errno: %d (%s)\n",
         CPFile, E, KOSErrText(E));
    RC = FAILURE;
  }
  return RC;
}

int KCPWriteNow(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // A server without a checkpoint file (a test set-up) keeps nothing it could lose.
  if (KCP.CPFileName[0] == '\0' && KCPUseDatabase() == FALSE) {
    KCP.ChangeNoted = false;
    return SUCCESS;
  }
  int RC = KCPCreate(KCP.CPFileName);
  if (RC == SUCCESS && KCPUseDatabase() == TRUE) {
    // The rows wait in the iteration's transaction: they are on disk only once it commits.
    kdb_t *DB = nullptr;
    KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
    if (KDBInTransaction(DB) == TRUE) {
      char DBMsg[KMAX_LINE] = "";
      if (KDBEndTransaction(DB, DBMsg, nullptr) == FAILURE) {
        RC = FAILURE;
        if (EMsg != nullptr)
          snprintf(EMsg, KMAX_LINE, "cannot commit the checkpoint to the database%s%.900s",
                   (DBMsg[0] != '\0') ? ": " : "", DBMsg);
      }
      // The iteration goes on in a transaction of its own, as it began.
      if (KDBInTransaction(DB) == FALSE)
        KDBBeginTransaction(DB, nullptr);
    }
  } else if (RC == FAILURE && EMsg != nullptr) {
    // The file's name is cut short rather than the message's end.
    snprintf(EMsg, KMAX_LINE, "cannot write checkpoint file '%.900s' (see the server log)",
             KCP.CPFileName);
  }
  if (RC == SUCCESS) {
    KCP.LastCPTime = KSched.Time;
  } else {
    KCP.LastCPTime = 0;
    KCP.ChangeNoted = true;
  }
  return RC;
}

void KCPNoteChange()
{
  KCP.ChangeNoted = true;
  KCP.LastCPTime = 0;
}

int KCPSaveNoted(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (!KCP.ChangeNoted)
    return SUCCESS;
  return KCPWriteNow(EMsg);
}
