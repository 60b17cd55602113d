// Whole-job node lists for callers outside the start path: a job's allocation in one list,
// its feasible nodes in a partition in one list, and a per-requirement allocation at a
// (usually future) start time. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
class kmap_t;
struct knl_t;
struct kpar_t;

// Adds to NL (not cleared first) the allocation (NodeList) of every requirement slot of J
// that holds a requirement, leaving out requirements that only ask for resources of the
// global node unless IncludeGlobal is TRUE. A node already in NL gets the counts added, so
// N.B. two calls on one list double every count. FAILURE only for a null J or NL.
int KJobGetNL(const kjob_t *J, kbool_t IncludeGlobal, knl_t *NL);

// Builds in DstNL (emptied first) the nodes of partition P able to serve J at StartTime:
// each requirement's feasible list (KReqGetFNL over SrcNL, or the node table when SrcNL is
// null; ResMode may ask first fit) merged in slot order, the counts of a node shared by
// requirements added up. *NCP and *TCP (may be null) receive DstNL's node count and task
// sum; EMsg (may be null; 1024 bytes) is cleared and then carries the feasible-list
// builder's message. FAILURE for a null J or P, and at the first requirement without an
// adequate list: DstNL then holds the lists merged before it (and the counts describe it).
int KJobGetFNL(const kjob_t *J, const kpar_t *P, const knl_t *SrcNL, knl_t *DstNL, int *NCP,
               int *TCP, long StartTime, const kbitmap_t *ResMode, char *EMsg);

// Builds J's allocation at StartTime from the candidate lists SrcMNL (KMAX_NL_PER_JOB lists,
// one per requirement slot): each candidate is kept when KJobCheckNStartTime lets it run the
// requirement's tasks from StartTime for J's walltime (scaled by the slowest candidate's
// speed), with the tasks it allows; a job that must run in a reservation keeps only nodes
// some reservation gives it (affinity required, positive, neutral or negative). The kept
// lists are distributed over the requirements into DstMNL (KJobDistributeKNL).
// NodeMap: KMAX_NL_PER_JOB maps, one per requirement slot, all reset to knmUnavailable; a
// kept node is marked with its affinity in its requirement's map (knmPositiveAffinity for
// every node when J has kjfRsvMap and the global partition a reservation allocation policy).
// *NC and *TC (may be null) receive the nodes and tasks kept over the requirements examined;
// *TC of -1 on entry asks for best effort: a requirement short of tasks (but with one at
// least) shrinks to what was found (its TaskCount and J's Request.TC change) and the next
// one is examined. Once every requirement has been examined the distribution's result is
// the result. FAILURE at the first requirement short of tasks (best effort: without a
// single task) or, outside best effort, short of its node count; and for a null J, SrcMNL
// or DstMNL. N.B. on FAILURE DstMNL (when not SrcMNL) may hold partial lists.
int KJobGetAMNodeList(kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL, kmap_t *NodeMap, int *NC,
                      int *TC, long StartTime);
