// Feasible node lists shared within one backfill call (src/kuvo/rsv/KBFShape.h).
//
// What the shape holds follows the per-node tests of the feasible-list search at an
// unbounded start time over a window (KReqGetFNL with a source list: the node, partition,
// state and policy tests, the static resource match and the configured task count): every
// job or requirement field they read is in the shape, is required to be empty (Eligible), or
// is one of the four left out (task and node counts, tested per job here; wall-clock limit
// and credential list, read only by node limits and node access lists, which Begin rules
// out). A test added there that reads another field must add it here.
#include "KBFShape.h"

#include <string>

#include "KJobGetNL.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KReqFNL.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// At most this many shapes are kept: a longer linear search would cost more than it saves.
#define __KBFSHAPE_MAX 32

static bool __KBFShapeBMEq(const kbitmap_t &A, const kbitmap_t &B)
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
         __KBFShapeBMEq(Flags, J->Flags) && __KBFShapeBMEq(SpecFlags, J->SpecFlags) &&
         __KBFShapeBMEq(IFlags, J->IFlags) && __KBFShapeBMEq(PAL, J->PAL) &&
         __KBFShapeBMEq(ReqFBM, RQ->ReqFBM) && __KBFShapeBMEq(ExclFBM, RQ->ExclFBM) &&
         __KBFShapeBMEq(ReqFlags, RQ->Flags);
}

static void __KBFShapeOf(const kjob_t *J, kbfshape_t *S)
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

void KBFShapeMemo::Begin(const knl_t *W, const kpar_t *Par, const kbitmap_t *Mode)
{
  Window = W;
  P = Par;
  ResMode = Mode;
  Entries.clear();
  Entries.reserve(__KBFSHAPE_MAX);
  Built = Reused = 0;
  StartStamp = KSched.JobStartPerIterationCounter;
  PreemptStamp = KStat.TotalPreemptJobs;
  // Tests that read what differs between jobs of one shape rule sharing out for the call:
  // the now-check of first-fit mode (reservations, wall-clock limit), suspended-job priority,
  // the per-aggregate usage limits (task count), and per node an access list (credential
  // list), a wall-clock limit, or a partition with shared memory (node-access policy of the
  // job).
  Usable = W != nullptr && Par != nullptr &&
           (Mode == nullptr || bmisset(Mode, KREQ_RESMODE_FIRSTFIT) == FALSE) &&
           KSched.CheckSuspendedJobPriority != TRUE && KPar[0].NodeSetPriorityType != krspMinLoss;
  knode_t *N = nullptr;
  for (int I = 0; Usable && KNLGetNodeAtIndex(W, I, &N) == SUCCESS; I++) {
    if (N == nullptr)
      continue;
    const kpar_t *NP = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
    if (N->Cred.ACL != nullptr || N->AP.HLimit[kptMaxWC] > 0 ||
        (NP != nullptr && bmisset(&NP->Flags, kpfSharedMem) == TRUE))
      Usable = false;
  }
}

bool KBFShapeMemo::Eligible(const kjob_t *J) const
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr || J->Req[1] != nullptr)
    return false;
  // Fields the shape does not hold must be empty: host lists, a required reservation, a
  // system job, generic resources, attribute and optional requirements, NUMA tasks, node sets.
  // (A host list whose first count is 0 still names nodes: KNLIsEmpty would call it empty.)
  return !KNLHasNodes(&J->ReqHList) && !KNLHasNodes(&J->ExcHList) &&
         J->ReqRID == nullptr && J->System == nullptr && J->NewTaskDefinition != TRUE &&
         RQ->CRes == nullptr && RQ->CGRes.GetSum() == 0 && RQ->AGRes.GetSum() == 0 &&
         RQ->DRes.GenericRes.IsEmpty() && RQ->ReqAttr.empty() && RQ->OptReq == nullptr &&
         KReqFNLKeepsList(RQ);
}

int KBFShapeMemo::Direct(kjob_t *J, knl_t *FNL) const
{
  return KJobGetFNL(J, P, Window, FNL, nullptr, nullptr, KMAX_TIME, ResMode, nullptr);
}

int KBFShapeMemo::GetFNL(kjob_t *J, knl_t *FNL)
{
  if (FNL == nullptr)
    return FAILURE;
  if (!Usable || J == nullptr || !Eligible(J))
    return Direct(J, FNL);
  if (StartStamp != KSched.JobStartPerIterationCounter || PreemptStamp != KStat.TotalPreemptJobs) {
    Entries.clear();
    StartStamp = KSched.JobStartPerIterationCounter;
    PreemptStamp = KStat.TotalPreemptJobs;
  }
  const Entry *E = nullptr;
  for (const Entry &C : Entries)
    if (C.Shape.Matches(J)) {
      E = &C;
      break;
    }
  kreq_t *RQ = J->Req[0];
  if (E != nullptr) {
    Reused++;
  } else {
    if (Entries.size() >= __KBFSHAPE_MAX)
      Entries.erase(Entries.begin());
    Entry New;
    __KBFShapeOf(J, &New.Shape);
    // One task and no node count: only the nodes decide, so the list serves every count.
    const int TC = RQ->TaskCount, NC = RQ->NodeCount;
    RQ->TaskCount = 1;
    RQ->NodeCount = 0;
    if (Direct(J, &New.List) == SUCCESS) {
      New.NodeCount = KNLCount(&New.List);
      New.TaskSum = KNLSumTC(&New.List);
    }
    RQ->TaskCount = TC;
    RQ->NodeCount = NC;
    Entries.push_back(std::move(New));
    E = &Entries.back();
    Built++;
  }
  KNLClear(FNL);
  // The counts of this job against the shape's list, as the search tests them.
  if (E->TaskSum <= 0)
    return FAILURE;
  if (bmisset(&J->Flags, kjfBestEffort) == FALSE) {
    if (E->TaskSum < RQ->TaskCount) {
      KLOG(3, fSCHED, klTRACE1,
           "inadequate feasible tasks found for job %s:%d in partition %s (%d < %d)\n", J->Name,
           RQ->Index, P->Name, E->TaskSum, RQ->TaskCount);
      return FAILURE;
    }
    if (E->NodeCount < RQ->NodeCount) {
      std::string RI = std::to_string(RQ->Index), Have = std::to_string(E->NodeCount),
                  Want = std::to_string(RQ->NodeCount);
      KLOGEVENT(KWM_JOB_FEASIBLE_NODES, J->Name, RI.c_str(), P->Name, Have.c_str(),
                Want.c_str());
      return FAILURE;
    }
  }
  FNL->Copy(E->List);
  return SUCCESS;
}
