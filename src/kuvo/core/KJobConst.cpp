// Keyword tables of the job record: attribute, flag, hold, block, dependency and search
// names (include/kuvo-const.h). Each is indexed by its enumeration and null-terminated.
#include "kuvo-const.h"

#include "kuvo.h"

// Divides the whole array's size by one element's size, so the closing nullptr is counted with the
// names. It needs a complete array type: given a pointer it would yield a meaningless number, and
// an extern declaration with empty brackets does not compile in sizeof. That is why the length
// checks sit below the definitions, where the initializer has fixed the size.
#define __COUNT(T) (sizeof(T) / sizeof((T)[0]))

// The order is that of the enumeration, not the alphabet: AllocHostList follows HopCount, and
// ArrayMasterID stands near the end. A binary search would therefore miss names, and sorting the
// list would attach texts to the wrong values. The elements point to string literals, so the text
// must not be written to or freed.
const char *KJobAttr[] = {
  "[NONE]", "Account", "AllocNodeList", "AllocVMList", "Args", "ArrayInfo", "ArrayLimit",
  "AWDuration", "BecameEligible", "BlockReason", "Bypass", "CancelExitCodes", "Class", "CmdFile",
  "CompletionCode", "CompletionTime", "Cost", "CPULimit", "Depend", "DependBlock", "Description",
  "DRM", "DRMJID", "EEDuration", "EffPAL", "EFile", "EligibilityNotes", "Env", "EnvOverride",
  "EpilogueScript", "EState", "ExcHList", "Flags", "GAttr", "Geometry", "GJID", "Group", "Hold",
  "Holdtime", "HopCount", "AllocHostList", "HostList", "IFile", "ImmediateDepend",
  "InteractiveScript", "IsInteractive", "IsRestartable", "IsSuspendable", "IWD", "JobID",
  "JobName", "JobGroup", "JobGroupArrayIndex", "JobRank", "LastChargeTime", "MasterHost",
  "MaxJobMem", "Messages", "MinPreemptTime", "MinWCLimit", "NewTaskDefinition",
  "NodeAllocationPolicy", "NodeMod", "NodeSelection", "Notification", "MailUser", "OFile",
  "OMinWCLimit", "OWCLimit", "Owner", "PAL", "ParentVCs", "PreemptCount", "PrologueScript",
  "QueueStatus", "QOS", "QOSReq", "RCL", "ReqFeatures", "ReqAttrs", "ReqAWDuration",
  "ReqCMaxTime", "ReqMem", "ReqNodes", "ReqProcs", "ReqReservation", "ReqReservationPeer",
  "ReqRM", "ReqRMType", "ReqSMinTime", "ResFailPolicy", "RM", "RMCompletionTime", "RMStdErr",
  "RMStdOut", "RMFlags", "RMXString", "RsvAccess", "RsvFailMsg", "RsvStartTime", "RunPriority",
  "SessionID", "Shell", "SID", "Size", "Storage", "SRM", "SRMJID", "StageIn", "StageInSize",
  "StageOut", "StageOutSize", "StartCount", "StartPriority", "StartTime", "State", "StatMSUtl",
  "StatPSDed", "StatPSUtl", "StdErr", "StdIn", "StdOut", "StepID", "SubmitArgs", "SubmitCmdFile",
  "SubmitDir", "SubmitHost", "SubmitLanguage", "SubmitString", "SubmissionTime", "SubState",
  "SuspendDuration", "ServiceJob", "SysPrio", "SysSMinTime", "TaskMap", "TemplateFailurePolicy",
  "TemplateList", "TemplateSetList", "TermTime", "TemplateFlags", "Trigger", "TrigNameSpace",
  "TaskCount", "UMask", "User", "UserPrio", "UtlMem", "UtlProcs", "Variable", "VM",
  "VMUsagePolicy", "VWCTime", "Warning", "WorkloadRMID", "ArrayMasterID", "EffectiveEndTime",
  "Ctime", "JoinOutputFiles", nullptr};
