// Run-time reconfiguration (see include/KSysReconfig.h).
#include "KSysReconfig.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "KAMDir.h"
#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgParam.h"
#include "KOTransition.h"
#include "KRMDir.h"
#include "KSRTable.h"
#include "KTJobDir.h"
#include "KCfgPrivate.h"
#include "KCfgText.h"
#include "KCredDir.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KPar.h"
#include "KParCfg.h"
#include "KParPolicy.h"
#include "KSchedAdmin.h"
#include "KSchedCfg.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// First text of a new kuvo.dat, used in __Persist when the database cannot be loaded. A database
// that loads keeps its own header.
#define KDAT_HEADER                                                                          \
  "# DAT File --- Do Not Modify --- parameters in kuvo.cfg will override parameters here\n" \
  "# This file is automatically modified by kuvo\n"
// Written to the private file when it cannot be loaded, so that the load that follows has a text
// to return.
#define KPVT_HEADER "# kuvo-private.cfg\n\n"

// Replaces whatever EMsg held, so the last report wins. The text is cut to fit KMAX_LINE bytes,
// and a buffer passed here must be at least that large.
static __attribute__((format(printf, 2, 3))) void __Report(char *EMsg, const char *Format, ...)
{
  va_list Args;
  va_start(Args, Format);
  vsnprintf(EMsg, KMAX_LINE, Format, Args);
  va_end(Args);
}

static const char *__BoolWord(kbool_t B) { return (B == TRUE) ? "TRUE" : "FALSE"; }

// Compares whole entries without regard to case. A null List counts as an empty one, and otherwise
// the list must end with a null pointer.
static bool __InList(const char *Value, const char **List)
{
  for (int I = 0; List != nullptr && List[I] != nullptr; I++) {
    if (strcasecmp(Value, List[I]) == 0)
      return true;
  }
  return false;
}

// The line as logs and reports may show it: the value of a secret parameter masked.
static std::string __Shown(const std::string &Line, int Row)
{
  // Row is negative as long as no parameter has been matched, and KCfg must not be indexed with it
  // then.
  if (Row < 0 || !KCfgParamIsSecret(KCfg[Row].Name))
    return Line;
  std::string::size_type End = Line.find_first_of(" \t");
  return (End == std::string::npos) ? Line : Line.substr(0, End) + " *****";
}

// Parameters a trigger may never change: the administrator lists, programs the server runs
// and the files and directories it runs or reads them from, resource-manager, identity-manager
// and job-template definitions (their commands and paths) and node-allocation plug-ins.
static bool __TriggerMayChange(int Row, const char *Value)
{
  const char *Name = KCfg[Row].Name;
  static const char *Never[] = {"NOTIFICATIONPROGRAM", "LOGROLLACTION", "RMCFG",
                                "MAILPROGRAM", "FEEDBACKPROGRAM", "SERVERSUBMITFILTER",
                                "TOOLSDIR", "IDCFG", "JOBCFG", nullptr};
  // The name is taken from the table row, so the spelling in the line does not matter. The ADMIN
  // test is on the first five letters and covers ADMINCFG and its like, while the Never list needs
  // the whole name.
  if (strncasecmp(Name, "ADMIN", 5) == 0 || __InList(Name, Never) ||
      strcasestr(Name, "PLUGIN") != nullptr)
    return false;
  // A plug-in may be named by a policy value or a partition attribute.
  return Value == nullptr || strcasestr(Value, "PLUGIN") == nullptr;
}

static bool __CallerMayChange(const kreconf_caller_t *Caller, int Row, const char *Value,
                              char *EMsg)
{
  if (Caller == nullptr) {
    __Report(EMsg, "parameter change refused: no requestor");
    return false;
  }
  if (Caller->Source != krsTrigger)
    return true;

  // A trigger acts with its owner's rights, so the owner must hold level 1 now, at the time of the
  // change. A missing owner or a failed lookup counts as not holding it.
  kbitmap_t Levels{};
  if (Caller->Owner == nullptr || KSchedAdminLevels(Caller->Owner, &Levels) == FAILURE ||
      !bmisset(&Levels, kcalAdmin1)) {
    __Report(EMsg, "parameter change refused: trigger owner '%s' is not a level 1 administrator",
             (Caller->Owner != nullptr) ? Caller->Owner : "");
    return false;
  }
  if (!__TriggerMayChange(Row, Value)) {
    __Report(EMsg, "parameter '%s' cannot be changed by a trigger", KCfg[Row].Name);
    return false;
  }
  return true;
}

