// SLURM job submission: the client (sbatch, srun or salloc) chosen by version and job kind,
// the job's script in a private spool file, the client's argument vector built from the
// job, its comment and environment, the client run as a child, and the new job's id read
// from its answer. An interactive job gets its command line stored instead.
//
// Every option and every value is one word of the client's argument vector, so no job value
// (name, comment, paths, dependencies, account) can add an option. Script (0500) and
// environment file (0600, the job's owner) are made with mkstemp and removed on every path.
#include "KWiki.h"
#include "KSchedPath.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KJRMX.h"
#include "KJobDependText.h"
#include "KJobEnv.h"
#include "KJobNodeMeasure.h"
#include "KJobPath.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KSNL.h"
#include "KString.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KWIKI_RS '\x1e' // record separator of environment strings

namespace {
// Files of one submission, removed whatever happens.
struct __kwikisubmitfiles_t {
  std::string Script, EnvFile;
  ~__kwikisubmitfiles_t()
  {
    if (!Script.empty())
      unlink(Script.c_str());
    if (!EnvFile.empty())
      unlink(EnvFile.c_str());
  }
};
} // namespace

static int __KWikiSubmitFail(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
static int __KWikiSubmitFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Ap;
    va_start(Ap, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Ap);
    va_end(Ap);
  }
  return FAILURE;
}

// Finds the SLURM client Name into Found (FoundSize bytes): the manager's configured command
// directory first, since that is where the administrator said the tools are, then the
// scheduler's path list. An absolute Name is taken as it is. FAILURE when none is executable.
static int __KWikiFindClient(const krm_t *R, const char *Name, char *Found, int FoundSize)
{
  if (!R->Wiki.SBinDir.empty() && Name[0] != '/') {
    char *NoPath[] = {nullptr};
    if (KFUGetFullPath(Name, NoPath, R->Wiki.SBinDir.c_str(), nullptr, TRUE, Found, FoundSize) ==
        SUCCESS)
      return SUCCESS;
  }
  return KFUGetFullPath(Name, KSched.PathList, nullptr, nullptr, TRUE, Found, FoundSize);
}

static std::string __KWikiBaseName(const std::string &Path)
{
  const size_t Slash = Path.rfind('/');
  return (Slash == std::string::npos) ? Path : Path.substr(Slash + 1);
}

// Path with its last component replaced by Name.
static std::string __KWikiReplaceBase(const std::string &Path, const char *Name)
{
  const size_t Slash = Path.rfind('/');
  return (Slash == std::string::npos) ? std::string(Name) : Path.substr(0, Slash + 1) + Name;
}

// The scheduler's variables of J when J asked for them (records separated by 0x1e).
int __GetKuvoEnvVars(const kjob_t *J, std::string &EnvBuf, char *EMsg)
{
  if (J == nullptr) {
    KLOG(1, fWIKI, klALERT, "null J when retrieving KUVO_* environment\n");
    return FAILURE;
  }
  if (!bmisset(&J->IFlags, kjifEnvRequested))
    return SUCCESS;
  if (!EnvBuf.empty())
    EnvBuf += KWIKI_RS;
  std::string Vars;
  if (KJobGetEnvVars(J, KWIKI_RS, Vars) == FAILURE) {
    KLOG(3, fWIKI, klWARNING, "failed getting job's kuvo environment variables\n");
    KUStrCpy(EMsg, "failed getting job's kuvo environment variables", KMAX_LINE);
    return FAILURE;
  }
  // The variables come each followed by a separator; the last one is not needed.
  while (!Vars.empty() && Vars.back() == KWIKI_RS)
    Vars.pop_back();
  EnvBuf += Vars;
  KLOG(7, fWIKI, klTRACE3, "retrieved job's kuvo env variable list: %s\n", Vars);
  return SUCCESS;
}

// The environment of J for the client (records separated by 0x1e).
void __BuildJobEnv(const kjob_t *J, const krm_t *R, std::string &EnvBuf)
{
  auto Add = [&EnvBuf](const std::string &Rec) {
    if (!EnvBuf.empty())
      EnvBuf += KWIKI_RS;
    EnvBuf += Rec;
  };
  if (J->Env.BaseEnv != nullptr && J->Env.BaseEnv[0] != '\0')
    Add(J->Env.BaseEnv.c_str());
  if (J->Env.IncrEnv != nullptr && J->Env.IncrEnv[0] != '\0')
    Add(J->Env.IncrEnv);
  if (!R->ConfigFile.empty() && !bmisset(&J->Flags, kjfInteractive))
    Add("SLURM_CONF=" + R->ConfigFile);
  if (J->Env.SubmitDir != nullptr && J->Env.SubmitDir[0] != '\0')
    Add(std::string("SLURM_SUBMIT_DIR=") + J->Env.SubmitDir);
  __GetKuvoEnvVars(J, EnvBuf, nullptr);
}

