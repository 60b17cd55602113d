// The server process's functions as the configuration and scheduler libraries reach them.
// The functions belong to the server library (src/kuvo/sys); it registers them here at
// start-up (KSysRegister, include/KSysRegister.h), so the lower libraries record events,
// queue job actions, size the job table and open the event file without linking upward.
// Until a table is registered each call does what a program without the server needs: see
// each function.
#pragma once

#include <cstdio>

#include "kuvo-sched.h"

struct kjob_action_t;

// The server library's functions.
struct ksysdir_t {
  int (*RecordEvent)(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                     const char *Name, const char *Msg, long *EID,
                     kbool_t AlreadyJSON);                  // KSysRecordEvent (KEvent.h)
  int (*AddJobAction)(kjob_action_t *JA, int *ID,
                      kbool_t PopulateID);                  // KSysAddJobActionToQueue (KSysQueue.h)
  int (*DequeueJobAction)(kjob_action_t **JA);              // KSysDequeueJobAction (KSysQueue.h)
  kbool_t (*JobActionQueueIsEmpty)();                       // KSysJobActionQueueIsEmpty (KSysQueue.h)
  int (*AllocJobTable)(int MaxJob);                         // KSysAllocJobTable (KSysStart.h)
  int (*HandleSignals)();                                   // KSysHandleSignals (KSysSignal.h)
  const char *(*ShowBuildInfo)();                           // KSysShowBuildInfo (KSysArgs.h)
  int (*StatOpenFile)(long StatTime, FILE **FP);            // KStatDirOpenFile (KStatDir.h)
};

// Registers table D (not copied: D must stay valid until replaced, a static table; null
// registers none; a null member takes that call's unregistered behaviour). Start-up, before
// other threads run; tests.
void KSysDirSet(const ksysdir_t *D);

// The registered table, or null. Any thread.
const ksysdir_t *KSysDirGet();

// Records an event. Unregistered: SUCCESS, nothing recorded (as for an event type that is
// not enabled), *EID untouched.
int KSysDirRecordEvent(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                       const char *Name, const char *Msg, long *EID, kbool_t AlreadyJSON);

// Queues a job action. Unregistered: FAILURE and the caller still owns JA.
int KSysDirAddJobAction(kjob_action_t *JA, int *ID, kbool_t PopulateID);

// Takes the head job action. Unregistered: FAILURE, *JA unchanged (no queue, nothing waits).
int KSysDirDequeueJobAction(kjob_action_t **JA);

// TRUE when no job action waits. Unregistered: TRUE.
kbool_t KSysDirJobActionQueueIsEmpty();

// Sizes the job table for MaxJob jobs. Unregistered: only the capacity is recorded
// (KSched.M[kxoJob]); SUCCESS.
int KSysDirAllocJobTable(int MaxJob);

// Installs the signal handlers for the current recovery action. Unregistered: SUCCESS,
// nothing installed.
int KSysDirHandleSignals();

// The build properties' text. Unregistered: null.
const char *KSysDirShowBuildInfo();

// Opens the event file of StatTime (see KStatOpenFile). Unregistered: FAILURE, *FP (when
// given) null.
int KSysDirStatOpenFile(long StatTime, FILE **FP);
