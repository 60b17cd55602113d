// Reservations and standing reservations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"
#include "kuvo-req.h"

struct kgcred_t;
struct kjob_t;
struct ksrsv_t;
struct kvm_t;

// ---------------------------------------------------------------------------------------
// Reservations (rsv)
// ---------------------------------------------------------------------------------------

// Reservation attributes (names: KRsvAttr, the keywords of the XML, checkpoint and text forms).
enum KRsvAttrEnum {
  kraNONE = 0,
  kraAAccount,
  kraACL,
  kraAGroup,
  kraAllocNodeCount,
  kraAllocNodeList,
  kraAllocProcCount,
  kraAllocTaskCount,
  kraAQOS,
  kraAUser,
  kraCharge,
  kraCL,
  kraComment,
  kraCreds,
  kraCTime,
  kraDuration,
  kraEndTime,
  kraExcludeRsv,
  kraExpireTime,
  kraFlags,
  kraGlobalID,
  kraHostExp,
  kraHostExpIsSpecified,
  kraIsActive,
  kraJState,
  kraLabel,
  kraLastChargeTime,
  kraMaxJob,
  kraMessages,
  kraName,
  kraNodeSetPolicy,
  kraOwner,
  kraOwnerPreemptQT,
  kraPartition,
  kraPriority,
  kraProfile,
  kraRequiredAcctList,
  kraRequiredUserList,
  kraReqArch,
  kraReqFeatureList,
  kraReqFeatureMode,
  kraReqMemory,
  kraReqNodeCount,
  kraReqNodeList,
  kraReqOS,
  kraReqVC,
  kraResources,
  kraRsvAccessList,
  kraRsvGroup,
  kraRsvParent,
  kraSID,
  kraSpecName,
  kraStartTime,
  kraStatCBPS,
  kraStatCRPS,
  kraStatTBPS,
  kraStatTRPS,
  kraSubType,
  kraSysJobID,
  kraSysJobTemplate,
  kraReqTaskCount,
  kraReqTPN,
  kraTrigger,
  kraType,
  kraUIndex,
  kraVariables,
  kraVMList,
  kraVMUsagePolicy,
  kraLAST
};

// What a reservation serves (names: KRsvType).
enum KRsvTypeEnum {
  krtNONE = 0,
  krtJob,   // "Job": held for one job
  krtUser,  // "User": made by an administrator or a user
  krtMeta,  // "Meta"
  krtLAST
};

// Kind of reservation (long names: KRsvSubType, short names: KRsvSSubType); numbered like the
// node categories, which share the names.
enum KRsvSubTypeEnum {
  krsubNONE = 0,
  krsubActive,
  krsubBatchFailure,
  krsubBenchmark,
  krsubEmergencyMaintenance,
  krsubGridReservation,
  krsubHardwareFailure,
  krsubHardwareMaintenance,
  krsubIdle,
  krsubJobReservation,
  krsubNetworkFailure,
  krsubOther,
  krsubOtherFailure,
  krsubPersonalReservation,
  krsubSite1,
  krsubSite2,
  krsubSite3,
  krsubSite4,
  krsubSite5,
  krsubSite6,
  krsubSite7,
  krsubSite8,
  krsubSoftwareFailure,
  krsubSoftwareMaintenance,
  krsubStandingReservation,
  krsubStorageFailure,
  krsubUserReservation,
  krsubMeta,
  krsubLAST
};

