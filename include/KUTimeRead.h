#pragma once
// Strict readers of the times and durations users give: a text that is not wholly the form
// asked for is refused, never read as far as it goes. Defined in KUTimeParse.cpp.

// Reads a duration written as [[[DD:]HH:]MM:]SS, every field digits only (no sign, unit or
// word: "abc", "5m", "-60" and "1:xx" are refused), into *Result in seconds (capped at
// KMAX_TIME). FAILURE leaves *Result as it was.
int KUDurationFromString(const char *String, long *Result);

// Reads the compact form [[[[CC]YY]MM]DD]hhmm[.SS] of job execution times: pairs of digits
// from the right are minutes, hours, day, month, year (20YY) and century; fields not given
// keep the local values of KSched.Time, seconds included. *Result is 0 on FAILURE: null or
// empty text, a character other than digits and one '.', more than 12 digits before the '.',
// or a field the calendar does not have (minute 60, hour 24, day 32 or 31 April, month 13,
// second 60; the seconds are two digits). Bad text is logged; for a field out of range EMsg
// (may be null, KMAX_LINE bytes) names it, else EMsg is left empty.
int KUCompactTimeRead(const char *String, long *Result, char *EMsg);
