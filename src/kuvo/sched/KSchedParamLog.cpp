// Logging, notification, trigger, event and statistics parameters.
#include "KSchedParamLog.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCfgParam.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSchedParam.h"
#include "KSchedParamFamily.h"
#include "KSysDir.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KSCHED_NOTICE_DAY 86400L          // seconds an invalid-program notice stays
#define KSCHED_TRIG_NO_TOTAL 200000000L   // no limit on a whole trigger pass
#define KSCHED_MAX_STEP 32                // profile statistics steps
#define KSCHED_TRIG_REMOVE_STD_FILES 13   // trigger flag bit: remove output files after the run
#define KSCHED_FACILITY_MAX 255           // syslog facility codes fit one byte

const char *KTrigPolicyFlag[] = {"[NONE]", "removeparentjoboncompletion",
                                 "removetrigonunsetviolation", "reprocessonvarset", nullptr};
static_assert(sizeof(KTrigPolicyFlag) / sizeof(KTrigPolicyFlag[0]) == ktpfLAST + 1,
              "KTrigPolicyFlag covers KTrigPolicyFlagEnum");

int KSchedLogPath(const char *Dir, const char *File, char *Out, int OutSize, char *EMsg)
{
  std::string Path;
  if (KSchedParamIsAbsolute(File) || Dir == nullptr || Dir[0] == '\0') {
    Path = File;
  } else {
    Path = Dir;
    if (Path.back() != '/')
      Path += '/';
    Path += File;
  }
  // The logger holds at most sizeof(LogFile) - 1 characters: a cut path is another file.
  int Limit = ((int)sizeof(LogFile) < OutSize) ? (int)sizeof(LogFile) : OutSize;
  if ((int)Path.size() >= Limit)
    return KSchedParamFail(EMsg, "log path '%.64s...' is too long (at most %d characters)",
                           Path.c_str(), Limit - 1);
  memcpy(Out, Path.c_str(), Path.size() + 1);
  return SUCCESS;
}

// LOGFILE: the name, the log reopened on it, then the start banner.
static int __SetLogFile(ksched_t *S, const char *Value, char *EMsg)
{
  char File[KMAX_LINE];
  char Path[KMAX_LINE];
  if (KSchedParamExpandHome(Value, File, sizeof(File), EMsg) == FAILURE ||
      KSchedLogPath(S->LogDir, File, Path, sizeof(Path), EMsg) == FAILURE)
    return FAILURE;
  memcpy(S->LogFile, File, strlen(File) + 1);
  KLogInitialize(Path, -1, S->Iteration);
  KLOG(1, fALL, klALERT, "starting %s version %s ##################\n", "Kuvo Workload Manager",
       S->Version);
  if (const char *Info = KSysDirShowBuildInfo(); Info != nullptr)
    KLOG(3, fALL, klTRACE1, "build info: %s\n", Info);
  return SUCCESS;
}

// LOGFILEMAXSIZE: -1 means no size limit; other values must be positive.
static int __SetLogFileMaxSize(ksched_t *S, int Size, char *EMsg)
{
  if (Size < 1 && Size != -1)
    return KSchedParamFail(EMsg, "size %d is neither positive nor -1 (no limit)", Size);
  S->LogFileMaxSize = Size;
  if (Size == -1)
    MaxLogFileSize = -1; // KLogInitialize reads -1 as "keep the current limit"
  else
    KLogInitialize("N/A", Size, S->Iteration);
  return SUCCESS;
}

// LOGPERMISSIONS: octal; the open log takes the mode at once.
static int __SetLogPermissions(ksched_t *S, const char *Value, char *EMsg)
{
  long Mode = 0;
  if (KSchedParamReadLong(Value, 8, &Mode, EMsg) == FAILURE)
    return FAILURE;
  if (Mode < 0 || Mode > 0777)
    return KSchedParamFail(EMsg, "mode %s is outside 0 to 0777", Value);
  S->LogPermissions = (int)Mode;
  if (Mode > 0 && LogFile[0] != '\0' && chmod(LogFile, (mode_t)Mode) != 0)
    KLOG(1, fCONFIG, klWARNING, "cannot set mode %s on log file '%s'\n", Value, LogFile);
  return SUCCESS;
}

