// Whole-job node lists: allocation, feasible nodes, allocation at a start time
// (include/KJobGetNL.h).
#include "KJobGetNL.h"

#include <vector>

#include "KJobCheck.h"
#include "KJobDistributeKNL.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KNL.h"
#include "KNLAggr.h"
#include "KReqFNL.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-global.h"

// Marks N in Map with Affinity; nodes outside the map are left alone.
static void __KJobGetNLMark(kmap_t *Map, const knode_t *N, char Affinity)
{
  if (Map != nullptr && Map->Map != nullptr && N->Index >= 0 && N->Index < Map->Size)
    *(*Map)[N->Index] = Affinity;
}

// TRUE when the affinity shows that some reservation gives the node to the job.
static bool __KJobGetNLReserved(char Affinity)
{
  return Affinity == knmRequired || Affinity == knmPositiveAffinity ||
         Affinity == knmNeutralAffinity || Affinity == knmNegativeAffinity;
}

// Every requirement slot is visited and empty ones are skipped, so a gap does not end the scan. NL
// is not cleared first: what it holds on entry takes part in the merge, and a caller wanting just
// this job's nodes passes an empty list.
int KJobGetNL(const kjob_t *J, kbool_t IncludeGlobal, knl_t *NL)
{
  if (J == nullptr || NL == nullptr)
    return FAILURE;
  for (int R = 0; R < KMAX_REQ_PER_JOB; R++) {
    const kreq_t *RQ = J->Req[R];
    if (RQ == nullptr)
      continue;
    if (IncludeGlobal == FALSE && KReqIsGlobalOnly(RQ) == TRUE)
      continue;
    KNLMerge(NL, NL, &RQ->NodeList, nullptr, nullptr);
  }
  return SUCCESS;
}

// The outputs are reset before the arguments are checked, so a call refused for a null job or
// partition still leaves an empty list and zero counts. DstNL is cleared before SrcNL is read, so
// the two must be different lists. A job without requirements gives SUCCESS with an empty list.
int KJobGetFNL(const kjob_t *J, const kpar_t *P, const knl_t *SrcNL, knl_t *DstNL, int *NCP,
               int *TCP, long StartTime, const kbitmap_t *ResMode, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (NCP != nullptr)
    *NCP = 0;
  if (TCP != nullptr)
    *TCP = 0;
  if (DstNL != nullptr)
    KNLClear(DstNL);
  if (J == nullptr || P == nullptr || DstNL == nullptr)
    return FAILURE;

  // One requirement: its list is the job's, written in place (no scratch list to grow and
  // copy). A failure leaves the list empty, as the copy would have.
  if (J->Req[0] != nullptr && (KMAX_REQ_PER_JOB < 2 || J->Req[1] == nullptr)) {
    const kreq_t *RQ = J->Req[0];
    int RC = KReqGetFNL(J, RQ, P, SrcNL, DstNL, nullptr, nullptr, StartTime, ResMode, EMsg);
    if (RC == FAILURE) {
      KLOG(6, fSCHED, klTRACE2, "cannot get feasible tasks for job %s:%d in partition %s\n",
           J->Name, RQ->Index, P->Name);
      KNLClear(DstNL);
    }
    // Counted after the clearing above, so a failed requirement reports zero nodes and zero tasks.
    if (NCP != nullptr)
      *NCP = KNLCount(DstNL);
    if (TCP != nullptr)
      *TCP = KNLSumTC(DstNL);
    return RC;
  }

  // With several requirements the lists are merged in slot order and the first failure ends the
  // loop. DstNL then keeps what the earlier requirements merged and the counts describe that part,
  // so the return code has to be tested before the list is used.
  int RC = SUCCESS;
  knl_t ReqNL;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    if (KReqGetFNL(J, RQ, P, SrcNL, &ReqNL, nullptr, nullptr, StartTime, ResMode, EMsg) ==
        FAILURE) {
      KLOG(6, fSCHED, klTRACE2, "cannot get feasible tasks for job %s:%d in partition %s\n",
           J->Name, RQ->Index, P->Name);
      RC = FAILURE;
      break;
    }
    if (R == 0)
      DstNL->Copy(ReqNL);
    else
      KNLMerge(DstNL, DstNL, &ReqNL, nullptr, nullptr);
  }
  if (NCP != nullptr)
    *NCP = KNLCount(DstNL);
  if (TCP != nullptr)
    *TCP = KNLSumTC(DstNL);
  return RC;
}

