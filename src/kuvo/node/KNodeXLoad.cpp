// The node's extended-load record.
#include "KNodeXLoad.h"

#include <atomic>
#include <new>

#include "KGMetric.h"
#include "kuvo-node.h"

// Kept atomic: resource-manager readers may mark records off the main thread.
static std::atomic<long> __Reporting{0};
static std::atomic<unsigned long> __Destroyed{0};

// Marks resource manager G on the record. RMCounted lets a record enter the reporting total once:
// setting bits 1 and 2 raises it by 1, and KXLoadDestroy takes that 1 back.
void KXLoadSetRMBit(kxload_t *X, unsigned G)
{
  if (X == nullptr)
    return;
  bmset(&X->RMSetBM, G);
  if (!X->RMCounted) {
    X->RMCounted = true;
    __Reporting.fetch_add(1, std::memory_order_relaxed);
  }
}

long KXLoadReportingRecords() { return __Reporting.load(std::memory_order_relaxed); }

unsigned long KXLoadDestroyed() { return __Destroyed.load(std::memory_order_relaxed); }

int KNodeInitXLoad(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  if (N->XLoad != nullptr)
    return SUCCESS;
  kxload_t *X = new (std::nothrow) kxload_t{};
  if (X == nullptr)
    return FAILURE;
  // The record is attached to N only once its metrics exist, so a failure leaves N->XLoad null.
  if (KGMetricCreate(&X->GMetric) == FAILURE) {
    delete X;
    return FAILURE;
  }
  X->OnNode = true;
  N->XLoad = X;
  return SUCCESS;
}

int KXLoadDestroy(kxload_t **XLP)
{
  if (XLP == nullptr || *XLP == nullptr)
    return SUCCESS;
  if ((*XLP)->RMCounted)
    __Reporting.fetch_sub(1, std::memory_order_relaxed);
  if ((*XLP)->OnNode)
    __Destroyed.fetch_add(1, std::memory_order_relaxed);
  KGMetricFree(&(*XLP)->GMetric);
  delete *XLP;
  *XLP = nullptr;
  return SUCCESS;
}

int KXLoadCopy(const kxload_t *Src, kxload_t **Dst)
{
  if (Src == nullptr || Dst == nullptr)
    return FAILURE;
  // The old record goes first, so a failed allocation below leaves *Dst null. Src must therefore
  // not be the record *Dst points to.
  KXLoadDestroy(Dst);
  kxload_t *X = new (std::nothrow) kxload_t{};
  if (X == nullptr)
    return FAILURE;
  if (KGMetricCreate(&X->GMetric) == FAILURE) {
    delete X;
    return FAILURE;
  }
  X->OnNode = true;
  X->RMSetBM = Src->RMSetBM;
  // The bits were copied without KXLoadSetRMBit, so the count is taken here to balance the
  // subtraction in KXLoadDestroy.
  if (bmisclear(&X->RMSetBM) != TRUE) {
    X->RMCounted = true;
    __Reporting.fetch_add(1, std::memory_order_relaxed);
  }
  *Dst = X;
  if (Src->GMetric == nullptr) {
    // No source metrics: every slot of the fresh array already holds no value.
    return SUCCESS;
  }
  // *Dst already holds the new record, so it stays with the caller even if this copy fails.
  return KGMetricCopy(X->GMetric, Src->GMetric);
}
