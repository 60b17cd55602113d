// The credential attribute vocabulary, the QoS table's storage, and the class attribute
// functions that the object services use before the class attributes exist.
#include "KCredConst.h"

#include "KID.h"
#include "KQOSCfg.h"
#include "kuvo-global.h"

// The QoS table is stored here, below the partitions that point at its slot 0; the
// credential library owns its contents (KQOSAdd, KQOSTableReset: include/KQOS.h).
KUVO_CONSTINIT kqos_t KQOS[KMAX_QOS]{};

// Entries are read by position, so a KCredAttrEnum value is the index of its name: MESSAGE, for
// example, sits at index 88. Add or move a name and its enum value together, or later names shift
// onto the wrong attributes. Names that differ only by a dot are separate entries: MAXNODE is
// index 14 and MAX.NODE is index 79. The closing nullptr lets a reader stop without knowing the
// length.
const char *KCredAttr[] = {
  "[NONE]", "CDEF", "COMMENT", "EMAILADDRESS", "FLAGS", "FSCAP", "FSTARGET", "GLOBALFSTARGET",
  "GLOBALFSUSAGE", "HOLD", "PRIORITY", "MAXGRES", "MAXJOB", "MAXARRAYJOB", "MAXNODE", "MAXPE",
  "MAXPROC", "MAXPS", "MAXWC", "MAXMEM", "MAXIGRES", "MAXIJOB", "MAXIARRAYJOB", "MAXINODE",
  "MAXIPE", "MAXIPROC", "MAXIPS", "MAXIWC", "MAXIMEM", "OMAXJOB", "OMAXNODE", "OMAXPE",
  "OMAXPROC", "OMAXPS", "OMAXWC", "OMAXMEM", "OMAXIJOB", "OMAXINODE", "OMAXIPE", "OMAXIPROC",
  "OMAXIPS", "OMAXIWC", "OMAXIMEM", "OMAXJNODE", "OMAXJPE", "OMAXJPROC", "OMAXJPS", "OMAXJWC",
  "OMAXJMEM", "REQRID", "RMAXDURATION", "RMAXPROC", "RMAXPS", "RMAXCOUNT", "RMAXTOTALDURATION",
  "RMAXTOTALPROC", "RMAXTOTALPS", "PDEF", "PLIST", "QDEF", "QLIST", "ROLE", "ALIST", "ADEF",
  "JOBFLAGS", "MAXJOBPERUSER", "MAXJOBPERGROUP", "MAXNODEPERUSER", "MAXPROCPERUSER",
  "MAXPROCPERNODEPERQUEUE", "OVERRUN", "ID", "INDEX", "DEFAULT.TPN", "DEFAULT.WCLIMIT",
  "MIN.WCLIMIT", "MAX.WCLIMIT", "MAXPROCPERNODE", "MIN.NODE", "MAX.NODE", "MAX.PROC",
  "MEMBERULIST", "NOSUBMIT", "CSPECIFIC", "ENABLEPROFILING", "FSWEIGHT", "MANAGERS", "TRIGGER",
  "MESSAGE", "ISDELETED", "MAX.ARRAYSUBJOBS", "MAXSUBMITJOBS", "MAXNODESPERJOB", "VARIABLE",
  "RSVCREATIONCOST", "MAXGMETRIC", nullptr};

// The array holds 96 names and the closing nullptr, 97 entries in all, so this build check holds
// only while kcaLAST is 96, which is also the index of the nullptr. A forgotten comma is caught
// too, because C++ joins adjacent string literals and the count drops by one. Only the count is
// checked: two swapped names still compile, so order has to be kept by hand.
static_assert(sizeof(KCredAttr) / sizeof(KCredAttr[0]) == kcaLAST + 1,
              "KCredAttr names every KCredAttrEnum value");

// The QoS attribute and flag names (include/KQOSCfg.h); the QoS line reader is the credential
// library's.
const char *KQOSAttr[] = {
  "[NONE]", "DYNATTRS", "MAXDAILYELASTICPROCHOURS", "MAXMONTHLYELASTICPROCHOURS",
  "MAXQUARTERLYELASTICPROCHOURS", "MAXYEARLYELASTICPROCHOURS", "MAXDAILYELASTICPROCSECONDS",
  "MAXMONTHLYELASTICPROCSECONDS", "MAXQUARTERLYELASTICPROCSECONDS", "MAXYEARLYELASTICPROCSECONDS",
  "PREEMPTMAXTIME", "PREEMPTMINTIME", "PREEMPTPOLICY", "PRIORITY", "PROCWEIGHT", "MAXJOB",
  "MAXPROC", "MAXNODE", "XFWEIGHT", "QTWEIGHT", "XFTARGET", "QTTARGET", "QFLAGS",
  "FSSCALINGFACTOR", "FSTARGET", "PREEMPTBLTHRESHOLD", "PREEMPTQTTHRESHOLD", "PREEMPTXFTHRESHOLD",
  "RSVBLTHRESHOLD", "RSVQTTHRESHOLD", "RSVXFTHRESHOLD", "ACLBLTHRESHOLD", "ACLQTTHRESHOLD",
  "ACLXFTHRESHOLD", "POWERBLTHRESHOLD", "POWERQTTHRESHOLD", "POWERXFTHRESHOLD",
  "TRIGGERBLTHRESHOLD", "TRIGGERQTTHRESHOLD", "TRIGGERXFTHRESHOLD", "RSVACCESSLIST",
  "RSVCREATIONCOST", "RSVPREEMPTLIST", "MINRSVRLSTIME", "RSVTIMEDEPTH", "BACKLOG", "ONDEMAND",
  "GREENBACKLOGTHRESHOLD", "GREENQUEUETIMETHRESHOLD", "GREENXFACTORTHRESHOLD", "EXEMPTLIMIT",
  "SYSPRIO", "JOBPRIOACCRUALPOLICY", "JOBPRIOEXCEPTIONS", "PREEMPTEES", "REQUESTGEOMETRY",
  "BACKLOGCOMPLETIONTIME", nullptr};
