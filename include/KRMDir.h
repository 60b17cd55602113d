// The resource-manager functions as the lower libraries reach them. They belong to the
// resource-manager library (include/KRMRecord.h, include/KRMFunc.h), which registers them
// here once at start-up (KRMRegister), so the configuration loader, the credential, node,
// job and server libraries claim resource managers and draw job ids without linking upward.
// Until the library is registered, each call keeps the small behaviour its comment gives:
// enough for the lower libraries' own tests. Lookups that need only the table are in
// include/KRM.h.
#pragma once

#include <string>

#include "kuvo.h"

// The resource-manager library's functions; see include/KRMRecord.h and KRMFunc.h.
struct krmdir_t {
  int (*Add)(const char *Name, krm_t **RP);      // KRMAdd
  int (*AddInternal)(krm_t **RP);                // KRMAddInternal
  int (*GetInternal)(krm_t **RP);                // KRMGetInternal
  int (*InitializeLocalQueue)();                 // KRMInitializeLocalQueue
  int (*SetDefaults)(krm_t *R);                  // KRMSetDefaults
  int (*JobCounterIncrement)(krm_t *R);          // KRMJobCounterIncrement
  int (*UpdateInternalJobCounter)(krm_t *R);     // KRMUpdateInternalJobCounter
  int (*ModuleLoad)();                           // KRMModuleLoad
  // -- node and system requests to the managers (include/KRMInitialize.h,
  //    include/KRMNodeSetPowerState.h)
  int (*NodeModify)(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                    const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                    int *SC);                    // KRMNodeModify
  int (*SystemModify)(krm_t *R, const char *AType, const char *Attr, kbool_t Block,
                      char *Value, KFormatModeEnum Format, char *EMsg,
                      int *SC);                  // KRMSystemModify
  int (*NodeSetPowerState)(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State,
                           char *EMsg);          // KRMNodeSetPowerState
  // -- generic job actions (include/KRMJob.h)
  int (*JobStart)(kjob_t *J, char *EMsg, int *SC); // KRMJobStart
  int (*JobCancel)(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *EMsg,
                   KStatusCodeEnum *SC);           // KRMJobCancel
  int (*JobModify)(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                   KObjectSetModeEnum Op, const char *Msg, char *EMsg,
                   int *SC);                       // KRMJobModify
  int (*JobResume)(kjob_t *J, char *EMsg, KStatusCodeEnum *SC); // KRMJobResume
  int (*JobSignal)(kjob_t *J, int Sig, const char *Action, char *EMsg,
                   int *SC);                       // KRMJobSignal
  // -- per-iteration queries (include/KRMQuery.h)
  int (*InfoQueryRegister)(krm_t *SR, const char *Attribute, char *EMsg,
                           KStatusCodeEnum *SC);  // KRMInfoQueryRegister
  // -- initialising the managers (include/KRMInitialize.h)
  int (*Initialize)(krm_t *R, char *EMsg, int *SC); // KRMInitialize
  // -- resource-manager configuration and attributes (include/KRMConfig.h)
  int (*SetAttr)(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);     // KRMSetAttr
  int (*LoadConfig)(const char *RMName, char *Buf, char *PvtBuf); // KRMLoadConfig
  int (*StoreCP)(const krm_t *R, std::string &Out); // KRMStoreCP
  int (*LoadCP)(krm_t *R, const char *Line);        // KRMLoadCP
  // -- preemption execution
  int (*JobSuspend)(kjob_t *J, const char *Message, char *EMsg, int *SC); // KRMJobSuspend
  int (*JobCheckpoint)(kjob_t *J, kbool_t TerminateJob, const char *Message, char *EMsg,
                       int *SC);                    // KRMJobCheckpoint
  int (*JobRequeue)(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg,
                    int *SC);                       // KRMJobRequeue
  void (*JobActionBatchBegin)();                    // KNatCancelBatchBegin
  void (*JobActionBatchEnd)();                      // KNatCancelBatchEnd
  // -- rmx
  int (*ProcessExtensionString)(kjob_t *J, const char *XString, int XType,
                                const kbitmap_t *XList, char *SEMsg); // KJobProcessExtensionString
  int (*XToString)(const kjob_t *J, std::string &Out, const kbitmap_t *BM); // KRMXToString
  // -- Wiki job attributes (include/KWikiJobAttr.h)
  int (*WikiJobUpdateAttr)(const char *Tok, kjob_t *J, kreq_t *RQ, krm_t *R,
                           char *EMsg);             // KWikiJobUpdateAttr
  // -- ju
  int (*JobPreUpdate)(kjob_t *J);                   // KRMJobPreUpdate
  int (*JobPostUpdate)(kjob_t *J, int *TaskList, KJobStateEnum OldState,
                       krm_t *R);                   // KRMJobPostUpdate
  // -- rq: the query cycle (include/KRMUpdate.h)
  int (*Update)();                              // KRMUpdate
  int (*GetData)(char *EMsg);                   // KRMGetData
  kbool_t (*ThreadedQueriesAreDone)();          // KRMThreadedQueriesAreDone
  kbool_t (*CheckEvents)();                     // KRMCheckEvents
  int (*FinalizeCycle)();                       // KRMFinalizeCycle
  // -- jl: loading a job a manager reports for the first time (include/KRMJobLoad.h)
  int (*JobPreLoad)(kjob_t *J, const char *Name, krm_t *R);             // KRMJobPreLoad
  int (*JobPostLoad)(kjob_t *J, int *TaskList, krm_t *R, char *EMsg);   // KRMJobPostLoad
  // -- the internal queue (include/KS3Queue.h) and job submission (include/KRMJob.h)
  int (*S3JobSubmit)(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobID,
                     char *EMsg, KStatusCodeEnum *SC);         // KS3JobSubmit
  int (*S3AddLocalJob)(krm_t *R, const char *JobID);          // KS3AddLocalJob
  int (*S3RemoveLocalJob)(krm_t *R, const char *JobID);       // KS3RemoveLocalJob
  int (*S3ProcessSubmitQueue)();                              // KS3ProcessSubmitQueue
  void (*DropJobFiles)(const kjob_t *J);                      // KNatJobDropScriptCopy
  int (*JobSubmit)(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobName,
                   char *EMsg, KStatusCodeEnum *SC);           // KRMJobSubmit
  void (*JobHeldByManager)(const krm_t *R, const char *Name); // KRMJobHeldByManager
  // -- sp
  int (*SchedProcessJobs)(int OldDay, kjob_t **GlobalSQ, kjob_t **GlobalHQ); // KSchedProcessJobs
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KRMDirSet(const krmdir_t *D);

// Forgets every registration and the unregistered counter and internal record (tests).
void KRMDirReset();

// KRMAdd: the slot named Name (any case), or the first never-used or released slot, claimed.
// Unregistered: the claimed slot is reset and gets only its name, Index and the PBS type
// (lookups pass over untyped records). FAILURE for an
// empty or over-long name or a full table; *RP (may be null) borrowed from KRM.
int KRMDirAdd(const char *Name, krm_t **RP);

// KRMAddInternal. Unregistered: nothing is made; SUCCESS with *RP (when given) null.
int KRMDirAddInternal(krm_t **RP);

// KRMGetInternal: the internal queue's resource manager. Unregistered: a record of type SSS
// named "internal" outside KRM, made once (any thread). FAILURE for a null RP.
int KRMDirGetInternal(krm_t **RP);

// KRMInitializeLocalQueue. Unregistered: nothing to do, SUCCESS.
int KRMDirInitializeLocalQueue();

// KRMSetDefaults. Unregistered: no defaults; SUCCESS for a record, FAILURE for null.
int KRMDirSetDefaults(krm_t *R);

// KRMJobCounterIncrement: the next job-id number (any thread). Unregistered: one shared
// counter, seeded from the stored job-id counter (KSched.idStorage, kirJobID), advanced by 1
// and wrapping from KSched.MaxJobCounter to MinJobCounter; each number is stored before it
// is returned.
int KRMDirJobCounterIncrement(krm_t *R);

// The job id queue R makes of a counter number N, as a submission the queue names itself
// gets it: N when R's ids are integers, else "<scheduler name>.<N>" ("kuvo" when the scheduler
// has no name). ID holds KMAX_NAME; FAILURE (ID empty) for an id that would not fit, never a
// cut one. A null R takes the integer-less form. Any thread (reads configuration only).
int KRMDirJobIDFromNumber(const krm_t *R, int N, char *ID);

// KRMUpdateInternalJobCounter. Unregistered: nothing to do, SUCCESS.
int KRMDirUpdateInternalJobCounter(krm_t *R);

// KRMModuleLoad: fills the driver table. Unregistered: nothing to fill, SUCCESS.
int KRMDirModuleLoad();

// KRMNodeModify. Unregistered: no manager can take the request; FAILURE naming the node
// and its manager (SR, else SN's own).
int KRMDirNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                     const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                     int *SC);

