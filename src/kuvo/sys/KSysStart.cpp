// The server's start-up (see include/KSysStart.h).
#include "KSysStart.h"

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "KBusDir.h"
#include "KCredDir.h"
#include "KDB.h"
#include "KDBSnapshot.h"
#include "KLocal.h"
#include "KNodeDir.h"
#include "KCP.h"
#include "KCPLoad.h"
#include "KOTransition.h"
#include "KSchedCfg.h"
#include "KSysAuth.h"
#include "KSysJobList.h"
#include "KSysQueue.h"
#include "KSysReconfig.h"
#include "KSysStateDir.h"
#include "KCSum.h"
#include "KCfgLoad.h"
#include "KCfgShow.h"
#include "KCfgText.h"
#include "KFU.h"
#include "KJobDir.h"
#include "KIDCounters.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KPeer.h"
#include "KRMDir.h"
#include "KSchedInit.h"
#include "KSchedState.h"
#include "KStatDir.h"
#include "KSys.h"
#include "KSysArgs.h"
#include "KSysDaemon.h"
#include "KSysHA.h"
#include "KSysLogStart.h"
#include "KSysLoop.h"
#include "KSysRegister.h"
#include "KUIHandler.h"
#include "KVMDir.h"
#include "KSysSignal.h"
#include "KTelemetrySwitch.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KUThreadPool.h"
#include "KSimDir.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

kjob_t **KUIQ = nullptr;
kjob_t **KUILastQ = nullptr;
kjob_t **KFQ = nullptr;
kjob_t **KGlobalHQ = nullptr;
kjob_t **KGlobalSQ = nullptr;

kthreadpool_t *ClientThreadPool = nullptr;

// The main thread's database handle (KSched.MDB points at it).
static kdb_t __KSysMainDB{};

// The job flags that are also job features.
static const char *const __KSysJobFeatureFlags[] = {
  "BACKFILL", "RESTARTABLE", "SUSPENDABLE", "PREEMPTEE", "PREEMPTOR", "INTERACTIVE",
  "FSVIOLATION", nullptr};

#define KSYS_MAXRACK 400 // racks numbered at start-up

// -- job lists

static kjob_t ***const __KSysJobLists[] = {&KUIQ, &KUILastQ, &KFQ, &KGlobalHQ, &KGlobalSQ};

void KSysFreeJobTable()
{
  for (kjob_t ***L : __KSysJobLists) {
    free(*L);
    *L = nullptr;
  }
}

int KSysAllocJobTable(int MaxJob)
{
  // The job table belongs to the job library and is not emptied here: only the lists are
  // made afresh.
  KSysFreeJobTable();
  KSched.M[kxoJob] = 0;

  if (MaxJob < 0)
    MaxJob = 0;

  // calloc, not a value-initialised new[]: the allocator hands out fresh pages already zero
  // and nothing writes them, so a list costs memory only as far as it is filled (each has
  // room for the whole job limit, 2 MB for the five, and is rarely a tenth full).
  for (kjob_t ***L : __KSysJobLists) {
    *L = static_cast<kjob_t **>(calloc(static_cast<size_t>(MaxJob) + 1, sizeof(kjob_t *)));
    if (*L == nullptr) {
      KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
      KSysFreeJobTable();
      return FAILURE;
    }
  }

  KSched.M[kxoJob] = MaxJob;
  KSched.Size[kxoJob] = (int)sizeof(kjob_t);
  return SUCCESS;
}

int KSysAllocCJobTable()
{
  return SUCCESS;
}

// -- KSysInitialize

// Records one type of the registry.
static void __KSysRegister(KXMLOTypeEnum OType, void *Table, void *End, int Capacity, int Size)
{
  KSched.T[OType] = Table;
  KSched.E[OType] = End;
  KSched.M[OType] = Capacity;
  KSched.Size[OType] = Size;
}

