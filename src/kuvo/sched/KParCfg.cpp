// Partition policy parameters, PARCFG lines and a partition's own configuration file.
#include "KParCfg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgParam.h"
#include "KCfgText.h"
#include "KCredDir.h"
#include "KCredConst.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KParAttr.h"
#include "KParPolicy.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUResLimit.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


// Turns configuration text into partition settings by three routes. Single parameters reach
// KParProcessOConfig already offered as number, string and array, and its switch writes them to
// the partition, to slot 0 of KPar or to the scheduler-wide KSched. PARCFG lines are found by
// KParLoadConfig and cut by KParProcessConfig into attribute pairs for KParSetAttr. A partition's
// own file goes through KParLoadConfigFile, which loads credential settings first and then passes
// a restricted set of parameters to KCfgProcessLine. Allocation weights and system job limits land
// in slot 0 whichever partition was named.
static const char *__ParCfgPName(KCfgParamEnum PIndex)
{
  const char *N = KParam[PIndex];
  return (N != nullptr) ? N : "[NONE]";
}

static void __InvalidAlert(KCfgParamEnum PIndex, const char *Value)
{
  KLOG(1, fCONFIG, klALERT, "invalid %s parameter specified '%s'\n", __ParCfgPName(PIndex), Value);
}

// A keyword lookup without regard to case; Default when absent.
static int __Key(const char *Value, const char *const *Table, int Default)
{
  // The caller picks what an unknown word means: passing the current setting as Default keeps it,
  // while passing -1 lets the caller tell that the word was not found.
  return KUGetIndexCI(Value, Table, FALSE, Default);
}

// PRIORITYTARGETPROCCOUNT: a number and an optional "+" (floor) or "-" (ceiling) suffix. A
// relative or absolute cap ("%", "^") is refused and changes nothing.
static void __SetPTProcCount(kpar_t *P, const char *Value)
{
  char *End = nullptr;
  // strtod leaves End on the first character it could not use, which is where the suffix sits.
  // "32+" gives N = 32 and a floor, "32" gives N = 32 and a plain target.
  double N = strtod(Value, &End);
  KFSTargetEnum Mode = kfstTarget;
  if (*End == '+')
    Mode = kfstFloor;
  else if (*End == '-')
    Mode = kfstCeiling;
  else if (*End == '%' || *End == '^') {
    KLOGEVENT(KWM_INVALID_FS_TARGET);
    return;
  }
  // Both fields are written after the suffix has been accepted, so a refused value cannot leave a
  // new count with an old mode. The cast drops a fraction: "16.9" is stored as 16.
  P->PriorityTargetProcCount = (int)N;
  P->PTProcCountTargetMode = Mode;
}

static void __SetResourceLimitMultiplier(kpar_t *P, char *Value)
{
  char *Ptr = nullptr;
  // The text is a comma list of TYPE:FACTOR items. Both the tokenizer and the colon split write
  // into Value, so the caller has to hand in a scratch copy.
  for (char *Item = KUStrTok(Value, ",", &Ptr); Item != nullptr;
       Item = KUStrTok(nullptr, ",", &Ptr)) {
    // An item without a colon is passed over and the rest of the list is still read.
    char *Colon = strchr(Item, ':');
    if (Colon == nullptr)
      continue;
    *Colon = '\0';
    int Type = KUGetIndexCI(Item, KResLimitType, FALSE, 0);
    double F = strtod(Colon + 1, nullptr);
    // Negative factors are stored as 0.0, so "-2" becomes 0.0 and "1.5" stays 1.5. Text that
    // strtod cannot read also yields 0.0.
    P->ResourceLimitMultiplier[Type] = (F < 0.0) ? 0.0 : F;
  }
}

static void __SetNodeSetList(kpar_t *P, char **SArray)
{
  // An absent or empty array means "no node sets": the names held so far are freed up to the first
  // null slot.
  if (SArray == nullptr || SArray[0] == nullptr) {
    for (int I = 0; I < KMAX_NODESET && P->NodeSetList[I] != nullptr; I++)
      KUFree(&P->NodeSetList[I]);
    return;
  }
  int N = 0;
  // N counts stored names across all array elements, because one element may hold several names.
  // Both loops test it so that NodeSetList is not written past KMAX_NODESET.
  for (int E = 0; E < KMAX_NODESET && SArray[E] != nullptr && N < KMAX_NODESET; E++) {
    // Tokenizing writes into the text, so it works on a copy and SArray stays intact. The copy
    // dies with this pass, which is why each name is duplicated into the list.
    std::string Copy = SArray[E];
    char *Ptr = nullptr;
    for (char *Tok = KUStrTok(Copy.data(), " :,|", &Ptr); Tok != nullptr && N < KMAX_NODESET;
         Tok = KUStrTok(nullptr, " :,|", &Ptr))
      KUStrDup(&P->NodeSetList[N++], Tok);
  }
}

