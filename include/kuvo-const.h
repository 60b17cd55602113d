// Constants and keyword tables: every enumeration read or written as text has a parallel,
// null-terminated name table here, indexed by the enumeration.
#pragma once

#include "kuvo.h"

// ---------------------------------------------------------------------------------------
// Object types
// ---------------------------------------------------------------------------------------

extern const char *KUserAttr[];  // user attributes of USERCFG lines, by KUserAttrEnum
extern const char *KGroupAttr[]; // group attributes of GROUPCFG lines ("CLASSWEIGHT")
extern const char *KAcctAttr[];  // account attributes of ACCOUNTCFG lines (none)
extern const char *KXO[];  // lower-case object type names, indexed by KXMLOTypeEnum
extern const char *KXOC[]; // the same names in upper case

// ---------------------------------------------------------------------------------------
// Booleans, log levels, facilities, argument kinds (core: log)
// ---------------------------------------------------------------------------------------

extern const char *KLogLevel[];        // level names by KLogLevelEnum ("FATAL" ... "ALERT"), null-terminated
extern const char *KLogFacilityType[]; // facility names by KLogFacilityEnum ("CORE" ... "ALL"), null-terminated
extern const char *KLogArgType[];      // log argument kind names by KLogArgTypeEnum, null-terminated


// ---------------------------------------------------------------------------------------
// Message catalogue (core: catalogue)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Time (core: time)
// ---------------------------------------------------------------------------------------

extern const char *KCalPeriodType[]; // calendar period names by KCalPeriodEnum ("[NONE]", "MINUTE", ...)
extern const char *KTimePolicy[];    // "[NONE]", "REAL" by KTimePolicyEnum
extern const int KMonthLen[12];      // days per month, January first; February 28


// ---------------------------------------------------------------------------------------
// Comparisons, keyword tables, dynamic names (core: tokenisers, keyword tables)
// ---------------------------------------------------------------------------------------

extern const char *KComp[];      // operator texts by KCompEnum ("NC", "<", "<=", ...)
extern const char *KCompAlpha[]; // alphabetic names by KCompEnum ("NC", "LT", "LE", ...)
extern const char *KBool[];      // "FALSE", "TRUE", "NOTSET"
extern const char *KAttrType[];  // kinds of dynamic names by KExpAttrEnum ("Feature", ...)


// ---------------------------------------------------------------------------------------
// Containers and small parsers (core)
// ---------------------------------------------------------------------------------------

extern const char *KTrueString[];              // boolean true words ("1", "true", "on", "yes"), null-terminated
extern const char *KFalseString[];             // boolean false words ("0", "false", "off", "no"), null-terminated
extern const char *KResLimitType[];            // resource names by KResLimitTypeEnum ("[NONE]", "JOBMEM", ...)
extern const char *KResourceLimitPolicyType[]; // policy names by KResLimitPolicyEnum ("[NONE]", "ALWAYS", ...)
extern const char *KPolicyAction[];            // violation action names by KResLimitVActionEnum ("[NONE]", "CANCEL", ...)


// ---------------------------------------------------------------------------------------
// Threads, files, OS, processes (core)
// ---------------------------------------------------------------------------------------

// Lower-case signal names by signal number ("[NONE]", "hup", ... "tmin"), null-terminated.
extern const char *KSigName[];


// ---------------------------------------------------------------------------------------
// XML, checksums, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------

extern const char *KSON[];          // SSS element names, indexed by KS3ObjNameEnum
extern const char *KSAN[];          // SSS attribute names, indexed by KS3AttrNameEnum
extern const char *KS3Action[];     // SSS request actions, indexed by KS3ActionEnum
extern const char *KS3CodeDecade[]; // SSS status names by code / 10 (101 entries, null = none)
extern const char *KCSAlgoType[]; // checksum algorithm names by KChecksumAlgoEnum ("[NONE]", "DES", ...)
extern const char *KSockProtocol[]; // socket protocol names by KSocketProtocolEnum ("[NONE]", "SUTCP", ...)
extern const char *KWireProtocol[]; // wire protocol names by KWireProtocolEnum ("[NONE]", "AVP", ...)
extern const char *KCKeyword[];     // attribute-value keywords by KClientKeywordEnum ("[NONE]", "SC=", ...)
// -- arq: client modes and available-resource attributes (KConst.cpp)
extern const char *KClientMode[]; // client mode names by KCModeEnum value ("" where none), null-terminated
extern const char *KRAAttr[];     // available-resource set attributes by KTaskReqAttrEnum ("[NONE]", "account", ...)
extern const char *KS3CName[];      // peer component names by KPeerServiceEnum ("[NONE]", "system-monitor", ...)

