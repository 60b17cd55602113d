// The job record and the records that hold or change jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "KUMem.h"
#include "kuvo-container.h"
#include "KULL.h"
#include "kuvo-gres.h"
#include "kuvo-acl.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"
#include "kuvo-par.h"
#include "kuvo-jobenum.h"
#include "kuvo-req.h"
#include "kuvo-rsv.h"
#include "kuvo-rm.h"

struct kgcred_t;

// ---------------------------------------------------------------------------------------
// Jobs: the job record (job); after the reservation and resource-manager types it embeds
// ---------------------------------------------------------------------------------------

// One block record: why a job cannot run in one partition. Owned by the job's block list
// (kjob_t::BlockInfo) once added; operations in include/KJobBlock.h.
struct kjblockinfo_t {
  int PIndex = 0;                       // partition in KPar (0 = global)
  KJobNonEType BlockReason = kjneNONE;  // why the job is not eligible
  long CTime = 0;                       // epoch seconds the record was added; 0 in a fresh copy
  char *BlockMsg = nullptr;             // owned: detail for users; null = none
};

// One batch job. Fields are grouped so that small ones fill the alignment gaps: the record
// is held once per job. Plain record: value-initialisation gives the defaults (numbers 0, pointers
// null, bitmaps and node lists empty, NewTaskDefinition 2); KJobCreate adds the first
// requirement and files it. "owned" members are freed by KJobDestroy, not by the
// destructor, which releases only the embedded bitmaps, lists and containers. Main thread only.
// What the last cache copy of a job (KJobTransition) was built from; the next call skips
// the rebuild while all of it still holds (job library, KJobTrans.cpp).
struct kjobtransmark_t {
  unsigned long Gen = 0;        // the job's TransGen then
  unsigned long long Print = 0; // KJobTransitionPrint then (of a limited copy: the limited
                                // one); without the moving numbers where Nums holds them
  unsigned long long Nums = 0;  // the moving numbers' print then; 0 = folded into Print
  unsigned long long LPrint = 0; // of a full copy: its limited print then; 0 = not kept
  unsigned long Asked = 0;       // the copies of an iteration: its copy waits, or was looked
                                // at, in that iteration (KJobTransitionIterationEnd)
  unsigned long Epoch = 0;      // KOTransitionEpoch then
  unsigned char Kind = 0;       // 0 no copy; 1 limited copy; 2 full copy
  bool Held = false;            // the job was held then
};

// The start priorities of a job by partition slot (0 .. KMAX_PAR). Reads as the array it
// stands for: P != nullptr once a priority was set (each slot reads 0 before), P[I] the
// priority of slot I. While slots 0 .. KMAX_PAR - 1 hold one value and slot KMAX_PAR holds
// 0 (always so without per-partition scheduling) that value is kept alone; the array of
// KMAX_PAR + 1 slots is made when one slot takes a value of its own. Copies are deep.
// Written through KJobSetStartPriority (include/KJobState.h) and the members below.
struct kjstartprio_t {
  kjstartprio_t() = default;
  kjstartprio_t(const kjstartprio_t &O) { *this = O; }
  kjstartprio_t &operator=(const kjstartprio_t &O);
  kjstartprio_t(kjstartprio_t &&O) noexcept : Per(O.Per), All(O.All), IsSet(O.IsSet)
  {
    O.Per = nullptr;
  }
  kjstartprio_t &operator=(kjstartprio_t &&O) noexcept
  {
    std::swap(Per, O.Per);
    All = O.All;
    IsSet = O.IsSet;
    return *this;
  }
  ~kjstartprio_t() { delete[] Per; }

  // Slot I (0 .. KMAX_PAR; no other index is valid).
  long operator[](int I) const { return Per != nullptr ? Per[I] : (I == KMAX_PAR ? 0 : All); }
  friend bool operator==(const kjstartprio_t &P, std::nullptr_t) { return !P.IsSet; }
  // Where the priorities lie (the array or the one value; null while none is set): for the
  // record's change print and prefetches, which took the array's address.
  operator const void *() const
  {
    return !IsSet ? nullptr : Per != nullptr ? static_cast<const void *>(Per) : &All;
  }

  // Slots 0 .. KMAX_PAR - 1 take V. Always true.
  bool SetAll(long V);
  // Slot I (0 .. KMAX_PAR) takes V; false, nothing changed, for another index or when the
  // array cannot be made.
  bool Set(int I, long V);
  // Every slot reads 0, as set (a copy of a job that had priorities of its own).
  void MarkSet() { IsSet = true; }
  // None set, the array freed.
  void Clear();
  // The array of slots when one was made (null while one value stands for all).
  const long *Slots() const { return Per; }

 private:
  long *Per = nullptr; // owned: KMAX_PAR + 1 slots; null while All stands for the slots
  long All = 0;        // slots 0 .. KMAX_PAR - 1 while Per is null (slot KMAX_PAR reads 0)
  bool IsSet = false;  // a priority was set
};

// The requirement slots of a job: reads and writes as the array of KMAX_REQ_PER_JOB + 1
// requirement pointers it stands for (slot 0 the primary, the list ends at the first null,
// the last slot stays null). Slot 0 is held inline, as most jobs have one requirement; the
// other slots live in a block made at the first write of a requirement to one of them, so a
// read past the end of a job without one reads null and makes nothing. The slots hold
// borrowed pointers as far as this holder goes: the requirements are freed by whoever frees
// the job (KJobDestroy), the block by the destructor. A copy copies the pointers, not the
// requirements, as copying the array did. Main thread only, with the job.
struct kjreqs_t {
  static constexpr int Slots = KMAX_REQ_PER_JOB + 1;

