// The peer-scheduler driver's workload query: the peer's job elements update the jobs
// migrated to it, finish the ones it ended, pull back the ones it cannot start, and retire
// the ones it stopped reporting.
#include "KMI.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "KJob.h"
#include "KJobAdjust.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobOrder.h"
#include "KJobProcess.h"
#include "KJobProlog.h"
#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOMap.h"
#include "KQOSAccess.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KRMRecord.h"
#include "KS3Queue.h"
#include "KSU.h"
#include "KSysAction.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The block reason that marks a failed submission to a resource manager.
#define KMI_RM_SUBMIT_FAILURE_REASON 15

// These three states make up "ended" here. The job limit of the workload pass and the handling of
// restored jobs both depend on this set.
static bool __KMIsDone(int State)
{
  return State == kjsRemoved || State == kjsCompleted || State == kjsVacated;
}

// For log text: a number outside the table, or one without a name, gives "?", so a peer's odd
// state cannot index past KJobState.
static const char *__KMStateName(int State)
{
  return (State > kjsNONE && State < kjsLAST && KJobState[State] != nullptr) ? KJobState[State]
                                                                             : "?";
}

// TRUE when the class filters of the scheduler let Class through.
static bool __KMClassPasses(const std::string &Class)
{
  // A non-empty SpecClasses decides alone and IgnoreClasses is then not looked at. Both
  // comparisons ignore case.
  if (!KSched.SpecClasses.empty()) {
    for (const std::string &C : KSched.SpecClasses)
      if (strcasecmp(C.c_str(), Class.c_str()) == 0)
        return true;
    return false;
  }
  for (const std::string &C : KSched.IgnoreClasses)
    if (strcasecmp(C.c_str(), Class.c_str()) == 0)
      return false;
  return true;
}

// JobID is read and written: it is filled from the element when it comes in empty, and a value
// already there is kept. Either output may be null when the caller does not need it.
int __KMJobGetState(const kxml_t *JE, const krm_t *R, char *JobID, KJobStateEnum *Status)
{
  if (JE == nullptr || R == nullptr)
    return FAILURE;
  if (JobID != nullptr && JobID[0] == '\0') {
    if (KXMLGetAttr(JE, KJobAttr[kjaJobID], nullptr, JobID, KMAX_NAME) == FAILURE ||
        JobID[0] == '\0')
      return FAILURE;
  }
  if (Status != nullptr) {
    char State[KMAX_NAME] = "";
    if (KXMLGetAttr(JE, KJobAttr[kjaState], nullptr, State, sizeof(State)) == FAILURE)
      return FAILURE;
    int Found = kjsNONE;
    // State names must match exactly, case included. An unknown name gives FAILURE, and the
    // workload pass then skips the element.
    for (int I = kjsNONE + 1; I < kjsLAST && KJobState[I] != nullptr; I++) {
      if (strcmp(KJobState[I], State) == 0) {
        Found = I;
        break;
      }
    }
    if (Found == kjsNONE)
      return FAILURE;
    *Status = static_cast<KJobStateEnum>(Found);
  }
  return SUCCESS;
}

// Translates the node list inside JE itself, so it has to run before KJobFromXML reads the
// element. An element without a node list is left alone and counts as SUCCESS.
int KMJobOMap(kxml_t *JE, krm_t *R)
{
  if (JE == nullptr || R == nullptr)
    return FAILURE;
  std::string V;
  if (KXMLGetAttrKString(JE, KJobAttr[kjaAllocNodeList], nullptr, V) == FAILURE)
    return SUCCESS;
  std::string Out;
  if (KOMapList(R->OMap, kxoNode, V.data(), TRUE, FALSE, Out) == FAILURE) {
    KLOG(3, fRM, klALERT, "cannot map job's allocated node list\n");
    return FAILURE;
  }
  KXMLSetAttr(JE, KJobAttr[kjaAllocNodeList], Out.c_str(), kdfString);
  return SUCCESS;
}

