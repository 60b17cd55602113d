// Keyword tables of enumerations shared across subsystems.
#include "kuvo-const.h"
#include "kuvo-sched.h"

// Defines the text names of enumerations as arrays indexed by enum value. Each table has "[NONE]"
// at index 0 and a null pointer at the end, so code can either index it or walk it until null.
// Order therefore carries the meaning: a name must sit at the position of its enumerator, and the
// compile-time checks compare only the number of entries.
const char *KObjOpType[] = {"[NONE]", "verify", "set",  "setOnEmpty", "add",
                            "clear",  "unset",  "decr", nullptr};
// Eight names and the null make 9 entries, so kLAST2 must be 8. Swapping two names would still
// compile.
static_assert(sizeof(KObjOpType) / sizeof(KObjOpType[0]) == kLAST2 + 1,
              "KObjOpType covers KObjectSetModeEnum");

const char *KXO[] = {
  "[NONE]", "acct", "am", "class", "cluster", "group", "job", "node", "par", "qos",
  "queue", "rack", "req", "rsv", "rm", "sched", "srsv", "sys", "tnode", "trig",
  "user", "id", "ALL", "cjob", "cp", "depend", "event", "fs", "fsc", "green",
  "gres", "gmetric", "hybrid", "image", "limits", "nodefeature", "priority", "range", "sim",
  "stats", "task", "tasksperjob", "tjob", "paction", "tx", "vm", "vmcr", "vpc", "jgroup",
  "trans", "vc", "", nullptr};

// Same order as KXO in upper case, so one index serves both; a new type needs a name in each.
const char *KXOC[] = {
  "[NONE]", "ACCT", "AM", "CLASS", "CLUSTER", "GROUP", "JOB", "NODE", "PAR", "QOS",
  "QUEUE", "RACK", "REQ", "RSV", "RM", "SCHED", "SRSV", "SYS", "TNODE", "TRIG",
  "USER", "ID", "ALL", "CJOB", "CP", "DEPEND", "EVENT", "FS", "FSC", "GREEN",
  "GRES", "GMETRIC", "HYBRID", "IMAGE", "LIMITS", "NODEFEATURE", "PRIORITY", "RANGE", "SIM",
  "STATS", "TASK", "TASKSPERJOB", "TJOB", "PACTION", "TX", "VM", "VMCR", "VPC", "JGROUP",
  "TRANS", "VC", "", nullptr};

// KXO has 52 names and the null, so kxoLAST must be 52. Index 51 holds "", so an exact name search
// with an empty string would stop there rather than reach the null.
static_assert(sizeof(KXO) / sizeof(KXO[0]) == kxoLAST + 1, "KXO must cover every object type");
static_assert(sizeof(KXOC) / sizeof(KXOC[0]) == kxoLAST + 1, "KXOC must cover every object type");

// Attribute names of USERCFG, GROUPCFG and ACCOUNTCFG lines beyond the generic credential
// attributes; the user's are indexed by KUserAttrEnum (include/KUser.h).
const char *KUserAttr[] = {"[NONE]",      "ADMINLEVEL", "GLASSMEREPROXY", "JOBNODEMATCHPOLICY",
                           "MAX.WCLIMIT", "NOEMAIL",    "PRIVILEGES",     "PROXYLIST",
                           nullptr};
const char *KGroupAttr[] = {"[NONE]", "CLASSWEIGHT", nullptr};
const char *KAcctAttr[] = {"[NONE]", nullptr};

const char *KRMState[] = {"[NONE]", "Active", "Configured", "Corrupt", "Disabled", "Down", nullptr};
static_assert(sizeof(KRMState) / sizeof(KRMState[0]) == krmsLAST + 1);

// -- arq: client modes and available-resource attributes
// Indexed by KCModeEnum value; modes without a client name are "".
const char *KClientMode[] = {
  "[NONE]", "",        "",         "COMPLETE", "",     "EXCLUSIVE", "FORCE", "",
  "",       "FUTURE",  "",         "JOBNAME",  "NONBLOCK", "OVERLAP", "PARSE", "",
  "PERSISTENT", "POLICY", "RELATIVE", "SORT", "",     "TIMEFLEX",  "",      "TID",
  "VERBOSE", "VERBOSE2", "",       "XML",      "",     "",          "USER",  "SUMMARY",
  nullptr};
// SUMMARY is at index 31, so 32 names and the null give 33, which is kcmSummary + 2. A value above
// kcmSummary has no name here and must not be used as an index.
static_assert(sizeof(KClientMode) / sizeof(KClientMode[0]) == kcmSummary + 2,
              "KClientMode ends after the highest named mode");

const char *KRAAttr[] = {
  "[NONE]",        "account",     "acl",         "arch",          "class",       "coalloc",
  "count",         "nestednodeset", "displaymode", "duration",    "excludehostlist",
  "geometry",      "gmetric",     "gres",        "group",         "hostlist",    "job",
  "jobfeature",    "jobflags",    "label",       "minnodes",      "minprocs",    "mintasks",
  "naccesspolicy", "nodedisk",    "nodefeature", "nodemem",       "nodeset",     "offset",
  "os",            "other",       "partition",   "policylevel",   "qos",         "reqattr",
  "rsvaccesslist", "rsvprofile",  "starttime",   "taskmem",       "tpn",         "user",
  "variables",     "vcdesc",      "vmusage",     "costvariable",  nullptr};
// There are 46 entries with the null, so kraaLAST must be 45. The names are not fully
// alphabetical, as costvariable at index 44 shows, and sorting them would break the lookup.
static_assert(sizeof(KRAAttr) / sizeof(KRAAttr[0]) == kraaLAST + 1, "KRAAttr covers KTaskReqAttrEnum");

// Display options of client listings (DISPLAYFLAGS), by KCDisplayEnum.
const char *KCDisplayType[] = {
    "[NONE]",      "ACCOUNTCENTRIC", "CONDENSED",      "ENABLEPOSPRIO",  "HIDEBLOCKED",
    "HIDEOUTPUT",  "LOCAL",          "NODECENTRIC",    "REPORTEDNODESONLY",
    "SERVICEPROVISIONING",           "SHOWSYSTEMJOBS", "NOSTDERR",       "SUMMARY",
    "TEST",        "VERBOSE",        "USEBLOCKING",    "USENOBLOCKKSUB", "HIDEDRAINED",
    "HIDECREDS",   "WORKFLOWJOBIDS", "HIDECACHEMSG",   nullptr};
// 21 names and the null, so kcdLAST must be 21.
static_assert(sizeof(KCDisplayType) / sizeof(KCDisplayType[0]) == kcdLAST + 1,
              "KCDisplayType covers KCDisplayEnum");
