// The main loop and its phases (see include/KSysLoop.h).
//
// Each iteration opens one run of node copies over the status walk and the job check
// (KSysNodeCopyRun), so a node copy found held by the one is not worked out again by the
// other.
#include "KSysLoop.h"
#include "KVMDir.h"
#include "KVCDir.h"
#include "KUIDir.h"
#include "KFSDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <signal.h>
#include <string>
#include <syslog.h>
#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "KAMDir.h"
#include "KBusDir.h"
#include "KCache.h"
#include "KCP.h"
#include "KCPLoad.h"
#include "KDB.h"
#include "KEvent.h"
#include "KFU.h"
#include "KCredDir.h"
#include "KGEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KOS.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KSchedStats.h"
#include "KSRTable.h"
#include "KSU.h"
#include "KSchedState.h"
#include "KStatDir.h"
#include "KCPJournal.h"
#include "KCPSpool.h"
#include "KSys.h"
#include "KSysAction.h"
#include "KSysClock.h"
#include "KSysComm.h"
#include "KSysDaemon.h"
#include "KSysJobList.h"
#include "KRsvDir.h"
#include "KRMDir.h"
#include "KSysLoopDir.h"
#include "KSysSignal.h"
#include "KUMem.h"
#include "KSysStart.h"
#include "KSysUIChild.h"
#include "KTelemetry.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUStr.h"
#include "KSimDir.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The client time-outs are configured in seconds; sockets count microseconds.
static constexpr long KSYS_USEC_PER_SEC = 1000000L;

const char *KSchedPhase[] = {"[NONE]", "idle", "rmaction", "rmload", "rmprocess",
                             "sched", "total", "triggers", "ui", nullptr};

const char *KBaseProtocol[] = {"[NONE]", "exec", "file", "http", "https", nullptr};

// The phase names of the per-phase load telemetry.
static const char *const __KSysPhaseTelemetryName[] = {
  "", "Idle", "RMAction", "RMLoad", "RMProcess", "Sched", "Total", "Triggers", "UI"};

#define KSYS_STATTEST_UNSET (-1L)
#define KSYS_STATTEST_NEVER 2140000000L

static long __LastMountCheck = 0;                    // time of the last mount check
static long __StatTestCount = KSYS_STATTEST_UNSET;   // KUVOSTATTEST, read once

// The counts by which an iteration tells that it changed nothing the one before left: jobs
// started, completed and submitted. (The count of active jobs follows a start one poll late,
// and which queued jobs are eligible may change from poll to poll without a change: a job
// deferred to the poll after next.)
struct __ksyssimmark_t {
  int Started = -1, Completed = -1, TraceIndex = -1, Traces = -1;
  bool operator==(const __ksyssimmark_t &) const = default;
  // Only the trace moved (or nothing): starts and ends alone leave the next poll nothing new.
  bool SameTrace(const __ksyssimmark_t &O) const { return TraceIndex == O.TraceIndex && Traces == O.Traces; }
};
static __ksyssimmark_t __SimMark; // the last planning's counts; main thread only

static int __StatVFS(const char *Path, struct statvfs *Buf)
{
  return statvfs(Path, Buf);
}

static std::atomic<ksysstatvfsfn_t> __KSysStatVFS{__StatVFS};
static std::atomic<ksysservicefn_t> __KSysService{KUIAcceptRequests};

void KSysSetClientService(ksysservicefn_t Fn)
{
  __KSysService = (Fn != nullptr) ? Fn : KUIAcceptRequests;
}

void KSysSetStatVFS(ksysstatvfsfn_t Fn)
{
  __KSysStatVFS = (Fn != nullptr) ? Fn : __StatVFS;
}

void KSysLoopReset()
{
  __LastMountCheck = 0;
  __SimMark = __ksyssimmark_t{};
  __StatTestCount = KSYS_STATTEST_UNSET;
  __KSysStatVFS = __StatVFS;
  __KSysService = KUIAcceptRequests;
}

int KSysStateReset()
{
  return SUCCESS;
}

// -- shutdown

// Carries out a requested shutdown and gives the status the server exits with: 1 after a
// signal, except Ctrl-C (SIGINT) of a server in the foreground, which is how an operator
// ends it on purpose: status 0.
static int __KSysEnd(int Signo, int ECode)
{
  int Status = KSysShutdown(Signo, ECode);
  if (Signo == SIGINT && ECode >= 0)
    Status = 0;
  return Status;
}

// Teardown steps of the parts this unit starts.
static int __KSysDisconnectStep(int)
{
  // The listener and its intake readers use the listening socket: they are stopped and
  // joined before it is closed, so none of them reads a socket being freed.
  KSysCommStop();
  // The accounting pool and the charge-retry thread end before the tables they read go.
  KAMDirShutdown();
  if (KSched.ServerS != nullptr)
    KSUDisconnect(KSched.ServerS);
  return SUCCESS;
}

static int __KSysTriggerStep(int)
{
  int Index = 0;
  return KTrigDirCheckTriggers(nullptr, -1, &Index);
}

