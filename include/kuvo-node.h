// Nodes: resources, ranges, load, states, the node record and node lists.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-acl.h"
#include "kuvo-sched.h"

struct krm_t;
struct krsv_t;

// ---------------------------------------------------------------------------------------
// Nodes (node)
// ---------------------------------------------------------------------------------------

#define KMAX_RESTYPE 10 // resource types (KResourceTypeEnum) of per-resource arrays

// Resource types of per-resource arrays (names: KResourceType).
enum KResourceTypeEnum {
  krNONE = 0,
  krNode,
  krProc,
  krMem,
  krSwap,
  krDisk,
  krAMem,
  krASwap,
  krDProcs,
  krGRes,
  krLAST
};

// How a node's availability is judged per resource (names: KNAvailPolicy).
enum KResourceAvailabilityPolicyEnum {
  krapNONE = 0,
  krapCombined,
  krapDedicated,
  krapUtilized,
  krapLAST
};

// Per-generic-resource counts, one per registry slot (KGRes), with a cached total. An
// absent array reads as all zeros; slot 0 is never written. Owns its array: copies copy
// the counts.
struct ksnl_t {
  int *count = nullptr; // owned; KGRes.Size counts; null until the first count is set
  int size = 0;         // entries at count; 0 while absent
  int sum = 0;          // total of the counts

  ksnl_t() = default;
  ~ksnl_t();
  ksnl_t(const ksnl_t &rhs);
  ksnl_t &operator=(const ksnl_t &rhs);

  int Init();                         // absent/0/0 without freeing; SUCCESS
  int Free();                         // releases the array; absent/0/0; SUCCESS
  int Clear();                        // as Free
  int Alloc();                        // registry-capacity zeroed counts; FAILURE when out of memory
  int GetIndexCount(int Index) const; // 0 for an absent array or an index beyond it
  int SetCount(int Index, int Count); // allocates on first use; saturating sum; FAILURE for a bad index
  int GetSum() const;                 // the cached total
  int RefreshTotal();                 // recomputes the cached total; SUCCESS
  int GetDataSize() const;            // entries held; 0 while absent
  int Size() const;                   // registered names from slot 1, bounded by the entries held
  bool IsEmpty() const;               // absent, or every count 0
  int Copy(const ksnl_t &SrcN);       // deep copy; an empty source frees this one
  int HowManyFit(const ksnl_t *Avail, int *CPtr) const; // times this per-task vector fits Avail
  // Text form into String (emptied first); see KSNL.h for the three forms.
  int ToString(const ksnl_t *Second, const char *DString, std::string *String, int TC = 1) const;
};

// An amount of consumable resources; memory sizes in megabytes; -1 means all of the node's.
struct kcres_t {
  int Procs = 0;
  int Mem = 0;
  int Swap = 0;
  int Disk = 0;
  kbool_t GResSpecified = FALSE; // generic resources were given explicitly in the request
  ksnl_t GenericRes;             // generic-resource counts by registry slot
};

// What one job or reservation weighs against the policy limits, one count per limit kind
// (include/KPolicy.h). A fresh record counts nothing.
struct kpc_t {
  long Job = 0;      // 1 for a job or reservation
  long Node = 0;     // nodes
  long PE = 0;       // processor equivalents
  long Proc = 0;     // processors
  long PS = 0;       // processor-seconds (node-seconds for whole-node jobs, see KPCFromJob)
  long WC = 0;       // wall-clock seconds
  long Mem = 0;      // memory, MB
  long ArrayJob = 0; // 1 for an array job, else 0
  ksnl_t GRes;       // count per generic-resource slot, with its running sum
};

// Why a node cannot serve a requirement (names: KAllocRejType).
enum KAllocRejEnum {
  karNONE = 0, karAccount, karACL, karArch, karAMWait, karClass, karCorruption, karCPU,
  karData, karDependency, karDisk, karDynamicConfig, karEState, karFairShare, karFeatures,
  karGRes, karGroup, karHold, karHostList, karLocality, karMemory, karNodeCount, karNodePolicy,
  karNodeSet, karNoSubmit, karOpsys, karPartition, karPolicy, karPool, karPriority, karQOS,
  karReleaseTime, karRM, karState, karSwap, karSystemLimits, karTaskCount, karTime, karUser,
  karReqAttrs, karVM, karLAST
};

#define KMAX_RANGE 2048          // entries of a range list, its terminator included
#define KRANGE_INFINITY 2140000000UL // an end time that never comes

// One time range of a range list: a caller-owned array of KMAX_RANGE entries, sorted, not
// overlapping (touching allowed), boundaries inclusive; the first ETime of 0 ends the list.
struct krange_t {
  unsigned long STime; // epoch seconds
  unsigned long ETime; // epoch seconds; 0 ends the list; KRANGE_INFINITY = no end
  int TC;              // tasks available during the range
  int NC;              // nodes during the range
};

// Event kinds of a range event list.
enum KREEnum { kreNONE = 0, kreStart, kreEnd, kreInstant };

// One element of a range event list; elements are owned by the list head.
struct krl_t {
  long Time;            // epoch seconds
  unsigned short Type;  // KREEnum
  int TC;               // tasks; 0 in the lists built from two range lists
  krl_t *Next;          // owned; null ends the list
};

