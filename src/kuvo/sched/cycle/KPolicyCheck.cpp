// The check of one policy limit against a consumption. Every throttling check of the
// system comes through here, so it reads only fixed arrays and allocates nothing.
#include "KPolicy.h"

#include <climits>
#include <cmath>

#include "KUHash.h"
#include "kuvo-global.h"

// Lowers *Remaining to the number of further consumptions of size Total that still fit
// under Limit: the headroom over Total, rounded up, plus the one being checked. A zero
// total bounds nothing, so *Remaining stays.
static void __KPolicyLowerRemaining(long *Remaining, long Limit, long Total)
{
  if (Remaining == nullptr || Total <= 0)
    return;
  double Q = std::ceil(static_cast<double>(Limit - Total) / static_cast<double>(Total));
  long Fit;
  if (Q >= static_cast<double>(INT_MAX))
    Fit = INT_MAX;
  else if (Q <= static_cast<double>(INT_MIN))
    Fit = INT_MIN;
  else
    Fit = static_cast<long>(Q);
  Fit += 1;
  if (Fit < *Remaining)
    *Remaining = Fit;
}

static bool __KPolicySlotIsValid(int PtIndex)
{
  return PtIndex >= 0 && PtIndex < KMAX_PAR;
}

int KPolicyCheckLimit(const kpc_t *UsageDelta, unsigned char EvalStandAlone,
                      KActivePolicyTypeEnum PlIndex, KPolicyTypeEnum PLevel, int PtIndex,
                      const kpu_t *ObjectP, const kpu_t *DefaultP, const kpu_t *QOSP,
                      long *LimitP, long *Remaining, unsigned char *Override,
                      unsigned char *GoesNegative)
{
  if (PlIndex == kptMaxGRes)
    return KPolicyCheckGLimit(UsageDelta, EvalStandAlone, PLevel, PtIndex, ObjectP, DefaultP,
                              QOSP, LimitP, Remaining, Override);
  if (LimitP != nullptr)
    *LimitP = 0;
  if (Override != nullptr)
    *Override = FALSE;
  if (UsageDelta == nullptr || PlIndex < kptNONE || PlIndex >= kptLAST ||
      !__KPolicySlotIsValid(PtIndex))
    return FAILURE;

  const int K = PlIndex;
  const int S = PtIndex;
  const bool Soft = (PLevel == kptSoft);

  // A soft value counts only once the record that supplies the limit has a hard one.
  long L;
  if (ObjectP != nullptr && ObjectP->HLimit[K][S] >= 0)
    L = Soft ? ObjectP->SLimit[K][S] : ObjectP->HLimit[K][S];
  else if (DefaultP != nullptr)
    L = (DefaultP->HLimit[K][S] < 0) ? -1 : (Soft ? DefaultP->SLimit[K][S] : DefaultP->HLimit[K][S]);
  else
    L = -1;

  // In an override record 0 means no override; any other value, -1 included, replaces L.
  if (QOSP != nullptr && QOSP->HLimit[K][S] != 0) {
    if (Override != nullptr)
      *Override = TRUE;
    if (KSched.AlwaysApplyQOSLimitOverride == TRUE || L >= 0)
      L = Soft ? QOSP->SLimit[K][S] : QOSP->HLimit[K][S];
  }

  if (L < 0)
    return SUCCESS;
  if (LimitP != nullptr)
    *LimitP = L;

  const long D = KPCGetCount(UsageDelta, PlIndex);
  if (D > L) {
    if (Remaining != nullptr)
      *Remaining = 0;
    return FAILURE;
  }
  if (EvalStandAlone)
    return SUCCESS;

  const long U = (ObjectP != nullptr) ? ObjectP->Usage[K][S] : 0;
  if (ObjectP != nullptr && U >= L)
    return FAILURE;

  // Overflow-safe D + U > L: both are at most L here unless U is negative.
  const long T = (U > 0 && D > LONG_MAX - U) ? LONG_MAX : D + U;
  if (T > L) {
    if (Remaining != nullptr)
      *Remaining = 0;
    if (GoesNegative != nullptr)
      *GoesNegative = TRUE;
    return FAILURE;
  }
  __KPolicyLowerRemaining(Remaining, L, T);
  return SUCCESS;
}

// The entry for Name in P's generic limits; null when P or its table or the entry is absent.
static const kgpu_t *__KGPUFind(const kpu_t *P, const char *Name)
{
  if (P == nullptr || P->GLimit == nullptr)
    return nullptr;
  void *V = nullptr;
  if (KUHTGetCI(P->GLimit, Name, &V, nullptr) == FAILURE)
    return nullptr;
  return static_cast<const kgpu_t *>(V);
}

int KPolicyCheckGLimit(const kpc_t *UsageDelta, unsigned char EvalStandAlone,
                       KPolicyTypeEnum PLevel, int PtIndex, const kpu_t *ObjectP,
                       const kpu_t *DefaultP, const kpu_t *QOSP, long *LimitP,
                       long *Remaining, unsigned char *Override)
{
  if (Override != nullptr)
    *Override = FALSE;
  if (LimitP != nullptr)
    *LimitP = 0;
  if (UsageDelta == nullptr || !__KPolicySlotIsValid(PtIndex))
    return FAILURE;
  if (UsageDelta->GRes.GetSum() == 0)
    return SUCCESS;

  const int S = PtIndex;
  const bool Soft = (PLevel == kptSoft);
  for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size; G++) {
    const char *Name = KGRes.Name[G];
    if (Name == nullptr || Name[0] == '\0')
      break;
    long U = UsageDelta->GRes.GetIndexCount(G);
    if (U == 0)
      continue;

    // The object's entry decides even when it says "no limit".
    long L = -1;
    const kgpu_t *OP = __KGPUFind(ObjectP, Name);
    const kgpu_t *DP = (OP == nullptr) ? __KGPUFind(DefaultP, Name) : nullptr;
    if (OP != nullptr)
      L = Soft ? OP->SLimit[S] : OP->HLimit[S];
    else if (DP != nullptr)
      L = Soft ? DP->SLimit[S] : DP->HLimit[S];

    const kgpu_t *QP = __KGPUFind(QOSP, Name);
    if (QP != nullptr) {
      L = Soft ? QP->SLimit[S] : QP->HLimit[S];
      if (Override != nullptr)
        *Override = TRUE;
    }

    if (!EvalStandAlone && OP != nullptr) {
      unsigned long Used = OP->Usage[S];
      U = (Used > static_cast<unsigned long>(LONG_MAX - U)) ? LONG_MAX : U + static_cast<long>(Used);
    }
    if (LimitP != nullptr)
      *LimitP = L;
    if (L >= 0 && U > L) {
      if (Remaining != nullptr)
        *Remaining = 0;
      return FAILURE;
    }
    if (L >= 0)
      __KPolicyLowerRemaining(Remaining, L, U);
  }
  return SUCCESS;
}
