// The checkpoint loader: staged loads, on-demand restores with the start-up index, the
// loaders of this subsystem's record kinds and the file checks.
#include "KCPLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KCP.h"
#include "KCPJobDir.h"
#include "KCPName.h"
#include "KDBCP.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KCredDir.h"
#include "KCPSched.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KSRTable.h"
#include "KSchedDir.h"
#include "KStatDir.h"
#include "KTJobDir.h"
#include "KTrans.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

const char *KCKMode[] = {"[NONE]", "cjob", "general", "rsv", "sys", "sched", nullptr};

static_assert(sizeof(KCKMode) / sizeof(KCKMode[0]) == kckptLAST + 1,
              "KCKMode must name every load mode");

namespace {

// The start-up index: record key to its line inside IndexText (split in place).
khash_t KCPHashTable;
bool KCPHashTableCreated = false;
char *IndexText = nullptr;  // owned private copy of KCP.Buffer that the index points into
const char *LastJobPtr = nullptr; // where the next linear job search starts, in KCP.Buffer

// The file whose read failed, and in which iteration: it is not read again in that
// iteration, while other files (the ".1" copy) still are.
std::string FailureFile;
int FailureIteration = -999;

// The kind of Line: the first KCPType entry that is a prefix of it; kcpLAST for none.
KCkptTypeEnum __LineKind(const char *Line)
{
  for (int K = 0; K < kcpLAST; K++) {
    size_t Len = strlen(KCPType[K]);
    if (Len > 0 && strncmp(Line, KCPType[K], Len) == 0)
      return static_cast<KCkptTypeEnum>(K);
  }
  return kcpLAST;
}

// TRUE when Path names nothing at all (a first start, before any checkpoint was written).
bool __NotThereYet(const char *Path)
{
  struct stat St;
  return stat(Path, &St) != 0 && errno == ENOENT;
}

bool __ModeAdmits(KCKPtModeEnum Mode, KCkptTypeEnum Kind)
{
  switch (Mode) {
  case kckptCJob: return Kind == kcpCJob;
  case kckptGeneral:
    return Kind != kcpRsv && Kind != kcpSRsv && Kind != kcpPar && Kind != kcpSysStats &&
           Kind != kcpCJob;
  case kckptRsv: return Kind == kcpRsv || Kind == kcpSRsv || Kind == kcpPar;
  case kckptSys: return Kind == kcpSys;
  case kckptSched: return Kind == kcpSched || Kind == kcpSysStats;
  default: return true;
  }
}

// Copies the next blank-separated word of *Pos into Buf (Size bytes, a longer word cut) and
// moves *Pos past it. false when no word is left.
bool __Word(const char **Pos, char *Buf, int Size)
{
  const char *P = *Pos;
  while (*P != '\0' && isspace(static_cast<unsigned char>(*P)))
    P++;
  if (*P == '\0')
    return false;
  int N = 0;
  for (; *P != '\0' && !isspace(static_cast<unsigned char>(*P)); P++)
    if (N < Size - 1)
      Buf[N++] = *P;
  Buf[N] = '\0';
  *Pos = P;
  return true;
}

// Reads the head of a record line: kind, object name and record time. false when a word is
// missing or the time is not a whole base-10 number within a long.
bool __Fields(const char *Line, char *Kind, int KSize, char *OName, int OSize, long *RTime)
{
  char Time[KMAX_LINE];
  const char *P = Line;
  if (!__Word(&P, Kind, KSize) || !__Word(&P, OName, OSize) || !__Word(&P, Time, sizeof(Time)))
    return false;
  int64_t V = 0;
  if (KUParseInt64(Time, 10, LONG_MIN, LONG_MAX, &V, nullptr, nullptr) != kunOK)
    return false;
  *RTime = static_cast<long>(V);
  return true;
}

// The record time of Line, and whether its header could be read with three fields.
bool __Header(const char *Line, char *OName, long *RTime)
{
  char Kind[65];
  return __Fields(Line, Kind, sizeof(Kind), OName, 65, RTime);
}

bool __IsStale(long RTime)
{
  return KCPRecordIsStale(RTime) == TRUE;
}

// The index key of a record: "%-9s %20s " of kind and name, exactly how a line begins.
std::string __Key(const char *Kind, const char *OName)
{
  std::string Key(Kind);
  if (Key.size() < 9)
    Key.append(9 - Key.size(), ' ');
  Key += ' ';
  size_t Len = strlen(OName);
  if (Len < 20)
    Key.append(20 - Len, ' ');
  Key += OName;
  Key += ' ';
  return Key;
}

// Frees the index and its text; the index is never built again in this process.
void __FreeIndex()
{
  if (KUHTIsInitialized(&KCPHashTable) == TRUE)
    KUHTFree(&KCPHashTable, FALSE, nullptr);
  KCPHashTable = khash_t{};
  KUFree(&IndexText);
}

// Makes Text (owned, complete) the on-demand restore text of the process.
void __SetRestoreText(char *Text)
{
  KUFree(&KCP.Buffer);
  KCP.Buffer = Text;
  KCP.LastCPTime = KSched.Time;
  LastJobPtr = nullptr;
  if (KSched.Iteration < 1 && !KCPHashTableCreated && KCP.Buffer != nullptr) {
    char *Copy = nullptr;
    if (KUStrDup(&Copy, KCP.Buffer) == SUCCESS && Copy != nullptr) {
      if (KCPBuildHashTable(Copy) == SUCCESS) {
        IndexText = Copy;
        KLOG(5, fCKPT, klTRACE2, "checkpoint hash table created in iteration %d\n",
             KSched.Iteration);
      } else {
        KUFree(&Copy);
      }
    }
  }
}

// Undoes __SetRestoreText after the file it came from failed to load: the text, its index
// and the scheduler record's data version go, so that the next file loaded sets them.
void __DropRestoreText()
{
  KUFree(&KCP.Buffer);
  __FreeIndex();
  KCPHashTableCreated = false;
  LastJobPtr = nullptr;
  KCP.DVersion[0] = '\0';
}

// Reads Path whole; the text when it holds an end marker, else null.
char *__ReadComplete(const char *Path)
{
  char *Text = KFULoadStateFile(Path, 0, nullptr, nullptr, nullptr);
  if (Text != nullptr && KCPTextIsComplete(Text) == FALSE)
    KUFree(&Text);
  return Text;
}

// Sends one line to its handler in a whole-file load.
void __LoadLine(KCkptTypeEnum Kind, char *Line)
{
  switch (Kind) {
  case kcpSched:
  case kcpNode:
  case kcpTJob:
    break; // restored on demand
  case kcpJob:
    if (KSched.LoadAllJobCP == TRUE)
      KCPJobDirLoadCP(nullptr, Line);
    break;
  case kcpRsv: KRsvDirLoadCP(Line); break;
  case kcpSRsv: KCPLoadSR(Line); break;
  case kcpUser: KCredDirLoadCP(nullptr, kxoUser, Line); break;
  case kcpGroup: KCredDirLoadCP(nullptr, kxoGroup, Line); break;
  case kcpAcct: KCredDirLoadCP(nullptr, kxoAcct, Line); break;
  case kcpQOS: KCredDirLoadCP(nullptr, kxoQOS, Line); break;
  case kcpClass: KCredDirLoadCP(nullptr, kxoClass, Line); break;
  case kcpTrigger: KCredDirLoadCP(nullptr, kxoTrig, Line); break;
  case kcpTotal:
  case kcpRTotal:
  case kcpCTotal:
  case kcpGTotal: KCPLoadStats(Line); break;
  case kcpSysStats: KCPLoadSysStats(Line); break;
  case kcpRM: KRMDirLoadCP(nullptr, Line); break;
  case kcpSys: KCPLoadSys(Line, &KSched); break;
  case kcpPar: KCPLoadPar(Line); break;
  case kcpCJob: KCPJobDirCJobLoadCP(Line); break;
  case kcpCVM:
  case kcpVM: KVMDirLoadCP(nullptr, Line); break;
  case kcpTrans: KTransLoadCP(nullptr, Line); break;
  case kcpVC: KCPLoadVC(Line); break;
  default: break;
  }
}

// Restores the scheduler record first when no earlier load did; FAILURE aborts the load.
int __RestoreSchedFirst()
{
  if (KCP.DVersion[0] != '\0')
    return SUCCESS;
  if (KCPRestore(kcpSched, KXO[kxoSched], &KSched, nullptr) == FAILURE) {
    KLOG(1, fCKPT, klALERT, "cannot load sched data.  aborting checkpoint load\n");
    KUFree(&KCP.OBuffer);
    return FAILURE;
  }
  if (KCPIsSupported(&KCP, KCP.DVersion) == FALSE) {
    KLOG(1, fCKPT, klALERT, "checkpoint data version '%s' is not supported\n", KCP.DVersion);
    KUFree(&KCP.OBuffer);
    // Checked again for the next file: another copy may hold a version this server reads.
    KCP.DVersion[0] = '\0';
    return FAILURE;
  }
  return SUCCESS;
}

// Creates CPFile holding only the end marker, through a synced temporary file.
int __CreateBootstrap(const char *CPFile)
{
  std::string Tmp = std::string(CPFile) + ".tmp";
  int FD = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FD < 0)
    return FAILURE;
  const char Text[] = KCP_END_MARKER "\n";
  bool OK = (fchmod(FD, 0600) == 0) &&
            (write(FD, Text, sizeof(Text) - 1) == (ssize_t)(sizeof(Text) - 1)) &&
            (fsync(FD) == 0);
  if (close(FD) != 0)
    OK = false;
  if (!OK || rename(Tmp.c_str(), CPFile) != 0) {
    unlink(Tmp.c_str());
    return FAILURE;
  }
  KFUCacheInvalidate(CPFile);
  return SUCCESS;
}

} // namespace

