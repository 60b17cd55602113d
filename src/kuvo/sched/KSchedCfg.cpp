// SCHEDCFG lines: the early pre-load of the configuration and the scheduler's attributes.
#include "KSchedCfg.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KCfg.h"
#include "KCfgConstraint.h"
#include "KCfgParam.h"
#include "KCfgText.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KSchedAttr.h"
#include "KSchedCfgShared.h"
#include "KSchedParam.h"
#include "KSchedParamFamily.h"
#include "KSysDir.h"
#include "KTrigDir.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KUArray.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Names of the database types a SCHEDCFG USEDATABASE may ask for, by KDBTypeEnum.
const char *KDBType[] = {"NONE", "INTERNAL", "ODBC", nullptr};

// Dst (KMAX_LINE bytes) = A + B, cut when longer (checked by the caller's later lookups).
static void __Join(char *Dst, const char *A, const char *B)
{
  KUStrCpy(Dst, A, KMAX_LINE);
  KUStrCat(Dst, B, KMAX_LINE);
}

// Loads Path through the file cache as a heap copy owned by the caller; null when unreadable.
static char *__LoadCopy(const char *Path)
{
  return KFULoad(Path, 1, kacmWrite, nullptr, nullptr, nullptr);
}

// The directory part of Path, up to and including its last "/", into Dir (KMAX_LINE bytes).
static void __DirOf(const char *Path, char *Dir)
{
  KUStrCpy(Dir, Path, KMAX_LINE);
  char *Slash = strrchr(Dir, '/');
  if (Slash != nullptr)
    Slash[1] = '\0';
  else
    Dir[0] = '\0';
}

// The parameters the start needs before the full load: the PID lock file, taken before
// anything is written, and the HA lock's check and heartbeat periods, which a standby uses
// while it waits for the lock (the full load only follows once it owns it). The first line
// of each counts, as in the full load.
static void __ApplyEarlyParameters()
{
  const struct {
    KCfgParamEnum P;
    const char *Name;
  } Early[] = {{kcoLockFile, "LOCKFILE"},
               {kcoHALockCheckTime, "HALOCKCHECKTIME"},
               {kcoHALockUpdateTime, "HALOCKUPDATETIME"}};
  for (const auto &[P, Name] : Early) {
    std::string Value(KMAX_LINE, '\0');
    char IName[KMAX_CFG_INAME] = "";
    if (KCfgGetParameter(KSched.ConfigBuffer, Name, nullptr, IName, Value.data(),
                         (int)Value.size(), false, nullptr) == FAILURE)
      continue;
    Value.resize(strlen(Value.c_str()));
    while (!Value.empty() && strchr(" \t\r", Value.back()) != nullptr)
      Value.pop_back();
    KSchedProcessOConfig(&KSched, P, 0, 0.0, Value.data(), nullptr, "");
  }
}

int KSchedPreLoadConfig()
{
  if (KSched.ConfigBuffer != nullptr)
    return FAILURE;

  // The configuration is read only from absolute places: a relative name is taken in the
  // configuration directory, never in the current one.
  char Path[KMAX_LINE];
  if (KSched.ConfigFile[0] == '/' || KSched.CfgDir[0] != '/')
    KUStrCpy(Path, KSched.ConfigFile, sizeof(Path));
  else
    __Join(Path, KSched.CfgDir, KSched.ConfigFile);

  char *Text = (Path[0] == '/') ? __LoadCopy(Path) : nullptr;
  if (Text == nullptr) {
    KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_WARNING, KSched.ConfigFile, "");
    char Dir[KMAX_LINE];
    __Join(Dir, KSched.CfgDir, "etc/");
    __Join(Path, Dir, "kuvo.cfg");
    if (Dir[0] == '/')
      Text = __LoadCopy(Path);
    if (Text == nullptr) {
      KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_WARNING, "kuvo.cfg", Dir);
      KUStrCpy(Path, KSched.SysCfgFile.empty() ? "/etc/kuvo.cfg" : KSched.SysCfgFile.c_str(),
               sizeof(Path));
      __DirOf(Path, Dir);
      Text = __LoadCopy(Path);
      if (Text == nullptr) {
        KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_WARNING, "kuvo.cfg", Dir);
        KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_ERROR);
        return FAILURE;
      }
    }
    KUStrCpy(KSched.CfgDir, Dir, sizeof(KSched.CfgDir));
    KUStrCpy(KSched.ConfigFile, Path, sizeof(KSched.ConfigFile));
  }

  KSched.ConfigBuffer = Text;
  KCfgAdjustBuffer(&KSched.ConfigBuffer, true, nullptr, false, true, false);

  char DatPath[KMAX_LINE];
  __Join(DatPath, KSched.CfgDir, "kuvo.dat");
  KUFree(&KSched.DatBuffer);
  if (KSched.CfgDir[0] == '/')
    KSched.DatBuffer = __LoadCopy(DatPath);
  if (KSched.DatBuffer == nullptr)
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "dat", DatPath, "");

  __ApplyEarlyParameters();
  KSchedLoadConfig(nullptr, true);
  return SUCCESS;
}

