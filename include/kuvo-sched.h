// The scheduler record, its parameters and the policy enumerations it holds.
#pragma once

#include <sys/time.h>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-gres.h"
#include "kuvo-xml.h"
#include "kuvo-socket.h"
#include "kuvo-sys.h"
#include "kuvo-config.h"
#include "kuvo-limit.h"

class KTelemetry;
struct kclass_t;
struct kdb_t;
struct kgcred_t;
struct kjob_t;
struct knode_t;
struct kpar_t;
struct kqos_t;
struct krm_t;
struct ktrig_t;

// ---------------------------------------------------------------------------------------
// Scheduler record (sched). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

// Policy of optional actions (names: KActionPolicy).
enum KActionPolicyEnum {
  kapNONE = 0,   // "[NONE]"
  kapBestEffort, // "BESTEFFORT"
  kapForce,      // "FORCE"
  kapNever,      // "NEVER"
  kapLAST
};

// -- enumerations of other subsystems that the scheduler record holds (names in kuvo-const.h)

// Sub-types of resource managers, also the emulation modes of the server (names: KRMSubType).
// Kinds of resources a resource manager reports (bits of krm_t::RTypes).
enum KRMResourceTypeEnum {
  krmrtNONE = 0,
  krmrtCompute,      // "compute"
  krmrtLicense,      // "license"
  krmrtNetwork,      // "network"
  krmrtProvisioning, // "provisioning"
  krmrtStorage,      // "storage"
  krmrtInfo,         // "info"
  krmrtAny,          // "any": asks for managers of every kind (node state merge)
  krmrtLAST
};

enum KRMSubTypeEnum {
  krmstNONE = 0,
  krmstAgFull, // "AGFULL"
  krmstLSF,    // "LSF"
  krmstCCS,    // "CCS"
  krmstKSM,    // "KSM"
  krmstSGE,    // "SGE"
  krmstSLURM,  // "SLURM": emulation also sets up the "standby" and "expedite" QoS
  krmstLAST
};

// What happens to a job that cannot run; bits of a reject-policy set (names: KJobRejectPolicy).
enum KJobRejectPolicyEnum {
  kjrpNONE = 0,
  kjrpCancel, // "CANCEL"
  kjrpHold,   // "HOLD"
  kjrpIgnore, // "IGNORE"
  kjrpMail,   // "MAIL"
  kjrpRetry,  // "RETRY"
  kjrpLAST
};

// Resource-manager operations; values 30 and above are extensions (names: KRMFuncType).
enum KRMFuncEnum {
  krmNONE = 0,
  krmClusterQuery,
  krmCredCtl,
  krmInfoQuery,
  krmJobCancel,
  krmJobCheckpoint,
  krmJobGetProximateTasks,
  krmJobModify,
  krmJobRequeue,
  krmJobResume,
  krmJobSetAttr,
  krmJobStart,
  krmJobSubmit,
  krmJobSuspend,
  krmNodeModify,
  krmPing,
  krmQueueCreate,
  krmQueueModify,
  krmQueueQuery,
  krmReset,
  krmResourceModify,
  krmResourceQuery,
  krmRMEventQuery,
  krmRMInitialize,
  krmRMQuery,
  krmRMStart,
  krmRMStop,
  krmSystemModify,
  krmSystemQuery,
  krmWorkloadQuery,
  krmXAlloc,
  krmXCredCtl,
  krmXCycleFinalize,
  krmXDataIsLoaded,
  krmXGetData,
  krmXJobSignal,
  krmXJobValidate,
  krmXNodeMigrate,
  krmXNodePower,
  krmXNodeVirtualize,
  krmXParCreate,
  krmXParDestroy,
  krmResourceCreate,
  krmXRMFailure,
  krmLAST
};

// Event types of the event record (names: KRecordEventType, matched without regard to case).
enum KRecordEventTypeEnum {
  krelNONE = 0,
  krelGEvent,
  krelJobCancel,
  krelJobComplete, // "JOBEND"
  krelJobFailure,
  krelJobHold,
  krelJobMigrate,
  krelJobModify,
  krelJobPreempt,
  krelJobReject,
  krelJobResume,
  krelJobStart,
  krelJobSubmit,
  krelJobUpdate,
  krelJobVarSet,
  krelJobVarUnset,
  krelNodeDown,
  krelNodeFailure,
  krelNodeUp,
  krelNodeUpdate,
  krelNote,
  krelQOSViolation,
  krelRMDown,
  krelRMUp,
  krelRsvCancel,
  krelRsvCreate,
  krelRsvEnd,
  krelRsvModify,
  krelRsvStart,
  krelSchedCommand,
  krelSchedFailure,
  krelSchedModify,
  krelSchedPause,
  krelSchedRecycle,
  krelSchedResume,
  krelSchedStart,
  krelSchedStop,
  krelTrigCreate,
  krelTrigEnd,
  krelTrigFailure,
  krelTrigStart,
  krelTrigThreshold,
  krelVMCreate,
  krelVMDestroy,
  krelVMMigrate,
  krelVMPowerOn,
  krelVMPowerOff,
  krelNodeModify,
  krelNodePowerOff,
  krelNodePowerOn,
  krelNodeProvision,
  krelAllSchedCommand,
  krelAMDelete,
  krelAMEnd,
  krelAMQuote,
  krelAMStart,
  krelRMPollEnd,
  krelRMPollStart,
  krelSchedCycleEnd,
  krelSchedCycleStart,
  krelJobCheckpoint,
  krelNodeDestroy,
  krelAMCreate,
  krelAMUpdate,
  krelAMPause,
  krelAMResume,
  krelAMModify,
  krelAMContinue,
  krelNodeRemove,
  krelNodeAdd,
  krelLAST
};

// How a preempted job is treated (names: KPreemptPolicy).
enum KPreemptPolicyEnum {
  kppNONE = 0,
  kppCancel,     // "CANCEL"
  kppCheckpoint, // "CHECKPOINT"
  kppMigrate,    // "MIGRATE"
  kppOvercommit, // "OVERCOMMIT"
  kppRequeue,    // "REQUEUE"
  kppSuspend,    // "SUSPEND"
  kppLAST
};

// Who may share a node (names: KNAccessPolicy).
enum KNodeAccessPolicyEnum {
  knacNONE = 0,
  knacShared,        // "SHARED"
  knacSharedOnly,    // "SHAREDONLY"
  knacUniqueUser,    // "UNIQUEUSER"
  knacSingleUser,    // "SINGLEUSER"
  knacSingleJob,     // "SINGLEJOB"
  knacSingleTask,    // "SINGLETASK"
  knacSingleGroup,   // "SINGLEGROUP"
  knacSingleAccount, // "SINGLEACCOUNT"
  knacSingleClass,   // "SINGLECLASS"
  knacSingleQOS,     // "SINGLEQOS"
  knacLAST
};

// How node affinity counts in node selection (names: KNAffinityPolicy).
enum KNodeAffinityPolicyEnum {
  knapNONE = 0,
  knapPositive, // "POSITIVE"
  knapDefault,  // "DEFAULT"
  knapLAST
};

// How object expressions are matched against names (names: KOExpSearchOrder).
enum KOExpSearchOrderEnum {
  koesoNONE = 0, // exact names
  koesoExact,    // "exact"
  koesoRange,    // "range": numeric range only
  koesoRE,       // "regex": regular expression
  koesoRangeRE,  // "rangere": range, then regular expression
  koesoRERange,  // "rerange": regular expression only
  koesoLAST
};

// Which fairshare-tree nodes grant access (names: KFSTreeACLPolicy; 0 is "OFF").
enum KFSTreeACLPolicyEnum {
  kfsaclpOff = 0, // "OFF"
  kfsaclpFull,    // "FULL"
  kfsaclpParent,  // "PARENT"
  kfsaclpSelf,    // "SELF"
  kfsaclpLAST
};

// What a dependency on an unknown job does (names: KMissingDependencyAction).
enum KMissingDependencyActionEnum {
  kmdaNONE = 0,
  kmdaAssumeSuccess, // "ASSUMESUCCESS"
  kmdaCancel,        // "CANCEL"
  kmdaHold,          // "HOLD"
  kmdaRun,           // "RUN"
  kmdaLAST
};

// When jobs move from the internal queue to a resource manager (names: KJobMigratePolicy).
enum KJobMigratePolicyEnum {
  kjmpNONE = 0,
  kjmpAuto,        // "auto"
  kjmpImmediate,   // "immediate"
  kjmpJustInTime,  // "justintime"
  kjmpLoadBalance, // "loadbalance"
  kjmpLAST
};

// What happens to a job that runs past its wall-clock limit (names: KWCVAction).
enum KWCViolationActionEnum {
  kwcvaNONE = 0,
  kwcvaCancel,  // "CANCEL"
  kwcvaPreempt, // "PREEMPT"
  kwcvaLAST
};

// What a failed dependency does to the job waiting on it (names: KDependFailPolicy).
enum KDependFailPolicyEnum {
  kdfpNONE = 0,
  kdfpHold,   // "HOLD"
  kdfpCancel, // "CANCEL"
  kdfpLAST
};

// What happens to a job that misses its deadline (names: KDeadlinePolicy).
enum KDeadlinePolicyEnum {
  kdlpNONE = 0,
  kdlpCancel,   // "CANCEL"
  kdlpEscalate, // "ESCALATE"
  kdlpHold,     // "HOLD"
  kdlpIgnore,   // "IGNORE"
  kdlpRetry,    // "RETRY"
  kdlpLAST
};

// Which jobs a scheduling pass evaluates (names: KJobSchedEvalPolicy).
enum KJobSchedEvalPolicyEnum {
  kjsepNONE = 0,
  kjsepAllJobs,       // "ALWAYS"
  kjsepRsvBucketFull, // "FULLRSV"
  kjsepRsvFirst,      // "FIRSTRSV"
  kjsepLAST
};

// When reservations are given new resources (names: KRsvAllocPolicy).
enum KRsvAllocPolicyEnum {
  krsvapNONE = 0,
  krsvapFailure, // "failure"
  krsvapNever,   // "never"
  krsvapLAST
};

