// Access control: roles, access lists, the credentials an object carries, and
// the class and QoS records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-limit.h"
#include "kuvo-fairshare.h"
#include "kuvo-stat.h"

struct kclass_t;
struct kgcred_t;
struct kmb_t;
struct knode_t;
struct knprio_t;
struct kqos_t;
struct krm_t;

// ---------------------------------------------------------------------------------------
// Access roles, access lists, the credentials an object carries, classes and QoS (cred)
// ---------------------------------------------------------------------------------------

// Access roles: administrator levels 1 to 5 and the special grants (names: KRoleType).
enum KRoleEnum {
  kcalNONE = 0,
  kcalAdmin1,  // "admin1": full administrator
  kcalAdmin2,  // "admin2"
  kcalAdmin3,  // "admin3"
  kcalAdmin4,  // "admin4"
  kcalAdmin5,  // "admin5": held by everyone
  kcalOwner,   // "owner": the requestor's own objects
  kcalGranted, // "granted": allowed outright
  kcalTemplate, // "template": built-in template credentials
  kcalLAST
};

// Kinds of objects and attributes named in lists and limits (names: KAttrO).
enum KAttrEnum {
  kaNONE = 0,
  kaJob, kaNode, kaRsv, kaUser, kaGroup, kaAcct, kaPartition, kaScheduler, kaSystem, kaClass,
  kaQOS, kaJAttr, kaJPriority, kaJTemplate, kaDuration, kaTask, kaProc, kaPS, kaRack, kaQueue,
  kaCluster, kaQueueTime, kaTasksPerNode, kaXFactor, kaMemory, kaVC,
  kaLAST
};

// Flags of an access-list entry, bits of kacl_t::Flags (names: KACLFlags).
enum KACLEnum {
  kaclNONE = 0,
  kaclDeny,        // "!": a requester matching the entry is refused
  kaclXOR,         // "^"
  kaclRequired,    // "*"
  kaclConditional,
  kaclCredLock,    // "&"
  kaclHPEnable,    // "~"
  kaclLAST
};

// The KACLEnum bits of an entry, in one byte: an entry carries a few of the seven flags, and
// lists are made by the thousand (every job has one), so the entry keeps them in the room
// after its comparison and affinity instead of in a kbitmap_t of its own. Read and written
// with the bit-set operations of a kbitmap_t (below); a bit past KACLEnum is not kept.
// Converts from and to an ordinary bit set for the calls that take one (defined in KACL.cpp).
struct kaclflags_t {
  unsigned char Bits = 0; // bit b: flag b (KACLEnum) set

  kaclflags_t() = default;
  kaclflags_t &operator=(const kbitmap_t &B); // B's KACLEnum bits; the others are dropped
  operator kbitmap_t() const;                 // a copy as an ordinary bit set

  // The mask of flag F; none for a bit past KACLEnum.
  static constexpr unsigned char Bit(unsigned int F)
  {
    return (F < kaclLAST) ? static_cast<unsigned char>(1u << F) : 0;
  }
};
static_assert(kaclLAST <= 8, "an entry's flags fit in one byte");

inline kbool_t bmisset(const kaclflags_t *S, unsigned int F)
{
  return (S != nullptr && (S->Bits & kaclflags_t::Bit(F)) != 0) ? TRUE : FALSE;
}
inline void bmset(kaclflags_t *S, unsigned int F)
{
  if (S != nullptr)
    S->Bits |= kaclflags_t::Bit(F);
}
inline void bmunset(kaclflags_t *S, unsigned int F)
{
  if (S != nullptr)
    S->Bits &= static_cast<unsigned char>(~kaclflags_t::Bit(F));
}
inline void bmclear(kaclflags_t *S)
{
  if (S != nullptr)
    S->Bits = 0;
}
inline kbool_t bmisclear(const kaclflags_t *S)
{
  return (S == nullptr || S->Bits == 0) ? TRUE : FALSE;
}