// The LAST enumerator must equal the number of names, counting slot 0, which makes it the index of
// the nullptr. A forgotten comma joins two adjacent literals into one and lowers the count, so the
// build stops. Only the length is compared: two swapped names still compile and then translate
// wrongly, so check the order against the enumeration by eye.
static_assert(__COUNT(KJobAttr) == kjaLAST + 1, "KJobAttr covers KJobAttrEnum");

// Some words begin with another entry: NODESET precedes NODESETISOPTIONAL and NODESETCOUNT, PROCS
// precedes PROCS_BITMAP, and TRIG precedes TRIGNS. A lookup has to compare whole words, since one
// that compares only the length of the table entry would stop at NODESET when given NODESETCOUNT.
const char *KRMXAttr[] = {
  "[NONE]", "ADVRES", "ARRAY", "CGRES", "DEADLINE", "DEPEND", "DDISK", "DMEM", "ENVREQUESTED",
  "EPILOGUE", "EXCLUDENODES", "FEATURE", "FLAGS", "GATTR", "GEOMETRY", "GMETRIC", "GRES",
  "HOSTLIST", "JOBFLAGS", "JOBREJECTPOLICY", "JGROUP", "MAXMEM", "MAXPROC", "MINPREEMPTTIME",
  "MINPROCSPEED", "MINWCLIMIT", "MPPMEM", "MPPHOST", "MPPARCH", "MPPWIDTH", "MPPNPPN",
  "MPPDEPTH", "MPPNODES", "MPPLABELS", "NACCESSPOLICY", "NALLOCPOLICY", "NMATCHPOLICY",
  "NODEMEM", "NODESCALING", "NODESET", "NODESETISOPTIONAL", "NODESETCOUNT", "NODESETDELAY",
  "OPSYS", "PLACEMENT", "PARTITION", "PREF", "PROCS", "PROCS_BITMAP", "PROLOGUE", "QOS",
  "QUEUEJOB", "REQATTR", "RESFAILPOLICY", "RMTYPE", "SELECT", "SGE", "SID", "SIGNAL", "SIZE",
  "SJID", "SRMJID", "STAGEIN", "STAGEOUT", "STDERR", "STDOUT", "TASKDISTPOLICY", "TEMPLATE",
  "TERMSIG", "TERMTIME", "TID", "TPN", "TRIG", "TRIGNS", "TRL", "TTC", "UMASK", "SPRIORITY",
  "VAR", "VC", "VMUSAGE", "VRES", "WCREQUEUE", "WCKEY", nullptr};
static_assert(__COUNT(KRMXAttr) == kxaLAST + 1, "KRMXAttr covers KXAttrType");

// A name's position is also its flag number: BACKFILL is 1, ARRAYJOB is 5 and JOINSTDOUTTOSTDERR
// is 54. A mask with one bit per number needs a 64-bit type and a 64-bit shift operand, because
// bit 54 lies beyond a 32-bit integer.
const char *KJobFlags[] = {
  "[NONE]", "BACKFILL", "COALLOC", "ADVRES", "NOQUEUE", "ARRAYJOB", "ARRAYJOBPARLOCK",
  "ARRAYJOBPARSPAN", "ARRAYMASTER", "BESTEFFORT", "RESTARTABLE", "SUSPENDABLE", "HASPREEMPTED",
  "PREEMPTEE", "PREEMPTOR", "RSVMAP", "SPVIOLATION", "IGNNODEPOLICIES", "IGNPOLICIES",
  "IGNNODESTATE", "IGNIDLEJOBRSV", "INTERACTIVE", "FSVIOLATION", "GLOBALQUEUE", "NORESOURCES",
  "NORMSTART", "CLUSTERLOCKED", "FRAGMENT", "FORCEPROVISION", "SYSTEMJOB", "ADMINSETIGNPOLICIES",
  "EXTENDSTARTWALLTIME", "SHAREDMEM", "BLOCKEDBYGRES", "GRESONLY", "TEMPLATESAPPLIED", "META",
  "WIDERSVSEARCHALGO", "VMTRACKING", "DESTROYTEMPLATESUBMITTED", "PROCSPECIFIED", "USEKUVOJOBID",
  "ALLPROCS", "CANCELONFIRSTFAILURE", "CANCELONFIRSTSUCCESS", "CANCELONANYFAILURE",
  "CANCELONANYSUCCESS", "CANCELONEXITCODE", "NOVMMIGRATE", "VCMASTER", "PURGEONSUCCESSONLY",
  "COMMLOCAL", "COMMTOLERANT", "JOINSTDERRTOSTDOUT", "JOINSTDOUTTOSTDERR", nullptr};
