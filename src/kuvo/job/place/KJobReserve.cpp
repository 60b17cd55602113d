// Reservations of idle jobs at their earliest feasible start (include/KJobReserve.h).
#include "KJobReserve.h"

#include <syslog.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KJobAdjust.h"
#include "KJobAllocKNL.h"
#include "KJobDistributeTasks.h"
#include "KJobFind.h"
#include "KJobPreemptRight.h"
#include "KJobReq.h"
#include "KJobSelectKNL.h"
#include "KJobState.h"
#include "KJobTransformer.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KOS.h"
#include "KRM.h"
#include "KReqFNL.h"
#include "KRsv.h"
#include "KRsvCredLock.h"
#include "KRsvJob.h"
#include "KJobEStart.h"
#include "KRsvPolicy.h"
#include "KRsvTable.h"
#include "KSchedState.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTimer.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

#define KJR_MAX_MR_TRIES 128     // start searches of a multi-requirement job per shape
#define KJR_RECENT_RSV_MTIME 120 // seconds a freshly modified priority reservation is kept

namespace {

const kjobreservecalls_t KJobReserveDefaults{KJobGetEStartTime, KPolicyGetEStartTime,
                                             KRsvJCreate, KRsvSyncJCreate};
kjobreservecalls_t KJobReserveCalls = KJobReserveDefaults; // written at start-up and in tests

// The jobs the current prerequisite walk has reserved or is reserving: each is reserved at
// most once, so a cycle of dependencies ends. Emptied when the outermost call returns.
struct KJobReserveWalk {
  std::vector<const kjob_t *> Jobs;
  int Depth = 0;
};
KJobReserveWalk KJobReserveWalkState;

class KJobReserveWalkScope {
 public:
  explicit KJobReserveWalkScope(const kjob_t *J)
  {
    KJobReserveWalkState.Depth++;
    KJobReserveWalkState.Jobs.push_back(J);
  }
  ~KJobReserveWalkScope()
  {
    if (--KJobReserveWalkState.Depth == 0)
      KJobReserveWalkState.Jobs.clear();
  }
  KJobReserveWalkScope(const KJobReserveWalkScope &) = delete;
  KJobReserveWalkScope &operator=(const KJobReserveWalkScope &) = delete;
};

bool KJobReserveInWalk(const kjob_t *J)
{
  for (const kjob_t *W : KJobReserveWalkState.Jobs) {
    if (W == J)
      return true;
  }
  return false;
}

// A duration from now as [[D]D:]HH:MM:SS.
std::string KJobReserveDuration(long Seconds)
{
  char Buf[KMAX_NAME] = "";
  KULToTString(Seconds, Buf);
  return Buf;
}

// A date as "Www Mmm dd hh:mm:ss", without the line feed.
std::string KJobReserveDate(long Time)
{
  char Buf[KMAX_NAME] = "";
  KULToDString(Time, Buf);
  std::string S = Buf;
  while (!S.empty() && S.back() == '\n')
    S.pop_back();
  return S;
}

// Syslog is asked for unless the server only monitors (the environment can ask anyway).
bool KJobReserveSyslogWanted()
{
  return KSched.Mode != ksmMonitor || std::getenv("KUVOENABLESYSLOG") != nullptr;
}

long KJobReserveAddTime(long Start, long Duration)
{
  if (Start >= KMAX_TIME || Duration >= KMAX_TIME || Start + Duration >= KMAX_TIME)
    return KMAX_TIME;
  return Start + Duration;
}

kpar_t *KJobReserveParOr(kpar_t *P)
{
  return (P != nullptr) ? P : &KPar[0];
}

// The prerequisites of J (completion dependencies) that must end before J may start. A
// prerequisite with a reservation bounds J by its end; one without is reserved first. The
// latest bound found, at least EStartTime, is returned.
long KJobReservePrereqs(kjob_t *J, long EStartTime, KJRsvSubTypeEnum RsvType,
                        kbool_t NoRsvTransition)
{
  long E = EStartTime;
  for (kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    if (D->Type != kdJobCompletion && D->Type != kdJobSuccessfulCompletion)
      continue;
    kjob_t *PJ = nullptr;
    if (D->Value == nullptr || D->Value[0] == '\0' ||
        KJobFind(D->Value, &PJ, kjsmExtended) == FAILURE || PJ == nullptr) {
      KLOGEVENT(KWM_CANNOT_LOCATE_RESOURCE, "prereq job", (D->Value != nullptr) ? D->Value : "");
      continue;
    }
    if (PJ->Rsv != nullptr) {
      if (static_cast<long>(PJ->Rsv->EndTime) > E)
        E = static_cast<long>(PJ->Rsv->EndTime);
      continue;
    }
    if (KJobReserveInWalk(PJ)) {
      KLOG(5, fSCHED, klINFO, "prerequisite job %s of job %s already taken by this walk\n",
           PJ->Name, J->Name);
      continue;
    }
    kjob_t *PJP = PJ;
    if (KJobReserve(&PJP, nullptr, E, RsvType, NoRsvTransition) == SUCCESS && PJ->Rsv != nullptr) {
      if (static_cast<long>(PJ->Rsv->EndTime) > E)
        E = static_cast<long>(PJ->Rsv->EndTime);
    } else {
      KLOGEVENT(KWM_RSV_PREREQ_JOB, PJ->Name);
    }
  }
  return E;
}

// The best trial of the shape search: the earliest completion, its start, partition and
// per-requirement node lists.
struct KJobReserveBest {
  bool Found = false;
  long Completion = KMAX_TIME;
  long Start = KMAX_TIME;
  kpar_t *P = nullptr;
  knl_t NL[KMAX_NL_PER_JOB];
};

// The earliest start a trial may ask for: the retry delay of priority reservations, the
// job's SMinTime and the prerequisite bound E, then the future policies of the job.
long KJobReserveTrialStart(kjob_t *J, kpar_t *P, KJRsvSubTypeEnum RsvType, long E)
{
  const long Now = static_cast<long>(KSched.Time);
  long S = Now;
  if (RsvType == kjrPriority)
    S = Now + ((KSched.Mode == ksmTest || KSched.Mode == ksmMonitor) ? KSched.MaxRMPollInterval
                                                                      : KSched.JobRsvRetryInterval);
  if (static_cast<long>(J->SMinTime) > S)
    S = static_cast<long>(J->SMinTime);
  if (E != 0 && E > S)
    S = E;
  if (KSched.EnableHighThroughput == TRUE)
    return S;
  // The policy answer counts from the requested start; the search begins at the later of
  // the two, so retry delay, SMinTime and prerequisites are never lost.
  long PolicyStart = S;
  char PMsg[KMAX_LINE] = "";
  if (KJobReserveCalls.PolicyGetEStartTime(J, kxoJob, KJobReserveParOr(P), kptSoft,
                                           &PolicyStart, PMsg) == FAILURE) {
    KLOG(9, fSCHED, klDEBUG, "cannot create reservation based on policy. ('%s') %s\n", J->Name,
         PMsg);
  }
  return (PolicyStart > S) ? PolicyStart : S;
}

// One start search of the trial: SUCCESS with *S, *TrialP and NL set.
int KJobReserveSearch(kjob_t *J, kpar_t **TrialP, int *NC, knl_t *NL, long *S)
{
  char EMsg[KMAX_LINE] = "";
  if (KJobIsMultiReq(J) == FALSE) {
    return KJobReserveCalls.GetEStartTime(J, TrialP, NC, nullptr, NL, S, nullptr, TRUE, FALSE,
                                          EMsg);
  }
  const long First = *S;
  long Start = First;
  for (int Try = 0; Try < KJR_MAX_MR_TRIES; Try++) {
    long Next = KMAX_TIME;
    long Found = Start;
    if (KJobReserveCalls.GetEStartTime(J, TrialP, NC, nullptr, NL, &Found, &Next, FALSE, FALSE,
                                       EMsg) == SUCCESS) {
      *S = Found;
      return SUCCESS;
    }
    if (Next >= KMAX_TIME || Next == First)
      break;
    Start = Next;
  }
  *S = KMAX_TIME;
  return FAILURE;
}

// Tries every alternative form of J and keeps the one that completes first in *B (for an
// infinite wall time: the one that starts first). The job is back in its own form after.
void KJobReserveShapes(kjob_t *J, kpar_t *P, KJRsvSubTypeEnum RsvType, long E,
                       kjobtransformer_t &T, KJobReserveBest *B)
{
  kpar_t *TrialP = P;
  knl_t TrialNL[KMAX_NL_PER_JOB];
  while (T.TransformJobForScheduling(*J) == SUCCESS) {
    long S = KJobReserveTrialStart(J, P, RsvType, E);
    if (S >= KMAX_TIME)
      continue; // the policies never let this form start
    int NC = 0;
    KNLMultiClear(TrialNL);
    kpar_t *SearchP = TrialP;
    if (KJobReserveSearch(J, &SearchP, &NC, TrialNL, &S) == FAILURE)
      continue;
    // Once a trial succeeded, the later ones stay in the partition it chose.
    TrialP = SearchP;
    bool Better = false;
    long Completion = KMAX_TIME;
    if (T.GType > 0) {
      Completion = KJobReserveAddTime(S, T.OrigWCLimit);
      Better = true;
    } else {
      // The shape's wall time is the one in force now (a shape without its own keeps the
      // job's, never 0).
      Completion = KJobReserveAddTime(S, J->SpecWCLimit[0]);
      Better = (Completion < B->Completion) ||
               (Completion >= KMAX_TIME && B->Completion >= KMAX_TIME &&
                (!B->Found || S < B->Start));
    }
    KLOG(9, fSCHED, klDEBUG, "job %s form %d can start at %ld (completion %ld)\n", J->Name,
         T.Index, S, Completion);
    if (!Better)
      continue;
    B->Found = true;
    B->Completion = Completion;
    B->Start = S;
    B->P = SearchP;
    KNLMultiCopy(B->NL, TrialNL);
    T.BestIndex = T.Index;
  }
  T.UntransformJob(*J);
}

// The manager whose node data is not current among those that report P's nodes (a partition
// of its own manager: that one; else all); null when all have reported.
const krm_t *KJobReserveNodeDataPending(const kpar_t *P)
{
  const krm_t *Only = (P != nullptr && P->Index != 0) ? P->RM : nullptr;
  return KRMNodeDataPending(Only);
}

// Defers J, which cannot be reserved in P, with the hold message in Msg, unless the
// scheduling mode keeps it eligible.
void KJobReserveNoStart(kjob_t *J, kpar_t *P, KJRsvSubTypeEnum RsvType, bool PerPar,
                        bool HadRsv, long PrevStart)
{
  const long Now = static_cast<long>(KSched.Time);
  char Msg[KMAX_LINE] = "";
  char *BPtr = nullptr;
  int BSpace = 0;
  KUSNInit(&BPtr, &BSpace, Msg, sizeof(Msg));
  const char *PName = KJobReserveParOr(P)->Name;
  KUSNPrintF(&BPtr, &BSpace, "cannot create reservation for job '%s' on partition %s", J->Name,
             PName);
  if (HadRsv) {
    const std::string In = KJobReserveDuration(PrevStart - Now);
    KUSNPrintF(&BPtr, &BSpace, " (job previously reserved to start in %s)\n", In.c_str());
    KLOGEVENT(KWM_JOB_CANNOT_CREATE_RESERVATION, J->Name, In.c_str());
  } else {
    KUSNPrintF(&BPtr, &BSpace, " (requested resources not available at any time)\n");
    KLOGEVENT(KWM_CANNOT_CREATE_RSV_IN_PARTITION, J->Name, PName);
  }
  const bool InfiniteAllowed = bmisset(&KSched.Flags, kschedfAllowInfWallTimeJobs) == TRUE &&
                               (J->SpecWCLimit[0] >= KMAX_TIME || J->WCLimit >= KMAX_TIME);
  if (PerPar || RsvType == kjrDeadline ||
      (KSched.InHardPolicySchedulingCycle.load() == 0 && KSched.HPEnabledRsvExists == TRUE) ||
      InfiniteAllowed || !KJobReserveSyslogWanted())
    return;
  // "Not at any time" is only known from current node data: while a manager that may hold
  // the job's nodes has not reported since the start, or its last report failed, the job
  // stays eligible and is tried again at the next pass.
  const krm_t *Pending = KJobReserveNodeDataPending(P);
  if (Pending != nullptr) {
    // Level 5: with a manager down this is said for every such job at every pass.
    KLOG(5, fSCHED, klINFO,
         "job %s not deferred: resource manager '%s' has not reported current node data\n",
         J->Name, Pending->Name);
    return;
  }
  if (KSched.NoJobHoldNoResources == FALSE)
    KJobSetHold(J, khDefer, KSched.DeferTime, khrNoResources, Msg);
  KOSSyslog(LOG_NOTICE, "%s", Msg);
}

// Creates J's reservation on the best lists of B; J is in its best form already.
int KJobReserveCreate(kjob_t *J, kpar_t *P, KJobReserveBest *B, KJRsvSubTypeEnum RsvType,
                      kbool_t NoRsvTransition)
{
  if (J->Req[1] != nullptr) {
    if (bmisset(&J->IFlags, kjifMasterSyncJob) == TRUE)
      return KJobReserveCalls.RsvSyncJCreate(J, B->NL, B->Start, RsvType, nullptr,
                                             NoRsvTransition);
    return KJobReserveCalls.RsvJCreate(J, B->NL, B->Start, RsvType, nullptr, NoRsvTransition);
  }
  kreq_t *RQ = J->Req[0];
  knl_t Saved(RQ->NodeList);
  RQ->NodeList.Copy(B->NL[0]);
  const kpar_t *AP = KJobReserveParOr(P);
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(AP);
  if (TA != nullptr && !TA->IsNoOp()) {
    kmap_t Map;
    Map.Init(static_cast<char>(knmNONE));
    const KNodeAllocPolicyEnum Policy =
        (RQ->NAllocPolicy != knalNONE) ? RQ->NAllocPolicy : AP->NAllocPolicy;
    if (KJobAllocKNL(J, B->NL, &Map, nullptr, Policy, B->Start, nullptr, nullptr) == FAILURE) {
      RQ->NodeList.Copy(Saved);
      return FAILURE;
    }
  }
  if (RQ->RMIndex >= 0 && RQ->RMIndex < KMAX_RM && KSched.JobMaxTaskCount > 0) {
    // The distribution reshapes the lists the reservation takes; its task map is not kept.
    // The map's room is kept from one reservation to the next (zeroed as a new one would be):
    // taking and giving back a map of the largest job size each time cost page faults.
    static thread_local std::vector<int> TaskMap;
    TaskMap.assign(static_cast<size_t>(KSched.JobMaxTaskCount) + 1, 0);
    KJobDistributeTasks(J, &KRM[RQ->RMIndex], false, B->NL[0], TaskMap.data(),
                        KSched.JobMaxTaskCount);
  }
  const int RC =
      KJobReserveCalls.RsvJCreate(J, B->NL, B->Start, RsvType, nullptr, NoRsvTransition);
  RQ->NodeList.Copy(Saved);
  return RC;
}

// Logs the new reservation of J and what changed against the one it had before.
void KJobReserveReport(kjob_t *J, const KJobReserveBest *B, bool HadRsv, long PrevEnd)
{
  const long Now = static_cast<long>(KSched.Time);
  const std::string TC = std::to_string(J->Request.TC);
  const std::string In = KJobReserveDuration(B->Start - Now);
  const std::string On = KJobReserveDate(B->Start);
  char WC[KMAX_NAME] = "";
  KULToTStringSeconds(J->SpecWCLimit[0], WC, sizeof(WC));
  KLOGEVENT(KWM_JOB_RESERVED_TASKS, J->Name, TC.c_str(),
            KJobReserveParOr(B->P)->Name, In.c_str(), On.c_str(), WC);
  if (J->Rsv == nullptr)
    return;
  if (KLOGON(3, fSTRUCT)) {
    // What the reservation holds, node by node, so that a later start can be checked
    // against the promise.
    std::string Nodes;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      const krsv_t *R = J->Req[I]->R;
      knode_t *N = nullptr;
      int NTC = 0;
      for (int K = 0; R != nullptr && KNLGetValAtIndex(&R->NL, K, &N, &NTC) == SUCCESS &&
                      N != nullptr;
           K++)
        Nodes += (Nodes.empty() ? "" : ",") + std::string(N->Name) + ":" + std::to_string(NTC);
    }
    KLOG(3, fSTRUCT, klINFO, "reservation of job %s made at %ld starts at %ld on %s\n",
         J->Name, Now, static_cast<long>(J->Rsv->StartTime), Nodes.empty() ? "-" : Nodes.c_str());
  }
  if (HadRsv && static_cast<long>(J->Rsv->EndTime) > PrevEnd) {
    const std::string From = KJobReserveDuration(PrevEnd - Now);
    const std::string To = KJobReserveDuration(static_cast<long>(J->Rsv->EndTime) - Now);
    KLOGEVENT(KWM_RESERVATION_COMPLETION_DELAYED, J->Name, From.c_str(), To.c_str());
    if (KJobReserveSyslogWanted())
      KOSSyslog(LOG_NOTICE, "reservation completion for job '%s' delayed from %s to %s\n",
                J->Name, From.c_str(), To.c_str());
    if (std::getenv("KUVOADJUSTLOGLEVEL") != nullptr) {
      KSched.OLogLevel = klog.Threshold.load();
      KSched.OLogLevelIteration = KSched.Iteration + 5;
      klog.Threshold.store(6);
    }
  }
  const kqos_t *Q = J->Credential.Q;
  if (Q != nullptr && Q->QTTriggerThreshold > 0 &&
      static_cast<long>(J->Rsv->StartTime) - static_cast<long>(J->SystemQueueTime) >
          Q->QTTriggerThreshold)
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetFailure, KSched.Time, FALSE);
}