static int __KSysRecordStopStep(int Signo)
{
  char Text[16];
  snprintf(Text, sizeof(Text), "%d", Signo);
  KSysRecordEvent(kxoSched, KSched.Name, krelSchedStop, nullptr, Text, nullptr, FALSE);
  KBusDirSendEvent(KLogGetMessageTopic(KWM_SCHED_STOP), KLogGetMessageCode(KWM_SCHED_STOP),
                              KLogGetMessageFormat(KWM_SCHED_STOP), __FILE_NAME__, __func__,
                              __LINE__, &KSched, "");
  return SUCCESS;
}

static int __KSysCheckpointStep(int)
{
  KFSDirShutdown();
  // The jobs' records go to the spool writer as one burst, so that they share its batches and
  // syncs instead of a synced file each; its stop then writes out everything handed over.
  int RC = SUCCESS;
  {
    kcpspoolburst_t Burst;
    RC = KCPCreate(KCP.CPFileName);
  }
  KCPSpoolWriterStop(); // every spool file handed over is on disk
  KCPSubmitJournalClose();
  return RC;
}

// Closes the event file once the stop and the checkpoint are recorded.
static int __KSysStatShutdownStep(int)
{
  KStatDirShutdown();
  return SUCCESS;
}

// Frees the object tables the server keeps to its end (once per process).
static int __KSysTablesStep(int)
{
  // Containers first: they unlink from the machines they hold.
  KVCDirFreeAll();
  KVMDirFreeTables();
  KSRDirFreeTable();
  return SUCCESS;
}

// -- mount space

int KSysCheckMount(const char *MountPoint)
{
  struct statvfs SV;
  if (MountPoint == nullptr || __KSysStatVFS.load()(MountPoint, &SV) != 0)
    return FAILURE;

  // Single precision, as the thresholds are configured: a file system without inodes gives
  // 0 / 0, which is not a number and never reaches the threshold.
  float Threshold = (float)KSched.MountPointUsageThreshold;
  float INodeUsage = 1.0f - (float)SV.f_ffree / (float)SV.f_files;
  float ByteUsage = 1.0f - (float)SV.f_bavail / (float)SV.f_blocks;

  bool Reported = false;
  char Msg[KMAX_LINE];
  if (INodeUsage >= Threshold) {
    snprintf(Msg, sizeof(Msg),
             "number of free inodes on mount '%s' was too low (%.1f%% used > %.1f%% threshold)",
             MountPoint, INodeUsage * 100.0, Threshold * 100.0);
    KMBAdd(&KSched.MB, Msg, "N/A", kmbtOther, 0, 1, nullptr);
    Reported = true;
  }
  if (ByteUsage >= Threshold) {
    snprintf(Msg, sizeof(Msg),
             "number of bytes available for mount '%s' was too low (%.1f%% used > %.1f%% threshold)",
             MountPoint, ByteUsage * 100.0, Threshold * 100.0);
    KMBAdd(&KSched.MB, Msg, "N/A", kmbtOther, 0, 1, nullptr);
    Reported = true;
  }

  if (!Reported)
    return SUCCESS;
  if (KSched.State == kssmRunning)
    KSchedSetState(kssmPaused, "[mountcheck]");
  return FAILURE;
}

int KSysCheckMountSpace()
{
  if (KSched.MountPointCheckInterval < 1 || KSched.MountPointUsageThreshold <= 0.0 ||
      KSched.Time - __LastMountCheck < KSched.MountPointCheckInterval)
    return SUCCESS;

  __LastMountCheck = KSched.Time;

  // Every directory is examined, also after a failure.
  bool AllPassed = true;
  auto Check = [&](const char *Dir) {
    if (KSysCheckMount(Dir) == FAILURE)
      AllPassed = false;
  };
  Check(KSched.CfgDir);
  if (strcmp(KSched.VarDir, KSched.CfgDir) != 0)
    Check(KSched.VarDir);
  Check(KSched.LogDir);
  Check(KSched.ToolsDir);
  Check(KSched.SpoolDir);
  if (strcmp(KSched.CheckpointDir, KSched.SpoolDir) != 0)
    Check(KSched.CheckpointDir);

  if (AllPassed && KSched.State == kssmPaused && KSched.StateMAdmin == "[mountcheck]")
    KSchedSetState(kssmRunning, "[mountcheck]");
  return SUCCESS;
}

// -- starting the server

// One line naming the address and port the client socket listens on.
static void __KSysLogListenAddress(const ksocket_t *S)
{
  if (S == nullptr || S->sd < 0)
    return;
  struct sockaddr_storage A{};
  socklen_t Len = sizeof(A);
  if (getsockname(S->sd, reinterpret_cast<struct sockaddr *>(&A), &Len) != 0)
    return;
  char Host[INET6_ADDRSTRLEN] = "?";
  int Port = 0;
  if (A.ss_family == AF_INET) {
    const auto *In = reinterpret_cast<const struct sockaddr_in *>(&A);
    inet_ntop(AF_INET, &In->sin_addr, Host, sizeof(Host));
    Port = ntohs(In->sin_port);
  } else if (A.ss_family == AF_INET6) {
    const auto *In = reinterpret_cast<const struct sockaddr_in6 *>(&A);
    inet_ntop(AF_INET6, &In->sin6_addr, Host, sizeof(Host));
    Port = ntohs(In->sin6_port);
  }
  KLOG(3, fCORE, klINFO, "listening for clients on address %s port %d\n", Host, Port);
}

