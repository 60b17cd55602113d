// Process-wide records and tables. Each global lives in one unit and has a reset function
// that restores its start-up value, so tests start from defaults.
// The large tables are defined constinit: their start-up value is built by the compiler, so
// starting a process (every test is one) neither runs their constructors nor touches their pages.
#pragma once

#include "kuvo.h"

// constinit on the tables that hold strings. clang before 16 cannot build libstdc++'s
// std::string in a constant expression, so with that pair the tables are plainly
// value-initialised (the fuzz builds use clang); every other build keeps the guarantee.
#if defined(__clang__) && defined(__GLIBCXX__) && __clang_major__ < 16
#define KUVO_CONSTINIT
#else
#define KUVO_CONSTINIT constinit
#endif

// ---------------------------------------------------------------------------------------
// Scheduler record
// ---------------------------------------------------------------------------------------

extern ksched_t KSched; // main thread writes; defined in KSched.cpp

// Restores KSched to a fresh, value-initialised record, first freeing every owned member:
// the OFOID names, argument and path lists, job priority factors, node filters, address
// list, test-mode journal, environment text, configuration buffers, removed resource
// managers, variables and default node here, and what upper libraries registered with
// KSchedAddRelease (the message list; the trigger subsystem registers its list when it keeps
// one). N.B. assigning ksched_t{} directly leaks them: use this. The listening sockets
// (ServerS, ServerSH) belong to the running server and are left to its teardown.
void KSchedReset();

#define KSCHED_MAX_RELEASE 16 // release functions KSchedAddRelease accepts

// Frees members of the scheduler record whose types belong to a library above the core.
typedef void (*kschedrelease_t)(ksched_t *S);

// Adds Fn to the functions KSchedReset calls before it frees its own members; a library
// registers where it first stores such a member. Adding Fn again changes nothing. FAILURE
// for a null Fn or a full list. Any thread.
int KSchedAddRelease(kschedrelease_t Fn);

// Marks that the resource manager reported the available count of generic resource G on
// node slot NodeIndex itself. The marks (KSched.AResInfoAvail) grow with the node table and
// the resource registry; KSchedReset and KSchedClearAResReported free them. FAILURE, nothing
// marked, for a negative index or resource or a failed allocation. Main thread.
int KSchedMarkAResReported(int NodeIndex, int G);
// TRUE when that mark is set; FALSE for a slot or resource beyond every mark made so far.
kbool_t KSchedAResReported(int NodeIndex, int G);
// Frees every mark.
void KSchedClearAResReported();

// The checkpoint state; main thread. Defined in KCP.cpp (library kuvo_config).
extern kckpt_t KCP;

// Frees KCP's saved buffers and open file, then restores a fresh, value-initialised record.
void KCPReset();

#include <mutex>
#include <unordered_map>

// Database handle of each thread, by kernel thread id (KUGetThreadID); the handles are
// borrowed from the SQL store. Guarded by KDBHandleHashLock. Defined in KDB.cpp.
extern std::unordered_map<long, kdb_t *> KDBHandles;
extern std::mutex KDBHandleHashLock;
extern kdb_t KDBFakeHandle; // answered to threads without a handle of their own
void KDBHandlesReset();     // forgets every thread's handle

// ---------------------------------------------------------------------------------------
// Core library globals (log, memory tracker, registries)
// ---------------------------------------------------------------------------------------

#include <atomic>

// The allocation tracker; null while tracking is off. Created once by KUMemoryInitialize
// (KUMem.cpp); read by every thread, so atomic.
extern std::atomic<memtracker_t *> MemoryControlTracker;

// Releases the tracker and turns tracking off again (tests start from this default).
void KUMemoryReset();

// Dynamic name table (node features, OS, architectures, job features, generic events);
// main thread only. Defined in KUKeyword.cpp.
extern kattrlist_t KAList;
extern kgrestable_t KGRes;       // generic-resource registry; main thread only
extern kgmetrictable_t KGMetric; // generic-metric registry; main thread only

void KAListReset();   // empties every slot of every row
void KGResReset();    // frees the registry and KSched.OFOID[kxoxGRes]; clears KSched.GResCount
                      // and the socket, numanode, core and thread indexes
void KGMetricReset(); // frees the registry and KSched.OFOID[kxoxGMetric]

// -- files and OS interface (KFU.cpp, KOS.cpp)

#include <pthread.h>

// The file cache; main thread only. KFUCacheInitialize empties it (also the reset for tests).
extern kfcache_t KFileCache[KMAX_FCACHE];

// Held from a switch of the effective user id away from KSched.UID until the switch back
// (KOSSetEUID); initialised statically.
extern pthread_mutex_t EUIDMutex;

// Points at KSched.SyslogActive once KOSSyslogInit ran; null before. Read by any thread.
extern std::atomic<kbool_t *> KGUSyslogActive;

// Forgets the syslog flag pointer and the test seam (KOSSyslog sends nothing afterwards).
void KOSSyslogReset();


// -- sockets (kcom: KSU.cpp, KSUFrame.cpp) and peers (sys: KPeer.cpp)

// Accepted client connections queued or being served; guarded by KSUClientCountMutex
// (initialised statically). Reset: KSUReset (include/KSU.h).
extern int KSUClientCount;
extern pthread_mutex_t KSUClientCountMutex;

