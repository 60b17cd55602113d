// Node usage statistics (include/KNodeStat.h).
//
// The profile walk reads the kept list of slots of the status walk (KNodeStatusSlotRecords).
#include "KNodeStat.h"

#include <vector>

#include "KGMetric.h"
#include "KNodeStatus.h"
#include "KNode.h"
#include "KRsvDir.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Entries of type kaNONE don't count, so a list holding nothing else is the same as no list. The
// answer decides how __KNodeStatRsvCat reports a subtype it has no case for.
static bool __KNodeStatHasACL(const krsv_t *R)
{
  for (const kacl_t *A = R->ACL; A != nullptr; A = A->Next)
    if (A->Type != kaNONE)
      return true;
  return false;
}

// A subtype number as a category; subtypes past the category table count as "Other".
static KNodeCatEnum __KNodeStatCat(int SubType)
{
  return (SubType > kncNONE && SubType < kncLAST) ? (KNodeCatEnum)SubType : kncOther;
}

// Draining counts as active here. Both the category choice and the idle watts totals rest on this
// test, so a state added to it moves both.
static bool __KNodeStatIsActive(KNodeStateEnum S)
{
  return S == knsBusy || S == knsActive || S == knsDraining;
}

// The category the started reservations of N give; 0 without one. *FirstIsJob tells whether
// the first reservation listed is a job reservation.
static int __KNodeStatRsvCat(const knode_t *N, bool *FirstIsJob)
{
  int RC = 0;
  *FirstIsJob = false;
  bool First = true;
  for (const auto &[Time, E] : N->RE) {
    if (E == nullptr || E->Type != kreStart)
      continue;
    const krsv_t *R = KRsvDirEventRsv(E);
    if (R == nullptr)
      continue;
    // Taken before the start time is checked, so a job reservation that begins later still sets
    // *FirstIsJob. KNodeGetCat uses it for idle nodes.
    if (First) {
      *FirstIsJob = (R->Type == krtJob);
      First = false;
    }
    if ((long)R->StartTime > KSched.Time || R->SubType == krsubNONE ||
        R->SubType == krsubStandingReservation)
      continue;
    // Failure and maintenance subtypes end the walk at once and beat whatever was found earlier.
    // Grid and user reservations overwrite RC, so the last one wins. With a user reservation
    // followed by a hardware failure, the result is krsubHardwareFailure.
    switch (R->SubType) {
    case krsubBatchFailure:
    case krsubHardwareFailure:
    case krsubHardwareMaintenance:
    case krsubOtherFailure:
    case krsubSoftwareFailure:
    case krsubSoftwareMaintenance:
      return R->SubType;
    case krsubGridReservation:
    case krsubUserReservation:
      RC = R->SubType;
      break;
    // A job reservation leaves RC alone, so a node with only these is categorised by its state.
    case krsubJobReservation:
      break;
    // Other subtypes fill RC only while it is still 0. Without an access list they are reported as
    // a user reservation.
    default:
      if (RC == 0)
        RC = __KNodeStatHasACL(R) ? (int)R->SubType : (int)krsubUserReservation;
      break;
    }
  }
  return RC;
}

