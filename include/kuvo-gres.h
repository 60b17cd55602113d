// Generic resources, generic metrics and generic events: the registries, the
// event descriptions and lists, and the metric values of objects.
#pragma once

#include <string>

#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-container.h"

struct krm_t;

// Attributes of one generic resource (slot of KGRes); zero-filled when the registry is made.
struct kgres_t {
  char Name[KMAX_NAME];       // not used: KGRes.Name is authoritative
  krm_t *R;                   // not used by the node subsystem
  char Type[KMAX_NAME];       // type name from "type="; "" = none
  unsigned char FeatureGRes;  // the resource doubles as a node feature of the same name
  unsigned char InheritReqFeatures; // its requirement takes over the job's node features
  unsigned char InvertTaskCount;    // stored only
  unsigned char IsLicense;    // the resource is a licence
  unsigned char IsNUMA;       // one of the NUMA layout counts
  unsigned char IsPrivate;    // a job's request for it gets a requirement of its own
  unsigned char JobAttrMap;   // mapped to a job attribute
  unsigned char NotCompute;   // not held by compute nodes
  krm_t *RM;                  // borrowed: resource manager reporting it; null = none
  unsigned long StartDelay;   // seconds further starts using it wait after one start
  unsigned long StartDelayDate; // epoch seconds the current start delay ends; 0 = none
};

// The generic-resource registry KGRes.
struct kgrestable_t {
  int Size;     // number of entries; 0 until KGResInitialize
  char **Name;  // owned; Size 64-byte name buffers; "" = free; entry 0 never handed out
  kgres_t **GRes; // owned; Size zero-filled attribute records, parallel to Name
};

// The generic-metric registry KGMetric: the metric names and, in parallel arrays indexed by
// the same slot, each metric's threshold and action settings. Every array is owned and has
// Size entries once KGMetricInitialize ran; all are null before.
struct kgmetrictable_t {
  int Size;    // number of entries; 0 until KGMetricInitialize
  char **Name; // owned; Size entries, each null or a 64-byte buffer; null or "" = free;
               // entry 0 is "[NONE]" and never handed out
  unsigned long *GMetricReArm;     // seconds between two firings of the actions; 0 = none
  unsigned long *GMetricLastFired; // epoch seconds of the last firing; 0 = never
  kbitmap_t *GMetricAction;        // owned (new[]): KGEActionEnum bits run on a crossing
  double *GMetricThreshold;        // threshold value
  KCompEnum *GMetricCmp;           // how a value is compared with the threshold
  char ***GMetricActionDetails;    // per slot an owned array of KMAX_GEACTION texts (null = none)
  int *GMetricCount;               // threshold crossings counted
  int *GMetricAThreshold;          // act on every n-th crossing; 0 or less = every one
  double *GMetricChargeRate;       // charge rate; null until its owner allocates it
  unsigned char *GMetricIsCummulative; // TRUE when the metric accumulates
};

#define KMAX_GEACTION 18 // entries of a generic event or metric action-detail array

// One generic-event description (GEVENTCFG): what the server does when the event is reported.
// Kept in the description table under its name (include/KGEvent.h).
struct kgevent_desc_t {
  char Name[KMAX_NAME];        // event name (case-sensitive)
  kbitmap_t GEventAction;      // KGEActionEnum bits run when the event fires
  std::string GEventActionDetails[KMAX_GEACTION]; // per action its argument; "" = none
  int GEventCount;             // reports counted
  int GEventAThreshold;        // act on every n-th report; 0 or less = every one
  unsigned long GEventReArm;   // seconds between two firings; also the event's lifetime
  unsigned long GEventLastFired; // epoch seconds of the last firing; 0 = never
  int Severity;                // 1 to 4; 0 = none
};

// One generic event reported on an object (include/KGEvent.h); the reporter fills it.
struct kgevent_obj_t {
  std::string Name;              // event name
  unsigned long GEventMTime = 0; // epoch seconds of the last report
  std::string GEventMsg;         // message of the last report; "" = none
  int Severity = 0;              // 1 to 4; 0 = none
  int StatusCode = 0;            // status the reporter gave
};

// The generic events of one object (scheduler, node, virtual machine): event name ->
// owned kgevent_obj_t. Zeroed = empty; freed by KGEventFreeItemList.
struct kgevent_list_t {
  khash_t Hash;
};

// Cursor over the description table or an event list; KGEventIterInit resets it.
struct kgevent_iter_t {
  khashiter_t htiter;
};

// Actions of generic events and generic-metric thresholds (names: KGEAction). Bits of the
// action sets; indexes of the action-detail arrays (KMAX_GEACTION entries).
enum KGEActionEnum {
  kgeaNONE = 0,
  kgeaAvoid,          // "AVOID"
  kgeaCharge,         // "CHARGE"
  kgeaDisable,        // "DISABLE"
  kgeaEnable,         // "ENABLE"
  kgeaExecute,        // "EXECUTE"
  kgeaFail,           // "FAIL"
  kgeaNotify,         // "NOTIFY"
  kgeaObjectXML,      // "OBJECTXMLSTDIN"
  kgeaOff,            // "OFF"
  kgeaOn,             // "ON"
  kgeaPreempt,        // "PREEMPT"
  kgeaRecord,         // "RECORD"
  kgeaReserve,        // "RESERVE"
  kgeaReset,          // "RESET"
  kgeaScheduledReset, // "SCHED.RESET"
  kgeaSignal,         // "SIGNAL"
  kgeaSubmit,         // "SUBMIT"
  kgeaLAST
};
static_assert(kgeaLAST == KMAX_GEACTION, "one action-detail entry per action");

#define KGMETRIC_UNSET 999999999.0 // IntervalLoad of a metric without a value (compared exactly)

// The value of one generic metric on one object. An object's metrics are an owned array of
// one kgmetric_t pointer per KGMetric slot (null = no record); operations: include/KGMetric.h.
struct kgmetric_t {
  double IntervalLoad;      // current value; KGMETRIC_UNSET = unset
  double TotalLoad;         // accumulated value
  unsigned long Start;      // epoch seconds the accumulation began
  unsigned long Count;      // samples counted
  double Base, Max, Min, Avg, Limit, Total, TotalInterval; // statistics of the metric
  unsigned long EMTime;     // epoch seconds of the last event check
  unsigned long SampleCount; // samples
};
