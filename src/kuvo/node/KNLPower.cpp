// Power requests for node lists (include/KNLPower.h).
#include "KNLPower.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KJobDir.h"
#include "KNL.h"
#include "KNode.h"
#include "KObjectEvent.h"
#include "KRsvDir.h"
#include "KNodeJob.h"
#include "KNLAction.h"
#include "KNodeStatus.h"
#include "KString.h"
#include "KSysJob.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"
#include "KVMDir.h"

// KNLIssueJobPreempt sizes its job array with this value and hands the same value to KNLGetJobList
// as the limit, so one call never preempts more jobs than this.
#define KNLPOWER_MAX_PREEMPT 25600 // jobs one power-off may preempt

// Each array element is a pointer to the head of a linked list, so a slot is read as kln_t **
// throughout. Slot J belongs to the node at position J of NodeList.
kpoweroff_req_t::kpoweroff_req_t()
{
  KNLClear(&NodeList);
  KUArrayListCreate(&Dependencies, sizeof(kln_t *), 10);
}

kpoweroff_req_t::~kpoweroff_req_t()
{
  // The walk covers the array's capacity rather than NumItems, because the migration step writes
  // slots directly and NumItems is set only afterwards. Empty slots are passed over.
  for (int I = 0; I < Dependencies.ArraySize; I++) {
    kln_t **L = static_cast<kln_t **>(KUArrayListGet(&Dependencies, I));
    if (L != nullptr && *L != nullptr)
      KULLFree(L, nullptr);
  }
  KUArrayListFree(&Dependencies);
}

static void __KNLPowerSay(std::string *Response, const std::string &Line)
{
  if (Response != nullptr)
    *Response += Line;
}

static const char *__KNLPowerWord(KPowerStateEnum PState)
{
  return (PState == kpowOn) ? "on" : "off";
}

// The slot of dependency list J of Req (null outside the array's capacity).
static kln_t **__KNLPowerDepSlot(karray_t *Deps, int J)
{
  return static_cast<kln_t **>(KUArrayListGet(Deps, J));
}

// Builds the list of nodes that need the change, clears them of work when a power-off is forced,
// then submits the system jobs. Every step works on the same Req, whose node list and dependency
// lists must stay aligned. A request in which every node is skipped returns SUCCESS and submits
// nothing.
int KNLSetPower(const char *Auth, const karray_t *NodeList, KPowerStateEnum PState,
                const kbitmap_t *CFlags, std::string *Response, ksysjob_t **SysJobArray,
                int SysJobArraySize)
{
  if (NodeList == nullptr || NodeList->NumItems <= 0) {
    __KNLPowerSay(Response, "No nodes specified\n");
    return FAILURE;
  }
  if (SysJobArray != nullptr) {
    if (SysJobArraySize <= 0)
      return FAILURE;
    // Ended before any work is done, so a caller that reads the array after a failure or an empty
    // request finds no jobs in it.
    SysJobArray[0] = nullptr;
  }
  kpoweroff_req_t Req;
  int Count = 0;
  if (KNLPowerBuildActionReqList(&Req, NodeList, PState, CFlags, &Count, Response) == FAILURE) {
    __KNLPowerSay(Response, "Could not build action list\n");
    return FAILURE;
  }
  if (Count == 0) {
    std::string Line;
    KStringSetF(Line, "No nodes to power %s\n", __KNLPowerWord(PState));
    __KNLPowerSay(Response, Line);
    return SUCCESS;
  }
  // Only the force flag is passed on to the system jobs. Other flags in CFlags are used by the
  // skip filter at most.
  kbitmap_t MCMFlags;
  if (CFlags != nullptr && bmisset(CFlags, kcmForce) == TRUE) {
    Req.ForceSpecified = true;
    bmset(&MCMFlags, kcmForce);
    if (PState == kpowOff) {
      KNLIssueJobPreempt(&Req.NodeList);
      // Nodes whose machines cannot move leave the request; the others still go.
      KNLPowerOffPerformMigrationOfJobs(&Req, Count, Response);
      // The migration step removes failed nodes from the list, so the earlier count would be too
      // high for job generation.
      Count = KNLCount(&Req.NodeList);
    }
  }
  return KNLGeneratePowerActionSystemJobs(&Req, PState, Count, Auth, &MCMFlags, Response,
                                          SysJobArray, SysJobArraySize);
}

