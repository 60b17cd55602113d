// Node, node-set, generic resource, generic event and generic metric parameters.
#include "KSchedParamNode.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "KCredDir.h"
#include "KCredConst.h"
#include "KGEvent.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedParamFamily.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies one already split configuration parameter at a time to the scheduler record, the global
// partition KPar[0], the default node, or the registries of generic resources, events and metrics.
// KSchedProcessNodeParam is the entry point: its switch either stores the value directly or hands
// it to a static helper, and the result goes back as SUCCESS, FAILURE with text in EMsg, or
// KSCHED_PARAM_NOCASE. Order matters in places: the default node must exist before its load and
// overcommit settings, node sets must be listed before their own usage limits, and the GRESCFG
// reader must be installed before resource attributes can take effect.
#define KSCHED_NEVER_DRAIN 200000000L  // NODEDRAINSTATEDELAYTIME -1: no delay limit
#define KSCHED_MAX_NODECATCRED 128      // elements of NODECATCREDLIST read
#define KSCHED_NODECAT_LASTGROUP (KMAX_NODECATGROUP - 1) // group reused when all are taken
#define KSCHED_TOKEN_DELIMS ", \t\n:;"  // feature and resource lists

// Positions in this table are used as category numbers, so the order must agree with the knc
// enumeration. Slot 0 doubles as the "not found" result of the lookup, and the closing nullptr
// ends the search.
const char *KNodeCat[] = {"[NONE]", "Active", "BatchFailure", "Benchmark",
                          "EmergencyMaintenance", "GridReservation", "HardwareFailure",
                          "HardwareMaintenance", "Idle", "JobReservation", "NetworkFailure",
                          "Other", "OtherFailure", "PersonalReservation", "Site1", "Site2",
                          "Site3", "Site4", "Site5", "Site6", "Site7", "Site8",
                          "SoftwareFailure", "SoftwareMaintenance", "StandingReservation",
                          "StorageFailure", "UserReservation", nullptr};
// The array size counts the closing nullptr, hence the + 1. This catches a missing or extra name
// at build time, but not two names in swapped order.
static_assert(std::size(KNodeCat) == kncLAST + 1);

// While this is null, GRESCFG still registers the resource and succeeds, but its attributes are
// not applied.
static KSchedGResConfigFn __GResConfig = nullptr; // the node library's GRESCFG reader

void KSchedParamSetGResConfig(KSchedGResConfigFn Fn)
{
  __GResConfig = Fn;
}

// A time of the global partition; "-1" means no limit where Never is not 0.
static int __SetParTime(long *Field, const char *Value, long Never, char *EMsg)
{
  // Only the exact text "-1" is special, and only for callers that pass a nonzero Never. With
  // Never 0 the same text goes to the ordinary time reader.
  if (Never != 0 && strcmp(Value, "-1") == 0) {
    *Field = Never;
    return SUCCESS;
  }
  return KSchedParamSetTime(Field, Value, EMsg);
}

// NODEPURGETIME: "<n>I..." counts iterations, anything else is a duration.
static int __SetNodePurgeTime(ksched_t *S, const char *Value, char *EMsg)
{
  if (strchr(Value, 'I') == nullptr)
    return KSchedParamSetTime(&S->NodePurgeTime, Value, EMsg);
  // Only the leading digits count, so "12I" gives "12" and purges by 12 iterations.
  std::string Num(Value, strspn(Value, "0123456789"));
  long N = 0;
  // The INT_MAX ceiling keeps the narrowing to int below from losing digits.
  if (KSchedParamReadRange(Num.c_str(), 10, 0, INT_MAX, &N, EMsg) == FAILURE)
    return FAILURE;
  S->NodePurgeIteration = (int)N;
  return SUCCESS;
}

