// Policy usage records: creation, initialisation, copies, pairing lookup, release, and the
// consumption of a job or reservation.
#include "KPolicy.h"

#include <cstring>
#include <new>

#include "KCredGen.h"
#include "KJobDir.h"
#include "KJobPE.h"
#include "KStat.h"
#include "KUBitmap.h"
#include "KUSat.h"
#include "KUHash.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Indexed by the policy kind, so the order must follow the kpt enum. The assertion below checks
// the number of entries, with one extra for the closing null, but not their order.
const char *KPolicyType[] = {"[NONE]", "MAXJOB", "MAXNODE", "MAXPE",   "MAXPROC",     "MAXPS",
                             "MAXWC",  "MAXMEM", "MAXGRES", "MAXARRAYJOB", nullptr};
static_assert(sizeof(KPolicyType) / sizeof(KPolicyType[0]) == kptLAST + 1);
// Uses the same index as KPolicyType, so a new kind needs an entry at the same place in both.
const char *KIdlePolicyType[] = {"[NONE]",  "MAXIJOB",  "MAXINODE", "MAXIPE",
                                 "MAXIPROC", "MAXIPS",  "MAXIWC",   "MAXIMEM",
                                 "MAXIGRES", "MAXIARRAYJOB", nullptr};
static_assert(sizeof(KIdlePolicyType) / sizeof(KIdlePolicyType[0]) == kptLAST + 1);

// Frees one kgpu_t held in a GLimit table.
static int __KGPUFree(void **GP)
{
  // Has the void ** form that the hash table calls to free an entry.
  return KUFree(GP);
}

// Frees the GLimit table of P with its entries.
static void __KPUFreeGLimit(kpu_t *P)
{
  if (P == nullptr || P->GLimit == nullptr)
    return;
  // The entries go first, then the table object. It is released with delete because KPUCopyGLimit
  // makes it with new.
  KUHTFree(P->GLimit, TRUE, __KGPUFree);
  delete P->GLimit;
  P->GLimit = nullptr;
}

// Fills every limit of P with Value and clears the usage.
static void __KPUSetAll(kpu_t *P, long Value)
{
  // GLimit is not touched here: a record that has one keeps its entries and their limits.
  for (int K = 0; K < kptLAST; K++) {
    for (int I = 0; I < KMAX_PAR; I++) {
      P->Usage[K][I] = 0;
      P->SLimit[K][I] = Value;
      P->HLimit[K][I] = Value;
    }
  }
}

// Returns a table inside L, so the caller must not free it. Types without a pair table give null,
// which KLimitGetKPU turns into FAILURE.
khash_t *KLimitGetPairTable(kcredl_t *L, KXMLOTypeEnum OType, bool Idle)
{
  switch (OType) {
  case kxoUser:
    return Idle ? &L->UserIdlePolicy : &L->UserActivePolicy;
  case kxoGroup:
    return Idle ? &L->GroupIdlePolicy : &L->GroupActivePolicy;
  case kxoAcct:
    return Idle ? &L->AcctIdlePolicy : &L->AcctActivePolicy;
  case kxoClass:
    return Idle ? &L->ClassIdlePolicy : &L->ClassActivePolicy;
  case kxoQOS:
    return Idle ? &L->QOSIdlePolicy : &L->QOSActivePolicy;
  default:
    return nullptr;
  }
}

// -- records

int KPUCreate(kpu_t **PUP)
{
  if (PUP == nullptr)
    return FAILURE;
  *PUP = nullptr;
  // The zeroed memory matters: KPUInitialize does not set GLimit or Ptr, and KPUFree would follow
  // a stray GLimit.
  kpu_t *P = (kpu_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kpu_t));
  if (P == nullptr)
    return FAILURE;
  KPUInitialize(P);
  *PUP = P;
  return SUCCESS;
}