  // One slot as an lvalue: reads as the pointer it holds, takes a pointer by assignment.
  struct ref_t {
    kjreqs_t *L;
    int I;
    operator kreq_t *() const { return L->Get(I); }
    kreq_t *operator->() const { return L->Get(I); }
    kreq_t &operator*() const { return *L->Get(I); }
    ref_t &operator=(kreq_t *R)
    {
      L->Set(I, R);
      return *this;
    }
    ref_t &operator=(const ref_t &O) { return *this = O.L->Get(O.I); }
  };

  kjreqs_t() = default;
  kjreqs_t(const kjreqs_t &O) : One(O.One) { CopyMore(O); }
  kjreqs_t &operator=(const kjreqs_t &O)
  {
    if (this != &O) {
      One = O.One;
      if (O.More == nullptr) {
        if (More != nullptr)
          std::fill(More, More + Slots - 1, nullptr);
      } else {
        if (More == nullptr)
          More = new kreq_t *[Slots - 1]();
        std::copy(O.More, O.More + Slots - 1, More);
      }
    }
    return *this;
  }
  kjreqs_t(kjreqs_t &&O) noexcept : One(O.One), More(O.More)
  {
    O.One = nullptr;
    O.More = nullptr;
  }
  kjreqs_t &operator=(kjreqs_t &&O) noexcept
  {
    std::swap(One, O.One);
    std::swap(More, O.More);
    return *this;
  }
  ~kjreqs_t() { delete[] More; }

  // The pointer in slot I; null past the slots and in a slot of the block not yet made.
  kreq_t *Get(int I) const
  {
    if (I == 0)
      return One;
    return (More != nullptr && I > 0 && I < Slots) ? More[I - 1] : nullptr;
  }
  // Slot I takes R (null empties it); another index is left alone. Makes the block for the
  // first requirement past slot 0 (throws std::bad_alloc as new does).
  void Set(int I, kreq_t *R)
  {
    if (I == 0) {
      One = R;
      return;
    }
    if (I < 0 || I >= Slots)
      return;
    if (More == nullptr) {
      if (R == nullptr)
        return; // reads null already
      More = new kreq_t *[Slots - 1]();
    }
    More[I - 1] = R;
  }
  // The slot itself, for the calls that take the address of a requirement pointer (create,
  // destroy); I in 0 .. Slots - 1. Makes the block for a slot past 0.
  kreq_t **Slot(int I)
  {
    if (I == 0)
      return &One;
    if (More == nullptr)
      More = new kreq_t *[Slots - 1]();
    return &More[I - 1];
  }
  kreq_t *operator[](int I) const { return Get(I); }
  ref_t operator[](int I) { return ref_t{this, I}; }
  // Every slot emptied (the requirements are not freed; the block stays).
  void Clear()
  {
    One = nullptr;
    if (More != nullptr)
      std::fill(More, More + Slots - 1, nullptr);
  }
  // Where slot 0 lies, for a prefetch of the first requirement pointer.
  const void *Front() const { return &One; }
  // The block of slots past 0 was made (a requirement was once put there).
  bool Spilled() const { return More != nullptr; }

 private:
  void CopyMore(const kjreqs_t &O)
  {
    if (O.More != nullptr) {
      More = new kreq_t *[Slots - 1];
      std::copy(O.More, O.More + Slots - 1, More);
    }
  }
  kreq_t *One = nullptr;   // slot 0
  kreq_t **More = nullptr; // owned block of slots 1 .. Slots - 1; null = all read null
};

