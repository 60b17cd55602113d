// Wiki job records: the attribute text of one job record loaded into a new job or applied to
// a known one; every attribute goes through KWikiJobUpdateAttr, the task list is read here.
// Main thread.
#pragma once

#include <cstdint>

struct kjob_t;
struct kreq_t;
struct krm_t;

// Fills the new job J (first requirement already made) from AList: the name becomes JobID
// (cut to 64 characters), times KSched.Time, R its destination (and submit manager when none).
// Tokens split on ";" and newline outside quotes; TASKLIST= fills TaskList (may be null) and
// J->Alloc.TC. The first attribute that fails drops the job ("cannot parse '%s'" in EMsg, may
// be null, KMAX_LINE bytes). A job that is not a template must then have user and group
// (else the manager's messages say the job will be destroyed), gets its credentials bound and
// needs a task count. R may be null only for a template (kjifIsTemplate). FAILURE when the job
// is to be dropped.
int KWikiJobLoad(const char *JobID, const char *AList, kjob_t *J, kreq_t *DRQ, int *TaskList,
                 krm_t *R, char *EMsg);

// Refreshes the known job J from AList: only pieces followed by ";" count, bad attributes are
// passed over; unless R has krmfNoCreateAll the manager layer reconciles the update with the
// task list read (KRMJobPostUpdate). A null AList applies no attribute (the manager layer
// still runs). With RepeatPrint, it is set to KWikiJobAttrRepeatPrint(J, R) as the attributes
// left J when applying the same AList again would change nothing there (every piece
// KWikiJobAttrRepeats), else to 0. FAILURE only for a null J or R.
int KWikiJobUpdate(const char *AList, kjob_t *J, kreq_t *DRQ, krm_t *R,
                   uint64_t *RepeatPrint = nullptr);

// Row of the requirement-attribute table whose name equals Name (any case): 0 for "feature";
// the index of the terminating row (2) when none matches. KWikiReqModKey gives the Wiki key of
// a row (null for the terminating row).
int FindReqAttrIndex(const char *Name);
const char *KWikiReqModKey(int Index);
