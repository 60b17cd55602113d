// The native driver's operation table and command runner.
#include "KNat.h"
#include "KSchedPath.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KJobFind.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRMFunc.h"
#include "KUMem.h"
#include "KUPipe.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "kuvo-global.h"

std::string KNatRemoteShell = "/usr/bin/ssh";

#define KNAT_PENDING_MARK "kuvopending"

// Copies Src into EMsg (may be null) unless EMsg already holds a reason.
static void __KNatCmdKeep(char *EMsg, const char *Src)
{
  if (EMsg != nullptr && EMsg[0] == '\0' && Src != nullptr)
    KUStrCpy(EMsg, Src, KMAX_LINE);
}

// The text quoted for a POSIX shell: inside single quotes every byte stands for itself; an
// embedded quote closes, escapes and reopens.
static std::string __KNatCmdShQuote(const std::string &W)
{
  std::string Out = "'";
  for (char C : W) {
    if (C == '\'')
      Out += "'\\''";
    else
      Out += C;
  }
  Out += "'";
  return Out;
}

// Words of a configured path as the waiting route runs it: the program ends at the first
// blank, '?', tab or newline; in URL form ('?' anywhere) each '&' separates arguments.
static std::vector<std::string> __KNatCmdPathWords(const std::string &Path)
{
  std::vector<std::string> Words;
  const size_t End = Path.find_first_of(" ?\t\n");
  Words.push_back(Path.substr(0, End));
  if (End == std::string::npos)
    return Words;
  std::string Rest = Path.substr(End + 1);
  if (Path.find('?') != std::string::npos)
    for (char &C : Rest)
      if (C == '&')
        C = ' ';
  size_t Pos = 0;
  while ((Pos = Rest.find_first_not_of(" \t\n", Pos)) != std::string::npos) {
    const size_t E = Rest.find_first_of(" \t\n", Pos);
    Words.push_back(Rest.substr(Pos, E == std::string::npos ? std::string::npos : E - Pos));
    Pos = E;
  }
  return Words;
}

// The argument vector of a remote run: the remote shell's options, the host, "--" and one
// command in which every word is quoted for the remote side.
static std::vector<std::string> __KNatCmdRemoteArgs(const std::string &Host,
                                                    const std::vector<std::string> &Words)
{
  std::string Remote;
  for (const std::string &W : Words) {
    if (!Remote.empty())
      Remote += ' ';
    Remote += __KNatCmdShQuote(W);
  }
  return {"-o", "BatchMode=yes", Host, "--", Remote};
}

// Null-terminated pointer list over Words (valid while Words lives).
static std::vector<const char *> __KNatCmdArgV(const std::vector<std::string> &Words)
{
  std::vector<const char *> V;
  for (const std::string &W : Words)
    V.push_back(W.c_str());
  V.push_back(nullptr);
  return V;
}

static void __KNatCmdAppend(std::vector<std::string> &Words, const char *const *ArgV)
{
  for (int I = 0; ArgV != nullptr && ArgV[I] != nullptr; I++)
    Words.push_back(ArgV[I]);
}

// The file route: the whole file, "kuvopending" in it marks the operation pending.
static int __KNatCmdFile(const std::string &Path, std::string &Response, char *EMsg,
                         KStatusCodeEnum *SC)
{
  if (Path.empty()) {
    KLOG(3, fNAT, klALERT, "invalid parameters in %s (path is null)\n", __func__);
    return FAILURE;
  }
  char FMsg[KMAX_LINE] = "";
  KStatusCodeEnum FSC = kscNoError;
  int Size = 0;
  char *Buf = KFULoadNoCache(Path.c_str(), 1, nullptr, FMsg, &FSC, &Size);
  if (Buf == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "native", Path.c_str(), FMsg);
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot load file data - failure - %s", FMsg);
    return FAILURE;
  }
  Response.assign(Buf, static_cast<size_t>(Size));
  KUFree(reinterpret_cast<void **>(&Buf));
  if (Response.find(KNAT_PENDING_MARK) != std::string::npos && SC != nullptr)
    *SC = kscPending;
  return SUCCESS;
}

