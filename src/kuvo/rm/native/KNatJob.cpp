// The native job submission and the six job actions (start, cancel, modify, requeue,
// suspend, resume). Each builds an argument vector: the configured program and its words,
// then every value as one word.
#include "KNat.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "KFU.h"
#include "KJRMX.h"
#include "KJob.h"
#include "KJobCancel.h"
#include "KJobAttrText.h"
#include "KJobEnv.h"
#include "KJobPBS.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KSNL.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUPipe.h"
#include "KUPrio.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KNAT_SUBMIT_MAX 65535 // characters of the script copy and of the attribute words
#define KNAT_SUBMIT_WAIT_MS 100000 // longest wait for a submit program (as when waited for at once)

static int __KNatJobFail(char *EMsg, const char *Msg)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  return FAILURE;
}

static std::vector<const char *> __KNatJobArgV(const std::vector<std::string> &Words)
{
  std::vector<const char *> V;
  for (const std::string &W : Words)
    V.push_back(W.c_str());
  V.push_back(nullptr);
  return V;
}

// The job id on the command line: the destination manager's id, else the name.
static const char *__KNatJobID(const kjob_t *J)
{
  return (J->DRMJID != nullptr && J->DRMJID[0] != '\0') ? J->DRMJID : J->Name;
}

// Runs operation Op of R for J: the configured path Path, then Words.
static int __KNatJobRun(krm_t *R, kjob_t *J, KRMFuncEnum Op, KBaseProtocolEnum Protocol,
                        const char *Host, const std::string &Path,
                        const std::vector<std::string> &Words, char *EMsg, KStatusCodeEnum *SC)
{
  std::vector<const char *> V = __KNatJobArgV(Words);
  std::string Response;
  return KNatDoCommandV(&R->ND, J, Op, Protocol, TRUE, Host, Path.c_str(), V.data(), Response,
                        EMsg, SC);
}

// -- submission

int KNatJobSubmitAttrs(const kjob_t *J, const krm_t *R, std::vector<std::string> &Words)
{
  Words.clear();
  if (J == nullptr || R == nullptr)
    return FAILURE;
  size_t Total = 0;
  auto Add = [&](const std::string &Key, const std::string &Val) {
    const std::string W = Key + "=" + Val;
    if (Total + W.size() + 1 > KNAT_SUBMIT_MAX)
      return; // items that no longer fit are dropped
    Total += W.size() + 1;
    Words.push_back(W);
  };
  const kcred_t &C = J->Credential;
  Add("UNAME", (C.U != nullptr) ? C.U->Name : "");
  Add("NAME", J->Name);
  if (C.G != nullptr)
    Add("GNAME", C.G->Name);
  if (J->SpecWCLimit[0] != 0)
    Add("WCLIMIT", std::to_string(J->SpecWCLimit[0]));
  if (J->Request.TC > 0)
    Add("TASKS", std::to_string(J->Request.TC));
  if (J->AName != nullptr && J->AName[0] != '\0')
    Add("JNAME", J->AName);
  if (C.C != nullptr)
    Add("RCLASS", C.C->Name);
  if (C.A != nullptr)
    Add("ACCOUNT", C.A->Name);
  std::string Text;
  if (J->TaskMap != nullptr && J->TaskMap[0] != -1 && KUTaskMapToString(J->TaskMap, Text) == SUCCESS &&
      !Text.empty())
    Add("TASKLIST", Text);
  if (J->Env.Shell != nullptr && J->Env.Shell[0] != '\0')
    Add("SHELL", J->Env.Shell);
  if (J->TSets != nullptr) {
    char Buf[KMAX_LINE] = "";
    if (KULLToString(J->TSets, FALSE, nullptr, Buf, sizeof(Buf)) == SUCCESS && Buf[0] != '\0')
      Add("TEMPLATE", Buf);
  }
  if (J->RMSubmitFlags != nullptr && J->RMSubmitFlags[0] != '\0')
    Add("RMFLAGS", J->RMSubmitFlags);
  if (R->SubType == krmstSGE && J->RMSubmitString != nullptr) {
    std::string Script = J->RMSubmitString;
    char Val[KMAX_LINE] = "";
    if (KJobPBSExtractArg("-l", "nodes", Script.data(), Val, sizeof(Val), FALSE) == SUCCESS &&
        Val[0] != '\0')
      Add("REQUEST", Val);
  }
  {
    kbitmap_t BM;
    bmset(&BM, kxaDependency);
    bmset(&BM, kxaSID);
    bmset(&BM, kxaSJID);
    bmset(&BM, kxaSRMJID);
    std::string X;
    KRMXToString(J, X, &BM);
    if (!X.empty()) {
      for (char &Ch : X)
        if (Ch == ';')
          Ch = '?';
      Add("COMMENT", X);
    }
  }
  if (KNLHasNodes(&J->ReqHList)) {
    std::string H;
    const int N = KNLCount(&J->ReqHList);
    for (int I = 0; I < N; I++) {
      const char *Name = KNLGetNodeName(&J->ReqHList, I);
      const int TC = std::max(KNLGetTCAtIndex(&J->ReqHList, I), 1);
      for (int T = 0; T < TC && Name != nullptr; T++) {
        if (!H.empty())
          H += '+';
        H += Name;
      }
    }
    Add("HOSTLIST", H);
  }
  char IWD[KMAX_LINE] = "";
  KJobGetIWD(J, IWD, sizeof(IWD), bmisset(&R->IFlags, krmifNoExpandPath) ? FALSE : TRUE);
  Add("IWD", IWD);
  if (J->Env.Input != nullptr)
    Add("INPUT", J->Env.Input);
  if (J->Env.Output != nullptr)
    Add("OUTPUT", J->Env.Output);
  if (J->Env.Error != nullptr)
    Add("ERROR", J->Env.Error);
  // Both streams into one file (-j oe: the output file; -j eo: the error file).
  if (bmisset(&J->SpecFlags, kjfJoinStdErrToStdOut) || bmisset(&J->Flags, kjfJoinStdErrToStdOut))
    Add("JOIN", "oe");
  else if (bmisset(&J->SpecFlags, kjfJoinStdOutToStdErr) || bmisset(&J->Flags, kjfJoinStdOutToStdErr))
    Add("JOIN", "eo");
  if (!bmisclear(&J->AttrBM) && KJobAToString(J, kjaGAttr, Text) == SUCCESS && !Text.empty())
    Add("GATTR", Text);
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr && !bmisclear(&RQ->ReqFBM)) {
    std::string F;
    if (KNodeFeaturesToString(',', &RQ->ReqFBM, F) == SUCCESS && !F.empty())
      Add("RFEATURES", F);
  }
  if (RQ != nullptr) {
    std::string G;
    for (int I = 1; I < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[I][0] != '\0'; I++) {
      const int Count = KSNLGetIndexCount(&RQ->DRes.GenericRes, I);
      if (Count == 0)
        continue;
      if (!G.empty())
        G += ',';
      G += std::string(KGRes.Name[I]) + ":" + std::to_string(Count);
    }
    if (!G.empty())
      Add("DGRES", G);
  }
  if (J->Variables.NumItems > 0 && KJobAToString(J, kjaVariables, Text) == SUCCESS && !Text.empty())
    Add("VARIABLE", Text);
  if (J->Env.Cmd != nullptr && J->Env.Cmd[0] != '\0') {
    std::string Cmd = J->Env.Cmd;
    const size_t Sp = Cmd.find(' ');
    std::string Exec = Cmd.substr(0, Sp);
    while (!Exec.empty() && isspace(static_cast<unsigned char>(Exec.back())))
      Exec.pop_back();
    Add("EXEC", Exec);
    if (Sp != std::string::npos) {
      std::string Args = Cmd.substr(Sp + 1);
      if (J->Env.Args != nullptr && J->Env.Args[0] != '\0')
        Args += std::string(" ") + J->Env.Args;
      while (!Args.empty() && Args.back() == ' ')
        Args.pop_back();
      Add("ARGS", Args);
    } else if (J->Env.Args != nullptr && J->Env.Args[0] != '\0') {
      Add("ARGS", J->Env.Args);
    }
  }
  return SUCCESS;
}

