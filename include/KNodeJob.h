// Jobs on a node: what they leave free, the node's generic resources and state from its
// virtual machines, preempting, signalling and ending them, the system job working on a
// node, and two checks node selection makes for a candidate job. A job-map name that finds
// no live job is passed over everywhere. Main thread only; the checks (KNodeGetSysJob,
// KNodeCannotRunJobNow, KNodeHasSuspendedJobs, KNodeCheckSuspendedJobs) only read.
#pragma once

#include "kuvo-sched.h"
#include "kuvo-jobenum.h"

struct kcres_t;

// *Out = N's configured resources less what started job reservations on N dedicate (each
// reservation's DRes times the tasks it holds here, floored at 0). FAILURE for a null
// argument or a node without reservation events (Out untouched then).
int KNodeSumJobUsage(const knode_t *N, kcres_t *Out);

// N becomes Busy (validated) when its virtual machines' dedicated processors take all its
// configured processors. SUCCESS, also for a null node or one without machines.
int KNodeUpdateStateFromVMs(knode_t *N);

// Recomputes N's available generic resources: for each registered resource N has
// configured, 0 while the resource's start delay runs (a passed delay date is cleared for
// the whole system), the reported count where the resource manager reported one
// (KSched.AResInfoAvail), otherwise configured less externally used (XRes). SUCCESS.
int KNodeUpdateAvailableGRes(knode_t *N);

// Preempts every job of N's job map (as it stands at the call), in name order, with Message,
// Policy (kppNONE: KSched.PreemptPolicy) as an administrator request. A failure is logged;
// without DoBestEffort the call stops there with FAILURE, with it the rest follow and the
// result is FAILURE. SUCCESS for a null node or when every job was preempted.
int KNodePreemptJobs(knode_t *N, const char *Message, KPreemptPolicyEnum Policy,
                     kbool_t DoBestEffort);

// Sends Action to every job of N: a text starting with a digit is that signal number, any
// other text goes by name with signal -1; null means "sigint". Failures as for
// KNodePreemptJobs. SUCCESS for a null node.
int KNodeSignalJobs(knode_t *N, const char *Action, kbool_t DoBestEffort);

// The first system job of type JType whose job reservation is on N, by event order: with
// IsActive 1 only starting or running ones, with 0 only those in other states, with any
// other value (2) all. SUCCESS with *JP (may be null; borrowed) the job; FAILURE with *JP
// null for a null node or when none qualifies.
int KNodeGetSysJob(const knode_t *N, KSystemJobTypeEnum JType, kbool_t IsActive, kjob_t **JP);

// TRUE when a reservation on N other than a job reservation starts no later than now plus
// J's wall-clock limit, takes the whole node and does not admit J.
kbool_t KNodeCannotRunJobNow(const knode_t *N, const kjob_t *J);

// TRUE when a job of N's map is suspended; FALSE for a null node or an empty map.
kbool_t KNodeHasSuspendedJobs(const knode_t *N);

// FAILURE when a suspended job S on N (other than J) has a run priority above J's start
// priority: EMsg (may be null, KMAX_LINE bytes; emptied first) then says
// "job 'S' blocks job 'J' on node 'N' (S's run priority > J's start priority)". SUCCESS
// otherwise, also for a null argument.
int KNodeCheckSuspendedJobs(const kjob_t *J, const knode_t *N, char *EMsg);

// Ends the jobs of N, which leaves the table: each job of a copy of the map is preempted
// with "node retired" as an administrator request, requeued when restartable and cancelled
// otherwise; the first failure stops the preemptions. Whatever the outcome, N is then taken
// out of the node lists of every job that still names it and its map is emptied, so no job
// keeps a pointer to the leaving record. SUCCESS when every job was preempted; FAILURE for
// a null node or at the first failed preemption.
int KNodeRemoveJobs(knode_t *N);