// Fills Req->NodeList with the nodes that pass the skip filter and stores their number in
// *sindexP. A skipped node only adds a line to Response, so one node already in the wanted state
// does not stop the others.
int KNLPowerBuildActionReqList(kpoweroff_req_t *Req, const karray_t *NodeList,
                               KPowerStateEnum PState, const kbitmap_t *CFlags, int *sindexP,
                               std::string *Response)
{
  if (sindexP == nullptr || Req == nullptr || NodeList == nullptr)
    return FAILURE;
  *sindexP = 0;
  int Count = 0;
  for (int I = 0; I < NodeList->NumItems; I++) {
    knode_t *N = static_cast<knode_t *>(KUArrayListGetPtr(NodeList, I));
    if (N == nullptr)
      continue;
    std::string Line;
    if (!N->JMap.empty()) {
      KStringSetF(Line,
                  "Failure changing power state on node '%s', because active jobs are currenly "
                  "running.\n",
                  N->Name);
      __KNLPowerSay(Response, Line);
      return FAILURE;
    }
    bool Skip = false;
    std::string Reason;
    __KNLCheckNodeSkipFilter(N, PState, CFlags, &Skip, &Reason);
    if (Skip) {
      KStringSetF(Line, "Ignoring node %s: %s\n", N->Name, Reason.c_str());
      __KNLPowerSay(Response, Line);
      continue;
    }
    // Count is the write position and advances only for accepted nodes, so the list has no gaps.
    // For A, B, C with B skipped, A lands at 0, C at 1, and the list is ended at 2.
    KNLSetNodeAtIndex(&Req->NodeList, Count, N);
    KNLSetTCAtIndex(&Req->NodeList, Count, 1);
    Count++;
  }
  KNLTerminateAtIndex(&Req->NodeList, Count);
  *sindexP = Count;
  return SUCCESS;
}

// Decides whether a node is left out and why. The return value only reports null arguments; the
// decision is in *ShouldSkip. The tests run from the cheapest to the most specific, and the first
// match supplies the reason.
int __KNLCheckNodeSkipFilter(const knode_t *N, KPowerStateEnum PState, const kbitmap_t *CFlags,
                             bool *ShouldSkip, std::string *SkipReason)
{
  if (N == nullptr || ShouldSkip == nullptr || SkipReason == nullptr)
    return FAILURE;
  *ShouldSkip = false;
  *SkipReason = "unknown";
  const bool On = (PState == kpowOn);
  if (N->PowerState == PState) {
    *ShouldSkip = true;
    *SkipReason = On ? "already ON" : "already OFF";
    return SUCCESS;
  }
  const KSystemJobTypeEnum Wanted = On ? ksjtPowerOn : ksjtPowerOff;
  // A pending job of the wanted type means the same change was already requested, so a repeated
  // request does not submit a second one. Action entries whose job can no longer be found are
  // ignored.
  for (kln_t *A = N->Action; A != nullptr; A = A->Next) {
    kjob_t *J = nullptr;
    if (A->Name != nullptr && KJobDirFind(A->Name, &J, kjsmBasic) == SUCCESS && J != nullptr &&
        KJobDirGetSystemType(J) == Wanted) {
      *ShouldSkip = true;
      *SkipReason = On ? "power ON in process" : "power OFF in process";
      return SUCCESS;
    }
  }
  // Without force a power-off leaves running work alone; with force the machines are
  // migrated and the jobs preempted first.
  const bool Force = (CFlags != nullptr && bmisset(CFlags, kcmForce) == TRUE);
  if (!On && !Force) {
    if (KULLGetCount(N->VMList) > 0 || N->VMCount > 0) {
      *ShouldSkip = true;
      *SkipReason = "has active VMs running";
    } else if (KNodeCheckAllocation(N) == TRUE) {
      *ShouldSkip = true;
      *SkipReason = "has active jobs running";
    }
  }
  return SUCCESS;
}

