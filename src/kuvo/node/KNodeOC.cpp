// Available resources and overcommit of a node (include/KNodeOC.h).
#include "KNodeOC.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "KGMetric.h"
#include "KLog.h"
#include "KNodeTC.h"
#include "KNodeXLoad.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Works out how many processors and how much memory, swap and disk a node can still offer, and
// scales amounts by overcommit factors. Base amounts of overcommitted kinds are kept in RealRes
// once it exists and are otherwise read from CRes; KNodeCreateBaseValue must store them before
// KNodeAdjustAvailResources reads them through KNodeGetBaseValue. Factors, thresholds and load
// limits are looked up on the node first and on the template node KSched.DefaultN second. Metric
// values written by KNodeSetGMetric are what the KNodeCheckGMReq pair tests requirements against.
#define __GM_UNSET 999999999.0 // a generic-metric value or threshold that is not set

static const char *__StateName(KNodeStateEnum S)
{
  // Indexed by the state's own number, so the entries must stay in the order of the enum.
  static const char *const Names[] = {"NONE",     "None",  "Down",     "Idle",
                                      "Busy",     "Running", "Drained", "Draining",
                                      "Flush",    "Reserved", "Unknown", "Up"};
  return (S >= knsNONE && S < knsLAST) ? Names[S] : "?";
}

static bool __IsBaseKind(KResLimitTypeEnum R)
{
  // The kinds __Field has a member for. Functions that take RType from a caller test this first,
  // because __Field answers Disk for every other kind.
  return R == krlProc || R == krlMem || R == krlSwap || R == krlDisk;
}

static int kcres_t::*__Field(KResLimitTypeEnum R)
{
  switch (R) {
  case krlProc: return &kcres_t::Procs;
  case krlMem: return &kcres_t::Mem;
  case krlSwap: return &kcres_t::Swap;
  default: return &kcres_t::Disk;
  }
}

// The factor of RType: the node's when positive, else the template's when positive; 0 = none.
static double __Factor(const knode_t *N, KResLimitTypeEnum RType)
{
  if (RType <= krlNONE || RType >= krlLAST)
    return 0.0;
  // The vector can be shorter than krlLAST, so its size is checked before the read. A stored 0
  // counts as not set and lets the template answer.
  if ((size_t)RType < N->ResOvercommitFactor.size() && N->ResOvercommitFactor[RType] > 0.0)
    return N->ResOvercommitFactor[RType];
  const knode_t *D = KSched.DefaultN;
  if (D != nullptr && (size_t)RType < D->ResOvercommitFactor.size() &&
      D->ResOvercommitFactor[RType] > 0.0)
    return D->ResOvercommitFactor[RType];
  return 0.0;
}