int KSysStartServer()
{
  KSysGetLastEventID(&KSched);

  char Date[KMAX_NAME];
  long Now = KSched.Time;
  KULToDString(Now, Date);
  KUStringChop(Date);
  KLOG(1, fCORE, klALERT, "starting %s version %s (PID: %d) on %s", "Kuvo Workload Manager",
       KSched.Version, KOSGetPID(), Date);

  KSysMemCheck();

  if (KSched.ServerS == nullptr) {
    ksocket_t *S = nullptr;
    char EMsg[KMAX_LINE] = "";
    if (KSUCreate(&S) == FAILURE)
      return FAILURE;
    KSUInitialize(S, nullptr, KSched.ServerPort, KSched.ClientTimeout * KSYS_USEC_PER_SEC,
                  KSched.ClientConnectionTimeout * KSYS_USEC_PER_SEC);
    if (KSUListen(S, EMsg) == FAILURE) {
      char Text[KMAX_LINE * 2];
      if (EMsg[0] != '\0')
        snprintf(Text, sizeof(Text), "ERROR:    cannot open port %d (%s) - kuvo already running?\n",
                 KSched.ServerPort, EMsg);
      else
        snprintf(Text, sizeof(Text),
                 "ERROR:    kuvo already running? (cannot open user interface socket on port %d)\n",
                 KSched.ServerPort);
      fputs(Text, stderr);
      KLOGEVENT(KWM_KUVO_ALREADY_RUNNING, KSched.ServerPort);
      KSysReportStartStatus(1, Text);
      KSUFree(S);
      delete S;
      return FAILURE;
    }
    KSched.ServerS = S;
  }
  __KSysLogListenAddress(KSched.ServerS);

  KSysSetTeardownStep(ksdsDisconnect, __KSysDisconnectStep);
  KSysSetTeardownStep(ksdsTriggers, __KSysTriggerStep);
  KSysSetTeardownStep(ksdsRecordStop, __KSysRecordStopStep);
  KSysSetTeardownStep(ksdsCheckpoint, __KSysCheckpointStep);
  KSysSetTeardownStep(ksdsDescriptions, __KSysStatShutdownStep);
  KSysSetTeardownStep(ksdsTables, __KSysTablesStep);

  std::string Journal = std::string(KSched.CheckpointDir) + "/" + ".ksub.cp.journal";
  KCPSubmitJournalOpen(Journal.c_str());
  // A spool log left by a crash gives its files their last records before anything reads one:
  // the first workload query reads the records of the jobs its manager reports, before the
  // spool directory is loaded.
  KCPSpoolRecover(KSched.CheckpointDir);
  KCPSpoolWriterStart(); // spool files go to disk in group commits from here on
  // New jobs' first records take spare files made ahead of need instead of new inodes.
  KCPSpoolWriterPrepare(KSched.CheckpointDir, KCP_SPOOL_POOL);

  KSysStartCommThread();

  if (KSched.HTTPServerPort > 0 && KSched.ServerSH == nullptr) {
    ksocket_t *S = nullptr;
    char EMsg[KMAX_LINE] = "";
    if (KSUCreate(&S) == SUCCESS) {
      KSUInitialize(S, nullptr, KSched.HTTPServerPort, KSched.ClientTimeout * KSYS_USEC_PER_SEC,
                    KSched.ClientConnectionTimeout * KSYS_USEC_PER_SEC);
      if (KSUListen(S, EMsg) == SUCCESS) {
        KSched.ServerSH = S;
      } else {
        KLOGEVENT(KWM_CANNOT_OPEN_EXTENSION_INTERFACE, KSched.HTTPServerPort);
        KSUFree(S);
        delete S;
      }
    }
  }

  // The accounting manager: its connection test, fallback credentials, thread pool and
  // charge-retry thread.
  KAMDirStartServer();

  KStatDirPreInitialize(&KStat.P);

  if (!bmisset(&KSched.Flags, kschedfFastRsvStartup)) {
    // Neither the checkpoint nor its ".1" copy loads. A missing checkpoint is replaced by one
    // holding only the end marker; a saved state that cannot be loaded (incomplete, or
    // complete but not readable by this server) stops the start, so that it is never
    // overwritten by a server that starts from nothing.
    char EMsg[KMAX_LINE] = "";
    kbool_t Saved = KCPStateExists();
    if (KCPLoadWithFallBack(kckptRsv, TRUE, EMsg) == FAILURE) {
      if (Saved == TRUE) {
        std::string Msg = "ERROR:  corrupt checkpoint file\n";
        if (EMsg[0] != '\0')
          Msg += std::string("ERROR:    ") + EMsg + "\n";
        KLOGEVENT(KWM_CORRUPT_CHECKPOINT_FILE);
        fputs(Msg.c_str(), stderr);
        KSysReportStartStatus(1, Msg.c_str());
        return FAILURE;
      }
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedFailure, nullptr,
                      "cannot load checkpoint file", nullptr, FALSE);
    }
  }

  if (KSched.Mode == ksmSim)
    KSimDirInitialize();

  KSysGetLastEventID(&KSched);

  char EMsg[KMAX_LINE] = "";
  KRMDirInitialize(nullptr, EMsg, nullptr);
  KStatDirInitialize();

  // The event file is open: a server restarted after a fault records it now.
  KSysRecoverAfterFault(nullptr);

  // Every start-up check has passed: a launching process waiting for a detached server may
  // go now.
  KSysReportStartStatus(0, nullptr);
  return SUCCESS;
}

