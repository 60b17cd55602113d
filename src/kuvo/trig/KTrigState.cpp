// Completion of launched actions: the child's exit found through the process reaper, an
// EXITCODE line of the output, the exit-code policy, time-outs, vanished children, and the
// triggers a previous run of the server left running.
//
// Children of trigger actions are listed for reaping when they start (KUSpawnChild); this
// code never waits for them itself. It runs the reaper (KUClearChild), which records an ended
// child's status on its trigger, so a pid is reaped in one place only and a reaped pid is
// never signalled: once a child is reaped its number may belong to another process.
#include "KTrig.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include "KJobState.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUThread.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static const char *__TID(const ktrig_t *T)
{
  return (T->TName != nullptr) ? T->TName : "";
}

static const char *__TNm(const ktrig_t *T)
{
  return (T->Name != nullptr) ? T->Name : __TID(T);
}

// The state the output's EXITCODE gives, or ktsNONE when there is none.
static KTrigStateEnum __OutputState(const ktrig_t *T)
{
  KTrigStateEnum S = ktsNONE;
  if (T->OBuf == nullptr || KTrigLoadExitValue(T, &S) == FAILURE)
    return ktsNONE;
  return S;
}

static void __Complete(ktrig_t *T)
{
  bmset(&T->InternalFlags, ktifIsComplete);
  T->LastExecStatus = T->State;
  T->EndTime = KSched.Time;
}

// Drops the trigger's entry in TrigPIDs (the entry is the trigger's to free).
static void __ForgetPID(const ktrig_t *T)
{
  if (T->PID <= 1)
    return;
  void *V = nullptr;
  if (KUHTGetInt(&TrigPIDs, T->PID, &V, nullptr) == SUCCESS && V != nullptr &&
      static_cast<kpid_t *>(V)->Object == T) {
    KUHTRemoveInt(&TrigPIDs, T->PID, KUFree);
  }
}

int KTrigLoadExitValue(const ktrig_t *T, KTrigStateEnum *ExitCode)
{
  KLOG(7, fSTRUCT, klTRACE1, "%s(%s,ExitCode)\n", "KTrigLoadExitValue",
       (T != nullptr) ? __TID(T) : "NULL");
  if (T == nullptr || ExitCode == nullptr)
    return FAILURE;
  *ExitCode = ktsNONE;
  const int Owner = KTrigOwnerUID(T);
  char *Buf = nullptr;
  if (T->OBuf == nullptr || KUSpawnLoadOutput(T->OBuf, Owner, &Buf, nullptr, nullptr) == FAILURE) {
    KLOG(7, fSTRUCT, klDEBUG, "cannot load output data for trigger %s (File: %s)\n", __TID(T),
         (T->OBuf != nullptr) ? T->OBuf : "NULL");
    return FAILURE;
  }
  std::string Text(Buf);
  KUFree(&Buf);
  if (Text.find("EXITCODE") == std::string::npos) {
    char *Err = nullptr;
    if (T->EBuf != nullptr && KUSpawnLoadOutput(T->EBuf, Owner, &Err, nullptr, nullptr) == SUCCESS &&
        Err != nullptr && *Err != '\0')
      Text = Err;
    KUFree(&Err);
  }
  if (Text.find("EXITCODE") == std::string::npos) {
    KLOG(7, fSTRUCT, klDEBUG, "cannot locate 'EXITCODE' for trigger %s in stdout and stderr\n",
         __TID(T));
    return FAILURE;
  }
  std::string V;
  if (KTrigOutputValue(T, Text, "EXITCODE", ktovAnywhere | ktovSkipNewline, V) != ktovrFound ||
      V.empty()) {
    KLOG(7, fSTRUCT, klDEBUG, "cannot load 'EXITCODE' for trigger %s (Buffer: %.1024s)\n",
         __TID(T), Text.c_str());
    return FAILURE;
  }
  KLOG(7, fSTRUCT, klDEBUG, "'EXITCODE' for trigger %s (Value: %s)\n", __TID(T), V.c_str());
  *ExitCode = (strtol(V.c_str(), nullptr, 10) != 0) ? ktsFailure : ktsSuccessful;
  return SUCCESS;
}

