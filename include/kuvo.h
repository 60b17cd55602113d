// Records and enumerations shared by the whole server. Each record is defined exactly once,
// here; an earlier subsystem that needs a record adds the fields it reads, and the owner
// extends the same definition later. Only standard headers may be included.
#pragma once

#include <atomic>
#include <cstddef>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

struct krm_t;

// Attributes of one generic resource (slot of KGRes); zero-filled when the registry is made.
struct kgres_t {
  char Name[KMAX_NAME];       // not used: KGRes.Name is authoritative
  krm_t *R;                   // not used by the node subsystem
  char Type[KMAX_NAME];       // type name from "type="; "" = none
  unsigned char FeatureGRes;  // the resource doubles as a node feature of the same name
  unsigned char InheritReqFeatures; // its requirement takes over the job's node features
  unsigned char InvertTaskCount;    // stored only
  unsigned char IsLicense;    // the resource is a licence
  unsigned char IsNUMA;       // one of the NUMA layout counts
  unsigned char IsPrivate;    // a job's request for it gets a requirement of its own
  unsigned char JobAttrMap;   // mapped to a job attribute
  unsigned char NotCompute;   // not held by compute nodes
  krm_t *RM;                  // borrowed: resource manager reporting it; null = none
  unsigned long StartDelay;   // seconds further starts using it wait after one start
  unsigned long StartDelayDate; // epoch seconds the current start delay ends; 0 = none
};

// The generic-resource registry KGRes.
struct kgrestable_t {
  int Size;     // number of entries; 0 until KGResInitialize
  char **Name;  // owned; Size 64-byte name buffers; "" = free; entry 0 never handed out
  kgres_t **GRes; // owned; Size zero-filled attribute records, parallel to Name
};

// The generic-metric registry KGMetric: the metric names and, in parallel arrays indexed by
// the same slot, each metric's threshold and action settings. Every array is owned and has
// Size entries once KGMetricInitialize ran; all are null before.
struct kgmetrictable_t {
  int Size;    // number of entries; 0 until KGMetricInitialize
  char **Name; // owned; Size entries, each null or a 64-byte buffer; null or "" = free;
               // entry 0 is "[NONE]" and never handed out
  unsigned long *GMetricReArm;     // seconds between two firings of the actions; 0 = none
  unsigned long *GMetricLastFired; // epoch seconds of the last firing; 0 = never
  kbitmap_t *GMetricAction;        // owned (new[]): KGEActionEnum bits run on a crossing
  double *GMetricThreshold;        // threshold value
  KCompEnum *GMetricCmp;           // how a value is compared with the threshold
  char ***GMetricActionDetails;    // per slot an owned array of KMAX_GEACTION texts (null = none)
  int *GMetricCount;               // threshold crossings counted
  int *GMetricAThreshold;          // act on every n-th crossing; 0 or less = every one
  double *GMetricChargeRate;       // charge rate; null until its owner allocates it
  unsigned char *GMetricIsCummulative; // TRUE when the metric accumulates
};

#define KMAX_GEACTION 18 // entries of a generic event or metric action-detail array

// One generic-event description (GEVENTCFG): what the server does when the event is reported.
// Kept in the description table under its name (include/KGEvent.h).
struct kgevent_desc_t {
  char Name[KMAX_NAME];        // event name (case-sensitive)
  kbitmap_t GEventAction;      // KGEActionEnum bits run when the event fires
  std::string GEventActionDetails[KMAX_GEACTION]; // per action its argument; "" = none
  int GEventCount;             // reports counted
  int GEventAThreshold;        // act on every n-th report; 0 or less = every one
  unsigned long GEventReArm;   // seconds between two firings; also the event's lifetime
  unsigned long GEventLastFired; // epoch seconds of the last firing; 0 = never
  int Severity;                // 1 to 4; 0 = none
};


// ---------------------------------------------------------------------------------------
// Containers: hash tables, arrays, queues, trees, named lists, strings (core)
// ---------------------------------------------------------------------------------------

// Releases the object a pointer refers to and clears the pointer (KUFree has this form).
// Containers with untyped payloads take one per call; null leaves the objects alone.
typedef int (*kfreefn_t)(void **);

// One entry of a named list; a list is a pointer to its first node (the head). Operations:
// include/KULL.h.
struct kln_t {
  char *Name = nullptr;   // owned heap copy; null in an unnamed placeholder node
  int NameLen = 0;        // strlen(Name); set with every name, compared before the bytes
  void *Ptr = nullptr;    // payload; released only through the free function a caller passes
  int ListSize = 0;       // named entries of the list; valid in the head node only
  kbitmap_t BM;           // flag bits of the entry; empty when the node is made
  kln_t *Next = nullptr;  // next node; null at the end
};

// String-keyed dictionary: 2^HashSize buckets, each a named list (kln_t). Zeroed = not
// initialised; the first KUHTAdd creates it. Operations: include/KUHash.h.
struct khash_t {
  int NumCollisions = 0; // insertions of a new name into a non-empty bucket (statistic)
  int LongestChain = 0;  // longest bucket seen since the table was (re)built; removal keeps it
  int HashSize = 0;      // log2 of the bucket count; 0 = not initialised
  int NumItems = 0;      // entries
  kln_t **Table = nullptr; // owned bucket array of 2^HashSize list heads (null = empty bucket)
};

// Iteration cursor over a khash_t, owned by the caller; KUHTIterInit resets it.
struct khashiter_t {
  unsigned int Bucket = 0; // next bucket to look at
  kln_t *LLNode = nullptr; // next entry to return; null = scan from Bucket
};

// Growable array of fixed-size elements, copied in by value. A pointer list holds pointers;
// there the value 1 marks an emptied slot. Operations: include/KUArray.h.
struct karray_t {
  int ArraySize = 0;       // capacity in elements
  int NumItems = 0;        // elements in use, at 0 .. NumItems - 1
  int ElementSize = 0;     // bytes per element
  int EmptyTable[5] = {};  // reserved table of emptied slots; zeroed at creation
  int NumEmptyItems = 0;   // count belonging to EmptyTable; zeroed at creation
  unsigned char *Array = nullptr; // owned; ArraySize * ElementSize bytes; null = not created
};

// One generic event reported on an object (include/KGEvent.h); the reporter fills it.
struct kgevent_obj_t {
  std::string Name;              // event name
  unsigned long GEventMTime = 0; // epoch seconds of the last report
  std::string GEventMsg;         // message of the last report; "" = none
  int Severity = 0;              // 1 to 4; 0 = none
  int StatusCode = 0;            // status the reporter gave
};

// The generic events of one object (scheduler, node, virtual machine): event name ->
// owned kgevent_obj_t. Zeroed = empty; freed by KGEventFreeItemList.
struct kgevent_list_t {
  khash_t Hash;
};

// Cursor over the description table or an event list; KGEventIterInit resets it.
struct kgevent_iter_t {
  khashiter_t htiter;
};

// One node of a kdllist_t.
struct kdlnode_t {
  void *Data = nullptr;      // the item; borrowed, never released by the queue
  kdlnode_t *Prev = nullptr; // node in front; set on append, not otherwise read
  kdlnode_t *Next = nullptr; // node behind; null at the tail
  long Tag = 0;              // the owner's word kept with the item (KUDLListAppendTagged); 0 else
};

// First-in, first-out queue of untyped items. Not locked: the owner's mutex guards it.
struct kdllist_t {
  int Size = 0;              // items
  kdlnode_t *Head = nullptr; // next to leave; null when empty
  kdlnode_t *Tail = nullptr; // last in; null when empty
  // Nodes of items taken off, kept for the next appends (KUDLListKeepSpares): a queue that
  // items pass through steadily then allocates nothing. Freed with the queue.
  kdlnode_t *Spare = nullptr; // chain through Next; null when none is kept
  int SpareCount = 0;         // nodes on the Spare chain
  int SpareMax = 0;           // most nodes kept; 0 = none (each node is freed when taken off)
};

// Scratch array of one byte per node index, sized by KSched.M[kxoNode] at construction.
// Scoped: made on entry to a scheduling routine, released on exit. Not copyable.
class kmap_t {
 public:
  kmap_t();
  ~kmap_t();
  kmap_t(const kmap_t &) = delete;
  kmap_t &operator=(const kmap_t &) = delete;

  char *operator[](int Index) { return &Map[Index]; } // N.B. no bounds check
  void Init();                    // every byte 0
  void Init(char Value);          // every byte Value
  void Copy(const kmap_t &Src);   // this map's Size bytes from Src (maps of one size)

  char *Map = nullptr; // owned; Size bytes
  int Size = 0;        // bytes; the node table size when constructed
};

// One node of an unbalanced search tree keyed by (text, type); nodes live in an array the
// caller provides. Operations: include/KUArray.h.
struct ktree_t {
  ktree_t *L = nullptr;        // keys that sort before this one
  ktree_t *R = nullptr;        // keys that sort after, or the same text with another type
  char SBuf[KMAX_NAME] = {};   // the key text, at most 63 characters
  void *Key = nullptr;         // reserved; not used by the tree operations
  int Type = 0;                // the key's type (a KXMLOTypeEnum for the access display)
};

// Text in a buffer of explicit capacity (system allocator), NUL-terminated at BPtr.
// Invariant: the text is CString .. BPtr, BSpace = CStringSize - text length.
// Operations: include/KString.h.
class kstring_t {
 public:
  static const std::size_t npos = static_cast<std::size_t>(-1);

  explicit kstring_t(int Size = 1024); // Size zeroed bytes (none when Size <= 0)
  kstring_t(const char *String);       // copy of String (empty for null)
  kstring_t(const kstring_t &Src);     // capacity of Src + 32 bytes, same text
  kstring_t &operator=(const kstring_t &Src); // copies the text
  ~kstring_t();

  int reinitInstance(int Size);        // new empty zeroed buffer of Size bytes (1024 when <= 0)
  kstring_t &operator=(const char *S); // null changes nothing
  kstring_t &operator+=(const char *S); // null changes nothing; unchanged when growth fails
  std::size_t reserve(std::size_t ResArg); // see KString.h
  void clear();                        // empties the text, keeps the buffer
  const char *c_str() const { return CString != nullptr ? CString : ""; }
  std::size_t size() const { return length(); }
  std::size_t length() const { return CString != nullptr ? (std::size_t)(BPtr - CString) : 0; }
  std::size_t capacity() const { return (std::size_t)CStringSize; }
  bool empty() const { return length() == 0; }
  char &operator[](std::size_t Index) { return CString[Index]; }             // N.B. no bounds check
  const char &operator[](std::size_t Index) const { return CString[Index]; }
  char &operator[](int Index) { return CString[Index]; }
  const char &operator[](int Index) const { return CString[Index]; }
  char *getBPtr() const { return BPtr; }
  int getBSpace() const { return BSpace; }
  int setCStringSize(int Size);        // grows the buffer to at least Size bytes

  char *CString = nullptr; // owned; null before the first allocation
  int CStringSize = 0;     // bytes at CString, terminator included
  char *BPtr = nullptr;    // end of the text (its terminator)
  int BSpace = 0;          // CStringSize - text length
};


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

// ---------------------------------------------------------------------------------------
// XML tree, checksums, encodings, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------

// Format of a value handed to attribute setters and getters through an untyped pointer.
enum KDataFormatEnum {
  kdfNONE = 0,
  kdfString,      // const char *
  kdfInt,         // int *
  kdfLong,        // long *
  kdfDouble,      // double *
  kdfStringArray, // char ** list
  kdfIntArray,
  kdfLongArray,
  kdfDoubleArray,
  kdfMulong,      // unsigned long *
  kdfOther,       // a record named by the attribute
  kdfLAST
};

struct kfst_t; // fairshare-tree node data (usage statistics)

// One XML element with its attributes, text, CDATA sections and children. Every string is
// an owned heap copy (KUStrDup) and is never empty: an empty name, value or attribute value
// is held as null. Created by KXMLCreateE or KXMLFromString, freed by KXMLDestroyE.
struct kxml_t {
  char *Name;       // element name; owned; null when none
  char *Val;        // text value; owned; null when none
  int ACount;       // attributes in use
  int ASize;        // slots in each of AName and AVal; 0 before the first attribute
  int CCount;       // child slots in use, empty slots (left by KXMLExtractE) included
  int CSize;        // slots in C; 0 before the first child
  char **AName;     // owned names, ascending in byte order (strcmp), unique, never null below ACount
  char **AVal;      // owned values parallel to AName; an entry may be null (empty value)
  kxml_t **C;       // owned children in insertion order; a slot may be null
  int CDataCount;   // CDATA sections in use
  int CDataSize;    // slots in CData
  char **CData;     // owned CDATA sections in insertion order
  int Type;         // caller's tag (fairshare trees: a KXMLOTypeEnum); 0 when never set
  kfst_t *TData;    // borrowed fairshare node data; never freed here, copied by KXMLShallowCopyXD
  char *Text;       // owned pre-rendered plain text of the whole element (KXMLCreateTextE); null = none
  size_t TextLen;   // length of Text
};

// Element names of SSS requests and responses (names in KSON).
enum KS3ObjNameEnum {
  ksonNONE = 0,
  ksonBody,
  ksonData,
  ksonEnvelope,
  ksonGet,
  ksonObject,
  ksonRequest,
  ksonResponse,
  ksonSet,
  ksonStatus,
  ksonWhere,
  ksonOption,
  ksonLAST
};

// Attribute names of SSS requests and responses (names in KSAN).
enum KS3AttrNameEnum {
  ksanNONE = 0,
  ksanAction,
  ksanArgs,
  ksanFlags,
  ksanName,
  ksanObject,
  ksanOp,
  ksanOption,
  ksanTID,
  ksanValue,
  ksanLAST
};

// Actions a request names in its "action" attribute (names in KS3Action).
enum KS3ActionEnum {
  ks3aNONE = 0,
  ks3aCancel,
  ks3aCreate,
  ks3aDestroy,
  ks3aInitialize,
  ks3aList,
  ks3aModify,
  ks3aNotify,
  ks3aQuery,
  ks3aStart,
  ks3aLAST
};

// Three-digit status codes of SSS responses (the text of Status/Code).
enum KSFC {
  ksfENone = 0,
  ksfGWarning = 100,
  ksfPartial = 148,
  ksfPending = 180,
  ksfEGWireProtocol = 200,
  ksfEBind = 218,
  ksfEGConnect = 220,
  ksfCannotConnect = 222,
  ksfCannotSend = 224,
  ksfCannotRecv = 226,
  ksfConnRejected = 230,
  ksfETimedOut = 232,
  ksfETooBusy = 234,
  ksfEFraming = 240,
  ksfEEOF = 246,
  ksfEGMessage = 300,
  ksfEBadRequest = 310,
  ksfEBadResponse = 320,
  ksfENoData = 324,
  ksfEGSecurity = 400,
  ksfESecClientSig = 422,
  ksfESecServerAuth = 424,
  ksfESecClientAuth = 428,
  ksfEGEvent = 500,
  ksfEGServer = 700,
  ksfEGSNoSupport = 710,
  ksfEGSInternal = 720,
  ksfEBadRequestor = 721,
  ksfEGSMapping = 724,
  ksfEGSNoResource = 730,
  ksfEGServerBus = 740,
  ksfEGNoFunds = 782,
  ksfEGClient = 800,
  ksfECInternal = 820,
  ksfECResUnavail = 830,
  ksfECPolicy = 840,
  ksfEGMisc = 900,
  ksfUnknownError = 999
};

// Checksum and signature algorithms of connections and peers; names in KCSAlgoType
// (kuvo-const.h), looked up without regard to case. Operations: include/KCSum.h.
enum KChecksumAlgoEnum {
  kcsaNONE = 0, // "[NONE]": computed as the keyed CRC
  kcsaDES,      // "DES": keyed CRC-16 mixed by the pseudo-DES hash; 16 hex digits
  kcsaHMAC,     // "HMAC": HMAC-SHA-1 of the text, 40 hex digits
  kcsaHMAC64,   // "HMAC64": HMAC-SHA-1 of the text's SHA-1, base64; the default
  kcsaHMACSHA2, // "HMACSHA2": HMAC-SHA-512 of the text's SHA-512, base64
  kcsaMD5,      // "MD5": no value (empty)
  kcsaMunge,    // "MUNGE": credential printed by the MUNGE encoder
  kcsaUnMunge,  // "UNMUNGE": report printed by the MUNGE decoder
  kcsaPasswd,   // "PASSWD": as DES
  kcsaRemote,   // "REMOTE": text printed by the site's checksum command
  kcsaX509,     // "X509": as DES
  kcsaLAST
};

// -- sockets, framing, envelope and peers (kcom)

struct kxml_t;
struct krm_t;

// Client services (client commands); the statistics row and the access row of a request.
enum KSvcEnum {
  kcsNONE = 0,
  kcsShowState,
  kcsSetJobSystemPrio,
  kcsSetJobUserPrio,
  kcsShowQueue,
  kcsSetJobHold,
  kcsReleaseJobHold,
  kcsStatShow,
  kcsRsvCreate,
  kcsRsvDestroy,
  kcsRsvShow,
  kcsDiagnose,
  kcsSetJobQOS,
  kcsShowResAvail,
  kcsShowConfig,
  kcsCheckJob,
  kcsCheckNode,
  kcsJobStart,
  kcsCancelJob,
  kcsConfigure,
  kcsShowEstimatedStartTime,
  kcsKJobCtl,
  kcsKNodeCtl,
  kcsKRsvCtl,
  kcsKSchedCtl,
  kcsKStat,
  kcsKDiagnose,
  kcsKShow,
  kcsKVCCtl,
  kcsKVMCtl,
  kcsKBal,
  kcsCredCtl,
  kcsRMCtl,
  kcsKSubmit,
  kcsLAST
};

// Exchange pattern on a connection (names in KSockProtocol).
enum KSocketProtocolEnum {
  kspNONE = 0,     // "[NONE]": length line, optional attribute-value header, payload
  kspSingleUseTCP, // "SUTCP": as kspNONE
  kspHalfSocket,   // "SSS-HALF": payload, then the sender shuts down its sending side
  kspHTTPClient,   // "HTTPCLIENT": HTTP request or response
  kspHTTP,         // "HTTP": as kspHTTPClient
  kspS3Challenge,  // "SSS-CHALLENGE": keyed challenge, byte count, payload, shutdown
  kspLAST
};

// Form of a message's payload (names in KWireProtocol).
enum KWireProtocolEnum {
  kwpNONE = 0, // "[NONE]": raw text; taken as SSS2 on receipt when it holds an envelope
  kwpAVP,      // "AVP": attribute-value text
  kwpXML,      // "XML": element text after a status prefix
  kwpHTML,     // "HTML": raw text
  kwpS32,      // "SSS2": SSS envelope
  kwpLAST
};

// Socket flags (bits of ksocket_t::Flags).
enum KSockFTypeEnum {
  ksftNONE = 0,
  ksftDropResponse,
  ksftIncomingClient,  // counted in KSUClientCount; KSUDisconnect gives the count back
  ksftGlassmereProxy,
  ksftReadOnlyCommand,
  ksftAccepted,        // accepted by this process's listener: requests are size-capped until
                       // authenticated
  ksftLastReply,       // the next reply is the last thing sent: its connection's sending side
                       // ends with it (the end travels in the reply's last packet)
  ksftLAST
};

// Keywords of the attribute-value header and protocol (names in KCKeyword).
enum KClientKeywordEnum {
  kckNONE = 0,
  kckStatusCode, // "SC="
  kckArgs,       // "ARG="
  kckAuth,       // "AUTH="
  kckCommand,    // "CMD="
  kckData,       // "DT="
  kckClient,     // "CLIENT="
  kckTimeStamp,  // "TS="
  kckCheckSum,   // "CK="
  kckLAST
};


#define KSOCK_CSKEY_INLINE 128 // bytes of a key kept inside ksocket_t::CSKey, terminator included

// A connection's checksum key (secret: never logged), at most KMAX_CSKEY characters. A key
// shorter than KSOCK_CSKEY_INLINE lives in the record; a longer one is kept once for the
// process (keys come from the configuration only) and the record points at it, so a record
// stays small and copying one copies no large buffer. Reads as its NUL-terminated text.
struct ksockkey_t {
  const char *c_str() const { return (Long != nullptr) ? Long : Short; }
  operator const char *() const { return c_str(); }
  bool empty() const { return c_str()[0] == '\0'; }
  // Copies Text (null = none). A text longer than KMAX_CSKEY leaves no key: FAILURE.
  int Set(const char *Text); // src/kcom/KSU.cpp
  void Clear();              // forgets the key and overwrites the record's copy

 private:
  char Short[KSOCK_CSKEY_INLINE] = {};
  const char *Long = nullptr; // a long key, kept for the process
};

// One connection with its exchange state. Created zeroed (sd -1) by KSUCreate or by value
// initialisation, emptied by KSUFree (include/KSU.h); the record itself is released by its
// owner. One thread at a time.
struct ksocket_t {
  long Version = 0;                // -1 after KSUInitialize; not read by the socket layer
  int sd = -1;                     // descriptor; -1 = closed (0 is a real descriptor)
  char Name[KMAX_NAME] = {};       // client name sent after "CLIENT="; "" = none
  char Label[KMAX_NAME] = {};      // label from the client settings
  char Host[KMAX_NAME] = {};       // host name; not read by the socket layer
  char RemoteHost[KMAX_NAME] = {}; // peer host name or dotted address; "" = localhost
  int RemotePort = 0;              // peer port; listening: port to bind, -1 = pick a free one
  char *URI = nullptr;             // borrowed: path of an HTTP GET; null = POST
  kbitmap_t Flags;                 // KSockFTypeEnum bits
  unsigned long Timeout = 0;       // send/receive limit, microseconds; non-zero: connect without blocking
  unsigned long ConnectionTimeout = 0; // connect limit, microseconds
  unsigned long LocalTID = 0;      // transaction id this server gave the request; 0 = none
  unsigned long RemoteTID = 0;     // transaction id of the remote side; only copied here
  unsigned long JournalID = 0;     // submit-journal entry of the request; only copied here
  KSvcEnum SIndex = kcsNONE;       // service of the request; selects the statistics row
  char *RID = nullptr;             // owned: authenticated requestor; null = not authenticated
  char *Forward = nullptr;         // owned: peer to forward the request to; null = none
  int LogThreshold = 0;            // log verbosity an administrator asked for with the request
  char *LogFile = nullptr;         // owned: log file of the request
  long StatusCode = 0;             // status code of the last exchange
  char *SMsg = nullptr;            // owned: status message of the last exchange
  char *ClientName = nullptr;      // owned: user put into the actor of outgoing requests
  kxml_t *RE = nullptr;            // owned: received envelope
  kxml_t *RDE = nullptr;           // owned: received request or response data, detached from RE
  char *RBuffer = nullptr;         // owned: received payload, NUL-terminated; null = none
  long RBufSize = 0;               // bytes of the received payload
  char *RPtr = nullptr;            // borrowed from RDE: text of the response's Data
  kxml_t *SE = nullptr;            // owned: element to send (envelope, or XML-wire response)
  kxml_t *SDE = nullptr;           // data element to send; moved into the envelope when built;
                                   // not released by KSUFree
  char *SData = nullptr;           // auxiliary send text; not released by KSUFree
  char *SBuffer = nullptr;         // payload text to send; owned only when SBIsDynamic
  unsigned char IsLoaded = FALSE;  // TRUE once a message was received completely
  unsigned char IsNonBlocking = FALSE; // the client asked for a non-blocking answer
  unsigned char SBIsDynamic = FALSE;   // SBuffer is owned by the record
  long SBufSize = 0;               // bytes of the payload at SBuffer
  char *SPtr = nullptr;            // borrowed: text that becomes the response's Data value
  unsigned long CreateTime = 0;    // millisecond stamp (KUGetMS) when the request was accepted
  unsigned long ProcessTime = 0;   // millisecond stamp when processing began
  unsigned long SendTime = 0;      // millisecond stamp when sending of the reply began
  unsigned long RequestTime = 0;   // time stamp of the request; only copied here
  void *Data = nullptr;            // owned by the socket's user; released by KSUFree
  int (*ResponseHandler)(ksocket_t *, void *, void *, void *, void *) = nullptr; // asynchronous reply callback
  void *ResponseContextList[4] = {}; // the callback's context pointers
  void (*ResponseContextFree)(void *) = nullptr; // releases context 1 when the pending
                                                 // transaction ends; null = not owned
  KWireProtocolEnum WireProtocol = kwpNONE;
  KSocketProtocolEnum SocketProtocol = kspNONE;
  KChecksumAlgoEnum CSAlgo = kcsaNONE; // kcsaNONE = unsigned
  unsigned char DoEncrypt = FALSE; // only copied here
  unsigned char Accepted = FALSE;  // request intake state; only copied here
  unsigned char Processed = FALSE; // request intake state; only copied here
  unsigned char TimeStampIsOptional = FALSE; // a received SSS body may lack its time stamp
  ksockkey_t CSKey;                // checksum key; secret: never logged
  void *P = nullptr;               // borrowed kpsi_t from KPeer that authenticated the request
};

// Replies sent per client service (KUIStat rows, by KSvcEnum); times in milliseconds.
struct kuistat_t {
  int Count = 0;           // replies sent
  int FCount = 0;          // replies sent with a non-zero StatusCode
  unsigned long QTime = 0; // sum of ProcessTime - CreateTime
  unsigned long PTime = 0; // sum of SendTime - ProcessTime
  unsigned long STime = 0; // sum of send durations
};

#define KMAX_PEER 20 // entries of the peer table KPeer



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

struct ksocket_t;

// The legacy service table KUI: one row per client service (KSvcEnum), with the service's
// name, its keyword-protocol handler and its access byte per administrator level (0 none,
// 1 full, 2 the requestor's own objects only).
struct kuis_t {
  const char *SName;                                     // service name; null ends the table
  int (*Func)(char *, char *, kbitmap_t *, char *, long *); // legacy handler; null = none
  unsigned char AdminAccess[6];                          // by administrator level 0 to 5
};

// ---------------------------------------------------------------------------------------
// Configuration text, parameter table and private file (config)
// ---------------------------------------------------------------------------------------

// Attributes of CLIENTCFG lines (names: KOServAttr).
enum KOServAttrEnum {
  kosaNONE = 0,
  kosaAuth,           // "AUTH": administrator role of a peer
  kosaAuthType,       // "AUTHTYPE": checksum algorithm[:identity]
  kosaBaseURL,        // "BASEURL"
  kosaCSAlgo,         // "CSALGO"
  kosaCSKey,          // "CSKEY"
  kosaDropBadRequest, // "DROPBADREQUEST"
  kosaHost,           // "HOST"
  kosaKey,            // "KEY": as CSKEY
  kosaPassword,       // "PASSWORD"
  kosaPort,           // "PORT"
  kosaSProtocol,      // "SPROTOCOL"
  kosaSSLCACert,      // "SSLCACERT"
  kosaSSLNoHostCheck, // "SSLNOHOSTCHECK"
  kosaSSLNoPeerCheck, // "SSLNOPEERCHECK"
  kosaUserName,       // "USERNAME"
  kosaVersion,        // "VERSION"
  kosaLAST
};

// Resource-manager attributes: RMCFG items, private-configuration keys and checkpoint
// attributes (names: KRMAttr, include/KRMConfig.h).
enum KRMAttrEnum {
  krmaNONE = 0,
  krmaAdminExec, // "ADMINEXEC"
  krmaApplyGResToAllReqs, // "APPLYGRESTOALLREQS"
  krmaAuthType, // "AUTHTYPE"
  krmaAuthAList, // "AUTHALIST"
  krmaAuthCList, // "AUTHCLIST"
  krmaAuthGList, // "AUTHGLIST"
  krmaAuthQList, // "AUTHQLIST"
  krmaAuthUList, // "AUTHULIST"
  krmaBandwidth, // "BANDWIDTH"
  krmaBaseURL, // "BASEURL"
  krmaCancelFailureExtendTime, // "CANCELFAILUREEXTENDTIME"
  krmaCheckpointSig, // "CHECKPOINTSIG"
  krmaCheckpointTimeout, // "CHECKPOINTTIMEOUT"
  krmaClient, // "CLIENT"
  krmaClockSkew, // "CLOCKSKEW"
  krmaClusterQueryURL, // "CLUSTERQUERYURL"
  krmaCompletedJobPurge, // "COMPLETEDJOBPURGE"
  krmaConfigFile, // "CONFIGFILE"
  krmaCredCtlURL, // "CREDCTLURL"
  krmaCSAlgo, // "CSALGO"
  krmaCSKey, // "CSKEY"
  krmaDataRM, // "DATARM"
  krmaDefaultClass, // "DEFAULTCLASS"
  krmaDefOS, // "DEFOS"
  krmaDefStageInTime, // "DEFSTAGEINTIME"
  krmaDefaultJob, // "DEFAULT.JOB"
  krmaDescription, // "DESCRIPTION"
  krmaEncryption, // "ENCRYPTION"
  krmaEnv, // "ENV"
  krmaEPort, // "EPORT"
  krmaExtHost, // "EXTHOST"
  krmaFailTime, // "FAILTIME"
  krmaFBServer, // "FBSERVER"
  krmaFeatureList, // "FEATURELIST"
  krmaFlags, // "FLAGS"
  krmaFnList, // "FNLIST"
  krmaHost, // "HOST"
  krmaIgnHNodes, // "IGNHNODES"
  krmaInfoQueryURL, // "INFOQUERYURL"
  krmaIsDeleted, // "ISDELETED"
  krmaJobCancelURL, // "JOBCANCELURL"
  krmaJobCount, // "JOBCOUNT"
  krmaJobCounter, // "JOBCOUNTER"
  krmaJobExtendDuration, // "JOBEXTENDDURATION"
  krmaJobIDFormat, // "JOBIDFORMAT"
  krmaJobModifyURL, // "JOBMODIFYURL"
  krmaJobRequeueURL, // "JOBREQUEUEURL"
  krmaJobResumeURL, // "JOBRESUMEURL"
  krmaJobRsvRecreate, // "JOBRSVRECREATE"
  krmaJobSignalURL, // "JOBSIGNALURL"
  krmaJobStartCount, // "JOBSTARTCOUNT"
  krmaJobStartURL, // "JOBSTARTURL"
  krmaJobSubmitURL, // "JOBSUBMITURL"
  krmaJobSuspendURL, // "JOBSUSPENDURL"
  krmaJobValidateURL, // "JOBVALIDATEURL"
  krmaLanguages, // "LANGUAGES"
  krmaLocalDiskFS, // "LOCALDISKFS"
  krmaMasterRM, // "MASTERRM"
  krmaMaxIterationFailureCount, // "MAXITERATIONFAILURECOUNT"
  krmaMaxJob, // "MAX.JOB"
  krmaMaxJobHop, // "MAXJOBHOP"
  krmaMaxJobPerMinute, // "MAXJOBPERMINUTE"
  krmaMaxJobs, // "MAXJOBS"
  krmaMaxJobStartDelay, // "MAXJOBSTARTDELAY"
  krmaMaxNodeHop, // "MAXNODEHOP"
  krmaMessages, // "MESSAGES"
  krmaMinETime, // "MINETIME"
  krmaMinJob, // "MIN.JOB"
  krmaMinProvDuration, // "MINPROVDURATION"
  krmaMinStageTime, // "MINSTAGETIME"
  krmaName, // "NAME"
  krmaNC, // "NC"
  krmaNMHost, // "NMHOST"
  krmaNMPort, // "NMPORT"
  krmaNMServer, // "NMSERVER"
  krmaNoAllocMaster, // "NOALLOCMASTER"
  krmaNodeDestroyPolicy, // "NODEDESTROYPOLICY"
  krmaNodeFailureRsvProfile, // "NODEFAILURERSVPROFILE"
  krmaNodeList, // "NODELIST"
  krmaNodeMigrateURL, // "NODEMIGRATEURL"
  krmaNodeModifyURL, // "NODEMODIFYURL"
  krmaNodePowerURL, // "NODEPOWERURL"
  krmaNodeStatePolicy, // "NODESTATEPOLICY"
  krmaNodeVirtualizeURL, // "NODEVIRTUALIZEURL"
  krmaNoNeedNodes, // "NONEEDNODES"
  krmaOMap, // "OMAP"
  krmaPackage, // "PACKAGE"
  krmaParCreateURL, // "PARCREATEURL"
  krmaParDestroyURL, // "PARDESTROYURL"
  krmaPartition, // "PARTITION"
  krmaPassword, // "PASSWORD"
  krmaPollInterval, // "POLLINTERVAL"
  krmaPollTimeIsRigid, // "POLLTIMEISRIGID"
  krmaPort, // "PORT"
  krmaPreemptDelay, // "PREEMPTDELAY"
  krmaProcs, // "PROCS"
  krmaProfile, // "PROFILE"
  krmaProvDuration, // "PROVDURATION"
  krmaPTYString, // "PTYSTRING"
  krmaQueueQueryURL, // "QUEUEQUERYURL"
  krmaReqNC, // "REQNC"
  krmaResourceCreateURL, // "RESOURCECREATEURL"
  krmaResourceType, // "RESOURCETYPE"
  krmaRMInitializeURL, // "RMINITIALIZEURL"
  krmaRMStartURL, // "RMSTARTURL"
  krmaRMStopURL, // "RMSTOPURL"
  krmaSBinDir, // "SBINDIR"
  krmaServer, // "SERVER"
  krmaSetJob, // "SET.JOB"
  krmaSLURMFlags, // "SLURMFLAGS"
  krmaSocketProtocol, // "SOCKETPROTOCOL"
  krmaSoftTermSig, // "SOFTTERMSIG"
  krmaSSLCACert, // "SSLCACERT"
  krmaSSLNoHostCheck, // "SSLNOHOSTCHECK"
  krmaSSLNoPeerCheck, // "SSLNOPEERCHECK"
  krmaStageThreshold, // "STAGETHRESHOLD"
  krmaStartCmd, // "STARTCMD"
  krmaState, // "STATE"
  krmaStats, // "STATS"
  krmaSubmitCmd, // "SUBMITCMD"
  krmaSubmitPolicy, // "SUBMITPOLICY"
  krmaSuspendSig, // "SUSPENDSIG"
  krmaSyncJobID, // "SYNCJOBID"
  krmaSystemModifyURL, // "SYSTEMMODIFYURL"
  krmaSystemQueryURL, // "SYSTEMQUERYURL"
  krmaTargetUsage, // "TARGETUSAGE"
  krmaTimeout, // "TIMEOUT"
  krmaTrigger, // "TRIGGER"
  krmaType, // "TYPE"
  krmaUpdateJobRMCreds, // "UPDATEJOBRMCREDS"
  krmaUpdateTime, // "UPDATETIME"
  krmaUserName, // "USERNAME"
  krmaVariables, // "VARIABLES"
  krmaVersion, // "VERSION"
  krmaVMOwnerRM, // "VMOWNERRM"
  krmaVPGRes, // "VPGRES"
  krmaWireProtocol, // "WIREPROTOCOL"
  krmaWorkloadQueryURL, // "WORKLOADQUERYURL"
  krmaLAST
};

// Attributes of the AMCFG line and the private configuration (names: KAMAttr).
enum KAMAttrEnum {
  kamaNONE = 0,
  kamaAlwaysChargeReservations, // "ALWAYSCHARGERESERVATIONS"
  kamaBackupHost, // "BACKUPHOST"
  kamaBlockingActions, // "BLOCKINGACTIONS"
  kamaChargeRetryCount, // "CHARGERETRYCOUNT"
  kamaChargeRetryPeriod, // "CHARGERETRYPERIOD"
  kamaChargeRetryRate, // "CHARGERETRYRATE"
  kamaChargeObjects, // "CHARGEOBJECTS"
  kamaChargePolicy, // "CHARGEPOLICY"
  kamaContinueFailureAction, // "CONTINUEFAILUREACTION"
  kamaContinueIsBlocking, // "CONTINUEISBLOCKING"
  kamaContinueURL, // "CONTINUEURL"
  kamaCreateCred, // "CREATECRED"
  kamaCreateFailureAction, // "CREATEFAILUREACTION"
  kamaCreateIsBlocking, // "CREATEISBLOCKING"
  kamaCreateURL, // "CREATEURL"
  kamaCSAlgo, // "CSALGO"
  kamaCSKey, // "CSKEY"
  kamaDeleteIsBlocking, // "DELETEISBLOCKING"
  kamaDeleteURL, // "DELETEURL"
  kamaDisabledActions, // "DISABLEDACTIONS"
  kamaEndIsBlocking, // "ENDISBLOCKING"
  kamaEndURL, // "ENDURL"
  kamaFallbackAccount, // "FALLBACKACCOUNT"
  kamaFallbackQOS, // "FALLBACKQOS"
  kamaFlags, // "FLAGS"
  kamaFlushInterval, // "FLUSHINTERVAL"
  kamaHost, // "HOST"
  kamaIncludeFeatures, // "INCLUDEFEATURES"
  kamaJobChargePolicy, // "JOBCHARGEPOLICY"
  kamaLienGranularity, // "LIENGRANULARITY"
  kamaMessages, // "MESSAGES"
  kamaMode, // "MODE"
  kamaModifyURL, // "MODIFYURL"
  kamaName, // "NAME"
  kamaNodeChargePolicy, // "NODECHARGEPOLICY"
  kamaPauseIsBlocking, // "PAUSEISBLOCKING"
  kamaPauseURL, // "PAUSEURL"
  kamaPort, // "PORT"
  kamaQueryURL, // "QUERYURL"
  kamaQuoteURL, // "QUOTEURL"
  kamaRefreshPeriod, // "REFRESHPERIOD"
  kamaReservationChargePolicy, // "RESERVATIONCHARGEPOLICY"
  kamaResumeFailureAction, // "RESUMEFAILUREACTION"
  kamaResumeIsBlocking, // "RESUMEISBLOCKING"
  kamaResumeURL, // "RESUMEURL"
  kamaRetryFailedCharges, // "RETRYFAILEDCHARGES"
  kamaRetryChargesOnlyIfAMIsUp, // "RETRYCHARGESONLYIFAMISUP"
  kamaServer, // "SERVER"
  kamaStartFailureAction, // "STARTFAILUREACTION"
  kamaStartIsBlocking, // "STARTISBLOCKING"
  kamaStartURL, // "STARTURL"
  kamaState, // "STATE"
  kamaThreadPoolSize, // "THREADPOOLSIZE"
  kamaTimeout, // "TIMEOUT"
  kamaType, // "TYPE"
  kamaUpdateFailureAction, // "UPDATEFAILUREACTION"
  kamaUpdateURL, // "UPDATEURL"
  kamaVersion, // "VERSION"
  kamaValidateJobSubmission, // "VALIDATEJOBSUBMISSION"
  kamaLAST
};

// -- configuration lines, generic metrics, start-up load (config)

// Actions of generic events and generic-metric thresholds (names: KGEAction). Bits of the
// action sets; indexes of the action-detail arrays (KMAX_GEACTION entries).
enum KGEActionEnum {
  kgeaNONE = 0,
  kgeaAvoid,          // "AVOID"
  kgeaCharge,         // "CHARGE"
  kgeaDisable,        // "DISABLE"
  kgeaEnable,         // "ENABLE"
  kgeaExecute,        // "EXECUTE"
  kgeaFail,           // "FAIL"
  kgeaNotify,         // "NOTIFY"
  kgeaObjectXML,      // "OBJECTXMLSTDIN"
  kgeaOff,            // "OFF"
  kgeaOn,             // "ON"
  kgeaPreempt,        // "PREEMPT"
  kgeaRecord,         // "RECORD"
  kgeaReserve,        // "RESERVE"
  kgeaReset,          // "RESET"
  kgeaScheduledReset, // "SCHED.RESET"
  kgeaSignal,         // "SIGNAL"
  kgeaSubmit,         // "SUBMIT"
  kgeaLAST
};
static_assert(kgeaLAST == KMAX_GEACTION, "one action-detail entry per action");

#define KMAX_CFGPARAM 595 // configuration parameter indexes (KCfgParamEnum, include/KCfgParam.h)

#define KGMETRIC_UNSET 999999999.0 // IntervalLoad of a metric without a value (compared exactly)

// The value of one generic metric on one object. An object's metrics are an owned array of
// one kgmetric_t pointer per KGMetric slot (null = no record); operations: include/KGMetric.h.
struct kgmetric_t {
  double IntervalLoad;      // current value; KGMETRIC_UNSET = unset
  double TotalLoad;         // accumulated value
  unsigned long Start;      // epoch seconds the accumulation began
  unsigned long Count;      // samples counted
  double Base, Max, Min, Avg, Limit, Total, TotalInterval; // statistics of the metric
  unsigned long EMTime;     // epoch seconds of the last event check
  unsigned long SampleCount; // samples
};

// Modes of client requests, displays and loads: bits of a mode set, or one value where a
// single mode is passed. Further modes are added by the units that read them.
enum KCModeEnum {
  kcmNONE = 0,
  kcmComplete = 3,  // cluster display: place every node, unplaced ones in virtual racks
  kcmForce = 6,     // load again even when already loaded; raw values in displays
  kcmFuture = 9,    // evaluate at the far future rather than now
  kcmJobName = 11,  // priority diagnosis: show job names in the rows
  kcmNonBlock = 12, // the request must not block
  kcmOverlap = 13,
  kcmParse = 14,    // diagnosis: the trigger dependency display
  kcmPersistent = 16, // a system job that outlives its creator (kept in checkpoints)
  kcmRelative = 18,   // fairshare display: users under their accounts and groups
  kcmSort = 19,       // fairshare display: tree nodes sorted by name
  kcmVerbose = 24,  // add the detailed sections
  kcmVerbose2 = 25, // add the most detailed sections
  kcmXML = 27,      // render values for XML attributes
  kcmUser = 30,     // render for users (attribute forms)
  kcmSummary = 31,  // the short form: summary lines only
  // -- flags of the available-resource report
  kcmExclusive = 5, // "EXCLUSIVE": requirement sets on disjoint nodes
  kcmPolicy = 17,   // "POLICY": report a cost per range
  kcmTimeFlex = 21, // "TIMEFLEX": a reservation made from an offer may move in time
  kcmUseTID = 23,   // "TID": a reservation transaction per reported range
  kcmLAST = 64
};

// Attributes of one requirement set of an available-resource request (names: KRAAttr,
// matched without regard to case).
enum KTaskReqAttrEnum {
  kraaNONE = 0,
  kraaAccount,         // "account"
  kraaACL,             // "acl"
  kraaArch,            // "arch"
  kraaClass,           // "class"
  kraaCoAlloc,         // "coalloc"
  kraaCount,           // "count"
  kraaNestedNodeSet,   // "nestednodeset"
  kraaDisplayMode,     // "displaymode"
  kraaDuration,        // "duration"
  kraaExcludeHostList, // "excludehostlist"
  kraaGeometry,        // "geometry"
  kraaGMetric,         // "gmetric"
  kraaGRes,            // "gres"
  kraaGroup,           // "group"
  kraaHostList,        // "hostlist"
  kraaJob,             // "job"
  kraaJobFeature,      // "jobfeature"
  kraaJobFlags,        // "jobflags"
  kraaLabel,           // "label"
  kraaMinNodes,        // "minnodes"
  kraaMinProcs,        // "minprocs"
  kraaMinTasks,        // "mintasks"
  kraaNAccessPolicy,   // "naccesspolicy"
  kraaNodeDisk,        // "nodedisk"
  kraaNodeFeature,     // "nodefeature"
  kraaNodeMem,         // "nodemem"
  kraaNodeSet,         // "nodeset"
  kraaOffset,          // "offset"
  kraaOS,              // "os"
  kraaOther,           // "other"
  kraaPartition,       // "partition"
  kraaPolicyLevel,     // "policylevel"
  kraaQOS,             // "qos"
  kraaReqAttr,         // "reqattr"
  kraaRsvAccessList,   // "rsvaccesslist"
  kraaRsvProfile,      // "rsvprofile"
  kraaStartTime,       // "starttime"
  kraaTaskMem,         // "taskmem"
  kraaTPN,             // "tpn"
  kraaUser,            // "user"
  kraaVariables,       // "variables"
  kraaVCDesc,          // "vcdesc"
  kraaVMUsage,         // "vmusage"
  kraaCostVariable,    // "costvariable"
  kraaLAST
};

// Job-priority accrual exceptions: bits of an exception set (names: KJobPrioException).
enum KJobPrioExceptionEnum {
  kjpeNONE = 0,
  kjpeBatchHold,  // "BATCHHOLD"
  kjpeDefer,      // "DEFER"
  kjpeDepends,    // "DEPENDS"
  kjpeHardPolicy, // "HARDPOLICY"
  kjpeIdlePolicy, // "IDLEPOLICY"
  kjpeSoftPolicy, // "SOFTPOLICY"
  kjpeSystemHold, // "SYSTEMHOLD"
  kjpeUserHold,   // "USERHOLD"
  kjpeLAST
};

// ---------------------------------------------------------------------------------------
// Configuration and object services: message lists, template statistics (config)
// ---------------------------------------------------------------------------------------

struct kmb_t;
struct kpar_t;
struct kqos_t;
struct kgcred_t;
struct kclass_t;
struct kjob_t;

// Categories of object messages (names: KMBType). A category can be removed as a whole.
enum KMBTypeEnum {
  kmbtNONE = 0,
  kmbtAnnotation,      // "annotation"
  kmbtAMWait,          // "amwait"
  kmbtHold,            // "hold"
  kmbtOther,           // "other"
  kmbtPendActionError, // "pendingactionerror"
  kmbtDB,              // "db"
  kmbtLAST
};

// Attributes of a message in its XML form (names: KMBAttr).
enum KMBAttrEnum {
  kmbaNONE = 0,
  kmbaCount,      // "COUNT"
  kmbaCTime,      // "CTIME"
  kmbaData,       // "DATA"
  kmbaExpireTime, // "EXPIRETIME"
  kmbaLabel,      // "LABEL"
  kmbaOwner,      // "OWNER"
  kmbaPriority,   // "PRIORITY"
  kmbaSource,     // "SOURCE"
  kmbaType,       // "TYPE"
  kmbaLAST
};

// One message of an object's message list, a singly linked list whose head is a member of
// the owner (usually MB; MessageBuffer for jobs). The owner of the head owns the list.
// Operations: include/KMB.h.
struct kmb_t {
  char *Data;              // owned; the text; null only in a labelled message added with empty text
  char *Label;             // owned; key a later labelled message replaces; null = none
  char *Owner;             // owned; who added the message; null = none
  char *Source;            // owned; where it came from (shown in listings); null = none
  long ExpireTime;         // epoch seconds at which the message lapses
  long CTime;              // epoch seconds of the last add or update
  KMBTypeEnum Type;        // category
  int Priority;            // listings can hide messages below a minimum priority
  int Count;               // times the message was added
  unsigned char IsPrivate; // privacy mark, carried by copies
  kmb_t *Next;             // next message; null ends the list
};

// ---------------------------------------------------------------------------------------
// Records embedded by credentials, jobs and partitions: resources, limits, fairshare and
// usage statistics (node, cred, stats). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

#define KMAX_PAR 32 // partition slots that lookups and partition bit sets use
#define KMAX_QOS 256 // QoS slots

// Limit kinds of the policy records, the rows of kpu_t's matrices.
enum KActivePolicyTypeEnum {
  kptNONE = 0,
  kptMaxJob,
  kptMaxNode,
  kptMaxPE,
  kptMaxProc,
  kptMaxPS,       // processor-seconds
  kptMaxWC,       // wall-clock seconds
  kptMaxMem,
  kptMaxGRes,
  kptMaxArrayJob,
  kptLAST
};

// Policy levels a limit check runs at (names: KPolicyMode). The soft limit counts at
// kptSoft, the hard one at every other level; kptOff switches the checks off.
enum KPolicyTypeEnum {
  kptDefault = 0, // "DEFAULT"
  kptOff,         // "OFF"
  kptOn,          // "ON"
  kptSoft,        // "SOFT"
  kptHard,        // "HARD"
  kptExempt,      // "EXEMPT"
  kptQueue,       // "QUEUE"
  kptModeLAST
};

// Why the throttling-policy check of a job failed (KJobCheckPolicies). Further reasons are
// added by the scheduling cycle.
enum KPolicyRejectionEnum {
  kprNONE = 0,
  kprMaxJobPerUserPolicy // a limit of the job's credentials, partition or templates
};

// Kinds of limit sets a check or an adjustment addresses (bit numbers of limit-type sets).
enum KLimitTypeEnum {
  klNONE = 0,
  klActive, // "active": running jobs
  klIdle,   // "idle": eligible jobs not yet running
  klSystem  // "system": per-job system limits
};

// Generic-resource usage and limits of one record, by partition slot (0 = all partitions).
// Lives in a kpu_t's GLimit table under the resource's name.
struct kgpu_t {
  unsigned long Usage[KMAX_PAR]; // consumption; never wraps below 0
  long SLimit[KMAX_PAR];         // soft limits; -1 = none
  long HLimit[KMAX_PAR];         // hard limits; -1 = none
  void *Ptr;                     // borrowed: owner; null = none
};

// Usage and limits of one credential or credential pair, by limit kind and partition
// (column 0 is the global partition). In an ordinary record -1 is no limit and 0 a real
// limit; in a QoS override record 0 is no override (operations: include/KPolicy.h).
struct kpu_t {
  long Usage[kptLAST][KMAX_PAR];
  long SLimit[kptLAST][KMAX_PAR]; // soft limits
  long HLimit[kptLAST][KMAX_PAR]; // hard limits
  khash_t *GLimit;                // owned; resource name (case-insensitive) -> owned kgpu_t; null = none
  void *Ptr;                      // borrowed: the credential the record is for; null = none
  unsigned char Inherited;        // TRUE: limits copied from a DEFAULT record, FALSE: set here
};

// Limit set of a credential, class, QoS, template or partition.
struct kcredl_t {
  kpu_t ActivePolicy;                // limits and usage of active jobs
  kpu_t *IdlePolicy;                 // owned; idle jobs; null = none
  kpu_t *JobPolicy;                  // owned; per-job system limits; null = none
  kpu_t *OverrideActivePolicy;       // owned; QoS override of active limits; null = none
  kpu_t *OverrideIdlePolicy;         // owned; QoS override of idle limits; null = none
  kpu_t *OverrideJobPolicy;          // owned; QoS override of per-job limits; null = none
  kpu_t *RsvPolicy;                  // owned; reservation limits; null = none
  kpu_t *RsvActivePolicy;            // owned; usage of active reservations; null = none
  // Per-pairing records: name of a credential of the named type -> owned kpu_t holding the
  // usage and limits of that credential within this one. Uninitialised until the first add.
  khash_t UserActivePolicy, GroupActivePolicy, AcctActivePolicy, ClassActivePolicy,
      QOSActivePolicy;
  khash_t UserIdlePolicy, GroupIdlePolicy, AcctIdlePolicy, ClassIdlePolicy, QOSIdlePolicy;
  kjob_t *JobDefaults;               // owned template job of job defaults; null = none
  kjob_t *JobSet;                    // owned template job of forced job settings; null = none
  kjob_t *JobMaximums[KMAX_PAR + 1]; // owned per-job maximum templates by partition; null = none
  kjob_t *JobMinimums[KMAX_PAR + 1]; // owned per-job minimum templates by partition; null = none
  unsigned int MaxNodesPerJob[KMAX_PAR + 1]; // by partition; all bits set = no limit
  int MaxSubmitJobs[KMAX_PAR + 1];   // jobs a credential may submit, by partition; 0 = no limit
  int MaxArraySubJobs[KMAX_PAR + 1]; // members of one job array, by partition; 0 = no limit
  kbitmap_t OverrideActiveCredBM;    // KXMLOTypeEnum bits: pairings an OMAXJOB[type] override covers
  // Jobs counted against this set: element 0 over all partitions, element p those that asked
  // for partition p. Recounted each iteration (include/KStatClear.h, KStatUtil.h).
  unsigned int TotalJobs[KMAX_PAR + 1] = {};
};

// Fairshare target modes with their characters (names: KFSTargetType).
enum KFSTargetEnum {
  kfstNONE = 0,
  kfstTarget,  // " "
  kfstFloor,   // "+"
  kfstCeiling, // "-"
  kfstCapRel,  // "%"
  kfstCapAbs,  // "^"
  kfstLAST
};

#define KMAX_FSDEPTH 32 // fairshare windows kept

// Fairshare record of a credential, partition or fairshare-tree node.
struct kfs_t {
  kbitmap_t JobFlags;   // job flags given to the credential's jobs
  kqos_t *QDef[4];      // borrowed: default QoS records, entry 0 the default; null = none
  kbitmap_t QAL;        // allowed QoS, one bit per QoS index
  kpar_t *PDef;         // borrowed: default partition; null = none
  kbitmap_t PAL;        // allowed partitions, one bit per partition slot
  double FSUsage[KMAX_FSDEPTH]; // fairshare usage per window, entry 0 the current one
  double FSFactor;      // decayed fairshare usage over the windows; 0 = none
  kgcred_t *GDef;       // borrowed: default group; null = none
  kgcred_t *ADef;       // borrowed: default account; null = none
  kclass_t *CDef;       // borrowed: default class; null = none
  kln_t *AAL;           // owned names of the allowed accounts (payloads borrowed); null = none
  kln_t *GAL;           // owned names of the allowed groups (payloads borrowed); null = none
  kln_t *CAL;           // owned names of the allowed classes (payloads borrowed); null = none
  kgcred_t *ManagerU[4]; // borrowed: users who manage the credential; the first null ends them
  char *ReqRsv;         // owned: reservation the credential's jobs must use; null = none
  long CredPriority;    // credential priority; 9797979797 = not set (shown as 0)
  double FSTarget;      // fairshare target; 0 = none
  double FSCap;         // fairshare cap; 0 = none
  int QALType;          // how QAL is read: 0 OR, 1 AND ("&"), 2 ONLY ("^")
  kbitmap_t Flags;      // KFSFlagEnum bits
  int PALType;          // how PAL is read (KALTypeEnum)
  bool PDefSet;         // PDef was configured
  KFSTargetEnum FSTargetMode; // mode of FSTarget; kfstNONE = plain target
  KFSTargetEnum FSCapMode;    // mode of FSCap; kfstNONE = relative
  double GFSTarget;     // fairshare target reported by a global (grid) source; 0 = none
  double GFSUsage;      // fairshare usage reported by a global source; 0 = none
  long Overrun;         // seconds a job may run past its limit; 0 = none
  // -- fairshare windows and the fairshare tree (stat)
  bool IsInitialized = false; // set once the record was initialised
  double FSTreeFactor = 0; // tree priority of a tree node, or of the credential in the tree
  void *FSTree = nullptr;  // reference slot for a fairshare tree; read by nothing here
};

// Flags of a fairshare record (kfs_t::Flags).
enum KFSFlagEnum {
  kffNONE = 0,
  kffIsLocalPriority, // the credential has its own priority
  kffQDefSpecified,   // a default QoS was configured
  kffLAST
};

// How an access list combines its members (kfs_t QALType, PALType).
enum KALTypeEnum {
  kalOR = 0,  // any member (no marker)
  kalAND = 1, // every member ("&")
  kalOnly = 2 // only the members ("^")
};

// Components of the job start priority, indexes of kfsc_t's PCW.
enum KPrioComponentEnum {
  kpcNONE = 0,
  kpcServ,
  kpcTarg,
  kpcCred,
  kpcAttr,
  kpcFS,
  kpcRes,
  kpcUsage,
  kpcLAST
};

// Subcomponents of the job start priority, indexes of kfsc_t's PSW.
enum KPrioSubComponentEnum {
  kpsNONE = 0,
  kpsSQT, kpsSXF, kpsSDeadline, kpsSSPV, kpsSUPrio, kpsSStartCount, kpsSBP,
  kpsTQT, kpsTXF,
  kpsCU, kpsCG, kpsCA, kpsCQ, kpsCC,
  kpsFU, kpsFG, kpsFA, kpsFQ, kpsFC, kpsGFU, kpsGFG, kpsGFA, kpsFUWCA, kpsFJPU, kpsFJRPU,
  kpsFPPU, kpsFPSPU,
  kpsAAttr, kpsAGRes, kpsAJobID, kpsAJobName, kpsAState,
  kpsRNode, kpsRProc, kpsRMem, kpsRSwap, kpsRDisk, kpsRPS, kpsRPE, kpsRWallTime,
  kpsUCons, kpsURem, kpsUPerC, kpsUExeTime,
  kpsLAST
};

// What one start-priority call renders: the breakdown's header, one job (its priority and,
// when an output is given, its row) or the footer.
enum KPrioDisplayEnum {
  kpdNONE = 0,
  kpdHeader,
  kpdJob,
  kpdFooter,
  kpdLAST
};

// Fairshare usage policies (names: KFSPolicyType).
enum KFSPolicyEnum {
  kfspNONE = 0, // no fairshare usage accounting
  kfspDPS,      // "DEDICATEDPS"
  kfspDPES,     // "DEDICATEDPES"
  kfspUPS,      // "UTILIZEDPS"
  kfspDSPES,    // "SDEDICATEDPES"
  kfspDPPS,     // "PDEDICATEDPS"
  kfspLAST
};

// Attributes of a fairshare record (names: KFSAttr).
enum KFSAttrEnum { kfsaNONE = 0, kfsaCap, kfsaTarget, kfsaUsageList, kfsaLAST };

// Attributes of a fairshare configuration (names: KFSCAttr).
enum KFSCAttrEnum {
  kfscaNONE = 0, kfscaDecay, kfscaDefTarget, kfscaDepth, kfscaInterval, kfscaIsAbsolute,
  kfscaPolicy, kfscaUsageList, kfscaLAST
};

// Attributes of a fairshare-tree node (names: KFSTreeAttr); also flags of the tree writer.
enum KFSTreeAttrEnum {
  kfstaNONE = 0, kfstaMemberList, kfstaComment, kfstaCShare, kfstaFSCap, kfstaFSFactor,
  kfstaLimits, kfstaManagers, kfstaName, kfstaPartition, kfstaQList, kfstaQDef, kfstaShare,
  kfstaTotalShare, kfstaType, kfstaUsage, kfstaLAST
};

#define KPRIO_WEIGHT_UNSET -1000000001L // a partition weight not set: the global one applies

// Fairshare and start-priority weight configuration of a partition.
struct kfsc_t {
  long PCW[kpcLAST];  // component weights; KPRIO_WEIGHT_UNSET = not set
  long PSW[kpsLAST];  // subcomponent weights; KPRIO_WEIGHT_UNSET = not set
  long PCC[kpcLAST];  // component caps; 0 = none (a partition's value below 1 defers to the global one)
  long PSC[kpsLAST];  // subcomponent caps; 0 = none
  long XFMinWCLimit;  // seconds
  KFSPolicyEnum FSPolicy;
  long FSInterval;    // fairshare window length, seconds
  int FSDepth;        // windows in use, at most 32
  double FSDecay;     // decay per window
  kxml_t *ShareTree;  // owned root of the partition's fairshare tree; null = none
  kbool_t FSTreeAcctShallowSearch; // FSTREEACCTSHALLOWSEARCH: no account is searched below a
                                   // matched account (read from the global partition)
  kbool_t TargetIsAbsolute; // fairshare targets count processor-seconds, not shares
  kbitmap_t PSCIsActive; // KPrioSubComponentEnum bits some configuration line made active
  long FSInitTime;       // epoch seconds fairshare collection started; 0 = not yet
  // -- set by the fairshare configuration (stat)
  long PCP[kpcLAST] = {}; // component percentages (a weight written with "%")
  long PSP[kpsLAST] = {}; // subcomponent percentages; no parameter sets them
  bool FSPolicySpecified = false; // FSPOLICY appeared in the configuration
  bool EnableCapPriority = false; // fairshare caps also act on the start priority
  bool FSTreeCapTiers = false;        // stored switch
  bool FSTreeIsProportional = false;  // stored switch
  bool FSTreeShareNormalize = false;  // shares of the fairshare tree are normalised
  double FSTreeTierMultiplier = 0; // per-tier multiplier of tree priorities; 0 = weight 1
  double FSTreeConstant = 0;       // scale of tree usage offsets: 1 + sum of FSDecay^k, k = 1..FSDepth
};

// Kinds of statistics records the statistics operations take.
enum KStatObjectEnum {
  ksoNONE = 0,
  ksoCred, // kust_t: credentials, partitions, templates
  ksoNode, // knust_t: nodes
  ksoLAST
};

// Usage statistics of a credential, partition, job template, job-matrix cell or profile
// interval. Times are epoch seconds, durations seconds, proc-seconds processors x seconds.
// Owns StatXLoad; the interval array IStat is made, rolled and freed by the profile code
// (KStatPInitialize, KStatPRoll, KStatPDestroy), never by the destructor. A copy gets its own
// StatXLoad and no interval array (only one record owns it); a move takes both.
struct kust_t {
  int Index = 0;            // slot in the owner's profile-interval array; -1 on a partition's own record
  KXMLOTypeEnum OType{};    // object type of the owner; set when an interval goes to the SQL store
  long StartTime = 0;       // interval start; on an owner, when its interval array was made
  long Duration = 0;        // interval length
  int IterationCount = 0;   // iterations accounted
  int JC = 0;               // jobs completed
  int SubmitJC = 0;         // jobs submitted
  int ISubmitJC = 0;        // idle jobs of an interval (SQL store only)
  int SuccessJC = 0;        // jobs completed successfully
  int RejectJC = 0;         // jobs rejected
  int QOSSatJC = 0;         // completed jobs whose QoS targets were met
  int JAllocNC = 0;         // processors of completed jobs, summed
  int ActiveNC = 0;         // nodes of active jobs, accumulated per iteration
  int ActivePC = 0;         // processors of active jobs, accumulated per iteration
  unsigned long TotalQTS = 0; // queue time of completed jobs, summed
  unsigned long MaxQTS = 0;   // largest queue time of a completed job
  int TQueuedJC = 0;        // idle jobs, set each iteration by the backlog update
  double AvgXFactor = 0;    // expansion-factor samples of idle jobs, summed (merge: job-weighted average)
  double AvgQTime = 0;      // queue-time samples of idle jobs, summed (merge: TotalQTS / JC)
  int IICount = 0;          // idle-job samples in AvgXFactor and AvgQTime
  int TPC = 0;              // processors available, summed over iterations
  int TNC = 0;              // nodes available, summed over iterations
  double PSRequest = 0;     // proc-seconds requested by completed jobs
  double SubmitPHRequest = 0; // proc-hours requested by submitted jobs
  double PSRun = 0;         // proc-seconds run by completed jobs
  double PSRunSuccessful = 0; // proc-seconds run by successful jobs
  double TQueuedPH = 0;     // idle backlog in proc-hours, summed over iterations
  double TotalRequestTime = 0; // walltime limits of completed jobs, summed
  double TotalRunTime = 0;  // run times of completed jobs, summed
  double PSDedicated = 0;   // proc-seconds dedicated
  double PSUtilized = 0;    // proc-seconds used
  double DSAvail = 0;       // disk-seconds available
  double DSUtilized = 0;    // disk-seconds used
  double IDSUtilized = 0;   // disk-seconds used while idle
  double MSAvail = 0;       // memory-seconds available
  double MSUtilized = 0;    // memory-seconds used
  double MSDedicated = 0;   // memory-seconds dedicated
  double JobAcc = 0;        // wallclock accuracy of completed jobs, summed
  double NJobAcc = 0;       // accuracy x proc-seconds run, summed
  double XFactor = 0;       // expansion factors of completed jobs, summed
  double NXFactor = 0;      // expansion factor x processors, summed
  double PSXFactor = 0;     // expansion factor x proc-seconds run, summed
  double MaxXFactor = 0;    // largest expansion factor
  int Bypass = 0;           // bypass counts of completed jobs, summed
  int MaxBypass = 0;        // largest bypass count
  int BFCount = 0;          // completed jobs started by backfill
  double BFPSRun = 0;       // proc-seconds run by backfilled jobs
  double QOSCredits = 0;    // cost of completed jobs, summed
  int Accuracy[5] = {};     // completed jobs by wallclock-accuracy bucket
  int StartJC = 0;          // jobs started
  int StartPC = 0;          // processors of started jobs
  double StartXF = 0;       // expansion factors at start, summed
  long StartQT = 0;         // queue times at start, summed
  long TCapacity = 0;       // capacity figure (attribute "TCapacity" only)
  double TNL = 0;           // node-load sum
  double TNM = 0;           // node-memory sum
  unsigned char IsProfile = 0; // TRUE on a profile-interval record
  int IStatCount = 0;       // profile intervals in use; on element 0 of an array also its capacity
  unsigned char Verified = 0; // copied and cleared with the record; not set here
  double *StatXLoad = nullptr; // owned; one value per generic-metric slot (0 = plain load); null = none
  kust_t **IStat = nullptr;    // owned (profile code); interval records; null = none
  double DailyElasticProcSeconds = 0;     // elastic proc-seconds since the daily reset
  double MonthlyElasticProcSeconds = 0;   // ... since the monthly reset
  double QuarterlyElasticProcSeconds = 0; // ... since the quarterly reset
  double YearlyElasticProcSeconds = 0;    // ... since the yearly reset
  unsigned long DailyPSResetTimestamp = 0;     // epoch seconds of the last daily reset; 0 = never
  unsigned long MonthlyPSResetTimestamp = 0;   // ... monthly reset
  unsigned long QuarterlyPSResetTimestamp = 0; // ... quarterly reset
  unsigned long YearlyPSResetTimestamp = 0;    // ... yearly reset

  kust_t() = default;
  ~kust_t();
  kust_t(const kust_t &Src);
  kust_t &operator=(const kust_t &Src);
  kust_t(kust_t &&Src) noexcept;
  kust_t &operator=(kust_t &&Src) noexcept;

  // Zeroes every field from Index through Verified and frees StatXLoad; drops IStat without
  // freeing it (its owner frees it). The elastic counters and their reset times stay.
  void Clear();
  // Gives StatXLoad one zeroed value per generic-metric slot when it has none; an existing
  // array is kept. SUCCESS; FAILURE when out of memory (StatXLoad stays null).
  int InitXLoad();
};

// Data of one fairshare-tree node (the TData of a share-tree element).
struct kfst_t {
  KXMLOTypeEnum OType; // type of the credential the node stands for; kxoNONE = structural
  int PtIndex;         // partition whose tree holds the node
  void *O;             // borrowed credential record; null = none
  kfs_t *F;            // owned fairshare record of the node
  kust_t *S;           // owned statistics of the node
  kcredl_t *L;         // owned limits of the node
  kxml_t *Parent = nullptr; // borrowed: the parent tree node; null at the root
  // -- shares and usage (stat)
  double Shares = 0;       // configured share of the parent
  KFSTargetEnum ShareTargetType = kfstNONE; // mode given with the share
  double CShares = 0;      // sum of the children's Shares; a leaf's own Shares
  double NShares = 0;      // normalised share
  double UsageNShares = 0; // usage in normalised shares
  double UsageShares = 0;  // usage in shares of the parent
  double Offset = 0;       // usage offset from the share, scaled by FSTreeConstant
  std::string Comment;     // free text; "" = none
};

// Access roles: administrator levels 1 to 5 and the special grants (names: KRoleType).
enum KRoleEnum {
  kcalNONE = 0,
  kcalAdmin1,  // "admin1": full administrator
  kcalAdmin2,  // "admin2"
  kcalAdmin3,  // "admin3"
  kcalAdmin4,  // "admin4"
  kcalAdmin5,  // "admin5": held by everyone
  kcalOwner,   // "owner": the requestor's own objects
  kcalGranted, // "granted": allowed outright
  kcalTemplate, // "template": built-in template credentials
  kcalLAST
};

struct knode_t;

// Kinds of objects and attributes named in lists and limits (names: KAttrO).
enum KAttrEnum {
  kaNONE = 0,
  kaJob, kaNode, kaRsv, kaUser, kaGroup, kaAcct, kaPartition, kaScheduler, kaSystem, kaClass,
  kaQOS, kaJAttr, kaJPriority, kaJTemplate, kaDuration, kaTask, kaProc, kaPS, kaRack, kaQueue,
  kaCluster, kaQueueTime, kaTasksPerNode, kaXFactor, kaMemory, kaVC,
  kaLAST
};

// Flags of an access-list entry, bits of kacl_t::Flags (names: KACLFlags).
enum KACLEnum {
  kaclNONE = 0,
  kaclDeny,        // "!": a requester matching the entry is refused
  kaclXOR,         // "^"
  kaclRequired,    // "*"
  kaclConditional,
  kaclCredLock,    // "&"
  kaclHPEnable,    // "~"
  kaclLAST
};

// One entry of an access-control or credential list; a list is owned through its head.
struct kacl_t {
  char *Name;             // owned: the named object's name; null for value-keyed entries
  KAttrEnum Type;         // what the entry names; kaNONE = empty record
  unsigned char Cmp;      // comparison (KCompEnum)
  unsigned char Affinity; // affinity a match confers
  int64_t LVal;           // value of a value-keyed entry
  double DVal;            // floating-point value
  kbitmap_t Flags;        // KACLEnum bits
  void *OPtr;             // borrowed: the named object's record (a kqos_t for QoS); null = none
  kacl_t *Next;           // next entry; null ends the list
};

// Conditions handed to an access-list test for conditional QoS entries.
struct kaclcon_t {
  long QT;   // seconds the job has been queued
  double XF; // the job's expansion factor
  double BL; // the backlog
};

// The credentials a job or reservation carries; all borrowed from their tables.
struct kcred_t {
  kgcred_t *U = nullptr; // user
  kgcred_t *G = nullptr; // group
  kgcred_t *A = nullptr; // account
  kclass_t *C = nullptr; // class
  kqos_t *Q = nullptr;   // QoS
  kacl_t *ACL = nullptr; // owned access list of the job or reservation; null = none
  kacl_t *CL = nullptr;  // owned credential list; null = none
  int CredType = 0;         // kind of credential set
  char **Templates = nullptr; // owned array of KSched.M[kxoxTJob] borrowed job-template names; null = none
  long MTime = 0;           // epoch seconds of the last change
};

// Credential attributes: the generic vocabulary of credential lines, setters and displays
// (names: KCredAttr, same order).
enum KCredAttrEnum {
  kcaNONE = 0,
  kcaCDef, // "CDEF"
  kcaComment, // "COMMENT"
  kcaEMailAddress, // "EMAILADDRESS"
  kcaFlags, // "FLAGS"
  kcaFSCap, // "FSCAP"
  kcaFSTarget, // "FSTARGET"
  kcaGFSTarget, // "GLOBALFSTARGET"
  kcaGFSUsage, // "GLOBALFSUSAGE"
  kcaHold, // "HOLD"
  kcaPriority, // "PRIORITY"
  kcaMaxGRes, // "MAXGRES"
  kcaMaxJob, // "MAXJOB"
  kcaMaxArrayJob, // "MAXARRAYJOB"
  kcaMaxNode, // "MAXNODE"
  kcaMaxPE, // "MAXPE"
  kcaMaxProc, // "MAXPROC"
  kcaMaxPS, // "MAXPS"
  kcaMaxWC, // "MAXWC"
  kcaMaxMem, // "MAXMEM"
  kcaMaxIGRes, // "MAXIGRES"
  kcaMaxIJob, // "MAXIJOB"
  kcaMaxIArrayJob, // "MAXIARRAYJOB"
  kcaMaxINode, // "MAXINODE"
  kcaMaxIPE, // "MAXIPE"
  kcaMaxIProc, // "MAXIPROC"
  kcaMaxIPS, // "MAXIPS"
  kcaMaxIWC, // "MAXIWC"
  kcaMaxIMem, // "MAXIMEM"
  kcaOMaxJob, // "OMAXJOB"
  kcaOMaxNode, // "OMAXNODE"
  kcaOMaxPE, // "OMAXPE"
  kcaOMaxProc, // "OMAXPROC"
  kcaOMaxPS, // "OMAXPS"
  kcaOMaxWC, // "OMAXWC"
  kcaOMaxMem, // "OMAXMEM"
  kcaOMaxIJob, // "OMAXIJOB"
  kcaOMaxINode, // "OMAXINODE"
  kcaOMaxIPE, // "OMAXIPE"
  kcaOMaxIProc, // "OMAXIPROC"
  kcaOMaxIPS, // "OMAXIPS"
  kcaOMaxIWC, // "OMAXIWC"
  kcaOMaxIMem, // "OMAXIMEM"
  kcaOMaxJNode, // "OMAXJNODE"
  kcaOMaxJPE, // "OMAXJPE"
  kcaOMaxJProc, // "OMAXJPROC"
  kcaOMaxJPS, // "OMAXJPS"
  kcaOMaxJWC, // "OMAXJWC"
  kcaOMaxJMem, // "OMAXJMEM"
  kcaReqRID, // "REQRID"
  kcaRMaxDuration, // "RMAXDURATION"
  kcaRMaxProc, // "RMAXPROC"
  kcaRMaxPS, // "RMAXPS"
  kcaRMaxCount, // "RMAXCOUNT"
  kcaRMaxTotalDuration, // "RMAXTOTALDURATION"
  kcaRMaxTotalProc, // "RMAXTOTALPROC"
  kcaRMaxTotalPS, // "RMAXTOTALPS"
  kcaPDef, // "PDEF"
  kcaPList, // "PLIST"
  kcaQDef, // "QDEF"
  kcaQList, // "QLIST"
  kcaRole, // "ROLE"
  kcaAList, // "ALIST"
  kcaADef, // "ADEF"
  kcaJobFlags, // "JOBFLAGS"
  kcaMaxJobPerUser, // "MAXJOBPERUSER"
  kcaMaxJobPerGroup, // "MAXJOBPERGROUP"
  kcaMaxNodePerUser, // "MAXNODEPERUSER"
  kcaMaxProcPerUser, // "MAXPROCPERUSER"
  kcaMaxProcPerNodePerQueue, // "MAXPROCPERNODEPERQUEUE"
  kcaOverrun, // "OVERRUN"
  kcaID, // "ID"
  kcaIndex, // "INDEX"
  kcaDefTPN, // "DEFAULT.TPN"
  kcaDefWCLimit, // "DEFAULT.WCLIMIT"
  kcaMinWCLimitPerJob, // "MIN.WCLIMIT"
  kcaMaxWCLimitPerJob, // "MAX.WCLIMIT"
  kcaMaxProcPerNode, // "MAXPROCPERNODE"
  kcaMinNodePerJob, // "MIN.NODE"
  kcaMaxNodePerJob, // "MAX.NODE"
  kcaMaxProcPerJob, // "MAX.PROC"
  kcaMemberUList, // "MEMBERULIST"
  kcaNoSubmit, // "NOSUBMIT"
  kcaCSpecific, // "CSPECIFIC"
  kcaEnableProfiling, // "ENABLEPROFILING"
  kcaFSWeight, // "FSWEIGHT"
  kcaManagers, // "MANAGERS"
  kcaTrigger, // "TRIGGER"
  kcaMessages, // "MESSAGE"
  kcaIsDeleted, // "ISDELETED"
  kcaMaxArraySubJobs, // "MAX.ARRAYSUBJOBS"
  kcaMaxSubmitJobs, // "MAXSUBMITJOBS"
  kcaMaxNodesPerJob, // "MAXNODESPERJOB"
  kcaVariables, // "VARIABLE"
  kcaRsvCreationCost, // "RSVCREATIONCOST"
  kcaMaxGMetric, // "MAXGMETRIC"
  kcaLAST
};

// Class attributes (names: KClassAttr, by enumerator).
enum KClassAttrEnum {
  kclaNONE = 0,
  kclaAllocResFailPolicy, // "RESFAILPOLICY"
  kclaComment,            // "COMMENT"
  kclaOCNode,             // "OCNODE"
  kclaCancelFailedJobs,   // "CANCELFAILEDJOBS"
  kclaDefReqGAttr,        // "DEFAULT.ATTR"
  kclaDefReqExt,          // "DEFAULT.EXT"
  kclaDefReqDisk,         // "DEFAULT.DISK"
  kclaDefReqFeature,      // "DEFAULT.FEATURES"
  kclaDefReqGRes,         // "DEFAULT.GRES"
  kclaDefReqMem,          // "DEFAULT.MEM"
  kclaDefNode,            // "DEFAULT.NODE"
  kclaDefReqNodeSet,      // "DEFAULT.NODESET"
  kclaDefReqOS,           // "DEFAULT.OS"
  kclaDefProc,            // "DEFAULT.PROC"
  kclaDisableAM,          // "DISABLEAM"
  kclaExclFeatures,       // "EXCL.FEATURES"
  kclaExclFlags,          // "EXCL.FLAGS"
  kclaExclUserList,       // "EXCLUDEUSERLIST"
  kclaForceNAccessPolicy, // "FORCENODEACCESSPOLICY"
  kclaHostList,           // "HOSTLIST"
  kclaIgnHostList,        // "IGNHOSTLIST"
  kclaIgnNodeSetMaxUsage, // "IGNNODESETMAXUSAGE"
  kclaJobEpilog,          // "JOBEPILOG"
  kclaJobProlog,          // "JOBPROLOG"
  kclaJobTermSig,         // "JOBTERMSIG"
  kclaJobTrigger,         // "JOBTRIGGER"
  kclaLogLevel,           // "LOGLEVEL"
  kclaMaxProcPerNode,     // "MAXPROCPERNODE"
  kclaMaxCPUTime,         // "MAX.CPUTIME"
  kclaMaxNode,            // "MAX.NODE"
  kclaMaxProc,            // "MAX.PROC"
  kclaMaxPS,              // "MAX.PS"
  kclaMaxGPU,             // "MAX.GPU"
  kclaMaxTPN,             // "MAX.TPN"
  kclaMinNode,            // "MIN.NODE"
  kclaMinProc,            // "MIN.PROC"
  kclaMinPS,              // "MIN.PS"
  kclaMinTPN,             // "MIN.TPN"
  kclaMinGPU,             // "MIN.GPU"
  kclaName,               // "NAME"
  kclaNAccessPolicy,      // "NODEACCESSPOLICY"
  kclaNAPrioF,            // "PRIORITYF"
  kclaOCDProcFactor,      // "OCDPROCFACTOR"
  kclaOther,              // "OTHER"
  kclaPartition,          // "PARTITION"
  kclaPreTerminationSignal, // "PRETERMINATIONSIGNAL"
  kclaReqFeatures,        // "REQ.FEATURES"
  kclaReqFlags,           // "REQ.FLAGS"
  kclaReqQOSList,         // "REQUIREDQOSLIST"
  kclaReqUserList,        // "REQUIREDUSERLIST"
  kclaReqAccountList,     // "REQUIREDACCOUNTLIST"
  kclaRM,                 // "RM"
  kclaRMAList,            // "RMLIST"
  kclaSysPrio,            // "SYSPRIO"
  kclaWCOverrun,          // "WCOVERRUN"
  kclaLAST
};

// What a queue does with its jobs (kclass_t::FType).
enum KQueueFuncTypeEnum {
  kqftNONE = 0,
  kqftExecution, // jobs run from it
  kqftRouting    // it only routes jobs on to other queues
};

// A class (queue). Slot Index of KClass; cleared with kclass_t{} when added.

struct kclass_t {
  char Name[KMAX_NAME]; // class name; "" = free slot, first byte 1 = removed
  int Index;            // slot in KClass; the class's bit in class bit sets
  unsigned long MTime;  // epoch seconds of creation
  unsigned long RMMTime; // epoch seconds of the last resource-manager report; 0 = none
  kfs_t F;
  kcredl_t L;
  kcredl_t RMLimit;     // limits a resource manager reports for the queue
  kust_t Stat;
  kbitmap_t Flags;      // KCredFlagsEnum bits
  krm_t *RM;            // borrowed: the resource manager that reported the class; null = local
  kbitmap_t RMAList;    // resource-manager indices the class is offered on; empty = all
  KRoleEnum Role;       // kcalTemplate for "DEFAULT"
  char *HostExp;        // owned host expression of HOSTLIST; null = none
  std::vector<knode_t *> NodeList; // borrowed nodes that matched HostExp, one task each
  int MaxProcPerNode;   // processors per node the class may use; negative = unset
  std::vector<std::pair<std::string, int>> PerNodeMaxProc; // per-node overrides by node name
  unsigned char DoHold, ProfilingIsEnabled, IsDeleted, NoSubmit;
  unsigned char IgnNodeSetMaxUsage; // IGNNODESETMAXUSAGE: jobs skip the SMP usage limit
  unsigned char IgnHostList;      // IGNHOSTLIST: jobs of the class ignore the host list
  unsigned char CancelFailedJobs; // CANCELFAILEDJOBS
  unsigned char DisableAM;        // DISABLEAM: jobs are not charged to the accounting manager
  unsigned char NAIsSharedOnSerialJob; // node access policy SERIALJOBSHARED was configured
  unsigned char ARFOnMasterTaskOnly;   // RESFAILPOLICY applies to the master task's node only
  int ARFPolicy;        // RESFAILPOLICY: a KAllocResFailurePolicyEnum; 0 = not set
  int LogLevel;         // LOGLEVEL; 0 = not set
  char *OCNodeName;     // owned OCNODE text; null = none
  double OCDProcFactor; // OCDPROCFACTOR; 0 = not set
  kbitmap_t DefFBM;     // DEFAULT.FEATURES: feature indices given to jobs by default
  char *JobProlog;      // owned JOBPROLOG program text; null = none
  char *JobEpilog;      // owned JOBEPILOG program text; null = none
  char *TermSig;        // owned JOBTERMSIG text; null = none
  int PreTerminationSignal;                // PRETERMINATIONSIGNAL number; 0 = none
  unsigned long PreTerminationSignalOffset; // seconds before the wall-clock limit it is sent
  char *Partition;      // owned PARTITION text; null = none
  struct knprio_t *P;   // owned node-allocation priority function (KNPrioFree); null = none
  KQueueFuncTypeEnum FType; // set by the resource manager reporting the queue; kqftNONE = not known
  unsigned char IsDisabled = FALSE; // TRUE: the class takes no jobs to schedule
  unsigned char IsPrivate = FALSE;    // a PBS routing queue, or named on a node: no global node mapping
  unsigned char RMACLEnforce = FALSE; // the queue's access lists are or-ed (PBS acl_logic_or)
  kmb_t *MB;            // owned message list; null = none
  karray_t *TList;      // owned triggers of the class (ktrig_t pointers); null = none
  kln_t *Variables;     // owned name/value variables (values are owned strings); null = none
  // -- partition access checks (job)
  int ConfiguredNodes = 0; // nodes configured for the class, recounted each iteration
  int DistPolicy = 0; // KTaskDistEnum of the class's jobs; 0 (ktdNONE) = the partition's
  // -- cr
  int ConfiguredProcs = 0; // processors of the nodes serving the class, recounted each iteration
  // -- Wiki driver: set when a SLURM partition shares its nodes only on request ("Shared=YES");
  //    a job of the class loaded without a node access policy gets SINGLEJOB
  unsigned char NAIsDefaultDedicated = 0;
};

// QoS flags, bits of kqos_t::Flags (names: KQOSFlags).
enum KQOSFlagEnum {
  kqfNONE = 0,
  kqfignJobPerUser, kqfignProcPerUser, kqfignJobQueuedPerUser, kqfignMaxPE, kqfignMaxProc,
  kqfignMaxTime, kqfignMaxPS, kqfignUser, kqfignSystem, kqfignAll, kqfpreemptor, kqfpreemptee,
  kqfDedicated, kqfReserved, kqfUseReservation, kqfNoBF, kqfNoReservation, kqfNTR, kqfRunNow,
  kqfPreemptFSV, kqfPreemptSPV, kqfIgnHostList, kqfProvision, kqfDeadline,
  kqfEnableUserRsv, // "ENABLEUSERRSV": users may make personal reservations with the QoS
  kqfCoAlloc, kqfTrigger, kqfPreemptCfg, kqfPreemptorX, kqfVirtual, kqfAllowCommFlags,
  kqfAllowGeometry, kqfAllowWrap,
  kqfLAST
};
static_assert(kqfEnableUserRsv == 25, "ENABLEUSERRSV is QoS flag 25");

#define KMAX_QOSRSV 16 // reservation ids per QoS list
#define KMAX_QOS_PREEMPTEES 256 // entries of a QoS's preemptee list

// A quality-of-service record; slot Index of KQOS.
struct kqos_t {
  char Name[KMAX_NAME]; // QoS name; slot 0 is "DEFAULT"; "" = free slot, first byte 1 = removed
  int Index;            // slot in KQOS; the QoS's bit in QoS bit sets
  long MTime;           // epoch seconds of the last change
  long QTSWeight, XFSWeight; // queue-time and expansion-factor priority weights
  long QTTarget;        // queue-time target, seconds
  double XFTarget;      // expansion-factor target
  double MaxXF;         // largest effective expansion factor of an eligible job
  long MaxQT;           // largest effective queue time of an eligible job, seconds
  long SystemJobPriority; // system priority given to the QoS's jobs
  int JobPrioAccrualPolicy;
  KRoleEnum Role;       // kcalTemplate for the built-in slots 0 and 1
  kbitmap_t Flags;      // behaviour flags
  char *ReqRsvID[KMAX_QOSRSV];      // owned required reservation ids; null ends
  char *RsvAccessList[KMAX_QOSRSV]; // owned reservations the QoS may access; null ends
  char *RsvPreemptList[KMAX_QOSRSV]; // owned reservations it may preempt in; null ends
  kfs_t F;
  kcredl_t L;
  kust_t Stat;
  unsigned char DoHold, ProfilingIsEnabled, IsDeleted, NoSubmit;
  kmb_t *MB;            // owned message list; null = none
  kbitmap_t ExemptFromLimits; // KActivePolicyTypeEnum kinds the QoS's jobs count nowhere
  char *RequestGeometry; // owned; null = none
  double MaxDailyElasticProcSeconds;     // 0 = no cap
  double MaxMonthlyElasticProcSeconds;   // 0 = no cap
  double MaxQuarterlyElasticProcSeconds; // 0 = no cap
  double MaxYearlyElasticProcSeconds;    // 0 = no cap
  long FSCWeight;       // fairshare weight
  karray_t *TList;      // owned triggers of the QoS (ktrig_t pointers); null = none
  kln_t *Variables;     // owned name/value variables (values are owned strings); null = none

  // credential access: thresholds of conditional access-list entries naming the QoS; 0 or
  // less = off
  double BLACLThreshold; // backlog
  long QTACLThreshold;   // queue time, seconds
  double XFACLThreshold; // expansion factor

  // thresholds above which preemption, reservations, power and triggers act for the QoS's
  // jobs, by backlog (BL), queue time (QT, seconds) and expansion factor (XF); 0 = off
  double BLPreemptThreshold, BLRsvThreshold, BLPowerThreshold, BLTriggerThreshold;
  long QTPreemptThreshold, QTRsvThreshold, QTPowerThreshold, QTTriggerThreshold;
  double XFPreemptThreshold, XFRsvThreshold, XFPowerThreshold, XFTriggerThreshold;
  double GreenBacklogThreshold, GreenXFactorThreshold; // 0 = off
  long GreenQTThreshold;  // seconds; 0 = off
  kbitmap_t DynAttrs;     // job attributes the QoS's jobs may change (KQOSDynAttr bits)
  long PreemptMaxTime, PreemptMinTime; // seconds; 0 = not set
  int PreemptPolicy;      // KPreemptPolicyEnum; 0 = none
  long SProcWeight;       // PROCWEIGHT
  double FSScalingFactor; // 0 = not set
  double RsvCreationCost; // charge rate of reservations made with the QoS
  long RsvRlsMinTime;     // MINRSVRLSTIME, seconds
  unsigned long RsvTimeDepth; // seconds; 0 = not set
  unsigned char OnDemand; // ONDEMAND
  kbitmap_t JobPrioExceptions; // KJobPrioExceptionEnum bits of JOBPRIOEXCEPTIONS
  kqos_t *Preemptees[KMAX_QOS_PREEMPTEES + 1]; // borrowed QoS this one may preempt; null ends
};

// Statistics of a job template (its job's ExtensionData).
struct ktjobstat_t {
  kfs_t F;    // fairshare data
  kust_t S;   // statistics
  kcredl_t L; // limits counted for the jobs listed under the template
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
// Scheduler record (sched). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

struct ktrig_t;
class KTelemetry;

// Policy of optional actions (names: KActionPolicy).
enum KActionPolicyEnum {
  kapNONE = 0,   // "[NONE]"
  kapBestEffort, // "BESTEFFORT"
  kapForce,      // "FORCE"
  kapNever,      // "NEVER"
  kapLAST
};

struct kjob_t;
struct knode_t;
struct krm_t;
struct kgcred_t;
struct kqos_t;
struct kclass_t;
struct kpar_t;
struct kdb_t;

// -- shared with the XML tree and the small parsers (value formats, output forms, name lists)


// -- enumerations of other subsystems that the scheduler record holds (names in kuvo-const.h)

// Sub-types of resource managers, also the emulation modes of the server (names: KRMSubType).
// Kinds of resources a resource manager reports (bits of krm_t::RTypes).
enum KRMResourceTypeEnum {
  krmrtNONE = 0,
  krmrtCompute,      // "compute"
  krmrtLicense,      // "license"
  krmrtNetwork,      // "network"
  krmrtProvisioning, // "provisioning"
  krmrtStorage,      // "storage"
  krmrtInfo,         // "info"
  krmrtAny,          // "any": asks for managers of every kind (node state merge)
  krmrtLAST
};

enum KRMSubTypeEnum {
  krmstNONE = 0,
  krmstAgFull, // "AGFULL"
  krmstLSF,    // "LSF"
  krmstCCS,    // "CCS"
  krmstKSM,    // "KSM"
  krmstSGE,    // "SGE"
  krmstSLURM,  // "SLURM": emulation also sets up the "standby" and "expedite" QoS
  krmstLAST
};

// What happens to a job that cannot run; bits of a reject-policy set (names: KJobRejectPolicy).
enum KJobRejectPolicyEnum {
  kjrpNONE = 0,
  kjrpCancel, // "CANCEL"
  kjrpHold,   // "HOLD"
  kjrpIgnore, // "IGNORE"
  kjrpMail,   // "MAIL"
  kjrpRetry,  // "RETRY"
  kjrpLAST
};


// Resource-manager operations; values 30 and above are extensions (names: KRMFuncType).
enum KRMFuncEnum {
  krmNONE = 0,
  krmClusterQuery,
  krmCredCtl,
  krmInfoQuery,
  krmJobCancel,
  krmJobCheckpoint,
  krmJobGetProximateTasks,
  krmJobModify,
  krmJobRequeue,
  krmJobResume,
  krmJobSetAttr,
  krmJobStart,
  krmJobSubmit,
  krmJobSuspend,
  krmNodeModify,
  krmPing,
  krmQueueCreate,
  krmQueueModify,
  krmQueueQuery,
  krmReset,
  krmResourceModify,
  krmResourceQuery,
  krmRMEventQuery,
  krmRMInitialize,
  krmRMQuery,
  krmRMStart,
  krmRMStop,
  krmSystemModify,
  krmSystemQuery,
  krmWorkloadQuery,
  krmXAlloc,
  krmXCredCtl,
  krmXCycleFinalize,
  krmXDataIsLoaded,
  krmXGetData,
  krmXJobSignal,
  krmXJobValidate,
  krmXNodeMigrate,
  krmXNodePower,
  krmXNodeVirtualize,
  krmXParCreate,
  krmXParDestroy,
  krmResourceCreate,
  krmXRMFailure,
  krmLAST
};

// Event types of the event record (names: KRecordEventType, matched without regard to case).
enum KRecordEventTypeEnum {
  krelNONE = 0,
  krelGEvent,
  krelJobCancel,
  krelJobComplete, // "JOBEND"
  krelJobFailure,
  krelJobHold,
  krelJobMigrate,
  krelJobModify,
  krelJobPreempt,
  krelJobReject,
  krelJobResume,
  krelJobStart,
  krelJobSubmit,
  krelJobUpdate,
  krelJobVarSet,
  krelJobVarUnset,
  krelNodeDown,
  krelNodeFailure,
  krelNodeUp,
  krelNodeUpdate,
  krelNote,
  krelQOSViolation,
  krelRMDown,
  krelRMUp,
  krelRsvCancel,
  krelRsvCreate,
  krelRsvEnd,
  krelRsvModify,
  krelRsvStart,
  krelSchedCommand,
  krelSchedFailure,
  krelSchedModify,
  krelSchedPause,
  krelSchedRecycle,
  krelSchedResume,
  krelSchedStart,
  krelSchedStop,
  krelTrigCreate,
  krelTrigEnd,
  krelTrigFailure,
  krelTrigStart,
  krelTrigThreshold,
  krelVMCreate,
  krelVMDestroy,
  krelVMMigrate,
  krelVMPowerOn,
  krelVMPowerOff,
  krelNodeModify,
  krelNodePowerOff,
  krelNodePowerOn,
  krelNodeProvision,
  krelAllSchedCommand,
  krelAMDelete,
  krelAMEnd,
  krelAMQuote,
  krelAMStart,
  krelRMPollEnd,
  krelRMPollStart,
  krelSchedCycleEnd,
  krelSchedCycleStart,
  krelJobCheckpoint,
  krelNodeDestroy,
  krelAMCreate,
  krelAMUpdate,
  krelAMPause,
  krelAMResume,
  krelAMModify,
  krelAMContinue,
  krelNodeRemove,
  krelNodeAdd,
  krelLAST
};

// How a preempted job is treated (names: KPreemptPolicy).
enum KPreemptPolicyEnum {
  kppNONE = 0,
  kppCancel,     // "CANCEL"
  kppCheckpoint, // "CHECKPOINT"
  kppMigrate,    // "MIGRATE"
  kppOvercommit, // "OVERCOMMIT"
  kppRequeue,    // "REQUEUE"
  kppSuspend,    // "SUSPEND"
  kppLAST
};

// Who may share a node (names: KNAccessPolicy).
enum KNodeAccessPolicyEnum {
  knacNONE = 0,
  knacShared,        // "SHARED"
  knacSharedOnly,    // "SHAREDONLY"
  knacUniqueUser,    // "UNIQUEUSER"
  knacSingleUser,    // "SINGLEUSER"
  knacSingleJob,     // "SINGLEJOB"
  knacSingleTask,    // "SINGLETASK"
  knacSingleGroup,   // "SINGLEGROUP"
  knacSingleAccount, // "SINGLEACCOUNT"
  knacSingleClass,   // "SINGLECLASS"
  knacSingleQOS,     // "SINGLEQOS"
  knacLAST
};

// How node affinity counts in node selection (names: KNAffinityPolicy).
enum KNodeAffinityPolicyEnum {
  knapNONE = 0,
  knapPositive, // "POSITIVE"
  knapDefault,  // "DEFAULT"
  knapLAST
};

// How object expressions are matched against names (names: KOExpSearchOrder).
enum KOExpSearchOrderEnum {
  koesoNONE = 0, // exact names
  koesoExact,    // "exact"
  koesoRange,    // "range": numeric range only
  koesoRE,       // "regex": regular expression
  koesoRangeRE,  // "rangere": range, then regular expression
  koesoRERange,  // "rerange": regular expression only
  koesoLAST
};

// Which fairshare-tree nodes grant access (names: KFSTreeACLPolicy; 0 is "OFF").
enum KFSTreeACLPolicyEnum {
  kfsaclpOff = 0, // "OFF"
  kfsaclpFull,    // "FULL"
  kfsaclpParent,  // "PARENT"
  kfsaclpSelf,    // "SELF"
  kfsaclpLAST
};

// What a dependency on an unknown job does (names: KMissingDependencyAction).
enum KMissingDependencyActionEnum {
  kmdaNONE = 0,
  kmdaAssumeSuccess, // "ASSUMESUCCESS"
  kmdaCancel,        // "CANCEL"
  kmdaHold,          // "HOLD"
  kmdaRun,           // "RUN"
  kmdaLAST
};

// When jobs move from the internal queue to a resource manager (names: KJobMigratePolicy).
enum KJobMigratePolicyEnum {
  kjmpNONE = 0,
  kjmpAuto,        // "auto"
  kjmpImmediate,   // "immediate"
  kjmpJustInTime,  // "justintime"
  kjmpLoadBalance, // "loadbalance"
  kjmpLAST
};

// What happens to a job that runs past its wall-clock limit (names: KWCVAction).
enum KWCViolationActionEnum {
  kwcvaNONE = 0,
  kwcvaCancel,  // "CANCEL"
  kwcvaPreempt, // "PREEMPT"
  kwcvaLAST
};

// What a failed dependency does to the job waiting on it (names: KDependFailPolicy).
enum KDependFailPolicyEnum {
  kdfpNONE = 0,
  kdfpHold,   // "HOLD"
  kdfpCancel, // "CANCEL"
  kdfpLAST
};

// What happens to a job that misses its deadline (names: KDeadlinePolicy).
enum KDeadlinePolicyEnum {
  kdlpNONE = 0,
  kdlpCancel,   // "CANCEL"
  kdlpEscalate, // "ESCALATE"
  kdlpHold,     // "HOLD"
  kdlpIgnore,   // "IGNORE"
  kdlpRetry,    // "RETRY"
  kdlpLAST
};

// Which jobs a scheduling pass evaluates (names: KJobSchedEvalPolicy).
enum KJobSchedEvalPolicyEnum {
  kjsepNONE = 0,
  kjsepAllJobs,       // "ALWAYS"
  kjsepRsvBucketFull, // "FULLRSV"
  kjsepRsvFirst,      // "FIRSTRSV"
  kjsepLAST
};

// When reservations are given new resources (names: KRsvAllocPolicy).
enum KRsvAllocPolicyEnum {
  krsvapNONE = 0,
  krsvapFailure, // "failure"
  krsvapNever,   // "never"
  krsvapLAST
};

// What happens to a virtual machine no longer reported (names: KVMStaleAction).
enum KVMStaleActionEnum {
  kvmsaNONE = 0,
  kvmsaIgnore,            // "IGNORE"
  kvmsaCancelTrackingJob, // "CANCELTRACKINGJOB"
  kvmsaDestroy,           // "DESTROY"
  kvmsaLAST
};

// Why virtual machines are migrated (names: KVMMigrationPolicy).
enum KVMMigrationPolicyEnum {
  kvmmpNONE = 0,
  kvmmpConsolidation,          // "CONSOLIDATION"
  kvmmpConsolidationOvercommit, // "CONSOLIDATIONOVERCOMMIT"
  kvmmpOvercommit,             // "OVERCOMMIT"
  kvmmpPerformance,            // "PERFORMANCE"
  kvmmpFeatureCheck,           // "FEATURECHECK"
  kvmmpReqAttrCheck,           // "REQATTRCHECK"
  kvmmpResvConflict,           // "RESVCONFLICT"
  kvmmpLAST
};

// Node categories, numbered like the reservation subtypes whose names they share (names:
// KNodeCat).
enum KNodeCatEnum {
  kncNONE = 0,
  kncActive, kncBatchFailure, kncBenchmark, kncEmergencyMaintenance, kncGridReservation,
  kncHardwareFailure, kncHardwareMaintenance, kncIdle, kncJobReservation, kncNetworkFailure,
  kncOther, kncOtherFailure, kncPersonalReservation, kncSite1, kncSite2, kncSite3, kncSite4,
  kncSite5, kncSite6, kncSite7, kncSite8, kncSoftwareFailure, kncSoftwareMaintenance,
  kncStandingReservation, kncStorageFailure, kncUserReservation,
  kncLAST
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

// Scheduling state (names: KSchedState, matched without regard to case).
enum KSchedStateEnum {
  kssmNONE = 0,
  kssmPaused,   // "PAUSED": requests served, resources updated, no job scheduled
  kssmStopped,  // "STOPPED"
  kssmRunning,  // "RUNNING": the default
  kssmShutdown, // "SHUTDOWN"
  kssmLAST
};

// What the server is busy with (names: KActivity); durations and counts per activity.
enum KActivityEnum {
  kacNONE = 0,
  kacJobStart,
  kacJobSuspend,
  kacJobResume,
  kacJobCancel,
  kacJobMigrate,
  kacRMResourceLoad,
  kacRMResourceProcess,
  kacRMResourceModify,
  kacRMWorkloadLoad,
  kacRMWorkloadProcess,
  kacSchedule,
  kacTrigger,
  kacUIProcess,
  kacUIWait,
  kacLAST
};

// Named attributes of the scheduler record (names: KSchedAttr, matched without regard to case).
enum KSchedAttrEnum {
  ksaNONE = 0,
  ksaAlias,                   // "SERVERALIAS"
  ksaBindAddress,             // "BINDADDRESS"
  ksaBuildDateTime,           // "BUILDDATETIME"
  ksaChangeset,               // "CHANGESET"
  ksaCheckpointDir,           // "CHECKPOINTDIR"
  ksaCPVersion,               // "CPVERSION"
  ksaDBHandle,                // "DATABASEHANDLE"
  ksaUseDatabase,             // "USEDATABASE"
  ksaDefNodeAccessPolicy,     // "DEFAULTNODEACCESSPOLICY"
  ksaEventCounter,            // "EVENTCOUNTER"
  ksaFBServer,                // "FBSERVER"
  ksaFlags,                   // "FLAGS"
  ksaGID,                     // "GID"
  ksaHALockFile,              // "HALOCKFILE"
  ksaHomeDir,                 // "HOMEDIR"
  ksaHTTPServerPort,          // "HTTPSERVERPORT"
  ksaIgnoreNodes,             // "IGNORENODES"
  ksaIterationCount,          // "ITERATIONCOUNT"
  ksaJobMaxNodeCount,         // "JOBMAXNODECOUNT"
  ksaLastCPTime,              // "LASTCPTIME"
  ksaLastTransCommitted,      // "LASTTRANSCOMMITTED"
  ksaLocalQueueIsActive,      // "LOCALQUEUEISACTIVE"
  ksaMaxJobID,                // "MAXJOBID"
  ksaMaxRecordedCJobID,       // "MAXRECORDEDCJOBID"
  ksaMessage,                 // "MESSAGE"
  ksaMinJobID,                // "MINJOBID"
  ksaMode,                    // "MODE"
  ksaName,                    // "NAME"
  ksaRecoveryAction,          // "RECOVERYACTION"
  ksaRestartState,            // "RESTARTSTATE"
  ksaRevision,                // "REVISION"
  ksaRsvCounter,              // "RSVCOUNTER"
  ksaRsvGroupCounter,         // "RSVGROUPCOUNTER"
  ksaSchedLockFile,           // "LOCKFILE"
  ksaSchedulerName,           // "SCHEDULERNAME"
  ksaServer,                  // "SERVER"
  ksaSpoolDir,                // "SPOOLDIR"
  ksaState,                   // "STATE"
  ksaStateMAdmin,             // "STATEMADMIN"
  ksaStateMTime,              // "STATEMTIME"
  ksaTime,                    // "TIME"
  ksaTrigCounter,             // "TRIGCOUNTER"
  ksaTransCounter,            // "TRANSCOUNTER"
  ksaTrigger,                 // "TRIGGER"
  ksaUnsupportedDependencies, // "UNSUPPORTEDDEPENDENCIES"
  ksaUID,                     // "UID"
  ksaVarDir,                  // "VARDIR"
  ksaVarList,                 // "VARLIST"
  ksaVersion,                 // "VERSION"
  ksaMaxJob,                  // "MAXJOB"
  ksaLAST
};

// Bits of KSched.Flags; the configuration names are those of KSchedFlags (kuvo-const.h),
// which differ from the enumerators for some bits.
enum KSchedFlagEnum {
  kschedfNONE = 0,
  kschedfAllowMultiCompute,
  kschedfAllowPerJobNodeSetIsOptional,
  kschedfExtendedGroupSupport,
  kschedfDisablePerJobNodesets,
  kschedfDisableRavlenJobPurging,
  kschedfDoNotApplySecondaryGroupToChild, // "donotapplygroups"
  kschedfOptimizedBackfill,
  kschedfFastGroupLookup,
  kschedfHosting,
  kschedfJobsUseRsvWalltime,
  kschedfNoGridCreds,
  kschedfSocketDebug,
  kschedfThreadTestCancel,                // "threadtest"
  kschedfValidateFutureNodesets,          // "validatenodesets"
  kschedfAllowCredentialsWithSpaces,
  kschedfSetDefaultHostlistExactSet,
  kschedfEnableKuvoJobEnv,
  kschedfJobResumeLog,
  kschedfFileLockHA,
  kschedfEnableJobTriggersOnRsv,
  kschedfShowRequestedProcs,
  kschedfShowUserJobsOnly,
  kschedfEnableSlurmMemPerCPU,
  kschedfProvisionFirstReqOnly,
  kschedfFastRsvStartup,
  kschedfEnforceFuturePolicy,
  kschedfTrimTransactions,
  kschedfStrictSpoolDirPermissions,
  kschedfNormalizeTaskDefinitions,
  kschedfUseLocalUserGroup,
  kschedfMinimalJobSize,
  kschedfAllowInfWallTimeJobs,            // "allowinfinitejobs"
  kschedfAlwaysUpdateCache,
  kschedfNodeAllocMaxPS,
  kschedfIgnorePIDFileLock,
  kschedfUnmigrateOnDefer,
  kschedfPriorityPolicyBlocking,
  kschedfForceProcBasedPreemption,
  kschedfEnforceReservedNodes,
  kschedfBoundedRMLimits,
  kschedfEnforceSameNodeSet,
  kschedfNoVMDestroyDependencies,
  kschedfRsvTableLogDump,
  kschedfOutOfBandVMRsv,
  kschedfFreeCompletedJobs,
  kschedfClearMemoryAfterFree,
  kschedfForceBlockingKSub,
  kschedfNoClassUpdate,
  kschedfUnlockReqAttrFromNodeSet,
  kschedfInteractiveWCAccuracy,
  kschedfWrapInResponseTag,               // "wrapshowresxmlinresponsetag"
  kschedfExportJobVarsToEnv,
  kschedfFreeCompletedJobSubmitString,
  kschedfCancelFailedDependencyJobs,
  kschedfUseRMCompletedJobStats,
  kschedfEnableDynamicNodes,
  kschedfSuspendedJobNodeBFIneligible,
  kschedfShowCompletedDependencies,
  kschedfLAST
};

#ifndef KMAX_HOSTNAME
#define KMAX_HOSTNAME 128     // bytes of a host name buffer
#endif
#define KMAX_ADMINUSERS 64    // user names per administrator role
#define KMAX_ADMINROLE 6      // entries of KSched.Admin; roles 1 to 5 are used
#define KMAX_SUBMITHOSTS 64   // names in KSched.SubmitHosts (one more entry ends the list)
#define KMAX_CFGMEM 1024      // distinct configured memory sizes in KSched.CfgMem
#define KMAX_QOSBUCKET 256    // priority-reservation counters per QoS
#define KMAX_PARBUCKET 32     // priority-reservation counters per partition
#define KMAX_LOADPHASE 9      // per-phase load counters (LoadStartTime, LoadEndTime)
#define KMAX_TESTBUFFER 65536 // bytes of the test-mode journal

// One administrator role.
struct kadmin_t {
  char Name[KMAX_NAME];                           // role name ("admin", "operator", ...)
  int Index;                                      // the role's own number (1 to 5)
  bool AllowCancelJobs;                           // members may cancel any job
  bool EnableProxy;                               // members may act for other users
  char UName[KMAX_ADMINUSERS + 1][KMAX_NAME];     // member user names; the first "" ends the list
};

// One virtual host address pair of KSched.AddrList.
struct kvaddress_t {
  char HName[KMAX_NAME];   // host name; "" = free entry
  char Address[KMAX_NAME]; // its address
  bool IsAvail;            // true while the entry is in use
};

// The counters of kuvoIDStorage (index of its counter array).
enum kuvoIDRange {
  kirPelluneMessageID = 0, // ids of messages sent to the analytics service
  kirJobID,                // the resource managers' job-id counter
  kirReservationID,        // the reservation-id counter
  kirLAST
};

// Identifier counters that never hand out a value twice, not even across a crash: kept in
// memory and mirrored in the counters file (".counters" in the home directory). The
// operations are defined in src/kuvo/db/KIDCounters.cpp (include/KIDCounters.h says more).
// One instance: KSched.idStorage. Every operation takes m_mutex, so any thread may call it.
class kuvoIDStorage {
 public:
  kuvoIDStorage() = default;
  // Copies carry the counters and the file binding (a reset of KSched assigns a fresh one).
  kuvoIDStorage(const kuvoIDStorage &O) { __CopyFrom(O); }
  kuvoIDStorage &operator=(const kuvoIDStorage &O)
  {
    if (this != &O) {
      std::scoped_lock L(m_mutex);
      __CopyFrom(O);
    }
    return *this;
  }
  // Every change is written when it is made, so there is nothing left to write here.
  ~kuvoIDStorage() = default;

  // Loads (or, with Create, creates) the counters file; FileName null or "" means
  // "<home>/.counters". false, with the reason in EMsg (1024 bytes, may be null), when the
  // file is missing and Create is false, cannot be read whole or cannot be written.
  bool Initialize(const char *FileName, bool Create, char *EMsg = nullptr);
  long getID(int Range);                 // the counter; 0 for a Range outside the array
  bool setID(int Range, long ID);        // raises the counter to ID; false when not raised
  long getNextPelluneMessageID();        // next message id; 0 when it cannot be made safe
  long getNextID(int Range);             // raises by 1, saves, returns it; 0 on failure
  bool flush();                          // rewrites the file; true also when there is none
  // Rewrites the file with the job id as it stands, not raised to the end of its window, so
  // that the next start goes on from the last id handed out. For a clean stop: an id handed
  // out afterwards is saved by its window again. True also when there is no file.
  bool flushExact();
  bool isInitialized();

 private:
  void __CopyFrom(const kuvoIDStorage &O)
  {
    std::scoped_lock L(O.m_mutex);
    for (int I = 0; I < kirLAST; I++)
      m_IDList[I] = O.m_IDList[I];
    m_SavedJobID = O.m_SavedJobID;
    m_FileName = O.m_FileName;
    m_bInitialized = O.m_bInitialized;
  }
  bool __Initialize(const char *FileName, bool Create, char *EMsg); // m_mutex held
  bool __Flush(bool Exact = false);                                  // m_mutex held
  void __Lazy();                                                     // m_mutex held

  long m_IDList[kirLAST] = {0, 0, 0}; // the counters; never negative, never lowered
  long m_SavedJobID = 0;              // the job id the file holds: ids up to it may go out unsaved
  std::string m_FileName;             // the counters file; "" = memory only (not initialised)
  bool m_bInitialized = false;        // true once Initialize has succeeded
  mutable std::mutex m_mutex;         // guards every member
};


// Kinds of checkpoint records; names in KCPType (kuvo-const.h), matched as line prefixes in
// table order (so "SYSSTATS" is found before "SYS").
enum KCkptTypeEnum {
  kcpSched = 0, // "Sched": the scheduler record, first in the file
  kcpJob,       // "JOB": only carried forward; jobs live in spool files
  kcpRsv,       // "RESERVATION"
  kcpSRsv,      // "SRES"
  kcpNode,      // "NODE"
  kcpUser,      // "USER"
  kcpGroup,     // "GROUP"
  kcpAcct,      // "ACCOUNT"
  kcpTotal,     // "TOTAL": statistics of the global partition
  kcpRTotal,    // "RTOTAL": processor-step totals
  kcpCTotal,    // "CTOTAL": time-step totals
  kcpGTotal,    // "GTOTAL": statistics grid cells
  kcpSysStats,  // "SYSSTATS"
  kcpRM,        // "RM"
  kcpAM,        // "AM": not written, not handled
  kcpSys,       // "SYS": the system record, second in the file
  kcpTrigger,   // "TRIGGER"
  kcpQOS,       // "QOS"
  kcpClass,     // "CLASS"
  kcpSTrig,     // "STRIG": not written, not handled
  kcpPar,       // "PAR"
  kcpCJob,      // "CJOB"
  kcpCJobList,  // "LISTCJOB": not written, not handled
  kcpCVM,       // "CVM": completed virtual machines
  kcpTJob,      // "TJOB": template jobs
  kcpTrans,     // "TRANS": reservation transactions
  kcpVC,        // "VC": virtual containers
  kcpVM,        // "VM"
  kcpLAST
};

// Load modes of the checkpoint loader (names: KCKMode); each admits some record kinds.
enum KCKPtModeEnum {
  kckptNONE = 0, // every kind
  kckptCJob,     // "cjob": completed jobs
  kckptGeneral,  // "general": all but reservations, standing reservations, partitions,
                 // system statistics and completed jobs
  kckptRsv,      // "rsv": reservations, standing reservations and partitions
  kckptSys,      // "sys": the system record
  kckptSched,    // "sched": the scheduler record and the system statistics
  kckptLAST
};

// Checkpoint state: one instance, KCP (kuvo-global.h). Main thread.
struct kckpt_t {
  long CPInterval;           // seconds between checkpoint writes; 300 (CHECKPOINTINTERVAL)
  long CPExpirationTime;     // seconds after which a record is stale; 3,000,000
  long CPJobExpirationTime;  // age limit of carried-forward job lines; 30,000
  long LastCPTime;           // epoch seconds of the last write or load; 0 forces a write
  FILE *fp;                  // owned: the temporary file while KCPCreate runs; null otherwise
  char CPFileName[KMAX_LINE]; // checkpoint file path
  char DVersion[KMAX_NAME];  // data version of the loaded checkpoint; "" until the sched record
  char WVersion[KMAX_NAME] = "400"; // version written into the CPVERSION attribute
  kbool_t EnableTestRead;    // test mode: checkpoints are read
  kbool_t EnableTestWrite;   // test mode: checkpoints are also written
  char *OldJobBuffer;        // owned: carried-forward job lines, one per line; null = none
  char *OldNodeBuffer;       // owned: carried-forward node lines, one per line; null = none
  bool OldJobBufferBuilt;    // the job carry buffer was built from a previous file
  bool OldNodeBufferBuilt;   // the node carry buffer was built from a previous file
  kbool_t UseDatabase;       // records go to the SQL store when its handle has a type
  char *Buffer;              // owned: text the on-demand restores read; kept until exit
  long CPInitTime;           // epoch seconds at which the checkpoint series began
  char SVersionList[KMAX_LINE] = "400"; // data versions this program reads, comma-separated
  char *OBuffer;             // while writing: previous file's text, borrowed from the file
                             // cache; while loading: the loaded text, owned
  kbool_t UseSubmitJournal;  // the submit journal is on (ENABLECPJOURNAL)
  kbool_t CheckPointAllAccountLists; // credentials always save their account lists
};

// -- scheduler parameters: trigger policy and display flags (sched parameters)

// Scheduler-wide trigger policies (names: KTrigPolicyFlag); bits of KSched.TrigPolicyFlags.
enum KTrigPolicyFlagEnum {
  ktpfNONE = 0,
  ktpfRemoveParentJobOnCompletion, // "removeparentjoboncompletion"
  ktpfRemoveTrigOnUnsetViolation,  // "removetrigonunsetviolation"
  ktpfReprocessOnVarSet,           // "reprocessonvarset"
  ktpfLAST
};

// Display options of client listings (names: KCDisplayType); bits of KSched.DisplayFlags.
enum KCDisplayEnum {
  kcdNONE = 0,
  kcdAccountCentric,      // "ACCOUNTCENTRIC"
  kcdCondensed,           // "CONDENSED"
  kcdEnablePosPrio,       // "ENABLEPOSPRIO"
  kcdHideBlocked,         // "HIDEBLOCKED"
  kcdHideOutput,          // "HIDEOUTPUT"
  kcdLocal,               // "LOCAL"
  kcdNodeCentric,         // "NODECENTRIC"
  kcdReportedNodesOnly,   // "REPORTEDNODESONLY"
  kcdServiceProvisioning, // "SERVICEPROVISIONING"
  kcdShowSystemJobs,      // "SHOWSYSTEMJOBS"
  kcdNoStdErr,            // "NOSTDERR"
  kcdSummary,             // "SUMMARY"
  kcdTest,                // "TEST"
  kcdVerbose,             // "VERBOSE"
  kcdUseBlocking,         // "USEBLOCKING"
  kcdUseNoBlockKSub,      // "USENOBLOCKKSUB"
  kcdHideDrained,         // "HIDEDRAINED"
  kcdHideCreds,           // "HIDECREDS"
  kcdWorkflowJobIDs,      // "WORKFLOWJOBIDS"
  kcdHideCacheMsg,        // "HIDECACHEMSG"
  kcdLAST
};

// The scheduler record; one process-wide instance, KSched. Reset with KSchedReset, which
// frees every owned member first (a bare value-initialisation would leak them). Main thread,
// unless a field says otherwise.
#define KMAX_REMAPCLASS 256    // classes of KSched.RemapCList (one more entry ends the list)
#define KMAX_SPECEMSG 4        // configured messages of KSched.SpecEMsg
#define KMAX_NODECATGROUP 27   // node-category credential groups; entries 1 to 26 are used
#define KMAX_NODETOJOBATTR 1024 // feature names of KSched.NodeToJobAttrMap
#define KMAX_VMOSLIST 1025     // name sets of KSched.VMOSList
#define KMAX_VMOSSIZE 1024     // entries of KSched.VMOSSize

// Components of a node allocation priority function (names: KNPComp, kuvo-const.h).
enum KNPrioEnum {
  knpcNONE = 0,
  knpcADisk,           // "ADISK"
  knpcAGRes,           // "AGRES": per generic resource, weights in AGRValues
  knpcAMem,            // "AMEM"
  knpcAProcs,          // "APROCS"
  knpcArch,            // "ARCH": the architecture AIndex
  knpcASwap,           // "ASWAP"
  knpcCDisk,           // "CDISK"
  knpcCGRes,           // "CGRES": per generic resource, weights in CGRValues
  knpcCMem,            // "CMEM"
  knpcCost,            // "COST"
  knpcCProcs,          // "CPROCS"
  knpcCSwap,           // "CSWAP"
  knpcFeature,         // "FEATURE": per node feature, weights in FValues
  knpcFreeTime,        // "FREETIME"
  knpcGMetric,         // "GMETRIC": per generic metric, weights in GMValues
  knpcJobCount,        // "JOBCOUNT"
  knpcJobFreeTime,     // "JOBFREETIME"
  knpcLoad,            // "LOAD"
  knpcLocal,           // "LOCAL"
  knpcMTBF,            // "MTBF"
  knpcNodeIndex,       // "NODEINDEX"
  knpcOS,              // "OS"
  knpcParAProcs,       // "PARAPROCS"
  knpcPower,           // "POWER"
  knpcPParAProcs,      // "PERCENTPARAPROCS"
  knpcPref,            // "PREF"
  knpcPriority,        // "PRIORITY"
  knpcProximity,       // "PROXIMITY"
  knpcRandom,          // "RANDOM"
  knpcReqOS,           // "REQOS"
  knpcSpeed,           // "SPEED"
  knpcSuspendedJCount, // "SUSPENDEDJCOUNT"
  knpcUsage,           // "USAGE"
  knpcVMCount,         // "VMCOUNT"
  knpcWindowTime,      // "WINDOWTIME"
  knpcLAST
};

#define KMAX_NPRIOFEATURE 1024 // feature weights of a node priority function (FValues)

// A node allocation priority function: a weighted sum of node properties. Created zeroed by
// KNPrioAlloc, freed by KNPrioFree (include/KNPrio.h), which also frees its arrays.
struct knprio_t {
  double CW[knpcLAST];   // weight per component; AGRES, CGRES, FEATURE, GMETRIC: 1.0 marks use; 0 = absent
  bool CWIsSet;          // the record holds a priority function; evaluation ignores it otherwise
  double SP;             // static priority of a node (shown, not evaluated)
  bool SPIsSet;
  double DP;             // dynamic priority of a node and the iteration it was computed in
  bool DPIsSet;
  int DPIteration;
  int AIndex;            // architecture (row keArch of KAList) named by ARCH; 0 = none
  double *GMValues;      // owned: weight per generic-metric index; null = none
  double *AGRValues;     // owned: AGRES weight per generic-resource index, [0] any resource; null = none
  double *CGRValues;     // owned: the same for CGRES; null = none
  int GMSize;            // entries of GMValues (the metric table's size when it was made)
  int AGRSize;           // entries of AGRValues (the generic-resource table's size when it was made)
  int CGRSize;           // entries of CGRValues
  double FValues[KMAX_NPRIOFEATURE]; // FEATURE weight per node-feature index
};

struct ksched_t {
  char Name[KMAX_NAME];        // scheduler name; "kuvo" by default
  long Time;                   // the scheduler clock, epoch seconds; set by the clock update
  int Iteration;               // main-loop iteration count; -1 before the first iteration
  char OLogFile[KMAX_LINE];    // regular log file while a temporary one is in effect; else empty
  ktrig_t *LogRollTrigger;     // borrowed from the trigger table; null when none
  int LogPermissions;          // file mode set on the log file at every open; 0 = leave it
  char ToolsDir[KMAX_LINE];    // directory of site tools; InstDir + "tools/" by default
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
  std::string AuthCmd;         // MUNGE encoder / site checksum command line; empty = "munge" / "kauth"
  std::string AuthCmdOptions;  // extra options of the MUNGE command line; empty = none
  long AuthTimeout = 3;        // seconds allowed to each MUNGE command
  KChecksumAlgoEnum CfgCSAlgo = kcsaHMAC64;     // configured checksum algorithm
  KChecksumAlgoEnum DefaultCSAlgo = kcsaHMAC64; // algorithm of client connections
  char VarDir[KMAX_LINE];      // home directory handed to children as KUVOHOMEDIR; empty = none
  KTelemetry *Telemetry;       // borrowed: the process-wide telemetry switches (KTelemetry.h); set at start-up; null = none
  char *ArgV[KMAX_ARGVLEN];    // the server's argument list for re-execution; owned heap strings, null-terminated
  char RecycleArgs[KMAX_NAME]; // recycle mode; "savestate" keeps "-s" on restart
  kjpriof_t *JPrioF;           // owned: job priority factor list (JOBPRIOF); null = empty
  int JobMaxTaskCount;         // largest number of entries of a job's task map
  kbool_t ResOvercommitSpecified[krlLAST]; // [0]: any overcommit factor given; [r]: factor of resource r given
  kbool_t ValidateVMGRes;      // offers to virtual machines also check generic resources

  // -- identity, host names, syslog, spool and key files (core: OS interface, files, key file)
  int UID;                     // the server's own user id; effective-uid switches return to it
  int GID;                     // the server's own group id
  KActionPolicyEnum OSCredLookup = kapBestEffort; // kapNever: no operating-system group lookups
  std::string FailedOSLookupUser;    // user of the last failed OS lookup; "" = none
  std::string FailedOSLookupUserMsg; // that lookup's message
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

  // -- identity and directories, shared with the OS interface and checksum units

  // -- settings tests point elsewhere (read by KSchedInitialize)
  std::string SysCfgFile;      // system-wide file naming the home directory; "" = "/etc/kuvo.cfg"
  std::string DefHomeDir;      // installation and fallback home directory; "" = "/opt/kuvo"

  // -- identity and version
  char Version[KMAX_NAME];     // release number, four dot-separated numbers
  char Revision[KMAX_NAME];    // revision text; empty
  char Changeset[KMAX_NAME];   // source changeset of the build (40 hexadecimal digits)
  char KFullRevision[KMAX_LINE]; // the full version banner line
  int PID;                     // process id at initialisation
  int UMask;                   // file-creation mask set at initialisation (octal 022)
  kbool_t IsServer;            // TRUE in the server process
  kbool_t IsClient;            // TRUE in client commands
  std::string LaunchDir;       // working directory at start-up; "" = unreadable

  // -- clock and calendar
  long StartTime;              // server start, epoch seconds
  struct timeval SchedTime;    // time of day at the start of the current iteration
  long GreenwichOffset;        // local offset from UTC, seconds (east positive)
  int Interval;                // length of the last iteration, hundredths of a second
  int Day, DayTime, WeekDay, Month, MonthDay, Quarter, Year; // calendar fields of Time
  long ClockSkew;              // allowed clock skew, seconds

  // -- mode, state and activity
  KSchedModeEnum SpecMode;     // mode asked for by the configuration; ksmNONE = none
  KSchedModeEnum ForceMode;    // mode forced by the command line; ksmNONE = none
  KRMSubTypeEnum EmulationMode; // resource-manager emulation; krmstNONE = none
  KSchedStateEnum State;       // scheduling state; kssmRunning by default
  std::string StateMAdmin;     // user who last changed State through KSchedSetState; "" = none
  long StateMTime;             // when State last changed; 0 = never
  KSchedStateEnum RestartState; // state to resume after a restart
  kbool_t UseCPRestartState;   // TRUE: RestartState is taken from the checkpoint
  long ResumeTime;             // when a pause ends; 0 = not timed
  KActivityEnum Activity;      // what the server is doing now
  long ActivityTime;           // when Activity began, seconds
  int ActivityCount[kacLAST];  // times each activity was entered
  long ActivityDuration[kacLAST]; // seconds spent in each activity
  std::string ActivityMsg;     // text describing the current activity; "" = none
  kbool_t DebugMode;           // TRUE when KUVODEBUG is set

  // -- iteration
  int StopIteration;           // iteration at which to stop; -1 = never
  int IgnoreToIteration;       // skip scheduling until this iteration; 0 = none
  long IgnoreToTime;           // skip scheduling until this time; 0 = none
  int MaxSleepIteration;       // iterations the client-service wait may be skipped
  int StepCount;               // iterations per single-step

  // -- network, sockets and message bus
  int ServerPort;              // client listener port
  int ClientUIPort;            // read-only user-interface port
  kbool_t ClientUIPortSet;     // TRUE when ClientUIPort was configured
  int HTTPServerPort;          // 0 = no HTTP service
  char ServerHost[KMAX_HOSTNAME]; // server host name; "" = this host
  char AltServerHost[KMAX_HOSTNAME]; // fall-back server host; "" = none
  int ClientMaxConnections;    // simultaneous client connections
  long SocketWaitTime;         // send and receive time-out, microseconds
  int SocketLingerVal;         // linger seconds; 0 = off
  std::string MessageQueueAddress; // message-bus address
  std::string MessageQueuePort;    // message-bus port
  std::string MessageDiagPort;     // message-bus diagnostics port
  bool MessageQueueConfigured = false; // a MESSAGEQUEUEADDRESS, -PORT or MESSAGEDIAGPORT line
                                       // was read; without one the bus binds no socket
  std::string PelluneKuvoHost;     // analytics feed address
  std::string PelluneKuvoPort;     // analytics feed port
  std::string PelluneKuvoReliabilityPort; // analytics reliability port
  std::string PelluneStoreDir;     // directory of the analytics message store
  int PelluneStoreSize;        // megabytes of the analytics message store
  kbool_t WikiEvents;          // Wiki resource managers send events
  int KWikiSubmitTimeout;      // seconds
  kbool_t WebServicesConfigured; // web services are in use
  kbool_t LocalQueueIsActive;  // TRUE when the internal job queue is active

  // -- directories and files
  char InstDir[KMAX_LINE];     // installation directory, ending in "/"
  char LogDir[KMAX_LINE];      // log directory, ending in "/" (may be the relative "log/")
  char LogFile[KMAX_LINE];     // log file name; "" until configured
  char CheckpointDir[KMAX_LINE]; // checkpoint directory; the first spool directory set
  char LockFile[KMAX_LINE];    // process lock file
  char ConfigFile[KMAX_LINE];  // main configuration file
  char WSFailOverFile[KMAX_LINE]; // web-services fail-over data
  char HALockFile[KMAX_LINE];  // high-availability lock file; "" = none
  std::string ServerPath;      // copy of PATH at start-up; "" = unset
  char MsgErrHeader[KMAX_NAME];  // "kuvo_ERROR"
  char MsgInfoHeader[KMAX_NAME]; // "kuvo_INFO"
  int LogFileMaxSize;          // bytes
  int LogFileRollDepth;        // rolled copies kept
  long SpoolDirKeepTime;       // seconds spool files are kept

  // -- intervals, purge times and counts (seconds unless stated)
  long MinRMPollInterval;
  long DeferTime;
  int DeferCount;              // defers before a job is held
  int DeferStartCount;         // start attempts before a job is deferred
  long JobPurgeTime;
  long JobCPurgeTime;
  long RsvCPurgeTime;
  long VMCPurgeTime;
  long VMStaleTime;
  khash_t *VMTable;            // virtual machines by id (kvm_t); owned by the VM tables; null = none
  khash_t *VMCompletedTable;   // completed virtual machines by id, kept until purged; null = none
  long NodeDownTime;
  long NodePurgeTime;
  int NodePurgeIteration;      // iterations; -1 = none
  long NodeIdlePurgeTime;
  long NodeFailureReserveTime;
  long NodeSyncDeadline;
  unsigned long FStatInitTime; // epoch s the node failure counters started; 0 = not yet (KNodePostUpdate)
  int TotalSystemProcs;        // configured processors of the nodes loaded so far (KNodePostLoad)
  long JobHMaxOverrun;
  long JobSMaxOverrun;
  long FreeTimeLookAheadDuration;
  long NonBlockingCacheInterval; // -1 = off
  long GEventTimeout;          // seconds an event stays on an object without a re-arm time
  kgevent_list_t GEventsList;  // generic events reported on the scheduler (KGEvent.h)
  long ARFDuration;
  long DefProvDuration;
  long MinProvDuration;
  long MinVMOpDelay;
  long JobRsvRetryInterval;
  long HALockCheckTime;
  long HALockUpdateTime;
  long MaxTrigCheckSingleTime; // milliseconds per trigger pass
  long MaxTrigCheckTotalTime;
  long MaxTrigCheckInterval;
  int TrigEvalLimit;           // trigger evaluations per iteration
  long AdminEventAggregationTime; // -1 = no aggregation
  long AggregateNodeActionsTime;
  long DynamicRMFailureWaitTime;
  long RMRetryTimeCap;
  long NodeIdlePowerThreshold;
  long NodeVMFeatureCheckTime;
  long NodeVMReqAttrCheckTime;

  // -- limits and policies
  int MaxRsvPerNode;
  kbool_t MaxRsvPerNodeReached; // TRUE once a node's reservation events overflowed a rebuild
  int JobMaxNodeCount;         // node table size, at most 1024, by default
  int JobDefNodeCount;         // the same by default
  int ResourceQueryDepth;
  int SingleJobMaxPreemptee;
  long MaxJobStartPerIteration;     // -1 = no limit
  long MaxPrioJobStartPerIteration; // -1 = no limit
  int MaxJobPreemptPerIteration;    // 0 = no limit
  int MinJobCounter;
  int MaxJobCounter;
  int MaxRecordedCJobID;
  int APIFailureThreshold;
  int MaxGreenStandbyPoolSize;
  double MaxOSCPULoad;
  double FutureVMLoadFactor;
  double PreemptPrioWeight;
  double PreemptRTimeWeight;
  long PreemptPrioMargin;      // added to the run priority of every active job; 0 = none
  int ReferenceProcSpeed;
  int DefaultRackSize;
  int DefaultJobOREnd;
  int VMCreateThrottle;        // -1 = none
  int VMMigrateThrottle;       // -1 = none
  int SharedPtIndex;           // -1 = none
  int TPSize;                  // client thread pool size; 0 lets start-up choose
  KPreemptPolicyEnum PreemptPolicy;
  KNodeAccessPolicyEnum DefaultNAccessPolicy;
  KNodeAffinityPolicyEnum NAffinityPolicy;
  KOExpSearchOrderEnum OESearchOrder;
  KFSTreeACLPolicyEnum FSTreeACLPolicy;
  KMissingDependencyActionEnum MissingDependencyAction;
  KJobMigratePolicyEnum JobMigratePolicy;
  KCalPeriodEnum SMatrixPeriod;
  kbitmap_t JobRejectPolicyBM; // bits of KJobRejectPolicyEnum
  kbitmap_t QOSRejectPolicyBM; // bits of KJobRejectPolicyEnum; empty = not configured
  kbitmap_t RecordEventList;   // bits of KRecordEventTypeEnum: events recorded
  kbitmap_t RealTimeDBObjects; // bits of KXMLOTypeEnum: objects exported in real time
  kbitmap_t Flags;             // bits of KSchedFlagEnum
  unsigned char AllocPartitionCleanup; // 0 none, 1 full, 2 other (KUVOPARCLEANUP)
  char TrustedCharList[KMAX_LINE];  // characters allowed in outside text
  char TrustedCharListX[KMAX_LINE]; // the stricter set
  char SubmitHosts[KMAX_SUBMITHOSTS + 1][KMAX_NAME]; // hosts allowed to submit; "" ends the list
  int CfgMem[KMAX_CFGMEM + 1]; // distinct configured node memory sizes (MB), ascending, -1 ends
  int MaxCfgMem;               // largest configured node memory seen (MB)

  // -- switches (1 by default)
  kbool_t EnableJobArrays, LoadAllJobCP, LimitedJobCP, SPVJobIsPreemptible, FilterCmdFile;
  kbool_t UseCPRsvNodeList, DisableUICompression, AggregateNodeActions, EnableImplicitStageOut;
  kbool_t EnableFastSpawn, EnableFastNativeRM, AllowVMMigration, VMTracking, GuaranteedPreemption;

  // -- switches (0 by default)
  kbool_t AdjustUtlRes, RMMsgIgnore, ShowMigratedJobsAsIdle, IgnoreRMDataStaging;
  kbool_t DisableRegExCaching, DontEnforcePeerJobLimits, DisplayProxyUserAsUser;
  kbool_t VMCalculateLoadByVMSum, CheckSuspendedJobPriority, IgnorePreempteePriority;
  kbool_t IgnoreLLMaxStarters, DisableExcHList, KDiagXmlJobNotes, RunVMOvercommitMigration;
  kbool_t RunVMConsolidationMigration, DisableTriggers, DisableJobFeasibilityCheck;
  kbool_t TrackSuspendedJobUsage, RecordEventToSyslog, ResumeOnFailedPreempt, QOSIsOptional;
  kbool_t IsPreemptTest;       // TRUE only while a preemptible-node range test runs
  kbool_t LimitedNodeCP;       // LIMITEDNODECP: no node record is saved (default off)
  kbool_t FullJobTrigCP;       // FULLJOBTRIGCP: shown in the configuration; saving job
                               // triggers still needs their "checkpoint" flag
                               // where the credential sets no limit (default off)

  // -- identifier counters
  int RsvCounter;              // next reservation number
  int RsvGroupCounter;         // next reservation group number
  int TrigCounter;             // next trigger number
  long EventCounter;           // next event record number
  unsigned int TransCounter;   // next reservation transaction number
  unsigned long TransactionIDCounter;
  long LastTransCommitted;     // -1 = none
  int NodeIDCounter, VMIDCounter, VCIDCounter;
  kuvoIDStorage idStorage;     // counters kept across restarts

  // -- administrators, priority-reservation counters, generic metrics
  kadmin_t Admin[KMAX_ADMINROLE]; // roles 1 to 5; entry 0 unused
  int QOSRsvCount[KMAX_QOSBUCKET]; // priority reservations per QoS in this pass
  int ParRsvCount[KMAX_PARBUCKET]; // priority reservations per partition in this pass
  int WattsGMetricIndex, PWattsGMetricIndex, TempGMetricIndex; // 0 = not yet created
  int CPUGMetricIndex, MEMGMetricIndex, IOGMetricIndex;        // 0 = not yet created

  // -- other objects (all borrowed from their tables; null = none)
  kpar_t *GP;                  // the global partition
  kjob_t *DefaultJ;            // the template job "DEFAULT"
  kgcred_t *DefaultU, *DefaultG, *DefaultA; // default user, group and account
  kqos_t *DefaultQ;            // default QoS
  kclass_t *DefaultC;          // default class
  kclass_t *RemapC;            // class that submissions are remapped from
  kjob_t *NTRJob;              // next-to-run job
  knode_t *GN;                 // the global node
  krm_t *NetworkRM, *DefStorageRM, *InfoRM; // network, default storage and information managers
  krm_t *InternalRM;           // borrowed from KRM: the internal queue "internal"; null = not yet made
  // -- resource-manager restore (rm: KRMInitialize.cpp)
  int ActiveLocalRMCount = 0;  // active compute managers counted by the restore; the query cycle zeroes it

  // -- node filters, dependencies, process figures
  klr_t IgnoreNodes;           // nodes to ignore; List, its names and Prefix owned by the record
  klr_t SpecNodes;             // nodes to consider exclusively; owned as IgnoreNodes
  int IgnoreNodesSlots;        // names IgnoreNodes.List has room for (terminator not counted)
  int SpecNodesSlots;          // names SpecNodes.List has room for (terminator not counted)
  std::vector<std::string> UnsupportedDependencies; // dependency types refused; empty = none
  long MicrosecondsPerClockTick; // 1,000,000 / clock ticks per second
  int ProcessorCount;          // online processors
  long LoadStartTime[KMAX_LOADPHASE]; // per-phase load accounting
  long LoadEndTime[KMAX_LOADPHASE];
  char Action[4][KMAX_LINE];   // programs of the action slots (administrator event, feedback, mail)

  // -- address list and test-mode journal
  kvaddress_t *AddrList;       // owned (tracked allocator): virtual host addresses; null = none
  int AddrListSize;            // entries allocated at AddrList
  char *TestModeBuffer;        // owned (tracked allocator): KMAX_TESTBUFFER bytes; null = unused
  int TestModeBufferSize;      // bytes at TestModeBuffer
  char *TBPtr;                 // write position in TestModeBuffer
  int TBSpace;                 // bytes left at TBPtr

  // -- start-up, main loop, clock and events (sys)
  // The per-type table registry, indexed by KXMLOTypeEnum; filled once by KSysInitialize.
  int Size[kxoLAST];           // bytes of one element
  int AS[kxoLAST];             // bytes reported for one object of a hash-table type; 0 = Size
  int A[kxoLAST];              // active objects, kept by the owners of the tables
  int Max[kxoLAST];            // largest number of objects seen
  char *SchedEnv;              // owned (tracked): the process environment, "entry;" each; null = none
  kdb_t *MDB;                  // borrowed: the main thread's database handle; null before start-up
  int DBIterationRetries;      // database retries made in this iteration; any thread, through std::atomic_ref
  ksocket_t *ServerS;          // owned: the client listening socket; null until the server starts
  ksocket_t *ServerSH;         // owned: the extension (HTTP) listening socket; null = none
  long ClientTimeout;          // client send/receive limit, seconds; 0 = the socket default
  long ClientConnectionTimeout; // client connect limit, seconds; 0 = the socket default
  KBaseProtocolEnum AccountingInterfaceProtocol; // ACCOUNTINGINTERFACEURL: kbpExec or kbpFile
  char AccountingInterfacePath[KMAX_LINE]; // program or file of the accounting interface; "" = none
  kbool_t ForceNodeReprovision; // FORCENODEREPROVISION
  long IntervalStart;          // KSched.Time when the current iteration began
  long RestartJobCount;        // restart once TotalJobQueryCount exceeds it; 0 = never
  long TotalJobQueryCount;     // jobs reported by resource-manager queries since start-up
  kbool_t EnvChanged;          // TRUE in iterations that refresh environment-derived data
  int ConfigSerialNumber;      // run-time configuration changes applied since start-up
  kbool_t ReadyForThreadedCommands; // the first scheduling pass is done: the pool may serve
  int LastTrigIndex;           // where the next trigger evaluation resumes
  int OLogLevel;               // log level to restore at OLogLevelIteration
  int OLogLevelIteration;      // iteration that ends a temporary log; 0 = none
  long CurrentFSInterval;      // start of the current fairshare interval; 0 = none yet
  long MountPointCheckInterval; // MOUNTPOINTCHECKINTERVAL, seconds; below 1 = no check
  double MountPointUsageThreshold; // MOUNTPOINTCHECKTHRESHOLD, fraction 0 to 1; 0 = no check
  ktrigstats_t TrigStats;      // trigger counters of this and the last iteration
  long Load5MDI[5][KMAX_LOADPHASE];   // per phase, milliseconds in the last five one-minute buckets
  long Load24HDI[24][KMAX_LOADPHASE]; // per phase, milliseconds in the last 24 one-hour buckets
  long Load5MStart;            // when minute bucket 0 began, epoch seconds
  long Load24HStart;           // when hour bucket 0 began, epoch seconds
  long Load5MD[KMAX_LOADPHASE];  // per phase, the sum of the minute buckets
  long Load24HD[KMAX_LOADPHASE]; // per phase, the sum of the hour buckets
  long LoadLastIteration[KMAX_LOADPHASE]; // per phase, milliseconds of the last iteration
  int TrackIdleJobRsvIndex;    // -1 = none
  kbool_t ExtendedJobTracking; // extended job tracking; off at start-up
  std::string PelluneEndPoint; // PELLUNEENDPOINT: the analytics endpoint; "" = none

  // -- sandboxes named by standing reservation flags (rsv KSRConfig)
  char PRsvSandboxRID[KMAX_NAME + 1]; // first standing reservation with ALLOWPRSV; "" = none
  char GridSandboxRID[KMAX_NAME + 1]; // first standing reservation with ALLOWGRID; "" = none


  // -- configuration text and private file (config)
  char *ConfigBuffer;          // owned (tracked): prepared text of the configuration file; null = not loaded
  char *PvtConfigBuffer;       // owned (tracked): prepared private text; secret: never log it; null = not loaded
  char PvtConfigFile[KMAX_LINE]; // path of the private file, remembered at its first load; "" = none
  std::string MongoUser;       // document-database user, from the private file
  std::string MongoPassword;   // document-database password, from the private file; secret
  std::string MessageQueueSecretKeyEnc; // message-bus key, from the private file; secret
  bool DefaultDropBadRequest;  // drop failing requests of peers without a record (CLIENTCFG[DEFAULT])

  // -- configuration lines, scheduler lines and the start-up load (config)
  char *DatBuffer;             // owned (tracked): raw text of the companion "kuvo.dat"; null = none
  int ConfigExitStatus;        // set by the start-up load when the configuration must stop the server; 0 = none
  knode_t *DefaultN;           // owned (new): the default node record "DEFAULT"; null before the load
  bool FSTreeConfigDetected;   // an FSTREE line was seen
  int FSTreeDepth;             // depth of the deepest fairshare-tree node (root 1); 0 = no tree
  unsigned char ParHasFSTree[KMAX_PAR]; // by partition slot: 1 = tree data of its own
  unsigned char ParamSpecified[KMAX_CFGPARAM]; // by KCfgParamEnum: 1 once the parameter was applied
  int ReqKDBType;              // KDBTypeEnum asked for by SCHEDCFG USEDATABASE; 0 (kdbNONE) = none
  kln_t *VarList;              // owned: named variables of the scheduler, payload the value text (owned)
  unsigned long RsvTimeDepth;  // seconds ahead that priority reservations are sought; 0 = no limit
  int RsvSearchAlgo;           // KRsvSearchAlgo index; 0 = default
  kbool_t SeekLong;            // RANGEEVALPOLICY LONGEST: range searches prefer the longest range
  kbool_t UseKuvoCTime;        // USEKUVOCTIME: completion times come from the scheduler
  kbool_t Reload;              // TRUE while the server reloads its state; the next scheduling pass clears it

  // -- command pipes and MUNGE checks (core)
  kbool_t ChildStdErrCheck;    // TRUE: "ERROR" in a command's error output fails the command
  kbool_t EnableUnMungeCredCheck; // TRUE: decoded MUNGE credentials must match the user table and the OS

  // -- sockets, framing and message security (kcom)
  char BindAddress[KMAX_LINE]; // dotted IPv4 address listening sockets bind to; "" = any
  kbool_t EnableEncryption;    // TRUE: SSS2 envelopes are rendered with large data compressed
  std::string UIBufferMsg;     // last reply-framing problem; "" = none; guarded by the socket layer
  int (*HTTPProcessF)(ksocket_t *S, char *Line); // serves an HTTP GET on the server port; null = none

  // -- partitions and object services
  char *RMIsGone;              // owned: removed resource managers, separated by ",", blanks, tabs
                               // or newlines; null = none
  void *T[kxoLAST];            // per object type: first element of its table (users, groups,
                               // accounts: the hash table); null = no table
  void *E[kxoLAST];            // per object type: last element of its table; null = no table
  kmb_t *MB;                   // owned: the scheduler's message list; null = none
  karray_t *TList;             // owned: triggers of the scheduler (ktrig_t pointers); null = none

  // -- server process (sys): command line, daemon, shutdown, HA lock, actions and events
  int ArgC;                    // words saved in ArgV by the first command-line pass
  kbool_t ForceBG;             // -b: detach also in interactive and debug mode
  kbool_t StrictConfigCheck;   // -e: strict start-up checks
  long RestartTime;            // -R: when the server restarts itself; 0 = never
  int LockFD;                  // descriptor holding the PID lock; 0 or less = none
  int HALockFD;                // descriptor of the HA lock file this process created; 0 or less = none
  kbool_t ServerStartedFromHA; // TRUE once this process found the HA lock held by a live owner
  KUIManagementPolicyEnum UIManagementPolicy; // UIMANAGEMENTPOLICY
  int UIChildPid;              // the running user-interface child; 0 = none
  long UIChildCTime;           // scheduler clock when it was forked; 0 = none
  kbool_t Shutdown;            // TRUE once a shutdown is requested; never cleared
  int ShutdownSigno;           // signal that requested it; 0 = an administrator or the clock
  kbool_t Recycle;             // the shutdown is a restart
  std::string ExitMsg;         // printed to standard error at exit; "" = none
  kbool_t InRecovery;          // TRUE after a fault restarted the server in recovery mode
  KRecoveryActionEnum RecoveryAction; // RECOVERYACTION; krecaNONE unless configured
  char MailFromAddr[KMAX_LINE]; // MAILFROMADDR; "" = "kuvoadmin"
  char DefaultMailDomain[KMAX_LINE]; // domain of administrators without an address; "" = "localhost"
  std::string MailProgramDefault; // program MAILPROGRAM "default" names; "" = "/usr/sbin/sendmail"
  kbool_t LocalEventReceived;  // a submission or reservation arrived since the last event check
  long RMEventAggregationTime; // JOBAGGREGATIONTIME, seconds events are gathered; 0 = none
  long RMJobAggregationTime;   // seconds after a job end before it is reported; 0 = as above
  long FirstEventReceivedTime; // first event of the current window; 0 = none
  long JobSubmitEventReceivedTime; // last job submission event; 0 = none
  long JobTermEventReceivedTime;   // last job termination event; 0 = none

  // -- listener and request queues (sys)
  katomiclong_t TransactionCount;        // entries waiting in the socket and job-action queues
  katomiclong_t HistMaxTransactionCount; // highest TransactionCount since start-up
  int HistMaxClientCount;      // highest counted client connections; KSUClientCountMutex

  // -- object transition queue and object cache (sys)
  int MaxCJPerUser;                // completed jobs of one user kept in the object cache; 0 = no limit
  std::string MongoServer;         // MONGOSERVER: document store host[:port]; "" = none
  std::string MongoReplicaSetName; // MONGOREPLICASETNAME; "" = none
  std::string MongoSSLMode;        // MONGOSSLMODE; "" = none
  std::string MongoSSLCAFile;      // MONGOSSLCAFILE; "" = none

  // -- scheduler parameters: server, checkpoint, logging, triggers, client service (sched parameters)
  kbool_t JobCTruncateNLCP;    // JOBCTRUNCATENLCP: completed jobs save a shortened node list
  long HAPollInterval;         // HAPOLLINTERVAL, seconds; 0 = not set
  kbool_t SideBySide;          // SIDEBYSIDE: another server may share this home
  kbool_t LogLevelOverride;    // LOGLEVELOVERRIDE
  int JobStartThreshold;       // JOBSTARTLOGLEVEL: log level of job-start diagnostics; 0 = none
  std::string TVarPrefix;      // INTERNALTVARPREFIX: prefix of internal trigger variables; "" = none
  kbitmap_t TrigPolicyFlags;   // TRIGFLAGS: bits of KTrigPolicyFlagEnum
  kbool_t RemoveTrigOutputFiles; // REMOVETRIGOUTPUTFILES
  kbool_t ForceTrigJobsIdle;   // FORCETRIGJOBSIDLE
  kbool_t DisableThresholdTrigs; // DISABLETHRESHOLDTRIGGERS
  double StatMaxThreshold;     // PROFILEGRANULARITY: 1 + granularity; 0 = not set
  double StatMinThreshold;     // PROFILEGRANULARITY: 1 - granularity; 0 = not set
  kbool_t StoreSubmission;     // STOREJOBSUBMISSION: submissions kept under StatDir/jobarchive
  kbool_t ReportProfileStatsAsChild; // REPORTPROFSTATSASCHILD
  kbool_t TrackUserIO;         // TRACKUSERIO
  kbool_t SocketExplicitNonBlock; // SOCKETEXPLICITNONBLOCK
  KSocketProtocolEnum DefaultKCSocketProtocol; // KCSOCKETPROTOCOL; kspNONE = the default
  kbool_t StrictProtocolCheck; // STRICTPROTOCOLCHECK
  char ClientSubmitFilter[KMAX_LINE]; // SUBMITFILTER: filter program of client submissions; "" = none
  char ServerSubmitFilter[KMAX_LINE]; // SERVERSUBMITFILTER: filter program run by the server; "" = none
  kbool_t RelToAbsPaths;       // RELATIVETOABSOLUTEPATHS
  kbitmap_t DisplayFlags;      // DISPLAYFLAGS: bits of KCDisplayEnum
  kbool_t CredDiscovery;       // CREDDISCOVERY
  kbool_t UseUserHash;         // USEUSERHASH
  char DefaultDomain[KMAX_NAME]; // DEFAULTDOMAIN, with its leading "."; "" = none

  // -- request processing (sys: KSysRequest.cpp)
  std::string UIBadRequestMsg; // why the last unreadable request failed; "" = none; main thread
  char UIBadRequestor[KMAX_NAME]; // host of that request ("???" when unknown); "" = none

  // -- client-service phase and requestor access (sys)
  kbool_t PeerConfigured;      // a peer scheduler is configured: the phase lasts at least 5 s
  long NextUIPhaseDuration;    // seconds that cap the next client-service phase; 0 = no cap
  kbool_t EnableHighThroughput; // ENABLEHIGHTHROUGHPUT: shorter pauses between service passes
  kbool_t UIDeadLineReached;   // the last client-service phase ran until its deadline
  kbool_t PeerTruncatedUICycle; // answered peer requests cut the current phase short

  // -- node table and node names (node)
  int NodeTableIndexHighWaterMark; // highest node-table slot filled since the table was allocated
  kbool_t ParBufOverflow;          // the partition table was full when a partition was needed
  // -- scheduler parameters: resource managers, peers and outside services (sched parameters)
  kbool_t ResendCancelCommand; // RESENDCANCEL: cancels are sent again until the job is gone
  kbool_t RemoteFailTransient; // REMOTEFAILTRANSIENT: peer start failures are not final
  char DefaultQMHost[KMAX_NAME]; // DEFAULTQMHOST: default queue-manager host; "" = none
  std::string PBSAccountingDir; // PBSACCOUNTINGDIR; "" = none
  char MAPServerHost[16][64];  // accounting-server hosts; the first "" ends the list
  long MAPServerTime[16];      // epoch seconds per accounting-server host; 0 = none
  kbool_t RavlenUseAPISubmit;  // RAVLENAPISUBMIT
  kbool_t ReportPeerStartInfo; // REPORTPEERSTARTINFO
  kbool_t DisableSlaveJobSubmit; // DISABLESLAVEJOBSUBMIT
  kbool_t UseKuvoJobID;        // USEKUVOJOBID: the server names jobs itself
  kbool_t UseDRMJID;           // some job's destination-RM id differs from its name (lookups try both)
  kbool_t EnableFastNodeRsv;   // ENABLEFASTNODERSV
  std::string WebServicesURL;  // WEBSERVICESURL; "" = none
  std::string AccountingInterfaceURL; // ACCOUNTINGINTERFACEURL as given; "" = none

  // -- scheduler parameters: job admission, credentials and classes (sched parameters)
  kbool_t AllowRootJobs, MustSpecifyAccount, EnforceAccountAccess, EnforceGRESAccess;
  kbool_t RejectInfeasibleJobs, RejectDuplicateJobs, DisableInteractiveJobs, ArrayJobParLock;
  kbool_t NoLocalUserEnv, DisableRequiredGResNone, UseJobRegEx;
  kqos_t *QOSDefaultOrder[KMAX_QOS + 1]; // QOSDEFAULTORDER: borrowed QoS records, null ends the list
  char DefaultClassList[KMAX_LINE]; // DEFAULTCLASSLIST: "[a][b]..."; "" = none
  kclass_t *FallBackClass;     // FALLBACKCLASS: borrowed from the class table; null = none
  kclass_t *RemapCList[KMAX_REMAPCLASS + 1]; // REMAPCLASSLIST: borrowed classes, null ends the list
  int DefaultJobOS;            // DEFAULTJOBOS: operating-system name index; 0 = none
  std::vector<std::string> IgnoreClasses, IgnoreUsers, IgnoreJobs; // IGNORE*: names ignored; empty = none
  std::vector<std::string> SpecClasses, SpecUsers, SpecJobs; // IGNORE* with "!": only these; empty = all
  std::vector<std::string> IgnQList; // PARIGNQUEUELIST: resource-manager queues ignored; empty = none
  int MaxEnvLen;               // MAXENVLEN: bytes of a job's environment; 0 = no limit
  std::string JobRemoveEnvVarList; // JOBREMOVEENVVARLIST; "" = none
  std::string SubmitEnvFileLocation; // SUBMITENVFILELOCATION; "" = none

  // -- scheduler parameters: job life cycle (sched parameters)
  kbool_t DisableBatchHolds, NoJobHoldNoResources, DontCancelInteractiveHJobs;
  kbool_t JobCPurgeTimeSpecified; // JOBCPURGETIME was configured
  kbool_t JobExtendStartWallTime, EnableFailureForPurgedJob, FileRequestIsJobCentric;
  kbool_t SoftPolicyActive;    // some soft limit differs from its hard limit
  kbool_t ProfilingIsEnabled;  // some credential collects profile statistics
  long MaxJobHoldTime;         // JOBMAXHOLDTIME, seconds; 0 = no limit
  double JobPercentOverrun;    // JOBMAXOVERRUN "<n>%": tolerance as a fraction of the limit; 0 = none
  KWCViolationActionEnum WCViolAction; // WCVIOLATIONACTION
  int ARFPolicy;               // JOBACTIONONNODEFAILURE: KARFPolicy index; 0 = none
  kbool_t ARFOnMasterTaskOnly; // the node-failure action applies to the master task's node only
  int JobFailRetryCount;       // JOBFAILRETRYCOUNT
  int JobCCodeFailSampleSize;  // JOBCCODEFAILSAMPLESIZE
  KDependFailPolicyEnum DependFailPolicy; // DEPENDFAILUREPOLICY
  KDeadlinePolicyEnum DeadlinePolicy;     // DEADLINEPOLICY
  double RequeueRecoveryRatio; // REQUEUERECOVERYRATIO
  long DefaultTaskMigrationDuration; // DEFAULTTASKMIGRATIONTIME, seconds

  // -- scheduler parameters: scheduling cycle, preemption, reservations, fairshare (sched parameters)
  int SerialJobPreemptSearchDepth; // PREEMPTSEARCHDEPTH
  long JobPreemptMaxActiveTime, JobPreemptMinActiveTime, JobPreemptCompletionTime; // seconds
  int JobMaxPreemptCount;      // JOBMAXPREEMPTCOUNT
  long MaxSuspendTime;         // MAXSUSPENDTIME, seconds
  kbool_t NoWaitPreemption, DisableSameQOSPreemption, EnableFSViolationPreemption;
  kbool_t EnableSPViolationPreemption, ForceRsvSubType, EnableJobEvalCheckStart;
  kbool_t PerPartitionScheduling, EnableHPAffinityScheduling, AlwaysApplyQOSLimitOverride;
  kbool_t OnDemandProvisioningEnabled; // jobs of a PROVISION QoS are provisioned even without an OS request
  kbool_t UseAnyPartitionPrio, FSTreeIsRequired, FSTreeUserIsRequired, FSRelativeUsage;
  kbool_t FSMostSpecificLimit;
  kbitmap_t DisableSameCredPreemptionBM; // DISABLESAMECREDPREEMPTION: bits of KAttrEnum
  KJobSchedEvalPolicyEnum JobSchedEvalPolicy; // ALWAYSEVALUATEALLJOBS
  KRsvAllocPolicyEnum DefaultRsvAllocPolicy;  // RSVREALLOCPOLICY
  KPolicyTypeEnum RsvLimitPolicy; // RSVLIMITPOLICY
  int MinPrioRsvSize;          // MINPRIORITYJOBRSVSIZE
  long MinDispatchTime;        // MINDISPATCHTIME, seconds
  std::string SpecEMsg[KMAX_SPECEMSG]; // configured messages; [1] invalid fairshare-tree placement

  // -- scheduler parameters: nodes, node sets, generic resources (sched parameters)
  kbool_t NodeNameCaseInsensitive, MapFeatureToPartition, AllowMultiReqNodeUse;
  kbool_t ManageTransparentVMs; // HIDEVIRTUALNODES transparent
  kbool_t TwoStageProvisioningEnabled; // provisioning managers stage compute nodes first
  // -- operating-system images and provisioning (IMAGECFG lines; node KNodeOS.cpp)
  std::vector<std::string> OSList; // OSLIST names, each once; empty = none
  std::vector<std::vector<std::string>> VMOSList; // empty, or KMAX_VMOSLIST sets of OS names:
                                   // [0] every OS usable in a VM, [i] the VM OSes OS i can host
  kbitmap_t VMOSListBM;            // OS indexes usable in a virtual machine
  int VMOSSize[KMAX_VMOSSIZE];     // MB by OS index: memory an image needs; [0] the default
  krm_t *ProvRM;                   // borrowed: the provisioning resource manager; null = none
  unsigned char **AResInfoAvail;   // per node-table slot null or one mark per generic-resource
                                   // registry slot: the manager reported that count; owned,
                                   // written by KSchedMarkAResReported; null = none
  int AResInfoRows;                // node slots AResInfoAvail holds; 0 = none
  int AResInfoCols;                // marks per row of AResInfoAvail; 0 = none
  std::string NodeIDFormat;    // NODEIDFORMAT; "" = none
  kbool_t NodeCatCredEnabled;  // NODECATCREDLIST was configured
  std::string NodeCatGroup[KMAX_NODECATGROUP]; // entries 1 to 26: credential names; "" = free
  kgcred_t *NodeCatU[KMAX_NODECATGROUP], *NodeCatG[KMAX_NODECATGROUP], *NodeCatA[KMAX_NODECATGROUP]; // borrowed
  kqos_t *NodeCatQ[KMAX_NODECATGROUP];   // borrowed
  kclass_t *NodeCatC[KMAX_NODECATGROUP]; // borrowed
  int NodeCatGroupIndex[kncLAST];        // by KNodeCatEnum: the group entry tracking it; 0 = none
  char NodeToJobAttrMap[KMAX_NODETOJOBATTR][KMAX_NAME]; // NODETOJOBATTRMAP: features reported on jobs; "" ends
  int NodeSetPlus;             // NODESETPLUS: KNodeSetPlusPolicyEnum
  kbool_t BFNSDelayJobs;       // TRUE once backfill failed to allocate a job's nodes
  std::vector<std::vector<std::string>> NestedNodeSet; // NESTEDNODESET: per level the feature names
  char NodeTypeFeatureHeader[KMAX_NAME];  // feature-name prefixes; "" = none
  char PartitionFeatureHeader[KMAX_NAME];
  char ProcSpeedFeatureHeader[KMAX_NAME];
  char RackFeatureHeader[KMAX_NAME];
  char SlotFeatureHeader[KMAX_NAME];

  // -- scheduler parameters: virtual machines, power, green pools (sched parameters)
  kbool_t MigrateToZeroLoadNodes, EnableVMDestroy, DisableVMDecisions, AssignVLANFeatures;
  kbool_t VMsAreStatic, EnableVMSwap;
  KVMStaleActionEnum VMStaleAction; // VMSTALEACTION
  std::string VMProvisionStatusReady; // VMPROVISIONSTATUSREADYVALUE; "" = none
  long NodeVMFeatureNextCheck; // epoch seconds of the next VM feature check; 0 = none
  long NodeVMReqAttrNextCheck; // epoch seconds of the next VM requirement check; 0 = none
  KCalPeriodEnum GreenPoolEvalInterval; // GREENPOOLEVALUATIONINTERVAL
  knprio_t *GreenPoolPriorityF; // owned: GREENPOOLPRIORITYF, freed with KNPrioFree; null = none
  kbool_t DesktopHarvestingEnabled; // a node watches keyboard activity
  kbool_t OnDemandGreenEnabled;     // a node has the OnDemand power policy
  kbool_t NodeProfilingIsEnabled;   // a node keeps profile statistics
  kbool_t DynamicNodeGResSpecified; // node checkpoints carry "GRES"

  // -- credential access
  katomiclong_t InHardPolicySchedulingCycle; // nonzero while the pass places jobs under hard policy
  kbool_t HPEnabledRsvExists; // some access list holds a hard-policy ("~") entry
  // -- read by the scheduler diagnostics (set by the scheduling cycle and the job layer)
  kbitmap_t FeatureGRes;       // by feature index: generic resources offered as node features that are on
  int JobStartPerIterationCounter;     // jobs started in the last iteration
  int TotalJobStartCounter;            // jobs started in earlier iterations
  int JobPreempteePerIterationCounter; // jobs preempted in the last iteration
  int TotalJobPreempteeCounter;        // jobs preempted in earlier iterations
  int JobPreemptorPerIterationCounter; // jobs that preempted others in the last iteration
  int TotalJobPreemptorCounter;        // jobs that preempted others in earlier iterations
  // Active preemptible jobs by QoS index (slot 0 also counts those without a QoS), for node
  // selection to tell whether preemptible nodes are worth looking for. Zeroed by each
  // resource-manager update (KAQPreempteeCountReset), raised by KQueueAddAJob.
  int QOSPreempteeCount[256];
  kbool_t SRsvIsActive;        // a system reservation blocks every node
  long MaxRsvDelay;            // seconds the longest job reservation was held back; 0 = none
  kbool_t NoJobMigrationMethod; // a job was submitted that no resource manager can take
  std::string JobMaxNodeCountOFOID; // first job refused by JOBMAXNODECOUNT; "" = none
  // -- next event of the client-service phase
  long NextSysEventTime; // epoch seconds of the next scheduled system event; 0 = none
  kbool_t GridSandboxExists; // an active reservation offers a grid sandbox; renewed every iteration
  // -- alloc
  kbool_t ResourcePrefIsActive; // node preferences are in use: allocation marks preferred nodes (knifIsPref)
  // -- rq: resource-manager query cycle (rm: KRMUpdate.cpp)
  char MinJobAName[KMAX_NAME]; // smallest array name of the jobs not active; "" = none
  kbool_t InitialLoad;         // TRUE while the first iteration loads from the managers
  char NodeIDBase[KMAX_NAME];  // leading letters of the first node's name; "" = none
  // -- jl
  krm_t *DefaultComputeNodeRM; // borrowed from KRM: manager whose nodes run the workload of
                               // jobs a workload manager sends; null = the job's node's manager
  // -- scheduler control (kschedctl)
  char APServerHost[16][KMAX_NAME]; // portal hosts that polled the status; "" = free slot
  long APServerTime[16];            // scheduler clock of each host's last poll
  long RMFailureTime;               // simulated resource-manager failures until then; 0 = none
  // -- simulation (sim)
  long TimeOffset;                  // seconds added to traced submit times to map them on the clock; 0 = none
};

// ---------------------------------------------------------------------------------------
// Nodes (node)
// ---------------------------------------------------------------------------------------

#define KMAX_RESTYPE 10 // resource types (KResourceTypeEnum) of per-resource arrays

// Resource types of per-resource arrays (names: KResourceType).
enum KResourceTypeEnum {
  krNONE = 0,
  krNode,
  krProc,
  krMem,
  krSwap,
  krDisk,
  krAMem,
  krASwap,
  krDProcs,
  krGRes,
  krLAST
};

// How a node's availability is judged per resource (names: KNAvailPolicy).
enum KResourceAvailabilityPolicyEnum {
  krapNONE = 0,
  krapCombined,
  krapDedicated,
  krapUtilized,
  krapLAST
};

// Per-generic-resource counts, one per registry slot (KGRes), with a cached total. An
// absent array reads as all zeros; slot 0 is never written. Owns its array: copies copy
// the counts.
struct ksnl_t {
  int *count = nullptr; // owned; KGRes.Size counts; null until the first count is set
  int size = 0;         // entries at count; 0 while absent
  int sum = 0;          // total of the counts

  ksnl_t() = default;
  ~ksnl_t();
  ksnl_t(const ksnl_t &rhs);
  ksnl_t &operator=(const ksnl_t &rhs);

  int Init();                         // absent/0/0 without freeing; SUCCESS
  int Free();                         // releases the array; absent/0/0; SUCCESS
  int Clear();                        // as Free
  int Alloc();                        // registry-capacity zeroed counts; FAILURE when out of memory
  int GetIndexCount(int Index) const; // 0 for an absent array or an index beyond it
  int SetCount(int Index, int Count); // allocates on first use; saturating sum; FAILURE for a bad index
  int GetSum() const;                 // the cached total
  int RefreshTotal();                 // recomputes the cached total; SUCCESS
  int GetDataSize() const;            // entries held; 0 while absent
  int Size() const;                   // registered names from slot 1, bounded by the entries held
  bool IsEmpty() const;               // absent, or every count 0
  int Copy(const ksnl_t &SrcN);       // deep copy; an empty source frees this one
  int HowManyFit(const ksnl_t *Avail, int *CPtr) const; // times this per-task vector fits Avail
  // Text form into String (emptied first); see KSNL.h for the three forms.
  int ToString(const ksnl_t *Second, const char *DString, std::string *String, int TC = 1) const;
};

// An amount of consumable resources; memory sizes in megabytes; -1 means all of the node's.
struct kcres_t {
  int Procs = 0;
  int Mem = 0;
  int Swap = 0;
  int Disk = 0;
  kbool_t GResSpecified = FALSE; // generic resources were given explicitly in the request
  ksnl_t GenericRes;             // generic-resource counts by registry slot
};

// What one job or reservation weighs against the policy limits, one count per limit kind
// (include/KPolicy.h). A fresh record counts nothing.
struct kpc_t {
  long Job = 0;      // 1 for a job or reservation
  long Node = 0;     // nodes
  long PE = 0;       // processor equivalents
  long Proc = 0;     // processors
  long PS = 0;       // processor-seconds (node-seconds for whole-node jobs, see KPCFromJob)
  long WC = 0;       // wall-clock seconds
  long Mem = 0;      // memory, MB
  long ArrayJob = 0; // 1 for an array job, else 0
  ksnl_t GRes;       // count per generic-resource slot, with its running sum
};

// Why a node cannot serve a requirement (names: KAllocRejType).
enum KAllocRejEnum {
  karNONE = 0, karAccount, karACL, karArch, karAMWait, karClass, karCorruption, karCPU,
  karData, karDependency, karDisk, karDynamicConfig, karEState, karFairShare, karFeatures,
  karGRes, karGroup, karHold, karHostList, karLocality, karMemory, karNodeCount, karNodePolicy,
  karNodeSet, karNoSubmit, karOpsys, karPartition, karPolicy, karPool, karPriority, karQOS,
  karReleaseTime, karRM, karState, karSwap, karSystemLimits, karTaskCount, karTime, karUser,
  karReqAttrs, karVM, karLAST
};

#define KMAX_RANGE 2048          // entries of a range list, its terminator included
#define KRANGE_INFINITY 2140000000UL // an end time that never comes

// One time range of a range list: a caller-owned array of KMAX_RANGE entries, sorted, not
// overlapping (touching allowed), boundaries inclusive; the first ETime of 0 ends the list.
struct krange_t {
  unsigned long STime; // epoch seconds
  unsigned long ETime; // epoch seconds; 0 ends the list; KRANGE_INFINITY = no end
  int TC;              // tasks available during the range
  int NC;              // nodes during the range
};

// Event kinds of a range event list.
enum KREEnum { kreNONE = 0, kreStart, kreEnd, kreInstant };

// One element of a range event list; elements are owned by the list head.
struct krl_t {
  long Time;            // epoch seconds
  unsigned short Type;  // KREEnum
  int TC;               // tasks; 0 in the lists built from two range lists
  krl_t *Next;          // owned; null ends the list
};

#define KMAX_FSYS 32 // file-system slots of a node

// A node's file systems; slots end at the first without a name.
struct kfsys_t {
  int BestFS = 0;                 // slot of the preferred file system
  char *Name[KMAX_FSYS] = {};     // owned names; null ends the list
  int RJCount[KMAX_FSYS] = {};    // reading jobs
  int WJCount[KMAX_FSYS] = {};    // writing jobs
  int OJCount[KMAX_FSYS] = {};    // other jobs
  int CSize[KMAX_FSYS] = {};      // configured size, MB
  int ASize[KMAX_FSYS] = {};      // available size, MB
  double CMaxIO[KMAX_FSYS] = {};  // configured I/O limit
  double AIO[KMAX_FSYS] = {};     // I/O in use
};

// One generic-metric requirement of a job requirement.
struct kgmreq_t {
  int GMIndex = 0;                // metric slot
  char GMVal[64] = {};            // value to compare with; "" = any reported value
  KCompEnum GMComp = kcmpNONE;    // comparison
};

// One entry of a node's operating-system list.
struct knodea_s {
  int AIndex;      // operating-system name index; 0 or less ends the list
  long CfgTime;    // seconds provisioning to this OS takes; 0 or less = not given
  kbitmap_t Flags;
  knodea_s *Next;
};

// Node attributes (names: KNodeAttr, the keys of NODECFG lines, node XML and checkpoint
// records, resource-manager reports and client node commands).
enum KNodeAttrEnum {
  knaNONE = 0, // "[NONE]"
  knaAccess = 1, // "ACCESS"
  knaAccountList = 2, // "ACCOUNTLIST"
  knaACL = 3, // "ACL"
  knaAvlGRes = 4, // "AGRES"
  knaAllocRes = 5, // "ALLOCRES"
  knaAllocURL = 6, // "ALLOCURL"
  knaArch = 7, // "ARCH"
  knaAvlClass = 8, // "AVLCLASS"
  knaAvlMemW = 9, // "AVLMEMWEIGHT"
  knaAvlProcW = 10, // "AVLPROCWEIGHT"
  knaAvlTime = 11, // "AVLTIME"
  knaCCodeFailure = 12, // "CCODEFAILURE"
  knaCCodeSample = 13, // "CCODESAMPLE"
  knaCfgClass = 14, // "CFGCLASS"
  knaCfgDiskW = 15, // "CFGDISKWEIGHT"
  knaCfgMemW = 16, // "CFGMEMWEIGHT"
  knaCfgProcW = 17, // "CFGPROCWEIGHT"
  knaCfgSwapW = 18, // "CFGSWAPWEIGHT"
  knaCfgGRes = 19, // "GRES"
  knaChargeRate = 20, // "CHARGERATE"
  knaClassList = 21, // "CLASSLIST"
  knaComment = 22, // "COMMENT"
  knaCPUClock = 23, // "CPUCLOCK"
  knaDedGRes = 24, // "DEDGRES"
  knaDynamicPriority = 25, // "DYNAMICPRIORITY"
  knaEnableProfiling = 26, // "ENABLEPROFILING"
  knaExtLoad = 27, // "EXTLOAD"
  knaFailure = 28, // "FAILURE"
  knaFeatures = 29, // "FEATURES"
  knaFlags = 30, // "FLAGS"
  knaGEvent = 31, // "GEVENT"
  knaGMetric = 32, // "GMETRIC"
  knaGroupList = 33, // "GROUPLIST"
  knaHopCount = 34, // "HOPCOUNT"
  knaHVType = 35, // "HVTYPE"
  knaIndex = 36, // "INDEX"
  knaIsDeleted = 37, // "ISDELETED"
  knaJobList = 38, // "JOBLIST"
  knaJPriorityAccess = 39, // "JOBPRIORITYACCESS"
  knaJTemplateList = 40, // "JTEMPLATELIST"
  knaKbdDetectPolicy = 41, // "KBDDETECTPOLICY"
  knaKbdIdleTime = 42, // "KBDIDLETIME"
  knaLastUpdateTime = 43, // "LASTUPDATETIME"
  knaLoad = 44, // "LOAD"
  knaLoadW = 45, // "LOADWEIGHT"
  knaLocation = 46, // "LOCATION"
  knaMaxJob = 47, // "MAXJOB"
  knaMaxJobPerAcct = 48, // "MAXJOBPERACCT"
  knaMaxJobPerGroup = 49, // "MAXJOBPERGROUP"
  knaMaxJobPerUser = 50, // "MAXJOBPERUSER"
  knaMaxLoad = 51, // "MAXLOAD"
  knaMaxPE = 52, // "MAXPE"
  knaMaxPEPerJob = 53, // "MAXPEPERJOB"
  knaMaxProc = 54, // "MAXPROC"
  knaMaxProcPerAcct = 55, // "MAXPROCPERACCT"
  knaMaxProcPerClass = 56, // "MAXPROCPERCLASS"
  knaMaxProcPerGroup = 57, // "MAXPROCPERGROUP"
  knaMaxProcPerUser = 58, // "MAXPROCPERUSER"
  knaMaxWatts = 59, // "MAXWATTS"
  knaMaxWCLimitPerJob = 60, // "MAXWCLIMITPERJOB"
  knaMessages = 61, // "MESSAGES"
  knaMinPreemptLoad = 62, // "MINPREEMPTLOAD"
  knaMinResumeKbdIdleTime = 63, // "MINRESUMEKBDIDLETIME"
  knaNetAddr = 64, // "NETADDR"
  knaNodeAvailPolicy = 65, // "NODEAVAILABILITYPOLICY"
  knaNodeID = 66, // "NODEID"
  knaNodeIndex = 67, // "NODEINDEX"
  knaNodeState = 68, // "NODESTATE"
  knaNodeSubState = 69, // "NODESUBSTATE"
  knaNodeType = 70, // "NODETYPE"
  knaOldMessages = 71, // "OLDMESSAGE"
  knaOperations = 72, // "OPERATIONS"
  knaOS = 73, // "OS"
  knaOSList = 74, // "OSLIST"
  knaResOvercommitFactor = 75, // "OVERCOMMIT"
  knaResOvercommitThreshold = 76, // "VMOCTHRESHOLD"
  knaOwner = 77, // "OWNER"
  knaPartition = 78, // "PARTITION"
  knaPowerIsEnabled = 79, // "POWER"
  knaPowerPolicy = 80, // "POWERPOLICY"
  knaPowerSelectState = 81, // "POWERSELECTSTATE"
  knaPowerState = 82, // "POWERSTATE"
  knaPreemptMaxCPULoad = 83, // "PREEMPTMAXCPULOAD"
  knaPreemptMinMemAvail = 84, // "PREEMPTMINMEMAVAIL"
  knaPreemptPolicy = 85, // "PREEMPTPOLICY"
  knaPrioF = 86, // "PRIORITYF"
  knaPriority = 87, // "PRIORITY"
  knaPrioW = 88, // "PRIOWEIGHT"
  knaProcSpeed = 89, // "PROCSPEED"
  knaProvData = 90, // "PROVDATA"
  knaProvRM = 91, // "PROVRM"
  knaQOSList = 92, // "QOSLIST"
  knaRack = 93, // "RACK"
  knaRADisk = 94, // "RADISK"
  knaRAMem = 95, // "RAMEM"
  knaRAProc = 96, // "RAPROC"
  knaRASwap = 97, // "RASWAP"
  knaRCDisk = 98, // "RCDISK"
  knaRCMem = 99, // "RCMEM"
  knaRCProc = 100, // "RCPROC"
  knaRCSwap = 101, // "RCSWAP"
  knaRDDisk = 102, // "RDDISK"
  knaRDMem = 103, // "RDMEM"
  knaRDProc = 104, // "RDPROC"
  knaRDSwap = 105, // "RDSWAP"
  knaRequestID = 106, // "REQUESTID"
  knaRsvCount = 107, // "RESCOUNT"
  knaRsvList = 108, // "RSVLIST"
  knaRMList = 109, // "RMACCESSLIST"
  knaRMMessage = 110, // "RMMESSAGE"
  knaRUMem = 111, // "RUMEM"
  knaSize = 112, // "SIZE"
  knaSlot = 113, // "SLOT"
  knaSpeed = 114, // "SPEED"
  knaSpeedW = 115, // "SPEEDWEIGHT"
  knaStatATime = 116, // "STATACTIVETIME"
  knaStatMTime = 117, // "STATMODIFYTIME"
  knaStatTTime = 118, // "STATTOTALTIME"
  knaStatUTime = 119, // "STATUPTIME"
  knaTaskCount = 120, // "TASKCOUNT"
  knaTrigger = 121, // "TRIGGER"
  knaTTL = 122, // "TTL"
  knaUsageW = 123, // "USAGEWEIGHT"
  knaUserList = 124, // "USERLIST"
  knaVariables = 125, // "VARIABLE"
  knaVMOSList = 126, // "VMOSLIST"
  knaVarAttr = 127, // "VARATTR"
  knaLAST = 128
};

// Internal node flags (bits of knode_t::IFlags); the values the checkpoint reads so far.
enum KNodeIFlagEnum {
  knifNONE = 0,
  knifLoadedFromCP,    // read from the checkpoint
  knifVMEnabled,       // may host virtual machines
  knifRMReportsWatts,  // a resource manager reports the power drawn
  knifRMReportsPower,  // a resource manager reports the power state
  knifPurge,           // removed at the end of the iteration
  knifMemOverride,     // configured memory overrides the reported one
  knifSwapOverride,    // configured swap overrides the reported one
  knifCanModifyOS,     // the operating system may be changed
  knifCanModifyPower,  // the power state may be changed
  knifIsVM,            // a virtual machine
  knifKbdDrainActive,  // drained for keyboard activity
  knifIsPref,          // preferred for the job being placed
  knifIsNew,           // added in this iteration
  knifIsDeleted,       // removed; no longer saved
  knifSrcVMMigrate,    // source of a virtual-machine migration
  knifMultiComputeRM,  // reported by more than one compute manager
  knifRMClassUpdate,   // classes reported by a resource manager
  knifRMDetected,      // a resource manager reports the node; it writes its own checkpoint record
  knifRTableFull,      // its reservation table is full
  knifIsTemp,          // a temporary record, never a partition member
  knifLAST
};

// Administrative node flags (bits of knode_t::Flags; names: KNodeFlags).
enum KNodeFlagEnum {
  knfNONE = 0,
  knfGlobalVars,     // "globalvars"
  knfNoVMMigrations, // "novmmigrations"
  knfNoIdlePurge,    // "noidlepurge"
  knfLAST
};

// Power states (names: KPowerState).
enum KPowerStateEnum { kpowNONE = 0, kpowOff, kpowOn, kpowLAST };

// Power policies (names: KPowerPolicy).
enum KPowerPolicyEnum { kpowpNONE = 0, kpowpGreen, kpowpOnDemand, kpowpStatic, kpowpLAST };

// Keyboard-activity policies (names: KNodeKbdDetectPolicy).
enum KNodeKbdDetectPolicyEnum { knkdpNONE = 0, knkdpDrain, knkdpPreempt, knkdpLAST };

// A node's generic-metric values, made on first use (KNodeInitXLoad); owned by the node.
struct kxload_t {
  kgmetric_t **GMetric = nullptr; // owned: one record per generic-metric slot (KGMetricCreate)
  kbitmap_t RMSetBM;              // resource managers that set metrics of the node
  // Set through KXLoadSetRMBit: the record is in the count of reporting records (KNodeXLoad.h).
  bool RMCounted = false;
  bool OnNode = false; // made for a node (KNodeInitXLoad, KXLoadCopy): its destroy is counted
};

// Per-credential limits and preemption settings of a node; made zeroed on first use.
struct knpolicy_t {
  int MaxJobPerUser = 0, MaxProcPerUser = 0, MaxJobPerGroup = 0, MaxProcPerGroup = 0;
  int MaxProcPerClass = 0;
  double MaxPEPerJob = 0.0;      // processor equivalents; a "%" value is stored as a fraction
  KPreemptPolicyEnum PreemptPolicy = (KPreemptPolicyEnum)0;
  int MaxProcPerJob = 0;
  double PreemptMaxCPULoad = 0.0, PreemptMinMemAvail = 0.0;
};

// Usage and hard limits of a node by KActivePolicyTypeEnum.
struct knode_limits_t {
  unsigned long Usage[10] = {};
  long HLimit[10] = {}; // 0 = no limit
};

// Node states (names: KNodeState).
enum KNodeStateEnum {
  knsNONE = 0, // "NONE"
  knsNone,     // "None"
  knsDown,     // "Down"
  knsIdle,     // "Idle"
  knsBusy,     // "Busy"
  knsActive,   // "Running"
  knsDrained,  // "Drained"
  knsDraining, // "Draining"
  knsFlush,    // "Flush"
  knsReserved, // "Reserved"
  knsUnknown,  // "Unknown"
  knsUp,       // "Up"
  knsLAST
};

// A node's affinity for a job or reservation (names: KAffinityType).
enum KNodeAffinityTypeEnum {
  knmUnavailable = 0,  // "unavailable"
  knmRequired,         // "required"
  knmPositiveAffinity, // "positive"
  knmNeutralAffinity,  // "neutral"
  knmNegativeAffinity, // "negative"
  knmPreemptible,      // "preemptible"
  knmNONE              // "[NONE]"
};

// Kinds of nodes (names: KNodeResourceType).
enum KNodeResourceTypeEnum {
  knrtNONE = 0,
  knrtCompute, // "Compute"
  knrtNetwork, // "Network"
  knrtStorage, // "Storage"
  knrtLicense, // "License"
  knrtLAST
};

// Why a dynamic node is retired (texts: KDNRetireReason).
enum KDynamicNodeRetireReasonEnum {
  kdnrrNONE = 0,
  kdnrrTTLExpired, // "node removed due to expired TTL"
  kdnrrAWOL,       // "node removed because the RM did not report it in the cluster query"
  kdnrrDeleted,    // "node removed by knodectl -d"
  kdnrrLAST
};

// How a node leaves the table (names: KNodeDestroyPolicy).
enum KNodeDestroyPolicyEnum {
  kndpNONE = 0,
  kndpAdmin, // "ADMIN"
  kndpDrain, // "DRAIN"
  kndpHard,  // "HARD"
  kndpSoft,  // "SOFT"
  kndpLAST
};

struct krsv_t;

// One reservation event of a node: the start or the end of a reservation's hold on it. Events
// in a list (a node's RE, the global KRE) are allocated one by one and owned by the list;
// whoever erases one deletes it. Flat arrays of events end with one whose Type is 0.
struct kre_t {
  long Time = 0;               // epoch seconds of the event; its key in the list
  short Type = 0;              // kreStart (1): the hold begins; kreEnd (2): it ends; 0 = none
  int TC = 0;                  // tasks the reservation holds on the node
  kcres_t BRes;                // resources blocked per task (the reservation's DRes)
  unsigned char HasCachedRsv = 0; // TRUE when CachedRsv holds the reservation
  krsv_t *CachedRsv = nullptr; // borrowed; counted in its CacheRefCount; null = not cached
  char RsvName[KMAX_NAME + 1] = {}; // reservation name, the whole 64 characters
};

// A list of reservation events by time; equal times keep their insertion order. Owns the
// events it holds.
typedef std::multimap<long, kre_t *> RsvEventList;

#define KMAX_NODE_RM 32 // resource managers a node keeps a state and a message for

// Usage statistics of a node or of one of its profile intervals. Owns StatXLoad and the
// three resource lists; the interval array IStat belongs to the profile code as in kust_t.
// A copy gets its own StatXLoad and lists and no interval array; a move takes both.
struct knust_t {
  int Index = 0;            // slot in the owner's interval array
  KXMLOTypeEnum OType{};    // object type of the owner
  unsigned long StartTime = 0; // start of the period
  long Duration = 0;        // interval length, seconds
  int IterationCount = 0;   // iterations accounted
  KNodeCatEnum SCat{};      // category as the scheduler assesses it
  KNodeCatEnum RCat{};      // category as the resource manager reports it
  KNodeCatEnum Cat{};       // current category
  int AProc = 0;            // available processors
  int CProc = 0;            // configured processors
  int DProc = 0;            // dedicated processors
  KNodeStateEnum NState{};  // node state
  int CPUFreq = 0;          // current CPU clock, MHz; 15 and below = unset
  int CPUMinFreq = 0;       // minimum CPU clock; same rule
  int CPUMaxFreq = 0;       // maximum CPU clock; same rule
  double CPULoad = 0;       // CPU load
  double MaxCPULoad = 0;    // highest CPU load of the period
  double MinCPULoad = 0;    // lowest CPU load of the period
  int UMem = 0;             // memory in use, MB
  int MaxMem = 0;           // highest memory in use
  int MinMem = 0;           // lowest memory in use
  int StartJC = 0;          // jobs started on the node
  int FailureJC = 0;        // jobs that failed on the node
  unsigned long Queuetime = 0; // queue times of jobs started on the node, summed
  double XFactor = 0;       // expansion factors, summed
  ksnl_t CGRes;             // configured generic resources
  ksnl_t AGRes;             // available generic resources
  ksnl_t DGRes;             // dedicated generic resources
  double *StatXLoad = nullptr; // owned; one value per generic-metric slot; null = none
  unsigned char IsProfile = 0; // TRUE on a profile-interval record
  int IStatCount = 0;       // intervals in use; on element 0 of an array also its capacity
  knust_t **IStat = nullptr;   // owned (profile code); interval records; null = none
  unsigned long FCurrentTime = 0; // start of the current 900-second failure slot
  int FCount[16] = {};      // node failures in windows of 2^i slots
  int OFCount[16] = {};     // the counts of the previous window of each length
  int SuccessiveJobFailures = 0; // consecutive job failures

  knust_t() = default;
  ~knust_t();
  knust_t(const knust_t &Src);
  knust_t &operator=(const knust_t &Src);
  knust_t(knust_t &&Src) noexcept;
  knust_t &operator=(knust_t &&Src) noexcept;

  // As kust_t::InitXLoad.
  int InitXLoad();
};

// The jobs on a node: job name -> tasks, in name order, as a std::map whose every change of
// content takes a new stamp, so that one record's map read at two times under one stamp
// holds the same entries (the cluster pass keeps what it last made of each map by it).
// The cluster pass's job-map check (per slot, up to 16 entries) and the access-policy lines
// (per slot, up to 14 job records) skip the map while its stamp is the one they kept.
// Entries are read through const iterators; every change goes through the members below.
struct kjobmap_t {
  using map_type = std::map<std::string, int>;
  using value_type = map_type::value_type;
  using const_iterator = map_type::const_iterator;
  using iterator = const_iterator;

  kjobmap_t() = default;
  kjobmap_t(const kjobmap_t &) = default;            // the same entries under the same stamp
  kjobmap_t &operator=(const kjobmap_t &) = default;
  kjobmap_t(kjobmap_t &&O) noexcept : M(std::move(O.M)), S(O.S) { O.Emptied(); }
  kjobmap_t &operator=(kjobmap_t &&O) noexcept
  {
    if (this != &O) {
      M = std::move(O.M);
      S = O.S;
      O.Emptied();
    }
    return *this;
  }
  ~kjobmap_t() = default;

  const_iterator begin() const { return M.begin(); }
  const_iterator end() const { return M.end(); }
  size_t size() const { return M.size(); }
  bool empty() const { return M.empty(); }
  const_iterator find(const std::string &K) const { return M.find(K); }
  size_t count(const std::string &K) const { return M.count(K); }
  const int &at(const std::string &K) const { return M.at(K); }
  // N.B. takes a new stamp even when only reading: read through find, at or count.
  int &operator[](const std::string &K)
  {
    Touch();
    return M[K];
  }
  template <class... A> std::pair<const_iterator, bool> emplace(A &&...Args)
  {
    auto R = M.emplace(std::forward<A>(Args)...);
    if (R.second)
      Touch();
    return R;
  }
  size_t erase(const std::string &K)
  {
    const size_t R = M.erase(K);
    if (R != 0)
      Touch();
    return R;
  }
  void clear()
  {
    if (M.empty())
      return;
    M.clear();
    Touch();
  }
  // 0 while the map was never changed; else a value no other change of any map took.
  unsigned long Stamp() const { return S; }

 private:
  void Touch() { S = Seq.fetch_add(1, std::memory_order_relaxed) + 1; }
  // A map moved from is left empty under a stamp of its own.
  void Emptied()
  {
    M.clear();
    Touch();
  }
  static inline std::atomic<unsigned long> Seq{0}; // the last stamp taken
  map_type M;
  unsigned long S = 0;
};

struct knode_t {
  char Name[KMAX_NAME + 1]; // node name, at most 64 characters
  std::string FullName;     // fully qualified name reported by a resource manager; "" = none
  unsigned long CTime = 0, ATime = 0, MTime = 0; // created, last active, last modified (epoch s)
  int MIteration = -1;      // iteration a resource manager last reported the node; -1 = never
  unsigned long StateMTime = 0; // epoch seconds of the last change of State
  int Index;            // slot in the node table
  karray_t *T;          // owned: triggers of the node (ktrig_t pointers); null = none
  struct kmb_t *MB;     // owned: message list; null = none
  kbitmap_t IFlags;     // KNodeIFlagEnum bits
  KNodeStateEnum State; // current state
  KNodeStateEnum EState = knsNONE;    // expected state after the scheduler's own actions
  KNodeStateEnum SpecState = knsNONE; // state set by an administrator; Flush and Drained pin it
  KNodeStateEnum OldState = knsNONE;  // previous state
  KNodeStateEnum RMState[KMAX_NODE_RM] = {}; // state as each resource manager reports it
  kcres_t CRes;         // configured resources
  kcres_t ARes;         // available resources as reported
  kcres_t DRes;         // resources dedicated to active jobs; Procs below 0 = not known
  int TaskCount;        // tasks running on the node
  int EProcCount;       // processors of the tasks booked onto the node by job usage roll-ups
  kbitmap_t FeatureBM;  // node features
  kbitmap_t Classes;    // classes the node serves
  krm_t *RM;            // borrowed: the resource manager that reports the node; null = none
  krm_t *RMList[KMAX_NODE_RM + 1] = {}; // borrowed: managers reporting the node, null-ended
  int PtIndex;          // partition slot; 0 = in no named partition
  KNodeResourceTypeEnum ResourceType; // kind of node; knrtNONE counts as compute
  int NodeIndex = -1;   // number read from the name; -1 = none
  int RackIndex = -1;   // rack of the system grid (1..400); -1 = not placed
  int SlotIndex = -1;   // slot in that rack (1..100); -1 = not placed
  int SlotsUsed = 0;    // rack slots the node occupies
  std::string NodeType; // node type; "" = none
  unsigned char ProfilingEnabled = 2; // 0 false, 1 true, 2 not set (the template node decides)
  unsigned char PowerIsEnabled = 2;   // same three values
  RsvEventList RE;                    // owned events: reservation events by time
  kjobmap_t JMap;                     // jobs on the node: name -> tasks
  std::map<std::string, int> RMap;    // reservations on the node: name -> tasks
  int VMCount = 0;                    // virtual machines hosted on the node
  std::vector<int> JobCCodeFailureCount; // five counters when samples are configured; else empty
  std::vector<int> JobCCodeSampleCount;  // as JobCCodeFailureCount
  std::string RequestID; // request id of a dynamic node; "" = none
  unsigned long TTL = 0; // expiry (epoch s) of a dynamic node; 0 = not dynamic
  // -- status checks and keyboard harvesting (KNodeStatus.cpp)
  KNodeStateEnum LastIterationState = knsNONE; // State at the previous status check; NONE = not checked yet
  unsigned long SyncDeadLine = 0; // epoch s after which a differing EState is given up; 0 = none
  std::string KbdSuspendedJobList; // comma-separated jobs suspended for keyboard activity; "" = none
  double MaxLoad;       // load above which the node counts as busy; 0 = no limit
  std::vector<double> ResOvercommitFactor;    // by KResLimitTypeEnum; empty = none configured
  std::vector<double> ResOvercommitThreshold; // by KResLimitTypeEnum; empty = none configured
  std::vector<double> GMetricOvercommitThreshold; // by generic-metric slot; empty = none
  // -- capacity, overcommit and aggregates
  kcres_t *RealRes = nullptr; // owned: reported amounts kept apart from overcommitted CRes; null = none
  kcres_t URes;               // resources in use as reported
  kcres_t *XRes = nullptr;    // owned: resources used outside the scheduler's jobs, made by a
                              // driver on demand; freed by KNodeDestroy; null = none
  KResourceAvailabilityPolicyEnum NAvailPolicy[KMAX_RESTYPE] = {}; // by KResourceTypeEnum; 0 = inherit
  kfsys_t *FSys = nullptr;    // owned: file systems; null = none (disk then read from the vectors)
  kln_t *VMList = nullptr;    // owned list; entries borrow kvm_t records (Ptr); null = none
  kgevent_list_t *GEventsList = nullptr; // owned: generic events on the node; null = none
  kln_t *Action = nullptr;    // owned action table: names of system jobs working on the node
  double Load = 0.0;          // current load
  double Speed = 0.0;         // relative machine speed
  int ProcSpeed = 0;          // processor speed
  double ChargeRate = 0.0;    // charge rate; 0 = the partition's default
  int Priority = 0;           // configured node priority
  int PrioritySet = 0;        // 1 once Priority was set
  int HopCount = 0;           // network hop count; only ever raised
  // -- attributes, features, extended load
  kxload_t *XLoad = nullptr; // owned generic-metric values (KNodeInitXLoad); null = none
  kbitmap_t Flags;           // KNodeFlagEnum bits
  kbitmap_t RMFBM;           // features reported by resource managers
  kbitmap_t CFGFBM;          // features given by configuration
  kbitmap_t UIFBM;           // custom features set by clients
  kbitmap_t RMAOBM;          // KNodeAttrEnum bits a resource manager reports and owns
  KPowerStateEnum PowerState = kpowNONE, PowerSelectState = kpowNONE; // now and requested
  KPowerPolicyEnum PowerPolicy = kpowpNONE;
  std::string SubState;      // resource-manager sub-state; "" = none
  std::string LastSubState;  // last non-empty sub-state reported; "" = none
  unsigned long LastSubStateMTime = 0; // epoch seconds LastSubState last changed; 0 = never
  int Arch = 0;              // architecture name index (KAList row keArch); 0 = none
  int ActiveOS = 0, NextOS = 0; // operating-system name indexes (row keOpsys); 0 = none
  unsigned long LastOSModRequestTime = 0; // epoch seconds of the last OS change request
  int LastOSModIteration = 0; // scheduling iteration of the last completed OS change
  knodea_s *OSList = nullptr;   // owned OS list, ended by AIndex 0; null = none
  knodea_s *VMOSList = nullptr; // owned OS list of hosted virtual machines; null = none
  std::string HypervisorType;   // "" = none
  unsigned long STTime = 0, SUTime = 0, SATime = 0; // statistics: total, up, active seconds
  krm_t *ProvRM = nullptr;   // borrowed: provisioning resource manager; null = none
  long KbdIdleTime = 0;      // keyboard idle time, seconds
  KNodeKbdDetectPolicyEnum KbdDetectPolicy = knkdpNONE;
  long MinResumeKbdIdleTime = -1; // idle seconds before suspended work resumes
  double MinPreemptLoad = -1.0;   // load above which preemption is considered
  knode_limits_t AP;         // usage and hard limits by KActivePolicyTypeEnum
  knpolicy_t *NP = nullptr;  // owned per-credential limits; null until first needed
  knprio_t *P = nullptr;     // owned node priority function (KNPrioFree); null = none
  std::string Message;       // old-style message; "" = none
  std::string RMMsg[KMAX_NODE_RM]; // by manager table index: its last message; "" = none
  unsigned char RMMsgNew[KMAX_NODE_RM] = {}; // by manager table index: 1 when RMMsg changed in the latest report
  std::map<std::string, std::string> Variables; // name -> value ("" = no value)
  std::multimap<std::string, std::string> AttrList; // generic-resource attributes and labels
  std::vector<std::string> AllocRes; // allocated-resource names
  KNodeAccessPolicyEnum SpecNAPolicy = knacNONE, EffNAPolicy = knacNONE;
  std::string NetAddr;       // network address; "" = none
  char Location[10] = "";    // location text, at most 9 characters
  std::string CPUClock;      // CPU clock setting as text; "" = not set
  // -- per-iteration resource-manager report (rm: KRMNode.cpp)
  int SuspendedJCount = 0;   // suspended jobs counted in this iteration's report; reset by the pre-hooks

  // When the thread generic resource is registered and the node has configured threads,
  // raises DRes.Procs to CRes.Procs minus the available threads; the new value, or 0 when
  // this does not apply (node KNodeOC.cpp).
  int UpdateNUMAStatus();

  // credential access
  kcred_t Cred{}; // the node's owner credentials (borrowed U, G, A, C, Q) and access list

  knust_t Stat; // usage statistics and profile of the node

  kln_t *ParentVCs = nullptr; // owned list: container name -> borrowed kvc_t holding the node
};

// One entry of a node list: a node and its task count. A null node ends the list.
struct knalloc_old_t {
  knode_t *N; // borrowed from the node table; null = the end of the list
  int TC;     // tasks on N; 0 in the terminator
};

// -- apol
// One entry of a node-priority sort table: a node, its task count and its priority.
struct knpri_t {
  knode_t *N;  // borrowed from the node table; null ends a table
  int TC;      // tasks the node offers
  double Prio; // allocation priority; higher sorts first in descending order
};

// A node list of (node, task count) pairs. The length is the index of the first entry with
// a null node; entries after it may hold stale values. Empty: no array, no capacity, a null
// first node or a first task count of 0. Copies get their own array (the source's capacity
// plus one); main thread only.
struct knl_t {
  knalloc_old_t *Array = nullptr; // owned; Size entries; null until the first growth
  int Size = 0;                   // entries allocated (capacity), not the number of nodes

  knl_t() = default;
  ~knl_t() { std::free(Array); }
  knl_t(const knl_t &Src) { Copy(Src); }
  knl_t &operator=(const knl_t &Src)
  {
    Copy(Src);
    return *this;
  }
  // Empties String and writes the entries from index 0 with SDelim (null: ",") between
  // them, stopping at the capacity, the terminator or an entry after the first with count 0.
  // ShowTC 0: names only; 1: "name:count" with count x Multiplier (<= 0 counts as 1); other:
  // ":count" only where the count exceeds 1. A PrefixD other than '\0' found in a name cuts
  // the name to the part after its first occurrence. SUCCESS (core KNL.cpp).
  int ToString(int ShowTC, const char *SDelim, char PrefixD, int Multiplier,
               std::string &String) const;
  // Makes this list a copy of Src; copying a list onto itself does nothing. Without memory
  // the list is left without an array.
  void Copy(const knl_t &Src)
  {
    if (this == &Src)
      return;
    std::free(Array);
    Array = nullptr;
    Size = 0;
    if (Src.Array == nullptr || Src.Size <= 0)
      return;
    Array = static_cast<knalloc_old_t *>(std::calloc(Src.Size + 1, sizeof(knalloc_old_t)));
    if (Array == nullptr)
      return;
    Size = Src.Size + 1;
    for (int I = 0; I < Src.Size && Src.Array[I].N != nullptr; I++)
      Array[I] = Src.Array[I];
  }
};


// A flat copy of a node handed to the object cache (KNodeTransition, KOExportTransition):
// values and owned strings only, so other threads read it without the node table. Owned by
// whoever holds it; released with KNodeTransitionFree. Never changed once queued. A text
// field left empty means "not set".
struct ktransnode_t {
  char Name[KMAX_NAME] = {};        // node name, cut to 63 characters; the cache key
  int Index = 0;                    // slot in the node table
  KNodeStateEnum State = knsNONE;
  std::string OperatingSystem;      // name of the active operating system
  int ConfiguredProcessors = 0, AvailableProcessors = 0;
  int AvailableDisk = 0, ConfiguredDisk = 0;
  int AvailableSwap = 0, ConfiguredSwap = 0;
  int ConfiguredMemory = 0, AvailableMemory = 0; // AvailableMemory may be negative
  std::string Architecture;
  std::string AvailGRes, ConfigGRes, DedGRes; // "name=count" items joined by ";"
  std::string AvailClasses, ConfigClasses;
  double ChargeRate = 0.0;
  double DynamicPriority = 0.0;
  unsigned char EnableProfiling = 2; // 0 false, 1 true, 2 not set
  std::string Features, Flags;
  int HopCount = 0;
  int NodeIndex = 0;
  std::string HypervisorType;
  unsigned char IsDeleted = 0;
  unsigned char IsDynamic = 0;       // not filled; always 0
  std::string JobList;
  long LastUpdateTime = 0;           // epoch seconds
  double LoadAvg = 0.0, MaxLoad = 0.0;
  int MaxJob = 0, MaxJobPerUser = 0, MaxProc = 0, MaxProcPerUser = 0;
  std::string Messages;              // XML text of the node's messages
  std::string OldMessages;
  std::string NetworkAddress, Location, NodeSubState, Operations, OSList, Owner;
  std::string ResOvercommitFactor, ResOvercommitThreshold;
  std::string Partition;
  unsigned char PowerIsEnabled = 2;  // 0 false, 1 true, 2 not set
  int PowerPolicy = 0, PowerSelectState = 0, PowerState = 0; // power enumerations; 0 = none
  int Priority = 0;
  std::string PriorityFunction;
  int ProcessorSpeed = 0;
  std::string ProvisioningData;
  int ReservationCount = 0;
  std::string ResourceManagerList;
  int Size = 0;                      // rack slots used
  double Speed = 0.0, SpeedWeight = 0.0;
  long TotalNodeActiveTime = 0, LastModifyTime = 0, TotalTimeTracked = 0, TotalNodeUpTime = 0;
  int TaskCount = 0;
  int Rack = -1, Slot = -1;
  struct kxml_t *Variables = nullptr; // owned "Variables" element; null = none
  std::string AttrList, ReservationList, GMetric, GEvents, ACL, VMOSList;
  std::string BSON;                  // prepared document-store text; "" = none
  std::string RequestID;
  unsigned long TTL = 0;
  // Object cache bookkeeping, no part of the copy (KCacheWriteNode): which of its times follow
  // the node clock (ClockUpdate, ClockModify; a producer hands only ClockModify here) and the
  // cache's count of node clocks when it was stored.
  static constexpr unsigned char ClockUpdate = 1, ClockModify = 2;
  unsigned char ClockFlags = 0;
  unsigned long ClockGen = 0;
  // Blocks of these records are kept for reuse when freed (KURecPool.h): made on one thread
  // and freed on the cache thread by the thousand, each would take the allocator's slow path
  // for large blocks.
  static void *operator new(size_t Bytes);
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// One query constraint on node records; only AVal[0] is compared (exactly).
struct knodeconstraint_t {
  KNodeAttrEnum AType = knaNONE;
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};

// ---------------------------------------------------------------------------------------
// Partitions (sched)
// ---------------------------------------------------------------------------------------

class PluginNodeAllocate;
struct krm_t;
class TopoAwareNodeAlloc;
struct knprio_t;
struct kpsi_t;
struct kgmetric_t;

#define KMAX_RSVBUCKET 256 // QoS reservation buckets of a partition
#define KMAX_NODESET 1024  // configured node sets of a partition

// Partition flags, bits of kpar_t::Flags (names: KParFlags).
enum KParFlagEnum {
  kpfNONE = 0,
  kpfUseMachineSpeed,
  kpfUseSystemQueueTime,
  kpfUseCPUTime,
  kpfRejectNegPrioJobs,
  kpfEnableNegJobPriority,
  kpfEnablePosUserPriority,
  kpfDisableMultiReqJobs,
  kpfDisablePartitionRM,
  kpfUseLocalMachinePriority,
  kpfUseFloatingNodeLimits,
  kpfFSSecondaryGroups,
  kpfIgnPBSGroupList,
  kpfUseTTC,
  kpfWideRsvSearchAlgo,
  kpfSLURMIsShared,
  kpfDestroyIfEmpty, // the roll-up destroys the partition when it has no nodes
  kpfIsRemote,
  kpfSharedMem,
  kpfLAST
};

// Partition allocation policies (names: KPAllocPolicy).
enum KParAllocPolicyEnum {
  kpapNONE = 0,
  kpapBestFit,
  kpapBestPFit,
  kpapFirstCompletion,
  kpapFirstStart,
  kpapRoundRobin,
  kpapLoadBalance,
  kpapLoadBalanceP,
  kpapRandom,
  kpapLAST
};

// Node-set extension policies.
enum KNodeSetPlusPolicyEnum {
  knspNONE = 0,
  knspDelay,      // "Delay"
  knspSpanEvenly, // "SpanEvenly"
  knspSMP,        // "SMP"
  knspLAST
};

// Preemption algorithms (names: KPreemptionAlgo; index 0 is the default).
enum KPreemptionAlgoEnum {
  kpalgPreempteeCentric = 0,
  kpalgPreemptorCentric,
  kpalgLAST
};

// Backfill policies (names: KBFPolicy).
enum KBFPolicyEnum {
  kbfNONE = 0,
  kbfBestFit,
  kbfFirstFit,
  kbfGreedy,
  kbfPreempt,
  kbfLAST
};

// Backfill metrics (names: KBFMPolicy).
enum KBFMetricEnum {
  kbfmNONE = 0,
  kbfmProcs,
  kbfmNodes,
  kbfmPS,
  kbfmWalltime,
  kbfmLAST
};

// Backfill job orderings (names: KBFPriorityPolicyType).
enum KBFPriorityEnum {
  kbfpNONE = 0,
  kbfpRandom,
  kbfpDuration,
  kbfpHWDuration,
  kbfpLAST
};

// Virtual wall-time conflict policies (names: KVWConflictPolicy).
enum KVWConflictPolicyEnum {
  kvwcpNONE = 0,
  kvwcpPreempt,
  kvwcpLAST
};

// Node allocation policies (names: KNAllocPolicy; the names that stand for another policy
// are stored as that policy).
enum KNodeAllocPolicyEnum {
  knalNONE = 0,
  knalContiguous,
  knalCPULoad,
  knalProcessorLoad,          // stored as knalCPULoad
  knalFastest,
  knalNodeSpeed,              // stored as knalFastest
  knalFirstAvailable,
  knalInReportedOrder,        // stored as knalFirstAvailable
  knalFirstSet,
  knalLastAvailable,
  knalInReverseReportedOrder, // stored as knalLastAvailable
  knalLocal,
  knalPlugin,
  knalMachinePrio,            // "PRIORITY"
  knalCustomPriority,         // stored as knalMachinePrio
  knalMaxBalance,
  knalProcessorSpeedBalance,  // stored as knalMaxBalance
  knalMinGlobal,
  knalMinLocal,
  knalMinResource,
  knalMinimumConfiguredResources, // stored as knalMinResource
  knalCray3DTorus,
  knalLAST
};

// What happens to a job when an allocated resource fails (names: KARFPolicy).
enum KAllocResFailurePolicyEnum {
  karfNONE = 0,
  karfCancel,
  karfFail,
  karfHold,
  karfIgnore,
  karfNotify,
  karfRequeue,
  karfLAST
};

// Task distribution policies (names: KTaskDistributionPolicy).
enum KTaskDistEnum {
  ktdNONE = 0,
  ktdDefault,
  ktdLocal,
  ktdArbGeo,
  ktdPack,
  ktdRR,
  ktdDisperse,
  ktdLAST
};

// Priority reservation policies (names: KRsvPolicy; index 0 is the default).
enum KRsvPolicyEnum {
  krpDefault = 0,
  krpHighest,
  krpCurrentHighest,
  krpNever,
  krpLAST
};

// Reservation threshold types (names: KRsvThresholdType).
enum KRsvThresholdEnum {
  krttNONE = 0,
  krttBypass,
  krttQueueTime,
  krttXFactor,
  krttLAST
};

// Job priority accrual policies (names: KJobPrioAccrualPolicyType).
enum KJobPrioAccrualPolicyEnum {
  kjpapNONE = 0,
  kjpapAccrue,
  kjpapAlways,
  kjpapQueuePolicyUser,
  kjpapQueuePolicy,
  kjpapQueuePolicyReset,
  kjpapFullPolicy,
  kjpapFullPolicyReset,
  kjpapReset,
  kjpapLAST
};

// How node sets are chosen (names: KNodeSetSelectionType).
enum KNodeSetSelectionEnum {
  krssNONE = 0,
  krssOneOf,
  krssAnyOf,
  krssFirstOf,
  krssLAST
};

// What node sets are made of (names: KNodeSetAttrType).
enum KNodeSetTypeEnum {
  krstNONE = 0,
  krstClass,
  krstFeature,
  krstReservation,
  krstVarAttr,
  krstLAST
};

// How node sets are ranked (names: KNodeSetPrioType).
enum KNodeSetPrioEnum {
  krspNONE = 0,
  krspAffinity,
  krspFirstFit,
  krspBestFit,
  krspWorstFit,
  krspBestResource,
  krspMinLoss,
  krspLAST
};

// One QoS reservation bucket of a partition.
struct krsv_bucket_t {
  char Name[KMAX_NAME];            // bucket name; "" ends the used buckets
  kqos_t *List[KMAX_RSVBUCKET];    // borrowed QoS records, ended by null; the value
                                   // KMAX_RSVBUCKET in entry 0 stands for every QoS
  int RsvDepth;                    // priority reservations the bucket may hold
};

// A partition: a named subset of the nodes with its own policies. All partitions live in
// the fixed table KPar (include/KPar.h); slot 0 is the global partition "ALL", whose record
// also carries the global policies. The first byte of Name tells the slot's state: 0 never
// used (every later slot is unused too), 1 destroyed (may be reused), else live. A live
// partition's Index is its slot and its bit in partition access lists. Main thread writes;
// pool threads read partitions by name without a lock (records never move).
// A shared-memory (SMP) aggregate: the nodes that carry one node-set feature, summed into one
// scheduling unit. Owned by the aggregate list KSMPNodes. Only Procs and Mem of the vectors
// are used.
struct ksmpnode_t {
  const char *Name = nullptr; // borrowed: the feature's name in KFeatures
  int Feature = -1;           // the feature's index in KFeatures; -1 = none
  knode_t *N = nullptr;       // borrowed: representative (largest) member node
  kcres_t CRes;               // configured resources of the members
  kcres_t URes;               // used resources of the members
  kcres_t DRes;               // dedicated resources, plus what started jobs were charged
  kcres_t ARes;               // available resources, less what started jobs were charged
  int PtIndex = 0;            // partition of the last member added
};

// Node-match policies, bits of JobNodeMatchBM sets (names: KJobNodeMatchType).
enum KNodeMatchPolicyEnum {
  knmpNONE = 0,
  knmpDefault,        // "AUTO"
  knmpExactNodeMatch, // "EXACTNODE"
  knmpExactProcMatch, // "EXACTPROC"
  knmpExactTaskMatch, // "EXACTTASK"
  knmpLAST
};

struct kpar_t {
  char Name[KMAX_NAME + 1];    // at most 64 characters; first byte doubles as slot state
  int Index;                   // slot number and partition-bit number
  int ConfigNodes;             // nodes configured in the partition at the last roll-up
  int IdleNodes;               // up nodes with every processor available and none dedicated
  int ActiveNodes;             // up nodes that run tasks or are reserved
  int UpNodes;                 // nodes in an up state
  int MaxPPN;                  // largest configured processor count of a member node
  kclass_t **CList;            // owned class list; null = none
  kcres_t CRes;                // configured resources of the member nodes
  kcres_t UpRes;               // configured resources of up member nodes
  kcres_t ARes;                // available resources of up member nodes
  kcres_t DRes;                // dedicated resources of up member nodes
  kust_t S;                    // usage statistics (OType kxoPar, Index -1)
  char *ConfigFile;            // owned path of the partition's own configuration file; null = none
  kfsc_t FSC;                  // fairshare and priority-weight configuration; slot 0's is global
  kcredl_t L;                  // limits
  kfs_t F;                     // fairshare and access defaults
  krm_t *RM;                   // borrowed: resource manager reporting the nodes; null = none
  knode_t *RepN;               // borrowed: representative member node; null = none
  unsigned long MigrateTime;   // epoch seconds of the defaults, moved on by each job migrated here
  int AllocUpdateIteration;
  int ReqOS;                   // required operating-system index
  KParAllocPolicyEnum PAllocPolicy; // slot 0's is the effective one
  kbitmap_t Flags;             // KParFlagEnum bits
  double QTWeight, NPWeight, ATWeight, SJWeight; // partition-priority weights, read from slot 0
  KNodeSetPlusPolicyEnum NodeSetPlus;
  unsigned long PriorityTargetDuration; // seconds
  int PriorityTargetProcCount;
  KFSTargetEnum PTDurationTargetMode, PTProcCountTargetMode;
  KPreemptionAlgoEnum PreemptionAlgo;
  KBFPolicyEnum BFPolicy;
  int BFDepth;
  KBFMetricEnum BFMetric;
  int BFProcFactor;
  int BFMaxSchedules;          // most backfill schedules per pass
  KBFPriorityEnum BFPriorityPolicy;
  int BFChunkSize;
  long BFChunkDuration;        // seconds
  long BFChunkBlockTime;       // epoch seconds until which backfill chunking blocks
  long MinVirtualWallTime;     // seconds
  double VirtualWallTimeScalingFactor;
  KVWConflictPolicyEnum VWConflictPolicy;
  long NodePowerOnDuration, NodePowerOffDuration;                   // seconds
  long VMMigrationDuration, VMCreationDuration, VMDeletionDuration; // seconds
  double WattChargeRate;
  double BacklogPS;            // proc-seconds
  long BacklogDuration;        // seconds
  double FSScalingFactor;
  double IterationBacklogPS;
  int IterationIdleJC, IterationIdleNC, IterationIdleTC, IterationMinJobPC;
  kbitmap_t DefaultFBM;        // default node features
  kbitmap_t FBM;               // union of the member nodes' features
  kbitmap_t Classes;           // union of the member nodes' classes
  int MaxJobStartTime;         // seconds
  KNodeAccessPolicyEnum NAccessPolicy;
  KNodeAllocPolicyEnum NAllocPolicy;
  KNodeAllocPolicyEnum RsvNAllocPolicy;
  knprio_t *RsvP;              // owned node priority function for reservations; null = none
  KAllocResFailurePolicyEnum ARFPolicy;
  KTaskDistEnum DistPolicy;
  kbitmap_t JobNodeMatchBM;    // bits of the KJobNodeMatchType table
  KRsvPolicyEnum RsvPolicy;
  unsigned char RestrictedRsvRetryTime;
  unsigned long RsvRetryTime, JobRetryTime; // seconds
  KRsvThresholdEnum RsvTType;
  int RsvTValue;
  krsv_bucket_t *QOSBucket;    // owned array of KMAX_RSVBUCKET buckets; null = none
  int ParBucketRsvDepth;
  double DefNodeActiveWatts, DefNodeIdleWatts, DefNodeStandbyWatts;
  double TotalWattsInUse;
  KJobPrioAccrualPolicyEnum JobPrioAccrualPolicy;
  kbitmap_t JobPrioExceptions;
  KResourceAvailabilityPolicyEnum NAvailPolicy[KMAX_RESTYPE]; // by KResourceTypeEnum; entry 0 all
  double ResourceLimitMultiplier[krlLAST];
  // Resource-limit policies; first index 0 soft, 1 hard; second a KResLimitTypeEnum.
  KResLimitPolicyEnum ResourceLimitPolicy[2][krlLAST];          // when a violation counts
  kbitmap_t ResourceLimitViolationActionBM[2][krlLAST];         // KResLimitVActionEnum bits to take
  long ResourceLimitMaxViolationTime[2][krlLAST];               // seconds a violation may last
  long AdminMinSTime, JobMinSTime; // seconds; slot 0's are used
  double UntrackedProcFactor;
  double DefNodeChargeRate;
  KNodeSetSelectionEnum NodeSetPolicy;
  KNodeSetTypeEnum NodeSetAttribute;
  KNodeSetPrioEnum NodeSetPriorityType;
  char *NodeSetList[KMAX_NODESET];  // owned names, null-terminated
  double NodeSetListMaxUsage[KMAX_NODESET];
  unsigned char NodeSetMaxUsageSet;
  long NodeSetDelay;           // seconds
  unsigned char NodeSetIsOptional;
  unsigned char SetBlock;
  double NodeSetTolerance;
  double NodeSetMaxUsage;      // 0.0 to 1.0
  long NodeBusyStateDelayTime, NodeDownStateDelayTime, NodeDrainStateDelayTime; // seconds; -1 = none
  long UntrackedResDelayTime;  // seconds; -1 = none
  char *Message;               // owned partition message text; null = none
  unsigned char SuspendRes[KMAX_RESTYPE]; // resources kept dedicated while a job is suspended
  kpsi_t *P;                   // borrowed peer-service record; null = none
  kmb_t *MB;                   // owned message list; null = none
  PluginNodeAllocate *NodeAllocationPlugin; // owned loaded plug-in; null = none
  TopoAwareNodeAlloc *TANodeAlloc;          // owned topology allocator; slot 0's only
  kgmetric_t **GMetric;        // owned generic-metric samples; null = none
  double MaxDailyElasticProcSeconds, MaxMonthlyElasticProcSeconds;
  double MaxQuarterlyElasticProcSeconds, MaxYearlyElasticProcSeconds;
};

// ---------------------------------------------------------------------------------------
// Jobs (job)
// ---------------------------------------------------------------------------------------

// Job states; names in KJobState (include/KJob.h).
enum KJobStateEnum {
  kjsNONE = 0,
  kjsIdle,
  kjsStarting,
  kjsRunning,
  kjsRemoved,
  kjsCompleted,
  kjsHold,
  kjsDeferred,
  kjsVacated,
  kjsNotQueued,
  kjsUnknown,
  kjsStaging,
  kjsSuspended,
  kjsBlocked,
  kjsLAST
};

// The lists of the queue display (bits of a state-type set); kjstNONE = listed nowhere.
enum KJobStateTypeEnum {
  kjstNONE = 0,
  kjstActive,
  kjstBlocked,
  kjstCompleted,
  kjstEligible,
  kjstLAST
};

// Sub-states of a job (names: KJobSubState).
enum KJobSubStateEnum {
  kjsstNONE = 0,
  kjsstEpilog,
  kjsstMigrated,
  kjsstPreempted,
  kjsstProlog,
  kjsstLAST
};

// Forms of a job's name (KJobGetName).
enum KJobNameEnum {
  kjnNONE = 0,
  kjnFullName,  // id with the resource manager's default domain
  kjnRMName,
  kjnShortName,
  kjnSpecName
};

// Job flags, bits of kjob_t::Flags, SpecFlags and SysFlags (names: KJobFlags).
enum KJobFlagEnum {
  kjfNONE = 0,
  kjfBackfill,             // "BACKFILL"
  kjfCoAlloc,              // "COALLOC"
  kjfAdvRsv,               // "ADVRES": the job must run in a reservation (ReqRID)
  kjfNoQueue,              // "NOQUEUE"
  kjfArrayJob,             // "ARRAYJOB": a member of a job array
  kjfArrayJobParLock,      // "ARRAYJOBPARLOCK"
  kjfArrayJobParSpan,      // "ARRAYJOBPARSPAN"
  kjfArrayMaster,          // "ARRAYMASTER"
  kjfBestEffort,           // "BESTEFFORT"
  kjfRestartable,          // "RESTARTABLE"
  kjfSuspendable,          // "SUSPENDABLE"
  kjfPreempted,            // "HASPREEMPTED"
  kjfPreemptee,            // "PREEMPTEE"
  kjfPreemptor,            // "PREEMPTOR"
  kjfRsvMap,               // "RSVMAP"
  kjfSPViolation,          // "SPVIOLATION"
  kjfIgnNodePolicies,      // "IGNNODEPOLICIES"
  kjfIgnPolicies,          // "IGNPOLICIES"
  kjfIgnState,             // "IGNNODESTATE"
  kjfIgnIdleJobRsv,        // "IGNIDLEJOBRSV"
  kjfInteractive,          // "INTERACTIVE"
  kjfFSViolation,          // "FSVIOLATION"
  kjfGlobalQueue,          // "GLOBALQUEUE"
  kjfNoResources,          // "NORESOURCES"
  kjfNoRMStart,            // "NORMSTART"
  kjfClusterLock,          // "CLUSTERLOCKED"
  kjfFragment,             // "FRAGMENT"
  kjfForceProvision,       // "FORCEPROVISION"
  kjfSystemJob,            // "SYSTEMJOB"
  kjfAdminSetIgnPolicies,  // "ADMINSETIGNPOLICIES"
  kjfExtendStartWallTime,  // "EXTENDSTARTWALLTIME"
  kjfSharedMem,            // "SHAREDMEM"
  kjfBlockedByGRes,        // "BLOCKEDBYGRES"
  kjfGResOnly,             // "GRESONLY"
  kjfTemplatesApplied,     // "TEMPLATESAPPLIED"
  kjfMeta,                 // "META"
  kjfWideRsvSearchAlgo,    // "WIDERSVSEARCHALGO"
  kjfVMTracking,           // "VMTRACKING"
  kjfDestroyTemplateSubmitted, // "DESTROYTEMPLATESUBMITTED"
  kjfProcsSpecified,       // "PROCSPECIFIED"
  kjfUseKuvoJobID,         // "USEKUVOJOBID"
  kjfAllProcs,             // "ALLPROCS"
  kjfCancelOnFirstFailure, // "CANCELONFIRSTFAILURE"
  kjfCancelOnFirstSuccess, // "CANCELONFIRSTSUCCESS"
  kjfCancelOnAnyFailure,   // "CANCELONANYFAILURE"
  kjfCancelOnAnySuccess,   // "CANCELONANYSUCCESS"
  kjfCancelOnExitCode,     // "CANCELONEXITCODE"
  kjfNoVMMigrate,          // "NOVMMIGRATE"
  kjfVCMaster,             // "VCMASTER"
  kjfPurgeOnSuccessOnly,   // "PURGEONSUCCESSONLY"
  kjfCommLocal,            // "COMMLOCAL"
  kjfCommTolerant,         // "COMMTOLERANT"
  kjfJoinStdErrToStdOut,   // "JOINSTDERRTOSTDOUT"
  kjfJoinStdOutToStdErr,   // "JOINSTDOUTTOSTDERR"
  kjfLAST
};

// Hold types, bits of kjob_t::Hold (names: KHoldType). khAll is a request value only.
enum KHoldTypeEnum {
  khNONE = 0,
  khUser,
  khSystem,
  khBatch,
  khDefer,
  khAll,
  khLAST
};

// Why a job was held (names: KHoldReason).
enum KHoldReasonEnum {
  khrNONE = 0,
  khrAdmin,             // "Admin"
  khrNoResources,       // "NoResources"
  khrSystemLimits,      // "SystemLimitsExceeded"
  khrAMFailure,         // "BankFailure"
  khrNoFunds,           // "CannotDebitAccount"
  khrAMReject,          // "InvalidAccount"
  khrAPIFailure,        // "RMFailure"
  khrRMReject,          // "RMReject"
  khrPolicyViolation,   // "PolicyViolation"
  khrCredAccess,        // "CredAccess"
  khrCredHold,          // "CredHold"
  khrPreReq,            // "PreReq"
  khrSecurity,          // "Security"
  khrMissingDependency, // "MissingDependency"
  khrLAST
};

// Why a job is not eligible (names: KJobBlockReason).
enum KJobNonEType {
  kjneNONE = 0,
  kjneActivePolicy,
  kjneAMWait,
  kjneBadUser,
  kjneDependency,
  kjneEState,
  kjneFairShare,
  kjneHold,
  kjneIdlePolicy,
  kjneLocalPolicy,
  kjneNoClass,
  kjneNoResource,
  kjneNoTime,
  kjnePartitionAccess,
  kjnePriority,
  kjneRMSubmitFailure, // "RMSubmissionFailure"
  kjneStartDate,
  kjneState,
  kjneSysLimits,
  kjneLAST
};

// Kinds of dependency (names: KDependType).
enum KDependEnum {
  kdNONE = 0,
  kdJobStart,                     // "jobstart"
  kdJobCompletion,                // "jobcomplete"
  kdJobSuccessfulCompletion,      // "jobsuccessfulcomplete"
  kdJobFailedCompletion,          // "jobfailedcomplete"
  kdJobSyncMaster,                // "jobsynccount"
  kdJobSyncSlave,                 // "jobsync"
  kdJobOnCount,                   // "on"
  kdJobBefore,                    // "before"
  kdJobBeforeAny,                 // "beforeany"
  kdJobBeforeSuccessful,          // "beforeok"
  kdJobBeforeFailed,              // "beforenotok"
  kdArrayJobStart,                // "afterstartarray"
  kdArrayJobCompletion,           // "afteranyarray"
  kdArrayJobSuccessfulCompletion, // "afterokarray"
  kdArrayJobFailedCompletion,     // "afternotokarray"
  kdArrayJobBefore,               // "beforestartarray"
  kdArrayJobBeforeAny,            // "beforeanyarray"
  kdArrayJobBeforeSuccessful,     // "beforeokarray"
  kdArrayJobBeforeFailed,         // "beforenotokarray"
  kdDAG,                          // "DAG"
  kdVarSet,                       // "set"
  kdVarNotSet,                    // "notset"
  kdVarEQ,                        // "eq"
  kdVarNE,                        // "ne"
  kdVarGE,                        // "ge"
  kdVarLE,                        // "le"
  kdVarGT,                        // "gt"
  kdVarLT,                        // "lt"
  kdLAST
};

// Flag bits of a dependency record (kdepend_t::BM).
enum KDependBMEnum {
  kdbmNONE = 0,
  kdbmImport,    // when unmet, ask the resource managers for the object
  kdbmExtSearch, // also search the sources flagged as extended
  kdbmExactID,   // the value is an exact job id
  kdbmLAST
};

// Kinds of reservation held for a job.
enum KJRsvSubTypeEnum {
  kjrNONE = 0,
  kjrActiveJob,
  kjrDeadline,
  kjrMeta,
  kjrPriority,
  kjrQOSReserved,
  kjrRetry,
  kjrTimeLock,
  kjrUser,
  kjrLAST
};

// Physical and virtual machine usage of a requirement (names: KVMUsagePolicy).
enum KVMUsagePolicyEnum {
  kvmupNONE = 0,
  kvmupAny,             // "any"
  kvmupPMOnly,          // "requirepm"
  kvmupPMPref,          // "prefpm"
  kvmupVMCreate,        // "createvm"
  kvmupVMOnly,          // "requirevm"
  kvmupVMPref,          // "prefvm"
  kvmupVMCreatePersist, // "createpersistentvm"
  kvmupLAST
};

// Notification events, bits of kjob_t::NotifyBM (names: KNotifyType).
enum KNotifyEnum {
  kntNONE = 0,
  kntJobStart,
  kntJobEnd,
  kntJobFail,
  kntAll,
  kntLAST
};

// Processor frequency governors of a clock request (names: KProcessorGovernorPolicy).
enum KProcessorGovernorPolicyEnum {
  kpgpNONE = 0,
  kpgpPowerSave,
  kpgpConservative,
  kpgpOnDemand,
  kpgpPerformance,
  kpgpLAST
};

// How a requested node attribute binds (names: KAttrAffinityType).
enum KAttrAffinityTypeEnum {
  kaatNONE = 0,
  kaatMust,      // "must"
  kaatShould,    // "should"
  kaatShouldNot, // "shouldnot"
  kaatMustNot,   // "mustnot"
  kaatLAST
};

#define KMAX_REQ_PER_JOB 32    // requirements of a job
#define KMAX_TASKREQLIST 9     // entries of kreq_t::TaskRequestList
#define KMAX_REQNR 10          // entries of kreq_t::ReqNR and ReqNRC (by KResourceTypeEnum)
#define KMAX_JOBRSVALIST 25600 // reservation names a job may be given access to

// Requirement flags, bits of kreq_t::Flags (names: KReqFlag).
enum KReqFlagEnum {
  krqfNONE = 0,
  krqfUseCores, // "UseCores": processors are counted as cores, not hardware threads
  krqfLAST
};

// A requested processor clock or governor. Has a value when initialised and either a
// governor is set or the value is 0 or more.
struct kcpuclock_t {
  unsigned char Initialized = TRUE; // set up (after construction and every parse)
  KProcessorGovernorPolicyEnum GovernorPolicy = kpgpNONE;
  int cpuclock_value = -1; // -1 none; 0-15 a P-state number; above 15 MHz

  // Back to initialised, no governor, -1.
  void Reset();
  // TRUE when initialised and a governor is set or the value is 0 or more.
  bool HasValue() const;
  // Resets, then reads "[cpuclock=]A[:B]" (quotes removed, any case), each part a governor
  // name, a P-state "pN" (N 0-15) or a frequency "N[mhz]". FAILURE for a null or empty text
  // or a part that reads as none of them (parts read before it stay set).
  int FromString(const char *Text);
  // Reads one part (see FromString) into the governor or the value. FAILURE, nothing
  // changed, when the part is none of them.
  int ParseValueFromString(const char *Text);
  // "" without a value; else "cpuclock=" (left out with ValueOnly), the governor name, ":"
  // when both are set, then "Pn" for a P-state or "Nmhz" for a frequency.
  std::string ToString(bool ValueOnly) const;
  // A faster clock request is smaller: compares the values when both are set (a higher
  // P-state number is slower), else the governor numbers.
  bool operator<(const kcpuclock_t &O) const;
};

// Requirement attributes (names: KReqAttr, also the XML attribute names of a requirement).
enum KReqAttrEnum {
  krqaNONE = 0,
  krqaAllocNodeList,    // "AllocNodeList"
  krqaAllocPartition,   // "AllocPartition"
  krqaDepend,           // "Depend"
  krqaExclNodeFeature,  // "ExclNodeFeatures"
  krqaGPUS,             // "GPUS"
  krqaMICS,             // "MICS"
  krqaFlags,            // "Flags"
  krqaGRes,             // "GRes"
  krqaCGRes,            // "CGRes"
  krqaIndex,            // "Index"
  krqaNodeAccess,       // "NodeAccess"
  krqaNodeSet,          // "NodeSet"
  krqaPref,             // "Pref"
  krqaReqArch,          // "ReqArch"
  krqaReqAttr,          // "ReqAttr"
  krqaReqDiskPerTask,   // "ReqDiskPerTask"
  krqaReqMemPerTask,    // "ReqMemPerTask"
  krqaReqNodeDisk,      // "ReqNodeDisk"
  krqaReqNodeFeature,   // "ReqNodeFeature"
  krqaReqNodeMem,       // "ReqNodeMem"
  krqaReqNodeAMem,      // "ReqNodeAMem"
  krqaReqNodeProc,      // "ReqNodeProc"
  krqaReqNodeSwap,      // "ReqNodeSwap"
  krqaReqNodeASwap,     // "ReqNodeASwap"
  krqaReqOpsys,         // "ReqOpsys"
  krqaReqPartition,     // "ReqPartition"
  krqaReqProcPerTask,   // "ReqProcPerTask"
  krqaReqSoftware,      // "ReqSoftware"
  krqaReqSwapPerTask,   // "ReqSwapPerTask"
  krqaReqTAGeometry,    // "ReqTAGeometry"
  krqaReqTAPlacement,   // "ReqTAPlacement"
  krqaRMName,           // "RMName"
  krqaSpecNodeFeature,  // "SpecNodeFeature"
  krqaNCReqMin,         // "NCReqMin"
  krqaTCReqMin,         // "TCReqMin"
  krqaTPN,              // "TPN"
  krqaUtilMem,          // "UtilMem"
  krqaUtilProc,         // "UtilProc"
  krqaUtilSwap,         // "UtilSwap"
  krqaCPUClock,         // "cpuclock"
  krqaLAST
};

// One requested node attribute (rule) of a requirement.
struct RequestedAttribute_t {
  KAttrAffinityTypeEnum Affinity = kaatNONE;
  std::string Name;           // node variable name
  std::string Value;          // value to compare with; "" = presence only
  unsigned char Comparison = 0; // KCompEnum; kcmpNONE = presence only

  bool operator==(const RequestedAttribute_t &O) const { return Name == O.Name; }
};

struct krsv_t;

// Preferred node features and variables of a requirement; made on first use.
struct kpref_t {
  kbitmap_t FeatureBM;         // preferred features
  kln_t *Variables = nullptr;  // owned list of preferred node variable names
  kcres_t CRes;                // preferred configured resources (never set)
  kcres_t ARes;                // preferred available resources (never set)
};

// Optional requirements of a requirement: generic-metric conditions a node must meet.
struct koptreq_t {
  kln_t *GMReq = nullptr; // owned list: name = metric, payload = owned condition record
};

struct kxload_t;                // generic-metric usage
class TopoAwareExplicitGeo;     // explicit torus geometry (polymorphic; owned where held)

// One requirement (task group) of a job. A job's requirements fill kjob_t::Req from slot 0
// without gaps; Index equals the slot. Fresh records (value-initialised) carry the defaults
// below; the job library's requirement constructor (KReqCreate) files the record in a job.
// The usage records are made on the first usage report (KReqInitUsage): a pending job does
// not pay for them. Main thread only.
struct kreq_t {
  int Index = 0;                // slot in the job's Req array; 0 = primary
  char *ReqJID = nullptr;       // owned: own job id at the resource manager; null = none
  int ReqNR[KMAX_REQNR] = {};   // per-node minimums by KResourceTypeEnum; tested where ReqNRC is set
  char ReqNRC[KMAX_REQNR] = {}; // KCompEnum per ReqNR entry; 0 = no test
  kbitmap_t ReqFBM;             // required node features (feature indices)
  kbitmap_t SpecFBM;            // features the submitter gave (also in ReqFBM)
  kbitmap_t ExclFBM;            // excluded node features
  kbitmap_t MppBM;              // MPP extension attributes given (KXAttrType bits)
  kpref_t *Pref = nullptr;      // owned: preferences; null until first set
  KCLogicEnum ReqFMode = kclAND;  // how ReqFBM matches
  KCLogicEnum ExclFMode = kclAND; // how ExclFBM excludes
  KVMUsagePolicyEnum VMUsagePolicy = kvmupNONE;
  KNodeSetSelectionEnum SetSelection = krssNONE;
  KNodeSetTypeEnum SetType = krstNONE;
  unsigned char SetBlock = 2;   // wait for a node set: 0 no, 1 yes, 2 not specified
  long SetDelay = 0;            // seconds to wait for a node set
  int SetIndex = 0;             // index of the chosen set
  char **SetList = nullptr;     // owned names (owned), at most 1024, null-ended; null = none
  kln_t *NestedNodeSet = nullptr; // freed by whoever fills it (KReqFreeNestedNodeSet)
  int Opsys = 0;                // requested operating-system index; 0 = none
  int Arch = 0;                 // requested architecture index; 0 = none
  koptreq_t *OptReq = nullptr;  // owned: optional requirements; null = none
  int PtIndex = 0;              // partition the requirement is bound to; 0 = none
  kcres_t DRes;                 // dedicated resources per task; Procs -1 = a whole node
  kcres_t *SDRes = nullptr;     // borrowed: resources to dedicate again on resume; null = DRes
  kcres_t *CRes = nullptr;      // owned: configured generic resources per task; null = none
  kcres_t *URes = nullptr;      // owned: utilised resources per task as last reported;
                                // null until KReqInitUsage (the first usage report)
  kcres_t *LURes = nullptr;     // owned: utilisation accumulated over the job's life; as URes
  kcres_t *MURes = nullptr;     // owned: highest utilisation per task seen; as URes
  kxload_t *XURes = nullptr;    // owned: generic-metric usage; null until KReqInitXLoad
  unsigned long RMWTime = 0;    // seconds of wall time the resource manager reported
  int TaskRequestList[KMAX_TASKREQLIST] = {}; // [0] minimum tasks; then acceptable counts, 0-ended
  int NodeCount = 0;            // nodes requested; 0 = not set
  int TaskCount = 0;            // tasks requested; 0 = not set
  int TasksPerNode = 0;         // exact tasks per node; 0 = not given
  int NodeSetCount = 0;         // node sets asked for
  int MinProcSpeed = 0;         // minimum processor speed of a node
  kcpuclock_t CPUClock;         // requested clock; initialised, no policy, -1
  KNodeAccessPolicyEnum NAccessPolicy = knacNONE; // node sharing asked for
  KNodeAllocPolicyEnum NAllocPolicy = knalNONE;   // node allocation asked for
  int ParentReqIndex = 0;       // for a copied requirement: the source's index
  TopoAwareExplicitGeo *TAGeometry = nullptr;     // owned: explicit torus geometry; null = none
  int RMIndex = 0;              // resource manager of the requirement (-1 none)
  KJobStateEnum State = kjsNONE;  // requirement state shown by job diagnosis
  KJobStateEnum EState = kjsNONE; // expected state
  krsv_t *R = nullptr;          // borrowed: the requirement's reservation; null = none
  knl_t NodeList;               // nodes allocated to the requirement, with task counts
  std::vector<RequestedAttribute_t> ReqAttr; // requested node attributes in order
  kbitmap_t Flags;              // KReqFlagEnum bits
  int ReqMem = 0;               // MB for the whole requirement as the resource manager gave it
  int OldReqTC = 0;             // task count saved while a transform replaces TaskCount
  ksnl_t CGRes;                 // generic resources each node must have configured
  ksnl_t AGRes;                 // generic resources each node must have available
  char *ParentJobName = nullptr; // owned: for a copied requirement, the source job; null = none

  // Processors the requirement dedicates: 0 for a global-only requirement, else per-task
  // processors x TaskCount, or for whole nodes (Procs -1) the allocated nodes' processors.
  int GetDedicatedProcCount() const;
};

#define KMAX_SPECWCLIMIT 10 // wall-clock limits a job may name (entry 0 the current one)

// Task and node totals of a job (requested or allocated).
struct krsrc_t {
  int TC = 0; // tasks
  int NC = 0; // nodes
};

struct krm_t;

// Reservation access of a job, bits of kjob_t::RsvAccessBM.
enum KJobAccessPolicyEnum {
  kjapNONE = 0,
  kjapAllowAll,         // every reservation
  kjapAllowJob,         // job reservations
  kjapAllowAllNonJob,   // every reservation that is not a job reservation
  kjapAllowSandboxOnly, // only sandboxes (ALLOWGRID, ALLOWPRSV) and job reservations
  kjapLAST
};

// Internal job flags, bits of kjob_t::IFlags. The numbers of kjifIsTemplate, kjifIsArrayJob,
// kjifNoEventLogs and kjifSendToPellune are fixed; the others have no meaning outside.
enum KJobIFlagEnum {
  kjifNONE = 0,
  kjifAMEndRegistered = 1,
  kjifAMReserved = 2,
  kjifAMWait = 3,
  kjifAccountLocked = 4,
  kjifAllocatedNodeSets = 5,
  kjifAllowProxy = 6,
  kjifBFJob = 7,
  kjifBillingReserveFailure = 8,
  kjifByName = 9,
  kjifCancel = 10,
  kjifCheckCurrentOS = 11,
  kjifClassLocked = 12,
  kjifClassSetByDefault = 13,
  kjifClassSpecified = 14,
  kjifCompletedJob = 15,
  kjifIsTemplate = 16,
  kjifCopyTaskList = 17,
  kjifCreatedByTemplateDepend = 18,
  kjifDProcsSpecified = 19,
  kjifDataOnly = 20,
  kjifDataStagingSysJob = 21,
  kjifDestroyByDestroyTemplate = 22,
  kjifDestroyDynamicStorage = 23,
  kjifDestroyDynamicVM = 24,
  kjifEnvRequested = 25,
  kjifEnvSpecified = 26,
  kjifExactTPN = 27,
  kjifExecTemplateUsed = 28,
  kjifExitOnTrigCompletion = 29,
  kjifFBAcctInUse = 30,
  kjifFBQOSInUse = 31,
  kjifFSTreeProcessed = 32,
  kjifFailedNodeAllocated = 33,
  kjifFairShareFail = 34,
  kjifFlexDuration = 35,
  kjifGenericSysJob = 36,
  kjifGlobalRsvAccess = 37,
  kjifHasInternalDependencies = 38,
  kjifHostList = 39,
  kjifIgnGhostRsv = 40,
  kjifIgnJobRsv = 41,
  kjifIgnRsv = 42,
  kjifIgnoreNodeAccessPolicy = 43,
  kjifIgnoreNodeSets = 44,
  kjifInheritResources = 45,
  kjifIsDynReq = 46,
  kjifIsEligible = 47,
  kjifIsExiting = 48,
  kjifIsHWJob = 49,
  kjifIsHidden = 50,
  kjifIsNew = 51,
  kjifIsPreempting = 52,
  kjifIsRMCheckpointable = 53,
  kjifIsResuming = 54,
  kjifIsRsvJob = 55,
  kjifIsServiceJob = 56,
  kjifIsValidated = 57,
  kjifKAMCanceled = 58,
  kjifMaster = 59,
  kjifMasterSyncJob = 60,
  kjifMaxNodes = 61,
  kjifMaxTPN = 62,
  kjifMergeJobOutput = 63,
  kjifNewBatchHold = 64,
  kjifNoACLOverlap = 65,
  kjifNoGRes = 66,
  kjifNoImplicitCancel = 67,
  kjifNoResourceRequest = 68,
  kjifNoTemplates = 69,
  kjifIsArrayJob = 70,
  kjifNoViolation = 71,
  kjifNodeScaling = 72,
  kjifNodeSetDelay = 73,
  kjifNodesSpecified = 74,
  kjifNotAdvres = 75,
  kjifPBSCPPSpecified = 76,
  kjifPBSGPUSSpecified = 77,
  kjifPBSMICSSpecified = 78,
  kjifPBSNCPUSSpecified = 79,
  kjifPBSNodesSpecified = 80,
  kjifPBSPPNSpecified = 81,
  kjifPreemptCompleted = 82,
  kjifPreemptFailed = 83,
  kjifProlog = 84,
  kjifPurge = 85,
  kjifQOSLocked = 86,
  kjifQOSSetByDefault = 87,
  kjifQOSSetByTemplate = 88,
  kjifRMManagedDepend = 89,
  kjifRMOwnsHold = 90,
  kjifRMSpecifiedHold = 91,
  kjifRULHPActionTaken = 92,
  kjifRULSPActionTaken = 93,
  kjifRanEpilog = 94,
  kjifRanProlog = 95,
  kjifRemote = 96,
  kjifReqIsAllocated = 97,
  kjifReqTimeLock = 98,
  kjifRequestForceCancel = 99,
  kjifRequeueOnFailure = 100,
  kjifReserveAlways = 101,
  kjifRsvMapIsExclusive = 102,
  kjifRunAlways = 103,
  kjifRunNow = 104,
  kjifSchedulePreemptionNow = 105,
  kjifServiceJob = 106,
  kjifSharedResource = 107,
  kjifShowBFJob = 108,
  kjifSoftDestroy = 109,
  kjifSpecNodeSetPolicy = 110,
  kjifStageInExec = 111,
  kjifSubmitEval = 112,
  kjifSyncJobID = 113,
  kjifSystemJobFailure = 114,
  kjifTRLRequest = 115,
  kjifTaskCountIsDefault = 116,
  kjifTasksSpecified = 117,
  kjifTemplateStat = 118,
  kjifTemporaryJob = 119,
  kjifTopoAwareCheckQOSFlags = 120,
  kjifUIQ = 121,
  kjifUseDRMJobID = 122,
  kjifUseLocalGroup = 123,
  kjifUserCanceled = 124,
  kjifVMDestroyCreated = 125,
  kjifWCNotSpecified = 126,
  kjifWCRequeue = 127,
  kjifWaitForTrigLaunch = 128,
  kjifWasCanceled = 129,
  kjifWasLoadedFromCP = 130,
  kjifWasRequeued = 131,
  kjifWorkflowTemplateApplied = 132,
  kjifNoEventLogs = 143,
  kjifSendToPellune = 148,
  kjifLAST = 149
};

// Job attributes (names: KJobAttr, the external names of XML and requests).
enum KJobAttrEnum {
  kjaNONE = 0,
  kjaAccount,
  kjaAllocNodeList,
  kjaAllocVMList,
  kjaArgs,
  kjaArrayInfo,
  kjaArrayLimit,
  kjaAWDuration,
  kjaBecameEligible,
  kjaBlockReason,
  kjaBypass,
  kjaCancelExitCodes,
  kjaClass,
  kjaCmdFile,
  kjaCompletionCode,
  kjaCompletionTime,
  kjaCost,
  kjaCPULimit,
  kjaDepend,
  kjaDependBlock,
  kjaDescription,
  kjaDRM,
  kjaDRMJID,
  kjaEEWDuration,
  kjaEffPAL,
  kjaEFile,
  kjaEligibilityNotes,
  kjaEnv,
  kjaEnvOverride,
  kjaEpilogueScript,
  kjaEState,
  kjaExcHList,
  kjaFlags,
  kjaGAttr,
  kjaGeometry,
  kjaGJID,
  kjaGroup,
  kjaHold,
  kjaHoldTime,
  kjaHopCount,
  kjaHostList,
  kjaReqHostList,
  kjaIFile,
  kjaImmediateDepend,
  kjaInteractiveScript,
  kjaIsInteractive,
  kjaIsRestartable,
  kjaIsSuspendable,
  kjaIWD,
  kjaJobID,
  kjaJobName,
  kjaJobGroup,
  kjaJobGroupArrayIndex,
  kjaJobRank,
  kjaLastChargeTime,
  kjaMasterHost,
  kjaMaxJobMem,
  kjaMessages,
  kjaMinPreemptTime,
  kjaMinWCLimit,
  kjaNewTaskDefinition,
  kjaNodeAllocationPolicy,
  kjaNodeMod,
  kjaNodeSelection,
  kjaNotification,
  kjaNotificationAddress,
  kjaOFile,
  kjaOMinWCLimit,
  kjaOWCLimit,
  kjaOwner,
  kjaPAL,
  kjaParentVCs,
  kjaPreemptCount,
  kjaPrologueScript,
  kjaQueueStatus,
  kjaQOS,
  kjaQOSReq,
  kjaRCL,
  kjaReqFeatures,
  kjaReqAttrs,
  kjaReqAWDuration,
  kjaReqCMaxTime,
  kjaReqMem,
  kjaReqNodes,
  kjaReqProcs,
  kjaReqReservation,
  kjaReqReservationPeer,
  kjaReqRM,
  kjaReqRMType,
  kjaReqSMinTime,
  kjaResFailPolicy,
  kjaRM,
  kjaRMCompletionTime,
  kjaRMError,
  kjaRMOutput,
  kjaRMSubmitFlags,
  kjaRMXString,
  kjaRsvAccess,
  kjaRsvFailMsg,
  kjaRsvStartTime,
  kjaRunPriority,
  kjaSessionID,
  kjaShell,
  kjaSID,
  kjaSize,
  kjaStorage,
  kjaSRM,
  kjaSRMJID,
  kjaStageIn,
  kjaStageInSize,
  kjaStageOut,
  kjaStageOutSize,
  kjaStartCount,
  kjaStartPriority,
  kjaStartTime,
  kjaState,
  kjaStatMSUtl,
  kjaStatPSDed,
  kjaStatPSUtl,
  kjaStdErr,
  kjaStdIn,
  kjaStdOut,
  kjaStepID,
  kjaSubmitArgs,
  kjaSubmitCmdFile,
  kjaSubmitDir,
  kjaSubmitHost,
  kjaSubmitLanguage,
  kjaSubmitString,
  kjaSubmitTime,
  kjaSubState,
  kjaSuspendDuration,
  kjaServiceJob,
  kjaSysPrio,
  kjaSysSMinTime,
  kjaTaskMap,
  kjaTemplateFailurePolicy,
  kjaTemplateList,
  kjaTemplateSetList,
  kjaTermTime,
  kjaTemplateFlags,
  kjaTrigger,
  kjaTrigNamespace,
  kjaTTC,
  kjaUMask,
  kjaUser,
  kjaUserPrio,
  kjaUtlMem,
  kjaUtlProcs,
  kjaVariables,
  kjaVM,
  kjaVMUsagePolicy,
  kjaVWCLimit,
  kjaWarning,
  kjaWorkloadRMID,
  kjaArrayMasterID,
  kjaEffectiveEndTime,
  kjaCTime,
  kjaJoinOutputFiles,
  kjaLAST,
};

// Flags of a submission to the internal queue (names: "globalqueue", "noeventlogs",
// "startnow", "syncjobid", "usejobname", "templatedepend"), bits of a kbitmap_t.
enum KJobSubmitFlagsEnum {
  kjsufNONE = 0,
  kjsufGlobalQueue,    // 1
  kjsufNoEventLogs,    // 2
  kjsufStartNow,       // 3
  kjsufSyncJobID,      // 4
  kjsufUseJobName,     // 5
  kjsufTemplateDepend, // 6
  kjsufLAST
};

// Resource-manager extension attributes, in the order of their names (KRMXAttr).
enum KXAttrType {
  kxaNONE = 0,
  kxaAdvRsv = 1, kxaArray, kxaCGRes, kxaDeadline, kxaDependency, kxaDDisk, kxaDMem,
  kxaEnvRequested, kxaEpilogue, kxaExcludeNodes, kxaFeature, kxaFlags, kxaGAttr, kxaGeometry,
  kxaGMetric, kxaGRes, kxaHostList, kxaJobFlags, kxaJobRejectPolicy, kxaJobGroup, kxaMaxMem,
  kxaMaxProc, kxaMinPreemptTime, kxaMinProcSpeed, kxaMinWCLimit, kxaMPPmem, kxaMPPhost,
  kxaMPParch, kxaMPPwidth, kxaMPPnppn, kxaMPPdepth, kxaMPPnodes, kxaMPPlabels, kxaNAccessPolicy,
  kxaNAllocPolicy, kxaNMatchPolicy, kxaNodeMem, kxaNodeScaling, kxaNodeSet, kxaNodeSetIsOptional,
  kxaNodeSetCount, kxaNodeSetDelay, kxaOpsys, kxaPlacement, kxaPMask, kxaPref, kxaProcs,
  kxaProcsBitmap, kxaPrologue, kxaQOS, kxaQueueJob, kxaReqAttr, kxaResFailPolicy, kxaRMType,
  kxaSelect, kxaSGE, kxaSID, kxaSignal, kxaSize, kxaSJID, kxaSRMJID, kxaStageIn, kxaStageOut,
  kxaStdErr, kxaStdOut, kxaTaskDistPolicy, kxaTemplate, kxaTermSig, kxaTermTime, kxaTID, kxaTPN,
  kxaTrig, kxaTrigNamespace, kxaTRL, kxaTTC, kxaUMask, kxaSPriority, kxaVariables, kxaVC,
  kxaVMUsage, kxaVRes, kxaWCRequeue, kxaWCKey,
  kxaLAST = 84
};
static_assert(kxaVRes == 81 && kxaWCKey == 83, "extension attributes out of order");

// Wiki job attributes (names: KWikiJobAttr, kwjaLAST + 1 entries).
enum KWJobAttrEnum {
  kwjaNONE = 0, // "NONE"
  kwjaGAttr = 1, // "GATTR"
  kwjaGMetric = 2, // "GMETRIC"
  kwjaGEvent = 3, // "GEVENT"
  kwjaUpdateTime = 4, // "UPDATETIME"
  kwjaExitCode = 5, // "EXITCODE"
  kwjaState = 6, // "STATE"
  kwjaWCLimit = 7, // "WCLIMIT"
  kwjaTasks = 8, // "TASKS"
  kwjaNodes = 9, // "NODES"
  kwjaMaxNodes = 10, // "MAXNODES"
  kwjaHoldType = 11, // "HOLDTYPE"
  kwjaGeometry = 12, // "GEOMETRY"
  kwjaQueueTime = 13, // "QUEUETIME"
  kwjaStartDate = 14, // "STARTDATE"
  kwjaStartTime = 15, // "STARTTIME"
  kwjaCheckpointStartTime = 16, // "CHECKPOINTSTARTTIME"
  kwjaCompletionTime = 17, // "COMPLETETIME"
  kwjaUName = 18, // "UNAME"
  kwjaGName = 19, // "GNAME"
  kwjaGRes = 20, // "GRES"
  kwjaAccount = 21, // "ACCOUNT"
  kwjaEUser = 22, // "EUSER"
  kwjaPref = 23, // "PREF"
  kwjaRFeatures = 24, // "RFEATURES"
  kwjaXFeatures = 25, // "XFEATURES"
  kwjaRClass = 26, // "RCLASS"
  kwjaROpsys = 27, // "ROPSYS"
  kwjaRArch = 28, // "RARCH"
  kwjaRMem = 29, // "RMEM"
  kwjaRAMem = 30, // "RAMEM"
  kwjaRMemCmp = 31, // "RMEMCMP"
  kwjaRAMemCmp = 32, // "RAMEMCMP"
  kwjaDMem = 33, // "DMEM"
  kwjaRDisk = 34, // "RDISK"
  kwjaRDiskCmp = 35, // "RDISKCMP"
  kwjaDDisk = 36, // "DDISK"
  kwjaRSwap = 37, // "RSWAP"
  kwjaRASwap = 38, // "RASWAP"
  kwjaRSwapCmp = 39, // "RSWAPCMP"
  kwjaRASwapCmp = 40, // "RASWAPCMP"
  kwjaDSwap = 41, // "DSWAP"
  kwjaCProcs = 42, // "CPROCS"
  kwjaCProcsCmp = 43, // "CPROCSCMP"
  kwjaPartitionList = 44, // "PARTITIONMASK"
  kwjaExec = 45, // "EXEC"
  kwjaArgs = 46, // "ARGS"
  kwjaIWD = 47, // "IWD"
  kwjaComment = 48, // "COMMENT"
  kwjaRejCount = 49, // "REJCOUNT"
  kwjaRejectionMessage = 50, // "REJMESSAGE"
  kwjaRejCode = 51, // "REJCODE"
  kwjaEvent = 52, // "EVENT"
  kwjaTaskList = 53, // "TASKLIST"
  kwjaTaskPerNode = 54, // "TASKPERNODE"
  kwjaQOS = 55, // "QOS"
  kwjaEndDate = 56, // "ENDDATE"
  kwjaDProcs = 57, // "DPROCS"
  kwjaHostList = 58, // "HOSTLIST"
  kwjaExcludeHostList = 59, // "EXCLUDE_HOSTLIST"
  kwjaSuspendTime = 60, // "SUSPENDTIME"
  kwjaResAccess = 61, // "RESACCESS"
  kwjaName = 62, // "NAME"
  kwjaJName = 63, // "JNAME"
  kwjaEnv = 64, // "ENV"
  kwjaInput = 65, // "INPUT"
  kwjaOutput = 66, // "OUTPUT"
  kwjaError = 67, // "ERROR"
  kwjaFlags = 68, // "FLAGS"
  kwjaMasterHost = 69, // "MASTERHOST"
  kwjaMasterReqAllocTaskList = 70, // "MASTERREQALLOCTASKLIST"
  kwjaPriority = 71, // "PRIORITY"
  kwjaPriorityF = 72, // "PRIORITYF"
  kwjaReqRsv = 73, // "REQRSV"
  kwjaShell = 74, // "SHELL"
  kwjaSID = 75, // "SID"
  kwjaSlaveScript = 76, // "SLAVESCRIPT"
  kwjaSubmitDir = 77, // "SUBMITDIR"
  kwjaSubmitHost = 78, // "SUBMITHOST"
  kwjaSubmitString = 79, // "SUBMITSTRING"
  kwjaSubmitType = 80, // "SUBMITRM"
  kwjaTemplate = 81, // "TEMPLATE"
  kwjaTrigger = 82, // "TRIGGER"
  kwjaCheckpointFile = 83, // "CHECKPOINTFILE"
  kwjaNodeSet = 84, // "NODESET"
  kwjaNodeAllocationPolicy = 85, // "NODEALLOCATIONPOLICY"
  kwjaUPriority = 86, // "UPRIORITY"
  kwjaUProcs = 87, // "UPROCS"
  kwjaUMem = 88, // "UMEM"
  kwjaVariables = 89, // "VARIABLE"
  kwjaCGRes = 90, // "RCGRES"
  kwjaAGRes = 91, // "RAGRES"
  kwjaDGRes = 92, // "DGRES"
  kwjaRSoftware = 93, // "RSOFTWARE"
  kwjaWCKey = 94, // "WCKEY"
  kwjaSRM = 95, // "SRM"
  kwjaCommand = 96, // "COMMAND"
  kwjaSubmitTime = 97, // "SUBMITTIME"
  kwjaDispatchTime = 98, // "DISPATCHTIME"
  kwjaSystemQueueTime = 99, // "SYSTEMQUEUETIME"
  kwjaRequestedTC = 100, // "REQUESTEDTC"
  kwjaRequestedNC = 101, // "REQUESTEDNC"
  kwjaRequestedQOS = 102, // "REQUESTEDQOS"
  kwjaBypassCount = 103, // "BYPASSCOUNT"
  kwjaPartition = 104, // "PARTITION"
  kwjaPSUtilized = 105, // "PSUTILIZED"
  kwjaRMXString = 106, // "RMXSTRING"
  kwjaTaskMap = 107, // "TASKMAP"
  kwjaRMSubmitString = 108, // "RMSUBMITSTRING"
  kwjaEffQueueDuration = 109, // "EFFECTIVEQUEUEDURATION"
  kwjaMessage = 110, // "MESSAGE"
  kwjaVMID = 111, // "VMID"
  kwjaRMJOBID = 112, // "DRMJID"
  kwjaLAST = 113
};

// How far a job lookup searches (names: KJobSearchMode). Basic and none behave alike.
enum KJobSearchEnum {
  kjsmNONE = 0,
  kjsmBasic,    // the name, its short and full forms, the destination-RM id
  kjsmExtended, // completed jobs also by RM id and alternate name
  kjsmJobName,  // also alternate names
  kjsmLAST
};

// A position in a job table (KJobIterInit, KJobTableIterate, KCJobIterInit,
// KCJobTableIterate); null is the end. Every job_iter of a thread is linked into that
// thread's list of open walks for its lifetime, so a table erasing the entry a walk stands
// on moves the walk to the next entry first (KJobIterEntryErased): removing any job, also
// the next one, while walking is safe. Defined in core (KJobDir.cpp).
struct job_iter {
  void *Pos = nullptr;        // table entry to hand back next; null = end
  job_iter *WPrev = nullptr;  // the thread's open walks; set by the constructor
  job_iter *WNext = nullptr;
  job_iter();
  ~job_iter();
  job_iter(const job_iter &Src);            // a second walk from Src's position
  job_iter &operator=(const job_iter &Src); // takes Src's position only
};

// System-job data of a job.
// Kinds of system jobs (names: KSystemJobType).
enum KSystemJobTypeEnum {
  ksjtNONE = 0,
  ksjtDataStaging,  // "datastaging"
  ksjtGeneric,      // "generic"
  ksjtOSProvision,  // "osprovision"
  ksjtOSProvision2, // "osprovision2"
  ksjtPowerOff,     // "poweroff"
  ksjtPowerOn,      // "poweron"
  ksjtReset,        // "reset"
  ksjtStorage,      // "storage"
  ksjtVMMap,        // "vmmap"
  ksjtVMTracking,   // "vmtracking"
  ksjtLAST
};

// What completes a system job and how (names: KSysJobCompletionPolicy). oswait, vmcreate,
// vmdestroy and vmstorage have no job kind of their own.
enum KSysJobCompletionPolicyEnum {
  ksjcpNONE = 0,
  ksjcpDataStaging, ksjcpGeneric, ksjcpOSProvision, ksjcpOSProvision2, ksjcpOSWait,
  ksjcpPowerOff, ksjcpPowerOn, ksjcpReset, ksjcpStorage, ksjcpVMCreate, ksjcpVMDestroy,
  ksjcpVMMap, ksjcpVMStorage, ksjcpVMTracking,
  ksjcpLAST
};

// What a system job does to the jobs waiting for it when it ends (bits of ksysjob_t::CFlags;
// names: KSysJobCompletionAction).
enum KSysJobCompletionActionEnum { ksjcaNONE = 0, ksjcaJobReserve, ksjcaJobStart, ksjcaLAST };

// What went wrong with a system job (bits of ksysjob_t::EFlags).
enum KSysJobErrorFlagEnum {
  ksjefNONE = 0,
  ksjefOnlyProvRM,  // no resource manager could report a node's power state
  ksjefProvFail,    // the job failed and its dependents were released
  ksjefProvRMFail,  // the resource manager refused a provisioning action
  ksjefPowerRMFail, // the resource manager refused a power or reset action
  ksjefLAST
};

struct ksysjob_t {
  char *ProxyUser = nullptr; // owned: user the system job acts for; null = none
  KSystemJobTypeEnum JobType = ksjtNONE; // kind of system job
  unsigned char IsAdmin = 0;             // made for an administrator; carried and copied
  kbitmap_t MCMFlags;                    // KCModeEnum bits it was created with (kcmPersistent)
  long WCLimit = 0;                      // seconds the operation may take; KMAX_TIME = unlimited
  kbitmap_t KCMFlags;                    // KCModeEnum bits of the caller that made it
  std::string Action;                    // internal action text; "" = none (a trigger acts)
  std::string SAction, FAction;          // success and failure actions; carried; "" = none
  int RetryCount = 0;                    // retries; carried
  KSysJobCompletionPolicyEnum CompletionPolicy = ksjcpNONE;
  kbitmap_t CFlags;                      // KSysJobCompletionActionEnum bits
  int ICPVar1 = 0;                       // kind-specific number (operating-system index)
  std::string SCPVar1;                   // kind-specific text (operating system, VM id)
  void *VCPVar1 = nullptr;               // borrowed kind-specific pointer; null = none
  karray_t *TList = nullptr;             // owned trigger list; the first is the generic one
  kbool_t ModifyRMJob = FALSE;           // storage: the resource-manager job is modified
  std::string VMSourceNode;              // node a migrating VM leaves; "" = none
  std::string VMDestinationNode;         // migration target; "" = none
  std::string VM;                        // VM the job acts on; "" = none
  std::vector<std::string> Dependents;   // names of jobs waiting for this one; empty = none
  std::vector<std::pair<std::string, std::string>> Variables; // name/value pairs; copied
  std::string RecordEventInfo;           // why the job was requested; "" = none
  kbitmap_t EFlags;                      // KSysJobErrorFlagEnum bits: what went wrong
};

// Checkpoint settings of an application-checkpointable job.
struct kjckpt_t {
  long CPInterval = 0;        // seconds between checkpoints
  long StoredCPDuration = 0;  // seconds spent checkpointing, from stored checkpoints
  long ActiveCPDuration = 0;  // seconds spent checkpointing in this run
  long InitialStartTime = 0;  // epoch seconds of the first start
  long LastCPTime = 0;        // epoch seconds of the last checkpoint
  unsigned char SystemICPEnabled = FALSE; // system-initiated checkpoints allowed
};

// The job-group link of a job (group, array master or workflow).
struct kjobgroup_t {
  char Name[KMAX_NAME] = {};  // name of the group or array master
  kjob_t *RealJob = nullptr;  // borrowed: the group's own job; null = unknown
  int ArrayIndex = -1;        // index in the array; -1 = not an array member
  kln_t *SubJobs = nullptr;   // owned list of member job names
};

// The grid data of a job received from a peer.
struct kjgrid_t {
  kln_t *SID = nullptr;       // owned list of system ids
  char *User = nullptr, *Group = nullptr, *Class = nullptr; // owned peer names; null = none
  char *Account = nullptr, *QOS = nullptr, *QOSReq = nullptr;
  int HopCount = 0;           // peers the job has passed
};

// One dependency of a job or trigger; a job's chain is linked through NextAnd.
struct kdepend_t {
  KDependEnum Type = kdNONE;
  int Index = 0;              // position in an owning array
  unsigned char Satisfied = 2; // 2 = not yet evaluated; TRUE once met
  char *Value = nullptr;      // owned: the object or variable named
  char *SValue = nullptr;     // owned: comparison value
  kln_t *DepList = nullptr;   // owned list of jobs counted so far
  int JAttr = 0;
  int ICount = 0;             // remaining count
  long Offset = 0;
  kbitmap_t BM;               // KDependBMEnum bits
  kdepend_t *NextAnd = nullptr; // owned by the chain's head for a job
  kdepend_t *NextOr = nullptr;
};

// One member of a job array, by its array index.
struct kjsubjob_t {
  std::string Name;             // the member job's id; "" = not reported yet
  KJobStateEnum State = kjsNONE; // the member's state when last reported
};

// Array data of an array master job (owned by the master, freed by KJobDestroy).
struct kjarray_t {
  char Name[KMAX_NAME] = {};    // the array's name: the master job's id
  int Count = 0;                // members known
  int Active = 0;               // members starting or running
  std::map<int, kjsubjob_t> Members; // members by array index
  kbitmap_t Flags;              // array flags
  int Limit = 0;                // members that may be active at once; 0 = no limit
  long PLimit = 0;              // further members the policy limits still admit
  // -- pij
  int Migrated = 0;             // members staged to peer schedulers and not back yet
  // -- job life cycle
  int Idle = 0;                 // members idle (not yet started)
  int Complete = 0;             // members ended (removed, completed or vacated)
  unsigned char FailureDetected = FALSE; // TRUE once a member ended removed or vacated

  bool IsFinished() const; // Count members known and Complete reached Count
  bool IsBlocked() const;  // no live member is active, or eligible and not blocked
  // Adds a member "UNKNOWN" (state kjsNONE) for each index of List not yet present, stopping
  // after Size entries or at an entry of -1; Count follows the members known.
  void FromArray(const int *List, int Size);
};

// Bits of kjarray_t::Flags.
enum KJArrayFlagEnum {
  kjafNONE = 0,
  kjafPartitionLocked, // every member was locked to the partition the first start used
  kjafLAST
};

// What happens to a job whose template processing fails.
enum KJobTemplateFailurePolicyEnum {
  kjtfpNONE = 0,
  kjtfpCancel,    // "cancel"
  kjtfpHold,      // "hold"
  kjtfpRetry,     // "retry"
  kjtfpRetryStep, // "retrystep"
  kjtfpLAST
};
// What a set template does to a job that does not meet it.
enum KJTSetActionEnum { kjtsaNONE = 0, kjtsaHold, kjtsaCancel };
// Which action template a received job takes (names: KTJobActionTemplate).
enum KTJobActionTemplateEnum { ktjatNONE = 0, ktjatDestroy, ktjatMigrate, ktjatModify, ktjatLAST };

// Flags of a job template (bits of kjtx_t::TemplateFlags; names: KTJobFlags).
enum KTJobFlagEnum {
  ktjfNONE = 0,
  ktjfGlobalRsvAccess,   // "GLOBALRSVACCESS"
  ktjfHidden,            // "HIDDEN"
  ktjfHWJob,             // "HWJOB"
  ktjfPrivate,           // "PRIVATE"
  ktjfSyncJobID,         // "SYNCJOBID"
  ktjfTemplateIsDynamic, // "TEMPLATEISDYNAMIC"
  ktjfSelect,            // "SELECT"
  ktjfLAST
};

#define KMAX_SPECTRIG 24 // trigger texts templates may give a job

// One signal sent to a job before its wall-clock end (elements of kjtx_t::Signals, by value).
struct kreqsignal_t {
  int Signo = 0;                // signal number
  unsigned long TimeOffset = 0; // seconds before the wall-clock end
};

// Template extensions of a job: what job templates hang on it. Made on first use
// (KJobAllocTX), freed with the job (KJobDestroyTX). Texts and lists owned; null = none.
struct kjtx_t {
  KJobTemplateFailurePolicyEnum FailurePolicy = kjtfpNONE;
  char *SpecTrig[KMAX_SPECTRIG] = {}; // trigger texts given by templates
  char *SpecTemplates = nullptr;      // templates the job asked for
  char *SpecArray = nullptr;          // array specification
  char *SpecMinPreemptTime = nullptr; // minimum preemption time as given
  KJTSetActionEnum SetAction = kjtsaNONE;
  char *WorkloadRMID = nullptr;       // name of the workload resource manager
  krm_t *WorkloadRM = nullptr;        // borrowed: manager the job's workload goes to; null = none
  kln_t *Preemptees = nullptr;        // job ids this job preempts (guaranteed preemption)
  kln_t *Depends = nullptr;           // dependencies set by templates
  kln_t *Action = nullptr;            // system jobs acting on this job
  kbitmap_t SetAttrs;                 // KJobAttrEnum bits templates set
  kbitmap_t TemplateFlags;            // KTJobFlagEnum bits
  karray_t *Signals = nullptr;        // owned array of kreqsignal_t (by value): signals to send
  std::string *ReqSetTemplates = nullptr; // requested set templates
  kbool_t BlockingTaskDistPolicySpecified = FALSE;
  char *DestroyTemplate = nullptr, *ModifyTemplate = nullptr, *MigrateTemplate = nullptr;
  char *JobReceivingAction = nullptr; // action applied to a job received from a peer
  KTJobActionTemplateEnum TJobAction = ktjatNONE;
};

// Template-extension attributes (bits of kjtx_t::SetAttrs; names: KJTXAttr).
enum KJTXEnum {
  kjtxNONE = 0, kjtxTemplateDepend, kjtxReqFeatures, kjtxGRes, kjtxVariables, kjtxWalltime,
  kjtxResources, kjtxSampleCount, kjtxMemory, kjtxLAST
};

// Attributes of a JOBCFG line (names: KJobCfgAttr, in this order).
enum KJobCfgAttrEnum {
  kjcaNONE = 0, kjcaAccount, kjcaAction, kjcaClass, kjcaCPUClock, kjcaCPULimit, kjcaDescription,
  kjcaDGRes, kjcaFailurePolicy, kjcaFlags, kjcaGeometry, kjcaGroup, kjcaJobScript, kjcaMaxIJob,
  kjcaMaxIProc, kjcaMaxINode, kjcaMaxIPS, kjcaMaxGRes, kjcaMaxIGRes, kjcaMaxJob,
  kjcaMaxArrayJob, kjcaMaxIArrayJob, kjcaMaxNode, kjcaMaxPE, kjcaMaxProc, kjcaMaxWC,
  kjcaMaxIWC, kjcaMaxPS, kjcaMaxMem, kjcaMem, kjcaNodeAccessPolicy, kjcaNodeSet, kjcaPartition,
  kjcaPref, kjcaQOS, kjcaJStat, kjcaRestartable, kjcaRM, kjcaRMServiceJob, kjcaSelect,
  kjcaStageIn, kjcaSRM, kjcaTFlags, kjcaUser, kjcaVMUsage, kjcaWalltime, kjcaSystemJobType,
  kjcaArgs, kjcaDMem, kjcaDDisk, kjcaDSwap, kjcaError, kjcaExec, kjcaExitCode, kjcaGAttr,
  kjcaGEvent, kjcaIWD, kjcaJName, kjcaName, kjcaPartitionMask, kjcaPriorityF, kjcaRDisk,
  kjcaRSwap, kjcaRAGRes, kjcaRCGRes, kjcaTaskPerNode, kjcaTrigger, kjcaVariable, kjcaEnv,
  kjcaDataStagingSysJob, kjcaDProcs, kjcaEUser, kjcaGenericSysJob, kjcaGName, kjcaGRes,
  kjcaInheritRes, kjcaNodes, kjcaPriority, kjcaRArch, kjcaRFeatures, kjcaROpsys, kjcaTasks,
  kjcaTemplateDepend, kjcaUName, kjcaWCLimit, kjcaDestroyTemplate, kjcaMigrateTemplate,
  kjcaModifyTemplate, kjcaLAST
};

// Attributes of a JOBMATCHCFG line (names: KJTMatchAttr) and its flags (names:
// KJTMatchFlagAttr; bits of kjtmatch_t::FlagBM).
enum KJTMatchAttrEnum {
  kjtmaNONE = 0, kjtmaFlags, kjtmaJMax, kjtmaJMin, kjtmaJDef, kjtmaJSet, kjtmaJStat,
  kjtmaJUnset, kjtmaLAST
};
enum KJTMatchFlagEnum { kjtmfNONE = 0, kjtmfBreak, kjtmfLAST };

#define KMAX_TJOBMATCH 256 // slots of the template match table

// One job-template match: which templates apply to jobs that meet its limits. Templates
// borrowed from the template table; null = none. Name "" = free slot.
struct kjtmatch_t {
  char Name[KMAX_NAME] = {};
  kjob_t *JMax = nullptr, *JMin = nullptr; // limits a job must meet
  kjob_t *JDef = nullptr;                  // default template: values for what the job left unset
  kjob_t *JSet = nullptr;                  // set template: values forced on the job
  kjob_t *JUnset = nullptr;
  kjob_t *JStat[4] = {};                   // statistics templates; null ends them
  kbitmap_t FlagBM;
};

// One dynamic attribute of a job or container: the list is ordered by ascending AttrType,
// at most one element per (AttrType, Format). The owner frees it (KUDynamicAttrFree).
struct kdynamic_attr_t {
  int AttrType = 0;                  // the owner's attribute id
  KDataFormatEnum Format = kdfNONE;  // form of the value below
  char *Str = nullptr;               // kdfString: owned; null = stored without text
  std::vector<std::string> StrArray; // kdfStringArray
  int Int = 0;                       // kdfInt
  long Long = 0;                     // kdfLong
  double Double = 0.0;               // kdfDouble
  unsigned long Mulong = 0;          // kdfMulong
  void *Ptr = nullptr;               // kdfOther: borrowed
  kdynamic_attr_t *Next = nullptr;   // owned by the list
};
struct kvc_t;

// The job's environment: where it runs and with what. All strings owned; null = none.
struct kjobe_t {
  char *IWD = nullptr;       // initial working directory
  char *SubmitDir = nullptr; // directory of submission
  char *Cmd = nullptr;       // path of the command file
  char *SubmitCmd = nullptr; // command file as submitted
  char *Input = nullptr;     // standard input
  char *Output = nullptr;    // standard output
  char *Error = nullptr;     // standard error
  char *RMOutput = nullptr;  // standard output as the resource manager names it
  char *RMError = nullptr;   // standard error as the resource manager names it
  char *Args = nullptr;      // command arguments
  char *BaseEnv = nullptr;   // environment, entries separated by 0x1E
  char *IncrEnv = nullptr;   // environment overrides, entries separated by 0x1E
  char *Shell = nullptr;     // shell
  int UMask = 0;             // file-creation mask; 0 = not set
};

// Job-control commands (names: KJobCtlCmds).
enum KJobCtlCmdEnum {
  kjcmNONE = 0,
  kjcmCancel,      // "cancel"
  kjcmCheckpoint,  // "checkpoint"
  kjcmComplete,    // "complete"
  kjcmCreate,      // "create"
  kjcmDelete,      // "delete"
  kjcmDiagnose,    // "diagnose"
  kjcmForceCancel, // "forcecancel"
  kjcmJoin,        // "join"
  kjcmModify,      // "modify"
  kjcmQuery,       // "query"
  kjcmRequeue,     // "requeue"
  kjcmRerun,       // "rerun"
  kjcmResume,      // "resume"
  kjcmShow,        // "show"
  kjcmSignal,      // "signal"
  kjcmStart,       // "start"
  kjcmSubmit,      // "submit"
  kjcmSuspend,     // "suspend"
  kjcmTerminate,   // "terminate"
  kjcmAdjustHold,  // "adjusthold"
  kjcmAdjustPrio,  // "adjustprio"
  kjcmCheck,       // "check"
  kjcmLAST
};
static_assert(kjcmQuery == 10 && kjcmStart == 16 && kjcmTerminate == 19 && kjcmLAST == 23,
              "job-control command numbers are fixed");

// Node-control commands (names: KNodeCtlCmds).
enum KNodeCtlCmdEnum {
  kncmNONE = 0,
  kncmCheck,
  kncmDestroy,
  kncmList,
  kncmModify,
  kncmQuery,
  kncmLAST
};

// Reservation-control commands (names: KRsvCtlCmds, include/KUIRsvCtl.h).
enum KRsvCtlCmdEnum {
  krcmNONE = 0,
  krcmAlloc = 1,
  krcmCreate = 2,
  krcmDestroy = 3,
  krcmFlush = 4,
  krcmJoin = 5,
  krcmList = 6,
  krcmMigrate = 7,
  krcmModify = 8,
  krcmQuery = 9,
  krcmOther = 10,
  krcmRebuild = 11,
  krcmSignal = 12,
  krcmSubmit = 13,
  krcmShow = 14,
  krcmLAST
};

// Scheduler-control commands (names: KSchedCtlCmds).
enum KSchedCtlCmdEnum {
  ksctlNONE = 0,
  ksctlCreate,
  ksctlDestroy,
  ksctlEvent,
  ksctlFailure,
  ksctlFlush,
  ksctlInit,
  ksctlKill,
  ksctlList,
  ksctlLog = 9,
  ksctlModify = 10,
  ksctlPause = 11,
  ksctlQuery = 12, // "squery"
  ksctlReconfig = 13,
  ksctlResume = 14,
  ksctlStep = 15,
  ksctlStop = 16,
  ksctlVMMigrate = 17,
  ksctlWriteCPFile = 18,
  ksctlLAST
};

// Virtual-machine commands (names: KVMCtlCmds).
enum KVMCtlCmdEnum {
  kvmcmNONE = 0,
  kvmcmDestroy = 1,        // "destroy"
  kvmcmMigrate = 2,        // "migrate"
  kvmcmModify = 3,         // "modify"
  kvmcmOrphan = 4,         // "orphan"
  kvmcmQuery = 5,          // "query"
  kvmcmForceMigration = 6, // "forcemigration"
  kvmcmLAST
};

// Credential-control commands (names: KCredCtlCmd).
enum KCredCtlCmdEnum {
  kccmNONE = 0,
  kccmCreate = 1,
  kccmDestroy = 2,
  kccmList = 3,
  kccmModify = 4,
  kccmQuery = 5,
  kccmReset = 6,
  kccmLAST
};

// A job submission or cancellation accepted on a client pool thread and waiting in the
// job-action queue for the main thread (KJobActionAllocate, KJobActionDestroy). Owned by the
// queue while queued, then by the thread that took it from the queue.
struct kjob_action_t {
  kxml_t *JE;              // owned: the job element (submission) or request element (cancellation)
  int ID;                  // job number given to a submission; 0 for a cancellation
  KJobCtlCmdEnum Action;   // kjcmSubmit or kjcmCancel
  char User[KMAX_NAME];    // requesting user, at most 63 characters
  long ActionTime;         // epoch seconds the action was accepted
  unsigned long JournalID; // offset of the action's line in the submit journal; 0 = none
};


// Bits of the TFlags of a job or reservation transition record.
enum KTransFlagsEnum {
  ktransfNONE = 0,
  ktransfArrayMasterJob = 1,    // the record is an array's master job
  ktransfArraySubJob = 2,       // the record is a member of an array
  ktransfDeleteExisting = 3,    // the record asks the cache to drop the object of that name
  ktransfWasCanceled = 4,       // the job was cancelled
  ktransfPurge = 5,             // the job is to be purged
  ktransfLimitedTransition = 6, // a partial update of the cached record
  ktransfSystemJob = 7,         // a system job
  ktransfClockBound = 8,        // the job runs: the cache keeps UsedWalltime on the clock
  ktransfClockTick = 9,         // no job: a clock record, the clock in StartTime
  ktransfLAST
};

// ---------------------------------------------------------------------------------------
// Reservations (rsv)
// ---------------------------------------------------------------------------------------

// Reservation attributes (names: KRsvAttr, the keywords of the XML, checkpoint and text forms).
enum KRsvAttrEnum {
  kraNONE = 0,
  kraAAccount,
  kraACL,
  kraAGroup,
  kraAllocNodeCount,
  kraAllocNodeList,
  kraAllocProcCount,
  kraAllocTaskCount,
  kraAQOS,
  kraAUser,
  kraCharge,
  kraCL,
  kraComment,
  kraCreds,
  kraCTime,
  kraDuration,
  kraEndTime,
  kraExcludeRsv,
  kraExpireTime,
  kraFlags,
  kraGlobalID,
  kraHostExp,
  kraHostExpIsSpecified,
  kraIsActive,
  kraJState,
  kraLabel,
  kraLastChargeTime,
  kraMaxJob,
  kraMessages,
  kraName,
  kraNodeSetPolicy,
  kraOwner,
  kraOwnerPreemptQT,
  kraPartition,
  kraPriority,
  kraProfile,
  kraRequiredAcctList,
  kraRequiredUserList,
  kraReqArch,
  kraReqFeatureList,
  kraReqFeatureMode,
  kraReqMemory,
  kraReqNodeCount,
  kraReqNodeList,
  kraReqOS,
  kraReqVC,
  kraResources,
  kraRsvAccessList,
  kraRsvGroup,
  kraRsvParent,
  kraSID,
  kraSpecName,
  kraStartTime,
  kraStatCBPS,
  kraStatCRPS,
  kraStatTBPS,
  kraStatTRPS,
  kraSubType,
  kraSysJobID,
  kraSysJobTemplate,
  kraReqTaskCount,
  kraReqTPN,
  kraTrigger,
  kraType,
  kraUIndex,
  kraVariables,
  kraVMList,
  kraVMUsagePolicy,
  kraLAST
};

// What a reservation serves (names: KRsvType).
enum KRsvTypeEnum {
  krtNONE = 0,
  krtJob,   // "Job": held for one job
  krtUser,  // "User": made by an administrator or a user
  krtMeta,  // "Meta"
  krtLAST
};

// Kind of reservation (long names: KRsvSubType, short names: KRsvSSubType); numbered like the
// node categories, which share the names.
enum KRsvSubTypeEnum {
  krsubNONE = 0,
  krsubActive,
  krsubBatchFailure,
  krsubBenchmark,
  krsubEmergencyMaintenance,
  krsubGridReservation,
  krsubHardwareFailure,
  krsubHardwareMaintenance,
  krsubIdle,
  krsubJobReservation,
  krsubNetworkFailure,
  krsubOther,
  krsubOtherFailure,
  krsubPersonalReservation,
  krsubSite1,
  krsubSite2,
  krsubSite3,
  krsubSite4,
  krsubSite5,
  krsubSite6,
  krsubSite7,
  krsubSite8,
  krsubSoftwareFailure,
  krsubSoftwareMaintenance,
  krsubStandingReservation,
  krsubStorageFailure,
  krsubUserReservation,
  krsubMeta,
  krsubLAST
};

// Reservation flags, bits of krsv_t::Flags (names: KRsvFlags).
enum KRsvFlagEnum {
  krfNONE = 0,
  krfDeadline, // "DEADLINE"
  krfByName, // "BYNAME"
  krfStanding, // "STANDINGRSV"
  krfSingleUse, // "SINGLEUSE"
  krfStatic, // "STATIC"
  krfSystemJob, // "SYSTEMJOB"
  krfPreemptible, // "PREEMPTIBLE"
  krfTimeFlex, // "TIMEFLEX"
  krfSpaceFlex, // "SPACEFLEX"
  krfIgnIdleJobs, // "IGNIDLEJOBS"
  krfIgnJobRsv, // "IGNJOBRSV"
  krfExcludeAll, // "DEDICATEDRESOURCE"
  krfExcludeAllButSB, // "EXCLUDEALLBUTSB"
  krfExcludeJobs, // "EXCLUDEJOBS"
  krfExcludeMyGroup, // "EXCLUDEMYGROUP"
  krfIgnRsv, // "IGNRSV"
  krfIgnState, // "IGNSTATE"
  krfOwnerPreempt, // "OWNERPREEMPT"
  krfOwnerPreemptIgnoreMinTime, // "OWNERPREEMPTIGNOREMINTIME"
  krfOwnerExclusiveBF, // "OWNEREXCLUSIVEBF"
  krfParentLock, // "PARENTLOCK"
  krfPRsv, // "PRSV"
  krfAdvRes, // "ADVRES"
  krfReqFull, // "REQFULL"
  krfTrigHasFired, // "TRIGHASFIRED"
  krfEndTrigHasFired, // "ENDTRIGHASFIRED"
  krfAllowPRsv, // "ALLOWPRSV"
  krfAllowGrid, // "ALLOWGRID"
  krfAllowJobOverlap, // "ALLOWJOBOVERLAP"
  krfNoACLOverlap, // "NOACLOVERLAP"
  krfIsClosed, // "ISCLOSED"
  krfIsGlobal, // "ISGLOBAL"
  krfIsActive, // "ISACTIVE"
  krfWasActive, // "WASACTIVE"
  krfEnforceNodeSet, // "ENFORCENODESET"
  krfProvision, // "PROVISION"
  krfEvacVMs, // "EVACVMS"
  krfScheduleVCRsv, // "SCHEDULEVCRSV"
  krfAdvRsvJobDestroy, // "ADVRSVJOBDESTROY"
  krfApplyProfResources, // "APPLYPROFRESOURCES"
  krfCharge, // "CHARGE"
  krfNoVMMigrations, // "NOVMMIGRATIONS"
  krfPlaceholder, // "PLACEHOLDER"
  krfVPC, // "VPC"
  krfLAST
};

// Internal reservation flags, bits of krsv_t::IFlags.
enum KRsvIFlagEnum {
  krifNONE = 0,
  krifReservationProfile, // the record is a reservation profile
  krifSystemJobSRsv,      // a standing reservation's instance stands for a system job
  krifTIDRsv,             // made from a reservation transaction
  krifUsedByVMStorage,    // holds storage of a virtual machine
  krifTemporaryRsv,       // a temporary hold (placement trial)
  krifDynamicNodeTTL,     // ends with the dynamic node's time to live
  krifLAST
};

// How a requested host list binds (names: KHostListMode).
enum KHostListModeEnum {
  khlmNONE = 0,
  khlmSuperset,
  khlmSubset,
  khlmExactSet,
  khlmLAST
};

struct ksrsv_t;
struct kvm_t;

#define KMAX_RSV_LIST 25600 // names in a reservation's exclude and access lists

// One reservation. Allocated on the heap by its creator (KRsvCreate, KRsvJCreate) and owned
// by KRsvHT from insertion until KRsvDestroy erases and frees it. The constructor (core
// KRsvRecord.cpp) counts the record in KSched.A[kxoRsv]; KRsvDestroy lowers the count. A first
// byte 0x01 in Name marks a record whose contents were released.
struct krsv_t {
  char Name[KMAX_NAME + 1] = {};    // reservation id, up to 64 characters; key of KRsvHT
  char *RsvGroup = nullptr;         // owned: reservation group
  char *RsvParent = nullptr;        // owned: name of the parent (standing) reservation
  char *Profile = nullptr;          // owned: name of the profile applied
  char *Label = nullptr;            // owned: free label; also a lookup key
  unsigned long CTime = 0;          // creation time, epoch seconds
  unsigned long MTime = 0;          // last modification time
  int CIteration = 0;               // scheduler iteration at creation
  KRsvTypeEnum Type = krtNONE;      // what the reservation serves; krtJob for a job's own
  KRsvSubTypeEnum SubType = krsubNONE; // kind of reservation
  KRsvAllocPolicyEnum AllocPolicy = krsvapNONE; // reallocation policy
  long Priority = 0;                // reservation priority
  kbitmap_t Flags;                  // KRsvFlagEnum bits
  kbitmap_t IFlags;                 // KRsvIFlagEnum bits
  char *SpecName = nullptr;         // owned: name as the requestor gave it
  char *Comment = nullptr;          // owned: free comment
  char *NodeSetPolicy = nullptr;    // owned: node-set policy text
  char *SysJobID = nullptr;         // owned: id of the system job standing for it (krfSystemJob)
  char *SysJobTemplate = nullptr;   // owned: job template of that system job
  char *HostExp = nullptr;          // owned: host expression; null = none
  unsigned char HostExpIsSpecified = 2; // FALSE, TRUE (given by the creator), or 2 = not set
  KHostListModeEnum ReqHLMode = khlmNONE; // how the requested host list binds
  int ReqOS = 0;                    // required operating-system index; 0 = none
  kbitmap_t ReqFBM;                 // required node features
  KCLogicEnum ReqFMode{};           // how the features combine
  kcres_t DRes;                     // resources per task; Procs -1 = a whole node
  int PtIndex = 0;                  // partition; -1 = none, 0 = several ("ALL" either way)
  int ReqNC = 0;                    // requested nodes
  int ReqTC = 0;                    // requested tasks
  int MinReqTC = 0;                 // smallest acceptable task count
  int ReqTPN = 0;                   // requested tasks per node
  int ReqArch = 0;                  // required architecture index; 0 = none
  int ReqMemory = 0;                // minimum node memory, MB
  int AllocNC = 0;                  // nodes allocated (describes NL)
  int AllocTC = 0;                  // tasks allocated
  int AllocPC = 0;                  // processors allocated
  knl_t NL;                         // allocated nodes with task counts
  knl_t ReqNL;                      // requested nodes; a restored record re-allocates from it
  unsigned long StartTime = 0;      // start of the window, epoch seconds
  unsigned long EndTime = 0;        // end of the window; capped at 2139999999
  int Duration = 0;                 // requested duration, seconds
  long OwnerPreemptQT = 0;          // queue time an owner's job needs for owner preemption
  unsigned long ExpireTime = 0;     // when the reservation expires; 0 = never
  kacl_t *ACL = nullptr;            // owned: who may use the reservation
  kacl_t *CL = nullptr;             // owned: the reservation's own credentials
  char **RsvExcludeList = nullptr;  // owned: excluded names, null-ended, <= KMAX_RSV_LIST
  char *RequiredAcctList = nullptr; // owned: accounts required of jobs
  char *RequiredUserList = nullptr; // owned: users required of jobs
  char **RsvAList = nullptr;        // owned: reservation access list, null-ended, <= KMAX_RSV_LIST
  kjob_t *SpecJ = nullptr;          // borrowed: job supplied with the request
  kjob_t *J = nullptr;              // borrowed: the job of a job reservation, or its system job
  char *JName = nullptr;            // owned: name of that job
  kgcred_t *U = nullptr;            // borrowed: accountable user
  kgcred_t *G = nullptr;            // borrowed: accountable group
  kgcred_t *A = nullptr;            // borrowed: accountable account
  kqos_t *Q = nullptr;              // borrowed: accountable QoS
  kclass_t *C = nullptr;            // owned when set: class credential
  void *Owner = nullptr;            // borrowed: owning object, of type OType
  KXMLOTypeEnum OType = kxoNONE;    // type of Owner; kxoNONE = none
  int IBP = 0;                      // processors busy with jobs at the last statistics update
  int IRP = 0;                      // processors reserved at the last statistics update
  long CBPS = 0;                    // busy processor-seconds, current accounting period
  long CRPS = 0;                    // reserved processor-seconds, current accounting period
  long TBPS = 0;                    // busy processor-seconds over the reservation's life
  long TRPS = 0;                    // reserved processor-seconds over the reservation's life
  double IPE = 0.0;                 // processor-equivalents in use at the last update
  unsigned char AllocResPending = 0; // TRUE while the accounting manager awaits the creation
  char *SystemID = nullptr;         // owned: id of the peer system it comes from
  char *SystemRID = nullptr;        // owned: its id on that system ("GlobalID")
  karray_t *T = nullptr;            // owned: triggers (ktrig_t pointers); null = none
  unsigned char CancelIsPending = 0; // TRUE while a cancellation is under way
  unsigned char EnforceHostExp = 0; // whether the host expression is enforced
  unsigned char DisableCheckpoint = 0; // TRUE keeps the record out of the checkpoint
  unsigned char Charge = 2;         // FALSE, TRUE, or 2 = not set
  struct kmb_t *MB = nullptr;       // owned: message list; null = none
  kln_t *Variables = nullptr;       // owned: variables (name, optional text value)
  int MaxJob = 0;                   // most jobs in the reservation at once
  int JCount = 0;                   // jobs in the reservation now
  ksrsv_t *SR = nullptr;            // borrowed: the standing reservation it instantiates
  char *CmdLineArgs = nullptr;      // owned: command line of the request
  KVMUsagePolicyEnum VMUsagePolicy{}; // virtual-machine usage policy
  kvm_t **VMTaskMap = nullptr;      // owned: virtual machines mapped to the tasks
  long LastChargeTime = 0;          // time of the last accounting charge
  long LastStatUpdateTime = 0;      // time of the last statistics update
  kln_t *ParentVCs = nullptr;       // borrowed: virtual containers holding the reservation
  int CacheRefCount = 0;            // node events that cache a pointer to this record

  krsv_t();           // counts the record (core KRsvRecord.cpp)
  ~krsv_t() = default; // owned pointers are released by KRsvDestroy, not here
  krsv_t(const krsv_t &) = delete;
  krsv_t &operator=(const krsv_t &) = delete;
};

// ---------------------------------------------------------------------------------------
// Standing reservations (rsv: KSRTable, KSRConfig, KSRText, KSRWindow)
// ---------------------------------------------------------------------------------------

#define KMAX_SRSV_DEPTH 64       // instance slots of a standing reservation
#define KMAX_SRSV_HOSTEXP 16384  // bytes of a standing reservation's host expression

// Attributes of a standing reservation (names: KSRsvAttr, the SRCFG keys).
enum KSRAttrEnum {
  ksraNONE = 0, ksraAccess, ksraAccountList, ksraActionTime, ksraCharge, ksraChargeAccount,
  ksraChargeUser, ksraClassList, ksraClusterList, ksraComment, ksraDays, ksraDepth,
  ksraDescription, ksraDisable, ksraDisableTime, ksraDisabledTimes, ksraDuration,
  ksraEnableTime, ksraEndTime, ksraFlags, ksraGroupList, ksraHostList, ksraIdleTime,
  ksraIsDeleted, ksraJobAttrList, ksraJPriority, ksraJTemplateList, ksraLogLevel, ksraMaxJob,
  ksraMaxTime, ksraMinMem, ksraMMB, ksraName, ksraNodeFeatures, ksraOS, ksraOwner,
  ksraOwnerPreemptQT, ksraPartition, ksraPeriod, ksraPriority, ksraProcLimit, ksraProfile,
  ksraPSLimit, ksraQOSList, ksraRequiredAcctList, ksraRequiredUserList, ksraResources,
  ksraRollbackOffset, ksraRsvGroup, ksraRsvAccessList, ksraRsvList, ksraStartTime,
  ksraStIdleTime, ksraStTotalTime, ksraSubType, ksraSysJobTemplate, ksraTaskCount,
  ksraTaskLimit, ksraTimeLimit, ksraTPN, ksraRequiredTPN, ksraTrigger, ksraType, ksraUserList,
  ksraVariables, ksraWEndTime, ksraWStartTime, ksraLAST
};

#define KSRSV_DAYS_ALL 16 // bit of ksrsv_t::Days that records a DAYS value of "ALL"

// One standing reservation: a template that renews one reservation instance per calendar
// period. Owned by the table KSRsv (include/KSRTable.h) from KSRAdd until KSRDestroy. Offsets
// are seconds from the start of a period (or of the week, for the W fields). Main thread only.
// The constructor and destructor are in core (KSRsvRecord.cpp); the owned strings and lists
// are released by KSRDestroy.
struct ksrsv_t {
  char Name[KMAX_NAME + 1] = {};    // name; blanks and dots stored as '_'
  char *Profile = nullptr;          // owned: reservation profile named by PROFILE
  char *SysJobTemplate = nullptr;   // owned: job template of the instances' system job
  long MTime = 0;                   // scheduler time a configuration attribute was last applied
  long OwnerPreemptQT = 0;          // owner preemption queue-time threshold for instances
  KRsvTypeEnum Type = krtUser;      // type given to instances
  KRsvSubTypeEnum SubType = krsubNONE; // subtype given to instances; 0 = "StandingReservation"
  KCalPeriodEnum Period = kpDay;    // one instance per period; kpInfinity = one instance
  int Depth = 2;                    // periods with instances, the current one included
  kbitmap_t Days;                   // bit 0 Sunday .. 6 Saturday; KSRSV_DAYS_ALL for "ALL"
  int LogLevel = 0;                 // LOGLEVEL
  unsigned long StartTime = 0;      // window start offset within the period
  unsigned long EndTime = 0;        // window end offset within the period
  unsigned long WStartTime = 0;     // window start offset from Sunday 00:00
  unsigned long WEndTime = 0;       // window end offset from Sunday 00:00
  unsigned long Duration = 0;       // instance length of MINUTE/HOUR periods; 0 = to the end
  unsigned long EnableTime = 0;     // epoch seconds before which no instance starts; 0 = none
  unsigned long DisableTime = 0;    // epoch seconds given by DISABLETIME
  unsigned long RollbackOffset = 0; // least distance from now of an instance start
  unsigned char RollbackIsConditional = 0; // TRUE: rollback only without overlapping jobs
  long Priority = 0;                // priority given to instances
  char *OS = nullptr;               // owned: operating system instances require
  kbitmap_t Flags;                  // KRsvFlagEnum bits given to instances
  kgcred_t *A = nullptr;            // borrowed: account charged for instances
  kgcred_t *U = nullptr;            // borrowed: user charged for instances
  void *O = nullptr;                // borrowed: owner object of the instances, of type OType
  KXMLOTypeEnum OType = kxoNONE;    // type of O; kxoNONE = no owner
  kacl_t *ACL = nullptr;            // owned: access list given to instances
  krsv_t *R[KMAX_SRSV_DEPTH] = {};  // borrowed from KRsvHT: slot d = instance d periods ahead
  unsigned long DisabledTimes[KMAX_SRSV_DEPTH] = {}; // removed instances' end times; 0 ends, 1 vacant
  knl_t HostList;                   // nodes resolved from HostExp by the refresh
  char *SpecRsvGroup = nullptr;     // owned: reservation group given to instances
  double TotalTime = 0.0;           // total reserved time statistic (checkpointed)
  double IdleTime = 0.0;            // idle reserved time statistic (checkpointed)
  int ReqTC = 0;                    // tasks per instance
  int ReqNC = 0;                    // nodes per instance
  int TPN = 0;                      // tasks per node
  kcres_t DRes;                     // resources per task; Procs -1 = all processors of a node
  char HostExp[KMAX_SRSV_HOSTEXP] = {}; // node names or a regular expression
  char PName[KMAX_NAME] = {};       // partition name
  KCLogicEnum FeatureMode = kclAND; // how FBM combines
  char **RsvAList = nullptr;        // owned: reservation access list, null-ended, <= KMAX_RSV_LIST
  kbitmap_t FBM;                    // required node features
  struct kmb_t *MB = nullptr;       // owned: messages (comments, configuration problems)
  kln_t *Variables = nullptr;       // owned: variables (name, optional text value)
  unsigned char Disable = 0;        // TRUE: no instances
  unsigned char IsDeleted = 0;      // TRUE: purged from the configuration, not checkpointed
  unsigned char Charge = 2;         // FALSE, TRUE, or 2 = not set
  karray_t *T = nullptr;            // owned: triggers (ktrig_t pointers) given to instances
  kjob_t *SpecJ = nullptr;          // unused
  char *RequiredUserList = nullptr; // owned: required users given to instances
  char *RequiredAcctList = nullptr; // owned: required accounts given to instances
  int MaxIdleTime = 0;              // IDLETIME, seconds; not read
  int MaxJob = 0;                   // most jobs per instance; 0 = no limit
  double MinLoad = 0.0;             // unused
  KVMUsagePolicyEnum VMUsagePolicy{}; // virtual-machine usage policy given to instances
  int ReqOS = 0;                    // required operating-system index (from a profile)

  explicit ksrsv_t(const char *SName); // name cut to KMAX_NAME characters; defaults above
  ~ksrsv_t();                          // releases Days, Flags, FBM, DRes and HostList only
  ksrsv_t(const ksrsv_t &) = delete;
  ksrsv_t &operator=(const ksrsv_t &) = delete;
};


// A flat copy of a reservation handed to the object cache (KRsvTransition). Released with
// KRsvTransitionFree.
// Every text is the reservation's attribute text (KRsvAToString); "" = empty. Nothing points
// back into the model, so a record may be copied (KRsvTransitionCopy) and read on any thread.
struct ktransrsv_t {
  std::string Name; // reservation id (at most 63 characters); the cache key
  kbitmap_t TFlags; // KTransFlagsEnum bits; ktransfDeleteExisting asks for removal
  std::string BSON; // prepared document-store text; "" = none
  int AllocNodeCount = 0;
  int AllocProcCount = 0;
  int AllocTaskCount = 0;
  int MaxJob = 0;
  long CTime = 0;
  long Duration = 0; // end time minus start time
  long EndTime = 0;
  long ExpireTime = 0;
  long LastChargeTime = 0;
  long StartTime = 0;
  long Priority = 0;
  long OwnerPreemptQT = 0;
  long StatCBPS = 0, StatCRPS = 0, StatTBPS = 0, StatTRPS = 0;
  double Cost = 0.0;                // not filled
  std::vector<std::string> ACL;     // one XML text (element "ACL") per access entry
  std::vector<std::string> CL;      // one XML text (element "CL") per credential entry
  std::string Comment, ExcludeRsv, Flags, GlobalID, HostExp, History, Label;
  std::string AAccount, AGroup, AUser, AQOS, LogLevel, Messages, Owner, Partition, Profile;
  std::string RequiredUserList, RequiredAcctList;
  std::string ReqArch, ReqFeatureList, ReqMemory, ReqNodeCount, ReqNodeList, ReqOS;
  std::string ReqTaskCount, ReqTPN, Resources, RsvAccessList, RsvGroup, RsvParent, SID;
  std::string SubType, Trigger, Type, VMList;
  std::string AllocNodeList; // allocated node list text
  std::string Variables;     // variables text
  bool Charge = false;
  // Blocks of these records are kept for reuse when freed (KURecPool.h): made on one thread
  // and freed on the cache thread by the thousand, each would take the allocator's slow path
  // for large blocks.
  static void *operator new(size_t Bytes);
  static void operator delete(void *P, size_t Bytes) noexcept;
};

// One constraint of a cached reservation query; the test reads only AVal[0].
struct krsvconstraint_t {
  KRsvAttrEnum AType = kraNONE;
  char AVal[32][KMAX_NAME] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};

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
// Accounting manager: the record and its non-blocking responses
// ---------------------------------------------------------------------------------------

// How the accounting manager is charged (names: KAMMode).
enum KAMModeEnum {
  kammNONE = 0,
  kammUsageTracking,    // "usage-tracking"
  kammNotionalCharging, // "notional-charging"
  kammFastAllocation,   // "fast-allocation": balances cached, answers carry data
  kammStrictAllocation, // "strict-allocation"
  kammLAST
};

// Which jobs the accounting manager charges (names: KAMJobChargePolicy).
enum KAMJobChargePolicyEnum {
  kamjcpNONE = 0,   // "None": job accounting is off
  kamjcpAll,        // "All": every job
  kamjcpSuccessful, // "Successful": completed jobs only
  kamjcpLAST
};

// Kinds of accounting manager (names: KAMType).
enum KAMTypeEnum {
  kamtNONE = 0, // "[NONE]": no accounting manager
  kamtNative,   // "Native": actions default to local programs
  kamtKAM,      // "KAM": a server reached over the network
  kamtLAST
};

// Which reservations are charged (names: KAMReservationChargePolicy).
enum KAMReservationChargePolicyEnum {
  kamrcpNONE = 0, // "None": reservation accounting is off
  kamrcpAll,      // "All"
  kamrcpSelect,   // "Select"
  kamrcpLAST
};

// How an accounting action is carried out (names: KAMProtocol).
enum KAMProtocolEnum {
  kampNONE = 0, // "[NONE]": not set
  kampNull,     // "null": disabled
  kampKAM,      // "kam": a request to the accounting server
  kampExec,     // "exec": a local program reading the request on standard input
  kampLAST
};

// How a multi-node job's node charge rate is combined (names: KAMNodeChargePolicy).
enum KAMNodeChargePolicyEnum { kamncpNONE = 0, kamncpAvg, kamncpMax, kamncpMin, kamncpLAST };

// Granularity of liens (names: KAMLienGranularity).
enum KAMLienGranularityEnum { kamlgNONE = 0, kamlgPartial, kamlgCombined, kamlgLAST };

// Which node-feature usage is reported (names: KAMIncludeFeatures).
enum KAMIncludeFeaturesEnum {
  kamifNONE = 0,
  kamifNodeCombination, // "NodeCombination"
  kamifNodeCount,       // "NodeCount"
  kamifTaskCombination, // "TaskCombination"
  kamifTaskCount,       // "TaskCount"
  kamifLAST
};

// Behaviour switches of the accounting manager (names: KAMFlags).
enum KAMFlagEnum {
  kamfNONE = 0,
  kamfLocalCost,          // "localcost": the job's cost is computed here and sent along
  kamfStrictQuote,        // "strictquote": stored and shown only
  kamfAccountFailAsFunds, // "accountfailasfunds": status 740 logged as insufficient funds
  kamfLAST
};

// Obsolete charge-metric policies, read only by CHARGEPOLICY (names: KAMChargeMetricPolicy).
enum KAMConsumptionPolicyEnum {
  kamcpNONE = 0,
  kamcpDebitAllWC,
  kamcpDebitAllCPU,
  kamcpDebitAllPE,
  kamcpDebitAllBlocked,
  kamcpDebitSuccessfulWC,
  kamcpDebitSuccessfulCPU,
  kamcpDebitSuccessfulPE,
  kamcpDebitSuccessfulBlocked,
  kamcpLAST
};

// Requests to the accounting manager (names: KAMAction).
enum KAMActionEnum {
  kamactNONE = 0,
  kamactContinue, // "Continue"
  kamactCreate,   // "Create"
  kamactDelete,   // "Delete"
  kamactEnd,      // "End"
  kamactModify,   // "Modify"
  kamactPause,    // "Pause"
  kamactQuery,    // "Query"
  kamactQuote,    // "Quote"
  kamactResume,   // "Resume"
  kamactStart,    // "Start"
  kamactUpdate,   // "Update"
  kamactLAST
};

// SSS status codes of accounting answers, by tens (names: KS3CodeDecade).
enum KS3CodeDecadeEnum : int {
  ks3cNONE = 0,
  ks3cSuccess = 0,                    // "Success"
  ks3cContentWarning = 14,            // "Content or Action Warning"
  ks3cNetwork = 21,                   // "Network Error"
  ks3cConnection = 22,                // "Connection Failure"
  ks3cTimeout = 23,                   // "Connection Timed Out"
  ks3cFraming = 24,                   // "Framing Failure"
  ks3cMessageFormat = 30,             // "Message Format Error"
  ks3cSyntaxRequest = 31,             // "Syntax Error in Request"
  ks3cSyntaxResponse = 32,            // "Syntax Error in Response"
  ks3cSecurity = 40,                  // "Security Error"
  ks3cAuthentication = 42,            // "Authentication Failure"
  ks3cServerApplication = 70,         // "Server-side Application Error"
  ks3cServerUnsupported = 71,         // "Not Supported by Server"
  ks3cServerInternalError = 72,       // "Internal Error at Server"
  ks3cServerResourceUnavailable = 73, // "Resource Unavailable at Server"
  ks3cServerBusinessLogic = 74,       // "Business Logic Error at Server"
  ks3cBusinessLogic = 74,             // same as ks3cServerBusinessLogic
  ks3cNoFunds = 78,                   // "Insufficient Funds"
  ks3cClientApplication = 80,         // "Client-side Application Error"
  ks3cClientUnsupported = 81,         // "Not Supported by Client"
  ks3cClientInternalError = 82,       // "Internal Error at Client"
  ks3cClientResourceUnavailable = 83, // "Resource Unavailable at Client"
  ks3cUnknown = 99,                   // "Unknown Failure"
};

// What happens to a job whose accounting request failed (names: KAMJFActionType).
enum KAMJFActionEnum {
  kamjfaNONE = 0,
  kamjfaCancel,  // "Cancel"
  kamjfaDefer,   // "Defer"
  kamjfaHold,    // "Hold"
  kamjfaIgnore,  // "Ignore"
  kamjfaRequeue, // "Requeue"
  kamjfaRetry,   // "Retry"
  kamjfaLAST
};

// One accounting action's settings. The URL form and its parser are in the accounting
// library (include/KAMConfig.h).
class AMAction {
 public:
  AMAction() = default;
  AMAction(const AMAction &) = default;
  AMAction &operator=(const AMAction &) = default;

  KAMProtocolEnum getProtocol() const { return _protocol; }
  const std::string &getPath() const { return _path; }
  unsigned char getBlocking() const { return _blocking; }
  KAMJFActionEnum getGeneralFailureAction() const { return _generalFailureAction; }
  KAMJFActionEnum getFundsFailureAction() const { return _fundsFailureAction; }
  KAMJFActionEnum getConnectionFailureAction() const { return _connectionFailureAction; }
  void setProtocol(KAMProtocolEnum P) { _protocol = P; }
  void setPath(const std::string &P) { _path = P; }
  void setBlocking(unsigned char B) { _blocking = B; }
  void setGeneralFailureAction(KAMJFActionEnum A) { _generalFailureAction = A; }
  void setFundsFailureAction(KAMJFActionEnum A) { _fundsFailureAction = A; }
  void setConnectionFailureAction(KAMJFActionEnum A) { _connectionFailureAction = A; }

  // "" for no protocol; "null:", "kam:", or "exec://" + path.
  std::string getURL() const;
  // Parses "protocol:[//]path". Throws std::invalid_argument with the reason; the protocol
  // is stored before the path is checked.
  void setURL(std::string URL);
  void clear() { *this = AMAction{}; }

 private:
  KAMProtocolEnum _protocol = kampNONE;
  std::string _path;            // program path of exec; "" otherwise
  unsigned char _blocking = 2;  // FALSE, TRUE or NOTSET (2) until the load ends
  KAMJFActionEnum _generalFailureAction = kamjfaNONE;
  KAMJFActionEnum _fundsFailureAction = kamjfaNONE;
  KAMJFActionEnum _connectionFailureAction = kamjfaNONE;
};

#define KAM_NEVER 2140000000L // periods: "never" (REFRESHPERIOD, FLUSHINTERVAL)

// The accounting manager: configuration and run-time status (one instance, KAM, in
// include/KAMResponse.h). Written on the main thread. clear() is in the accounting library.
struct KAccountingManager {
  char Name[KMAX_NAME] = {};        // index of the first AMCFG line; "" = none named
  KAMTypeEnum Type = kamtNONE;      // kind of manager; kamtNONE = no accounting
  KAMModeEnum Mode = kammStrictAllocation; // charging mode
  KRMStateEnum State = krmsNONE;    // connection state; main thread writes, workers read
  char Host[KMAX_LINE] = "localhost"; // server host
  char BackupHost[KMAX_LINE] = {};  // second host; "" = none
  int Port = 7112;                  // server port
  KChecksumAlgoEnum CSAlgo = kcsaHMAC64; // signs requests to the server
  // Signing key; private file only, never shown or logged. No initializer: zero-filling 64 KiB
  // in every record costs each program start; records made as KAccountingManager{} (and
  // the static KAM) start empty all the same, and clear() wipes the key.
  char CSKey[65536];
  kpsi_t *P = nullptr;              // owned; peer record of the network exchange; null = none
  int Timeout = 15000000;           // microseconds per exchange
  kbitmap_t Flags = {};             // KAMFlagEnum bits
  int FailCount = 0;                // failures counted
  int FailIteration = 0;            // scheduler iteration of the last counted failure
  kmb_t *MB = nullptr;              // owned; configuration and request messages
  KAMJobChargePolicyEnum JobChargePolicy = kamjcpAll; // kamjcpNONE turns job accounting off
  KAMNodeChargePolicyEnum NodeChargePolicy = kamncpNONE;
  KAMReservationChargePolicyEnum ReservationChargePolicy = kamrcpSelect;
  KAMLienGranularityEnum LienGranularity = kamlgPartial;
  KAMIncludeFeaturesEnum IncludeFeatures = kamifNONE;
  unsigned char IsChargeExempt[52] = {}; // by KXMLOTypeEnum; 1 = requests ignored
  unsigned char ValidateJobSubmission = 0; // KBool: register creation at submission
  char FallbackAccount[KMAX_NAME] = {}; // account of jobs without funds; "" = none
  char FallbackQOS[KMAX_NAME] = {};     // QoS of jobs without funds; "" = none
  AMAction Action[kamactLAST];      // by KAMActionEnum; slot 0 unused
  std::map<std::string, double> AccountBalanceCache; // account name -> balance; main thread
  int ThreadPoolSize = 2;           // accounting workers, 0..64; 0 = no pool
  unsigned char CreateCred = 0;     // KBool: refresh users' accounts periodically
  long RefreshPeriod = KAM_NEVER;   // seconds; <= 0 never, > 2139999999 once
  unsigned long LastRefresh = 0;    // epoch seconds of the last refresh; 0 = none
  long FlushPeriod = KAM_NEVER;     // seconds between periodic charges; outside 1..2139999999 none
  unsigned char RetryFailedCharges = 1;       // KBool: save failed charges and retry them
  unsigned char RetryChargesOnlyIfAMIsUp = 1; // KBool: retry only while Active
  int ChargeRetryCount = 24;        // retries of a charge failed on network or connection
  long ChargeRetryPeriod = 300;     // seconds: retry scan period and minimum age
  long ChargeRetryRate = 1;         // seconds between two retried charges; 0 = none

  // True when a manager is configured (Type is not kamtNONE).
  bool isDefined() const { return Type != kamtNONE; }
  // Restores every default; frees MB and P. Defined in the accounting library.
  void clear();
};

// One answer of the accounting manager to a non-blocking request, queued by a worker
// thread in KAMResponseQueue; the main thread pops, applies and frees it.
struct kamresponse_t {
  int Id = 0;                            // request number
  KXMLOTypeEnum OType = kxoNONE;         // type of the object the request was for
  char OName[KMAX_NAME] = {};            // name of that object
  KAMActionEnum Action = kamactNONE;     // what was asked
  int S3C = 0;                           // status-code decade of the answer; 0 = success
  std::string Message;                   // the accounting manager's message; "" = none
  KAMJFActionEnum FailureAction = kamjfaNONE; // what to do with the job on failure
  std::string Data;                      // response data (balances, charges); "" = none
  unsigned long QTime = 0;               // epoch seconds the request was queued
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
  std::string DstAuthID;       // identity named after the algorithm ("MUNGE:<id>"); "" = none
  std::string CSKey;           // shared checksum key; secret: never log or show it
  kbool_t DropBadRequest;      // TRUE: requests from the peer that fail checks are dropped silently
  KRoleEnum RIndex;            // administrator role granted to the peer; kcalNONE = none
  char Version[KMAX_NAME];     // protocol version of the peer; "" = default; set: requests go
                               // out as the socket's send data element, not as text

  // -- peer table and round trip (sys: KPeer.cpp; kcom: KS3Peer.cpp, KS3Envelope.cpp)
  kbool_t IsBogus;             // TRUE: lookups treat the entry as absent
  char BackupHost[KMAX_HOSTNAME]; // second host, same port; "" = none
  std::string RID;             // requestor id to present; "" = none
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
  std::string FailMsg[KMAX_PSIFAIL]; // first line of the failure message; "" = none
  int FailIndex = 0;                 // next ring position, 0..7

  // -- interface settings of a resource manager (rm: KRMAttr.cpp)
  std::string BaseURL;               // web-services base URL, no trailing '/'; "" = none
  kbool_t DoEncryption = FALSE;      // requests to the peer are encrypted (ENCRYPTION)
  std::string SSLCACertificate;      // CA certificate file for TLS; "" = the system's
  kbool_t SSLNoHostCheck = FALSE;    // TLS: the peer's host name is not checked
  kbool_t SSLNoPeerCheck = FALSE;    // TLS: the peer's certificate is not checked
  std::string Username;              // user name presented to the peer; "" = none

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
  std::string Path[krmLAST];          // program, file or URL path; "" = none
  std::string Host[krmLAST];          // host of the URL; "" = none
  int Port[krmLAST] = {};             // port of the URL; 0 = none
  kbitmap_t AdminExec;                // KRMFuncEnum bits run as the administrator (ADMINEXEC)
  std::string ServerHost;             // host its native commands run on; "" = this host
  // -- rcp
  KRMSubTypeEnum NatType = krmstNONE; // sub-type the command runner may switch while it runs
  // -- native driver (rm: KNat*.cpp)
  int EffProtocol[krmLAST] = {};      // KBaseProtocolEnum that loaded data; only the cluster-query
                                      // entry is set, by the first successful cluster load
  std::string ResourceQueryData;      // filtered output of the last cluster query; guarded by
                                      // the owner's QueryThreadInfo.mtx
  std::string WorkloadQueryData;      // raw output of the last workload query; same guard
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

struct batch_status; // status list of the PBS-family client library (include/KPBSAPI.h)

// PBS driver settings of a resource manager, and the driver's connection and cached status
// lists (rm: KPBS*.cpp). The four lists are owned: freed with the library's pbs_statfree by
// the data load that replaces them and by KPBSFree; guarded by the owner's
// QueryThreadInfo.mtx. N.B. resetting the record (krm_t{}) does not free them.
struct krmpbs_t {
  kbool_t EnableCompletedJobPurge = FALSE; // purge completed jobs (COMPLETEDJOBPURGE)
  std::string LocalDiskFS;            // file system reported as local disk; "" = none
  std::string SBinDir;                // directory of the server's commands; "" = default
  kbool_t NoNN = FALSE;               // jobs are submitted without a node count (NONEEDNODES)
  // -- rms: protocol variants the driver found the server speaking (diagnostics display)
  kbool_t PBS5IsEnabled = FALSE;      // the server speaks the version-5 protocol
  kbool_t S3IsEnabled = FALSE;        // the server speaks the SSS protocol
  // -- the driver's connection, event port and cached lists
  int ServerSD = -1;                  // connection handle to the server; -1 = closed
  long ServerSDTimeStamp = 0;         // epoch s of the connect or last full load; 0 = stale
  ksocket_t SchedS;                   // listening scheduler event socket; sd -1 = none
  long SchedSDTimeStamp = 0;          // epoch s of the event socket (kept, not read)
  krecmutex_t SchedSDMutex;           // serialises connection and event socket changes; taken
                                      // after QueryThreadInfo.mtx when both are held
  std::string SubmitExe;              // external submit program; "" = none
  int JobFullReportTime = 45;         // seconds between full job reports of the server
  unsigned long MTime = 0;            // epoch s of the last completed data load
  kbool_t IsInitialized = FALSE;      // the one-time part of initialisation ran
  kbool_t DisableStartAPI = FALSE;    // KUVODISABLESTARTAPI was set at first initialisation
  unsigned long CMTime = 0;           // node list: load time (not read)
  int CCount = 0;                     // node list: records processed (bookkeeping)
  batch_status *CData = nullptr;      // owned: node status list; null = none
  std::string CEMsg;                  // error text of the last failed load; "" = none
  unsigned long WMTime = 0;           // job list: load time (not read)
  int WCount = 0;                     // job list: records processed (bookkeeping)
  batch_status *WData = nullptr;      // owned: job status list; null = none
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
  std::string SBinDir;                // directory of the driver's commands; "" = default
  kbitmap_t Flags;                    // KSLURMFlagEnum bits (SLURMFLAGS)
  // -- Wiki driver (rm: KWiki*.cpp)
  struct {
    int sd = -1;                      // listening descriptor of the event port; -1 = none
  } EventS;
  std::optional<std::string> ClusterInfoBuffer;  // last node reply waiting for the cluster query
  std::optional<std::string> WorkloadInfoBuffer; // last job reply waiting for the workload query
  bool ClusterReplyIsDelta = false;   // the waiting node reply holds only what changed
  bool WorkloadReplyIsDelta = false;  // the waiting job reply holds only what changed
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
  kbool_t Abandoned = FALSE;         // main thread: the running fetch overran the retry time
                                     // and no longer holds the wait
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
      Abandoned = O.Abandoned;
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
  std::string FuncURL[krmLAST]; // interface URL per operation (KRMFuncEnum); "" = none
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
  std::string IQBuffer;                // attributes queued for registration with the next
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
  std::string AuthServer[5];           // account, class, group, QoS, user list server reference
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
  std::string ConfigFile;              // driver configuration file (WIKI, NATIVE, KUVO, KWS)
  krm_t *DataRM = nullptr;             // borrowed: data-staging manager; null = none
  long DefDStageInTime = 0;            // seconds: default stage-in time; 0 = none
  kjob_t *JMax = nullptr;              // borrowed template: job maxima; null = none
  kjob_t *JMin = nullptr;              // borrowed template: job minima; null = none
  std::string NodeFailureRsvProfile;   // reservation profile for failed nodes; "" = none
  std::string Profile;                 // statistics profile (from checkpoint only); "" = none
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
  std::string OMapServer;              // object-map source (OMAP); "" = none
  std::string OMapMsg;                 // why the object map last failed to load; "" = loaded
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
  std::string CMapEMsg;                // why the credential map last failed; "" = no failure
  std::string FMapEMsg;                // why the file map last failed; "" = no failure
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
  unsigned long long Print = 0; // KJobTransitionPrint then
  unsigned long Epoch = 0;      // KOTransitionEpoch then
  unsigned char Kind = 0;       // 0 no copy; 1 limited copy; 2 full copy
};

struct kjob_t {
  char Name[KMAX_NAME + 1] = {}; // job id, at most 64 characters; the key of the job tables
  unsigned char NewTaskDefinition = 2; // per-task NUMA form: 0 false, 1 true, 2 not set
  char *AName = nullptr;        // owned: alternate name given at submission; null = none
  char *SRMJID = nullptr;       // owned: id at the source resource manager; null = none
  char *DRMJID = nullptr;       // owned: id at DestinationRM; key in KJobDRMJIDHT; null = same as Name
  char *Owner = nullptr;        // owned: owner name
  char *EUser = nullptr;        // owned: execution user name
  long CTime = 0, MTime = 0, ATime = 0; // creation, last change, last activity (epoch seconds)
  int UIteration = 0;           // scheduler iteration of the last update
  int Size = 0;                 // job size
  long StateMTime = 0;          // epoch seconds of the last change of State
  long EligibleTime = 0;        // epoch seconds the job last became eligible
  long SWallTime = 0;           // seconds spent suspended
  long AWallTime = 0;           // wall-clock seconds used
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
  char *Description = nullptr;  // owned: description
  unsigned long CMaxDate = 0;   // latest completion date asked for (epoch seconds)
  int FloatingNodeCount = 0;    // floating (global-node) allocations
  int TotalTaskCount = 0;       // total task count
  kcred_t Credential;           // the job's credentials
  double Cost = 0.0;            // cost of the job
  krsv_t *Rsv = nullptr;        // borrowed: reservation held for the job (released, not freed)
  char *ReqRID = nullptr;       // owned: reservation the job must run in; null = none
  char *PeerReqRID = nullptr;   // owned: reservation required at a peer; null = none
  kbitmap_t RsvAccessBM;        // KJobAccessPolicyEnum bits: which reservations it may use
  char **RsvAList = nullptr;    // owned names (owned): reservations the job may use; null-ended
  krm_t *SubmitRM = nullptr;    // borrowed from KRM: resource manager it arrived through; may be null
  krm_t *DestinationRM = nullptr; // borrowed from KRM: resource manager that runs it; may be null
  kbitmap_t NotifyBM;           // KNotifyEnum bits: events to notify
  char *SpecNotification = nullptr; // owned: notification request as given
  char *NotifyAddress = nullptr; // owned: notification address
  kbitmap_t NotifySentBM;       // notifications already sent
  karray_t *Triggers = nullptr; // owned: triggers of the job (ktrig_t pointers); null = none
  kreq_t *Req[KMAX_REQ_PER_JOB + 1] = {}; // owned; requirements up to the first null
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
  long PreemptIteration = 0;    // iteration of the last preemption
  int PreemptCount = 0;         // preemptions suffered
  int BypassCount = 0;          // times bypassed by backfill
  KHoldReasonEnum HoldReason = khrNONE; // reason of the current hold
  kln_t *BlockInfo = nullptr;   // owned list: per-partition block records (kjblockinfo_t)
  // Moves to a value no job had before at every change of BlockInfo or of a record in it
  // (include/KJobBlock.h); 0 while none was made. A reader that saw the records at a stamp
  // knows them unchanged while the stamp is the same.
  unsigned long BlockInfoStamp = 0;
  KJobNonEType MigrateBlockReason = kjneNONE; // why migration is blocked
  char *MigrateBlockMsg = nullptr; // owned
  long MigrateBlockCTime = 0;   // epoch seconds
  KDependEnum DependBlockReason = kdNONE; // dependency that blocks the job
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
  unsigned char CMaxDateIsActive = FALSE; // CMaxDate is in force
  char *InteractiveScript = nullptr; // owned
  unsigned char IsInteractive = FALSE, SoftOverrunNotified = FALSE, InRetry = FALSE;
  unsigned char BackFillChecked = FALSE;
  kbitmap_t Hold;               // KHoldTypeEnum bits: holds in force
  long SystemPrio = 0;          // above 1,000,000,000: relative, shown "+" (value - 2,000,000,000)
  long UPriority = 0;           // user priority
  long CurrentStartPriority = 0; // start priority
  long *PStartPriority = nullptr; // owned: KMAX_PAR + 1 start priorities by partition, made by
                                  // the first KJobSetStartPriority; null = none set (read as 0)
  long RunPriority = 0;
  int *TaskMap = nullptr;       // owned: node-table index per task, ended by -1
  int TaskMapSize = 0;          // slots of TaskMap
  knl_t NodeList;               // allocated nodes with task counts; the first is the master
  knl_t ReqHList;               // requested hosts
  knl_t ExcHList;               // excluded hosts
  int HLIndex = 0;              // requirement the host list applies to
  KHostListModeEnum ReqHLMode = khlmNONE;
  KAllocResFailurePolicyEnum ResFailPolicy = karfNONE;
  KJRsvSubTypeEnum RType = kjrNONE; // kind of the job's reservation
  kbitmap_t JobRejectPolicyBM;  // KJobRejectPolicyEnum bits; empty = the scheduler's
  char *SubmitHost = nullptr;   // owned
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
  char *RMSubmitString = nullptr; // owned: job script as submitted
  char *RMSubmitFlags = nullptr;  // owned
  KRMTypeEnum RMSubmitType = krmtNONE; // language of the submission
  KRMTypeEnum ReqRMType = krmtNONE;    // requested resource-manager type
  char *TermSig = nullptr;      // borrowed: termination signal
  char *SystemID = nullptr;     // owned: id of the owning system
  char *SystemJID = nullptr;    // owned: the job's id there
  krm_t *SystemRM = nullptr;    // borrowed: resource manager of that system
  kdepend_t *Depend = nullptr;  // owned chain (NextAnd): dependencies
  kln_t *ImmediateDepend = nullptr; // owned list: name = job, payload = owned dependency-type text
  unsigned long RULVTime = 0;   // seconds a resource-utilisation limit has been exceeded
  kxml_t **FairShareTree = nullptr; // owned array of KMAX_PAR borrowed tree nodes by partition; null = none
  kxload_t *ExtLoad = nullptr;  // owned: generic-metric values
  ktjobstat_t *ExtensionData = nullptr; // owned: template statistics; null = none
  kjarray_t *Array = nullptr;   // owned: array master data
  ksysjob_t *System = nullptr;  // owned: system-job data; null = not a system job
  kjtx_t *TemplateExtensions = nullptr; // owned
  kjgrid_t *Grid = nullptr;     // owned: grid data
  char *AttrString = nullptr;   // owned: submit arguments
  kln_t *TStats = nullptr;      // owned list; payload: borrowed template job; null = none
  kln_t *TSets = nullptr;       // owned list; payload: borrowed template job; null = none
  khash_t Variables;            // job variables, values owned
  knprio_t *NodePriority = nullptr; // owned: node-allocation priority
  char *PrologueScript = nullptr, *EpilogueScript = nullptr; // owned
  char *EligibilityNotes = nullptr; // owned
  kjob_t *ActualJ = nullptr;    // borrowed: the job a copy stands for
  kln_t *ParentVCs = nullptr;   // owned list; payload: borrowed kvc_t; null = none
  long LastChargeTime = 0;      // epoch seconds of the last accounting charge
  kdynamic_attr_t *DynAttrs = nullptr; // owned: dynamic attributes
  int JobRank = 0;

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
};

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
  int Index = 0;              // the requirement's index within the job
  std::string AllocNodeList;  // allocated nodes as text; "" = none
  std::string Partition;      // partition name when the partition index is above 0
  KNodeAccessPolicyEnum NodeAccessPolicy = knacNONE;
  std::string PreferredFeatures, RequestedApp, RequestedArch, ReqOS, ReqNodeSet;
  int MinNodeCount = 0;       // NodeCount
  int MinTaskCount = 0;       // first entry of TaskRequestList
  int TaskCount = 0;
  int TaskCountPerNode = 0;   // TasksPerNode
  int DiskPerTask = 0, MemPerTask = 0, ProcsPerTask = 0, SwapPerTask = 0; // DRes, MB
  int UtilSwap = 0;           // swap of the utilisation record; 0 = none
  std::string NodeDisk, NodeFeatures, NodeMemory, NodeSwap, NodeProcs;
  bool TasksSpecified = false;  // the job has kjifTasksSpecified
  bool DProcsSpecified = false; // the job has kjifDProcsSpecified
  std::string GenericResources, ConfiguredGenericResources; // "GRes", "CGRes" texts
  std::string TAPlacement, TAGeometry;
  kxmlown_t RequestedAttrs;   // "WorkloadProximityRules" element; none = no requested attributes
  kcpuclock_t CPUClock;       // initialised, no policy, -1 until filled
  std::vector<kgmetric_t> XURes; // copy of the generic-metric usage by metric index (an
                                 // entry without a source record reads KGMETRIC_UNSET);
                                 // empty = the requirement has none
};

// One requirement slot of a job transition record: owns its record; copying the slot copies
// the record. Reads and assigns like a plain pointer (assigning frees the old record).
struct ktransreqslot_t {
  ktransreq_t *P = nullptr; // owned; null = empty slot

  ktransreqslot_t() = default;
  ktransreqslot_t(const ktransreqslot_t &O) : P(O.P ? new ktransreq_t(*O.P) : nullptr) {}
  ktransreqslot_t &operator=(const ktransreqslot_t &O)
  {
    if (this != &O)
      *this = (O.P ? new ktransreq_t(*O.P) : nullptr);
    return *this;
  }
  ktransreqslot_t &operator=(ktransreq_t *N)
  {
    if (N != P)
      delete P;
    P = N;
    return *this;
  }
  ~ktransreqslot_t() { delete P; }
  operator ktransreq_t *() const { return P; }
  ktransreq_t *operator->() const { return P; }
};

// A flat copy of a job handed to the object cache (KJobTransition, KJobXMLTransition). Every
// part is a value or an owned copy, so a record copies deep and frees completely with
// delete (KJobTransitionFree). An empty text means "none". Fields marked L are all that a
// limited record (ktransfLimitedTransition) carries.
struct ktransjob_t {
  std::string Name;           // L job id, at most 63 characters; the cache key
  kbitmap_t TFlags;           // L KTransFlagsEnum bits
  std::string SourceRMJobID;  // the job's id at the submitting resource manager; "" = unknown
  std::string DestinationRMJobID, GridJobID, SystemID;
  int SessionID = 0;
  std::string AName;          // the user's name for the job
  std::string JobGroup;
  std::string User, Group;
  std::string Account;        // L account charged
  std::string Class, QOS, QOSReq;
  std::string GridUser, GridGroup, GridAccount, GridClass, GridQOS, GridQOSReq;
  std::string UserHomeDir;
  KJobStateEnum State = kjsNONE;         // L
  KJobStateEnum ExpectedState = kjsNONE; // L
  KJobSubStateEnum SubState = kjsstNONE; // L
  std::string DestinationRM;  // name of the resource manager that runs it
  std::string SourceRM;       // name of the submitting resource manager
  KRMTypeEnum SourceRMType = krmtNONE;
  unsigned char SourceRMIsLocalQueue = 0; // 1: submitted through the internal queue
  long SubmitTime = 0;        // epoch seconds
  long StartTime = 0;         // L epoch seconds; 0 = not started
  long CompletionTime = 0;    // L epoch seconds; 0 = not completed
  long QueueTime = 0;         // epoch seconds it entered the eligible queue
  long EffQueueDuration = 0;  // L seconds eligible in the queue
  long SuspendTime = 0;       // L seconds suspended
  long RequestedCompletionTime = 0; // never filled
  long RequestedStartTime = 0;
  long SystemStartTime = 0;
  long EligibleTime = 0;      // L epoch seconds it became eligible; 0 = never
  long EstWCTime = 0;         // never filled
  long RequestedMinWalltime = 0;
  long RequestedMaxWalltime = 0; // L seconds; 8639999 when the job has no limit
  long UsedWalltime = 0;      // L seconds
  long MinPreemptTime = 0;
  long HoldTime = 0;          // L epoch seconds the current hold began; 0 = none
  std::string Dependencies;   // dependency text
  std::string DependBlockMsg;
  long DependBlockCTime = 0;
  std::string RequestedHostList, ExcludedHostList, MasterHost, SubmitHost;
  kbitmap_t SpecPAL, SysPAL;
  kbitmap_t PAL;              // L partitions the job may use
  int ActivePartition = 0;    // partition of the first allocated node; 0 = none
  long RsvStartTime = 0;      // L start of the job's reservation; 0 = none
  std::string ReservationAccess; // L name of the job's reservation
  std::string RequiredReservation, PeerRequiredReservation;
  kbitmap_t GenericAttributes; // L generic attribute indices
  std::string Flags;          // L job flags as text
  kbitmap_t Hold;             // L hold types in force; empty = no hold
  std::string StdErr, StdOut, StdIn, RMOutput, RMError;
  std::string CommandFile, SubmitCommandFile, Arguments, InitialWorkingDirectory;
  long Size = 0;              // never filled
  double Cost = 0;
  long CPULimit = 0;
  long UMask = 0;
  int CompletionCode = 0;     // L
  int StartCount = 0, BypassCount = 0;
  long UserPriority = 0, SystemPriority = 0; // L
  long Priority = 0;          // L current start priority
  long RunPriority = 0;       // L
  std::string PerPartitionPriority; // L "name:priority:rsvstart" entries joined by ","
  std::string Description;
  std::string Messages;       // L XML text of one "Messages" element
  std::string NotificationAddress;
  kbitmap_t NotifyBM;
  KRMTypeEnum RMSubmitType = krmtNONE;
  int MaxProcessorCount = 0;  // L
  int RequestedNodes = 0;
  std::string BlockReason;    // L why the job is blocked; "" = not blocked
  std::string BlockMsg;       // L
  std::string AllocVMList;
  std::string MigrateBlockReason, MigrateBlockMsg;
  long MigrateBlockCTime = 0;
  double MSUtilized = 0;      // L memory-seconds used
  double PSDedicated = 0;     // L processor-seconds dedicated
  double PSUtilized = 0;      // L processor-seconds used
  std::string ParentVCs;      // L containers holding the job
  std::string TemplateSetList;
  std::string RMSubmitString;
  std::string Environment;    // entries separated by 0x1E
  std::string TaskMap, RMExtensions;
  kxmlown_t Variables;        // "Variables" element; none = the job has no variables
  long ArrayMasterID = 0;     // L numeric id of the array master; -1 = not in an array
  kdynattrown_t DynAttrs;     // copy of the job's dynamic attributes
  ktransreqslot_t Requirements[KMAX_REQ_PER_JOB]; // L snapshots; the list ends at the first null
  std::vector<std::string> SystemIDs; // the grid record's system ids
  int JobRank = 0;            // L
  std::string BSON;           // L prepared document-store text; "" = none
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

// ---------------------------------------------------------------------------------------
// Triggers (trig)
// ---------------------------------------------------------------------------------------

// Attributes of a trigger in its string, XML and transition forms; names in KTrigAttr.
enum KTrigAttrEnum {
  ktaNONE = 0,
  ktaActionData,  // "Action"
  ktaActionType,  // "AType"
  ktaBlockTime,   // "BlockTime"
  ktaDependsOn,   // "DependsOn"
  ktaDescription, // "Description"
  ktaDisabled,    // "Disabled"
  ktaEBuf,        // "EBuf"
  ktaECPolicy,    // "ECPolicy"
  ktaEnv,         // "Env"
  ktaEventTime,   // "ETime"
  ktaEventType,   // "EType"
  ktaExpireTime,  // "ExpireTime"
  ktaFailOffset,  // "FailOffset"
  ktaFailureDetected, // "FailureDetected"
  ktaFlags,       // "Flags"
  ktaIBuf,        // "IBuf"
  ktaIsComplete,  // "IsComplete"
  ktaIsInterval,  // "Interval"
  ktaLaunchTime,  // "LaunchTime"
  ktaMaxRetry,    // "MaxRetry"
  ktaMessage,     // "Message"
  ktaMultiFire,   // "MultiFire"
  ktaName,        // "Name"
  ktaObjectID,    // "OID"
  ktaObjectType,  // "OType"
  ktaOBuf,        // "OBuf"
  ktaOffset,      // "Offset"
  ktaPeriod,      // "Period"
  ktaPID,         // "PID"
  ktaRearmTime,   // "RearmTime"
  ktaRequires,    // "Requires"
  ktaSets,        // "Sets"
  ktaState,       // "State"
  ktaStdIn,       // "StdIn"
  ktaThreshold,   // "Threshold"
  ktaTrigID,      // "TID"
  ktaTimeout,     // "Timeout"
  ktaTriggerType, // "TType"
  ktaUnsets,      // "Unsets"
  ktaRetryCount,  // "RetryCount"
  ktaOrigin,      // "Origin": who supplied the trigger's text (checkpoint and XML only)
  ktaLAST
};

// How a trigger's action exit code decides its outcome; names in KTrigECPolicy.
enum KTrigECPolicyEnum {
  ktecpNONE = 0,    // as ktecpFailNeg
  ktecpIgnore,      // the exit code never fails the trigger
  ktecpFailNeg,     // a negative exit code fails it
  ktecpFailPos,     // a positive exit code fails it
  ktecpFailNonZero, // any non-zero exit code fails it
  ktecpLAST
};

// Trigger states; names in KTrigState.
enum KTrigStateEnum {
  ktsNONE = 0,   // armed, not yet fired
  ktsActive,     // the action runs (or its outcome is not known yet)
  ktsLaunched,   // the action was started
  ktsSuccessful, // the action succeeded
  ktsFailure,    // the action failed
  ktsLAST
};

// Internal trigger state (bits of ktrig_t::InternalFlags); no names.
enum KTrigInternalFlagEnum {
  ktifNONE = 0,
  ktifFailureDetected,     // the action failed to start
  ktifIsComplete,          // the last run finished
  ktifOIsRemoved,          // the owner went; the trigger is detached
  ktifDisabled,            // the evaluation pass skips the trigger
  ktifOutstandingTrigDeps, // trigger dependencies still open
  ktifIsHarvested,         // the action's process has been reaped; its wait status is in StatLoc
  ktifTimeoutIsRelative,   // Timeout counts from the launch
  ktifIsTemplate,          // loaded but not yet initialised for its owner
  ktifIsAlloc,             // a private record, released with the trigger
  ktifIsInterval,          // a standing (interval) trigger
  ktifMultiFire,           // may fire again after RearmTime
  ktifThresholdIsPercent,  // Threshold was given as a percentage
  ktifRecorded,
  ktifLAST
};
using KTrigIFlagEnum = KTrigInternalFlagEnum;

// Trigger flags (bits of ktrig_t::SFlags); names in KTrigFlag.
enum KTrigFlagEnum {
  ktfNONE = 0,
  ktfAsynchronous,   // "asynchronous"
  ktfAttachError,    // "attacherror": a failure's text goes to the owner's messages
  ktfCleanup,        // "cleanup"
  ktfInterval,       // "interval"
  ktfLeaveFiles,     // "leavefiles" (recognised, never set from text)
  ktfMultiFire,      // "multifire"
  ktfProbe,          // "probe"
  ktfProbeAll,       // "probeall"
  ktfUser,           // "user": runs as UserName
  ktfGenericSysJob,  // "genericsysjob"
  ktfGlobalVars,     // "globalvars": reads the variables of node GetVars
  ktfGlobalTrig,     // "globaltrig": entered in the global table
  ktfRemoveStdFiles, // "removestdfiles"
  ktfResetOnModify,  // "resetonmodify"
  ktfCheckpoint,     // "checkpoint": triggers of jobs, nodes and the like are saved only with it
  ktfObjectXMLStdin, // "objectxmlstdin"
  ktfSoftKill,       // "softkill"
  ktfLAST
};

// Events a trigger waits for; names in KTrigEventType ("fail" for ktetFailure).
enum KTrigEventTypeEnum : int {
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

// Kinds of trigger action; names in KTrigActionType.
enum KTrigActionTypeEnum {
  ktatNONE = 0,
  ktatCancel,
  ktatChangeParam,
  ktatExec,
  ktatInternal,
  ktatJobPreempt,
  ktatMail,
  ktatModify,
  ktatQuery,
  ktatReserve,
  ktatSubmit,
  ktatLAST
};

// Measured quantities of threshold triggers; names in KTrigThresholdType.
enum KTrigThresholdTypeEnum {
  ktttNONE = 0,
  ktttAvailability,
  ktttBacklog,
  ktttBacklogCompletionTime,
  ktttCPULoad,
  ktttGMetric,
  ktttQueueTime,
  ktttStatistic,
  ktttUsage,
  ktttXFactor,
  ktttLAST
};

// Trigger kinds; names in KTrigType (no "[NONE]" entry).
enum KTrigTypeEnum {
  kttGeneric = 0,
  kttElasticComputing,
  kttLAST
};

// Who supplied a trigger's text: an administrator (configuration, templates, administrators'
// requests, texts the server builds from checked values) or a user (job submissions, Wiki
// trigger keys, other users' requests); names in KTrigOrigin.
enum KTrigOriginEnum {
  ktoNONE = 0, // not recorded (a record from before the mark existed)
  ktoAdmin,    // "admin"
  ktoUser,     // "user"
  ktoLAST
};

// Node kinds of a trigger's dependency tree; names in TrigDependTreeNodeTypeAttr.
enum TrigDependTreeNodeType {
  tdtntNonLeafNode = 0,
  tdtntNullDepend,
  tdtntCCODE,
  tdtntSSETMatches,
  tdtntLAST
};

// Attributes of a job or trigger variable, bits of its entry's bit set in a variable table
// (names: KTrigVarFlag).
enum KTrigVarAttrEnum {
  ktvaNONE = 0,
  ktvaIncr,     // "incr": a counter, incremented at job end
  ktvaExport,   // "export": copied to the job group's master at job end
  ktvaNoExport, // "noexport": never copied
  ktvaLAST
};

// One trigger. Strings are owned and may be null; times are epoch seconds, durations seconds.
// Table records live in KTList (include/KTList.h) and are never released while the server
// runs; private records carry ktifIsAlloc. Main thread only.
struct ktrig_t {
  char *TName = nullptr;      // trigger id, unique in the trigger table
  char *Name = nullptr;       // user-given name
  char *OID = nullptr;        // name of the owning object
  KXMLOTypeEnum OType = kxoNONE; // type of the owner
  void *O = nullptr;          // borrowed: the owner record (a kqos_t for kxoQOS); null = none
  char *UserName = nullptr;   // user the action runs as
  char *GetVars = nullptr;    // node whose variables the action reads
  KTrigTypeEnum TType = kttGeneric;
  KTrigEventTypeEnum EType = ktetNONE; // event the trigger waits for
  KTrigActionTypeEnum AType = ktatNONE;
  KTrigThresholdTypeEnum ThresholdType = ktttNONE;
  KCompEnum ThresholdCmp = kcmpNONE; // kcmpNONE renders as ">"
  double Threshold = 0.0;     // a percentage is stored as a fraction
  double ThresholdUsage = 0.0; // measured value when the threshold trigger fired
  char *ThresholdGMetricType = nullptr; // generic metric of a GMetric threshold
  KCalPeriodEnum Period = kpNONE; // calendar period of a standing trigger
  KTrigStateEnum State = ktsNONE;
  KTrigStateEnum LastExecStatus = ktsNONE;
  long CTime = 0;             // creation time
  long LaunchTime = 0;        // last launch
  long ETime = 0;             // when the trigger is due; 0 = not armed
  long LastETime = 0;         // previous ETime
  long FailTime = 0;          // when a threshold condition first held
  long EndTime = 0;           // when the last run ended
  int MaxRetryCount = 0;      // re-launches allowed after a failed run
  int RetryCount = 0;         // re-launches done
  double Status = 0.0;        // last TRIGSTATUS value of the output
  int PID = 0;                // process id of a running action; 0 = none
  int StatLoc = 0;            // wait status of the action once reaped
  int ExitCode = 0;           // exit code of the action; a status above 127 is stored as 127 - status
  KTrigECPolicyEnum ECPolicy = ktecpNONE;
  char *IBuf = nullptr;       // action's input file
  char *OBuf = nullptr;       // action's standard-output file
  char *EBuf = nullptr;       // action's standard-error file
  unsigned char IsExtant = FALSE; // TRUE while the trigger exists
  long BlockTime = 0;         // seconds the server waits for the action
  long RearmTime = 0;         // seconds before a multi-fire trigger fires again
  long Timeout = 0;           // time limit of the action
  long ExpireTime = 0;        // not fired by then: expires; 0 = never
  long Offset = 0;            // seconds after (positive) or before (negative) the event
  long FailOffset = 0;        // seconds a threshold condition must hold
  char *Action = nullptr;     // command line, mail text, internal action, ...
  char *CompleteAction = nullptr;
  char *StdIn = nullptr;      // text fed to the action on standard input
  char *PostAction = nullptr; // follow-up action from the action's output
  karray_t *Depend = nullptr; // owned: variable dependencies (kdepend_t pointers, KDAG)
  std::string *TrigDepString = nullptr; // owned: the "DependsOn" text; null = none
  kln_t *TrigDeps = nullptr;  // owned: trigger dependencies
  kln_t *Dependents = nullptr; // unused here
  char *Env = nullptr;        // environment, stored in translated form
  karray_t *SSets = nullptr;  // owned: variables set on success (strings)
  karray_t *SSetsFlags = nullptr; // owned: one flag word per SSets entry (ints)
  karray_t *FSets = nullptr;  // owned: variables set on failure
  karray_t *FSetsFlags = nullptr;
  karray_t *Unsets = nullptr; // owned: variables removed on success
  karray_t *FUnsets = nullptr; // owned: variables removed on failure
  kbitmap_t SFlags = {};      // KTrigFlagEnum bits
  kbitmap_t InternalFlags = {}; // KTrigInternalFlagEnum bits
  char *Msg = nullptr;        // last message about the trigger
  char *Description = nullptr;
  KTrigOriginEnum Origin = ktoNONE; // who supplied the text
};

// A flat copy of a trigger handed to the object cache (KTrigTransition): each text is the
// attribute's rendering ("" when it has none). Released with KTrigDirTransitionFree.
struct ktranstrig_t {
  std::string TrigID; // trigger id; the cache key
  std::string Name, ActionData, ActionType, Description, EBuf, EventType, IBuf, FailOffset,
      Flags, Message, MultiFire, ObjectID, ObjectType, OBuf, Offset, Period, Requires, Sets,
      State, Threshold, Unsets;
  int PID = 0;
  long BlockTime = 0, EventTime = 0, LaunchTime = 0, RearmTime = 0, Timeout = 0;
  unsigned char Disabled = FALSE, FailureDetected = FALSE, IsComplete = FALSE,
                IsInterval = FALSE;
};

// A constraint of a trigger query; only AVal[0] (a trigger id) is consulted.
struct ktrigconstraint_t {
  KTrigAttrEnum AType = ktaNONE;
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};

// ---------------------------------------------------------------------------------------
// Identity managers (cred: KID.cpp, KIDLoad.cpp)
// ---------------------------------------------------------------------------------------

#define KMAX_ID 4               // slots of the identity-manager table KID
#define KID_OCOUNT 53           // OCount: 0 all records, 1 to 51 per object type, 52 unprocessed
#define KID_OCOUNT_BAD 52

// Source kinds of an identity manager (names: KIDType, which also lists "SQL" and "XML").
enum KIDTypeEnum {
  kidtNONE = 0,
  kidtExec,  // "EXEC": run the program with the argument all
  kidtFile,  // "FILE": read the file
  kidtLDAP,  // "LDAP": loads nothing
  kidtOther  // "OTHER"
};

// An outside source of credential data, and the command that creates operating-system users.
// Main thread only.
struct kidm_t {
  char Name[KMAX_NAME];      // IDCFG index; "" = free slot
  int Index;                 // slot in KID
  int Version;               // shown when positive
  KChecksumAlgoEnum CSAlgo;  // checksum algorithm
  std::string CSKey;         // checksum key; secret: never logged or shown
  char Host[KMAX_NAME];      // host of the XML display
  int Port;                  // port of the XML display
  long RefreshPeriod;        // seconds between loads; 2140000000 = at start-up only; 0 = never
  unsigned long MTime;       // epoch seconds of the last change
  unsigned long LastRefresh; // epoch seconds of the last load attempt; 0 = none
  unsigned long LastSuccessfulRefresh; // epoch seconds of the last successful load
  kbool_t UpdateRefreshOnFailure;      // a failed load also counts for the schedule
  kbool_t LastRefreshWasSuccessful;    // outcome of the last attempt
  kbool_t CreateCred;        // records may create credentials
  kbitmap_t CredResetList;   // object types whose attributes are reset before a load
  kbitmap_t CredBlockList;   // object types blocked when a load does not report them
  KIDTypeEnum Type;          // source kind, from the SERVER scheme
  KRMStateEnum State;        // krmsActive once configured (slot 0)
  char *CredCreateURL;       // owned URL texts; null = none
  char *CredDestroyURL;
  char *CredResetURL;
  KBaseProtocolEnum CredCreateProtocol; // kbpNONE, kbpExec or kbpFile
  KBaseProtocolEnum CredDestroyProtocol;
  KBaseProtocolEnum CredResetProtocol;
  char *CredCreatePath;      // owned command or file paths; null = none
  char *CredDestroyPath;
  char *CredResetPath;
  int OCount[KID_OCOUNT];    // record counters of the last load
  kpsi_t P;                  // source: HostName, Port, Data (owned path), TimeoutInUSec
  kmb_t *MB;                 // owned messages; null = none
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

// ---------------------------------------------------------------------------------------
// Credentials (cred)
// ---------------------------------------------------------------------------------------

// Flags of a credential (names: KCredFlags).
enum KCredFlagsEnum {
  kcfNONE = 0,
  kcfRemote,     // "REMOTE"
  kcfNoBackfill, // "NOBACKFILL"
  kcfLAST
};

// Actions a user privilege allows (names: KObjectAction).
enum KObjectActionEnum {
  koaNONE = 0,
  koaCreate,   // "creat"
  koaList,     // "list"
  koaModify,   // "modify"
  koaDestroy,  // "destroy"
  koaDiagnose, // "diagnose"
  koaLAST
};

// One privilege of a user: the actions allowed on one object type.
struct kprivilege_t {
  KXMLOTypeEnum OType; // object type
  kbitmap_t Perms;     // KObjectActionEnum bits
};

#define KCRED_PRIO_UNSET 9797979797L // credential priority not set
#define KCRED_NEVER_EXPIRES 2140000000UL // ETime of a credential that never expires

// A user, group or account credential; owned by its table (KUserHT, KGroupHT, KAcctHT).
struct kgcred_t {
  char Name[KMAX_NAME]; // credential name, at most 63 characters; the table key
  long MTime;           // epoch seconds of the last change
  char *EMailAddress;   // owned mail address of a user; null = none
  KRoleEnum Role;       // administrator level or kcalTemplate for built-in templates
  unsigned long Key;    // 12-bit key from the name
  long OID;             // uid of a user, gid of a group; -1 = unknown
  kbitmap_t Flags;      // KCredFlagsEnum bits
  long ClassSWeight;    // class service weight of a group
  long FSCWeight;       // fairshare weight
  kfs_t F;              // fairshare data, defaults and access lists
  kcredl_t L;           // limits
  kust_t Stat;          // usage statistics
  unsigned char DoHold; // hold the credential's jobs: FALSE, TRUE, 2 = not set
  bool ProfilingIsEnabled;
  bool IsDeleted;       // purged; the checkpoint writer skips it
  bool CPLoaded;        // its checkpoint record was applied
  bool NoSubmit;
  bool NoEmail;
  unsigned long ETime;  // expiry of a credential made by the identity manager
  kmb_t *MB;            // owned message list; null = none
  kbitmap_t JobNodeMatchBM; // node-match policies of a user's jobs
  double RsvCreationCost;
  char *HomeDir;        // owned 1024-byte home directory buffer of a user; null = none
  char *ProxyList;      // owned users this user may submit for; null = none
  bool ValidateProxy;
  bool GlassmereProxy;
  kln_t *Variables;     // owned name/value variables (values are owned strings)
  kbitmap_t UserSetAttrs; // credential attributes set by a configuration line
  kln_t *Privileges;    // owned list of owned kprivilege_t by object type name
  karray_t *TList;      // owned triggers of the credential (ktrig_t pointers); null = none
};

// ---------------------------------------------------------------------------------------
// Virtual machines (vm)
// ---------------------------------------------------------------------------------------

// Virtual machine flags, bits of kvm_t::Flags.
enum KVMFlagEnum {
  kvmfNONE = 0,
  kvmfCanMigrate,        // the machine may be migrated to another node
  kvmfCreationCompleted, // its resource manager reported it created
  kvmfCompleted,         // the machine has completed; its parent node is kept
  kvmfDeleted,           // destruction of the record has begun
  kvmfDestroyPending,    // a destroy of the machine is under way
  kvmfDestroyed,         // its resource manager reported it destroyed
  kvmfDestroySubmitted,  // a destroy job for the machine has been submitted
  kvmfInitializing,      // still coming up; cleared when it is Idle, Busy, Running or Up
  kvmfOneTimeUse,        // to be destroyed after one use
  kvmfShared,            // may be shared by several workloads
  kvmfUtilizationReported, // its manager reports utilisation (selects the display's line)
  kvmfLAST
};

// Internal virtual machine flags, bits of kvm_t::IFlags.
enum KVMIFlagEnum {
  kvmifNONE = 0,
  kvmifReadyForUse,  // a full report of the machine has been applied
  kvmifDeletedByTTL, // removed for its time-to-live; no further warning
  kvmifTTLWarned,    // the time-to-live warning was given; cleared when the TTL changes
  kvmifLAST
};

// Virtual machine attributes (names: KVMAttr, the wire, XML and checkpoint names).
enum KVMAttrEnum {
  kvmaNONE = 0,
  kvmaActiveOS,          // "OS"
  kvmaADisk,             // "RADISK"
  kvmaAlias,             // "ALIAS"
  kvmaAMem,              // "RAMEM"
  kvmaAProcs,            // "RAPROC"
  kvmaCSwap,             // "RCSWAP"
  kvmaCDisk,             // "RCDISK"
  kvmaCMem,              // "RCMEM"
  kvmaCProcs,            // "RCPROC"
  kvmaCPULoad,           // "CPULOAD"
  kvmaContainerNode,     // "CONTAINERNODE"
  kvmaDDisk,             // "RDDISK"
  kvmaDMem,              // "RDMEM"
  kvmaDProcs,            // "RDPROC"
  kvmaDescription,       // "DESCRIPTION"
  kvmaEffectiveTTL,      // "EFFECTIVETTL"
  kvmaFlags,             // "FLAGS"
  kvmaGEvent,            // "GEVENT"
  kvmaGMetric,           // "GMETRIC"
  kvmaID,                // "VMID"
  kvmaLastMigrateTime,   // "LASTMIGRATETIME"
  kvmaLastSubState,      // "LASTSUBSTATE"
  kvmaLastSubStateMTime, // "LASTSUBSTATEMTIME"
  kvmaLastUpdateTime,    // "LASTUPDATETIME"
  kvmaMigrateCount,      // "MIGRATECOUNT"
  kvmaNetAddr,           // "NETADDR"
  kvmaNextOS,            // "NEXTOS"
  kvmaNodeTemplate,      // "NODETEMPLATE"
  kvmaOSList,            // "OSLIST"
  kvmaPowerIsEnabled,    // "POWERISENABLED"
  kvmaPowerState,        // "POWERSTATE"
  kvmaPowerSelectState,  // "POWERSELECTSTATE"
  kvmaProvData,          // "PROVDATA"
  kvmaSpecifiedTTL,      // "SPECIFIEDTTL"
  kvmaStartTime,         // "STARTTIME"
  kvmaState,             // "STATE"
  kvmaSubState,          // "SUBSTATE"
  kvmaTrackingJob,       // "TRACKINGJOB"
  kvmaTrigger,           // "TRIGGER"
  kvmaClass,             // "CLASS"
  kvmaVariables,         // "VARIABLE": user variables, "name[:value]" entries joined by "+"
  kvmaLAST
};
static_assert(kvmaVariables == 41, "the machine attribute numbers are part of the wire form");

// Payload of an entry of the network-alias table KNetworkAliasesHT (owned by the table).
struct kvoid_t {
  void *Ptr = nullptr;           // borrowed: the object the alias names
  char Name[KMAX_NAME] = {};     // the owner's id
  KXMLOTypeEnum PtrType = kxoNONE; // kxoxVM for virtual machines
};

struct kvm_t {
  char VMID[KMAX_NAME]; // virtual machine id
  kbitmap_t Flags;      // KVMFlagEnum bits
  kbitmap_t IFlags;     // KVMIFlagEnum bits
  kcres_t CRes;         // configured resources of the machine
  kcres_t ARes;         // available resources of the machine
  double CPULoad = 0.0; // processor load the machine puts on its host
  kgevent_list_t *GEventsList = nullptr; // owned: generic events on the machine; null = none
  kln_t *Action = nullptr; // owned action table: names of system jobs working on the machine
  // -- hosting and power, read by node power management and evacuation
  knode_t *N = nullptr;          // borrowed: the node the machine runs on; null = none
  kjob_t *TrackingJ = nullptr;   // borrowed: the machine's tracking job; cleared when it ends
  KPowerStateEnum PowerState = kpowNONE, PowerSelectState = kpowNONE; // reported and requested
  unsigned long PowerMTime = 0; // epoch seconds of the last power request (rm); 0 = none
  // -- resources, operating system and power of the machine (node KNodeOS.cpp, KNodeJob.cpp)
  kcres_t DRes;                 // resources dedicated to its workload
  int ActiveOS = 0, NextOS = 0; // operating-system name indexes (row keOpsys); 0 = none
  unsigned long LastOSModRequestTime = 0; // epoch seconds of the last OS change request
  knodea_s *OSList = nullptr;   // owned by the VM table: OSes it can run, ended by AIndex 0
  unsigned long UpdateTime = 0; // epoch seconds its resource manager last reported it
  // -- state and reports of the machine's resource managers (Wiki records)
  KNodeStateEnum State = knsNONE;        // state in force
  KNodeStateEnum RMState[KMAX_NODE_RM] = {}; // state as each resource manager reports it
  std::string SubState;                  // reported sub-state; "" = none
  std::string LastSubState;              // last non-empty sub-state; "" = none
  unsigned long LastSubStateMTime = 0;   // epoch seconds LastSubState changed; 0 = never
  unsigned long StateMTime = 0;          // epoch seconds State last changed; 0 = never
  krm_t *RM = nullptr;                   // borrowed: its first resource manager; null = none
  std::string NetAddr;                   // network address; "" = none
  std::map<std::string, std::string> Variables; // name -> value; "" = no value
  std::string OutOfBandRsv; // placeholder reservation until a tracking job links up; "" = none
  // -- the rest of the record (vm library)
  krm_t *RMList[KMAX_RM + 1] = {}; // borrowed: every manager reporting it, from the front, null-ended
  int LastOSModIteration = 0;       // scheduler iteration of the last OS change request
  unsigned long LastMigrationTime = 0; // epoch seconds of the last migration; 0 = never
  int MigrationCount = 0;           // migrations so far
  long SpecifiedTTL = 0;            // time-to-live asked for, seconds; 0 = none
  long EffectiveTTL = 0;            // time-to-live in force, seconds; 0 or less = none
  unsigned long StartTime = 0;      // epoch seconds it was first seen usable; 0 = not yet
  KSystemJobTypeEnum LastActionType{}; // kind of the last system job that acted on it
  std::string Description;          // free text; "" = none
  kln_t *Aliases = nullptr;         // owned: network aliases (names only); null = none
  kgmetric_t **GMetric = nullptr;   // owned: one sample per metric index (KGMetricCreate)
  karray_t *T = nullptr;            // owned array of borrowed triggers; null = none
  kln_t *ParentVCs = nullptr;       // owned list; payload: borrowed kvc_t; null = none
};

// The load record of one node or one machine while migrations are planned: made per
// machine and per node that allows migration (CalculateNodeAndVMLoads) and moved between
// node records as destinations are tried and decisions taken. Free with
// FreeVMMigrationUsage. Resource amounts in kcres_t units.
struct kvm_migrate_usage_t {
  std::string Name;     // machine id, or node name
  int Procs = 0;        // a machine: its configured processors; a node: processors allocated
  int Mem = 0;          // likewise memory (MB)
  int Swap = 0;         // likewise swap (MB)
  int Disk = 0;         // likewise disk (MB)
  double ProcsLoad = 0; // a machine: its CPU load; a node: its reported load
  int MemLoad = 0;      // configured (node: base) minus available memory
  int SwapLoad = 0;     // configured (node: base) minus available swap
  int DiskLoad = 0;     // configured (node: base) minus available disk
  kgmetric_t **GMetric = nullptr; // owned: one record per generic-metric slot
};
// Load records by node name or machine id; owns the records (FreeVMMigrationUsage).
typedef std::map<std::string, kvm_migrate_usage_t *> KVMUsageTable;

// One node of a planning list: the node and its load record (both borrowed).
struct knode_migrate_t {
  knode_t *N = nullptr;
  kvm_migrate_usage_t *Usage = nullptr;
};
// One machine of a planning list: the machine and its load record (borrowed; null = none).
struct kvm_migrate_t {
  kvm_t *VM = nullptr;
  kvm_migrate_usage_t *Usage = nullptr;
};

// One planned migration (payload of the planned-migration list, owned by it).
struct kvm_migrate_decision_t {
  kvm_t *VM = nullptr;         // borrowed: the machine
  knode_t *SrcNode = nullptr;  // borrowed: where it ran when the decision was taken
  knode_t *DstNode = nullptr;  // borrowed: where it goes
  KVMMigrationPolicyEnum Type = kvmmpNONE;
};

// The callbacks of one migration policy (VMOvercommitMigrationSetup and its siblings): the
// orders of sources, machines and destinations and the policy's stop and acceptance tests.
struct kvm_migrate_policy_if_t {
  int (*OrderNodes)(knode_migrate_t *const *A, knode_migrate_t *const *B) = nullptr;
  int (*OrderVMs)(kvm_migrate_t *const *A, kvm_migrate_t *const *B) = nullptr;
  kbool_t (*MigrationsDone)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                            knode_migrate_t *Src) = nullptr;
  kbool_t (*MigrationsDoneForNode)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                                   knode_migrate_t *Src, kvm_migrate_t *VM) = nullptr;
  int (*NodeSetup)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads, knode_migrate_t *Src,
                   kln_t **IntendedMigrations) = nullptr;
  int (*NodeTearDown)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads, knode_migrate_t *Src,
                      kln_t **IntendedMigrations) = nullptr;
  int (*OrderDestinations)(knode_migrate_t *const *A, knode_migrate_t *const *B) = nullptr;
  kbool_t (*NodeCanBeDestination)(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                                  kln_t *IntendedMigrations, knode_migrate_t *Dst,
                                  kvm_t *VM) = nullptr;
};

// Virtual container attributes (names: KVCAttr); also the XML attribute names.
enum KVCAttrEnum {
  kvcaNONE = 0,
  kvcaACL = 1,               // "ACL": access entries, "type==name"
  kvcaCreateJob = 2,         // "CREATEJOB": name of the job that made the container
  kvcaCreateTime = 3,        // "CREATETIME": epoch seconds
  kvcaCreator = 4,           // "CREATOR": user credential name
  kvcaDescription = 5,       // "DESCRIPTION"
  kvcaFlags = 6,             // "FLAGS": KVCFlagEnum names
  kvcaJobs = 7,              // "JOBS": member job names
  kvcaMessages = 8,          // "MESSAGES"
  kvcaName = 9,              // "NAME": not settable
  kvcaNodes = 10,            // "NODES"
  kvcaOwner = 11,            // "OWNER": "type:name"
  kvcaParentVCs = 12,        // "PARENTVCS"
  kvcaReqNodeSet = 13,       // dynamic attribute: required node set (text)
  kvcaReqStartTime = 14,     // dynamic attribute: requested start time (epoch seconds)
  kvcaRsvs = 15,             // "RSVS"
  kvcaThrottlePolicies = 16, // dynamic attribute: the container's limit set (kcredl_t)
  kvcaVariables = 17,        // "VARIABLES"
  kvcaVCs = 18,              // "VCS"
  kvcaVMs = 19,              // "VMS"
  kvcaLAST
};

// Virtual container flags, bits of kvc_t::Flags (names: KVCFlags).
enum KVCFlagEnum {
  kvcfNONE = 0,
  kvcfDestroyObjects,         // "DESTROYOBJECTS": removal takes its objects with it
  kvcfDestroyWhenEmpty,       // "DESTROYWHENEMPTY": removed when the last object leaves
  kvcfDeleting,               // "DELETING": being deleted; nothing may be added
  kvcfHasStarted,             // "HASSTARTED": the workflow has started
  kvcfHoldJobs,               // "HOLDJOBS": jobs submitted into it are held
  kvcfWorkflow,               // "WORKFLOW": a job workflow
  kvcfNoReleaseWhenScheduled, // "NORELEASEWHENSCHEDULED"
  kvcfSamePartition,          // "SAMEPARTITION": its jobs share the container's partition
  kvcfLAST
};

// Internal container flags, bits of kvc_t::IFlags; never shown.
enum KVCIFlagEnum {
  kvcifNONE = 0,
  kvcifHarvest,          // on KVCToHarvest and out of KVC
  kvcifRemoved,          // removal is running on it
  kvcifDontTransition,   // no cache copy is exported
  kvcifDeleteTransition, // the next cache copy is a delete request
  kvcifUserCanceled,     // removal was asked for by a user
  kvcifLAST
};

// Container actions (names: KVCExecute).
enum KVCExecuteEnum {
  kvceNONE = 0,
  kvceClearMB,        // "clearmb"
  kvceScheduleVCJobs, // "schedulevc"
  kvceLAST
};

// A virtual container: a named, owned group of jobs, nodes, machines, reservations and other
// containers. Made by KVCAllocate, released by KVCRemove / KVCFree; main thread only.
// Every member list is keyed by the member's name and mirrored by the member's ParentVCs.
struct kvc_t {
  char Name[KMAX_NAME] = "";      // key in KVC; at most 63 characters
  std::string Description;        // "" = none (reset to the name when cleared)
  KXMLOTypeEnum OwnerType = kxoNONE; // kxoUser, kxoGroup or kxoAcct; kxoNONE = no owner
  std::string Owner;              // owner credential name; "" = none
  kacl_t *ACL = nullptr;          // owned access list; every entry has positive affinity
  kgcred_t *Creator = nullptr;    // borrowed user credential; null = none
  unsigned long CreateTime = 0;   // epoch seconds (scheduler clock at allocation)
  std::string CreateJob;          // name of the job that made it (workflows); "" = none
  kbitmap_t PAL;                  // partitions of its member jobs; empty = no restriction
  kln_t *Jobs = nullptr;          // owned list: job name -> borrowed kjob_t
  kln_t *Nodes = nullptr;         // owned list: node name -> borrowed knode_t
  kln_t *VMs = nullptr;           // owned list: machine id -> borrowed kvm_t
  kln_t *Rsvs = nullptr;          // owned list: reservation name -> borrowed krsv_t
  kln_t *VCs = nullptr;           // owned list: sub-container name -> borrowed kvc_t
  kln_t *ParentVCs = nullptr;     // owned list: container name -> borrowed kvc_t holding it
  khash_t Variables;              // name -> owned value text (may be null); entry bit ktvaExport
  kbitmap_t Flags;                // KVCFlagEnum bits
  kbitmap_t IFlags;               // KVCIFlagEnum bits
  std::string CheckpointDesc;     // XML read from the checkpoint until the second pass; "" = none
  karray_t *T = nullptr;          // owned: triggers of the container (ktrig_t pointers); null = none
  struct kmb_t *MB = nullptr;     // owned: message list; null = none
  kdynamic_attr_t *DynAttrs = nullptr; // owned: required node set, start time, limits
};


// A flat copy of a virtual container handed to the object cache (KVCTransition): made on the
// main thread, owned by the cache thread and the cache from then on, read by pool threads
// under the cache's container lock. Released with KVCTransitionFree.
struct ktransvc_t {
  std::string Name;                // container name; the cache key
  std::string Description;         // "" = none
  std::string Owner;               // "type:name" (lower-case type); "" = none
  std::string Creator;             // creating user's name; "" = none
  std::string CreateTime;          // epoch seconds as text
  std::string ACL;                 // XML text of an "ACL" element, one "ACL" child per entry; "" = none
  std::string Variables;           // XML text of the "Variables" element; "" = none
  std::string MB;                  // XML text of the "MESSAGES" element; "" = none
  std::string Jobs, Nodes, VMs, Rsvs; // member names joined by ","; "" = none
  std::string VCs;                 // child container names joined by ","; "" = none
  std::string ParentVCs;           // parent container names joined by ","; "" = none
  std::string Flags;               // flag keywords joined by ","; "" = none
  std::string ReqStartTime;        // requested start time as text; "" = not set
  kbool_t IsDeleteRequest = FALSE; // TRUE: the cache is to drop the container of that name
};

// A constraint of a container query or delete; only AVal[0] (a container name) is consulted.
struct kvcconstraint_t {
  int AType = 0; // attribute index; any attribute names the container
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};

// A flat copy of a virtual machine handed to the object cache (KVMTransition): values and
// owned strings only, so pool threads render it without the VM tables. Released with
// KVMTransitionFree. A text field left empty means "not set".
struct ktransvm_t {
  std::string VMID;              // virtual machine id; the cache key
  std::string SubState;          // the "SUBSTATE" rendering
  std::string LastSubState;
  std::string ContainerNodeName; // the parent node's name
  std::string Description;
  std::string NetAddr;
  std::string Aliases;           // alias names joined by ","
  std::string GMetric;           // "name=value" samples joined by ","
  std::string TrackingJob;       // the tracking job's name
  kbitmap_t Flags;               // KVMFlagEnum bits
  kbitmap_t IFlags;              // KVMIFlagEnum bits
  unsigned long LastOSModRequestTime = 0, LastMigrationTime = 0; // epoch seconds
  unsigned long StartTime = 0, LastSubStateMTime = 0;            // epoch seconds
  KNodeStateEnum State = knsNONE;
  KPowerStateEnum PowerState = kpowNONE;
  int RADisk = 0, RAMem = 0, RAProc = 0; // available resources
  int RCDisk = 0, RCMem = 0, RCProc = 0; // configured resources
  int RDDisk = 0, RDMem = 0, RDProc = 0; // dedicated resources
  int ActiveOS = 0, NextOS = 0;          // operating-system indexes
  std::string ActiveOSName, NextOSName;  // their names, resolved when the copy is made
  int LastOSModIteration = 0;
  int MigrationCount = 0;
  double CPULoad = 0.0;
  double NetLoad = 0.0;                  // not filled
  struct kxml_t *Variables = nullptr;    // owned "Variables" element; null = none
  unsigned char IsSovereign = 0;         // not filled
  long LastUpdateTime = 0;               // epoch seconds
  long SpecifiedTTL = 0, EffectiveTTL = 0; // seconds
  std::string BSON;                      // prepared document-store text; "" = none
};

// One constraint of a VM query; only AVal[0] is consulted, ACmp is recorded only.
struct kvmconstraint_t {
  KVMAttrEnum AType = kvmaNONE;
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};

// ---------------------------------------------------------------------------------------
// Statistics (stats)
// ---------------------------------------------------------------------------------------

#include <cstdio>

// Body formats of event records (names: KEventFileFormatType).
enum KEventFileFormatEnum {
  keffNONE = 0,
  keffWhiteSpace, // "WHITESPACE"
  keffWiki,       // "WIKI"
  keffJson,       // "JSON"
  keffLAST
};

// Attributes of credential statistics records, codes 1 to 74 (names: KStatAttr).
enum KStatAttrEnum {
  kstaNONE = 0,
  kstaAQT, kstaABP, kstaAXF, kstaTANC, kstaTAPC, kstaTCapacity, kstaTJC, kstaTNJC, kstaTQT,
  kstaMQT, kstaTRT, kstaTET, kstaTMSA, kstaTMSD, kstaTMSU, kstaTDSA, kstaTDSD, kstaTDSU,
  kstaIDSU, kstaTPSR, kstaTPSE, kstaTPSD, kstaTPSU, kstaTJA, kstaTNJA, kstaTXF, kstaTNXF,
  kstaMXF, kstaTBP, kstaMBP, kstaTQM, kstaStartTime, kstaIStatCount, kstaIStatDuration,
  kstaGCEJobs, kstaGCIJobs, kstaGCAJobs, kstaGPHAvl, kstaGPHUtl, kstaGPHDed, kstaGPHSuc,
  kstaMinEff, kstaMinEffIteration, kstaTPreemptPH, kstaTPreemptJC, kstaTEvalJC,
  kstaTSchedDuration, kstaTSchedCount, kstaTNC, kstaTPC, kstaTQPH, kstaTQJC, kstaTSubmitJC,
  kstaTSubmitPH, kstaTStartJC, kstaTStartPC, kstaTStartQT, kstaTStartXF, kstaDuration, kstaIC,
  kstaProfile, kstaQOSCredits, kstaTNL, kstaTNM, kstaXLoad, kstaGMetric, kstaProcSecDaily,
  kstaProcSecMonthly, kstaProcSecQuarterly, kstaProcSecYearly, kstaPSDailyResetTimestamp,
  kstaPSMontlyResetTimestamp, kstaPSQuarterlyResetTimestamp, kstaPSYearlyResetTimestamp,
  kstaLAST
};

// Attributes of node statistics records, codes 1 to 30 (names: KNodeStatType).
enum KNodeStatTypeEnum {
  knstNONE = 0,
  knstAGRes, knstAProc, knstCAT, knstCGRes, knstCProc, knstCPUFreq, knstCPUMinFreq,
  knstCPUMaxFreq, knstCPULoad, knstDGRes, knstDProc, knstFailureJC, knstGMetric,
  knstIStatCount, knstIStatDuration, knstIC, knstMaxCPULoad, knstMinCPULoad, knstMaxMem,
  knstMinMem, knstNodeState, knstProfile, knstQueuetime, knstRCAT, knstStartJC, knstSTARTTIME,
  knstSuccessiveJobFailures, knstUMem, knstXLoad, knstXFactor,
  knstLAST
};

// Statistics of the job matrix, codes 1 to 13 (names: KStatType).
enum KKStatTypeEnum {
  kstNONE = 0,
  kstAVGXFACTOR, kstMAXXFACTOR, kstAVGQTIME, kstAVGBYPASS, kstMAXBYPASS, kstJOBCOUNT,
  kstPHREQUEST, kstPHRUN, kstWCACCURACY, kstBFCOUNT, kstBFPHRUN, kstQOSDELIVERED,
  kstESTSTARTTIME,
  kstLAST
};

// Attributes of the system record "sys", codes 1 to 26 (names: KSysAttr).
enum KSysAttrEnum {
  ksysaNONE = 0,
  ksysaAJC, ksysaAPS, ksysaAPServerHost, ksysaAPServerTime, ksysaATAPH, ksysaATQPH,
  ksysaCPITime, ksysaEJC, ksysafsInitTime, ksysaIJC, ksysaIMEM, ksysaINC, ksysaIPC, ksysaIC,
  ksysamineff, ksysaminEffIter, ksysaPJC, ksysatime, ksysaQPS, ksysaRMPI, ksysaSCJC,
  ksysastatInitTime, ksysaUPMEM, ksysaUPN, ksysaUPP, ksysaversion,
  ksysaLAST
};

// Attributes of the limit record "limits", codes 1 to 21 (names: KLimitAttr).
enum KLimitAttrEnum {
  klaNONE = 0,
  klaUJobs, klaUProcs, klaUPS, klaUMem, klaUNodes, klaHLAJobs, klaHLAProcs, klaHLAPS,
  klaHLANodes, klaHLIJobs, klaHLIProcs, klaHLINodes, klaHLIPS, klaSLAJobs, klaSLAProcs,
  klaSLAPS, klaSLANodes, klaSLIJobs, klaSLINodes, klaSLIProcs, klaSLIPS,
  klaLAST
};


// Profile-interval and job-matrix configuration (KStat.P).
struct kprofcfg_t {
  int IStatDuration;             // seconds of one profile interval; 0 = profiling off
  long IStatEnd;                 // epoch seconds: end of the current interval; 0 = not started
  int MaxIStatCount;             // capacity of every interval array
  long MinTime, MaxTime;         // seconds: first and last walltime step of the matrix
  long TimeStepCount;            // walltime steps after the first (at most 32)
  long TimeStep[128];            // walltime steps; 999999999 after the last
  long TimeStepSize;             // growth factor; 0 keeps MaxTime
  long MinProc, MaxProc;         // first and last processor step
  long ProcStepCount;            // processor steps after the first (at most 32)
  long ProcStep[128];            // processor steps; 999999999 after the last
  long ProcStepSize;             // growth factor; 0 keeps MaxProc
  long AccuracyScale;            // wallclock-accuracy steps
  long AccuracyStep[128];        // accuracy steps, percent
};

// Profile flags of the completion and rejection accounting (bits of a kbitmap_t).
enum KProfModeEnum {
  kpmNONE = 0,
  kUseRunTime = 1,  // the walltime index comes from the run time, not the limit
  kTrueXFactor = 4, // the completion expansion factor counts the walltime limit, not the run time
  kpmLAST
};

// Room of the job matrix in each direction: walltime and processor indexes 0 to 32.
#define KMAX_STAT_STEP 33

// The scheduler-wide statistics record, one instance KStat; main thread.
struct kstat_t {
  long InitTime;            // statistics since (epoch seconds); 0 = not yet
  long SchedRunTime;        // hundredths of a second the iterations took, summed
  int IdleJobs;             // current idle jobs
  int EligibleJobs;         // current eligible jobs
  int ActiveJobs;           // current active jobs
  int JobRank;              // last eligibility rank given
  double TotalPHAvailable;  // proc-hours available, cumulative
  double TotalPHBusy;       // proc-hours busy, cumulative
  double TotalPHDed;        // proc-hours dedicated, cumulative
  double TotalPHJReserved;  // proc-hours dedicated to idle-job reservations
  double SuccessfulPH;      // proc-hours of successful jobs, in hundredths
  int SuccessfulJobsCompleted; // jobs that completed or reached their walltime limit
  int IJobsStarted;         // jobs started
  int PC;                   // processors up at the last roll-up
  int NC;                   // nodes up at the last roll-up
  int QueuedJC;             // idle jobs of the current iteration
  unsigned long QueuedPH;   // proc-hours queued in this iteration
  unsigned long LastQueuedPH; // the same for the previous iteration
  int TPC;                  // PC summed over iterations
  int TNC;                  // NC summed over iterations
  int TQueuedJC;            // QueuedJC summed over iterations
  unsigned long TQueuedPH;  // QueuedPH summed over iterations
  unsigned long TActivePH;  // active proc-hours summed over iterations
  int EvalJC;               // jobs evaluated for scheduling, cumulative
  kust_t Grid[KMAX_STAT_STEP][KMAX_STAT_STEP]; // job matrix: [walltime step][processor step]
  kust_t RTotal[KMAX_STAT_STEP]; // row totals, by processor step
  kust_t CTotal[KMAX_STAT_STEP]; // column totals, by walltime step
  char StatDir[KMAX_LINE + 1]; // statistics directory, ending in "/"; "" = not set
  int EventFileRollDepth;   // days files are kept in StatDir; 0 or below = kept
  KEventFileFormatEnum EventFileFormat = keffWiki; // body format of event records
  FILE *eventfp;       // owned unless it is the log stream or stderr: the event file; null = none
  FILE *eventcompatfp; // as eventfp: the legacy per-day statistics file
  double MinEff;            // lowest system efficiency seen, percent
  int MinEffIteration;      // iteration of MinEff
  double TotalComDelay;     // accumulated communication delay
  int TotalPreemptJobs;     // jobs preempted
  double TotalPHPreempted;  // proc-hours preempted
  kprofcfg_t P;             // profile and matrix configuration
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

// A database handle; one per thread that uses the store (pool workers own one each). Used
// only by the thread that owns it.
struct kdb_t {
  void *DBUnion;                  // owned: ksqlite3_t or kodbc_t by DBType; null = not initialised
  KDBTypeEnum DBType;             // kdbNONE until the handle is initialised
  bool WriteNodesInitialized;     // the node-snapshot insert of this handle is bound
  bool WriteJobsInitialized;      // the job-snapshot insert is bound
  bool WriteRsvInitialized;       // the reservation-snapshot insert is bound
  bool WriteTriggerInitialized;   // the trigger-snapshot insert is bound
  bool WriteVCInitialized;        // the virtual-container-snapshot insert is bound
  bool WriteRequestsInitialized;  // the requirement-snapshot insert is bound
  bool InsertCPInitialized;       // the checkpoint-record insert is bound
  struct kdbsnapbuf_t *SnapBuf;   // owned: value buffers of the snapshot inserts; null = none
                                  // yet; freed by KDBFree
};

// Kind of a statement (the ODBC back-end executes the two differently).
enum KStmtType {
  kstmtPrepared = 0,
  kstmtDirect = 1,
};

// A statement of the SQL store as callers hold it. A named statement belongs to its handle
// (reset, never freed, by the caller); an allocated one is freed with KDBFreeStmt.
struct kstmt_t {
  void *StmtUnion;     // the back-end statement (kstmt_sqlite3_t or kstmt_odbc_t); null = none
  KDBTypeEnum DBType;  // back-end of the statement
  KStmtType StmtType;  // prepared or direct
};

// ---------------------------------------------------------------------------------------
// Simulation and workload traces (sim)
// ---------------------------------------------------------------------------------------

// Simulation flags, bits of ksim_t::Flags (names: KSimFlag).
enum KSimFlagEnum {
  ksimfNONE = 0,
  ksimfClearCheckpoint,   // "CLEARCKPT": the checkpoint is not loaded
  ksimfConsolidateEvents, // "CONSOLIDATESTATS": every event record goes to EventFileName
  ksimfIgnArch,           // "IGNARCH": the trace reader ignores the architecture
  ksimfIgnClass,          // "IGNCLASS": the trace reader ignores the class
  ksimfIgnFeatures,       // "IGNFEATURES"
  ksimfIgnGRes,           // "IGNGRES"
  ksimfIgnGeometry,       // "IGNGEOMETRY": GEOMETRY of extension strings is ignored
  ksimfIgnHostList,       // "IGNHOSTLIST"
  ksimfIgnMode,           // "IGNMODE"
  ksimfIgnOS,             // "IGNOS": the trace reader ignores the operating system
  ksimfIgnQOS,            // "IGNQOS"
  ksimfIgnRack,           // "IGNRACK"
  ksimfIgnAll,            // "IGNALL": shown only; implies no other flag
  ksimResetStats,         // "RESETSTATS"
  ksimfUpdateNodeUtl,     // "UPDATENODEUTL": node load follows the simulated jobs
  ksimfLAST
};

// How traces become jobs (names: KSimQPolicy).
enum KSimJobSubmissionPolicyEnum {
  ksjsNONE = 0,
  ksjsTraceSubmit,  // "NORMAL": at their traced submit times
  ksjsConstantJob,  // "CONSTANTJOBDEPTH": a constant number of idle jobs
  ksjsConstantPS,   // "CONSTANTPSDEPTH": not carried out
  ksjsLAST
};

// Attributes of the simulation record (names: KSimAttr).
enum KSimAttrEnum { ksimaNONE = 0, ksimaStartTime, ksimaLAST };

#define KMAX_SIM_REJREASON 41 // entries of ksim_t::RejReason (at least karLAST)

// The simulation's settings and run-time counters: one instance KSim (kuvo-global.h), main
// thread only; defaults from KSimSetDefaults, never saved.
struct ksim_t {
  char WorkloadTraceFile[1025] = {}; // trace file: absolute, "~...", or under KSched.VarDir;
                                     // "local:<profile>" selects the template workload
  KEventFileFormatEnum WorkloadTraceFileFormat = keffNONE; // record form; NONE = KStat's
  int InitialQueueDepth = 0;         // jobs of the first iteration / idle depth kept
  KSimJobSubmissionPolicyEnum JobSubmissionPolicy = ksjsNONE;
  char EventFileName[1024] = {};     // the one event file under CONSOLIDATESTATS
  long StartTime = 0;                // effective start (epoch seconds); 0 = unset
  long SpecStartTime = 0;            // start as configured; 0 = unset
  int ExitIteration = 0;             // shown only
  int StopIteration = 0;             // also copied to KSched.StopIteration
  char *CorruptJTMsg = nullptr;      // borrowed note on corrupt traces; null = none
  unsigned char AutoShutdown = 0;    // shown only
  unsigned char AutoStop = 0;        // TRUE once the trace is exhausted
  unsigned char PurgeBlockedJobs = 0; // held simulated jobs are purged
  unsigned char RandomizeJobSize = 0; // set by its parameter; read by nothing
  unsigned char ScaleJobRunTime = 0; // scale run times by processor speed at start
  int ProcessJC = 0;                 // completed or cancelled trace records taken up
  int RejectJC = 0;                  // trace records (and purged jobs) rejected
  int RejReason[KMAX_SIM_REJREASON] = {}; // rejections by KAllocRejEnum
  int JTIndex = 0;                   // next cache slot to submit
  int JTCount = 0;                   // traces in the cache
  int TotalJTCount = 0;              // traces loaded since start
  int JTLines = 0;                   // trace lines seen since start
  kbitmap_t Flags;                   // KSimFlagEnum bits
  long TraceOffset = 0;              // byte offset of the next cache load in the trace file
  unsigned char QueueChanged = 0;    // a job was submitted or cleaned up; read by nothing
};