// -- KServerUpdate

int KServerUpdate()
{
  int Day = KSched.Day;
  int Month = KSched.Month;
  int Quarter = KSched.Quarter;
  int Year = KSched.Year;

  KSysUpdateTime(&KSched);
  KSched.Iteration++;

  // The identity managers' due reloads run later in the iteration (KCredDirIDRefresh).
  // The accounting manager's due refreshes, reservation charges and periodic job charges.
  KAMDirServerUpdate();

  if (__StatTestCount == KSYS_STATTEST_UNSET) {
    const char *Env = getenv("KUVOSTATTEST");
    if (Env == nullptr) {
      __StatTestCount = KSYS_STATTEST_NEVER;
    } else {
      long Count = strtol(Env, nullptr, 10);
      __StatTestCount = (Count < 0) ? 0 : Count;
    }
  }

  KGEventClearOldGEvents();

  bool Dynamic = bmisset(&KSched.Flags, kschedfEnableDynamicNodes);

  if (KSched.Day != Day || KSched.Iteration >= __StatTestCount) {
    KStatDirWritePeriodPStats(KSched.Time - (KSched.DayTime + 1) * 3600L, kpDay);
    if (KSched.Iteration >= 1)
      KStatDirOpenFile(KSched.Time, nullptr);
    if (!KSched.PBSAccountingDir.empty())
      KStatDirOpenCompatFile(KSched.Time);
    if (Dynamic && Day != 0) {
      KParResetPSUsage(kpDay);
      KCredDirResetPSUsage(kpDay);
    }
    if (KSched.Shutdown == TRUE)
      return SUCCESS;
  }

  if (Dynamic) {
    const struct {
      int Before, Now;
      KCalPeriodEnum Period;
    } Periods[] = {{Month, KSched.Month, kpMonth},
                   {Quarter, KSched.Quarter, kpQuarter},
                   {Year, KSched.Year, kpYear}};
    for (const auto &P : Periods) {
      if (P.Before != 0 && P.Before != P.Now) {
        KParResetPSUsage(P.Period);
        KCredDirResetPSUsage(P.Period);
      }
    }
  }

  // Fairshare windows and trees are read back before the first pass uses them.
  if (KSched.Iteration == 0)
    KFSDirStart();

  __KSysCheckOldFiles();
  std::atomic_ref<int>(KSched.DBIterationRetries).store(0);
  KSysApplyDBMessages();
  return SUCCESS;
}

int KSysApplyDBMessages()
{
  kdbschedmsg_t M;
  if (KDBTakeSchedMessages(&M) == FALSE)
    return SUCCESS;
  if (M.Clear)
    KMBRemoveMessage(&KSched.MB, nullptr, kmbtDB);
  if (!M.DBText.empty() && KMBGetIndex(KSched.MB, nullptr, nullptr, kmbtDB, nullptr, nullptr) ==
                               FAILURE)
    KMBAdd(&KSched.MB, M.DBText.c_str(), "N/A", kmbtDB, 0, 1, nullptr);
  for (const std::string &Text : M.Other)
    KMBAdd(&KSched.MB, Text.c_str(), "N/A", kmbtOther, 0, 1, nullptr);
  return SUCCESS;
}

// -- housekeeping

