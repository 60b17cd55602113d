// Releasing a reservation with everything that hangs off it.
#include "KRsv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KBusDir.h"
#include "KACL.h"
#include "KAMResponse.h"
#include "KCRes.h"
#include "KJobAMRegister.h"
#include "KJobDir.h"
#include "KJobProcess.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeRsv.h"
#include "KObjectEvent.h"
#include "KRsvCredLock.h"
#include "KRsvEvent.h"
#include "KRsvInt.h"
#include "KRMDir.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KRsvTrans.h"
#include "KSysAction.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUArray.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

#define __KRSV_NOT_A_RSV reinterpret_cast<krsv_t *>(1) // callers' sentinel for "no reservation"

// Frees a null-ended owned name array and its names.
static void __KRsvDFreeList(char ***LP)
{
  if (*LP == nullptr)
    return;
  for (int I = 0; I < KMAX_RSV_LIST && (*LP)[I] != nullptr; I++)
    KUFree(&(*LP)[I]);
  KUFree(LP);
}

static int __KRsvDFreeValue(void **P)
{
  return KUFree(reinterpret_cast<char **>(P));
}

// The system job standing for R ends: as completed, or as removed while a cancellation is
// pending, with its resources handed back to its nodes.
static void __KRsvDSysJob(krsv_t *R)
{
  kjob_t *J = nullptr;
  if (R->JName == nullptr || KJobDirFind(R->JName, &J, kjsmBasic) == FAILURE || J != R->J ||
      J == nullptr)
    return;
  J->CompletionTime = (unsigned long)KSched.Time;
  KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "S3", J->Name, KLogExtra((const kjob_t *)J));
  const kreq_t *RQ = J->Req[0];
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; RQ != nullptr && KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == SUCCESS &&
                  N != nullptr;
       I++) {
    if (RQ->NAccessPolicy == knacSingleJob || RQ->NAccessPolicy == knacSingleTask) {
      KCResMinus(&N->DRes, &N->CRes);
      KCResPlus(&N->ARes, &N->CRes);
    } else {
      kcres_t Used = RQ->DRes;
      KCResTimes(&Used, TC);
      KCResMinus(&N->DRes, &Used);
      KCResPlus(&N->ARes, &Used);
    }
  }
  const KJobStateEnum Old = J->State;
  KRMDirJobPreUpdate(J);
  const bool Removed = (R->CancelIsPending == TRUE);
  KJobSetState(J, Removed ? kjsRemoved : kjsCompleted);
  J->CompletionTime = J->ATime;
  if (J->StartTime == 0)
    J->StartTime = J->ATime;
  KRMDirJobPostUpdate(J, nullptr, Old, J->SubmitRM);
  if (Removed)
    KJobProcessRemoved(&J);
  else
    KJobProcessCompleted(&J);
}

// Registers Action of charged reservation R with the accounting manager; a refusal is logged
// with What and Amount.
static void __KRsvDCharge(krsv_t *R, KAMActionEnum Action, const char *What, long Amount)
{
  if (!KAM.isDefined() || KAM.ReservationChargePolicy == kamrcpNONE ||
      !bmisset(&R->Flags, krfCharge))
    return;
  if (KAMRegisterAction(R, kxoRsv, Action, true, nullptr, nullptr, nullptr, nullptr, nullptr) ==
      SUCCESS)
    return;
  char Text[32];
  snprintf(Text, sizeof(Text), "%ld", Amount);
  KLOGEVENT(KWM_UNABLE_TO_REGISTER_RESERVATION_AM, What, Text, R->Name);
}

// The last statistics of a non-job reservation: from its last update to the earlier of now
// and its end, never negative, in 64 bits.
static void __KRsvDStats(krsv_t *R)
{
  const long Until = std::min<long>(KSched.Time, (long)R->EndTime);
  const long Duration = std::max<long>(0, Until - R->LastStatUpdateTime);
  R->CBPS += (long)R->IBP * Duration;
  R->CRPS += (long)R->IRP * Duration;
  double Usage = 0.0;
  switch (KPar[0].FSC.FSPolicy) {
  case kfspDPES: Usage = R->IPE; break;
  case kfspUPS: Usage = 0.0; break;
  default: Usage = (double)(R->IRP - R->IBP); break;
  }
  Usage *= (double)KSched.Interval / 100.0;
  for (kgcred_t *C : {R->A, R->G, R->U})
    if (C != nullptr)
      C->F.FSUsage[0] += Usage;
  KLOG(9, fSTRUCT, klDEBUG,
       "Final update to reservation active/idle stats: reservation=%s, duration=%ld, IBP=%d, "
       "IRP=%d, CBPS=%ld, CRPS=%ld, TBPS=%ld, TRPS=%ld\n",
       R->Name, Duration, R->IBP, R->IRP, R->CBPS, R->CRPS, R->TBPS, R->TRPS);
  R->LastStatUpdateTime = Until;
  if (bmisset(&R->Flags, krfTrigHasFired) == TRUE || bmisset(&R->Flags, krfIsActive) == TRUE ||
      bmisset(&R->Flags, krfWasActive) == TRUE) {
    R->TBPS += R->CBPS;
    R->TRPS += R->CRPS;
    __KRsvDCharge(R, kamactEnd, "end", R->CRPS - R->CBPS);
    R->CBPS = R->CRPS = 0;
  } else {
    __KRsvDCharge(R, kamactDelete, "delete", R->CRPS - R->CBPS);
  }
}

