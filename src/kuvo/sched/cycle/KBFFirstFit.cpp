// First-fit backfill and what the backfill algorithms share (include/KBFFirstFit.h,
// src/kuvo/sched/cycle/KBFInt.h).
//
// Each first-fit call holds a KReqFNLShapeScope of its own, with the nodes of started jobs noted,
// and a KBFShapeMemo that rules out jobs before any list is built and keeps lists across a refused
// start (KBFShape.cpp).
#include "KBFFirstFit.h"

#include <memory>
#include <string>

#include "KBFInt.h"
#include "KBFShape.h"
#include "KJobAllocKNL.h"
#include "KJobDerive.h"
#include "KJobEStart.h"
#include "KJobEnv.h"
#include "KJobGetNL.h"
#include "KJobLife.h"
#include "KJobLimit.h"
#include "KJobReq.h"
#include "KJobReserve.h"
#include "KJobSelectKNL.h"
#include "KJobStart.h"
#include "KJobUpdate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KReqFNL.h"
#include "KRsvCredLock.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUTimer.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static const kbfcalls_t __KBFDefaults{KJobReserve};
static kbfcalls_t __KBFCalls = __KBFDefaults;

void KBFSetCalls(const kbfcalls_t *C)
{
  __KBFCalls = __KBFDefaults;
  if (C != nullptr && C->Reserve != nullptr)
    __KBFCalls.Reserve = C->Reserve;
}

// -- topology filter

