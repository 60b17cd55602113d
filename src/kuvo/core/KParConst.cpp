// Keyword tables of partitions and their policies. They live in the core library so that the
// configuration tables, the checkpoint and the partition code all read them without linking
// each other. Each table is indexed by its enumeration and ends with null.
#include "KParAttr.h"
#include "kuvo-const.h"
#include "kuvo.h"

// Maps enumeration values to words: a value picks its word by index, and the closing null lets a
// walk over a table stop without knowing its length. Position is the whole contract, so inserting,
// removing or moving a word shifts the meaning of the values after it unless the enumeration
// changes in the same place. The assertions stop the build when a table's length no longer fits
// its enumeration; they compare counts, not order.
const char *KParAttr[] = {"[NONE]",
                          "ALLOCRESFAILPOLICY",
                          "ARCH",
                          "BACKLOGDURATION",
                          "BACKLOGPS",
                          "CLASSES",
                          "CONFIGFILE",
                          "DEDSRESOURCES",
                          "DEFAULT.CPULIMIT",
                          "DEFAULTNODEFEATURES",
                          "DEFAULTNODEACTIVEWATTS",
                          "DEFAULTNODEIDLEWATTS",
                          "DEFAULTNODESTANDBYWATTS",
                          "DISABLEPARTITIONRM",
                          "MAXDAILYELASTICPROCHOURS",
                          "MAXMONTHLYELASTICPROCHOURS",
                          "MAXQUARTERLYELASTICPROCHOURS",
                          "MAXYEARLYELASTICPROCHOURS",
                          "MAXDAILYELASTICPROCSECONDS",
                          "MAXMONTHLYELASTICPROCSECONDS",
                          "MAXQUARTERLYELASTICPROCSECONDS",
                          "MAXYEARLYELASTICPROCSECONDS",
                          "FLAGS",
                          "FSSCALINGFACTOR",
                          "GMETRIC",
                          "GREENBACKLOGTHRESHOLD",
                          "GREENQUEUETIMETHRESHOLD",
                          "GREENXFACTORTHRESHOLD",
                          "GRES",
                          "ID",
                          "ISREMOTE",
                          "JOBACTIONONNODEFAILURE",
                          "JOBCOUNT",
                          "JOBNODEMATCHPOLICY",
                          "MAX.CPULIMIT",
                          "MAX.PROC",
                          "MAX.PS",
                          "MAX.NODE",
                          "MAX.WCLIMIT",
                          "MIN.PROC",
                          "MIN.NODE",
                          "MIN.WCLIMIT",
                          "MESSAGES",
                          "NETWORKCFG",
                          "NODEACCESSPOLICY",
                          "NODEALLOCATIONPOLICY",
                          "NODECHARGERATE",
                          "NODEFEATURES",
                          "NODEPOWEROFFDURATION",
                          "NODEPOWERONDURATION",
                          "OS",
                          "REQOS",
                          "RESERVATIONDEPTH",
                          "RESOURCELIMITPOLICY",
                          "RESOURCELIMITMULTIPLIER",
                          "RSVNODEALLOCATIONPOLICY",
                          "RSVNODEALLOCATIONPOLICYPRIORITYF",
                          "RM",
                          "RMTYPE",
                          "SUSPENDRESOURCES",
                          "UPDATETIME",
                          "USETTC",
                          "VMCREATEDURATION",
                          "VMDELETEDURATION",
                          "VMMIGRATEDURATION",
                          "WATTCHARGERATE",
                          nullptr};
// The array holds 66 words and the null, so kpaLAST must be 66. A comma lost between two words
// would join them into one literal, leave 66 elements instead of 67 and stop the build here.
static_assert(sizeof(KParAttr) / sizeof(KParAttr[0]) == kpaLAST + 1, "KParAttr covers KParAttrEnum");

// Slot 0 holds a bracketed placeholder, so a value of zero still yields a printable word and not
// null.
const char *KARFPolicy[] = {"[NONE]", "CANCEL", "FAIL", "HOLD", "IGNORE", "NOTIFY", "REQUEUE", nullptr};
// Seven words and the null make 8 elements, so karfLAST is 7 and is itself the index of the null:
// a loop bounded by karfLAST and one that stops at null cover the same words.
static_assert(sizeof(KARFPolicy) / sizeof(KARFPolicy[0]) == karfLAST + 1,
              "KARFPolicy covers KAllocResFailurePolicyEnum");

// This table has no length assertion in this group, so a changed word list has to be matched
// against its enumeration by hand.
const char *KJobNodeMatchType[] = {"[NONE]", "AUTO", "EXACTNODE", "EXACTPROC", "EXACTTASK", nullptr};

