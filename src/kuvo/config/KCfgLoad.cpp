// The start-up configuration load.
#include "KCfgLoad.h"
#include "KAMDir.h"
#include "KFSDir.h"
#include "KNodeDir.h"
#include "KCredDir.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KCfg.h"
#include "KCfgConstraint.h"
#include "KCfgLine.h"
#include "KCfgParam.h"
#include "KClientDir.h"
#include "KRMDir.h"
#include "KSRTable.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KCfgText.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedDir.h"
#include "KTJobDir.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#if __has_include("KCPLoad.h")
#include "KCPLoad.h"
#define KCFG_HAVE_CHECKPOINT_LOAD 1
#endif

static bool __Exists(const std::string &Path)
{
  struct stat SB;
  return stat(Path.c_str(), &SB) == 0 && S_ISREG(SB.st_mode);
}

// Finds the configuration file (see KSysLoadConfig). FAILURE, logged, when none exists.
static int __Locate(const char *CfgName, std::string *Path)
{
  std::string Dir = KCfgTextDir();
  std::string Candidate = (CfgName[0] == '/') ? CfgName : Dir.empty() ? "" : Dir + CfgName;
  if (!Candidate.empty() && __Exists(Candidate)) {
    *Path = Candidate;
    return SUCCESS;
  }
  if (!Dir.empty()) {
    Candidate = Dir + "etc/kuvo.cfg";
    if (__Exists(Candidate)) {
      *Path = Candidate;
      KUStrCat(KSched.CfgDir, (KSched.CfgDir[strlen(KSched.CfgDir) - 1] == '/') ? "etc/" : "/etc/",
               sizeof(KSched.CfgDir));
      return SUCCESS;
    }
  }
  int Err = errno;
  char ErrNo[16];
  snprintf(ErrNo, sizeof(ErrNo), "%d", Err);
  KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Candidate.empty() ? CfgName : Candidate.c_str(), ErrNo,
            KLogExtra(strerror(Err)));
  return FAILURE;
}

// Applies the first line of row Row in the text (no back-level translation), with a value
// buffer of full size so that long paths are never applied cut.
static void __ApplyFirstLine(int Row, int TraceVerbosity)
{
  std::vector<char> Value(KMAX_CFG_LINE_VAL);
  char IName[KMAX_CFG_INAME] = "";
  if (KCfgGetParameter(KSched.ConfigBuffer, KCfg[Row].Name, nullptr, IName, Value.data(),
                       (int)Value.size(), false, nullptr) == FAILURE)
    return;
  KLOG(TraceVerbosity, fCONFIG, klTRACE1, "value for parameter '%s': '%s'\n", KCfg[Row].Name,
       KUShowValue(KCfg[Row].Name, Value.data()));
  KCfgProcessLine(Row, IName, nullptr, Value.data(), false, nullptr);
}

// The first value of parameter Name in the text, trailing blanks removed ("" when none).
static std::string __FirstValue(const char *Name)
{
  std::vector<char> Value(KMAX_CFG_LINE_VAL);
  char IName[KMAX_CFG_INAME] = "";
  if (KCfgGetParameter(KSched.ConfigBuffer, Name, nullptr, IName, Value.data(), (int)Value.size(),
                       false, nullptr) == FAILURE)
    return "";
  std::string V = Value.data();
  while (!V.empty() && (V.back() == ' ' || V.back() == '\t' || V.back() == '\r'))
    V.pop_back();
  return V;
}

// The lines the last load refused, for the diagnostics; written by the main thread's load.
static std::mutex __RefusedMutex;
static std::vector<std::string> __Refused;

void KCfgNoteRefusedLine(const char *Line, const char *Why)
{
  if (Line == nullptr)
    return;
  std::string Shown = KCfgMaskSecrets(Line);
  while (!Shown.empty() && (Shown.back() == '\n' || Shown.back() == ' ' || Shown.back() == '\t'))
    Shown.pop_back();
  const char *Reason = (Why != nullptr && Why[0] != '\0') ? Why : "refused";
  KLOG(0, fCONFIG, klWARNING, "configuration line '%s' refused: %s\n", Shown.c_str(), Reason);
  std::scoped_lock L(__RefusedMutex);
  __Refused.push_back(Shown + "  (" + Reason + ")");
}

