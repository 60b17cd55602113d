// The listing of one partition of the available-resource report: the ranges the range
// search left in the scratch tables become "range" elements (src/kuvo/sched/cycle/KClusterAResInt.h).
//
// The simple listing copies every range long and large enough for its set. The detailed
// listing (transactions or verbose output) walks the event times of all lists and, at each,
// looks again at which nodes every set could get, optionally keeps the sets on disjoint
// nodes, allocates them with the node-allocation policy and offers the result: host lists,
// costs and reservation transactions a client may commit later.
#include "KClusterAResInt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KJobAllocKNL.h"
#include "KJobAttrText.h"
#include "KJobDistributeKNL.h"
#include "KJobGetRange.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRange.h"
#include "KRsvCharge.h"
#include "KRsvTable.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KCLUSTER_ARES_DEPLIST 1024 // bytes of a dependent-TID list, its terminator included

// The allocator geometry the range search stored for set R and range index I; null when none.
static const char *__KClusterAResListGeometry(const kclusterares_t &C, int R, int I)
{
  const std::vector<std::string> &G = C.Set[R].Geometry;
  if (I < 0 || I >= static_cast<int>(G.size()) || G[I].empty())
    return nullptr;
  return G[I].c_str();
}

static int __KClusterAResListSetCount(const kclusterares_t &C)
{
  return std::clamp(C.SetCount, 0, KCLUSTER_ARES_MAX_SET);
}

// -- simple listing

static void __KClusterAResListSimple(kclusterares_t &C)
{
  const int SetCount = __KClusterAResListSetCount(C);
  for (int R = 0; R < SetCount; R++) {
    const kjob_t *J = C.J[R];
    kreq_t *RQ = C.RQ[R];
    if (J == nullptr || RQ == nullptr)
      continue;
    const krange_t *AR = KClusterARange[R];
    for (int I = 0; I < KMAX_RANGE && AR[I].ETime != 0; I++) {
      const long Duration = static_cast<long>(AR[I].ETime) - static_cast<long>(AR[I].STime);
      if (Duration < J->WCLimit || AR[I].NC < RQ->NodeCount || AR[I].TC < RQ->TaskCount)
        continue;
      if (__KClusterRangeToXML(C.PE, C.Auth, static_cast<long>(AR[I].STime), Duration, R,
                               AR[I].NC, AR[I].TC, &C.FlagBM, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, nullptr, &RQ->ReqFBM,
                               __KClusterAResListGeometry(C, R, I), nullptr,
                               nullptr) == SUCCESS)
        C.ListedCount++;
    }
  }
}

// -- detailed listing

// The working state of one partition's detailed listing.
struct kclusterareslist_t {
  kclusterares_t &C;
  kpar_t *P;
  int SetCount = 0;
  int Depth = 0;                       // KSched.ResourceQueryDepth
  bool Completed[KCLUSTER_ARES_MAX_SET] = {}; // the set's list is empty
  int Printed[KCLUSTER_ARES_MAX_SET] = {};    // ranges listed for the set
  std::vector<int> RangeCount;         // ranges listed per depth
  int RIndex[KCLUSTER_ARES_MAX_SET] = {};     // current range of each set
  long S[KCLUSTER_ARES_MAX_SET] = {};         // start time of each set at this depth
  std::unique_ptr<knl_t[]> HL{new knl_t[KMAX_NL_PER_JOB]};    // host list per set
  std::unique_ptr<knl_t[]> Work{new knl_t[KMAX_NL_PER_JOB]};  // input lists of a call
  std::unique_ptr<knl_t[]> Out{new knl_t[KMAX_NL_PER_JOB]};   // output lists of a call
  std::unique_ptr<krange_t[]> Scratch{new krange_t[KMAX_RANGE]()};
  std::unique_ptr<kmap_t[]> OwnMap;    // node maps when the request brought none
  kmap_t *Map = nullptr;               // one node map per set
  knl_t Merged;                        // hosts offered by the current listing step
  bool Error = false;
  int FirstTID = 0;                    // TID of set 0 in the current step; 0 = none
  std::string DepList;                 // later sets' TIDs of the current step

