// Usage statistics: statistics records of credentials, partitions, templates
// and fairshare-tree nodes, profiles, event files and statistics attributes.
#pragma once

#include <cstdio>
#include <string>

#include "kuvo-base.h"
#include "kuvo-limit.h"
#include "kuvo-fairshare.h"

struct kxml_t;

// Kinds of statistics records the statistics operations take.
enum KStatObjectEnum {
  ksoNONE = 0,
  ksoCred, // kust_t: credentials, partitions, templates
  ksoNode, // knust_t: nodes
  ksoLAST
};

// Usage statistics of a credential, partition, job template, job-matrix cell or profile
// interval. Times are epoch seconds, durations seconds, proc-seconds processors x seconds.
// Owns StatXLoad; the interval array IStat is made, rolled and freed by the profile code
// (KStatPInitialize, KStatPRoll, KStatPDestroy), never by the destructor. A copy gets its own
// StatXLoad and no interval array (only one record owns it); a move takes both.
struct kust_t {
  int Index = 0;            // slot in the owner's profile-interval array; -1 on a partition's own record
  KXMLOTypeEnum OType{};    // object type of the owner; set when an interval goes to the SQL store
  long StartTime = 0;       // interval start; on an owner, when its interval array was made
  long Duration = 0;        // interval length
  int IterationCount = 0;   // iterations accounted
  int JC = 0;               // jobs completed
  int SubmitJC = 0;         // jobs submitted
  int ISubmitJC = 0;        // idle jobs of an interval (SQL store only)
  int SuccessJC = 0;        // jobs completed successfully
  int RejectJC = 0;         // jobs rejected
  int QOSSatJC = 0;         // completed jobs whose QoS targets were met
  int JAllocNC = 0;         // processors of completed jobs, summed
  int ActiveNC = 0;         // nodes of active jobs, accumulated per iteration
  int ActivePC = 0;         // processors of active jobs, accumulated per iteration
  unsigned long TotalQTS = 0; // queue time of completed jobs, summed
  unsigned long MaxQTS = 0;   // largest queue time of a completed job
  int TQueuedJC = 0;        // idle jobs, set each iteration by the backlog update
  double AvgXFactor = 0;    // expansion-factor samples of idle jobs, summed (merge: job-weighted average)
  double AvgQTime = 0;      // queue-time samples of idle jobs, summed (merge: TotalQTS / JC)
  int IICount = 0;          // idle-job samples in AvgXFactor and AvgQTime
  int TPC = 0;              // processors available, summed over iterations
  int TNC = 0;              // nodes available, summed over iterations
  double PSRequest = 0;     // proc-seconds requested by completed jobs
  double SubmitPHRequest = 0; // proc-hours requested by submitted jobs
  double PSRun = 0;         // proc-seconds run by completed jobs
  double PSRunSuccessful = 0; // proc-seconds run by successful jobs
  double TQueuedPH = 0;     // idle backlog in proc-hours, summed over iterations
  double TotalRequestTime = 0; // walltime limits of completed jobs, summed
  double TotalRunTime = 0;  // run times of completed jobs, summed
  double PSDedicated = 0;   // proc-seconds dedicated
  double PSUtilized = 0;    // proc-seconds used
  double DSAvail = 0;       // disk-seconds available
  double DSUtilized = 0;    // disk-seconds used
  double IDSUtilized = 0;   // disk-seconds used while idle
  double MSAvail = 0;       // memory-seconds available
  double MSUtilized = 0;    // memory-seconds used
  double MSDedicated = 0;   // memory-seconds dedicated
  double JobAcc = 0;        // wallclock accuracy of completed jobs, summed
  double NJobAcc = 0;       // accuracy x proc-seconds run, summed
  double XFactor = 0;       // expansion factors of completed jobs, summed
  double NXFactor = 0;      // expansion factor x processors, summed
  double PSXFactor = 0;     // expansion factor x proc-seconds run, summed
  double MaxXFactor = 0;    // largest expansion factor
  int Bypass = 0;           // bypass counts of completed jobs, summed
  int MaxBypass = 0;        // largest bypass count
  int BFCount = 0;          // completed jobs started by backfill
  double BFPSRun = 0;       // proc-seconds run by backfilled jobs
  double QOSCredits = 0;    // cost of completed jobs, summed
  int Accuracy[5] = {};     // completed jobs by wallclock-accuracy bucket
  int StartJC = 0;          // jobs started
  int StartPC = 0;          // processors of started jobs
  double StartXF = 0;       // expansion factors at start, summed
  long StartQT = 0;         // queue times at start, summed
  long TCapacity = 0;       // capacity figure (attribute "TCapacity" only)
  double TNL = 0;           // node-load sum
  double TNM = 0;           // node-memory sum
  unsigned char IsProfile = 0; // TRUE on a profile-interval record
  int IStatCount = 0;       // profile intervals in use; on element 0 of an array also its capacity
  unsigned char Verified = 0; // copied and cleared with the record; not set here
  double *StatXLoad = nullptr; // owned; one value per generic-metric slot (0 = plain load); null = none
  kust_t **IStat = nullptr;    // owned (profile code); interval records; null = none
  double DailyElasticProcSeconds = 0;     // elastic proc-seconds since the daily reset
  double MonthlyElasticProcSeconds = 0;   // ... since the monthly reset
  double QuarterlyElasticProcSeconds = 0; // ... since the quarterly reset
  double YearlyElasticProcSeconds = 0;    // ... since the yearly reset
  unsigned long DailyPSResetTimestamp = 0;     // epoch seconds of the last daily reset; 0 = never
  unsigned long MonthlyPSResetTimestamp = 0;   // ... monthly reset
  unsigned long QuarterlyPSResetTimestamp = 0; // ... quarterly reset
  unsigned long YearlyPSResetTimestamp = 0;    // ... yearly reset

