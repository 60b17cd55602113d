// Throttling-limit checks of one job. Each check measures the job's consumption (kpc_t)
// against the usage-and-limit records it belongs to through KPolicyCheckLimit and stops at
// the first violation, which it names in the caller's message buffer.
//
// Within one walk (KJobLimitScope) each limit set is worked out once, and a job whose sets hold no
// limit passes without the limit walk.
#include "KJobLimit.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "KJobFind.h"
#include "KLog.h"
#include "KMessages.h"
#include "KPolicy.h"
#include "KJobWho.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

namespace {

// The order every check walks the limit kinds in.
constexpr KActivePolicyTypeEnum KJobLimitKinds[] = {
    kptMaxJob, kptMaxProc, kptMaxNode, kptMaxPS,      kptMaxPE,
    kptMaxWC,  kptMaxMem,  kptMaxGRes, kptMaxArrayJob};

constexpr KLimitTypeEnum KJobLimitTypes[] = {klActive, klIdle, klSystem};

// Starting value of the caller's count of further jobs that fit.
constexpr long KJobLimitRemainingStart = 100000;

// Depth guard for a fairshare-tree walk whose parent links might loop.
constexpr int KJobLimitMaxTreeDepth = 1024;

const char *KJobLimitTypeWord(KLimitTypeEnum T)
{
  switch (T) {
  case klActive: return "active";
  case klIdle: return "idle";
  case klSystem: return "system";
  default: return "";
  }
}

const char *KJobLimitKindName(KActivePolicyTypeEnum K, KLimitTypeEnum T)
{
  return (T == klIdle) ? KIdlePolicyType[K] : KPolicyType[K];
}

// The job's consumption of kind K as messages print it: the total of its generic
// resources for MAXGRES; array membership only where CountArray holds.
long KJobLimitReq(const kpc_t &PC, KActivePolicyTypeEnum K, bool CountArray)
{
  if (K == kptMaxGRes)
    return PC.GRes.GetSum();
  if (K == kptMaxArrayJob && !CountArray)
    return 0;
  return KPCGetCount(&PC, K);
}

// The QoS override record of limit type T for job J; null without a QoS.
const kpu_t *KJobLimitOverride(const kjob_t *J, KLimitTypeEnum T)
{
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr)
    return nullptr;
  switch (T) {
  case klActive: return Q->L.OverrideActivePolicy;
  case klIdle: return Q->L.OverrideIdlePolicy;
  case klSystem: return Q->L.OverrideJobPolicy;
  default: return nullptr;
  }
}

bool KJobLimitExempt(const kjob_t *J, KActivePolicyTypeEnum K)
{
  const kqos_t *Q = J->Credential.Q;
  return Q != nullptr && bmisset(&Q->ExemptFromLimits, K) == TRUE;
}

// The record of limit set L that limit type T counts in: active or idle; none for system.
const kpu_t *KJobLimitOwnRecord(const kcredl_t *L, KLimitTypeEnum T)
{
  if (L == nullptr)
    return nullptr;
  if (T == klActive)
    return &L->ActivePolicy;
  if (T == klIdle)
    return L->IdlePolicy;
  return nullptr;
}

const kpu_t *KJobLimitPairGet(const khash_t *HT, const char *Name)
{
  if (HT == nullptr || Name == nullptr || KUHTIsInitialized(HT) == FALSE)
    return nullptr;
  void *V = nullptr;
  if (KUHTGet(HT, Name, &V, nullptr) == FAILURE)
    return nullptr;
  return static_cast<const kpu_t *>(V);
}

// True when record R (null: none) holds nothing KPolicyCheckLimit would apply in slot 0 or
// slot S2: no hard limit (an override record: no non-zero override) of any kind and no
// generic-resource table. Checking such a record, with a default and override that hold
// nothing either, passes every kind and lowers no count, so it can be passed over whole.
// Read at every check: the limits may be written at any time, by any path.
bool KJobLimitNoneSet(const kpu_t *R, bool Override, int S2)
{
  if (R == nullptr)
    return true;
  if (R->GLimit != nullptr)
    return false;
  // Unset is below 0 in a plain record, exactly 0 in an override record.
  auto Set = [Override](long H) { return Override ? (H != 0) : (H >= 0); };
  bool Any = false;
  for (KActivePolicyTypeEnum K : KJobLimitKinds) {
    if (K == kptMaxGRes)
      continue; // read from GLimit only
    Any |= Set(R->HLimit[K][0]);
    if (S2 > 0)
      Any |= Set(R->HLimit[K][S2]);
  }
  return !Any;
}

// The credential objects in check order; partition last.
enum { KJobLimitUser = 0, KJobLimitGroup, KJobLimitAcct, KJobLimitClass, KJobLimitQOS,
       KJobLimitPar, KJobLimitObjLAST };

constexpr KXMLOTypeEnum KJobLimitObjType[KJobLimitObjLAST] = {kxoUser,  kxoGroup, kxoAcct,
                                                              kxoClass, kxoQOS,   kxoPar};

