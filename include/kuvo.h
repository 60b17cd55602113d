// Records and enumerations shared by the whole server. Each record is defined exactly once,
// here; an earlier subsystem that needs a record adds the fields it reads, and the owner
// extends the same definition later. Only standard headers may be included.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------
// Return convention and one-byte booleans
// ---------------------------------------------------------------------------------------

#ifndef SUCCESS
#define SUCCESS 1
#endif
#ifndef FAILURE
#define FAILURE 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOTSET
#define NOTSET 2
#endif

typedef unsigned char kbool_t; // FALSE, TRUE or NOTSET

// Sizes of the common text buffers, terminating NUL included.
#define KMAX_NAME 64     // object names
#define KMAX_LINE 1024   // lines and messages
#define KMAX_BUFFER 65536

// Epoch seconds that stand for "never".
#define KMAX_TIME 2140000000L

// ---------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------

enum KStatusCodeEnum {
  kscNoError = 0,
  kscFuncFailure,
  kscBadParam,
  kscBadState,
  kscNoAuth,
  kscNoEnt,
  kscNoFile,
  kscNoMemory,
  kscRemoteFailure,
  kscRemoteFailureTransient,
  kscSysFailure,
  kscTimeout,
  kscBadRequest,
  kscBadResponse,
  kscNoData,
  kscPartial,
  kscPending,
  kscLAST
};

// ---------------------------------------------------------------------------------------
// Object types (names in KXO / KXOC, kuvo-const.h)
// ---------------------------------------------------------------------------------------

enum KXMLOTypeEnum {
  kxoNONE = 0,
  kxoAcct,
  kxoAM,
  kxoClass,
  kxoCluster,
  kxoGroup,
  kxoJob,
  kxoNode,
  kxoPar,
  kxoQOS,
  kxoQueue,
  kxoRack,
  kxoReq,
  kxoRsv,
  kxoRM,
  kxoSched,
  kxoSRsv,
  kxoSys,
  kxoTNode,
  kxoTrig,
  kxoUser,
  kxoID,
  kxoALL,
  kxoxCJob,
  kxoxCP,
  kxoxDepends,
  kxoxEvent,
  kxoxFS,
  kxoxFSC,
  kxoxGreen,
  kxoxGRes,
  kxoxGMetric,
  kxoxHybrid,
  kxoxImage,
  kxoxLimits,
  kxoxNodeFeature,
  kxoxPriority,
  kxoxRange,
  kxoxSim,
  kxoxStats,
  kxoxTask,
  kxoxTasksPerJob,
  kxoxTJob,
  kxoxPendingAction,
  kxoxTX,
  kxoxVM,
  kxoxVMCR,
  kxoxVPC,
  kxoxJobGroup,
  kxoxTrans,
  kxoxVC,
  kxoxUnused51, // no object type uses this slot
  kxoLAST
};

// ---------------------------------------------------------------------------------------
// Bit sets (core: bit sets)
// ---------------------------------------------------------------------------------------

// A set of small unsigned integers (flags, states, features) embedded by value in records.
// The storage grows on demand to the byte that holds the highest bit set and never shrinks
// until cleared; an empty set holds no storage. The bytes come from the system allocator,
// not the tracked one. Operations: include/KUBitmap.h.
struct kbitmap_t {
  unsigned char *BM = nullptr; // owned; bit b is byte b / 8, bit b % 8 from the low end; null = empty
  unsigned int Size = 0;       // bytes at BM; 0 when BM is null

  kbitmap_t() = default;
  ~kbitmap_t();
  kbitmap_t(const kbitmap_t &rhs);            // exact copy of rhs's bytes (same Size)
  kbitmap_t(kbitmap_t &&rhs) noexcept;        // takes rhs's storage; rhs becomes empty
  kbitmap_t &operator=(const kbitmap_t &rhs); // self-assignment leaves the set unchanged
  kbitmap_t &operator=(kbitmap_t &&rhs) noexcept;

  void clear();                          // releases the storage; the set becomes empty
  void Set(unsigned int Bit);            // grows to Bit / 8 + 1 bytes if needed; on allocation failure nothing changes
  std::string ToString() const;          // "<empty>", or the stored bits from bit 0 as '0'/'1', "_" between bytes
  int getbitnumber(int *CTok) const;     // next set bit after *CTok (from 0 when *CTok < 0); -1 at the end
};

// How a set of required features is matched against the available ones (names: KCLogic).
enum KCLogicEnum {
  kclAND = 0, // every required feature present
  kclOR,      // at least one present
  kclNOT      // none present
};