int KSysInitialize(kbool_t FullInit)
{
  KSysSocketQueueCreate();
  KSysJobActionQueueCreate();
  KObjectQueueInit();
  KWSQueueInit();
  K64Init(&K64);
  KPeerRegister();
  KSysRegister();

  // Settings that tests point elsewhere survive the zeroing.
  std::string SysCfgFile = KSched.SysCfgFile;
  std::string DefHomeDir = KSched.DefHomeDir;
  KUFree((void **)&KSched.SchedEnv);
  KSchedReset();
  KSched.SysCfgFile = SysCfgFile;
  KSched.DefHomeDir = DefHomeDir;

  KUGetTime(&KSched.Time, ktmInit, nullptr);
  KOSSyslogInit(&KSched);
  KUBuildPList(KCfg, KParam);

  // A user, group or account is reported as this many bytes (the records live in hash
  // tables of their own).
  const int CredSize = 4096;

  __KSysRegister(kxoAcct, nullptr, nullptr, 0, 0);
  KSched.AS[kxoAcct] = CredSize;
  __KSysRegister(kxoAM, nullptr, nullptr, 1, 0);
  __KSysRegister(kxoClass, nullptr, nullptr, 256, 0);
  __KSysRegister(kxoxCP, &KCP, &KCP, 1, (int)sizeof(kckpt_t));
  __KSysRegister(kxoGroup, nullptr, nullptr, 0, 0);
  KSched.AS[kxoGroup] = CredSize;
  __KSysRegister(kxoID, nullptr, nullptr, 4, 0);
  __KSysRegister(kxoTrig, nullptr, nullptr, 0, (int)sizeof(ktrig_t));

  if (KSysAllocJobTable(KSYS_JOBTABLE_SIZE) == FAILURE || KSysAllocCJobTable() == FAILURE ||
      KNodeDirAllocate(KSYS_NODETABLE_SIZE) == FAILURE)
    return FAILURE;

  KSched.Size[kxoNode] = (int)sizeof(knode_t);
  __KSysRegister(kxoPar, nullptr, nullptr, 32, (int)sizeof(kpar_t));
  __KSysRegister(kxoQOS, nullptr, nullptr, 256, 0);
  __KSysRegister(kxoxRange, nullptr, nullptr, 2048, 0);
  __KSysRegister(kxoRM, &KRM[0], &KRM[KMAX_RM - 1], KMAX_RM, (int)sizeof(krm_t));
  __KSysRegister(kxoSched, &KSched, &KSched, 1, (int)sizeof(ksched_t));
  __KSysRegister(kxoUser, nullptr, nullptr, 0, 0);
  KSched.AS[kxoUser] = CredSize;
  __KSysRegister(kxoRsv, nullptr, nullptr, 0, (int)sizeof(krsv_t));
  KSched.AS[kxoRsv] = (int)sizeof(krsv_t);
  KSched.M[kxoxDepends] = 32;
  KSched.M[kxoxTJob] = 256;
  KSched.M[kxoxGRes] = 512;
  KSched.M[kxoxGMetric] = 32;
  // The credential tables belong to the credential library, which fills in their entries.
  KCredDirRegisterTables();

  KAListReset();
  KCPReset();
  KUStrCpy(KCP.WVersion, "400", sizeof(KCP.WVersion));
  KUStrCpy(KCP.SVersionList, "400", sizeof(KCP.SVersionList));

  if (FullInit == TRUE)
    KRMDirModuleLoad();

  KOQueueDestroy(KUIQ, FALSE);
  KFUCacheInitialize(&KSched.Time);

  KSched.MDB = &__KSysMainDB;
  __KSysMainDB = kdb_t{};
  KTelemetrySwitches.Reset();
  KSched.Telemetry = &KTelemetrySwitches;

  KSchedInitialize(&KSched);
  KSimDirSetDefaults();
  KStatDirSetDefaults();

  for (KExpAttrEnum Row : {keJFeature, keOpsys, keArch}) {
    KUStrCpy(KAList[Row][0], "[NONE]", KMAX_NAME);
    KAListNoteChange(Row);
  }
  KFeaturesReset();
  KFeatures.push_back("[NONE]");
  for (int i = 0; __KSysJobFeatureFlags[i] != nullptr; i++)
    KUMAGetIndex(keJFeature, __KSysJobFeatureFlags[i], kAdd);

  KLocalInitialize();
  KUPidTableInitialize();

  // Last, so they override the scheduler defaults.
  KSched.TrackIdleJobRsvIndex = -1;
  KSched.ExtendedJobTracking = FALSE;
  KSched.NodeVMFeatureCheckTime = 600;
  KSched.NodeVMReqAttrCheckTime = 600;
  return SUCCESS;
}

