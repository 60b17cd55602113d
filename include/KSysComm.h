// The listener thread "Kuvo-Listener" and request delegation: client connections on the
// server port are accepted, their request frame read and checked, and each request is either
// served by the intake reader that read it (thread-safe queries, submissions and
// cancellations of non-blocking clients) or put on the socket queue for the main thread
// (include/KSysQueue.h), whose wake-up rings for it: a request, once read, changes threads
// at most once.
//
// The listener has the listening socket hand a connection to accept only once its first
// bytes are there (or about a second after it opened when its client stays silent; every
// client speaks first). Idle intake readers wait at the listening socket themselves: a connection wakes one of them, which reads and checks
// the request and answers a thread-safe one on that same thread, or puts it on the socket
// queue for the main thread, so that a request that came with its connection changes threads
// at most once and a thread-safe one not at all. A connection that has sent nothing yet goes
// to the listener's table (below). While no reader waits there (none started yet, or all
// busy at the reader limit) the listener accepts connections itself: a request that has
// arrived whole when the listener sees it (its length line and every byte it announces are in
// the socket's receive buffer) and does not ask for a non-blocking answer is read and checked
// by the listener itself, which cannot wait on it, and goes straight onto the socket queue;
// one that may ask for a non-blocking answer goes to an intake reader, which reads, checks
// and serves it. Either changes threads once between accept and reply. Requests not yet
// whole, and other framings, are read by intake readers against their deadline. Each
// hand-over wakes one sleeping thread; nothing polls on a timer.
//
// Intake never waits for one client: the listener multiplexes every accepted connection
// that has not sent its request yet, each with one deadline for its whole request
// (SOCKETWAITTIME from the accept); a connection whose request has begun to arrive is read
// by an intake reader against what is left of that deadline (more readers start while all
// are busy, up to KSysReaderLimit readers busy with requests that have fully arrived and
// KSYS_MAX_INTAKE_READERS in all, so that slow senders do not hold up the rest; those above
// the base count leave after an idle spell; after a burst, once the intake has been quiet
// a second, the memory left free is given back to the system), and a connection that sends
// nothing in time is answered "client timed out after %d seconds". Refusals use the same
// builder as the main thread (KSysRefuseRequest). An idle listener sleeps in poll until a
// connection arrives or KSysCommStop wakes it. The
// connection limit CLIENTMAXCONNECTIONS counts the connections read and queued for the main
// thread (so at most the limit less one wait); requests served off the main thread are not
// counted.
//
// Threads: the listener and the intake readers run until KSched.Shutdown is set or
// KSysCommStop is called; pool workers run KTProcessRequest for KSysDelegateRequest;
// everything else here is called once at start-up on the main thread.
#pragma once

#include <atomic>
#include <pthread.h>

#include "kuvo-base.h"

struct ksocket_t;

#define KSYS_INTAKE_READERS 4      // intake readers kept while idle (started when first needed)
#define KSYS_MAX_INTAKE_READERS 32 // readers at most: one more starts while all are busy
#define KSYS_MAX_UNREAD 1024     // accepted connections waiting for their request at once
#define KSYS_READER_IDLE_MS 30000  // an idle reader above the base count leaves after this

// One request handed to the client thread pool; owns its socket.
struct ksocket_request_t {
  ksocket_t *S = nullptr;    // owned: the client socket, request read; KSysFreeSocketRequest releases it
  long CIndex = 0;           // KClientCmdEnum: the thread-safe command chosen at intake
  kbitmap_t AFlags;          // requestor's access bits at intake; the worker computes them again
  char Auth[KMAX_NAME] = {}; // requestor id of the socket (RID); "" = none
};

extern std::atomic<long> CommTID; // thread id of the listener; 0 while none runs

// Mutexes of the non-blocking trigger-diagnose, statistics-diagnose and queue-display
// handlers (initialised statically).
extern pthread_mutex_t SaveNonBlockKDiagTMutex;
extern pthread_mutex_t SaveNonBlockKDiagSMutex;
extern pthread_mutex_t SaveNonBlockShowqMutex;

// Registers the fork handler that re-creates the log mutex in children (once per process),
// then starts the listener (with its intake readers) and the cache thread "Kuvo-Cache".
// FAILURE when a thread cannot be created (reported; a failed cache thread leaves the
// listener running). The shared mutexes are initialised statically.
int KSysStartCommThread();

// Starts the listener and its intake readers alone (a running listener is kept). SUCCESS;
// FAILURE when a thread cannot be created (then none of them runs).
int KSysStartListener();

