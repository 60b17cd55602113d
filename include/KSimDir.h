// The simulator's functions as the lower libraries reach them. The simulation library
// (src/kuvo/sim) registers them here once at start-up (KSimRegister), so start-up, the
// configuration reader, the resource-manager poll, the native driver, job start, node
// updates, job queries, event records and diagnostics call the simulator without linking
// upward. Until it is registered each call behaves as in a server without a simulator (each
// line says how). Also home of the simulation record KSim and its name tables, which lower
// libraries read. Main thread only, like the simulation record.
#pragma once

#include <string>
#include <vector>

#include "kuvo-sim.h"

struct kjobconstraint_t;
struct knode_t;
struct krm_t;
struct kvm_t;

extern ksim_t KSim; // the simulation's settings and counters; main thread

extern const char *KSimFlag[];    // by KSimFlagEnum ("[NONE]", "CLEARCKPT", ...), null-ended
extern const char *KSimQPolicy[]; // by KSimJobSubmissionPolicyEnum ("[NONE]", "NORMAL", ...)
extern const char *KSimAttr[];    // by KSimAttrEnum ("[NONE]", "STARTTIME")

// The live jobs a workload update walked, in the table's order; Walked is false while no
// simulator walked them (the list is then empty whatever the table holds).
struct ksimwalk_t {
  bool Walked = false;
  std::vector<kjob_t *> Jobs;
};

struct ksimdir_t {
  int (*SetDefaults)();                                              // KSimSetDefaults
  int (*ProcessOConfig)(ksim_t *S, int PIndex, int IVal, double DVal, const char *SVal,
                        char **SArray);                              // KSimProcessOConfig
  int (*ApplyStartTime)();                                           // KSimApplyStartTime
  int (*Initialize)();                                               // KSimInitialize
  int (*GetWorkload)();                                              // KSimGetWorkload
  int (*WorkloadUpdate)(krm_t *RM, ksimwalk_t *Walk);                // KSimWorkloadUpdate
  long (*NextEventTime)(long Now);                                   // KSimNextEventTime
  int (*JobPostStart)(kjob_t *J);                                    // KSimJobPostStart
  int (*NodeUpdate)(knode_t *N);                                     // KSimNodeUpdate
  int (*QueryWorkload)(long StartTime, long EndTime, kjobconstraint_t *JC, kjob_t *JList,
                       int BufSize);                                 // KTraceQueryWorkload
  int (*BuildVMResource)(kvm_t *VM, std::string &Out);               // KTraceBuildVMResource
  int (*Show)(const ksim_t *S, unsigned char Verbose, std::string &Out); // KSimShow
  int (*Diag)(std::string *Out, const kbitmap_t *IFlags);            // KSimDiag
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KSimDirSet(const ksimdir_t *D);

// Gives KSim its defaults. Unregistered: KSim is value-initialised, SUCCESS.
int KSimDirSetDefaults();
// Applies one SIM parameter to KSim. Unregistered: nothing changes, SUCCESS.
int KSimDirProcessOConfig(int PIndex, int IVal, double DVal, const char *SVal, char **SArray);
// After the configuration was read: a configured start time takes effect. Unregistered:
// SUCCESS, nothing done.
int KSimDirApplyStartTime();
// Prepares a simulation before the resource managers start. Unregistered: SUCCESS.
int KSimDirInitialize();
// Submits the simulated jobs due at this poll. Unregistered: SUCCESS, no job.
int KSimDirGetWorkload();
// Completes the simulated jobs of RM whose run time is over. Walk, when given, gets the live
// jobs the pass walked (Walk->Walked true). Unregistered: SUCCESS for a non-null RM (no job
// changes, Walk->Walked false), FAILURE for null.
int KSimDirWorkloadUpdate(krm_t *RM, ksimwalk_t *Walk = nullptr);
// The earliest time after Now at which the simulated workload changes by itself
// (KSimNextEventTime). Unregistered: Now (something may change at any moment).
long KSimDirNextEventTime(long Now);
// After a job start in simulation. Unregistered: SUCCESS (FAILURE for null J).
int KSimDirJobPostStart(kjob_t *J);
// After a node update in simulation. Unregistered: SUCCESS (FAILURE for null N).
int KSimDirNodeUpdate(knode_t *N);
// Completed jobs from the event records. Unregistered: JList[0] gets an empty name, SUCCESS
// (FAILURE for a null JList).
int KSimDirQueryWorkload(long StartTime, long EndTime, kjobconstraint_t *JC, kjob_t *JList,
                         int BufSize);
// A VM's resources as event detail text. Unregistered: Out empty, FAILURE.
int KSimDirBuildVMResource(kvm_t *VM, std::string &Out);
// The SIM settings as configuration lines. Unregistered: Out empty, FAILURE.
int KSimDirShow(unsigned char Verbose, std::string &Out);
// Appends the simulation diagnostics. Unregistered: nothing appended, FAILURE.
int KSimDirDiag(std::string *Out, const kbitmap_t *IFlags);
