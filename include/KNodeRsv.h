// Reservations on a node: the node's reservation events (the rebuild for partial user
// reservations, the cache of reservation pointers kept in the events, lookups over them) and
// the reservations the node subsystem makes or leaves for one node (maintenance, time to live,
// removal). The reservation records themselves belong to the reservation library, reached
// through include/KRsvDir.h. Main thread only: the rebuild keeps process-wide scratch arrays
// and the caches keep plain pointers.
#pragma once

#include <vector>

#include "kuvo-base.h"

struct kjob_t;
struct knode_t;
struct krsv_t;

#define KNODE_RE_REBUILD_MAX 8192   // events of one rebuild, its end mark included
#define KNODE_RE_SCRATCH 16384      // events of each scratch array of the rebuild
#define KNODE_TTL_RSV_SPAN 200000000 // seconds a time-to-live reservation lasts

// -- reservation events

// Rebuilds N's events when N carries a partial user reservation: job reservations keep their
// events; every other reservation gets fresh pairs from the later of its start and now to
// its end, split at the job events inside it, each pair blocking its per-task resources less
// those of the jobs it admits (never below zero). SUCCESS also when nothing needed rebuilding.
// FAILURE, N's list unchanged, for a null N, a node without events, no memory, or when the
// events do not fit a rebuild (more than 8191, or a merge reaching 8192): then the overflow
// alert is logged, the scheduler gets its message and KSched.MaxRsvPerNodeReached is set.
int KNodeBuildRE(knode_t *N);

// SUCCESS with *RP (may be null; set to null first) the reservation of N's first event whose
// reservation exists (and, with JobOnly, is a job reservation), when that event is not later
// than MaxETime. FAILURE for a null N, no events or no such event in time.
int KNodeGetRsv(const knode_t *N, kbool_t JobOnly, long MaxETime, krsv_t **RP);

// SUCCESS when an event of N belongs to the reservation named RID or of group RID (started by
// now with ActiveOnly; one with a job when only JP is asked for): *RP the reservation, *JP
// its job (null without one). RP and JP may be null and are set to null first. FAILURE for a
// null N, an empty RID or no match.
int KNodeRsvFind(const knode_t *N, const char *RID, kbool_t ActiveOnly, krsv_t **RP,
                 kjob_t **JP = nullptr);

// TRUE when a reservation on N blocks [StartTime, StartTime + Duration]: one that refuses J,
// or, without J, one that is not a standing reservation. Reservations that hold N through the
// whole window count as well as those starting or ending in it. FALSE for a null N, a
// StartTime of 0 or no events.
kbool_t KNodeRangeIsExclusive(const knode_t *N, const kjob_t *J, long StartTime, long Duration);

// TRUE when a hold of N's reservation events (a start event to the next end event of the
// same reservation; no end event: open-ended) overlaps [Start, End). FALSE for a null N or
// an empty window. Only reads N's own events, so the node checks of the client pool may
// call it.
kbool_t KNodeHasRsvOverlap(const knode_t *N, long Start, long End);

// Caches (with a reference on the reservation) or drops the reservation pointer of every
// event of Node. Nothing for a null node or no events. SUCCESS.
int KNodeCacheRsv(knode_t *Node);
int KNodeClearRsvCache(knode_t *Node);
// The same over every node of the table. SUCCESS.
int KNodeCreateRsvCache();
int KNodeClearAllRsvCache();
// The end of a scheduling (or backfill) pass: the events keep their cached reservations for
// the next pass's KNodeCreateRsvCache, which then finds them cached already. A cached pointer
// gives what a look-up of the event's name gives: the table never replaces the entry of a
// filed record, and a record is unfiled only when it is freed, after its cached pointers were
// dropped (KNodeClearAllRsvCache stays the way to drop every one). Keep off (tests), the pass
// end drops every cache as KNodeClearAllRsvCache does. SUCCESS.
int KNodeEndRsvCachePass();
void KNodeRsvPassKeep(bool On);
// The walks of the two above copy the events of nodes whose events did not change since the
// last walk from that walk's list (on by default). Off, every node's events are read afresh;
// either call makes the next walk read every node. Copies counts the nodes copied so far
// (tests).
// A walk looks only at the nodes the last walk met and those noted since (a node gains
// events only through a noted change), except when the node table grew since the last walk
// and at least every 32nd walk, which read every node. KnownOnly counts the walks of known
// nodes (tests).
void KNodeRsvWalkReuse(bool On);
unsigned long KNodeRsvWalkCopies();
unsigned long KNodeRsvWalkKnownOnly();

// The reservation table's log of the records that left it (KRsvTableGonePos and
// KRsvTableGoneSince, include/KRsvTable.h), which the reservation library registers here.
// With it, the caching walk keeps the reservation each event's name found: an unchanged
// event's name finds that record again while the record has not left the table (an entry is
// never replaced), so the walk takes it without a look-up. Without it every name is looked
// up. A null L unregisters.
struct knodersvgonelog_t {
  unsigned long (*Pos)() = nullptr;
  bool (*Since)(unsigned long From, std::vector<const krsv_t *> *Out) = nullptr;
};
void KNodeRsvRegisterGoneLog(const knodersvgonelog_t *L);
// Events the caching walks took from a kept reservation so far (tests). Off, the walk looks
// every name up (and keeps nothing for the next walk).
unsigned long KNodeRsvWalkKeptTaken();
// Of those, the events found still cached by a walk after a pass end that kept the caches,
// which the walk did not read (tests).
unsigned long KNodeRsvWalkUntouched();
void KNodeRsvWalkKeep(bool On);

// -- reservations for one node

// Reserves N from now for Duration seconds as the user reservation "Name.<n>" (or
// "maintenance.<n>"), n the next reservation number; an existing reservation of that name is
// destroyed first. The profile RsvProfile (may be null) gives access list, flags and, when
// positive, the duration. Msg (may be null) becomes its comment. SUCCESS at once for a
// Duration of 0; FAILURE for a null N or when the reservation cannot be made.
int KNodeReserve(knode_t *N, long Duration, const char *Name, const char *RsvProfile,
                 const char *Msg);

// Keeps N's time-to-live reservation in step with N->TTL: made ("<node>-TTL-<request id>",
// from TTL for 200000000 seconds) when missing, its start moved when TTL changed, destroyed
// when TTL is 0. FAILURE for a null N or when it cannot be made (logged).
int KNodeUpdateTTLRsv(knode_t *N);

// KNodeRemoveRsvs (the node leaving the table) is declared in include/KNode.h.