// -- environment and argument copies

int KSysBuildSchedEnv(char **EnvP)
{
  KUFree((void **)&KSched.SchedEnv);

  std::string Text;
  for (int i = 0; EnvP != nullptr && EnvP[i] != nullptr; i++) {
    if (strchr(EnvP[i], ';') != nullptr) {
      Text += '"';
      Text += EnvP[i];
      Text += '"';
    } else {
      Text += EnvP[i];
    }
    Text += ';';
  }

  KSched.SchedEnv = (char *)KUMalloc((int)Text.size() + 1);
  if (KSched.SchedEnv == nullptr)
    return FAILURE;
  memcpy(KSched.SchedEnv, Text.c_str(), Text.size() + 1);
  return SUCCESS;
}

// The copy is one block: [word count][visible words..., null][the words as handed out]. The
// passes remove words from the visible part by moving pointers; the last part keeps every
// word for freeing.
char **KSysCopyArgs(int ArgC, char **ArgV, int *CopyC)
{
  int N = (ArgV == nullptr || ArgC < 0) ? 0 : ArgC;
  if (N > KSYS_MAXARGS - 1)
    N = KSYS_MAXARGS - 1;
  if (CopyC != nullptr)
    *CopyC = 0;

  char **Block = new (std::nothrow) char *[2 * N + 2]();
  if (Block == nullptr)
    return nullptr;

  Block[0] = reinterpret_cast<char *>(static_cast<intptr_t>(N));
  char **Copy = Block + 1;
  for (int i = 0; i < N; i++) {
    Copy[i] = strdup((ArgV[i] != nullptr) ? ArgV[i] : "");
    Copy[N + 1 + i] = Copy[i];
  }
  Copy[N] = nullptr;
  if (CopyC != nullptr)
    *CopyC = N;
  return Copy;
}

void KSysFreeArgCopy(char ***Copy)
{
  if (Copy == nullptr || *Copy == nullptr)
    return;

  char **Block = *Copy - 1;
  int N = static_cast<int>(reinterpret_cast<intptr_t>(Block[0]));
  for (int i = 0; i < N; i++)
    free((*Copy)[N + 1 + i]);
  delete[] Block;
  *Copy = nullptr;
}

// -- strict checks

int KServerStrictConfigCheck()
{
  if (KSched.ConfigBuffer == nullptr)
    return SUCCESS;

  std::string Text = KSched.ConfigBuffer;
  int LineNo = 0;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find('\n', Pos);
    std::string Line = Text.substr(Pos, (End == std::string::npos) ? std::string::npos : End - Pos);
    Pos = (End == std::string::npos) ? Text.size() : End + 1;
    if (Line.empty())
      continue;

    int Number = LineNo++;
    if (KCfgLineIsEmpty(Line.c_str()))
      continue;

    char EMsg[KMAX_LINE] = "";
    const kreconf_caller_t Caller = {krsStartCheck, nullptr};
    if (KSysReconfigure(Line.c_str(), FALSE, TRUE, FALSE, Number, EMsg, &Caller) == FAILURE) {
      KUStrRTrim(EMsg);
      // A refused line may be a secret one (a client key): logs and the terminal get it masked.
      const std::string Shown = KCfgMaskSecrets(Line.c_str());
      KLOGEVENT(KWM_STRICT_INVALID_CONFIG_LINE, Number, Shown.c_str(), EMsg);
      fprintf(stderr, "Cannot process line #%d: %s - (%s)\n", Number, Shown.c_str(), EMsg);
      return FAILURE;
    }
  }
  return SUCCESS;
}

int KServerStrictCheck()
{
  if (KServerStrictConfigCheck() == SUCCESS && KServerStrictFileCheck() == SUCCESS)
    return SUCCESS;

  KLOGEVENT(KWM_STRICT_CHECK_EXIT);
  return FAILURE;
}

// -- terminal prompts

