// The PBS "nodes" syntax read into a job (the syntax itself: KNodeSpec.h): counts, host names
// and node features joined by "+", each with ":"-attributes (ppn=, gpus=, mics=, cpp=,
// cpuclock=, excl, features).
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct krm_t;

// Reads TaskString (cut in place: pass a copy) into J's requirements: task counts per
// requirement, tasks per node, processors per task, required features, GPU and MIC counts,
// node access and, for host names, the required host list (J->ReqHList, kjifHostList).
// TaskList (may be null) receives the node index of every host task, ended by -1. IsNodes
// TRUE for the "nodes" resource (sets the job's PBS flags); DoVerify TRUE looks host names
// up (an unknown host fails), FALSE creates node records for unknown hosts, which only a
// client process may do (elsewhere names are always looked up). RM (may be null) maps host
// names. IsExecList and IsTaskCentric are kept for the callers; the first hands accelerator
// jobs to KPBSJobGetAcceleratorExecHList. A job with the flag ALLPROCS is left unchanged.
// FAILURE with EMsg (may be null, 1024 bytes, emptied first) for bad input; changes made
// before the failure stay. A specification needing more than 32 requirements, or more
// host tasks than the task list holds, is refused.
int KJobGetPBSTaskList(kjob_t *J, char *TaskString, int *TaskList, kbool_t IsExecList,
                       kbool_t IsNodes, kbool_t DoVerify, kbool_t IsTaskCentric, krm_t *RM,
                       char *EMsg);
