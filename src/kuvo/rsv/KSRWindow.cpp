// The time window of a standing reservation's instance (include/KSRWindow.h).
#include "KSRWindow.h"

#include <ctime>

#include <algorithm>

#include "KLog.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-global.h"

#define KSRW_DAY 86400L
#define KSRW_WEEK 604800L
#define KSRW_MONTH 2592000L
#define KSRW_YEAR 31536000L        // offsets above this are absolute times
#define KSRW_UNENDING 200000000L   // length of an unending instance

// Local daylight-saving flag at T (0 when the local time cannot be computed).
static int __KSRWIsDST(long T)
{
  time_t TT = (time_t)T;
  struct tm Tm {};
  if (localtime_r(&TT, &Tm) == nullptr)
    return 0;
  return (Tm.tm_isdst > 0) ? 1 : 0;
}

int KSRGetAttributes(const ksrsv_t *SR, int DIndex, long *StartTime, long *Duration)
{
  if (SR == nullptr || StartTime == nullptr || Duration == nullptr || DIndex < 0 ||
      DIndex >= KMAX_SRSV_DEPTH)
    return FAILURE;
  const long Now = KSched.Time;
  const long Enable = (long)SR->EnableTime;
  const long BaseTime = (Enable > 0) ? Enable : Now;

  long PeriodStart = 0;
  if (SR->Period != kpInfinity &&
      KUGetPeriodRange(BaseTime, DIndex, SR->Period, &PeriodStart, nullptr, nullptr) == FAILURE)
    return FAILURE;

  long T = PeriodStart;
  if (DIndex == 0)
    T = (Enable > 0) ? std::max(Enable, PeriodStart) : std::max(PeriodStart, Now);
  time_t TT = (time_t)T;
  struct tm Tm {};
  if (localtime_r(&TT, &Tm) == nullptr)
    return FAILURE;
  const long DayTime = Tm.tm_hour * 3600L + Tm.tm_min * 60L + Tm.tm_sec;
  const int WeekDay = Tm.tm_wday;
  const long WeekTime = WeekDay * KSRW_DAY + DayTime;

  long Start = 0;
  long End = 0;
  switch (SR->Period) {
  case kpMinute:
  case kpHour: {
    const long Len = (SR->Period == kpMinute) ? 60L : 3600L;
    Start = (long)SR->StartTime;
    End = (SR->Duration == 0) ? Len : Start + (long)SR->Duration;
    if (PeriodStart + Start < Now)
      return FAILURE;
    break;
  }
  case kpDay: {
    const long WS = (long)SR->WStartTime;
    const long WE = (long)SR->WEndTime;
    Start = (long)SR->StartTime;
    if (Start == 0)
      Start = (WS != 0 && WS / KSRW_DAY == WeekDay) ? WS % KSRW_DAY : 0;
    End = (long)SR->EndTime;
    if (End == 0)
      End = (WE != 0 && WE / KSRW_DAY == WeekDay) ? WE % KSRW_DAY : KSRW_DAY;
    if (DIndex == 0)
      Start = std::max(Start, DayTime);
    if (WE != 0 && WeekTime > WE) {
      KLOG(7, fSTRUCT, klTRACE3, "week reservation %s ends before %ld\n", SR->Name, WeekTime);
      return FAILURE;
    }
    if (DayTime > End) {
      KLOG(7, fSTRUCT, klTRACE3, "day reservation %s ends before %ld\n", SR->Name, DayTime);
      return FAILURE;
    }
    if (bmisset(&SR->Days, WeekDay) == FALSE) {
      KLOG(7, fSTRUCT, klTRACE3, "day reservation %s does not include day %d\n", SR->Name,
           WeekDay);
      return FAILURE;
    }
    break;
  }
  case kpWeek:
    Start = (long)SR->WStartTime;
    End = (SR->WEndTime == 0) ? KSRW_WEEK : (long)SR->WEndTime;
    if (DIndex == 0)
      Start = std::max(Start, WeekTime);
    if (WeekTime > End) {
      KLOG(7, fSTRUCT, klTRACE3, "week reservation %s ends before %ld\n", SR->Name, WeekTime);
      return FAILURE;
    }
    break;
  default:
    // A month, like the unending period, has only its current instance.
    if (SR->Period == kpMonth) {
      Start = (long)SR->WStartTime;
      End = (SR->WEndTime == 0) ? KSRW_MONTH : (long)SR->WEndTime;
      if (DIndex == 0)
        Start = std::max(Start, WeekTime);
    } else {
      Start = 0;
      End = KSRW_UNENDING;
    }
    if (DIndex > 0) {
      KLOG(7, fSTRUCT, klTRACE3, "ignoring infinite srsv %s for period %d\n", SR->Name, DIndex);
      return FAILURE;
    }
    if ((long)SR->StartTime > KSRW_YEAR)
      Start = (long)SR->StartTime;
    if ((long)SR->EndTime > KSRW_YEAR)
      End = (long)SR->EndTime;
    break;
  }

  // Only a calendar period has a wall-clock start to keep; the unending period's offsets are
  // absolute times (or 0, now), which a clock change must not move.
  if (PeriodStart != 0) {
    // The offset counts elapsed seconds; a clock change between the period start and the
    // instance start would move the instance off its wall-clock time.
    const int DSTAtPeriod = __KSRWIsDST(PeriodStart);
    const int DSTAtStart = __KSRWIsDST(PeriodStart + Start);
    if (DSTAtPeriod && !DSTAtStart) {
      Start += 3600;
      End += 3600;
    } else if (!DSTAtPeriod && DSTAtStart) {
      Start -= 3600;
      End -= 3600;
    }
  }

  long WStart = PeriodStart + Start;
  const long WDuration = End - Start;
  if (WStart == 0 && SR->Period == kpInfinity && SR->RollbackOffset > 0)
    WStart = Now;
  const unsigned long WEnd = (unsigned long)(WStart + WDuration);

  for (int I = 0; I < KMAX_SRSV_DEPTH && SR->DisabledTimes[I] != 0; I++) {
    if (SR->DisabledTimes[I] != 1 && SR->DisabledTimes[I] == WEnd)
      return FAILURE;
  }
  for (const krsv_t *R : SR->R) {
    if (R != nullptr && R->EndTime == WEnd && R->AllocTC >= SR->ReqTC)
      return FAILURE;
  }
  *StartTime = WStart;
  *Duration = WDuration;
  return SUCCESS;
}