  kust_t() = default;
  ~kust_t();
  kust_t(const kust_t &Src);
  kust_t &operator=(const kust_t &Src);
  kust_t(kust_t &&Src) noexcept;
  kust_t &operator=(kust_t &&Src) noexcept;

  // Zeroes every field from Index through Verified and frees StatXLoad; drops IStat without
  // freeing it (its owner frees it). The elastic counters and their reset times stay.
  void Clear();
  // Gives StatXLoad one zeroed value per generic-metric slot when it has none; an existing
  // array is kept. SUCCESS; FAILURE when out of memory (StatXLoad stays null).
  int InitXLoad();
};

// Data of one fairshare-tree node (the TData of a share-tree element).
struct kfst_t {
  KXMLOTypeEnum OType; // type of the credential the node stands for; kxoNONE = structural
  int PtIndex;         // partition whose tree holds the node
  void *O;             // borrowed credential record; null = none
  kfs_t *F;            // owned fairshare record of the node
  kust_t *S;           // owned statistics of the node
  kcredl_t *L;         // owned limits of the node
  kxml_t *Parent = nullptr; // borrowed: the parent tree node; null at the root
  // -- shares and usage (stat)
  double Shares = 0;       // configured share of the parent
  KFSTargetEnum ShareTargetType = kfstNONE; // mode given with the share
  double CShares = 0;      // sum of the children's Shares; a leaf's own Shares
  double NShares = 0;      // normalised share
  double UsageNShares = 0; // usage in normalised shares
  double UsageShares = 0;  // usage in shares of the parent
  double Offset = 0;       // usage offset from the share, scaled by FSTreeConstant
  std::string Comment;     // free text; "" = none
};

// Statistics of a job template (its job's ExtensionData).
struct ktjobstat_t {
  kfs_t F;    // fairshare data
  kust_t S;   // statistics
  kcredl_t L; // limits counted for the jobs listed under the template
};

// ---------------------------------------------------------------------------------------
// Statistics (stats)
// ---------------------------------------------------------------------------------------

// Body formats of event records (names: KEventFileFormatType).
enum KEventFileFormatEnum {
  keffNONE = 0,
  keffWhiteSpace, // "WHITESPACE"
  keffWiki,       // "WIKI"
  keffJson,       // "JSON"
  keffLAST
};