std::vector<std::string> KCfgRefusedLines()
{
  std::scoped_lock L(__RefusedMutex);
  return __Refused;
}

void KCfgRefusedLinesReset()
{
  std::scoped_lock L(__RefusedMutex);
  __Refused.clear();
}

// Notes every line of the prepared text whose first word names no parameter: no pass of the
// load reads such a line, so without this a mistyped keyword is dropped without a word.
static void __NoteUnknownLines(const char *Text)
{
  if (Text == nullptr)
    return;
  for (const char *P = Text; *P != '\0';) {
    const char *End = strchr(P, '\n');
    const size_t Len = (End != nullptr) ? static_cast<size_t>(End - P) : strlen(P);
    std::string Line(P, Len);
    P += Len + ((End != nullptr) ? 1 : 0);
    if (KCfgLineIsEmpty(Line.c_str()))
      continue;
    const size_t Start = Line.find_first_not_of(" \t");
    const size_t WordEnd = Line.find_first_of(" \t=[", Start);
    const std::string Word = Line.substr(Start, (WordEnd == std::string::npos) ? std::string::npos
                                                                              : WordEnd - Start);
    int Row = 0;
    if (KCfgGetIndex(kcoNONE, Word.c_str(), true, &Row) == SUCCESS)
      continue;
    KCfgNoteRefusedLine(Line.c_str() + Start, "unknown parameter");
  }
}

// Stops the load: the server must exit with status 1.
static int __Fatal(const char *Why)
{
  KLOG(0, fCONFIG, klFATAL, "%s\n", Why);
  KSched.ConfigExitStatus = 1;
  return FAILURE;
}

// Reads and prepares the text and keeps kuvo.dat raw. FAILURE, logged, when unreadable.
static int __ReadText(const std::string &Path, const std::string &DatPath)
{
  KUFree(&KSched.ConfigBuffer);
  KFUCacheInvalidate(Path.c_str());
  KSched.ConfigBuffer = KFULoad(Path.c_str(), 1, kacmWrite, nullptr, nullptr, nullptr);
  if (KSched.ConfigBuffer == nullptr) {
    int Err = errno;
    char ErrNo[16];
    snprintf(ErrNo, sizeof(ErrNo), "%d", Err);
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Path.c_str(), ErrNo, KLogExtra(strerror(Err)));
    return FAILURE;
  }
  if (KCfgAdjustBuffer(&KSched.ConfigBuffer, true, nullptr, false, true, false) == FAILURE ||
      KSched.ConfigBuffer == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Path.c_str(), "0", KLogExtra("out of memory"));
    return FAILURE;
  }
  KUFree(&KSched.DatBuffer);
  KSched.DatBuffer = KFULoad(DatPath.c_str(), 1, kacmWrite, nullptr, nullptr, nullptr);
  if (KSched.DatBuffer == nullptr)
    KLOG(5, fCONFIG, klTRACE2, "cannot load dat file '%s'\n", DatPath.c_str());
  return SUCCESS;
}

// The early passes: parameters whose values must be in place before directories are
// checked and tables are sized.
static void __EarlyPass()
{
  for (int Row = 1; Row < KCFG_ROWS - 1 && KCfg[Row].Name != nullptr; Row++) {
    switch (KCfg[Row].PIndex) {
    case kcoJobMaxTaskCount:
    case kcoLogDir:
    case kcoLogLevel:
    case kcoMaxGMetric:
    case kcoMaxGRes:
    case kcoMaxNode:
    case kcoSpoolDir:
    case kcoStatDir:
    case kcoSchedToolsDir:
      __ApplyFirstLine(Row, 3);
      break;
    default:
      break;
    }
  }
}

// A decimal value of the early pass (text that is not a number gives 0, text after the
// number is ignored). false, logged, for a number outside the int range: never cut.
static bool __EarlyInt(const char *Param, const std::string &Value, int *Out)
{
  int64_t V = 0;
  const char *Rest = nullptr;
  switch (KUParseInt64(Value.c_str(), 10, INT_MIN, INT_MAX, &V, &Rest, nullptr)) {
  case kunOutOfRange:
    KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, Param, Value, "-2147483648 to 2147483647");
    return false;
  case kunNotNumber:
    V = 0;
    break;
  case kunOK:
    break;
  }
  *Out = (int)V;
  return true;
}

