// Mutexes across a fork whose child goes on running the server's code (the user-interface
// child) instead of executing another program at once.
//
// A fork copies only the forking thread; a mutex another thread held at that moment stays
// held for ever in the child. A unit whose mutex such a child may take registers it here;
// the forking thread takes every registered mutex before the fork (KUForkPrepare) and lets
// them go on both sides afterwards (KUForkParent, KUForkChild), so the child starts with
// all of them free and with the data they guard in a consistent state.
//
// N.B. the mutexes are taken in the order they were registered: a registered mutex must
// never be held while another registered one is requested in a different order. Register
// only leaf mutexes (held briefly, with no other registered mutex taken inside).
#pragma once

#include <pthread.h>

#include <mutex>

// Registers M (any thread, any time, typically from a static initialiser of M's unit).
// Returns true, so that a unit can write `static const bool R = KUForkRegister(&M);`.
bool KUForkRegister(std::mutex *M);
bool KUForkRegister(pthread_mutex_t *M);

// The forking thread, right before fork: takes every registered mutex in order.
void KUForkPrepare();
// Right after fork, in the parent and in the child: releases them in the reverse order.
void KUForkParent();
void KUForkChild();

// In a forked child, for a lock that the forking thread held across the fork and that the
// child then makes anew in place (a rwlock cannot be released by the child's thread, whose id
// differs): tells the thread checker that the hold ended, so it does not take the new lock
// for the old, still held one. Nothing in builds without the thread checker.
void KUForkForgetHeldLock(void *Lock);