int KPUInitialize(kpu_t *PU)
{
  if (PU == nullptr)
    return FAILURE;
  __KPUSetAll(PU, -1);
  PU->Inherited = FALSE;
  return SUCCESS;
}

int KPUInitializeOverride(kpu_t *PU)
{
  if (PU == nullptr)
    return FAILURE;
  // Override records start with limits of 0 where ordinary ones start with -1. Inherited is left
  // as it was.
  __KPUSetAll(PU, 0);
  return SUCCESS;
}

int KPUClearUsage(kpu_t *P)
{
  if (P == nullptr)
    return FAILURE;
  memset(P->Usage, 0, sizeof(P->Usage));
  return SUCCESS;
}

int KGPUClearUsage(kgpu_t *P)
{
  if (P == nullptr)
    return FAILURE;
  memset(P->Usage, 0, sizeof(P->Usage));
  return SUCCESS;
}

int KGPUInitialize(kgpu_t *GPU)
{
  if (GPU == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_PAR; I++) {
    GPU->Usage[I] = 0;
    GPU->SLimit[I] = -1;
    GPU->HLimit[I] = -1;
  }
  return SUCCESS;
}

int KGPUCopy(kgpu_t *D, const kgpu_t *S)
{
  if (D == nullptr || S == nullptr)
    return FAILURE;
  // Only the limits are copied; D keeps its own usage.
  memcpy(D->SLimit, S->SLimit, sizeof(D->SLimit));
  memcpy(D->HLimit, S->HLimit, sizeof(D->HLimit));
  return SUCCESS;
}

int KPUCopy(kpu_t *D, const kpu_t *S)
{
  if (D == nullptr || S == nullptr)
    return FAILURE;
  // Set before the test for D == S, so copying a record onto itself still marks it as inherited.
  // The early return then keeps memcpy from getting overlapping memory, which it does not allow.
  D->Inherited = TRUE;
  if (D == S)
    return SUCCESS;
  memcpy(D->SLimit, S->SLimit, sizeof(D->SLimit));
  memcpy(D->HLimit, S->HLimit, sizeof(D->HLimit));
  // A failure here leaves the plain limits already copied into D.
  if (S->GLimit != nullptr)
    return KPUCopyGLimit(D, S);
  return SUCCESS;
}

