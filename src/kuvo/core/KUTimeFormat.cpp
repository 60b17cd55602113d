// Time formatting: durations, dates and times of day for displays, statistics and resource
// managers. Local time comes from localtime_r/ctime_r in the process's time zone; month and
// day names are the C locale's English ones.
#include "KUTime.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "KUMem.h"
#include "KUStr.h"

// Turns a number of seconds into text, either as a duration or as a local date and time. Durations
// are split by plain division, with KULToTString doing the layout that KULToVTString trims and
// copies. Dates go through __FmtLocalTime, or through KUSNCTime, on which both KULToDString forms
// rest. Several writers take no buffer size, so the caller must provide room for the longest text.
// Nothing is kept between calls except one per-thread buffer in KULToATString.
static constexpr long __FmtDaySecs = 86400;

// Fills the caller's struct, so threads share no result; false when the time has no calendar form,
// such as a year too large for an int.
static bool __FmtLocalTime(long T, struct tm *Tm)
{
  time_t TT = (time_t)T;
  return localtime_r(&TT, Tm) != nullptr;
}

// -- writing times and durations

int KTimeToRMString(long Time, int RMType, char *Buffer, int Size)
{
  if (Buffer == nullptr || Size < 1)
    return FAILURE;
  Buffer[0] = '\0';

  struct tm Tm;
  if (!__FmtLocalTime(Time, &Tm))
    return FAILURE;

  // For 14:07 on 5 March 2024, a nonzero RMType gives 202403051407 and zero gives 2024-03-05
  // 14:07. The full text needs 13 or 17 bytes; a smaller Size cuts it and still returns SUCCESS.
  if (RMType != 0)
    snprintf(Buffer, (size_t)Size, "%04d%02d%02d%02d%02d", Tm.tm_year + 1900, Tm.tm_mon + 1,
             Tm.tm_mday, Tm.tm_hour, Tm.tm_min);
  else
    snprintf(Buffer, (size_t)Size, "%04d-%02d-%02d %02d:%02d", Tm.tm_year + 1900, Tm.tm_mon + 1,
             Tm.tm_mday, Tm.tm_hour, Tm.tm_min);
  return SUCCESS;
}

// Buffer needs 12 bytes. The infinity and whole-day forms keep their leading blanks, while the
// clock form is returned without them.
int KULToTString(long Duration, char *Buffer)
{
  if (Buffer == nullptr)
    return FAILURE;

  if (Duration >= 1000 * __FmtDaySecs) {
    strcpy(Buffer, "  INFINITY");
    return SUCCESS;
  }
  if (Duration < -(1000 * __FmtDaySecs - 1)) {
    strcpy(Buffer, " -INFINITY");
    return SUCCESS;
  }
  // The negative limit is lower because the sign needs a position: 100 days gives "100days" after
  // padding, and -10 days already takes this form.
  if (Duration >= 100 * __FmtDaySecs || Duration <= -10 * __FmtDaySecs) {
    snprintf(Buffer, 12, "  %4lddays", Duration / __FmtDaySecs);
    return SUCCESS;
  }

  // Eleven positions DD:HH:MM:SS; below 100 days (10 when negative) the day count has at most
  // two digits, and a negative duration always leaves a blank among the first four.
  long T = (Duration < 0) ? -Duration : Duration;
  long Days = T / __FmtDaySecs;
  long Hours = (T % __FmtDaySecs) / 3600;
  long Min = (T % 3600) / 60;
  long Sec = T % 60;
  char Out[12];

  memset(Out, ' ', 11);
  Out[11] = '\0';
  if (Days > 0) {
    if (Days >= 10)
      Out[0] = (char)('0' + Days / 10);
    Out[1] = (char)('0' + Days % 10);
    Out[2] = ':';
  }
  // Tests the whole duration, not Hours, so hours after a day count keep two digits: 93600 gives
  // 1:02:00:00, 5400 gives 1:30:00 and 300 gives 00:05:00.
  if (T >= 10 * 3600) {
    Out[3] = (char)('0' + Hours / 10);
    Out[4] = (char)('0' + Hours % 10);
  } else if (T >= 3600) {
    Out[4] = (char)('0' + Hours);
  } else {
    Out[3] = '0';
    Out[4] = '0';
  }
  Out[5] = ':';
  Out[6] = (char)('0' + Min / 10);
  Out[7] = (char)('0' + Min % 10);
  Out[8] = ':';
  Out[9] = (char)('0' + Sec / 10);
  Out[10] = (char)('0' + Sec % 10);

  if (Duration < 0) {
    // Searching from the right puts the sign directly before the first digit: -5400 becomes
    // -1:30:00.
    for (int I = 3; I >= 0; I--) {
      if (Out[I] == ' ') {
        Out[I] = '-';
        break;
      }
    }
  }

  const char *P = Out;
  while (*P == ' ')
    P++;
  strcpy(Buffer, P);
  return SUCCESS;
}

