// Keyword tables of the node record: attribute keys, states, flags, power and keyboard
// policies, and the keys of the Wiki node record; which states count as up and which nodes as
// active.
#include "KNodeConst.h"
#include "kuvo-const.h"

#include "kuvo.h"

// Holds null-terminated keyword tables, most of them tied to an enum by a compile-time size check,
// and two tests on node states. The position of a word in its table is its value, so words and
// enum members have to be kept in the same order. The activity test builds on the up test, so a
// change to the list of up states affects both.
const char *KNodeAttr[] = {
    "[NONE]", "ACCESS", "ACCOUNTLIST", "ACL", "AGRES", "ALLOCRES", "ALLOCURL", "ARCH",
    "AVLCLASS", "AVLMEMWEIGHT", "AVLPROCWEIGHT", "AVLTIME", "CCODEFAILURE", "CCODESAMPLE",
    "CFGCLASS", "CFGDISKWEIGHT", "CFGMEMWEIGHT", "CFGPROCWEIGHT", "CFGSWAPWEIGHT", "GRES",
    "CHARGERATE", "CLASSLIST", "COMMENT", "CPUCLOCK", "DEDGRES", "DYNAMICPRIORITY",
    "ENABLEPROFILING", "EXTLOAD", "FAILURE", "FEATURES", "FLAGS", "GEVENT", "GMETRIC",
    "GROUPLIST", "HOPCOUNT", "HVTYPE", "INDEX", "ISDELETED", "JOBLIST", "JOBPRIORITYACCESS",
    "JTEMPLATELIST", "KBDDETECTPOLICY", "KBDIDLETIME", "LASTUPDATETIME", "LOAD", "LOADWEIGHT",
    "LOCATION", "MAXJOB", "MAXJOBPERACCT", "MAXJOBPERGROUP", "MAXJOBPERUSER", "MAXLOAD",
    "MAXPE", "MAXPEPERJOB", "MAXPROC", "MAXPROCPERACCT", "MAXPROCPERCLASS", "MAXPROCPERGROUP",
    "MAXPROCPERUSER", "MAXWATTS", "MAXWCLIMITPERJOB", "MESSAGES", "MINPREEMPTLOAD",
    "MINRESUMEKBDIDLETIME", "NETADDR", "NODEAVAILABILITYPOLICY", "NODEID", "NODEINDEX",
    "NODESTATE", "NODESUBSTATE", "NODETYPE", "OLDMESSAGE", "OPERATIONS", "OS", "OSLIST",
    "OVERCOMMIT", "VMOCTHRESHOLD", "OWNER", "PARTITION", "POWER", "POWERPOLICY",
    "POWERSELECTSTATE", "POWERSTATE", "PREEMPTMAXCPULOAD", "PREEMPTMINMEMAVAIL",
    "PREEMPTPOLICY", "PRIORITYF", "PRIORITY", "PRIOWEIGHT", "PROCSPEED", "PROVDATA", "PROVRM",
    "QOSLIST", "RACK", "RADISK", "RAMEM", "RAPROC", "RASWAP", "RCDISK", "RCMEM", "RCPROC",
    "RCSWAP", "RDDISK", "RDMEM", "RDPROC", "RDSWAP", "REQUESTID", "RESCOUNT", "RSVLIST",
    "RMACCESSLIST", "RMMESSAGE", "RUMEM", "SIZE", "SLOT", "SPEED", "SPEEDWEIGHT",
    "STATACTIVETIME", "STATMODIFYTIME", "STATTOTALTIME", "STATUPTIME", "TASKCOUNT", "TRIGGER",
    "TTL", "USAGEWEIGHT", "USERLIST", "VARIABLE", "VMOSLIST", "VARATTR", nullptr};
// The null entry accounts for the + 1, so knaLAST must equal the number of words. This catches a
// missing or extra word, but not two words in swapped places.
static_assert(sizeof(KNodeAttr) / sizeof(KNodeAttr[0]) == knaLAST + 1, "KNodeAttr covers KNodeAttrEnum");