// The default node and the profile settings read before the full pass.
static void __DefaultNode()
{
  if (KSched.DefaultN == nullptr) {
    KSched.DefaultN = new knode_t{};
    KUStrCpy(KSched.DefaultN->Name, "DEFAULT", sizeof(KSched.DefaultN->Name));
  }
  KNodeDirResetOvercommitThresholds(KSched.DefaultN);

  std::string V = __FirstValue("PROFILECOUNT");
  int N = 0;
  if (!V.empty() && __EarlyInt("PROFILECOUNT", V, &N))
    KStat.P.MaxIStatCount = N;
  V = __FirstValue("PROFILEDURATION");
  if (!V.empty() && __EarlyInt("PROFILEDURATION", V, &N))
    KStat.P.IStatDuration = (N == 0) ? 50 : N;
  V = __FirstValue("TOOLSDIR");
  if (!V.empty())
    KSchedDirProcessOConfig(&KSched, kcoSchedToolsDir, 0, 0.0, V.data(), nullptr, "");
}

// The object lines, handed to their owners in a fixed order.
static int __ObjectLines()
{
  KSchedDirLoadConfig(nullptr, false);
  if (KSched.ConfigExitStatus != 0)
    return FAILURE;
  KClientDirLoadConfig(nullptr, KSched.ConfigBuffer);
  KRMDirInitializeLocalQueue();
  KRMDirLoadConfig(nullptr, nullptr, nullptr);
  KSchedDirParLoadNetworkCfg(nullptr);

  KCredDirLoadConfig(kxoSys, nullptr, nullptr, nullptr, false, nullptr);
  KCredDirLoadConfig(kxoUser, "DEFAULT", nullptr, nullptr, false, nullptr);
  KCredDirLoadConfig(kxoUser, nullptr, nullptr, nullptr, false, nullptr);
  KCredDirLoadConfig(kxoQOS, "DEFAULT", nullptr, nullptr, false, nullptr);
  KCredDirLoadConfig(kxoQOS, nullptr, nullptr, nullptr, false, nullptr);
  for (KXMLOTypeEnum T : {kxoGroup, kxoAcct, kxoClass})
    KCredDirLoadConfig(T, "DEFAULT", nullptr, nullptr, false, nullptr);
  for (KXMLOTypeEnum T : {kxoGroup, kxoAcct, kxoClass})
    KCredDirLoadConfig(T, nullptr, nullptr, nullptr, false, nullptr);

  KCredDirAdminLoadConfig(nullptr);
  if (KSched.FSTreeConfigDetected)
    KFSDirTreeLoadConfig(nullptr);
  KAMDirLoadConfig(nullptr);
  char RsvProfile[] = "RSVPROFILE";
  KSRLoadConfig(nullptr, RsvProfile, nullptr);
  KSRLoadConfig(nullptr, nullptr, nullptr);
  KTJobDirLoadConfig(nullptr, nullptr, nullptr);
  KTJobDirMatchLoadConfig(nullptr);
  KNodeDirLoadConfig(KSched.DefaultN, nullptr);
  KNodeDirImageLoadConfig(nullptr, nullptr);
  KCredDirIDLoadConfig(nullptr, nullptr);
  return SUCCESS;
}

// The node "GLOBAL"'s NODECFG lines are applied to a temporary record, which is then dropped:
// they are checked but do not add GLOBAL to the node table.
static void __GlobalNode()
{
  knode_t Temp{};
  KUStrCpy(Temp.Name, "GLOBAL", sizeof(Temp.Name));
  KNodeDirLoadConfig(&Temp, nullptr);
}