// "RM" names this server's own queue or the peer. "DRM" names a manager of the peer's
// own: seen from here the job runs at the peer, and the name must never be looked up in this
// server's table (a peer manager called like one of ours would take the job over).
static void __KMRewriteRM(kxml_t *JE, const krm_t *R)
{
  // On a server named "east", an RM of "east" becomes "internal"; another name, or none, becomes
  // the name of R.
  std::string V;
  KXMLGetAttrKString(JE, KJobAttr[kjaRM], nullptr, V);
  KXMLSetAttr(JE, KJobAttr[kjaRM], (!V.empty() && V == KSched.Name) ? "internal" : R->Name,
              kdfString);
  // An absent or empty DRM is not filled in, so the job does not gain a manager that the peer did
  // not report.
  std::string D;
  if (KXMLGetAttrKString(JE, KJobAttr[kjaDRM], nullptr, D) == SUCCESS && !D.empty())
    KXMLSetAttr(JE, KJobAttr[kjaDRM], R->Name, kdfString);
}

// The task list from J's task map; -1 first when there is none.
static void __KMFillTaskList(const kjob_t *J, int *TaskList)
{
  if (TaskList == nullptr)
    return;
  TaskList[0] = -1;
  if (J->TaskMap == nullptr)
    return;
  // The list holds at most Max entries including the closing -1. With a limit of 4, a map of 7, 7,
  // 8, 9 gives 7, 7, 8, -1; with a limit of 1 just the -1 is written. The caller's array must have
  // room for Max integers.
  const int Max = (KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1;
  int I = 0;
  for (; I < Max - 1 && I < J->TaskMapSize && J->TaskMap[I] != -1; I++)
    TaskList[I] = J->TaskMap[I];
  TaskList[I] = -1;
}

// User, group and working directory back under this server's names.
static void __KMMapCreds(kjob_t *J, krm_t *R)
{
  // Applies to client peers that have an object map. The three values are mapped one by one, and
  // one that has no mapping, or an empty one, stays as the peer sent it.
  if (!bmisset(&R->Flags, krmfClient) || R->OMap == nullptr)
    return;
  char Out[KMAX_LINE];
  if (J->Credential.U != nullptr &&
      KOMap(R->OMap, kxoUser, J->Credential.U->Name, TRUE, FALSE, Out) == SUCCESS && Out[0] != '\0')
    KJobSetAttr(J, kjaUser, reinterpret_cast<void **>(Out), kdfString, kSet);
  if (J->Credential.G != nullptr &&
      KOMap(R->OMap, kxoGroup, J->Credential.G->Name, TRUE, FALSE, Out) == SUCCESS && Out[0] != '\0')
    KJobSetAttr(J, kjaGroup, reinterpret_cast<void **>(Out), kdfString, kSet);
  if (J->Env.IWD != nullptr &&
      KOMap(R->OMap, kxoCluster, J->Env.IWD, TRUE, FALSE, Out) == SUCCESS && Out[0] != '\0')
    KJobSetAttr(J, kjaIWD, reinterpret_cast<void **>(Out), kdfString, kSet);
}

// Fills a newly created job from the peer's element. The order matters: names in JE are mapped
// before it is parsed, and credentials, QOS and defaults are settled afterwards from what the
// parse stored in J.
int KMJobLoad(const char *JobName, kxml_t *JE, kjob_t *J, int *TaskList, krm_t *R)
{
  if (TaskList != nullptr)
    TaskList[0] = -1;
  if (J == nullptr || JE == nullptr || R == nullptr)
    return FAILURE;
  if (R->OMap != nullptr && KMJobOMap(JE, R) == FAILURE)
    return FAILURE;
  __KMRewriteRM(JE, R);
  // The flag covers just the parse, during which a hold in the element is to be taken as the
  // manager's. It is cleared before RC is looked at, so a failed parse does not leave it set.
  bmset(&J->IFlags, kjifRMOwnsHold);
  const int RC = KJobFromXML(J, JE, kSetOnEmpty);
  bmunset(&J->IFlags, kjifRMOwnsHold);
  if (RC == FAILURE) {
    KLOGEVENT(KWM_JOB_LOAD, (JobName != nullptr) ? JobName : J->Name);
    return FAILURE;
  }
  KJobAdjustETimes(J, R);
  // When the first requirement sits on a local queue although the job has a destination, the
  // requirements on local queues are pointed at the destination. Those already on another manager
  // keep their index.
  if (J->Req[0] != nullptr && J->Req[0]->RMIndex >= 0 && J->Req[0]->RMIndex < KMAX_RM &&
      bmisset(&KRM[J->Req[0]->RMIndex].IFlags, krmifLocalQueue) && J->DestinationRM != nullptr) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      kreq_t *Q = J->Req[I];
      if (Q->RMIndex >= 0 && Q->RMIndex < KMAX_RM && bmisset(&KRM[Q->RMIndex].IFlags, krmifLocalQueue))
        Q->RMIndex = J->DestinationRM->Index;
    }
  }
  __KMFillTaskList(J, TaskList);
  __KMMapCreds(J, R);

  // The requested QOS is used if the job has access to it. Otherwise a second call, without a
  // request, supplies the default in QDef.
  kqos_t *QDef = nullptr;
  kqos_t *Q = nullptr;
  if (J->QOSRequested != nullptr &&
      KQOSGetAccess(J, J->QOSRequested, nullptr, nullptr, &QDef) == SUCCESS)
    Q = J->QOSRequested;
  else {
    KQOSGetAccess(J, nullptr, nullptr, nullptr, &QDef);
    Q = QDef;
  }
  KJobSetQOS(J, Q);

  // A job without tasks is given one, in the total and in the first requirement together, so that
  // the two agree.
  if (J->Request.TC == 0) {
    J->Request.TC = 1;
    if (J->Req[0] != nullptr)
      J->Req[0]->TaskCount = 1;
    KLOG(3, fRM, klALERT, "no job task info located for job '%s' (assigning taskcount to 1)\n",
         J->Name);
  }
  if (R->PtIndex > 0 && R->PtIndex <= KMAX_PAR)
    bmset(&J->SpecPAL, R->PtIndex);
  // Runs last because it checks the user, group and account as they stand after mapping. Missing
  // ones are passed as null, and logged as empty text.
  char EMsg[KMAX_LINE] = "";
  if (KJobSetCreds(J, (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr,
                   (J->Credential.G != nullptr) ? J->Credential.G->Name : nullptr,
                   (J->Credential.A != nullptr) ? J->Credential.A->Name : nullptr, 0,
                   EMsg) == FAILURE) {
    KLOGEVENT(KWM_JOB_AUTHENTICATION, J->Name,
              (J->Credential.U != nullptr) ? J->Credential.U->Name : "",
              (J->Credential.G != nullptr) ? J->Credential.G->Name : "",
              (J->Credential.A != nullptr) ? J->Credential.A->Name : "", EMsg);
    return FAILURE;
  }
  return SUCCESS;
}

