// Migration policies and their orderings (include/KVMMigrate.h): one table of callbacks per
// policy, registered once at start-up.
#include "KVMMigrate.h"

#include <new>
#include <string>
#include <vector>

#include "KGMetric.h"
#include "KLog.h"
#include "KNodeOC.h"
#include "KULL.h"
#include "KVM.h"
#include "kuvo-global.h"

namespace {

// Indexed by policy type. A null slot marks an unregistered policy, which the planning functions
// reject.
kvm_migrate_policy_if_t *VMMigrationPoliciesTable[kvmmpLAST + 1] = {};

// Negative when A should come first because it is the larger value.
int KVMMigratePolicyLargerFirst(double A, double B)
{
  // Equal values give 0, which lets the callers move on to their next criterion.
  return (A > B) ? -1 : (A < B) ? 1 : 0;
}

// Compares two nodes on their four ratios; Larger puts the larger ratio first.
int KVMMigratePolicyByLoad(const knode_migrate_t *A, const knode_migrate_t *B, bool Larger)
{
  // The order of this array is the priority: memory load, processor load, allocated memory,
  // allocated processors. The first ratio that differs decides. With memory equal at 0.5 and
  // processor load at 0.8 against 0.3, A comes first if Larger is set and B otherwise.
  double (*const Ratios[])(const knode_t *, const kvm_migrate_usage_t *) = {
      KVMMigrateMemLoadRatio, KVMMigrateProcLoadRatio, KVMMigrateAllocMemRatio,
      KVMMigrateAllocProcRatio};
  for (auto *Ratio : Ratios) {
    const int C = KVMMigratePolicyLargerFirst(Ratio(A->N, A->Usage), Ratio(B->N, B->Usage));
    if (C != 0)
      return Larger ? C : -C;
  }
  return 0;
}

// One stage of the overcommitted-first order: a breaching node first, both breaching the
// larger ratio first; 0 when the stage does not decide.
int KVMMigratePolicyBreachStage(double PA, bool BreachA, double PB, bool BreachB)
{
  if (BreachA && !BreachB)
    return -1;
  if (BreachB && !BreachA)
    return 1;
  if (BreachA && BreachB)
    return KVMMigratePolicyLargerFirst(PA, PB);
  return 0;
}

// A metric's value over the node's threshold; -999999999 when either is unset.
double KVMMigratePolicyGMetricRatio(const knode_migrate_t *I, int G)
{
  // The large negative result lies far below the breach limit of 1.0, so a metric without a value
  // or threshold never marks a node as breaching. Treating a zero threshold as unset also avoids a
  // division by zero.
  if (I->Usage->GMetric == nullptr || KGMetricSlot(I->Usage->GMetric, G) == nullptr)
    return -999999999.0;
  const double V = KGMetricSlot(I->Usage->GMetric, G)->IntervalLoad;
  const double T = KNodeGetGMetricThreshold(I->N, G);
  if (V == KGMETRIC_UNSET || T == KGMETRIC_UNSET || T == 0.0)
    return -999999999.0;
  return V / T;
}

kbool_t KVMMigratePolicyNever(KVMUsageTable *, KVMUsageTable *, knode_migrate_t *)
{
  // FALSE means not done yet, so the planning loop visits every source unless the budget runs out.
  return FALSE;
}

kbool_t KVMMigratePolicyNeverForNode(KVMUsageTable *, KVMUsageTable *, knode_migrate_t *,
                                     kvm_migrate_t *)
{
  return FALSE;
}

// The overcommit policies stop once the source is no longer overcommitted.
kbool_t KVMMigratePolicySourceRelieved(KVMUsageTable *, KVMUsageTable *, knode_migrate_t *Src)
{
  // As MigrationsDone this ends the whole pass at the first source that is not overcommitted. That
  // relies on OrderNodesOvercommit putting the breaching nodes first.
  return (NodeIsOvercommitted(Src, FALSE) == TRUE) ? FALSE : TRUE;
}

kbool_t KVMMigratePolicySourceRelievedForNode(KVMUsageTable *NL, KVMUsageTable *VL,
                                              knode_migrate_t *Src, kvm_migrate_t *)
{
  // The same test, asked before each machine, stops the loop as soon as the moves planned so far
  // have relieved the source.
  return KVMMigratePolicySourceRelieved(NL, VL, Src);
}

int KVMMigratePolicyAlways(KVMUsageTable *, KVMUsageTable *, knode_migrate_t *, kln_t **)
{
  // Any non-zero value admits the node as a source; the planning loop skips it only on 0.
  return 1;
}

int KVMMigratePolicyNothing(KVMUsageTable *, KVMUsageTable *, knode_migrate_t *, kln_t **)
{
  return SUCCESS;
}

kbool_t KVMMigratePolicyAnyDestination(KVMUsageTable *, KVMUsageTable *, kln_t *,
                                       knode_migrate_t *, kvm_t *)
{
  return TRUE;
}

int KVMMigratePolicyNoNodeOrder(knode_migrate_t *const *, knode_migrate_t *const *)
{
  // Never negative, so the planner's less-than test is false for every pair and the stable sort
  // leaves the order untouched. Returning -1 instead would claim that each node precedes the
  // other, which a sort must not be told.
  return 1;
}

int KVMMigratePolicyNoVMOrder(kvm_migrate_t *const *, kvm_migrate_t *const *)
{
  // Works like the node version: the machines keep the order they have in the node's list.
  return 1;
}

// TRUE when a machine on N stays there (no destination, or N itself, decisions included).
bool KVMMigratePolicySomeVMStays(const knode_t *N, kln_t *Intended)
{
  // An empty machine list gives false, and so does a node whose machines all have another
  // destination. Links without a machine are ignored.
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
    if (V == nullptr)
      continue;
    knode_t *Dst = nullptr;
    if (KVMGetCurrentDestination(V, Intended, &Dst) == FAILURE || Dst == N)
      return true;
  }
  return false;
}