// What happens to a virtual machine no longer reported (names: KVMStaleAction).
enum KVMStaleActionEnum {
  kvmsaNONE = 0,
  kvmsaIgnore,            // "IGNORE"
  kvmsaCancelTrackingJob, // "CANCELTRACKINGJOB"
  kvmsaDestroy,           // "DESTROY"
  kvmsaLAST
};

// Why virtual machines are migrated (names: KVMMigrationPolicy).
enum KVMMigrationPolicyEnum {
  kvmmpNONE = 0,
  kvmmpConsolidation,          // "CONSOLIDATION"
  kvmmpConsolidationOvercommit, // "CONSOLIDATIONOVERCOMMIT"
  kvmmpOvercommit,             // "OVERCOMMIT"
  kvmmpPerformance,            // "PERFORMANCE"
  kvmmpFeatureCheck,           // "FEATURECHECK"
  kvmmpReqAttrCheck,           // "REQATTRCHECK"
  kvmmpResvConflict,           // "RESVCONFLICT"
  kvmmpLAST
};

// Node categories, numbered like the reservation subtypes whose names they share (names:
// KNodeCat).
enum KNodeCatEnum {
  kncNONE = 0,
  kncActive, kncBatchFailure, kncBenchmark, kncEmergencyMaintenance, kncGridReservation,
  kncHardwareFailure, kncHardwareMaintenance, kncIdle, kncJobReservation, kncNetworkFailure,
  kncOther, kncOtherFailure, kncPersonalReservation, kncSite1, kncSite2, kncSite3, kncSite4,
  kncSite5, kncSite6, kncSite7, kncSite8, kncSoftwareFailure, kncSoftwareMaintenance,
  kncStandingReservation, kncStorageFailure, kncUserReservation,
  kncLAST
};

// Operating mode of the server (names: KSchedMode).
enum KSchedModeEnum {
  ksmNONE = 0,
  ksmInteractive,
  ksmMonitor,
  ksmNormal,
  ksmNoSchedule,
  ksmProfile,
  ksmSim,
  ksmSingleStep,
  ksmSlave,
  ksmTest,
  ksmLAST
};

// Scheduling state (names: KSchedState, matched without regard to case).
enum KSchedStateEnum {
  kssmNONE = 0,
  kssmPaused,   // "PAUSED": requests served, resources updated, no job scheduled
  kssmStopped,  // "STOPPED"
  kssmRunning,  // "RUNNING": the default
  kssmShutdown, // "SHUTDOWN"
  kssmLAST
};

// What the server is busy with (names: KActivity); durations and counts per activity.
enum KActivityEnum {
  kacNONE = 0,
  kacJobStart,
  kacJobSuspend,
  kacJobResume,
  kacJobCancel,
  kacJobMigrate,
  kacRMResourceLoad,
  kacRMResourceProcess,
  kacRMResourceModify,
  kacRMWorkloadLoad,
  kacRMWorkloadProcess,
  kacSchedule,
  kacTrigger,
  kacUIProcess,
  kacUIWait,
  kacLAST
};

// Named attributes of the scheduler record (names: KSchedAttr, matched without regard to case).
enum KSchedAttrEnum {
  ksaNONE = 0,
  ksaAlias,                   // "SERVERALIAS"
  ksaBindAddress,             // "BINDADDRESS"
  ksaBuildDateTime,           // "BUILDDATETIME"
  ksaChangeset,               // "CHANGESET"
  ksaCheckpointDir,           // "CHECKPOINTDIR"
  ksaCPVersion,               // "CPVERSION"
  ksaDBHandle,                // "DATABASEHANDLE"
  ksaUseDatabase,             // "USEDATABASE"
  ksaDefNodeAccessPolicy,     // "DEFAULTNODEACCESSPOLICY"
  ksaEventCounter,            // "EVENTCOUNTER"
  ksaFBServer,                // "FBSERVER"
  ksaFlags,                   // "FLAGS"
  ksaGID,                     // "GID"
  ksaHALockFile,              // "HALOCKFILE"
  ksaHomeDir,                 // "HOMEDIR"
  ksaHTTPServerPort,          // "HTTPSERVERPORT"
  ksaIgnoreNodes,             // "IGNORENODES"
  ksaIterationCount,          // "ITERATIONCOUNT"
  ksaJobMaxNodeCount,         // "JOBMAXNODECOUNT"
  ksaLastCPTime,              // "LASTCPTIME"
  ksaLastTransCommitted,      // "LASTTRANSCOMMITTED"
  ksaLocalQueueIsActive,      // "LOCALQUEUEISACTIVE"
  ksaMaxJobID,                // "MAXJOBID"
  ksaMaxRecordedCJobID,       // "MAXRECORDEDCJOBID"
  ksaMessage,                 // "MESSAGE"
  ksaMinJobID,                // "MINJOBID"
  ksaMode,                    // "MODE"
  ksaName,                    // "NAME"
  ksaRecoveryAction,          // "RECOVERYACTION"
  ksaRestartState,            // "RESTARTSTATE"
  ksaRevision,                // "REVISION"
  ksaRsvCounter,              // "RSVCOUNTER"
  ksaRsvGroupCounter,         // "RSVGROUPCOUNTER"
  ksaSchedLockFile,           // "LOCKFILE"
  ksaSchedulerName,           // "SCHEDULERNAME"
  ksaServer,                  // "SERVER"
  ksaSpoolDir,                // "SPOOLDIR"
  ksaState,                   // "STATE"
  ksaStateMAdmin,             // "STATEMADMIN"
  ksaStateMTime,              // "STATEMTIME"
  ksaTime,                    // "TIME"
  ksaTrigCounter,             // "TRIGCOUNTER"
  ksaTransCounter,            // "TRANSCOUNTER"
  ksaTrigger,                 // "TRIGGER"
  ksaUnsupportedDependencies, // "UNSUPPORTEDDEPENDENCIES"
  ksaUID,                     // "UID"
  ksaVarDir,                  // "VARDIR"
  ksaVarList,                 // "VARLIST"
  ksaVersion,                 // "VERSION"
  ksaMaxJob,                  // "MAXJOB"
  ksaLAST
};

// Bits of KSched.Flags; the configuration names are those of KSchedFlags (kuvo-const.h),
// which differ from the enumerators for some bits.
enum KSchedFlagEnum {
  kschedfNONE = 0,
  kschedfAllowMultiCompute,
  kschedfAllowPerJobNodeSetIsOptional,
  kschedfExtendedGroupSupport,
  kschedfDisablePerJobNodesets,
  kschedfDisableRavlenJobPurging,
  kschedfDoNotApplySecondaryGroupToChild, // "donotapplygroups"
  kschedfOptimizedBackfill,
  kschedfFastGroupLookup,
  kschedfHosting,
  kschedfJobsUseRsvWalltime,
  kschedfNoGridCreds,
  kschedfSocketDebug,
  kschedfThreadTestCancel,                // "threadtest"
  kschedfValidateFutureNodesets,          // "validatenodesets"
  kschedfAllowCredentialsWithSpaces,
  kschedfSetDefaultHostlistExactSet,
  kschedfEnableKuvoJobEnv,
  kschedfJobResumeLog,
  kschedfFileLockHA,
  kschedfEnableJobTriggersOnRsv,
  kschedfShowRequestedProcs,
  kschedfShowUserJobsOnly,
  kschedfEnableSlurmMemPerCPU,
  kschedfProvisionFirstReqOnly,
  kschedfFastRsvStartup,
  kschedfEnforceFuturePolicy,
  kschedfTrimTransactions,
  kschedfStrictSpoolDirPermissions,
  kschedfNormalizeTaskDefinitions,
  kschedfUseLocalUserGroup,
  kschedfMinimalJobSize,
  kschedfAllowInfWallTimeJobs,            // "allowinfinitejobs"
  kschedfAlwaysUpdateCache,
  kschedfNodeAllocMaxPS,
  kschedfIgnorePIDFileLock,
  kschedfUnmigrateOnDefer,
  kschedfPriorityPolicyBlocking,
  kschedfForceProcBasedPreemption,
  kschedfEnforceReservedNodes,
  kschedfBoundedRMLimits,
  kschedfEnforceSameNodeSet,
  kschedfNoVMDestroyDependencies,
  kschedfRsvTableLogDump,
  kschedfOutOfBandVMRsv,
  kschedfFreeCompletedJobs,
  kschedfClearMemoryAfterFree,
  kschedfForceBlockingKSub,
  kschedfNoClassUpdate,
  kschedfUnlockReqAttrFromNodeSet,
  kschedfInteractiveWCAccuracy,
  kschedfWrapInResponseTag,               // "wrapshowresxmlinresponsetag"
  kschedfExportJobVarsToEnv,
  kschedfFreeCompletedJobSubmitString,
  kschedfCancelFailedDependencyJobs,
  kschedfUseRMCompletedJobStats,
  kschedfEnableDynamicNodes,
  kschedfSuspendedJobNodeBFIneligible,
  kschedfShowCompletedDependencies,
  kschedfLAST
};

#ifndef KMAX_HOSTNAME
#define KMAX_HOSTNAME 128     // bytes of a host name buffer
#endif
#define KMAX_ADMINUSERS 64    // user names per administrator role
#define KMAX_ADMINROLE 6      // entries of KSched.Admin; roles 1 to 5 are used
#define KMAX_SUBMITHOSTS 64   // names in KSched.SubmitHosts (one more entry ends the list)
#define KMAX_CFGMEM 1024      // distinct configured memory sizes in KSched.CfgMem
#define KMAX_QOSBUCKET 256    // priority-reservation counters per QoS
#define KMAX_PARBUCKET 32     // priority-reservation counters per partition
#define KMAX_LOADPHASE 9      // per-phase load counters (LoadStartTime, LoadEndTime)
#define KMAX_TESTBUFFER 65536 // bytes of the test-mode journal