// -- Report servers
//
// A cluster or workload query program that says in its text that it can be kept running
// (KNAT_SERVE_MARK in its first KNAT_SERVE_HEAD bytes) is started once with the word
// "--serve", with the identity, directory and environment a run of its own gets, and asked
// for each report over a socket that is its input and output: "run" gets "KUVO-REPLY <status>
// <output bytes> <error bytes>", a line break and the two texts. Only a clean answer (status 0,
// no error text) is taken: anything else (a failure, a time-out, a reply out of form, a
// program that ended) runs the program itself as before, which gives its outcome as it always
// did, and a server that misbehaved is ended and started again at a later report. A changed
// program file is started anew, and so is one whose manager's environment changed (a
// reconfiguration): the program kept for the old one is ended. One report at a time per
// server: one asked for while another is being served runs the program.
namespace {

constexpr const char *KNAT_SERVE_MARK = "kuvo-serve-report";
constexpr size_t KNAT_SERVE_HEAD = 4096;
constexpr size_t KNAT_SERVE_REPLY_MAX = size_t{1} << 30; // a reply larger than this is out of form
constexpr const char *KNAT_SERVE_REPLY = "KUVO-REPLY ";

struct __knatserver_t {
  std::mutex M;       // held while a report is asked for
  pid_t PID = -1;     // the program kept running, or -1
  int FD = -1;        // the server's end of its socket
  bool Marked = false; // the program file (as below) says it can be kept running
  bool Known = false;  // the file below was looked at
  std::string Env;     // the manager's environment the program was started with
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  struct timespec MTime = {}, CTime = {};
};
using __knatserverp_t = std::shared_ptr<__knatserver_t>;

std::mutex __KNatServersM;
std::map<std::string, __knatserverp_t> __KNatServers; // by program path and manager name

// Ends S's program (killed: it is asked for nothing more) and waits for it. Under S.M.
void __KNatServeStop(__knatserver_t &S)
{
  if (S.FD >= 0)
    close(S.FD);
  S.FD = -1;
  if (S.PID > 0) {
    kill(S.PID, SIGKILL);
    while (waitpid(S.PID, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  S.PID = -1;
}

} // namespace

std::string KNatProgramHead(const std::string &Path, size_t N)
{
  std::string Head;
  const int FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FD < 0)
    return Head;
  Head.assign(N, '\0');
  const ssize_t Got = read(FD, Head.data(), Head.size());
  close(FD);
  Head.resize(Got > 0 ? static_cast<size_t>(Got) : 0);
  return Head;
}

namespace {

// Whether program Path (stat St) says it can be kept running: S remembers the answer while the
// file stays the same; a changed file ends the program started from the old one. Under S.M.
bool __KNatServeMarked(__knatserver_t &S, const std::string &Path, const struct stat &St)
{
  if (S.Known && S.Dev == St.st_dev && S.Ino == St.st_ino && S.Size == St.st_size &&
      S.MTime.tv_sec == St.st_mtim.tv_sec && S.MTime.tv_nsec == St.st_mtim.tv_nsec &&
      S.CTime.tv_sec == St.st_ctim.tv_sec && S.CTime.tv_nsec == St.st_ctim.tv_nsec)
    return S.Marked;
  __KNatServeStop(S);
  S.Known = true;
  S.Dev = St.st_dev;
  S.Ino = St.st_ino;
  S.Size = St.st_size;
  S.MTime = St.st_mtim;
  S.CTime = St.st_ctim;
  S.Marked = KNatProgramHead(Path, KNAT_SERVE_HEAD).find(KNAT_SERVE_MARK) != std::string::npos;
  return S.Marked;
}

// Starts program Path of R as S's with the word "--serve": the server's identity, directory
// and the environment a run of its own gets (KUReadPipe2), its input and output one end of a
// socket pair, its error output /dev/null, in a session of its own with the usual signals.
// Under S.M.
bool __KNatServeStart(__knatserver_t &S, const krm_t *R, const std::string &Path)
{
  int SV[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SV) != 0)
    return false;
  kspawnopt_t Opt;
  Opt.EnvIsTrusted = TRUE; // the resource manager's configured environment, as KUReadPipe2 runs it
  const std::vector<std::string> Env = KUSpawnChildEnv(KSched.UID, R->Env, FALSE, &Opt);
  std::vector<char *> EnvP;
  for (const std::string &E : Env)
    EnvP.push_back(const_cast<char *>(E.c_str()));
  EnvP.push_back(nullptr);
  static const char ServeWord[] = "--serve";
  char *ArgV[] = {const_cast<char *>(Path.c_str()), const_cast<char *>(ServeWord), nullptr};
  posix_spawn_file_actions_t FA;
  posix_spawnattr_t A;
  posix_spawn_file_actions_init(&FA);
  posix_spawnattr_init(&A);
  posix_spawn_file_actions_adddup2(&FA, SV[1], 0);
  posix_spawn_file_actions_adddup2(&FA, SV[1], 1);
  posix_spawn_file_actions_addopen(&FA, 2, "/dev/null", O_WRONLY, 0);
  sigset_t None, Def;
  sigemptyset(&None);
  sigemptyset(&Def);
  for (int Sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&Def, Sig);
  posix_spawnattr_setsigmask(&A, &None);
  posix_spawnattr_setsigdefault(&A, &Def);
  posix_spawnattr_setflags(&A, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t PID = -1;
  const int RC = posix_spawn(&PID, Path.c_str(), &FA, &A, ArgV, EnvP.data());
  posix_spawn_file_actions_destroy(&FA);
  posix_spawnattr_destroy(&A);
  close(SV[1]);
  if (RC != 0) {
    close(SV[0]);
    return false;
  }
  S.PID = PID;
  S.FD = SV[0];
  S.Env = (R->Env != nullptr) ? R->Env : "";
  return true;
}

// Reads what FD gives into Want (at most Max bytes in all) until Done(Want) holds or the
// deadline passes. FALSE on an end, an error, the bound or the deadline.
template <typename F>
bool __KNatServeRead(int FD, std::string &Want, size_t Max, std::chrono::steady_clock::time_point By, F &&Done)
{
  char Buf[65536];
  while (!Done(Want)) {
    const long Left = std::chrono::duration_cast<std::chrono::milliseconds>(By - std::chrono::steady_clock::now()).count();
    if (Left <= 0 || Want.size() >= Max)
      return false;
    pollfd P = {FD, POLLIN, 0};
    const int PR = poll(&P, 1, static_cast<int>(std::min<long>(Left, 60000)));
    if (PR <= 0)
      continue; // interrupted, or the deadline is looked at again
    const ssize_t Got = read(FD, Buf, std::min(sizeof(Buf), Max - Want.size()));
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got <= 0)
      return false;
    Want.append(Buf, static_cast<size_t>(Got));
  }
  return true;
}

// Asks S's program for one report within BlockMS: its status, output and error text. FALSE
// when the program did not answer in form (it is then ended). Under S.M.
bool __KNatServeAsk(__knatserver_t &S, long BlockMS, int &Status, std::string &Out, std::string &Err)
{
  const auto By = std::chrono::steady_clock::now() + std::chrono::milliseconds(BlockMS);
  static const char Run[] = "run\n";
  if (send(S.FD, Run, sizeof(Run) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(Run) - 1)) {
    __KNatServeStop(S);
    return false;
  }
  // The head up to its line break (short), then the texts; the program writes nothing past
  // the reply.
  std::string Got;
  if (!__KNatServeRead(S.FD, Got, 64 + 2 * KNAT_SERVE_REPLY_MAX, By,
                       [](const std::string &T) { return T.find('\n') != std::string::npos; })) {
    __KNatServeStop(S);
    return false;
  }
  const size_t NL = Got.find('\n');
  unsigned long long St = 0, ON = 0, EN = 0;
  char Tail = '\0';
  const size_t ML = strlen(KNAT_SERVE_REPLY);
  if (NL > 64 || Got.compare(0, ML, KNAT_SERVE_REPLY) != 0 ||
      sscanf(Got.c_str() + ML, "%llu %llu %llu%c", &St, &ON, &EN, &Tail) != 4 || Tail != '\n' ||
      St > 255 || ON > KNAT_SERVE_REPLY_MAX || EN > KNAT_SERVE_REPLY_MAX) {
    __KNatServeStop(S);
    return false;
  }
  const size_t Whole = NL + 1 + static_cast<size_t>(ON + EN);
  if (!__KNatServeRead(S.FD, Got, Whole, By, [Whole](const std::string &T) { return T.size() >= Whole; }) ||
      Got.size() != Whole) {
    __KNatServeStop(S);
    return false;
  }
  Got.erase(0, NL + 1);
  std::string &Body = Got;
  Status = static_cast<int>(St);
  Out.assign(Body, 0, static_cast<size_t>(ON));
  Err.assign(Body, static_cast<size_t>(ON), std::string::npos);
  return true;
}

} // namespace

// The report of R's query program Path from the program kept running (see above): TRUE with
// Out when it answered cleanly; FALSE when the program runs as before.
static bool __KNatCmdServe(const krm_t *R, const std::string &Path, std::string &Out)
{
  // A program named by its path alone, with no words of its own.
  if (Path.empty() || Path[0] != '/' || Path.find_first_of(" \t\n?") != std::string::npos)
    return false;
  struct stat St;
  if (stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || access(Path.c_str(), X_OK) != 0)
    return false;
  __knatserverp_t S;
  {
    std::scoped_lock Lock(__KNatServersM);
    __knatserverp_t &Slot = __KNatServers[Path + '\036' + R->Name];
    if (Slot == nullptr)
      Slot = std::make_shared<__knatserver_t>();
    S = Slot;
  }
  std::unique_lock Lock(S->M, std::try_to_lock);
  if (!Lock.owns_lock() || !__KNatServeMarked(*S, Path, St))
    return false;
  if (S->PID > 0 && S->Env != ((R->Env != nullptr) ? R->Env : ""))
    __KNatServeStop(*S); // started for an environment the manager no longer has
  if (S->PID <= 0 && !__KNatServeStart(*S, R, Path))
    return false;
  const long BlockMS = (R->P[0].TimeoutInUSec != 0) ? static_cast<long>(R->P[0].TimeoutInUSec / 1000) : 3000;
  int Status = 0;
  std::string Err;
  if (!__KNatServeAsk(*S, BlockMS, Status, Out, Err))
    return false;
  if (Status != 0 || !Err.empty()) {
    Out.clear();
    return false;
  }
  return true;
}

void KNatServeReset()
{
  std::map<std::string, __knatserverp_t> All;
  {
    std::scoped_lock Lock(__KNatServersM);
    All.swap(__KNatServers);
  }
  for (auto &[Key, S] : All) {
    std::scoped_lock Lock(S->M);
    __KNatServeStop(*S);
  }
}

// The waiting route: the pipe runner with the manager's time-out.
static int __KNatCmdWait(krm_t *R, const std::string &Path, const char *Host, kjob_t *J,
                         KRMFuncEnum CmdType, const char *const *ArgV, std::string &Response,
                         char *EMsg, KStatusCodeEnum *SC)
{
  if (R == nullptr) {
    KLOG(3, fNAT, klALERT, "invalid parameters in %s (RM is NULL)\n", __func__);
    __KNatCmdKeep(EMsg, "invalid RM specified");
    return FAILURE;
  }
  if (Path.empty()) {
    KLOG(3, fNAT, klALERT, "invalid parameters in %s (Path is NULL)\n", __func__);
    __KNatCmdKeep(EMsg, "invalid path specified");
    return FAILURE;
  }
  std::vector<std::string> Values;
  __KNatCmdAppend(Values, ArgV);
  if (CmdType != krmJobCancel && J != nullptr)
    Values.push_back(J->Name);

  std::string Command = Path;
  std::vector<std::string> Words;
  if (Host != nullptr) {
    std::vector<std::string> All = __KNatCmdPathWords(Path);
    All.insert(All.end(), Values.begin(), Values.end());
    Command = KNatRemoteShell;
    Words = __KNatCmdRemoteArgs(Host, All);
  } else {
    Words = Values;
  }
  // A report from the query program kept running, when it can give it.
  if (Host == nullptr && Values.empty() &&
      (CmdType == krmClusterQuery || CmdType == krmResourceQuery || CmdType == krmWorkloadQuery) &&
      __KNatCmdServe(R, Path, Response))
    return SUCCESS;
  std::vector<const char *> V = __KNatCmdArgV(Words);

  std::string Out, Err;
  int RC = 0;
  char PMsg[KMAX_LINE] = "";
  if (KUReadPipe2(Command.c_str(), nullptr, &Out, &Err, &R->P[0], &RC, PMsg, SC, V.data()) ==
      SUCCESS) {
    Response = Out;
    if (Out.empty() && !Err.empty())
      KLOGEVENT(KWM_STDOUT_FAIL, Err.c_str());
    if (Err.find(KNAT_PENDING_MARK) != std::string::npos && SC != nullptr)
      *SC = kscPending;
    if (EMsg != nullptr && !Err.empty())
      KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
    return SUCCESS;
  }
  if (RC != 0) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "command '%.900s' failed with status code %d\n",
             Command.c_str(), RC < 0 ? -RC : RC);
    KLOG(3, fNAT, klALERT, "%s", Line);
    __KNatCmdKeep(EMsg, PMsg[0] != '\0' ? PMsg : (!Err.empty() ? Err.c_str() : Line));
  } else {
    KLOG(3, fNAT, klALERT, "cannot read output of command '%s'\n", Command.c_str());
    __KNatCmdKeep(EMsg, PMsg[0] != '\0' ? PMsg
                                        : (!Err.empty() ? Err.c_str() : "cannot read output of command"));
  }
  return FAILURE;
}

