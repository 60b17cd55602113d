// Event records and the event file (see include/KEvent.h).
//
// Event lines are built field by field with the bytes of their fixed formats (include/KUFmt.h:
// padded strings and integers as "%*s", "%-*s", "%*d", "%*ld", "%*lu"), not through a format
// parsed per record.
#include "KEvent.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "KBusDir.h"
#include "KDB.h"
#include "KDBEvent.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KDocText.h"
#include "KSU.h"
#include "KSys.h"
#include "KSchedAttr.h"
#include "KString.h"
#include "KStatDir.h"
#include "KSysUIChild.h"
#include "KUStr.h"
#include "KUSpawn.h"
#include "KUFmt.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

std::mutex KEventMutex;

// The calling thread's open batches (keventbatch_t), and whether a line was written to the
// event files since their last flush (guarded by KEventMutex).
static thread_local int __EventBatchDepth = 0;
static bool __EventFlushOwed = false;

static void __FlushEventFiles()
{
  if (KStat.eventfp != nullptr)
    fflush(KStat.eventfp);
  if (KStat.eventcompatfp != nullptr)
    fflush(KStat.eventcompatfp);
  __EventFlushOwed = false;
}

keventbatch_t::keventbatch_t() { __EventBatchDepth++; }

keventbatch_t::~keventbatch_t()
{
  if (--__EventBatchDepth > 0)
    return;
  std::lock_guard<std::mutex> Hold(KEventMutex);
  if (__EventFlushOwed)
    __FlushEventFiles();
}

// The job events that are also written to the PBS-style server log.
static bool __IsCompatJobEvent(KRecordEventTypeEnum EType)
{
  switch (EType) {
  case krelJobCancel:
  case krelJobComplete:
  case krelJobFailure:
  case krelJobMigrate:
  case krelJobPreempt:
  case krelJobReject:
  case krelJobResume:
  case krelJobStart:
  case krelJobSubmit:
  case krelJobCheckpoint:
    return true;
  default:
    return false;
  }
}

static const char *__OTypeName(KXMLOTypeEnum OType)
{
  return (OType >= kxoNONE && OType < kxoLAST && KXO[OType] != nullptr) ? KXO[OType] : "-";
}

std::string KSysEventLine(long TimeOfDay, long SchedTime, long EID, KXMLOTypeEnum OType,
                          const char *OID, KRecordEventTypeEnum EType, const char *Name,
                          const char *Msg)
{
  bool IsJson = (KStat.EventFileFormat == keffJson);
  const char *Missing = IsJson ? "" : "-";

  const char *ETypeName = (EType > krelNONE && EType < krelLAST) ? KRecordEventType[EType]
                                                                 : Missing;
  const char *OIDText = KUStrIsEmpty(OID) ? Missing : OID;
  const char *MsgText = KUStrIsEmpty(Msg) ? Missing : Msg;

  // "%02d:%02d:%02d %ld:%ld %-8s %-12s %-12s %s", built field by field: the message is
  // often a whole job record, and a format parsed for each line cost most of the event.
  // The line is sized for its longest form first and each field copied into place.
  const char *OTypeName = __OTypeName(OType);
  const size_t OTypeLen = strlen(OTypeName), OIDLen = strlen(OIDText),
               ETypeLen = strlen(ETypeName), MsgLen = strlen(MsgText);
  const bool AddUser = KStat.EventFileFormat == keffWiki && !KUStrIsEmpty(Name);
  const size_t NameLen = AddUser ? strlen(Name) : 0;
  std::string Line;
  Line.resize(8 + 1 + 2 * 24 + 1 + 3 + std::max<size_t>(OTypeLen, 8) +
              std::max<size_t>(OIDLen, 12) + std::max<size_t>(ETypeLen, 12) + MsgLen +
              (AddUser ? 6 + NameLen : 0));
  char *const B = Line.data();
  char *P = B;
  auto Two = [&P](int V) { // two decimal digits of a clock field (0-99)
    *P++ = static_cast<char>('0' + V / 10 % 10);
    *P++ = static_cast<char>('0' + V % 10);
  };
  // Text T of L bytes, blanks after it up to W bytes in all.
  auto Left = [&P](const char *T, size_t L, size_t W) {
    memcpy(P, T, L);
    P += L;
    if (L < W) {
      memset(P, ' ', W - L);
      P += W - L;
    }
  };
  time_t T = (time_t)TimeOfDay;
  struct tm TM;
  if (localtime_r(&T, &TM) != nullptr && TM.tm_hour >= 0 && TM.tm_hour < 100 &&
      TM.tm_min >= 0 && TM.tm_min < 100 && TM.tm_sec >= 0 && TM.tm_sec < 100) {
    Two(TM.tm_hour);
    *P++ = ':';
    Two(TM.tm_min);
    *P++ = ':';
    Two(TM.tm_sec);
  } else {
    memcpy(P, "??:??:??", 8);
    P += 8;
  }
  *P++ = ' ';
  P = std::to_chars(P, P + 24, SchedTime).ptr;
  *P++ = ':';
  P = std::to_chars(P, P + 24, EID).ptr;
  *P++ = ' ';
  Left(OTypeName, OTypeLen, 8);
  *P++ = ' ';
  Left(OIDText, OIDLen, 12);
  *P++ = ' ';
  Left(ETypeName, ETypeLen, 12);
  *P++ = ' ';
  Left(MsgText, MsgLen, 0);

  if (AddUser) {
    if (P > B && P[-1] == '\n')
      P--;
    memcpy(P, " USER=", 6);
    memcpy(P + 6, Name, NameLen);
    P += 6 + NameLen;
  }
  Line.resize(static_cast<size_t>(P - B));

  for (char *C = Line.data(), *End = C + Line.size();
       (C = static_cast<char *>(memchr(C, '\n', End - C))) != nullptr;)
    *C++ = ' ';
  return Line;
}

