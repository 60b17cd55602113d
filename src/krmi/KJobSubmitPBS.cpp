// Job submission to a PBS-family server: the submission attributes (as a client-library
// attribute list and as "#PBS" directives), submission through the client library, and
// submission of a job script through the server's submit command.
//
// Submission is split as the job actions are (__kpbssubmitx_t): the script or attribute list,
// the submit command's identity, directory and environment are copied on the main thread, and
// the exchange runs the submit command or the library's submit. A submission whose answer
// comes late cancels the job the server made by the id it got, on a connection of its own, so
// the caller, told it failed, can retry without a twin at the server. The client library's
// pbs_errno is per thread; the exchange reads it on its own thread (KPBSErrnoLocation).
#include "KPBSJob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KJob.h"
#include "KJRMX.h"
#include "KJobDependText.h"
#include "KJobPBS.h"
#include "KJobState.h"
#include "KJobPath.h"
#include "KJobTable.h"
#include "KJobSetAttr.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KOMap.h"
#include "KParAccess.h"
#include "KPBS.h"
#include "KPBSAPI.h"
#include "KRMFunc.h"
#include "KSNL.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUISRequest.h"
#include "KUKey.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUArray.h"

#define KPBS_SUBMIT_TIMEOUT_MS 10000 // time limit of the submit command
#define KPBS_DEFAULT_SUBMITCMD "/usr/local/bin/qsub"
#define KPBS_JOBID_MAX 63            // characters of a job id the submit command prints

static void __PSMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// "Unable to connect to pbs_server: <code> - <text>" into EMsg (may be null).
static void __PSConnectMsg(int E, char *EMsg)
{
  if (EMsg == nullptr)
    return;
  const char *T = (KPBSAPI.pbs_strerror != nullptr) ? KPBSAPI.pbs_strerror(E) : nullptr;
  snprintf(EMsg, KMAX_LINE, "Unable to connect to pbs_server: %d - %s", E, (T != nullptr) ? T : "");
}

// -- attribute list and directives

static attrl *__PSNewAttr(const char *Name, const char *Res, const char *Value)
{
  attrl *A = static_cast<attrl *>(calloc(1, sizeof(attrl)));
  if (A == nullptr)
    return nullptr;
  A->name = (Name != nullptr) ? strdup(Name) : nullptr;
  A->resource = (Res != nullptr) ? strdup(Res) : nullptr;
  A->value = (Value != nullptr) ? strdup(Value) : nullptr;
  A->op = KPBS_SET;
  return A;
}

void __KPBSFreeAttr(attrl *List)
{
  while (List != nullptr) {
    attrl *N = List->next;
    free(List->name);
    free(List->resource);
    free(List->value);
    free(List);
    List = N;
  }
}

// Appends to *List (may be null: directive only) and writes the directive line to Script.
// A value holding a line break is refused: it would add a directive of its own.
static int __KPBSAddAttribute(attrl **List, const char *Name, const char *Switch,
                              const char *Value, bool IsResource, std::string *Script)
{
  if (Value != nullptr && strpbrk(Value, "\r\n") != nullptr) {
    KLOG(3, fPBS, klALERT, "submission value of '%s' holds a line break - refused\n", Name);
    return FAILURE;
  }
  if (List != nullptr) {
    attrl *A = nullptr;
    if (IsResource) {
      if (Name != nullptr && Value != nullptr)
        A = __PSNewAttr("Resource_List", Name, Value);
    } else {
      A = __PSNewAttr(Name, nullptr, Value);
    }
    if (A != nullptr) {
      attrl **T = List;
      while (*T != nullptr)
        T = &(*T)->next;
      *T = A;
    }
  }
  if (IsResource) {
    *Script += std::string("#PBS -l ") + Name + "=" + ((Value != nullptr) ? Value : "") + "\n";
  } else {
    *Script += std::string("#PBS ") + Switch;
    if (Value != nullptr && Value[0] != '\0')
      *Script += std::string(" ") + Value;
    *Script += "\n";
  }
  return SUCCESS;
}

int __KPBSCountRMTasks(kjob_t *J, krm_t *R, kreq_t **RQP)
{
  int Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    // The shared partition is a real one (index 1 or more); 0 or -1 mean none.
    if ((RQ->RMIndex != R->Index && RQ->RMIndex != 0) ||
        (KSched.SharedPtIndex > 0 && RQ->PtIndex == KSched.SharedPtIndex) || RQ->DRes.Procs == 0)
      continue;
    if (RQP != nullptr && *RQP == nullptr)
      *RQP = RQ;
    Sum += RQ->TaskCount;
  }
  return (Sum == 0) ? 1 : Sum;
}

int __KPBSGetNodesValue(kjob_t *J, kreq_t *RQ, int Tasks, char *Out, int Size)
{
  std::string V;
  std::string GSuffix;
  const int G = KUMAGetIndex(keGRes, "GPUS", kVerify);
  if (G > 0 && KSNLGetIndexCount(&RQ->DRes.GenericRes, G) > 0)
    GSuffix = ":gpus=" + std::to_string(KSNLGetIndexCount(&RQ->DRes.GenericRes, G));
  char B[KMAX_LINE];
  if (bmisset(&J->IFlags, kjifHostList) && KNLHasNodes(&J->ReqHList)) {
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&J->ReqHList, I, &N) == SUCCESS && N != nullptr; I++)
      V += std::string((I > 0) ? "+" : "") + N->Name;
    V += GSuffix;
  } else if (RQ->TasksPerNode < 1) {
    if (KSched.GP != nullptr && bmisset(&KSched.GP->JobNodeMatchBM, knmpExactNodeMatch))
      snprintf(B, sizeof(B), "%d", Tasks);
    else if (RQ->NodeCount > 0)
      snprintf(B, sizeof(B), "%d:ppn=%d", RQ->NodeCount, Tasks / RQ->NodeCount);
    else
      snprintf(B, sizeof(B), "%d", Tasks);
    V = B + GSuffix;
    std::string Req, Excl;
    for (int F = 1; F < KMAX_ATTR; F++) {
      const char *Name = KAList[keNFeature][F];
      if (Name[0] == '\0' || strcmp(Name, "[NONE]") == 0)
        continue;
      if (bmisset(&RQ->ReqFBM, F))
        Req += (Req.empty() ? "" : ((RQ->ReqFMode != kclAND) ? "|" : "&")) + std::string(Name);
      if (bmisset(&RQ->ExclFBM, F))
        Excl += (Excl.empty() ? "" : ((RQ->ExclFMode != kclAND) ? "|!" : "&!")) + std::string(Name);
    }
    if (!Req.empty() || !Excl.empty()) {
      std::string E = Req;
      if (!Excl.empty())
        E += (E.empty() ? "" : ":") + std::string("!") + Excl;
      V += std::string(V.empty() ? "" : ",") + "feature='" + E + "'";
    }
  } else {
    int TPN = RQ->TasksPerNode;
    int Nodes = J->Request.NC;
    if (Nodes < 1)
      Nodes = Tasks / TPN;
    Nodes = std::max(Nodes, 1);
    if (TPN == 1 && RQ->DRes.Procs > 1)
      TPN = RQ->DRes.Procs;
    snprintf(B, sizeof(B), "%d:ppn=%d", Nodes, TPN);
    V = B + GSuffix;
  }
  if (static_cast<int>(V.size()) >= Size)
    return FAILURE;
  KUStrCpy(Out, V.c_str(), Size);
  return SUCCESS;
}

// The walltime value: "%ld" from a day on, HH:MM:SS below, "" for none. A job that gave no
// walltime first takes its class's default, else the manager's.
static std::string __KPBSWalltime(kjob_t *J, const krm_t *R)
{
  if (bmisset(&J->IFlags, kjifWCNotSpecified)) {
    long Def = 0;
    if (J->Credential.C != nullptr && J->Credential.C->L.JobDefaults != nullptr)
      Def = J->Credential.C->L.JobDefaults->SpecWCLimit[0];
    if (Def == 0 && R != nullptr)
      Def = R->PBS.DefWCLimit;
    if (Def != 0)
      KJobSetAttr(J, kjaReqAWDuration, (void **)&Def, kdfLong, kSet);
  }
  const long W = (J->WCLimit > 0) ? J->WCLimit : J->SpecWCLimit[0];
  if (W > 86399)
    return std::to_string(W);
  if (W <= 0)
    return "";
  char B[32];
  snprintf(B, sizeof(B), "%02ld:%02ld:%02ld", W / 3600, (W / 60) % 60, W % 60);
  return B;
}

int __KPBSCountEnvVarsWithSpaces(const char *Text)
{
  int Count = 0;
  for (const char *P = strchr(Text, '='); P != nullptr; P = strchr(P, '=')) {
    const char *End = strchr(P, ',');
    const size_t L = (End != nullptr) ? static_cast<size_t>(End - P) : strlen(P);
    if (std::find_if(P, P + L, [](char C) { return isspace(static_cast<unsigned char>(C)); }) !=
        P + L)
      Count++;
    P = (End != nullptr) ? End : P + L;
  }
  return Count;
}

