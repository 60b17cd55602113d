// The statistics files: names, opening and rotation of the events and legacy files, and the
// DAY profile file.
#include "KStatFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KEvent.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KOS.h"
#include "KStat.h"
#include "KStatAttr.h"
#include "KStatProfile.h"
#include "KStatValidate.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// English names, so the file names never depend on the locale.
static const char *const __SFDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const __SFMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Converts to local time and rejects a result whose weekday or month could not index the two name
// tables, so callers can use tm_wday and tm_mon as subscripts without a check of their own.
static bool __SFLocal(long Time, struct tm *TM)
{
  time_t T = static_cast<time_t>(Time);
  return localtime_r(&T, TM) != nullptr && TM->tm_wday >= 0 && TM->tm_wday < 7 &&
         TM->tm_mon >= 0 && TM->tm_mon < 12;
}

// The stream that stands in for a file that cannot be opened: the log, else standard error.
static FILE *__SFFallback()
{
  return (klog.logfp != nullptr) ? klog.logfp : stderr;
}

// The log stream and standard error are borrowed from elsewhere, so the open functions test this
// before fclose. Closing a borrowed stream would end logging along with the events.
static bool __SFOwned(FILE *F)
{
  return F != nullptr && F != stderr && F != klog.logfp;
}

// Opens Name for appending and reading through the state-file check (the file is read back
// later: only one the server owns and no one else can write, never through a link).
static FILE *__SFOpenAppend(const char *Name, int *Err)
{
  // (A refused file is logged by the check.)
  KStatusCodeEnum SC = kscNoError;
  int FD = KFUOpenStateFile(Name, O_RDWR | O_APPEND | O_CREAT, 0, nullptr, nullptr, &SC);
  // The error code handed back is never 0: a refusal by the check becomes EPERM, and a failure
  // that left errno at 0 becomes EIO.
  if (FD < 0) {
    *Err = (SC == kscNoAuth) ? EPERM : ((errno != 0) ? errno : EIO);
    return nullptr;
  }
  FILE *F = fdopen(FD, "a+");
  if (F == nullptr) {
    *Err = errno;
    // When fdopen fails the descriptor still belongs to this function. Its errno is saved first
    // because close may change it.
    close(FD);
  }
  return F;
}

static bool __SFAllDigits(const char *P)
{
  // An empty string is not a number here, which is what makes a bare "FS." fail in
  // KStatIsStatFileName.
  if (*P == '\0')
    return false;
  for (; *P != '\0'; P++)
    if (*P < '0' || *P > '9')
      return false;
  return true;
}

// TRUE for "Www_Mmm_DD_YYYY" with known names.
static bool __SFIsSuffix(const char *S)
{
  // Three letters, two digits and four digits with three underscores between them make
  // 3+1+3+1+2+1+4 = 15 characters, as in "Thu_Jan_01_1970". The length is tested first so that the
  // fixed offsets below stay inside the string.
  if (strlen(S) != 15 || S[3] != '_' || S[7] != '_' || S[10] != '_')
    return false;
  bool Day = false, Mon = false;
  for (const char *D : __SFDay)
    Day = Day || strncmp(S, D, 3) == 0;
  for (const char *M : __SFMon)
    Mon = Mon || strncmp(S + 4, M, 3) == 0;
  std::string DD(S + 8, 2), YYYY(S + 11, 4);
  return Day && Mon && __SFAllDigits(DD.c_str()) && __SFAllDigits(YYYY.c_str());
}

