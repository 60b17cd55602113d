// Keyword tables of the statistics records, the job matrix and the system and limit forms.
#include "kuvo-const.h"

#include "kuvo.h"

// A name's position is its KStatAttrEnum value, so a new name goes at the same place as its
// enumerator. The assertion below checks only the number of entries: two swapped names would still
// compile and would label each other's values.
const char *KStatAttr[] = {
    "[NONE]", "AQT", "ABP", "AXF", "TANC", "TAPC", "TCapacity", "TJC", "TNJC", "TQT", "MQT",
    "TRT", "TET", "TMSA", "TMSD", "TMSU", "TDSA", "TDSD", "TDSU", "IDSU", "TPSR", "TPSE",
    "TPSD", "TPSU", "TJA", "TNJA", "TXF", "TNXF", "MXF", "TBP", "MBP", "TQM", "StartTime",
    "IStatCount", "IStatDuration", "GCEJobs", "GCIJobs", "GCAJobs", "GPHAvl", "GPHUtl",
    "GPHDed", "GPHSuc", "MinEff", "MinEffIteration", "TPreemptPH", "TPreemptJC", "TEvalJC",
    "TSchedDuration", "TSchedCount", "TNC", "TPC", "TQPH", "TQJC", "TSubmitJC", "TSubmitPH",
    "TStartJC", "TStartPC", "TStartQT", "TStartXF", "Duration", "IC", "Profile", "QOSCredits",
    "TNL", "TNM", "XLoad", "GMetric", "ProcSecDaily", "ProcSecMonthly", "ProcSecQuarterly",
    "ProcSecYearly", "PSDailyResetTimestamp", "PSMontlyResetTimestamp",
    "PSQuarterlyResetTimestamp", "PSYearlyResetTimestamp", nullptr};
static_assert(sizeof(KStatAttr) / sizeof(KStatAttr[0]) == kstaLAST + 1, "KStatAttr covers KStatAttrEnum");

// Indexed by KNodeStatTypeEnum, not by KStatAttrEnum, although some names occur in both tables.
// "IStatCount" is entry 14 here and entry 33 in KStatAttr, so an index taken from one table must
// not be used in the other. Case can differ as well: "STARTTIME" here, "StartTime" there.
const char *KNodeStatType[] = {
    "[NONE]", "AGRes", "AProc", "CAT", "CGRes", "CProc", "CPUFreq", "CPUMinFreq", "CPUMaxFreq",
    "CPULoad", "DGRes", "DProc", "FailureJC", "GMetric", "IStatCount", "IStatDuration", "IC",
    "MaxCPULoad", "MinCPULoad", "MaxMem", "MinMem", "NodeState", "Profile", "Queuetime",
    "RCAT", "StartJC", "STARTTIME", "SuccessiveJobFailures", "UMem", "XLoad", "XFactor",
    nullptr};
static_assert(sizeof(KNodeStatType) / sizeof(KNodeStatType[0]) == knstLAST + 1, "KNodeStatType covers KNodeStatTypeEnum");

// Entry 0 is "NONE" without the brackets that most tables here use, so a comparison with "[NONE]"
// does not match it.
const char *KStatType[] = {
    "NONE", "AVGXFACTOR", "MAXXFACTOR", "AVGQTIME", "AVGBYPASS", "MAXBYPASS", "JOBCOUNT",
    "PHREQUEST", "PHRUN", "WCACCURACY", "BFCOUNT", "BFPHRUN", "QOSDELIVERED", "ESTSTARTTIME",
    nullptr};
static_assert(sizeof(KStatType) / sizeof(KStatType[0]) == kstLAST + 1, "KStatType covers KKStatTypeEnum");

// Titles of the matrix statistics, by KKStatTypeEnum.
const char *KStatTitle[] = {
    "Unknown Statistics Type", "Average XFactor Grid", "Maximum XFactor (hours)",
    "Average QueueTime (hours)", "Average Bypass (bypass count)", "Maximum Bypass (bypass count)",
    "Job Count (jobs)", "ProcHour Request (percent of total)", "ProcHour Run (percent of total)",
    "WallClock Accuracy (percent)", "BackFill (percent of jobs run)",
    "BackFill (percent of prochours delivered)",
    "Quality of Service Delivered (percent of jobs meeting QOS)", "Estimated StartTime (HH:MM:SS)",
    nullptr};
// KStatTitle and KStatType are both held to kstLAST + 1 entries, 14 texts and the terminator, so
// one index gives the keyword and its title: 3 is "AVGQTIME" and "Average QueueTime (hours)". A
// new statistic needs an entry in both.
static_assert(sizeof(KStatTitle) / sizeof(KStatTitle[0]) == kstLAST + 1, "KStatTitle covers KKStatTypeEnum");

const char *KStatObject[] = {"[NONE]", "credential", "node", nullptr};
static_assert(sizeof(KStatObject) / sizeof(KStatObject[0]) == ksoLAST + 1, "KStatObject covers KStatObjectEnum");

const char *KSysAttr[] = {
    "[NONE]", "AJC", "APS", "APServerHost", "APServerTime", "ATAPH", "ATQPH", "CPITime", "EJC",
    "fsInitTime", "IJC", "IMEM", "INC", "IPC", "IC", "mineff", "minEffIter", "PJC", "time",
    "QPS", "RMPI", "SCJC", "statInitTime", "UPMEM", "UPN", "UPP", "version", nullptr};