void __KBFTopoInit(BFTopoState *State, const kpar_t *P)
{
  *State = BFTopoState{};
  State->TANodeAlloc = GetTopoAwareNodeAlloc(P);
  // Node counts 0 .. node-table size; larger counts never fit and are refused before the sets.
  const size_t Sizes = static_cast<size_t>((KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : 0) + 1;
  State->SizeUnavail.assign(Sizes, false);
  State->SizeAvail.assign(Sizes, false);
  State->LastPreemptCount = KStat.TotalPreemptJobs;
}

int __KBFCheckTopologyFit(kjob_t *J, const knl_t &BFNodeList, BFTopoState *State)
{
  if (J == nullptr || State == nullptr || J->Req[0] == nullptr)
    return SUCCESS;
  if (KJobIsMultiReq(J) == TRUE)
    return SUCCESS;
  const int NodeCount = J->Req[0]->NodeCount;
  TopoAwareNodeAlloc *TA = State->TANodeAlloc;
  if (TA == nullptr || TA->IsNoOp() || NodeCount == 0)
    return SUCCESS;
  if (NodeCount < 0 || static_cast<size_t>(NodeCount) >= State->SizeAvail.size()) {
    KLOG(4, fSCHED, klTRACE1, "%s: skipping due to size %d beyond the node table\n", J->Name,
         NodeCount);
    State->JobsSkipped++;
    return FAILURE;
  }
  if (State->LastPreemptCount < KStat.TotalPreemptJobs) {
    KLOG(4, fSCHED, klTRACE1, "clearing cached topology info due to preempted jobs\n");
    State->SizeUnavail.assign(State->SizeUnavail.size(), false);
    State->SizeAvail.assign(State->SizeAvail.size(), false);
    State->LastPreemptCount = KStat.TotalPreemptJobs;
  }
  if (State->SizeAvail[NodeCount]) {
    KLOG(4, fSCHED, klTRACE1, "%s: skipping topology test due to known-available size %d\n",
         J->Name, NodeCount);
    return SUCCESS;
  }
  if (State->SizeUnavail[NodeCount]) {
    KLOG(4, fSCHED, klTRACE1, "%s: skipping due to pre-filtered size %d\n", J->Name, NodeCount);
    State->JobsSkipped++;
    return FAILURE;
  }
  State->TopoTests++;
  if (TA->FindFirstFit(J, &BFNodeList, 0) == 1) {
    KLOG(4, fSCHED, klTRACE1, "found at least one topology-friendly space of size %d\n",
         NodeCount);
    State->SizeAvail[NodeCount] = true;
    return SUCCESS;
  }
  KLOG(4, fSCHED, klTRACE1, "%s: skipping due to no topology-friendly space of size %d\n",
       J->Name, NodeCount);
  // Features or an advance reservation narrow the nodes: the size says nothing for others.
  if (bmisset(&J->Flags, kjfAdvRsv) == FALSE && bmisset(&J->SpecFlags, kjfAdvRsv) == FALSE &&
      bmisclear(&J->Req[0]->ReqFBM) == TRUE) {
    State->SizeUnavail[NodeCount] = true;
    State->JobsSkipped++;
  }
  return FAILURE;
}

void __KBFTopoJobStarted(BFTopoState *State)
{
  State->SizeAvail.assign(State->SizeAvail.size(), false);
}

// -- steps the algorithms share

int __KBFJobGates(kjob_t *J, const kpar_t *P, kjob_t **ComboJP)
{
  *ComboJP = nullptr;
  const char *PName = (P != nullptr) ? P->Name : "";
  if (J->Depend != nullptr && J->Depend->Type == kdJobSyncMaster) {
    if (KJobCombine(J, ComboJP) == FAILURE || *ComboJP == nullptr) {
      *ComboJP = nullptr;
      KLOG(6, fSCHED, klTRACE2, "job %s rejected in partition %s (dependency)\n", J->Name, PName);
      return FAILURE;
    }
    // The combination carries the requirements of every job it stands for.
    KJobUpdateResourceCache(*ComboJP, nullptr, 0, nullptr);
  }
  if (__KBFJobFlagGates(J, P) == SUCCESS)
    return SUCCESS;
  if (*ComboJP != nullptr)
    KJobFreeTemp(ComboJP);
  return FAILURE;
}

int __KBFJobFlagGates(const kjob_t *J, const kpar_t *P)
{
  if (bmisset(&J->IFlags, kjifBillingReserveFailure))
    return FAILURE;
  if (bmisset(&J->IFlags, kjifReqTimeLock)) {
    KLOG(6, fSCHED, klTRACE2, "job %s rejected in partition %s (time locked)\n", J->Name,
         (P != nullptr) ? P->Name : "");
    return FAILURE;
  }
  return SUCCESS;
}

bool __KBFJobIsIdle(const kjob_t *J)
{
  return J->State == kjsIdle && J->EState == kjsIdle;
}

int __KBFStartJob(kjob_t *J, char *EMsg)
{
  return KJobStart(J, EMsg, nullptr, "job backfilled");
}

void __KBFMarkBackfilled(kjob_t *J)
{
  bmset(&J->SysFlags, kjfBackfill);
  KJobUpdateFlags(J);
  KStatDirUpdateBFUsage(J);
}

int __KBFReserveForPreemption(kjob_t *J, kjob_t *Listed)
{
  kjob_t *JP = J;
  if (__KBFCalls.Reserve(&JP, nullptr, 0, kjrQOSReserved, FALSE) == FAILURE)
    return FAILURE;
  const unsigned long Expire = static_cast<unsigned long>(KSched.Time + KBF_QOS_RSV_LIFE);
  if (JP != nullptr && JP->Rsv != nullptr)
    JP->Rsv->ExpireTime = Expire;
  if (Listed != nullptr && Listed != JP && Listed->Rsv != nullptr)
    Listed->Rsv->ExpireTime = Expire;
  return SUCCESS;
}

const kbitmap_t *__KBFActiveLimits()
{
  static const kbitmap_t Active = [] {
    kbitmap_t BM;
    bmset(&BM, klActive);
    return BM;
  }();
  return &Active;
}

// -- first fit

// The shape of a job before first fit tried its alternatives.
struct KBFFFShape {
  long SpecWCLimit = 0; // first SpecWCLimit entry
  int ReqTC = 0;        // first TaskRequestList entry (also the requirement's TaskCount)
  int JobTC = 0;        // Request.TC
};

// Puts J back into shape S, with its processor count to match.
static void __KBFFFRestore(kjob_t *J, const KBFFFShape &S)
{
  kreq_t *RQ = J->Req[0];
  J->SpecWCLimit[0] = S.SpecWCLimit;
  RQ->TaskRequestList[0] = S.ReqTC;
  RQ->TaskCount = S.ReqTC;
  J->Request.TC = S.JobTC;
  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
}

// The working maps of first fit, one per requirement each, kept between calls: making them
// (three arrays of zeroed maps of the node table's size) cost more than the work of many calls.
// Every call starts with all of them zeroed, as new maps would be. A selection or allocation
// for a job writes only the maps of the job's requirements (one per requirement index), and the
// copies between the arrays copy those, so only the first Touched maps of each array can hold
// marks: only those are zeroed again, and only those are copied (the others are zero in every
// array). Main thread only, as the call's kept node lists.
struct KBFFFMaps {
  std::unique_ptr<kmap_t[]> Node; // selection's working map
  std::unique_ptr<kmap_t[]> Tmp;  // saved after a selection
  std::unique_ptr<kmap_t[]> Best; // the best alternative's
  int Size = -1;                  // KSched.M[kxoNode] when they were made
  int Touched = 0;                // maps (from the first) handed out since they were zeroed
};
static KBFFFMaps __KBFFFKeptMaps;

// The maps for a new call, every one zeroed.
static KBFFFMaps *__KBFFFPrepareMaps()
{
  KBFFFMaps &M = __KBFFFKeptMaps;
  if (M.Node == nullptr || M.Size != KSched.M[kxoNode]) {
    M.Node = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    M.Tmp = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    M.Best = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    M.Size = KSched.M[kxoNode];
  } else {
    for (int I = 0; I < M.Touched && I < KMAX_REQ_PER_JOB; I++) {
      M.Node[I].Init();
      M.Tmp[I].Init();
      M.Best[I].Init();
    }
  }
  M.Touched = 0;
  return &M;
}

// Notes that J's requirement maps are handed to a selection or allocation.
static void __KBFFFTouchMaps(KBFFFMaps *M, const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  if (N == 0)
    N = 1; // a job without requirements may still have map 0 written
  if (N > M->Touched)
    M->Touched = N;
}

static void __KBFFFCopyMaps(const KBFFFMaps *M, kmap_t *Dst, const kmap_t *Src)
{
  for (int I = 0; I < M->Touched && I < KMAX_REQ_PER_JOB; I++)
    Dst[I].Copy(Src[I]);
}

// TRUE when an alternative after SIndex may still be evaluated. The loop passes over an
// entry equal to the first one, which holds the alternative being evaluated (SIndex's, set
// before its selection), so only a positive entry after SIndex that differs from it counts.
static bool __KBFFFLaterAlternative(const kreq_t *RQ, int SIndex)
{
  for (int I = SIndex + 1; I < KMAX_TASKREQLIST && RQ->TaskRequestList[I] > 0; I++)
    if (RQ->TaskRequestList[I] != RQ->TaskRequestList[0])
      return true;
  return false;
}

// What one first-fit call carries from job to job.
struct KBFFFCall {
  kpar_t *P = nullptr;
  KPolicyTypeEnum PolicyLevel = kptDefault;
  knl_t *BFNodeList = nullptr; // borrowed: the window
  int BFProcCount = 0;
  kbitmap_t ResMode;           // feasibility mode: KREQ_RESMODE_FIRSTFIT when optimised
  kbool_t OwnerPreemptExists = FALSE;
  bool ChunkingActive = false;
  int PC = 0;                  // processors of the alternative last evaluated
  BFTopoState Topo;
  KBFShapeMemo Shapes;         // feasible lists shared by jobs of one shape
  KBFFFMaps *Maps = nullptr;  // the kept maps (__KBFFFPrepareMaps)
  knl_t FNL;                   // the feasible list of the alternative being evaluated
};

// The alternatives of job E (the listed job L, or the combination standing for it) are
// evaluated; places and starts the best one.
static void __KBFFFJob(KBFFFCall *C, int JIndex, kjob_t *E, kjob_t *L, knl_t *FFMNodeList,
                       knl_t *FFBestMNodeList)
{
  static const char *Fn = "KBFFirstFit";
  kpar_t *P = C->P;
  kreq_t *RQ = E->Req[0];
  const kpar_t *GP = &KPar[0];
  __KBFFFTouchMaps(C->Maps, E);
  KStat.EvalJC++;
  const KBFFFShape Def{E->SpecWCLimit[0], RQ->TaskRequestList[0], E->Request.TC};
  int BestSVal = 0, BestSIndex = -1;
  kbool_t BestPReq = FALSE;
  int LastAlloc = -1; // alternative whose allocation last wrote the requirements' node lists

  for (int SIndex = 0; SIndex < KMAX_TASKREQLIST && RQ->TaskRequestList[SIndex] > 0; SIndex++) {
    const int Alt = RQ->TaskRequestList[SIndex];
    if (SIndex > 0 && Alt == RQ->TaskRequestList[0])
      continue;
    const long W = (E->SpecWCLimit[SIndex] != 0) ? E->SpecWCLimit[SIndex] : E->SpecWCLimit[0];
    if (SIndex > 0)
      KJobUpdateResourceCache(E, nullptr, SIndex, nullptr);
    C->PC = E->TotalProcCount;
    if (C->ChunkingActive && C->PC < GP->BFChunkSize) {
      KLOG(5, fSCHED, klTRACE2, "%s:  job %s.%d blocked by chunking (P: %d T: %ld)\n", Fn,
           E->Name, SIndex, C->PC, W);
      continue;
    }
    if (C->PC > C->BFProcCount)
      continue;
    KLOG(5, fSCHED, klTRACE2, "%s:  evaluating job[%d] %s.%d (P: %d T: %ld)\n", Fn, JIndex,
         E->Name, SIndex, C->PC, W);
    E->Request.TC += Alt - RQ->TaskCount;
    E->SpecWCLimit[0] = W;
    RQ->TaskRequestList[0] = Alt;
    RQ->TaskCount = Alt;

    const kbool_t AllowPreemption =
        (E->OrigWCLimit == 0 &&
         (bmisset(&E->Flags, kjfPreemptor) == TRUE || C->OwnerPreemptExists == TRUE))
            ? NOTSET
            : FALSE;
    // A job asking more tasks than the window's nodes offer now, or features none of them
    // has, can be selected nowhere; the feasible list and the selection are not asked (they
    // would fail without a trace at this verbosity). The limit check changes nothing and
    // logs nothing at that verbosity either (with a valid policy level; an invalid one writes
    // an event), so it is left out for such a job as well.
    const bool LimitsFirst = C->PolicyLevel < kptDefault || C->PolicyLevel >= kptModeLAST;
    if (!LimitsFirst && C->Shapes.RulesOut(E, AllowPreemption == FALSE))
      continue;
    if (KJobCheckLimits(E, C->PolicyLevel, P, __KBFActiveLimits(), nullptr, nullptr, nullptr) ==
        FAILURE) {
      KLOG(8, fSCHED, klTRACE3, "job %s.%d does not meet active fairness policies\n", E->Name,
           SIndex);
      continue;
    }
    if (LimitsFirst && C->Shapes.RulesOut(E, AllowPreemption == FALSE))
      continue;
    if (C->Shapes.GetFNL(E, &C->FNL) == FAILURE) {
      KLOG(4, fSCHED, klTRACE1,
           "cannot locate adequate feasible tasks for job %s:%d in partition %s\n", E->Name, 0,
           P->Name);
      continue;
    }
    kbool_t PReq = FALSE;
    // Nothing changed since the feasible list was built: the selection may take it as is.
    KJobSelectKNLVouchFNL(E, P, &C->FNL);
    if (KJobSelectKNL(E, P, &C->FNL, FFMNodeList, C->Maps->Node.get(), AllowPreemption, FALSE,
                      &PReq, nullptr, nullptr) == FAILURE) {
      KLOG(8, fSCHED, klTRACE3, "cannot locate available resources for job %s.%d\n", E->Name,
           SIndex);
      continue;
    }
    // An allocation and a start may follow: the shared lists and sums are put aside until
    // it is known whether the attempt changed what they read (Settle, after this job).
    C->Shapes.Hold();
    // The best alternative's maps and lists are read again only to reselect a scaled job or
    // to allocate the best alternative anew after a later one was allocated; neither can
    // follow when no later alternative is left to evaluate, so they are not saved then.
    const bool KeepBest = E->OrigWCLimit != 0 || __KBFFFLaterAlternative(RQ, SIndex);
    if (KeepBest)
      __KBFFFCopyMaps(C->Maps, C->Maps->Tmp.get(), C->Maps->Node.get());
    LastAlloc = SIndex;
    if (KJobAllocKNL(E, FFMNodeList, C->Maps->Node.get(), nullptr, P->NAllocPolicy, KSched.Time,
                     nullptr, nullptr) == FAILURE) {
      KSched.BFNSDelayJobs = TRUE;
      if (KSched.NodeSetPlus != knspDelay && KSched.NodeSetPlus != knspSpanEvenly)
        continue;
      // The probe may name another partition; the pass's partition stays.
      kpar_t *EP = P;
      long Start = KSched.Time;
      knl_t Scratch[KMAX_NL_PER_JOB];
      if (KJobGetEStartTime(E, &EP, nullptr, nullptr, Scratch, &Start, nullptr, FALSE, FALSE,
                            nullptr) == FAILURE ||
          Start > KSched.Time)
        continue;
      RQ->NodeList.Copy(Scratch[0]);
    }
    if (C->PC > BestSVal) {
      if (KeepBest) {
        __KBFFFCopyMaps(C->Maps, C->Maps->Best.get(), C->Maps->Tmp.get());
        KNLMultiCopy(FFBestMNodeList, FFMNodeList);
      }
      BestSVal = C->PC;
      BestSIndex = SIndex;
      BestPReq = PReq;
    }
  }

  __KBFFFRestore(E, Def);
  if (BestSIndex == -1)
    return;

  // Apply the best alternative.
  const int BestTC = RQ->TaskRequestList[BestSIndex];
  E->SpecWCLimit[0] =
      (E->SpecWCLimit[BestSIndex] != 0) ? E->SpecWCLimit[BestSIndex] : Def.SpecWCLimit;
  RQ->TaskRequestList[0] = BestTC;
  RQ->TaskCount = BestTC;
  E->Request.TC += BestTC - Def.ReqTC;
  KJobUpdateResourceCache(E, nullptr, 0, nullptr);

  bool Reselected = false;
  if (E->OrigWCLimit != 0) {
    E->SpecWCLimit[0] = static_cast<long>(E->OrigWCLimit);
    bmset(&E->Flags, kjfIgnIdleJobRsv);
    FFMNodeList[0].Copy(FFBestMNodeList[0]);
    const int RC = KJobSelectKNL(E, P, &FFMNodeList[0], FFBestMNodeList, C->Maps->Best.get(),
                                 FALSE, FALSE, &BestPReq, nullptr, nullptr);
    bmunset(&E->Flags, kjfIgnIdleJobRsv);
    if (RC == FAILURE) {
      KLOG(8, fSCHED, klTRACE3, "cannot locate available resources for job %s.%d\n", E->Name,
           BestSIndex);
      __KBFFFRestore(E, Def);
      return;
    }
    Reselected = true;
  }

  char EMsg[KMAX_LINE] = {};
  // The requirements' node lists hold the last allocation made: allocate the best
  // alternative again unless that was its own.
  if (LastAlloc != BestSIndex || Reselected) {
    if (KJobAllocKNL(E, FFBestMNodeList, C->Maps->Best.get(), nullptr, P->NAllocPolicy,
                     KSched.Time, nullptr, EMsg) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_JOB, E->Name, EMsg, KLogExtra(E));
      __KBFFFRestore(E, Def);
      return;
    }
  }

  if (E->VWCLimit != 0) {
    E->WCLimit = E->VWCLimit;
    E->SpecWCLimit[0] = static_cast<long>(E->VWCLimit);
    E->SpecWCLimit[1] = static_cast<long>(E->VWCLimit);
  }

  C->Shapes.NoteStart(E);
  if (__KBFStartJob(E, EMsg) == SUCCESS) {
    C->Shapes.Clear(); // the job took its nodes
    KReqFNLShapeNoteNodes(&E->NodeList);
    for (int I = 0; I < KMAX_REQ_PER_JOB && E->Req[I] != nullptr; I++)
      KReqFNLShapeNoteNodes(&E->Req[I]->NodeList);
    if (E->Array != nullptr)
      return;
    KLOG(4, fSCHED, klTRACE1, "%s:  job %s.%d started\n", Fn, E->Name, BestSIndex);
    // A combination stands for the listed job, which is what the statistics count.
    __KBFMarkBackfilled(L);
    __KBFTopoJobStarted(&C->Topo);
    return;
  }
  if (BestPReq == TRUE) {
    // The refusal is not yet known to have changed nothing: the reservation's searches
    // must not be served from the call's idle memos.
    KReqFNLShapeDrop();
    __KBFReserveForPreemption(E, (E != L) ? L : nullptr);
    return;
  }
  if (KSched.Mode == ksmNormal)
    KLOGEVENT(KWM_UNABLE_TO_START_JOB, E->Name, EMsg, KLogExtra(E));
  __KBFFFRestore(E, Def);
  E->Alloc.TC = Def.JobTC;
}

