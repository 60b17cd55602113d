// Records and enumerations shared by the whole server. Each record is defined exactly once,
// here; an earlier subsystem that needs a record adds the fields it reads, and the owner
// extends the same definition later. Only standard headers may be included.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------
// Return convention and one-byte booleans
// ---------------------------------------------------------------------------------------

#ifndef SUCCESS
#define SUCCESS 1
#endif
#ifndef FAILURE
#define FAILURE 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOTSET
#define NOTSET 2
#endif

typedef unsigned char kbool_t; // FALSE, TRUE or NOTSET

// Sizes of the common text buffers, terminating NUL included.
#define KMAX_NAME 64     // object names
#define KMAX_LINE 1024   // lines and messages
#define KMAX_BUFFER 65536

// Epoch seconds that stand for "never".
#define KMAX_TIME 2140000000L

// ---------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------

enum KStatusCodeEnum {
  kscNoError = 0,
  kscFuncFailure,
  kscBadParam,
  kscBadState,
  kscNoAuth,
  kscNoEnt,
  kscNoFile,
  kscNoMemory,
  kscRemoteFailure,
  kscRemoteFailureTransient,
  kscSysFailure,
  kscTimeout,
  kscBadRequest,
  kscBadResponse,
  kscNoData,
  kscPartial,
  kscPending,
  kscLAST
};

// ---------------------------------------------------------------------------------------
// Object types (names in KXO / KXOC, kuvo-const.h)
// ---------------------------------------------------------------------------------------

enum KXMLOTypeEnum {
  kxoNONE = 0,
  kxoAcct,
  kxoAM,
  kxoClass,
  kxoCluster,
  kxoGroup,
  kxoJob,
  kxoNode,
  kxoPar,
  kxoQOS,
  kxoQueue,
  kxoRack,
  kxoReq,
  kxoRsv,
  kxoRM,
  kxoSched,
  kxoSRsv,
  kxoSys,
  kxoTNode,
  kxoTrig,
  kxoUser,
  kxoID,
  kxoALL,
  kxoxCJob,
  kxoxCP,
  kxoxDepends,
  kxoxEvent,
  kxoxFS,
  kxoxFSC,
  kxoxGreen,
  kxoxGRes,
  kxoxGMetric,
  kxoxHybrid,
  kxoxImage,
  kxoxLimits,
  kxoxNodeFeature,
  kxoxPriority,
  kxoxRange,
  kxoxSim,
  kxoxStats,
  kxoxTask,
  kxoxTasksPerJob,
  kxoxTJob,
  kxoxPendingAction,
  kxoxTX,
  kxoxVM,
  kxoxVMCR,
  kxoxVPC,
  kxoxJobGroup,
  kxoxTrans,
  kxoxVC,
  kxoxUnused51, // no object type uses this slot
  kxoLAST
};

// ---------------------------------------------------------------------------------------
// Bit sets (core: bit sets)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Memory tracking (core: memory wrappers)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Logging (core: log, message catalogue)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Time (core: time parsing and formatting)
// ---------------------------------------------------------------------------------------

// How KUGetTime answers (see include/KUTime.h).
enum KTimeModeEnum {
  ktmNONE = 0,
  ktmInit,              // start-up: the wall clock, also in simulation
  ktmInternalSchedTime, // the scheduler's own clock KSched.Time
  ktmRefresh            // the clock update; advances the simulated clock by one poll interval
};

// Calendar periods of statistics, triggers and standing reservations (names: KCalPeriodType).
enum KCalPeriodEnum {
  kpNONE = 0,
  kpMinute,
  kpHour,
  kpDay,
  kpWeek,
  kpMonth,
  kpQuarter,
  kpYear,
  kpInfinity,
  kpLAST
};

// Which clock a simulation runs on (names: KTimePolicy).
enum KTimePolicyEnum {
  ktpNONE = 0, // simulated clock
  ktpReal,     // real time, also in simulation
  ktpLAST
};


// ---------------------------------------------------------------------------------------
// Keyword tables, comparisons and dynamic names (core: tokenisers, keyword tables)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Containers: hash tables, arrays, queues, trees, named lists, strings (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Small parsers: URLs, host lists, comparisons, limits, sizes, options (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Threads, files, OS interface, child processes, environment (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// XML tree, checksums, encodings, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Scheduler record (sched). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

struct ktrig_t;

// Operating mode of the server (names: KSchedMode).
enum KSchedModeEnum {
  ksmNONE = 0,
  ksmInteractive,
  ksmMonitor,
  ksmNormal,
  ksmNoSchedule,
  ksmProfile,
  ksmSim,
  ksmSingleStep,
  ksmSlave,
  ksmTest,
  ksmLAST
};

struct ksched_t {
  char Name[KMAX_NAME];        // scheduler name; empty until configured
  long Time;                   // the scheduler clock, epoch seconds; set by the clock update
  int Iteration;               // main-loop iteration count
  char OLogFile[KMAX_LINE];    // regular log file while a temporary one is in effect; else empty
  ktrig_t *LogRollTrigger;     // borrowed from the trigger table; null when none
  char ToolsDir[KMAX_LINE];    // directory of site tools
  int M[kxoLAST];              // table size per object type; 0 = not set
  KSchedModeEnum Mode = ksmNormal; // operating mode; ksmSim runs the simulated clock
  KTimePolicyEnum TimePolicy;  // ktpReal keeps the real clock in simulation
  long MaxRMPollInterval;      // seconds a clock refresh advances the simulated clock; 0 = not set
  double TimeRatio;            // above 0 divides every KUSleep (simulation speed-up); 0 = real time
};

// ---------------------------------------------------------------------------------------
// Partitions (sched)
// ---------------------------------------------------------------------------------------

struct kpar_t {
  char Name[KMAX_NAME]; // partition name; "ALL" for element 0
};

// ---------------------------------------------------------------------------------------
// Nodes (node)
// ---------------------------------------------------------------------------------------

struct knode_t {
  char Name[KMAX_NAME]; // node name
};

// ---------------------------------------------------------------------------------------
// Jobs (job)
// ---------------------------------------------------------------------------------------

struct kjob_t {
  char Name[KMAX_NAME]; // job id
};

// ---------------------------------------------------------------------------------------
// Reservations (rsv)
// ---------------------------------------------------------------------------------------

struct krsv_t {
  char Name[KMAX_NAME]; // reservation id
};

// ---------------------------------------------------------------------------------------
// Resource managers (rm)
// ---------------------------------------------------------------------------------------

struct krm_t {
  char Name[KMAX_NAME]; // resource-manager name; empty ends the used part of KRM
};

// ---------------------------------------------------------------------------------------
// Triggers (trig)
// ---------------------------------------------------------------------------------------

struct ktrig_t {
  char *TName; // trigger id; owned; may be null
  char *Name;  // trigger name; owned; may be null
};

// ---------------------------------------------------------------------------------------
// Virtual machines (vm)
// ---------------------------------------------------------------------------------------

struct kvm_t {
  char VMID[KMAX_NAME]; // virtual machine id
};