std::string KNatScriptRoot = "/dev/shm";

// The directory KNatScriptDir last found good on this thread: the root and the server home
// it was found for and the directory's identity. A directory is taken again while its name
// still gives that same directory of ours (one lstat): only its owner can move or replace it.
struct __knatscriptdir_t {
  std::string Root, Home, User, Dir;
  dev_t UserDev = 0, Dev = 0;
  ino_t UserIno = 0, Ino = 0;
};
static thread_local __knatscriptdir_t __KNatScriptDirSeen;

// The prefix of every script copy's file name in a copy directory.
static const char __KNatScriptPrefix[] = "kuvo.job.";

// Makes sure Dir is a real directory of this user, mode 0711, that no one else can write
// (made when missing). FALSE otherwise; St then holds what was found.
static bool __KNatScriptOwnDir(const std::string &Dir, struct stat &St)
{
  if (lstat(Dir.c_str(), &St) != 0) {
    if (errno != ENOENT || mkdir(Dir.c_str(), 0711) != 0 || lstat(Dir.c_str(), &St) != 0)
      return false;
  }
  // Someone else's, a link, or open to others' writes: the spool directory instead.
  if (!S_ISDIR(St.st_mode) || St.st_uid != geteuid() || (St.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  // The job's user (the submit program) must reach its copy by name; no one may list it.
  return (St.st_mode & 07777) == 0711 || chmod(Dir.c_str(), 0711) == 0;
}

// The name of this server home's own copy directory: "home-" and 16 hex digits of a hash
// (FNV-1a) of the home's path. Servers of one user on other homes each have their own, so
// that what one server removes of its copies is never another's.
static std::string __KNatScriptHomeName(const std::string &Home)
{
  uint64_t H = 14695981039346656037ULL;
  for (const unsigned char C : Home) {
    H ^= C;
    H *= 1099511628211ULL;
  }
  char B[32];
  snprintf(B, sizeof(B), "home-%016llx", static_cast<unsigned long long>(H));
  return B;
}

std::string KNatScriptDir()
{
  __knatscriptdir_t &Seen = __KNatScriptDirSeen;
  const std::string Home = KSched.CfgDir;
  if (!Seen.Dir.empty() && Seen.Root == KNatScriptRoot && Seen.Home == Home) {
    // Both levels: whoever could write the user's directory could swap the home's.
    auto Same = [](const std::string &D, dev_t Dev, ino_t Ino) {
      struct stat St;
      return lstat(D.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_dev == Dev &&
             St.st_ino == Ino && St.st_uid == geteuid() && (St.st_mode & 07777) == 0711;
    };
    if (Same(Seen.User, Seen.UserDev, Seen.UserIno) && Same(Seen.Dir, Seen.Dev, Seen.Ino))
      return Seen.Dir;
  }
  Seen = __knatscriptdir_t{};
  if (KNatScriptRoot.empty() || KNatScriptRoot[0] != '/')
    return "";
  // A memory file system only: on a disk the copy would cost what it is meant to save.
  struct statfs FS;
  if (statfs(KNatScriptRoot.c_str(), &FS) != 0 ||
      (FS.f_type != 0x01021994 /* TMPFS_MAGIC */ && FS.f_type != 0x858458f6 /* RAMFS_MAGIC */))
    return "";
  struct stat St;
  if (lstat(KNatScriptRoot.c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
    return "";
  // Where others may write, only the sticky bit keeps them from moving our directory away.
  if ((St.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (St.st_mode & S_ISVTX) == 0)
    return "";
  // "<root>/kuvo-<euid>", the user's, holds one directory per server home.
  const std::string User = KNatScriptRoot + "/kuvo-" + std::to_string(geteuid());
  const std::string Dir = User + "/" + __KNatScriptHomeName(Home);
  struct stat USt;
  if (!__KNatScriptOwnDir(User, USt) || !__KNatScriptOwnDir(Dir, St))
    return "";
  Seen = __knatscriptdir_t{KNatScriptRoot, Home,       User,      Dir,
                           USt.st_dev,     St.st_dev, USt.st_ino, St.st_ino};
  return Dir;
}

std::string KNatScriptDirNamed()
{
  const __knatscriptdir_t &Seen = __KNatScriptDirSeen;
  if (!Seen.Dir.empty() && Seen.Root == KNatScriptRoot && Seen.Home == KSched.CfgDir)
    return Seen.Dir;
  return KNatScriptDir();
}

// The file name of Path when Path is a script copy in directory Dir ("<Dir>/kuvo.job.*",
// nothing more below Dir); null otherwise.
static const char *__KNatScriptCopyName(const char *Path, const std::string &Dir)
{
  if (Path == nullptr || Dir.empty() || strncmp(Path, Dir.c_str(), Dir.size()) != 0 ||
      Path[Dir.size()] != '/')
    return nullptr;
  const char *Name = Path + Dir.size() + 1;
  if (strncmp(Name, __KNatScriptPrefix, sizeof(__KNatScriptPrefix) - 1) != 0 ||
      strchr(Name, '/') != nullptr || !KFUIsSafeFileName(Name))
    return nullptr;
  return Name;
}

void KNatJobDropScriptCopy(const kjob_t *J)
{
  // Most command files are the user's: those that cannot be a copy cost no look at the
  // directory (this runs for every job that ends).
  if (J == nullptr || J->Env.Cmd == nullptr || J->Env.Cmd[0] != '/' ||
      strstr(J->Env.Cmd, "/kuvo.job.") == nullptr)
    return;
  // The copy this server wrote for the job is its submission's to remove; only one named by
  // a reloaded record (a submission cut short by a restart) can be left for the job's end.
  if (J->Env.CmdCopyOwned)
    return;
  // A submission under way still owns its copy: its collection removes it. The copy of this
  // job's own submission is gone once it was collected, and its name may since have been
  // given to the copy of a later submission still under way: that one is not this job's.
  if (KNatSubmitInFlight(J->Name) || KNatScriptInFlight(J->Env.Cmd))
    return;
  const std::string Dir = KNatScriptDir();
  if (__KNatScriptCopyName(J->Env.Cmd, Dir) == nullptr)
    return;
  if (unlink(J->Env.Cmd) == 0)
    KLOG(6, fNAT, klTRACE1, "script copy '%s' of job '%s' removed with its record\n", J->Env.Cmd,
         J->Name);
}

int KNatScriptSweep(long Before)
{
  const std::string Dir = KNatScriptDir();
  if (Dir.empty())
    return 0;
  // The copies the jobs read back still name stay, until their jobs' records go.
  std::set<std::string> Named;
  auto Note = [&Named, &Dir](const kjob_t *J) {
    if (J != nullptr && __KNatScriptCopyName(J->Env.Cmd, Dir) != nullptr)
      Named.insert(J->Env.Cmd + Dir.size() + 1);
  };
  for (const auto &E : KJobHT)
    Note(E.second);
  for (const auto &E : KCJobHT)
    Note(E.second);
  const int DFD = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (DFD < 0)
    return 0;
  DIR *D = fdopendir(DFD);
  if (D == nullptr) {
    close(DFD);
    return 0;
  }
  int Removed = 0;
  for (const struct dirent *E = readdir(D); E != nullptr; E = readdir(D)) {
    const char *Name = E->d_name;
    if (strncmp(Name, __KNatScriptPrefix, sizeof(__KNatScriptPrefix) - 1) != 0 ||
        Named.count(Name) != 0)
      continue;
    struct stat St;
    // Only a plain file made before Before: a copy of this run belongs to its submission.
    if (fstatat(DFD, Name, &St, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(St.st_mode) ||
        St.st_mtime >= Before)
      continue;
    if (unlinkat(DFD, Name, 0) == 0)
      Removed++;
  }
  closedir(D);
  if (Removed > 0)
    KLOG(3, fNAT, klINFO, "%d script copies of an earlier run removed from '%s'\n", Removed,
         Dir.c_str());
  return Removed;
}

bool KNatScriptDirDropIfEmpty()
{
  if (KNatScriptRoot.empty() || KNatScriptRoot[0] != '/')
    return false;
  const std::string Dir = KNatScriptRoot + "/kuvo-" + std::to_string(geteuid()) + "/" +
                          __KNatScriptHomeName(KSched.CfgDir);
  // rmdir takes an empty directory only, and never follows a link: a copy written meanwhile
  // keeps it. The user's directory stays: other homes' servers share it.
  if (rmdir(Dir.c_str()) != 0)
    return false;
  __KNatScriptDirSeen = __knatscriptdir_t{};
  KLOG(6, fNAT, klTRACE1, "empty script copy directory '%s' removed\n", Dir.c_str());
  return true;
}

// Writes Len bytes of Buf to the regular file FD; FALSE on an error. A file's write raises no
// SIGPIPE, so the signal mask is left alone (KUWriteAllNoSigPipe's three extra system calls).
static bool __KNatWriteFile(int FD, const char *Buf, size_t Len)
{
  for (size_t Done = 0; Done < Len;) {
    const ssize_t N = write(FD, Buf + Done, Len - Done);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

int KNatScriptWrite(std::string &Path, bool Exact, const std::string &Text, int UID, int GID,
                    bool *Made)
{
  std::string Name = Path;
  int FD = -1;
  *Made = false;
  if (Exact) {
    FD = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FD < 0)
      return FAILURE;
  } else if (KUMksTemp(Name.data(), &FD) == FAILURE || FD < 0) {
    return FAILURE;
  }
  *Made = true;
  bool OK = __KNatWriteFile(FD, Text.data(), Text.size()) && fchmod(FD, 0500) == 0;
  if (OK && UID >= 0 && GID >= 0 && geteuid() == 0)
    OK = fchown(FD, UID, GID) == 0;
  const int E = errno;
  close(FD);
  if (!OK) {
    unlink(Name.c_str());
    errno = E;
    return FAILURE;
  }
  Path = Name;
  return SUCCESS;
}

std::string KNatScriptFailText(const char *Spool, bool Made, int E)
{
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "cannot %s in spool directory '%.512s' (errno: %d, '%s')",
           Made ? "write the job script copy" : "create temp file", Spool, E, strerror(E));
  return Msg;
}

// A name for a script copy in directory Dir that no other copy of this server has: the copy
// prefix and twelve letters and digits drawn from a generator seeded once per thread, so that
// the name can be given before the file is made (the launcher thread makes it, with O_EXCL).
static std::string __KNatScriptName(const std::string &Dir)
{
  static thread_local uint64_t State = [] {
    uint64_t Seed = 0;
    const int FD = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (FD < 0 || read(FD, &Seed, sizeof(Seed)) != static_cast<ssize_t>(sizeof(Seed)))
      Seed = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    if (FD >= 0)
      close(FD);
    return Seed;
  }();
  // splitmix64: every call gives another value of the 2^64 the state runs through.
  State += 0x9e3779b97f4a7c15ULL;
  uint64_t Z = State;
  Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebULL;
  Z ^= Z >> 31;
  static const char Alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string Name = Dir + "/" + __KNatScriptPrefix;
  for (int I = 0; I < 12; I++, Z /= 62)
    Name += Alnum[Z % 62];
  return Name;
}

// Writes the job script into a new private file of Dir ("": the spool directory); a memory
// directory that cannot take it (full) leaves it to the spool directory. Given Defer and a
// memory directory, the file is only named here and the script's text goes to *Defer: the
// launcher thread writes it (see knatlaunch_t::ScriptText) before the submit program runs.
static int __KNatJobSaveScript(kjob_t *J, const char *Script, const std::string &Dir,
                               std::string *Defer, std::string &File, char *EMsg,
                               KStatusCodeEnum *SC)
{
  std::string Copy(Script, strnlen(Script, KNAT_SUBMIT_MAX));
  const int UID = (J->Credential.U != nullptr) ? J->Credential.U->OID : -1;
  const int GID = (J->Credential.G != nullptr) ? J->Credential.G->OID : -1;
  bool Made = false;
  if (Defer != nullptr && !Dir.empty() && !Copy.empty()) {
    File = __KNatScriptName(Dir);
    *Defer = std::move(Copy);
  } else if (File = Dir + "/kuvo.job.XXXXXX";
             Dir.empty() || KNatScriptWrite(File, false, Copy, UID, GID, &Made) == FAILURE) {
    char Spool[KMAX_LINE] = "";
    KUGetSchedSpoolDir(Spool, sizeof(Spool));
    File = std::string(Spool) + "/kuvo.job.XXXXXX";
    if (KNatScriptWrite(File, false, Copy, UID, GID, &Made) == FAILURE) {
      const int E = errno;
      File.clear();
      // A file that was made but could not be written leaves no message, as before.
      if (EMsg != nullptr && !Made)
        KUStrCpy(EMsg, KNatScriptFailText(Spool, false, E).c_str(), KMAX_LINE);
      if (SC != nullptr)
        *SC = kscNoFile;
      return FAILURE;
    }
  }
  KUStrDup(&J->Env.Cmd, File.c_str());
  // Every road out of KNatJobSubmit removes the copy or hands it to its launch, which does.
  J->Env.CmdCopyOwned = true;
  return SUCCESS;
}

// Runs the submit program directly: as the job's user (unless ADMINEXEC or rootSubmit),
// in the job's directory, with the job's environment, for at most 100 s. With ASYNCSUBMIT
// the program is not waited for: it is listed with the script copy Script (which it then
// owns; Text non-empty: the copy is still to be written, by the launcher thread) and
// collected later (KNatLaunchCollect), and the job's id is its name. Words and Text are
// taken over then.
static int __KNatJobSubmitExec(krm_t *R, kjob_t *J, std::vector<std::string> &Words,
                               const std::string &Script, std::string &Text, char *JobID,
                               char *EMsg)
{
  const std::string &Path = R->ND.Path[krmJobSubmit];
  if (Path.empty())
    return __KNatJobFail(EMsg, "submit path not specified");
  const int UID = (J->Credential.U != nullptr) ? J->Credential.U->OID : 0;
  const int GID = (J->Credential.G != nullptr) ? J->Credential.G->OID : 0;
  if ((UID <= 0 || GID <= 0) && !KSched.AllowRootJobs)
    return __KNatJobFail(EMsg, "cannot submit NATIVE jobs as root");

  // The job's environment: what its owner sent (-V, -v), then the job's own variables (its
  // id, name, submit directory, user, ...), which no sent value may stand in for, then the
  // manager's settings. Nothing of the server's own search path (KUSpawnChild's default is
  // left out below): a job runs with its owner's, or the native programs' plain one.
  std::string Env = (J->Env.BaseEnv != nullptr) ? J->Env.BaseEnv : "";
  std::string Vars;
  if (KJobGetEnvVars(J, '\x1e', Vars, R) == SUCCESS && !Vars.empty()) {
    if (!Env.empty() && Env.back() != '\x1e')
      Env += '\x1e';
    Env += Vars;
  }
  if (R->Env != nullptr && R->Env[0] != '\0') {
    if (!Env.empty())
      Env += '\x1e';
    Env += R->Env;
  }
  int RUID = UID, RGID = GID;
  std::string CWD;
  if (bmisset(&R->Flags, krmfRootSubmit)) {
    RUID = KSched.UID;
    RGID = KSched.GID;
    CWD = KSched.CfgDir;
  } else {
    if (bmisset(&R->ND.AdminExec, krmJobSubmit)) {
      RUID = KSched.UID;
      RGID = KSched.GID;
    }
    if (J->Env.IWD != nullptr && !bmisset(&R->Flags, krmfFSIsRemote)) {
      CWD = J->Env.IWD.c_str();
      if (CWD == "$HOME" && J->Credential.U != nullptr && J->Credential.U->HomeDir != nullptr)
        CWD = J->Credential.U->HomeDir;
    }
  }
  const size_t End = Path.find_first_of(" \t");
  const std::string Program = Path.substr(0, End);
  const std::string Args = (End == std::string::npos) ? "" : Path.substr(End + 1);
  if (bmisset(&R->Flags, krmfASyncSubmit)) {
    // Not waited for: the launcher thread runs the program; it is collected later.
    knatlaunch_t L;
    L.RMIndex = R->Index;
    L.Job = J->Name;
    L.Started = KSched.Time;
    L.Submit = true;
    L.Script = Script;
    if (!Text.empty()) {
      L.ScriptText = std::move(Text);
      L.ScriptUID = UID;
      L.ScriptGID = GID;
      L.ScriptSpool = KSched.SpoolDir;
    }
    L.Program = Program;
    L.Args = Args;
    L.Words = std::move(Words);
    L.UID = RUID;
    L.GID = RGID;
    L.CWD = CWD;
    L.Env = Env;
    L.RMEnv = (R->Env != nullptr) ? R->Env : "";
    KNatLaunchAdd(std::move(L));
    KUStrCpy(JobID, J->Name, 64);
    return SUCCESS;
  }
  std::vector<const char *> V = __KNatJobArgV(Words);
  kspawnopt_t Opt;
  Opt.ArgV = V.data();
  char *OBuf = nullptr, *EBuf = nullptr;
  int Status = 0, PID = -1;
  char SMsg[KMAX_LINE] = "";
  const int rc = KUSpawnChild(Program.c_str(), J->Name, Args.empty() ? nullptr : Args.c_str(),
                              nullptr, RUID, RGID, CWD.empty() ? nullptr : CWD.c_str(),
                              Env.empty() ? nullptr : Env.c_str(), nullptr, nullptr, nullptr,
                              nullptr, &OBuf, &EBuf, &PID, &Status, 100000, 0, nullptr,
                              kxoNONE, FALSE, TRUE, SMsg, &Opt);
  std::string Out = (OBuf != nullptr) ? OBuf : "";
  const std::string Err = (EBuf != nullptr) ? EBuf : "";
  KUFree(reinterpret_cast<void **>(&OBuf));
  KUFree(reinterpret_cast<void **>(&EBuf));
  if (rc == FAILURE) {
    KLOG(3, fNAT, klALERT, "Execution of RM %s job submit script %s failed (%s)\n", R->Name,
         Path.c_str(), SMsg);
    return __KNatJobFail(EMsg, SMsg);
  }
  if (!Err.empty()) {
    KLOG(3, fNAT, klALERT, "job start attempt produced stderr message '%s'\n", Err.c_str());
    return __KNatJobFail(EMsg, Err.c_str());
  }
  if (Status != 0) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "Job submit script %.512s failed with exit status %d\n",
             Path.c_str(), Status);
    KLOGEVENT(KWM_RM_JOB_SUBMIT_FAILURE, R->Name, Msg);
    return __KNatJobFail(EMsg, Msg);
  }
  while (!Out.empty() && isspace(static_cast<unsigned char>(Out.back())))
    Out.pop_back();
  if (!Out.empty() && Out.find("ERROR") == std::string::npos) {
    KUStrCpy(JobID, Out.substr(0, 63).c_str(), 64);
    return SUCCESS;
  }
  KLOG(3, fNAT, klWARNING, "no job ID detected in job submit - stdout/stderr=%s/%s\n",
       Out.c_str(), Err.c_str());
  if (EMsg != nullptr && EMsg[0] == '\0')
    KUStrCpy(EMsg, "unknown failure - no job ID detected", KMAX_LINE);
  KUStrCpy(JobID, J->Name, 64);
  return SUCCESS;
}

// The job's output and error files must be names a file system can hold: the job's own paths,
// or "<name>.o<id>" and "<name>.e<id>" (what the start program makes them) in its working
// directory. FAILURE, naming the file, for a name past NAME_MAX or a path past PATH_MAX.
static int __KNatJobCheckOutputNames(const kjob_t *J, const krm_t *R, char *EMsg)
{
  char IWD[KMAX_LINE] = "";
  KJobGetIWD(J, IWD, sizeof(IWD), bmisset(&R->IFlags, krmifNoExpandPath) ? FALSE : TRUE);
  std::string Name = (J->AName != nullptr && J->AName[0] != '\0') ? J->AName : "job";
  Name = Name.substr(Name.rfind('/') == std::string::npos ? 0 : Name.rfind('/') + 1);
  const struct {
    const char *Stream, *Given, Kind;
  } Files[] = {{"output", J->Env.Output, 'o'}, {"error", J->Env.Error, 'e'}};
  for (const auto &F : Files) {
    std::string Path = (F.Given != nullptr && F.Given[0] != '\0')
                           ? std::string(F.Given)
                           : std::string(IWD) + "/" + Name + "." + F.Kind + J->Name;
    const size_t Slash = Path.rfind('/');
    const size_t Base = Path.size() - ((Slash == std::string::npos) ? 0 : Slash + 1);
    if (Base <= NAME_MAX && Path.size() < PATH_MAX)
      continue;
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg),
             "the %s file name of the job is too long (%zu characters; a file name may have at "
             "most %d): give a shorter job name (-N) or an %s path (-%c)",
             F.Stream, Base, NAME_MAX, F.Stream, F.Kind);
    return __KNatJobFail(EMsg, Msg);
  }
  return SUCCESS;
}

int KNatJobSubmit(const char *SubmitString, krm_t *R, kjob_t **JP, kbitmap_t *, char *JobID,
                  char *EMsg, KStatusCodeEnum *SC)
{
  if (JobID != nullptr)
    JobID[0] = '\0';
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || JP == nullptr || JobID == nullptr)
    return __KNatJobFail(EMsg, "internal error - bad parameters");
  char Msg[KMAX_LINE];
  if (R->FuncURL[krmJobSubmit].empty()) {
    snprintf(Msg, sizeof(Msg), "no submit URL specified for RM %s", R->Name);
    return __KNatJobFail(EMsg, Msg);
  }
  if (R->ND.Protocol[krmJobSubmit] == kbpNONE) {
    snprintf(Msg, sizeof(Msg), "specified submit URL is invalid for RM %s", R->Name);
    return __KNatJobFail(EMsg, Msg);
  }
  kjob_t *J = *JP;
  if (KJobPtrIsValid(J) == FALSE)
    return FAILURE;
  // The native programs run batch scripts only: an interactive job is refused before any
  // program sees it, so that nothing of it is left behind.
  if (bmisset(&J->Flags, kjfInteractive) || bmisset(&J->SpecFlags, kjfInteractive)) {
    snprintf(Msg, sizeof(Msg),
             "interactive jobs cannot run on native resource manager '%s' (it runs batch scripts only)",
             R->Name);
    if (SC != nullptr)
      *SC = kscNoError;
    return __KNatJobFail(EMsg, Msg);
  }

  if (__KNatJobCheckOutputNames(J, R, EMsg) == FAILURE)
    return FAILURE;

  // A submission under way owns the job's copy (which may not be written yet): nothing of
  // this one is made.
  if (R->ND.Protocol[krmJobSubmit] == kbpExec && KNatSubmitInFlight(J->Name))
    return __KNatJobFail(EMsg, "submission of job already under way");

  const char *Script = (SubmitString != nullptr) ? SubmitString : J->RMSubmitString;
  std::string File;
  // A local program reads its copy at once (or, not waited for, before it is collected) and
  // keeps what it needs: the copy never has to outlive the server, so it goes to memory.
  // A program not waited for gets its copy written by the launcher thread, which runs it:
  // the main thread only names the file (in the directory found good before: the launcher
  // looks at it again as it writes). A copy only named (Text still held) is no file yet.
  const bool Defer = R->ND.Protocol[krmJobSubmit] == kbpExec && bmisset(&R->Flags, krmfASyncSubmit);
  const std::string Dir = (R->ND.Protocol[krmJobSubmit] == kbpExec && !bmisset(&R->Flags, krmfFSIsRemote))
                              ? (Defer ? KNatScriptDirNamed() : KNatScriptDir())
                              : std::string();
  std::string Text;
  if (Script != nullptr &&
      __KNatJobSaveScript(J, Script, Dir, Defer ? &Text : nullptr, File, EMsg, SC) == FAILURE)
    return FAILURE;
  auto Drop = [&File, &Text]() {
    if (!File.empty() && Text.empty())
      unlink(File.c_str());
  };

  std::vector<std::string> Words;
  KNatJobSubmitAttrs(J, R, Words);

  if (J->Env.Cmd != nullptr && !bmisset(&R->Flags, krmfFSIsRemote)) {
    const std::string Exe = std::string(J->Env.Cmd).substr(0, std::string(J->Env.Cmd).find(' '));
    struct stat St;
    // The copy written just above needs no look.
    const bool Written = !File.empty() && Exe == File;
    if (!Written && (Exe.empty() || stat(Exe.c_str(), &St) != 0)) {
      KLOG(3, fNAT, klWARNING, "executable '%s' for job '%s' is invalid\n", J->Env.Cmd, J->Name);
      if (EMsg != nullptr) {
        if (J->Env.Cmd[0] == '\0')
          KUStrCpy(EMsg, "no executable specified for job", KMAX_LINE);
        else
          snprintf(EMsg, KMAX_LINE, "invalid executable '%.900s' specified", J->Env.Cmd);
      }
      Drop();
      return FAILURE;
    }
  }

  int rc;
  if (R->ND.Protocol[krmJobSubmit] == kbpExec) {
    rc = __KNatJobSubmitExec(R, J, Words, File, Text, JobID, EMsg);
    if (rc == SUCCESS && bmisset(&R->Flags, krmfASyncSubmit))
      return SUCCESS; // the script copy is the submit program's until it is collected
  } else {
    std::vector<const char *> V = __KNatJobArgV(Words);
    std::string Response;
    rc = KNatDoCommandV(&R->ND, nullptr, krmJobSubmit,
                        static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmJobSubmit]), TRUE,
                        R->ND.Host[krmJobSubmit].c_str(), R->ND.Path[krmJobSubmit].c_str(),
                        V.data(), Response, EMsg, nullptr);
    if (rc == SUCCESS) {
      while (!Response.empty() && isspace(static_cast<unsigned char>(Response.back())))
        Response.pop_back();
      KUStrCpy(JobID, Response.substr(0, 63).c_str(), 64);
    } else {
      KLOG(3, fNAT, klALERT, "Execution of RM %s job submit script %s failed (%s)\n", R->Name,
           R->ND.Path[krmJobSubmit].c_str(), EMsg != nullptr ? EMsg : "");
    }
  }
  Drop();
  if (rc == SUCCESS)
    KLOGEVENT(KWM_JOB_SUBMIT, JobID, "");
  return rc;
}

