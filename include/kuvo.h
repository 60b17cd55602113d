// Records and enumerations shared by the whole server. Each record is defined exactly once,
// here; an earlier subsystem that needs a record adds the fields it reads, and the owner
// extends the same definition later. Only standard headers may be included.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------
// Return convention and one-byte booleans
// ---------------------------------------------------------------------------------------

#ifndef SUCCESS
#define SUCCESS 1
#endif
#ifndef FAILURE
#define FAILURE 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOTSET
#define NOTSET 2
#endif

typedef unsigned char kbool_t; // FALSE, TRUE or NOTSET

// Sizes of the common text buffers, terminating NUL included.
#define KMAX_NAME 64     // object names
#define KMAX_LINE 1024   // lines and messages
#define KMAX_BUFFER 65536

// Epoch seconds that stand for "never".
#define KMAX_TIME 2140000000L

// ---------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------

enum KStatusCodeEnum {
  kscNoError = 0,
  kscFuncFailure,
  kscBadParam,
  kscBadState,
  kscNoAuth,
  kscNoEnt,
  kscNoFile,
  kscNoMemory,
  kscRemoteFailure,
  kscRemoteFailureTransient,
  kscSysFailure,
  kscTimeout,
  kscBadRequest,
  kscBadResponse,
  kscNoData,
  kscPartial,
  kscPending,
  kscLAST
};

// ---------------------------------------------------------------------------------------
// Object types (names in KXO / KXOC, kuvo-const.h)
// ---------------------------------------------------------------------------------------

enum KXMLOTypeEnum {
  kxoNONE = 0,
  kxoAcct,
  kxoAM,
  kxoClass,
  kxoCluster,
  kxoGroup,
  kxoJob,
  kxoNode,
  kxoPar,
  kxoQOS,
  kxoQueue,
  kxoRack,
  kxoReq,
  kxoRsv,
  kxoRM,
  kxoSched,
  kxoSRsv,
  kxoSys,
  kxoTNode,
  kxoTrig,
  kxoUser,
  kxoID,
  kxoALL,
  kxoxCJob,
  kxoxCP,
  kxoxDepends,
  kxoxEvent,
  kxoxFS,
  kxoxFSC,
  kxoxGreen,
  kxoxGRes,
  kxoxGMetric,
  kxoxHybrid,
  kxoxImage,
  kxoxLimits,
  kxoxNodeFeature,
  kxoxPriority,
  kxoxRange,
  kxoxSim,
  kxoxStats,
  kxoxTask,
  kxoxTasksPerJob,
  kxoxTJob,
  kxoxPendingAction,
  kxoxTX,
  kxoxVM,
  kxoxVMCR,
  kxoxVPC,
  kxoxJobGroup,
  kxoxTrans,
  kxoxVC,
  kxoxUnused51, // no object type uses this slot
  kxoLAST
};

// ---------------------------------------------------------------------------------------
// Bit sets (core: bit sets)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Memory tracking (core: memory wrappers)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Logging (core: log, message catalogue)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Time (core: time parsing and formatting)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Keyword tables, comparisons and dynamic names (core: tokenisers, keyword tables)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Containers: hash tables, arrays, queues, trees, named lists, strings (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Small parsers: URLs, host lists, comparisons, limits, sizes, options (core)
// ---------------------------------------------------------------------------------------

#define KMAX_ARGVLEN 128 // slots of a saved argument list (KSched.ArgV), the terminating null included

// Resources of resource-limit policies and overcommit factors; names in KResLimitType.
enum KResLimitTypeEnum {
  krlNONE = 0,
  krlJobMem,     // "JOBMEM"
  krlJobProc,    // "JOBPROC"
  krlNode,       // "NODE"
  krlProc,       // "PROC"
  krlMem,        // "MEM"
  krlSwap,       // "SWAP"
  krlDisk,       // "DISK"
  krlWallTime,   // "WALLTIME"
  krlCPUTime,    // "CPUTIME"
  krlMinJobProc, // "MINJOBPROC"
  krlTemp,       // "TEMP"
  krlGMetric,    // "GMETRIC": in factor arrays, marks that generic-metric factors exist
  krlLAST
};

