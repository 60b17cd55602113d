// Job placement calls that the reservation adjustments make before their own subsystem
// exists (src/kuvo/rsv/KJobAdjustPending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// Reserves *JP at its earliest feasible start no earlier than EStartTime (0 = now) in
// partition P (null = any) as a reservation of kind RType, without exporting the
// reservation's transition when NoRsvTransition is set; SUCCESS sets the job's Rsv. The
// placement is still to come: FAILURE, nothing reserved.
int KJobReserve(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RType,
                kbool_t NoRsvTransition);