int KUIGetInputLine(char *Buf, int BufLen)
{
  if (Buf == nullptr || BufLen < 1)
    return 0;

  for (;;) {
    Buf[0] = '\0';
    if (fgets(Buf, BufLen, stdin) == nullptr) {
      Buf[0] = '\0';
      return 0;
    }
    KUStrRTrim(Buf);
    KUStrLTrim(Buf);
    if (Buf[0] != '\0')
      return 1;
  }
}

int KUIConfirmQuestion(const char *Question, int *Answer)
{
  int Ignored;
  if (Answer == nullptr)
    Answer = &Ignored;
  *Answer = 0;

  printf("%s [Y|N]: ", (Question != nullptr) ? Question : "");
  fflush(stdout);

  char Line[64];
  while (KUIGetInputLine(Line, sizeof(Line)) == 1) {
    for (char *P = Line; *P != '\0'; P++)
      *P = (char)tolower((unsigned char)*P);
    if (!strcmp(Line, "y") || !strcmp(Line, "yes")) {
      *Answer = 1;
      return 1;
    }
    if (!strcmp(Line, "n") || !strcmp(Line, "no")) {
      *Answer = 0;
      return 1;
    }
    printf("Please specify yes or no [Y|N]: ");
    fflush(stdout);
  }
  *Answer = 0;
  return 0;
}

// -- the start-up sequence

// Teardown step of what start-up made: the client thread pool and the global buffers.
static int __KSysThreadsStep(int)
{
  if (ClientThreadPool != nullptr && KTPDestroyThreadPool(ClientThreadPool) == SUCCESS)
    KUFree((void **)&ClientThreadPool);
  KGlobalVariablesDestructor();
  return SUCCESS;
}

// Reports a failed start to a launching process that waits for the detached server, and
// gives the status back.
// With strict configuration checking a store that cannot be reached stops the start: says so
// on standard error and answers true.
static bool __KSysStrictDBFailure()
{
  if (KSched.StrictConfigCheck != TRUE || KSched.ReqKDBType == kdbNONE)
    return false;
  fprintf(stderr, "ERROR:  StrictConfigCheck ON and cannot connect to DB--please check DB "
                  "engine and configuration (%s)!\n",
          KDBType[KSched.ReqKDBType]);
  fprintf(stderr, "kuvo will now exit with error\n");
  return true;
}

static int __KSysStartFailed(int Status, const char *Msg)
{
  KSysReportStartStatus(Status, Msg);
  return Status;
}

// Ctrl-C of a server in the foreground asks for an orderly stop (the signal dispositions
// alone ignore SIGINT).
static void __KSysCatchCtrlC()
{
  KSysSetSignal(SIGINT, KSysInitiateShutdown);
}

// The id counters must load. A missing file is never made here, not even beside a
// checkpoint: counters restarted from 0 would hand out ids that server already used.
// With CheckOnly the file is only checked (a standby that waits for the HA lock must not
// write the running server's counters, and loads them once it owns the lock).
static int __KSysLoadCounters(bool CheckOnly)
{
  char EMsg[KMAX_LINE] = "";
  bool OK = CheckOnly ? KIDCountersCheck(nullptr, EMsg)
                      : KSched.idStorage.Initialize(nullptr, false, EMsg);
  if (OK) {
    // The reservation counter was seeded from a look at the file at the very start; the
    // file as loaded now is the one that counts.
    if (!CheckOnly) {
      long Stored = KSched.idStorage.getID(kirReservationID);
      if (Stored > KSched.RsvCounter)
        KSched.RsvCounter = static_cast<int>(Stored);
      KSched.idStorage.setID(kirReservationID, KSched.RsvCounter);
    }
    return SUCCESS;
  }

  if (EMsg[0] != '\0')
    KLOG(1, fALL, klALERT, "ERROR:    id counters: %s\n", EMsg);

  const char *Msg = "ERROR:  cannot find the .counters file\n";
  klog.Threshold.store(7);
  KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_WARNING, ".counters", KSched.CfgDir);
  KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_ERROR);
  fputs(Msg, stderr);
  return FAILURE;
}

