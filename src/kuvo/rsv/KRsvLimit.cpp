// Credential limits of reservations and jobs, and the next scheduling event
// (include/KRsvLimit.h).
#include "KRsvLimit.h"

#include <cstdio>

#include "KLog.h"
#include "KPolicy.h"
#include "KRsvTable.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Primary credential kinds, in the order they are checked.
const KXMLOTypeEnum KRsvLimitPrimary[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS, kxoPar};
// Secondary credential kinds: none, then the per-user, per-group and per-class tables.
const KXMLOTypeEnum KRsvLimitSecondary[] = {kxoNONE, kxoUser, kxoGroup, kxoClass};
// Policies, in the order they are tried.
const KActivePolicyTypeEnum KRsvLimitPolicy[] = {kptMaxJob, kptMaxProc, kptMaxNode,
                                                  kptMaxPS,  kptMaxPE,   kptMaxWC};

// The credentials of the object that the check reads; null where it has none.
struct KRsvLimitCreds {
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  kclass_t *C = nullptr;
  kqos_t *Q = nullptr;
};

const char *KRsvLimitKindName(KLimitTypeEnum K)
{
  switch (K) {
  case klActive: return "active";
  case klIdle: return "idle";
  case klSystem: return "system";
  default: return "[NONE]";
  }
}

// The limit block and name of O's credential of kind Kind (P's for the partition), and the
// limit block of the default credential of that kind.
void KRsvLimitBlocks(const KRsvLimitCreds &Cr, const kpar_t *P, KXMLOTypeEnum Kind,
                     kcredl_t **L, kcredl_t **DL, const char **Name)
{
  *L = *DL = nullptr;
  *Name = nullptr;
  switch (Kind) {
  case kxoUser:
    if (Cr.U != nullptr) { *L = &Cr.U->L; *Name = Cr.U->Name; }
    if (KSched.DefaultU != nullptr) *DL = &KSched.DefaultU->L;
    break;
  case kxoGroup:
    if (Cr.G != nullptr) { *L = &Cr.G->L; *Name = Cr.G->Name; }
    if (KSched.DefaultG != nullptr) *DL = &KSched.DefaultG->L;
    break;
  case kxoAcct:
    if (Cr.A != nullptr) { *L = &Cr.A->L; *Name = Cr.A->Name; }
    if (KSched.DefaultA != nullptr) *DL = &KSched.DefaultA->L;
    break;
  case kxoClass:
    if (Cr.C != nullptr) { *L = &Cr.C->L; *Name = Cr.C->Name; }
    if (KSched.DefaultC != nullptr) *DL = &KSched.DefaultC->L;
    break;
  case kxoQOS:
    if (Cr.Q != nullptr) { *L = &Cr.Q->L; *Name = Cr.Q->Name; }
    if (KSched.DefaultQ != nullptr) *DL = &KSched.DefaultQ->L;
    break;
  case kxoPar:
    if (P != nullptr) { *L = &const_cast<kpar_t *>(P)->L; *Name = P->Name; }
    *DL = &KPar[0].L;
    break;
  default:
    break;
  }
}

// The name of O's secondary credential of kind S; null when it has none.
const char *KRsvLimitSecondaryName(const KRsvLimitCreds &Cr, KXMLOTypeEnum S)
{
  switch (S) {
  case kxoUser: return (Cr.U != nullptr) ? Cr.U->Name : nullptr;
  case kxoGroup: return (Cr.G != nullptr) ? Cr.G->Name : nullptr;
  case kxoClass: return (Cr.C != nullptr) ? Cr.C->Name : nullptr;
  default: return nullptr;
  }
}

// The record of L that limits kind K with secondary kind S for a reservation (IsRsv) or a job.
const kpu_t *KRsvLimitRecord(kcredl_t *L, const KRsvLimitCreds &Cr, bool IsRsv, KLimitTypeEnum K,
                             KXMLOTypeEnum S)
{
  if (S == kxoNONE) {
    switch (K) {
    case klActive: return IsRsv ? L->RsvActivePolicy : &L->ActivePolicy;
    case klIdle: return IsRsv ? nullptr : L->IdlePolicy;
    case klSystem: return IsRsv ? L->RsvPolicy : L->JobPolicy;
    default: return nullptr;
    }
  }
  if (K != klActive)
    return nullptr;
  const char *SName = KRsvLimitSecondaryName(Cr, S);
  const khash_t *HT = (S == kxoUser)    ? &L->UserActivePolicy
                      : (S == kxoGroup) ? &L->GroupActivePolicy
                                        : &L->ClassActivePolicy;
  if (SName == nullptr || SName[0] == '\0' || KUHTIsInitialized(HT) == FALSE)
    return nullptr;
  void *Rec = nullptr;
  if (KUHTGet(HT, SName, &Rec, nullptr) == FAILURE)
    return nullptr;
  return static_cast<const kpu_t *>(Rec);
}

} // namespace