struct kjob_t {
  char Name[KMAX_NAME + 1] = {}; // job id, at most 64 characters; the key of the job tables
  unsigned char NewTaskDefinition = 2; // per-task NUMA form: 0 false, 1 true, 2 not set
  // The one-byte members fill the room after the name.
  unsigned char CMaxDateIsActive = FALSE; // CMaxDate is in force
  unsigned char IsInteractive = FALSE, SoftOverrunNotified = FALSE, InRetry = FALSE;
  unsigned char BackFillChecked = FALSE;
  // A template gave the job extensions that hold nothing: no record is kept for them, but
  // the job reads as having an empty one (KJobTX).
  bool EmptyTX : 1 = false;
  // The grid record a job has without one (Grid null): kjgfNONE, or one that holds nothing
  // or only the system id SystemID, as every job submitted here has (KJobHasGrid,
  // KJobGridGet). Set by the system-id, global-id and hop-count setters alone.
  unsigned char GridForm : 2 = 0; // KJobGridFormEnum
  kjtext_t AName;               // owned: alternate name given at submission; null = none
  kjtext_t SRMJID;              // owned: id at the source resource manager; null = none
  kjtext_t DRMJID;              // owned: id at DestinationRM; key in KJobDRMJIDHT; null = same as Name
  char *Owner = nullptr;        // owned: owner name
  char *EUser = nullptr;        // owned: execution user name
  long CTime = 0, MTime = 0, ATime = 0; // creation, last change, last activity (epoch seconds)
  int UIteration = 0;           // scheduler iteration of the last update
  int Size = 0;                 // job size
  long StateMTime = 0;          // epoch seconds of the last change of State
  long EligibleTime = 0;        // epoch seconds the job last became eligible
  long SWallTime = 0;           // seconds spent suspended
  long AWallTime = 0;           // wall-clock seconds used
  // The job-change stamp (KJobStampState, include/KJobState.h) of the last change of its
  // state the server made itself (its submission to a manager, a cancel, start, hold,
  // release or requeue); 0 = none. A manager's report read before that stamp does not undo
  // the change.
  unsigned long StateStamp = 0;
  kjckpt_t *Ckpt = nullptr;     // owned: checkpoint settings; null = not checkpointable
  KJobStateTypeEnum LastQueueStatus = kjstNONE; // queue class the job was last listed in
  int CPUTime = 0;              // CPU seconds used
  kjobgroup_t *JGroup = nullptr; // owned: job-group link; null = none
  int TotalProcCount = 0;       // processors over all requirements (KJobUpdateResourceCache)
  int SessionID = 0;            // session id on the master node
  kqos_t *QOSRequested = nullptr; // borrowed: requested QoS; null = none
  kgcred_t *AcctRequested = nullptr; // borrowed: requested account; null = none
  kacl_t *RequiredCredList = nullptr; // owned list: credentials and reservations required; null = none
  kbitmap_t ReqFeatureGResBM;   // generic resources requested by feature name
  kqos_t *QOSDelivered = nullptr; // borrowed: QoS delivered; null = none
  char **RsvExcludeList = nullptr; // owned: reservations the job must not use; null-ended
  knode_t *RejectN = nullptr;   // borrowed: node that last rejected the job
  karray_t *PrologTList = nullptr; // owned: prologue triggers
  karray_t *EpilogTList = nullptr; // owned: epilogue triggers
  kjtext_t Description;         // owned: description
  unsigned long CMaxDate = 0;   // latest completion date asked for (epoch seconds)
  int FloatingNodeCount = 0;    // floating (global-node) allocations
  int TotalTaskCount = 0;       // total task count
  kcred_t Credential;           // the job's credentials
  double Cost = 0.0;            // cost of the job
  krsv_t *Rsv = nullptr;        // borrowed: reservation held for the job (released, not freed)
  char *ReqRID = nullptr;       // owned: reservation the job must run in; null = none
  kjtext_t PeerReqRID;          // owned: reservation required at a peer; null = none
  kbitmap_t RsvAccessBM;        // KJobAccessPolicyEnum bits: which reservations it may use
  char **RsvAList = nullptr;    // owned names (owned): reservations the job may use; null-ended
  krm_t *SubmitRM = nullptr;    // borrowed from KRM: resource manager it arrived through; may be null
  krm_t *DestinationRM = nullptr; // borrowed from KRM: resource manager that runs it; may be null
  kbitmap_t NotifyBM;           // KNotifyEnum bits: events to notify
  char *SpecNotification = nullptr; // owned: notification request as given
  kjtext_t NotifyAddress;       // owned: notification address
  kbitmap_t NotifySentBM;       // notifications already sent
  karray_t *Triggers = nullptr; // owned: triggers of the job (ktrig_t pointers); null = none
  kjreqs_t Req;                 // owned requirements up to the first null (the holder
                                // keeps the pointers; KJobDestroy frees the records)
  kjobe_t Env;                  // environment and files
  krsrc_t Alloc;                // allocated task and node totals of an active job
  krsrc_t Request;              // requested task and node totals
  KTaskDistEnum SpecDistPolicy = ktdNONE; // task distribution as given
  KTaskDistEnum DistPolicy = ktdNONE;     // task distribution in force
  char *Geometry = nullptr;     // owned: task geometry
  unsigned long SystemQueueTime = 0; // epoch seconds the job entered the system queue
  long EffQueueDuration = 0;    // effective seconds queued
  double EffXFactor = 0.0;      // effective expansion factor
  unsigned long SMinTime = 0;   // earliest start time in force (epoch seconds)
  unsigned long SpecSMinTime = 0; // earliest start time requested
  unsigned long *SysSMinTime = nullptr; // owned: earliest start times the system set; null = none
  unsigned long CancelReqTime = 0, PreemptTime = 0, TermTime = 0, SubmitTime = 0; // epoch seconds
  unsigned long StartTime = 0, DispatchTime = 0, RsvRetryTime = 0, CompletionTime = 0;
  unsigned long EstWCTime = 0, RMCompletionTime = 0, CheckpointStartTime = 0, HoldTime = 0;
  unsigned long MinPreemptTime = 0; // seconds run before the job may be preempted
  int CompletionCode = 0;       // exit code
  int StartCount = 0, DeferCount = 0, CancelCount = 0, MigrateCount = 0;
  // 1 + the place of this job's kept priority mark (sched/cycle/KJobQueuePrio.cpp), written
  // by the scoring alone; 0 = none. Beside the counts the scoring reads, in their cache line.
  // A copy carries it along: a mark is taken only when it names the record that asks.
  unsigned int PrioMark = 0;
  long PreemptIteration = 0;    // iteration of the last preemption
  int PreemptCount = 0;         // preemptions suffered
  int BypassCount = 0;          // times bypassed by backfill
  kln_t *BlockInfo = nullptr;   // owned list: per-partition block records (kjblockinfo_t)
  // Moves to a value no job had before at every change of BlockInfo or of a record in it
  // (include/KJobBlock.h); 0 while none was made. A reader that saw the records at a stamp
  // knows them unchanged while the stamp is the same.
  unsigned long BlockInfoStamp = 0;
  // A hash of what the block list holds (each record's key, partition, reason and message, in
  // list order), kept by the same writers as the stamp; 0 for an empty list. Unlike the stamp
  // it comes back with the same records: the job copy's fingerprint folds it in instead of
  // reading every record.
  unsigned long long BlockInfoPrint = 0;
  KJobNonEType MigrateBlockReason = kjneNONE; // why migration is blocked
  KDependEnum DependBlockReason = kdNONE; // dependency that blocks the job
  kjtext_t MigrateBlockMsg;     // owned
  long MigrateBlockCTime = 0;   // epoch seconds
  char *DependBlockMsg = nullptr; // owned
  long DependBlockCTime = 0;    // epoch seconds
  struct kmb_t *MessageBuffer = nullptr; // owned: message list; null = none
  unsigned long OrigWCLimit = 0; // seconds: wall-clock limit before any change
  unsigned long VWCLimit = 0;   // seconds: virtual wall-clock limit
  long WCLimit = 0;             // seconds: wall-clock limit in force; 0 = none
  long CPULimit = 0;            // seconds: processor-time limit; 0 = none
  long SpecWCLimit[KMAX_SPECWCLIMIT] = {}; // seconds: limits asked for; entry 0 the requested
  long RemainingTime = 0;       // seconds of wall clock left to a running job
  unsigned long MinWCLimit = 0, OrigMinWCLimit = 0; // seconds
  int MaxJobMem = 0, MaxJobProc = 0; // memory (MB) and processor maxima
  kbitmap_t SpecPAL;            // partitions asked for (bit = partition index)
  kbitmap_t SysPAL;             // partitions the system allows
  kbitmap_t PAL;                // partitions the job may use
  kbitmap_t CurrentPAL;         // partitions currently considered
  kbitmap_t EligiblePAL;        // partitions the job is eligible for
  KJobStateEnum State = kjsNONE;  // current state
  KJobStateEnum EState = kjsNONE; // expected state
  KJobSubStateEnum SubState = kjsstNONE;
  KHoldReasonEnum HoldReason = khrNONE; // reason of the current hold
  char *InteractiveScript = nullptr; // owned
  kbitmap_t Hold;               // KHoldTypeEnum bits: holds in force
  long SystemPrio = 0;          // above 1,000,000,000: relative, shown "+" (value - 2,000,000,000)
  long UPriority = 0;           // user priority
  long CurrentStartPriority = 0; // start priority
  kjstartprio_t PStartPriority; // start priorities by partition; none set = all read 0
  long RunPriority = 0;
  int *TaskMap = nullptr;       // owned: node-table index per task, ended by -1
  int TaskMapSize = 0;          // slots of TaskMap
  int JobRank = 0;              // place in the last ranking
  knl_t NodeList;               // allocated nodes with task counts; the first is the master
  knl_t ReqHList;               // requested hosts
  knl_t ExcHList;               // excluded hosts
  int HLIndex = 0;              // requirement the host list applies to
  KHostListModeEnum ReqHLMode = khlmNONE;
  KAllocResFailurePolicyEnum ResFailPolicy = karfNONE;
  KJRsvSubTypeEnum RType = kjrNONE; // kind of the job's reservation
  kbitmap_t JobRejectPolicyBM;  // KJobRejectPolicyEnum bits; empty = the scheduler's
  kjtext_t SubmitHost;          // owned
  kbitmap_t Flags;              // KJobFlagEnum bits in force
  kbitmap_t SpecFlags;          // KJobFlagEnum bits as given
  kbitmap_t SysFlags;           // KJobFlagEnum bits the system set
  kbitmap_t IFlags;             // KJobIFlagEnum bits
  kbitmap_t RMXSetAttrs;        // KXAttrType bits applied from the resource-manager extension text
  kbitmap_t NodeMatchBM;        // node-match policy
  kbitmap_t AttrBM;             // generic job attributes (slot in the job-feature name list)
  char *MasterHostName = nullptr; // owned: master node name
  char *MasterJobName = nullptr;  // borrowed: master job name
  double PSUtilized = 0.0, PSDedicated = 0.0; // processor-seconds used and dedicated
  double MSUtilized = 0.0, MSDedicated = 0.0; // memory-seconds used and dedicated
  // -- usage charging (stat)
  long UsageChargeTime = 0;     // epoch seconds up to which the running job's usage was charged; 0 = not yet
  char *RMXString = nullptr;    // owned: resource-manager extension text
  kjtext_t RMSubmitString;      // owned: job script as submitted
  char *RMSubmitFlags = nullptr;  // owned
  KRMTypeEnum RMSubmitType = krmtNONE; // language of the submission
  KRMTypeEnum ReqRMType = krmtNONE;    // requested resource-manager type
  char *TermSig = nullptr;      // borrowed: termination signal
  kjtext_t SystemID;            // owned: id of the owning system
  kjtext_t SystemJID;           // owned: the job's id there
  krm_t *SystemRM = nullptr;    // borrowed: resource manager of that system
  kdepend_t *Depend = nullptr;  // owned chain (NextAnd): dependencies
  kln_t *ImmediateDepend = nullptr; // owned list: name = job, payload = owned dependency-type text
  unsigned long RULVTime = 0;   // seconds a resource-utilisation limit has been exceeded
  kxml_t **FairShareTree = nullptr; // owned array of KMAX_PAR borrowed tree nodes by partition; null = none
  kxload_t *ExtLoad = nullptr;  // owned: generic-metric values
  ktjobstat_t *ExtensionData = nullptr; // owned: template statistics; null = none
  kjarray_t *Array = nullptr;   // owned: array master data
  ksysjob_t *System = nullptr;  // owned: system-job data; null = not a system job
  kjtx_t *TemplateExtensions = nullptr; // owned; null = none (see EmptyTX)
  kjgrid_t *Grid = nullptr;     // owned: grid data; null = none or GridForm's
  char *AttrString = nullptr;   // owned: submit arguments
  kln_t *TStats = nullptr;      // owned list; payload: borrowed template job; null = none
  kln_t *TSets = nullptr;       // owned list; payload: borrowed template job; null = none
  unsigned long long TSetsPrint = 0; // print of TSets, made again by its one writer
                                    // (KJobAddTemplateSet); 0 for an empty list
  khash_t Variables;            // job variables, values owned
  knprio_t *NodePriority = nullptr; // owned: node-allocation priority
  char *PrologueScript = nullptr, *EpilogueScript = nullptr; // owned
  char *EligibilityNotes = nullptr; // owned
  kjob_t *ActualJ = nullptr;    // borrowed: the job a copy stands for
  kln_t *ParentVCs = nullptr;   // owned list; payload: borrowed kvc_t; null = none
  long LastChargeTime = 0;      // epoch seconds of the last accounting charge
  kdynamic_attr_t *DynAttrs = nullptr; // owned: dynamic attributes

