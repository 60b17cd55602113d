// Adding and removing the consumption of a job or reservation in every usage record that
// tracks it. Called for each active and each eligible job every scheduling iteration, so
// the records are visited in place, without gathering them into lists.
//
// A running job's two active-usage adjustments are made in one call (KPolicyAdjustActiveUsage).
#include "KPolicy.h"

#include <cstdio>

#include "KLog.h"
#include "KJobDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

static const char *__KOTypeName(KXMLOTypeEnum T)
{
  return (T == kxoNONE || T < 0 || T >= kxoLAST) ? "" : KXO[T];
}

// The adjustment of one slot of a record, P, kind and slot in range.
static inline void __KPolicyAdjustSlot(kpu_t *P, long Usage, KActivePolicyTypeEnum PIndex,
                                       int ParIndex, KXMLOTypeEnum OType1, KXMLOTypeEnum OType2,
                                       unsigned char *ViolationDetected, char *EMsg)
{
  long &U = P->Usage[PIndex][ParIndex];
  U += Usage;

  // Below zero is how a record of headroom shows a broken limit; the value stays stored.
  if (U < 0 && ViolationDetected != nullptr &&
      (P->SLimit[PIndex][ParIndex] > 0 || P->HLimit[PIndex][ParIndex] > 0)) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "INFO:    Violates %s[%s] %s\n", __KOTypeName(OType1),
               __KOTypeName(OType2), KPolicyType[PIndex]);
    *ViolationDetected = TRUE;
  }
}

int __KPolicyAdjustSingleUsage(kpu_t *P, long Usage, KActivePolicyTypeEnum PIndex, int ParIndex,
                               KXMLOTypeEnum OType1, KXMLOTypeEnum OType2,
                               unsigned char *ViolationDetected, char *EMsg)
{
  if (P == nullptr || PIndex < kptNONE || PIndex >= kptLAST || ParIndex < 0 ||
      ParIndex >= KMAX_PAR)
    return SUCCESS;
  __KPolicyAdjustSlot(P, Usage, PIndex, ParIndex, OType1, OType2, ViolationDetected, EMsg);
  return SUCCESS;
}

int __KPolicyAdjustSingleGUsage(kgpu_t *P, long Usage, int ParIndex, KXMLOTypeEnum OType1,
                                KXMLOTypeEnum OType2, unsigned char *ViolationDetected,
                                char *EMsg)
{
  if (P == nullptr || ParIndex < 0 || ParIndex >= KMAX_PAR)
    return SUCCESS;
  unsigned long &U = P->Usage[ParIndex];

  // The slot is unsigned: a removal past zero leaves zero instead of wrapping to a huge
  // usage that would block the resource for good.
  if (Usage >= 0) {
    U += static_cast<unsigned long>(Usage);
    return SUCCESS;
  }
  unsigned long Take = static_cast<unsigned long>(-(Usage + 1)) + 1;
  if (Take <= U) {
    U -= Take;
    return SUCCESS;
  }
  U = 0;
  if (ViolationDetected != nullptr && (P->SLimit[ParIndex] > 0 || P->HLimit[ParIndex] > 0)) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "INFO:    Violates %s[%s] MAXGRES\n", __KOTypeName(OType1),
               __KOTypeName(OType2));
    *ViolationDetected = TRUE;
  }
  return SUCCESS;
}

// What one adjustment adds to each kind of every record it visits, worked out once: Count
// times the consumption of each kind, 0 for a kind the job's QoS exempts; the generic
// resources, which count per resource, only flagged.
struct __kpolicydelta_t {
  long D[kptLAST] = {};
  bool GRes = false;
  // The kinds an adjustment touches, in kind order: those with a delta, and the generic
  // resources when flagged. The same deltas go to every record a job counts in.
  int Kinds[kptLAST] = {};
  int KindCount = 0;
};