#define KMAX_FSYS 32 // file-system slots of a node

// A node's file systems; slots end at the first without a name.
struct kfsys_t {
  int BestFS = 0;                 // slot of the preferred file system
  char *Name[KMAX_FSYS] = {};     // owned names; null ends the list
  int RJCount[KMAX_FSYS] = {};    // reading jobs
  int WJCount[KMAX_FSYS] = {};    // writing jobs
  int OJCount[KMAX_FSYS] = {};    // other jobs
  int CSize[KMAX_FSYS] = {};      // configured size, MB
  int ASize[KMAX_FSYS] = {};      // available size, MB
  double CMaxIO[KMAX_FSYS] = {};  // configured I/O limit
  double AIO[KMAX_FSYS] = {};     // I/O in use
};

// One generic-metric requirement of a job requirement.
struct kgmreq_t {
  int GMIndex = 0;                // metric slot
  char GMVal[64] = {};            // value to compare with; "" = any reported value
  KCompEnum GMComp = kcmpNONE;    // comparison
};

// One entry of a node's operating-system list.
struct knodea_s {
  int AIndex;      // operating-system name index; 0 or less ends the list
  long CfgTime;    // seconds provisioning to this OS takes; 0 or less = not given
  kbitmap_t Flags;
  knodea_s *Next;
};

