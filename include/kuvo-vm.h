// Virtual machines and virtual containers.
#pragma once

#include <map>
#include <string>

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-container.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"
#include "kuvo-jobenum.h"
#include "kuvo-rm.h"

struct kgcred_t;
struct kjob_t;

// ---------------------------------------------------------------------------------------
// Virtual machines (vm)
// ---------------------------------------------------------------------------------------

// Virtual machine flags, bits of kvm_t::Flags.
enum KVMFlagEnum {
  kvmfNONE = 0,
  kvmfCanMigrate,        // the machine may be migrated to another node
  kvmfCreationCompleted, // its resource manager reported it created
  kvmfCompleted,         // the machine has completed; its parent node is kept
  kvmfDeleted,           // destruction of the record has begun
  kvmfDestroyPending,    // a destroy of the machine is under way
  kvmfDestroyed,         // its resource manager reported it destroyed
  kvmfDestroySubmitted,  // a destroy job for the machine has been submitted
  kvmfInitializing,      // still coming up; cleared when it is Idle, Busy, Running or Up
  kvmfOneTimeUse,        // to be destroyed after one use
  kvmfShared,            // may be shared by several workloads
  kvmfUtilizationReported, // its manager reports utilisation (selects the display's line)
  kvmfLAST
};

// Internal virtual machine flags, bits of kvm_t::IFlags.
enum KVMIFlagEnum {
  kvmifNONE = 0,
  kvmifReadyForUse,  // a full report of the machine has been applied
  kvmifDeletedByTTL, // removed for its time-to-live; no further warning
  kvmifTTLWarned,    // the time-to-live warning was given; cleared when the TTL changes
  kvmifLAST
};

// Virtual machine attributes (names: KVMAttr, the wire, XML and checkpoint names).
enum KVMAttrEnum {
  kvmaNONE = 0,
  kvmaActiveOS,          // "OS"
  kvmaADisk,             // "RADISK"
  kvmaAlias,             // "ALIAS"
  kvmaAMem,              // "RAMEM"
  kvmaAProcs,            // "RAPROC"
  kvmaCSwap,             // "RCSWAP"
  kvmaCDisk,             // "RCDISK"
  kvmaCMem,              // "RCMEM"
  kvmaCProcs,            // "RCPROC"
  kvmaCPULoad,           // "CPULOAD"
  kvmaContainerNode,     // "CONTAINERNODE"
  kvmaDDisk,             // "RDDISK"
  kvmaDMem,              // "RDMEM"
  kvmaDProcs,            // "RDPROC"
  kvmaDescription,       // "DESCRIPTION"
  kvmaEffectiveTTL,      // "EFFECTIVETTL"
  kvmaFlags,             // "FLAGS"
  kvmaGEvent,            // "GEVENT"
  kvmaGMetric,           // "GMETRIC"
  kvmaID,                // "VMID"
  kvmaLastMigrateTime,   // "LASTMIGRATETIME"
  kvmaLastSubState,      // "LASTSUBSTATE"
  kvmaLastSubStateMTime, // "LASTSUBSTATEMTIME"
  kvmaLastUpdateTime,    // "LASTUPDATETIME"
  kvmaMigrateCount,      // "MIGRATECOUNT"
  kvmaNetAddr,           // "NETADDR"
  kvmaNextOS,            // "NEXTOS"
  kvmaNodeTemplate,      // "NODETEMPLATE"
  kvmaOSList,            // "OSLIST"
  kvmaPowerIsEnabled,    // "POWERISENABLED"
  kvmaPowerState,        // "POWERSTATE"
  kvmaPowerSelectState,  // "POWERSELECTSTATE"
  kvmaProvData,          // "PROVDATA"
  kvmaSpecifiedTTL,      // "SPECIFIEDTTL"
  kvmaStartTime,         // "STARTTIME"
  kvmaState,             // "STATE"
  kvmaSubState,          // "SUBSTATE"
  kvmaTrackingJob,       // "TRACKINGJOB"
  kvmaTrigger,           // "TRIGGER"
  kvmaClass,             // "CLASS"
  kvmaVariables,         // "VARIABLE": user variables, "name[:value]" entries joined by "+"
  kvmaLAST
};
static_assert(kvmaVariables == 41, "the machine attribute numbers are part of the wire form");