// Consolidation empties a source only when nothing is on its way to it.
int KVMMigratePolicyConsolidationSetup(KVMUsageTable *, KVMUsageTable *, knode_migrate_t *Src,
                                       kln_t **Intended)
{
  // Arrivals include decisions planned earlier in this pass. Emptying a node that is about to
  // receive a machine could not succeed, so 0 makes the planner skip it.
  if (GetVMsMigratingToNode(Src->N, (Intended != nullptr) ? *Intended : nullptr, TRUE,
                            nullptr) == SUCCESS) {
    KLOG(7, fMIGRATE, klTRACE3,
         "Node '%s' is not valid as a source for green migration (already a destination for "
         "migration)\n",
         Src->N->Name);
    return 0;
  }
  return 1;
}

// Consolidation never fills an empty node.
kbool_t KVMMigratePolicyConsolidationDestination(KVMUsageTable *, KVMUsageTable *,
                                                 kln_t *Intended, knode_migrate_t *Dst,
                                                 kvm_t *V)
{
  // A node qualifies if at least one machine stays or one is arriving. If both of its 2 machines
  // are leaving and none is coming, it counts as empty and is refused; otherwise consolidation
  // would refill a node it has just cleared.
  if (KVMMigratePolicySomeVMStays(Dst->N, Intended) ||
      GetVMsMigratingToNode(Dst->N, Intended, TRUE, nullptr) == SUCCESS)
    return TRUE;
  KLOG(7, fMIGRATE, klTRACE3,
       "Node '%s' is not valid as a destination for VM '%s' for green migration (node is "
       "already empty)\n",
       Dst->N->Name, (V != nullptr) ? V->VMID : "NULL");
  return FALSE;
}

