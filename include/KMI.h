// The peer-scheduler driver: another server of this kind used as a resource manager (type
// KUVO). Every exchange is one SSS request over the client protocol, sent by the one request
// runner __KMDoCommand through the peer interface the manager uses now
// (R->P[R->ActingMaster]); its socket record S holds one request at a time.
//
// Threads: KMGetData may run on the manager's RM-Query thread; it and the parsers of the
// stored reply hold the manager's QueryThreadInfo.mtx. Job actions and the other operations
// take the same lock while they use the interface's socket record, so no action overlaps a
// data load of the same manager. Everything else runs on the main thread.
//
// Keys of peer interfaces come from the private configuration only and never reach a log.
#pragma once

#include "kuvo.h"

struct krmfunc_t;
struct kjob_t;
struct knode_t;
struct kclass_t;
struct kxml_t;

// Ways a peer may be asked for a start estimate (names: KResAvailQueryMethod).
enum KResAvailQueryMethodEnum {
  kraqmNONE = 0,
  kraqmAll,
  kraqmHistory,
  kraqmLocal,
  kraqmPriority,
  kraqmReservation,
  kraqmLAST
};
extern const char *KResAvailQueryMethod[]; // "[NONE]", "all", ..., null-ended

// Events a slave tells its masters about (names: KPeerEventType).
enum KPeerEventTypeEnum { kpetNONE = 0, kpetClassChange, kpetLAST };
extern const char *KPeerEventType[]; // "[NONE]", "CLASSCHANGE", null-ended

// -- operation table and request runner (KMICmd.cpp)

// Fills the KUVO entry F of the driver table (the slots this driver serves; checkpoint,
// resume, suspend, queue, resource and RM queries empty). FAILURE for a null F.
int KMLoadModule(krmfunc_t *F);

// Releases the driver's hold on R: the stored reply and the interfaces' socket records.
// SUCCESS, also for null.
int KMFree(krm_t *R);

// Sends the request text Args as service SvcIndex to the peer P. Response (may be null,
// BufSize bytes) gets the reply text on SUCCESS; EMsg (may be null, 1024 bytes) the reason
// of a failure; *SC (may be null) kscNoError, or kscNoEnt (peer unreachable: R goes Down),
// kscNoAuth (peer refused us) or kscRemoteFailure. The exchange stays in P->S for the
// caller, who releases it with KSUFree. P's one-shot non-blocking mark is consumed unless
// the call is refused before anything is built (bad arguments, partition or RM disabled).
int __KMDoCommand(krm_t *R, kpsi_t *P, KSvcEnum SvcIndex, const char *Args, char *Response,
                  int BufSize, char *EMsg, KStatusCodeEnum *SC);

// The service name of SvcIndex as requests carry it ("kschedctl", "kjobctl").
const char *KMSvcName(KSvcEnum SvcIndex);

// Registers the interface's socket record as a pending transaction with Handler, R as
// context 0 and Arg2 as context 1; with FreeArg2 the transaction owns Arg2 from then on and
// releases it through FreeArg2 however it ends (answered, failed, flushed or reset). The
// interface's own record then no longer holds the connection. FAILURE (Arg2 not taken) when
// the record cannot be copied or added.
int __KMAddPendingTransaction(krm_t *R, kpsi_t *P, void *Arg2,
                              int (*Handler)(ksocket_t *, void *, void *, void *, void *),
                              void (*FreeArg2)(void *) = nullptr);

// -- initialisation, ping, failure hook (KMIInit.cpp)

int KMInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC);
// Applies the "sched" reply in S to R (also the pending-transaction handler).
int __KMInitializePostLoad(ksocket_t *S, void *R, void *, void *, void *);
int KMPing(krm_t *R, KStatusCodeEnum *SC);
// Sets every node of R down with a message naming R's state.
int KMFailure(krm_t *R, KStatusCodeEnum Status);

// -- data loading (KMIData.cpp)

int KMGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
              KStatusCodeEnum *SC);
// TRUE when both stored trees are present and unprocessed; FALSE also when another thread
// holds R's query lock at the moment (never waits).
kbool_t KMDataIsLoaded(krm_t *R, KStatusCodeEnum *SC);
int __KMClusterQueryGetData(ksocket_t *S, void *R, void *, void *, void *);
int __KMWorkloadQueryGetData(ksocket_t *S, void *R, void *, void *, void *);
// TRUE while a data request to R (any manager when null) is outstanding.
kbool_t KMPeerRequestsArePending(krm_t *R);

