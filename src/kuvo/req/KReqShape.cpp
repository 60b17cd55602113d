// Shapes of one-requirement jobs (include/KReqShape.h).
//
// What the shape holds follows the per-node tests of the feasible-list search at an
// unbounded start time (KReqGetFNL: the node, partition, state and policy tests, the static
// resource match and the configured task count): every job or requirement field they read is
// in the shape, is required to be empty (KReqShapeEligible), or is one of the four left out
// (task and node counts, tested per job by the callers; wall-clock limit and credential list,
// read only by node limits and node access lists, which KReqShapeNodeShareable rules out). A
// test added there that reads another field must add it here.
#include "KReqShape.h"

#include "KNL.h"
#include "KReqFNL.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static bool __KReqShapeBMEq(const kbitmap_t &A, const kbitmap_t &B)
{
  // Two empty sets are equal however they are stored.
  if (bmisclear(&A) == TRUE && bmisclear(&B) == TRUE)
    return true;
  return bmcompare(&A, &B) == 0;
}

bool kbfshape_t::Matches(const kjob_t *J) const
{
  const kreq_t *RQ = J->Req[0];
  for (int I = 0; I < KMAX_REQNR; I++)
    if (ReqNR[I] != RQ->ReqNR[I] || ReqNRC[I] != RQ->ReqNRC[I])
      return false;
  const void *WRM =
      (J->TemplateExtensions != nullptr) ? J->TemplateExtensions->WorkloadRM : nullptr;
  return U == J->Credential.U && G == J->Credential.G && A == J->Credential.A &&
         C == J->Credential.C && Q == J->Credential.Q && SubmitRM == J->SubmitRM &&
         WorkloadRM == WRM && NewTaskDefinition == J->NewTaskDefinition &&
         RMIndex == RQ->RMIndex && PtIndex == RQ->PtIndex && Opsys == RQ->Opsys &&
         Arch == RQ->Arch && MinProcSpeed == RQ->MinProcSpeed &&
         TasksPerNode == RQ->TasksPerNode && ReqMem == RQ->ReqMem && Procs == RQ->DRes.Procs &&
         Mem == RQ->DRes.Mem && Swap == RQ->DRes.Swap && Disk == RQ->DRes.Disk &&
         VMUsagePolicy == RQ->VMUsagePolicy && NAccessPolicy == RQ->NAccessPolicy &&
         ReqFMode == RQ->ReqFMode && ExclFMode == RQ->ExclFMode &&
         __KReqShapeBMEq(Flags, J->Flags) && __KReqShapeBMEq(SpecFlags, J->SpecFlags) &&
         __KReqShapeBMEq(IFlags, J->IFlags) && __KReqShapeBMEq(PAL, J->PAL) &&
         __KReqShapeBMEq(ReqFBM, RQ->ReqFBM) && __KReqShapeBMEq(ExclFBM, RQ->ExclFBM) &&
         __KReqShapeBMEq(ReqFlags, RQ->Flags);
}

void KReqShapeOf(const kjob_t *J, kbfshape_t *S)
{
  const kreq_t *RQ = J->Req[0];
  S->Flags = J->Flags;
  S->SpecFlags = J->SpecFlags;
  S->IFlags = J->IFlags;
  S->PAL = J->PAL;
  S->U = J->Credential.U;
  S->G = J->Credential.G;
  S->A = J->Credential.A;
  S->C = J->Credential.C;
  S->Q = J->Credential.Q;
  S->SubmitRM = J->SubmitRM;
  S->WorkloadRM = (J->TemplateExtensions != nullptr) ? J->TemplateExtensions->WorkloadRM
                                                     : nullptr;
  S->NewTaskDefinition = J->NewTaskDefinition;
  S->RMIndex = RQ->RMIndex;
  S->PtIndex = RQ->PtIndex;
  S->Opsys = RQ->Opsys;
  S->Arch = RQ->Arch;
  S->MinProcSpeed = RQ->MinProcSpeed;
  S->TasksPerNode = RQ->TasksPerNode;
  S->ReqMem = RQ->ReqMem;
  S->Procs = RQ->DRes.Procs;
  S->Mem = RQ->DRes.Mem;
  S->Swap = RQ->DRes.Swap;
  S->Disk = RQ->DRes.Disk;
  S->VMUsagePolicy = RQ->VMUsagePolicy;
  S->NAccessPolicy = RQ->NAccessPolicy;
  S->ReqFMode = RQ->ReqFMode;
  S->ExclFMode = RQ->ExclFMode;
  for (int I = 0; I < KMAX_REQNR; I++) {
    S->ReqNR[I] = RQ->ReqNR[I];
    S->ReqNRC[I] = RQ->ReqNRC[I];
  }
  S->ReqFBM = RQ->ReqFBM;
  S->ExclFBM = RQ->ExclFBM;
  S->ReqFlags = RQ->Flags;
}

bool KReqShapeEligible(const kjob_t *J)
{
  const kreq_t *RQ = (J != nullptr) ? J->Req[0] : nullptr;
  if (RQ == nullptr || J->Req[1] != nullptr)
    return false;
  // (A host list whose first count is 0 still names nodes: KNLIsEmpty would call it empty.)
  return !KNLHasNodes(&J->ReqHList) && !KNLHasNodes(&J->ExcHList) &&
         J->ReqRID == nullptr && J->System == nullptr && J->NewTaskDefinition != TRUE &&
         RQ->CRes == nullptr && RQ->CGRes.GetSum() == 0 && RQ->AGRes.GetSum() == 0 &&
         RQ->DRes.GenericRes.IsEmpty() && RQ->ReqAttr.empty() && RQ->OptReq == nullptr &&
         KReqFNLKeepsList(RQ);
}

bool KReqShapeNodeShareable(const knode_t *N)
{
  if (N == nullptr)
    return true;
  const kpar_t *NP = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
  return N->Cred.ACL == nullptr && N->AP.HLimit[kptMaxWC] <= 0 &&
         (NP == nullptr || bmisset(&NP->Flags, kpfSharedMem) == FALSE);
}