  kclusterareslist_t(kclusterares_t &Req, kpar_t *Par) : C(Req), P(Par) {}
};

static bool __KClusterAResListReqStart(const kclusterareslist_t &L, int R)
{
  return L.C.RRange != nullptr && L.C.RRange[R].STime > 0;
}

static krange_t *__KClusterAResListCur(kclusterareslist_t &L, int R)
{
  return &KClusterARange[R][L.RIndex[R]];
}

// Event times: every range start of every set's list, the start and the end of every
// reservation; ascending, distinct, ended by -1. Reservation times already past, or at the
// "no end" mark, are left out: no offer may start then.
static std::vector<long> __KClusterAResListEvents(const kclusterareslist_t &L)
{
  std::vector<long> Starts(static_cast<size_t>(L.SetCount) * KMAX_RANGE + 2, -1);
  if (L.SetCount > 0)
    KRLGetEList(KClusterARange[0], L.SetCount, Starts.data());
  std::vector<long> E;
  for (size_t I = 0; I < Starts.size() && Starts[I] != -1; I++)
    if (Starts[I] > 0) // an empty list gives a placeholder 0, no start
      E.push_back(Starts[I]);

  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (R == nullptr)
      continue;
    for (unsigned long T : {R->StartTime, R->EndTime})
      if (static_cast<long>(T) >= KSched.Time && T < KRANGE_INFINITY)
        E.push_back(static_cast<long>(T));
  }
  std::sort(E.begin(), E.end());
  E.erase(std::unique(E.begin(), E.end()), E.end());
  E.push_back(-1);
  return E;
}

// Searches the nodes of every open set at its start time. Returns the set at which the pass
// stopped early, or -1 when it went through every set; a failed search sets L.Error.
static int __KClusterAResListSearch(kclusterareslist_t &L, int D)
{
  kclusterares_t &C = L.C;
  for (int J = 0; J < L.SetCount; J++) {
    if (L.Completed[J])
      continue;
    const krange_t *Cur = __KClusterAResListCur(L, J);
    if (Cur->ETime == 0) {
      L.Completed[J] = true;
      continue;
    }
    if (L.Printed[J] >= L.Depth)
      continue;
    kjob_t *PJ = C.J[J];
    kreq_t *RQ = C.RQ[J];
    if (D >= 1 && static_cast<long>(Cur->ETime) < L.S[J] + PJ->WCLimit)
      return J;
    if (L.RIndex[J] != 0 && __KClusterAResListReqStart(L, J) && !C.FlexibleStart)
      return J;

    // The requested host list applies to this search only; whatever host list the job held
    // before (a co-allocation list) comes back afterwards.
    const bool UseHL = KNLIsEmpty(&C.Set[J].ReqHList) == FALSE;
    knl_t OldHList;
    const kbool_t OldFlag = bmisset(&PJ->IFlags, kjifHostList);
    const int OldHLIndex = PJ->HLIndex;
    if (UseHL) {
      OldHList = PJ->ReqHList;
      PJ->ReqHList = C.Set[J].ReqHList;
      bmset(&PJ->IFlags, kjifHostList);
      PJ->HLIndex = RQ->Index;
    }
    char Msg[KMAX_LINE] = "";
    const int RC = KJobGetRange(PJ, RQ, nullptr, L.P, L.S[J], FALSE, L.Scratch.get(),
                                L.HL.get(), nullptr, &L.Map[J], nullptr,
                                C.SeekLong ? TRUE : FALSE, nullptr, Msg);
    if (UseHL) {
      PJ->ReqHList = OldHList;
      if (OldFlag == FALSE)
        bmunset(&PJ->IFlags, kjifHostList);
      PJ->HLIndex = OldHLIndex;
    }
    if (RC == FAILURE) {
      KLOG(3, fUI, klTRACE1, "cannot get resource information - '%s'\n", Msg);
      L.Error = true;
      return J;
    }
  }
  return -1;
}