// In simulation with the CLEARCKPT flag the checkpoint file is never read.
static bool __SimClearsCheckpoint()
{
  return KSched.Mode == ksmSim && bmisset(&KSim.Flags, ksimfClearCheckpoint);
}

int KCPLoad(const char *CPFile, KCKPtModeEnum Mode)
{
  if (CPFile == nullptr || CPFile[0] == '\0')
    return FAILURE;
  if (FailureIteration == KSched.Iteration && FailureFile == CPFile)
    return FAILURE;
  // A simulation told to clear the checkpoint starts from nothing saved.
  if (__SimClearsCheckpoint())
    return SUCCESS;

  if (KCPUseDatabase() == TRUE) {
    if (__RestoreSchedFirst() == FAILURE)
      return FAILURE;
    kdb_t *DB = nullptr;
    KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
    std::string Rows;
    char EMsg[KMAX_LINE] = {};
    const char *KindFilter = nullptr;
    const char *DataFilter = nullptr;
    if (Mode == kckptCJob)
      KindFilter = KCPType[kcpCJob];
    else if (Mode == kckptSched)
      KindFilter = KCPType[kcpSched];
    else
      DataFilter = "%RM=\"internal\"%"; // the internal queue's jobs load from spool files
    if (KDBQueryCP(DB, KindFilter, nullptr, DataFilter, -1, Rows, EMsg) == FAILURE)
      return FAILURE;
    KUFree(&KCP.OBuffer);
    KUStrDup(&KCP.OBuffer, Rows.c_str());
  } else {
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = {};
    KUFree(&KCP.OBuffer);
    // A private copy read from the file itself: the file cache could hand back the text of
    // an earlier file of the same name written within the same second.
    KCP.OBuffer = KFULoadStateFile(CPFile, 0, nullptr, EMsg, &SC);
    if (KCP.OBuffer == nullptr) {
      if (__NotThereYet(CPFile))
        KLOG(3, fCKPT, klINFO, "checkpoint file '%s' does not exist yet\n", CPFile);
      else
        KLOGEVENT(KWM_CANNOT_LOAD_FILE, "checkpoint", CPFile, EMsg);
      FailureIteration = KSched.Iteration;
      FailureFile = CPFile;
      return FAILURE;
    }
    if (KCPTextIsComplete(KCP.OBuffer) == FALSE) {
      KLOG(1, fCKPT, klWARNING, "checkpoint file '%s' is incomplete, not loaded\n", CPFile);
      KUFree(&KCP.OBuffer);
      return FAILURE;
    }
    // On-demand restores read the file that was actually loaded, which after a fall-back
    // is the ".1" copy, not KCP.CPFileName.
    bool SetText = false;
    if (KCP.Buffer == nullptr) {
      char *Copy = nullptr;
      if (KUStrDup(&Copy, KCP.OBuffer) == SUCCESS) {
        __SetRestoreText(Copy);
        SetText = true;
      }
    }
    if (__RestoreSchedFirst() == FAILURE) {
      // A file that did not load must not be what later restores (or the fall-back to the
      // ".1" copy) read from.
      if (SetText)
        __DropRestoreText();
      return FAILURE;
    }
  }

  char *Save = nullptr;
  for (char *Line = strtok_r(KCP.OBuffer, "\n", &Save); Line != nullptr;
       Line = strtok_r(nullptr, "\n", &Save)) {
    if (Line[0] == '\0')
      continue;
    if (strcmp(Line, KCP_END_MARKER) == 0 || strcmp(Line, KCP_SUCCESS_MARKER) == 0)
      break;
    KCkptTypeEnum Kind = __LineKind(Line);
    if (Kind == kcpLAST) {
      KLOGEVENT(KWM_CHECKPOINT_FILE_LINE_NOT_HANDLED, Line, CPFile);
      continue;
    }
    if (!__ModeAdmits(Mode, Kind))
      continue;
    if (Kind == kcpAM || Kind == kcpSTrig || Kind == kcpCJobList) {
      KLOGEVENT(KWM_CHECKPOINT_FILE_LINE_NOT_HANDLED, Line, CPFile);
      continue;
    }
    __LoadLine(Kind, Line);
  }

  KUFree(&KCP.OBuffer);
  if (KCP.CPInitTime == 0)
    KCP.CPInitTime = KSched.Time;
  return SUCCESS;
}

