// Partitions: partition flags and policies, node sets, and the partition record.
#pragma once

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-limit.h"
#include "kuvo-fairshare.h"
#include "kuvo-stat.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"

class PluginNodeAllocate;
class TopoAwareNodeAlloc;
struct kpsi_t;
struct krm_t;

// ---------------------------------------------------------------------------------------
// Partitions (sched)
// ---------------------------------------------------------------------------------------

#define KMAX_RSVBUCKET 256 // QoS reservation buckets of a partition
#define KMAX_NODESET 1024  // configured node sets of a partition

// Partition flags, bits of kpar_t::Flags (names: KParFlags).
enum KParFlagEnum {
  kpfNONE = 0,
  kpfUseMachineSpeed,
  kpfUseSystemQueueTime,
  kpfUseCPUTime,
  kpfRejectNegPrioJobs,
  kpfEnableNegJobPriority,
  kpfEnablePosUserPriority,
  kpfDisableMultiReqJobs,
  kpfDisablePartitionRM,
  kpfUseLocalMachinePriority,
  kpfUseFloatingNodeLimits,
  kpfFSSecondaryGroups,
  kpfIgnPBSGroupList,
  kpfUseTTC,
  kpfWideRsvSearchAlgo,
  kpfSLURMIsShared,
  kpfDestroyIfEmpty, // the roll-up destroys the partition when it has no nodes
  kpfIsRemote,
  kpfSharedMem,
  kpfLAST
};

// Partition allocation policies (names: KPAllocPolicy).
enum KParAllocPolicyEnum {
  kpapNONE = 0,
  kpapBestFit,
  kpapBestPFit,
  kpapFirstCompletion,
  kpapFirstStart,
  kpapRoundRobin,
  kpapLoadBalance,
  kpapLoadBalanceP,
  kpapRandom,
  kpapLAST
};

// Node-set extension policies.
enum KNodeSetPlusPolicyEnum {
  knspNONE = 0,
  knspDelay,      // "Delay"
  knspSpanEvenly, // "SpanEvenly"
  knspSMP,        // "SMP"
  knspLAST
};

// Preemption algorithms (names: KPreemptionAlgo; index 0 is the default).
enum KPreemptionAlgoEnum {
  kpalgPreempteeCentric = 0,
  kpalgPreemptorCentric,
  kpalgLAST
};

// Backfill policies (names: KBFPolicy).
enum KBFPolicyEnum {
  kbfNONE = 0,
  kbfBestFit,
  kbfFirstFit,
  kbfGreedy,
  kbfPreempt,
  kbfLAST
};

// Backfill metrics (names: KBFMPolicy).
enum KBFMetricEnum {
  kbfmNONE = 0,
  kbfmProcs,
  kbfmNodes,
  kbfmPS,
  kbfmWalltime,
  kbfmLAST
};

// Backfill job orderings (names: KBFPriorityPolicyType).
enum KBFPriorityEnum {
  kbfpNONE = 0,
  kbfpRandom,
  kbfpDuration,
  kbfpHWDuration,
  kbfpLAST
};

// Virtual wall-time conflict policies (names: KVWConflictPolicy).
enum KVWConflictPolicyEnum {
  kvwcpNONE = 0,
  kvwcpPreempt,
  kvwcpLAST
};

// Node allocation policies (names: KNAllocPolicy; the names that stand for another policy
// are stored as that policy).
enum KNodeAllocPolicyEnum {
  knalNONE = 0,
  knalContiguous,
  knalCPULoad,
  knalProcessorLoad,          // stored as knalCPULoad
  knalFastest,
  knalNodeSpeed,              // stored as knalFastest
  knalFirstAvailable,
  knalInReportedOrder,        // stored as knalFirstAvailable
  knalFirstSet,
  knalLastAvailable,
  knalInReverseReportedOrder, // stored as knalLastAvailable
  knalLocal,
  knalPlugin,
  knalMachinePrio,            // "PRIORITY"
  knalCustomPriority,         // stored as knalMachinePrio
  knalMaxBalance,
  knalProcessorSpeedBalance,  // stored as knalMaxBalance
  knalMinGlobal,
  knalMinLocal,
  knalMinResource,
  knalMinimumConfiguredResources, // stored as knalMinResource
  knalCray3DTorus,
  knalLAST
};

// What happens to a job when an allocated resource fails (names: KARFPolicy).
enum KAllocResFailurePolicyEnum {
  karfNONE = 0,
  karfCancel,
  karfFail,
  karfHold,
  karfIgnore,
  karfNotify,
  karfRequeue,
  karfLAST
};

// Task distribution policies (names: KTaskDistributionPolicy).
enum KTaskDistEnum {
  ktdNONE = 0,
  ktdDefault,
  ktdLocal,
  ktdArbGeo,
  ktdPack,
  ktdRR,
  ktdDisperse,
  ktdLAST
};

// Priority reservation policies (names: KRsvPolicy; index 0 is the default).
enum KRsvPolicyEnum {
  krpDefault = 0,
  krpHighest,
  krpCurrentHighest,
  krpNever,
  krpLAST
};