// LOGLEVEL's traces around a threshold change; the second one is judged by the new level.
static void __SetLevel(KCfgParamEnum PIndex, int *Field, int Level)
{
  KLOG(3, fCONFIG, klTRACE1, "changing old %s value (%d)\n", KSchedParamName(PIndex), *Field);
  *Field = Level;
  KLOG(3, fCONFIG, klTRACE1, "new %s value (%d)\n", KSchedParamName(PIndex), Level);
}

// LOGFACILITY: the facility set replaced by the names of the first value. Other threads read
// the set while this runs: it is replaced in one step, so a line is filtered by the old set
// or the new one, never by a mixture of both.
static int __SetLogFacility(KCfgParamEnum PIndex, char **SArray, char *EMsg)
{
  if (SArray == nullptr || SArray[0] == nullptr)
    return SUCCESS;
  kbitmap_t New;
  bmfromstring(SArray[0], KLogFacilityType, &New, ":,");
  // A list naming no facility would silence the log without a word.
  if (bmisclear(&New) == TRUE)
    return KSchedParamFail(EMsg, "'%s' names no log facility", SArray[0]);
  klog.FacilityBM = New;
  char Buf[KMAX_LINE];
  if (bmisset(&New, fALL) == TRUE)
    KUStrCpy(Buf, "ALL", sizeof(Buf));
  else
    bmtostring(&New, KLogFacilityType, Buf, ",", "");
  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, KSchedParamName(PIndex), Buf);
  return SUCCESS;
}

// LOGROLLACTION: a scheduler trigger run when the log rolls. The command is placed inside
// double quotes, so a command holding one is refused: it could add trigger attributes.
static int __SetLogRollAction(ksched_t *S, const char *Value, char *EMsg)
{
  if (strchr(Value, '"') != nullptr)
    return KSchedParamFail(EMsg, "the command may not contain a double quote");
  char Text[KMAX_LINE];
  int N = snprintf(Text, sizeof(Text),
                   "atype=exec,name=%s,etype=logrollaction,mutilfire=true,action=\"%s\"",
                   "logrollaction", Value);
  if (N < 0 || N >= (int)sizeof(Text))
    return KSchedParamFail(EMsg, "the command is too long");
  char TMsg[KMAX_LINE] = "";
  if (KTrigDirLoadString(&S->TList, Text, true, false, kxoSched, S->Name, nullptr, TMsg) == FAILURE)
    KLOG(1, fCONFIG, klWARNING, "cannot load the log roll trigger: %s\n", TMsg);
  ktrig_t *T = nullptr;
  if (KTrigFind("logrollaction", &T) == SUCCESS && T != nullptr &&
      KTrigDirInitialize(T, TRUE) == SUCCESS) {
    S->LogRollTrigger = T;
    bmset(&T->SFlags, KSCHED_TRIG_REMOVE_STD_FILES);
  }
  return SUCCESS;
}

// USESYSLOG: "<boolean>[:<facility>]", then syslog (re)initialised.
static int __SetUseSyslog(ksched_t *S, const char *Value, char *EMsg)
{
  std::string V = Value;
  size_t Colon = V.find(':');
  std::string Flag = V.substr(0, Colon);
  if (Flag.empty())
    return SUCCESS;
  int Facility = -1;
  if (Colon != std::string::npos && Colon + 1 < V.size()) {
    std::string F = V.substr(Colon + 1);
    size_t End = F.find(':');
    if (End != std::string::npos)
      F.resize(End);
    if (strncasecmp(F.c_str(), "local", 5) == 0 && F.size() == 6 && F[5] >= '0' && F[5] <= '7') {
      Facility = 128 + 8 * (F[5] - '0');
    } else if (strcasecmp(F.c_str(), "user") == 0) {
      Facility = 8;
    } else if (strcasecmp(F.c_str(), "daemon") == 0) {
      Facility = 24;
    } else {
      long N = 0;
      if (KSchedParamReadLong(F.c_str(), 10, &N, EMsg) == FAILURE)
        return FAILURE;
      if (N < 0 || N > KSCHED_FACILITY_MAX)
        return KSchedParamFail(EMsg, "syslog facility %ld is outside 0 to %d", N,
                               KSCHED_FACILITY_MAX);
      Facility = (int)N;
    }
  }
  S->UseSyslog = KUBoolFromString(Flag.c_str(), FALSE);
  if (Facility >= 0)
    S->SyslogFacility = (unsigned char)Facility;
  // Turning syslog off must stop the messages too, not only skip the next opening.
  if (S->UseSyslog != TRUE)
    S->SyslogActive = FALSE;
  KOSSyslogInit(S);
  return SUCCESS;
}

