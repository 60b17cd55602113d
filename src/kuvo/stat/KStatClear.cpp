// Clearing usage and statistics of objects, types and the system (include/KStatClear.h).
//
// The per-poll clears write only records that hold something.
#include "KStatClear.h"

#include <algorithm>
#include <cstring>

#include "KClass.h"
#include "KCred.h"
#include "KFSTree.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KNode.h"
#include "KNodeTableEnd.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KStatProfile.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

// KUHTIsInitialized without a call: every limit set of every credential has ten tables,
// tested at each of the clears of an iteration, and most were never made.
static inline bool __KStatClearTableMade(const khash_t *HT)
{
  return HT != nullptr && HT->Table != nullptr && HT->HashSize > 0;
}

// Clears every usage record of a per-credential policy table, when the table exists.
static void __KStatClearPolicyTable(khash_t *HT)
{
  if (!__KStatClearTableMade(HT))
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  void *Obj = nullptr;
  while (KUHTIterate(HT, nullptr, &Obj, nullptr, &It) == SUCCESS)
    if (Obj != nullptr)
      KPUClearUsage(static_cast<kpu_t *>(Obj));
}

// Clears a policy record's generic-resource usage records, then the record itself.
static void __KStatClearPolicy(kpu_t *P)
{
  if (P == nullptr)
    return;
  if (P->GLimit != nullptr && __KStatClearTableMade(P->GLimit)) {
    khashiter_t It;
    KUHTIterInit(&It);
    void *Obj = nullptr;
    while (KUHTIterate(P->GLimit, nullptr, &Obj, nullptr, &It) == SUCCESS)
      if (Obj != nullptr)
        KGPUClearUsage(static_cast<kgpu_t *>(Obj));
  }
  KPUClearUsage(P);
}

// The object type's name for the trace lines.
static const char *__KStatClearTypeName(KXMLOTypeEnum OType)
{
  return (OType > kxoNONE && OType < kxoLAST && KXO[OType] != nullptr) ? KXO[OType] : "NONE";
}

// Whether a slot's record is in use: a free (empty) or deleted ("\1") slot has nothing to
// clear. Tested here, before the call, since most slots of the fixed tables are free.
static bool __KStatClearInUse(const char *Name)
{
  return Name != nullptr && Name[0] != '\0' && Name[0] != '\1';
}

// A slot count bounded by the table's capacity: a configured size that is unset or larger
// than the table falls back to the capacity.
static int __KStatClearSlots(KXMLOTypeEnum OType, int Capacity)
{
  int M = KSched.M[OType];
  return (M > 0 && M <= Capacity) ? M : Capacity;
}

// How many slots ahead of the node being cleared the node walk names the next one.
static constexpr int __KStatClearAhead = 8;

// TRUE while KStatClearUsageButNodeCounters runs: the node counters are left to its caller.
static bool __KStatClearNodesOwed = false;

int KStatNodeCounterSlots()
{
  return std::min(KSched.M[kxoNode], KNodeTableEnd());
}

kbool_t KStatNodeClearIsTraced()
{
  return KLOGON(7, fSTAT) ? TRUE : FALSE;
}

// Clears C unless it already holds a fresh record's bytes (clearing would not change it):
// the matrix is zero-filled static storage, most of it never written, and is cleared at
// start-up; writing it would back every page of it.
static void __KStatClearCell(kust_t &C)
{
  static const kust_t Fresh{};
  if (memcmp(static_cast<const void *>(&C), static_cast<const void *>(&Fresh), sizeof(kust_t)) != 0)
    C.Clear();
}

void KStatClearMatrix()
{
  // Every row, including the last one that the largest walltime step lands in.
  for (auto &Row : KStat.Grid)
    for (kust_t &C : Row)
      __KStatClearCell(C);
  for (kust_t &C : KStat.RTotal)
    __KStatClearCell(C);
  for (kust_t &C : KStat.CTotal)
    __KStatClearCell(C);
}

