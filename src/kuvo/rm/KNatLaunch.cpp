// Asynchronous native job starts: launchers that run while the scheduler goes on, waited for
// without blocking at the next workload query. A launcher that fails leaves its reason on
// the job; the job's state follows the workload query (the start program reports a job
// whose launcher still runs as Starting, and one whose launcher died as Idle).
#include "KNat.h"

#include <cerrno>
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

// A finished launcher: its outcome goes to its job (when the job is still known).
int __KNatLaunchFinish(krm_t *R, const knatlaunch_t &L, bool Waited, int Status)
{
  const std::string Out = __KNatLaunchTake(L.OFile, L.OwnerUID);
  const std::string Err = __KNatLaunchTake(L.EFile, L.OwnerUID);
  int Code = 0;
  if (Waited)
    Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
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
    if (L.Job == Name)
      return true;
  return false;
}

void KNatLaunchReset()
{
  std::scoped_lock Lock(__KNatLaunchMutex);
  for (const knatlaunch_t &L : __KNatLaunches) {
    if (!L.OFile.empty())
      unlink(L.OFile.c_str());
    if (!L.EFile.empty())
      unlink(L.EFile.c_str());
    KUAddPidToClear(L.PID); // still a child of ours: reaped by the usual clearing
  }
  __KNatLaunches.clear();
}
