// The resource-manager drivers' function table, the per-function call timing and counters of
// a resource manager's interfaces, and the recording of driver failures.
//
// KRMFunc holds one krmfunc_t per driver type (KRMTypeEnum); a generic operation looks up
// KRMFunc[R->Type], finds its slot and calls it through KRMDriverRun, or reports the
// function as not supported when the slot is empty. The table is filled once at start-up
// (KRMModuleLoad) and only read afterwards, from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kuvo.h"

struct kjob_t;
struct knode_t;
struct kclass_t;
struct knl_t;
struct kvm_t;
struct ktrma_t;

// One driver's operations; an empty slot means the driver does not support the function.
// "Msg" is a caller-owned 1024-byte buffer the driver fills on failure; "SC" the status code.
struct krmfunc_t {
  int (*Alloc)(krm_t *, char *, char *, char *, char *, KStatusCodeEnum *SC) = nullptr;
  int (*ClusterQuery)(krm_t *, int *RCount, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*CredCtl)(krm_t *, const char *Action, const char *CredID, char *Msg,
                 KStatusCodeEnum *SC) = nullptr;
  int (*CycleFinalize)(krm_t *, int *SC) = nullptr;
  kbool_t (*DataIsLoaded)(krm_t *, KStatusCodeEnum *SC) = nullptr;
  int (*GetData)(krm_t *, kbool_t, int Iteration, kbool_t *, char *Msg,
                 KStatusCodeEnum *SC) = nullptr;
  int (*InfoQuery)(krm_t *, const char *QType, const char *Attr, char *Value, char *Msg,
                   KStatusCodeEnum *SC) = nullptr;
  int (*Initialize)() = nullptr;
  int (*JobCancel)(kjob_t *, krm_t *, const char *, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*JobCheckpoint)(kjob_t *, krm_t *, kbool_t TerminateAfter, char *Msg,
                       int *SC) = nullptr;
  int (*JobGetProximateTasks)(kjob_t *, krm_t *, knl_t *, knl_t *, long Duration, kbool_t,
                              char *Msg, int *SC) = nullptr;
  int (*JobModify)(kjob_t *, krm_t *, const char *Attr, const char *SubAttr,
                   const char *Value, KObjectSetModeEnum, char *Msg,
                   KStatusCodeEnum *SC) = nullptr;
  int (*JobRequeue)(kjob_t *, krm_t *, kjob_t **, char *Msg, int *SC) = nullptr;
  int (*JobResume)(kjob_t *, krm_t *, char *Msg, int *SC) = nullptr;
  int (*JobSetAttr)(kjob_t *, krm_t *, void *Value, const char *, ktrma_t *, int *, kbool_t,
                    int *SC) = nullptr;
  int (*JobSignal)(kjob_t *, krm_t *, int Signo, const char *Action, char *Msg,
                   int *SC) = nullptr;
  int (*JobStart)(kjob_t *, krm_t *, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*JobSubmit)(const char *Description, krm_t *, kjob_t **, kbitmap_t *Flags, char *JobID,
                   char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*JobSuspend)(kjob_t *, krm_t *, char *Msg, int *SC) = nullptr;
  int (*JobValidate)(kjob_t *, krm_t *, int, char *, char *, int *SC) = nullptr;
  int (*NodeMigrate)(knode_t *, krm_t *, knode_t *, krm_t *, const char *Arg, char *Msg,
                     KStatusCodeEnum *SC) = nullptr;
  int (*NodeModify)(krm_t *, const char *, const char *, const char *, const char *,
                    KStatusCodeEnum *SC) = nullptr;
  int (*NodePower)(krm_t *, const char *, const char *, const char *, const char *,
                   KStatusCodeEnum *SC) = nullptr;
  int (*NodeVirtualize)(knode_t *, const char *, const char *, krm_t *, const char *,
                        const char *, KStatusCodeEnum *SC) = nullptr;
  int (*QueueCreate)(kclass_t *, krm_t *, const char *QueueID, char *Msg,
                     KStatusCodeEnum *SC) = nullptr;
  int (*QueueModify)(kclass_t *, krm_t *, KClassAttrEnum, const char *SubAttr,
                     const char *Value, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*QueueQuery)(krm_t *, int *QCount, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*Ping)(krm_t *, KStatusCodeEnum *SC) = nullptr;
  int (*Reset)(krm_t *) = nullptr;
  int (*ResourceModify)(knode_t *, kvm_t *, const char *Ext, krm_t *, KNodeAttrEnum,
                        void *Value, KObjectSetModeEnum, char *Msg,
                        KStatusCodeEnum *SC) = nullptr;
  int (*ResourceQuery)(knode_t *, krm_t *, char *Msg, int *SC) = nullptr;
  int (*RMEventQuery)(krm_t *, int *ECount) = nullptr;
  int (*RMFailure)(krm_t *, KStatusCodeEnum Code) = nullptr;
  int (*RMStart)(krm_t *, const char *, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*RMStop)(krm_t *, const char *, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*RMInitialize)(krm_t *, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*RMQuery)() = nullptr;
  int (*SystemModify)(krm_t *, const char *AType, const char *Attr, kbool_t, const char *Value,
                      KFormatModeEnum, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*SystemQuery)(krm_t *, const char *QType, const char *Attr, kbool_t Blocking,
                     char *Value, char *Msg, KStatusCodeEnum *SC) = nullptr;
  int (*WorkloadQuery)(krm_t *, int *JCount, int *NewJCount, char *Msg,
                       KStatusCodeEnum *SC) = nullptr;
  int (*Free)(krm_t *) = nullptr;
  int (*ResourceCreate)(krm_t *, KXMLOTypeEnum, const char *OName, std::string *Description,
                        char *Msg, KStatusCodeEnum *SC) = nullptr;
  kbool_t IsInitialized = FALSE; // the driver's loader ran and the driver is usable
};