// Removes the statistics files of the directory older than Depth days. Only names the
// statistics code makes go, only regular files, never through a link.
static void __SFRoll(int Depth)
{
  std::string Dir = KStat.StatDir;
  DIR *D = opendir(Dir.c_str());
  if (D == nullptr)
    return;
  // Age is counted from the scheduler's time once it is set, else from the system clock. With a
  // Depth of 7 the limit lies 604800 seconds back.
  long Now = (KSched.Time > 0) ? KSched.Time : static_cast<long>(time(nullptr));
  long Limit = Now - static_cast<long>(Depth) * 86400L;
  // Both the check and the removal go through the open directory's descriptor, so they act on the
  // directory that was listed even if its path comes to name another one meanwhile.
  int DFD = dirfd(D);
  struct dirent *E;
  while ((E = readdir(D)) != nullptr) {
    if (KStatIsStatFileName(E->d_name) == FALSE)
      continue;
    struct stat SB;
    // Without following links, a symbolic link reports itself rather than its target, so it fails
    // the regular-file test and stays.
    if (fstatat(DFD, E->d_name, &SB, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(SB.st_mode))
      continue;
    // Age is the last modification, not the date in the name. A file exactly at the limit is kept.
    if (static_cast<long>(SB.st_mtime) >= Limit)
      continue;
    if (unlinkat(DFD, E->d_name, 0) == 0)
      KLOG(3, fSTAT, klINFO, "removed old statistics file '%s%s'\n", Dir.c_str(), E->d_name);
  }
  closedir(D);
}

// -- names

int KStatGetFName(long Time, char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize < 1)
    return FAILURE;
  struct tm TM;
  if (!__SFLocal(Time, &TM))
    return FAILURE;
  snprintf(Buf, static_cast<size_t>(BufSize), "%s_%s_%02d_%04d", __SFDay[TM.tm_wday],
           __SFMon[TM.tm_mon], TM.tm_mday, TM.tm_year + 1900);
  return SUCCESS;
}

// Buf must hold 16 bytes. 5 March 2024 gives "/20240305"; the leading slash is part of the result
// because KStatOpenCompatFile appends it straight to the accounting directory.
char *KStatGetCompatFName(char *Buf, long Time)
{
  if (Buf == nullptr)
    return nullptr;
  struct tm TM;
  if (!__SFLocal(Time, &TM))
    return nullptr;
  snprintf(Buf, 16, "/%04d%02d%02d", (TM.tm_year + 1900) % 10000, TM.tm_mon + 1, TM.tm_mday);
  return Buf;
}

// Name must hold KMAX_LINE bytes. The directory and "events." are joined with nothing between
// them, so StatDir has to end in a slash. A path that would not fit is refused rather than cut,
// since a cut path would name a different file.
int KStatGetFullName(long Time, char *Name)
{
  if (Name == nullptr || KStat.StatDir[0] == '\0')
    return FAILURE;
  char Suffix[64];
  if (KStatGetFName(Time, Suffix, sizeof(Suffix)) == FAILURE)
    return FAILURE;
  std::string Path = std::string(KStat.StatDir) + "events." + Suffix;
  if (Path.size() >= KMAX_LINE)
    return FAILURE;
  KUStrCpy(Name, Path.c_str(), KMAX_LINE);
  return SUCCESS;
}

// Walks forward a day at a time to the first events file that exists. On success *Time stays on
// the day found, so a caller looking for the next file must advance it first or it gets the same
// one again.
int KStatGetFullNameSearch(long *Time, long EndTime, char *Name)
{
  if (Time == nullptr || Name == nullptr)
    return FAILURE;
  // The extra day covers a start later in the day than the end. From 82800 to 176400 the steps are
  // 82800, 169200 and 255600; the last is on the end's day but past the end itself, and only the
  // limit of 262800 lets it be tried.
  long Limit = ((EndTime < KSched.Time) ? EndTime : KSched.Time) + 86400;
  for (; *Time < Limit; *Time += 86400) {
    struct stat SB;
    if (KStatGetFullName(*Time, Name) == SUCCESS && stat(Name, &SB) == 0)
      return SUCCESS;
  }
  return FAILURE;
}

// __SFRoll deletes old files on the strength of this answer, so each form accepted here is also a
// form that rotation may remove.
kbool_t KStatIsStatFileName(const char *Name)
{
  if (Name == nullptr)
    return FALSE;
  const char *Dot = strchr(Name, '.');
  if (strncmp(Name, "FS.", 3) == 0)
    return __SFAllDigits(Name + 3) ? TRUE : FALSE;
  if (strncmp(Name, "FS-", 3) == 0) {
    const char *Last = strrchr(Name, '.');
    // At least one character must stand between "FS-" and the last dot: "FS-a.12" passes and
    // "FS-.12" does not.
    return (Last != nullptr && Last > Name + 3 && __SFAllDigits(Last + 1)) ? TRUE : FALSE;
  }
  if (Dot == nullptr || !__SFIsSuffix(Dot + 1))
    return FALSE;
  // The head ends at the first dot and the suffix must fill the rest, so a name with something
  // added after the year is not taken.
  std::string Head(Name, static_cast<size_t>(Dot - Name));
  if (Head == "events")
    return TRUE;
  // Period names cover the profile files that KStatWritePeriodPStats makes, so these age out
  // together with the events files.
  for (int P = kpMinute; P < kpLAST; P++)
    if (KCalPeriodType[P] != nullptr && Head == KCalPeriodType[P])
      return TRUE;
  return FALSE;
}