// Writes the environment file of J (records each followed by a NUL byte) into the spool
// directory; EnvFile gets its name.
int __WriteEnvToFile(const kjob_t *J, const char *EnvBuf, char *EnvFile, int EnvFileSize, char *EMsg)
{
  if (J == nullptr || J->Credential.U == nullptr || J->Credential.G == nullptr ||
      EnvBuf == nullptr || EnvFile == nullptr) {
    KLOG(1, fWIKI, klALERT, "invalid arguments when writing env to file\n");
    return FAILURE;
  }
  if (EnvBuf[0] == '\0')
    return FAILURE;
  char Spool[KMAX_LINE] = "";
  KUGetSchedSpoolDir(Spool, sizeof(Spool));
  if (snprintf(EnvFile, static_cast<size_t>(EnvFileSize), "%s/%s", Spool, "kuvo.env.XXXXXX") >=
      EnvFileSize)
    return FAILURE;
  const int FD = mkostemp(EnvFile, O_CLOEXEC);
  if (FD < 0) {
    const int E = errno;
    __KWikiSubmitFail(EMsg, "cannot create temp env file '%s' (errno: %d, '%s')", EnvFile, E, strerror(E));
    EnvFile[0] = '\0';
    return FAILURE;
  }
  fchmod(FD, 0600);
  const int RC = fchown(FD, static_cast<uid_t>(J->Credential.U->OID), static_cast<gid_t>(J->Credential.G->OID));
  if (RC != 0)
    KLOG(9, fWIKI, klDEBUG, "chown returned %d\n", RC);
  std::string Out;
  const char *P = EnvBuf;
  while (*P != '\0') {
    const char *E = strchr(P, KWIKI_RS);
    const size_t Len = (E != nullptr) ? static_cast<size_t>(E - P) : strlen(P);
    if (Len > 0) {
      Out.append(P, Len);
      Out += '\0';
    }
    P += Len;
    if (*P == KWIKI_RS)
      P++;
  }
  const bool Written = KUWriteAllNoSigPipe(FD, Out.data(), Out.size()) == SUCCESS;
  KLOG(9, fWIKI, klDEBUG, "write returned %ld\n", Written ? static_cast<long>(Out.size()) : -1L);
  close(FD);
  return Written ? SUCCESS : FAILURE;
}

// The comment of J: its extension attributes and scheduler-side items, "?"-separated.
static std::string __KWikiBuildComment(const kjob_t *J)
{
  std::string Comment;
  kbitmap_t BM = J->RMXSetAttrs;
  bmunset(&BM, kxaDependency);
  bmunset(&BM, kxaExcludeNodes);
  std::string X;
  if (!bmisclear(&BM))
    KRMXToString(J, X, &BM);
  while (!X.empty() && X.back() == ';')
    X.pop_back();
  for (char &C : X)
    if (C == ';')
      C = '?';
  Comment = X;
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr && X.find("feature") == std::string::npos && !bmisclear(&RQ->ReqFBM)) {
    std::string Features;
    KNodeFeaturesToString((RQ->ReqFMode == kclOR) ? '|' : ':', &RQ->ReqFBM, Features);
    if (!Features.empty())
      KStringInsertArg(Comment, "feature", Features.c_str(), ":", "?");
  }
  if (KSched.JobMigratePolicy == kjmpImmediate && J->Env.UMask != 0)
    KStringInsertArg(Comment, "UMASK", std::to_string(J->Env.UMask % 10000).c_str(), ":", "?");
  const bool Interactive = bmisset(&J->Flags, kjfInteractive);
  const bool HasSJID = (J->SystemJID != nullptr && J->SystemJID[0] != '\0');
  if (!Interactive || (HasSJID && (bmisset(&J->Flags, kjfUseKuvoJobID) || KSched.UseKuvoJobID == TRUE))) {
    if (HasSJID) {
      KStringInsertArg(Comment, "SJID", J->SystemJID, ":", "?");
      if (J->SystemID != nullptr && J->SystemID[0] != '\0')
        KStringInsertArg(Comment, "SID", J->SystemID, ":", "?");
    } else if (!bmisset(&J->IFlags, kjifUseDRMJobID)) {
      KStringInsertArg(Comment, "SJID", J->Name, ":", "?");
      KStringInsertArg(Comment, "SID", "kuvo", ":", "?");
    }
  }
  if (J->ResFailPolicy != karfNONE)
    KStringInsertArg(Comment, "RESFAILPOLICY", KARFPolicy[J->ResFailPolicy], ":", "?");
  if (bmisset(&J->Flags, kjfAdvRsv))
    KStringInsertArg(Comment, "ADVRES", (J->ReqRID != nullptr) ? J->ReqRID : "ALL", ":", "?");
  const kqos_t *Q = (J->QOSRequested != nullptr) ? J->QOSRequested : J->Credential.Q;
  if (Q != nullptr && Q->Name[0] != '\0')
    KStringInsertArg(Comment, "QOS", Q->Name, ":", "?");
  if (bmisset(&J->SpecFlags, kjfPreemptee))
    KStringInsertArg(Comment, "FLAGS", "PREEMPTEE", ":", "?");
  if (RQ != nullptr && RQ->DRes.GenericRes.sum > 0) {
    std::string GRes;
    for (int I = 1; I < KGRes.Size && I < KSched.M[kxoxGRes]; I++) {
      if (KGRes.Name[I] == nullptr || KGRes.Name[I][0] == '\0')
        break;
      const int Count = KSNLGetIndexCount(&RQ->DRes.GenericRes, I);
      if (Count == 0)
        continue;
      if (!GRes.empty())
        GRes += '%';
      GRes += std::string(KGRes.Name[I]) + ":" + std::to_string(Count);
    }
    if (!GRes.empty())
      KStringInsertArg(Comment, "gres", GRes.c_str(), "=", "?");
  }
  return Comment;
}

