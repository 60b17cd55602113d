// Adjustments of a job's reservation and walltime: keep, refresh or release a reservation
// by the reservation policy of its partition, change a walltime (checking for an active job
// that its nodes stay free, moving its reservation, telling its resource manager), and give
// a job started on a virtual walltime its full walltime back. Main thread only.
#pragma once

#include "kuvo.h"

// Keeps, refreshes or releases the reservation of J (idle with a reservation subtype, or
// whose reservation start failed) by the effective reservation policy of partition SP (null:
// the global partition) and J's RType; with DoRelease a reservation is given up where the
// policy says so. A preempting job, a reservation in another partition than a named SP, and
// a release without a reservation change nothing. A failed new reservation is only logged.
// FAILURE only for a null J.
int KJobAdjustRsvStatus(kjob_t *J, kpar_t *SP, kbool_t DoRelease);

// Changes J's walltime to MaxWallTime (seconds). Nothing changes (SUCCESS) when J's virtual
// walltime or WCLimit already is MaxWallTime or MaxWallTime is below MinWallTime. A starting
// or running job with FailOnConflict gets only a walltime its nodes stay free for: the first
// candidate is MaxWallTime (MinWallTime alone with DoIncrIncrease); smaller candidates never
// go below MinWallTime nor below J's current walltime. With ModifyRM the resource manager is
// told first. Then the requested walltime and WCLimit are set, and J's reservation is cut
// (shrinking) or released and, for an active job, made again. AllowPreemption is only
// logged. EMsg (may be null, KMAX_LINE bytes) is emptied first and says why on FAILURE: the
// nodes are blocked (J unchanged), the manager refused (J unchanged) or the new reservation
// could not be made (the new walltime stands).
int KJobAdjustWallTime(kjob_t *J, long MinWallTime, long MaxWallTime, kbool_t ModifyRM,
                       kbool_t AllowPreemption, kbool_t FailOnConflict, kbool_t DoIncrIncrease,
                       char *EMsg);

// For a starting or running job with a virtual walltime: grants the full walltime
// (OrigWCLimit) when its nodes stay free for it and clears VWCLimit and OrigWCLimit;
// otherwise, under the global VWCONFLICTPOLICY PREEMPT, preempts it. Either way VWCLimit
// ends at 0 (one attempt only). When the virtual end is more than MaxRMPollInterval away,
// WCLimit and the requested walltimes are first set to the virtual walltime. SUCCESS also
// for jobs without a virtual walltime; FAILURE only for a null J.
int KJobAdjustVirtualTime(kjob_t *J);

// -- the calls these adjustments make into placement, reservations, nodes and resource
// managers; tests replace them

struct kjobadjustcalls_t {
  int (*Reserve)(kjob_t **, kpar_t *, long, KJRsvSubTypeEnum, kbool_t);
  int (*ReleaseRsv)(kjob_t *, kbool_t, kbool_t);
  int (*RsvJCreate)(kjob_t *, const knl_t *, long, KJRsvSubTypeEnum, krsv_t **, kbool_t);
  int (*GetSNRange)(const kjob_t *, const kreq_t *, const knode_t *, const krange_t *, int,
                    char *, KRsvTypeEnum *, krange_t *, const kcres_t *, kbool_t, char *);
  int (*RMJobModify)(kjob_t *, const char *, const char *, const char *, KObjectSetModeEnum,
                     const char *, char *, int *);
  int (*Preempt)(kjob_t *, kjob_t *, kjob_t **, const char *, KPreemptPolicyEnum,
                 unsigned char, const char *, char *, int *);
};

// Points the adjustments at C's calls (a null entry keeps the default); null C restores the
// defaults (KJobReserve, KJobReleaseRsv, KRsvJCreate, KJobGetSNRange, KRMDirJobModify,
// KJobPreempt).
void KJobAdjustSetCalls(const kjobadjustcalls_t *C);
