// Configuration lines: the full pass, the line dispatcher and the value router.
#include "KCfgLine.h"
#include "KAMDir.h"
#include "KFSDir.h"
#include "KNodeDir.h"
#include "KCredDir.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCfg.h"
#include "KCfgLoad.h"
#include "KCfgParam.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KSRTable.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeName.h"
#include "KObject.h"
#include "KStat.h"
#include "KSchedDir.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KSimDir.h"
#include "KNPrio.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns configuration text into settings: a pass looks up each parameter row in the buffer, makes
// or finds the object the line names, parses the value by the row's format and routes it to the
// owner of that parameter. KCfgProcessBuffer drives KCfgProcessLine, which hands parsed values to
// KCfgSetVal. Node lines are the exception: their items wait in NodeCfgTable, shared state that
// outlives the pass, until KNodeLoadConfigFromTable applies them to a node, so the lines must be
// read first. KCfgEvalOConfig stands apart: it checks the attributes of object lines and collects
// messages without storing settings.
std::multimap<std::string, std::string> NodeCfgTable;

// Indexed by KJobPrioAccrualPolicyEnum, so the names must stay in enumerator order. The closing
// null ends the lookup in KCfgParsePrioAccrualPolicy.
const char *KJobPrioAccrualPolicyType[] = {
    "[NONE]",      "ACCRUE",     "ALWAYS",          "QUEUEPOLICYUSER", "QUEUEPOLICY",
    "QUEUEPOLICYRESET", "FULLPOLICY", "FULLPOLICYRESET", "RESET",     nullptr};
// Nine names and the null make ten entries, so kjpapLAST must be 9. The check catches a missing or
// extra name, but not two names that were swapped.
static_assert(sizeof(KJobPrioAccrualPolicyType) / sizeof(KJobPrioAccrualPolicyType[0]) ==
                  kjpapLAST + 1,
              "KJobPrioAccrualPolicyType covers KJobPrioAccrualPolicyEnum");

// The index of a name is also its bit number in the exceptions bitmap: BATCHHOLD is bit 1 and
// USERHOLD is bit 8. Reordering the names without the enumeration would set the wrong bits.
const char *KJobPrioException[] = {"[NONE]",     "BATCHHOLD",  "DEFER",      "DEPENDS",
                                   "HARDPOLICY", "IDLEPOLICY", "SOFTPOLICY", "SYSTEMHOLD",
                                   "USERHOLD",   nullptr};
static_assert(sizeof(KJobPrioException) / sizeof(KJobPrioException[0]) == kjpeLAST + 1,
              "KJobPrioException covers KJobPrioExceptionEnum");

// NodeCfgTable only grows while lines are read. Without this call before a new pass, items from
// the earlier text would still be there and would be applied to nodes along with the new ones.
void KCfgLineReset()
{
  NodeCfgTable.clear();
}

// Gives a printable name even for an index outside the table, because KCfgSetVal logs indexes it
// has just refused. The result is never null and can go straight to a %s.
static const char *__PName(KCfgParamEnum PIndex)
{
  const char *N = ((int)PIndex >= 0 && (int)PIndex < KMAX_PARAMNAME) ? KParam[PIndex] : nullptr;
  return (N != nullptr) ? N : "[NONE]";
}

// The range of an integer parameter's value, for the out-of-range message.
static const char *const __IntRangeText = "-2147483648 to 2147483647";
static_assert(INT_MIN == -2147483647 - 1 && INT_MAX == 2147483647, "__IntRangeText names int");

// Msg is optional throughout; when given, it must have room for KMAX_CFG_LINE_MSG characters,
// since that size is assumed here and not passed in.
static void __SetMsg(char *Msg, const char *Text)
{
  if (Msg != nullptr)
    KUStrCpy(Msg, Text, KMAX_CFG_LINE_MSG);
}

// Returns FAILURE only for a null or empty buffer. Refused lines do not stop the pass or change
// the result; they are recorded through KCfgNoteRefusedLine and the next match is tried.
int KCfgProcessBuffer(char *Buffer)
{
  if (Buffer == nullptr || Buffer[0] == '\0')
    return FAILURE;

  std::vector<char> Value(KMAX_CFG_LINE_VAL);
  // The outer loop walks the parameter table and the inner one the text, so settings take effect
  // in table order, whatever their order in the text. A parameter whose handling depends on
  // another must therefore have the later row. Row 0 and the last row are not looked up.
  for (int Row = 1; Row < KCFG_ROWS - 1 && KCfg[Row].Name != nullptr; Row++) {
    char *Head = Buffer;
    char IName[KMAX_CFG_INAME] = "";
    int CIndex = Row;
    char *Tail = nullptr;
    while (KCfgGetParameter(Head, KCfg[Row].Name, &CIndex, IName, Value.data(),
                            (int)Value.size(), false, &Tail) == SUCCESS) {
      KLOG(7, fCONFIG, klTRACE3, "value for parameter '%s': '%s'\n", KCfg[Row].Name,
           KUShowValue(KCfg[Row].Name, Value.data()));
      // The value is read in place: its text is kept first for the note of a refusal.
      const std::string Given = Value.data();
      char Msg[KMAX_CFG_LINE_MSG] = "";
      // Both tests are needed: KCfgProcessLine returns SUCCESS for a value it refused and tells of
      // it only in Msg, while a FAILURE from a bad row or object may leave Msg empty.
      if (KCfgProcessLine(CIndex, IName, nullptr, Value.data(), false, Msg) == FAILURE ||
          Msg[0] != '\0') {
        std::string Line = KCfg[CIndex].Name;
        if (IName[0] != '\0')
          Line += std::string("[") + IName + "]";
        Line += " " + Given;
        KCfgNoteRefusedLine(Line.c_str(), (Msg[0] != '\0') ? Msg : "refused");
      }
      // KCfgGetParameter takes the name and the row as in-out arguments, so both are put back
      // before the search goes on from Tail. A leftover index name would otherwise be carried into
      // the search for the next line.
      IName[0] = '\0';
      CIndex = Row;
      Head = Tail;
    }
  }
  return SUCCESS;
}