int KPUCopyGLimit(kpu_t *D, const kpu_t *S)
{
  if (D == nullptr || S == nullptr)
    return FAILURE;
  if (D == S || S->GLimit == nullptr || !KUHTIsInitialized(S->GLimit))
    return SUCCESS;
  // The table is made on first need. If its creation fails, the pointer goes back to null so that
  // no half-made table is left in D.
  if (D->GLimit == nullptr) {
    D->GLimit = new (std::nothrow) khash_t{};
    if (D->GLimit == nullptr || KUHTCreate(D->GLimit, -1) == FAILURE) {
      delete D->GLimit;
      D->GLimit = nullptr;
      return FAILURE;
    }
  }
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  char *Name = nullptr;
  void *V = nullptr;
  while (KUHTIterate(S->GLimit, &Name, &V, nullptr, &Iter) == SUCCESS) {
    // Entries D already has win: if D limits gpu to 4 and S has gpu 8 and ssd 2, D keeps 4 for gpu
    // and gains ssd 2. Usage of the new entries starts at zero.
    if (V == nullptr || KUHTGetCI(D->GLimit, Name, nullptr, nullptr) == SUCCESS)
      continue;
    kgpu_t *G = (kgpu_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t));
    // Entries added before a failure stay in D and are freed along with it.
    if (G == nullptr)
      return FAILURE;
    KGPUCopy(G, static_cast<const kgpu_t *>(V));
    if (KUHTAddCI(D->GLimit, Name, G, nullptr, __KGPUFree) == FAILURE) {
      // The table did not take the entry, so it is still owned here.
      KUFree(&G);
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Takes void ** so that it can serve as the free function of the pair tables. The object behind
// Ptr is not owned by the record and is left alone.
int KPUFree(void **PUP)
{
  if (PUP == nullptr || *PUP == nullptr)
    return SUCCESS;
  kpu_t *P = static_cast<kpu_t *>(*PUP);
  __KPUFreeGLimit(P);
  return KUFree(PUP);
}

// Typed form for the owned record pointers of a limit set.
static void __KPUFreeP(kpu_t **P)
{
  // KPUFree can only clear this local copy, so the caller's pointer is set to null separately.
  void *V = *P;
  KPUFree(&V);
  *P = nullptr;
}

// Looks up the record for O and makes it on first use, so a lookup may add to the table. After a
// failure *P is null whenever P was given.
int KLimitGetKPU(kcredl_t *L, void *O, KXMLOTypeEnum OType, KLimitTypeEnum LimitType, kpu_t **P)
{
  if (P != nullptr)
    *P = nullptr;
  if (L == nullptr || O == nullptr || P == nullptr)
    return FAILURE;
  if (LimitType != klActive && LimitType != klIdle)
    return FAILURE;
  khash_t *HT = KLimitGetPairTable(L, OType, LimitType == klIdle);
  if (HT == nullptr)
    return FAILURE;

  // Every credential record begins with its name.
  const char *Name = static_cast<const char *>(O);
  // This relies on the name being stored in the record itself as its first member; a pointer to a
  // name there would be read as text. An empty name cannot serve as a key.
  if (Name[0] == '\0')
    return FAILURE;

  void *Found = nullptr;
  if (KUHTGet(HT, Name, &Found, nullptr) == SUCCESS && Found != nullptr) {
    *P = static_cast<kpu_t *>(Found);
    return SUCCESS;
  }
  kpu_t *New = nullptr;
  if (KPUCreate(&New) == FAILURE)
    return FAILURE;
  // Refers back to the credential without owning it.
  New->Ptr = O;
  if (KUHTAdd(HT, Name, New, nullptr, KPUFree) == FAILURE) {
    void *V = New;
    KPUFree(&V);
    return FAILURE;
  }
  *P = New;
  return SUCCESS;
}

void KLimitDestroy(kcredl_t &L)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  // ActivePolicy is part of L itself, so only its table is released. The other records are
  // separate allocations and go as a whole.
  __KPUFreeGLimit(&L.ActivePolicy);
  __KPUFreeP(&L.IdlePolicy);
  __KPUFreeP(&L.JobPolicy);
  __KPUFreeP(&L.RsvPolicy);
  __KPUFreeP(&L.RsvActivePolicy);
  KJobDirDestroy(&L.JobDefaults);
  KJobDirDestroy(&L.JobSet);
  __KPUFreeP(&L.OverrideActivePolicy);
  __KPUFreeP(&L.OverrideIdlePolicy);
  __KPUFreeP(&L.OverrideJobPolicy);

  // The records go; each table stays usable (KUHTAdd rebuilds its buckets).
  khash_t *Tables[] = {&L.UserActivePolicy, &L.GroupActivePolicy, &L.AcctActivePolicy,
                       &L.ClassActivePolicy, &L.QOSActivePolicy,  &L.UserIdlePolicy,
                       &L.GroupIdlePolicy,  &L.AcctIdlePolicy,   &L.ClassIdlePolicy,
                       &L.QOSIdlePolicy};
  for (khash_t *HT : Tables)
    KUHTFree(HT, TRUE, KPUFree);

  for (int I = 0; I <= KMAX_PAR; I++) {
    KJobDirDestroy(&L.JobMaximums[I]);
    KJobDirDestroy(&L.JobMinimums[I]);
  }
}

// -- consumption

int KPCFromJob(const kjob_t *J, kpc_t *P)
{
  // Null input counts as success and leaves P as it was. ArrayJob is written only for array jobs,
  // so P should come in cleared.
  if (J == nullptr || P == nullptr)
    return SUCCESS;
  const bool Active = (J->State == kjsStarting || J->State == kjsRunning);
  const kreq_t *RQ = J->Req[0];

  P->WC = Active ? J->RemainingTime : J->WCLimit;
  // A negative wall time would pass every maximum: it counts as the longest one.
  if (P->WC < 0)
    P->WC = KMAX_TIME;
  P->Job = 1;
  P->Proc = J->TotalProcCount;

  if (Active) {
    P->Node = J->Alloc.NC;
  } else if (J->Request.NC > 0) {
    P->Node = J->Request.NC;
  } else {
    long PPN = (KPar[0].MaxPPN > 0) ? KPar[0].MaxPPN : 1;
    // A job that names no nodes is estimated from its tasks: 3 tasks with a MaxPPN of 8 divide to
    // 0, which is raised to 1 so that no job weighs zero nodes.
    P->Node = J->Request.TC / PPN;
    if (P->Node <= 0)
      P->Node = 1;
  }

  // Taken from the first requirement only. The saturating product stops at the end of the range of
  // long, so a huge request cannot wrap round to a small or negative weight.
  P->Mem = (RQ != nullptr) ? KUSatMul(static_cast<long>(RQ->DRes.Mem), static_cast<long>(RQ->TaskCount)) : 0;

  // Whole-node jobs under NODEALLOCMAXPS weigh the nodes they hold, not their processors.
  if (RQ != nullptr && RQ->NAccessPolicy == knacSingleJob &&
      bmisset(&KSched.Flags, kschedfNodeAllocMaxPS))
    P->PS = KUSatMul(P->Node, P->WC);
  else
    P->PS = KUSatMul(P->Proc, P->WC);

  double PE = 0.0;
  KJobGetPE(J, nullptr, &KPar[0], &PE);
  P->PE = KUSatFromDouble<long>(PE);

  KJobDirGetTotalGRes(J, &P->GRes);

  if (bmisset(&J->IFlags, kjifIsArrayJob))
    P->ArrayJob = 1;
  return SUCCESS;
}

// PE and ArrayJob are not written for a reservation; those counts stay as the caller set them.
int KPCFromRsv(const krsv_t *R, kpc_t *P)
{
  if (R == nullptr || P == nullptr)
    return SUCCESS;
  P->Job = 1;
  if (R->AllocPC > 0)
    P->Proc = R->AllocPC;
  else if (R->DRes.Procs > 0 && R->ReqTC != 0)
    P->Proc = R->DRes.Procs;
  else
    P->Proc = 1;
  // The larger count is used, so a reservation still short of its nodes weighs what it asked for:
  // 4 requested and 2 allocated count as 4.
  P->Node = (R->ReqNC > R->AllocNC) ? R->ReqNC : R->AllocNC;

  // Times are unsigned: a reservation that ends before it starts weighs no time at all
  // rather than an enormous one.
  P->WC = (R->EndTime > R->StartTime) ? static_cast<long>(R->EndTime - R->StartTime) : 0;
  // Needs Proc and WC from above, so it has to stay after both.
  P->PS = P->Proc * P->WC;
  P->Mem = R->ReqMemory;
  P->GRes.Copy(R->DRes.GenericRes);
  return SUCCESS;
}

// Generic resources are held as a set in P->GRes and have no single count here. They and unknown
// kinds give 0.
long KPCGetCount(const kpc_t *P, int Kind)
{
  switch (Kind) {
  case kptMaxJob:
    return P->Job;
  case kptMaxNode:
    return P->Node;
  case kptMaxPE:
    return P->PE;
  case kptMaxProc:
    return P->Proc;
  case kptMaxPS:
    return P->PS;
  case kptMaxWC:
    return P->WC;
  case kptMaxMem:
    return P->Mem;
  case kptMaxArrayJob:
    return P->ArrayJob;
  default:
    return 0;
  }
}
