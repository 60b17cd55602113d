// The PBS-family driver's job half: job state mapping, the workload query, job load and
// update from the server's job status records, the attribute and requested-resource
// mapping, the exec_host reader, job start, the job actions and job submission.
//
// Threads: all of it runs on the main thread. The workload query holds the manager's
// QueryThreadInfo.mtx while it reads the cached job list; the actions use the manager's
// server connection PBS.ServerSD, or where the data load runs on a thread of its own the main
// thread's own connection PBS.ActionSD (KPBSActionConnection).
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-jobenum.h"

struct kjob_t;
struct kreq_t;
struct krm_t;
struct knl_t;
struct knode_t;
struct attrl;
struct batch_status;

// Usage and limit values a PBS-family server reports for one job; the caller zeroes it
// before the attribute mapping fills it. Sizes are MB, times seconds.
struct ktrma_t {
  unsigned long MTime = 0;  // epoch s of the job's last change at the server ("mtime")
  unsigned long ETime = 0;  // epoch s the job became eligible ("etime")
  long WallTime = 0;        // wall time used so far
  long WCLimit = 0;         // requested wallclock limit; 0 = none given
  int JobSwapLimit = 0;     // requested virtual memory of the whole job
  int JobMemLimit = 0;      // requested memory of the whole job
  int JobDiskLimit = 0;     // requested disk of the whole job
  int NCPUs = 0;            // requested processors
  int NodesRequested = 0;   // requested node count
  int ProcsRequested = 0;   // requested processors; not set by the mapping
  long ProcCPULimit = 0;    // CPU time limit per process
  long JobCPULimit = 0;     // CPU time limit of the job
  long UtlJobCPUTime = 0;   // CPU time used
  char MasterHost[64] = {}; // requested master host; "" = none
};

// -- record tests and state mapping

// Maps the record's job_state (with substate and exit_status) to *Status (may be null);
// FlagsP (cleared first) gets the internal flags, JobName (when given and empty, 64 bytes)
// the record name, JobUser (64 bytes, cleared first) the user, JobClass (64 bytes) the
// queue. Always SUCCESS.
int __KPBSJobGetState(batch_status *PJob, char *JobName, KJobStateEnum *Status,
                      kbitmap_t *FlagsP, char *JobUser, char *JobClass);
// TRUE when the record has exit_status and it is neither 0 nor 271.
kbool_t KPBSJobFailed(batch_status *PJob);
// TRUE when the record's queue names a known execution class.
kbool_t __KPBSJobQueueIsExecutable(batch_status *PJob);
// TRUE when no key attribute differs between the two records (FALSE for null).
kbool_t KPBSJobIsMatch(batch_status *J1, batch_status *J2);

// -- workload query, load and update

int KPBSWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC);
// Logs every record name of Data at INFO.
void __KPBSPrintJobListToLog(const batch_status *Data);
// Loads the job *JP (made by the caller) from PJob. SUCCESS when loaded; on FAILURE the job
// may be half loaded, or gone (*JP null) after a rejection.
int KPBSJobLoad(const char *JobName, batch_status *PJob, kjob_t **JP, int *TaskList, krm_t *R);
// Brings the known job *JP in line with PJob (state, times, usage, hosts, a few requests).
int KPBSJobUpdate(batch_status *PJob, kjob_t **JP, int *TaskList, krm_t *R);

// -- attribute mapping

// Applies one server attribute (Value: an attrl *, or null with Name the text form
// "name,resource,value") to J. TA (may be null) receives the usage and limit values.
// FAILURE for a missing job or attribute, a text form with an empty or over-long part, and
// the failures the attribute rows name; holds placed here leave it SUCCESS.
int KPBSJobSetAttr(kjob_t *J, krm_t *R, void *Value, const char *Name, ktrma_t *TA,
                   int *TaskList, kbool_t AdjustJob, int *SC);