// The object step of KCfgProcessLine for the owners that name an object. FAILURE (alerted)
// when the object is missing (evaluating) or cannot be made. *PP receives the partition of a
// partition row.
static int __ObjectStep(KXMLOTypeEnum OType, int CIndex, const char *IName, kpar_t *PPtr,
                        bool EvalOnly, kpar_t **PP)
{
  bool NoIndex = (IName == nullptr || IName[0] == '\0');
  switch (OType) {
  case kxoPar: {
    // With a partition already chosen by the caller, or no index on the line, *PP stays null and
    // KCfgProcessLine uses PPtr or, failing that, KPar[0].
    if (PPtr != nullptr || NoIndex)
      return SUCCESS;
    int Rc = EvalOnly ? KSchedDirParFind(IName, PP) : KSchedDirParAdd(IName, PP);
    if (Rc == FAILURE) {
      KLOG(2, fCONFIG, klALERT, "cannot configure KPar[%s]\n", IName);
      return FAILURE;
    }
    return SUCCESS;
  }

  case kxoQOS: {
    if (KCfg[CIndex].PIndex != kcoQOSCfg)
      return SUCCESS;
    // No index, DEFAULT and [DEFAULT] all mean the default object. It is fetched through
    // KOGetObject, even when evaluating, and is not looked up or added by name like the others.
    bool IsDefault = NoIndex || strcmp(IName, "DEFAULT") == 0 || strcmp(IName, "[DEFAULT]") == 0;
    kqos_t *Q = nullptr;
    int Rc;
    if (IsDefault) {
      void *O = nullptr;
      Rc = KOGetObject(kxoQOS, "DEFAULT", &O, kVerify);
    } else {
      Rc = EvalOnly ? KCredDirQOSFind(IName, &Q) : KCredDirQOSAdd(IName, &Q);
    }
    if (Rc == FAILURE) {
      KLOG(2, fCONFIG, klALERT, "cannot configure KQOS[%s]\n", NoIndex ? "" : IName);
      return FAILURE;
    }
    return SUCCESS;
  }

  case kxoRM: {
    if (KCfg[CIndex].PIndex != kcoRMServer)
      return SUCCESS;
    // A line without an index refers to the first slot by its current name, so it reaches that
    // slot again and does not ask for a new one.
    const char *Name = NoIndex ? KRM[0].Name : IName;
    krm_t *R = nullptr;
    if (EvalOnly && !NoIndex && KRMFind(Name, &R) == FAILURE) {
      KLOG(2, fCONFIG, klALERT, "cannot configure KRM[%s]\n", Name);
      return FAILURE;
    }
    if (Name[0] == '\0') {
      // An unnamed first slot is claimed by its RMCFG line, not by this one.
      return SUCCESS;
    }
    if (EvalOnly)
      return SUCCESS;
    // The order matters: the record must exist before defaults are set, and the defaults go in
    // before the private file is read, so that they cannot overwrite what the private file
    // supplies. Evaluation has already returned and changes nothing here.
    if (KRMDirAdd(Name, &R) == FAILURE || R == nullptr) {
      KLOG(2, fCONFIG, klALERT, "cannot configure KRM[%s]\n", Name);
      return FAILURE;
    }
    KRMDirSetDefaults(R);
    void *O = R;
    KOLoadPvtConfig(&O, kxoRM, nullptr, nullptr, KSched.PvtConfigFile, nullptr);
    return SUCCESS;
  }

  case kxoSRsv: {
    ksrsv_t *SR = nullptr;
    const char *Name = NoIndex ? "" : IName;
    int Rc = EvalOnly ? KSRFind(Name, &SR) : KSRAdd(Name, &SR);
    if (Rc == FAILURE) {
      KLOG(2, fCONFIG, klALERT, "cannot configure SR[%s]\n", Name);
      return FAILURE;
    }
    return SUCCESS;
  }

  default:
    return SUCCESS;
  }
}

// Reads the first token of Line (quotes removed); null when there is none.
static char *__FirstToken(char *Line)
{
  char *Ptr = nullptr;
  return (Line != nullptr) ? KUStrTokEPlus(Line, " \t\n", &Ptr) : nullptr;
}

