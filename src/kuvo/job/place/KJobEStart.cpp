// Earliest start of a job (include/KJobEStart.h).
#include "KJobEStart.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KJobAllocKNL.h"
#include "KJobDistributeKNL.h"
#include "KJobGeometry.h"
#include "KJobOrder.h"
#include "KJobParCheck.h"
#include "KJobReq.h"
#include "KJobSelectNodeSet.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KParTotals.h"
#include "KRange.h"
#include "KReqFNL.h"
#include "KJobGetRange.h"
#include "KSMP.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

#define KES_MAX_SETCAND 128 // node-set candidates of one search

static const kjobestartcalls_t __KESDefaults{KJobGetRange, KJobPTransform, KSMPGetMinLossIndex};
static kjobestartcalls_t __KESCalls = __KESDefaults; // written by tests only

// "H:MM:SS" of a duration (the offset of a start from now) for the event lines.
static std::string __KESDuration(long D)
{
  char B[KMAX_NAME];
  KULToTString(D, B);
  return B;
}

// The requirements of J, up to the first null slot.
static int __KESReqCount(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  return N;
}

static bool __KESRangeIsEmpty(const krange_t *R)
{
  return R[0].ETime == 0;
}

// The node-set names RQ asks for, else the global ones; null when neither has a first entry.
static char *const *__KESSetList(const kreq_t *RQ)
{
  if (RQ->SetList != nullptr && RQ->SetList[0] != nullptr && RQ->SetList[0][0] != '\0')
    return RQ->SetList;
  if (KPar[0].NodeSetList[0] != nullptr && KPar[0].NodeSetList[0][0] != '\0')
    return KPar[0].NodeSetList;
  return nullptr;
}

// The feature index of a node-set name among the first Limit features; -1 for no feature.
static int __KESFeatureIndex(const char *Name, int Limit)
{
  const int F = KNodeFeatureGetIndex(Name, kVerify);
  return (F > 0 && F < Limit) ? F : -1;
}

// Drops the first requirement's node-set request and tells the job why.
static void __KESDropNodeSets(kjob_t *J, const char *Msg)
{
  bmset(&J->IFlags, kjifIgnoreNodeSets);
  KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
  J->Req[0]->SetSelection = krssNONE;
  J->Req[0]->SetBlock = 0;
  J->Req[0]->SetDelay = 0;
}

// ------------------------------------------------------------------ shared-memory wrapper

// One feature tried as a requirement's node set.
struct KESCand {
  int Feature = -1;
  int NC = 0;
  std::unique_ptr<krange_t[]> GRL; // KMAX_RANGE entries; GRL[0].STime 0 = no ranges
  std::unique_ptr<krange_t[]> TRange;
  std::unique_ptr<kmap_t> Map;
};

// The candidate features of RQ: its set list, the global one, else every node feature.
static int __KESCandFeatures(const kreq_t *RQ, int *Out)
{
  int N = 0;
  char *const *List = __KESSetList(RQ);
  if (List != nullptr) {
    const int Limit = std::min<int>(static_cast<int>(KFeatures.size()), KES_MAX_SETCAND);
    for (int I = 0; I < KES_MAX_SETCAND && List[I] != nullptr && List[I][0] != '\0'; I++) {
      const int F = __KESFeatureIndex(List[I], Limit);
      if (F >= 0)
        Out[N++] = F;
    }
    return N;
  }
  // Slot 0 of the row stands for no feature.
  for (int I = 1; I < KMAX_ATTR && N < KES_MAX_SETCAND; I++) {
    if (KAList[keNFeature][I][0] == '\0')
      break;
    Out[N++] = I;
  }
  return N;
}

// Tries feature C->Feature as RQ's node set; RQ's features and task counts are restored.
static void __KESTryCand(kjob_t *J, kreq_t *RQ, kpar_t *P, long MinStartTime,
                         const kbitmap_t *RTBM, kbool_t SeekLong, KESCand *C, char *SEMsg)
{
  const unsigned F = static_cast<unsigned>(C->Feature);
  bmset(&RQ->ReqFBM, F);
  if (__KESCalls.PTransform(J, P, C->Feature, TRUE) == FAILURE) {
    bmunset(&RQ->ReqFBM, F);
    return;
  }
  if (__KESCalls.GetRange(J, RQ, nullptr, P, MinStartTime, FALSE, C->GRL.get(), nullptr, &C->NC,
                          C->Map.get(), RTBM, SeekLong, C->TRange.get(), SEMsg) == FAILURE)
    C->GRL[0].STime = 0;
  bmunset(&RQ->ReqFBM, F);
  __KESCalls.PTransform(J, P, C->Feature, FALSE);
}

