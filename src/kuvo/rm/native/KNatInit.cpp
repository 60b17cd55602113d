// The native driver's initialisation, ready-made URL sets, ping, manager start and stop, and
// the data load that fetches the cluster and workload output.
#include "KNat.h"
#include "KSchedPath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "KCfgText.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The tools directory joins the server's search path once per process.
static std::atomic<bool> __KNatInitPathExtended{false};

// Per manager (by index): the job-end notice count when its last load began. Guarded by the
// manager's QueryThreadInfo.mtx, as its loads are.
static std::array<unsigned long, KMAX_RM> __KNatNoticesSeen{};

// Changes the cluster report may show (KNatClusterNoteChange), and per manager (by index,
// under its QueryThreadInfo.mtx) what its last cluster query saw as it began: the changes and
// job-end notices counted, the scheduler clock; Valid once one succeeded.
static std::atomic<unsigned long> __KNatClusterChanges{0};
struct __knatclusterseen_t {
  bool Valid = false;
  unsigned long Changes = 0, Notices = 0;
  long Clock = 0;
};
static std::array<__knatclusterseen_t, KMAX_RM> __KNatClusterSeen{};

// Per manager (by index, under its QueryThreadInfo.mtx): the cluster output last read and the
// text its adjustment gave. Output read again with the same bytes (a node list file read
// again while its time stamps are too recent to vouch for it) gives the same text, which the
// manager still holds: the adjustment is not made again.
struct __knatclusterraw_t {
  bool Valid = false;
  std::string Response; // the output as read
  std::string Adjusted; // ResourceQueryData made from it
};
static std::array<__knatclusterraw_t, KMAX_RM> __KNatClusterRaw{};

void KNatClusterNoteChange()
{
  __KNatClusterChanges.fetch_add(1, std::memory_order_relaxed);
}

unsigned long KNatClusterChangeCount()
{
  return __KNatClusterChanges.load(std::memory_order_relaxed);
}

void KNatReset()
{
  KNatRemoteShell = "/usr/bin/ssh";
  KNatScriptRoot = "/dev/shm";
  __KNatInitPathExtended = false;
  KNatLaunchReset();
  KNatServeReset();
  KNatWakeReset();
  __KNatNoticesSeen.fill(0);
  __KNatClusterSeen.fill({});
  for (__knatclusterraw_t &Raw : __KNatClusterRaw)
    Raw = {};
  KNatClusterFileForget(nullptr);
  KNatClusterSlotsReset();
  KNatWorkloadLinesReset();
}

struct __knatinitdefault_t {
  KRMSubTypeEnum SubType;
  KRMAttrEnum Attr;
  KRMFuncEnum F;
  const char *URL;
};

