// Operations that tie a job to other jobs or to outside consumers: job arrays (the master's
// kjarray_t record, one live sub-job per index, the master mirroring its members' states,
// cancel policies, the partition lock), array sub-jobs bound to their master
// (kjob_t::VerifyRavlenArrayStatus), cancelling the jobs a job's dependencies name,
// submitting a job from a job description record, and telling the analytics product when a
// job's queue status changes. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct kpar_t;
struct karray_t;
struct ktransjob_t;

// -- job arrays

// Creates one live sub-job on the internal queue for each member of array master J, in index
// order, and marks J kjfArrayMaster. A sub-job is a copy of the master named "<n>[<i>]" (or
// "<scheduler>.<n>[<i>]" when the internal queue's ids are not plain integers; n = the
// master's number), a member of the master's job group, with KUVO_JOBARRAYRANGE and
// KUVO_JOBARRAYINDEX in its environment, the master's dependencies, and "%I"/"%J" in its
// stream paths replaced. The class's and the user's MAX.ARRAYSUBJOBS and MAXJOB must admit
// the members. Loading stops at the first sub-job that already exists (SUCCESS: loaded
// before). FAILURE with EMsg (may be null, 1024 bytes) on the first refusal; sub-jobs made
// before it stay.
int KJobLoadArray(kjob_t *J, char *EMsg);

// Mirrors sub-job J's move to NewState in its master's array record: counters, the member's
// state, the cancel policies when it ends, and the master's own end (KJobProcessCompleted, or
// KJobProcessRemoved with CompletionCode 271 when some member was removed or vacated) once
// every member has ended. N.B. the master may then have left the live table. FAILURE when J
// is not an array sub-job or its master (live or completed) cannot be found.
int KJobArrayUpdateJobInfo(kjob_t *J, KJobStateEnum NewState);

// Applies master JA's cancel policies to its ended sub-job J: CANCELONFIRSTFAILURE /
// CANCELONFIRSTSUCCESS (lowest index only; when set they are the only ones tried),
// CANCELONANYFAILURE / CANCELONANYSUCCESS, CANCELONEXITCODE (the master's cancel exit codes:
// codes or ranges lo-hi joined by "+", decimal, 0x hexadecimal or 0 octal). A match attaches
// "Sub-job ... cancelled job array ... with policy ..." to the master and cancels it. SUCCESS
// when a policy cancelled the array, FAILURE otherwise.
int KJobArrayCancelIfMeetsPolicy(kjob_t *JA, kjob_t *J);

// TRUE when Code is named by the cancel exit-code list Text ("3+10-12+0x20"); *Bad (may be
// null) is set TRUE when an item is not a number or range within the 32-bit exit codes (such
// items match nothing). Ranges are compared, never expanded.
kbool_t KJobArrayExitCodeListMatches(const char *Text, long Code, kbool_t *Bad);

// Recounts J's array from the live and completed tables; a member not known yet of a master
// loaded from its record that neither table holds counts as ended. SUCCESS; FAILURE when J
// has no array.
int KJobArrayUpdate(const kjob_t *J);

// Reads an array description "name[ranges]" with an optional "%limit" (ranges as
// KUParseRangeString reads them) into a new record *Out (the caller's): one member per index,
// not reported yet. FAILURE with "error parsing array specification" in EMsg (may be null)
// when any of it does not read; *Out is then left alone.
int KJobArrayFromSpec(const char *Spec, kjarray_t **Out, char *EMsg);

// Rebuilds the array record of master M loaded from its record, which holds only the array's
// description: the members the description names, each found in the live or completed table
// (and marked a sub-job) or left not known yet. With AllLoaded (every record is loaded) it
// then recounts (KJobArrayUpdate), which takes a member no table holds as ended. FAILURE
// when M is no master, already has its record, or its description does not read.
int KJobArrayRestore(kjob_t *M, kbool_t AllLoaded);

// Member S loaded from its record after its master was restored: the master's entry for it,
// left not known by the restore, now mirrors and counts it, so that the master's displays
// show the member as it is before the first recount. FAILURE (nothing changed) when S is no
// member, its master is not loaded or has no array record, or the entry was filled already.
int KJobArrayMemberLoaded(kjob_t *S);

// *countP = the members of JA (0 for a null JA). FAILURE only for a null countP.
int KJobArrayGetArrayCount(const kjarray_t *JA, unsigned int *countP);

// At the first start of a member of J's array, locks every live member to partition LockP
// (SpecPAL = LockP alone, partition lists recomputed) and marks the array locked. SUCCESS
// when J has no group or the array is already locked; FAILURE for null arguments or when the
// master is not found, has no array or is not marked kjfArrayMaster.
int KJobArrayLockToPartition(const kjob_t *J, const kpar_t *LockP);

// Over the transition records JList (ktransjob_t *) that are sub-jobs of master record MJ,
// add their processors, add one each, or keep the latest start time in the caller's value.
// FAILURE for a null argument.
int KJobTransitionGetArrayProcCount(const ktransjob_t *MJ, const karray_t *JList, int *PC);
int KJobTransitionGetArrayJobCount(const ktransjob_t *MJ, const karray_t *JList, int *JC);
int KJobTransitionGetArrayRunningStartTime(const ktransjob_t *MJ, const karray_t *JList,
                                           unsigned long *STime);

// Frees J's array record and clears Array. SUCCESS (also without one); FAILURE for null J.
int KJobArrayFree(kjob_t *J);

// -- ties to other jobs

// Cancels, depth first, the live jobs J's dependencies name (with the message "Canceling
// dependent job"), each after the jobs its own dependencies name. With IsTemplateDependency
// a job not created by a template dependency is left alone (and its dependencies too). Under
// the scheduler flag "cancelfaileddependencyjobs" each cancelled job gets completion code
// 271. Each job is visited once, so a dependency cycle ends; J itself is never cancelled.
void KJobDestroyAllDependentJobs(kjob_t *J, kbool_t IsTemplateDependency);

// Submits a new job to the internal queue from the job description JSpec and copies JSpec's
// full definition into it. *JP (may be null) gets the new job (borrowed from the job table).
// FAILURE with Msg (may be null, 1024 bytes) for a null JSpec ("internal error\n"), a
// document that cannot be written ("could not convert to XML\n") or a refused submission.
int KJobSubmitFromJSpec(kjob_t *JSpec, kjob_t **JP, char *Msg);

// Works out J's queue status (active, blocked, eligible, or none for an ended job or a
// finished array) and sends J to the analytics product when it differs from the status last
// sent, or none was sent. SUCCESS always.
int KJobCheckLastQueueStatus(kjob_t *J);

// Sends every live job flagged kjifSendToPellune to the analytics product. SUCCESS always.
int KJobSendJobsToPellune();