int KBFFirstFit(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
                unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  if (P == nullptr)
    return SUCCESS;
  KLOG(2, fSCHED, klTRACE1, "%s(BFQueue,%d,BFNodeList,%ld,%d,%d,%s)\n", __func__,
       static_cast<int>(PolicyLevel), Duration, BFNodeCount, BFProcCount, P->Name);

  // Kept between calls so that each call does not build them anew; cleared per call.
  static knl_t FFMNodeList[KMAX_NL_PER_JOB];
  static knl_t FFBestMNodeList[KMAX_NL_PER_JOB];

  // Idle lists and selections are shared by the jobs of one shape within the call.
  KReqFNLShapeScope ShapeScope;
  auto C = std::make_unique<KBFFFCall>();
  C->P = P;
  C->PolicyLevel = PolicyLevel;
  C->BFNodeList = &BFNodeList;
  C->BFProcCount = BFProcCount;
  C->Maps = __KBFFFPrepareMaps();
  __KBFTopoInit(&C->Topo, P);
  if (bmisset(&KSched.Flags, kschedfOptimizedBackfill) == TRUE)
    bmset(&C->ResMode, KREQ_RESMODE_FIRSTFIT);
  C->OwnerPreemptExists = KRsvOwnerPreemptExists();
  C->Shapes.BeginFirstFit(&BFNodeList, P, &C->ResMode);
  KNLMultiClear(FFMNodeList);
  KNLMultiClear(FFBestMNodeList);

  kpar_t *GP = &KPar[0];
  bool ChunkingEnabled = GP->BFChunkSize > 0 && GP->BFChunkDuration > 0;
  if (GP->BFChunkBlockTime > 0 && GP->BFChunkBlockTime < KSched.Time)
    ChunkingEnabled = false;

  int JIndex = 0;
  for (; BFQueue != nullptr && BFQueue[JIndex] != nullptr; JIndex++) {
    const krm_t *R = P->RM;
    if (R != nullptr && R->FailIteration == KSched.Iteration && R->FailCount >= R->MaxFailCount)
      continue;
    if (ChunkingEnabled && !C->ChunkingActive && JIndex > 0) {
      const kjob_t *Prev = BFQueue[JIndex - 1];
      if (Prev->State != kjsStarting && Prev->State != kjsRunning &&
          C->PC >= GP->BFChunkSize) {
        C->ChunkingActive = true;
        if (GP->BFChunkBlockTime == 0)
          GP->BFChunkBlockTime = KSched.Time + GP->BFChunkDuration;
      }
    }
    kjob_t *J = BFQueue[JIndex];
    if (J->Req[0] == nullptr)
      continue;
    if (__KBFCheckTopologyFit(J, BFNodeList, &C->Topo) == FAILURE)
      continue;
    kjob_t *Combo = nullptr;
    if (__KBFJobGates(J, P, &Combo) == FAILURE)
      continue;
    if (__KBFJobIsIdle(J)) {
      __KBFFFJob(C.get(), JIndex, (Combo != nullptr) ? Combo : J, J, FFMNodeList,
                 FFBestMNodeList);
      // A refused start that left the nodes it was given as they were keeps the lists;
      // otherwise the selection's shared lists and idle memos are dropped too.
      if (!C->Shapes.Settle())
        KReqFNLShapeDrop();
    }
    if (Combo != nullptr)
      KJobFreeTemp(&Combo);
  }

  KLOGEVENT(KWM_PARTITON_RESOURCES, P->Name, std::to_string(P->IdleNodes),
            std::to_string(P->ARes.Procs), std::to_string(JIndex));
  KLOG(3, fSCHED, klTRACE1, "%d jobs skipped due to topology constraints, %d topology tests performed\n",
       C->Topo.JobsSkipped, C->Topo.TopoTests);
  KLOG(4, fSCHED, klTRACE1, "%d feasible lists built, %d shared by jobs of the same shape\n",
       C->Shapes.Built, C->Shapes.Reused);
  return SUCCESS;
}
