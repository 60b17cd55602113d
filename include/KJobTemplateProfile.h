// The statistics profile of job templates: their usage over a period, interval by interval,
// for statistics files, job queries and the statistics command. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kxml_t;

// Appends to Parent one "job" element per template of KTJob that holds statistics (only TJ
// when given, only the one named exactly Name when given), each with a "stats" child (Summary
// TRUE) or "Profile" child carrying Count, MaxCount, SpecDuration and the selected statistics
// attribute (StatName, any case; null or unknown: all) from StartTime to EndTime. FAILURE,
// nothing appended for the failing template, for a null Parent, profiling not configured, a
// start after Now, or interval data that cannot be read.
int KTJobStatProfileToXML(kjob_t *TJ, const char *Name, const char *StatName, long StartTime,
                          long EndTime, long Now, kbool_t Summary, kbool_t IsClient,
                          kxml_t *Parent);