// A reservation set aside in per-partition mode: the job does not hold it while it is
// searched for a start in another partition, but it stays in the table under the job's name
// (node events find their reservation by name), so a new reservation can only be made once
// it is dropped. Dropped, it keeps what is needed to make it again.
struct KJobReserveSaved {
  krsv_t *R = nullptr;
  KJRsvSubTypeEnum RType = kjrNONE;
  bool Dropped = false;
  long Start = 0;
  knl_t NL[KMAX_NL_PER_JOB];
};

// Gives a reservation set aside back (or drops it for an earlier new one) and passes RC on.
int KJobReserveEnd(kjob_t *J, const kpar_t *P, KJobReserveSaved &Saved, int RC)
{
  if (Saved.R == nullptr)
    return RC;
  __KJobSelectReservation(J, P, Saved.R);
  if (J->Rsv == Saved.R)
    J->RType = Saved.RType;
  Saved.R = nullptr;
  return RC;
}

// Destroys the reservation set aside so a new one that starts no later can take its place.
void KJobReserveDropSaved(KJobReserveSaved &Saved)
{
  if (Saved.R == nullptr)
    return;
  Saved.Start = static_cast<long>(Saved.R->StartTime);
  Saved.NL[0].Copy(Saved.R->NL);
  Saved.Dropped = true;
  if (KRsvIsValid(Saved.R) == TRUE)
    KRsvDestroy(&Saved.R, TRUE);
  Saved.R = nullptr;
}

