// Distribution of overlapping per-requirement node lists (include/KJobDistributeKNL.h).
#include "KJobDistributeKNL.h"

#include <algorithm>
#include <string>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"
#include "kuvo.h"

#define __KJD_NOCHOICE -999999.0 // below every hunger value

namespace {
// Working values of one distribution; everything is indexed by requirement index, and the
// per-node arrays by node-table slot.
struct __kjdwork_t {
  const kjob_t *J = nullptr;
  const knl_t *Src = nullptr; // the source lists (a private copy when DstMNL aliases them)
  knl_t *Dst = nullptr;
  int RC = 0;                 // requirements of the job
  bool Multi = false;         // ALLOWMULTIREQNODEUSE
  std::vector<int> NFreq;     // source lists the node still stands in
  std::vector<int> ONFreq;    // NFreq after the host-list step: the order of the main pass
  std::vector<std::vector<int>> NReqTC; // [r][node] tasks the node can still give r
  std::vector<int> FreqCount; // [f] (requirement, node) entries of frequency f
  int MaxFreq = 0;
  int TTAvail[KMAX_REQ_PER_JOB] = {};
  double TAvail[KMAX_REQ_PER_JOB] = {};
  double TReq[KMAX_REQ_PER_JOB] = {};
  int NIndex[KMAX_REQ_PER_JOB] = {};
  int URC = 0; // requirements still in need
  int UNC = 0; // distinct nodes not yet handed out
};
} // namespace

// The larger of the requirement's task and node counts: the need a requirement starts with.
static int __KJDNeed(const kreq_t *RQ)
{
  return std::max(RQ->TaskCount, RQ->NodeCount);
}

static int __KJDAppend(__kjdwork_t &W, int R, knode_t *N, int TC)
{
  knl_t *L = &W.Dst[R];
  if (KNLSetNodeAtIndex(L, W.NIndex[R], N) == FAILURE ||
      KNLSetTCAtIndex(L, W.NIndex[R], TC) == FAILURE)
    return FAILURE;
  W.NIndex[R]++;
  return SUCCESS;
}

// The count NReqTC[R][N] offers when handed out: with multi-requirement use a node offers a
// requirement no more than its whole need.
static int __KJDOffer(const __kjdwork_t &W, int R, int NI)
{
  int TC = W.NReqTC[R][NI];
  if (W.Multi)
    TC = std::min(TC, __KJDNeed(W.J->Req[R]));
  return TC;
}

// Counting and need passes. FAILURE when a node lies outside the node table.
static int __KJDCount(__kjdwork_t &W)
{
  const int M = KSched.M[kxoNode];
  for (int R = 0; R < W.RC; R++) {
    const kreq_t *RQ = W.J->Req[R];
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&W.Src[R], I, &N, &TC) == SUCCESS; I++) {
      if (N->Index < 0 || N->Index >= M) {
        KLOG(3, fSCHED, klTRACE1, "node %s of job %s:%d lies outside the node table (%d)\n",
             N->Name, W.J->Name, R, N->Index);
        return FAILURE;
      }
      if (W.NFreq[N->Index]++ == 0)
        W.UNC++;
      W.MaxFreq = std::max(W.MaxFreq, W.NFreq[N->Index]);
      W.NReqTC[R][N->Index] = (RQ->TasksPerNode >= 1) ? std::min(TC, RQ->TasksPerNode) : TC;
    }
  }
  W.FreqCount.assign(W.MaxFreq + 1, 0);
  for (int R = 0; R < W.RC; R++) {
    W.TReq[R] = __KJDNeed(W.J->Req[R]);
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&W.Src[R], I, &N, &TC) == SUCCESS; I++) {
      W.TAvail[R] += static_cast<double>(TC) / W.NFreq[N->Index];
      W.FreqCount[W.NFreq[N->Index]]++;
      W.TTAvail[R] += TC;
    }
  }
  W.URC = W.RC;
  return SUCCESS;
}

