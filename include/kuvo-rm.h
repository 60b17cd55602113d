// Resource managers and peer services: the resource-manager record, its types,
// states and flags, and the driver data it holds.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KUZStr.h"
#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-container.h"
#include "kuvo-xml.h"
#include "kuvo-socket.h"
#include "kuvo-acl.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"

struct batch_status; // status list of the PBS-family client library (include/KPBSAPI.h)
struct kjob_t;
struct krm_t;

// ---------------------------------------------------------------------------------------
// Resource managers (rm)
// ---------------------------------------------------------------------------------------

// Resource-manager driver types; names in KRMType.
enum KRMTypeEnum {
  krmtNONE = 0,
  krmtOther,  // "OTHER"
  krmtPBS,    // "PBS"
  krmtS3,     // "SSS": the internal queue
  krmtWiki,   // "WIKI"
  krmtNative, // "NATIVE"
  krmtKuvo,   // "KUVO": a peer scheduler
  krmtRavlen, // "RAVLEN"
  krmtKWS,    // "KWS": web services
  krmtLAST
};

// Configured resource-manager flags (bits of krm_t::Flags); names in KRMFlags.
enum KRMFlagEnum {
  krmfNONE = 0,
  krmfASyncDelete,
  krmfASyncStart,
  krmfAutoStart,
  krmfAutoSync,
  krmfAlwaysReinitialize,
  krmfBecomeMaster,
  krmfCkptRequeue,
  krmfClient, // a client-side peer
  krmfClockSkewChecking,
  krmfCompressHostList,
  krmfDynamicCred,
  krmfUsePhysicalMemory,
  krmfNoCondensedQuery,
  krmfEnableCondensedQuery,
  krmfDynamicDataRM,
  krmfDynamicStorage,
  krmfExecutionServer,
  krmfFSIsRemote,
  krmfFullCP,
  krmfIgnMaxStarters,
  krmfIgnNP,
  krmfIgnOS,
  krmfIgnQueueState,
  krmfIgnWorkloadState,
  krmfJobNoExec,
  krmfLocalWorkloadExport,
  krmfLocalRsvExport,
  krmfMigrateNow,
  krmfMigrateAllJobAttributes,
  krmfAutoURes,
  krmfNoCreateAll,
  krmfNoCreateResource,
  krmfNodeGroupOpEnabled,
  krmfPrivate,
  krmfPushSlaveJobUpdates,
  krmfQueueIsPrivate,
  krmfRecordGPUMetrics,
  krmfRecordMICMetrics,
  krmfReport,
  krmfUseKuvoDependencies,
  krmfRMClassUpdate,
  krmfRootSubmit,
  krmfRsvExport,
  krmfRsvImport,
  krmfShared,
  krmfSlavePeer,
  krmfStatic,
  krmfTemplate, // a template, not a real resource manager
  krmfThreadedQueries,
  krmfThreadedActions,
  krmfUserSpaceIsSeparate,
  krmfVLAN,
  krmfProxyJobSubmission,
  krmfPreemptionTesting,
  krmfFlushResourcesWhenDown,
  krmfDrainOn15046,
  krmfASyncSubmit, // the native submit program is not waited for (collected at the next query)
  krmfLAST
};

#define KMAX_RM 32 // slots of the resource-manager table KRM

// Resource-manager states (names: KRMState).
enum KRMStateEnum {
  krmsNONE = 0,
  krmsActive,     // "Active"
  krmsConfigured, // "Configured"
  krmsCorrupt,    // "Corrupt"
  krmsDisabled,   // "Disabled"
  krmsDown,       // "Down"
  krmsLAST
};

// ---------------------------------------------------------------------------------------
// Peer services (sys)
// ---------------------------------------------------------------------------------------

// Kinds of peer services (names in messages: KS3CName).
enum KPeerServiceEnum {
  kpstNONE = 0,
  kpstNM, // resource manager ("system-monitor")
  kpstQM, // "queue-manager"
  kpstSC, // scheduler
  kpstMS, // "meta-scheduler"
  kpstPM, // "process-manager"
  kpstAM, // accounting manager
  kpstEM, // "event-manager"
  kpstSD, // "service-directory"
  kpstLAST
};

