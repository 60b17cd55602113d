// Time parsing: the clock and sleep, the readers of time and duration texts, and calendar
// periods. Calendar work uses localtime_r/mktime in the process's time zone; nothing here
// touches the process's locale. The formatters are in KUTimeFormat.cpp.
#include "KUTime.h"
#include "KUTimeRead.h"

#include <sys/select.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "KLog.h"
#include "KMessages.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KCalPeriodType[] = {"[NONE]", "MINUTE",  "HOUR", "DAY",      "WEEK",
                                "MONTH",  "QUARTER", "YEAR", "INFINITY", nullptr};

const char *KTimePolicy[] = {"[NONE]", "REAL", nullptr};

const int KMonthLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static_assert(sizeof(KCalPeriodType) / sizeof(KCalPeriodType[0]) == kpLAST + 1,
              "KCalPeriodType must cover every period");
static_assert(sizeof(KTimePolicy) / sizeof(KTimePolicy[0]) == ktpLAST + 1,
              "KTimePolicy must cover every policy");

namespace {

// How the reader of time texts failed; the public reader only reports the value.
enum __TimeReadEnum { ktrOK = 0, ktrBadDuration, ktrBadAbsolute };

constexpr long __DaySecs = 86400;

} // namespace

static bool __IsDigits(std::string_view S)
{
  for (char C : S)
    if (C < '0' || C > '9')
      return false;
  return true;
}

// Value of a run of digits; a value too large for a long (or above Cap) reads as Cap.
static long __DigitsValue(std::string_view S, long Cap)
{
  long V = 0;
  auto R = std::from_chars(S.data(), S.data() + S.size(), V);
  if (R.ec == std::errc::result_out_of_range || V > Cap)
    return Cap;
  return V;
}

static long __CapTime(long T)
{
  if (T > KMAX_TIME)
    return KMAX_TIME;
  if (T < -KMAX_TIME)
    return -KMAX_TIME;
  return T;
}

static bool __LocalTime(long T, struct tm *Tm)
{
  time_t TT = (time_t)T;
  return localtime_r(&TT, Tm) != nullptr;
}

static long __WallClock()
{
  return (long)time(nullptr);
}

static void __LogEpochFail(const char *Text)
{
  int Err = errno;
  char EBuf[128];
  const char *EText = strerror_r(Err, EBuf, sizeof(EBuf));
  KLOGEVENT(KWM_EPOCH_FAIL, Text, Err, EText);
}

// Reads [-|+]field[:field...] read from the right as seconds, minutes, hours and days. Empty
// fields are skipped. A field that is not all digits, or a fifth field (no unit is above the
// day: "1:00:00:00:00" is no duration), gives -1 and FAILURE; no field at all gives 0.
static int __ReadDuration(const char *String, long *Value)
{
  static const long Mult[4] = {1, 60, 3600, __DaySecs};
  const char *P = String;
  bool IsNeg = false;

  if (*P == '-') {
    IsNeg = true;
    P++;
  } else if (*P == '+') {
    P++;
  }

  long F[4];
  int N = 0;
  while (*P != '\0') {
    if (*P == ':') {
      P++;
      continue;
    }
    if (N == 4) {
      *Value = -1;
      return FAILURE;
    }
    const char *E = strchr(P, ':');
    if (E == nullptr)
      E = P + strlen(P);
    std::string_view Field(P, (size_t)(E - P));
    if (!__IsDigits(Field)) {
      *Value = -1;
      return FAILURE;
    }
    F[N++] = __DigitsValue(Field, KMAX_TIME);
    P = E;
  }

  // Each field is at most KMAX_TIME, so the sum cannot overflow before it is capped.
  long Total = 0;
  for (int I = 0; I < N; I++)
    Total += F[N - 1 - I] * Mult[I];
  Total = __CapTime(Total);
  *Value = IsNeg ? -Total : Total;
  return SUCCESS;
}