// Keeps the sets on disjoint nodes: set 0's pseudo-job carries every set's requirement (one
// per co-allocation group, then the single sets) for the distribution, then gets back its own.
static void __KClusterAResListExclusive(kclusterareslist_t &L)
{
  kclusterares_t &C = L.C;
  int Order[KCLUSTER_ARES_MAX_SET];
  int N = 0;
  int Groups = 0;
  const auto Valid = [&L](int S) { return S >= 0 && S < L.SetCount; };
  if (!Valid(C.CoAlloc[0][0])) {
    for (int R = 0; R < L.SetCount; R++)
      Order[N++] = R;
  } else {
    for (int G = 0; G < KCLUSTER_ARES_MAX_SET && Valid(C.CoAlloc[G][0]); G++) {
      Order[N++] = C.CoAlloc[G][0];
      Groups++;
    }
    for (int I = 0; I < KCLUSTER_ARES_MAX_SET && Valid(C.Single[I]) && N < KCLUSTER_ARES_MAX_SET;
         I++)
      Order[N++] = C.Single[I];
  }

  kjob_t *J0 = C.J[0];
  const kjreqs_t Own = J0->Req; // the pointers only
  KNLMultiClear(L.Work.get());
  for (int K = 0; K < N; K++) {
    J0->Req[K] = C.RQ[Order[K]];
    L.Work[K] = L.HL[Order[K]];
  }
  J0->Req[N] = nullptr;
  if (N == 1) {
    KNLMultiCopy(L.Out.get(), L.Work.get());
  } else if (KJobDistributeKNL(J0, L.Work.get(), L.Out.get()) == FAILURE) {
    KLOG(3, fUI, klTRACE1,
         "could not find exclusive resources more multi-req request with range '%d'\n",
         L.RIndex[0]);
    L.Error = true;
  }
  // The other sets' requirements belong to their own pseudo-jobs.
  J0->Req = Own;
  if (L.Error)
    return;

  if (Groups == 0) {
    for (int K = 0; K < N; K++)
      L.HL[Order[K]] = L.Out[K];
    return;
  }
  for (int G = 0; G < Groups; G++)
    for (int M = 0; M < KCLUSTER_ARES_MAX_SET && Valid(C.CoAlloc[G][M]); M++)
      L.HL[C.CoAlloc[G][M]] = L.Out[G];
  for (int K = Groups; K < N; K++)
    L.HL[Order[K]] = L.Out[K];
}

// Allocates set K's nodes from its host list at its start time into L.Out[0].
static int __KClusterAResListAlloc(kclusterareslist_t &L, int K, char *Msg)
{
  kclusterares_t &C = L.C;
  C.J[K]->Req[1] = nullptr;
  KNLMultiClear(L.Work.get());
  L.Work[0] = L.HL[K];
  return KJobAllocKNL(C.J[K], L.Work.get(), &L.Map[K], L.Out.get(), C.NAllocPolicy, L.S[K],
                      nullptr, Msg);
}

static void __KClusterAResListAllocFailed(const kclusterareslist_t &L, int K, const char *Msg)
{
  const int P = static_cast<int>(L.C.NAllocPolicy);
  const char *PName = (P >= 0 && P < knalLAST) ? KNAllocPolicy[P] : "";
  KLOGEVENT(KWM_ALLOCATE_REQ, K, PName, Msg);
}

// Sets with a nested node set must fit into one node set at their start time.
static void __KClusterAResListNested(kclusterareslist_t &L)
{
  for (int K = 0; K < L.SetCount; K++) {
    if (L.C.RQ[K]->NestedNodeSet == nullptr)
      continue;
    char Msg[KMAX_LINE] = "";
    if (__KClusterAResListAlloc(L, K, Msg) == FAILURE) {
      __KClusterAResListAllocFailed(L, K, Msg);
      L.Error = true;
      return;
    }
  }
}