// -- job actions

int KNatJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr)
    return __KNatJobFail(EMsg, "internal error - bad parameters");
  if (J->TaskMap == nullptr || !KNLHasNodes(&J->NodeList))
    return __KNatJobFail(EMsg, "invalid hostlist");
  std::string Hosts;
  if (bmisset(&R->Flags, krmfCompressHostList)) {
    KUNLToRangeString(&J->NodeList, nullptr, 0, true, true, Hosts);
  } else if (KUTaskMapToString(J->TaskMap, Hosts) == FAILURE) {
    return __KNatJobFail(EMsg, "tasklist too long; suggest CompressHostList");
  }
  const std::string &Path = R->ND.Path[krmJobStart];
  if (Path.empty())
    return __KNatJobFail(EMsg, "no start URL specified");
  const std::string User = (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
  char Msg[KMAX_LINE] = "";
  const bool Async = bmisset(&R->Flags, krmfASyncStart) && R->ND.Protocol[krmJobStart] == kbpExec;
  // The start program needs the record the submit program writes. An asynchronous start
  // whose submit program still runs is handed over to follow it; otherwise the submission
  // settles first.
  const bool AfterSubmit = Async && KNatSubmitRunning(R, J->Name);
  if (!AfterSubmit && KNatSubmitSettle(R, J->Name, KNAT_SUBMIT_WAIT_MS, Msg) == FAILURE) {
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Msg, KMAX_LINE);
    return FAILURE;
  }
  if (Async) {
    // Asynchronous start: the launcher runs on while the scheduler goes on; the next
    // cluster or workload query collects it (KNatLaunchCollect).
    if (KNatLaunchInFlight(J->Name))
      return __KNatJobFail(EMsg, "start of job already under way");
    knatlaunch_t L;
    L.RMIndex = R->Index;
    L.Job = J->Name;
    L.Started = KSched.Time;
    L.AfterSubmit = AfterSubmit;
    const std::vector<std::string> Words = {__KNatJobID(J), Hosts, User};
    std::vector<const char *> V = __KNatJobArgV(Words);
    if (KNatDoCommandLaunch(R, J, Path.c_str(), V.data(), &L, Msg) == SUCCESS) {
      // The launcher thread starts the program; a failure to start it shows at collection.
      KNatLaunchAdd(std::move(L));
      KLOGEVENT(KWM_JOB_START, J->Name, "");
      return SUCCESS;
    }
    if (SC != nullptr)
      *SC = kscRemoteFailure;
  } else if (__KNatJobRun(R, J, krmJobStart, static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmJobStart]),
                   "", Path, {__KNatJobID(J), Hosts, User}, Msg, SC) == SUCCESS) {
    KLOGEVENT(KWM_JOB_START, J->Name, "");
    return SUCCESS;
  }
  const char *Why = (Msg[0] != '\0') ? Msg : "???";
  char Note[KMAX_LINE];
  snprintf(Note, sizeof(Note), "cannot start job - %.900s", Why);
  KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
  KLOGEVENT(KWM_RM_JOB_NOT_STARTED, J->Name, "NATIVE", R->Name, Why);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  return FAILURE;
}

