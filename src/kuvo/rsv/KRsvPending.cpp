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
KRSVPENDING int KRsvSetTimeframe(krsv_t *R, KRsvAttrEnum AIndex, KObjectSetModeEnum Mode, long Value,
                     char *EMsg)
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

// Node reservation events are still to come: there is nothing on the nodes to move yet.
KRSVPENDING int KRsvAdjustTimeframe(krsv_t *R)
{
  if (R == nullptr || bmisset(&R->IFlags, krifTemporaryRsv))
    return FAILURE;
  return SUCCESS;
}

// The text form of triggers is still to come: a list shows as empty.
KRSVPENDING int KTListToString(const karray_t *, std::string &Buf)
{
  Buf.clear();
  return SUCCESS;
}

// The reservation table's own unit is still to come; the requested-id test is complete.
KRSVPENDING kbool_t KRsvIsReqRID(const char *RName, const char *RGroup, const char *ReqRID)
{
  if (RName == nullptr || RName[0] == '\0' || ReqRID == nullptr || ReqRID[0] == '\0') {
    KLOG(3, fSTRUCT, klWARNING, "Invalid arguments passed to this function.\n");
    return FALSE;
  }
  if (RGroup != nullptr && RGroup[0] != '\0' && strcmp(RGroup, ReqRID) == 0)
    return TRUE;
  return (strcmp(RName, ReqRID) == 0) ? TRUE : FALSE;
}
