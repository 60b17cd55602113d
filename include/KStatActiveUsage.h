// Active job usage: the slice of a running job's consumption charged each time the job is
// (re)entered into the active-job table. The slice runs from the job's last charge (or its
// start) up to now, at most one scheduling interval, so a stretch of time is charged once
// however often the job is entered. Main thread only; records, fairshare windows and the
// job's totals change in place.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// Charges J's slice: dedicated and utilised proc-seconds, memory-seconds, elastic
// proc-seconds and generic-metric loads go to J's own totals and, unless JobOnly is TRUE, to
// the statistics records of the job matrix, the global partition, each requirement's
// partition, J's credentials, its fairshare-tree path and its templates, with the fairshare
// charge (by the global fairshare policy; the job-wide processor-equivalent part once per
// job) added to the current window of their fairshare records. J's active-policy usage is
// re-added once per call (with JobOnly only on the no-processor and empty-slice paths).
// KStat.ActiveJobs counts J unless it is a template. J's UsageChargeTime becomes now when
// a slice was charged. FAILURE for a null job or a job without processors.
int KStatUpdateActiveJobUsage(kjob_t *J, kbool_t JobOnly);

// Charges J's time-weighted usage from its last charge up to Until, a time J was still running
// at that no report charged (the last poll before a simulated job's end when the clock skipped
// it): the figures, records and fairshare windows of KStatUpdateActiveJobUsage with JobOnly
// FALSE, none of the sums taken once per report (active jobs, processor and node counts,
// metric loads, active-policy usage) and no cap of one interval. Nothing when Until is not
// after the last charge; otherwise J's UsageChargeTime becomes Until. FAILURE for a null job,
// a job without processors or an Until past now.
int KStatChargeActiveJobUsageUntil(kjob_t *J, long Until);
