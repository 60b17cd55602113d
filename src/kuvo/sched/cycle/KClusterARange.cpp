// The per-partition range search of the available-resource report: for every usable
// partition, the joint ranges of co-allocation groups, then per requirement set either the
// start ranges over time (future mode) or a staircase of windows free now (now mode), the
// optional intersection across sets, and the partition's listing.
#include "KClusterARange.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "KBFWindow.h"
#include "KClusterAResInt.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobGetRange.h"
#include "KJobMRRange.h"
#include "KLog.h"
#include "KNL.h"
#include "KRange.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KCLUSTER_ARANGE_MSG_SIZE 65536 // explanation text of the window search

static const kclusterarangecalls_t __KClusterARangeDefaults = {
  KJobGetRange,
  KJobGetMRRange,
  KBFGetWindow,
  __KClusterAResList,
};
static kclusterarangecalls_t __KClusterARangeCalls = __KClusterARangeDefaults;

// Scratch lists of the search (main thread only): the "wide" search result and the common
// list of the intersection. Allocated once, overwritten by every request.
static krange_t *__KClusterARangeScratch(int Which)
{
  static std::unique_ptr<krange_t[]> Lists[2];
  if (Lists[Which] == nullptr)
    Lists[Which].reset(new krange_t[KMAX_RANGE]());
  return Lists[Which].get();
}

static bool __KClusterARangeIsEmpty(const krange_t *R)
{
  return R == nullptr || R[0].ETime == 0;
}

static void __KClusterARangeCopy(krange_t *Dst, const krange_t *Src)
{
  std::memcpy(Dst, Src, sizeof(krange_t) * KMAX_RANGE);
}

// The entry ending R (its index, within the list's capacity).
static int __KClusterARangeEnd(const krange_t *R)
{
  int I = 0;
  while (I < KMAX_RANGE - 1 && R[I].ETime != 0)
    I++;
  return I;
}

// R = R AND W with R's counts. The entry ending R keeps the feasible counts the range
// search left there: the listing and the feasible-count attributes read them after the AND.
static void __KClusterARangeAND(krange_t *R, const krange_t *W)
{
  const krange_t Tail = R[__KClusterARangeEnd(R)];
  KRLAND(R, R, W, FALSE);
  krange_t &End = R[__KClusterARangeEnd(R)];
  End.TC = Tail.TC;
  End.NC = Tail.NC;
}

// The co-allocation group holding set I, or -1.
static int __KClusterARangeGroupOf(const kclusterares_t &C, int I)
{
  for (int G = 0; G < KCLUSTER_ARES_MAX_SET && C.CoAlloc[G][0] != -1; G++) {
    for (int M = 0; M < KCLUSTER_ARES_MAX_SET && C.CoAlloc[G][M] != -1; M++) {
      if (C.CoAlloc[G][M] == I)
        return G;
    }
  }
  return -1;
}

// The partition element of P below the response root: the current one when it already
// names P, else a new "par" element named after P, which becomes current.
static void __KClusterARangeSetPE(kclusterares_t &C, const kpar_t *P)
{
  if (C.PE != nullptr) {
    char AName[KMAX_NAME] = "";
    char AVal[KMAX_NAME + 1] = "";
    if (KXMLGetAnyAttr(C.PE, AName, nullptr, AVal, sizeof(AVal)) == SUCCESS &&
        strcmp(AVal, P->Name) == 0)
      return;
  }
  if (C.Rsp == nullptr)
    return;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoPar]) == FAILURE)
    return;
  KXMLSetAttr(E, "Name", P->Name, kdfString);
  if (KXMLAddE(C.Rsp, E) == FAILURE) {
    KXMLDestroyE(&E);
    return;
  }
  C.PE = E;
}

