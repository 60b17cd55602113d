// Reservation groups, names, the counter and time frames (include/KRsvGroup.h).
#include "KRsvGroup.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KRsv.h"
#include "KRsvTable.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Changes the time window of one reservation, makes reservation names that end in a running
// counter, and destroys or lists the reservations that share a group. A window change is worked
// out in local values and written to the record only after the checks have passed, so a refused
// change leaves it as it was. Both group calls walk the reservation table and pick their records
// through __InGroup.
static int __TFFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s", Text);
  return FAILURE;
}

// AIndex picks what stays put: a new end keeps the start, a new start carries the duration along,
// and any other attribute is taken as a change of the duration. With start 1000 and end 5000,
// adding 500 to the start gives S 1500 and D 4000, so the window becomes 1500 to 5500.
int KRsvSetTimeframe(krsv_t *R, KRsvAttrEnum AIndex, KObjectSetModeEnum Mode, long Value,
                     char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr)
    return FAILURE;
  // Signed 64 bits throughout: a decrement past 0 shows as a negative value and is refused.
  const int64_t Start = static_cast<int64_t>(R->StartTime);
  const int64_t End = static_cast<int64_t>(R->EndTime);
  const int64_t V = Value;
  // The new value from Old; false when it does not fit in 64 bits.
  auto Apply = [Mode, V](int64_t Old, int64_t *Out) {
    if (Mode == kAdd)
      return !__builtin_add_overflow(Old, V, Out);
    if (Mode == kDecr)
      return !__builtin_sub_overflow(Old, V, Out);
    *Out = V;
    return true;
  };
  int64_t S = Start;
  int64_t D = 0;
  if (AIndex == kraEndTime) {
    int64_t NewEnd = 0;
    if (V < 0 || !Apply(End, &NewEnd) || NewEnd < Start)
      return __TFFail(EMsg, "ERROR:  invalid endtime specified");
    D = NewEnd - Start;
  } else if (AIndex == kraStartTime) {
    if (!Apply(Start, &S) || S < 0 || S > KRSV_MAX_END)
      return __TFFail(EMsg, "ERROR:  invalid starttime specified");
    // A start of 0 counts as not set: the end then stays fixed and D is what remains from the new
    // start. An end of 0 leaves D at 0, and EndTime is then not written below.
    if (Start != 0 && End != 0)
      D = End - Start;
    else if (Start == 0 && End != 0 && S != 0)
      D = End - S;
    // A start moved past the fixed end would leave the window inverted.
    if (D < 0)
      return __TFFail(EMsg, "ERROR:  duration cannot be negative");
  } else {
    if (!Apply(End - Start, &D) || D < 0)
      return __TFFail(EMsg, "ERROR:  duration cannot be negative");
  }
  // Both are bounded now: S by the end check or KRSV_MAX_END, D by a checked result.
  if (D > INT64_MAX - S)
    D = INT64_MAX - S;
  if (S + D < static_cast<int64_t>(KSched.Time))
    return __TFFail(EMsg,
                    "ERROR:  modification puts reservation endtime in the past (remove reservation?)");
  R->StartTime = static_cast<unsigned long>(S);
  if (D > 0) {
    int64_t NewEnd = (S + D > KRSV_MAX_END) ? KRSV_MAX_END : S + D;
    R->EndTime = static_cast<unsigned long>(NewEnd);
  }
  return SUCCESS;
}

int KRsvCounterIncrement()
{
  KSched.RsvCounter++;
  KSched.idStorage.setID(kirReservationID, KSched.RsvCounter);
  return KSched.RsvCounter;
}

// Base "lic", depth 2 and a counter at 41 give "lic.2.42"; a negative depth is left out. Buf must
// hold KMAX_NAME bytes, and a null Buf returns before the counter moves.
int KRsvGetUID(const char *Base, int DepthIndex, const kacl_t *ACL, char *Buf)
{
  if (Buf == nullptr)
    return FAILURE;
  std::string B;
  if (Base != nullptr && Base[0] != '\0')
    B = Base;
  // Stops at the first named entry of the listed types, since B is then no longer empty; a given
  // Base keeps it from running at all.
  for (const kacl_t *E = ACL; B.empty() && E != nullptr; E = E->Next) {
    switch (E->Type) {
    case kaUser:
    case kaGroup:
    case kaAcct:
    case kaClass:
    case kaQOS:
      if (E->Name != nullptr && E->Name[0] != '\0')
        B = E->Name;
      break;
    default:
      break;
    }
  }
  if (B.empty())
    B = "system";
  if (DepthIndex >= 0)
    B += "." + std::to_string(DepthIndex);
  B += "." + std::to_string(KRsvCounterIncrement());
  KUStrCpy(Buf, B.c_str(), KMAX_NAME);
  return SUCCESS;
}

static bool __InGroup(const krsv_t *R, const char *Group)
{
  return R != nullptr && R->RsvGroup != nullptr && strcmp(R->RsvGroup, Group) == 0;
}

int KRsvDestroyGroup(const char *Group, kbool_t Cancel)
{
  if (Group == nullptr || Group[0] == '\0')
    return FAILURE;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  // Destroying R, or any reservation it takes with it, moves the walk on (rsv_iter).
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE || !__InGroup(R, Group))
      continue;
    if (Cancel == TRUE)
      R->CancelIsPending = TRUE;
    KLOG(9, fSTRUCT, klDEBUG, "removing reservation '%s' in group '%s'\n", R->Name, Group);
    KRsvDestroy(&R, TRUE);
  }
  return SUCCESS;
}

// Out is appended to, not cleared. The result tells of a match even when Buf is null or too small
// for the names, which are joined as "a.1:a.2".
kbool_t KRsvGroupGetList(const char *Group, std::vector<krsv_t *> *Out, char *Buf, int BufSize)
{
  if (Buf != nullptr && BufSize > 0)
    Buf[0] = '\0';
  if (Group == nullptr || Group[0] == '\0')
    return FALSE;
  std::string Names;
  kbool_t Any = FALSE;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE || !__InGroup(R, Group))
      continue;
    Any = TRUE;
    if (Out != nullptr)
      Out->push_back(R);
    if (!Names.empty())
      Names += ':';
    Names += R->Name;
  }
  if (Buf != nullptr && BufSize > 0)
    KUStrCpy(Buf, Names.c_str(), BufSize);
  return Any;
}
