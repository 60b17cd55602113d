// Job enumerations and the smaller records a job holds: states, holds, flags,
// dependencies, attributes, system jobs, arrays, templates, control commands.
#pragma once

#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-xml.h"

struct karray_t;
struct kjob_t;
struct kln_t;
struct krm_t;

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

// The lists of the queue display (bits of a state-type set); kjstNONE = listed nowhere.
enum KJobStateTypeEnum {
  kjstNONE = 0,
  kjstActive,
  kjstBlocked,
  kjstCompleted,
  kjstEligible,
  kjstLAST
};

// Sub-states of a job (names: KJobSubState).
enum KJobSubStateEnum {
  kjsstNONE = 0,
  kjsstEpilog,
  kjsstMigrated,
  kjsstPreempted,
  kjsstProlog,
  kjsstLAST
};

// Forms of a job's name (KJobGetName).
enum KJobNameEnum {
  kjnNONE = 0,
  kjnFullName,  // id with the resource manager's default domain
  kjnRMName,
  kjnShortName,
  kjnSpecName
};

// Job flags, bits of kjob_t::Flags, SpecFlags and SysFlags (names: KJobFlags).
enum KJobFlagEnum {
  kjfNONE = 0,
  kjfBackfill,             // "BACKFILL"
  kjfCoAlloc,              // "COALLOC"
  kjfAdvRsv,               // "ADVRES": the job must run in a reservation (ReqRID)
  kjfNoQueue,              // "NOQUEUE"
  kjfArrayJob,             // "ARRAYJOB": a member of a job array
  kjfArrayJobParLock,      // "ARRAYJOBPARLOCK"
  kjfArrayJobParSpan,      // "ARRAYJOBPARSPAN"
  kjfArrayMaster,          // "ARRAYMASTER"
  kjfBestEffort,           // "BESTEFFORT"
  kjfRestartable,          // "RESTARTABLE"
  kjfSuspendable,          // "SUSPENDABLE"
  kjfPreempted,            // "HASPREEMPTED"
  kjfPreemptee,            // "PREEMPTEE"
  kjfPreemptor,            // "PREEMPTOR"
  kjfRsvMap,               // "RSVMAP"
  kjfSPViolation,          // "SPVIOLATION"
  kjfIgnNodePolicies,      // "IGNNODEPOLICIES"
  kjfIgnPolicies,          // "IGNPOLICIES"
  kjfIgnState,             // "IGNNODESTATE"
  kjfIgnIdleJobRsv,        // "IGNIDLEJOBRSV"
  kjfInteractive,          // "INTERACTIVE"
  kjfFSViolation,          // "FSVIOLATION"
  kjfGlobalQueue,          // "GLOBALQUEUE"
  kjfNoResources,          // "NORESOURCES"
  kjfNoRMStart,            // "NORMSTART"
  kjfClusterLock,          // "CLUSTERLOCKED"
  kjfFragment,             // "FRAGMENT"
  kjfForceProvision,       // "FORCEPROVISION"
  kjfSystemJob,            // "SYSTEMJOB"
  kjfAdminSetIgnPolicies,  // "ADMINSETIGNPOLICIES"
  kjfExtendStartWallTime,  // "EXTENDSTARTWALLTIME"
  kjfSharedMem,            // "SHAREDMEM"
  kjfBlockedByGRes,        // "BLOCKEDBYGRES"
  kjfGResOnly,             // "GRESONLY"
  kjfTemplatesApplied,     // "TEMPLATESAPPLIED"
  kjfMeta,                 // "META"
  kjfWideRsvSearchAlgo,    // "WIDERSVSEARCHALGO"
  kjfVMTracking,           // "VMTRACKING"
  kjfDestroyTemplateSubmitted, // "DESTROYTEMPLATESUBMITTED"
  kjfProcsSpecified,       // "PROCSPECIFIED"
  kjfUseKuvoJobID,         // "USEKUVOJOBID"
  kjfAllProcs,             // "ALLPROCS"
  kjfCancelOnFirstFailure, // "CANCELONFIRSTFAILURE"
  kjfCancelOnFirstSuccess, // "CANCELONFIRSTSUCCESS"
  kjfCancelOnAnyFailure,   // "CANCELONANYFAILURE"
  kjfCancelOnAnySuccess,   // "CANCELONANYSUCCESS"
  kjfCancelOnExitCode,     // "CANCELONEXITCODE"
  kjfNoVMMigrate,          // "NOVMMIGRATE"
  kjfVCMaster,             // "VCMASTER"
  kjfPurgeOnSuccessOnly,   // "PURGEONSUCCESSONLY"
  kjfCommLocal,            // "COMMLOCAL"
  kjfCommTolerant,         // "COMMTOLERANT"
  kjfJoinStdErrToStdOut,   // "JOINSTDERRTOSTDOUT"
  kjfJoinStdOutToStdErr,   // "JOINSTDOUTTOSTDERR"
  kjfLAST
};

// Hold types, bits of kjob_t::Hold (names: KHoldType). khAll is a request value only.
enum KHoldTypeEnum {
  khNONE = 0,
  khUser,
  khSystem,
  khBatch,
  khDefer,
  khAll,
  khLAST
};

// Why a job was held (names: KHoldReason).
enum KHoldReasonEnum {
  khrNONE = 0,
  khrAdmin,             // "Admin"
  khrNoResources,       // "NoResources"
  khrSystemLimits,      // "SystemLimitsExceeded"
  khrAMFailure,         // "BankFailure"
  khrNoFunds,           // "CannotDebitAccount"
  khrAMReject,          // "InvalidAccount"
  khrAPIFailure,        // "RMFailure"
  khrRMReject,          // "RMReject"
  khrPolicyViolation,   // "PolicyViolation"
  khrCredAccess,        // "CredAccess"
  khrCredHold,          // "CredHold"
  khrPreReq,            // "PreReq"
  khrSecurity,          // "Security"
  khrMissingDependency, // "MissingDependency"
  khrLAST
};

// Why a job is not eligible (names: KJobBlockReason).
enum KJobNonEType {
  kjneNONE = 0,
  kjneActivePolicy,
  kjneAMWait,
  kjneBadUser,
  kjneDependency,
  kjneEState,
  kjneFairShare,
  kjneHold,
  kjneIdlePolicy,
  kjneLocalPolicy,
  kjneNoClass,
  kjneNoResource,
  kjneNoTime,
  kjnePartitionAccess,
  kjnePriority,
  kjneRMSubmitFailure, // "RMSubmissionFailure"
  kjneStartDate,
  kjneState,
  kjneSysLimits,
  kjneLAST
};

