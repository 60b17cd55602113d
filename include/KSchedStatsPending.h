// Functions of later subsystems (reservations, usage statistics) that the per-iteration
// scheduler statistics call already (KSchedStatsPending.cpp). Each gives the least
// behaviour its callers need until its own subsystem replaces it.
#pragma once

struct kjob_t;

// Updates the reservation statistics of the iteration.
int KRsvUpdateStats();

// Charges the running job J's usage for the current iteration to its credentials; sets the
// job's dedicated and used processor-seconds of the iteration.
int KStatUpdateActiveJobUsage(kjob_t *J);
