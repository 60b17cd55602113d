// How a job's tasks are laid out over nodes: requested task geometries into requirements,
// the job's allocated node list split into its requirements' lists, the task list of the
// requirements that hold no processors, and the temporary reshaping of task counts into
// node-board counts on a shared-memory (SMP) aggregate node. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpar_t;

// Parses geometry text Geo for J: the bracket form (KJobParseLLGeometry), else the global
// topology-aware allocator's own form. On SUCCESS J's Geometry holds a copy of Geo. On
// FAILURE the allocator's reason goes to EMsg (may be null; 1024 bytes) and J's message list,
// and J keeps its old Geometry.
int KJobParseGeometry(kjob_t *J, const char *Geo, kbool_t Template, char *EMsg);

// The bracket form "{(0,1,2,3)(4,5,6,7)(8,9)}": each group is one node, its number of task
// ids that node's task count. Nodes of one task count form one requirement (created when
// missing, copying the first one's resource manager and processors): TaskCount, NodeCount
// and TasksPerNode follow; J's Request becomes their totals, tasks per node exact, task
// distribution "ARBGEO". FAILURE without change for text without "{" or groups; FAILURE with
// a batch hold ("unsupported geometry request") for more than 32 distinct task counts.
int KJobParseLLGeometry(kjob_t *J, const char *Geo);

// Splits J's allocated node list over its requirements in order: a requirement whose list
// already starts on another node than the cursor keeps its list; otherwise it takes entries
// while the next requirement's list does not begin there (an empty next list: until its task
// count is reached; processor-less requirements take no compute nodes). A requirement's task
// and node counts follow what it took (task counts not when NCPUS was given); *TCHasChanged
// (may be null) is set when any changed. Taking the global node sets FloatingNodeCount to 1.
// SUCCESS (FAILURE only for a null J).
int KJobPopulateReqNodeLists(kjob_t *J, kbool_t *TCHasChanged);

// Writes into TL (TLSize entries, at most TLSize - 1 indexes then -1) the node-table index of
// every task of J's processor-less requirements. With PreserveOrder TL holds the manager's
// task list: the leading processor-less requirements' tasks come first, then the old entries
// that name compute nodes (or no node of the table) in their order, then the later
// processor-less requirements' tasks. FAILURE for a null J or TL, TLSize below 1, or with
// PreserveOrder a TLSize above KSched.JobMaxTaskCount.
int KJobGetLocalTL(const kjob_t *J, kbool_t PreserveOrder, int *TL, int TLSize);

// Reshapes J for the SMP aggregate node of feature SIndex (below 1: of partition P):
// TransformNew TRUE saves each requirement's task count in OldReqTC and, under single-job
// node access, replaces it by the node-board count on the aggregate's node; FALSE restores
// the saved counts. J's Request.TC is the sum of its requirements' task counts afterwards.
// SUCCESS without change when P is a shared-memory partition and the global node-set
// priority is not MINLOSS or J does not want shared memory. FAILURE (logged) for a null J or
// P or when no aggregate node exists.
int KJobPTransform(kjob_t *J, const kpar_t *P, int SIndex, kbool_t TransformNew);