// The new reservation could not be made after the old one was dropped: the old one is made
// again on its nodes, so the job never ends up with less than it had.
void KJobReserveRestoreSaved(kjob_t *J, KJobReserveSaved &Saved, kbool_t NoRsvTransition)
{
  if (!Saved.Dropped || J->Rsv != nullptr)
    return;
  if (KJobReserveCalls.RsvJCreate(J, Saved.NL, Saved.Start, Saved.RType, nullptr,
                                  NoRsvTransition) == FAILURE)
    KLOG(3, fSCHED, klWARNING, "cannot restore the previous reservation of job %s\n", J->Name);
}

} // namespace

void KJobReserveSetCalls(const kjobreservecalls_t *C)
{
  KJobReserveCalls = KJobReserveDefaults;
  if (C == nullptr)
    return;
  if (C->GetEStartTime != nullptr)
    KJobReserveCalls.GetEStartTime = C->GetEStartTime;
  if (C->PolicyGetEStartTime != nullptr)
    KJobReserveCalls.PolicyGetEStartTime = C->PolicyGetEStartTime;
  if (C->RsvJCreate != nullptr)
    KJobReserveCalls.RsvJCreate = C->RsvJCreate;
  if (C->RsvSyncJCreate != nullptr)
    KJobReserveCalls.RsvSyncJCreate = C->RsvSyncJCreate;
}