// Refreshes a job already known here. What the peer must not change, namely the policy flags and
// the queue time gathered so far, is saved before the parse and put back after it.
int KMJobUpdate(kxml_t *JE, kjob_t *J, int *TaskList, krm_t *R)
{
  if (TaskList != nullptr)
    TaskList[0] = -1;
  if (R == nullptr || J == nullptr || JE == nullptr)
    return FAILURE;
  // The parse may rewrite the flags of the job, and the peer does not know these two were granted
  // here. They are remembered now and set again in both SpecFlags and Flags.
  const bool IgnPol = bmisset(&J->SpecFlags, kjfIgnPolicies);
  const bool AdminIgnPol = bmisset(&J->SpecFlags, kjfAdminSetIgnPolicies);
  const int OldTC = J->Request.TC;
  const int OldNC = J->Request.NC;
  const long OldEQD = J->EffQueueDuration;

  if (R->OMap != nullptr && KMJobOMap(JE, R) == FAILURE)
    return FAILURE;
  __KMRewriteRM(JE, R);
  bmset(&J->IFlags, kjifRMOwnsHold);
  std::string Hold;
  // A released hold shows as a missing attribute, which the parse would not act on. The hold and
  // its message are therefore removed here when the job has one and the element does not.
  if (!bmisclear(&J->Hold) &&
      KXMLGetAttrKString(JE, KJobAttr[kjaHold], nullptr, Hold) == FAILURE) {
    KJobSetAttr(J, kjaHold, nullptr, kdfString, kUnset);
    bmclear(&J->Hold);
    KMBRemoveMessage(&J->MessageBuffer, nullptr, kmbtHold);
  }
  // Peers with krmfPushSlaveJobUpdates overwrite values with kSet; for others the mode is
  // kSetOnEmpty, as for a first load.
  const int RC =
    KJobFromXML(J, JE, bmisset(&R->Flags, krmfPushSlaveJobUpdates) ? kSet : kSetOnEmpty);
  bmunset(&J->IFlags, kjifRMOwnsHold);
  if (RC == FAILURE) {
    KLOGEVENT(KWM_UPDATE_JOB, J->Name);
    return FAILURE;
  }
  KJobAdjustETimes(J, R);
  // The value from before the update is restored, and time is then added by this server's own
  // rule: a job that is held, starting or running gains none.
  J->EffQueueDuration = OldEQD;
  if (bmisclear(&J->Hold) && J->State != kjsStarting && J->State != kjsRunning)
    KJobAddEffQueueDuration(J);
  // Worked out anew on each update, so kjsstMigrated goes away once the job leaves idle or is
  // cluster locked.
  J->SubState = (J->State == kjsIdle && bmisset(&R->Flags, krmfAutoStart) &&
                 !bmisset(&J->Flags, kjfClusterLock))
                  ? kjsstMigrated : kjsstNONE;
  __KMFillTaskList(J, TaskList);
  __KMMapCreds(J, R);
  if (IgnPol) {
    bmset(&J->SpecFlags, kjfIgnPolicies);
    bmset(&J->Flags, kjfIgnPolicies);
  }
  if (AdminIgnPol) {
    bmset(&J->SpecFlags, kjfAdminSetIgnPolicies);
    bmset(&J->Flags, kjfAdminSetIgnPolicies);
  }
  // The job is passed on as changed when its task or node count differs from before, not on each
  // poll.
  if (J->Request.TC != OldTC || J->Request.NC != OldNC)
    KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}

