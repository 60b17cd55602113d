// Template workflows: the failure-policy triggers of a workflow's master job, and the copy
// of a job's triggers to another job. Main thread only.
#pragma once

#include <vector>

#include "kuvo-base.h"

struct kjob_t;
struct knl_t;
struct kpar_t;

// Collects the jobs of the workflow around J (J included) into Jobs; FAILURE when the walk
// fails. The request layer provides it (its workflow query); null: no workflow is known.
typedef int (*kjobworkflowwalkfn_t)(kjob_t *J, std::vector<kjob_t *> &Jobs);
// Sets the workflow walk (start-up, tests).
void KJobWorkflowSetWalk(kjobworkflowwalkfn_t Fn);

// The earliest start of a job over its partitions (the placement library's
// KJobGetEStartTime); null: no placement is known.
typedef int (*kjobworkflowestartfn_t)(kjob_t *J, kpar_t **PP, int *NodeCount, int *TaskCount,
                                       knl_t *MNodeList, long *EStartTime, long *NextETime,
                                       kbool_t DoRemote, kbool_t CheckParAvail, char *EMsg);
// Sets the earliest-start search used to place data-staging workflow jobs (start-up, tests).
void KJobWorkflowSetEStart(kjobworkflowestartfn_t Fn);

// Builds the workflow that set template SJ describes around J: one job per template its
// extensions' Depends list names (found by alternate name "<group>.<template>", else made),
// each linked to J by a dependency of the entry's kind, all in J's job group and workflow
// container; with a failure policy a master system job heads the group and carries the
// policy's triggers. Nothing is done (SUCCESS) without a Depends list, for a finished job,
// a job loaded from a checkpoint or one that has had its workflow built. FAILURE (EMsg, may
// be null, KMAX_LINE bytes, says why) when a workflow job or the master cannot be made; the
// jobs made for earlier entries stay.
int KJobTemplateApplyWorkflow(kjob_t *J, kjob_t *SJ, char *EMsg);

// Adds the triggers of the master job's failure policy to the master (MJ, or the job named
// like J's group). FAILURE without a master, extensions or policy, or an empty workflow.
int KJobWorkflowCreateTriggers(kjob_t *J, kjob_t *MJ);

// Copies the selected trigger lists of SourceJob to DestJob, each copy owned by DestJob.
// SUCCESS; FAILURE for a null job.
int KJobCopyTrigs(const kjob_t *SourceJob, kjob_t *DestJob, kbool_t CopyGeneric,
                  kbool_t CopyProlog, kbool_t CopyEpilog);
