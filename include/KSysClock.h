// The server's clock and small system services: the once-per-iteration clock and calendar
// update with the running-time account, the spool clean-up, the charge-retry thread, the
// start-up estimate of table memory, the server section of the configuration display, the
// printable-text check of checkpointed job text, the list of pending system actions and the
// switch that disables compression of client data. Main thread.
#pragma once

#include <string>
#include <sys/time.h>

#include "kuvo-base.h"

struct ksched_t;
struct kxml_t;

// Refreshes S->Time (not in simulation on iteration 0, whose clock is set at start-up), then
// the calendar fields (KSysUpdateCalendar), then the interval since the previous update in
// hundredths of a second: S->Interval (0 at the first update and after a clock set back,
// which is also reported on standard error) and KStat.SchedRunTime. In simulation without
// the REAL time policy one update counts MaxRMPollInterval seconds. S->SchedTime becomes the
// wall clock. SUCCESS; FAILURE for a null S.
int KSysUpdateTime(ksched_t *S);

// Sets the calendar fields of S from S->Time in local time: all of them when the day of the
// year or the year changed (or at the first update), only DayTime when just the hour changed.
// Quarter is 1 for January to March through 4 for October to December. When the time
// cannot be broken down, the fields are left as they were and an alert is added to
// KSched.MB. SUCCESS, or FAILURE in that case or for a null S.
int KSysUpdateCalendar(ksched_t *S);

// Removes the spool directory's files older than KSched.SpoolDirKeepTime, at most once per
// keep time (the first sweep one keep time after the first call), in the background.
void __KSysCheckOldFiles();

// Starts the accounting manager's charge-retry thread "Kuvo-ChargeRtry". SUCCESS; FAILURE,
// logged and printed to standard error, when the thread cannot be created.
int KSysStartChargeRetryThread();

// With a log threshold of 2 or more, logs the slot count and estimated megabytes of the
// node, job, job trace, user, group, account, reservation and standing-reservation tables.
// SUCCESS.
int KSysMemCheck();

// Replaces *Buf with the server section of the configuration display: "# SERVER MODULES: ",
// then one "%-30s  %s" line per parameter shown, then an empty line. PIndex is a
// configuration parameter (KCfgParamEnum) or -1 for all; VFlag asks for every line.
// SUCCESS; FAILURE for a null Buf.
int KSysConfigShow(std::string *Buf, int PIndex, kbool_t VFlag);

// SUCCESS when the first BufSize characters of Buf (or up to its end) are all printable;
// newline and tab count as not printable. Otherwise reports the first bad character, with
// 20 characters of context on each side, in the log and KSched.MB (naming object OName and
// routine FName) and returns FAILURE: such text must not go into the checkpoint.
int KSysVerifyTextBuf(const char *Buf, int BufSize, const char *FName, const char *OName);

// Adds to E one pending-action element per system job (active, then completed; not the VM
// mapping and tracking jobs) starting no earlier than StartTime and ending no later than
// EndTime (-1, all bits set, means unbounded), then one per virtual machine with a pending
// action. SUCCESS; FAILURE for a null E.
int KSysQueryPendingActionToXML(long StartTime, long EndTime, kxml_t *E);

// KSched.DisableUICompression: TRUE when client data is not decompressed.
kbool_t KSysUICompressionIsDisabled();

// Where the clock update reads the wall clock; null restores gettimeofday. For tests.
typedef void (*ksyswallclockfn_t)(struct timeval *Now);
void KSysSetWallClock(ksyswallclockfn_t Fn);

// Forgets the time of the last spool sweep and restores the wall clock. For tests.
void KSysClockReset();