  // Derived counts over the requirements from slot 0 to the first null (job library,
  // KJobUpdate.cpp). Compute counts leave global-only requirements out while the job has
  // floating allocations; dedicated counts sum the allocated node lists.
  int GetComputeNodeCount() const;  // Request.NC, or the NodeCount of compute requirements
  int GetComputeTaskCount() const;  // Request.TC, or the TaskCount of compute requirements
  int GetDedicatedProcCount() const; // processors per task (NUMA-adjusted under the new task
                                     // definition) times tasks, per allocated node
  int GetDedicatedMemCount() const;  // the same for memory, MB
  int GetUtilizedMem() const;        // reported memory per task times TaskCount; 0 unreported

  // Binds this job, when it is an array member reported by a PBS-type manager that both
  // submits and runs it, to its array master, making the master when it is missing
  // (KJobArray.cpp).
  void VerifyRavlenArrayStatus();

  // Mails one notice about the job (job library, KJobReject.cpp): to KJobGetMailAddress,
  // with SendToAdmin the level-1 administrators' list first. An owner with NoEmail gets
  // nothing and the result is SUCCESS; otherwise the mail sender's result.
  int SendMail(const char *Subject, const char *Msg, kbool_t SendToAdmin) const;
  // Task layout, environment and containers (job library: KJobTask.cpp, KJobPath.cpp,
  // KJobStatus.cpp).
  void GResToString(std::string &String) const; // total generic resources, "name:count" joined by ","
  kbool_t NeedsOSProvision() const;  // some requirement's nodes must be provisioned to its OS
  int ExportInternalVars();          // the job's variables (and its containers') into its Env
  kbool_t CanModifyGRes() const;     // generic resources may still change
  int UpdateParentVCPAL();           // parent containers follow the job's partition
  // -- jl, ju
  int UpdateMasterVC(); // creates or adopts the job's master container (kjfVCMaster jobs);
                        // FAILURE when the container has another master

