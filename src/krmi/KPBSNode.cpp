// The PBS-family driver's node records: the PBS node state, the execution daemon's status
// list, node load and update from the server's attributes, NUMA counts and accelerators.
#include "KPBS.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "KClass.h"
#include "KJobFind.h"
#include "KJobPBS.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeOC.h"
#include "KNodeRMReport.h"
#include "KPBSAPI.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- number readers: 64-bit, range-checked; text without digits reads as 0

// The leading decimal integer of Text (optional sign) into *Out; false, with a log line, when
// it does not fit an int.
static bool __KPBSLeadInt(const char *Text, int *Out)
{
  *Out = 0;
  // Null counts as text without digits, so a caller sees 0 and success for null, "abc" and "0"
  // alike. Text after the number is ignored: "30 %" gives 30.
  if (Text == nullptr)
    return true;
  char *End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE from an
  // earlier call would reject a good number.
  errno = 0;
  const long long V = strtoll(Text, &End, 10);
  if (End == Text)
    return true;
  // ERANGE covers text too big for 64 bits; the two comparisons cover numbers that fit 64 bits but
  // not an int, such as 3000000000. On this path *Out is already 0, which matters to a caller that
  // ignores the result.
  if (errno == ERANGE || V > INT_MAX || V < INT_MIN) {
    KLOG(3, fPBS, klALERT, "PBS value '%.64s' is out of range - ignored\n", Text);
    return false;
  }
  *Out = static_cast<int>(V);
  return true;
}

// Megabytes of the PBS size Text; false, with a log line, when it is out of range.
static bool __KPBSMB(const char *Text, int *Out)
{
  long KB = 0;
  // The reader yields kilobytes and the shift by 10 rounds down to whole megabytes: 2047 KB
  // becomes 1, and 1023 KB becomes 0. Unlike __KPBSLeadInt, a failure here leaves *Out as the
  // caller set it.
  if (KPBSGetResKValChecked(Text, &KB) == FAILURE || (KB >> 10) > INT_MAX) {
    KLOG(3, fPBS, klALERT, "PBS size '%.64s' is out of range - ignored\n",
         (Text != nullptr) ? Text : "");
    return false;
  }
  *Out = static_cast<int>(KB >> 10);
  return true;
}

// KNodeSetAttr takes its value as a void **; with kdfInt that is the address of an int, whereas
// kdfString callers cast the character pointer itself. Mixing the two forms would make it read the
// wrong memory.
static void __KPBSSetInt(knode_t *N, KNodeAttrEnum A, int V)
{
  KNodeSetAttr(N, A, (void **)&V, kdfInt, kSet);
}

// -- state

struct __kpbsstatemap_t {
  const char *Text;
  KNodeStateEnum State;
};

// Searched in this order; the first text found in the value decides.
static const __kpbsstatemap_t __KPBSStateMap[] = {
  {"offline", knsDrained}, {"down", knsDown},         {"state-unknown", knsDown},
  {"reserve", knsDrained}, {"free", knsIdle},         {"job-exclusive", knsBusy},
  {"busy", knsBusy},       {"job-sharing", knsActive}, {"Stale", knsDrained},
};

// TRUE when one of the jobs listed in JobsValue is known and starting or running.
static bool __KPBSNodeHasActiveJob(const char *JobsValue)
{
  // strtok_r writes into its input, so the attribute value is copied first. Only the first 1023
  // characters are examined.
  std::string Copy = std::string(JobsValue).substr(0, 1023);
  char *Save = nullptr;
  for (char *T = strtok_r(Copy.data(), " \t\n,", &Save); T != nullptr;
       T = strtok_r(nullptr, " \t\n,", &Save)) {
    // A token looks like "0/15.host" and the job ID is the part after the slash. Tokens without a
    // slash are skipped here, while __KPBSNodeJob takes such a token whole as the ID.
    const char *Slash = strchr(T, '/');
    if (Slash == nullptr)
      continue;
    kjob_t *J = nullptr;
    if (KJobFind(Slash + 1, &J, kjsmBasic) == SUCCESS && J != nullptr &&
        (J->State == kjsStarting || J->State == kjsRunning))
      return true;
  }
  return false;
}