static int __MetricSlots()
{
  // Metric indexes must stay below this number, which also sizes the threshold vector in
  // KNodeResetOvercommitThresholds.
  if (KGMetric.Size > 0)
    return KGMetric.Size;
  return (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
}

// The load limit of N: its own MaxLoad above 0.01, -1 meaning none, else the template's
// above 0.01; 0 = no limit.
static double __MaxLoad(const knode_t *N)
{
  if (N->MaxLoad > 0.01)
    return N->MaxLoad;
  // An exact -1 keeps the template from answering, while 0 falls through to the template's limit.
  if (N->MaxLoad == -1.0)
    return 0.0;
  if (KSched.DefaultN != nullptr && KSched.DefaultN->MaxLoad > 0.01)
    return KSched.DefaultN->MaxLoad;
  return 0.0;
}

static bool __IsUpForProcs(KNodeStateEnum S)
{
  // A state outside this list, knsBusy among them, gets 0 available processors in
  // KNodeAdjustAvailResources.
  return S == knsIdle || S == knsActive || S == knsUnknown || S == knsUp;
}

// The order of the blocks matters: ARes.Procs is computed from the state as it came in, then the
// state is corrected from dedicated processors and load, and knsUnknown or knsUp is resolved from
// the ARes.Procs just found.
int KNodeAdjustAvailResources(knode_t *N, double UProcs, int DProcs, int DTasks)
{
  if (N == nullptr)
    return FAILURE;
  // The processor policy falls back to the general one in slot 0. If that is krapNONE too, both
  // flags below are false and an ARes.Procs of 0 or more is kept.
  KResourceAvailabilityPolicyEnum PP = KPar[0].NAvailPolicy[krProc];
  if (PP == krapNONE)
    PP = KPar[0].NAvailPolicy[0];
  const bool UseUtil = (PP == krapUtilized || PP == krapCombined);
  const bool UseDed = (PP == krapCombined || PP == krapDedicated);
  KLOG(7, fSCHED, klTRACE3, "determining proc availability for node %s w/ UseDed=%s, UseUtil=%s\n",
       N->Name, UseDed ? "TRUE" : "FALSE", UseUtil ? "TRUE" : "FALSE");
  KLOG(8, fSCHED, klTRACE3, "node %s uses %.2f procs\n", N->Name, UProcs);

  const int B = KNodeGetBaseValue(N, krlProc);
  if (__IsUpForProcs(N->State)) {
    // Load is rounded to the nearest whole processor. With CRes.Procs 16, base 8, DProcs 10 and
    // Load 3.4, L is 3 and the combined policy gives min(16 - 10, 8 - 3) = 5: dedication counts
    // against CRes, load against the base.
    const int L = (int)std::floor(N->Load + 0.5);
    if (UseUtil && UseDed)
      N->ARes.Procs = std::max(0, std::min(N->CRes.Procs - DProcs, B - L));
    else if (UseUtil)
      N->ARes.Procs = std::max(0, B - L);
    else if (UseDed)
      N->ARes.Procs = N->CRes.Procs - DProcs;
    else if (N->ARes.Procs < 0)
      N->ARes.Procs = B;
  } else {
    N->ARes.Procs = 0;
  }

  if (UseDed && ((N->State == knsIdle && DProcs > 0) ||
                 (N->State == knsActive && DProcs >= N->CRes.Procs))) {
    KLOG(7, fSCHED, klTRACE3, "node %s in RM state %s has %d:%d active tasks:procs\n", N->Name,
         __StateName(N->State), DTasks, DProcs);
    // With 8 configured processors, 3 dedicated make the node active and 8 make it busy. A
    // configured count of 0 or less cannot show that the node is full, so it is active.
    if (DProcs < N->CRes.Procs || N->CRes.Procs <= 0) {
      N->State = knsActive;
    } else {
      N->State = knsBusy;
      N->EState = knsBusy;
    }
  }

  // -1 marks a dedicated count that nobody has set; any other value is kept.
  if (N->DRes.Procs == -1)
    N->DRes.Procs = DProcs;

  // Only State changes here; ARes.Procs keeps the value computed above even when the load limit
  // makes the node busy.
  const double Max = __MaxLoad(N);
  if (Max > 0.0 && N->Load >= Max && (N->State == knsIdle || N->State == knsActive))
    N->State = knsBusy;

  if (N->State == knsUnknown || N->State == knsUp) {
    // With a base of 8, 8 available means idle, 0 means busy and 5 means active. Equality is
    // tested first, so a base of 0 with 0 available reads as idle.
    N->State = (N->ARes.Procs == B) ? knsIdle : (N->ARes.Procs <= 0) ? knsBusy : knsActive;
    N->EState = N->State;
  }

  // Needed after the step above too: under the utilized policy a node with no load resolves to
  // idle although processors are dedicated on it.
  if (N->State == knsIdle && DProcs > 0)
    N->State = knsActive;

  const struct {
    KResLimitTypeEnum L;
    KResourceTypeEnum R;
  } Kinds[] = {{krlMem, krMem}, {krlSwap, krSwap}, {krlDisk, krDisk}};
  for (const auto &K : Kinds) {
    int kcres_t::*F = __Field(K.L);
    // Only an amount of -1, meaning not known, is derived; a known amount stays as it is.
    if (N->ARes.*F != -1)
      continue;
    const KResourceAvailabilityPolicyEnum P = KNodeGetAvailPolicy(N, K.R);
    const int Base = KNodeGetBaseValue(N, K.L), C = N->CRes.*F, D = N->DRes.*F, U = N->URes.*F;
    switch (P) {
    // Base 1000, used 300, configured 1500 and dedicated 900 give min(700, 600) = 600. The clamp
    // keeps a result from going negative, where -1 would read as not known on the next call.
    case krapCombined: N->ARes.*F = std::max(0, std::min(Base - U, C - D)); break;
    case krapUtilized: N->ARes.*F = std::max(0, Base - U); break;
    case krapDedicated: N->ARes.*F = std::max(0, C - D); break;
    default: N->ARes.*F = Base; break;
    }
  }
  return SUCCESS;
}

int KNodeCreateBaseValue(knode_t *N, KResLimitTypeEnum RType, int Value)
{
  if (N == nullptr)
    return FAILURE;
  // Without overcommit for this kind nothing is stored and the call still succeeds, because
  // KNodeGetBaseValue then reads CRes.
  if (RType <= krlNONE || RType >= krlLAST || !KSched.ResOvercommitSpecified[RType])
    return SUCCESS;
  if (!__IsBaseKind(RType))
    return FAILURE;
  // The block is shared by the four kinds. Once it exists, KNodeGetBaseValue reads it for each
  // overcommitted kind, so each of them needs its own call here.
  if (N->RealRes == nullptr)
    N->RealRes = new kcres_t{};
  N->RealRes->*__Field(RType) = Value;
  return SUCCESS;
}

int KNodeGetBaseValue(const knode_t *N, KResLimitTypeEnum RType)
{
  if (N == nullptr || !__IsBaseKind(RType))
    return 0;
  if (KSched.ResOvercommitSpecified[RType] && N->RealRes != nullptr)
    return N->RealRes->*__Field(RType);
  return N->CRes.*__Field(RType);
}

int KNodeGetOCValue(const knode_t *N, int BaseValue, KResLimitTypeEnum RType)
{
  if (N == nullptr || !__IsBaseKind(RType))
    return 0;
  if (bmisset(&N->IFlags, knifIsVM))
    return BaseValue;
  const double F = __Factor(N, RType);
  // The cast drops the fraction: factor 1.5 on a base of 5 gives 7. KNodeGetOCValueD keeps 7.5 and
  // also takes kinds outside the base four.
  return (F > 0.0) ? (int)(F * BaseValue) : BaseValue;
}

double KNodeGetOCValueD(const knode_t *N, double BaseValue, KResLimitTypeEnum RType)
{
  if (N == nullptr)
    return 0.0;
  if (bmisset(&N->IFlags, knifIsVM))
    return BaseValue;
  const double F = __Factor(N, RType);
  return (F > 0.0) ? F * BaseValue : BaseValue;
}

double KNodeGetOCFactor(const knode_t *N, KResLimitTypeEnum RType)
{
  // 1.0 is the neutral factor, so callers can multiply by the result without a test for none.
  // Virtual machines ignore factors here as in the two functions above.
  if (N == nullptr || bmisset(&N->IFlags, knifIsVM))
    return 1.0;
  const double F = __Factor(N, RType);
  return (F > 0.0) ? F : 1.0;
}

double KNodeGetOCThreshold(const knode_t *N, KResLimitTypeEnum RType)
{
  if (N == nullptr || RType <= krlNONE || RType >= krlLAST)
    return 0.0;
  if ((size_t)RType < N->ResOvercommitThreshold.size() && N->ResOvercommitThreshold[RType] > 0.0)
    return N->ResOvercommitThreshold[RType];
  const knode_t *D = KSched.DefaultN;
  if (D != nullptr && (size_t)RType < D->ResOvercommitThreshold.size() &&
      D->ResOvercommitThreshold[RType] > 0.0)
    return D->ResOvercommitThreshold[RType];
  return 0.0;
}

double KNodeGetGMetricThreshold(const knode_t *N, int GMIndex)
{
  if (N == nullptr || GMIndex < 0)
    return __GM_UNSET;
  const size_t G = (size_t)GMIndex;
  // Here 0 is a real threshold and only the unset mark passes the question on to the template,
  // unlike the resource thresholds, where 0 means none.
  if (G < N->GMetricOvercommitThreshold.size() && N->GMetricOvercommitThreshold[G] != __GM_UNSET)
    return N->GMetricOvercommitThreshold[G];
  const knode_t *D = KSched.DefaultN;
  if (D != nullptr && G < D->GMetricOvercommitThreshold.size())
    return D->GMetricOvercommitThreshold[G];
  return __GM_UNSET;
}

int KNodeResetOvercommitThresholds(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  // Both fill values are the ones the getters treat as not set, so after a reset the template's
  // thresholds apply again.
  N->ResOvercommitThreshold.assign(krlLAST, 0.0);
  N->GMetricOvercommitThreshold.assign(__MetricSlots(), __GM_UNSET);
  return SUCCESS;
}

int KNodeSetGMetric(knode_t *N, int GMIndex, double Value)
{
  // The unset mark is refused as a value because a reader could not tell it from a missing one.
  // Checking comes before the storage is created, so a bad index allocates nothing.
  if (N == nullptr || GMIndex < 1 || GMIndex >= __MetricSlots() || Value == __GM_UNSET)
    return FAILURE;
  if (KNodeInitXLoad(N) == FAILURE || KGMetricCreate(&N->XLoad->GMetric) == FAILURE)
    return FAILURE;
  kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, GMIndex);
  if (M == nullptr)
    return FAILURE;
  M->IntervalLoad = Value;
  // A count above 0 is what tells __CheckOneGMReq that the metric has been reported.
  M->SampleCount++;
  return SUCCESS;
}

