// Job time adjustments that the start walltime extension calls before their own unit exists
// (src/kuvo/rsv/KJobTimePending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// Changes J's walltime to at most MaxWallTime and at least MinWallTime (seconds), checking
// for a running job that its nodes stay free, moving its reservation and, with ModifyRM,
// telling its resource manager. EMsg (may be null, 1024 bytes) is emptied first and says why
// on FAILURE. The checks, the reservation move and the resource-manager call are still to
// come: WCLimit becomes MaxWallTime, SUCCESS; FAILURE for a null J or MaxWallTime below 1.
int KJobAdjustWallTime(kjob_t *J, long MinWallTime, long MaxWallTime, kbool_t ModifyRM,
                       kbool_t AllowPreemption, kbool_t FailOnConflict, kbool_t DoIncrIncrease,
                       char *EMsg);
