// "Who" questions about a job: its default account and group, its command and working
// directory with "$HOME" expanded, its group's job. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kgcred_t;
struct kjob_t;
struct knode_t;

// *AP becomes the job's default account: the first set of the default accounts of its user,
// group, QoS and class, then of the default user, group and class; null when none is.
// SUCCESS also then; FAILURE (logged as KWM_INVALID_ARG_VALUE) for a null J or AP.
int KJobGetAccount(const kjob_t *J, kgcred_t **AP);

// *GP (may be null) becomes the group to use for the job's user, or for SU when the job has
// none: its default group; else the first group of its allowed-group list; else (job users
// only) its primary group in the system user database. The latter two are found or added
// with KGroupAdd. FAILURE when no user is given or no group can be found or added.
int KJobGetGroup(const kjob_t *J, kgcred_t *SU, kgcred_t **GP);

// The job's group name, else its user's default group's name, else "[DEFAULT]". Borrowed
// from the credential records.
const char *KJobLookupGroup(const kjob_t *J);

// The job's command path into Buf (Size bytes, cut to fit): "$HOME" at its start becomes
// the user's home directory. FAILURE, Buf empty, for a null J or Buf, no command, or a
// "$HOME" command of a job whose user or home directory is unknown.
int KJobGetCmd(const kjob_t *J, char *Buf, int Size);

// The job's initial working directory into Buf (Size bytes, cut to fit). Without a directory
// or user: the user's home directory, else "<VARDIR>/spool", else "/tmp". A directory "[NONE]"
// reads as the home directory (the same fall-backs when it is unknown); "$HOME" at its start
// becomes the home directory when ExpandHome is TRUE (FAILURE, Buf empty, when the home
// directory is unknown). FAILURE for a null J or Buf.
int KJobGetIWD(const kjob_t *J, char *Buf, int Size, kbool_t ExpandHome);

// *JP becomes the live job named by J's group record (extended search). FAILURE, *JP null,
// when J has no group record or there is no such job.
int KJobGetGroupJob(const kjob_t *J, kjob_t **JP);

// TRUE when a standing reservation with OWNERPREEMPT is owned by one of J's credentials
// (user, group, account, class or QoS, by record) and J has queued at least its
// OwnerPreemptQT (when that is positive). FALSE for a null J. Only reads; any thread that
// may read the job and the standing reservation table.
kbool_t KJobIsSROwner(const kjob_t *J);
// The same for the user reservations that start on N (N's start events). FALSE for null
// arguments. Main thread only (the events' reservations are looked up).
kbool_t KJobIsNodeSROwner(const kjob_t *J, const knode_t *N);

// SUCCESS with *Count the job's parent containers that carry throttling policies (read with
// KVCGetDynamicAttr). FAILURE, *Count 0, for a null job or Count. The policy usage reaches it
// through KJobDirGetVCThrottleCount.
int KJobGetVCThrottleCount(const kjob_t *J, int *Count);

