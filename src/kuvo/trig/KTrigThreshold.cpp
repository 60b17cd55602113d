// Threshold triggers: the quantity a trigger watches, measured for its owner, compared with
// its threshold, and required to hold for the trigger's fail offset.
#include "KTrig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KGMetric.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KS3Queue.h"
#include "KStatAttr.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUTime.h"
#include "KVCVar.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// How one measurement went.
enum __KTMeasure {
  __ktmValue,   // *Usage holds the value
  __ktmMessage, // FAILURE with the text
  __ktmRefused  // FAILURE without text
};

static __KTMeasure __Msg(std::string &Why, const char *Text)
{
  Why = Text;
  return __ktmMessage;
}

static double __XF(const kust_t &S)
{
  if (S.JC <= 0)
    return 0.0;
  const double X = S.XFactor / S.JC;
  return (X > 999.99) ? 999.99 : X;
}

static double __QT(const kust_t &S)
{
  return (S.JC <= 0) ? 0.0 : (double)S.TotalQTS / S.JC / 3600.0;
}

static bool __StartOrEnd(const ktrig_t *T, bool AlsoThreshold)
{
  return T->EType == ktetEnd || T->EType == ktetStart ||
         (AlsoThreshold && T->EType == ktetThreshold);
}

static __KTMeasure __Cred(const ktrig_t *T, double *U, std::string &Why)
{
  if (!__StartOrEnd(T, false) || T->O == nullptr)
    return __ktmValue;
  const kgcred_t *C = static_cast<const kgcred_t *>(T->O);
  switch (T->ThresholdType) {
  case ktttQueueTime: *U = __QT(C->Stat); return __ktmValue;
  case ktttXFactor: *U = __XF(C->Stat); return __ktmValue;
  case ktttBacklog:
    if (C->L.IdlePolicy == nullptr)
      return __ktmRefused;
    *U = (double)C->L.IdlePolicy->Usage[kptMaxWC][0];
    return __ktmValue;
  case ktttCPULoad:
  default: return __Msg(Why, "threshold type not supported");
  }
}

static __KTMeasure __Class(const ktrig_t *T, double *U, std::string &Why)
{
  if (!__StartOrEnd(T, true))
    return __ktmRefused;
  if (T->O == nullptr)
    return __ktmValue;
  const kclass_t *C = static_cast<const kclass_t *>(T->O);
  switch (T->ThresholdType) {
  case ktttBacklog:
    if (C->L.IdlePolicy == nullptr)
      return __Msg(Why, "no idle stats available");
    *U = (double)C->L.IdlePolicy->Usage[kptMaxWC][0];
    return __ktmValue;
  case ktttQueueTime: *U = __QT(C->Stat); return __ktmValue;
  case ktttUsage:
    *U = (double)C->L.ActivePolicy.Usage[kptMaxJob][0];
    if (C->L.IdlePolicy != nullptr)
      *U += (double)C->L.IdlePolicy->Usage[kptMaxJob][0];
    return __ktmValue;
  case ktttXFactor: *U = __XF(C->Stat); return __ktmValue;
  default: return __Msg(Why, "threshold metric not yet supported");
  }
}

static __KTMeasure __Job(const ktrig_t *T, double *U, std::string &Why)
{
  if (!__StartOrEnd(T, false) || T->O == nullptr)
    return __ktmValue;
  const kjob_t *J = static_cast<const kjob_t *>(T->O);
  const bool Waiting = J->State != kjsStarting && J->State != kjsRunning;
  const double Queued = (double)KSched.Time - (double)J->SubmitTime;
  switch (T->ThresholdType) {
  case ktttQueueTime:
    if (Waiting)
      *U = Queued;
    return __ktmValue;
  case ktttXFactor:
    if (Waiting)
      *U = Queued / (double)((J->WCLimit > 0) ? J->WCLimit : 1) + 1.0;
    return __ktmValue;
  default: return __Msg(Why, "threshold metric not yet supported");
  }
}

static __KTMeasure __QoS(const ktrig_t *T, double *U, std::string &Why)
{
  if (!__StartOrEnd(T, true) || T->O == nullptr)
    return __ktmValue;
  const kqos_t *Q = static_cast<const kqos_t *>(T->O);
  switch (T->ThresholdType) {
  case ktttBacklog:
    if (Q->L.IdlePolicy == nullptr)
      return __Msg(Why, "no idle stats available");
    *U = (double)Q->L.IdlePolicy->Usage[kptMaxWC][0];
    return __ktmValue;
  case ktttQueueTime: *U = __QT(Q->Stat); return __ktmValue;
  case ktttXFactor: *U = __XF(Q->Stat); return __ktmValue;
  default: return __Msg(Why, "threshold type not supported");
  }
}