// Payload of an entry of the network-alias table KNetworkAliasesHT (owned by the table).
struct kvoid_t {
  void *Ptr = nullptr;           // borrowed: the object the alias names
  char Name[KMAX_NAME] = {};     // the owner's id
  KXMLOTypeEnum PtrType = kxoNONE; // kxoxVM for virtual machines
};

struct kvm_t {
  char VMID[KMAX_NAME]; // virtual machine id
  kbitmap_t Flags;      // KVMFlagEnum bits
  kbitmap_t IFlags;     // KVMIFlagEnum bits
  kcres_t CRes;         // configured resources of the machine
  kcres_t ARes;         // available resources of the machine
  double CPULoad = 0.0; // processor load the machine puts on its host
  kgevent_list_t *GEventsList = nullptr; // owned: generic events on the machine; null = none
  kln_t *Action = nullptr; // owned action table: names of system jobs working on the machine
  // -- hosting and power, read by node power management and evacuation
  knode_t *N = nullptr;          // borrowed: the node the machine runs on; null = none
  kjob_t *TrackingJ = nullptr;   // borrowed: the machine's tracking job; cleared when it ends
  KPowerStateEnum PowerState = kpowNONE, PowerSelectState = kpowNONE; // reported and requested
  unsigned long PowerMTime = 0; // epoch seconds of the last power request (rm); 0 = none
  // -- resources, operating system and power of the machine (node KNodeOS.cpp, KNodeJob.cpp)
  kcres_t DRes;                 // resources dedicated to its workload
  int ActiveOS = 0, NextOS = 0; // operating-system name indexes (row keOpsys); 0 = none
  unsigned long LastOSModRequestTime = 0; // epoch seconds of the last OS change request
  knodea_s *OSList = nullptr;   // owned by the VM table: OSes it can run, ended by AIndex 0
  unsigned long UpdateTime = 0; // epoch seconds its resource manager last reported it
  // -- state and reports of the machine's resource managers (Wiki records)
  KNodeStateEnum State = knsNONE;        // state in force
  KNodeStateEnum RMState[KMAX_NODE_RM] = {}; // state as each resource manager reports it
  std::string SubState;                  // reported sub-state; "" = none
  std::string LastSubState;              // last non-empty sub-state; "" = none
  unsigned long LastSubStateMTime = 0;   // epoch seconds LastSubState changed; 0 = never
  unsigned long StateMTime = 0;          // epoch seconds State last changed; 0 = never
  krm_t *RM = nullptr;                   // borrowed: its first resource manager; null = none
  std::string NetAddr;                   // network address; "" = none
  std::map<std::string, std::string> Variables; // name -> value; "" = no value
  std::string OutOfBandRsv; // placeholder reservation until a tracking job links up; "" = none
  // -- the rest of the record (vm library)
  krm_t *RMList[KMAX_RM + 1] = {}; // borrowed: every manager reporting it, from the front, null-ended
  int LastOSModIteration = 0;       // scheduler iteration of the last OS change request
  unsigned long LastMigrationTime = 0; // epoch seconds of the last migration; 0 = never
  int MigrationCount = 0;           // migrations so far
  long SpecifiedTTL = 0;            // time-to-live asked for, seconds; 0 = none
  long EffectiveTTL = 0;            // time-to-live in force, seconds; 0 or less = none
  unsigned long StartTime = 0;      // epoch seconds it was first seen usable; 0 = not yet
  KSystemJobTypeEnum LastActionType{}; // kind of the last system job that acted on it
  std::string Description;          // free text; "" = none
  kln_t *Aliases = nullptr;         // owned: network aliases (names only); null = none
  kgmetric_t **GMetric = nullptr;   // owned: one sample per metric index (KGMetricCreate)
  karray_t *T = nullptr;            // owned array of borrowed triggers; null = none
  kln_t *ParentVCs = nullptr;       // owned list; payload: borrowed kvc_t; null = none
};

