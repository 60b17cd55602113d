// Generic-metric value arrays of objects and their arithmetic.
#include "KGMetric.h"

#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KGEAction[] = {"[NONE]",  "AVOID",   "CHARGE", "DISABLE",        "ENABLE", "EXECUTE",
                           "FAIL",    "NOTIFY",  "OBJECTXMLSTDIN", "OFF",   "ON",     "PREEMPT",
                           "RECORD",  "RESERVE", "RESET",  "SCHED.RESET",    "SIGNAL", "SUBMIT",
                           nullptr};
static_assert(sizeof(KGEAction) / sizeof(KGEAction[0]) == kgeaLAST + 1, "KGEAction covers KGEActionEnum");

// The number of slots an object's array has: the registry's, or the configured table size
// when the registry is not created yet (32 when nothing is configured).
static int __SlotCount()
{
  if (KGMetric.Size > 0)
    return KGMetric.Size;
  return (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
}

// A fresh zeroed record; null when out of memory.
static kgmetric_t *__NewRecord()
{
  return (kgmetric_t *)kucalloc(__FILE__, __LINE__, 1, (int)sizeof(kgmetric_t));
}

int KGMetricCreate(kgmetric_t ***GMetric)
{
  if (GMetric == nullptr)
    return FAILURE;
  if (*GMetric != nullptr)
    return SUCCESS;

  int Size = __SlotCount();
  kgmetric_t **A = (kgmetric_t **)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(kgmetric_t *));
  if (A == nullptr)
    return FAILURE;
  for (int I = 0; I < Size; ++I) {
    A[I] = __NewRecord();
    if (A[I] == nullptr) {
      *GMetric = A;
      KGMetricFree(GMetric);
      return FAILURE;
    }
    A[I]->IntervalLoad = KGMETRIC_UNSET;
  }
  *GMetric = A;
  return SUCCESS;
}

int KGMetricFree(kgmetric_t ***GMetric)
{
  if (GMetric == nullptr || *GMetric == nullptr)
    return SUCCESS;
  int Size = __SlotCount();
  for (int I = 0; I < Size; ++I)
    KUFree(&(*GMetric)[I]);
  KUFree(GMetric);
  return SUCCESS;
}

// Adds Sign times each set source value into the destination (see KGMetricAdd).
static int __Accumulate(kgmetric_t **Dst, kgmetric_t *const *Src, double Sign)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  int Size = __SlotCount();
  for (int I = 0; I < Size; ++I) {
    if (Src[I] == nullptr || Src[I]->IntervalLoad == KGMETRIC_UNSET)
      continue;
    if (Dst[I] == nullptr && (Dst[I] = __NewRecord()) == nullptr)
      return FAILURE;
    if (Dst[I]->IntervalLoad == KGMETRIC_UNSET)
      Dst[I]->IntervalLoad = 0.0;
    Dst[I]->IntervalLoad += Sign * Src[I]->IntervalLoad;
  }
  return SUCCESS;
}

int KGMetricAdd(kgmetric_t **Dst, kgmetric_t *const *Src)
{
  return __Accumulate(Dst, Src, 1.0);
}

int KGMetricSubtract(kgmetric_t **Dst, kgmetric_t *const *Src)
{
  return __Accumulate(Dst, Src, -1.0);
}

int KGMetricCopy(kgmetric_t **Dst, kgmetric_t *const *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  int Size = __SlotCount();
  for (int I = 0; I < Size; ++I) {
    if (Dst[I] == nullptr && (Dst[I] = __NewRecord()) == nullptr)
      return FAILURE;
    Dst[I]->IntervalLoad = (Src[I] != nullptr) ? Src[I]->IntervalLoad : KGMETRIC_UNSET;
  }
  return SUCCESS;
}

// The record of slot GMIndex when it may be read (see KGMetricGetIntervalLoadByIndex).
static const kgmetric_t *__Readable(kgmetric_t *const *GMetric, int GMIndex, const double *Value)
{
  if (GMetric == nullptr || GMetric[0] == nullptr || Value == nullptr)
    return nullptr;
  if (GMIndex < 1 || GMIndex >= __SlotCount())
    return nullptr;
  if (KGMetric.Name == nullptr || KGMetric.Name[GMIndex] == nullptr ||
      KGMetric.Name[GMIndex][0] == '\0')
    return nullptr;
  return GMetric[GMIndex];
}

int KGMetricGetIntervalLoadByIndex(kgmetric_t *const *GMetric, int GMIndex, double *Value)
{
  const kgmetric_t *G = __Readable(GMetric, GMIndex, Value);
  if (G == nullptr || G->IntervalLoad == KGMETRIC_UNSET)
    return FAILURE;
  *Value = G->IntervalLoad;
  return SUCCESS;
}

int KGMetricGetTotalLoadByIndex(kgmetric_t *const *GMetric, int GMIndex, double *Value)
{
  const kgmetric_t *G = __Readable(GMetric, GMIndex, Value);
  if (G == nullptr || G->TotalLoad == KGMETRIC_UNSET)
    return FAILURE;
  *Value = G->TotalLoad;
  return SUCCESS;
}

int KGMetricGetIndexByName(const char *Name, KObjectSetModeEnum Mode)
{
  int Index = KUMAGetIndex(keGMetrics, Name, Mode);
  if (Index < 1 || Index >= __SlotCount())
    return 0;
  return Index;
}