// -- opening

int KStatOpenFile(long StatTime, FILE **FP)
{
  char Name[KMAX_LINE];
  // In this mode StatTime plays no part in the name: a call for a new day opens the same file
  // again.
  if (KSched.Mode == ksmSim && bmisset(&KSim.Flags, ksimfConsolidateEvents)) {
    // A simulation keeps every event in its one file; a relative name lies in the
    // statistics directory like the daily files.
    if (KSim.EventFileName[0] == '\0')
      return FAILURE;
    const std::string Path = (KSim.EventFileName[0] == '/')
                                 ? std::string(KSim.EventFileName)
                                 : std::string(KStat.StatDir) + KSim.EventFileName;
    if (Path.size() >= KMAX_LINE)
      return FAILURE;
    KUStrCpy(Name, Path.c_str(), KMAX_LINE);
  } else if (KStatGetFullName(StatTime, Name) == FAILURE) {
    return FAILURE;
  }

  // A caller that passes FP gets its own read stream, which it must close; the shared event stream
  // is left alone. A null FP instead switches KStat.eventfp to the file.
  if (FP != nullptr) {
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    int FD = KFUOpenStateFile(Name, O_RDONLY, 0, nullptr, EMsg, &SC);
    *FP = (FD >= 0) ? fdopen(FD, "re") : nullptr;
    // A file that does not exist is an ordinary answer for a reader and is not logged; other
    // refusals are, when the check gave a message.
    if (*FP == nullptr) {
      if (FD >= 0)
        close(FD);
      else if (SC != kscNoEnt && EMsg[0] != '\0')
        KLOG(2, fSTAT, klWARNING, "%s\n", EMsg);
    }
    return (*FP != nullptr) ? SUCCESS : FAILURE;
  }

  int Err = 0;
  // The new file is opened before the mutex is taken, so the lock is held only for the swap.
  FILE *New = __SFOpenAppend(Name, &Err);
  {
    // Closing the old stream and storing the new one happen under one lock, so code that holds
    // KEventMutex does not meet a closed stream.
    std::lock_guard<std::mutex> Hold(KEventMutex);
    if (__SFOwned(KStat.eventfp)) {
      KLOG(7, fSTAT, klTRACE1, "closing old stat file\n");
      fclose(KStat.eventfp);
    }
    // After a failed open the pointer still names a usable stream, the log or standard error,
    // although the function returns FAILURE.
    KStat.eventfp = (New != nullptr) ? New : __SFFallback();
  }
  if (New == nullptr) {
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "statfile", Name, Err, KOSErrText(Err));
    return FAILURE;
  }
  KLOG(7, fSTAT, klTRACE1, "opening event file: '%s'\n", Name);
  // Old files are removed only after a successful open for writing; a depth of 0 or less keeps
  // them all.
  if (KStat.EventFileRollDepth > 0)
    __SFRoll(KStat.EventFileRollDepth);
  return SUCCESS;
}

int KStatOpenCompatFile(long StatTime)
{
  // With no accounting directory set, the call fails before touching the current stream.
  if (KSched.PBSAccountingDir.empty())
    return FAILURE;
  char Day[16];
  if (KStatGetCompatFName(Day, StatTime) == nullptr)
    return FAILURE;
  std::string Name = KSched.PBSAccountingDir + Day;

  int Err = 0;
  FILE *New = __SFOpenAppend(Name.c_str(), &Err);
  {
    std::lock_guard<std::mutex> Hold(KEventMutex);
    if (__SFOwned(KStat.eventcompatfp)) {
      KLOG(7, fSTAT, klTRACE1, "closing old stat file\n");
      fclose(KStat.eventcompatfp);
    }
    KStat.eventcompatfp = (New != nullptr) ? New : __SFFallback();
  }

  if (New == nullptr) {
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "statfile", Name.c_str(), Err, KOSErrText(Err));
    KMBAdd(&KSched.MB,
           "WARNING:  statfile could not be opened. Writing events to log file instead.\n",
           nullptr, kmbtOther, 0, 0, nullptr);
    return FAILURE;
  }

  // Only opens before the first iteration record the start, followed by a pause or stop state;
  // later reopenings for a new day add no such records.
  if (KSched.Iteration < 1) {
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedStart, nullptr, nullptr, nullptr, FALSE);
    if (KSched.State == kssmPaused) {
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedPause, nullptr,
                      "scheduler paused at startup", nullptr, FALSE);
      KLOGEVENT(KWM_SCHED_PAUSE, "Scheduler paused at startup");
    } else if (KSched.State == kssmStopped) {
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedStop, nullptr,
                      "scheduler stopped at startup", nullptr, FALSE);
      KLOGEVENT(KWM_SCHED_STOP, "Scheduler stopped at startup");
    }
  }
  return SUCCESS;
}