// TRUE when J is an array member whose master still has room for a failed member.
static bool __KNatCmdArrayHasRoom(const kjob_t *J)
{
  if (J == nullptr || !bmisset(&J->Flags, kjfArrayJob))
    return false;
  kjob_t *M = nullptr;
  if (KJobGetGroupJob(J, &M) == FAILURE || M == nullptr || M->Array == nullptr)
    return false;
  return M->Array->Limit > 0 && M->Array->Limit > M->Array->Active;
}

// What a run on the starting route runs: the program, its configured words, the value words,
// the environment, directory and identity.
struct __knatcmdrun_t {
  std::string Program, Args;
  std::vector<std::string> Words;
  std::string Env;
  char CWD[KMAX_LINE] = "$HOME";
  int UID = -1, GID = -1;
};

// Prepares a run of Path on the starting route, as the job's user unless ADMINEXEC says so.
// A job start on this host names the job-end FIFO (KNatWakeOpen) in its environment.
static void __KNatCmdStartPrep(krmnat_t *ND, krm_t *R, const std::string &Path, const char *Host,
                               kjob_t *J, const char *OText, const char *const *ArgV,
                               bool JobStart, __knatcmdrun_t &Run)
{
  std::vector<std::string> Values;
  __KNatCmdAppend(Values, ArgV);
  if (OText != nullptr)
    Values.push_back(OText);

  if (Host != nullptr) {
    // The starting route splits the configured path at blanks and tabs only.
    std::vector<std::string> All;
    size_t Pos = 0;
    while ((Pos = Path.find_first_not_of(" \t", Pos)) != std::string::npos) {
      const size_t E = Path.find_first_of(" \t", Pos);
      All.push_back(Path.substr(Pos, E == std::string::npos ? std::string::npos : E - Pos));
      Pos = E;
    }
    All.insert(All.end(), Values.begin(), Values.end());
    Run.Program = KNatRemoteShell;
    Run.Words = __KNatCmdRemoteArgs(Host, All);
  } else {
    const size_t End = Path.find_first_of(" \t");
    Run.Program = Path.substr(0, End).substr(0, KMAX_LINE - 1);
    if (End != std::string::npos)
      Run.Args = Path.substr(End + 1);
    Run.Words = Values;
  }

  const char *REnv = (R != nullptr) ? R->Env : nullptr;
  if (const std::string ServerPath = KSchedServerPath(); !ServerPath.empty()) {
    Run.Env = "PATH=" + ServerPath;
    if (REnv != nullptr && REnv[0] != '\0')
      Run.Env += std::string("\x1e") + REnv;
  } else if (REnv != nullptr) {
    Run.Env = REnv;
  }
  if (JobStart && Host == nullptr) {
    const std::string Wake = KNatWakeOpen();
    if (!Wake.empty())
      Run.Env += std::string(Run.Env.empty() ? "" : "\x1e") + KNAT_WAKE_ENV "=" + Wake;
  }

  // Without a job the child starts in the HOME of its environment.
  if (J != nullptr && KJobGetIWD(J, Run.CWD, sizeof(Run.CWD), TRUE) == FAILURE)
    KUStrCpy(Run.CWD, "$HOME", sizeof(Run.CWD));

  Run.UID = KSched.UID;
  Run.GID = KSched.GID;
  if (J != nullptr && !bmisset(&ND->AdminExec, krmJobStart) && J->Credential.U != nullptr &&
      J->Credential.G != nullptr) {
    Run.UID = J->Credential.U->OID;
    Run.GID = J->Credential.G->OID;
  }
}

