// Stand-ins of other drivers' functions the peer-scheduler driver calls (include/KMIPending.h).
#include "KMIPending.h"

#include "KUStr.h"

// The Wiki driver's submission is still to come: an interactive job is refused.
int KWikiJobSubmit(const char *, krm_t *, kjob_t **, kbitmap_t *, char *JobID, char *EMsg,
                   KStatusCodeEnum *SC)
{
  if (JobID != nullptr)
    JobID[0] = '\0';
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "interactive jobs cannot be migrated to a peer", KMAX_LINE);
  if (SC != nullptr)
    *SC = kscSysFailure;
  return FAILURE;
}