// -- the DAY profile file

// Names a DAY file leaves out.
static bool __SFHidden(const char *Name)
{
  for (const char *H : {"[NONE]", "[ALL]", "ALL", "DEFAULT", "NOGROUP"})
    if (strcmp(Name, H) == 0)
      return true;
  return false;
}

// Drops the children of R that the DAY file leaves out (the QoS "DEFAULT").
static void __SFDropHidden(kxml_t *R)
{
  for (int I = 0; I < R->CCount; I++) {
    kxml_t *C = R->C[I];
    char ID[KMAX_NAME];
    if (C == nullptr || KXMLGetAttr(C, "ID", nullptr, ID, sizeof(ID)) == FAILURE || !__SFHidden(ID))
      continue;
    kxml_t *Out = nullptr;
    if (KXMLExtractE(R, C, &Out) == SUCCESS)
      KXMLDestroyE(&Out);
  }
}

// Node statistics of a DAY file, in their order.
static const int __SFNodeDayList[] = {
    knstAGRes, knstAProc, knstCAT, knstCGRes, knstCProc, knstCPULoad, knstCPUFreq,
    knstCPUMinFreq, knstCPUMaxFreq, knstDGRes, knstDProc, knstIC, knstMaxCPULoad,
    knstMinCPULoad, knstMaxMem, knstMinMem, knstNodeState, knstQueuetime, knstRCAT,
    knstSTARTTIME, knstUMem, knstXLoad, knstXFactor, 0};

// Registry entries count from 1. Null marks an index out of range or an unnamed entry, and the
// loops in __SFNodeToDay stop at the first null.
template <typename T> static const char *__SFRegName(const T &R, int I)
{
  if (I < 1 || I >= R.Size || R.Name == nullptr || R.Name[I] == nullptr || R.Name[I][0] == '\0')
    return nullptr;
  return R.Name[I];
}

// A series that cannot be rendered or renders empty gets no attribute at all.
static void __SFPutSeries(kxml_t *P, const std::string &Key, void *const *A, int Count, int Attr,
                        int Sub)
{
  std::string V;
  if (KStatPToString(A, ksoNode, Count, Attr, Sub, V) == SUCCESS && !V.empty())
    KXMLSetAttr(P, Key.c_str(), V.c_str(), kdfString);
}

// The "node" element of N for the DAY file: its series from Start to End.
static void __SFNodeToDay(knode_t *N, long Start, long End, kxml_t *Root)
{
  long Dur = KStat.P.IStatDuration;
  // End is the last second included, hence the + 1. A day of 86400 seconds with intervals of 1800
  // arrives as 86399, giving 47 + 1 = 48 slots. Dur must be above 0, which KStatWritePeriodPStats
  // checks before calling.
  int Slots = static_cast<int>((End - Start) / Dur + 1);
  knust_t **Series = nullptr;
  if (KStatPArrayNew(reinterpret_cast<void ***>(&Series), Slots) == FAILURE)
    return;
  // An empty first slot is taken as no data: the array is released and the node gets no element.
  if (KStatValidateNPData(N, &N->Stat, Series, Start, End, End, Slots) == FAILURE ||
      Series[0] == nullptr) {
    KStatPDestroy(&Series, ksoNode, -1);
    return;
  }
  kxml_t *NE = nullptr, *SE = nullptr, *PE = nullptr;
  KXMLCreateE(&NE, "node");
  KXMLSetAttr(NE, KNodeAttr[knaNodeID], N->Name, kdfString);
  KXMLAddChild(NE, "stats", nullptr, &SE);
  KXMLAddChild(SE, "Profile", nullptr, &PE);
  if (PE != nullptr) {
    KXMLSetAttr(PE, "Count", &N->Stat.IStatCount, kdfInt);
    KXMLSetAttr(PE, "MaxCount", &KStat.P.MaxIStatCount, kdfInt);
    KXMLSetAttr(PE, "SpecDuration", &KStat.P.IStatDuration, kdfInt);
    void *const *A = reinterpret_cast<void *const *>(Series);
    // The list ends at its 0 entry, so new statistics go before it.
    for (const int *L = __SFNodeDayList; *L != 0; L++) {
      int Attr = *L;
      if (Attr == knstAGRes || Attr == knstCGRes || Attr == knstDGRes) {
        // One attribute per resource, keyed by the first letter of the statistic's name, "GRes."
        // and the resource name. That letter keeps the three resource statistics apart.
        for (int I = 1; __SFRegName(KGRes, I) != nullptr; I++)
          __SFPutSeries(PE, std::string(1, KNodeStatType[Attr][0]) + "GRes." + __SFRegName(KGRes, I),
                      A, Slots, Attr, I);
      } else if (Attr == knstXLoad) {
        for (int I = 1; __SFRegName(KGMetric, I) != nullptr; I++)
          __SFPutSeries(PE, std::string("GMetric.") + __SFRegName(KGMetric, I), A, Slots, Attr, I);
      } else {
        __SFPutSeries(PE, KNodeStatType[Attr], A, Slots, Attr, 0);
      }
    }
  }
  KStatPDestroy(&Series, ksoNode, -1);
  KXMLAddE(Root, NE);
}

