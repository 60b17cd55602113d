// Join, migration and deadline placement of reservations (include/KRsvJoin.h).
#include "KRsvJoin.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KJobEnv.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRsvAdjust.h"
#include "KRsvAttr.h"
#include "KJobEStart.h"
#include "KRsvNL.h"
#include "KRsvStatus.h"
#include "KRsvText.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

namespace {

// The larger of R's requested and allocated task counts.
int KRsvJoinTC(const krsv_t *R)
{
  return (R->ReqTC > R->AllocTC) ? R->ReqTC : R->AllocTC;
}

// Processors R holds on the nodes of its list.
long KRsvJoinPC(const krsv_t *R)
{
  long PC = 0;
  for (int I = 0; I < R->NL.Size && R->NL.Array[I].N != nullptr; I++) {
    const knalloc_old_t &E = R->NL.Array[I];
    // Procs of -1 means whole nodes: a node with 16 processors counts 16 whatever its task count.
    // Otherwise 3 tasks of 2 processors count 6.
    PC += (R->DRes.Procs == -1) ? E.N->CRes.Procs : static_cast<long>(E.TC) * R->DRes.Procs;
  }
  return PC;
}

// Ends CR so that its status check removes it. N.B. CR may be freed on return.
void KRsvJoinEnd(krsv_t *CR)
{
  CR->CancelIsPending = TRUE;
  // An end one second in the past makes the reservation over for the status check that follows.
  CR->EndTime = static_cast<unsigned long>(KSched.Time - 1);
  CR->ExpireTime = 0;
  KRsvCheckStatus(CR);
}

// Reserves each node of NL on R (emptied first) and lists it in NL and ReqNL; then the
// allocated and requested counts follow the list and, when either reservation had a host
// expression, R's becomes its nodes as anchored names.
void KRsvJoinPlace(krsv_t *R, const knl_t &NL, bool HadHostExp)
{
  for (int I = 0; I < NL.Size && NL.Array[I].N != nullptr; I++) {
    knode_t *N = NL.Array[I].N;
    const int TC = NL.Array[I].TC;
    // A node that cannot be reserved is left off both lists, so the counts taken after the loop
    // cover only nodes R really got.
    if (KRsvAdjustNode(R, N, TC, 0, TRUE) == FAILURE)
      continue;
    KNLAdd(&R->NL, N, TC);
    KNLAdd(&R->ReqNL, N, TC);
  }
  R->AllocTC = R->ReqTC = KNLSumTC(&R->NL);
  R->AllocNC = R->ReqNC = KNLCount(&R->NL);
  if (!HadHostExp)
    return;
  std::string HE;
  for (int I = 0; I < R->NL.Size && R->NL.Array[I].N != nullptr; I++) {
    if (!HE.empty())
      HE += ',';
    // The anchors keep n1 from matching n10 as well: nodes n1 and n2 give "^n1$,^n2$".
    HE += "^" + std::string(R->NL.Array[I].N->Name) + "$";
  }
  KUStrDup(&R->HostExp, HE.c_str());
}

bool KRsvJoinHasHostExp(const krsv_t *R)
{
  return R->HostExp != nullptr && R->HostExp[0] != '\0';
}

// Shared by all calls; a null member means the built-in function is used.
krsvdeadline_t KRsvDeadlinePlace{};

int KRsvDeadlineGetEStart(kjob_t *J, knl_t *MNodeList, long *StartTime, char *EMsg)
{
  return KJobGetEStartTime(J, nullptr, nullptr, nullptr, MNodeList, StartTime, nullptr, TRUE,
                           FALSE, EMsg);
}

} // namespace