// Node attributes (names: KNodeAttr, the keys of NODECFG lines, node XML and checkpoint
// records, resource-manager reports and client node commands).
enum KNodeAttrEnum {
  knaNONE = 0, // "[NONE]"
  knaAccess = 1, // "ACCESS"
  knaAccountList = 2, // "ACCOUNTLIST"
  knaACL = 3, // "ACL"
  knaAvlGRes = 4, // "AGRES"
  knaAllocRes = 5, // "ALLOCRES"
  knaAllocURL = 6, // "ALLOCURL"
  knaArch = 7, // "ARCH"
  knaAvlClass = 8, // "AVLCLASS"
  knaAvlMemW = 9, // "AVLMEMWEIGHT"
  knaAvlProcW = 10, // "AVLPROCWEIGHT"
  knaAvlTime = 11, // "AVLTIME"
  knaCCodeFailure = 12, // "CCODEFAILURE"
  knaCCodeSample = 13, // "CCODESAMPLE"
  knaCfgClass = 14, // "CFGCLASS"
  knaCfgDiskW = 15, // "CFGDISKWEIGHT"
  knaCfgMemW = 16, // "CFGMEMWEIGHT"
  knaCfgProcW = 17, // "CFGPROCWEIGHT"
  knaCfgSwapW = 18, // "CFGSWAPWEIGHT"
  knaCfgGRes = 19, // "GRES"
  knaChargeRate = 20, // "CHARGERATE"
  knaClassList = 21, // "CLASSLIST"
  knaComment = 22, // "COMMENT"
  knaCPUClock = 23, // "CPUCLOCK"
  knaDedGRes = 24, // "DEDGRES"
  knaDynamicPriority = 25, // "DYNAMICPRIORITY"
  knaEnableProfiling = 26, // "ENABLEPROFILING"
  knaExtLoad = 27, // "EXTLOAD"
  knaFailure = 28, // "FAILURE"
  knaFeatures = 29, // "FEATURES"
  knaFlags = 30, // "FLAGS"
  knaGEvent = 31, // "GEVENT"
  knaGMetric = 32, // "GMETRIC"
  knaGroupList = 33, // "GROUPLIST"
  knaHopCount = 34, // "HOPCOUNT"
  knaHVType = 35, // "HVTYPE"
  knaIndex = 36, // "INDEX"
  knaIsDeleted = 37, // "ISDELETED"
  knaJobList = 38, // "JOBLIST"
  knaJPriorityAccess = 39, // "JOBPRIORITYACCESS"
  knaJTemplateList = 40, // "JTEMPLATELIST"
  knaKbdDetectPolicy = 41, // "KBDDETECTPOLICY"
  knaKbdIdleTime = 42, // "KBDIDLETIME"
  knaLastUpdateTime = 43, // "LASTUPDATETIME"
  knaLoad = 44, // "LOAD"
  knaLoadW = 45, // "LOADWEIGHT"
  knaLocation = 46, // "LOCATION"
  knaMaxJob = 47, // "MAXJOB"
  knaMaxJobPerAcct = 48, // "MAXJOBPERACCT"
  knaMaxJobPerGroup = 49, // "MAXJOBPERGROUP"
  knaMaxJobPerUser = 50, // "MAXJOBPERUSER"
  knaMaxLoad = 51, // "MAXLOAD"
  knaMaxPE = 52, // "MAXPE"
  knaMaxPEPerJob = 53, // "MAXPEPERJOB"
  knaMaxProc = 54, // "MAXPROC"
  knaMaxProcPerAcct = 55, // "MAXPROCPERACCT"
  knaMaxProcPerClass = 56, // "MAXPROCPERCLASS"
  knaMaxProcPerGroup = 57, // "MAXPROCPERGROUP"
  knaMaxProcPerUser = 58, // "MAXPROCPERUSER"
  knaMaxWatts = 59, // "MAXWATTS"
  knaMaxWCLimitPerJob = 60, // "MAXWCLIMITPERJOB"
  knaMessages = 61, // "MESSAGES"
  knaMinPreemptLoad = 62, // "MINPREEMPTLOAD"
  knaMinResumeKbdIdleTime = 63, // "MINRESUMEKBDIDLETIME"
  knaNetAddr = 64, // "NETADDR"
  knaNodeAvailPolicy = 65, // "NODEAVAILABILITYPOLICY"
  knaNodeID = 66, // "NODEID"
  knaNodeIndex = 67, // "NODEINDEX"
  knaNodeState = 68, // "NODESTATE"
  knaNodeSubState = 69, // "NODESUBSTATE"
  knaNodeType = 70, // "NODETYPE"
  knaOldMessages = 71, // "OLDMESSAGE"
  knaOperations = 72, // "OPERATIONS"
  knaOS = 73, // "OS"
  knaOSList = 74, // "OSLIST"
  knaResOvercommitFactor = 75, // "OVERCOMMIT"
  knaResOvercommitThreshold = 76, // "VMOCTHRESHOLD"
  knaOwner = 77, // "OWNER"
  knaPartition = 78, // "PARTITION"
  knaPowerIsEnabled = 79, // "POWER"
  knaPowerPolicy = 80, // "POWERPOLICY"
  knaPowerSelectState = 81, // "POWERSELECTSTATE"
  knaPowerState = 82, // "POWERSTATE"
  knaPreemptMaxCPULoad = 83, // "PREEMPTMAXCPULOAD"
  knaPreemptMinMemAvail = 84, // "PREEMPTMINMEMAVAIL"
  knaPreemptPolicy = 85, // "PREEMPTPOLICY"
  knaPrioF = 86, // "PRIORITYF"
  knaPriority = 87, // "PRIORITY"
  knaPrioW = 88, // "PRIOWEIGHT"
  knaProcSpeed = 89, // "PROCSPEED"
  knaProvData = 90, // "PROVDATA"
  knaProvRM = 91, // "PROVRM"
  knaQOSList = 92, // "QOSLIST"
  knaRack = 93, // "RACK"
  knaRADisk = 94, // "RADISK"
  knaRAMem = 95, // "RAMEM"
  knaRAProc = 96, // "RAPROC"
  knaRASwap = 97, // "RASWAP"
  knaRCDisk = 98, // "RCDISK"
  knaRCMem = 99, // "RCMEM"
  knaRCProc = 100, // "RCPROC"
  knaRCSwap = 101, // "RCSWAP"
  knaRDDisk = 102, // "RDDISK"
  knaRDMem = 103, // "RDMEM"
  knaRDProc = 104, // "RDPROC"
  knaRDSwap = 105, // "RDSWAP"
  knaRequestID = 106, // "REQUESTID"
  knaRsvCount = 107, // "RESCOUNT"
  knaRsvList = 108, // "RSVLIST"
  knaRMList = 109, // "RMACCESSLIST"
  knaRMMessage = 110, // "RMMESSAGE"
  knaRUMem = 111, // "RUMEM"
  knaSize = 112, // "SIZE"
  knaSlot = 113, // "SLOT"
  knaSpeed = 114, // "SPEED"
  knaSpeedW = 115, // "SPEEDWEIGHT"
  knaStatATime = 116, // "STATACTIVETIME"
  knaStatMTime = 117, // "STATMODIFYTIME"
  knaStatTTime = 118, // "STATTOTALTIME"
  knaStatUTime = 119, // "STATUPTIME"
  knaTaskCount = 120, // "TASKCOUNT"
  knaTrigger = 121, // "TRIGGER"
  knaTTL = 122, // "TTL"
  knaUsageW = 123, // "USAGEWEIGHT"
  knaUserList = 124, // "USERLIST"
  knaVariables = 125, // "VARIABLE"
  knaVMOSList = 126, // "VMOSLIST"
  knaVarAttr = 127, // "VARATTR"
  knaLAST = 128
};

// Internal node flags (bits of knode_t::IFlags); the values the checkpoint reads so far.
enum KNodeIFlagEnum {
  knifNONE = 0,
  knifLoadedFromCP,    // read from the checkpoint
  knifVMEnabled,       // may host virtual machines
  knifRMReportsWatts,  // a resource manager reports the power drawn
  knifRMReportsPower,  // a resource manager reports the power state
  knifPurge,           // removed at the end of the iteration
  knifMemOverride,     // configured memory overrides the reported one
  knifSwapOverride,    // configured swap overrides the reported one
  knifCanModifyOS,     // the operating system may be changed
  knifCanModifyPower,  // the power state may be changed
  knifIsVM,            // a virtual machine
  knifKbdDrainActive,  // drained for keyboard activity
  knifIsPref,          // preferred for the job being placed
  knifIsNew,           // added in this iteration
  knifIsDeleted,       // removed; no longer saved
  knifSrcVMMigrate,    // source of a virtual-machine migration
  knifMultiComputeRM,  // reported by more than one compute manager
  knifRMClassUpdate,   // classes reported by a resource manager
  knifRMDetected,      // a resource manager reports the node; it writes its own checkpoint record
  knifRTableFull,      // its reservation table is full
  knifIsTemp,          // a temporary record, never a partition member
  knifLAST
};