// NODECPUOVERCOMMITFACTOR and NODEMEMOVERCOMMITFACTOR: the default node's factor of one resource.
static int __SetOvercommit(ksched_t *S, KResLimitTypeEnum R, double Factor, char *EMsg)
{
  knode_t *N = S->DefaultN;
  if (N == nullptr)
    return KSchedParamFail(EMsg, "the default node does not exist yet");
  // The vector is sized once, to one zero factor per resource type. A second call, say memory
  // after processor, finds it large enough and so keeps the factor set first.
  if (N->ResOvercommitFactor.size() < (size_t)krlLAST)
    N->ResOvercommitFactor.assign(krlLAST, 0.0);
  N->ResOvercommitFactor[R] = Factor;
  // Entry 0 is raised for either resource, so it tells whether any overcommit factor was given;
  // entry R tells which one.
  S->ResOvercommitSpecified[0] = TRUE;
  S->ResOvercommitSpecified[R] = TRUE;
  return SUCCESS;
}

// NODECATCREDLIST: "<name>=<category>[,<category>...]" per element; each name gets a user,
// group, account, QoS and class that track the listed categories.
static void __SetNodeCatCredList(ksched_t *S, char **SArray)
{
  if (SArray == nullptr)
    return;
  // Set as soon as a list is present, even if none of its elements turns out to name a known
  // category.
  S->NodeCatCredEnabled = TRUE;
  for (int I = 0; SArray[I] != nullptr && I < KSCHED_MAX_NODECATCRED; I++) {
    const char *Eq = strchr(SArray[I], '=');
    // Without "=" the whole element is the name. Its credentials are still made and a group is
    // still taken, but no category is mapped.
    std::string Name(SArray[I], (Eq != nullptr) ? (size_t)(Eq - SArray[I]) : strlen(SArray[I]));
    if (Name.empty())
      continue;
    // These start as null because a failed add must not leave a pointer from the previous element
    // to be stored below.
    kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
    kqos_t *Q = nullptr;
    kclass_t *C = nullptr;
    // Each credential made here is a template of its kind.
    if (KCredDirUserAdd(Name.c_str(), &U) == SUCCESS && U != nullptr)
      U->Role = kcalTemplate;
    if (KCredDirGroupAdd(Name.c_str(), &G) == SUCCESS && G != nullptr)
      G->Role = kcalTemplate;
    if (KCredDirAcctAdd(Name.c_str(), &A) == SUCCESS && A != nullptr)
      A->Role = kcalTemplate;
    if (KCredDirQOSAdd(Name.c_str(), &Q) == SUCCESS && Q != nullptr)
      Q->Role = kcalTemplate;
    if (KCredDirClassAdd(Name.c_str(), &C) == SUCCESS && C != nullptr)
      C->Role = kcalTemplate;
    // The search starts at 1, leaving group 0 out, and takes the first group with an empty name.
    // There is no check for a name already present, so a repeated name takes another group. When
    // none is free, N stays at the last group, whose credentials are then replaced while its name
    // stays.
    int N = KSCHED_NODECAT_LASTGROUP;
    for (int E = 1; E < KMAX_NODECATGROUP; E++) {
      if (S->NodeCatGroup[E].empty()) {
        S->NodeCatGroup[E] = Name;
        N = E;
        break;
      }
    }
    if (Eq == nullptr)
      continue;
    for (const std::string &Cat : KSchedParamSplit(Eq + 1, ",:")) {
      // 0 is both the "[NONE]" entry and the fallback for an unknown word, so either one is
      // skipped and the remaining categories are still read.
      int CI = KUGetIndexCI(Cat.c_str(), KNodeCat, FALSE, 0);
      if (CI <= 0)
        continue;
      KLOG(3, fCONFIG, klTRACE1, "nodecat '%s' tracked via cred %s\n", Cat.c_str(), Name.c_str());
      S->NodeCatU[N] = U;
      S->NodeCatG[N] = G;
      S->NodeCatA[N] = A;
      S->NodeCatQ[N] = Q;
      S->NodeCatC[N] = C;
      // Each category points to one group, so a later element naming the same category takes it
      // over. For example, "ops=Idle,Benchmark" as the first element takes group 1, and entries 8
      // (Idle) and 3 (Benchmark) both become 1.
      S->NodeCatGroupIndex[CI] = N;
      // The group of this one category is also kept by itself, in addition to its place in the
      // index.
      if (CI == kncJobReservation)
        S->TrackIdleJobRsvIndex = N;
    }
  }
}