// Reservation threshold types (names: KRsvThresholdType).
enum KRsvThresholdEnum {
  krttNONE = 0,
  krttBypass,
  krttQueueTime,
  krttXFactor,
  krttLAST
};

// Job priority accrual policies (names: KJobPrioAccrualPolicyType).
enum KJobPrioAccrualPolicyEnum {
  kjpapNONE = 0,
  kjpapAccrue,
  kjpapAlways,
  kjpapQueuePolicyUser,
  kjpapQueuePolicy,
  kjpapQueuePolicyReset,
  kjpapFullPolicy,
  kjpapFullPolicyReset,
  kjpapReset,
  kjpapLAST
};

// How node sets are chosen (names: KNodeSetSelectionType).
enum KNodeSetSelectionEnum {
  krssNONE = 0,
  krssOneOf,
  krssAnyOf,
  krssFirstOf,
  krssLAST
};

// What node sets are made of (names: KNodeSetAttrType).
enum KNodeSetTypeEnum {
  krstNONE = 0,
  krstClass,
  krstFeature,
  krstReservation,
  krstVarAttr,
  krstLAST
};

// How node sets are ranked (names: KNodeSetPrioType).
enum KNodeSetPrioEnum {
  krspNONE = 0,
  krspAffinity,
  krspFirstFit,
  krspBestFit,
  krspWorstFit,
  krspBestResource,
  krspMinLoss,
  krspLAST
};

// One QoS reservation bucket of a partition.
struct krsv_bucket_t {
  char Name[KMAX_NAME];            // bucket name; "" ends the used buckets
  kqos_t *List[KMAX_RSVBUCKET];    // borrowed QoS records, ended by null; the value
                                   // KMAX_RSVBUCKET in entry 0 stands for every QoS
  int RsvDepth;                    // priority reservations the bucket may hold
};

// A partition: a named subset of the nodes with its own policies. All partitions live in
// the fixed table KPar (include/KPar.h); slot 0 is the global partition "ALL", whose record
// also carries the global policies. The first byte of Name tells the slot's state: 0 never
// used (every later slot is unused too), 1 destroyed (may be reused), else live. A live
// partition's Index is its slot and its bit in partition access lists. Main thread writes;
// pool threads read partitions by name without a lock (records never move).
// A shared-memory (SMP) aggregate: the nodes that carry one node-set feature, summed into one
// scheduling unit. Owned by the aggregate list KSMPNodes. Only Procs and Mem of the vectors
// are used.
struct ksmpnode_t {
  const char *Name = nullptr; // borrowed: the feature's name in KFeatures
  int Feature = -1;           // the feature's index in KFeatures; -1 = none
  knode_t *N = nullptr;       // borrowed: representative (largest) member node
  kcres_t CRes;               // configured resources of the members
  kcres_t URes;               // used resources of the members
  kcres_t DRes;               // dedicated resources, plus what started jobs were charged
  kcres_t ARes;               // available resources, less what started jobs were charged
  int PtIndex = 0;            // partition of the last member added
};

// Node-match policies, bits of JobNodeMatchBM sets (names: KJobNodeMatchType).
enum KNodeMatchPolicyEnum {
  knmpNONE = 0,
  knmpDefault,        // "AUTO"
  knmpExactNodeMatch, // "EXACTNODE"
  knmpExactProcMatch, // "EXACTPROC"
  knmpExactTaskMatch, // "EXACTTASK"
  knmpLAST
};