// A peer service: a resource manager's interface, a peer scheduler or another service the
// server talks to.
struct kpsi_t {
  char Name[KMAX_NAME];        // service name; empty = free entry
  unsigned long TimeoutInUSec; // time limit of the service's requests, microseconds; 0 = unset
  krm_t *R;                    // borrowed: the resource manager the interface belongs to; null = none
  KPeerServiceEnum Type;       // kind of peer; kpstNONE = not known
  char HostName[KMAX_HOSTNAME]; // host of the peer; "" = none
  char IPAddr[KMAX_NAME];      // dotted address resolved from HostName; "" = unresolved
  int Port;                    // port of the peer; 0 = not set
  int SocketProtocol;          // socket protocol of the peer, index into KSockProtocol; 0 = default
  KChecksumAlgoEnum CSAlgo;    // checksum algorithm of requests to and from the peer
  kzstr_t DstAuthID;       // identity named after the algorithm ("MUNGE:<id>"); "" = none
  kzstr_t CSKey;           // shared checksum key; secret: never log or show it
  kbool_t DropBadRequest;      // TRUE: requests from the peer that fail checks are dropped silently
  KRoleEnum RIndex;            // administrator role granted to the peer; kcalNONE = none
  char Version[KMAX_NAME];     // protocol version of the peer; "" = default; set: requests go
                               // out as the socket's send data element, not as text

  // -- peer table and round trip (sys: KPeer.cpp; kcom: KS3Peer.cpp, KS3Envelope.cpp)
  kbool_t IsBogus;             // TRUE: lookups treat the entry as absent
  char BackupHost[KMAX_HOSTNAME]; // second host, same port; "" = none
  kzstr_t RID;             // requestor id to present; "" = none
  char *Data;                  // borrowed: path of the peer's HTTP service (the socket's URI); null = none
  KWireProtocolEnum WireProtocol; // wire protocol of the peer's socket
  kbool_t TimeStampIsOptional; // the peer's SSS bodies may lack a time stamp
  ksocket_t *S;                // owned by the record's owner: the peer's socket; null = none
  kpsi_t *FallBackP;           // borrowed: fall-back peer service; null = none

  // -- driver call statistics and failure ring of a resource manager's interface; written
  //    under the resource-manager layer's statistics lock (KRMFunc.h), entry 0 is the total
#define KMAX_PSIFAIL 8 // failures the ring keeps
  long RespTotalTime[krmLAST] = {};  // milliseconds spent in calls of each function
  long RespMaxTime[krmLAST] = {};    // milliseconds of the longest call
  int RespTotalCount[krmLAST] = {};  // calls completed
  int RespFailCount[krmLAST] = {};   // failures recorded
  long RespStartTime[krmLAST] = {};  // milliseconds the open call started; 0 or -1 = none open
  long FailTime[KMAX_PSIFAIL] = {};  // epoch seconds of each ring entry; 0 = empty
  int FailType[KMAX_PSIFAIL] = {};   // KRMFuncEnum of each ring entry
  kzstr_t FailMsg[KMAX_PSIFAIL]; // first line of the failure message; "" = none
  int FailIndex = 0;                 // next ring position, 0..7

  // -- interface settings of a resource manager (rm: KRMAttr.cpp)
  kzstr_t BaseURL;               // web-services base URL, no trailing '/'; "" = none
  kbool_t DoEncryption = FALSE;      // requests to the peer are encrypted (ENCRYPTION)
  kzstr_t SSLCACertificate;      // CA certificate file for TLS; "" = the system's
  kbool_t SSLNoHostCheck = FALSE;    // TLS: the peer's host name is not checked
  kbool_t SSLNoPeerCheck = FALSE;    // TLS: the peer's certificate is not checked
  kzstr_t Username;              // user name presented to the peer; "" = none

  // -- peer-scheduler driver (rm: KMICmd.cpp)
  kbool_t IsNonBlocking = FALSE;     // one-shot: the next request asks for a non-blocking
                                     // answer; the request runner clears it
};

// How requests to a resource manager are authenticated ("NONE", "CHECKSUM", "OTHER", "PKI",
// "SECUREPORT").
enum KRMAuthEnum { krmapNONE = 0, krmapCheckSum, krmapOther, krmapPKI, krmapSecurePort, krmapLAST };

// How a resource manager's node state report is merged with the others' (names: "NONE",
// "OPTIMISTIC", "PESSIMISTIC").
enum KRMNodeStatePolicyEnum { krnspNONE = 0, krnspOptimistic, krnspPessimistic };