// Reservation flags, bits of krsv_t::Flags (names: KRsvFlags).
enum KRsvFlagEnum {
  krfNONE = 0,
  krfDeadline, // "DEADLINE"
  krfByName, // "BYNAME"
  krfStanding, // "STANDINGRSV"
  krfSingleUse, // "SINGLEUSE"
  krfStatic, // "STATIC"
  krfSystemJob, // "SYSTEMJOB"
  krfPreemptible, // "PREEMPTIBLE"
  krfTimeFlex, // "TIMEFLEX"
  krfSpaceFlex, // "SPACEFLEX"
  krfIgnIdleJobs, // "IGNIDLEJOBS"
  krfIgnJobRsv, // "IGNJOBRSV"
  krfExcludeAll, // "DEDICATEDRESOURCE"
  krfExcludeAllButSB, // "EXCLUDEALLBUTSB"
  krfExcludeJobs, // "EXCLUDEJOBS"
  krfExcludeMyGroup, // "EXCLUDEMYGROUP"
  krfIgnRsv, // "IGNRSV"
  krfIgnState, // "IGNSTATE"
  krfOwnerPreempt, // "OWNERPREEMPT"
  krfOwnerPreemptIgnoreMinTime, // "OWNERPREEMPTIGNOREMINTIME"
  krfOwnerExclusiveBF, // "OWNEREXCLUSIVEBF"
  krfParentLock, // "PARENTLOCK"
  krfPRsv, // "PRSV"
  krfAdvRes, // "ADVRES"
  krfReqFull, // "REQFULL"
  krfTrigHasFired, // "TRIGHASFIRED"
  krfEndTrigHasFired, // "ENDTRIGHASFIRED"
  krfAllowPRsv, // "ALLOWPRSV"
  krfAllowGrid, // "ALLOWGRID"
  krfAllowJobOverlap, // "ALLOWJOBOVERLAP"
  krfNoACLOverlap, // "NOACLOVERLAP"
  krfIsClosed, // "ISCLOSED"
  krfIsGlobal, // "ISGLOBAL"
  krfIsActive, // "ISACTIVE"
  krfWasActive, // "WASACTIVE"
  krfEnforceNodeSet, // "ENFORCENODESET"
  krfProvision, // "PROVISION"
  krfEvacVMs, // "EVACVMS"
  krfScheduleVCRsv, // "SCHEDULEVCRSV"
  krfAdvRsvJobDestroy, // "ADVRSVJOBDESTROY"
  krfApplyProfResources, // "APPLYPROFRESOURCES"
  krfCharge, // "CHARGE"
  krfNoVMMigrations, // "NOVMMIGRATIONS"
  krfPlaceholder, // "PLACEHOLDER"
  krfVPC, // "VPC"
  krfLAST
};

// Internal reservation flags, bits of krsv_t::IFlags.
enum KRsvIFlagEnum {
  krifNONE = 0,
  krifReservationProfile, // the record is a reservation profile
  krifSystemJobSRsv,      // a standing reservation's instance stands for a system job
  krifTIDRsv,             // made from a reservation transaction
  krifUsedByVMStorage,    // holds storage of a virtual machine
  krifTemporaryRsv,       // a temporary hold (placement trial)
  krifDynamicNodeTTL,     // ends with the dynamic node's time to live
  krifLAST
};

// How a requested host list binds (names: KHostListMode).
enum KHostListModeEnum {
  khlmNONE = 0,
  khlmSuperset,
  khlmSubset,
  khlmExactSet,
  khlmLAST
};

#define KMAX_RSV_LIST 25600 // names in a reservation's exclude and access lists

