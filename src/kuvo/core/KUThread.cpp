// Time-limited driver calls, fork, signal names and child reaping.
#include "KUThread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KSigName[] = {
  "[NONE]", "hup",  "int",  "quit", "ill",  "trap", "abrt",   "bus",  "fpe",   "kill", "usr1",
  "segv",   "usr2", "pipe", "alrm", "term", "stkflt", "chld", "cont", "stop",  "tstp", "ttin",
  "ttou",   "urg",  "xcpu", "xfsz", "vtalrm", "prof", "winch", "io",  "pwr",   "sys",  "tmin",
  nullptr};

khash_t TrigPIDs;

void TrigPIDsReset()
{
  KUHTFree(&TrigPIDs, FALSE, nullptr);
  TrigPIDs = khash_t{};
}

// -- time-limited calls

#define KTHREAD_MINWAIT_US 200000L // no call is abandoned sooner
#define KTHREAD_STEP_US 1000000L   // a "blocking" trace line at each whole second

// The call record. Shared by the caller and the worker: whoever lets go last frees it, so a
// worker abandoned after its time-out never writes into a frame that is gone.
struct __kucall_t {
  kthreadfn_t Func = nullptr;
  void *Arg[KTHREAD_MAXARGS + 1] = {}; // slots beyond those given are null
  std::mutex M;                        // guards Busy and Result
  std::condition_variable Done;        // signalled when Busy drops to 0
  int Busy = 1;                        // 1 while Func runs
  int Result = 0;                      // Func's result once Busy is 0
};

static int __KUCall(__kucall_t *C)
{
  void **A = C->Arg;
  return C->Func(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11]);
}

// The worker: deferred cancellation, so it stops only at a cancellation point, where the
// stack is unwound and its scoped locks are released by their destructors.
static void *__KUThreadWorker(void *V)
{
  std::shared_ptr<__kucall_t> C = std::move(*static_cast<std::shared_ptr<__kucall_t> *>(V));
  delete static_cast<std::shared_ptr<__kucall_t> *>(V);

  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);

  int R = __KUCall(C.get());
  {
    std::lock_guard<std::mutex> Lock(C->M);
    C->Result = R;
    C->Busy = 0;
  }
  C->Done.notify_all();
  return nullptr;
}

int KUThread(kthreadfn_t F, long TimeOut, int *RC, int *LockP, krm_t *R, int ACount, ...)
{
  KLOG(7, fCORE, klTRACE3, "%s(%ld,RC,%s,%s,%d,...)\n", "KUThread", TimeOut,
       (LockP != nullptr) ? "LockP" : "NULL", (R != nullptr) ? R->Name : "NULL", ACount);

  if (F == nullptr) {
    if (RC != nullptr)
      *RC = kscBadParam;
    return FAILURE;
  }

  int LocalLock;
  int *Busy = (LockP != nullptr) ? LockP : &LocalLock;
  int LocalRC;
  int *Target = (RC != nullptr) ? RC : &LocalRC;
  *Busy = 1;

  auto C = std::make_shared<__kucall_t>();
  C->Func = F;
  va_list AP;
  va_start(AP, ACount);
  for (int i = 0; i < ACount && i < KTHREAD_MAXARGS; i++)
    C->Arg[i] = va_arg(AP, void *);
  va_end(AP);

  bool Threaded = (R != nullptr && R->Type == krmtPBS &&
                   bmisset(&R->Flags, krmfThreadedActions));
  if (!Threaded) {
    int Result = __KUCall(C.get());
    *Target = Result;
    *Busy = 0;
    return Result;
  }

  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
  pthread_t TID;
  auto *Hand = new std::shared_ptr<__kucall_t>(C);
  int E = pthread_create(&TID, &Attr, __KUThreadWorker, Hand);
  pthread_attr_destroy(&Attr);
  if (E != 0) {
    delete Hand;
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "", E, strerror(E));
    if (RC != nullptr)
      *RC = kscNoMemory;
    return FAILURE;
  }
  unsigned long ID = (unsigned long)TID;
  KLOG(7, fCORE, klTRACE3, "thread %lu created\n", ID);

  long Limit = (TimeOut <= 999) ? TimeOut * 1000000L : TimeOut;
  if (Limit < KTHREAD_MINWAIT_US)
    Limit = KTHREAD_MINWAIT_US;

  // Waiting never refreshes the scheduler clock: a simulated clock must not run ahead
  // because a driver call is slow.
  std::unique_lock<std::mutex> Lock(C->M);
  long Waited = 0;
  while (C->Busy == 1 && Waited < Limit) {
    if (Waited > 0 && KLOGON(5, fCORE))
      KLOG(5, fCORE, klTRACE2, "thread %lu blocking (%s seconds)\n", ID, Waited / 1000000L);
    long Step = (Limit - Waited < KTHREAD_STEP_US) ? Limit - Waited : KTHREAD_STEP_US;
    auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(Step);
    C->Done.wait_until(Lock, Until, [&] { return C->Busy == 0; });
    Waited += Step;
  }

  if (C->Busy == 0) {
    *Target = C->Result;
    *Busy = 0;
    Lock.unlock();
    KLOG(8, fCORE, klTRACE3, "thread %lu completed after %s seconds\n", ID, Waited / 1000000L);
    return SUCCESS;
  }

  // Still running: the worker cannot have ended (it must take M to clear Busy), so TID still
  // names it while M is held.
  pthread_cancel(TID);
  Lock.unlock();
  KLOGEVENT(KWM_THREAD_TIMEOUT, ID, TimeOut);
  if (RC != nullptr)
    *RC = kscTimeout;
  return FAILURE;
}

int KUFork()
{
  pid_t P = fork();
  if (P == -1) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_FORK_ERROR, E, strerror(E));
  }
  return (int)P;
}