// TRUE when N meets the one generic-metric requirement Q (a null Q is met).
static bool __CheckOneGMReq(const knode_t *N, const kgmreq_t *Q, int Slots)
{
  if (Q == nullptr)
    return true;
  const kgmetric_t *M =
      (N->XLoad != nullptr && N->XLoad->GMetric != nullptr && Q->GMIndex > 0 && Q->GMIndex < Slots)
          ? KGMetricSlot(N->XLoad->GMetric, Q->GMIndex)
          : nullptr;
  if (M == nullptr) {
    const char *Name = (KGMetric.Name != nullptr && Q->GMIndex > 0 && Q->GMIndex < KGMetric.Size &&
                        KGMetric.Name[Q->GMIndex] != nullptr)
                           ? KGMetric.Name[Q->GMIndex]
                           : "NULL";
    KLOG(7, fSCHED, klTRACE3, "node does not support required generic metric (%s not found)\n",
         Name);
    return false;
  }
  if (M->SampleCount == 0) {
    KLOG(7, fSCHED, klTRACE3, "node has not had required generic metric reported\n");
    return false;
  }
  // An empty required value asks only that the metric has been reported, whatever it reads.
  if (Q->GMVal[0] == '\0')
    return true;
  if (M->IntervalLoad == __GM_UNSET)
    return false;
  // The node's value is the left operand and the requirement the right: a load of 3.0 against
  // "2.5" is compared as 3.0 GMComp 2.5.
  if (KUDCompare(M->IntervalLoad, Q->GMComp, strtod(Q->GMVal, nullptr)) != TRUE) {
    KLOG(7, fSCHED, klTRACE3,
         "node generic metric value does not meet requirements (%s value does not match)\n",
         (KGMetric.Name != nullptr && Q->GMIndex < KGMetric.Size && KGMetric.Name[Q->GMIndex])
             ? KGMetric.Name[Q->GMIndex]
             : "NULL");
    return false;
  }
  return true;
}

