// Actions on every node of a node list (include/KNLAction.h).
#include "KNLAction.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KNL.h"
#include "KNLAggr.h"
#include "KNode.h"
#include "KNodeJob.h"
#include "KNodeOS.h"
#include "KNodeOps.h"
#include "KObjectRsvDir.h"
#include "KRsvDir.h"
#include "KNodeStatus.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies one action to a whole node list: power, provisioning, reservation, preemption, job
// collection, contiguous selection, or charging a job's resources to its nodes. Provisioning has
// two paths: KNLGetemReady submits at once, while KNLProvisionAddToBucket gathers nodes per OS in
// this shared table until KNLProvisionFlushBuckets sends them. Buckets are claimed from the front
// and keep their OS after a flush, so the first one with OS 0 ends the used part and both
// functions stop there.
KUVO_CONSTINIT knlbucket KNLProvBucket[KMAX_NLBUCKET]{};

// Optional hook, null by default. KNLAdjustResources passes the node, its current policy, its
// partition's policy and the requested one, and lets the hook write the node's effective policy.
int (*KNLEffNAPolicyFn)(const knode_t *, KNodeAccessPolicyEnum, KNodeAccessPolicyEnum,
                        KNodeAccessPolicyEnum, KNodeAccessPolicyEnum *) = nullptr;

// Gathered nodes are dropped without being submitted, and all slots become free again.
void KNLProvisionBucketsReset()
{
  for (knlbucket &B : KNLProvBucket) {
    B.OS = 0;
    B.NL = knl_t{};
    B.LastFlushTime = 0;
  }
}

// Counts up to Size or the first null node, whichever comes first, and gives 0 for a null list.
// Callers can therefore index Array below this count without further checks.
static int __KNLActionCount(const knl_t *NL)
{
  int I = 0;
  while (NL != nullptr && NL->Array != nullptr && I < NL->Size && NL->Array[I].N != nullptr)
    I++;
  return I;
}

static const char *__KNLActionNAP(KNodeAccessPolicyEnum P)
{
  return (P >= knacNONE && P < knacLAST) ? KNAccessPolicy[P] : "NONE";
}

static kjob_t *__KNLActionFindJob(const std::string &Name)
{
  kjob_t *J = nullptr;
  if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == FAILURE)
    return nullptr;
  return J;
}

// Only knaPowerIsEnabled with mode kVerify on a list that is not empty reaches the power
// operation. All other combinations return SUCCESS and change nothing.
int KNLSetAttr(knl_t *NL, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode)
{
  static const char *const Formats[] = {"NONE",        "string",   "int",       "long",
                                        "double",      "string[]", "int[]",     "long[]",
                                        "double[]",    "mulong",   "other"};
  KLOG(7, fSTRUCT, klTRACE3, "%s(NL,%s,Value,%s,%s)\n", __func__,
       (AIndex > knaNONE && AIndex < knaLAST) ? KNodeAttr[AIndex] : "NONE",
       (Format >= kdfNONE && Format < kdfLAST) ? Formats[Format] : "NONE",
       (Mode >= kNONE2 && Mode < kLAST2) ? KObjOpType[Mode] : "NONE");
  if (AIndex != knaPowerIsEnabled)
    return SUCCESS;
  // The string itself travels in the void ** argument, so it is cast back and not dereferenced.
  // Other formats leave Text null.
  const char *Text = (Format == kdfString) ? reinterpret_cast<const char *>(Value) : nullptr;
  kbool_t On = KUBoolFromString(Text, TRUE);
  if (__KNLActionCount(NL) == 0 || Mode != kVerify)
    return SUCCESS;
  return KNodeOpsSetPower(nullptr, NL, nullptr, (On == TRUE) ? kpowOn : kpowOff, nullptr);
}