  // -- lim
  unsigned long WCViolationReportStart = 0; // StartTime of the run whose hard wall-clock
                                            // violation was reported (KLimitEnforceAll); 0 = none
  // -- change mark of the cache copy (job library, KJobTrans.cpp)
  unsigned long TransGen = 0; // bumped by KJobMarkChanged: setters and state changes
  kjobtransmark_t TransMark;  // what the last cache copy was built from
  // -- job tables (KJobTable.cpp)
  unsigned int LiveFiled = 0; // entries of the live job table that hold this record, kept by
                              // the table itself (insert, erase); 0 = not filed there
  // Made from a slab of their own (KURecPool.h): long-lived, made by the thousand, kept
  // apart from the heap's short-lived blocks.
  static void *operator new(size_t Bytes);
  static void *operator new(size_t Bytes, const std::nothrow_t &) noexcept;
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// -- the grid record
// The grid records a job may have without holding one (kjob_t::GridForm).
enum KJobGridFormEnum : unsigned char {
  kjgfNONE = 0, // no grid record (unless Grid holds one)
  kjgfEmpty,    // an empty record: no system ids, names or hops
  kjgfSID,      // a record whose one system id is SystemID, and nothing else
};
// J has a grid record: Grid, or one that GridForm stands for.
inline bool KJobHasGrid(const kjob_t *J)
{
  return J->Grid != nullptr || J->GridForm != kjgfNONE;
}
// J's grid record, made when Grid is null: empty, or with SystemID as its one system id when
// GridForm says so (GridForm is then kjgfNONE). Null, nothing changed, when it cannot be made.
inline kjgrid_t *KJobGridGet(kjob_t *J)
{
  if (J->Grid != nullptr)
    return J->Grid;
  kjgrid_t *G = new (std::nothrow) kjgrid_t{};
  if (G == nullptr)
    return nullptr;
  if (J->GridForm == kjgfSID && J->SystemID != nullptr && J->SystemID[0] != '\0')
    KULLAdd(&G->SID, J->SystemID, nullptr, nullptr, nullptr);
  J->GridForm = kjgfNONE;
  J->Grid = G;
  return G;
}

// The writes of a job's kjtext_t texts (T one of J's). Each bumps J's change count when the
// text changes, and only then: a poll that sets a text to what it already is leaves the
// job's cache copy standing.
// KJobSetText: T becomes a counted copy of V (null or empty V: none; V may point into T's
// text). SUCCESS, or FAILURE when the copy failed (T is then none).
inline int KJobSetText(kjob_t *J, kjtext_t &T, const char *V)
{
  const bool None = V == nullptr || V[0] == '\0';
  if (None ? T.S == nullptr : (T.S != nullptr && strcmp(T.S, V) == 0))
    return SUCCESS;
  if (J != nullptr)
    J->TransGen++;
  // The new block is made before the old count goes: V may point into it.
  char *New = None ? nullptr : KUCountedDup(V, strlen(V));
  KUCountedDrop(T.S);
  T.S = New;
  return (None || New != nullptr) ? SUCCESS : FAILURE;
}
// KJobPutText: T becomes Owned's text (Owned a heap block or null, freed here either way);
// its old text is dropped.
inline void KJobPutText(kjob_t *J, kjtext_t &T, char *Owned)
{
  if (Owned == nullptr && T.S == nullptr)
    return;
  if (J != nullptr)
    J->TransGen++;
  char *New = (Owned != nullptr) ? KUCountedDup(Owned, strlen(Owned)) : nullptr;
  free(Owned);
  KUCountedDrop(T.S);
  T.S = New;
}
// KJobTakeText: a heap copy of T's text (null: none, or the copy failed), the caller's to
// free; T is left none.
inline char *KJobTakeText(kjob_t *J, kjtext_t &T)
{
  if (T.S == nullptr)
    return nullptr;
  if (J != nullptr)
    J->TransGen++;
  char *S = strdup(T.S);
  KUCountedDrop(T.S);
  T.S = nullptr;
  return S;
}

// An owned XML element inside a record that other threads read: copying the holder copies
// the tree (KXMLDupE), destroying it frees the tree (KXMLDestroyE); defined with the XML
// tree (xml/KXMLOwn.cpp). E null = none.
struct kxmlown_t {
  kxml_t *E = nullptr; // owned

