// Usage limits: policy kinds and levels, and the limit and usage records of
// credentials, classes, QoS, templates and partitions.
#pragma once

#include "kuvo-base.h"
#include "kuvo-container.h"

struct kjob_t;

#define KMAX_PAR 32 // partition slots that lookups and partition bit sets use
#define KMAX_QOS 256 // QoS slots

// Limit kinds of the policy records, the rows of kpu_t's matrices.
enum KActivePolicyTypeEnum {
  kptNONE = 0,
  kptMaxJob,
  kptMaxNode,
  kptMaxPE,
  kptMaxProc,
  kptMaxPS,       // processor-seconds
  kptMaxWC,       // wall-clock seconds
  kptMaxMem,
  kptMaxGRes,
  kptMaxArrayJob,
  kptLAST
};

// Policy levels a limit check runs at (names: KPolicyMode). The soft limit counts at
// kptSoft, the hard one at every other level; kptOff switches the checks off.
enum KPolicyTypeEnum {
  kptDefault = 0, // "DEFAULT"
  kptOff,         // "OFF"
  kptOn,          // "ON"
  kptSoft,        // "SOFT"
  kptHard,        // "HARD"
  kptExempt,      // "EXEMPT"
  kptQueue,       // "QUEUE"
  kptModeLAST
};

// Why the throttling-policy check of a job failed (KJobCheckPolicies). Further reasons are
// added by the scheduling cycle.
enum KPolicyRejectionEnum {
  kprNONE = 0,
  kprMaxJobPerUserPolicy // a limit of the job's credentials, partition or templates
};

// Kinds of limit sets a check or an adjustment addresses (bit numbers of limit-type sets).
enum KLimitTypeEnum {
  klNONE = 0,
  klActive, // "active": running jobs
  klIdle,   // "idle": eligible jobs not yet running
  klSystem  // "system": per-job system limits
};

// Generic-resource usage and limits of one record, by partition slot (0 = all partitions).
// Lives in a kpu_t's GLimit table under the resource's name.
struct kgpu_t {
  unsigned long Usage[KMAX_PAR]; // consumption; never wraps below 0
  long SLimit[KMAX_PAR];         // soft limits; -1 = none
  long HLimit[KMAX_PAR];         // hard limits; -1 = none
  void *Ptr;                     // borrowed: owner; null = none
};

// Usage and limits of one credential or credential pair, by limit kind and partition
// (column 0 is the global partition). In an ordinary record -1 is no limit and 0 a real
// limit; in a QoS override record 0 is no override (operations: include/KPolicy.h).
struct kpu_t {
  long Usage[kptLAST][KMAX_PAR];
  long SLimit[kptLAST][KMAX_PAR]; // soft limits
  long HLimit[kptLAST][KMAX_PAR]; // hard limits
  khash_t *GLimit;                // owned; resource name (case-insensitive) -> owned kgpu_t; null = none
  void *Ptr;                      // borrowed: the credential the record is for; null = none
  unsigned char Inherited;        // TRUE: limits copied from a DEFAULT record, FALSE: set here
};

// Limit set of a credential, class, QoS, template or partition.
struct kcredl_t {
  kpu_t ActivePolicy;                // limits and usage of active jobs
  kpu_t *IdlePolicy;                 // owned; idle jobs; null = none
  kpu_t *JobPolicy;                  // owned; per-job system limits; null = none
  kpu_t *OverrideActivePolicy;       // owned; QoS override of active limits; null = none
  kpu_t *OverrideIdlePolicy;         // owned; QoS override of idle limits; null = none
  kpu_t *OverrideJobPolicy;          // owned; QoS override of per-job limits; null = none
  kpu_t *RsvPolicy;                  // owned; reservation limits; null = none
  kpu_t *RsvActivePolicy;            // owned; usage of active reservations; null = none
  // Per-pairing records: name of a credential of the named type -> owned kpu_t holding the
  // usage and limits of that credential within this one. Uninitialised until the first add.
  khash_t UserActivePolicy, GroupActivePolicy, AcctActivePolicy, ClassActivePolicy,
      QOSActivePolicy;
  khash_t UserIdlePolicy, GroupIdlePolicy, AcctIdlePolicy, ClassIdlePolicy, QOSIdlePolicy;
  kjob_t *JobDefaults;               // owned template job of job defaults; null = none
  kjob_t *JobSet;                    // owned template job of forced job settings; null = none
  kjob_t *JobMaximums[KMAX_PAR + 1]; // owned per-job maximum templates by partition; null = none
  kjob_t *JobMinimums[KMAX_PAR + 1]; // owned per-job minimum templates by partition; null = none
  unsigned int MaxNodesPerJob[KMAX_PAR + 1]; // by partition; all bits set = no limit
  int MaxSubmitJobs[KMAX_PAR + 1];   // jobs a credential may submit, by partition; 0 = no limit
  int MaxArraySubJobs[KMAX_PAR + 1]; // members of one job array, by partition; 0 = no limit
  kbitmap_t OverrideActiveCredBM;    // KXMLOTypeEnum bits: pairings an OMAXJOB[type] override covers
  // Jobs counted against this set: element 0 over all partitions, element p those that asked
  // for partition p. Recounted each iteration (include/KStatClear.h, KStatUtil.h).
  unsigned int TotalJobs[KMAX_PAR + 1] = {};
};
