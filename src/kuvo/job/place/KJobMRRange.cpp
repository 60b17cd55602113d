// Range queries over several requirements of one job: the co-allocation start ranges of a job
// whose requirements share their nodes, and the standing reservation a job's reservation
// overlaps.
#include "KJobMRRange.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KJobGetRange.h"
#include "KLog.h"
#include "KNL.h"
#include "KRange.h"
#include "KReqFNL.h"
#include "KJobSNRange.h"
#include "KJobWho.h"
#include "KRsvNL.h"
#include "KSRTable.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

krange_t KRRSRange[KMAX_REQ_PER_JOB][KMAX_RANGE];

static const kjobmrrangecalls_t __KJobMRRangeDefaults{KReqGetFNL, KJobGetSNRange, KJobSelectFRL};
static kjobmrrangecalls_t __KJobMRRangeCalls = __KJobMRRangeDefaults;

// Per-call scratch of KJobGetMRRange, kept off the stack: the node's availability, its
// combined start ranges, and the job's list when the caller gives none. Main thread only.
static krange_t __KJobMRRangeA[KMAX_RANGE];
static krange_t __KJobMRRangeNG[KMAX_RANGE];
static krange_t __KJobMRRangeG[KMAX_RANGE];

// Writes Text into EMsg (may be null).
static void __KJobMRRangeMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// The offset of requirement R as a signed number of seconds (negative offsets arrive in two's
// complement).
static long __KJobMRRangeOffset(const unsigned long *OTime, int R)
{
  return static_cast<long>(OTime[R]);
}

// How long requirement R must hold the node: the job's wall time for the first, otherwise the
// stretch from its own start to the start of the requirement before it.
static long __KJobMRRangeDuration(const kjob_t *J, const unsigned long *OTime, int R)
{
  if (R == 0)
    return J->SpecWCLimit[0];
  if (R == 1)
    return -__KJobMRRangeOffset(OTime, 1);
  return __KJobMRRangeOffset(OTime, R - 1) - __KJobMRRangeOffset(OTime, R);
}

// TRUE when N is in every feasible list after the first.
static bool __KJobMRRangeIsCommon(const knl_t *FNL, int RCount, const knode_t *N)
{
  for (int R = 1; R < RCount; R++) {
    if (KNLFind(&FNL[R], N, nullptr) == FAILURE)
      return false;
  }
  return true;
}

// Evaluates node N for every requirement of J over the window RRange: on success NGRL holds
// the job start times at which all requirements fit on N, KRRSRange each requirement's own
// start ranges, ARange the last requirement's availability and *Affinity the last affinity
// reported. FALSE when some requirement finds no availability (N's map entry becomes
// knmUnavailable) or no start range, or the requirements' start ranges do not meet.
static bool __KJobMRRangeEvalNode(const kjob_t *J, const unsigned long *OTime, int RCount,
                                  knode_t *N, const krange_t *RRange, kbool_t SeekLong,
                                  kmap_t *NodeMap, krange_t *ARange, krange_t *NGRL,
                                  char *Affinity)
{
  NGRL[0] = krange_t{};
  for (int R = 0; R < RCount; R++) {
    const kreq_t *RQ = J->Req[R];
    if (__KJobMRRangeCalls.GetSNRange(J, RQ, N, RRange, KMAX_RANGE, Affinity, nullptr, ARange,
                                      nullptr, SeekLong, nullptr) == FAILURE) {
      if (NodeMap != nullptr && N->Index >= 0 && N->Index < NodeMap->Size)
        *(*NodeMap)[N->Index] = knmUnavailable;
      KLOG(9, fSCHED, klDEBUG, "no reservation time found for req %d of job %s on node %s\n", R,
           J->Name, N->Name);
      return false;
    }
    if (OTime[R] != 0)
      KRLOffset(ARange, 0UL - OTime[R]);
    krange_t *SRange = KRRSRange[R];
    // A requirement that cannot start on the node at all rules the node out: the
    // co-allocation needs every requirement on the same nodes.
    if (KRLSFromA(__KJobMRRangeDuration(J, OTime, R), ARange, SRange) == FAILURE ||
        SRange[0].ETime == 0) {
      SRange[0] = krange_t{};
      KLOG(9, fSCHED, klDEBUG, "no start range for req %d of job %s on node %s\n", R, J->Name,
           N->Name);
      return false;
    }
    if (R == 0)
      std::memcpy(NGRL, SRange, sizeof(krange_t) * KMAX_RANGE);
    else
      KRLAND(NGRL, NGRL, SRange, FALSE);
    if (NGRL[0].ETime == 0)
      return false;
  }
  return NGRL[0].ETime != 0;
}

