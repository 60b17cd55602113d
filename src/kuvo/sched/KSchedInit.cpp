// Start-up of the scheduler record: defaults, home directory, paths and environment.
#include "KSchedInit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "KCPSpool.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedAttr.h"
#include "KTJobDir.h"
#include "KUBitmap.h"
#include "KUKey.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#ifndef KUVO_VERSION
// Applies when the build defines no release. KSchedInitialize passes it through
// __KSchedReleaseNumber, so the stored version then reads 0.0.0.0.
#define KUVO_VERSION "0.0.0"
#endif
#ifndef KUVO_CHANGESET
#define KUVO_CHANGESET "0000000000000000000000000000000000000000"
#endif

namespace {

// Used when S->SysCfgFile is empty. KSchedPreLoadConfig spells the same path out for its last
// attempt, so the two have to be changed together.
const char *const KSysCfgFileDefault = "/etc/kuvo.cfg";
const char *const KHomeDirDefault = "/opt/kuvo";
const char *const KProductName = "kuvo";
const int KMaxHomeDirToken = 128; // characters read after SERVERHOMEDIR in the system file
const long KMaxSysCfgSize = 1L << 20;

// Parameter names whose environment variables name the home directory and the configuration
// file (the names of the SERVERHOMEDIR and SERVERCONFIGFILE parameters).
const char *const KEnvServerHomeDir = "SERVERHOMEDIR";
const char *const KEnvServerConfigFile = "SERVERCONFIGFILE";

// KSchedSetDefaults turns this list into bits through bmfromstring with KRecordEventType as the
// name table, so the spelling here has to follow that table and the separator has to stay a comma.
const char *const KDefaultRecordEvents =
  "jobcancel,jobend,jobstart,schedpause,schedstart,schedstop,trigend,trigfailure,trigstart,"
  "nodedestroy";

// Indexed by role number in __KSchedSetAdminDefaults, so the order is significant. Role 0 has an
// empty name.
const char *const KRoleNames[KMAX_ADMINROLE] = {"", "admin", "operator", "helpdesk", "other1",
                                                "other2"};

// The release number with four dot-separated numbers (missing ones are 0).
void __KSchedReleaseNumber(char *Buf, int Size)
{
  KUStrCpy(Buf, KUVO_VERSION, Size);
  int Dots = 0;
  for (const char *P = Buf; *P != '\0'; P++)
    if (*P == '.')
      Dots++;
  for (; Dots < 3; Dots++)
    KUStrCat(Buf, ".0", Size);
}

// Reads the whole file Path (at most KMaxSysCfgSize bytes) into Out. FAILURE when it cannot
// be opened or read.
int __KSchedReadSmallFile(const char *Path, std::string &Out)
{
  Out.clear();
  int FD = open(Path, O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return FAILURE;
  char Buf[4096];
  for (;;) {
    ssize_t N = read(FD, Buf, sizeof(Buf));
    // A signal that arrives before any data is read is not an error; the same read is simply tried
    // again.
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0) {
      close(FD);
      return FAILURE;
    }
    // The size is tested before the next block is appended. With full 4096-byte reads the loop
    // stops after 256 blocks, at 1048576 bytes; the rest of a longer file is ignored and the call
    // still succeeds.
    if (N == 0 || static_cast<long>(Out.size()) >= KMaxSysCfgSize)
      break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  close(FD);
  return SUCCESS;
}

// The home directory named by the SERVERHOMEDIR line of the system-wide file: the word after
// the name and one separator character, at most KMaxHomeDirToken characters. FAILURE when the
// file cannot be read, holds no SERVERHOMEDIR, or no word follows it.
int __KSchedHomeFromSysCfg(const char *Path, std::string &Home)
{
  std::string Text;
  Home.clear();
  if (__KSchedReadSmallFile(Path, Text) == FAILURE)
    return FAILURE;
  // This is a plain, case-sensitive text search: the first occurrence anywhere in the file counts,
  // whether or not it starts a line.
  std::size_t Pos = Text.find(KEnvServerHomeDir);
  if (Pos == std::string::npos)
    return FAILURE;
  Pos += strlen(KEnvServerHomeDir);
  if (Pos >= Text.size())
    return FAILURE;
  // For "SERVERHOMEDIR /srv/kuvo" the name ends at offset 13 and the word starts at 14. Exactly
  // one character is skipped, so a second blank ends the word at once and the result is FAILURE.
  Pos++; // the one separator character
  while (Pos < Text.size() && Home.size() < static_cast<std::size_t>(KMaxHomeDirToken) &&
         strchr(" \t\r\n", Text[Pos]) == nullptr && Text[Pos] != '\0')
    Home += Text[Pos++];
  return Home.empty() ? FAILURE : SUCCESS;
}

// Besides recording the directory, the setter enters it, so a relative path used after this call
// resolves against the new home.
void __KSchedSetHomeDir(ksched_t *S, const char *Dir)
{
  KSchedSetAttr(S, ksaHomeDir, reinterpret_cast<void **>(const_cast<char *>(Dir)), kdfString,
                kSet);
}

// Dir with a "/" appended when it does not end in one, into Buf (KMAX_LINE bytes).
void __KSchedDirWithSlash(char *Buf, const char *Dir)
{
  KUStrCpy(Buf, Dir, KMAX_LINE);
  // The length test keeps Buf[Len - 1] in range for an empty Dir, which becomes "/". "/opt/kuvo"
  // becomes "/opt/kuvo/", and a path that already ends in "/" is unchanged.
  std::size_t Len = strlen(Buf);
  if (Len == 0 || Buf[Len - 1] != '/')
    KUStrCat(Buf, "/", KMAX_LINE);
}

// Buf (KMAX_LINE bytes) = A + B + C, cut to fit.
void __KSchedJoin(char *Buf, const char *A, const char *B, const char *C = "")
{
  // Buf is overwritten before B and C are read, so neither of them may point into Buf. No
  // separator is added between the parts; the callers supply the slashes.
  KUStrCpy(Buf, A, KMAX_LINE);
  KUStrCat(Buf, B, KMAX_LINE);
  KUStrCat(Buf, C, KMAX_LINE);
}

// Tells where the home directory came from.
void __KSchedLogEnv(const char *Var, const char *Value)
{
  KLOG(3, fCONFIG, klTRACE1, "using %s environment variable (value: %s)\n", Var, Value);
}

// A variable set to the empty string counts as unset, which lets KSchedInitialize go on to its
// next source. The text returned belongs to the environment: it must not be freed, and a later
// change of that variable can invalidate it.
const char *__KSchedGetEnv(const char *Var)
{
  const char *V = getenv(Var);
  return (V != nullptr && V[0] != '\0') ? V : nullptr;
}

// All user lists are emptied before root is entered as the first user of kcalAdmin1; in the other
// order the loop would wipe root out again.
void __KSchedSetAdminDefaults(ksched_t *S)
{
  for (int R = 0; R < KMAX_ADMINROLE; R++) {
    kadmin_t *A = &S->Admin[R];
    KUStrCpy(A->Name, KRoleNames[R], KMAX_NAME);
    A->Index = R;
    A->AllowCancelJobs = false;
    A->EnableProxy = false;
    for (auto &U : A->UName)
      U[0] = '\0';
  }
  KUStrCpy(S->Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
}

// The defaults that environment variables change.
void __KSchedApplyEnvDefaults(ksched_t *S)
{
  if (getenv("KUVODISABLEJOBFEASIBILITYCHECK") != nullptr) {
    S->DisableJobFeasibilityCheck = TRUE;
    KLOGEVENT(KWM_JOB_FEASIBILITY_CHECK_DISABLED);
  }

  // Three outcomes: unset keeps the 0 from KSchedSetDefaults, "FULL" in any letter case gives 1,
  // and any other value, even an empty one, gives 2.
  const char *V = getenv("KUVOPARCLEANUP");
  if (V != nullptr)
    S->AllocPartitionCleanup = (strcasecmp(V, "FULL") == 0) ? 1 : 2;

  if (getenv("KUVODISABLETRIGGER") != nullptr) {
    S->DisableTriggers = TRUE;
    KLOGEVENT(KWM_TRIGGERS_DISABLED, "(Set via environment variable KSCHED_ENVDISABLETRIGGER)");
  }

  if (getenv("KUVOTRACKSUSPEND") != nullptr) {
    S->TrackSuspendedJobUsage = TRUE;
    KLOGEVENT(KWM_KUVOTRACKSUSPEND);
  }

  // The value "read", in any letter case, turns on the read test alone; any other value, including
  // an empty one, turns on both tests.
  if ((V = getenv("KUVOCKTEST")) != nullptr) {
    KCP.EnableTestRead = TRUE;
    if (strcasecmp(V, "read") != 0)
      KCP.EnableTestWrite = TRUE;
    KLOGEVENT(KWM_CHECKPOINT_TEST_ENABLED);
  }
}

} // namespace

// The buffers and the stream are released before the record is overwritten, since the assignment
// drops the last pointers to them. It also discards the intervals, expiry times and file name that
// KSchedInitialize put into KCP.
void KCPReset()
{
  KUFree(&KCP.OldJobBuffer);
  KUFree(&KCP.OldNodeBuffer);
  KUFree(&KCP.Buffer);
  if (KCP.fp != nullptr)
    fclose(KCP.fp);
  KCP = kckpt_t{};
}

// Expects S->VarDir, S->Time and the node table size S->M[kxoNode] to be set already, because
// several defaults are derived from them. FAILURE is returned for a null S alone; later problems
// fall back to a substitute value.
int KSchedSetDefaults(ksched_t *S)
{
  if (S == nullptr)
    return FAILURE;

  // -- identity, clock and iteration
  KUStrCpy(S->Name, KProductName, KMAX_NAME);
  S->Revision[0] = '\0';
  S->UMask = 022;
  S->IsServer = TRUE;
  S->IsClient = FALSE;
  S->StartTime = S->Time;
  gettimeofday(&S->SchedTime, nullptr);
  struct tm Local;
  time_t Now = S->SchedTime.tv_sec;
  // The offset is in seconds east of UTC and includes any daylight saving in force now, so a zone
  // one hour ahead gives 3600. It is computed once here and does not follow a later clock change.
  S->GreenwichOffset = (localtime_r(&Now, &Local) != nullptr) ? Local.tm_gmtoff : 0;
  S->Interval = 0;
  S->Day = S->DayTime = S->WeekDay = S->Month = S->MonthDay = S->Quarter = S->Year = 0;
  S->ClockSkew = 3600;
  S->Iteration = -1;
  S->StopIteration = -1;
  S->IgnoreToIteration = 0;
  S->IgnoreToTime = 0;
  S->MaxSleepIteration = 1;
  S->StepCount = 60;

  // -- mode, state and activity
  S->Mode = ksmNormal;
  S->SpecMode = ksmNONE;
  // While this is ksmNONE, a mode given on a SCHEDCFG line is accepted; with any other value
  // __SetMode returns without touching Mode, SpecMode or State.
  S->ForceMode = ksmNONE;
  S->EmulationMode = krmstNONE;
  S->State = kssmRunning;
  S->StateMAdmin.clear();
  S->StateMTime = 0;
  S->RestartState = kssmNONE;
  S->UseCPRestartState = FALSE;
  S->Activity = kacNONE;
  S->ActivityTime = 0;
  for (int I = 0; I < kacLAST; I++) {
    S->ActivityCount[I] = 0;
    S->ActivityDuration[I] = 0;
  }
  S->ActivityMsg.clear();

  // -- network, sockets and message bus
  S->ServerPort = 42559;
  S->ClientUIPort = 42560;
  S->ClientUIPortSet = FALSE;
  S->HTTPServerPort = 0;
  S->ClientMaxConnections = 128;
  S->SocketWaitTime = 5000000;
  S->SocketLingerVal = 0;
  S->MessageQueueAddress = "127.0.0.1"; // loopback: the bus publishes unauthenticated
  S->MessageQueuePort = "5570";
  S->MessageDiagPort = "5566";
  S->PelluneKuvoHost = "127.0.0.1";
  S->PelluneKuvoPort = "5574";
  S->PelluneKuvoReliabilityPort = "5575";
  // Built from VarDir, so "/opt/kuvo/" gives "/opt/kuvo/spool/pellune_store/". The empty test has
  // to come first, because back() is undefined on an empty string.
  S->PelluneStoreDir = S->VarDir;
  if (S->PelluneStoreDir.empty() || S->PelluneStoreDir.back() != '/')
    S->PelluneStoreDir += '/';
  S->PelluneStoreDir += "spool/pellune_store/";
  S->PelluneStoreSize = 1024;
  S->WikiEvents = TRUE;
  S->KWikiSubmitTimeout = 10;
  S->WebServicesConfigured = TRUE;

  // -- files
  snprintf(S->MsgErrHeader, sizeof(S->MsgErrHeader), "%s_ERROR", KProductName);
  snprintf(S->MsgInfoHeader, sizeof(S->MsgInfoHeader), "%s_INFO", KProductName);
  S->LogFileMaxSize = 10000000;
  S->LogFileRollDepth = 3;
  S->SpoolDirKeepTime = 31536000;

  // -- intervals, purge times and counts
  S->MaxRMPollInterval = 30;
  S->MinRMPollInterval = 0;
  S->DeferTime = 3600;
  S->DeferCount = 24;
  S->DeferStartCount = 1;
  S->JobPurgeTime = 30;
  S->JobCPurgeTime = 300;
  S->RsvCPurgeTime = 300;
  S->VMCPurgeTime = 300;
  S->VMStaleTime = 600;
  S->NodeDownTime = KMAX_TIME;
  S->NodePurgeTime = KMAX_TIME;
  S->NodePurgeIteration = -1;
  S->NodeIdlePurgeTime = 0;
  S->NodeFailureReserveTime = 300;
  S->NodeSyncDeadline = 600;
  S->JobHMaxOverrun = 600;
  S->JobSMaxOverrun = 0;
  S->FreeTimeLookAheadDuration = 5184000;
  S->NonBlockingCacheInterval = -1;
  S->GEventTimeout = 1800;
  S->ARFDuration = 300;
  S->DefProvDuration = 600;
  S->MinProvDuration = 0;
  S->MinVMOpDelay = 60;
  S->JobRsvRetryInterval = 1;
  // These two have to be in place before KSchedPreLoadConfig runs, as its early pass may replace
  // them from the configuration. At 9 and 3, one check period spans three heartbeat periods.
  S->HALockCheckTime = 9;
  S->HALockUpdateTime = 3;
  S->MaxTrigCheckSingleTime = 1500;
  S->MaxTrigCheckTotalTime = 200000000;
  S->MaxTrigCheckInterval = 5;
  S->TrigEvalLimit = 1;
  S->AdminEventAggregationTime = -1;
  S->AggregateNodeActionsTime = 60;
  S->DynamicRMFailureWaitTime = 300;
  S->RMRetryTimeCap = 3600;
  S->NodeIdlePowerThreshold = 60;

  // -- limits and policies; the node defaults need the node table size
  int NodeSlots = S->M[kxoNode];
  S->JobMaxNodeCount = (NodeSlots < 1024) ? NodeSlots : 1024;
  S->JobDefNodeCount = S->JobMaxNodeCount;
  S->MaxRsvPerNode = 8192;
  S->JobMaxTaskCount = 32768;
  S->ResourceQueryDepth = 3;
  S->SingleJobMaxPreemptee = 2048;
  S->MaxJobStartPerIteration = -1;
  S->MaxPrioJobStartPerIteration = -1;
  S->MaxJobPreemptPerIteration = 0;
  // The job-id defaults span 0 to INT_MAX, the same range __SetJobID accepts from a SCHEDCFG line.
  S->MinJobCounter = 0;
  S->MaxJobCounter = 2147483647;
  S->MaxRecordedCJobID = 2147483647;
  S->APIFailureThreshold = 6;
  S->MaxGreenStandbyPoolSize = 0;
  S->MaxOSCPULoad = 0.0;
  S->FutureVMLoadFactor = 0.8;
  S->PreemptPrioWeight = 256.0;
  S->PreemptRTimeWeight = 0.0;
  S->ReferenceProcSpeed = 2147483647;
  S->DefaultRackSize = 16;
  S->DefaultJobOREnd = 12000;
  S->VMCreateThrottle = -1;
  S->VMMigrateThrottle = -1;
  S->SharedPtIndex = -1;
  S->TPSize = 0;
  S->PreemptPolicy = kppRequeue;
  S->DefaultNAccessPolicy = knacShared;
  S->NAffinityPolicy = knapDefault;
  S->OESearchOrder = koesoRE;
  S->FSTreeACLPolicy = kfsaclpFull;
  S->MissingDependencyAction = kmdaHold;
  S->JobMigratePolicy = kjmpAuto;
  S->SMatrixPeriod = kpDay;
  // Each bitmap is cleared before its bits are set, so nothing from an earlier call on the same
  // record survives.
  bmclear(&S->JobRejectPolicyBM);
  bmset(&S->JobRejectPolicyBM, kjrpHold);
  bmclear(&S->QOSRejectPolicyBM);
  bmclear(&S->Flags);
  bmfromstring(KDefaultRecordEvents, KRecordEventType, &S->RecordEventList, ",");
  bmclear(&S->RealTimeDBObjects);
  bmsetall(&S->RealTimeDBObjects, kxoLAST);
  S->AllocPartitionCleanup = 0;
  KUStrCpy(S->TrustedCharList,
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n",
           KMAX_LINE);
  // The same characters as the list above, less the dot, "$", "*", parentheses, square brackets,
  // tab and newline.
  KUStrCpy(S->TrustedCharListX,
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,_-:@#/=+~ ", KMAX_LINE);
  KUStrCpy(S->SubmitHosts[0], "ALL", KMAX_NAME);
  S->SubmitHosts[1][0] = '\0';
  S->CfgMem[0] = -1;
  S->MaxCfgMem = 0;

  // -- switches
  S->EnableJobArrays = S->LoadAllJobCP = S->LimitedJobCP = S->SPVJobIsPreemptible = TRUE;
  S->FilterCmdFile = S->UseCPRsvNodeList = S->DisableUICompression = TRUE;
  S->AggregateNodeActions = S->EnableImplicitStageOut = S->EnableFastSpawn = TRUE;
  S->EnableFastNativeRM = S->AllowVMMigration = S->VMTracking = S->GuaranteedPreemption = TRUE;
  S->AdjustUtlRes = S->RMMsgIgnore = S->ShowMigratedJobsAsIdle = S->IgnoreRMDataStaging = FALSE;
  S->DisableRegExCaching = S->DontEnforcePeerJobLimits = S->DisplayProxyUserAsUser = FALSE;
  S->VMCalculateLoadByVMSum = S->CheckSuspendedJobPriority = S->IgnorePreempteePriority = FALSE;
  S->IgnoreLLMaxStarters = S->DisableExcHList = S->KDiagXmlJobNotes = FALSE;
  S->RunVMOvercommitMigration = S->RunVMConsolidationMigration = FALSE;
  S->DisableTriggers = S->DisableJobFeasibilityCheck = S->TrackSuspendedJobUsage = FALSE;

  // -- identifier counters: reservation numbers never go back across restarts
  if (S->RsvCounter <= 0)
    S->RsvCounter = 1;
  // The larger of the record's counter and the stored one wins and is written back. With 1 in the
  // record and 57 stored, both end at 57; with 80 in the record, both end at 80.
  long Stored = S->idStorage.getID(2);
  if (Stored > S->RsvCounter)
    S->RsvCounter = static_cast<int>(Stored);
  S->idStorage.setID(2, S->RsvCounter);
  if (S->RsvGroupCounter <= 0)
    S->RsvGroupCounter = 1;
  // Like the reservation counters, this one keeps a value it already has, whereas the counters
  // that follow are reset on every call.
  if (S->TransCounter == 0)
    S->TransCounter = 1;
  S->TrigCounter = 0;
  S->EventCounter = 0;
  S->TransactionIDCounter = 1000000000UL;
  S->LastTransCommitted = -1;
  S->NodeIDCounter = S->VMIDCounter = S->VCIDCounter = 0;

  // -- administrators and process figures
  __KSchedSetAdminDefaults(S);
  // sysconf returns -1 on failure, so the test also prevents a division by zero. With 100 ticks a
  // second the result is 10000 microseconds.
  long Ticks = sysconf(_SC_CLK_TCK);
  S->MicrosecondsPerClockTick = (Ticks > 0) ? 1000000 / Ticks : 0;
  long Procs = sysconf(_SC_NPROCESSORS_ONLN);
  S->ProcessorCount = (Procs > 0) ? static_cast<int>(Procs) : 1;

  // Has to follow the assignments above, which reset DisableTriggers, TrackSuspendedJobUsage,
  // AllocPartitionCleanup and others that the environment may now change.
  __KSchedApplyEnvDefaults(S);

  // A failed add leaves a null DefaultJ and does not fail the start, so code that uses this job
  // has to allow for null.
  if (KTJobDirAdd("DEFAULT", &S->DefaultJ) == FAILURE)
    S->DefaultJ = nullptr;

  return SUCCESS;
}

const char *KSchedChangeset() { return KUVO_CHANGESET; }

// The order matters: the directories are settled first, then the defaults that build on them, then
// the file names. The configuration itself is not read here; KSchedPreLoadConfig does that later,
// starting from the CfgDir and ConfigFile left by this function.
int KSchedInitialize(ksched_t *S)
{
  if (S == nullptr)
    return FAILURE;

  KLOG(3, fSTRUCT, klTRACE1, "%s(S)\n", __func__);

  // -- identity
  S->IsServer = TRUE;
  S->PID = static_cast<int>(getpid());
  __KSchedReleaseNumber(S->Version, KMAX_NAME);
  // Octal 022 removes write permission for group and others, so a file requested with 0666 is
  // created as 0644.
  S->UMask = 022;
  KCPSpoolSetUMask(static_cast<unsigned int>(S->UMask));
  KUStrCpy(S->Changeset, KUVO_CHANGESET, KMAX_NAME);
  snprintf(S->KFullRevision, sizeof(S->KFullRevision),
           "Version: %s server %s (revision %s, changeset %s)\n", KProductName, S->Version,
           __DATE__ " " __TIME__, S->Changeset);

  // Every run draws the same pseudo-random sequence.
  srand(1);

  S->UnsupportedDependencies.clear();
  // Taken before the home directory is chosen, because setting the home changes the working
  // directory and the place of launch would be lost.
  char Cwd[KMAX_LINE];
  if (getcwd(Cwd, sizeof(Cwd)) != nullptr)
    S->LaunchDir = Cwd;

  // -- home directory: environment, system-wide file, built-in default
  const char *HomeDef = S->DefHomeDir.empty() ? KHomeDirDefault : S->DefHomeDir.c_str();
  const char *SysCfg = S->SysCfgFile.empty() ? KSysCfgFileDefault : S->SysCfgFile.c_str();
  const char *Env;
  std::string Home;
  // The first source that yields a directory wins: KUVOHOMEDIR, then SERVERHOMEDIR from the
  // environment, then the system-wide file, then HomeDef.
  if ((Env = __KSchedGetEnv("KUVOHOMEDIR")) != nullptr) {
    __KSchedLogEnv("KUVOHOMEDIR", Env);
    __KSchedSetHomeDir(S, Env);
  } else if ((Env = __KSchedGetEnv(KEnvServerHomeDir)) != nullptr) {
    __KSchedLogEnv(KEnvServerHomeDir, Env);
    __KSchedSetHomeDir(S, Env);
  } else if (__KSchedHomeFromSysCfg(SysCfg, Home) == SUCCESS) {
    // The working directory is left as it is on this path.
    KUStrCpy(S->CfgDir, Home.c_str(), KMAX_LINE);
    __KSchedDirWithSlash(S->VarDir, Home.c_str());
  } else {
    __KSchedSetHomeDir(S, HomeDef);
    __KSchedDirWithSlash(S->VarDir, HomeDef);
  }

  if ((Env = getenv("PATH")) != nullptr) {
    S->ServerPath = Env;
    // The directories external programs (MUNGE, checksum and site commands) are looked for
    // in; TOOLSDIR adds its own later.
    KUSetPathList(S->PathList, Env);
  }

  // Later joins add no separator: without the slash, "/opt/kuvo" plus "kuvo.cfg" would become
  // "/opt/kuvokuvo.cfg". KSchedPreLoadConfig relies on it too when it appends "etc/" and
  // "kuvo.dat".
  std::size_t Len = strlen(S->CfgDir);
  if (Len == 0 || S->CfgDir[Len - 1] != '/')
    KUStrCat(S->CfgDir, "/", KMAX_LINE);
  // Comes after the slash is added to CfgDir, so the copy ends in one as well, and before the
  // state and spool paths are built from VarDir.
  if (S->VarDir[0] == '\0')
    KUStrCpy(S->VarDir, S->CfgDir, KMAX_LINE);

  // Job spool records and the submit journal live in a state directory of their own: the
  // spool directory may be writable by users, and state is loaded only from where no one
  // but the server writes.
  std::string State = std::string(S->VarDir) + "state";
  KSchedSetAttr(S, ksaCheckpointDir, reinterpret_cast<void **>(State.data()), kdfString, kSet);
  std::string Spool = std::string(S->VarDir) + "spool";
  KSchedSetAttr(S, ksaSpoolDir, reinterpret_cast<void **>(Spool.data()), kdfString, kSet);

  // The result can be ignored, as S is known not to be null here.
  KSchedSetDefaults(S);

  KCP.CPInterval = 300;
  KCP.CPExpirationTime = 3000000;
  KCP.CPJobExpirationTime = 30000;

  // With VarDir "/opt/kuvo/" this gives "/opt/kuvo/.kuvo.pid". A LOCKFILE parameter can still
  // replace it during the pre-load, before the lock is taken.
  __KSchedJoin(S->LockFile, S->VarDir, ".kuvo", ".pid");
  KLOG(5, fSTRUCT, klTRACE2, "default LockFile: '%s'\n", S->LockFile);
  if (KCP.fp != nullptr)
    fclose(KCP.fp);
  // Cleared after closing so that a later KCPReset does not close the same stream twice.
  KCP.fp = nullptr;
  __KSchedJoin(KCP.CPFileName, S->VarDir, ".kuvo", ".ck");
  KLOG(5, fSTRUCT, klTRACE2, "default CPFile: '%s'\n", KCP.CPFileName);

  // When "log/" occurs anywhere in VarDir, as in "/var/log/kuvo/", LogDir becomes the relative
  // "log/"; otherwise "/opt/kuvo/" gives "/opt/kuvo/log/".
  if (strstr(S->VarDir, "log/") != nullptr)
    KUStrCpy(S->LogDir, "log/", KMAX_LINE);
  else
    __KSchedJoin(S->LogDir, S->VarDir, "log/");

  __KSchedDirWithSlash(S->InstDir, HomeDef);
  __KSchedJoin(S->ToolsDir, S->InstDir, "tools/");
  __KSchedJoin(S->ConfigFile, S->CfgDir, "kuvo", ".cfg");
  KLOG(5, fSTRUCT, klTRACE2, "default ConfigFile: '%s'\n", S->ConfigFile);

  // Replaces the default name just built. A relative value is allowed: KSchedPreLoadConfig puts
  // CfgDir in front of it when CfgDir is absolute, so "site.cfg" is looked for there and not in
  // the current directory.
  if ((Env = __KSchedGetEnv(KEnvServerConfigFile)) != nullptr) {
    KUStrCpy(S->ConfigFile, Env, KMAX_LINE);
    // A relaxed load is enough, since the number alone is needed and no other data depends on its
    // ordering.
    if (klog.Threshold.load(std::memory_order_relaxed) > 3)
      fprintf(stderr, "INFO:     using %s environment variable (value: %s)\n",
              KEnvServerConfigFile, Env);
  }

  // Reads SpoolDir, so it has to stay after the ksaSpoolDir attribute is set.
  __KSchedJoin(S->WSFailOverFile, S->SpoolDir, "/", "wsfailoverdata");

  // Points into the global partition array, so it must not be freed through S.
  S->GP = &KPar[0];
  S->JobMigratePolicy = kjmpAuto;
  S->IgnorePreempteePriority = FALSE;
  S->IgnoreLLMaxStarters = FALSE;
  S->DisableExcHList = FALSE;
  S->KDiagXmlJobNotes = FALSE;
  S->RMRetryTimeCap = 3600;

  // Presence is enough for these three; the values are not read.
  S->DebugMode = (getenv("KUVODEBUG") != nullptr) ? TRUE : FALSE;
  S->RecordEventToSyslog = (getenv("KUVORECORDEVENTTOSYSLOG") != nullptr) ? TRUE : FALSE;
  S->ResumeOnFailedPreempt = (getenv("KUVORESUMEONFAILEDPREEMPT") != nullptr) ? TRUE : FALSE;

  S->DynamicRMFailureWaitTime = 300;
  S->NodeIdlePowerThreshold = 60;
  for (int I = 0; I < KMAX_LOADPHASE; I++)
    S->LoadStartTime[I] = S->LoadEndTime[I] = 0;
  S->RunVMOvercommitMigration = FALSE;
  S->RunVMConsolidationMigration = FALSE;
  S->WebServicesConfigured = TRUE;

  return SUCCESS;
}

// Narrower than KCPReset: it frees the old job and node buffers, while KCP.Buffer, the stream and
// the remaining fields are left alone.
int KGlobalVariablesDestructor()
{
  KUFree(&KCP.OldJobBuffer);
  KUFree(&KCP.OldNodeBuffer);
  return SUCCESS;
}