// ---------------------------------------------------------------------------------------
// Scheduler record and the policies it holds (sched); defined in KSchedConst.cpp
// ---------------------------------------------------------------------------------------

extern const char *KSchedState[];      // by KSchedStateEnum ("[NONE]", "PAUSED", ...)
extern const char *KSchedMode[];       // by KSchedModeEnum ("[NONE]", "INTERACTIVE", ...)
extern const char *KActivity[];        // by KActivityEnum ("[NONE]", "JobStart", ...)
extern const char *KSchedAttr[];       // by KSchedAttrEnum ("[NONE]", "SERVERALIAS", ...)
extern const char *KSchedFlags[];      // by KSchedFlagEnum: configuration names of the flags
extern const char *KRMSubType[];       // by KRMSubTypeEnum ("[NONE]", "AGFULL", ...)
extern const char *KRMAttr[];          // by KRMAttrEnum ("[NONE]", "ADMINEXEC", ...)
extern const char *KJobRejectPolicy[]; // by KJobRejectPolicyEnum ("[NONE]", "CANCEL", ...)
extern const char *KRoleType[];        // by KRoleEnum ("[NONE]", "admin1", ...)
extern const char *KRMFuncType[];      // by KRMFuncEnum ("[NONE]", "clusterquery", ...)
extern const char *KRecordEventType[]; // by KRecordEventTypeEnum ("[NONE]", "GEVENT", ...)
extern const char *KPreemptPolicy[];   // by KPreemptPolicyEnum
extern const char *KNAccessPolicy[];   // by KNodeAccessPolicyEnum
extern const char *KNodeAttr[];         // node attribute keys by KNodeAttrEnum, null-ended; KNodeConst.cpp
extern const char *KNodeState[];        // by KNodeStateEnum ("NONE", "None", "Down", ...); KNodeConst.cpp
// Whether a node in state S counts as up (able to run work, UNKNOWN included); KNodeConst.cpp
bool KNodeStateIsUp(KNodeStateEnum S);
extern const char *KNodeFlags[];        // by KNodeFlagEnum ("[NONE]", "globalvars", ...)
extern const char *KPowerState[];       // by KPowerStateEnum ("NONE", "Off", "On")
extern const char *KPowerPolicy[];      // by KPowerPolicyEnum ("NONE", "Green", ...)
extern const char *KNodeKbdDetectPolicy[]; // by KNodeKbdDetectPolicyEnum ("[NONE]", "DRAIN", ...)
extern const char *KWikiNodeAttr[];     // keys of the Wiki node record, 55 names
extern const char *KNAffinityPolicy[]; // by KNodeAffinityPolicyEnum
extern const char *KOExpSearchOrder[]; // by KOExpSearchOrderEnum
extern const char *KFSTreeACLPolicy[]; // by KFSTreeACLPolicyEnum ("OFF", "FULL", ...)
extern const char *KMissingDependencyAction[]; // by KMissingDependencyActionEnum
extern const char *KJobMigratePolicy[]; // by KJobMigratePolicyEnum ("[NONE]", "auto", ...)
// Scheduler parameters; defined in the KSchedParam units.
extern const char *KTrigPolicyFlag[];  // by KTrigPolicyFlagEnum ("[NONE]", "removeparentjoboncompletion", ...)
extern const char *KCDisplayType[];    // by KCDisplayEnum ("[NONE]", "ACCOUNTCENTRIC", ...)
extern const char *KActionPolicy[];    // by KActionPolicyEnum ("[NONE]", "BESTEFFORT", "FORCE", "NEVER"); KSchedConst.cpp
extern const char *KWCVAction[];        // by KWCViolationActionEnum ("[NONE]", "CANCEL", "PREEMPT")
extern const char *KDependFailPolicy[]; // by KDependFailPolicyEnum ("[NONE]", "HOLD", "CANCEL")
extern const char *KDeadlinePolicy[];   // by KDeadlinePolicyEnum ("[NONE]", "CANCEL", ...)
extern const char *KJobSchedEvalPolicy[]; // by KJobSchedEvalPolicyEnum ("[NONE]", "ALWAYS", ...)
extern const char *KRsvAllocPolicy[];   // by KRsvAllocPolicyEnum ("[NONE]", "failure", "never")
extern const char *KRsvAttr[];          // by KRsvAttrEnum ("[NONE]", "AAccount", ...); KRsvConst.cpp
extern const char *KRsvType[];          // by KRsvTypeEnum ("NONE", "Job", "User", "Meta")
extern const char *KRsvSubType[];       // by KRsvSubTypeEnum ("[NONE]", "Active", ...)
extern const char *KRsvSSubType[];      // by KRsvSubTypeEnum, short names ("[NONE]", "active", ...)
extern const char *KRsvFlags[];         // by KRsvFlagEnum ("[NONE]", "DEADLINE", ...)
extern const char *KSRsvAttr[];         // by KSRAttrEnum ("[NONE]", "ACCESS", ...); KSRsvRecord.cpp
extern const char *KWeekDay[];          // "Sun" .. "Sat" by week day (0 = Sunday); KSRsvRecord.cpp
extern const char *KPolicyMode[];       // by KPolicyTypeEnum ("DEFAULT", "OFF", "ON", ...)
extern const char *KAttrO[];            // by KAttrEnum ("NONE", "JOB", "NODE", ...)
extern const char *KNodeCat[];          // by KNodeCatEnum ("[NONE]", "Active", ...)
extern const char *KNodeSetPlusPolicy[]; // by KNodeSetPlusPolicyEnum ("[NONE]", "Delay", ...)
extern const char *KVMStaleAction[];    // by KVMStaleActionEnum ("[NONE]", "IGNORE", ...)
extern const char *KVMMigrationPolicy[]; // by KVMMigrationPolicyEnum ("[NONE]", "CONSOLIDATION", ...)
extern const char *KVMFlags[];          // by KVMFlagEnum ("[NONE]", "canmigrate", ...)
extern const char *KVMAttr[];           // by KVMAttrEnum ("[NONE]", "OS", "RADISK", ...)

