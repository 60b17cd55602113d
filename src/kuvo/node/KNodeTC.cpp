// Node task capacity (include/KNodeTC.h).
//
// Requests of processors and memory only take a shorter exact count (KNodeTCUseProcMem switches it
// off for comparisons).
#include "KNodeTC.h"

#include <algorithm>
#include <vector>

#include "KLog.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KULL.h"
#include "kuvo-global.h"

#define __TC_MAX 999999 // the count when nothing limits it

// Rows of the four base amounts, in the order they are checked.
struct __tckind_t {
  int kcres_t::*Field;
  KResourceTypeEnum Type;
  KAllocRejEnum Reason;
  const char *Name;
};
static const __tckind_t __Kinds[] = {{&kcres_t::Procs, krProc, karCPU, "PROC"},
                                     {&kcres_t::Mem, krMem, karMemory, "MEM"},
                                     {&kcres_t::Swap, krSwap, karSwap, "SWAP"},
                                     {&kcres_t::Disk, krDisk, karDisk, "DISK"}};

static void __SetReason(int *RIndex, KAllocRejEnum R)
{
  if (RIndex != nullptr)
    *RIndex = R;
}

// The generic-resource policy: slot 0 only (the node's, then the global partition's).
static KResourceAvailabilityPolicyEnum __GResPolicy(const knode_t *N)
{
  if (N != nullptr && N->NAvailPolicy[0] != krapNONE)
    return N->NAvailPolicy[0];
  return (KPar[0].NAvailPolicy[0] != krapNONE) ? KPar[0].NAvailPolicy[0] : krapCombined;
}

static bool __UseUtil(KResourceAvailabilityPolicyEnum P, bool Now)
{
  return Now && (P == krapUtilized || P == krapCombined);
}

static bool __UseDed(KResourceAvailabilityPolicyEnum P, bool Now)
{
  return Now && (P == krapCombined || P == krapDedicated);
}

// Largest configured and available file-system sizes; false when N has no file systems.
static bool __FSysDisk(const knode_t *N, int *C, int *A)
{
  if (N == nullptr || N->FSys == nullptr)
    return false;
  *C = 0;
  *A = 0;
  for (int I = 0; I < KMAX_FSYS && N->FSys->Name[I] != nullptr; I++) {
    *C = std::max(*C, N->FSys->CSize[I]);
    *A = std::max(*A, N->FSys->ASize[I]);
  }
  return true;
}

// How many times Req fits into Avail (0 when not once; INT_MAX for an empty request).
static int __Fit(const ksnl_t &Req, const ksnl_t &Avail)
{
  int C = 0;
  Req.HowManyFit(&Avail, &C);
  return C;
}

static bool __ProcMemUse = true;

void KNodeTCUseProcMem(bool Use)
{
  __ProcMemUse = Use;
}

bool KNodeTCProcMemInUse()
{
  return __ProcMemUse;
}

KResourceAvailabilityPolicyEnum KNodeGetAvailPolicy(const knode_t *N, KResourceTypeEnum RType)
{
  int R = (RType > krNONE && RType < KMAX_RESTYPE) ? RType : 0;
  if (N != nullptr) {
    if (N->NAvailPolicy[R] != krapNONE)
      return N->NAvailPolicy[R];
    if (N->NAvailPolicy[0] != krapNONE)
      return N->NAvailPolicy[0];
  }
  if (KPar[0].NAvailPolicy[R] != krapNONE)
    return KPar[0].NAvailPolicy[R];
  return (KPar[0].NAvailPolicy[0] != krapNONE) ? KPar[0].NAvailPolicy[0] : krapCombined;
}

// The count of KNodeGetTC for a request of processors and memory only, each a per-task
// amount (not the whole resource), with no generic resources and no trace wanted: the
// general count's steps for those two kinds (a kind asked 0 of is skipped there too).
static int __ProcMemTC(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg,
                       const kcres_t *Ded, const kcres_t *Req, bool Now, int MinTC, int *RIndex)
{
  int TC = __TC_MAX;
  for (int K = 0; K < 2; K++) {
    const __tckind_t &T = __Kinds[K];
    const int R = Req->*T.Field;
    if (R == 0)
      continue;
    const int C = Cfg->*T.Field;
    __SetReason(RIndex, T.Reason);
    if (C < R)
      return 0;
    const KResourceAvailabilityPolicyEnum P = Now ? KNodeGetAvailPolicy(N, T.Type) : krapNONE;
    int Free = __UseUtil(P, Now) ? Avl->*T.Field : C;
    if (__UseDed(P, Now))
      Free = std::min(Free, C - ((Ded != nullptr) ? Ded->*T.Field : 0));
    TC = std::min(TC, Free / R);
    if (TC < MinTC)
      return 0;
  }
  if (TC < MinTC) {
    __SetReason(RIndex, karGRes);
    return 0;
  }
  __SetReason(RIndex, karNONE);
  return TC;
}

