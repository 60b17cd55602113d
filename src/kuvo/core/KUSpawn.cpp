// Child process spawning: checks, temporary files, environment, the fork and the wait.
#include "KUSpawn.h"
#include "KSchedPath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUEnv.h"
#include "KUKey.h"
#include "KUMem.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-global.h"

#define KSPAWN_MAXGROUPS 512     // supplementary groups given to a child
#define KSPAWN_POLL_US 10000     // one poll step of the wait without a process descriptor
#define KSPAWN_POLL_MS 10
#define KSPAWN_PAUSE_US 100000   // pause after the start unless fast spawning is on
#define KSPAWN_MAXBASE 64        // characters of a temporary file's base name
#define KSPAWN_DEFAULT_PATH "/bin:/usr/bin:/usr/local/bin"
#define KSPAWN_ENV_SEP '\x1e'

// -- small helpers

// A failure line of the spawn: threshold 1, facility STRUCT, level ALERT.
#define KSPAWN_ALERT(...) KLOG(1, fSTRUCT, klALERT, __VA_ARGS__)

// The base of temporary file names: letters, digits and "._+@-" kept, anything else "_",
// never starting with "." or "-", at most 64 characters; "kuvo" when nothing is left.
static std::string __FileBase(const char *ShortName)
{
  if (ShortName == nullptr || ShortName[0] == '\0')
    return "kuvo";
  std::string B;
  for (const char *P = ShortName; *P != '\0' && B.size() < KSPAWN_MAXBASE; P++) {
    char C = *P;
    bool Keep = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                C == '.' || C == '_' || C == '+' || C == '@' || C == '-';
    B += Keep ? C : '_';
  }
  if (B[0] == '.' || B[0] == '-')
    B[0] = '_';
  return B;
}

// Shell single-quoting of Text.
static std::string __ShellQuote(const char *Text)
{
  std::string Q = "'";
  for (const char *P = Text; *P != '\0'; P++) {
    if (*P == '\'')
      Q += "'\\''";
    else
      Q += *P;
  }
  return Q + "'";
}

// TRUE for environment entries that steer how a program or shell started with the server's
// own identity loads code or reads input.
static bool __IsUnsafeEnvEntry(const char *Entry)
{
  if (strncmp(Entry, "LD_", 3) == 0)
    return true;
  static const char *const Names[] = {"BASH_ENV=", "ENV=", "IFS=", nullptr};
  for (int i = 0; Names[i] != nullptr; i++)
    if (strncmp(Entry, Names[i], strlen(Names[i])) == 0)
      return true;
  return false;
}

// The umask of a Limits text: the decimal digits after its first "umask=" (any case), or -1.
static int __UMaskFromLimits(const char *Limits)
{
  if (Limits == nullptr)
    return -1;
  std::string Copy(Limits);
  char *U = KUStrStr(Copy.data(), "umask=", 0, TRUE, FALSE);
  if (U == nullptr)
    return -1;
  U += 6;
  if (*U < '0' || *U > '9')
    return -1;
  long M = strtol(U, nullptr, 10);
  return (int)(M & 0777);
}

int KUWriteAllNoSigPipe(int FD, const char *Buf, size_t Len)
{
  if (FD < 0 || (Buf == nullptr && Len > 0))
    return FAILURE;

  // Block SIGPIPE in this thread for the write, and take back one raised by it, so that a
  // reader that went away shows as EPIPE and never stops the server.
  sigset_t PipeSet, Old;
  sigemptyset(&PipeSet);
  sigaddset(&PipeSet, SIGPIPE);
  sigset_t Pending;
  sigpending(&Pending);
  bool WasPending = sigismember(&Pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &PipeSet, &Old);

  int rc = SUCCESS;
  size_t Done = 0;
  while (Done < Len) {
    ssize_t N = write(FD, Buf + Done, Len - Done);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      rc = FAILURE;
      break;
    }
    Done += (size_t)N;
  }

  if (rc == FAILURE && errno == EPIPE && !WasPending) {
    int E = errno;
    struct timespec Zero = {0, 0};
    sigtimedwait(&PipeSet, nullptr, &Zero);
    errno = E;
  }
  int E = errno;
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  errno = E;
  return rc;
}

int KUChildCleanUp(int IFD, int OFD, int EFD, const char *IFName, const char *OFName,
                   const char *EFName)
{
  if (IFD >= 0)
    close(IFD);
  if (OFD >= 0)
    close(OFD);
  if (EFD >= 0)
    close(EFD);
  if (IFName != nullptr && IFName[0] != '\0')
    KFURemove(IFName);
  if (OFName != nullptr && OFName[0] != '\0')
    KFURemove(OFName);
  if (EFName != nullptr && EFName[0] != '\0')
    KFURemove(EFName);
  return 0;
}

