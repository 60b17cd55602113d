// The Wiki driver: the resource-manager driver of type WIKI. It talks the Wiki text protocol
// over TCP to a Wiki server (one exchange per command, with a fallback server), loads nodes
// and jobs each iteration from the parked GETNODES and GETJOBS replies, acts on jobs, and
// for the SLURM sub-type runs the SLURM client tools (scontrol, sbatch, srun, salloc) from
// argument vectors with SLURM_CONF in the child's environment only.
//
// Threads: the data fetch may run on the manager's RM-Query thread; it and the two queries
// share the manager's recursive query mutex. Everything else runs on the main thread or on
// the layer's timed-action thread while the main thread waits.
#pragma once

#include <string>

#include "kuvo-rm.h"

struct krmfunc_t;
struct kjob_t;
struct knode_t;
struct kvm_t;

// Wiki command names (KWMCommandList, by KWCmdEnum).
enum KWCmdEnum {
  kwcmdNone = 0,
  kwcmdSubmitJob,
  kwcmdGetJobs,
  kwcmdGetNodes,
  kwcmdUpdateJob,
  kwcmdStartJob,
  kwcmdCancelJob,
  kwcmdSuspendJob,
  kwcmdResumeJob,
  kwcmdRequeueJob,
  kwcmdCheckpointJob,
  kwcmdMigrateJob,
  kwcmdPurgeJob,
  kwcmdModifyJob,
  kwcmdStartTask,
  kwcmdKillTask,
  kwcmdSuspendTask,
  kwcmdResumeTask,
  kwcmdGetTaskStatus,
  kwcmdGetNodeStatus,
  kwcmdGetJobStatus,
  kwcmdUpdateTaskStatus,
  kwcmdUpdateNodeStatus,
  kwcmdUpdateJobStatus,
  kwcmdAllocateNode,
  kwcmdStartNodeMan,
  kwcmdSpawnTaskMan,
  kwcmdSpawnJobMan,
  kwcmdReconfig,
  kwcmdShutdown,
  kwcmdDiagnose,
  kwcmdReparent,
  kwcmdSignalJob,
  kwcmdCheckJob, // "JOBWILLRUN"
  kwcmdLAST
};
extern const char *KWMCommandList[]; // 35 slots, the last null

// Event flags of a manager (bits of KWikiSlurmEventFlags[R->Index]).
enum KWikiSlurmEventFlagEnum { kwsefNONE = 0, kwsefJob, kwsefPartition, kwsefLAST };
extern kbitmap_t KWikiSlurmEventFlags[KMAX_RM];
// 2 = unknown; the first SLURM initialisation makes it 1 (jobs may carry a comment).
extern unsigned char KWikiHasComment;

// Forgets the event flags, the comment flag and the event quiet-period timer (tests).
void KWikiReset();

// -- driver frame (KWikiDriver.cpp)

// Fills the WIKI entry F of the driver table. FAILURE for a null F.
int KWikiLoadModule(krmfunc_t *F);
// Per-manager initialisation (SLURM defaults, controller settings, partitions, event port).
// EMsg (may be null) emptied, *SC kscNoError. FAILURE only for a null R.
int KWikiInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC);
// Polls R's event port (at most 20 connections, accepted only from the configured servers'
// addresses). SUCCESS when an event asks for an iteration now (after the quiet period
// EMinTime milliseconds when that is above 0).
int KWikiProcessEvent(krm_t *R, int *SC);
// Nothing to report: SUCCESS for R and QType, Value untouched.
int KWikiSystemQuery(krm_t *R, const char *QType, const char *Attribute, kbool_t IsBlocking,
                     char *Value, char *EMsg, KStatusCodeEnum *SC);

// -- command exchange (KWikiCmd.cpp)

// One exchange with server P: connect, send Command (signed with the peer's or the default
// key when Auth is krmapCheckSum), read the reply. Success: "SC=" present and 0 or more (for
// SLURM exactly 0); *DataP then gets the reply (without the socket header). A connection
// failure with AllowRetry switches R->ActingMaster to the other server and retries once.
// EMsg (may be null, KMAX_LINE) gets the failure text or the reply's response text; *SC
// (may be null) -1 until a status code is read.
int KWikiDoCommand(krm_t *R, KRMFuncEnum Cmd, kpsi_t *P, kbool_t ReuseConnection,
                   KRMAuthEnum Auth, const char *Command, char **DataP, long *DataSizeP,
                   kbool_t AllowRetry, char *EMsg, int *SC);
// The GetData operation: GETNODES then GETJOBS, parked in R->Wiki. SUCCESS when both came.
int KWikiGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
                 KStatusCodeEnum *SC);

// -- queries (KWikiQuery.cpp)

// Busy for an Idle or Running node whose counted processors (dedicated under COMBINED and
// DEDICATED, utilised under COMBINED and UTILIZED, KPar[0]'s processor policy) reach its
// configured ones; else Running when a counted figure is above 0; else unchanged.
void KWikiNodeRollUpState(knode_t *N);
int KWikiClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC);
int KWikiWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC);

// -- SLURM specifics (KSLURM.cpp)

// Runs SLURM tool Tool (found in R->Wiki.SBinDir, else on the search path) with the words of
// ArgV (null-terminated) and SLURM_CONF=R->ConfigFile in its environment only. Out gets its
// standard output (at most MaxOut bytes), *ExitCode its exit status. FAILURE when it could
// not run or timed out.
int KSLURMRunTool(krm_t *R, const char *Tool, const char *const *ArgV, std::string *Out,
                  long MaxOut, int *ExitCode, char *EMsg);
int KSLURMGetVersion(krm_t *R);
int KSLURMInitialize(krm_t *R);
int KSLURMLoadParInfo(krm_t *R);
int KSLURMModifyNodeState(krm_t *R, const char *NodeName, const char *NodeState,
                          KStatusCodeEnum *SC);
int KWikiResourceModify(knode_t *N, kvm_t *VM, const char *Data, krm_t *R, KNodeAttrEnum AIndex,
                        void *AVal, KObjectSetModeEnum Mode, char *EMsg, KStatusCodeEnum *SC);
// Seconds of a SLURM time limit ("MM:SS", "HH:MM:SS", "D-HH:MM:SS", minutes); 0 for null,
// "UNLIMITED" or unreadable forms.
long KWikiParseTimeLimit(const char *TimeStr);
// Version integer of the numbers of a version text ("slurm 2.6.5" gives 20605).
int KSLURMVersionFromText(const char *Line);

// -- job actions (KWikiJobAction.cpp)

int KWikiJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC);
int KWikiJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC);
int KWikiJobSignal(kjob_t *J, krm_t *R, int Sig, const char *Action, char *EMsg, int *SC);
int KWikiJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource,
                   const char *Value, KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC);
int KWikiJobRequeue(kjob_t *J, krm_t *R, kjob_t **JPeer, char *EMsg, int *SC);
int KWikiJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC);
int KWikiJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC);

// -- SLURM submission (KWikiSubmit.cpp)

int KWikiJobSubmit(const char *SubmitString, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM,
                   char *JobID, char *EMsg, KStatusCodeEnum *SC);