// Stops the listener and its intake readers and waits for them; connections not yet read
// are closed without an answer. Sockets already queued stay queued. SUCCESS.
int KSysCommStop();

// Wakes the listener from its wait, to look at KSched.Shutdown or a new KSched.ServerS (an
// idle listener sleeps until a connection arrives). Any thread; does nothing while no
// listener runs.
void KSysCommWake();

// Body of the listener thread; Arg carries nothing. Returns when KSched.Shutdown is set or
// KSysCommStop asks it to.
void *KSysCommThread(void *Arg);

// Accepts at most one pending connection on KSched.ServerS and handles it completely: reads
// the request (N.B. waiting up to SOCKETWAITTIME for it on the calling thread; the listener
// itself never calls this), then hands it to the pool or queues it. SUCCESS when handed over
// or queued; else FAILURE with the reason in EMsg (1024 bytes, may be null): "no memory",
// "maxclient reached", the socket layer's read error, or nothing when no connection waited.
int KSysEnqueueSocket(char *EMsg);

// Offers the read request on S to the client thread pool. SUCCESS when a work item took it
// (S then belongs to the item); FAILURE otherwise (the caller keeps S; a request that came
// before the first scheduling pass loses its non-blocking mark).
int KSysDelegateRequest(ksocket_t *S);

// Pool work function: Data is a ksocket_request_t allocated with new, consumed here. Checks
// the requestor's access to the command's service, runs the handler, sends the reply and
// records the command. Returns null.
void *KTProcessRequest(void *Data);

// Fills R with S, CIndex, a copy of AFlags (may be null: empty) and at most 63 characters of
// Auth (may be null). SUCCESS; FAILURE for a null R.
int KSysInitSocketRequest(ksocket_request_t *R, ksocket_t *S, long CIndex,
                          const kbitmap_t *AFlags, const char *Auth);

// Releases R's socket (its contents, then the record) and clears AFlags; R itself is its
// owner's. SUCCESS, also for null.
int KSysFreeSocketRequest(ksocket_request_t *R);

// Copies the last unreadable request's error text and host, as intake threads recorded them,
// under their lock. Either may be null; Msg holds 1024 bytes, Requestor 64.
void KSysGetBadRequest(char *Msg, char *Requestor);

// Main thread: copies what intake threads reported since the last call into the scheduler
// record, which only the main thread changes: the last unreadable request into
// KSched.UIBadRequestMsg and UIBadRequestor, and the text of the last connection refusal into
// KSched.MB. Called at every look at the socket queue (KSysDequeueSocket); cheap when nothing
// is pending.
void KSysFlushIntakeReports();

// Intake readers running now (tests).
int KSysIntakeReaders();

// Intake readers that may be busy at once with requests that have fully arrived: the
// processors the server may run on (at least KSYS_INTAKE_READERS, at most
// KSYS_MAX_INTAKE_READERS), or THREADPOOLSIZE when that is set lower. Any thread.
int KSysReaderLimit();

// Times the listener has come out of its wait since the process started (tests: an idle
// listener does not wake, nor does it for a connection a waiting reader takes).
long KSysListenerWakeups();

// The main thread's wait between the passes of the client-service phase: KSysWaitForWake,
// except that while most recent requests were for the main thread it also watches the
// listening socket (in place of the intake readers, which take it back as the wait ends) and
// takes a connection that comes: a request for the main thread that has all arrived is read,
// checked and queued without changing threads, any other goes on to the intake readers or
// the listener as it would from them. TRUE when the wake-up rang or a connection came.
// Main thread only.
kbool_t KSysCommMainWait(long TimeoutMS);

// Connections the main thread accepted in KSysCommMainWait since the last KSysCommReset
// (tests).
long KSysMainAccepts();

// Whether the main thread watches the listening socket now, in KSysCommMainWait (tests).
bool KSysMainWatchesListen();

// Sets the idle spell after which readers above the base count leave, milliseconds; 0 or
// less restores KSYS_READER_IDLE_MS (tests).
void KSysSetReaderIdle(long MS);

// Opens threaded commands after the first scheduling pass: they begin once the object cache
// holds every record queued before Mark (KOTransitionQueuedCount at the pass's end), or at
// once when no cache thread runs. Main thread.
void KSysOpenThreadedCommands(unsigned long Mark);
// Whether the client threads may serve requests now (KSched.ReadyForThreadedCommands, set
// here once the mark of KSysOpenThreadedCommands is reached). Any thread.
kbool_t KSysThreadedCommandsReady();

// Stops the listener and forgets every pending report (tests).
void KSysCommReset();