// KRMSystemModify. Unregistered: FAILURE naming the manager and AType.
int KRMDirSystemModify(krm_t *R, const char *AType, const char *Attr, kbool_t Block,
                       char *Value, KFormatModeEnum Format, char *EMsg, int *SC);

// KRMNodeSetPowerState. Unregistered: no power interface; FAILURE naming the node.
int KRMDirNodeSetPowerState(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State,
                            char *EMsg);

// -- generic job actions (include/KRMJob.h)

// KRMJobStart. Unregistered: nothing to start; EMsg "" and *SC 0; SUCCESS for a job.
int KRMDirJobStart(kjob_t *J, char *EMsg, int *SC);

// KRMJobCancel. Unregistered: no manager is told; the job is marked for cancelling
// (kjifCancel) and, unless DoRemoteOnly, exiting and cancelled with "job cancelled - <Msg>"
// on its message list. FAILURE with kscBadParam for a null J.
int KRMDirJobCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *EMsg,
                    KStatusCodeEnum *SC);

// KRMJobModify. Unregistered: no manager can take the change; FAILURE saying so.
int KRMDirJobModify(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                    KObjectSetModeEnum Op, const char *Msg, char *EMsg, int *SC);

// KRMJobResume. Unregistered: nothing to resume; SUCCESS for a job, FAILURE for null.
int KRMDirJobResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC);