// ---------------------------------------------------------------------------------------
// Memory tracking (core: memory wrappers)
// ---------------------------------------------------------------------------------------

#define KMEM_TABLE_HOME 2000000  // home slot = block address modulo this
#define KMEM_TABLE_SIZE 2100000  // slots; those above the home range only take overflow

// One slot of the allocation-tracking table.
struct kmemtab_t {
  void *Ptr;    // 0 = never used, 1 = released (probing continues past it), else a live block
  int32_t Size; // bytes recorded for the block; 0 after release
};

// The allocation tracker: header and table in one zeroed allocation, the table right after
// the header. Exists only when KUVOMEMTEST was set at log initialisation.
struct memtracker_t {
  int32_t TotalMemCount; // live recorded blocks
  int32_t TotalMemAlloc; // bytes held by the live recorded blocks
  kmemtab_t *MemTable;   // KMEM_TABLE_SIZE slots, directly after this header
};


// ---------------------------------------------------------------------------------------
// Logging (core: log, message catalogue)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Time (core: time parsing and formatting)
// ---------------------------------------------------------------------------------------

// How KUGetTime answers (see include/KUTime.h).
enum KTimeModeEnum {
  ktmNONE = 0,
  ktmInit,              // start-up: the wall clock, also in simulation
  ktmInternalSchedTime, // the scheduler's own clock KSched.Time
  ktmRefresh            // the clock update; advances the simulated clock by one poll interval
};

// Calendar periods of statistics, triggers and standing reservations (names: KCalPeriodType).
enum KCalPeriodEnum {
  kpNONE = 0,
  kpMinute,
  kpHour,
  kpDay,
  kpWeek,
  kpMonth,
  kpQuarter,
  kpYear,
  kpInfinity,
  kpLAST
};

// Which clock a simulation runs on (names: KTimePolicy).
enum KTimePolicyEnum {
  ktpNONE = 0, // simulated clock
  ktpReal,     // real time, also in simulation
  ktpLAST
};


// ---------------------------------------------------------------------------------------
// Keyword tables, comparisons and dynamic names (core: tokenisers, keyword tables)
// ---------------------------------------------------------------------------------------

// Comparison operators; texts in KComp, alphabetic names in KCompAlpha (kuvo-const.h).
enum KCompEnum {
  kcmpNONE = 0, // "NC": no comparison
  kcmpLT,       // "<"
  kcmpLE,       // "<="
  kcmpEQ,       // "=="
  kcmpGE,       // ">="
  kcmpGT,       // ">"
  kcmpNE,       // "<>"
  kcmpEQ2,      // "=" (read back as kcmpEQ)
  kcmpNE2,      // "!=" (read back as kcmpNE)
  kcmpSSUB,     // "%<": substring
  kcmpSNE,      // "%!": string not equal
  kcmpSEQ,      // "%=": string equal
  kcmpINCR,     // "+="
  kcmpDECR,     // "-="
  kcmpLAST
};

// How an attribute setter or an object lookup applies a value. Lookups create only with kAdd
// (the dynamic name tables: with every mode but kVerify).
enum KObjectSetModeEnum {
  kNONE2 = 0,
  kVerify,     // find only
  kSet,
  kSetOnEmpty,
  kAdd,
  kClear,
  kUnset,
  kDecr,
  kLAST2
};

// Kinds of dynamic attribute names; names in KAttrType (kuvo-const.h).
enum KExpAttrEnum {
  keNFeature = 0, // node features
  keOpsys,        // operating systems
  keArch,         // architectures
  keGRes,         // generic resources (kept in KGRes, not in KAList)
  keJFeature,     // job features
  keGEvent,       // generic events
  keGMetrics,     // generic metrics (kept in KGMetric, not in KAList)
  keLAST
};

#define KMAX_ATTR 1024 // slots per row of the dynamic name table KAList

// The dynamic name table: per kind, 1024 slots of one name each (at most 63 characters);
// an empty slot is free, slot 0 is never handed out by the lookup.
typedef char kattrlist_t[keLAST][KMAX_ATTR][KMAX_NAME];

// The generic-resource registry KGRes.
struct kgrestable_t {
  int Size;    // number of entries; 0 until KGResInitialize
  char **Name; // owned; Size 64-byte name buffers; "" = free; entry 0 never handed out
};

// The generic-metric registry KGMetric.
struct kgmetrictable_t {
  int Size;    // number of entries; 0 until KGMetricInitialize
  char **Name; // owned; Size entries, each null or a 64-byte buffer; null or "" = free;
               // entry 0 is "[NONE]" and never handed out
};