int KJobGetRangeWrapper(kjob_t *J, kreq_t *RQ, kpar_t *P, long MinStartTime, krange_t *GRL,
                        knl_t *MAvlNodeList, int *NodeCount, kmap_t *NodeMap,
                        const kbitmap_t *RTBM, kbool_t SeekLong, krange_t *TRange,
                        int *BestFeature, char *SEMsg)
{
  if (BestFeature == nullptr)
    return FAILURE;
  *BestFeature = -1;
  if (J == nullptr || RQ == nullptr || P == nullptr)
    return FAILURE;
  if (bmisclear(&RQ->ReqFBM) == FALSE)
    return __KESCalls.GetRange(J, RQ, nullptr, P, MinStartTime, FALSE, GRL, MAvlNodeList,
                               NodeCount, NodeMap, RTBM, SeekLong, TRange, SEMsg);

  int Features[KES_MAX_SETCAND + 1];
  const int NCand = __KESCandFeatures(RQ, Features);
  Features[NCand] = -1;
  std::vector<KESCand> Cand(static_cast<size_t>(NCand));
  for (int I = 0; I < NCand; I++) {
    KESCand &C = Cand[I];
    C.Feature = Features[I];
    C.GRL = std::make_unique<krange_t[]>(KMAX_RANGE);
    C.TRange = std::make_unique<krange_t[]>(KMAX_RANGE);
    C.Map = std::make_unique<kmap_t>();
    C.Map->Init();
    __KESTryCand(J, RQ, P, MinStartTime, RTBM, SeekLong, &C, SEMsg);
  }

  int Soonest = -1;
  knl_t SetNL;
  int SetNLCount = 0;
  for (int I = 0; I < NCand; I++) {
    if (Cand[I].GRL[0].STime == 0)
      continue;
    if (Soonest < 0 || Cand[I].GRL[0].STime < Cand[Soonest].GRL[0].STime)
      Soonest = I;
    ksmpnode_t *SN = KSMPNodeFindByFeature(Cand[I].Feature, true);
    if (SN != nullptr && SN->N != nullptr) {
      KNLSetNodeAtIndex(&SetNL, SetNLCount, SN->N);
      KNLSetTCAtIndex(&SetNL, SetNLCount, SN->CRes.Procs);
      SetNLCount++;
      KNLTerminateAtIndex(&SetNL, SetNLCount);
    }
  }
  int Best = Soonest;
  if (!bmisset(&J->IFlags, kjifHostList))
    Best = __KESCalls.MinLossIndex(J, __KESSetList(RQ), Features, &SetNL, KSched.Time + 1);
  if (Best < 0 || Best >= NCand || Soonest < 0) {
    KLOG(7, fSCHED, klTRACE1, "no node set holds req %d of job %s in partition %s\n", RQ->Index,
         J->Name, P->Name);
    return FAILURE;
  }
  if (Best != Soonest) {
    long Delay = 0;
    if (J->Req[0]->SetDelay > 0)
      Delay = J->Req[0]->SetDelay;
    else if (KPar[0].NodeSetDelay > 0)
      Delay = KPar[0].NodeSetDelay;
    // A least-loss set without ranges cannot start the job: the soonest one can.
    if (Cand[Best].GRL[0].STime == 0 ||
        (Delay > 0 && static_cast<long>(Cand[Best].GRL[0].STime) - KSched.Time > Delay))
      Best = Soonest;
  }
  KESCand &C = Cand[Best];
  *BestFeature = C.Feature;
  if (NodeCount != nullptr)
    *NodeCount = C.NC;
  if (GRL != nullptr)
    std::memcpy(GRL, C.GRL.get(), sizeof(krange_t) * KMAX_RANGE);
  if (TRange != nullptr)
    std::memcpy(TRange, C.TRange.get(), sizeof(krange_t) * KMAX_RANGE);
  // Maps made at different node-table sizes copy what both hold.
  if (NodeMap != nullptr && NodeMap->Map != nullptr && C.Map->Map != nullptr)
    std::memcpy(NodeMap->Map, C.Map->Map,
                static_cast<size_t>(std::min(NodeMap->Size, C.Map->Size)));
  return SUCCESS;
}

// ------------------------------------------------------------------ range value and spanning

// One node set of a spanning search: its feature and the available nodes that fell into it.
struct KESSpanSet {
  int Feature = -1;
  std::vector<std::pair<knode_t *, int>> Nodes;
  int TC = 0;
};

// Builds J's list over K qualifying sets, Share tasks from each, into NL. The task total.
static int __KESSpanBuild(const std::vector<KESSpanSet> &Sets, int Share, int JobTC,
                          int TasksPerNode, knl_t *NL)
{
  int Total = 0;
  int Count = 0;
  KNLClear(NL);
  for (const KESSpanSet &S : Sets) {
    if (Total >= JobTC)
      break;
    if (S.TC < Share)
      continue;
    int Owed = Share;
    for (const auto &E : S.Nodes) {
      if (Owed <= 0)
        break;
      const int Take = std::min(E.second, Owed);
      if (TasksPerNode > 0 && Take % TasksPerNode != 0)
        break;
      KNLSetNodeAtIndex(NL, Count, E.first);
      KNLSetTCAtIndex(NL, Count, Take);
      Count++;
      Owed -= Take;
      Total += Take;
    }
  }
  KNLTerminateAtIndex(NL, Count);
  return Total;
}