int KTrigSetStateByECPolicy(ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  if (T->ExitCode > 127)
    T->ExitCode = 127 - T->ExitCode;
  bool Fail = false;
  switch (T->ECPolicy) {
  case ktecpIgnore: Fail = false; break;
  case ktecpFailNeg: Fail = T->ExitCode < 0; break;
  case ktecpFailPos: Fail = T->ExitCode > 0; break;
  default: Fail = T->ExitCode != 0; break;
  }
  KTrigSetState(T, Fail ? ktsFailure : ktsSuccessful);
  return SUCCESS;
}

int KTrigKillTimedOut(ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klINFO,
       "trigger '%s' has run past timeout of %ld seconds, killing process '%d'\n", __TID(T),
       T->Timeout, T->PID);
  // A child the reaper collected since the last look has ended: its number is not ours any
  // more and is not signalled.
  KUClearChild();
  if (T->PID > 1 && !bmisset(&T->InternalFlags, ktifIsHarvested)) {
    const int Sig = bmisset(&T->SFlags, ktfSoftKill) ? SIGTERM : SIGKILL;
    // The child leads its own process group: whatever it started goes with it.
    if (kill(-T->PID, Sig) != 0) {
      char P[32];
      snprintf(P, sizeof(P), "%d", T->PID);
      KLOGEVENT(KWM_KILL_PROCESS_FAILURE, P);
    } else {
      KUClearChild();
    }
  }
  const KTrigStateEnum S = __OutputState(T);
  KTrigSetState(T, (S != ktsNONE) ? S : ktsFailure);
  __Complete(T);
  __ForgetPID(T);
  KLOG(7, fSTRUCT, klINFO, "trigger '%s' with PID '%d' has run too long--killing\n", __TNm(T),
       T->PID);
  KTrigRegisterEvent(T);
  return SUCCESS;
}

// The exit code of a wait status: the exit status, or the signal that ended the child.
static int __ExitOf(int Status)
{
  if (WIFEXITED(Status))
    return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status))
    return WTERMSIG(Status);
  return (Status >> 8) & 0xff;
}