std::string KSysEventCompatRecord(long Time, KXMLOTypeEnum OType, const char *OID,
                                  KRecordEventTypeEnum EType, const char *Msg)
{
  if (!__IsCompatJobEvent(EType))
    return std::string();

  time_t T = (time_t)Time;
  struct tm TM;
  if (localtime_r(&T, &TM) == nullptr)
    return std::string();

  const char *OIDText = KUStrIsEmpty(OID) ? "-" : OID;
  const char *MsgText = KUStrIsEmpty(Msg) ? "-" : Msg;
  const char *Format = "%02d/%02d/%04d %02d:%02d:%02d;%04x;sched;%s;%s;%s\n";
  int Len = snprintf(nullptr, 0, Format, TM.tm_mon + 1, TM.tm_mday, TM.tm_year + 1900,
                     TM.tm_hour, TM.tm_min, TM.tm_sec, 8, __OTypeName(OType), OIDText, MsgText);
  std::string Record(Len > 0 ? Len : 0, '\0');
  if (Len > 0)
    snprintf(Record.data(), Len + 1, Format, TM.tm_mon + 1, TM.tm_mday, TM.tm_year + 1900,
             TM.tm_hour, TM.tm_min, TM.tm_sec, 8, __OTypeName(OType), OIDText, MsgText);
  return Record;
}

int KSysRecordEventToFile(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                          long EID, const char *Name, const char *Msg)
{
  if (KStat.eventfp == nullptr)
    return FAILURE;

  // The scheduler's clock (the simulated one in a simulation).
  long Now = 0;
  KUGetTime(&Now, ktmInternalSchedTime, &KSched);

  std::string Line = KSysEventLine(Now, KSched.Time, EID, OType, OID, EType, Name, Msg);

  fwrite(Line.data(), 1, Line.size(), KStat.eventfp);
  fputc('\n', KStat.eventfp);
  // Within a batch the files are flushed once, as it ends (the server-log copy below too).
  const bool Batched = __EventBatchDepth > 0;
  if (Batched)
    __EventFlushOwed = true;
  else
    __FlushEventFiles();

  char EMsg[KMAX_LINE] = "";
  if (KSched.AccountingInterfaceProtocol == kbpExec &&
      !KUStrIsEmpty(KSched.AccountingInterfacePath)) {
    // The line reaches the program only on its standard input, never as shell text.
    if (KUSpawnChild(KSched.AccountingInterfacePath, "accounting", nullptr, "/bin/sh", -1, -1,
                     nullptr, nullptr, nullptr, nullptr, Line.c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr, 0, 0, nullptr, kxoNONE, FALSE, FALSE,
                     EMsg) == FAILURE)
      KLOG(3, fSTAT, klINFO, "cannot run accounting interface '%s' - %s\n",
           KSched.AccountingInterfacePath, EMsg);
  } else if (KSched.AccountingInterfaceProtocol == kbpFile &&
             !KUStrIsEmpty(KSched.AccountingInterfacePath)) {
    std::string Record = Line + "\n";
    KFUCreate(KSched.AccountingInterfacePath, nullptr, Record.c_str(), (int)Record.size(), -1,
              -1, -1, TRUE, nullptr);
  }

  if (KSched.RecordEventToSyslog == TRUE)
    KOSSyslog(LOG_NOTICE, "%s", Line.c_str());

  if (KStat.eventcompatfp != nullptr) {
    std::string Record = KSysEventCompatRecord(Now, OType, OID, EType, Msg);
    if (!Record.empty()) {
      fputs(Record.c_str(), KStat.eventcompatfp);
      if (Batched)
        __EventFlushOwed = true;
      else
        fflush(KStat.eventcompatfp);
    }
  }

  return SUCCESS;
}