kbool_t KCPIsCorrupt()
{
  if (KCP.CPFileName[0] == '\0')
    return FALSE;
  std::string Prev = std::string(KCP.CPFileName) + ".1";
  bool AnyExists = false;
  for (const std::string &Path : {std::string(KCP.CPFileName), Prev}) {
    struct stat St{};
    if (stat(Path.c_str(), &St) != 0)
      continue;
    AnyExists = true;
    char *Text = __ReadComplete(Path.c_str());
    if (Text != nullptr) {
      KUFree(&Text);
      return FALSE;
    }
  }
  return AnyExists ? TRUE : FALSE;
}

kbool_t KCPStateExists()
{
  if (KCP.CPFileName[0] == '\0')
    return FALSE;
  std::string Prev = std::string(KCP.CPFileName) + ".1";
  for (const std::string &Path : {std::string(KCP.CPFileName), Prev}) {
    struct stat St{};
    // Anything there, even what cannot be read, may be the saved state.
    if (lstat(Path.c_str(), &St) == 0 || errno != ENOENT)
      return TRUE;
  }
  return FALSE;
}

int KCPLoadWithFallBack(KCKPtModeEnum Mode, kbool_t CreateWhenMissing, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (KCPLoad(KCP.CPFileName, Mode) == SUCCESS)
    return SUCCESS;

  std::string Prev = std::string(KCP.CPFileName) + ".1";
  if (KCPLoad(Prev.c_str(), Mode) == SUCCESS) {
    KLOG(1, fCKPT, klWARNING, "checkpoint file '%s' not usable, loaded '%s'\n",
         KCP.CPFileName, Prev.c_str());
    return SUCCESS;
  }
  if (CreateWhenMissing == FALSE)
    return FAILURE;

  if (KCPIsCorrupt() == TRUE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "checkpoint file '%s' and its copy '%s' are corrupt",
               KCP.CPFileName, Prev.c_str());
    KLOG(0, fCKPT, klERROR, "checkpoint file '%s' and its copy '%s' are corrupt\n",
         KCP.CPFileName, Prev.c_str());
    return FAILURE;
  }

  // A saved state that is complete but does not load (a data version this server does not
  // read, a scheduler record it cannot restore, a file it may not read) is still the only
  // copy of that state: it is kept, never replaced by an empty one.
  if (KCPStateExists() == TRUE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "checkpoint file '%s' (or its copy '%s') exists but cannot be loaded",
               KCP.CPFileName, Prev.c_str());
    KLOG(0, fCKPT, klERROR, "checkpoint file '%s' (or its copy '%s') exists but cannot be loaded\n",
         KCP.CPFileName, Prev.c_str());
    return FAILURE;
  }

  if (EMsg != nullptr)
    KUStrCpy(EMsg, "cannot load checkpoint file", KMAX_LINE);
  // A new home has no checkpoint yet: nothing went wrong.
  if (__NotThereYet(KCP.CPFileName) && __NotThereYet(Prev.c_str()))
    KLOG(3, fCKPT, klINFO, "no checkpoint file '%s' yet - starting without saved state\n",
         KCP.CPFileName);
  else
    KLOG(1, fCKPT, klERROR, "cannot load checkpoint file\n");
  __CreateBootstrap(KCP.CPFileName);
  return FAILURE;
}

