// The time window of a standing reservation's instance at one depth. Main thread only.
#pragma once

struct ksrsv_t;

// SUCCESS when SR needs an instance DIndex periods ahead of the current one: *StartTime gets
// its start (epoch seconds) and *Duration its length. FAILURE, outputs as they were, when
// there is no window at that depth, the window was removed by an administrator
// (DisabledTimes), a full instance already covers it, or an argument is null.
int KSRGetAttributes(const ksrsv_t *SR, int DIndex, long *StartTime, long *Duration);
