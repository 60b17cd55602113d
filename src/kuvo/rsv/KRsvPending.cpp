// Stand-ins of later parts of the reservation subsystem (include/KRsvPending.h).
#include "KRsvPending.h"

#include <cstdio>
#include <cstring>

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Weak: each definition gives way to the real one when its unit is linked.
#define KRSVPENDING __attribute__((weak))

static int __PendFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s", Text);
  return FAILURE;
}

// The text form of triggers is still to come: a list shows as empty.
KRSVPENDING int KTListToString(const karray_t *, std::string &Buf)
{
  Buf.clear();
  return SUCCESS;
}

// Standing reservation placement is still to come: a reservation cannot be placed yet.
KRSVPENDING int KRsvConfigure(ksrsv_t *, krsv_t *, int, char *EMsg, krsv_t **RP, kbool_t,
                              kbool_t)
{
  if (RP != nullptr)
    *RP = nullptr;
  return __PendFail(EMsg, "reservation configuration is not available");
}