// When a use beyond the request counts as a violation; names in KResourceLimitPolicyType.
enum KResLimitPolicyEnum {
  krlpNONE = 0,
  krlpAlways,              // "ALWAYS"
  krlpExtendedViolation,   // "EXTENDEDVIOLATION": after the violation lasted the max time
  krlpBlockedWorkloadOnly, // "BLOCKEDWORKLOADONLY"
  krlpNever,               // "NEVER" (stored as krlpNONE)
  krlpLAST
};

// Actions on a violation (bits of a kbitmap_t); names in KPolicyAction.
enum KResLimitVActionEnum {
  krlaNONE = 0,
  krlaCancel,     // "CANCEL"
  krlaCheckpoint, // "CHECKPOINT"
  krlaNotify,     // "NOTIFY"
  krlaPreempt,    // "PREEMPT"
  krlaRequeue,    // "REQUEUE"
  krlaSuspend,    // "SUSPEND"
  krlaUser,       // "USER"
  krlaLAST
};

// Size units; a unit's size in bytes is 2 to the power noted.
enum KValModEnum {
  kvmByte = 0, // 2^0, letter b
  kvmWord,     // 2^3, letter w
  kvmKilo,     // 2^10, letter k
  kvmMega,     // 2^20, letter m
  kvmGiga,     // 2^30, letter g
  kvmTera,     // 2^40, letter t
  kvmPeta,     // 2^50
  kvmExa,      // 2^60
  kvmZetta,    // 2^70
  kvmYotta,    // 2^80
  kvmLAST
};

// Output forms of renderers and diagnostics.
enum KFormatModeEnum {
  kfmNONE = 0,
  kfmHuman,   // display text
  kfmXML,     // XML elements
  kfmAVP,     // attribute=value pairs
  kfmVerbose, // display text with detail
  kfmLAST
};

// What a job priority factor entry matches.
enum KJobPrioAttrTypeEnum {
  kjpatNONE = 0,
  kjpatGAttr, // a generic job attribute (job feature index)
  kjpatGRes,  // a generic resource the job requests
  kjpatState, // a job state (KJobStateEnum)
  kjpatLAST
};

// One entry of the job priority factor list KSched.JPrioF (parameter JOBPRIOF); at most one
// entry per (Type, AIndex), in the order first added.
struct kjpriof_t {
  KJobPrioAttrTypeEnum Type; // what AIndex indexes
  int AIndex;                // job feature, generic resource or job state index
  int64_t Priority;          // added to a matching job's start priority
  kjpriof_t *Next;           // owned; null at the end
};

// Return-code rounding of KUGetRC.
enum KRCListEnum {
  krclNONE = 0,
  krclYear,
  krclDecade,  // down to a multiple of 10
  krclCentury, // down to a multiple of 100
  krclMillenium,
  krclLAST
};

// A name list with an optional prefix and index range (node filters of the scheduler).
struct klr_t {
  char **List;   // borrowed; names ended by null; null = no list
  char *Prefix;  // borrowed; with a prefix the list holds every name Prefix<n>, n in range; null = none
  int PrefixLen; // characters of Prefix compared
  int MinIndex;  // smallest n
  int MaxIndex;  // largest n
};


// ---------------------------------------------------------------------------------------
// Threads, files, OS interface, child processes, environment (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// XML tree, checksums, encodings, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Scheduler record (sched). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

struct ktrig_t;