// The environment list: record separators become ",", values with white space quoted.
std::string __KPBSEnvList(const char *Env)
{
  std::string S = Env;
  std::replace(S.begin(), S.end(), '\x1e', ',');
  if (!S.empty() && S.back() == ',')
    S.pop_back();
  if (__KPBSCountEnvVarsWithSpaces(S.c_str()) == 0)
    return S;
  std::string Out;
  size_t Pos = 0;
  while (Pos < S.size()) {
    size_t End = S.find(',', Pos);
    if (End == std::string::npos)
      End = S.size();
    const std::string Item = S.substr(Pos, End - Pos);
    const size_t Eq = Item.find('=');
    if (Eq != std::string::npos) {
      const std::string V = Item.substr(Eq + 1);
      const bool Space = std::any_of(V.begin(), V.end(),
                                     [](char C) { return isspace(static_cast<unsigned char>(C)); });
      if (Space && !V.empty() && V[0] != '\'' && V[0] != '"')
        Out += Item.substr(0, Eq + 1) + "'\"" + V + "\"'";
      else
        Out += Item;
    } else {
      Out += Item;
    }
    if (End < S.size())
      Out += ",";
    Pos = End + 1;
  }
  return Out;
}

// The queue destination of J at R into Dest (KMAX_LINE bytes); "" when none.
static void __KPBSDestination(kjob_t *J, krm_t *R, char *Dest)
{
  std::string D;
  if (J->Credential.C != nullptr)
    D = J->Credential.C->Name;
  if (R->P[0].HostName[0] != '\0')
    D += std::string("@") + R->P[0].HostName;
  if (R->P[0].Port != 0 && R->Type != krmtKuvo) {
    if (D.empty())
      D = std::string("@") + KSched.ServerHost;
    D += ":" + std::to_string(R->P[0].Port);
  }
  if (!D.empty())
    KUStrCpy(Dest, D.c_str(), KMAX_LINE);
}

int KPBSBuildSubmitAttrs(kjob_t *J, krm_t *R, kreq_t *RQ, int Tasks, attrl **List,
                         std::string *Script, char *Dest)
{
  if (J == nullptr || R == nullptr || RQ == nullptr || Script == nullptr)
    return FAILURE;
  char B[KMAX_LINE];
  int rc = SUCCESS;
  auto Add = [&](const char *Name, const char *Switch, const char *Value, bool IsRes) {
    if (__KPBSAddAttribute(List, Name, Switch, Value, IsRes, Script) == FAILURE)
      rc = FAILURE;
  };
  // The working directory, the interactive options and "maxmem" are directives only.
  const bool ScriptOnly = (List == nullptr);
  if (J->AName != nullptr && J->AName[0] != '\0')
    Add("Job_Name", "-N", J->AName, false);
  if (ScriptOnly) {
    char IWD[KMAX_LINE] = "";
    KJobGetIWD(J, IWD, sizeof(IWD), TRUE);
    if (IWD[0] != '\0')
      Add("init_work_dir", "-d", IWD, false);
    if (bmisset(&J->Flags, kjfInteractive)) {
      Add("interactive", "-I", "", false);
      if (J->InteractiveScript != nullptr && J->InteractiveScript[0] != '\0')
        Add("inter_cmd", "-x", J->InteractiveScript, false);
    }
  }
  char D[KMAX_LINE] = "";
  __KPBSDestination(J, R, D);
  if (D[0] != '\0') {
    Add("queue", "-q", D, false);
    if (Dest != nullptr)
      KUStrCpy(Dest, D, KMAX_LINE);
  }
  if (J->Credential.A != nullptr && strcmp(J->Credential.A->Name, "[NONE]") != 0)
    Add("Account_Name", "-A", J->Credential.A->Name, false);
  if (__KPBSGetNodesValue(J, RQ, Tasks, B, sizeof(B)) == SUCCESS)
    Add("nodes", "", B, true);
  if (R->Version > 240) {
    if (J->PrologueScript != nullptr)
      Add("prologue", "", J->PrologueScript, true);
    if (J->EpilogueScript != nullptr)
      Add("epilogue", "", J->EpilogueScript, true);
  }
  Add("walltime", "", __KPBSWalltime(J, R).c_str(), true);
  const struct { const char *Name; int V; } Sizes[] = {
      {"file", RQ->DRes.Disk}, {"mem", RQ->DRes.Mem}, {"vmem", RQ->DRes.Swap}};
  for (const auto &S : Sizes)
    if (S.V > 0) {
      snprintf(B, sizeof(B), "%dmb", S.V);
      Add(S.Name, "", B, true);
    }
  if (ScriptOnly && J->MaxJobMem > 0) {
    snprintf(B, sizeof(B), "%dmb", J->MaxJobMem);
    Add("maxmem", "", B, true);
  }
  if (J->CPULimit > 0) {
    if (J->CPULimit < 86400)
      snprintf(B, sizeof(B), "%02ld:%02ld:%02ld", J->CPULimit / 3600, (J->CPULimit / 60) % 60,
               J->CPULimit % 60);
    else
      snprintf(B, sizeof(B), "%ld", J->CPULimit);
    Add("cput", "", B, true);
  }
  if (RQ->Arch > 0 && RQ->Arch < KMAX_ATTR && KAList[keArch][RQ->Arch][0] != '\0' &&
      strcmp(KAList[keArch][RQ->Arch], "[NONE]") != 0)
    Add("arch", "", KAList[keArch][RQ->Arch], true);
  if (RQ->Opsys > 0 && RQ->Opsys < KMAX_ATTR && KAList[keOpsys][RQ->Opsys][0] != '\0' &&
      strcmp(KAList[keOpsys][RQ->Opsys], "[NONE]") != 0)
    Add("opsys", "", KAList[keOpsys][RQ->Opsys], true);
  if (J->SpecNotification != nullptr) {
    std::string M;
    if (J->RMSubmitType == krmtPBS) {
      M = J->SpecNotification;
    } else if (bmisset(&J->NotifyBM, kntJobStart) && bmisset(&J->NotifyBM, kntJobEnd) &&
               bmisset(&J->NotifyBM, kntJobFail)) {
      M = "abe";
    } else {
      if (bmisset(&J->NotifyBM, kntJobStart))
        M += "b";
      if (bmisset(&J->NotifyBM, kntJobEnd))
        M += "e";
      if (bmisset(&J->NotifyBM, kntJobFail))
        M += "a";
    }
    if (!M.empty())
      Add("Mail_Points", "-m", M.c_str(), false);
  }
  if (J->NotifyAddress != nullptr && J->NotifyAddress[0] != '\0')
    Add("Mail_Users", "-M", J->NotifyAddress, false);
  Add("Checkpoint", "-c", "n", false);
  char Out[KMAX_LINE] = "", Err[KMAX_LINE] = "";
  if (J->Env.Output != nullptr)
    KJobResolveHome(J, J->Env.Output, Out, sizeof(Out));
  if (J->Env.Error != nullptr)
    KJobResolveHome(J, J->Env.Error, Err, sizeof(Err));
  if (Out[0] != '\0')
    Add("Output_Path", "-o", Out, false);
  if (Err[0] != '\0')
    Add("Error_Path", "-e", Err, false);
  else if (Out[0] != '\0')
    Add("Join_Path", "-j", "oe", false);
  if (J->UPriority != 0) {
    snprintf(B, sizeof(B), "%ld", std::max(J->UPriority, -1024L));
    Add("Priority", "-p", B, false);
  }
  if (J->SMinTime != 0) {
    KTimeToRMString(static_cast<long>(J->SMinTime), krmtPBS, B, sizeof(B));
    Add("Execution_Time", "-a", B, false);
  }
  if (J->Env.Shell != nullptr && J->Env.Shell[0] != '\0')
    Add("Shell_Path_List", "-S", J->Env.Shell, false);
  if (J->Env.BaseEnv != nullptr && bmisset(&J->IFlags, kjifEnvSpecified))
    Add("Variable_List", "-v", __KPBSEnvList(J->Env.BaseEnv).c_str(), false);
  Add("Rerunable", "-r", bmisset(&J->Flags, kjfRestartable) ? "y" : "n", false);
  return rc;
}

// The dependency list of J in the server's form; "" without dependencies.
static std::string __PSDepend(const kjob_t *J)
{
  std::string D;
  if (J->Depend != nullptr && KDependToString(D, J->Depend, krmtPBS, FALSE) == SUCCESS)
    return D;
  return "";
}

// The job id asked of a server that follows the scheduler's job counter: the part of the job
// name after its first "." (the whole name when it has none).
static std::string __PSSyncJobID(const kjob_t *J)
{
  const char *Dot = strchr(J->Name, '.');
  return (Dot != nullptr) ? Dot + 1 : J->Name;
}

