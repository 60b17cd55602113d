// Threshold triggers: the quantity a trigger watches, measured for its owner, compared with
// its threshold, and required to hold for the trigger's fail offset.
#include "KTrig.h"

#include <cstdio>
#include <string>

#include "KUBitmap.h"
#include "KUParse.h"
#include "KUTime.h"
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
  case ktttQueueTime: return __ktmValue; // local queues are measured by the queue's own pass
  case ktttUsage: return __ktmValue;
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
  case kxoNode:
    // Generic metrics and node statistics are not tracked by this server's node records.
    M = __Msg(Why, (T->ThresholdType == ktttGMetric || T->ThresholdType == ktttStatistic)
                       ? "gmetric value not tracked"
                       : "threshold type not supported");
    break;
  case kxoQOS: M = __QoS(T, UsageP, Why); break;
  case kxoRsv: M = __Rsv(T, UsageP, Why); break;
  case kxoRM: M = __RM(T, UsageP, Why); break;
  case kxoSched: M = __Sched(T, UsageP, Why); break;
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
