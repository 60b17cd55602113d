// The server process: start-up, main loop phases, object maps, the service
// table, signals and recovery, request queues and the request handlers.
#pragma once

#include <atomic>
#include <string>

#include "kuvo-base.h"

struct ksocket_t;

// ---------------------------------------------------------------------------------------
// Server start-up, main loop, clock and events (sys)
// ---------------------------------------------------------------------------------------

// How a configured URL is reached (names: KBaseProtocol).
enum KBaseProtocolEnum {
  kbpNONE = 0,
  kbpExec,  // "exec": run the program
  kbpFile,  // "file": append to the file
  kbpHTTP,  // "http"
  kbpHTTPS, // "https"
  kbpLAST
};

#define KMAX_OMAPSIZE 4096 // rows of an object map

// An object-name map: rows of object type, our name and the other side's name, either of
// which may end in a wildcard "*" (include/KOMap.h). Filled by the resource-manager layer.
struct komap_t {
  KBaseProtocolEnum Protocol = kbpNONE; // how the rows were obtained
  std::string Path;                     // command or file the rows came from
  unsigned long UpdateTime = 0;         // epoch seconds of the last load
  unsigned char IsMapped[kxoALL + 1] = {};  // by object type: TRUE when a row of it exists
  unsigned char AreGlobalCreds = 0;     // kept for the loader
  KXMLOTypeEnum OType[KMAX_OMAPSIZE] = {}; // per row: object type
  unsigned char Local[KMAX_OMAPSIZE] = {};  // per row: TRUE for a local row
  char *SpecName[KMAX_OMAPSIZE] = {};   // per row: owned; our name; null = unused row
  char *TransName[KMAX_OMAPSIZE] = {};  // per row: owned; their name, or "hide"
};

// Phases of an iteration whose time is accounted (names: KSchedPhase); the index of the
// load stamps and counters of KSched.
enum KSchedPhaseEnum {
  kschpNONE = 0,
  kschpIdle,      // "idle": derived, the rest of the total
  kschpRMAction,  // "rmaction"
  kschpRMLoad,    // "rmload"
  kschpRMProcess, // "rmprocess"
  kschpSched,     // "sched"
  kschpTotal,     // "total"
  kschpTriggers,  // "triggers"
  kschpUI,        // "ui"
  kschpLAST
};

// Trigger counters of the current and the last iteration.
struct ktrigstats_t {
  int NumAllTrigsEvaluatedThisIteration;
  int NumTrigStartsThisIteration;
  int NumTrigEvalsThisIteration;
  int NumTrigChecksThisIteration;
  int NumTrigCheckInterruptsThisIteration;
  int NumAllTrigsEvaluatedLastIteration;
  int NumTrigStartsLastIteration;
  int NumTrigEvalsLastIteration;
  int NumTrigChecksLastIteration;
  int NumTrigCheckInterruptsLastIteration;
  long TimeSpentEvaluatingTriggersLastIteration; // milliseconds
};

// The legacy service table KUI: one row per client service (KSvcEnum), with the service's
// name, its keyword-protocol handler and its access byte per administrator level (0 none,
// 1 full, 2 the requestor's own objects only).
struct kuis_t {
  const char *SName;                                     // service name; null ends the table
  int (*Func)(char *, char *, kbitmap_t *, char *, long *); // legacy handler; null = none
  unsigned char AdminAccess[6];                          // by administrator level 0 to 5
};

// ---------------------------------------------------------------------------------------
// Server process: command line, daemon, signals, high-availability lock, actions (sys)
// ---------------------------------------------------------------------------------------

// What the server does when it receives a fatal signal (names: KRecoveryAction).
enum KRecoveryActionEnum {
  krecaNONE = 0, // "[NONE]": crash report, then a core file
  krecaDie,      // "DIE": as [NONE]
  krecaIgnore,   // "IGNORE": signals sent by other processes are ignored; real faults as [NONE]
  krecaRestart,  // "RESTART": the server starts again in place
  krecaTrap,     // "TRAP": the server starts again in recovery mode (scheduling stopped)
  krecaLAST
};

