// Time parsing and formatting: the clock (wall clock, or the scheduler's own clock in
// simulation), readers of the time and duration texts of configuration lines, client commands
// and resource managers, the formatters of displays and resource-manager requests, calendar
// periods and the sleep that honours the simulation's time ratio.
//
// Times are epoch seconds in a long, durations are seconds; KMAX_TIME (2,140,000,000) is
// "never" and is answered where a time is unbounded or cannot be read. Calendar work is done
// in the process's local time zone (TZ). Month and day names are the C locale's English ones;
// nothing here changes the process's locale.
#pragma once

#include "kuvo-core.h"

struct ksched_t;
struct timeval;

// -- the clock

// Stores the current time in *Time. With S in simulation mode: under time policy REAL
// S->Time; otherwise ktmInit reads the wall clock, ktmRefresh advances *Time (capped at
// KMAX_TIME) by S->MaxRMPollInterval and any other mode gives S->Time. With S not simulating,
// ktmInternalSchedTime gives S->Time and every other mode the wall clock; without S the wall
// clock. FAILURE only for a null Time.
int KUGetTime(long *Time, KTimeModeEnum Mode, const ksched_t *S);

// The scheduler clock (KSched.Time) read atomically: for threads that read it while the main
// thread moves it (KUGetTime stores it atomically).
long KUSchedClock();

// Waits Microseconds (divided by KSched.TimeRatio when that is above 0), then, with
// AdjustSchedClock TRUE, refreshes KSched.Time (KUGetTime with ktmRefresh). A negative wait
// counts as 0. Always SUCCESS. N.B. main thread only when the clock is adjusted.
int KUSleep(long Microseconds, kbool_t AdjustSchedClock);

// Milliseconds of TV (the current time of day when TV is null), taken from the seconds modulo
// 1,000,000, so the value wraps every 1,000,000 seconds. FAILURE for a null Result.
int KUGetMS(const struct timeval *TV, long *Result);

// -- reading times and durations

// Reads a time or a duration, in seconds: null 0; "INFINITY" KMAX_TIME; "NOW" KSched.Time;
// text with 'T' an ISO 8601 time (KUStringUtcToEpoch); text with '_' or '/' an absolute time
// (KUStringToE); "<n>days" n days; text without ':', '-' and '+' plain seconds (leading
// integer, empty = 0); otherwise [-|+][[[D:]H:]M:]S. An unreadable absolute time gives
// KMAX_TIME; a duration field that is not all digits gives -1. Empty fields between ':' are
// skipped; only the first four fields count. Results beyond KMAX_TIME are cut to KMAX_TIME.
long KUTimeFromString(const char *String);

// Reads an absolute time into *Result (KMAX_TIME until a time is found): "NOW"; "<x>+<duration>"
// now plus the duration; a leading integer above 23 with no ':', '/' or '_' as epoch seconds;
// otherwise HH[:MM[:SS]][_MM/DD[/YY]] or MM/DD[/YY] in local time, where fields not given keep
// today's date and the current hour, minutes and seconds 00. Two-digit years <= 96 are 20YY,
// 97 to 1899 mean 1900 plus the value. Bad text logs KWM_INVALID_TIME_STRING or KWM_EPOCH_FAIL
// and gives FAILURE. With IsCanonical FALSE an all-digit text (with an optional ".SS") is read
// as the compact form of KUGetRMTime instead.
int KUStringToE(const char *String, long *Result, kbool_t IsCanonical);

// Reads an ISO 8601 time with a zone, "YYYY-MM-DDThh:mm:ss" followed by a numeric offset
// (+hhmm, +hh:mm) or 'Z', and nothing else. FAILURE leaves *Result as it was.
int KUStringUtcToEpoch(const char *String, long *Result);

// Reads the compact form [[[[CC]YY]MM]DD]hhmm[.SS] of job execution times as
// KUCompactTimeRead does (include/KUTimeRead.h: a field the calendar does not have fails too);
// RMType (KRMTypeEnum) is not consulted. *Result is 0 on FAILURE.
int KUGetRMTime(const char *String, int RMType, long *Result);