// ---------------------------------------------------------------------------------------
// Server start-up, main loop, clock and events (sys)
// ---------------------------------------------------------------------------------------

extern const char *KSchedPhase[];   // by KSchedPhaseEnum ("[NONE]", "idle", ...); KSysLoop.cpp
extern const char *KBaseProtocol[]; // by KBaseProtocolEnum ("[NONE]", "exec", ...); KSysLoop.cpp

// ---------------------------------------------------------------------------------------
// Configuration text and parameter table (config); defined in KCfgTable.cpp
// ---------------------------------------------------------------------------------------

extern const char *KBoolString[]; // boolean words: the true words, then the false words, null-terminated
extern const char *KOServAttr[];  // CLIENTCFG attribute names by KOServAttrEnum ("[NONE]", "AUTH", ...)

// -- configuration lines, scheduler lines, partition configuration (config, sched)
extern const char *KDBType[];        // database types by KDBTypeEnum ("NONE", "INTERNAL", "ODBC"); KSchedCfg.cpp
extern const char *KGEAction[];      // generic event and metric actions by KGEActionEnum; KGMetric.cpp
extern const char *KJobPrioAccrualPolicyType[]; // by KJobPrioAccrualPolicyEnum ("[NONE]", "ACCRUE", ...); KCfgLine.cpp
extern const char *KJobPrioException[];         // by KJobPrioExceptionEnum ("[NONE]", "BATCHHOLD", ...); KCfgLine.cpp
extern const char *KParAttr[];        // partition attributes by KParAttrEnum (KParAttr.h); KParConst.cpp
extern const char *KResourceType[];   // by KResourceTypeEnum ("[NONE]", "NODE", ...); KParAttr.cpp
extern const char *KRMState[];        // by KRMStateEnum ("[NONE]", "Active", ...); KConst.cpp
extern const char *KNPComp[];         // by KNPrioEnum ("[NONE]", "ADISK", ...); KNPrio.cpp
extern const char *KNAllocPolicy[];   // by KNodeAllocPolicyEnum ("[NONE]", "CONTIGUOUS", ...); KParConst.cpp
extern const char *KNAvailPolicy[];   // by KResourceAvailabilityPolicyEnum ("[NONE]", "COMBINED", ...); KParConst.cpp
extern const char *KARFPolicy[];      // by KAllocResFailurePolicyEnum ("[NONE]", "CANCEL", ...); KParConst.cpp
extern const char *KJobNodeMatchType[]; // "[NONE]", "AUTO", "EXACTNODE", "EXACTPROC", "EXACTTASK"; KParConst.cpp
extern const char *KBFPolicy[];       // by KBFPolicyEnum ("NONE", "BESTFIT", ...); KParConst.cpp
extern const char *KBFMPolicy[];      // by KBFMetricEnum; KParConst.cpp
extern const char *KVWConflictPolicy[]; // by KVWConflictPolicyEnum; KParConst.cpp
extern const char *KBFPriorityPolicyType[]; // by KBFPriorityEnum; KParConst.cpp
extern const char *KNodeSetAttrType[];      // by KNodeSetTypeEnum; KParConst.cpp
extern const char *KNodeSetSelectionType[]; // by KNodeSetSelectionEnum; KParConst.cpp
extern const char *KNodeSetPrioType[];      // by KNodeSetPrioEnum; KParConst.cpp
extern const char *KPAllocPolicy[];   // by KParAllocPolicyEnum; KParConst.cpp
extern const char *KPreemptionAlgo[]; // by KPreemptionAlgoEnum; KParConst.cpp
extern const char *KRsvPolicy[];      // by KRsvPolicyEnum ("DEFAULT", ...); KParConst.cpp
extern const char *KRsvSearchAlgo[];  // "[NONE]", "WIDE", "LONG"; KParConst.cpp
extern const char *KRsvThresholdType[]; // by KRsvThresholdEnum ("NONE", ...); KParConst.cpp
extern const char *KTaskDistributionPolicy[]; // by KTaskDistEnum; KParConst.cpp

