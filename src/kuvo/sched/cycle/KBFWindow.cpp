// The backfill window search (include/KBFWindow.h): a pseudo-job shaped like one task of the
// template is measured against every node of the table; the nodes that take it now and stay
// free for longer than the minimum form the window, the shortest of their availabilities
// its duration.
#include "KBFWindow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>

#include "KACL.h"
#include "KCRes.h"
#include "KJobCL.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "KJobSNRange.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRM.h"
#include "KReqCheck.h"
#include "KReqConst.h"
#include "KReqMatch.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KBFW_UNLIMITED 2140000000L // a window duration without end

// The bounded explanation text of one search; inactive without a buffer.
struct kbfwmsg_t {
  char *BPtr = nullptr;
  int BSpace = 0;
  bool On = false;
};

#define KBFW_MSG(M, ...)                                                                     \
  do {                                                                                       \
    if ((M).On)                                                                              \
      KUSNPrintF(&(M).BPtr, &(M).BSpace, __VA_ARGS__);                                       \
  } while (0)

static const char *__KBFWindowStateName(int State)
{
  return (State >= 0 && State < knsLAST) ? KNodeState[State] : "?";
}

static const char *__KBFWindowRejName(int RIndex)
{
  return (RIndex >= 0 && RIndex < karLAST) ? KAllocRejType[RIndex] : "?";
}

static const char *__KBFWindowCredName(const kgcred_t *C)
{
  return (C != nullptr && C->Name[0] != '\0') ? C->Name : "[ALL]";
}

// The task total with TC more: 2147483647 once either side is, and never past it.
static int __KBFWindowAddTC(int Total, int TC)
{
  if (Total == INT_MAX || TC == INT_MAX)
    return INT_MAX;
  const int64_t Sum = static_cast<int64_t>(Total) + std::max(TC, 0);
  return (Sum >= INT_MAX) ? INT_MAX : static_cast<int>(Sum);
}

// Puts N with TC tasks at the end of the window and ends the list behind it.
static void __KBFWindowAdd(knl_t &ANL, int *NC, int *TTC, knode_t *N, int TC)
{
  KNLSetNodeAtIndex(&ANL, *NC, N);
  KNLSetTCAtIndex(&ANL, *NC, std::max(TC, 0));
  *TTC = __KBFWindowAddTC(*TTC, TC);
  (*NC)++;
  KNLTerminateAtIndex(&ANL, *NC);
}

// Gives J the submitting resource manager a job of the local queue or of the only
// configured manager would have.
static void __KBFWindowSetRM(kjob_t *J, kreq_t *RQ)
{
  krm_t *R = nullptr;
  if (KSched.LocalQueueIsActive == TRUE && KRMFind("internal", &R) == SUCCESS) {
    J->SubmitRM = R;
    J->DestinationRM = nullptr;
    RQ->RMIndex = R->Index;
    return;
  }
  J->SubmitRM = (KRM[1].Type == krmtNONE) ? &KRM[0] : nullptr;
}

