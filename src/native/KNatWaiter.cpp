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
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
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
// user that no one else may write, never through a link, under a shared lock. Kept open from
// one note to the next (a waiter notes two changes per job): each note checks again that the
// name is the very file held, and opens it anew when not.
struct __knatlog_t {
  int FD = -1;
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
};
__knatlog_t __Log;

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
  if (__Log.FD < 0 || __Log.Path != Log || __Log.Dev != LS.st_dev || __Log.Ino != LS.st_ino) {
    if (__Log.FD >= 0)
      close(__Log.FD);
    __Log = __knatlog_t{};
    // Without waiting: a FIFO put in its place meanwhile would hold the waiter (the check below
    // then finds it is not the file looked at).
    int FD = open(Log.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (FD < 0)
      return false;
    struct stat ST;
    if (fstat(FD, &ST) != 0 || ST.st_dev != LS.st_dev || ST.st_ino != LS.st_ino) {
      close(FD);
      return false;
    }
    __Log = {FD, Log, LS.st_dev, LS.st_ino};
  }
  bool OK = flock(__Log.FD, LOCK_SH) == 0 && __WriteAll(__Log.FD, Id + "\n");
  flock(__Log.FD, LOCK_UN);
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

// What a job's process needs between its making and the start of the job's shell, all made
// beforehand by the waiter: the process shares the waiter's memory until then (see __ForkJob),
// so it allocates nothing, changes nothing of the waiter's and only calls into the kernel.
struct __knatspawn_t {
  const knatwjob_t *J = nullptr;
  char *const *Argv = nullptr;
  char *const *Envp = nullptr;
  const gid_t *Groups = nullptr; // the group list to take: the user's groups and GID, sorted, once each
  size_t NGroups = 0;
  gid_t *Have = nullptr; // room for NGroups + 1 entries: the list the kernel gives back
  bool Root = false;
  int Note = -1;  // writing end of the note pipe
  int Ready = -1; // job.start's descriptor, which the job does not keep
  const int *Reset = nullptr; // the signals whose disposition is not the default (__Undefaulted)
  int NReset = 0;
  bool Raised = false; // the waiter runs above its priority (__knatraise_t): the job takes Nice back
  int Nice = 0;        // the nice value the waiter was started with
};

// The signals whose disposition in this waiter is not the default (ignored or caught), in
// Sigs; their count. A job's process sets just these back, not every signal (62 system calls
// per job): the others are at their default already, and the waiter changes none once it
// makes its first job's process.
int __Undefaulted(int (&Sigs)[NSIG])
{
  int N = 0;
  for (int Sig = 1; Sig < NSIG; Sig++) {
    struct sigaction Was;
    if (sigaction(Sig, nullptr, &Was) == 0 && Was.sa_handler != SIG_DFL)
      Sigs[N++] = Sig;
  }
  return N;
}

// The set-up steps of a job's process, in the order taken: a failed one is noted on the note
// pipe as the step and errno, and the waiter words the note (__SetupNote).
enum __knatstep_t : int { natStepIds = 1, natStepDir, natStepIn, natStepOut, natStepErr, natStepExec, natStepNice };

// In the job's process (run as root): drops to the user's ids and groups for good, checked in
// the kernel's own account of the process: every id and the group list exactly as asked.
bool __DropIds(const __knatspawn_t &S)
{
  const knatwjob_t &J = *S.J;
  if (setgroups(S.NGroups, S.Groups) != 0 || setresgid(J.GID, J.GID, J.GID) != 0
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
  // The kernel's list, sorted here in place (it is short), once each, against the one asked.
  int N = getgroups(static_cast<int>(S.NGroups) + 1, S.Have);
  if (N < 0)
    return false;
  for (int I = 1; I < N; I++)
    for (int K = I; K > 0 && S.Have[K - 1] > S.Have[K]; K--)
      std::swap(S.Have[K - 1], S.Have[K]);
  size_t Got = 0;
  for (int I = 0; I < N; I++)
    if (Got == 0 || S.Have[Got - 1] != S.Have[I])
      S.Have[Got++] = S.Have[I];
  if (Got != S.NGroups || !std::equal(S.Have, S.Have + Got, S.Groups)) {
    errno = EPERM;
    return false;
  }
  return true;
}

// In the job's process: the failed step and its errno on the note pipe, then status 127.
[[noreturn]] void __SetupFailed(int Note, int Step)
{
  int Words[2] = {Step, errno};
  ssize_t N = write(Note, Words, sizeof(Words));
  (void)N;
  _exit(127);
}

// Opens Path onto descriptor Target; false with errno set.
bool __OpenOnto(const char *Path, int Flags, int Target)
{
  int FD = open(Path, Flags, 0666);
  if (FD < 0)
    return false;
  if (FD == Target)
    return fcntl(FD, F_SETFD, 0) == 0;
  int E = dup2(FD, Target) < 0 ? errno : 0;
  close(FD);
  errno = E;
  return E == 0;
}

// The job's process from its making to its shell: its own process group, the user's ids and
// groups, its directory, its files (opened after the drop, so with the user's rights), then its
// shell with the script. A failed step ends it with 127 and a note.
int __JobProcess(void *Arg)
{
  const __knatspawn_t &S = *static_cast<const __knatspawn_t *>(Arg);
  const knatwjob_t &J = *S.J;
  close(S.Ready);
  // The job starts with every signal at its default, none blocked (the waiter blocked them all
  // for the making of this process: nothing may run here before the defaults are back). Those
  // the waiter left at their default need nothing.
  for (int I = 0; I < S.NReset; I++)
    signal(S.Reset[I], SIG_DFL);
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  setpgid(0, 0);
  umask(022);
  // The job runs at the priority the waiter was started with, never at the one it raised
  // itself to for the making of its jobs (still root here: any value may be set).
  if (S.Raised && setpriority(PRIO_PROCESS, 0, S.Nice) != 0)
    __SetupFailed(S.Note, natStepNice);
  if (S.Root && !__DropIds(S))
    __SetupFailed(S.Note, natStepIds);
  if (chdir(J.Iwd.c_str()) != 0)
    __SetupFailed(S.Note, natStepDir);
  if (!__OpenOnto(J.In.c_str(), O_RDONLY, 0))
    __SetupFailed(S.Note, natStepIn);
  if (!__OpenOnto(J.Out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 1))
    __SetupFailed(S.Note, natStepOut);
  if (J.Err == J.Out) {
    if (dup2(1, 2) < 0)
      __SetupFailed(S.Note, natStepErr);
  } else if (!__OpenOnto(J.Err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 2)) {
    __SetupFailed(S.Note, natStepErr);
  }
  execve(J.Shell.c_str(), S.Argv, S.Envp);
  __SetupFailed(S.Note, natStepExec);
}

// The words of a note a job's process left (its failed step and errno): why its set-up failed,
// "" for no note.
std::string __SetupNote(const knatwjob_t &J, const std::string &Note)
{
  int Words[2];
  if (Note.size() != sizeof(Words))
    return Note.empty() ? "" : "set-up failed";
  memcpy(Words, Note.data(), sizeof(Words));
  std::string E = strerror(Words[1]);
  switch (Words[0]) {
  case natStepIds:
    return "cannot drop to uid " + std::to_string(J.UID) + ", gid " + std::to_string(J.GID) + ": " + E;
  case natStepDir: return "cannot change to directory '" + J.Iwd + "': " + E;
  case natStepIn: return "cannot open input '" + J.In + "': " + E;
  case natStepOut: return "cannot open output '" + J.Out + "': " + E;
  case natStepErr: return "cannot open error file '" + J.Err + "': " + E;
  case natStepExec: return "cannot run '" + J.Shell + "': " + E;
  case natStepNice: return "cannot set the job's priority: " + E;
  default: return "set-up failed";
  }
}

// The waiter's own priority while it makes its jobs. Each job's set-up runs on the waiter's time
// (it waits for each process until its shell starts), and every shell started so far competes
// with it for the processors: at an equal priority the making of the last jobs of a group waits
// behind the first ones' shells, and the whole group's start (which the server waits for) with
// it. A root waiter therefore runs this much above the priority it was started with until every
// job of its group is made and recorded, and each job takes the starting priority back before
// its shell runs; a waiter that is not root cannot raise its priority and stays as it is.
constexpr int KNAT_WAITER_RAISE = 10;
struct __knatraise_t {
  bool Raised = false;
  int Nice = 0; // the priority the waiter was started with
};
__knatraise_t __KNatRaise;

// Raises the waiter above its starting priority (when it is root and not at the top already).
void __RaiseForSetUp()
{
  if (geteuid() != 0)
    return;
  errno = 0;
  const int Nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0)
    return;
  const int To = std::max(Nice - KNAT_WAITER_RAISE, -20);
  if (To >= Nice || setpriority(PRIO_PROCESS, 0, To) != 0)
    return;
  __KNatRaise = {true, Nice};
}

// Gives the raised priority back once the jobs are made: ends are recorded at the starting one.
void __LowerAfterSetUp()
{
  if (__KNatRaise.Raised && setpriority(PRIO_PROCESS, 0, __KNatRaise.Nice) == 0)
    __KNatRaise.Raised = false;
}

// Makes job J's process (__JobProcess). It shares the waiter's memory and is waited for until
// it starts the shell or gives up (CLONE_VM | CLONE_VFORK, on a stack of its own): no copy of
// the waiter's page tables and no copied page per job, which a fork costs the waiter and the
// job's process both. Under a sanitizer, whose bookkeeping a process sharing memory would
// confuse, a plain fork. The note pipe closes when the shell starts (close-on-exec) or the
// set-up gives up. False when no process could be made.
bool __ForkJob(knatwjob_t *J, int Ready, std::string *Why)
{
  int P[2];
  if (pipe2(P, O_CLOEXEC) != 0) {
    *Why = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  // Everything the process needs is made before it.
  std::vector<char *> Argv = {const_cast<char *>(J->Shell.c_str()), const_cast<char *>(J->Script.c_str()), nullptr};
  std::vector<char *> Envp;
  for (std::string &E : J->Env)
    Envp.push_back(E.data());
  Envp.push_back(nullptr);
  std::vector<gid_t> List = J->Groups;
  List.push_back(J->GID);
  std::sort(List.begin(), List.end());
  List.erase(std::unique(List.begin(), List.end()), List.end());
  std::vector<gid_t> Have(List.size() + 1);
  __knatspawn_t S;
  S.J = J;
  S.Argv = Argv.data();
  S.Envp = Envp.data();
  S.Groups = List.data();
  S.NGroups = List.size();
  S.Have = Have.data();
  S.Root = geteuid() == 0;
  S.Note = P[1];
  S.Ready = Ready;
  S.Raised = __KNatRaise.Raised;
  S.Nice = __KNatRaise.Nice;
  // Read once, at the first job: the waiter's dispositions stay as they are from then on.
  static int Reset[NSIG];
  static const int NReset = __Undefaulted(Reset);
  S.Reset = Reset;
  S.NReset = NReset;
  sigset_t All, Was;
  sigfillset(&All);
  sigprocmask(SIG_SETMASK, &All, &Was);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  pid_t Pid = fork();
  if (Pid == 0)
    _exit(__JobProcess(&S));
#else
  // One stack serves every job: the waiter waits while the process runs on it.
  alignas(64) static char Stack[64 * 1024];
  pid_t Pid = clone(__JobProcess, Stack + sizeof(Stack), CLONE_VM | CLONE_VFORK | SIGCHLD, &S);
#endif
  int E = errno;
  sigprocmask(SIG_SETMASK, &Was, nullptr);
  close(P[1]);
  if (Pid < 0) {
    *Why = std::string("cannot fork: ") + strerror(E);
    close(P[0]);
    return false;
  }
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
  // The nodes the job got (the server's count, made before it had any, is the request's).
  {
    std::set<std::string> Seen;
    size_t At = 0;
    while (At < J.Nodes.size()) {
      size_t End = J.Nodes.find_first_of(", +\t\n", At);
      if (End == std::string::npos)
        End = J.Nodes.size();
      if (End > At)
        Seen.insert(J.Nodes.substr(At, End - At));
      At = End + 1;
    }
    if (!Seen.empty())
      Env["KUVO_NODECOUNT"] = std::to_string(Seen.size());
  }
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
  __RaiseForSetUp();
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
    J.Msg = __SetupNote(J, Note);
    for (char &C : J.Msg)
      if (C == '\n' || C == '\r' || C == '\0')
        C = ' ';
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
  __LowerAfterSetUp();
  close(Ready);
  // The server is told once the ends at hand are recorded: ends that come together (jobs of one
  // start often end together) share one notice.
  bool Untold = false;
  while (!ByPid.empty()) {
    int Status = 0;
    pid_t Pid = waitpid(-1, &Status, Untold ? WNOHANG : 0);
    if (Pid == 0) {
      __NotifyEnd();
      Untold = false;
      continue;
    }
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
    Untold = true;
  }
  if (Untold)
    __NotifyEnd();
  return 0;
}

bool KNatWaitNoteChange(const std::string &Path) { return __NoteChange(Path); }

bool KNatWaitUserGroups(const std::string &User, gid_t GID, std::vector<gid_t> *Groups)
{
  return __UserGroups(User, GID, Groups);
}

bool KNatWaitWriteAll(int FD, const std::string &Text) { return __WriteAll(FD, Text); }

std::string KNatWaitReadAll(int FD)
{
  std::string Text;
  char Buf[65536];
  for (;;) {
    ssize_t N = read(FD, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    Text.append(Buf, static_cast<size_t>(N));
  }
  return Text;
}