// Step 5: a value outside the row's list gives a warning, except where a rule refuses it.
static bool __CheckValue(int Row, const char *Name, const char *Value, int LineNum, char *EMsg)
{
  const char **List = KCfg[Row].AttrList;
  if (List == nullptr)
    return true;
  KCfgParamEnum P = KCfg[Row].PIndex;
  std::string V = Value;
  // The plug-in rule holds also for the bare word PLUGIN, which is in the list.
  bool NodeAlloc = (P == kcoNodeAllocationPolicy);
  // A row may carry just the words for true as its list. The words for false are accepted for it
  // too, without a warning.
  if ((List == KBoolString || List == KTrueString) &&
      (__InList(Value, KTrueString) || __InList(Value, KFalseString)))
    return true;
  if (!NodeAlloc && __InList(Value, List))
    return true;

  // A fair-share style value may end in a percent sign: if X is in the list, "X%" is cut to "X"
  // and passes.
  if (P == kcoFSPolicy && !V.empty() && V.back() == '%' &&
      __InList(V.substr(0, V.size() - 1).c_str(), List))
    return true;
  if (NodeAlloc) {
    // For "PLUGIN:/a/b.so" Policy is "PLUGIN" and the plug-in is "/a/b.so". Without a colon,
    // substr takes the whole value as the policy, and a bare "PLUGIN" is then refused below
    // because no plug-in is named.
    std::string::size_type Colon = V.find(':');
    std::string Policy = V.substr(0, Colon);
    if (!__InList(Policy.c_str(), KNAllocPolicy)) {
      __Report(EMsg, "invalid NODEALLOCATIONPOLICY");
      return false;
    }
    if (strcasecmp(Policy.c_str(), "PLUGIN") == 0) {
      char Why[KMAX_LINE] = "";
      std::string Plugin = (Colon == std::string::npos) ? "" : V.substr(Colon + 1);
      if (Plugin.empty())
        KUStrCpy(Why, "no plug-in named", sizeof(Why));
      if (Plugin.empty() || !KParPluginIsSafe(Plugin.c_str(), Why)) {
        KLOG(3, fCONFIG, klINFO, "Eval Plugin '%s' failed - %s\n", Plugin.c_str(), Why);
        __Report(EMsg, "invalid plugin: %s", Why);
        return false;
      }
    }
    return true;
  }
  if (P == kcoJobRejectPolicy)
    return true;
  if (P == kcoNodeAvailabilityPolicy) {
    // strtok_r writes into the text it splits, so it works on a copy and the warning below can
    // still show Value whole. Items points into Copy, which must outlive the parser call.
    std::string Copy = V;
    std::vector<char *> Items;
    for (char *Save = nullptr, *T = strtok_r(Copy.data(), " \t,", &Save); T != nullptr;
         T = strtok_r(nullptr, " \t,", &Save))
      Items.push_back(T);
    Items.push_back(nullptr);
    // The parser stores what it reads: the global partition's policies are put back.
    char Why[KMAX_LINE] = "";
    decltype(KPar[0].NAvailPolicy) Saved;
    memcpy(Saved, KPar[0].NAvailPolicy, sizeof(Saved));
    int RC = KParProcessNAvailPolicy(&KPar[0], Items.data(), true, Why);
    memcpy(KPar[0].NAvailPolicy, Saved, sizeof(Saved));
    if (RC == SUCCESS)
      return true;
  }
  // This is a warning, so the result is still true. The text stays in EMsg, where step 8 finds it
  // and does not replace it with its own success message.
  __Report(EMsg, "parameter %s on line #%d may have invalid value '%s' (see documentation)", Name,
           LineNum, Value);
  return true;
}