int KNLIssueJobPreempt(const knl_t *NL)
{
  // The array starts out filled with nulls, and the loop below stops at the first null, so Count
  // is not needed to find the end.
  std::vector<kjob_t *> JList(KNLPOWER_MAX_PREEMPT, nullptr);
  int Count = 0;
  long PH = 0;
  KNLGetJobList(NL, &PH, JList.data(), &Count, KNLPOWER_MAX_PREEMPT);
  for (int I = 0; I < KNLPOWER_MAX_PREEMPT && JList[I] != nullptr; I++)
    KRsvDirJobPreempt(JList[I], nullptr, nullptr, "node powered off", kppNONE, TRUE, nullptr, nullptr,
                nullptr);
  return SUCCESS;
}

// Migrates machines off the listed nodes and reports each node that could not be vacated. FAILURE
// means at least one node was dropped; the rest remain in Req with their dependencies, which is
// why KNLSetPower continues regardless of the result.
int KNLPowerOffPerformMigrationOfJobs(kpoweroff_req_t *Req, int NumItems,
                                      std::string *Response)
{
  if (Req == nullptr || NumItems < 0)
    return FAILURE;
  // Room for every node of the list even when NumItems says fewer: a failed node is never
  // written past the end.
  const int Room = std::max(NumItems, KNLCount(&Req->NodeList));
  // The extra element holds the null that ends the list of failed nodes, even when every node
  // fails.
  std::vector<knode_t *> Failed(Room + 1, nullptr);
  if (KUArrayListResize(&Req->Dependencies, NumItems + 1) == FAILURE)
    return FAILURE;
  int End = 0;
  KPowerOffSubmitMigrationJobs(&Req->NodeList, &Req->Dependencies, Failed.data(), &End);
  Req->Dependencies.NumItems = End;
  for (int I = 0; Failed[I] != nullptr; I++) {
    std::string Line;
    KStringSetF(Line,
                "evacuation of jobs/VMs failed for node %s: unable to migrate VMs away from "
                "node\n",
                Failed[I]->Name);
    __KNLPowerSay(Response, Line);
  }
  return (Failed[0] == nullptr) ? SUCCESS : FAILURE;
}

// Cancels the migration jobs of Deps and frees the list.
static void __KNLPowerCancelDeps(kln_t **Deps)
{
  kln_t *Iter = nullptr;
  void *P = nullptr;
  // The payload of each entry is the migration job itself, stored by __KNLPowerMigrateNode, so no
  // lookup by name is needed. The jobs are cancelled before the list that leads to them is freed.
  while (KULLIteratePayload(*Deps, &Iter, &P) == TRUE)
    KJobDirCancel(static_cast<kjob_t *>(P), "poweroff cancel\n", FALSE, nullptr, nullptr);
  KULLFree(Deps, nullptr);
}