// Administrative node flags (bits of knode_t::Flags; names: KNodeFlags).
enum KNodeFlagEnum {
  knfNONE = 0,
  knfGlobalVars,     // "globalvars"
  knfNoVMMigrations, // "novmmigrations"
  knfNoIdlePurge,    // "noidlepurge"
  knfLAST
};

// Power states (names: KPowerState).
enum KPowerStateEnum { kpowNONE = 0, kpowOff, kpowOn, kpowLAST };

// Power policies (names: KPowerPolicy).
enum KPowerPolicyEnum { kpowpNONE = 0, kpowpGreen, kpowpOnDemand, kpowpStatic, kpowpLAST };

// Keyboard-activity policies (names: KNodeKbdDetectPolicy).
enum KNodeKbdDetectPolicyEnum { knkdpNONE = 0, knkdpDrain, knkdpPreempt, knkdpLAST };

// A node's generic-metric values, made on first use (KNodeInitXLoad); owned by the node.
struct kxload_t {
  kgmetric_t **GMetric = nullptr; // owned: one record per generic-metric slot (KGMetricCreate)
  kbitmap_t RMSetBM;              // resource managers that set metrics of the node
  // Set through KXLoadSetRMBit: the record is in the count of reporting records (KNodeXLoad.h).
  bool RMCounted = false;
  bool OnNode = false; // made for a node (KNodeInitXLoad, KXLoadCopy): its destroy is counted
};

// Per-credential limits and preemption settings of a node; made zeroed on first use.
struct knpolicy_t {
  int MaxJobPerUser = 0, MaxProcPerUser = 0, MaxJobPerGroup = 0, MaxProcPerGroup = 0;
  int MaxProcPerClass = 0;
  double MaxPEPerJob = 0.0;      // processor equivalents; a "%" value is stored as a fraction
  KPreemptPolicyEnum PreemptPolicy = (KPreemptPolicyEnum)0;
  int MaxProcPerJob = 0;
  double PreemptMaxCPULoad = 0.0, PreemptMinMemAvail = 0.0;
};

// Usage and hard limits of a node by KActivePolicyTypeEnum.
struct knode_limits_t {
  unsigned long Usage[10] = {};
  long HLimit[10] = {}; // 0 = no limit
};

// Node states (names: KNodeState).
enum KNodeStateEnum {
  knsNONE = 0, // "NONE"
  knsNone,     // "None"
  knsDown,     // "Down"
  knsIdle,     // "Idle"
  knsBusy,     // "Busy"
  knsActive,   // "Running"
  knsDrained,  // "Drained"
  knsDraining, // "Draining"
  knsFlush,    // "Flush"
  knsReserved, // "Reserved"
  knsUnknown,  // "Unknown"
  knsUp,       // "Up"
  knsLAST
};

// A node's affinity for a job or reservation (names: KAffinityType).
enum KNodeAffinityTypeEnum {
  knmUnavailable = 0,  // "unavailable"
  knmRequired,         // "required"
  knmPositiveAffinity, // "positive"
  knmNeutralAffinity,  // "neutral"
  knmNegativeAffinity, // "negative"
  knmPreemptible,      // "preemptible"
  knmNONE              // "[NONE]"
};

// Kinds of nodes (names: KNodeResourceType).
enum KNodeResourceTypeEnum {
  knrtNONE = 0,
  knrtCompute, // "Compute"
  knrtNetwork, // "Network"
  knrtStorage, // "Storage"
  knrtLicense, // "License"
  knrtLAST
};

// Why a dynamic node is retired (texts: KDNRetireReason).
enum KDynamicNodeRetireReasonEnum {
  kdnrrNONE = 0,
  kdnrrTTLExpired, // "node removed due to expired TTL"
  kdnrrAWOL,       // "node removed because the RM did not report it in the cluster query"
  kdnrrDeleted,    // "node removed by knodectl -d"
  kdnrrLAST
};

// How a node leaves the table (names: KNodeDestroyPolicy).
enum KNodeDestroyPolicyEnum {
  kndpNONE = 0,
  kndpAdmin, // "ADMIN"
  kndpDrain, // "DRAIN"
  kndpHard,  // "HARD"
  kndpSoft,  // "SOFT"
  kndpLAST
};

// One reservation event of a node: the start or the end of a reservation's hold on it. Events
// in a list (a node's RE, the global KRE) are allocated one by one and owned by the list;
// whoever erases one deletes it. Flat arrays of events end with one whose Type is 0.
struct kre_t {
  long Time = 0;               // epoch seconds of the event; its key in the list
  short Type = 0;              // kreStart (1): the hold begins; kreEnd (2): it ends; 0 = none
  int TC = 0;                  // tasks the reservation holds on the node
  kcres_t BRes;                // resources blocked per task (the reservation's DRes)
  unsigned char HasCachedRsv = 0; // TRUE when CachedRsv holds the reservation
  krsv_t *CachedRsv = nullptr; // borrowed; counted in its CacheRefCount; null = not cached
  char RsvName[KMAX_NAME + 1] = {}; // reservation name, the whole 64 characters
};

