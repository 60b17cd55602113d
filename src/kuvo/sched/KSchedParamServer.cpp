// Server identity, directories, checkpoint and process parameters.
#include "KSchedParamServer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KCPSpool.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNAllocPluginDir.h"
#include "KSchedAttr.h"
#include "KSchedParamFamily.h"
#include "KSysDir.h"
#include "KTelemetry.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KSCHED_MAX_TPSIZE 64           // largest client thread pool
#define KSCHED_CP_NEVER 2140000000L    // checkpoint records that never expire

// SERVERPORT: also the user-interface port (one above) unless that was configured.
static int __SetServerPort(ksched_t *S, int Port, char *EMsg)
{
  if (Port < 1 || Port > KSCHED_MAX_PORT)
    return KSchedParamFail(EMsg, "port %d is outside 1 to %d", Port, KSCHED_MAX_PORT);
  S->ServerPort = Port;
  if (S->ClientUIPortSet != TRUE && Port < KSCHED_MAX_PORT)
    S->ClientUIPort = Port + 1;
  return SUCCESS;
}

// SERVERMODE: an unknown name keeps the mode; SLAVE pauses scheduling.
static int __SetServerMode(ksched_t *S, const char *Value)
{
  int M = KUGetIndexCI(Value, KSchedMode, FALSE, (int)S->Mode);
  S->Mode = (KSchedModeEnum)M;
  S->SpecMode = (KSchedModeEnum)M;
  if (M == ksmSlave)
    S->State = kssmPaused;
  return SUCCESS;
}

// SERVERHOMEDIR: the home (configuration) directory and the working directory. Both are
// process-wide and every relative path of the server depends on them, so they change only
// during the start-up load, never under a running server's threads.
static int __SetHomeDir(ksched_t *S, const char *Value, char *EMsg)
{
  if (S->Iteration != -1)
    return KSchedParamFail(EMsg, "the home directory can only be set at start-up");
  // One byte is kept for the "/" the attribute appends.
  if (Value[0] == '\0' || strlen(Value) + 1 >= sizeof(S->CfgDir))
    return KSchedParamFail(EMsg, "directory '%.64s' is empty or too long", Value);
  return KSchedSetAttr(S, ksaHomeDir, (void **)Value, kdfString, kSet);
}

// PLUGINDIR: the directory node-allocation plug-ins load from (default: the home's "lib").
// Code is loaded from it, so it is an absolute path without ".." parts, set only while the
// server starts; its owner and mode are checked when a plug-in is loaded.
static int __SetPluginDir(ksched_t *S, const char *Value, char *EMsg)
{
  if (S->Iteration != -1)
    return KSchedParamFail(EMsg, "the plug-in directory can only be set at start-up");
  const std::string Dir(Value);
  if (Dir.empty() || Dir[0] != '/' || Dir.size() >= 4096)
    return KSchedParamFail(EMsg, "plug-in directory '%.64s' must be an absolute path", Value);
  const std::string Padded = Dir + "/";
  if (Padded.find("/../") != std::string::npos || Padded.find("/./") != std::string::npos)
    return KSchedParamFail(EMsg, "plug-in directory '%.64s' must not hold '.' or '..' parts",
                           Value);
  KNAllocPluginDirSetLibDir(Dir);
  return SUCCESS;
}

// CHECKPOINTDIR: an empty (or blank) value means the default state directory: taken as
// written it would put every job's spool file at the root of the file system.
static int __SetCheckpointDir(ksched_t *S, const char *Value, char *EMsg)
{
  if (Value[strspn(Value, " \t")] == '\0') {
    std::string State = std::string(S->VarDir) + "state";
    KLOG(1, fCONFIG, klWARNING, "CHECKPOINTDIR is empty - using '%s'\n", State.c_str());
    return KSchedSetAttr(S, ksaCheckpointDir, reinterpret_cast<void **>(State.data()), kdfString,
                         kSet);
  }
  if (strlen(Value) >= sizeof(S->CheckpointDir))
    return KSchedParamFail(EMsg, "directory '%.64s...' is too long", Value);
  return KSchedSetAttr(S, ksaCheckpointDir, (void **)Value, kdfString, kSet);
}

