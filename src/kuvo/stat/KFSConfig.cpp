// Fairshare records and the fairshare configuration: attributes, XML forms and parameters.
#include "KFSConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KFSTarget.h"
#include "KLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns fairshare settings into fields and back into text or XML. A parameter line enters
// KFSProcessOConfig, which finds its printable name, gives the policy to a parser of its own and
// stores the rest through small readers that write their output only once the value is accepted.
// Job priority entries go to KSched instead of the passed configuration. In the other direction
// the two XML writers ask the matching text function for each attribute and leave out those that
// come back empty, while KFSFromXML feeds attributes back through KFSSetAttr.
#define KFSC_WEIGHT_FLOOR -1000000000L // weights below this are raised to it

// The parameter's name as written in the configuration (the first table row with its index).
static const char *__KFSConfigPName(KCfgParamEnum PIndex)
{
  // The table ends at KCFG_ROWS or at the first null name, whichever comes first.
  for (int I = 0; I < KCFG_ROWS && KCfg[I].Name != nullptr; I++)
    if (KCfg[I].PIndex == PIndex)
      return KCfg[I].Name;
  return "[NONE]";
}

// The windows 0 .. Depth-1 of Usage as "%.2f" joined by ",", into Buf (1024 bytes).
static void __KFSConfigUsageList(const double *Usage, int Depth, char *Buf)
{
  // Depth 3 with usage 1.5, 0, 2 gives "1.50,0.00,2.00": zero windows keep their place. Depth 0
  // gives an empty text, which the XML writers take as "no attribute".
  std::string S;
  char One[64];
  for (int I = 0; I < Depth && I < KMAX_FSDEPTH; I++) {
    snprintf(One, sizeof(One), "%s%.2f", (I > 0) ? "," : "", Usage[I]);
    S += One;
  }
  KUStrCpy(Buf, S.c_str(), KMAX_LINE);
}

// Reads a whole number at the start of Text into *Out and the position after it into *End.
// FAILURE for no number or one outside the range of a long (EMsg names the value).
static int __KFSConfigReadLong(const char *PName, const char *Text, long *Out, const char **End,
                               char *EMsg)
{
  char *E = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const long long V = strtoll(Text, &E, 10);
  if (E == Text)
    return KUEMsgFail(EMsg, "invalid value '%s' specified for parameter '%s'", Text, PName);
  // The LONG bounds matter where long is narrower than long long; there the cast below would
  // change the value.
  if (errno == ERANGE || V > LONG_MAX || V < LONG_MIN)
    return KUEMsgFail(EMsg, "value '%s' of parameter '%s' is out of range", Text, PName);
  *Out = (long)V;
  // Trailing text is not an error here. For "50%" *Out is 50 and *End points at the "%", so a
  // caller that cares about a suffix can test it.
  if (End != nullptr)
    *End = E;
  return SUCCESS;
}

// The integer of a weight or cap line: the text when there is one, else the integer value.
static int __KFSConfigIntValue(const char *PName, int IVal, const char *SVal, long *Out,
                               const char **End, char *EMsg)
{
  // Static because *End still points at it after the return; a caller may read *End without a null
  // check.
  static const char Empty[] = "";
  if (SVal == nullptr || SVal[0] == '\0') {
    *Out = IVal;
    if (End != nullptr)
      *End = Empty;
    return SUCCESS;
  }
  return __KFSConfigReadLong(PName, SVal, Out, End, EMsg);
}

// A duration parameter: SVal as a time ("[[DD:]HH:]MM:SS" or seconds), else IVal. A negative
// or unreadable value is refused and *Out keeps its value.
static int __KFSConfigTimeValue(const char *PName, int IVal, const char *SVal, long *Out,
                                char *EMsg)
{
  // Empty text counts as no text and falls back to IVal. Zero is accepted.
  const long T = (SVal != nullptr && SVal[0] != '\0') ? KUTimeFromString(SVal) : IVal;
  if (T < 0)
    return KUEMsgFail(EMsg, "invalid value '%s' specified for parameter '%s'",
                      (SVal != nullptr) ? SVal : "", PName);
  *Out = T;
  return SUCCESS;
}

