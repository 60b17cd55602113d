// Host-list placement (include/KJobHostList.h).
#include "KJobHostList.h"

#include <algorithm>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {
// Tasks and nodes found on the host list so far.
struct __kjhlcount_t {
  int TC = 0;
  int NC = 0;
};
} // namespace

// Covered: some tasks are asked for, they are all found, and so are the nodes asked for.
static bool __KJHLCovered(const kreq_t *RQ, const __kjhlcount_t &C)
{
  return RQ->TaskCount > 0 && C.TC >= RQ->TaskCount &&
         (RQ->NodeCount == 0 || C.NC >= RQ->NodeCount);
}

static KJobHostListResultEnum __KJHLMissing(char *EMsg)
{
  KLOGEVENT(KWM_HOSTLIST_MISSING);
  KUEMsg(EMsg, "Unable to find specified hostlist");
  return kjhlFailure;
}

// The presence check of modes "subset" and "exactset". FAILURE with event and EMsg.
static int __KJHLPresent(const kjob_t *J, const knl_t *FNL, char *EMsg)
{
  if (J->ReqHLMode == khlmSubset) {
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&J->ReqHList, I, &N) == SUCCESS; I++)
      if (KNLFind(FNL, N, nullptr) == SUCCESS)
        return SUCCESS;
    KLOGEVENT(KWM_UNABLE_TO_LOCATE_NODE);
    return KUEMsgFail(EMsg, "Unable to locate specified nodes");
  }
  if (J->ReqHLMode == khlmExactSet) {
    KLOG(7, fSCHED, klTRACE3,
         "job %s check to make sure all specified nodes are in the feasible hostlist\n",
         J->Name);
    knl_t Missing;
    kbool_t Negative = FALSE;
    if (KNLDiff(&J->ReqHList, FNL, &Missing, &Negative, nullptr) == FAILURE ||
        Negative == TRUE) {
      KLOGEVENT(KWM_NODES_MISSING_FROM_FEASIBLE_LIST);
      return KUEMsgFail(EMsg, "Specified node(s) not found in feasible hostlist.");
    }
  }
  return SUCCESS;
}

// Counts the tasks and nodes the host list finds among the feasible nodes, marking them
// required; outside "subset" a feasible count above the host-list count is lowered to it.
// "subset" then also counts feasible nodes off the host list (counted, not marked).
static __kjhlcount_t __KJHLCount(const kjob_t *J, const kreq_t *RQ, knl_t *FNL, kmap_t *Map)
{
  const bool Subset = (J->ReqHLMode == khlmSubset);
  __kjhlcount_t C;
  knode_t *N = nullptr;
  int FTC = 0;
  for (int I = 0; KNLGetValAtIndex(FNL, I, &N, &FTC) == SUCCESS; I++) {
    int HI = 0;
    if (KNLFind(&J->ReqHList, N, &HI) == FAILURE)
      continue;
    if (N->Index >= 0 && N->Index < Map->Size)
      *(*Map)[N->Index] = knmRequired;
    if (!Subset) {
      const int HTC = KNLGetTCAtIndex(&J->ReqHList, HI);
      if (HTC < FTC) {
        KNLSetTCAtIndex(FNL, I, HTC);
        FTC = HTC;
      }
    }
    C.TC += FTC;
    C.NC++;
    if (__KJHLCovered(RQ, C))
      return C;
  }
  if (!Subset)
    return C;
  for (int I = 0; KNLGetValAtIndex(FNL, I, &N, &FTC) == SUCCESS; I++) {
    if (__KJHLCovered(RQ, C))
      break;
    if (KNLFind(&J->ReqHList, N, nullptr) == SUCCESS)
      continue;
    C.TC += FTC;
    C.NC++;
  }
  return C;
}

// The tasks the direct build still has to place.
static int __KJHLToPlace(const kjob_t *J, const kreq_t *RQ, int Counted)
{
  if (!bmisset(&J->Flags, kjfBestEffort))
    return RQ->TaskCount;
  if (bmisset(&J->Flags, kjfRsvMap) && RQ->TaskCount > 0)
    return RQ->TaskCount;
  return Counted;
}