// One administrator role.
struct kadmin_t {
  char Name[KMAX_NAME];                           // role name ("admin", "operator", ...)
  int Index;                                      // the role's own number (1 to 5)
  bool AllowCancelJobs;                           // members may cancel any job
  bool EnableProxy;                               // members may act for other users
  char UName[KMAX_ADMINUSERS + 1][KMAX_NAME];     // member user names; the first "" ends the list
};

// One virtual host address pair of KSched.AddrList.
struct kvaddress_t {
  char HName[KMAX_NAME];   // host name; "" = free entry
  char Address[KMAX_NAME]; // its address
  bool IsAvail;            // true while the entry is in use
};

// The counters of kuvoIDStorage (index of its counter array).
enum kuvoIDRange {
  kirPelluneMessageID = 0, // ids of messages sent to the analytics service
  kirJobID,                // the resource managers' job-id counter
  kirReservationID,        // the reservation-id counter
  kirLAST
};

// Identifier counters that never hand out a value twice, not even across a crash: kept in
// memory and mirrored in the counters file (".counters" in the home directory). The
// operations are defined in src/kuvo/db/KIDCounters.cpp (include/KIDCounters.h says more).
// One instance: KSched.idStorage. Every operation takes m_mutex, so any thread may call it.
class kuvoIDStorage {
 public:
  kuvoIDStorage() = default;
  // Copies carry the counters and the file binding (a reset of KSched assigns a fresh one).
  kuvoIDStorage(const kuvoIDStorage &O) { __CopyFrom(O); }
  kuvoIDStorage &operator=(const kuvoIDStorage &O)
  {
    if (this != &O) {
      std::scoped_lock L(m_mutex);
      __CopyFrom(O);
    }
    return *this;
  }
  // Every change is written when it is made, so there is nothing left to write here.
  ~kuvoIDStorage() = default;

  // Loads (or, with Create, creates) the counters file; FileName null or "" means
  // "<home>/.counters". false, with the reason in EMsg (1024 bytes, may be null), when the
  // file is missing and Create is false, cannot be read whole or cannot be written.
  bool Initialize(const char *FileName, bool Create, char *EMsg = nullptr);
  long getID(int Range);                 // the counter; 0 for a Range outside the array
  bool setID(int Range, long ID);        // raises the counter to ID; false when not raised
  long getNextPelluneMessageID();        // next message id; 0 when it cannot be made safe
  long getNextID(int Range);             // raises by 1, saves, returns it; 0 on failure
  bool flush();                          // rewrites the file; true also when there is none
  // Rewrites the file with the job id as it stands, not raised to the end of its window, so
  // that the next start goes on from the last id handed out. For a clean stop: an id handed
  // out afterwards is saved by its window again. True also when there is no file.
  bool flushExact();
  bool isInitialized();

 private:
  void __CopyFrom(const kuvoIDStorage &O)
  {
    std::scoped_lock L(O.m_mutex);
    for (int I = 0; I < kirLAST; I++)
      m_IDList[I] = O.m_IDList[I];
    m_SavedJobID = O.m_SavedJobID;
    m_FileName = O.m_FileName;
    m_bInitialized = O.m_bInitialized;
  }
  bool __Initialize(const char *FileName, bool Create, char *EMsg); // m_mutex held
  bool __Flush(bool Exact = false);                                  // m_mutex held
  void __Lazy();                                                     // m_mutex held

  long m_IDList[kirLAST] = {0, 0, 0}; // the counters; never negative, never lowered
  long m_SavedJobID = 0;              // the job id the file holds: ids up to it may go out unsaved
  std::string m_FileName;             // the counters file; "" = memory only (not initialised)
  bool m_bInitialized = false;        // true once Initialize has succeeded
  mutable std::mutex m_mutex;         // guards every member
};

// Kinds of checkpoint records; names in KCPType (kuvo-const.h), matched as line prefixes in
// table order (so "SYSSTATS" is found before "SYS").
enum KCkptTypeEnum {
  kcpSched = 0, // "Sched": the scheduler record, first in the file
  kcpJob,       // "JOB": only carried forward; jobs live in spool files
  kcpRsv,       // "RESERVATION"
  kcpSRsv,      // "SRES"
  kcpNode,      // "NODE"
  kcpUser,      // "USER"
  kcpGroup,     // "GROUP"
  kcpAcct,      // "ACCOUNT"
  kcpTotal,     // "TOTAL": statistics of the global partition
  kcpRTotal,    // "RTOTAL": processor-step totals
  kcpCTotal,    // "CTOTAL": time-step totals
  kcpGTotal,    // "GTOTAL": statistics grid cells
  kcpSysStats,  // "SYSSTATS"
  kcpRM,        // "RM"
  kcpAM,        // "AM": not written, not handled
  kcpSys,       // "SYS": the system record, second in the file
  kcpTrigger,   // "TRIGGER"
  kcpQOS,       // "QOS"
  kcpClass,     // "CLASS"
  kcpSTrig,     // "STRIG": not written, not handled
  kcpPar,       // "PAR"
  kcpCJob,      // "CJOB"
  kcpCJobList,  // "LISTCJOB": not written, not handled
  kcpCVM,       // "CVM": completed virtual machines
  kcpTJob,      // "TJOB": template jobs
  kcpTrans,     // "TRANS": reservation transactions
  kcpVC,        // "VC": virtual containers
  kcpVM,        // "VM"
  kcpLAST
};

// Load modes of the checkpoint loader (names: KCKMode); each admits some record kinds.
enum KCKPtModeEnum {
  kckptNONE = 0, // every kind
  kckptCJob,     // "cjob": completed jobs
  kckptGeneral,  // "general": all but reservations, standing reservations, partitions,
                 // system statistics and completed jobs
  kckptRsv,      // "rsv": reservations, standing reservations and partitions
  kckptSys,      // "sys": the system record
  kckptSched,    // "sched": the scheduler record and the system statistics
  kckptLAST
};

// Checkpoint state: one instance, KCP (kuvo-global.h). Main thread.
struct kckpt_t {
  long CPInterval;           // seconds between checkpoint writes; 300 (CHECKPOINTINTERVAL)
  long CPExpirationTime;     // seconds after which a record is stale; 3,000,000
  long CPJobExpirationTime;  // age limit of carried-forward job lines; 30,000
  long LastCPTime;           // epoch seconds of the last write or load; 0 forces a write
  FILE *fp;                  // owned: the temporary file while KCPCreate runs; null otherwise
  char CPFileName[KMAX_LINE]; // checkpoint file path
  char DVersion[KMAX_NAME];  // data version of the loaded checkpoint; "" until the sched record
  char WVersion[KMAX_NAME] = "400"; // version written into the CPVERSION attribute
  kbool_t EnableTestRead;    // test mode: checkpoints are read
  kbool_t EnableTestWrite;   // test mode: checkpoints are also written
  char *OldJobBuffer;        // owned: carried-forward job lines, one per line; null = none
  char *OldNodeBuffer;       // owned: carried-forward node lines, one per line; null = none
  bool OldJobBufferBuilt;    // the job carry buffer was built from a previous file
  bool OldNodeBufferBuilt;   // the node carry buffer was built from a previous file
  kbool_t UseDatabase;       // records go to the SQL store when its handle has a type
  char *Buffer;              // owned: text the on-demand restores read; kept until exit
  long CPInitTime;           // epoch seconds at which the checkpoint series began
  char SVersionList[KMAX_LINE] = "400"; // data versions this program reads, comma-separated
  char *OBuffer;             // while writing: previous file's text, borrowed from the file
                             // cache; while loading: the loaded text, owned
  kbool_t UseSubmitJournal;  // the submit journal is on (ENABLECPJOURNAL)
  kbool_t CheckPointAllAccountLists; // credentials always save their account lists
  bool ChangeNoted;          // a request changed saved state since the last write began
                             // (KCPNoteChange); KCPSaveNoted writes it before the reply
};

// -- scheduler parameters: trigger policy and display flags (sched parameters)

// Scheduler-wide trigger policies (names: KTrigPolicyFlag); bits of KSched.TrigPolicyFlags.
enum KTrigPolicyFlagEnum {
  ktpfNONE = 0,
  ktpfRemoveParentJobOnCompletion, // "removeparentjoboncompletion"
  ktpfRemoveTrigOnUnsetViolation,  // "removetrigonunsetviolation"
  ktpfReprocessOnVarSet,           // "reprocessonvarset"
  ktpfLAST
};

// Display options of client listings (names: KCDisplayType); bits of KSched.DisplayFlags.
enum KCDisplayEnum {
  kcdNONE = 0,
  kcdAccountCentric,      // "ACCOUNTCENTRIC"
  kcdCondensed,           // "CONDENSED"
  kcdEnablePosPrio,       // "ENABLEPOSPRIO"
  kcdHideBlocked,         // "HIDEBLOCKED"
  kcdHideOutput,          // "HIDEOUTPUT"
  kcdLocal,               // "LOCAL"
  kcdNodeCentric,         // "NODECENTRIC"
  kcdReportedNodesOnly,   // "REPORTEDNODESONLY"
  kcdServiceProvisioning, // "SERVICEPROVISIONING"
  kcdShowSystemJobs,      // "SHOWSYSTEMJOBS"
  kcdNoStdErr,            // "NOSTDERR"
  kcdSummary,             // "SUMMARY"
  kcdTest,                // "TEST"
  kcdVerbose,             // "VERBOSE"
  kcdUseBlocking,         // "USEBLOCKING"
  kcdUseNoBlockKSub,      // "USENOBLOCKKSUB"
  kcdHideDrained,         // "HIDEDRAINED"
  kcdHideCreds,           // "HIDECREDS"
  kcdWorkflowJobIDs,      // "WORKFLOWJOBIDS"
  kcdHideCacheMsg,        // "HIDECACHEMSG"
  kcdLAST
};

// The scheduler record; one process-wide instance, KSched. Reset with KSchedReset, which
// frees every owned member first (a bare value-initialisation would leak them). Main thread,
// unless a field says otherwise.
#define KMAX_REMAPCLASS 256    // classes of KSched.RemapCList (one more entry ends the list)
#define KMAX_SPECEMSG 4        // configured messages of KSched.SpecEMsg
#define KMAX_NODECATGROUP 27   // node-category credential groups; entries 1 to 26 are used
#define KMAX_NODETOJOBATTR 1024 // feature names of KSched.NodeToJobAttrMap
#define KMAX_VMOSLIST 1025     // name sets of KSched.VMOSList
#define KMAX_VMOSSIZE 1024     // entries of KSched.VMOSSize