// Whether a read-only user-interface child serves display requests while the main process
// schedules (names: KUIManagementPolicy).
enum KUIManagementPolicyEnum {
  kumpNONE = 0, // "[NONE]"
  kumpFork,     // "FORK"
  kumpLAST
};

// Programs the server runs for its events; slots of KSched.Action.
enum KSchedActionEnum {
  kactNONE = 0,   // stands for kactAdminEvent when an event is reported
  kactAdminEvent, // NOTIFICATIONPROGRAM: run for administrator events
  kactJobFB,      // FEEDBACKPROGRAM: run for finished jobs
  kactMail,       // MAILPROGRAM: mails the level-1 administrators
  kactLAST
};

// ---------------------------------------------------------------------------------------
// Listener and request queues (sys)
// ---------------------------------------------------------------------------------------

// A count that several threads change. Every update is atomic; copying the record copies
// the value (so `KSched = ksched_t{}` still resets it), which is not atomic against updates
// made at the same moment: only copy a record no other thread is using.
struct katomiclong_t {
  std::atomic<long> V{0};

  katomiclong_t() = default;
  katomiclong_t(const katomiclong_t &O) : V(O.V.load()) {}
  katomiclong_t &operator=(const katomiclong_t &O)
  {
    V.store(O.V.load());
    return *this;
  }
  long load() const { return V.load(); }
  void store(long N) { V.store(N); }
  long fetch_add(long N) { return V.fetch_add(N); }
  // Raises the value to N when N is higher; never lowers it.
  void raise(long N)
  {
    long Cur = V.load();
    while (Cur < N && !V.compare_exchange_weak(Cur, N)) {
    }
  }
};

// ---------------------------------------------------------------------------------------
// Request processing, XML and SSS requests, handler table (sys)
// ---------------------------------------------------------------------------------------

// Client commands of the XML and SSS protocols: the slots of the handler table KCRequestF
// (names in KClientCmd, kuvo-const.h). kccShowStatsThreadSafe to kccPeerResourcesQuery are
// the thread-safe commands the listener may hand to the client thread pool.
enum KClientCmdEnum {
  kccNONE = 0,
  kccBal,                   // "kbal"
  kccDiagnose,              // "kdiag"
  kccJobCtl,                // "kjobctl"
  kccNodeCtl,               // "knodectl"
  kccVCCtl,                 // "kvcctl"
  kccVMCtl,                 // "kvmctl"
  kccRsvCtl,                // "krsvctl"
  kccSchedCtl,              // "kschedctl"
  kccShow,                  // "kshow"
  kccStat,                  // "kstat"
  kccSubmit,                // "ksub"
  kccCredCtl,               // "kcredctl"
  kccRMCtl,                 // "krmctl"
  kccShowStatsThreadSafe,   // "showstatsthreadsafe"
  kccEventThreadSafe,       // "keventthreadsafe"
  kccShowThreadSafe,        // "kshowthreadsafe"
  kccJobDiagnoseThreadSafe, // "kjobdiagnosethreadsafe"
  kccNodeCtlThreadSafe,     // "knodectlthreadsafe"
  kccRsvDiagnoseThreadSafe, // "krsvdiagnosethreadsafe"
  kccTrigDiagnoseThreadSafe, // "ktrigdiagnosethreadsafe"
  kccVCCtlThreadSafe,       // "kvcctlthreadsafe"
  kccVMCtlThreadSafe,       // "kvmctlthreadsafe"
  kccJobSubmitThreadSafe,   // "kjobsubmitthreadsafe"
  kccJobCancelThreadSafe,   // no name: reached only through the client thread pool
  kccPeerResourcesQuery,    // "kpeerresourcesquery"
  kccCheckJob,              // "checkjob"
  kccCheckNode,             // "checknode"
  kccRsvShow,               // "showres"
  kccShowState,             // "showstate"
  kccLAST
};

// A request handler: serves the parsed request in S for the requestor Auth (at most 1023
// characters) holding the access bits AFlags (KRoleEnum bits; may be null), and leaves its
// reply in S (KUISAddData, KUISSetStatus, S->SDE or the reply text). SUCCESS or FAILURE;
// the caller sends the reply.
using KUIRequestFunc = int (*)(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);