struct ksched_t {
  char Name[KMAX_NAME];        // scheduler name; empty until configured
  long Time;                   // the scheduler clock, epoch seconds; set by the clock update
  int Iteration;               // main-loop iteration count
  char OLogFile[KMAX_LINE];    // regular log file while a temporary one is in effect; else empty
  ktrig_t *LogRollTrigger;     // borrowed from the trigger table; null when none
  char ToolsDir[KMAX_LINE];    // directory of site tools
  int M[kxoLAST];              // table size per object type; 0 = not set
  char *ArgV[KMAX_ARGVLEN];    // the server's argument list for re-execution; owned heap strings, null-terminated
  char RecycleArgs[KMAX_NAME]; // recycle mode; "savestate" keeps "-s" on restart
  kjpriof_t *JPrioF;           // owned: job priority factor list (JOBPRIOF); null = empty
  int JobMaxTaskCount;         // largest number of entries of a job's task map
  kbool_t ResOvercommitSpecified[krlLAST]; // [0]: any overcommit factor given; [r]: factor of resource r given
};

// ---------------------------------------------------------------------------------------
// Partitions (sched)
// ---------------------------------------------------------------------------------------

struct kpar_t {
  char Name[KMAX_NAME]; // partition name; "ALL" for element 0
  // Resource-limit policies; first index 0 soft, 1 hard; second a KResLimitTypeEnum.
  KResLimitPolicyEnum ResourceLimitPolicy[2][krlLAST];          // when a violation counts
  kbitmap_t ResourceLimitViolationActionBM[2][krlLAST];         // KResLimitVActionEnum bits to take
  long ResourceLimitMaxViolationTime[2][krlLAST];               // seconds a violation may last
};

// ---------------------------------------------------------------------------------------
// Nodes (node)
// ---------------------------------------------------------------------------------------

// Per-generic-resource counts, one per registry slot (KGRes), with a cached total. An
// absent array reads as all zeros; slot 0 is never written. Owns its array: copies copy
// the counts.
struct ksnl_t {
  int *count = nullptr; // owned; KGRes.Size counts; null until the first count is set
  int size = 0;         // entries at count; 0 while absent
  int sum = 0;          // total of the counts

  ksnl_t() = default;
  ~ksnl_t();
  ksnl_t(const ksnl_t &rhs);
  ksnl_t &operator=(const ksnl_t &rhs);

  int GetIndexCount(int Index) const; // 0 for an absent array, an index beyond it or below 0
  int SetCount(int Index, int Count); // allocates on first use; keeps sum; FAILURE for a bad index
};

// An amount of consumable resources; memory sizes in megabytes; -1 means all of the node's.
struct kcres_t {
  int Procs = 0;
  int Mem = 0;
  int Swap = 0;
  int Disk = 0;
  kbool_t GResSpecified = FALSE; // generic resources were given explicitly in the request
  ksnl_t GenericRes;             // generic-resource counts by registry slot
};

// One entry of a node's operating-system list.
struct knodea_s {
  int AIndex;      // operating-system name index; 0 or less ends the list
  long CfgTime;    // epoch seconds the entry was configured
  kbitmap_t Flags;
  knodea_s *Next;
};

struct knode_t {
  char Name[KMAX_NAME]; // node name
  int Index;            // slot in the node table
};

// ---------------------------------------------------------------------------------------
// Jobs (job)
// ---------------------------------------------------------------------------------------

// Job states; names in KJobState (include/KJob.h).
enum KJobStateEnum {
  kjsNONE = 0,
  kjsIdle,
  kjsStarting,
  kjsRunning,
  kjsRemoved,
  kjsCompleted,
  kjsHold,
  kjsDeferred,
  kjsVacated,
  kjsNotQueued,
  kjsUnknown,
  kjsStaging,
  kjsSuspended,
  kjsBlocked,
  kjsLAST
};

// Forms of a job's name.
enum KJobNameEnum {
  kjnNONE = 0,
  kjnFullName,  // id with the resource manager's default domain
  kjnRMName,
  kjnShortName,
  kjnSpecName
};

#define KMAX_REQ_PER_JOB 32 // requirements of a job

// One requirement of a job.
struct kreq_t {
  kcres_t DRes; // dedicated resources per task
};

struct krm_t;

