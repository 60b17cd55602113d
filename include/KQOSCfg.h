// QoS configuration: the QoS-specific keys of QOSCFG lines and the QoS flags with the
// override limits some of them imply. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kqos_t;

// QoS-specific attributes (names: KQOSAttr, by enumerator, null-terminated).
enum KQOSAttrEnum {
  kqaNONE = 0, kqaDynAttrs, kqaMaxDailyElasticProcHours, kqaMaxMonthlyElasticProcHours,
  kqaMaxQuarterlyElasticProcHours, kqaMaxYearlyElasticProcHours, kqaMaxDailyElasticProcSeconds,
  kqaMaxMonthlyElasticProcSeconds, kqaMaxQuarterlyElasticProcSeconds,
  kqaMaxYearlyElasticProcSeconds, kqaPreemptMaxTime, kqaPreemptMinTime, kqaPreemptPolicy,
  kqaPriority, kqaProcWeight, kqaMaxJob, kqaMaxProc, kqaMaxNode, kqaXFWeight, kqaQTWeight,
  kqaXFTarget, kqaQTTarget, kqaFlags, kqaFSScalingFactor, kqaFSTarget, kqaBLPreemptThreshold,
  kqaQTPreemptThreshold, kqaXFPreemptThreshold, kqaBLRsvThreshold, kqaQTRsvThreshold,
  kqaXFRsvThreshold, kqaBLACLThreshold, kqaQTACLThreshold, kqaXFACLThreshold,
  kqaBLPowerThreshold, kqaQTPowerThreshold, kqaXFPowerThreshold, kqaBLTriggerThreshold,
  kqaQTTriggerThreshold, kqaXFTriggerThreshold, kqaRsvAccessList, kqaRsvCreationCost,
  kqaRsvPreemptList, kqaRsvRlsMinTime, kqaRsvTimeDepth, kqaBacklog, kqaOnDemand,
  kqaGreenBacklogThreshold, kqaGreenQTThreshold, kqaGreenXFactorThreshold, kqaExemptLimit,
  kqaSystemPrio, kqaJobPrioAccrualPolicy, kqaJobPrioExceptions, kqaPreemptees,
  kqaRequestGeometry, kqaBacklogCompletionTime,
  kqaLAST
};

extern const char *KQOSAttr[];  // by KQOSAttrEnum
extern const char *KQOSFlags[]; // by KQOSFlagEnum ("[NONE]", "IGNJOBPERUSER", ...)

// Applies the QoS-specific tokens of Value (blank-separated NAME=VALUE; "+=" and "-=" act as
// "="): a name outside KQOSAttr is recorded on Q's messages ("unknown attribute '...'
// specified", priority -1) and logged; PRIORITY, MAXJOB, MAXPROC, MAXNODE, BACKLOG and
// BACKLOGCOMPLETIONTIME stop the value with FAILURE. FAILURE also for a null Q, an empty
// Value, or when no token applied and one was unknown.
int KQOSProcessConfig(kqos_t *Q, const char *Value, kbool_t IsPar);

// Sets attribute A of Q from text V (see KQOSProcessConfig). FAILURE, Q unchanged, for keys
// it does not keep and values it cannot read (SYSPRIO above 1000 among them).
int KQOSSetAttr(kqos_t *Q, KQOSAttrEnum A, const char *V);

// Adds the flags named in Text to Q (never clears): Text is split at blanks, tabs, newlines,
// ",", ":", ";", "|", "[" and "]" and each word is compared whole, without regard to case.
// IGNUSER, IGNSYSTEM and IGNALL set their member flags; "USERESERVED:name" also makes name
// the QoS's required reservation (F.ReqRsv, job flag ADVRES). Then applies the override
// limits of the flags set. FAILURE only for a null Q or Text.
int KQOSFlagsFromString(kqos_t *Q, const char *Text);

// The names of Q's flags in bit order joined by "," (Mode non-zero) or a blank (Mode 0);
// USERESERVED comes last, with ":" and the required reservation when there is one.
int KQOSFlagsToString(const kqos_t *Q, std::string *Out, int Mode);

// Names of the job attributes a QoS may let its jobs change (DYNATTRS), by bit of DynAttrs.
extern const char *KQOSDynAttr[];

// Replaces Q's preemptee list from position 0 with the QoS named in the comma list Text,
// creating missing ones; the list ends at its own null. FAILURE for a null Q or Text (logged
// as an assertion), past 256 names, or when a QoS cannot be made (the entries stored so far
// stay).
int KQOSPreempteesFromString(kqos_t *Q, const char *Text);

// Replaces *Out with the text of attribute A of Q ("" when not set). FAILURE, *Out empty, for
// a null Q or Out and for attributes without a text form.
int KQOSAToString(const kqos_t *Q, KQOSAttrEnum A, std::string *Out);

// Appends the QoS display of the QoS named Name (null or empty: all but "[ALL]") to *Out:
// text, or with DFormat kfmXML a "Data" element of the QoS configuration elements as text.
// DFlags: kcmVerbose adds the performance line. FAILURE for a null Out.
int KQOSShow(const char *Auth, const char *Name, std::string *Out, const kbitmap_t *DFlags,
             KFormatModeEnum DFormat);

// Lifts (to -1) the override limits implied by Q's flags; never restores a limit.
int __KQOSSetOverrideLimits(kqos_t *Q);