// An output or error path of J as the client gets it.
// A job path with a leading "$HOME" replaced by the owner's home directory; the path as given
// when it cannot be resolved.
static std::string __KWikiHomePath(const kjob_t *J, const char *Path)
{
  char Buf[4096];
  if (KJobResolveHome(J, Path, Buf, sizeof(Buf)) == SUCCESS)
    return Buf;
  return Path;
}

static std::string __KWikiOutPath(const kjob_t *J, const char *Path, const char *IWD, const char *Suffix)
{
  std::string Out = __KWikiHomePath(J, Path);
  if (KSched.RelToAbsPaths == TRUE && !Out.empty() && Out[0] != '/' && IWD != nullptr && IWD[0] != '\0') {
    std::string Dir = IWD;
    if (Dir.back() != '/')
      Dir += '/';
    Out = Dir + Out;
  }
  if (!Out.empty() && Out.back() == '/')
    Out += std::string((J->AName != nullptr && J->AName[0] != '\0') ? J->AName : J->Name) + Suffix;
  return Out;
}

// Node and task options of the argument vector.
static void __KWikiNodeOptions(const kjob_t *J, std::vector<std::string> &A)
{
  const kreq_t *RQ = J->Req[0];
  KNodeAccessPolicyEnum NAPolicy = knacNONE;
  KJobGetNAPolicy(J, RQ, &KPar[0], nullptr, &NAPolicy);
  const bool Shared = (NAPolicy == knacNONE || NAPolicy == knacShared || NAPolicy == knacSharedOnly);
  const bool Exact = bmisset(&KPar[0].JobNodeMatchBM, knmpExactNodeMatch);
  const bool ProcsSpecified = bmisset(&J->Flags, kjfProcsSpecified);
  const int NC = J->Request.NC, TC = J->Request.TC, TTC = J->TotalTaskCount;
  const int TPN = (RQ != nullptr) ? RQ->TasksPerNode : 0;
  KLOG(7, fWIKI, klTRACE3, "job '%s' NC %d, TC %d, TPN %d, TTC %d, NAPolicy '%s', Exact Node Match '%s'\n",
       J->Name, NC, TC, TPN, TTC, Shared ? "shared" : "not shared", Exact ? "set" : "not set");
  auto N = [](long V) { return std::to_string(V); };
  if (Shared) {
    if (Exact && !ProcsSpecified && NC > 0) {
      if (TTC > 0)
        A.insert(A.end(), {"-N", N(NC), "-n", N(TTC)});
      else if (TPN == 0)
        A.insert(A.end(), {"-N", N(NC)});
      else
        A.insert(A.end(), {"-N", N(NC) + "-" + N(NC), "-n", N(TC)});
    } else if (TTC > 0) {
      A.insert(A.end(), {"-N", "1", "-n", N(TTC)});
    } else {
      A.insert(A.end(), {"-n", N(TC)});
    }
    return;
  }
  if (Exact && !ProcsSpecified) {
    if (NC > 0) {
      A.insert(A.end(), {"-N", N(NC) + "-" + N(NC)});
      if (TTC != 0)
        A.insert(A.end(), {"-n", N(TTC)});
      else if (TPN > 0 && TC > 0)
        A.push_back("--ntasks-per-node=" + N(TPN));
      else if (KSched.JobMigratePolicy == kjmpImmediate)
        A.push_back("--ntasks-per-node=1");
    } else if (KNLHasNodes(&J->ReqHList)) {
      A.insert(A.end(), {"-N", N((TPN > 0) ? TC / TPN : TC)});
    } else {
      const int PPN = KPar[0].MaxPPN;
      A.insert(A.end(), {"-N", N((TPN > 1) ? TC / TPN : (PPN > 0) ? TC / PPN : TC)});
    }
    return;
  }
  A.insert(A.end(), {"-n", N(TC)});
}