// Kinds of dependency (names: KDependType).
enum KDependEnum {
  kdNONE = 0,
  kdJobStart,                     // "jobstart"
  kdJobCompletion,                // "jobcomplete"
  kdJobSuccessfulCompletion,      // "jobsuccessfulcomplete"
  kdJobFailedCompletion,          // "jobfailedcomplete"
  kdJobSyncMaster,                // "jobsynccount"
  kdJobSyncSlave,                 // "jobsync"
  kdJobOnCount,                   // "on"
  kdJobBefore,                    // "before"
  kdJobBeforeAny,                 // "beforeany"
  kdJobBeforeSuccessful,          // "beforeok"
  kdJobBeforeFailed,              // "beforenotok"
  kdArrayJobStart,                // "afterstartarray"
  kdArrayJobCompletion,           // "afteranyarray"
  kdArrayJobSuccessfulCompletion, // "afterokarray"
  kdArrayJobFailedCompletion,     // "afternotokarray"
  kdArrayJobBefore,               // "beforestartarray"
  kdArrayJobBeforeAny,            // "beforeanyarray"
  kdArrayJobBeforeSuccessful,     // "beforeokarray"
  kdArrayJobBeforeFailed,         // "beforenotokarray"
  kdDAG,                          // "DAG"
  kdVarSet,                       // "set"
  kdVarNotSet,                    // "notset"
  kdVarEQ,                        // "eq"
  kdVarNE,                        // "ne"
  kdVarGE,                        // "ge"
  kdVarLE,                        // "le"
  kdVarGT,                        // "gt"
  kdVarLT,                        // "lt"
  kdLAST
};

// Flag bits of a dependency record (kdepend_t::BM).
enum KDependBMEnum {
  kdbmNONE = 0,
  kdbmImport,    // when unmet, ask the resource managers for the object
  kdbmExtSearch, // also search the sources flagged as extended
  kdbmExactID,   // the value is an exact job id
  kdbmLAST
};

// Kinds of reservation held for a job.
enum KJRsvSubTypeEnum {
  kjrNONE = 0,
  kjrActiveJob,
  kjrDeadline,
  kjrMeta,
  kjrPriority,
  kjrQOSReserved,
  kjrRetry,
  kjrTimeLock,
  kjrUser,
  kjrLAST
};

// Notification events, bits of kjob_t::NotifyBM (names: KNotifyType).
enum KNotifyEnum {
  kntNONE = 0,
  kntJobStart,
  kntJobEnd,
  kntJobFail,
  kntAll,
  kntLAST
};

#define KMAX_JOBRSVALIST 25600 // reservation names a job may be given access to

#define KMAX_SPECWCLIMIT 10 // wall-clock limits a job may name (entry 0 the current one)

// Task and node totals of a job (requested or allocated).
struct krsrc_t {
  int TC = 0; // tasks
  int NC = 0; // nodes
};

// Reservation access of a job, bits of kjob_t::RsvAccessBM.
enum KJobAccessPolicyEnum {
  kjapNONE = 0,
  kjapAllowAll,         // every reservation
  kjapAllowJob,         // job reservations
  kjapAllowAllNonJob,   // every reservation that is not a job reservation
  kjapAllowSandboxOnly, // only sandboxes (ALLOWGRID, ALLOWPRSV) and job reservations
  kjapLAST
};

// Internal job flags, bits of kjob_t::IFlags. The numbers of kjifIsTemplate, kjifIsArrayJob,
// kjifNoEventLogs and kjifSendToPellune are fixed; the others have no meaning outside.
enum KJobIFlagEnum {
  kjifNONE = 0,
  kjifAMEndRegistered = 1,
  kjifAMReserved = 2,
  kjifAMWait = 3,
  kjifAccountLocked = 4,
  kjifAllocatedNodeSets = 5,
  kjifAllowProxy = 6,
  kjifBFJob = 7,
  kjifBillingReserveFailure = 8,
  kjifByName = 9,
  kjifCancel = 10,
  kjifCheckCurrentOS = 11,
  kjifClassLocked = 12,
  kjifClassSetByDefault = 13,
  kjifClassSpecified = 14,
  kjifCompletedJob = 15,
  kjifIsTemplate = 16,
  kjifCopyTaskList = 17,
  kjifCreatedByTemplateDepend = 18,
  kjifDProcsSpecified = 19,
  kjifDataOnly = 20,
  kjifDataStagingSysJob = 21,
  kjifDestroyByDestroyTemplate = 22,
  kjifDestroyDynamicStorage = 23,
  kjifDestroyDynamicVM = 24,
  kjifEnvRequested = 25,
  kjifEnvSpecified = 26,
  kjifExactTPN = 27,
  kjifExecTemplateUsed = 28,
  kjifExitOnTrigCompletion = 29,
  kjifFBAcctInUse = 30,
  kjifFBQOSInUse = 31,
  kjifFSTreeProcessed = 32,
  kjifFailedNodeAllocated = 33,
  kjifFairShareFail = 34,
  kjifFlexDuration = 35,
  kjifGenericSysJob = 36,
  kjifGlobalRsvAccess = 37,
  kjifHasInternalDependencies = 38,
  kjifHostList = 39,
  kjifIgnGhostRsv = 40,
  kjifIgnJobRsv = 41,
  kjifIgnRsv = 42,
  kjifIgnoreNodeAccessPolicy = 43,
  kjifIgnoreNodeSets = 44,
  kjifInheritResources = 45,
  kjifIsDynReq = 46,
  kjifIsEligible = 47,
  kjifIsExiting = 48,
  kjifIsHWJob = 49,
  kjifIsHidden = 50,
  kjifIsNew = 51,
  kjifIsPreempting = 52,
  kjifIsRMCheckpointable = 53,
  kjifIsResuming = 54,
  kjifIsRsvJob = 55,
  kjifIsServiceJob = 56,
  kjifIsValidated = 57,
  kjifKAMCanceled = 58,
  kjifMaster = 59,
  kjifMasterSyncJob = 60,
  kjifMaxNodes = 61,
  kjifMaxTPN = 62,
  kjifMergeJobOutput = 63,
  kjifNewBatchHold = 64,
  kjifNoACLOverlap = 65,
  kjifNoGRes = 66,
  kjifNoImplicitCancel = 67,
  kjifNoResourceRequest = 68,
  kjifNoTemplates = 69,
  kjifIsArrayJob = 70,
  kjifNoViolation = 71,
  kjifNodeScaling = 72,
  kjifNodeSetDelay = 73,
  kjifNodesSpecified = 74,
  kjifNotAdvres = 75,
  kjifPBSCPPSpecified = 76,
  kjifPBSGPUSSpecified = 77,
  kjifPBSMICSSpecified = 78,
  kjifPBSNCPUSSpecified = 79,
  kjifPBSNodesSpecified = 80,
  kjifPBSPPNSpecified = 81,
  kjifPreemptCompleted = 82,
  kjifPreemptFailed = 83,
  kjifProlog = 84,
  kjifPurge = 85,
  kjifQOSLocked = 86,
  kjifQOSSetByDefault = 87,
  kjifQOSSetByTemplate = 88,
  kjifRMManagedDepend = 89,
  kjifRMOwnsHold = 90,
  kjifRMSpecifiedHold = 91,
  kjifRULHPActionTaken = 92,
  kjifRULSPActionTaken = 93,
  kjifRanEpilog = 94,
  kjifRanProlog = 95,
  kjifRemote = 96,
  kjifReqIsAllocated = 97,
  kjifReqTimeLock = 98,
  kjifRequestForceCancel = 99,
  kjifRequeueOnFailure = 100,
  kjifReserveAlways = 101,
  kjifRsvMapIsExclusive = 102,
  kjifRunAlways = 103,
  kjifRunNow = 104,
  kjifSchedulePreemptionNow = 105,
  kjifServiceJob = 106,
  kjifSharedResource = 107,
  kjifShowBFJob = 108,
  kjifSoftDestroy = 109,
  kjifSpecNodeSetPolicy = 110,
  kjifStageInExec = 111,
  kjifSubmitEval = 112,
  kjifSyncJobID = 113,
  kjifSystemJobFailure = 114,
  kjifTRLRequest = 115,
  kjifTaskCountIsDefault = 116,
  kjifTasksSpecified = 117,
  kjifTemplateStat = 118,
  kjifTemporaryJob = 119,
  kjifTopoAwareCheckQOSFlags = 120,
  kjifUIQ = 121,
  kjifUseDRMJobID = 122,
  kjifUseLocalGroup = 123,
  kjifUserCanceled = 124,
  kjifVMDestroyCreated = 125,
  kjifWCNotSpecified = 126,
  kjifWCRequeue = 127,
  kjifWaitForTrigLaunch = 128,
  kjifWasCanceled = 129,
  kjifWasLoadedFromCP = 130,
  kjifWasRequeued = 131,
  kjifWorkflowTemplateApplied = 132,
  kjifSuspendedOnRequest = 133, // suspended by its user or an administrator: only a resume request resumes it
  kjifNoEventLogs = 143,
  kjifSendToPellune = 148,
  kjifLAST = 149
};

