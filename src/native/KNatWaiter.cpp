// The native manager's compiled waiter: what the Perl waiter (KuvoNativeRun.pm) does, step for
// step, with the same files, messages and checks (see include/KNatWaiter.h). It uses nothing of
// the server: it is started once per group of jobs, and a small program starts fast.
#include "KNatWaiter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace {

bool __IsDigits(const std::string &S)
{
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// A number of digits that fits an id (uid_t and gid_t are 32 bits).
bool __ReadId(const std::string &S, unsigned *V)
{
  if (!__IsDigits(S) || S.size() > 10)
    return false;
  unsigned long N = strtoul(S.c_str(), nullptr, 10);
  if (N > 0xfffffffeUL) // (uid_t) -1 means "no change" to the kernel
    return false;
  *V = static_cast<unsigned>(N);
  return true;
}

bool __IsNameStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool __IsNameChar(char C) { return __IsNameStart(C) || (C >= '0' && C <= '9'); }

// Names a job's environment never passes on: they change how programs load or shells start.
bool __Dropped(const std::string &Name)
{
  static const char *const Prefixes[] = {"LD_", "BASH_FUNC_", "PERL5", "PYTHON"};
  static const char *const Exact[] = {"BASH_ENV", "ENV", "IFS", "CDPATH", "PS4", "SHELLOPTS"};
  for (const char *P : Prefixes)
    if (Name.compare(0, strlen(P), P) == 0)
      return true;
  for (const char *E : Exact)
    if (Name == E)
      return true;
  return false;
}

// The whole text of a file, or false with errno set.
bool __ReadFile(const std::string &Path, std::string *Text)
{
  int FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return false;
  Text->clear();
  char Buf[8192];
  for (;;) {
    ssize_t N = read(FD, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      int E = errno;
      close(FD);
      errno = E;
      return N == 0;
    }
    Text->append(Buf, static_cast<size_t>(N));
  }
}

bool __WriteAll(int FD, const std::string &Text)
{
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t N = write(FD, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

// The change log: the job's id as a line in ".changes" of the state directory once a change
// of its run file is in place (KuvoNative.pm, note_change), only into a plain file of this
// user that no one else may write, never through a link, under a shared lock.
bool __NoteChange(const std::string &Path)
{
  size_t Last = Path.rfind('/');
  if (Last == std::string::npos || Last == 0)
    return false;
  size_t Prev = Path.rfind('/', Last - 1);
  if (Prev == std::string::npos)
    return false;
  std::string Id = Path.substr(Prev + 1, Last - Prev - 1);
  if (!KNatWaitValidId(Id))
    return false;
  std::string Log = Path.substr(0, Prev) + "/.changes";
  struct stat LS;
  if (lstat(Log.c_str(), &LS) != 0 || !S_ISREG(LS.st_mode) || LS.st_uid != geteuid() || (LS.st_mode & 022))
    return false;
  int FD = open(Log.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (FD < 0)
    return false;
  struct stat ST;
  bool OK = fstat(FD, &ST) == 0 && ST.st_dev == LS.st_dev && ST.st_ino == LS.st_ino && flock(FD, LOCK_SH) == 0
            && __WriteAll(FD, Id + "\n");
  close(FD);
  return OK;
}

// Adds lines to the run file Path in one write while it is still the file Ino, never through a
// link, and moves its directory's time as a rename in it would (KuvoNative.pm, append_record).
bool __AppendRecord(const std::string &Path, ino_t Ino, const std::vector<std::pair<std::string, std::string>> &R)
{
  std::string Text;
  if (!KNatWaitRecordText(R, &Text))
    return false;
  struct stat LS;
  if (lstat(Path.c_str(), &LS) != 0 || !S_ISREG(LS.st_mode) || LS.st_ino != Ino)
    return false;
  int FD = open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (FD < 0)
    return false;
  struct stat ST;
  bool OK = fstat(FD, &ST) == 0 && S_ISREG(ST.st_mode) && ST.st_dev == LS.st_dev && ST.st_ino == Ino
            && write(FD, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  close(FD);
  if (!OK)
    return false;
  size_t Slash = Path.rfind('/');
  if (Slash != std::string::npos)
    utimes(Path.substr(0, Slash).c_str(), nullptr);
  __NoteChange(Path);
  return true;
}

// Writes a new record file by rename into place from a file made here with O_EXCL
// (KuvoNative.pm, write_file and write_record).
bool __WriteRecord(const std::string &Path, const std::vector<std::pair<std::string, std::string>> &R)
{
  std::string Text;
  if (!KNatWaitRecordText(R, &Text))
    return false;
  std::string Tmp = Path + ".tmp." + std::to_string(getpid());
  unlink(Tmp.c_str());
  struct stat TS;
  if (lstat(Tmp.c_str(), &TS) == 0 && S_ISDIR(TS.st_mode)) {
    unlink((Tmp + "/f").c_str());
    rmdir(Tmp.c_str());
  }
  int FD = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (FD < 0)
    return false;
  bool OK = __WriteAll(FD, Text) && fchmod(FD, 0600) == 0;
  OK = close(FD) == 0 && OK;
  OK = OK && rename(Tmp.c_str(), Path.c_str()) == 0;
  if (!OK) {
    unlink(Tmp.c_str());
    return false;
  }
  __NoteChange(Path);
  return true;
}

// A byte into the server's job-end FIFO (KUVO_NATIVE_WAKE), never with a wait, only into a FIFO
// of this user (KuvoNativeRun.pm, notify_end).
void __NotifyEnd()
{
  const char *Path = getenv("KUVO_NATIVE_WAKE");
  if (Path == nullptr || Path[0] != '/' || strchr(Path, '\n') != nullptr)
    return;
  struct stat LS;
  if (lstat(Path, &LS) != 0 || !S_ISFIFO(LS.st_mode) || LS.st_uid != geteuid())
    return;
  int FD = open(Path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (FD < 0)
    return;
  struct stat ST;
  if (fstat(FD, &ST) == 0 && S_ISFIFO(ST.st_mode) && ST.st_dev == LS.st_dev && ST.st_ino == LS.st_ino) {
    ssize_t N = write(FD, "\n", 1);
    (void)N;
  }
  close(FD);
}

// Closes every descriptor past the standard three but Keep: nothing the server was given goes
// on to the jobs.
void __CloseInherited(int Keep)
{
  DIR *D = opendir("/proc/self/fd");
  if (D == nullptr)
    return;
  int Own = dirfd(D);
  std::vector<int> FDs;
  while (struct dirent *E = readdir(D)) {
    if (!__IsDigits(E->d_name))
      continue;
    int N = atoi(E->d_name);
    if (N > 2 && N != Own && N != Keep)
      FDs.push_back(N);
  }
  closedir(D);
  for (int N : FDs)
    close(N);
}

// The user's groups as the system lists them (what initgroups gives): the given group and every
// group that names the user as a member. Read once per user and group in a waiter: its jobs
// mostly share their user.
bool __UserGroups(const std::string &User, gid_t GID, std::vector<gid_t> *Groups)
{
  static std::map<std::pair<std::string, gid_t>, std::vector<gid_t>> Known;
  auto Key = std::make_pair(User, GID);
  auto Hit = Known.find(Key);
  if (Hit != Known.end()) {
    *Groups = Hit->second;
    return true;
  }
  int N = 64;
  for (int Try = 0; Try < 8; Try++) {
    Groups->assign(static_cast<size_t>(N), 0);
    int Got = N;
    if (getgrouplist(User.c_str(), GID, Groups->data(), &Got) >= 0) {
      Groups->resize(static_cast<size_t>(Got));
      std::sort(Groups->begin(), Groups->end());
      Groups->erase(std::unique(Groups->begin(), Groups->end()), Groups->end());
      Known[Key] = *Groups;
      return true;
    }
    N = Got > N ? Got : N * 2;
  }
  return false;
}

// In the job's process (run as root): drops to the user's ids and groups for good, checked in
// the kernel's own account of the process: every id and the group list exactly as asked.
bool __DropIds(const knatwjob_t &J)
{
  std::vector<gid_t> List = J.Groups;
  if (std::find(List.begin(), List.end(), J.GID) == List.end())
    List.push_back(J.GID);
  if (setgroups(List.size(), List.data()) != 0 || setresgid(J.GID, J.GID, J.GID) != 0
      || setresuid(J.UID, J.UID, J.UID) != 0)
    return false;
  uid_t RU, EU, SU;
  gid_t RG, EG, SG;
  if (getresuid(&RU, &EU, &SU) != 0 || getresgid(&RG, &EG, &SG) != 0)
    return false;
  // setfsuid with an id it refuses changes nothing and gives the present one.
  uid_t FU = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  gid_t FG = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
  if (RU != J.UID || EU != J.UID || SU != J.UID || FU != J.UID || RG != J.GID || EG != J.GID || SG != J.GID
      || FG != J.GID) {
    errno = EPERM;
    return false;
  }
  int N = getgroups(0, nullptr);
  if (N < 0)
    return false;
  std::vector<gid_t> Have(static_cast<size_t>(N));
  if (getgroups(N, Have.data()) != N)
    return false;
  std::sort(Have.begin(), Have.end());
  Have.erase(std::unique(Have.begin(), Have.end()), Have.end());
  std::sort(List.begin(), List.end());
  List.erase(std::unique(List.begin(), List.end()), List.end());
  if (Have != List) {
    errno = EPERM;
    return false;
  }
  return true;
}

// In the job's process: the note of a failed set-up on the note pipe, then status 127.
[[noreturn]] void __SetupFailed(int Note, const std::string &Msg)
{
  std::string Line = Msg + "\n";
  __WriteAll(Note, Line);
  close(Note);
  _exit(127);
}

// Opens Path onto descriptor Target; false with errno set.
bool __OpenOnto(const std::string &Path, int Flags, int Target)
{
  int FD = open(Path.c_str(), Flags, 0666);
  if (FD < 0)
    return false;
  if (FD == Target)
    return fcntl(FD, F_SETFD, 0) == 0;
  int E = dup2(FD, Target) < 0 ? errno : 0;
  close(FD);
  errno = E;
  return E == 0;
}

// Forks job J's process: its own process group, the user's ids and groups, its directory, its
// files (opened after the drop, so with the user's rights), then its shell with the script.
// A set-up failure ends the process with 127 and a note on the note pipe, which closes when the
// shell starts (close-on-exec) or the set-up gives up. False when no process could be made.
bool __ForkJob(knatwjob_t *J, int Ready, std::string *Why)
{
  int P[2];
  if (pipe2(P, O_CLOEXEC) != 0) {
    *Why = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  // Everything the process needs is made before the fork.
  std::vector<char *> Argv = {const_cast<char *>(J->Shell.c_str()), const_cast<char *>(J->Script.c_str()), nullptr};
  std::vector<char *> Envp;
  for (std::string &E : J->Env)
    Envp.push_back(E.data());
  Envp.push_back(nullptr);
  bool Root = geteuid() == 0;
  pid_t Pid = fork();
  if (Pid < 0) {
    *Why = std::string("cannot fork: ") + strerror(errno);
    close(P[0]);
    close(P[1]);
    return false;
  }
  if (Pid == 0) {
    close(P[0]);
    close(Ready);
    // The job starts with every signal at its default, none blocked.
    sigset_t None;
    sigemptyset(&None);
    sigprocmask(SIG_SETMASK, &None, nullptr);
    for (int S = 1; S < NSIG; S++)
      signal(S, SIG_DFL);
    setpgid(0, 0);
    umask(022);
    char Buf[1200];
    if (Root && !__DropIds(*J)) {
      snprintf(Buf, sizeof(Buf), "cannot drop to uid %u, gid %u: %s", static_cast<unsigned>(J->UID),
               static_cast<unsigned>(J->GID), strerror(errno));
      __SetupFailed(P[1], Buf);
    }
    if (chdir(J->Iwd.c_str()) != 0)
      __SetupFailed(P[1], "cannot change to directory '" + J->Iwd + "': " + strerror(errno));
    if (!__OpenOnto(J->In, O_RDONLY, 0))
      __SetupFailed(P[1], "cannot open input '" + J->In + "': " + strerror(errno));
    if (!__OpenOnto(J->Out, O_WRONLY | O_CREAT | O_APPEND, 1))
      __SetupFailed(P[1], "cannot open output '" + J->Out + "': " + strerror(errno));
    if (J->Err == J->Out) {
      if (dup2(1, 2) < 0)
        __SetupFailed(P[1], "cannot open error file '" + J->Err + "': " + strerror(errno));
    } else if (!__OpenOnto(J->Err, O_WRONLY | O_CREAT | O_APPEND, 2)) {
      __SetupFailed(P[1], "cannot open error file '" + J->Err + "': " + strerror(errno));
    }
    execve(J->Shell.c_str(), Argv.data(), Envp.data());
    __SetupFailed(P[1], "cannot run '" + J->Shell + "': " + strerror(errno));
  }
  close(P[1]);
  J->Pid = Pid;
  J->Note = P[0];
  return true;
}

} // namespace

bool KNatWaitValidId(const std::string &Id)
{
  size_t N = Id.size();
  if (N == 0 || Id.find("..") != std::string::npos)
    return false;
  size_t Base = N;
  if (Id.back() == ']') {
    size_t Open = Id.rfind('[');
    if (Open == std::string::npos || Open == 0)
      return false;
    std::string Index = Id.substr(Open + 1, N - Open - 2);
    if (!__IsDigits(Index) || Index.size() > 9)
      return false;
    Base = Open;
  }
  if (Base > 64)
    return false;
  auto Plain = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'); };
  if (!Plain(Id[0]))
    return false;
  for (size_t I = 1; I < Base; I++)
    if (!Plain(Id[I]) && Id[I] != '.' && Id[I] != '_' && Id[I] != '-')
      return false;
  return true;
}

std::vector<std::string> KNatWaitJobEnv(const std::string &EnvText, const knatwjob_t &J)
{
  std::map<std::string, std::string> Env;
  size_t At = 0;
  while (At < EnvText.size()) {
    size_t End = EnvText.find('\0', At);
    if (End == std::string::npos)
      End = EnvText.size();
    std::string Item = EnvText.substr(At, End - At);
    At = End + 1;
    size_t Eq = Item.find('=');
    if (Eq == std::string::npos || Eq == 0 || !__IsNameStart(Item[0])
        || !std::all_of(Item.begin(), Item.begin() + static_cast<long>(Eq), __IsNameChar))
      continue;
    Env[Item.substr(0, Eq)] = Item.substr(Eq + 1);
  }
  for (auto It = Env.begin(); It != Env.end();)
    It = __Dropped(It->first) ? Env.erase(It) : std::next(It);
  Env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  Env["HOME"] = J.Home;
  Env["USER"] = J.User;
  Env["LOGNAME"] = J.User;
  Env["SHELL"] = J.UShell;
  Env["KUVO_JOBID"] = J.Id;
  Env["KUVO_NODELIST"] = J.Nodes;
  // What scripts written for PBS-family systems read: the job's id and its submit directory.
  Env["PBS_JOBID"] = J.Id;
  auto Submit = Env.find("KUVO_SUBMITDIR");
  if (Submit != Env.end() && Env.find("PBS_O_WORKDIR") == Env.end())
    Env["PBS_O_WORKDIR"] = Submit->second;
  std::vector<std::string> Out;
  Out.reserve(Env.size());
  for (const auto &[K, V] : Env)
    Out.push_back(K + "=" + V);
  return Out;
}

bool KNatWaitRecordText(std::vector<std::pair<std::string, std::string>> Pairs, std::string *Text)
{
  std::sort(Pairs.begin(), Pairs.end());
  Text->clear();
  for (const auto &[K, V] : Pairs) {
    if (V.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      return false;
    *Text += K + "=" + V + "\n";
  }
  return true;
}

bool KNatWaitLoadJob(const char *const *Words, knatwjob_t *J, std::string *Why)
{
  std::string UID = Words[4], GID = Words[5];
  J->Dir = Words[0];
  J->Id = Words[1];
  J->Nodes = Words[2];
  J->User = Words[3];
  J->Home = Words[6];
  J->UShell = Words[7];
  J->Iwd = Words[8];
  J->In = Words[9];
  J->Out = Words[10];
  J->Err = Words[11];
  J->Shell = Words[12];
  J->Script = Words[13];
  unsigned U, G;
  if (!__ReadId(UID, &U) || !__ReadId(GID, &G)) {
    *Why = "bad ids";
    return false;
  }
  J->UID = U;
  J->GID = G;
  if (!KNatWaitValidId(J->Id)) {
    *Why = "invalid job id";
    return false;
  }
  std::string Tail = "/" + J->Id;
  struct stat DS;
  if (J->Dir.size() <= Tail.size() || J->Dir[0] != '/'
      || J->Dir.compare(J->Dir.size() - Tail.size(), Tail.size(), Tail) != 0 || lstat(J->Dir.c_str(), &DS) != 0
      || !S_ISDIR(DS.st_mode)) {
    *Why = "job directory '" + J->Dir + "' is not this job's";
    return false;
  }
  // A server that is not root runs only its own user's jobs: no change of user then.
  uid_t Me = geteuid();
  if (Me != 0 && Me != J->UID) {
    *Why = "this server runs as uid " + std::to_string(Me) + " and cannot run jobs of uid " + UID;
    return false;
  }
  J->Groups.clear();
  if (Me == 0 && !__UserGroups(J->User, J->GID, &J->Groups)) {
    *Why = "cannot read the groups of '" + J->User + "'";
    return false;
  }
  std::string EnvText;
  if (!__ReadFile(J->Dir + "/env", &EnvText))
    EnvText.clear();
  J->Env = KNatWaitJobEnv(EnvText, *J);
  return true;
}

int KNatWaitRun(int Ready, int NWords, const char *const *Words)
{
  if (NWords <= 0 || NWords % KNAT_WAITER_WORDS != 0) {
    fprintf(stderr, "ERROR: usage: the waiter takes %d words per job\n", KNAT_WAITER_WORDS);
    return 1;
  }
  // The jobs get their three standard descriptors and nothing the server, or whatever started
  // it, was given: closed once here, before the first job's process is made.
  __CloseInherited(Ready);
  // A FIFO whose server went away must not end the waiter (its jobs' ends would go unrecorded).
  signal(SIGPIPE, SIG_IGN);
  std::vector<knatwjob_t> Jobs;
  for (int At = 0; At < NWords; At += KNAT_WAITER_WORDS) {
    knatwjob_t J;
    std::string Why;
    // A job whose words do not hold, or whose process cannot be made, is left unstarted.
    if (!KNatWaitLoadJob(Words + At, &J, &Why) || !__ForkJob(&J, Ready, &Why))
      continue;
    Jobs.push_back(std::move(J));
  }
  // Every job's process is there before any is waited for: the set-ups run side by side.
  std::unordered_map<pid_t, knatwjob_t *> ByPid;
  for (knatwjob_t &J : Jobs) {
    std::string Note;
    char Buf[1024];
    for (;;) {
      ssize_t N = read(J.Note, Buf, sizeof(Buf));
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        break;
      Note.append(Buf, static_cast<size_t>(N));
    }
    close(J.Note);
    J.Note = -1;
    if (!Note.empty() && Note.back() == '\n')
      Note.pop_back();
    for (char &C : Note)
      if (C == '\n' || C == '\r' || C == '\0')
        C = ' ';
    J.Msg = Note;
    std::vector<std::pair<std::string, std::string>> Run = {
        {"PGID", std::to_string(J.Pid)}, {"WAITER", std::to_string(getpid())}, {"STARTTIME", std::to_string(time(nullptr))}};
    // Added to the run file of the start's claim (its launcher, which waits for this, keeps
    // others from writing it); a job without a claim gets a new file with the task list the
    // claim would hold.
    std::string Path = J.Dir + "/run";
    struct stat LS;
    bool OK;
    if (lstat(Path.c_str(), &LS) == 0) {
      OK = __AppendRecord(Path, LS.st_ino, Run);
      J.RunIno = LS.st_ino;
    } else {
      Run.emplace_back("TASKLIST", J.Nodes);
      OK = __WriteRecord(Path, Run) && lstat(Path.c_str(), &LS) == 0;
      if (OK)
        J.RunIno = LS.st_ino;
    }
    if (!OK) {
      // Not recorded, so not started as far as anyone can tell: nothing of it may run on.
      kill(-J.Pid, SIGKILL);
      int St;
      waitpid(J.Pid, &St, 0);
      continue;
    }
    J.HasRun = true;
    ByPid[J.Pid] = &J;
  }
  close(Ready);
  while (!ByPid.empty()) {
    int Status = 0;
    pid_t Pid = waitpid(-1, &Status, 0);
    if (Pid < 0 && errno == EINTR)
      continue;
    if (Pid <= 0)
      break;
    auto It = ByPid.find(Pid);
    if (It == ByPid.end())
      continue;
    knatwjob_t *J = It->second;
    ByPid.erase(It);
    int Code = (Status & 127) ? 128 + (Status & 127) : (Status >> 8) & 255;
    std::vector<std::pair<std::string, std::string>> End = {{"COMPLETETIME", std::to_string(time(nullptr))},
                                                            {"EXITCODE", std::to_string(Code)}};
    if (!J->Msg.empty())
      End.emplace_back("MESSAGE", J->Msg);
    // Added to the run file of this run: no file made or dropped per job end.
    __AppendRecord(J->Dir + "/run", J->RunIno, End);
    __NotifyEnd();
  }
  return 0;
}