// One credential of the job: its name, limit set and the default credential's limit set.
struct KJobLimitCred {
  const char *Name = nullptr;
  const kcredl_t *L = nullptr;
  const kcredl_t *DL = nullptr;
};

// Any credential record: its name and limits, and the default record's limits.
template <typename T>
static KJobLimitCred KJobLimitCredFrom(const T *O, const T *Default)
{
  KJobLimitCred R;
  if (O != nullptr)
    R = {O->Name, &O->L, nullptr};
  if (Default != nullptr)
    R.DL = &Default->L;
  return R;
}

KJobLimitCred KJobLimitCredOf(const kjob_t *J, int O)
{
  const kcred_t &C = J->Credential;
  switch (O) {
  case KJobLimitUser: return KJobLimitCredFrom(C.U, KSched.DefaultU);
  case KJobLimitGroup: return KJobLimitCredFrom(C.G, KSched.DefaultG);
  case KJobLimitAcct: return KJobLimitCredFrom(C.A, KSched.DefaultA);
  case KJobLimitClass: return KJobLimitCredFrom(C.C, KSched.DefaultC);
  case KJobLimitQOS: return KJobLimitCredFrom(C.Q, KSched.DefaultQ);
  default: return {};
  }
}

// The pairing table of L for credentials of object O, active or idle.
const khash_t *KJobLimitPairTable(const kcredl_t *L, int O, bool Idle)
{
  switch (O) {
  case KJobLimitUser: return Idle ? &L->UserIdlePolicy : &L->UserActivePolicy;
  case KJobLimitGroup: return Idle ? &L->GroupIdlePolicy : &L->GroupActivePolicy;
  case KJobLimitAcct: return Idle ? &L->AcctIdlePolicy : &L->AcctActivePolicy;
  case KJobLimitClass: return Idle ? &L->ClassIdlePolicy : &L->ClassActivePolicy;
  case KJobLimitQOS: return Idle ? &L->QOSIdlePolicy : &L->QOSActivePolicy;
  default: return nullptr;
  }
}

// Everything a check carries from record to record.
struct KJobLimitCall {
  const kjob_t *J;
  KPolicyTypeEnum PLevel;
  long *Remaining;
  unsigned char *GoesNegative;
  char *Msg;
};

// The job's consumption, worked out on first use: a check whose records hold no limit
// never needs it.
class KJobLimitPC {
 public:
  explicit KJobLimitPC(const kjob_t *J) : J(J) {}
  const kpc_t &Get()
  {
    if (!Have) {
      KPCFromJob(J, &PC);
      Have = true;
    }
    return PC;
  }

 private:
  const kjob_t *J;
  kpc_t PC;
  bool Have = false;
};

// One record of the credential check, of object O (KJobLimitPar: the partition) qualified
// by object Qual (-1: none), against every kind the QoS does not exempt.
struct KJobLimitCredRec {
  KLimitTypeEnum T;
  int Qual;
  int O;
  const kpu_t *Rec;
  const kpu_t *Def;
  const kpu_t *QOverride;
  const char *OName;
};

int KJobLimitCheckCredRecord(const KJobLimitCall &C, KJobLimitPC &Usage, int Slot2,
                             const KJobLimitCredRec &R)
{
  const kjob_t *J = C.J;
  const kpc_t &PC = Usage.Get();
  for (KActivePolicyTypeEnum K : KJobLimitKinds) {
    if (KJobLimitExempt(J, K))
      continue;
    long Limit = 0;
    unsigned char UsedOverride = FALSE;
    int Failed = -1;
    if (KPolicyCheckLimit(&PC, FALSE, K, C.PLevel, 0, R.Rec, R.Def, R.QOverride, &Limit,
                          C.Remaining, &UsedOverride, C.GoesNegative) == FAILURE) {
      Failed = 0;
    } else if (Slot2 > 0 &&
               KPolicyCheckLimit(&PC, FALSE, K, C.PLevel, Slot2, R.Rec, R.Def, R.QOverride,
                                 &Limit, nullptr, &UsedOverride, C.GoesNegative) == FAILURE) {
      Failed = Slot2;
    }
    if (Failed < 0)
      continue;

    const bool ByQOS = (UsedOverride == TRUE);
    const char *OTypeName = ByQOS ? KXO[kxoQOS] : KXO[KJobLimitObjType[R.O]];
    const char *QTypeName =
        ByQOS ? KXO[kxoQOS] : (R.Qual < 0) ? "" : KXO[KJobLimitObjType[R.Qual]];
    const char *ShownName = ByQOS ? J->Credential.Q->Name : R.OName;
    const long Req = KJobLimitReq(PC, K, true);
    const unsigned long InUse = static_cast<unsigned long>(R.Rec->Usage[K][Failed]);
    KUEMsg(C.Msg, "job %s violates %s%s %s %s limit of %ld for %s %s %s partition %s (Req: %ld  InUse: %lu)",
           J->Name, ByQOS ? "QoS override " : "", KJobLimitTypeWord(R.T),
           KPolicyMode[C.PLevel], KJobLimitKindName(K, R.T), Limit, OTypeName, ShownName,
           QTypeName, KPar[Failed].Name, Req, InUse);
    KLOG(4, fSCHED, klTRACE1,
         "job %s violates %s %s %s limit of %ld for %s %s %s partition %s (Req: %ld, InUse: %lu)\n",
         J->Name, KJobLimitTypeWord(R.T), KPolicyMode[C.PLevel], KJobLimitKindName(K, R.T),
         Limit, OTypeName, ShownName, QTypeName, KPar[Failed].Name, Req, InUse);
    return FAILURE;
  }
  return SUCCESS;
}

