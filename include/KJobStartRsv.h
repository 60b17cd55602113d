// Starting a job in its own reservation once the reservation has begun, deciding what to do
// when the reserved nodes are not there, and starting a synchronised group all or none.
// Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

class kmap_t;

// Starts J on the nodes of its reservation (J->Rsv) once the reservation has begun and J is
// idle: checks J's soft policies in the reservation's partition (a violation defers J),
// shortens the walltimes by a small delay while nodes are selected (so J still ends with its
// reservation; each is given back afterwards), selects and allocates the nodes and starts J.
// With KSched.JobStartThreshold above 0 the calling thread logs at that level during the call.
// SUCCESS when J was started (RsvRetryTime cleared). FAILURE for a null J, no reservation, a
// reservation not yet begun, a job that is not idle, a disabled resource manager, a policy
// violation, or a failed selection (KJobDiagRsvStartFailure then decides whether J keeps
// waiting or gives its reservation up), allocation or start.
int KJobStartRsv(kjob_t *J);

// Says why J's reserved nodes could not be used (node by node in OutMsg, appended) and decides
// J's fate: within the retry window (KPar[0].RsvRetryTime seconds from J->RsvRetryTime, or
// from the reservation's start when that is 0) J keeps waiting: RsvRetryTime marks the first
// failure, J's system earliest start moves to the next second and a new priority reservation
// is made. Once the window has passed (or, with KPar[0].RestrictedRsvRetryTime, when no node,
// OS or reservation problem was found) J gives its reservation up: it is released, J's
// RsvRetryTime cleared, and J deferred for KSched.DeferTime (without a deferral time the reason
// goes to J's messages; nodes of a peer scheduler place no hold). P is the reservation's
// partition (null: the global one); FailMsg (may be null) the selection's reason. SUCCESS, or
// FAILURE for a null J or a J without reservation (nothing changed).
int KJobDiagRsvStartFailure(kjob_t *J, const kpar_t *P, const char *FailMsg,
                            std::string &OutMsg);

// Starts the synchronised group of master J: every dependency after the first names a member
// that must hold a reservation starting no later than J's. J is started first, then each
// member (set idle first). SUCCESS when all started. FAILURE for a null J, no dependencies, a
// missing or unsynchronised member (nothing started), or a failed start: then J and the members
// that are starting or running are requeued and every member gets a batch hold "held for
// dependency".
int KJobSyncStartRsv(kjob_t *J);

// -- the placement and start calls of the reserved start; tests replace them

struct kjobstartrsvcalls_t {
  int (*SelectKNL)(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                   kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                   int *SC);
  int (*AllocKNL)(kjob_t *J, knl_t *SFMNL, kmap_t *NodeMap, knl_t *AMNL,
                  KNodeAllocPolicyEnum NAPolicy, long StartTime, int *SC, char *EMsg);
  int (*Start)(kjob_t *J, char *SEMsg, int *SSC, const char *Msg);
  int (*GetEStartTime)(kjob_t *J, kpar_t **PP, int *NodeCount, int *TaskCount,
                       knl_t *MNodeList, long *EStartTime, long *NextETime, kbool_t DoRemote,
                       kbool_t CheckParAvail, char *EMsg);
  int (*Reserve)(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RType,
                 kbool_t NoRsvTransition);
  int (*CheckLimits)(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                     const kbitmap_t *KLimitBM, long *Remaining, unsigned char *GoesNegative,
                     char *Msg);
  int (*StartRsv)(kjob_t *J); // the members' and master's start in KJobSyncStartRsv
};

// Points the reserved start at C's calls (a null entry keeps the default); null C restores
// every default (KJobSelectKNL, KJobAllocKNL, KJobStart, KJobGetEStartTime, KJobReserve,
// KJobCheckLimits, KJobStartRsv). Main thread; tests.
void KJobStartRsvSetCalls(const kjobstartrsvcalls_t *C);
