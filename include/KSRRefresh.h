// Keeping the instance slots of standing reservations filled: the per-pass refresh, the
// period roll-over, the rebuild and the soundness check of one instance. Placement itself is
// KRsvConfigure; the window of each depth is KSRGetAttributes. Main thread only.
#pragma once

struct krsv_t;
struct ksrsv_t;

// SUCCESS when instance R of SR still holds its tasks on usable nodes. FAILURE (R->AllocTC
// lowered to what was found) when a node under it went down after its start, was drained
// while idle, or fewer tasks than requested are found.
int KSRCheckReservation(const ksrsv_t *SR, krsv_t *R);

// Re-places missing, short, broken or rolled-back instances of SpecSR (null: of every
// standing reservation). FAILURE when any placement failed; SEMsg (KMAX_LINE bytes, may be
// null) then holds the last placement error.
int KSRIterationRefresh(ksrsv_t *SpecSR, char *SEMsg);

// Rolls the slots of SpecSR (null: of every standing reservation) over to the current period:
// lapsed removed-instance times become vacant, later instances take the standing
// reservation's settings, an expired current instance is destroyed and the others move down
// one slot, and empty slots are placed. SUCCESS.
int KSRPeriodRefresh(ksrsv_t *SpecSR);

// Destroys every instance of SR and places them again. FAILURE for a null SR.
int KSRRebuild(ksrsv_t *SR);