// Job attributes (names: KJobAttr, the external names of XML and requests).
enum KJobAttrEnum {
  kjaNONE = 0,
  kjaAccount,
  kjaAllocNodeList,
  kjaAllocVMList,
  kjaArgs,
  kjaArrayInfo,
  kjaArrayLimit,
  kjaAWDuration,
  kjaBecameEligible,
  kjaBlockReason,
  kjaBypass,
  kjaCancelExitCodes,
  kjaClass,
  kjaCmdFile,
  kjaCompletionCode,
  kjaCompletionTime,
  kjaCost,
  kjaCPULimit,
  kjaDepend,
  kjaDependBlock,
  kjaDescription,
  kjaDRM,
  kjaDRMJID,
  kjaEEWDuration,
  kjaEffPAL,
  kjaEFile,
  kjaEligibilityNotes,
  kjaEnv,
  kjaEnvOverride,
  kjaEpilogueScript,
  kjaEState,
  kjaExcHList,
  kjaFlags,
  kjaGAttr,
  kjaGeometry,
  kjaGJID,
  kjaGroup,
  kjaHold,
  kjaHoldTime,
  kjaHopCount,
  kjaHostList,
  kjaReqHostList,
  kjaIFile,
  kjaImmediateDepend,
  kjaInteractiveScript,
  kjaIsInteractive,
  kjaIsRestartable,
  kjaIsSuspendable,
  kjaIWD,
  kjaJobID,
  kjaJobName,
  kjaJobGroup,
  kjaJobGroupArrayIndex,
  kjaJobRank,
  kjaLastChargeTime,
  kjaMasterHost,
  kjaMaxJobMem,
  kjaMessages,
  kjaMinPreemptTime,
  kjaMinWCLimit,
  kjaNewTaskDefinition,
  kjaNodeAllocationPolicy,
  kjaNodeMod,
  kjaNodeSelection,
  kjaNotification,
  kjaNotificationAddress,
  kjaOFile,
  kjaOMinWCLimit,
  kjaOWCLimit,
  kjaOwner,
  kjaPAL,
  kjaParentVCs,
  kjaPreemptCount,
  kjaPrologueScript,
  kjaQueueStatus,
  kjaQOS,
  kjaQOSReq,
  kjaRCL,
  kjaReqFeatures,
  kjaReqAttrs,
  kjaReqAWDuration,
  kjaReqCMaxTime,
  kjaReqMem,
  kjaReqNodes,
  kjaReqProcs,
  kjaReqReservation,
  kjaReqReservationPeer,
  kjaReqRM,
  kjaReqRMType,
  kjaReqSMinTime,
  kjaResFailPolicy,
  kjaRM,
  kjaRMCompletionTime,
  kjaRMError,
  kjaRMOutput,
  kjaRMSubmitFlags,
  kjaRMXString,
  kjaRsvAccess,
  kjaRsvFailMsg,
  kjaRsvStartTime,
  kjaRunPriority,
  kjaSessionID,
  kjaShell,
  kjaSID,
  kjaSize,
  kjaStorage,
  kjaSRM,
  kjaSRMJID,
  kjaStageIn,
  kjaStageInSize,
  kjaStageOut,
  kjaStageOutSize,
  kjaStartCount,
  kjaStartPriority,
  kjaStartTime,
  kjaState,
  kjaStatMSUtl,
  kjaStatPSDed,
  kjaStatPSUtl,
  kjaStdErr,
  kjaStdIn,
  kjaStdOut,
  kjaStepID,
  kjaSubmitArgs,
  kjaSubmitCmdFile,
  kjaSubmitDir,
  kjaSubmitHost,
  kjaSubmitLanguage,
  kjaSubmitString,
  kjaSubmitTime,
  kjaSubState,
  kjaSuspendDuration,
  kjaServiceJob,
  kjaSysPrio,
  kjaSysSMinTime,
  kjaTaskMap,
  kjaTemplateFailurePolicy,
  kjaTemplateList,
  kjaTemplateSetList,
  kjaTermTime,
  kjaTemplateFlags,
  kjaTrigger,
  kjaTrigNamespace,
  kjaTTC,
  kjaUMask,
  kjaUser,
  kjaUserPrio,
  kjaUtlMem,
  kjaUtlProcs,
  kjaVariables,
  kjaVM,
  kjaVMUsagePolicy,
  kjaVWCLimit,
  kjaWarning,
  kjaWorkloadRMID,
  kjaArrayMasterID,
  kjaEffectiveEndTime,
  kjaCTime,
  kjaJoinOutputFiles,
  kjaLAST,
};

// Flags of a submission to the internal queue (names: "globalqueue", "noeventlogs",
// "startnow", "syncjobid", "usejobname", "templatedepend"), bits of a kbitmap_t.
enum KJobSubmitFlagsEnum {
  kjsufNONE = 0,
  kjsufGlobalQueue,    // 1
  kjsufNoEventLogs,    // 2
  kjsufStartNow,       // 3
  kjsufSyncJobID,      // 4
  kjsufUseJobName,     // 5
  kjsufTemplateDepend, // 6
  kjsufLAST
};