// Submits the migrations of N's machines into *Deps. FAILURE when a machine has no
// destination or a submission fails (jobs already submitted stay in *Deps).
static int __KNLPowerMigrateNode(knode_t *N, kln_t **Deps)
{
  kln_t *Moving = nullptr;
  // Machines already on the move are collected first and skipped below, so they do not get a
  // second migration job.
  KUGetMigratingVMs(N, &Moving);
  struct Move {
    kvm_t *V;
    knode_t *Dst;
  };
  std::vector<Move> Moves;
  bool Found = true;
  // Destinations for all machines are looked up before anything is submitted. If the third of
  // three machines has nowhere to go, the first two are not moved either.
  for (kln_t *L = N->VMList; L != nullptr && Found; L = L->Next) {
    kvm_t *V = static_cast<kvm_t *>(L->Ptr);
    if (V == nullptr || KULLCheckCS(Moving, V->VMID, nullptr) == TRUE)
      continue;
    knode_t *Dst = nullptr;
    char EMsg[KMAX_LINE] = "";
    if (KVMDirFindDestinationSingleRun(V, EMsg, &Dst) == FAILURE || Dst == nullptr)
      Found = false;
    else
      Moves.push_back({V, Dst});
  }
  KULLFree(&Moving, nullptr);
  if (!Found)
    return FAILURE;
  for (const Move &M : Moves) {
    // With VM decisions disabled, the first intended move is recorded as an event and the node
    // counts as failed, so it is not powered off with its machines still on it.
    if (KSched.DisableVMDecisions == TRUE) {
      std::string Msg;
      KStringSetF(Msg, "Intended: migrate VM %s to node %s to vacate node %s", M.V->VMID,
                  M.Dst->Name, N->Name);
      KOWriteEvent(M.V, kxoxVM, krelVMMigrate, Msg.c_str(), nullptr, nullptr);
      return FAILURE;
    }
    KVMDirAddGEvent(M.V, "power_migrate", 0, "VM migration submitted.");
    kjob_t *MJ = nullptr;
    std::string EMsg;
    if (KJobDirSubmitVMMigrationJob(M.V, M.Dst, nullptr, &MJ, nullptr, EMsg, false) == FAILURE ||
        MJ == nullptr)
      return FAILURE;
    // The name is what the power job later waits for, and the pointer is what a cancellation uses,
    // so both are stored.
    KULLAdd(Deps, MJ->Name, MJ, nullptr, nullptr);
    if (MJ->System != nullptr)
      KStringSetF(MJ->System->RecordEventInfo, "move away from node %s before poweroff",
                  (M.V->N != nullptr) ? M.V->N->Name : N->Name);
  }
  return SUCCESS;
}

// Tries every node, then removes the failed ones from NL. FailedNodes needs room for all nodes
// plus a closing null. With A, B, C and B failing, NL becomes A, C, slots 0 and 1 hold the lists
// of A and C, FailedNodes holds B, and *OutNLEnd is 2.
int KPowerOffSubmitMigrationJobs(knl_t *NL, karray_t *OutListOfLists, knode_t **FailedNodes,
                                 int *OutNLEnd)
{
  if (NL == nullptr || OutListOfLists == nullptr || FailedNodes == nullptr || OutNLEnd == nullptr)
    return FAILURE;
  const int Count = KNLCount(NL);
  std::vector<kln_t *> Lists(Count, nullptr);
  std::vector<bool> Keep(Count, true);
  int NFailed = 0;
  for (int J = 0; J < Count; J++) {
    knode_t *N = KNLReturnNodeAtIndex(NL, J);
    kln_t *Deps = nullptr;
    if (__KNLPowerMigrateNode(N, &Deps) == SUCCESS) {
      Lists[J] = Deps;
      continue;
    }
    // A node may fail after some of its migrations were submitted. Those are cancelled, since the
    // node stays on and need not be vacated.
    __KNLPowerCancelDeps(&Deps);
    FailedNodes[NFailed++] = N;
    Keep[J] = false;
  }
  FailedNodes[NFailed] = nullptr;

  // The remaining nodes and their lists move up together, so position J of both still
  // belongs to one node.
  int Out = 0;
  for (int J = 0; J < Count; J++) {
    if (!Keep[J])
      continue;
    // Out never exceeds J, so copying within the same list cannot overwrite an entry that is still
    // to be read.
    KNLCopyIndex(NL, Out, NL, J);
    kln_t **Slot = __KNLPowerDepSlot(OutListOfLists, Out);
    if (Slot == nullptr && KUArrayListResize(OutListOfLists, Out + 1) == SUCCESS)
      Slot = __KNLPowerDepSlot(OutListOfLists, Out);
    if (Slot != nullptr)
      *Slot = Lists[J];
    else
      KULLFree(&Lists[J], nullptr);
    Out++;
  }
  KNLTerminateAtIndex(NL, Out);
  *OutNLEnd = Out;
  return SUCCESS;
}