// Words that read alike still have their own index: CPULOAD is 2 and PROCESSORLOAD is 3. Nothing
// here links them, so code that wants two values to act as one policy must do that itself.
const char *KNAllocPolicy[] = {"[NONE]",
                               "CONTIGUOUS",
                               "CPULOAD",
                               "PROCESSORLOAD",
                               "FASTEST",
                               "NODESPEED",
                               "FIRSTAVAILABLE",
                               "INREPORTEDORDER",
                               "FIRSTSET",
                               "LASTAVAILABLE",
                               "INREVERSEREPORTEDORDER",
                               "LOCAL",
                               "PLUGIN",
                               "PRIORITY",
                               "CUSTOMPRIORITY",
                               "MAXBALANCE",
                               "PROCESSORSPEEDBALANCE",
                               "MINGLOBAL",
                               "MINLOCAL",
                               "MINRESOURCE",
                               "MINIMUMCONFIGUREDRESOURCES",
                               "CRAY3DTORUS",
                               nullptr};
// There are 22 words, so knalLAST is 22. Two swapped words would pass this test and change what
// both values read as.
static_assert(sizeof(KNAllocPolicy) / sizeof(KNAllocPolicy[0]) == knalLAST + 1,
              "KNAllocPolicy covers KNodeAllocPolicyEnum");

const char *KNAvailPolicy[] = {"[NONE]", "COMBINED", "DEDICATED", "UTILIZED", nullptr};
static_assert(sizeof(KNAvailPolicy) / sizeof(KNAvailPolicy[0]) == krapLAST + 1,
              "KNAvailPolicy covers KResourceAvailabilityPolicyEnum");

// Slot 0 is spelled without brackets, as in KRsvThresholdType, so a comparison with "[NONE]" does
// not match the zero value of these two.
const char *KBFPolicy[] = {"NONE", "BESTFIT", "FIRSTFIT", "GREEDY", "PREEMPT", nullptr};
const char *KBFMPolicy[] = {"[NONE]", "PROCS", "NODES", "PROCSECONDS", "SECONDS", nullptr};
const char *KVWConflictPolicy[] = {"[NONE]", "PREEMPT", nullptr};
const char *KBFPriorityPolicyType[] = {"[NONE]", "RANDOM", "DURATION", "HWDURATION", nullptr};
const char *KNodeSetAttrType[] = {"[NONE]", "CLASS", "FEATURE", "RESERVATION", "VARATTR", nullptr};
const char *KNodeSetSelectionType[] = {"[NONE]", "ONEOF", "ANYOF", "FIRSTOF", nullptr};
// BESTFIT is 3 here but 1 in KBFPolicy and KPAllocPolicy: an index is good for its own table only.
const char *KNodeSetPrioType[] = {"[NONE]",  "AFFINITY",     "FIRSTFIT", "BESTFIT",
                                  "WORSTFIT", "BESTRESOURCE", "MINLOSS",  nullptr};
const char *KPAllocPolicy[] = {"[NONE]",      "BESTFIT",      "BESTPFIT",      "FIRSTCOMPLETION",
                               "FIRSTSTART",  "ROUNDROBIN",   "LOADBALANCE",   "LOADBALANCEP",
                               "RANDOM",      nullptr};
// There is no word for an unset value: index 0 is already PREEMPTEECENTRIC, so a zeroed value
// reads as that.
const char *KPreemptionAlgo[] = {"PREEMPTEECENTRIC", "PREEMPTORCENTRIC", nullptr};
// With DEFAULT in slot 0, a zeroed value cannot be told from an explicit DEFAULT.
const char *KRsvPolicy[] = {"DEFAULT", "HIGHEST", "CURRENTHIGHEST", "NEVER", nullptr};
const char *KRsvSearchAlgo[] = {"[NONE]", "WIDE", "LONG", nullptr};
const char *KRsvThresholdType[] = {"NONE", "BYPASS", "QUEUETIME", "XFACTOR", nullptr};
// Unset and DEFAULT are separate values here, 0 and 1, unlike in KRsvPolicy.
const char *KTaskDistributionPolicy[] = {"[NONE]", "DEFAULT", "LOCAL",    "ARBGEO",
                                         "PACK",   "RR",      "DISPERSE", nullptr};

// The assertions follow the definitions because sizeof needs the array bound, which the
// initializer gives. KBFPolicy has 5 words and the null, so kbfLAST is 5.
static_assert(sizeof(KBFPolicy) / sizeof(KBFPolicy[0]) == kbfLAST + 1, "KBFPolicy");
static_assert(sizeof(KBFMPolicy) / sizeof(KBFMPolicy[0]) == kbfmLAST + 1, "KBFMPolicy");
static_assert(sizeof(KPAllocPolicy) / sizeof(KPAllocPolicy[0]) == kpapLAST + 1, "KPAllocPolicy");
static_assert(sizeof(KRsvPolicy) / sizeof(KRsvPolicy[0]) == krpLAST + 1, "KRsvPolicy");
static_assert(sizeof(KTaskDistributionPolicy) / sizeof(KTaskDistributionPolicy[0]) == ktdLAST + 1,
              "KTaskDistributionPolicy");