// PARALLOCATIONPOLICY: the policy (also slot 0's, which is the effective one) and slot 0's
// partition-priority weights. The default node's priority record is not set here.
static void __SetParAllocPolicy(kpar_t *P, const char *Value)
{
  // An unknown word keeps the partition's present policy. That policy is still copied to slot 0
  // below and still resets the weights there.
  P->PAllocPolicy = (KParAllocPolicyEnum)__Key(Value, KPAllocPolicy, P->PAllocPolicy);
  kpar_t *G = &KPar[0];
  if (P != G)
    G->PAllocPolicy = P->PAllocPolicy;
  // The switch reads slot 0, not P, since the weights belong to slot 0. With several partitions
  // configured, the last one processed decides them.
  switch (G->PAllocPolicy) {
  case kpapBestFit:
  case kpapBestPFit:
    G->QTWeight = 1; G->NPWeight = 1; G->ATWeight = 0;
    break;
  case kpapFirstCompletion:
  case kpapFirstStart:
    G->QTWeight = 1; G->NPWeight = 0; G->ATWeight = 0; G->SJWeight = 0;
    break;
  case kpapRoundRobin:
    G->QTWeight = 0; G->NPWeight = 0; G->ATWeight = 1; G->SJWeight = 1;
    break;
  default:
    G->QTWeight = 1; G->NPWeight = 1; G->ATWeight = 0; G->SJWeight = 0;
    break;
  }
}

// The three per-job system limits always go to the global partition's job policy.
static void __SetSystemJobLimit(KActivePolicyTypeEnum Kind, long Value)
{
  // Without a job policy record on slot 0 the limit is dropped silently; nothing is allocated
  // here.
  kpu_t *JP = KPar[0].L.JobPolicy;
  if (JP == nullptr)
    return;
  // The hard and the soft limit get the same value, so there is no margin between them.
  JP->HLimit[Kind][0] = Value;
  JP->SLimit[Kind][0] = JP->HLimit[Kind][0];
}