// NODETOJOBATTRMAP: feature names written from the first entry on; later entries keep theirs.
static void __SetNodeToJobAttrMap(ksched_t *S, char **SArray)
{
  int N = 0;
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    for (const std::string &F : KSchedParamSplit(SArray[I], KSCHED_TOKEN_DELIMS)) {
      // Names beyond the table's size are dropped without an error.
      if (N >= KMAX_NODETOJOBATTR)
        return;
      KUStrCpy(S->NodeToJobAttrMap[N++], F.c_str(), KMAX_NAME);
      KLOG(3, fCONFIG, klTRACE1, "node to job feature mapping '%s' added\n", F.c_str());
    }
  }
}

// NODESETMAXUSAGE: partition-wide without an index (or with one beginning "DEFAULT"), else the
// limit of the listed node set of that name.
static int __SetNodeSetMaxUsage(double Usage, const char *Index, char *EMsg)
{
  kpar_t *GP = &KPar[0];
  // The limit is a fraction, with both 0 and 1 allowed. The check comes first, so a bad value
  // changes neither the partition limit nor that of a set.
  if (Usage > 1.0 || Usage < 0.0) {
    char Buf[64];
    snprintf(Buf, sizeof(Buf), "%g", Usage);
    KLOGEVENT(KWM_NODESETMAXUSAGE_FAILURE, Buf);
    return KSchedParamFail(EMsg, "usage %s is outside 0 to 1", Buf);
  }
  if (Index == nullptr || Index[0] == '\0') {
    GP->NodeSetMaxUsage = Usage;
    return SUCCESS;
  }
  // The list ends at the first null or empty entry, or at the table's full size.
  for (int P = 0; P < KMAX_NODESET && GP->NodeSetList[P] != nullptr && GP->NodeSetList[P][0] != '\0';
       P++) {
    // The match is exact, including case, and is tried before the DEFAULT test, so a listed set
    // whose name begins with "DEFAULT" gets its own limit.
    if (strcmp(GP->NodeSetList[P], Index) == 0) {
      GP->NodeSetListMaxUsage[P] = Usage;
      // Marks that at least one set has a limit of its own beside the partition-wide one.
      GP->NodeSetMaxUsageSet = 1;
      return SUCCESS;
    }
  }
  if (strncasecmp(Index, "DEFAULT", 7) == 0) {
    GP->NodeSetMaxUsage = Usage;
    return SUCCESS;
  }
  KLOGEVENT(KWM_NODE_SET_TYPE_INVALID, Index);
  return KSchedParamFail(EMsg, "no node set '%s' is listed", Index);
}

// NESTEDNODESET: levels separated by ":", feature names of a level by "|"; levels are
// appended, and node sets become required and chosen by feature.
static void __SetNestedNodeSet(ksched_t *S, const char *Value)
{
  std::string V = Value;
  size_t Start = 0;
  // Each pass cuts one level out. "a|b:c" first gives "a|b" with the colon at 3, then restarts at
  // 4 and gives "c", which makes two levels. "<=" lets a start just past a trailing colon be
  // handled as an empty level.
  while (Start <= V.size()) {
    size_t End = V.find(':', Start);
    std::string Level = V.substr(Start, (End == std::string::npos) ? std::string::npos : End - Start);
    std::vector<std::string> Names = KSchedParamSplit(Level.c_str(), "|");
    // A level without names ends the parse, so levels written after it are not read; those already
    // appended stay.
    if (Names.empty())
      break;
    // Names beyond KMAX_NODESET in one level are cut off.
    if (Names.size() > KMAX_NODESET)
      Names.resize(KMAX_NODESET);
    S->NestedNodeSet.push_back(std::move(Names));
    if (End == std::string::npos)
      break;
    Start = End + 1;
  }
  // Applied even when no level was added, and replaces any policy, attribute or optional setting
  // made earlier.
  KPar[0].NodeSetPolicy = krssOneOf;
  KPar[0].NodeSetAttribute = krstFeature;
  KPar[0].NodeSetIsOptional = 0;
}