bool KNodeCheckGMReq(const knode_t *N, const std::vector<kgmreq_t *> *GMReq)
{
  if (N == nullptr)
    return false;
  if (GMReq == nullptr)
    return true;
  const int Slots = __MetricSlots();
  // All requirements must be met; the first unmet one ends the search, so only that one is logged.
  // An empty list is met.
  for (const kgmreq_t *Q : *GMReq)
    if (!__CheckOneGMReq(N, Q, Slots))
      return false;
  return true;
}

bool KNodeCheckGMReq(const knode_t *N, const kln_t *GMReq)
{
  if (N == nullptr)
    return false;
  const int Slots = __MetricSlots();
  // The payloads are cast unchecked, so the list must hold kgmreq_t entries only. A null list runs
  // no pass and is met.
  for (const kln_t *L = GMReq; L != nullptr; L = L->Next)
    if (!__CheckOneGMReq(N, static_cast<const kgmreq_t *>(L->Ptr), Slots))
      return false;
  return true;
}

int KNodeGetVMConfiguredRes(const knode_t *N, int *Procs, int *Mem)
{
  if (N == nullptr || Procs == nullptr || Mem == nullptr)
    return FAILURE;
  *Procs = 0;
  *Mem = 0;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS) {
    const kvm_t *V = static_cast<const kvm_t *>(P);
    *Procs += V->CRes.Procs;
    *Mem += V->CRes.Mem;
  }
  return SUCCESS;
}

bool KNodeVMsAreOverConfiguredRes(const knode_t *N)
{
  int Procs = 0, Mem = 0;
  // Failure covers a null N, which keeps the reads of CRes below valid.
  if (KNodeGetVMConfiguredRes(N, &Procs, &Mem) == FAILURE)
    return false;
  // Either kind alone is enough, and equality is not over: machines totalling 16 processors fit a
  // node with 16.
  return N->CRes.Mem < Mem || N->CRes.Procs < Procs;
}

int knode_t::UpdateNUMAStatus()
{
  const int T = KSched.ThreadGResIndex;
  if (T <= 0 || CRes.GenericRes.GetIndexCount(T) <= 0)
    return 0;
  // Processors whose threads are not available count as dedicated: 16 configured with 10 available
  // threads gives 6, which replaces a count of 4 but not one of 9.
  DRes.Procs = std::max(DRes.Procs, CRes.Procs - ARes.GenericRes.GetIndexCount(T));
  return DRes.Procs;
}

void KNodeFreeCapacity(knode_t *N)
{
  if (N == nullptr)
    return;
  delete N->RealRes;
  N->RealRes = nullptr;
  if (N->FSys != nullptr) {
    // The names are separate allocations that deleting FSys would not release, so they go first.
    // Clearing the pointers lets the function run twice on one node.
    for (char *&Name : N->FSys->Name)
      KUFree(&Name);
    delete N->FSys;
    N->FSys = nullptr;
  }
  KULLFree(&N->VMList, nullptr);
}
