// Site-local hooks: functions the server calls where a site may put its own policy. In this
// build they are neutral: they change nothing and report the result that keeps the server's
// own policy in force. A site replaces the bodies in src/kuvo/config/KLocal.cpp.
#pragma once

struct kjob_t;
struct knode_t;
struct kreq_t;
struct krm_t;
struct knl_t;
struct kln_t;

// At system initialisation. SUCCESS.
int KLocalInitialize();

// When a resource manager's driver loads a job. SUCCESS.
int KLocalJobInit(kjob_t *J);

// After a job is loaded from a resource manager. SUCCESS.
int KLocalJobPostLoad(kjob_t *J);

// When a resource manager's driver loads a node. SUCCESS.
int KLocalNodeInit(knode_t *N);

// Per-node resource check of a requirement of J at StartTime; writes a trace line. SUCCESS.
int KLocalJobCheckNRes(const kjob_t *J, const knode_t *N, long StartTime);

// Requirement/node resource match. *RIndex (may be null) is set to no rejection. SUCCESS
// when RQ and N are both given, else FAILURE.
int KLocalReqCheckResourceMatch(const kreq_t *RQ, const knode_t *N, int *RIndex);

// Node priority for J: *Priority (may be null) is set to 0. SUCCESS.
int KLocalNodeGetPriority(const knode_t *N, const kjob_t *J, double *Priority);

// Local node allocation for requirement RQIndex of J from the feasible lists MNodeList into
// BestList at StartTime. Always FAILURE: there is no local allocation, the caller applies
// its configured allocation policy. Nothing is changed.
int KLocalJobAllocateResources(kjob_t *J, kreq_t *RQ, knl_t **MNodeList, int RQIndex,
                               knl_t *BestList, long StartTime);

// Task distribution of J over NodeList into TaskMap (TaskMapSize entries). SUCCESS, nothing
// changed.
int KLocalJobDistributeTasks(kjob_t *J, krm_t *R, knl_t *NodeList, int *TaskMap,
                             int TaskMapSize);

// Fairness check of J starting at StartTime; writes a trace line. Message (may be null) is
// left as it is. SUCCESS.
int KLocalCheckFairnessPolicy(const kjob_t *J, long StartTime, char *Message);

// At job start. SUCCESS for a job, FAILURE for a null one.
int KLocalAdjustActiveJobStats(kjob_t *J);
int KLocalJobPostStart(kjob_t *J);

// The cost of a range of Duration seconds and TaskCount tasks offered by the available-
// resource query, from the request's variables Variables (name=value words; the first may
// end at a comma, later ones at blanks, tabs or newlines): "collection" with "master" adds
// 5000, with "basic" 1000; "querytype" with "full" adds 2000, with "basic" 400 (values
// compared without regard to case). 0 when Duration or TaskCount is 0 or Variables is null
// or empty. Words that are not pairs are logged and skipped.
double KLocalApplyCosts(long Duration, int TaskCount, const char *Variables);