// Books node N as handed to requirement M, charging Credit tasks to the needs and
// availabilities. With multi-requirement use a node handed out by the main pass (Lower)
// stays on offer one task less; the host-list step leaves its offer as it was.
static void __KJDBook(__kjdwork_t &W, int M, const knode_t *N, int Credit, bool Lower)
{
  const int NI = N->Index;
  if (!W.Multi)
    W.UNC--;
  if (W.TReq[M] > 0 && Credit >= W.TReq[M])
    W.URC--;
  W.TReq[M] -= Credit;
  const int Freq = std::max(W.NFreq[NI], 1);
  for (int K = 0; K < W.RC; K++) {
    if (W.NReqTC[K][NI] <= 0)
      continue;
    W.TAvail[K] -= static_cast<double>(Credit) / Freq;
    W.TTAvail[K] -= Credit;
    if (!W.Multi)
      W.NReqTC[K][NI] = 0;
    else if (Lower)
      W.NReqTC[K][NI]--;
  }
  W.NFreq[NI]--;
}

// Places the requested host list on its requirement. FAILURE when it cannot be honoured.
static int __KJDHostList(__kjdwork_t &W, int HL)
{
  const kjob_t *J = W.J;
  if (HL < 0 || HL >= W.RC || KNLIsEmpty(&J->ReqHList) == TRUE) {
    KLOG(3, fSCHED, klTRACE1, "job %s requests hostlist but has no hostlist\n", J->Name);
    return FAILURE;
  }
  const int Need = __KJDNeed(J->Req[HL]);
  knode_t *N = nullptr;
  int SrcTC = 0;
  for (int I = 0; KNLGetValAtIndex(&W.Src[HL], I, &N, &SrcTC) == SUCCESS; I++) {
    if (W.NFreq[N->Index] == 0)
      continue;
    int HI = 0;
    if (KNLFind(&J->ReqHList, N, &HI) == FAILURE) {
      KLOG(3, fSCHED, klTRACE1, "cannot locate hostlist node for job %s\n", J->Name);
      return FAILURE;
    }
    const int HTC = KNLGetTCAtIndex(&J->ReqHList, HI);
    if (SrcTC < HTC) {
      KLOG(3, fSCHED, klTRACE1, "inadequate tasks for hostlist node '%s' for job %s\n",
           N->Name, J->Name);
      return FAILURE;
    }
    if (__KJDAppend(W, HL, N, HTC) == FAILURE)
      return FAILURE;
    __KJDBook(W, HL, N, std::min(HTC, Need), false);
    if (W.TReq[HL] <= 0)
      break;
  }
  return SUCCESS;
}

// The requirement node N (taken up at frequency level F) goes to, or -1; *Hunger the
// winning hunger (0 when the node is the only choice).
static int __KJDChoose(const __kjdwork_t &W, const knode_t *N, int F, double *Hunger)
{
  const int NI = N->Index;
  double MVal = __KJD_NOCHOICE;
  int MIndex = -1;
  for (int J = 0; J < W.RC; J++) {
    if (W.NReqTC[J][NI] <= 0)
      continue;
    if (F == 1) {
      *Hunger = 0.0;
      return J;
    }
    const kreq_t *RJ = W.J->Req[J];
    bool Blocked = false;
    for (int T = 0; T < W.RC && !Blocked; T++) {
      const kreq_t *RT = W.J->Req[T];
      if (T == J)
        continue;
      const bool Competes = (RJ->DRes.Procs != 0 && RT->DRes.Procs != 0) ||
                            (RJ->DRes.Mem != 0 && RT->DRes.Mem != 0) ||
                            (RJ->DRes.Disk != 0 && RT->DRes.Disk != 0);
      if (!Competes)
        continue;
      const int Tmp = __KJDOffer(W, T, NI);
      // T depends on this node: without it T's need exceeds what T can still get.
      if (W.TReq[T] > 0 && static_cast<int>(W.TReq[T]) > W.TTAvail[T] - Tmp)
        Blocked = true;
    }
    if (Blocked)
      continue;
    // No more nodes than requirements in need: a node too small for J's need ends the search.
    if (W.URC >= W.UNC && W.NReqTC[J][NI] < static_cast<int>(W.TReq[J]))
      break;
    double Val = W.TReq[J];
    if (Val > 0)
      Val /= (W.TAvail[J] < 1.0) ? 1.0 : W.TAvail[J];
    if (Val > MVal) {
      MVal = Val;
      MIndex = J;
    }
  }
  *Hunger = MVal;
  return MIndex;
}

