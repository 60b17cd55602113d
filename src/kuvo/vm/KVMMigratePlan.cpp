// Planning and performing migrations (include/KVMMigrate.h): which machines are on their
// way, which nodes and machines take part, the throttle, the planning loop of one policy,
// and the submission of the decisions as VM-migrate jobs.
#include "KVMMigrate.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "KJobFind.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeReqAttr.h"
#include "KReqCheck.h"
#include "KSysJobSubmit.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUTimer.h"
#include "KVM.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Logs and publishes why V may not migrate.
void KVMMigratePlanNotEligible(const kvm_t *V, const std::string &Reason)
{
  // Reason is appended with no separator, so callers pass it with its own leading space and
  // brackets.
  const std::string Text = std::string("VM '") + V->VMID + "' not eligible for migration" + Reason;
  KLOG(7, fMIGRATE, klTRACE3, "%s\n", Text.c_str());
  KLOGPUBLISH(KWM_VM_MIGRATE_END_ERROR, V->VMID, Text.c_str());
}

} // namespace

// Accepts a job only when it is a generic system job whose template action is migrate and which
// names both a machine and a destination node. The generic type alone is not enough. J may be
// null, and after TRUE a caller can read J->System->VMDestinationNode without checking the
// pointers again, as KVMGetCurrentDestination does.
kbool_t KVMJobIsVMMigrate(const kjob_t *J)
{
  if (J == nullptr || J->System == nullptr || J->System->VMDestinationNode.empty() ||
      J->System->JobType != ksjtGeneric || J->TemplateExtensions == nullptr ||
      J->TemplateExtensions->TJobAction != ktjatMigrate || J->System->VM.empty())
    return FALSE;
  return TRUE;
}