// What a limit scope remembers: for a limit set (and limit type and second slot) whether a
// credential check could find a limit in it. Open addressing; an entry counts only in the
// scope whose number it carries, so a new scope starts with nothing remembered and nothing
// is cleared. Main thread only.
enum KJobLimitMemoKind {
  KJobLimitMemoObject = 0, // a credential's own record and its pairing records
  KJobLimitMemoDefault,    // a default credential's own record, or a template's
  KJobLimitMemoPar,        // a partition's per-job record with the global one as default
};

struct KJobLimitMemoSlot {
  unsigned long Scope = 0; // the scope that filled it; 0 = never
  const void *Set = nullptr;
  unsigned Tag = 0; // kind, limit type and second slot
  bool None = false;
};

constexpr size_t KJobLimitMemoSize = 1024; // a power of two
constexpr size_t KJobLimitMemoProbes = 16; // past this an answer is worked out each time

// The whole answer of KJobLimitNothingToCheck for one set of credentials: it reads of the job
// only its five credentials, so every job of the same credentials, partition, second slot and
// limit types gets the same answer within a scope while the default credentials are the same.
// Direct-mapped: a slot holds the last tuple that fell in it.
constexpr size_t KJobLimitTupleCreds = 10; // the job's five credentials, then the defaults
struct KJobLimitTupleSlot {
  unsigned long Scope = 0; // the scope that filled it; 0 = never
  const void *Cred[KJobLimitTupleCreds] = {};
  const kpar_t *P = nullptr;
  unsigned Key = 0; // limit types and second slot
  bool None = false;
};

constexpr size_t KJobLimitTupleSize = 256; // a power of two

struct KJobLimitMemo {
  int Depth = 0;           // scopes alive
  unsigned long Scope = 0; // number of the outermost scope alive (or of the last one)
  bool On = true;
  long Hits = 0;
  std::vector<KJobLimitMemoSlot> Slots;
  std::vector<KJobLimitTupleSlot> Tuples;
};
KJobLimitMemo KJobLimitMem;

// True when no pairing table of L for limit type T holds a record with a limit: every
// pairing record a check could look up there would be passed over.
bool KJobLimitPairsNoneSet(const kcredl_t *L, bool Idle, int Slot2)
{
  for (int Q = 0; Q < KJobLimitPar; Q++) {
    const khash_t *HT = KJobLimitPairTable(L, Q, Idle);
    if (HT == nullptr || KUHTIsInitialized(HT) == FALSE)
      continue;
    khashiter_t It;
    KUHTIterInit(&It);
    void *V = nullptr;
    while (KUHTIterate(HT, nullptr, &V, nullptr, &It) == SUCCESS)
      if (!KJobLimitNoneSet(static_cast<const kpu_t *>(V), false, Slot2))
        return false;
  }
  return true;
}

bool KJobLimitSetNone(const void *Set, KJobLimitMemoKind Kind, KLimitTypeEnum T, int Slot2)
{
  switch (Kind) {
  case KJobLimitMemoObject: {
    const kcredl_t *L = static_cast<const kcredl_t *>(Set);
    return KJobLimitNoneSet(KJobLimitOwnRecord(L, T), false, Slot2) &&
           KJobLimitPairsNoneSet(L, T == klIdle, Slot2);
  }
  case KJobLimitMemoDefault:
    return KJobLimitNoneSet(KJobLimitOwnRecord(static_cast<const kcredl_t *>(Set), T), false,
                            Slot2);
  case KJobLimitMemoPar: {
    const kpar_t *P = static_cast<const kpar_t *>(Set);
    return KJobLimitNoneSet(P->L.JobPolicy, false, Slot2) &&
           KJobLimitNoneSet(KPar[0].L.JobPolicy, false, Slot2);
  }
  }
  return false;
}

