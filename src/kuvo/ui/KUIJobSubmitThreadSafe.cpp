// Thread-safe submission and cancellation (include/KUIJobSubmitThreadSafe.h).
#include "KUIJobSubmitThreadSafe.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>

#include "KCPJournal.h"
#include "KJobAction.h"
#include "KJobTransXML.h"
#include "KRMDir.h"
#include "KSysAuth.h"
#include "KSysQueue.h"
#include "KUIJobSubmit.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Longest wait of an administrator's cancel for the main thread to carry it out, ms.
#define KUITS_CANCEL_WAIT_MS 10000
static std::atomic<long> __KUITSCancelWaitMS{KUITS_CANCEL_WAIT_MS};

void KUIJobCancelThreadSafeSetWait(long MS)
{
  __KUITSCancelWaitMS.store((MS > 0) ? MS : KUITS_CANCEL_WAIT_MS);
}

static int __KUITSRefuse(ksocket_t *S, const char *Text)
{
  KUISSetStatus(S, ksfEGSInternal, Text);
  S->StatusCode = ksfEGSInternal;
  return FAILURE;
}

// The action time: the system clock, else the scheduler's; in a simulation always the
// scheduler's (the simulated clock; the main thread writes it atomically).
static long __KUITSNow()
{
  const long Sched = KUSchedClock();
  long T = 0;
  if (KSched.Mode == ksmSim || KUGetTime(&T, ktmInit, nullptr) == FAILURE || T <= 0)
    T = Sched;
  return T;
}

int KUIJobSubmitThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr || S->RDE == nullptr)
    return FAILURE;

  // A name the main thread would refuse is refused before an id is drawn and the job is
  // acknowledged.
  for (int I = 0; I < S->RDE->CCount; I++) {
    const kxml_t *JE = S->RDE->C[I];
    if (JE == nullptr || JE->Name == nullptr || strcasecmp(JE->Name, KXO[kxoJob]) != 0)
      continue;
    if (const char *Why = KUIJobSubmitNameRefusal(JE); Why != nullptr) {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - %s\n", Why);
      return __KUITSRefuse(S, Line);
    }
  }

  // Two copies: Queued goes to the main thread with the action; Private stays here for the
  // job-script override and the cache placeholder once the action is visible.
  kxml_t *Queued = nullptr, *Private = nullptr;
  kjob_action_t *JA = nullptr;
  if (KXMLDupE(S->RDE, &Queued) == FAILURE || KJobActionAllocate(&JA) == FAILURE) {
    KXMLDestroyE(&Queued);
    return __KUITSRefuse(S, "cannot queue job submission");
  }
  JA->JE = Queued;
  JA->Action = kjcmSubmit;
  JA->ActionTime = __KUITSNow();
  KUStrCpy(JA->User, (Auth != nullptr) ? Auth : "", sizeof(JA->User));

  kxml_t *JE = nullptr;
  kxml_t *TE = nullptr;
  if (KXMLGetChildCI(Queued, KXO[kxoJob], nullptr, &JE) == SUCCESS &&
      KXMLCreateE(&TE, "SubmitTime") == SUCCESS) {
    KXMLSetVal(TE, &JA->ActionTime, kdfLong);
    KXMLAddE(JE, TE);
  }
  if (KXMLDupE(Queued, &Private) == FAILURE) {
    KJobActionDestroy(&JA);
    return __KUITSRefuse(S, "cannot queue job submission");
  }

  // The id is drawn and the journal line written under the queue's lock; from here the
  // action and Queued belong to the main thread. The line's sync waits until the lock is
  // given back, so that submissions arriving together share one sync before their replies.
  int ID = 0;
  KCPSubmitJournalDeferSync();
  if (KSysAddJobActionToQueue(JA, &ID, TRUE) == FAILURE) {
    KCPSubmitJournalSync();
    KJobActionDestroy(&JA);
    KXMLDestroyE(&Private);
    return __KUITSRefuse(S, "cannot queue job submission");
  }
  JA = nullptr;
  // The reply waits for the journal line on disk. A failed sync is logged; the job is queued
  // and will be made and saved all the same, so the client still gets its id (a refusal would
  // make it submit the job a second time).
  KCPSubmitJournalSync();

  // The reply and the cache placeholder name the job as the main thread will make it: the
  // internal queue's form of the number (KUIJobSubmit), as a blocking submission's reply does.
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  char Text[KMAX_NAME];
  if (KRMDirJobIDFromNumber(IRM, ID, Text) == FAILURE)
    snprintf(Text, sizeof(Text), "%d", ID);
  char Flags[KMAX_LINE] = "";
  if (KXMLGetAttr(Private, "flags", nullptr, Flags, sizeof(Flags)) == SUCCESS &&
      strstr(Flags, "jobscriptoverride") != nullptr)
    KXMLJobScriptOverride(Private);
  kbitmap_t Levels;
  const kbool_t Admin = (Auth != nullptr && KSysGetAuth(Auth, kcsKSchedCtl, &Levels) == SUCCESS &&
                         bmisset(&Levels, kcalAdmin1) == TRUE)
                            ? TRUE
                            : FALSE;
  KJobXMLTransition(Private, Text, Auth, Admin);
  KXMLDestroyE(&Private);

  KUISAddData(S, Text);
  return SUCCESS;
}

int KUIJobCancelThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr || S->RDE == nullptr || Auth == nullptr || Auth[0] == '\0')
    return FAILURE;
  kbitmap_t Levels;
  if (KSysGetAuth(Auth, kcsCancelJob, &Levels) == FAILURE || bmisset(&Levels, kcalAdmin1) == FALSE) {
    KUISAddData(S, "request not authorized");
    return FAILURE;
  }
  kxml_t *Copy = nullptr;
  kjob_action_t *JA = nullptr;
  if (KXMLDupE(S->RDE, &Copy) == FAILURE || KJobActionAllocate(&JA) == FAILURE) {
    KXMLDestroyE(&Copy);
    return __KUITSRefuse(S, "cannot queue job cancellation");
  }
  JA->JE = Copy;
  JA->Action = kjcmCancel;
  JA->ActionTime = __KUITSNow();
  KUStrCpy(JA->User, Auth, sizeof(JA->User));
  char Name[KMAX_LINE] = "";
  KXMLGetAttr(Copy, "job", nullptr, Name, sizeof(Name));
  const std::shared_ptr<kjobactionwait_t> W = KJobActionWaiter(JA);
  if (KSysAddJobActionToQueue(JA, nullptr, FALSE) == FAILURE) {
    KJobActionDestroy(&JA);
    return __KUITSRefuse(S, "cannot queue job cancellation");
  }
  // The main thread carries the cancel out; this thread (not the main one) waits for it, so
  // that the reply says done only once it is, and a display after the reply shows it. A
  // main thread busy for longer gets a reply that says the cancel goes on.
  if (!KJobActionWait(W, __KUITSCancelWaitMS.load())) {
    char Line[KMAX_LINE * 2];
    snprintf(Line, sizeof(Line),
             "INFO:  cancel of job '%s' received; the server goes on with it (the job's state "
             "shows how far it got)\n",
             Name);
    KUISAddData(S, Line);
    return SUCCESS;
  }
  // The main road's reply and outcome, which the main thread worked out with that road's
  // handler (KUIJobCancelFromQueue).
  std::string Said;
  bool Failed = false;
  {
    std::scoped_lock L(W->M);
    Said = W->Said;
    Failed = W->Failed;
  }
  KUISAddData(S, Said.empty() ? "job cancellation request received" : Said.c_str());
  return Failed ? FAILURE : SUCCESS;
}
