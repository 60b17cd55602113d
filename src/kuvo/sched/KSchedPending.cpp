// Stand-ins for functions of later subsystems that the scheduler record's units call.
#include "KSchedPending.h"


#include "kuvo.h"

int KTJobAdd(const char * /* TName */, kjob_t **TP)
{
  // Job templates come with the template table; until then there is none.
  if (TP != nullptr)
    *TP = nullptr;
  return FAILURE;
}
