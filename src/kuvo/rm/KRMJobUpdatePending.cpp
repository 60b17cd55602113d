// Stand-ins of other subsystems that a job update calls (include/KRMJobUpdatePending.h).
#include "KRMJobUpdatePending.h"

// VM-tracking links are still to come.
int KTrackingJobVerifyVMPtrs(kjob_t *J)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}

// Master containers are still to come: no job has one to create.
int kjob_t::UpdateMasterVC()
{
  return SUCCESS;
}