// FAILURE means the row is invalid or the object step failed. A value that is refused gives
// SUCCESS with text in Msg, so a caller that needs to know whether the setting was taken must pass
// Msg and look at it. Line is tokenised in place, and the strings handed to the setters point into
// it, so it must stay alive during the call.
int KCfgProcessLine(int CIndex, char *IndexName, kpar_t *PPtr, char *Line, bool EvalOnly,
                    char *Msg)
{
  __SetMsg(Msg, "");
  // Keeps CIndex inside the same bounds as the loop in KCfgProcessBuffer, before the row is used
  // for anything.
  if (CIndex < 1 || CIndex >= KCFG_ROWS - 1 || KCfg[CIndex].Name == nullptr)
    return FAILURE;

  const kcfg_t *Row = &KCfg[CIndex];
  const char *PName = Row->Name;
  const char *IName = (IndexName != nullptr) ? IndexName : "";
  kpar_t *P = (PPtr != nullptr) ? PPtr : &KPar[0];

  // This comes before the object step and the parsing, so the key's text is not tokenised, stored
  // or logged by the code below.
  if (Row->PIndex == kcoMessageQueueSecretKey) {
    // A key in the public file is readable by every user: it is refused there (and in
    // run-time changes), and is read only from the private, owner-only file.
    KLOG(0, fCONFIG, klALERT,
         "%s is ignored in the public configuration: set it in the private configuration file "
         "(readable by its owner alone)\n",
         PName);
    __SetMsg(Msg, "secret key: set in the private configuration file only");
    return SUCCESS;
  }

  kpar_t *IndexP = nullptr;
  if (__ObjectStep(Row->OType, CIndex, IName, PPtr, EvalOnly, &IndexP) == FAILURE)
    return FAILURE;
  // A partition named by the line's index takes the place of the KPar[0] default. It cannot
  // override a caller's PPtr, because __ObjectStep leaves IndexP null in that case.
  if (IndexP != nullptr)
    P = IndexP;

  int IVal = 0;
  double DVal = 0.0;
  char *SVal = nullptr;
  std::vector<char *> SArray;
  bool Valid = true;

  switch (Row->Format) {
  case kdfString:
    KLOG(7, fCONFIG, klTRACE3, "parsing value for single string parameter '%s'\n", PName);
    SVal = __FirstToken(Line);
    if (SVal == nullptr) {
      KLOGEVENT(KWM_CONFIG_PARAM_NULL_VALUE, PName, IName);
      Valid = false;
    }
    break;

  case kdfInt:
  case kdfDouble: {
    bool IsInt = (Row->Format == kdfInt);
    if (IsInt)
      KLOG(7, fCONFIG, klTRACE3, "parsing values for integer array parameter '%s'\n", PName);
    const char *Why = IsInt ? "parameter value is not in required format (integer)"
                            : "parameter value is not in required format (double)";
    char *Tok = __FirstToken(Line);
    if (Tok == nullptr) {
      KLOGEVENT(KWM_CONFIG_PARAM_DEFAULT_VALUE, PName, IName);
      __SetMsg(Msg, Why);
      // An evaluation ends here so that Msg keeps the specific reason. A real pass goes on to the
      // common exit for invalid values, which logs the parameter and puts a general text in Msg.
      if (EvalOnly)
        return SUCCESS;
      Valid = false;
      break;
    }
    if (IsInt) {
      // Read as 64 bits and refused outside the int that carries it: a value past the range
      // must not wrap into another setting (4294967299 is not 3). Text after the number is
      // ignored, as it always was.
      int64_t V = 0;
      const char *Rest = nullptr;
      switch (KUParseInt64(Tok, 0, INT_MIN, INT_MAX, &V, &Rest, nullptr)) {
      case kunOK:
        // The cast cannot lose anything, since the parser was given INT_MIN and INT_MAX as its
        // bounds.
        IVal = (int)V;
        break;
      case kunOutOfRange:
        KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, PName, Tok, __IntRangeText);
        Why = "parameter value is out of range (integer)";
        Valid = false;
        break;
      case kunNotNumber:
        KLOGEVENT(KWM_CONFIG_PARAM_INTEGER_DEFAULT_VALUE, PName, IName, Tok);
        Valid = false;
        break;
      }
    } else {
      DVal = strtod(Tok, nullptr);
      // An infinite or NaN weight would poison every sum it enters.
      if ((DVal == 0.0 && Tok[0] != '0') || !std::isfinite(DVal)) {
        KLOGEVENT(KWM_CONFIG_PARAM_DOUBLE_DEFAULT_VALUE, PName, IName, Tok);
        DVal = 0.0;
        Valid = false;
      }
    }
    if (!Valid) {
      __SetMsg(Msg, Why);
      if (EvalOnly)
        return SUCCESS;
    }
    break;
  }

  case kdfStringArray: {
    char *Ptr = nullptr;
    int Dropped = 0;
    for (char *Tok = (Line != nullptr) ? KUStrTokEPlus(Line, " \t\n", &Ptr) : nullptr;
         Tok != nullptr; Tok = KUStrTokEPlus(nullptr, " \t\n", &Ptr)) {
      // Tokens beyond the limit are still read, so that the warning can give the number dropped.
      // With a limit of N and N + 3 values, the first N are kept and 3 are reported.
      if ((int)SArray.size() >= KMAX_CFG_SARRAY) {
        Dropped++;
        continue;
      }
      KLOG(7, fCONFIG, klTRACE3, "adding value[%d] '%s' to string array\n", (int)SArray.size(),
           KUShowValue(PName, Tok));
      SArray.push_back(Tok);
    }
    if (Dropped > 0)
      KLOG(1, fCONFIG, klWARNING, "parameter '%s' lists more than %d values: %d dropped\n",
           PName, KMAX_CFG_SARRAY, Dropped);
    if (SArray.empty()) {
      KLOGEVENT(KWM_CONFIG_PARAM_DEFAULT_VALUE, PName, IName);
      __SetMsg(Msg, "parameter value is not specified");
      if (EvalOnly)
        return SUCCESS;
      Valid = false;
    }
    break;
  }

  case kdfIntArray:
  case kdfDoubleArray:
    break;

  default: {
    char Index[16];
    snprintf(Index, sizeof(Index), "%d", (int)Row->PIndex);
    KLOGEVENT(KWM_PARAMETER_NOT_HANDLED, Index, PName);
    if (EvalOnly) {
      __SetMsg(Msg, "parameter not handled");
      return SUCCESS;
    }
    break;
  }
  }

  if (!Valid) {
    KLOGEVENT(KWM_CONFIG_PARAM_INVALID, PName);
    __SetMsg(Msg, "parameter has invalid value");
    return SUCCESS;
  }
  // Ends the list for setters that read it up to a null. It is added for scalar formats too, so
  // their SArray[0] is null, which is how __StoreNodeCfg knows to take SVal instead.
  SArray.push_back(nullptr);

  switch (Row->OType) {
  case kxoAM:
  case kxoQOS:
  case kxoRM:
  case kxoSRsv:
  case kxoID:
    // Their attributes are applied later by their own loaders.
    return SUCCESS;
  case kxoxSim:
    if (!EvalOnly)
      KSimDirProcessOConfig(Row->PIndex, IVal, DVal, SVal, SArray.data());
    break;
  default:
    // A value the parameter's reader refused leaves the old value: said in Msg, so that a
    // change at run time is not reported as made.
    if (KCfgSetVal(Row->PIndex, IVal, DVal, SVal, SArray.data(), P, IName, EvalOnly, Msg) ==
            FAILURE &&
        (Msg == nullptr || Msg[0] == '\0'))
      __SetMsg(Msg, "parameter has invalid value (the log says why)");
    break;
  }

  if (!EvalOnly) {
    switch (Row->Format) {
    case kdfString:
      KLOG(3, fCONFIG, klTRACE1, "parameter '%s' assigned string value '%s'\n", PName,
           KUShowValue(PName, SVal));
      break;
    case kdfInt:
      KLOG(3, fCONFIG, klTRACE1, "parameter '%s' assigned int value %d\n", PName, IVal);
      break;
    case kdfDouble:
      KLOG(3, fCONFIG, klTRACE1, "parameter '%s' assigned int value %f\n", PName, DVal);
      break;
    case kdfStringArray:
      // The joined text serves only the log, so it is built only when that level is on. The loop
      // stops once KMAX_LINE is reached, but the last token can overshoot, hence the trim after
      // it.
      if (KLOGON(3, fCONFIG)) {
        std::string Joined;
        for (size_t I = 0; SArray[I] != nullptr && Joined.size() < KMAX_LINE; I++) {
          if (I > 0)
            Joined += ' ';
          Joined += SArray[I];
        }
        if (Joined.size() > KMAX_LINE)
          Joined.resize(KMAX_LINE);
        KLOG(3, fCONFIG, klTRACE1, "parameter '%s' assigned string array '%s'\n", PName,
             KUShowValue(PName, Joined.c_str()));
      }
      break;
    default:
      break;
    }
  }
  return SUCCESS;
}