// Step 7: the change itself, by parameter (evaluation only with EvalOnly).
static int __Dispatch(int Row, char *IName, const std::string &Line, char *Value, bool EvalOnly,
                      char *EMsg)
{
  // Row is the row KCfgGetParameter settled on. Readers that parse a whole line get LBuf, the
  // others get Value. LBuf is a private copy because they take writable text, while the caller
  // still needs Line unchanged for its reports and for __Persist.
  KCfgParamEnum P = KCfg[Row].PIndex;
  KXMLOTypeEnum OType = KCfg[Row].OType;
  std::string LineCopy = Line;
  char *LBuf = LineCopy.data();

  switch (P) {
  case kcoAccountCfg:
  case kcoClassCfg:
  case kcoGroupCfg:
  case kcoQOSCfg:
  case kcoSysCfg:
  case kcoUserCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(OType, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    return KCredDirLoadConfig(OType, IName, nullptr, LBuf, false, EMsg);

  case kcoAdminCfg:
    // Administrator lists change rights: a line that is only checked is never applied.
    if (EvalOnly)
      return SUCCESS;
    return KCredDirAdminLoadConfig(LBuf);

  case kcoAMCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(kxoAM, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    KAMDirLoadConfig(LBuf);
    return SUCCESS;

  case kcoClientCfg:
    if (EvalOnly)
      return SUCCESS;
    return KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, nullptr, LBuf);

  case kcoIDCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(kxoID, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    KCredDirIDLoadConfig(IName, LBuf);
    return SUCCESS;

  case kcoJobCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(kxoJob, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    return KTJobDirLoadConfig(IName, LBuf, EMsg);

  case kcoNetworkCfg:
  case kcoParCfg: {
    // A line without an index applies to the partition named ALL.
    const char *PName = (IName[0] != '\0') ? IName : "ALL";
    if (P == kcoParCfg && EvalOnly)
      return KCfgEvalOConfig(kxoPar, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    kpar_t *Par = nullptr;
    // A check must not create anything, so with EvalOnly an unknown partition fails here. In a
    // real change it is added first and then configured.
    if (KParFind(PName, &Par) == FAILURE && (EvalOnly || KParAdd(PName, &Par) == FAILURE)) {
      KLOGEVENT(KWM_ADD_PARTITION, PName);
      __Report(EMsg, "ERROR:  cannot add partition");
      return FAILURE;
    }
    if (P == kcoNetworkCfg)
      return KParSetNetworkCfg(Par, Value, EvalOnly);
    return KParProcessConfig(Par, nullptr, Value) ? SUCCESS : FAILURE;
  }

  case kcoNodeCfg: {
    if (EvalOnly)
      return KCfgEvalOConfig(kxoNode, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    knode_t *N = nullptr;
    // A node that is not known yet is created by its first configuration line. Without an index
    // there is no node to configure, and the line fails.
    if (IName[0] == '\0' ||
        (KNodeDirFind(IName, &N) == FAILURE && KNodeDirAdd(IName, &N) == FAILURE)) {
      KLOGEVENT(KWM_CREATE_NODE_FAILURE, IName);
      __Report(EMsg, "ERROR:  cannot add node");
      return FAILURE;
    }
    return KNodeDirLoadConfig(N, LBuf);
  }

  case kcoRMCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(kxoRM, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    return KRMDirLoadConfig(IName, LBuf, nullptr);

  case kcoRsvProfile:
  case kcoSRCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(kxoSRsv, LBuf, (P == kcoRsvProfile) ? "RSVPROFILE" : nullptr,
                             nullptr, EMsg, KMAX_LINE);
    return KSRLoadConfig(nullptr, KCfg[Row].Name, LBuf);

  case kcoSchedCfg:
    if (EvalOnly)
      return KCfgEvalOConfig(kxoSched, LBuf, nullptr, nullptr, EMsg, KMAX_LINE);
    return KSchedLoadConfig(LBuf, false);

  default: {
    char Msg[KMAX_LINE] = "";
    int RC = KCfgProcessLine(Row, IName, nullptr, Value, EvalOnly, Msg);
    // The line reader keeps going past a value it refused (a file goes on loading) and says
    // why in Msg: here that refusal fails the change.
    if (RC == SUCCESS && Msg[0] != '\0')
      RC = FAILURE;
    // A warning left by an earlier step is kept, and the reader's reason is copied only into an
    // empty EMsg.
    if (RC == FAILURE && EMsg[0] == '\0')
      KUStrCpy(EMsg, Msg, KMAX_LINE);
    return RC;
  }
  }
}

// A prepared copy of Raw whose offsets match Raw (no companion files, no includes), for the
// parameter readers; null when memory runs out.
static char *__Prepared(const char *Raw)
{
  // KCfgAdjustBuffer gets the address of the pointer and may change it, so P is what must be used
  // and freed afterwards. The caller owns the result.
  char *P = nullptr;
  if (KUStrDup(&P, Raw) == FAILURE || P == nullptr)
    return nullptr;
  if (KCfgAdjustBuffer(&P, false, nullptr, false, true, false) == FAILURE) {
    KUFree(&P);
    return nullptr;
  }
  return P;
}

// A tracked heap copy of the file's text; null when it cannot be read.
static char *__Load(const std::string &Path, char *Why)
{
  KStatusCodeEnum SC = kscNoError;
  int Size = 0;
  char *Text = KFULoadNoCache(Path.c_str(), 1, nullptr, Why, &SC, &Size);
  // The loader's own reason has priority. This fallback needs Why to be empty, which is why
  // __Persist clears Why before it reuses the buffer for another load.
  if (Text == nullptr && Why[0] == '\0')
    KUStrCpy(Why, "cannot read file", KMAX_LINE);
  return Text;
}

static int __Write(const std::string &Path, const char *Text, int Mode)
{
  std::string Name = Path;
  return KFUCreate(Name.data(), nullptr, Text, (int)strlen(Text), Mode, -1, -1, FALSE, nullptr);
}

// Step 10c: the attribute names a line sets ("" alone for the whole parameter).
static std::vector<std::string> __AttrNames(const char *Value)
{
  std::vector<std::string> Names;
  if (strchr(Value, '=') != nullptr) {
    std::string Copy = Value;
    for (char *Save = nullptr, *T = strtok_r(Copy.data(), " \t", &Save); T != nullptr;
         T = strtok_r(nullptr, " \t", &Save)) {
      // "A=1 B=2" gives the names A and B, while a value such as "TRUE" has no equals sign and
      // ends as the single empty name. A word that starts with an equals sign names nothing and is
      // skipped.
      const char *Eq = strchr(T, '=');
      if (Eq != nullptr && Eq != T)
        Names.emplace_back(T, (size_t)(Eq - T));
    }
  }
  if (Names.empty())
    Names.emplace_back("");
  return Names;
}

// Removes the parameter (or each named attribute) from *Raw, a tracked heap text.
static int __Extract(char **Raw, int Row, const char *IName, const std::vector<std::string> &Attrs,
                     bool Master, bool *Changed, std::string *Failed)
{
  *Changed = false;
  // KCfgExtractAttr edits *Raw by offsets found in the prepared copy. Each removal moves the text
  // behind it, so the copy is made anew for every attribute.
  for (const std::string &A : Attrs) {
    char *Prep = __Prepared(*Raw);
    bool Mod = false;
    int RC = (Prep == nullptr) ? FAILURE
                               : KCfgExtractAttr(Prep, Raw, Row, IName, A.c_str(), Master, &Mod);
    KUFree(&Prep);
    if (RC == FAILURE) {
      *Failed = A;
      // Attributes handled earlier in the loop are already gone from *Raw. The callers therefore
      // free this text on failure and do not write it.
      return FAILURE;
    }
    *Changed = *Changed || Mod;
  }
  return SUCCESS;
}

static void __ExtractFailed(char *EMsg, const std::string &Attr, const char *PName,
                            const char *IName)
{
  if (IName[0] != '\0')
    __Report(EMsg, "cannot extract attribute '%s' from parameter '%s[%s]' in config database",
             Attr.c_str(), PName, IName);
  else
    __Report(EMsg, "cannot extract attribute '%s' from parameter '%s' in config database",
             Attr.c_str(), PName);
}

// Replaces the held prepared text *Held with a fresh preparation of Raw.
static void __Hold(char **Held, const char *Raw, bool AllowExtension)
{
  char *New = nullptr;
  if (KUStrDup(&New, Raw) == FAILURE || New == nullptr)
    return;
  if (KCfgAdjustBuffer(&New, AllowExtension, nullptr, false, true, false) == FAILURE)
    return;
  // The old text is given up only once its replacement is ready, so a failed preparation leaves
  // the held one in use.
  KUFree(Held);
  *Held = New;
}

static std::string __DatPath()
{
  // CfgDir may be given with or without its final slash: "/etc/kuvo" and "/etc/kuvo/" both give
  // "/etc/kuvo/kuvo.dat".
  std::string Path = KSched.CfgDir;
  if (Path.empty() || Path.back() != '/')
    Path += '/';
  return Path + "kuvo.dat";
}

static std::string __ConfigPath()
{
  std::string Path = KSched.ConfigFile;
  // An absolute path is used as it stands. With CfgDir "/etc/kuvo" the name "kuvo.cfg" becomes
  // "/etc/kuvo/kuvo.cfg"; with no CfgDir it stays relative to the working directory.
  if (!Path.empty() && Path[0] != '/' && KSched.CfgDir[0] != '\0') {
    std::string Dir = KSched.CfgDir;
    if (Dir.back() != '/')
      Dir += '/';
    Path = Dir + Path;
  }
  return Path;
}

// Step 10: writes the applied change to the database (or the private file).
static int __Persist(int Row, int CIndex2, const char *PName, char *IName, const std::string &Line,
                     const char *Value, bool ModifyMaster, char *EMsg)
{
  // Client definitions are kept in the private file and never go to the database, so for them the
  // steps on the configuration file's overrides and on kuvo.dat are skipped.
  bool Private = (KCfg[CIndex2].PIndex == kcoClientCfg);
  std::string CfgPath = __ConfigPath();
  std::string PvtPath = KSysPvtConfigPath(CfgPath.c_str());
  char Why[KMAX_LINE] = "";

  // a-b: the configuration file (or the private file, created when missing).
  std::string Target = Private ? PvtPath : CfgPath;
  char *Raw = __Load(Target, Why);
  if (Raw == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Target.c_str(), Why);
    if (!Private) {
      __Report(EMsg, "cannot load config file '%s'", Target.c_str());
      return FAILURE;
    }
    // Mode 0600 lets only the file's owner read and write it. The new file is loaded again so that
    // Raw is a heap text, as in the ordinary case.
    if (__Write(Target, KPVT_HEADER, 0600) == FAILURE ||
        (Raw = __Load(Target, Why)) == nullptr) {
      __Report(EMsg, "cannot create private config file\n");
      return FAILURE;
    }
  }
  if (Private)
    __Hold(&KSched.PvtConfigBuffer, Raw, false);

  std::vector<std::string> Attrs = __AttrNames(Value);

  // d: the configuration file no longer overrides the database.
  if (ModifyMaster && !Private) {
    bool Changed = false;
    std::string Failed;
    if (__Extract(&Raw, CIndex2, IName, Attrs, true, &Changed, &Failed) == FAILURE) {
      KUFree(&Raw);
      __ExtractFailed(EMsg, Failed, PName, IName);
      return FAILURE;
    }
    if (Changed) {
      // A failed write is reported but does not stop the change from reaching the database.
      // ConfigBuffer is renewed only after a successful write, so that it matches the file.
      if (__Write(Target, Raw, -1) == FAILURE)
        __Report(EMsg, "cannot update config file '%s'", Target.c_str());
      else
        __Hold(&KSched.ConfigBuffer, Raw, true);
    }
  }

  // e: the database (or the private file again).
  if (!Private) {
    // Raw is used again for the database text. For a private change it still holds the private
    // file loaded above, and the later steps edit that.
    KUFree(&Raw);
    Target = __DatPath();
    Why[0] = '\0';
    Raw = __Load(Target, Why);
    if (Raw == nullptr) {
      KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Target.c_str(), Why);
      if (KUStrDup(&Raw, KDAT_HEADER) == FAILURE || Raw == nullptr) {
        __Report(EMsg, "cannot create config database");
        return FAILURE;
      }
    }
  }

  // f: earlier resource limit policies of the same index stay in force.
  std::string NewLine = (Row == CIndex2) ? Line : std::string(KCfg[CIndex2].Name) + " " + Value;
  // This must come before step g, which removes the old entry. If "P[1] A" is stored and the new
  // line is "P[1] B", the entry written is "P[1] B A". The first entry with the same index and a
  // value is the one merged.
  if (KCfg[CIndex2].PIndex == kcoResourceLimitPolicy) {
    char *Prep = __Prepared(Raw);
    // Head moves through the prepared copy while Prep keeps its start, which is needed to free it.
    char *Head = Prep;
    char OldIName[KMAX_CFG_INAME];
    char OldVal[KMAX_LINE];
    char *Tail = nullptr;
    while (Head != nullptr && KCfgGetParameter(Head, KCfg[CIndex2].Name, nullptr, OldIName, OldVal,
                                               sizeof(OldVal), false, &Tail) == SUCCESS) {
      if (strcmp(OldIName, IName) == 0 && OldVal[0] != '\0') {
        NewLine += " ";
        NewLine += OldVal;
        break;
      }
      Head = Tail;
    }
    KUFree(&Prep);
  }

  // g: the parameter's earlier entry goes.
  bool Changed = false;
  std::string Failed;
  // Just the attributes named in the new line are removed. With "X[a] P=1 Q=2" stored and the line
  // "X[a] P=5", Q=2 stays where it is and P=5 is added at the end.
  if (__Extract(&Raw, CIndex2, IName, Attrs, false, &Changed, &Failed) == FAILURE) {
    KUFree(&Raw);
    __ExtractFailed(EMsg, Failed, PName, IName);
    return FAILURE;
  }

  // h: the new entry at the end, blank lines squeezed out.
  std::string Text = Raw;
  KUFree(&Raw);
  // Without this, a file whose last line has no newline would have the new entry joined to that
  // line.
  if (!Text.empty() && Text.back() != '\n')
    Text += '\n';
  Text += NewLine + "\n";
  KCfgCompressBuf(Text.data());
  // KCfgCompressBuf shortens the characters in place, which the string's own size does not follow.
  // The resize cuts off what is left behind the new end.
  Text.resize(strlen(Text.c_str()));
  if (__Write(Target, Text.c_str(), Private ? 0600 : -1) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_DAT_FILE, Target.c_str());
    // The result is still SUCCESS, since the change is in force in memory. The caller learns of
    // the lost persistence from this text alone.
    __Report(EMsg, "changes implemented in memory only, error in creating/modifying file '%s'\n",
             Target.c_str());
  } else if (Private) {
    __Hold(&KSched.PvtConfigBuffer, Text.c_str(), false);
    KUStrCpy(KSched.PvtConfigFile, Target.c_str(), sizeof(KSched.PvtConfigFile));
  } else {
    // i: the database as written.
    Why[0] = '\0';
    char *Dat = __Load(Target, Why);
    if (Dat == nullptr) {
      KLOGEVENT(KWM_CANNOT_LOAD_FILE, "dat", Target.c_str(), Why);
    } else {
      // The held database text is exchanged only after the file has been read back; if that fails,
      // the earlier text stays.
      KUFree(&KSched.DatBuffer);
      KSched.DatBuffer = Dat;
    }
  }
  return SUCCESS;
}

int KParamCanChangeAtRuntime(const char *Name)
{
  static const KCfgParamEnum RestartOnly[] = {
    kcoJobMaxNodeCount, kcoMaxGMetric,      kcoMaxGRes,          kcoMaxJob,
    kcoMaxNode,         kcoMaxRsvPerNode,   kcoStatProcMax,      kcoStatProcMin,
    kcoStatProcStepCount, kcoStatProcStepSize, kcoStatTimeMax,   kcoStatTimeMin,
    kcoStatTimeStepCount, kcoStatTimeStepSize,
  };
  int Row = 0;
  // A null or unknown name counts as changeable here. KSysReconfigure refuses unknown names itself
  // before it asks.
  if (Name == nullptr || KCfgGetIndex(kcoNONE, Name, false, &Row) == FAILURE)
    return 1;
  for (KCfgParamEnum P : RestartOnly) {
    if (KCfg[Row].PIndex == P)
      return 0;
  }
  return 1;
}

std::string KSysPvtConfigPath(const char *ConfigFile)
{
  if (ConfigFile == nullptr || ConfigFile[0] == '\0')
    return "";
  std::string Path = ConfigFile;
  // "/etc/kuvo.cfg" gives "/etc/kuvo-private.cfg". A name with another ending keeps it:
  // "/etc/kuvo.conf" gives "/etc/kuvo.conf-private.cfg".
  if (Path.size() >= 4 && Path.compare(Path.size() - 4, 4, ".cfg") == 0)
    Path.resize(Path.size() - 4);
  return Path + "-private.cfg";
}

// A line is resolved, checked against the caller's rights, validated, applied and then, on
// request, saved. EMsg, when given, must hold KMAX_LINE bytes; it is also filled on success, so go
// by the return value. With Persistent, FAILURE can also mean that the change is in force but was
// not saved.
int KSysReconfigure(const char *PLine, kbool_t Persistent, kbool_t EvalOnly, kbool_t ModifyMaster,
                    int LineNum, char *EMsg, const kreconf_caller_t *Caller)
{
  char Own[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = Own;
  EMsg[0] = '\0';
  // Cache copies show partition names and follow settings: build them all again.
  if (EvalOnly == FALSE)
    KOTransitionEpochBump();

  // Step 1: the trace masks a secret value, found by the first word.
  int Row = -1;
  std::string Line = (PLine != nullptr) ? PLine : "";
  if (PLine != nullptr)
    KCfgGetIndex(kcoNONE, PLine, false, &Row);
  KLOG(3, fCONFIG, klTRACE1, "%s(%s,%s,%s,%s,%d,EMsg)\n", __func__,
       (PLine != nullptr) ? __Shown(Line, Row).c_str() : "NULL", __BoolWord(Persistent),
       __BoolWord(EvalOnly), __BoolWord(ModifyMaster), LineNum);
  if (PLine == nullptr)
    return FAILURE;

  // A line too long for the configuration readers is refused whole, never cut.
  if (Line.size() >= KMAX_LINE) {
    __Report(EMsg, "line #%d is too long (%zu characters, limit %d)", LineNum, Line.size(),
             KMAX_LINE - 1);
    return FAILURE;
  }
  // A line made up of blanks becomes empty here and is refused in step 2 as an invalid parameter.
  while (!Line.empty() && isspace((unsigned char)Line.back()))
    Line.pop_back();
  std::string::size_type Start = Line.find_first_not_of(" \t");
  Line.erase(0, (Start == std::string::npos) ? Line.size() : Start);

  // Step 2: the first word names the parameter (with its index); "NAME=value" is read as
  // "NAME value".
  std::string::size_type NameEnd = 0;
  int Depth = 0;
  while (NameEnd < Line.size()) {
    char C = Line[NameEnd];
    // An equals sign or blank inside brackets belongs to the index. "X[a=b] P=1" ends its name at
    // the blank, while "X=5" ends it at the equals sign and leaves "5" as the value.
    if (C == '[')
      Depth++;
    else if (C == ']')
      Depth--;
    else if (Depth <= 0 && (C == ' ' || C == '\t' || C == '='))
      break;
    NameEnd++;
  }
  if (NameEnd < Line.size() && Line[NameEnd] == '=')
    Line[NameEnd] = ' ';
  std::string Word = Line.substr(0, NameEnd);
  std::string PName = Word.substr(0, Word.find('['));
  if (Word.empty() || KCfgGetIndex(kcoNONE, Word.c_str(), false, &Row) == FAILURE) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    __Report(EMsg, "invalid parameter specified on line #%d", LineNum);
    return FAILURE;
  }
  std::string Value = (NameEnd < Line.size()) ? Line.substr(NameEnd + 1) : "";
  Start = Value.find_first_not_of(" \t");
  Value.erase(0, (Start == std::string::npos) ? Value.size() : Start);

  // Step 3.
  if (EvalOnly != TRUE && KParamCanChangeAtRuntime(PName.c_str()) == 0) {
    KLOGEVENT(KWM_PARAMETER_CANNOT_BE_CHANGED, PName.c_str());
    __Report(EMsg, "parameter '%s' cannot be changed while Kuvo is running.", PName.c_str());
    return FAILURE;
  }

  // This needs the row, so it follows the name lookup, and it precedes the steps that evaluate or
  // apply the value. Checks with EvalOnly must pass it as well.
  if (!__CallerMayChange(Caller, Row, Value.c_str(), EMsg))
    return FAILURE;

  // Step 4.
  if (KCfg[Row].IsDeprecated) {
    const int NewP = static_cast<int>(KCfg[Row].NewPIndex);
    // NewPIndex is used as an index into KParam, so it is tested against the table's bounds first.
    // A row without a usable replacement shows an empty name.
    const char *New = (NewP > kcoNONE && NewP < KMAX_PARAMNAME && KParam[NewP] != nullptr)
                          ? KParam[NewP]
                          : "";
    __Report(EMsg, "parameter %s on line #%d is deprecated, use %s (see documentation)",
             PName.c_str(), LineNum, New);
  }

  // Step 5.
  if (!__CheckValue(Row, PName.c_str(), Value.c_str(), LineNum, EMsg))
    return FAILURE;

  // Step 6.
  std::string Parse = Line;
  // The reader may move CIndex2 to another row than the name lookup gave, and the steps from here
  // on apply and save by that row. It works on Parse, so Line stays whole.
  int CIndex2 = Row;
  char IName[KMAX_CFG_INAME] = "";
  std::vector<char> ValBuf(KMAX_LINE, '\0');
  if (KCfgGetParameter(Parse.data(), PName.c_str(), &CIndex2, IName, ValBuf.data(),
                       (int)ValBuf.size(), false, nullptr) == FAILURE) {
    KLOGEVENT(KWM_INVALID_CONFIG_LINE, __Shown(Line, Row).c_str());
    __Report(EMsg, "specified parameter cannot be modified");
    return FAILURE;
  }

  // Step 7.
  std::string ValCopy = ValBuf.data();
  // ValCopy is handed over because readers may write into it. ValBuf keeps the value intact for
  // __Persist, which takes the attribute names from it.
  int RC = __Dispatch(CIndex2, IName, Line, ValCopy.data(), EvalOnly == TRUE, EMsg);

  // Step 8.
  if (EMsg[0] == '\0') {
    if (RC == FAILURE)
      __Report(EMsg, "cannot modify parameter");
    else if (EvalOnly == TRUE)
      __Report(EMsg, "line #%d is valid:  '%s'", LineNum, __Shown(Line, Row).c_str());
    else
      __Report(EMsg, "parameter modified:  '%s'", __Shown(Line, Row).c_str());
  }
  if (RC == FAILURE)
    return FAILURE;

  // Steps 9 and 10.
  if (EvalOnly == TRUE)
    return SUCCESS;
  // The change is in force from here on, whatever becomes of its persistence.
  KSched.EnvChanged = TRUE;
  // Reached only when a change was really applied: refusals and checks have returned before, so
  // neither raises the serial number.
  KSched.ConfigSerialNumber++;
  if (Persistent != TRUE)
    return SUCCESS;
  // An error found while saving overwrites the success text of step 8 in EMsg.
  return __Persist(Row, CIndex2, PName.c_str(), IName, Line, ValBuf.data(),
                   ModifyMaster == TRUE, EMsg);
}
