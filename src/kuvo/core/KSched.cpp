// The scheduler record: one process-wide instance, owned by the main thread.
#include "kuvo-global.h"

ksched_t KSched{};

void KSchedReset()
{
  KSched = ksched_t{};
}