int KCPBuildHashTable(char *Text)
{
  if (Text == nullptr || KSched.Iteration > 0 || KCPHashTableCreated)
    return FAILURE;
  if (KUHTCreate(&KCPHashTable, 0) == FAILURE)
    return FAILURE;
  KCPHashTableCreated = true;

  char *Save = nullptr;
  for (char *Line = strtok_r(Text, "\n", &Save); Line != nullptr;
       Line = strtok_r(nullptr, "\n", &Save)) {
    char F1[KMAX_LINE], F2[KMAX_LINE];
    long T = 0;
    if (!__Fields(Line, F1, sizeof(F1), F2, sizeof(F2), &T) || T <= 0)
      continue;
    // A later line of the same key replaces the earlier one.
    KUHTAdd(&KCPHashTable, __Key(F1, F2).c_str(), Line, nullptr, nullptr);
  }
  return SUCCESS;
}

int KCPRestore(KCkptTypeEnum Kind, const char *OName, void *O, unsigned char *Found)
{
  if (KCP.CPFileName[0] == '\0') {
    KLOG(7, fCKPT, klTRACE3, "no checkpoint file name\n");
    return SUCCESS;
  }
  // Nothing saved is restored on demand either when the simulation cleared the checkpoint.
  if (__SimClearsCheckpoint()) {
    if (Found != nullptr)
      *Found = FALSE;
    return SUCCESS;
  }
  if (O == nullptr || OName == nullptr || Kind < 0 || Kind >= kcpLAST)
    return FAILURE;
  if (Found != nullptr)
    *Found = TRUE;

  // Credential records carry their names encoded (blanks are allowed in them).
  const bool IsCred = (Kind == kcpUser || Kind == kcpGroup || Kind == kcpAcct ||
                       Kind == kcpQOS || Kind == kcpClass);
  const std::string Field = IsCred ? KCPNameEncode(OName) : std::string(OName);
  std::string Line;
  if (KCPUseDatabase() == TRUE) {
    kdb_t *DB = nullptr;
    KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
    char EMsg[KMAX_LINE] = {};
    if (KDBQueryCP(DB, KCPType[Kind], Field.c_str(), nullptr, 1, Line, EMsg) == FAILURE) {
      if (Found != nullptr)
        *Found = FALSE;
      return SUCCESS;
    }
    size_t NL = Line.find('\n');
    if (NL != std::string::npos)
      Line.resize(NL);
  } else {
    if (KSched.Iteration > 0 && IndexText != nullptr) {
      __FreeIndex();
      KLOG(5, fCKPT, klTRACE2, "checkpoint hash table freed in iteration %d\n",
           KSched.Iteration);
    }
    if (KCP.Buffer == nullptr) {
      // A missing or damaged file falls back to the previous copy.
      char *Text = __ReadComplete(KCP.CPFileName);
      if (Text == nullptr) {
        std::string Prev = std::string(KCP.CPFileName) + ".1";
        Text = __ReadComplete(Prev.c_str());
      }
      if (Text == nullptr) {
        KLOGEVENT(KWM_CANNOT_LOAD_FILE, "checkpoint", KCP.CPFileName, "no complete file");
        if (Found != nullptr)
          *Found = FALSE;
        return FAILURE;
      }
      __SetRestoreText(Text);
    }
    if (LastJobPtr == nullptr)
      LastJobPtr = KCP.Buffer;

    std::string Key = __Key(KCPType[Kind], Field.c_str());
    const char *Hit = nullptr;
    if (IndexText != nullptr) {
      void *V = nullptr;
      if (KUHTGet(&KCPHashTable, Key.c_str(), &V, nullptr) == SUCCESS)
        Hit = static_cast<const char *>(V);
    } else {
      KLOG(7, fCKPT, klTRACE3, "checkpoint non hash table lookup '%s' in iteration %d\n",
           Key.c_str(), KSched.Iteration);
      auto Search = [&Key](const char *From, const char *Base) -> const char * {
        for (const char *P = strstr(From, Key.c_str()); P != nullptr;
             P = strstr(P + 1, Key.c_str()))
          if (P == Base || P[-1] == '\n')
            return P;
        return nullptr;
      };
      if (Kind == kcpJob) {
        Hit = Search(LastJobPtr, KCP.Buffer);
        if (Hit != nullptr && KSched.M[kxoJob] > 10000)
          LastJobPtr = Hit;
      }
      if (Hit == nullptr)
        Hit = Search(KCP.Buffer, KCP.Buffer);
    }
    if (Hit == nullptr) {
      KLOG(7, fCKPT, klTRACE3, "no checkpoint entry for object '%s'\n", OName);
      if (Found != nullptr)
        *Found = FALSE;
      return SUCCESS;
    }
    const char *NL = strchr(Hit, '\n');
    Line.assign(Hit, (NL != nullptr) ? (size_t)(NL - Hit) : strlen(Hit));
  }

  char *L = Line.data();
  switch (Kind) {
  case kcpSched: KCPLoadSched(L, static_cast<ksched_t *>(O)); break;
  case kcpJob: KCPJobDirLoadCP(static_cast<kjob_t *>(O), L); break;
  case kcpNode: KNodeDirLoadCP(static_cast<knode_t *>(O), L); break;
  case kcpUser: KCredDirLoadCP(O, kxoUser, L); break;
  case kcpGroup: KCredDirGroupLoadCP(O, L); break;
  case kcpAcct: KCredDirAcctLoadCP(O, L); break;
  case kcpRM: KRMDirLoadCP(static_cast<krm_t *>(O), L); break;
  case kcpSys: KCPLoadSys(L, static_cast<ksched_t *>(O)); break;
  case kcpCVM:
  case kcpVM: KVMDirLoadCP(static_cast<kvm_t *>(O), L); break;
  case kcpTJob: KTJobDirLoadCP(static_cast<kjob_t *>(O), L); break;
  case kcpTrans: KTransLoadCP(static_cast<ktrans_t *>(O), L); break;
  case kcpSRsv:
  case kcpPar: break;
  default: KLOGEVENT(KWM_UNKNOWN_CHECKPOINT_TYPE, (int)Kind); break;
  }
  return SUCCESS;
}