// Takes up node N of list L (entry tasks SrcTC) at level F. FAILURE when the list cannot grow.
static int __KJDTakeUp(__kjdwork_t &W, int L, knode_t *N, int SrcTC, int F)
{
  const int NI = N->Index;
  double Hunger = 0.0;
  const int M = __KJDChoose(W, N, F, &Hunger);
  if (M < 0) {
    KLOG(7, fSCHED, klTRACE3, "suitable req not located for node %s:%d\n", N->Name, SrcTC);
    bool Wanted = false;
    for (int K = 0; K < W.RC; K++)
      Wanted = Wanted || W.NReqTC[K][NI] > 0;
    if (Wanted)
      KLOG(7, fSCHED, klTRACE3, "no req wants to allocate node %s:%d from %s:%d\n", N->Name,
           SrcTC, W.J->Name, L);
    else
      KLOG(7, fSCHED, klTRACE3, "all reqs satisfied - node %s:%d not required\n", N->Name,
           SrcTC);
    return SUCCESS;
  }
  const int TC = __KJDOffer(W, M, NI);
  KLOG(7, fSCHED, klTRACE3, "node %sx%d assigned to %s:%d (hunger: %f, req: %f, avail: %f)\n",
       N->Name, TC, W.J->Name, M, Hunger, W.TReq[M], W.TAvail[M]);
  if (__KJDAppend(W, M, N, TC) == FAILURE)
    return FAILURE;
  __KJDBook(W, M, N, TC, true);
  return SUCCESS;
}

static int __KJDMainPass(__kjdwork_t &W, int SkipReq)
{
  for (int F = 1; F <= W.MaxFreq; F++) {
    if (W.FreqCount[F] == 0)
      continue;
    for (int I = 0; I < W.RC; I++) {
      if (I == SkipReq)
        continue;
      knode_t *N = nullptr;
      int TC = 0;
      for (int K = 0; KNLGetValAtIndex(&W.Src[I], K, &N, &TC) == SUCCESS; K++)
        if (W.ONFreq[N->Index] == F && __KJDTakeUp(W, I, N, TC, F) == FAILURE)
          return FAILURE;
    }
  }
  return SUCCESS;
}

static int __KJDFinish(__kjdwork_t &W)
{
  bool FailureDetected = false;
  for (int R = 0; R < W.RC; R++) {
    if (W.NIndex[R] == 0)
      FailureDetected = true;
    KNLTerminateAtIndex(&W.Dst[R], W.NIndex[R]);
    if (W.TReq[R] > 0) {
      const std::string RI = std::to_string(R);
      const std::string Missing = std::to_string(static_cast<int>(W.TReq[R]));
      KLOGEVENT(KWM_JOB_LOCATE_NODES, W.J->Name, RI.c_str(), Missing.c_str());
      return FAILURE;
    }
    KLOG(7, fSCHED, klTRACE3, "dist nodelist for job %s:%d (%d of %d)\n", W.J->Name, R,
         W.NIndex[R], W.J->Req[R]->TaskCount);
  }
  return FailureDetected ? FAILURE : SUCCESS;
}

