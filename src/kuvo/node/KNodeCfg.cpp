// Node configuration lines.
#include "KNodeCfg.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KCfg.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNPrio.h"
#include "KNodeOC.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns the text of NODECFG lines into settings on a node, and prints selected settings back in
// the same form. KNodeLoadConfig scans the configuration text under the node's short name and then
// its full name, and hands each line's value to KNodeProcessConfig. That splits the value into key
// tokens, decodes each one against KNodeAttr and lets __ApplyKey store it on the node. A key that
// fails makes the line fail, but the keys after it are still applied. KNodeConfigShow works on its
// own, writing one line per node for a fixed set of keys.
#define KNODE_CFG_VALUE 65536 // bytes of one key's value

// Reads Text as a decimal int; FALSE when it is not one.
static bool __Int(const char *Text, int *Out)
{
  // The int limits go to the parser as bounds, so the narrowing cast below cannot change the
  // value. Out is left untouched on failure.
  int64_t V = 0;
  if (KUParseInt64(Text, 10, INT_MIN, INT_MAX, &V, nullptr, nullptr) != kunOK)
    return false;
  *Out = (int)V;
  return true;
}

static knpolicy_t *__CfgNP(knode_t *N)
{
  // Made on first use, so NP stays null on a node that was given no such limit; the check report
  // relies on that to skip them.
  if (N->NP == nullptr)
    N->NP = new knpolicy_t{};
  return N->NP;
}

static int __SetText(knode_t *N, KNodeAttrEnum A, const char *V, KObjectSetModeEnum Mode)
{
  // With kdfString the text pointer itself is passed, cast to void **. Integer values go in
  // differently, as the address of an int with kdfInt.
  return KNodeSetAttr(N, A, (void **)V, kdfString, Mode);
}

// The failure simulations of a FAILURE key.
static void __Failure(knode_t *N, const char *Value)
{
  // The tokenizer writes into its text, so it works on a copy and Value stays whole.
  std::string Copy = Value;
  char *Ptr = nullptr;
  for (char *W = KUStrTokE(Copy.data(), ",", &Ptr); W != nullptr; W = KUStrTokE(nullptr, ",", &Ptr)) {
    int Zero = 0, Three = 3;
    if (strcmp(W, "STATE") == 0) {
      KNodeSetState(N, knsDown);
      // STATE fills in a message only where there is none, while the other words overwrite it.
      // "STATE,MEM" therefore ends with "memory is low". The words match in upper case only, and
      // an unknown word is passed over.
      if (N->Message.empty())
        N->Message = "node is down";
    } else if (strcmp(W, "MEM") == 0) {
      KNodeSetAttr(N, knaRAMem, (void **)&Zero, kdfInt, kSet);
      N->Message = "memory is low";
    } else if (strcmp(W, "SWAP") == 0) {
      KNodeSetAttr(N, knaRASwap, (void **)&Three, kdfInt, kSet);
      N->Message = "swap is low";
    } else if (strcmp(W, "LOAD") == 0) {
      // The available processors and the load are written straight to the node here, not through
      // KNodeSetAttr as for MEM and SWAP.
      N->ARes.Procs = 0;
      N->Load = 4.3;
      N->Message = "excessive processor usage";
    }
  }
}

// NODEAVAILABILITYPOLICY entries "policy[:resource]".
static void __AvailPolicy(knode_t *N, const char *Value)
{
  std::string Copy = Value;
  char *Ptr = nullptr;
  for (char *E = KUStrTokE(Copy.data(), ",", &Ptr); E != nullptr; E = KUStrTokE(nullptr, ",", &Ptr)) {
    char *Colon = strchr(E, ':');
    // Cuts the entry in two at its first colon, leaving the policy in E and the resource in Colon.
    // Without a colon, R is 0 and the policy goes to slot 0. When two entries name the same
    // resource, the later one wins.
    if (Colon != nullptr)
      *Colon++ = '\0';
    int P = KUGetIndexCI(E, KNAvailPolicy, FALSE, 0);
    int R = (Colon != nullptr) ? KUGetIndexCI(Colon, KResourceType, FALSE, 0) : 0;
    if (R >= 0 && R < 10)
      N->NAvailPolicy[R] = (KResourceAvailabilityPolicyEnum)P;
  }
}

