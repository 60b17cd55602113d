// Working state of one available-resource request (include/KClusterARes.h), shared by the
// request parser, the per-partition range search and the listing. Main thread only.
#pragma once

#include "kuvo.h"

#include <memory>
#include <string>
#include <vector>

struct kxml_t;

#define KCLUSTER_ARES_MAX_SET KMAX_REQ_PER_JOB // requirement sets of one request
#define KCLUSTER_ARES_INFINITY 200000000L      // the duration "infinity"

// One requirement set of a request.
// Per-set tables that the search passes on as arrays (J, RQ, Offset, CAHostList, NodeMap)
// are members of kclusterares_t, indexed by set.
struct kclusteraresset_t {
  KPolicyTypeEnum PolicyLevel = kptOff;
  char Label[64] = "";
  char RsvProfile[64] = "";
  char VCDescription[64] = "";
  char CoAllocKey[64] = "";
  char CostVariables[1024] = "";
  std::unique_ptr<std::string> ACL; // "acl" values joined by ","; null when none was given
  std::string Variables;            // "variables" values joined by ";"
  std::string Account;              // the set's account value ("ANY" = none)
  knl_t ReqHList;                   // requested host list ("hostlist"), task count 1 per node
  bool ProcsRequested = false;      // a task count in processors was asked for
  bool ProcsExplicit = false;       // processors per task were given explicitly

  // Filled by the range search, read by the listing.
  std::vector<std::string> Geometry;  // allocator geometry per range index (now mode), may be short
};

// The whole request.
struct kclusterares_t {
  char *Auth = nullptr;          // requester ("peer:<name>" for a peer)
  kbitmap_t FlagBM;              // display flags (KCModeEnum bits), copied from the caller
  krange_t *RRange = nullptr;    // the caller's requested range per set
  kxml_t *Rsp = nullptr;         // response root, created by the caller
  kxml_t *PE = nullptr;          // current partition element, null before the first
  int BufSize = 0;               // logged only
  int NSIndex = 0;               // logged only
  KWireProtocolEnum DFormat = kwpNONE;
  KWireProtocolEnum SFormat = kwpNONE;

  std::string AccountName = "ANY"; // request's account: "ANY" or the peer's name
  char VCMaster[64] = "";
  char RsvAccessList[1024] = "";
  std::string CmdLine;             // the request element as text (XML requests), at most 4096 bytes

  bool Aggregate = true;
  bool Intersection = false;
  bool OffsetUsed = false;
  bool FlexibleStart = false;
  bool PartitionRequested = false;
  bool ExplicitCount = false;
  bool SeekLong = false;           // from KSched.SeekLong; "displaymode" seekwide turns it off
  bool UseTID = false;             // flag "TID": a reservation transaction per listed range
  bool LinkTID = false;            // flag "SUMMARY": link a step's TIDs to the first set's
  int PackageCount = 1;
  long MaxDuration = 1;            // largest set duration
  int SetElementCount = 0;         // "Set" elements of an XML request
  KNodeAllocPolicyEnum NAllocPolicy{}; // the global partition's node-allocation policy

  // Requested start window ("starttime"): KMAX_RANGE entries, zeroed per request.
  std::unique_ptr<krange_t[]> StartWindow{new krange_t[KMAX_RANGE]()};

  int SetCount = 0;                // sets in use: Set[0 .. SetCount-1]
  kclusteraresset_t Set[KCLUSTER_ARES_MAX_SET];
  kjob_t *J[KCLUSTER_ARES_MAX_SET] = {};  // pseudo-job per set ("kshow-req:<index>"), owned here
  kreq_t *RQ[KCLUSTER_ARES_MAX_SET] = {}; // each pseudo-job's first requirement
  long Offset[KCLUSTER_ARES_MAX_SET] = {}; // seconds a set runs after the common time base
  knl_t CAHostList[KCLUSTER_ARES_MAX_SET]; // co-allocation host list per set, task count 1
  std::unique_ptr<kmap_t[]> NodeMap;      // one node map per set for the job range search

  // Co-allocation groups: up to 32 groups of set indexes, each ended by -1; the table ends
  // with a group whose first member is -1. Single: the sets outside any group, ended by -1.
  int CoAlloc[KCLUSTER_ARES_MAX_SET][KCLUSTER_ARES_MAX_SET + 1];
  int Single[KCLUSTER_ARES_MAX_SET + 1];

  int ParCount = 0;                // real partitions with configured nodes (not the shared one)
  int FeasibleNC = -1;             // from the first successful future-mode search
  int FeasibleTC = -1;
  int ListedCount = 0;             // ranges listed so far over all partitions
  // -- arq
  kjob_t *RequesterJ = nullptr;    // owned: probe job with the requester's own credentials
                                   // (reservation access checks); null until needed
  int RsvAdmin = -1;               // requester may use every reservation: -1 unknown, 0 no, 1 yes
};

// Process-wide scratch tables: the available ranges of each set in the current partition,
// and the joint range list of each co-allocation group. KMAX_RANGE entries per list.
extern krange_t (*KClusterARange)[KMAX_RANGE];
extern krange_t (*KClusterCARange)[KMAX_RANGE];

// Allocates the scratch tables on first use (2 x 32 lists); SUCCESS.
int KClusterAResScratchInit();

// Writes the response head: the "job" element and the "template" partition element.
void __KClusterAResHead(kclusterares_t &C);

// The per-partition search: for every usable partition, the co-allocation constraints, the
// range search of every set, the intersection, then the listing of that partition
// (__KClusterAResList). FAILURE only when the listing fails the request (EMsg set).
int __KClusterAResSearch(kclusterares_t &C, char *EMsg);

// The listing of partition P (simple or detailed) below the current partition element.
// FAILURE only when the request fails (same node set enforced and violated; EMsg set).
int __KClusterAResList(kclusterares_t &C, kpar_t *P, char *EMsg);

// The result after the last partition: the END log line; SUCCESS when a range was listed,
// else EMsg "resources not available" and FAILURE.
int __KClusterAResResult(kclusterares_t &C, char *EMsg);

// Co-allocation constraints of partition P (see the range search).
int __KClusterGetCoAllocConstraints(kpar_t *P, int CoAlloc[][KCLUSTER_ARES_MAX_SET + 1],
                                    long *Offset, krange_t *RRange, kjob_t **JList,
                                    kreq_t **RQList, krange_t CARange[][KMAX_RANGE],
                                    knl_t *CAHostList, bool SeekLong, char *EMsg);

// Appends one "range" element to DE (see the listing for the attributes).
int __KClusterRangeToXML(kxml_t *DE, char *Auth, long STime, long Duration, int ReqIndex, int NC,
                         int TC, kbitmap_t *FlagBM, char *FString, char *OString, char *Label,
                         char *VCDescription, char *VCMaster, char *RProfile, kcres_t *DRes,
                         int Index, const char *HostList, kbitmap_t *AttrBM,
                         const char *Geometry, int *TIDP, kxml_t **REP);