int KSysUpdateEventCounter(long LastID)
{
  KSched.EventCounter = (LastID < 0 || LastID == LONG_MAX) ? 1 : LastID + 1;
  return SUCCESS;
}

// Writes the event row; a remote failure re-opens the thread's handle and retries while the
// store allows it.
static void __KSysRecordEventToDB(KXMLOTypeEnum OType, const char *OID,
                                  KRecordEventTypeEnum EType, const char *Name, const char *Msg)
{
  kdb_t *DB = nullptr;
  KSchedGetAttr(ksaDBHandle, kdfNONE, (void **)&DB, -1);
  if (DB == nullptr || DB->DBType == kdbNONE)
    return;

  KStatusCodeEnum SC = kscNoError;
  if (KDBWriteEvent(DB, OType, OID, EType, KSched.EventCounter, Name, Msg, &SC) == SUCCESS)
    return;

  // The thread's handle is released and connected again, as often as the store allows.
  while (KDBShouldRetry(SC)) {
    KDBFree(DB);
    DB->DBType = static_cast<KDBTypeEnum>(KSched.ReqKDBType);
    KSysInitDB(DB);
    if (DB->DBType == kdbNONE)
      return;
    SC = kscNoError;
    if (KDBWriteEvent(DB, OType, OID, EType, KSched.EventCounter, Name, Msg, &SC) == SUCCESS)
      return;
  }
}

int KSysRecordEvent(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                    const char *Name, const char *Msg, long *EID, kbool_t AlreadyJSON)
{
  if (EType <= krelNONE || EType >= krelLAST || bmisset(&KSched.RecordEventList, EType) == FALSE)
    return SUCCESS;
  // The user-interface child serves displays only: the events and their ids are the server's.
  if (KSysInUIChild() == TRUE)
    return SUCCESS;

  std::lock_guard<std::mutex> Hold(KEventMutex);

  __KSysRecordEventToDB(OType, OID, EType, Name, Msg);

  // In the JSON format a plain text becomes {"Message":"<text>"}.
  std::string Wrapped;
  const char *FileMsg = Msg;
  // (Quoted as the JSON library's compact writer would, without making its value.)
  if (KStat.EventFileFormat == keffJson && !KUStrIsEmpty(Msg) && AlreadyJSON != TRUE) {
    Wrapped = "{\"Message\":";
    KJsonQuote(Msg, Wrapped);
    Wrapped += '}';
    FileMsg = Wrapped.c_str();
  }

  int RC = KSysRecordEventToFile(OType, OID, EType, KSched.EventCounter, Name, FileMsg);

  if (EID != nullptr)
    *EID = KSched.EventCounter;
  KSysUpdateEventCounter(KSched.EventCounter);
  return RC;
}

// -- reading the last id back

int KSysGetLastEventIDFromPath(const char *FileName, long *Out)
{
  if (Out == nullptr)
    return FAILURE;
  *Out = 0;
  if (KUStrIsEmpty(FileName))
    return FAILURE;

  // The last id is taken only from an event file the server wrote (owner, mode, no link).
  // (A refused file is logged by the check.)
  struct stat SB;
  int FD = KFUOpenStateFile(FileName, O_RDONLY, 0, &SB, nullptr, nullptr);
  if (FD < 0)
    return FAILURE;
  if (SB.st_size == 0) {
    close(FD);
    return SUCCESS;
  }

  // Read backwards from the byte before the last one (the last line's newline) until a
  // colon has been seen and then a newline is met: what follows is the last event line.
  std::string Tail;
  off_t Pos = SB.st_size - 1;
  bool SawColon = false;
  bool Found = false;
  char Block[4096];
  while (Pos > 0 && !Found) {
    off_t Start = (Pos > (off_t)sizeof(Block)) ? Pos - (off_t)sizeof(Block) : 0;
    ssize_t N = pread(FD, Block, Pos - Start, Start);
    if (N != Pos - Start) {
      close(FD);
      return FAILURE;
    }
    ssize_t i = N - 1;
    for (; i >= 0; i--) {
      if (Block[i] == ':')
        SawColon = true;
      else if (Block[i] == '\n' && SawColon) {
        Found = true;
        break;
      }
    }
    Tail.insert(0, Block + i + 1, N - i - 1);
    Pos = Start;
  }
  char Last;
  if (pread(FD, &Last, 1, SB.st_size - 1) == 1)
    Tail.push_back(Last);
  close(FD);

  // Skip the time of day; the second token is "<seconds>:<id>".
  const char *P = Tail.c_str();
  P += strspn(P, " \t\n");
  P += strcspn(P, " \t\n");
  P += strspn(P, " \t\n");
  const char *Colon = strchr(P, ':');
  const char *TokEnd = P + strcspn(P, " \t\n");
  if (*P == '\0' || Colon == nullptr || Colon >= TokEnd)
    return FAILURE;

  char *End = nullptr;
  errno = 0;
  long ID = strtol(Colon + 1, &End, 10);
  if (End == Colon + 1 || errno != 0)
    return FAILURE;

  *Out = ID;
  return SUCCESS;
}

