// The simulator: its settings (the record KSim, include/KSimDir.h), the trace cache and the
// submission policies that turn workload traces into live jobs, the completion of simulated
// jobs and the load they put on their nodes. Lower libraries reach these functions through
// include/KSimDir.h. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-jobenum.h"
#include "kuvo-sim.h"

struct knode_t;
struct ksimwalk_t; // include/KSimDir.h

#define KSIM_TRACE_CACHE 4096       // job traces held by the trace cache
#define KSIM_MAX_TRACE_LINE 1048576 // characters of one trace line the reader sees
#define KSIM_NO_END 2140000000L     // a time that never comes

// -- settings

// Zeroes KSim and gives it its defaults: CONSTANTJOBDEPTH, depth 1000, AUTOSHUTDOWN and
// PURGEBLOCKEDJOBS on, event file "simevents.out", trace file "workload". SUCCESS.
int KSimSetDefaults();
// Applies SIM parameter PIndex (a KCfgParamEnum) in the form its row gives: IVal, DVal, SVal
// or the text list SArray (null-ended; may be null). Unknown values fall back as each
// parameter says; an unusable submission policy is logged. FAILURE only for a null S.
int KSimProcessOConfig(ksim_t *S, int PIndex, int IVal, double DVal, const char *SVal,
                       char **SArray);
// Sets attribute AIndex of S from Value (kdfString: Value is the text, "now" or a time;
// kdfLong: Value points at a long). Only the start time is acted on; in simulation mode it also
// moves the scheduler clock and shifts every reservation by the difference. FAILURE for a
// null S or an unsupported format (nothing changed).
int KSimSetAttr(ksim_t *S, KSimAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                KObjectSetModeEnum Mode);
// After the configuration was read: a configured start time becomes the start time and the
// scheduler clock in simulation mode. SUCCESS.
int KSimApplyStartTime();
// The SIM settings as configuration lines into Out (cleared first). FAILURE for a null S.
int KSimShow(const ksim_t *S, unsigned char Verbose, std::string &Out);
// Appends the simulation notes of the scheduler diagnostics to *Out; IFlags (client-mode
// bits) ask for the verbose lines. FAILURE for a null argument.
int KSimDiag(std::string *Out, const kbitmap_t *IFlags);
// The run's summary as "SUM:" lines: iteration and clock, scheduling time, job counts, processor-
// hour use and efficiency, preemption loss, node use, wall-clock accuracy, backlog and the
// scheduling configuration of the first partition. Each line goes to the log and, when Out is
// given, is appended to *Out. SUCCESS.
int KSimSummarize(std::string *Out);

// -- the simulated workload

// The trace cache: KSIM_TRACE_CACHE slots of owned temporary job records (null = empty),
// made on first use; null before.
kjob_t **KSimTraceCacheSlots();
// Frees the trace cache and clears the exhausted-trace latch and the template tables (tests).
void KSimReset();
// Makes the trace cache and gives the first resource manager a no-op workload query. On a
// failed allocation the simulation stops (KSimShutdown). SUCCESS.
int KSimInitialize();
// Submits the traces due at this poll by KSim.JobSubmissionPolicy. Once the trace is used up
// (KSim.AutoStop) and no job is left, asks the server to shut down when KSim.AutoShutdown is
// set. SUCCESS.
int KSimGetWorkload();
// Submits the next trace of the cache as a live job: SUCCESS with *JPtr the job (borrowed
// from the job table) and *TraceSubmitTime its traced submit time; FAILURE with *JPtr null
// when the traces are exhausted or (Now above 0) the next one is not yet due.
int KSimJobSubmit(long Now, kjob_t **JPtr, long *TraceSubmitTime);
// Reads the trace file (Directory/TraceFile, or Buffer when given) from KSim.TraceOffset
// into the trace cache, at most KSIM_TRACE_CACHE records. SUCCESS with *TraceCount the
// records loaded; FAILURE (EMsg, may be null, 1024 bytes, says why) when none was loaded or
// the file cannot be read.
int KSimLoadWorkloadCache(const char *Directory, const char *TraceFile, const char *Buffer,
                          int *TraceCount, char *EMsg);
// The resource manager simulated jobs come through: the first configured manager other than
// the internal queue when it serves compute resources, else null.
krm_t *KSimFirstRM();
// Writes "<counter>.<manager>" into JName (KMAX_NAME bytes). FAILURE for a null argument.
int KSimJobCreateName(char *JName, krm_t *R);
// After the start of J: scales its run time by processor speed (KSim.ScaleJobRunTime) and
// adds its processors to its nodes' load (UPDATENODEUTL). SUCCESS.
int KSimJobPostStart(kjob_t *J);
// Whether KSimJobPostStart changes anything under the present settings (run time scaling with
// a reference speed, or UPDATENODEUTL); otherwise it only checks its argument.
bool KSimJobPostStartActs();
// Completes every simulated job whose run time is over. Walk, when given, gets the live jobs
// walked, in the table's order (Walk->Walked true): the pass files no job in the live table
// and takes none out, so a walk of the table right after it finds the same jobs. SUCCESS.
int KSimWorkloadUpdate(krm_t *RM, ksimwalk_t *Walk = nullptr);
// The earliest time after Now at which the simulated workload changes by itself: the next
// trace submission, the traced end or the walltime limit of a running job, an earliest start
// of a queued job, the start or end of a reservation. KSIM_NO_END when nothing is due; Now
// when something may change at any moment (a submission policy other than NORMAL, the trace
// cache to be refilled, a held job or a job that has ended and waits to leave the table,
// standing reservations, jobs waiting to start at the next pass), so
// that the caller keeps one iteration per poll interval. Changes nothing.
long KSimNextEventTime(long Now);
// Completes J when the clock has reached its end. FAILURE for a null J.
int KSimJobUpdate(kjob_t *J, krm_t *RM);
// Ends J in State at CTime (0: now) with CCode and frees its nodes' load. FAILURE for a null
// J or state NONE.
int KSimJobTerminate(kjob_t *J, KJobStateEnum State, unsigned long CTime, int CCode);
// Takes the processors of TC tasks of J off N's load (UPDATENODEUTL). FAILURE for a null N
// or J, a job without requirement, or TC below 1.
int KSimNodeDeallocate(knode_t *N, int TC, const kjob_t *J);
// Adds the load of the jobs in N's job map to N (UPDATENODEUTL). FAILURE for a null N.
int KSimNodeUpdate(knode_t *N);
// The processors J uses on node N for TC tasks: all of N's for whole-node tasks, else the
// smaller of N's processors and TC times the tasks' processors.
int KSimJobNodeProcs(const kjob_t *J, const knode_t *N, int TC);
// The fatal stop: writes why to standard error with the scheduler's messages and asks the
// server to shut down with exit status 1. Returns to the caller, which must stop its work.
void KSimShutdown(const char *EMsg);

// Registers the simulator's functions with the lower libraries (include/KSimDir.h). The
// workload poll, the completion pass and the job post-start run timed: the main thread's CPU
// time inside them adds up in KSimCPUSeconds, and when a poll ends the run (the trace is used
// up and the server asked to stop) the simulator's CPU and the server's are logged together.
void KSimRegister();
// CPU seconds the main thread spent in the timed simulator calls since start-up.
double KSimCPUSeconds();
