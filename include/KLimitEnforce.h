// Policing running jobs once per scheduling iteration: jobs that run past their wall-clock
// limit plus the allowed overrun are cancelled or preempted (a shorter soft overrun is
// signalled and reported once), and jobs whose resource use breaks a partition's
// resource-limit policy get the configured actions. Main thread only.
#pragma once

#include <string>

#include "kuvo-sched.h"

// Walks the live job table and polices every starting or running job. P is the partition
// whose resource-limit settings apply to jobs whose own partition sets none (callers pass
// KPar[0]). FALSE for a null P (nothing is done), else TRUE.
int KLimitEnforceAll(kpar_t *P);
// The actions the policing has taken since start-up (each wallclock overrun handled and
// each resource-limit action tried counts one): a caller that must know whether a walk may
// have changed jobs or nodes compares it before and after.
unsigned long KLimitActionCount();

// Cancels J for a limit violation with CancelMsg (handed to the resource manager). A job
// whose destroy job was already submitted is left alone. A generic system job first gets
// timeout notes on its own and its group master's message list and completion code 1 when it
// has none. A refused cancel shortens the job's reservation to one poll interval; the job's
// effective end time is set to now unless set already, so accounting stops charging it.
// EMsg (may be null, KMAX_LINE bytes) receives the cancel's error. Always TRUE.
int KLimitCancelJob(kjob_t *J, const char *CancelMsg, char *EMsg);

// -- the calls limit enforcement makes into other units; tests replace them

struct klimitcalls_t {
  int (*Cancel)(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *EMsg,
                KStatusCodeEnum *SC); // KJobCancel
  int (*Preempt)(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                 KPreemptPolicyEnum Policy, unsigned char IsAdminRequest, const char *Args,
                 char *EMsg, int *SC); // KJobPreempt
  int (*Signal)(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC); // KRMJobSignal
  int (*Checkpoint)(kjob_t *J, kbool_t TerminateJob, const char *Message, char *EMsg,
                    int *SC); // KRMJobCheckpoint
  int (*Suspend)(kjob_t *J, const char *Message, char *EMsg, int *SC); // KRMJobSuspend
  int (*Requeue)(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg,
                 int *SC); // KJobRequeue
  int (*RegEvent)(const char *Message, KSchedActionEnum AType, int Prio); // KSysRegEvent
  int (*SendMail)(const kjob_t *J, const char *Subject, const char *Msg,
                  kbool_t SendToAdmin); // kjob_t::SendMail
  int (*CheckJob)(kjob_t *J, std::string &Buffer); // KUICheckJob at the hard policy level
};

// Points limit enforcement at C's calls (a null entry keeps the default); null C restores
// the defaults.
void KLimitSetCalls(const klimitcalls_t *C);