int KSysGetLastEventIDFromFile(long *Out)
{
  if (Out == nullptr)
    return FAILURE;
  *Out = 0;

  char Name[KMAX_LINE];
  if (KStatDirGetFullName(KSched.Time, Name) == FAILURE)
    return FAILURE;
  return KSysGetLastEventIDFromPath(Name, Out);
}

int KSysGetLastEventIDFromFiles(long *Out)
{
  if (Out == nullptr)
    return FAILURE;
  *Out = 0;

  const char *Dir = KStat.StatDir;
  if (KUStrIsEmpty(Dir))
    return FAILURE;

  DIR *D = opendir(Dir);
  if (D == nullptr)
    return FAILURE;

  bool Any = false;
  struct dirent *E;
  while ((E = readdir(D)) != nullptr) {
    if (strncmp(E->d_name, "events.", 7) != 0)
      continue;
    std::string Path = Dir;
    if (!Path.empty() && Path.back() != '/')
      Path += '/';
    Path += E->d_name;
    long ID = 0;
    if (KSysGetLastEventIDFromPath(Path.c_str(), &ID) == SUCCESS) {
      Any = true;
      if (ID > *Out)
        *Out = ID;
    }
  }
  closedir(D);
  return Any ? SUCCESS : FAILURE;
}

int KSysGetLastEventID(ksched_t *S)
{
  if (S == nullptr)
    return FAILURE;

  long LastID = 0;
  int RC;
  if (S->MDB != nullptr && S->MDB->DBType != kdbNONE) {
    char EMsg[KMAX_LINE] = "";
    RC = KDBGetLastID(S->MDB, "Events", "ID", &LastID, EMsg);
  } else {
    // Every event file counts, not only today's: after a restart on a later day the ids of
    // earlier days must not be handed out again.
    RC = KSysGetLastEventIDFromFiles(&LastID);
  }

  if (RC == SUCCESS && LastID >= S->EventCounter) {
    std::lock_guard<std::mutex> Hold(KEventMutex);
    KSysUpdateEventCounter(LastID);
  }
  return RC;
}

// -- command audit text

bool KSysCommandMessageWanted()
{
  return KLogThresholdNow() >= static_cast<int>(KLogGetMessageVisibility(KWM_SCHED_COMMAND)) ||
         KBusDirEventHeard(KLogGetMessageCode(KWM_SCHED_COMMAND));
}

int KSysRecordGetCommandMessage(ksocket_t *S, int SIndex, int RC, const char *Auth,
                                std::string *Message)
{
  if (S == nullptr || Message == nullptr || Auth == nullptr)
    return FAILURE;
  if (strncmp(Auth, "peer:", 5) == 0)
    return FAILURE;

  std::string CmdLine;
  std::string Packed;
  if (S->RDE != nullptr && (KXMLGetAttrKString(S->RDE, "cmdline", nullptr, Packed) == SUCCESS ||
                            KXMLGetAttrKString(S->RDE, "args", nullptr, Packed) == SUCCESS))
    KUStringUnpackToKString(Packed.c_str(), CmdLine);
  else
    CmdLine = "command-line arg info not available";

  const char *SName =
      (SIndex >= 0 && SIndex < kcsLAST && KUI[SIndex].SName != nullptr) ? KUI[SIndex].SName : "";

  *Message = "command ";
  *Message += SName;
  *Message += " by user ";
  *Message += Auth;
  *Message += " from host ";
  *Message += (S->RemoteHost[0] != '\0') ? S->RemoteHost : "???";
  *Message += " ";
  *Message += (RC == SUCCESS) ? "succeeded" : "failed";
  *Message += " '";
  *Message += CmdLine;
  *Message += "'";
  return SUCCESS;
}
