// The job-control request handler (kjobctl, blocking ksub): sub-commands on the jobs a job
// expression and constraints select, each job checked against the requestor's standing; the
// cancellation of queued cancel actions; preemption, resume and rerun helpers. Main thread.
#pragma once

#include <string>
#include <vector>

#include "kuvo-sched.h"
#include "kuvo-jobenum.h"

struct kgcred_t;
struct kpsi_t;
struct kxml_t;

// Handles one job-control request in S (its request element RDE, or the raw text parsed
// into it). Auth is the authenticated requestor ("peer:<name>" for a peer scheduler); AFlags
// its authorisation flags, passed on to job modification. The reply lines go to S. SUCCESS
// when at least one requested change took effect.
int KUIJobCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Cancels the live job named by the "job" attribute of JS's element for JS's user; a job that
// is gone is ignored. Main thread, when the job-action queue is drained.
int KUIJobCancelFromQueue(kjob_action_t *JS);

// Preempts J by policy PPolicy (Args: the preemption argument; Message the reason, "admin
// request" when empty); writes one reply line into Msg (KMAX_LINE bytes). U is logged only.
// The preemption's result (1 when preempted), 0 without a buffer or job.
int __KUIJobPreempt(kjob_t *J, const char *Args, kgcred_t *U, KPreemptPolicyEnum PPolicy,
                    const char *Message, char *Msg);

// Resumes the suspended job J; one reply line into Msg (KMAX_LINE bytes). 1 when resumed.
int __KUIJobResume(kjob_t *J, char *Msg);

// Reruns the completed job JobExp when the requestor (U, or peer P) may act on it; writes
// its reply to S. SUCCESS or FAILURE.
int __KUIJobRerun(const char *JobExp, ksocket_t *S, kgcred_t *U, kpsi_t *P);

// -- shared by the handler's units

// Per-request state of the handler.
struct kuijobctl_t {
  ksocket_t *S = nullptr;
  kxml_t *RE = nullptr;
  const char *Auth = "";
  kbitmap_t *AFlags = nullptr;
  KJobCtlCmdEnum Cmd = kjcmNONE;
  std::string Flags, Args, JobExp, Message;
  kgcred_t *U = nullptr;   // the requesting user; null for a peer
  kpsi_t *Peer = nullptr;  // the requesting peer scheduler
  krm_t *PeerRM = nullptr; // the resource manager standing for that peer
  std::string Reply;       // lines gathered for the socket
  bool Counted = false;    // some requested change took effect
  long Cancelled = 0;      // jobs the request cancelled
  bool AllJobs = false;    // the expression was "ALL"
  bool FollowDep = false;  // cancel the jobs that depend on each cancelled job first
  std::vector<kjob_t *> Deferred; // array masters cancelled at the end
};

// How the administrator start left the request: go on with the next job, or end it now
// with Result (the reply already on the socket).
enum KUIJobStartOutcomeEnum { kuijsContinue = 0, kuijsEndRequest };

// The start sub-command on job J (authorised, idle or not). Reply lines go to C.Reply; an
// outcome that ends the request puts its line on the socket alone and sets *Result.
KUIJobStartOutcomeEnum __KUIJobCtlStart(kuijobctl_t &C, kjob_t *J, int *Result);

// Cancels J for the request (cancel, forcecancel, terminate).
void __KUIJobCtlCancel(kuijobctl_t &C, kjob_t *J);

// Cancels the deferred array masters of a cancel or terminate request.
void __KUIJobCtlCancelDeferred(kuijobctl_t &C);