// "PBS_O_INITDIR=<dir>" into Out (Size bytes) when the submit directory is given and is not
// the owner's home directory (compared without case); "" otherwise.
int KPBSRecordWorkingDirectory(const char *SubmitDir, const char *HomeDir, char *Out, int Size)
{
  if (Out == nullptr || Size <= 0)
    return SUCCESS;
  Out[0] = '\0';
  if (SubmitDir == nullptr || SubmitDir[0] == '\0')
    return SUCCESS;
  if (HomeDir != nullptr && HomeDir[0] != '\0' && strcasecmp(HomeDir, SubmitDir) == 0)
    return SUCCESS;
  snprintf(Out, Size, "PBS_O_INITDIR=%s", SubmitDir);
  return SUCCESS;
}

// Appends a non-empty Entry to J's environment (record separator between entries) unless the
// environment already holds it.
int KPBSAddInitDirToEnv(kjob_t *J, const char *Entry)
{
  if (J == nullptr || Entry == nullptr || Entry[0] == '\0')
    return SUCCESS;
  if (J->Env.BaseEnv != nullptr) {
    for (const char *P = strstr(J->Env.BaseEnv, Entry); P != nullptr; P = strstr(P + 1, Entry)) {
      const char After = P[strlen(Entry)];
      if ((P == J->Env.BaseEnv.c_str() || P[-1] == '\x1e') && (After == '\0' || After == '\x1e'))
        return SUCCESS;
    }
  }
  const std::string E = (J->Env.BaseEnv != nullptr && J->Env.BaseEnv[0] != '\0')
                            ? std::string(J->Env.BaseEnv) + '\x1e' + Entry
                            : std::string(Entry);
  return KJobSetText(J, J->Env.BaseEnv, E.c_str());
}

// -- through the client library

int KPBSIsRMProxySubmitCompatible(int Version, char *EMsg)
{
  if (Version > 247)
    return SUCCESS;
  char M[KMAX_LINE];
  snprintf(M, sizeof(M),
           "RM flag SUBMITJOBSASROOT not supported with this version, %d. Must be >= 2.4.8.",
           Version);
  KLOG(3, fPBS, klALERT, "ERROR:    %s\n", M);
  KMBAdd(&KSched.MB, M, nullptr, kmbtNONE, 0, 0, nullptr);
  __PSMsg(EMsg, M);
  return FAILURE;
}

int KPBSGetRMConnection(krm_t *R, char *EMsg)
{
  if (KPBSLoadRunsOnThread(R)) {
    int E = 0;
    const int SD = KPBSActionConnection(R, &E);
    if (SD < 0 && EMsg != nullptr)
      __PSConnectMsg(E, EMsg);
    return SD;
  }
  if (R->PBS.ServerSD > 0)
    return R->PBS.ServerSD;
  if (KPBSAPI.pbs_connect == nullptr)
    return -1;
  const int SD = KPBSAPI.pbs_connect(R->P[0].HostName);
  if (SD >= 0) {
    KPBSSetServerSD(R, SD);
    return SD;
  }
  if (EMsg != nullptr) {
    __PSConnectMsg(KPBSErrno(&KPBSAPI), EMsg);
  }
  return SD;
}

// The outcome of a library submission whose answer is ID (null: refused, with the server's
// error text Text when it gave one, else the library's error number Err).
static int __PSEvaluate(const char *ID, const std::string *Text, int Err, char *EMsg,
                        char *JobIDOut, const char *User, const char *Group, KStatusCodeEnum *SC)
{
  if (ID != nullptr) {
    if (JobIDOut != nullptr)
      snprintf(JobIDOut, KMAX_NAME, "%s", ID);
    KLOGEVENT(KWM_JOB_SUBMIT, ID, "");
    return SUCCESS;
  }
  std::string T;
  if (Text != nullptr) {
    T = *Text;
  } else {
    const char *S = (KPBSAPI.pbs_strerror != nullptr) ? KPBSAPI.pbs_strerror(Err) : nullptr;
    char B[KMAX_LINE];
    snprintf(B, sizeof(B), "qsub: Error (%d - %s) submitting job\n", Err, (S != nullptr) ? S : "");
    T = B;
  }
  const size_t Q = T.find("qsub:");
  if (Q != std::string::npos) {
    std::string M = T.substr(Q);
    if (T.find("Unauthorized") != std::string::npos)
      M += std::string(" - user=") + User + " group=" + Group;
    __PSMsg(EMsg, M.c_str());
    if (SC != nullptr)
      *SC = kscBadRequest;
  }
  return FAILURE;
}

int KPBSEvaluateReturnedJobId(char *JobID, int SD, char *EMsg, char *JobIDOut, const char *User,
                              const char *Group, KStatusCodeEnum *SC)
{
  if (JobID != nullptr)
    return __PSEvaluate(JobID, nullptr, 0, EMsg, JobIDOut, User, Group, SC);
  char *E = (KPBSAPI.pbs_geterrmsg != nullptr) ? KPBSAPI.pbs_geterrmsg(SD) : nullptr;
  std::string Text;
  if (E != nullptr)
    Text = E;
  free(E);
  return __PSEvaluate(nullptr, (E != nullptr) ? &Text : nullptr, KPBSErrno(&KPBSAPI), EMsg,
                      JobIDOut, User, Group, SC);
}

// -- the remote exchange of a submission
//
// A submission is split like the job actions: the main thread builds everything from the job
// (the script or the attribute list, the submit command's identity, directory and
// environment), the exchange submits using only its own copies, and the main thread applies
// the answer once it came back in time. Where the manager runs driver calls on threads
// (KRMDriverRunsDetached) the exchange runs on one, over a connection of its own. A
// submission whose answer comes after the time limit may have made a job at the server that
// the caller was told failed: the exchange cancels that job by the id it got, on a
// connection of its own, and logs it, so a retried submission neither finds a twin nor is
// adopted twice by the workload query.

struct __kpbssubmitx_t : krmdrivercall_t {
  enum HowEnum { ByCommand, ByLibrary } How = ByCommand;
  kpbsapi_t API{};        // the library's entry points, copied before the exchange
  int SD = -1;            // an exchange on the calling thread: the manager's connection
  std::string Server;     // a detached exchange's server (and the one a late cancel uses)
  std::string RMName, JobName; // copies, for the log
  // by the submit command
  std::string SubmitCmd, IWD, Env, Script;
  bool HasEnv = false;
  int UID = -1, GID = -1;
  // by the library
  attrl *List = nullptr;  // owned
  std::string Cmd, Dest, SpoolScript;
  // the answer
  int SpawnRC = SUCCESS, ExitCode = 0;
  std::string Out, Err;
  char SEMsg[KMAX_LINE] = {};
  bool Connected = true;  // FALSE: no connection could be made (Errno says why)
  bool HasID = false;     // the server made the job: its id is ID
  std::string ID;
  bool HasText = false;   // the server's error text after a refusal
  std::string Text;
  int Errno = 0;

  __kpbssubmitx_t() = default;
  __kpbssubmitx_t(const __kpbssubmitx_t &) = delete;
  __kpbssubmitx_t &operator=(const __kpbssubmitx_t &) = delete;
  ~__kpbssubmitx_t() override { __KPBSFreeAttr(List); }

  int Connect() const
  {
    if (API.pbs_connect == nullptr)
      return -1;
    std::string S = Server;
    return API.pbs_connect(S.data());
  }

  void RunCommand()
  {
    char *O = nullptr, *E = nullptr;
    SpawnRC = KUSpawnChild(SubmitCmd.c_str(), JobName.c_str(), nullptr, nullptr, UID, GID,
                           IWD.c_str(), HasEnv ? Env.c_str() : nullptr, nullptr, nullptr,
                           Script.c_str(), nullptr, &O, &E, nullptr, &ExitCode,
                           KPBS_SUBMIT_TIMEOUT_MS, 0, nullptr, kxoNONE, FALSE, FALSE, SEMsg);
    Out = (O != nullptr) ? O : "";
    Err = (E != nullptr) ? E : "";
    KUFree(reinterpret_cast<void **>(&O));
    KUFree(reinterpret_cast<void **>(&E));
    if (SpawnRC == FAILURE || ExitCode > 0)
      return;
    // The id is the output without trailing white space, at most 63 characters.
    std::string I = Out;
    while (!I.empty() && isspace(static_cast<unsigned char>(I.back())))
      I.pop_back();
    if (I.empty())
      return;
    I.resize(std::min(I.size(), static_cast<size_t>(KPBS_JOBID_MAX)));
    HasID = true;
    ID = I;
  }

