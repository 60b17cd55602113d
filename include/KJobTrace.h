// The job trace record: one blank-separated line of 55 fields, the job payload of the event
// file in its default form and of workload traces. Free text never ends the line or adds a
// field: white space becomes "_" and other control characters "\xx". Main thread.
#pragma once

#include <string>

#include "kuvo-sched.h"

struct kreq_t;

// Appends J's record for event EType (only JOBSTART and JOBEND change the last field),
// with Msg (may be null), newline included, to Out. FAILURE, Out untouched, for a null J or
// a job without a first requirement.
int KJobToTString(const kjob_t *J, KRecordEventTypeEnum EType, const char *Msg, std::string &Out);

// -- parts shared with the Wiki record (include/KJobWiki.h)

// Text with every white-space character turned into "_" and every other control character
// into a backslash and two hex digits, cut to Max bytes of source text.
std::string KJobTraceField(const char *Text, size_t Max = 1023);
// The job's generic resources per task: "name:count" items joined by ",", requirements in
// order; "" when none.
std::string KJobTraceGRes(const kjob_t *J);
// The required node features of RQ, each in brackets ("[fast][gpu]"); "" when none.
std::string KJobTraceFeatures(const kreq_t *RQ);
// The allocated hosts: compact host ranges with task counts when the destination (else the
// submitting) resource manager compresses host lists, else the node of each task in task
// order, joined by ","; "" when none.
std::string KJobTraceHosts(const kjob_t *J);
// The requested hosts of an explicit host list: "name" or "name:tasks" for two or more
// tasks, joined by ","; "" without an explicit list.
std::string KJobTraceReqHosts(const kjob_t *J);
// The name of the node access policy that applies to the first requirement on the node of
// the first task; "" when none applies.
std::string KJobTraceNAPolicy(const kjob_t *J);
// The value written for generic metric M of the first requirement: its average times the
// job's processors over the larger of its dedicated processor-seconds and 1, over 100.
// FALSE when the metric has no samples above 0.
bool KJobTraceGMetric(const kjob_t *J, int M, double *Value);
