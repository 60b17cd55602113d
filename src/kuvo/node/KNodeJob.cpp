// Jobs on a node (include/KNodeJob.h). Their reservations: KNodeRsv.cpp.
#include "KNodeJob.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeOps.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"

// The names of N's job map as it stands now: ending a job changes the map.
static std::vector<std::string> __KNodeJobNames(const knode_t *N)
{
  std::vector<std::string> Names;
  Names.reserve(N->JMap.size());
  for (const auto &E : N->JMap)
    Names.push_back(E.first);
  return Names;
}

static kjob_t *__KNodeJobFind(const std::string &Name)
{
  // A failed lookup and a missing job both come back as null. Names in the job map can outlive
  // their job, so callers skip null and go on.
  kjob_t *J = nullptr;
  if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == FAILURE)
    return nullptr;
  return J;
}

// Out receives what the running jobs leave of the configured resources, not the sum they use. On
// 16 processors, a job with 2 tasks of 4 leaves 8. A node without events gives FAILURE and Out is
// not written.
int KNodeSumJobUsage(const knode_t *N, kcres_t *Out)
{
  if (N == nullptr || Out == nullptr || N->RE.empty())
    return FAILURE;
  KCResClear(Out);
  KCResCopy(Out, &N->CRes);
  for (const auto &It : N->RE) {
    const kre_t *E = It.second;
    // Only end events are taken, so a reservation with both a start and an end event is not
    // subtracted twice.
    if (E == nullptr || E->Type != kreEnd)
      continue;
    const krsv_t *R = KRsvDirEventRsv(E);
    // A job reservation that starts later than now uses nothing yet; one starting exactly now is
    // counted.
    if (R == nullptr || R->Type != krtJob || R->StartTime > static_cast<unsigned long>(KSched.Time))
      continue;
    KCResRemove(Out, &N->CRes, &R->DRes, E->TC, TRUE);
  }
  return SUCCESS;
}

// Marks the node busy once its machines' processors use up all it has: machines of 8 and 8 on 16
// processors leave 0. It does not set any other state when processors are left over.
int KNodeUpdateStateFromVMs(knode_t *N)
{
  if (N == nullptr || N->VMList == nullptr)
    return SUCCESS;
  long VMProcs = 0;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    VMProcs += static_cast<const kvm_t *>(P)->DRes.Procs;
  if (N->CRes.Procs - VMProcs <= 0)
    KNodeSetState(N, knsBusy, TRUE);
  return SUCCESS;
}

// TRUE when the resource manager reported N's available count of resource G itself.
static bool __KNodeJobGResReported(const knode_t *N, int G)
{
  return KSchedAResReported(N->Index, G) == TRUE;
}

// Sets the available count of each generic resource to the configured count less the count in
// XRes: 4 configured and 1 there give 3. Counts the resource manager reported itself are left
// alone.
int KNodeUpdateAvailableGRes(knode_t *N)
{
  if (N == nullptr || N->CRes.GenericRes.sum == 0)
    return SUCCESS;
  for (int G = 1; G <= KSched.GResCount && G < KGRes.Size; G++) {
    int C = N->CRes.GenericRes.GetIndexCount(G);
    int X = (N->XRes != nullptr) ? N->XRes->GenericRes.GetIndexCount(G) : 0;
    kgres_t *GR = (KGRes.GRes != nullptr) ? KGRes.GRes[G] : nullptr;
    // The start delay is looked at before the reported counts, so until its date passes the
    // resource is unavailable even where the manager reports some. The date lives in the shared
    // table; once passed it is reset to 0 for all nodes.
    if (GR != nullptr && GR->StartDelayDate > 0) {
      if (GR->StartDelayDate > static_cast<unsigned long>(KSched.Time)) {
        N->ARes.GenericRes.SetCount(G, 0);
        continue;
      }
      GR->StartDelayDate = 0;
    }
    if (C <= 0 || __KNodeJobGResReported(N, G))
      continue;
    N->ARes.GenericRes.SetCount(G, C - X);
  }
  return SUCCESS;
}

