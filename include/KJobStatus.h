// Small job operations of the request handlers, the resource-manager updates and the
// scheduler: the state word, the blocked test, reservation access, proxies, flags a user may
// ask for, job-feature text, grid identity, array ids, preemptees and parent containers.
// Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjob_t;
struct ktransjob_t;

// State becomes the word users see for J: the hold kind while held ("BatchHold",
// "SystemHold", "UserHold", "Deferred", else the "Hold" state name); otherwise the state
// name, or for a job not removed, completed or vacated "Canceling" once cancelled, then
// "Migrated", "Starting" or "Ending" by sub-state. FAILURE, State "NONE", for a null job.
int KJobGetUIState(const kjob_t *J, std::string &State);
int KJobGetUIState(const ktransjob_t *TJ, std::string &State);

// TRUE when J is held or in a hold-like state, or (not starting or running) its global
// block record or dependency says why it cannot run. FALSE for a null J.
kbool_t KJobIsBlocked(const kjob_t *J);

// Grants J access to reservation RsvID: SUCCESS when the id is in J's list afterwards
// (added to the first free slot, or already there). FAILURE for null or empty arguments,
// without a list unless AllowAlloc (which makes one), or when the list is full.
int KJobAddAccess(kjob_t *J, const char *RsvID, kbool_t AllowAlloc);

// Whether J's owner may run J as user EUName: 1 allowed (a level-1 administrator, or EUName
// in the owner's ProxyList; sets kjifIsValidated while validation is on), 2 allowed once the
// submitting resource manager validates the job (validation on and the manager has a
// job-validate interface), 0 not allowed (also for a null J, owner or EUName).
// N.B. Callers hold a job refused here with "job not authorized to use proxy credentials".
int KJobAllowProxy(kjob_t *J, const char *EUName);

// TRUE when an owner may request every job flag in BM: all but ADVRES, RESTARTABLE and
// PREEMPTEE are reserved to administrators. FALSE for a null J; TRUE for a null BM.
kbool_t KJobApproveFlags(const kjob_t *J, const kbitmap_t *BM);

// The names of the job features set in BM, joined by ",", into String (KMAX_LINE bytes,
// emptied first); a name that would not fit is left out with those after it. FAILURE for a
// null argument.
int KUJobAttributesToString(const kbitmap_t *BM, char *String);

// Frees J's system id, system job id and grid record. FAILURE for a null J.
int KJobFreeSID(kjob_t *J);

// For an array sub-job id "<N>[<I>..." (N a decimal number above 0 without leading zero, I
// a decimal number; both below 2^31 - 1), Master (KMAX_NAME bytes) becomes "N" and *Index
// (may be null) I. FAILURE for other names.
int KJobIDGetRavlenArrayMasterName(const char *Name, char *Master, int *Index);

// Records PreempteeID as a job J preempted and must see release its resources before it
// starts; only under GUARANTEEDPREEMPTION (SUCCESS without a change otherwise). FAILURE for
// a null J, or when the record cannot be made.
int KJobAddPreempteeIDToList(kjob_t *J, const char *PreempteeID);

// TRUE when none of J's recorded preemptees still holds resources; ids that no longer do
// are dropped. FALSE in the iteration of the preemption itself.
kbool_t KJobPreemptorIsReadyToStart(kjob_t *J);
