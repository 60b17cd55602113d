// Job dependencies: the text users write, the records a job keeps on its Depend chain
// (kdepend_t, linked through NextAnd), synchronised partners, the cycle check, and the test
// that tells the scheduling cycle whether a job's dependencies hold. Records are owned by the
// job's chain; every value string is owned by its record. Main thread only.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

// Stores every clause of the dependency text Depend on J. Clauses are split at "&" and ",";
// in each, text from "@" on is dropped, the first word (up to ":", blank, tab or newline) is
// the type, the further words are the jobs or variables it names: "afterok:12:13" gives two
// records, "after:100&afterany:101" two clauses, a bare "12" or "jobname.build" means
// afterany on it. A "*" in the type marks the records kdbmImport. A clause that is empty,
// names J itself, or uses a type listed in UNSUPPORTEDDEPENDENCIES is refused (event logged).
// Jobs named are checked to exist while J is evaluated for submission (kjifSubmitEval).
// SUCCESS when every clause was stored; on FAILURE the clauses before the bad one stay.
int KJobAddDependency(kjob_t *J, const char *Depend);

// Adds one dependency of Type on Value to the end of J's chain (SValue: the alternate job name
// or, for variable kinds, the comparison value; may be null). Flags (may be null) are the
// record's KDependBMEnum bits; with kdbmExactID the value is kept as given, otherwise job ids
// are normalised (KJobComputeDependencyName). With CheckTarget the named job must exist
// (KJobFindDepend), may not close a cycle (EMsg, 1024 bytes, may be null: "ERROR:   job %s
// already has a dependency on job %s (circular dependency)"), and a job found by its alternate
// name makes every job of that alternate name a dependency instead. A dependency already on
// the chain is left as it is (SUCCESS). jobsync needs its partner in the live table and gives
// the partner the reverse jobsync; jobsynccount reads Value as its partner count (a decimal
// number from 0 to INT_MAX, else FAILURE). FAILURE for a null J or Value, a type outside
// kdJobStart..kdVarLT, or any refusal above; J's chain is then unchanged.
int KJobSetDependency(kjob_t *J, KDependEnum Type, const char *Value, const char *SValue,
                      kbitmap_t *Flags, unsigned char CheckTarget, char *EMsg);

// KJobSetDependency(J, Type, <name>, AName, Flags, CheckTarget) for every live job other than
// J, then every completed job, whose alternate name is exactly AName. TRUE when at least one
// dependency was set, FALSE otherwise.
int KJobSetDependencyByAName(kjob_t *J, const char *AName, KDependEnum Type, kbitmap_t *Flags,
                             unsigned char CheckTarget);

// Ties SlaveJob to MasterJob: jobsync on the slave naming the master (and the reverse on the
// master), and the master's jobsynccount value raised by one (a new record "1" at the head of
// its chain when it has none). ICount is not changed. FAILURE for a null job or when the
// jobsync pair cannot be stored.
int KJobSetSyncDependency(kjob_t *MasterJob, kjob_t *SlaveJob);

// Unlinks and frees the first dependency of Type whose value equals Value normalised (for
// jobsynccount: as given). SValue and Flags are only traced. FAILURE when none matched or J or
// Value is null.
int KJobRemoveDependency(kjob_t *J, KDependEnum Type, const char *Value, const char *SValue,
                         unsigned long Flags);

// Brings the job-state dependencies (kinds 1 to 4 and 8 to 11) of J up to date with the job
// tables: a record naming "none" is dropped, and so is a met record whose job has left every
// table; a record whose job now goes by another name takes that name. A record not yet met
// whose job is gone stays, for the missing-dependency action to decide. SUCCESS; FAILURE for
// a null J.
int KJobSynchronizeDependencies(kjob_t *J);

// The first record of the chain Depend whose value begins with DependName (any type), or,
// without a name, whose type is DependType. *Out (may be null) gets it (borrowed from the
// chain) or null. FAILURE without a type (kdNONE or kdLAST) and without a name, or no match.
int KDependFind(kdepend_t *Depend, KDependEnum DependType, const char *DependName,
                kdepend_t **Out);

// Unlinks ToDestroy from the chain at *ListHead (Prev: its predecessor, null at the head) and
// frees it with its strings and counted-job list.
void KDependFree(kdepend_t *ToDestroy, kdepend_t *Prev, kdepend_t **ListHead);

// Frees J's whole chain and empties Depend. FAILURE for a null J.
int KJobDependDestroy(kjob_t *J);

// Replaces *DstP (which must be empty or owned by the caller) by a deep copy of the chain Src
// in order: values, counted-job lists and flag bits copied, the rest as it stands. Src null
// makes *DstP null. FAILURE for a null DstP or no memory (then *DstP is null).
int KJobDependCopy(const kdepend_t *Src, kdepend_t **DstP);

// The name a dependency of Type stores for the text Name: kept as given for jobsynccount and
// the variable kinds; otherwise a leading "jobname." (any case) is skipped and the rest kept
// (*OAttrOut, may be null, becomes kjaJobName), a leading "jobid." is skipped, and without
// "jobname." the rest becomes the short job id as J's submitting manager names it. SJID
// (KMAX_LINE bytes) gets the result; the return value points into Name past the prefix.
// Null for a null Name or SJID.
const char *KJobComputeDependencyName(const kjob_t *J, const char *Name, char *SJID,
                                      KDependEnum Type, int *OAttrOut);

// SUCCESS when making SrcJ depend on DependJ closes no cycle: neither DependJ nor any job its
// dependencies reach (live jobs, extended search) is SrcJ or depends on itself. The walk is
// iterative and visits each job once, so long chains and mutual partners end it. SUCCESS when
// either job is null; FAILURE when they are the same job.
int KJobCheckCircularDependencies(const kjob_t *SrcJ, const kjob_t *DependJ);