int KParProcessOConfig(kpar_t *P, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                       char **SArray)
{
  // The range check runs before the switch: indexes outside 14 to 459 return 0, as a null
  // partition does. An index inside the range that no case handles still returns 1, so a result of
  // 1 does not prove that something was stored.
  if (P == nullptr || PIndex < 14 || PIndex > 459)
    return 0;
  // V is never null, so the string cases can scan it without a check of their own. A missing
  // string behaves like an empty one.
  const char *V = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoMinAdminSTime: {
    // The value is "admin[,job]". Ending the copy at the comma lets the first half be read alone;
    // "10:00,5:00" sets AdminMinSTime from "10:00" and JobMinSTime from "5:00". Without a comma
    // JobMinSTime keeps its value.
    std::string Copy = V;
    char *Comma = strchr(Copy.data(), ',');
    if (Comma != nullptr)
      *Comma = '\0';
    P->AdminMinSTime = KUTimeFromString(Copy.c_str());
    if (Comma != nullptr)
      P->JobMinSTime = KUTimeFromString(Comma + 1);
    break;
  }
  case kcoBFChunkDuration:
    P->BFChunkDuration = KUTimeFromString(V);
    // The block time is an absolute moment, so it is set here just when the scheduler has begun
    // iterating. Before that the duration alone is stored.
    if (KSched.Iteration > 0)
      P->BFChunkBlockTime = KSched.Time + P->BFChunkDuration;
    break;
  case kcoBFChunkSize: P->BFChunkSize = IVal; break;
  case kcoBFDepth: P->BFDepth = IVal; break;
  case kcoBFMaxSchedules: P->BFMaxSchedules = IVal; break;
  case kcoBFMetric: {
    int M = __Key(V, KBFMPolicy, P->BFMetric);
    P->BFMetric = (KBFMetricEnum)M;
    if (M == 0)
      __InvalidAlert(PIndex, V);
    break;
  }
  case kcoBFMinVirtualWallTime: P->MinVirtualWallTime = KUTimeFromString(V); break;
  case kcoBFVirtualWallTimeConflictPolicy:
    P->VWConflictPolicy = (KVWConflictPolicyEnum)__Key(V, KVWConflictPolicy, 0);
    break;
  case kcoBFVirtualWallTimeScalingFactor: P->VirtualWallTimeScalingFactor = strtod(V, nullptr); break;
  case kcoBFPolicy: {
    // With -1 as the default, an unknown word can be told from a table entry. A positive index is
    // taken, "NONE" or a false boolean switches to kbfNONE, and other text leaves the policy
    // alone.
    int B = KUGetIndexCI(V, KBFPolicy, FALSE, -1);
    if (B > 0)
      P->BFPolicy = (KBFPolicyEnum)B;
    else if (strcmp(V, "NONE") == 0 || KUBoolFromString(V, TRUE) == FALSE)
      P->BFPolicy = kbfNONE;
    break;
  }
  case kcoBFPriorityPolicy:
    P->BFPriorityPolicy = (KBFPriorityEnum)__Key(V, KBFPriorityPolicyType, P->BFPriorityPolicy);
    break;
  case kcoBFProcFactor: P->BFProcFactor = IVal; break;
  case kcoBlockList: return 0;
  case kcoDisableMultiReqJobs: bmsetbool(&P->Flags, kpfDisableMultiReqJobs, KUBoolFromString(V, FALSE)); break;
  case kcoEnableNegJobPriority: bmsetbool(&P->Flags, kpfEnableNegJobPriority, KUBoolFromString(V, FALSE)); break;
  case kcoEnablePosUserPriority: bmsetbool(&P->Flags, kpfEnablePosUserPriority, KUBoolFromString(V, FALSE)); break;
  case kcoJobNodeMatchPolicy:
    // The bitmap is rebuilt from nothing, so a new line replaces the old choice instead of adding
    // to it. Matching is by case-sensitive substring, and one array element can therefore set
    // several bits.
    bmclear(&P->JobNodeMatchBM);
    for (int E = 0; SArray != nullptr && SArray[E] != nullptr; E++)
      for (int I = 0; KJobNodeMatchType[I] != nullptr; I++)
        if (strstr(SArray[E], KJobNodeMatchType[I]) != nullptr)
          bmset(&P->JobNodeMatchBM, I);
    break;
  case kcoJobPrioAccrualPolicy:
    KCfgParsePrioAccrualPolicy(&P->JobPrioAccrualPolicy, &P->JobPrioExceptions, V);
    break;
  case kcoJobPrioExceptions: KCfgParsePrioExceptions(&P->JobPrioExceptions, V); break;
  case kcoJobRetryTime: P->JobRetryTime = KUTimeFromString(V); break;
  case kcoJobMaxStartTime: P->MaxJobStartTime = (int)KUTimeFromString(V); break;
  case kcoNodeAllocationPolicy:
    // KParSetAttr takes its value as void **, but with kdfString the pointer is the text itself.
    // The cast changes the type and adds no level of indirection.
    KParSetAttr(P, kpaNodeAllocationPolicy, (void **)V, kdfString, kSet);
    break;
  case kcoNodeAllocResFailurePolicy:
    P->ARFPolicy = (KAllocResFailurePolicyEnum)__Key(V, KARFPolicy, P->ARFPolicy);
    break;
  case kcoNodeAvailabilityPolicy: KParProcessNAvailPolicy(P, SArray, false, nullptr); break;
  case kcoNodeSetAttribute:
    P->NodeSetAttribute = (KNodeSetTypeEnum)__Key(V, KNodeSetAttrType, P->NodeSetAttribute);
    break;
  case kcoNodeSetDelay:
    P->NodeSetDelay = KUTimeFromString(V);
    // Setting the delay also decides whether node sets are optional: 0 or less makes them
    // optional, a positive delay makes them mandatory. NodeSetIsOptional has its own parameter
    // too, so whichever of the two is processed last wins.
    P->NodeSetIsOptional = (P->NodeSetDelay <= 0) ? TRUE : FALSE;
    break;
  case kcoNodeSetIsOptional: P->NodeSetIsOptional = KUBoolFromString(V, TRUE); break;
  case kcoNodeSetList: __SetNodeSetList(P, SArray); break;
  case kcoNodeSetPolicy:
    P->NodeSetPolicy = (KNodeSetSelectionEnum)__Key(V, KNodeSetSelectionType, P->NodeSetPolicy);
    break;
  case kcoNodeSetPriorityType:
    P->NodeSetPriorityType = (KNodeSetPrioEnum)__Key(V, KNodeSetPrioType, 0);
    // The shared memory flag has to be set on the partition before this parameter is processed,
    // because it is tested here once and not looked at again.
    if (bmisset(&P->Flags, kpfSharedMem) && P->NodeSetPriorityType == krspMinLoss)
      P->NodeSetPlus = knspSMP;
    break;
  case kcoNodeSetTolerance: P->NodeSetTolerance = DVal; break;
  case kcoParAllocationPolicy: __SetParAllocPolicy(P, V); break;
  case kcoPreemptionAlgorithm:
    P->PreemptionAlgo = (KPreemptionAlgoEnum)__Key(V, KPreemptionAlgo, kpalgPreempteeCentric);
    break;
  case kcoPriorityTargetDuration: {
    size_t Len = strlen(V);
    // The last character picks the mode: '+' a floor, '-' a ceiling, anything else a plain target.
    // The length test keeps an empty value from being read before its start.
    char Last = (Len > 0) ? V[Len - 1] : '\0';
    P->PTDurationTargetMode = (Last == '+') ? kfstFloor : (Last == '-') ? kfstCeiling : kfstTarget;
    P->PriorityTargetDuration = (unsigned long)KUTimeFromString(V);
    break;
  }
  case kcoPriorityTargetProcCount: __SetPTProcCount(P, V); break;
  // This setting belongs to the whole scheduler and not to P. The comparison is exact, so text
  // other than upper-case "LONGEST" turns SeekLong off.
  case kcoRangeEvalPolicy: KSched.SeekLong = (strcmp(V, "LONGEST") == 0) ? TRUE : FALSE; break;
  case kcoRejectNegPrioJobs: bmsetbool(&P->Flags, kpfRejectNegPrioJobs, KUBoolFromString(V, FALSE)); break;
  case kcoResourceLimitMultiplier: {
    std::string Copy = V;
    __SetResourceLimitMultiplier(P, Copy.data());
    break;
  }
  case kcoResourceLimitPolicy: KUParseResourceLimitPolicy(P, SArray); break;
  case kcoReservationPolicy: {
    // Values below 1 are refused with an alert and the old policy stays. That covers the unknown
    // word (-1) and also the table's entry 0.
    int R = __Key(V, KRsvPolicy, -1);
    if (R >= 1)
      P->RsvPolicy = (KRsvPolicyEnum)R;
    else
      __InvalidAlert(PIndex, V);
    break;
  }
  // Negative durations are raised to 0 before the cast, since a negative number turned into
  // unsigned long would become a huge depth.
  case kcoRsvTimeDepth:
    // The value is a duration: "2:00:00" or plain seconds.
    KSched.RsvTimeDepth = (unsigned long)std::max(0L, KUTimeFromString(V));
    break;
  case kcoReservationRetryTime:
    // A '^' in the value marks the retry time as restricted. The flag is set here but not cleared,
    // so a later value without '^' leaves it on.
    if (strchr(V, '^') != nullptr)
      P->RestrictedRsvRetryTime = TRUE;
    P->RsvRetryTime = (unsigned long)KUTimeFromString(V);
    break;
  case kcoRsvSearchAlgo: {
    // Unlike the policies that raise an alert, an unknown algorithm is ignored quietly and the
    // scheduler keeps the one it has.
    int A = __Key(V, KRsvSearchAlgo, 0);
    if (A >= 1)
      KSched.RsvSearchAlgo = A;
    break;
  }
  case kcoReservationThresholdType: {
    int T = __Key(V, KRsvThresholdType, -1);
    if (T >= 1)
      P->RsvTType = (KRsvThresholdEnum)T;
    else
      __InvalidAlert(PIndex, V);
    break;
  }
  case kcoReservationThresholdValue: P->RsvTValue = IVal; break;
  case kcoSuspendResources: KParSetAttr(P, kpaDedSResources, (void **)V, kdfString, kSet); break;
  case kcoSystemMaxProcPerJob: __SetSystemJobLimit(kptMaxProc, IVal); break;
  case kcoSystemMaxProcSecondPerJob: __SetSystemJobLimit(kptMaxPS, IVal); break;
  case kcoSystemMaxJobWallTime: __SetSystemJobLimit(kptMaxWC, KUTimeFromString(V)); break;
  case kcoTaskDistributionPolicy: {
    int D = __Key(V, KTaskDistributionPolicy, -1);
    if (D >= 1)
      P->DistPolicy = (KTaskDistEnum)D;
    else
      __InvalidAlert(PIndex, V);
    break;
  }
  case kcoUseKuvoCTime: KSched.UseKuvoCTime = KUBoolFromString(V, FALSE); break;
  case kcoUseMachineSpeed: bmsetbool(&P->Flags, kpfUseMachineSpeed, KUBoolFromString(V, FALSE)); break;
  case kcoUseSystemQueueTime: bmsetbool(&P->Flags, kpfUseSystemQueueTime, KUBoolFromString(V, FALSE)); break;
  case kcoRsvNodeAllocationPolicy: KParSetAttr(P, kpaRsvNodeAllocPolicy, (void **)V, kdfString, kSet); break;
  case kcoRsvNodeAllocationPriorityF:
    KParSetAttr(P, kpaRsvNodeAllocPriorityF, (void **)V, kdfString, kSet);
    break;
  case kcoWattChargeRate: KParSetAttr(P, kpaWattChargeRate, (void **)V, kdfString, kSet); break;
  default:
    break;
  }
  return 1;
}