// Shapes pseudo-job J (first requirement RQ) like one task of TJ asking at least SMinTime
// seconds. FAILURE (logged) when J cannot be given credentials.
static int __KBFWindowShape(kjob_t *J, kreq_t *RQ, const kjob_t *TJ, long SMinTime)
{
  const kreq_t *TRQ = TJ->Req[0];
  __KBFWindowSetRM(J, RQ);

  if (TJ->ReqRID != nullptr) {
    char RID[KMAX_NAME + 1];
    KUStrCpy(RID, TJ->ReqRID, sizeof(RID));
    KUStrDup(&J->ReqRID, RID);
    bmcopy(&J->SpecFlags, &TJ->SpecFlags);
    bmcopy(&J->Flags, &J->SpecFlags);
  }
  bmcopy(&J->IFlags, &TJ->IFlags);
  if (TRQ->Opsys != 0)
    RQ->Opsys = TRQ->Opsys;

  const char *UName = __KBFWindowCredName(J->Credential.U);
  const char *GName = __KBFWindowCredName(J->Credential.G);
  const char *AName = __KBFWindowCredName(J->Credential.A);
  if (KJobSetCreds(J, UName, GName, AName, 0, nullptr) == FAILURE) {
    KLOG(1, fCORE, klALERT, "cannot setup credentials for pseudo-job (U: %s  G: %s  A: %s)\n",
         UName, GName, AName);
    return FAILURE;
  }

  KCResCopy(&RQ->DRes, &TRQ->DRes);
  KCredCopy(&J->Credential, &TJ->Credential);
  // Compared unsigned as the limits are: a negative minimum stands for "longest".
  const unsigned long WC =
      std::max(static_cast<unsigned long>(TJ->WCLimit), static_cast<unsigned long>(SMinTime));
  J->WCLimit = static_cast<long>(WC);
  J->SpecWCLimit[0] = static_cast<long>(WC);
  J->Request.TC = TJ->Request.TC;

  kqos_t *Q = TJ->Credential.Q;
  if (Q == nullptr && KQOSFind("[ALL]", &Q) == FAILURE)
    Q = nullptr; // a failed look-up names a free slot, not a QoS
  J->QOSRequested = Q;
  KJobSetQOS(J, J->QOSRequested);
  if (TJ->Credential.C != nullptr)
    J->Credential.C = TJ->Credential.C;
  bmcopy(&J->AttrBM, &TJ->AttrBM);
  KJobBuildCL(J);

  bmcopy(&RQ->ReqFBM, &TRQ->ReqFBM);
  bmcopy(&RQ->ExclFBM, &TRQ->ExclFBM);
  RQ->ReqFMode = TRQ->ReqFMode;
  RQ->ExclFMode = TRQ->ExclFMode;
  std::copy(std::begin(TRQ->ReqNR), std::end(TRQ->ReqNR), std::begin(RQ->ReqNR));
  std::copy(std::begin(TRQ->ReqNRC), std::end(TRQ->ReqNRC), std::begin(RQ->ReqNRC));
  RQ->Index = 0;
  RQ->TaskCount = (TRQ->DRes.Procs == 0 || TRQ->DRes.Procs == -1)
                      ? std::max(1, TRQ->TaskCount)
                      : TRQ->DRes.Procs;
  RQ->TasksPerNode = 0;
  RQ->VMUsagePolicy = TRQ->VMUsagePolicy;
  return SUCCESS;
}

// TRUE when a node of partition PtIndex may serve a search in partition P.
static bool __KBFWindowParOK(int PtIndex, const kpar_t *P)
{
  return PtIndex == P->Index || P->Index == 0 || PtIndex == KSched.SharedPtIndex ||
         PtIndex == 0;
}

static const char *__KBFWindowParName(int PtIndex)
{
  return (PtIndex >= 0 && PtIndex < KMAX_PAR) ? KPar[PtIndex].Name : "?";
}

// The scan state of one search.
struct kbfwscan_t {
  int NC = 0;                 // nodes in the window
  int TTC = 0;                // their tasks
  long ETime = KBFW_UNLIMITED; // the window's duration
};