// A job with a peer reservation requirement and an "ALL" requirement gets the peer's back.
static void __KMRestoreReqRID(kjob_t *J, bool Done)
{
  if (J->PeerReqRID == nullptr || J->ReqRID == nullptr || strcmp(J->ReqRID, "ALL") != 0)
    return;
  KUStrDup(&J->ReqRID, J->PeerReqRID);
  KLOG(7, fRM, klINFO, Done ? "completed job '%s' ReqRID restored from peer as '%s'\n"
                            : "job '%s' ReqRID restored from peer as '%s'\n",
       J->Name, J->ReqRID);
}

// Finishes a job the peer reports removed, completed or vacated.
static void __KMFinish(kjob_t *J, KJobStateEnum PeerState, KJobStateEnum LocalState)
{
  // LocalState is the state before the update. A job not seen starting or running here may have
  // begun and ended between two reports, so its end is logged at this point.
  if (LocalState != kjsStarting && LocalState != kjsRunning) {
    if (PeerState == kjsCompleted)
      KLOGEVENT(KWM_JOB_COMPLETED_SINGLE_ITERATION, J->Name);
    else
      KLOGEVENT(KWM_JOB_CANCELED_EXTERNALLY, J->Name);
  }
  KJobRemoveCP(J);
  // A completed job leaves here, so the wallclock check below concerns removed and vacated jobs.
  if (PeerState == kjsCompleted) {
    KJobSetState(J, kjsCompleted);
    KJobProcessCompleted(&J);
    return;
  }
  KJobSetState(J, PeerState);
  // A job started at 1000 with a limit of 3600 counts as over its limit from 4600 on; at 4599 it
  // does not.
  if (static_cast<long>(J->StartTime) + J->WCLimit <= KSched.Time) {
    char Limit[KMAX_NAME] = "";
    KULToTString(J->WCLimit, Limit);
    char Event[KMAX_LINE];
    snprintf(Event, sizeof(Event), "JOBWCVIOLATION:  job '%.64s' exceeded WC limit %s\n",
             J->Name, Limit);
    KSysRegEvent(Event, kactNONE, 1);
    KLOG(3, fRM, klINFO, "job '%s' exceeded wallclock limit %s\n", J->Name, Limit);
  }
  // The job is given up to the processing call, so callers must not use their pointer after this
  // method.
  KJobProcessRemoved(&J);
}