static_assert(sizeof(KSysAttr) / sizeof(KSysAttr[0]) == ksysaLAST + 1, "KSysAttr covers KSysAttrEnum");

// The four groups do not list their resources in the same order: HLA has PS before Nodes, HLI has
// Nodes before PS, and SLI has Nodes before Procs. An index in one group therefore cannot be had
// by adding a fixed offset to an index in another.
const char *KLimitAttr[] = {
    "[NONE]", "UJobs", "UProcs", "UPS", "UMem", "UNodes", "HLAJobs", "HLAProcs", "HLAPS",
    "HLANodes", "HLIJobs", "HLIProcs", "HLINodes", "HLIPS", "SLAJobs", "SLAProcs", "SLAPS",
    "SLANodes", "SLIJobs", "SLINodes", "SLIProcs", "SLIPS", nullptr};
static_assert(sizeof(KLimitAttr) / sizeof(KLimitAttr[0]) == klaLAST + 1, "KLimitAttr covers KLimitAttrEnum");

const char *KFSPolicyType[] = {"[NONE]", "DEDICATEDPS", "DEDICATEDPES", "UTILIZEDPS",
                               "SDEDICATEDPES", "PDEDICATEDPS", nullptr};
static_assert(sizeof(KFSPolicyType) / sizeof(KFSPolicyType[0]) == kfspLAST + 1, "KFSPolicyType covers KFSPolicyEnum");

// One character for each KFSTargetEnum value. Entries 0 and 1 are both a blank, so a blank alone
// does not tell these two values apart.
const char KFSTargetTypeMod[] = {' ', ' ', '+', '-', '%', '^', '\0'};
// The elements are single bytes, so sizeof is already the entry count and needs no division. The
// closing '\0' takes the place of the null pointer in the other tables.
static_assert(sizeof(KFSTargetTypeMod) == kfstLAST + 1, "KFSTargetTypeMod covers KFSTargetEnum");

const char *KFSAttr[] = {"[NONE]", "cap", "target", "usageList", nullptr};
static_assert(sizeof(KFSAttr) / sizeof(KFSAttr[0]) == kfsaLAST + 1, "KFSAttr covers KFSAttrEnum");

// "usageList" is entry 7 here and entry 3 in KFSAttr; each table goes with its own enum.
const char *KFSCAttr[] = {"[NONE]", "decay", "defTarget", "depth", "interval",
                          "isabsolute", "policy", "usageList", nullptr};
static_assert(sizeof(KFSCAttr) / sizeof(KFSCAttr[0]) == kfscaLAST + 1, "KFSCAttr covers KFSCAttrEnum");

const char *KFSTreeAttr[] = {"[NONE]", "memberlist", "comment", "cshare", "fscap", "fsfactor",
                             "limits", "managers", "name", "partition", "qlist", "qdef",
                             "share", "totalshare", "type", "usage", nullptr};
static_assert(sizeof(KFSTreeAttr) / sizeof(KFSTreeAttr[0]) == kfstaLAST + 1, "KFSTreeAttr covers KFSTreeAttrEnum");

// Names repeat between components: "queuetime" is entry 1 and entry 8, and "user" is entry 10 and
// entry 15. A search by name alone stops at the first one, so the component must be known to find
// the right entry, with its range taken from KPSCStart and KPSCEnd.
const char *KPrioSCName[] = {
    "NONE", "queuetime", "xfactor", "deadline", "policyviolation", "userprior", "startcount",
    "bypass", "queuetime", "xfactor", "user", "group", "account", "qos", "class", "user",
    "group", "account", "qos", "class", "guser", "ggroup", "gaccount", "userwcacc",
    "jobsperuser", "jobsrunningperuser", "procsperuser", "psperuser", "attribute", "gres",
    "jobid", "jobname", "state", "node", "proc", "memory", "swap", "disk", "procsecond",
    "procequivalent", "walltime", "consumed", "remaining", "percentconsumed", "executiontime",
    nullptr};
static_assert(sizeof(KPrioSCName) / sizeof(KPrioSCName[0]) == kpsLAST + 1, "KPrioSCName covers KPrioSubComponentEnum");

const char *KPrioCName[] = {"[NONE]",    "service",   "target",   "credential", "attribute",
                            "fairshare", "resource", "usage",    nullptr};
static_assert(sizeof(KPrioCName) / sizeof(KPrioCName[0]) == kpcLAST + 1, "KPrioCName covers KPrioComponentEnum");

// The attribute subcomponents follow the fairshare ones, so loops go through these tables,
// never through the order of the components.
const int KPSCStart[] = {kpsNONE, kpsSQT, kpsTQT, kpsCU, kpsAAttr, kpsFU, kpsRNode, kpsUCons};
// The ends are inclusive: target runs from kpsTQT to kpsTXF, and credential then starts at kpsCU.
// A loop must use <= or it misses the last subcomponent. Entry 0 has kpsNONE at both ends, so such
// a loop over it visits kpsNONE once.
const int KPSCEnd[] = {kpsNONE, kpsSBP, kpsTXF, kpsCC, kpsAState, kpsFPSPU, kpsRWallTime, kpsUExeTime};
// No + 1 here: the two range tables have no terminator, so they must be walked by index up to
// kpcLAST and not until a null entry.
static_assert(sizeof(KPSCStart) / sizeof(KPSCStart[0]) == kpcLAST, "KPSCStart covers KPrioComponentEnum");
static_assert(sizeof(KPSCEnd) / sizeof(KPSCEnd[0]) == kpcLAST, "KPSCEnd covers KPrioComponentEnum");
