// Node lists for reservation placement: the nodes a host expression names that can take
// tasks now (KRsvCreateNL), and the nodes chosen for a reservation's probe job
// (KRsvSelectNL). Main thread only.
#pragma once

#include "kuvo-par.h"

struct kreq_t;

// Service modes of a placement, bits of the mode set handed from placement to node selection.
enum KServiceTypeEnum {
  kstSvcNONE = 0,
  kstNormal = 1,
  kstBestEffort = 2, // the size may shrink to what is available
  kstForce = 3,      // place on the nodes whatever most reservations say
};

// Fills NL (nodes already in it stay and are filtered with the rest) with the nodes of the
// blank-separated terms of HostExp ("class:..." terms name the nodes serving a class, others
// are node names, ranges or a regular expression) in partition PartitionName (null or empty:
// the global partition), keeping only nodes on which at least one task of DRes fits now and
// that carry every feature of ReqFeatures (may be null). A kept node gets min(tasks, RMaxTPN)
// when RMaxTPN > 0; else, when RTC > 0, tasks are collected until RTC are reached; else all
// tasks that fit. SUCCESS for a non-empty result; else FAILURE with the reason in EMsg (may
// be null; KMAX_LINE bytes, emptied on entry).
int KRsvCreateNL(knl_t &NL, const char *HostExp, int RTC, int RMaxTPN,
                 const char *PartitionName, const kcres_t *DRes, const kbitmap_t *ReqFeatures,
                 char *EMsg);

// Chooses the nodes of reservation RName (logs only) for its probe job J: the partition with
// the most feasible tasks (RPName empty: any but the global one; "ALL": the global one only;
// else that partition), narrowed to the available nodes (or, in forced mode, to those not
// blocked by exclusive reservations), with the nodes of ReqNL (may be null) required, picked
// by the node-allocation policy and trimmed to RTC tasks (0: the size of the list). With a
// task count (RTC != 0) and neither IGNRSV nor a standing reservation in RFlags, tasks whose
// processors other reservations (not jobs') hold in [StartTime, StartTime + J's wall time)
// are not taken, and too few left is a FAILURE saying how many are free. RFlags
// (KRsvFlagEnum bits) and RsvModeBM (KServiceTypeEnum bits) may be null. Changes J's task
// counts and reservation-access bits. DstNL receives the nodes, *NC (may be null) their
// number. FAILURE with the reason in EMsg (may be null; 65536 bytes).
int KRsvSelectNL(kjob_t *J, const char *RName, const char *RPName, const kbitmap_t *RFlags,
                 int RTC, knl_t &DstNL, int *NC, long StartTime, const knl_t *ReqNL,
                 const kbitmap_t *RsvModeBM, char *EMsg);

#define KRSV_SELECTNL_MSGSIZE 65536 // bytes of KRsvSelectNL's message buffer

// The placement services KRsvSelectNL calls. By default KReqGetFNL (KReqFNL.h),
// KJobGetAMNodeList (KJobGetNL.h) and KJobAllocKNL (KJobAllocKNL.h); tests put their
// own in. A null C or null member restores the default.
struct krsvselectcalls_t {
  int (*GetFNL)(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *SrcNL,
                knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *ResMode,
                char *EMsg);
  int (*GetAMNodeList)(kjob_t *J, knl_t *FNL, knl_t *AvlNL, kmap_t *NodeMap, int *NC, int *TC,
                       long StartTime);
  int (*AllocKNL)(kjob_t *J, knl_t *NL, kmap_t *NodeMap, knl_t *BestNL,
                  KNodeAllocPolicyEnum Policy, long StartTime, int *SC, char *EMsg);
};
void KRsvSelectNLSetCalls(const krsvselectcalls_t *C);