// Without best effort the first job that cannot be preempted ends the call. With it the others are
// still tried, and the result is FAILURE if one of them failed.
int KNodePreemptJobs(knode_t *N, const char *Message, KPreemptPolicyEnum Policy,
                     kbool_t DoBestEffort)
{
  if (N == nullptr)
    return SUCCESS;
  if (Policy == kppNONE)
    Policy = KSched.PreemptPolicy;
  int RC = SUCCESS;
  // Each name is looked up again at its turn, because preempting one job may already have ended
  // another.
  for (const std::string &Name : __KNodeJobNames(N)) {
    kjob_t *J = __KNodeJobFind(Name);
    if (J == nullptr)
      continue;
    char EMsg[KMAX_LINE] = "";
    if (KNodeOpsPreempt(J, nullptr, nullptr, Message, Policy, TRUE, nullptr, EMsg, nullptr) ==
        SUCCESS)
      continue;
    KLOG(3, fSTRUCT, klALERT, "cannot preempt job '%s' in %s (EMsg='%s')\n", J->Name, __func__,
         EMsg);
    if (DoBestEffort != TRUE)
      return FAILURE;
    RC = FAILURE;
  }
  return RC;
}

int KNodeSignalJobs(knode_t *N, const char *Action, kbool_t DoBestEffort)
{
  if (N == nullptr)
    return SUCCESS;
  // "15" gives signal 15, while "sigterm" keeps -1 and is passed on by its text; a null action
  // becomes "sigint". The cast to unsigned char is needed because isdigit is undefined for
  // negative values.
  int Sig = -1;
  if (Action != nullptr && isdigit(static_cast<unsigned char>(Action[0])))
    Sig = static_cast<int>(strtol(Action, nullptr, 10));
  const char *Text = (Action != nullptr) ? Action : "sigint";
  int RC = SUCCESS;
  for (const std::string &Name : __KNodeJobNames(N)) {
    kjob_t *J = __KNodeJobFind(Name);
    if (J == nullptr)
      continue;
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    if (KNodeOpsJobSignal(J, Sig, Text, EMsg, &SC) == SUCCESS)
      continue;
    KLOG(3, fSTRUCT, klALERT, "cannot signal job '%s' in %s (EMsg='%s')\n", J->Name, __func__,
         EMsg);
    if (DoBestEffort != TRUE)
      return FAILURE;
    RC = FAILURE;
  }
  return RC;
}

// Finds the first system job of the given type among the node's reservations. *JP is null after
// every failure, and a caller that only wants to know whether such a job exists may pass a null
// JP.
int KNodeGetSysJob(const knode_t *N, KSystemJobTypeEnum JType, kbool_t IsActive, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (N == nullptr)
    return FAILURE;
  for (const auto &It : N->RE) {
    const krsv_t *R = KRsvDirEventRsv(It.second);
    if (R == nullptr || R->Type != krtJob)
      continue;
    kjob_t *J = R->J;
    if (J == nullptr || J->System == nullptr || !bmisset(&J->Flags, kjfSystemJob) ||
        J->System->JobType != JType)
      continue;
    // TRUE takes only jobs starting or running, FALSE only the others. Any other value would
    // accept both.
    bool Active = J->State == kjsStarting || J->State == kjsRunning;
    if ((IsActive == TRUE && !Active) || (IsActive == FALSE && Active))
      continue;
    if (JP != nullptr)
      *JP = J;
    return SUCCESS;
  }
  return FAILURE;
}