// Collects the distinct jobs found on the nodes, closed by a null entry that counts towards
// JListSize: an array of 4 holds 3 jobs. When it is full, the call fails with the jobs found so
// far in JList and JCountP, while *NLPHP stays 0.
int KNLGetJobList(const knl_t *NL, long *NLPHP, kjob_t **JList, int *JCountP, int JListSize)
{
  if (NLPHP != nullptr)
    *NLPHP = 0;
  if (JCountP != nullptr)
    *JCountP = 0;
  if (JList == nullptr || JListSize < 1)
    return FAILURE;
  JList[0] = nullptr;
  long PS = 0;
  int Count = 0;
  const int NC = __KNLActionCount(NL);
  for (int I = 0; I < NC; I++) {
    const knode_t *N = NL->Array[I].N;
    for (const auto &E : N->JMap) {
      kjob_t *J = __KNLActionFindJob(E.first);
      if (J == nullptr)
        continue;
      // Added before the duplicate check, so a job counts once per node it is on. With 100 left to
      // run on two 16-processor nodes it adds 3200, yet is listed once.
      PS += static_cast<long>(N->CRes.Procs) * J->RemainingTime;
      if (std::find(JList, JList + Count, J) != JList + Count)
        continue;
      // The last entry stays the terminator: a full array is a failure, not a cut list.
      if (Count >= JListSize - 1)
        return FAILURE;
      JList[Count++] = J;
      JList[Count] = nullptr;
      if (JCountP != nullptr)
        *JCountP = Count;
    }
  }
  if (NLPHP != nullptr)
    *NLPHP = PS;
  return SUCCESS;
}

int __KNLSortByNodeIndex(const void *A, const void *B)
{
  const knalloc_old_t *X = static_cast<const knalloc_old_t *>(A);
  const knalloc_old_t *Y = static_cast<const knalloc_old_t *>(B);
  return X->N->NodeIndex - Y->N->NodeIndex;
}

// Splits the partition's nodes into runs of consecutive NodeIndex and returns the whole run with
// the smallest task total that still reaches MinTC. With indexes 1, 2, 3, 7, 8 at 4 tasks each and
// MinTC 8, the runs total 12 and 8, and the second wins. Ties go to the lower indexes.
int KNLSelectContiguousBestFit(int PIndex, int MinTC, const knl_t *NodeList, knl_t *AdjNodeList)
{
  if (AdjNodeList == nullptr)
    return FAILURE;
  // Sorting happens on copied entries, so the caller's list keeps its order.
  std::vector<knalloc_old_t> L;
  const int NC = __KNLActionCount(NodeList);
  for (int I = 0; I < NC; I++)
    if (NodeList->Array[I].N->PtIndex == PIndex)
      L.push_back(NodeList->Array[I]);
  if (L.empty())
    return FAILURE;
  if (L.size() >= 2)
    qsort(L.data(), L.size(), sizeof(knalloc_old_t), __KNLSortByNodeIndex);
  size_t BestStart = 0, BestEnd = 0;
  long BestSum = -1;
  for (size_t Start = 0; Start < L.size();) {
    size_t End = Start + 1;
    long Sum = L[Start].TC;
    // Relies on the sort by NodeIndex above. A gap ends the run, and so does a repeated index.
    while (End < L.size() && L[End].N->NodeIndex == L[End - 1].N->NodeIndex + 1)
      Sum += L[End++].TC;
    if (Sum >= MinTC && (BestSum < 0 || Sum < BestSum)) {
      BestSum = Sum;
      BestStart = Start;
      BestEnd = End;
    }
    Start = End;
  }
  if (BestSum < 0)
    return FAILURE;
  // The output list is cleared only once a run is found; a FAILURE before this point leaves its
  // old content.
  KNLClear(AdjNodeList);
  for (size_t I = BestStart; I < BestEnd; I++)
    if (KNLAdd(AdjNodeList, L[I].N, L[I].TC) == FAILURE)
      return FAILURE;
  return SUCCESS;
}

