// Actions on every node of a node list at once: powering them, collecting or preempting
// their jobs, picking a contiguous block for a job, a maintenance reservation, booking a
// starting requirement's resources, making nodes ready for a job (power, operating system)
// and per-OS provisioning batches. Main thread only: KNLPreemptJobs and the batches keep
// process-wide arrays.
#pragma once

#include "kuvo-node.h"

struct kreq_t;

#define KMAX_NLBUCKET 1024 // provisioning batches of KNLProvBucket

// One provisioning batch: the nodes waiting to be switched to one operating system.
struct knlbucket {
  int OS = 0;                     // OS name index; 0 = a free bucket (ends the used part)
  knl_t NL;                       // nodes waiting, count 1 each (raised when added again)
  unsigned long LastFlushTime = 0; // epoch seconds of the last send or of the first arrival

  knlbucket() = default;  // empty list, OS 0, LastFlushTime 0
  ~knlbucket() = default; // the list frees its array
};

extern knlbucket KNLProvBucket[KMAX_NLBUCKET]; // claimed from index 0 upward; main thread

// Empties every bucket (tests, reconfiguration).
void KNLProvisionBucketsReset();

// Sets attribute AIndex over the nodes of NL. Only knaPowerIsEnabled in kVerify mode acts:
// *Value is the text "true" or "false" (null reads as true) and the whole list goes to the
// resource managers' power call; FAILURE when that call refuses. Other attributes and modes,
// and an empty list: SUCCESS, nothing done.
int KNLSetAttr(knl_t *NL, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);

// The distinct live jobs on NL's nodes into JList (JListSize entries, always null-terminated),
// *JCountP (may be null) their number, *NLPHP (may be null) the processor-seconds left: per
// (node, job) the node's configured processors times the job's remaining time. FAILURE for a
// null JList, or when a job would have to take the last entry: JList then holds the
// JListSize - 1 jobs found so far, *NLPHP stays 0.
int KNLGetJobList(const knl_t *NL, long *NLPHP, kjob_t **JList, int *JCountP, int JListSize);

// The smallest block of consecutively numbered nodes (NodeIndex) of partition PIndex in
// NodeList that holds MinTC tasks, written whole and in ascending order to AdjNodeList; on
// equal sums the lowest-numbered block. FAILURE when no block holds MinTC (AdjNodeList
// untouched).
int KNLSelectContiguousBestFit(int PIndex, int MinTC, const knl_t *NodeList, knl_t *AdjNodeList);

// A user reservation of the whole nodes of NL from now for Duration seconds, named
// "Name.<n>" (or "maintenance.<n>"), replacing one of that name; the profile RsvProfile (may
// be null) gives duration, access list, flags and triggers; Msg (may be null) the comment.
// SUCCESS without a reservation for Duration 0. FAILURE when it cannot be created.
int KNLReserve(const knl_t *NL, long Duration, const char *Name, const char *RsvProfile,
               const char *Msg);

// Preempts each live job on NL's nodes once, with Message and Policy (kppNONE:
// KSched.PreemptPolicy), not as an administrator request. A failure is logged; without
// DoBestEffort it ends the call with FAILURE, with it the rest follow and the result is
// FAILURE. SUCCESS for an empty list or when all were preempted.
int KNLPreemptJobs(const knl_t *NL, const char *Message, KPreemptPolicyEnum Policy,
                   kbool_t DoBestEffort);

// Books RQ of the starting job J on NL: task counts, dedicated and available resources (the
// whole node under SINGLEJOB and SINGLETASK, else DRes per task), the state of idle nodes,
// load (with AdjustNodeLoad 1), expected state, sync deadline and effective access policy.
// *TCP, *NCP, *TotalNodeLoadP (each may be null) get the task sum, node count and total
// load share. SUCCESS.
int KNLAdjustResources(kjob_t *J, kreq_t *RQ, knl_t *NL, KNodeAccessPolicyEnum NAccessPolicy,
                       const kcres_t *DRes, int *TCP, int *NCP, double *TotalNodeLoadP,
                       int AdjustNodeLoad);

// The node access policy rule of node matching, registered by the requirement library
// (KReqRegister): *OP = the effective policy of N from its own, its partition's and the
// job's. Null: KNLAdjustResources leaves EffNAPolicy as it is.
extern int (*KNLEffNAPolicyFn)(const knode_t *N, KNodeAccessPolicyEnum NodeEffNAP,
                               KNodeAccessPolicyEnum ParNAP, KNodeAccessPolicyEnum JobNAP,
                               KNodeAccessPolicyEnum *OP);

// Powers on and provisions the nodes of NL that a job needs on OSName (null or "[NONE]":
// power only). FAILURE for an OS not listed (before any node is touched), with
// "ERROR:   could not power on nodes" in EMsg (may be null) when powering fails (nothing is
// provisioned then), or with KNodeProvision's result.
int KNLGetemReady(knl_t *NL, const char *OSName, kbool_t Force, char *EMsg);

// Adds the nodes named in NodeString to the batch of OS (claiming a free bucket when none
// has it). FAILURE for an empty text, an OS index of 0 or less, or when all buckets are taken.
int KNLProvisionAddToBucket(const char *NodeString, int OS);

// Sends each batch whose wait (KSched.AggregateNodeActionsTime since LastFlushTime) is over
// as one node modification to its first node's resource manager; a refused batch stays.
// Called at the end of every scheduling pass. SUCCESS.
int KNLProvisionFlushBuckets();

// qsort comparator of node-list entries by node number (NodeIndex), ascending.
int __KNLSortByNodeIndex(const void *A, const void *B);
