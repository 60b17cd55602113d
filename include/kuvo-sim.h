// Simulation and workload traces.
#pragma once

#include "kuvo-base.h"
#include "kuvo-stat.h"

// ---------------------------------------------------------------------------------------
// Simulation and workload traces (sim)
// ---------------------------------------------------------------------------------------

// Simulation flags, bits of ksim_t::Flags (names: KSimFlag).
enum KSimFlagEnum {
  ksimfNONE = 0,
  ksimfClearCheckpoint,   // "CLEARCKPT": the checkpoint is not loaded
  ksimfConsolidateEvents, // "CONSOLIDATESTATS": every event record goes to EventFileName
  ksimfIgnArch,           // "IGNARCH": the trace reader ignores the architecture
  ksimfIgnClass,          // "IGNCLASS": the trace reader ignores the class
  ksimfIgnFeatures,       // "IGNFEATURES"
  ksimfIgnGRes,           // "IGNGRES"
  ksimfIgnGeometry,       // "IGNGEOMETRY": GEOMETRY of extension strings is ignored
  ksimfIgnHostList,       // "IGNHOSTLIST"
  ksimfIgnMode,           // "IGNMODE"
  ksimfIgnOS,             // "IGNOS": the trace reader ignores the operating system
  ksimfIgnQOS,            // "IGNQOS"
  ksimfIgnRack,           // "IGNRACK"
  ksimfIgnAll,            // "IGNALL": shown only; implies no other flag
  ksimResetStats,         // "RESETSTATS"
  ksimfUpdateNodeUtl,     // "UPDATENODEUTL": node load follows the simulated jobs
  ksimfLAST
};

// How traces become jobs (names: KSimQPolicy).
enum KSimJobSubmissionPolicyEnum {
  ksjsNONE = 0,
  ksjsTraceSubmit,  // "NORMAL": at their traced submit times
  ksjsConstantJob,  // "CONSTANTJOBDEPTH": a constant number of idle jobs
  ksjsConstantPS,   // "CONSTANTPSDEPTH": not carried out
  ksjsLAST
};

// Attributes of the simulation record (names: KSimAttr).
enum KSimAttrEnum { ksimaNONE = 0, ksimaStartTime, ksimaLAST };

#define KMAX_SIM_REJREASON 41 // entries of ksim_t::RejReason (at least karLAST)

// The simulation's settings and run-time counters: one instance KSim (kuvo-global.h), main
// thread only; defaults from KSimSetDefaults, never saved.
struct ksim_t {
  char WorkloadTraceFile[1025] = {}; // trace file: absolute, "~...", or under KSched.VarDir;
                                     // "local:<profile>" selects the template workload
  KEventFileFormatEnum WorkloadTraceFileFormat = keffNONE; // record form; NONE = KStat's
  int InitialQueueDepth = 0;         // jobs of the first iteration / idle depth kept
  KSimJobSubmissionPolicyEnum JobSubmissionPolicy = ksjsNONE;
  char EventFileName[1024] = {};     // the one event file under CONSOLIDATESTATS
  long StartTime = 0;                // effective start (epoch seconds); 0 = unset
  long SpecStartTime = 0;            // start as configured; 0 = unset
  int ExitIteration = 0;             // shown only
  int StopIteration = 0;             // also copied to KSched.StopIteration
  char *CorruptJTMsg = nullptr;      // borrowed note on corrupt traces; null = none
  unsigned char AutoShutdown = 0;    // shown only
  unsigned char AutoStop = 0;        // TRUE once the trace is exhausted
  unsigned char PurgeBlockedJobs = 0; // held simulated jobs are purged
  unsigned char RandomizeJobSize = 0; // set by its parameter; read by nothing
  unsigned char ScaleJobRunTime = 0; // scale run times by processor speed at start
  int ProcessJC = 0;                 // completed or cancelled trace records taken up
  int RejectJC = 0;                  // trace records (and purged jobs) rejected
  int RejReason[KMAX_SIM_REJREASON] = {}; // rejections by KAllocRejEnum
  int JTIndex = 0;                   // next cache slot to submit
  int JTCount = 0;                   // traces in the cache
  int TotalJTCount = 0;              // traces loaded since start
  int JTLines = 0;                   // trace lines seen since start
  kbitmap_t Flags;                   // KSimFlagEnum bits
  long TraceOffset = 0;              // byte offset of the next cache load in the trace file
  unsigned char QueueChanged = 0;    // a job was submitted or cleaned up; read by nothing
  long Step = 0;                     // seconds from this iteration to the next on simulated
                                     // time (whole poll intervals), set by the main loop
                                     // before the iteration's statistics; 0 = one interval
};
