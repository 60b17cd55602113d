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

// Standing reservations are still to come: a reservation cannot be reconfigured yet.
KRSVPENDING int KRsvConfigure(ksrsv_t *, krsv_t *, int, char *Msg, krsv_t **ROut)
{
  if (ROut != nullptr)
    *ROut = nullptr;
  return __PendFail(Msg, "reservation configuration is not available");
}

// Standing reservations are still to come: no node list is built from an expression yet.
KRSVPENDING int KRsvCreateNL(knl_t *, const char *, int, int, const kcres_t *, char *EMsg)
{
  return __PendFail(EMsg, "node lists from host expressions are not available");
}