// One entry of an access-control or credential list; a list is owned through its head.
// Entries come from a slab of their own (KURecPool.h): a job's credential list is some ten of
// them, kept as long as the job, and the allocator's header and rounding would add 16 bytes
// to each 48.
struct kacl_t {
  char *Name;             // owned: the named object's name; null for value-keyed entries
  KAttrEnum Type;         // what the entry names; kaNONE = empty record
  unsigned char Cmp;      // comparison (KCompEnum)
  unsigned char Affinity; // affinity a match confers
  kaclflags_t Flags;      // KACLEnum bits
  int64_t LVal;           // value of a value-keyed entry
  double DVal;            // floating-point value
  void *OPtr;             // borrowed: the named object's record (a kqos_t for QoS); null = none
  kacl_t *Next;           // next entry; null ends the list

  static void *operator new(size_t Bytes);
  static void *operator new(size_t Bytes, const std::nothrow_t &) noexcept;
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// Conditions handed to an access-list test for conditional QoS entries.
struct kaclcon_t {
  long QT;   // seconds the job has been queued
  double XF; // the job's expansion factor
  double BL; // the backlog
};

// The credentials a job or reservation carries; all borrowed from their tables.
struct kcred_t {
  kgcred_t *U = nullptr; // user
  kgcred_t *G = nullptr; // group
  kgcred_t *A = nullptr; // account
  kclass_t *C = nullptr; // class
  kqos_t *Q = nullptr;   // QoS
  kacl_t *ACL = nullptr; // owned access list of the job or reservation; null = none
  kacl_t *CL = nullptr;  // owned credential list; null = none
  int CredType = 0;         // kind of credential set
  char **Templates = nullptr; // owned array of KSched.M[kxoxTJob] borrowed job-template names; null = none
  long MTime = 0;           // epoch seconds of the last change
};

// Credential attributes: the generic vocabulary of credential lines, setters and displays
// (names: KCredAttr, same order).
enum KCredAttrEnum {
  kcaNONE = 0,
  kcaCDef, // "CDEF"
  kcaComment, // "COMMENT"
  kcaEMailAddress, // "EMAILADDRESS"
  kcaFlags, // "FLAGS"
  kcaFSCap, // "FSCAP"
  kcaFSTarget, // "FSTARGET"
  kcaGFSTarget, // "GLOBALFSTARGET"
  kcaGFSUsage, // "GLOBALFSUSAGE"
  kcaHold, // "HOLD"
  kcaPriority, // "PRIORITY"
  kcaMaxGRes, // "MAXGRES"
  kcaMaxJob, // "MAXJOB"
  kcaMaxArrayJob, // "MAXARRAYJOB"
  kcaMaxNode, // "MAXNODE"
  kcaMaxPE, // "MAXPE"
  kcaMaxProc, // "MAXPROC"
  kcaMaxPS, // "MAXPS"
  kcaMaxWC, // "MAXWC"
  kcaMaxMem, // "MAXMEM"
  kcaMaxIGRes, // "MAXIGRES"
  kcaMaxIJob, // "MAXIJOB"
  kcaMaxIArrayJob, // "MAXIARRAYJOB"
  kcaMaxINode, // "MAXINODE"
  kcaMaxIPE, // "MAXIPE"
  kcaMaxIProc, // "MAXIPROC"
  kcaMaxIPS, // "MAXIPS"
  kcaMaxIWC, // "MAXIWC"
  kcaMaxIMem, // "MAXIMEM"
  kcaOMaxJob, // "OMAXJOB"
  kcaOMaxNode, // "OMAXNODE"
  kcaOMaxPE, // "OMAXPE"
  kcaOMaxProc, // "OMAXPROC"
  kcaOMaxPS, // "OMAXPS"
  kcaOMaxWC, // "OMAXWC"
  kcaOMaxMem, // "OMAXMEM"
  kcaOMaxIJob, // "OMAXIJOB"
  kcaOMaxINode, // "OMAXINODE"
  kcaOMaxIPE, // "OMAXIPE"
  kcaOMaxIProc, // "OMAXIPROC"
  kcaOMaxIPS, // "OMAXIPS"
  kcaOMaxIWC, // "OMAXIWC"
  kcaOMaxIMem, // "OMAXIMEM"
  kcaOMaxJNode, // "OMAXJNODE"
  kcaOMaxJPE, // "OMAXJPE"
  kcaOMaxJProc, // "OMAXJPROC"
  kcaOMaxJPS, // "OMAXJPS"
  kcaOMaxJWC, // "OMAXJWC"
  kcaOMaxJMem, // "OMAXJMEM"
  kcaReqRID, // "REQRID"
  kcaRMaxDuration, // "RMAXDURATION"
  kcaRMaxProc, // "RMAXPROC"
  kcaRMaxPS, // "RMAXPS"
  kcaRMaxCount, // "RMAXCOUNT"
  kcaRMaxTotalDuration, // "RMAXTOTALDURATION"
  kcaRMaxTotalProc, // "RMAXTOTALPROC"
  kcaRMaxTotalPS, // "RMAXTOTALPS"
  kcaPDef, // "PDEF"
  kcaPList, // "PLIST"
  kcaQDef, // "QDEF"
  kcaQList, // "QLIST"
  kcaRole, // "ROLE"
  kcaAList, // "ALIST"
  kcaADef, // "ADEF"
  kcaJobFlags, // "JOBFLAGS"
  kcaMaxJobPerUser, // "MAXJOBPERUSER"
  kcaMaxJobPerGroup, // "MAXJOBPERGROUP"
  kcaMaxNodePerUser, // "MAXNODEPERUSER"
  kcaMaxProcPerUser, // "MAXPROCPERUSER"
  kcaMaxProcPerNodePerQueue, // "MAXPROCPERNODEPERQUEUE"
  kcaOverrun, // "OVERRUN"
  kcaID, // "ID"
  kcaIndex, // "INDEX"
  kcaDefTPN, // "DEFAULT.TPN"
  kcaDefWCLimit, // "DEFAULT.WCLIMIT"
  kcaMinWCLimitPerJob, // "MIN.WCLIMIT"
  kcaMaxWCLimitPerJob, // "MAX.WCLIMIT"
  kcaMaxProcPerNode, // "MAXPROCPERNODE"
  kcaMinNodePerJob, // "MIN.NODE"
  kcaMaxNodePerJob, // "MAX.NODE"
  kcaMaxProcPerJob, // "MAX.PROC"
  kcaMemberUList, // "MEMBERULIST"
  kcaNoSubmit, // "NOSUBMIT"
  kcaCSpecific, // "CSPECIFIC"
  kcaEnableProfiling, // "ENABLEPROFILING"
  kcaFSWeight, // "FSWEIGHT"
  kcaManagers, // "MANAGERS"
  kcaTrigger, // "TRIGGER"
  kcaMessages, // "MESSAGE"
  kcaIsDeleted, // "ISDELETED"
  kcaMaxArraySubJobs, // "MAX.ARRAYSUBJOBS"
  kcaMaxSubmitJobs, // "MAXSUBMITJOBS"
  kcaMaxNodesPerJob, // "MAXNODESPERJOB"
  kcaVariables, // "VARIABLE"
  kcaRsvCreationCost, // "RSVCREATIONCOST"
  kcaMaxGMetric, // "MAXGMETRIC"
  kcaLAST
};

// Class attributes (names: KClassAttr, by enumerator).
enum KClassAttrEnum {
  kclaNONE = 0,
  kclaAllocResFailPolicy, // "RESFAILPOLICY"
  kclaComment,            // "COMMENT"
  kclaOCNode,             // "OCNODE"
  kclaCancelFailedJobs,   // "CANCELFAILEDJOBS"
  kclaDefReqGAttr,        // "DEFAULT.ATTR"
  kclaDefReqExt,          // "DEFAULT.EXT"
  kclaDefReqDisk,         // "DEFAULT.DISK"
  kclaDefReqFeature,      // "DEFAULT.FEATURES"
  kclaDefReqGRes,         // "DEFAULT.GRES"
  kclaDefReqMem,          // "DEFAULT.MEM"
  kclaDefNode,            // "DEFAULT.NODE"
  kclaDefReqNodeSet,      // "DEFAULT.NODESET"
  kclaDefReqOS,           // "DEFAULT.OS"
  kclaDefProc,            // "DEFAULT.PROC"
  kclaDisableAM,          // "DISABLEAM"
  kclaExclFeatures,       // "EXCL.FEATURES"
  kclaExclFlags,          // "EXCL.FLAGS"
  kclaExclUserList,       // "EXCLUDEUSERLIST"
  kclaForceNAccessPolicy, // "FORCENODEACCESSPOLICY"
  kclaHostList,           // "HOSTLIST"
  kclaIgnHostList,        // "IGNHOSTLIST"
  kclaIgnNodeSetMaxUsage, // "IGNNODESETMAXUSAGE"
  kclaJobEpilog,          // "JOBEPILOG"
  kclaJobProlog,          // "JOBPROLOG"
  kclaJobTermSig,         // "JOBTERMSIG"
  kclaJobTrigger,         // "JOBTRIGGER"
  kclaLogLevel,           // "LOGLEVEL"
  kclaMaxProcPerNode,     // "MAXPROCPERNODE"
  kclaMaxCPUTime,         // "MAX.CPUTIME"
  kclaMaxNode,            // "MAX.NODE"
  kclaMaxProc,            // "MAX.PROC"
  kclaMaxPS,              // "MAX.PS"
  kclaMaxGPU,             // "MAX.GPU"
  kclaMaxTPN,             // "MAX.TPN"
  kclaMinNode,            // "MIN.NODE"
  kclaMinProc,            // "MIN.PROC"
  kclaMinPS,              // "MIN.PS"
  kclaMinTPN,             // "MIN.TPN"
  kclaMinGPU,             // "MIN.GPU"
  kclaName,               // "NAME"
  kclaNAccessPolicy,      // "NODEACCESSPOLICY"
  kclaNAPrioF,            // "PRIORITYF"
  kclaOCDProcFactor,      // "OCDPROCFACTOR"
  kclaOther,              // "OTHER"
  kclaPartition,          // "PARTITION"
  kclaPreTerminationSignal, // "PRETERMINATIONSIGNAL"
  kclaReqFeatures,        // "REQ.FEATURES"
  kclaReqFlags,           // "REQ.FLAGS"
  kclaReqQOSList,         // "REQUIREDQOSLIST"
  kclaReqUserList,        // "REQUIREDUSERLIST"
  kclaReqAccountList,     // "REQUIREDACCOUNTLIST"
  kclaRM,                 // "RM"
  kclaRMAList,            // "RMLIST"
  kclaSysPrio,            // "SYSPRIO"
  kclaWCOverrun,          // "WCOVERRUN"
  kclaLAST
};

// What a queue does with its jobs (kclass_t::FType).
enum KQueueFuncTypeEnum {
  kqftNONE = 0,
  kqftExecution, // jobs run from it
  kqftRouting    // it only routes jobs on to other queues
};

// A class (queue). Slot Index of KClass; cleared with kclass_t{} when added.

struct kclass_t {
  char Name[KMAX_NAME]; // class name; "" = free slot, first byte 1 = removed
  int Index;            // slot in KClass; the class's bit in class bit sets
  unsigned long MTime;  // epoch seconds of creation
  unsigned long RMMTime; // epoch seconds of the last resource-manager report; 0 = none
  kfs_t F;
  kcredl_t L;
  kcredl_t RMLimit;     // limits a resource manager reports for the queue
  kust_t Stat;
  kbitmap_t Flags;      // KCredFlagsEnum bits
  krm_t *RM;            // borrowed: the resource manager that reported the class; null = local
  kbitmap_t RMAList;    // resource-manager indices the class is offered on; empty = all
  KRoleEnum Role;       // kcalTemplate for "DEFAULT"
  char *HostExp;        // owned host expression of HOSTLIST; null = none
  std::vector<knode_t *> NodeList; // borrowed nodes that matched HostExp, one task each
  int MaxProcPerNode;   // processors per node the class may use; negative = unset
  std::vector<std::pair<std::string, int>> PerNodeMaxProc; // per-node overrides by node name
  unsigned char DoHold, ProfilingIsEnabled, IsDeleted, NoSubmit;
  unsigned char IgnNodeSetMaxUsage; // IGNNODESETMAXUSAGE: jobs skip the SMP usage limit
  unsigned char IgnHostList;      // IGNHOSTLIST: jobs of the class ignore the host list
  unsigned char CancelFailedJobs; // CANCELFAILEDJOBS
  unsigned char DisableAM;        // DISABLEAM: jobs are not charged to the accounting manager
  unsigned char NAIsSharedOnSerialJob; // node access policy SERIALJOBSHARED was configured
  unsigned char ARFOnMasterTaskOnly;   // RESFAILPOLICY applies to the master task's node only
  int ARFPolicy;        // RESFAILPOLICY: a KAllocResFailurePolicyEnum; 0 = not set
  int LogLevel;         // LOGLEVEL; 0 = not set
  char *OCNodeName;     // owned OCNODE text; null = none
  double OCDProcFactor; // OCDPROCFACTOR; 0 = not set
  kbitmap_t DefFBM;     // DEFAULT.FEATURES: feature indices given to jobs by default
  char *JobProlog;      // owned JOBPROLOG program text; null = none
  char *JobEpilog;      // owned JOBEPILOG program text; null = none
  char *TermSig;        // owned JOBTERMSIG text; null = none
  int PreTerminationSignal;                // PRETERMINATIONSIGNAL number; 0 = none
  unsigned long PreTerminationSignalOffset; // seconds before the wall-clock limit it is sent
  char *Partition;      // owned PARTITION text; null = none
  struct knprio_t *P;   // owned node-allocation priority function (KNPrioFree); null = none
  KQueueFuncTypeEnum FType; // set by the resource manager reporting the queue; kqftNONE = not known
  unsigned char IsDisabled = FALSE; // TRUE: the class takes no jobs to schedule
  unsigned char IsPrivate = FALSE;    // a PBS routing queue, or named on a node: no global node mapping
  unsigned char RMACLEnforce = FALSE; // the queue's access lists are or-ed (PBS acl_logic_or)
  kmb_t *MB;            // owned message list; null = none
  karray_t *TList;      // owned triggers of the class (ktrig_t pointers); null = none
  kln_t *Variables;     // owned name/value variables (values are owned strings); null = none
  // -- partition access checks (job)
  int ConfiguredNodes = 0; // nodes configured for the class, recounted each iteration
  int DistPolicy = 0; // KTaskDistEnum of the class's jobs; 0 (ktdNONE) = the partition's
  // -- cr
  int ConfiguredProcs = 0; // processors of the nodes serving the class, recounted each iteration
  // -- Wiki driver: set when a SLURM partition shares its nodes only on request ("Shared=YES");
  //    a job of the class loaded without a node access policy gets SINGLEJOB
  unsigned char NAIsDefaultDedicated = 0;
};

// QoS flags, bits of kqos_t::Flags (names: KQOSFlags).
enum KQOSFlagEnum {
  kqfNONE = 0,
  kqfignJobPerUser, kqfignProcPerUser, kqfignJobQueuedPerUser, kqfignMaxPE, kqfignMaxProc,
  kqfignMaxTime, kqfignMaxPS, kqfignUser, kqfignSystem, kqfignAll, kqfpreemptor, kqfpreemptee,
  kqfDedicated, kqfReserved, kqfUseReservation, kqfNoBF, kqfNoReservation, kqfNTR, kqfRunNow,
  kqfPreemptFSV, kqfPreemptSPV, kqfIgnHostList, kqfProvision, kqfDeadline,
  kqfEnableUserRsv, // "ENABLEUSERRSV": users may make personal reservations with the QoS
  kqfCoAlloc, kqfTrigger, kqfPreemptCfg, kqfPreemptorX, kqfVirtual, kqfAllowCommFlags,
  kqfAllowGeometry, kqfAllowWrap,
  kqfLAST
};
static_assert(kqfEnableUserRsv == 25, "ENABLEUSERRSV is QoS flag 25");

#define KMAX_QOSRSV 16 // reservation ids per QoS list
#define KMAX_QOS_PREEMPTEES 256 // entries of a QoS's preemptee list

// A quality-of-service record; slot Index of KQOS.
struct kqos_t {
  char Name[KMAX_NAME]; // QoS name; slot 0 is "DEFAULT"; "" = free slot, first byte 1 = removed
  int Index;            // slot in KQOS; the QoS's bit in QoS bit sets
  long MTime;           // epoch seconds of the last change
  long QTSWeight, XFSWeight; // queue-time and expansion-factor priority weights
  long QTTarget;        // queue-time target, seconds
  double XFTarget;      // expansion-factor target
  double MaxXF;         // largest effective expansion factor of an eligible job
  long MaxQT;           // largest effective queue time of an eligible job, seconds
  long SystemJobPriority; // system priority given to the QoS's jobs
  int JobPrioAccrualPolicy;
  KRoleEnum Role;       // kcalTemplate for the built-in slots 0 and 1
  kbitmap_t Flags;      // behaviour flags
  char *ReqRsvID[KMAX_QOSRSV];      // owned required reservation ids; null ends
  char *RsvAccessList[KMAX_QOSRSV]; // owned reservations the QoS may access; null ends
  char *RsvPreemptList[KMAX_QOSRSV]; // owned reservations it may preempt in; null ends
  kfs_t F;
  kcredl_t L;
  kust_t Stat;
  unsigned char DoHold, ProfilingIsEnabled, IsDeleted, NoSubmit;
  kmb_t *MB;            // owned message list; null = none
  kbitmap_t ExemptFromLimits; // KActivePolicyTypeEnum kinds the QoS's jobs count nowhere
  char *RequestGeometry; // owned; null = none
  double MaxDailyElasticProcSeconds;     // 0 = no cap
  double MaxMonthlyElasticProcSeconds;   // 0 = no cap
  double MaxQuarterlyElasticProcSeconds; // 0 = no cap
  double MaxYearlyElasticProcSeconds;    // 0 = no cap
  long FSCWeight;       // fairshare weight
  karray_t *TList;      // owned triggers of the QoS (ktrig_t pointers); null = none
  kln_t *Variables;     // owned name/value variables (values are owned strings); null = none