// KRMJobSignal. Unregistered: no manager can take a signal; FAILURE naming the job.
int KRMDirJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC);
// -- per-iteration queries (include/KRMQuery.h)

// KRMInfoQueryRegister. Unregistered: no manager takes registrations; nothing is queued,
// EMsg "" and *SC kscNoError, SUCCESS.
int KRMDirInfoQueryRegister(krm_t *SR, const char *Attribute, char *EMsg, KStatusCodeEnum *SC);
// -- initialising the managers

// KRMInitialize. Unregistered: no manager to initialise; EMsg (may be null) and *SC (may be
// null) are cleared; SUCCESS.
int KRMDirInitialize(krm_t *R, char *EMsg, int *SC);
// -- resource-manager configuration and attributes

// KRMSetAttr. Unregistered: nothing is stored; SUCCESS for a record, FAILURE for null.
int KRMDirSetAttr(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode);

// KRMLoadConfig. Unregistered: no RMCFG line is applied; SUCCESS.
int KRMDirLoadConfig(const char *RMName, char *Buf, char *PvtBuf);

// KRMStoreCP (include/KRMCP.h). Unregistered: nothing to store; Out emptied, FAILURE.
int KRMDirStoreCP(const krm_t *R, std::string &Out);

// KRMLoadCP. Unregistered: the line is passed over; SUCCESS for a line, FAILURE for null.
int KRMDirLoadCP(krm_t *R, const char *Line);

// -- preemption execution
// KRMJobSuspend. Unregistered: no manager can suspend; FAILURE naming the job.
int KRMDirJobSuspend(kjob_t *J, const char *Message, char *EMsg, int *SC);
// KRMJobCheckpoint. Unregistered: no manager can checkpoint; FAILURE naming the job.
int KRMDirJobCheckpoint(kjob_t *J, kbool_t TerminateJob, const char *Message, char *EMsg,
                        int *SC);
// KRMJobRequeue (the managers' part of KJobRequeue, include/KJobRequeue.h). Unregistered: no
// manager can take the job back; FAILURE naming the job.
int KRMDirJobRequeue(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg, int *SC);

// -- the resource-manager extension string (include/KJRMX.h)
// KJobProcessExtensionString. Unregistered: only a node allocation policy (XType
// kxaNAllocPolicy: a KNAllocPolicy name, any case) is applied, to every requirement; any
// other use fails with the reason in SEMsg (may be null, KMAX_LINE bytes).
int KRMDirJobProcessExtensionString(kjob_t *J, const char *XString, int XType,
                                    const kbitmap_t *XList, char *SEMsg);