int KSysServerMain(int ArgC, char **ArgV, char **EnvP)
{
  // Until the handlers are in place a stop waits, blocked, instead of ending the server by
  // the signal's default action.
  KSysHoldStopSignals();
  KUGetTime(&KSched.Time, ktmInit, nullptr);
  KSysLogInitialize(ArgC, ArgV, "kuvo");

  if (KSysInitialize(TRUE) == FAILURE)
    return 1;

  KVMDirSetupMigrationPolicies(); // the server carries on whatever it returns
  KUIInitialize();
  // Caught before the other dispositions are set: a restarted server may have a Ctrl-C
  // pending, which ignoring the signal would discard.
  __KSysCatchCtrlC();
  KSysHandleSignals();
  // A stop held since the start, or across a restart's exec, is taken now.
  KSysTakeStopSignals();
  KDBModuleInitialize();

  KSysBuildSchedEnv(EnvP);
  int CopyC = 0;
  char **Copy = KSysCopyArgs(ArgC, ArgV, &CopyC);
  if (Copy == nullptr)
    return 1;
  auto FreeCopy = [&]() { KSysFreeArgCopy(&Copy); };

  KSysArgsResultEnum Pass = KSysProcessArgs(CopyC, Copy, TRUE);
  if (Pass != ksarContinue) {
    FreeCopy();
    return (Pass == ksarExitSuccess) ? 0 : 1;
  }

  KSchedPreLoadConfig();

  // One server per home: the lock comes before anything is written (the counters, the log,
  // the checkpoint and the event files belong to the server that holds it).
  bool HA = bmisset(&KSched.Flags, kschedfFileLockHA);
  if (!HA) {
    int ExitStatus = 0;
    if (KSysTakePIDLock(&ExitStatus, TRUE) == FAILURE) {
      FreeCopy();
      return ExitStatus;
    }
  }

  if (__KSysLoadCounters(HA) == FAILURE) {
    FreeCopy();
    return 1;
  }

  if (bmisset(&KSched.Flags, kschedfClearMemoryAfterFree))
    mallopt(M_PERTURB, 190);

  bool Daemonized = false;
  if (bmisset(&KSched.Flags, kschedfFileLockHA)) {
    if (KSysIsHALockFileValid() == FALSE) {
      fprintf(stderr,
              "ERROR:  cannot open the HA lock file '%s'--it is not specified properly, has "
              "bad permissions, etc. (check HALOCKFILE in kuvo.cfg)\n",
              KSched.HALockFile);
      FreeCopy();
      return 255;
    }
    int ExitStatus = 0;
    if (KSysDaemonize(&ExitStatus) == FAILURE) {
      FreeCopy();
      return ExitStatus;
    }
    if (KSysInitDB(KSched.MDB) == FAILURE && __KSysStrictDBFailure()) {
      FreeCopy();
      return __KSysStartFailed(1, "ERROR:  cannot connect to DB\n");
    }
    if (KSysAcquireHALock() == FAILURE) {
      FreeCopy();
      // A standby told to stop while it waits ends as any stop does (Ctrl-C: 0).
      int Signo = 0;
      if (KSysStopRequested(&Signo) == TRUE)
        return __KSysStartFailed((Signo == SIGINT) ? 0 : 1, nullptr);
      return __KSysStartFailed(1, nullptr);
    }
    KLogOpen(KSched.Iteration);
    Daemonized = true;
    // Owned now: the counters as the last owner left them.
    if (__KSysLoadCounters(false) == FAILURE) {
      FreeCopy();
      return __KSysStartFailed(1, "ERROR:  cannot find the .counters file\n");
    }
  }

  int Loaded = KSysLoadConfig(KSched.ConfigFile, 6);
  if (KSched.ConfigExitStatus != 0) {
    // The loader has logged why the configuration cannot run a server.
    const char *Msg = "ERROR:  the configuration stops the server (see the log for why)\n";
    fputs(Msg, stderr);
    FreeCopy();
    return __KSysStartFailed(1, Msg);
  }
  // A configured recovery action installs the signal dispositions again.
  __KSysCatchCtrlC();
  if (Loaded == FAILURE) {
    char Msg[KMAX_LINE * 3];
    snprintf(Msg, sizeof(Msg),
             "ERROR:  cannot locate configuration file '%s in '%s or in current directory\n",
             KSched.ConfigFile, KSched.CfgDir);
    KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_WARNING, KSched.ConfigFile, KSched.CfgDir);
    KLOGEVENT(KWM_CONFIG_FILE_NOT_FOUND_ERROR);
    fputs(Msg, stderr);
    FreeCopy();
    return __KSysStartFailed(1, Msg);
  }

  // A simulation start time read before the mode was known takes effect now.
  KSimDirApplyStartTime();

  if (KCPIsCorrupt() == TRUE) {
    const char *Msg = "ERROR:  corrupt checkpoint file\n";
    KLOGEVENT(KWM_CORRUPT_CHECKPOINT_FILE);
    fputs(Msg, stderr);
    FreeCopy();
    return __KSysStartFailed(1, Msg);
  }

  if (KSched.StrictConfigCheck == TRUE && KServerStrictCheck() == FAILURE) {
    FreeCopy();
    return __KSysStartFailed(1, "ERROR:  strict configuration check failed\n");
  }

  Pass = KSysProcessArgs(CopyC, Copy, FALSE);
  FreeCopy();
  if (Pass != ksarContinue)
    return __KSysStartFailed((Pass == ksarExitSuccess) ? 0 : 1, nullptr);

  // State is loaded only from a directory no one but the server can write.
  char StateMsg[KMAX_LINE * 2];
  if (KSysPrepareStateDir(StateMsg, sizeof(StateMsg)) == FAILURE) {
    std::string Msg = std::string("ERROR:  ") + StateMsg + "\n";
    fputs(Msg.c_str(), stderr);
    return __KSysStartFailed(1, Msg.c_str());
  }

  if (!Daemonized) {
    int ExitStatus = 0;
    if (KSysDaemonize(&ExitStatus) == FAILURE)
      return ExitStatus;
    if (KSysInitDB(KSched.MDB) == FAILURE && __KSysStrictDBFailure())
      return __KSysStartFailed(1, "ERROR:  cannot connect to DB\n");
  }

  if (KSysAuthenticate() == FAILURE)
    return __KSysStartFailed(1, "ERROR:  the server's account check failed (see the log)\n");

  if (KSched.TPSize == 0) {
    long Procs = sysconf(_SC_NPROCESSORS_ONLN);
    KSched.TPSize = 2 * (int)((Procs > 0) ? Procs : 1);
  }
  // Workers start as items come, up to the setting, and end after an idle minute.
  if (KSched.TPSize > 0 &&
      KTPCreateThreadPoolOnDemand(&ClientThreadPool, KSched.TPSize, KSYS_POOL_IDLE_SECONDS) == SUCCESS) {
    int Workers = (KSched.TPSize > KTP_MAX_THREADS) ? KTP_MAX_THREADS : KSched.TPSize;
    KLOG(3, fCORE, klINFO, "ClientThreadPool created for up to %d threads", Workers);
  }

  KSysSetTeardownStep(ksdsThreads, __KSysThreadsStep);

  KSchedPreSchedInitialize();
  KDBClearTables(KSched.MDB, nullptr);

  KSysSetTeardownStep(ksdsMessageBus, [](int) { return KBusDirClose(); });
  // The bus publishes only where the configuration asks for it: without a bus line no socket
  // is bound (the default ports may belong to another program of the machine).
  const char *BusAddress = KSched.MessageQueueConfigured ? KSched.MessageQueueAddress.c_str() : "";
  if (KBusDirInitialize(BusAddress,
                              KSched.MessageQueuePort.c_str(), KSched.MessageDiagPort.c_str(),
                              KSched.PelluneKuvoHost.c_str(), KSched.PelluneKuvoPort.c_str(),
                              KSched.PelluneKuvoReliabilityPort.c_str(),
                              KSched.PelluneEndPoint.c_str(), KSched.PelluneStoreDir.c_str(),
                              KSched.PelluneStoreSize,
                              KSched.MessageQueueSecretKeyEnc.c_str()) == FAILURE)
    KLOG(1, fCORE, klALERT, "Message queue not initialized\n");

  KLogStartBuffering();
  return KSysMainLoop();
}
