// Ordering a job list (see include/KSysJobList.h) by start priority. Main thread only; the
// lists and job records are not locked.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpar_t;

// Scores the jobs of Q (HaveQ TRUE: the entries up to its end, in place) or of the live job
// table (HaveQ FALSE: appended to Q from slot 0; with P given and not the global partition
// only jobs whose PAL holds P or that carry kjfNoResources): each gets its start priority
// for P (null: global weights) through KJobSetStartPriority, and a starting or running job
// its RunPriority. With more than one job the list is sorted by KJobStartPrioComp, and Q is
// ended after the jobs counted. Under the preemptive backfill policy a starting or running
// backfilled preemptee whose priority here is at least the best idle priority (0 at least)
// loses kjfPreemptee from its SpecFlags for good. FAILURE, nothing changed, for a null Q.
// N.B. with HaveQ FALSE Q must hold KSched.M[kxoJob] + 1 entries (KJobListAlloc).
int KQueuePrioritizeJobs(kjob_t **Q, kbool_t HaveQ, const kpar_t *P);

// Lets the next call, when it scores the whole table for the global weights (HaveQ FALSE, P
// null) in the same iteration and at the same clock as the last such call, keep the scores
// that call gave running jobs instead of working them out again, where nothing they are made
// of can differ (no fairshare term active, no weight on the soft-policy violation mark, no
// trace line due, the job still in the same place of the list and state, and what the last
// scoring wrote on it unchanged). For a second scoring with only the selection of the first
// in between. Every call disarms it.
void KQueuePrioritizeReuseRunning(bool On);
// The number of scores the last call kept that way.
int KQueuePrioritizeKeptLast();

// Whether a scoring for the global weights (of the whole table, or of a given list with P
// null) may give a job the score it was given in an earlier scoring (On, the default) when
// nothing that score is made of moved since: the weights are the same and limited to the
// service and target terms (no fairshare term active, no credential, attribute, resource or
// usage weight, no trace line due), and the job's mark (its queue time, requested walltime,
// user and system priority, start and bypass counts, soft-policy violation mark, whether it
// runs, and its credentials' weights and targets) is unchanged. The clock is not an input:
// a job whose queue time is taken from the clock, without a requested walltime or with a
// deadline is always scored afresh. A running job's queue time stands still, so it keeps
// its score across iterations; an idle one keeps it within an iteration (the soft pass, the
// scheduler's list) and while its queue time does not grow. Forgets every kept score (tests
// compare both ways).
void KQueuePrioritizeRemember(bool On);
// The scores the last scoring kept that way.
int KQueuePrioritizeRememberedLast();

// Whether a sort starts from the order the last sort of the same kind of list gave (On, the
// default) or from the list as given; either way the result is the same. Forgets the kept
// orders and running scores, also those kept from one iteration to the next (tests).
void KQueuePrioritizeSeed(bool On);

// Writes "'name' StartPriority: value" for each of the first JSize entries of Jobs when the
// log threshold reaches LogLevel and the SCHED facility is on.
void __KQueuePrintQueueWithPriority(kjob_t *const *Jobs, int JSize, int LogLevel);
