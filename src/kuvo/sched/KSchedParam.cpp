// Scheduler-level configuration parameters: the common frame of KSchedProcessOConfig, the
// bounded assignments, and the parameters that the start-up load applies early (log, spool,
// statistics, tools and checkpoint paths, log level, and the table sizes fixed at start-up).
#include "KSchedParam.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KCfgParam.h"
#include "KNodeDir.h"
#include "KCfg.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KSchedAttr.h"
#include "KSchedParamClient.h"
#include "KSchedParamCycle.h"
#include "KSchedParamFamily.h"
#include "KSchedParamJob.h"
#include "KSchedParamLife.h"
#include "KSchedParamLog.h"
#include "KSchedParamNode.h"
#include "KSchedParamRM.h"
#include "KSchedParamServer.h"
#include "KSchedParamVM.h"
#include "KStatDir.h"
#include "KSysDir.h"
#include "KUKey.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

#define KSCHED_CFG_MB_LIFETIME 31536000L // seconds an out-of-range notice stays on KSched.MB

// The parameter's name for messages.
static const char *__PName(KCfgParamEnum PIndex)
{
  // Compared as an integer: a value read from outside may lie beyond the enumeration's range.
  const int I = static_cast<int>(PIndex);
  const char *N = (I >= 0 && I < KMAX_PARAMNAME) ? KParam[I] : nullptr;
  return (N != nullptr) ? N : "[NONE]";
}

// A path value is absolute when it begins with "/" or "~".
static bool __IsAbsolute(const char *Path)
{
  return Path[0] == '/' || Path[0] == '~';
}

// Dst = A + B + C when the whole text fits in DstSize bytes; a path is never applied cut.
// FALSE, Dst unchanged, when it does not fit.
static bool __Join(char *Dst, int DstSize, const char *A, const char *B, const char *C = "")
{
  std::string Path = std::string(A) + B + C;
  if ((int)Path.size() >= DstSize) {
    KLOG(1, fCONFIG, klALERT, "path '%s' is too long (at most %d characters)\n", Path, DstSize - 1);
    return false;
  }
  memcpy(Dst, Path.c_str(), Path.size() + 1);
  return true;
}

// Dst = Base + Value for a relative value, Value for an absolute one; a trailing "/" is added
// when WithSlash and the value does not end with one. FALSE, Dst unchanged, when too long.
static bool __MakeDir(char *Dst, int DstSize, const char *Base, const char *Value, bool WithSlash)
{
  size_t VLen = strlen(Value);
  const char *Slash = (WithSlash && (VLen == 0 || Value[VLen - 1] != '/')) ? "/" : "";
  return __Join(Dst, DstSize, __IsAbsolute(Value) ? "" : Base, Value, Slash);
}

// Adds the out-of-range notice Text to S's messages for a year and logs the catalogue line.
static void __ReportClamp(ksched_t *S, KCfgParamEnum PIndex, const char *Text, long Requested,
                          long Limit)
{
  char RBuf[32], LBuf[32];
  snprintf(RBuf, sizeof(RBuf), "%ld", Requested);
  snprintf(LBuf, sizeof(LBuf), "%ld", Limit);
  KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, __PName(PIndex), RBuf, LBuf);
  if (S != nullptr)
    KMBAdd(&S->MB, Text, nullptr, kmbtOther, KSched.Time + KSCHED_CFG_MB_LIFETIME, 0, nullptr);
}

int __KSchedConfigMINLong(ksched_t *S, KCfgParamEnum PIndex, long Requested, long Limit,
                          long *ToSet)
{
  if (ToSet == nullptr)
    return FAILURE;
  if (Requested <= Limit) {
    *ToSet = Requested;
    return SUCCESS;
  }
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "ERROR:    requested %s %ld is greater than precompiled limit (%ld)\n",
           __PName(PIndex), Requested, Limit);
  __ReportClamp(S, PIndex, Text, Requested, Limit);
  *ToSet = Limit;
  return SUCCESS;
}

