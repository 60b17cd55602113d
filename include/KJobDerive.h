// Jobs made from other jobs or from a text: the temporary job of an estimate or query (a
// copy of a named job, SSS job XML, or a pseudo-job "<tasks>@<duration>"), the fragments of a
// job that asks for a host list, the combined job of a job and the jobs it must start with,
// the join of two active jobs, and a job submitted from a template for a job's workflow.
// Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjob_t;
struct kxml_t;

// Fills the temporary job *JP (from KJobMakeTemp) from JSpec: a job name (no "@", no "<")
// copies that live job without triggers (*OrigJP, may be null, the job copied and
// *CreatedDuplicateJob, may be null, TRUE); text with "<" is SSS job XML; otherwise
// "<tasks>@<duration>" is a pseudo-job of that many one-processor tasks (missing: 1 task, 1 s)
// owned by Auth when it names a known user. With RE (may be null) its Account attribute must
// be open to the owner and group, its Extension attribute is applied, and a QoS the
// extension asks for must be allowed. EMsg (may be null) holds EMsgSize bytes (0: 1024) and
// says why on FAILURE; on the failures that name the temporary job it is freed and *JP null.
// FAILURE for a null JSpec, JP or *JP.
int KJobFromJSpec(const char *JSpec, kjob_t **JP, const kxml_t *RE, const char *Auth,
                  kjob_t **OrigJP, char *EMsg, int EMsgSize, kbool_t *CreatedDuplicateJob);

// Splits J, which asks for a host list, into one job per usable host (in J's SpecPAL and
// matching its first requirement): J keeps the first, each later one gets a new live job
// "<scheduler name>.<n>" of the internal queue sized to that host's processors. SUCCESS when
// J was reduced to its first usable host; FAILURE without a host list or first requirement,
// without a usable host (J's host list is then empty), or when the job table is full
// (fragments made so far stay).
int KJobFragment(kjob_t *J);

// *ComboJP becomes a new temporary job (free with KJobFreeTemp): a copy of OrigJ without
// triggers, marked kjifMasterSyncJob, with the requirements of each live job OrigJ's
// dependency chain names after its first entry appended (up to 32 requirements), and access
// to those jobs' reservations. FAILURE for a null argument or a job without dependencies;
// with 32 or more jobs to combine OrigJ gets a batch hold "job exceeds max synccount".
int KJobCombine(kjob_t *OrigJ, kjob_t **ComboJP);

// Joins active job CJ into active job J: CJ's reservation is merged into J's, CJ is
// cancelled ("joined to another job") and J's first requirement takes the merged nodes and
// resources. Both jobs must have exactly one requirement holding a reservation, no requested
// host list, and be starting or running: else FAILURE with "one or both jobs are in an
// invalid state for joining\n" in Msg (required, 1024 bytes). FAILURE for a null Msg.
int KJobJoin(kjob_t *J, kjob_t *CJ, char *Msg);

// Submits to the internal queue a job built from template TJob for J's workflow (its job
// group, working directory, credentials, the template's command, features, task count and
// wall time, J's where the template has none), named JName (may be null or empty: the queue
// names it). The submission is built as an XML tree. On SUCCESS *NewJ is the new live job;
// J gains kjifCreatedByTemplateDepend. FAILURE (*NewJ null) for null J, TJob or NewJ, a job
// group name holding an extension separator, or a refused submission (logged).
int KJobCreateTemplateDependency(kjob_t *J, kjob_t *TJob, const char *JName, kjob_t **NewJ);

// The submission document KJobCreateTemplateDependency sends, as text in Out (emptied
// first): a "job" element with Extension ("x=JGROUP:<group>;TEMPLATE:^"), JobName (when
// JName is not empty), InitialWorkingDirectory (when J has one), UserId, GroupId (the owner's
// default group; empty without one), ProjectId, QualityOfService, Executable (the template's
// command, unless J carries its own script), SubmitLanguage "PBS", Feature (the template's
// required features joined by ":", when any) and Requested with Processors and
// WallclockDuration. FAILURE for null J or TJob, or a group name holding ";", "?" or a line
// break.
int KJobTemplateDependencyXML(const kjob_t *J, const kjob_t *TJob, const char *JName,
                              std::string &Out);