// Looks first at the machine's submitted jobs, then at the decisions planned in this pass, so a
// real migrate job wins over a planned one. IntendedMigrations is consulted only when DstN is
// given; without DstN the answer rests on jobs alone. FAILURE means the machine has no known
// destination and is staying where it is.
int KVMGetCurrentDestination(const kvm_t *V, kln_t *IntendedMigrations, knode_t **DstN)
{
  if (DstN != nullptr)
    *DstN = nullptr;
  if (V == nullptr)
    return FAILURE;
  for (const kln_t *L = V->Action; L != nullptr; L = L->Next) {
    if (L->Name == nullptr || L->Name[0] == '\0')
      continue;
    kjob_t *J = nullptr;
    // An action may name a job that cannot be found or that does something other than migrate.
    // Neither counts, and the search goes on with the next action.
    if (KJobFind(L->Name, &J, kjsmBasic) == FAILURE || KVMJobIsVMMigrate(J) == FALSE)
      continue;
    if (DstN != nullptr)
      KNodeFind(J->System->VMDestinationNode.c_str(), DstN);
    return SUCCESS;
  }
  if (DstN != nullptr && IntendedMigrations != nullptr) {
    kln_t *Entry = nullptr;
    // QueueVMMigrate files each decision under the VMID, which is why the machine's own id is the
    // key here and the payload can be cast to a decision.
    if (KULLCheckCS(IntendedMigrations, V->VMID, &Entry) == TRUE && Entry != nullptr &&
        Entry->Ptr != nullptr) {
      *DstN = static_cast<kvm_migrate_decision_t *>(Entry->Ptr)->DstNode;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Passing no DstN keeps planned decisions out of the answer, so TRUE means that a migrate job
// already exists.
kbool_t KVMIsMigrating(const kvm_t *V)
{
  return (KVMGetCurrentDestination(V, nullptr, nullptr) == SUCCESS) ? TRUE : FALSE;
}

// There is no list of arrivals per node, so this walks the whole machine table and asks for each
// machine's destination. FAILURE also covers the plain case that nothing is on its way. With
// GetFirstOnly the walk ends at the first match, which suits callers that only need a yes or no;
// ReturnList then gets at most one entry.
int GetVMsMigratingToNode(const knode_t *N, kln_t *IntendedMigrations, kbool_t GetFirstOnly,
                          kln_t **ReturnList)
{
  if (N == nullptr || KSched.VMTable == nullptr)
    return FAILURE;
  bool Found = false;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *O = nullptr;
  while (KUHTIterate(KSched.VMTable, nullptr, &O, nullptr, &Iter) == SUCCESS) {
    kvm_t *V = static_cast<kvm_t *>(O);
    knode_t *Dst = nullptr;
    if (V == nullptr || KVMGetCurrentDestination(V, IntendedMigrations, &Dst) == FAILURE ||
        Dst != N)
      continue;
    Found = true;
    if (ReturnList != nullptr)
      KULLAdd(ReturnList, V->VMID, V, nullptr, nullptr);
    if (GetFirstOnly == TRUE)
      return SUCCESS;
  }
  return Found ? SUCCESS : FAILURE;
}

// The flag checks come first and hold whatever the load is. MigrateToZeroLoadNodes lifts only the
// last condition, the one about reported load.
kbool_t NodeAllowsVMMigration(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  if (bmisset(&N->Flags, knfNoVMMigrations) == TRUE) {
    KLOG(7, fMIGRATE, klTRACE3, "Node '%s' does not allow migration (NoVMMigrations flag)\n",
         N->Name);
    return FALSE;
  }
  if (bmisset(&N->IFlags, knifVMEnabled) == FALSE) {
    KLOG(7, fMIGRATE, klTRACE3, "Node '%s' does not allow migration (node is not vm enabled)\n",
         N->Name);
    return FALSE;
  }
  if (KSched.MigrateToZeroLoadNodes == TRUE)
    return TRUE;
  // Both signs of activity are required: a non-zero load and available memory that differs from
  // the configured memory. A node with Load 0.5 but 8000 available of 8000 configured is still
  // refused as reporting no load.
  if (N->Load != 0.0 && N->ARes.Mem != N->CRes.Mem)
    return TRUE;
  KLOG(7, fMIGRATE, klTRACE3, "Node '%s' does not allow migration (no load reported)\n",
       N->Name);
  return FALSE;
}

// The order of the checks matters, because a manual migration leaves halfway: it must pass the
// flag, life-cycle, active OS and tracking job checks, but not the resource and state checks that
// follow. Refusals for a migration already under way or for an unsuitable tracking job are silent;
// the others are logged and published.
kbool_t VMIsEligibleForMigration(const kvm_t *V, kbool_t IsManualMigration)
{
  if (V == nullptr)
    return FALSE;
  if (bmisset(&V->Flags, kvmfCanMigrate) == FALSE) {
    KVMMigratePlanNotEligible(V, std::string(" (") + KVMFlags[kvmfCanMigrate] +
                                     " flag is not set)");
    return FALSE;
  }
  if (KVMIsMigrating(V) == TRUE)
    return FALSE;
  if (bmisset(&V->Flags, kvmfInitializing) == TRUE || bmisset(&V->Flags, kvmfDestroyed) == TRUE ||
      bmisset(&V->Flags, kvmfDestroyPending) == TRUE) {
    KVMMigratePlanNotEligible(V, " (being initialized or destroyed)");
    return FALSE;
  }
  if (V->ActiveOS <= 0) {
    KVMMigratePlanNotEligible(V, " (no active OS found)");
    return FALSE;
  }
  // The machine must be carried by a tracking job that is starting or running; one without such a
  // job is left alone.
  if (V->TrackingJ == nullptr ||
      (V->TrackingJ->State != kjsStarting && V->TrackingJ->State != kjsRunning))
    return FALSE;
  if (IsManualMigration == TRUE)
    return TRUE;
  // Refused only when both values are missing. A machine with 0 procs and 4096 memory passes.
  if (V->CRes.Procs <= 0 && V->CRes.Mem <= 0) {
    KVMMigratePlanNotEligible(V, " (no configured procs and/or memory)");
    return FALSE;
  }
  if (V->State == knsUnknown) {
    KVMMigratePlanNotEligible(V, " (state is unknown)");
    return FALSE;
  }
  return TRUE;
}

// Returns how many more migrations this pass may start: -1 for no limit, 0 for none. Manual
// requests and a throttle of zero or less are unlimited. Migrations that already have a job use up
// the throttle: with a throttle of 3 and 2 machines on their way, 1 is left.
int CalculateMaxVMMigrations(kbool_t IsManual)
{
  if (IsManual == TRUE || KSched.VMMigrateThrottle <= 0)
    return -1;
  int Left = KSched.VMMigrateThrottle;
  if (KSched.VMTable == nullptr)
    return Left;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *O = nullptr;
  while (KUHTIterate(KSched.VMTable, nullptr, &O, nullptr, &Iter) == SUCCESS) {
    // Left drops only for a migrating machine, and the walk stops once it reaches 0. That also
    // keeps the result from going down to -1, which callers would read as unlimited.
    if (O != nullptr && KVMIsMigrating(static_cast<kvm_t *>(O)) == TRUE && --Left <= 0)
      return 0;
  }
  return Left;
}

// Deletes the wrapper items and the array, then clears the caller's pointer, so a second call does
// nothing. Count must be the number of filled slots, since slots beyond it are uninitialized. The
// usage entries the items point to still belong to the load table.
void KVMMigrateFreeNodeList(knode_migrate_t ***NodeList, int Count)
{
  if (NodeList == nullptr || *NodeList == nullptr)
    return;
  for (int I = 0; I < Count; I++)
    delete (*NodeList)[I];
  delete[] *NodeList;
  *NodeList = nullptr;
}

void KVMMigrateFreeVMList(kvm_migrate_t ***VMList, int Count)
{
  if (VMList == nullptr || *VMList == nullptr)
    return;
  for (int I = 0; I < Count; I++)
    delete (*VMList)[I];
  delete[] *VMList;
  *VMList = nullptr;
}

// Turns the load table into an array that can be sorted. The outputs are cleared before the
// arguments are checked, so a caller sees an empty list after any failure. Each item points to the
// same usage entry as the table, so a load change made through one is seen through the other.
int NodesHashToList(KVMUsageTable *NodeLoads, knode_migrate_t ***NodeList, int *NodeCount)
{
  if (NodeList != nullptr)
    *NodeList = nullptr;
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (NodeLoads == nullptr || NodeList == nullptr || NodeCount == nullptr || NodeLoads->empty())
    return FAILURE;
  auto **List = new (std::nothrow) knode_migrate_t *[NodeLoads->size()];
  if (List == nullptr)
    return FAILURE;
  int Count = 0;
  for (auto &[Name, U] : *NodeLoads) {
    knode_t *N = nullptr;
    // Table entries without usage or without a matching node are passed over, so Count may end up
    // smaller than the allocated size, even 0 with SUCCESS.
    if (U == nullptr || KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr)
      continue;
    auto *Item = new (std::nothrow) knode_migrate_t{N, U};
    if (Item == nullptr) {
      // Only the Count slots filled so far are valid to delete.
      KVMMigrateFreeNodeList(&List, Count);
      return FAILURE;
    }
    List[Count++] = Item;
  }
  *NodeList = List;
  *NodeCount = Count;
  return SUCCESS;
}

// Builds the sortable list of machines on N, with the same output and ownership rules as
// NodesHashToList. A machine without an entry in VMLoads is kept with a null Usage rather than
// dropped.
int __VMsOnNodeToList(const knode_t *N, KVMUsageTable *VMLoads, kvm_migrate_t ***VMList,
                      int *VMCount)
{
  if (VMList != nullptr)
    *VMList = nullptr;
  if (VMCount != nullptr)
    *VMCount = 0;
  if (N == nullptr || VMLoads == nullptr || VMList == nullptr || VMCount == nullptr ||
      N->VMList == nullptr)
    return FAILURE;
  int Slots = 0;
  // Counts every link, including those without a machine, so the array is large enough whatever
  // the second walk skips.
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next)
    Slots++;
  auto **List = new (std::nothrow) kvm_migrate_t *[Slots];
  if (List == nullptr)
    return FAILURE;
  int Count = 0;
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    kvm_t *V = static_cast<kvm_t *>(L->Ptr);
    if (V == nullptr)
      continue;
    auto It = VMLoads->find(V->VMID);
    auto *Item = new (std::nothrow)
        kvm_migrate_t{V, (It != VMLoads->end()) ? It->second : nullptr};
    if (Item == nullptr) {
      KVMMigrateFreeVMList(&List, Count);
      return FAILURE;
    }
    List[Count++] = Item;
  }
  *VMList = List;
  *VMCount = Count;
  return SUCCESS;
}

// Has the shape the list functions expect of a payload destructor. It frees the decision only, not
// the machine or nodes it points to.
int KVMMigrateFreeDecision(void **P)
{
  if (P != nullptr) {
    delete static_cast<kvm_migrate_decision_t *>(*P);
    *P = nullptr;
  }
  return SUCCESS;
}

// Records a decision without submitting anything. Once the add succeeds the list owns the record
// and frees it through KVMMigrateFreeDecision; if the add fails it is deleted here. V->N is stored
// as the source so that the consolidation teardown can find the decisions that belong to one node.
int QueueVMMigrate(kvm_t *V, knode_t *DstNode, KVMMigrationPolicyEnum MigrationType,
                   int *MaxMigrations, kln_t **IntendedMigrations)
{
  if (V == nullptr || DstNode == nullptr || MaxMigrations == nullptr ||
      IntendedMigrations == nullptr)
    return FAILURE;
  auto *D = new (std::nothrow) kvm_migrate_decision_t{V, V->N, DstNode, MigrationType};
  if (D == nullptr)
    return FAILURE;
  if (KULLAdd(IntendedMigrations, V->VMID, D, nullptr, KVMMigrateFreeDecision) == FAILURE) {
    delete D;
    return FAILURE;
  }
  // Only a positive budget is counted down. An unlimited budget of -1 stays -1, and 0 is never
  // passed.
  if (*MaxMigrations > 0)
    (*MaxMigrations)--;
  return SUCCESS;
}

int FreeVMMigrationDecisions(kln_t **IntendedMigrations)
{
  if (IntendedMigrations != nullptr)
    KULLFree(IntendedMigrations, KVMMigrateFreeDecision);
  return SUCCESS;
}

// Runs one policy over all source nodes. For each source it sorts the machines, picks a
// destination for each eligible one, shifts the projected load and queues a decision. The loads,
// the budget and the decision list belong to the caller and carry over to a following pass. The
// policy's callbacks decide the order, when to stop and which nodes to skip.
int __PlanTypedVMMigrations(KVMMigrationPolicyEnum MigrationType, int *MaxMigrations,
                            KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                            kln_t **IntendedMigrations, char *EMsg)
{
  kvm_migrate_policy_if_t **Table = nullptr;
  __GetVMMigrationPoliciesTable(&Table);
  // The table has kvmmpLAST + 1 slots, so kvmmpLAST itself is a valid index. A null slot means
  // that the policy has not been registered.
  if (MaxMigrations == nullptr || IntendedMigrations == nullptr || NodeLoads == nullptr ||
      VMLoads == nullptr || MigrationType < 0 || MigrationType > kvmmpLAST ||
      Table[MigrationType] == nullptr)
    return FAILURE;
  const kvm_migrate_policy_if_t *P = Table[MigrationType];
  knode_migrate_t **Nodes = nullptr;
  int NodeCount = 0;
  if (NodesHashToList(NodeLoads, &Nodes, &NodeCount) == FAILURE)
    return SUCCESS; // no node takes part
  // The callbacks return a negative number when A goes first, which the lambda turns into the
  // less-than test std::stable_sort wants. Being stable, the sort leaves nodes in their previous
  // order when the policy states no preference.
  std::stable_sort(Nodes, Nodes + NodeCount, [P](knode_migrate_t *A, knode_migrate_t *B) {
    return P->OrderNodes(&A, &B) < 0;
  });
  for (int NI = 0; NI < NodeCount; NI++) {
    knode_migrate_t *Src = Nodes[NI];
    // Zero means the budget is spent; the unlimited -1 never matches.
    if (*MaxMigrations == 0)
      break;
    // This ends the pass for all remaining nodes, not just this one, so a policy that uses it must
    // sort the nodes that need work to the front.
    if (P->MigrationsDone(NodeLoads, VMLoads, Src) == TRUE) {
      KLOG(7, fMIGRATE, klTRACE3, "done evaluating nodes for migration\n");
      break;
    }
    if (Src->N->VMList == nullptr || P->NodeSetup(NodeLoads, VMLoads, Src, IntendedMigrations) == 0)
      continue;
    kvm_migrate_t **VMs = nullptr;
    int VMCount = 0;
    if (__VMsOnNodeToList(Src->N, VMLoads, &VMs, &VMCount) == FAILURE)
      continue;
    std::stable_sort(VMs, VMs + VMCount, [P](kvm_migrate_t *A, kvm_migrate_t *B) {
      return P->OrderVMs(&A, &B) < 0;
    });
    for (int VI = 0; VI < VMCount; VI++) {
      kvm_migrate_t *Item = VMs[VI];
      kvm_t *V = Item->VM;
      // Asked again before each machine, because the previous decision has already lowered the
      // load of the source. An overcommitted node therefore gives away machines only until it is
      // relieved.
      if (*MaxMigrations == 0 ||
          P->MigrationsDoneForNode(NodeLoads, VMLoads, Src, Item) == TRUE)
        break;
      if (VMIsEligibleForMigration(V, FALSE) == FALSE)
        continue;
      const kreq_t *RQ = (V->TrackingJ != nullptr) ? V->TrackingJ->Req.Get(0) : nullptr;
      // Under the feature policy a machine whose first request is still met by its node stays;
      // only a mismatch gives a reason to move. The attribute policy below follows the same
      // pattern.
      if (MigrationType == kvmmpFeatureCheck && RQ != nullptr &&
          KReqCheckFeatures(&Src->N->FeatureBM, RQ) == SUCCESS)
        continue;
      if (MigrationType == kvmmpReqAttrCheck && RQ != nullptr &&
          KNodeCheckReqAttr(Src->N, RQ, nullptr, nullptr) == TRUE)
        continue;
      knode_t *Dst = nullptr;
      if (VMFindDestination(V, P, NodeLoads, VMLoads, *IntendedMigrations, EMsg, &Dst) ==
              FAILURE ||
          Dst == nullptr)
        continue;
      // The destination must have a load entry, since the machine's usage is about to be added to
      // it.
      auto DI = NodeLoads->find(Dst->Name);
      if (DI == NodeLoads->end() || DI->second == nullptr) {
        KLOGEVENT(KWM_HT_FIND_NODE_FAILURE, Dst->Name);
        continue;
      }
      // The usage moves at once, although nothing has been submitted, so later choices in this
      // pass see the projected loads. If the source carries 120 and the machine 30, the source
      // counts as 90 from here on.
      AddVMMigrationUsage(DI->second, Item->Usage);
      SubtractVMMigrationUsage(Src->Usage, Item->Usage);
      QueueVMMigrate(V, Dst, MigrationType, MaxMigrations, IntendedMigrations);
    }
    // Runs after the last machine of the source and may take decisions out of the list again, as
    // consolidation does when the node could not be emptied.
    P->NodeTearDown(NodeLoads, VMLoads, Src, IntendedMigrations);
    KLOG(7, fMIGRATE, klTRACE3, "done evaluating node '%s' for migration\n", Src->N->Name);
    KVMMigrateFreeVMList(&VMs, VMCount);
  }
  KVMMigrateFreeNodeList(&Nodes, NodeCount);
  return SUCCESS;
}

// Only fills IntendedMigrations; PerformVMMigrations submits the result. The limit is worked out
// before the loads, so an exhausted throttle returns SUCCESS without calculating them.
int PlanVMMigrations(KVMMigrationPolicyEnum MigrationType, kbool_t IsManual,
                     kln_t **IntendedMigrations)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  kvm_migrate_policy_if_t **Table = nullptr;
  __GetVMMigrationPoliciesTable(&Table);
  if (IntendedMigrations == nullptr || MigrationType < 0 || MigrationType > kvmmpLAST ||
      Table[MigrationType] == nullptr)
    return FAILURE;
  int Max = CalculateMaxVMMigrations(IsManual);
  if (Max != -1)
    KLOG(7, fMIGRATE, klTRACE3, "%d migration%s allowed this pass\n", Max, (Max == 1) ? "" : "s");
  if (Max == 0)
    return SUCCESS;
  KVMUsageTable NodeLoads, VMLoads;
  if (CalculateNodeAndVMLoads(&NodeLoads, &VMLoads) == FAILURE) {
    KLOG(7, fMIGRATE, klTRACE3, "failed to calculate load for nodes and VMs\n");
    // Both tables are released here as well, since a failed calculation may have left entries
    // behind.
    FreeVMMigrationUsage(&NodeLoads);
    FreeVMMigrationUsage(&VMLoads);
    return FAILURE;
  }
  char EMsg[KMAX_LINE] = "";
  // Consolidation first relieves overcommitted nodes. Both passes share Max, the loads and the
  // list: with 5 allowed and 2 used for relief, 3 remain for emptying nodes, and the second pass
  // starts from the loads the first one projected.
  if (MigrationType == kvmmpConsolidation)
    __PlanTypedVMMigrations(kvmmpConsolidationOvercommit, &Max, &NodeLoads, &VMLoads,
                            IntendedMigrations, EMsg);
  __PlanTypedVMMigrations(MigrationType, &Max, &NodeLoads, &VMLoads, IntendedMigrations, EMsg);
  FreeVMMigrationUsage(&NodeLoads);
  FreeVMMigrationUsage(&VMLoads);
  return SUCCESS;
}