// A list of reservation events by time; equal times keep their insertion order. Owns the
// events it holds.
typedef std::multimap<long, kre_t *> RsvEventList;

#define KMAX_NODE_RM 32 // resource managers a node keeps a state and a message for

// Usage statistics of a node or of one of its profile intervals. Owns StatXLoad and the
// three resource lists; the interval array IStat belongs to the profile code as in kust_t.
// A copy gets its own StatXLoad and lists and no interval array; a move takes both.
struct knust_t {
  int Index = 0;            // slot in the owner's interval array
  KXMLOTypeEnum OType{};    // object type of the owner
  unsigned long StartTime = 0; // start of the period
  long Duration = 0;        // interval length, seconds
  int IterationCount = 0;   // iterations accounted
  KNodeCatEnum SCat{};      // category as the scheduler assesses it
  KNodeCatEnum RCat{};      // category as the resource manager reports it
  KNodeCatEnum Cat{};       // current category
  int AProc = 0;            // available processors
  int CProc = 0;            // configured processors
  int DProc = 0;            // dedicated processors
  KNodeStateEnum NState{};  // node state
  int CPUFreq = 0;          // current CPU clock, MHz; 15 and below = unset
  int CPUMinFreq = 0;       // minimum CPU clock; same rule
  int CPUMaxFreq = 0;       // maximum CPU clock; same rule
  double CPULoad = 0;       // CPU load
  double MaxCPULoad = 0;    // highest CPU load of the period
  double MinCPULoad = 0;    // lowest CPU load of the period
  int UMem = 0;             // memory in use, MB
  int MaxMem = 0;           // highest memory in use
  int MinMem = 0;           // lowest memory in use
  int StartJC = 0;          // jobs started on the node
  int FailureJC = 0;        // jobs that failed on the node
  unsigned long Queuetime = 0; // queue times of jobs started on the node, summed
  double XFactor = 0;       // expansion factors, summed
  ksnl_t CGRes;             // configured generic resources
  ksnl_t AGRes;             // available generic resources
  ksnl_t DGRes;             // dedicated generic resources
  double *StatXLoad = nullptr; // owned; one value per generic-metric slot; null = none
  unsigned char IsProfile = 0; // TRUE on a profile-interval record
  int IStatCount = 0;       // intervals in use; on element 0 of an array also its capacity
  knust_t **IStat = nullptr;   // owned (profile code); interval records; null = none
  unsigned long FCurrentTime = 0; // start of the current 900-second failure slot
  int FCount[16] = {};      // node failures in windows of 2^i slots
  int OFCount[16] = {};     // the counts of the previous window of each length
  int SuccessiveJobFailures = 0; // consecutive job failures

  knust_t() = default;
  ~knust_t();
  knust_t(const knust_t &Src);
  knust_t &operator=(const knust_t &Src);
  knust_t(knust_t &&Src) noexcept;
  knust_t &operator=(knust_t &&Src) noexcept;

  // As kust_t::InitXLoad.
  int InitXLoad();
};

// The jobs on a node: job name -> tasks, in name order, as a std::map whose every change of
// content takes a new stamp, so that one record's map read at two times under one stamp
// holds the same entries (the cluster pass keeps what it last made of each map by it).
// The cluster pass's job-map check (per slot, up to 16 entries) and the access-policy lines
// (per slot, up to 14 job records) skip the map while its stamp is the one they kept.
// Entries are read through const iterators; every change goes through the members below.
struct kjobmap_t {
  using map_type = std::map<std::string, int>;
  using value_type = map_type::value_type;
  using const_iterator = map_type::const_iterator;
  using iterator = const_iterator;

  kjobmap_t() = default;
  kjobmap_t(const kjobmap_t &) = default;            // the same entries under the same stamp
  kjobmap_t &operator=(const kjobmap_t &) = default;
  kjobmap_t(kjobmap_t &&O) noexcept : M(std::move(O.M)), S(O.S) { O.Emptied(); }
  kjobmap_t &operator=(kjobmap_t &&O) noexcept
  {
    if (this != &O) {
      M = std::move(O.M);
      S = O.S;
      O.Emptied();
    }
    return *this;
  }
  ~kjobmap_t() = default;

  const_iterator begin() const { return M.begin(); }
  const_iterator end() const { return M.end(); }
  size_t size() const { return M.size(); }
  bool empty() const { return M.empty(); }
  const_iterator find(const std::string &K) const { return M.find(K); }
  size_t count(const std::string &K) const { return M.count(K); }
  const int &at(const std::string &K) const { return M.at(K); }
  // N.B. takes a new stamp even when only reading: read through find, at or count.
  int &operator[](const std::string &K)
  {
    Touch();
    return M[K];
  }
  template <class... A> std::pair<const_iterator, bool> emplace(A &&...Args)
  {
    auto R = M.emplace(std::forward<A>(Args)...);
    if (R.second)
      Touch();
    return R;
  }
  size_t erase(const std::string &K)
  {
    const size_t R = M.erase(K);
    if (R != 0)
      Touch();
    return R;
  }
  void clear()
  {
    if (M.empty())
      return;
    M.clear();
    Touch();
  }
  // 0 while the map was never changed; else a value no other change of any map took.
  unsigned long Stamp() const { return S; }