// Modes "[NONE]" and "exactset": the requirement's allocation, straight from the host list.
static KJobHostListResultEnum __KJHLBuild(kjob_t *J, kreq_t *RQ, const knl_t *FNL, knl_t *Out,
                                          __kjhlcount_t C, bool IsMultiReq, char *EMsg)
{
  int Rem = __KJHLToPlace(J, RQ, C.TC);
  int NC = C.NC;
  int Added = 0;
  knode_t *N = nullptr;
  int HTC = 0;
  for (int I = 0; KNLGetValAtIndex(&J->ReqHList, I, &N, &HTC) == SUCCESS; I++) {
    int FI = 0;
    if (KNLFind(FNL, N, &FI) == FAILURE)
      continue;
    const int FTC = KNLGetTCAtIndex(FNL, FI);
    // More nodes wanted after every task is placed: the host gets its host-list count, but
    // never more than it offers.
    int TC = (RQ->NodeCount > 0 && Rem <= 0) ? HTC : Rem;
    TC = std::min(TC, FTC);
    if (RQ->TasksPerNode > 0 && TC > RQ->TasksPerNode)
      TC -= TC % RQ->TasksPerNode;
    if (TC > 0) {
      if (KNLSetNodeAtIndex(&RQ->NodeList, Added, N) == FAILURE ||
          KNLSetTCAtIndex(&RQ->NodeList, Added, TC) == FAILURE ||
          (Out != nullptr && (KNLSetNodeAtIndex(Out, Added, N) == FAILURE ||
                              KNLSetTCAtIndex(Out, Added, TC) == FAILURE))) {
        KUEMsg(EMsg, "Tasks not allocated in specified hostlist");
        return kjhlFailure;
      }
      KLOG(7, fSCHED, klTRACE3, "hostlist node %sx%d added to job %s\n", N->Name, TC, J->Name);
      Added++;
      Rem -= TC;
      NC--;
    }
    if (Rem <= 0 && (RQ->NodeCount <= 0 || NC <= 0))
      break;
  }
  KNLTerminateAtIndex(&RQ->NodeList, Added);
  if (Out != nullptr)
    KNLTerminateAtIndex(Out, Added);
  if (Added == 0) {
    KLOGEVENT(KWM_HOSTLIST_MISSING);
    return kjhlFailure;
  }
  if (Rem > 0) {
    const std::string Remain = std::to_string(Rem);
    KLOGEVENT(KWM_TASKS_REMAINING, Remain.c_str());
    KUEMsg(EMsg, "Tasks not allocated in specified hostlist");
    return kjhlFailure;
  }
  KLOG(7, fSCHED, klTRACE3, "%d requested hostlist tasks allocated for job %s (%d remain)\n",
       J->Request.TC, J->Name, Rem);
  return IsMultiReq ? kjhlContinue : kjhlDone;
}

kbool_t KJobHostListIsDirect(const kjob_t *J, int RIndex)
{
  if (J == nullptr || !bmisset(&J->IFlags, kjifHostList))
    return FALSE;
  if (J->ReqHLMode == khlmSuperset || J->ReqHLMode == khlmSubset)
    return FALSE;
  return (RIndex == J->HLIndex) ? TRUE : FALSE;
}

KJobHostListResultEnum KJobAllocHostList(kjob_t *J, knl_t *FMNL, kmap_t *NodeMap, knl_t *AMNL,
                                         bool IsMultiReq, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || FMNL == nullptr || NodeMap == nullptr)
    return kjhlFailure;
  if (!bmisset(&J->IFlags, kjifHostList) || J->ReqHLMode == khlmSuperset)
    return kjhlContinue;
  const TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr);
  if (TA != nullptr && !TA->IsNoOp())
    return kjhlContinue;

  const int HL = J->HLIndex;
  // A host list aimed at no requirement of the job is as good as none.
  if (KNLIsEmpty(&J->ReqHList) == TRUE || HL < 0 || HL >= KMAX_REQ_PER_JOB ||
      J->Req[HL] == nullptr)
    return __KJHLMissing(EMsg);
  for (int R = 0; R < HL; R++)
    if (J->Req[R] == nullptr)
      return __KJHLMissing(EMsg);
  kreq_t *RQ = J->Req[HL];
  knl_t *FNL = &FMNL[HL];
  KLOG(7, fSCHED, klTRACE3, "using specified hostlist for job %s\n", J->Name);

  if (__KJHLPresent(J, FNL, EMsg) == FAILURE)
    return kjhlFailure;
  const __kjhlcount_t C = __KJHLCount(J, RQ, FNL, &NodeMap[HL]);
  const bool BestEffort = bmisset(&J->Flags, kjfBestEffort);
  KLOG(7, fSCHED, klTRACE3,
       "job %s Requested TC %d, Hostlist TC %d, Hostlist Mode %d, Best Effort Flag %s\n",
       J->Name, RQ->TaskCount, C.TC, static_cast<int>(J->ReqHLMode),
       BestEffort ? "TRUE" : "FALSE");
  if (C.TC == 0 || (RQ->TaskCount > C.TC && !BestEffort)) {
    const std::string RI = std::to_string(HL), Have = std::to_string(C.TC),
                      Want = std::to_string(RQ->TaskCount);
    KLOGEVENT(KWM_HOSTLIST_HAS_TOO_FEW_TASKS, J->Name, RI.c_str(), Have.c_str(), Want.c_str());
    KUEMsg(EMsg, "Inadequate tasks found in hostlist");
    return kjhlFailure;
  }
  if (J->ReqHLMode == khlmSubset)
    return kjhlContinue;
  return __KJHLBuild(J, RQ, FNL, (AMNL != nullptr) ? &AMNL[HL] : nullptr, C, IsMultiReq, EMsg);
}