  void RunLibrary()
  {
    const bool Own = (SD < 0);
    const int S = Own ? Connect() : SD;
    if (S < 0) {
      Connected = false;
      Errno = KPBSErrno(&API);
    } else if (API.pbs_submit != nullptr) {
      if (int *E = KPBSErrnoLocation(&API); E != nullptr)
        *E = 0;
      char *I = API.pbs_submit(S, reinterpret_cast<attropl *>(List), Cmd.data(), Dest.data(),
                               nullptr);
      if (I != nullptr) {
        HasID = true;
        ID = I;
        free(I);
      } else {
        char *T = (API.pbs_geterrmsg != nullptr) ? API.pbs_geterrmsg(S) : nullptr;
        HasText = T != nullptr;
        Text = HasText ? T : "";
        free(T);
        Errno = KPBSErrno(&API);
      }
    }
    if (Own && S >= 0 && API.pbs_disconnect != nullptr)
      API.pbs_disconnect(S);
  }

  int Run() override
  {
    if (How == ByCommand)
      RunCommand();
    else
      RunLibrary();
    if (!SpoolScript.empty())
      unlink(SpoolScript.c_str()); // the server has read it, or never will
    return SUCCESS;
  }

  // Cancels the job the server made, on a connection of its own. The library's result; -1
  // when no connection could be made.
  int CancelRemote() const
  {
    const int S = Connect();
    if (S < 0 || API.pbs_deljob == nullptr)
      return -1;
    std::string I = ID;
    char Extend[1] = "";
    const int RC = API.pbs_deljob(S, I.data(), Extend);
    if (API.pbs_disconnect != nullptr)
      API.pbs_disconnect(S);
    return RC;
  }

  void Dropped(int) override
  {
    std::string What = "no job made";
    if (HasID) {
      const int RC = CancelRemote();
      What = (RC == 0) ? "job '" + ID + "' made and cancelled at the server"
                       : "job '" + ID + "' made and left at the server - cancel failed (rc " +
                           std::to_string(RC) + ")";
    }
    KLOG(3, fPBS, klWARNING, "late answer of RM '%s' to submit of job '%s' dropped (%s)\n",
         RMName.c_str(), JobName.c_str(), What.c_str());
  }
};

// Runs X for R: on this thread, or where R runs driver calls detached on a thread of its own
// (over a connection of its own), waited for at most R's time limit. SUCCESS when the answer
// is in X; FAILURE with EMsg and *SC kscTimeout (the answer is dropped when it comes) or
// kscNoMemory (no thread).
static int __PSExchange(krm_t *R, const std::shared_ptr<__kpbssubmitx_t> &X, char *EMsg,
                        KStatusCodeEnum *SC)
{
  X->API = KPBSAPI;
  X->Server = KPBSServerName(R);
  X->RMName = R->Name;
  X->Owns = (X->SD < 0); // over the manager's connection it stays on this thread
  KStatusCodeEnum RunSC = kscNoError;
  if (KRMDriverRun(R, X, &RunSC) == SUCCESS)
    return SUCCESS;
  const bool Late = (RunSC == kscTimeout);
  KLOG(3, fPBS, klWARNING, "submit of job '%s' on RM '%s' not applied (%s)\n",
       X->JobName.c_str(), R->Name, Late ? "time limit passed" : "no thread");
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot submit job - RM %s %s", R->Name,
             Late ? "did not answer in time" : "cannot run the request");
  if (SC != nullptr)
    *SC = RunSC;
  return FAILURE;
}

// The job a submission worked for, looked up again by name (InTable: it was filed under it
// before). FALSE, with the job the server made cancelled, when it went meanwhile.
static bool __PSJobStays(const kjob_t *J, bool InTable, const __kpbssubmitx_t &X, char *EMsg,
                         KStatusCodeEnum *SC)
{
  kjob_t *F = nullptr;
  if (!InTable || (KJobTableFind(X.JobName.c_str(), &F) == SUCCESS && F == J))
    return true;
  const int RC = X.HasID ? X.CancelRemote() : 0;
  KLOG(3, fPBS, klWARNING, "job '%s' went during its submission - %s\n", X.JobName.c_str(),
       !X.HasID ? "no job made" : (RC == 0) ? "the job made at the server is cancelled"
                                            : "the job made at the server cannot be cancelled");
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "job %s was removed during the request", X.JobName.c_str());
  if (SC != nullptr)
    *SC = kscNoEnt;
  return false;
}

// TRUE when J is filed under its name in the job table.
static bool __PSInTable(kjob_t *J)
{
  kjob_t *F = nullptr;
  return KJobTableFind(J->Name, &F) == SUCCESS && F == J;
}

// Writes Script to a new private file in the spool directory owned by the job's user; the
// file's name into Path. FAILURE, nothing left behind, when it cannot.
static int __KPBSWriteSpoolScript(kjob_t *J, const char *Script, std::string *Path, char *EMsg)
{
  char Dir[KMAX_LINE] = "";
  KUGetSchedSpoolDir(Dir, sizeof(Dir));
  std::string T = std::string(Dir) + "/kuvo.job.XXXXXX";
  const int FD = mkostemp(T.data(), O_CLOEXEC);
  if (FD < 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot create temp file in spool directory '%s' (errno: %d, '%s')",
               Dir, errno, strerror(errno));
    return FAILURE;
  }
  bool OK = fchmod(FD, 0600) == 0 &&
            KUWriteAllNoSigPipe(FD, Script, strlen(Script)) == SUCCESS && fsync(FD) == 0;
  if (OK && getuid() == 0 && J->Credential.U != nullptr && J->Credential.U->OID >= 0)
    OK = fchown(FD, static_cast<uid_t>(J->Credential.U->OID),
                (J->Credential.G != nullptr && J->Credential.G->OID >= 0)
                    ? static_cast<gid_t>(J->Credential.G->OID)
                    : static_cast<gid_t>(-1)) == 0;
  close(FD);
  if (!OK) {
    unlink(T.c_str());
    __PSMsg(EMsg, "cannot write job script to spool directory");
    return FAILURE;
  }
  *Path = T;
  return SUCCESS;
}