// One reservation. Allocated on the heap by its creator (KRsvCreate, KRsvJCreate) and owned
// by KRsvHT from insertion until KRsvDestroy erases and frees it. The constructor (core
// KRsvRecord.cpp) counts the record in KSched.A[kxoRsv]; KRsvDestroy lowers the count. A first
// byte 0x01 in Name marks a record whose contents were released.
struct krsv_t {
  char Name[KMAX_NAME + 1] = {};    // reservation id, up to 64 characters; key of KRsvHT
  char *RsvGroup = nullptr;         // owned: reservation group
  char *RsvParent = nullptr;        // owned: name of the parent (standing) reservation
  char *Profile = nullptr;          // owned: name of the profile applied
  char *Label = nullptr;            // owned: free label; also a lookup key
  unsigned long CTime = 0;          // creation time, epoch seconds
  unsigned long MTime = 0;          // last modification time
  int CIteration = 0;               // scheduler iteration at creation
  KRsvTypeEnum Type = krtNONE;      // what the reservation serves; krtJob for a job's own
  KRsvSubTypeEnum SubType = krsubNONE; // kind of reservation
  KRsvAllocPolicyEnum AllocPolicy = krsvapNONE; // reallocation policy
  long Priority = 0;                // reservation priority
  kbitmap_t Flags;                  // KRsvFlagEnum bits
  kbitmap_t IFlags;                 // KRsvIFlagEnum bits
  char *SpecName = nullptr;         // owned: name as the requestor gave it
  char *Comment = nullptr;          // owned: free comment
  char *NodeSetPolicy = nullptr;    // owned: node-set policy text
  char *SysJobID = nullptr;         // owned: id of the system job standing for it (krfSystemJob)
  char *SysJobTemplate = nullptr;   // owned: job template of that system job
  char *HostExp = nullptr;          // owned: host expression; null = none
  unsigned char HostExpIsSpecified = 2; // FALSE, TRUE (given by the creator), or 2 = not set
  KHostListModeEnum ReqHLMode = khlmNONE; // how the requested host list binds
  int ReqOS = 0;                    // required operating-system index; 0 = none
  kbitmap_t ReqFBM;                 // required node features
  KCLogicEnum ReqFMode{};           // how the features combine
  kcres_t DRes;                     // resources per task; Procs -1 = a whole node
  int PtIndex = 0;                  // partition; -1 = none, 0 = several ("ALL" either way)
  int ReqNC = 0;                    // requested nodes
  int ReqTC = 0;                    // requested tasks
  int MinReqTC = 0;                 // smallest acceptable task count
  int ReqTPN = 0;                   // requested tasks per node
  int ReqArch = 0;                  // required architecture index; 0 = none
  int ReqMemory = 0;                // minimum node memory, MB
  int AllocNC = 0;                  // nodes allocated (describes NL)
  int AllocTC = 0;                  // tasks allocated
  int AllocPC = 0;                  // processors allocated
  knl_t NL;                         // allocated nodes with task counts
  knl_t ReqNL;                      // requested nodes; a restored record re-allocates from it
  unsigned long StartTime = 0;      // start of the window, epoch seconds
  unsigned long EndTime = 0;        // end of the window; capped at 2139999999
  int Duration = 0;                 // requested duration, seconds
  long OwnerPreemptQT = 0;          // queue time an owner's job needs for owner preemption
  unsigned long ExpireTime = 0;     // when the reservation expires; 0 = never
  kacl_t *ACL = nullptr;            // owned: who may use the reservation
  kacl_t *CL = nullptr;             // owned: the reservation's own credentials
  char **RsvExcludeList = nullptr;  // owned: excluded names, null-ended, <= KMAX_RSV_LIST
  char *RequiredAcctList = nullptr; // owned: accounts required of jobs
  char *RequiredUserList = nullptr; // owned: users required of jobs
  char **RsvAList = nullptr;        // owned: reservation access list, null-ended, <= KMAX_RSV_LIST
  kjob_t *SpecJ = nullptr;          // borrowed: job supplied with the request
  kjob_t *J = nullptr;              // borrowed: the job of a job reservation, or its system job
  char *JName = nullptr;            // owned: name of that job
  kgcred_t *U = nullptr;            // borrowed: accountable user
  kgcred_t *G = nullptr;            // borrowed: accountable group
  kgcred_t *A = nullptr;            // borrowed: accountable account
  kqos_t *Q = nullptr;              // borrowed: accountable QoS
  kclass_t *C = nullptr;            // owned when set: class credential
  void *Owner = nullptr;            // borrowed: owning object, of type OType
  KXMLOTypeEnum OType = kxoNONE;    // type of Owner; kxoNONE = none
  int IBP = 0;                      // processors busy with jobs at the last statistics update
  int IRP = 0;                      // processors reserved at the last statistics update
  long CBPS = 0;                    // busy processor-seconds, current accounting period
  long CRPS = 0;                    // reserved processor-seconds, current accounting period
  long TBPS = 0;                    // busy processor-seconds over the reservation's life
  long TRPS = 0;                    // reserved processor-seconds over the reservation's life
  double IPE = 0.0;                 // processor-equivalents in use at the last update
  unsigned char AllocResPending = 0; // TRUE while the accounting manager awaits the creation
  char *SystemID = nullptr;         // owned: id of the peer system it comes from
  char *SystemRID = nullptr;        // owned: its id on that system ("GlobalID")
  karray_t *T = nullptr;            // owned: triggers (ktrig_t pointers); null = none
  unsigned char CancelIsPending = 0; // TRUE while a cancellation is under way
  unsigned char EnforceHostExp = 0; // whether the host expression is enforced
  unsigned char DisableCheckpoint = 0; // TRUE keeps the record out of the checkpoint
  unsigned char Charge = 2;         // FALSE, TRUE, or 2 = not set
  struct kmb_t *MB = nullptr;       // owned: message list; null = none
  kln_t *Variables = nullptr;       // owned: variables (name, optional text value)
  int MaxJob = 0;                   // most jobs in the reservation at once
  int JCount = 0;                   // jobs in the reservation now
  ksrsv_t *SR = nullptr;            // borrowed: the standing reservation it instantiates
  char *CmdLineArgs = nullptr;      // owned: command line of the request
  KVMUsagePolicyEnum VMUsagePolicy{}; // virtual-machine usage policy
  kvm_t **VMTaskMap = nullptr;      // owned: virtual machines mapped to the tasks
  long LastChargeTime = 0;          // time of the last accounting charge
  long LastStatUpdateTime = 0;      // time of the last statistics update
  kln_t *ParentVCs = nullptr;       // borrowed: virtual containers holding the reservation
  int CacheRefCount = 0;            // node events that cache a pointer to this record

