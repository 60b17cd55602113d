// The PBS-family driver: the client library loaded at run time, the server connection and
// its attributes, the scheduler event port, the data load of the query thread, the cluster
// query, node states and resources, queues and classes, node and system changes.
//
// Threads: the loader runs once on the main thread at start-up. KPBSGetData may run on the
// manager's RM-Query thread; everything that reads or replaces the cached status lists holds
// the manager's QueryThreadInfo.mtx, and connection or event-socket changes hold
// PBS.SchedSDMutex taken after it. All other operations run on the main thread; where the data
// load runs on the query thread it owns the connection PBS.ServerSD, and the main thread's
// exchanges go over a connection of their own (PBS.ActionSD); the main thread's steps on the
// lists and that connection only try the query mutex while a load is in flight
// (KPBSLockForStep), and read PBS.ServerSD atomically (KPBSServerSD). Where the manager runs driver calls on threads (threadedactions) only the remote exchanges of the
// data load, the connection attempts, the job actions and submission run detached, on their
// own copies and connections; their answers are applied on the calling thread in time only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kuvo-node.h"

struct krm_t;
struct krmfunc_t;
struct knode_t;
struct kvm_t;
struct kclass_t;
struct attrl;
struct batch_status;
struct kpbsapi_t;

// -- settings (defaults of paths the tests point at stand-ins)

// Where the client library is looked for, in order: two absolute paths, then a name for the
// system's library search path. Settings only; never filled from request text.
extern std::string KPBSLibPath[3];
// The pbs_iff program whose presence says that the library can authenticate without a search.
extern std::string KPBSIffPath;
// Directories searched for pbs_iff, in order, when the library cannot authenticate.
extern std::vector<std::string> KPBSIffDirs;
// Restores the settings and the process-wide state of the driver (tests). The loaded
// library stays loaded.
void KPBSReset();

// -- library and operation table

// The library's symbols; every pointer null until a load succeeded.
extern kpbsapi_t KPBSAPI;

// Hands the PBS entry of KRMFunc to KPBSLoadModule, trying first the library named by the
// environment variable KUVOPBSLIBRARY (an absolute path) when set. Always SUCCESS.
int KRMIModuleLoad();
// Loads the library and fills F's operations (empties them when the library or a symbol is
// missing). SUCCESS and F->IsInitialized TRUE only when the library loaded.
int KPBSLoadModule(krmfunc_t *F);
// Opens the library and resolves all 25 symbols. On FAILURE no pointer is left set; a later
// call tries again from the start.
int __KPBSLoadLibrary();
// The calling thread's pbs_errno of the library in A (looked up through its handle; the
// table's own pointer for a table without one). Null when there is none. Any thread.
int *KPBSErrnoLocation(const kpbsapi_t *A);
// The calling thread's pbs_errno of the library in A; 0 when there is none. Any thread.
int KPBSErrno(const kpbsapi_t *A);
// SUCCESS for a non-null Symbol; otherwise logs, closes Handle and returns FAILURE.
int __KPBSVerifyLibrarySymbol(void *Handle, void *Symbol);
// TRUE when R's connection is open (0 or more); sends nothing.
int KPBSPing(krm_t *R, KStatusCodeEnum *SC);
// R's PBS.ServerSD read atomically: where the load runs on a thread it may change the
// descriptor while another thread looks (KPBSSetServerSD, KPBSClose). Any thread.
int KPBSServerSD(const krm_t *R);
// Sets R's PBS.ServerSD to SD atomically (see KPBSServerSD).
void KPBSSetServerSD(krm_t *R, int SD);
// Disconnects *SD when open and sets it to -1 (atomically, see KPBSServerSD). FAILURE for a
// null SD.
int KPBSClose(int *SD);
// Frees the four cached status lists of R under its query mutex and closes the main
// thread's connection PBS.ActionSD. FAILURE for a null R.
int KPBSFree(krm_t *R);
// TRUE when R's data load runs on a thread of its own (threadedqueries): the load and
// initialisation then own R's connection PBS.ServerSD, and the calling thread's exchanges go
// over PBS.ActionSD instead, so that a slow answer to the load neither holds up nor mixes
// with the main thread's requests.
bool KPBSLoadRunsOnThread(const krm_t *R);
// Takes R's query mutex into Lock (left unlocked on entry) for a step of the main thread on
// the cached lists or the load's connection. Where the load runs on a thread a load in
// flight, which holds the mutex for as long as the server takes, is not waited for: FALSE,
// Lock not owned, and the caller leaves its step for a later pass. TRUE once owned (on the
// load's own thread at once: the mutex is recursive).
bool KPBSLockForStep(krm_t *R, std::unique_lock<std::recursive_mutex> &Lock);
// The connection the main thread's exchanges with R's server use when they run on it: R's
// PBS.ServerSD, or where the load runs on a thread PBS.ActionSD, opened when closed. Negative
// when none could be made, the library's error number then in *Errno (may be null).
int KPBSActionConnection(krm_t *R, int *Errno);
// TRUE when a request's result RC or the library's error number Errno says that no answer
// came over the connection (lost, broken or timed out): a late answer would be read as the
// next request's, so the connection must not be used again.
bool KPBSLostConnection(int RC, int Errno);
// After an exchange over the main thread's connection SD of R ended (RC, Errno as above):
// where the load runs on a thread, keeps SD as PBS.ActionSD, or closes it when it is lost so
// that the next exchange opens a fresh one. Nothing otherwise.
void KPBSActionConnectionDone(krm_t *R, int SD, int RC, int Errno);

// -- initialisation, server attributes, version