// The reading of KUTimeFromString, telling the caller which form failed.
static __TimeReadEnum __TimeFromString(const char *String, long *Value)
{
  if (String == nullptr) {
    *Value = 0;
    return ktrOK;
  }
  if (!strcmp(String, "INFINITY")) {
    *Value = KMAX_TIME;
    return ktrOK;
  }
  if (!strcmp(String, "NOW")) {
    *Value = KSched.Time;
    return ktrOK;
  }
  if (strchr(String, 'T') != nullptr) {
    if (KUStringUtcToEpoch(String, Value) == FAILURE) {
      *Value = KMAX_TIME;
      return ktrBadAbsolute;
    }
    return ktrOK;
  }
  if (strchr(String, '_') != nullptr || strchr(String, '/') != nullptr) {
    if (KUStringToE(String, Value, TRUE) == FAILURE) {
      *Value = KMAX_TIME;
      return ktrBadAbsolute;
    }
    return ktrOK;
  }
  if (strstr(String, "days") != nullptr) {
    long Days = strtol(String, nullptr, 10);
    if (Days > KMAX_TIME / __DaySecs)
      *Value = KMAX_TIME;
    else if (Days < -KMAX_TIME / __DaySecs)
      *Value = -KMAX_TIME;
    else
      *Value = Days * __DaySecs;
    return ktrOK;
  }
  if (strpbrk(String, ":-+") == nullptr) {
    *Value = __CapTime(strtol(String, nullptr, 10));
    return ktrOK;
  }
  return __ReadDuration(String, Value) == SUCCESS ? ktrOK : ktrBadDuration;
}

// Splits Text at any of Delims, skipping empty fields; at most Max fields. Returns the number
// of fields, or -1 when there are more than Max.
static int __Fields(std::string_view Text, const char *Delims, std::string_view *Out, int Max)
{
  int N = 0;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find_first_of(Delims, Pos);
    if (End == std::string_view::npos)
      End = Text.size();
    if (End > Pos) {
      if (N == Max)
        return -1;
      Out[N++] = Text.substr(Pos, End - Pos);
    }
    Pos = End + 1;
  }
  return N;
}

// The canonical date and time of day of KUStringToE: HH[:MM[:SS]][_MM/DD[/YY]] or MM/DD[/YY].
static int __ReadDateTime(const char *String, long Now, long *Result)
{
  std::string_view S(String);
  std::string_view TimePart, DatePart;
  size_t US = S.find('_');

  if (S.empty()) {
    KLOGEVENT(KWM_INVALID_TIME_STRING, String);
    return FAILURE;
  }

  if (US != std::string_view::npos) {
    TimePart = S.substr(0, US);
    DatePart = S.substr(US + 1);
  } else if (S.find('/') != std::string_view::npos) {
    DatePart = S;
  } else {
    TimePart = S;
  }

  std::string_view TF[3], DF[3];
  int TN = (TimePart.find_first_not_of("0123456789:") == std::string_view::npos)
             ? __Fields(TimePart, ":", TF, 3)
             : -1;
  int DN = (DatePart.find_first_not_of("0123456789/") == std::string_view::npos)
             ? __Fields(DatePart, "/", DF, 3)
             : -1;
  if (TN < 0 || DN < 0) {
    KLOGEVENT(KWM_INVALID_TIME_STRING, String);
    return FAILURE;
  }

  struct tm Tm;
  if (!__LocalTime(Now, &Tm)) {
    __LogEpochFail(String);
    return FAILURE;
  }

  // Fields not given: today's date and the current hour, minutes and seconds 0.
  long Value[6] = {Tm.tm_hour, 0, 0, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_year + 1900L};
  for (int I = 0; I < TN; I++)
    Value[I] = __DigitsValue(TF[I], KMAX_TIME);
  for (int I = 0; I < DN; I++)
    Value[3 + I] = __DigitsValue(DF[I], KMAX_TIME);
  if (DN == 3) {
    if (Value[5] <= 96)
      Value[5] += 2000;
    else if (Value[5] < 1900)
      Value[5] += 1900;
  }

  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "%02ld:%02ld:%02ld %02ld/%02ld/%ld %s", Value[0], Value[1],
           Value[2], Value[3], Value[4], Value[5], Tm.tm_zone != nullptr ? Tm.tm_zone : "");

  if (Value[2] > 59 || Value[1] > 59 || Value[0] > 23 || Value[3] > 12 || Value[4] > 31 ||
      Value[5] > 2097) {
    KLOGEVENT(KWM_INVALID_TIME_STRING, Text);
    return FAILURE;
  }

  struct tm Want = {};
  Want.tm_hour = (int)Value[0];
  Want.tm_min = (int)Value[1];
  Want.tm_sec = (int)Value[2];
  Want.tm_mon = (int)Value[3] - 1;
  Want.tm_mday = (int)Value[4];
  Want.tm_year = (int)Value[5] - 1900;
  Want.tm_isdst = -1;
  errno = 0;
  time_t T = mktime(&Want);
  if (T == (time_t)-1 && errno != 0) {
    __LogEpochFail(Text);
    return FAILURE;
  }
  *Result = (long)T;
  return SUCCESS;
}