// Per-generic-resource counts a licence resource manager reports, by KGRes slot; slots
// beyond the end count 0.
struct knatmdata_t {
  std::vector<int> ResConfigCount; // configured licences
  std::vector<int> ResAvailCount;  // licences available now
  // -- rcp
  int ICount = 0;                  // usage samples summed in the two lists below; 0 = none
  std::vector<int> ResAvailICount; // licences available, summed over the samples
  std::vector<int> ResFreeICount;  // licences free (available and unused), summed likewise
  knode_t *N = nullptr;            // borrowed: the global node holding the licences; null = none
  // -- rms: totals of the last licence report, shown by the diagnostics display
  int CurrentUResCount = 0;        // licence types reported
  int CurrentResAvailCount = 0;    // licences available over all types
  int CurrentResConfigCount = 0;   // licences configured over all types
};

#define KRM_MAX_AUTHLIST 4096 // entries of one credential list of a resource manager

// Per-function driver entries of a resource manager (indexed by KRMFuncEnum); the URL text
// itself is krm_t::FuncURL.
struct krmnat_t {
  int Protocol[krmLAST] = {};         // KBaseProtocolEnum of each function; 0 = none
  kzstr_t Path[krmLAST];          // program, file or URL path; "" = none
  kzstr_t Host[krmLAST];          // host of the URL; "" = none
  int Port[krmLAST] = {};             // port of the URL; 0 = none
  kbitmap_t AdminExec;                // KRMFuncEnum bits run as the administrator (ADMINEXEC)
  kzstr_t ServerHost;             // host its native commands run on; "" = this host
  // -- rcp
  KRMSubTypeEnum NatType = krmstNONE; // sub-type the command runner may switch while it runs
  // -- native driver (rm: KNat*.cpp)
  int EffProtocol[krmLAST] = {};      // KBaseProtocolEnum that loaded data; only the cluster-query
                                      // entry is set, by the first successful cluster load
  kzstr_t ResourceQueryData;      // filtered output of the last cluster query; guarded by
                                      // the owner's QueryThreadInfo.mtx
  kzstr_t WorkloadQueryData;      // raw output of the last workload query; same guard
  unsigned long WorkloadReadAt = 0; // the job-change clock (KJobStampNow) when the fetch of
                                      // WorkloadQueryData began; same guard
  krm_t *R = nullptr;                 // borrowed: the owning manager; set by its initialisation
};

// A recursive mutex that a record can hold and still be copied or reset: a copy gets a
// fresh, unlocked mutex of its own.
struct krecmutex_t {
  std::recursive_mutex M;
  krecmutex_t() = default;
  krecmutex_t(const krecmutex_t &) {}
  krecmutex_t &operator=(const krecmutex_t &) { return *this; }
  void lock() { M.lock(); }
  void unlock() { M.unlock(); }
};