// Asks J for the virtual-processor slices of a "vcores" value ("N[:[pcpvc=]M]", M 100 when
// absent) on R's virtual-processor generic resource; nothing when R has none. FAILURE for an
// unreadable or out-of-range value.
int KPBSJobApplyVCores(kjob_t *J, const krm_t *R, const char *Value);
// Applies an "ncpus" request ProcString (cut in place) to RQ's layout; *NCPUsP (may be null)
// bounds the reservation on entry and receives the processor count.
int __KPBSProcessNCPUs(kjob_t *J, kreq_t *RQ, krm_t *R, char *ProcString, int *NCPUsP);
// Seconds of a PBS time value ("[[H:]M:]S" or a plain number of seconds); 0 for null,
// unreadable or out-of-range text.
long __KPBSTimeVal(const char *Text);
// Applies one "req_information" attribute ("<name>.<index>") to the requirement it names,
// creating it when it is the next free slot. FAILURE for a bad name or index, a gap, or a
// generic resource that cannot be used; what was set before stays.
int KPBSJobProcessReqInformation(kjob_t *J, attrl *AP);
// Reconciles the job-wide limits of TA (may be null) with the per-task figures of every
// requirement and recomputes the requested and allocated counts.
int KPBSJobAdjustResources(kjob_t *J, ktrma_t *TA, krm_t *R);

// -- exec_host

// Reads the exec_host text TaskString (cut in place) into TaskList (node indices ended by
// -1, KSched.JobMaxTaskCount elements) and adjusts Req[0]. FAILURE, with EMsg (may be
// null), for missing input, an unknown host, or more tasks than the list holds.
int KJobParsePBSExecHost(kjob_t *J, krm_t *RM, char *TaskString, int *TaskList, char *EMsg);
// Places one task per known host of TaskString for accelerator jobs and jobs with the new
// task definition. FAILURE for missing input.
int KPBSJobGetAcceleratorExecHList(kjob_t *J, char *TaskString, int *TaskList);
// TRUE when a requirement asks for more than one processor per task.
kbool_t KJobIsMppStyleJob(const kjob_t *J);
// The number of slots the slot list Range covers (1 when it has none); -1 for a descending
// range.
int KCountIntegersInRangeString(const char *Range);

// -- job start and the task list

// Appends to Out the task list of J's per-requirement node lists for R ("|" between
// requirements). SUCCESS.
int __KPBSNLToTaskKStringWithPipeSeparator(kjob_t *J, krm_t *R, std::string *Out);
// Appends to Out the task list of node list NL for R. SUCCESS.
int __KPBSNLToTaskKString(kjob_t *J, const knl_t *NL, krm_t *R, kbool_t HostOnly,
                          std::string *Out);
// Hands J's requested environment to the server's Variable_List.
int KJobPBSInsertEnvVarsIntoRM(kjob_t *J, krm_t *R);
int KPBSJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC);

// -- job actions

int KPBSJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC);
int KPBSJobRequeue(kjob_t *J, krm_t *R, kjob_t **JPeer, char *EMsg, int *SC);
int KPBSJobCkpt(kjob_t *J, krm_t *R, kbool_t TerminateJob, char *EMsg, int *SC);
int KPBSJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource,
                  const char *Value, KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC);
int KPBSJobSignal(kjob_t *J, krm_t *R, int Signo, const char *Action, char *EMsg, int *SC);
int KPBSJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC);
int KPBSJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC);

// -- submission

// Submits the job *JP to R's server through the client library; JobID (64 bytes, may be
// null) receives the server's id.
int KPBSJobSubmit(const char *Description, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM,
                  char *JobID, char *EMsg, KStatusCodeEnum *SC);
// Builds the submission attributes of J for R (requirement RQ, Tasks tasks): appended to
// *List (may be null: directives only) and, as "#PBS" lines, to Script. Dest (KMAX_LINE
// bytes, may be null) receives the queue destination. FAILURE when a value holds a line
// break (nothing of it is added).
int KPBSBuildSubmitAttrs(kjob_t *J, krm_t *R, kreq_t *RQ, int Tasks, attrl **List,
                         std::string *Script, char *Dest);
