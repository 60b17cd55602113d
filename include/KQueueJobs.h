// Throttled job lists of the scheduling cycle: the jobs of a list that may be scheduled in one
// partition (or in every partition) within a window of nodes, processors and time; the
// throttling-policy check of one job; the per-partition block records written on the way;
// the eligibility notes refreshed at the end of a pass. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct kclass_t;
struct kfs_t;
struct knode_t;
struct kpar_t;
struct kxml_t;

// Fills DstQ (null-terminated; room for KSched.M[kxoJob] + 1 entries or for every job of
// SrcQ plus one, whichever is smaller) with the jobs of SrcQ, in order, that may be scheduled
// in partition OrigPIndex (-1: every partition; below -1 counts as 0) within MaxNC nodes,
// MaxPC processors and MaxWCLimit seconds at policy level PLevel. FRCount (may be null;
// karLAST entries) is zeroed and counts each rejected job under its KAllocRejEnum reason.
// UpdateStats recounts KStat.IdleJobs; RecordBlock writes block records for the selection
// partition; ModifyJob allows reservation releases and defer holds on jobs that cannot fit;
// DstQIsMUIQ marks the selected jobs kjifUIQ; SingleParCheck with OrigPIndex -1 checks a job
// allowed in exactly one partition against that partition. N.B. a failing fairshare cap
// releases the job's reservation whatever ModifyJob says. Returns TRUE when at least one job
// was selected; FALSE otherwise, also for a null list (DstQ untouched) or an empty SrcQ.
int KQueueSelectJobs(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                     unsigned long MaxWCLimit, int OrigPIndex, int *FRCount,
                     unsigned char DstQIsMUIQ, unsigned char UpdateStats,
                     unsigned char RecordBlock, unsigned char ModifyJob,
                     unsigned char SingleParCheck);

// SUCCESS when J meets the throttling limits of the types in PTypeBM (null: active, idle and
// system; idle and system are dropped for a job marked kjifIsEligible) at level PLevel in P.
// On FAILURE *RIndex (may be null) is kprMaxJobPerUserPolicy and Buffer (may be null,
// KMAX_LINE bytes) says why; on SUCCESS Buffer says the job passes. GoesNegative (may be null)
// as KJobCheckLimits sets it. StartTime is only logged. FAILURE for a null J or P.
int KJobCheckPolicies(const kjob_t *J, KPolicyTypeEnum PLevel, const kbitmap_t *PTypeBM,
                      const kpar_t *P, KPolicyRejectionEnum *RIndex, unsigned char *GoesNegative,
                      char *Buffer, long StartTime);

// Writes J's block record for P (null: the global one) with JobBlockReason and a copy of
// JobBlockReasonDescription (may be null) when RecordBlock is TRUE and *BlockAlreadyRecorded
// (may be null) is not; the record and a transition record (unless EnableHighThroughput) are
// written only when they differ from J's current record for P. Sets *BlockAlreadyRecorded
// once it has looked, also when nothing changed. SUCCESS; FAILURE (nothing written) for a
// null J or when the record could not be filed.
int KQueueRecordBlock(kjob_t *J, kpar_t *P, KJobNonEType JobBlockReason,
                       const char *JobBlockReasonDescription, unsigned char RecordBlock,
                       unsigned char *BlockAlreadyRecorded);

// Rebuilds the EligibilityNotes of every job of the job table: freed for all, then, for a job
// neither starting nor running, the human eligibility diagnosis on one line (newlines become
// blanks).
void KQueueDiagnoseEligibility();

// -- the calls of later or upper subsystems the selection makes; tests replace them

struct kqueueselcalls_t {
  int (*CheckDependency)(kjob_t *, KDependEnum *, unsigned char, unsigned char *,
                         std::string *);                              // KJobCheckDependency
  int (*CheckClassJLimits)(kjob_t *, kclass_t *, unsigned char, int, char *,
                           int);                                      // KJobCheckClassJLimits
  int (*CheckPolicies)(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *, const kpar_t *,
                       KPolicyRejectionEnum *, unsigned char *, char *,
                       long);                                         // KJobCheckPolicies
  int (*ReleaseRsv)(kjob_t *, kbool_t, kbool_t);                      // KRsvDirJobReleaseRsv
  int (*TreeCheckCap)(const kxml_t *, const kjob_t *, const kpar_t *,
                      char *);                                        // KFSDirTreeCheckCap
  int (*CheckCap)(const kfs_t *, const kjob_t *, const kpar_t *,
                  KXMLOTypeEnum *);                                   // KFSDirCheckCap
  int (*LocalFairness)(const kjob_t *, long, char *);                 // KLocalCheckFairnessPolicy
  int (*DiagnoseEligibility)(kjob_t *, kxml_t *, knode_t *, KPolicyTypeEnum, KFormatModeEnum,
                             kbitmap_t *, const kbitmap_t *, std::string *, kxml_t *,
                             kbool_t);                                // KJobDiagnoseEligibility
};

// Points the selection at C's calls (a null entry keeps the default); null C restores every
// default. Main thread, between selections.
void KQueueSelectJobsSetCalls(const kqueueselcalls_t *C);
