// Power requests for node lists: an administrator's request to power nodes on or off is
// checked node by node, turned into a request of the nodes that need the change and handed
// to power system jobs; with force a power-off first preempts the nodes' jobs and migrates
// their virtual machines, and each power-off job waits for its node's migrations. Every
// message goes to the caller's response text. Main thread only.
#pragma once

#include <string>

#include "kuvo-node.h"

struct ksysjob_t;

// One power request.
struct kpoweroff_req_t {
  knl_t NodeList;         // the nodes to switch, each with count 1; borrows the nodes
  karray_t Dependencies;  // kln_t * per NodeList position: owned lists of migration jobs
                          // (name, payload the job) that node's power job waits for
  bool ForceSpecified = false; // the request carries the force flag

  kpoweroff_req_t();  // empty list, dependency array with room for 10
  ~kpoweroff_req_t(); // frees every dependency list, the array and the node list
  kpoweroff_req_t(const kpoweroff_req_t &) = delete;
  kpoweroff_req_t &operator=(const kpoweroff_req_t &) = delete;
};

// Powers the nodes of NodeList (knode_t pointers) to PState (kpowOn or kpowOff) for Auth.
// CFlags (may be null) holds the client's KCModeEnum bits; kcmForce preempts jobs and
// migrates machines before a power-off. Lines go to Response (may be null). With
// SysJobArray (SysJobArraySize entries, at least 1) the system-job records of the created
// jobs are stored there, null-terminated when room is left. SUCCESS also when no node needs
// the change; FAILURE when no node was given, a node runs jobs, or the jobs could not be made.
int KNLSetPower(const char *Auth, const karray_t *NodeList, KPowerStateEnum PState,
                const kbitmap_t *CFlags, std::string *Response, ksysjob_t **SysJobArray,
                int SysJobArraySize);

// Fills Req's node list with the nodes of NodeList that need the change and *sindexP with
// their number. A node with jobs ends the build with FAILURE; a skipped node adds a line.
int KNLPowerBuildActionReqList(kpoweroff_req_t *Req, const karray_t *NodeList,
                               KPowerStateEnum PState, const kbitmap_t *CFlags, int *sindexP,
                               std::string *Response);

// Whether N is left out of a request for PState: *ShouldSkip and the reason in *SkipReason
// ("unknown" when it takes part). SUCCESS; FAILURE for null arguments.
int __KNLCheckNodeSkipFilter(const knode_t *N, KPowerStateEnum PState, const kbitmap_t *CFlags,
                             bool *ShouldSkip, std::string *SkipReason);

// Preempts the distinct jobs on NL's nodes (at most 25,600) as an administrator, with the
// message "node powered off". SUCCESS.
int KNLIssueJobPreempt(const knl_t *NL);

// Moves the machines of Req's first NumItems nodes away, filling Req's dependency lists;
// nodes that cannot be emptied leave the request and add a line to Response (may be null).
// SUCCESS when no node failed.
int KNLPowerOffPerformMigrationOfJobs(kpoweroff_req_t *Req, int NumItems,
                                      std::string *Response);

// Submits the migrations of each node of NL: OutListOfLists (kln_t * array) gets the list
// of migration jobs of each remaining node, by position; FailedNodes (room for every node
// and a null) the nodes that failed, null-terminated; they leave NL. *OutNLEnd is the number
// of nodes left. SUCCESS; FAILURE for null arguments.
int KPowerOffSubmitMigrationJobs(knl_t *NL, karray_t *OutListOfLists, knode_t **FailedNodes,
                                 int *OutNLEnd);

// The machines that pending migration jobs of N already move, added to *Out (name, payload
// the machine). SUCCESS; FAILURE for null arguments.
int KUGetMigratingVMs(const knode_t *N, kln_t **Out);

// Creates the power jobs of Req: one per node, or one for all with
// KSched.AggregateNodeActions, each waiting for its nodes' migration jobs. MCMFlags (may be
// null) are the mode flags handed to the jobs. SysJobArray as for KNLSetPower. SUCCESS, or
// FAILURE with "ERROR:    power on|off request failed" in Response.
int KNLGeneratePowerActionSystemJobs(kpoweroff_req_t *Req, KPowerStateEnum PState, int sindex,
                                     const char *Auth, const kbitmap_t *MCMFlags,
                                     std::string *Response, ksysjob_t **SysJobArray,
                                     int SysJobArraySize);