// Index 0 is the "[NONE]" placeholder, the real names run from 1 (DYNATTRS) to 56
// (BACKLOGCOMPLETIONTIME), and the nullptr lands on kqaLAST, 57. A name added without its enum
// value, or the reverse, stops the build here. The order within the table is not compared.
static_assert(sizeof(KQOSAttr) / sizeof(KQOSAttr[0]) == kqaLAST + 1, "KQOSAttr covers the enum");

// Each name's position is its flag's number in the enum that ends at kqfLAST, with "[NONE]" at 0,
// PREEMPTOR at 11 and PREEMPTEE at 12. A new flag goes in at the same place in both lists.
const char *KQOSFlags[] = {
  "[NONE]", "IGNJOBPERUSER", "IGNPROCPERUSER", "IGNJOBQUEUEDPERUSER", "IGNSYSMAXPE",
  "IGNSYSMAXPROC", "IGNSYSMAXTIME", "IGNSYSMAXPS", "IGNUSER", "IGNSYSTEM", "IGNALL", "PREEMPTOR",
  "PREEMPTEE", "DEDICATED", "RESERVEALWAYS", "USERESERVED", "NOBF", "NORESERVATION", "NTR",
  "RUNNOW", "PREEMPTFSV", "PREEMPTSPV", "IGNHOSTLIST", "PROVISION", "DEADLINE", "ENABLEUSERRSV",
  "COALLOC", "TRIGGER", "PREEMPTCONFIG", "PREEMPTORX", "VIRTUAL", "ALLOWCOMMFLAGS",
  "ALLOWGEOMETRY", "ALLOWWRAP", nullptr};
// With 34 names the nullptr is at index 34, which must equal kqfLAST. The highest flag number is
// therefore 33, ALLOWWRAP.
static_assert(sizeof(KQOSFlags) / sizeof(KQOSFlags[0]) == kqfLAST + 1, "KQOSFlags covers the enum");

// The IDCFG attribute names (include/KID.h); the identity managers are the credential
// library's.
const char *KIDAttr[] = {"[NONE]",
                         "BLOCKCREDLIST",
                         "CREATECRED",
                         "CREATECREDURL",
                         "DESTROYCREDURL",
                         "HOST",
                         "MESSAGES",
                         "NAME",
                         "PORT",
                         "REFRESHPERIOD",
                         "RESETCREDLIST",
                         "RESETCREDURL",
                         "SERVER",
                         "STATE",
                         "TIMEOUT",
                         "TYPE",
                         "UPDATEREFRESHONFAILURE",
                         "VERSION",
                         nullptr};
// After "[NONE]" the names are in alphabetical order, so a new one usually belongs in the middle
// and renumbers those after it; its enum value must go in at the same spot. The count alone would
// not show a mismatch. Today VERSION is 17 and kidaLAST is 18.
static_assert(sizeof(KIDAttr) / sizeof(KIDAttr[0]) == kidaLAST + 1, "KIDAttr covers the enum");

// The class attribute names (KClassAttrEnum); the class attribute code is the credential
// library's (include/KClassAttr.h).
const char *KClassAttr[] = {
  "[NONE]", "RESFAILPOLICY", "COMMENT", "OCNODE", "CANCELFAILEDJOBS", "DEFAULT.ATTR",
  "DEFAULT.EXT", "DEFAULT.DISK", "DEFAULT.FEATURES", "DEFAULT.GRES", "DEFAULT.MEM",
  "DEFAULT.NODE", "DEFAULT.NODESET", "DEFAULT.OS", "DEFAULT.PROC", "DISABLEAM", "EXCL.FEATURES",
  "EXCL.FLAGS", "EXCLUDEUSERLIST", "FORCENODEACCESSPOLICY", "HOSTLIST", "IGNHOSTLIST",
  "IGNNODESETMAXUSAGE", "JOBEPILOG", "JOBPROLOG", "JOBTERMSIG", "JOBTRIGGER", "LOGLEVEL",
  "MAXPROCPERNODE", "MAX.CPUTIME", "MAX.NODE", "MAX.PROC", "MAX.PS", "MAX.GPU", "MAX.TPN",
  "MIN.NODE", "MIN.PROC", "MIN.PS", "MIN.TPN", "MIN.GPU", "NAME", "NODEACCESSPOLICY",
  "PRIORITYF", "OCDPROCFACTOR", "OTHER", "PARTITION", "PRETERMINATIONSIGNAL", "REQ.FEATURES",
  "REQ.FLAGS", "REQUIREDQOSLIST", "REQUIREDUSERLIST", "REQUIREDACCOUNTLIST", "RM", "RMLIST",
  "SYSPRIO", "WCOVERRUN", nullptr};
// The 56 names fill indexes 0 to 55, from "[NONE]" to WCOVERRUN, and the nullptr sits at kclaLAST,
// 56. Some spellings, such as COMMENT and MAX.NODE, also occur in KCredAttr at other indexes, so a
// number from one enum must not be used to index the other table.
static_assert(sizeof(KClassAttr) / sizeof(KClassAttr[0]) == kclaLAST + 1,
              "KClassAttr names every KClassAttrEnum value");