int __KSchedConfigMINInt(ksched_t *S, KCfgParamEnum PIndex, int Requested, int Limit, int *ToSet)
{
  if (ToSet == nullptr)
    return FAILURE;
  if (Requested <= Limit) {
    *ToSet = Requested;
    return SUCCESS;
  }
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "ERROR:    requested %s %d is greater than precompiled limit (%d)\n",
           __PName(PIndex), Requested, Limit);
  __ReportClamp(S, PIndex, Text, Requested, Limit);
  *ToSet = Limit;
  return SUCCESS;
}

// -- the early parameters

// LOGDIR: the directory ("~" expanded), then the log reopened there unless the log file is
// absolute. FAILURE, nothing changed, when the directory or the log path cannot be used.
static int __SetLogDir(ksched_t *S, const char *Value, char *EMsg)
{
  char Given[KMAX_LINE];
  char Dir[KMAX_LINE];
  if (KSchedParamExpandHome(Value, Given, sizeof(Given), EMsg) == FAILURE ||
      !__MakeDir(Dir, sizeof(Dir), S->VarDir, Given, true))
    return FAILURE;
  char Path[KMAX_LINE];
  const char *File = (S->LogFile[0] == '\0') ? "kuvo.log" : S->LogFile;
  bool Reopen = !__IsAbsolute(S->LogFile);
  if (Reopen && KSchedLogPath(Dir, File, Path, sizeof(Path), EMsg) == FAILURE)
    return FAILURE;
  memcpy(S->LogDir, Dir, strlen(Dir) + 1);
  if (Reopen)
    KLogInitialize(Path, -1, S->Iteration);
  return SUCCESS;
}

// LOGLEVEL: the live threshold, traced before and after.
static void __SetLogLevel(KCfgParamEnum PIndex, int Level)
{
  KLOG(3, fCONFIG, klTRACE1, "changing old %s value (%d)\n", __PName(PIndex),
       klog.Threshold.load());
  klog.Threshold = Level;
  KLOG(3, fCONFIG, klTRACE1, "new %s value (%d)\n", __PName(PIndex), Level);
}

// SPOOLDIR: a relative value is placed under the home directory as it is (no trailing "/").
static void __SetSpoolDir(ksched_t *S, const char *Value)
{
  if (__IsAbsolute(Value)) {
    KSchedSetAttr(S, ksaSpoolDir, (void **)Value, kdfString, kSet);
    return;
  }
  __Join(S->SpoolDir, sizeof(S->SpoolDir), S->VarDir, "/", Value);
}

// PROFILEDURATION: an interval that divides a day, then fresh profile statistics.
static void __SetProfileDuration(const char *Value)
{
  long D = KUTimeFromString(Value);
  // A duration of 0 or below would never divide a day.
  if (D <= 0)
    D = 1800;
  long Given = D;
  while (D > 1 && 86400 % D != 0)
    D--;
  KStat.P.IStatDuration = (int)D;
  KStatDirPInitialize(nullptr, TRUE, ksoCred);
  if (D != Given) {
    char Buf[KMAX_NAME];
    KULToTString(D, Buf);
    KLOGEVENT(KWM_INVALID_PROFILEDURATION_VAL, Buf);
  }
}

// A value a case refused: the previous value stays and the reason is logged (a secret
// parameter's reason is not shown, it may quote the value). Cases that log their own refusal
// leave EMsg empty. FAILURE.
static int __Refused(KCfgParamEnum PIndex, const char *EMsg)
{
  if (EMsg[0] == '\0')
    return FAILURE;
  KLOGEVENT(KWM_CONFIG_PARAM_INVALID, __PName(PIndex));
  KLOG(1, fCONFIG, klERROR, "parameter %s not applied: %s\n", __PName(PIndex),
       KCfgParamIsSecret(__PName(PIndex)) ? "*****" : EMsg);
  return FAILURE;
}