// Sets only Cat and RCat in the record the caller supplies through *StatP. Cat is the final
// category, while RCat keeps what the reservations alone gave, even where the node's state
// overrides it in Cat.
int KNodeGetCat(const knode_t *N, knust_t **StatP)
{
  if (N == nullptr || StatP == nullptr || *StatP == nullptr)
    return FAILURE;

  bool FirstIsJob = false;
  const int RC = __KNodeStatRsvCat(N, &FirstIsJob);
  const bool Up = KNodeStateIsUp(N->State);
  KNodeCatEnum Cat;

  if (RC == 0) {
    if (!Up)
      Cat = kncHardwareFailure;
    else if (__KNodeStatIsActive(N->State))
      Cat = kncActive;
    else if (N->State == knsIdle)
      Cat = (KSched.TrackIdleJobRsvIndex != -1 && FirstIsJob) ? kncJobReservation : kncIdle;
    else
      Cat = kncHardwareFailure;
  } else {
    Cat = __KNodeStatCat(RC);
    // The categories listed first stand whatever the node's state. Any other one gives way to
    // kncHardwareFailure when the node is not up, and kncIdle becomes kncActive on an active node.
    switch (Cat) {
    case kncBatchFailure:
    case kncBenchmark:
    case kncEmergencyMaintenance:
    case kncHardwareFailure:
    case kncHardwareMaintenance:
    case kncNetworkFailure:
    case kncOther:
    case kncOtherFailure:
    case kncSoftwareFailure:
    case kncSoftwareMaintenance:
    case kncStandingReservation:
    case kncStorageFailure:
      break;
    default:
      if (!Up)
        Cat = kncHardwareFailure;
      else if (Cat == kncIdle && __KNodeStatIsActive(N->State))
        Cat = kncActive;
      break;
    }
  }

  (*StatP)->Cat = Cat;
  (*StatP)->RCat = (RC == 0) ? kncNONE : __KNodeStatCat(RC);
  return SUCCESS;
}

// -- profile statistics

// TemplateOn: the template node is there and profiled (KSched.DefaultN's ProfilingEnabled
// is 1), which a node whose own setting is not set follows.
static bool __KNodeStatProfiled(const knode_t *N, bool TemplateOn)
{
  // The setting has three outcomes: 0 is off, 1 is on, and any other value follows the template.
  if (N->ProfilingEnabled == 0)
    return false;
  if (N->ProfilingEnabled != 1 && !TemplateOn)
    return false;
  // __KNodeStatUpdateOne indexes IStatCount - 1, so a node without interval records must be turned
  // away here.
  return N->Stat.IStat != nullptr && N->Stat.IStatCount > 0;
}

static bool __KNodeStatTemplateOn()
{
  return KSched.DefaultN != nullptr && KSched.DefaultN->ProfilingEnabled == 1;
}

// The node's CPU frequency in MHz; 0 when not set or a processor state (15 and below).
static int __KNodeStatFreq(const knode_t *N)
{
  if (N->CPUClock.empty())
    return 0;
  kcpuclock_t C;
  C.FromString(N->CPUClock.c_str());
  if (!C.HasValue() || C.cpuclock_value < 16)
    return 0;
  return C.cpuclock_value;
}

// A down state seen once in an interval stays recorded: only another state that is not up
// replaces it.
static void __KNodeStatState(knust_t *S, KNodeStateEnum State)
{
  // For example, the sequence idle, down, idle leaves the down state recorded.
  if (!KNodeStateIsUp(State) || S->NState == knsNONE || KNodeStateIsUp(S->NState))
    S->NState = State;
}

// Processor counts and load are running sums, one sample per call, while CPUFreq holds the latest
// value. Loads of 1.5 and 2.5 raise CPULoad by 4.0 over two calls, and the caller counts the
// samples in IterationCount.
static void __KNodeStatCommon(knust_t *S, const knode_t *N, int Freq)
{
  S->AProc += N->ARes.Procs;
  S->CProc += N->CRes.Procs;
  S->DProc += N->DRes.Procs;
  __KNodeStatState(S, N->State);
  S->CPULoad += N->Load;
  S->CPUFreq = Freq;
  if (Freq > S->CPUMaxFreq)
    S->CPUMaxFreq = Freq;
  if (S->CPUMinFreq == 0 || Freq < S->CPUMinFreq)
    S->CPUMinFreq = Freq;
}

static void __KNodeStatAddCount(ksnl_t *V, int G, int Count)
{
  if (Count != 0)
    V->SetCount(G, V->GetIndexCount(G) + Count);
}