  kxmlown_t() = default;
  kxmlown_t(const kxmlown_t &O);
  kxmlown_t &operator=(const kxmlown_t &O);
  kxmlown_t(kxmlown_t &&O) noexcept : E(O.E) { O.E = nullptr; }
  kxmlown_t &operator=(kxmlown_t &&O) noexcept;
  ~kxmlown_t();
  // Frees the held element and takes NewE (owned from now on; may be null).
  void Reset(kxml_t *NewE = nullptr);
};

// An owned dynamic-attribute list inside a record: copying copies the list
// (KUDynamicAttrCopy), destroying frees it; defined with the list (KUDynAttr.cpp).
struct kdynattrown_t {
  kdynamic_attr_t *Head = nullptr; // owned; null = none

  kdynattrown_t() = default;
  kdynattrown_t(const kdynattrown_t &O);
  kdynattrown_t &operator=(const kdynattrown_t &O);
  kdynattrown_t(kdynattrown_t &&O) noexcept : Head(O.Head) { O.Head = nullptr; }
  kdynattrown_t &operator=(kdynattrown_t &&O) noexcept;
  ~kdynattrown_t();
};

// A flat copy of one requirement of a job transition record; owned by the record. Every
// part is a value or an owned copy, so copying a record copies everything it holds and two
// records never share a part. An empty text means "none".
struct ktransreq_t {
  std::string JobID;          // job name, at most 63 characters
  // The four-byte and one-byte members together, so that no padding falls among them.
  int Index = 0;              // the requirement's index within the job
  KNodeAccessPolicyEnum NodeAccessPolicy = knacNONE;
  int MinNodeCount = 0;       // NodeCount
  int MinTaskCount = 0;       // first entry of TaskRequestList
  int TaskCount = 0;
  int TaskCountPerNode = 0;   // TasksPerNode
  int DiskPerTask = 0, MemPerTask = 0, ProcsPerTask = 0, SwapPerTask = 0; // DRes, MB
  int UtilSwap = 0;           // swap of the utilisation record; 0 = none
  kcpuclock_t CPUClock;       // initialised, no policy, -1 until filled
  bool TasksSpecified = false;  // the job has kjifTasksSpecified
  bool DProcsSpecified = false; // the job has kjifDProcsSpecified
  kctext_t AllocNodeList;     // allocated nodes as text; "" = none
  kctext_t Partition;         // partition name when the partition index is above 0
  kctext_t PreferredFeatures, RequestedApp, RequestedArch, ReqOS, ReqNodeSet;
  kctext_t NodeDisk, NodeFeatures, NodeMemory, NodeSwap, NodeProcs;
  kctext_t GenericResources, ConfiguredGenericResources;    // "GRes", "CGRes" texts
  kctext_t TAPlacement, TAGeometry;
  kxmlown_t RequestedAttrs;   // "WorkloadProximityRules" element; none = no requested attributes
  std::vector<kgmetric_t> XURes; // copy of the generic-metric usage by metric index (an
                                 // entry without a source record reads KGMETRIC_UNSET);
                                 // empty = the requirement has none
  // Made from a slab of their own (KURecPool.h): long-lived, made by the thousand, kept
  // apart from the heap's short-lived blocks.
  static void *operator new(size_t Bytes);
  static void *operator new(size_t Bytes, const std::nothrow_t &) noexcept;
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// The requirement copies of a job transition record, owned by it; the list ends at the first
// null. Held as one pointer for the first (most jobs have one requirement) and a block sized
// to the rest, so a record of one requirement holds no storage of its own for the list.
// Copying copies every requirement deep. Reads as an array of KMAX_REQ_PER_JOB pointers: an
// index past those held reads null. L[I] = R sets index I (R owned from now on, the old one
// freed; I below KMAX_REQ_PER_JOB, else R is freed and nothing changes).
struct ktransreqs_t {
  // A read of one index: the pointer (P, as a requirement slot had), -> and a pointer of it.
  struct cref_t {
    ktransreq_t *P; // borrowed: valid while the list holds it; null = none
    operator ktransreq_t *() const { return P; }
    ktransreq_t *operator->() const { return P; }
  };
  // The same, that also sets the index it read.
  struct ref_t : cref_t {
    ktransreqs_t *L;
    int I;
    ref_t &operator=(ktransreq_t *N)
    {
      L->Set(I, N);
      P = L->Get(I);
      return *this;
    }
    ref_t &operator=(const ref_t &O) { return *this = O.P != nullptr ? new ktransreq_t(*O.P) : nullptr; }
  };

  ktransreqs_t() = default;
  ktransreqs_t(const ktransreqs_t &O);
  ktransreqs_t &operator=(const ktransreqs_t &O);
  ktransreqs_t(ktransreqs_t &&O) noexcept : One(O.One), More(O.More), NMore(O.NMore)
  {
    O.One = nullptr;
    O.More = nullptr;
    O.NMore = 0;
  }
  ktransreqs_t &operator=(ktransreqs_t &&O) noexcept;
  ~ktransreqs_t() { Clear(); }