// PBS driver settings of a resource manager, and the driver's connection and cached status
// lists (rm: KPBS*.cpp). The four lists are owned: freed with the library's pbs_statfree by
// the data load that replaces them and by KPBSFree; guarded by the owner's
// QueryThreadInfo.mtx. N.B. resetting the record (krm_t{}) does not free them.
struct krmpbs_t {
  kbool_t EnableCompletedJobPurge = FALSE; // purge completed jobs (COMPLETEDJOBPURGE)
  kzstr_t LocalDiskFS;            // file system reported as local disk; "" = none
  kzstr_t SBinDir;                // directory of the server's commands; "" = default
  kbool_t NoNN = FALSE;               // jobs are submitted without a node count (NONEEDNODES)
  // -- rms: protocol variants the driver found the server speaking (diagnostics display)
  kbool_t PBS5IsEnabled = FALSE;      // the server speaks the version-5 protocol
  kbool_t S3IsEnabled = FALSE;        // the server speaks the SSS protocol
  // -- the driver's connection, event port and cached lists
  int ServerSD = -1;                  // connection handle to the server; -1 = closed. Where
                                      // the data load runs on a thread (threadedqueries)
                                      // only the load and initialisation use it, under
                                      // QueryThreadInfo.mtx
  int ActionSD = -1;                  // where the data load runs on a thread: the main
                                      // thread's own connection for its exchanges (main
                                      // thread only); -1 = closed
  long ServerSDTimeStamp = 0;         // epoch s of the connect or last full load; 0 = stale
  ksocket_t SchedS;                   // listening scheduler event socket; sd -1 = none
  long SchedSDTimeStamp = 0;          // epoch s of the event socket (kept, not read)
  krecmutex_t SchedSDMutex;           // serialises connection and event socket changes; taken
                                      // after QueryThreadInfo.mtx when both are held
  kzstr_t SubmitExe;              // external submit program; "" = none
  int JobFullReportTime = 45;         // seconds between full job reports of the server
  unsigned long MTime = 0;            // epoch s of the last completed data load
  kbool_t IsInitialized = FALSE;      // the one-time part of initialisation ran
  kbool_t DisableStartAPI = FALSE;    // KUVODISABLESTARTAPI was set at first initialisation
  unsigned long CMTime = 0;           // node list: load time (not read)
  int CCount = 0;                     // node list: records processed (bookkeeping)
  batch_status *CData = nullptr;      // owned: node status list; null = none
  kzstr_t CEMsg;                  // error text of the last failed load; "" = none
  unsigned long WMTime = 0;           // job list: load time (not read)
  int WCount = 0;                     // job list: records processed (bookkeeping)
  batch_status *WData = nullptr;      // owned: job status list; null = none
  unsigned long WReadAt = 0;          // the job-change clock (KJobStampNow) when the fetch of
                                      // WData began; same guard as WData
  bool WWhole = false;                // WData is a whole list: the jobs it leaves out ended;
                                      // same guard as WData
  unsigned long QMTime = 0;           // queue list: load time (not read)
  int QIteration = -1;                // iteration the queue list was loaded in; -1 = never
  int QCount = 0;                     // queue list: records processed (bookkeeping)
  batch_status *QData = nullptr;      // owned: queue status list; null = none
  unsigned long SMTime = 0;           // epoch s the server list was loaded; 0 = never
  int SIteration = -1;                // iteration the server list was loaded in; -1 = never
  int SCount = 0;                     // server list: records (not used)
  batch_status *SData = nullptr;      // owned: server status list; null = none
  unsigned long RMJobCPurgeTime = 0;  // seconds the server keeps completed jobs (keep_completed)
  // -- read by the job Parts of the driver
  kbool_t IgnNCPUs = FALSE;           // KUVOIGNNCPUS was set at first initialisation
  long MaxASyncJobStartTime = 0;      // seconds an asynchronous start may take (KUVOASYNCSTARTTIME)
  long DefWCLimit = 0;                // seconds: the server's default wall-clock limit; 0 = none
  std::vector<std::string> EventPeers; // dotted addresses the server's event connections may come
                                      // from; set with the event socket, SchedSDMutex
};

// Wiki driver settings of a resource manager.
enum KSLURMFlagEnum { kslfNONE = 0, kslfNodeDeltaQuery, kslfJobDeltaQuery, kslfCompressOutput, kslfLAST };
struct krmwiki_t {
  kzstr_t SBinDir;                // directory of the driver's commands; "" = default
  kbitmap_t Flags;                    // KSLURMFlagEnum bits (SLURMFLAGS)
  // -- Wiki driver (rm: KWiki*.cpp)
  struct {
    int sd = -1;                      // listening descriptor of the event port; -1 = none
  } EventS;
  std::optional<std::string> ClusterInfoBuffer;  // last node reply waiting for the cluster query
  std::optional<std::string> WorkloadInfoBuffer; // last job reply waiting for the workload query
  bool ClusterReplyIsDelta = false;   // the waiting node reply holds only what changed
  bool WorkloadReplyIsDelta = false;  // the waiting job reply holds only what changed
  unsigned long WorkloadReadAt = 0;   // the job-change clock (KJobStampNow) when the job
                                      // request of the waiting reply was sent
  long LastFullJobsTime = 0;          // when the last job reply asked for every job; 0 = never
};