  // credential access: thresholds of conditional access-list entries naming the QoS; 0 or
  // less = off
  double BLACLThreshold; // backlog
  long QTACLThreshold;   // queue time, seconds
  double XFACLThreshold; // expansion factor

  // thresholds above which preemption, reservations, power and triggers act for the QoS's
  // jobs, by backlog (BL), queue time (QT, seconds) and expansion factor (XF); 0 = off
  double BLPreemptThreshold, BLRsvThreshold, BLPowerThreshold, BLTriggerThreshold;
  long QTPreemptThreshold, QTRsvThreshold, QTPowerThreshold, QTTriggerThreshold;
  double XFPreemptThreshold, XFRsvThreshold, XFPowerThreshold, XFTriggerThreshold;
  double GreenBacklogThreshold, GreenXFactorThreshold; // 0 = off
  long GreenQTThreshold;  // seconds; 0 = off
  kbitmap_t DynAttrs;     // job attributes the QoS's jobs may change (KQOSDynAttr bits)
  long PreemptMaxTime, PreemptMinTime; // seconds; 0 = not set
  int PreemptPolicy;      // KPreemptPolicyEnum; 0 = none
  long SProcWeight;       // PROCWEIGHT
  double FSScalingFactor; // 0 = not set
  double RsvCreationCost; // charge rate of reservations made with the QoS
  long RsvRlsMinTime;     // MINRSVRLSTIME, seconds
  unsigned long RsvTimeDepth; // seconds; 0 = not set
  unsigned char OnDemand; // ONDEMAND
  kbitmap_t JobPrioExceptions; // KJobPrioExceptionEnum bits of JOBPRIOEXCEPTIONS
  kqos_t *Preemptees[KMAX_QOS_PREEMPTEES + 1]; // borrowed QoS this one may preempt; null ends
};