// A job the peer reports as alive.
static kjob_t *__KMLive(krm_t *R, const char *ID, KJobStateEnum PState, kxml_t *JE,
                        int *TaskList, int *NewCount)
{
  kjob_t *J = nullptr;
  if (KJobFind(ID, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    // A job without a destination is accepted from R. One whose destination is another manager is
    // left untouched, since two peers must not both update it.
    if (J->DestinationRM != nullptr && J->DestinationRM != R) {
      KLOGEVENT(KWM_JOB_REPORTED_BY_RM_NOT_OWNER, J->Name, R->Name, J->DestinationRM->Name);
      return nullptr;
    }
    // A reply asked for before the server's own last change of the job (a cancel, start,
    // hold, release or requeue) does not undo it: the next reply shows the job as it is.
    if (KJobReportIsStale(J, R->Kuvo.WReadAt)) {
      KLOG(7, fRM, klTRACE1, "job %s reported as before its last change (kept %s)\n", ID,
           KJobState[J->State]);
      // Although the report is not applied, the job was named in it. Refreshing ATime keeps the
      // retire step from treating it as no longer reported.
      J->MTime = J->ATime = KSched.Time;
      J->UIteration = KSched.Iteration;
      return nullptr;
    }
    // The update is framed by these two calls, and the returned job lets the caller look at its
    // block reason.
    KRMJobPreUpdate(J);
    KMJobUpdate(JE, J, TaskList, R);
    KRMJobPostUpdate(J, TaskList, PState, R);
    return J;
  }
  // An id not known here becomes a new job, loaded in the order PreLoad, KMJobLoad, PostLoad. A
  // job that PostLoad refuses is removed again.
  if (KJobCreate(ID, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_JOB, ID, __KMStateName(PState));
    return nullptr;
  }
  (*NewCount)++;
  KRMJobPreLoad(J, ID, R);
  KMJobLoad(ID, JE, J, TaskList, R);
  // With kdfOther the value is the pointer R itself and not text, unlike the string attributes set
  // elsewhere.
  if (J->DRMJID != nullptr)
    KJobSetAttr(J, kjaDRM, reinterpret_cast<void **>(R), kdfOther, kSet);
  char EMsg[KMAX_LINE] = "";
  if (KRMJobPostLoad(J, TaskList, R, EMsg) == FAILURE) {
    KLOG(3, fRM, klALERT, "cannot load job '%s' from RM %s - %s\n", ID, R->Name, EMsg);
    KJobRemove(&J);
    return nullptr;
  }
  __KMRestoreReqRID(J, false);
  // A job first seen running has missed its start here, so it also gets the update step; in
  // another state the load is enough.
  if (J->State == kjsRunning)
    KRMJobPostUpdate(J, TaskList, PState, R);
  return J;
}

// A job the peer reports as ended; J is returned while it is still a live job.
static kjob_t *__KMDone(krm_t *R, const char *ID, KJobStateEnum PState, kxml_t *JE,
                        int *TaskList)
{
  // Each path ends with null, so the caller does not read a block reason for an ended job.
  kjob_t *J = nullptr;
  if (KJobFind(ID, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    // KJobFind may return a job that is already in the completed table. Finding the same object
    // there means its end was handled on an earlier report.
    kjob_t *CJ = nullptr;
    if (KJobCFind(ID, &CJ, kjsmExtended) == SUCCESS && CJ == J)
      return nullptr;
    // Stricter than for live jobs: a job with no destination is not ended on the word of R either.
    if (J->DestinationRM != R) {
      KLOGEVENT(KWM_JOB_REPORTED_BY_RM_NOT_OWNER, J->Name, R->Name,
                (J->DestinationRM != nullptr) ? J->DestinationRM->Name : "");
      return nullptr;
    }
    // Taken before KMJobUpdate overwrites the state; both the update step and __KMFinish need to
    // know what the job was doing here.
    const KJobStateEnum Old = J->State;
    KRMJobPreUpdate(J);
    if (KMJobUpdate(JE, J, TaskList, R) == FAILURE) {
      KLOG(3, fRM, klALERT, "cannot update job '%s'\n", J->Name);
      return nullptr;
    }
    KRMJobPostUpdate(J, TaskList, Old, R);
    __KMFinish(J, PState, Old);
    return nullptr;
  }
  // A peer can go on listing an ended job for several polls. One already in the completed table
  // must not be created a second time.
  kjob_t *CJ = nullptr;
  if (KJobCFind(ID, &CJ, kjsmExtended) == SUCCESS && CJ != nullptr)
    return nullptr;
  if (KJobCreate(ID, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_JOB, ID, __KMStateName(PState));
    return nullptr;
  }
  KRMJobPreLoad(J, ID, R);
  // Read after PreLoad and before KMJobLoad, which replaces the state with the peer's. At this
  // point a restored job still shows the state it was saved with.
  const KJobStateEnum Before = J->State;
  const bool FromCP = bmisset(&J->IFlags, kjifWasLoadedFromCP);
  const bool WasFinished = !FromCP || __KMIsDone(J->State);
  KMJobLoad(ID, JE, J, TaskList, R);
  if (J->DRMJID != nullptr)
    KJobSetAttr(J, kjaDRM, reinterpret_cast<void **>(R), kdfOther, kSet);
  KRMJobPostLoad(J, TaskList, R, nullptr);
  __KMRestoreReqRID(J, true);
  // A job never tracked here, or restored as already ended, goes straight to the completed queue.
  // One restored as running that ended in the meantime takes the full finish below, as its end has
  // not been processed yet.
  if (__KMIsDone(J->State) && WasFinished) {
    KQueueAddCJob(J);
    return nullptr;
  }
  __KMFinish(J, PState, Before);
  return nullptr;
}

// Pulls a job the peer cannot start back to the local queue. FAILURE when the internal
// queue refuses it: the pass must stop.
static int __KMPullBack(krm_t *R, kjob_t *J, const std::string &Text)
{
  // The first table entry that the peer's text begins with wins, so trailing detail in the text
  // does not matter. Without a match the reason stays 0 and entry 0 supplies the wording.
  int Reason = 0;
  for (int I = 1; KJobBlockReason[I] != nullptr; I++) {
    if (strncmp(Text.c_str(), KJobBlockReason[I], strlen(KJobBlockReason[I])) == 0) {
      Reason = I;
      break;
    }
  }
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "job cannot be started on RM '%s' - %s", R->Name,
           KJobBlockReason[Reason]);
  KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
  // A cluster-locked job cannot move, and a time-out does not show that the peer refused it. Both
  // stay at the peer and just carry the message.
  if (bmisset(&J->Flags, kjfClusterLock) || Text.find("timed out") != std::string::npos)
    return SUCCESS;
  snprintf(Msg, sizeof(Msg), "job cannot be started locally - %s", KJobBlockReason[Reason]);
  char EMsg[KMAX_LINE] = "";
  // The cancel must come before KJobToIdle, because a job pulled back has no destination left to
  // cancel at.
  if (J->DestinationRM != nullptr)
    KMJobCancel(J, J->DestinationRM, Msg, EMsg, nullptr);
  KJobToIdle(J, TRUE, TRUE, TRUE);
  krm_t *IR = nullptr;
  if (KRMGetInternal(&IR) == FAILURE || IR == nullptr || KS3AddLocalJob(IR, J->Name) == FAILURE)
    return FAILURE;
  KLOG(7, fRM, klINFO, "job '%s' has a block reason of %s\n", J->Name, KJobBlockReason[Reason]);
  // The partition is closed to the job for this one reason, and just when remote failures are not
  // configured as transient; otherwise the job may be sent to R again.
  if (Reason == KMI_RM_SUBMIT_FAILURE_REASON && KSched.RemoteFailTransient == FALSE &&
      R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR)
    KJobDisableParAccess(J, &KPar[R->PtIndex]);
  return SUCCESS;
}

// Retires the jobs of R that the peer stopped reporting.
static void __KMRetire(krm_t *R)
{
  // Works in steps: gather the jobs, sort them into two lists, then process the lists. Processing
  // takes jobs out of service, which must not happen while the table is being walked.
  std::vector<kjob_t *> Completed, Removed, Mine;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;) {
    if (J == nullptr)
      continue;
    // Jobs with no submitting manager are included, as are those that R submitted or is the
    // destination of.
    if (J->SubmitRM == nullptr || J->SubmitRM->Index == R->Index ||
        (J->DestinationRM != nullptr && J->DestinationRM->Index == R->Index))
      Mine.push_back(J);
  }
  for (kjob_t *J : Mine) {
    long Purge = KSched.JobPurgeTime;
    // With no purge time set, a destination peer that shows neither nodes nor tasks gives no
    // ground to retire its jobs, so they are kept.
    if (Purge == 0 && J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo &&
        J->DestinationRM->NC == 0 && J->DestinationRM->TC == 0)
      continue;
    // With no purge time and a poll interval of 30, a job submitted 100 seconds ago may go
    // unreported for 30 seconds. One submitted 59 seconds ago or less gets at least 60, to give
    // the peer time to list it.
    if (KSched.Time - static_cast<long>(J->SubmitTime) > 59) {
      Purge = std::max(Purge, KSched.MaxRMPollInterval);
      Purge = std::max(Purge, 15L);
    } else {
      Purge = std::max(Purge, 60L);
    }
    // With ATime 970 and Purge 30 the job is kept at 1000 and can go at 1001. An ATime of 0 means
    // there is no time to measure from, so the job stays.
    if (J->ATime == 0 || J->ATime + Purge >= KSched.Time)
      continue;
    // A reply asked for before the job's last change (its submission or start here included)
    // cannot know the job: the next one tells.
    if (KJobReportIsStale(J, R->Kuvo.WReadAt))
      continue;
    // A job handed to this peer (its destination) is in the peer's hands whatever its state
    // here: it may have started and ended there between two reports, and the peer drops it
    // from its list only once it ended there. It is not canceled here but counts as ended,
    // as an active job does; a pulled-back job has no destination any more.
    const bool HandedOver =
        J->DestinationRM != nullptr && J->DestinationRM->Index == R->Index;
    if (J->State == kjsStarting || J->State == kjsRunning || HandedOver) {
      KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "peer", J->Name);
      KRMJobPreUpdate(J);
      // The old state is kept for the update step, which runs after the job is already stored as
      // completed. The end is dated to ATime, when the job was last accounted for, and not to this
      // pass.
      const KJobStateEnum Old = J->State;
      KJobStoreState(J, kjsCompleted);
      J->CompletionTime = static_cast<unsigned long>(J->ATime);
      KRMJobPostUpdate(J, nullptr, Old, J->SubmitRM);
      KJobSetState(J, kjsCompleted);
      Completed.push_back(J);
    } else {
      KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "peer", J->Name);
      Removed.push_back(J);
    }
  }
  for (kjob_t *J : Completed)
    KJobProcessCompleted(&J);
  for (kjob_t *J : Removed)
    KJobProcessRemoved(&J);
}