// ---------------------------------------------------------------------------------------
// Object services, message lists, partitions (config, sched)
// ---------------------------------------------------------------------------------------

extern const char *KObjOpType[];           // set modes by KObjectSetModeEnum ("[NONE]", "verify", ...); KConst.cpp
extern const char *KMBType[];              // message categories by KMBTypeEnum ("[NONE]", "annotation", ...)
extern const char *KMBAttr[];              // message XML attributes by KMBAttrEnum ("[NONE]", "COUNT", ...)
extern const char *KParFlags[];            // partition flags by KParFlagEnum ("[NONE]", "UseMachineSpeed", ...)
extern const char *KPolicyType[];          // limit kinds by KActivePolicyTypeEnum ("[NONE]", "MAXJOB", ...); KPolicy.cpp
extern const char *KIdlePolicyType[];      // idle limit kinds by KActivePolicyTypeEnum ("[NONE]", "MAXIJOB", ...); KPolicy.cpp
extern const char *KEventFileFormatType[]; // event body formats by KEventFileFormatEnum ("[NONE]", "WHITESPACE", ...)

// ---------------------------------------------------------------------------------------
// Jobs (job); defined in KJobConst.cpp
// ---------------------------------------------------------------------------------------

extern const char *KJobAttr[];        // by KJobAttrEnum: the external attribute names ("[NONE]", "Account", ...)
extern const char *KJobFlags[];       // by KJobFlagEnum ("[NONE]", "BACKFILL", ...)
extern const char *KRMXAttr[];        // by KXAttrType: extension attribute names ("[NONE]", "ADVRES", ... "WCKEY")
extern const char *KJobSubState[];    // by KJobSubStateEnum ("[NONE]", "Epilogue", ...)
extern const char *KHoldType[];       // by KHoldTypeEnum ("[NONE]", "User", ...)
extern const char *KHoldReason[];     // by KHoldReasonEnum ("NONE", "Admin", ...)
extern const char *KJobBlockReason[]; // by KJobNonEType ("[NONE]", "ActivePolicy", ...)
extern const char *KDependType[];     // by KDependEnum ("[NONE]", "jobstart", ...)
// Other words for dependency kinds, by slot (KJobParseDependType); an empty slot names nothing.
extern const char *SDependType[];       // "after", "afterany", "afterok", "afternotok"
extern const char *TDependType[];       // the same, then "synccount", "syncwith"
#define KDEPEND_ALTSLOTS 30   // slots of SDependType and TDependType
extern const char *KJobSearchMode[];  // by KJobSearchEnum ("[NONE]", "basic", "extended", "jobname")
extern const char *KJobStateType[];   // by KJobStateTypeEnum ("NONE", "active", ...)
extern const char *KVMUsagePolicy[];  // by KVMUsagePolicyEnum ("[NONE]", "any", ...)
extern const char *KNotifyType[];     // by KNotifyEnum ("[NONE]", "JobStart", ...)
extern const char *KTJobFlags[];      // by KTJobFlagEnum ("[NONE]", "GLOBALRSVACCESS", ...)
extern const char *KJTXAttr[];        // by KJTXEnum ("[NONE]", "templatedepend", ...)
extern const char *KJobCfgAttr[];     // by KJobCfgAttrEnum ("[NONE]", "ACCOUNT", ...)
extern const char *KJTMatchAttr[];    // by KJTMatchAttrEnum ("[NONE]", "FLAGS", ...)
extern const char *KJTMatchFlagAttr[]; // by KJTMatchFlagEnum ("NONE", "BREAK")
extern const char *KJTSetAction[];    // by KJTSetActionEnum ("[NONE]", "HOLD", "CANCEL")
extern const char *KTJobActionTemplate[]; // by KTJobActionTemplateEnum ("NONE", "DESTROY", ...)
extern const char *KSysJobType[];     // by KSystemJobTypeEnum ("[NONE]", "datastaging", ...)
extern const char *KSysJobCompletionPolicy[]; // by KSysJobCompletionPolicyEnum
extern const char *KSysJobCompletionAction[]; // by KSysJobCompletionActionEnum
extern const char *KJobTemplateFailurePolicy[]; // by KJobTemplateFailurePolicyEnum ("[NONE]", "cancel", ...)
extern const char *KRMType[];         // by KRMTypeEnum ("[NONE]", "OTHER", "PBS", ...)
extern const char *KWikiJobAttr[];    // by KWJobAttrEnum ("NONE", "GATTR", ...); KJobConst.cpp
extern const char *KJobCtlCmds[];     // by KJobCtlCmdEnum ("[NONE]", "cancel", ...); KJobConst.cpp
extern const char *KAttrAffinityType[]; // by KAttrAffinityTypeEnum ("[NONE]", "must", ...)
extern const char *KReqAttr[];    // by KReqAttrEnum ("[NONE]", "AllocNodeList", ...); KReqAttrConst.cpp
extern const char *KReqFlags[];   // by KReqFlagEnum ("[NONE]", "UseCores"); KReqAttrConst.cpp
extern const char *KProcessorGovernorPolicy[]; // by KProcessorGovernorPolicyEnum ("NONE", ...); KReqAttrConst.cpp