// One entry per driver type; entries of krmtNONE, krmtOther and krmtRavlen stay empty.
extern krmfunc_t KRMFunc[krmtLAST];

// Fills KRMFunc through each driver's loader (start-up, before any configuration is read,
// before other threads run). Entries are emptied first, so a second call fills them again.
// Always SUCCESS.
int KRMModuleLoad();

// Empties every entry of KRMFunc (tests).
void KRMFuncReset();

// Sets every function bit of R->FnList. FAILURE for a null R.
int KRMFuncSetAll(krm_t *R);

// Opens the timing of function F on interface P (null: R's P[0]). FAILURE when both R and P
// are null or F is out of range. Any thread (the statistics lock is taken).
int KRMStartFunc(krm_t *R, kpsi_t *P, KRMFuncEnum F);

// Closes the timing of F on P (null: R's P[0]) and counts the call in F's entry and in the
// total entry 0; *IntervalMS (may be null) gets the call's milliseconds, 0 when no call was
// open. FAILURE, changing nothing, when no call of F is open. Any thread.
int KRMEndFunc(krm_t *R, kpsi_t *P, KRMFuncEnum F, long *IntervalMS);

// Counts MS milliseconds of a resource-manager action in the action phase of the iteration's
// load. While the scheduling phase runs (its start is later than its last end) its clock ran
// through the action, so the time is taken out of it too; outside that phase (an action for a
// client command) the scheduling phase is left alone, so that its time never falls below
// zero. Main thread.
void KRMActionAccountLoad(long MS);

// Records a failure of function F with status Code and the message Msg (may be null; only
// its first line is kept) in R's failure ring on P[0]. A cluster-query failure may mark R
// Corrupt or Down; when R's state changed, the driver's RMFailure hook is called. FAILURE for
// a null R, or when the hook failed. Any thread.
int KRMSetFailure(krm_t *R, KRMFuncEnum F, KStatusCodeEnum Code, const char *Msg);