// True for the parameters that size tables and statistics fixed at start-up.
static bool __IsStartUpOnly(KCfgParamEnum PIndex)
{
  switch (PIndex) {
  case kcoJobMaxNodeCount:
  case kcoJobMaxTaskCount:
  case kcoMaxGMetric:
  case kcoMaxGRes:
  case kcoMaxJob:
  case kcoMaxNode:
  case kcoProfileCount:
  case kcoProfileDuration:
    return true;
  default:
    return false;
  }
}

int KSchedProcessOConfig(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                         char **SArray, const char *IndexName)
{
  if (S == nullptr || (int)PIndex < 0 || (int)PIndex >= KMAX_CFGPARAM)
    return FAILURE;

  // Values of string rows are never null past this point.
  const char *Value = (SVal != nullptr) ? SVal : "";

  if (__IsStartUpOnly(PIndex) && S->Iteration != -1) {
    KLOG(3, fCONFIG, klTRACE1, "parameter %s is only applied at start-up\n", __PName(PIndex));
    return SUCCESS;
  }

  switch (PIndex) {
  case kcoCheckpointFile:
    __MakeDir(KCP.CPFileName, sizeof(KCP.CPFileName), S->VarDir, Value, false);
    break;

  case kcoEnableClusterMonitor:
  case kcoJobCfg:
    // Recognised without an effect of their own: JOBCFG lines belong to the template loader.
    break;

  case kcoJobMaxTaskCount:
    if (Value[0] == '\0')
      break;
  {
    // Stored one above the configured count, so the count itself must leave room for that.
    long N = 0;
    char EMsg[KMAX_LINE] = "";
    if (KSchedParamReadRange(Value, 10, INT_MIN, INT_MAX - 1, &N, EMsg) == FAILURE)
      return __Refused(PIndex, EMsg);
    S->JobMaxTaskCount = (int)N + 1;
    KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, __PName(PIndex), Value);
  } break;

  case kcoLogDir: {
    char EMsg[KMAX_LINE] = "";
    if (__SetLogDir(S, Value, EMsg) == FAILURE)
      return __Refused(PIndex, EMsg);
  } break;

  case kcoLogLevel:
    __SetLogLevel(PIndex, IVal);
    break;

  case kcoMaxGMetric:
    S->M[kxoxGMetric] = IVal;
    break;

  case kcoMaxGRes:
    S->M[kxoxGRes] = IVal;
    break;

  case kcoMaxNode:
    if (KNodeDirAllocate(IVal) == FAILURE) {
      KLOG(0, fCONFIG, klFATAL, "cannot allocate the node table for %d nodes\n", IVal);
      S->ConfigExitStatus = 1;
      return FAILURE;
    }
    break;

  case kcoProfileCount:
    KStat.P.MaxIStatCount = IVal;
    break;

  case kcoProfileDuration:
    __SetProfileDuration(Value);
    break;

  case kcoSchedToolsDir:
    if (__MakeDir(S->ToolsDir, sizeof(S->ToolsDir), S->InstDir, Value, true))
      KUAddToPathList(S->ToolsDir);
    break;

  case kcoSpoolDir:
    __SetSpoolDir(S, Value);
    break;

  case kcoStatDir:
    if (__MakeDir(KStat.StatDir, sizeof(KStat.StatDir), S->VarDir, Value, true) &&
        S->Reload == TRUE)
      KSysDirStatOpenFile(KSched.Time, nullptr);
    break;

  default: {
    // The families: each applies its own indexes and passes the others on.
    char EMsg[KMAX_LINE] = "";
    int Rc = KSchedProcessServerParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessLogParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessClientParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessRMParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessJobParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessLifeParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessCycleParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessNodeParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      Rc = KSchedProcessVMParam(S, PIndex, IVal, DVal, SVal, SArray, IndexName, EMsg);
    if (Rc == KSCHED_PARAM_NOCASE)
      return FAILURE;
    if (Rc == FAILURE)
      return __Refused(PIndex, EMsg);
  } break;
  }

  S->ParamSpecified[PIndex] = 1;
  return SUCCESS;
}