struct kjob_t {
  char Name[KMAX_NAME];         // job id
  KJobStateEnum State;          // current state
  kbitmap_t AttrBM;             // job attribute and feature indices
  kreq_t *Req[KMAX_REQ_PER_JOB]; // owned; requirements up to the first null
  krm_t *SubmitRM;              // borrowed from KRM; the resource manager it was submitted to; may be null
};

// ---------------------------------------------------------------------------------------
// Reservations (rsv)
// ---------------------------------------------------------------------------------------

struct krsv_t {
  char Name[KMAX_NAME]; // reservation id
};

// ---------------------------------------------------------------------------------------
// Resource managers (rm)
// ---------------------------------------------------------------------------------------

// Resource-manager driver types; names in KRMType.
enum KRMTypeEnum {
  krmtNONE = 0,
  krmtOther,  // "OTHER"
  krmtPBS,    // "PBS"
  krmtS3,     // "SSS": the internal queue
  krmtWiki,   // "WIKI"
  krmtNative, // "NATIVE"
  krmtKuvo,   // "KUVO": a peer scheduler
  krmtRavlen, // "RAVLEN"
  krmtKWS,    // "KWS": web services
  krmtLAST
};

// Configured resource-manager flags (bits of krm_t::Flags); names in KRMFlags.
enum KRMFlagEnum {
  krmfNONE = 0,
  krmfASyncDelete,
  krmfASyncStart,
  krmfAutoStart,
  krmfAutoSync,
  krmfAlwaysReinitialize,
  krmfBecomeMaster,
  krmfCkptRequeue,
  krmfClient, // a client-side peer
  krmfClockSkewChecking,
  krmfCompressHostList,
  krmfDynamicCred,
  krmfUsePhysicalMemory,
  krmfNoCondensedQuery,
  krmfEnableCondensedQuery,
  krmfDynamicDataRM,
  krmfDynamicStorage,
  krmfExecutionServer,
  krmfFSIsRemote,
  krmfFullCP,
  krmfIgnMaxStarters,
  krmfIgnNP,
  krmfIgnOS,
  krmfIgnQueueState,
  krmfIgnWorkloadState,
  krmfJobNoExec,
  krmfLocalWorkloadExport,
  krmfLocalRsvExport,
  krmfMigrateNow,
  krmfMigrateAllJobAttributes,
  krmfAutoURes,
  krmfNoCreateAll,
  krmfNoCreateResource,
  krmfNodeGroupOpEnabled,
  krmfPrivate,
  krmfPushSlaveJobUpdates,
  krmfQueueIsPrivate,
  krmfRecordGPUMetrics,
  krmfRecordMICMetrics,
  krmfReport,
  krmfUseKuvoDependencies,
  krmfRMClassUpdate,
  krmfRootSubmit,
  krmfRsvExport,
  krmfRsvImport,
  krmfShared,
  krmfSlavePeer,
  krmfStatic,
  krmfTemplate, // a template, not a real resource manager
  krmfThreadedQueries,
  krmfThreadedActions,
  krmfUserSpaceIsSeparate,
  krmfVLAN,
  krmfProxyJobSubmission,
  krmfPreemptionTesting,
  krmfFlushResourcesWhenDown,
  krmfDrainOn15046,
  krmfLAST
};

#define KMAX_RM 32 // slots of the resource-manager table KRM

struct krm_t {
  char Name[KMAX_NAME]; // resource-manager name; empty ends the used part of KRM
  KRMTypeEnum Type;     // driver type; krmtNONE = unused slot
  kbitmap_t Flags;      // KRMFlagEnum bits
};

// ---------------------------------------------------------------------------------------
// Triggers (trig)
// ---------------------------------------------------------------------------------------

struct ktrig_t {
  char *TName; // trigger id; owned; may be null
  char *Name;  // trigger name; owned; may be null
};

// ---------------------------------------------------------------------------------------
// Virtual machines (vm)
// ---------------------------------------------------------------------------------------

struct kvm_t {
  char VMID[KMAX_NAME]; // virtual machine id
};