int KUSpawnLoadOutput(const char *FileName, int OwnerUID, char **Buf, int *Size, char *EMsg)
{
  if (Buf != nullptr)
    *Buf = nullptr;
  if (Size != nullptr)
    *Size = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (FileName == nullptr || FileName[0] == '\0' || Buf == nullptr)
    return KUEMsgFail(EMsg, "no output file");

  int FD = open(FileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (FD < 0) {
    int E = errno;
    return KUEMsgFail(EMsg, "cannot open '%s' (errno: %d '%s')", FileName, E, strerror(E));
  }
  struct stat St;
  uid_t Owner = (OwnerUID == -1) ? geteuid() : (uid_t)OwnerUID;
  if (fstat(FD, &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != Owner) {
    close(FD);
    return KUEMsgFail(EMsg, "'%s' is not a regular file of uid %d", FileName, (int)Owner);
  }

  std::string Data;
  char Chunk[8192];
  for (;;) {
    ssize_t N = read(FD, Chunk, sizeof(Chunk));
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0) {
      int E = errno;
      close(FD);
      return KUEMsgFail(EMsg, "cannot read '%s' (errno: %d '%s')", FileName, E, strerror(E));
    }
    if (N == 0)
      break;
    Data.append(Chunk, (size_t)N);
  }
  close(FD);

  char *B = (char *)KUMalloc((int)Data.size() + 1);
  if (B == nullptr)
    return KUEMsgFail(EMsg, "no memory for '%s'", FileName);
  memcpy(B, Data.data(), Data.size());
  B[Data.size()] = '\0';
  *Buf = B;
  if (Size != nullptr)
    *Size = (int)Data.size();
  return SUCCESS;
}

// -- the child side (after fork: async-signal-safe calls only)

// Where the child stopped before its program ran.
enum __KChildStageEnum {
  kchsNONE = 0,
  kchsGroups, // setgroups
  kchsGID,    // setgid
  kchsUID,    // setuid
  kchsDir,    // chdir
  kchsExec    // execve
};

struct __kchildreport_t {
  int Stage;
  int Err;
};

// Everything the child needs, prepared by the parent before the fork.
struct __kchild_t {
  const char *Path = nullptr;     // program to execute
  char *const *ArgV = nullptr;
  char *const *EnvP = nullptr;
  int IFD = -1, OFD = -1, EFD = -1; // standard input, output, error; -1 = inherited
  int ReportFD = -1;              // close-on-exec pipe to the parent
  bool SetGroups = false;
  const gid_t *Groups = nullptr;
  int NGroups = 0;
  int UID = -1, GID = -1;
  const char *Dir = nullptr;      // null = stay
  int UMask = -1;                 // -1 = inherit
  int EnvPipeR = -1, EnvPipeW = -1;
};

static void __ChildPut(const char *S)
{
  ssize_t R = write(2, S, strlen(S));
  (void)R;
}

static void __ChildPutInt(long V)
{
  char B[24];
  int i = (int)sizeof(B) - 1;
  B[i] = '\0';
  bool Neg = V < 0;
  unsigned long U = Neg ? (unsigned long)(-V) : (unsigned long)V;
  do {
    B[--i] = (char)('0' + U % 10);
    U /= 10;
  } while (U != 0 && i > 1);
  if (Neg)
    B[--i] = '-';
  __ChildPut(B + i);
}

[[noreturn]] static void __ChildFail(const __kchild_t &C, int Stage, int Err)
{
  if (Stage == kchsGID || Stage == kchsUID || Stage == kchsGroups) {
    __ChildPut("ERROR:  cannot set permissions to UID:");
    __ChildPutInt(C.UID);
    __ChildPut("/GID:");
    __ChildPutInt(C.GID);
    __ChildPut(" (errno: ");
    __ChildPutInt(Err);
    __ChildPut("  '");
    __ChildPut(strerrordesc_np(Err));
    __ChildPut("')\n");
  } else if (Stage == kchsExec) {
    __ChildPut("ERROR:    cannot execute process '");
    __ChildPut(C.Path);
    __ChildPut("'  (errno: ");
    __ChildPutInt(Err);
    __ChildPut("  '");
    __ChildPut(strerrordesc_np(Err));
    __ChildPut("')\n");
  }
  __kchildreport_t R = {Stage, Err};
  ssize_t W = write(C.ReportFD, &R, sizeof(R));
  (void)W;
  _exit(1);
}

[[noreturn]] static void __ChildRun(const __kchild_t &C)
{
  // A fresh program expects default signal handling and nothing blocked; ignored signals
  // would otherwise survive the exec.
  struct sigaction SA;
  memset(&SA, 0, sizeof(SA));
  SA.sa_handler = SIG_DFL;
  for (int S = 1; S < NSIG; S++)
    if (S != SIGKILL && S != SIGSTOP)
      sigaction(S, &SA, nullptr);
  sigset_t Empty;
  sigemptyset(&Empty);
  sigprocmask(SIG_SETMASK, &Empty, nullptr);

  if (C.IFD >= 0 && C.IFD != 0)
    dup2(C.IFD, 0);
  if (C.OFD >= 0 && C.OFD != 1)
    dup2(C.OFD, 1);
  if (C.EFD >= 0 && C.EFD != 2)
    dup2(C.EFD, 2);

  if (setsid() < 0) {
    int E = errno;
    __ChildPut("ERROR:  could not disconnect from controlling-terminal, errno=");
    __ChildPutInt(E);
    __ChildPut(" - ");
    __ChildPut(strerrordesc_np(E));
    __ChildPut("\n");
  }

  // Raw system calls: the child shares the server's memory (KUForkExec), and the library's
  // wrappers would hand the change to every thread of the server.
  if (C.SetGroups && syscall(SYS_setgroups, (size_t)C.NGroups, C.Groups) != 0)
    __ChildFail(C, kchsGroups, errno);
  if (C.GID != -1 && syscall(SYS_setgid, (gid_t)C.GID) != 0)
    __ChildFail(C, kchsGID, errno);
  if (C.UID != -1 && syscall(SYS_setuid, (uid_t)C.UID) != 0)
    __ChildFail(C, kchsUID, errno);
  if (C.Dir != nullptr && chdir(C.Dir) != 0)
    __ChildFail(C, kchsDir, errno);
  if (C.UMask >= 0)
    umask((mode_t)C.UMask);
  if (C.EnvPipeR >= 0) {
    fcntl(C.EnvPipeR, F_SETFD, 0);
    close(C.EnvPipeW);
  }
  execve(C.Path, C.ArgV, C.EnvP);
  __ChildFail(C, kchsExec, errno);
}

static int __ChildEntry(void *Arg)
{
  __ChildRun(*static_cast<const __kchild_t *>(Arg));
}

// -- the parent side

// The temporary files of one call.
struct __kspawnfiles_t {
  char IName[KMAX_LINE] = "", OName[KMAX_LINE] = "", EName[KMAX_LINE] = "";
  int IFD = -1, OFD = -1, EFD = -1;

  void CloseAll()
  {
    KUChildCleanUp(IFD, OFD, EFD, nullptr, nullptr, nullptr);
    IFD = OFD = EFD = -1;
  }
  void RemoveAll()
  {
    CloseAll();
    KUChildCleanUp(-1, -1, -1, IName, OName, EName);
    IName[0] = OName[0] = EName[0] = '\0';
  }
};

// Everything one call builds before the fork. Releases what it holds when it goes.
struct __kspawn_t {
  const char *SExec = nullptr;
  const char *MsgName = "N/A"; // the short name in messages
  std::string Base;            // the short name made safe for file names
  int UID = -1, GID = -1;
  bool ChangeUser = false, ChangeGroup = false;
  int *EnvPipe = nullptr;      // the caller's pipe; ours to close
  char *EMsg = nullptr;

  char ExecPath[KMAX_LINE] = "";
  std::vector<std::string> Words; // the argument vector
  std::vector<gid_t> Groups;      // supplementary groups; empty = keep the server's
  kuenv_t E;                      // the child's environment
  std::string SlurmConf;          // the SLURM_CONF entry handed over with an environment pipe
  char Dir[KMAX_LINE] = "";       // the child's directory; "" = the server's
  int UMask = -1;
  __kspawnfiles_t F;

  ~__kspawn_t()
  {
    KUEnvDestroy(&E);
    CloseEnvPipe();
  }
  void CloseEnvPipe()
  {
    if (EnvPipe == nullptr)
      return;
    for (int i = 0; i < 2; i++) {
      if (EnvPipe[i] >= 0)
        close(EnvPipe[i]);
      EnvPipe[i] = -1;
    }
  }
  int OwnerUID() const { return ChangeUser ? UID : -1; }
  int OwnerGID() const { return ChangeGroup ? GID : -1; }
};

// Locates the program (and the interpreter) and builds the argument vector.
static int __SpawnProgram(__kspawn_t &S, const char *Args, const char *Prefix,
                          const kspawnopt_t *Opt)
{
  errno = 0;
  if (KFUGetFullPath(S.SExec, KUGetPathList(), nullptr, nullptr, TRUE, S.ExecPath,
                     sizeof(S.ExecPath)) == FAILURE) {
    int E = (errno != 0) ? errno : ENOENT;
    KSPAWN_ALERT("exec '%s' cannot be located or is not executable (errno: %d '%s')\n", S.SExec,
                 E, strerror(E));
    return KUEMsgFail(S.EMsg, "exec '%s' cannot be located or is not executable", S.SExec);
  }

  if (Prefix != nullptr) {
    char PrefixPath[KMAX_LINE];
    errno = 0;
    if (KFUGetFullPath(Prefix, KUGetPathList(), nullptr, nullptr, TRUE, PrefixPath,
                       sizeof(PrefixPath)) == FAILURE) {
      int E = (errno != 0) ? errno : ENOENT;
      KSPAWN_ALERT("prefix '%s' cannot be located or is not executable (errno: %d '%s')\n",
                   Prefix, E, strerror(E));
      return KUEMsgFail(S.EMsg, "prefix '%s' cannot be located or is not executable", Prefix);
    }
    // The words follow as positional parameters: the interpreter passes them on as they are.
    S.Words = {PrefixPath, "-c", __ShellQuote(S.ExecPath) + " \"$@\"", S.SExec};
  } else {
    S.Words = {S.ExecPath};
  }

  if (Args != nullptr && Args[0] != '\0') {
    std::string Copy(Args);
    char *Ptr = nullptr;
    // Quotes group words and are removed, as a shell user expects of an argument string.
    for (char *W = KUStrTokEPlus(Copy.data(), " \t\n", &Ptr); W != nullptr;
         W = KUStrTokEPlus(nullptr, " \t\n", &Ptr))
      S.Words.push_back(W);
  }
  if (Opt != nullptr && Opt->ArgV != nullptr)
    for (const char *const *A = Opt->ArgV; *A != nullptr; A++)
      S.Words.push_back(*A);

  if (S.Words.size() > KSPAWN_MAXARGS) {
    KSPAWN_ALERT("too many arguments (%d) for child %s\n", (int)S.Words.size(), S.MsgName);
    return KUEMsgFail(S.EMsg, "too many arguments for '%s' (at most %d)", S.SExec,
                       KSPAWN_MAXARGS);
  }
  return SUCCESS;
}

// The supplementary groups of a child that does not keep the server's identity, read now:
// the child may not use the user database. The group alone when they cannot be read.
static void __SpawnGroups(__kspawn_t &S)
{
  if (!S.ChangeUser && !S.ChangeGroup)
    return;
  gid_t Base = (S.GID != -1) ? (gid_t)S.GID : getgid();
  if (!bmisset(&KSched.Flags, kschedfDoNotApplySecondaryGroupToChild)) {
    char UName[KMAX_NAME];
    const char *User = nullptr;
    if (S.UID != -1)
      User = KUUIDToName(S.UID, UName);
    else if (KSched.Admin[1].UName[0][0] != '\0')
      User = KSched.Admin[1].UName[0];
    int List[KSPAWN_MAXGROUPS];
    int N = 0;
    if (User != nullptr && KUNameGetGroups(User, -1, List, nullptr, &N, KSPAWN_MAXGROUPS) == SUCCESS)
      for (int i = 0; i < N; i++)
        S.Groups.push_back((gid_t)List[i]);
  }
  if (S.Groups.empty())
    S.Groups.push_back(Base);
}

// The environment list of a child of UID (ChangeUser: not the server's): the user's defaults,
// Env's entries (unsafe ones dropped for a child with the server's identity unless the
// environment is trusted), then PATH unless Env has one or IgnoreDefaultEnv. SlurmConf (may
// be null) gets the SLURM_CONF entry.
static void __SpawnEnvList(kuenv_t *E, int UID, bool ChangeUser, const char *Env,
                           kbool_t IgnoreDefaultEnv, const kspawnopt_t *Opt, const char *MsgName,
                           std::string *SlurmConf)
{
  KUEnvSetDefaults(E, UID);
  bool KeepUnsafe = ChangeUser || (Opt != nullptr && Opt->EnvIsTrusted == TRUE);
  bool HasPath = false;
  for (const char *P = (Env != nullptr) ? Env : ""; *P != '\0';) {
    const char *End = strchr(P, KSPAWN_ENV_SEP);
    std::string Entry(P, (End != nullptr) ? (size_t)(End - P) : strlen(P));
    P = (End != nullptr) ? End + 1 : P + Entry.size();
    if (Entry.empty())
      continue;
    if (!KeepUnsafe && __IsUnsafeEnvEntry(Entry.c_str())) {
      KLOG(3, fSTRUCT, klTRACE1, "environment entry '%s' dropped for child %s\n",
           Entry.substr(0, Entry.find('=')), MsgName);
      continue;
    }
    if (Entry.find("PATH=") != std::string::npos)
      HasPath = true;
    if (SlurmConf != nullptr && Entry.compare(0, 11, "SLURM_CONF=") == 0)
      *SlurmConf = Entry;
    KUEnvAddValue(E, Entry.c_str(), nullptr);
  }
  if (!HasPath && IgnoreDefaultEnv != TRUE) {
    const std::string ServerPath = KSchedServerPath();
    KUEnvAddValue(E, "PATH", !ServerPath.empty() ? ServerPath.c_str() : KSPAWN_DEFAULT_PATH);
  }
}

std::vector<std::string> KUSpawnChildEnv(int UID, const char *Env, kbool_t IgnoreDefaultEnv,
                                         const kspawnopt_t *Opt)
{
  kuenv_t E;
  __SpawnEnvList(&E, UID, UID != -1 && UID != KSched.UID, Env, IgnoreDefaultEnv, Opt, "N/A",
                 nullptr);
  std::vector<std::string> Out;
  for (int I = 0; I < E.Count && E.List != nullptr && E.List[I] != nullptr; I++)
    Out.emplace_back(E.List[I]);
  KUEnvDestroy(&E);
  return Out;
}

// The child's environment, working directory and umask.
static int __SpawnEnv(__kspawn_t &S, const char *Env, const char *CWD, const char *Limits,
                      kbool_t IgnoreDefaultEnv, const kspawnopt_t *Opt)
{
  __SpawnEnvList(&S.E, S.UID, S.ChangeUser, Env, IgnoreDefaultEnv, Opt, S.MsgName,
                 (S.EnvPipe != nullptr) ? &S.SlurmConf : nullptr);

  if (CWD != nullptr && CWD[0] != '\0' && strcmp(CWD, "[NONE]") != 0 &&
      (KUInsertEnvVar(CWD, &S.E, S.Dir) == nullptr || S.Dir[0] == '\0')) {
    KLOGEVENT(KWM_CHANGE_DIR_FAILURE, CWD, ENAMETOOLONG, strerror(ENAMETOOLONG));
    return KUEMsgFail(S.EMsg, "cannot change to directory '%s', err=%s", CWD,
                       strerror(ENAMETOOLONG));
  }
  S.UMask = __UMaskFromLimits(Limits);
  return SUCCESS;
}

// Creates the temporary file "<spool>/<Base>.<Kind>XXXXXX" in Name, with Mode, handed to the
// child's identity. 0, or the errno of the step that failed, with *Step 1 (create) or 2 (mode
// or owner).
static int __MakeTemp(const __kspawn_t &S, char *Name, char Kind, int Mode, int *FD, int *Step)
{
  const char *Spool = (KSched.SpoolDir[0] != '\0') ? KSched.SpoolDir : "/tmp";
  *FD = -1;
  *Step = 1;
  int N = snprintf(Name, KMAX_LINE, "%s/%s.%cXXXXXX", Spool, S.Base.c_str(), Kind);
  if (N < 0 || N >= KMAX_LINE)
    return ENAMETOOLONG;
  KUMksTemp(Name, FD);
  if (*FD < 0)
    return (errno != 0) ? errno : EIO;
  *Step = 2;
  if (fchmod(*FD, (mode_t)Mode) != 0)
    return errno;
  if ((S.ChangeUser || S.ChangeGroup) &&
      fchown(*FD, (uid_t)S.OwnerUID(), (gid_t)S.OwnerGID()) != 0)
    return errno;
  return 0;
}

// The input file, holding the Len bytes of IBuf, reopened read-only for the child.
static int __SpawnInputFile(__kspawn_t &S, const char *IBuf, size_t Len)
{
  int Step = 0;
  int Err = __MakeTemp(S, S.F.IName, 'i', 0400, &S.F.IFD, &Step);
  if (Err != 0 && Step == 1) {
    KSPAWN_ALERT("cannot create input file '%s' for UID %d for child %s (errno: %d '%s')\n",
                 S.F.IName, S.UID, S.MsgName, Err, strerror(Err));
    KUEMsgFail(S.EMsg, "cannot create input file '%s' for UID %d (errno: %d '%s')", S.F.IName,
                S.UID, Err, strerror(Err));
    S.F.IName[0] = '\0';
    return FAILURE;
  }
  if (Err != 0) {
    KSPAWN_ALERT("cannot change mode on input file '%s' for child %s (errno: %d '%s')\n",
                 S.F.IName, S.MsgName, Err, strerror(Err));
    return KUEMsgFail(S.EMsg, "cannot set ownership on input file, err=%s", strerror(Err));
  }
  int RO = -1;
  if (KUWriteAllNoSigPipe(S.F.IFD, IBuf, Len) == FAILURE ||
      (RO = open(S.F.IName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    Err = errno;
    KSPAWN_ALERT("cannot write data to input file '%s' for child %s (errno: %d '%s')\n",
                 S.F.IName, S.MsgName, Err, strerror(Err));
    return KUEMsgFail(S.EMsg, "cannot write data to input file '%s', err=%s", S.F.IName,
                       strerror(Err));
  }
  close(S.F.IFD);
  S.F.IFD = RO;
  return SUCCESS;
}

// The output and error files.
static int __SpawnOutputFiles(__kspawn_t &S, bool WantOut, bool WantErr)
{
  int Step = 0, Err = 0;
  if (WantOut && (Err = __MakeTemp(S, S.F.OName, 'o', 0600, &S.F.OFD, &Step)) != 0) {
    if (Step == 1) {
      KSPAWN_ALERT("cannot open stdout file '%s' for child %s (errno: %d '%s')\n", S.F.OName,
                   S.MsgName, Err, strerror(Err));
      KUEMsgFail(S.EMsg, "cannot open output file '%s', err=%s", S.F.OName, strerror(Err));
      S.F.OName[0] = '\0';
      return FAILURE;
    }
    KSPAWN_ALERT("cannot change mode for stdout file '%s' for child %s (errno: %d '%s')\n",
                 S.F.OName, S.MsgName, Err, strerror(Err));
    return KUEMsgFail(S.EMsg, "cannot change ownership of output file, err=%s", strerror(Err));
  }
  if (WantErr && (Err = __MakeTemp(S, S.F.EName, 'e', 0600, &S.F.EFD, &Step)) != 0) {
    if (Step == 1) {
      KSPAWN_ALERT("cannot open stderr file %s for child %s (errno: %d '%s')\n", S.F.EName,
                   S.MsgName, Err, strerror(Err));
      KUEMsgFail(S.EMsg, "cannot open error file, err=%s", strerror(Err));
      S.F.EName[0] = '\0';
      return FAILURE;
    }
    KSPAWN_ALERT("cannot change mode for stderr file %s for child %s (errno: %d '%s')\n",
                 S.F.EName, S.MsgName, Err, strerror(Err));
    return KUEMsgFail(S.EMsg, "cannot change ownership of error file, errno=%d", Err);
  }
  return SUCCESS;
}

// Explains a child that stopped before its program ran.
static int __SpawnReportChildFailure(const __kspawn_t &S, const __kchildreport_t &R)
{
  const char *Why = strerror(R.Err);
  switch (R.Stage) {
  case kchsGroups:
    KSPAWN_ALERT("cannot setgroups to '%d' for child %s (errno: %d '%s')\n", S.GID, S.MsgName,
                 R.Err, Why);
    return KUEMsgFail(S.EMsg, "cannot set grouplist, err=%s", Why);
  case kchsGID:
    KSPAWN_ALERT("cannot set gid to '%d' for child %s (errno: %d '%s')\n", S.GID, S.MsgName,
                 R.Err, Why);
    return KUEMsgFail(S.EMsg, "cannot set GID");
  case kchsUID:
    KSPAWN_ALERT("cannot set uid to '%d' for child %s (errno: %d '%s')\n", S.UID, S.MsgName,
                 R.Err, Why);
    return KUEMsgFail(S.EMsg, "cannot set UID");
  case kchsDir:
    KLOGEVENT(KWM_CHANGE_DIR_FAILURE, S.Dir, R.Err, Why);
    return KUEMsgFail(S.EMsg, "cannot change to directory '%s', err=%s", S.Dir, Why);
  default:
    KSPAWN_ALERT("cannot execute '%s' for child %s (errno: %d '%s')\n", S.ExecPath, S.MsgName,
                 R.Err, Why);
    return KUEMsgFail(S.EMsg, "cannot execute '%s' (errno: %d '%s')", S.ExecPath, R.Err, Why);
  }
}

// Forks the child and waits for its exec. The child's pid, or -1 with EMsg set when it could
// not be created or stopped before its program ran (it is reaped then).
static pid_t __SpawnStart(__kspawn_t &S)
{
  std::vector<char *> ArgV;
  for (std::string &W : S.Words)
    ArgV.push_back(W.data());
  ArgV.push_back(nullptr);

  static char *NoEnv[] = {nullptr};
  std::vector<char *> PipeEnv;
  char *const *EnvP = (S.E.List != nullptr) ? S.E.List : NoEnv;
  if (S.EnvPipe != nullptr) {
    if (!S.SlurmConf.empty())
      PipeEnv.push_back(S.SlurmConf.data());
    PipeEnv.push_back(nullptr);
    EnvP = PipeEnv.data();
  }

  __kchild_t C;
  C.Path = ArgV[0];
  C.ArgV = ArgV.data();
  C.EnvP = EnvP;
  C.IFD = S.F.IFD;
  C.OFD = S.F.OFD;
  C.EFD = S.F.EFD;
  C.SetGroups = !S.Groups.empty();
  C.Groups = S.Groups.data();
  C.NGroups = (int)S.Groups.size();
  C.UID = S.UID;
  C.GID = S.GID;
  C.Dir = (S.Dir[0] != '\0') ? S.Dir : nullptr;
  C.UMask = S.UMask;
  if (S.EnvPipe != nullptr) {
    C.EnvPipeR = S.EnvPipe[0];
    C.EnvPipeW = S.EnvPipe[1];
  }

  int Report[2];
  pid_t Child = -1;
  if (pipe2(Report, O_CLOEXEC) == 0) {
    C.ReportFD = Report[1];
    Child = KUForkExec(__ChildEntry, &C);
    close(Report[1]);
  }
  if (Child < 0) {
    int Err = errno;
    if (C.ReportFD >= 0)
      close(Report[0]);
    KSPAWN_ALERT("cannot fork child (errno: %d '%s')\n", Err, strerror(Err));
    KUEMsgFail(S.EMsg, "cannot fork child, errno=%d - %s", Err, strerror(Err));
    return -1;
  }

  // The report pipe closes at the exec; a report means the program never ran.
  __kchildreport_t R = {kchsNONE, 0};
  ssize_t Got;
  do
    Got = read(Report[0], &R, sizeof(R));
  while (Got < 0 && errno == EINTR);
  close(Report[0]);
  if (Got == (ssize_t)sizeof(R) && R.Stage != kchsNONE) {
    int Status;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR)
      ;
    __SpawnReportChildFailure(S, R);
    return -1;
  }
  return Child;
}

// Hands the whole environment list over through the environment pipe, each entry with its
// NUL byte, and closes the pipe.
static void __SpawnFeedEnvPipe(__kspawn_t &S)
{
  if (S.EnvPipe == nullptr)
    return;
  close(S.EnvPipe[0]);
  S.EnvPipe[0] = -1;
  long Last = 0;
  for (int i = 0; i < S.E.Count && Last >= 0; i++) {
    size_t Len = strlen(S.E.List[i]) + 1;
    Last = (KUWriteAllNoSigPipe(S.EnvPipe[1], S.E.List[i], Len) == SUCCESS) ? (long)Len : -1;
  }
  KLOG(9, fSTRUCT, klDEBUG, "EnvPipe returned %ld\n", Last);
  S.CloseEnvPipe();
}

// The exit status of a wait status: 0-255, or 128 + n for a child killed by signal n.
static int __ExitStatus(int Status)
{
  if (WIFSIGNALED(Status))
    return 128 + WTERMSIG(Status);
  return (Status >> 8) & 0xff;
}

// Records a finished trigger action's outcome.
static void __SetTriggerOutcome(ktrig_t *T, int Status)
{
  int Code = (Status >> 8) & 0xff;
  T->ExitCode = (Code > 127) ? 127 - Code : Code;
  if ((Status & 0x7f) != 0) {
    T->State = ktsFailure;
    return;
  }
  bool Fail;
  switch (T->ECPolicy) {
  case ktecpIgnore:
    Fail = false;
    break;
  case ktecpFailPos:
    Fail = T->ExitCode > 0;
    break;
  case ktecpFailNonZero:
    Fail = T->ExitCode != 0;
    break;
  default:
    Fail = T->ExitCode < 0;
    break;
  }
  T->State = Fail ? ktsFailure : ktsSuccessful;
}

enum __KWaitEnum { kwFinished, kwTimedOut, kwLost };

// TRUE: waits poll as they do where the kernel offers no process descriptors.
static std::atomic<bool> __KSpawnPolledWait{false};

void KUSpawnSetPolledWait(kbool_t On)
{
  __KSpawnPolledWait.store(On == TRUE, std::memory_order_relaxed);
}

// Milliseconds of the monotonic clock.
static long __NowMs()
{
  struct timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return (long)T.tv_sec * 1000 + T.tv_nsec / 1000000;
}

// A descriptor that becomes readable when the child ends (close-on-exec, set by the kernel),
// or -1 where there is none: the wait polls then.
static int __ChildFD(pid_t PID)
{
#ifdef SYS_pidfd_open
  if (!__KSpawnPolledWait.load(std::memory_order_relaxed))
    return (int)syscall(SYS_pidfd_open, PID, 0);
#endif
  (void)PID;
  return -1;
}

// Waits until the child ends or LimitMs have passed; a last look follows the deadline.
// Wakes as the child ends through its process descriptor; without one it polls every 10 ms
// and counts the steps. Never advances the scheduler clock.
static __KWaitEnum __WaitChild(pid_t PID, long LimitMs, int *Status, long *Elapsed, int *Err)
{
  *Elapsed = 0;
  *Err = 0;
  int FD = __ChildFD(PID);
  const long Start = __NowMs();
  bool Woken = false; // the descriptor said the child ended
  __KWaitEnum W;
  for (bool Last = false;; Last = (*Elapsed >= LimitMs)) {
    pid_t R = waitpid(PID, Status, WNOHANG);
    if (R == PID) {
      W = kwFinished;
      break;
    }
    if (R < 0) {
      if (errno == EINTR)
        continue;
      *Err = errno;
      W = kwLost;
      break;
    }
    if (Last) {
      W = kwTimedOut;
      break;
    }
    if (FD >= 0 && Woken) {
      // Ready yet not waitable: never spin on it, poll from here on.
      close(FD);
      FD = -1;
    }
    if (FD >= 0) {
      long Left = std::clamp(LimitMs - *Elapsed, 0L, (long)INT_MAX);
      struct pollfd P = {FD, POLLIN, 0};
      int N = poll(&P, 1, (int)Left);
      if (N < 0 && errno != EINTR) {
        close(FD);
        FD = -1;
      }
      Woken = (N > 0);
      // A poll that ran out waited the whole rest, whatever the clock's rounding says.
      *Elapsed = std::max(__NowMs() - Start, (N == 0) ? *Elapsed + Left : *Elapsed);
    } else {
      KUSleep(KSPAWN_POLL_US, FALSE);
      *Elapsed += KSPAWN_POLL_MS;
    }
  }
  if (FD >= 0)
    close(FD);
  return W;
}

// A child that can no longer be waited for: a failure. One that went missing (ECHILD) is
// not listed for reaping, since no wait could ever succeed.
static int __SpawnLost(__kspawn_t &S, pid_t Child, int Err, int *SC)
{
  KLOGEVENT(KWM_FAILED_TO_WAIT_FOR_CHILD, (int)Child, Err, strerror(Err));
  if (Err != ECHILD)
    KUAddPidToClear((int)Child);
  if (SC != nullptr)
    *SC = KSPAWN_SC_LOST;
  return KUEMsgFail(S.EMsg, "cannot wait for child process %d (errno: %d '%s')", (int)Child,
                     Err, strerror(Err));
}

// Stores a copy of Name through Out (when given) unless Name is empty.
static void __GiveName(char **Out, const char *Name)
{
  if (Out != nullptr && Name[0] != '\0')
    KUStrDup(Out, Name);
}

// Block mode: waits BlockTime; a slow child is left running and listed for reaping.
static int __SpawnBlock(__kspawn_t &S, pid_t Child, long BlockTime, char **IFileName,
                        char **OBuf, char **EBuf, int *SC, void *O, KXMLOTypeEnum OType)
{
  KLOG(7, fSOCK, klTRACE3, "waiting for child %d to process command '%s'\n", (int)Child,
       S.ExecPath);
  int Status = 0, Err = 0;
  long Elapsed = 0;
  __KWaitEnum W = __WaitChild(Child, BlockTime, &Status, &Elapsed, &Err);
  __GiveName(OBuf, S.F.OName);
  __GiveName(EBuf, S.F.EName);
  __GiveName(IFileName, S.F.IName);
  ktrig_t *T = (O != nullptr && OType == kxoTrig) ? static_cast<ktrig_t *>(O) : nullptr;

  if (W == kwFinished) {
    KLOG(4, fSTRUCT, klTRACE1, "command '%s' finished\n", S.ExecPath);
    KFURemove(S.F.IName);
    if (SC != nullptr)
      *SC = __ExitStatus(Status);
    if (T != nullptr)
      __SetTriggerOutcome(T, Status);
    return SUCCESS;
  }
  if (W == kwLost)
    return __SpawnLost(S, Child, Err, SC);

  if (T != nullptr)
    T->State = ktsActive;
  if (SC != nullptr)
    *SC = KSPAWN_SC_TIMEDOUT;
  KUEMsgFail(S.EMsg, "timed out receiving response");
  KLOGEVENT(KWM_TIMEOUT, S.ExecPath, (double)Elapsed / 1000.0);
  KUAddPidToClear((int)Child);
  return SUCCESS;
}

// Time-limit mode: waits TimeLimit, then kills the child's process group.
static int __SpawnLimit(__kspawn_t &S, pid_t Child, long TimeLimit, char **OBuf, char **EBuf,
                        int *SC)
{
  KLOG(7, fSOCK, klTRACE3, "waiting for child %d to process command '%s'\n", (int)Child,
       S.ExecPath);
  int Status = 0, Err = 0;
  long Elapsed = 0;
  __KWaitEnum W = __WaitChild(Child, TimeLimit, &Status, &Elapsed, &Err);

  if (W == kwTimedOut) {
    // The child leads its own process group (setsid): whatever it started goes with it.
    if (kill(-Child, SIGKILL) != 0 && kill(Child, SIGKILL) != 0) {
      KLOGEVENT(KWM_KILL_FAILURE, (int)Child, S.SExec);
    } else {
      KUAddPidToClear((int)Child);
      KUClearChild();
    }
    S.F.RemoveAll();
    if (SC != nullptr)
      *SC = KSPAWN_SC_KILLED;
    return KUEMsgFail(S.EMsg, "child process (%s) timed out and was killed", S.SExec);
  }
  if (W == kwLost) {
    S.F.RemoveAll();
    return __SpawnLost(S, Child, Err, SC);
  }

  KLOG(4, fSTRUCT, klTRACE1, "command '%s' completed\n", S.ExecPath);
  if (SC != nullptr)
    *SC = __ExitStatus(Status);
  if (OBuf != nullptr &&
      KUSpawnLoadOutput(S.F.OName, S.OwnerUID(), OBuf, nullptr, nullptr) == FAILURE)
    KUEMsgFail(S.EMsg, "cannot load output file %s", S.F.OName);
  if (EBuf != nullptr &&
      KUSpawnLoadOutput(S.F.EName, S.OwnerUID(), EBuf, nullptr, nullptr) == FAILURE)
    KUEMsgFail(S.EMsg, "cannot load error file %s", S.F.EName);
  S.F.RemoveAll();
  return SUCCESS;
}

int KUSpawnChild(const char *SExec, const char *Name, const char *Args, const char *Prefix,
                 int UID, int GID, const char *CWD, const char *Env, int *EnvPipe,
                 const char *Limits, const char *IBuf, char **IFileName, char **OBuf,
                 char **EBuf, int *PID, int *SC, long TimeLimit, long BlockTime, void *O,
                 KXMLOTypeEnum OType, kbool_t CheckEnv, kbool_t IgnoreDefaultEnv, char *EMsg,
                 const kspawnopt_t *Opt)
{
  KLOG(3, fSTRUCT, klTRACE1,
       "%s(%s,%s,%s,%s,%d,%d,%s,%s,Limits,IBuf,OBuf,EBuf,PID,SC,%ld,%ld,O,OType,%s,EMsg)\n",
       "KUSpawnChild", (SExec != nullptr) ? SExec : "NULL", (Name != nullptr) ? Name : "NULL",
       (Args != nullptr) ? Args : "NULL", (Prefix != nullptr) ? Prefix : "NULL", UID, GID,
       (CWD != nullptr) ? CWD : "NULL", (Env != nullptr) ? "set" : "NULL", TimeLimit, BlockTime,
       (CheckEnv == TRUE) ? "TRUE" : "FALSE");

  __kspawn_t S; // from here the environment pipe is ours: closed on every path
  S.EnvPipe = EnvPipe;
  S.EMsg = EMsg;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (IFileName != nullptr)
    *IFileName = nullptr;
  if (OBuf != nullptr)
    *OBuf = nullptr;
  if (EBuf != nullptr)
    *EBuf = nullptr;

  const char *ShortName = nullptr;
  if (Name != nullptr) {
    const char *Slash = strrchr(Name, '/');
    ShortName = (Slash != nullptr) ? Slash + 1 : Name;
    S.MsgName = ShortName;
  }
  S.Base = __FileBase(ShortName);
  S.SExec = SExec;
  S.UID = UID;
  S.GID = GID;
  S.ChangeUser = (UID != -1 && UID != KSched.UID);
  S.ChangeGroup = (GID != -1 && GID != KSched.GID);

  if (SExec == nullptr) {
    KSPAWN_ALERT("invalid executable specified '%s'\n", "NULL");
    return KUEMsgFail(EMsg, "NULL executable specified");
  }
  if (CheckEnv == TRUE) {
    for (const char *T : {SExec, Args, Prefix, CWD}) {
      if (T != nullptr && KUCheckString(T, KSched.TrustedCharListX) != TRUE) {
        KSPAWN_ALERT("non-trusted characters detected in child environment\n");
        return KUEMsgFail(EMsg, "non-trusted characters detected in child environment");
      }
    }
  }

  if (__SpawnProgram(S, Args, Prefix, Opt) == FAILURE ||
      __SpawnEnv(S, Env, CWD, Limits, IgnoreDefaultEnv, Opt) == FAILURE)
    return FAILURE;
  __SpawnGroups(S);
  const size_t IBufLen = (IBuf == nullptr) ? 0
                        : (Opt != nullptr && Opt->IBufLen >= 0) ? static_cast<size_t>(Opt->IBufLen)
                                                                : strlen(IBuf);
  if ((IBuf != nullptr && __SpawnInputFile(S, IBuf, IBufLen) == FAILURE) ||
      __SpawnOutputFiles(S, OBuf != nullptr, EBuf != nullptr) == FAILURE) {
    S.F.RemoveAll();
    return FAILURE;
  }
  // Output and error to the caller's descriptors: copies, closed with the files' after the start.
  for (int *FD : {&S.F.OFD, &S.F.EFD}) {
    const bool Out = (FD == &S.F.OFD);
    const int Given = (Opt == nullptr || (Out ? OBuf : EBuf) != nullptr) ? -1 : (Out ? Opt->OutFD : Opt->ErrFD);
    if (Given < 0)
      continue;
    if ((*FD = fcntl(Given, F_DUPFD_CLOEXEC, 3)) < 0) {
      const int E = errno;
      S.F.RemoveAll();
      return KUEMsgFail(EMsg, "cannot pass %s descriptor (errno: %d '%s')", Out ? "output" : "error", E,
                         strerror(E));
    }
  }

  pid_t Child = __SpawnStart(S);
  if (Child < 0) {
    S.F.RemoveAll();
    return FAILURE;
  }
  KLOG(2, fGRID, klTRACE1, "kuvo forked process %d\n", (int)Child);
  __SpawnFeedEnvPipe(S);
  if (KSched.EnableFastSpawn != TRUE)
    KUSleep(KSPAWN_PAUSE_US, FALSE);
  S.F.CloseAll();
  if (PID != nullptr)
    *PID = (int)Child;

  if (BlockTime > 0)
    return __SpawnBlock(S, Child, BlockTime, IFileName, OBuf, EBuf, SC, O, OType);
  if (TimeLimit > 0)
    return __SpawnLimit(S, Child, TimeLimit, OBuf, EBuf, SC);

  // No-wait mode: the caller gets the files; the child is reaped later.
  __GiveName(OBuf, S.F.OName);
  __GiveName(EBuf, S.F.EName);
  __GiveName(IFileName, S.F.IName);
  if (Opt == nullptr || Opt->CallerReaps != TRUE)
    KUAddPidToClear((int)Child);
  return SUCCESS;
}