// A priority-component weight key: its component's weight in the node's priority record
// (made when absent), which then counts as a configured function. A value that is not a
// number sets nothing. FALSE only when the record cannot be made.
static bool __SetWeight(knode_t *N, KNodeAttrEnum A, const char *V)
{
  static const struct { KNodeAttrEnum Key; KNPrioEnum Comp; } Weights[] = {
      {knaAvlMemW, knpcAMem},   {knaAvlProcW, knpcAProcs}, {knaCfgMemW, knpcCMem},
      {knaCfgProcW, knpcCProcs}, {knaLoadW, knpcLoad},     {knaPrioW, knpcPriority},
      {knaSpeedW, knpcSpeed},   {knaUsageW, knpcUsage}};
  char *End = nullptr;
  double D = strtod(V, &End);
  // strtod leaves End at V when it read no digits. A number followed by other text still counts:
  // "12x" gives 12.
  if (End == V)
    return true;
  // An existing record is kept, so several weight keys on one line build up in the same record.
  if (N->P == nullptr && KNPrioAlloc(&N->P) == FAILURE)
    return false;
  for (const auto &W : Weights)
    if (W.Key == A)
      N->P->CW[W.Comp] = D;
  N->P->CWIsSet = true;
  return true;
}

// One key of a line. FALSE when the key fails.
static bool __ApplyKey(knode_t *N, int AIndex, int CmpMode, char *V, int *Size)
{
  // The sign of CmpMode picks add, decrease or set. Only the first group of keys below uses Mode;
  // the others replace what was there, whichever operator the line used.
  KObjectSetModeEnum Mode = (CmpMode > 0) ? kAdd : (CmpMode < 0) ? kDecr : kSet;
  KNodeAttrEnum A = (KNodeAttrEnum)AIndex;
  int I = 0;
  switch (A) {
  case knaAccess: case knaAccountList: case knaArch: case knaCfgClass: case knaClassList:
  case knaFlags: case knaGroupList: case knaJTemplateList: case knaLocation:
  case knaMaxProcPerClass: case knaNodeIndex: case knaPowerPolicy: case knaProvRM:
  case knaQOSList: case knaUserList:
    return __SetText(N, A, V, Mode) == SUCCESS;
  case knaCfgGRes: case knaChargeRate: case knaEnableProfiling: case knaKbdDetectPolicy:
  case knaKbdIdleTime: case knaMaxLoad: case knaMaxPE: case knaMaxPEPerJob: case knaMaxWatts:
  case knaMaxWCLimitPerJob: case knaMinPreemptLoad: case knaMinResumeKbdIdleTime: case knaOS:
  case knaOSList: case knaOwner: case knaPartition: case knaPreemptMaxCPULoad:
  case knaPreemptMinMemAvail: case knaPreemptPolicy: case knaRADisk: case knaRCDisk:
  case knaRMList: case knaVariables: case knaVMOSList:
    return __SetText(N, A, V, kSet) == SUCCESS;
  case knaAvlClass:
    // While this flag is set the configured classes are skipped, and the key still counts as
    // applied.
    if (bmisset(&N->IFlags, knifRMClassUpdate))
      return true;
    return __SetText(N, A, V, kSet) == SUCCESS;
  case knaComment: {
    kmb_t *M = nullptr;
    // A comment that cannot be added does not fail the key. The label is set only on a record that
    // was really returned.
    if (KMBAdd(&N->MB, V, "kuvo", kmbtAnnotation, 2140000000L, 0, &M) == SUCCESS && M != nullptr)
      KUStrDup(&M->Label, "comment");
    return true;
  }
  case knaAvlMemW: case knaAvlProcW: case knaCfgMemW: case knaCfgProcW: case knaLoadW:
  case knaPrioW: case knaSpeedW: case knaUsageW:
    return __SetWeight(N, A, V);
  case knaFailure: __Failure(N, V); return true;
  case knaFeatures: KNodeProcessCfgFeatureString(N, V); return true;
  case knaMaxJob:
  case knaMaxProc:
    if (!__Int(V, &I))
      return false;
    // The two keys share one path and differ only in the slot of HLimit they write.
    N->AP.HLimit[(A == knaMaxJob) ? kptMaxJob : kptMaxProc] = I;
    return true;
  case knaMaxJobPerUser: case knaMaxProcPerUser: case knaMaxJobPerGroup: case knaMaxProcPerGroup:
    if (!__Int(V, &I))
      return false;
    // Must come before the assignment below, which writes through N->NP.
    __CfgNP(N);
    (A == knaMaxJobPerUser ? N->NP->MaxJobPerUser : A == knaMaxProcPerUser ? N->NP->MaxProcPerUser
     : A == knaMaxJobPerGroup ? N->NP->MaxJobPerGroup : N->NP->MaxProcPerGroup) = I;
    return true;
  case knaNodeAvailPolicy: __AvailPolicy(N, V); return true;
  case knaNodeType: N->NodeType = V; return true;
  case knaResOvercommitFactor:
    // The array needs its krlLAST entries before data() is handed on, since the parser gets a bare
    // pointer. An array already there is not refilled first.
    if (N->ResOvercommitFactor.empty())
      N->ResOvercommitFactor.assign(krlLAST, 0.0);
    KUResFactorArrayFromString(V, N->ResOvercommitFactor.data(), nullptr, TRUE, FALSE);
    return true;
  case knaResOvercommitThreshold:
    // Old thresholds are reset before the new ones are read, unlike the factors above, which are
    // read over the existing array.
    KNodeResetOvercommitThresholds(N);
    if (N->ResOvercommitThreshold.empty())
      N->ResOvercommitThreshold.assign(krlLAST, 0.0);
    // Sized by the number of generic metrics, but with at least one entry, so data() points at
    // real storage even when that number is 0.
    if (N->GMetricOvercommitThreshold.empty())
      N->GMetricOvercommitThreshold.assign((KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 1,
                                           KGMETRIC_UNSET);
    KUResFactorArrayFromString(V, N->ResOvercommitThreshold.data(),
                               N->GMetricOvercommitThreshold.data(), FALSE, FALSE);
    return true;
  case knaPrioF: {
    knprio_t *P = nullptr;
    // The new record is built apart and replaces the old one only once it has parsed, so a bad
    // value leaves the node's present function alone. Weights stored by earlier keys go with the
    // old record; weight keys that come after this one write into the new record.
    if (KProcessNAPrioF(&P, V) == FAILURE) {
      KNPrioFree(&P);
      return false;
    }
    KNPrioFree(&N->P);
    N->P = P;
    return true;
  }
  case knaPriority:
    if (!__Int(V, &I))
      return false;
    N->Priority = I;
    // Records that a priority was given, which a Priority of 0 could not show by itself.
    N->PrioritySet = 1;
    return true;
  case knaProcSpeed:
    if (!__Int(V, &I))
      return false;
    N->ProcSpeed = I;
    return true;
  case knaRack:
    // The first character must be a digit, so "-1", "+3" and an empty value are refused before
    // parsing. The cast is needed because isdigit is undefined for negative char values.
    if (!isdigit((unsigned char)V[0]) || !__Int(V, &I)) {
      KLOGEVENT(KWM_NODE_RACK_VALUE, V, N->Name);
      return false;
    }
    return KNodeSetAttr(N, knaRack, (void **)&I, kdfInt, kSet) == SUCCESS;
  case knaRCMem:
  case knaRCSwap: {
    KNodeIFlagEnum F = (A == knaRCMem) ? knifMemOverride : knifSwapOverride;
    // Cleared first so that a value without the mark ends an earlier override: "4096^" sets the
    // flag, and a later "4096" clears it again.
    bmunset(&N->IFlags, F);
    bool OK = __SetText(N, A, V, kSet) == SUCCESS;
    size_t Len = strlen(V);
    if (Len > 0 && V[Len - 1] == '^')
      bmset(&N->IFlags, F);
    return OK;
  }
  case knaRCProc:
    if (!__Int(V, &I))
      return false;
    N->CRes.Procs = I;
    return true;
  case knaSize:
    // Only handed back through Size. The caller stores it once the whole line has been applied
    // without a failure.
    if (!__Int(V, &I))
      return false;
    *Size = I;
    return true;
  case knaSlot: return __SetText(N, knaSlot, V, kSet) == SUCCESS;
  case knaSpeed: {
    double D = strtod(V, nullptr);
    // Zero becomes 0.01 and anything above 100 becomes 100. Text that is not a number reads as 0
    // and so gives 0.01 as well.
    N->Speed = (D == 0.0) ? 0.01 : (D > 100.0) ? 100.0 : D;
    return true;
  }
  case knaTrigger: {
    // A configured node trigger joins the node's list and is armed for it.
    char EMsg[KMAX_LINE] = "";
    karray_t NT{};
    // A trigger that does not load is logged and the key still succeeds, so it does not stop the
    // rest of the configuration.
    if (KTrigDirLoadString(&N->T, V, TRUE, FALSE, kxoNode, N->Name, &NT, EMsg) == FAILURE) {
      KLOG(3, fSTRUCT, klWARNING, "cannot load triggers of node '%s': %s\n", N->Name, EMsg);
    } else {
      for (int I = 0; I < NT.NumItems; I++)
        KTrigDirInitialize(KTListGet(&NT, I), TRUE);
    }
    KUArrayListFree(&NT);
    return true;
  }
  default:
    // A known attribute with no case above is accepted and has no effect.
    return true;
  }
}

int KNodeProcessConfig(knode_t *N, krm_t *, char *Value)
{
  // An empty value is a failure here, not an empty success, and __LoadLines stops on it.
  if (N == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  std::string Copy = Value;
  std::string Val(KNODE_CFG_VALUE, '\0');
  bool Failed = false;
  int Size = 0;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
    int AIndex = -1, CmpMode = 0;
    // Index 0 is treated like an unknown name. Such a token leaves a message on the node and a log
    // event, but does not make the line fail.
    if (KUGetPair(Tok, KNodeAttr, &AIndex, nullptr, TRUE, &CmpMode, Val.data(), KNODE_CFG_VALUE) ==
            FAILURE ||
        AIndex <= 0) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
      KMBAdd(&N->MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "node", N->Name);
      continue;
    }
    if (!__ApplyKey(N, AIndex, CmpMode, Val.data(), &Size))
      Failed = true;
  }
  if (Failed)
    return FAILURE;
  // Reached only when no key failed, so a line with a bad key leaves SlotsUsed as it was. A size
  // of zero or less is ignored.
  if (Size > 0) {
    N->SlotsUsed = Size;
    // The grid cell keeps no count of its own; the node's count is what placement reads.
  }
  return SUCCESS;
}