// Whether Set holds no limit a check of type T could apply, remembered for the scope.
bool KJobLimitMemoNone(const void *Set, KJobLimitMemoKind Kind, KLimitTypeEnum T, int Slot2)
{
  const unsigned Tag = static_cast<unsigned>(Kind) | (static_cast<unsigned>(T) << 2) |
                       (static_cast<unsigned>(Slot2) << 8);
  const uint64_t V = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Set)) >> 3) ^
                     (static_cast<uint64_t>(Tag) << 48);
  const size_t H = static_cast<size_t>((V * 0x9E3779B97F4A7C15ull) >> 40);
  for (size_t I = 0; I < KJobLimitMemoProbes; I++) {
    KJobLimitMemoSlot &S = KJobLimitMem.Slots[(H + I) & (KJobLimitMemoSize - 1)];
    if (S.Scope == KJobLimitMem.Scope) {
      if (S.Set == Set && S.Tag == Tag)
        return S.None;
      continue;
    }
    S = {KJobLimitMem.Scope, Set, Tag, KJobLimitSetNone(Set, Kind, T, Slot2)};
    return S.None;
  }
  return KJobLimitSetNone(Set, Kind, T, Slot2);
}

// True when the credential check of J would pass over every record it could read: no
// record of the job's credentials, their pairings, the defaults, the QoS override or the
// partition holds a limit for a type in KLimitBM. Such a check answers SUCCESS and changes
// nothing. False does not say a limit applies (the check then walks as always).
bool KJobLimitNothingToCheckFor(const kjob_t *J, const kpar_t *P, int Slot2,
                                const kbitmap_t *KLimitBM)
{
  for (KLimitTypeEnum T : KJobLimitTypes) {
    if (bmisset(KLimitBM, T) == FALSE)
      continue;
    if (!KJobLimitNoneSet(KJobLimitOverride(J, T), true, Slot2))
      return false;
    if (T == klSystem) {
      if (P->L.JobPolicy != nullptr && !KJobLimitMemoNone(P, KJobLimitMemoPar, T, Slot2))
        return false;
      continue;
    }
    // Each credential the job has, with its default (the walk reads a default only for a
    // credential the job has).
    const kcred_t &Cr = J->Credential;
    auto NoneIn = [T, Slot2](const auto *Own, const auto *Default) {
      return Own == nullptr ||
             (KJobLimitMemoNone(&Own->L, KJobLimitMemoObject, T, Slot2) &&
              (Default == nullptr ||
               KJobLimitMemoNone(&Default->L, KJobLimitMemoDefault, T, Slot2)));
    };
    if (!NoneIn(Cr.U, KSched.DefaultU) || !NoneIn(Cr.G, KSched.DefaultG) ||
        !NoneIn(Cr.A, KSched.DefaultA) || !NoneIn(Cr.C, KSched.DefaultC) ||
        !NoneIn(Cr.Q, KSched.DefaultQ))
      return false;
  }
  return true;
}

// KJobLimitNothingToCheckFor, remembered for the scope by the job's credentials.
bool KJobLimitNothingToCheck(const kjob_t *J, const kpar_t *P, int Slot2,
                             const kbitmap_t *KLimitBM)
{
  unsigned Key = static_cast<unsigned>(Slot2) << 8;
  for (size_t I = 0; I < std::size(KJobLimitTypes); I++)
    if (bmisset(KLimitBM, KJobLimitTypes[I]) == TRUE)
      Key |= 1u << I;
  const kcred_t &Cr = J->Credential;
  const void *Cred[KJobLimitTupleCreds] = {Cr.U,           Cr.G,           Cr.A,
                                           Cr.C,           Cr.Q,           KSched.DefaultU,
                                           KSched.DefaultG, KSched.DefaultA, KSched.DefaultC,
                                           KSched.DefaultQ};
  // The job's own credentials pick the slot (the defaults are mostly the same for all).
  uint64_t V = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(P)) >> 3) ^ Key;
  for (size_t I = 0; I < 5; I++)
    V = V * 31 + (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Cred[I])) >> 4);
  // Sized by the first scope (the only caller runs inside one).
  KJobLimitTupleSlot &S =
      KJobLimitMem.Tuples[static_cast<size_t>((V * 0x9E3779B97F4A7C15ull) >> 40) &
                          (KJobLimitTupleSize - 1)];
  if (S.Scope == KJobLimitMem.Scope && S.P == P && S.Key == Key &&
      memcmp(Cred, S.Cred, sizeof(Cred)) == 0)
    return S.None;
  S.Scope = KJobLimitMem.Scope;
  memcpy(S.Cred, Cred, sizeof(Cred));
  S.P = P;
  S.Key = Key;
  S.None = KJobLimitNothingToCheckFor(J, P, Slot2, KLimitBM);
  return S.None;
}

