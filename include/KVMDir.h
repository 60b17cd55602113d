// The virtual-machine library's functions as the lower libraries reach them. The VM library
// (src/kuvo/vm) registers them here once at start-up (KVMRegister), so the checkpoint, job,
// node, requirement, reservation and resource-manager code find, add, update and release
// machines without linking upward. Until it is registered each call behaves as in a server
// without virtual machines (each line says how). Main thread only, like the VM tables.
#pragma once

#include <string>

#include "kuvo.h"

struct kxml_t;

struct kvmdir_t {
  int (*Find)(const char *Id, kvm_t **VP);                        // KVMFind
  int (*FindCompleted)(const char *Id, kvm_t **VP);               // KVMFindCompleted
  int (*Add)(const char *Id, kvm_t **VP);                         // KVMAdd
  int (*Destroy)(kvm_t **VP, char *EMsg);                         // KVMDestroy
  int (*Complete)(kvm_t *V);                                      // KVMComplete
  int (*LoadCP)(kvm_t *V, const char *Line);                      // KVMLoadCP
  int (*ToXML)(const kvm_t *V, kxml_t *E, const KVMAttrEnum *AList); // KVMToXML
  int (*GetUniqueID)(char *VMID);                                 // KVMGetUniqueID
  kbool_t (*CanRemove)(const kvm_t *V, char *EMsg);               // KVMCanRemove
  int (*AddGEvent)(kvm_t *V, const char *GEvent, int Severity, const char *Msg); // KVMAddGEvent
  int (*Update)(kvm_t *V);                                        // KVMUpdate
  int (*AddRM)(kvm_t *V, krm_t *R);                               // KVMAddRM
  int (*SetParent)(kvm_t *V, knode_t *N);                         // KVMSetParent
  int (*SetAttr)(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                        // KVMSetAttr
  int (*SetGMetric)(kvm_t *V, int GMIndex, const char *Value);    // KVMSetGMetric
  bool (*NodeHasVMs)(const knode_t *N);                           // KNodeHasVMs
  int (*StringToPNString)(const char *VMString, std::string *PNString); // KVMStringToPNString
  int (*ShowState)(const knode_t *N, std::string *Buffer);        // KVMShowState
  int (*FailuresToXML)(const kvm_t *V, const char *Id, kxml_t **EP); // KVMFailuresToXML
  int (*ListDestroy)(kln_t *L);                                   // KVMListDestroy
  // -- migration (include/KVMMigrate.h)
  kbool_t (*JobIsVMMigrate)(const kjob_t *J);                     // KVMJobIsVMMigrate
  kbool_t (*IsEligibleForMigration)(const kvm_t *V, kbool_t IsManual); // VMIsEligibleForMigration
  int (*FindDestinationSingleRun)(kvm_t *V, char *EMsg, knode_t **DstN); // VMFindDestinationSingleRun
  int (*CalculateLoads)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads); // CalculateNodeAndVMLoads
  void (*FreeUsageTable)(KVMUsageTable *T);                       // FreeVMMigrationUsage
  int (*AddUsage)(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd); // AddVMMigrationUsage
  int (*SubtractUsage)(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract);
                                                                  // SubtractVMMigrationUsage
  int (*OvercommitSetup)(kvm_migrate_policy_if_t **MPIF);         // VMOvercommitMigrationSetup
  int (*FindDestination)(kvm_t *V, const kvm_migrate_policy_if_t *Policies,
                         KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                         kln_t *IntendedMigrations, char *EMsg, knode_t **DstN); // VMFindDestination
  int (*QueueMigrate)(kvm_t *V, knode_t *DstNode, KVMMigrationPolicyEnum Type, int *MaxMigrations,
                      kln_t **IntendedMigrations);                // QueueVMMigrate
  int (*PerformMigrations)(kln_t **IntendedMigrations, int *NumberPerformed,
                           const char *MigrationCause);           // PerformVMMigrations
  int (*PlanMigrations)(KVMMigrationPolicyEnum Type, kbool_t IsManual,
                        kln_t **IntendedMigrations);              // PlanVMMigrations
  int (*MaxMigrations)(kbool_t IsManual);                         // CalculateMaxVMMigrations
  int (*SetupPolicies)();                                         // SetupVMMigrationPolicies
  int (*Transition)(kvm_t *V);                                    // KVMTransition
  int (*UpdateVMTracking)(kvm_t *V);                              // KVMUpdateVMTracking
  int (*UpdateOutOfBandRsv)(kvm_t *V);                            // KVMUpdateOutOfBandRsv
  void (*FreeTables)();                                           // KVMFreeTables
  int (*CtlPlanMigrations)(KVMMigrationPolicyEnum Type, kbool_t EvalOnly, kbool_t XML,
                           ksocket_t *S);                         // KUIVMCtlPlanMigrations
  int (*PostUpdate)(kvm_t *V);                                    // KVMPostUpdate
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KVMDirSet(const kvmdir_t *D);

// Ids jobs have asked for that no machine has yet (name -> nothing): filled by the job
// templates, emptied by job destruction and machine completion. Main thread only.
extern khash_t KVMIDHT;
// Network aliases of live objects (alias -> owned kvoid_t). Main thread only.
extern khash_t KNetworkAliasesHT;

// The live machine of id (or alias) Id in *VP (borrowed). Unregistered: the live table
// KSched.VMTable by id only. FAILURE, *VP (may be null) null, when there is none.
// SUCCESS with the machine Id of table T (the live or the completed table) in *VP (may be
// null; set to null first). FAILURE for an empty id, a table not made yet or no such machine.
int KVMTableGet(khash_t *T, const char *Id, kvm_t **VP);
int KVMDirFind(const char *Id, kvm_t **VP);
// The completed machine of id Id. Unregistered: FAILURE, *VP null.
int KVMDirFindCompleted(const char *Id, kvm_t **VP);
// Finds or creates the machine Id. Unregistered: KVMDirFind.
int KVMDirAdd(const char *Id, kvm_t **VP);
// Releases the machine and sets *VP null. Unregistered: FAILURE, nothing released.
int KVMDirDestroy(kvm_t **VP, char *EMsg);
// Moves the machine to the completed table. Unregistered: FAILURE.
int KVMDirComplete(kvm_t *V);
// Restores a machine from its checkpoint line. Unregistered: SUCCESS for a line, nothing read.
int KVMDirLoadCP(kvm_t *V, const char *Line);
// Fills E with the machine's element. Unregistered: FAILURE.
int KVMDirToXML(const kvm_t *V, kxml_t *E, const KVMAttrEnum *AList);
// Writes a fresh machine id into VMID (KMAX_NAME bytes). Unregistered: FAILURE, VMID empty.
int KVMDirGetUniqueID(char *VMID);
// TRUE when removal of the machine may be requested; EMsg (may be null, 1024 bytes) says why
// not. Unregistered: FALSE, "virtual machines are not supported".
kbool_t KVMDirCanRemove(const kvm_t *V, char *EMsg);
// Records a generic event on the machine. Unregistered: kept on the record, not processed.
int KVMDirAddGEvent(kvm_t *V, const char *GEvent, int Severity, const char *Msg);
// The steps after a report of the machine. Unregistered: FAILURE.
int KVMDirUpdate(kvm_t *V);
// Adds a reporting manager. Unregistered: FAILURE.
int KVMDirAddRM(kvm_t *V, krm_t *R);
// Moves the machine to node N (null: none). Unregistered: FAILURE.
int KVMDirSetParent(kvm_t *V, knode_t *N);
// Sets one attribute. Unregistered: FAILURE.
int KVMDirSetAttr(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode);
// Stores one metric sample. Unregistered: FAILURE.
int KVMDirSetGMetric(kvm_t *V, int GMIndex, const char *Value);
// TRUE when node N hosts a machine. Unregistered: an entry of N->VMList with a machine.
bool KVMDirNodeHasVMs(const knode_t *N);
// Rewrites machine ids of VMString into their nodes' names. Unregistered: a plain copy.
int KVMDirStringToPNString(const char *VMString, std::string *PNString);
// Appends the state of node N's machines. Unregistered: SUCCESS, nothing appended.
int KVMDirShowState(const knode_t *N, std::string *Buffer);
// A new "failuredetails" element for the machine. Unregistered: FAILURE, *EP null.
int KVMDirFailuresToXML(const kvm_t *V, const char *Id, kxml_t **EP);
// Destroys every machine of node list L (a node's VMList, when the node record goes).
// Unregistered: each listed machine is only detached from its node. FAILURE for a null L.
int KVMDirListDestroy(kln_t *L);

// -- migration (the planner of the VM library, include/KVMMigrate.h)

// TRUE when J is a system job that migrates a machine. Unregistered: FALSE.
kbool_t KVMDirJobIsVMMigrate(const kjob_t *J);
// TRUE when V may be migrated (IsManual: an administrator asked). Unregistered: FALSE.
kbool_t KVMDirIsEligibleForMigration(const kvm_t *V, kbool_t IsManual);
// A destination for V on its own, with freshly computed loads. SUCCESS with *DstN; FAILURE
// with EMsg (may be null, KMAX_LINE bytes). Unregistered: FAILURE, "virtual machines are not
// supported".
int KVMDirFindDestinationSingleRun(kvm_t *V, char *EMsg, knode_t **DstN);
// Fills the load tables of one planning run. Unregistered: FAILURE, nothing filled.
int KVMDirCalculateNodeAndVMLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads);
// Frees every record of T and empties it (null T ignored). Unregistered: the records are
// deleted as they are.
void KVMDirFreeMigrationUsage(KVMUsageTable *T);
// Moves a machine's load record onto or off a node's. Unregistered: FAILURE.
int KVMDirAddMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd);
int KVMDirSubtractMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract);
// A fresh callback table of the overcommit policy in *MPIF (the caller deletes it).
// Unregistered: FAILURE, *MPIF null.
int KVMDirOvercommitMigrationSetup(kvm_migrate_policy_if_t **MPIF);
// A destination for V under policy Policies with the run's loads. Unregistered: FAILURE.
int KVMDirFindDestination(kvm_t *V, const kvm_migrate_policy_if_t *Policies,
                          KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                          kln_t *IntendedMigrations, char *EMsg, knode_t **DstN);