 private:
  void Touch() { S = Seq.fetch_add(1, std::memory_order_relaxed) + 1; }
  // A map moved from is left empty under a stamp of its own.
  void Emptied()
  {
    M.clear();
    Touch();
  }
  static inline std::atomic<unsigned long> Seq{0}; // the last stamp taken
  map_type M;
  unsigned long S = 0;
};

struct knode_t {
  char Name[KMAX_NAME + 1]; // node name, at most 64 characters
  std::string FullName;     // fully qualified name reported by a resource manager; "" = none
  unsigned long CTime = 0, ATime = 0, MTime = 0; // created, last active, last modified (epoch s)
  int MIteration = -1;      // iteration a resource manager last reported the node; -1 = never
  unsigned long StateMTime = 0; // epoch seconds of the last change of State
  int Index;            // slot in the node table
  karray_t *T;          // owned: triggers of the node (ktrig_t pointers); null = none
  struct kmb_t *MB;     // owned: message list; null = none
  kbitmap_t IFlags;     // KNodeIFlagEnum bits
  KNodeStateEnum State; // current state
  KNodeStateEnum EState = knsNONE;    // expected state after the scheduler's own actions
  KNodeStateEnum SpecState = knsNONE; // state set by an administrator; Flush and Drained pin it
  KNodeStateEnum OldState = knsNONE;  // previous state
  KNodeStateEnum RMState[KMAX_NODE_RM] = {}; // state as each resource manager reports it
  kcres_t CRes;         // configured resources
  kcres_t ARes;         // available resources as reported
  kcres_t DRes;         // resources dedicated to active jobs; Procs below 0 = not known
  int TaskCount;        // tasks running on the node
  int EProcCount;       // processors of the tasks booked onto the node by job usage roll-ups
  kbitmap_t FeatureBM;  // node features
  kbitmap_t Classes;    // classes the node serves
  krm_t *RM;            // borrowed: the resource manager that reports the node; null = none
  krm_t *RMList[KMAX_NODE_RM + 1] = {}; // borrowed: managers reporting the node, null-ended
  int PtIndex;          // partition slot; 0 = in no named partition
  KNodeResourceTypeEnum ResourceType; // kind of node; knrtNONE counts as compute
  int NodeIndex = -1;   // number read from the name; -1 = none
  int RackIndex = -1;   // rack of the system grid (1..400); -1 = not placed
  int SlotIndex = -1;   // slot in that rack (1..100); -1 = not placed
  int SlotsUsed = 0;    // rack slots the node occupies
  std::string NodeType; // node type; "" = none
  unsigned char ProfilingEnabled = 2; // 0 false, 1 true, 2 not set (the template node decides)
  unsigned char PowerIsEnabled = 2;   // same three values
  RsvEventList RE;                    // owned events: reservation events by time
  kjobmap_t JMap;                     // jobs on the node: name -> tasks
  std::map<std::string, int> RMap;    // reservations on the node: name -> tasks
  int VMCount = 0;                    // virtual machines hosted on the node
  std::vector<int> JobCCodeFailureCount; // five counters when samples are configured; else empty
  std::vector<int> JobCCodeSampleCount;  // as JobCCodeFailureCount
  std::string RequestID; // request id of a dynamic node; "" = none
  unsigned long TTL = 0; // expiry (epoch s) of a dynamic node; 0 = not dynamic
  // -- status checks and keyboard harvesting (KNodeStatus.cpp)
  KNodeStateEnum LastIterationState = knsNONE; // State at the previous status check; NONE = not checked yet
  unsigned long SyncDeadLine = 0; // epoch s after which a differing EState is given up; 0 = none
  std::string KbdSuspendedJobList; // comma-separated jobs suspended for keyboard activity; "" = none
  double MaxLoad;       // load above which the node counts as busy; 0 = no limit
  std::vector<double> ResOvercommitFactor;    // by KResLimitTypeEnum; empty = none configured
  std::vector<double> ResOvercommitThreshold; // by KResLimitTypeEnum; empty = none configured
  std::vector<double> GMetricOvercommitThreshold; // by generic-metric slot; empty = none
  // -- capacity, overcommit and aggregates
  kcres_t *RealRes = nullptr; // owned: reported amounts kept apart from overcommitted CRes; null = none
  kcres_t URes;               // resources in use as reported
  kcres_t *XRes = nullptr;    // owned: resources used outside the scheduler's jobs, made by a
                              // driver on demand; freed by KNodeDestroy; null = none
  KResourceAvailabilityPolicyEnum NAvailPolicy[KMAX_RESTYPE] = {}; // by KResourceTypeEnum; 0 = inherit
  kfsys_t *FSys = nullptr;    // owned: file systems; null = none (disk then read from the vectors)
  kln_t *VMList = nullptr;    // owned list; entries borrow kvm_t records (Ptr); null = none
  kgevent_list_t *GEventsList = nullptr; // owned: generic events on the node; null = none
  kln_t *Action = nullptr;    // owned action table: names of system jobs working on the node
  double Load = 0.0;          // current load
  double Speed = 0.0;         // relative machine speed
  int ProcSpeed = 0;          // processor speed
  double ChargeRate = 0.0;    // charge rate; 0 = the partition's default
  int Priority = 0;           // configured node priority
  int PrioritySet = 0;        // 1 once Priority was set
  int HopCount = 0;           // network hop count; only ever raised
  // -- attributes, features, extended load
  kxload_t *XLoad = nullptr; // owned generic-metric values (KNodeInitXLoad); null = none
  kbitmap_t Flags;           // KNodeFlagEnum bits
  kbitmap_t RMFBM;           // features reported by resource managers
  kbitmap_t CFGFBM;          // features given by configuration
  kbitmap_t UIFBM;           // custom features set by clients
  kbitmap_t RMAOBM;          // KNodeAttrEnum bits a resource manager reports and owns
  KPowerStateEnum PowerState = kpowNONE, PowerSelectState = kpowNONE; // now and requested
  KPowerPolicyEnum PowerPolicy = kpowpNONE;
  std::string SubState;      // resource-manager sub-state; "" = none
  std::string LastSubState;  // last non-empty sub-state reported; "" = none
  unsigned long LastSubStateMTime = 0; // epoch seconds LastSubState last changed; 0 = never
  int Arch = 0;              // architecture name index (KAList row keArch); 0 = none
  int ActiveOS = 0, NextOS = 0; // operating-system name indexes (row keOpsys); 0 = none
  unsigned long LastOSModRequestTime = 0; // epoch seconds of the last OS change request
  int LastOSModIteration = 0; // scheduling iteration of the last completed OS change
  knodea_s *OSList = nullptr;   // owned OS list, ended by AIndex 0; null = none
  knodea_s *VMOSList = nullptr; // owned OS list of hosted virtual machines; null = none
  std::string HypervisorType;   // "" = none
  unsigned long STTime = 0, SUTime = 0, SATime = 0; // statistics: total, up, active seconds
  krm_t *ProvRM = nullptr;   // borrowed: provisioning resource manager; null = none
  long KbdIdleTime = 0;      // keyboard idle time, seconds
  KNodeKbdDetectPolicyEnum KbdDetectPolicy = knkdpNONE;
  long MinResumeKbdIdleTime = -1; // idle seconds before suspended work resumes
  double MinPreemptLoad = -1.0;   // load above which preemption is considered
  knode_limits_t AP;         // usage and hard limits by KActivePolicyTypeEnum
  knpolicy_t *NP = nullptr;  // owned per-credential limits; null until first needed
  knprio_t *P = nullptr;     // owned node priority function (KNPrioFree); null = none
  std::string Message;       // old-style message; "" = none
  std::string RMMsg[KMAX_NODE_RM]; // by manager table index: its last message; "" = none
  unsigned char RMMsgNew[KMAX_NODE_RM] = {}; // by manager table index: 1 when RMMsg changed in the latest report
  std::map<std::string, std::string> Variables; // name -> value ("" = no value)
  std::multimap<std::string, std::string> AttrList; // generic-resource attributes and labels
  std::vector<std::string> AllocRes; // allocated-resource names
  KNodeAccessPolicyEnum SpecNAPolicy = knacNONE, EffNAPolicy = knacNONE;
  std::string NetAddr;       // network address; "" = none
  char Location[10] = "";    // location text, at most 9 characters
  std::string CPUClock;      // CPU clock setting as text; "" = not set
  // -- per-iteration resource-manager report (rm: KRMNode.cpp)
  int SuspendedJCount = 0;   // suspended jobs counted in this iteration's report; reset by the pre-hooks