// Drops the cached pointer to R from every event of L that holds one.
static void __KRsvDClearCacheOf(RsvEventList &L, const krsv_t *R)
{
  for (auto &E : L)
    if (E.second != nullptr && E.second->HasCachedRsv == TRUE && E.second->CachedRsv == R)
      KREClearRsvCache(E.second);
}

// Drops the cached pointer to R from the events of L filed at Time (one descent of the tree).
static void __KRsvDClearCacheAt(RsvEventList &L, const krsv_t *R, long Time)
{
  for (auto It = L.lower_bound(Time); It != L.end() && It->first == Time; ++It)
    if (It->second != nullptr && It->second->HasCachedRsv == TRUE && It->second->CachedRsv == R)
      KREClearRsvCache(It->second);
}

// No event may keep a pointer to R once the record is freed. R's events live on the nodes it
// holds and in the global list, so those are cleared first; only when some cached pointer is
// left (an event on a node R no longer lists) does every node's cache go, as a safe fallback.
// A walk over all nodes for every released reservation would cost jobs x nodes per iteration.
// On each node R's events are filed at its start and end times: those two places are looked
// at first, and a node's whole list is walked only while a pointer is left after that (an
// event filed at other times), so a release does not walk every event of its nodes.
static void __KRsvDClearCaches(krsv_t *R)
{
  const long Times[2] = {(long)R->StartTime, (long)R->EndTime};
  for (const knl_t *NL : {&R->NL, &R->ReqNL}) {
    knode_t *N = nullptr;
    for (int I = 0; R->CacheRefCount > 0 && KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++)
      if (N != nullptr)
        for (int T = 0; T < 2 && (T == 0 || Times[1] != Times[0]); T++)
          __KRsvDClearCacheAt(N->RE, R, Times[T]);
  }
  for (const knl_t *NL : {&R->NL, &R->ReqNL}) {
    knode_t *N = nullptr;
    for (int I = 0; R->CacheRefCount > 0 && KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++)
      if (N != nullptr)
        __KRsvDClearCacheOf(N->RE, R);
  }
  if (R->CacheRefCount > 0)
    __KRsvDClearCacheOf(KRE, R);
  if (R->CacheRefCount > 0) {
    KNodeClearAllRsvCache();
    for (auto &E : KRE)
      KREClearRsvCache(E.second);
  }
}

// Releases the owned contents of R and lowers the count of records.
static void __KRsvDFreeContents(krsv_t *R)
{
  R->StartTime = 0;
  if (R->T != nullptr) {
    KTListDirClearObject(R->T, R->CancelIsPending == TRUE ? 1 : 0);
    KUArrayListFree(R->T);
    delete R->T;
    R->T = nullptr;
  }
  delete R->C;
  R->C = nullptr;
  KACLFreeList(&R->CL);
  KACLFreeList(&R->ACL);
  for (char **S : {&R->NodeSetPolicy, &R->Comment, &R->CmdLineArgs, &R->SystemID, &R->HostExp,
                   &R->RsvGroup, &R->RsvParent, &R->Label, &R->SpecName, &R->SystemRID,
                   &R->SysJobID, &R->SysJobTemplate, &R->Profile, &R->RequiredUserList,
                   &R->RequiredAcctList, &R->JName})
    KUFree(S);
  bmclear(&R->Flags);
  bmclear(&R->ReqFBM);
  bmclear(&R->IFlags);
  __KRsvDFreeList(&R->RsvAList);
  __KRsvDFreeList(&R->RsvExcludeList);
  KULLFree(&R->Variables, __KRsvDFreeValue);
  if (R->MB != nullptr)
    KMBFree(&R->MB, TRUE);
  KSched.A[kxoRsv]--;
}

// Erases the table entry that files R, so that no entry is left pointing at the freed record.
// The entry under Name is the usual one (one probe); a record filed under another name (e.g.
// renamed since) is looked for over the whole table, and every entry holding it goes.
// KRsvTableErase moves open walks standing on an entry and notes R gone. FALSE when no entry
// filed R.
static bool __KRsvDUnfile(const char *Name, const krsv_t *R)
{
  auto It = KRsvHT.find(Name);
  if (It != KRsvHT.end() && It->second == R) {
    KRsvTableErase(It);
    return true;
  }
  const auto Files = [R](const RsvTable::value_type &E) { return E.second == R; };
  bool Found = false;
  for (It = std::find_if(KRsvHT.begin(), KRsvHT.end(), Files); It != KRsvHT.end();
       It = std::find_if(KRsvHT.begin(), KRsvHT.end(), Files)) {
    KRsvTableErase(It);
    Found = true;
  }
  return Found;
}