static const __knatinitdefault_t __KNatInitDefaults[] = {
  {krmstCCS, krmaClusterQueryURL, krmClusterQuery, "exec://$TOOLSDIR/ccs/node.query.ccs.pl"},
  {krmstCCS, krmaWorkloadQueryURL, krmWorkloadQuery, "exec://$TOOLSDIR/ccs/job.query.ccs.pl"},
  {krmstCCS, krmaJobSubmitURL, krmJobSubmit, "exec://$TOOLSDIR/ccs/job.submit.ccs.pl"},
  {krmstCCS, krmaJobStartURL, krmJobStart, "exec://$TOOLSDIR/ccs/job.start.ccs.pl"},
  {krmstCCS, krmaJobCancelURL, krmJobCancel, "exec://$TOOLSDIR/ccs/job.cancel.ccs.pl"},
  {krmstKSM, krmaClusterQueryURL, krmClusterQuery, "exec://$TOOLSDIR/ksm/contrib/cluster.query.pl"},
  {krmstKSM, krmaJobCancelURL, krmJobCancel, "exec://$TOOLSDIR/ksm/contrib/job.cancel.pl"},
  {krmstKSM, krmaJobModifyURL, krmJobModify, "exec://$TOOLSDIR/ksm/contrib/job.modify.pl"},
  {krmstKSM, krmaJobStartURL, krmJobStart, "exec://$TOOLSDIR/ksm/contrib/job.start.pl"},
  {krmstKSM, krmaJobSubmitURL, krmJobSubmit, "exec://$TOOLSDIR/ksm/contrib/job.submit.pl"},
  {krmstKSM, krmaNodeModifyURL, krmNodeModify, "exec://$TOOLSDIR/ksm/contrib/node.modify.pl"},
  {krmstKSM, krmaNodePowerURL, krmXNodePower, "exec://$TOOLSDIR/ksm/contrib/node.power.pl"},
  {krmstKSM, krmaResourceCreateURL, krmResourceCreate, "exec://$TOOLSDIR/ksm/contrib/node.create.pl"},
  {krmstKSM, krmaSystemModifyURL, krmSystemModify, "exec://$TOOLSDIR/ksm/contrib/node.modify.pl"},
  {krmstKSM, krmaRMStartURL, krmRMStart, "exec://$TOOLSDIR/ksm/bin/ksmd"},
  {krmstKSM, krmaRMStopURL, krmRMStop, "exec://$TOOLSDIR/ksm/bin/ksmctl?-k"},
  {krmstSGE, krmaClusterQueryURL, krmClusterQuery, "exec://$TOOLSDIR/sge/node.query.sge.pl"},
  {krmstSGE, krmaWorkloadQueryURL, krmWorkloadQuery, "exec://$TOOLSDIR/sge/job.query.sge.pl"},
  {krmstSGE, krmaQueueQueryURL, krmQueueQuery, "exec://$TOOLSDIR/sge/class.query.sge.pl"},
  {krmstSGE, krmaJobSubmitURL, krmJobSubmit, "exec://$TOOLSDIR/sge/job.submit.sge.pl"},
  {krmstSGE, krmaJobStartURL, krmJobStart, "exec://$TOOLSDIR/sge/job.start.sge.pl"},
  {krmstSGE, krmaJobModifyURL, krmJobModify, "exec://$TOOLSDIR/sge/job.modify.sge.pl"},
  {krmstSGE, krmaJobCancelURL, krmJobCancel, "exec://$TOOLSDIR/sge/job.cancel.sge.pl"},
};

// Replaces $TOOLSDIR and $HOME in Text.
static std::string __KNatInitExpand(std::string Text)
{
  for (const auto &[Key, Val] : {std::pair<std::string, std::string>{"$TOOLSDIR", KSched.ToolsDir},
                                 std::pair<std::string, std::string>{"$HOME", KSched.CfgDir}}) {
    size_t Pos;
    while ((Pos = Text.find(Key)) != std::string::npos)
      Text.replace(Pos, Key.size(), Val);
  }
  return Text;
}

// Gives R the ready-made URLs of its sub-type that its RMCFG line left unset. The setter
// does not expand variables, so the tools directory is filled in here.
static void __KNatInitApplyDefaults(krm_t *R)
{
  for (const __knatinitdefault_t &D : __KNatInitDefaults) {
    if (D.SubType != R->SubType || !R->FuncURL[D.F].empty())
      continue;
    const std::string URL = __KNatInitExpand(D.URL);
    const char *V = URL.c_str();
    KRMSetAttr(R, D.Attr, (void **)V, kdfString, kSet);
  }
}

static void __KNatInitSubType(krm_t *R)
{
  switch (R->SubType) {
  case krmstNONE: R->SubType = krmstAgFull; break;
  case krmstCCS:
    __KNatInitApplyDefaults(R);
    bmset(&R->ND.AdminExec, krmJobSubmit);
    bmset(&R->IFlags, krmifNoExpandPath);
    break;
  case krmstKSM: {
    __KNatInitApplyDefaults(R);
    bmset(&R->Flags, krmfAutoSync);
    if (KSched.DefaultNAccessPolicy == knacNONE)
      KSched.DefaultNAccessPolicy = knacSingleJob;
    if (R->Env == nullptr) {
      const std::string Env = __KNatInitExpand("KSMHOMEDIR=$TOOLSDIR/ksm\x1eKSMLIBDIR=$TOOLSDIR/ksm");
      const char *V = Env.c_str();
      KRMSetAttr(R, krmaEnv, (void **)V, kdfString, kSet);
    }
    break;
  }
  case krmstSGE:
    __KNatInitApplyDefaults(R);
    bmset(&R->ND.AdminExec, krmJobStart);
    bmset(&KSched.Flags, kschedfValidateFutureNodesets);
    KPar[0].JobRetryTime = 60;
    break;
  default: break;
  }
}

int KNatInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);

  bool Expected = false;
  if (KSched.ToolsDir[0] != '\0' && __KNatInitPathExtended.compare_exchange_strong(Expected, true)) {
    KSchedExtendServerPath(KSched.ToolsDir);
  }

  R->ND.R = R;
  R->P[0].R = R;
  R->ND.ResourceQueryData.clear();
  R->ND.WorkloadQueryData.clear();
  KNatClusterFileForget(R);
  __KNatClusterRaw[static_cast<size_t>(std::clamp(R->Index, 0, KMAX_RM - 1))] = {};
  R->ResourceUpdateIteration = -1;
  R->WorkloadUpdateIteration = -1;
  R->UpdateIteration = -1;
  R->IsVirtual = TRUE;
  if (!bmisset(&R->SpecFlags, krmfExecutionServer))
    bmunset(&R->Flags, krmfExecutionServer);

  __KNatInitSubType(R);

  if (KSched.Iteration <= 0 && R->State == krmsNONE && bmisset(&R->Flags, krmfAutoSync) &&
      !R->FuncURL[krmRMStart].empty()) {
    char Msg[KMAX_LINE] = "";
    if (KNatRMStart(R, nullptr, Msg, SC) == FAILURE) {
      bmset(&R->IFlags, krmifRMStartRequired);
      KLOGEVENT(KWM_RM_START, R->Name, Msg);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Msg, KMAX_LINE);
    }
  }
  if (!R->FuncURL[krmRMInitialize].empty() &&
      (bmisset(&R->RTypes, krmrtStorage) || KSched.Iteration <= 0))
    KNatRMInitialize(R, nullptr, EMsg, SC);

  KStatusCodeEnum PSC = kscNoError;
  if (bmisset(&R->IFlags, krmifRMStartRequired))
    KRMSetState(R, krmsDown);
  else if (KNatPing(R, &PSC) == SUCCESS)
    KRMSetState(R, krmsActive);
  else if (bmisset(&R->RTypes, krmrtCompute) || bmisclear(&R->RTypes))
    KRMSetState(R, krmsDown);
  return SUCCESS;
}

int KNatRMInitialize(krm_t *R, const char *, char *EMsg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || R->FuncURL[krmRMInitialize].empty())
    return FAILURE;
  if (R->ND.Protocol[krmRMInitialize] != kbpExec)
    return SUCCESS;
  // Variables go as "--replace=A=1,B" and the storage host, each one word.
  std::vector<std::string> Words;
  if (!R->Variables.empty()) {
    std::string List;
    for (const std::string &V : R->Variables) {
      if (!List.empty())
        List += ',';
      List += V;
    }
    Words.push_back("--replace=" + List.substr(0, 65535));
    if (bmisset(&R->RTypes, krmrtStorage) && R->P[0].HostName[0] != '\0')
      Words.push_back(R->P[0].HostName);
  }
  std::vector<const char *> V;
  for (const std::string &W : Words)
    V.push_back(W.c_str());
  V.push_back(nullptr);
  std::string Response;
  return KNatDoCommandV(&R->ND, nullptr, krmRMInitialize, kbpExec, TRUE,
                        R->ND.Host[krmRMInitialize].c_str(), R->ND.Path[krmRMInitialize].c_str(),
                        V.data(), Response, EMsg, SC);
}

