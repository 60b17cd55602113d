// Per-job limits held in template jobs: a maximum template bounds what a job may ask for, a
// minimum template what it must ask for and which credentials, partitions, command and
// variables it must carry. Accounts, classes, QoS and job templates keep such templates
// (kcredl_t::JobMaximums / JobMinimums, slot 0). Main thread only.
//
// What the checks measure on the job:
//   walltime           SpecWCLimit[1]; a negative value is unlimited
//   processor-seconds  max(TotalProcCount, Request.TC) x walltime, 64-bit; unlimited with an
//                      unlimited walltime (never a negative number)
//   memory per task    the largest non-zero DRes.Mem over the requirements (one requirement:
//                      its DRes.Mem, 0 when it asks for no processors)
//   GPUs               the first requirement's count of generic resource "GPUS"
// A template's processor count (Request.TC) is read only when the template carries
// kjifTasksSpecified or kjifDProcsSpecified, its GPU count only with kjifPBSGPUSSpecified.
//
// With AdjustJob a check lowers (or raises) the job to the limit where the limit allows it
// and goes on; when the change does not bring the job within the limit the check fails as
// without AdjustJob. N.B. adjustments made before a later step fails stay on the job.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kgcred_t;
struct kqos_t;

// SUCCESS when J stays within the maximum template JT (may be null) of object OName (may be
// null: no name) of type OIndex (kxoAcct, kxoClass or kxoJob). Unless OIndex is kxoJob the
// user's and group's maximum walltime (their own template, else the default credential's)
// and the QoS's per-job override take part; DefaultMaxJob (may be null) fills the maximums
// still unset. Messages name the source of the limit that failed ("class", "user", "group",
// "qos" or "job template", and the object's name); some refusals (features, variables, CPU
// clock, shared flags, generic resources, tasks per node with AdjustJob) give none.
// EMsg (may be null, KMAX_LINE bytes) is emptied first. SUCCESS for a null J.
int KJobCheckJMaxLimits(kjob_t *J, KXMLOTypeEnum OIndex, const char *OName, const kjob_t *JT,
                        const kjob_t *DefaultMaxJob, kbool_t AdjustJob, char *EMsg);

// SUCCESS when J meets the minimum template JT (may be null): required features, operating
// system, system-job type, partitions, command and alternate-name prefixes, walltime, GPUs,
// CPU time and clock, nodes, processors, memory, processor-seconds, tasks per node, flags,
// credentials, submitting resource manager, generic resources (OIndex kxoJob only) and
// variables. DefaultMinJob (may be null) fills the minimums still unset. Messages use the
// label "class" for kxoClass, else "job template". EMsg (may be null) of EMsgSize bytes is
// emptied first; messages are cut to fit. SUCCESS for a null J.
int KJobCheckJMinLimits(kjob_t *J, KXMLOTypeEnum OIndex, const char *OName, const kjob_t *JT,
                        const kjob_t *DefaultMinJob, kbool_t AdjustJob, char *EMsg,
                        int EMsgSize);

// The account's maximum template (with the default account's as default), then on SUCCESS
// its minimum template (likewise). Buffer (may be null) of BufSize bytes gets the message of
// the failing check. SUCCESS for a null J or A.
int KJobCheckAccountJLimits(kjob_t *J, const kgcred_t *A, kbool_t AdjustJob, char *Buffer,
                            int BufSize);

// The QoS's per-job limits: the walltime of its maximum template (else the default QoS's),
// then MAXPROC, MAXNODE, MAXPS, MAXPE and MAXWC of its JobPolicy record judged against the
// job alone. A QoS with a JobPolicy record is judged by that record only (a kind it leaves
// unset is unlimited); the default QoS's record applies to a QoS without one. Buffer (may be
// null, KMAX_LINE bytes) is emptied and names a violation. SUCCESS for a null J or Q.
int KJobCheckQOSJLimits(kjob_t *J, const kqos_t *Q, kbool_t AdjustJob, char *Buffer);
