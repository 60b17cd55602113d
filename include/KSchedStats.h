// Per-iteration scheduler statistics: the time an iteration covered charged to the global
// statistics (available, busy and dedicated processor-hours, memory), the lowest efficiency
// seen, reservation statistics, node-category usage charged to credentials, and the one-line
// utilisation summary. Main thread only.
#pragma once

#include "kuvo-container.h"

// The active-job table: job name -> borrowed job, filled by the job life cycle. Its item
// count tells whether jobs are active. Main thread only.
extern khash_t KAQ;

// Empties KAQ (start-up state; tests). The jobs are not touched.
void KAQReset();

// Charges the iteration to KStat and the global partition, tracks the minimum efficiency from
// iteration 6 on, updates reservation and node-category statistics and logs the summary
// line. Returns 1.
int KSchedUpdateStats();

// With NodeCatCredEnabled, charges the configured processors of each named node-category
// group's nodes for this iteration to the group's credentials, through a temporary running
// job; the group KSched.TrackIdleJobRsvIndex also counts as reserved processor-hours.
// Returns 1.
int KSchedUpdateNodeCatCredStats();