// Records the decision to move V to DstNode (*MaxMigrations: allowance, -1 unlimited).
// Unregistered: FAILURE.
int KVMDirQueueMigrate(kvm_t *V, knode_t *DstNode, KVMMigrationPolicyEnum Type,
                       int *MaxMigrations, kln_t **IntendedMigrations);
// Submits the planned migrations and empties the list. Unregistered: the list is freed,
// nothing is submitted, SUCCESS.
int KVMDirPerformMigrations(kln_t **IntendedMigrations, int *NumberPerformed,
                            const char *MigrationCause);
// Plans policy Type into the decision list. Unregistered: nothing planned, SUCCESS.
int KVMDirPlanMigrations(KVMMigrationPolicyEnum Type, kbool_t IsManual,
                         kln_t **IntendedMigrations);
// How many more migrations may be planned or started now (-1: unlimited). Unregistered: -1.
int KVMDirCalculateMaxMigrations(kbool_t IsManual);
// Registers the migration policies (start-up, after system initialisation). Unregistered:
// FAILURE.
int KVMDirSetupMigrationPolicies();
// Hands a copy of the machine to the object cache. Unregistered: SUCCESS for a machine,
// nothing queued.
int KVMDirTransition(kvm_t *V);
// Keeps the machine's tracking job in step with it. Unregistered: SUCCESS for a machine.
int KVMDirUpdateVMTracking(kvm_t *V);
// Keeps the placeholder reservation of a machine without a tracking job. Unregistered:
// SUCCESS for a machine on a node, nothing done.
int KVMDirUpdateOutOfBandRsv(kvm_t *V);
// Destroys every live and completed machine and frees their tables (shut-down). Unregistered:
// nothing.
void KVMDirFreeTables();
// Plans the migrations of policy Type as a manual run and performs them unless EvalOnly; XML
// and S (may be null) for a client's reply. Unregistered: nothing planned, FAILURE.
int KVMDirCtlPlanMigrations(KVMMigrationPolicyEnum Type, kbool_t EvalOnly, kbool_t XML,
                            ksocket_t *S);
// Derives the machine's state from its managers' reports, after a cluster query.
// Unregistered: FAILURE, nothing changed.
int KVMDirPostUpdate(kvm_t *V);