// Attributes of credential statistics records, codes 1 to 74 (names: KStatAttr).
enum KStatAttrEnum {
  kstaNONE = 0,
  kstaAQT, kstaABP, kstaAXF, kstaTANC, kstaTAPC, kstaTCapacity, kstaTJC, kstaTNJC, kstaTQT,
  kstaMQT, kstaTRT, kstaTET, kstaTMSA, kstaTMSD, kstaTMSU, kstaTDSA, kstaTDSD, kstaTDSU,
  kstaIDSU, kstaTPSR, kstaTPSE, kstaTPSD, kstaTPSU, kstaTJA, kstaTNJA, kstaTXF, kstaTNXF,
  kstaMXF, kstaTBP, kstaMBP, kstaTQM, kstaStartTime, kstaIStatCount, kstaIStatDuration,
  kstaGCEJobs, kstaGCIJobs, kstaGCAJobs, kstaGPHAvl, kstaGPHUtl, kstaGPHDed, kstaGPHSuc,
  kstaMinEff, kstaMinEffIteration, kstaTPreemptPH, kstaTPreemptJC, kstaTEvalJC,
  kstaTSchedDuration, kstaTSchedCount, kstaTNC, kstaTPC, kstaTQPH, kstaTQJC, kstaTSubmitJC,
  kstaTSubmitPH, kstaTStartJC, kstaTStartPC, kstaTStartQT, kstaTStartXF, kstaDuration, kstaIC,
  kstaProfile, kstaQOSCredits, kstaTNL, kstaTNM, kstaXLoad, kstaGMetric, kstaProcSecDaily,
  kstaProcSecMonthly, kstaProcSecQuarterly, kstaProcSecYearly, kstaPSDailyResetTimestamp,
  kstaPSMontlyResetTimestamp, kstaPSQuarterlyResetTimestamp, kstaPSYearlyResetTimestamp,
  kstaLAST
};

// Attributes of node statistics records, codes 1 to 30 (names: KNodeStatType).
enum KNodeStatTypeEnum {
  knstNONE = 0,
  knstAGRes, knstAProc, knstCAT, knstCGRes, knstCProc, knstCPUFreq, knstCPUMinFreq,
  knstCPUMaxFreq, knstCPULoad, knstDGRes, knstDProc, knstFailureJC, knstGMetric,
  knstIStatCount, knstIStatDuration, knstIC, knstMaxCPULoad, knstMinCPULoad, knstMaxMem,
  knstMinMem, knstNodeState, knstProfile, knstQueuetime, knstRCAT, knstStartJC, knstSTARTTIME,
  knstSuccessiveJobFailures, knstUMem, knstXLoad, knstXFactor,
  knstLAST
};

// Statistics of the job matrix, codes 1 to 13 (names: KStatType).
enum KKStatTypeEnum {
  kstNONE = 0,
  kstAVGXFACTOR, kstMAXXFACTOR, kstAVGQTIME, kstAVGBYPASS, kstMAXBYPASS, kstJOBCOUNT,
  kstPHREQUEST, kstPHRUN, kstWCACCURACY, kstBFCOUNT, kstBFPHRUN, kstQOSDELIVERED,
  kstESTSTARTTIME,
  kstLAST
};

// Attributes of the system record "sys", codes 1 to 26 (names: KSysAttr).
enum KSysAttrEnum {
  ksysaNONE = 0,
  ksysaAJC, ksysaAPS, ksysaAPServerHost, ksysaAPServerTime, ksysaATAPH, ksysaATQPH,
  ksysaCPITime, ksysaEJC, ksysafsInitTime, ksysaIJC, ksysaIMEM, ksysaINC, ksysaIPC, ksysaIC,
  ksysamineff, ksysaminEffIter, ksysaPJC, ksysatime, ksysaQPS, ksysaRMPI, ksysaSCJC,
  ksysastatInitTime, ksysaUPMEM, ksysaUPN, ksysaUPP, ksysaversion,
  ksysaLAST
};

// Attributes of the limit record "limits", codes 1 to 21 (names: KLimitAttr).
enum KLimitAttrEnum {
  klaNONE = 0,
  klaUJobs, klaUProcs, klaUPS, klaUMem, klaUNodes, klaHLAJobs, klaHLAProcs, klaHLAPS,
  klaHLANodes, klaHLIJobs, klaHLIProcs, klaHLINodes, klaHLIPS, klaSLAJobs, klaSLAProcs,
  klaSLAPS, klaSLANodes, klaSLIJobs, klaSLINodes, klaSLIProcs, klaSLIPS,
  klaLAST
};