// A source that could not be emptied gets its consolidation decisions back.
int KVMMigratePolicyConsolidationTearDown(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                                          knode_migrate_t *Src, kln_t **Intended)
{
  // Emptying is all or nothing. The decisions stand only if no machine stays and none is arriving;
  // moving just some machines would cost migrations without freeing the node.
  kln_t *List = (Intended != nullptr) ? *Intended : nullptr;
  if (!KVMMigratePolicySomeVMStays(Src->N, List) &&
      GetVMsMigratingToNode(Src->N, List, TRUE, nullptr) == FAILURE)
    return SUCCESS;
  KLOG(7, fMIGRATE, klTRACE3,
       "Node '%s' could not be emptied for green migration, reverting migration decisions\n",
       Src->N->Name);
  // The decisions are gathered first and removed afterwards, because removing entries while the
  // iterator is walking the same list could leave it on a freed element.
  std::vector<kvm_migrate_decision_t *> Revert;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(List, &Iter, &P) == SUCCESS) {
    auto *D = static_cast<kvm_migrate_decision_t *>(P);
    // The type check spares the decisions of the overcommit pass that ran before, even when they
    // concern the same source node.
    if (D != nullptr && D->Type == kvmmpConsolidation && D->SrcNode == Src->N)
      Revert.push_back(D);
  }
  for (kvm_migrate_decision_t *D : Revert) {
    auto VI = VMLoads->find(D->VM->VMID);
    if (VI != VMLoads->end() && VI->second != nullptr) {
      // Mirrors the planner's load shift in reverse: the source gets the usage back and the
      // destination loses it. Without this, the sources evaluated next would be judged on moves
      // that no longer happen.
      AddVMMigrationUsage(Src->Usage, VI->second);
      if (D->DstNode != nullptr) {
        auto NI = NodeLoads->find(D->DstNode->Name);
        if (NI != NodeLoads->end())
          SubtractVMMigrationUsage(NI->second, VI->second);
      }
    }
    const std::string Id = D->VM->VMID;
    // Frees D through the destructor, so this has to come after the last use of D. The copied Id
    // keeps the key independent of the decision.
    KULLRemove(Intended, Id.c_str(), KVMMigrateFreeDecision);
  }
  return SUCCESS;
}

// Makes a table with the callbacks every registered policy shares.
int KVMMigratePolicyMake(kvm_migrate_policy_if_t **MPIF)
{
  // The setup functions call this first and then replace single callbacks. With the defaults
  // alone, every node is a source, nothing is reordered or stopped early, any node may be a
  // destination and the least loaded destination is preferred.
  if (MPIF == nullptr)
    return FAILURE;
  *MPIF = new (std::nothrow) kvm_migrate_policy_if_t{};
  if (*MPIF == nullptr)
    return FAILURE;
  kvm_migrate_policy_if_t *P = *MPIF;
  P->OrderNodes = KVMMigratePolicyNoNodeOrder;
  P->OrderVMs = KVMMigratePolicyNoVMOrder;
  P->MigrationsDone = KVMMigratePolicyNever;
  P->MigrationsDoneForNode = KVMMigratePolicyNeverForNode;
  P->NodeSetup = KVMMigratePolicyAlways;
  P->NodeTearDown = KVMMigratePolicyNothing;
  P->OrderDestinations = OrderNodesLowToHighLoad;
  P->NodeCanBeDestination = KVMMigratePolicyAnyDestination;
  return SUCCESS;
}

} // namespace

// Negative puts A first, as in all ordering callbacks here. It serves as a source order when light
// nodes are to be emptied and as a destination order when load is to be spread.
int OrderNodesLowToHighLoad(knode_migrate_t *const *A, knode_migrate_t *const *B)
{
  return KVMMigratePolicyByLoad(*A, *B, false);
}

int OrderNodesHighToLowLoad(knode_migrate_t *const *A, knode_migrate_t *const *B)
{
  return KVMMigratePolicyByLoad(*A, *B, true);
}

