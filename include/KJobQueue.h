// The completed-job table's moves and purge, and the active-job table's removal: finished
// jobs move from the live table into the completed table (KCJobHT), where queue displays,
// job reports and dependency checks still see them until the keep time has passed. Main
// thread only; nothing is locked.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// Moves CJ from the live table into the completed table: its name leaves the live table
// (missing there: traced, the move goes on) and its destination-RM id the id index; a
// CompletionTime of 0 becomes now; kjifCompletedJob is set; the job is exported and a full
// transition record queued. FAILURE, nothing changed, for an invalid CJ (null, or a name not
// beginning with a printable character), a numeric id above MAXRECORDEDCJOBID (a limit of 0
// or less counts as none), or a name the completed table already holds. *AlreadyFiled (may
// be null) is TRUE only when that refusal is because CJ itself is the entry already filed
// under its name: the caller must then leave the record alone; on any other FAILURE the
// record is still the caller's to free.
int KQueueAddCJob(kjob_t *CJ, kbool_t *AlreadyFiled = nullptr);

// Moves completed job CJ back into the live table (a rerun): its name leaves the completed
// table (missing there: traced, the move goes on) and its destination-RM id the id index; a
// CompletionTime of 0 becomes now; its checkpoint file is rewritten and a full transition
// record queued. kjifCompletedJob stays as it was. FAILURE, nothing changed, for an invalid
// CJ or a name the live table already holds.
int KQueueRestoreCJob(kjob_t *CJ);

// One pass over the completed table that frees what is due. With PruneZeroWalltimeJobs a job
// is due when it was removed without ever starting, or ended in any other state after it
// started, whatever its age; without, once now reaches CompletionTime + JOBCPURGETIME. A due
// job that failed (CompletionCode not 0) under PURGEONSUCCESSONLY stays. A purged job leaves
// the object cache and the table and is destroyed. Also frees submit strings under
// FREECOMPLETEDJOBSUBMITSTRING and recounts array masters. Allocates nothing for a job that
// stays. Always SUCCESS.
int KQueueUpdateCJobs(kbool_t PruneZeroWalltimeJobs);

// Takes J out of the active-job table KAQ and counts it out of KStat.ActiveJobs (never below
// 0; templates are not counted). Unless Mode is kstForce (3) a job that is neither starting
// nor running is left alone. FAILURE only for a null J.
int KQueueRemoveAJob(const kjob_t *J, int Mode);
