// Job reservations and their release.
#include "KRsvJob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "KACL.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAggr.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvEvent.h"
#include "KReq.h"
#include "KRsvTrans.h"
#include "KSRText.h"
#include "KRsvTable.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Creates and releases the reservations of a job, one record for each of its requirements.
// KRsvJCreate first makes and names the records and ties them to the job, and only then puts them
// on their nodes, node by node. A failure in either pass goes through KJobReleaseRsv, which finds
// what was made through the requirements' R pointers. The end time comes from the job's wallclock
// limit, stretched or shortened by the slowest node speed. Global events and transitions follow
// once the nodes are reserved.
#define __KRSVJ_MAX_END 2139999999L   // latest end time a reservation keeps
#define __KRSVJ_NO_SPEED 9999997.0    // start of the search for the slowest node

// The node list reserved for requirement I: MNodeList's when given, else the requirement's.
static const knl_t *__KRsvJList(const kjob_t *J, const knl_t *MNodeList, int I)
{
  return (MNodeList != nullptr) ? &MNodeList[I] : &J->Req[I]->NodeList;
}

// The speed factor: the lowest node speed over the lists reserved, 1.0 when none is usable.
static double __KRsvJSpeed(const kjob_t *J, const knl_t *MNodeList)
{
  double Min = __KRSVJ_NO_SPEED;
  // Never past the job's requirements: the given array holds one list for each at most.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const knl_t *L = nullptr;
    if (MNodeList != nullptr) {
      // An empty list ends a given array, while an empty list of the job's own requirement is only
      // passed over.
      if (KNLIsEmpty(&MNodeList[I]) == TRUE)
        break;
      L = &MNodeList[I];
    } else {
      L = &J->Req[I]->NodeList;
      if (KNLIsEmpty(L) == TRUE)
        continue;
    }
    double Speed = __KRSVJ_NO_SPEED;
    if (KUNLGetMinAVal(*L, knaSpeed, nullptr, &Speed) == SUCCESS)
      Min = std::min(Min, Speed);
  }
  // The caller divides by this value, so one near 0 must not get through; a start value that no
  // node lowered also ends here. Speeds of 2.0 and 0.5 give 0.5.
  if (Min <= 0.0001 || Min >= 9999996.0)
    return 1.0;
  return Min;
}

// Reserves the node list L for requirement RQ on its reservation R. FAILURE after logging.
static int __KRsvJReserve(kjob_t *J, kreq_t *RQ, krsv_t *R, const knl_t *L)
{
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(L, I, &N, &TC) == SUCCESS && N != nullptr && TC != 0; I++) {
    if (N->Name[0] == '\0' || N->Name[0] == '\1') {
      KLOGEVENT(KWM_BAD_NODE_IN_NODELIST, J->Name, I);
      return FAILURE;
    }
    // R's partition is that of the first node in its list, so a later node from another partition
    // is refused unless the job may co-allocate. Partition 0 on the node passes.
    if (N->PtIndex != R->PtIndex && N->PtIndex != 0 && bmisset(&J->Flags, kjfCoAlloc) == FALSE) {
      KLOGEVENT(KWM_RESERVATION_SPANS_PARTITIONS, J->Name, N->Name, N->PtIndex);
      return FAILURE;
    }
    // Procs of -1 stands for the whole node, so the node is taken once whatever task count the
    // list gives.
    if (RQ->NAccessPolicy == knacSingleJob || RQ->NAccessPolicy == knacSingleTask) {
      R->DRes = kcres_t{};
      R->DRes.Procs = -1;
      TC = 1;
    } else {
      R->DRes = RQ->DRes;
    }
    // Counted before the node is adjusted and not taken back here on failure: the caller then
    // releases the whole reservation.
    R->AllocNC++;
    R->AllocTC += TC;
    if (KRsvAdjustNode(R, N, TC, 0, FALSE) == FAILURE) {
      KLOGEVENT(KWM_ADJUST_JOB_RESERVATION_FAILURE, J->Name, N->Name);
      return FAILURE;
    }
    // The group was the job's name until now. A reservation that starts later than the current
    // time is found under "idle" instead.
    if ((long)R->StartTime > KSched.Time) {
      KUFree(&R->RsvGroup);
      KUStrDup(&R->RsvGroup, "idle");
    }
  }
  return SUCCESS;
}