// Goes through the limits in stages and stops at the first that decides: memory and processor load
// against each node's own threshold, then allocation above 1.0, then each generic metric.
// Breaching counts for more than size: with A at 0.95 over a threshold of 0.9 and B at 0.99 under
// a threshold of 1.0, A comes first.
int OrderNodesOvercommit(knode_migrate_t *const *AP, knode_migrate_t *const *BP)
{
  const knode_migrate_t *A = *AP, *B = *BP;
  for (KResLimitTypeEnum R : {krlMem, krlProc}) {
    auto Ratio = (R == krlMem) ? KVMMigrateMemLoadRatio : KVMMigrateProcLoadRatio;
    const double PA = Ratio(A->N, A->Usage), PB = Ratio(B->N, B->Usage);
    // A threshold of zero or less means no limit, so such a node never breaches at this stage.
    const double TA = KNodeGetOCThreshold(A->N, R), TB = KNodeGetOCThreshold(B->N, R);
    const int C = KVMMigratePolicyBreachStage(PA, TA > 0 && PA > TA, PB, TB > 0 && PB > TB);
    if (C != 0)
      return C;
  }
  for (auto Ratio : {KVMMigrateAllocMemRatio, KVMMigrateAllocProcRatio}) {
    const double PA = Ratio(A->N, A->Usage), PB = Ratio(B->N, B->Usage);
    const int C = KVMMigratePolicyBreachStage(PA, PA > 1.0, PB, PB > 1.0);
    if (C != 0)
      return C;
  }
  for (int G = 0; G < KGMetric.Size; G++) {
    const double PA = KVMMigratePolicyGMetricRatio(A, G), PB = KVMMigratePolicyGMetricRatio(B, G);
    const int C = KVMMigratePolicyBreachStage(PA, PA > 1.0, PB, PB > 1.0);
    if (C != 0)
      return C;
  }
  // Reached when no stage decides, for instance when neither node breaches anything; the busier
  // node then goes first.
  return OrderNodesHighToLowLoad(AP, BP);
}

// Compares the machines on used memory, CPU load, configured memory and processors;
// Larger puts the bigger first.
static int __KVMMigratePolicyBySize(const kvm_t *A, const kvm_t *B, bool Larger)
{
  // The rows are in order of priority and the first that differs decides. Used memory is
  // configured minus available, so 8192 configured with 2048 available counts as 6144.
  const double Keys[][2] = {
      {static_cast<double>(A->CRes.Mem - A->ARes.Mem), static_cast<double>(B->CRes.Mem - B->ARes.Mem)},
      {A->CPULoad, B->CPULoad},
      {static_cast<double>(A->CRes.Mem), static_cast<double>(B->CRes.Mem)},
      {static_cast<double>(A->CRes.Procs), static_cast<double>(B->CRes.Procs)}};
  for (const auto &K : Keys) {
    const int C = KVMMigratePolicyLargerFirst(K[0], K[1]);
    if (C != 0)
      return Larger ? C : -C;
  }
  return 0;
}

// Moving the biggest machines first relieves or empties a source in fewer steps and places them
// while the destinations still have the most room.
int OrderVMsBigToSmall(kvm_migrate_t *const *A, kvm_migrate_t *const *B)
{
  return __KVMMigratePolicyBySize((*A)->VM, (*B)->VM, true);
}

int OrderVMsSmallToBig(kvm_migrate_t *const *A, kvm_migrate_t *const *B)
{
  return __KVMMigratePolicyBySize((*A)->VM, (*B)->VM, false);
}

// The node order and the two stop callbacks belong together: sources are sorted by breach, and the
// pass ends at the first one without a breach. Destinations are taken from the least loaded up,
// which spreads the moved machines.
int VMOvercommitMigrationSetup(kvm_migrate_policy_if_t **MPIF)
{
  if (KVMMigratePolicyMake(MPIF) == FAILURE)
    return FAILURE;
  kvm_migrate_policy_if_t *P = *MPIF;
  P->OrderNodes = OrderNodesOvercommit;
  P->OrderVMs = OrderVMsBigToSmall;
  P->MigrationsDone = KVMMigratePolicySourceRelieved;
  P->MigrationsDoneForNode = KVMMigratePolicySourceRelievedForNode;
  P->OrderDestinations = OrderNodesLowToHighLoad;
  return SUCCESS;
}