// Spreads J's tasks evenly over node sets (see KJobGetRangeValue). SUCCESS with the list in
// tmpMNodeList[0] and *DoAllocation FALSE, or SUCCESS with spanning given up.
static int __KESSpan(kjob_t *J, kpar_t *P, krange_t *Range, unsigned long *RangeValue,
                     int *BestIndex, kbool_t *DoAllocation, knl_t *tmpMNodeList, int *NC)
{
  kreq_t *RQ = J->Req[0];
  const KNodeSetSelectionEnum Sel =
      bmisset(&J->IFlags, kjifSpecNodeSetPolicy) ? RQ->SetSelection : KPar[0].NodeSetPolicy;
  if (Sel == krssNONE)
    return SUCCESS;
  const long Delay = (RQ->SetDelay > 0) ? RQ->SetDelay : KPar[0].NodeSetDelay;
  char *const *List = __KESSetList(RQ);
  if (List == nullptr) {
    KLOG(3, fSCHED, klWARNING, "no node set list to span job %s over\n", J->Name);
    return FAILURE;
  }
  if (tmpMNodeList == nullptr)
    return FAILURE;
  std::vector<KESSpanSet> Sets;
  const int Limit = static_cast<int>(KFeatures.size());
  for (int I = 0; I < KMAX_NODESET && List[I] != nullptr && List[I][0] != '\0'; I++) {
    const int F = __KESFeatureIndex(List[I], Limit);
    if (F < 0)
      continue;
    if (Sets.size() >= KES_MAX_SETCAND) {
      KLOG(3, fSCHED, klWARNING, "too many node sets to span job %s over\n", J->Name);
      return FAILURE;
    }
    Sets.emplace_back();
    Sets.back().Feature = F;
  }
  const int NSets = static_cast<int>(Sets.size());
  const int JobTC = J->Request.TC;
  const unsigned long Earliest = Range[0].STime;
  kmap_t Map;
  Map.Init();
  kbitmap_t RTBM;
  bmset(&RTBM, krtcStartEarliest);

  for (int RI = 0; RI < KMAX_RANGE && Range[RI].ETime != 0; RI++) {
    const long S = static_cast<long>(Range[RI].STime);
    if (__KESCalls.GetRange(J, RQ, nullptr, P, S, FALSE, nullptr, tmpMNodeList, nullptr, &Map,
                            &RTBM, KSched.SeekLong, nullptr, nullptr) == FAILURE)
      break;
    for (KESSpanSet &Set : Sets) {
      Set.Nodes.clear();
      Set.TC = 0;
    }
    const knl_t *Avl = &tmpMNodeList[RQ->Index];
    for (int NI = 0;; NI++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(Avl, NI, &N, &TC) == FAILURE)
        break;
      for (KESSpanSet &Set : Sets) {
        if (bmisset(&N->FeatureBM, static_cast<unsigned>(Set.Feature))) {
          Set.Nodes.emplace_back(N, TC);
          Set.TC += TC;
          break;
        }
      }
    }
    for (int K = 1; K <= NSets; K++) {
      if (RQ->NodeSetCount > 0 && K != RQ->NodeSetCount)
        continue;
      if (JobTC % K != 0)
        continue;
      const int Share = JobTC / K;
      int Qualifying = 0;
      for (const KESSpanSet &Set : Sets)
        if (Set.TC >= Share)
          Qualifying++;
      if (Qualifying < K) {
        if (Sel == krssOneOf)
          break;
        continue;
      }
      if (Delay > 0 && Range[RI].STime > Earliest + static_cast<unsigned long>(Delay)) {
        __KESDropNodeSets(J, "Range is too late. Nodeset constraint removed. Job will be "
                             "scheduled normally.");
        return SUCCESS;
      }
      const int Total = __KESSpanBuild(Sets, Share, JobTC, RQ->TasksPerNode, &tmpMNodeList[0]);
      if (Total >= JobTC) {
        *NC = KNLCount(&tmpMNodeList[0]);
        bmset(&J->IFlags, kjifAllocatedNodeSets);
        *BestIndex = RI;
        *RangeValue = Range[RI].STime;
        *DoAllocation = FALSE;
        return SUCCESS;
      }
      if (Sel == krssOneOf || RQ->NodeSetCount > 0)
        break;
    }
  }
  __KESDropNodeSets(J, "Job cannot span evenly on nodeset constraints provided. Nodeset "
                       "constraint removed. Job will be scheduled normally.");
  *BestIndex = 0;
  return SUCCESS;
}

