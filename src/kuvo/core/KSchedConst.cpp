// Keyword tables of the scheduler record's enumerations and of the policies it holds. Each
// table is indexed by its enumeration, starts with the none entry and ends with null.
#include "kuvo-const.h"

// Turns the scheduler's enumeration values into text and gives parsers the names to match against.
// The array position is the only link between a name and its value, so KSchedCfgEachAttr, for one,
// can cast a found index straight to KSchedAttrEnum. The tables hold no logic; the compile-time
// checks tie their lengths to the enumerations, and the closing null lets a reader walk a table
// without knowing its size. KTABLE_SIZE counts that null too and works only on a real array: given
// a pointer, it would divide the pointer's size instead.
#define KTABLE_SIZE(T) (sizeof(T) / sizeof((T)[0]))

// RUNNING is entry 3. The null is entry 5, which makes kssmLAST one past the final state and not a
// state itself.
const char *KSchedState[] = {"[NONE]", "PAUSED", "STOPPED", "RUNNING", "SHUTDOWN", nullptr};
// Five names and the null make 6, so kssmLAST must be 5. The checks below follow the same sum.
static_assert(KTABLE_SIZE(KSchedState) == kssmLAST + 1);

// Entries run from INTERACTIVE at 1 to TEST at 9. A new mode must go at the same place here and in
// the enumeration, since the check sees only the total.
const char *KSchedMode[] = {"[NONE]",  "INTERACTIVE", "MONITOR",    "NORMAL", "NOSCHEDULE",
                            "PROFILE", "SIMULATION",  "SINGLESTEP", "SLAVE",  "TEST",
                            nullptr};
static_assert(KTABLE_SIZE(KSchedMode) == ksmLAST + 1);

// These names are in mixed case, unlike the state and mode names, so code that compares them
// exactly must use this spelling.
const char *KActivity[] = {"[NONE]",
                           "JobStart",
                           "JobSuspend",
                           "JobResume",
                           "JobCancel",
                           "JobMigrate",
                           "RMResourceLoad",
                           "RMResourceProcess",
                           "RMResourceModify",
                           "RMWorkloadLoad",
                           "RMWorkloadProcess",
                           "Schedule",
                           "Trigger",
                           "UIProcess",
                           "UIWait",
                           nullptr};
// Fifteen names and the null: UIWait is 14 and kacLAST is 15.
static_assert(KTABLE_SIZE(KActivity) == kacLAST + 1);

// KSchedCfgEachAttr looks up the item names of a SCHEDCFG line here, and the index picks the case
// in KSchedCfgApplyShared. SERVER, for instance, is found at 36 and must equal ksaServer; an entry
// out of place would send its value to another attribute. The order is not strictly alphabetical:
// SERVERALIAS is 1 and MAXJOB is 50, so a binary search would not work.
const char *KSchedAttr[] = {"[NONE]",
                            "SERVERALIAS",
                            "BINDADDRESS",
                            "BUILDDATETIME",
                            "CHANGESET",
                            "CHECKPOINTDIR",
                            "CPVERSION",
                            "DATABASEHANDLE",
                            "USEDATABASE",
                            "DEFAULTNODEACCESSPOLICY",
                            "EVENTCOUNTER",
                            "FBSERVER",
                            "FLAGS",
                            "GID",
                            "HALOCKFILE",
                            "HOMEDIR",
                            "HTTPSERVERPORT",
                            "IGNORENODES",
                            "ITERATIONCOUNT",
                            "JOBMAXNODECOUNT",
                            "LASTCPTIME",
                            "LASTTRANSCOMMITTED",
                            "LOCALQUEUEISACTIVE",
                            "MAXJOBID",
                            "MAXRECORDEDCJOBID",
                            "MESSAGE",
                            "MINJOBID",
                            "MODE",
                            "NAME",
                            "RECOVERYACTION",
                            "RESTARTSTATE",
                            "REVISION",
                            "RSVCOUNTER",
                            "RSVGROUPCOUNTER",
                            "LOCKFILE",
                            "SCHEDULERNAME",
                            "SERVER",
                            "SPOOLDIR",
                            "STATE",
                            "STATEMADMIN",
                            "STATEMTIME",
                            "TIME",
                            "TRIGCOUNTER",
                            "TRANSCOUNTER",
                            "TRIGGER",
                            "UNSUPPORTEDDEPENDENCIES",
                            "UID",
                            "VARDIR",
                            "VARLIST",
                            "VERSION",
                            "MAXJOB",
                            nullptr};