int KPBSJobSubmitAPI(krm_t *R, kjob_t *J, char *JobIDOut, char *EMsg, KStatusCodeEnum *SC)
{
  if (KPBSIsRMProxySubmitCompatible(R->Version, EMsg) == FAILURE)
    return FAILURE;
  kreq_t *RQ = nullptr;
  const int Tasks = __KPBSCountRMTasks(J, R, &RQ);
  if (RQ == nullptr) {
    KLOG(3, fPBS, klALERT, "ERROR:    job is corrupt in %s() - no req\n", __func__);
    __PSMsg(EMsg, "internal error: corrupt job");
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  char Cmd[KMAX_LINE] = "";
  KJobGetCmd(J, Cmd, sizeof(Cmd));
  std::string SpoolScript;
  if (Cmd[0] == '\0' && J->RMSubmitString != nullptr) {
    // The script goes to a private spool file, removed after the submission.
    if (__KPBSWriteSpoolScript(J, J->RMSubmitString, &SpoolScript, EMsg) == FAILURE) {
      if (SC != nullptr)
        *SC = kscNoFile;
      return FAILURE;
    }
    KUStrCpy(Cmd, SpoolScript.c_str(), sizeof(Cmd));
  }
  {
    char IWD[KMAX_LINE] = "", Entry[2 * KMAX_LINE] = "";
    KJobGetIWD(J, IWD, sizeof(IWD), TRUE);
    KPBSRecordWorkingDirectory(IWD, (J->Credential.U != nullptr) ? J->Credential.U->HomeDir
                                                                 : nullptr,
                               Entry, sizeof(Entry));
    KPBSAddInitDirToEnv(J, Entry);
  }
  attrl *List = nullptr;
  std::string Script;
  char Dest[KMAX_LINE] = "";
  int rc = KPBSBuildSubmitAttrs(J, R, RQ, Tasks, &List, &Script, Dest);
  const char *User = (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
  const char *Group = (J->Credential.G != nullptr) ? J->Credential.G->Name : "";
  if (rc == SUCCESS) {
    std::string Unused; // list-only entries have no directive form
    if (bmisset(&J->IFlags, kjifStageInExec) && Cmd[0] != '\0') {
      const std::string V = std::string(Cmd) + "@" + KSched.ServerHost + ":" + Cmd;
      rc = __KPBSAddAttribute(&List, "stagein", "", V.c_str(), false, &Unused);
    }
    const std::string Dep = __PSDepend(J);
    if (rc == SUCCESS && !Dep.empty())
      rc = __KPBSAddAttribute(&List, "depend", "", Dep.c_str(), true, &Script);
    if (rc == SUCCESS)
      rc = __KPBSAddAttribute(&List, "proxy_user", "", User, false, &Unused);
    if (rc == SUCCESS)
      rc = __KPBSAddAttribute(&List, "group_list", "", Group, false, &Unused);
    if (rc == SUCCESS && R->SyncJobID)
      rc = __KPBSAddAttribute(&List, "job_id", "-J", __PSSyncJobID(J).c_str(), false, &Script);
  }
  KLOG(7, fPBS, klTRACE1, "INFO:     submitting via api as user %s%s. Represented in script: '%s'\n",
       User, bmisset(&R->Flags, krmfProxyJobSubmission) ? " by proxy" : "", Script.c_str());
  if (rc == FAILURE) {
    __PSMsg(EMsg, "job attribute value holds a line break");
    if (SC != nullptr)
      *SC = kscBadParam;
    __KPBSFreeAttr(List);
    if (!SpoolScript.empty())
      unlink(SpoolScript.c_str());
    return rc;
  }
  auto X = std::make_shared<__kpbssubmitx_t>();
  X->How = __kpbssubmitx_t::ByLibrary;
  X->JobName = J->Name;
  X->List = List; // the exchange owns the list from here
  X->Cmd = Cmd;
  X->Dest = Dest;
  X->SpoolScript = SpoolScript;
  if (!KRMDriverRunsDetached(R)) {
    // On this thread the manager's connection is used, opened when it is not.
    X->SD = KPBSGetRMConnection(R, EMsg);
    if (X->SD < 0 || KPBSAPI.pbs_submit == nullptr) {
      if (!SpoolScript.empty())
        unlink(SpoolScript.c_str());
      X->SpoolScript.clear();
      return FAILURE;
    }
  }
  const bool InTable = __PSInTable(J);
  const int Result = __PSExchange(R, X, EMsg, SC);
  if (X->SD >= 0)
    KPBSActionConnectionDone(R, X->SD, X->HasID ? 0 : -1, X->Errno);
  if (Result == FAILURE)
    return FAILURE;
  if (!__PSJobStays(J, InTable, *X, EMsg, SC))
    return FAILURE;
  // A job list asked for before this submission does not know the job: it must not end it.
  KJobStampState(J);
  if (!X->Connected) {
    __PSConnectMsg(X->Errno, EMsg);
    return FAILURE;
  }
  return __PSEvaluate(X->HasID ? X->ID.c_str() : nullptr, X->HasText ? &X->Text : nullptr,
                      X->Errno, EMsg, JobIDOut, User, Group, SC);
}


// -- adjusting a given script

#define KPBS_CMDBUF_SIZE 524288 // bytes of the script buffer the directives are edited in
#define KPBS_VALBUF_SIZE 65536  // bytes of a directive value read from the script

// Inserts "#PBS <Opt> <Value>" (Value null: the option alone) into the script in Buf; false
// when it does not fit or the value holds a line break (the buffer is left as it was: a cut
// script is never submitted).
static bool __PSInsert(char *Buf, const char *Opt, const char *Value)
{
  if (Value != nullptr && strpbrk(Value, "\r\n") != nullptr)
    return false;
  return KJobPBSInsertArg(Opt, Value, Buf, Buf, KPBS_CMDBUF_SIZE) == SUCCESS;
}

static bool __PSHas(char *Buf, const char *Opt, const char *Item = nullptr)
{
  static thread_local kuscratch_t<char[KPBS_VALBUF_SIZE]> VBox;
  char (&V)[KPBS_VALBUF_SIZE] = VBox.Get();
  V[0] = '\0';
  return KJobPBSExtractArg(Opt, Item, Buf, V, sizeof(V), FALSE) == SUCCESS &&
         (Item == nullptr || V[0] != '\0');
}

// The value of option Opt (item Item of it when given) into Out; Out empty when absent.
static void __PSGet(char *Buf, const char *Opt, const char *Item, std::string *Out,
                    bool Remove = false)
{
  static thread_local kuscratch_t<char[KPBS_VALBUF_SIZE]> VBox;
  char (&V)[KPBS_VALBUF_SIZE] = VBox.Get();
  V[0] = '\0';
  KJobPBSExtractArg(Opt, Item, Buf, V, sizeof(V), Remove ? TRUE : FALSE);
  *Out = V;
}

static void __PSRemove(char *Buf, const char *Opt)
{
  KJobPBSRemoveArg(Opt, "", Buf, Buf, KPBS_CMDBUF_SIZE);
}

// The names of the features set in BM, ":"-separated; "" when none.
static std::string __PSFeatures(const kbitmap_t *BM)
{
  std::string Out;
  for (int F = 1; F < KMAX_ATTR; F++) {
    const char *Name = KAList[keNFeature][F];
    if (Name[0] == '\0' || strcmp(Name, "[NONE]") == 0 || !bmisset(BM, F))
      continue;
    Out += (Out.empty() ? "" : ":") + std::string(Name);
  }
  return Out;
}

// J's requested hosts under R's names, joined by "+"; "" without a host list.
static std::string __PSMappedHosts(const kjob_t *J, const krm_t *R)
{
  std::string Out;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&J->ReqHList, I, &N) == SUCCESS && N != nullptr; I++) {
    char M[KMAX_LINE] = "";
    if (R->OMap == nullptr || KOMap(R->OMap, kxoNode, N->Name, FALSE, FALSE, M) == FAILURE)
      KUStrCpy(M, N->Name, sizeof(M));
    Out += (Out.empty() ? "" : "+") + std::string(M);
  }
  return Out;
}

// The "-o" or "-e" value when the submit command runs in the spool directory: made explicit
// with the submit host and the working directory.
static std::string __PSExplicitPath(const std::string &Old, const char *Host, const char *IWD)
{
  const std::string H = (Host != nullptr && Host[0] != '\0') ? std::string(Host) + ":" : "";
  if (Old.find(':') != std::string::npos)
    return (Old.back() == ':') ? Old + IWD + "/" : Old;
  if (!Old.empty() && Old[0] == '/')
    return H + Old;
  if (!Old.empty())
    return H + IWD + "/" + Old;
  return H + IWD + "/";
}