// Builds the record of requirement I (not yet on its nodes). Null when its name is taken.
static krsv_t *__KRsvJMake(kjob_t *J, const knl_t *MNodeList, int I, long StartTime,
                           double Speed)
{
  char Name[KMAX_NAME + 1];
  if (I == 0) {
    KUStrCpy(Name, J->Name, sizeof(Name)); // the job's own name, as it stands
  } else {
    char Full[KMAX_NAME + 16]; // name and index before the cut to 64 characters
    snprintf(Full, sizeof(Full), "%s.%d", J->Name, I);
    KUStrCpy(Name, Full, sizeof(Name));
  }
  // Tested before anything is allocated or bound, so a taken name leaves nothing to undo for this
  // requirement. Requirement 2 of job "j12" asks for "j12.2".
  if (KRsvTableFind(Name, nullptr) == SUCCESS)
    return nullptr;
  kreq_t *RQ = J->Req[I];
  krsv_t *R = new krsv_t;
  R->HostExpIsSpecified = TRUE;
  R->CTime = (unsigned long)KSched.Time;
  R->CIteration = KSched.Iteration;
  if (I == 0)
    J->Rsv = R;
  // This binding is what KJobReleaseRsv follows, so it must be in place before a later step can
  // fail. J->Rsv points only to the record of requirement 0.
  RQ->R = R;
  R->J = J;
  memcpy(R->Name, Name, sizeof(R->Name));
  KRsvTableInsert(R->Name, R);

  const bool Meta = bmisset(&J->Flags, kjfMeta) == TRUE && bmisset(&J->Flags, kjfSystemJob) == TRUE &&
                    bmisset(&J->Flags, kjfNoRMStart) == TRUE;
  R->Type = Meta ? krtMeta : krtJob;
  R->SubType = Meta ? krsubMeta : krsubJobReservation;
  R->StartTime = (unsigned long)StartTime;

  knode_t *First = nullptr;
  if (MNodeList != nullptr)
    R->PtIndex = (KNLGetNodeAtIndex(&MNodeList[I], 0, &First) == SUCCESS && First != nullptr)
                     ? First->PtIndex
                     : 0;
  else if (KNLGetNodeAtIndex(&RQ->NodeList, 0, &First) == SUCCESS && First != nullptr)
    R->PtIndex = First->PtIndex;

  const knl_t *L = __KRsvJList(J, MNodeList, I);
  if (KNLIsEmpty(L) == FALSE)
    R->NL = *L;

  // A limit of 3600 seconds at speed 0.5 takes 7200, so a start at 1000 ends at 8200. The end is
  // then kept at least one second ahead of the current time, even for a start long past.
  long End = StartTime + (long)((double)J->SpecWCLimit[0] / Speed);
  End = std::min(std::max(End, KSched.Time + 1), __KRSVJ_MAX_END);
  // A preempted job holds its nodes no longer than one retry interval from now, however long its
  // limit is.
  if (J->SubState == kjsstPreempted)
    End = std::min(End, KSched.Time + KSched.JobRsvRetryInterval);
  R->EndTime = (unsigned long)End;

  // __KRsvJReserve adds to both counts node by node, so they must start at 0.
  R->AllocNC = R->AllocTC = 0;
  R->AllocPC = KReqGetPC(J, RQ);
  KACLCopy(&R->ACL, J->Credential.ACL);
  KACLSet(&R->ACL, kaJob, J->Name, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  KACLCopy(&R->CL, J->Credential.CL);
  if (RQ->NAccessPolicy == knacSingleJob || RQ->NAccessPolicy == knacSingleTask) {
    R->DRes = kcres_t{};
    R->DRes.Procs = -1;
  } else {
    R->DRes = RQ->DRes;
  }
  KUStrDup(&R->RsvGroup, J->Name);
  return R;
}

// A job with kjfRsvMap set returns SUCCESS with *RP null and no reservation made, so a caller must
// test RP as well as the result. A start time of 0 is logged but does not stop the call.
int KRsvJCreate(kjob_t *J, const knl_t *MNodeList, long StartTime, KJRsvSubTypeEnum RsvSType,
                krsv_t **RP, kbool_t NoRsvTransition)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (StartTime == 0)
    KLOGEVENT(KWM_ZERO_START_TIME, (J != nullptr) ? J->Name : "");
  if (J == nullptr || J->Req[0] == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  if (bmisset(&J->Flags, kjfRsvMap) == TRUE)
    return SUCCESS;
  // The old reservations must go first: requirement 0 reuses the job's name, which __KRsvJMake
  // refuses while it is still in the table.
  if (J->Rsv != nullptr) {
    KLOGEVENT(KWM_EXISTING_RESERVATION, J->Name, J->Rsv->Name);
    KJobReleaseRsv(J, TRUE, FALSE);
  }

  // One factor for the whole job, so the reservations of its requirements share the same end time.
  const double Speed = __KRsvJSpeed(J, MNodeList);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    // A requirement without nodes ends the call; what was made for the earlier ones goes too,
    // so no reservation without nodes stays bound to the job.
    if (MNodeList == nullptr && KNLIsEmpty(&J->Req[I]->NodeList) == TRUE) {
      KLOGEVENT(KWM_INVALID_ARG_VALUE);
      KJobReleaseRsv(J, FALSE, FALSE);
      return FAILURE;
    }
    krsv_t *R = __KRsvJMake(J, MNodeList, I, StartTime, Speed);
    if (R == nullptr) {
      KLOG(1, fSTRUCT, klALERT, "reservation name of job '%s' requirement %d already in use\n",
           J->Name, I);
      KJobReleaseRsv(J, FALSE, FALSE);
      return FAILURE;
    }
    if (I == 0 && RP != nullptr)
      *RP = R;
  }

  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const knl_t *L = __KRsvJList(J, MNodeList, I);
    knode_t *N = nullptr;
    int TC = 0;
    if (MNodeList != nullptr &&
        (KNLGetValAtIndex(L, 0, &N, &TC) == FAILURE || N == nullptr || TC == 0))
      break;
    if (MNodeList == nullptr && KNLIsEmpty(L) == TRUE)
      break;
    if (__KRsvJReserve(J, J->Req[I], J->Req[I]->R, L) == FAILURE) {
      KJobReleaseRsv(J, FALSE, FALSE);
      if (RP != nullptr)
        *RP = nullptr;
      return FAILURE;
    }
  }

  // Only requirement 0 gets global events, and KJobReleaseRsv removes them for that one alone; the
  // two must stay in step.
  KRsvEventAddGlobal(J->Req[0]->R);
  J->RType = RsvSType;
  // Reached only when the node pass is over, so a call that failed and was rolled back does not
  // get here.
  if (NoRsvTransition == FALSE)
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->R != nullptr)
        KRsvTransition(J->Req[I]->R, FALSE);
  if (bmisset(&KSched.Flags, kschedfEnableJobTriggersOnRsv) == TRUE && J->Req[0]->R != nullptr)
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetStart, J->Req[0]->R->StartTime, FALSE);
  KLOGEVENT(KWM_DUMPING_RESERVATIONS, KSched.Iteration);
  KRsvTableDumpToLog();
  return SUCCESS;
}

int KJobReleaseRsv(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy)
{
  if (J == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  KLOG(5, fSCHED, klTRACE2, "%s(%s,%s,%s)\n", __func__, J->Name, IsCancel ? "TRUE" : "FALSE",
       IsDestroy ? "TRUE" : "FALSE");
  // Done before the loop, while the job still has its reservation.
  if (IsDestroy == TRUE && KSched.Shutdown == FALSE && J->Rsv != nullptr)
    KSRUpdateJobCount(J, FALSE);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    // KRsvDestroy is given this local copy, so the requirement's own pointer has to be cleared
    // separately afterwards.
    krsv_t *R = J->Req[I]->R;
    if (R == nullptr)
      continue;
    // The removal compares each event's reservation with R and lowers the reference count in R for
    // cached ones, so it has to come before the destroy.
    if (I == 0)
      KRsvEventRemoveGlobal(R);
    if (KRsvIsValid(R) == TRUE) {
      KRsvDestroy(&R, TRUE);
      J->Req[I]->R = nullptr;
    }
  }
  J->Rsv = nullptr;
  return SUCCESS;
}
