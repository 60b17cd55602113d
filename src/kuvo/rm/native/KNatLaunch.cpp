// Asynchronous native job starts and submissions: start and submit programs that run while
// the scheduler goes on. The main thread hands each over as a request holding copies of what
// the program needs; the launcher thread starts it, reads its output and error through pipes
// and waits for it; the main thread applies the outcome at the next cluster or workload query
// (or when a cancel or requeue settles the job first), looking the job up again by name. A
// launcher that fails leaves its reason on the job; the job's state follows the workload
// query (the start program reports a job whose launcher still runs as Starting, and one
// whose launcher died as Idle). A submit program that fails holds its job. A submission's
// script copy is written here too, just before its program runs (the main thread only names
// it): a copy that cannot be written fails the submission as a program that cannot start.
//
// Batches: a start program that says in its text that it takes several jobs (a line holding
// KNAT_BATCH_MARK near its start) gets the starts handed over together (one scheduling pass
// hands its starts over in quick succession: the thread waits for a short quiet spell) in one
// run, as "<id> <hosts> <user>" groups of words, and reports one line per job: "<id> started"
// or "<id> failed <reason>". Each job's outcome is its own line; a job without one gets the
// run's error or status. A submit program that says so (KNAT_SUBMIT_BATCH_MARK) gets the
// submissions waiting together (same program, identity and directory) in one run, as the word
// "--batch" and, on its input, each job's words and environment (the list a run of its own
// would have had); it reports "<id> submitted" or "<id> failed <error text>" per job.
// Starts handed over while a run of their program's starts goes on wait for its end (at most
// KNatStartHoldMS), and share the next run. Submissions handed over while a run goes on of the
// submissions they could share a run with wait for its end (KNatSubmitFollowMS), so a steady
// stream of them goes in batches too;
// others go at once. A batch run's report is read line by line as it comes: only each job's
// first line is kept (at most KNAT_LAUNCH_OUTPUT_MAX bytes of it), so a long report loses no
// job's line.
//
// A start or cancel first settles the job's submission: an asynchronous start follows its job's
// submit program while that still runs. Submissions share a run only with the same manager
// environment too, and each is given the environment a run of its own would get (KUSpawnChildEnv);
// one waits at most KNatSubmitFollowMS (a second) for the run before it. KNatLaunchHold keeps
// starts (and, for tests, submissions) back until released.
#include "KNat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "KJobFind.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRMJob.h"
#include "KSysJobEnd.h"
#include "KUEnv.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "KUThread.h"
#include "kuvo-global.h"