// ---------------------------------------------------------------------------------------
// Server process (sys)
// ---------------------------------------------------------------------------------------

extern const char *KRecoveryAction[];     // by KRecoveryActionEnum ("[NONE]", "DIE", ...); KSchedConst.cpp
extern const char *KUIManagementPolicy[]; // by KUIManagementPolicyEnum ("[NONE]", "FORK"); KSchedConst.cpp
// Checkpoint (config: checkpoint); defined in KCP.cpp and KCPLoad.cpp
// ---------------------------------------------------------------------------------------

extern const char *KCPType[]; // record kind names by KCkptTypeEnum ("Sched", "JOB", ...)
extern const char *KCKMode[]; // load mode names by KCKPtModeEnum ("[NONE]", "cjob", ...)

// ---------------------------------------------------------------------------------------
// Request processing and handler table (sys)
// ---------------------------------------------------------------------------------------

// Command names of the XML "CMD=" path by KClientCmdEnum ("[NONE]", "kbal", ...); the
// thread-safe cancellation has none (""); null-terminated. KUIHandler.cpp.
extern const char *KClientCmd[];

// ---------------------------------------------------------------------------------------
// Usage statistics (stat); KStatConst.cpp
// ---------------------------------------------------------------------------------------

extern const char *KStatAttr[];     // by KStatAttrEnum ("[NONE]", "AQT", ...); case-sensitive
extern const char *KNodeStatType[]; // by KNodeStatTypeEnum ("[NONE]", "AGRes", ...)
extern const char *KStatType[];     // by KKStatTypeEnum ("NONE", "AVGXFACTOR", ...); case-insensitive use
extern const char *KStatTitle[];    // by KKStatTypeEnum: titles of the matrix displays
extern const char *KStatObject[];   // by KStatObjectEnum ("[NONE]", "credential", "node")
extern const char *KSysAttr[];      // by KSysAttrEnum ("[NONE]", "AJC", ...)
extern const char *KLimitAttr[];    // by KLimitAttrEnum ("[NONE]", "UJobs", ...)