int KNodeGetTC(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
               const kcres_t *Req, long Time, int MinTC, int *RIndex)
{
  __SetReason(RIndex, karNONE);
  if (Avl == nullptr || Cfg == nullptr || Req == nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "invalid parameters passed to KNodeGetTC()\n");
    return 0;
  }
  const bool Now = (Time <= KSched.Time);
  if (__ProcMemUse && Req->Swap == 0 && Req->Disk == 0 && Req->Procs != -1 && Req->Mem != -1 &&
      Req->GenericRes.count == nullptr && !KLOGON(7, fSCHED))
    return __ProcMemTC(N, Avl, Cfg, Ded, Req, Now, MinTC, RIndex);
  static const kcres_t Zero;
  if (Ded == nullptr)
    Ded = &Zero;
  const char *NName = (N != nullptr) ? N->Name : "NULL";

  // The file systems stand in for the disk amounts; walked only when disk is asked.
  int FSC = 0, FSA = 0;
  const bool HasFS = Req->Disk != 0 && __FSysDisk(N, &FSC, &FSA);

  int TC = __TC_MAX;
  for (const __tckind_t &K : __Kinds) {
    const int R = Req->*K.Field;
    if (R == 0)
      continue;
    int C = Cfg->*K.Field, A = Avl->*K.Field;
    const int D = Ded->*K.Field;
    if (K.Type == krDisk && HasFS) {
      C = FSC;
      A = FSA;
    }
    __SetReason(RIndex, K.Reason);
    if (C < R) {
      KLOG(7, fSCHED, klTRACE2, "inadequate %s (C:%d < R:%d)\n", K.Name, C, R);
      return 0;
    }
    // The policy only matters for a start now.
    const KResourceAvailabilityPolicyEnum P = Now ? KNodeGetAvailPolicy(N, K.Type) : krapNONE;
    const bool UseUtil = __UseUtil(P, Now), UseDed = __UseDed(P, Now);
    if (R == -1) {
      if (C < 1) {
        KLOG(7, fSCHED, klTRACE2, "cannot dedicate %s (C:%d == 0)\n", K.Name, C);
        return 0;
      }
      if (UseUtil && A != C) {
        KLOG(7, fSCHED, klTRACE2, "cannot dedicate %s (A:%d != C:%d)\n", K.Name, A, C);
        return 0;
      }
      if (UseDed && D > 0) {
        KLOG(7, fSCHED, klTRACE2, "cannot dedicate %s (D:%d != 0)\n", K.Name, D);
        return 0;
      }
      // The whole resource holds one task at most; it never raises a count that an earlier
      // kind already lowered below one.
      TC = std::min(TC, 1);
    } else {
      int Free = UseUtil ? A : C;
      if (UseDed)
        Free = std::min(Free, C - D);
      TC = std::min(TC, Free / R);
    }
    if (TC < MinTC) {
      KLOG(9, fSCHED, klDEBUG, "%s - TC '%d' < MinTC '%d'\n", NName, TC, MinTC);
      return 0;
    }
  }

  // Generic resources: the node's (or global) slot-0 policy. An empty request fits without
  // limit (the fit's count is INT_MAX), so only the minimum is left to test.
  if (Req->GenericRes.IsEmpty()) {
    if (TC < MinTC) {
      __SetReason(RIndex, karGRes);
      KLOG(9, fSCHED, klDEBUG, "TC '%d' < MinTC '%d'\n", TC, MinTC);
      return 0;
    }
    __SetReason(RIndex, karNONE);
    KLOG(7, fSCHED, klTRACE2, "%d tasks located\n", TC);
    return TC;
  }
  const bool GUtil = __UseUtil(__GResPolicy(N), Now);
  int Tc = std::min(TC, __Fit(Req->GenericRes, GUtil ? Avl->GenericRes : Cfg->GenericRes));
  if (Tc < MinTC) {
    __SetReason(RIndex, karGRes);
    KLOG(9, fSCHED, klDEBUG, "TC '%d' < MinTC '%d'\n", Tc, MinTC);
    return 0;
  }
  {
    // Dedicated generic resources count whatever the policy when the tasks run now.
    if (Now) {
      ksnl_t Free;
      for (int G = 1; G <= KSched.GResCount; G++)
        Free.SetCount(G, Cfg->GenericRes.GetIndexCount(G) - Ded->GenericRes.GetIndexCount(G));
      Tc = std::min(Tc, __Fit(Req->GenericRes, Free));
    }
    if (GUtil) {
      ksnl_t Free;
      for (int G = 1; G <= KSched.GResCount; G++)
        Free.SetCount(G, Avl->GenericRes.GetIndexCount(G));
      Tc = std::min(Tc, __Fit(Req->GenericRes, Free));
    }
    if (Tc < MinTC) {
      __SetReason(RIndex, karGRes);
      return 0;
    }
  }
  __SetReason(RIndex, karNONE);
  KLOG(7, fSCHED, klTRACE2, "%d tasks located\n", Tc);
  return Tc;
}