// GRESCFG[<name>]: the resource registered, then its attributes applied by the node library.
static int __SetGResCfg(const char *Index, const char *Value, char *EMsg)
{
  // An empty value is accepted without registering the resource.
  if (Value[0] == '\0')
    return SUCCESS;
  int G = KUMAGetIndex(keGRes, Index, kAdd);
  if (G <= 0)
    return KSchedParamFail(EMsg, "cannot add generic resource '%s'", (Index != nullptr) ? Index : "");
  // The resource is registered before its attributes are read, so it remains in the registry when
  // they are refused.
  if (__GResConfig != nullptr && __GResConfig(G, Value) == FAILURE)
    return KSchedParamFail(EMsg, "attributes of generic resource '%s' not applied", Index);
  return SUCCESS;
}

// GRESTOJOBATTR: the named resources are also reported as job attributes.
static void __SetGResToJobAttr(char **SArray)
{
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    for (const std::string &Name : KSchedParamSplit(SArray[I], KSCHED_TOKEN_DELIMS)) {
      int G = KUMAGetIndex(keGRes, Name.c_str(), kAdd);
      if (G < 1 || G >= KGRes.Size || KGRes.GRes == nullptr || KGRes.GRes[G] == nullptr) {
        KLOGEVENT(KWM_GRES_ADD_FAILURE, Name.c_str());
        // Leaves only the inner loop: the remaining names of this element are skipped, and the
        // next element is still read.
        break;
      }
      KGRes.GRes[G]->JobAttrMap = 1;
      KLOG(3, fCONFIG, klTRACE1, "gres to job attr mapping '%s' added\n", Name.c_str());
    }
  }
}

// The action list "<action>[:<details>],..." of an event or metric: the set cleared, then
// each known action set, with its details when given.
static void __ReadActions(const char *List, kbitmap_t *Actions, std::string *EventDetails,
                          char **MetricDetails)
{
  // The set is replaced, not extended, so with two action lists for one event or metric the last
  // one decides which actions are on. Stored details are not cleared here.
  bmclear(Actions);
  for (const std::string &Item : KSchedParamSplit(List, ",")) {
    size_t Colon = Item.find(':');
    // The split is at the first colon, so "x:a:b" gives action "x" with details "a:b". Without a
    // colon, substr receives npos and returns the whole item. Details cannot hold a comma, since
    // that already separates items.
    std::string Name = Item.substr(0, Colon);
    int A = KUGetIndexCI(Name.c_str(), KGEAction, FALSE, 0);
    if (A <= 0)
      continue;
    bmset(Actions, A);
    // An action without details is switched on but keeps any details stored for it earlier.
    if (Colon == std::string::npos)
      continue;
    std::string Details = Item.substr(Colon + 1);
    if (EventDetails != nullptr)
      EventDetails[A] = Details;
    if (MetricDetails != nullptr) {
      // Metric details are heap strings, unlike the std::string details of events, so the old text
      // is released before the new copy takes its slot.
      KUFree(&MetricDetails[A]);
      KUStrDup(&MetricDetails[A], Details.c_str());
    }
  }
}

// True when Text begins with Prefix (any case); *Rest is what follows it.
static bool __HasPrefix(const char *Text, const char *Prefix, const char **Rest)
{
  // On a mismatch *Rest is not written, which lets a chain of tests share one variable.
  size_t L = strlen(Prefix);
  if (strncasecmp(Text, Prefix, L) != 0)
    return false;
  *Rest = Text + L;
  return true;
}