int KJobGetRangeValue(kjob_t *J, kpar_t *P, krange_t *Range, unsigned long *RangeValue,
                      unsigned long *MaxETime, int *BestIndex, kbool_t *DoAllocation,
                      knl_t *tmpMNodeList, int *NC)
{
  if (MaxETime == nullptr || BestIndex == nullptr || J == nullptr || Range == nullptr ||
      RangeValue == nullptr || DoAllocation == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  *MaxETime = 0;
  *BestIndex = 0;
  if (Range[0].TC == 0)
    return FAILURE;

  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(P);
  if (TA != nullptr && !TA->IsNoOp()) {
    if (tmpMNodeList == nullptr)
      return FAILURE;
    kmap_t Map;
    kbitmap_t RTBM;
    bmset(&RTBM, krtcStartEarliest);
    for (int RI = 0; RI < KMAX_RANGE && Range[RI].ETime != 0; RI++) {
      const long S = static_cast<long>(Range[RI].STime);
      bool AllFound = true;
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
        Map.Init();
        if (__KESCalls.GetRange(J, J->Req[I], nullptr, P, S, FALSE, nullptr, tmpMNodeList,
                                nullptr, &Map, &RTBM, KSched.SeekLong, nullptr,
                                nullptr) == FAILURE) {
          AllFound = false;
          break;
        }
      }
      if (AllFound && TA->FindFirstFit(J, tmpMNodeList, Range[RI].STime) == SUCCESS) {
        KLOG(7, fSCHED, klTRACE1, "topology fit for job %s in range %d\n", J->Name, RI);
        *BestIndex = RI;
        *RangeValue = Range[RI].STime;
        *DoAllocation = TRUE;
        return SUCCESS;
      }
    }
    KLOG(1, fSCHED, klERROR, "no range of partition %s fits job %s on the topology\n",
         (P != nullptr) ? P->Name : "ALL", J->Name);
    TA->DiagnoseNoFit(J, tmpMNodeList);
    return FAILURE;
  }

  *RangeValue = Range[0].STime;
  *DoAllocation = TRUE;
  if (NC == nullptr)
    return FAILURE;
  *NC = 0;
  if (KSched.NodeSetPlus == knspDelay) {
    J->Req[0]->NodeSetCount = 1;
    return __KESSpan(J, P, Range, RangeValue, BestIndex, DoAllocation, tmpMNodeList, NC);
  }
  if (KSched.NodeSetPlus == knspSpanEvenly)
    return __KESSpan(J, P, Range, RangeValue, BestIndex, DoAllocation, tmpMNodeList, NC);
  return SUCCESS;
}

// ------------------------------------------------------------------ earliest start

// The working state of one search; owned by the call.
struct KESWork {
  knl_t TmpNL[KMAX_NL_PER_JOB];   // per-requirement lists of the partition being evaluated
  knl_t BestNL;                   // the best partition's pre-built list (spanning)
  knl_t DistNL[KMAX_NL_PER_JOB];  // distributed lists of the node-list phase
  knl_t ScratchNL[KMAX_NL_PER_JOB]; // allocation output when the caller wants none
  kmap_t Map[KMAX_NL_PER_JOB];
  krange_t GRL[KMAX_RANGE];
  krange_t TRange[KMAX_RANGE];
  krange_t JobRange[KMAX_RANGE];
  krange_t BestRange[KMAX_RANGE];
  krange_t Window[2];
  int MapsTouched = 0; // maps (from the first) a search may have written since they were zeroed
};

// The working states, kept between searches: making one (five range tables, a node map of the
// node table's size per requirement, node lists) and freeing it cost more than most searches,
// and a scheduling pass makes hundreds. A search takes one as a new one would be and gives it
// back when it returns; a search begun inside another takes a second one. Per thread.
//
// A search writes only the maps of the job's requirements (one per requirement index), so only
// the first MapsTouched maps can hold marks and only those are zeroed again.
static thread_local std::vector<std::unique_ptr<KESWork>> __KESSpareWork;

static int __KESMapsOf(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  return std::max(N, 1);
}

