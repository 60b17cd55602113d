// Functions of later subsystems that the per-iteration scheduler statistics call already,
// with the least behaviour their callers need (see include/KSchedStatsPending.h).
#include "KSchedStatsPending.h"

#include "kuvo.h"

// Reservation statistics are still to come: nothing to update.
int KRsvUpdateStats()
{
  return SUCCESS;
}

// Credential usage statistics are still to come: nothing is charged.
int KStatUpdateActiveJobUsage(kjob_t *J)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}