// The metric slot G is usable when the registry's settings arrays exist and hold it.
static bool __MetricSlotOK(int G)
{
  // Slot 0 is not a usable metric, and Size itself is already out of range. Callers must test this
  // before they index the arrays.
  return G > 0 && G < KGMetric.Size && KGMetric.GMetricThreshold != nullptr &&
         KGMetric.GMetricAction != nullptr && KGMetric.GMetricActionDetails != nullptr;
}

// GEVENTCFG[<event>] or GEVENTCFG[<metric><op><value>]: the actions, re-arm time, escalation
// count and severity of an event, or the threshold and actions of a metric.
static int __SetGEventCfg(char **SArray, const char *Index, char *EMsg)
{
  if (SArray == nullptr || SArray[0] == nullptr || Index == nullptr)
    return SUCCESS;
  char Name[KMAX_LINE] = "", Val[KMAX_LINE] = "";
  KCompEnum Cmp = kcmpNONE;
  // The operator decides the kind: if Cmp stays kcmpNONE, the whole index is an event name. An
  // index such as "temp>80" is a metric "temp" with threshold text "80".
  KUParseComp(Index, Name, &Cmp, Val, sizeof(Val), FALSE, nullptr);
  kgevent_desc_t *D = nullptr;
  int G = 0;
  if (Cmp == kcmpNONE) {
    if (KGEventAddDesc(Index) == FAILURE || KGEventGetDescInfo(Index, &D) == FAILURE)
      return KSchedParamFail(EMsg, "cannot add generic event '%.64s'", Index);
  } else {
    G = KUMAGetIndex(keGMetrics, Name, kAdd);
    // Without a usable slot the whole setting is passed over and still counts as success.
    if (!__MetricSlotOK(G))
      return SUCCESS;
    // Read into a local first, so an unreadable number leaves the stored threshold and comparison
    // as they were.
    double T = 0.0;
    if (KSchedParamReadDouble(Val, &T, EMsg) == FAILURE)
      return FAILURE;
    KGMetric.GMetricThreshold[G] = T;
    KGMetric.GMetricCmp[G] = Cmp;
  }
  // From here on a non-null D means an event and a null D means the metric in slot G. Attributes
  // take effect one by one in the order given, so a failure keeps those already applied; unknown
  // ones are ignored.
  for (int I = 0; SArray[I] != nullptr; I++) {
    const char *Rest = nullptr;
    long N = 0;
    if (__HasPrefix(SArray[I], "action=", &Rest)) {
      if (D != nullptr)
        __ReadActions(Rest, &D->GEventAction, D->GEventActionDetails, nullptr);
      else
        __ReadActions(Rest, &KGMetric.GMetricAction[G], nullptr, KGMetric.GMetricActionDetails[G]);
    } else if (__HasPrefix(SArray[I], "rearm=", &Rest)) {
      // Negative times are refused because the value is stored as unsigned, where -1 would become
      // a huge delay.
      if (KSchedParamReadTime(Rest, &N, EMsg) == FAILURE || N < 0)
        return KSchedParamFail(EMsg, "re-arm time '%s' is not a duration", Rest);
      if (D != nullptr)
        D->GEventReArm = (unsigned long)N;
      else
        KGMetric.GMetricReArm[G] = (unsigned long)N;
    } else if (D != nullptr && __HasPrefix(SArray[I], "ecount=", &Rest)) {
      // Applies to events only; for a metric this attribute falls through the chain and has no
      // effect.
      if (KSchedParamReadRange(Rest, 10, INT_MIN, INT_MAX, &N, EMsg) == FAILURE)
        return FAILURE;
      D->GEventAThreshold = (int)N;
    } else if (D != nullptr && __HasPrefix(SArray[I], "severity=", &Rest)) {
      if (KSchedParamReadLong(Rest, 10, &N, EMsg) == FAILURE)
        return FAILURE;
      // A number outside 1 to 4 is ignored and the old severity stays, whereas text that is not a
      // number fails the parameter.
      if (N >= 1 && N <= 4)
        D->Severity = (int)N;
    }
  }
  return SUCCESS;
}