// -- cancels, requeues and suspensions in batches

namespace {

// Ids per shared run: well within an argument vector's limit with the remote shell's words.
constexpr size_t KNAT_CANCEL_BATCH_MAX = 128;
static_assert(KNAT_CANCEL_BATCH_MAX + 32 < KSPAWN_MAXARGS, "a cancel run's words must fit");
constexpr size_t KNAT_CANCEL_BATCH_HEAD = 4096;
// Shared runs of one program at once: a cancel of many jobs takes a few cores, not all.
constexpr size_t KNAT_BATCH_RUNS = 4;

// One job kept for a shared run: its id for the program, its name in the job table.
struct __knatcancel_t {
  std::string ID, Name;
};

// The runs kept: per manager and action (cancel, requeue or suspend), in the order given.
using __knatbatchkey_t = std::pair<krm_t *, KRMFuncEnum>;

struct __knatcancelbatch_t {
  int Depth = 0;
  std::map<__knatbatchkey_t, std::vector<__knatcancel_t>> Kept;
  std::map<__knatbatchkey_t, bool> Takes; // whether the action's program takes several jobs
};

__knatcancelbatch_t __KNatCancels;

// The text a program holds near its start when it takes several jobs of the action Op.
const char *__KNatBatchMark(KRMFuncEnum Op)
{
  switch (Op) {
  case krmJobCancel: return "kuvo-batch-cancel";
  case krmJobRequeue: return "kuvo-batch-requeue";
  case krmJobSuspend: return "kuvo-batch-suspend";
  default: return nullptr;
  }
}

// Whether Program says near its start that it takes several jobs of the action Op.
bool __KNatCancelTakesBatches(const std::string &Program, KRMFuncEnum Op)
{
  const char *Mark = __KNatBatchMark(Op);
  if (Mark == nullptr)
    return false;
  const int FD = open(Program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FD < 0)
    return false;
  struct stat St;
  std::string Head(KNAT_CANCEL_BATCH_HEAD, '\0');
  ssize_t Got = -1;
  if (fstat(FD, &St) == 0 && S_ISREG(St.st_mode))
    Got = read(FD, Head.data(), Head.size());
  close(FD);
  if (Got <= 0)
    return false;
  Head.resize(static_cast<size_t>(Got));
  return Head.find(Mark) != std::string::npos;
}

// Whether action Op of J on R is kept for a shared run (between Begin and End, for a program
// that runs here and says it takes several jobs); when it is, J's id is kept.
bool __KNatBatchKeep(krm_t *R, KRMFuncEnum Op, const std::string &ID, const kjob_t *J)
{
  if (__KNatCancels.Depth <= 0 || bmisset(&R->RTypes, krmrtStorage))
    return false;
  // Requeues and suspensions always run as programs on this host, as one at a time does.
  if (Op == krmJobCancel && static_cast<KBaseProtocolEnum>(R->ND.Protocol[Op]) == kbpFile)
    return false;
  const __knatbatchkey_t Key{R, Op};
  auto It = __KNatCancels.Takes.find(Key);
  if (It == __KNatCancels.Takes.end())
    It = __KNatCancels.Takes.emplace(Key, __KNatCancelTakesBatches(R->ND.Path[Op], Op)).first;
  if (!It->second)
    return false;
  __KNatCancels.Kept[Key].push_back({ID, J->Name});
  return true;
}

// The live job Name, or null once it left the table.
kjob_t *__KNatCancelLive(const std::string &Name)
{
  kjob_t *J = nullptr;
  return (KJobFind(Name.c_str(), &J, kjsmBasic) == SUCCESS) ? J : nullptr;
}

} // namespace