// TRUE for the compact job-time form: digits with at most one '.' followed by digits.
static bool __IsCompactTime(const char *String)
{
  std::string_view S(String);
  size_t Dot = S.find('.');
  if (Dot == std::string_view::npos)
    return !S.empty() && __IsDigits(S);
  return Dot > 0 && Dot + 1 < S.size() && __IsDigits(S.substr(0, Dot)) &&
         __IsDigits(S.substr(Dot + 1));
}

// Seconds since local midnight as the calendar fields count them (a daylight-saving change
// that day makes this differ from the elapsed seconds by an hour; see __FixDST).
static long __SinceMidnight(const struct tm *Tm)
{
  return Tm->tm_hour * 3600L + Tm->tm_min * 60L + Tm->tm_sec;
}

// A day or week start moved off midnight by a daylight-saving change lands at 23:00 or 01:00;
// put it back on midnight.
static long __FixDST(long Start)
{
  struct tm Tm;
  if (!__LocalTime(Start, &Tm))
    return Start;
  if (Tm.tm_hour == 23)
    return Start + 3600;
  if (Tm.tm_hour == 1)
    return Start - 3600;
  return Start;
}

// Local midnight of the first day of month Month (0-based, may be out of 0..11) of Year
// (years since 1900).
static bool __MonthStart(long Year, long Month, long *Start)
{
  Year += Month / 12;
  Month %= 12;
  if (Month < 0) {
    Month += 12;
    Year -= 1;
  }
  struct tm Tm = {};
  Tm.tm_year = (int)Year;
  Tm.tm_mon = (int)Month;
  Tm.tm_mday = 1;
  Tm.tm_isdst = -1;
  errno = 0;
  time_t T = mktime(&Tm);
  if (T == (time_t)-1 && errno != 0)
    return false;
  *Start = (long)T;
  return true;
}

// -- the clock

// The scheduler clock is written by the main thread and read by the intake threads (time
// stamps of replies): the store is atomic so no reader sees a torn or stale-cached value.
static void __KUStoreTime(long *Time, long Value)
{
  std::atomic_ref<long>(*Time).store(Value, std::memory_order_relaxed);
}

long KUSchedClock()
{
  return std::atomic_ref<long>(KSched.Time).load(std::memory_order_relaxed);
}

int KUGetTime(long *Time, KTimeModeEnum Mode, const ksched_t *S)
{
  if (Time == nullptr)
    return FAILURE;

  if (S == nullptr) {
    __KUStoreTime(Time, __WallClock());
    return SUCCESS;
  }

  if (S->Mode == ksmSim) {
    if (S->TimePolicy == ktpReal)
      __KUStoreTime(Time, S->Time);
    else if (Mode == ktmInit)
      __KUStoreTime(Time, __WallClock());
    else if (Mode == ktmRefresh)
      __KUStoreTime(Time, (*Time > KMAX_TIME ? KMAX_TIME : *Time) + S->MaxRMPollInterval);
    else
      __KUStoreTime(Time, S->Time);
    return SUCCESS;
  }

  __KUStoreTime(Time, (Mode == ktmInternalSchedTime) ? S->Time : __WallClock());
  return SUCCESS;
}