  krsv_t();           // counts the record (core KRsvRecord.cpp)
  ~krsv_t() = default; // owned pointers are released by KRsvDestroy, not here
  krsv_t(const krsv_t &) = delete;
  krsv_t &operator=(const krsv_t &) = delete;
};

// ---------------------------------------------------------------------------------------
// Standing reservations (rsv: KSRTable, KSRConfig, KSRText, KSRWindow)
// ---------------------------------------------------------------------------------------

#define KMAX_SRSV_DEPTH 64       // instance slots of a standing reservation
#define KMAX_SRSV_HOSTEXP 16384  // bytes of a standing reservation's host expression

// Attributes of a standing reservation (names: KSRsvAttr, the SRCFG keys).
enum KSRAttrEnum {
  ksraNONE = 0, ksraAccess, ksraAccountList, ksraActionTime, ksraCharge, ksraChargeAccount,
  ksraChargeUser, ksraClassList, ksraClusterList, ksraComment, ksraDays, ksraDepth,
  ksraDescription, ksraDisable, ksraDisableTime, ksraDisabledTimes, ksraDuration,
  ksraEnableTime, ksraEndTime, ksraFlags, ksraGroupList, ksraHostList, ksraIdleTime,
  ksraIsDeleted, ksraJobAttrList, ksraJPriority, ksraJTemplateList, ksraLogLevel, ksraMaxJob,
  ksraMaxTime, ksraMinMem, ksraMMB, ksraName, ksraNodeFeatures, ksraOS, ksraOwner,
  ksraOwnerPreemptQT, ksraPartition, ksraPeriod, ksraPriority, ksraProcLimit, ksraProfile,
  ksraPSLimit, ksraQOSList, ksraRequiredAcctList, ksraRequiredUserList, ksraResources,
  ksraRollbackOffset, ksraRsvGroup, ksraRsvAccessList, ksraRsvList, ksraStartTime,
  ksraStIdleTime, ksraStTotalTime, ksraSubType, ksraSysJobTemplate, ksraTaskCount,
  ksraTaskLimit, ksraTimeLimit, ksraTPN, ksraRequiredTPN, ksraTrigger, ksraType, ksraUserList,
  ksraVariables, ksraWEndTime, ksraWStartTime, ksraLAST
};