struct kpar_t {
  char Name[KMAX_NAME + 1];    // at most 64 characters; first byte doubles as slot state
  int Index;                   // slot number and partition-bit number
  int ConfigNodes;             // nodes configured in the partition at the last roll-up
  int IdleNodes;               // up nodes with every processor available and none dedicated
  int ActiveNodes;             // up nodes that run tasks or are reserved
  int UpNodes;                 // nodes in an up state
  int MaxPPN;                  // largest configured processor count of a member node
  kclass_t **CList;            // owned class list; null = none
  kcres_t CRes;                // configured resources of the member nodes
  kcres_t UpRes;               // configured resources of up member nodes
  kcres_t ARes;                // available resources of up member nodes
  kcres_t DRes;                // dedicated resources of up member nodes
  kust_t S;                    // usage statistics (OType kxoPar, Index -1)
  char *ConfigFile;            // owned path of the partition's own configuration file; null = none
  kfsc_t FSC;                  // fairshare and priority-weight configuration; slot 0's is global
  kcredl_t L;                  // limits
  kfs_t F;                     // fairshare and access defaults
  krm_t *RM;                   // borrowed: resource manager reporting the nodes; null = none
  knode_t *RepN;               // borrowed: representative member node; null = none
  unsigned long MigrateTime;   // epoch seconds of the defaults, moved on by each job migrated here
  int AllocUpdateIteration;
  int ReqOS;                   // required operating-system index
  KParAllocPolicyEnum PAllocPolicy; // slot 0's is the effective one
  kbitmap_t Flags;             // KParFlagEnum bits
  double QTWeight, NPWeight, ATWeight, SJWeight; // partition-priority weights, read from slot 0
  KNodeSetPlusPolicyEnum NodeSetPlus;
  unsigned long PriorityTargetDuration; // seconds
  int PriorityTargetProcCount;
  KFSTargetEnum PTDurationTargetMode, PTProcCountTargetMode;
  KPreemptionAlgoEnum PreemptionAlgo;
  KBFPolicyEnum BFPolicy;
  int BFDepth;
  KBFMetricEnum BFMetric;
  int BFProcFactor;
  int BFMaxSchedules;          // most backfill schedules per pass
  KBFPriorityEnum BFPriorityPolicy;
  int BFChunkSize;
  long BFChunkDuration;        // seconds
  long BFChunkBlockTime;       // epoch seconds until which backfill chunking blocks
  long MinVirtualWallTime;     // seconds
  double VirtualWallTimeScalingFactor;
  KVWConflictPolicyEnum VWConflictPolicy;
  long NodePowerOnDuration, NodePowerOffDuration;                   // seconds
  long VMMigrationDuration, VMCreationDuration, VMDeletionDuration; // seconds
  double WattChargeRate;
  double BacklogPS;            // proc-seconds
  long BacklogDuration;        // seconds
  double FSScalingFactor;
  double IterationBacklogPS;
  int IterationIdleJC, IterationIdleNC, IterationIdleTC, IterationMinJobPC;
  kbitmap_t DefaultFBM;        // default node features
  kbitmap_t FBM;               // union of the member nodes' features
  kbitmap_t Classes;           // union of the member nodes' classes
  int MaxJobStartTime;         // seconds
  KNodeAccessPolicyEnum NAccessPolicy;
  KNodeAllocPolicyEnum NAllocPolicy;
  KNodeAllocPolicyEnum RsvNAllocPolicy;
  knprio_t *RsvP;              // owned node priority function for reservations; null = none
  KAllocResFailurePolicyEnum ARFPolicy;
  KTaskDistEnum DistPolicy;
  kbitmap_t JobNodeMatchBM;    // bits of the KJobNodeMatchType table
  KRsvPolicyEnum RsvPolicy;
  unsigned char RestrictedRsvRetryTime;
  unsigned long RsvRetryTime, JobRetryTime; // seconds
  KRsvThresholdEnum RsvTType;
  int RsvTValue;
  krsv_bucket_t *QOSBucket;    // owned array of KMAX_RSVBUCKET buckets; null = none
  int ParBucketRsvDepth;
  double DefNodeActiveWatts, DefNodeIdleWatts, DefNodeStandbyWatts;
  double TotalWattsInUse;
  KJobPrioAccrualPolicyEnum JobPrioAccrualPolicy;
  kbitmap_t JobPrioExceptions;
  KResourceAvailabilityPolicyEnum NAvailPolicy[KMAX_RESTYPE]; // by KResourceTypeEnum; entry 0 all
  double ResourceLimitMultiplier[krlLAST];
  // Resource-limit policies; first index 0 soft, 1 hard; second a KResLimitTypeEnum.
  KResLimitPolicyEnum ResourceLimitPolicy[2][krlLAST];          // when a violation counts
  kbitmap_t ResourceLimitViolationActionBM[2][krlLAST];         // KResLimitVActionEnum bits to take
  long ResourceLimitMaxViolationTime[2][krlLAST];               // seconds a violation may last
  long AdminMinSTime, JobMinSTime; // seconds; slot 0's are used
  double UntrackedProcFactor;
  double DefNodeChargeRate;
  KNodeSetSelectionEnum NodeSetPolicy;
  KNodeSetTypeEnum NodeSetAttribute;
  KNodeSetPrioEnum NodeSetPriorityType;
  char *NodeSetList[KMAX_NODESET];  // owned names, null-terminated
  double NodeSetListMaxUsage[KMAX_NODESET];
  unsigned char NodeSetMaxUsageSet;
  long NodeSetDelay;           // seconds
  unsigned char NodeSetIsOptional;
  unsigned char SetBlock;
  double NodeSetTolerance;
  double NodeSetMaxUsage;      // 0.0 to 1.0
  long NodeBusyStateDelayTime, NodeDownStateDelayTime, NodeDrainStateDelayTime; // seconds; -1 = none
  long UntrackedResDelayTime;  // seconds; -1 = none
  char *Message;               // owned partition message text; null = none
  unsigned char SuspendRes[KMAX_RESTYPE]; // resources kept dedicated while a job is suspended
  kpsi_t *P;                   // borrowed peer-service record; null = none
  kmb_t *MB;                   // owned message list; null = none
  PluginNodeAllocate *NodeAllocationPlugin; // owned loaded plug-in; null = none
  TopoAwareNodeAlloc *TANodeAlloc;          // owned topology allocator; slot 0's only
  kgmetric_t **GMetric;        // owned generic-metric samples; null = none
  double MaxDailyElasticProcSeconds, MaxMonthlyElasticProcSeconds;
  double MaxQuarterlyElasticProcSeconds, MaxYearlyElasticProcSeconds;
};