// Takes over the whole overcommit policy and changes only the destination order. Relieved machines
// go to the busiest suitable nodes, so this first pass does not work against the consolidation
// that follows it.
int VMConsolidationOvercommitMigrationSetup(kvm_migrate_policy_if_t **MPIF)
{
  if (VMOvercommitMigrationSetup(MPIF) == FAILURE)
    return FAILURE;
  (*MPIF)->OrderDestinations = OrderNodesHighToLowLoad;
  return SUCCESS;
}

// Sources run from light to heavy because lightly loaded nodes are the easiest to empty, while
// destinations run from heavy to light to pack machines together. The setup and teardown callbacks
// keep each source all or nothing.
int VMConsolidationMigrationSetup(kvm_migrate_policy_if_t **MPIF)
{
  if (KVMMigratePolicyMake(MPIF) == FAILURE)
    return FAILURE;
  kvm_migrate_policy_if_t *P = *MPIF;
  P->OrderNodes = OrderNodesLowToHighLoad;
  P->OrderVMs = OrderVMsBigToSmall;
  P->NodeSetup = KVMMigratePolicyConsolidationSetup;
  P->NodeTearDown = KVMMigratePolicyConsolidationTearDown;
  P->OrderDestinations = OrderNodesHighToLowLoad;
  P->NodeCanBeDestination = KVMMigratePolicyConsolidationDestination;
  return SUCCESS;
}

// The defaults are enough, because the feature test itself sits in the planning loop and depends
// on the migration type. The same holds for the attribute policy.
int VMFeatureCheckMigrationSetup(kvm_migrate_policy_if_t **MPIF)
{
  return KVMMigratePolicyMake(MPIF);
}

int VMReqAttrCheckMigrationSetup(kvm_migrate_policy_if_t **MPIF)
{
  return KVMMigratePolicyMake(MPIF);
}

void FreeVMMigrationPolicies()
{
  // P is a reference to the slot, so clearing it empties the table itself and a repeated call
  // finds only null pointers.
  for (kvm_migrate_policy_if_t *&P : VMMigrationPoliciesTable) {
    delete P;
    P = nullptr;
  }
}

// Must succeed before anything is planned, since planning fails for a type whose slot is null.
// Existing entries are freed first, so calling it again replaces the policies without leaking
// them.
int SetupVMMigrationPolicies()
{
  FreeVMMigrationPolicies();
  const struct {
    KVMMigrationPolicyEnum Type;
    int (*Setup)(kvm_migrate_policy_if_t **);
  } Order[] = {{kvmmpOvercommit, VMOvercommitMigrationSetup},
               {kvmmpConsolidation, VMConsolidationMigrationSetup},
               {kvmmpConsolidationOvercommit, VMConsolidationOvercommitMigrationSetup},
               {kvmmpFeatureCheck, VMFeatureCheckMigrationSetup},
               {kvmmpReqAttrCheck, VMReqAttrCheckMigrationSetup}};
  for (const auto &O : Order) {
    // Each setup writes straight into its slot. If one fails, the policies registered before it
    // are dropped too, so the table is either complete or empty.
    if (O.Setup(&VMMigrationPoliciesTable[O.Type]) == FAILURE) {
      FreeVMMigrationPolicies();
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Hands out the shared table, not a copy. Policy pointers read from it become invalid once
// FreeVMMigrationPolicies or a new setup runs.
int __GetVMMigrationPoliciesTable(kvm_migrate_policy_if_t ***Table)
{
  if (Table != nullptr)
    *Table = VMMigrationPoliciesTable;
  return SUCCESS;
}