// CHECKPOINTEXPIRATIONTIME: "-1" or a word of no limit means records never expire.
static int __SetCPExpiration(const char *Value, char *EMsg)
{
  if (strcmp(Value, "-1") == 0 || strstr(Value, "INFIN") != nullptr ||
      strstr(Value, "UNLIMITED") != nullptr || strstr(Value, "NONE") != nullptr) {
    KCP.CPExpirationTime = KSCHED_CP_NEVER;
    return SUCCESS;
  }
  return KSchedParamSetTime(&KCP.CPExpirationTime, Value, EMsg);
}

// UMASK: base from the prefix. The mask is a process-wide setting, changed only during the
// start-up load; a change while the server runs is kept for the next start.
static int __SetUMask(ksched_t *S, const char *Value, char *EMsg)
{
  long M = 0;
  if (KSchedParamReadLong(Value, 0, &M, EMsg) == FAILURE)
    return FAILURE;
  if (M < 0 || M > 0777)
    return KSchedParamFail(EMsg, "mask %s is outside 0 to 0777", Value);
  S->UMask = (int)M;
  if (S->Iteration == -1)
    KCPSpoolSetUMask(static_cast<unsigned int>(M));
  else
    KLOG(1, fCONFIG, klWARNING, "UMASK %s takes effect at the next start\n", Value);
  return SUCCESS;
}

// RESTARTINTERVAL and MEMREFRESHINTERVAL: "job:<count>" restarts after that many reported
// jobs; a duration restarts that long from now; a duration below 1 changes nothing.
static int __SetRestart(ksched_t *S, const char *Value, char *EMsg)
{
  const char *Colon = strchr(Value, ':');
  size_t HLen = (Colon != nullptr) ? (size_t)(Colon - Value) : strlen(Value);
  if (HLen == 3 && (strncmp(Value, "job", 3) == 0 || strncmp(Value, "JOB", 3) == 0)) {
    long Count = 0;
    std::string Tok = (Colon != nullptr) ? std::string(Colon + 1) : std::string();
    size_t Next = Tok.find(':');
    if (Next != std::string::npos)
      Tok.resize(Next);
    if (KSchedParamReadLong(Tok.c_str(), 10, &Count, EMsg) == FAILURE)
      return FAILURE;
    KUStrCpy(S->RecycleArgs, "savestate", sizeof(S->RecycleArgs));
    S->RestartJobCount = Count;
    return SUCCESS;
  }
  long T = 0;
  if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
    return FAILURE;
  if (T < 1)
    return SUCCESS;
  KUStrCpy(S->RecycleArgs, "savestate", sizeof(S->RecycleArgs));
  S->RestartTime = KSched.Time + T;
  KLOG(3, fCONFIG, klTRACE1, "sched recycle time set to %ld seconds\n", T);
  return SUCCESS;
}

// THREADPOOLSIZE: above the limit the limit is used, with a notice on the scheduler.
static void __SetThreadPoolSize(ksched_t *S, int Size)
{
  S->TPSize = Size;
  if (Size <= KSCHED_MAX_TPSIZE)
    return;
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "Requested thread pool size %d is too high.Size cannot exceed %d.\n",
           Size, KSCHED_MAX_TPSIZE);
  char V[32], L[32];
  snprintf(V, sizeof(V), "%d", Size);
  snprintf(L, sizeof(L), "%d", KSCHED_MAX_TPSIZE);
  KLOGEVENT(KWM_INVALID_THREADPOOL_SIZE, V, L);
  KMBAdd(&S->MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
  S->TPSize = KSCHED_MAX_TPSIZE;
}

