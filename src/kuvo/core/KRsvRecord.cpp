// The reservation record's constructor and the reservation table.
#include "kuvo-global.h"

RsvTable KRsvHT;

// Every record counts as an active reservation object from construction until KRsvDestroy
// lowers the count.
krsv_t::krsv_t()
{
  KSched.A[kxoRsv]++;
}