// "PBS_O_INITDIR=<SubmitDir>" into Out (Size bytes) when SubmitDir is given and differs
// (without case) from HomeDir (may be null); else "". SUCCESS.
int KPBSRecordWorkingDirectory(const char *SubmitDir, const char *HomeDir, char *Out, int Size);
// Appends the non-empty Entry to J's environment, once. SUCCESS unless memory runs out.
int KPBSAddInitDirToEnv(kjob_t *J, const char *Entry);
// Releases an attribute list built by KPBSBuildSubmitAttrs.
void __KPBSFreeAttr(attrl *List);
// The task count of J's requirements that R runs; *RQP (when given and null) gets the first.
int __KPBSCountRMTasks(kjob_t *J, krm_t *R, kreq_t **RQP);
// The "nodes" value of RQ for Tasks tasks into Out (Size bytes). FAILURE when it does not fit.
int __KPBSGetNodesValue(kjob_t *J, kreq_t *RQ, int Tasks, char *Out, int Size);
// The environment text Env as a Variable_List value (values with white space quoted).
std::string __KPBSEnvList(const char *Env);
int __KPBSCountEnvVarsWithSpaces(const char *Text);
// SUCCESS when a server of Version accepts submissions on a user's behalf.
int KPBSIsRMProxySubmitCompatible(int Version, char *EMsg);
// The connection the main thread's submission to R's server uses (KPBSActionConnection),
// opened when needed; negative on failure (EMsg says why).
int KPBSGetRMConnection(krm_t *R, char *EMsg);
// Turns pbs_submit's answer into the result; JobIDOut (64 bytes) gets the id.
int KPBSEvaluateReturnedJobId(char *JobID, int SD, char *EMsg, char *JobIDOut, const char *User,
                              const char *Group, KStatusCodeEnum *SC);
// Submits J through the client library; JobIDOut (64 bytes) gets the id.
int KPBSJobSubmitAPI(krm_t *R, kjob_t *J, char *JobIDOut, char *EMsg, KStatusCodeEnum *SC);

// -- select, exec_vnode and MPP requests

// Reads a select value (IsVNodeList FALSE) or an exec_vnode list (TRUE) into J's
// requirements, one per chunk; TaskList (may be null) gets the named hosts' tasks. FAILURE
// for an unknown host, more than 32 chunks or more tasks than the list holds; what was set
// before stays.
int KJobGetSelectPBSTaskList(kjob_t *J, const char *Select, int *TaskList, kbool_t DoVerify,
                             kbool_t IsVNodeList);
// Reads the resources RList (cut in place) of one chunk into RQ; *N gets a node named by
// "host=" or "vnode=", *PPN (may be null) the processors per node.
int KJobPBSProcessResources(kjob_t *J, kreq_t *RQ, char *RList, knode_t **N, int *PPN,
                            kbool_t *HostSpecified);
// Applies one MPP resource (Attr "mppmem" ... "mpplabels", any case) with Value to J and RQ.
// FAILURE for null arguments or an unknown attribute.
int KPBSSetMPPJobAttr(kjob_t *J, const char *Attr, const char *Value, kreq_t *RQ);
// Reads an "mppnodes" value ("^" superset, "*" subset) into J's required host list.
int KPBSParseMPPNodesJobAttr(kjob_t *J, const char *Value);
// Brings the "#PBS" directives of the script in Buf (524,288 bytes, edited in place) in line
// with J. FAILURE, with EMsg, when an insert does not fit: a cut script is never submitted.
// *LocalIWD (may be null) tells whether the submit command may run in the job's own working
// directory (else the paths were made explicit and it runs in the spool directory).
int __KPBSAdjustScript(kjob_t *J, krm_t *R, kreq_t *RQ, int Tasks, char *Buf, char *EMsg,
                       bool *LocalIWD = nullptr);
// The command line of an interactive submission into Out (Size bytes): the submit command
// (found in the path list or R's SBINDIR when not absolute), the text of every "#PBS" line
// of Script, and the shell-quoted command and arguments. FAILURE, with EMsg, when the
// command cannot be found or the line does not fit.
int __KPBSCmdFileToArgs(kjob_t *J, krm_t *R, const char *SubmitCmd, const char *Script,
                        char *Out, int Size, char *EMsg);

// The leading decimal number of a server attribute text; 0 for null, no digits, or a value out
// of range (logged).
long KPBSNum(const char *Text);