static_assert(KTABLE_SIZE(KSchedAttr) == ksaLAST + 1);
// Fixes the total as well: 51 names and the null. The check above would still pass if table and
// enumeration grew together; this one makes any change of size a deliberate edit.
static_assert(KTABLE_SIZE(KSchedAttr) == 52);

// KSchedCfgApplyShared hands this table to bmfromstring to turn the text of a FLAGS item into a
// bitmap, which it then merges into the record. The position of a name therefore decides which
// flag is set, and moving one without its enumerator would switch on a different flag.
const char *KSchedFlags[] = {"[NONE]",
                             "allowmulticompute",
                             "allowperjobnodesetisoptional",
                             "extendedgroupsupport",
                             "disableperjobnodesets",
                             "disableravlenjobpurging",
                             "donotapplygroups",
                             "optimizedbackfill",
                             "fastgrouplookup",
                             "hosting",
                             "jobsusersvwalltime",
                             "nogridcreds",
                             "socketdebug",
                             "threadtest",
                             "validatenodesets",
                             "allowcredentialswithspaces",
                             "setdefaulthostlistexactset",
                             "enablekuvojobenv",
                             "jobresumelog",
                             "filelockha",
                             "enablejobtriggersonrsv",
                             "showrequestedprocs",
                             "showuserjobsonly",
                             "enableslurmmempercpu",
                             "provisionfirstreqonly",
                             "fastrsvstartup",
                             "enforcefuturepolicy",
                             "trimtransactions",
                             "strictspooldirpermissions",
                             "normalizetaskdefinitions",
                             "uselocalusergroup",
                             "minimaljobsize",
                             "allowinfinitejobs",
                             "alwaysupdatecache",
                             "nodeallocmaxps",
                             "ignorepidfilelock",
                             "unmigrateondefer",
                             "prioritypolicyblocking",
                             "forceprocbasedpreemption",
                             "enforcereservednodes",
                             "boundedrmlimits",
                             "enforcesamenodeset",
                             "novmdestroydependencies",
                             "rsvtablelogdump",
                             "outofbandvmrsv",
                             "freecompletedjobs",
                             "clearmemoryafterfree",
                             "forceblockingksub",
                             "noclassupdate",
                             "unlockreqattrfromnodeset",
                             "interactivewcaccuracy",
                             "wrapshowresxmlinresponsetag",
                             "exportjobvarstoenv",
                             "freecompletedjobsubmitstring",
                             "cancelfaileddependencyjobs",
                             "usermcompletedjobstats",
                             "enabledynamicnodes",
                             "suspendedjobnodebfineligible",
                             "showcompleteddependencies",
                             nullptr};
static_assert(KTABLE_SIZE(KSchedFlags) == kschedfLAST + 1);
// The none entry counts among the 59, which leaves 58 real flags, at 1 to 58, and puts kschedfLAST
// at 59.
static_assert(KTABLE_SIZE(KSchedFlags) == 60); // 59 names and the terminator

// Checked further down, after KRMAttr, against krmstLAST. Six subtypes follow the none entry, so
// the null is at 7.
const char *KRMSubType[] = {"[NONE]", "AGFULL", "LSF", "CCS", "KSM", "SGE", "SLURM", nullptr};