static void __KPolicyDeltas(const kjob_t *J, const kpc_t *PConsumed, int Count,
                            __kpolicydelta_t *Out)
{
  const kqos_t *Q = (J != nullptr) ? J->Credential.Q : nullptr;
  // The consumption of each kind as KPCGetCount gives it, read once from the record (this
  // runs for every active job of every pass).
  long Per[kptLAST] = {};
  Per[kptMaxJob] = PConsumed->Job;
  Per[kptMaxNode] = PConsumed->Node;
  Per[kptMaxPE] = PConsumed->PE;
  Per[kptMaxProc] = PConsumed->Proc;
  Per[kptMaxPS] = PConsumed->PS;
  Per[kptMaxWC] = PConsumed->WC;
  Per[kptMaxMem] = PConsumed->Mem;
  Per[kptMaxArrayJob] = PConsumed->ArrayJob;
  for (int K = kptNONE; K < kptLAST; K++) {
    // Usage a QoS exempts from limits counts nowhere.
    if (Q != nullptr && bmisset(&Q->ExemptFromLimits, K))
      continue;
    if (K == kptMaxGRes) {
      Out->GRes = PConsumed->GRes.GetSum() != 0;
      if (Out->GRes)
        Out->Kinds[Out->KindCount++] = K;
      continue;
    }
    // 64-bit: processor-seconds of one large job already exceed 32 bits.
    Out->D[K] = static_cast<long>(Count) * Per[K];
    if (Out->D[K] != 0)
      Out->Kinds[Out->KindCount++] = K;
  }
}

static void __KPolicyAdjustGRes(kpu_t *P, const kpc_t *PConsumed, int Count, bool PerPar,
                                int ParIndex, unsigned char *ViolationDetected, char *EMsg);

// Adds the deltas to every kind of P, in kind order, in slot 0 and (1 to 31) slot ParIndex.
static void __KPolicyAdjustDeltas(kpu_t *P, const __kpolicydelta_t &D, const kpc_t *PConsumed,
                                  int Count, int ParIndex, unsigned char *ViolationDetected,
                                  char *EMsg)
{
  const bool PerPar = (ParIndex > 0 && ParIndex < KMAX_PAR);
  for (int I = 0; I < D.KindCount; I++) {
    const int K = D.Kinds[I];
    if (K == kptMaxGRes) {
      if (P->GLimit != nullptr)
        __KPolicyAdjustGRes(P, PConsumed, Count, PerPar, ParIndex, ViolationDetected, EMsg);
      continue;
    }
    const long Delta = D.D[K];
    // Kind and slots are in range: the record's slots are adjusted in place.
    auto Kind = static_cast<KActivePolicyTypeEnum>(K);
    __KPolicyAdjustSlot(P, Delta, Kind, 0, kxoNONE, kxoNONE, ViolationDetected, EMsg);
    if (PerPar)
      __KPolicyAdjustSlot(P, Delta, Kind, ParIndex, kxoNONE, kxoNONE, ViolationDetected, EMsg);
  }
}

int __KPolicyAdjustUsage(const kjob_t *J, kpu_t *P, const kpc_t *PConsumed, int Count,
                         int ParIndex, unsigned char *ViolationDetected, char *EMsg)
{
  if (P == nullptr || PConsumed == nullptr)
    return FAILURE;
  __kpolicydelta_t D;
  __KPolicyDeltas(J, PConsumed, Count, &D);
  __KPolicyAdjustDeltas(P, D, PConsumed, Count, ParIndex, ViolationDetected, EMsg);
  return SUCCESS;
}

// The generic resources of PConsumed into the entries of P's table that have a limit.
static void __KPolicyAdjustGRes(kpu_t *P, const kpc_t *PConsumed, int Count, bool PerPar,
                                int ParIndex, unsigned char *ViolationDetected, char *EMsg)
{
  for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size; G++) {
    const char *Name = KGRes.Name[G];
    if (Name == nullptr || Name[0] == '\0')
      break;
    long Delta = static_cast<long>(Count) * PConsumed->GRes.GetIndexCount(G);
    if (Delta == 0)
      continue;
    void *V = nullptr;
    if (KUHTGetCI(P->GLimit, Name, &V, nullptr) == FAILURE || V == nullptr)
      continue;
    kgpu_t *GP = static_cast<kgpu_t *>(V);
    __KPolicyAdjustSingleGUsage(GP, Delta, 0, kxoNONE, kxoNONE, ViolationDetected, EMsg);
    if (PerPar)
      __KPolicyAdjustSingleGUsage(GP, Delta, ParIndex, kxoNONE, kxoNONE, ViolationDetected, EMsg);
  }
}