// The lock under which the call statistics and failure rings of every resource manager are
// written; readers on other threads than the writers take it too.
std::mutex &KRMStatsMutex();

// The millisecond clock of the call timing (KUGetMS unless a test sets its own; null
// restores it). Tests only.
void KRMFuncSetClock(long (*Clock)());

// -- driver calls under a time limit

// A driver call. Deliver copies the results to the caller; it runs on the calling thread and
// only when Run finished in time. A call marked Owns works only on its own members (copies,
// and a connection it opens and closes itself), so it may be left running after its time
// limit and finish without touching anything of its caller; any other call runs on the
// calling thread.
struct krmdrivercall_t {
  virtual ~krmdrivercall_t() = default;
  virtual int Run() = 0;
  virtual void Deliver() {}
  // Runs on the worker after a call left running past its time limit ended; Result is Run's.
  // Logs that the late result was dropped. Works only on the object's own members.
  virtual void Dropped(int Result);
  // TRUE for a call that must run on the calling thread wherever it goes: a driver operation
  // that runs its own remote exchange under the time limit and applies the answer itself on
  // the calling thread (the PBS-family job actions).
  bool Inline = false;
  // TRUE for an exchange that owns everything Run reads and writes (copies, and a connection
  // it opens and closes itself): only such a call runs detached. A call that borrows the
  // manager's record, its connection or a caller's object runs on the calling thread.
  bool Owns = false;
};

// TRUE when driver calls of R that own what they use (krmdrivercall_t::Owns) run on a thread
// of their own under a time limit: a PBS-type manager with the flag threadedactions.
bool KRMDriverRunsDetached(const krm_t *R);

// TRUE when R's driver operation F runs its own remote exchanges under the time limit (on
// copies, detached where KRMDriverRunsDetached, over a connection of its own) and does the
// rest on the calling thread: the PBS driver's cluster, workload and queue queries, its
// initialisation, queue create and modify, node modify, system modify, ping (no exchange)
// and its split job actions (KPBSJobActionIsSplit). The generic layer runs
// such an operation on the calling thread (krmdrivercall_t::Inline). FALSE where a native
// URL makes the native driver answer F.
bool KRMDriverOpIsSplit(const krm_t *R, KRMFuncEnum F);

// The detached driver calls still running (ended or not waited for by their caller).
int KRMDriverCallsRunning();

// Waits at most TimeoutMS milliseconds for every detached driver call to end. The number
// still running. Tests and shutdown.
int KRMDriverCallsWait(long TimeoutMS);

// How long shutdown waits for running driver calls: the longest time limit of a manager
// that runs calls detached plus a second (30 s when it has none), at least 1 s, at most 30 s.
long KRMShutdownWaitMS();

// The managers' shutdown step (registered by KRMModuleLoad, run before the checkpoint and
// before jobs, managers and the client libraries' state are freed): waits, at most
// KRMShutdownWaitMS, for every detached driver call to end, so none outlives what it may
// reach. SUCCESS when none is left; FAILURE, logged, when some still run. Once none is left,
// the home's script copy directory goes when it is empty (KNatScriptDirDropIfEmpty). Main
// thread.
int KRMShutdownStep(int Signo);

// Runs C for R. A PBS-type manager with the flag threadedactions runs a call that owns what
// it uses (krmdrivercall_t::Owns, not Inline) on a detached thread and waits at most R's P[0]
// time limit (TimeoutInUSec; 0 = 30 s); every other call runs in the calling thread (its
// driver bounds its own exchanges). Returns Run's result (after Deliver) when it finished; on a
// time-out FAILURE with *SC (may be null) kscTimeout: the thread is not stopped, its result
// is dropped and C lives until it ends. FAILURE with kscBadParam for a null C, kscNoMemory
// when no thread could be started.
int KRMDriverRun(krm_t *R, std::shared_ptr<krmdrivercall_t> C, KStatusCodeEnum *SC);
