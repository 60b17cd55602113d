// The read-only user-interface child: with UIMANAGEMENTPOLICY FORK the main loop forks, after
// each client-service phase, a child process that serves display requests (show, query,
// check, list and most diagnoses) on the client user-interface port (KSched.ClientUIPort)
// from its frozen copy of the scheduling model and of the object cache, while the server
// schedules and through its next client-service phase; it ends right before its successor
// is forked. The server keeps the port's listening socket open for its children, so the port
// is served whenever the server is up (a client that comes between two children waits in
// the socket's backlog).
//
// The child writes no log, records no events, runs no actions, holds none of the server's
// locks and answers only the requests KSysUIChildCanServe admits, checked and authorised as
// the server would (KSURecvData, KSysProcessRequest).
// Its displays read its copy of the live tables, never the object cache: right after a
// restart the first child is forked while the cache may still lack part of the first pass's
// records (KSysThreadedCommandsReady), and the displays that read the cache (the queue's
// among them) are the server's client threads', which wait for it.
#pragma once

#include "kuvo-base.h"

struct kxml_t;
struct ksocket_t;

// With UIMANAGEMENTPOLICY FORK: ends the previous child (KSysKillUIProcess), listens on
// KSched.ClientUIPort for the children once (again when the port changed; when that fails
// each child listens itself), runs the pending peer transactions, then forks the child,
// which serves until the next call or KSysKillUIProcess ends it (KSched.UIChildPid,
// UIChildCTime). Around the
// fork the forking thread holds the object cache's six write locks, the peer table's lock,
// the mutexes registered with KUFork.h and the log lock, so that the child starts with all of them free and with a
// consistent cache. SUCCESS, also without the policy and once a shutdown is requested (no
// child then); FAILURE when the fork fails (the iteration runs without a child).
// Main thread.
int KSysSpawnUIProcess();

// Ends the running child: SIGHUP, SIGTERM when it has not ended after the first grace period
// (10 seconds), SIGKILL after the second (5 more seconds); waits for it and clears
// KSched.UIChildPid and UIChildCTime. SUCCESS.
int KSysKillUIProcess();

// The child's life after the fork: takes back the server's own effective user id, puts its
// standard streams on /dev/null, installs its signal dispositions (and SIGHUP when the server
// ends), makes a client thread pool of its own (KSched.TPSize workers), drops what belongs to
// the server (log, event file, PID and HA lock descriptors, the server's listening sockets),
// takes the port's socket the server holds for it, or else listens on KSched.ClientUIPort
// (10 attempts, a second apart), and serves
// (KSysUIChildAcceptRequests). Ends the child with status 0; returns FAILURE only when the
// child cannot listen (the caller then ends it with status 1).
int KSysUIChildProcessing();

// The child's serving loop on the listening socket KSched.ServerS: one client at a time,
// waiting for the next without spinning; returns when SIGHUP arrived or the server that
// forked the child has gone. SUCCESS.
int KSysUIChildAcceptRequests();

// Serves the accepted client C: reads its request within KSched.SocketWaitTime, serves it
// when KSysUIChildCanServe admits it, else answers "ERROR:  command not supported by Kuvo UI
// process" with the failure status 710. C stays owned by the caller (free it with KSUFree).
// SUCCESS when the request was served.
int KSysUIChildServe(ksocket_t *C);

// TRUE when the child may serve the request RE: an element whose "type" attribute is not
// "block" (any case) and whose "action" is "show", "check" or "list", "query" or "squery"
// for any object but the queue, or "diagnose" for any object but jobs, nodes and
// reservations. FALSE for a null RE (a request without XML form).
kbool_t KSysUIChildCanServe(const kxml_t *RE);

void KSysUIChildHandleSighup(int Signo);  // the child stops after the request in hand
void KSysUIChildHandleSigterm(int Signo); // the child ends at once with status 0

// TRUE in the user-interface child: it records no events, runs no actions and opens no
// database handle of its own.
kbool_t KSysInUIChild();

// Grace periods of KSysKillUIProcess in polls of 0.1 seconds (defaults 100 and 50); for
// tests. KSysUIChildReset restores them.
void KSysSetUIChildGrace(int TermAfterPolls, int KillAfterPolls);
void KSysUIChildReset();
