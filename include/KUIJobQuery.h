// Job queries of the job-control request: job XML, Wiki and JSON, completed jobs, host
// lists, template statistics and the template list, workflow graphs, jobs whose requested
// reservation is gone, and estimated start times. Main thread only.
#pragma once

#include "kuvo.h"

#define KMAX_WORKFLOW 256      // entries of the workflow table
#define KMAX_WORKFLOW_CHILD 16 // child links per entry used (one more slot ends them)

// One job of a workflow walk.
struct kjworkflow_t {
  kjob_t *J = nullptr;                 // null ends the table
  long StartTime = 0;                  // computed start, epoch seconds
  int PCount = 0;                      // not used by the walk
  int DepthIndex = 0;                  // remaining depth when reached; negative: beyond the depth
  int ChildIndex[KMAX_WORKFLOW_CHILD + 1]; // table indexes of children; -1 = none
  KDependEnum ChildType[KMAX_WORKFLOW_CHILD + 1]; // dependency type of each child link
  kbool_t StartTimeIsComputed = FALSE;
  kjworkflow_t()
  {
    for (int I = 0; I <= KMAX_WORKFLOW_CHILD; I++) {
      ChildIndex[I] = -1;
      ChildType[I] = kdNONE;
    }
  }
};

// Answers the query sub-command for job expression JSpec ("ALL": every job) as user Auth (the
// authenticated caller's name): JC the constraints (ended by kjaNONE; may be null), P the
// partition table (may be null), S the client socket, TimeString a statistics range (may be
// null), RE the request element ("args" names the kind). SUCCESS or FAILURE.
int KUIJobQuery(const char *JSpec, const char *Auth, kjobconstraint_t *JC, kpar_t *P,
                ksocket_t *S, const char *TimeString, kxml_t *RE);

// The text report of jobs whose requested reservation no longer exists (RsvName: only jobs
// asking for that reservation; empty or "ALL": all). SUCCESS.
int __KUIJobQueryRsvOrphans(ksocket_t *S, const char *RsvName);

// Adds every template job matching RE's "job" attribute and every template match record to
// E. FAILURE for a null argument.
int KUIJobQueryTemplates(kxml_t *E, kxml_t *RE);

// Adds the job elements of J's workflow (up to MaxDepth links away) to E. EStartTime: a start
// to assume for J (0: none). FAILURE for a null argument.
int __KUIJobQueryWorkflow(kjob_t *J, kxml_t *E, long EStartTime, int MaxDepth);

// Fills WList (KMAX_WORKFLOW entries) with the workflow around J. Parents: the ancestry
// chain of J (null-ended; may be null). 1 done, 0 error (invalid job, table full, cycle,
// index out of range; a cycle is reported as an "Error" child of ErrElement, may be null),
// 2 the job was reached through a path that is not its own ancestry.
int __KUIJobQueryWorkflowRecursive(kjob_t *J, long EStartTime, kjworkflow_t *WList,
                                   kjob_t **Parents, int DepthRemaining, kxml_t *ErrElement);
