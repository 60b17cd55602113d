// Making a job's credentials carry the DEFAULT credentials' limits (see
// include/KPolicyVerify.h).
#include "KPolicyVerify.h"

#include <cstring>
#include <initializer_list>

#include "KLog.h"
#include "KPolicy.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// One credential of the job, seen through what every credential record shares: its name
// comes first and it holds a limit set.
struct KPolicyVerifyCred {
  void *O = nullptr;          // borrowed: the credential record; null = the job has none
  kcredl_t *L = nullptr;      // its limit set
  KXMLOTypeEnum OType = kxoNONE;
  void *D = nullptr;          // borrowed: the default credential of that type; null = none
  kcredl_t *DL = nullptr;     // the default credential's limit set
};

template <typename T>
KPolicyVerifyCred __KPolicyVerifyCredOf(T *X, KXMLOTypeEnum OType, T *Default)
{
  KPolicyVerifyCred C;
  C.OType = OType;
  if (X != nullptr) {
    C.O = X;
    C.L = &X->L;
  }
  if (Default != nullptr) {
    C.D = Default;
    C.DL = &Default->L;
  }
  return C;
}

} // namespace

// Merges the default credential's generic-resource limits into X's active and idle records.
static void __KPolicyVerifyGLimits(const KPolicyVerifyCred &X)
{
  if (X.DL == nullptr || X.DL == X.L)
    return;
  if (X.DL->ActivePolicy.GLimit != nullptr)
    KPUCopyGLimit(&X.L->ActivePolicy, &X.DL->ActivePolicy);
  const kpu_t *DIdle = X.DL->IdlePolicy;
  if (DIdle == nullptr || DIdle->GLimit == nullptr)
    return;
  if (X.L->IdlePolicy == nullptr && KPUCreate(&X.L->IdlePolicy) == FAILURE)
    return;
  KPUCopyGLimit(X.L->IdlePolicy, DIdle);
}

// Makes or refreshes X's entry in Y's pairing table of limit type LT from its DEFAULT entry.
static void __KPolicyVerifyPairing(const KPolicyVerifyCred &X, const KPolicyVerifyCred &Y,
                                   KLimitTypeEnum LT)
{
  if (Y.O == nullptr || X.D == nullptr)
    return;
  khash_t *T = KLimitGetPairTable(Y.L, X.OType, LT == klIdle);
  if (T == nullptr || KUHTIsInitialized(T) == FALSE)
    return;
  const char *XName = static_cast<const char *>(X.O);
  const char *DName = static_cast<const char *>(X.D);
  // The DEFAULT entry itself is the source, never a copy of itself.
  if (X.O == X.D || strcmp(XName, DName) == 0)
    return;
  void *E = nullptr;
  if (KUHTGet(T, DName, &E, nullptr) == FAILURE || E == nullptr)
    return;
  void *Own = nullptr;
  if (KUHTGet(T, XName, &Own, nullptr) == SUCCESS && Own != nullptr &&
      static_cast<const kpu_t *>(Own)->Inherited == FALSE)
    return; // set by configuration
  kpu_t *P = nullptr;
  if (KLimitGetKPU(Y.L, X.O, X.OType, LT, &P) == FAILURE)
    return;
  KPUCopy(P, static_cast<const kpu_t *>(E));
}

int KJobVerifyPolicyStructures(const kjob_t *J)
{
  if (J == nullptr)
    return SUCCESS;
  const kcred_t &Cr = J->Credential;
  const KPolicyVerifyCred U = __KPolicyVerifyCredOf(Cr.U, kxoUser, KSched.DefaultU);
  const KPolicyVerifyCred G = __KPolicyVerifyCredOf(Cr.G, kxoGroup, KSched.DefaultG);
  const KPolicyVerifyCred A = __KPolicyVerifyCredOf(Cr.A, kxoAcct, KSched.DefaultA);
  const KPolicyVerifyCred C = __KPolicyVerifyCredOf(Cr.C, kxoClass, KSched.DefaultC);
  const KPolicyVerifyCred Q = __KPolicyVerifyCredOf(Cr.Q, kxoQOS, KSched.DefaultQ);

  // Each credential with the others whose pairing tables it is looked up in, in order.
  struct Plan {
    const KPolicyVerifyCred *X;
    const KPolicyVerifyCred *Y[4];
  } const Plans[] = {
      {&U, {&G, &C, &A, &Q}},
      {&G, {&U, &C, &A, &Q}},
      {&C, {&G, &U, &A, &Q}},
      {&Q, {&G, &U, &A, &C}},
      {&A, {&G, &U, &Q, &C}},
  };
  for (const Plan &Pl : Plans) {
    const KPolicyVerifyCred &X = *Pl.X;
    // Without a DEFAULT record of its type there is nothing to take over.
    if (X.O == nullptr || X.D == nullptr)
      continue;
    __KPolicyVerifyGLimits(X);
    for (KLimitTypeEnum LT : {klActive, klIdle})
      for (const KPolicyVerifyCred *Y : Pl.Y)
        __KPolicyVerifyPairing(X, *Y, LT);
  }
  return SUCCESS;
}