// Threaded data fetch of one resource manager (rm: KRMUpdate.cpp). An RM-Query thread holds
// mtx for its whole fetch and writes RC, IsPending, EMsg and SC under it; Running is raised
// by the main thread before it starts a fetch thread and lowered by that thread just before
// it releases mtx, so a fetch counts as running from its start request to its end. Copying a
// record copies the results; each record keeps its own lock.
struct krmqueryinfo_t {
  int RC = SUCCESS;                  // result of the last fetch (SUCCESS/FAILURE)
  unsigned char IsPending = 0;       // cleared when a fetch begins
  char EMsg[KMAX_LINE] = {};         // error text of the last fetch; emptied when one begins
  KStatusCodeEnum SC = kscNoError;   // status code of the last fetch
  std::recursive_mutex mtx;          // held by the query thread for the whole fetch
  unsigned long QueryThread = 0;     // native handle of the latest fetch thread (detached); 0 = none
  std::atomic<bool> Running{false};  // a fetch was started and has not ended
  kbool_t Left = FALSE;              // main thread: the running fetch was still running when the
                                     // next one was due; it no longer holds the wait
  krmqueryinfo_t() = default;
  krmqueryinfo_t(const krmqueryinfo_t &O) { *this = O; }
  krmqueryinfo_t &operator=(const krmqueryinfo_t &O)
  {
    if (this != &O) {
      RC = O.RC;
      IsPending = O.IsPending;
      memcpy(EMsg, O.EMsg, sizeof(EMsg));
      SC = O.SC;
      QueryThread = O.QueryThread;
      Running.store(O.Running.load());
      Left = O.Left;
    }
    return *this;
  }
};

// The peer-scheduler driver's block of a resource manager: the last data reply of the peer.
// CData and WData point to one tree, set together; the tree is owned through CData and freed
// by the driver's Free hook. Guarded by the manager's QueryThreadInfo.mtx.
struct kkuvomdata_t {
  long CMTime = 0;          // epoch seconds the cluster data was stored; 0 = never
  kxml_t *CData = nullptr;  // owned: Data element of the last full reply; null = none
  long WMTime = 0;          // epoch seconds the workload data was stored; 0 = never
  kxml_t *WData = nullptr;  // borrowed: the same tree as CData; null = none
  unsigned long WReadAt = 0;       // the job-change clock (KJobStampNow) when the request of
                                   // WData was sent
  unsigned long PendingReadAt = 0; // the same, for a request whose reply is still awaited
};

struct krm_t {
  char Name[KMAX_NAME]; // resource-manager name; empty ends the used part of KRM
  KRMTypeEnum Type;     // driver type; krmtNONE = unused slot
  kbitmap_t Flags;      // KRMFlagEnum bits
  KRMStateEnum State;   // krmsNONE until the manager is first contacted
  karray_t *T;          // owned: triggers of the resource manager (ktrig_t pointers); null = none
  struct kmb_t *MB;     // owned: message list; null = none
  kbitmap_t IFlags;     // KRMIFlagEnum bits (internal state, never configured)
  char *Env;            // owned; NAME=value entries separated by 0x1E for the manager's commands; null = none
  int PtIndex;          // partition the manager is bound to; 0 or less = none
  KRMSubTypeEnum SubType; // driver subtype; krmstNONE = none
  long PreemptDelay;      // seconds a preemptor waits after preempting before it starts (PREEMPTDELAY)
  kbitmap_t RTypes;     // KRMResourceTypeEnum bits: the kinds of resources it reports
  KNodeDestroyPolicyEnum NodeDestroyPolicy; // how its nodes leave the table; kndpNONE = none
  int JobCount;         // jobs the manager reported at its last query
  long AvgQTime;        // seconds: average queue time of its jobs; 0 = not known
  double AvgXFactor;    // average expansion factor of its jobs; 0 or below = not known
  // names, partitions, geometry and blocks
  int Index;                  // slot in KRM
  int SubmitPolicy;           // KRMSubmitPolicyEnum: how task requests count; 0 = not set
  char DefaultQMDomain[KMAX_NAME]; // domain of its job ids; "" = not yet filled (KJobGetName)
  char DefaultQMHost[KMAX_NAME];   // host its job ids are qualified with; "" = none yet (KJobGetName)
  unsigned char SyncJobID;            // its job ids follow the scheduler's own job counter
  unsigned char JobIDFormatIsInteger; // its job ids are plain integers
  KRMNodeStatePolicyEnum NodeStatePolicy; // merge of its node states; krnspNONE = by the node
  kclass_t *DefaultC;         // borrowed: class given to jobs without one; null = none
  kbool_t NoUpdateJobRMCreds; // TRUE: a job's new account is not pushed back to the manager
  kjob_t *JDef;               // borrowed template: defaults for its jobs; null = none
  kjob_t *JSet;               // borrowed template: values forced on its jobs; null = none
  komap_t *OMap;              // owned: object-name map (KRMLoadOMap); null = names unchanged
  kbool_t GridSandboxExists;  // a reservation's grid sandbox names it; renewed every iteration
  int Version;                // version number of the manager's software; 0 = unknown
  kzstr_t FuncURL[krmLAST]; // interface URL per operation (KRMFuncEnum); "" = none
  krm_t *MRM = nullptr;         // borrowed: master manager of a sub-manager; null = none
  double TargetUsage = 0.0;   // storage manager: percent of a node's disk it aims to use; 0 = none

