// Virtual-machine migration: load records of nodes and machines, the migration policies and
// their orderings, the destination search, and planning and performing migrations. Planning
// runs build their own load tables, try destinations and record decisions; performing them
// submits one VM-migrate system job per decision. Lower libraries reach these functions
// through include/KVMDir.h. Main thread only.
#pragma once

#include "kuvo.h"

// -- load records

// Fills VMLoads with a record per machine of the VM table and NodeLoads with a record per
// node that allows migration (NodeAllowsVMMigration), the node records adjusted for
// migrations already submitted. FAILURE when either table is missing.
int CalculateNodeAndVMLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads);
// Frees the record *UsageP (its metrics included) and sets *UsageP null. SUCCESS always.
int FreeVMMigrationUsage(kvm_migrate_usage_t **UsageP);
// Frees every record of T and empties it; a null T is ignored.
void FreeVMMigrationUsage(KVMUsageTable *T);
// Adds ToAdd into Dst (no cap). FAILURE when either is missing.
int AddVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd);
// Subtracts ToSubtract from Dst, each field floored at zero. FAILURE when either is missing.
int SubtractVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract);

// The node ratios the orderings and the overcommit test compare: memory and processor load
// over the node's base amounts, allocated memory and processors over its configured ones.
double KVMMigrateMemLoadRatio(const knode_t *N, const kvm_migrate_usage_t *R);
double KVMMigrateProcLoadRatio(const knode_t *N, const kvm_migrate_usage_t *R);
double KVMMigrateAllocMemRatio(const knode_t *N, const kvm_migrate_usage_t *R);
double KVMMigrateAllocProcRatio(const knode_t *N, const kvm_migrate_usage_t *R);

// -- policies

// Fills the table of policy callbacks (start-up, after system initialisation). FAILURE,
// every table freed, when one cannot be made.
int SetupVMMigrationPolicies();
// Frees the registered tables (tests and shutdown).
void FreeVMMigrationPolicies();
// The table of callback tables by KVMMigrationPolicyEnum (kvmmpLAST + 1 entries; null for
// a policy without one). SUCCESS.
int __GetVMMigrationPoliciesTable(kvm_migrate_policy_if_t ***Table);

// Each makes one policy's callback table in *MPIF (the caller deletes it). FAILURE, *MPIF
// null, for a null MPIF or no memory.
int VMOvercommitMigrationSetup(kvm_migrate_policy_if_t **MPIF);
int VMConsolidationMigrationSetup(kvm_migrate_policy_if_t **MPIF);
int VMConsolidationOvercommitMigrationSetup(kvm_migrate_policy_if_t **MPIF);
int VMFeatureCheckMigrationSetup(kvm_migrate_policy_if_t **MPIF);
int VMReqAttrCheckMigrationSetup(kvm_migrate_policy_if_t **MPIF);

// Shared comparators (negative: A first).
int OrderNodesLowToHighLoad(knode_migrate_t *const *A, knode_migrate_t *const *B);
int OrderNodesHighToLowLoad(knode_migrate_t *const *A, knode_migrate_t *const *B);
int OrderNodesOvercommit(knode_migrate_t *const *A, knode_migrate_t *const *B);
int OrderVMsBigToSmall(kvm_migrate_t *const *A, kvm_migrate_t *const *B);
int OrderVMsSmallToBig(kvm_migrate_t *const *A, kvm_migrate_t *const *B);

// -- destination search

// TRUE when the item's load record breaches a memory or processor overcommit threshold
// (90 % of it with UseLowThreshold), its configured memory or processors, or a metric
// threshold. FALSE for a null item or record.
kbool_t NodeIsOvercommitted(const knode_migrate_t *Item, kbool_t UseLowThreshold);
// The node V should move to under policy Policies: SUCCESS with *DstN; FAILURE with *DstN
// null and EMsg (may be null, KMAX_LINE bytes) saying why. FAILURE without a message when
// V, Policies, a table or DstN is missing.
int VMFindDestination(kvm_t *V, const kvm_migrate_policy_if_t *Policies,
                      KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                      kln_t *IntendedMigrations, char *EMsg, knode_t **DstN);
// The search with the overcommit policy on loads computed for this call alone.
int VMFindDestinationSingleRun(kvm_t *V, char *EMsg, knode_t **DstN);

// -- planning and performing

// TRUE when J is a live VM-migrate system job (generic kind, a destination and a machine,
// made from a migrate action template).
kbool_t KVMJobIsVMMigrate(const kjob_t *J);
// SUCCESS when V has a current destination: its first submitted migrate job's, else (with
// IntendedMigrations) its planned decision's. *DstN (may be null) the node (null when the
// job names no node).
int KVMGetCurrentDestination(const kvm_t *V, kln_t *IntendedMigrations, knode_t **DstN);
// TRUE when a migrate job has been submitted for V.
kbool_t KVMIsMigrating(const kvm_t *V);
// SUCCESS when some machine has N as its current destination; found machines are added to
// *ReturnList (may be null; named by id, payload the machine). GetFirstOnly stops at one.
int GetVMsMigratingToNode(const knode_t *N, kln_t *IntendedMigrations, kbool_t GetFirstOnly,
                          kln_t **ReturnList);
// TRUE when N takes part in migration as a source or a destination.
kbool_t NodeAllowsVMMigration(const knode_t *N);
// TRUE when V may be migrated now (IsManualMigration: an administrator asked).
kbool_t VMIsEligibleForMigration(const kvm_t *V, kbool_t IsManualMigration);
// Migrations that may still be planned: -1 unlimited (manual, or no throttle), else the
// throttle less the machines migrating, at least 0.
int CalculateMaxVMMigrations(kbool_t IsManual);
// The planning lists the policies sort. Each FAILURE leaves the outputs null and 0.
int NodesHashToList(KVMUsageTable *NodeLoads, knode_migrate_t ***NodeList, int *NodeCount);
int __VMsOnNodeToList(const knode_t *N, KVMUsageTable *VMLoads, kvm_migrate_t ***VMList,
                      int *VMCount);
// Frees a list made by NodesHashToList or __VMsOnNodeToList.
void KVMMigrateFreeNodeList(knode_migrate_t ***NodeList, int Count);
void KVMMigrateFreeVMList(kvm_migrate_t ***VMList, int Count);
// Records the decision to move V to DstNode; a positive *MaxMigrations drops by one.
int QueueVMMigrate(kvm_t *V, knode_t *DstNode, KVMMigrationPolicyEnum MigrationType,
                   int *MaxMigrations, kln_t **IntendedMigrations);
// Frees one decision (the free function of decision lists). SUCCESS.
int KVMMigrateFreeDecision(void **P);
// Frees the decision list. SUCCESS.
int FreeVMMigrationDecisions(kln_t **IntendedMigrations);
// Plans policy MigrationType into *IntendedMigrations (Consolidation first plans
// ConsolidationOvercommit). FAILURE for a missing list or a policy without callbacks.
int PlanVMMigrations(KVMMigrationPolicyEnum MigrationType, kbool_t IsManual,
                     kln_t **IntendedMigrations);
// The planning loop of one policy.
int __PlanTypedVMMigrations(KVMMigrationPolicyEnum MigrationType, int *MaxMigrations,
                            KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                            kln_t **IntendedMigrations, char *EMsg);
// Submits one migrate job per decision and empties the list. *NumberPerformed the jobs
// submitted. FAILURE when decisions are disabled (nothing submitted) or an argument is
// missing.
int PerformVMMigrations(kln_t **IntendedMigrations, int *NumberPerformed,
                        const char *MigrationCause);