int KOCheckLimits(void *O, KXMLOTypeEnum OType, KPolicyTypeEnum PLevel, const kpar_t *P,
                  const kbitmap_t *LimitBM, char *EMsg)
{
  if (O == nullptr)
    return FAILURE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (PLevel == kptOff || LimitBM == nullptr)
    return SUCCESS;

  const bool IsRsv = (OType == kxoRsv);
  kpc_t PC;
  KRsvLimitCreds Cr;
  const char *OName = nullptr;
  if (IsRsv) {
    krsv_t *R = static_cast<krsv_t *>(O);
    KPCFromRsv(R, &PC);
    Cr.U = R->U;
    Cr.G = R->G;
    Cr.A = R->A;
    Cr.Q = R->Q;
    OName = R->Name;
  } else {
    kjob_t *J = static_cast<kjob_t *>(O);
    KPCFromJob(J, &PC);
    Cr.U = J->Credential.U;
    Cr.G = J->Credential.G;
    Cr.A = J->Credential.A;
    Cr.C = J->Credential.C;
    Cr.Q = J->Credential.Q;
    OName = J->Name;
  }

  for (KLimitTypeEnum K : {klActive, klIdle, klSystem}) {
    if (bmisset(LimitBM, K) == FALSE)
      continue;
    const kpu_t *QOverride = nullptr;
    if (!IsRsv && Cr.Q != nullptr)
      QOverride = (K == klActive) ? Cr.Q->L.OverrideActivePolicy
                  : (K == klIdle) ? Cr.Q->L.OverrideIdlePolicy
                                  : Cr.Q->L.OverrideJobPolicy;
    for (KXMLOTypeEnum S : KRsvLimitSecondary) {
      for (KXMLOTypeEnum PT : KRsvLimitPrimary) {
        // A job meets its partition's limits only as system limits, its other credentials'
        // only as active and idle limits.
        if (!IsRsv && ((PT == kxoPar) != (K == klSystem)))
          continue;
        kcredl_t *L = nullptr, *DL = nullptr;
        const char *PName = nullptr;
        KRsvLimitBlocks(Cr, P, PT, &L, &DL, &PName);
        if (L == nullptr)
          continue;
        const kpu_t *Rec = KRsvLimitRecord(L, Cr, IsRsv, K, S);
        if (Rec == nullptr)
          continue;
        const kpu_t *Def = nullptr;
        if (DL != nullptr) {
          if (IsRsv)
            Def = (K == klActive) ? DL->RsvActivePolicy : nullptr;
          else
            Def = (K == klActive) ? &DL->ActivePolicy : (K == klIdle) ? DL->IdlePolicy : nullptr;
        }
        for (KActivePolicyTypeEnum Pol : KRsvLimitPolicy) {
          long Limit = 0;
          if (KPolicyCheckLimit(&PC, FALSE, Pol, PLevel, 0, Rec, Def, QOverride, &Limit,
                                nullptr, nullptr, nullptr) == SUCCESS)
            continue;
          const char *SType = (S == kxoNONE) ? "" : KXO[S];
          const char *CName = (PName != nullptr && PName[0] != '\0') ? PName : "[NONE]";
          const long Req = KPCGetCount(&PC, Pol);
          const long InUse = Rec->Usage[Pol][0];
          if (EMsg != nullptr)
            snprintf(EMsg, KMAX_LINE, "%s %s violates %s %s %s limit of %ld for %s %s %s (Req: %d  InUse: %lu)",
                     KXO[OType], OName, KRsvLimitKindName(K), KPolicyMode[PLevel],
                     KPolicyType[Pol], Limit, KXO[PT], CName, SType, static_cast<int>(Req),
                     static_cast<unsigned long>(InUse));
          KLOG(3, fSCHED, klINFO,
               "%s %s violates %s %s %s limit of %ld for %s %s %s (Req: %d, InUse: %ld)\n",
               KXO[OType], OName, KRsvLimitKindName(K), KPolicyMode[PLevel], KPolicyType[Pol],
               Limit, KXO[PT], CName, SType, static_cast<int>(Req), InUse);
          return FAILURE;
        }
      }
    }
  }
  return SUCCESS;
}

int KSysGetNextEvent(long *ETime)
{
  if (ETime == nullptr)
    return FAILURE;
  *ETime = KMAX_TIME;
  const long Now = KSched.Time;
  long T = (KSched.NextSysEventTime > 0 && KSched.NextSysEventTime < KMAX_TIME)
               ? KSched.NextSysEventTime
               : KMAX_TIME;

  for (int I = 0; I < KTList.NumItems; I++) {
    const ktrig_t *Tr = static_cast<const ktrig_t *>(KUArrayListGetPtr(&KTList, I));
    if (Tr == nullptr || Tr == reinterpret_cast<const ktrig_t *>(1) || KTrigIsReal(Tr) == FALSE)
      continue;
    if (Tr->EType == ktetStanding && Tr->State == ktsNONE) {
      // A standing trigger fires again its re-arm time after its latest event.
      if (Tr->ETime > 0) {
        if (Tr->ETime + Tr->RearmTime < T)
          T = Tr->ETime + Tr->RearmTime;
      } else if (Tr->LastETime > 0 && Tr->LastETime + Tr->RearmTime < T) {
        T = Tr->LastETime + Tr->RearmTime;
      }
    }
    if (Tr->ETime > Now && Tr->ETime < T)
      T = Tr->ETime;
  }

  if (KStat.P.IStatEnd > 0 && KStat.P.IStatEnd < T)
    T = KStat.P.IStatEnd;

  // The table in its walk order (nothing here changes it), without a walk's bookkeeping.
  for (const auto &Entry : KRsvHT) {
    const krsv_t *R = Entry.second;
    if (KRsvIsValid(R) == FALSE || bmisset(&R->Flags, krfStanding) == TRUE)
      continue;
    const long S = static_cast<long>(R->StartTime);
    const long E = static_cast<long>(R->EndTime);
    if (S > Now && S < T)
      T = S;
    else if (E > Now && E < T)
      T = E;
  }

  if (T >= KMAX_TIME)
    return FAILURE;
  *ETime = T;
  return SUCCESS;
}