int KUSleep(long Microseconds, kbool_t AdjustSchedClock)
{
  if (Microseconds < 0)
    Microseconds = 0;

  long Sec = Microseconds / 1000000;
  long USec = Microseconds % 1000000;

  if (KSched.TimeRatio > 0) {
    // Each part is divided and truncated on its own; a ratio below 1 can push the
    // microseconds past a second, which select refuses, so carry them over.
    double DS = (double)Sec / KSched.TimeRatio;
    double DU = (double)USec / KSched.TimeRatio;
    Sec = (DS > KMAX_TIME) ? KMAX_TIME : (long)DS;
    if (DU > KMAX_TIME)
      DU = KMAX_TIME;
    USec = (long)DU;
    Sec += USec / 1000000;
    USec %= 1000000;
  }

  struct timeval TV;
  TV.tv_sec = Sec;
  TV.tv_usec = USec;
  select(0, nullptr, nullptr, nullptr, &TV);

  if (AdjustSchedClock == TRUE)
    KUGetTime(&KSched.Time, ktmRefresh, &KSched);

  return SUCCESS;
}

int KUGetMS(const struct timeval *TV, long *Result)
{
  if (Result == nullptr)
    return FAILURE;

  struct timeval Now;
  if (TV == nullptr) {
    gettimeofday(&Now, nullptr);
    TV = &Now;
  }
  *Result = (long)(TV->tv_sec % 1000000) * 1000 + (long)TV->tv_usec / 1000;
  return SUCCESS;
}

// -- reading times and durations

long KUTimeFromString(const char *String)
{
  KLOG(4, fCONFIG, klTRACE1, "%s(%s)\n", __func__, String);

  long Value = 0;
  __TimeFromString(String, &Value);

  KLOG(5, fCONFIG, klTRACE2, "%s: '%s' is %ld\n", __func__, String, Value);
  return Value;
}

int KUDurationFromString(const char *String, long *Result)
{
  if (String == nullptr || Result == nullptr || String[0] < '0' || String[0] > '9')
    return FAILURE;
  long V = 0;
  if (__ReadDuration(String, &V) == FAILURE || V < 0)
    return FAILURE;
  *Result = V;
  return SUCCESS;
}

int KUStringToE(const char *String, long *Result, kbool_t IsCanonical)
{
  if (Result == nullptr)
    return FAILURE;
  *Result = KMAX_TIME;
  if (String == nullptr)
    return FAILURE;

  long Now = 0;
  KUGetTime(&Now, ktmInternalSchedTime, &KSched);

  if (!strcmp(String, "NOW")) {
    *Result = Now;
    return SUCCESS;
  }

  if (IsCanonical != TRUE && __IsCompactTime(String)) {
    long T = 0;
    if (KUGetRMTime(String, 0, &T) == FAILURE)
      return FAILURE;
    *Result = T;
    return SUCCESS;
  }

  if (const char *Plus = strchr(String, '+')) {
    long Offset = 0;
    if (__TimeFromString(Plus + 1, &Offset) != ktrOK) {
      // An unreadable offset must not pass for a time near now.
      KLOGEVENT(KWM_INVALID_TIME_STRING, String);
      return FAILURE;
    }
    *Result = __CapTime(Now + Offset);
    return SUCCESS;
  }

  if (strpbrk(String, ":/_") == nullptr && String[0] != '\0' && __IsDigits(String)) {
    long Epoch = __DigitsValue(String, KMAX_TIME);
    if (Epoch > 23) {
      *Result = Epoch;
      return SUCCESS;
    }
  }

  return __ReadDateTime(String, Now, Result);
}

