// Jobs used by the core library before the job subsystem exists.
#include "KJob.h"

#include "KUStr.h"

const char *KJobState[] = {"NONE",     "Idle",    "Starting",  "Running", "Removed",
                           "Completed", "Hold",   "Deferred",  "Vacated", "NotQueued",
                           "Unknown",  "Staging", "Suspended", "Blocked", nullptr};

static_assert(sizeof(KJobState) / sizeof(KJobState[0]) == kjsLAST + 1,
              "KJobState must cover every job state");

// The live-job table is still to come; it is empty until then.
int KJobIterInit(job_iter *Iter)
{
  if (Iter != nullptr)
    Iter->Pos = nullptr;
  return SUCCESS;
}

// The live-job table is still to come; it is empty until then.
int KJobTableIterate(job_iter *, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  return FAILURE;
}