// Reads the name, state and operating system out of a node's attributes without touching any node
// record. Name must hold KMAX_NAME bytes and OS at least 64; either may be null when not wanted. A
// missing or unmapped state still returns SUCCESS with *State at knsNone, so the caller has to
// check the state itself.
int __KPBSNodeGetState(batch_status *PNode, char *Name, KNodeStateEnum *State, char *OS)
{
  if (PNode == nullptr || State == nullptr)
    return FAILURE;
  if (Name != nullptr)
    KUStrCpy(Name, (PNode->name != nullptr) ? PNode->name : "", KMAX_NAME);
  if (OS != nullptr)
    OS[0] = '\0';
  *State = knsNone;
  const char *Jobs = nullptr, *StateText = nullptr;
  const char *NodeName = (PNode->name != nullptr) ? PNode->name : "[None]";
  for (const attrl *A = PNode->attribs; A != nullptr; A = A->next) {
    if (A->name == nullptr)
      continue;
    if (strcmp(A->name, "state") == 0) {
      StateText = (A->value != nullptr) ? A->value : "";
      bool Mapped = false;
      // PBS can report several states at once and strstr finds a text anywhere in the value, so
      // table order is the priority. "down,offline" matches "offline" first and gives knsDrained;
      // "down,job-exclusive" gives knsDown.
      for (const __kpbsstatemap_t &M : __KPBSStateMap)
        if (strstr(StateText, M.Text) != nullptr) {
          *State = M.State;
          Mapped = true;
          break;
        }
      if (!Mapped)
        KLOG(3, fPBS, klALERT, "cannot map PBS state '%s' to scheduler state on node '%s'\n",
             StateText, NodeName);
    } else if (strcmp(A->name, "jobs") == 0) {
      // Jobs is only remembered here, because the "state" attribute it must be combined with may
      // come later in the list.
      Jobs = A->value;
    } else if (OS != nullptr && strcmp(A->name, "resources_available") == 0 &&
               A->value != nullptr) {
      const char *P = strstr(A->value, "opsys=");
      if (P != nullptr) {
        P += 6;
        // The value runs to the next ";" or the end of the text, cut to 63 characters to leave
        // room for the terminator: "opsys=rhel6;mem=4gb" yields "rhel6".
        const size_t L = std::min<size_t>(strcspn(P, ";"), 63);
        memcpy(OS, P, L);
        OS[L] = '\0';
      }
    }
  }
  // PBS can call a node free while jobs hold part of it. Such a node becomes active, provided the
  // scheduler knows one of the jobs as starting or running; stale or unknown entries leave it
  // idle.
  if (*State == knsIdle && Jobs != nullptr && Jobs[0] != '\0' && __KPBSNodeHasActiveJob(Jobs))
    *State = knsActive;
  if (StateText != nullptr)
    KLOG(7, fPBS, klTRACE3, "PBS node %s set to state %s (%s)\n", NodeName, KNodeState[*State],
         StateText);
  else
    KLOG(7, fPBS, klTRACE3, "PBS node state not specified on node '%s'\n", NodeName);
  return SUCCESS;
}

// Finds the time to live and request ID by a case-blind search for "ttl" and "requestid" anywhere
// in the attribute name. The first match of each counts, and the scan stops once both are found.
// The outputs are cleared before the check of PNode, so they are defined even on FAILURE.
// RequestID needs 64 bytes.
int __KPBSNodeGetDynamicNodeInfo(batch_status *PNode, char *RequestID, unsigned long *TTL)
{
  if (RequestID != nullptr)
    RequestID[0] = '\0';
  if (TTL != nullptr)
    *TTL = 0;
  if (PNode == nullptr)
    return FAILURE;
  bool HaveTTL = false, HaveID = false;
  for (const attrl *A = PNode->attribs; A != nullptr && !(HaveTTL && HaveID); A = A->next) {
    if (A->name == nullptr || A->value == nullptr)
      continue;
    if (!HaveTTL && strcasestr(A->name, "ttl") != nullptr) {
      const long T = KUTimeFromString(A->value);
      // The result is unsigned, so a negative time is turned into 0 instead of wrapping to a huge
      // value.
      if (TTL != nullptr)
        *TTL = (T > 0) ? static_cast<unsigned long>(T) : 0;
      HaveTTL = true;
    } else if (!HaveID && strcasestr(A->name, "requestid") != nullptr) {
      if (RequestID != nullptr)
        KUStrCpy(RequestID, A->value, 64);
      HaveID = true;
    }
  }
  return SUCCESS;
}

// Sets the configured processors of N. When processor overcommit is specified, CRes.Procs gets the
// scaled figure and the reported one is kept as the base value; otherwise the reported count is
// stored unchanged.
int KPBSNodeUpdateProcs(knode_t *N, int NewNumProcs)
{
  if (N == nullptr)
    return FAILURE;
  if (KSched.ResOvercommitSpecified[krlProc] == TRUE) {
    N->CRes.Procs = KNodeGetOCValue(N, NewNumProcs, krlProc);
    KNodeCreateBaseValue(N, krlProc, NewNumProcs);
  } else {
    N->CRes.Procs = NewNumProcs;
  }
  return SUCCESS;
}

// "uname": "Linux-<release>" for a Linux kernel line, else the whole value.
static std::string __KPBSUnameOS(const char *V)
{
  if (strncasecmp(V, "linux", 5) != 0)
    return V;
  char W[3][KMAX_NAME] = {};
  // The three words read are system, host and release: "Linux node01 2.6.32 #1 SMP" becomes
  // "Linux-2.6.32". The width of 63 bounds each word, and a line with fewer than three words is
  // returned whole.
  const int Got = sscanf(V, "%63s %63s %63s", W[0], W[1], W[2]);
  if (Got < 3)
    return V;
  return std::string(W[0]) + "-" + W[2];
}

// Handles the ";"-separated list held in one "varattr" item of the status line.
// "gres:tape=2;noidlepurge=1;rack=7" configures the generic resource "tape=2", sets the purge flag
// and stores rack with 7 in AttrList. The two purge names act by being present with some non-empty
// value; what the value says is not looked at.
static void __KPBSVarAttr(knode_t *N, const char *Value)
{
  std::string Copy = Value;
  char *Save = nullptr;
  for (char *Item = strtok_r(Copy.data(), ";", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ";", &Save)) {
    char *Eq = strchr(Item, '=');
    if (Eq == nullptr || Eq[1] == '\0')
      continue;
    *Eq = '\0';
    const char *Name = Item, *Val = Eq + 1;
    if (strstr(Name, "gres:") != nullptr) {
      std::string G = (strlen(Name) > 5) ? std::string(Name + 5) : std::string();
      G = (G + "=" + Val).substr(0, 1023);
      KNodeSetAttr(N, knaCfgGRes, (void **)G.c_str(), kdfString, kSetOnEmpty);
    } else if (strcasecmp(Name, "noidlepurge") == 0) {
      bmset(&N->Flags, knfNoIdlePurge);
    } else if (strcasecmp(Name, "allowidlepurge") == 0) {
      bmunset(&N->Flags, knfNoIdlePurge);
    } else if (Name[0] != ' ') {
      N->AttrList.emplace(Name, Val);
    }
  }
}

