// The statistics files: one events file and one DAY profile file per calendar day in the
// statistics directory (KStat.StatDir), and the optional legacy per-day statistics file in
// KSched.PBSAccountingDir. Their names, opening, rotation and the writing of the DAY file.
// Times are local. Main thread only (the event records themselves are serialised by
// KEventMutex, which the opening takes while it swaps the open stream).
#pragma once

#include <cstdio>

#include "kuvo-core.h"

// Writes the day suffix of Time ("Tue_Mar_05_2024": weekday, month, two-digit day and year,
// English names whatever the locale) into Buf, cut to BufSize - 1 characters. FAILURE for a
// null Buf, BufSize below 1 or a time that cannot be converted.
int KStatGetFName(long Time, char *Buf, int BufSize);

// Writes "/YYYYMMDD" of Time's day into Buf (at least 16 bytes) and returns Buf; null for a
// null Buf or a time that cannot be converted.
char *KStatGetCompatFName(char *Buf, long Time);

// Writes the events file name of Time's day ("<StatDir>events.<suffix>") into Name
// (KMAX_LINE bytes). FAILURE for a null Name, no statistics directory or a name too long.
int KStatGetFullName(long Time, char *Name);

// From the day of *Time, one day at a time while *Time is before the earlier of EndTime and
// KSched.Time plus one day, finds the first day whose events file exists: SUCCESS with its
// name in Name (KMAX_LINE bytes) and *Time within that day; FAILURE when none exists.
int KStatGetFullNameSearch(long *Time, long EndTime, char *Name);

// With FP: opens the events file of StatTime's day for reading into *FP (owned by the
// caller); FAILURE when it cannot. Without FP: opens that file for appending and makes it
// the current events file (KStat.eventfp), closing the previous one; then, with a positive
// KStat.EventFileRollDepth, removes the statistics files (KStatIsStatFileName) of the
// statistics directory older than that many days. When the file cannot be opened the log
// (or standard error) becomes the events file and the result is FAILURE.
int KStatOpenFile(long StatTime, FILE **FP);

// Opens the legacy statistics file "<PBSAccountingDir>/YYYYMMDD" of StatTime's day for
// appending (KStat.eventcompatfp), closing the previous one. Before the first iteration
// records the scheduler's start (and a pause or stop at start-up). When it cannot be opened
// the log (or standard error) takes its place, a warning joins the scheduler's messages and
// the result is FAILURE; FAILURE without change when no accounting directory is set.
int KStatOpenCompatFile(long StatTime);

// Writes the profile file of the period holding Time ("<StatDir>DAY.<suffix of the day's
// start>") once: an existing file is left as it is (SUCCESS). Only the day period is
// written; any other period is logged and gives FAILURE. The file is written to a temporary
// file in the same directory and renamed, so a failed write leaves no partial file behind.
int KStatWritePeriodPStats(long Time, KCalPeriodEnum Period);

// TRUE when Name (a file name without directory) is one the statistics code makes in the
// statistics directory: "events.<suffix>", "<period>.<suffix>" for a period name such as
// "DAY", and the fairshare window files "FS.<start>" and "FS-<partition>.<start>". Only
// such files are removed by the roll depth.
kbool_t KStatIsStatFileName(const char *Name);