class KESWorkLease {
 public:
  explicit KESWorkLease(const kjob_t *J) : J(J)
  {
    if (!__KESSpareWork.empty()) {
      W = std::move(__KESSpareWork.back());
      __KESSpareWork.pop_back();
    }
    // Maps made for another node table size are made anew, with the rest.
    if (W == nullptr || W->Map[0].Size != std::max(KSched.M[kxoNode], 0)) {
      W = std::make_unique<KESWork>();
    } else {
      for (knl_t &NL : W->TmpNL)
        KNLClear(&NL);
      KNLClear(&W->BestNL);
      for (knl_t &NL : W->DistNL)
        KNLClear(&NL);
      for (knl_t &NL : W->ScratchNL)
        KNLClear(&NL);
      for (int I = 0; I < W->MapsTouched && I < KMAX_NL_PER_JOB; I++)
        W->Map[I].Init();
      std::memset(W->GRL, 0, sizeof(W->GRL));
      std::memset(W->TRange, 0, sizeof(W->TRange));
      std::memset(W->JobRange, 0, sizeof(W->JobRange));
      std::memset(W->BestRange, 0, sizeof(W->BestRange));
      std::memset(W->Window, 0, sizeof(W->Window));
    }
    W->MapsTouched = __KESMapsOf(J);
  }
  ~KESWorkLease()
  {
    // The job's requirements as they are now, in case the search changed them.
    W->MapsTouched = std::max(W->MapsTouched, __KESMapsOf(J));
    __KESSpareWork.push_back(std::move(W));
  }
  KESWorkLease(const KESWorkLease &) = delete;
  KESWorkLease &operator=(const KESWorkLease &) = delete;
  KESWork *operator->() const { return W.get(); }
  KESWork *get() const { return W.get(); }

 private:
  const kjob_t *J;
  std::unique_ptr<KESWork> W;
};

// The best partition found so far and what its evaluation produced.
struct KESBest {
  kpar_t *P = nullptr;
  unsigned long Value = KMAX_TIME;
  long Start = KMAX_TIME;
  int Feature = -1;
  bool IsPartial = false;
  kbool_t DoAllocation = TRUE;
};

// Why partition P is not looked at for J (null: it is).
static const char *__KESParSkip(kjob_t *J, kpar_t *P, kbool_t DoRemote, char *Detail)
{
  if (!bmisset(&J->PAL, static_cast<unsigned>(P->Index)))
    return "not in the job's partition access list";
  const bool Template = bmisset(&J->IFlags, kjifIsTemplate);
  if (!Template && KJobEvaluateParAccess(J, P, Detail) == FALSE)
    return "fairshare tree refuses the job";
  if (!Template && KJobCheckParLimits(J, P, nullptr, Detail) == FAILURE)
    return "partition limits";
  if (DoRemote == FALSE && P->RM != nullptr && P->RM->Type == krmtKuvo &&
      !bmisset(&P->RM->Flags, krmfSlavePeer))
    return "remote partition";
  return nullptr;
}

// Evaluates J in P from Start on: fills W->GRL (the last requirement's feasible ranges),
// W->JobRange, *JobStart and *SumTC. FAILURE when a requirement cannot be served.
static int __KESEvalPar(kjob_t *J, kpar_t *P, KESWork *W, kbool_t CheckParAvail,
                        long *JobStart, int *SumTC, long *NextETime, int *Feature, char *Detail,
                        char *EMsg)
{
  kbitmap_t RTBM;
  bmset(&RTBM, krtcNONE);
  long JobEnd = KMAX_TIME;
  const bool BestEffort = bmisset(&J->Flags, kjfBestEffort);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (RQ->DRes.Procs > 0) {
      const kcres_t Ded{};
      const long T = CheckParAvail ? KSched.Time : KMAX_TIME;
      const int TC = KParGetTC(P, &P->ARes, &P->CRes, &Ded, &RQ->DRes, T);
      const int Need = KJobIsMultiReq(J) ? J->Request.TC : RQ->TaskCount;
      if (TC < Need && !(BestEffort && TC > 0)) {
        char *B;
        int Space;
        KUSNInit(&B, &Space, Detail, KMAX_LINE);
        KUSNPrintF(&B, &Space, "tasks not available in partition %s (%d of %d tasks)", P->Name,
                   TC, J->Request.TC);
        return FAILURE;
      }
    }
    if (J->Credential.C != nullptr &&
        !bmisset(&P->Classes, static_cast<unsigned>(J->Credential.C->Index))) {
      char *B;
      int Space;
      KUSNInit(&B, &Space, Detail, KMAX_LINE);
      KUSNPrintF(&B, &Space, "class not available for req %d in partition %s", RQ->Index,
                 P->Name);
      return FAILURE;
    }
    int NC = 0;
    int RC;
    if (KSched.NodeSetPlus == knspSMP) {
      RC = KJobGetRangeWrapper(J, RQ, P, *JobStart, W->GRL, nullptr, &NC, &W->Map[I], &RTBM,
                               KSched.SeekLong, W->TRange, Feature, Detail);
      bmset(&J->IFlags, kjifNodeSetDelay);
    } else {
      RC = __KESCalls.GetRange(J, RQ, nullptr, P, *JobStart, FALSE, W->GRL, nullptr, &NC,
                               &W->Map[I], &RTBM, KSched.SeekLong, W->TRange, Detail);
    }
    if (RC == FAILURE) {
      if (EMsg != nullptr) {
        // Nodes that could serve it exist: the time frame is what fails.
        knl_t FNL;
        const knl_t *Src = (KNLIsEmpty(&J->ReqHList) == TRUE) ? nullptr : &J->ReqHList;
        if (KReqGetFNL(J, RQ, P, Src, &FNL, nullptr, nullptr, KMAX_TIME, nullptr, EMsg) ==
            SUCCESS)
          KUStrCpy(EMsg, "resources not available for specified timeframe", KMAX_LINE);
      }
      *JobStart = KMAX_TIME;
      return FAILURE;
    }
    if (J->Req[1] != nullptr && NextETime != nullptr && W->GRL[0].ETime != 0 &&
        W->GRL[1].ETime != 0 && static_cast<long>(W->GRL[1].STime) < *NextETime)
      *NextETime = static_cast<long>(W->GRL[1].STime);
    // A best-effort job may be placed on fewer tasks: its partial ranges stay.
    KRLMergeTime(W->GRL, W->Window, TRUE, -1, BestEffort ? 1 : RQ->TaskCount);
    if (__KESRangeIsEmpty(W->GRL))
      return FAILURE;
    *JobStart = std::max<long>(*JobStart, static_cast<long>(W->GRL[0].STime));
    JobEnd = std::min<long>(JobEnd, static_cast<long>(W->GRL[0].ETime));
    *SumTC += W->GRL[0].TC;
    if (*JobStart > JobEnd)
      return FAILURE;
    if (I == 0)
      std::memcpy(W->JobRange, W->TRange, sizeof(W->JobRange));
    else
      KRLGetIntersection(W->JobRange, W->JobRange, W->TRange);
    if (__KESRangeIsEmpty(W->JobRange))
      return FAILURE;
  }
  return SUCCESS;
}