// ---------------------------------------------------------------------------------------
// Containers: hash tables, arrays, queues, trees, named lists, strings (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Small parsers: URLs, host lists, comparisons, limits, sizes, options (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Threads, files, OS interface, child processes, environment (core)
// ---------------------------------------------------------------------------------------

// How a loaded file's data is handed out by KFULoad (include/KFU.h).
enum KAccessModeEnum {
  kacmNONE = 0, // as kacmWrite
  kacmRead,     // the file cache's own buffer: neither change nor free it
  kacmWrite,    // a private heap copy owned by the caller
  kacmLAST
};

#define KMAX_FCACHE 32 // slots of the file cache KFileCache

// One slot of the file cache; free while FileName is empty. Main thread only.
struct kfcache_t {
  char FileName[KMAX_LINE]; // the path exactly as the caller gave it; "" = free slot
  unsigned long ProgMTime;  // scheduler clock when cached; 0 after invalidation
  unsigned long FileMTime;  // wall clock when cached; 0 after invalidation; the data is
                            // current while the file's (capped) modification time is not later
  char *Buffer;             // owned: heap copy of the data plus one NUL; null = no data
  int BufSize;              // data bytes at Buffer
};

#define KBUFFD_SIZE 1024 // bytes buffered by a kbuffd_t

// A buffered reader on a file descriptor (include/KFU.h: KUBufferedFDInit ...). The
// descriptor is borrowed: the reader never closes it.
struct kbuffd_t {
  int fd;                  // the descriptor read from
  int UnreadCount;         // bytes at BufPtr not yet handed out
  char *BufPtr;            // next unread byte inside Buf
  char Buf[KBUFFD_SIZE];   // the bytes read ahead
  unsigned long ReadCount; // bytes handed out so far
};

#define KMAX_PATHLIST 64     // directories in a search path list (KSched.PathList)
#define KMAX_SERVERALIAS 8   // other names of the server (KSched.ServerAlias)
#define KMAX_HOSTNAME 128    // bytes of KSched.LocalHost and of each server alias
#define KMAX_CSKEY 65536     // characters of a checksum key, terminator not counted


// ---------------------------------------------------------------------------------------
// XML tree, checksums, encodings, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Scheduler record (sched). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

struct ktrig_t;

// Policy of optional actions (names: KActionPolicy).
enum KActionPolicyEnum {
  kapNONE = 0,   // "[NONE]"
  kapBestEffort, // "BESTEFFORT"
  kapForce,      // "FORCE"
  kapNever,      // "NEVER"
  kapLAST
};

// Operating mode of the server (names: KSchedMode).
enum KSchedModeEnum {
  ksmNONE = 0,
  ksmInteractive,
  ksmMonitor,
  ksmNormal,
  ksmNoSchedule,
  ksmProfile,
  ksmSim,
  ksmSingleStep,
  ksmSlave,
  ksmTest,
  ksmLAST
};

struct ksched_t {
  char Name[KMAX_NAME];        // scheduler name; empty until configured
  long Time;                   // the scheduler clock, epoch seconds; set by the clock update
  int Iteration;               // main-loop iteration count
  char OLogFile[KMAX_LINE];    // regular log file while a temporary one is in effect; else empty
  ktrig_t *LogRollTrigger;     // borrowed from the trigger table; null when none
  int LogPermissions;          // file mode set on the log file at every open; 0 = leave it
  char ToolsDir[KMAX_LINE];    // directory of site tools
  int M[kxoLAST];              // table size per object type; 0 = not set
  char *OFOID[kxoLAST];        // per object type, first name refused by a full table; owned; null = none
  int GResCount;               // highest generic-resource index in use
  int SocketGResIndex;         // generic-resource index of "socket"; 0 = none
  int NumaNodeGResIndex;       // generic-resource index of "numanode"; 0 = none
  int CoreGResIndex;           // generic-resource index of "core"; 0 = none
  int ThreadGResIndex;         // generic-resource index of "thread"; 0 = none
  KSchedModeEnum Mode = ksmNormal; // operating mode; ksmSim runs the simulated clock
  KTimePolicyEnum TimePolicy;  // ktpReal keeps the real clock in simulation
  long MaxRMPollInterval;      // seconds a clock refresh advances the simulated clock; 0 = not set
  double TimeRatio;            // above 0 divides every KUSleep (simulation speed-up); 0 = real time