// Components of a node allocation priority function (names: KNPComp, kuvo-const.h).
enum KNPrioEnum {
  knpcNONE = 0,
  knpcADisk,           // "ADISK"
  knpcAGRes,           // "AGRES": per generic resource, weights in AGRValues
  knpcAMem,            // "AMEM"
  knpcAProcs,          // "APROCS"
  knpcArch,            // "ARCH": the architecture AIndex
  knpcASwap,           // "ASWAP"
  knpcCDisk,           // "CDISK"
  knpcCGRes,           // "CGRES": per generic resource, weights in CGRValues
  knpcCMem,            // "CMEM"
  knpcCost,            // "COST"
  knpcCProcs,          // "CPROCS"
  knpcCSwap,           // "CSWAP"
  knpcFeature,         // "FEATURE": per node feature, weights in FValues
  knpcFreeTime,        // "FREETIME"
  knpcGMetric,         // "GMETRIC": per generic metric, weights in GMValues
  knpcJobCount,        // "JOBCOUNT"
  knpcJobFreeTime,     // "JOBFREETIME"
  knpcLoad,            // "LOAD"
  knpcLocal,           // "LOCAL"
  knpcMTBF,            // "MTBF"
  knpcNodeIndex,       // "NODEINDEX"
  knpcOS,              // "OS"
  knpcParAProcs,       // "PARAPROCS"
  knpcPower,           // "POWER"
  knpcPParAProcs,      // "PERCENTPARAPROCS"
  knpcPref,            // "PREF"
  knpcPriority,        // "PRIORITY"
  knpcProximity,       // "PROXIMITY"
  knpcRandom,          // "RANDOM"
  knpcReqOS,           // "REQOS"
  knpcSpeed,           // "SPEED"
  knpcSuspendedJCount, // "SUSPENDEDJCOUNT"
  knpcUsage,           // "USAGE"
  knpcVMCount,         // "VMCOUNT"
  knpcWindowTime,      // "WINDOWTIME"
  knpcLAST
};

#define KMAX_NPRIOFEATURE 1024 // feature weights of a node priority function (FValues)

// A node allocation priority function: a weighted sum of node properties. Created zeroed by
// KNPrioAlloc, freed by KNPrioFree (include/KNPrio.h), which also frees its arrays.
struct knprio_t {
  double CW[knpcLAST];   // weight per component; AGRES, CGRES, FEATURE, GMETRIC: 1.0 marks use; 0 = absent
  bool CWIsSet;          // the record holds a priority function; evaluation ignores it otherwise
  double SP;             // static priority of a node (shown, not evaluated)
  bool SPIsSet;
  double DP;             // dynamic priority of a node and the iteration it was computed in
  bool DPIsSet;
  int DPIteration;
  int AIndex;            // architecture (row keArch of KAList) named by ARCH; 0 = none
  double *GMValues;      // owned: weight per generic-metric index; null = none
  double *AGRValues;     // owned: AGRES weight per generic-resource index, [0] any resource; null = none
  double *CGRValues;     // owned: the same for CGRES; null = none
  int GMSize;            // entries of GMValues (the metric table's size when it was made)
  int AGRSize;           // entries of AGRValues (the generic-resource table's size when it was made)
  int CGRSize;           // entries of CGRValues
  double FValues[KMAX_NPRIOFEATURE]; // FEATURE weight per node-feature index
};

struct ksched_t {
  char Name[KMAX_NAME];        // scheduler name; "kuvo" by default
  long Time;                   // the scheduler clock, epoch seconds; set by the clock update
  int Iteration;               // main-loop iteration count; -1 before the first iteration
  char OLogFile[KMAX_LINE];    // regular log file while a temporary one is in effect; else empty
  ktrig_t *LogRollTrigger;     // borrowed from the trigger table; null when none
  int LogPermissions;          // file mode set on the log file at every open; 0 = leave it
  char ToolsDir[KMAX_LINE];    // directory of site tools; InstDir + "tools/" by default
  int M[kxoLAST];              // table size per object type; 0 = not set
  char *OFOID[kxoLAST];        // per object type, first name refused by a full table; owned; null = none
  int GResCount;               // highest generic-resource index in use
  int SocketGResIndex;         // generic-resource index of "socket"; 0 = none
  int NumaNodeGResIndex;       // generic-resource index of "numanode"; 0 = none
  int CoreGResIndex;           // generic-resource index of "core"; 0 = none
  int ThreadGResIndex;         // generic-resource index of "thread"; 0 = none
  KSchedModeEnum Mode = ksmNormal; // operating mode; ksmSim runs the simulated clock
  KTimePolicyEnum TimePolicy;  // ktpReal keeps the real clock in simulation
  long MaxRMPollInterval;      // seconds a clock refresh advances the simulated clock; 0 = not set
  double TimeRatio;            // above 0 divides every KUSleep (simulation speed-up); 0 = real time
  std::string AuthCmd;         // MUNGE encoder / site checksum command line; empty = "munge" / "kauth"
  std::string AuthCmdOptions;  // extra options of the MUNGE command line; empty = none
  long AuthTimeout = 3;        // seconds allowed to each MUNGE command
  KChecksumAlgoEnum CfgCSAlgo = kcsaHMAC64;     // configured checksum algorithm
  KChecksumAlgoEnum DefaultCSAlgo = kcsaHMAC64; // algorithm of client connections
  char VarDir[KMAX_LINE];      // home directory handed to children as KUVOHOMEDIR; empty = none
  KTelemetry *Telemetry;       // borrowed: the process-wide telemetry switches (KTelemetry.h); set at start-up; null = none
  char *ArgV[KMAX_ARGVLEN];    // the server's argument list for re-execution; owned heap strings, null-terminated
  char RecycleArgs[KMAX_NAME]; // recycle mode; "savestate" keeps "-s" on restart
  kjpriof_t *JPrioF;           // owned: job priority factor list (JOBPRIOF); null = empty
  int JobMaxTaskCount;         // largest number of entries of a job's task map
  kbool_t ResOvercommitSpecified[krlLAST]; // [0]: any overcommit factor given; [r]: factor of resource r given
  kbool_t ValidateVMGRes;      // offers to virtual machines also check generic resources

  // -- identity, host names, syslog, spool and key files (core: OS interface, files, key file)
  int UID;                     // the server's own user id; effective-uid switches return to it
  int GID;                     // the server's own group id
  KActionPolicyEnum OSCredLookup = kapBestEffort; // kapNever: no operating-system group lookups
  std::string FailedOSLookupUser;    // user of the last failed OS lookup; "" = none
  std::string FailedOSLookupUserMsg; // that lookup's message
  kbool_t UseSyslog;           // TRUE: KOSSyslogInit opens syslog (parameter USESYSLOG)
  unsigned char SyslogFacility; // syslog facility code (LOG_LOCAL0 ...); 0 = the daemon facility
  kbool_t SyslogActive;        // TRUE once syslog is open; KOSSyslog sends only then
  char LocalHost[KMAX_HOSTNAME]; // this host's name, resolved once; "" = not yet resolved
  unsigned long LocalAddr;     // this host's IPv4 address, host byte order; 0 = unknown
  char ServerAlias[KMAX_SERVERALIAS][KMAX_HOSTNAME]; // other names of the server; "" ends the list
  unsigned long ServerAliasAddr[KMAX_SERVERALIAS];   // their addresses: 0 not yet resolved, 2 unresolvable
  char SpoolDir[KMAX_LINE];    // directory of temporary and spool files
  char CfgDir[KMAX_LINE];      // configuration (home) directory
  char KeyFile[KMAX_LINE];     // configured key-file path; "" = CfgDir/.kuvo.key
  kbool_t UseKeyFile;          // TRUE when the key came from a key file that passed its checks
  char DefaultCSKey[KMAX_CSKEY + 1]; // the client key text; secret: never log or show it
  char *PathList[KMAX_PATHLIST]; // search path list: owned heap strings from entry 0, null ends it

  // -- identity and directories, shared with the OS interface and checksum units

  // -- settings tests point elsewhere (read by KSchedInitialize)
  std::string SysCfgFile;      // system-wide file naming the home directory; "" = "/etc/kuvo.cfg"
  std::string DefHomeDir;      // installation and fallback home directory; "" = "/opt/kuvo"

  // -- identity and version
  char Version[KMAX_NAME];     // release number, four dot-separated numbers
  char Revision[KMAX_NAME];    // revision text; empty
  char Changeset[KMAX_NAME];   // source changeset of the build (40 hexadecimal digits)
  char KFullRevision[KMAX_LINE]; // the full version banner line
  int PID;                     // process id at initialisation
  int UMask;                   // file-creation mask set at initialisation (octal 022)
  kbool_t IsServer;            // TRUE in the server process
  kbool_t IsClient;            // TRUE in client commands
  std::string LaunchDir;       // working directory at start-up; "" = unreadable

  // -- clock and calendar
  long StartTime;              // server start, epoch seconds
  struct timeval SchedTime;    // time of day at the start of the current iteration
  long GreenwichOffset;        // local offset from UTC, seconds (east positive)
  int Interval;                // length of the last iteration, hundredths of a second
  int Day, DayTime, WeekDay, Month, MonthDay, Quarter, Year; // calendar fields of Time
  long ClockSkew;              // allowed clock skew, seconds