// Resource-manager extension attributes, in the order of their names (KRMXAttr).
enum KXAttrType {
  kxaNONE = 0,
  kxaAdvRsv = 1, kxaArray, kxaCGRes, kxaDeadline, kxaDependency, kxaDDisk, kxaDMem,
  kxaEnvRequested, kxaEpilogue, kxaExcludeNodes, kxaFeature, kxaFlags, kxaGAttr, kxaGeometry,
  kxaGMetric, kxaGRes, kxaHostList, kxaJobFlags, kxaJobRejectPolicy, kxaJobGroup, kxaMaxMem,
  kxaMaxProc, kxaMinPreemptTime, kxaMinProcSpeed, kxaMinWCLimit, kxaMPPmem, kxaMPPhost,
  kxaMPParch, kxaMPPwidth, kxaMPPnppn, kxaMPPdepth, kxaMPPnodes, kxaMPPlabels, kxaNAccessPolicy,
  kxaNAllocPolicy, kxaNMatchPolicy, kxaNodeMem, kxaNodeScaling, kxaNodeSet, kxaNodeSetIsOptional,
  kxaNodeSetCount, kxaNodeSetDelay, kxaOpsys, kxaPlacement, kxaPMask, kxaPref, kxaProcs,
  kxaProcsBitmap, kxaPrologue, kxaQOS, kxaQueueJob, kxaReqAttr, kxaResFailPolicy, kxaRMType,
  kxaSelect, kxaSGE, kxaSID, kxaSignal, kxaSize, kxaSJID, kxaSRMJID, kxaStageIn, kxaStageOut,
  kxaStdErr, kxaStdOut, kxaTaskDistPolicy, kxaTemplate, kxaTermSig, kxaTermTime, kxaTID, kxaTPN,
  kxaTrig, kxaTrigNamespace, kxaTRL, kxaTTC, kxaUMask, kxaSPriority, kxaVariables, kxaVC,
  kxaVMUsage, kxaVRes, kxaWCRequeue, kxaWCKey,
  kxaLAST = 84
};
static_assert(kxaVRes == 81 && kxaWCKey == 83, "extension attributes out of order");

// Wiki job attributes (names: KWikiJobAttr, kwjaLAST + 1 entries).
enum KWJobAttrEnum {
  kwjaNONE = 0, // "NONE"
  kwjaGAttr = 1, // "GATTR"
  kwjaGMetric = 2, // "GMETRIC"
  kwjaGEvent = 3, // "GEVENT"
  kwjaUpdateTime = 4, // "UPDATETIME"
  kwjaExitCode = 5, // "EXITCODE"
  kwjaState = 6, // "STATE"
  kwjaWCLimit = 7, // "WCLIMIT"
  kwjaTasks = 8, // "TASKS"
  kwjaNodes = 9, // "NODES"
  kwjaMaxNodes = 10, // "MAXNODES"
  kwjaHoldType = 11, // "HOLDTYPE"
  kwjaGeometry = 12, // "GEOMETRY"
  kwjaQueueTime = 13, // "QUEUETIME"
  kwjaStartDate = 14, // "STARTDATE"
  kwjaStartTime = 15, // "STARTTIME"
  kwjaCheckpointStartTime = 16, // "CHECKPOINTSTARTTIME"
  kwjaCompletionTime = 17, // "COMPLETETIME"
  kwjaUName = 18, // "UNAME"
  kwjaGName = 19, // "GNAME"
  kwjaGRes = 20, // "GRES"
  kwjaAccount = 21, // "ACCOUNT"
  kwjaEUser = 22, // "EUSER"
  kwjaPref = 23, // "PREF"
  kwjaRFeatures = 24, // "RFEATURES"
  kwjaXFeatures = 25, // "XFEATURES"
  kwjaRClass = 26, // "RCLASS"
  kwjaROpsys = 27, // "ROPSYS"
  kwjaRArch = 28, // "RARCH"
  kwjaRMem = 29, // "RMEM"
  kwjaRAMem = 30, // "RAMEM"
  kwjaRMemCmp = 31, // "RMEMCMP"
  kwjaRAMemCmp = 32, // "RAMEMCMP"
  kwjaDMem = 33, // "DMEM"
  kwjaRDisk = 34, // "RDISK"
  kwjaRDiskCmp = 35, // "RDISKCMP"
  kwjaDDisk = 36, // "DDISK"
  kwjaRSwap = 37, // "RSWAP"
  kwjaRASwap = 38, // "RASWAP"
  kwjaRSwapCmp = 39, // "RSWAPCMP"
  kwjaRASwapCmp = 40, // "RASWAPCMP"
  kwjaDSwap = 41, // "DSWAP"
  kwjaCProcs = 42, // "CPROCS"
  kwjaCProcsCmp = 43, // "CPROCSCMP"
  kwjaPartitionList = 44, // "PARTITIONMASK"
  kwjaExec = 45, // "EXEC"
  kwjaArgs = 46, // "ARGS"
  kwjaIWD = 47, // "IWD"
  kwjaComment = 48, // "COMMENT"
  kwjaRejCount = 49, // "REJCOUNT"
  kwjaRejectionMessage = 50, // "REJMESSAGE"
  kwjaRejCode = 51, // "REJCODE"
  kwjaEvent = 52, // "EVENT"
  kwjaTaskList = 53, // "TASKLIST"
  kwjaTaskPerNode = 54, // "TASKPERNODE"
  kwjaQOS = 55, // "QOS"
  kwjaEndDate = 56, // "ENDDATE"
  kwjaDProcs = 57, // "DPROCS"
  kwjaHostList = 58, // "HOSTLIST"
  kwjaExcludeHostList = 59, // "EXCLUDE_HOSTLIST"
  kwjaSuspendTime = 60, // "SUSPENDTIME"
  kwjaResAccess = 61, // "RESACCESS"
  kwjaName = 62, // "NAME"
  kwjaJName = 63, // "JNAME"
  kwjaEnv = 64, // "ENV"
  kwjaInput = 65, // "INPUT"
  kwjaOutput = 66, // "OUTPUT"
  kwjaError = 67, // "ERROR"
  kwjaFlags = 68, // "FLAGS"
  kwjaMasterHost = 69, // "MASTERHOST"
  kwjaMasterReqAllocTaskList = 70, // "MASTERREQALLOCTASKLIST"
  kwjaPriority = 71, // "PRIORITY"
  kwjaPriorityF = 72, // "PRIORITYF"
  kwjaReqRsv = 73, // "REQRSV"
  kwjaShell = 74, // "SHELL"
  kwjaSID = 75, // "SID"
  kwjaSlaveScript = 76, // "SLAVESCRIPT"
  kwjaSubmitDir = 77, // "SUBMITDIR"
  kwjaSubmitHost = 78, // "SUBMITHOST"
  kwjaSubmitString = 79, // "SUBMITSTRING"
  kwjaSubmitType = 80, // "SUBMITRM"
  kwjaTemplate = 81, // "TEMPLATE"
  kwjaTrigger = 82, // "TRIGGER"
  kwjaCheckpointFile = 83, // "CHECKPOINTFILE"
  kwjaNodeSet = 84, // "NODESET"
  kwjaNodeAllocationPolicy = 85, // "NODEALLOCATIONPOLICY"
  kwjaUPriority = 86, // "UPRIORITY"
  kwjaUProcs = 87, // "UPROCS"
  kwjaUMem = 88, // "UMEM"
  kwjaVariables = 89, // "VARIABLE"
  kwjaCGRes = 90, // "RCGRES"
  kwjaAGRes = 91, // "RAGRES"
  kwjaDGRes = 92, // "DGRES"
  kwjaRSoftware = 93, // "RSOFTWARE"
  kwjaWCKey = 94, // "WCKEY"
  kwjaSRM = 95, // "SRM"
  kwjaCommand = 96, // "COMMAND"
  kwjaSubmitTime = 97, // "SUBMITTIME"
  kwjaDispatchTime = 98, // "DISPATCHTIME"
  kwjaSystemQueueTime = 99, // "SYSTEMQUEUETIME"
  kwjaRequestedTC = 100, // "REQUESTEDTC"
  kwjaRequestedNC = 101, // "REQUESTEDNC"
  kwjaRequestedQOS = 102, // "REQUESTEDQOS"
  kwjaBypassCount = 103, // "BYPASSCOUNT"
  kwjaPartition = 104, // "PARTITION"
  kwjaPSUtilized = 105, // "PSUTILIZED"
  kwjaRMXString = 106, // "RMXSTRING"
  kwjaTaskMap = 107, // "TASKMAP"
  kwjaRMSubmitString = 108, // "RMSUBMITSTRING"
  kwjaEffQueueDuration = 109, // "EFFECTIVEQUEUEDURATION"
  kwjaMessage = 110, // "MESSAGE"
  kwjaVMID = 111, // "VMID"
  kwjaRMJOBID = 112, // "DRMJID"
  kwjaLAST = 113
};