// Applies the daemon's comma-separated "key=value" status list to N. SLine is cut up in place, so
// the caller passes a copy it can spare. Bit 1 of ModeBM keeps the node's operating system as it
// is. Single values are stored as they are met; used memory, swap and overcommit need several of
// them and are worked out after the loop.
int __KPBSIGetS3Status(knode_t *N, char *SLine, int ModeBM, krm_t *R)
{
  if (N == nullptr || SLine == nullptr)
    return FAILURE;
  int T = 0, A = 0;
  const char *M = nullptr;
  const bool KeepOS = (ModeBM & (1 << 1)) != 0;
  char *Save = nullptr;
  for (char *Item = strtok_r(SLine, ",", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ",", &Save)) {
    char *Eq = strchr(Item, '=');
    // An item with no value, or whose value starts with "?", is skipped, so what the node held
    // before stays in place.
    if (Eq == nullptr || Eq[1] == '\0' || Eq[1] == '?')
      continue;
    *Eq = '\0';
    const char *K = Item, *V = Eq + 1;
    int I = 0;
    if (strcmp(K, "arch") == 0) {
      N->Arch = KUMAGetIndex(keArch, V, kAdd);
    } else if (strcmp(K, "availmem") == 0) {
      if (__KPBSMB(V, &I)) {
        A = I;
        __KPBSSetInt(N, knaRASwap, A);
      }
    } else if (strcmp(K, "cpuclock") == 0) {
      KNodeSetAttr(N, knaCPUClock, (void **)V, kdfString, kSet);
    } else if (strcmp(K, "gres") == 0) {
      KNodeSetAttr(N, knaCfgGRes, (void **)V, kdfString, kSetOnEmpty);
    } else if (strcmp(K, "idletime") == 0) {
      if (__KPBSLeadInt(V, &I))
        N->KbdIdleTime = I;
    } else if (strcmp(K, "loadave") == 0) {
      char *End = nullptr;
      errno = 0;
      const double L = strtod(V, &End);
      // The whole value must be a number; with trailing text or a range error the previous load is
      // kept.
      if (End != V && *End == '\0' && errno == 0)
        N->Load = L;
    } else if (strcmp(K, "message") == 0) {
      M = V;
    } else if (strcmp(K, "ncpus") == 0) {
      if (__KPBSLeadInt(V, &I))
        KPBSNodeUpdateProcs(N, I);
    } else if (strcmp(K, "node_index") == 0) {
      KNodeSetAttr(N, knaNodeIndex, (void **)V, kdfString, kSet);
    } else if (strcmp(K, "opsys") == 0) {
      if (!KeepOS)
        N->ActiveOS = KUMAGetIndex(keOpsys, V, kAdd);
    } else if (strcmp(K, "physmem") == 0) {
      // The reported size is also recorded as the base value, so the amount before any overcommit
      // scaling below stays available.
      if (__KPBSMB(V, &I)) {
        __KPBSSetInt(N, knaRCMem, I);
        KNodeCreateBaseValue(N, krlMem, I);
      }
    } else if (strcmp(K, "size") == 0) {
      const char *Colon = strchr(V, ':');
      // The form is "<available>:<configured>". Both halves are parsed before either is stored, so
      // a bad half cannot leave the two disk figures from different reports.
      if (Colon != nullptr && Colon != V && Colon[1] != '\0') {
        const std::string Avail(V, static_cast<size_t>(Colon - V));
        int AD = 0, CD = 0;
        if (__KPBSMB(Avail.c_str(), &AD) && __KPBSMB(Colon + 1, &CD)) {
          N->ARes.Disk = AD;
          N->CRes.Disk = CD;
        }
      }
    } else if (strcmp(K, "totmem") == 0) {
      if (__KPBSMB(V, &I))
        T = I;
    } else if (strcmp(K, "uname") == 0) {
      const std::string OS = __KPBSUnameOS(V);
      const int OI = KUMAGetIndex(keOpsys, OS.c_str(), kAdd);
      // uname only fills in a missing system, whereas opsys overwrites it. Opsys therefore wins
      // whichever of the two comes first in the list.
      if (!KeepOS && N->ActiveOS == 0)
        N->ActiveOS = OI;
    } else if (strcmp(K, "varattr") == 0) {
      __KPBSVarAttr(N, V);
    }
  }
  // M points into SLine, or is null when no message came, so it has to be handed over while the
  // caller's buffer still exists.
  KNodeSetRMMessage(N, M, R);
  // T is total memory including swap and A is the available part, so T - A is in use; the cap
  // keeps it within physical memory. With T 8192, A 6144 and CRes.Mem 4096, U is 2048 and the
  // available memory set below is also 2048. With A 1024, U is capped at 4096 and 0 is left.
  const int U = std::min(T - A, N->CRes.Mem);
  __KPBSSetInt(N, knaRUMem, U);
  if (R != nullptr && bmisset(&R->Flags, krmfUsePhysicalMemory))
    __KPBSSetInt(N, knaRAMem, (U < N->CRes.Mem) ? N->CRes.Mem - U : 0);
  // A T of 0 normally means that totmem was absent or unreadable, so the known swap is kept unless
  // suspended job usage is tracked.
  if (T > 0 || KSched.TrackSuspendedJobUsage == TRUE)
    __KPBSSetInt(N, knaRCSwap, T);
  if (KSched.ResOvercommitSpecified[krlMem] == TRUE) {
    // Scaling comes last, since the usage above is measured against unscaled memory. Both scaled
    // values are computed before either is stored.
    const int C = KNodeGetOCValue(N, N->CRes.Mem, krlMem);
    const int Av = KNodeGetOCValue(N, N->ARes.Mem, krlMem);
    __KPBSSetInt(N, knaRCMem, C);
    __KPBSSetInt(N, knaRAMem, Av);
  }
  if (KSched.ResOvercommitSpecified[krlSwap] == TRUE) {
    const int C = KNodeGetOCValue(N, N->CRes.Swap, krlSwap);
    const int Av = KNodeGetOCValue(N, N->ARes.Swap, krlSwap);
    __KPBSSetInt(N, knaRCSwap, C);
    __KPBSSetInt(N, knaRASwap, Av);
  }
  return SUCCESS;
}

