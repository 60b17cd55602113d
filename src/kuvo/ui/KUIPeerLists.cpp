// The attribute lists of the peer and cached-trigger replies, by name.
#include "KUIPeerLists.h"

#include <atomic>
#include <initializer_list>
#include <vector>

#include "KUKeyword.h"
#include "kuvo-const.h"

namespace {

// Turns lists of attribute names into arrays of table indices, each closed by an end marker, for
// the code that writes peer replies. Each list is a function-local static: the first call of its
// function looks the names up through __KUIPeerList, and later calls hand back the same memory. A
// name its table does not know is left out and counted here, so a misspelt name shortens a reply
// but stops nothing. The counter is atomic because different lists may be built on different
// threads at once. KUIPeerListMisses builds whatever is still unbuilt before it reads the count.
std::atomic<int> PeerListMisses{0};

// Keeps the order of Names. End is the value the list's reader stops at, and it differs between
// lists, so it comes from the caller.
std::vector<int> __KUIPeerList(const char *const *Table, std::initializer_list<const char *> Names,
                               int End)
{
  std::vector<int> L;
  for (const char *N : Names) {
    const int I = KUGetIndexCI(N, Table, FALSE, 0);
    // Index 0 counts as not found, and it could not be stored anyway: in a list that ends with 0
    // it would cut off all names after it.
    if (I > 0)
      L.push_back(I);
    else
      PeerListMisses++;
  }
  // Added even when no name was found, so the array is never empty and data() points at a readable
  // end marker.
  L.push_back(End);
  return L;
}

// A bare run of string literals, usable only inside a braced list and with a comma after it. A
// name added here goes into both the live and the cached job list.
#define KUI_PEER_JOB_SHARED                                                                   \
  "Args", "AWDuration", "Bypass", "CmdFile", "CompletionCode", "CompletionTime", "Cost",       \
      "CPULimit", "Depend", "Description", "DRM", "DRMJID", "EEDuration", "Env", "EState",      \
      "ExcHList", "Flags", "GAttr", "GJID", "Hold", "HostList", "Holdtime"

} // namespace

// Both lists are built on the first call, whichever is asked for. A shared name missing from
// KJobAttr therefore counts as two misses.
const int *KUIPeerJobAttrs(bool Cached)
{
  static const std::vector<int> Live = __KUIPeerList(
      KJobAttr,
      {KUI_PEER_JOB_SHARED, "IsInteractive", "IsRestartable", "IsSuspendable", "IWD", "JobID",
       "JobName", "JobGroup", "MasterHost", "MinPreemptTime", "Messages", "Notification",
       "MailUser", "ReqAWDuration", "ReqNodes", "ReqProcs", "ReqReservation",
       "ReqReservationPeer", "ReqSMinTime", "RMStdErr", "RMStdOut", "RMXString", "RsvAccess",
       "RsvStartTime", "RunPriority", "Size", "SRMJID", "StartCount", "StartPriority",
       "StartTime", "State", "StatMSUtl", "StatPSDed", "StatPSUtl", "StdErr", "StdIn", "StdOut",
       "StepID", "SubmitLanguage", "SubmissionTime", "SuspendDuration", "SysPrio",
       "SysSMinTime", "TaskMap", "UMask", "UserPrio", "UtlMem", "UtlProcs", "Variable",
       "VWCTime"},
      kjaLAST);
  // A subset of the live list, without MasterHost, ReqNodes or UtlMem for example. It ends with 0
  // where the live one ends with kjaLAST, so a reader must stop at the marker of the list it asked
  // for.
  static const std::vector<int> Cache = __KUIPeerList(
      KJobAttr,
      {KUI_PEER_JOB_SHARED, "IWD", "JobID", "JobName", "JobGroup", "MinPreemptTime", "Messages",
       "Notification", "MailUser", "ReqAWDuration", "ReqReservationPeer", "ReqSMinTime",
       "RMXString", "SRMJID", "StartCount", "StartPriority", "StartTime", "State", "StatMSUtl",
       "StatPSDed", "StatPSUtl", "StdErr", "StdIn", "StdOut", "SubmitLanguage", "SubmissionTime",
       "SuspendDuration", "SysPrio", "SysSMinTime", "TaskMap", "UMask", "UserPrio", "Variable"},
      0);
  // The vectors are not changed after they are built, so the pointer stays good for the rest of
  // the run and the caller must not free it.
  return Cached ? Cache.data() : Live.data();
}

