// Making a job's credentials carry the DEFAULT credentials' limits (see
// include/KPolicyVerify.h).
#include "KPolicyVerify.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "KCredGen.h"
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

// A set of credentials (with the DEFAULT records then) whose structures were made at a
// settings count. The work only copies from the DEFAULT records and entries into the set's
// own records and entries, never into a DEFAULT one, and each copy gives the same result
// again while nothing it copies from changed: so a set made at the current count needs
// nothing more, whichever job it was made for and whatever other sets were made since.
struct KPolicyVerifyDone {
  const void *Cred[5] = {};
  const void *Def[5] = {};
  unsigned long Count = 0; // KCredSettingsNow before the work; 0 = empty slot
};

// A few recent sets, by a hash of the credential pointers (a set that falls out is made
// again: the same result). Per thread, so that no lock is needed.
constexpr unsigned KPolicyVerifySlots = 64;
thread_local KPolicyVerifyDone KPolicyVerifyMemo[KPolicyVerifySlots];

unsigned __KPolicyVerifySlot(const void *const Cred[5])
{
  uint64_t H = 0;
  for (int I = 0; I < 5; I++)
    H = (H ^ reinterpret_cast<uintptr_t>(Cred[I])) * 0x9fb21c651e98df25ULL;
  return static_cast<unsigned>(H >> 58) % KPolicyVerifySlots;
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
  const void *const Cred[5] = {Cr.U, Cr.G, Cr.A, Cr.C, Cr.Q};
  const void *const Def[5] = {KSched.DefaultU, KSched.DefaultG, KSched.DefaultA, KSched.DefaultC,
                              KSched.DefaultQ};
  const unsigned long Now = KCredSettingsNow();
  KPolicyVerifyDone &Done = KPolicyVerifyMemo[__KPolicyVerifySlot(Cred)];
  if (KCredSettingsSkipping() && Done.Count == Now && memcmp(Done.Cred, Cred, sizeof(Cred)) == 0 &&
      memcmp(Done.Def, Def, sizeof(Def)) == 0)
    return SUCCESS;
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
  memcpy(Done.Cred, Cred, sizeof(Cred));
  memcpy(Done.Def, Def, sizeof(Def));
  Done.Count = Now;
  return SUCCESS;
}

void KJobVerifyPolicyForget()
{
  for (KPolicyVerifyDone &D : KPolicyVerifyMemo)
    D = KPolicyVerifyDone{};
}