static int __KNatJobRun(krm_t *R, kjob_t *J, KRMFuncEnum Op, KBaseProtocolEnum Protocol,
                        const char *Host, const std::string &Path,
                        const std::vector<std::string> &Words, char *EMsg, KStatusCodeEnum *SC);

// A kept requeue or suspension of Name that failed on its own too: the job is not where the
// scheduler put it. A requeue falls back to a cancel, as a requeue the manager refuses does; a
// suspension leaves the job running, marked as a failed preemption.
static void __KNatBatchFailed(KRMFuncEnum Op, const std::string &Name, const char *Msg)
{
  kjob_t *J = __KNatCancelLive(Name);
  KLOG(1, fNAT, klALERT, "cannot execute %s command for job %s - '%s'\n",
       (Op == krmJobCancel) ? "cancel" : (Op == krmJobRequeue) ? "requeue" : "suspend",
       Name.c_str(), Msg[0] != '\0' ? Msg : "command failed");
  if (J == nullptr || Op == krmJobCancel)
    return;
  if (Op == krmJobRequeue) {
    char EMsg[KMAX_LINE] = "";
    KJobCancel(J, "job preempted (requeue failed)", FALSE, EMsg, nullptr);
    return;
  }
  bmset(&J->IFlags, kjifPreemptFailed);
  if (J->State == kjsSuspended)
    KJobSetState(J, kjsRunning);
}

