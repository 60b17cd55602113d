// Functions of later subsystems (reservations) that the per-iteration
// scheduler statistics call already (KSchedStatsPending.cpp). Each gives the least
// behaviour its callers need until its own subsystem replaces it.
#pragma once

// Updates the reservation statistics of the iteration.
int KRsvUpdateStats();