int KCPLoadSched(const char *Line, ksched_t *S)
{
  if (Line == nullptr || S == nullptr)
    return FAILURE;
  char Kind[65], OName[65];
  long RTime = 0;
  if (!__Fields(Line, Kind, sizeof(Kind), OName, sizeof(OName), &RTime))
    return FAILURE;
  if (KCP.LastCPTime == 0)
    KCP.LastCPTime = RTime;
  if (__IsStale(RTime))
    KLOGEVENT(KWM_EXPIRED_CHECKPOINT);

  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  if (KSchedFromString(S, XML) == 0)
    return FAILURE;

  if (S->UseCPRestartState == TRUE) {
    KSchedStateEnum R = S->RestartState;
    if (R == kssmPaused || R == kssmStopped || R == kssmRunning) {
      S->State = R;
      KLOGEVENT(KWM_CP_RESTART_STATE_SUCCESS, KSchedState[R]);
    } else if (R == kssmNONE || R == kssmShutdown) {
      S->UseCPRestartState = FALSE;
      KLOGEVENT(KWM_CP_RESTART_STATE_IGNORED, KSchedState[R]);
    }
  }
  if (S->LocalQueueIsActive == TRUE)
    KRMDirInitializeLocalQueue();
  return SUCCESS;
}

int KCPLoadSys(const char *Line, ksched_t *S)
{
  if (Line == nullptr || S == nullptr)
    return FAILURE;
  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML) == FAILURE || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    if (E->AName[I] == nullptr)
      continue;
    int A = KUGetIndex(E->AName[I], KSysAttr, FALSE, 0);
    if (A <= 0)
      continue;
    const char *V = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    KStatDirSysSetAttr(S, static_cast<KSysAttrEnum>(A), reinterpret_cast<void **>(const_cast<char *>(V)),
                kdfString);
  }
  KXMLDestroyE(&E);
  return SUCCESS;
}