// GMETRICCFG[<metric>]: "iscummulative=<boolean>" (TRUE for an unknown word).
static void __SetGMetricCfg(char **SArray, const char *Index)
{
  // The metric is added by the lookup itself, even if no attribute follows. Without the attribute
  // the flag keeps its value.
  int G = KUMAGetIndex(keGMetrics, Index, kAdd);
  if (G < 1 || G >= KGMetric.Size || KGMetric.GMetricIsCummulative == nullptr)
    return;
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    const char *Rest = nullptr;
    if (__HasPrefix(SArray[I], "iscummulative=", &Rest))
      KGMetric.GMetricIsCummulative[G] = (unsigned char)KUBoolFromString(Rest, TRUE);
  }
}

// IVal and DVal arrive already converted and are used as they are; other cases parse the text or
// the array themselves. The helpers fill EMsg when they refuse a value.
int KSchedProcessNodeParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                           char *SVal, char **SArray, const char *IndexName, char *EMsg)
{
  // A missing value becomes empty text, so the comparisons and helpers below can use Value without
  // a null test.
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoNAPolicy:
    // An unknown or empty word is not an error here: the last argument is the fallback, so the
    // policy becomes knacShared.
    S->DefaultNAccessPolicy =
        (KNodeAccessPolicyEnum)KUGetIndexCI(Value, KNAccessPolicy, FALSE, knacShared);
    return SUCCESS;
  case kcoNodeAffinityPolicy:
    S->NAffinityPolicy =
        (KNodeAffinityPolicyEnum)KUGetIndexCI(Value, KNAffinityPolicy, FALSE, knapDefault);
    return SUCCESS;
  case kcoNodeBusyStateDelayTime:
    return __SetParTime(&KPar[0].NodeBusyStateDelayTime, Value, 0, EMsg);
  case kcoNodeDownStateDelayTime:
    return __SetParTime(&KPar[0].NodeDownStateDelayTime, Value, 0, EMsg);
  case kcoNodeDrainStateDelayTime:
    // Of the partition delays, this is the only one that gives "-1" a meaning of its own.
    return __SetParTime(&KPar[0].NodeDrainStateDelayTime, Value, KSCHED_NEVER_DRAIN, EMsg);
  case kcoNodeUntrackedResDelayTime:
    return __SetParTime(&KPar[0].UntrackedResDelayTime, Value, 0, EMsg);
  case kcoNodeUntrackedLoadFactor:
    KPar[0].UntrackedProcFactor = DVal;
    return SUCCESS;
  case kcoNodeDownTime:
    return KSchedParamSetTime(&S->NodeDownTime, Value, EMsg);
  case kcoNodeFailureReserveTime:
    return KSchedParamSetTime(&S->NodeFailureReserveTime, Value, EMsg);
  case kcoNodeSyncTime:
    return KSchedParamSetTime(&S->NodeSyncDeadline, Value, EMsg);
  case kcoNodePurgeTime:
    return __SetNodePurgeTime(S, Value, EMsg);
  case kcoNodeIdlePurgeTime:
    return KSchedParamSetTime(&S->NodeIdlePurgeTime, Value, EMsg);
  case kcoNodeMaxLoad:
    // MaxLoad lives in the default node itself, so the parameter fails if that node has not been
    // created.
    if (S->DefaultN == nullptr)
      return KSchedParamFail(EMsg, "the default node does not exist yet");
    S->DefaultN->MaxLoad = DVal;
    return SUCCESS;
  case kcoNodeCPUOvercommitFactor:
    return __SetOvercommit(S, krlProc, DVal, EMsg);
  case kcoNodeMemOvercommitFactor:
    return __SetOvercommit(S, krlMem, DVal, EMsg);
  case kcoNodeNameCaseInsensitive:
    return KSchedParamSetBool(&S->NodeNameCaseInsensitive, PIndex, Value, false);
  case kcoNodeIDFormat:
    S->NodeIDFormat = Value;
    return SUCCESS;
  case kcoNodeCatCredList:
    __SetNodeCatCredList(S, SArray);
    return SUCCESS;
  case kcoNodeToJobAttrMap:
    __SetNodeToJobAttrMap(S, SArray);
    return SUCCESS;
  case kcoNodeSetMaxUsage:
    return __SetNodeSetMaxUsage(DVal, IndexName, EMsg);
  case kcoNodeSetPlus:
    S->NodeSetPlus = KUGetIndexCI(Value, KNodeSetPlusPolicy, FALSE, knspNONE);
    return SUCCESS;
  case kcoNestedNodeSet:
    __SetNestedNodeSet(S, Value);
    return SUCCESS;
  case kcoFeatureNodeTypeHeader:
    return KSchedParamCopyWhole(S->NodeTypeFeatureHeader, KMAX_NAME, Value, EMsg);
  case kcoFeaturePartitionHeader:
    return KSchedParamCopyWhole(S->PartitionFeatureHeader, KMAX_NAME, Value, EMsg);
  case kcoFeatureProcSpeedHeader:
    return KSchedParamCopyWhole(S->ProcSpeedFeatureHeader, KMAX_NAME, Value, EMsg);
  case kcoFeatureRackHeader:
    return KSchedParamCopyWhole(S->RackFeatureHeader, KMAX_NAME, Value, EMsg);
  case kcoFeatureSlotHeader:
    return KSchedParamCopyWhole(S->SlotFeatureHeader, KMAX_NAME, Value, EMsg);
  case kcoMapFeatureToPartition:
    return KSchedParamSetBool(&S->MapFeatureToPartition, PIndex, Value, false);
  case kcoDefaultRackSize:
    S->DefaultRackSize = IVal;
    return SUCCESS;
  case kcoGResCfg:
    return __SetGResCfg(IndexName, Value, EMsg);
  case kcoGResToJobAttr:
    __SetGResToJobAttr(SArray);
    return SUCCESS;
  case kcoGEventCfg:
    return __SetGEventCfg(SArray, IndexName, EMsg);
  case kcoGMetricCfg:
    __SetGMetricCfg(SArray, IndexName);
    return SUCCESS;
  case kcoGEventTimeout:
    return KSchedParamSetTime(&S->GEventTimeout, Value, EMsg);
  case kcoAdjustUtilizedRes:
    return KSchedParamSetBool(&S->AdjustUtlRes, PIndex, Value, false);
  case kcoAllowMultiReqNodeUse:
    return KSchedParamSetBool(&S->AllowMultiReqNodeUse, PIndex, Value, false);
  case kcoAggregateNodeActions:
    return KSchedParamSetBool(&S->AggregateNodeActions, PIndex, Value, false);
  case kcoAggregateNodeActionsTime:
    S->AggregateNodeActionsTime = IVal;
    return SUCCESS;
  case kcoForceNodeReprovision:
    return KSchedParamSetBool(&S->ForceNodeReprovision, PIndex, Value, false);
  case kcoHideVirtualNodes:
    // Only this word, in any case, has an effect. Other values succeed without clearing a flag set
    // earlier.
    if (strcasecmp(Value, "transparent") == 0)
      S->ManageTransparentVMs = TRUE;
    return SUCCESS;
  default:
    // Tells the caller that the parameter has no case here, which is different from a refused
    // value; nothing has been changed and EMsg is not written.
    return KSCHED_PARAM_NOCASE;
  }
}