void KNatCancelBatchBegin() { __KNatCancels.Depth++; }

// Runs the program Path of R once for each word list of Runs, up to KNAT_BATCH_RUNS at once,
// each on a thread of its own: the programs run here as the server's user with R's
// environment and time limit, as one run waited for does. Each run's outcome: SUCCESS or
// FAILURE, and its message. The threads read only copies and R's environment, which the main
// thread (waiting here) leaves as it is.
struct __knatbatchrun_t {
  std::vector<std::string> Words;
  int RC = FAILURE;
  int Code = 0;
  char Msg[KMAX_LINE] = "";
};

static void __KNatBatchRunAll(krm_t *R, const std::string &Path, std::vector<__knatbatchrun_t> &Runs)
{
  const long BlockMS = (R->P[0].TimeoutInUSec != 0) ? static_cast<long>(R->P[0].TimeoutInUSec / 1000)
                                                    : 3000;
  const char *Env = R->Env;
  std::atomic<size_t> Next{0};
  auto Work = [&]() {
    for (size_t I = Next++; I < Runs.size(); I = Next++) {
      __knatbatchrun_t &Run = Runs[I];
      std::vector<const char *> V = __KNatJobArgV(Run.Words);
      std::string Out, Err;
      KStatusCodeEnum SC = kscNoError;
      Run.RC = KUReadPipe2(Path.c_str(), nullptr, 0, &Out, &Err, BlockMS, Env, &Run.Code, Run.Msg,
                           &SC, V.data());
    }
  };
  std::vector<std::thread> Threads;
  const size_t N = std::min(Runs.size(), KNAT_BATCH_RUNS);
  try {
    for (size_t T = 1; T < N; T++)
      Threads.emplace_back(Work);
  } catch (const std::system_error &) {
    // Fewer threads: the runs left go on those there are (this one at least).
  }
  Work();
  for (std::thread &T : Threads)
    T.join();
  for (const __knatbatchrun_t &Run : Runs)
    if (Run.Code == 4)
      bmset(&R->IFlags, krmifRMStartRequired);
  KNatClusterNoteChange();
}