int KCPLoadStats(char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char Kind[33], OName[33];
  long RTime = 0;
  if (!__Fields(Line, Kind, sizeof(Kind), OName, sizeof(OName), &RTime))
    return FAILURE;

  // The name is up to three ":"-separated indices; one that is not a whole number in the
  // range of an int refuses the record.
  int Idx[3] = {-1, -1, 0};
  char *Save = nullptr;
  char *Tok = strtok_r(OName, ":", &Save);
  for (int I = 0; I < 3 && Tok != nullptr; I++, Tok = strtok_r(nullptr, ":", &Save)) {
    int64_t V = 0;
    if (KUParseInt64(Tok, 10, INT_MIN, INT_MAX, &V, nullptr, nullptr) != kunOK)
      return FAILURE;
    Idx[I] = static_cast<int>(V);
  }

  if (__IsStale(RTime))
    return SUCCESS;
  const char *XML = strchr(Line, '<');
  // The matrix holds processor and walltime steps 0 to 32 in both directions.
  const int Top = KMAX_STAT_STEP - 1;
  if (Idx[0] < -1 || Idx[0] > Top || Idx[1] < -1 || Idx[1] > Top || XML == nullptr)
    return FAILURE;

  // First index the processor step, second the walltime step; -1 names a total.
  const int P = Idx[0], T = Idx[1];
  kust_t *Target = (P == -1 && T == -1) ? &KPar[0].S
                   : (P == -1)          ? &KStat.CTotal[T]
                   : (T == -1)          ? &KStat.RTotal[P]
                                        : &KStat.Grid[T][P];
  if (KStatDirFromString(XML, Target, ksoCred) == FAILURE) {
    KLOGEVENT(KWM_READ_STAT_INDEX, Idx[0], Idx[1], Idx[2]);
    return FAILURE;
  }
  return SUCCESS;
}

