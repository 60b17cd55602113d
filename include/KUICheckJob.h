// The job-check command: the report of one job (KUICheckJob), the request handler that finds
// the jobs, checks who may see them and answers in text or XML (KUICheckJobWrapper), and the
// feasible nodes of a job specification (KUIJobSpecGetNL). Main thread only.
#pragma once

#include <string>

#include "kuvo-limit.h"

struct kgcred_t;
struct knl_t;
struct ksocket_t;
struct kpar_t;

// Appends the report of J (live, completed or a template) to Buffer after what it holds and
// logs the job's state (KWM_CHECKJOB_STATE). PLevel is handed to the state diagnosis; IgnBM
// (KAllocRejEnum bits; null or empty: none), RsvList and QOSList (comma-separated names whose
// access is tested; null, "" or "[NONE]": none), NodeName (node of the state diagnosis) and
// Flags (KCModeEnum bits; kcmVerbose and kcmVerbose2 raise the detail) may be null. Reads the
// model only. SUCCESS; a null J appends nothing.
int KUICheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                const char *RsvList, const char *QOSList, const char *NodeName,
                kbitmap_t *Flags);

// The handler of the checkjob request on S for the requestor Auth (AFlags are not read): the
// "JobID", "Env", "RsvAccess", "QOSReq", "HostList" and "ignlist" Where clauses and the
// "flags" attribute select the jobs and the options; each job is shown only when Auth may see
// it. The reply is the reports' text or, with "XML", one job element per job. SUCCESS when a
// reply was produced; FAILURE with an "ERROR:" reply for a bad clause, no or an unknown job, or
// a single job the requestor may not see.
int KUICheckJobWrapper(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Fills NL with the nodes of partition P on which a one-task job of user U described by JobSpec
// could run (sorted by node priority when the job description names a priority function).
// JobSpec "wiki:<attributes>" loads a Wiki job record into the temporary job; only attributes
// that create nothing are accepted, and every credential, feature, partition, operating
// system or architecture it names must exist. Any other text leaves the one-task job as made.
// FAILURE, NL unspecified, for a null JobSpec, an unknown or refused attribute or name, or when
// no node fits. Creates nothing in any table.
int KUIJobSpecGetNL(const char *JobSpec, kgcred_t *U, kpar_t *P, knl_t *NL);