// Connects R to its server (with the own-host and pbs_iff fall-backs), opens the event port
// and applies the server's attributes. FAILURE with a message in EMsg (may be null) and R
// Down when no connection could be made.
int KPBSInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC);
// The server R connects to: "host:port" when R has a port (host R's or the scheduler's own),
// else R's host, "" for the library's default server.
std::string KPBSServerName(const krm_t *R);
// TRUE when Row's operation for F is one of this driver's job actions that split into a
// remote exchange on copied arguments (run under the time limit, detached where R runs
// driver calls on threads, over a connection of its own) and a step on the calling thread
// that applies the answer: start, cancel, requeue, checkpoint, modify, signal, suspend,
// resume and submit. The generic job actions run such an operation on the calling thread. FALSE for a
// null Row.
bool KPBSJobActionIsSplit(const krmfunc_t *Row, KRMFuncEnum F);
// Loads (unless cached) and applies the server attributes of R; the load is bounded by R's
// time limit (KPBSFetchServerList). FAILURE closes the connection.
int __KPBSSystemQuery(krm_t *R);
// Asks R's server for its attribute list as an exchange under R's time limit: detached over a
// connection of its own where R runs driver calls detached, else over R's connection on this
// thread. SUCCESS with *List (the caller's to free; null when the server refused or could not
// be reached, the reason in *Text); FAILURE, *Text saying why, when the answer did not come
// in time (it is freed when it comes) or no thread could run the request.
int KPBSFetchServerList(krm_t *R, batch_status **List, std::string *Text);
// Records the server version text Value in R (APIVersion when empty, Version as a number).
void __KPBSSetVersion(krm_t *R, const char *Value);

// -- event port

// Opens the listening scheduler event socket of R; the descriptor is -1 when it cannot.
// FAILURE only for a null R.
int __KPBSActivateEPort(krm_t *R);
// Drains the waiting event connections of R; TRUE when the layer should treat R as having an
// event. Connections from hosts other than R's server are closed unread. FALSE at once while
// another thread holds R's connection lock (the events are left for a later pass).
int KPBSProcessEvent(krm_t *R, int *SC);

// -- data load

// Loads the server, node, job and queue status lists of R for Iteration (+1 when NonBlock).
int KPBSGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
                KStatusCodeEnum *SC);
// Loads the queue status list of R. FAILURE when R is not active or the server refused.
int KPBSGetQueueData(krm_t *R);
// Asks the server to purge completed jobs the scheduler no longer needs (COMPLETEDJOBPURGE).
int KPBSPurgeCompletedJobs(krm_t *R, char *EMsg, KStatusCodeEnum *SC);

// -- cluster query, node state and status

int KPBSClusterQuery(krm_t *R, int *RCountP, char *EMsg, KStatusCodeEnum *SC);
// Maps the PBS state of PNode (and its running jobs) to *State; Name (may be null) gets the
// node name, OS (64 bytes, may be null) the operating system of "resources_available".
int __KPBSNodeGetState(batch_status *PNode, char *Name, KNodeStateEnum *State, char *OS);
// Reads a dynamic node's request id (64 bytes) and time to live.
int __KPBSNodeGetDynamicNodeInfo(batch_status *PNode, char *RequestID, unsigned long *TTL);
// Applies the "status" attribute SLine (cut in place) to N. ModeBM bit 1: leave the OS alone.
int __KPBSIGetS3Status(knode_t *N, char *SLine, int ModeBM, krm_t *R);
// Sets N's configured processors, with processor overcommit.
int KPBSNodeUpdateProcs(knode_t *N, int NewNumProcs);
int KPBSNodeLoad(knode_t *N, batch_status *PNode, KNodeStateEnum Status, kbool_t IsChild,
                 krm_t *R);
int KPBSNodeUpdate(knode_t *N, batch_status *PNode, KNodeStateEnum NState, kbool_t IsChild,
                   krm_t *R);

// -- NUMA and accelerators

int KPBSNodeProcessNUMAResources(knode_t *N, attrl *AP);
int KPBSNodeUpdateAccelerator(const char *Accelerator, knode_t *N, const char *Str);
int KPBSNodeUpdateGPUGMetrics(knode_t *N, char *GPUStr);
int KPBSNodeUpdateMICGMetrics(knode_t *N, char *Str);

// -- queues and classes

// SLoadFull: 1 loads every queue fully, 0 state and access lists only, 2 fully only when the
// queue's mtime is not older than the one seen last.
int KPBSLoadQueueInfo(krm_t *R, knode_t *SpecN, int SLoadFull, char *EMsg, KStatusCodeEnum *SC);
int KPBSQueueQuery(krm_t *R, int *QCount, char *EMsg, KStatusCodeEnum *SC);
int KPBSQueueCreate(kclass_t *C, krm_t *R, const char *CName, char *EMsg, KStatusCodeEnum *SC);
int KPBSQueueModify(kclass_t *C, krm_t *R, KClassAttrEnum AIndex, const char *SubAttr,
                    const char *AVal, char *EMsg, KStatusCodeEnum *SC);

// -- node and system modify

int KPBSResourceModify(knode_t *N, kvm_t *VM, const char *Buf, krm_t *R, KNodeAttrEnum AIndex,
                       void *AVal, KObjectSetModeEnum Mode, char *EMsg, KStatusCodeEnum *SC);
int KPBSSystemModify(krm_t *R, const char *AType, const char *Attribute, kbool_t IsBlocking,
                     const char *Value, KFormatModeEnum Format, char *EMsg, KStatusCodeEnum *SC);
