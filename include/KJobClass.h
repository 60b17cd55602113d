// A job's class: which class a job without one gets, remapping out of the scheduler's remap
// class into the first class whose limit templates fit the job, setting a class (and telling
// the resource manager), applying a class's defaults to a job and checking a job against a
// class's job limits. Main thread only.
#pragma once

#include "kuvo.h"

struct kjob_t;
struct kclass_t;
struct kreq_t;

// Determines J's class: unless the class is locked, a job with a class is marked as having
// asked for it, a job without one gets its default class (__KJobGetDefaultClass); a job in
// the remap class is then remapped (KJobSelectClass; no fitting class leaves it there). A
// job in a routing class that did not come from a peer scheduler or the internal queue
// becomes not-queued. SUCCESS; FAILURE (assertion logged) for a null J.
int KJobGetClass(kjob_t *J);

// A job without class gets the first existing default class of: its user, its account, the
// default user, the default account, its submitting resource manager. The group is not
// consulted; with none the job stays without class. SUCCESS; FAILURE for a null J.
int __KJobGetDefaultClass(kjob_t *J);

// Looks for a remap class that fits J (size, wall time, GPUs, tasks per node, features,
// user list, interactive flag against the class's minimum and maximum templates). On
// SUCCESS *CP (may be null) is the class (borrowed) and, with ModifyJob, the class is set on
// J (KJobSetClass with ModifyRM, whose result is returned). FAILURE, J unchanged, when no
// class fits. EMsg (may be null, KMAX_LINE bytes) gets the reason of a refused change.
int KJobSelectClass(kjob_t *J, kbool_t ModifyJob, kbool_t ModifyRM, kclass_t **CP,
                    char *EMsg);

// Sets class C on J and rebuilds J's credential list. With ModifyRM the resource manager is
// told first ("queue"); its refusal leaves the class unchanged and gives FAILURE with the
// manager's reason in EMsg (may be null, KMAX_LINE bytes, cleared first). FAILURE with
// "invalid parameters - no class" for a null J or C.
int KJobSetClass(kjob_t *J, kclass_t *C, kbool_t ModifyRM, char *EMsg);

// Applies the defaults of J's class (else of KSched.DefaultC) to J: serial-job node sharing,
// the defaults template's attributes, priority, extension string and triggers, prologue and
// epilogue triggers, forced node access, default features, node sets, operating system and
// task counts, default generic resources (a failure holds the job) and the class's
// partitions. SUCCESS; FAILURE for a null J or when neither class exists.
int KJobApplyClassDefaults(kjob_t *J);

// Sets the first requirement's task and node counts of a local-queue job that named no tasks
// and has no destination manager, from ClassDefJ (may be null) or else SchedDefJ (may be
// null). SUCCESS; FAILURE for a null J.
int __ApplyDefaultTaskCounts(kjob_t *J, const kjob_t *ClassDefJ, const kjob_t *SchedDefJ);

// SUCCESS when J fits class C's job limits (account exclusions, the maximum and minimum
// templates of partition slot CheckPIndex with KSched.DefaultC's global templates as
// defaults); FAILURE with the reason in Buffer (may be null, BufSize bytes, cleared first).
// AdjustJob lets the checks bring J within a limit where they can (see
// include/KJobTemplateLimit.h). SUCCESS for a null J or C and for a job ignoring policies.
int KJobCheckClassJLimits(kjob_t *J, kclass_t *C, kbool_t AdjustJob, int CheckPIndex,
                          char *Buffer, int BufSize);

// The requirement library's operations the class defaults use, registered by that library
// (KReqRegister) so that this one does not link upwards. Unregistered: node-set settings are
// not copied and default task and node counts are not set.
struct kjobclassreqfns_t {
  int (*NSCopy)(kreq_t *Dst, const kreq_t *Src); // KNSCopy
  int (*SetAttr)(kjob_t *J, kreq_t *RQ, KReqAttrEnum AIndex, void **Value,
                 KDataFormatEnum Format, KObjectSetModeEnum Mode); // KReqSetAttr
};
// Registers F (copied; null F or members: unregistered). Start-up, tests.
void KJobClassSetReqFns(const kjobclassreqfns_t *F);
