// Registration of the simulator's functions with the lower libraries (include/KSim.h).
//
// The registered workload poll, completion pass, next-event walk and job post-start run under a main-thread CPU
// clock (KSimCPUSeconds), logged against the server's CPU when the trace is done.
#include "KSim.h"

#include <ctime>

#include "KLog.h"
#include "KSimDir.h"
#include "KTrace.h"
#include "kuvo-global.h"

static double __CPU = 0.0; // seconds of the main thread in the timed calls; main thread only

static double __Now(clockid_t Clock)
{
  struct timespec T {};
  if (clock_gettime(Clock, &T) != 0)
    return 0.0;
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// Adds the main thread's CPU time between its making and its end to the simulator's.
struct __ksimtimer_t {
  double Start = __Now(CLOCK_THREAD_CPUTIME_ID);
  ~__ksimtimer_t() { __CPU += __Now(CLOCK_THREAD_CPUTIME_ID) - Start; }
};

double KSimCPUSeconds()
{
  return __CPU;
}

static int __KSimDirProcessOConfig(ksim_t *S, int PIndex, int IVal, double DVal, const char *SVal,
                                   char **SArray)
{
  return KSimProcessOConfig(S, PIndex, IVal, DVal, SVal, SArray);
}

static int __TimedGetWorkload()
{
  const bool Stopping = KSched.Shutdown == TRUE;
  int RC = FAILURE;
  {
    __ksimtimer_t T;
    RC = KSimGetWorkload();
  }
  if (!Stopping && KSched.Shutdown == TRUE && KSim.AutoStop == TRUE) {
    const double Server = __Now(CLOCK_PROCESS_CPUTIME_ID);
    KLOG(0, fSIM, klALERT, "simulator CPU: %.3f s of %.3f s server CPU (%.2f%%)\n", __CPU, Server,
         (Server > 0.0) ? 100.0 * __CPU / Server : 0.0);
  }
  return RC;
}

static int __TimedWorkloadUpdate(krm_t *RM, ksimwalk_t *Walk)
{
  __ksimtimer_t T;
  return KSimWorkloadUpdate(RM, Walk);
}

static long __TimedNextEventTime(long Now)
{
  __ksimtimer_t T;
  return KSimNextEventTime(Now);
}

// A post-start is a flag test unless run times are scaled or node load is simulated, and
// comes once per job start: the thread clock is read around it only when it has work (two
// reads are system calls that cost more than the test).
static int __TimedJobPostStart(kjob_t *J)
{
  if (!KSimJobPostStartActs())
    return KSimJobPostStart(J);
  __ksimtimer_t T;
  return KSimJobPostStart(J);
}

void KSimRegister()
{
  ksimdir_t D{};
  D.SetDefaults = KSimSetDefaults;
  D.ProcessOConfig = __KSimDirProcessOConfig;
  D.ApplyStartTime = KSimApplyStartTime;
  D.Initialize = KSimInitialize;
  D.GetWorkload = __TimedGetWorkload;
  D.WorkloadUpdate = __TimedWorkloadUpdate;
  D.NextEventTime = __TimedNextEventTime;
  D.JobPostStart = __TimedJobPostStart;
  // A node update is a flag test unless node load is simulated, and comes once per node per
  // poll: a clock read around each would cost more than the call.
  D.NodeUpdate = KSimNodeUpdate;
  D.QueryWorkload = KTraceQueryWorkload;
  D.BuildVMResource = KTraceBuildVMResource;
  D.Show = KSimShow;
  D.Diag = KSimDiag;
  KSimDirSet(&D);
}