int __KRsvRelease(krsv_t **RP, kbool_t IsReal, bool Registered)
{
  if (RP == nullptr || *RP == nullptr || *RP == __KRSV_NOT_A_RSV) {
    KLOG(9, fSTRUCT, klDEBUG, "no rsv to release\n");
    return SUCCESS;
  }
  krsv_t *R = *RP;
  if (R->CacheRefCount > 0) {
    __KRsvDClearCaches(R);
    KLOG(9, fSTRUCT, klDEBUG, "%s (%s) Reservation was cached, clearing reservation cache.\n",
         __func__, R->Name);
  }
  char Name[KMAX_NAME + 1];
  memcpy(Name, R->Name, sizeof(Name));

  if (IsReal == TRUE)
    KRsvDestroyCredLock(R, FALSE);
  if (R->ParentVCs != nullptr)
    KVCDirRemoveObjectParentVCs(R, kxoRsv);
  if (bmisset(&R->Flags, krfSystemJob) == TRUE) {
    __KRsvDSysJob(R);
    R->J = nullptr;
  }

  // An instance leaves its standing reservation's slot, so no slot points at freed memory.
  if (R->SR != nullptr) {
    for (krsv_t *&Slot : R->SR->R)
      if (Slot == R)
        Slot = nullptr;
    R->SR = nullptr;
  }

  const bool Live = (IsReal == TRUE && KSched.Shutdown == FALSE && KSched.Recycle == FALSE);
  if (Live) {
    if (Registered)
      KRsvTransition(R, TRUE);
    KLOG(9, fSTRUCT, klDEBUG, "releasing reservation %s (%ld -> %ld : %d)\n", R->Name,
         (long)R->StartTime - KSched.Time, (long)R->EndTime - KSched.Time, R->AllocTC);
    if (R->Type != krtJob && Registered)
      __KRsvDStats(R);
    if (R->Type != krtJob && Registered && bmisset(&R->Flags, krfIsActive) == TRUE) {
      KOWriteEvent(R, kxoRsv, krelRsvEnd, nullptr, nullptr, nullptr);
      KBusDirSendEvent(KLogGetMessageTopic(KWM_RSV_END), KLogGetMessageCode(KWM_RSV_END),
                                  KLogGetMessageFormat(KWM_RSV_END), __FILE_NAME__, __func__,
                                  __LINE__, R->Name);
      KLOGEVENT(KWM_RSV_END, R->Name, KLogExtra((const krsv_t *)R));
    }
    KRsvDeallocateResources(R, &R->NL);
    if (R->Type == krtJob || R->Type == krtMeta) {
      if (R->J != nullptr) {
        kjob_t *J = R->J;
        KLOG(9, fSTRUCT, klDEBUG, "job '%s' reservation released (tasks requested: %d)\n",
             J->Name, J->Request.TC);
      } else {
        KLOG(9, fSTRUCT, klDEBUG,
             "cannot locate job associated with reservation '%s' (possible multi-req job with "
             "rsv previously released)\n",
             R->Name);
      }
    } else if (Registered) {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "RESERVATIONDESTROYED:  %s %s %ld %ld %ld %d\n", R->Name,
               KRsvType[R->Type], KSched.Time, (long)R->StartTime, (long)R->EndTime, R->ReqNC);
      KSysRegEvent(Line, kactNONE, 1);
      KLOG(3, fSTRUCT, klINFO, "%s", Line); // the administrative line, also in the log
    }
  }

  // The job lets go of the record in every case, also at shutdown, so that it never keeps a
  // pointer to freed memory.
  if ((R->Type == krtJob || R->Type == krtMeta) && R->J != nullptr) {
    kjob_t *J = R->J;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->R == R)
        J->Req[I]->R = nullptr;
    if (J->Rsv == R)
      J->Rsv = nullptr;
  }

  __KRsvDFreeContents(R);
  if (Live && R->J != nullptr)
    R->J->RType = kjrNONE;

  *RP = nullptr;
  KLOG(9, fSTRUCT, klDEBUG, "rsv '%s' released\n", Name);
  R->Name[0] = '\1';
  KUFree(reinterpret_cast<char **>(&R->VMTaskMap));
  R->J = nullptr;

  if (IsReal == TRUE) {
    if (!__KRsvDUnfile(Name, R))
      KRsvTableNoteGone(R); // not filed at all
    delete R;
  }
  KLOGEVENT(KWM_DUMPING_RESERVATIONS, KSched.Iteration);
  KRsvTableDumpToLog();
  return SUCCESS;
}

int KRsvDestroy(krsv_t **RP, kbool_t IsReal)
{
  return __KRsvRelease(RP, IsReal, true);
}
