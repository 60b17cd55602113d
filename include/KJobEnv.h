// The small companions of a job record: the environment handed to resource managers, the
// variables handed to triggers and output paths, requested-partition counts, workflow-start
// tests and container clean-up, node-set choice, data-staging wall time, the temporary
// probe job, template extensions and the job-group link. Main thread only.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

struct kpar_t;
struct krm_t;

// Environment variables of a job, in the order KJobGetEnvVars writes them (names: KJEnvVarAttr).
enum KJEnvVarEnum {
  kjevNONE = 0,
  kjevAccount, kjevBatch, kjevClass, kjevDepend, kjevGroup, kjevJobArrayIndex,
  kjevJobArrayRange, kjevJobID, kjevJobIndex, kjevJobName, kjevMachine, kjevNodeCount,
  kjevNodeList, kjevPartition, kjevProcCount, kjevQOS, kjevSubmitDir, kjevTaskMap, kjevUser,
  kjevLAST
};
extern const char *KJEnvVarAttr[]; // by KJEnvVarEnum ("KUVO_ACCOUNT", ...), null-ended

// Job variable names (names: KJVarName).
enum KJVarEnum {
  kjvNONE = 0, kjvHostList, kjvJobID, kjvMasterHost, kjvNodeCount, kjvOwner, kjvJobName,
  kjvCompletionCode, kjvLAST
};
extern const char *KJVarName[]; // by KJVarEnum ("HOSTLIST", ...), null-ended

// Appends J's environment variables to Out as "NAME=value" items, each followed by Delim,
// then drops the last Delim: account, batch (non-interactive; empty value), class,
// dependencies, group, job id (system id, else name), alternate name, destination manager,
// first requirement's node count, node list ("&"), partition (see below), task count, QoS, submit
// directory ("$HOME" expanded; from PBS_O_WORKDIR of the base environment when unset), task
// map ("node:tasks" joined by "&") and user, each where it applies.
// N.B. A value holding Delim, "=", or a control character (newline, carriage return ...)
// would break the record for its reader: that variable is left out and a warning logged.
// The partition: this server's name for a job a peer sent here (its SID names another
// server), "ALL" for a co-allocated one, else the partition of its first node, the one its
// request was placed in, or that of manager R the job is being handed to (a job handed over
// at submission has no node yet), in that order; "ALL" when none is known.
// FAILURE, Out unchanged, for a null J.
int KJobGetEnvVars(const kjob_t *J, char Delim, std::string &Out, const krm_t *R = nullptr);
// Adds J's variables to *VL (earlier pairs of the same name are replaced): the common object
// variables, OWNER, JOBID, JOBNAME, COMPLETIONCODE, MASTERHOST, HOSTLIST and NODECOUNT of
// its allocation, its own variables ("NULL" for one without value), those of its group's job
// and of its parent containers. Prior contents of *VL stay. FALSE for a null J or VL.
kbool_t KJobGetVarList(const kjob_t *J, kln_t **VL);
// Live partitions 1..31 in J's SpecPAL, up to the first never-filled slot; -1 for a null J.
int KJobGetSpecPALCount(const kjob_t *J);
// TRUE when J has started, or when its first workflow container has started or lists a
// started job.
kbool_t KJobWorkflowHasStarted(const kjob_t *J);
// Removes J from its containers; a workflow that had not started is removed with its
// objects. FAILURE for a null J.
int __KJobRemoveVCs(kjob_t *J);
// TRUE with Name (KMAX_NAME bytes) the first required feature of J's first requirement
// (feature order) that SetList (at most 1024 names, ended by a null or empty one; may be
// null) names, else the known feature its containers require. FALSE otherwise.
kbool_t KJobGetNodeSet(const kjob_t *J, char *const *SetList, char *Name);
// *Seconds becomes the time to move J's stage-in or stage-out data (Attr kjaStageInSize or
// kjaStageOutSize, MB) at P's metric DATASTAGINGBANDWIDTH_MBITS_PER_SEC. FAILURE without a
// size, a metric, or a bandwidth below 1/131072 Mbit/s, and for null arguments.
int KJobGetDynamicWalltime(const kjob_t *J, const kpar_t *P, KJobAttrEnum Attr, long *Seconds);
// *JP becomes a new "temporary_job" outside the job tables: one processor per task, idle,
// no deadline, an empty task map of JobMaxTaskCount slots, all partitions, no QoS,
// kjifTemporaryJob, its credential list built. Owned by the caller: free with KJobFreeTemp.
// FAILURE for a null JP or when it cannot be made (*JP null).
int KJobMakeTemp(kjob_t **JP);
// As KJobMakeTemp, but without a task map (TaskMap null, TaskMapSize 0), as a job fresh from
// KJobCreate has: for records that take no task map before they become live jobs, which then
// grow one when they start. Freed with KJobFreeTemp.
int KJobMakeTempWithoutTaskMap(kjob_t **JP);
// Frees the temporary job *JP, releasing the reservations made for it first; *JP becomes
// null. FAILURE for a null JP or *JP.
int KJobFreeTemp(kjob_t **JP);
// Reads template extensions from element E into TX; with J (may be null), the flags
// GENERICSYSJOB, DATASTAGINGSYSJOB, INHERITRES and the setting TEMPLATEDEPEND go to J.
// FAILURE for a null TX or E.
int KTXFromXML(kjtx_t *TX, const kxml_t *E, kjob_t *J);
// Gives J an empty template-extension record unless it has one. FAILURE for a null J or
// when the record cannot be made (logged).
int KJobAllocTX(kjob_t *J);
// J's template extensions for reading: its record; else, when a template left it extensions
// that hold nothing (EmptyTX), one shared empty record; else null.
const kjtx_t *KJobTX(const kjob_t *J);
int KJobCheckAllocTX(kjob_t *J);
// Frees J's template-extension record and everything it owns. FAILURE for a null J.
int KJobDestroyTX(kjob_t *J);
// Gives J a new job-group record (the old one with its member list is freed): Name (at most
// 63 characters; empty leaves it empty), ArrayIndex and RealJ (borrowed). FAILURE for a
// null J.
int KJGroupInit(kjob_t *J, const char *Name, int ArrayIndex, kjob_t *RealJ);
// Frees J's job-group record with its member names (not the jobs). Always SUCCESS.
int KJGroupFree(kjob_t *J);
// Gives J a copy of Src: its name, RealJob and member names, ArrayIndex -1. FAILURE for a
// null Src or J, or when the member list cannot be copied (J then has no group record).
int KJGroupDup(const kjobgroup_t *Src, kjob_t *J);
