// Jobs used by the core library before the job subsystem exists.
#include "KJob.h"

#include "KUStr.h"

const char *KJobState[] = {"NONE",     "Idle",    "Starting",  "Running", "Removed",
                           "Completed", "Hold",   "Deferred",  "Vacated", "NotQueued",
                           "Unknown",  "Staging", "Suspended", "Blocked", nullptr};

static_assert(sizeof(KJobState) / sizeof(KJobState[0]) == kjsLAST + 1,
              "KJobState must cover every job state");

// The resource manager's job id forms and default domain are still to come: every form is
// the job's id as it stands.
int KJobGetName(const kjob_t *J, const char *SpecName, const krm_t *, char *Buf, int BufSize,
                KJobNameEnum)
{
  if (Buf == nullptr || BufSize < 1)
    return FAILURE;
  Buf[0] = '\0';

  const char *Name = (J != nullptr) ? J->Name : SpecName;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  return KUStrCpy(Buf, Name, BufSize);
}