// Once both pointers are known to be valid, the list is consumed on every path, whether or not
// anything is submitted, so callers must not use the decisions afterwards.
int PerformVMMigrations(kln_t **IntendedMigrations, int *NumberPerformed,
                        const char *MigrationCause)
{
  if (NumberPerformed != nullptr)
    *NumberPerformed = 0;
  if (NumberPerformed == nullptr || IntendedMigrations == nullptr)
    return FAILURE;
  if (*IntendedMigrations == nullptr || KULLGetCount(*IntendedMigrations) == 0) {
    FreeVMMigrationDecisions(IntendedMigrations);
    return SUCCESS;
  }
  // Monitor and test mode count as success with 0 performed, whereas disabled decisions below are
  // reported as FAILURE.
  if (KSched.Mode == ksmMonitor || KSched.Mode == ksmTest) {
    KLOG(7, fMIGRATE, klTRACE3, "migration disabled in monitor mode\n");
    FreeVMMigrationDecisions(IntendedMigrations);
    return SUCCESS;
  }
  if (KSched.DisableVMDecisions == TRUE) {
    KLOG(7, fMIGRATE, klTRACE3, "VM migration decisions are disabled\n");
    FreeVMMigrationDecisions(IntendedMigrations);
    return FAILURE;
  }
  const std::string Reason =
      std::string("Reason for migration: ") +
      ((MigrationCause != nullptr && MigrationCause[0] != '\0') ? MigrationCause : "UNKNOWN");
  int Done = 0;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(*IntendedMigrations, &Iter, &P) == SUCCESS) {
    auto *D = static_cast<kvm_migrate_decision_t *>(P);
    if (D == nullptr || D->VM == nullptr || D->DstNode == nullptr) {
      KLOGEVENT(KWM_IMPROPER_VM_MIGRATION_DECISION);
      continue;
    }
    std::string EMsg;
    // A refused submission is published and logged but does not stop the others. Of 3 decisions
    // with 1 refused, NumberPerformed becomes 2 and the function still returns SUCCESS.
    if (KUSubmitVMMigrationJob(D->VM, D->DstNode, nullptr, nullptr, Reason.c_str(), EMsg,
                               false) == SUCCESS) {
      Done++;
      continue;
    }
    KLOGPUBLISH(KWM_VM_MIGRATE_SUBMIT, D->VM->VMID, EMsg.c_str());
    KLOGEVENT(KWM_CANNOT_SUBMIT_VM_MIGRATION_JOB, D->VM->VMID);
  }
  *NumberPerformed = Done;
  FreeVMMigrationDecisions(IntendedMigrations);
  return SUCCESS;
}
