// Keeping the instance slots of standing reservations filled (include/KSRRefresh.h).
#include "KSRRefresh.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KACL.h"
#include "KLog.h"
#include "KNode.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvConfigure.h"
#include "KRsvCredLock.h"
#include "KRsvEvent.h"
#include "KRsvNL.h"
#include "KRsvSelectNL.h"
#include "KRsvTrans.h"
#include "KSRTable.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Slots a refresh looks at: below Depth and the slot count, only the first for the unending
// period.
static int __KSRRSlots(const ksrsv_t *SR)
{
  int N = std::min(SR->Depth, KMAX_SRSV_DEPTH);
  if (SR->Period == kpInfinity)
    N = std::min(N, 1);
  // A Depth of zero or below gives no slots, so a refresh then places nothing.
  return std::max(N, 0);
}

// Places slot D of SR; on FAILURE Msg says why.
static int __KSRRPlace(ksrsv_t *SR, int D, char *Msg)
{
  // Cleared first so that a failure that writes no text does not log the message left from an
  // earlier slot.
  Msg[0] = '\0';
  return KRsvConfigure(SR, nullptr, D, Msg, nullptr, FALSE, FALSE);
}

// Counts the tasks that the nodes really hold for R and lowers R->AllocTC when some are lost.
// KSRIterationRefresh takes FAILURE as the sign to place the slot again.
int KSRCheckReservation(const ksrsv_t *SR, krsv_t *R)
{
  if (SR == nullptr || R == nullptr)
    return FAILURE;
  const long Now = KSched.Time;
  const bool Started = ((long)R->StartTime <= Now);
  int TC = 0;
  // For a reservation that asks for no tasks the node walk is skipped and TC stays 0, so R passes
  // only if its own ReqTC is not above 0.
  if (SR->ReqTC > 0) {
    for (int I = 0; I < KNodeTableSlots(); I++) {
      knode_t *N = KNodeTableGet(I);
      if (N == nullptr)
        continue;
      int ETC = 0;
      if (KREFindRsv(&N->RE, R, &ETC) == FAILURE)
        continue;
      // A node's state counts against R only once R has started. A drained or draining node is
      // lost only when no job is left on it.
      const bool Down = (Started && N->State == knsDown);
      const bool Drained = ((N->State == knsDrained || N->State == knsDraining) && Started &&
                            N->JMap.empty());
      if (Down || Drained) {
        // The first lost node ends the check, so AllocTC drops by that node's share alone: 8 tasks
        // with 2 on a down node leaves 6.
        R->AllocTC -= ETC;
        return FAILURE;
      }
      TC += ETC;
    }
  }
  // If R requires 8 tasks and the nodes hold 6, an admin event is raised and AllocTC becomes 6.
  if (R->ReqTC > TC) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text),
             "RESERVATIONCORRUPTION:  reservation corruption detected in reservation '%.64s'  "
             "Req/Detected TC %d/%d\n",
             R->Name, R->ReqTC, TC);
    KSysRegEvent(Text, kactAdminEvent, 1);
    R->AllocTC = TC;
    return FAILURE;
  }
  return SUCCESS;
}