int KJobReserve(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RsvType,
                kbool_t NoRsvTransition)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  if (JP == nullptr || *JP == nullptr || (*JP)->Req[0] == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  KLOG(9, fSCHED, klDEBUG, "%s(%s,%s,%ld,%d)\n", __func__, J->Name,
       (P != nullptr) ? P->Name : "NULL", EStartTime, static_cast<int>(RsvType));
  const bool PerPar = P != nullptr && P->Index != 0 && KSched.PerPartitionScheduling == TRUE;
  if (KJobIsPreempting(J) == TRUE)
    return SUCCESS;

  const bool HadRsv = J->Rsv != nullptr;
  long PrevStart = 0, PrevEnd = 0;
  KJobReserveSaved Saved;
  if (HadRsv) {
    PrevStart = static_cast<long>(J->Rsv->StartTime);
    PrevEnd = static_cast<long>(J->Rsv->EndTime);
    if (PerPar && J->Rsv->PtIndex != P->Index) {
      Saved.R = J->Rsv;
      Saved.RType = J->RType;
      J->Req[0]->R = nullptr;
      J->Rsv = nullptr;
    } else {
      KJobReleaseRsv(J, TRUE, TRUE);
    }
  }

  KJobReserveWalkScope Walk(J);
  const long E = KJobReservePrereqs(J, EStartTime, RsvType, NoRsvTransition);

  KJobReserveBest Best;
  kjobtransformer_t T(*J);
  KJobReserveShapes(J, P, RsvType, E, T, &Best);

  if (!Best.Found) {
    if (J->System != nullptr && bmisset(&J->IFlags, kjifReserveAlways) == TRUE) {
      // A forced reservation starts now: never later than the one set aside.
      KJobReserveDropSaved(Saved);
      const int RC = KJobForceReserve(J, P);
      KJobReserveRestoreSaved(J, Saved, NoRsvTransition);
      return RC;
    }
    KJobReserveNoStart(J, P, RsvType, PerPar, HadRsv, PrevStart);
    return KJobReserveEnd(J, P, Saved, FAILURE);
  }

  // Of the reservation set aside and the new one, the one that starts earlier is kept
  // (equal starts: the new one).
  if (Saved.R != nullptr) {
    if (static_cast<long>(Saved.R->StartTime) < Best.Start) {
      KLOG(9, fSCHED, klDEBUG, "job %s keeps its earlier reservation %s\n", J->Name,
           Saved.R->Name);
      return KJobReserveEnd(J, P, Saved, SUCCESS);
    }
    KJobReserveDropSaved(Saved);
  }

  T.TransformJobToBestShape(*J);
  if (KJobReserveCreate(J, P, &Best, RsvType, NoRsvTransition) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_RESERVATION, J->Name);
    KJobReserveRestoreSaved(J, Saved, NoRsvTransition);
    return FAILURE;
  }
  KJobReserveReport(J, &Best, HadRsv, PrevEnd);
  return SUCCESS;
}

