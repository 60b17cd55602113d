// Node-list aggregates (include/KNLAggr.h).
#include "KNLAggr.h"

#include <cstring>

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Reduces a node list to one value per attribute: minimum, maximum or average, plus a total of
// charge rates. The type behind Val follows the attribute: double for speed and charge rate, int
// for processor speed, and a character buffer for node type. The aggregates write a default into
// Val before checking the list, so callers have a usable value even on FAILURE. Node type has no
// order of its own; it is read from the node that a nested speed query picks.
static const char *const __DefType = "DEFAULT";

static knode_t *__First(const knl_t &NL)
{
  return (NL.Array != nullptr && NL.Size > 0) ? NL.Array[0].N : nullptr;
}

// Calls F for each node of NL in order.
template <typename Fn>
static void __Each(const knl_t &NL, Fn F)
{
  for (int I = 0; NL.Array != nullptr && I < NL.Size && NL.Array[I].N != nullptr; I++)
    F(NL.Array[I].N);
}

static void __SetNode(knode_t **NPtr, knode_t *N)
{
  if (NPtr != nullptr)
    *NPtr = N;
}

// Copies the node type into the caller's buffer with its bound; "" and absent give
// "DEFAULT".
static void __SetType(void *Val, const knode_t *N)
{
  const char *T = (N != nullptr && !N->NodeType.empty()) ? N->NodeType.c_str() : __DefType;
  // The caller's buffer must hold KNL_NODETYPE_SIZE bytes; longer names are cut to fit.
  snprintf(static_cast<char *>(Val), KNL_NODETYPE_SIZE, "%s", T);
}

// The flag is read from partition 0 and applies to all lists, whatever partition their nodes
// belong to.
static bool __UseMachineSpeed()
{
  return bmisset(&KPar[0].Flags, kpfUseMachineSpeed);
}

// The charge rate that the minimum uses: the node's, or its partition's default when 0.
static double __MinRate(const knode_t *N)
{
  if (N->ChargeRate != 0.0)
    return N->ChargeRate;
  // A partition index out of range falls back to partition 0.
  const int P = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0;
  return KPar[P].DefNodeChargeRate;
}

// The value an aggregate hands back when it has none: 1 for speeds and charge rates, an
// empty node type.
static void __SetDefault(KNodeAttrEnum NAttr, void *Val)
{
  if (Val == nullptr)
    return;
  switch (NAttr) {
  case knaChargeRate:
  case knaSpeed: *static_cast<double *>(Val) = 1.0; break;
  case knaProcSpeed: *static_cast<int *>(Val) = 1; break;
  default: __SetType(Val, nullptr); break;
  }
}