int KNatPing(krm_t *R, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  int Protocol = kbpNONE;
  if (!R->FuncURL[krmClusterQuery].empty())
    Protocol = R->ND.Protocol[krmClusterQuery];
  else if (!R->FuncURL[krmWorkloadQuery].empty())
    Protocol = R->ND.Protocol[krmWorkloadQuery];
  if (Protocol != kbpExec && Protocol != kbpFile)
    return FAILURE;
  const std::string &File = !R->ND.Path[krmClusterQuery].empty() ? R->ND.Path[krmClusterQuery]
                                                                 : R->ND.Path[krmWorkloadQuery];
  if (File.empty()) {
    KLOGEVENT(KWM_CANNOT_PING_RM, R->Name);
    if (SC != nullptr)
      *SC = kscNoFile;
    return FAILURE;
  }
  struct stat St;
  if (stat(File.c_str(), &St) != 0) {
    const int E = errno;
    KLOGEVENT(KWM_CANNOT_STAT_FILE_INFO, File.c_str(), std::to_string(E).c_str(), strerror(E));
    if (SC != nullptr)
      *SC = kscNoFile;
    return FAILURE;
  }
  if (Protocol == kbpFile || (St.st_mode & S_IXUSR) != 0)
    return SUCCESS;
  char Mode[32];
  snprintf(Mode, sizeof(Mode), "%o", static_cast<unsigned>(St.st_mode));
  KLOGEVENT(KWM_FILE_EXECUTE_PERMISSION, File.c_str(), Mode);
  if (SC != nullptr)
    *SC = kscNoAuth;
  return FAILURE;
}

// The scheduler clock as the query thread reads it: the main thread moves it meanwhile (an
// atomic store), so the load reads it atomically too.
static long __KNatClock() { return KUSchedClock(); }

// TRUE when the stored cluster output was loaded in the current poll period.
static bool __KNatGetDataIsFresh(const krm_t *R)
{
  const long UTime = static_cast<long>(R->UTime);
  if (R->PollTimeIsRigid) {
    const long Interval = (R->PollInterval > 0) ? R->PollInterval : KSched.MaxRMPollInterval;
    if (Interval <= 0)
      return false;
    const long Now = __KNatClock();
    long Offset = (Now + KSched.GreenwichOffset) % Interval;
    if (Offset < 0)
      Offset += Interval;
    return UTime >= Now - Offset;
  }
  return __KNatClock() - R->PollInterval < UTime;
}