// Attributes a PARCFG line may set.
static bool __IsConfigurable(int A)
{
  // The cases list what a PARCFG line may not set; other indexes between 1 and kpaLAST - 1 are
  // allowed. A newly added attribute is thus configurable until it is listed here.
  switch (A) {
  case kpaNONE:
  case kpaArch:
  case kpaBacklogDuration:
  case kpaBacklogPS:
  case kpaClasses:
  case kpaDedSResources:
  case kpaGRes:
  case kpaID:
  case kpaIsRemote:
  case kpaJobCount:
  case kpaMessages:
  case kpaNodeFeatures:
  case kpaOS:
  case kpaRsvNodeAllocPolicy:
  case kpaRsvNodeAllocPriorityF:
  case kpaRMType:
  case kpaSuspendResources:
  case kpaUpdateTime:
  case kpaWattChargeRate:
    return false;
  default:
    return A > 0 && A < kpaLAST;
  }
}

int KParProcessConfig(kpar_t *P, krm_t *, char *Value)
{
  if (P == nullptr || Value == nullptr || Value[0] == '\0')
    return 0;

  char *Ptr = nullptr;
  // The line is cut up in place, so Value cannot be used again by the caller. One refused pair
  // does not stop the others: it leaves a message on the partition and a log event, and the loop
  // goes on.
  for (char *Tok = KUStrTokE(Value, " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
    int A = -1;
    std::string Index;
    char AVal[KMAX_LINE + 1];
    if (KUGetPair(Tok, KParAttr, &A, &Index, TRUE, nullptr, AVal, sizeof(AVal)) == FAILURE ||
        A <= 0) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
      KMBAdd(&P->MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "partition", P->Name);
      continue;
    }
    if (!__IsConfigurable(A)) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "attribute %s not configurable", KParAttr[A]);
      KMBAdd(&P->MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
      KLOGEVENT(KWM_PARTITION_ATTRIBUTE, KParAttr[A]);
      continue;
    }
    // A generic metric needs its name as well as its value, and KParSetAttr takes one string, so
    // the pair is joined again. GMETRIC[temp]=40 arrives as index "temp" and value "40" and is
    // passed on as "temp=40".
    if (A == kpaGMetric) {
      std::string Pair = Index + "=" + AVal;
      KParSetAttr(P, kpaGMetric, (void **)Pair.c_str(), kdfString, kSet);
      continue;
    }
    KParSetAttr(P, (KParAttrEnum)A, (void **)AVal, kdfString, kSet);
  }
  return 1;
}