int __KPBSAdjustScript(kjob_t *J, krm_t *R, kreq_t *RQ, int Tasks, char *Buf, char *EMsg,
                       bool *LocalIWD)
{
  char B[KMAX_LINE];
  bool OK = true;
  kreq_t *RQ0 = (J->Req[0] != nullptr) ? J->Req[0] : RQ;
  const bool NewTask = (J->NewTaskDefinition == 1);
  // memory per task
  if (!NewTask && RQ0->DRes.Mem > 0 && !__PSHas(Buf, "-l", "pmem") && !__PSHas(Buf, "-l", "mem")) {
    snprintf(B, sizeof(B), "pmem=%dmb", RQ0->DRes.Mem);
    OK = OK && __PSInsert(Buf, "-l", B);
  }
  // joined output
  if (bmisset(&J->SpecFlags, kjfJoinStdErrToStdOut) || bmisset(&J->SpecFlags, kjfJoinStdOutToStdErr)) {
    __PSRemove(Buf, "-j");
    OK = OK && __PSInsert(Buf, "-j", bmisset(&J->SpecFlags, kjfJoinStdErrToStdOut) ? "oe" : "eo");
  }
  if (J->AName != nullptr && J->AName[0] != '\0' && !__PSHas(Buf, "-N"))
    OK = OK && __PSInsert(Buf, "-N", J->AName);
  if (RQ0->VMUsagePolicy != kvmupNONE)
    KJobRemovePBSDirective("-l", "vmusage", Buf, nullptr, 0);
  if (J->UPriority != 0 && !__PSHas(Buf, "-p")) {
    snprintf(B, sizeof(B), "%ld", std::max(J->UPriority, -1024L));
    OK = OK && __PSInsert(Buf, "-p", B);
  }
  if (bmisset(&J->Hold, khUser))
    OK = OK && __PSInsert(Buf, "-h", nullptr);
  OK = OK && __PSInsert(Buf, "-r", bmisset(&J->Flags, kjfRestartable) ? "y" : "n");
  if (bmisset(&J->IFlags, kjifIsServiceJob))
    OK = OK && __PSInsert(Buf, "-s", "y");
  if (J->Env.BaseEnv != nullptr && bmisset(&J->IFlags, kjifEnvSpecified))
    OK = OK && __PSInsert(Buf, "-V", nullptr);
  if (J->Credential.C != nullptr) {
    __PSRemove(Buf, "-q");
    std::string Q = J->Credential.C->Name;
    if (R->P[0].HostName[0] != '\0') {
      Q += std::string("@") + R->P[0].HostName;
      if (R->P[0].Port > 0)
        Q += ":" + std::to_string(R->P[0].Port);
    }
    OK = OK && __PSInsert(Buf, "-q", Q.c_str());
  }
  // items the server must not see
  KJobRemovePBSDirective("-l", "wckey", Buf, nullptr, 0);
  if (J->TSets != nullptr && R->Version <= 219)
    KJobRemovePBSDirective("-l", "template", Buf, nullptr, 0);
  if (RQ0->ReqNR[krMem] > 0 && R->Version <= 239)
    KJobRemovePBSDirective("-l", "nodemem", Buf, nullptr, 0);
  KJobRemovePBSDirective("-l", "cgres", Buf, nullptr, 0);
  if (J->MaxJobMem > 0) {
    KJobRemovePBSDirective("-l", "maxmem", Buf, nullptr, 0);
    snprintf(B, sizeof(B), "maxmem=%dmb", J->MaxJobMem);
    OK = OK && __PSInsert(Buf, "-l", B);
  }
  // extension items: ids, the virtual container, the job's variables
  {
    std::string VarItems;
    if (J->Variables.NumItems > 0) {
      static thread_local char V[KPBS_VALUE_MAX];
      for (int Guard = 0; Guard < 4096; Guard++) {
        V[0] = '\0';
        if (KJobPBSExtractExtensionArg(KRMXAttr[kxaVariables], Buf, V, sizeof(V), TRUE) ==
                FAILURE ||
            V[0] == '\0')
          break;
        VarItems += std::string("x=") + KRMXAttr[kxaVariables] + "=" + V + ";";
      }
    }
    static thread_local char VC[KPBS_VALUE_MAX];
    VC[0] = '\0';
    KJobPBSExtractExtensionArg(KRMXAttr[kxaVC], Buf, VC, sizeof(VC), TRUE);
    if (J->SystemID != nullptr && J->SystemJID != nullptr && J->SRMJID != nullptr) {
      const std::string Ids = std::string("x=SID:") + J->SystemID + ";SJID:" + J->SystemJID +
                              ";SRMJID:" + J->SRMJID;
      OK = OK && __PSInsert(Buf, "-W", Ids.c_str());
    }
    if (VC[0] != '\0')
      OK = OK && __PSInsert(Buf, "-W", (std::string("x=") + KRMXAttr[kxaVC] + "=" + VC).c_str());
    if (J->Variables.NumItems > 0) {
      std::string Vars, Split;
      if (KRMXAttrToString(J, kxaVariables, Vars) == SUCCESS && !Vars.empty()) {
        KRMXAttrValListSplitKString(Split, kxaVariables, Vars.c_str());
        OK = OK && __PSInsert(Buf, "-W", ("x=" + Split).c_str());
      }
    }
    if (!VarItems.empty())
      OK = OK && __PSInsert(Buf, "-W", VarItems.c_str());
  }
  if (!bmisset(&J->IFlags, kjifWCNotSpecified) && !__PSHas(Buf, "-l", "walltime")) {
    snprintf(B, sizeof(B), "walltime=%ld", J->SpecWCLimit[0]);
    OK = OK && __PSInsert(Buf, "-l", B);
  }
  if (J->Env.Args != nullptr && J->Env.Args[0] != '\0') {
    __PSRemove(Buf, "-F");
    OK = OK && __PSInsert(Buf, "-F", J->Env.Args);
  }
  const struct { const char *Opt; const char *Path; } Paths[] = {{"-o", J->Env.Output},
                                                                 {"-e", J->Env.Error}};
  for (const auto &P : Paths) {
    if (P.Path == nullptr || P.Path[0] == '\0')
      continue;
    char Resolved[KMAX_LINE] = "";
    KJobResolveHome(J, P.Path, Resolved, sizeof(Resolved));
    __PSRemove(Buf, P.Opt);
    OK = OK && __PSInsert(Buf, P.Opt, (Resolved[0] != '\0') ? Resolved : P.Path);
  }
  // where the submit command runs
  {
    char IWD[KMAX_LINE] = "";
    KJobGetIWD(J, IWD, sizeof(IWD), TRUE);
    struct stat St{};
    const bool Local = !KSched.NoLocalUserEnv && !bmisset(&R->Flags, krmfFSIsRemote) &&
                       IWD[0] != '\0' && stat(IWD, &St) == 0 && S_ISDIR(St.st_mode);
    if (LocalIWD != nullptr)
      *LocalIWD = Local;
    if (!Local) {
      if (IWD[0] != '\0' && !__PSHas(Buf, "-d"))
        OK = OK && __PSInsert(Buf, "-d", IWD);
      if (IWD[0] != '\0' && R->Version > 240 && !__PSHas(Buf, "-w"))
        OK = OK && __PSInsert(Buf, "-w", IWD);
      for (const char *Opt : {"-o", "-e"}) {
        std::string Old;
        __PSGet(Buf, Opt, nullptr, &Old);
        __PSRemove(Buf, Opt);
        OK = OK && __PSInsert(Buf, Opt, __PSExplicitPath(Old, J->SubmitHost, IWD).c_str());
      }
    }
  }
  // node request
  if (!NewTask) {
    std::string Nodes;
    __PSGet(Buf, "-l", "nodes", &Nodes);
    const std::string Hosts = KNLHasNodes(&J->ReqHList) ? __PSMappedHosts(J, R) : "";
    if (Nodes.empty() && !bmisset(&J->Flags, kjfProcsSpecified)) {
      if (!__PSHas(Buf, "-l", "ncpus") && !__PSHas(Buf, "-l", "size") &&
          !__PSHas(Buf, "-l", "procs")) {
        if (!Hosts.empty())
          OK = OK && __PSInsert(Buf, "-l", ("nodes=" + Hosts).c_str());
        else if (__KPBSGetNodesValue(J, RQ, Tasks, B, sizeof(B)) == SUCCESS)
          OK = OK && __PSInsert(Buf, "-l", (std::string("nodes=") + B).c_str());
      }
    } else if (Nodes.empty()) {
      if (!__PSHas(Buf, "-l", "procs")) {
        if (!Hosts.empty()) {
          OK = OK && __PSInsert(Buf, "-l", ("nodes=" + Hosts).c_str());
        } else {
          snprintf(B, sizeof(B), "procs=%d", RQ->TaskCount);
          if (RQ->TasksPerNode > 0)
            snprintf(B + strlen(B), sizeof(B) - strlen(B), ",tpn=%d", RQ->TasksPerNode);
          OK = OK && __PSInsert(Buf, "-l", B);
        }
      }
    } else if (R->OMap != nullptr && !Hosts.empty()) {
      KJobRemovePBSDirective("-l", "nodes", Buf, nullptr, 0);
      OK = OK && __PSInsert(Buf, "-l", ("nodes=" + Hosts).c_str());
    }
  }
  if (J->NotifyAddress != nullptr && J->NotifyAddress[0] != '\0' && !__PSHas(Buf, "-M"))
    OK = OK && __PSInsert(Buf, "-M", J->NotifyAddress);
  if (J->Credential.A != nullptr && strcmp(J->Credential.A->Name, "[NONE]") != 0) {
    __PSRemove(Buf, "-A");
    OK = OK && __PSInsert(Buf, "-A", J->Credential.A->Name);
  }
  if (bmisset(&R->Flags, krmfMigrateAllJobAttributes)) {
    char PAL[KMAX_LINE] = "";
    KPALToString(&J->SpecPAL, ":", PAL);
    if (PAL[0] != '\0' && strcmp(PAL, "[NONE]") != 0)
      OK = OK && __PSInsert(Buf, "-l", (std::string("partition=") + PAL).c_str());
    const std::string F = __PSFeatures(&RQ0->ReqFBM);
    if (!F.empty())
      OK = OK && __PSInsert(Buf, "-l", ("feature=" + F).c_str());
  }
  if (RQ0->CPUClock.HasValue()) {
    KJobRemovePBSDirective("-l", "cpuclock", Buf, nullptr, 0);
    OK = OK && __PSInsert(Buf, "-l", RQ0->CPUClock.ToString(false).c_str());
  }
  if (RQ0->NAccessPolicy == knacSingleJob)
    OK = OK && __PSInsert(Buf, "-n", nullptr);
  if (!OK) {
    __PSMsg(EMsg, "job script cannot be adjusted - directive does not fit or holds a line break");
    return FAILURE;
  }
  return SUCCESS;
}

// -- by script and submit command

// Text quoted for /bin/sh: one single-quoted word.
static std::string __PSShQuote(const char *S)
{
  std::string Out = "'";
  for (const char *P = S; *P != '\0'; P++) {
    if (*P == '\'')
      Out += "'\\''";
    else
      Out += *P;
  }
  return Out + "'";
}

