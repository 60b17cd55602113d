// Stand-in of the job-check report (include/KUICheckJobPending.h).
#include "KUICheckJobPending.h"

int KUICheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                const char *RsvList, const char *QOSList, const char *NodeName, kbitmap_t *Flags)
{
  // The report itself comes with the job-command services; until then it adds nothing.
  (void)J, (void)Buffer, (void)PLevel, (void)IgnBM, (void)RsvList, (void)QOSList,
      (void)NodeName, (void)Flags;
  return SUCCESS;
}
