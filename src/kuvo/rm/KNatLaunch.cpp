// Asynchronous native job starts and submissions: launchers and submit programs that run
// while the scheduler goes on, waited for without blocking at the next workload query. A
// launcher that fails leaves its reason on the job; the job's state follows the workload
// query (the start program reports a job whose launcher still runs as Starting, and one
// whose launcher died as Idle). A submit program that fails holds its job.
#include "KNat.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KJobFind.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "KUThread.h"
#include "kuvo-global.h"

namespace {

std::mutex __KNatLaunchMutex;
std::vector<knatlaunch_t> __KNatLaunches; // __KNatLaunchMutex

// The text of a launcher's output file; the file is removed.
std::string __KNatLaunchTake(const std::string &File, int OwnerUID)
{
  if (File.empty())
    return "";
  char *Buf = nullptr;
  std::string Text;
  if (KUSpawnLoadOutput(File.c_str(), OwnerUID, &Buf, nullptr, nullptr) == SUCCESS &&
      Buf != nullptr)
    Text = Buf;
  KUFree(reinterpret_cast<void **>(&Buf));
  unlink(File.c_str());
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
    Text.pop_back();
  return Text;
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
int __KNatLaunchFinish(krm_t *R, const knatlaunch_t &L, bool Waited, int Status,
                       std::string *Reason = nullptr)
{
  const std::string Out = __KNatLaunchTake(L.OFile, L.OwnerUID);
  const std::string Err = __KNatLaunchTake(L.EFile, L.OwnerUID);
  int Code = 0;
  if (Waited)
    Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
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
  // As a start the manager refused at once: repeated failures defer the job.
  if (KSched.DeferStartCount > 0 && J->StartCount >= KSched.DeferStartCount)
    KJobSetHold(J, khDefer, KSched.DeferTime, khrAPIFailure, Note);
  return 1;
}

} // namespace

void KNatLaunchAdd(knatlaunch_t &&L)
{
  std::scoped_lock Lock(__KNatLaunchMutex);
  __KNatLaunches.push_back(std::move(L));
}

int KNatLaunchCollect(krm_t *R)
{
  if (R == nullptr)
    return 0;
  std::vector<std::pair<knatlaunch_t, int>> Done; // launch, wait status (-1: reaped elsewhere)
  {
    std::scoped_lock Lock(__KNatLaunchMutex);
    for (size_t I = 0; I < __KNatLaunches.size();) {
      knatlaunch_t &L = __KNatLaunches[I];
      if (L.RMIndex != R->Index) {
        I++;
        continue;
      }
      int Status = 0;
      pid_t W;
      do
        W = waitpid(L.PID, &Status, WNOHANG);
      while (W < 0 && errno == EINTR);
      if (W == 0) {
        I++;
        continue;
      }
      Done.emplace_back(std::move(L), (W == L.PID) ? Status : -1);
      __KNatLaunches.erase(__KNatLaunches.begin() + static_cast<long>(I));
    }
  }
  int Failed = 0;
  for (const auto &[L, Status] : Done)
    Failed += __KNatLaunchFinish(R, L, Status != -1, (Status == -1) ? 0 : Status);
  return Failed;
}

int KNatLaunchCount(const krm_t *R)
{
  std::scoped_lock Lock(__KNatLaunchMutex);
  int N = 0;
  for (const knatlaunch_t &L : __KNatLaunches)
    if (R == nullptr || L.RMIndex == R->Index)
      N++;
  return N;
}

bool KNatLaunchInFlight(const char *Name)
{
  if (Name == nullptr)
    return false;
  std::scoped_lock Lock(__KNatLaunchMutex);
  for (const knatlaunch_t &L : __KNatLaunches)
    if (!L.Submit && L.Job == Name)
      return true;
  return false;
}

bool KNatSubmitInFlight(const char *Name)
{
  if (Name == nullptr)
    return false;
  std::scoped_lock Lock(__KNatLaunchMutex);
  for (const knatlaunch_t &L : __KNatLaunches)
    if (L.Submit && L.Job == Name)
      return true;
  return false;
}

// Waits for the launcher (Submit: the submit program) of job Name of R and collects it:
// SUCCESS when there was none or it succeeded; FAILURE with the reason in Why.
static int __KNatSettle(krm_t *R, const char *Name, bool Submit, long TimeLimitMS,
                        std::string &Why)
{
  knatlaunch_t L;
  {
    std::scoped_lock Lock(__KNatLaunchMutex);
    auto It = std::find_if(__KNatLaunches.begin(), __KNatLaunches.end(),
                           [&](const knatlaunch_t &X) {
                             return X.Submit == Submit && X.RMIndex == R->Index && X.Job == Name;
                           });
    if (It == __KNatLaunches.end())
      return SUCCESS;
    L = std::move(*It);
    __KNatLaunches.erase(It);
  }
  // The submit program usually has ended or is about to: polled briefly, killed at the limit.
  int Status = 0;
  pid_t W = 0;
  for (long Waited = 0;; Waited++) {
    do
      W = waitpid(L.PID, &Status, WNOHANG);
    while (W < 0 && errno == EINTR);
    if (W != 0)
      break;
    if (Waited >= TimeLimitMS) {
      kill(L.PID, SIGKILL);
      do
        W = waitpid(L.PID, &Status, 0);
      while (W < 0 && errno == EINTR);
      break;
    }
    usleep(1000);
  }
  if (__KNatLaunchFinish(R, L, W == L.PID, (W == L.PID) ? Status : 0, &Why) == 0)
    return SUCCESS;
  return FAILURE;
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
  std::scoped_lock Lock(__KNatLaunchMutex);
  for (const knatlaunch_t &L : __KNatLaunches) {
    if (!L.OFile.empty())
      unlink(L.OFile.c_str());
    if (!L.EFile.empty())
      unlink(L.EFile.c_str());
    if (!L.Script.empty())
      unlink(L.Script.c_str());
    KUAddPidToClear(L.PID); // still a child of ours: reaped by the usual clearing
  }
  __KNatLaunches.clear();
}
