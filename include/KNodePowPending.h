// Functions of later subsystems that node power management and evacuation call already
// (KNodePowPending.cpp): system-job kinds and virtual-machine migration.
// Each gives the least behaviour its callers need until its own subsystem replaces it.
// Main thread only.
#pragma once

#include "kuvo.h"

// The job's system-job kind: KJobDirGetSystemType (include/KJobDir.h).

// TRUE when J is a system job that migrates a virtual machine.
kbool_t KVMJobIsVMMigrate(const kjob_t *J);

// Migration jobs: KJobDirSubmitVMMigrationJob (include/KJobDir.h).

// A destination for V on its own. SUCCESS with *DstN; FAILURE with EMsg (may be null).
int VMFindDestinationSingleRun(kvm_t *V, char *EMsg, knode_t **DstN);

// TRUE when V may be migrated (IsManual: an administrator asked).
kbool_t VMIsEligibleForMigration(const kvm_t *V, kbool_t IsManual);

// Generic events of virtual machines: KVMDirAddGEvent (include/KVMDir.h).
#include "KVMDir.h"

// -- planned migrations

// Fills NodeLoads with a usage record per node of the table and VMLoads with one per
// machine hosted on a node. FAILURE for null tables.
int CalculateNodeAndVMLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads);
// Frees every record of T and empties it.
void FreeVMMigrationUsage(KVMUsageTable *T);
// Moves a machine's usage onto or off a node's record.
void AddVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd);
void SubtractVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract);
// Makes the overcommit migration policy in *MPIF (the caller frees it with delete).
int VMOvercommitMigrationSetup(kvm_migrate_policy_t **MPIF);
// A destination for V under Policy, given the loads and the migrations planned so far.
// SUCCESS with *DstN; FAILURE with EMsg (may be null) when none fits.
int VMFindDestination(kvm_t *V, const kvm_migrate_policy_t *Policy, KVMUsageTable *NodeLoads,
                      KVMUsageTable *VMLoads, kln_t *IntendedMigrations, char *EMsg,
                      knode_t **DstN);
// Appends the migration of V to DstN to *IntendedMigrations unless MaxMigrations (-1: no
// limit) planned ones are there. SUCCESS when queued.
int QueueVMMigrate(kvm_t *V, knode_t *DstN, KVMMigrationPolicyEnum Type, int MaxMigrations,
                   kln_t **IntendedMigrations);
// Turns the planned migrations into migration jobs with MigrationCause; the list is freed.
// *NumberPerformed (may be null) is the number submitted. SUCCESS.
int PerformVMMigrations(kln_t **IntendedMigrations, int *NumberPerformed,
                        const char *MigrationCause);