// With transactions the offer is what the set would really get: its nodes allocated, cut to
// the requested tasks and nodes. FAILURE when the same node set is enforced and two blocking
// sets landed in different sets (EMsg set).
static int __KClusterAResListAllocate(kclusterareslist_t &L, int R, krange_t *Cur, char *EMsg)
{
  kclusterares_t &C = L.C;
  kreq_t *RQ = C.RQ[R];
  knl_t *NL = &L.HL[R];
  if (RQ->NodeCount >= 1)
    Cur->NC = RQ->NodeCount;
  if (RQ->TaskCount < 1 && RQ->NodeCount < 1)
    return SUCCESS;

  char Msg[KMAX_LINE] = "";
  if (__KClusterAResListAlloc(L, R, Msg) == FAILURE) {
    __KClusterAResListAllocFailed(L, R, Msg);
    if (RQ->NestedNodeSet != nullptr)
      KNLClear(NL);
  } else {
    const kreq_t *Prev = (R >= 1) ? C.RQ[R - 1] : nullptr;
    if (Prev != nullptr && RQ->SetBlock == TRUE && Prev->SetBlock == TRUE &&
        RQ->SetIndex != Prev->SetIndex && bmisset(&KSched.Flags, kschedfEnforceSameNodeSet)) {
      KUStrCpy(EMsg, "ERROR:    could not allocate the same nodeset across resource requests\n",
               KMAX_LINE);
      return FAILURE;
    }
    *NL = L.Out[0];
  }
  if (RQ->NestedNodeSet != nullptr && KNLIsEmpty(NL) == TRUE)
    return SUCCESS; // the caller skips the set

  const bool ByTasks = C.Set[R].ProcsRequested && RQ->TaskCount >= 1;
  int Kept = 0;
  int Tasks = 0;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS; I++) {
    const int Room = ByTasks ? RQ->TaskCount - Tasks : KSched.JobMaxTaskCount;
    if (Room < 1 || (RQ->NodeCount >= 1 && Kept >= RQ->NodeCount))
      break;
    const int Take = std::min(Room, TC);
    KNLSetTCAtIndex(NL, I, Take);
    Tasks += Take;
    Kept++;
  }
  KNLTerminateAtIndex(NL, Kept);
  Cur->TC = Tasks;
  int NC = std::min(Cur->NC, Kept);
  if (RQ->NodeCount >= 1)
    NC = std::min(NC, RQ->NodeCount);
  Cur->NC = NC;
  return SUCCESS;
}

// The cost of offering set R's range: the accounting manager's quote, when one charges
// reservations, plus the site's cost of the request's cost variables.
static double __KClusterAResListCost(kclusterareslist_t &L, int R, const std::string &Hosts,
                                     int Tasks)
{
  kclusterares_t &C = L.C;
  const kjob_t *J = C.J[R];
  kreq_t *RQ = C.RQ[R];
  double Cost = 0.0;
  const std::string First = Hosts.substr(0, Hosts.find_first_of(",:"));
  knode_t *N = nullptr;
  if (First.empty() || KNodeFind(First.c_str(), &N) == FAILURE || N == nullptr)
    return 0.0; // nothing offered, nothing charged
  const int PC = (RQ->DRes.Procs == 0 && !RQ->DRes.GenericRes.IsEmpty()) ? 0 : J->TotalProcCount;
  if (KAM.isDefined() == TRUE && KAM.ReservationChargePolicy != kamrcpNONE)
    KRsvGetCost(nullptr, L.S[R], J->WCLimit, Tasks, PC, &RQ->DRes, N,
                C.Set[R].Variables.c_str(), &Cost);
  Cost += KLocalApplyCosts(J->WCLimit, Tasks, C.Set[R].CostVariables);
  return Cost;
}

// Records the request's context on a new transaction.
static void __KClusterAResListTrans(const kclusterareslist_t &L, int R, int TID)
{
  const kclusterares_t &C = L.C;
  if (TID <= 0)
    return;
  if (!C.CmdLine.empty())
    KTransSet(TID, ktransaKShowCmd, C.CmdLine.c_str());
  if (C.Set[R].ACL != nullptr)
    KTransSet(TID, ktransaACL, C.Set[R].ACL->c_str());
  if (!C.Set[R].Variables.empty())
    KTransSet(TID, ktransaVariables, C.Set[R].Variables.c_str());
  const int VM = static_cast<int>(C.RQ[R]->VMUsagePolicy);
  if (VM > 0 && VM < kvmupLAST)
    KTransSet(TID, ktransaVMUsage, KVMUsagePolicy[VM]);
}

