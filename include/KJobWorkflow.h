// Template workflows: the failure-policy triggers of a workflow's master job, and the copy
// of a job's triggers to another job. Main thread only.
#pragma once

#include <vector>

#include "kuvo.h"

// Collects the jobs of the workflow around J (J included) into Jobs; FAILURE when the walk
// fails. The request layer provides it (its workflow query); null: no workflow is known.
typedef int (*kjobworkflowwalkfn_t)(kjob_t *J, std::vector<kjob_t *> &Jobs);
// Sets the workflow walk (start-up, tests).
void KJobWorkflowSetWalk(kjobworkflowwalkfn_t Fn);

// Adds the triggers of the master job's failure policy to the master (MJ, or the job named
// like J's group). FAILURE without a master, extensions or policy, or an empty workflow.
int KJobWorkflowCreateTriggers(kjob_t *J, kjob_t *MJ);

// Copies the selected trigger lists of SourceJob to DestJob, each copy owned by DestJob.
// SUCCESS; FAILURE for a null job.
int KJobCopyTrigs(const kjob_t *SourceJob, kjob_t *DestJob, kbool_t CopyGeneric,
                  kbool_t CopyProlog, kbool_t CopyEpilog);
