// The forms of a job's id (KJobGetName): its name, the resource manager's id, a short
// numeric form and the alternate name. Kept in the core library: every library names jobs.
//
// Safety: the default queue-manager host of a resource manager is filled from configuration
// only (DEFAULTQMHOST, else the server host for PBS managers), never from a job id, so a
// user-sent id cannot choose the host that every later id is qualified with.
//
// Main thread only: KJobGetName fills resource-manager records and keeps a chosen default
// manager.
#pragma once

#include "kuvo-jobenum.h"

// Writes form NameType of the job's id into Buffer (BufLen bytes; with a null Buffer into a
// static 65,536-byte buffer valid until the next call) and returns it. The source name is
// SpecJobName when given, else J's Name. SpecR is the resource manager whose naming applies
// (null: a default chosen at the first call, the first real compute manager other than the
// internal queue). Fills SpecR's empty DefaultQMDomain (from DEFAULTDOMAIN, its one leading
// dot removed) and DefaultQMHost (DEFAULTQMHOST; for PBS managers else the server host).
// Forms: kjnShortName the PBS id before its first dot (and before "[]" of an array id), the
// whole name for other managers; kjnSpecName the alternate name or the name ("" without a
// job); kjnRMName a co-allocated job's id of its requirement on SpecR; every form else the
// destination-manager id when set, else the name with "." and the default host appended when
// it has no dot. Never fails: "NULL" (also written to Buffer) without a name or valid job.
char *KJobGetName(const kjob_t *J, const char *SpecJobName, krm_t *SpecR, char *Buffer,
                  int BufLen, KJobNameEnum NameType);

// Forgets the default resource manager KJobGetName chose (tests start from this).
void KJobNameReset();

// Why the job name (a job's own name, as ksub -N gives it) Name is refused, or null when it
// is taken. A name names the job's output files in its directory, so it holds no '/', and
// it goes into the managers' line-based records, so it holds no control character (a line
// break left a job held by its manager for good). Any thread (reads nothing else).
const char *KJobNameRefusal(const char *Name);
