// The statistics tables of the SQL store: GeneralStats (credential and partition intervals,
// kust_t), NodeStats (node intervals, knust_t), GenericMetrics (one row per metric value) and
// NodeStatsGenericResources (one row per generic resource of a node interval), with the range
// reads that turn rows back into one record per interval. Times, durations and sums are
// written and read as 64-bit values. Writes run on the main thread's handle; reads on the
// calling thread's own and add no names to the metric or resource tables (unknown names are
// skipped). Results are SUCCESS or FAILURE; EMsg (may be null) holds KMAX_LINE bytes.
#pragma once

#include "kuvo-base.h"

struct kdb_t;
struct knust_t;
struct ksnl_t;
struct kust_t;

// The largest number of intervals a range read makes.
#define KDB_MAX_RANGE_INTERVALS 100000

// -- writes (FAILURE at once without SC)

// The GeneralStats row of S for OName, then its metrics; the result is the metrics write's
// once the row is written.
int KDBWriteGeneralStats(kdb_t *DB, const kust_t *S, const char *OName, char *EMsg,
                         KStatusCodeEnum *SC);
// The NodeStats row of S for node OName, then its metrics, then (when they succeeded) its
// generic-resource rows.
int KDBWriteNodeStats(kdb_t *DB, const knust_t *S, const char *OName, char *EMsg,
                      KStatusCodeEnum *SC);
// One GenericMetrics row per named metric whose value in XLoad is not 0. FAILURE without XLoad.
int KDBWriteGenericMetricsArray(kdb_t *DB, const double *XLoad, KXMLOTypeEnum OType,
                                const char *OName, long Time, char *EMsg, KStatusCodeEnum *SC);
// One row per named generic resource whose configured count is above 0; available and
// dedicated are divided by IterationCount (0 when IterationCount is 0). The last execution's
// result, SUCCESS when no row was due.
int KDBWriteNodeStatsGenericResourcesArray(kdb_t *DB, const char *OName, long Time,
                                           const ksnl_t *AGRes, const ksnl_t *CGRes,
                                           const ksnl_t *DGRes, int IterationCount, char *EMsg,
                                           KStatusCodeEnum *SC);

// -- range reads: one record per interval of Length seconds from Start to End. FAILURE,
// holder untouched, for Length below 1, End before Start, more than KDB_MAX_RANGE_INTERVALS
// intervals, or a select that cannot run.

// Fills S->IStat (an array of KStatPArrayNew, owned by S) and S->IStatCount, then the metric
// values, then the newest in-memory interval (KStatAddLastFromMemory).
int KDBReadGeneralStatsRange(kdb_t *DB, kust_t *S, KXMLOTypeEnum OType, const char *OName,
                             long Length, long Start, long End, char *EMsg);
// The same for node OName (any array S had is freed first), with metrics and resources.
int KDBReadNodeStatsRange(kdb_t *DB, knust_t *S, const char *OName, long Length, long Start,
                          long End, char *EMsg);
// Apply the metric (or resource) rows of the range to the interval records IStat (Count of
// them; kust_t for any OType but kxoNode, knust_t for kxoNode and the resources).
int KDBReadGenericMetricsRange(kdb_t *DB, void **IStat, int Count, KXMLOTypeEnum OType,
                               const char *OName, long Length, long Start, long End, char *EMsg);
int KDBReadNodeStatsGenericResourcesRange(kdb_t *DB, knust_t **IStat, int Count,
                                          const char *OName, long Length, long Start, long End,
                                          char *EMsg);

// -- one-interval reads (FAILURE when no row exists)

int KDBReadGeneralStats(kdb_t *DB, kust_t *S, KXMLOTypeEnum OType, const char *OName,
                        long Time, char *EMsg);
int KDBReadNodeStats(kdb_t *DB, knust_t *S, const char *OName, long Time, char *EMsg);
int KDBReadGenericMetrics(kdb_t *DB, double *XLoad, KXMLOTypeEnum OType, const char *OName,
                          long Time, char *EMsg);
