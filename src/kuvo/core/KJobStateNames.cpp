// The job state names (include/KJob.h), kept in core where every library reads them.
#include "KJob.h"

#include "KUStr.h"

const char *KJobState[] = {"NONE",     "Idle",    "Starting",  "Running", "Removed",
                           "Completed", "Hold",   "Deferred",  "Vacated", "NotQueued",
                           "Unknown",  "Staging", "Suspended", "Blocked", nullptr};

static_assert(sizeof(KJobState) / sizeof(KJobState[0]) == kjsLAST + 1,
              "KJobState must cover every job state");