// Node-set selection of RQ's list at S with the job's or the global set request.
static int __KESSelectNodeSet(kjob_t *J, kreq_t *RQ, long S, knl_t *NL, kmap_t *Map)
{
  KNodeSetSelectionEnum Sel =
      (RQ->SetSelection != krssNONE) ? RQ->SetSelection : KPar[0].NodeSetPolicy;
  if (Sel == krssOneOf)
    Sel = krssFirstOf;
  char *const *List = (RQ->SetList != nullptr && RQ->SetList[0] != nullptr)
                          ? RQ->SetList
                          : KPar[0].NodeSetList;
  const KNodeSetTypeEnum Type =
      (RQ->SetType != krstNONE) ? RQ->SetType : KPar[0].NodeSetAttribute;
  return KJobSelectNodeSet(J, RQ, S, Type, Sel, List, NL, Map, -1, nullptr, nullptr, nullptr);
}

// Puts back the shared-memory reshaping of RQ for feature F (below 0: none was made).
static void __KESUndoFeature(kjob_t *J, kreq_t *RQ, const kpar_t *P, int F)
{
  if (F < 0)
    return;
  bmunset(&RQ->ReqFBM, static_cast<unsigned>(F));
  __KESCalls.PTransform(J, P, F, FALSE);
}

// The job's task count and its first requirement's as they were at entry. Each is restored
// to its own value: with several requirements the two differ.
struct KESOrigTC {
  int Job = 0;
  int Req0 = 0;
};

static void __KESRestoreTC(kjob_t *J, const KESOrigTC &O)
{
  J->Request.TC = O.Job;
  J->Req[0]->TaskCount = O.Req0;
}

// Gets every requirement's nodes in the best partition at S into W->TmpNL. SUCCESS with the
// node and task totals; FAILURE abandons the range.
static int __KESRangeNodes(kjob_t *J, KESBest *B, KESWork *W, long S, int RI,
                           bool NodeSetsOptional, int *PhaseNC, int *PhaseTC, char *Detail)
{
  kbitmap_t RTBM;
  bmset(&RTBM, krtcStartEarliest);
  const bool SMP = (KSched.NodeSetPlus == knspSMP && B->Feature >= 0);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    const int F = SMP ? B->Feature : -1;
    if (F >= 0) {
      bmset(&RQ->ReqFBM, static_cast<unsigned>(F));
      if (__KESCalls.PTransform(J, B->P, F, TRUE) == FAILURE) {
        bmunset(&RQ->ReqFBM, static_cast<unsigned>(F));
        return FAILURE;
      }
    }
    int NC = 0;
    if (__KESCalls.GetRange(J, RQ, nullptr, B->P, S, FALSE, nullptr, W->TmpNL, &NC, &W->Map[I],
                            &RTBM, KSched.SeekLong, nullptr, Detail) == FAILURE) {
      KLOGEVENT(KWM_JOB_NODELIST, J->Name, std::to_string(I).c_str(),
                std::to_string(RI).c_str(), KLogExtra(J));
      __KESUndoFeature(J, RQ, B->P, F);
      return FAILURE;
    }
    if (bmisset(&KSched.Flags, kschedfValidateFutureNodesets) && !NodeSetsOptional &&
        __KESSelectNodeSet(J, RQ, S, &W->TmpNL[I], &W->Map[I]) == FAILURE) {
      KLOG(7, fSCHED, klTRACE1, "node sets prevent req %d of job %s at %ld\n", I, J->Name, S);
      B->Start = S;
      __KESUndoFeature(J, RQ, B->P, F);
      return FAILURE;
    }
    *PhaseNC += NC;
    *PhaseTC += KNLSumTC(&W->TmpNL[I]);
    __KESUndoFeature(J, RQ, B->P, F);
  }
  return SUCCESS;
}