// Applies every value of Name's NODECFG lines in Text. FAILURE at the first failing line.
static int __LoadLines(knode_t *N, char *Text, const char *Name)
{
  char *Cursor = nullptr;
  std::string Value(KNODE_CFG_VALUE, '\0');
  for (;;) {
    char IName[KMAX_CFG_INAME];
    // Refilled on each pass so that the lookup starts from Name, whatever the last call left in
    // the buffer. Cursor carries the position from one match to the next.
    KUStrCpy(IName, Name, sizeof(IName));
    // FAILURE here means that no further line matches, which is the normal end of the loop.
    if (KCfgGetSVal(Text, &Cursor, "NODECFG", IName, nullptr, Value.data(), KNODE_CFG_VALUE, 0,
                    nullptr) == FAILURE)
      return SUCCESS;
    if (KNodeProcessConfig(N, nullptr, Value.data()) == FAILURE)
      return FAILURE;
  }
}

int KNodeLoadConfig(knode_t *N, char *Buf)
{
  if (N == nullptr || N->Name[0] == '\0')
    return FAILURE;
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;
  char Short[KMAX_NAME + 1] = "", Full[KMAX_NAME + 1] = "";
  KNodeAdjustName(N->Name, 0, Short);
  // Short-name lines go first, so for a key that replaces its value, a line under the full name
  // overrides one under the short name.
  if (__LoadLines(N, Text, Short) == FAILURE)
    return FAILURE;
  KNodeAdjustName(N->Name, 1, Full);
  // When both forms are the same the lines have already been applied. A second pass would repeat
  // keys that add or decrease.
  if (strcmp(Full, Short) == 0)
    return SUCCESS;
  return __LoadLines(N, Text, Full);
}