static_assert(__COUNT(KJobFlags) == kjfLAST + 1, "KJobFlags covers KJobFlagEnum");
// Pins the last flag's number as well as the table's length. Inserting a flag earlier in both the
// enumeration and the table would keep the lengths equal, yet move this value to 55 and change the
// meaning of numbers already stored. A flag added after it leaves 54 intact. Swapping two earlier
// flags is not detected here.
static_assert(kjfJoinStdOutToStdErr == 54, "job flag bits are stored by number");

const char *KJobSubState[] = {"[NONE]", "Epilogue", "Migrated", "Preempted", "Prologue", nullptr};
static_assert(__COUNT(KJobSubState) == kjsstLAST + 1, "KJobSubState covers KJobSubStateEnum");

// All is an entry of its own at index 5, not a combination of User, System, Batch and Defer at 1
// to 4. The table only names it; treating it as the four together is up to the code that reads the
// value.
const char *KHoldType[] = {"[NONE]", "User", "System", "Batch", "Defer", "All", nullptr};
static_assert(__COUNT(KHoldType) == khLAST + 1, "KHoldType covers KHoldTypeEnum");

// Slot 0 reads NONE without the brackets used in most neighbouring tables, so a test for an unset
// value should use the index and not compare with the bracketed text.
const char *KHoldReason[] = {
  "NONE", "Admin", "NoResources", "SystemLimitsExceeded", "BankFailure", "CannotDebitAccount",
  "InvalidAccount", "RMFailure", "RMReject", "PolicyViolation", "CredAccess", "CredHold", "PreReq",
  "Security", "MissingDependency", nullptr};
static_assert(__COUNT(KHoldReason) == khrLAST + 1, "KHoldReason covers KHoldReasonEnum");

// Names run from index 1, ActivePolicy, to 18, SysLimits, which puts the nullptr at 19, the value
// kjneLAST must have. Hold and Dependency here are block reasons with numbers of their own,
// unrelated to the indexes in the hold and dependency tables.
const char *KJobBlockReason[] = {
  "[NONE]", "ActivePolicy", "AMWait", "BadUser", "Dependency", "EState", "FairShare", "Hold",
  "IdlePolicy", "LocalPolicy", "NoClass", "NoResource", "NoTime", "PartitionAccess", "Priority",
  "RMSubmissionFailure", "StartDate", "State", "SysLimits", nullptr};
static_assert(__COUNT(KJobBlockReason) == kjneLAST + 1, "KJobBlockReason covers KJobNonEType");

// The last names are comparisons on a value, from set at 21 to lt at 28, while the earlier ones
// mostly describe job events. Slots 1 to 6 have alternative spellings in the two tables below, so
// renumbering them means moving those entries too.
const char *KDependType[] = {
  "[NONE]", "jobstart", "jobcomplete", "jobsuccessfulcomplete", "jobfailedcomplete",
  "jobsynccount", "jobsync", "on", "before", "beforeany", "beforeok", "beforenotok",
  "afterstartarray", "afteranyarray", "afterokarray", "afternotokarray", "beforestartarray",
  "beforeanyarray", "beforeokarray", "beforenotokarray", "DAG", "set", "notset", "eq", "ne",
  "ge", "le", "gt", "lt", nullptr};
static_assert(__COUNT(KDependType) == kdLAST + 1, "KDependType covers KDependEnum");

// Alternative spellings under the same indexes as KDependType: slot 3 is jobsuccessfulcomplete
// there and afterok here. The size is fixed by KDEPEND_ALTSLOTS, and slots without an initializer
// are null. Slots 5 and 6 are therefore null here, and a reader must check both the index against
// KDEPEND_ALTSLOTS and the pointer before using the text.
const char *SDependType[KDEPEND_ALTSLOTS] = {"[NONE]", "after", "afterany", "afterok",
                                             "afternotok"};