int KSchedLoadConfig(char *Buf, bool LimitedLoad)
{
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;

  char *Cursor = nullptr;
  char IName[KMAX_CFG_INAME] = "";
  char Value[KSCHEDCFG_VAL_SIZE];
  while (KCfgGetSVal(Text, &Cursor, "SCHEDCFG", IName, nullptr, Value, sizeof(Value), 0,
                     nullptr) == SUCCESS) {
    if (IName[0] != '\0') {
      KSchedSetAttr(&KSched, ksaName, (void **)IName, kdfString, kSet);
    }
    KSchedProcessConfig(&KSched, Value, LimitedLoad);
    IName[0] = '\0';
  }

  if (KCfgEnforceConstraints(false) == FAILURE)
    KSched.ConfigExitStatus = 1;
  return SUCCESS;
}

// Records an unreadable token on the scheduler's messages.
static void __NoteBadToken(ksched_t *S, const char *Token)
{
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "cannot parse attribute '%s'", Token);
  KMBAdd(&S->MB, Msg, "N/A", kmbtOther, KMAX_TIME, 1, nullptr);
}

// A SCHEDCFG attribute whose value cannot be used: the setting keeps its value, and the
// reason goes to the log and to the scheduler's messages.
static void __RefuseAttr(ksched_t *S, KSchedAttrEnum A, const char *Why)
{
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "SCHEDCFG attribute %s not applied: %s", KSchedAttr[A], Why);
  KLOG(1, fCONFIG, klWARNING, "%s\n", Msg);
  KMBAdd(&S->MB, Msg, "N/A", kmbtOther, KMAX_TIME, 1, nullptr);
}

// A job-id attribute: a decimal number from 0 to INT_MAX into *Field, else refused.
static void __SetJobID(ksched_t *S, KSchedAttrEnum A, const char *Value, int *Field)
{
  int64_t V = 0;
  char EMsg[KMAX_LINE];
  if (KUParseInt64(Value, 10, 0, INT_MAX, &V, nullptr, EMsg) != kunOK) {
    __RefuseAttr(S, A, EMsg);
    return;
  }
  *Field = (int)V;
}

static void __SetMode(ksched_t *S, const char *Value)
{
  if (S->ForceMode != ksmNONE)
    return;
  S->Mode = (KSchedModeEnum)KUGetIndexCI(Value, KSchedMode, FALSE, S->Mode);
  if (S->Mode == ksmTest)
    S->Mode = ksmMonitor;
  if (S->Mode == ksmSlave)
    S->State = kssmPaused;
  S->SpecMode = S->Mode;
  // A simulation start time read before the mode was known is applied at start-up by the
  // simulator (KSimDirApplyStartTime).
}

