// Resource managers: the table KRM and the lookups, predicates and state changes over it
// that need nothing beyond the table. Claiming, defaults, the internal queue and release
// live in the resource-manager library (include/KRMRecord.h); lower libraries reach those
// through include/KRMDir.h. Main thread only unless a function says otherwise.
#pragma once

#include "kuvo-rm.h"

// TRUE when R is a named, typed resource manager that is neither removed nor a template.
kbool_t KRMIsReal(const krm_t *R);

// Copies Name (at most 64 characters) into R's name; an empty Name leaves the name as it
// was. FAILURE (logged as KWM_INVALID_ARG_VALUE) for a null R; a null Name changes nothing.
int KRMCreate(const char *Name, krm_t *R);

// The typed, unreleased slot whose name equals Name without regard to case. *RP (may be
// null) is cleared first; on SUCCESS it is borrowed from KRM. FAILURE for a null or empty
// Name or no match.
int KRMFind(const char *Name, krm_t **RP);
// One walk for two look-ups: *Plain (may be null) the slot KRMFind(Name) gives, *Suffixed
// the one KRMFind(Name followed by Suffix) gives, each null when none; both borrowed from
// KRM. Allocates nothing. FAILURE (both null) for a null or empty Name or a null Suffix.
int KRMFindWithSuffix(const char *Name, const char *Suffix, krm_t **Plain, krm_t **Suffixed);

// The real resource manager that stands for peer scheduler Peer (a leading "peer:" in any
// case is dropped): first one named "<peer>.INBOUND", then one whose ClientName is the
// peer, both compared without regard to case. With ClientOnly TRUE the record must also
// carry krmfClient. *RP (may be null) is cleared first. FAILURE when none fits.
int KRMFindByPeer(const char *Peer, krm_t **RP, kbool_t ClientOnly);

// TRUE when some real resource manager in the first 32 slots is Down.
kbool_t KRMAnyDown();

// The first real manager that reports nodes (Only when not null, else any) whose node data
// is not current: it has not answered a cluster query since the server started, or its latest
// one failed or timed out. Null when every such manager has reported.
const krm_t *KRMNodeDataPending(const krm_t *Only);

// TRUE when R reports provisioning resources: the node states it reports are not applied.
kbool_t KRMIgnoreNodeStateInfo(const krm_t *R);

// Moves R to State when the transition table allows it, setting StateMTime to KSched.Time.
// The current state and krmsNONE change nothing; a refused move is silent. SUCCESS for any
// R, FAILURE for a null R.
int KRMSetState(krm_t *R, KRMStateEnum State);

// TRUE when a resource manager in state From may move to To (To differs from From).
kbool_t KRMStateChangeIsAllowed(KRMStateEnum From, KRMStateEnum To);

// The release of a slot's driver data that KRMTableReset runs before it clears a used slot
// (the peer driver's stored reply and the sockets of the manager's servers). The
// resource-manager library registers it at start-up (KRMRegister); null = none.
void KRMSetSlotRelease(int (*Release)(krm_t *R));