// Binds the reservation's triggers to it and reports its create, start and end events.
static void __KNLActionArmTriggers(krsv_t *R)
{
  if (R->T == nullptr)
    return;
  for (int I = 0; I < R->T->NumItems; I++) {
    ktrig_t *T = static_cast<ktrig_t *>(KUArrayListGetPtr(R->T, I));
    if (T == nullptr || KTrigIsValid(T) != TRUE)
      continue;
    // The trigger gets its owner and owner type before it is initialized; null and invalid entries
    // were passed over above.
    T->O = R;
    T->OType = kxoRsv;
    KTrigDirInitialize(T, TRUE);
  }
  KTrigDirReportEvent(R, R->Name, kxoRsv, ktetCreate, R->CTime, TRUE);
  KTrigDirReportEvent(R, R->Name, kxoRsv, ktetStart, R->StartTime, TRUE);
  KTrigDirReportEvent(R, R->Name, kxoRsv, ktetEnd, R->EndTime, TRUE);
}

// Reserves the nodes from now on. A Duration of 0 returns before the profile is looked up, so
// nothing is reserved even if the profile has a duration of its own; otherwise the profile's
// duration replaces the argument.
int KNLReserve(const knl_t *NL, long Duration, const char *Name, const char *RsvProfile,
               const char *Msg)
{
  if (Duration == 0)
    return SUCCESS;
  char RName[KMAX_NAME + 1];
  // The counter becomes the name's suffix, as in "maintenance.7". A reservation already holding
  // that name is destroyed first.
  int Counter = KRsvDirCounterIncrement();
  std::string Base = (Name != nullptr && Name[0] != '\0') ? Name : "maintenance";
  KUStrCpy(RName, (Base + "." + std::to_string(Counter)).c_str(), sizeof(RName));
  krsv_t *Old = nullptr;
  if (KRsvDirFind(RName, &Old, kraNONE) == SUCCESS && Old != nullptr)
    KRsvDirDestroy(&Old, TRUE);

  krsv_t *P = nullptr;
  const kacl_t *ACL = nullptr;
  kbitmap_t Flags;
  if (RsvProfile != nullptr && KRsvDirProfileFind(RsvProfile, &P) == SUCCESS && P != nullptr) {
    Duration = P->Duration;
    ACL = P->ACL;
    Flags = P->Flags;
  }
  krsv_t *R = nullptr;
  char EMsg[KMAX_LINE] = "";
  // Read once, so that start and end lie exactly Duration apart.
  const long Now = KSched.Time;
  if (KRsvDirCreate(krtUser, ACL, nullptr, nullptr, nullptr, 2, &Flags, NL, Now, Now + Duration,
                    1, -1, RName, &R, nullptr, nullptr, EMsg, TRUE) == FAILURE ||
      R == nullptr) {
    KLOG(3, fSTRUCT, klWARNING, "cannot create reservation '%s' (%s)\n", RName, EMsg);
    return FAILURE;
  }
  if (Msg != nullptr)
    KObjectRsvSetAttr(R, kraComment, reinterpret_cast<void **>(const_cast<char *>(Msg)),
                      kdfString, kSet);
  // The profile's triggers have to be copied before arming, because arming walks R->T and returns
  // at once when it is null.
  if (P != nullptr && P->T != nullptr)
    KRsvDirTListCopy(P->T, &R->T, TRUE);
  __KNLActionArmTriggers(R);
  return SUCCESS;
}

// The job array KNLPreemptJobs reuses: the live-job limit plus one entries.
static std::vector<kjob_t *> &__KNLActionPreemptList()
{
  // Kept between calls to reuse its storage. It only grows, and the caller clears the entries
  // before use.
  static std::vector<kjob_t *> List;
  return List;
}

