// Making system jobs: one submission to the internal queue and its bulk forms, the data and
// QoS of a kind, the power and provisioning needs of nodes, the node access a job needs on a
// node to provision, and VM-migration jobs. Main thread only.
#pragma once

#include <string>

#include "kuvo-sched.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct kreq_t;
struct kvm_t;

// Submits one system job of kind SJType (ksjtNONE: no record) for NodeString (may be null or
// empty), Tasks tasks, owner User (required), name JName (may be null: the queue chooses the
// id; else "JName-N"), job flags Flags (may be null) and limit WCLimit seconds. *JP (may be
// null) gets the job; SEMsg (KMAX_LINE bytes, may be null) the failure text.
int KUSubmitSysJob(kjob_t **JP, KSystemJobTypeEnum SJType, const char *NodeString, int Tasks,
                   const char *User, const char *JName, const kbitmap_t *Flags,
                   unsigned long WCLimit, char *SEMsg);
// One system job per node of NL (MultiJob) or one for all; Auth null or empty: the default
// requestor. Each new job is appended to JArray (made when empty). Stops at the first failure.
int KUNLCreateJobs(const char *Auth, const knl_t &NL, KSystemJobTypeEnum SJType,
                   unsigned long JDuration, const char *AName, const kbitmap_t *Flags,
                   karray_t *JArray, bool MultiJob);
// TC jobs of one task (MultiJob) or one job of TC tasks, without nodes.
int KUTCCreateJobs(const char *Auth, int TC, KSystemJobTypeEnum SJType, unsigned long JDuration,
                   const char *AName, const kbitmap_t *Flags, karray_t *JArray, bool MultiJob);
// The default requestor of system jobs: the first level-1 administrator ("" when none).
const char *KSysJobDefaultRequestor();

// Stores the data of kind JType in J (vmmap: SystemJobData is the kvm_t whose configured
// resources become the first requirement's per-task resources).
int KJobPopulateSystemJobData(kjob_t *J, KSystemJobTypeEnum JType, void *SystemJobData);
// Gives provisioning job J the QoS "autoprov" (flag provision).
int KSysJobAddQOSCredForProvision(kjob_t *J);

// True when a node of NL must be powered on before a job can use it.
bool KUNLNeedsPower(const knl_t &NL);
// 1 when N needs provisioning to ReqOS (type in *ProvTypeP, may be null), 0 when not, 2 for
// a null N.
int KNodeNeedsOSProvision(int ReqOS, bool IsVMOS, const knode_t *N, KSystemJobTypeEnum *ProvTypeP);
// True when a node of NL needs provisioning, with its type in *ProvTypeP (may be null).
bool KUNLNeedsOSProvision(int ReqOS, bool IsVMOS, const knl_t &NL, KSystemJobTypeEnum *ProvTypeP);
// Sets *NAccessPolicy to single-job when J must have N to itself because N must be
// provisioned for it. FAILURE only for a null N, J or NAccessPolicy.
int KNodeGetAdaptiveAccessPolicy(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                                 KNodeAccessPolicyEnum *NAccessPolicy);

// Creates the job that migrates V to DstNode (User may be null: the default requestor; Msg,
// may be null, the reason). EMsg is cleared and gets the refusal.
int KUSubmitVMMigrationJob(kvm_t *V, knode_t *DstNode, const char *User, kjob_t **JP,
                           const char *Msg, std::string &EMsg, bool IsManual);
// Completes migration job J's record for V moving to DstNode.
int KUVMMigratePostSubmit(kjob_t *J, kvm_t *V, knode_t *DstNode);