// RMPOLLINTERVAL: "<max>" or "<min>,<max>", both durations.
static int __SetRMPoll(ksched_t *S, const char *Value, char *EMsg)
{
  const char *Comma = strchr(Value, ',');
  long Min = 0, Max = 0;
  if (Comma == nullptr) {
    if (KSchedParamReadTime(Value, &Max, EMsg) == FAILURE)
      return FAILURE;
  } else {
    std::string First(Value, (size_t)(Comma - Value));
    if (KSchedParamReadTime(First.c_str(), &Min, EMsg) == FAILURE ||
        KSchedParamReadTime(Comma + 1, &Max, EMsg) == FAILURE)
      return FAILURE;
  }
  // A negative wait would make the main loop iterate without pause; a minimum above the
  // maximum cannot both hold.
  if (Min < 0 || Max < 0)
    return KSchedParamFail(EMsg, "poll interval '%s' is negative", Value);
  if (Min > Max)
    return KSchedParamFail(EMsg, "poll interval '%s' has its minimum above its maximum", Value);
  S->MinRMPollInterval = Min;
  S->MaxRMPollInterval = Max;
  return SUCCESS;
}

// MAXJOB: the job lists are sized once, before the first iteration (the frame gates it).
static int __SetMaxJob(ksched_t *S, int MaxJob, char *EMsg)
{
  if (MaxJob < 1)
    return KSchedParamFail(EMsg, "job table size %d is not positive", MaxJob);
  if (KSysDirAllocJobTable(MaxJob) == FAILURE) {
    KLOG(0, fCONFIG, klFATAL, "cannot allocate the job table for %d jobs\n", MaxJob);
    S->ConfigExitStatus = 1;
    return FAILURE;
  }
  return SUCCESS;
}

int KSchedProcessServerParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double /* DVal */,
                             char *SVal, char ** /* SArray */, const char * /* IndexName */,
                             char *EMsg)
{
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoServerName:
    return KSchedParamCopyWhole(S->Name, sizeof(S->Name), Value, EMsg);
  case kcoServerHost:
    return KSchedParamCopyWhole(S->ServerHost, sizeof(S->ServerHost), Value, EMsg);
  case kcoServerPort:
    return __SetServerPort(S, IVal, EMsg);
  case kcoServerMode:
    return __SetServerMode(S, Value);
  case kcoServerHomeDir:
    return __SetHomeDir(S, Value, EMsg);
  case kcoPluginDir:
    return __SetPluginDir(S, Value, EMsg);
  case kcoCheckpointDir:
    return __SetCheckpointDir(S, Value, EMsg);
  case kcoSpoolDirKeepTime:
    return KSchedParamSetTime(&S->SpoolDirKeepTime, Value, EMsg);
  case kcoCheckpointInterval:
    return KSchedParamSetTime(&KCP.CPInterval, Value, EMsg);
  case kcoCheckpointExpirationTime:
    return __SetCPExpiration(Value, EMsg);
  case kcoCheckpointWithDatabase:
    // Where saved state goes is no place for a guess: a word that is neither true nor false
    // is refused and the mode stays as it was, instead of falling back to the file unseen.
    if (KUBoolFromString(Value, TRUE) != KUBoolFromString(Value, FALSE))
      return KSchedParamFail(EMsg,
                             "'%s' is not TRUE or FALSE; the checkpoint stays in the %s",
                             (Value != nullptr) ? Value : "",
                             (KCP.UseDatabase == TRUE) ? "database" : "checkpoint file");
    return KSchedParamSetBool(&KCP.UseDatabase, PIndex, Value, false);
  case kcoCheckpointAllAccountLists:
    return KSchedParamSetBool(&KCP.CheckPointAllAccountLists, PIndex, Value, false);
  case kcoEnableCPJournal:
    return KSchedParamSetBool(&KCP.UseSubmitJournal, PIndex, Value, true);
  case kcoLimitedJobCP:
    return KSchedParamSetBool(&S->LimitedJobCP, PIndex, Value, false);
  case kcoLimitedNodeCP:
    return KSchedParamSetBool(&S->LimitedNodeCP, PIndex, Value, false);
  case kcoLoadAllJobCP:
    return KSchedParamSetBool(&S->LoadAllJobCP, PIndex, Value, false);
  case kcoFullJobTrigCP:
    return KSchedParamSetBool(&S->FullJobTrigCP, PIndex, Value, false);
  case kcoUseCPRsvNodeList:
    return KSchedParamSetBool(&S->UseCPRsvNodeList, PIndex, Value, false);
  case kcoJobCTruncateNLCP:
    return KSchedParamSetBool(&S->JobCTruncateNLCP, PIndex, Value, true);
  case kcoLockFile:
    return KSchedParamCopyWhole(S->LockFile, sizeof(S->LockFile), Value, EMsg);
  case kcoHALockCheckTime:
    return KSchedParamSetTime(&S->HALockCheckTime, Value, EMsg);
  case kcoHALockUpdateTime:
    return KSchedParamSetTime(&S->HALockUpdateTime, Value, EMsg);
  case kcoHAPollInterval:
    return KSchedParamSetTime(&S->HAPollInterval, Value, EMsg);
  case kcoUMask:
    return __SetUMask(S, Value, EMsg);
  case kcoMountPointCheckInterval:
    if (KSchedParamSetTime(&S->MountPointCheckInterval, Value, EMsg) == FAILURE)
      return FAILURE;
    if (S->MountPointUsageThreshold <= 0.0)
      S->MountPointUsageThreshold = 0.9;
    return SUCCESS;
  case kcoMountPointCheckThreshold:
    if (IVal < 1 || IVal > 100)
      return KSchedParamFail(EMsg, "threshold %d is outside 1 to 100 (percent)", IVal);
    S->MountPointUsageThreshold = IVal / 100.0;
    return SUCCESS;
  case kcoStopIteration:
    S->StopIteration = IVal;
    return SUCCESS;
  case kcoStepCount:
    S->StepCount = IVal;
    return SUCCESS;
  case kcoMaxSleepIteration:
    S->MaxSleepIteration = IVal;
    return SUCCESS;
  case kcoSideBySide:
    return KSchedParamSetBool(&S->SideBySide, PIndex, Value, false);
  case kcoDisableScheduling: {
    kbool_t B = KUBoolFromString(Value, FALSE);
    if (B == TRUE)
      S->State = kssmPaused;
    KSchedParamLogBool(PIndex, B);
    return SUCCESS;
  }
  case kcoRestartInterval:
  case kcoMemRefreshInterval:
    return __SetRestart(S, Value, EMsg);
  case kcoThreadPoolSize:
    __SetThreadPoolSize(S, IVal);
    return SUCCESS;
  case kcoTelemetry:
    if (S->Telemetry != nullptr)
      S->Telemetry->SetTypesEnabled(Value);
    return SUCCESS;
  case kcoTelemetryOutputFunctions:
    if (S->Telemetry != nullptr)
      S->Telemetry->SetFunctionsEnabled(Value);
    return SUCCESS;
  case kcoUseDatabase:
    // Only before the store is open: a running store is not swapped underneath its users.
    if (S->MDB == nullptr || S->MDB->DBType == kdbNONE)
      S->ReqKDBType = KUGetIndex(Value, KDBType, FALSE, kdbSQLite3);
    return SUCCESS;
  case kcoMaxJob:
    return __SetMaxJob(S, IVal, EMsg);
  case kcoMaxDepends:
    if (IVal < 0)
      return KSchedParamFail(EMsg, "dependency count %d is negative", IVal);
    S->M[kxoxDepends] = IVal;
    return SUCCESS;
  case kcoRMPollInterval:
    return __SetRMPoll(S, Value, EMsg);
  default:
    return KSCHED_PARAM_NOCASE;
  }
}