// The partition group: policies that belong to a partition.
static bool __IsPartitionParam(KCfgParamEnum P)
{
  // Relies on the order of the enumeration: whatever stands between these two enumerators goes to
  // the partition. A new enumerator placed in the range is routed there without any change here.
  return P >= kcoMinAdminSTime && P <= kcoWattChargeRate;
}

// Indexes no owner takes: refused as not defined. The bus ports (MESSAGEQUEUEPORT,
// MESSAGEDIAGPORT) are taken by the scheduler record and must not be listed here.
static bool __IsUndefinedParam(KCfgParamEnum P)
{
  // kcoRMServer and kcoMessageQueueSecretKey are listed although their lines are recognised:
  // KCfgProcessLine returns for them before it reaches KCfgSetVal. Only a direct call to
  // KCfgSetVal meets this refusal.
  switch (P) {
  case kcoNONE:
  case kcoAdmin5:
  case kcoClientMaxPrimaryRetry:
  case kcoClientMaxPrimaryRetryTimeout:
  case kcoClientConnectionTimeout:
  case kcoDefaultSubmitLanguage:
  case kcoFSConfigFile:
  case kcoFSEnforcement:
  case kcoImageCfg:
  case kcoMaxRsv:
  case kcoMessageQueueSecretKey:
  case kcoMongoPassword:
  case kcoMongoUser:
  case kcoKSubQueryInterval:
  case kcoQueueCfg:
  case kcoRemoteStartCommand:
  case kcoRsvLimitPolicy:
  case kcoRsvPurgeTime:
  case kcoServerConfigFile:
  case kcoSystemMaxSecondPerJob:
  case kcoUseCPUTime:
  case kcoUseFloatingNodeLimits:
  case kcoUseLocalMachinePriority:
  case kcoFSJRPUWeight:
  case kcoFSJRPUCap:
  case kcoOLDQTTargWeight:
  case kcoOLDXFTargWeight:
  case kcoRMTimeout:
  case kcoPurgeTime:
  case kcoAllocationPolicy:
  case kcoSRHostList:
  case kcoRMType:
  case kcoBFType:
  case kcoOLDFSUWeight:
  case kcoOLDUFSWeight:
  case kcoOLDFSGWeight:
  case kcoOLDGFSWeight:
  case kcoOLDFSAWeight:
  case kcoOLDAFSWeight:
  case kcoOLDFSQWeight:
  case kcoOLDFSCWeight:
  case kcoOLDServWeight:
  case kcoOLDDirectSpecWeight:
  case kcoOLDMaxRsvPerNode:
  case kcoAMCfg:
  case kcoIDCfg:
  case kcoRsvProfile:
  case kcoRMServer:
  case kcoNAMITransVarName:
  case kcoNodeIsOptional:
  case kcoParAdmin:
  case kcoRMEPort:
  case kcoVMGResMap:
  case kcoOLDBankServer:
  case kcoVMCfg:
    return true;
  default:
    return false;
  }
}

// Fairshare settings and every priority weight and cap.
static bool __IsFairshareParam(KCfgParamEnum P)
{
  switch (P) {
  case kcoFSDecay:
  case kcoFSDepth:
  case kcoFSEnableCapPriority:
  case kcoFSTreeCapTiers:
  case kcoFSTreeIsProportional:
  case kcoFSTreeShareNormalize:
  case kcoFSTreeAcctShallowSearch:
  case kcoFSTreeTierMultiplier:
  case kcoFSInterval:
  case kcoFSTargetIsAbsolute:
  case kcoFSPolicy:
  case kcoJobPrioF:
  case kcoXFMinWCLimit:
    return true;
  default:
    // Another range that depends on enumeration order. The cases above are the ones accepted by
    // name, whether or not they lie inside it.
    return P >= kcoServWeight && P <= kcoUsageExecutionTimeCap;
  }
}