// Builds the job script of J for R into Script. FAILURE with EMsg and *SC.
static int __KPBSBuildScript(kjob_t *J, krm_t *R, kreq_t *RQ, int Tasks, std::string *Script,
                             char *EMsg, KStatusCodeEnum *SC)
{
  char Shell[KMAX_LINE] = "#!/bin/sh";
  if (J->RMSubmitString != nullptr)
    KURMScriptExtractShell(J->RMSubmitString, Shell);
  *Script = std::string(Shell) + "\n# Kuvo-PBS staging file\n";
  std::string Dirs;
  char IWD[KMAX_LINE] = "";
  KJobGetIWD(J, IWD, sizeof(IWD), TRUE);
  if (KPBSBuildSubmitAttrs(J, R, RQ, Tasks, nullptr, &Dirs, nullptr) == FAILURE) {
    __PSMsg(EMsg, "job attribute value holds a line break");
    *SC = kscBadParam;
    return FAILURE;
  }
  *Script += Dirs;
  // the extension directive: ids, reservation, QoS, flags
  std::string X;
  auto Item = [&X](const std::string &T) { X += (X.empty() ? "" : ";") + T; };
  if (J->SystemID != nullptr)
    Item(std::string("SID:") + J->SystemID);
  if (J->SystemJID != nullptr)
    Item(std::string("SJID:") + J->SystemJID);
  if (J->SRMJID != nullptr)
    Item(std::string("SRMJID:") + J->SRMJID);
  if (bmisset(&J->Flags, kjfAdvRsv))
    Item(std::string("ADVRES:") + ((J->ReqRID != nullptr) ? J->ReqRID : "ALL"));
  if (J->QOSRequested != nullptr)
    Item(std::string("QOS:") + J->QOSRequested->Name);
  // Each real trigger travels as one item; a trigger that cannot be rendered, or whose text
  // would split the item list, fails the submission rather than being lost.
  for (int I = 0; J->Triggers != nullptr && I < J->Triggers->NumItems; I++) {
    const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(J->Triggers, I));
    if (T == nullptr || KTrigIsReal(T) == FALSE)
      continue;
    char TB[KMAX_LINE * 4];
    if (KTrigDirToAVString(T, '&', TB, sizeof(TB)) == FAILURE ||
        strpbrk(TB, ";\r\n") != nullptr) {
      __PSMsg(EMsg, "job trigger cannot be passed to the resource manager");
      *SC = kscBadParam;
      return FAILURE;
    }
    Item(std::string("trig:") + TB);
  }
  if (bmisset(&J->SpecFlags, kjfPreemptee))
    Item("FLAGS:PREEMPTEE");
  if (bmisset(&J->IFlags, kjifEnvRequested))
    Item("ENVREQUESTED:TRUE");
  if (!X.empty()) {
    if (X.find_first_of("\r\n") != std::string::npos) {
      __PSMsg(EMsg, "job attribute value holds a line break");
      *SC = kscBadParam;
      return FAILURE;
    }
    *Script += "#PBS -W x=" + X + "\n";
  }
  if (J->RMSubmitString != nullptr && J->RMSubmitString[0] != '\0') {
    static thread_local kuscratch_t<char[65536]> BodyBox;
    char (&Body)[65536] = BodyBox.Get();
    KURMScriptFilter(J->RMSubmitString, J->RMSubmitType, Body, sizeof(Body));
    *Script += std::string("\n") + Body;
    return SUCCESS;
  }
  std::string Line;
  if (J->Env.Input != nullptr && J->Env.Input[0] != '\0')
    Line = "cat " + __PSShQuote(J->Env.Input) + " | ";
  char Cmd[KMAX_LINE] = "";
  KJobGetCmd(J, Cmd, sizeof(Cmd));
  if (Cmd[0] == '\0') {
    __PSMsg(EMsg, "internal error: no cmd");
    *SC = kscBadParam;
    return FAILURE;
  }
  if (access(Cmd, F_OK) != 0) {
    char M[KMAX_LINE];
    snprintf(M, sizeof(M), "internal error: cmd '%s' does not exist", Cmd);
    __PSMsg(EMsg, M);
    *SC = kscBadParam;
    return FAILURE;
  }
  Line += __PSShQuote(Cmd);
  if (J->Env.Args != nullptr && J->Env.Args[0] != '\0')
    Line += " " + __PSShQuote(J->Env.Args);
  *Script += Line + "\n";
  KLOG(7, fPBS, klTRACE1, "submit job command buffer created: '%s'\n", Script->c_str());
  return SUCCESS;
}

// The text after the "#PBS" of every directive line of Script, each preceded by a blank.
static std::string __PSDirectiveText(const char *Script)
{
  std::string Out;
  for (const char *L = Script; L != nullptr && *L != '\0';) {
    const char *E = strchr(L, '\n');
    const size_t Len = (E != nullptr) ? static_cast<size_t>(E - L) : strlen(L);
    if (Len >= 4 && strncasecmp(L, "#PBS", 4) == 0)
      Out.append(L + 4, Len - 4);
    L = (E != nullptr) ? E + 1 : nullptr;
  }
  return Out;
}

int __KPBSCmdFileToArgs(kjob_t *J, krm_t *R, const char *SubmitCmd, const char *Script,
                        char *Out, int Size, char *EMsg)
{
  if (J == nullptr || R == nullptr || SubmitCmd == nullptr || Script == nullptr || Out == nullptr)
    return FAILURE;
  char Cmd[KMAX_LINE] = "";
  if (SubmitCmd[0] == '/') {
    KUStrCpy(Cmd, SubmitCmd, sizeof(Cmd));
  } else if (KFUGetFullPath(SubmitCmd, KUGetPathList(), R->PBS.SBinDir.c_str(), nullptr, TRUE,
                            Cmd, sizeof(Cmd)) == FAILURE) {
    const int E = errno;
    KLOG(3, fPBS, klALERT, "exec '%s' cannot be located or is not executable (errno: %d '%s')\n",
         SubmitCmd, E, strerror(E));
    char M[KMAX_LINE];
    snprintf(M, sizeof(M), "exec '%s' cannot be located or is not executable", SubmitCmd);
    __PSMsg(EMsg, M);
    return FAILURE;
  }
  std::string Line = Cmd + __PSDirectiveText(Script);
  char Path[KMAX_LINE] = "";
  KJobGetCmd(J, Path, sizeof(Path));
  if (R->Version > 240 && Path[0] != '\0') {
    // the command and its arguments are single words of the shell that runs this line
    Line += " " + __PSShQuote(Path);
    if (J->Env.Args != nullptr && J->Env.Args[0] != '\0')
      Line += " " + __PSShQuote(J->Env.Args);
  }
  if (static_cast<int>(Line.size()) >= Size) {
    __PSMsg(EMsg, "interactive command line too long");
    return FAILURE;
  }
  KUStrCpy(Out, Line.c_str(), Size);
  return SUCCESS;
}

// The edits that follow either script source: stage-in, partition, node-set count, exact node
// request, dependencies and proxy submission. false when an insert does not fit.
static bool __PSFinishScript(kjob_t *J, krm_t *R, kreq_t *RQ, int Tasks, char *Buf, bool Proxy)
{
  bool OK = true;
  static thread_local char V[KPBS_VALUE_MAX];
  char Cmd[KMAX_LINE] = "";
  KJobGetCmd(J, Cmd, sizeof(Cmd));
  if (bmisset(&J->IFlags, kjifStageInExec) && Cmd[0] != '\0') {
    const std::string S = std::string("stagein=") + Cmd + "@" + KSched.ServerHost + ":" + Cmd;
    OK = OK && __PSInsert(Buf, "-W", S.c_str());
  }
  V[0] = '\0';
  KJobRemovePBSDirective(nullptr, "partition", Buf, V, sizeof(V));
  if (V[0] != '\0')
    OK = OK && __PSInsert(Buf, "-l", (std::string("partition=") + V).c_str());
  if (bmisset(&J->Flags, kjfInteractive))
    return OK; // the command line is composed from the directives as they stand
  KJobRemovePBSDirective("-l", "nodesetcount", Buf, nullptr, 0);
  if (J->NewTaskDefinition != 1 && KSched.GP != nullptr &&
      bmisset(&KSched.GP->JobNodeMatchBM, knmpExactNodeMatch)) {
    std::string Nodes;
    __PSGet(Buf, "-l", "nodes", &Nodes, true);
    if (!Nodes.empty()) {
      char NV[KMAX_LINE] = "";
      if (KUIsNum(Nodes.c_str()) == TRUE && Nodes.find(":gpus=") == std::string::npos &&
          J->Req[1] == nullptr && __KPBSGetNodesValue(J, RQ, Tasks, NV, sizeof(NV)) == SUCCESS)
        Nodes = NV;
      OK = OK && __PSInsert(Buf, "-l", ("nodes=" + Nodes).c_str());
    }
  }
  // the job's own dependencies replace whatever the script names
  for (int Guard = 0; Guard < 64; Guard++) {
    V[0] = '\0';
    KJobRemovePBSDirective(nullptr, "depend", Buf, V, sizeof(V));
    if (V[0] == '\0')
      break;
  }
  const std::string Dep = __PSDepend(J);
  if (!Dep.empty())
    OK = OK && __PSInsert(Buf, "-l", ("depend=" + Dep).c_str());
  if (Proxy) {
    const std::string UG =
      std::string((J->Credential.U != nullptr) ? J->Credential.U->Name : "") + ":" +
      ((J->Credential.G != nullptr) ? J->Credential.G->Name : "");
    OK = OK && __PSInsert(Buf, "-P", UG.c_str());
    if (R->SyncJobID) {
      const std::string ID =
        isdigit(static_cast<unsigned char>(J->Name[0])) ? std::string(J->Name) : __PSSyncJobID(J);
      OK = OK && __PSInsert(Buf, "-J", ID.c_str());
    }
  }
  return OK;
}