int KParLoadConfig(kpar_t *P, const char *Buf)
{
  if (P == nullptr || P->Name[0] == '\0')
    return FAILURE;
  // A given buffer takes precedence over the scheduler's loaded configuration; with neither there
  // is nothing to search and the load fails.
  const char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;

  // The reader moves a cursor over the text but never writes it.
  char *TextP = const_cast<char *>(Text);
  char *Cursor = nullptr;
  char Value[KMAX_LINE];
  char IName[KMAX_CFG_INAME];
  for (;;) {
    // The name is copied afresh for each search because KCfgGetSVal receives IName as a writable
    // buffer. Cursor is kept between passes so that the search moves on to the next PARCFG line.
    KUStrCpy(IName, P->Name, sizeof(IName));
    // Running out of lines is the normal end, so a partition with no PARCFG line at all also
    // returns SUCCESS.
    if (KCfgGetSVal(TextP, &Cursor, "PARCFG", IName, nullptr, Value, sizeof(Value), 0, nullptr) ==
        FAILURE)
      return SUCCESS;
    // A line with an empty value makes KParProcessConfig return 0. That ends the load, and later
    // PARCFG lines of this partition are not read.
    if (KParProcessConfig(P, nullptr, Value) == 0)
      return FAILURE;
  }
}