// NPtr, if given, receives the node that supplied the value. The comparisons are strict, so the
// earliest of equal nodes is kept.
int KUNLGetMinAVal(const knl_t &NL, KNodeAttrEnum NAttr, knode_t **NPtr, void *Val)
{
  KLOG(6, fSTRUCT, klTRACE2, "%s(NL,NAttr,N,Val)\n", __func__);
  if (Val != nullptr) {
    switch (NAttr) {
    case knaChargeRate:
      *static_cast<double *>(Val) =
          (KSched.DefaultN != nullptr && KSched.DefaultN->ChargeRate != 0.0)
              ? KSched.DefaultN->ChargeRate
              : 1.0;
      break;
    case knaSpeed: *static_cast<double *>(Val) = 1.0; break;
    case knaProcSpeed: *static_cast<int *>(Val) = 1; break;
    case knaNodeType: __SetType(Val, nullptr); break;
    default: break;
    }
  }
  knode_t *First = __First(NL);
  if (First == nullptr || Val == nullptr)
    return FAILURE;

  switch (NAttr) {
  case knaChargeRate: {
    double Min = 999999999.0;
    __Each(NL, [&](knode_t *N) {
      const double R = __MinRate(N);
      if (R < Min) {
        Min = R;
        __SetNode(NPtr, N);
      }
    });
    // A negative minimum is not handed back: Val keeps its default and the first node is reported,
    // still with SUCCESS. The speed cases below return FAILURE instead.
    if (Min < 0.0 || Min > 999999999.0)
      __SetNode(NPtr, First);
    else
      *static_cast<double *>(Val) = Min;
    return SUCCESS;
  }
  case knaSpeed: {
    // Without the machine-speed flag the node speeds are not looked at; the answer is 1.0 and the
    // first node.
    if (!__UseMachineSpeed()) {
      __SetNode(NPtr, First);
      return SUCCESS;
    }
    double Min = 999999999999.0;
    __Each(NL, [&](knode_t *N) {
      if (N->Speed < Min) {
        Min = N->Speed;
        __SetNode(NPtr, N);
      }
    });
    // One node with speed 0 is enough to fail the whole list, and Val then stays 1.0.
    if (Min <= 0.0 || Min > 99999999.0) {
      __SetNode(NPtr, First);
      return FAILURE;
    }
    *static_cast<double *>(Val) = Min;
    return SUCCESS;
  }
  case knaProcSpeed: {
    int Min = 99999999;
    __Each(NL, [&](knode_t *N) {
      if (N->ProcSpeed < Min) {
        Min = N->ProcSpeed;
        __SetNode(NPtr, N);
      }
    });
    if (Min < 1 || Min > 99999999) {
      __SetNode(NPtr, First);
      return FAILURE;
    }
    *static_cast<int *>(Val) = Min;
    return SUCCESS;
  }
  case knaNodeType: {
    double Speed = 0.0;
    // Separate locals take the nested numeric results, because Val is a text buffer here.
    int PSpeed = 0;
    knode_t *A = nullptr, *B = nullptr;
    if (KUNLGetMinAVal(NL, knaSpeed, &A, &Speed) == FAILURE) {
      // The failed speed query has set A to the first node; without this reset its type would win
      // over the node found by processor speed.
      A = nullptr;
      if (KUNLGetMinAVal(NL, knaProcSpeed, &B, &PSpeed) == FAILURE)
        return FAILURE;
    }
    const knode_t *T = (A != nullptr && !A->NodeType.empty()) ? A : B;
    __SetType(Val, T);
    return SUCCESS;
  }
  default: return SUCCESS;
  }
}

// Mirrors the minimum, but reads charge rates straight from the nodes, without the partition
// default.
int KUNLGetMaxAVal(const knl_t &NL, KNodeAttrEnum NAttr, knode_t **NPtr, void *Val)
{
  KLOG(6, fSTRUCT, klTRACE2, "%s(NL,NAttr,N,Val)\n", __func__);
  __SetDefault(NAttr, Val);
  knode_t *First = __First(NL);
  if (First == nullptr || Val == nullptr)
    return FAILURE;

  switch (NAttr) {
  case knaChargeRate:
  case knaSpeed: {
    // No node is reported here, unlike in the minimum, so a node type query without the flag ends
    // up as "DEFAULT".
    if (NAttr == knaSpeed && !__UseMachineSpeed()) {
      __SetNode(NPtr, nullptr);
      return SUCCESS;
    }
    double Max = -1.0;
    __Each(NL, [&](knode_t *N) {
      const double V = (NAttr == knaSpeed) ? N->Speed : N->ChargeRate;
      if (V > Max) {
        Max = V;
        __SetNode(NPtr, N);
      }
    });
    // A top charge rate of 0 is valid, while a top speed of 0 is not. Starting from -1 lets the 0
    // be picked up.
    const bool Bad = (NAttr == knaSpeed) ? (Max <= 0.0 || Max > 99999999.0)
                                         : (Max < 0.0 || Max > 99999999.0);
    if (Bad) {
      __SetNode(NPtr, First);
      *static_cast<double *>(Val) = 1.0;
      return FAILURE;
    }
    *static_cast<double *>(Val) = Max;
    return SUCCESS;
  }
  case knaProcSpeed: {
    int Max = -1;
    __Each(NL, [&](knode_t *N) {
      if (N->ProcSpeed > Max) {
        Max = N->ProcSpeed;
        __SetNode(NPtr, N);
      }
    });
    if (Max < 1 || Max > 99999999) {
      __SetNode(NPtr, First);
      *static_cast<int *>(Val) = 1;
      return FAILURE;
    }
    *static_cast<int *>(Val) = Max;
    return SUCCESS;
  }
  case knaNodeType: {
    double Speed = 0.0;
    int PSpeed = 0;
    knode_t *A = nullptr;
    // Processor speed is tried only after speed fails, and its query then overwrites A.
    if (KUNLGetMaxAVal(NL, knaSpeed, &A, &Speed) == FAILURE &&
        KUNLGetMaxAVal(NL, knaProcSpeed, &A, &PSpeed) == FAILURE) {
      __SetType(Val, nullptr);
      return FAILURE;
    }
    __SetType(Val, A);
    return SUCCESS;
  }
  default: return SUCCESS;
  }
}