// Entries 0 and 1 differ only in case, so a search that ignores case would stop at the first.
const char *KNodeState[] = {"NONE",     "None",     "Down",    "Idle",    "Busy", "Running",
                            "Drained",  "Draining", "Flush",   "Reserved", "Unknown", "Up",
                            nullptr};
// Twelve words and the null make 13, so knsLAST has to be 12.
static_assert(sizeof(KNodeState) / sizeof(KNodeState[0]) == knsLAST + 1, "KNodeState covers KNodeStateEnum");

// The placeholder takes position 0, so the first real flag has the value 1.
const char *KNodeFlags[] = {"[NONE]", "globalvars", "novmmigrations", "noidlepurge", nullptr};
static_assert(sizeof(KNodeFlags) / sizeof(KNodeFlags[0]) == knfLAST + 1, "KNodeFlags covers KNodeFlagEnum");

const char *KPowerState[] = {"NONE", "Off", "On", nullptr};
static_assert(sizeof(KPowerState) / sizeof(KPowerState[0]) == kpowLAST + 1, "KPowerState covers KPowerStateEnum");

const char *KPowerPolicy[] = {"NONE", "Green", "OnDemand", "Static", nullptr};
static_assert(sizeof(KPowerPolicy) / sizeof(KPowerPolicy[0]) == kpowpLAST + 1, "KPowerPolicy covers KPowerPolicyEnum");

const char *KNodeKbdDetectPolicy[] = {"[NONE]", "DRAIN", "PREEMPT", nullptr};
// Three words with the placeholder, so knkdpLAST has to be 3.
static_assert(sizeof(KNodeKbdDetectPolicy) / sizeof(KNodeKbdDetectPolicy[0]) == knkdpLAST + 1,
              "KNodeKbdDetectPolicy covers KNodeKbdDetectPolicyEnum");

const char *KWikiNodeAttr[] = {
    "[NONE]", "ACL", "ACLASS", "ADISK", "AFS", "AMEMORY", "APROC", "ARCH", "ARES", "ASWAP",
    "ATTR", "CAT", "CCLASS", "CDISK", "CFS", "CHARGERATE", "CMEMORY", "CONTAINERNODE", "CPROC",
    "CPULOAD", "CPUSPEED", "CRES", "CSWAP", "FEATURE", "GEVENT", "GMETRIC", "GRES", "IDLETIME",
    "IOLOAD", "MAXTASK", "MESSAGE", "NAME", "NODEINDEX", "OSLIST", "OS", "OTHER", "PARTITION",
    "POWER", "PRIORITY", "RACK", "REQUESTID", "SLOT", "SPEED", "STATE", "TRANSFERRATE", "TTL",
    "TYPE", "UPDATETIME", "VARATTR", "VARIABLE", "VMOSLIST", "NETADDR", "RM",
    "NODEACCESSPOLICY", "XRES", nullptr};
// Checked against a plain number instead of an enum: 55 keys, the placeholder included, plus the
// null. Adding a key means raising the 56 as well.
static_assert(sizeof(KWikiNodeAttr) / sizeof(KWikiNodeAttr[0]) == 56, "KWikiNodeAttr has 55 keys");

// Draining, flush, reserved and unknown nodes count as up too. A state not listed here, including
// one added to the enum later, falls to the default and counts as not up.
bool KNodeStateIsUp(KNodeStateEnum S)
{
  switch (S) {
  case knsIdle:
  case knsBusy:
  case knsActive:
  case knsDraining:
  case knsFlush:
  case knsReserved:
  case knsUnknown:
  case knsUp:
    return true;
  default:
    return false;
  }
}

// A node needs a task or a reservation, and must be up as well. Idle with 0 tasks is false,
// draining with 2 is true, and reserved with 0 is true. Tasks on a node that isn't up don't make
// it active.
bool KNodeCountsActive(KNodeStateEnum S, int TaskCount)
{
  return (TaskCount >= 1 || S == knsReserved) && KNodeStateIsUp(S);
}
