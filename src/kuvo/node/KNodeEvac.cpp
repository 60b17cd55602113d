// Evacuation of virtual machines (include/KNodeEvac.h).
#include "KNodeEvac.h"

#include <string>

#include "KBusDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeAttr.h"
#include "KObjectEvent.h"
#include "KRsvDir.h"
#include "KString.h"
#include "KUBitmap.h"
#include "kuvo-global.h"
#include "KVMDir.h"

// Moves the virtual machines off a node, or off each node of a list, by planning all migrations
// first and then performing them together. The planning rests on two usage tables, one for nodes
// and one for machines, which are updated with every planned move so that the next choice of a
// destination takes it into account. A caller may pass both tables in to share them between nodes;
// otherwise they are calculated and freed within the call. The outcome for a node is both logged
// and published as an event.
#define KNODEEVAC_CAUSE \
  "A reservation with the EVACVMS flag requested the VM's source node in its nodeset"

// Logs and publishes a node-level evacuation message: the node's name, the reason (may be
// null) and the node.
static void __KNodeEvacReport(KMessageEnum Tag, const knode_t *N, const char *Reason)
{
  // The two messages take different arguments: the error carries a reason, the plain notice only
  // the node's name, with EmptyLogArg in the reason's place for the published event.
  if (Tag == KWM_NODE_EVAC_VMS_ERROR) {
    KBusDirSendEvent(KLogGetMessageTopic(Tag), KLogGetMessageCode(Tag),
                                KLogGetMessageFormat(Tag), __FILE_NAME__, __func__, __LINE__,
                                N->Name, Reason, N);
    KLOGEVENT(KWM_NODE_EVAC_VMS_ERROR, N->Name, Reason);
  } else {
    KBusDirSendEvent(KLogGetMessageTopic(Tag), KLogGetMessageCode(Tag),
                                KLogGetMessageFormat(Tag), __FILE_NAME__, __func__, __LINE__,
                                N->Name, EmptyLogArg, N);
    KLOGEVENT(KWM_NODE_EVAC_VMS, N->Name);
  }
}

// Plans the migration of V off N. Nothing happens when the machine may not or need not move.
static void __KNodeEvacOne(knode_t *N, kvm_t *V, const kvm_migrate_policy_if_t *Policy,
                           KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                           kvm_migrate_usage_t *SrcUsage, const krsv_t *R, kln_t **Planned)
{
  if (KVMDirIsEligibleForMigration(V, FALSE) == FALSE) {
    KLOGEVENT(KWM_VM_MIGRATION_FAILURE, V->VMID);
    return;
  }
  // A machine whose tracking job may use the reservation can stay where it is. Without a
  // reservation or a tracking job the question does not arise and planning goes on.
  if (R != nullptr && V->TrackingJ != nullptr &&
      KRsvDirCheckJAccess(R, V->TrackingJ, N, KSched.MaxRMPollInterval, nullptr, FALSE, nullptr,
                          nullptr, nullptr, nullptr) == SUCCESS)
    return;
  // The machine's usage must be known before a destination is sought, because the move cannot be
  // booked in the tables without it.
  auto VI = VMLoads->find(V->VMID);
  if (VI == VMLoads->end() || VI->second == nullptr) {
    KLOGEVENT(KWM_HT_FIND_VM_FAILURE, V->VMID);
    return;
  }
  knode_t *Dst = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KVMDirFindDestination(V, Policy, NodeLoads, VMLoads, *Planned, EMsg, &Dst) == FAILURE ||
      Dst == nullptr)
    return;
  auto DI = NodeLoads->find(Dst->Name);
  if (DI == NodeLoads->end() || DI->second == nullptr) {
    KLOGEVENT(KWM_HT_FIND_NODE_FAILURE, Dst->Name);
    return;
  }
  // The move is booked at once, before it is performed. Otherwise a node with room for one more
  // machine would still look free to the next one planned.
  KVMDirAddMigrationUsage(DI->second, VI->second);
  KVMDirSubtractMigrationUsage(SrcUsage, VI->second);
  int Unlimited = -1;
  KVMDirQueueMigrate(V, Dst, kvmmpOvercommit, &Unlimited, Planned);
  std::string Msg;
  KStringSetF(Msg, "attempting to migrate vm '%s' from node '%s' to '%s' for evacvms", V->VMID,
              N->Name, Dst->Name);
  KLOG(5, fSTRUCT, klTRACE2, "%s\n", Msg.c_str());
  KVMDirAddGEvent(V, "evacs_migrate", 0, Msg.c_str());
  KOWriteEvent(V, kxoxVM, krelVMMigrate, Msg.c_str(), nullptr, nullptr);
}