// Gathers the distinct jobs first and preempts them afterwards, so no node's job map is being
// walked while preemption runs. Without DoBestEffort the first failure ends the call, and jobs
// preempted before it stay so. With it the rest are still tried, but the result is FAILURE all the
// same.
int KNLPreemptJobs(const knl_t *NL, const char *Message, KPreemptPolicyEnum Policy,
                   kbool_t DoBestEffort)
{
  const int NC = __KNLActionCount(NL);
  if (NC == 0)
    return SUCCESS;
  if (Policy == kppNONE)
    Policy = KSched.PreemptPolicy;
  std::vector<kjob_t *> &List = __KNLActionPreemptList();
  // A negative limit is raised to 0 before the cast, since it would otherwise turn into an
  // enormous size.
  const size_t Want = static_cast<size_t>(std::max(KSched.M[kxoJob], 0)) + 1;
  if (List.size() < Want)
    List.resize(Want);
  std::fill(List.begin(), List.end(), nullptr);
  size_t Count = 0;
  for (int I = 0; I < NC; I++) {
    for (const auto &E : NL->Array[I].N->JMap) {
      kjob_t *J = __KNLActionFindJob(E.first);
      if (J == nullptr || std::find(List.begin(), List.begin() + Count, J) != List.begin() + Count)
        continue;
      // Grows early enough to keep a null entry behind the last job: a list of size 1 doubles to 2
      // before the first job is stored.
      if (Count + 1 >= List.size())
        List.resize(List.size() * 2, nullptr);
      List[Count++] = J;
    }
  }
  int RC = SUCCESS;
  for (size_t I = 0; I < Count; I++) {
    kjob_t *J = List[I];
    char EMsg[KMAX_LINE] = "";
    if (KNodeOpsPreempt(J, nullptr, nullptr, Message, Policy, FALSE, nullptr, EMsg, nullptr) ==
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

// Charges a job's tasks to each listed node: task count, dedicated and available resources, state,
// optional load and access policy. The totals are optional outputs, zeroed first, so an empty list
// yields zeros and SUCCESS.
int KNLAdjustResources(kjob_t *J, kreq_t *RQ, knl_t *NL, KNodeAccessPolicyEnum NAccessPolicy,
                       const kcres_t *DRes, int *TCP, int *NCP, double *TotalNodeLoadP,
                       int AdjustNodeLoad)
{
  KLOG(7, fSTRUCT, klTRACE3, "%s(NL,%s,DRes,TCP,NCP,TotalNodeLoadP)\n", __func__,
       __KNLActionNAP(NAccessPolicy));
  if (TCP != nullptr)
    *TCP = 0;
  if (NCP != nullptr)
    *NCP = 0;
  if (TotalNodeLoadP != nullptr)
    *TotalNodeLoadP = 0.0;
  // Lowest processor speed in the list, the reference for scaling load below; 1 when there is
  // none, which turns scaling off.
  int MinSpeed = 0;
  if (NL == nullptr || KUNLGetMinAVal(*NL, knaProcSpeed, nullptr, &MinSpeed) == FAILURE ||
      MinSpeed <= 0)
    MinSpeed = 1;
  kbitmap_t Spec;
  for (int K : {krProc, krMem, krSwap, krDisk})
    bmset(&Spec, K);
  const bool Whole = NAccessPolicy == knacSingleJob || NAccessPolicy == knacSingleTask;
  int TC = 0, NC = 0;
  double Total = 0.0;
  const int Count = __KNLActionCount(NL);
  for (int I = 0; I < Count; I++) {
    knode_t *N = NL->Array[I].N;
    const int NTC = NL->Array[I].TC;
    N->TaskCount += NTC;
    double Share;
    // These policies charge the node's full configuration once, however many tasks are placed on
    // it.
    if (Whole) {
      KCResAdd(&N->DRes, &N->CRes, &N->CRes, 1, FALSE);
      if (N != KSched.GN)
        KCResRemoveSpec(&N->ARes, &N->CRes, &N->CRes, 1, FALSE, &Spec);
      Share = N->CRes.Procs;
    } else {
      kcres_t Task{};
      if (DRes != nullptr) {
        // The widened request depends on the node's own layout, so Task is rebuilt for each node.
        if (J != nullptr && J->NewTaskDefinition == TRUE)
          KCResAdjustForNUMA(&Task, DRes, N, RQ);
        else
          KCResCopy(&Task, DRes);
      }
      KCResAdd(&N->DRes, &N->CRes, &Task, NTC, FALSE);
      if (N != KSched.GN)
        KCResRemoveSpec(&N->ARes, &N->CRes, &Task, NTC, FALSE, &Spec);
      // A negative processor count stands for all of the node's processors, so it is not
      // multiplied by the task count.
      Share = (Task.Procs < 0) ? N->CRes.Procs : static_cast<double>(NTC) * Task.Procs;
    }
    // Must follow the update of DRes. An idle 16-processor node given four 2-processor tasks has 8
    // dedicated and becomes active; with eight such tasks it has 16 and becomes busy, unless
    // availability goes by utilization.
    if (N->State == knsIdle) {
      bool Full = N->DRes.Procs > 0 && N->DRes.Procs == N->CRes.Procs &&
                  KPar[0].NAvailPolicy[krProc] != krapUtilized;
      KNodeSetState(N, Full ? knsBusy : knsActive, FALSE);
    }
    // Faster nodes carry less load for the same work: a share of 8 on a node of speed 2000, with a
    // minimum of 1000, counts as 4.
    if (MinSpeed > 2)
      Share = Share * MinSpeed / std::max(MinSpeed, N->ProcSpeed);
    if (Share < 0)
      Share = 0;
    // Only the value 1 changes the node's load; the returned total includes the share either way.
    if (AdjustNodeLoad == 1)
      N->Load += Share;
    Total += Share;
    N->EState = N->State;
    KNodeAdjustState(N, &N->EState);
    N->SyncDeadLine = KSched.Time + KSched.NodeSyncDeadline;
    N->StateMTime = KSched.Time;
    if (KNLEffNAPolicyFn != nullptr) {
      // A node without an effective policy yet starts from its specified one.
      KNodeAccessPolicyEnum Cur = (N->EffNAPolicy != knacNONE) ? N->EffNAPolicy : N->SpecNAPolicy;
      KNodeAccessPolicyEnum ParNAP =
          (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].NAccessPolicy : knacNONE;
      KNLEffNAPolicyFn(N, Cur, ParNAP, NAccessPolicy, &N->EffNAPolicy);
      KLOG(7, fSTRUCT, klTRACE3, "node '%s' effective node access policy %s\n", N->Name,
           __KNLActionNAP(N->EffNAPolicy));
      KLOG(7, fSTRUCT, klTRACE3, "partition '%s' node access policy %s\n",
           (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].Name : "",
           __KNLActionNAP(ParNAP));
    }
    TC += NTC;
    NC++;
  }
  if (TCP != nullptr)
    *TCP = TC;
  if (NCP != nullptr)
    *NCP = NC;
  if (TotalNodeLoadP != nullptr)
    *TotalNodeLoadP = Total;
  return SUCCESS;
}

// Sorts the nodes into those to provision and those that only need power, then acts on each group.
// A null or "[NONE]" OSName requests no OS, so only nodes that are off are touched. EMsg, when
// given, must hold KMAX_LINE bytes.
int KNLGetemReady(knl_t *NL, const char *OSName, kbool_t Force, char *EMsg)
{
  char Local[KMAX_LINE] = "";
  if (EMsg == nullptr)
    EMsg = Local;
  EMsg[0] = '\0';
  int OS = 0;
  if (OSName != nullptr && strcmp(OSName, "[NONE]") != 0) {
    OS = KUMAGetIndex(keOpsys, OSName, kVerify);
    if (OS <= 0) {
      snprintf(EMsg, KMAX_LINE, "unknown OS '%s' requested", OSName);
      return FAILURE;
    }
  }
  knl_t ProvNL, PowerNL;
  const int Count = __KNLActionCount(NL);
  for (int I = 0; I < Count; I++) {
    knode_t *N = NL->Array[I].N;
    if (N == KSched.GN)
      continue;
    // Nodes with an OS-provision job already found are not submitted again. A node that has the OS
    // but is off falls through to the power list.
    if (OS > 0 && KNodeGetSysJob(N, ksjtOSProvision, TRUE, nullptr) == FAILURE &&
        (N->ActiveOS != OS || N->PowerSelectState != kpowOff))
      KNLAdd(&ProvNL, N, 1);
    else if ((OS == 0 || N->ActiveOS == OS) && N->PowerSelectState == kpowOff)
      KNLAdd(&PowerNL, N, 1);
  }
  // Power comes first, and if it fails the call returns before anything is provisioned.
  if (__KNLActionCount(&PowerNL) > 0) {
    char On[] = "true";
    if (KNLSetAttr(&PowerNL, knaPowerIsEnabled, reinterpret_cast<void **>(On), kdfString,
                   kVerify) == FAILURE) {
      KUStrCpy(EMsg, "ERROR:   could not power on nodes", KMAX_LINE);
      return FAILURE;
    }
  }
  if (__KNLActionCount(&ProvNL) == 0)
    return SUCCESS;
  std::string Names;
  ProvNL.ToString(0, ",", '\0', 1, Names);
  return KNodeProvision(nullptr, nullptr, Names.c_str(), OSName, TRUE, Force, EMsg, nullptr);
}

// Adds the named nodes to the bucket of this OS, or claims the first free one. Fails when all
// buckets belong to other systems.
int KNLProvisionAddToBucket(const char *NodeString, int OS)
{
  // OS 0 marks a free bucket: a batch for it would be taken for free and lost.
  if (NodeString == nullptr || NodeString[0] == '\0' || OS <= 0)
    return FAILURE;
  knl_t Nodes;
  KNLFromString(NodeString, &Nodes, 1, FALSE);
  knlbucket *B = nullptr;
  for (knlbucket &E : KNLProvBucket) {
    if (E.OS == OS) {
      B = &E;
      break;
    }
    if (E.OS == 0) {
      E.OS = OS;
      KNLClear(&E.NL);
      E.LastFlushTime = KSched.Time;
      B = &E;
      break;
    }
  }
  if (B == nullptr)
    return FAILURE;
  // An empty bucket restarts its clock, so the waiting time runs from the first node of the new
  // batch and not from the last flush.
  if (__KNLActionCount(&B->NL) == 0)
    B->LastFlushTime = KSched.Time;
  const int Count = __KNLActionCount(&Nodes);
  for (int I = 0; I < Count; I++)
    KNLAdd(&B->NL, Nodes.Array[I].N, 1);
  return SUCCESS;
}

// Submits each bucket whose waiting time is over as one request. Failures are only logged, and the
// call returns SUCCESS regardless.
int KNLProvisionFlushBuckets()
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  for (knlbucket &B : KNLProvBucket) {
    if (B.OS == 0)
      break;
    if (__KNLActionCount(&B.NL) == 0)
      continue;
    // With a waiting time of 60, a batch begun at 1000 is held at 1059 and sent at 1060.
    if (B.LastFlushTime > 0 &&
        static_cast<long>(KSched.Time - B.LastFlushTime) < KSched.AggregateNodeActionsTime)
      continue;
    std::string Names;
    B.NL.ToString(0, ",", '\0', 1, Names);
    // The first node and its RM stand for the whole batch in the request.
    knode_t *First = B.NL.Array[0].N;
    const char *OSName = (B.OS > 0 && B.OS < KMAX_ATTR) ? KAList[keOpsys][B.OS] : "";
    char EMsg[KMAX_LINE] = "";
    if (KNodeOpsNodeModify(First, nullptr, Names.c_str(), First->RM, knaOS, OSName, FALSE, kSet,
                           EMsg, nullptr) == FAILURE) {
      KLOG(3, fSTRUCT, klWARNING, "cannot provision nodes '%s' to OS '%s' (%s)\n", Names.c_str(),
           OSName, EMsg);
      // Nodes and time stay as they are, so the next flush tries this batch again without a new
      // wait.
      continue;
    }
    KNLClear(&B.NL);
    B.LastFlushTime = KSched.Time;
  }
  return SUCCESS;
}