int __KNodeGetAvailTCGetLoad(const knode_t *N, int, int *, int RIndex)
{
  static const KResLimitTypeEnum Row[] = {krlProc, krlMem, krlSwap, krlDisk};
  // The base value is what an anticipated load would be measured against; whether the load
  // should lower the count is not settled, so the effective amount is left as it is.
  if (RIndex >= 0 && RIndex < 4)
    (void)KNodeGetBaseValue(N, Row[RIndex]);
  return SUCCESS;
}

int KNodeGetAvailTC(const knode_t *N, const kreq_t *RQ, bool AnticipateLoad, int *TCP)
{
  if (N == nullptr || RQ == nullptr)
    return FAILURE;
  if (TCP != nullptr)
    *TCP = 0;
  int TC = __TC_MAX;
  int Row = 0;
  for (const __tckind_t &K : __Kinds) {
    const int R = RQ->DRes.*K.Field;
    int Eff = N->CRes.*K.Field - N->DRes.*K.Field;
    if (AnticipateLoad)
      __KNodeGetAvailTCGetLoad(N, R, &Eff, Row);
    Row++;
    if (R <= 0)
      continue;
    if (Eff < R)
      return FAILURE;
    TC = std::min(TC, Eff / R);
  }
  if (TCP != nullptr)
    *TCP = TC;
  return SUCCESS;
}

int KNodeGetVMLoad(const knode_t *N, double *VMLoadP)
{
  if (N == nullptr)
    return FAILURE;
  if (VMLoadP == nullptr)
    return SUCCESS;
  *VMLoadP = 0.0;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    *VMLoadP += static_cast<const kvm_t *>(P)->CPULoad;
  return SUCCESS;
}

int KNodeGetAnticipatedLoad(const knode_t *N, double OverrideVMLoad, double *LoadP)
{
  if (N == nullptr || LoadP == nullptr)
    return FAILURE;
  *LoadP = 0.0;
  KNodeGetVMLoad(N, LoadP);
  if (OverrideVMLoad > 0.0)
    *LoadP = OverrideVMLoad;
  return SUCCESS;
}

int KResGetPE(const kcres_t *R, const kpar_t *P, double *PEPtr)
{
  double PE = 0.0;
  if (R != nullptr && P != nullptr && P->CRes.Procs > 0) {
    const double Procs = P->CRes.Procs;
    double Max = R->Procs / Procs;
    const struct {
      int A, B;
    } Shares[] = {{R->Mem, P->CRes.Mem}, {R->Disk, P->CRes.Disk}, {R->Swap, P->CRes.Swap}};
    for (const auto &S : Shares)
      if (S.A > 0 && S.B > 0)
        Max = std::max(Max, static_cast<double>(S.A) / S.B);
    PE = Procs * Max;
  }
  if (PEPtr != nullptr)
    *PEPtr = PE;
  return SUCCESS;
}

bool KNodeHasProcs(const knode_t *N)
{
  return N != nullptr && N->CRes.Procs > 0;
}

bool KTaskMapIsEquivalent(const int *TM1, const int *TM2)
{
  if (TM1 == nullptr || TM2 == nullptr)
    return false;
  const int Slots = (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : KNODE_TABLE_DEFAULT;
  std::vector<int> Count(Slots, 0);
  bool End1 = false, End2 = false;
  for (int I = 0; I < KSched.JobMaxTaskCount && !(End1 && End2); I++) {
    End1 = End1 || TM1[I] == -1;
    End2 = End2 || TM2[I] == -1;
    // A slot outside the table cannot be counted: such maps are not equivalent.
    if (!End1) {
      if (TM1[I] < 0 || TM1[I] >= Slots)
        return false;
      Count[TM1[I]]++;
    }
    if (!End2) {
      if (TM2[I] < 0 || TM2[I] >= Slots)
        return false;
      Count[TM2[I]]--;
    }
  }
  return std::all_of(Count.begin(), Count.end(), [](int C) { return C == 0; });
}