int KJobPReserve(kjob_t *J, kpar_t *P, kbool_t LockPartition, long EStartTime,
                 bool *RsvCountRej)
{
  if (RsvCountRej != nullptr)
    *RsvCountRej = false;
  if (J == nullptr)
    return FAILURE;
  const kqos_t *Q = J->Credential.Q;
  const char *Refusal = nullptr;
  if (bmisclear(&J->Hold) == FALSE)
    Refusal = "hold";
  else if (Q != nullptr && bmisset(&Q->Flags, kqfNoReservation) == TRUE)
    Refusal = "QOS";
  else if (KSched.MinPrioRsvSize > 0 && J->TotalProcCount < KSched.MinPrioRsvSize)
    Refusal = "size";
  if (Refusal != nullptr) {
    KLOGEVENT(KWM_RESERVATION_NOT_ALLOWED_FOR_JOB, J->Name, Refusal);
    return FAILURE;
  }

  KRsvPolicyEnum Policy = KPar[0].RsvPolicy;
  if (P != nullptr && P->RsvPolicy != krpDefault)
    Policy = P->RsvPolicy;
  else if (Policy == krpDefault)
    Policy = krpCurrentHighest;

  const long Now = static_cast<long>(KSched.Time);
  if (J->Rsv != nullptr && Now - static_cast<long>(J->Rsv->MTime) < KJR_RECENT_RSV_MTIME) {
    KLOGEVENT(KWM_NO_PRIORITY_RESERVATION_CREATED_FOR_POLICY, "existing rsv", J->Name);
    return FAILURE;
  }

  bool QOSReserved = false;
  bool Entitled = false;
  if (Policy == krpHighest || Policy == krpCurrentHighest) {
    const long QueueTime = Now - static_cast<long>(J->SystemQueueTime);
    const long WC = (J->SpecWCLimit[0] > 0) ? J->SpecWCLimit[0] : 1;
    const double XFactor = static_cast<double>(QueueTime + J->SpecWCLimit[0]) / WC;
    if (Q != nullptr)
      QOSReserved = (Q->QTRsvThreshold > 0 && Q->QTRsvThreshold < QueueTime) ||
                    (Q->XFRsvThreshold > 0 && Q->XFRsvThreshold < XFactor);
    const long TValue = KPar[0].RsvTValue;
    switch (KPar[0].RsvTType) {
    case krttQueueTime: Entitled = QueueTime > TValue; break;
    case krttXFactor: Entitled = XFactor > static_cast<double>(TValue); break;
    case krttBypass: Entitled = J->BypassCount > TValue; break;
    default: Entitled = true; break;
    }
    Entitled = Entitled || QOSReserved;
  }

  int Bucket = KJOB_NO_RSV_BUCKET;
  KJobGetQOSRsvBucketIndex(J, &Bucket);
  const int Depth = (Bucket >= 0 && Bucket < KMAX_RSVBUCKET && KPar[0].QOSBucket != nullptr)
                        ? KPar[0].QOSBucket[Bucket].RsvDepth
                        : 0;
  const bool ParRoom = P != nullptr && P->ParBucketRsvDepth > 0 &&
                       KSchedGetParRsvCount(P->Index) < P->ParBucketRsvDepth;
  if (!Entitled || Bucket == KJOB_NO_RSV_BUCKET ||
      !(KSchedGetQOSRsvCount(Bucket) < Depth || QOSReserved || ParRoom)) {
    KLOG(9, fSCHED, klDEBUG, "rsv bucket is full - no reservation created\n");
    if (RsvCountRej != nullptr)
      *RsvCountRej = true;
    return FAILURE;
  }

  kjob_t *JP = J;
  if (KJobReserve(&JP, (LockPartition == TRUE) ? P : nullptr, EStartTime,
                  QOSReserved ? kjrQOSReserved : kjrPriority, FALSE) == FAILURE) {
    KLOGEVENT(KWM_RESERVE_PRIORITY_JOB);
    if (RsvCountRej != nullptr)
      *RsvCountRej = false;
    return FAILURE;
  }
  if (J->Rsv == nullptr) {
    KLOG(1, fSCHED, klALERT, "cannot create reservation for priority job %s\n", J->Name);
    return SUCCESS;
  }
  const int PIndex = (P != nullptr) ? P->Index : 0;
  J->Rsv->Priority = (J->PStartPriority != nullptr && PIndex >= 0 && PIndex <= KMAX_PAR)
                         ? J->PStartPriority[PIndex]
                         : 0;
  bmset(&J->Rsv->Flags, krfPreemptible);
  if (!QOSReserved) {
    KSchedIncrementQOSRsvCount(Bucket);
    if (P != nullptr)
      KSchedIncrementParRsvCount(P->Index);
  }
  return SUCCESS;
}