  // When the thread generic resource is registered and the node has configured threads,
  // raises DRes.Procs to CRes.Procs minus the available threads; the new value, or 0 when
  // this does not apply (node KNodeOC.cpp).
  int UpdateNUMAStatus();

  // credential access
  kcred_t Cred{}; // the node's owner credentials (borrowed U, G, A, C, Q) and access list

  knust_t Stat; // usage statistics and profile of the node

  kln_t *ParentVCs = nullptr; // owned list: container name -> borrowed kvc_t holding the node
};

// One entry of a node list: a node and its task count. A null node ends the list.
struct knalloc_old_t {
  knode_t *N; // borrowed from the node table; null = the end of the list
  int TC;     // tasks on N; 0 in the terminator
};

// -- apol

// One entry of a node-priority sort table: a node, its task count and its priority.
struct knpri_t {
  knode_t *N;  // borrowed from the node table; null ends a table
  int TC;      // tasks the node offers
  double Prio; // allocation priority; higher sorts first in descending order
};

// A node list of (node, task count) pairs. The length is the index of the first entry with
// a null node; entries after it may hold stale values. Empty: no array, no capacity, a null
// first node or a first task count of 0. Copies get their own array (the source's capacity
// plus one); main thread only.
struct knl_t {
  knalloc_old_t *Array = nullptr; // owned; Size entries; null until the first growth
  int Size = 0;                   // entries allocated (capacity), not the number of nodes