// NOTIFICATIONPROGRAM and FEEDBACKPROGRAM: the program must exist and be executable, else the
// slot is emptied.
static int __SetActionProgram(ksched_t *S, KCfgParamEnum PIndex, const char *Value, char *EMsg)
{
  int Slot = (PIndex == kcoNotificationProgram) ? kactAdminEvent : kactJobFB;
  if (KSchedParamCopyWhole(S->Action[Slot], sizeof(S->Action[Slot]), Value, EMsg) == FAILURE)
    return FAILURE;
  std::string Path = Value;
  if (Value[0] != '/') {
    Path = S->ToolsDir;
    if (!Path.empty() && Path.back() != '/')
      Path += '/';
    Path += Value;
  }
  kbool_t IsExe = FALSE;
  if (KFUGetInfo(Path.c_str(), nullptr, nullptr, &IsExe, nullptr) == SUCCESS && IsExe == TRUE)
    return SUCCESS;
  if (PIndex == kcoNotificationProgram) {
    KLOG(1, fCONFIG, klALERT, "invalid action program '%s' requested\n", Path);
    KLOGEVENT(KWM_DISABLING_ACTION_PROGRAM, Value);
    S->Action[Slot][0] = '\0';
    KMBAdd(&S->MB, "notification program is invalid", nullptr, kmbtAnnotation,
           KSched.Time + KSCHED_NOTICE_DAY, 0, nullptr);
  } else {
    KLOGEVENT(KWM_DISABLING_JOB_FB_PROGRAM, Value, Path);
    S->Action[Slot][0] = '\0';
  }
  return SUCCESS;
}

// MAILPROGRAM: "<program>", "@<domain>" or "<program>@<domain>".
static int __SetMailProgram(ksched_t *S, const char *Value, char *EMsg)
{
  const char *At = strchr(Value, '@');
  std::string Program = (At != nullptr) ? std::string(Value, (size_t)(At - Value)) : Value;
  if ((int)Program.size() >= KMAX_LINE || (At != nullptr && (int)strlen(At + 1) >= KMAX_LINE))
    return KSchedParamFail(EMsg, "'%.64s...' is too long (at most %d characters)", Value,
                           KMAX_LINE - 1);
  if (At != Value)
    KUStrCpy(S->Action[kactMail], Program.c_str(), KMAX_LINE);
  if (At != nullptr)
    KUStrCpy(S->DefaultMailDomain, At + 1, sizeof(S->DefaultMailDomain));
  return SUCCESS;
}

// TRIGCHECKTIME: "<single>" or "<total>,<single>", durations. The limits are kept in
// milliseconds, the unit the trigger pass reads.
static int __SetTrigCheckTime(ksched_t *S, const char *Value, char *EMsg)
{
  const char *Comma = strchr(Value, ',');
  long Total = 0, Single = 0;
  if (Comma == nullptr) {
    if (KSchedParamReadTime(Value, &Single, EMsg) == FAILURE)
      return FAILURE;
    S->MaxTrigCheckTotalTime = KSCHED_TRIG_NO_TOTAL;
  } else {
    std::string First(Value, (size_t)(Comma - Value));
    if (KSchedParamReadTime(First.c_str(), &Total, EMsg) == FAILURE ||
        KSchedParamReadTime(Comma + 1, &Single, EMsg) == FAILURE)
      return FAILURE;
    S->MaxTrigCheckTotalTime = Total * 1000;
  }
  S->MaxTrigCheckSingleTime = Single * 1000;
  return SUCCESS;
}

