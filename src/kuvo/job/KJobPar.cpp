// Partition access of jobs (include/KJobPar.h).
#include "KJobPar.h"

#include "KLog.h"
#include "KMessages.h"
#include "KParAccess.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The partition table walk: slots 1 up to the first empty name, removed slots passed over.
template <typename F>
static void __ForEachPar(F Fn)
{
  for (int I = 1; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1')
      continue;
    // Fn returns false to end the walk early, true to go on.
    if (!Fn(P))
      break;
  }
}

// The shared partition's slot, or -1 when there is none (slot 0 is the global partition).
static int __SharedPar()
{
  return (KSched.SharedPtIndex > 0 && KSched.SharedPtIndex < KMAX_PAR) ? KSched.SharedPtIndex : -1;
}

static bool __IsInternal(const krm_t *R)
{
  return R != nullptr && bmisset(&R->IFlags, krmifLocalQueue) == TRUE;
}

static void __LogStage(const kjob_t *J, const char *Stage, const kbitmap_t *BM)
{
  if (!KLOGON(3, fSTRUCT))
    return;
  char Buf[KMAX_LINE];
  KLOG(7, fSTRUCT, klTRACE3, "job %s partition access, %s: %s\n", J->Name, Stage,
       KPALToString(BM, ",", Buf));
}

// The fairshare blocks of the job's credentials in the order user, group, account, class, QoS.
struct __credf_t {
  // DU is the default user's block, kept beside the job's own five as a fallback. A pointer is
  // null where the credential is missing.
  const kfs_t *U, *G, *A, *C, *Q, *DU;
};

static __credf_t __CredF(const kjob_t *J)
{
  const kcred_t &C = J->Credential;
  return {(C.U != nullptr) ? &C.U->F : nullptr,
          (C.G != nullptr) ? &C.G->F : nullptr,
          (C.A != nullptr) ? &C.A->F : nullptr,
          (C.C != nullptr) ? &C.C->F : nullptr,
          (C.Q != nullptr) ? &C.Q->F : nullptr,
          (KSched.DefaultU != nullptr) ? &KSched.DefaultU->F : nullptr};
}

// An empty list counts as no list, so an AND or ONLY list without bits cannot wipe out the job's
// access.
static bool __Has(const kfs_t *F, KALTypeEnum Type)
{
  return F != nullptr && F->PALType == Type && bmisclear(&F->PAL) == FALSE;
}

// W after the credential lists.
static void __CredPhases(const kjob_t *J, kbitmap_t *W)
{
  const __credf_t F = __CredF(J);
  // Base tells whether W already holds a set that AND lists may narrow. With an AND default it
  // does from the start, and the OR phase is skipped.
  bool Base = KPar[0].F.PALType == kalAND;

  if (!Base) {
    // OR phase: the default user's list stands in for a user without a list of its own.
    if (__Has(F.U, kalOR))
      bmor(W, &F.U->PAL);
    else if (F.DU != nullptr && F.DU->PALType == kalOR)
      bmor(W, &F.DU->PAL);
    // No test for empty lists is needed here, since OR with an empty list adds nothing.
    for (const kfs_t *X : {F.G, F.A, F.C, F.Q})
      if (X != nullptr && X->PALType == kalOR)
        bmor(W, &X->PAL);
  }

  // AND phase: the first AND list replaces an OR result, the others narrow it.
  auto And = [&](const kfs_t *X) {
    if (!__Has(X, kalAND))
      return;
    if (Base) {
      bmand(W, &X->PAL);
    } else {
      // Example: default {1}, group OR {2}, QoS AND {2,3}, class AND {3}. W is {1,2} after the OR
      // phase, {2,3} after the QoS and {3} after the class.
      bmcopy(W, &X->PAL);
      Base = true;
    }
  };
  And(F.Q);
  And(F.C);
  And(F.A);
  And(F.G);
  And(__Has(F.U, kalAND) ? F.U : F.DU);
  // The default user's AND list narrows a user's own AND list as well. Where it already stood in
  // for a missing one, applying it again changes nothing.
  And(F.DU);

  // ONLY phase: the first ONLY list replaces everything so far.
  for (const kfs_t *X : {F.U, F.G, F.A, F.C, F.Q}) {
    // The order decides: a user's ONLY list hides one of the QoS. The lists that KJobGetPAL
    // intersects afterwards can still narrow the result.
    if (__Has(X, kalOnly)) {
      bmcopy(W, &X->PAL);
      break;
    }
  }
}