  knl_t() = default;
  ~knl_t() { std::free(Array); }
  knl_t(const knl_t &Src) { Copy(Src); }
  knl_t &operator=(const knl_t &Src)
  {
    Copy(Src);
    return *this;
  }
  // Empties String and writes the entries from index 0 with SDelim (null: ",") between
  // them, stopping at the capacity, the terminator or an entry after the first with count 0.
  // ShowTC 0: names only; 1: "name:count" with count x Multiplier (<= 0 counts as 1); other:
  // ":count" only where the count exceeds 1. A PrefixD other than '\0' found in a name cuts
  // the name to the part after its first occurrence. SUCCESS (core KNL.cpp).
  int ToString(int ShowTC, const char *SDelim, char PrefixD, int Multiplier,
               std::string &String) const;
  // Makes this list a copy of Src; copying a list onto itself does nothing. Without memory
  // the list is left without an array.
  void Copy(const knl_t &Src)
  {
    if (this == &Src)
      return;
    std::free(Array);
    Array = nullptr;
    Size = 0;
    if (Src.Array == nullptr || Src.Size <= 0)
      return;
    Array = static_cast<knalloc_old_t *>(std::calloc(Src.Size + 1, sizeof(knalloc_old_t)));
    if (Array == nullptr)
      return;
    Size = Src.Size + 1;
    for (int I = 0; I < Src.Size && Src.Array[I].N != nullptr; I++)
      Array[I] = Src.Array[I];
  }
};

// A flat copy of a node handed to the object cache (KNodeTransition, KOExportTransition):
// values and owned strings only, so other threads read it without the node table. Owned by
// whoever holds it; released with KNodeTransitionFree. Never changed once queued. A text
// field left empty means "not set".
struct ktransnode_t {
  char Name[KMAX_NAME] = {};        // node name, cut to 63 characters; the cache key
  int Index = 0;                    // slot in the node table
  KNodeStateEnum State = knsNONE;
  std::string OperatingSystem;      // name of the active operating system
  int ConfiguredProcessors = 0, AvailableProcessors = 0;
  int AvailableDisk = 0, ConfiguredDisk = 0;
  int AvailableSwap = 0, ConfiguredSwap = 0;
  int ConfiguredMemory = 0, AvailableMemory = 0; // AvailableMemory may be negative
  std::string Architecture;
  std::string AvailGRes, ConfigGRes, DedGRes; // "name=count" items joined by ";"
  std::string AvailClasses, ConfigClasses;
  double ChargeRate = 0.0;
  double DynamicPriority = 0.0;
  unsigned char EnableProfiling = 2; // 0 false, 1 true, 2 not set
  std::string Features, Flags;
  int HopCount = 0;
  int NodeIndex = 0;
  std::string HypervisorType;
  unsigned char IsDeleted = 0;
  unsigned char IsDynamic = 0;       // not filled; always 0
  std::string JobList;
  long LastUpdateTime = 0;           // epoch seconds
  double LoadAvg = 0.0, MaxLoad = 0.0;
  int MaxJob = 0, MaxJobPerUser = 0, MaxProc = 0, MaxProcPerUser = 0;
  std::string Messages;              // XML text of the node's messages
  std::string OldMessages;
  std::string NetworkAddress, Location, NodeSubState, Operations, OSList, Owner;
  std::string ResOvercommitFactor, ResOvercommitThreshold;
  std::string Partition;
  unsigned char PowerIsEnabled = 2;  // 0 false, 1 true, 2 not set
  int PowerPolicy = 0, PowerSelectState = 0, PowerState = 0; // power enumerations; 0 = none
  int Priority = 0;
  std::string PriorityFunction;
  int ProcessorSpeed = 0;
  std::string ProvisioningData;
  int ReservationCount = 0;
  std::string ResourceManagerList;
  int Size = 0;                      // rack slots used
  double Speed = 0.0, SpeedWeight = 0.0;
  long TotalNodeActiveTime = 0, LastModifyTime = 0, TotalTimeTracked = 0, TotalNodeUpTime = 0;
  int TaskCount = 0;
  int Rack = -1, Slot = -1;
  struct kxml_t *Variables = nullptr; // owned "Variables" element; null = none
  std::string AttrList, ReservationList, GMetric, GEvents, ACL, VMOSList;
  std::string BSON;                  // prepared document-store text; "" = none
  std::string RequestID;
  unsigned long TTL = 0;
  // Object cache bookkeeping, no part of the copy (KCacheWriteNode): which of its times follow
  // the node clock (ClockUpdate, ClockModify; a producer hands only ClockModify here) and the
  // cache's count of node clocks when it was stored.
  static constexpr unsigned char ClockUpdate = 1, ClockModify = 2;
  unsigned char ClockFlags = 0;
  unsigned long ClockGen = 0;
  // Blocks of these records are kept for reuse when freed (KURecPool.h): made on one thread
  // and freed on the cache thread by the thousand, each would take the allocator's slow path
  // for large blocks.
  static void *operator new(size_t Bytes);
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// One query constraint on node records; only AVal[0] is compared (exactly).
struct knodeconstraint_t {
  KNodeAttrEnum AType = knaNONE;
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};