int KParSetupRestrictedCfgBMs(kbitmap_t *Global, kbitmap_t *Cred, kbitmap_t *QOS,
                              kbitmap_t *Group, kbitmap_t *User, kbitmap_t *Acct,
                              kbitmap_t *Class)
{
  // A null bitmap means the caller does not need that set, and it is skipped.
  if (Global != nullptr) {
    bmclear(Global);
    bmset(Global, kcoFSInterval);
    // The allowed weights are a run of enum values, so the order of KCfgParamEnum matters: a
    // parameter inserted between these two ends becomes allowed in partition files as well.
    for (int I = kcoServWeight; I <= kcoOLDDirectSpecWeight; I++)
      if (I != kcoAttrCap)
        bmset(Global, I);
  }
  if (Cred != nullptr) {
    bmclear(Cred);
    static const char *const Names[] = {"FLAGS",    "MAXJOB",   "MAXNODE",          "MAXPROC",
                                        "MAXWC",    "MAXIJOB",  "MAX.WCLIMIT",      "MIN.NODE",
                                        "MAX.NODE", "MAX.PROC", "MAX.ARRAYSUBJOBS", "MAXSUBMITJOBS"};
    for (const char *N : Names) {
      // Names are resolved through KCredAttr, and one that is not in the table gives 0 and is left
      // out rather than setting bit 0.
      int A = KUGetIndexCI(N, KCredAttr, FALSE, 0);
      if (A > 0)
        bmset(Cred, A);
    }
  }
  // These sets are emptied and nothing is added to them.
  for (kbitmap_t *BM : {QOS, Group, User, Acct, Class})
    if (BM != nullptr)
      bmclear(BM);
  return 1;
}

int KParLoadConfigFile(kpar_t *P, std::string *CfgString)
{
  kbitmap_t Global;
  KParSetupRestrictedCfgBMs(&Global, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (P == nullptr)
    return FAILURE;

  char *Text = nullptr;
  if (CfgString != nullptr) {
    // The text is duplicated because the buffer is adjusted through its pointer and freed below,
    // while CfgString stays the caller's. A given string is used in place of the partition's file.
    KUStrDup(&Text, CfgString->c_str());
  } else if (P->ConfigFile != nullptr) {
    Text = KFULoadNoCache(P->ConfigFile, 1, nullptr, nullptr, nullptr, nullptr);
  }
  if (Text == nullptr || Text[0] == '\0') {
    KUFree(&Text);
    return FAILURE;
  }
  KCfgAdjustBuffer(&Text, false, nullptr, false, true, false);
  // The adjustment receives the address of Text and may change the pointer, so it is tested again
  // before use.
  if (Text == nullptr)
    return FAILURE;

  static const KXMLOTypeEnum CredTypes[] = {kxoQOS, kxoUser, kxoGroup, kxoAcct, kxoClass};
  for (KXMLOTypeEnum T : CredTypes) {
    // For each credential type the DEFAULT entry is loaded before the pass over the other names.
    // Keep this order, as defaults are meant to be in place first.
    KCredDirLoadConfig(T, "DEFAULT", P, Text, true, nullptr);
    KCredDirLoadConfig(T, nullptr, P, Text, true, nullptr);
  }

  std::vector<char> Value(KMAX_CFG_LINE_VAL);
  for (int Row = 1; Row < KCFG_ROWS - 1 && KCfg[Row].Name != nullptr; Row++) {
    // Parameters outside the restricted set are passed over without a message, so a partition file
    // cannot change them through this loop.
    if (!bmisset(&Global, KCfg[Row].PIndex))
      continue;
    char *Head = Text;
    char *Tail = nullptr;
    char IName[KMAX_CFG_INAME] = "";
    while (KCfgGetParameter(Head, KCfg[Row].Name, nullptr, IName, Value.data(), (int)Value.size(),
                            false, &Tail) == SUCCESS) {
      KCfgProcessLine(Row, IName, P, Value.data(), false, nullptr);
      // The next search starts behind the line just handled. Without this step the same line would
      // be found again and the loop would not end.
      Head = Tail;
    }
  }
  KUFree(&Text);
  return 1;
}
