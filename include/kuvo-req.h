// Job requirements: the requirement record, its flags, attributes, preferences
// and policies.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"
#include "kuvo-par.h"
#include "kuvo-jobenum.h"

class TopoAwareExplicitGeo;     // explicit torus geometry (polymorphic; owned where held)
struct krsv_t;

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

// One requirement (task group) of a job. A job's requirements fill kjob_t::Req from slot 0
// without gaps; Index equals the slot. Fresh records (value-initialised) carry the defaults
// below; the job library's requirement constructor (KReqCreate) files the record in a job.
// The usage records are made on the first usage report (KReqInitUsage): a pending job does
// not pay for them. Main thread only. Members go by size (pointers and longs, records, then
// the four-byte and one-byte ones together) so that no padding falls between them.
struct kreq_t {
  char *ReqJID = nullptr;       // owned: own job id at the resource manager; null = none
  kpref_t *Pref = nullptr;      // owned: preferences; null until first set
  char **SetList = nullptr;     // owned names (owned), at most 1024, null-ended; null = none
  kln_t *NestedNodeSet = nullptr; // freed by whoever fills it (KReqFreeNestedNodeSet)
  koptreq_t *OptReq = nullptr;  // owned: optional requirements; null = none
  kcres_t *SDRes = nullptr;     // borrowed: resources to dedicate again on resume; null = DRes
  kcres_t *CRes = nullptr;      // owned: configured generic resources per task; null = none
  kcres_t *URes = nullptr;      // owned: utilised resources per task as last reported;
                                // null until KReqInitUsage (the first usage report)
  kcres_t *LURes = nullptr;     // owned: utilisation accumulated over the job's life; as URes
  kcres_t *MURes = nullptr;     // owned: highest utilisation per task seen; as URes
  kxload_t *XURes = nullptr;    // owned: generic-metric usage; null until KReqInitXLoad
  TopoAwareExplicitGeo *TAGeometry = nullptr;     // owned: explicit torus geometry; null = none
  krsv_t *R = nullptr;          // borrowed: the requirement's reservation; null = none
  char *ParentJobName = nullptr; // owned: for a copied requirement, the source job; null = none
  unsigned long RMWTime = 0;    // seconds of wall time the resource manager reported
  long SetDelay = 0;            // seconds to wait for a node set
  kbitmap_t ReqFBM;             // required node features (feature indices)
  kbitmap_t SpecFBM;            // features the submitter gave (also in ReqFBM)
  kbitmap_t ExclFBM;            // excluded node features
  kbitmap_t MppBM;              // MPP extension attributes given (KXAttrType bits)
  kbitmap_t Flags;              // KReqFlagEnum bits
  kcres_t DRes;                 // dedicated resources per task; Procs -1 = a whole node
  knl_t NodeList;               // nodes allocated to the requirement, with task counts
  std::vector<RequestedAttribute_t> ReqAttr; // requested node attributes in order
  ksnl_t CGRes;                 // generic resources each node must have configured
  ksnl_t AGRes;                 // generic resources each node must have available
  int Index = 0;                // slot in the job's Req array; 0 = primary
  int SetIndex = 0;             // index of the chosen set
  int ReqNR[KMAX_REQNR] = {};   // per-node minimums by KResourceTypeEnum; tested where ReqNRC is set
  char ReqNRC[KMAX_REQNR] = {}; // KCompEnum per ReqNR entry; 0 = no test
  unsigned char SetBlock = 2;   // wait for a node set: 0 no, 1 yes, 2 not specified
  KCLogicEnum ReqFMode = kclAND;  // how ReqFBM matches
  KCLogicEnum ExclFMode = kclAND; // how ExclFBM excludes
  KVMUsagePolicyEnum VMUsagePolicy = kvmupNONE;
  KNodeSetSelectionEnum SetSelection = krssNONE;
  KNodeSetTypeEnum SetType = krstNONE;
  int Opsys = 0;                // requested operating-system index; 0 = none
  int Arch = 0;                 // requested architecture index; 0 = none
  int PtIndex = 0;              // partition the requirement is bound to; 0 = none
  int RMIndex = 0;              // resource manager of the requirement (-1 none)
  KJobStateEnum State = kjsNONE;  // requirement state shown by job diagnosis
  KJobStateEnum EState = kjsNONE; // expected state
  KNodeAccessPolicyEnum NAccessPolicy = knacNONE; // node sharing asked for
  KNodeAllocPolicyEnum NAllocPolicy = knalNONE;   // node allocation asked for
  int TaskRequestList[KMAX_TASKREQLIST] = {}; // [0] minimum tasks; then acceptable counts, 0-ended
  int NodeCount = 0;            // nodes requested; 0 = not set
  int TaskCount = 0;            // tasks requested; 0 = not set
  int TasksPerNode = 0;         // exact tasks per node; 0 = not given
  int NodeSetCount = 0;         // node sets asked for
  int MinProcSpeed = 0;         // minimum processor speed of a node
  int ParentReqIndex = 0;       // for a copied requirement: the source's index
  int ReqMem = 0;               // MB for the whole requirement as the resource manager gave it
  int OldReqTC = 0;             // task count saved while a transform replaces TaskCount
  kcpuclock_t CPUClock;         // requested clock; initialised, no policy, -1

  // Processors the requirement dedicates: 0 for a global-only requirement, else per-task
  // processors x TaskCount, or for whole nodes (Procs -1) the allocated nodes' processors.
  int GetDedicatedProcCount() const;
  // Made from a slab of their own (KURecPool.h): long-lived, made by the thousand, kept
  // apart from the heap's short-lived blocks.
  static void *operator new(size_t Bytes);
  static void *operator new(size_t Bytes, const std::nothrow_t &) noexcept;
  static void operator delete(void *P, size_t Bytes) noexcept;
};