// FSPOLICY: the policy word (optionally followed by "%" for absolute targets), "[none]" or a
// deprecated boolean.
static int __KFSConfigPolicy(kfsc_t *FC, const char *PName, const char *SVal, bool Eval, char *EMsg)
{
  const std::string Value = (SVal != nullptr) ? SVal : "";
  std::string Word = Value;
  FC->TargetIsAbsolute = FALSE;
  // The first "%" ends the policy word and whatever follows it is ignored: "ABC%" looks up "ABC".
  const size_t Pct = Value.find('%');
  if (Pct != std::string::npos) {
    Word = Value.substr(0, Pct);
    FC->TargetIsAbsolute = TRUE;
  }
  FC->FSPolicySpecified = true;

  // Tested before the policy table, so a word that reads as true selects kfspDPS. The notice goes
  // into EMsg although the result is SUCCESS.
  if (KUBoolFromString(Word.c_str(), FALSE) == TRUE) {
    KUEMsg(EMsg, "deprecated 'boolean' use of parameter '%s'", PName);
    if (!Eval)
      FC->FSPolicy = kfspDPS;
    return SUCCESS;
  }
  // Compares the whole value, not the word cut at "%".
  if (strcasecmp(Value.c_str(), "[none]") == 0) {
    FC->FSPolicy = kfspNONE;
    return SUCCESS;
  }
  // kfspNONE is also the result for an unknown word. The stored policy then keeps its value and
  // the call still returns SUCCESS, so EMsg is the one sign of the problem.
  const int P = KUGetIndexCI(Word.c_str(), KFSPolicyType, TRUE, kfspNONE);
  if (P == kfspNONE) {
    KUEMsg(EMsg, "invalid value specified for parameter '%s'", PName);
    return SUCCESS;
  }
  if (!Eval)
    FC->FSPolicy = (KFSPolicyEnum)P;
  return SUCCESS;
}

// JOBPRIOF: every entry KEYWORD[name]=number of each value, for the keywords STATE, ATTR and
// GRES in that order.
static void __KFSConfigJobPrioF(char *SVal, char **SArray)
{
  // Wraps the single value as a null-terminated list so that one loop serves both forms. With both
  // arguments null the list is empty and nothing is added.
  char *One[2] = {SVal, nullptr};
  char **Values = (SArray != nullptr && SArray[0] != nullptr) ? SArray : One;
  static const struct {
    const char *Key;
    KJobPrioAttrTypeEnum Type;
  } Keys[] = {{"STATE[", kjpatState}, {"ATTR[", kjpatGAttr}, {"GRES[", kjpatGRes}};

  for (int V = 0; Values[V] != nullptr && Values[V][0] != '\0'; V++) {
    for (const auto &K : Keys) {
      const size_t KLen = strlen(K.Key);
      // The search resumes one character after the last hit, so a rejected hit cannot be found
      // again and one value may hold several entries.
      for (const char *P = strcasestr(Values[V], K.Key); P != nullptr;
           P = strcasestr(P + 1, K.Key)) {
        // Only a keyword at the start or after a separator, so "GRES[" inside "XGRES[" is not one.
        if (P != Values[V] && strchr(" \t,;", P[-1]) == nullptr)
          continue;
        const char *NameStart = P + KLen;
        const char *Close = strchr(NameStart, ']');
        // Needs a name of at least one character and "=" right after the bracket. In
        // "GRES[abc]=200" Close is at "]", so Close + 2 is the start of "200".
        if (Close == nullptr || Close == NameStart || Close[1] != '=')
          continue;
        char *End = nullptr;
        errno = 0;
        const long long Prio = strtoll(Close + 2, &End, 10);
        // A bad number costs this entry alone; the search goes on with the rest of the value.
        if (End == Close + 2 || errno == ERANGE || Prio > LONG_MAX || Prio < LONG_MIN) {
          KLOG(3, fFS, klWARNING, "invalid priority in JOBPRIOF entry '%.*s'\n",
               (int)(Close - P + 1), P);
          continue;
        }
        // The name is not terminated inside the value, so it is copied by length before it is
        // passed on.
        const std::string Name(NameStart, Close - NameStart);
        KJPrioFAdd(&KSched.JPrioF, K.Type, Name.c_str(), (long)Prio);
      }
    }
  }
}