// Repeats the spellings above and adds synccount at 5 and syncwith at 6, matching jobsynccount and
// jobsync in KDependType. The seven initializers require KDEPEND_ALTSLOTS to be at least 7, or the
// build fails. Null slots follow only if it is larger, so bound a loop by KDEPEND_ALTSLOTS and not
// by a search for null.
const char *TDependType[KDEPEND_ALTSLOTS] = {"[NONE]",     "after",     "afterany", "afterok",
                                             "afternotok", "synccount", "syncwith"};

const char *KJobSearchMode[] = {"[NONE]", "basic", "extended", "jobname", nullptr};
static_assert(__COUNT(KJobSearchMode) == kjsmLAST + 1, "KJobSearchMode covers KJobSearchEnum");

const char *KJobStateType[] = {"NONE", "active", "blocked", "completed", "eligible", nullptr};
static_assert(__COUNT(KJobStateType) == kjstLAST + 1, "KJobStateType covers KJobStateTypeEnum");

// Indexes follow the enumeration, so the related words are not adjacent: createvm is 4 and
// createpersistentvm is 7.
const char *KVMUsagePolicy[] = {"[NONE]", "any", "requirepm", "prefpm", "createvm",
                                "requirevm", "prefvm", "createpersistentvm", nullptr};
static_assert(__COUNT(KVMUsagePolicy) == kvmupLAST + 1, "KVMUsagePolicy covers KVMUsagePolicyEnum");

// All has its own index, 4. As a bit number it would give 16, whereas the bits of JobStart, JobEnd
// and JobFail together give 2 + 4 + 8 = 14, so testing for one event does not match All by itself.
const char *KNotifyType[] = {"[NONE]", "JobStart", "JobEnd", "JobFail", "All", nullptr};
static_assert(__COUNT(KNotifyType) == kntLAST + 1, "KNotifyType covers KNotifyEnum");

// Numbered separately from KJobFlags: 5 is SYNCJOBID here but ARRAYJOB there. A value must be
// translated with the table of its own enumeration.
const char *KTJobFlags[] = {"[NONE]", "GLOBALRSVACCESS", "HIDDEN", "HWJOB", "PRIVATE",
                            "SYNCJOBID", "TEMPLATEISDYNAMIC", "SELECT", nullptr};
static_assert(__COUNT(KTJobFlags) == ktjfLAST + 1, "KTJobFlags covers KTJobFlagEnum");

const char *KJTXAttr[] = {"[NONE]",    "templatedepend", "reqfeatures", "gres",   "variables",
                          "walltime",  "resources",      "samplecount", "memory", nullptr};
static_assert(__COUNT(KJTXAttr) == kjtxLAST + 1, "KJTXAttr covers KJTXEnum");

// Many of these words recur in other tables at other positions. FLAGS is 9 here and 12 in
// KRMXAttr; ACCOUNT is 1 here and 21 in KWikiJobAttr. An index found in one table must not be used
// in another.
const char *KJobCfgAttr[] = {
  "[NONE]", "ACCOUNT", "ACTION", "CLASS", "CPUCLOCK", "CPULIMIT", "DESCRIPTION", "DGRES",
  "FAILUREPOLICY", "FLAGS", "GEOMETRY", "GROUP", "JOBSCRIPT", "MAXIJOB", "MAXIPROC", "MAXINODE",
  "MAXIPS", "MAXGRES", "MAXIGRES", "MAXJOB", "MAXARRAYJOB", "MAXIARRAYJOB", "MAXNODE", "MAXPE",
  "MAXPROC", "MAXWC", "MAXIWC", "MAXPS", "MAXMEM", "MEM", "NODEACCESSPOLICY", "NODESET",
  "PARTITION", "PREF", "QOS", "JSTAT", "RESTARTABLE", "RM", "RMSERVICEJOB", "SELECT", "STAGEIN",
  "SRM", "TFLAGS", "USER", "VMUSAGE", "WALLTIME", "SYSTEMJOBTYPE", "ARGS", "DMEM", "DDISK",
  "DSWAP", "ERROR", "EXEC", "EXITCODE", "GATTR", "GEVENT", "IWD", "JNAME", "NAME",
  "PARTITIONMASK", "PRIORITYF", "RDISK", "RSWAP", "RAGRES", "RCGRES", "TASKPERNODE", "TRIGGER",
  "VARIABLE", "ENV", "DATASTAGINGSYSJOB", "DPROCS", "EUSER", "GENERICSYSJOB", "GNAME", "GRES",
  "INHERITRES", "NODES", "PRIORITY", "RARCH", "RFEATURES", "ROPSYS", "TASKS", "TEMPLATEDEPEND",
  "UNAME", "WCLIMIT", "DESTROYTEMPLATE", "MIGRATETEMPLATE", "MODIFYTEMPLATE", nullptr};