// Works in two passes for each reservation: mark the slots that need placing, then place them. One
// failed placement does not stop the others; it turns the result into FAILURE, and SEMsg, which
// needs room for KMAX_LINE characters, keeps the text of the last failure.
int KSRIterationRefresh(ksrsv_t *SpecSR, char *SEMsg)
{
  int Rc = SUCCESS;
  const long Now = KSched.Time;
  char Msg[KMAX_LINE];
  // A placement may add or remove records; walk a copy of the table.
  std::vector<ksrsv_t *> List = (SpecSR != nullptr) ? std::vector<ksrsv_t *>{SpecSR} : KSRsv;
  for (ksrsv_t *SR : List) {
    if (SR == nullptr)
      continue;
    if (SR->Disable == TRUE) {
      KLOG(7, fSCHED, klTRACE3, "SR %s is disabled\n", SR->Name);
      continue;
    }
    // With neither a task count nor a rollback, a host expression is the only thing to place. Such
    // a reservation is handled just while slot 0 is empty.
    if (SR->RollbackOffset == 0 && SR->ReqTC == 0) {
      if (SR->HostExp[0] == '\0') {
        KLOG(7, fSCHED, klTRACE3, "SR '%s' is empty (TC: %d  HL: '%s')\n", SR->Name, SR->ReqTC,
             SR->HostExp);
        continue;
      }
      KLOG(7, fSCHED, klTRACE3, "SR '%s' exactly specifies nodes (TC: %d  HL: '%.64s')\n",
           SR->Name, SR->ReqTC, SR->HostExp);
      if (SR->R[0] != nullptr)
        continue;
    }
    bool Incomplete[KMAX_SRSV_DEPTH] = {};
    bool Any = false;
    const int Slots = __KSRRSlots(SR);
    for (int D = 0; D < Slots; D++) {
      krsv_t *R = SR->R[D];
      // The null test must come first. krfIgnState skips the node check but not the comparison of
      // task counts.
      if (R == nullptr || R->AllocTC < SR->ReqTC ||
          (bmisset(&R->Flags, krfIgnState) == FALSE && KSRCheckReservation(SR, R) == FAILURE))
        Incomplete[D] = Any = true;
    }
    krsv_t *R0 = SR->R[0];
    // Rollback keeps the first instance at least RollbackOffset ahead of now. At time 1000 with an
    // offset of 600, a start of 1500 lies before 1600, so slot 0 is placed again. The conditional
    // form does this only if no job overlap is found.
    if (!Any && R0 != nullptr && SR->RollbackOffset > 0) {
      bool Test = true;
      if (SR->RollbackIsConditional == TRUE)
        Test = (KRsvHasOverlap(R0, KRSV_ANY_JOB, TRUE, &R0->NL, nullptr, nullptr) == FALSE);
      if (Test && (long)R0->StartTime < Now + (long)SR->RollbackOffset)
        Incomplete[0] = Any = true;
    }
    if (!Any && KACLGet(SR->ACL, kaDuration, nullptr) == SUCCESS)
      continue;
    KSched.EnvChanged = TRUE;
    for (int D = 0; D < Slots; D++) {
      if (!Incomplete[D])
        continue;
      KLOG(7, fSCHED, klTRACE2, "attempting to refresh reservation '%s'\n", SR->Name);
      if (SR->R[D] != nullptr) {
        // Changes made to a live instance's access list survive its re-placement.
        KACLFreeList(&SR->ACL);
        KACLMerge(&SR->ACL, SR->R[D]->ACL);
      }
      if (__KSRRPlace(SR, D, Msg) == FAILURE) {
        KLOG(3, fSCHED, klWARNING, "cannot create standing reservation '%s' - %s\n", SR->Name,
             Msg);
        if (SEMsg != nullptr)
          KUStrCpy(SEMsg, Msg, KMAX_LINE);
        Rc = FAILURE;
      }
    }
  }
  return Rc;
}

// Gives the later instance R the standing reservation's current settings.
static void __KSRRUpdateInstance(ksrsv_t *SR, krsv_t *R)
{
  // Read before Flags is overwritten, since this mark belongs to the instance and would be lost in
  // the copy.
  const kbool_t WasActive = bmisset(&R->Flags, krfWasActive);
  R->Flags = SR->Flags;
  bmset(&R->Flags, krfStanding);
  if (WasActive == TRUE)
    bmset(&R->Flags, krfWasActive);
  KRsvSetAttr(R, kraPartition, reinterpret_cast<void **>(SR->PName), kdfString, kSet);
  // The flag makes KSRIterationRefresh skip KSRCheckReservation for this instance.
  if (SR->ReqTC == 0)
    bmset(&R->Flags, krfIgnState);
  if (SR->MaxJob > 0)
    R->MaxJob = SR->MaxJob;
  KRsvSetJobCount(R);
  KACLMergeMaster(&R->ACL, SR->ACL, R);
}

