// Generic-metric value arrays of objects and their arithmetic.
//
// Each object's array carries its own slot count (KGMetricSlotCount, KGMetricSlot), so an
// array made before a metric was registered is never read past its end; the registry of metric
// names is core's KUKeyword.cpp.
#include "KGMetric.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// An object's array carries its own slot count in a hidden slot just before its first record:
// arrays made before the registry grew stay shorter than the registry, so every loop and index
// is bounded by the array's own count, never by the registry's.
static_assert(sizeof(intptr_t) <= sizeof(kgmetric_t *), "a slot holds the count");

static kgmetric_t **__Block(kgmetric_t *const *GMetric)
{
  return const_cast<kgmetric_t **>(GMetric) - 1;
}

static void __SetCount(kgmetric_t **Block, int Count)
{
  const intptr_t C = Count;
  memcpy(&Block[0], &C, sizeof(C));
}

int KGMetricSlotCount(kgmetric_t *const *GMetric)
{
  if (GMetric == nullptr)
    return 0;
  intptr_t C = 0;
  memcpy(&C, __Block(GMetric), sizeof(C));
  return (int)C;
}

kgmetric_t *KGMetricSlot(kgmetric_t *const *GMetric, int GMIndex)
{
  if (GMIndex < 0 || GMIndex >= KGMetricSlotCount(GMetric))
    return nullptr;
  return GMetric[GMIndex];
}

// A zeroed block of the count slot and Count record slots, the count set; null for no memory.
static kgmetric_t **__NewBlock(int Count)
{
  kgmetric_t **B =
      (kgmetric_t **)kucalloc(__FILE__, __LINE__, Count + 1, (int)sizeof(kgmetric_t *));
  if (B != nullptr)
    __SetCount(B, Count);
  return B;
}

// Gives slots From to To-1 of A unset records. FAILURE (slots done so far kept) for no memory.
static int __FillSlots(kgmetric_t **A, int From, int To)
{
  for (int I = From; I < To; ++I) {
    A[I] = __NewRecord();
    if (A[I] == nullptr)
      return FAILURE;
    A[I]->IntervalLoad = KGMETRIC_UNSET;
  }
  return SUCCESS;
}

int KGMetricCreate(kgmetric_t ***GMetric)
{
  if (GMetric == nullptr)
    return FAILURE;
  const int Size = __SlotCount();
  if (*GMetric != nullptr) {
    // An array made while the registry was smaller grows to the registry's count; its
    // records stay where they are.
    const int Old = KGMetricSlotCount(*GMetric);
    if (Old >= Size)
      return SUCCESS;
    kgmetric_t **B = __NewBlock(Size);
    if (B == nullptr)
      return FAILURE;
    memcpy(B + 1, *GMetric, sizeof(kgmetric_t *) * (size_t)Old);
    kgmetric_t **OldBlock = __Block(*GMetric);
    KUFree(&OldBlock);
    *GMetric = B + 1;
    // A record that cannot be made leaves its slot null, as a missing record.
    return __FillSlots(B + 1, Old, Size);
  }

  kgmetric_t **B = __NewBlock(Size);
  if (B == nullptr)
    return FAILURE;
  kgmetric_t **A = B + 1;
  if (__FillSlots(A, 0, Size) == FAILURE) {
    *GMetric = A;
    KGMetricFree(GMetric);
    return FAILURE;
  }
  *GMetric = A;
  return SUCCESS;
}

int KGMetricFree(kgmetric_t ***GMetric)
{
  if (GMetric == nullptr || *GMetric == nullptr)
    return SUCCESS;
  const int Size = KGMetricSlotCount(*GMetric);
  for (int I = 0; I < Size; ++I)
    KUFree(&(*GMetric)[I]);
  kgmetric_t **Block = __Block(*GMetric);
  KUFree(&Block);
  *GMetric = nullptr;
  return SUCCESS;
}

// Adds Sign times each set source value into the destination (see KGMetricAdd).
static int __Accumulate(kgmetric_t **Dst, kgmetric_t *const *Src, double Sign)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  const int Size = std::min(KGMetricSlotCount(Dst), KGMetricSlotCount(Src));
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
  const int Size = KGMetricSlotCount(Dst);
  for (int I = 0; I < Size; ++I) {
    if (Dst[I] == nullptr && (Dst[I] = __NewRecord()) == nullptr)
      return FAILURE;
    const kgmetric_t *S = KGMetricSlot(Src, I);
    Dst[I]->IntervalLoad = (S != nullptr) ? S->IntervalLoad : KGMETRIC_UNSET;
  }
  return SUCCESS;
}

// The record of slot GMIndex when it may be read (see KGMetricGetIntervalLoadByIndex).
static const kgmetric_t *__Readable(kgmetric_t *const *GMetric, int GMIndex, const double *Value)
{
  if (GMetric == nullptr || GMetric[0] == nullptr || Value == nullptr)
    return nullptr;
  if (GMIndex < 1 || GMIndex >= KGMetricSlotCount(GMetric) || GMIndex >= __SlotCount())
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