// -- NUMA and accelerators

struct __kpbsnuma_t {
  const char *Attr;
  const char *GRes;
  bool Total;
};

// Total and available names share one generic resource name, so both lead to the same index:
// totals go to the node's configured counts, available figures to its available counts.
static const __kpbsnuma_t __KPBSNUMA[] = {
  {"total_sockets", "socket", true},        {"total_numa_nodes", "numanode", true},
  {"total_cores", "core", true},            {"total_threads", "thread", true},
  {"available_sockets", "socket", false},   {"available_numa_nodes", "numanode", false},
  {"available_cores", "core", false},       {"available_threads", "thread", false},
};

// Stores one socket, NUMA node, core or thread count. FAILURE also covers attribute names outside
// the table, which the caller may pass freely, as it selects by the prefixes "total_" and
// "available_" alone.
int KPBSNodeProcessNUMAResources(knode_t *N, attrl *AP)
{
  if (N == nullptr || AP == nullptr || AP->name == nullptr)
    return FAILURE;
  const __kpbsnuma_t *E = nullptr;
  for (const __kpbsnuma_t &X : __KPBSNUMA)
    if (strcmp(AP->name, X.Attr) == 0)
      E = &X;
  if (E == nullptr)
    return FAILURE;
  int C = 0;
  if (!__KPBSLeadInt(AP->value, &C))
    return FAILURE;
  const int G = KUMAGetIndex(keGRes, E->GRes, kAdd);
  if (G <= 0)
    return FAILURE;
  // The index may be newly added, so the table bounds and the entry itself are checked before the
  // resource is marked as NUMA.
  if (G <= 511 && G < KGRes.Size && KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr)
    KGRes.GRes[G]->IsNUMA = TRUE;
  if (E->Total) {
    // A total of 0, which is also what a missing value reads as, leaves the configured count
    // alone.
    if (C > 0) {
      KSNLSetCount(&N->CRes.GenericRes, G, C);
      KLOG(7, fPBS, klTRACE3, "setting \"%s\" on node '%s' to '%d'\n", E->GRes, N->Name, C);
    }
    return SUCCESS;
  }
  // An available figure is taken only for a resource with a configured count. For a new node the
  // "total_" attribute therefore has to come before its "available_" partner.
  if (KSNLGetIndexCount(&N->CRes.GenericRes, G) > 0) {
    KSNLSetCount(&N->ARes.GenericRes, G, C);
    KSchedMarkAResReported(N->Index, G);
  }
  return SUCCESS;
}

// Raises the configured count of the named accelerator to the number in Str. A smaller number
// leaves the count as it is: with 4 configured, "2" changes nothing and "6" sets 6. A null Str
// reads as 0, so it just registers the resource name.
int KPBSNodeUpdateAccelerator(const char *Accelerator, knode_t *N, const char *Str)
{
  if (Accelerator == nullptr || N == nullptr)
    return FAILURE;
  const int G = KUMAGetIndex(keGRes, Accelerator, kAdd);
  // Index 0 or below means the name could not be resolved, and the upper limit is the configured
  // maximum of generic resources. Both cases are logged and end in FAILURE.
  if (G <= 0 || G >= KSched.M[kxoxGRes]) {
    KLOGEVENT(KWM_UNABLE_TO_FIND_RESOURCE, Accelerator);
    return FAILURE;
  }
  int C = 0;
  if (!__KPBSLeadInt(Str, &C) || C < 0)
    return FAILURE;
  if (KSNLGetIndexCount(&N->CRes.GenericRes, G) < C)
    KSNLSetCount(&N->CRes.GenericRes, G, C);
  return SUCCESS;
}

// The configured count of accelerator Name on N, without adding the name.
static int __KPBSAccelCount(const knode_t *N, const char *Name)
{
  const int G = KUMAGetIndex(keGRes, Name, kVerify);
  return (G > 0) ? KSNLGetIndexCount(&N->CRes.GenericRes, G) : 0;
}

// "gpu[<n>]" or "mic[<n>]" at the start of Item: the number and the text two characters
// after the "]"; false when the item is malformed.
static bool __KPBSAccelItem(const char *Item, const char *Prefix, int *Num, const char **Rest)
{
  const size_t PL = strlen(Prefix);
  // Asking for a digit right after the bracket rejects "gpu[]" as well as the signs and blanks
  // that strtol would accept.
  if (strncmp(Item, Prefix, PL) != 0 || !isdigit(static_cast<unsigned char>(Item[PL])))
    return false;
  char *End = nullptr;
  errno = 0;
  const long V = strtol(Item + PL, &End, 10);
  if (errno == ERANGE || V < 0 || V > INT_MAX || *End != ']')
    return false;
  *Num = static_cast<int>(V);
  *Rest = (End[1] != '\0') ? End + 2 : End + 1;
  return true;
}

struct __kpbsgpufield_t {
  const char *Prefix;
  const char *Metric; // null: nothing appended
};