  // -- record, table and driver accounting (rm: KRM.cpp, KRMFunc.cpp)
  char *Description = nullptr;     // owned: free text (DESCRIPTION); null = none
  char *ExtHost = nullptr;         // owned: external host name; null = none
  char *SubmitCmd = nullptr;       // owned: submit command; null = none
  char *StartCmd = nullptr;        // owned: start command; null = none
  char *PTYString = nullptr;       // owned: interactive-terminal string; null = none
  char ClientName[KMAX_NAME] = {}; // peer name a peer scheduler contacts this server under
  char StageAction[KMAX_LINE] = {}; // data-staging tool; "" = none
  kbitmap_t Languages;             // KRMTypeEnum bits: job languages accepted
  KRMAuthEnum AuthType = krmapNONE; // how requests to it are authenticated
  kbool_t TypeIsExplicit = FALSE;  // TYPE was configured
  kbool_t JobRsvRecreate = FALSE;  // recreate job reservations; TRUE once a slot is claimed
  kbool_t IsInitialized = FALSE;   // its driver initialised it
  kbool_t IsDeleted = FALSE;       // marked deleted; not checkpointed
  unsigned long CTime = 0;         // epoch seconds it was created
  unsigned long StateMTime = 0;    // epoch seconds of the last state change (KRMSetState)
  int FailIteration = 0;           // iteration of the last failure; -1 = none
  int FailCount = 0;               // failures recorded (KRMSetFailure)
  int MaxFailCount = 0;            // MAXITERATIONFAILURECOUNT; 0 = none
  int RestoreFailureCount = 0;     // failed restores
  int JobCounter = 0;              // next job-id number it hands out; KRMJobCounterIncrement
  int MaxJobHop = 0, MaxNodeHop = 0; // hops across peers for jobs and nodes; 1 once defaulted
  kbitmap_t FnList;                // KRMFuncEnum bits: enabled driver functions; empty = all
  kbool_t FnListSpecified = FALSE; // FNLIST was configured
  kpsi_t P[2];                     // [0] primary server: time limit, call statistics, failure
                                   // ring; [1] fall-back server or node monitor
  int ActingMaster = 0;            // index of the interface of P that serves now

  // -- node reports (rm: KRMNode.cpp)
  kbitmap_t FBM;                   // features given to every node it reports; empty = none
  int DefOS = 0;                   // operating-system index of its up nodes (row keOpsys); 0 = none
  // -- job-start rate limit (job policy limits read it)
  int MaxJobPerMinute = 0;             // starts allowed per 60-second interval; 0 = no limit
  unsigned long IntervalStart = 0;     // epoch seconds the current rate interval began
  unsigned long IntervalJobCount = 0;  // jobs started in the current rate interval
  // -- generic job actions (rm: KRMJob.cpp)
  int JobStartCount = 0;               // jobs it accepted to start since the server began
  // -- per-iteration queries (rm: KRMQuery.cpp)
  kbool_t FirstContact = FALSE;        // TRUE once it was initialised or a cluster query of it
                                       // succeeded
  unsigned long UTime = 0;             // epoch s of its last cluster query answered by its own
                                       // driver (not the native or web-services one); 0 = never
  kbool_t NodeDataCurrent = FALSE;     // TRUE while its latest cluster query succeeded (or it
                                       // has none to make): FALSE before the first one of this
                                       // run and after one that failed or timed out
  int NC = 0;                          // nodes it reported at its last counted cluster query
  int JobNewCount = 0;                 // new jobs its driver saw since the last workload query
  unsigned long WorkloadUpdateTime = 0; // epoch s its last successful workload query started
  kzstr_t IQBuffer;                // attributes queued for registration with the next
                                       // information query, comma-separated; "" = none
  krm_t *NDR = nullptr;                // borrowed: the manager the native driver answers for
                                       // while it stands in for this one's own; null = none
  knatmdata_t NatRes;                  // licence counts it reports per generic resource
  // -- initialisation and contact (rm: KRMInitialize.cpp)
  long LastInitFailureTime = 0;    // epoch seconds of the last failed initialisation; 0 = none
  int InitIteration = 0;           // scheduler iteration of the last successful initialisation