// The load record of one node or one machine while migrations are planned: made per
// machine and per node that allows migration (CalculateNodeAndVMLoads) and moved between
// node records as destinations are tried and decisions taken. Free with
// FreeVMMigrationUsage. Resource amounts in kcres_t units.
struct kvm_migrate_usage_t {
  std::string Name;     // machine id, or node name
  int Procs = 0;        // a machine: its configured processors; a node: processors allocated
  int Mem = 0;          // likewise memory (MB)
  int Swap = 0;         // likewise swap (MB)
  int Disk = 0;         // likewise disk (MB)
  double ProcsLoad = 0; // a machine: its CPU load; a node: its reported load
  int MemLoad = 0;      // configured (node: base) minus available memory
  int SwapLoad = 0;     // configured (node: base) minus available swap
  int DiskLoad = 0;     // configured (node: base) minus available disk
  kgmetric_t **GMetric = nullptr; // owned: one record per generic-metric slot
};
// Load records by node name or machine id; owns the records (FreeVMMigrationUsage).
typedef std::map<std::string, kvm_migrate_usage_t *> KVMUsageTable;

// One node of a planning list: the node and its load record (both borrowed).
struct knode_migrate_t {
  knode_t *N = nullptr;
  kvm_migrate_usage_t *Usage = nullptr;
};
// One machine of a planning list: the machine and its load record (borrowed; null = none).
struct kvm_migrate_t {
  kvm_t *VM = nullptr;
  kvm_migrate_usage_t *Usage = nullptr;
};

// One planned migration (payload of the planned-migration list, owned by it).
struct kvm_migrate_decision_t {
  kvm_t *VM = nullptr;         // borrowed: the machine
  knode_t *SrcNode = nullptr;  // borrowed: where it ran when the decision was taken
  knode_t *DstNode = nullptr;  // borrowed: where it goes
  KVMMigrationPolicyEnum Type = kvmmpNONE;
};

// The callbacks of one migration policy (VMOvercommitMigrationSetup and its siblings): the
// orders of sources, machines and destinations and the policy's stop and acceptance tests.
struct kvm_migrate_policy_if_t {
  int (*OrderNodes)(knode_migrate_t *const *A, knode_migrate_t *const *B) = nullptr;
  int (*OrderVMs)(kvm_migrate_t *const *A, kvm_migrate_t *const *B) = nullptr;
  kbool_t (*MigrationsDone)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                            knode_migrate_t *Src) = nullptr;
  kbool_t (*MigrationsDoneForNode)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                                   knode_migrate_t *Src, kvm_migrate_t *VM) = nullptr;
  int (*NodeSetup)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads, knode_migrate_t *Src,
                   kln_t **IntendedMigrations) = nullptr;
  int (*NodeTearDown)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads, knode_migrate_t *Src,
                      kln_t **IntendedMigrations) = nullptr;
  int (*OrderDestinations)(knode_migrate_t *const *A, knode_migrate_t *const *B) = nullptr;
  kbool_t (*NodeCanBeDestination)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                                  kln_t *IntendedMigrations, knode_migrate_t *Dst,
                                  kvm_t *VM) = nullptr;
};