int KUStringUtcToEpoch(const char *String, long *Result)
{
  if (String == nullptr || Result == nullptr)
    return FAILURE;

  struct tm Tm = {};
  long Offset = 0;
  const char *End = strptime(String, "%Y-%m-%dT%H:%M:%S%z", &Tm);
  if (End != nullptr) {
    if (*End != '\0')
      return FAILURE;
    Offset = Tm.tm_gmtoff;
  } else {
    Tm = {};
    End = strptime(String, "%Y-%m-%dT%H:%M:%SZ", &Tm);
    if (End == nullptr || *End != '\0')
      return FAILURE;
  }

  // The fields are wall-clock time at the given offset; reading them as UTC and removing the
  // offset gives the instant without passing through the local zone's daylight-saving gaps.
  *Result = (long)timegm(&Tm) - Offset;
  return SUCCESS;
}

int KUGetRMTime(const char *String, int RMType, long *Result)
{
  (void)RMType;
  return KUCompactTimeRead(String, Result, nullptr);
}

int KUCompactTimeRead(const char *String, long *Result, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Result != nullptr)
    *Result = 0;
  if (String == nullptr || String[0] == '\0' || Result == nullptr)
    return FAILURE;
  if (!__IsCompactTime(String)) {
    KLOGEVENT(KWM_INVALID_TIME_STRING, String);
    return FAILURE;
  }

  struct tm Tm;
  if (!__LocalTime(KSched.Time, &Tm)) {
    __LogEpochFail(String);
    return FAILURE;
  }

  // Every field given must be one the calendar has: mktime would roll minute 99 into the next
  // hour, month 13 into the next year, and so on, and the job would wait for a time the
  // submitter never asked for.
  auto Refuse = [&](const char *What, long V, long Lo, long Hi) {
    KLOGEVENT(KWM_INVALID_TIME_STRING, String);
    KUEMsg(EMsg, "%s %ld is not %ld to %ld", What, V, Lo, Hi);
    return FAILURE;
  };

  std::string_view S(String);
  size_t Dot = S.find('.');
  if (Dot != std::string_view::npos) {
    std::string_view Sec = S.substr(Dot + 1);
    if (Sec.size() != 2) {
      KLOGEVENT(KWM_INVALID_TIME_STRING, String);
      KUEMsg(EMsg, "seconds '%.*s' are not two digits", (int)Sec.size(), Sec.data());
      return FAILURE;
    }
    const long V = __DigitsValue(Sec, 99);
    if (V > 59)
      return Refuse("second", V, 0, 59);
    Tm.tm_sec = (int)V;
    S = S.substr(0, Dot);
  }
  if (S.size() > 12) {
    KLOGEVENT(KWM_INVALID_TIME_STRING, String);
    KUEMsg(EMsg, "more than [[CC]YY]MMDDhhmm[.SS] digits");
    return FAILURE;
  }

  // Pairs of digits from the right: minutes, hours, day, month, year, century.
  long V[6] = {Tm.tm_min, Tm.tm_hour, Tm.tm_mday, Tm.tm_mon + 1L, Tm.tm_year % 100L, 20};
  bool Given[6] = {};
  for (int I = 0; I < 6 && S.size() >= 2; I++) {
    V[I] = (S[S.size() - 2] - '0') * 10 + (S[S.size() - 1] - '0');
    Given[I] = true;
    S.remove_suffix(2);
  }
  const long Year = (Given[4] || Given[5]) ? V[5] * 100 + V[4] : Tm.tm_year + 1900L;
  if (V[0] > 59)
    return Refuse("minute", V[0], 0, 59);
  if (V[1] > 23)
    return Refuse("hour", V[1], 0, 23);
  if (V[3] < 1 || V[3] > 12)
    return Refuse("month", V[3], 1, 12);
  const long Days = KUCalcDaysInMonth((int)V[3], (int)Year);
  if (V[2] < 1 || V[2] > Days)
    return Refuse("day", V[2], 1, Days);

  Tm.tm_min = (int)V[0];
  Tm.tm_hour = (int)V[1];
  Tm.tm_mday = (int)V[2];
  Tm.tm_mon = (int)V[3] - 1;
  Tm.tm_year = (int)(Year - 1900);
  Tm.tm_isdst = -1;
  errno = 0;
  time_t T = mktime(&Tm);
  if (T == (time_t)-1 && errno != 0) {
    __LogEpochFail(String);
    return FAILURE;
  }
  *Result = (long)T;
  return SUCCESS;
}