  // -- identity, host names, syslog, spool and key files (core: OS interface, files, key file)
  int UID;                     // the server's own user id; effective-uid switches return to it
  int GID;                     // the server's own group id
  KActionPolicyEnum OSCredLookup = kapBestEffort; // kapNever: no operating-system group lookups
  kbool_t UseSyslog;           // TRUE: KOSSyslogInit opens syslog (parameter USESYSLOG)
  unsigned char SyslogFacility; // syslog facility code (LOG_LOCAL0 ...); 0 = the daemon facility
  kbool_t SyslogActive;        // TRUE once syslog is open; KOSSyslog sends only then
  char LocalHost[KMAX_HOSTNAME]; // this host's name, resolved once; "" = not yet resolved
  unsigned long LocalAddr;     // this host's IPv4 address, host byte order; 0 = unknown
  char ServerAlias[KMAX_SERVERALIAS][KMAX_HOSTNAME]; // other names of the server; "" ends the list
  unsigned long ServerAliasAddr[KMAX_SERVERALIAS];   // their addresses: 0 not yet resolved, 2 unresolvable
  char SpoolDir[KMAX_LINE];    // directory of temporary and spool files
  char CfgDir[KMAX_LINE];      // configuration (home) directory
  char KeyFile[KMAX_LINE];     // configured key-file path; "" = CfgDir/.kuvo.key
  kbool_t UseKeyFile;          // TRUE when the key came from a key file that passed its checks
  char DefaultCSKey[KMAX_CSKEY + 1]; // the client key text; secret: never log or show it
  char *PathList[KMAX_PATHLIST]; // search path list: owned heap strings from entry 0, null ends it
};

// ---------------------------------------------------------------------------------------
// Partitions (sched)
// ---------------------------------------------------------------------------------------

struct kpar_t {
  char Name[KMAX_NAME]; // partition name; "ALL" for element 0
};

// ---------------------------------------------------------------------------------------
// Nodes (node)
// ---------------------------------------------------------------------------------------

struct knode_t {
  char Name[KMAX_NAME]; // node name
};

// ---------------------------------------------------------------------------------------
// Jobs (job)
// ---------------------------------------------------------------------------------------

// The job's environment: where it runs and with what.
struct kjobe_t {
  char *Cmd; // owned (KUStrDup): path of the job's command file; null = none
};

struct kjob_t {
  char Name[KMAX_NAME]; // job id
  kjobe_t Env;          // environment and files
};

// ---------------------------------------------------------------------------------------
// Reservations (rsv)
// ---------------------------------------------------------------------------------------

struct krsv_t {
  char Name[KMAX_NAME]; // reservation id
};

// ---------------------------------------------------------------------------------------
// Resource managers (rm)
// ---------------------------------------------------------------------------------------

struct krm_t {
  char Name[KMAX_NAME]; // resource-manager name; empty ends the used part of KRM
};

// ---------------------------------------------------------------------------------------
// Triggers (trig)
// ---------------------------------------------------------------------------------------

struct ktrig_t {
  char *TName; // trigger id; owned; may be null
  char *Name;  // trigger name; owned; may be null
};

// Events a trigger waits for; names in KTrigEventType.
enum KTrigEventTypeEnum {
  ktetNONE = 0,
  ktetCancel,
  ktetCheckpoint,
  ktetCreate,
  ktetDiscover,
  ktetEnd,
  ktetEpoch,
  ktetFailure,
  ktetHold,
  ktetLogRoll,
  ktetMigrate,
  ktetModify,
  ktetPreempt,
  ktetStanding,
  ktetStart,
  ktetThreshold,
  ktetLAST
};

// ---------------------------------------------------------------------------------------
// Virtual machines (vm)
// ---------------------------------------------------------------------------------------

struct kvm_t {
  char VMID[KMAX_NAME]; // virtual machine id
};

// ---------------------------------------------------------------------------------------
// Statistics (stats)
// ---------------------------------------------------------------------------------------

#include <cstdio>

// The scheduler-wide statistics record, one instance KStat.
struct kstat_t {
  FILE *eventfp;       // borrowed: the event file stream, or null; may be the log stream
  FILE *eventcompatfp; // borrowed: the event file's compatibility copy, or null; may be the log stream
};

// ---------------------------------------------------------------------------------------
// SQL store (db)
// ---------------------------------------------------------------------------------------

// Back-end of a database handle (names: KDBType).
enum KDBTypeEnum {
  kdbNONE = 0, // no database
  kdbSQLite3,
  kdbODBC,
  kdbLAST
};

// A database handle; one per thread that uses the store (pool workers own one each).
struct kdb_t {
  KDBTypeEnum DBType; // kdbNONE until the handle is initialised
};
