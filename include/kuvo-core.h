// Records of the core library: memory tracking, time, comparisons and dynamic
// names, the small parsers, files, processes and environments.
#pragma once

#include <cstdint>

#include "kuvo-base.h"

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

// ---------------------------------------------------------------------------------------
// Small parsers: URLs, host lists, comparisons, limits, sizes, options (core)
// ---------------------------------------------------------------------------------------

#define KMAX_ARGVLEN 128 // slots of a saved argument list (KSched.ArgV), the terminating null included

// Resources of resource-limit policies and overcommit factors; names in KResLimitType.
enum KResLimitTypeEnum {
  krlNONE = 0,
  krlJobMem,     // "JOBMEM"
  krlJobProc,    // "JOBPROC"
  krlNode,       // "NODE"
  krlProc,       // "PROC"
  krlMem,        // "MEM"
  krlSwap,       // "SWAP"
  krlDisk,       // "DISK"
  krlWallTime,   // "WALLTIME"
  krlCPUTime,    // "CPUTIME"
  krlMinJobProc, // "MINJOBPROC"
  krlTemp,       // "TEMP"
  krlGMetric,    // "GMETRIC": in factor arrays, marks that generic-metric factors exist
  krlLAST
};

// When a use beyond the request counts as a violation; names in KResourceLimitPolicyType.
enum KResLimitPolicyEnum {
  krlpNONE = 0,
  krlpAlways,              // "ALWAYS"
  krlpExtendedViolation,   // "EXTENDEDVIOLATION": after the violation lasted the max time
  krlpBlockedWorkloadOnly, // "BLOCKEDWORKLOADONLY"
  krlpNever,               // "NEVER" (stored as krlpNONE)
  krlpLAST
};

// Actions on a violation (bits of a kbitmap_t); names in KPolicyAction.
enum KResLimitVActionEnum {
  krlaNONE = 0,
  krlaCancel,     // "CANCEL"
  krlaCheckpoint, // "CHECKPOINT"
  krlaNotify,     // "NOTIFY"
  krlaPreempt,    // "PREEMPT"
  krlaRequeue,    // "REQUEUE"
  krlaSuspend,    // "SUSPEND"
  krlaUser,       // "USER"
  krlaLAST
};

// Size units; a unit's size in bytes is 2 to the power noted.
enum KValModEnum {
  kvmByte = 0, // 2^0, letter b
  kvmWord,     // 2^3, letter w
  kvmKilo,     // 2^10, letter k
  kvmMega,     // 2^20, letter m
  kvmGiga,     // 2^30, letter g
  kvmTera,     // 2^40, letter t
  kvmPeta,     // 2^50
  kvmExa,      // 2^60
  kvmZetta,    // 2^70
  kvmYotta,    // 2^80
  kvmLAST
};

// Output forms of renderers and diagnostics.
enum KFormatModeEnum {
  kfmNONE = 0,
  kfmHuman,   // display text
  kfmXML,     // XML elements
  kfmAVP,     // attribute=value pairs
  kfmVerbose, // display text with detail
  kfmLAST
};

// What a job priority factor entry matches.
enum KJobPrioAttrTypeEnum {
  kjpatNONE = 0,
  kjpatGAttr, // a generic job attribute (job feature index)
  kjpatGRes,  // a generic resource the job requests
  kjpatState, // a job state (KJobStateEnum)
  kjpatLAST
};

// One entry of the job priority factor list KSched.JPrioF (parameter JOBPRIOF); at most one
// entry per (Type, AIndex), in the order first added.
struct kjpriof_t {
  KJobPrioAttrTypeEnum Type; // what AIndex indexes
  int AIndex;                // job feature, generic resource or job state index
  int64_t Priority;          // added to a matching job's start priority
  kjpriof_t *Next;           // owned; null at the end
};

// Return-code rounding of KUGetRC.
enum KRCListEnum {
  krclNONE = 0,
  krclYear,
  krclDecade,  // down to a multiple of 10
  krclCentury, // down to a multiple of 100
  krclMillenium,
  krclLAST
};

// A name list with an optional prefix and index range (node filters of the scheduler).
struct klr_t {
  char **List;   // borrowed; names ended by null; null = no list
  char *Prefix;  // borrowed; with a prefix the list holds every name Prefix<n>, n in range; null = none
  int PrefixLen; // characters of Prefix compared
  int MinIndex;  // smallest n
  int MaxIndex;  // largest n
};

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
  unsigned long FileMTime;  // wall clock when cached; 0 after invalidation
  char *Buffer;             // owned: heap copy of the data plus one NUL; null = no data
  int BufSize;              // data bytes at Buffer
  // Identity of the file the data was read from, taken from the open descriptor: the data
  // is current while the path still names a file with all of these. Valid only when
  // IdentityKnown; cleared by invalidation.
  bool IdentityKnown;       // false: the next load reads the file again
  long long MTimeNs;        // modification time, nanoseconds since the epoch
  long long CTimeNs;        // status change time, nanoseconds since the epoch
  long long FileSize;       // bytes
  unsigned long long Inode; // inode number
  unsigned long long Device; // device of the inode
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

// An environment for a child process: NAME=value texts in the order added, then a null
// slot, so List serves directly as an environment vector. Names are never merged: the first
// of two equal names wins. Operations: include/KUEnv.h.
struct kuenv_t {
  int Size = 0;          // slots allocated in List; Count < Size whenever List is allocated
  int Count = 0;         // entries in use
  char **List = nullptr; // owned, as are its entries (KUMalloc); List[Count] is null
};

// A launched trigger action awaiting reaping: the value type of TrigPIDs, keyed by process id.
struct kpid_t {
  int PID = 0;            // process id
  int StatLoc = 0;        // wait status, once reaped
  void *Object = nullptr; // borrowed: the trigger (ktrig_t) that launched the process
};