static __KTMeasure __Rsv(const ktrig_t *T, double *U, std::string &Why)
{
  if (!__StartOrEnd(T, true) || T->O == nullptr)
    return __ktmValue;
  const krsv_t *R = static_cast<const krsv_t *>(T->O);
  const double Div = R->CRPS + R->TRPS;
  if (Div <= 0.0)
    return __Msg(Why, "no reservation usage recorded");
  *U = (R->CBPS + R->TBPS) / Div;
  return __ktmValue;
}

// Seconds waited so far, summed over the jobs of the internal queue's own table that are
// neither starting nor running; 0 for any other resource manager. The table's stored jobs
// are read as they are (no lookup by name).
static void __LocalQueueWaitAdd(const kjob_t *J, void *Arg)
{
  if (J->State == kjsStarting || J->State == kjsRunning)
    return;
  if ((long)KSched.Time > (long)J->SubmitTime)
    *static_cast<double *>(Arg) += (double)((long)KSched.Time - (long)J->SubmitTime);
}

static double __LocalQueueWait(const krm_t *R)
{
  if (!bmisset(&R->IFlags, krmifLocalQueue) || KUHTIsInitialized(&R->S3JobList) == FALSE)
    return 0.0;
  double Sum = 0.0;
  KS3ForEachLocalJob(R, __LocalQueueWaitAdd, &Sum);
  return Sum;
}

static __KTMeasure __RM(const ktrig_t *T, double *U, std::string &Why)
{
  if (T->EType == ktetFailure)
    return __ktmValue;
  if (!__StartOrEnd(T, true))
    return __ktmRefused;
  if (T->O == nullptr)
    return __ktmValue;
  const krm_t *R = static_cast<const krm_t *>(T->O);
  const kpar_t *P = &KPar[(R->PtIndex > 0 && R->PtIndex < KMAX_PAR) ? R->PtIndex : 0];
  switch (T->ThresholdType) {
  case ktttAvailability:
    *U = (double)P->UpNodes;
    if (bmisset(&T->InternalFlags, ktifThresholdIsPercent))
      *U = (P->ConfigNodes > 0) ? *U / P->ConfigNodes : 0.0;
    return __ktmValue;
  case ktttBacklog: *U = (double)P->BacklogDuration; return __ktmValue;
  case ktttQueueTime: *U = __LocalQueueWait(R); return __ktmValue;
  case ktttUsage: *U = (KJobTableSize() > 0) ? 1.0 : 0.0; return __ktmValue;
  default: return __Msg(Why, "threshold type not supported");
  }
}

// The node's current value of the generic metric named by the trigger: the first slot that
// has a value (not the unset marker) under that name.
static __KTMeasure __NodeGMetric(const ktrig_t *T, const knode_t *N, double *U, std::string &Why)
{
  const char *Name = T->ThresholdGMetricType;
  if (Name == nullptr || *Name == '\0' || N->XLoad == nullptr || N->XLoad->GMetric == nullptr)
    return __Msg(Why, "gmetric value not tracked");
  const int Slots = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : KGMetric.Size;
  for (int I = 1; I < Slots; I++) {
    double V = 0.0;
    if (KGMetricGetIntervalLoadByIndex(N->XLoad->GMetric, I, &V) == FAILURE)
      continue;
    if (strcmp(KGMetric.Name[I], Name) != 0)
      continue;
    *U = V;
    return __ktmValue;
  }
  return __Msg(Why, "could not find requested gmetric");
}

// The node statistic named by the trigger, as its text rendering reads as a number.
static __KTMeasure __NodeStatistic(const ktrig_t *T, const knode_t *N, double *U, std::string &Why)
{
  const char *Name = T->ThresholdGMetricType;
  const int A = (Name == nullptr) ? 0 : KUGetIndexCI(Name, KNodeStatType, FALSE, 0);
  if (A <= 0)
    return __Msg(Why, "unknown node statistic");
  std::string Text;
  if (KStatAToString(&N->Stat, ksoNode, A, 0, Text) == FAILURE)
    return __Msg(Why, "node statistic not available");
  *U = strtod(Text.c_str(), nullptr);
  return __ktmValue;
}