// Lists every open set below Stop at depth D. FAILURE only when the request fails (EMsg set).
static int __KClusterAResListPass(kclusterareslist_t &L, int D, int Stop, char *EMsg)
{
  kclusterares_t &C = L.C;
  for (int R = 0; R < Stop; R++) {
    if (L.Completed[R] || L.Printed[R] >= L.Depth)
      continue;
    krange_t *Cur = __KClusterAResListCur(L, R);
    if (Cur->ETime == 0) {
      L.Completed[R] = true;
      continue;
    }
    if (L.RIndex[R] != 0 && __KClusterAResListReqStart(L, R) && !C.FlexibleStart)
      break;
    kjob_t *J = C.J[R];
    kreq_t *RQ = C.RQ[R];
    knl_t *NL = &L.HL[R];
    Cur->TC = KNLSumTC(NL);
    Cur->NC = KNLCount(NL);

    if (C.UseTID) {
      if (__KClusterAResListAllocate(L, R, Cur, EMsg) == FAILURE)
        return FAILURE;
      if (RQ->NestedNodeSet != nullptr && KNLIsEmpty(NL) == TRUE)
        continue;
    }

    if (!C.Aggregate) {
      L.Merged = *NL;
    } else {
      knode_t *N = nullptr;
      for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++)
        if (KNLFind(&L.Merged, N, nullptr) == FAILURE)
          KNLAdd(&L.Merged, N, (N->CRes.Procs != 0) ? N->CRes.Procs : RQ->TaskCount);
      if (R != L.SetCount - 1 && std::getenv("KUVOHOSTING") == nullptr)
        continue; // the last set offers the hosts of all
    }

    std::string Hosts;
    L.Merged.ToString(1, ",", '\0', 1, Hosts);
    L.RangeCount[D]++;
    const int Cap = (C.Set[R].ProcsRequested && RQ->TaskCount >= 1) ? RQ->TaskCount
                                                                       : KSched.JobMaxTaskCount;
    const int Tasks = std::min(KNLSumTC(&L.Merged), Cap);
    const int Nodes = KNLCount(&L.Merged);

    std::string Cond;
    if (bmisclear(&J->AttrBM) == FALSE) {
      std::string Attr;
      KJobAToString(J, kjaGAttr, Attr);
      Cond = std::string(KAttrO[kaJAttr]) + "==" + Attr;
    }
    std::string OS;
    if (RQ->Opsys > 0 && RQ->Opsys < KMAX_ATTR)
      OS = KAList[keOpsys][RQ->Opsys];
    char *Profile = (C.Set[R].RsvProfile[0] != '\0' || R >= C.SetElementCount)
                        ? C.Set[R].RsvProfile
                        : nullptr;

    int TID = 0;
    kxml_t *RE = nullptr;
    if (__KClusterRangeToXML(C.PE, C.Auth, L.S[R], J->WCLimit, R, Nodes, Tasks, &C.FlagBM,
                             Cond.data(), OS.data(), C.Set[R].Label, C.Set[R].VCDescription,
                             C.VCMaster, Profile, &RQ->DRes, D, Hosts.c_str(), &RQ->ReqFBM,
                             __KClusterAResListGeometry(C, R, L.RIndex[R]), &TID,
                             &RE) == SUCCESS) {
      L.Printed[R]++;
      C.ListedCount++;
    }

    if (C.LinkTID && TID > 0) {
      if (R == 0) {
        L.FirstTID = TID;
      } else {
        const std::string Item = (L.DepList.empty() ? "" : ",") + std::to_string(TID);
        if (L.DepList.size() + Item.size() < KCLUSTER_ARES_DEPLIST)
          L.DepList += Item;
      }
    }
    __KClusterAResListTrans(L, R, TID);

    if (RE != nullptr && bmisset(&C.FlagBM, kcmPolicy) == TRUE) {
      const double Cost = __KClusterAResListCost(L, R, Hosts, Tasks);
      KXMLSetAttr(RE, "cost", &Cost, kdfDouble);
      const std::string Text = KUStringF("%.2f", Cost);
      if (Cost != 0.0)
        KXMLSetAttr(RE, "cost", Text.c_str(), kdfString);
      if (TID > 0)
        KTransSet(TID, ktransaCost, Text.c_str());
    }
    if (J->WCLimit == 0)
      break;
  }
  return SUCCESS;
}