// KRMXToString. Unregistered: nothing is appended; SUCCESS.
int KRMDirXToString(const kjob_t *J, std::string &Out, const kbitmap_t *BM);
// -- Wiki job attributes (include/KWikiJobAttr.h)
// KWikiJobUpdateAttr: applies one "KEY=value" Wiki attribute to J and requirement RQ.
// Unregistered: FAILURE with "Wiki job attributes are not supported" in EMsg (may be null,
// KMAX_LINE bytes); J is not changed.
int KRMDirWikiJobUpdateAttr(const char *Tok, kjob_t *J, kreq_t *RQ, krm_t *R, char *EMsg);
// -- job updates from a manager's report (include/KRMJobUpdate.h)
// KRMJobPreUpdate. Unregistered: nothing to prepare; SUCCESS.
int KRMDirJobPreUpdate(kjob_t *J);
// KRMJobPostUpdate. Unregistered: nothing to reconcile; SUCCESS for a job and a manager,
// FAILURE when either is null.
int KRMDirJobPostUpdate(kjob_t *J, int *TaskList, KJobStateEnum OldState, krm_t *R);
// -- the query cycle (include/KRMUpdate.h)
// KRMUpdate. Unregistered: no manager to query; SUCCESS.
int KRMDirUpdate();
// KRMGetData. Unregistered: no threaded query to start; EMsg (may be null) emptied, SUCCESS.
int KRMDirGetData(char *EMsg);
// KRMThreadedQueriesAreDone. Unregistered: no query can run; TRUE.
kbool_t KRMDirThreadedQueriesAreDone();
// KRMCheckEvents. Unregistered: no manager can signal an event; FALSE.
kbool_t KRMDirCheckEvents();
// KRMFinalizeCycle. Unregistered: no cycle to close; SUCCESS.
int KRMDirFinalizeCycle();
// -- loading a job a manager reports for the first time (include/KRMJobLoad.h)
// KRMJobPreLoad. Unregistered: Name (may be null) becomes J's name and R (may be null) its
// submit manager; FAILURE for a null J.
int KRMDirJobPreLoad(kjob_t *J, const char *Name, krm_t *R);
// KRMJobPostLoad. Unregistered: only the internal queue's jobs load: the job's spool file
// must hold a job record, whose state J takes (idle when it names none). EMsg (may be null)
// is emptied first and says why on FAILURE.
int KRMDirJobPostLoad(kjob_t *J, int *TaskList, krm_t *R, char *EMsg);
// Jobs acted on together: between Begin and End (main thread, nested pairs count) the
// managers may keep the cancels, requeues and suspensions asked for and carry them out at the
// outermost End, each action's program run once for many jobs (the preemptees of one
// decision). Unregistered: nothing is kept, each action runs when asked.
void KRMDirJobActionBatchBegin();
void KRMDirJobActionBatchEnd();
// A batch for the life of a scope.
struct krmdirbatch_t {
  krmdirbatch_t() { KRMDirJobActionBatchBegin(); }
  ~krmdirbatch_t() { KRMDirJobActionBatchEnd(); }
  krmdirbatch_t(const krmdirbatch_t &) = delete;
  krmdirbatch_t &operator=(const krmdirbatch_t &) = delete;
};
// -- sp
// KSchedProcessJobs (include/KSchedProcessJobs.h). Unregistered: nothing is scheduled;
// FAILURE when either list is null, SUCCESS otherwise.
int KRMDirSchedProcessJobs(int OldDay, kjob_t **GlobalSQ, kjob_t **GlobalHQ);
// -- the internal queue and job submission
// KS3JobSubmit: the job document Desc becomes a job of the internal queue R (Flags: bits of
// KJobSubmitFlagsEnum; JobID "" or null: a new id). Unregistered: the document's JobName (or
// JobID) names a new live job whose user is the document's UserId, with its requested nodes
// (names joined by ","), task count and wall time; FAILURE without a name.
int KRMDirS3JobSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobID,
                      char *EMsg, KStatusCodeEnum *SC);
// KS3AddLocalJob / KS3RemoveLocalJob: the internal queue's local job table. Unregistered:
// no table; SUCCESS for a manager and a non-empty id, FAILURE otherwise.
int KRMDirS3AddLocalJob(krm_t *R, const char *JobID);
int KRMDirS3RemoveLocalJob(krm_t *R, const char *JobID);
// KS3ProcessSubmitQueue: drains the job-action queue, then clears the submit journal.
// Unregistered: each submission makes an idle job named as the internal queue names its
// number (KRMDirJobIDFromNumber); cancellations are
// dropped. SUCCESS.
int KRMDirS3ProcessSubmitQueue();
// KNatJobDropScriptCopy: what a driver keeps on disk for job J (a script copy of a submission
// cut short) goes; called when J ends and when J's record goes. Unregistered: nothing is
// kept, nothing to do.
void KRMDirDropJobFiles(const kjob_t *J);
// KRMJobSubmit. Unregistered: R takes job *JP as it is (an empty JobName gets the job's
// name); FAILURE without a manager or job.
int KRMDirJobSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobName,
                    char *EMsg, KStatusCodeEnum *SC);
// KRMJobHeldByManager. Unregistered: no manager is asked to submit anything; nothing to note.
void KRMDirJobHeldByManager(const krm_t *R, const char *Name);