int KSysLoadConfig(const char *CfgName, int Mode)
{
  KLOG(3, fCONFIG, klTRACE1, "%s(%s,%d)\n", __func__, (CfgName != nullptr) ? CfgName : "NULL", Mode);
  if (CfgName == nullptr || CfgName[0] == '\0')
    return FAILURE;
  KSched.ConfigExitStatus = 0;
  KCfgRefusedLinesReset();

  std::string Path;
  if (__Locate(CfgName, &Path) == FAILURE)
    return FAILURE;

  std::string Dir = Path.substr(0, Path.rfind('/') + 1);
  std::string PvtPath = Dir + "kuvo-private.cfg";
  std::string DatPath = Dir + "kuvo.dat";
  if (!__Exists(DatPath))
    DatPath = KCfgTextDir() + "etc/kuvo.dat";

  if (KSched.ConfigBuffer == nullptr || Mode == kcmForce) {
    if (__ReadText(Path, DatPath) == FAILURE)
      return FAILURE;
  }

  __EarlyPass();
  if (KSched.ConfigExitStatus != 0)
    return FAILURE;
  if (KSched.StrictConfigCheck == TRUE && KServerStrictFileCheck() == FAILURE)
    return __Fatal("strict check of the configured directories failed");
  if (KCredDirSetDefaults() == FAILURE)
    return __Fatal("cannot create the default credentials");

  if (KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, PvtPath.c_str(), nullptr) == FAILURE)
    KLOG(3, fCONFIG, klTRACE1, "no private configuration loaded from '%s'\n", PvtPath.c_str());
  KGResInitialize();
  KGMetricInitialize();
  kpar_t *All = nullptr;
  bool Existed = (KSchedDirParFind("ALL", &All) == SUCCESS);
  if (KSchedDirParAdd("ALL", &All) == FAILURE)
    return __Fatal("cannot create the global partition");
  if (Existed)
    KSchedDirParLoadConfig(All, nullptr); // a new partition reads its PARCFG lines when it is added

  for (int Row = 1; Row < KCFG_ROWS - 1 && KCfg[Row].Name != nullptr; Row++)
    if (KCfg[Row].PIndex == kcoCheckpointFile)
      __ApplyFirstLine(Row, 7);

  __DefaultNode();
  KCfgProcessBuffer(KSched.ConfigBuffer);
  if (KSched.ConfigExitStatus != 0)
    return FAILURE;
  __NoteUnknownLines(KSched.ConfigBuffer);

#ifdef KCFG_HAVE_CHECKPOINT_LOAD
  KCPLoad(KCP.CPFileName, kckptSched);
#endif

  if (__ObjectLines() == FAILURE)
    return FAILURE;
  __GlobalNode();
  KCredDirSyncDefaultConfig();
  if (KCfgEnforceConstraints(true) == FAILURE)
    return __Fatal("the server runs on a host the configuration does not name");

  if (KSched.KeyFile[0] == '\0') {
    // One slash between them, whether or not the directory's name ends with one.
    std::string Key = KSched.CfgDir;
    if (Key.empty() || Key.back() != '/')
      Key += '/';
    Key += ".kuvo.key";
    KUStrCpy(KSched.KeyFile, Key.c_str(), sizeof(KSched.KeyFile));
  }
  KSched.UID = (int)geteuid();
  KSched.GID = (int)getegid();
  KCredDirGroupGetFSGroups();
  return SUCCESS;
}

int KServerStrictFileCheck()
{
  struct Row {
    const char *Dir;
    KMessageEnum Msg;
    const char *Label;
  };
  const Row Rows[] = {
    {KSched.LogDir, KWM_INVALID_LOGDIR, "LogDir"},
    {KSched.SpoolDir, KWM_INVALID_SPOOLDIR, "SpoolDir"},
    {KStat.StatDir, KWM_INVALID_STATDIR, "StatDir"},
    {KSched.ToolsDir, KWM_INVALID_TOOLSDIR, "ToolsDir"},
  };

  int RC = SUCCESS;
  for (const Row &R : Rows) {
    if (KFUGetInfo(R.Dir, nullptr, nullptr, nullptr, nullptr) == SUCCESS)
      continue;
    switch (R.Msg) {
    case KWM_INVALID_LOGDIR: KLOGEVENT(KWM_INVALID_LOGDIR, R.Dir); break;
    case KWM_INVALID_SPOOLDIR: KLOGEVENT(KWM_INVALID_SPOOLDIR, R.Dir); break;
    case KWM_INVALID_STATDIR: KLOGEVENT(KWM_INVALID_STATDIR, R.Dir); break;
    default: KLOGEVENT(KWM_INVALID_TOOLSDIR, R.Dir); break;
    }
    fprintf(stderr, "ERROR:    %s '%s' is invalid\n", R.Label, R.Dir);
    RC = FAILURE;
  }
  return RC;
}