static int __KClusterAResListDetailed(kclusterares_t &C, kpar_t *P, char *EMsg)
{
  kclusterareslist_t L(C, P);
  L.SetCount = __KClusterAResListSetCount(C);
  for (int R = 0; R < L.SetCount; R++)
    if (C.J[R] == nullptr || C.RQ[R] == nullptr)
      return SUCCESS; // an incomplete request offers nothing
  L.Depth = KSched.ResourceQueryDepth;
  if (L.Depth < 1 || L.SetCount == 0)
    return SUCCESS;
  L.RangeCount.assign(static_cast<size_t>(L.Depth), 0);
  if (C.NodeMap != nullptr) {
    L.Map = C.NodeMap.get();
  } else {
    L.OwnMap.reset(new kmap_t[KCLUSTER_ARES_MAX_SET]);
    L.Map = L.OwnMap.get();
  }
  for (int R = 0; R < L.SetCount; R++) {
    C.J[R]->Req[0] = C.RQ[R];
    C.J[R]->Req[1] = nullptr;
  }

  const std::vector<long> Events = __KClusterAResListEvents(L);
  int DStart = 0;
  for (size_t EI = 0; Events[EI] != -1; EI++) {
    const long E = Events[EI];
    KRLGetIndexArray(KClusterARange[0], L.SetCount, E, L.RIndex);
    if (EI >= 1 && std::all_of(L.Printed, L.Printed + L.SetCount,
                               [&L](int N) { return N >= L.Depth; }))
      break;
    KNLClear(&L.Merged);
    KNLMultiClear(L.HL.get());

    for (int D = DStart; D < L.Depth; D++) {
      if (L.RangeCount[D] >= L.Depth)
        break;
      if (D >= 1 && !(C.FlexibleStart && C.UseTID))
        break;
      // Later depths look one duration further; joined sets move by the longest duration.
      const bool Joint = C.Intersection && (C.OffsetUsed || (C.CoAlloc[0][0] >= 0 &&
                                                            C.CoAlloc[0][0] < L.SetCount));
      for (int J = 0; J < L.SetCount; J++)
        L.S[J] = E + D * (Joint ? C.MaxDuration : C.J[J]->WCLimit);

      const int Ended = __KClusterAResListSearch(L, D);
      if (D >= 1 && Ended >= 0 &&
          static_cast<long>(__KClusterAResListCur(L, Ended)->ETime) < L.S[Ended]) {
        DStart = D;
        L.Error = false;
        break;
      }
      if (!L.Error && bmisset(&C.FlagBM, kcmExclusive) == TRUE)
        __KClusterAResListExclusive(L);
      if (!L.Error)
        __KClusterAResListNested(L);
      if (L.Error) {
        L.Error = false;
        break;
      }

      // The set that stopped the search pass has no host list for this depth, nor have the
      // sets after it (theirs are an earlier depth's): none of them is offered.
      L.FirstTID = 0;
      L.DepList.clear();
      if (__KClusterAResListPass(L, D, (Ended >= 0) ? Ended : L.SetCount, EMsg) == FAILURE)
        return FAILURE;
      if (C.LinkTID && L.FirstTID > 0 && !L.DepList.empty())
        KTransSet(L.FirstTID, ktransaDependentTIDList, L.DepList.c_str());
    }
  }
  return SUCCESS;
}

int __KClusterAResList(kclusterares_t &C, kpar_t *P, char *EMsg)
{
  if (KClusterARange == nullptr)
    return SUCCESS;
  if (!C.UseTID && bmisset(&C.FlagBM, kcmVerbose) == FALSE) {
    __KClusterAResListSimple(C);
    return SUCCESS;
  }
  return __KClusterAResListDetailed(C, P, EMsg);
}