  ktransreq_t *Get(int I) const
  {
    if (I == 0)
      return One;
    return (I > 0 && I <= NMore) ? More[I - 1] : nullptr;
  }
  cref_t operator[](int I) const { return cref_t{Get(I)}; }
  ref_t operator[](int I) { return ref_t{{Get(I)}, this, I}; }
  // Walks every index as the array of KMAX_REQ_PER_JOB pointers would (nulls included).
  struct iter_t {
    const ktransreqs_t *L;
    int I;
    ktransreq_t *operator*() const { return L->Get(I); }
    iter_t &operator++()
    {
      I++;
      return *this;
    }
    bool operator!=(const iter_t &O) const { return I != O.I; }
  };
  iter_t begin() const { return iter_t{this, 0}; }
  iter_t end() const { return iter_t{this, KMAX_REQ_PER_JOB}; }
  // Sets index I to R (owned from now on; null empties the index), freeing the one it held.
  // FAILURE, R freed, for an index out of range or when the list cannot grow.
  int Set(int I, ktransreq_t *R);
  // Hands the requirement at I to the caller (owned by the caller now); the index reads null.
  ktransreq_t *Take(int I);
  void Clear();      // frees every requirement and the block
  int Count() const; // requirements before the first null

 private:
  ktransreq_t *One = nullptr;   // owned: index 0
  ktransreq_t **More = nullptr; // owned block of NMore owned entries (null where empty):
  int NMore = 0;                // indices 1 to NMore; 0 when More is null
};

inline ktransreqs_t::ktransreqs_t(const ktransreqs_t &O)
{
  *this = O;
}

inline ktransreqs_t &ktransreqs_t::operator=(const ktransreqs_t &O)
{
  if (this == &O)
    return *this;
  Clear();
  const int N = O.Count();
  for (int I = 0; I < N; I++)
    Set(I, new ktransreq_t(*O.Get(I)));
  return *this;
}

inline ktransreqs_t &ktransreqs_t::operator=(ktransreqs_t &&O) noexcept
{
  if (this != &O) {
    Clear();
    One = O.One;
    More = O.More;
    NMore = O.NMore;
    O.One = nullptr;
    O.More = nullptr;
    O.NMore = 0;
  }
  return *this;
}

inline int ktransreqs_t::Set(int I, ktransreq_t *R)
{
  if (I < 0 || I >= KMAX_REQ_PER_JOB) {
    delete R;
    return FAILURE;
  }
  if (I == 0) {
    if (R != One)
      delete One;
    One = R;
    return SUCCESS;
  }
  if (I > NMore) {
    if (R == nullptr)
      return SUCCESS; // past the end already reads null
    // Grown to the index set: records are built in index order, so one step at a time.
    ktransreq_t **N = new (std::nothrow) ktransreq_t *[I]();
    if (N == nullptr) {
      delete R;
      return FAILURE;
    }
    for (int K = 0; K < NMore; K++)
      N[K] = More[K];
    delete[] More;
    More = N;
    NMore = I;
  }
  if (R != More[I - 1])
    delete More[I - 1];
  More[I - 1] = R;
  return SUCCESS;
}

inline ktransreq_t *ktransreqs_t::Take(int I)
{
  ktransreq_t *R = Get(I);
  if (I == 0)
    One = nullptr;
  else if (R != nullptr)
    More[I - 1] = nullptr;
  return R;
}

inline void ktransreqs_t::Clear()
{
  delete One;
  One = nullptr;
  for (int K = 0; K < NMore; K++)
    delete More[K];
  delete[] More;
  More = nullptr;
  NMore = 0;
}

inline int ktransreqs_t::Count() const
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && Get(N) != nullptr)
    N++;
  return N;
}

// The moving numbers of one job (KJobTransitionNumbers) in a numbers record.
struct ktransnumbers_t {
  std::string Name;            // job id, the cache key
  long Priority = 0, RunPriority = 0;
  long EffQueueDuration = 0;   // seconds eligible in the queue
  long EligibleTime = 0;       // epoch seconds it became eligible; 0 = never
  int JobRank = 0;             // place in the last ranking (every job behind a start moves)
  int BypassCount = 0;         // jobs backfilled past it (every idle job ahead of one moves)
  double PSDedicated = 0, PSUtilized = 0, MSUtilized = 0;
};

// The queue display's text of a cached copy's element, made by the first display that lists
// the copy and kept while the copy stands (KJobTransitionBaseAppend). The object cache drops it
// under its job write lock whenever it changes the copy in place; a display adds one under the
// read lock, the first to come (an exchange from none), and a text once set never changes, so
// readers share it. Never copied or moved with its record: a copy starts without one.
struct ktransshowtext_t {
  struct Text {
    uint64_t Key;   // what it was written for: the section and the display settings it read
    uint32_t Len;   // bytes of the element that follow this header
    uint32_t Split; // where an attribute "HoldReason" goes among the element's attributes
    const char *Bytes() const { return reinterpret_cast<const char *>(this + 1); }
  };
  std::atomic<const Text *> P{nullptr};

  ktransshowtext_t() = default;
  ktransshowtext_t(const ktransshowtext_t &) noexcept {}
  ktransshowtext_t &operator=(const ktransshowtext_t &) noexcept
  {
    Drop();
    return *this;
  }
  ~ktransshowtext_t() { Drop(); }
  // Frees the kept text; only where no display reads the copy (the cache's write lock).
  void Drop() noexcept
  {
    if (const Text *T = P.exchange(nullptr, std::memory_order_acq_rel))
      ::operator delete(const_cast<Text *>(T));
  }
};

