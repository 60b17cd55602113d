// A job's credentials at creation: user, group and account of every job that enters the
// model (loaded, read from a trace or built as a pseudo-job), the per-partition credential
// transform, copying credential sets and the required-credential test of job templates.
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct kcred_t;
struct kjob_t;
struct kpar_t;

// Gives J the user UName, the group GName and the account AName (null or empty: the default
// account from KJobGetAccount; no default anywhere leaves J without account, not an error).
// An account other than "[ALL]" and "[NONE]" must be open to the user and group: with
// ForceAcct 1 (TRUE, only that value) a refused account still stays, and J gets a message
// (starting or running) or a batch hold for credential access (any other state); any other
// ForceAcct refuses. A new account of a job that is not temporary and has no source-RM id
// is pushed to its submitting resource manager unless that manager says NoUpdateJobRMCreds;
// a refusal there is only logged. EMsg (may be null; 1024 bytes) is emptied, and on FAILURE
// holds one of "user not specified", "group not specified", "cannot add user", "cannot add
// group", "cannot add account" or "job not authorized to use requested account '<name>'".
// N.B. On FAILURE the credentials set so far stay on J; the caller rejects the job.
int KJobSetCreds(kjob_t *J, const char *UName, const char *GName, const char *AName,
                 int ForceAcct, char *EMsg);
// Re-derives J's class, QoS and account for partition P under per-partition scheduling:
// a class given by default follows P's resource manager's default class, a QoS given by
// default becomes P's default QoS for J, and an account J did not request follows P's
// fairshare tree. Nothing changes without per-partition scheduling, for partition "ALL" and
// for starting, running, removed, completed and vacated jobs. FAILURE only for a null J or P.
int KJobPartitionTransformCreds(kjob_t *J, kpar_t *P);
// Copies Src's user, group, account, class, QoS and type into Dst, replaces Dst's ACL and
// CL by copies of Src's, keeps Dst's Templates and stamps MTime with KSched.Time. FAILURE
// for null arguments, and when a list cannot be copied (Dst's lists are then emptied).
int KCredCopy(kcred_t *Dst, const kcred_t *Src);
// TRUE when template TJ's RequiredCredList has an entry of the type that OType maps to
// (kxoAcct, kxoClass, kxoGroup, kxoJob, kxoQOS, kxoUser) named exactly Name or "ALL".
// FALSE otherwise, for another type, and for a null TJ or a null or empty Name.
kbool_t KTJobCheckCredAccess(const kjob_t *TJ, KXMLOTypeEnum OType, const char *Name);