// A value of 2 defers to the default node, which counts only if its own value is 1; a default node
// that is missing or also set to 2 means not profiled.
static bool __SFNodeProfiled(const knode_t *N)
{
  if (N->ProfilingEnabled == 1)
    return true;
  return N->ProfilingEnabled == 2 && KSched.DefaultN != nullptr &&
         KSched.DefaultN->ProfilingEnabled == 1;
}

int KStatWritePeriodPStats(long Time, KCalPeriodEnum Period)
{
  long Start = 0, End = 0;
  if (Period <= kpNONE || Period >= kpLAST ||
      KUGetPeriodRange(Time, 0, Period, &Start, &End, nullptr) == FAILURE)
    return FAILURE;
  char Suffix[64];
  if (KStatGetFName(Start, Suffix, sizeof(Suffix)) == FAILURE || KStat.StatDir[0] == '\0')
    return FAILURE;
  std::string Name = std::string(KStat.StatDir) + KCalPeriodType[Period] + "." + Suffix;
  if (Name.size() >= KMAX_LINE)
    return FAILURE;

  struct stat SB;
  // An existing file is left as it is and counts as success, so repeated calls for one period do
  // the work once. This comes before the period test, so it holds for the other periods too.
  if (stat(Name.c_str(), &SB) == 0)
    return SUCCESS;
  if (Period != kpDay) {
    KLOGEVENT(KWM_STATS_PERIOD_TYPE, KCalPeriodType[Period]);
    return FAILURE;
  }

  kxml_t *Root = nullptr;
  if (KXMLCreateE(&Root, "Data") == FAILURE)
    return FAILURE;
  // Without an interval length there is nothing to slice, and __SFNodeToDay would divide by zero;
  // the file is still written, with an empty root.
  if (KStat.P.IStatDuration > 0) {
    for (KXMLOTypeEnum T : {kxoGroup, kxoUser, kxoClass, kxoQOS, kxoAcct, kxoSched})
      KCredProfileToXML(T, nullptr, "Stat", Start, End - 1, End - 1, nullptr, FALSE, FALSE, Root);
    // Runs before the nodes are added, so only the credential elements are looked at.
    __SFDropHidden(Root);

    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      if (__SFNodeProfiled(N) && N->Stat.IStat != nullptr)
        __SFNodeToDay(N, Start, End - 1, Root);
  }
  // The job template table (KTJob) is not written: the file has no template elements.

  std::string Text;
  if (KXMLToKString(Root, Text, nullptr, TRUE, FALSE) == FAILURE) {
    KXMLDestroyE(&Root);
    KLOGEVENT(KWM_STATS_BUFFER_SIZE, KCalPeriodType[Period]);
    return FAILURE;
  }
  // The text now holds the whole document, so the tree is released before the write and neither
  // outcome below has to free it.
  KXMLDestroyE(&Root);

  char FName[KMAX_LINE];
  KUStrCpy(FName, Name.c_str(), sizeof(FName));
  if (KFUCreate(FName, nullptr, Text.c_str(), static_cast<int>(Text.size()), 0644, -1, -1, FALSE,
                nullptr) == FAILURE) {
    KLOGEVENT(KWM_STATS_FILE, Name.c_str());
    return FAILURE;
  }
  return SUCCESS;
}