// The credential check: every object of the job, plain and per qualifier credential, then
// the partition's system limits. Records are walked in a fixed order (limit type, then
// qualifier, then object) and the first violation stops the walk. A record that, with its
// default and the override that applies, holds no limit is passed over unread: checking it
// could neither fail nor lower *Remaining.
int KJobCheckCredentialLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                              const kbitmap_t *KLimitBM, long *Remaining,
                              unsigned char *GoesNegative, char *Msg)
{
  const KJobLimitCall C{J, PLevel, Remaining, GoesNegative, Msg};
  const int Slot2 = (KSched.PerPartitionScheduling == TRUE && P->Index > 0 && P->Index < KMAX_PAR)
                        ? P->Index
                        : 0;

  // Inside a scope the records cannot change: what each limit set holds is worked out once.
  if (KJobLimitMem.Depth > 0 && KJobLimitMem.On &&
      KJobLimitNothingToCheck(J, P, Slot2, KLimitBM)) {
    KJobLimitMem.Hits++;
    return SUCCESS;
  }

  KJobLimitPC Usage(J);
  // Every credential type, unless the QoS overrides the active limits of some only; the
  // full set is made once (it is the same for every call).
  static const kbitmap_t AllCred = [] {
    kbitmap_t B;
    bmsetall(&B, kxoLAST);
    return B;
  }();
  const kbitmap_t *CredBM = &AllCred;

  KJobLimitCred Cred[KJobLimitObjLAST];
  // The objects the job has a credential of, in object order: the only ones with records to
  // check, and the only ones that qualify a record.
  int Own[KJobLimitPar];
  int OwnCount = 0;
  for (int O = 0; O < KJobLimitPar; O++) {
    Cred[O] = KJobLimitCredOf(J, O);
    if (Cred[O].L != nullptr)
      Own[OwnCount++] = O;
  }

  for (KLimitTypeEnum T : KJobLimitTypes) {
    if (bmisset(KLimitBM, T) == FALSE)
      continue;
    const bool Idle = (T == klIdle);
    const kpu_t *Override = KJobLimitOverride(J, T);
    if (T == klActive && J->Credential.Q != nullptr &&
        bmisclear(&J->Credential.Q->L.OverrideActiveCredBM) == FALSE)
      CredBM = &J->Credential.Q->L.OverrideActiveCredBM;
    const bool OverrideNone = KJobLimitNoneSet(Override, true, Slot2);
    // The override record that applies under qualifier Qual (-1: none).
    auto QOverrideOf = [&](int Qual) -> const kpu_t * {
      const KXMLOTypeEnum QualType = (Qual < 0) ? kxoNONE : KJobLimitObjType[Qual];
      return (bmisset(CredBM, QualType) == TRUE) ? Override : nullptr;
    };

    if (T == klSystem) {
      // The partition's per-job limits, once per qualifier (the override may differ).
      const kpu_t *Rec = P->L.JobPolicy;
      const kpu_t *Def = KPar[0].L.JobPolicy;
      if (Rec == nullptr)
        continue;
      const bool ParNone =
          KJobLimitNoneSet(Rec, false, Slot2) && KJobLimitNoneSet(Def, false, Slot2);
      for (int Qual = -1; Qual < KJobLimitPar; Qual++) {
        const kpu_t *QOverride = QOverrideOf(Qual);
        if (ParNone && (QOverride == nullptr || OverrideNone))
          continue;
        if (KJobLimitCheckCredRecord(C, Usage, Slot2,
                                     {T, Qual, KJobLimitPar, Rec, Def, QOverride, P->Name}) ==
            FAILURE)
          return FAILURE;
      }
      continue;
    }

    // Each object's default record (the same whatever the qualifier) and whether it holds
    // nothing.
    const kpu_t *Def[KJobLimitPar] = {};
    bool DefNone[KJobLimitPar] = {};
    for (int I = 0; I < OwnCount; I++) {
      const int O = Own[I];
      Def[O] = KJobLimitOwnRecord(Cred[O].DL, T);
      DefNone[O] = KJobLimitNoneSet(Def[O], false, Slot2);
    }

    // Qualifier -1 is none; otherwise an object index whose credential qualifies the record
    // (an object the job has no credential of has no name to qualify with).
    for (int QI = -1; QI < OwnCount; QI++) {
      const int Qual = (QI < 0) ? -1 : Own[QI];
      if (Qual >= 0 && Cred[Qual].Name == nullptr)
        continue;
      const kpu_t *QOverride = QOverrideOf(Qual);
      const bool QONone = (QOverride == nullptr || OverrideNone);
      for (int I = 0; I < OwnCount; I++) {
        const int O = Own[I];
        if (O == Qual)
          continue;
        const kpu_t *Rec = (Qual < 0)
                               ? KJobLimitOwnRecord(Cred[O].L, T)
                               : KJobLimitPairGet(KJobLimitPairTable(Cred[O].L, Qual, Idle),
                                                  Cred[Qual].Name);
        if (Rec == nullptr)
          continue;
        if (DefNone[O] && QONone && KJobLimitNoneSet(Rec, false, Slot2))
          continue;
        if (KJobLimitCheckCredRecord(C, Usage, Slot2,
                                     {T, Qual, O, Rec, Def[O], QOverride, Cred[O].Name}) ==
            FAILURE)
          return FAILURE;
      }
    }
  }
  return SUCCESS;
}

// Checks records one by one, in the order given, for every kind, without default and with
// the QoS override of type T. With MostSpecific a kind that an earlier record limited is not
// checked again. Shared by the fairshare-tree, container and template checks.
class KJobLimitRecords {
 public:
  KJobLimitRecords(const KJobLimitCall &C, KJobLimitPC &Usage, KLimitTypeEnum T,
                   bool MostSpecific)
      : C(C), Usage(Usage), T(T), MostSpecific(MostSpecific),
        Override(KJobLimitOverride(C.J, T)), OverrideNone(KJobLimitNoneSet(Override, true, 0))
  {
  }

