// The statistics profile of nodes as XML: one "node" element per node with its interval
// series over a time window. Main thread only.
#pragma once

#include "kuvo-node.h"

// Appends to E one "node" element (attribute NODEID) per node - N alone, or the nodes the
// expression Name names - holding "stats" and in it "Profile" ("Count", "MaxCount",
// "SpecDuration" and one attribute, or child element with ReportProfileStatsAsChild, per
// statistic that has a value): the series of each node statistic over the intervals of
// [StartTime, EndTime] (Time is the reference time of the in-memory collection), or with
// DoSummary one summary value each. SName (may be null) limits it to one statistic (any case;
// an unknown name means all). NAList (may be null; ends with knaNONE) adds those node
// attributes to each "node" element. Nodes without statistics are passed over. FAILURE for a
// null E, profiling off (interval length 0 or less), a window without an interval, a name
// expression that names no node, or a failed store read; nodes added before stay in E.
int KNodeProfileToXML(const char *Name, knode_t *N, char *SName, KNodeAttrEnum *NAList,
                      long StartTime, long EndTime, long Time, kxml_t *E, bool DoSummary);