int KNodeConfigShow(bool ShowDefault, int VFlag, std::string &String)
{
  String.clear();
  kbitmap_t Modes;
  if (VFlag == 1)
    bmset(&Modes, kcmVerbose);
  static const KNodeAttrEnum Keys[] = {knaMaxLoad, knaPrioF, knaPriority, knaRack,
                                       knaResOvercommitFactor, knaResOvercommitThreshold, knaSlot};
  const unsigned TextModes = KNodeATextModes(&Modes);
  auto Show = [&](knode_t *N) {
    String += "NODECFG[";
    String += N->Name;
    String += "] ";
    // Each value formatted in place behind its name; the name is taken back when none came.
    for (KNodeAttrEnum A : Keys) {
      // Mark remembers the length before the blank and the key name, ValAt the length after the
      // "=". If the text is still ValAt long after the call, no value came and the cut back to
      // Mark removes " KEY=" whole.
      const size_t Mark = String.size();
      String += ' ';
      String += KNodeAttr[A];
      String += '=';
      const size_t ValAt = String.size();
      KNodeAAppendText(N, A, String, TextModes);
      if (String.size() == ValAt)
        String.resize(Mark);
    }
    String += "\n";
  };
  if (ShowDefault) {
    // Without a default node the result is an empty string and still SUCCESS.
    if (KSched.DefaultN != nullptr)
      Show(KSched.DefaultN);
    return SUCCESS;
  }
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS)
    Show(N);
  return SUCCESS;
}