// Profile-interval and job-matrix configuration (KStat.P).
struct kprofcfg_t {
  int IStatDuration;             // seconds of one profile interval; 0 = profiling off
  long IStatEnd;                 // epoch seconds: end of the current interval; 0 = not started
  int MaxIStatCount;             // capacity of every interval array
  long MinTime, MaxTime;         // seconds: first and last walltime step of the matrix
  long TimeStepCount;            // walltime steps after the first (at most 32)
  long TimeStep[128];            // walltime steps; 999999999 after the last
  long TimeStepSize;             // growth factor; 0 keeps MaxTime
  long MinProc, MaxProc;         // first and last processor step
  long ProcStepCount;            // processor steps after the first (at most 32)
  long ProcStep[128];            // processor steps; 999999999 after the last
  long ProcStepSize;             // growth factor; 0 keeps MaxProc
  long AccuracyScale;            // wallclock-accuracy steps
  long AccuracyStep[128];        // accuracy steps, percent
};

// Profile flags of the completion and rejection accounting (bits of a kbitmap_t).
enum KProfModeEnum {
  kpmNONE = 0,
  kUseRunTime = 1,  // the walltime index comes from the run time, not the limit
  kTrueXFactor = 4, // the completion expansion factor counts the walltime limit, not the run time
  kpmLAST
};

// Room of the job matrix in each direction: walltime and processor indexes 0 to 32.
#define KMAX_STAT_STEP 33

// The scheduler-wide statistics record, one instance KStat; main thread.
// The event body format of the statistics record, kept as its distance from the default
// (WIKI) so that a fresh record is all zero bytes: KStat, half a megabyte, then lies in
// zero-filled storage and costs no memory until written. Reads and assignments as the enum.
struct keffield_t {
  int D = 0; // format - keffWiki
  constexpr operator KEventFileFormatEnum() const
  {
    return static_cast<KEventFileFormatEnum>(D + keffWiki);
  }
  constexpr keffield_t &operator=(KEventFileFormatEnum F)
  {
    D = static_cast<int>(F) - keffWiki;
    return *this;
  }
};

struct kstat_t {
  long InitTime;            // statistics since (epoch seconds); 0 = not yet
  long SchedRunTime;        // hundredths of a second the iterations took, summed
  int IdleJobs;             // current idle jobs
  int EligibleJobs;         // current eligible jobs
  int ActiveJobs;           // current active jobs
  int JobRank;              // last eligibility rank given
  double TotalPHAvailable;  // proc-hours available, cumulative
  double TotalPHBusy;       // proc-hours busy, cumulative
  double TotalPHDed;        // proc-hours dedicated, cumulative
  double TotalPHJReserved;  // proc-hours dedicated to idle-job reservations
  double SuccessfulPH;      // proc-hours of successful jobs, in hundredths
  int SuccessfulJobsCompleted; // jobs that completed or reached their walltime limit
  int IJobsStarted;         // jobs started
  int PC;                   // processors up at the last roll-up
  int NC;                   // nodes up at the last roll-up
  int QueuedJC;             // idle jobs of the current iteration
  unsigned long QueuedPH;   // proc-hours queued in this iteration
  unsigned long LastQueuedPH; // the same for the previous iteration
  int TPC;                  // PC summed over iterations
  int TNC;                  // NC summed over iterations
  int TQueuedJC;            // QueuedJC summed over iterations
  unsigned long TQueuedPH;  // QueuedPH summed over iterations
  unsigned long TActivePH;  // active proc-hours summed over iterations
  int EvalJC;               // jobs evaluated for scheduling, cumulative
  kust_t Grid[KMAX_STAT_STEP][KMAX_STAT_STEP]; // job matrix: [walltime step][processor step]
  kust_t RTotal[KMAX_STAT_STEP]; // row totals, by processor step
  kust_t CTotal[KMAX_STAT_STEP]; // column totals, by walltime step
  char StatDir[KMAX_LINE + 1]; // statistics directory, ending in "/"; "" = not set
  int EventFileRollDepth;   // days files are kept in StatDir; 0 or below = kept
  keffield_t EventFileFormat; // body format of event records (WIKI in a fresh record)
  FILE *eventfp;       // owned unless it is the log stream or stderr: the event file; null = none
  FILE *eventcompatfp; // as eventfp: the legacy per-day statistics file
  double MinEff;            // lowest system efficiency seen, percent
  int MinEffIteration;      // iteration of MinEff
  double TotalComDelay;     // accumulated communication delay
  int TotalPreemptJobs;     // jobs preempted
  double TotalPHPreempted;  // proc-hours preempted
  kprofcfg_t P;             // profile and matrix configuration
};