// Applies the stored reply to the job table once. Elements are handled first, then the counts are
// published, then unreported jobs are retired. With no stored data it returns SUCCESS and retires
// nothing.
int __KMWorkloadQueryPostLoad(krm_t *R, int *WCount, int *NWCount, char *EMsg,
                              KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  if (R->Kuvo.WData == nullptr)
    return SUCCESS;
  // A reply is used a single time. The counts are left as the caller set them, so a repeated call
  // does not report old numbers as new.
  if (R->WorkloadDataIsProcessed == TRUE) {
    KLOG(7, fRM, klINFO,
         "skipping stale workload data (current iteration: %d, data iteration: %d)\n",
         KSched.Iteration, R->WorkloadUpdateIteration);
    return SUCCESS;
  }

  int Count = 0, NewCount = 0;
  const int TLSize = (KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1;
  // One buffer serves the whole pass; it has one slot more than the task limit and is reset to -1
  // for each job, so no tasks carry over from the one before.
  std::vector<int> TaskList(static_cast<size_t>(TLSize) + 1, -1);
  int CTok = -1;
  kxml_t *JE = nullptr;
  while (KXMLGetChild(R->Kuvo.WData, KXO[kxoJob], &CTok, &JE) == SUCCESS) {
    char ID[KMAX_NAME] = "";
    KJobStateEnum PState = kjsNONE;
    if (__KMJobGetState(JE, R, ID, &PState) == FAILURE)
      continue;
    // A job is filtered when it names a class that fails the filters. One without a class
    // attribute goes through.
    std::string Class;
    if ((!KSched.SpecClasses.empty() || !KSched.IgnoreClasses.empty()) &&
        KXMLGetAttrKString(JE, KJobAttr[kjaClass], nullptr, Class) == SUCCESS &&
        !__KMClassPasses(Class))
      continue;
    // With a limit of 2, the third live job is skipped, but an ended one is still handled, so that
    // a finish is not missed. Ended jobs count towards the limit too.
    if (R->MaxJobsAllowed > 0 && Count >= R->MaxJobsAllowed && !__KMIsDone(PState))
      continue;
    Count++;
    // The global id, when not empty, becomes the id used for lookup here. JobID is rewritten to
    // match, and GJID and SID are blanked so that the later parse does not take the peer's values
    // for them. If the global id is empty, the peer's own id stays.
    std::string GJID;
    if (KXMLGetAttrKString(JE, KJobAttr[kjaGJID], nullptr, GJID) == SUCCESS) {
      if (GJID.empty()) {
        std::string Text;
        KXMLToKString(JE, Text, nullptr, TRUE, FALSE);
        KLOG(3, fRM, klALERT, "job ID is empty after KXMLGetAttr (%.2047s)!\n", Text.c_str());
      } else {
        KUStrCpy(ID, GJID.c_str(), KMAX_NAME);
      }
      KXMLSetAttr(JE, KJobAttr[kjaJobID], ID, kdfString);
      KXMLSetAttr(JE, KJobAttr[kjaGJID], "", kdfString);
      KXMLSetAttr(JE, KJobAttr[kjaSID], "", kdfString);
    }
    std::fill(TaskList.begin(), TaskList.end(), -1);
    kjob_t *J = nullptr;
    switch (PState) {
    case kjsIdle:
    case kjsStarting:
    case kjsRunning:
    case kjsHold:
    case kjsSuspended: J = __KMLive(R, ID, PState, JE, TaskList.data(), &NewCount); break;
    case kjsRemoved:
    case kjsCompleted:
    case kjsVacated: J = __KMDone(R, ID, PState, JE, TaskList.data()); break;
    default: KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, __KMStateName(PState), ID); break;
    }
    std::string Block;
    if (J != nullptr && KXMLGetAttrKString(JE, KJobAttr[kjaBlockReason], nullptr, Block) == SUCCESS) {
      if (Block.size() > 1023)
        Block.resize(1023);
      // Leaving here skips the retire step and does not mark the data as processed, so the same
      // reply is gone through again on the next call.
      if (__KMPullBack(R, J, Block) == FAILURE)
        return FAILURE;
    }
  }
  R->WorkloadUpdateIteration = KSched.Iteration;
  R->JobCount = Count;
  R->JobNewCount = NewCount;
  if (WCount != nullptr)
    *WCount = Count;
  if (NWCount != nullptr)
    *NWCount = NewCount;
  // Comes after the loop, so the jobs named in this reply have been updated before the unreported
  // ones are judged by age.
  __KMRetire(R);
  R->WorkloadDataIsProcessed = TRUE;
  return SUCCESS;
}

// Entry point for a poll: it checks that R is active and then applies the reply already stored in
// R. Both counts start at 0, so an early return does not leave old values.
int KMWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC)
{
  if (WCount != nullptr)
    *WCount = 0;
  if (NWCount != nullptr)
    *NWCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  if (R->State != krmsActive) {
    // The state is checked against the table's range before it is used as an index, for the log
    // and for EMsg.
    const char *State = (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "?";
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, State, "workload query");
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "bad state - %s", State);
    return FAILURE;
  }
  // The method called next locks the same mutex again on this thread, which works because it is
  // recursive.
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  const int RC = __KMWorkloadQueryPostLoad(R, WCount, NWCount, EMsg, SC);
  // The socket of the acting master is released whether or not the pass succeeded, and still under
  // the lock.
  if (R->P[R->ActingMaster].S != nullptr)
    KSUFree(R->P[R->ActingMaster].S);
  return RC;
}
