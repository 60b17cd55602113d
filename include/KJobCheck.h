// Small checks on one job that node matching, reservations, queue status, job loads and job
// queries make at fixed points (KJobCheck.cpp). None writes a message of its own; only
// KJobCheckHostListParameters and KJobCheckPriorityAccrual (its success mark) change the job.
// Main thread, except KJobCheckNStartTime, which only reads and also runs on the node-check
// pool threads.
#pragma once

#include <string>

#include "kuvo.h"

#define KJOBCHECK_MAX_NEED 8640000L // longest availability a node check asks for: 100 days

// SUCCESS when N can serve RQ of J from StartTime on for J's walltime (SpecWCLimit[0],
// divided by MinSpeed; needs of more than 100 days count as 100 days). Outputs, each may be
// null and each reset first: *TC the tasks N allows (0 when the job's exact or maximum tasks
// per node do not fit; still SUCCESS), *RIndex the KAllocRejEnum reason on FAILURE (karTime,
// or karVM when the job needs virtual machines N does not have), *Affinity N's affinity for J
// (a KNodeAffinityTypeEnum), *ATime how many seconds N stays available, Msg (64 bytes at
// least) the name of the reservation that ends the availability. A job that ignores node
// state gets the tasks of N's configured resources with neutral affinity.
int KJobCheckNStartTime(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                        int *TC, double MinSpeed, int *RIndex, char *Affinity, long *ATime,
                        char *Msg);

// Drops J's requested host list (and its kjifHostList flag) when J's class ignores host lists.
void KJobCheckHostListParameters(kjob_t *J);

// Deadline hook of the job load: SUCCESS for every job, FAILURE without one.
int KJobCheckDeadLine(const kjob_t *J);

// SUCCESS when every node allocated to each requirement of J can keep that requirement's
// tasks from StartTime to EndTime. FAILURE at the first node that cannot, or without J.
int KJobCheckExpansion(kjob_t *J, long StartTime, long EndTime);

// SUCCESS when the credentials reach a leaf of partition P's fairshare tree: every tree node
// of a credential type on the path names the credential of that type (the first node of a
// type that names another one closes the path), and with FSTreeUserIsRequired the path holds
// the user. Each credential given (not null) replaces J's own of that type. SUCCESS when P
// has no tree; FAILURE without J or P.
int KJobCheckFSTreeAccess(const kjob_t *J, const kpar_t *P, const kgcred_t *Account,
                          const kclass_t *Class, const kgcred_t *User, const kgcred_t *Group,
                          const kqos_t *QOS);

// SUCCESS when J accrues queue time for its priority now, and then J is marked
// kjifNoViolation (the mark is cleared otherwise): no hold, unmet dependency or active/idle
// limit blocks it, except those the exception set in force (J's QoS's JobPrioExceptions when
// not empty, else the global partition's) lets pass. A job in the user-interface queue
// (kjifUIQ) accrues at once, unmarked.
int KJobCheckPriorityAccrual(kjob_t *J);

// SUCCESS when J matches every constraint of JC (ended by one with AType kjaNONE); a
// constraint matches when any of its values does. FAILURE without J or JC.
int KJobCheckConstraintMatch(const kjob_t *J, const kjobconstraint_t *JC);

// -- the placement, dependency and limit calls the checks make; tests replace them

struct kjobcheckcalls_t {
  int (*GetNRange)(const kjob_t *, const kreq_t *, const knode_t *, long, int *, long *, char *,
                   KRsvTypeEnum *, kbool_t, char *);
  int (*GetSNRange)(const kjob_t *, const kreq_t *, const knode_t *, const krange_t *, int,
                    char *, KRsvTypeEnum *, krange_t *, const kcres_t *, kbool_t, char *);
  int (*CheckDependency)(kjob_t *, KDependEnum *, unsigned char, unsigned char *,
                         std::string *);
  int (*CheckLimits)(const kjob_t *, KPolicyTypeEnum, const kpar_t *, const kbitmap_t *,
                     long *, unsigned char *, char *);
};

// Points the checks at C's calls (a null entry keeps the default); null C restores every
// default (KRsvDirGetNRange, KRsvDirGetSNRange, KJobCheckDependency, KJobCheckLimits). Main thread,
// while no node check runs.
void KJobCheckSetCalls(const kjobcheckcalls_t *C);