int KUForkExec(int (*Child)(void *), void *Arg)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' run-time does not follow a child that shares memory.
  const int P = KUFork();
  if (P == 0)
    _exit(Child(Arg));
  return P;
#else
  constexpr size_t StackSize = 256 * 1024;
  void *Stack = mmap(nullptr, StackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (Stack == MAP_FAILED) {
    const int P = KUFork();
    if (P == 0)
      _exit(Child(Arg));
    return P;
  }
  sigset_t All, Old;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Old);
  // The stack grows down: the child starts at its top. CLONE_VFORK: back here once the
  // child executed its program or ended, so its stack can go.
  const pid_t P = clone(Child, static_cast<char *>(Stack) + StackSize,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, Arg);
  const int E = errno;
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  munmap(Stack, StackSize);
  if (P == -1) {
    KLOGEVENT(KWM_CANNOT_FORK_ERROR, E, strerror(E));
    errno = E;
  }
  return (int)P;
#endif
}

// -- signal names

int KUSignalFromString(const char *SigString, int *SignoP)
{
  if (SignoP == nullptr)
    return FAILURE;
  *SignoP = 0;
  if (SigString == nullptr || SigString[0] == '\0')
    return FAILURE;

  long N = strtol(SigString, nullptr, 10);
  if (N > 0) {
    *SignoP = (int)N;
    return SUCCESS;
  }

  const char *Name = SigString;
  if (KUStrNCmpCI(Name, "sig", 3) == TRUE)
    Name += 3;
  int Index = KUGetIndexCI(Name, KSigName, FALSE, 0);
  if (Index <= 0)
    return FAILURE;
  *SignoP = Index;
  return SUCCESS;
}

int KUBuildSignalString(int SigNum, const char *SigName, char *SigString)
{
  if (SigString == nullptr)
    return FAILURE;
  SigString[0] = '\0';
  if (SigNum >= 0) {
    snprintf(SigString, KMAX_LINE, "%d", SigNum);
    return SUCCESS;
  }
  if (SigName == nullptr || SigName[0] == '\0')
    return FAILURE;
  if ((SigName[0] >= '0' && SigName[0] <= '9') || KUStrNCmpCI(SigName, "sig", 3) == TRUE)
    KUStrCpy(SigString, SigName, KMAX_LINE);
  else
    snprintf(SigString, KMAX_LINE, "SIG%s", SigName);
  return SUCCESS;
}

// -- the reaping list

static std::mutex __KUPidListMutex;
static std::vector<int> *__KUPidClearList = nullptr; // owned; null outside Initialize..Close

void KUPidTableInitialize()
{
  std::lock_guard<std::mutex> Lock(__KUPidListMutex);
  if (__KUPidClearList == nullptr)
    __KUPidClearList = new std::vector<int>();
}

void KUPidTableClose()
{
  std::lock_guard<std::mutex> Lock(__KUPidListMutex);
  delete __KUPidClearList;
  __KUPidClearList = nullptr;
}

void KUAddPidToClear(int PID)
{
  if (PID <= 0)
    return;
  std::lock_guard<std::mutex> Lock(__KUPidListMutex);
  if (__KUPidClearList != nullptr)
    __KUPidClearList->push_back(PID);
}

kbool_t KUPidIsListed(int PID)
{
  std::lock_guard<std::mutex> Lock(__KUPidListMutex);
  if (__KUPidClearList == nullptr)
    return FALSE;
  for (int P : *__KUPidClearList)
    if (P == PID)
      return TRUE;
  return FALSE;
}

// Records the wait status of a trigger action; __KUPidListMutex held.
static void __KUHarvestTrigger(int PID, int Status)
{
  void *V = nullptr;
  if (KUHTGetInt(&TrigPIDs, PID, &V, nullptr) == FAILURE || V == nullptr)
    return;
  kpid_t *P = static_cast<kpid_t *>(V);
  P->PID = PID;
  P->StatLoc = Status;
  ktrig_t *T = static_cast<ktrig_t *>(P->Object);
  if (T == nullptr)
    return;
  bmset(&T->InternalFlags, ktifIsHarvested);
  T->StatLoc = Status;
  KLOG(7, fSTRUCT, klTRACE3, "harvested trigger '%s' with PID '%d'\n",
       (T->Name != nullptr) ? T->Name : ((T->TName != nullptr) ? T->TName : ""), T->PID);
}

int KUClearChild()
{
  KLOG(3, fSOCK, klTRACE1, "%s(PID)\n", "KUClearChild");

  int Reaped = 0;
  std::lock_guard<std::mutex> Lock(__KUPidListMutex);
  if (__KUPidClearList != nullptr) {
    std::vector<int> &L = *__KUPidClearList;
    for (size_t i = 0; i < L.size();) {
      int Status = 0;
      pid_t R = waitpid(L[i], &Status, WNOHANG);
      if (R == 0 || (R < 0 && errno != ECHILD)) {
        i++;
        continue;
      }
      int PID = L[i];
      L.erase(L.begin() + (long)i);
      if (R < 0) {
        // Reaped elsewhere: its status is lost, and waiting again would never succeed.
        KLOG(1, fSOCK, klALERT, "child PID %d cannot be waited for (already reaped)\n", PID);
        continue;
      }
      Reaped++;
      KLOG(3, fSOCK, klTRACE1, "child PID %d returned with exit code %lu\n", PID,
           (unsigned long)((Status >> 8) & 0xff));
      KLOG(3, fSOCK, klTRACE1, "child PID %d cleared\n", PID);
      __KUHarvestTrigger(PID, Status);
    }
  }
  if (Reaped == 0)
    KLOG(4, fSOCK, klTRACE1, "no child processes have changed state\n");
  return SUCCESS;
}
