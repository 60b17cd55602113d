// The periodic status sweep over reservations and the adaptive state of provisioning
// reservations. Main thread only.
#pragma once

struct krsv_t;

// Checks SR, or every started reservation when SR is null: resolves pending host expressions
// (from the second iteration on), extends ended reservations whose job still runs or whose end
// trigger is active by one resource-manager poll interval, destroys other ended non-job
// reservations (refreshing their standing reservation), releases the reservations of jobs
// that do not run, and notes a started reservation that enables hard policies. N.B. may
// destroy any reservation it checks. Always SUCCESS.
int KRsvCheckStatus(krsv_t *SR);
// On: the sweep finds every reservation by name; off (the default): by name only from the
// first check that may change the table on (tests compare the two).
void KRsvCheckStatusByName(bool On);

// Carries a provisioning reservation's operating system and virtual-machine usage policy to
// the first requirement of its job (R with a job, a required OS, flag PROVISION and a QoS
// flagged PROVISION). Always SUCCESS.
int KRsvCheckAdaptiveState(krsv_t *R);
