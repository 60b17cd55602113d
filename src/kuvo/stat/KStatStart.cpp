// Statistics defaults, start-up, the per-iteration reset and shutdown (include/KStatStart.h).
#include "KStatStart.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "KEvent.h"
#include "KLog.h"
#include "KMessages.h"
#include "KStatClear.h"
#include "KStatFile.h"
#include "KStatMatrix.h"
#include "KStatProfile.h"
#include "KUStr.h"
#include "kuvo-global.h"

int KStatSetDefaults()
{
  KStatClearMatrix();

  KStat.SchedRunTime = 0;
  KStat.MinEff = 100.0;
  KStat.MinEffIteration = 0;

  KStat.P.IStatDuration = 1800;
  KStat.P.MaxIStatCount = 50;

  KStat.EventFileRollDepth = -1;
  KStat.EventFileFormat = keffWiki;

  // The directory stays under the var directory: one whose last component is already "stats"
  // is taken as it is, never replaced by a path relative to the working directory.
  const std::string Var = KSched.VarDir;
  const bool Named = Var == "stats/" ||
                     (Var.size() >= 7 && Var.compare(Var.size() - 7, 7, "/stats/") == 0);
  const std::string Dir = Named ? Var : Var + "stats/";
  KUStrCpy(KStat.StatDir, Dir.c_str(), sizeof(KStat.StatDir));

  KStat.P.MinTime = 900;
  KStat.P.MaxTime = 0;
  KStat.P.TimeStepCount = 5;
  KStat.P.TimeStepSize = 4;
  KStat.P.MinProc = 1;
  KStat.P.MaxProc = 0;
  KStat.P.ProcStepCount = 4;
  KStat.P.ProcStepSize = 4;
  KStat.P.AccuracyScale = 10;
  return SUCCESS;
}

int KStatPreInitialize(kprofcfg_t *P)
{
  KStatProfInitialize(P);
  KStatOpenFile(KSched.Time, nullptr);
  if (!KSched.PBSAccountingDir.empty())
    KStatOpenCompatFile(KSched.Time);
  return SUCCESS;
}

int KStatInitialize()
{
  if (KSched.Iteration < 1) {
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedStart, nullptr,
                    (KSched.UseCPRestartState == TRUE) ? "scheduler starting with CP restart state"
                                                       : nullptr,
                    nullptr, FALSE);
    KLOGEVENT(KWM_SCHED_START);
    if (KSched.State == kssmPaused) {
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedPause, nullptr, "scheduler paused at startup",
                      nullptr, FALSE);
      KLOGEVENT(KWM_SCHED_PAUSE, "scheduler paused at startup");
    } else if (KSched.State == kssmStopped) {
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedStop, nullptr, "scheduler stopped at startup",
                      nullptr, FALSE);
      KLOGEVENT(KWM_SCHED_STOP, "scheduler stopped at startup");
    }
  }

  if (KStat.InitTime == 0)
    KStat.InitTime = KSched.Time;

  if (KSched.ProfilingIsEnabled == TRUE)
    KStatPInitialize(nullptr, FALSE, ksoCred);
  return SUCCESS;
}

int KStatInitializeActiveSysUsage()
{
  KSched.TotalJobStartCounter += KSched.JobStartPerIterationCounter;
  KSched.JobStartPerIterationCounter = 0;
  KSched.TotalJobPreempteeCounter += KSched.JobPreempteePerIterationCounter;
  KSched.JobPreempteePerIterationCounter = 0;
  KSched.TotalJobPreemptorCounter += KSched.JobPreemptorPerIterationCounter;
  KSched.JobPreemptorPerIterationCounter = 0;

  KStatClearUsage(kxoNONE, TRUE, TRUE, FALSE, FALSE, TRUE);
  return SUCCESS;
}

int KStatShutdown()
{
  // Event writers on other threads take the same lock before they use the handle.
  std::lock_guard<std::mutex> Hold(KEventMutex);
  FILE *F = KStat.eventfp;
  if (F != nullptr && F != stderr && F != klog.logfp)
    fclose(F);
  KStat.eventfp = nullptr;
  return SUCCESS;
}
