// Task distribution of a job placed on nodes: the job's flat node list with one task count
// per node, and its task map (node-table index of each task, ended by -1), built under the
// job's task distribution policy; arbitrary task geometries in brace and parenthesised form.
// Main thread only: KJobDistributeTasks keeps one process-wide working list and is not
// re-entrant.
#pragma once

#include "kuvo-par.h"

struct kreq_t;

// How KJobDistributeTasks fills the task map, derived from the policy (KTaskDistEnum):
// "PACK" -> kdpPack, "DISPERSE" -> kdpDisperse, "ARBGEO" -> kdpArbGeo, any other -> kdpRR.
enum KDistPolicyEnum {
  kdpRR = 0,
  kdpArbGeo,
  kdpBF,     // never derived
  kdpCustom, // never derived
  kdpDisperse,
  kdpPack
};

// The policy in force for J: its own, else its class's, else partition 0's. ktdNONE for a
// null J.
KTaskDistEnum KJobGetDistPolicy(const kjob_t *J);
// The fill mode of policy P.
KDistPolicyEnum KJobGetDistMode(KTaskDistEnum P);

// Builds NodeList (cleared first) and the task map from the requirements of J whose RMIndex
// is R->Index. The map is STaskMap of STaskMapSize entries (the last one holds the end
// marker), or J's own map (TaskMapSize entries plus the spare slot) when STaskMap is null;
// GrowTaskMap lets J's own map grow through KJobGrowTaskMap. The requirements' node lists
// are reshaped in place (balanced spread, tasks-per-node rounding, shared-memory packing,
// dispersal). Under "ARBGEO" the tasks follow J->Geometry; an invalid geometry places a
// batch hold (khrPolicyViolation) carrying the reason. Under "LOCAL" the map is left to
// KLocalJobDistributeTasks. FAILURE (logged) for a null J or R, a missing map, a requirement
// that keeps no node (unless J has kjfNoResources), a map that cannot hold the tasks, or an
// invalid geometry; the map may then be partly written.
int KJobDistributeTasks(kjob_t *J, krm_t *R, bool GrowTaskMap, knl_t &NodeList, int *STaskMap,
                        int STaskMapSize);

// Brace geometry ("{0,1}{2,3}"): group g stands for the g-th node of RQ->NodeList (the list
// up to its first entry with a count below 1); TaskMap[t] becomes that node's Index for each
// task t of the group, and TaskMap[RQ->TaskCount] becomes -1. TaskMap holds TaskMapSize
// entries plus one for the end marker. Every task below RQ->TaskCount must be placed once.
// FAILURE with the reason in EMsg (may be null; KMAX_LINE bytes; emptied first) for a task
// number out of range, beyond the map or not a number, a task in two groups, a group beyond
// the allocated nodes, a missing task or one task too many; without a message for a null J
// or RQ or an empty geometry. TaskMap[0] is -1 from the start; it may be partly written on
// FAILURE.
int KJobDistributeTaskGeometry(const kjob_t *J, const kreq_t *RQ, int *TaskMap,
                               int TaskMapSize, char *EMsg);

// Parenthesised geometry ("{(0,1) (2,3,4)}"): each group of tasks takes the first node of NL
// whose task count equals the group's size; the tasks' map entries become its Index and the
// node leaves NL. N.B. TaskMap must hold at least J->Request.TC entries: a task number at or
// above that is refused. The map is not terminated. FAILURE for null arguments, an empty
// geometry, a task number out of range or not a number, or a group no node of NL fits.
int KJobDistributeLLTaskGeometry(const kjob_t *J, knl_t &NL, int *TaskMap);
