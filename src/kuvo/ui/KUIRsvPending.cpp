// Stand-ins of the reservation commands (include/KUIRsvPending.h).
#include "KUIRsvPending.h"

#include <cstdio>

// Handing generic-resource types to reservations is still to come.
int KRsvAllocateGResType(krsv_t *R, const char *Type, char *Msg)
{
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "ERROR:  cannot allocate gres type '%s' to rsv %s - not supported\n",
             (Type != nullptr) ? Type : "", (R != nullptr) ? R->Name : "");
  return FAILURE;
}
