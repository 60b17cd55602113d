// Replies finished by a client thread: a thread that must never wait on a client (the
// scheduling thread, the spool writer's) sends what the client's socket takes at once, and a
// client thread (ClientThreadPool) sends the rest, waiting for the client at most the time
// given; with no client thread to take it the client is dropped.
#pragma once

#include "KSU.h"

// Sends Rest, what a send without waiting left of T's reply, on a client thread within Wait
// microseconds, then releases T (a copy made by KSUDupReply or KSUTakeConnection; closing the
// connection). True when a client thread took it; false when none can (T is then released
// at once, the client dropped).
bool KSysReplyRestToClientThread(ksocket_t *T, ksusendrest_t &&Rest, long Wait);

// Releases T, a copy made by KSUDupReply or KSUTakeConnection, with what it owns.
void KSysFreeReplyCopy(ksocket_t *T);

// The scheduling thread's ksurestsender_t: S's connection moves to a copy whose rest a client
// thread sends (KSysReplyRestToClientThread). False when no copy can be made or no client
// thread can take it: the client is then disconnected.
bool KSysTakeReplyRest(ksocket_t *S, ksusendrest_t &&Rest, long Wait);