int KTrigCheckState(ktrig_t *T)
{
  if (T == nullptr || T->LaunchTime == 0)
    return FAILURE;

  // Ended: reaped with its status; Lost: a child nobody can wait for any more.
  bool Ended = false, Lost = false;
  int Status = 0;
  if (T->AType == ktatInternal) {
    kbool_t Done = FALSE;
    if (T->PID == 1 && KTrigCheckInternalAction(T, T->CompleteAction, &Done, nullptr) == SUCCESS &&
        Done == TRUE) {
      KTrigSetState(T, ktsSuccessful);
      Ended = true;
    } else if (T->PID != 1) {
      Ended = true; // no completion check: complete at the first look
    }
  } else if (bmisset(&T->SFlags, ktfAsynchronous)) {
    if (T->State != ktsSuccessful && T->State != ktsFailure) {
      KTrigSetState(T, ktsActive);
      return SUCCESS;
    }
  } else if (T->PID > 1) {
    if (!bmisset(&T->InternalFlags, ktifIsHarvested))
      KUClearChild();
    if (bmisset(&T->InternalFlags, ktifIsHarvested)) {
      void *V = nullptr;
      Status = T->StatLoc;
      if (KUHTGetInt(&TrigPIDs, T->PID, &V, nullptr) == SUCCESS && V != nullptr)
        Status = static_cast<kpid_t *>(V)->StatLoc;
      KLOG(7, fSTRUCT, klDEBUG, "processed harvesting of trigger '%s' with PID '%d'\n",
           __TNm(T), T->PID);
      Ended = true;
    } else if (KUPidIsListed(T->PID) == FALSE) {
      Lost = true;
    }
  } else {
    Ended = true; // no child (triggers disabled, or an action that started none)
  }

  if (T->State == ktsSuccessful || T->State == ktsFailure) {
    // Set by the launcher, the completion check or from outside.
    __Complete(T);
    const KTrigStateEnum S = __OutputState(T);
    if (S != ktsNONE)
      KTrigSetState(T, S);
    T->LastExecStatus = T->State;
    __ForgetPID(T);
    KLOG(7, fSTRUCT, klDEBUG, "trigger '%s' with PID '%d' has completed without waitpid()\n",
         __TID(T), T->PID);
    KTrigRegisterEvent(T);
    return SUCCESS;
  }

  if (!Ended && !Lost) {
    if (T->Timeout > 0 && KSched.Time - T->LaunchTime > T->Timeout) {
      KTrigKillTimedOut(T);
      return SUCCESS;
    }
    // An EXITCODE the child already wrote is read when it ends or times out: taken now, it
    // would finish the trigger while the child runs on, past its time-out, unfollowed.
    if (T->State == ktsLaunched && T->PID > 1)
      KTrigSetState(T, ktsActive);
    KTrigRegisterEvent(T);
    return SUCCESS;
  }

  if (Lost) {
    // Reaped elsewhere: its status is gone. Only an EXITCODE of its output can say it worked.
    const KTrigStateEnum S = __OutputState(T);
    KTrigSetState(T, (S != ktsNONE) ? S : ktsFailure);
    __Complete(T);
    __ForgetPID(T);
    char P[32];
    snprintf(P, sizeof(P), "%d", T->PID);
    KLOGEVENT(KWM_MISSING_TRIGGER, __TNm(T), P);
    KTrigRegisterEvent(T);
    return SUCCESS;
  }

  KLOG(7, fSTRUCT, klDEBUG, "processed trigger '%s' with PID %d via waitpid()\n", __TID(T),
       T->PID);
  const KTrigStateEnum S = __OutputState(T);
  if (S != ktsNONE) {
    KTrigSetState(T, S);
    if (WIFEXITED(Status)) {
      const int E = WEXITSTATUS(Status);
      T->ExitCode = (E > 127) ? 127 - E : E;
    }
  } else {
    T->ExitCode = __ExitOf(Status);
    KTrigSetStateByECPolicy(T);
    if (T->State == ktsFailure)
      KLOG(7, fSTRUCT, klINFO, "trigger '%s' exited with code '%d' (WIFEXITED==%s)  StatLoc=%d\n",
           __TID(T), T->ExitCode, WIFEXITED(Status) ? "TRUE" : "FALSE", Status);
  }
  __Complete(T);
  __ForgetPID(T);
  KLOG(7, fSTRUCT, klDEBUG, "trigger '%s' with PID '%d' is finalizing completion\n",
       (T->Name != nullptr) ? T->Name : "NULL", T->PID);
  KTrigRegisterEvent(T);
  return SUCCESS;
}

int KTrigFailIncomplete()
{
  for (int I = 0; I < KTList.NumItems; I++) {
    ktrig_t *T = KTListGet(&KTList, I);
    if (KTrigIsReal(T) == FALSE || bmisset(&T->SFlags, ktfAsynchronous) ||
        (T->State != ktsActive && T->State != ktsLaunched))
      continue;
    if (T->OType == kxoJob && T->O != nullptr) {
      if (bmisset(&T->SFlags, ktfGenericSysJob)) {
        if (T->PID >= 0 && KTrigCheckState(T) == SUCCESS)
          continue;
      } else {
        char Msg[1024];
        snprintf(Msg, sizeof(Msg),
                 "trigger '%s' did not properly complete (may be due to crash)", __TID(T));
        KJobSetHold(static_cast<kjob_t *>(T->O), khUser, 2140000000L, khrNONE, Msg);
      }
    }
    // The child of the previous run is not ours: its number is never signalled nor waited for.
    __ForgetPID(T);
    bmset(&T->InternalFlags, ktifIsComplete);
    KTrigSetState(T, ktsFailure);
    T->LastExecStatus = ktsFailure;
    T->EndTime = KSched.Time;
  }
  return SUCCESS;
}