// Each prefix includes the "=", so a name that merely begins like another cannot match. gpu_state
// is listed without a metric, so it is recognised and dropped.
static const __kpbsgpufield_t __KPBSGPUFields[] = {
  {"gpu_fan_speed=", "fan"},
  {"gpu_memory_total=", "mem"},
  {"gpu_memory_used=", "usedmem"},
  {"gpu_state=", nullptr},
  {"gpu_utilization=", "util"},
  {"gpu_memory_utilization=", "memutil"},
  {"gpu_ecc_mode=", "ecc"},
  {"gpu_single_bit_ecc_errors=", "ecc1err"},
  {"gpu_double_bit_ecc_errors=", "ecc2err"},
  {"gpu_temperature=", "temp"},
};

// Epoch seconds of a "Thu Aug 22 10:05:07 2013" time stamp; -1 when it cannot be read.
static long __KPBSGPUTimestamp(const char *Text)
{
  static const char *const Months[] = {"january", "february", "march",     "april",
                                       "may",     "june",     "july",      "august",
                                       "september", "october", "november", "december"};
  char WDay[KMAX_NAME] = "", Mon[KMAX_NAME] = "";
  int Day = 0, H = 0, Mi = 0, S = 0, Y = 0;
  // All seven parts must be read. The weekday is parsed only to step over it.
  if (sscanf(Text, "%63s %63s %d %d:%d:%d %d", WDay, Mon, &Day, &H, &Mi, &S, &Y) != 7)
    return -1;
  int M = 1;
  for (int I = 0; I < 12; I++)
    if (strncasecmp(Months[I], Mon, 3) == 0) {
      M = I + 1;
      break;
    }
  char Buf[KMAX_NAME];
  // The time stamp is rebuilt in the layout passed to KUTimeFromString: "Thu Aug 22 10:05:07 2013"
  // becomes "10:05:07_08/22/2013".
  snprintf(Buf, sizeof(Buf), "%02d:%02d:%02d_%02d/%02d/%04d", H, Mi, S, M, Day, Y);
  return KUTimeFromString(Buf);
}

// Turns a GPU status list into one comma-separated metric string and stores it with a single call.
// It needs a configured GPUS count of at least 1, so on a new node the "gpus" attribute must be
// handled before "gpu_status". GPUStr is cut up in place.
int KPBSNodeUpdateGPUGMetrics(knode_t *N, char *GPUStr)
{
  if (N == nullptr || GPUStr == nullptr || __KPBSAccelCount(N, "GPUS") < 1)
    return FAILURE;
  std::string M;
  char *Save = nullptr;
  for (char *Item = strtok_r(GPUStr, ",", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ",", &Save)) {
    if (strncmp(Item, "gpu[", 4) == 0) {
      int Num = 0;
      const char *Rest = nullptr;
      if (!__KPBSAccelItem(Item, "gpu[", &Num, &Rest))
        continue;
      // The fields are copied because they get their own strtok_r pass, with a separate save
      // pointer so that the outer walk over "," is not disturbed. From "gpu[0]=gpu_fan_speed=30
      // %;gpu_temperature=45" the result is "gpu0_fan=30,gpu0_temp=45,".
      std::string Fields = Rest;
      char *FSave = nullptr;
      for (char *F = strtok_r(Fields.data(), ";", &FSave); F != nullptr;
           F = strtok_r(nullptr, ";", &FSave)) {
        for (const __kpbsgpufield_t &G : __KPBSGPUFields) {
          const size_t PL = strlen(G.Prefix);
          if (strncmp(F, G.Prefix, PL) != 0)
            continue;
          if (G.Metric != nullptr) {
            int V = 0;
            // The result can be ignored: text such as "Disabled" and out-of-range numbers both
            // leave V at 0, and the metric is reported with that.
            __KPBSLeadInt(F + PL, &V);
            M += "gpu" + std::to_string(Num) + "_" + G.Metric + "=" + std::to_string(V) + ",";
          }
          break;
        }
      }
    } else if (strncmp(Item, "timestamp=", 10) == 0) {
      const long T = __KPBSGPUTimestamp(Item + 10);
      if (T >= 0)
        M += "gpu_timestamp=" + std::to_string(T) + ",";
    }
  }
  if (!M.empty() && M.back() == ',')
    M.pop_back();
  KNodeSetAttr(N, knaGMetric, (void **)M.c_str(), kdfString, kAdd);
  return SUCCESS;
}

// The MIC counterpart of the GPU reader, with two differences: field names are passed on as they
// come instead of through a table, and each metric is stored by its own call. It requires a
// configured MICS count, and it cuts up Str.
int KPBSNodeUpdateMICGMetrics(knode_t *N, char *Str)
{
  if (N == nullptr || Str == nullptr || __KPBSAccelCount(N, "MICS") <= 0)
    return FAILURE;
  char *Save = nullptr;
  for (char *Item = strtok_r(Str, ",", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ",", &Save)) {
    int Num = 0;
    const char *Rest = nullptr;
    if (!__KPBSAccelItem(Item, "mic[", &Num, &Rest))
      continue;
    std::string Fields = Rest;
    char *FSave = nullptr;
    for (char *F = strtok_r(Fields.data(), ";", &FSave); F != nullptr;
         F = strtok_r(nullptr, ";", &FSave)) {
      char *Eq = strchr(F, '=');
      if (Eq == nullptr)
        continue;
      *Eq = '\0';
      char *End = nullptr;
      errno = 0;
      const double V = strtod(Eq + 1, &End);
      // Only values that are numbers from start to end become metrics, so text fields drop out
      // here. "mic[1]=temp=45" is stored as "mic1_temp=45.000000".
      if (End == Eq + 1 || *End != '\0' || errno != 0)
        continue;
      char Buf[KMAX_LINE];
      snprintf(Buf, sizeof(Buf), "mic%d_%s=%f", Num, F, V);
      KNodeSetAttr(N, knaGMetric, (void **)Buf, kdfString, kAdd);
    }
  }
  return SUCCESS;
}

