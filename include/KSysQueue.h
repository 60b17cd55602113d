// The two first-in, first-out queues that carry work from other threads to the main thread:
// the socket queue (requests the listener read that the main thread must serve) and the
// job-action queue (job submissions and cancellations accepted on client pool threads, and
// submissions replayed from the submit journal).
//
// Producers: the listener and its intake readers (sockets), pool threads and the journal
// replay (job actions). Consumer of both: the main thread only. Each queue's list changes
// only under its own mutex; KSched.TransactionCount and HistMaxTransactionCount count both
// queues together and are updated atomically. An entry belongs to the queue from the add
// until a dequeue hands it to the caller; the queues never free entries.
#pragma once

#include <pthread.h>

#include "kuvo-base.h"

struct kdllist_t;
struct ksocket_t;
struct kjob_action_t;

extern kdllist_t *KSocketQueue;          // owned: the socket queue; null before creation
extern pthread_mutex_t KSocketQueueMutex; // guards KSocketQueue (initialised statically)
extern kdllist_t *KJobActionQueue;       // owned: the job-action queue; null before creation
extern pthread_mutex_t KJobActionQueueMutex; // guards KJobActionQueue (initialised statically)

// -- socket queue

// Creates the empty socket queue (an existing one is kept). SUCCESS; FAILURE without memory.
int KSysSocketQueueCreate();
// Frees the queue's list, never the sockets still in it. SUCCESS.
int KSysSocketQueueFree();
// The mutex is initialised statically, so this changes nothing (initialising a mutex again
// while another thread may hold it would be undefined). SUCCESS.
int KSysSocketQueueMutexInit();
// Appends S at the tail (the queue is created when missing), counts it in TransactionCount
// and raises HistMaxTransactionCount, then wakes the main thread (KSysWakeMainThread) unless
// Ring is false (the main thread queueing for itself, which looks at the queue next).
// FAILURE for a null S or no memory (S not queued, nobody woken).
int KSysAddSocketToQueue(ksocket_t *S, bool Ring = true);
// Removes the head socket into *SP and stamps its ProcessTime. FAILURE, *SP unchanged, for a
// null SP or an empty queue. Main thread only.
int KSysDequeueSocket(ksocket_t **SP);
// Sockets waiting now.
int KSysSocketQueueSize();

// -- job-action queue

int KSysJobActionQueueCreate();      // as KSysSocketQueueCreate
int KSysJobActionQueueFree();        // as KSysSocketQueueFree
int KSysJobActionQueueMutexInit();   // as KSysSocketQueueMutexInit

// Appends JA at the tail (the queue is created when missing). With PopulateID TRUE it first
// gets the next job number of the internal queue, stored in JA->ID and in *ID (may be null);
// numbers are drawn in queue order. A submission that gets its number here and carries a
// job description (JE) is written to the submit journal in the same critical section, before
// any consumer can take it: N.B. the caller must not journal it again, and must not touch
// JA after SUCCESS (the main thread may already have taken and destroyed it); a queued
// action wakes the main thread (KSysWakeMainThread). When that
// journal write fails the action is not queued (its number is not reused) and the result is
// FAILURE; the caller still owns JA. FAILURE also for a null JA.
int KSysAddJobActionToQueue(kjob_action_t *JA, int *ID, kbool_t PopulateID);
// Removes the head action into *JA. FAILURE, *JA unchanged, for a null JA or an empty queue.
// Main thread only.
int KSysDequeueJobAction(kjob_action_t **JA);
// Writes submission JA (User, ID and JE as XML text) to the submit journal and sets its
// JournalID; SUCCESS without writing when the journal is switched off. FAILURE for a null JA
// or JE, or a failed write. Used by KSysAddJobActionToQueue; call it directly only for an
// action that is not queued.
int KSysAddJobSubmitToJournal(kjob_action_t *JA);
// TRUE when no action waits in (or is being added to) the job-action queue. Takes no lock.
kbool_t KSysJobActionQueueIsEmpty();
// Actions waiting now.
int KSysJobActionQueueSize();
// TRUE when a cancellation is among the actions waiting. Takes no lock.
kbool_t KSysJobActionQueueHasCancel();

// Frees both lists (not the entries) and zeroes the counts of KSched. Tests only: no other
// thread may use the queues.
void KSysQueueReset();