// Quotes Word for a POSIX shell's word split: the stored line splits into exactly the words.
static std::string __KWikiShellQuote(const std::string &Word)
{
  std::string Out = "'";
  for (char C : Word) {
    if (C == '\'')
      Out += "'\\''";
    else
      Out += C;
  }
  return Out + "'";
}

int KWikiJobSubmit(const char *SubmitString, krm_t *R, kjob_t **JP, kbitmap_t *, char *JobID,
                   char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fWIKI, klTRACE1, "%s(SubmitString,%s,%s,FlagBM,JobID,EMsg,SC)\n", __func__,
       (R != nullptr) ? R->Name : "NULL", (JP != nullptr && *JP != nullptr) ? (*JP)->Name : "NULL");
  (void)SubmitString;
  if (JobID != nullptr)
    JobID[0] = '\0';
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (JP == nullptr || *JP == nullptr || R == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  const bool Interactive = bmisset(&J->Flags, kjfInteractive);
  const int V = R->Version;
  const std::string Configured = (R->SubmitCmd != nullptr) ? R->SubmitCmd : "";

  // 1. client
  std::string Client;
  bool Batch = false, Alloc = false;
  std::string PTY;
  if (!Interactive && V > 10200) {
    if (V >= 10300 && (Configured == "srun" || __KWikiBaseName(Configured) == "srun"))
      return __KWikiSubmitFail(EMsg,
                               "use sbatch instead of srun for slurm version 1.3.x - modify submit cmd '%s' in kuvo.cfg",
                               Configured.c_str());
    Client = Configured.empty() ? "sbatch" : Configured;
    Batch = Client.find("sbatch") != std::string::npos;
  } else if (Interactive && V >= 10225) {
    Client = Configured.empty() ? "salloc" : Configured;
    if (Client == "srun" || Client == "sbatch") {
      Client = "salloc";
      Alloc = true;
    } else if (__KWikiBaseName(Client) == "srun" || __KWikiBaseName(Client) == "sbatch") {
      Client = __KWikiReplaceBase(Client, "salloc");
      Alloc = true;
    } else {
      Alloc = Client.find("salloc") != std::string::npos;
    }
    if (R->PTYString != nullptr && strcasecmp(R->PTYString, "$salloc") == 0) {
      PTY.clear();
    } else if (R->PTYString != nullptr) {
      PTY = R->PTYString;
    } else {
      std::string SrunText = Client;
      if (SrunText.size() >= 6 && SrunText.compare(SrunText.size() - 6, 6, "salloc") == 0)
        SrunText.resize(SrunText.size() - 6);
      SrunText += "srun";
      char Found[KMAX_LINE] = "";
      if (__KWikiFindClient(R, SrunText.c_str(), Found, sizeof(Found)) == FAILURE)
        return __KWikiSubmitFail(EMsg, "cannot locate path to srun for interactive jobs '%s'", SrunText.c_str());
      PTY = std::string(Found) + " -n " + std::to_string(J->Request.TC) + " --pty ";
    }
  } else {
    Client = Configured.empty() ? "srun" : Configured;
  }

  // 2. success token
  std::string Token;
  const std::string Base = __KWikiBaseName(Client);
  if (V >= 20100)
    Token = "Submitted batch job";
  else if (V >= 10300)
    Token = Base + ": Submitted batch job";
  else
    Token = Base + ": jobid";

  // 3. client path and working directory
  char ClientPath[KMAX_LINE] = "";
  if (__KWikiFindClient(R, Client.c_str(), ClientPath, sizeof(ClientPath)) == FAILURE)
    return __KWikiSubmitFail(EMsg, "cannot locate path to submit client '%s'", Client.c_str());
  char IWD[KMAX_LINE] = "";
  KJobGetIWD(J, IWD, sizeof(IWD), TRUE);

  // 4. script file
  __kwikisubmitfiles_t Files;
  bool TcshFast = false;
  if (!Interactive && J->RMSubmitString != nullptr && J->RMSubmitString[0] != '\0') {
    char Spool[KMAX_LINE] = "";
    KUGetSchedSpoolDir(Spool, sizeof(Spool));
    std::string Name = std::string(Spool) + "/kuvo.job.XXXXXX";
    const int FD = mkostemp(Name.data(), O_CLOEXEC);
    if (FD < 0) {
      const int E = errno;
      return __KWikiSubmitFail(EMsg, "cannot create temp file in spool directory '%s' (errno: %d, '%s')",
                               Spool, E, strerror(E));
    }
    Files.Script = Name;
    KUStrDup(&J->Env.Cmd, Name.c_str());
    std::string Text = J->RMSubmitString.c_str();
    if (Text.rfind("#!", 0) != 0) {
      if (J->Env.Shell != nullptr && J->Env.Shell[0] != '\0')
        Text = std::string("#!") + J->Env.Shell + "\n" + Text;
      else if (V >= 10300)
        Text = "#!/bin/sh\n" + Text;
    }
    const size_t Tcsh = Text.find("/tcsh ");
    if (Tcsh != std::string::npos) {
      const size_t Opt = Text.find_first_not_of(" \t", Tcsh + 6);
      TcshFast = (Opt != std::string::npos && Text.compare(Opt, 2, "-f") == 0);
    }
    std::string Contents = Text;
    if (V > 10200)
      KURemoveRMDirectives(Text.c_str(), &Contents, krmtPBS);
    const bool Written = KUWriteAllNoSigPipe(FD, Contents.data(), Contents.size()) == SUCCESS &&
                         fchmod(FD, 0500) == 0;
    close(FD);
    if (!Written)
      return __KWikiSubmitFail(EMsg, "cannot create command file");
  }

  // 5. argument vector
  std::vector<std::string> A;
  if (J->RMSubmitFlags != nullptr && J->RMSubmitFlags[0] != '\0') {
    // Administrator and job flags for the client, split into words.
    std::string Flags = J->RMSubmitFlags;
    char *Ptr = nullptr;
    for (char *W = strtok_r(Flags.data(), " \t\n", &Ptr); W != nullptr; W = strtok_r(nullptr, " \t\n", &Ptr))
      A.emplace_back(W);
  }
  const long UID = (J->Credential.U != nullptr) ? J->Credential.U->OID : -1;
  if (!(UID > 0 || (UID == 0 && KSched.AllowRootJobs == TRUE)))
    return __KWikiSubmitFail(EMsg, "invalid uid for user");
  if (!Interactive)
    A.push_back("--uid=" + std::to_string(UID));
  if (V > 10124 && !TcshFast) {
    if (V > 10218 && Batch && KSched.KWikiSubmitTimeout > 2)
      A.push_back("--get-user-env=" + std::to_string(KSched.KWikiSubmitTimeout - 2));
    else if (!Alloc)
      A.push_back("--get-user-env");
  }
  if (!Interactive && J->Credential.G != nullptr && J->Credential.G->OID > 0)
    A.push_back("--gid=" + std::to_string(J->Credential.G->OID));
  if (!Interactive) {
    if (V <= 10200 || Client.find("srun") != std::string::npos)
      A.push_back("-b");
  } else if (!Alloc) {
    A.push_back("-u");
  }
  if (!Interactive && V >= 10200) {
    if (J->ResFailPolicy == karfCancel)
      A.push_back("--no-requeue");
    else if (J->ResFailPolicy == karfRequeue && V >= 10300)
      A.push_back("--requeue");
  }
  if (!Interactive && V >= 10300 && J->Depend != nullptr) {
    std::string Dep;
    KDependToString(Dep, J->Depend, krmtWiki, FALSE);
    if (!Dep.empty()) {
      A.insert(A.end(), {"-P", Dep});
    } else {
      KLOGEVENT(KWM_ADD_DEPENDENCY_FAIL, "depend", J->Name);
    }
  }
  const bool WCGiven = !bmisset(&J->IFlags, kjifWCNotSpecified);
  if ((!Interactive || WCGiven) && V > 10200 && !Alloc)
    A.push_back(bmisset(&J->Flags, kjfRestartable) ? "--requeue" : "--no-requeue");
  if (!Interactive || WCGiven) {
    const long WC = (J->WCLimit != 0) ? J->WCLimit : J->SpecWCLimit[0];
    const long Minutes = (WC + 59 > 59) ? (WC + 59) / 60 : 1;
    A.insert(A.end(), {"-t", std::to_string(Minutes)});
  }
  __KWikiNodeOptions(J, A);
  if (J->Req[0] != nullptr && J->Req[0]->DRes.GenericRes.sum > 0) {
    // Typed generic resources: "--gres=<type>:<name>:<count>".
    for (int I = 1; I < KGRes.Size && I < KSched.M[kxoxGRes] - 1; I++) {
      if (KGRes.Name[I] == nullptr || KGRes.Name[I][0] == '\0')
        break;
      const int Count = KSNLGetIndexCount(&J->Req[0]->DRes.GenericRes, I);
      const kgres_t *G = (KGRes.GRes != nullptr) ? KGRes.GRes[I] : nullptr;
      if (Count > 0 && G != nullptr && G->Type[0] != '\0' && strcmp(G->Type, KGRes.Name[I]) != 0)
        A.push_back(std::string("--gres=") + G->Type + ":" + KGRes.Name[I] + ":" + std::to_string(Count));
    }
  }
  if (J->Env.Output != nullptr && J->Env.Output[0] != '\0')
    A.insert(A.end(), {"-o", __KWikiOutPath(J, J->Env.Output, IWD, ".o%j")});
  if (J->Env.Error != nullptr && J->Env.Error[0] != '\0')
    A.insert(A.end(), {"-e", __KWikiOutPath(J, J->Env.Error, IWD, ".e%j")});
  if (!bmisclear(&J->Hold))
    A.push_back("-H");
  if (J->Env.IWD != nullptr && J->Env.IWD[0] != '\0')
    A.insert(A.end(), {"-D", IWD});
  if (J->AName != nullptr && J->AName[0] != '\0')
    A.insert(A.end(), {"-J", J->AName.c_str()});
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr && RQ->TasksPerNode > 1)
    A.push_back("--mincpus=" + std::to_string(RQ->TasksPerNode));
  const int Mem = (RQ != nullptr) ? RQ->DRes.Mem : 0;
  A.push_back((bmisset(&KSched.Flags, kschedfEnableSlurmMemPerCPU) ? "--mem-per-cpu=" : "--mem=") +
              std::to_string(Mem));
  if (RQ != nullptr && RQ->DRes.Disk > 0)
    A.push_back("--tmp=" + std::to_string(RQ->DRes.Disk));
  if (J->SpecSMinTime > static_cast<unsigned long>(KSched.Time))
    A.push_back("--begin=now+" + std::to_string((J->SpecSMinTime - KSched.Time) / 60) + "minutes");
  if (KNLHasNodes(&J->ReqHList)) {
    std::string Hosts;
    for (int I = 0; I < KNLCount(&J->ReqHList); I++) {
      const char *HN = KNLGetNodeName(&J->ReqHList, I);
      if (HN == nullptr)
        continue;
      if (!Hosts.empty())
        Hosts += ',';
      Hosts += HN;
    }
    A.insert(A.end(), {"-w", Hosts});
  }
  {
    KNodeAccessPolicyEnum NAPolicy = knacNONE;
    KJobGetNAPolicy(J, RQ, &KPar[0], nullptr, &NAPolicy);
    if (NAPolicy == knacNONE || NAPolicy == knacShared || NAPolicy == knacSharedOnly)
      A.push_back("-s");
  }
  if (KNLHasNodes(&J->ExcHList)) {
    std::string Hosts;
    for (int I = 0; I < KNLCount(&J->ExcHList); I++) {
      const char *HN = KNLGetNodeName(&J->ExcHList, I);
      if (HN == nullptr)
        continue;
      if (!Hosts.empty())
        Hosts += ',';
      Hosts += HN;
    }
    if (!Hosts.empty())
      A.insert(A.end(), {"-x", Hosts});
    else
      KLOGEVENT(KWM_FAILED_EXCLUDE_NODELIST, J->Name);
  }
  const std::string Comment = __KWikiBuildComment(J);
  if (!Comment.empty()) {
    if (KWikiHasComment == 1)
      A.push_back("--comment=" + Comment);
    else
      A.insert(A.end(), {"-U", Comment});
  }
  if (V >= 10312 && J->RMXString != nullptr) {
    const char *W = strstr(J->RMXString, "wckey:");
    if (W != nullptr) {
      std::string Key = W + 6;
      Key = Key.substr(0, Key.find(';'));
      A.push_back("--wckey=" + Key);
    }
  }
  if (J->ResFailPolicy != karfNONE)
    A.push_back("--no-kill");
  if (!bmisclear(&J->NotifyBM)) {
    if (bmisset(&J->NotifyBM, kntAll)) {
      A.push_back("--mail-type=all");
    } else {
      if (bmisset(&J->NotifyBM, kntJobStart))
        A.push_back("--mail-type=begin");
      if (bmisset(&J->NotifyBM, kntJobEnd))
        A.push_back("--mail-type=end");
      if (bmisset(&J->NotifyBM, kntJobFail))
        A.push_back("--mail-type=fail");
    }
    if (J->NotifyAddress != nullptr && J->NotifyAddress[0] != '\0')
      A.push_back(std::string("--mail-user=") + J->NotifyAddress);
  }
  if (!Interactive && R->SyncJobID == TRUE) {
    const char *Dot = strchr(J->Name, '.');
    A.push_back(std::string("--jobid=") + ((Dot != nullptr) ? Dot + 1 : J->Name));
  }
  if (J->Credential.C != nullptr && J->Credential.C->Name[0] != '\0')
    A.push_back(std::string("--partition=") + J->Credential.C->Name);
  if (J->Credential.A != nullptr && KWikiHasComment == 1)
    A.push_back(std::string("--account=") + J->Credential.A->Name);

  // 6. environment
  std::string Env;
  __BuildJobEnv(J, R, Env);
  int EnvPipe[2] = {-1, -1};
  bool UsePipe = false;
  if (Batch && !Env.empty() && !KSched.SubmitEnvFileLocation.empty()) {
    if (strcasecmp(KSched.SubmitEnvFileLocation.c_str(), "PIPE") == 0) {
      if (pipe2(EnvPipe, O_CLOEXEC) != 0)
        return __KWikiSubmitFail(EMsg, "ERROR:    failed to open pipe for sbatch environment variables: %s\n",
                                 strerror(errno));
      UsePipe = true;
      A.push_back("--export-file=" + std::to_string(EnvPipe[0]));
    } else {
      char EnvFile[KMAX_LINE] = "";
      if (__WriteEnvToFile(J, Env.c_str(), EnvFile, sizeof(EnvFile), EMsg) == FAILURE)
        return FAILURE;
      Files.EnvFile = EnvFile;
      A.push_back(std::string("--export-file=") + EnvFile);
      Env = R->ConfigFile.empty() ? "" : "SLURM_CONF=" + R->ConfigFile;
    }
  }
  auto ClosePipe = [&EnvPipe]() {
    for (int &FD : EnvPipe)
      if (FD >= 0) {
        close(FD);
        FD = -1;
      }
  };

  // 7. command
  if (!Files.Script.empty()) {
    A.push_back(Files.Script);
  } else if (J->Env.Cmd != nullptr && J->Env.Cmd[0] != '\0') {
    A.push_back(__KWikiHomePath(J, J->Env.Cmd));
  } else if (Interactive) {
    if (V <= 10300) {
      ClosePipe();
      return __KWikiSubmitFail(EMsg, "interactive shell access not supported in this %s",
                               (R->SubType == krmstSLURM) ? "version of SLURM" : "RM");
    }
    const std::string Shell = (J->Env.Shell != nullptr && J->Env.Shell[0] != '\0') ? J->Env.Shell : "/bin/sh";
    std::string PTYLine;
    if (R->PTYString == nullptr) {
      PTYLine = PTY + " " + Shell + (Alloc ? "" : " -i");
    } else if (J->Env.Shell != nullptr && strstr(R->PTYString, "$SHELL") != nullptr) {
      PTYLine = R->PTYString;
      PTYLine.replace(PTYLine.find("$SHELL"), 6, J->Env.Shell);
    } else {
      PTYLine = PTY;
    }
    // The terminal command is configuration: its words are taken as they stand.
    char *Ptr = nullptr;
    for (char *W = strtok_r(PTYLine.data(), " \t", &Ptr); W != nullptr; W = strtok_r(nullptr, " \t", &Ptr))
      A.emplace_back(W);
  }
  // 8. job arguments, one word each
  if (J->Env.Args != nullptr && J->Env.Args[0] != '\0') {
    std::string Args = J->Env.Args.c_str();
    char *Ptr = nullptr;
    for (char *W = strtok_r(Args.data(), " \t\n", &Ptr); W != nullptr; W = strtok_r(nullptr, " \t\n", &Ptr))
      A.emplace_back(W);
  }
  // 9. base environment for later use
  if (J->Env.BaseEnv == nullptr && bmisset(&J->IFlags, kjifEnvSpecified)) {
    const std::string ServerPath = KSchedServerPath();
    const std::string Path = ServerPath.empty() ? "PATH=/bin/:/usr/bin:/usr/local/bin"
                                                : "PATH=" + ServerPath;
    KJobSetText(J, J->Env.BaseEnv, Path.c_str());
  }
  // 10. limits
  std::string Limits;
  if (J->Env.UMask != 0)
    Limits = "umask=" + std::to_string(J->Env.UMask);

  // 11. interactive: the command line is stored, quoted word by word
  if (Interactive) {
    ClosePipe();
    std::string Prefix;
    if (!R->ConfigFile.empty())
      Prefix = "SLURM_CONF=" + __KWikiShellQuote(R->ConfigFile);
    std::string Vars;
    if (__GetKuvoEnvVars(J, Vars, EMsg) == FAILURE)
      return FAILURE;
    size_t P = 0;
    while (P < Vars.size()) {
      size_t E = Vars.find(KWIKI_RS, P);
      if (E == std::string::npos)
        E = Vars.size();
      const std::string Rec = Vars.substr(P, E - P);
      const size_t Eq = Rec.find('=');
      if (Eq != std::string::npos && Eq > 0) {
        if (!Prefix.empty())
          Prefix += ' ';
        Prefix += Rec.substr(0, Eq + 1) + __KWikiShellQuote(Rec.substr(Eq + 1));
      }
      P = E + 1;
    }
    std::string Line = Prefix.empty() ? "" : Prefix + " ";
    Line += __KWikiShellQuote(ClientPath);
    for (const std::string &W : A)
      Line += " " + __KWikiShellQuote(W);
    KJobSetText(J, J->RMSubmitString, Line.c_str());
    KLOG(3, fWIKI, klTRACE1, "Interactive submit string=%s\n", Line);
    return SUCCESS;
  }

  // 12.-13. run the client
  std::vector<const char *> ArgV;
  std::string Shown;
  for (const std::string &W : A) {
    ArgV.push_back(W.c_str());
    Shown += " " + W;
  }
  ArgV.push_back(nullptr);
  KLOG(3, fWIKI, klTRACE1, "ArgLine=%s\n", Shown);
  kspawnopt_t Opt;
  Opt.ArgV = ArgV.data();
  char *OBuf = nullptr, *EBuf = nullptr;
  int Code = 0;
  char Why[KMAX_LINE] = "";
  long Limit = static_cast<long>(KSched.KWikiSubmitTimeout) * 1000L;
  if (Limit <= 0)
    Limit = 30000;
  const int RC = KUSpawnChild(ClientPath, J->Name, "", nullptr, -1, -1,
                              bmisset(&R->Flags, krmfFSIsRemote) ? nullptr : IWD,
                              Env.empty() ? nullptr : Env.c_str(), UsePipe ? EnvPipe : nullptr,
                              Limits.empty() ? nullptr : Limits.c_str(), nullptr, nullptr, &OBuf,
                              &EBuf, nullptr, &Code, Limit, 0, nullptr, kxoNONE, FALSE,
                              bmisset(&R->IFlags, krmifIgnoreDefaultEnv) ? TRUE : FALSE, Why, &Opt);
  if (UsePipe) {
    // The spawn closes both ends.
    EnvPipe[0] = EnvPipe[1] = -1;
  }
  const std::string Out = (OBuf != nullptr) ? OBuf : "";
  const std::string Err = (EBuf != nullptr) ? EBuf : "";
  KUFree(&OBuf);
  KUFree(&EBuf);

  // 14. the answer
  const std::string Answer = (V >= 20100) ? Out : Err;
  if (RC == FAILURE || Answer.empty()) {
    if (Code == 0 || RC == FAILURE) {
      KLOG(1, fWIKI, klALERT, "no jobid returned by exec '%s' (errno: %d '%s')\n", ClientPath, 0, Why);
      if (EMsg != nullptr && EMsg[0] == '\0')
        KUStrCpy(EMsg, "cannot get output from submit command", KMAX_LINE);
      return FAILURE;
    }
  }
  if (Code != 0) {
    KLOG(1, fWIKI, klALERT, "exec '%s' failed - SC: %d  RspOutput: '%s' Err: '%s'\n", ClientPath, Code,
         Answer, Err);
    char Note[KMAX_LINE];
    snprintf(Note, sizeof(Note), "cannot migrate job to RM %s - %s", R->Name, Err.c_str());
    KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
    if (bmisset(&J->NotifyBM, kntJobFail)) {
      const char *To = KSysGetAdminMailList(1);
      if (To != nullptr && To[0] != '\0')
        KSysSendMail(To, nullptr, "Could not migrate job to Wiki RM", nullptr, Note);
    }
    return FAILURE;
  }
  if (Answer.find_first_not_of("\n") == std::string::npos) {
    KLOG(1, fWIKI, klALERT, "exec '%s' did not report jobid\n", ClientPath);
    KUStrCpy(EMsg, "cannot extract jobid - no data returned", KMAX_LINE);
    return FAILURE;
  }
  const size_t IDWord = (V >= 20100) ? 4 : (V >= 10300) ? 5 : 3;
  size_t P = 0;
  while (P < Answer.size()) {
    size_t E = Answer.find('\n', P);
    if (E == std::string::npos)
      E = Answer.size();
    const std::string Line = Answer.substr(P, E - P);
    P = E + 1;
    if (Line.empty())
      continue;
    if (strncasecmp(Line.c_str(), Token.c_str(), Token.size()) == 0) {
      std::vector<std::string> Words;
      std::string Copy = Line;
      char *Ptr = nullptr;
      for (char *W = strtok_r(Copy.data(), " \t\r", &Ptr); W != nullptr && Words.size() < IDWord;
           W = strtok_r(nullptr, " \t\r", &Ptr))
        Words.emplace_back(std::string(W).substr(0, 32));
      if (Words.size() < IDWord) {
        KLOG(1, fWIKI, klALERT, "exec '%s' did not report jobid, %d args read from '%s'\n", ClientPath,
             static_cast<int>(Words.size()), Line);
        KUStrCpy(EMsg, "cannot extract jobid", KMAX_LINE);
        return FAILURE;
      }
      KUStrCpy(JobID, Words[IDWord - 1].c_str(), 33);
    } else if (Line.find("Warning:") != std::string::npos) {
      if (Line.find("pending scheduler release") == std::string::npos) {
        char Note[KMAX_LINE];
        snprintf(Note, sizeof(Note), "warning received when migrating job to RM %s - %s", R->Name, Line.c_str());
        KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
      }
    } else if (Line.find("error:") != std::string::npos) {
      char Note[KMAX_LINE];
      snprintf(Note, sizeof(Note), "error received when migrating job to RM %s - %s", R->Name, Line.c_str());
      KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    } else {
      KLOG(7, fWIKI, klTRACE3, "Unrecognized response message to job submit '%s'\n", Line);
    }
  }
  return SUCCESS;
}