static_assert(__COUNT(KJobCfgAttr) == kjcaLAST + 1, "KJobCfgAttr covers KJobCfgAttrEnum");

const char *KJTMatchAttr[] = {"[NONE]", "FLAGS", "JMAX", "JMIN", "JDEF",
                              "JSET",   "JSTAT", "JUNSET", nullptr};
static_assert(__COUNT(KJTMatchAttr) == kjtmaLAST + 1, "KJTMatchAttr covers KJTMatchAttrEnum");

const char *KJTMatchFlagAttr[] = {"NONE", "BREAK", nullptr};
static_assert(__COUNT(KJTMatchFlagAttr) == kjtmfLAST + 1, "KJTMatchFlagAttr covers flags");

// Names occupy indexes 0 to 2 and the nullptr is at 3. A new action goes before the nullptr, with
// its position kept equal to its enumerator by hand.
const char *KJTSetAction[] = {"[NONE]", "HOLD", "CANCEL", nullptr};

const char *KTJobActionTemplate[] = {"NONE", "DESTROY", "MIGRATE", "MODIFY", nullptr};
static_assert(__COUNT(KTJobActionTemplate) == ktjatLAST + 1, "KTJobActionTemplate covers actions");

const char *KSysJobType[] = {"[NONE]",  "datastaging", "generic", "osprovision",
                             "osprovision2", "poweroff", "poweron", "reset",
                             "storage", "vmmap",       "vmtracking", nullptr};
static_assert(__COUNT(KSysJobType) == ksjtLAST + 1, "KSysJobType covers KSystemJobTypeEnum");

// Shares its first five entries with KSysJobType and then diverges, because oswait is inserted at
// 5. There, poweroff is 5; here it is 6. Converting a job type to a completion policy by casting
// the number would turn poweroff into oswait, so map the values by name or case by case.
const char *KSysJobCompletionPolicy[] = {
    "[NONE]",  "datastaging", "generic",  "osprovision", "osprovision2", "oswait",
    "poweroff", "poweron",    "reset",    "storage",     "vmcreate",     "vmdestroy",
    "vmmap",   "vmstorage",   "vmtracking", nullptr};
static_assert(__COUNT(KSysJobCompletionPolicy) == ksjcpLAST + 1,
              "KSysJobCompletionPolicy covers KSysJobCompletionPolicyEnum");

const char *KSysJobCompletionAction[] = {"[NONE]", "JobReserve", "JobStart", nullptr};
static_assert(__COUNT(KSysJobCompletionAction) == ksjcaLAST + 1,
              "KSysJobCompletionAction covers KSysJobCompletionActionEnum");

// The word retry is also the beginning of retrystep, so whole words must be compared to tell index
// 3 from 4.
const char *KJobTemplateFailurePolicy[] = {"[NONE]", "cancel", "hold", "retry", "retrystep",
                                           nullptr};
static_assert(__COUNT(KJobTemplateFailurePolicy) == kjtfpLAST + 1,
              "KJobTemplateFailurePolicy covers KJobTemplateFailurePolicyEnum");

const char *KRMType[] = {"[NONE]", "OTHER", "PBS", "SSS", "WIKI", "NATIVE", "KUVO", "RAVLEN",
                         "KWS", nullptr};
static_assert(__COUNT(KRMType) == krmtLAST + 1, "KRMType covers KRMTypeEnum");