void KNatCancelBatchEnd()
{
  if (__KNatCancels.Depth <= 0 || --__KNatCancels.Depth > 0)
    return;
  auto Kept = std::move(__KNatCancels.Kept);
  __KNatCancels = __knatcancelbatch_t{};
  for (auto &[Key, Jobs] : Kept) {
    krm_t *R = Key.first;
    const KRMFuncEnum Op = Key.second;
    const std::string Path = R->ND.Path[Op];
    const bool Cancel = Op == krmJobCancel;
    const char *What = Cancel ? "cancel" : (Op == krmJobRequeue) ? "requeue" : "suspend";
    const auto Protocol = Cancel ? static_cast<KBaseProtocolEnum>(R->ND.Protocol[Op]) : kbpExec;
    // Cancels run where the manager's cancel runs; requeues and suspensions here.
    const std::string Host = Cancel ? R->ND.Host[Op] : "";
    // The runs: the cancel program takes the ids as they are, the others after "--jobs"
    // (their single form is the id and the job's name).
    std::vector<__knatbatchrun_t> Runs;
    std::vector<std::pair<size_t, size_t>> Spans;
    for (size_t From = 0; From < Jobs.size(); From += KNAT_CANCEL_BATCH_MAX) {
      const size_t To = std::min(Jobs.size(), From + KNAT_CANCEL_BATCH_MAX);
      __knatbatchrun_t Run;
      if (!Cancel)
        Run.Words.push_back("--jobs");
      for (size_t I = From; I < To; I++)
        Run.Words.push_back(Jobs[I].ID);
      Runs.push_back(std::move(Run));
      Spans.emplace_back(From, To);
    }
    // Several runs of a program of this host go side by side; a single run, or a program of
    // another host, goes through the manager's own command route.
    const bool Local = Host.empty() || Host == KSched.ServerHost;
    if (Runs.size() > 1 && Local) {
      __KNatBatchRunAll(R, Path, Runs);
    } else {
      for (size_t K = 0; K < Runs.size(); K++) {
        kjob_t *First = Cancel ? __KNatCancelLive(Jobs[Spans[K].first].Name) : nullptr;
        Runs[K].RC = __KNatJobRun(R, First, Op, Protocol, Host.c_str(), Path, Runs[K].Words,
                                  Runs[K].Msg, nullptr);
      }
    }
    for (size_t K = 0; K < Runs.size(); K++) {
      if (Runs[K].RC == SUCCESS)
        continue;
      const auto [From, To] = Spans[K];
      KLOG(3, fNAT, klWARNING, "%s command for %zu jobs failed - '%s'; one job at a time\n", What,
           To - From, Runs[K].Msg[0] != '\0' ? Runs[K].Msg : "command failed");
      char Msg[KMAX_LINE];
      for (size_t I = From; I < To; I++) {
        Msg[0] = '\0';
        kjob_t *J = __KNatCancelLive(Jobs[I].Name);
        if (__KNatJobRun(R, J, Op, Protocol, Host.c_str(), Path, {Jobs[I].ID}, Msg, nullptr) !=
            SUCCESS)
          __KNatBatchFailed(Op, Jobs[I].Name, Msg);
      }
    }
  }
}

