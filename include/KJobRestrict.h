// Job attributes a job may only have through templates or its QoS: triggers, a minimum
// preemption time, set templates, an infinite wall-clock limit and a job array. The texts
// that templates hang on a job (kjtx_t) are checked and applied here once per new job.
// Main thread only.
#pragma once

struct kjob_t;

// Checks and applies J's restricted attributes. A trigger or minimum preemption time its QoS
// does not allow, or a template that cannot be applied, becomes a message on the job and is
// dropped. FAILURE with the reason in EMsg (may be null, KMAX_LINE bytes) for: a data-staging
// compute job without (valid) template, a trigger text that does not fit once the job's
// variables are substituted, a trigger that does not load, a set template that cannot be
// applied, an infinite wall-clock limit the scheduler does not allow, an array description
// that does not parse. FAILURE for a null J. N.B. steps done before a failure stay done.
int KJobProcessRestrictedAttrs(kjob_t *J, char *EMsg);

// True when J is the compute job of a data-staging workflow (it has stage-in or stage-out
// items); false for a null J.
bool KJobIsDataStagingComputeJob(const kjob_t *J);
