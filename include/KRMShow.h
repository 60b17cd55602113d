// The resource-manager diagnostics report: each configured resource manager's state, type and
// servers and, in verbose mode, its configuration, interfaces, reported objects, statistics,
// failures and messages, then the accounting and identity managers' status. Reads the
// resource-manager, scheduler and partition records; the only change it makes is noted below.
// Main thread (the report reads the model without locks).
#pragma once

#include <string>

#include "kuvo-core.h"

struct krm_t;
struct kxml_t;

// With DFormat kfmXML appends a "rm" element named "GLOBAL" and one "rm" element per shown
// resource manager to RE; otherwise empties *Out and writes the text report (FAILURE, nothing
// written, for a null Out). Auth (the requestor) is not used. SpecName (may be null or empty:
// everything) is a name or "TYPE:NAME" with TYPE one of "rm", "am", "id" (any case); an
// unknown name shows no resource manager. DModeBM (KCModeEnum bits, may be null): kcmVerbose
// adds the detailed block and shows the internal queue, kcmVerbose2 the per-function timing.
// N.B. keys are never shown, not even in part.
// N.B. for a PBS-type manager without an absolute submit command while the internal queue is
// active, the text report looks "qsub" up in the path list and stores the result (empty when
// not found) as the manager's SubmitCmd.
int KRMShow(const char *Auth, const char *SpecName, kxml_t *RE, std::string *Out,
            KFormatModeEnum DFormat, kbitmap_t *DModeBM);

// Seconds between a failed manager's state change and its next connection attempt after
// RestoreFailureCount sequential failures: 60 doubled for each failure after the first, held
// at KSched.RMRetryTimeCap (the doubling stops there, so no count overflows it), then raised
// to KSched.MaxRMPollInterval. 0 for a null R or no failure.
long KRMShowRetryDelay(const krm_t *R);