// -- cluster query (KMICluster.cpp)

int KMClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC);
int __KMClusterQueryPostLoad(krm_t *R, char *EMsg, KStatusCodeEnum *SC);
int __KMNodeGetState(const kxml_t *NE, const krm_t *R, char *NodeID, KNodeStateEnum *Status);
int KMNodeOMap(kxml_t *NE, krm_t *R);
int KMNodeLoad(knode_t *N, kxml_t *NE, krm_t *R);
int KMNodeUpdate(knode_t *N, kxml_t *NE, krm_t *R);

// Seconds after which a node the peer stopped reporting is set down.
#define KMI_NODE_STALE_TIME 300

// -- workload query (KMIWorkload.cpp)

int KMWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC);
int __KMWorkloadQueryPostLoad(krm_t *R, int *WCount, int *NWCount, char *EMsg,
                              KStatusCodeEnum *SC);
int __KMJobGetState(const kxml_t *JE, const krm_t *R, char *JobID, KJobStateEnum *Status);
int KMJobOMap(kxml_t *JE, krm_t *R);
int KMJobLoad(const char *JobName, kxml_t *JE, kjob_t *J, int *TaskList, krm_t *R);
int KMJobUpdate(kxml_t *JE, kjob_t *J, int *TaskList, krm_t *R);

// -- job submission and start-time query (KMISubmit.cpp)

// Migrates *JP to the peer R; JobID (may be null, 64 bytes) gets the peer's id ("" while
// the peer's answer is pending).
int KMJobSubmit(const char *JobSpec, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM, char *JobID,
                char *EMsg, KStatusCodeEnum *SC);
// Judges the status of a submission reply in S for job J on R: a refusal that means the
// peer will never take the job returns it to idle and out of the peer's partition.
int __KMJobSubmitPostLoad(const ksocket_t *S, void *R, void *J, void *, void *);
// Pending-transaction handler: JobName names the job (the transaction owns it and frees it
// through __KMFreeJobName once it ends, answered or not).
int __KMJobSubmitPostLoadByJobName(ksocket_t *S, void *R, void *JobName, void *, void *);
// Frees a job name held by a pending transaction.
void __KMFreeJobName(void *JobName);
int KMJobQueryCreateRequest(kjob_t *J, krm_t *R, KResAvailQueryMethodEnum RAQMethod,
                            kxml_t **REP, char *EMsg);
// Asks R when J could start; *OE (owned by the caller) gets the job element of the answer.
int KMJobQuery(krm_t *R, kjob_t *J, const char *IData, kxml_t **OE, char *EMsg,
               KStatusCodeEnum *SC);
int __KMAppendAuthListToACL(char **AuthList, KAttrEnum AuthType, kacl_t **ACL);
int __KMConvertNLToPeers(const char *origList, char *newList, int newListSize);

// -- information query, queue modify, event registration (KMIInfo.cpp)

int KMInfoQuery(krm_t *R, const char *QType, const char *Attribute, char *Value, char *EMsg,
                KStatusCodeEnum *SC);
int KMQueueModify(kclass_t *C, krm_t *R, KClassAttrEnum AIndex, const char *SubAttr,
                  const char *AVal, char *EMsg, KStatusCodeEnum *SC);
int KMRegisterEvent(KPeerEventTypeEnum EventType);

// -- job actions on the peer (KMIJob.cpp)

int KMJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC);
int KMJobCancel(kjob_t *J, krm_t *R, const char *Msg, char *EMsg, KStatusCodeEnum *SC);
int KMJobSignal(kjob_t *J, krm_t *R, int Sig, const char *Action, char *EMsg, int *SC);
int KMJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource, const char *Val,
                KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC);
int KMJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC);
int KMSystemModify(krm_t *R, const char *AType, const char *Attribute, kbool_t IsBlocking,
                   const char *Value, KFormatModeEnum Format, char *EMsg, KStatusCodeEnum *SC);

// Restores the once-built request texts and the start buffer (tests).
void KMReset();
// Releases this thread's start request buffer.
void KMJobReset();