// Replies sent per client service, by KSvcEnum; updated under the socket layer's lock.
// Reset: KSUReset.
extern kuistat_t KUIStat[kcsLAST];

// The peer table (include/KPeer.h). Reset: KPeerReset.
extern kpsi_t KPeer[KMAX_PEER];


// ---------------------------------------------------------------------------------------
// Statistics, node features, resource managers, trigger processes
// ---------------------------------------------------------------------------------------

// The statistics record; main thread. Defined in KStat.cpp.
extern kstat_t KStat;

// Restores KStat to a fresh, value-initialised record (no event streams).
void KStatReset();

#include <vector>

// Node feature names indexed by feature number (the bits of feature bit sets); entry 0 is
// "[NONE]" once the system is initialised; entries are never removed or reordered. Main
// thread only; defined in KUBitmap.cpp, so every library reaches it (the feature strings of
// nodes: include/KNodeFeature.h).
extern std::vector<std::string> KFeatures;
void KFeaturesReset(); // empties the table
// Index of feature Name (any case, trailing blanks ignored; entry 0 "[NONE]" is made first
// when the table is empty). With a map: kSet and kClear clear it first; a found index is
// cleared under kUnset/kDecr and set otherwise. A name not in the table: -1 under kVerify;
// -1 (error logged) when a node has that name; otherwise the next index, set in the map
// except under kUnset/kDecr, and registered only under kAdd. kClear returns 0; a null or
// empty Name -1. A new name when the table holds KMAX_ATTR entries: -1 (error logged; with
// kAdd the first refused name is kept in KSched.OFOID[kxoxNodeFeature]).
int KNodeFeatureGetIndex(const char *Name, KObjectSetModeEnum Mode, kbitmap_t *Map = nullptr);

// The resource-manager table; a slot with an empty Name ends the used part. Main thread
// only; defined in src/kuvo/core/KRM.cpp with the lookups over it (include/KRM.h).
extern krm_t KRM[KMAX_RM];
void KRMTableReset(); // empties every slot

// Launched trigger actions by process id (kpid_t values, not owned by the table); the
// trigger code adds and removes entries, the child reaper (KUClearChild) fills them in.
// Main thread. Defined in KUThread.cpp (core), where the child reaper reaches it.
extern khash_t TrigPIDs;
void TrigPIDsReset(); // frees the table (not the kpid_t records)


// ---------------------------------------------------------------------------------------
// Partitions and object services (sched, config)
// ---------------------------------------------------------------------------------------

// The partition table: slots 0 to KMAX_PAR - 1 are used, slot KMAX_PAR is never assigned.
// Main thread writes; defined in KSched.cpp (core).
extern kpar_t KPar[KMAX_PAR + 1];

// Releases what every slot owns and empties every slot; KSched.GP is left alone.
void KParReset();

// The QoS table; slot 0 is "DEFAULT" once credentials are set up. Main thread only; stored
// in the configuration library (KCredConst.cpp) below the partitions that point at it,
// filled by the credential library (include/KQOS.h, which also holds KQOSTableReset).
extern kqos_t KQOS[KMAX_QOS];

// ---------------------------------------------------------------------------------------
// Request processing and handler table (sys)
// ---------------------------------------------------------------------------------------

// The legacy service table: one row per client service (KSvcEnum) with its name, its
// keyword-protocol handler and its access bytes; the row after the last service has a null
// name. Handlers are installed by KUIInitialize; read-only afterwards. KSysRequest.cpp.
extern kuis_t KUI[];

// The handler of each client command, by KClientCmdEnum; filled once by KUIInitialize before
// the listener starts, then read by the main thread and the pool workers without a lock.
// Reset: KUIHandlerReset (include/KUIHandler.h). KUIHandler.cpp.
extern KUIRequestFunc KCRequestF[kccLAST];

// The reply buffer of every request served on the main thread: allocated on first use,
// sized for the cluster, never freed while the server runs. Main thread only.
// Reset: KSysRequestReset (include/KSysRequest.h). KSysRequest.cpp.
extern char *KGlobalReqBuf;
extern int KGlobalReqBufSize;

// ---------------------------------------------------------------------------------------
// Reservations
// ---------------------------------------------------------------------------------------

#include <string>
#include <string_view>
#include <unordered_map>

// Every reservation the server holds, by exact (case-sensitive) name. The records are created
// and inserted by the reservation creators and erased and freed by KRsvDestroy; main thread.
// Defined in KRsvRecord.cpp. Found by a plain name without making a std::string: the hash is
// the std::string one (same buckets, same walk order) and, not being noexcept, keeps the
// cached hash codes the std::string hash gets.
struct krsvnamehash_t {
  using is_transparent = void;
  size_t operator()(std::string_view S) const { return std::hash<std::string_view>{}(S); }
};
typedef std::unordered_map<std::string, krsv_t *, krsvnamehash_t, std::equal_to<>> RsvTable;
extern RsvTable KRsvHT;
// Start and end events of job reservations (name and time only), kept while the scheduler flag
// kschedfEnforceFuturePolicy is set; owns its events. Defined in KRsvRecord.cpp; main thread.
extern RsvEventList KRE;
