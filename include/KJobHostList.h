// Host-list placement: the phase of node allocation that honours a job's requested host list
// (kjob_t.ReqHList, ReqHLMode, HLIndex) before any allocation policy runs. Main thread only.
#pragma once

#include "kuvo-base.h"

class kmap_t;
struct kjob_t;
struct knl_t;

// How the host-list phase ended.
enum KJobHostListResultEnum {
  kjhlFailure = 0, // the job cannot be placed: the allocation fails
  kjhlDone,        // a single-requirement job got its whole allocation from the host list
  kjhlContinue,    // the allocation goes on with the policies ("subset": host-list nodes are
                   // marked required; otherwise the host-list requirement is already filled)
};

// TRUE when J's requirement RIndex is filled directly from the host list ("[NONE]" or
// "exactset" mode, RIndex == HLIndex): allocation policies leave that requirement alone.
kbool_t KJobHostListIsDirect(const kjob_t *J, int RIndex);

// Applies J's host list to its host-list requirement hl = J->HLIndex. FMNL, NodeMap and AMNL
// are the allocation's KMAX_REQ_PER_JOB arrays (AMNL may be null); only their entry hl is
// touched. IsMultiReq: J has a second requirement.
//
// kjhlContinue at once, changing nothing, when J has no host list, its mode is "superset" or
// a topology-aware allocator is in force. Otherwise: host-list nodes found in FMNL[hl] are
// marked knmRequired in NodeMap[hl]. In mode "subset" the phase only checks that enough
// tasks are feasible and continues. In modes "[NONE]" and "exactset" the task counts of
// FMNL[hl] are lowered to the host-list counts and the requirement's allocation is written,
// in host-list order, into Req[hl]->NodeList and AMNL[hl] (when given); a host never gets
// more tasks than it offers in FMNL[hl].
//
// kjhlFailure, with the text in EMsg (may be null, KMAX_LINE bytes) and a catalogued event:
// empty host list or an HLIndex naming no requirement ("Unable to find specified hostlist"),
// "subset" with no feasible host-list node ("Unable to locate specified nodes"), "exactset"
// with a host-list node not feasible ("Specified node(s) not found in feasible hostlist."),
// too few host-list tasks for a job that is not best effort, or none ("Inadequate tasks found
// in hostlist"), no host-list node placed (event only), tasks left unplaced ("Tasks not
// allocated in specified hostlist"). N.B. on failure NodeMap[hl] keeps the marks made and
// the output lists may hold a partial allocation the caller must not use.
KJobHostListResultEnum KJobAllocHostList(kjob_t *J, knl_t *FMNL, kmap_t *NodeMap, knl_t *AMNL,
                                         bool IsMultiReq, char *EMsg);