// The partitions the job's destination resource manager serves: partition 0, its own
// partition (or all for the internal queue) and every partition it owns.
static void __DestinationPAL(const krm_t *R, kbitmap_t *D)
{
  bmclear(D);
  bmset(D, 0);
  if (R->PtIndex > 0)
    bmset(D, static_cast<unsigned int>(R->PtIndex));
  else if (__IsInternal(R))
    bmsetall(D, KMAX_PAR);
  __ForEachPar([&](kpar_t *P) {
    if (P->RM == R)
      bmset(D, static_cast<unsigned int>(P->Index));
    return true;
  });
}

// Starts from the global partition's list, lets the credentials reshape it, then intersects it
// with the other limits. PAL may be null when just the return code matters. FAILURE means a null
// job or a non-empty request that ended with no partition, and in the second case PAL has already
// been written. An empty result without a request is still SUCCESS.
int KJobGetPAL(const kjob_t *J, const kbitmap_t *RPAL, const kbitmap_t *SPAL, kbitmap_t *PAL)
{
  if (J == nullptr)
    return FAILURE;

  kbitmap_t W;
  bmcopy(&W, &KPar[0].F.PAL);
  if (RPAL != nullptr)
    __LogStage(J, "requested", RPAL);
  if (SPAL != nullptr)
    __LogStage(J, "system", SPAL);
  __LogStage(J, (KPar[0].F.PALType == kalAND) ? "default (AND)" : "default", &W);

  __CredPhases(J, &W);
  __LogStage(J, "after credentials", &W);

  // A null or empty request means no restriction, not no access; the system list is treated the
  // same way.
  if (RPAL != nullptr && bmisclear(RPAL) == FALSE)
    bmand(&W, RPAL);
  if (J->ParentVCs != nullptr) {
    kbitmap_t VC;
    // FAILURE here says that no container restricts the job, so W stays as it is.
    if (KJobGetVCPAL(J, &VC) == SUCCESS)
      bmand(&W, &VC);
  }
  __LogStage(J, "after requested and container lists", &W);

  if (SPAL != nullptr && bmisclear(SPAL) == FALSE)
    bmand(&W, SPAL);
  __LogStage(J, "after system list", &W);

  const krm_t *DR = J->DestinationRM;
  // The destination does not limit access when it is the workload manager named in the job's
  // template extensions.
  if (DR != nullptr &&
      (J->TemplateExtensions == nullptr || DR != J->TemplateExtensions->WorkloadRM)) {
    kbitmap_t D;
    __DestinationPAL(DR, &D);
    __LogStage(J, "destination resource manager", &D);
    bmand(&W, &D);
  }

  // Added after every intersection, so that it survives them.
  if (__SharedPar() > 0) {
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      // One such requirement is enough to add the shared partition, so the search stops at the
      // first.
      if (KReqIsGlobalOnly(J->Req[R]) == TRUE) {
        bmset(&W, static_cast<unsigned int>(__SharedPar()));
        break;
      }
    }
  }
  __LogStage(J, "result", &W);

  if (PAL != nullptr) {
    bmclear(PAL);
    bmcopy(PAL, &W);
  }
  if (RPAL != nullptr && bmisclear(RPAL) == FALSE && bmisclear(&W) == TRUE) {
    char Buf[KMAX_LINE];
    KLOGEVENT(KWM_PARTITION_ACCESS, KPALToString(RPAL, ",", Buf), KLogExtra(J));
    return FAILURE;
  }
  return SUCCESS;
}

int KJobGetVCPAL(const kjob_t *J, kbitmap_t *VCPAL)
{
  if (VCPAL != nullptr) {
    // All partitions are the neutral start for the intersections below. VCPAL also keeps this full
    // set when no container applies and FAILURE is returned.
    bmclear(VCPAL);
    bmsetall(VCPAL, KMAX_PAR);
  }
  if (VCPAL == nullptr || J == nullptr || J->ParentVCs == nullptr)
    return FAILURE;
  bool Applied = false;
  for (const kln_t *E = J->ParentVCs; E != nullptr; E = E->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(E->Ptr);
    // Containers without the same-partition flag do not count, and an empty list is passed over
    // because intersecting with it would leave nothing.
    if (VC == nullptr || bmisset(&VC->Flags, kvcfSamePartition) == FALSE ||
        bmisclear(&VC->PAL) == TRUE)
      continue;
    bmand(VCPAL, &VC->PAL);
    Applied = true;
  }
  return Applied ? SUCCESS : FAILURE;
}

