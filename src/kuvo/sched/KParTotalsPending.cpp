// Stand-ins for task counts of the node layer, node priority, the
// job layer's partition checks and generic-metric arrays (include/KParTotalsPending.h).
#include "KParTotalsPending.h"

#include <climits>
#include <cstdio>

#include "KLog.h"
#include "KUMem.h"
#include "kuvo-global.h"

// How many times Req's generic-resource counts fit into Avl's: INT_MAX for an empty request.
static int __HowManyFit(const ksnl_t &Req, const ksnl_t &Avl)
{
  int N = INT_MAX;
  for (int G = 1; G < Req.size; G++) {
    int R = Req.GetIndexCount(G);
    if (R <= 0)
      continue;
    int Fit = Avl.GetIndexCount(G) / R;
    if (Fit < N)
      N = Fit;
  }
  return N;
}

// The effective availability policy of resource kind Kind: the global partition's entry for
// the kind, else its default, else combined. The node's own policies are still to come.
static KResourceAvailabilityPolicyEnum __Policy(int Kind)
{
  KResourceAvailabilityPolicyEnum P = KPar[0].NAvailPolicy[Kind];
  if (P == krapNONE)
    P = KPar[0].NAvailPolicy[0];
  return (P == krapNONE) ? krapCombined : P;
}

// File systems and the node's own availability policies are still to come.
int KNodeGetTC(const knode_t *, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
               const kcres_t *Req, long Time, int MinTC, int *RIndex)
{
  if (RIndex != nullptr)
    *RIndex = 0;
  if (Avl == nullptr || Cfg == nullptr || Req == nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "invalid parameters passed to KNodeGetTC()\n");
    return 0;
  }
  static const kcres_t Zero;
  if (Ded == nullptr)
    Ded = &Zero;
  bool Now = (Time <= KSched.Time);

  const struct {
    int kcres_t::*K;
    KResourceTypeEnum Type;
    int Reason;
  } Kinds[] = {{&kcres_t::Procs, krProc, 7},
               {&kcres_t::Mem, krMem, 20},
               {&kcres_t::Swap, krSwap, 34},
               {&kcres_t::Disk, krDisk, 10}};
  int TC = 999999;
  for (const auto &Kind : Kinds) {
    int R = Req->*Kind.K, C = Cfg->*Kind.K, D = Ded->*Kind.K, A = Avl->*Kind.K;
    if (R == 0)
      continue;
    if (RIndex != nullptr)
      *RIndex = Kind.Reason;
    if (C < R && R != -1)
      return 0;
    KResourceAvailabilityPolicyEnum P = __Policy(Kind.Type);
    bool UseUtil = Now && (P == krapUtilized || P == krapCombined);
    bool UseDed = Now && (P == krapCombined || P == krapDedicated);
    if (R == -1) {
      if (C < 1 || (UseUtil && A != C) || (UseDed && D > 0))
        return 0;
      TC = 1;
    } else {
      int Free = UseUtil ? A : C;
      if (UseDed && C - D < Free)
        Free = C - D;
      if (Free / R < TC)
        TC = Free / R;
    }
    if (TC < MinTC)
      return 0;
  }

  bool GUtil = Now && (__Policy(0) == krapUtilized || __Policy(0) == krapCombined);
  int Fit = __HowManyFit(Req->GenericRes, GUtil ? Avl->GenericRes : Cfg->GenericRes);
  if (Fit < TC)
    TC = Fit;
  if (TC >= MinTC && Req->GenericRes.sum > 0 && Now) {
    ksnl_t Free;
    for (int G = 1; G <= KSched.GResCount; G++)
      Free.SetCount(G, Cfg->GenericRes.GetIndexCount(G) - Ded->GenericRes.GetIndexCount(G));
    Fit = __HowManyFit(Req->GenericRes, Free);
    if (Fit < TC)
      TC = Fit;
  }
  if (TC < MinTC) {
    if (RIndex != nullptr)
      *RIndex = 15;
    return 0;
  }
  if (RIndex != nullptr)
    *RIndex = 0;
  return TC;
}

// Node priority functions are still to come: every node rates 0.
int KNodeGetPriority(const knode_t *N, const kjob_t *, const kreq_t *, const knprio_t *,
                     KNodeAffinityTypeEnum, kbool_t, double *Val, long, char *Msg)
{
  if (Val != nullptr)
    *Val = 0.0;
  if (Msg != nullptr)
    Msg[0] = '\0';
  return (N != nullptr && Val != nullptr) ? SUCCESS : FAILURE;
}

int KJobGetQOSRsvBucketIndex(const kjob_t *J, int *Bucket)
{
  if (Bucket == nullptr)
    return FAILURE;
  *Bucket = 0;
  const krsv_bucket_t *B = KPar[0].QOSBucket;
  if (J == nullptr || J->Credential.Q == nullptr || B == nullptr)
    return SUCCESS;
  for (int I = 1; I < 128; I++) {
    if (B[I].Name[0] == '\0')
      return SUCCESS;
    for (int Q = 0; Q < KMAX_RSVBUCKET && B[I].List[Q] != nullptr; Q++) {
      const void *Entry = B[I].List[Q];
      if (Entry == J->Credential.Q ||
          Entry == reinterpret_cast<const void *>(static_cast<intptr_t>(KMAX_RSVBUCKET))) {
        *Bucket = I;
        return SUCCESS;
      }
    }
  }
  *Bucket = 128;
  return SUCCESS;
}

// Global-only requirements and feasible node lists are still to come: every requirement must
// fit one task into the partition's available resources.
int KJobCheckParRes(const kjob_t *J, const kpar_t *P)
{
  if (J == nullptr || P == nullptr)
    return 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    int TC = KNodeGetTC(nullptr, &P->ARes, &P->CRes, &P->DRes, &J->Req[I]->DRes, 2140000000L, 1,
                        nullptr);
    if (TC < 1)
      return 0;
  }
  return 1;
}