// Makes each of the first Lists lists of Dst hold the entries of the same list of Src (up to Src's capacity or
// its first null node) and a terminator. A list whose array is large enough keeps it: a job
// start hands its selection on this way, so reusing the caller's arrays saves an allocation
// and a zeroed copy of the whole capacity for every list on every start.
static void __KJobDistributeCopyLists(knl_t *Dst, const knl_t *Src, int Lists)
{
  for (int L = 0; L < Lists; L++) {
    knl_t *D = &Dst[L];
    const knl_t *S = &Src[L];
    if (D == S)
      continue;
    int Count = 0;
    if (S->Array != nullptr)
      while (Count < S->Size && S->Array[Count].N != nullptr)
        Count++;
    if (Count == 0) {
      KNLClear(D);
    } else if (D->Array == nullptr || D->Size <= Count) {
      D->Copy(*S);
    } else {
      std::copy(S->Array, S->Array + Count, D->Array);
      D->Array[Count] = knalloc_old_t{};
    }
  }
}

// Gives each list of Dst the entries of the same list of Src by handing Src's array over:
// Dst ends with exactly the entries a copy would give it (and a terminator), Src ends empty
// holding Dst's old array. A list of Src with no room for its terminator (its last slot
// holds a node) is copied instead, since a copy adds the terminator, and then emptied.
static void __KJobDistributeTakeLists(knl_t *Dst, knl_t *Src)
{
  for (int L = 0; L < KMAX_NL_PER_JOB; L++) {
    knl_t *D = &Dst[L];
    knl_t *S = &Src[L];
    if (D == S)
      continue;
    if (S->Array == nullptr || S->Size <= 0 || S->Array[0].N == nullptr) {
      KNLClear(D);
    } else if (S->Array[S->Size - 1].N != nullptr) {
      __KJobDistributeCopyLists(D, S, 1);
      KNLClear(S);
    } else {
      std::swap(D->Array, S->Array);
      std::swap(D->Size, S->Size);
      KNLClear(S);
    }
  }
}

// The distribution; Take hands the source lists over where they are only copied.
static int __KJobDistribute(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL, bool Take)
{
  if (J == nullptr || SrcMNL == nullptr)
    return FAILURE;
  const TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr);
  if (J->Req[0] == nullptr || J->Req[1] == nullptr || DstMNL == nullptr ||
      (TA != nullptr && !TA->IsNoOp())) {
    if (DstMNL != nullptr && Take)
      __KJobDistributeTakeLists(DstMNL, SrcMNL);
    else if (DstMNL != nullptr)
      __KJobDistributeCopyLists(DstMNL, SrcMNL, KMAX_NL_PER_JOB);
    return SUCCESS;
  }
  const int M = KSched.M[kxoNode];
  if (M <= 0)
    return FAILURE;

  __kjdwork_t W;
  W.J = J;
  W.Dst = DstMNL;
  W.Multi = (KSched.AllowMultiReqNodeUse == TRUE);
  while (W.RC < KMAX_REQ_PER_JOB && J->Req[W.RC] != nullptr)
    W.RC++;
  // The destination lists are written while the sources are still read.
  std::vector<knl_t> SrcCopy;
  if (DstMNL == SrcMNL) {
    SrcCopy.assign(SrcMNL, SrcMNL + W.RC);
    W.Src = SrcCopy.data();
  } else {
    W.Src = SrcMNL;
  }
  W.NFreq.assign(M, 0);
  W.NReqTC.assign(W.RC, std::vector<int>(M, 0));
  if (__KJDCount(W) == FAILURE)
    return FAILURE;

  int HL = -1;
  if (bmisset(&J->IFlags, kjifHostList) && J->ReqHLMode != khlmSuperset &&
      J->ReqHLMode != khlmSubset) {
    HL = J->HLIndex;
    if (__KJDHostList(W, HL) == FAILURE)
      return FAILURE;
  }
  W.ONFreq = W.NFreq;
  if (__KJDMainPass(W, HL) == FAILURE)
    return FAILURE;
  return __KJDFinish(W);
}

int KJobDistributeKNL(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL)
{
  return __KJobDistribute(J, SrcMNL, DstMNL, false);
}

int KJobDistributeKNLTake(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL)
{
  return __KJobDistribute(J, SrcMNL, DstMNL, true);
}