// Measures node N for J and RQ of partition P; adds it to ANL when it stays free for longer
// than SMinTime.
static void __KBFWindowScanNode(kjob_t *J, kreq_t *RQ, knode_t *N, const kpar_t *P,
                                long SMinTime, kbool_t SeekLong, char *BRsvID, knl_t &ANL,
                                kbfwscan_t *S, kbfwmsg_t &M)
{
  if (static_cast<unsigned long>(N->RMap.size()) >=
      static_cast<unsigned long>(static_cast<unsigned int>(KSched.MaxRsvPerNode))) {
    KLOG(6, fSCHED, klTRACE2,
         "node %s not considered - exceeds max number of reservations per node.\n", N->Name);
    return;
  }

  const bool StateOK = (N->State == knsIdle || N->State == knsActive);
  if (!StateOK || (N->EState != knsIdle && N->EState != knsActive)) {
    KLOG(6, fSCHED, klTRACE2, "node %s not considered (state: %s/estate: %s)\n", N->Name,
         __KBFWindowStateName(N->State), __KBFWindowStateName(N->EState));
    if (StateOK)
      KBFW_MSG(M, "node %s is unavailable (expected state '%s')\n", N->Name,
               __KBFWindowStateName(N->EState));
    else
      KBFW_MSG(M, "node %s is unavailable (state '%s')\n", N->Name,
               __KBFWindowStateName(N->State));
    return;
  }

  if (!__KBFWindowParOK(N->PtIndex, P)) {
    KLOG(6, fSCHED, klTRACE2, "node %s not considered (invalid partition)\n", N->Name);
    KBFW_MSG(M, "node %s is unavailable (partition '%s')\n", N->Name,
             __KBFWindowParName(N->PtIndex));
    return;
  }

  // A node of the shared partition offers its generic resources to any partition's window.
  if (N->PtIndex == KSched.SharedPtIndex && N->PtIndex != P->Index &&
      !bmisset(&J->IFlags, kjifShowBFJob)) {
    KLOG(5, fSCHED, klTRACE2, "shared node %s found\n", N->Name);
    __KBFWindowAdd(ANL, &S->NC, &S->TTC, N, N->ARes.GenericRes.sum);
    return;
  }

  if (!bmisset(&J->IFlags, kjifIsTemplate) && N->CRes.Procs == 0)
    return;

  int RIndex = karNONE;
  if (KReqCheckResourceMatch(J, RQ, N, &RIndex, KSched.Time, nullptr, nullptr, nullptr) ==
      FAILURE) {
    KLOG(6, fSCHED, klTRACE2, "node '%s' rejected.  (%s)\n", N->Name,
         __KBFWindowRejName(RIndex));
    KBFW_MSG(M, "node %s is unavailable (%s)\n", N->Name, __KBFWindowRejName(RIndex));
    return;
  }

  int TC = 0;
  RIndex = karNONE;
  if (KReqCheckNRes(J, N, RQ, KSched.Time, &TC, 1.0, 0, &RIndex, nullptr, nullptr, TRUE, FALSE,
                    nullptr) == FAILURE) {
    KBFW_MSG(M, "node %s does not meet requirements (%s)\n", N->Name,
             __KBFWindowRejName(RIndex));
    return;
  }

  long AvailableTime = 0;
  if (KJobGetNRange(J, RQ, N, KSched.Time, &TC, &AvailableTime, nullptr, nullptr, SeekLong,
                    BRsvID) == FAILURE) {
    KBFW_MSG(M, "node %s is blocked immediately\n", N->Name);
    return;
  }

  if (AvailableTime <= SMinTime) {
    if (AvailableTime <= 1069999999) {
      char TString[KMAX_NAME];
      KULToTString(AvailableTime, TString);
      KBFW_MSG(M, "node %s is blocked by reservation %s in %s\n", N->Name, BRsvID, TString);
    } else {
      KBFW_MSG(M, "node %sx%d is available with no timelimit\n", N->Name, TC);
    }
    return;
  }

  KBFW_MSG(M, "node %sx%d is available with no timelimit\n", N->Name, TC);
  if (AvailableTime < S->ETime) {
    KLOG(5, fSCHED, klTRACE2, "node %s found with best time %ld\n", N->Name, AvailableTime);
    // The range search reports "no end" as the time left until the end of time.
    S->ETime = (AvailableTime == KBFW_UNLIMITED - KSched.Time) ? KBFW_UNLIMITED : AvailableTime;
  } else {
    KLOG(5, fSCHED, klTRACE2, "node %s found with available time %ld\n", N->Name,
         AvailableTime);
  }
  __KBFWindowAdd(ANL, &S->NC, &S->TTC, N, TC);
}