int KJobGetMRRange(const kjob_t *J, const unsigned long *OTime, const kpar_t *P,
                   long MinStartTime, krange_t *GRL, knl_t *MAvlNodeList, int *NodeCount,
                   kmap_t *NodeMap, const kbitmap_t *RTBM, kbool_t SeekLong, krange_t *TRange,
                   char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (J == nullptr || OTime == nullptr)
    return FAILURE;

  krange_t *ARange = __KJobMRRangeA;
  krange_t *NGRL = __KJobMRRangeNG;
  if (GRL == nullptr)
    GRL = __KJobMRRangeG;
  std::memset(ARange, 0, sizeof(krange_t) * KMAX_RANGE);
  if (NodeMap != nullptr)
    NodeMap->Init();
  GRL[0] = krange_t{};

  // Feasible nodes of each requirement; entry 0 of the counts ends up the minimum.
  knl_t FNL[KMAX_REQ_PER_JOB];
  int FNC[KMAX_REQ_PER_JOB] = {}, FTC[KMAX_REQ_PER_JOB] = {}, LTC[KMAX_REQ_PER_JOB] = {};
  int RCount = 0;
  for (; RCount < KMAX_REQ_PER_JOB && J->Req[RCount] != nullptr; RCount++) {
    const int R = RCount;
    if (__KJobMRRangeCalls.GetFNL(J, J->Req[R], P, nullptr, &FNL[R], &FNC[R], &FTC[R],
                                  KMAX_TIME, nullptr, EMsg) == FAILURE) {
      if (EMsg != nullptr && EMsg[0] == '\0')
        __KJobMRRangeMsg(EMsg, "cannot locate feasible resources");
      return FAILURE;
    }
    if (EMsg != nullptr)
      EMsg[0] = '\0';
    if (R > 0) {
      FNC[0] = std::min(FNC[0], FNC[R]);
      FTC[0] = std::min(FTC[0], FTC[R]);
    }
  }

  krange_t RRange[2] = {};
  RRange[0].STime = static_cast<unsigned long>(std::max(MinStartTime, 0L));
  RRange[0].ETime = (J->CMaxDate != 0 && J->CMaxDateIsActive == TRUE) ? J->CMaxDate
                                                                      : KRANGE_INFINITY;
  RRange[0].TC = (RCount > 0) ? std::max(J->Req[0]->TasksPerNode, 1) : 1;

  const bool StartEarliest = (RTBM != nullptr && bmisset(RTBM, krtcStartEarliest) == TRUE);
  int NC = 0, LocatedTC = 0;
  knode_t *N = nullptr;
  for (int I = 0; RCount > 0 && KNLGetNodeAtIndex(&FNL[0], I, &N) == SUCCESS && N != nullptr;
       I++) {
    if (!__KJobMRRangeIsCommon(FNL, RCount, N))
      continue;
    char Affinity = knmNONE;
    if (!__KJobMRRangeEvalNode(J, OTime, RCount, N, RRange, SeekLong, NodeMap, ARange, NGRL,
                               &Affinity))
      continue;

    NC++;
    LocatedTC += NGRL[0].TC;
    for (int R = 0; R < RCount; R++)
      LTC[R] += KRangeGetTC(KRRSRange[R], NGRL[0].STime);
    if (MAvlNodeList != nullptr) {
      KNLSetNodeAtIndex(&MAvlNodeList[0], NC - 1, N);
      KNLSetTCAtIndex(&MAvlNodeList[0], NC - 1, ARange[0].TC);
    }
    if (NodeMap != nullptr && N->Index >= 0 && N->Index < NodeMap->Size)
      *(*NodeMap)[N->Index] = Affinity;
    unsigned long Found = KRANGE_INFINITY;
    KRLMerge(GRL, NGRL, J->Request.TC, SeekLong, &Found);
    if (Affinity == knmRequired)
      KRLAND(GRL, GRL, NGRL, FALSE);
    // Only ever narrows: the window never reaches past the job's completion deadline.
    if (StartEarliest && Found < RRange[0].ETime)
      RRange[0].ETime = Found;
  }

  KRangeApplyGlobalDistributionConstraints(GRL);
  if (NodeCount != nullptr)
    *NodeCount = NC;

  const bool BestEffort = (bmisset(&J->Flags, kjfBestEffort) == TRUE);
  if (MAvlNodeList != nullptr) {
    KNLTerminateAtIndex(&MAvlNodeList[0], NC);
    KNLClear(&MAvlNodeList[1]);
    for (int R = 0; R < RCount; R++) {
      if (LTC[R] < J->Req[R]->TaskCount && !(BestEffort && LocatedTC > 0))
        KLOG(9, fSCHED, klDEBUG, "inadequate tasks located for req %d of job %s (%d < %d)\n", R,
             J->Name, LTC[R], J->Req[R]->TaskCount);
    }
    if (NC == 0 || (NC < J->Request.NC && !BestEffort)) {
      char TString[KMAX_NAME] = "";
      KULToTString(MinStartTime - KSched.Time, TString);
      KLOG(9, fSCHED, klDEBUG, "inadequate nodes located for job %s at %s (%d < %d)\n", J->Name,
           TString, NC, J->Request.NC);
      if (EMsg != nullptr) {
        const std::string Text = std::string("inadequate nodes located for job ") + J->Name +
                                 " at " + TString + " (" + std::to_string(NC) + " less than " +
                                 std::to_string(J->Request.NC) + ")";
        __KJobMRRangeMsg(EMsg, Text.c_str());
      }
      return FAILURE;
    }
    return SUCCESS;
  }

  if (TRange != nullptr)
    std::memcpy(TRange, GRL, sizeof(krange_t) * KMAX_RANGE);
  if (!BestEffort)
    __KJobMRRangeCalls.SelectFRL(J, nullptr, GRL, RTBM, nullptr);
  if (GRL[0].ETime == 0) {
    __KJobMRRangeMsg(EMsg, "no ranges found");
    return FAILURE;
  }
  int End = 0;
  while (End < KMAX_RANGE - 1 && GRL[End].ETime != 0)
    End++;
  GRL[End].NC = FNC[0];
  GRL[End].TC = FTC[0];
  return SUCCESS;
}

int KJobGetOverlappingSRsvs(const kjob_t *J, karray_t *List)
{
  if (J == nullptr || List == nullptr)
    return FAILURE;
  if (J->Rsv == nullptr)
    return SUCCESS;
  for (ksrsv_t *SR : KSRsv) {
    if (SR == nullptr || SR->R[0] == nullptr)
      continue;
    if (KRsvHasOverlap(J->Rsv, SR->R[0], TRUE, &J->NodeList, nullptr, nullptr) == TRUE) {
      KUArrayListAppendPtr(List, SR->R[0]);
      break;
    }
  }
  return SUCCESS;
}

void KJobMRRangeSetCalls(const kjobmrrangecalls_t *C)
{
  __KJobMRRangeCalls = __KJobMRRangeDefaults;
  if (C == nullptr)
    return;
  if (C->GetFNL != nullptr)
    __KJobMRRangeCalls.GetFNL = C->GetFNL;
  if (C->GetSNRange != nullptr)
    __KJobMRRangeCalls.GetSNRange = C->GetSNRange;
  if (C->SelectFRL != nullptr)
    __KJobMRRangeCalls.SelectFRL = C->SelectFRL;
}
