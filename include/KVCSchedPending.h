// Joint scheduling of a container's jobs, which the container actions call already
// (src/kuvo/vm/KVCSchedPending.cpp). Final name and signature; main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Schedules VC's jobs jointly: SUCCESS with *StartDate, SUCCESS with 0 when nothing
// qualified, FAILURE otherwise; Msg always gets a text (except for null arguments).
int KVCGetGuaranteedStartTime(kvc_t *VC, long *StartDate, std::string *Msg);