// Resource-manager attributes: RMCFG items, private keys, checkpoint attributes.
const char *KRMAttr[] = {"[NONE]",
  "ADMINEXEC", "APPLYGRESTOALLREQS", "AUTHTYPE", "AUTHALIST", "AUTHCLIST", "AUTHGLIST",
  "AUTHQLIST", "AUTHULIST", "BANDWIDTH", "BASEURL", "CANCELFAILUREEXTENDTIME", "CHECKPOINTSIG",
  "CHECKPOINTTIMEOUT", "CLIENT", "CLOCKSKEW", "CLUSTERQUERYURL", "COMPLETEDJOBPURGE",
  "CONFIGFILE", "CREDCTLURL", "CSALGO", "CSKEY", "DATARM", "DEFAULTCLASS", "DEFOS",
  "DEFSTAGEINTIME", "DEFAULT.JOB", "DESCRIPTION", "ENCRYPTION", "ENV", "EPORT", "EXTHOST",
  "FAILTIME", "FBSERVER", "FEATURELIST", "FLAGS", "FNLIST", "HOST", "IGNHNODES", "INFOQUERYURL",
  "ISDELETED", "JOBCANCELURL", "JOBCOUNT", "JOBCOUNTER", "JOBEXTENDDURATION", "JOBIDFORMAT",
  "JOBMODIFYURL", "JOBREQUEUEURL", "JOBRESUMEURL", "JOBRSVRECREATE", "JOBSIGNALURL",
  "JOBSTARTCOUNT", "JOBSTARTURL", "JOBSUBMITURL", "JOBSUSPENDURL", "JOBVALIDATEURL", "LANGUAGES",
  "LOCALDISKFS", "MASTERRM", "MAXITERATIONFAILURECOUNT", "MAX.JOB", "MAXJOBHOP",
  "MAXJOBPERMINUTE", "MAXJOBS", "MAXJOBSTARTDELAY", "MAXNODEHOP", "MESSAGES", "MINETIME",
  "MIN.JOB", "MINPROVDURATION", "MINSTAGETIME", "NAME", "NC", "NMHOST", "NMPORT", "NMSERVER",
  "NOALLOCMASTER", "NODEDESTROYPOLICY", "NODEFAILURERSVPROFILE", "NODELIST", "NODEMIGRATEURL",
  "NODEMODIFYURL", "NODEPOWERURL", "NODESTATEPOLICY", "NODEVIRTUALIZEURL", "NONEEDNODES", "OMAP",
  "PACKAGE", "PARCREATEURL", "PARDESTROYURL", "PARTITION", "PASSWORD", "POLLINTERVAL",
  "POLLTIMEISRIGID", "PORT", "PREEMPTDELAY", "PROCS", "PROFILE", "PROVDURATION", "PTYSTRING",
  "QUEUEQUERYURL", "REQNC", "RESOURCECREATEURL", "RESOURCETYPE", "RMINITIALIZEURL",
  "RMSTARTURL", "RMSTOPURL", "SBINDIR", "SERVER", "SET.JOB", "SLURMFLAGS", "SOCKETPROTOCOL",
  "SOFTTERMSIG", "SSLCACERT", "SSLNOHOSTCHECK", "SSLNOPEERCHECK", "STAGETHRESHOLD", "STARTCMD",
  "STATE", "STATS", "SUBMITCMD", "SUBMITPOLICY", "SUSPENDSIG", "SYNCJOBID", "SYSTEMMODIFYURL",
  "SYSTEMQUERYURL", "TARGETUSAGE", "TIMEOUT", "TRIGGER", "TYPE", "UPDATEJOBRMCREDS",
  "UPDATETIME", "USERNAME", "VARIABLES", "VERSION", "VMOWNERRM", "VPGRES", "WIREPROTOCOL",
  "WORKLOADQUERYURL", nullptr};
// Also catches a lost comma. The compiler joins neighbouring string literals, so "AUTHTYPE"
// "AUTHALIST" would become one long name, the table would be one entry short and later names would
// move down by one.
static_assert(sizeof(KRMAttr) / sizeof(KRMAttr[0]) == krmaLAST + 1, "one name per attribute");
static_assert(KTABLE_SIZE(KRMSubType) == krmstLAST + 1);