int KStatClearObjectUsage(kcredl_t *L, kust_t *S, const char *Name, KXMLOTypeEnum OType,
                          kbool_t JobTotals, kbool_t Active, kbool_t Idle, kbool_t System)
{
  if (Name == nullptr || Name[0] == '\0' || Name[0] == '\1')
    return SUCCESS;
  const char *TName = __KStatClearTypeName(OType);

  KLOG(7, fSTAT, klTRACE1, "clearing usage stats for %s %s - %s%s%s%s%s\n", TName, Name,
       (L != nullptr && KUHTIsInitialized(&L->AcctActivePolicy) == TRUE) ? " APA" : "",
       (L != nullptr && KUHTIsInitialized(&L->UserActivePolicy) == TRUE) ? " APU" : "",
       (L != nullptr && KUHTIsInitialized(&L->ClassActivePolicy) == TRUE) ? " APC" : "",
       (L != nullptr && KUHTIsInitialized(&L->GroupActivePolicy) == TRUE) ? " APG" : "",
       (L != nullptr && KUHTIsInitialized(&L->QOSActivePolicy) == TRUE) ? " APQ" : "");

  if (L != nullptr && JobTotals == TRUE) {
    int Last = (KSched.PerPartitionScheduling == TRUE) ? KMAX_PAR - 1 : 0;
    for (int P = 0; P <= Last; P++) {
      if (L->TotalJobs[P] != 0)
        KLOG(7, fSTAT, klTRACE1,
             "clearing total jobs usage stats (partition %s) for %s %s total jobs %d\n",
             KPar[P].Name, TName, Name, static_cast<int>(L->TotalJobs[P]));
      L->TotalJobs[P] = 0;
    }
  }

  if (L != nullptr && Active == TRUE) {
    __KStatClearPolicy(&L->ActivePolicy);
    __KStatClearPolicyTable(&L->AcctActivePolicy);
    __KStatClearPolicyTable(&L->UserActivePolicy);
    __KStatClearPolicyTable(&L->ClassActivePolicy);
    __KStatClearPolicyTable(&L->GroupActivePolicy);
    __KStatClearPolicyTable(&L->QOSActivePolicy);
  }

  if (L != nullptr && Idle == TRUE) {
    __KStatClearPolicy(L->IdlePolicy);
    __KStatClearPolicyTable(&L->UserIdlePolicy);
    __KStatClearPolicyTable(&L->AcctIdlePolicy);
    __KStatClearPolicyTable(&L->GroupIdlePolicy);
    __KStatClearPolicyTable(&L->ClassIdlePolicy);
    __KStatClearPolicyTable(&L->QOSIdlePolicy);
  }

  if (S != nullptr && System == TRUE) {
    // Clearing drops the interval array without freeing it; it is kept here and remade by
    // the forced profile start, so the old intervals are released rather than lost.
    kust_t **Intervals = S->IStat;
    S->Clear();
    S->IStat = Intervals;
    KStatPInitialize(S, (Intervals != nullptr) ? TRUE : FALSE, ksoCred);
  }
  return SUCCESS;
}

int KStatClearGCredUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                         kbool_t JobTotals)
{
  khash_t *HT = nullptr;
  switch (OType) {
  case kxoUser:
    HT = &KUserHT;
    break;
  case kxoGroup:
    HT = &KGroupHT;
    break;
  case kxoAcct:
    HT = &KAcctHT;
    break;
  default:
    return FAILURE;
  }
  if (KUHTIsInitialized(HT) != TRUE)
    return SUCCESS;
  khashiter_t It;
  KUHTIterInit(&It);
  void *Obj = nullptr;
  while (KUHTIterate(HT, nullptr, &Obj, nullptr, &It) == SUCCESS) {
    kgcred_t *C = static_cast<kgcred_t *>(Obj);
    if (C != nullptr)
      KStatClearObjectUsage(&C->L, &C->Stat, C->Name, OType, JobTotals, Active, Idle, System);
  }
  return SUCCESS;
}

int KStatClearOtherUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                         kbool_t JobTotals)
{
  switch (OType) {
  case kxoClass:
    for (int I = 0, N = __KStatClearSlots(kxoClass, KMAX_CLASS); I < N; I++)
      if (__KStatClearInUse(KClass[I].Name))
        KStatClearObjectUsage(&KClass[I].L, &KClass[I].Stat, KClass[I].Name, OType, JobTotals,
                              Active, Idle, System);
    break;
  case kxoQOS:
    for (int I = 0, N = __KStatClearSlots(kxoQOS, KMAX_QOS); I < N; I++)
      if (__KStatClearInUse(KQOS[I].Name))
        KStatClearObjectUsage(&KQOS[I].L, &KQOS[I].Stat, KQOS[I].Name, OType, JobTotals,
                              Active, Idle, System);
    break;
  case kxoPar:
    for (int I = 0, N = __KStatClearSlots(kxoPar, KMAX_PAR + 1); I < N; I++)
      if (__KStatClearInUse(KPar[I].Name))
        KStatClearObjectUsage(&KPar[I].L, &KPar[I].S, KPar[I].Name, OType, JobTotals,
                              Active, Idle, System);
    break;
  case kxoNode:
    if (__KStatClearNodesOwed)
      break;
    for (int I = 0; I < KStatNodeCounterSlots(); I++) {
      // The usage of a node a few slots on starts loading (name and usage are all the walk
      // reads): on a large cluster the table is out of the caches from one walk to the next.
      if (const knode_t *Next = KNodeTableGet(I + __KStatClearAhead); Next != nullptr) {
        __builtin_prefetch(Next->Name);
        __builtin_prefetch(&Next->AP.Usage[0]);
        __builtin_prefetch(&Next->AP.Usage[std::size(Next->AP.Usage) - 1]);
      }
      knode_t *N = KNodeTableGet(I);
      if (N == nullptr || N->Name[0] == '\0')
        continue;
      KStatClearNodeCounters(N);
      // A node has no policy or statistics records here: the call only writes its trace line.
      if (KLOGON(7, fSTAT))
        KStatClearObjectUsage(nullptr, nullptr, N->Name, OType, JobTotals, Active, Idle, System);
    }
    break;
  case kxoSched:
    KStatClearObjectUsage(&KPar[0].L, nullptr, KSched.Name, OType, JobTotals, Active, Idle,
                          System);
    break;
  case kxoxTJob: {
    // Past the list's items there is no template (KTJobGet gives null there).
    for (int I = 0; I < KTJob.NumItems; I++) {
      kjob_t *TJ = KTJobGet(I);
      if (TJ == nullptr || TJ->ExtensionData == nullptr)
        continue;
      KStatClearObjectUsage(&TJ->ExtensionData->L, nullptr, TJ->Name, OType, JobTotals,
                              Active, Idle, System);
    }
    break;
  }
  default:
    break;
  }
  return SUCCESS;
}

int KStatClearUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                    kbool_t KeepCounts, kbool_t JobTotals)
{
  KLOG(7, fSTAT, klTRACE1, "%s(%s,%s,%s)\n", __func__, __KStatClearTypeName(OType),
       (KeepCounts == TRUE) ? "TRUE" : "FALSE", (JobTotals == TRUE) ? "TRUE" : "FALSE");

  if (KeepCounts != TRUE) {
    KStat.IdleJobs = 0;
    KStat.EligibleJobs = 0;
  }

  static constexpr KXMLOTypeEnum Order[] = {kxoUser, kxoGroup, kxoAcct, kxoQOS,  kxoClass,
                                            kxoPar,  kxoNode,  kxoSched, kxoxTJob};
  for (KXMLOTypeEnum T : Order) {
    bool Take = (OType == kxoALL) || (OType == kxoNONE && T != kxoNode) || (OType == T);
    if (!Take)
      continue;
    KLOG(7, fSTAT, klTRACE1, "clearing usage stats for %s objects\n", __KStatClearTypeName(T));
    if (T == kxoUser || T == kxoGroup || T == kxoAcct)
      KStatClearGCredUsage(T, Active, Idle, System, JobTotals);
    else
      KStatClearOtherUsage(T, Active, Idle, System, JobTotals);
  }

  if (KSched.FSTreeDepth > 0 && (OType == kxoNONE || OType == kxoALL))
    KFSTreeStatClearUsage(Active == TRUE, Idle == TRUE, JobTotals == TRUE);

  KVCDirStatClearUsage(Active, Idle, JobTotals);

  if (System == TRUE) {
    KStat.SuccessfulPH = 0.0;
    KStat.TotalPHAvailable = 0.0;
    KStat.TotalPHBusy = 0.0;
    KStat.TotalPHDed = 0.0;
    KStat.SuccessfulJobsCompleted = 0;
    KStatClearMatrix();
    KStat.MinEff = 100.0;
    KStat.MinEffIteration = 0;
  }
  return SUCCESS;
}

int KStatClearUsageButNodeCounters(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle,
                                   kbool_t System, kbool_t KeepCounts, kbool_t JobTotals)
{
  __KStatClearNodesOwed = true;
  const int rc = KStatClearUsage(OType, Active, Idle, System, KeepCounts, JobTotals);
  __KStatClearNodesOwed = false;
  return rc;
}