#define KSRSV_DAYS_ALL 16 // bit of ksrsv_t::Days that records a DAYS value of "ALL"

// One standing reservation: a template that renews one reservation instance per calendar
// period. Owned by the table KSRsv (include/KSRTable.h) from KSRAdd until KSRDestroy. Offsets
// are seconds from the start of a period (or of the week, for the W fields). Main thread only.
// The constructor and destructor are in core (KSRsvRecord.cpp); the owned strings and lists
// are released by KSRDestroy.
struct ksrsv_t {
  char Name[KMAX_NAME + 1] = {};    // name; blanks and dots stored as '_'
  char *Profile = nullptr;          // owned: reservation profile named by PROFILE
  char *SysJobTemplate = nullptr;   // owned: job template of the instances' system job
  long MTime = 0;                   // scheduler time a configuration attribute was last applied
  long OwnerPreemptQT = 0;          // owner preemption queue-time threshold for instances
  KRsvTypeEnum Type = krtUser;      // type given to instances
  KRsvSubTypeEnum SubType = krsubNONE; // subtype given to instances; 0 = "StandingReservation"
  KCalPeriodEnum Period = kpDay;    // one instance per period; kpInfinity = one instance
  int Depth = 2;                    // periods with instances, the current one included
  kbitmap_t Days;                   // bit 0 Sunday .. 6 Saturday; KSRSV_DAYS_ALL for "ALL"
  int LogLevel = 0;                 // LOGLEVEL
  unsigned long StartTime = 0;      // window start offset within the period
  unsigned long EndTime = 0;        // window end offset within the period
  unsigned long WStartTime = 0;     // window start offset from Sunday 00:00
  unsigned long WEndTime = 0;       // window end offset from Sunday 00:00
  unsigned long Duration = 0;       // instance length of MINUTE/HOUR periods; 0 = to the end
  unsigned long EnableTime = 0;     // epoch seconds before which no instance starts; 0 = none
  unsigned long DisableTime = 0;    // epoch seconds given by DISABLETIME
  unsigned long RollbackOffset = 0; // least distance from now of an instance start
  unsigned char RollbackIsConditional = 0; // TRUE: rollback only without overlapping jobs
  long Priority = 0;                // priority given to instances
  char *OS = nullptr;               // owned: operating system instances require
  kbitmap_t Flags;                  // KRsvFlagEnum bits given to instances
  kgcred_t *A = nullptr;            // borrowed: account charged for instances
  kgcred_t *U = nullptr;            // borrowed: user charged for instances
  void *O = nullptr;                // borrowed: owner object of the instances, of type OType
  KXMLOTypeEnum OType = kxoNONE;    // type of O; kxoNONE = no owner
  kacl_t *ACL = nullptr;            // owned: access list given to instances
  krsv_t *R[KMAX_SRSV_DEPTH] = {};  // borrowed from KRsvHT: slot d = instance d periods ahead
  unsigned long DisabledTimes[KMAX_SRSV_DEPTH] = {}; // removed instances' end times; 0 ends, 1 vacant
  knl_t HostList;                   // nodes resolved from HostExp by the refresh
  char *SpecRsvGroup = nullptr;     // owned: reservation group given to instances
  double TotalTime = 0.0;           // total reserved time statistic (checkpointed)
  double IdleTime = 0.0;            // idle reserved time statistic (checkpointed)
  int ReqTC = 0;                    // tasks per instance
  int ReqNC = 0;                    // nodes per instance
  int TPN = 0;                      // tasks per node
  kcres_t DRes;                     // resources per task; Procs -1 = all processors of a node
  char HostExp[KMAX_SRSV_HOSTEXP] = {}; // node names or a regular expression
  char PName[KMAX_NAME] = {};       // partition name
  KCLogicEnum FeatureMode = kclAND; // how FBM combines
  char **RsvAList = nullptr;        // owned: reservation access list, null-ended, <= KMAX_RSV_LIST
  kbitmap_t FBM;                    // required node features
  struct kmb_t *MB = nullptr;       // owned: messages (comments, configuration problems)
  kln_t *Variables = nullptr;       // owned: variables (name, optional text value)
  unsigned char Disable = 0;        // TRUE: no instances
  unsigned char IsDeleted = 0;      // TRUE: purged from the configuration, not checkpointed
  unsigned char Charge = 2;         // FALSE, TRUE, or 2 = not set
  karray_t *T = nullptr;            // owned: triggers (ktrig_t pointers) given to instances
  kjob_t *SpecJ = nullptr;          // unused
  char *RequiredUserList = nullptr; // owned: required users given to instances
  char *RequiredAcctList = nullptr; // owned: required accounts given to instances
  int MaxIdleTime = 0;              // IDLETIME, seconds; not read
  int MaxJob = 0;                   // most jobs per instance; 0 = no limit
  double MinLoad = 0.0;             // unused
  KVMUsagePolicyEnum VMUsagePolicy{}; // virtual-machine usage policy given to instances
  int ReqOS = 0;                    // required operating-system index (from a profile)