// Node-list phase: the first range of the best partition's ranges that allocates. SUCCESS
// with its start in *Start.
static int __KESAllocate(kjob_t *J, KESBest *B, KESWork *W, knl_t *MNodeList,
                         const KESOrigTC &OrigTC, long *Start, char *Detail)
{
  kreq_t *RQ0 = J->Req[0];
  const bool NodeSetsOptional = (RQ0->SetBlock == 2 && KPar[0].NodeSetIsOptional) ||
                                RQ0->SetBlock == 0;
  KNodeAllocPolicyEnum Policy = RQ0->NAllocPolicy;
  if (Policy == knalNONE)
    Policy = B->P->NAllocPolicy;
  if (Policy == knalNONE)
    Policy = KPar[0].NAllocPolicy;
  // Without the caller's lists the allocation goes to scratch lists: an estimate never
  // writes the job's own node lists.
  knl_t *Out = (MNodeList != nullptr) ? MNodeList : W->ScratchNL;
  const int NReq = __KESReqCount(J);

  for (int RI = 0; RI < KMAX_RANGE && W->BestRange[RI].ETime != 0; RI++) {
    const long S = static_cast<long>(W->BestRange[RI].STime);
    int PhaseNC = 0, PhaseTC = 0;
    for (int I = 0; I < NReq; I++)
      KNLClear(&W->TmpNL[I]);
    if (__KESRangeNodes(J, B, W, S, RI, NodeSetsOptional, &PhaseNC, &PhaseTC, Detail) ==
        FAILURE)
      continue;
    KLOGEVENT(KWM_RESOURCES_LOCATED, std::to_string(J->Request.TC).c_str(),
              std::to_string(PhaseTC).c_str(), B->P->Name, J->Name,
              __KESDuration(B->Start - KSched.Time).c_str());
    if (!NodeSetsOptional) {
      bool SetsOK = true;
      for (int I = 0; I < NReq && SetsOK; I++) {
        if (__KESSelectNodeSet(J, J->Req[I], S, &W->TmpNL[I], &W->Map[I]) == FAILURE) {
          KLOGEVENT(KWM_NODESET_CONSTRAINTS, J->Name, std::to_string(I).c_str(),
                    __KESDuration(S - KSched.Time).c_str());
          SetsOK = false;
        }
      }
      if (!SetsOK)
        continue;
    }
    if (bmisset(&J->Flags, kjfBestEffort) && PhaseTC < J->Request.TC) {
      if (B->Start < KMAX_TIME && !B->IsPartial) {
        KLOGEVENT(KWM_IGNORING_PARTIAL_RANGE);
        continue;
      }
      J->Request.TC = PhaseTC;
      RQ0->TaskCount = PhaseTC;
    }
    if (KJobDistributeKNL(J, W->TmpNL, W->DistNL) == SUCCESS &&
        KJobAllocKNL(J, W->DistNL, W->Map, Out, Policy, S, nullptr, Detail) == SUCCESS) {
      *Start = S;
      return SUCCESS;
    }
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_TASKS_FOR_JOB, __KESDuration(S - KSched.Time).c_str(),
              KLogExtra(J));
    __KESRestoreTC(J, OrigTC);
  }
  return FAILURE;
}

static void __KESCount(const knl_t *NL, int *NodeCount, int *TaskCount)
{
  if (NodeCount != nullptr)
    *NodeCount = KNLCount(NL);
  if (TaskCount != nullptr)
    *TaskCount = KNLSumTC(NL);
}