int KSysProcessEvents(int *ExitStatus)
{
  int Ignored;
  if (ExitStatus == nullptr)
    ExitStatus = &Ignored;

  KLogRoll(nullptr, FALSE, KSched.Iteration, KSched.LogFileRollDepth);

  if (KSched.Iteration > 0 && KSched.Iteration == KSched.OLogLevelIteration) {
    if (KSched.OLogFile[0] != '\0') {
      char Path[KMAX_LINE];
      KUStrCpy(Path, KSched.OLogFile, sizeof(Path));
      KSched.OLogFile[0] = '\0';
      KLogInitialize(Path, -1, KSched.Iteration);
    }
    klog.Threshold.store(KSched.OLogLevel);
  }

  // Strictly more than the interval: a checkpoint is not rewritten at exactly CPInterval.
  bool CPWritten = false;
  if (KSched.Time - KCP.LastCPTime > KCP.CPInterval) {
    KCPCreate(KCP.CPFileName);
    KCP.LastCPTime = KSched.Time;
    KCachePruneCompletedJobs();
    CPWritten = true;
  }
  // The current fairshare window is saved with each checkpoint, and rolls over at its end.
  KFSDirHousekeeping(CPWritten);
  // What a purge of many jobs freed after its trim goes back once the purge is over, and
  // the heap it left mostly free is trimmed again as the iterations fill its pages.
  KUMemTrimSettle();
  KUMemTrimWatch();
  // Start-up is over after the first iterations: the code and constants it alone touched
  // (and their neighbours, mapped with them) leave the resident size.
  if (KSched.Iteration == 2)
    KUMemDropFilePages();

  if (KSched.State != kssmRunning && KSched.ResumeTime > 0 && KSched.ResumeTime < KSched.Time) {
    KSchedSetState(kssmRunning, nullptr);
    KSched.ResumeTime = 0;
    KLOGEVENT(KWM_SCHED_RESUME, KLogExtra("(resume time reached)"));
  }

  // A stop already requested wins over a restart that falls due now: restarting would drop
  // the request, and the new server would run on.
  KSysCheckSignals();
  if (KSched.Shutdown != TRUE &&
      ((KSched.RestartTime > 0 && KSched.Time >= KSched.RestartTime) ||
       (KSched.RestartJobCount > 0 && KSched.TotalJobQueryCount > KSched.RestartJobCount))) {
    KSched.Recycle = TRUE;
    KSysRequestShutdown(0);
    KLOGEVENT(KWM_SCHED_RESTART_TIME_REACHED);
    *ExitStatus = __KSysEnd(0, -1);
    return FAILURE;
  }

  if (KSched.Shutdown == TRUE && KSched.ShutdownSigno != 0) {
    *ExitStatus = __KSysEnd(KSched.ShutdownSigno, 0);
    return FAILURE;
  }

  // A restart noted by another thread (the HA heartbeat lost the lock) is carried out here.
  if (KSched.Shutdown == TRUE && KSched.Recycle == TRUE) {
    *ExitStatus = __KSysEnd(0, -1);
    return FAILURE;
  }

  if (KSysRsvAdjust != nullptr)
    KSysRsvAdjust(nullptr, 0, 0, FALSE);
  if (KSysRsvDumpNL != nullptr)
    KSysRsvDumpNL(nullptr);
  KMBPurge(&KSched.MB, nullptr, -1, KSched.Time);
  return SUCCESS;
}

// -- load accounting

int KSysUpdateLoad()
{
  if (KSched.Time - KSched.Load24HStart > 3600) {
    for (int b = 23; b > 0; b--)
      memcpy(KSched.Load24HDI[b], KSched.Load24HDI[b - 1], sizeof(KSched.Load24HDI[b]));
    memset(KSched.Load24HDI[0], 0, sizeof(KSched.Load24HDI[0]));
    KSched.Load24HStart = KSched.Time;
  }
  if (KSched.Time - KSched.Load5MStart > 60) {
    for (int b = 4; b > 0; b--)
      memcpy(KSched.Load5MDI[b], KSched.Load5MDI[b - 1], sizeof(KSched.Load5MDI[b]));
    memset(KSched.Load5MDI[0], 0, sizeof(KSched.Load5MDI[0]));
    KSched.Load5MStart = KSched.Time;
  }

  bool Stats = KSched.Telemetry != nullptr && KSched.Telemetry->IsTypeEnabled(kdtStats);

  for (int p = kschpIdle; p < kschpLAST; p++) {
    long Start = KSched.LoadStartTime[p];
    long End = KSched.LoadEndTime[p];
    long T = End - Start;
    if (T < 0) {
      KLOG(1, fSCHED, klALERT,
           "current iteration load for %s is negative (underflow detected) %ld < %ld)\n",
           KSchedPhase[p], End, Start);
      T = 0;
    }
    KSched.Load5MDI[0][p] += T;
    KSched.Load24HDI[0][p] += T;
    KSched.LoadLastIteration[p] = T;

    if (Stats)
      KBusDirSendTelemetry(KLogGetMessageTopic(KWM_SCHED_ITERATION),
                                    KLogGetMessageCode(KWM_SCHED_ITERATION),
                                    KLogGetMessageFormat(KWM_SCHED_ITERATION), __FILE_NAME__,
                                    __func__, __LINE__, __KSysPhaseTelemetryName[p], T);
  }

  for (int p = kschpIdle; p < kschpLAST; p++) {
    KSched.Load5MD[p] = 0;
    KSched.Load24HD[p] = 0;
    for (int b = 0; b < 5; b++)
      KSched.Load5MD[p] += KSched.Load5MDI[b][p];
    for (int b = 0; b < 24; b++)
      KSched.Load24HD[p] += KSched.Load24HDI[b][p];
  }

  // Idle time is not measured: it is what the total leaves.
  for (long *L : {KSched.LoadLastIteration, KSched.Load5MD, KSched.Load24HD})
    L[kschpIdle] = L[kschpTotal] - L[kschpSched] - L[kschpRMAction] - L[kschpRMLoad] -
                   L[kschpRMProcess] - L[kschpTriggers] - L[kschpUI];
  return SUCCESS;
}

// -- the simulated clock