// SUCCESS means the evacuation was carried through, not that every machine moved: one that is not
// eligible or finds no destination is left out of the plan and the rest go on.
int KNodeEvacVMs(knode_t *N, KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                 krsv_t *OnBehalfOfRsv)
{
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s,%s,%s)\n", __func__, (N != nullptr) ? N->Name : "NULL",
       (NodeLoads != nullptr) ? "NodeLoads" : "NULL", (VMLoads != nullptr) ? "VMLoads" : "NULL");
  if (N == nullptr)
    return FAILURE;
  // This test comes before the policy is created, so the early return has nothing to release.
  if (bmisset(&N->Flags, knfNoVMMigrations) == TRUE) {
    __KNodeEvacReport(KWM_NODE_EVAC_VMS_ERROR, N, "knfNoVMMigrations flag is set");
    return FAILURE;
  }
  kvm_migrate_policy_if_t *Policy = nullptr;
  // From here on Policy belongs to this function, and each later return has to delete it.
  if (KVMDirOvercommitMigrationSetup(&Policy) == FAILURE || Policy == nullptr)
    return FAILURE;

  KVMUsageTable OwnNodes, OwnVMs;
  // The tables are used as a pair. If either is missing both are calculated here, and a single
  // table passed in is ignored.
  const bool Own = (NodeLoads == nullptr || VMLoads == nullptr);
  if (Own) {
    NodeLoads = &OwnNodes;
    VMLoads = &OwnVMs;
    if (KVMDirCalculateNodeAndVMLoads(NodeLoads, VMLoads) == FAILURE) {
      KVMDirFreeMigrationUsage(&OwnNodes);
      KVMDirFreeMigrationUsage(&OwnVMs);
      delete Policy;
      __KNodeEvacReport(KWM_NODE_EVAC_VMS_ERROR, N, "failed to calculate load for nodes and VM's");
      return FAILURE;
    }
  }
  auto NI = NodeLoads->find(N->Name);
  if (NI == NodeLoads->end() || NI->second == nullptr) {
    KLOGEVENT(KWM_HT_FIND_NODE_FAILURE, N->Name);
    // Only the local tables are freed. They are empty when the caller passed its own, which stay
    // the caller's to free.
    KVMDirFreeMigrationUsage(&OwnNodes);
    KVMDirFreeMigrationUsage(&OwnVMs);
    delete Policy;
    __KNodeEvacReport(KWM_NODE_EVAC_VMS_ERROR, N, "Cannot find node in hash table");
    return FAILURE;
  }

  // The event is recorded only when the list's first entry holds a machine. The text itself is
  // passed as the value, cast to void **, with kdfString marking it as a string.
  if (N->VMList != nullptr && N->VMList->Ptr != nullptr) {
    char Text[] = "evacs_migrate:Node chosen for migration.";
    KNodeSetAttr(N, knaGEvent, (void **)Text, kdfString, kSet);
  }
  // The walk over the node's machine list is finished before any migration is performed.
  kln_t *Planned = nullptr;
  for (kln_t *L = N->VMList; L != nullptr; L = L->Next)
    if (L->Ptr != nullptr)
      __KNodeEvacOne(N, static_cast<kvm_t *>(L->Ptr), Policy, NodeLoads, VMLoads, NI->second,
                     OnBehalfOfRsv, &Planned);
  int Performed = 0;
  KVMDirPerformMigrations(&Planned, &Performed, KNODEEVAC_CAUSE);

  __KNodeEvacReport(KWM_NODE_EVAC_VMS, N, nullptr);
  KVMDirFreeMigrationUsage(&OwnNodes);
  KVMDirFreeMigrationUsage(&OwnVMs);
  delete Policy;
  return SUCCESS;
}

// One pair of tables serves the whole list, so moves planned for an earlier node weigh on the
// choices for a later one. The result of a single node is not passed on: only a failure to
// calculate the loads gives FAILURE, and a null list succeeds.
int KNodeEvacVMsMultiple(const knl_t *NL, krsv_t *R)
{
  KLOG(7, fSTRUCT, klTRACE3, "%s(Nodes)\n", __func__);
  KVMUsageTable NodeLoads, VMLoads;
  if (KVMDirCalculateNodeAndVMLoads(&NodeLoads, &VMLoads) == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE3, "failed to calculate load for nodes and VMs\n");
    KVMDirFreeMigrationUsage(&NodeLoads);
    KVMDirFreeMigrationUsage(&VMLoads);
    return FAILURE;
  }
  for (int I = 0; NL != nullptr && I < KNLCount(NL); I++)
    KNodeEvacVMs(KNLReturnNodeAtIndex(NL, I), &NodeLoads, &VMLoads, R);
  KVMDirFreeMigrationUsage(&NodeLoads);
  KVMDirFreeMigrationUsage(&VMLoads);
  return SUCCESS;
}