// The distance between a quantity and its CMP partner varies: RMEM is 29 and RMEMCMP 31, but RDISK
// is 34 and RDISKCMP 35. Look up each by its own enumerator instead of adding an offset.
const char *KWikiJobAttr[] = {
  "NONE", "GATTR", "GMETRIC", "GEVENT", "UPDATETIME", "EXITCODE", "STATE", "WCLIMIT", "TASKS",
  "NODES", "MAXNODES", "HOLDTYPE", "GEOMETRY", "QUEUETIME", "STARTDATE", "STARTTIME",
  "CHECKPOINTSTARTTIME", "COMPLETETIME", "UNAME", "GNAME", "GRES", "ACCOUNT", "EUSER", "PREF",
  "RFEATURES", "XFEATURES", "RCLASS", "ROPSYS", "RARCH", "RMEM", "RAMEM", "RMEMCMP",
  "RAMEMCMP", "DMEM", "RDISK", "RDISKCMP", "DDISK", "RSWAP", "RASWAP", "RSWAPCMP",
  "RASWAPCMP", "DSWAP", "CPROCS", "CPROCSCMP", "PARTITIONMASK", "EXEC", "ARGS", "IWD",
  "COMMENT", "REJCOUNT", "REJMESSAGE", "REJCODE", "EVENT", "TASKLIST", "TASKPERNODE", "QOS",
  "ENDDATE", "DPROCS", "HOSTLIST", "EXCLUDE_HOSTLIST", "SUSPENDTIME", "RESACCESS", "NAME",
  "JNAME", "ENV", "INPUT", "OUTPUT", "ERROR", "FLAGS", "MASTERHOST", "MASTERREQALLOCTASKLIST",
  "PRIORITY", "PRIORITYF", "REQRSV", "SHELL", "SID", "SLAVESCRIPT", "SUBMITDIR",
  "SUBMITHOST", "SUBMITSTRING", "SUBMITRM", "TEMPLATE", "TRIGGER", "CHECKPOINTFILE",
  "NODESET", "NODEALLOCATIONPOLICY", "UPRIORITY", "UPROCS", "UMEM", "VARIABLE", "RCGRES",
  "RAGRES", "DGRES", "RSOFTWARE", "WCKEY", "SRM", "COMMAND", "SUBMITTIME", "DISPATCHTIME",
  "SYSTEMQUEUETIME", "REQUESTEDTC", "REQUESTEDNC", "REQUESTEDQOS", "BYPASSCOUNT", "PARTITION",
  "PSUTILIZED", "RMXSTRING", "TASKMAP", "RMSUBMITSTRING", "EFFECTIVEQUEUEDURATION", "MESSAGE",
  "VMID", "DRMJID", nullptr};
static_assert(__COUNT(KWikiJobAttr) == kwjaLAST + 1, "KWikiJobAttr covers KWJobAttrEnum");

// The last three commands stand outside the alphabetical run of the others. Since check, at 22, is
// also the beginning of checkpoint, at 2, a search that accepts abbreviations from the front would
// return checkpoint for the input check; an exact comparison reaches the right entry.
const char *KJobCtlCmds[] = {"[NONE]",     "cancel",    "checkpoint", "complete", "create",
                             "delete",     "diagnose",  "forcecancel", "join",    "modify",
                             "query",      "requeue",   "rerun",      "resume",   "show",
                             "signal",     "start",     "submit",     "suspend",  "terminate",
                             "adjusthold", "adjustprio", "check",     nullptr};
static_assert(__COUNT(KJobCtlCmds) == kjcmLAST + 1, "KJobCtlCmds covers KJobCtlCmdEnum");

// The order places opposites symmetrically: must is 1 and mustnot 4, should is 2 and shouldnot 3,
// so each pair adds up to 5. Both negative words begin with their positive form, which again calls
// for whole-word comparison.
const char *KAttrAffinityType[] = {"[NONE]", "must", "should", "shouldnot", "mustnot", nullptr};
static_assert(__COUNT(KAttrAffinityType) == kaatLAST + 1, "KAttrAffinityType covers its enum");