// Seconds from this iteration to the next in a simulation on its own clock: one poll interval,
// or as many as pass before anything is due, so that the server does not iterate through
// polls at which nothing can happen. A poll at which no job arrives, ends or reaches a limit
// and no reservation or earliest start falls due finds the queue as the last pass left it,
// and its pass would start nothing: skipping it keeps the schedule. Skipped polls fall on the
// same grid of poll intervals, so every due event is met at the poll that met it before.
// Anything that changes by time alone beyond what the simulator foresees (KSimNextEventTime)
// keeps one iteration per poll: fairshare usage (charged per iteration, it moves
// priorities), triggers (they fire on time offsets), single-stepping and stop iterations, and
// the hour, checkpoint, mount-check, restart and resume times of the loop itself.
static __ksyssimmark_t __KSysSimMarkNow()
{
  return {KPar[0].S.StartJC, KPar[0].S.JC, KSim.JTIndex, KSim.TotalJTCount};
}

static long __KSysSimStep()
{
  const long Poll = KSched.MaxRMPollInterval;
  // An iteration that submitted traced jobs does not skip polls: the poll after it is the
  // first to report them. One that only started or ended jobs may: the jobs it started hold
  // their nodes' resources in this pass already and are walked below like any running job
  // (their ends and limits), the jobs it ended have left the queue (a record still filed
  // keeps one poll per iteration below), and the next poll would find the queue as this
  // pass left it. The time-weighted statistics and usage (dedicated and utilised
  // processor-seconds, queue time, the profiles) charge each job the time since its last
  // charge, so they come out the same; the sums taken once per iteration (active node and
  // processor counts, queued processor-hours) count iterations, as with any skipped poll.
  const __ksyssimmark_t Mark = __KSysSimMarkNow();
  const bool Quiet = Mark.SameTrace(__SimMark);
  __SimMark = Mark;
  if (!Quiet)
    return Poll;
  if (KSched.Mode != ksmSim || KSched.TimePolicy == ktpReal || Poll <= 0 || KSched.State != kssmRunning ||
      KSched.Shutdown == TRUE || KSched.StopIteration >= 0 || KSched.IgnoreToIteration > 0 ||
      KSched.IgnoreToTime > 0 || KPar[0].FSC.FSPolicy != kfspNONE || KTList.NumItems > 0)
    return Poll;
  const long Now = KSched.Time;
  long Next = KSimDirNextEventTime(Now);
  auto Due = [&Next, Now](long T) {
    if (T > Now && T < Next)
      Next = T;
  };
  // The next hour of the local clock: days, hours and the statistics files follow it.
  struct tm TM {};
  const time_t T = Now;
  if (localtime_r(&T, &TM) != nullptr)
    Due(Now - TM.tm_min * 60L - TM.tm_sec + 3600);
  else
    return Poll;
  Due(KCP.LastCPTime + KCP.CPInterval + 1);
  if (KSched.MountPointCheckInterval > 0)
    Due(__LastMountCheck + KSched.MountPointCheckInterval);
  if (KSched.ResumeTime > 0)
    Due(KSched.ResumeTime + 1);
  if (KSched.RestartTime > 0)
    Due(KSched.RestartTime);
  if (Next <= Now + Poll)
    return Poll;
  return (Next - Now + Poll - 1) / Poll * Poll;
}

// -- one iteration