int KCPLoadSysStats(const char *Line)
{
  if (Line == nullptr)
    return SUCCESS;
  char Kind[65], OName[65];
  long RTime = 0, InitTime = 0, MaxQTS = 0, TotalQTS = 0;
  double PHAvl = 0, PHBusy = 0, MSAvail = 0, MSDed = 0, NJobAcc = 0, JobAcc = 0, MaxXF = 0;
  double PSXF = 0, PSRun = 0, PSDed = 0, PSUtl = 0, SucPH = 0, MinEff = 0, PHDed = 0, PHRsv = 0;
  int JC = 0, SucJC = 0, MaxBP = 0, Bypass = 0, EvalJC = 0, MinEffIt = 0;
  // Kind, name, time and the 24 values in the order the writer gives them.
  int Got = sscanf(Line,
                   "%64s %64s %ld %lf %lf %ld %d %d %lf %lf %lf %lf %lf %d %ld %lf %d %ld %lf %lf "
                   "%lf %d %lf %lf %d %lf %lf",
                   Kind, OName, &RTime, &PHAvl, &PHBusy, &InitTime, &JC, &SucJC, &MSAvail, &MSDed,
                   &NJobAcc, &JobAcc, &MaxXF, &MaxBP, &MaxQTS, &PSXF, &Bypass, &TotalQTS, &PSRun,
                   &PSDed, &PSUtl, &EvalJC, &SucPH, &MinEff, &MinEffIt, &PHDed, &PHRsv);
  if (Got < 3 || __IsStale(RTime))
    return SUCCESS;
  if (Got != 27) {
    KLOG(3, fCKPT, klWARNING, "system statistics record holds %d of 24 values, not restored\n",
         Got - 3);
    return SUCCESS;
  }
  // The expansion-factor sum, bypass sum and queue-time sum are counted afresh.
  (void)PSXF;
  (void)Bypass;
  (void)TotalQTS;
  kust_t &S = KPar[0].S;
  KStat.TotalPHAvailable = PHAvl;
  KStat.TotalPHBusy = PHBusy;
  KStat.InitTime = InitTime;
  S.JC = JC;
  KStat.SuccessfulJobsCompleted = SucJC;
  S.MSAvail = MSAvail;
  S.MSDedicated = MSDed;
  S.NJobAcc = NJobAcc;
  S.JobAcc = JobAcc;
  S.MaxXFactor = MaxXF;
  S.MaxBypass = MaxBP;
  S.MaxQTS = (MaxQTS > 0) ? static_cast<unsigned long>(MaxQTS) : 0;
  S.PSRun = PSRun;
  S.PSDedicated = PSDed;
  S.PSUtilized = PSUtl;
  KStat.EvalJC = EvalJC;
  KStat.SuccessfulPH = SucPH;
  KStat.MinEff = MinEff;
  KStat.MinEffIteration = MinEffIt;
  KStat.TotalPHDed = PHDed;
  KStat.TotalPHJReserved = PHRsv;
  return SUCCESS;
}

