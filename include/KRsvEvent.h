// Node reservation events: a reservation's pair of start and end events on a node, the
// node's reservation name set, the global event list KRE, flat event arrays and the cached
// reservation pointer of an event. Main thread only; no lock.
#pragma once

#include <vector>

#include "kuvo-node.h"

#define KRE_ARRAY_MIN 8192 // slots of an event array made from a list, at the least

// Gives N the pair of events of R: a start at StartTime and an end at EndTime, TC tasks of
// DRes (may be null: empty) each, both cached; adds R to N's RMap. Unless the scheduler's
// iteration counter is 0, R's old events on N go first. FAILURE for null N or R.
int KREInsert(knode_t *N, long StartTime, long EndTime, krsv_t *R, const kcres_t *DRes, int TC);
// KREInsert for a caller that knows no event of R is on N (KREFindRsv found none, and N's
// events were not changed since): the same result without walking N's events for R's.
int KREInsertAbsent(knode_t *N, long StartTime, long EndTime, krsv_t *R, const kcres_t *DRes,
                    int TC);

// Takes every event of R off N (and R's name out of N's RMap). SUCCESS when one was removed;
// FAILURE when none was, and for a node without events (RMap then left alone).
int KRERelease(knode_t *N, const krsv_t *R);

// Removes (and frees) the events of L whose reservation cannot be found. SUCCESS.
int KRECleanup(RsvEventList *L);

// What KRECleanupNote saw of the events left.
struct krecleanupnote_t {
  bool UserStart = false;   // a start event of a user reservation
  bool NonJobStart = false; // a start event at or before the given time of a non-job reservation
  bool NonJobStartAny = false; // a start event of a non-job reservation, at any time
};
// KRECleanup, noting on the way what the events left hold (see krecleanupnote_t). With
// StartRsvs (may be null), the reservation of each start event left is appended to it, in list
// order; with AllRsvs (may be null), the reservation of every event left. SUCCESS; FAILURE for
// a null L or Note.
int KRECleanupNote(RsvEventList *L, long Now, krecleanupnote_t *Note,
                   std::vector<const krsv_t *> *StartRsvs = nullptr,
                   std::vector<const krsv_t *> *AllRsvs = nullptr);

// Files a copy of E (resources included, no cache) on N. FAILURE for null arguments.
int KREAddSingleEvent(knode_t *N, const kre_t *E);

// Under the scheduler flag kschedfEnforceFuturePolicy only: adds R's start and end events
// (name and time) to KRE / removes every KRE event of R. SUCCESS.
int KRsvEventAddGlobal(krsv_t *R);
int KRsvEventRemoveGlobal(const krsv_t *R);

// SUCCESS when an event of R is in L, with the first one's task count in *TC (may be null;
// set to 0 first). FAILURE for an empty list or a null R.
int KREFindRsv(const RsvEventList *L, const krsv_t *R, int *TC);

// The event's reservation: the cached pointer, else the table entry of its name; null when
// it has none. Borrowed.
krsv_t *KREGetRsv(const kre_t *E);

// Caches E's reservation (looked up by name; raises its CacheRefCount), or clears the cache
// when there is none. FAILURE for a null E.
int KRECacheRsv(kre_t *E);
// Drops E's cached pointer, lowering the reservation's CacheRefCount. FAILURE for null E.
int KREClearRsvCache(kre_t *E);
// Caches in E what KRECacheRsv would, taken from Like, an event of the same reservation name
// that KRECacheRsv cached: no look-up. FAILURE, E untouched, for a null E or Like, Like == E
// or another name. N.B. Like's cache must be as fresh as the reservation table: no
// reservation added or removed since it was made.
int KRECacheRsvLike(kre_t *E, const kre_t *Like);

// *Array = a new array (release with KREFree) holding L's events in time order with their
// resources, then a terminator; *Size its slots: the events plus one, at least
// KRE_ARRAY_MIN. Empty L or null Array: nothing made, SUCCESS. *Size is 0 first.
int KREListToArray(const RsvEventList *L, kre_t **Array, int *Size);
// *Array = Size empty events (release with KREFree). FAILURE for null Array or Size < 1.
int KREAlloc(kre_t **Array, int Size);
// Releases an array made by KREAlloc or KREListToArray; *Array becomes null.
void KREFree(kre_t **Array);
// Copies Size events of Src into Dst (resources when CopyRes; never the cache). SUCCESS.
int KRECopy(kre_t *Dst, const kre_t *Src, int Size, kbool_t CopyRes);
// Copies Time, Type, RsvName and TC (and BRes when CopyRes) of one event. SUCCESS.
int KRECopyEvent(kre_t *Dst, const kre_t *Src, kbool_t CopyRes);

// TRUE when a user reservation holds part of N's processors only (see KRsvEvent.cpp).
kbool_t KNodeHasPartialUserRsv(const knode_t *N);