// How far a job lookup searches (names: KJobSearchMode). Basic and none behave alike.
enum KJobSearchEnum {
  kjsmNONE = 0,
  kjsmBasic,    // the name, its short and full forms, the destination-RM id
  kjsmExtended, // completed jobs also by RM id and alternate name
  kjsmJobName,  // also alternate names
  kjsmLAST
};

// A position in a job table (KJobIterInit, KJobTableIterate, KCJobIterInit,
// KCJobTableIterate); null is the end. Every job_iter of a thread is linked into that
// thread's list of open walks for its lifetime, so a table erasing the entry a walk stands
// on moves the walk to the next entry first (KJobIterEntryErased): removing any job, also
// the next one, while walking is safe. Defined in core (KJobDir.cpp).
struct job_iter {
  void *Pos = nullptr;        // table entry to hand back next; null = end
  job_iter *WPrev = nullptr;  // the thread's open walks; set by the constructor
  job_iter *WNext = nullptr;
  job_iter();
  ~job_iter();
  job_iter(const job_iter &Src);            // a second walk from Src's position
  job_iter &operator=(const job_iter &Src); // takes Src's position only
};

// System-job data of a job.
// Kinds of system jobs (names: KSystemJobType).
enum KSystemJobTypeEnum {
  ksjtNONE = 0,
  ksjtDataStaging,  // "datastaging"
  ksjtGeneric,      // "generic"
  ksjtOSProvision,  // "osprovision"
  ksjtOSProvision2, // "osprovision2"
  ksjtPowerOff,     // "poweroff"
  ksjtPowerOn,      // "poweron"
  ksjtReset,        // "reset"
  ksjtStorage,      // "storage"
  ksjtVMMap,        // "vmmap"
  ksjtVMTracking,   // "vmtracking"
  ksjtLAST
};

// What completes a system job and how (names: KSysJobCompletionPolicy). oswait, vmcreate,
// vmdestroy and vmstorage have no job kind of their own.
enum KSysJobCompletionPolicyEnum {
  ksjcpNONE = 0,
  ksjcpDataStaging, ksjcpGeneric, ksjcpOSProvision, ksjcpOSProvision2, ksjcpOSWait,
  ksjcpPowerOff, ksjcpPowerOn, ksjcpReset, ksjcpStorage, ksjcpVMCreate, ksjcpVMDestroy,
  ksjcpVMMap, ksjcpVMStorage, ksjcpVMTracking,
  ksjcpLAST
};

// What a system job does to the jobs waiting for it when it ends (bits of ksysjob_t::CFlags;
// names: KSysJobCompletionAction).
enum KSysJobCompletionActionEnum { ksjcaNONE = 0, ksjcaJobReserve, ksjcaJobStart, ksjcaLAST };

// What went wrong with a system job (bits of ksysjob_t::EFlags).
enum KSysJobErrorFlagEnum {
  ksjefNONE = 0,
  ksjefOnlyProvRM,  // no resource manager could report a node's power state
  ksjefProvFail,    // the job failed and its dependents were released
  ksjefProvRMFail,  // the resource manager refused a provisioning action
  ksjefPowerRMFail, // the resource manager refused a power or reset action
  ksjefLAST
};

struct ksysjob_t {
  char *ProxyUser = nullptr; // owned: user the system job acts for; null = none
  KSystemJobTypeEnum JobType = ksjtNONE; // kind of system job
  unsigned char IsAdmin = 0;             // made for an administrator; carried and copied
  kbitmap_t MCMFlags;                    // KCModeEnum bits it was created with (kcmPersistent)
  long WCLimit = 0;                      // seconds the operation may take; KMAX_TIME = unlimited
  kbitmap_t KCMFlags;                    // KCModeEnum bits of the caller that made it
  std::string Action;                    // internal action text; "" = none (a trigger acts)
  std::string SAction, FAction;          // success and failure actions; carried; "" = none
  int RetryCount = 0;                    // retries; carried
  KSysJobCompletionPolicyEnum CompletionPolicy = ksjcpNONE;
  kbitmap_t CFlags;                      // KSysJobCompletionActionEnum bits
  int ICPVar1 = 0;                       // kind-specific number (operating-system index)
  std::string SCPVar1;                   // kind-specific text (operating system, VM id)
  void *VCPVar1 = nullptr;               // borrowed kind-specific pointer; null = none
  karray_t *TList = nullptr;             // owned trigger list; the first is the generic one
  kbool_t ModifyRMJob = FALSE;           // storage: the resource-manager job is modified
  std::string VMSourceNode;              // node a migrating VM leaves; "" = none
  std::string VMDestinationNode;         // migration target; "" = none
  std::string VM;                        // VM the job acts on; "" = none
  std::vector<std::string> Dependents;   // names of jobs waiting for this one; empty = none
  std::vector<std::pair<std::string, std::string>> Variables; // name/value pairs; copied
  std::string RecordEventInfo;           // why the job was requested; "" = none
  kbitmap_t EFlags;                      // KSysJobErrorFlagEnum bits: what went wrong
};