// Object lines that their loaders read as whole lines later.
static bool __IsLaterObjectLine(KCfgParamEnum P)
{
  switch (P) {
  case kcoAccountCfg:
  case kcoAdminCfg:
  case kcoClassCfg:
  case kcoClientCfg:
  case kcoGroupCfg:
  case kcoJobCfg:
  case kcoJobMatchCfg:
  case kcoNetworkCfg:
  case kcoParCfg:
  case kcoQOSCfg:
  case kcoRMCfg:
  case kcoSchedCfg:
  case kcoSRCfg:
  case kcoSysCfg:
  case kcoUserCfg:
    return true;
  default:
    return false;
  }
}

// Stores the items of a NODECFG line under its index.
static void __StoreNodeCfg(const char *IndexName, char *SVal, char **SArray)
{
  if (IndexName == nullptr || IndexName[0] == '\0')
    return;
  // The strings are copied into the table, because the originals point into a line buffer that is
  // reused. Repeated indexes add entries and replace none, and a multimap keeps equal keys in
  // insertion order, so items are applied in the order they were read.
  if (SArray != nullptr && SArray[0] != nullptr) {
    for (int I = 0; SArray[I] != nullptr; I++)
      NodeCfgTable.emplace(IndexName, SArray[I]);
  } else if (SVal != nullptr && SVal[0] != '\0') {
    NodeCfgTable.emplace(IndexName, SVal);
  }
}

// The group tests run in a fixed order and the first match wins: object lines left for later, then
// undefined indexes, fairshare, partition, and last the scheduler record, which takes whatever
// remains. Moving a test can change the owner of an index that fits two groups.
int KCfgSetVal(KCfgParamEnum PIndex, int IVal, double DVal, char *SVal, char **SArray, kpar_t *P,
               const char *IndexName, bool Eval, char *EMsg)
{
  // Evaluation accepts a parsed value without a further look, except for kcoFSPolicy, whose reader
  // can check it with Eval set. That one ends in the fairshare branch, so the branches below it
  // run only for real changes.
  if (Eval && PIndex != kcoFSPolicy)
    return SUCCESS;

  if (__IsLaterObjectLine(PIndex)) {
    KLOG(7, fCONFIG, klTRACE3, "parameter '%s' will be processed later\n", __PName(PIndex));
    return SUCCESS;
  }
  if ((int)PIndex < 0 || (int)PIndex >= KMAX_CFGPARAM || __IsUndefinedParam(PIndex)) {
    KLOGEVENT(KWM_CONFIG_PARAM_UNKNOWN, __PName(PIndex), (IndexName != nullptr) ? IndexName : "");
    return FAILURE;
  }
  if (P == nullptr)
    P = &KPar[0];

  if (PIndex == kcoAttrCap || __IsFairshareParam(PIndex)) {
    // The reader's result is not passed on: this branch returns SUCCESS, and a refusal can reach
    // the caller only as text in EMsg.
    KFSDirProcessOConfig(&P->FSC, PIndex, IVal, DVal, SVal, SArray, Eval, EMsg);
    return SUCCESS;
  }
  if (__IsPartitionParam(PIndex)) {
    if (!Eval)
      KSchedDirParProcessOConfig(P, PIndex, IVal, DVal, SVal, SArray);
    return SUCCESS;
  }
  switch (PIndex) {
  case kcoFSTree:
    // Only the presence of such a line is recorded; its value is not used here.
    KSched.FSTreeConfigDetected = true;
    return SUCCESS;
  case kcoNodeCfg:
    __StoreNodeCfg(IndexName, SVal, SArray);
    return SUCCESS;
  default:
    if (!Eval)
      return KSchedDirProcessOConfig(&KSched, PIndex, IVal, DVal, SVal, SArray, IndexName);
    return SUCCESS;
  }
}

// Applies the stored entries of Key to N; with StopAtFailure the first failure ends it.
static int __ApplyNodeEntries(knode_t *N, const std::string &Key, bool StopAtFailure)
{
  auto Range = NodeCfgTable.equal_range(Key);
  for (auto It = Range.first; It != Range.second; ++It) {
    // KNodeDirProcessConfig takes writable text, so it works on a copy. The stored item must stay
    // whole, as the same entry may be applied again when the node is loaded another time.
    std::string Copy = It->second;
    if (KNodeDirProcessConfig(N, nullptr, Copy.data()) == FAILURE && StopAtFailure)
      return FAILURE;
  }
  return SUCCESS;
}

// Applies the entries stored under two forms of the node's name, Short first and Full second, so
// that an entry under Full can override one under Short. A failing Short entry is skipped and does
// not affect the result; a failing Full entry stops the work and returns FAILURE. Having no
// entries counts as SUCCESS.
int KNodeLoadConfigFromTable(knode_t *N)
{
  if (N == nullptr || N->Name[0] == '\0')
    return FAILURE;
  char Short[KMAX_NAME] = "";
  char Full[KMAX_NAME] = "";
  KNodeAdjustName(N->Name, 0, Short);
  __ApplyNodeEntries(N, Short, false);
  KNodeAdjustName(N->Name, 1, Full);
  // When both forms are the same text, a second round would apply the same entries twice.
  if (strcmp(Full, Short) != 0)
    return __ApplyNodeEntries(N, Full, true);
  return SUCCESS;
}

// Returns FAILURE only for null arguments. Text that cannot be read clears the map, the same
// outcome as "none", and still gives SUCCESS.
int KCfgParsePrioExceptions(kbitmap_t *JobPrioExceptions, const char *Buffer)
{
  if (JobPrioExceptions == nullptr || Buffer == nullptr)
    return FAILURE;
  if (strcasecmp(Buffer, "all") == 0) {
    // Starts at 1 because index 0 is the [NONE] entry; with kjpeLAST at 9 this sets bits 1 to 8.
    for (int E = 1; E < kjpeLAST; E++)
      bmset(JobPrioExceptions, E);
  } else if (strcasecmp(Buffer, "none") == 0) {
    bmclear(JobPrioExceptions);
  } else if (bmfromstring(Buffer, KJobPrioException, JobPrioExceptions, ",[] \t\n") == FAILURE) {
    bmclear(JobPrioExceptions);
  }
  return SUCCESS;
}