// A flat copy of a job handed to the object cache (KJobTransition, KJobXMLTransition). Every
// part is a value or an owned copy, so a record copies deep and frees completely with
// delete (KJobTransitionFree). An empty text means "none". Fields marked L are all that a
// limited record (ktransfLimitedTransition) carries.
struct ktransjob_t {
  std::string Name;           // L job id, at most 63 characters; the cache key
  kbitmap_t TFlags;           // L KTransFlagsEnum bits
  // The four-byte and one-byte members together, so that no padding falls among them.
  int SessionID = 0;
  KJobStateEnum State = kjsNONE;         // L
  KJobStateEnum ExpectedState = kjsNONE; // L
  KJobSubStateEnum SubState = kjsstNONE; // L
  KRMTypeEnum SourceRMType = krmtNONE;
  int ActivePartition = 0;    // partition of the first allocated node; 0 = none
  int CompletionCode = 0;     // L
  int StartCount = 0;
  int BypassCount = 0;        // L
  KRMTypeEnum RMSubmitType = krmtNONE;
  int MaxProcessorCount = 0;  // L
  int RequestedNodes = 0;
  int JobRank = 0;            // L
  unsigned char SourceRMIsLocalQueue = 0; // 1: submitted through the internal queue
  kctext_t SourceRMJobID;     // the job's id at the submitting resource manager; "" = unknown
  kctext_t DestinationRMJobID, GridJobID, SystemID;
  kctext_t AName;             // the user's name for the job
  kctext_t JobGroup;
  kctext_t User, Group;
  kctext_t Account;           // L account charged
  kctext_t Class, QOS, QOSReq;
  kctext_t GridUser, GridGroup, GridAccount, GridClass, GridQOS, GridQOSReq;
  kctext_t UserHomeDir;
  kctext_t DestinationRM;     // name of the resource manager that runs it
  kctext_t SourceRM;          // name of the submitting resource manager
  long SubmitTime = 0;        // epoch seconds
  long StartTime = 0;         // L epoch seconds; 0 = not started
  long CompletionTime = 0;    // L epoch seconds; 0 = not completed
  long QueueTime = 0;         // epoch seconds it entered the eligible queue
  long EffQueueDuration = 0;  // L seconds eligible in the queue
  long SuspendTime = 0;       // L seconds suspended
  long RequestedStartTime = 0;
  long SystemStartTime = 0;
  long EligibleTime = 0;      // L epoch seconds it became eligible; 0 = never
  long EstWCTime = 0;         // never filled
  long RequestedMinWalltime = 0;
  long RequestedMaxWalltime = 0; // L seconds; 8639999 when the job has no limit
  long UsedWalltime = 0;      // L seconds
  long MinPreemptTime = 0;
  long HoldTime = 0;          // L epoch seconds the current hold began; 0 = none
  kctext_t Dependencies;      // dependency text
  kctext_t DependBlockMsg;
  long DependBlockCTime = 0;
  kctext_t RequestedHostList, ExcludedHostList, MasterHost, SubmitHost;
  kbitmap_t SpecPAL, SysPAL;
  kbitmap_t PAL;              // L partitions the job may use
  long RsvStartTime = 0;      // L start of the job's reservation; 0 = none
  kctext_t ReservationAccess;    // L name of the job's reservation
  kctext_t RequiredReservation, PeerRequiredReservation;
  kbitmap_t GenericAttributes; // L generic attribute indices
  kctext_t Flags;             // L job flags as text
  kbitmap_t Hold;             // L hold types in force; empty = no hold
  kctext_t StdErr, StdOut, StdIn, RMOutput, RMError;
  kctext_t CommandFile, Arguments, InitialWorkingDirectory;
  long Size = 0;              // never filled
  double Cost = 0;
  long CPULimit = 0;
  long UMask = 0;
  long UserPriority = 0, SystemPriority = 0; // L
  long Priority = 0;          // L current start priority
  long RunPriority = 0;       // L
  kctext_t PerPartitionPriority;    // L "name:priority:rsvstart" entries joined by ","
  kctext_t Description;
  kctext_t Messages;          // L XML text of one "Messages" element
  kctext_t NotificationAddress;
  kbitmap_t NotifyBM;
  kctext_t BlockReason;       // L why the job is blocked; "" = not blocked
  kctext_t BlockMsg;          // L
  kctext_t AllocVMList;
  kctext_t MigrateBlockReason, MigrateBlockMsg;
  long MigrateBlockCTime = 0;
  double MSUtilized = 0;      // L memory-seconds used
  double PSDedicated = 0;     // L processor-seconds dedicated
  double PSUtilized = 0;      // L processor-seconds used
  kctext_t ParentVCs;         // L containers holding the job
  kctext_t TemplateSetList;
  kctext_t RMSubmitString;
  kctext_t Environment;       // entries separated by 0x1E
  kctext_t TaskMap, RMExtensions;
  kxmlown_t Variables;        // "Variables" element; none = the job has no variables
  long ArrayMasterID = 0;     // L numeric id of the array master; -1 = not in an array
  kdynattrown_t DynAttrs;     // copy of the job's dynamic attributes
  ktransreqs_t Requirements;  // L snapshots; the list ends at the first null
  std::vector<std::string> SystemIDs; // the grid record's system ids
  std::string BSON;           // L prepared document-store text; "" = none
  // A numbers record (ktransfNumbers) of many jobs: their moving numbers, in the order they
  // were taken; the record's own name and fields then carry nothing. Empty otherwise.
  std::vector<ktransnumbers_t> Numbers;
  // The cached copy's queue display text; written by displays that only read the record.
  mutable ktransshowtext_t ShowText;
  // Blocks of these records are kept for reuse when freed (KURecPool.h): made on one thread
  // and freed on the cache thread by the thousand, each would take the allocator's slow path
  // for large blocks.
  static void *operator new(size_t Bytes);
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// One query constraint on job transition records; the tests use AVal[0], and ALong as a list
// ended by 0 where a list is meant. AType kjaNONE marks an empty slot.
struct kjobconstraint_t {
  KJobAttrEnum AType = kjaNONE;
  char AVal[32][256] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};