// Checkpoint settings of an application-checkpointable job.
struct kjckpt_t {
  long CPInterval = 0;        // seconds between checkpoints
  long StoredCPDuration = 0;  // seconds spent checkpointing, from stored checkpoints
  long ActiveCPDuration = 0;  // seconds spent checkpointing in this run
  long InitialStartTime = 0;  // epoch seconds of the first start
  long LastCPTime = 0;        // epoch seconds of the last checkpoint
  unsigned char SystemICPEnabled = FALSE; // system-initiated checkpoints allowed
};

// The job-group link of a job (group, array master or workflow).
struct kjobgroup_t {
  char Name[KMAX_NAME] = {};  // name of the group or array master
  kjob_t *RealJob = nullptr;  // borrowed: the group's own job; null = unknown
  int ArrayIndex = -1;        // index in the array; -1 = not an array member
  kln_t *SubJobs = nullptr;   // owned list of member job names
};

// The grid data of a job received from a peer.
struct kjgrid_t {
  kln_t *SID = nullptr;       // owned list of system ids
  char *User = nullptr, *Group = nullptr, *Class = nullptr; // owned peer names; null = none
  char *Account = nullptr, *QOS = nullptr, *QOSReq = nullptr;
  int HopCount = 0;           // peers the job has passed
};

// One dependency of a job or trigger; a job's chain is linked through NextAnd.
struct kdepend_t {
  KDependEnum Type = kdNONE;
  int Index = 0;              // position in an owning array
  unsigned char Satisfied = 2; // 2 = not yet evaluated; TRUE once met
  char *Value = nullptr;      // owned: the object or variable named
  char *SValue = nullptr;     // owned: comparison value
  kln_t *DepList = nullptr;   // owned list of jobs counted so far
  int JAttr = 0;
  int ICount = 0;             // remaining count
  long Offset = 0;
  kbitmap_t BM;               // KDependBMEnum bits
  kdepend_t *NextAnd = nullptr; // owned by the chain's head for a job
  kdepend_t *NextOr = nullptr;
};

// One member of a job array, by its array index.
struct kjsubjob_t {
  std::string Name;             // the member job's id; "" = not reported yet
  KJobStateEnum State = kjsNONE; // the member's state when last reported
};

// Array data of an array master job (owned by the master, freed by KJobDestroy).
struct kjarray_t {
  char Name[KMAX_NAME] = {};    // the array's name: the master job's id
  int Count = 0;                // members known
  int Active = 0;               // members starting or running
  std::map<int, kjsubjob_t> Members; // members by array index
  kbitmap_t Flags;              // array flags
  int Limit = 0;                // members that may be active at once; 0 = no limit
  long PLimit = 0;              // further members the policy limits still admit
  // -- pij
  int Migrated = 0;             // members staged to peer schedulers and not back yet
  // -- job life cycle
  int Idle = 0;                 // members idle (not yet started)
  int Complete = 0;             // members ended (removed, completed or vacated)
  unsigned char FailureDetected = FALSE; // TRUE once a member ended removed or vacated

  bool IsFinished() const; // Count members known and Complete reached Count
  bool IsBlocked() const;  // no live member is active, or eligible and not blocked
  // Adds a member "UNKNOWN" (state kjsNONE) for each index of List not yet present, stopping
  // after Size entries or at an entry of -1; Count follows the members known.
  void FromArray(const int *List, int Size);
};

// Bits of kjarray_t::Flags.
enum KJArrayFlagEnum {
  kjafNONE = 0,
  kjafPartitionLocked, // every member was locked to the partition the first start used
  kjafLAST
};

// What happens to a job whose template processing fails.
enum KJobTemplateFailurePolicyEnum {
  kjtfpNONE = 0,
  kjtfpCancel,    // "cancel"
  kjtfpHold,      // "hold"
  kjtfpRetry,     // "retry"
  kjtfpRetryStep, // "retrystep"
  kjtfpLAST
};
// What a set template does to a job that does not meet it.
enum KJTSetActionEnum { kjtsaNONE = 0, kjtsaHold, kjtsaCancel };
// Which action template a received job takes (names: KTJobActionTemplate).
enum KTJobActionTemplateEnum { ktjatNONE = 0, ktjatDestroy, ktjatMigrate, ktjatModify, ktjatLAST };

// Flags of a job template (bits of kjtx_t::TemplateFlags; names: KTJobFlags).
enum KTJobFlagEnum {
  ktjfNONE = 0,
  ktjfGlobalRsvAccess,   // "GLOBALRSVACCESS"
  ktjfHidden,            // "HIDDEN"
  ktjfHWJob,             // "HWJOB"
  ktjfPrivate,           // "PRIVATE"
  ktjfSyncJobID,         // "SYNCJOBID"
  ktjfTemplateIsDynamic, // "TEMPLATEISDYNAMIC"
  ktjfSelect,            // "SELECT"
  ktjfLAST
};

#define KMAX_SPECTRIG 24 // trigger texts templates may give a job

// One signal sent to a job before its wall-clock end (elements of kjtx_t::Signals, by value).
struct kreqsignal_t {
  int Signo = 0;                // signal number
  unsigned long TimeOffset = 0; // seconds before the wall-clock end
};