namespace {

// A listed launch: the request and outcome, and how far the launcher thread got with it.
enum class __KNatPhase { Queued, Spawning, Running, Done };
struct __knatentry_t {
  knatlaunch_t L; // the request is fixed once listed; the outcome is written under the lock
  __KNatPhase Phase = __KNatPhase::Queued;
  bool KillAsked = false; // a settle ran out while the program was being started
  std::chrono::steady_clock::time_point Queued; // when it was handed over
  std::shared_ptr<__knatentry_t> After; // the submission a start waits for (AfterSubmit)
};
using __knatentryp_t = std::shared_ptr<__knatentry_t>;

// The launch table and the launcher thread.
struct __knatlauncher_t {
  std::mutex M;
  std::condition_variable Done;        // a launch reached Done
  std::vector<__knatentryp_t> List;    // in the order handed over
  // How many entries of List each job name has, starts at [0] and submissions at [1]: whether
  // a job has a launch listed is asked once per submission, and List may be long.
  std::array<std::unordered_map<std::string, unsigned>, 2> Named;
  // The submissions of List by job name, in the order handed over: a start that follows its
  // job's submission finds it here, not by a walk of List.
  std::unordered_map<std::string, std::vector<__knatentryp_t>> Submits;
  // How many submissions of List name each script copy (kept with their Script).
  std::unordered_map<std::string, unsigned> Scripts;
  // The starts of List in each phase before Done (by __KNatPhase): whether starts are under
  // way is asked at every wait for requests.
  std::array<size_t, 3> StartPhases{};
  bool Running = false, Stop = false;
  bool Hold = false;                   // starts handed over wait (KNatLaunchHold)
  bool HoldSubmit = false;             // and submissions, until a stop
  int WakeR = -1, WakeW = -1;          // the thread's wake-up pipe (non-blocking)
  bool WakeSent = false;               // a hand-over's wake-up byte went since the thread last looked at List
  std::atomic<unsigned long> Looks{0}; // looks at List ended (KNatLaunchLooks)
  std::thread T;
};

__knatlauncher_t __KNatL;
pid_t __KNatLPid = 0; // the process that started the thread

// Counts Key into (Add) or out of Counts.
void __KNatCount(std::unordered_map<std::string, unsigned> &Counts, const std::string &Key, bool Add)
{
  if (Add) {
    Counts[Key]++;
    return;
  }
  auto It = Counts.find(Key);
  if (It != Counts.end() && --It->second == 0)
    Counts.erase(It);
}

// Counts launch E into (Add) or out of W's indexes as it joins or leaves W.List (under W.M).
void __KNatNamed(__knatlauncher_t &W, const __knatentryp_t &E, bool Add)
{
  const knatlaunch_t &L = E->L;
  __KNatCount(W.Named[L.Submit ? 1 : 0], L.Job, Add);
  if (!L.Submit) {
    if (E->Phase != __KNatPhase::Done)
      W.StartPhases[static_cast<size_t>(E->Phase)] += Add ? 1 : static_cast<size_t>(-1);
    return;
  }
  if (!L.Script.empty())
    __KNatCount(W.Scripts, L.Script, Add);
  if (Add) {
    W.Submits[L.Job].push_back(E);
    return;
  }
  auto It = W.Submits.find(L.Job);
  if (It == W.Submits.end())
    return;
  std::erase(It->second, E);
  if (It->second.empty())
    W.Submits.erase(It);
}

// Moves listed launch E to phase P (under W.M), keeping the count of starts by phase.
void __KNatSetPhase(__knatlauncher_t &W, const __knatentryp_t &E, __KNatPhase P)
{
  if (!E->L.Submit) {
    if (E->Phase != __KNatPhase::Done)
      W.StartPhases[static_cast<size_t>(E->Phase)]--;
    if (P != __KNatPhase::Done)
      W.StartPhases[static_cast<size_t>(P)]++;
  }
  E->Phase = P;
}

// Names listed submission E's script copy Path in place of the one it named (under W.M).
void __KNatSetScript(__knatlauncher_t &W, const __knatentryp_t &E, std::string Path)
{
  if (!E->L.Script.empty())
    __KNatCount(W.Scripts, E->L.Script, false);
  E->L.Script = std::move(Path);
  if (!E->L.Script.empty())
    __KNatCount(W.Scripts, E->L.Script, true);
}

// Text without its trailing line breaks and blanks.
std::string __KNatLaunchTrim(std::string Text)
{
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
    Text.pop_back();
  return Text;
}

// Whether a finished submit program succeeded, as its collection judges it (any error output
// or a non-zero status fails it).
bool __KNatSubmitWentWell(const knatlaunch_t &L)
{
  return L.Ran && __KNatLaunchTrim(L.Err).empty() && (!L.Waited || (WIFEXITED(L.Status) && WEXITSTATUS(L.Status) == 0));
}

// A finished submit program: as the waited-for submission judges it (any error output or a
// non-zero status fails it). A failure leaves its reason on the job and holds the job.
int __KNatSubmitFinish(krm_t *R, const knatlaunch_t &L, bool Waited, int Code,
                       const std::string &Out, const std::string &Err, std::string *Why)
{
  if (!L.Script.empty())
    unlink(L.Script.c_str());
  if (Err.empty() && (!Waited || Code == 0)) {
    if (!Out.empty() && Out != L.Job)
      KLOG(3, fNAT, klWARNING, "submit program of job %s printed id '%s' (the job keeps its name)\n",
           L.Job.c_str(), Out.c_str());
    KLOGEVENT(KWM_JOB_SUBMIT, L.Job.c_str(), "");
    // The job is made: a report fetched before now may not list it and must not end it.
    if (kjob_t *J = nullptr; KJobFind(L.Job.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr)
      KJobStampState(J);
    return 0;
  }
  std::string Text = !Err.empty() ? Err : "request failed with rc=" + std::to_string(Code);
  for (char &C : Text)
    if (C == '\n')
      C = ' ';
  if (Why != nullptr)
    *Why = Text;
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "Job submit program of job %.200s failed (%.700s)", L.Job.c_str(),
           Text.c_str());
  KLOGEVENT(KWM_RM_JOB_SUBMIT_FAILURE, R->Name, Msg);
  kjob_t *J = nullptr;
  if (KJobFind(L.Job.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
    return 1;
  char Note[KMAX_LINE];
  snprintf(Note, sizeof(Note), "cannot submit job - %.900s", Text.c_str());
  KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
  KJobSetHold(J, khBatch, 0, khrAPIFailure, Note);
  return 1;
}

// A finished launcher: its outcome goes to its job (when the job is still known). Reason
// (may be null) gets the reason of a failure.
int __KNatLaunchFinish(krm_t *R, const knatlaunch_t &L, std::string *Reason = nullptr)
{
  const std::string Out = __KNatLaunchTrim(L.Out);
  std::string Err = __KNatLaunchTrim(L.Err);
  bool Waited = L.Waited;
  int Code = 0;
  if (!L.Ran) {
    // The program never ran: a failure with the starter's reason.
    Err = !L.SpawnError.empty() ? L.SpawnError : "cannot start program";
    Waited = true;
    Code = 127;
  } else if (Waited) {
    Code = WIFEXITED(L.Status) ? WEXITSTATUS(L.Status) : 128 + WTERMSIG(L.Status);
  }
  if (L.Submit)
    return __KNatSubmitFinish(R, L, Waited, Code, Out, Err, Reason);
  const bool ErrorText = KSched.ChildStdErrCheck == TRUE && Err.find("ERROR") != std::string::npos;
  if (Waited && Code == 0 && !ErrorText)
    return 0;
  if (!Waited && Err.empty())
    return 0; // reaped elsewhere without a word: the workload query tells how it went

  std::string Why = !Err.empty() ? Err : (!Out.empty() ? Out : "request failed with rc=" + std::to_string(Code));
  for (char &C : Why)
    if (C == '\n')
      C = ' ';
  KLOG(3, fNAT, klALERT, "launcher %d of job %s failed (%s)\n", L.PID, L.Job.c_str(), Why.c_str());
  if (Reason != nullptr)
    *Reason = Why;
  kjob_t *J = nullptr;
  if (KJobFind(L.Job.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
    return 1;
  char Note[KMAX_LINE];
  snprintf(Note, sizeof(Note), "cannot start job - %.900s", Why.c_str());
  KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
  KLOGEVENT(KWM_RM_JOB_NOT_STARTED, J->Name, "NATIVE", R->Name, Why.c_str());
  // The job never ran: it is queued again now, not when a later report shows it idle.
  KRMJobStartFailedLater(J, nullptr);
  // As a start the manager refused at once: repeated failures defer the job.
  if (KSched.DeferStartCount > 0 && J->StartCount >= KSched.DeferStartCount)
    KJobSetHold(J, khDefer, KSched.DeferTime, khrAPIFailure, Note);
  return 1;
}

// -- the launcher thread

// The report of a batch run, read as it comes: the first line of each job of the run (the
// rest of the line after "<id> "), each kept to KNAT_LAUNCH_OUTPUT_MAX bytes. Lines of other
// ids and a job's later lines are dropped, so what is kept is bounded by the run's jobs.
struct __knatreport_t {
  std::map<std::string, std::string> Lines; // job id -> the rest of its first line ("" until seen)
  std::map<std::string, bool> Seen;         // job id -> whether its line came
  std::string Part;                         // the line read so far
  bool Skip = false;                        // the line at hand is past the bound: dropped to its end

  void Line()
  {
    const size_t Sp = Part.find(' ');
    if (Sp != std::string::npos && Sp > 0) {
      const auto It = Seen.find(Part.substr(0, Sp));
      if (It != Seen.end() && !It->second) {
        It->second = true;
        Lines[It->first] = Part.substr(Sp + 1);
      }
    }
    Part.clear();
    Skip = false;
  }
  void Feed(const char *Buf, size_t N)
  {
    for (size_t I = 0; I < N;) {
      const char *NL = static_cast<const char *>(memchr(Buf + I, '\n', N - I));
      const size_t End = (NL != nullptr) ? static_cast<size_t>(NL - Buf) : N;
      if (!Skip) {
        const size_t Room = KNAT_LAUNCH_OUTPUT_MAX - Part.size();
        Part.append(Buf + I, std::min(End - I, Room));
        Skip = End - I > Room;
      }
      I = End;
      if (NL != nullptr) {
        Line();
        I++;
      }
    }
  }
  // The run ended: a last line without its line break counts too.
  void Finish()
  {
    if (!Part.empty())
      Line();
  }
};

// A program the thread started for one launch, or for a batch of starts (Batch): its pipes
// (-1 once at their end), its process descriptor (-1: its end is polled for) and what it
// wrote so far (a batch's output goes to Report).
struct __knatchild_t {
  std::vector<__knatentryp_t> Es;
  bool Batch = false;
  pid_t PID = -1;
  int Out = -1, Err = -1, PidFD = -1;
  std::string OText, EText;
  std::unique_ptr<__knatreport_t> Report;
  std::chrono::steady_clock::time_point Began{}; // when it was started
};

// Pipes an ended program left open in programs it started (a waiter that kept its output):
// read and dropped until their end, at most this many (the oldest is closed first).
constexpr size_t KNAT_LINGER_MAX = 64;
// At a stop the thread still runs the submissions handed over and waits for them, for at
// most this long: the server has answered them, and a restarted server counts them as made.
constexpr long KNAT_STOP_SUBMIT_WAIT_MS = 20000;
// Reads of one pipe per look, so a program that writes without pause cannot hold the thread.
constexpr int KNAT_DRAIN_READS = 16;
// Batches of starts: the text that marks a start program taking several jobs (looked for in
// its first KNAT_BATCH_HEAD bytes), the most jobs of one run, and how long starts handed over
// wait for more: until KNAT_BATCH_QUIET_MS pass without a new one, or while a run of their
// program's starts goes on, at most KNatStartHoldMS.
constexpr const char *KNAT_BATCH_MARK = "kuvo-batch-start";
constexpr const char *KNAT_SUBMIT_BATCH_MARK = "kuvo-batch-submit";
constexpr size_t KNAT_BATCH_HEAD = 4096;
constexpr size_t KNAT_BATCH_MAX = 64;
constexpr long KNAT_BATCH_QUIET_MS = 5;
} // namespace

// Starts of a program that takes batches wait at most this long (from the first of them
// handed over) for more: while they come in quick succession, and while a run of that
// program's starts goes on (the starts of successive scheduling passes then share the next
// run instead of each pass's starting a program of its own, whose start-up costs as much CPU
// as many jobs' starts).
std::atomic<long> KNatStartHoldMS{50};

// Submissions to a program that takes batches wait while a run goes on (begun under this long
// ago) of submissions they could share a run with: those handed over meanwhile share the next
// run. A submission with no such run goes at once.
long KNatSubmitFollowMS = 1000;
// And while a stream of them goes on, a run begins no sooner than this long after the run
// before it that they could have shared began: a run's start-up is then shared by the
// submissions of that spell, however short each run is. A submission with no such run begun
// within this time goes at once. A run's start-up (an interpreter and its code) costs as much
// CPU as some 25 of its jobs' own work, and the starts that follow a run's jobs go in a run of
// their own as well: a quarter of a second gives a stream of 100-200 submissions a second runs
// of 25-50 jobs (a tenth gave 10-15), at most that much later.
std::atomic<long> KNatSubmitSpacingMS{250};

namespace {

// Whether start programs take several jobs, by program path: known while the file (device,
// inode, size, change time) stays the same, looked at once per look of the launcher at its
// list (a look asks for every job it holds). The launcher thread's own.
struct __knatbatchseen_t {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  struct timespec CTime = {};
  bool Start = false, Submit = false; // the start and submit marks
  unsigned long Look = 0;             // the look that last found the file so
};
struct __knatbatchmap_t {
  std::map<std::string, __knatbatchseen_t> Files;
  unsigned long Look = 1; // the launcher's look now
};

// Whether the start program (Submit: the submit program) Program says that it takes several
// jobs (its file is read again once it changed, as seen at a later look).
bool __KNatTakesBatches(__knatbatchmap_t &Seen, const std::string &Program, bool Submit = false)
{
  auto It = Seen.Files.find(Program);
  if (It != Seen.Files.end() && It->second.Look == Seen.Look)
    return Submit ? It->second.Submit : It->second.Start;
  struct stat St;
  if (stat(Program.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
    return false;
  if (It != Seen.Files.end() && It->second.Dev == St.st_dev && It->second.Ino == St.st_ino &&
      It->second.Size == St.st_size && It->second.CTime.tv_sec == St.st_ctim.tv_sec &&
      It->second.CTime.tv_nsec == St.st_ctim.tv_nsec) {
    It->second.Look = Seen.Look;
    return Submit ? It->second.Submit : It->second.Start;
  }
  __knatbatchseen_t N;
  N.Look = Seen.Look;
  N.Dev = St.st_dev;
  N.Ino = St.st_ino;
  N.Size = St.st_size;
  N.CTime = St.st_ctim;
  const std::string Head = KNatProgramHead(Program, KNAT_BATCH_HEAD);
  N.Start = Head.find(KNAT_BATCH_MARK) != std::string::npos;
  N.Submit = Head.find(KNAT_SUBMIT_BATCH_MARK) != std::string::npos;
  if (Seen.Files.size() > 64)
    Seen.Files.clear();
  Seen.Files[Program] = N;
  return Submit ? N.Submit : N.Start;
}

// Whether starts A and B may share a run: the same program, words and identity, directory
// and environment, each a plain "<id> <hosts> <user>" start.
bool __KNatSameRun(const knatlaunch_t &A, const knatlaunch_t &B)
{
  return !A.Submit && !B.Submit && A.RMIndex == B.RMIndex && A.Program == B.Program &&
         A.Args == B.Args && A.UID == B.UID && A.GID == B.GID && A.CWD == B.CWD && A.Env == B.Env &&
         A.Words.size() == 3 && B.Words.size() == 3;
}

// Whether submission L may share a run, and B with it: the same program, words, identity and
// directory (one without "$" names, which each job's environment could expand otherwise). A
// program named with words of its own gets them before each job's words: a batch run could
// only give them before "--batch", so such a program runs once per job.
bool __KNatSubmitBatches(const knatlaunch_t &L)
{
  return L.Submit && L.Args.empty() && L.CWD.find('$') == std::string::npos;
}
bool __KNatSameSubmitRun(const knatlaunch_t &A, const knatlaunch_t &B)
{
  return __KNatSubmitBatches(A) && B.Submit && A.RMIndex == B.RMIndex && A.Program == B.Program &&
         A.Args == B.Args && A.UID == B.UID && A.GID == B.GID && A.CWD == B.CWD &&
         A.RMEnv == B.RMEnv;
}

// The input of a batch of submissions: per job the number of its words, the words, the number
// of entries of its environment (as a run of its own would get it) and the entries, each
// ending in a NUL byte.
std::string __KNatSubmitBatchInput(const std::vector<__knatentryp_t> &Es)
{
  std::string In;
  auto Field = [&In](const std::string &F) {
    In += F;
    In += '\0';
  };
  const kspawnopt_t Opt; // as a single submission runs
  // The jobs of a batch share one identity: its password entry is read once for them all.
  const kuenvdefaultsmemo_t OneLookup;
  for (const __knatentryp_t &E : Es) {
    const knatlaunch_t &L = E->L;
    Field(std::to_string(L.Words.size()));
    for (const std::string &W : L.Words)
      Field(W);
    // The job's own environment only: no default search path of the server's.
    const std::vector<std::string> Env =
        KUSpawnChildEnv(L.UID, L.Env.empty() ? nullptr : L.Env.c_str(), TRUE, &Opt);
    Field(std::to_string(Env.size()));
    for (const std::string &V : Env)
      Field(V);
  }
  return In;
}

void __KNatCloseFD(int &FD)
{
  if (FD >= 0)
    close(FD);
  FD = -1;
}

// Reads what non-blocking FD holds now into Text (null: dropped), keeping at most
// KNAT_LAUNCH_OUTPUT_MAX bytes, or into Report (a batch run's output); closes FD at its end or
// on an error.
void __KNatDrain(int &FD, std::string *Text, __knatreport_t *Report = nullptr)
{
  char Buf[8192];
  for (int I = 0; FD >= 0 && I < KNAT_DRAIN_READS;) {
    const ssize_t N = read(FD, Buf, sizeof(Buf));
    if (N > 0) {
      if (Report != nullptr)
        Report->Feed(Buf, static_cast<size_t>(N));
      else if (Text != nullptr && Text->size() < KNAT_LAUNCH_OUTPUT_MAX)
        Text->append(Buf, std::min(static_cast<size_t>(N), KNAT_LAUNCH_OUTPUT_MAX - Text->size()));
      I++;
      continue;
    }
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    __KNatCloseFD(FD);
  }
}

// Marks E done with outcome Set (applied under the lock) and wakes those who wait for it. A
// submission's script copy goes here, off the main thread: its program has ended, and an
// unlink may wait for the disk (freed blocks are discarded at once on some file systems).
template <typename F> void __KNatPublish(const __knatentryp_t &E, F &&Set)
{
  const bool Drop = E->L.Submit && !E->L.Script.empty(); // the request: fixed until done
  if (Drop)
    unlink(E->L.Script.c_str());
  {
    std::scoped_lock Lock(__KNatL.M);
    // The script copy is counted by its name: a change of it goes through __KNatSetScript.
    const std::string Was = E->L.Script;
    Set(E->L);
    if (Drop || E->L.Script != Was) {
      std::string Now = Drop ? std::string() : std::move(E->L.Script);
      E->L.Script = Was;
      __KNatSetScript(__KNatL, E, std::move(Now));
    }
    __KNatSetPhase(__KNatL, E, __KNatPhase::Done);
  }
  __KNatL.Done.notify_all();
}

// Writes the script copy of submission E that the main thread only named (E->L.ScriptText):
// at its name in the memory directory while that is still this server's good directory
// (KNatScriptDir, looked at here), else in the spool directory (the request's copy name and
// EXEC word then name that file). FALSE, E done with the reason (its job is held at
// collection), when neither could take it.
bool __KNatWriteCopy(const __knatentryp_t &E)
{
  knatlaunch_t &L = E->L;
  if (!L.Submit || L.ScriptText.empty())
    return true;
  std::string Path = L.Script;
  const size_t Slash = Path.rfind('/');
  bool Made = false;
  if (Slash == std::string::npos || KNatScriptDir() != Path.substr(0, Slash) ||
      KNatScriptWrite(Path, true, L.ScriptText, L.ScriptUID, L.ScriptGID, &Made) == FAILURE) {
    Path = L.ScriptSpool + "/kuvo.job.XXXXXX";
    if (KNatScriptWrite(Path, false, L.ScriptText, L.ScriptUID, L.ScriptGID, &Made) == FAILURE) {
      const std::string Why = KNatScriptFailText(L.ScriptSpool.c_str(), Made, errno);
      KLOG(3, fNAT, klALERT, "script copy of job %s not written (%s)\n", L.Job.c_str(), Why.c_str());
      // No file of this submission is left to remove.
      __KNatPublish(E, [&](knatlaunch_t &X) {
        X.Script.clear();
        X.SpawnError = Why;
      });
      return false;
    }
    const std::string Was = "EXEC=" + L.Script;
    for (std::string &W : L.Words)
      if (W == Was)
        W = "EXEC=" + Path;
    std::scoped_lock Lock(__KNatL.M); // the main thread looks copies up by name
    __KNatSetScript(__KNatL, E, Path);
  }
  std::string().swap(L.ScriptText);
  return true;
}

// Starts the program of Es (one launch, or a batch of starts: Batch) with its output and
// error going to pipes. FALSE (each of Es done, with the reason) when it could not be started.
bool __KNatSpawn(const std::vector<__knatentryp_t> &Es, bool Batch, __knatchild_t &C)
{
  const knatlaunch_t &L = Es.front()->L; // the request: fixed, read without the lock
  // A batch of submissions: each job's words and environment go to the program's input, and
  // the run itself gets the manager's environment only.
  const bool SubmitBatch = Batch && L.Submit;
  int OP[2] = {-1, -1}, EP[2] = {-1, -1};
  int PID = -1;
  std::string Why;
  if (pipe2(OP, O_CLOEXEC) != 0 || pipe2(EP, O_CLOEXEC) != 0) {
    const int Err = errno;
    Why = std::string("cannot make a pipe (") + strerror(Err) + ")";
  } else {
    static const std::string BatchWord = "--batch";
    std::vector<const char *> V;
    if (SubmitBatch)
      V.push_back(BatchWord.c_str());
    else
      for (const __knatentryp_t &E : Es)
        for (const std::string &W : E->L.Words)
          V.push_back(W.c_str());
    V.push_back(nullptr);
    const std::string In = SubmitBatch ? __KNatSubmitBatchInput(Es) : std::string();
    kspawnopt_t Opt;
    Opt.ArgV = V.data();
    Opt.CallerReaps = TRUE;
    Opt.OutFD = OP[1];
    Opt.ErrFD = EP[1];
    Opt.IBufLen = static_cast<long>(In.size());
    char SMsg[KMAX_LINE] = "";
    char *IName = nullptr;
    int SC = 0;
    const std::string &RunEnv = SubmitBatch ? L.RMEnv : L.Env;
    const char *Env = RunEnv.empty() ? nullptr : RunEnv.c_str();
    // A submission's environment becomes its job's: the server's search path stays out of it.
    if (KUSpawnChild(L.Program.c_str(), L.Job.c_str(), L.Args.empty() ? nullptr : L.Args.c_str(),
                     nullptr, L.UID, L.GID, L.CWD.empty() ? nullptr : L.CWD.c_str(), Env, nullptr,
                     nullptr, SubmitBatch ? In.data() : nullptr, SubmitBatch ? &IName : nullptr,
                     nullptr, nullptr, &PID, &SC, 0, 0, nullptr, kxoNONE, FALSE,
                     L.Submit ? TRUE : FALSE, SMsg,
                     &Opt) == FAILURE) {
      Why = (SMsg[0] != '\0') ? SMsg : "cannot start program";
      PID = -1;
    }
    // The child holds its input open: the file (with the jobs' environments) goes at once.
    if (IName != nullptr)
      unlink(IName);
    KUFree(reinterpret_cast<void **>(&IName));
  }
  __KNatCloseFD(OP[1]);
  __KNatCloseFD(EP[1]);
  if (PID <= 0) {
    __KNatCloseFD(OP[0]);
    __KNatCloseFD(EP[0]);
    for (const __knatentryp_t &E : Es)
      __KNatPublish(E, [&](knatlaunch_t &X) { X.SpawnError = Why; });
    return false;
  }
  fcntl(OP[0], F_SETFL, fcntl(OP[0], F_GETFL) | O_NONBLOCK);
  fcntl(EP[0], F_SETFL, fcntl(EP[0], F_GETFL) | O_NONBLOCK);
  C.Es = Es;
  C.Batch = Batch;
  if (Batch) {
    C.Report = std::make_unique<__knatreport_t>();
    for (const __knatentryp_t &E : Es)
      C.Report->Seen.emplace(L.Submit ? E->L.Job : E->L.Words.front(), false);
  }
  C.Began = std::chrono::steady_clock::now();
  C.PID = PID;
  C.Out = OP[0];
  C.Err = EP[0];
#ifdef SYS_pidfd_open
  C.PidFD = static_cast<int>(syscall(SYS_pidfd_open, PID, 0)); // close-on-exec by the kernel
#endif
  std::scoped_lock Lock(__KNatL.M);
  bool Kill = false;
  for (const __knatentryp_t &E : Es) {
    E->L.PID = PID;
    E->L.Ran = true;
    __KNatSetPhase(__KNatL, E, __KNatPhase::Running);
    Kill = Kill || E->KillAsked;
  }
  if (Kill)
    kill(PID, SIGKILL); // its settle gave up while it was being started
  return true;
}

// The outcome of each start of a batch run that ended (Waited: with wait status Status) from
// the run's report lines: "<id> started", or "<id> failed <reason>" (as the one-job run's
// "ERROR: <reason>" and status 1). A job without a line gets the run's error output, or its
// status, or a note that the run said nothing of it. Submissions: "<id> submitted" (as the
// one-job run's id printed) or "<id> failed <error text>" (the one-job run's error text).
void __KNatPublishBatch(__knatchild_t &C, bool Waited, int Status)
{
  const bool Submit = C.Es.front()->L.Submit;
  C.Report->Finish();
  const std::map<std::string, std::string> &Lines = C.Report->Lines;
  const std::string RunErr = __KNatLaunchTrim(C.EText);
  for (const __knatentryp_t &E : C.Es) {
    const auto It = Lines.find(Submit ? E->L.Job : E->L.Words.front());
    __KNatPublish(E, [&](knatlaunch_t &X) {
      X.Waited = true;
      X.Status = 0;
      if (It != Lines.end() && It->second == (Submit ? "submitted" : "started")) {
        if (Submit)
          X.Out = X.Job;
        return;
      }
      if (It != Lines.end() && It->second.rfind("failed ", 0) == 0) {
        X.Status = 1 << 8; // exit status 1
        X.Err = (Submit ? "" : "ERROR: ") + It->second.substr(7);
        return;
      }
      // No report of the job: the run's own outcome, never a success.
      X.Waited = Waited;
      X.Status = (Waited && Status != 0) ? Status : (1 << 8);
      X.Err = !RunErr.empty() ? RunErr
                              : std::string(Submit ? "submit" : "start") + " program gave no report of job '" +
                                    (Submit ? X.Job : X.Words.front()) + "'";
    });
  }
}

// A run of submissions begun lately (its first submission's request, copied): see
// KNatSubmitSpacingMS.
struct __knatrecent_t {
  knatlaunch_t L;
  std::chrono::steady_clock::time_point Began{};
};

// How long (ms) submission L still waits for a run among Kids of submissions it could share a
// run with (see KNatSubmitFollowMS), or for Spacing after such a run begun lately (Recent, see
// KNatSubmitSpacingMS, read once per look so that the submissions of one look are judged
// alike); 0: none to wait for.
long __KNatSubmitFollowLeft(const std::vector<__knatchild_t> &Kids, const std::vector<__knatrecent_t> &Recent,
                            long Spacing, const knatlaunch_t &L, std::chrono::steady_clock::time_point Now)
{
  using ms = std::chrono::milliseconds;
  long Left = 0;
  for (const __knatchild_t &C : Kids)
    if (!C.Es.empty() && __KNatSameSubmitRun(C.Es.front()->L, L))
      Left = std::max(Left, KNatSubmitFollowMS - static_cast<long>(std::chrono::duration_cast<ms>(Now - C.Began).count()));
  for (const __knatrecent_t &P : Recent)
    if (__KNatSameSubmitRun(P.L, L))
      Left = std::max(Left, Spacing - static_cast<long>(std::chrono::duration_cast<ms>(Now - P.Began).count()));
  return Left;
}

// The thread: starts what is handed over, reads the programs' output while they run, and
// publishes each outcome once its program has ended.
void __KNatLauncherMain()
{
  __knatlauncher_t &W = __KNatL;
  std::vector<__knatchild_t> Kids;
  std::vector<__knatrecent_t> Recent; // runs of submissions begun within the spacing
  std::vector<int> Linger;
  __knatbatchmap_t Seen;
  // Set once a stop is asked for: until then submissions still run (see
  // KNAT_STOP_SUBMIT_WAIT_MS); starts not yet begun never run.
  std::chrono::steady_clock::time_point StopBy{};
  bool Stopping = false;
  long HoldMS = 0; // starts held for a batch: look again after this long
  long FollowMS = 0; // submissions waiting for a run of their program: look again after this long
  for (;;) {
    std::vector<__knatentryp_t> Todo;
    Seen.Look++;
    {
      std::scoped_lock Lock(W.M);
      // What is handed over from here on is not seen in this look: it wakes the thread again.
      W.WakeSent = false;
      if (W.Stop) {
        if (!Stopping) {
          Stopping = true;
          StopBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(KNAT_STOP_SUBMIT_WAIT_MS);
        }
        const bool SubmitsLeft = std::any_of(W.List.begin(), W.List.end(), [](const __knatentryp_t &E) {
          return E->L.Submit && E->Phase != __KNatPhase::Done;
        });
        if (!SubmitsLeft || std::chrono::steady_clock::now() >= StopBy)
          break;
      }
      std::vector<__knatentryp_t> Refused;
      // Starts of a program that takes batches wait for more while they come in quick
      // succession (see KNAT_BATCH_QUIET_MS).
      HoldMS = 0;
      if (!Stopping && !W.Hold) {
        const auto Now = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point Oldest = Now, Newest{};
        size_t N = 0;
        bool RunGoes = false; // a run of the starts of one of their programs goes on
        for (const __knatentryp_t &E : W.List)
          if (E->Phase == __KNatPhase::Queued && !E->L.Submit && E->After == nullptr &&
              E->L.Words.size() == 3 && __KNatTakesBatches(Seen, E->L.Program)) {
            Oldest = std::min(Oldest, E->Queued);
            Newest = std::max(Newest, E->Queued);
            N++;
            RunGoes = RunGoes || std::any_of(Kids.begin(), Kids.end(), [&](const __knatchild_t &C) {
                        return !C.Es.front()->L.Submit && C.Es.front()->L.Program == E->L.Program;
                      });
          }
        using ms = std::chrono::milliseconds;
        const long Quiet = KNAT_BATCH_QUIET_MS - std::chrono::duration_cast<ms>(Now - Newest).count();
        const long Hold = KNatStartHoldMS.load(std::memory_order_relaxed) -
                          std::chrono::duration_cast<ms>(Now - Oldest).count();
        // The run's end wakes the thread (its pipes and process are watched below).
        if (N > 0 && N < KNAT_BATCH_MAX && Hold > 0 && (Quiet > 0 || RunGoes))
          HoldMS = RunGoes ? Hold : std::min(Quiet, Hold);
      }
      FollowMS = 0;
      const auto LookedAt = std::chrono::steady_clock::now();
      const long Spacing = KNatSubmitSpacingMS.load(std::memory_order_relaxed);
      std::erase_if(Recent, [&](const __knatrecent_t &P) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(LookedAt - P.Began).count() >= Spacing;
      });
      for (const __knatentryp_t &E : W.List) {
        if (E->Phase != __KNatPhase::Queued || (Stopping && !E->L.Submit))
          continue;
        if (E->L.Submit && !Stopping && __KNatSubmitBatches(E->L)) {
          const long Left = __KNatSubmitFollowLeft(Kids, Recent, Spacing, E->L, LookedAt);
          if (Left > 0 && __KNatTakesBatches(Seen, E->L.Program, true)) {
            FollowMS = (FollowMS > 0) ? std::min(FollowMS, Left) : Left;
            continue;
          }
        }
        if (!E->L.Submit && W.Hold)
          continue;
        if (E->L.Submit && W.HoldSubmit && !Stopping)
          continue;
        if (HoldMS > 0 && !E->L.Submit && E->After == nullptr && E->L.Words.size() == 3 &&
            __KNatTakesBatches(Seen, E->L.Program))
          continue;
        if (E->After != nullptr) {
          if (E->After->Phase != __KNatPhase::Done)
            continue; // its submission still runs
          const bool Submitted = __KNatSubmitWentWell(E->After->L);
          E->After.reset();
          if (!Submitted) {
            Refused.push_back(E);
            continue;
          }
        }
        __KNatSetPhase(W, E, __KNatPhase::Spawning);
        Todo.push_back(E);
      }
      for (const __knatentryp_t &E : Refused) {
        E->L.SpawnError = "job was not submitted";
        __KNatSetPhase(W, E, __KNatPhase::Done);
      }
      W.Looks.fetch_add(1);
      if (!Refused.empty())
        W.Done.notify_all();
    }
    // Submissions' script copies first: a submission none could be written for is done.
    std::erase_if(Todo, [](const __knatentryp_t &E) { return !__KNatWriteCopy(E); });
    // Starts that may share a run go together (in the order handed over, at most
    // KNAT_BATCH_MAX per run); the rest run one by one.
    std::vector<bool> Taken(Todo.size(), false);
    for (size_t I = 0; I < Todo.size(); I++) {
      if (Taken[I])
        continue;
      std::vector<__knatentryp_t> Run = {Todo[I]};
      Taken[I] = true;
      const knatlaunch_t &L = Todo[I]->L;
      const bool Batch = L.Submit ? __KNatSubmitBatches(L) && __KNatTakesBatches(Seen, L.Program, true)
                                  : L.Words.size() == 3 && __KNatTakesBatches(Seen, L.Program);
      for (size_t K = I + 1; Batch && K < Todo.size() && Run.size() < KNAT_BATCH_MAX; K++)
        if (!Taken[K] && (L.Submit ? __KNatSameSubmitRun(L, Todo[K]->L) : __KNatSameRun(L, Todo[K]->L))) {
          Run.push_back(Todo[K]);
          Taken[K] = true;
        }
      __knatchild_t C;
      if (__KNatSpawn(Run, Batch && Run.size() > 1, C)) {
        if (L.Submit && Batch)
          Recent.push_back({L, C.Began});
        Kids.push_back(std::move(C));
      }
    }

    // Wait for output, an end, or new work.
    std::vector<pollfd> P;
    P.push_back({W.WakeR, POLLIN, 0});
    bool Polled = false;
    for (const __knatchild_t &C : Kids) {
      for (int FD : {C.Out, C.Err, C.PidFD})
        if (FD >= 0)
          P.push_back({FD, POLLIN, 0});
      Polled = Polled || C.PidFD < 0;
    }
    for (int FD : Linger)
      P.push_back({FD, POLLIN, 0});
    int Timeout = (Polled || Stopping) ? 10 : -1;
    for (long Wait : {HoldMS, FollowMS})
      if (Wait > 0)
        Timeout = (Timeout < 0) ? static_cast<int>(Wait) : std::min(Timeout, static_cast<int>(Wait));
    if (poll(P.data(), P.size(), Timeout) < 0 && errno != EINTR)
      usleep(10000);
    char Wake[64];
    while (read(W.WakeR, Wake, sizeof(Wake)) > 0) {
    }

    for (size_t I = 0; I < Kids.size();) {
      __knatchild_t &C = Kids[I];
      __KNatDrain(C.Out, &C.OText, C.Report.get());
      __KNatDrain(C.Err, &C.EText);
      int Status = 0;
      pid_t R;
      do
        R = waitpid(C.PID, &Status, WNOHANG);
      while (R < 0 && errno == EINTR);
      if (R == 0) {
        I++;
        continue;
      }
      // Ended: what it wrote before is in the pipes now. Pipes still open belong to programs
      // it left running.
      __KNatDrain(C.Out, &C.OText, C.Report.get());
      __KNatDrain(C.Err, &C.EText);
      for (int *FD : {&C.Out, &C.Err})
        if (*FD >= 0) {
          Linger.push_back(*FD);
          *FD = -1;
        }
      __KNatCloseFD(C.PidFD);
      const bool Waited = (R == C.PID);
      // A start ended: the job runs now (or failed), which the next cluster report shows.
      if (!C.Es.front()->L.Submit)
        KNatClusterNoteChange();
      if (C.Batch)
        __KNatPublishBatch(C, Waited, Waited ? Status : 0);
      else
        __KNatPublish(C.Es.front(), [&](knatlaunch_t &X) {
          X.Waited = Waited;
          X.Status = Waited ? Status : 0;
          X.Out = std::move(C.OText);
          X.Err = std::move(C.EText);
        });
      // The client-service phase waiting for the starts to end may load the workload now.
      if (!C.Es.front()->L.Submit)
        KSysNoteStartsEnded();
      Kids.erase(Kids.begin() + static_cast<long>(I));
    }
    for (int &FD : Linger)
      __KNatDrain(FD, nullptr);
    Linger.erase(std::remove(Linger.begin(), Linger.end(), -1), Linger.end());
    while (Linger.size() > KNAT_LINGER_MAX) {
      close(Linger.front());
      Linger.erase(Linger.begin());
    }
  }
  // Stopped: programs still running are left to the caller (KNatLaunchReset).
  for (__knatchild_t &C : Kids) {
    __KNatCloseFD(C.Out);
    __KNatCloseFD(C.Err);
    __KNatCloseFD(C.PidFD);
  }
  for (int FD : Linger)
    close(FD);
}

void __KNatLauncherStop()
{
  __knatlauncher_t &W = __KNatL;
  {
    std::scoped_lock Lock(W.M);
    if (!W.Running)
      return;
    W.Stop = true;
  }
  const char One = 1;
  (void)!write(W.WakeW, &One, 1);
  W.T.join();
  std::scoped_lock Lock(W.M);
  W.Running = false;
  W.Stop = false;
  close(W.WakeR);
  close(W.WakeW);
  W.WakeR = W.WakeW = -1;
}

// At exit the thread ends (a joinable thread left to the static destructors would end the
// process); a child of a fork has no launcher thread.
void __KNatLauncherAtExit()
{
  if (getpid() == __KNatLPid)
    __KNatLauncherStop();
}

// Starts the thread unless it runs (W.M held). FALSE when it cannot be started.
bool __KNatLauncherStart(__knatlauncher_t &W)
{
  if (W.Running)
    return true;
  int Wake[2];
  if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    KLOG(1, fNAT, klERROR, "cannot make the launcher thread's pipe (%s)\n", strerror(errno));
    return false;
  }
  W.WakeR = Wake[0];
  W.WakeW = Wake[1];
  W.WakeSent = false;
  W.Stop = false;
  try {
    W.T = std::thread(__KNatLauncherMain);
    // Named like the server's other threads, so that its share of the server's time is told
    // apart from the spool writer's lanes (threads left with the program's name).
    pthread_setname_np(W.T.native_handle(), "Kuvo-NatLaunch");
  } catch (const std::system_error &E) {
    KLOG(1, fNAT, klERROR, "cannot start the launcher thread (%s)\n", E.what());
    close(W.WakeR);
    close(W.WakeW);
    W.WakeR = W.WakeW = -1;
    return false;
  }
  W.Running = true;
  static bool AtExit = false;
  if (!AtExit)
    AtExit = atexit(__KNatLauncherAtExit) == 0;
  __KNatLPid = getpid();
  return true;
}

} // namespace

// Per manager (by index): the jobs whose starts were listed when its last workload load began,
// or handed over since (under __KNatL.M). The load's report may predate any of them: the
// client-service phase starts jobs while the load runs on its thread, and the report is
// applied later still.
static std::array<std::vector<std::string>, KMAX_RM> __KNatLoadStarts;
static std::array<bool, KMAX_RM> __KNatLoadBegun{}; // a load of the manager has begun

// Whether a start handed over has not ended yet (its program runs, or it waits for its turn or
// its submission); starts kept back by KNatLaunchHold do not count until released.
static bool __KNatStartsRunning()
{
  __knatlauncher_t &W = __KNatL;
  std::scoped_lock Lock(W.M);
  const auto &N = W.StartPhases;
  return N[static_cast<size_t>(__KNatPhase::Spawning)] + N[static_cast<size_t>(__KNatPhase::Running)] +
             (W.Hold ? 0 : N[static_cast<size_t>(__KNatPhase::Queued)]) != 0;
}

static size_t __KNatRMSlot(const krm_t *R) { return static_cast<size_t>(std::clamp(R->Index, 0, KMAX_RM - 1)); }

void KNatLaunchAdd(knatlaunch_t &&L)
{
  __knatlauncher_t &W = __KNatL;
  auto E = std::make_shared<__knatentry_t>();
  E->L = std::move(L);
  if (!E->L.Submit)
    KSysSetStartsRunning(__KNatStartsRunning);
  {
    std::scoped_lock Lock(W.M);
    // The job's latest submission of the same manager, as handed over.
    if (const auto It = E->L.AfterSubmit ? W.Submits.find(E->L.Job) : W.Submits.end(); It != W.Submits.end())
      for (const __knatentryp_t &X : It->second)
        if (X->L.RMIndex == E->L.RMIndex)
          E->After = X;
    E->Queued = std::chrono::steady_clock::now();
    W.List.push_back(E);
    __KNatNamed(W, E, true);
    const int M = E->L.RMIndex;
    if (!E->L.Submit && M >= 0 && M < KMAX_RM && __KNatLoadBegun[static_cast<size_t>(M)])
      __KNatLoadStarts[static_cast<size_t>(M)].push_back(E->L.Job);
    if (!__KNatLauncherStart(W)) {
      // Shows at collection as a program that could not be started.
      E->L.SpawnError = "cannot start the launcher thread";
      __KNatSetPhase(W, E, __KNatPhase::Done);
      return;
    }
    // One byte wakes the thread for every hand-over until it looks at the list (a pass hands
    // over many starts; each write would wake it again).
    if (W.WakeSent)
      return;
    W.WakeSent = true;
  }
  const char One = 1;
  (void)!write(W.WakeW, &One, 1);
}

void KNatLaunchHold(bool Hold, bool Submissions)
{
  __knatlauncher_t &W = __KNatL;
  {
    std::scoped_lock Lock(W.M);
    W.Hold = Hold;
    W.HoldSubmit = Hold && Submissions;
    if (Hold || !W.Running)
      return;
  }
  const char One = 1;
  (void)!write(W.WakeW, &One, 1);
}

int KNatLaunchCollect(krm_t *R)
{
  if (R == nullptr)
    return 0;
  std::vector<__knatentryp_t> Done;
  {
    std::scoped_lock Lock(__KNatL.M);
    // One pass that keeps the rest in order: the list may be long.
    std::vector<__knatentryp_t> &List = __KNatL.List;
    auto Kept = List.begin();
    for (auto It = List.begin(); It != List.end(); ++It) {
      if ((*It)->L.RMIndex == R->Index && (*It)->Phase == __KNatPhase::Done) {
        __KNatNamed(__KNatL, *It, false);
        Done.push_back(std::move(*It));
      } else {
        if (Kept != It)
          *Kept = std::move(*It);
        ++Kept;
      }
    }
    List.erase(Kept, List.end());
  }
  int Failed = 0;
  for (const __knatentryp_t &E : Done)
    Failed += __KNatLaunchFinish(R, E->L);
  return Failed;
}

int KNatLaunchCount(const krm_t *R)
{
  std::scoped_lock Lock(__KNatL.M);
  int N = 0;
  for (const __knatentryp_t &E : __KNatL.List)
    if (R == nullptr || E->L.RMIndex == R->Index)
      N++;
  return N;
}

// Whether a launch of job Name of the given kind is listed.
static bool __KNatListed(const char *Name, bool Submit)
{
  if (Name == nullptr)
    return false;
  std::scoped_lock Lock(__KNatL.M);
  return __KNatL.Named[Submit ? 1 : 0].count(Name) != 0;
}

bool KNatSubmitRunning(const krm_t *R, const char *Name)
{
  if (R == nullptr || Name == nullptr)
    return false;
  std::scoped_lock Lock(__KNatL.M);
  const auto It = __KNatL.Submits.find(Name);
  return It != __KNatL.Submits.end() &&
         std::any_of(It->second.begin(), It->second.end(), [&](const __knatentryp_t &E) {
           return E->L.RMIndex == R->Index && E->Phase != __KNatPhase::Done;
         });
}

unsigned long KNatLaunchLooks() { return __KNatL.Looks.load(); }

bool KNatLaunchWaits(const krm_t *R, const char *Name, bool Submit)
{
  if (R == nullptr || Name == nullptr)
    return false;
  std::scoped_lock Lock(__KNatL.M);
  for (const __knatentryp_t &E : __KNatL.List)
    if (E->L.Submit == Submit && E->L.RMIndex == R->Index && E->L.Job == Name && E->Phase == __KNatPhase::Queued)
      return true;
  return false;
}

bool KNatLaunchInFlight(const char *Name)
{
  return __KNatListed(Name, false);
}

void KNatLaunchNoteLoad(const krm_t *R)
{
  if (R == nullptr)
    return;
  std::scoped_lock Lock(__KNatL.M);
  std::vector<std::string> &Names = __KNatLoadStarts[__KNatRMSlot(R)];
  Names.clear();
  __KNatLoadBegun[__KNatRMSlot(R)] = true;
  for (const __knatentryp_t &E : __KNatL.List)
    if (!E->L.Submit && E->L.RMIndex == R->Index)
      Names.push_back(E->L.Job);
}

bool KNatLaunchWasInFlight(const krm_t *R, const char *Name)
{
  if (R == nullptr || Name == nullptr)
    return false;
  std::scoped_lock Lock(__KNatL.M);
  const std::vector<std::string> &Names = __KNatLoadStarts[__KNatRMSlot(R)];
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

bool KNatSubmitInFlight(const char *Name)
{
  return __KNatListed(Name, true);
}

bool KNatScriptInFlight(const char *Path)
{
  if (Path == nullptr || Path[0] == '\0')
    return false;
  std::scoped_lock Lock(__KNatL.M);
  return __KNatL.Scripts.count(Path) != 0;
}

// Waits for the launch (Submit: the submit program) of job Name of R and collects it:
// SUCCESS when there was none or it succeeded; FAILURE with the reason in Why. A program
// still running at the limit is killed; one the thread has not started yet never runs.
static int __KNatSettle(krm_t *R, const char *Name, bool Submit, long TimeLimitMS,
                        std::string &Why)
{
  __knatlauncher_t &W = __KNatL;
  std::unique_lock Lock(W.M);
  auto It = std::find_if(W.List.begin(), W.List.end(), [&](const __knatentryp_t &X) {
    return X->L.Submit == Submit && X->L.RMIndex == R->Index && X->L.Job == Name;
  });
  if (It == W.List.end())
    return SUCCESS;
  const __knatentryp_t E = *It;
  auto IsDone = [&E] { return E->Phase == __KNatPhase::Done; };
  if (!W.Done.wait_for(Lock, std::chrono::milliseconds(std::max(TimeLimitMS, 0L)), IsDone)) {
    if (E->Phase == __KNatPhase::Queued) {
      E->L.SpawnError = "program not started within the time limit";
      __KNatSetPhase(W, E, __KNatPhase::Done);
    } else {
      if (E->Phase == __KNatPhase::Running && E->L.PID > 0)
        kill(E->L.PID, SIGKILL);
      else
        E->KillAsked = true; // being started: killed as soon as it runs
      W.Done.wait(Lock, IsDone); // a killed program ends soon
    }
  }
  W.List.erase(std::find(W.List.begin(), W.List.end(), E));
  __KNatNamed(W, E, false);
  Lock.unlock();
  return (__KNatLaunchFinish(R, E->L, &Why) == 0) ? SUCCESS : FAILURE;
}

int KNatSubmitSettle(krm_t *R, const char *Name, long TimeLimitMS, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || Name == nullptr)
    return SUCCESS;
  std::string Why;
  if (__KNatSettle(R, Name, true, TimeLimitMS, Why) == SUCCESS)
    return SUCCESS;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot submit job - %.900s", Why.c_str());
  return FAILURE;
}

int KNatStartSettle(krm_t *R, const char *Name, long TimeLimitMS, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || Name == nullptr)
    return SUCCESS;
  std::string Why;
  if (__KNatSettle(R, Name, false, TimeLimitMS, Why) == SUCCESS)
    return SUCCESS;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot start job - %.900s", Why.c_str());
  return FAILURE;
}

void KNatLaunchReset()
{
  __KNatLauncherStop();
  std::scoped_lock Lock(__KNatL.M);
  __KNatL.Hold = false;
  __KNatL.HoldSubmit = false;
  std::vector<pid_t> Left; // a batch's starts share one program
  for (const __knatentryp_t &E : __KNatL.List) {
    if (!E->L.Script.empty())
      unlink(E->L.Script.c_str());
    if (E->Phase == __KNatPhase::Running && std::find(Left.begin(), Left.end(), E->L.PID) == Left.end()) {
      Left.push_back(E->L.PID);
      KUAddPidToClear(E->L.PID); // still a child of ours: reaped by the usual clearing
    }
  }
  __KNatL.List.clear();
  for (std::unordered_map<std::string, unsigned> &Names : __KNatL.Named)
    Names.clear();
  __KNatL.Submits.clear();
  __KNatL.Scripts.clear();
  __KNatL.StartPhases.fill(0);
  for (std::vector<std::string> &Names : __KNatLoadStarts)
    Names.clear();
  __KNatLoadBegun.fill(false);
}