// R takes over the nodes and resources of both, and CR is ended. Per-task amounts are turned into
// totals and divided again by the processors: 4 tasks with Mem 100 and 2 with Mem 400 total 1200,
// which over 6 processors is 200 each. The division drops any remainder. R and CR must differ,
// since CR may be freed on the way.
int KRsvJoin(krsv_t *R, krsv_t *CR, char *EMsg)
{
  if (R == nullptr || CR == nullptr || EMsg == nullptr || R == CR) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "cannot join reservations (invalid parameters)\n", KMAX_LINE);
    return FAILURE;
  }
  EMsg[0] = '\0';
  const long D = KRsvJoinTC(R);
  const long G = KRsvJoinTC(CR);
  const long Mem = R->DRes.Mem * D + CR->DRes.Mem * G;
  const long Disk = R->DRes.Disk * D + CR->DRes.Disk * G;
  // Generic resources by slot, each per-task count times its reservation's tasks.
  const int GSize = std::max(R->DRes.GenericRes.GetDataSize(), CR->DRes.GenericRes.GetDataSize());
  std::vector<long> GRes(static_cast<size_t>(GSize), 0);
  long GSum = 0;
  for (int I = 0; I < GSize; I++) {
    GRes[I] = R->DRes.GenericRes.GetIndexCount(I) * D + CR->DRes.GenericRes.GetIndexCount(I) * G;
    GSum += GRes[I];
  }
  const long PC = KRsvJoinPC(R) + KRsvJoinPC(CR);
  // Nothing to divide the totals by or to carry over; EMsg stays empty in this case.
  if (PC == 0 && GSum == 0)
    return FAILURE;

  knl_t Merged;
  int NC = 0;
  KNLMerge(&Merged, &R->NL, &CR->NL, nullptr, &NC);
  // Without processors the joined amounts become a single task, which can sit on one node only.
  if (PC == 0 && NC != 1) {
    KUStrCpy(EMsg, "cannot join reservations with generic resources on different nodes\n",
             KMAX_LINE);
    return FAILURE;
  }
  // Whole totals for a generic-resource-only join; per processor otherwise.
  const long Div = (PC == 0) ? 1 : PC;
  // The refusals are behind us; up to here both reservations are unchanged.
  if (PC > 0)
    R->DRes.Procs = 1;
  R->DRes.Mem = static_cast<int>(Mem / Div);
  R->DRes.Disk = static_cast<int>(Disk / Div);
  for (int I = 0; I < GSize; I++)
    R->DRes.GenericRes.SetCount(I, static_cast<int>(GRes[I] / Div));

  // Read before CR is ended, as its expression may be gone afterwards.
  const bool HadHostExp = KRsvJoinHasHostExp(R) || KRsvJoinHasHostExp(CR);
  KRsvJoinEnd(CR);
  CR = nullptr;

  KRsvClearNL(R);
  if (PC == 0) {
    R->ReqTC = R->ReqNC = 1;
    // One task carries the whole totals, since Div was 1.
    Merged.Array[0].TC = 1;
  } else {
    R->ReqTC = static_cast<int>(PC);
    R->ReqNC = NC;
  }
  KRsvJoinPlace(R, Merged, HadHostExp);
  R->AllocPC = static_cast<int>(PC);
  return SUCCESS;
}

// Unlike KRsvJoin, nothing is added up: R gives up its own nodes and per-task resources and takes
// those of CR.
int KRsvMigrate(krsv_t *R, krsv_t *CR)
{
  if (R == nullptr || CR == nullptr || R == CR) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  // Copies, because ending CR may free it before R is placed.
  knl_t NL = CR->NL;
  const kcres_t DRes = CR->DRes;
  const bool HadHostExp = KRsvJoinHasHostExp(R) || KRsvJoinHasHostExp(CR);
  KRsvJoinEnd(CR);
  CR = nullptr;
  R->DRes = DRes;
  KRsvClearNL(R);
  KRsvJoinPlace(R, NL, HadHostExp);
  return SUCCESS;
}

// Null brings back the built-in functions. The setting holds for later calls until it is changed
// again.
void KRsvDeadlineSetPlacement(const krsvdeadline_t *P)
{
  KRsvDeadlinePlace = (P != nullptr) ? *P : krsvdeadline_t{};
}

int KRsvCreateDeadlineRsv(krsv_t *R, long Duration, long Deadline, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr)
    return FAILURE;
  auto ToJob = (KRsvDeadlinePlace.ToJob != nullptr) ? KRsvDeadlinePlace.ToJob : KRsvToJob;
  auto GetEStart = (KRsvDeadlinePlace.GetEStartTime != nullptr) ? KRsvDeadlinePlace.GetEStartTime
                                                                : KRsvDeadlineGetEStart;
  // A temporary job stands in for the reservation, so the job start search can find its earliest
  // start.
  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) == FAILURE || J == nullptr) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "cannot create temporary job", KMAX_LINE);
    return FAILURE;
  }
  int RC = FAILURE;
  std::vector<knl_t> MNL(KMAX_REQ_PER_JOB + 1);
  long Start = KSched.Time;
  char Msg[KMAX_LINE] = "";
  if (ToJob(R, J) == FAILURE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "cannot build the reservation's job", KMAX_LINE);
  } else {
    KJobSetAttr(J, kjaPAL, nullptr, kdfOther, kSet);
    if (GetEStart(J, MNL.data(), &Start, Msg) == FAILURE) {
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Msg, KMAX_LINE);
    } else if (Start + Duration > Deadline) {
      if (EMsg != nullptr) {
        char DText[KMAX_NAME] = "";
        KUSNCTime(&Deadline, DText);
        std::string M = "rsv cannot be created before deadline '" + std::string(DText) +
                        "' due to time constraints";
        KUStrCpy(EMsg, M.c_str(), KMAX_LINE);
      }
    } else {
      // Ending exactly on the deadline is accepted: start 1000 and duration 600 pass with deadline
      // 1600 and fail with 1599. R's times are touched only here.
      long End = Start + Duration;
      KRsvSetAttr(R, kraStartTime, reinterpret_cast<void **>(&Start), kdfLong, kSet);
      KRsvSetAttr(R, kraEndTime, reinterpret_cast<void **>(&End), kdfLong, kSet);
      RC = SUCCESS;
    }
  }
  // Success and failure meet here once the job exists, so it is freed on each path; an early
  // return above would leak it.
  KJobFreeTemp(&J);
  return RC;
}