// Template extensions of a job: what job templates hang on it. Made on first use
// (KJobAllocTX), freed with the job (KJobDestroyTX). Texts and lists owned; null = none.
struct kjtx_t {
  KJobTemplateFailurePolicyEnum FailurePolicy = kjtfpNONE;
  char *SpecTrig[KMAX_SPECTRIG] = {}; // trigger texts given by templates
  char *SpecTemplates = nullptr;      // templates the job asked for
  char *SpecArray = nullptr;          // array specification
  char *SpecMinPreemptTime = nullptr; // minimum preemption time as given
  KJTSetActionEnum SetAction = kjtsaNONE;
  char *WorkloadRMID = nullptr;       // name of the workload resource manager
  krm_t *WorkloadRM = nullptr;        // borrowed: manager the job's workload goes to; null = none
  kln_t *Preemptees = nullptr;        // job ids this job preempts (guaranteed preemption)
  kln_t *Depends = nullptr;           // dependencies set by templates
  kln_t *Action = nullptr;            // system jobs acting on this job
  kbitmap_t SetAttrs;                 // KJobAttrEnum bits templates set
  kbitmap_t TemplateFlags;            // KTJobFlagEnum bits
  karray_t *Signals = nullptr;        // owned array of kreqsignal_t (by value): signals to send
  std::string *ReqSetTemplates = nullptr; // requested set templates
  kbool_t BlockingTaskDistPolicySpecified = FALSE;
  char *DestroyTemplate = nullptr, *ModifyTemplate = nullptr, *MigrateTemplate = nullptr;
  char *JobReceivingAction = nullptr; // action applied to a job received from a peer
  KTJobActionTemplateEnum TJobAction = ktjatNONE;
  // Made from a slab of their own (KURecPool.h): long-lived, made by the thousand, kept
  // apart from the heap's short-lived blocks.
  static void *operator new(size_t Bytes);
  static void *operator new(size_t Bytes, const std::nothrow_t &) noexcept;
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// Template-extension attributes (bits of kjtx_t::SetAttrs; names: KJTXAttr).
enum KJTXEnum {
  kjtxNONE = 0, kjtxTemplateDepend, kjtxReqFeatures, kjtxGRes, kjtxVariables, kjtxWalltime,
  kjtxResources, kjtxSampleCount, kjtxMemory, kjtxLAST
};

// Attributes of a JOBCFG line (names: KJobCfgAttr, in this order).
enum KJobCfgAttrEnum {
  kjcaNONE = 0, kjcaAccount, kjcaAction, kjcaClass, kjcaCPUClock, kjcaCPULimit, kjcaDescription,
  kjcaDGRes, kjcaFailurePolicy, kjcaFlags, kjcaGeometry, kjcaGroup, kjcaJobScript, kjcaMaxIJob,
  kjcaMaxIProc, kjcaMaxINode, kjcaMaxIPS, kjcaMaxGRes, kjcaMaxIGRes, kjcaMaxJob,
  kjcaMaxArrayJob, kjcaMaxIArrayJob, kjcaMaxNode, kjcaMaxPE, kjcaMaxProc, kjcaMaxWC,
  kjcaMaxIWC, kjcaMaxPS, kjcaMaxMem, kjcaMem, kjcaNodeAccessPolicy, kjcaNodeSet, kjcaPartition,
  kjcaPref, kjcaQOS, kjcaJStat, kjcaRestartable, kjcaRM, kjcaRMServiceJob, kjcaSelect,
  kjcaStageIn, kjcaSRM, kjcaTFlags, kjcaUser, kjcaVMUsage, kjcaWalltime, kjcaSystemJobType,
  kjcaArgs, kjcaDMem, kjcaDDisk, kjcaDSwap, kjcaError, kjcaExec, kjcaExitCode, kjcaGAttr,
  kjcaGEvent, kjcaIWD, kjcaJName, kjcaName, kjcaPartitionMask, kjcaPriorityF, kjcaRDisk,
  kjcaRSwap, kjcaRAGRes, kjcaRCGRes, kjcaTaskPerNode, kjcaTrigger, kjcaVariable, kjcaEnv,
  kjcaDataStagingSysJob, kjcaDProcs, kjcaEUser, kjcaGenericSysJob, kjcaGName, kjcaGRes,
  kjcaInheritRes, kjcaNodes, kjcaPriority, kjcaRArch, kjcaRFeatures, kjcaROpsys, kjcaTasks,
  kjcaTemplateDepend, kjcaUName, kjcaWCLimit, kjcaDestroyTemplate, kjcaMigrateTemplate,
  kjcaModifyTemplate, kjcaLAST
};

// Attributes of a JOBMATCHCFG line (names: KJTMatchAttr) and its flags (names:
// KJTMatchFlagAttr; bits of kjtmatch_t::FlagBM).
enum KJTMatchAttrEnum {
  kjtmaNONE = 0, kjtmaFlags, kjtmaJMax, kjtmaJMin, kjtmaJDef, kjtmaJSet, kjtmaJStat,
  kjtmaJUnset, kjtmaLAST
};
enum KJTMatchFlagEnum { kjtmfNONE = 0, kjtmfBreak, kjtmfLAST };

#define KMAX_TJOBMATCH 256 // slots of the template match table

// One job-template match: which templates apply to jobs that meet its limits. Templates
// borrowed from the template table; null = none. Name "" = free slot.
struct kjtmatch_t {
  char Name[KMAX_NAME] = {};
  kjob_t *JMax = nullptr, *JMin = nullptr; // limits a job must meet
  kjob_t *JDef = nullptr;                  // default template: values for what the job left unset
  kjob_t *JSet = nullptr;                  // set template: values forced on the job
  kjob_t *JUnset = nullptr;
  kjob_t *JStat[4] = {};                   // statistics templates; null ends them
  kbitmap_t FlagBM;
};

// One dynamic attribute of a job or container: the list is ordered by ascending AttrType,
// at most one element per (AttrType, Format). The owner frees it (KUDynamicAttrFree).
struct kdynamic_attr_t {
  int AttrType = 0;                  // the owner's attribute id
  KDataFormatEnum Format = kdfNONE;  // form of the value below
  char *Str = nullptr;               // kdfString: owned; null = stored without text
  std::vector<std::string> StrArray; // kdfStringArray
  int Int = 0;                       // kdfInt
  long Long = 0;                     // kdfLong
  double Double = 0.0;               // kdfDouble
  unsigned long Mulong = 0;          // kdfMulong
  void *Ptr = nullptr;               // kdfOther: borrowed
  kdynamic_attr_t *Next = nullptr;   // owned by the list
};

// A text of a job that the job's cache copy shows and its change fingerprint does not read
// (KJobTransitionPrint): it reads as a const char * (it converts), and only KJobSetText,
// KJobPutText and KJobTakeText (kuvo-job.h) write it, each bumping the job's change count
// when the text changes (a move of the whole record carries it along). The pointer is
// private, so any other write fails to compile, and the text cannot be copied or passed
// through "..." (give it as a const char *). A counted text (KUCountedDup, kuvo-base.h): the
// job holds one count, and a copy for the object cache may hold more (ShareInto), so a text
// unchanged since the last copy is one block for both. Null = none.
class kjtext_t {
public:
  kjtext_t() = default;
  kjtext_t(const kjtext_t &) = delete;
  kjtext_t &operator=(const kjtext_t &) = delete;
  // A whole record moved (a scratch record reset, a list grown) takes the text along; the
  // moved-from side holds what was there before, unfreed, as a plain pointer would.
  kjtext_t(kjtext_t &&O) noexcept : S(O.S) { O.S = nullptr; }
  kjtext_t &operator=(kjtext_t &&O) noexcept
  {
    char *Was = S;
    S = O.S;
    O.S = Was;
    return *this;
  }
  operator const char *() const noexcept { return S; }
  const char *c_str() const noexcept { return S; }
  // As a string (none: empty), for the readers that take one.
  operator std::string() const { return (S != nullptr) ? std::string(S) : std::string(); }
  // D becomes this text, holding a count of its block instead of a copy (none: empty).
  void ShareInto(kctext_t &D) const { D.AssignCounted(S); }

private:
  char *S = nullptr;
  friend int KJobSetText(kjob_t *J, kjtext_t &T, const char *V);
  friend void KJobPutText(kjob_t *J, kjtext_t &T, char *Owned);
  friend char *KJobTakeText(kjob_t *J, kjtext_t &T);
};

// A text joined to or compared with a string as its const char * would be (T not null), and
// compared with null.
inline std::string operator+(const std::string &A, const kjtext_t &T)
{
  return A + T.c_str();
}
inline bool operator==(const std::string &A, const kjtext_t &T)
{
  return A == T.c_str();
}
inline bool operator==(const kjtext_t &T, std::nullptr_t)
{
  return T.c_str() == nullptr;
}
// Two texts are compared as their c_str() (by content or by address): said, not implied.
bool operator==(const kjtext_t &, const kjtext_t &) = delete;

// The job's environment: where it runs and with what. All strings owned; null = none.
struct kjobe_t {
  kjtext_t IWD;              // initial working directory
  char *SubmitDir = nullptr; // directory of submission
  char *Cmd = nullptr; // path of the command file
  char *SubmitCmd = nullptr; // command file as submitted
  kjtext_t Input;            // standard input
  kjtext_t Output;           // standard output
  kjtext_t Error;            // standard error
  kjtext_t RMOutput;         // standard output as the resource manager names it
  kjtext_t RMError;          // standard error as the resource manager names it
  kjtext_t Args;             // command arguments
  kjtext_t BaseEnv;          // environment, entries separated by 0x1E
  char *IncrEnv = nullptr;   // environment overrides, entries separated by 0x1E
  char *Shell = nullptr;     // shell
  int UMask = 0;             // file-creation mask; 0 = not set
  bool CmdCopyOwned = false; // Cmd names a driver's script copy that the submission which
                             // wrote it removes (at once, or when collected): the job's end
                             // has none of its own to remove; set with Cmd by the driver
};

// Job-control commands (names: KJobCtlCmds).
enum KJobCtlCmdEnum {
  kjcmNONE = 0,
  kjcmCancel,      // "cancel"
  kjcmCheckpoint,  // "checkpoint"
  kjcmComplete,    // "complete"
  kjcmCreate,      // "create"
  kjcmDelete,      // "delete"
  kjcmDiagnose,    // "diagnose"
  kjcmForceCancel, // "forcecancel"
  kjcmJoin,        // "join"
  kjcmModify,      // "modify"
  kjcmQuery,       // "query"
  kjcmRequeue,     // "requeue"
  kjcmRerun,       // "rerun"
  kjcmResume,      // "resume"
  kjcmShow,        // "show"
  kjcmSignal,      // "signal"
  kjcmStart,       // "start"
  kjcmSubmit,      // "submit"
  kjcmSuspend,     // "suspend"
  kjcmTerminate,   // "terminate"
  kjcmAdjustHold,  // "adjusthold"
  kjcmAdjustPrio,  // "adjustprio"
  kjcmCheck,       // "check"
  kjcmLAST
};
static_assert(kjcmQuery == 10 && kjcmStart == 16 && kjcmTerminate == 19 && kjcmLAST == 23,
              "job-control command numbers are fixed");

// Node-control commands (names: KNodeCtlCmds).
enum KNodeCtlCmdEnum {
  kncmNONE = 0,
  kncmCheck,
  kncmDestroy,
  kncmList,
  kncmModify,
  kncmQuery,
  kncmLAST
};

// Reservation-control commands (names: KRsvCtlCmds, include/KUIRsvCtl.h).
enum KRsvCtlCmdEnum {
  krcmNONE = 0,
  krcmAlloc = 1,
  krcmCreate = 2,
  krcmDestroy = 3,
  krcmFlush = 4,
  krcmJoin = 5,
  krcmList = 6,
  krcmMigrate = 7,
  krcmModify = 8,
  krcmQuery = 9,
  krcmOther = 10,
  krcmRebuild = 11,
  krcmSignal = 12,
  krcmSubmit = 13,
  krcmShow = 14,
  krcmLAST
};

// Scheduler-control commands (names: KSchedCtlCmds).
enum KSchedCtlCmdEnum {
  ksctlNONE = 0,
  ksctlCreate,
  ksctlDestroy,
  ksctlEvent,
  ksctlFailure,
  ksctlFlush,
  ksctlInit,
  ksctlKill,
  ksctlList,
  ksctlLog = 9,
  ksctlModify = 10,
  ksctlPause = 11,
  ksctlQuery = 12, // "squery"
  ksctlReconfig = 13,
  ksctlResume = 14,
  ksctlStep = 15,
  ksctlStop = 16,
  ksctlVMMigrate = 17,
  ksctlWriteCPFile = 18,
  ksctlLAST
};

// Virtual-machine commands (names: KVMCtlCmds).
enum KVMCtlCmdEnum {
  kvmcmNONE = 0,
  kvmcmDestroy = 1,        // "destroy"
  kvmcmMigrate = 2,        // "migrate"
  kvmcmModify = 3,         // "modify"
  kvmcmOrphan = 4,         // "orphan"
  kvmcmQuery = 5,          // "query"
  kvmcmForceMigration = 6, // "forcemigration"
  kvmcmLAST
};

// Credential-control commands (names: KCredCtlCmd).
enum KCredCtlCmdEnum {
  kccmNONE = 0,
  kccmCreate = 1,
  kccmDestroy = 2,
  kccmList = 3,
  kccmModify = 4,
  kccmQuery = 5,
  kccmReset = 6,
  kccmLAST
};

// A job submission or cancellation accepted on a client pool thread and waiting in the
// job-action queue for the main thread (KJobActionAllocate, KJobActionDestroy). Owned by the
// queue while queued, then by the thread that took it from the queue.
struct kjob_action_t {
  kxml_t *JE;              // owned: the job element (submission) or request element (cancellation)
  int ID;                  // job number given to a submission; 0 for a cancellation
  KJobCtlCmdEnum Action;   // kjcmSubmit or kjcmCancel
  char User[KMAX_NAME];    // requesting user, at most 63 characters
  long ActionTime;         // epoch seconds the action was accepted
  unsigned long JournalID; // offset of the action's line in the submit journal; 0 = none
  // Shared with a requester that waits for the action to be carried out (KJobActionWaiter);
  // null when nobody waits. Told when the record is destroyed.
  std::shared_ptr<struct kjobactionwait_t> Waiter;
};

// Bits of the TFlags of a job or reservation transition record.
enum KTransFlagsEnum {
  ktransfNONE = 0,
  ktransfArrayMasterJob = 1,    // the record is an array's master job
  ktransfArraySubJob = 2,       // the record is a member of an array
  ktransfDeleteExisting = 3,    // the record asks the cache to drop the object of that name
  ktransfWasCanceled = 4,       // the job was cancelled
  ktransfPurge = 5,             // no copy: the job is gone, the cache drops its copy
  ktransfLimitedTransition = 6, // a partial update of the cached record
  ktransfSystemJob = 7,         // a system job
  ktransfClockBound = 8,        // the job runs: the cache keeps UsedWalltime on the clock
  ktransfClockTick = 9,         // no job: a clock record, the clock in StartTime
  ktransfNumbers = 10,          // only the moving numbers of the cached record (KJobTransitionNumbers)
  ktransfLAST
};