  // -- mode, state and activity
  KSchedModeEnum SpecMode;     // mode asked for by the configuration; ksmNONE = none
  KSchedModeEnum ForceMode;    // mode forced by the command line; ksmNONE = none
  KRMSubTypeEnum EmulationMode; // resource-manager emulation; krmstNONE = none
  KSchedStateEnum State;       // scheduling state; kssmRunning by default
  std::string StateMAdmin;     // user who last changed State through KSchedSetState; "" = none
  long StateMTime;             // when State last changed; 0 = never
  KSchedStateEnum RestartState; // state to resume after a restart
  kbool_t UseCPRestartState;   // TRUE: RestartState is taken from the checkpoint
  long ResumeTime;             // when a pause ends; 0 = not timed
  KActivityEnum Activity;      // what the server is doing now
  long ActivityTime;           // when Activity began, seconds
  int ActivityCount[kacLAST];  // times each activity was entered
  long ActivityDuration[kacLAST]; // seconds spent in each activity
  std::string ActivityMsg;     // text describing the current activity; "" = none
  kbool_t DebugMode;           // TRUE when KUVODEBUG is set

  // -- iteration
  int StopIteration;           // iteration at which to stop; -1 = never
  int IgnoreToIteration;       // skip scheduling until this iteration; 0 = none
  long IgnoreToTime;           // skip scheduling until this time; 0 = none
  int MaxSleepIteration;       // iterations the client-service wait may be skipped
  int StepCount;               // iterations per single-step

  // -- network, sockets and message bus
  int ServerPort;              // client listener port
  int ClientUIPort;            // read-only user-interface port
  kbool_t ClientUIPortSet;     // TRUE when ClientUIPort was configured
  int HTTPServerPort;          // 0 = no HTTP service
  char ServerHost[KMAX_HOSTNAME]; // server host name; "" = this host
  char AltServerHost[KMAX_HOSTNAME]; // fall-back server host; "" = none
  int ClientMaxConnections;    // simultaneous client connections
  long SocketWaitTime;         // send and receive time-out, microseconds
  int SocketLingerVal;         // linger seconds; 0 = off
  std::string MessageQueueAddress; // message-bus address
  std::string MessageQueuePort;    // message-bus port
  std::string MessageDiagPort;     // message-bus diagnostics port
  bool MessageQueueConfigured = false; // a MESSAGEQUEUEADDRESS, -PORT or MESSAGEDIAGPORT line
                                       // was read; without one the bus binds no socket
  std::string PelluneKuvoHost;     // analytics feed address
  std::string PelluneKuvoPort;     // analytics feed port
  std::string PelluneKuvoReliabilityPort; // analytics reliability port
  std::string PelluneStoreDir;     // directory of the analytics message store
  int PelluneStoreSize;        // megabytes of the analytics message store
  kbool_t WikiEvents;          // Wiki resource managers send events
  int KWikiSubmitTimeout;      // seconds
  kbool_t WebServicesConfigured; // web services are in use
  kbool_t LocalQueueIsActive;  // TRUE when the internal job queue is active

  // -- directories and files
  char InstDir[KMAX_LINE];     // installation directory, ending in "/"
  char LogDir[KMAX_LINE];      // log directory, ending in "/" (may be the relative "log/")
  char LogFile[KMAX_LINE];     // log file name; "" until configured
  char CheckpointDir[KMAX_LINE]; // checkpoint directory; the first spool directory set
  char LockFile[KMAX_LINE];    // process lock file
  char ConfigFile[KMAX_LINE];  // main configuration file
  char WSFailOverFile[KMAX_LINE]; // web-services fail-over data
  char HALockFile[KMAX_LINE];  // high-availability lock file; "" = none
  std::string ServerPath;      // copy of PATH at start-up; "" = unset
  char MsgErrHeader[KMAX_NAME];  // "kuvo_ERROR"
  char MsgInfoHeader[KMAX_NAME]; // "kuvo_INFO"
  int LogFileMaxSize;          // bytes
  int LogFileRollDepth;        // rolled copies kept
  long SpoolDirKeepTime;       // seconds spool files are kept

  // -- intervals, purge times and counts (seconds unless stated)
  long MinRMPollInterval;
  long DeferTime;
  int DeferCount;              // defers before a job is held
  int DeferStartCount;         // start attempts before a job is deferred
  long JobPurgeTime;
  long JobCPurgeTime;
  long RsvCPurgeTime;
  long VMCPurgeTime;
  long VMStaleTime;
  khash_t *VMTable;            // virtual machines by id (kvm_t); owned by the VM tables; null = none
  khash_t *VMCompletedTable;   // completed virtual machines by id, kept until purged; null = none
  long NodeDownTime;
  long NodePurgeTime;
  int NodePurgeIteration;      // iterations; -1 = none
  long NodeIdlePurgeTime;
  long NodeFailureReserveTime;
  long NodeSyncDeadline;
  unsigned long FStatInitTime; // epoch s the node failure counters started; 0 = not yet (KNodePostUpdate)
  int TotalSystemProcs;        // configured processors of the nodes loaded so far (KNodePostLoad)
  long JobHMaxOverrun;
  long JobSMaxOverrun;
  long FreeTimeLookAheadDuration;
  long NonBlockingCacheInterval; // -1 = off
  long GEventTimeout;          // seconds an event stays on an object without a re-arm time
  kgevent_list_t GEventsList;  // generic events reported on the scheduler (KGEvent.h)
  long ARFDuration;
  long DefProvDuration;
  long MinProvDuration;
  long MinVMOpDelay;
  long JobRsvRetryInterval;
  long HALockCheckTime;
  long HALockUpdateTime;
  long MaxTrigCheckSingleTime; // milliseconds per trigger pass
  long MaxTrigCheckTotalTime;
  long MaxTrigCheckInterval;
  int TrigEvalLimit;           // trigger evaluations per iteration
  long AdminEventAggregationTime; // -1 = no aggregation
  long AggregateNodeActionsTime;
  long DynamicRMFailureWaitTime;
  long RMRetryTimeCap;
  long NodeIdlePowerThreshold;
  long NodeVMFeatureCheckTime;
  long NodeVMReqAttrCheckTime;

  // -- limits and policies
  int MaxRsvPerNode;
  kbool_t MaxRsvPerNodeReached; // TRUE once a node's reservation events overflowed a rebuild
  int JobMaxNodeCount;         // node table size, at most 1024, by default
  int JobDefNodeCount;         // the same by default
  int ResourceQueryDepth;
  int SingleJobMaxPreemptee;
  long MaxJobStartPerIteration;     // -1 = no limit
  long MaxPrioJobStartPerIteration; // -1 = no limit
  int MaxJobPreemptPerIteration;    // 0 = no limit
  int MinJobCounter;
  int MaxJobCounter;
  int MaxRecordedCJobID;
  int APIFailureThreshold;
  int MaxGreenStandbyPoolSize;
  double MaxOSCPULoad;
  double FutureVMLoadFactor;
  double PreemptPrioWeight;
  double PreemptRTimeWeight;
  long PreemptPrioMargin;      // added to the run priority of every active job; 0 = none
  int ReferenceProcSpeed;
  int DefaultRackSize;
  int DefaultJobOREnd;
  int VMCreateThrottle;        // -1 = none
  int VMMigrateThrottle;       // -1 = none
  int SharedPtIndex;           // -1 = none
  int TPSize;                  // client thread pool size; 0 lets start-up choose
  KPreemptPolicyEnum PreemptPolicy;
  KNodeAccessPolicyEnum DefaultNAccessPolicy;
  KNodeAffinityPolicyEnum NAffinityPolicy;
  KOExpSearchOrderEnum OESearchOrder;
  KFSTreeACLPolicyEnum FSTreeACLPolicy;
  KMissingDependencyActionEnum MissingDependencyAction;
  KJobMigratePolicyEnum JobMigratePolicy;
  KCalPeriodEnum SMatrixPeriod;
  kbitmap_t JobRejectPolicyBM; // bits of KJobRejectPolicyEnum
  kbitmap_t QOSRejectPolicyBM; // bits of KJobRejectPolicyEnum; empty = not configured
  kbitmap_t RecordEventList;   // bits of KRecordEventTypeEnum: events recorded
  kbitmap_t RealTimeDBObjects; // bits of KXMLOTypeEnum: objects exported in real time
  kbitmap_t Flags;             // bits of KSchedFlagEnum
  unsigned char AllocPartitionCleanup; // 0 none, 1 full, 2 other (KUVOPARCLEANUP)
  char TrustedCharList[KMAX_LINE];  // characters allowed in outside text
  char TrustedCharListX[KMAX_LINE]; // the stricter set
  char SubmitHosts[KMAX_SUBMITHOSTS + 1][KMAX_NAME]; // hosts allowed to submit; "" ends the list
  int CfgMem[KMAX_CFGMEM + 1]; // distinct configured node memory sizes (MB), ascending, -1 ends
  int MaxCfgMem;               // largest configured node memory seen (MB)

  // -- switches (1 by default)
  kbool_t EnableJobArrays, LoadAllJobCP, LimitedJobCP, SPVJobIsPreemptible, FilterCmdFile;
  kbool_t UseCPRsvNodeList, DisableUICompression, AggregateNodeActions, EnableImplicitStageOut;
  kbool_t EnableFastSpawn, EnableFastNativeRM, AllowVMMigration, VMTracking, GuaranteedPreemption;

  // -- switches (0 by default)
  kbool_t AdjustUtlRes, RMMsgIgnore, ShowMigratedJobsAsIdle, IgnoreRMDataStaging;
  kbool_t DisableRegExCaching, DontEnforcePeerJobLimits, DisplayProxyUserAsUser;
  kbool_t VMCalculateLoadByVMSum, CheckSuspendedJobPriority, IgnorePreempteePriority;
  kbool_t IgnoreLLMaxStarters, DisableExcHList, KDiagXmlJobNotes, RunVMOvercommitMigration;
  kbool_t RunVMConsolidationMigration, DisableTriggers, DisableJobFeasibilityCheck;
  kbool_t TrackSuspendedJobUsage, RecordEventToSyslog, ResumeOnFailedPreempt, QOSIsOptional;
  kbool_t IsPreemptTest;       // TRUE only while a preemptible-node range test runs
  kbool_t LimitedNodeCP;       // LIMITEDNODECP: no node record is saved (default off)
  kbool_t FullJobTrigCP;       // FULLJOBTRIGCP: shown in the configuration; saving job
                               // triggers still needs their "checkpoint" flag
                               // where the credential sets no limit (default off)