// -- writing times and durations

// Writes Time as local YYYYMMDDhhmm for a resource manager of type RMType (KRMTypeEnum), or
// as "YYYY-MM-DD hh:mm" for type 0 (none). FAILURE for a null Buffer or a Size below 1.
int KTimeToRMString(long Time, int RMType, char *Buffer, int Size);

// Writes Duration as [[D]D:][H]H:MM:SS (leading blanks removed, "-" before a negative one);
// from 100 days (or below -10 days) "  %4ddays", from 1000 days "  INFINITY" (and below
// -999 days " -INFINITY"), both forms keeping their blanks. Buffer: at least 12 bytes.
// FAILURE for a null Buffer.
int KULToTString(long Duration, char *Buffer);

// Puts a tracked heap copy of the KULToTString text, leading blanks removed, into *Out (which
// KUStrDup replaces; free with KUFree). FAILURE for a null Out or a failed copy.
int KULToVTString(long Duration, char **Out);

// Writes Duration as plain seconds ("%ld"), "INFINITY" from 2,139,999,999 or "-INFINITY"
// below -2,139,999,998, cut to Length bytes. Returns Buffer, or null when Buffer is null or
// Length is 10 or less.
char *KULToTStringSeconds(long Duration, char *Buffer, int Length);

// Writes Duration as HHH:MM:SS with the hours right-aligned in three positions (for example
// "  5:07:09"). Buffer: at least 10 bytes. A negative duration is written as 0 and one of
// 1000 hours or more as 999:59:59, so the text always fits. FAILURE for a null Buffer.
int KUBStringTime(long Duration, char *Buffer);

// Writes the local date and time of day as "Www Mmm dd hh:mm:ss" and a line feed (the year is
// left out). Buffer: at least 21 bytes. The pointer form gives FAILURE for a null Time.
// N.B. a literal 0 as Time is ambiguous between the two forms; pass a long variable.
int KULToDString(long Time, char *Buffer);
int KULToDString(const long *Time, char *Buffer);

// Writes the local time as "hh:mm:ss_MM/DD" into Buffer (at least 15 bytes), or into a
// per-thread 64-byte buffer when Buffer is null (valid until the thread's next such call).
// Returns the buffer written.
char *KULToATString(long Time, char *Buffer);

// As KULToDString without the line feed. Buffer: at least 20 bytes. FAILURE for a null
// argument.
int KUSNCTime(const long *Time, char *Buffer);

// Writes the local time as YYYYMMDDhhmmss. Buffer: at least 15 bytes. FAILURE for a null
// Buffer.
int KULToSnapATString(long Time, char *Buffer);

// -- calendar

// Days in Month (1 to 12) of Year (Gregorian leap rule); 31 for a month out of range.
int KUCalcDaysInMonth(int Month, int Year);

// The calendar period of type PeriodType holding BaseTime, moved on by DIndex periods, in local
// time: the minute, the hour, the day (from midnight), the week (from Sunday midnight) or the
// month (from the first at midnight); any other type is the whole of time (start 0, end
// KMAX_TIME). *PIndex is the base time's minute, hour, weekday (0 = Sunday), weekday, or day of
// the month minus 1 (0 for other types). Start is at least 0 and End at most KMAX_TIME. Each
// output may be null; all are cleared first. FAILURE when the local time cannot be computed.
int KUGetPeriodRange(long BaseTime, int DIndex, KCalPeriodEnum PeriodType, long *PeriodStart,
                     long *PeriodEnd, int *PIndex);

// The start of the Duration-second interval holding Time, counting intervals from local
// midnight of Time's day. N.B. Duration must be positive; otherwise nothing is computed, the
// refusal is logged and 0 is returned.
long KUGetStarttime(long Duration, long Time);

// -- small helpers

// TRUE when every character of String is a decimal digit ("" counts as numeric); FALSE for
// null.
bool KUIsOnlyNumeric(const char *String);
