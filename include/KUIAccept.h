// The client-service phase: the main loop's only wait. Once per iteration the main thread
// runs the pending peer transactions, serves every client request the listener queued,
// starts the threaded resource-manager loads shortly before the deadline and evaluates
// triggers at a bounded rate, until the phase's deadline has passed and the next iteration
// has what it waits for. Between passes it waits on the main thread's wake-up (KSysWake.h),
// which a queued request rings, bounded by the next moment it must act on by the clock; in
// the deadline's last second it serves every request that is ready without waiting.
// Main thread only, except the turns below.
#pragma once

#include "kuvo-base.h"

struct karray_t;
struct ksocket_t;
struct ktrig_t;

// Deadline of the current phase, epoch seconds. Request handlers may pull it earlier (to
// the current time, for example) while the phase runs; each pass reads it afresh.
extern long KUIDeadLine;
// Time of the next trigger evaluation inside the phase, epoch seconds.
extern long KUITrigDeadLine;
// Earliest end of the current phase (events cannot cut it shorter), epoch seconds.
extern long KUIMinDeadLine;

// Runs the phase for TimeLimit seconds from now (see KUIStartDeadLines). It ends once the
// deadline has strictly passed, the scheduler is not stopped and KUIIsUIPhaseDone holds,
// or when a shutdown or restart is requested (carried out by the main loop). A job-end
// notice (KSysJobEnd.h), or a job action queued, starts the threaded resource-manager loads at
// once, or loads again once a load begun before it, or while job starts ran, has ended (and
// those starts too), and ends the phase as soon as that load is in (without a minimum phase
// length; with one, once it has passed; see KUIEarlyEndStep), before the deadline. Sets
// KSched.UIDeadLineReached when the scheduler clock reached the deadline computed at the
// start. The threaded loads the phase started are waited for 10 s at most from their start:
// one still running then is left to end on its own (no failure; the queries take its data
// once it is in) and the phase goes on as if it were in. SUCCESS; FAILURE only for a null
// ServerS.
int KUIAcceptRequests(ksocket_t *ServerS, long TimeLimit);

// The records a pass's requests hand to the spool writer go out as one batch, sharing its
// syncs, once the queue is empty (kcpspoolburst_t): submissions that came together wait for
// one sync instead of one each. A long run of requests ends a batch after this many requests,
// or once the batch has been open for KUI_SERVE_BATCH_MS, so that no reply waits long behind
// the others.
constexpr int KUI_SERVE_BATCH = 32;
constexpr long KUI_SERVE_BATCH_MS = 20;

// TRUE when the phase may end as far as the next iteration's inputs go: the scheduler is not
// stopped, RMDataIsLoaded is TRUE and the triggers evaluated in this iteration have reached
// KSched.TrigEvalLimit - or every trigger there is, when there are fewer, or as many as a
// trigger evaluation of this phase could reach (an evaluation that made no progress).
kbool_t KUIIsUIPhaseDone(kbool_t RMDataIsLoaded);

// The deadlines at the start of a phase of TimeLimit seconds from time Now: KUIDeadLine = Now + TimeLimit, pulled in by the next scheduled event but never below
// KUIMinDeadLine (Now + MinRMPollInterval, at least 5 s with a peer configured), then capped
// by KSched.NextUIPhaseDuration when positive (which is then reset; this cap may go below
// the minimum); KUITrigDeadLine = Now + MaxTrigCheckInterval. Clears UIDeadLineReached.
void KUIStartDeadLines(long Now, long TimeLimit);

// How long a pass may wait for the wake-up at time NowMS (epoch milliseconds): until the
// next moment the phase must act on by the clock - the deadline passing, the start of the
// threaded resource-manager loads, the next trigger evaluation - and at most a second; a
// tenth of a second while loads started but not done (RMLoadStarted TRUE, RMDataLoaded
// FALSE) or peer transactions are pending. Reads KUIDeadLine, KUITrigDeadLine, KSched.State.
long KUIPassWaitMS(long NowMS, kbool_t RMLoadStarted, kbool_t RMDataLoaded);

