// The reservation record's constructor, the reservation table and the global event list.
#include "kuvo-global.h"

RsvTable KRsvHT;
RsvEventList KRE;

// Every record counts as an active reservation object from construction until KRsvDestroy
// lowers the count.
krsv_t::krsv_t()
{
  KSched.A[kxoRsv]++;
}