// Indexes belong to one table only. HOLD is 2 here but 3 in KMissingDependencyAction, so a value
// must be printed through the table of its own enumeration.
const char *KJobRejectPolicy[] = {"[NONE]", "CANCEL", "HOLD", "IGNORE", "MAIL", "RETRY", nullptr};
static_assert(KTABLE_SIZE(KJobRejectPolicy) == kjrpLAST + 1);

// The five admin names sit at the index equal to their number, admin1 at 1 to admin5 at 5; owner,
// granted and template follow at 6 to 8. An entry put in front of them would break that match.
const char *KRoleType[] = {"[NONE]", "admin1", "admin2",  "admin3",   "admin4",
                           "admin5", "owner",  "granted", "template", nullptr};
static_assert(KTABLE_SIZE(KRoleType) == kcalLAST + 1);

// Text is not a unique key in this table: credctl stands at both 2 and 31. A search from the front
// that stops at the first match gives 2, so keep the index where the two must be told apart.
const char *KRMFuncType[] = {"[NONE]",
                             "clusterquery",
                             "credctl",
                             "infoquery",
                             "jobcancel",
                             "jobcheckpoint",
                             "jobgetproximatetasks",
                             "jobmodify",
                             "jobrequeue",
                             "jobresume",
                             "jobsetattr",
                             "jobstart",
                             "jobsubmit",
                             "jobsuspend",
                             "nodemodify",
                             "ping",
                             "queuecreate",
                             "queuemodify",
                             "queuequery",
                             "reset",
                             "resourcemodify",
                             "resourcequery",
                             "rmeventquery",
                             "rminitialize",
                             "rmquery",
                             "rmstart",
                             "rmstop",
                             "systemmodify",
                             "systemquery",
                             "workloadquery",
                             "alloc",
                             "credctl",
                             "cyclefinalize",
                             "dataisloaded",
                             "getdata",
                             "jobsignal",
                             "jobvalidate",
                             "nodemigrate",
                             "nodepower",
                             "nodevirtualize",
                             "parcreate",
                             "pardestroy",
                             "resourcecreate",
                             "rmfailure",
                             nullptr};
static_assert(KTABLE_SIZE(KRMFuncType) == krmLAST + 1);
// Pins the enumeration itself: 44 names at 0 to 43, with the null at 44. A new function needs its
// enumerator, its name and this number changed together.
static_assert(krmLAST == 44);

// Full rows hold five names, which helps in finding an index: TRIGSTART opens the ninth row, so it
// is 8 * 5 = 40. The alphabetical run ends at VMMIGRATE, 44; after that, names stand in no sorted
// order, so look them up by a linear scan.
const char *KRecordEventType[] = {
  "[NONE]",       "GEVENT",        "JOBCANCEL",      "JOBEND",        "JOBFAILURE",
  "JOBHOLD",      "JOBMIGRATE",    "JOBMODIFY",      "JOBPREEMPT",    "JOBREJECT",
  "JOBRESUME",    "JOBSTART",      "JOBSUBMIT",      "JOBUPDATE",     "JOBVARSET",
  "JOBVARUNSET",  "NODEDOWN",      "NODEFAILURE",    "NODEUP",        "NODEUPDATE",
  "NOTE",         "QOSVIOLATION",  "RMDOWN",         "RMUP",          "RSVCANCEL",
  "RSVCREATE",    "RSVEND",        "RSVMODIFY",      "RSVSTART",      "SCHEDCOMMAND",
  "SCHEDFAILURE", "SCHEDMODIFY",   "SCHEDPAUSE",     "SCHEDRECYCLE",  "SCHEDRESUME",
  "SCHEDSTART",   "SCHEDSTOP",     "TRIGCREATE",     "TRIGEND",       "TRIGFAILURE",
  "TRIGSTART",    "TRIGTHRESHOLD", "VMCREATE",       "VMDESTROY",     "VMMIGRATE",
  "VMPOWERON",    "VMPOWEROFF",    "NODEMODIFY",     "NODEPOWEROFF",  "NODEPOWERON",
  "NODEPROVISION", "ALLSCHEDCOMMAND", "AMDELETE",    "AMEND",         "AMQUOTE",
  "AMSTART",      "RMPOLLEND",     "RMPOLLSTART",    "SCHEDCYCLEEND", "SCHEDCYCLESTART",
  "JOBCHECKPOINT", "NODEDESTROY",  "AMCREATE",       "AMUPDATE",      "AMPAUSE",
  "AMRESUME",     "AMMODIFY",      "AMCONTINUE",     "NODEREMOVE",    "NODEADD",
  nullptr};