// Adds N's configured, available and dedicated counts of every named generic resource; with
// SkipZero only those configured on N with a count.
static void __KNodeStatGRes(knust_t *S, const knode_t *N, bool SkipZero)
{
  // Index 0 is not used, and the first empty name ends the table, so named resources must sit
  // together from 1 up.
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr; G++) {
    if (KGRes.Name[G][0] == '\0')
      break;
    const int C = N->CRes.GenericRes.GetIndexCount(G);
    if (SkipZero && C == 0)
      continue;
    __KNodeStatAddCount(&S->CGRes, G, C);
    __KNodeStatAddCount(&S->AGRes, G, N->ARes.GenericRes.GetIndexCount(G));
    __KNodeStatAddCount(&S->DGRes, G, N->DRes.GenericRes.GetIndexCount(G));
  }
}

// An index out of range or a node without metrics gives KGMETRIC_UNSET, so callers may pass the
// watts indexes unchecked.
static double __KNodeStatMetric(const knode_t *N, int G)
{
  if (G <= 0 || G >= KSched.M[kxoxGMetric] || N->XLoad == nullptr || N->XLoad->GMetric == nullptr)
    return KGMETRIC_UNSET;
  const kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, G);
  return (M != nullptr) ? M->IntervalLoad : KGMETRIC_UNSET;
}

static void __KNodeStatMetrics(knust_t *S, const knode_t *N)
{
  if (N->XLoad == nullptr || N->XLoad->GMetric == nullptr)
    return;
  for (int G = 1; G < KSched.M[kxoxGMetric]; G++) {
    const double V = __KNodeStatMetric(N, G);
    if (V == KGMETRIC_UNSET)
      continue;
    // Reached only for a metric that has a value, so a record that gets none is not given a metric
    // array here.
    if (S->InitXLoad() == FAILURE)
      return;
    S->StatXLoad[G] += V;
  }
}

// The total starts as KGMETRIC_UNSET, which keeps "no reading" apart from a real sum of 0.
// Readings of 120, unset and 80 give 200.
static void __KNodeStatSum(double *Total, double V)
{
  if (V == KGMETRIC_UNSET)
    return;
  *Total = (*Total == KGMETRIC_UNSET) ? V : *Total + V;
}

static void __KNodeStatAddWatts(kust_t *S, double Watts, double PWatts)
{
  if (S == nullptr || S->InitXLoad() == FAILURE)
    return;
  const int Slots = KSched.M[kxoxGMetric];
  if (Watts != KGMETRIC_UNSET && KSched.WattsGMetricIndex > 0 && KSched.WattsGMetricIndex < Slots)
    S->StatXLoad[KSched.WattsGMetricIndex] += Watts;
  if (PWatts != KGMETRIC_UNSET && KSched.PWattsGMetricIndex > 0 &&
      KSched.PWattsGMetricIndex < Slots)
    S->StatXLoad[KSched.PWattsGMetricIndex] += PWatts;
}

static void __KNodeStatUpdateOne(knode_t *N, double *TotalWatts, double *TotalPWatts)
{
  const int Freq = __KNodeStatFreq(N);
  knust_t *I = N->Stat.IStat[N->Stat.IStatCount - 1];
  knust_t *T = &N->Stat;

  if (I != nullptr && KNodeGetCat(N, &I) == SUCCESS)
    T->Cat = I->Cat;
  __KNodeStatCommon(T, N, Freq);
  __KNodeStatGRes(T, N, true);
  if (N->XLoad != nullptr && N->XLoad->GMetric != nullptr) {
    // Only nodes that are not active feed the two watts totals, though every node's own metrics
    // are still recorded below.
    if (!__KNodeStatIsActive(N->State)) {
      __KNodeStatSum(TotalWatts, __KNodeStatMetric(N, KSched.WattsGMetricIndex));
      __KNodeStatSum(TotalPWatts, __KNodeStatMetric(N, KSched.PWattsGMetricIndex));
    }
    __KNodeStatMetrics(T, N);
  }
  T->IterationCount++;

  if (I == nullptr)
    return;
  // Used memory is configured less available: 64000 configured with 48000 available gives 16000.
  const int UMem = N->CRes.Mem - N->ARes.Mem;
  __KNodeStatCommon(I, N, Freq);
  __KNodeStatGRes(I, N, false);
  __KNodeStatMetrics(I, N);
  I->UMem += UMem;
  // The first sample of an interval starts both its highs and its lows.
  if (I->IterationCount == 0 || N->Load > I->MaxCPULoad)
    I->MaxCPULoad = N->Load;
  if (I->IterationCount == 0 || N->Load < I->MinCPULoad)
    I->MinCPULoad = N->Load;
  if (I->IterationCount == 0 || UMem > I->MaxMem)
    I->MaxMem = UMem;
  if (I->IterationCount == 0 || UMem < I->MinMem)
    I->MinMem = UMem;
  // Must come last, because the tests above take a count of 0 as the first sample.
  I->IterationCount++;
}