// Fairshare keyword tables (KStatConst.cpp).
extern const char *KFSPolicyType[];  // by KFSPolicyEnum ("[NONE]", "DEDICATEDPS", ...)
extern const char KFSTargetTypeMod[]; // mode characters by KFSTargetEnum (" ", " ", "+", "-", "%", "^")
extern const char *KFSAttr[];        // by KFSAttrEnum ("[NONE]", "cap", "target", "usageList")
extern const char *KFSCAttr[];       // by KFSCAttrEnum ("[NONE]", "decay", ...)
extern const char *KFSTreeAttr[];    // by KFSTreeAttrEnum ("[NONE]", "memberlist", ...)
extern const char *KPrioSCName[];    // subcomponent names by KPrioSubComponentEnum
extern const char *KPrioCName[];     // component names by KPrioComponentEnum ("[NONE]", "service", ...)
extern const int KPSCStart[];        // first subcomponent of each component, by KPrioComponentEnum
extern const int KPSCEnd[];          // last subcomponent of each component, by KPrioComponentEnum

// Triggers; defined in src/kuvo/core/KTrigConst.cpp.
extern const char *KTrigAttr[];          // by KTrigAttrEnum ("[NONE]", "Action", "AType", ...)
extern const char *KTrigEventType[];     // by KTrigEventTypeEnum ("[NONE]", "cancel", ...)
extern const char *KTrigActionType[];    // by KTrigActionTypeEnum ("[NONE]", "cancel", ...)
extern const char *KTrigState[];         // by KTrigStateEnum ("[NONE]", "Active", ...)
extern const char *KTrigFlag[];          // by KTrigFlagEnum ("[NONE]", "asynchronous", ...)
extern const char *KTrigECPolicy[];      // by KTrigECPolicyEnum ("[NONE]", "ignore", ...)
extern const char *KTrigThresholdType[]; // by KTrigThresholdTypeEnum ("[NONE]", "Availability", ...)
extern const char *KTrigType[];          // by KTrigTypeEnum ("generic", "elastic")
extern const char *KTrigVarFlag[];       // by KTrigVarAttrEnum ("[NONE]", "incr", ...)
extern const char *KTrigOrigin[];        // by KTrigOriginEnum ("[NONE]", "admin", "user")
extern const char *TrigDependTreeNodeTypeAttr[]; // by TrigDependTreeNodeType
