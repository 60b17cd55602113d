// Registration of the simulator's functions with the lower libraries (include/KSim.h).
#include "KSim.h"

#include "KSimDir.h"
#include "KTrace.h"

static int __KSimDirProcessOConfig(ksim_t *S, int PIndex, int IVal, double DVal, const char *SVal,
                                   char **SArray)
{
  return KSimProcessOConfig(S, PIndex, IVal, DVal, SVal, SArray);
}

void KSimRegister()
{
  ksimdir_t D{};
  D.SetDefaults = KSimSetDefaults;
  D.ProcessOConfig = __KSimDirProcessOConfig;
  D.ApplyStartTime = KSimApplyStartTime;
  D.Initialize = KSimInitialize;
  D.GetWorkload = KSimGetWorkload;
  D.WorkloadUpdate = KSimWorkloadUpdate;
  D.JobPostStart = KSimJobPostStart;
  D.NodeUpdate = KSimNodeUpdate;
  D.QueryWorkload = KTraceQueryWorkload;
  D.BuildVMResource = KTraceBuildVMResource;
  D.Show = KSimShow;
  D.Diag = KSimDiag;
  KSimDirSet(&D);
}
