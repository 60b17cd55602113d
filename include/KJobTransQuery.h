// Job transition records as the object cache and the thread-safe queries read them: release,
// the constraint tests of job queries and of the queue display, the text of one attribute
// and the blocked-or-eligible decision. The records are built by the job library
// (include/KJobTrans.h). Each function only reads the record and the scheduler's partition
// table and flags; any thread, with the cache's job lock held where the record is cached.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

struct ktransjob_t;
struct karray_t;
struct kpar_t;

// Frees *Record with everything it owns and sets *Record to null. FAILURE for a null
// Record or *Record.
int KJobTransitionFree(ktransjob_t **Record);

// TRUE when J satisfies every constraint (kjobconstraint_t) of ConstraintList: job queries
// and diagnosis. A null J never matches; a null or empty list always does. A constraint on
// an attribute this test does not know fails.
kbool_t KJobTransitionMatchesConstraints(const ktransjob_t *J, const karray_t *ConstraintList);

// TRUE when J fits every constraint of ConstraintList: the queue display. A null J never
// fits; a null list always does; constraints on other attributes are ignored.
kbool_t KJobTransitionFitsConstraintList(const ktransjob_t *J, const karray_t *ConstraintList);

// TRUE when the queue display counts J as blocked (in partition P when given, else in
// every partition of its access list under per-partition scheduling).
kbool_t KJobTransitionJobIsBlocked(const ktransjob_t *J, const kpar_t *P);

// Out becomes the text of attribute A of J (empty where the attribute has no value or is
// not shown from records). FAILURE, Out empty, for a null J, and for "AllocNodeList" of a
// record without requirement snapshots.
int KJobTransitionAToString(const ktransjob_t *J, KJobAttrEnum A, std::string &Out);

// Name of the state of J as the queue display shows it: a hold kind ("BatchHold",
// "SystemHold", "UserHold", "Deferred", "Hold") while holds are set; else the state name,
// for a job not finished "Canceling" while a cancelled job waits for its resource manager,
// or "Migrated", "Starting", "Ending" for those sub-states.
std::string KJobTransitionUIState(const ktransjob_t *J);

// TRUE for the states Removed, Completed and Vacated.
bool KJobTransitionIsFinished(const ktransjob_t *J);