// Accepts the current policy names and five deprecated ones, which are translated into a policy
// and a set of exceptions. QUEUEPOLICYRESET, for example, becomes kjpapReset with the soft-policy
// and hard-policy bits set. Names not in Rows, such as ACCRUE or RESET, leave the exceptions as
// they were.
int KCfgParsePrioAccrualPolicy(KJobPrioAccrualPolicyEnum *JobPrioAccrualPolicy,
                               kbitmap_t *JobPrioExceptions, const char *Buffer)
{
  if (JobPrioAccrualPolicy == nullptr || JobPrioExceptions == nullptr || Buffer == nullptr)
    return FAILURE;

  struct BackLevel {
    KJobPrioAccrualPolicyEnum Name, Policy;
    std::vector<KJobPrioExceptionEnum> Exceptions;
    const char *Hint;
  };
  static const BackLevel Rows[] = {
    {kjpapAlways, kjpapAccrue,
     {kjpeSoftPolicy, kjpeHardPolicy, kjpeUserHold, kjpeBatchHold, kjpeSystemHold, kjpeIdlePolicy},
     "(Use JOBPRIOACCRUALPOLICY ACCRUE and JOBPRIOEXCEPTIONS ALL.)"},
    {kjpapQueuePolicy, kjpapAccrue, {kjpeSoftPolicy, kjpeHardPolicy},
     "(Use JOBPRIOEXCEPTIONS SOFTPOLICY,HARDPOLICY.)"},
    {kjpapQueuePolicyReset, kjpapReset, {kjpeSoftPolicy, kjpeHardPolicy},
     "(Use JOBPRIOACCRUALPOLICY RESET and JOBPRIOEXCEPTIONS SOFTPOLICY,HARDPOLICY)"},
    {kjpapFullPolicy, kjpapAccrue, {}, "(Use JOBPRIOEXCEPTIONS NONE.)"},
    {kjpapFullPolicyReset, kjpapReset, {},
     "(use JOBPRIOACCRUALPOLICY RESET and JOBPRIOEXCEPTIONS NONE)"},
  };

  // The current policy is passed as the fall-back index, so that unmatched text keeps the setting
  // in force.
  int Index = KUGetIndexCI(Buffer, KJobPrioAccrualPolicyType, FALSE, *JobPrioAccrualPolicy);
  *JobPrioAccrualPolicy = (KJobPrioAccrualPolicyEnum)Index;
  for (const BackLevel &R : Rows) {
    if (R.Name != Index)
      continue;
    *JobPrioAccrualPolicy = R.Policy;
    // A deprecated name replaces the whole exception set, including bits put there earlier by
    // KCfgParsePrioExceptions. The two calls therefore give different results in a different
    // order.
    bmclear(JobPrioExceptions);
    for (KJobPrioExceptionEnum E : R.Exceptions)
      bmset(JobPrioExceptions, E);
    KLOGEVENT(KWM_DEPRECATED_PARAMETER_VALUE, Buffer, __PName(kcoJobPrioAccrualPolicy), R.Hint);
    break;
  }
  return SUCCESS;
}

// Attribute tables of the object types, defined by their owners' units (KSRsvAttr in core,
// KCredAttr and KClassAttr in KCredConst.cpp); a table left undefined reads as null.
extern const char *KQOSAttr[]; // include/KQOSCfg.h
// KAMAttr: include/KAMDir.h
extern const char *KSRsvAttr[] __attribute__((weak));
extern const char *KIDAttr[]; // include/KID.h
extern const char *KCredAttr[] __attribute__((weak));
extern const char *KClassAttr[] __attribute__((weak));

// The object-line parameter of each object type.
static const char *__CfgParm(KXMLOTypeEnum OType)
{
  // A type without a name here, kxoCluster among them, can be evaluated only if the caller of
  // KCfgEvalOConfig supplies SPName.
  switch (OType) {
  case kxoAcct: return "ACCOUNTCFG";
  case kxoAM: return "AMCFG";
  case kxoClass: return "CLASSCFG";
  case kxoGroup: return "GROUPCFG";
  case kxoJob: return "JOBCFG";
  case kxoNode: return "NODECFG";
  case kxoPar: return "PARCFG";
  case kxoQOS: return "QOSCFG";
  case kxoRM: return "RMCFG";
  case kxoSched: return "SCHEDCFG";
  case kxoSRsv: return "SRCFG";
  case kxoSys: return "SYSCFG";
  case kxoUser: return "USERCFG";
  case kxoID: return "IDCFG";
  default: return nullptr;
  }
}

// The attribute tables of OType (First replaced by SAList when given). FALSE for a type
// without tables.
static bool __Tables(KXMLOTypeEnum OType, const char **SAList, const char *const **First,
                     const char *const **Second)
{
  *First = nullptr;
  *Second = nullptr;
  switch (OType) {
  case kxoAcct: *First = KCredAttr; *Second = KAcctAttr; break;
  case kxoAM: *First = KAMAttr; break;
  case kxoClass: *First = KCredAttr; *Second = KClassAttr; break;
  case kxoCluster: break;
  case kxoGroup: *First = KCredAttr; *Second = KGroupAttr; break;
  case kxoJob: *First = KJobCfgAttr; break;
  case kxoNode: *First = KNodeAttr; break;
  case kxoPar: *First = KParAttr; break;
  case kxoQOS: *First = KCredAttr; *Second = KQOSAttr; break;
  case kxoRM: *First = KRMAttr; break;
  case kxoSched: *First = KSchedAttr; break;
  case kxoSRsv: *First = KSRsvAttr; break;
  case kxoSys: *First = KCredAttr; break;
  case kxoUser: *First = KCredAttr; *Second = KUserAttr; break;
  case kxoID: *First = KIDAttr; break;
  default: return false;
  }
  // The caller's list takes the place of the first table only; the type's second table, if it has
  // one, is still searched after it.
  if (SAList != nullptr)
    *First = SAList;
  return true;
}