  explicit ksrsv_t(const char *SName); // name cut to KMAX_NAME characters; defaults above
  ~ksrsv_t();                          // releases Days, Flags, FBM, DRes and HostList only
  ksrsv_t(const ksrsv_t &) = delete;
  ksrsv_t &operator=(const ksrsv_t &) = delete;
};

// A flat copy of a reservation handed to the object cache (KRsvTransition). Released with
// KRsvTransitionFree.
// Every text is the reservation's attribute text (KRsvAToString); "" = empty. Nothing points
// back into the model, so a record may be copied (KRsvTransitionCopy) and read on any thread.
struct ktransrsv_t {
  std::string Name; // reservation id (at most 63 characters); the cache key
  kbitmap_t TFlags; // KTransFlagsEnum bits; ktransfDeleteExisting asks for removal
  std::string BSON; // prepared document-store text; "" = none
  int AllocNodeCount = 0;
  int AllocProcCount = 0;
  int AllocTaskCount = 0;
  int MaxJob = 0;
  long CTime = 0;
  long Duration = 0; // end time minus start time
  long EndTime = 0;
  long ExpireTime = 0;
  long LastChargeTime = 0;
  long StartTime = 0;
  long Priority = 0;
  long OwnerPreemptQT = 0;
  long StatCBPS = 0, StatCRPS = 0, StatTBPS = 0, StatTRPS = 0;
  double Cost = 0.0;                // not filled
  std::vector<std::string> ACL;     // one XML text (element "ACL") per access entry
  std::vector<std::string> CL;      // one XML text (element "CL") per credential entry
  std::string Comment, ExcludeRsv, Flags, GlobalID, HostExp, History, Label;
  std::string AAccount, AGroup, AUser, AQOS, LogLevel, Messages, Owner, Partition, Profile;
  std::string RequiredUserList, RequiredAcctList;
  std::string ReqArch, ReqFeatureList, ReqMemory, ReqNodeCount, ReqNodeList, ReqOS;
  std::string ReqTaskCount, ReqTPN, Resources, RsvAccessList, RsvGroup, RsvParent, SID;
  std::string SubType, Trigger, Type, VMList;
  std::string AllocNodeList; // allocated node list text
  std::string Variables;     // variables text
  bool Charge = false;
  // Blocks of these records are kept for reuse when freed (KURecPool.h): made on one thread
  // and freed on the cache thread by the thousand, each would take the allocator's slow path
  // for large blocks.
  static void *operator new(size_t Bytes);
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// One constraint of a cached reservation query; the test reads only AVal[0].
struct krsvconstraint_t {
  KRsvAttrEnum AType = kraNONE;
  char AVal[32][KMAX_NAME] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};