  // SUCCESS when the job fits record Rec (null: none); on FAILURE C.Msg names the limit.
  int Check(const kpu_t *Rec)
  {
    // Such a record limits no kind, so it marks none as seen either.
    if (Rec == nullptr || (OverrideNone && KJobLimitNoneSet(Rec, false, 0)))
      return SUCCESS;
    const kpc_t &PC = Usage.Get();
    for (KActivePolicyTypeEnum K : KJobLimitKinds) {
      if (MostSpecific && Seen[K])
        continue;
      long Limit = 0;
      if (KPolicyCheckLimit(&PC, FALSE, K, C.PLevel, 0, Rec, nullptr, Override, &Limit,
                            C.Remaining, nullptr, C.GoesNegative) == SUCCESS) {
        if (Limit != 0)
          Seen[K] = true;
        continue;
      }
      const long Req = KJobLimitReq(PC, K, false);
      KUEMsg(C.Msg, "job %s violates %s %s %s limit of %ld (Req: %ld  InUse: %ld)", C.J->Name,
             KJobLimitTypeWord(T), KPolicyMode[C.PLevel], KPolicyType[K], Limit, Req,
             Rec->Usage[K][0]);
      KLOG(4, fSCHED, klTRACE1, "job %s violates %s %s %s limit of %ld (Req: %ld, InUse: %lu)\n",
           C.J->Name, KJobLimitTypeWord(T), KPolicyMode[C.PLevel], KPolicyType[K], Limit, Req,
           static_cast<unsigned long>(Rec->Usage[K][0]));
      return FAILURE;
    }
    return SUCCESS;
  }

 private:
  const KJobLimitCall &C;
  KJobLimitPC &Usage;
  const KLimitTypeEnum T;
  const bool MostSpecific;
  const kpu_t *const Override;
  const bool OverrideNone;
  bool Seen[kptLAST] = {};
};

// The fairshare-tree check: the limits of the job's tree node and its ancestors.
int KJobCheckFairshareTreeLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                                 const kbitmap_t *KLimitBM, long *Remaining,
                                 unsigned char *GoesNegative, char *Msg)
{
  const KJobLimitCall C{J, PLevel, Remaining, GoesNegative, Msg};
  if (KSched.FSTreeDepth <= 0 || J->FairShareTree == nullptr)
    return SUCCESS;

  const kxml_t *Node = nullptr;
  if (P->Index >= 0 && P->Index < KMAX_PAR)
    Node = J->FairShareTree[P->Index];
  const int RP = J->Req[0]->PtIndex;
  if (Node == nullptr && RP >= 0 && RP < KMAX_PAR)
    Node = J->FairShareTree[RP];
  if (Node == nullptr)
    Node = J->FairShareTree[0];
  if (Node == nullptr)
    return SUCCESS;

  KJobLimitPC Usage(J);
  const int Depth = (KSched.FSTreeDepth < KJobLimitMaxTreeDepth) ? KSched.FSTreeDepth
                                                                 : KJobLimitMaxTreeDepth;
  for (KLimitTypeEnum T : KJobLimitTypes) {
    if (bmisset(KLimitBM, T) == FALSE)
      continue;
    // From the job's node up, at most Depth levels.
    KJobLimitRecords Walk(C, Usage, T, KSched.FSMostSpecificLimit == TRUE);
    const kxml_t *E = Node;
    for (int Level = 0; Level < Depth && E != nullptr; Level++) {
      if (E->TData == nullptr)
        break;
      if (Walk.Check(KJobLimitOwnRecord(E->TData->L, T)) == FAILURE)
        return FAILURE;
      E = E->TData->Parent;
    }
  }
  return SUCCESS;
}

// The container check: the throttling policies of the job's parent containers.
int KJobCheckVCLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kbitmap_t *KLimitBM,
                      long *Remaining, unsigned char *GoesNegative, char *Msg)
{
  const KJobLimitCall C{J, PLevel, Remaining, GoesNegative, Msg};
  int VCCount = 0;
  if (KJobGetVCThrottleCount(J, &VCCount) == FAILURE || VCCount <= 0)
    return SUCCESS;

  KJobLimitPC Usage(J);
  std::vector<const kpu_t *> Recs;
  for (KLimitTypeEnum T : KJobLimitTypes) {
    if (bmisset(KLimitBM, T) == FALSE)
      continue;
    Recs.clear();
    for (const kln_t *N = J->ParentVCs; N != nullptr; N = N->Next) {
      void *V = nullptr;
      if (N->Ptr == nullptr ||
          KVCDirGetDynamicAttr(static_cast<const kvc_t *>(N->Ptr), kvcaThrottlePolicies, &V,
                            kdfOther) == FAILURE)
        continue;
      const kpu_t *Rec = KJobLimitOwnRecord(static_cast<const kcredl_t *>(V), T);
      if (Rec != nullptr)
        Recs.push_back(Rec);
    }
    KJobLimitRecords Walk(C, Usage, T, false);
    for (const kpu_t *Rec : Recs)
      if (Walk.Check(Rec) == FAILURE)
        return FAILURE;
  }
  return SUCCESS;
}