// The cluster half of the load; FAILURE when the command failed.
static int __KNatGetDataCluster(krm_t *R, int Target, char *EMsg, KStatusCodeEnum *SC)
{
  const int Protocol = R->ND.Protocol[krmClusterQuery];
  if (__KNatGetDataIsFresh(R)) {
    if (R->ND.ResourceQueryData.empty() && EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "URL '%.900s' reports no information",
               R->FuncURL[krmClusterQuery].c_str());
    KLOG(7, fNAT, klTRACE1, "using cached cluster query data for native rm '%s'\n", R->Name);
    return SUCCESS;
  }
  const char *Delta[] = {"--delta", nullptr};
  const bool AskDelta = bmisset(&R->IFlags, krmifAllowDeltaResourceInfo) && R->UTime == 0;
  // A node list file that has not changed since the last read gives the same output again.
  const bool IsFile = (Protocol == kbpFile) && !AskDelta;
  struct stat FileSt {};
  struct timespec FileNow {};
  if (IsFile) {
    clock_gettime(CLOCK_REALTIME, &FileNow);
    if (KNatClusterFileUnchanged(R, R->ND.Path[krmClusterQuery], R->ND.ResourceQueryData,
                                 &FileSt)) {
      KLOG(7, fNAT, klTRACE1, "cluster query file of native rm '%s' unchanged\n", R->Name);
      if (R->ND.EffProtocol[krmClusterQuery] == kbpNONE)
        R->ND.EffProtocol[krmClusterQuery] = Protocol;
      R->UTime = static_cast<unsigned long>(__KNatClock());
      R->ResourceUpdateIteration = Target;
      return SUCCESS;
    }
  }
  // Nothing the report shows can have changed since the last query began in this second (no
  // start ended, no job action ran, no job ended): its output is used again. Memory and load
  // figures stay at most a second old; a change seen after a query began asks for the next.
  __knatclusterseen_t &Seen = __KNatClusterSeen[static_cast<size_t>(std::clamp(R->Index, 0, KMAX_RM - 1))];
  const __knatclusterseen_t Now = {true, KNatClusterChangeCount(), KNatWakeCount(), __KNatClock()};
  if (!IsFile && !AskDelta && Seen.Valid && Seen.Changes == Now.Changes &&
      Seen.Notices == Now.Notices && Seen.Clock == Now.Clock) {
    KLOG(7, fNAT, klTRACE1, "cluster of native rm '%s' unchanged since its last query\n", R->Name);
    R->ResourceUpdateIteration = Target;
    return SUCCESS;
  }
  Seen.Valid = false;
  std::string Response;
  KStatusCodeEnum tSC = kscNoError;
  if (KNatDoCommandV(&R->ND, nullptr, krmResourceQuery, static_cast<KBaseProtocolEnum>(Protocol),
                     TRUE, R->ND.Host[krmClusterQuery].c_str(),
                     R->ND.Path[krmClusterQuery].c_str(), AskDelta ? Delta : nullptr, Response,
                     EMsg, &tSC) == FAILURE) {
    if (SC != nullptr)
      *SC = tSC;
    if (EMsg != nullptr && EMsg[0] == '\0')
      snprintf(EMsg, KMAX_LINE, "URL '%.900s' cannot be loaded, SC=%d\n",
               R->FuncURL[krmClusterQuery].c_str(), static_cast<int>(tSC));
    return FAILURE;
  }
  if (R->ND.EffProtocol[krmClusterQuery] == kbpNONE)
    R->ND.EffProtocol[krmClusterQuery] = Protocol;
  __knatclusterraw_t &Raw = __KNatClusterRaw[static_cast<size_t>(std::clamp(R->Index, 0, KMAX_RM - 1))];
  if (Response.empty()) {
    R->ND.ResourceQueryData.clear();
  } else if (Raw.Valid && Raw.Response == Response && R->ND.ResourceQueryData == Raw.Adjusted &&
             !KLOGON(5, fCONFIG)) {
    // The same output: the adjustment (a function of its text alone; it shows the text it
    // made only in a log that shows its trace) would give the text held already.
  } else {
    char *Buf = nullptr;
    KUStrDup(&Buf, Response.c_str());
    if (Buf != nullptr && KCfgAdjustBuffer(&Buf, false, nullptr, false, true, false) == SUCCESS &&
        Buf != nullptr)
      R->ND.ResourceQueryData = Buf;
    else
      R->ND.ResourceQueryData = Response;
    KUFree(reinterpret_cast<void **>(&Buf));
    Raw.Valid = true;
    Raw.Response = std::move(Response);
    Raw.Adjusted = R->ND.ResourceQueryData;
  }
  if (IsFile)
    KNatClusterFileNote(R, R->ND.Path[krmClusterQuery], &FileSt, R->ND.ResourceQueryData, FileNow);
  else
    Seen = Now;
  R->UTime = static_cast<unsigned long>(__KNatClock());
  R->ResourceUpdateIteration = Target;
  return SUCCESS;
}

int KNatGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
                KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (IsPending != nullptr)
    *IsPending = FALSE;
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);

  if (R->State == krmsDown || R->State == krmsCorrupt) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, KRMState[R->State], "cluster query");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "rm is down", KMAX_LINE);
    return FAILURE;
  }
  const int Target = NonBlock ? Iteration + 1 : Iteration;
  // Job-end notices read since this manager's last load: a load ahead of the iteration (on
  // the query thread) loads the workload again for the same iteration then, as the notice
  // came after the last load, which may not show the end. The iteration's own call keeps
  // what is there. Read before the load, so a notice that comes during it asks for one more.
  const unsigned long Notices = KNatWakeCount();
  unsigned long &Seen = __KNatNoticesSeen[static_cast<size_t>(std::clamp(R->Index, 0, KMAX_RM - 1))];
  if (Target == R->UpdateIteration && (NonBlock != TRUE || Seen == Notices)) {
    KLOG(7, fNAT, klTRACE1, "native raw data already up to date\n");
    return SUCCESS;
  }
  Seen = Notices;
  bool DoCluster = true;
  if (R->FuncURL[krmClusterQuery].empty()) {
    KLOGEVENT(KWM_NATIVE_ACTION_MISSING, "Cluster query", "");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "cluster query action not specified", KMAX_LINE);
    DoCluster = false;
  }
  R->ResourceDataIsProcessed = FALSE;
  R->WorkloadDataIsProcessed = FALSE;

  if (DoCluster && R->SubType != krmstNONE && __KNatGetDataCluster(R, Target, EMsg, SC) == FAILURE)
    return FAILURE;

  const bool Sim = (KSched.Mode == ksmSim);
  if (Sim || !R->FuncURL[krmWorkloadQuery].empty()) {
    std::string Response;
    // The report tells of the jobs as they were when its fetch began (KJobReportIsStale).
    const unsigned long ReadAt = KJobStampNow();
    if (!Sim) {
      KNatLaunchNoteLoad(R);
      KStatusCodeEnum tSC = kscNoError;
      if (KNatDoCommand(&R->ND, nullptr, krmWorkloadQuery,
                        static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmWorkloadQuery]), TRUE,
                        R->ND.Host[krmWorkloadQuery].c_str(),
                        R->ND.Path[krmWorkloadQuery].c_str(), Response, EMsg, &tSC) == FAILURE) {
        if (SC != nullptr)
          *SC = tSC;
        if (EMsg != nullptr && EMsg[0] == '\0')
          snprintf(EMsg, KMAX_LINE, "URL '%.900s' cannot be loaded, SC=%d\n",
                   R->FuncURL[krmWorkloadQuery].c_str(), static_cast<int>(tSC));
        return FAILURE;
      }
    }
    // Taken over rather than copied: the kept text has this report's room, not the room of
    // the largest report ever read (a queue that was purged would keep it for good).
    R->ND.WorkloadQueryData = std::move(Response);
    R->ND.WorkloadReadAt = ReadAt;
    const std::string &Loaded = R->ND.WorkloadQueryData;
    KLOGEVENT(KWM_LOADED_WORKLOAD_BUFFER, "native", std::to_string(Loaded.size()).c_str());
    KLOG(7, fNAT, klTRACE3, "workload buffer ----\n%s\n", Loaded.c_str());
    R->WorkloadUpdateIteration = Target;
    R->UpdateIteration = Target;
    R->UTime = static_cast<unsigned long>(__KNatClock());
    return SUCCESS;
  }
  KLOGEVENT(KWM_NATIVE_ACTION_MISSING, "Workload query", "(disabling function)");
  if (bmisclear(&R->FnList))
    KRMFuncSetAll(R);
  bmunset(&R->FnList, krmWorkloadQuery);
  return SUCCESS;
}

int KNatRMStart(krm_t *R, const char *, char *EMsg, KStatusCodeEnum *SC)
{
  if (R == nullptr)
    return FAILURE;
  if (SC != nullptr)
    *SC = kscNoError;
  if (R->FuncURL[krmRMStart].empty())
    return FAILURE;
  if (R->ND.Protocol[krmRMStart] != kbpExec)
    return SUCCESS;
  char Local[KMAX_LINE] = "";
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  std::string Response;
  if (KNatDoCommand(&R->ND, nullptr, krmRMStart, kbpExec, TRUE, R->ND.Host[krmRMStart].c_str(),
                    R->ND.Path[krmRMStart].c_str(), Response, Msg, nullptr) == FAILURE) {
    KLOG(3, fNAT, klALERT, "cannot start RM (RM '%s' failed in function '%s') - %s\n", R->Name,
         "rmstart", Msg);
    char Note[KMAX_LINE];
    snprintf(Note, sizeof(Note), "cannot start RM - %.900s", Msg);
    KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    return FAILURE;
  }
  return SUCCESS;
}

int KNatRMStop(krm_t *R, const char *, char *EMsg, KStatusCodeEnum *SC)
{
  if (R == nullptr)
    return FAILURE;
  if (SC != nullptr)
    *SC = kscNoError;
  if (R->FuncURL[krmRMStop].empty())
    return FAILURE;
  if (R->ND.Protocol[krmRMStop] != kbpExec)
    return SUCCESS;
  std::string Response;
  return KNatDoCommand(&R->ND, nullptr, krmRMStop, kbpExec, TRUE, R->ND.Host[krmRMStop].c_str(),
                       R->ND.Path[krmRMStop].c_str(), Response, EMsg, nullptr);
}