// The range search of set I with its requested host list applied when it has one. The host
// list setting of the pseudo-job is put back as it was afterwards.
static bool __KClusterARangeGetRange(kclusterares_t &C, kpar_t *P, int I, long MinTime,
                                     bool UseReqHList, bool SeekLong, krange_t *Out)
{
  kjob_t *J = C.J[I];
  kreq_t *RQ = C.RQ[I];
  const bool Apply = UseReqHList && KNLIsEmpty(&C.Set[I].ReqHList) == FALSE;
  const kbool_t HadFlag = bmisset(&J->IFlags, kjifHostList);
  knl_t Saved;
  if (Apply) {
    Saved = J->ReqHList;
    bmset(&J->IFlags, kjifHostList);
    J->ReqHList = C.Set[I].ReqHList;
    RQ->Index = 0;
  }
  const int RC = __KClusterARangeCalls.GetRange(J, RQ, nullptr, P, MinTime, FALSE, Out, nullptr,
                                                nullptr, &C.NodeMap[I], nullptr,
                                                SeekLong ? TRUE : FALSE, nullptr, nullptr);
  if (Apply) {
    if (HadFlag == FALSE)
      bmunset(&J->IFlags, kjifHostList);
    J->ReqHList = Saved;
    RQ->Index = I;
  }
  if (RC == FAILURE) {
    // A failed search may leave a partial list behind: nothing was found.
    Out[0] = krange_t{};
    return false;
  }
  return true;
}

// Future mode for set I: the start ranges from the requested start on. false when nothing
// was found (the list of set I is then empty).
static bool __KClusterARangeFuture(kclusterares_t &C, kpar_t *P, int I)
{
  kjob_t *J = C.J[I];
  krange_t *AR = KClusterARange[I];
  const krange_t *Window = C.StartWindow.get();
  const long Now = KSched.Time;
  const long MinTime = (C.RRange != nullptr && C.RRange[I].STime != 0)
                           ? static_cast<long>(C.RRange[I].STime)
                           : Now;

  // The co-allocation host list binds the set to the nodes its group was found on.
  if (KNLIsEmpty(&C.CAHostList[I]) == FALSE) {
    J->ReqHList = C.CAHostList[I];
    bmset(&J->IFlags, kjifHostList);
    J->ReqHLMode = khlmSuperset;
  }

  const int G = __KClusterARangeGroupOf(C, I);
  const krange_t *Joint = (G >= 0) ? KClusterCARange[G] : nullptr;
  const bool Clip = Window[0].ETime >= 1 && Window[0].ETime <= KRANGE_LASTSTART;

  bool Found = false;
  if (!__KClusterARangeIsEmpty(Joint)) {
    __KClusterARangeCopy(AR, Joint);
    Found = true;
  } else {
    Found = __KClusterARangeGetRange(C, P, I, MinTime, true, C.SeekLong, AR);
  }
  if (Found && Clip)
    __KClusterARangeAND(AR, Window);

  // A longest-range search may pass over an earlier start: search again without it.
  if (C.SeekLong && (!Found || AR[0].STime > static_cast<unsigned long>(MinTime))) {
    bool Wide = false;
    if (!__KClusterARangeIsEmpty(Joint)) {
      __KClusterARangeCopy(AR, Joint);
      Found = Wide = true;
    } else {
      krange_t *S = __KClusterARangeScratch(0);
      Wide = __KClusterARangeGetRange(C, P, I, MinTime, false, false, S);
      if (Wide && (__KClusterARangeIsEmpty(AR) ||
                   (!__KClusterARangeIsEmpty(S) && S[0].STime < AR[0].STime))) {
        KLOG(7, fUI, klTRACE3,
             "improved availability range located for request %d in partition %s with 'wide' "
             "range search - applying\n",
             I, P->Name);
        __KClusterARangeCopy(AR, S);
        Found = true;
      }
    }
    if (Wide && Clip)
      __KClusterARangeAND(AR, Window);
  }

  if (!Found) {
    KLOG(3, fUI, klTRACE1, "cannot get resource information for request %d in partition %s\n",
         I, P->Name);
    AR[0] = krange_t{};
    return false;
  }

  if (C.FeasibleNC == -1) {
    const krange_t &Tail = AR[__KClusterARangeEnd(AR)];
    C.FeasibleNC = Tail.NC;
    C.FeasibleTC = Tail.TC;
    if (C.PE != nullptr) {
      KXMLSetAttr(C.PE, "feasibleNodeCount", &C.FeasibleNC, kdfInt);
      KXMLSetAttr(C.PE, "feasibleTaskCount", &C.FeasibleTC, kdfInt);
    }
  }
  return true;
}