const int *KUIPeerReqAttrs(bool Cached)
{
  static const std::vector<int> Live = __KUIPeerList(
      KReqAttr,
      {"Index", "NodeAccess", "NodeSet", "Pref", "ReqArch", "ReqDiskPerTask", "ReqMemPerTask",
       "ReqNodeDisk", "ReqNodeFeature", "ReqNodeMem", "ReqNodeProc", "ReqNodeSwap", "ReqOpsys",
       "ReqPartition", "ReqProcPerTask", "ReqSwapPerTask", "NCReqMin", "TCReqMin", "TPN", "GRes",
       "CGRes", "cpuclock"},
      krqaLAST);
  // Differs from the live list by CGRes, which is absent here, and by its end marker 0.
  static const std::vector<int> Cache = __KUIPeerList(
      KReqAttr,
      {"Index", "NodeAccess", "NodeSet", "Pref", "ReqArch", "ReqDiskPerTask", "ReqMemPerTask",
       "ReqNodeDisk", "ReqNodeFeature", "ReqNodeMem", "ReqNodeProc", "ReqNodeSwap", "ReqOpsys",
       "ReqPartition", "ReqProcPerTask", "ReqSwapPerTask", "NCReqMin", "TCReqMin", "TPN",
       "GRes", "cpuclock"},
      0);
  return Cached ? Cache.data() : Live.data();
}

const KNodeAttrEnum *KUIPeerNodeAttrs()
{
  // The helper works in int, so the lambda copies its result into a vector of the enum type. It
  // runs once, under the static's initialization.
  static const std::vector<KNodeAttrEnum> L = [] {
    const std::vector<int> I = __KUIPeerList(
        KNodeAttr,
        {"NODEID", "ARCH", "AGRES", "GRES", "CHARGERATE", "DYNAMICPRIORITY", "ENABLEPROFILING",
         "FEATURES", "GMETRIC", "HOPCOUNT", "HVTYPE", "ISDELETED", "JOBLIST", "LASTUPDATETIME",
         "LOAD", "MAXJOB", "MAXJOBPERUSER", "MAXPROCPERUSER", "MAXLOAD", "MAXPROC", "OLDMESSAGE",
         "NETADDR", "NODESTATE", "OPERATIONS", "OS", "OSLIST", "OWNER", "OVERCOMMIT",
         "VMOCTHRESHOLD", "PARTITION", "POWER", "POWERPOLICY", "POWERSELECTSTATE", "POWERSTATE",
         "PRIORITY", "PRIORITYF", "PROCSPEED", "PROVDATA", "RADISK", "RAMEM", "RAPROC", "RASWAP",
         "RCDISK", "RCMEM", "RCPROC", "RCSWAP", "RESCOUNT", "RSVLIST", "RMACCESSLIST", "SIZE",
         "SPEED", "SPEEDWEIGHT", "STATACTIVETIME", "STATMODIFYTIME", "STATTOTALTIME",
         "STATUPTIME", "TASKCOUNT", "TTL", "VARIABLE", "VMOSLIST"},
        knaNONE);
    std::vector<KNodeAttrEnum> E;
    for (int V : I)
      E.push_back(static_cast<KNodeAttrEnum>(V));
    return E;
  }();
  return L.data();
}

const KTrigAttrEnum *KUITrigDiagAttrs()
{
  static const std::vector<KTrigAttrEnum> L = [] {
    const std::vector<int> I = __KUIPeerList(
        KTrigAttr,
        {"Action", "AType", "BlockTime", "Description", "Disabled", "EBuf", "ETime", "EType",
         "FailOffset", "FailureDetected", "Flags", "IsComplete", "Interval", "LaunchTime",
         "Message", "MultiFire", "Name", "OID", "OType", "OBuf", "Offset", "Period", "PID",
         "RearmTime", "Requires", "Sets", "State", "Threshold", "Timeout", "TID", "Unsets"},
        ktaNONE);
    std::vector<KTrigAttrEnum> E;
    for (int V : I)
      E.push_back(static_cast<KTrigAttrEnum>(V));
    return E;
  }();
  return L.data();
}

int KUIPeerListMisses()
{
  // Called for the building alone; the pointers are dropped. Without these calls the count would
  // cover just the lists used so far.
  KUIPeerJobAttrs(false);
  KUIPeerJobAttrs(true);
  KUIPeerReqAttrs(false);
  KUIPeerReqAttrs(true);
  KUIPeerNodeAttrs();
  KUITrigDiagAttrs();
  return PeerListMisses.load();
}