int KCPLoadPar(char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char Kind[1025], PName[65];
  long RTime = 0;
  if (!__Fields(Line, Kind, sizeof(Kind), PName, sizeof(PName), &RTime))
    return FAILURE;
  if (__IsStale(RTime))
    return SUCCESS;
  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML) == FAILURE || E == nullptr)
    return FAILURE;
  kpar_t *P = nullptr;
  int RC = FAILURE;
  if (KSchedDirParAdd(PName, &P) == SUCCESS && P != nullptr) {
    KSchedDirParFromXML(P, E);
    RC = SUCCESS;
  }
  KXMLDestroyE(&E);
  return RC;
}

int KCPLoadSR(char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char OName[65];
  long RTime = 0;
  if (!__Header(Line, OName, &RTime))
    return FAILURE;
  if (__IsStale(RTime))
    return SUCCESS;
  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  return KSRDirLoadCP(OName, XML);
}

int KCPLoadVC(char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char OName[65];
  long RTime = 0;
  if (!__Header(Line, OName, &RTime))
    return FAILURE;
  // A stale record still makes the container, empty; the XML waits for the second pass,
  // after every object it may name is loaded.
  if (__IsStale(RTime))
    return KVCDirLoadCP(OName, TRUE, nullptr);
  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  return KVCDirLoadCP(OName, FALSE, XML);
}

int KCPSecondPass()
{
  return KVCDirCPSecondPass();
}

int KCPValidate(const char *FileName, unsigned char *IsCorrupt, unsigned char *IsExtant)
{
  if (IsCorrupt == nullptr || IsExtant == nullptr)
    return FAILURE;
  *IsCorrupt = FALSE;
  *IsExtant = TRUE;
  if (FileName == nullptr || FileName[0] == '\0') {
    *IsExtant = FALSE;
    return SUCCESS;
  }
  char *Text = KFULoadStateFile(FileName, 0, nullptr, nullptr, nullptr);
  if (Text == nullptr) {
    *IsExtant = FALSE;
    return SUCCESS;
  }
  if (KCPTextIsComplete(Text) == FALSE)
    *IsCorrupt = TRUE;
  KUFree(&Text);
  return SUCCESS;
}

void KCPLoadReset()
{
  __FreeIndex();
  KCPHashTableCreated = false;
  LastJobPtr = nullptr;
  FailureFile.clear();
  FailureIteration = -999;
  KUFree(&KCP.Buffer);
  KUFree(&KCP.OBuffer);
}