// Accepts just the cap and the target; the last argument of KFSTargetFromString tells them apart.
// The usage list can be written as text but is refused here.
int KFSSetAttr(kfs_t *F, KFSAttrEnum A, const char *Value)
{
  if (F == nullptr || Value == nullptr)
    return FAILURE;
  switch (A) {
  case kfsaCap:
    return KFSTargetFromString(F, Value, false);
  case kfsaTarget:
    return KFSTargetFromString(F, Value, true);
  default:
    return FAILURE;
  }
}

// SUCCESS with an empty Buf means "not set", which is how an unset cap or target is kept out of
// the XML. Buf must have room for KMAX_LINE bytes.
int KFSAToString(const kfs_t *F, KFSAttrEnum A, char *Buf)
{
  // Cleared before the checks, so Buf is a valid empty string after a failure too.
  if (Buf != nullptr)
    Buf[0] = '\0';
  if (F == nullptr || Buf == nullptr)
    return FAILURE;
  switch (A) {
  case kfsaCap:
    if (F->FSCap > 0)
      KUStrCpy(Buf, KFSTargetToString(F->FSCap, F->FSCapMode).c_str(), KMAX_LINE);
    return SUCCESS;
  case kfsaTarget:
    if (F->FSTarget > 0)
      KUStrCpy(Buf, KFSTargetToString(F->FSTarget, F->FSTargetMode).c_str(), KMAX_LINE);
    return SUCCESS;
  // The number of windows comes from partition 0, whichever record is written.
  case kfsaUsageList:
    __KFSConfigUsageList(F->FSUsage, KPar[0].FSC.FSDepth, Buf);
    return SUCCESS;
  default:
    return FAILURE;
  }
}

int KFSToXML(const kfs_t *F, kxml_t **EP, const int *AList)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (F == nullptr || EP == nullptr)
    return FAILURE;
  // The usage list is not part of the default; a caller that wants it must name it in AList, which
  // has to end with kfsaNONE.
  static const int DList[] = {kfsaTarget, kfsaCap, kfsaNONE};
  const int *L = (AList != nullptr) ? AList : DList;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "fs") == FAILURE)
    return FAILURE;
  char Buf[KMAX_LINE + 1];
  for (int I = 0; L[I] != kfsaNONE; I++) {
    // The id is used below as an index into KFSAttr, so one outside the enum is skipped.
    if (L[I] <= kfsaNONE || L[I] >= kfsaLAST)
      continue;
    if (KFSAToString(F, (KFSAttrEnum)L[I], Buf) == SUCCESS && Buf[0] != '\0')
      KXMLSetAttr(E, KFSAttr[L[I]], Buf, kdfString);
  }
  *EP = E;
  return SUCCESS;
}

// Fields without an attribute in E keep their value, so F should be initialised before the call.
// Unknown names, the usage list and values that KFSSetAttr refuses are passed over without
// changing the result.
int KFSFromXML(kfs_t *F, const kxml_t *E)
{
  if (F == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const int A = KUGetIndex(E->AName[I], KFSAttr, FALSE, kfsaNONE);
    if (A == kfsaNONE || A == kfsaUsageList || E->AVal[I] == nullptr)
      continue;
    KFSSetAttr(F, (KFSAttrEnum)A, E->AVal[I]);
  }
  return SUCCESS;
}

// FC supplies the settings, F the default target and the usage. A null F fails for those two
// attributes alone.
int KFSCAToString(const kfsc_t *FC, const kfs_t *F, KFSCAttrEnum A, char *Buf)
{
  if (Buf != nullptr)
    Buf[0] = '\0';
  if (FC == nullptr || Buf == nullptr)
    return FAILURE;
  switch (A) {
  case kfscaDecay:
    // A decay of exactly 1.0 gives no text, so the attribute is absent from the XML.
    if (FC->FSDecay != 1.0)
      snprintf(Buf, KMAX_LINE, "%.2f", FC->FSDecay);
    return SUCCESS;
  case kfscaDefTarget:
    if (F == nullptr)
      return FAILURE;
    if (F->FSTarget > 0)
      snprintf(Buf, KMAX_LINE, "%.2f", F->FSTarget);
    return SUCCESS;
  case kfscaDepth:
    if (FC->FSDepth > 0)
      snprintf(Buf, KMAX_LINE, "%d", FC->FSDepth);
    return SUCCESS;
  case kfscaInterval:
    if (FC->FSInterval > 0)
      snprintf(Buf, KMAX_LINE, "%ld", FC->FSInterval);
    return SUCCESS;
  case kfscaPolicy:
    // The range check protects the index into KFSPolicyType; no policy gives an empty text.
    if (FC->FSPolicy > kfspNONE && FC->FSPolicy < kfspLAST)
      KUStrCpy(Buf, KFSPolicyType[FC->FSPolicy], KMAX_LINE);
    return SUCCESS;
  case kfscaUsageList:
    if (F == nullptr)
      return FAILURE;
    __KFSConfigUsageList(F->FSUsage, FC->FSDepth, Buf);
    return SUCCESS;
  default:
    return FAILURE;
  }
}