// The starting route: the process starter, as the job's user unless ADMINEXEC says so.
static int __KNatCmdStart(krmnat_t *ND, krm_t *R, const std::string &Path, const char *Host,
                          kjob_t *J, kjob_t *OJ, const char *OText, unsigned char IsBlocking,
                          bool JobStart, const char *const *ArgV, std::string &Response,
                          char *EMsg, KStatusCodeEnum *SC)
{
  if (Path.empty()) {
    KLOG(3, fNAT, klALERT, "invalid parameters in %s (Path is NULL)\n", __func__);
    __KNatCmdKeep(EMsg, "invalid path specified");
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  const long TimeLimit =
      (R != nullptr && IsBlocking) ? static_cast<long>(R->P[0].TimeoutInUSec / 1000) : 0;

  __knatcmdrun_t Run;
  __KNatCmdStartPrep(ND, R, Path, Host, J, OText, ArgV, JobStart, Run);
  const std::string &Program = Run.Program;
  std::vector<const char *> V = __KNatCmdArgV(Run.Words);

  kspawnopt_t Opt;
  Opt.ArgV = V.data();
  char *OBuf = nullptr, *EBuf = nullptr;
  int CSC = 0, PID = -1;
  char SMsg[KMAX_LINE] = "";
  const int rc = KUSpawnChild(Program.c_str(), nullptr, Run.Args.empty() ? nullptr : Run.Args.c_str(),
                              nullptr, Run.UID, Run.GID, Run.CWD,
                              Run.Env.empty() ? nullptr : Run.Env.c_str(), nullptr, nullptr,
                              nullptr, nullptr, &OBuf, &EBuf, &PID, &CSC, TimeLimit, 0, nullptr,
                              kxoNONE, FALSE, FALSE, SMsg, &Opt);
  const std::string Out = (OBuf != nullptr) ? OBuf : "";
  const std::string Err = (EBuf != nullptr) ? EBuf : "";
  KUFree(reinterpret_cast<void **>(&OBuf));
  KUFree(reinterpret_cast<void **>(&EBuf));

  if (rc == FAILURE) {
    KLOG(3, fNAT, klALERT, "could not execute native command (\"%s\")\n", SMsg);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    if (CSC == KSPAWN_SC_KILLED && R != nullptr) {
      char Note[KMAX_LINE];
      snprintf(Note, sizeof(Note), "command '%.512s' timed out after %.2f seconds",
               Program.c_str(), static_cast<double>(TimeLimit) / 1000.0);
      KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    }
    __KNatCmdKeep(EMsg, SMsg[0] != '\0' ? SMsg : "cannot execute native command");
    return FAILURE;
  }
  if (TimeLimit == 0) {
    // Not waited for: the caller gets the name of the file the output goes to.
    Response = Out;
    return SUCCESS;
  }
  if (CSC != 0) {
    if (__KNatCmdArrayHasRoom(OJ))
      return SUCCESS;
    const std::string Status = std::to_string(CSC);
    KLOGEVENT(KWM_COMMAND_FAILED_CHILD_PROCESS, Status.c_str(), Err.c_str(), Out.c_str(),
              EMsg != nullptr ? EMsg : "");
    if (EMsg != nullptr) {
      if (!Err.empty())
        KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
      else if (!Out.empty())
        KUStrCpy(EMsg, Out.c_str(), KMAX_LINE);
      else
        snprintf(EMsg, KMAX_LINE, "request failed with rc=%d", CSC);
    }
    if (CSC == 4 && R != nullptr)
      bmset(&R->IFlags, krmifRMStartRequired);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  Response = Out;
  if (Err.find(KNAT_PENDING_MARK) != std::string::npos && SC != nullptr)
    *SC = kscPending;
  if (KSched.ChildStdErrCheck == TRUE && Err.find("ERROR") != std::string::npos) {
    KLOGEVENT(KWM_ERROR_IN_EXE_STDERR, Program.c_str(), Err.c_str());
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    __KNatCmdKeep(EMsg, Err.c_str());
    return FAILURE;
  }
  if (Out.empty() && !Err.empty())
    KLOGEVENT(KWM_STDOUT_FAIL, Err.c_str());
  return SUCCESS;
}

int KNatDoCommandV(krmnat_t *ND, void *O, KRMFuncEnum CmdType, KBaseProtocolEnum Protocol,
                   unsigned char IsBlocking, const char *HostName, const char *SPath,
                   const char *const *ArgV, std::string &Response, char *EMsg,
                   KStatusCodeEnum *SC)
{
  Response.clear();
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (ND == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  krm_t *R = ND->R;
  if (CmdType <= krmNONE || CmdType >= krmLAST) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }

  // Argument text of job validation; a job for every other operation.
  const bool OIsText = (CmdType == krmXJobValidate);
  kjob_t *OJ = OIsText ? nullptr : static_cast<kjob_t *>(O);
  std::string Path;
  kjob_t *J = nullptr;
  if (SPath != nullptr) {
    Path = SPath;
  } else {
    switch (CmdType) {
    case krmResourceModify: Path = ND->Path[krmNodeModify]; break;
    case krmResourceQuery: Path = ND->Path[krmClusterQuery]; break;
    case krmWorkloadQuery:
    case krmXJobValidate: Path = ND->Path[CmdType]; break;
    default:
      Path = ND->Path[CmdType];
      J = OJ;
      break;
    }
  }

  if (Protocol == kbpFile)
    return __KNatCmdFile(Path, Response, EMsg, SC);

  // Another host runs the command through the remote shell; a host that the remote shell
  // would read as an option is refused.
  const char *Host = nullptr;
  if (HostName != nullptr && HostName[0] != '\0' && strcmp(HostName, KSched.ServerHost) != 0) {
    if (HostName[0] == '-') {
      __KNatCmdKeep(EMsg, "invalid host specified");
      if (SC != nullptr)
        *SC = kscBadParam;
      return FAILURE;
    }
    Host = HostName;
  }

  const char *OText = (OIsText && O != nullptr) ? static_cast<const char *>(O) : nullptr;
  const int rc = (IsBlocking && CmdType != krmJobStart)
                     ? __KNatCmdWait(R, Path, Host, J, CmdType, ArgV, Response, EMsg, SC)
                     : __KNatCmdStart(ND, R, Path, Host, J, OJ, OText, IsBlocking,
                                      CmdType == krmJobStart, ArgV, Response, EMsg, SC);
  // A program that may have changed what the cluster report shows (a start, cancel, requeue,
  // node change, ...): the next cluster load runs its query. Reports and submissions change
  // nothing there.
  switch (CmdType) {
  case krmClusterQuery:
  case krmResourceQuery:
  case krmWorkloadQuery:
  case krmQueueQuery:
  case krmJobSubmit:
  case krmXJobValidate: break;
  default: KNatClusterNoteChange(); break;
  }
  return rc;
}

int KNatDoCommandLaunch(krm_t *R, kjob_t *J, const char *SPath, const char *const *ArgV,
                        knatlaunch_t *L, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || J == nullptr || SPath == nullptr || SPath[0] == '\0' || L == nullptr)
    return FAILURE;
  __knatcmdrun_t Run;
  __KNatCmdStartPrep(&R->ND, R, SPath, nullptr, J, nullptr, ArgV, true, Run);
  L->Program = std::move(Run.Program);
  L->Args = std::move(Run.Args);
  L->Words = std::move(Run.Words);
  L->Env = std::move(Run.Env);
  L->CWD = Run.CWD;
  L->UID = Run.UID;
  L->GID = Run.GID;
  return SUCCESS;
}

int KNatDoCommand(krmnat_t *ND, void *O, KRMFuncEnum CmdType, KBaseProtocolEnum Protocol,
                  unsigned char IsBlocking, const char *HostName, const char *SPath,
                  std::string &Response, char *EMsg, KStatusCodeEnum *SC)
{
  return KNatDoCommandV(ND, O, CmdType, Protocol, IsBlocking, HostName, SPath, nullptr,
                        Response, EMsg, SC);
}

int KNatLoadModule(krmfunc_t *F)
{
  if (F == nullptr)
    return FAILURE;
  F->IsInitialized = TRUE;
  F->ClusterQuery = KNatClusterQuery;
  F->GetData = KNatGetData;
  F->InfoQuery = KNatInfoQuery;
  F->JobCancel = KNatJobCancel;
  F->JobModify = KNatJobModify;
  F->JobRequeue = KNatJobRequeue;
  F->JobResume = KNatJobResume;
  F->JobStart = KNatJobStart;
  F->JobSubmit = KNatJobSubmit;
  F->JobSuspend = KNatJobSuspend;
  F->QueueQuery = KNatQueueQuery;
  F->Ping = KNatPing;
  F->ResourceModify = KNatNodeModify;
  F->RMInitialize = KNatInitialize;
  F->RMStart = KNatRMStart;
  F->RMStop = KNatRMStop;
  F->SystemModify = KNatSystemModify;
  F->SystemQuery = KNatSystemQuery;
  F->WorkloadQuery = KNatWorkloadQuery;
  F->ResourceCreate = KNatResourceCreate;
  F->JobCheckpoint = nullptr;
  F->NodeMigrate = nullptr;
  F->NodeVirtualize = nullptr;
  F->ResourceQuery = nullptr;
  F->RMEventQuery = nullptr;
  F->RMQuery = nullptr;
  return SUCCESS;
}