int KJobGetAMNodeList(kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL, kmap_t *NodeMap, int *NC,
                      int *TC, long StartTime)
{
  // TC is input as well as output: -1 on entry asks for best effort. It has to be read here,
  // before the reset below overwrites it.
  const bool BestEffort = (TC != nullptr && *TC == -1);
  if (NC != nullptr)
    *NC = 0;
  if (TC != nullptr)
    *TC = 0;
  if (NodeMap != nullptr)
    for (int R = 0; R < KMAX_NL_PER_JOB; R++)
      if (NodeMap[R].Map != nullptr)
        NodeMap[R].Init(static_cast<char>(knmUnavailable));
  if (J == nullptr || SrcMNL == nullptr || DstMNL == nullptr)
    return FAILURE;
  // Source and destination may be the same array; clearing it then would erase the candidates
  // before they are read.
  if (DstMNL != SrcMNL)
    KNLMultiClear(DstMNL);

  KLOG(4, fSCHED, klTRACE1, "%s(%s,SrcMNL,DstMNL,NodeMap,NC,TC,%ld)\n", __func__, J->Name,
       StartTime);

  // With a mapped reservation and an allocation policy in force on the first partition entry,
  // accepted nodes are marked positive whatever affinity the check reported.
  const bool MapPositive =
      bmisset(&J->Flags, kjfRsvMap) == TRUE && KPar[0].RsvNAllocPolicy != knalNONE;
  const bool MustUseRsv =
      bmisset(&J->Flags, kjfAdvRsv) == TRUE && bmisset(&J->IFlags, kjifNotAdvres) == FALSE;
  char TimeText[KMAX_NAME] = "";
  KULToTString(StartTime - static_cast<long>(KSched.Time), TimeText);

  // Accepted nodes are gathered here, one list per requirement, so SrcMNL stays intact during the
  // scan and DstMNL receives nothing until all requirements have passed.
  std::vector<knl_t> Work(KMAX_NL_PER_JOB);
  for (int R = 0; R < KMAX_NL_PER_JOB && R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    kmap_t *Map = (NodeMap != nullptr) ? &NodeMap[R] : nullptr;
    const bool CheckRsv = MustUseRsv && KReqIsGlobalOnly(RQ) == FALSE;

    // The slowest candidate sets how long the job runs (1.0 without candidates).
    double MinSpeed = 1.0;
    KUNLGetMinAVal(SrcMNL[R], knaSpeed, nullptr, &MinSpeed);

    int FoundTC = 0;
    int FoundNC = 0;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&SrcMNL[R], I, &N) == SUCCESS; I++) {
      int TasksAllowed = 0;
      int RIndex = karNONE;
      char Affinity = knmNONE;
      if (KJobCheckNStartTime(J, RQ, N, StartTime, &TasksAllowed, MinSpeed, &RIndex, &Affinity,
                              nullptr, nullptr) == FAILURE) {
        KLOG(7, fSCHED, klTRACE3, "node %s cannot run job %s:%d at %s\n", N->Name, J->Name,
             RQ->Index, TimeText);
        continue;
      }
      if (CheckRsv && !__KJobGetNLReserved(Affinity)) {
        KLOG(7, fSCHED, klTRACE3, "node %s not reserved for job %s:%d\n", N->Name, J->Name,
             RQ->Index);
        continue;
      }
      // FoundNC is the index, not I, so the list has no holes: if candidates 0 and 2 pass, they
      // take slots 0 and 1.
      KNLSetNodeAtIndex(&Work[R], FoundNC, N);
      KNLSetTCAtIndex(&Work[R], FoundNC, TasksAllowed);
      __KJobGetNLMark(Map, N, MapPositive ? static_cast<char>(knmPositiveAffinity) : Affinity);
      FoundTC += TasksAllowed;
      FoundNC++;
    }
    KNLTerminateAtIndex(&Work[R], FoundNC);
    if (NC != nullptr)
      *NC += FoundNC;
    if (TC != nullptr)
      *TC += FoundTC;

    if (FoundTC < RQ->TaskCount) {
      KLOG(4, fSCHED, klTRACE1, "inadequate tasks found for job %s:%d (%d < %d) at %s\n",
           J->Name, RQ->Index, FoundTC, RQ->TaskCount, TimeText);
      // Best effort accepts fewer tasks but not zero.
      if (!BestEffort || FoundTC == 0)
        return FAILURE;
      // The job's total moves by the same amount as the requirement's: with 8 tasks wanted and 5
      // found, Request.TC drops by 3 and TaskCount becomes 5. The change to the job remains even
      // if a later requirement fails.
      J->Request.TC += FoundTC - RQ->TaskCount;
      RQ->TaskCount = FoundTC;
      continue;
    }
    // A NodeCount below 1 sets no minimum number of nodes.
    if (!BestEffort && RQ->NodeCount >= 1 && FoundNC < RQ->NodeCount) {
      KLOG(4, fSCHED, klTRACE1, "inadequate nodes found for job %s:%d (%d < %d)\n", J->Name,
           RQ->Index, FoundNC, RQ->NodeCount);
      return FAILURE;
    }
  }

  KLOG(4, fSCHED, klTRACE1, "adequate tasks found for all reqs (time %s)\n", TimeText);
  const int RC = KJobDistributeKNL(J, Work.data(), DstMNL);
  if (RC == SUCCESS) {
    KLOG(4, fSCHED, klTRACE1, "tasks found for job %s (tasks requested: %d)\n", J->Name,
         J->Request.TC);
  } else {
    for (int R = 0; R < KMAX_NL_PER_JOB && R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      KLOG(4, fSCHED, klTRACE1, "tasks found for job %s:%d  %d of %d\n", J->Name,
           J->Req[R]->Index, KNLSumTC(&DstMNL[R]), J->Req[R]->TaskCount);
  }
  return RC;
}