// TRUE means a reservation over the whole node, reaching into the job's run, denies it access. Job
// reservations are not considered, and a null argument gives FALSE.
kbool_t KNodeCannotRunJobNow(const knode_t *N, const kjob_t *J)
{
  if (N == nullptr || J == nullptr)
    return FALSE;
  // The run is taken to last its full limit: at time 1000 with a limit of 600, a reservation that
  // starts at 1601 or later does not matter.
  const long Horizon = KSched.Time + J->WCLimit;
  for (const auto &It : N->RE) {
    const kre_t *E = It.second;
    if (E == nullptr || E->Type != kreEnd)
      continue;
    const krsv_t *R = KRsvDirEventRsv(E);
    if (R == nullptr || R->Type == krtJob || static_cast<long>(R->StartTime) > Horizon)
      continue;
    // Only reservations over the whole node count: a processor amount of -1, or per-task amount
    // times tasks equal to the node's, such as 4 * 2 on 8 processors. A partial one may leave room
    // for the job.
    if (R->DRes.Procs != -1 && R->DRes.Procs * E->TC != N->CRes.Procs)
      continue;
    if (KRsvDirCheckJAccess(R, J, N, -1, nullptr, FALSE, nullptr, nullptr, nullptr, nullptr) ==
        FAILURE)
      return TRUE;
  }
  return FALSE;
}

kbool_t KNodeHasSuspendedJobs(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  for (const auto &E : N->JMap) {
    kjob_t *J = __KNodeJobFind(E.first);
    if (J != nullptr && J->State == kjsSuspended)
      return TRUE;
  }
  return FALSE;
}

// Checks that starting J would not pass over a suspended job of higher priority on N. EMsg may be
// null; otherwise it must hold KMAX_LINE bytes and is empty on SUCCESS.
int KNodeCheckSuspendedJobs(const kjob_t *J, const knode_t *N, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || N == nullptr)
    return SUCCESS;
  for (const auto &E : N->JMap) {
    kjob_t *S = __KNodeJobFind(E.first);
    if (S == nullptr || S == J || S->State != kjsSuspended)
      continue;
    // The comparison is strict, so equal priorities do not block. J at 100 against a suspended job
    // at 200 fails with "(200 > 100)".
    if (J->CurrentStartPriority < S->RunPriority) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "job '%s' blocks job '%s' on node '%s' (%ld > %ld)", S->Name,
                 J->Name, N->Name, S->RunPriority, J->CurrentStartPriority);
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Works in two passes over one snapshot of names: first the jobs are preempted, then the node is
// taken out of the node lists of those still in the table.
int KNodeRemoveJobs(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  const std::vector<std::string> Names = __KNodeJobNames(N);
  int RC = SUCCESS;
  for (const std::string &Name : Names) {
    kjob_t *J = __KNodeJobFind(Name);
    if (J == nullptr)
      continue;
    // A restartable job goes back to the queue and keeps its chance to run elsewhere; any other is
    // cancelled.
    KPreemptPolicyEnum Policy = bmisset(&J->Flags, kjfRestartable) ? kppRequeue : kppCancel;
    char EMsg[KMAX_LINE] = "";
    if (KNodeOpsPreempt(J, nullptr, nullptr, "node retired", Policy, TRUE, nullptr, EMsg,
                        nullptr) == FAILURE) {
      KLOG(3, fSTRUCT, klALERT, "cannot preempt job '%s' in %s (EMsg='%s')\n", J->Name,
           __func__, EMsg);
      RC = FAILURE;
      // The first failure ends only the preempting. The pass below still covers all the names, and
      // the failure is returned at the end.
      break;
    }
  }
  // The record is retired or freed next: no job may keep pointing at it.
  for (const std::string &Name : Names) {
    kjob_t *J = nullptr;
    if (KJobDirTableFind(Name.c_str(), &J) == FAILURE || J == nullptr)
      continue;
    // The node is named in the list of each requirement as well as in the job's own list, so both
    // kinds must be cleaned. The requirements end at the first null.
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      KNLRemove(&J->Req[R]->NodeList, N);
    KNLRemove(&J->NodeList, N);
  }
  N->JMap.clear();
  return RC;
}