// The template check: the limits kept on the templates the job matched.
int KJobCheckTemplateLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kbitmap_t *KLimitBM,
                            long *Remaining, unsigned char *GoesNegative, char *Msg)
{
  // Most templates hold no limit: when no record, with the override that applies, holds one,
  // every record would be passed over unread (KJobLimitRecords::Check) and nothing is set up.
  // A template's limit set has no system record, so only the active and idle types can find
  // one; inside a scope what a template's record holds is worked out once (every job of the
  // template reads the same record).
  const bool Scoped = KJobLimitMem.Depth > 0 && KJobLimitMem.On;
  bool Any = false;
  for (KLimitTypeEnum T : {klActive, klIdle}) {
    if (Any || bmisset(KLimitBM, T) == FALSE)
      continue;
    const bool OverrideNone = KJobLimitNoneSet(KJobLimitOverride(J, T), true, 0);
    for (const kln_t *N = J->TSets; N != nullptr && !Any; N = N->Next) {
      const kjob_t *TJ = static_cast<const kjob_t *>(N->Ptr);
      if (TJ == nullptr || TJ->ExtensionData == nullptr)
        continue;
      const kcredl_t *L = &TJ->ExtensionData->L;
      if (KJobLimitOwnRecord(L, T) == nullptr)
        continue;
      const bool RecNone = Scoped ? KJobLimitMemoNone(L, KJobLimitMemoDefault, T, 0)
                                  : KJobLimitNoneSet(KJobLimitOwnRecord(L, T), false, 0);
      Any = !(OverrideNone && RecNone);
    }
  }
  if (!Any)
    return SUCCESS;

  const KJobLimitCall C{J, PLevel, Remaining, GoesNegative, Msg};
  KJobLimitPC Usage(J);
  for (KLimitTypeEnum T : KJobLimitTypes) {
    if (bmisset(KLimitBM, T) == FALSE)
      continue;
    KJobLimitRecords Walk(C, Usage, T, false);
    for (const kln_t *N = J->TSets; N != nullptr; N = N->Next) {
      const kjob_t *TJ = static_cast<const kjob_t *>(N->Ptr);
      if (TJ == nullptr || TJ->ExtensionData == nullptr)
        continue;
      if (Walk.Check(KJobLimitOwnRecord(&TJ->ExtensionData->L, T)) == FAILURE)
        return FAILURE;
    }
  }
  return SUCCESS;
}

// The special-credential check: the QoS's limits for the job's class, kept in the QoS's
// per-user tables under "class+<class>".
int KJobCheckSpecialCredentialLimits(const kjob_t *J, KPolicyTypeEnum PLevel,
                                     const kbitmap_t *KLimitBM, long *Remaining,
                                     unsigned char *GoesNegative, char *Msg)
{
  const KJobLimitCall C{J, PLevel, Remaining, GoesNegative, Msg};
  const kclass_t *Cl = J->Credential.C;
  const kqos_t *Q = J->Credential.Q;
  if (Cl == nullptr || Q == nullptr)
    return SUCCESS;
  // No per-user record in the QoS: no key to look up.
  if (KUHTIsInitialized(&Q->L.UserActivePolicy) == FALSE &&
      KUHTIsInitialized(&Q->L.UserIdlePolicy) == FALSE)
    return SUCCESS;

  const std::string Key = std::string("class+") + Cl->Name;
  const kpu_t *ActiveRec = KJobLimitPairGet(&Q->L.UserActivePolicy, Key.c_str());
  const kpu_t *IdleRec = KJobLimitPairGet(&Q->L.UserIdlePolicy, Key.c_str());
  if (ActiveRec == nullptr && IdleRec == nullptr)
    return SUCCESS;

  kpc_t PC;
  KPCFromJob(J, &PC);
  kbitmap_t CredBM;
  bmsetall(&CredBM, kxoLAST);

  for (KLimitTypeEnum T : KJobLimitTypes) {
    if (bmisset(KLimitBM, T) == FALSE)
      continue;
    const kpu_t *Override = KJobLimitOverride(J, T);
    if (T == klActive && bmisclear(&Q->L.OverrideActiveCredBM) == FALSE)
      bmcopy(&CredBM, &Q->L.OverrideActiveCredBM);
    if (bmisset(&CredBM, kxoQOS) == FALSE)
      Override = nullptr;
    const kpu_t *Rec = (T == klActive) ? ActiveRec : (T == klIdle) ? IdleRec : nullptr;

    for (KActivePolicyTypeEnum K : KJobLimitKinds) {
      if (KJobLimitExempt(J, K))
        continue;
      long Limit = 0;
      unsigned char UsedOverride = FALSE;
      if (KPolicyCheckLimit(&PC, FALSE, K, C.PLevel, 0, Rec, nullptr, Override, &Limit,
                            C.Remaining, &UsedOverride, C.GoesNegative) == SUCCESS)
        continue;
      const long Req = KJobLimitReq(PC, K, true);
      // Without a record (a failure through the override alone) nothing is in use.
      const unsigned long InUse =
          (Rec != nullptr) ? static_cast<unsigned long>(Rec->Usage[K][0]) : 0UL;
      KUEMsg(C.Msg, "job %s violates %s%s %s %s limit of %ld for QOS:%s/Class:%s (Req: %ld  InUse: %lu)",
             J->Name, (UsedOverride == TRUE) ? "QoS override " : "", KJobLimitTypeWord(T),
             KPolicyMode[C.PLevel], KJobLimitKindName(K, T), Limit, Q->Name, Cl->Name, Req,
             InUse);
      KLOG(4, fSCHED, klTRACE1,
           "job %s violates %s %s %s limit of %ld for QOS:%s/Class:%s (Req: %ld, InUse: %lu)\n",
           J->Name, KJobLimitTypeWord(T), KPolicyMode[C.PLevel], KJobLimitKindName(K, T), Limit,
           Q->Name, Cl->Name, Req, InUse);
      return FAILURE;
    }
  }
  return SUCCESS;
}

} // namespace

int KJobCheckLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                    const kbitmap_t *KLimitBM, long *Remaining, unsigned char *GoesNegative,
                    char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (J == nullptr || J->Req[0] == nullptr || P == nullptr || PLevel < kptDefault ||
      PLevel >= kptModeLAST) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }

  // The start rate of the partition's resource manager holds whatever the policy level.
  const krm_t *R = P->RM;
  if (R != nullptr && R->MaxJobPerMinute > 0 && KSched.Time >= 0 &&
      static_cast<unsigned long>(KSched.Time) < R->IntervalStart + 60 &&
      R->IntervalJobCount >= static_cast<unsigned long>(R->MaxJobPerMinute)) {
    KUEMsg(Msg, "job %s violates maxjobperminute policy for RM %s (limit: %d)", J->Name, R->Name,
           R->MaxJobPerMinute);
    return FAILURE;
  }

  if (PLevel == kptOff || bmisset(&J->Flags, kjfIgnPolicies) == TRUE)
    return SUCCESS;

  if (Remaining != nullptr)
    *Remaining = KJobLimitRemainingStart;

  if (bmisset(&J->Flags, kjfArrayJob) == TRUE && J->JGroup != nullptr &&
      bmisset(KLimitBM, klActive) == TRUE) {
    kjob_t *Master = nullptr;
    if (KJobFind(J->JGroup->Name, &Master, kjsmBasic) == SUCCESS && Master != nullptr &&
        Master->Array != nullptr && Master->Array->Limit > 0 &&
        Master->Array->Active >= Master->Array->Limit) {
      KUEMsg(Msg, "job '%s' violates array '%s' slot limit of %d", J->Name,
             Master->Array->Name, Master->Array->Limit);
      return FAILURE;
    }
  }

  if (KJobCheckCredentialLimits(J, PLevel, P, KLimitBM, Remaining, GoesNegative, Msg) == FAILURE)
    return FAILURE;
  if (KJobCheckFairshareTreeLimits(J, PLevel, P, KLimitBM, Remaining, GoesNegative, Msg) ==
      FAILURE)
    return FAILURE;
  if (J->ParentVCs != nullptr &&
      KJobCheckVCLimits(J, PLevel, KLimitBM, Remaining, GoesNegative, Msg) == FAILURE)
    return FAILURE;
  if (J->TSets != nullptr &&
      KJobCheckTemplateLimits(J, PLevel, KLimitBM, Remaining, GoesNegative, Msg) == FAILURE)
    return FAILURE;
  return KJobCheckSpecialCredentialLimits(J, PLevel, KLimitBM, Remaining, GoesNegative, Msg);
}

KJobLimitScope::KJobLimitScope()
{
  if (KJobLimitMem.Depth++ > 0)
    return;
  KJobLimitMem.Scope++;
  if (KJobLimitMem.Slots.empty())
    KJobLimitMem.Slots.resize(KJobLimitMemoSize);
  if (KJobLimitMem.Tuples.empty())
    KJobLimitMem.Tuples.resize(KJobLimitTupleSize);
}

KJobLimitScope::~KJobLimitScope()
{
  // The next scope gets a new number, so nothing remembered here is read again.
  if (--KJobLimitMem.Depth == 0)
    KJobLimitMem.Scope++;
}

void KJobLimitRemember(bool On)
{
  KJobLimitMem.On = On;
}

void KJobLimitForget()
{
  // Entries count only under the number they were made with.
  if (KJobLimitMem.Depth > 0)
    KJobLimitMem.Scope++;
}

long KJobLimitRememberedLast()
{
  const long H = KJobLimitMem.Hits;
  KJobLimitMem.Hits = 0;
  return H;
}