// What a phase does at a pass about ending early (the decision KUIAcceptRequests makes).
struct kuiearlyend_t {
  bool Notice = false;         // a job-end notice was taken in this phase
  bool Loaded = false;         // the loads begun last are in
  bool BeforeNotice = false;   // they began before the notice was taken
  bool DuringStarts = false;   // job starts were under way when they began (KSysStartsRunning)
  bool StartsRunning = false;  // job starts are under way now
  bool ShareOver = false;      // the phase had its share of the time (KUIEarlyEndMS) and minimum
};
enum kuiearlystep_e {
  kuiesNone = 0, // no notice: the phase runs to its deadline
  kuiesWait,     // wait: for the loads, the starts under way, or the phase's share of time
  kuiesReload,   // load again: the data in hand may predate the notice or the starts' ends
  kuiesEnd       // end now (once the next iteration has its other inputs)
};
kuiearlystep_e KUIEarlyEndStep(const kuiearlyend_t &S);

// The earliest moment (epoch milliseconds) a job-end notice may end a phase that began at
// StartMS, the last one having ended at LastEndMS (0: none yet): once it has lasted as long as
// the work in between took (the iteration), less CreateMS spent creating jobs submitted
// without waiting (a burst of them would otherwise keep the next phase for as long), so that
// requests get at least half of the main thread's time however often jobs end.
long KUIEarlyEndMS(long StartMS, long LastEndMS, long CreateMS);

// Turns at the live model for other threads. A turn runs while the main thread pauses in a
// phase (its wait between passes, or the turn it gives waiting work after serving requests
// and before the iteration), never alongside the main thread or another turn: the work may
// read (and write) what only the main thread otherwise touches.

// Runs Fn(Arg) on the calling thread (not the main thread) at the next pause. SUCCESS when it
// ran; FAILURE without running it when the server stops serving clients (shutdown, or
// KUIPauseTurnsStop) before a pause came. Blocks until then.
int KUIPauseRun(void (*Fn)(void *), void *Arg);
// TRUE while the main thread runs client-service phases (from its first phase until
// KUIPauseTurnsStop): only then do turns come.
kbool_t KUIPauseTurnsServed();
// Turns handed over and not yet ended, as counted by KUIPauseTurnQueued (+1 when one is
// handed to a thread, -1 when it ended): a bound on how much work waits for pauses.
int KUIPauseTurnsQueued();
void KUIPauseTurnQueued(int Step);
// No more turns: waiting ones give up (KUIPauseRun returns FAILURE). Any thread.
void KUIPauseTurnsStop();

// What the phase calls outside itself; a null member uses the server's own function.
// For tests.
struct kuiacceptseam_t {
  long (*Now)();                                  // current time, epoch seconds
  int (*Sleep)(long Microseconds, kbool_t AdjustSchedClock); // KUSleep
  kbool_t (*CheckEvents)();                       // KSysCheckEvents
  int (*NextEvent)(long *ETime);                  // KSysGetNextEvent (through KRsvDirGetNextEvent)
  int (*RMGetData)(char *EMsg);                   // KRMGetData
  kbool_t (*RMDone)();                            // KRMThreadedQueriesAreDone
  int (*CheckTriggers)(const karray_t *List, long TimeLimitMS, int *StartIndex); // KTrigDirCheckTriggers
  int (*Dequeue)(ksocket_t **SP);                 // KSysDequeueSocket
  int (*Process)(ksocket_t *S, kbool_t RequestIsPreLoaded); // KSysProcessRequest
  // The wait between passes: until the wake-up rings or Milliseconds pass, then the clock
  // update when AdjustSchedClock is TRUE (KSysWaitForWake). When null but Sleep is set, the
  // wait is a Sleep of the same length.
  int (*Wait)(long Milliseconds, kbool_t AdjustSchedClock);
  // The millisecond clock the batches of spool records are timed by (KUGetMS).
  long (*NowMS)();
};

// Installs Seam (copied); null restores every member. For tests.
void KUIAcceptSetSeam(const kuiacceptseam_t *Seam);

// Stops the turns (KUIPauseTurnsStop), restores the seam and zeroes KUIDeadLine, KUITrigDeadLine and KUIMinDeadLine. For tests.
void KUIAcceptReset();
