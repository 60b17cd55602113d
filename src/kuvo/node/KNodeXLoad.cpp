// The node's extended-load record.
#include "KNodeXLoad.h"

#include <new>

#include "KGMetric.h"

int KNodeInitXLoad(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  if (N->XLoad != nullptr)
    return SUCCESS;
  kxload_t *X = new (std::nothrow) kxload_t{};
  if (X == nullptr)
    return FAILURE;
  if (KGMetricCreate(&X->GMetric) == FAILURE) {
    delete X;
    return FAILURE;
  }
  N->XLoad = X;
  return SUCCESS;
}

int KXLoadDestroy(kxload_t **XLP)
{
  if (XLP == nullptr || *XLP == nullptr)
    return SUCCESS;
  KGMetricFree(&(*XLP)->GMetric);
  delete *XLP;
  *XLP = nullptr;
  return SUCCESS;
}

int KXLoadCopy(const kxload_t *Src, kxload_t **Dst)
{
  if (Src == nullptr || Dst == nullptr)
    return FAILURE;
  KXLoadDestroy(Dst);
  kxload_t *X = new (std::nothrow) kxload_t{};
  if (X == nullptr)
    return FAILURE;
  if (KGMetricCreate(&X->GMetric) == FAILURE) {
    delete X;
    return FAILURE;
  }
  X->RMSetBM = Src->RMSetBM;
  *Dst = X;
  if (Src->GMetric == nullptr) {
    // No source metrics: every slot of the fresh array already holds no value.
    return SUCCESS;
  }
  return KGMetricCopy(X->GMetric, Src->GMetric);
}