static void __SetVarList(ksched_t *S, char *Value)
{
  char *Ptr = nullptr;
  for (char *Item = KUStrTok(Value, ",", &Ptr); Item != nullptr;
       Item = KUStrTok(nullptr, ",", &Ptr)) {
    char *Eq = strchr(Item, '=');
    char *Payload = nullptr;
    if (Eq != nullptr) {
      *Eq = '\0';
      if (KUStrDup(&Payload, Eq + 1) == FAILURE)
        break;
    }
    if (KULLAdd(&S->VarList, Item, Payload, nullptr, (kfreefn_t)KUFree) == FAILURE) {
      KUFree(&Payload);
      break;
    }
  }
}

static void __SetTrigger(ksched_t *S, const char *Value, bool LimitedLoad)
{
  if (LimitedLoad || S->IsClient == TRUE)
    return;
  if (KTrigDirLoadString(&S->TList, Value, true, false, kxoSched, S->Name, nullptr, nullptr) == FAILURE ||
      S->TList == nullptr) {
    KLOGEVENT(KWM_INVALID_TRIGGER_DEFINITION, Value);
    return;
  }
  for (int I = 0; I < S->TList->NumItems; I++) {
    ktrig_t *T = (ktrig_t *)KUArrayListGetPtr(S->TList, I);
    if (KTrigIsValid(T) == TRUE)
      KTrigDirInitialize(T, TRUE);
  }
}

// Applies one attribute of a SCHEDCFG value: those the client programs read too through
// their shared reading, the server's own here.
static void __Apply(ksched_t *S, KSchedAttrEnum A, char *Value, bool LimitedLoad)
{
  // The home is entered as well as named, which the attribute setter does below.
  if (A != ksaHomeDir) {
    char Why[KMAX_LINE] = "";
    switch (KSchedCfgApplyShared(S, A, Value, Why)) {
    case kscsApplied: return;
    case kscsRefused: __RefuseAttr(S, A, Why); return;
    case kscsOther: break;
    }
  }

  // The attribute setter takes the text itself through its untyped pointer.
  void **V = (void **)Value;
  switch (A) {
  case ksaHALockFile:
  case ksaHomeDir:
  case ksaHTTPServerPort:
  case ksaSchedLockFile:
    KSchedSetAttr(S, A, V, kdfString, kSet);
    break;

  case ksaUseDatabase:
    // The store type the SQL store and the event and cache writers open their handles with.
    S->ReqKDBType = KUGetIndex(Value, KDBType, FALSE, kdbSQLite3);
    break;

  case ksaJobMaxNodeCount: {
    long N = strtol(Value, nullptr, 10);
    if (N > 0 && N < S->M[kxoNode])
      KSchedSetAttr(S, A, V, kdfString, kSet);
    break;
  }

  case ksaMaxJobID: __SetJobID(S, A, Value, &S->MaxJobCounter); break;
  case ksaMinJobID: __SetJobID(S, A, Value, &S->MinJobCounter); break;
  case ksaMaxRecordedCJobID: __SetJobID(S, A, Value, &S->MaxRecordedCJobID); break;
  case ksaMode: __SetMode(S, Value); break;

  case ksaRecoveryAction:
    S->RecoveryAction = (KRecoveryActionEnum)KUGetIndex(Value, KRecoveryAction, FALSE, krecaRestart);
    // The signal handlers belong to the server process; without it only the action is kept.
    KSysDirHandleSignals();
    break;

  case ksaTrigger: __SetTrigger(S, Value, LimitedLoad); break;
  case ksaVarList: __SetVarList(S, Value); break;

  default:
    KLOGEVENT(KWM_ATTRIBUTE_NOT_HANDLED, KSchedAttr[A]);
    break;
  }
}

int KSchedProcessConfig(ksched_t *S, char *Value, bool LimitedLoad)
{
  if (S == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;

  KSchedCfgEachAttr(
    Value, [&](KSchedAttrEnum A, char *AVal) { __Apply(S, A, AVal, LimitedLoad); },
    [S](const char *Tok) { __NoteBadToken(S, Tok); });
  return SUCCESS;
}