  // -- identifier counters
  int RsvCounter;              // next reservation number
  int RsvGroupCounter;         // next reservation group number
  int TrigCounter;             // next trigger number
  long EventCounter;           // next event record number
  unsigned int TransCounter;   // next reservation transaction number
  unsigned long TransactionIDCounter;
  long LastTransCommitted;     // -1 = none
  int NodeIDCounter, VMIDCounter, VCIDCounter;
  kuvoIDStorage idStorage;     // counters kept across restarts

  // -- administrators, priority-reservation counters, generic metrics
  kadmin_t Admin[KMAX_ADMINROLE]; // roles 1 to 5; entry 0 unused
  int QOSRsvCount[KMAX_QOSBUCKET]; // priority reservations per QoS in this pass
  int ParRsvCount[KMAX_PARBUCKET]; // priority reservations per partition in this pass
  int WattsGMetricIndex, PWattsGMetricIndex, TempGMetricIndex; // 0 = not yet created
  int CPUGMetricIndex, MEMGMetricIndex, IOGMetricIndex;        // 0 = not yet created

  // -- other objects (all borrowed from their tables; null = none)
  kpar_t *GP;                  // the global partition
  kjob_t *DefaultJ;            // the template job "DEFAULT"
  kgcred_t *DefaultU, *DefaultG, *DefaultA; // default user, group and account
  kqos_t *DefaultQ;            // default QoS
  kclass_t *DefaultC;          // default class
  kclass_t *RemapC;            // class that submissions are remapped from
  kjob_t *NTRJob;              // next-to-run job
  knode_t *GN;                 // the global node
  krm_t *NetworkRM, *DefStorageRM, *InfoRM; // network, default storage and information managers
  krm_t *InternalRM;           // borrowed from KRM: the internal queue "internal"; null = not yet made
  // -- resource-manager restore (rm: KRMInitialize.cpp)
  int ActiveLocalRMCount = 0;  // active compute managers counted by the restore; the query cycle zeroes it

  // -- node filters, dependencies, process figures
  klr_t IgnoreNodes;           // nodes to ignore; List, its names and Prefix owned by the record
  klr_t SpecNodes;             // nodes to consider exclusively; owned as IgnoreNodes
  int IgnoreNodesSlots;        // names IgnoreNodes.List has room for (terminator not counted)
  int SpecNodesSlots;          // names SpecNodes.List has room for (terminator not counted)
  std::vector<std::string> UnsupportedDependencies; // dependency types refused; empty = none
  long MicrosecondsPerClockTick; // 1,000,000 / clock ticks per second
  int ProcessorCount;          // online processors
  long LoadStartTime[KMAX_LOADPHASE]; // per-phase load accounting
  long LoadEndTime[KMAX_LOADPHASE];
  char Action[4][KMAX_LINE];   // programs of the action slots (administrator event, feedback, mail)

  // -- address list and test-mode journal
  kvaddress_t *AddrList;       // owned (tracked allocator): virtual host addresses; null = none
  int AddrListSize;            // entries allocated at AddrList
  char *TestModeBuffer;        // owned (tracked allocator): KMAX_TESTBUFFER bytes; null = unused
  int TestModeBufferSize;      // bytes at TestModeBuffer
  char *TBPtr;                 // write position in TestModeBuffer
  int TBSpace;                 // bytes left at TBPtr

  // -- start-up, main loop, clock and events (sys)
  // The per-type table registry, indexed by KXMLOTypeEnum; filled once by KSysInitialize.
  int Size[kxoLAST];           // bytes of one element
  int AS[kxoLAST];             // bytes reported for one object of a hash-table type; 0 = Size
  int A[kxoLAST];              // active objects, kept by the owners of the tables
  int Max[kxoLAST];            // largest number of objects seen
  char *SchedEnv;              // owned (tracked): the process environment, "entry;" each; null = none
  kdb_t *MDB;                  // borrowed: the main thread's database handle; null before start-up
  int DBIterationRetries;      // database retries made in this iteration; any thread, through std::atomic_ref
  ksocket_t *ServerS;          // owned: the client listening socket; null until the server starts
  ksocket_t *ServerSH;         // owned: the extension (HTTP) listening socket; null = none
  long ClientTimeout;          // client send/receive limit, seconds; 0 = the socket default
  long ClientConnectionTimeout; // client connect limit, seconds; 0 = the socket default
  KBaseProtocolEnum AccountingInterfaceProtocol; // ACCOUNTINGINTERFACEURL: kbpExec or kbpFile
  char AccountingInterfacePath[KMAX_LINE]; // program or file of the accounting interface; "" = none
  kbool_t ForceNodeReprovision; // FORCENODEREPROVISION
  long IntervalStart;          // KSched.Time when the current iteration began
  long RestartJobCount;        // restart once TotalJobQueryCount exceeds it; 0 = never
  long TotalJobQueryCount;     // jobs reported by resource-manager queries since start-up
  kbool_t EnvChanged;          // TRUE in iterations that refresh environment-derived data
  int ConfigSerialNumber;      // run-time configuration changes applied since start-up
  kbool_t ReadyForThreadedCommands; // the first scheduling pass is done: the pool may serve
  int LastTrigIndex;           // where the next trigger evaluation resumes
  int OLogLevel;               // log level to restore at OLogLevelIteration
  int OLogLevelIteration;      // iteration that ends a temporary log; 0 = none
  long CurrentFSInterval;      // start of the current fairshare interval; 0 = none yet
  long MountPointCheckInterval; // MOUNTPOINTCHECKINTERVAL, seconds; below 1 = no check
  double MountPointUsageThreshold; // MOUNTPOINTCHECKTHRESHOLD, fraction 0 to 1; 0 = no check
  ktrigstats_t TrigStats;      // trigger counters of this and the last iteration
  long Load5MDI[5][KMAX_LOADPHASE];   // per phase, milliseconds in the last five one-minute buckets
  long Load24HDI[24][KMAX_LOADPHASE]; // per phase, milliseconds in the last 24 one-hour buckets
  long Load5MStart;            // when minute bucket 0 began, epoch seconds
  long Load24HStart;           // when hour bucket 0 began, epoch seconds
  long Load5MD[KMAX_LOADPHASE];  // per phase, the sum of the minute buckets
  long Load24HD[KMAX_LOADPHASE]; // per phase, the sum of the hour buckets
  long LoadLastIteration[KMAX_LOADPHASE]; // per phase, milliseconds of the last iteration
  int TrackIdleJobRsvIndex;    // -1 = none
  kbool_t ExtendedJobTracking; // extended job tracking; off at start-up
  std::string PelluneEndPoint; // PELLUNEENDPOINT: the analytics endpoint; "" = none

  // -- sandboxes named by standing reservation flags (rsv KSRConfig)
  char PRsvSandboxRID[KMAX_NAME + 1]; // first standing reservation with ALLOWPRSV; "" = none
  char GridSandboxRID[KMAX_NAME + 1]; // first standing reservation with ALLOWGRID; "" = none


  // -- configuration text and private file (config)
  char *ConfigBuffer;          // owned (tracked): prepared text of the configuration file; null = not loaded
  char *PvtConfigBuffer;       // owned (tracked): prepared private text; secret: never log it; null = not loaded
  char PvtConfigFile[KMAX_LINE]; // path of the private file, remembered at its first load; "" = none
  std::string MongoUser;       // document-database user, from the private file
  std::string MongoPassword;   // document-database password, from the private file; secret
  std::string MessageQueueSecretKeyEnc; // message-bus key, from the private file; secret
  bool DefaultDropBadRequest;  // drop failing requests of peers without a record (CLIENTCFG[DEFAULT])

  // -- configuration lines, scheduler lines and the start-up load (config)
  char *DatBuffer;             // owned (tracked): raw text of the companion "kuvo.dat"; null = none
  int ConfigExitStatus;        // set by the start-up load when the configuration must stop the server; 0 = none
  knode_t *DefaultN;           // owned (new): the default node record "DEFAULT"; null before the load
  bool FSTreeConfigDetected;   // an FSTREE line was seen
  int FSTreeDepth;             // depth of the deepest fairshare-tree node (root 1); 0 = no tree
  unsigned char ParHasFSTree[KMAX_PAR]; // by partition slot: 1 = tree data of its own
  unsigned char ParamSpecified[KMAX_CFGPARAM]; // by KCfgParamEnum: 1 once the parameter was applied
  int ReqKDBType;              // KDBTypeEnum asked for by SCHEDCFG USEDATABASE; 0 (kdbNONE) = none
  kln_t *VarList;              // owned: named variables of the scheduler, payload the value text (owned)
  unsigned long RsvTimeDepth;  // seconds ahead that priority reservations are sought; 0 = no limit
  int RsvSearchAlgo;           // KRsvSearchAlgo index; 0 = default
  kbool_t SeekLong;            // RANGEEVALPOLICY LONGEST: range searches prefer the longest range
  kbool_t UseKuvoCTime;        // USEKUVOCTIME: completion times come from the scheduler
  kbool_t Reload;              // TRUE while the server reloads its state; the next scheduling pass clears it

  // -- command pipes and MUNGE checks (core)
  kbool_t ChildStdErrCheck;    // TRUE: "ERROR" in a command's error output fails the command
  kbool_t EnableUnMungeCredCheck; // TRUE: decoded MUNGE credentials must match the user table and the OS

  // -- sockets, framing and message security (kcom)
  char BindAddress[KMAX_LINE]; // dotted IPv4 address listening sockets bind to; "" = any
  kbool_t EnableEncryption;    // TRUE: SSS2 envelopes are rendered with large data compressed
  std::string UIBufferMsg;     // last reply-framing problem; "" = none; guarded by the socket layer
  int (*HTTPProcessF)(ksocket_t *S, char *Line); // serves an HTTP GET on the server port; null = none