// -- gathering the records of a job

// The credential slots in adjustment order (user, group, account, class, QoS).
enum { __kcUser = 0, __kcGroup, __kcAcct, __kcClass, __kcQOS, __kcLAST };

// The job's credential in slot C: its name (the leading member of each record) and limit
// set; false when the job has none there.
static bool __KJobCred(const kjob_t *J, int C, const char **Name, kcredl_t **L)
{
  const kcred_t &Cr = J->Credential;
  switch (C) {
  case __kcUser:
    if (Cr.U == nullptr)
      return false;
    *Name = Cr.U->Name;
    *L = &Cr.U->L;
    return true;
  case __kcGroup:
    if (Cr.G == nullptr)
      return false;
    *Name = Cr.G->Name;
    *L = &Cr.G->L;
    return true;
  case __kcAcct:
    if (Cr.A == nullptr)
      return false;
    *Name = Cr.A->Name;
    *L = &Cr.A->L;
    return true;
  case __kcClass:
    if (Cr.C == nullptr)
      return false;
    *Name = Cr.C->Name;
    *L = &Cr.C->L;
    return true;
  case __kcQOS:
    if (Cr.Q == nullptr)
      return false;
    *Name = Cr.Q->Name;
    *L = &Cr.Q->L;
    return true;
  default:
    return false;
  }
}

// The pairing tables of a limit set by credential slot, active then idle, as
// KLimitGetPairTable gives them for the slot's type.
static khash_t kcredl_t::*const __KPairTables[2][__kcLAST] = {
    {&kcredl_t::UserActivePolicy, &kcredl_t::GroupActivePolicy, &kcredl_t::AcctActivePolicy,
     &kcredl_t::ClassActivePolicy, &kcredl_t::QOSActivePolicy},
    {&kcredl_t::UserIdlePolicy, &kcredl_t::GroupIdlePolicy, &kcredl_t::AcctIdlePolicy,
     &kcredl_t::ClassIdlePolicy, &kcredl_t::QOSIdlePolicy}};

static kpu_t *__KPairGet(const khash_t *HT, const char *Name)
{
  // KUHTIsInitialized without a call: most pairing tables were never made.
  if (HT == nullptr || HT->Table == nullptr || HT->HashSize <= 0)
    return nullptr;
  void *V = nullptr;
  if (KUHTGet(HT, Name, &V, nullptr) == FAILURE)
    return nullptr;
  return static_cast<kpu_t *>(V);
}

// The record of limit set L that LimitType counts in.
static kpu_t *__KLimitRecord(kcredl_t *L, bool Idle)
{
  if (L == nullptr)
    return nullptr;
  return Idle ? L->IdlePolicy : &L->ActivePolicy;
}

// Everything one adjustment carries from record to record.
struct __kadjust_t {
  const kjob_t *J;
  const kpc_t *PC;
  int Count;
  int Slot;
  unsigned char *VD;
  char *EMsg;
  const __kpolicydelta_t *D; // the deltas of J, PC and Count
};

static void __KAdjust(const __kadjust_t &A, kpu_t *P)
{
  if (P != nullptr)
    __KPolicyAdjustDeltas(P, *A.D, A.PC, A.Count, A.Slot, A.VD, A.EMsg);
}