int KJobGetEStartTime(kjob_t *J, kpar_t **PP, int *NodeCount, int *TaskCount, knl_t *MNodeList,
                      long *EStartTime, long *NextETime, kbool_t DoRemote, kbool_t CheckParAvail,
                      char *EMsg)
{
  char Detail[KMAX_LINE] = "";
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || J->Req[0] == nullptr || EStartTime == nullptr) {
    if (EStartTime != nullptr)
      *EStartTime = KMAX_TIME;
    return FAILURE;
  }
  const long ReqStart = std::max<long>(KSched.Time, *EStartTime);
  *EStartTime = KMAX_TIME;
  if (NextETime != nullptr)
    *NextETime = KMAX_TIME;
  const KESWorkLease W(J);
  W->Window[0].STime = static_cast<unsigned long>(ReqStart);
  W->Window[0].ETime = KRANGE_INFINITY;
  const kpar_t *ReqP = (PP != nullptr && *PP != nullptr && (*PP)->Index >= 1) ? *PP : nullptr;
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (TaskCount != nullptr)
    *TaskCount = 0;
  const KESOrigTC OrigTC{J->Request.TC, J->Req[0]->TaskCount};
  const char *DownRM = nullptr;
  KESBest B;

  for (int PI = 1; PI < KMAX_PAR; PI++) {
    kpar_t *P = &KPar[PI];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || (ReqP != nullptr && P != ReqP))
      continue;
    if (P->ConfigNodes == 0) {
      if (P->RM != nullptr && P->RM->State == krmsDown)
        DownRM = P->RM->Name;
      continue;
    }
    const char *Why = __KESParSkip(J, P, DoRemote, Detail);
    if (Why != nullptr) {
      KLOG(9, fSCHED, klDEBUG, "partition %s skipped for job %s: %s\n", P->Name, J->Name, Why);
      continue;
    }
    long JobStart = ReqStart;
    if (J->SysSMinTime != nullptr)
      JobStart = std::max<long>(JobStart, static_cast<long>(J->SysSMinTime[PI]));
    int SumTC = 0;
    int Feature = -1;
    if (NextETime != nullptr)
      *NextETime = KMAX_TIME;
    if (__KESEvalPar(J, P, W.get(), CheckParAvail, &JobStart, &SumTC, NextETime, &Feature,
                     Detail, EMsg) == FAILURE)
      continue;
    unsigned long RangeValue = KMAX_TIME, MaxETime = 0;
    int REIndex = 0, NC = 0;
    kbool_t DoAllocation = TRUE;
    KNLClear(&W->TmpNL[0]);
    if (KJobGetRangeValue(J, P, W->GRL, &RangeValue, &MaxETime, &REIndex, &DoAllocation,
                          W->TmpNL, &NC) == FAILURE)
      continue;
    if (RangeValue >= B.Value)
      continue;
    // The best partition keeps what its own evaluation built, whatever later ones build.
    B.P = P;
    B.Value = RangeValue;
    B.Start = (REIndex > 0) ? static_cast<long>(W->GRL[REIndex].STime) : JobStart;
    if (SumTC < J->Request.TC)
      B.IsPartial = true;
    B.Feature = Feature;
    B.DoAllocation = DoAllocation;
    if (DoAllocation == FALSE)
      W->BestNL.Copy(W->TmpNL[0]);
    std::memcpy(W->BestRange, W->JobRange, sizeof(W->BestRange));
    KLOG(7, fSCHED, klTRACE1, "job %s can start at %ld in partition %s\n", J->Name, B.Start,
         P->Name);
  }

  if (B.P != nullptr && B.DoAllocation == FALSE) {
    if (MNodeList != nullptr) {
      MNodeList[0].Copy(W->BestNL);
      __KESCount(&MNodeList[0], NodeCount, TaskCount);
    }
    *EStartTime = B.Start;
    if (PP != nullptr)
      *PP = B.P;
    return SUCCESS;
  }
  if (B.P == nullptr) {
    KLOG(3, fSCHED, klINFO, "job %s cannot run in any partition\n", J->Name);
    if (EMsg != nullptr && EMsg[0] == '\0') {
      if (DownRM != nullptr) {
        char *Buf;
        int Space;
        KUSNInit(&Buf, &Space, EMsg, KMAX_LINE);
        KUSNPrintF(&Buf, &Space, "resource manager %s is down", DownRM);
      } else {
        KUStrCpy(EMsg, "resources not available in any partition", KMAX_LINE);
      }
    }
    return FAILURE;
  }

  long Start = KMAX_TIME;
  const int RC = __KESAllocate(J, &B, W.get(), MNodeList, OrigTC, &Start, Detail);
  // A best-effort reduction lives only in the allocated lists.
  __KESRestoreTC(J, OrigTC);
  if (RC == FAILURE) {
    KLOGEVENT(KWM_JOB_CAN_NEVER_RUN, KLogExtra(J));
    if (EMsg != nullptr) {
      char *Buf;
      int Space;
      KUSNInit(&Buf, &Space, EMsg, KMAX_LINE);
      KUSNPrintF(&Buf, &Space, "resources not available at any time. %s", Detail);
    }
    return FAILURE;
  }
  if (MNodeList != nullptr)
    __KESCount(&MNodeList[0], NodeCount, TaskCount);
  *EStartTime = Start;
  if (PP != nullptr)
    *PP = B.P;
  return SUCCESS;
}

void KJobEStartSetCalls(const kjobestartcalls_t *C)
{
  __KESCalls = __KESDefaults;
  if (C == nullptr)
    return;
  if (C->GetRange != nullptr)
    __KESCalls.GetRange = C->GetRange;
  if (C->PTransform != nullptr)
    __KESCalls.PTransform = C->PTransform;
  if (C->MinLossIndex != nullptr)
    __KESCalls.MinLossIndex = C->MinLossIndex;
}