// Finds the machines through the node's pending actions: each action is resolved to a job, and
// migration jobs name their machine. Entries are keyed by VMID, which is what
// __KNLPowerMigrateNode searches for.
int KUGetMigratingVMs(const knode_t *N, kln_t **Out)
{
  if (N == nullptr || Out == nullptr)
    return FAILURE;
  for (kln_t *A = N->Action; A != nullptr; A = A->Next) {
    kjob_t *J = nullptr;
    if (A->Name == nullptr || KJobDirFind(A->Name, &J, kjsmBasic) == FAILURE || J == nullptr ||
        KVMDirJobIsVMMigrate(J) == FALSE || J->System == nullptr)
      continue;
    kvm_t *V = nullptr;
    if (KVMDirFind(J->System->VM.c_str(), &V) == SUCCESS && V != nullptr)
      KULLAdd(Out, V->VMID, V, nullptr, nullptr);
  }
  return SUCCESS;
}

// Turns the dependency lists into job names, submits the power jobs, and reports each one in
// Response. AggregateNodeActions chooses between one job per node and one job for the whole list.
int KNLGeneratePowerActionSystemJobs(kpoweroff_req_t *Req, KPowerStateEnum PState, int sindex,
                                     const char *Auth, const kbitmap_t *MCMFlags,
                                     std::string *Response, ksysjob_t **SysJobArray,
                                     int SysJobArraySize)
{
  if (Req == nullptr)
    return FAILURE;
  const bool On = (PState == kpowOn);
  const bool OnePerNode = (KSched.AggregateNodeActions != TRUE);

  // Job K waits for the migrations of node K. One job for all nodes waits for all of them:
  // it must not switch a node off while that node's machines are still moving.
  kpowerreq_t PR;
  for (int K = 0; K < Req->Dependencies.NumItems; K++) {
    kln_t **Slot = __KNLPowerDepSlot(&Req->Dependencies, K);
    std::vector<std::string> Names;
    for (kln_t *L = (Slot != nullptr) ? *Slot : nullptr; L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        Names.emplace_back(L->Name);
    // With lists {m1} and {m2, m3}, per-node jobs get two entries, while an aggregated job gets
    // the single entry {m1, m2, m3}. A node without migrations still adds an empty entry in
    // per-node mode, which keeps index K matched to node K.
    if (OnePerNode || PR.Dependencies.empty())
      PR.Dependencies.push_back(std::move(Names));
    else
      PR.Dependencies[0].insert(PR.Dependencies[0].end(), Names.begin(), Names.end());
  }

  karray_t Jobs;
  KUArrayListCreate(&Jobs, sizeof(kjob_t *), (sindex > 0) ? sindex : 1);
  const int RC = KJobDirGenerateSystemJobs(Auth, nullptr, &Req->NodeList,
                                           On ? ksjtPowerOn : ksjtPowerOff,
                                           On ? "poweron" : "poweroff", -1, nullptr, &PR, FALSE,
                                           OnePerNode ? TRUE : FALSE, MCMFlags, &Jobs);
  if (RC == FAILURE) {
    KUArrayListFree(&Jobs);
    std::string Line;
    KStringSetF(Line, "ERROR:    power %s request failed\n", __KNLPowerWord(PState));
    __KNLPowerSay(Response, Line);
    return FAILURE;
  }
  int Stored = 0;
  for (int I = 0; I < Jobs.NumItems; I++) {
    kjob_t *J = static_cast<kjob_t *>(KUArrayListGetPtr(&Jobs, I));
    if (J == nullptr)
      continue;
    std::string Hosts;
    KUNLToRangeString(&J->ReqHList, nullptr, 0, false, false, Hosts);
    std::string Line;
    KStringSetF(Line, "submitted job %s for node '%s'\n", J->Name, Hosts.c_str());
    __KNLPowerSay(Response, Line);
    // Jobs beyond the array's size are still submitted and reported in Response; they are just not
    // returned here.
    if (SysJobArray != nullptr && Stored < SysJobArraySize)
      SysJobArray[Stored++] = J->System;
  }
  // The closing null is written only when there is room. An array of size 2 that receives two jobs
  // has no terminator, so the caller must also stop at its size.
  if (SysJobArray != nullptr && Stored < SysJobArraySize)
    SysJobArray[Stored] = nullptr;
  KUArrayListFree(&Jobs);
  return SUCCESS;
}