// RECORDEVENTLIST: "all", a replacing list, or with "+" an addition to the current list.
static int __SetRecordEventList(ksched_t *S, const char *Value)
{
  if (strcasecmp(Value, "all") == 0) {
    for (int E = 1; E < krelLAST; E++)
      bmset(&S->RecordEventList, E);
    return SUCCESS;
  }
  if (strchr(Value, '+') == nullptr)
    bmclear(&S->RecordEventList);
  std::string Copy = Value;
  char *Ptr = nullptr;
  for (char *Tok = strtok_r(Copy.data(), "+,: \t\n", &Ptr); Tok != nullptr;
       Tok = strtok_r(nullptr, "+,: \t\n", &Ptr)) {
    int E = KUGetIndexCI(Tok, KRecordEventType, FALSE, 0);
    bmset(&S->RecordEventList, E);
    if (E == krelAllSchedCommand)
      bmset(&S->RecordEventList, krelSchedCommand);
  }
  return SUCCESS;
}

// REALTIMEDBOBJECTS: "all" adds the live object types, "none" clears, a list replaces.
static int __SetRealTimeDBObjects(ksched_t *S, const char *Value)
{
  if (Value[0] == '\0')
    return SUCCESS;
  if (strcasecmp(Value, "all") == 0) {
    for (int T : {kxoJob, kxoNode, kxoRsv, kxoTrig, kxoxVM, kxoxVC})
      bmset(&S->RealTimeDBObjects, T);
  } else if (strcasecmp(Value, "none") == 0) {
    bmclear(&S->RealTimeDBObjects);
  } else {
    bmfromstring(Value, KXO, &S->RealTimeDBObjects, ",:");
  }
  return SUCCESS;
}

// A profile step count or size, clamped at its compiled limit.
static int __SetStep(ksched_t *S, KCfgParamEnum PIndex, int Requested, long *Field)
{
  int V = 0;
  __KSchedConfigMINInt(S, PIndex, Requested, KSCHED_MAX_STEP, &V);
  *Field = V;
  return SUCCESS;
}

// PROFILEGRANULARITY: a percentage g gives the thresholds 1 + g/100 and 1 - g/100.
static int __SetProfileGranularity(ksched_t *S, const char *Value, char *EMsg)
{
  double G = 0.0;
  if (KSchedParamReadDouble(Value, &G, EMsg) == FAILURE)
    return FAILURE;
  if (G < 0.0)
    G = 0.0;
  S->StatMaxThreshold = 1.0 + G / 100.0;
  S->StatMinThreshold = 1.0 - G / 100.0;
  return SUCCESS;
}

// STOREJOBSUBMISSION: with TRUE the archive directory under the statistics directory.
static int __SetStoreSubmission(ksched_t *S, KCfgParamEnum PIndex, const char *Value)
{
  S->StoreSubmission = KUBoolFromString(Value, FALSE);
  if (S->StoreSubmission == TRUE) {
    std::string Dir = KStat.StatDir;
    if (!Dir.empty() && Dir.back() != '/')
      Dir += '/';
    Dir += "jobarchive";
    KOMkDir(Dir.c_str(), 0755);
  }
  KSchedParamLogBool(PIndex, S->StoreSubmission);
  return SUCCESS;
}

int KSchedProcessLogParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double /* DVal */,
                          char *SVal, char **SArray, const char * /* IndexName */, char *EMsg)
{
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoLogFile:
    return __SetLogFile(S, Value, EMsg);
  case kcoLogFileMaxSize:
    return __SetLogFileMaxSize(S, IVal, EMsg);
  case kcoLogFileRollDepth:
    if (IVal < 0)
      return KSchedParamFail(EMsg, "depth %d is negative", IVal);
    S->LogFileRollDepth = IVal;
    return SUCCESS;
  case kcoLogFacility:
    return __SetLogFacility(PIndex, SArray, EMsg);
  case kcoLogPermissions:
    return __SetLogPermissions(S, Value, EMsg);
  case kcoLogLevelOverride:
    return KSchedParamSetBool(&S->LogLevelOverride, PIndex, Value, false);
  case kcoLogRollAction:
    return __SetLogRollAction(S, Value, EMsg);
  case kcoUseSyslog:
    return __SetUseSyslog(S, Value, EMsg);
  case kcoJobStartLogLevel:
    __SetLevel(PIndex, &S->JobStartThreshold, IVal);
    return SUCCESS;
  case kcoAdminEventAggregationTime:
    return KSchedParamSetTime(&S->AdminEventAggregationTime, Value, EMsg);
  case kcoNotificationProgram:
  case kcoFeedbackProgram:
    return __SetActionProgram(S, PIndex, Value, EMsg);
  case kcoMailProgram:
    return __SetMailProgram(S, Value, EMsg);
  case kcoMailFromAddr:
    return KSchedParamCopyWhole(S->MailFromAddr, sizeof(S->MailFromAddr), Value, EMsg);
  case kcoTrigCheckTime:
    return __SetTrigCheckTime(S, Value, EMsg);
  case kcoTrigEvalLimit: {
    long N = 0;
    if (KSchedParamReadLong(Value, 10, &N, EMsg) == FAILURE)
      return FAILURE;
    S->TrigEvalLimit = (N < 0) ? 0 : (N > 1000000000L) ? 1000000000 : (int)N;
    return SUCCESS;
  }
  case kcoTrigFlags:
    bmclear(&S->TrigPolicyFlags);
    bmfromstring(Value, KTrigPolicyFlag, &S->TrigPolicyFlags, nullptr);
    return SUCCESS;
  case kcoRemoveTrigOutputFiles:
    return KSchedParamSetBool(&S->RemoveTrigOutputFiles, PIndex, Value, false);
  case kcoForceTrigJobsIdle:
    return KSchedParamSetBool(&S->ForceTrigJobsIdle, PIndex, Value, false);
  case kcoDisableThresholdTriggers:
    KSchedParamSetBool(&S->DisableThresholdTrigs, PIndex, Value, false);
    if (S->DisableThresholdTrigs == TRUE)
      bmset(&S->RecordEventList, krelTrigThreshold);
    return SUCCESS;
  case kcoInternalTVarPrefix:
    S->TVarPrefix = Value;
    return SUCCESS;
  case kcoRecordEventList:
    return __SetRecordEventList(S, Value);
  case kcoEventFileFormat:
    if (Value[0] != '\0')
      KStat.EventFileFormat = (KEventFileFormatEnum)KUGetIndex(Value, KEventFileFormatType, FALSE,
                                                               keffWiki);
    return SUCCESS;
  case kcoEventFileRollDepth:
    if (IVal < 0)
      return KSchedParamFail(EMsg, "depth %d is negative", IVal);
    KStat.EventFileRollDepth = IVal;
    return SUCCESS;
  case kcoWikiEvents:
    KStat.EventFileFormat = (KUBoolFromString(Value, FALSE) == TRUE) ? keffWiki : keffWhiteSpace;
    return SUCCESS;
  case kcoRealTimeDBObjects:
    return __SetRealTimeDBObjects(S, Value);
  case kcoStatProcMin:
    KStat.P.MinProc = IVal;
    return SUCCESS;
  case kcoStatProcMax:
    KStat.P.MaxProc = IVal;
    return SUCCESS;
  case kcoStatProcStepCount:
    return __SetStep(S, PIndex, IVal, &KStat.P.ProcStepCount);
  case kcoStatProcStepSize:
    return __SetStep(S, PIndex, IVal, &KStat.P.ProcStepSize);
  case kcoStatTimeMin:
    return KSchedParamSetTime(&KStat.P.MinTime, Value, EMsg);
  case kcoStatTimeMax:
    return KSchedParamSetTime(&KStat.P.MaxTime, Value, EMsg);
  case kcoStatTimeStepCount:
    return __SetStep(S, PIndex, IVal, &KStat.P.TimeStepCount);
  case kcoStatTimeStepSize:
    return __SetStep(S, PIndex, IVal, &KStat.P.TimeStepSize);
  case kcoProfileGranularity:
    return __SetProfileGranularity(S, Value, EMsg);
  case kcoStoreJobSubmission:
    return __SetStoreSubmission(S, PIndex, Value);
  case kcoReportProfStatsAsChild:
    return KSchedParamSetBool(&S->ReportProfileStatsAsChild, PIndex, Value, false);
  case kcoExtendedJobTracking:
    return KSchedParamSetBool(&S->ExtendedJobTracking, PIndex, Value, false);
  case kcoTrackSuspendedJobUsage:
    return KSchedParamSetBool(&S->TrackSuspendedJobUsage, PIndex, Value, true);
  case kcoTrackUserIO:
    return KSchedParamSetBool(&S->TrackUserIO, PIndex, Value, true);
  default:
    return KSCHED_PARAM_NOCASE;
  }
}