int KPBSJobSubmit(const char *Description, krm_t *R, kjob_t **JP, kbitmap_t *, char *JobID,
                  char *EMsg, KStatusCodeEnum *SC)
{
  KStatusCodeEnum LSC = kscNoError;
  if (SC == nullptr)
    SC = &LSC;
  *SC = kscNoError;
  if (JobID != nullptr)
    JobID[0] = '\0';
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JP == nullptr || *JP == nullptr || R == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    __PSMsg(EMsg, "internal error: bad job pointer");
    *SC = kscBadParam;
    return FAILURE;
  }
  kjob_t *J = *JP;
  if (KSched.RavlenUseAPISubmit && !bmisset(&J->Flags, kjfInteractive) &&
      bmisset(&R->Flags, krmfProxyJobSubmission))
    return KPBSJobSubmitAPI(R, J, JobID, EMsg, SC);
  kreq_t *RQ = nullptr;
  const int Tasks = __KPBSCountRMTasks(J, R, &RQ);
  if (RQ == nullptr) {
    KLOGEVENT(KWM_MISSING_JOB_REQUIREMENTS, J->Name);
    __PSMsg(EMsg, "internal error: corrupt job");
    *SC = kscBadParam;
    return FAILURE;
  }
  std::vector<char> Buf(KPBS_CMDBUF_SIZE, '\0');
  const char *Given = Description;
  if (Given == nullptr && J->RMSubmitString != nullptr && J->RMSubmitType == krmtPBS &&
      !(J->Req[1] != nullptr && bmisset(&J->Flags, kjfCoAlloc)))
    Given = J->RMSubmitString;
  bool LocalIWD = true; // a built script always runs in the job's working directory
  if (Given != nullptr) {
    if (strlen(Given) >= KPBS_CMDBUF_SIZE) {
      __PSMsg(EMsg, "job script too long");
      *SC = kscBadParam;
      return FAILURE;
    }
    memcpy(Buf.data(), Given, strlen(Given));
    if (__KPBSAdjustScript(J, R, RQ, Tasks, Buf.data(), EMsg, &LocalIWD) == FAILURE) {
      *SC = kscBadParam;
      return FAILURE;
    }
  } else {
    std::string Built;
    if (__KPBSBuildScript(J, R, RQ, Tasks, &Built, EMsg, SC) == FAILURE)
      return FAILURE;
    if (Built.size() >= KPBS_CMDBUF_SIZE) {
      __PSMsg(EMsg, "job script too long");
      *SC = kscBadParam;
      return FAILURE;
    }
    memcpy(Buf.data(), Built.data(), Built.size());
  }
  const bool Proxy = bmisset(&R->Flags, krmfProxyJobSubmission);
  if (Proxy && KPBSIsRMProxySubmitCompatible(R->Version, EMsg) == FAILURE) {
    return FAILURE;
  }
  if (!__PSFinishScript(J, R, RQ, Tasks, Buf.data(), Proxy)) {
    __PSMsg(EMsg, "job script cannot be adjusted - directive does not fit or holds a line break");
    *SC = kscBadParam;
    return FAILURE;
  }
  const std::string SubmitCmd = (R->SubmitCmd != nullptr && R->SubmitCmd[0] != '\0')
                                    ? R->SubmitCmd
                                    : KPBS_DEFAULT_SUBMITCMD;
  if (bmisset(&J->Flags, kjfInteractive)) {
    // Nothing is run: the command line is kept for the interactive client.
    std::vector<char> Line(65536, '\0');
    if (__KPBSCmdFileToArgs(J, R, SubmitCmd.c_str(), Buf.data(), Line.data(),
                            static_cast<int>(Line.size()), EMsg) == FAILURE)
      return FAILURE;
    KJobSetText(J, J->RMSubmitString, Line.data());
    KLOG(7, fPBS, klTRACE1, "interactive cmdline: '%s'\n", Line.data());
    return SUCCESS;
  }
  // The spool directory must take a private file; it is not kept.
  {
    char Spool[KMAX_LINE] = "";
    KUGetSchedSpoolDir(Spool, sizeof(Spool));
    std::string T = std::string(Spool) + "/kuvo.job.XXXXXX";
    const int FD = mkostemp(T.data(), O_CLOEXEC);
    if (FD < 0) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE,
                 "cannot create temp file in spool directory '%s' (errno: %d, '%s')", Spool,
                 errno, strerror(errno));
      *SC = kscNoFile;
      return FAILURE;
    }
    close(FD);
    unlink(T.c_str());
  }
  if (J->Env.BaseEnv != nullptr && !KSched.JobRemoveEnvVarList.empty())
    KJobRemoveEnvVarList(J, KSched.JobRemoveEnvVarList.c_str());
  const std::string Script = Buf.data();
  char IWD[KMAX_LINE] = "";
  KJobGetIWD(J, IWD, sizeof(IWD), TRUE);
  struct stat St{};
  if (!LocalIWD || IWD[0] == '\0' || stat(IWD, &St) != 0 || !S_ISDIR(St.st_mode))
    KUGetSchedSpoolDir(IWD, sizeof(IWD));
  KLOG(7, fPBS, klTRACE1, "submitting script as user %s%s with command '%s' - script: '%.1023s'\n",
       (J->Credential.U != nullptr) ? J->Credential.U->Name : "", Proxy ? " by proxy" : "",
       SubmitCmd.c_str(), Script.c_str());
  KLOG(9, fPBS, klTRACE1, "full script: %s\n", Script.c_str());
  // A proxy submission runs with the scheduler's own identity and names the user with "-P".
  const int UID =
    (!Proxy && J->Credential.U != nullptr) ? static_cast<int>(J->Credential.U->OID) : -1;
  const int GID =
    (!Proxy && J->Credential.G != nullptr) ? static_cast<int>(J->Credential.G->OID) : -1;
  auto X = std::make_shared<__kpbssubmitx_t>();
  X->How = __kpbssubmitx_t::ByCommand;
  X->JobName = J->Name;
  X->SubmitCmd = SubmitCmd;
  X->UID = (getuid() == 0) ? UID : -1;
  X->GID = (getuid() == 0) ? GID : -1;
  X->IWD = IWD;
  X->HasEnv = J->Env.BaseEnv != nullptr;
  X->Env = X->HasEnv ? J->Env.BaseEnv : "";
  X->Script = Script;
  const bool InTable = __PSInTable(J);
  const int Result = __PSExchange(R, X, EMsg, SC);
  if (X->SD >= 0)
    KPBSActionConnectionDone(R, X->SD, X->HasID ? 0 : -1, X->Errno);
  if (Result == FAILURE)
    return FAILURE;
  if (!__PSJobStays(J, InTable, *X, EMsg, SC))
    return FAILURE;
  // A job list asked for before this submission does not know the job: it must not end it.
  KJobStampState(J);
  if (X->SpawnRC == FAILURE || X->ExitCode > 0) {
    const std::string &E = X->Err, &O = X->Out;
    std::string M = !E.empty() ? E : (!O.empty() ? O : (X->SEMsg[0] != '\0' ? X->SEMsg : ""));
    while (!M.empty() && isspace(static_cast<unsigned char>(M.back())))
      M.pop_back();
    if (M == "cannot set GID") {
      __PSMsg(EMsg, "cannot launch command - no permission to change UID");
      *SC = kscNoAuth;
      return FAILURE;
    }
    if (M.find("qsub") != std::string::npos && M.find("Unauthorized") != std::string::npos)
      M += std::string(" - user=") +
           ((J->Credential.U != nullptr) ? J->Credential.U->Name : "") + " group=" +
           ((J->Credential.G != nullptr) ? J->Credential.G->Name : "");
    __PSMsg(EMsg, M.empty() ? "Unknown failure" : M.c_str());
    *SC = kscSysFailure;
    return FAILURE;
  }
  if (!X->HasID) {
    KLOG(3, fPBS, klALERT, "no job ID detected\n");
    if (EMsg != nullptr && EMsg[0] == '\0')
      __PSMsg(EMsg, "unknown failure - no job ID detected");
    *SC = kscSysFailure;
    return FAILURE;
  }
  if (JobID != nullptr)
    KUStrCpy(JobID, X->ID.c_str(), KMAX_NAME);
  KLOGEVENT(KWM_JOB_SUBMIT, X->ID.c_str(), "");
  return SUCCESS;
}