// -- node load and update

// Applies one job-list token of N; Update selects the update rules.
static void __KPBSNodeJob(knode_t *N, const char *Token, bool Update)
{
  const char *Slash = strchr(Token, '/');
  const std::string ID = std::string((Slash != nullptr) ? Slash + 1 : Token).substr(0, 63);
  kjob_t *J = nullptr;
  const bool Found = (KJobFind(ID.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr);
  if (Update) {
    // On update, a job the scheduler knows but does not hold as starting or running adds neither a
    // task nor processors. On load every listed job counts.
    if (Found && J->State != kjsStarting && J->State != kjsRunning)
      return;
    N->TaskCount++;
    if (Found) {
      int P = (J->Req[0] != nullptr) ? J->Req[0]->DRes.Procs : 1;
      // On update, -1 processors per task stands for the whole node, and anything else below 1
      // counts as 1. The sum is capped at the configured count: with 6 of 8 dedicated, a job of 4
      // brings it to 8.
      P = (P == -1) ? N->CRes.Procs : std::max(1, P);
      N->DRes.Procs = std::min(N->DRes.Procs + P, N->CRes.Procs);
      KLOG(7, fPBS, klTRACE2, "job %s adds %d proc/task to node %s (%d)\n", J->Name, P, N->Name,
           N->DRes.Procs);
      KNLAddNode(&J->NodeList, N, 1, false, nullptr);
    } else {
      KLOG(7, fPBS, klTRACE2, "cannot locate PBS job '%s' (node %s allocated)\n", ID.c_str(),
           N->Name);
      N->DRes.Procs += 1;
    }
  } else {
    N->TaskCount++;
    if (Found) {
      const int P = (J->Req[0] != nullptr) ? J->Req[0]->DRes.Procs : 1;
      N->DRes.Procs += std::max(1, P);
      KNLAddNode(&J->NodeList, N, 1, false, nullptr);
    } else {
      // Unknown jobs are still charged one processor, but the event is held back during iteration
      // 0.
      if (KSched.Iteration > 0)
        KLOGEVENT(KWM_CANNOT_LOCATE_RESOURCE, "PBS job", ID.c_str());
      N->DRes.Procs += 1;
    }
  }
  // Job load only moves a node between idle, active and busy. Down, drained or unknown nodes keep
  // their state whatever jobs are listed.
  if (N->State != knsIdle && N->State != knsActive)
    return;
  const KResourceAvailabilityPolicyEnum Pol = KPar[0].NAvailPolicy[krProc];
  const bool D = (Pol == krapDedicated || Pol == krapCombined);
  const bool U = (Pol == krapUtilized || Pol == krapCombined);
  // On update URes.Procs is compared in hundreds: with 4 configured processors, 399 gives 3 and
  // the node is active, while 400 gives 4 and it is busy. On load the value is used directly.
  const int u = Update ? N->URes.Procs / 100 : N->URes.Procs;
  const bool UsedSome = Update ? N->URes.Procs > 99 : N->URes.Procs > 0;
  KNodeStateEnum New = N->State;
  if ((D && N->DRes.Procs >= N->CRes.Procs) || (U && u >= N->CRes.Procs))
    New = knsBusy;
  else if ((D && N->DRes.Procs > 0) || (U && UsedSome))
    New = knsActive;
  if (New != N->State) {
    KLOG(7, fPBS, klTRACE2,
         "adjusted node %s from state %s to %s (DRes.Procs: %d  CRes.Procs: %d)\n", N->Name,
         KNodeState[N->State], KNodeState[New], N->DRes.Procs, N->CRes.Procs);
    // The expected state moves together with the state, so this change is not taken for a mismatch
    // by the synchronisation at the end of __KPBSNodeApply.
    N->State = New;
    N->EState = New;
  }
}

static void __KPBSNodeJobs(knode_t *N, const char *Value, bool Update)
{
  std::string Copy = std::string((Value != nullptr) ? Value : "").substr(0, 65536);
  KLOG(7, fPBS, klTRACE3, "node %s has joblist '%s'\n", N->Name, Copy.c_str());
  // Dedicated processors are rebuilt from this list, so they start at 0; otherwise each update
  // would add the same jobs again.
  N->DRes.Procs = 0;
  char *Save = nullptr;
  for (char *T = strtok_r(Copy.data(), ", \t", &Save); T != nullptr;
       T = strtok_r(nullptr, ", \t", &Save))
    __KPBSNodeJob(N, T, Update);
}

static void __KPBSNodeProcs(knode_t *N, const char *Value, const krm_t *R)
{
  int n = 0;
  if (bmisset(&R->Flags, krmfIgnNP) || !__KPBSLeadInt(Value, &n))
    return;
  // With a resource index set on the manager, np configures that generic resource instead of
  // processors. An np of 8 and a multiplier of 2.5 give 20; fractions are cut off.
  if (R->VPGResIndex != 0) {
    KSNLSetCount(&N->CRes.GenericRes, R->VPGResIndex,
                 static_cast<int>(static_cast<double>(n) * R->VPGResMultiplier));
    return;
  }
  KPBSNodeUpdateProcs(N, n);
}

static void __KPBSNodeQueue(knode_t *N, const char *Value)
{
  kclass_t *C = nullptr;
  if (Value == nullptr || KClassAdd(Value, &C) == FAILURE || C == nullptr)
    return;
  bmunset(&C->Flags, kcfRemote);
  C->IsPrivate = TRUE;
  // The queue replaces the node's classes: the set is emptied first, so only this class remains.
  bmclear(&N->Classes);
  bmset(&N->Classes, C->Index);
  KLOG(7, fPBS, klTRACE3, "clearing classes on node '%s and adding class '%s'\n", N->Name,
       C->Name);
}

static void __KPBSNodeResAvail(knode_t *N, const attrl *A, bool Update)
{
  if (A->resource == nullptr)
    return;
  const char *Res = A->resource, *V = A->value;
  int MB = 0;
  if (strcmp(Res, "mem") == 0) {
    if (V != nullptr && __KPBSMB(V, &MB)) {
      __KPBSSetInt(N, knaRCMem, MB);
      // Available memory is lowered to the new configured size when it exceeds it, but never
      // raised: 3000 available with 2048 configured becomes 2048. Swap below follows the same
      // rule.
      __KPBSSetInt(N, knaRAMem, std::min(N->ARes.Mem, MB));
    }
  } else if (strcmp(Res, "vmem") == 0) {
    if (V != nullptr && __KPBSMB(V, &MB)) {
      __KPBSSetInt(N, knaRCSwap, MB);
      __KPBSSetInt(N, knaRASwap, std::min(N->ARes.Swap, MB));
    }
  } else if (Update && strcmp(Res, "ncpus") == 0) {
    int P = 0;
    if (V != nullptr && __KPBSLeadInt(V, &P))
      N->CRes.Procs = P;
  } else if (V != nullptr && strcmp(V, "True") == 0) {
    // A boolean resource whose value is exactly "True" is treated as a node feature named after
    // the resource.
    KNodeProcessRMFeatureString(N, Res);
  }
}

// "gres:<name>" = count: the configured count of that generic resource.
static void __KPBSNodeGRes(knode_t *N, const char *Name, const char *Value)
{
  int C = 0;
  if (!__KPBSLeadInt(Value, &C))
    return;
  const int G = KUMAGetIndex(keGRes, Name, kAdd);
  if (G > 0)
    KSNLSetCount(&N->CRes.GenericRes, G, C);
}

// Fills gaps in disk, memory, swap and operating system so that later code does not meet a node
// with zero capacity. A figure below 1 counts as not reported: with 500 configured and 0
// available, the disk is taken as fully available, and with neither known both become 1.
static void __KPBSNodeDefaults(knode_t *N)
{
  if (N->ARes.Disk < 1) {
    if (N->CRes.Disk >= 1)
      N->ARes.Disk = N->CRes.Disk;
    else
      N->ARes.Disk = N->CRes.Disk = 1;
  } else if (N->CRes.Disk < 1) {
    N->CRes.Disk = N->ARes.Disk;
  }
  if (N->CRes.Mem < 1) {
    __KPBSSetInt(N, knaRAMem, 1);
    __KPBSSetInt(N, knaRCMem, 1);
  } else if (N->ARes.Mem < 1) {
    __KPBSSetInt(N, knaRAMem, N->CRes.Mem);
  }
  if (N->CRes.Swap < 1) {
    __KPBSSetInt(N, knaRASwap, std::max(N->ARes.Mem, 10));
    __KPBSSetInt(N, knaRCSwap, std::max(N->CRes.Mem, 10));
  } else if (N->ARes.Swap < 1) {
    __KPBSSetInt(N, knaRASwap, N->CRes.Swap);
  }
  if (N->ActiveOS == 0)
    N->ActiveOS = KUMAGetIndex(keOpsys, "DEFAULT", kAdd);
}

// Shared body of load and update. The caller must have set N->State beforehand: here it is read,
// and only the job list can shift it. The order is the daemon status, then defaults for what it
// left out, then the server's attributes, which can override both, and last the values that depend
// on the whole list.
static int __KPBSNodeApply(knode_t *N, batch_status *PNode, krm_t *R, bool Update)
{
  if (N == nullptr || PNode == nullptr || R == nullptr)
    return FAILURE;
  const unsigned long Now = static_cast<unsigned long>(KUSchedClock());
  if (Update) {
    N->ATime = N->MTime = Now;
    if (N->RM != R)
      KNodeAddRM(N, R);
    N->RM = R;
  } else {
    N->CTime = N->ATime = N->MTime = Now;
    KNodeAddRM(N, R);
  }
  // __KPBSNodeJob only counts upwards, so the count has to restart before the job list is read.
  N->TaskCount = 0;
  if (R->PBS.S3IsEnabled == TRUE) {
    for (const attrl *A = PNode->attribs; A != nullptr; A = A->next)
      if (A->name != nullptr && strcmp(A->name, "status") == 0) {
        if (A->value != nullptr) {
          // The status reader writes into its argument, so it gets a copy and the server's
          // attribute stays intact. Only the first "status" attribute is used.
          std::string S = A->value;
          __KPBSIGetS3Status(N, S.data(), bmisset(&R->Flags, krmfIgnOS) ? (1 << 1) : 0, R);
        }
        break;
      }
  }
  __KPBSNodeDefaults(N);
  bool SeenID = false, SeenTTL = false, SeenACL = false;

  // Attributes are applied in the order of the list, so one that relies on an earlier one, such as
  // "gpu_status" on "gpus", sees only what has been set by then.
  for (attrl *A = PNode->attribs; A != nullptr; A = A->next) {
    if (A->name == nullptr)
      continue;
    const char *Name = A->name, *V = A->value;
    if (Update)
      KLOG(7, fPBS, klTRACE3, "node %s has attr '%s' with value '%s'\n", N->Name, Name,
           (V != nullptr) ? V : "");
    else
      KLOG(7, fPBS, klTRACE3, "loading PBS node attribute '%s'  value: '%s'  (r: %s)\n", Name,
           (V != nullptr) ? V : "", (A->resource != nullptr) ? A->resource : "");
    if (strcmp(Name, "jobs") == 0) {
      __KPBSNodeJobs(N, V, Update);
    } else if (strcmp(Name, "properties") == 0) {
      KNodeProcessRMFeatureString(N, (V != nullptr) ? V : "");
    } else if (strcmp(Name, "np") == 0) {
      if (!Update) {
        __KPBSNodeProcs(N, V, R);
      } else if (!bmisset(&R->Flags, krmfIgnNP) && V != nullptr) {
        int P = 0;
        if (__KPBSLeadInt(V, &P))
          KPBSNodeUpdateProcs(N, P);
      }
    } else if (strcmp(Name, "gpus") == 0) {
      if (!Update || V != nullptr)
        KPBSNodeUpdateAccelerator("GPUS", N, V);
    } else if (strcmp(Name, "mics") == 0) {
      if (!Update || V != nullptr)
        KPBSNodeUpdateAccelerator("MICS", N, V);
    } else if (strcmp(Name, "gpu_status") == 0) {
      if (bmisset(&R->Flags, krmfRecordGPUMetrics) && V != nullptr) {
        std::string S = V;
        KPBSNodeUpdateGPUGMetrics(N, S.data());
      }
    } else if (strcmp(Name, "mic_status") == 0) {
      if (bmisset(&R->Flags, krmfRecordMICMetrics) && V != nullptr) {
        std::string S = V;
        KPBSNodeUpdateMICGMetrics(N, S.data());
      }
    } else if (strcmp(Name, "queue") == 0) {
      if (!Update)
        __KPBSNodeQueue(N, V);
    } else if (strcmp(Name, "requestid") == 0) {
      KNodeSetAttr(N, knaRequestID, (void **)V, kdfString, kSet);
      SeenID = true;
    } else if (strcmp(Name, "TTL") == 0) {
      KNodeSetAttr(N, knaTTL, (void **)V, kdfString, kSet);
      SeenTTL = true;
    } else if (strcmp(Name, "acl") == 0) {
      KNodeSetAttr(N, knaACL, (void **)V, kdfString, kSet);
      SeenACL = true;
    } else if (strcmp(Name, "resources_available") == 0) {
      __KPBSNodeResAvail(N, A, Update);
    } else if (strncmp(Name, "total_", 6) == 0 || strncmp(Name, "available_", 10) == 0) {
      KPBSNodeProcessNUMAResources(N, A);
    } else if (strncasecmp(Name, "features", 8) == 0) {
      KNodeProcessRMFeatureString(N, (V != nullptr) ? V : "");
    } else if (strncasecmp(Name, "gmetric:", 8) == 0) {
      const std::string M = std::string(Name + 8) + "=" + ((V != nullptr) ? V : "");
      KNodeSetAttr(N, knaGMetric, (void **)M.c_str(), kdfString, kAdd);
    } else if (strncasecmp(Name, "varattr:", 8) == 0) {
      N->AttrList.emplace(Name + 8, (V != nullptr) ? V : "");
    } else if (strncasecmp(Name, "gres:", 5) == 0) {
      __KPBSNodeGRes(N, Name + 5, V);
    }
  }

  // Done after the loop because both the state and the processor count may have changed in it.
  // Idle nodes offer everything, active nodes keep their available figure, and nodes in other
  // states offer nothing.
  if (N->State == knsIdle)
    N->ARes.Procs = N->CRes.Procs;
  else if (N->State != knsActive)
    N->ARes.Procs = 0;
  if (Update) {
    // An attribute that is missing from an update has been withdrawn, so the stored time to live,
    // request ID and access list are reset instead of keeping old values.
    if (!SeenTTL) {
      unsigned long Zero = 0;
      KNodeSetAttr(N, knaTTL, (void **)&Zero, kdfMulong, kSet);
    }
    if (!SeenID)
      KNodeSetAttr(N, knaRequestID, (void **)"", kdfString, kSet);
    if (!SeenACL)
      KNodeSetAttr(N, knaACL, (void **)"", kdfString, kSet);
    if (!bmisset(&KSched.Flags, kschedfNoClassUpdate))
      KPBSLoadQueueInfo(R, N, TRUE, nullptr, nullptr);
  }
  if (N->State == knsNone)
    KLOGEVENT(KWM_NODE_UNUSABLE_BAD_STATE, N->Name);
  if (!Update)
    KLocalNodeInit(N);
  // A differing expected state is tolerated until SyncDeadLine has passed; after that the reported
  // state is accepted as the expected one.
  if (Update && N->EState != N->State && N->SyncDeadLine < static_cast<unsigned long>(KUSchedClock())) {
    KLOG(7, fPBS, klTRACE2, "synchronizing node '%s' to expected state '%s' (expected state was '%s')\n",
         N->Name, KNodeState[N->State], KNodeState[N->EState]);
    N->EState = N->State;
  }
  KLOG(7, fPBS, klTRACE2, "node[%d] '%s' C/A/D procs:  %d/%d/%d\n", N->Index, N->Name,
       N->CRes.Procs, N->ARes.Procs, N->DRes.Procs);
  return SUCCESS;
}

// The state and flag arguments are unnamed and have no effect here; the state used is the one
// already in N.
int KPBSNodeLoad(knode_t *N, batch_status *PNode, KNodeStateEnum, kbool_t, krm_t *R)
{
  return __KPBSNodeApply(N, PNode, R, false);
}

int KPBSNodeUpdate(knode_t *N, batch_status *PNode, KNodeStateEnum, kbool_t, krm_t *R)
{
  return __KPBSNodeApply(N, PNode, R, true);
}
