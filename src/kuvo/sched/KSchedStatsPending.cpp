// Functions of later subsystems that the per-iteration scheduler statistics call already,
// with the least behaviour their callers need (see include/KSchedStatsPending.h).
#include "KSchedStatsPending.h"

#include "KRsvDir.h"
#include "kuvo.h"

// The reservation library registers its statistics update.
int KRsvUpdateStats()
{
  return KRsvDirUpdateStats();
}