// The job's own records and pairings, pairing type outermost (none first), then the
// records of the QoS's class entry, the fairshare-tree path, the templates and, for usage
// that is not idle, the containers.
static void __KAdjustJobRecords(const __kadjust_t &A, KLimitTypeEnum LimitType)
{
  const kjob_t *J = A.J;
  const bool Idle = (LimitType == klIdle);
  const char *Name[__kcLAST] = {};
  kcredl_t *L[__kcLAST] = {};
  bool Has[__kcLAST];
  for (int C = 0; C < __kcLAST; C++)
    Has[C] = __KJobCred(J, C, &Name[C], &L[C]);

  // The slots the job has a credential in, in slot order.
  int Own[__kcLAST];
  int OwnCount = 0;
  for (int C = 0; C < __kcLAST; C++)
    if (Has[C])
      Own[OwnCount++] = C;

  for (int I = 0; I < OwnCount; I++)
    __KAdjust(A, __KLimitRecord(L[Own[I]], Idle));
  for (int I2 = 0; I2 < OwnCount; I2++) {
    const int O2 = Own[I2];
    for (int I1 = 0; I1 < OwnCount; I1++) {
      const int O1 = Own[I1];
      if (O1 == O2)
        continue;
      __KAdjust(A, __KPairGet(&(L[O1]->*__KPairTables[Idle ? 1 : 0][O2]), Name[O2]));
    }
  }

  // The QoS's limits for one class sit in its per-user table under "class+<class>".
  if (Has[__kcQOS] && Has[__kcUser] && Has[__kcClass]) {
    char Key[KMAX_NAME + 8];
    snprintf(Key, sizeof(Key), "class+%s", Name[__kcClass]);
    __KAdjust(A, __KPairGet(KLimitGetPairTable(L[__kcQOS], kxoUser, Idle), Key));
  }

  if (J->FairShareTree != nullptr) {
    int P = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    const kxml_t *E = nullptr;
    if (P >= 1 && P < KMAX_PAR)
      E = J->FairShareTree[P];
    if (E == nullptr)
      E = J->FairShareTree[0];
    // Bounded by the tree depth; the guard stops a parent link that loops.
    for (int Depth = 0; E != nullptr && E->TData != nullptr && Depth < KMAX_BUFFER; Depth++) {
      __KAdjust(A, __KLimitRecord(E->TData->L, Idle));
      E = E->TData->Parent;
    }
  }

  for (const kln_t *List : {J->TStats, J->TSets}) {
    for (const kln_t *N = List; N != nullptr; N = N->Next) {
      const kjob_t *T = static_cast<const kjob_t *>(N->Ptr);
      if (T != nullptr && T->ExtensionData != nullptr)
        __KAdjust(A, __KLimitRecord(&T->ExtensionData->L, Idle));
    }
  }

  int VCCount = 0;
  if (!Idle && KJobDirGetVCThrottleCount(J, &VCCount) == SUCCESS && VCCount > 0) {
    for (const kln_t *N = J->ParentVCs; N != nullptr; N = N->Next) {
      void *V = nullptr;
      if (N->Ptr != nullptr &&
          KVCDirGetDynamicAttr(static_cast<const kvc_t *>(N->Ptr), kvcaThrottlePolicies, &V,
                            kdfOther) == SUCCESS)
        __KAdjust(A, static_cast<kpu_t *>(V));
    }
  }
}

int KPolicyAdjustUsage(const kjob_t *J, const krsv_t *R, const kpar_t *Partition,
                       KLimitTypeEnum LimitType, kpu_t *PU, KXMLOTypeEnum OIndex, int Count,
                       char *EMsg, unsigned char *ViolationDetected)
{
  KLOG(7, fSCHED, klTRACE3, "%s(%s,%s,%s,%d,%d)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", (R != nullptr) ? R->Name : "NULL",
       (Partition != nullptr) ? Partition->Name : "NULL", static_cast<int>(LimitType), Count);
  if (J != nullptr && J->Req[0] == nullptr)
    return FAILURE;
  if (J == nullptr && (R == nullptr || PU == nullptr))
    return FAILURE;
  if (PU != nullptr && (OIndex < kxoNONE || OIndex >= kxoLAST))
    return FAILURE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';

  kpc_t PC;
  int Slot = 0;
  if (J != nullptr) {
    KPCFromJob(J, &PC);
    if (PU == nullptr) {
      if (Partition != nullptr && Partition->Index >= 1)
        Slot = Partition->Index;
      else
        Slot = J->Req[0]->PtIndex;
    }
  } else {
    KPCFromRsv(R, &PC);
  }
  if (Slot < 0 || Slot >= KMAX_PAR)
    Slot = 0;

  unsigned char Local = FALSE;
  unsigned char *VD = (ViolationDetected != nullptr) ? ViolationDetected : &Local;
  *VD = FALSE;

  __kpolicydelta_t D;
  __KPolicyDeltas(J, &PC, Count, &D);
  __kadjust_t A{J, &PC, Count, Slot, VD, EMsg, &D};
  if (PU != nullptr) {
    __KAdjust(A, &PU[(OIndex == kxoALL) ? 0 : OIndex]);
    return SUCCESS;
  }
  __KAdjustJobRecords(A, LimitType);
  return SUCCESS;
}