// Appends one message line to Buf while it has room.
static void __EvalMsg(char *Buf, int BufSize, const char *Text)
{
  if (Buf != nullptr && BufSize > 0)
    KUStrCat(Buf, Text, BufSize);
}

// The resource types a standing reservation's RESOURCES value may name.
static const char *const __KCfgSRResType[] = {"[NONE]", "PROCS", "MEM", "DISK", "SWAP", "GRES", nullptr};

// TRUE when Text is a whole decimal number of at least 1.
static bool __EvalIsCount(const std::string &Text)
{
  // Eighteen digits stay below the 64-bit limit of about 9.22e18, so std::stoll cannot throw for
  // range. With the digit test below, signs, blanks and fractions are refused as well, and 000
  // fails on the final comparison.
  if (Text.empty() || Text.size() > 18)
    return false;
  for (char C : Text)
    if (C < '0' || C > '9')
      return false;
  return std::stoll(Text) >= 1;
}

// The message of a refused standing reservation value, with the index when there is one.
static void __EvalSRRefused(const char *PName, const char *IName, const char *AName, char *Buf,
                            int BufSize)
{
  std::string Msg = (IName[0] != '\0')
                        ? std::string("Invalid value for ") + PName + "[" + IName + "] attribute '" +
                              AName + "'\n"
                        : std::string("cannot process value for ") + PName + " attribute '" +
                              AName + "'\n";
  __EvalMsg(Buf, BufSize, Msg.c_str());
}

// Checks the standing reservation attributes whose values are examined: RESOURCES (a resource
// type, then a count of at least 1; GRES: a name and a count), TRIGGER (a reservation trigger)
// and PERIOD (a calendar period name). FALSE when refused.
static bool __EvalSRValue(const char *PName, const char *IName, const char *AName,
                          const char *AVal, char *Buf, int BufSize)
{
  if (strcasecmp(AName, "RESOURCES") == 0) {
    std::vector<std::string> W;
    std::string Value = AVal;
    // Splits at each colon and keeps empty pieces, so W[0] always exists and a trailing colon
    // shows up as an empty last piece.
    for (size_t Start = 0;;) {
      size_t Colon = Value.find(':', Start);
      W.push_back(Value.substr(Start, Colon == std::string::npos ? std::string::npos : Colon - Start));
      if (Colon == std::string::npos)
        break;
      Start = Colon + 1;
    }
    const int Type = KUGetIndexCI(W[0].c_str(), __KCfgSRResType, FALSE, 0);
    bool Ok = false;
    // PROCS:4 passes because the text after the type is the count 4. PROCS:4:2 fails, as 4:2 is
    // not all digits, and PROCS alone fails for want of a second piece. GRES:tape:2 passes with
    // exactly three pieces. Type 0 covers both [NONE] and unknown names.
    if (Type > 0 && W.size() > 1) {
      if (strcmp(__KCfgSRResType[Type], "GRES") == 0)
        Ok = (W.size() == 3 && !W[1].empty() && __EvalIsCount(W[2]));
      else
        Ok = __EvalIsCount(Value.substr(W[0].size() + 1));
    }
    if (!Ok)
      __EvalSRRefused(PName, IName, AName, Buf, BufSize);
    return Ok;
  }
  if (strcasecmp(AName, "TRIGGER") == 0) {
    karray_t *List = nullptr;
    char Why[KMAX_LINE] = "";
    const int Rc = KTrigDirLoadString(&List, AVal, false, true, kxoRsv, IName, nullptr, Why);
    // The triggers are built only to learn whether the text is acceptable. The list is released
    // before the result is examined, so neither outcome leaks it: first its contents, then the
    // list object itself.
    if (List != nullptr) {
      KUArrayListFree(List);
      delete List;
    }
    if (Rc == SUCCESS)
      return true;
    std::string Msg = std::string("cannot process value for ") + PName +
                      ((IName[0] != '\0') ? std::string("[") + IName + "]" : std::string()) +
                      " attribute '" + AName + "' - " + Why + "\n";
    __EvalMsg(Buf, BufSize, Msg.c_str());
    return false;
  }
  if (strcasecmp(AName, "PERIOD") == 0) {
    if (KUGetIndexCI(AVal, KCalPeriodType, FALSE, 0) > 0)
      return true;
    __EvalSRRefused(PName, IName, AName, Buf, BufSize);
    return false;
  }
  return true;
}