// Cuts ETime to the smallest duration limit above SMinTime that a non-job reservation's
// access list carries.
static void __KBFWindowRsvLimits(long SMinTime, long *ETime)
{
  rsv_iter It;
  KRsvIterInit(&It);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&It, &R) == SUCCESS) {
    if (R == nullptr || R->Type == krtJob)
      continue;
    kacl_t *E = nullptr;
    if (KACLGet(R->ACL, kaDuration, &E) == FAILURE || E == nullptr)
      continue;
    if (E->LVal > SMinTime && E->LVal < *ETime) {
      *ETime = static_cast<long>(E->LVal);
      KLOG(5, fSCHED, klTRACE2, "reservation %s found with best time %ld\n", R->Name, *ETime);
    }
  }
}

// -- public

int KBFGetWindow(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                 long *ADuration, kbool_t SeekLong, char *Msg)
{
  KLOG(3, fSCHED, klTRACE1, "%s(%s,%ld,ANC,ATC,ANL,ADuration,%s,%s)\n", __func__,
       (TJ != nullptr) ? TJ->Name : "NULL", SMinTime, (SeekLong == TRUE) ? "TRUE" : "FALSE",
       (Msg != nullptr) ? "Msg" : "NULL");

  if (TJ == nullptr || TJ->Req[0] == nullptr || SMinTime > KBFW_UNLIMITED - 1)
    return FAILURE;
  const int PtIndex = TJ->Req[0]->PtIndex;
  if (PtIndex < 0 || PtIndex >= KMAX_PAR) {
    KLOG(3, fSCHED, klWARNING, "invalid partition index %d in backfill template '%s'\n",
         PtIndex, TJ->Name);
    return FAILURE;
  }

  kbfwmsg_t M;
  if (Msg != nullptr)
    M.On = (KUSNInit(&M.BPtr, &M.BSpace, Msg, KBF_WINDOW_MSG_SIZE) == SUCCESS);

  // The pseudo-job is measured, never placed: it needs no task map (one of the largest job
  // size, filled at every search).
  kjob_t *J = nullptr;
  if (KJobMakeTempWithoutTaskMap(&J) == FAILURE || J == nullptr || J->Req[0] == nullptr) {
    KJobFreeTemp(&J);
    return FAILURE;
  }
  KUStrCpy(J->Name, "BFWindow", sizeof(J->Name));
  kreq_t *RQ = J->Req[0];

  char BRsvID[KMAX_NAME + 1];
  KUStrCpy(BRsvID, "UNKNOWN", sizeof(BRsvID));

  if (__KBFWindowShape(J, RQ, TJ, SMinTime) == FAILURE) {
    KJobFreeTemp(&J);
    return FAILURE;
  }
  const kpar_t *P = &KPar[PtIndex];

  KLOG(5, fSCHED, klTRACE2, "searching for backfill nodes available for at least %ld seconds\n",
       J->WCLimit);

  kbfwscan_t S;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (KNodePtrIsValid(N) == FALSE)
      continue;
    __KBFWindowScanNode(J, RQ, N, P, SMinTime, SeekLong, BRsvID, ANL, &S, M);
  }

  __KBFWindowRsvLimits(SMinTime, &S.ETime);

  if (ADuration != nullptr)
    *ADuration = S.ETime;
  if (ANC != nullptr)
    *ANC = S.NC;
  if (ATC != nullptr)
    *ATC = S.TTC;

  if (KLOGON(3, fSCHED)) {
    char TString[KMAX_NAME];
    KULToTString(S.ETime, TString);
    KLOG(3, fSCHED, klTRACE1,
         "resource window:  time: %s  nodes: %d  tasks: %d  mintime: %ld (idle nodes: %d)\n",
         TString, S.NC, S.TTC, SMinTime, KPar[0].IdleNodes);
  }

  KJobFreeTemp(&J);
  return (S.NC > 0 && S.ETime != 0) ? SUCCESS : FAILURE;
}