static_assert(KTABLE_SIZE(KRecordEventType) == krelLAST + 1);
// Fourteen rows of five give 70 names, NODEADD being 69, and the null takes index 70.
static_assert(krelLAST == 70);

// Six policies at 1 to 6. CANCEL is 1 here and in KJobRejectPolicy, but the other positions
// differ, so the two tables cannot stand in for each other.
const char *KPreemptPolicy[] = {"[NONE]",  "CANCEL", "CHECKPOINT", "MIGRATE", "OVERCOMMIT",
                                "REQUEUE", "SUSPEND", nullptr};
static_assert(KTABLE_SIZE(KPreemptPolicy) == kppLAST + 1);

// SHARED at 1 is also the beginning of SHAREDONLY at 2. A lookup must compare whole words, since a
// prefix match would take the longer name for the shorter one.
const char *KNAccessPolicy[] = {"[NONE]",      "SHARED",        "SHAREDONLY",  "UNIQUEUSER",
                                "SINGLEUSER",  "SINGLEJOB",     "SINGLETASK",  "SINGLEGROUP",
                                "SINGLEACCOUNT", "SINGLECLASS", "SINGLEQOS",   nullptr};
static_assert(KTABLE_SIZE(KNAccessPolicy) == knacLAST + 1);

// DEFAULT is a named value at 2 and is distinct from the none entry at 0, so code can tell a
// policy set to DEFAULT from one left at zero.
const char *KNAffinityPolicy[] = {"[NONE]", "POSITIVE", "DEFAULT", nullptr};
static_assert(KTABLE_SIZE(KNAffinityPolicy) == knapLAST + 1);

// The names rangere and rerange, at 4 and 5, hold the same two parts in opposite order. Swapping
// them would pass the size check and silently exchange two values.
const char *KOExpSearchOrder[] = {"[NONE]", "exact", "range", "regex", "rangere", "rerange", nullptr};
static_assert(KTABLE_SIZE(KOExpSearchOrder) == koesoLAST + 1);

// The exception to the none entry: index 0 is the real word OFF. A zeroed field therefore prints
// as OFF, and a parser that refuses index 0, as KSchedCfgEachAttr does for attribute names, would
// refuse a valid word here.
const char *KFSTreeACLPolicy[] = {"OFF", "FULL", "PARENT", "SELF", nullptr};
static_assert(KTABLE_SIZE(KFSTreeACLPolicy) == kfsaclpLAST + 1);

// ASSUMESUCCESS takes index 1 and pushes CANCEL to 2, HOLD to 3 and RUN to 4.
const char *KMissingDependencyAction[] = {"[NONE]", "ASSUMESUCCESS", "CANCEL", "HOLD", "RUN",
                                          nullptr};
static_assert(KTABLE_SIZE(KMissingDependencyAction) == kmdaLAST + 1);

// Lower-case names with no separators: justintime is one word at 3, and a text with hyphens or
// spaces would not equal it.
const char *KJobMigratePolicy[] = {"[NONE]",     "auto",        "immediate",
                                   "justintime", "loadbalance", nullptr};