static void __KSRRFillEmpty(ksrsv_t *SR, char *Msg)
{
  const int Last = std::min(SR->Depth, KMAX_SRSV_DEPTH - 1);
  for (int D = 0; D < Last; D++) {
    if (SR->R[D] != nullptr)
      continue;
    if (__KSRRPlace(SR, D, Msg) == FAILURE)
      KLOG(3, fSCHED, klWARNING, "cannot create SR %s at depth %d (%s)\n", SR->Name, D, Msg);
  }
}

// Retires a finished slot 0, moves the later instances down one slot and places what is then
// empty. Placement failures are only logged, so the result is SUCCESS regardless.
int KSRPeriodRefresh(ksrsv_t *SpecSR)
{
  const long Now = KSched.Time;
  char Msg[KMAX_LINE];
  std::vector<ksrsv_t *> List = (SpecSR != nullptr) ? std::vector<ksrsv_t *>{SpecSR} : KSRsv;
  for (ksrsv_t *SR : List) {
    if (SR == nullptr)
      continue;
    // A zero ends the list, so a time that has passed becomes 1 rather than 0, which would cut off
    // the entries behind it.
    for (int I = 0; I < KMAX_SRSV_DEPTH && SR->DisabledTimes[I] != 0; I++)
      if (SR->DisabledTimes[I] != 1 && (long)SR->DisabledTimes[I] < Now)
        SR->DisabledTimes[I] = 1;
    for (int D = 1; D < KMAX_SRSV_DEPTH; D++)
      if (SR->R[D] != nullptr)
        __KSRRUpdateInstance(SR, SR->R[D]);

    krsv_t *R0 = SR->R[0];
    if (R0 != nullptr) {
      long Begin = (long)R0->StartTime;
      // With rollback, slot 0 is finished once its earliest possible start reaches its end. At
      // time 1000 with an offset of 600, an instance ending at 1500 is retired early.
      if (SR->RollbackOffset > 0)
        Begin = std::max(Begin, Now + (long)SR->RollbackOffset);
      if (Now < (long)R0->EndTime && Begin < (long)R0->EndTime) {
        __KSRRFillEmpty(SR, Msg);
        continue;
      }
      SR->R[0] = nullptr;
      KRsvDestroy(&R0, TRUE);
    }
    if (SR->Disable == TRUE) {
      KLOG(7, fSCHED, klTRACE3, "SR %s is disabled\n", SR->Name);
      continue;
    }
    if (SR->HostExp[0] != '\0') {
      Msg[0] = '\0';
      if (KRsvCreateNL(SR->HostList, SR->HostExp, 0, SR->TPN, SR->PName, &SR->DRes, nullptr,
                       Msg) == FAILURE)
        KLOG(3, fSCHED, klWARNING, "cannot create hostlist for SR %s (%s)", SR->Name, Msg);
    } else if (SR->ReqTC == 0) {
      continue;
    }
    // Stopping at KMAX_SRSV_DEPTH - 1 keeps D + 1 inside the array. With Depth 2, slot 1 moves to
    // 0, slot 2, if filled, moves to 1, and a slot still empty after its move is placed anew.
    const int Last = std::min(SR->Depth, KMAX_SRSV_DEPTH - 1);
    for (int D = 0; D < Last; D++) {
      SR->R[D] = SR->R[D + 1];
      SR->R[D + 1] = nullptr;
      if (SR->R[D] == nullptr && __KSRRPlace(SR, D, Msg) == FAILURE)
        KLOG(3, fSCHED, klWARNING, "cannot create SR %s at depth %d (%s)\n", SR->Name, D, Msg);
    }
  }
  return SUCCESS;
}

int KSRRebuild(ksrsv_t *SR)
{
  // A null must not reach KSRPeriodRefresh, which would take it to mean the whole table.
  if (SR == nullptr)
    return FAILURE;
  // Each slot is emptied before its instance is destroyed. With slot 0 empty, KSRPeriodRefresh
  // goes past its expiry test straight to placing.
  for (krsv_t *&R : SR->R) {
    krsv_t *Old = R;
    R = nullptr;
    if (Old != nullptr)
      KRsvDestroy(&Old, TRUE);
  }
  KSRPeriodRefresh(SR);
  for (krsv_t *R : SR->R)
    if (R != nullptr)
      KRsvTransition(R, FALSE);
  return SUCCESS;
}