// Attributes that fail or are empty are left out without failing the call, so F may be null: the
// element then lacks the default target and the usage list.
int KFSCToXML(const kfsc_t *FC, const kfs_t *F, kxml_t **EP, const int *AList)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (FC == nullptr || EP == nullptr)
    return FAILURE;
  static const int DList[] = {kfscaDecay,    kfscaDefTarget, kfscaDepth,   kfscaInterval,
                              kfscaPolicy,   kfscaUsageList, kfscaNONE};
  const int *L = (AList != nullptr) ? AList : DList;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "fsc") == FAILURE)
    return FAILURE;
  char Buf[KMAX_LINE + 1];
  for (int I = 0; L[I] != kfscaNONE; I++) {
    if (L[I] <= kfscaNONE || L[I] >= kfscaLAST)
      continue;
    if (KFSCAToString(FC, F, (KFSCAttrEnum)L[I], Buf) == SUCCESS && Buf[0] != '\0')
      KXMLSetAttr(E, KFSCAttr[L[I]], Buf, kdfString);
  }
  *EP = E;
  return SUCCESS;
}

// The order of the steps matters: the policy first, then the early return for Eval, then the
// single parameters, and last the weights and caps, which are found by their position in the enum.
// FAILURE comes with a message in EMsg, except when FC is null.
int KFSProcessOConfig(kfsc_t *FC, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                      char **SArray, bool Eval, char *EMsg)
{
  if (FC == nullptr)
    return FAILURE;
  char PName[64];
  KUStrCpy(PName, __KFSConfigPName(PIndex), sizeof(PName));

  // Handled ahead of the Eval return because its parser takes Eval itself and can report a bad
  // word during a check.
  if (PIndex == kcoFSPolicy)
    return __KFSConfigPolicy(FC, PName, SVal, Eval, EMsg);
  // With Eval set the other parameters succeed without their value being read.
  if (Eval)
    return SUCCESS;

  const bool Bool = (KUBoolFromString(SVal, FALSE) == TRUE);
  switch (PIndex) {
  case kcoFSDecay: {
    double D = DVal;
    if (SVal != nullptr && SVal[0] != '\0') {
      char *End = nullptr;
      D = strtod(SVal, &End);
      if (End == SVal)
        return KUEMsgFail(EMsg, "invalid value '%s' specified for parameter '%s'", SVal, PName);
    }
    // Written as a negated test so that NaN, for which every comparison is false, is refused as
    // well; the upper bound stops infinity.
    if (!(D >= 0) || D > 1e9)
      return KUEMsgFail(EMsg, "value '%s' of parameter '%s' is out of range",
                        (SVal != nullptr) ? SVal : "", PName);
    FC->FSDecay = D;
    return SUCCESS;
  }
  case kcoFSDepth: {
    long V = 0;
    if (__KFSConfigIntValue(PName, IVal, SVal, &V, nullptr, EMsg) == FAILURE)
      return FAILURE;
    if (V < 0)
      return KUEMsgFail(EMsg, "value %ld of parameter '%s' is out of range", V, PName);
    // Too large a depth is lowered to KMAX_FSDEPTH, where the loops over the usage windows stop,
    // while a negative one was refused above.
    FC->FSDepth = (int)((V > KMAX_FSDEPTH) ? KMAX_FSDEPTH : V);
    return SUCCESS;
  }
  case kcoFSInterval:
    // The field is passed directly: a refused value leaves the old interval in place.
    return __KFSConfigTimeValue(PName, IVal, SVal, &FC->FSInterval, EMsg);
  case kcoXFMinWCLimit:
    return __KFSConfigTimeValue(PName, IVal, SVal, &FC->XFMinWCLimit, EMsg);
  case kcoFSTargetIsAbsolute: FC->TargetIsAbsolute = Bool ? TRUE : FALSE; return SUCCESS;
  case kcoFSEnableCapPriority: FC->EnableCapPriority = Bool; return SUCCESS;
  case kcoFSTreeShareNormalize: FC->FSTreeShareNormalize = Bool; return SUCCESS;
  case kcoFSTreeCapTiers: FC->FSTreeCapTiers = Bool; return SUCCESS;
  case kcoFSTreeIsProportional: FC->FSTreeIsProportional = Bool; return SUCCESS;
  case kcoFSTreeAcctShallowSearch: FC->FSTreeAcctShallowSearch = Bool ? TRUE : FALSE; return SUCCESS;
  case kcoFSTreeTierMultiplier: {
    double D = DVal;
    if (SVal != nullptr && SVal[0] != '\0') {
      char *End = nullptr;
      D = strtod(SVal, &End);
      if (End == SVal)
        return KUEMsgFail(EMsg, "invalid value '%s' specified for parameter '%s'", SVal, PName);
    }
    FC->FSTreeTierMultiplier = D;
    return SUCCESS;
  }
  case kcoJobPrioF:
    __KFSConfigJobPrioF(SVal, SArray);
    return SUCCESS;
  default:
    break;
  }

  // Each of the two offsets counts from the first parameter of its run in the enum: NComp
  // components, then the subcomponents. W = 0 is PCW[1]; with seven components W = 7 gives S = 1.
  // Reordering the enum would store values under the wrong component.
  const int W = (int)PIndex - (int)kcoServWeight;
  const int C = (int)PIndex - (int)kcoServCap;
  const int NComp = kpcLAST - 1; // components 1..7
  // Must stand before the range tests, so that these two are refused wherever they lie in the
  // enum.
  if (PIndex == kcoFSJRPUWeight || PIndex == kcoFSJRPUCap)
    return KUEMsgFail(EMsg, "parameter '%s' is not supported", PName);
  if (W >= 0 && PIndex <= kcoUsageExecutionTimeWeight) {
    long V = 0;
    const char *End = nullptr;
    if (__KFSConfigIntValue(PName, IVal, SVal, &V, &End, EMsg) == FAILURE)
      return FAILURE;
    if (W < NComp) {
      // "50%" stores 50 in PCP and a fixed 10 in PCW; a plain "50" stores 50 in PCW, raised to the
      // floor if needed.
      if (*End == '%') {
        FC->PCW[W + 1] = 10;
        FC->PCP[W + 1] = V;
      } else {
        FC->PCW[W + 1] = (V < KFSC_WEIGHT_FLOOR) ? KFSC_WEIGHT_FLOOR : V;
      }
      return SUCCESS;
    }
    const int S = W - NComp + 1;
    FC->PSW[S] = (V < KFSC_WEIGHT_FLOOR) ? KFSC_WEIGHT_FLOOR : V;
    // The active bit is set in partition 0, whichever configuration receives the value. Components
    // have no such bit.
    bmset(&KPar[0].FSC.PSCIsActive, S);
    return SUCCESS;
  }
  // Caps are stored as read, without the floor that weights have, and a suffix such as "%" is
  // ignored.
  if (C >= 0 && PIndex <= kcoUsageExecutionTimeCap) {
    long V = 0;
    if (__KFSConfigIntValue(PName, IVal, SVal, &V, nullptr, EMsg) == FAILURE)
      return FAILURE;
    if (C < NComp) {
      FC->PCC[C + 1] = V;
      return SUCCESS;
    }
    const int S = C - NComp + 1;
    FC->PSC[S] = V;
    bmset(&KPar[0].FSC.PSCIsActive, S);
    return SUCCESS;
  }
  return KUEMsgFail(EMsg, "parameter '%s' is not a fairshare parameter", PName);
}