// With a node given, only that node is sampled and its watts are not added to KSched.GP. With
// null, all profiled nodes are sampled and the totals go to KSched.GP's lifetime and last interval
// records.
int KNodeUpdateProfileStats(knode_t *SN)
{
  double TotalWatts = KGMETRIC_UNSET;
  double TotalPWatts = KGMETRIC_UNSET;

  if (SN != nullptr) {
    if (__KNodeStatProfiled(SN, __KNodeStatTemplateOn()))
      __KNodeStatUpdateOne(SN, &TotalWatts, &TotalPWatts);
    return SUCCESS;
  }

  bool Visited = false;
  // The nodes node_iter gives: the named records of the slots. The walk changes no slot and
  // no setting of the template node, so its setting is read once.
  const bool TemplateOn = __KNodeStatTemplateOn();
  for (knode_t *N : KNodeStatusSlotRecords()) {
    // The slot list also holds unnamed records, which are skipped here.
    if (N->Name[0] == '\0' || !__KNodeStatProfiled(N, TemplateOn))
      continue;
    __KNodeStatUpdateOne(N, &TotalWatts, &TotalPWatts);
    Visited = true;
  }

  if (Visited && KSched.GP != nullptr) {
    kust_t *G = &KSched.GP->S;
    __KNodeStatAddWatts(G, TotalWatts, TotalPWatts);
    if (G->IStat != nullptr && G->IStatCount > 0)
      __KNodeStatAddWatts(G->IStat[G->IStatCount - 1], TotalWatts, TotalPWatts);
  }
  return SUCCESS;
}

// Charges each dynamic node for the whole time since KSched.IntervalStart. That start is not moved
// here, so calling again before it moves adds the same span twice.
int KNodeUpdatePSUsage()
{
  if (KSched.GP == nullptr)
    return SUCCESS;
  long Now = 0;
  KUGetTime(&Now, ktmNONE, &KSched);
  const long Elapsed = Now - KSched.IntervalStart;
  kust_t *S = &KSched.GP->S;

  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (!KNodeIsDynamic(N))
      continue;
    // An elapsed time of 30 on 16 configured processors adds 480 to each of the four sums.
    const double PS = (double)Elapsed * (double)N->CRes.Procs;
    S->DailyElasticProcSeconds += PS;
    S->MonthlyElasticProcSeconds += PS;
    S->QuarterlyElasticProcSeconds += PS;
    S->YearlyElasticProcSeconds += PS;
  }
  return SUCCESS;
}

// A TTL of 0 means the node has no expiry time and is not dynamic.
bool KNodeIsDynamic(const knode_t *N)
{
  return N != nullptr && N->TTL != 0;
}

// A rate of 0.0 means not set, so the node's own rate, then the template's, then 1.0 applies. A
// node at 0.0 under a template at 2.5 is charged 2.5; only a null node yields 0.0.
double KNodeGetChargeRate(const knode_t *N)
{
  if (N == nullptr)
    return 0.0;
  if (N->ChargeRate != 0.0)
    return N->ChargeRate;
  if (KSched.DefaultN != nullptr && KSched.DefaultN->ChargeRate != 0.0)
    return KSched.DefaultN->ChargeRate;
  return 1.0;
}