int KJobForceReserve(kjob_t *J, kpar_t *P)
{
  if (J == nullptr || J->Req[0] == nullptr || J->Req[1] != nullptr ||
      KNLIsEmpty(&J->ReqHList) == TRUE)
    return FAILURE;
  kreq_t *RQ = J->Req[0];
  kpar_t *AP = KJobReserveParOr(P);
  const long Now = static_cast<long>(KSched.Time);
  char EMsg[KMAX_LINE] = "";
  knl_t FNL;
  if (KReqGetFNL(J, RQ, AP, nullptr, &FNL, nullptr, nullptr, KMAX_TIME, nullptr, EMsg) ==
      FAILURE) {
    KLOG(9, fSCHED, klDEBUG, "cannot locate feasible requested hosts for job %s\n", J->Name);
    return FAILURE;
  }
  knl_t AvlNL[KMAX_NL_PER_JOB];
  // Selection fills one node map per requirement.
  std::unique_ptr<kmap_t[]> Map = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
  if (KJobSelectKNL(J, AP, &FNL, AvlNL, Map.get(), FALSE, FALSE, nullptr, EMsg, nullptr) ==
      FAILURE) {
    KLOG(9, fSCHED, klDEBUG, "requested hosts of job %s are not available now: %s\n", J->Name,
         EMsg);
    return FAILURE;
  }
  knl_t AllocNL[KMAX_NL_PER_JOB];
  const KNodeAllocPolicyEnum Policy =
      (RQ->NAllocPolicy != knalNONE) ? RQ->NAllocPolicy : AP->NAllocPolicy;
  if (KJobAllocKNL(J, AvlNL, Map.get(), AllocNL, Policy, Now, nullptr, EMsg) == FAILURE) {
    KLOG(9, fSCHED, klDEBUG, "cannot allocate requested hosts of job %s: %s\n", J->Name, EMsg);
    return FAILURE;
  }
  return KJobReserveCalls.RsvJCreate(J, AllocNL, Now, kjrQOSReserved, nullptr, FALSE);
}