// Now mode for set I: windows that start now, each longer than the one before, until the
// window search finds none.
static void __KClusterARangeNow(kclusterares_t &C, kpar_t *P, int I)
{
  kjob_t *J = C.J[I];
  krange_t *AR = KClusterARange[I];
  TopoAwareNodeAlloc *Alloc = GetTopoAwareNodeAlloc(P);
  const unsigned long Now = static_cast<unsigned long>(KSched.Time);
  std::unique_ptr<char[]> Msg;
  if (bmisset(&C.FlagBM, kcmVerbose) == TRUE)
    Msg.reset(new char[KCLUSTER_ARANGE_MSG_SIZE]());

  C.Set[I].Geometry.clear();
  knl_t WNL;
  long MinDuration = 0;
  int Count = 0;
  // The last entry of the list is its end: at most KMAX_RANGE - 1 windows.
  while (Count < KMAX_RANGE - 1) {
    if (C.Set[0].PolicyLevel == kptHard && C.StartWindow[0].STime != Now)
      break;
    const int SavedPt = J->Req[0]->PtIndex;
    J->Req[0]->PtIndex = P->Index;
    bmset(&J->IFlags, kjifIsTemplate);
    bmset(&J->IFlags, kjifShowBFJob);
    int NC = 0, TC = 0;
    long Duration = 0;
    const int RC = __KClusterARangeCalls.GetWindow(J, MinDuration, &NC, &TC, WNL, &Duration,
                                                   C.SeekLong ? TRUE : FALSE, Msg.get());
    J->Req[0]->PtIndex = SavedPt;
    if (RC == FAILURE)
      break;
    if (Alloc != nullptr && !Alloc->IsNoOp()) {
      std::string Geometry;
      if (Alloc->FindLargestFit(J, WNL, &Geometry, &NC, &TC) == 0 || NC < 1 || TC < 1)
        break;
      C.Set[I].Geometry.resize(Count + 1);
      C.Set[I].Geometry[Count] = Geometry;
    }
    MinDuration = Duration;
    const bool Unbounded = Duration < 0 || static_cast<unsigned long>(Duration) >=
                                               KRANGE_INFINITY - std::min(Now, KRANGE_INFINITY);
    AR[Count] = krange_t{Now, Unbounded ? KRANGE_INFINITY : Now + Duration, TC, NC};
    Count++;
    KLOG(4, fUI, klTRACE1, "located resource window w/%d procs, %ld seconds\n", TC, Duration);
    // No window outlasts one without an end.
    if (Unbounded)
      break;
  }
  AR[Count] = krange_t{};
}

// Every set keeps the times at which all sets, each displaced by its own offset, are
// available together.
static void __KClusterARangeIntersect(kclusterares_t &C)
{
  const int N = std::min(C.SetCount, KCLUSTER_ARES_MAX_SET);
  if (N < 1)
    return;
  for (int R = 0; R < N; R++)
    KRLOffset(KClusterARange[R], static_cast<unsigned long>(-C.Offset[R]));
  krange_t *Common = __KClusterARangeScratch(1);
  __KClusterARangeCopy(Common, KClusterARange[0]);
  for (int R = 1; R < N; R++)
    KRLGetIntersection(Common, Common, KClusterARange[R]);
  for (int R = 0; R < N; R++) {
    __KClusterARangeAND(KClusterARange[R], Common);
    KRLOffset(KClusterARange[R], static_cast<unsigned long>(C.Offset[R]));
  }
}

