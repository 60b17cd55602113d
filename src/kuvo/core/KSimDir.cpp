// The simulator's functions as the lower libraries reach them (include/KSimDir.h).
#include "KSimDir.h"
#include "kuvo-job.h"
#include "kuvo-vm.h"

// The one simulator record. KSimDirProcessOConfig and KSimDirShow pass its address to the
// registered functions.
ksim_t KSim;

const char *KSimFlag[] = {"[NONE]",      "CLEARCKPT", "CONSOLIDATESTATS", "IGNARCH",
                          "IGNCLASS",    "IGNFEATURES", "IGNGRES",        "IGNGEOMETRY",
                          "IGNHOSTLIST", "IGNMODE",   "IGNOS",            "IGNQOS",
                          "IGNRACK",     "IGNALL",    "RESETSTATS",       "UPDATENODEUTL",
                          nullptr};
// The array holds 16 names plus the null terminator, so this compiles only when ksimfLAST is 16. A
// flag added to the enum without a name here stops the build instead of sending a lookup past the
// end.
static_assert(sizeof(KSimFlag) / sizeof(KSimFlag[0]) == ksimfLAST + 1, "KSimFlag covers KSimFlagEnum");

const char *KSimQPolicy[] = {"[NONE]", "NORMAL", "CONSTANTJOBDEPTH", "CONSTANTPSDEPTH", nullptr};
static_assert(sizeof(KSimQPolicy) / sizeof(KSimQPolicy[0]) == ksjsLAST + 1,
              "KSimQPolicy covers KSimJobSubmissionPolicyEnum");

const char *KSimAttr[] = {"[NONE]", "STARTTIME", nullptr};
static_assert(sizeof(KSimAttr) / sizeof(KSimAttr[0]) == ksimaLAST + 1, "KSimAttr covers KSimAttrEnum");
static_assert(KMAX_SIM_REJREASON >= karLAST, "a rejection count per reason");

static ksimdir_t __SimDir{}; // written at start-up (or by a test) before the simulator is used

// Copies the table, so D need not outlive the call. A null D empties it, and each wrapper below
// goes back to its own fallback.
void KSimDirSet(const ksimdir_t *D)
{
  __SimDir = (D != nullptr) ? *D : ksimdir_t{};
}

int KSimDirSetDefaults()
{
  if (__SimDir.SetDefaults != nullptr)
    return __SimDir.SetDefaults();
  // With no registered function the defaults are a value-initialized record, so settings made
  // earlier in KSim are lost.
  KSim = ksim_t{};
  return SUCCESS;
}

int KSimDirProcessOConfig(int PIndex, int IVal, double DVal, const char *SVal, char **SArray)
{
  if (__SimDir.ProcessOConfig != nullptr)
    return __SimDir.ProcessOConfig(&KSim, PIndex, IVal, DVal, SVal, SArray);
  // The parameter is accepted and dropped; KSim stays as it was.
  return SUCCESS;
}

int KSimDirApplyStartTime()
{
  return (__SimDir.ApplyStartTime != nullptr) ? __SimDir.ApplyStartTime() : SUCCESS;
}

int KSimDirInitialize()
{
  return (__SimDir.Initialize != nullptr) ? __SimDir.Initialize() : SUCCESS;
}

int KSimDirGetWorkload()
{
  return (__SimDir.GetWorkload != nullptr) ? __SimDir.GetWorkload() : SUCCESS;
}

long KSimDirNextEventTime(long Now)
{
  // Now itself comes back when nothing is registered, so the caller is given no later time to move
  // to.
  return (__SimDir.NextEventTime != nullptr) ? __SimDir.NextEventTime(Now) : Now;
}

int KSimDirWorkloadUpdate(krm_t *RM, ksimwalk_t *Walk)
{
  // Walk is reset before the call is passed on, so a caller that reuses one does not find the jobs
  // of an earlier walk in it, even when no function is registered.
  if (Walk != nullptr) {
    Walk->Walked = false;
    Walk->Jobs.clear();
  }
  if (__SimDir.WorkloadUpdate != nullptr)
    return __SimDir.WorkloadUpdate(RM, Walk);
  return (RM != nullptr) ? SUCCESS : FAILURE;
}

int KSimDirJobPostStart(kjob_t *J)
{
  if (__SimDir.JobPostStart != nullptr)
    return __SimDir.JobPostStart(J);
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KSimDirNodeUpdate(knode_t *N)
{
  if (__SimDir.NodeUpdate != nullptr)
    return __SimDir.NodeUpdate(N);
  return (N != nullptr) ? SUCCESS : FAILURE;
}

int KSimDirQueryWorkload(long StartTime, long EndTime, kjobconstraint_t *JC, kjob_t *JList,
                         int BufSize)
{
  if (__SimDir.QueryWorkload != nullptr)
    return __SimDir.QueryWorkload(StartTime, EndTime, JC, JList, BufSize);
  if (JList == nullptr)
    return FAILURE;
  // An empty name in the first entry marks an empty list. With BufSize 0 there is no entry to
  // write and the query still succeeds.
  if (BufSize > 0)
    JList[0].Name[0] = '\0';
  return SUCCESS;
}

int KSimDirBuildVMResource(kvm_t *VM, std::string &Out)
{
  if (__SimDir.BuildVMResource != nullptr)
    return __SimDir.BuildVMResource(VM, Out);
  Out.clear();
  return FAILURE;
}

int KSimDirShow(unsigned char Verbose, std::string &Out)
{
  if (__SimDir.Show != nullptr)
    return __SimDir.Show(&KSim, Verbose, Out);
  Out.clear();
  return FAILURE;
}

int KSimDirDiag(std::string *Out, const kbitmap_t *IFlags)
{
  // Unlike KSimDirShow, a missing function leaves Out as the caller passed it.
  return (__SimDir.Diag != nullptr) ? __SimDir.Diag(Out, IFlags) : FAILURE;
}