// Takes the first policy found: the user's, then that of the first partition in table order that
// the job may use, then the global one. This is more than a lookup, since feature mapping can
// rewrite the job's SpecPAL and PAL; a user policy returns before that happens.
int KJobGetNodeMatchPolicy(kjob_t *J, kbitmap_t *BM)
{
  if (J == nullptr || BM == nullptr)
    return FAILURE;
  const kgcred_t *U = J->Credential.U;
  if (U != nullptr && bmisclear(&U->JobNodeMatchBM) == FALSE) {
    bmcopy(BM, &U->JobNodeMatchBM);
    return SUCCESS;
  }

  const kreq_t *RQ = J->Req[0];
  if (KSched.MapFeatureToPartition == TRUE && RQ != nullptr && bmisclear(&RQ->ReqFBM) == FALSE) {
    bool Matched = false;
    __ForEachPar([&](kpar_t *P) {
      if (KAttrSubset(&P->FBM, &RQ->ReqFBM, RQ->ReqFMode) == TRUE) {
        // Cleared at the first match only, so that several matching partitions add up and a job
        // without a match keeps its SpecPAL.
        if (!Matched)
          bmclear(&J->SpecPAL);
        Matched = true;
        bmset(&J->SpecPAL, static_cast<unsigned int>(P->Index));
        KLOG(3, fSTRUCT, klTRACE1, "job %s feature mapped to partition %s updating SpecPAL\n",
             J->Name, P->Name);
      }
      return true;
    });
    // The walk below tests J->PAL, so it has to be rebuilt from the new SpecPAL first.
    if (Matched)
      KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  }

  bool Found = false;
  __ForEachPar([&](kpar_t *P) {
    // A partition without configured nodes has no say in the policy.
    if (P->ConfigNodes == 0)
      return true;
    if (bmisset(&J->PAL, static_cast<unsigned int>(P->Index)) == FALSE) {
      if (KLOGON(3, fSTRUCT)) {
        char Buf[KMAX_LINE];
        KLOG(7, fSTRUCT, klTRACE3, "job %s not allowed to run in partition %s (allowed %s)\n",
             J->Name, P->Name, KPALToString(&J->PAL, ",", Buf));
      }
      return true;
    }
    if (bmisclear(&P->JobNodeMatchBM) == TRUE)
      return true;
    bmcopy(BM, &P->JobNodeMatchBM);
    Found = true;
    return false;
  });
  if (Found)
    return SUCCESS;

  // When the job has a NodeMatchBM of its own, BM is left as the caller passed it and the result
  // is still SUCCESS.
  if (bmisclear(&J->NodeMatchBM) == TRUE)
    bmcopy(BM, &KPar[0].JobNodeMatchBM);
  return SUCCESS;
}

// TRUE when RQ asks for a generic resource that Have holds (count above 0).
static bool __AsksForHeld(const kreq_t *RQ, const ksnl_t &Have)
{
  // The names are read from index 1 up to the first null or empty one, so a resource after a gap
  // is not seen.
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[G] != nullptr &&
                  KGRes.Name[G][0] != '\0';
       G++) {
    // Presence is what counts, not the amount: a request for 5 matches a holder with a count of 1.
    if (RQ->DRes.GenericRes.GetIndexCount(G) >= 1 && Have.GetIndexCount(G) > 0)
      return true;
  }
  return false;
}

kbool_t KReqIsGlobalOnly(const kreq_t *RQ)
{
  if (RQ == nullptr)
    return FALSE;
  const kcres_t &D = RQ->DRes;
  // A requirement that also wants processors, memory, swap or disk needs more than generic
  // resources, and one without generic resources has nothing to look up.
  if (D.Procs != 0 || D.Mem != 0 || D.Swap != 0 || D.Disk != 0 || D.GenericRes.GetSum() == 0)
    return FALSE;
  if (__SharedPar() > 0 && __AsksForHeld(RQ, KPar[__SharedPar()].CRes.GenericRes))
    return TRUE;
  // Tried after the shared partition; a single requested resource held by either is enough for
  // TRUE.
  if (KSched.GN != nullptr && __AsksForHeld(RQ, KSched.GN->CRes.GenericRes))
    return TRUE;
  return FALSE;
}