// -- calendar

int KUCalcDaysInMonth(int Month, int Year)
{
  switch (Month) {
  case 4:
  case 6:
  case 9:
  case 11:
    return 30;
  case 2:
    return ((Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0) ? 29 : 28;
  default:
    return 31;
  }
}

int KUGetPeriodRange(long BaseTime, int DIndex, KCalPeriodEnum PeriodType, long *PeriodStart,
                     long *PeriodEnd, int *PIndex)
{
  if (PeriodStart != nullptr)
    *PeriodStart = 0;
  if (PeriodEnd != nullptr)
    *PeriodEnd = 0;
  if (PIndex != nullptr)
    *PIndex = 0;

  struct tm Tm;
  if (!__LocalTime(BaseTime, &Tm))
    return FAILURE;

  long Start = 0;
  long Length = KMAX_TIME;
  int Index = 0;

  switch (PeriodType) {
  case kpMinute:
    Start = BaseTime - Tm.tm_sec + DIndex * 60L;
    Length = 60;
    Index = Tm.tm_min;
    break;
  case kpHour:
    Start = BaseTime - (Tm.tm_min * 60L + Tm.tm_sec) + DIndex * 3600L;
    Length = 3600;
    Index = Tm.tm_hour;
    break;
  case kpDay:
    Start = __FixDST(BaseTime - __SinceMidnight(&Tm) + DIndex * __DaySecs);
    Length = __DaySecs;
    Index = Tm.tm_wday;
    break;
  case kpWeek:
    Start = __FixDST(BaseTime - __SinceMidnight(&Tm) - Tm.tm_wday * __DaySecs +
                     DIndex * 7 * __DaySecs);
    Length = 7 * __DaySecs;
    Index = Tm.tm_wday;
    break;
  case kpMonth: {
    // Month boundaries come from the calendar, so a step lands on the first of the target
    // month whatever the lengths of the months between.
    long Step = DIndex;
    if (Step > 100000)
      Step = 100000;
    else if (Step < -100000)
      Step = -100000;
    long End = 0;
    if (!__MonthStart(Tm.tm_year, Tm.tm_mon + Step, &Start) ||
        !__MonthStart(Tm.tm_year, Tm.tm_mon + Step + 1, &End))
      return FAILURE;
    Length = End - Start;
    Index = Tm.tm_mday - 1;
    break;
  }
  default:
    // Quarters, years and the unbounded period: the whole of time.
    break;
  }

  if (Start < 0)
    Start = 0;
  long End = Start + Length;
  if (End > KMAX_TIME)
    End = KMAX_TIME;
  if (End < 0)
    End = 0;

  if (PeriodStart != nullptr)
    *PeriodStart = Start;
  if (PeriodEnd != nullptr)
    *PeriodEnd = End;
  if (PIndex != nullptr)
    *PIndex = Index;
  return SUCCESS;
}

long KUGetStarttime(long Duration, long Time)
{
  if (Duration <= 0) {
    KLOG(1, fCORE, klERROR, "%s: interval length %ld is not positive\n", __func__, Duration);
    return 0;
  }

  long Midnight = 0;
  if (KUGetPeriodRange(Time, 0, kpDay, &Midnight, nullptr, nullptr) == FAILURE)
    return 0;
  if (Time < Midnight)
    return Midnight;

  // The last of Midnight, Midnight + Duration, ... that is not after Time.
  return Midnight + ((Time - Midnight) / Duration) * Duration;
}

// -- small helpers

bool KUIsOnlyNumeric(const char *String)
{
  if (String == nullptr)
    return false;
  return __IsDigits(String);
}
