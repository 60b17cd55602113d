// Stand-ins of later subsystems for node power management and evacuation
// (include/KNodePowPending.h).
#include "KNodePowPending.h"

#include <cstdio>
#include <new>
#include <string>

#include "KGEvent.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KNode.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Plans moves of virtual machines by configured size and submits them as migration jobs.
// CalculateNodeAndVMLoads fills one table by node name and one by VMID, and VMFindDestination
// needs both to pick a node. QueueVMMigrate gathers the decisions in a list that
// PerformVMMigrations submits and then frees. Neither picking a node nor queueing a move changes
// the tables; AddVMMigrationUsage and SubtractVMMigrationUsage are the means to account for one.
static int __KNodePowPendingFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

kbool_t KVMJobIsVMMigrate(const kjob_t *)
{
  // Migration jobs come with virtual machines: until then no job is one.
  return FALSE;
}

int VMFindDestinationSingleRun(kvm_t *, char *EMsg, knode_t **DstN)
{
  // Single-machine placement comes with virtual machines: no destination yet.
  if (DstN != nullptr)
    *DstN = nullptr;
  return __KNodePowPendingFail(EMsg, "no destination available");
}

kbool_t VMIsEligibleForMigration(const kvm_t *V, kbool_t)
{
  // The full eligibility rules come with virtual machines: a hosted machine may move.
  return (V != nullptr && V->N != nullptr) ? TRUE : FALSE;
}

// -- planned migrations

// Migration policies come with virtual machines. Until then a machine's usage is its
// configured processors and memory, a node offers its configured ones, and a destination
// is the first up node in table order with room for the machine.

int CalculateNodeAndVMLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads)
{
  if (NodeLoads == nullptr || VMLoads == nullptr)
    return FAILURE;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    auto *NU = new kvm_migrate_usage_t{};
    NU->ConfigProcs = N->CRes.Procs;
    NU->ConfigMem = N->CRes.Mem;
    for (kln_t *L = N->VMList; L != nullptr; L = L->Next) {
      const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
      if (V == nullptr)
        continue;
      auto *VU = new kvm_migrate_usage_t{};
      VU->Procs = V->CRes.Procs;
      VU->Mem = V->CRes.Mem;
      AddVMMigrationUsage(NU, VU);
      // Frees the record an earlier run left under this key; a new key yields null, which delete
      // ignores. Refilling a table therefore does not leak, but entries of machines no longer
      // listed stay until FreeVMMigrationUsage.
      delete (*VMLoads)[V->VMID];
      (*VMLoads)[V->VMID] = VU;
    }
    delete (*NodeLoads)[N->Name];
    (*NodeLoads)[N->Name] = NU;
  }
  return SUCCESS;
}

void FreeVMMigrationUsage(KVMUsageTable *T)
{
  if (T == nullptr)
    return;
  // The table holds plain pointers, so clear() alone would leak the records.
  for (auto &[Name, U] : *T)
    delete U;
  T->clear();
}

void AddVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd)
{
  if (Dst == nullptr || ToAdd == nullptr)
    return;
  Dst->Procs += ToAdd->Procs;
  Dst->Mem += ToAdd->Mem;
}

void SubtractVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract)
{
  if (Dst == nullptr || ToSubtract == nullptr)
    return;
  Dst->Procs -= ToSubtract->Procs;
  Dst->Mem -= ToSubtract->Mem;
}

int VMOvercommitMigrationSetup(kvm_migrate_policy_t **MPIF)
{
  if (MPIF == nullptr)
    return FAILURE;
  *MPIF = new (std::nothrow) kvm_migrate_policy_t{};
  // On success the caller owns the new policy; on failure its pointer has been set to null.
  if (*MPIF == nullptr)
    return FAILURE;
  (*MPIF)->Type = kvmmpOvercommit;
  return SUCCESS;
}

int VMFindDestination(kvm_t *V, const kvm_migrate_policy_t *Policy, KVMUsageTable *NodeLoads,
                      KVMUsageTable *VMLoads, kln_t *, char *EMsg, knode_t **DstN)
{
  if (DstN != nullptr)
    *DstN = nullptr;
  // Policy must be given, but its type has no influence on the choice below.
  if (V == nullptr || Policy == nullptr || NodeLoads == nullptr || VMLoads == nullptr ||
      DstN == nullptr)
    return FAILURE;
  auto VI = VMLoads->find(V->VMID);
  if (VI == VMLoads->end())
    return __KNodePowPendingFail(EMsg, "no usage record for the machine");
  const kvm_migrate_usage_t *VU = VI->second;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (N == V->N || N == KSched.GN || !KNodeStateIsUp(N->State))
      continue;
    auto NI = NodeLoads->find(N->Name);
    // Without a usage record the free room is unknown, so the node is passed over.
    if (NI == NodeLoads->end())
      continue;
    const kvm_migrate_usage_t *NU = NI->second;
    // An exact fit counts: with 16 configured processors and 12 in use, a machine of 4 fits and
    // one of 5 does not. Memory must fit as well.
    if (NU->ConfigProcs - NU->Procs >= VU->Procs && NU->ConfigMem - NU->Mem >= VU->Mem) {
      *DstN = N;
      return SUCCESS;
    }
  }
  return __KNodePowPendingFail(EMsg, "no node has room for the machine");
}

static int __KNodePowPendingFreeDecision(void **P)
{
  if (P != nullptr) {
    delete static_cast<kvm_migrate_decision_t *>(*P);
    *P = nullptr;
  }
  return SUCCESS;
}

int QueueVMMigrate(kvm_t *V, knode_t *DstN, KVMMigrationPolicyEnum Type, int MaxMigrations,
                   kln_t **IntendedMigrations)
{
  if (V == nullptr || DstN == nullptr || IntendedMigrations == nullptr)
    return FAILURE;
  // A negative limit means no limit, and 0 refuses every move. With a limit of 2, the third call
  // fails.
  if (MaxMigrations >= 0 && KULLGetCount(*IntendedMigrations) >= MaxMigrations)
    return FAILURE;
  auto *D = new kvm_migrate_decision_t{V, V->N, DstN, Type};
  // The list owns the decision only once the add succeeds.
  if (KULLAdd(IntendedMigrations, V->VMID, D, nullptr, nullptr) == FAILURE) {
    delete D;
    return FAILURE;
  }
  return SUCCESS;
}

int PerformVMMigrations(kln_t **IntendedMigrations, int *NumberPerformed,
                        const char *MigrationCause)
{
  int Done = 0;
  if (IntendedMigrations != nullptr) {
    kln_t *Iter = nullptr;
    void *P = nullptr;
    while (KULLIteratePayload(*IntendedMigrations, &Iter, &P) == SUCCESS) {
      auto *D = static_cast<kvm_migrate_decision_t *>(P);
      std::string EMsg;
      // A refused job does not stop the rest: three decisions with one refusal give a count of 2.
      if (KJobDirSubmitVMMigrationJob(D->VM, D->DstN, nullptr, nullptr, MigrationCause, EMsg,
                                      false) == SUCCESS)
        Done++;
    }
    // Frees refused decisions too, so none is left for a later call; the machines and nodes they
    // point to are untouched.
    KULLFree(IntendedMigrations, __KNodePowPendingFreeDecision);
  }
  if (NumberPerformed != nullptr)
    *NumberPerformed = Done;
  return SUCCESS;
}