// Virtual container attributes (names: KVCAttr); also the XML attribute names.
enum KVCAttrEnum {
  kvcaNONE = 0,
  kvcaACL = 1,               // "ACL": access entries, "type==name"
  kvcaCreateJob = 2,         // "CREATEJOB": name of the job that made the container
  kvcaCreateTime = 3,        // "CREATETIME": epoch seconds
  kvcaCreator = 4,           // "CREATOR": user credential name
  kvcaDescription = 5,       // "DESCRIPTION"
  kvcaFlags = 6,             // "FLAGS": KVCFlagEnum names
  kvcaJobs = 7,              // "JOBS": member job names
  kvcaMessages = 8,          // "MESSAGES"
  kvcaName = 9,              // "NAME": not settable
  kvcaNodes = 10,            // "NODES"
  kvcaOwner = 11,            // "OWNER": "type:name"
  kvcaParentVCs = 12,        // "PARENTVCS"
  kvcaReqNodeSet = 13,       // dynamic attribute: required node set (text)
  kvcaReqStartTime = 14,     // dynamic attribute: requested start time (epoch seconds)
  kvcaRsvs = 15,             // "RSVS"
  kvcaThrottlePolicies = 16, // dynamic attribute: the container's limit set (kcredl_t)
  kvcaVariables = 17,        // "VARIABLES"
  kvcaVCs = 18,              // "VCS"
  kvcaVMs = 19,              // "VMS"
  kvcaLAST
};

// Virtual container flags, bits of kvc_t::Flags (names: KVCFlags).
enum KVCFlagEnum {
  kvcfNONE = 0,
  kvcfDestroyObjects,         // "DESTROYOBJECTS": removal takes its objects with it
  kvcfDestroyWhenEmpty,       // "DESTROYWHENEMPTY": removed when the last object leaves
  kvcfDeleting,               // "DELETING": being deleted; nothing may be added
  kvcfHasStarted,             // "HASSTARTED": the workflow has started
  kvcfHoldJobs,               // "HOLDJOBS": jobs submitted into it are held
  kvcfWorkflow,               // "WORKFLOW": a job workflow
  kvcfNoReleaseWhenScheduled, // "NORELEASEWHENSCHEDULED"
  kvcfSamePartition,          // "SAMEPARTITION": its jobs share the container's partition
  kvcfLAST
};

// Internal container flags, bits of kvc_t::IFlags; never shown.
enum KVCIFlagEnum {
  kvcifNONE = 0,
  kvcifHarvest,          // on KVCToHarvest and out of KVC
  kvcifRemoved,          // removal is running on it
  kvcifDontTransition,   // no cache copy is exported
  kvcifDeleteTransition, // the next cache copy is a delete request
  kvcifUserCanceled,     // removal was asked for by a user
  kvcifLAST
};

// Container actions (names: KVCExecute).
enum KVCExecuteEnum {
  kvceNONE = 0,
  kvceClearMB,        // "clearmb"
  kvceScheduleVCJobs, // "schedulevc"
  kvceLAST
};

// A virtual container: a named, owned group of jobs, nodes, machines, reservations and other
// containers. Made by KVCAllocate, released by KVCRemove / KVCFree; main thread only.
// Every member list is keyed by the member's name and mirrored by the member's ParentVCs.
struct kvc_t {
  char Name[KMAX_NAME] = "";      // key in KVC; at most 63 characters
  std::string Description;        // "" = none (reset to the name when cleared)
  KXMLOTypeEnum OwnerType = kxoNONE; // kxoUser, kxoGroup or kxoAcct; kxoNONE = no owner
  std::string Owner;              // owner credential name; "" = none
  kacl_t *ACL = nullptr;          // owned access list; every entry has positive affinity
  kgcred_t *Creator = nullptr;    // borrowed user credential; null = none
  unsigned long CreateTime = 0;   // epoch seconds (scheduler clock at allocation)
  std::string CreateJob;          // name of the job that made it (workflows); "" = none
  kbitmap_t PAL;                  // partitions of its member jobs; empty = no restriction
  kln_t *Jobs = nullptr;          // owned list: job name -> borrowed kjob_t
  kln_t *Nodes = nullptr;         // owned list: node name -> borrowed knode_t
  kln_t *VMs = nullptr;           // owned list: machine id -> borrowed kvm_t
  kln_t *Rsvs = nullptr;          // owned list: reservation name -> borrowed krsv_t
  kln_t *VCs = nullptr;           // owned list: sub-container name -> borrowed kvc_t
  kln_t *ParentVCs = nullptr;     // owned list: container name -> borrowed kvc_t holding it
  khash_t Variables;              // name -> owned value text (may be null); entry bit ktvaExport
  kbitmap_t Flags;                // KVCFlagEnum bits
  kbitmap_t IFlags;               // KVCIFlagEnum bits
  std::string CheckpointDesc;     // XML read from the checkpoint until the second pass; "" = none
  karray_t *T = nullptr;          // owned: triggers of the container (ktrig_t pointers); null = none
  struct kmb_t *MB = nullptr;     // owned: message list; null = none
  kdynamic_attr_t *DynAttrs = nullptr; // owned: required node set, start time, limits
};