  // -- partitions and object services
  char *RMIsGone;              // owned: removed resource managers, separated by ",", blanks, tabs
                               // or newlines; null = none
  void *T[kxoLAST];            // per object type: first element of its table (users, groups,
                               // accounts: the hash table); null = no table
  void *E[kxoLAST];            // per object type: last element of its table; null = no table
  kmb_t *MB;                   // owned: the scheduler's message list; null = none
  karray_t *TList;             // owned: triggers of the scheduler (ktrig_t pointers); null = none

  // -- server process (sys): command line, daemon, shutdown, HA lock, actions and events
  int ArgC;                    // words saved in ArgV by the first command-line pass
  kbool_t ForceBG;             // -b: detach also in interactive and debug mode
  kbool_t StrictConfigCheck;   // -e: strict start-up checks
  long RestartTime;            // -R: when the server restarts itself; 0 = never
  int LockFD;                  // descriptor holding the PID lock; 0 or less = none
  int HALockFD;                // descriptor of the HA lock file this process created; 0 or less = none
  kbool_t ServerStartedFromHA; // TRUE once this process found the HA lock held by a live owner
  KUIManagementPolicyEnum UIManagementPolicy; // UIMANAGEMENTPOLICY
  int UIChildPid;              // the running user-interface child; 0 = none
  long UIChildCTime;           // scheduler clock when it was forked; 0 = none
  kbool_t Shutdown;            // TRUE once a shutdown is requested; never cleared
  int ShutdownSigno;           // signal that requested it; 0 = an administrator or the clock
  kbool_t Recycle;             // the shutdown is a restart
  std::string ExitMsg;         // printed to standard error at exit; "" = none
  kbool_t InRecovery;          // TRUE after a fault restarted the server in recovery mode
  KRecoveryActionEnum RecoveryAction; // RECOVERYACTION; krecaNONE unless configured
  char MailFromAddr[KMAX_LINE]; // MAILFROMADDR; "" = "kuvoadmin"
  char DefaultMailDomain[KMAX_LINE]; // domain of administrators without an address; "" = "localhost"
  std::string MailProgramDefault; // program MAILPROGRAM "default" names; "" = "/usr/sbin/sendmail"
  kbool_t LocalEventReceived;  // a submission or reservation arrived since the last event check
  long RMEventAggregationTime; // JOBAGGREGATIONTIME, seconds events are gathered; 0 = none
  long RMJobAggregationTime;   // seconds after a job end before it is reported; 0 = as above
  long FirstEventReceivedTime; // first event of the current window; 0 = none
  long JobSubmitEventReceivedTime; // last job submission event; 0 = none
  long JobTermEventReceivedTime;   // last job termination event; 0 = none

  // -- listener and request queues (sys)
  katomiclong_t TransactionCount;        // entries waiting in the socket and job-action queues
  katomiclong_t HistMaxTransactionCount; // highest TransactionCount since start-up
  int HistMaxClientCount;      // highest counted client connections; KSUClientCountMutex

  // -- object transition queue and object cache (sys)
  int MaxCJPerUser;                // completed jobs of one user kept in the object cache; 0 = no limit
  std::string MongoServer;         // MONGOSERVER: document store host[:port]; "" = none
  std::string MongoReplicaSetName; // MONGOREPLICASETNAME; "" = none
  std::string MongoSSLMode;        // MONGOSSLMODE; "" = none
  std::string MongoSSLCAFile;      // MONGOSSLCAFILE; "" = none

  // -- scheduler parameters: server, checkpoint, logging, triggers, client service (sched parameters)
  kbool_t JobCTruncateNLCP;    // JOBCTRUNCATENLCP: completed jobs save a shortened node list
  long HAPollInterval;         // HAPOLLINTERVAL, seconds; 0 = not set
  kbool_t SideBySide;          // SIDEBYSIDE: another server may share this home
  kbool_t LogLevelOverride;    // LOGLEVELOVERRIDE
  int JobStartThreshold;       // JOBSTARTLOGLEVEL: log level of job-start diagnostics; 0 = none
  std::string TVarPrefix;      // INTERNALTVARPREFIX: prefix of internal trigger variables; "" = none
  kbitmap_t TrigPolicyFlags;   // TRIGFLAGS: bits of KTrigPolicyFlagEnum
  kbool_t RemoveTrigOutputFiles; // REMOVETRIGOUTPUTFILES
  kbool_t ForceTrigJobsIdle;   // FORCETRIGJOBSIDLE
  kbool_t DisableThresholdTrigs; // DISABLETHRESHOLDTRIGGERS
  double StatMaxThreshold;     // PROFILEGRANULARITY: 1 + granularity; 0 = not set
  double StatMinThreshold;     // PROFILEGRANULARITY: 1 - granularity; 0 = not set
  kbool_t StoreSubmission;     // STOREJOBSUBMISSION: submissions kept under StatDir/jobarchive
  kbool_t ReportProfileStatsAsChild; // REPORTPROFSTATSASCHILD
  kbool_t TrackUserIO;         // TRACKUSERIO
  kbool_t SocketExplicitNonBlock; // SOCKETEXPLICITNONBLOCK
  KSocketProtocolEnum DefaultKCSocketProtocol; // KCSOCKETPROTOCOL; kspNONE = the default
  kbool_t StrictProtocolCheck; // STRICTPROTOCOLCHECK
  char ClientSubmitFilter[KMAX_LINE]; // SUBMITFILTER: filter program of client submissions; "" = none
  char ServerSubmitFilter[KMAX_LINE]; // SERVERSUBMITFILTER: filter program run by the server; "" = none
  kbool_t RelToAbsPaths;       // RELATIVETOABSOLUTEPATHS
  kbitmap_t DisplayFlags;      // DISPLAYFLAGS: bits of KCDisplayEnum
  kbool_t CredDiscovery;       // CREDDISCOVERY
  kbool_t UseUserHash;         // USEUSERHASH
  char DefaultDomain[KMAX_NAME]; // DEFAULTDOMAIN, with its leading "."; "" = none

  // -- request processing (sys: KSysRequest.cpp)
  std::string UIBadRequestMsg; // why the last unreadable request failed; "" = none; main thread
  char UIBadRequestor[KMAX_NAME]; // host of that request ("???" when unknown); "" = none

  // -- client-service phase and requestor access (sys)
  kbool_t PeerConfigured;      // a peer scheduler is configured: the phase lasts at least 5 s
  long NextUIPhaseDuration;    // seconds that cap the next client-service phase; 0 = no cap
  kbool_t EnableHighThroughput; // ENABLEHIGHTHROUGHPUT: shorter pauses between service passes
  kbool_t UIDeadLineReached;   // the last client-service phase ran until its deadline
  kbool_t PeerTruncatedUICycle; // answered peer requests cut the current phase short

  // -- node table and node names (node)
  int NodeTableIndexHighWaterMark; // highest node-table slot filled since the table was allocated
  kbool_t ParBufOverflow;          // the partition table was full when a partition was needed
  // -- scheduler parameters: resource managers, peers and outside services (sched parameters)
  kbool_t ResendCancelCommand; // RESENDCANCEL: cancels are sent again until the job is gone
  kbool_t RemoteFailTransient; // REMOTEFAILTRANSIENT: peer start failures are not final
  char DefaultQMHost[KMAX_NAME]; // DEFAULTQMHOST: default queue-manager host; "" = none
  std::string PBSAccountingDir; // PBSACCOUNTINGDIR; "" = none
  char MAPServerHost[16][64];  // accounting-server hosts; the first "" ends the list
  long MAPServerTime[16];      // epoch seconds per accounting-server host; 0 = none
  kbool_t RavlenUseAPISubmit;  // RAVLENAPISUBMIT
  kbool_t ReportPeerStartInfo; // REPORTPEERSTARTINFO
  kbool_t DisableSlaveJobSubmit; // DISABLESLAVEJOBSUBMIT
  kbool_t UseKuvoJobID;        // USEKUVOJOBID: the server names jobs itself
  kbool_t UseDRMJID;           // some job's destination-RM id differs from its name (lookups try both)
  kbool_t EnableFastNodeRsv;   // ENABLEFASTNODERSV
  std::string WebServicesURL;  // WEBSERVICESURL; "" = none
  std::string AccountingInterfaceURL; // ACCOUNTINGINTERFACEURL as given; "" = none

  // -- scheduler parameters: job admission, credentials and classes (sched parameters)
  kbool_t AllowRootJobs, MustSpecifyAccount, EnforceAccountAccess, EnforceGRESAccess;
  kbool_t RejectInfeasibleJobs, RejectDuplicateJobs, DisableInteractiveJobs, ArrayJobParLock;
  kbool_t NoLocalUserEnv, DisableRequiredGResNone, UseJobRegEx;
  kqos_t *QOSDefaultOrder[KMAX_QOS + 1]; // QOSDEFAULTORDER: borrowed QoS records, null ends the list
  char DefaultClassList[KMAX_LINE]; // DEFAULTCLASSLIST: "[a][b]..."; "" = none
  kclass_t *FallBackClass;     // FALLBACKCLASS: borrowed from the class table; null = none
  kclass_t *RemapCList[KMAX_REMAPCLASS + 1]; // REMAPCLASSLIST: borrowed classes, null ends the list
  int DefaultJobOS;            // DEFAULTJOBOS: operating-system name index; 0 = none
  std::vector<std::string> IgnoreClasses, IgnoreUsers, IgnoreJobs; // IGNORE*: names ignored; empty = none
  std::vector<std::string> SpecClasses, SpecUsers, SpecJobs; // IGNORE* with "!": only these; empty = all
  std::vector<std::string> IgnQList; // PARIGNQUEUELIST: resource-manager queues ignored; empty = none
  int MaxEnvLen;               // MAXENVLEN: bytes of a job's environment; 0 = no limit
  std::string JobRemoveEnvVarList; // JOBREMOVEENVVARLIST; "" = none
  std::string SubmitEnvFileLocation; // SUBMITENVFILELOCATION; "" = none