int KPolicyAdjustActiveUsage(const kjob_t *J, kpu_t *GlobalPU, int Count)
{
  if (J == nullptr || GlobalPU == nullptr)
    return FAILURE;
  if (KLOGON(7, fSCHED))
    for (int Call = 0; Call < 2; Call++)
      KLOG(7, fSCHED, klTRACE3, "%s(%s,%s,%s,%d,%d)\n", "KPolicyAdjustUsage", J->Name, "NULL",
           "NULL", static_cast<int>(klActive), Count);
  if (J->Req[0] == nullptr)
    return FAILURE;

  kpc_t PC;
  KPCFromJob(J, &PC);
  int Slot = J->Req[0]->PtIndex;
  if (Slot < 0 || Slot >= KMAX_PAR)
    Slot = 0;
  __kpolicydelta_t D;
  __KPolicyDeltas(J, &PC, Count, &D);
  unsigned char Local = FALSE;
  __KAdjust(__kadjust_t{J, &PC, Count, 0, &Local, nullptr, &D}, &GlobalPU[0]);
  Local = FALSE;
  __KAdjustJobRecords(__kadjust_t{J, &PC, Count, Slot, &Local, nullptr, &D}, klActive);
  return SUCCESS;
}

int KPolicyAdjustIdleUsage(const kjob_t *J, const kpar_t *Partition, kpu_t *GlobalPU,
                           kpu_t *ParPU, int Count)
{
  if (J == nullptr)
    return FAILURE;
  if (KLOGON(7, fSCHED)) {
    const char *PName = (Partition != nullptr) ? Partition->Name : "NULL";
    for (const kpu_t *PU : {GlobalPU, ParPU})
      if (PU != nullptr)
        KLOG(7, fSCHED, klTRACE3, "%s(%s,%s,%s,%d,%d)\n", "KPolicyAdjustUsage", J->Name, "NULL",
             (PU == GlobalPU) ? KPar[0].Name : PName, static_cast<int>(klIdle), Count);
    KLOG(7, fSCHED, klTRACE3, "%s(%s,%s,%s,%d,%d)\n", "KPolicyAdjustUsage", J->Name, "NULL",
         PName, static_cast<int>(klIdle), Count);
  }
  if (J->Req[0] == nullptr)
    return FAILURE;

  kpc_t PC;
  KPCFromJob(J, &PC);
  int Slot = (Partition != nullptr && Partition->Index >= 1) ? Partition->Index
                                                              : J->Req[0]->PtIndex;
  if (Slot < 0 || Slot >= KMAX_PAR)
    Slot = 0;
  __kpolicydelta_t D;
  __KPolicyDeltas(J, &PC, Count, &D);
  unsigned char Local = FALSE;
  for (kpu_t *PU : {GlobalPU, ParPU}) {
    if (PU == nullptr)
      continue;
    Local = FALSE;
    __KAdjust(__kadjust_t{J, &PC, Count, 0, &Local, nullptr, &D}, PU);
  }
  Local = FALSE;
  __KAdjustJobRecords(__kadjust_t{J, &PC, Count, Slot, &Local, nullptr, &D}, klIdle);
  return SUCCESS;
}
