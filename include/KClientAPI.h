// The client programming interface: job and node actions and job queries sent to the server
// from a program (or a job) without its own start-up. Results are 0 for success and -1 for
// failure; messages go to a caller buffer of at least 1,024 characters, emptied first. Not
// reentrant; main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct kccfg_t;

// The settings the interface uses when a caller gives none; allocated zeroed on first use.
extern kccfg_t *KClientC;

// Start-up for the interface: *CP is allocated when null; settings from the environment and
// the configuration file only when no Host is given. 0 or -1.
int __KCCInitialize(const char *Host, int Port, kccfg_t **CP);

// The job id of the environment (SLURM_JOBID, PBS_JOBID, KUVO_JOBID, the first set) in Out
// (KMAX_NAME bytes): 1; else 0.
int __KCCGetJID(char *Out);

// The local host name in Out (KMAX_NAME bytes; "" when unknown). 0.
int __KCCGetNID(char *Out);

// Sends the job-control action Action for JobID (null: from the environment) with Extra (a
// child element copied into the request; may be null). 0, or -1 with EMsg.
int __KCCJobAction(kccfg_t *CP, const char *JobID, KJobCtlCmdEnum Action, const kxml_t *Extra,
                   char *EMsg);

// The same for a node (null: the local host) with service knodectl.
int __KCCNodeAction(kccfg_t *CP, const char *NodeID, KNodeCtlCmdEnum Action,
                    const kxml_t *Extra, char *EMsg);

// Queries JobID ("ALL" when null or empty): *Out (owned by the caller, KUFree) gets the reply
// data's XML text. 0, or -1 with the reply in EMsg.
int KCCJobQuery(kccfg_t *CP, const char *JobID, char **Out, char *EMsg);

// The same for a job that has ended (the completed-job table).
int KCCJobQueryCompleted(kccfg_t *CP, const char *JobID, char **Out, char *EMsg);

// The allocated host list of JobID in *Out (owned by the caller, KUFree). 0, or -1 with EMsg.
int __KCCJobListAllocRes(kccfg_t *CP, const char *JobID, char **Out, char *EMsg);