  // -- configuration attributes (rm: KRMAttr.cpp, KRMConfig.cpp)
  krmnat_t ND;                         // per-function driver URLs (URL text: FuncURL)
  krmpbs_t PBS;                        // PBS driver settings
  krmwiki_t Wiki;                      // Wiki driver settings
  kbitmap_t SpecFlags;                 // KRMFlagEnum bits as configured (FLAGS)
  kbool_t ApplyGResToAllReqs = FALSE;  // generic resources apply to every requirement of a job
  kzstr_t AuthServer[5];           // account, class, group, QoS, user list server reference
                                       // (AUTHALIST .. AUTHULIST with ':'); "" = none
  std::vector<std::string> AuthList[5]; // credentials accepted from it, same order; at most
                                       // KRM_MAX_AUTHLIST entries each
  double MaxStageBW = 0.0;             // staging bandwidth (BANDWIDTH); 0 = unset
  long CancelFailureExtendTime = 0;    // seconds a job is extended after a failed cancel
  char CheckpointSig[KMAX_NAME] = {};  // checkpoint signal text; "" = driver default
  char SuspendSig[KMAX_NAME] = {};     // suspend signal text; "" = driver default
  char SoftTermSig[KMAX_NAME] = {};    // soft termination signal text; "" = none
  long CheckpointTimeout = 0;          // seconds a checkpoint may take; 0 = unset
  long ClockSkewOffset = 0;            // seconds the manager's clock differs from ours
  kzstr_t ConfigFile;              // driver configuration file (WIKI, NATIVE, KUVO, KWS)
  krm_t *DataRM = nullptr;             // borrowed: data-staging manager; null = none
  long DefDStageInTime = 0;            // seconds: default stage-in time; 0 = none
  kjob_t *JMax = nullptr;              // borrowed template: job maxima; null = none
  kjob_t *JMin = nullptr;              // borrowed template: job minima; null = none
  kzstr_t NodeFailureRsvProfile;   // reservation profile for failed nodes; "" = none
  kzstr_t Profile;                 // statistics profile (from checkpoint only); "" = none
  int EPort = 0;                       // event port of the manager; 0 = none
  long TrigFailDuration = 0;           // seconds down before its failure triggers fire
  kbool_t IgnHNodes = FALSE;           // hypervisor nodes it reports are ignored
  long MinJobExtendDuration = 0;       // seconds: smallest extension of a job (JOBEXTENDDURATION)
  long MaxJobExtendDuration = 0;       // seconds: largest extension; equals the smallest by default
  long MaxJobStartDelay = 0;           // seconds a job start may lag behind; 0 = none
  int MaxJobsAllowed = 0;              // jobs it may hold (MAXJOBS); 0 = no limit
  long EMinTime = 0;                   // seconds: shortest job duration it is given (MINETIME)
  int NMPort = 0;                      // node-monitor port; 0 = none
  kbool_t NoAllocMaster = FALSE;       // its master node is not allocated
  kzstr_t OMapServer;              // object-map source (OMAP); "" = none
  kzstr_t OMapMsg;                 // why the object map last failed to load; "" = loaded
  long PollInterval = 0;               // seconds between polls; 0 = the scheduler's
  kbool_t PollTimeIsRigid = FALSE;     // polls keep the interval exactly
  long StageThreshold = 0;             // seconds: staging threshold
  kbool_t StageThresholdConfigured = FALSE; // STAGETHRESHOLD was given
  char APIVersion[KMAX_NAME] = {};     // version text of its interface; "" = unknown
  krm_t *VMOwnerRM = nullptr;          // borrowed: manager owning its virtual machines; null = none
  int VPGResIndex = 0;                 // generic resource of virtual private clusters; 0 = none
  int VPGResMultiplier = 0;            // units of it per processor (VPGRES NAME*N)
  std::vector<std::string> Variables;  // "NAME[=VALUE]" items, one per name, in order given
  std::vector<std::string> LicenseNames; // license names per generic-resource slot; empty = none
  int ReqNC = 0;                       // nodes it asked for (from checkpoint)
  // -- qst: job purge decisions (rm: KRMQuery.cpp sets them)
  int WorkloadUpdateIteration = -1;    // scheduler iteration of its last successful workload
                                       // query; -1 = never
  int TC = 0;                          // tasks it reported at its last counted cluster query;
                                       // 0 = none or not counted
  // -- native data load (rm: KNatInit.cpp); -1 = nothing loaded yet
  int UpdateIteration = -1;            // target iteration of its last complete load
  int ResourceUpdateIteration = -1;    // target iteration of its last cluster-output load
  kbool_t ResourceDataIsProcessed = FALSE; // the loaded cluster output was applied
  kbool_t WorkloadDataIsProcessed = FALSE; // the loaded workload output was applied
  kbool_t IsVirtual = FALSE;           // reports virtual resources; set by native initialisation