int KULToVTString(long Duration, char **Out)
{
  if (Out == nullptr)
    return FAILURE;

  char Buf[16];
  KULToTString(Duration, Buf);
  const char *P = Buf;
  while (*P == ' ')
    P++;
  if (KUStrDup(Out, P) == FAILURE)
    return FAILURE;
  return SUCCESS;
}

char *KULToTStringSeconds(long Duration, char *Buffer, int Length)
{
  if (Buffer == nullptr || Length <= 10)
    return nullptr;

  if (Duration >= KMAX_TIME - 1)
    KUStrCpy(Buffer, "INFINITY", Length);
  else if (Duration < -(KMAX_TIME - 2))
    KUStrCpy(Buffer, "-INFINITY", Length);
  else
    snprintf(Buffer, (size_t)Length, "%ld", Duration);
  return Buffer;
}

int KUBStringTime(long Duration, char *Buffer)
{
  if (Buffer == nullptr)
    return FAILURE;

  // Three hour positions: keep the text inside its nine characters.
  if (Duration < 0)
    Duration = 0;
  // The cap is 3599999 seconds, shown as 999:59:59; 3725 gives 1:02:05 behind two blanks.
  if (Duration > 1000 * 3600L - 1)
    Duration = 1000 * 3600L - 1;

  int H = (int)(Duration / 3600);
  int M = (int)((Duration % 3600) / 60);
  int S = (int)(Duration % 60);
  snprintf(Buffer, 10, "%3d:%02d:%02d", H % 1000, M % 60, S % 60);
  return SUCCESS;
}

int KULToDString(long Time, char *Buffer)
{
  if (Buffer == nullptr)
    return FAILURE;
  if (KUSNCTime(&Time, Buffer) == FAILURE)
    return FAILURE;
  // Overwrites the terminator KUSNCTime left at 19, so Buffer needs 21 bytes here rather than 20.
  Buffer[19] = '\n';
  Buffer[20] = '\0';
  return SUCCESS;
}

int KULToDString(const long *Time, char *Buffer)
{
  if (Time == nullptr)
    return FAILURE;
  return KULToDString(*Time, Buffer);
}

char *KULToATString(long Time, char *Buffer)
{
  // With a null Buffer, the result lasts only until the same thread's next such call.
  thread_local char Local[64];
  char *Out = (Buffer != nullptr) ? Buffer : Local;

  struct tm Tm;
  if (!__FmtLocalTime(Time, &Tm)) {
    Out[0] = '\0';
    return Out;
  }
  char Text[64];
  snprintf(Text, sizeof(Text), "%02d:%02d:%02d_%02d/%02d", Tm.tm_hour, Tm.tm_min, Tm.tm_sec,
           Tm.tm_mon + 1, Tm.tm_mday);
  KUStrCpy(Out, Text, 15);
  return Out;
}

int KUSNCTime(const long *Time, char *Buffer)
{
  if (Time == nullptr || Buffer == nullptr)
    return FAILURE;

  // ctime_r gives "Www Mmm dd hh:mm:ss yyyy\n" (always English); keep the first 19.
  char Text[64];
  time_t T = (time_t)*Time;
  if (ctime_r(&T, Text) == nullptr || strlen(Text) < 19) {
    Buffer[0] = '\0';
    return FAILURE;
  }
  // Ends after the seconds, dropping the year and newline.
  memcpy(Buffer, Text, 19);
  Buffer[19] = '\0';
  return SUCCESS;
}

int KULToSnapATString(long Time, char *Buffer)
{
  if (Buffer == nullptr)
    return FAILURE;

  struct tm Tm;
  if (!__FmtLocalTime(Time, &Tm)) {
    Buffer[0] = '\0';
    return FAILURE;
  }
  char Text[64];
  snprintf(Text, sizeof(Text), "%04d%02d%02d%02d%02d%02d", Tm.tm_year + 1900, Tm.tm_mon + 1,
           Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec);
  // Fourteen digits plus the terminator for a four-digit year.
  KUStrCpy(Buffer, Text, 15);
  return SUCCESS;
}