// A flat copy of a virtual container handed to the object cache (KVCTransition): made on the
// main thread, owned by the cache thread and the cache from then on, read by pool threads
// under the cache's container lock. Released with KVCTransitionFree.
struct ktransvc_t {
  std::string Name;                // container name; the cache key
  std::string Description;         // "" = none
  std::string Owner;               // "type:name" (lower-case type); "" = none
  std::string Creator;             // creating user's name; "" = none
  std::string CreateTime;          // epoch seconds as text
  std::string ACL;                 // XML text of an "ACL" element, one "ACL" child per entry; "" = none
  std::string Variables;           // XML text of the "Variables" element; "" = none
  std::string MB;                  // XML text of the "MESSAGES" element; "" = none
  std::string Jobs, Nodes, VMs, Rsvs; // member names joined by ","; "" = none
  std::string VCs;                 // child container names joined by ","; "" = none
  std::string ParentVCs;           // parent container names joined by ","; "" = none
  std::string Flags;               // flag keywords joined by ","; "" = none
  std::string ReqStartTime;        // requested start time as text; "" = not set
  kbool_t IsDeleteRequest = FALSE; // TRUE: the cache is to drop the container of that name
};

// A constraint of a container query or delete; only AVal[0] (a container name) is consulted.
struct kvcconstraint_t {
  int AType = 0; // attribute index; any attribute names the container
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};

// A flat copy of a virtual machine handed to the object cache (KVMTransition): values and
// owned strings only, so pool threads render it without the VM tables. Released with
// KVMTransitionFree. A text field left empty means "not set".
struct ktransvm_t {
  std::string VMID;              // virtual machine id; the cache key
  std::string SubState;          // the "SUBSTATE" rendering
  std::string LastSubState;
  std::string ContainerNodeName; // the parent node's name
  std::string Description;
  std::string NetAddr;
  std::string Aliases;           // alias names joined by ","
  std::string GMetric;           // "name=value" samples joined by ","
  std::string TrackingJob;       // the tracking job's name
  kbitmap_t Flags;               // KVMFlagEnum bits
  kbitmap_t IFlags;              // KVMIFlagEnum bits
  unsigned long LastOSModRequestTime = 0, LastMigrationTime = 0; // epoch seconds
  unsigned long StartTime = 0, LastSubStateMTime = 0;            // epoch seconds
  KNodeStateEnum State = knsNONE;
  KPowerStateEnum PowerState = kpowNONE;
  int RADisk = 0, RAMem = 0, RAProc = 0; // available resources
  int RCDisk = 0, RCMem = 0, RCProc = 0; // configured resources
  int RDDisk = 0, RDMem = 0, RDProc = 0; // dedicated resources
  int ActiveOS = 0, NextOS = 0;          // operating-system indexes
  std::string ActiveOSName, NextOSName;  // their names, resolved when the copy is made
  int LastOSModIteration = 0;
  int MigrationCount = 0;
  double CPULoad = 0.0;
  double NetLoad = 0.0;                  // not filled
  struct kxml_t *Variables = nullptr;    // owned "Variables" element; null = none
  unsigned char IsSovereign = 0;         // not filled
  long LastUpdateTime = 0;               // epoch seconds
  long SpecifiedTTL = 0, EffectiveTTL = 0; // seconds
  std::string BSON;                      // prepared document-store text; "" = none
};

// One constraint of a VM query; only AVal[0] is consulted, ACmp is recorded only.
struct kvmconstraint_t {
  KVMAttrEnum AType = kvmaNONE;
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};