  // -- rq: threaded data fetch (rm: KRMUpdate.cpp)
  krmqueryinfo_t QueryThreadInfo;      // the RM-Query thread's lock and results

  // -- rms: read by the diagnostics display (rm: KRMShow.cpp); drivers fill them
  knl_t NL;                            // nodes it reports; for licence, network and storage
                                       // managers the first is its logical node; empty = none
  kbitmap_t SubLanguages;              // KRMTypeEnum bits: job sub-languages accepted
  unsigned long EventTime = 0;         // epoch seconds of its last event; 0 = none yet
  kzstr_t CMapEMsg;                // why the credential map last failed; "" = no failure
  kzstr_t FMapEMsg;                // why the file map last failed; "" = no failure
  // -- Wiki driver (rm: KWikiCmd.cpp): "since" times of delta queries; 0 = everything
  long DeltaGetNodesTime = 0;
  long DeltaGetJobsTime = 0;

  // -- the internal queue's driver data (rm: KS3Queue.cpp)
  long LastSubmissionTime = 0;         // epoch seconds of its last accepted submission; 0 = none
  khash_t S3JobList;                   // local job table: job ids the internal queue holds, no
                                       // values; HashSize 0 = not created (KS3InitializeLocalQueue)

  // -- the completed-job table (job: KJobQueue.cpp)
  unsigned long LastCPCompletedJobTime = 0; // PBS type: latest RMCompletionTime of a purged
                                            // completed job (epoch seconds); 0 = none

  // -- the peer-scheduler driver (rm: KMI*.cpp)
  kkuvomdata_t Kuvo;                   // the peer's last data reply
  unsigned long NextUpdateTime = 0;    // epoch seconds before which no data request is sent;
                                       // 0 = any time
};

// How a resource manager's task requests count (names "NODECENTRIC", "PROCCENTRIC").
enum KRMSubmitPolicyEnum {
  krmspNONE = 0,
  krmspNodeCentric, // "NODECENTRIC"
  krmspProcCentric  // "PROCCENTRIC"
};

// Internal resource-manager state (bits of krm_t::IFlags).
enum KRMIFlagEnum {
  krmifNONE = 0,
  krmifLocalQueue,      // the internal queue
  krmifRMStartRequired, // a command of the manager exited with code 4: the manager must be started
  krmifIsRavlen,        // configured as RAVLEN: stored as PBS
  krmifTimeoutSpecified, // TIMEOUT was configured
  krmifDisableIncrExtJob,     // jobs are extended only once (JOBEXTENDDURATION ...<)
  krmifDisablePreemptExtJob,  // extended jobs are not preempted (JOBEXTENDDURATION ...!)
  krmifMaximizeExtJob,        // jobs are extended to the maximum at once (JOBEXTENDDURATION ...<<)
  // -- ju
  krmifNoTaskOrdering,        // the manager reports a job's tasks in no fixed order
  // -- Wiki records
  krmifNoMigrateCkpt,         // a checkpointed job restarts on the node it ran on
  krmifDefaultNADedicated,    // its jobs without a node access policy get SINGLEJOB
  // -- native driver
  krmifAllowDeltaResourceInfo, // its first cluster query may ask for changes only ("--delta")
  krmifNoExpandPath,           // a job's $HOME working directory is passed on unexpanded
  // -- Wiki driver
  krmifIgnoreDefaultEnv,       // its submission clients get no default PATH in their environment
  // -- peer-scheduler driver
  krmifNativeBasedGrid,        // peer requests run the native workload command instead
  krmifLAST
};
