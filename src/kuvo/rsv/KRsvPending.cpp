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

// Reservation groups and profiles are still to come; the time frame itself is complete.
KRSVPENDING int KRsvSetTimeframe(krsv_t *R, KRsvAttrEnum AIndex, KObjectSetModeEnum Mode,
                                 long Value, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr)
    return FAILURE;
  long Start = static_cast<long>(R->StartTime);
  long End = static_cast<long>(R->EndTime);
  long S = Start;
  long D = 0;
  if (AIndex == kraEndTime) {
    long NewEnd = (Mode == kAdd) ? End + Value : (Mode == kDecr) ? End - Value : Value;
    if (Value < 0 || NewEnd < Start)
      return __PendFail(EMsg, "ERROR:  invalid endtime specified");
    D = NewEnd - Start;
  } else if (AIndex == kraStartTime) {
    S = (Mode == kAdd) ? Start + Value : (Mode == kDecr) ? Start - Value : Value;
    if (Start != 0 && End != 0)
      D = End - Start;
    else if (Start == 0 && End != 0 && S != 0)
      D = End - S;
  } else {
    long Cur = End - Start;
    D = (Mode == kAdd) ? Cur + Value : (Mode == kDecr) ? Cur - Value : Value;
    if (D < 0)
      return __PendFail(EMsg, "ERROR:  duration cannot be negative");
  }
  if (S + D < KSched.Time)
    return __PendFail(EMsg,
                  "ERROR:  modification puts reservation endtime in the past (remove reservation?)");
  R->StartTime = static_cast<unsigned long>(S);
  if (D > 0)
    R->EndTime = static_cast<unsigned long>(S + D);
  return SUCCESS;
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