kbool_t KSysRunIteration(int *ExitStatus)
{
  int Ignored;
  if (ExitStatus == nullptr)
    ExitStatus = &Ignored;

  KSched.IntervalStart = KSched.Time;
  KStatDirInitializeActiveSysUsage();
  KSysCheckMountSpace();

  int DayBefore = KSched.Day;

  bool Began = false;
  if (KSched.MDB != nullptr && KSched.MDB->DBType != kdbNONE) {
    if (KDBInTransaction(KSched.MDB) == TRUE) {
      KLOG(1, fCORE, klALERT,
           "Primary database handle is in a transaction state at the beginning of a scheduling "
           "iteration\n");
      Began = true;
    } else {
      Began = (KDBBeginTransaction(KSched.MDB, nullptr) == SUCCESS);
    }
  }

  KServerUpdate();

  // A request noted by a signal handler counts as its signal's shutdown; a restart asked
  // for without a signal (the HA heartbeat, an administrator) restarts.
  KSysCheckSignals();
  if (KSched.Shutdown == TRUE) {
    bool Restart = KSched.Recycle == TRUE && KSched.ShutdownSigno == 0;
    // A stop the iteration asked for because the configuration cannot work (an allocator
    // without torus dimensions) ends with the status it set.
    const int ECode = (KSched.ShutdownSigno == 0 && KSched.ConfigExitStatus != 0)
                          ? KSched.ConfigExitStatus
                          : 0;
    *ExitStatus = __KSysEnd(KSched.ShutdownSigno, Restart ? -1 : ECode);
    return FALSE;
  }

  KStatDirPAdjust();

  // The records of the resource-manager poll and the scheduling pass wake the cache thread
  // once, when the pass ends (or when a whole batch waits), not every time it emptied the
  // queue meanwhile.
  kocachewakehold_t SchedWake;

  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "iteration %d - loglevel=%d  version=%s %s%s", KSched.Iteration,
           klog.Threshold.load(), KSched.Version, "changeset=", KSched.Changeset);
  // One line per iteration at the operator's level, as information: an alert is something to
  // act on, and an iteration beginning is not.
  KLOG(1, fCORE, klINFO, "%s", Text);
  KBusDirSendEvent(KLogGetMessageTopic(KWM_SCHED_CYCLE_START),
                              KLogGetMessageCode(KWM_SCHED_CYCLE_START),
                              KLogGetMessageFormat(KWM_SCHED_CYCLE_START), __FILE_NAME__, __func__,
                              __LINE__, &KSched, Text);
  KLOGEVENT(KWM_SCHED_CYCLE_START, Text);

  KUGetMS(nullptr, &KSched.LoadStartTime[kschpTotal]);

  if (KSysFNLCaching != nullptr)
    KSysFNLCaching(true);
  {
    // The pass's records (jobs made from the internal queue, starts, ends) go to the spool
    // writer as one batch when it ends, sharing one sync, instead of waking a lane each. No
    // reply waits for them; whatever waits for the writer in the pass wakes a lane first.
    // Their event lines reach the event files with one flush as the pass ends.
    const kcpspoolburst_t PassRecords;
    const keventbatch_t PassEvents;
    KRMDirSchedProcessJobs(DayBefore, KGlobalSQ, KGlobalHQ);
  }
  if (bmisset(&KSched.Flags, kschedfEnableDynamicNodes)) {
    for (KCalPeriodEnum P : {kpDay, kpMonth, kpQuarter, kpYear}) {
      if (KParPSNeedsReset(P) || KCredDirQOSPSNeedsReset(P) == TRUE) {
        KParResetPSUsage(P);
        KCredDirResetPSUsage(P);
      }
    }
  }
  if (KSysFNLCaching != nullptr)
    KSysFNLCaching(false);
  SchedWake.Release();
  // Likewise the status checks, triggers and statistics up to the request phase.
  kocachewakehold_t CheckWake;
  KCredDirIDRefresh();
  // A busy pass may log much: the size limit holds within the iteration, not only at its end.
  KLogRollIfFull(KSched.Iteration, KSched.LogFileRollDepth);

  // Intake threads read the flag without the main thread's locks.
  // Pool threads read the queue display's notes from this copy, never from the live tables.
  KUIDirRefreshShowqState();
  // The client threads answer from the object cache: they begin once it holds what the first
  // pass queued (KSysOpenThreadedCommands).
  if (KSched.Iteration == 0)
    KSysOpenThreadedCommands(KOTransitionQueuedCount());

  KRsvDirCheckQueueStatus();
  if (KSysNodeCopyRun != nullptr)
    KSysNodeCopyRun(true);
  KNodeDirCheckStatus(nullptr);
  if (KSysCheckFn != nullptr)
    KSysCheckFn();
  if (KSysNodeCopyRun != nullptr)
    KSysNodeCopyRun(false);
  KParUpdate(&KPar[0], false, false);
  HardPolicyRsvIsActive = FALSE;
  KRsvDirCheckStatus(nullptr);
  KLogRollIfFull(KSched.Iteration, KSched.LogFileRollDepth);

  if (KSched.Mode == ksmSim && klog.Threshold.load() >= 0 && KSched.Iteration % 100 == 0) {
    std::shared_lock<klogmutex_t> Hold(KLogMutex);
    if (klog.logfp != nullptr) {
      fputc('.', klog.logfp);
      fflush(klog.logfp);
    }
  }

  KLOGEVENT(KWM_SCHED_COMPLETE_SCHEDULING, KSched.MaxRMPollInterval);

  // Iteration 0 is an iteration like any other: "-S 0" stops after the first one.
  if (KSched.StopIteration >= 0 && KSched.Iteration == KSched.StopIteration) {
    KSched.StopIteration = -1;
    KSched.State = kssmStopped;
  }

  // A divisor below 1 would mean nothing: every iteration counts then.
  int Every = (KSched.MaxSleepIteration > 0) ? KSched.MaxSleepIteration : 1;
  KSched.EnvChanged = (KSched.Iteration % Every == 0) ? TRUE : FALSE;

  KSched.LoadStartTime[kschpTriggers] = 0;
  KSched.LoadEndTime[kschpTriggers] = 0;
  KTrigDirCheckTriggers(nullptr, KSched.MaxTrigCheckSingleTime, &KSched.LastTrigIndex);

  // The statistics of this iteration count the simulated time until the next one.
  KSim.Step = __KSysSimStep();
  KNodeDirUpdateProfileStats(nullptr);
  KSchedUpdateStats();
  KSysStateReset();

  KSysRecordEvent(kxoSched, KSched.Name, krelSchedCycleEnd, nullptr, nullptr, nullptr, FALSE);
  KBusDirSendEvent(KLogGetMessageTopic(KWM_SCHED_CYCLE_END),
                              KLogGetMessageCode(KWM_SCHED_CYCLE_END),
                              KLogGetMessageFormat(KWM_SCHED_CYCLE_END), __FILE_NAME__, __func__,
                              __LINE__, &KSched, Text);
  KLOGEVENT(KWM_SCHED_CYCLE_END, Text);

  if (KSched.Iteration == 0 && !KSched.PelluneEndPoint.empty())
    KBusDirSendCredentials();

  // Requests are answered with every record of the iteration on its way to the cache.
  CheckWake.Release();
  __KSysService.load()(KSched.ServerS, KSched.MaxRMPollInterval);
  // A request may have changed what is due (a job submitted, a reservation made).
  if (KSim.Step > KSched.MaxRMPollInterval && !(__KSysSimMarkNow() == __SimMark))
    KSim.Step = KSched.MaxRMPollInterval;
  else if (KSim.Step > KSched.MaxRMPollInterval)
    KSim.Step = std::min(KSim.Step, __KSysSimStep());

  KSysSpawnUIProcess();

  if (KSysProcessEvents(ExitStatus) == FAILURE)
    return FALSE;

  KOQueueCopy(KUILastQ, KUIQ, KSched.M[kxoJob] + 1);
  KStat.LastQueuedPH = KStat.QueuedPH;
  // The list is emptied without taking its idle jobs out of the idle usage one by one: the
  // requests of this iteration have been answered, nothing up to the next iteration's start
  // reads idle usage or KStat.IdleJobs, and that start clears both (KStatClearUsage with
  // Idle). The walk cost a policy adjustment per idle job per iteration.
  KOQueueDestroy(KUIQ, FALSE);
  KOQueueDestroy(KGlobalSQ, FALSE);
  KOQueueDestroy(KGlobalHQ, FALSE);

  bool Done = false;
  if (KSched.Mode == ksmSingleStep) {
    if (KSched.StepCount <= 1) {
      KLOG(1, fCORE, klALERT, "scheduler has completed single step scheduling\n");
      Done = true;
    } else if (KSched.Iteration >= KSched.StepCount) {
      KLOG(1, fCORE, klALERT, "scheduler has completed multi-step scheduling (%d steps)\n",
           KSched.StepCount);
      Done = true;
    }
  }

  if (Done) {
    if (Began)
      KDBEndTransaction(KSched.MDB, nullptr, nullptr);
    KLOGEVENT(KWM_SCHED_STOP, "");
    *ExitStatus = 0;
    return FALSE;
  }

  {
    std::shared_lock<klogmutex_t> Hold(KLogMutex);
    if (klog.logfp != nullptr)
      fflush(klog.logfp);
  }
  KUGetMS(nullptr, &KSched.LoadEndTime[kschpTotal]);

  ktrigstats_t &TS = KSched.TrigStats;
  TS.NumAllTrigsEvaluatedLastIteration = TS.NumAllTrigsEvaluatedThisIteration;
  TS.NumTrigStartsLastIteration = TS.NumTrigStartsThisIteration;
  TS.NumTrigEvalsLastIteration = TS.NumTrigEvalsThisIteration;
  TS.NumTrigChecksLastIteration = TS.NumTrigChecksThisIteration;
  TS.NumTrigCheckInterruptsLastIteration = TS.NumTrigCheckInterruptsThisIteration;
  TS.NumAllTrigsEvaluatedThisIteration = 0;
  TS.NumTrigStartsThisIteration = 0;
  TS.NumTrigEvalsThisIteration = 0;
  TS.NumTrigChecksThisIteration = 0;
  TS.NumTrigCheckInterruptsThisIteration = 0;
  TS.TimeSpentEvaluatingTriggersLastIteration =
      KSched.LoadEndTime[kschpTriggers] - KSched.LoadStartTime[kschpTriggers];

  KSysUpdateLoad();

  if (Began)
    KDBEndTransaction(KSched.MDB, nullptr, nullptr);

  if (bmisset(&KSched.Flags, kschedfEnableDynamicNodes))
    KNodeDirUpdatePSUsage();
  return TRUE;
}

// -- the loop

int KSysMainLoop()
{
  const char *Host = KSched.ServerHost;
  if (KOSHostIsLocal(KSched.ServerHost, TRUE) == FALSE &&
      bmisset(&KSched.Flags, kschedfFileLockHA) && KSched.AltServerHost[0] != '\0')
    Host = KSched.AltServerHost;

  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "starting primary kuvo server '%s' on host '%s'", KSched.Name, Host);
  KSysRegEvent(Msg, kactMail, 1);
  if (KSched.UseSyslog == TRUE)
    KOSSyslog(LOG_INFO, "%s", Msg);

  if (KSysStartServer() == FAILURE)
    return 1;

  KTrigDirReportEvent(&KSched, KSched.Name, kxoSched, ktetStart, (unsigned long)KSched.Time, FALSE);
  if (KSched.ServerStartedFromHA == TRUE)
    KTrigDirReportEvent(&KSched, KSched.Name, kxoSched, ktetFailure, (unsigned long)KSched.Time, FALSE);

  int ExitStatus = 0;
  while (KSysRunIteration(&ExitStatus) == TRUE)
    ;
  // The main thread's connection is committed and closed with the loop.
  KDBReleaseThreadHandle(KSched.MDB);
  return ExitStatus;
}
