// Stand-ins of other subsystems that job submission calls (include/KUIJobSubmitPending.h).
#include "KUIJobSubmitPending.h"

// The accounting manager is still to come: as without one, every job is accepted.
int KAMJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return (J == nullptr) ? FAILURE : SUCCESS;
}

