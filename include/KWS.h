// The web-services resource-manager driver: its row of the driver table, the cluster and
// workload queries, the job actions and the submission. Every request goes through the HTTP
// exchange of include/KWSCommunication.h.
#pragma once

#include <string>

#include "kuvo-core.h"

struct krm_t;
struct krmfunc_t;
struct kjob_t;
class KWSJValue;
namespace Json {
class Value;
}

// Fills the web-services row F of the driver table and initialises libcurl for the process
// (start-up, before other threads run). FAILURE, nothing written, for a null F.
int KWSLoadModule(krmfunc_t *F);
// Forgets that the tools directory joined the server's search path (tests).
void KWSReset();

// -- queries

// Fetches the cluster and workload replies, stores them on R and applies the cluster reply
// (nodes, storage nodes, virtual machines). *RCount: objects processed.
int KWSClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC);
// Applies the workload reply stored in this iteration and settles the jobs of R the server no
// longer reports. *WCount: jobs reported and let through the job filters; *NWCount: jobs made.
int KWSWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC);
// Applies the parsed workload reply Root (an object of job objects named by job id, taken
// in name order) to the jobs of R, without the stale walk. FAILURE (logged) when Root is no
// object or R is null. The driver reads the reply into its own tree; the general library's
// value gives the same jobs.
int KWSWorkloadApply(krm_t *R, const Json::Value &Root, int *WCount, int *NWCount);
int KWSWorkloadApply(krm_t *R, const KWSJValue &Root, int *WCount, int *NWCount);
// Applies the job object JobObject to J. InitialLoad: J was just made for it. TaskList
// (optional) receives J's node indices ended by -1. Returns the JSON reader's verdict; its
// objection, if any, is in EMsg (optional, 1024 bytes). FAILURE for a null J or R. The
// driver's own tree is read directly; the general library's value gives the same job.
int KWSJobProcess(kjob_t *J, krm_t *R, int *TaskList, const Json::Value &JobObject,
                  kbool_t InitialLoad, char *EMsg);
int KWSJobProcess(kjob_t *J, krm_t *R, int *TaskList, const KWSJValue &JobObject,
                  kbool_t InitialLoad, char *EMsg);
// TRUE when Id can name a job of this system: its name names spool files, so "/", "..",
// control characters and a leading "-" are refused, as are empty and over-long ids.
kbool_t KWSJobIdIsValid(const char *Id);

// -- job actions: one PUT each; EMsg (1024 bytes) says why on FAILURE

int KWSJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC);
int KWSJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC);
// N.B. a job neither starting nor running is left as it is (no request).
int KWSJobRequeue(kjob_t *J, krm_t *R, kjob_t **JPeer, char *EMsg, int *SC);
// N.B. a job neither starting nor running fails without a request.
int KWSJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC);
int KWSJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC);
int KWSJobModify(kjob_t *J, krm_t *R, const char *Attr, const char *SubAttr, const char *Value,
                 KObjectSetModeEnum Mode, char *EMsg, KStatusCodeEnum *SC);

// -- submission

// Builds the submission document of *JP (SubmitString overrides the script text).
// Exposed for the submission itself and its tests. FAILURE for a missing or invalid job.
int KWSJobSubmitBody(const char *SubmitString, krm_t *R, kjob_t *J, Json::Value *Body);
// Submits *JP to R; JobID (64 bytes) receives the server's job id, or the job's own name
// when the server gave none (EMsg then carries a notice).
int KWSJobSubmit(const char *SubmitString, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM,
                 char *JobID, char *EMsg, KStatusCodeEnum *SC);
