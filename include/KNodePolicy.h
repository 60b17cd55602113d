// Node job policies: per-node, per-user and per-group job and processor limits, node state
// and node access policy for one job on one node. Read only: KNodePolicyAllowsJAccess also
// runs on the node-check pool threads while the main thread waits.
#pragma once

#include "kuvo-sched.h"

// SUCCESS when N's already resolved access policy NAPolicy lets J start there at StartTime.
// Jobs on N (JMap, name order) that no longer resolve and J itself are passed over. The
// user, job and task policies are only tested for a start within an hour; SHAREDONLY always.
// On FAILURE EMsg (may be null; 32 bytes at least) names the policy; it is not emptied on
// SUCCESS.
int KNodePolicyAllowsJAccess(const knode_t *N, const kjob_t *J, long StartTime,
                             KNodeAccessPolicyEnum NAPolicy, char *EMsg);

// SUCCESS when N's limits, state (for a start now) and access policy let J start there at
// StartTime. *TC (may be null) holds on entry the tasks N could give and on return the
// tasks the policies allow (never more). EMsg (may be null; 32 bytes at least) is emptied
// and on FAILURE says which policy refused. Changes nothing else.
int KNodeCheckPolicies(const kjob_t *J, const knode_t *N, long StartTime, int *TC, char *EMsg);

// TRUE when KNodeCheckPolicies on N may read a job's size (its processor equivalents, under
// a per-job limit of N or of the default node); otherwise only the job's per-task resources,
// credentials and access policy are read of the job.
bool KNodePoliciesReadJobSize(const knode_t *N);

// TRUE when KNodeCheckPolicies on N may read a job's user or group: N or the default node
// sets a limit, or N's, its partition's or the default access policy compares users. A job
// whose own access policy compares users reads them on every node. FALSE also means N sets
// no per-credential task cap of its own (no policy record on N or the default node).
bool KNodePoliciesReadCredentials(const knode_t *N);

// What KNodeCheckPolicies reads of one job for every node, worked out once by
// KNodeCheckPoliciesInit for a walk over many nodes at one time. Short is false when the job
// takes the full test on every node.
struct knodepolicyctx_t {
  const kjob_t *J = nullptr;
  long StartTime = 0;
  long Time = 0;      // KSched.Time when made: the facts hold for that time only
  bool Short = false; // a job of its own (no system job) that asks no access policy
};

// Fills C for J starting at StartTime as things stand now.
void KNodeCheckPoliciesInit(const kjob_t *J, long StartTime, knodepolicyctx_t *C);

// KNodeCheckPolicies(C.J, N, C.StartTime, TC, EMsg) by the facts of C: the same answer, *TC
// and EMsg; a node without limits whose access policy needs no look at its jobs through a
// short path, any other through the full test. Read only, as KNodeCheckPolicies.
int KNodeCheckPoliciesCtx(const knodepolicyctx_t &C, const knode_t *N, int *TC, char *EMsg);

// Switches the short path of KNodeCheckPoliciesCtx (on by default); off, every node takes
// the full test (tests compare both roads). Main thread, while no node test runs.
void KNodeCheckPoliciesUseShort(bool Use);
