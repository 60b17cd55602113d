// How a job's tasks are laid out and what they consume: the task map, total-task-count
// requests, moving allocations between jobs, generic-resource summaries, provisioning and
// NUMA marks. Main thread only.
#pragma once

#include <string>

struct kjob_t;

// Grows J's task map by up to STCount entries (256 when STCount <= 0), cut to what
// KSched.JobMaxTaskCount leaves; new entries and one spare slot after the map hold -1.
// FAILURE for a null J, when no entry can be added (the job's name goes to
// KSched.OFOID[kxoxTasksPerJob] when that slot is empty; the map is unchanged), and
// when memory runs out (the job is left without a map, TaskMapSize 0).
int KJobGrowTaskMap(kjob_t *J, int STCount);

// Folds the per-processor task list TL (node-table slots ended by -1) of J in place into one
// entry per task of J->Req[0]->DRes.Procs processors: each run of P equal entries gives one
// entry; a run shorter than P, or what is left of a longer one, gives none. A list of one
// processor per task (or fewer) is left as it was. FAILURE for a null J, TL or Req[0].
int KJobTranslateNCPUTaskList(const kjob_t *J, int *TL);

// Rebuilds J->NodeList from its requirements' node lists (counts of a node in several lists
// are added), each requirement's TaskCount (and NodeCount when it was positive) from its
// list, and J's requested and allocated totals (Request.NC only when it was positive).
// Used when two jobs are joined into one. SUCCESS; FAILURE for a null J.
int KJobRefreshFromNodeLists(kjob_t *J);

// Applies J's total-task-count request: in the partition its first requirement names, else
// in the first partition of its PAL that processes such requests (kpfUseTTC), J becomes one
// task of TotalTaskCount processors. SUCCESS when applied. FAILURE without a request, when
// the named partition does not process it (request kept), or when no partition does
// (TotalTaskCount becomes 0, requirements unchanged).
int KJobDetermineTTC(kjob_t *J);

// Copies the allocation of Src's requirement RQIndex (all requirements when RQIndex < 0)
// into Dst's requirements from slot 0 on (created when missing): node list, the first two
// task-request entries, task and node counts. Dst's requested totals become the sums and
// its node list the merge of the source lists. FAILURE only for null jobs.
int KJobTransferAllocation(kjob_t *Dst, kjob_t *Src, int RQIndex);

// Appends J's generic-resource requests, requirement by requirement, to String as
// "name:count" items separated by ","; a resource two requirements ask for is listed twice.
// FAILURE only for a null J.
int KJobGetGResString(const kjob_t *J, std::string &String);

// Sets the effective node-access policy of every node J holds at least one task on to
// knacSingleJob, for a job with the new task definition. FAILURE for a null J.
int KJobUpdateNUMANodeStatus(kjob_t *J);