static __KTMeasure __Node(const ktrig_t *T, double *U, std::string &Why)
{
  const knode_t *N = static_cast<const knode_t *>(T->O);
  switch (T->ThresholdType) {
  case ktttGMetric:
    return (N == nullptr) ? __Msg(Why, "gmetric value not tracked") : __NodeGMetric(T, N, U, Why);
  case ktttStatistic:
    return (N == nullptr) ? __Msg(Why, "unknown node statistic") : __NodeStatistic(T, N, U, Why);
  default: return __Msg(Why, "threshold type not supported");
  }
}

static __KTMeasure __Sched(const ktrig_t *T, double *U, std::string &Why)
{
  if (!__StartOrEnd(T, true))
    return __ktmValue;
  if (T->ThresholdType != ktttUsage)
    return __Msg(Why, "threshold type not supported");
  const kpar_t *P = &KPar[0];
  const int Up = P->UpRes.Procs;
  const int Avail = std::min(P->ARes.Procs, Up - P->DRes.Procs);
  *U = (double)(Up - Avail);
  if (bmisset(&T->InternalFlags, ktifThresholdIsPercent))
    *U = (Up > 0) ? *U / Up : 0.0;
  return __ktmValue;
}

int __KTrigCheckThresholdUsageKVC(ktrig_t *T, double *UsageP, char *EMsg)
{
  if (T == nullptr || UsageP == nullptr)
    return FAILURE;
  if (T->O == nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, 1024, "Triger %s does NOT have a valid object pointer\n",
               (T->TName != nullptr) ? T->TName : "<NULL>");
    return FAILURE;
  }
  *UsageP = 0.0;
  if (T->EType == ktetThreshold && T->ThresholdType == ktttGMetric)
    return KVCGMetricHarvestAverageUsage(static_cast<const kvc_t *>(T->O),
                                         T->ThresholdGMetricType, UsageP, EMsg);
  return SUCCESS;
}

int KTrigCheckThresholdUsage(ktrig_t *T, double *UsageP, char *EMsg)
{
  if (UsageP != nullptr)
    *UsageP = 0.0;
  if (EMsg != nullptr)
    *EMsg = '\0';
  if (T == nullptr || UsageP == nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, 1024, "internal error");
    return FAILURE;
  }
  T->ThresholdUsage = 0.0;
  std::string Why;
  __KTMeasure M = __ktmValue;
  switch (T->OType) {
  case kxoAcct: case kxoGroup: case kxoUser: M = __Cred(T, UsageP, Why); break;
  case kxoClass: M = __Class(T, UsageP, Why); break;
  case kxoJob: M = __Job(T, UsageP, Why); break;
  case kxoNode: M = __Node(T, UsageP, Why); break;
  case kxoQOS: M = __QoS(T, UsageP, Why); break;
  case kxoRsv: M = __Rsv(T, UsageP, Why); break;
  case kxoRM: M = __RM(T, UsageP, Why); break;
  case kxoSched: M = __Sched(T, UsageP, Why); break;
  case kxoxVC:
    // The container's own measurement; its failure and message are passed on as they are.
    if (__KTrigCheckThresholdUsageKVC(T, UsageP, EMsg) == FAILURE) {
      *UsageP = 0.0;
      return FAILURE;
    }
    M = __ktmValue;
    break;
  default: M = __Msg(Why, "event type not supported"); break;
  }
  if (M != __ktmValue) {
    *UsageP = 0.0;
    if (EMsg != nullptr && M == __ktmMessage)
      snprintf(EMsg, 1024, "%s", Why.c_str());
    return FAILURE;
  }
  if (KUDCompare(*UsageP, T->ThresholdCmp, T->Threshold) == FALSE) {
    if (EMsg != nullptr)
      snprintf(EMsg, 1024, "threshold not satisfied - requires usage %f %s %f", *UsageP,
               KComp[T->ThresholdCmp], T->Threshold);
    T->FailTime = 0;
    return FAILURE;
  }
  if (T->FailTime == 0)
    T->FailTime = KSched.Time;
  if (KSched.Time - T->FailTime >= T->FailOffset) {
    T->ThresholdUsage = *UsageP;
    return SUCCESS;
  }
  if (EMsg != nullptr) {
    char A[64], B[64];
    KULToTString(KSched.Time - T->FailTime, A);
    KULToTString(T->FailOffset, B);
    snprintf(EMsg, 1024, "threshold duration not met - currently %s of %s", A, B);
  }
  return FAILURE;
}