int KNatJobCancel(kjob_t *J, krm_t *R, const char *, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr)
    return __KNatJobFail(EMsg, "internal error");
  const std::string &Path = R->ND.Path[krmJobCancel];
  if (Path.empty()) {
    if (bmisset(&R->RTypes, krmrtStorage) || bmisset(&R->RTypes, krmrtNetwork) ||
        bmisset(&R->RTypes, krmrtLicense))
      return SUCCESS;
    return __KNatJobFail(EMsg, "URL not specified");
  }
  const char *ID = bmisset(&R->RTypes, krmrtStorage) ? J->Name : __KNatJobID(J);
  char Msg[KMAX_LINE] = "";
  // A submission still under way ends first; one that failed left the manager nothing to
  // cancel.
  if (KNatSubmitSettle(R, J->Name, KNAT_SUBMIT_WAIT_MS, Msg) == FAILURE) {
    bmset(&J->IFlags, kjifWasCanceled);
    KJobTransition(J, TRUE, FALSE);
    return SUCCESS;
  }
  // A start under way ends first, so the cancel finds the job it started (a failed start
  // leaves its note on the job; the cancel program still clears the record).
  KNatStartSettle(R, J->Name, KNAT_SUBMIT_WAIT_MS, Msg);
  Msg[0] = '\0';
  // A kept cancel runs before the request is answered (KNatCancelBatchEnd).
  if (__KNatBatchKeep(R, krmJobCancel, ID, J)) {
    bmset(&J->IFlags, kjifWasCanceled);
    KNatJobCancelledInQueue(J);
    KJobTransition(J, TRUE, FALSE);
    return SUCCESS;
  }
  if (__KNatJobRun(R, J, krmJobCancel, static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmJobCancel]),
                   R->ND.Host[krmJobCancel].c_str(), Path, {ID}, Msg, nullptr) == SUCCESS) {
    bmset(&J->IFlags, kjifWasCanceled);
    KNatJobCancelledInQueue(J);
    KJobTransition(J, TRUE, FALSE);
    return SUCCESS;
  }
  KLOG(3, fNAT, klWARNING, "cannot execute cancel command for job %s - '%s'\n", J->Name,
       Msg[0] != '\0' ? Msg : "command failed");
  return __KNatJobFail(EMsg, Msg[0] != '\0' ? Msg : "cannot execute cancel command");
}

int KNatJobModify(kjob_t *J, krm_t *R, const char *Attr, const char *SubAttr, const char *Val,
                  KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr)
    return __KNatJobFail(EMsg, "invalid job specified");
  const std::string &Path = R->ND.Path[krmJobModify];
  if (Path.empty()) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "invalid 'JOBMODIFYURL' specified for RM '%s'", R->Name);
    return __KNatJobFail(EMsg, Msg);
  }
  if (Attr != nullptr && strcasecmp(Attr, "comment") == 0)
    return SUCCESS;
  int Protocol = R->ND.Protocol[krmJobModify];
  if (Protocol == kbpNONE)
    Protocol = kbpExec;
  char Msg[KMAX_LINE] = "";
  // A submission still under way ends first: the modify program changes the record the
  // submit program writes, and run before it the manager knows no such job (the user was told
  // the change failed while the server kept it).
  if (KNatSubmitSettle(R, J->Name, KNAT_SUBMIT_WAIT_MS, Msg) == FAILURE)
    return __KNatJobFail(EMsg, Msg[0] != '\0' ? Msg : "submission of job failed");
  int rc;
  if (Val == nullptr || Attr == nullptr) {
    // No value: no command line; the runner refuses the empty command.
    rc = __KNatJobRun(R, J, krmJobModify, static_cast<KBaseProtocolEnum>(Protocol),
                      R->ND.Host[krmJobModify].c_str(), "", {}, Msg, SC);
  } else {
    // A resource of a list names itself: "Resource_List.walltime", not the bare list.
    std::string Word =
        (strcasecmp(Attr, "allocnodelist") == 0) ? "TASKLIST" : std::string(Attr).substr(0, 1023);
    if (SubAttr != nullptr && SubAttr[0] != '\0')
      Word += "." + std::string(SubAttr).substr(0, 1023);
    std::string V = std::string(Val).substr(0, 1023);
    while (!V.empty() && isspace(static_cast<unsigned char>(V.back())))
      V.pop_back();
    for (char &C : V)
      if (C == '\n')
        C = ' ';
    const int OpIndex = (Op >= 0 && Op <= 7) ? Op : 0;
    rc = __KNatJobRun(R, J, krmJobModify, static_cast<KBaseProtocolEnum>(Protocol),
                      R->ND.Host[krmJobModify].c_str(), Path,
                      {"-j", __KNatJobID(J), std::string("--") + KObjOpType[OpIndex], Word + "=" + V},
                      Msg, SC);
  }
  if (rc == SUCCESS)
    return SUCCESS;
  return __KNatJobFail(EMsg, Msg[0] != '\0' ? Msg : "cannot execute modify command");
}

// Requeue, suspend and resume: run the command when the job is in the states that need
// it, then set the job's new state.
static int __KNatJobStateAction(kjob_t *J, krm_t *R, KRMFuncEnum Op, bool RunWhenActive,
                                const char *ID, KJobStateEnum After, const char *NoURL,
                                const char *Failed, char *EMsg)
{
  // A suspended job still has its processes on its nodes: a requeue must stop them too (it
  // was set Idle with its stopped processes left behind, and the manager's next report put it
  // back as Suspended).
  const bool Active = (J->State == kjsStarting || J->State == kjsRunning ||
                       (Op == krmJobRequeue && J->State == kjsSuspended));
  if (Active && RunWhenActive) {
    // The job's start under way ends first: its process group exists from then on.
    char SMsg[KMAX_LINE] = "";
    KNatStartSettle(R, J->Name, KNAT_SUBMIT_WAIT_MS, SMsg);
  }
  if (Active == RunWhenActive) {
    if (!KNLHasNodes(&J->NodeList))
      return __KNatJobFail(EMsg, "cannot locate allocated resources");
    const std::string &Path = R->ND.Path[Op];
    if (Path.empty() && NoURL != nullptr)
      return __KNatJobFail(EMsg, NoURL);
    char Msg[KMAX_LINE] = "";
    // Within a batch (the preemptees of one decision) the program runs once for all of them.
    if (!__KNatBatchKeep(R, Op, ID, J) &&
        __KNatJobRun(R, J, Op, kbpExec, "", Path, {ID}, Msg, nullptr) == FAILURE)
      return __KNatJobFail(EMsg, Failed);
  }
  KJobSetState(J, After);
  return SUCCESS;
}

int KNatJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (R == nullptr || KJobPtrIsValid(J) == FALSE)
    return __KNatJobFail(EMsg, "internal error");
  return __KNatJobStateAction(J, R, krmJobRequeue, true, __KNatJobID(J), kjsIdle,
                              "no requeue interface defined", "cannot execute requeue command",
                              EMsg);
}

int KNatJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || R == nullptr)
    return __KNatJobFail(EMsg, "internal error");
  return __KNatJobStateAction(J, R, krmJobSuspend, true, J->Name, kjsSuspended,
                              "no suspend interface defined", "cannot execute suspend command",
                              EMsg);
}

int KNatJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || R == nullptr)
    return __KNatJobFail(EMsg, "internal error");
  return __KNatJobStateAction(J, R, krmJobResume, false, J->Name, kjsRunning, nullptr,
                              "cannot execute resume command", EMsg);
}