int __KJobSelectReservation(kjob_t *J, const kpar_t *P, krsv_t *SavedRsv)
{
  if (J == nullptr)
    return FAILURE;
  if (SavedRsv == nullptr || SavedRsv == J->Rsv)
    return SUCCESS;
  if (J->Rsv != nullptr && J->Rsv == J->Req[0]->R) {
    if (SavedRsv->StartTime >= J->Rsv->StartTime) {
      KLOG(9, fSCHED, klDEBUG, "job %s keeps its new reservation in partition %s\n", J->Name,
           (P != nullptr) ? P->Name : "NULL");
      // Destroying a job reservation clears the job's reservation kind: the new one keeps it.
      const KJRsvSubTypeEnum RType = J->RType;
      if (KRsvIsValid(SavedRsv) == TRUE)
        KRsvDestroy(&SavedRsv, TRUE);
      J->RType = RType;
      return SUCCESS;
    }
    KLOG(9, fSCHED, klDEBUG, "job %s keeps its earlier reservation %s (partition %s)\n",
         J->Name, SavedRsv->Name, (P != nullptr) ? P->Name : "NULL");
    KJobReleaseRsv(J, TRUE, TRUE);
  }
  J->Req[0]->R = SavedRsv;
  J->Rsv = SavedRsv;
  return SUCCESS;
}