// Checks the value of the attributes whose values are examined; FALSE when refused.
static bool __EvalValue(KXMLOTypeEnum OType, const char *PName, const char *IName, const char *AName,
                        const char *AVal, char *Buf, int BufSize)
{
  char Msg[KMAX_LINE];
  if (OType == kxoSched && strcasecmp(AName, "MAXRECORDEDCJOBID") == 0) {
    char *End = nullptr;
    strtol(AVal, &End, 10);
    // strtol leaves End at the first character it could not use: 12abc stops at a and produces the
    // message, while 12 reaches the terminator and does not.
    if (End != nullptr && *End != '\0') {
      if (IName[0] != '\0')
        snprintf(Msg, sizeof(Msg), "junk at end of arguments for %s[%s] attribute '%s'\n", PName, IName, AName);
      else
        snprintf(Msg, sizeof(Msg), "cannot process value for %s attribute '%s'\n", PName, AName);
      __EvalMsg(Buf, BufSize, Msg);
    }
    return true; // a warning only
  }
  if (OType == kxoPar && strcasecmp(AName, "NODEALLOCATIONPOLICY") == 0) {
    std::string Copy = AVal;
    size_t Colon = Copy.find(':');
    // Without a colon, substr takes the whole text as the policy name. What follows the colon is
    // looked at only for the plug-in policy.
    std::string Policy = Copy.substr(0, Colon);
    int Index = KUGetIndexCI(Policy.c_str(), KNAllocPolicy, FALSE, 0);
    if (Index <= 0) {
      snprintf(Msg, sizeof(Msg), "cannot process value for %s attribute '%s' - %s\n", PName, AName,
               "invalid NODEALLOCATIONPOLICY");
      __EvalMsg(Buf, BufSize, Msg);
      return false;
    }
    char Why[KMAX_LINE] = "";
    // Checking never loads a plug-in library: only the file and its directory are examined.
    if (Index == knalPlugin &&
        !KSchedDirParPluginIsSafe(Colon == std::string::npos ? "" : Copy.c_str() + Colon + 1, Why)) {
      snprintf(Msg, sizeof(Msg), "cannot process value for %s attribute '%s' - invalid plugin: %s\n",
               PName, AName, Why);
      __EvalMsg(Buf, BufSize, Msg);
      return false;
    }
    return true;
  }
  if ((OType == kxoClass || OType == kxoNode) && strcasecmp(AName, "PRIORITYF") == 0) {
    knprio_t *F = nullptr;
    // The function is parsed just to see whether it can be, then freed on both paths; nothing is
    // kept for the class or node.
    if (KProcessNAPrioF(&F, AVal) == FAILURE) {
      KNPrioFree(&F);
      if (IName[0] != '\0')
        snprintf(Msg, sizeof(Msg), "cannot process value for %s[%s] attribute '%s' - %s\n", PName, IName,
                 AName, "invalid function specified");
      else
        snprintf(Msg, sizeof(Msg), "cannot process value for %s attribute '%s' - %s\n", PName, AName,
                 "invalid function specified");
      __EvalMsg(Buf, BufSize, Msg);
      return false;
    }
    KNPrioFree(&F);
    return true;
  }
  if (OType == kxoSRsv)
    return __EvalSRValue(PName, IName, AName, AVal, Buf, BufSize);
  return true;
}

// Goes through all the attributes even after a refusal, so that one call can report several
// problems in Buf, as far as it has room. SUCCESS does not mean an empty Buf, since a
// MAXRECORDEDCJOBID warning leaves text without failing. Text with no line for the parameter is
// also SUCCESS.
int KCfgEvalOConfig(KXMLOTypeEnum OType, const char *SCString, const char *SPName,
                    const char **SAList, char *Buf, int BufSize)
{
  if (SCString == nullptr)
    return FAILURE;
  if (Buf != nullptr && BufSize > 0)
    Buf[0] = '\0';
  const char *PName = (SPName != nullptr) ? SPName : __CfgParm(OType);
  const char *const *First = nullptr;
  const char *const *Second = nullptr;
  if (PName == nullptr || !__Tables(OType, SAList, &First, &Second))
    return FAILURE;

  // KCfgGetSVal needs writable text and the caller's string is const, so a private copy is
  // scanned.
  std::string Copy = SCString;
  char *Text = Copy.data();
  char *Cursor = nullptr;
  char IName[KMAX_CFG_INAME] = "";
  char Value[KMAX_LINE];
  bool Ok = true;
  bool FirstLine = true;
  std::string WantIndex;
  for (;;) {
    // The first search runs with an empty index and takes whichever object it finds; its index is
    // then asked for again on each round. Only lines of that one object are checked, so text
    // describing several objects needs a call for each.
    KUStrCpy(IName, WantIndex.c_str(), sizeof(IName));
    if (KCfgGetSVal(Text, &Cursor, PName, IName, nullptr, Value, sizeof(Value), 0, nullptr) == FAILURE)
      break;
    if (FirstLine) {
      WantIndex = IName;
      FirstLine = false;
    }
    char *Ptr = nullptr;
    for (char *Tok = KUStrTokE(Value, " \t\n", &Ptr); Tok != nullptr;
         Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
      int A = -1;
      char AVal[KMAX_LINE];
      int Mode = 0;
      // Some attribute tables are weak symbols and may be null, hence the test before the lookup.
      // A must be above 0 because entry 0 of a table does not count as an attribute.
      bool Known = (First != nullptr && KUGetPair(Tok, First, &A, nullptr, OType != kxoSRsv, &Mode, AVal,
                                                 sizeof(AVal)) == SUCCESS && A > 0);
      const char *const *Table = First;
      if (!Known && Second != nullptr) {
        Known = (KUGetPair(Tok, Second, &A, nullptr, OType != kxoSRsv, &Mode, AVal, sizeof(AVal)) ==
                     SUCCESS && A > 0);
        // A is an index into the table that matched, so Table has to follow it; the attribute name
        // passed to __EvalValue is read from there.
        Table = Second;
      }
      if (!Known) {
        char Msg[KMAX_LINE];
        if (IName[0] != '\0')
          snprintf(Msg, sizeof(Msg), "cannot process %s[%s] attribute '%s'\n", PName, IName, Tok);
        else
          snprintf(Msg, sizeof(Msg), "cannot process %s attribute '%s'\n", PName, Tok);
        __EvalMsg(Buf, BufSize, Msg);
        Ok = false;
        continue;
      }
      if (!__EvalValue(OType, PName, IName, Table[A], AVal, Buf, BufSize))
        Ok = false;
    }
  }
  return Ok ? SUCCESS : FAILURE;
}
