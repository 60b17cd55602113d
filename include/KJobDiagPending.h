// Job selection of the scheduling cycle and job node selection (later subsystems) that the
// eligibility diagnosis calls already (KJobDiagPending.cpp). Each is a weak definition with
// the least behaviour its callers need; the real one replaces it when its unit is linked.
// Main thread only.
#pragma once

#include "kuvo.h"

class kmap_t;

// Copies into DstQ (null-terminated, room for every job of SrcQ) the jobs of SrcQ that may be
// scheduled in partition OrigPIndex within MaxNC nodes, MaxPC processors and MaxWCLimit
// seconds; FRCount (may be null; karLAST entries, zeroed first) counts the refusals by
// reason. Returns TRUE when at least one job was selected.
int KQueueSelectJobs(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                     unsigned long MaxWCLimit, int OrigPIndex, int *FRCount,
                     unsigned char DstQIsMUIQ, unsigned char UpdateStats,
                     unsigned char RecordBlock, unsigned char ModifyJob,
                     unsigned char SingleParCheck);

// SUCCESS when J meets the throttling limits of the types in PTypeBM (null: active, idle and
// system) at level PLevel in P. On FAILURE *RIndex (may be null) is kprMaxJobPerUserPolicy
// and Buffer (may be null, KMAX_LINE bytes) says why; on SUCCESS Buffer says the job passes.
// FAILURE for a null J or P.
int KJobCheckPolicies(const kjob_t *J, KPolicyTypeEnum PLevel, const kbitmap_t *PTypeBM,
                      const kpar_t *P, KPolicyRejectionEnum *RIndex, unsigned char *GoesNegative,
                      char *Buffer, long StartTime);

// SUCCESS when J can start now in P (on the nodes of FNL when given); AMNL (may be null;
// KMAX_REQ_PER_JOB lists) receives the allocation. EMsg (may be null, KMAX_LINE bytes) the
// reason of a failure.
int KJobSelectKNL(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                  kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                  int *SC);