  // -- scheduler parameters: job life cycle (sched parameters)
  kbool_t DisableBatchHolds, NoJobHoldNoResources, DontCancelInteractiveHJobs;
  kbool_t JobCPurgeTimeSpecified; // JOBCPURGETIME was configured
  kbool_t JobExtendStartWallTime, EnableFailureForPurgedJob, FileRequestIsJobCentric;
  kbool_t SoftPolicyActive;    // some soft limit differs from its hard limit
  kbool_t ProfilingIsEnabled;  // some credential collects profile statistics
  long MaxJobHoldTime;         // JOBMAXHOLDTIME, seconds; 0 = no limit
  double JobPercentOverrun;    // JOBMAXOVERRUN "<n>%": tolerance as a fraction of the limit; 0 = none
  KWCViolationActionEnum WCViolAction; // WCVIOLATIONACTION
  int ARFPolicy;               // JOBACTIONONNODEFAILURE: KARFPolicy index; 0 = none
  kbool_t ARFOnMasterTaskOnly; // the node-failure action applies to the master task's node only
  int JobFailRetryCount;       // JOBFAILRETRYCOUNT
  int JobCCodeFailSampleSize;  // JOBCCODEFAILSAMPLESIZE
  KDependFailPolicyEnum DependFailPolicy; // DEPENDFAILUREPOLICY
  KDeadlinePolicyEnum DeadlinePolicy;     // DEADLINEPOLICY
  double RequeueRecoveryRatio; // REQUEUERECOVERYRATIO
  long DefaultTaskMigrationDuration; // DEFAULTTASKMIGRATIONTIME, seconds

  // -- scheduler parameters: scheduling cycle, preemption, reservations, fairshare (sched parameters)
  int SerialJobPreemptSearchDepth; // PREEMPTSEARCHDEPTH
  long JobPreemptMaxActiveTime, JobPreemptMinActiveTime, JobPreemptCompletionTime; // seconds
  int JobMaxPreemptCount;      // JOBMAXPREEMPTCOUNT
  long MaxSuspendTime;         // MAXSUSPENDTIME, seconds
  kbool_t NoWaitPreemption, DisableSameQOSPreemption, EnableFSViolationPreemption;
  kbool_t EnableSPViolationPreemption, ForceRsvSubType, EnableJobEvalCheckStart;
  kbool_t PerPartitionScheduling, EnableHPAffinityScheduling, AlwaysApplyQOSLimitOverride;
  kbool_t OnDemandProvisioningEnabled; // jobs of a PROVISION QoS are provisioned even without an OS request
  kbool_t UseAnyPartitionPrio, FSTreeIsRequired, FSTreeUserIsRequired, FSRelativeUsage;
  kbool_t FSMostSpecificLimit;
  kbitmap_t DisableSameCredPreemptionBM; // DISABLESAMECREDPREEMPTION: bits of KAttrEnum
  KJobSchedEvalPolicyEnum JobSchedEvalPolicy; // ALWAYSEVALUATEALLJOBS
  KRsvAllocPolicyEnum DefaultRsvAllocPolicy;  // RSVREALLOCPOLICY
  KPolicyTypeEnum RsvLimitPolicy; // RSVLIMITPOLICY
  int MinPrioRsvSize;          // MINPRIORITYJOBRSVSIZE
  long MinDispatchTime;        // MINDISPATCHTIME, seconds
  std::string SpecEMsg[KMAX_SPECEMSG]; // configured messages; [1] invalid fairshare-tree placement

  // -- scheduler parameters: nodes, node sets, generic resources (sched parameters)
  kbool_t NodeNameCaseInsensitive, MapFeatureToPartition, AllowMultiReqNodeUse;
  kbool_t ManageTransparentVMs; // HIDEVIRTUALNODES transparent
  kbool_t TwoStageProvisioningEnabled; // provisioning managers stage compute nodes first
  // -- operating-system images and provisioning (IMAGECFG lines; node KNodeOS.cpp)
  std::vector<std::string> OSList; // OSLIST names, each once; empty = none
  std::vector<std::vector<std::string>> VMOSList; // empty, or KMAX_VMOSLIST sets of OS names:
                                   // [0] every OS usable in a VM, [i] the VM OSes OS i can host
  kbitmap_t VMOSListBM;            // OS indexes usable in a virtual machine
  int VMOSSize[KMAX_VMOSSIZE];     // MB by OS index: memory an image needs; [0] the default
  krm_t *ProvRM;                   // borrowed: the provisioning resource manager; null = none
  unsigned char **AResInfoAvail;   // per node-table slot null or one mark per generic-resource
                                   // registry slot: the manager reported that count; owned,
                                   // written by KSchedMarkAResReported; null = none
  int AResInfoRows;                // node slots AResInfoAvail holds; 0 = none
  int AResInfoCols;                // marks per row of AResInfoAvail; 0 = none
  std::string NodeIDFormat;    // NODEIDFORMAT; "" = none
  kbool_t NodeCatCredEnabled;  // NODECATCREDLIST was configured
  std::string NodeCatGroup[KMAX_NODECATGROUP]; // entries 1 to 26: credential names; "" = free
  kgcred_t *NodeCatU[KMAX_NODECATGROUP], *NodeCatG[KMAX_NODECATGROUP], *NodeCatA[KMAX_NODECATGROUP]; // borrowed
  kqos_t *NodeCatQ[KMAX_NODECATGROUP];   // borrowed
  kclass_t *NodeCatC[KMAX_NODECATGROUP]; // borrowed
  int NodeCatGroupIndex[kncLAST];        // by KNodeCatEnum: the group entry tracking it; 0 = none
  char NodeToJobAttrMap[KMAX_NODETOJOBATTR][KMAX_NAME]; // NODETOJOBATTRMAP: features reported on jobs; "" ends
  int NodeSetPlus;             // NODESETPLUS: KNodeSetPlusPolicyEnum
  kbool_t BFNSDelayJobs;       // TRUE once backfill failed to allocate a job's nodes
  std::vector<std::vector<std::string>> NestedNodeSet; // NESTEDNODESET: per level the feature names
  char NodeTypeFeatureHeader[KMAX_NAME];  // feature-name prefixes; "" = none
  char PartitionFeatureHeader[KMAX_NAME];
  char ProcSpeedFeatureHeader[KMAX_NAME];
  char RackFeatureHeader[KMAX_NAME];
  char SlotFeatureHeader[KMAX_NAME];

  // -- scheduler parameters: virtual machines, power, green pools (sched parameters)
  kbool_t MigrateToZeroLoadNodes, EnableVMDestroy, DisableVMDecisions, AssignVLANFeatures;
  kbool_t VMsAreStatic, EnableVMSwap;
  KVMStaleActionEnum VMStaleAction; // VMSTALEACTION
  std::string VMProvisionStatusReady; // VMPROVISIONSTATUSREADYVALUE; "" = none
  long NodeVMFeatureNextCheck; // epoch seconds of the next VM feature check; 0 = none
  long NodeVMReqAttrNextCheck; // epoch seconds of the next VM requirement check; 0 = none
  KCalPeriodEnum GreenPoolEvalInterval; // GREENPOOLEVALUATIONINTERVAL
  knprio_t *GreenPoolPriorityF; // owned: GREENPOOLPRIORITYF, freed with KNPrioFree; null = none
  kbool_t DesktopHarvestingEnabled; // a node watches keyboard activity
  kbool_t OnDemandGreenEnabled;     // a node has the OnDemand power policy
  kbool_t NodeProfilingIsEnabled;   // a node keeps profile statistics
  kbool_t DynamicNodeGResSpecified; // node checkpoints carry "GRES"

  // -- credential access
  katomiclong_t InHardPolicySchedulingCycle; // nonzero while the pass places jobs under hard policy
  kbool_t HPEnabledRsvExists; // some access list holds a hard-policy ("~") entry
  // -- read by the scheduler diagnostics (set by the scheduling cycle and the job layer)
  kbitmap_t FeatureGRes;       // by feature index: generic resources offered as node features that are on
  int JobStartPerIterationCounter;     // jobs started in the last iteration
  int TotalJobStartCounter;            // jobs started in earlier iterations
  int JobPreempteePerIterationCounter; // jobs preempted in the last iteration
  int TotalJobPreempteeCounter;        // jobs preempted in earlier iterations
  int JobPreemptorPerIterationCounter; // jobs that preempted others in the last iteration
  int TotalJobPreemptorCounter;        // jobs that preempted others in earlier iterations
  // Active preemptible jobs by QoS index (slot 0 also counts those without a QoS), for node
  // selection to tell whether preemptible nodes are worth looking for. Zeroed by each
  // resource-manager update (KAQPreempteeCountReset), raised by KQueueAddAJob.
  int QOSPreempteeCount[256];
  kbool_t SRsvIsActive;        // a system reservation blocks every node
  long MaxRsvDelay;            // seconds the longest job reservation was held back; 0 = none
  kbool_t NoJobMigrationMethod; // a job was submitted that no resource manager can take
  std::string JobMaxNodeCountOFOID; // first job refused by JOBMAXNODECOUNT; "" = none
  // -- next event of the client-service phase
  long NextSysEventTime; // epoch seconds of the next scheduled system event; 0 = none
  kbool_t GridSandboxExists; // an active reservation offers a grid sandbox; renewed every iteration
  // -- alloc
  kbool_t ResourcePrefIsActive; // node preferences are in use: allocation marks preferred nodes (knifIsPref)
  // -- rq: resource-manager query cycle (rm: KRMUpdate.cpp)
  char MinJobAName[KMAX_NAME]; // smallest array name of the jobs not active; "" = none
  kbool_t InitialLoad;         // TRUE while the first iteration loads from the managers
  char NodeIDBase[KMAX_NAME];  // leading letters of the first node's name; "" = none
  // -- jl
  krm_t *DefaultComputeNodeRM; // borrowed from KRM: manager whose nodes run the workload of
                               // jobs a workload manager sends; null = the job's node's manager
  // -- scheduler control (kschedctl)
  char APServerHost[16][KMAX_NAME]; // portal hosts that polled the status; "" = free slot
  long APServerTime[16];            // scheduler clock of each host's last poll
  long RMFailureTime;               // simulated resource-manager failures until then; 0 = none
  // -- simulation (sim)
  long TimeOffset;                  // seconds added to traced submit times to map them on the clock; 0 = none
};
