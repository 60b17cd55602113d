// The reset of what the job spool files and the submit journal fill: the job library's
// live and completed tables, the job-action queue, the resource-manager registrations and
// the spool files written so far. Main thread only.
#pragma once

// Empties the job tables and the job-action queue, forgets the resource-manager
// registrations (KRMDirReset) and the spool files written (tests start from this default).
void KCPSpoolReset();