// Whether partition P is searched at all: a set bound to another partition rules it out.
static bool __KClusterARangeParWanted(const kclusterares_t &C, const kpar_t *P)
{
  for (int I = 0; I < C.SetCount && I < KCLUSTER_ARES_MAX_SET; I++) {
    if (C.RQ[I] != nullptr && C.RQ[I]->PtIndex > 0 && C.RQ[I]->PtIndex != P->Index)
      return false;
  }
  return true;
}

// -- the search

int __KClusterGetCoAllocConstraints(kpar_t *P, int CoAlloc[][KCLUSTER_ARES_MAX_SET + 1],
                                    long *Offset, krange_t *RRange, kjob_t **JList,
                                    kreq_t **RQList, krange_t CARange[][KMAX_RANGE],
                                    knl_t *CAHostList, bool SeekLong, char *EMsg)
{
  char Local[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = Local;
  EMsg[0] = '\0';
  if (CoAlloc == nullptr || JList == nullptr || RQList == nullptr || CARange == nullptr ||
      CAHostList == nullptr) {
    KUStrCpy(EMsg, "invalid parameters", KMAX_LINE);
    return FAILURE;
  }
  for (int G = 0; G < KCLUSTER_ARES_MAX_SET; G++) {
    CARange[G][0].ETime = 0;
    KNLClear(&CAHostList[G]);
  }

  for (int G = 0; G < KCLUSTER_ARES_MAX_SET && CoAlloc[G][0] != -1; G++) {
    // The group job takes the first member's definition and start; each member's own
    // requirement is borrowed into it for the joint search.
    int Members[KCLUSTER_ARES_MAX_SET];
    int K = 0;
    for (int X = 0; X < KCLUSTER_ARES_MAX_SET && CoAlloc[G][X] != -1; X++) {
      const int M = CoAlloc[G][X];
      if (M < 0 || M >= KCLUSTER_ARES_MAX_SET || JList[M] == nullptr || RQList[M] == nullptr) {
        const std::string Text = "invalid member " + std::to_string(M) +
                                 " of co-allocation group " + std::to_string(G);
        KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
        return FAILURE;
      }
      Members[K++] = M;
    }
    const int First = Members[0];
    kjob_t *GJ = nullptr;
    if (KJobMakeTemp(&GJ) == FAILURE || GJ == nullptr) {
      KUStrCpy(EMsg, "cannot create co-allocation job", KMAX_LINE);
      return FAILURE;
    }
    KJobDuplicate(GJ, JList[First], TRUE);

    const kjreqs_t Own = GJ->Req; // the pointers only
    GJ->Req.Clear();
    unsigned long OTime[KMAX_REQ_PER_JOB] = {};
    int SavedTC[KMAX_REQ_PER_JOB] = {};
    for (int X = 0; X < K; X++) {
      const int M = Members[X];
      GJ->Req[X] = RQList[M];
      RQList[M]->RMWTime = static_cast<unsigned long>(std::max(JList[M]->WCLimit, 0L));
      SavedTC[X] = RQList[M]->TaskCount;
      RQList[M]->TaskCount = JList[M]->Request.TC;
      OTime[X] = static_cast<unsigned long>((Offset != nullptr) ? Offset[M] : 0);
    }
    const long Start = (RRange != nullptr && RRange[First].STime != 0)
                           ? static_cast<long>(RRange[First].STime)
                           : KSched.Time;

    knl_t NL[KMAX_REQ_PER_JOB];
    const int RC = __KClusterARangeCalls.GetMRRange(GJ, OTime, P, Start, CARange[G], NL, nullptr,
                                                    nullptr, nullptr, SeekLong ? TRUE : FALSE,
                                                    nullptr, EMsg);
    for (int X = 0; X < K; X++)
      RQList[Members[X]]->TaskCount = SavedTC[X];
    // The members' requirements are borrowed: give the job back its own before freeing it.
    GJ->Req = Own;
    KJobFreeTemp(&GJ);

    if (RC == FAILURE) {
      if (EMsg[0] == '\0')
        KUStrCpy(EMsg, "cannot locate available range", KMAX_LINE);
      return FAILURE;
    }
    knode_t *N = nullptr;
    for (int X = 0; X < K; X++) {
      knl_t &HL = CAHostList[Members[X]];
      KNLClear(&HL);
      for (int I = 0; KNLGetNodeAtIndex(&NL[0], I, &N) == SUCCESS && N != nullptr; I++)
        KNLAdd(&HL, N, 1);
    }
  }
  return SUCCESS;
}

int __KClusterAResSearch(kclusterares_t &C, char *EMsg)
{
  KClusterAResScratchInit();
  const bool Future = bmisset(&C.FlagBM, kcmFuture) == TRUE;
  const int SetCount = std::min(C.SetCount, KCLUSTER_ARES_MAX_SET);

  for (int PI = 0; PI < KMAX_PAR; PI++) {
    kpar_t *P = &KPar[PI];
    if (P->Name[0] == '\1')
      continue;
    if (P->Name[0] == '\0')
      break;
    // With at most one real partition (and none asked for) the global one says it all.
    if (P->Index != 0 && (C.ParCount == 0 || (C.ParCount == 1 && !C.PartitionRequested)))
      break;
    if (P->ConfigNodes == 0)
      continue;
    if (P->UpRes.Procs == 0 && C.ExplicitCount)
      continue;
    if (!__KClusterARangeParWanted(C, P))
      continue;

    char CAMsg[KMAX_LINE] = "";
    if (__KClusterGetCoAllocConstraints(P, C.CoAlloc, C.Offset, C.RRange, C.J, C.RQ,
                                        KClusterCARange, C.CAHostList, C.SeekLong,
                                        CAMsg) == FAILURE) {
      KLOG(5, fUI, klTRACE2, "partition %s does not support co-allocation - %s\n", P->Name,
           CAMsg);
      continue;
    }
    if (Future || C.NodeMap == nullptr)
      C.NodeMap.reset(new kmap_t[KCLUSTER_ARES_MAX_SET]);

    for (int I = 0; I < SetCount; I++) {
      kreq_t *RQ = C.RQ[I];
      if (RQ == nullptr || C.J[I] == nullptr)
        continue;
      if (RQ->TaskCount == 0)
        RQ->TaskCount = RQ->NodeCount;
      KLOG(7, fUI, klTRACE3, "checking resource availability in partition %s\n", P->Name);
      __KClusterARangeSetPE(C, P);
      if (!Future) {
        __KClusterARangeNow(C, P, I);
        continue;
      }
      if (!__KClusterARangeFuture(C, P, I)) {
        // The later sets were not searched here: they have nothing to list.
        for (int R = I + 1; R < SetCount; R++)
          KClusterARange[R][0] = krange_t{};
        break;
      }
    }

    if (C.Intersection)
      __KClusterARangeIntersect(C);
    if (__KClusterARangeCalls.List(C, P, EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

void KClusterARangeSetCalls(const kclusterarangecalls_t *C)
{
  __KClusterARangeCalls = __KClusterARangeDefaults;
  if (C == nullptr)
    return;
  if (C->GetRange != nullptr)
    __KClusterARangeCalls.GetRange = C->GetRange;
  if (C->GetMRRange != nullptr)
    __KClusterARangeCalls.GetMRRange = C->GetMRRange;
  if (C->GetWindow != nullptr)
    __KClusterARangeCalls.GetWindow = C->GetWindow;
  if (C->List != nullptr)
    __KClusterARangeCalls.List = C->List;
}
