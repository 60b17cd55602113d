// Generic metrics: named numeric measurements (temperature, power draw, any site value) that
// resource managers report for nodes and virtual machines and that partitions sum. Each name
// has a slot in the registry KGMetric (kuvo-global.h), shared by every object; an object
// holds an owned array of one kgmetric_t pointer per slot (slot 0 is never a metric).
// The registry itself is created by KGMetricInitialize (include/KUKeyword.h). Main thread.
#pragma once

#include "kuvo-core.h"

struct kgmetric_t;

// Gives *GMetric an array of one record per slot, each zeroed with IntervalLoad unset. An
// array it already has is kept, but one made while the registry had fewer slots grows to the
// current count (the array may move; its records stay). SUCCESS; FAILURE for a null GMetric
// or no memory (a new *GMetric then stays null).
int KGMetricCreate(kgmetric_t ***GMetric);

// Every array carries its own slot count, set when it was made or last grown: loops and
// indexes over an object's array are bounded by it, not by the registry. 0 for null.
int KGMetricSlotCount(kgmetric_t *const *GMetric);

// The record of slot GMIndex of GMetric; null for a null array, a missing record, or an index
// outside 0 to the array's slot count minus 1.
kgmetric_t *KGMetricSlot(kgmetric_t *const *GMetric, int GMIndex);

// Frees every record and the array of *GMetric and clears the pointer. SUCCESS, also for a
// null pointer or array.
int KGMetricFree(kgmetric_t ***GMetric);

// For every slot of both arrays whose source record exists with IntervalLoad set: a missing
// destination record is created zeroed, an unset destination value counts as 0, and the
// source value is added (KGMetricAdd) or subtracted (KGMetricSubtract). Only IntervalLoad
// takes part; a destination nobody contributed to keeps its unset value. FAILURE for a null
// array (or no memory: slots done so far stay changed), else SUCCESS.
int KGMetricAdd(kgmetric_t **Dst, kgmetric_t *const *Src);
int KGMetricSubtract(kgmetric_t **Dst, kgmetric_t *const *Src);

// For every slot of the destination: a missing destination record is created zeroed and its
// IntervalLoad becomes the source's, or unset when the source record (or slot) is missing.
// Only IntervalLoad is copied. FAILURE for a null array (or no memory), else SUCCESS.
int KGMetricCopy(kgmetric_t **Dst, kgmetric_t *const *Src);

// IntervalLoad (or TotalLoad) of slot GMIndex into *Value. FAILURE, *Value untouched, when
// the array or its slot-0 record is missing, Value is null, GMIndex is outside 1 to the
// array's (or the registry's) slot count minus 1, the slot has no registered name, or the
// value is unset.
int KGMetricGetIntervalLoadByIndex(kgmetric_t *const *GMetric, int GMIndex, double *Value);
int KGMetricGetTotalLoadByIndex(kgmetric_t *const *GMetric, int GMIndex, double *Value);

// Slot of the metric Name (any case); with any Mode but kVerify a new name is registered in
// the first free slot. 0 when absent (or it cannot be added) or outside 1 to the slot count
// minus 1.
int KGMetricGetIndexByName(const char *Name, KObjectSetModeEnum Mode);