int KUNLGetAvgAVal(const knl_t &NL, KNodeAttrEnum NAttr, knode_t **NPtr, void *Val)
{
  KLOG(6, fSTRUCT, klTRACE2, "%s(NL,NAttr,N,Val)\n", __func__);
  __SetDefault(NAttr, Val);
  knode_t *First = __First(NL);
  if (First == nullptr || Val == nullptr)
    return FAILURE;

  switch (NAttr) {
  case knaChargeRate:
  case knaSpeed: {
    // An average belongs to no single node, so the first one is reported.
    __SetNode(NPtr, First);
    if (NAttr == knaSpeed && !__UseMachineSpeed())
      return SUCCESS;
    double Sum = 0.0;
    int Count = 0;
    __Each(NL, [&](knode_t *N) {
      Sum += (NAttr == knaSpeed) ? N->Speed : N->ChargeRate;
      Count++;
    });
    // Nodes with 0 still count in the divisor: speeds 3.0 and 0.0 average 1.5. A sum that is not
    // positive leaves the default of 1.0.
    if (Sum > 0.0)
      *static_cast<double *>(Val) = Sum / Count;
    return SUCCESS;
  }
  case knaProcSpeed: {
    __SetNode(NPtr, First);
    long Sum = 0;
    int Count = 0;
    __Each(NL, [&](knode_t *N) {
      Sum += N->ProcSpeed;
      Count++;
    });
    if (Sum > 0)
      *static_cast<int *>(Val) = (int)(Sum / Count);
    // Integer division drops the fraction: 2000 and 2501 give 2250.
    return SUCCESS;
  }
  case knaNodeType: {
    double Speed = 0.0;
    knode_t *A = nullptr;
    // Yields the first node's type, since the average reports that node with or without the flag.
    KUNLGetAvgAVal(NL, knaSpeed, &A, &Speed);
    __SetType(Val, A);
    return SUCCESS;
  }
  default: return SUCCESS;
  }
}

// Rates that are zero or negative count as 1.0 each, so 2.5, 0 and 4 total 7.5. An empty list
// fails and hands back 1.0.
int KUNLGetTotalChargeRate(const knl_t &NL, double *ChargeRateP)
{
  KLOG(6, fSTRUCT, klTRACE2, "%s(NL,ChargeRateP)\n", __func__);
  if (__First(NL) == nullptr || ChargeRateP == nullptr) {
    if (ChargeRateP != nullptr)
      *ChargeRateP = 1.0;
    return FAILURE;
  }
  double Sum = 0.0;
  __Each(NL, [&](knode_t *N) { Sum += (N->ChargeRate > 0.0) ? N->ChargeRate : 1.0; });
  *ChargeRateP = Sum;
  return SUCCESS;
}