static_assert(KTABLE_SIZE(KJobMigratePolicy) == kjmpLAST + 1);

// BESTEFFORT is 1, FORCE is 2 and NEVER is 3. NEVER is a value of its own, apart from the none
// entry at 0.
const char *KActionPolicy[] = {"[NONE]", "BESTEFFORT", "FORCE", "NEVER", nullptr};
static_assert(KTABLE_SIZE(KActionPolicy) == kapLAST + 1);

// IGNORE is 2 here, 3 in KJobRejectPolicy and 1 in KVMStaleAction; equal words do not mean equal
// values.
const char *KRecoveryAction[] = {"[NONE]", "DIE", "IGNORE", "RESTART", "TRAP", nullptr};
static_assert(KTABLE_SIZE(KRecoveryAction) == krecaLAST + 1);

// A single choice besides the none entry, so FORK is 1 and kumpLAST is 2.
const char *KUIManagementPolicy[] = {"[NONE]", "FORK", nullptr};
static_assert(KTABLE_SIZE(KUIManagementPolicy) == kumpLAST + 1);

// Here never is lower case and at 2, while KActionPolicy has NEVER at 3.
const char *KRsvAllocPolicy[] = {"[NONE]", "failure", "never", nullptr};
static_assert(KTABLE_SIZE(KRsvAllocPolicy) == krsvapLAST + 1);

// Letter case varies within the table, as in SpanEvenly and SMP, so output built from it keeps
// that mix.
const char *KNodeSetPlusPolicy[] = {"[NONE]", "Delay", "SpanEvenly", "SMP", nullptr};
static_assert(KTABLE_SIZE(KNodeSetPlusPolicy) == knspLAST + 1);

// CANCELTRACKINGJOB at 2 is a single keyword; the CANCEL of other tables does not equal it.
const char *KVMStaleAction[] = {"[NONE]", "IGNORE", "CANCELTRACKINGJOB", "DESTROY", nullptr};
static_assert(KTABLE_SIZE(KVMStaleAction) == kvmsaLAST + 1);

// Three names start with "destroy": destroypending at 5, destroyed at 6 and destroysubmitted at 7.
// Their order is that of the enumeration and not of a sequence of steps.
const char *KVMFlags[] = {"[NONE]", "canmigrate", "creationcompleted", "completed", "deleted",
                          "destroypending", "destroyed", "destroysubmitted", "initializing",
                          "onetimeuse", "shared", "utilizationreported", nullptr};
static_assert(KTABLE_SIZE(KVMFlags) == kvmfLAST + 1);

// Related names are not always neighbours: RADISK is 2, but RAMEM and RAPROC are 4 and 5, with
// ALIAS between them. Loops over a range of indexes would pick up unrelated attributes, so name
// each one wanted.
const char *KVMAttr[] = {
  "[NONE]", "OS", "RADISK", "ALIAS", "RAMEM", "RAPROC", "RCSWAP", "RCDISK", "RCMEM", "RCPROC",
  "CPULOAD", "CONTAINERNODE", "RDDISK", "RDMEM", "RDPROC", "DESCRIPTION", "EFFECTIVETTL",
  "FLAGS", "GEVENT", "GMETRIC", "VMID", "LASTMIGRATETIME", "LASTSUBSTATE", "LASTSUBSTATEMTIME",
  "LASTUPDATETIME", "MIGRATECOUNT", "NETADDR", "NEXTOS", "NODETEMPLATE", "OSLIST",
  "POWERISENABLED", "POWERSTATE", "POWERSELECTSTATE", "PROVDATA", "SPECIFIEDTTL", "STARTTIME",
  "STATE", "SUBSTATE", "TRACKINGJOB", "TRIGGER", "CLASS", "VARIABLE", nullptr};
// VARIABLE is 41 and the null is 42, which is the value kvmaLAST must have.
static_assert(KTABLE_SIZE(KVMAttr) == kvmaLAST + 1);

