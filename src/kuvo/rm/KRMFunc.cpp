// The drivers' function table, the call timing and counters, failure recording and the
// time-limited driver call.
//
// A call runs on its own thread past its time limit (KRMDriverRun, only for a PBS-type manager
// with threadedactions, KRMDriverRunsDetached) only when it owns all it reads and writes
// (krmdrivercall_t::Owns: copies and a connection of its own); every other call, whatever the
// manager, runs on the calling thread. A late call's answer is dropped with a log line when it
// ends. No job outlives its destruction for a driver call: a job destroyed while an exchange
// on its copies still runs is freed at once. KRMDriverCallsWait waits for every detached call;
// the managers' shutdown step (KRMShutdownStep, registered by KRMModuleLoad) waits for them,
// at most the longest manager time limit plus a second (30 s at most), before the checkpoint
// and before jobs, managers and the libraries' state are freed.
#include "KRMFunc.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "KLog.h"
#include "KMessages.h"
#include "KNat.h"
#include "KRM.h"
#include "KMI.h"
#include "KPBS.h"
#include "KPBSJob.h"
#include "KS3Queue.h"
#include "KSysSignal.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "KWiki.h"
#include "KWS.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

krmfunc_t KRMFunc[krmtLAST];

#define KRM_CALL_DEFAULT_US 30000000L // limit of a driver call when none is set
#define KRM_FAILMSG_MAX 65536            // bytes of a failure message that are looked at
#define KRM_SHUTDOWN_WAIT_MAX_MS 30000L  // longest wait of shutdown for running driver calls

static std::mutex __KRMStatsMutex;

static long __KRMFuncClockDefault()
{
  long Now = 0;
  KUGetMS(nullptr, &Now);
  return Now;
}

static long (*__KRMFuncClock)() = __KRMFuncClockDefault; // set by tests before threads run

static bool __KRMFuncInRange(KRMFuncEnum F) { return F >= krmNONE && F < krmLAST; }

int KRMModuleLoad()
{
  KLOG(3, fRM, klTRACE1, "%s()\n", __func__);
  KRMFuncReset();
  // Each loader writes only its own entry.
  KS3LoadModule(&KRMFunc[krmtS3]);
  KWikiLoadModule(&KRMFunc[krmtWiki]);
  KWSLoadModule(&KRMFunc[krmtKWS]);
  KNatLoadModule(&KRMFunc[krmtNative]);
  KMLoadModule(&KRMFunc[krmtKuvo]);
  KRMIModuleLoad();
  // Shutdown waits for calls still running before it frees what they may reach.
  KSysSetTeardownStep(ksdsResourceManagers, KRMShutdownStep);
  return SUCCESS;
}

void KRMFuncReset()
{
  for (krmfunc_t &F : KRMFunc)
    F = krmfunc_t{};
}

int KRMFuncSetAll(krm_t *R)
{
  if (R == nullptr)
    return FAILURE;
  for (int F = 0; F < krmLAST; F++)
    bmset(&R->FnList, F);
  return SUCCESS;
}

std::mutex &KRMStatsMutex()
{
  return __KRMStatsMutex;
}

void KRMFuncSetClock(long (*Clock)())
{
  __KRMFuncClock = (Clock != nullptr) ? Clock : __KRMFuncClockDefault;
}

int KRMStartFunc(krm_t *R, kpsi_t *P, KRMFuncEnum F)
{
  if (P == nullptr) {
    if (R == nullptr)
      return FAILURE;
    P = &R->P[0];
  }
  if (!__KRMFuncInRange(F))
    return FAILURE;
  const long Now = __KRMFuncClock();
  std::scoped_lock L(__KRMStatsMutex);
  P->RespStartTime[F] = Now;
  return SUCCESS;
}

void KRMActionAccountLoad(long MS)
{
  KSched.LoadEndTime[kschpRMAction] += MS;
  if (KSched.LoadStartTime[kschpSched] > KSched.LoadEndTime[kschpSched])
    KSched.LoadStartTime[kschpSched] += MS;
}

int KRMEndFunc(krm_t *R, kpsi_t *P, KRMFuncEnum F, long *IntervalMS)
{
  if (IntervalMS != nullptr)
    *IntervalMS = 0;
  if (P == nullptr) {
    if (R == nullptr)
      return FAILURE;
    P = &R->P[0];
  }
  if (!__KRMFuncInRange(F))
    return FAILURE;
  const long Now = __KRMFuncClock();
  std::scoped_lock L(__KRMStatsMutex);
  if (P->RespStartTime[F] <= 0)
    return FAILURE;
  const long Interval = labs(Now - P->RespStartTime[F]);
  const int Entries[2] = {F, krmNONE};
  for (int I = 0; I < ((F == krmNONE) ? 1 : 2); I++) {
    const int E = Entries[I];
    P->RespTotalTime[E] += Interval;
    if (Interval > P->RespMaxTime[E])
      P->RespMaxTime[E] = Interval;
    P->RespTotalCount[E]++;
  }
  P->RespStartTime[F] = -1;
  if (IntervalMS != nullptr)
    *IntervalMS = Interval;
  return SUCCESS;
}

// The first line of Msg with trailing white space removed first, as the ring keeps it.
static std::string __KRMFailText(const char *Msg)
{
  std::string Text(Msg, strnlen(Msg, KRM_FAILMSG_MAX - 1));
  while (!Text.empty() && isspace(static_cast<unsigned char>(Text.back())))
    Text.pop_back();
  const size_t NL = Text.find('\n');
  if (NL != std::string::npos)
    Text.resize(NL);
  return Text;
}

// The driver's failure hook as a call: it borrows the manager, so it runs on the calling
// thread (KRMDriverRun detaches only calls that own what they use).
struct __krmfailcall_t : krmdrivercall_t {
  int (*Hook)(krm_t *, KStatusCodeEnum) = nullptr;
  krm_t *R = nullptr; // borrowed from KRM
  KStatusCodeEnum Code = kscNoError;
  int Run() override { return Hook(R, Code); }
};

int KRMSetFailure(krm_t *R, KRMFuncEnum F, KStatusCodeEnum Code, const char *Msg)
{
  if (R == nullptr || !__KRMFuncInRange(F))
    return FAILURE;
  const KRMStateEnum Before = R->State;
  {
    std::scoped_lock L(__KRMStatsMutex);
    // Bad parameters and remote failures say nothing about this iteration's contact.
    if (Code != kscNoError && Code != kscBadParam && Code != kscRemoteFailure)
      R->FailIteration = KSched.Iteration;
    R->FailCount++;

    kpsi_t *P = &R->P[0];
    const int I = (P->FailIndex >= 0 && P->FailIndex < KMAX_PSIFAIL) ? P->FailIndex : 0;
    P->FailTime[I] = KSched.Time;
    P->FailType[I] = F;
    P->RespFailCount[F]++;
    P->FailMsg[I] = (Msg != nullptr && Msg[0] != '\0') ? __KRMFailText(Msg) : std::string();
    P->FailIndex = (I + 1) % KMAX_PSIFAIL;
  }

  if (F == krmClusterQuery) {
    switch (Code) {
    case kscBadParam:
    case kscNoAuth:
    case kscSysFailure:
    case kscBadRequest:
    case kscBadResponse:
      KRMSetState(R, krmsCorrupt);
      break;
    case kscRemoteFailure:
    case kscRemoteFailureTransient:
    case kscTimeout:
      KRMSetState(R, krmsDown);
      break;
    default:
      break;
    }
  }
  if (R->State == Before)
    return SUCCESS;

  const krmfunc_t &D = KRMFunc[(R->Type >= krmtNONE && R->Type < krmtLAST) ? R->Type : krmtNONE];
  if (D.RMFailure == nullptr) {
    KLOG(7, fRM, klTRACE3, "cannot fail RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmXRMFailure]);
    return SUCCESS;
  }
  auto C = std::make_shared<__krmfailcall_t>();
  C->Hook = D.RMFailure;
  C->R = R;
  C->Code = Code;
  if (KRMDriverRun(R, C, nullptr) != SUCCESS) {
    KLOG(3, fRM, klWARNING, "cannot fail RM (RM '%s' failed in function '%s')\n", R->Name,
         KRMFuncType[krmXRMFailure]);
    return FAILURE;
  }
  return SUCCESS;
}

// -- driver calls under a time limit

// What the caller and the worker share; whoever lets go last frees it.
struct __krmrunstate_t {
  std::mutex M;
  std::condition_variable Done;
  bool Finished = false;  // M
  bool Abandoned = false; // M; the caller stopped waiting: the result goes nowhere
  int Result = FAILURE;   // M; Run's result once Finished
};

// The detached calls still running, for the waits of tests and shutdown. Made once and never
// freed: a call still running when the process exits (shutdown's wait is bounded) counts
// itself out after the static destructors have run.
struct __krmdetached_t {
  std::mutex M;
  std::condition_variable Done;
  int Count = 0; // M
};

static __krmdetached_t &__KRMDetached()
{
  static __krmdetached_t *const D = new __krmdetached_t;
  return *D;
}

void krmdrivercall_t::Dropped(int Result)
{
  KLOG(3, fRM, klWARNING, "late driver call ended (rc %d) - result dropped\n", Result);
}

bool KRMDriverRunsDetached(const krm_t *R)
{
  return R != nullptr && R->Type == krmtPBS && bmisset(&R->Flags, krmfThreadedActions);
}

bool KRMDriverOpIsSplit(const krm_t *R, KRMFuncEnum F)
{
  if (R == nullptr || R->Type != krmtPBS || !__KRMFuncInRange(F))
    return false;
  if (F != krmNONE && !R->FuncURL[F].empty())
    return false; // the native driver answers instead
  const krmfunc_t &D = KRMFunc[krmtPBS];
  switch (F) {
  case krmClusterQuery:
    return D.ClusterQuery == KPBSClusterQuery;
  case krmWorkloadQuery:
    return D.WorkloadQuery == KPBSWorkloadQuery;
  case krmQueueQuery:
    return D.QueueQuery == KPBSQueueQuery;
  case krmRMInitialize:
    return D.RMInitialize == KPBSInitialize;
  case krmQueueCreate:
    return D.QueueCreate == KPBSQueueCreate;
  case krmQueueModify:
    return D.QueueModify == KPBSQueueModify;
  case krmNodeModify:
  case krmResourceModify:
    return D.ResourceModify == KPBSResourceModify;
  case krmSystemModify:
    return D.SystemModify == KPBSSystemModify;
  case krmPing:
    return D.Ping == KPBSPing;
  default:
    return KPBSJobActionIsSplit(&D, F);
  }
}

int KRMDriverCallsRunning()
{
  __krmdetached_t &D = __KRMDetached();
  std::scoped_lock L(D.M);
  return D.Count;
}

int KRMDriverCallsWait(long TimeoutMS)
{
  __krmdetached_t &D = __KRMDetached();
  std::unique_lock<std::mutex> L(D.M);
  D.Done.wait_for(L, std::chrono::milliseconds((TimeoutMS > 0) ? TimeoutMS : 0),
                  [&D] { return D.Count == 0; });
  return D.Count;
}

int KRMDriverRun(krm_t *R, std::shared_ptr<krmdrivercall_t> C, KStatusCodeEnum *SC)
{
  if (C == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  // Only a call that owns what it uses may outlive its caller's wait.
  if (C->Inline || !C->Owns || !KRMDriverRunsDetached(R)) {
    const int Result = C->Run();
    C->Deliver();
    return Result;
  }

  auto S = std::make_shared<__krmrunstate_t>();
  __krmdetached_t &D = __KRMDetached();
  {
    std::scoped_lock L(D.M);
    D.Count++;
  }
  try {
    std::thread Worker([C, S, &D]() mutable {
      const int Result = C->Run();
      bool Abandoned;
      {
        std::scoped_lock L(S->M);
        S->Result = Result;
        S->Finished = true;
        Abandoned = S->Abandoned;
      }
      S->Done.notify_all();
      if (Abandoned)
        C->Dropped(Result);
      // Let go of the call before counting it ended: a waiter may free what it borrows.
      C.reset();
      S.reset();
      std::scoped_lock L(D.M);
      D.Count--;
      D.Done.notify_all();
    });
    Worker.detach();
  } catch (const std::system_error &E) {
    {
      std::scoped_lock L(D.M);
      D.Count--;
    }
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, R->Name, E.code().value(), E.what());
    if (SC != nullptr)
      *SC = kscNoMemory;
    return FAILURE;
  }

  unsigned long Limit;
  {
    std::scoped_lock L(__KRMStatsMutex);
    Limit = R->P[0].TimeoutInUSec;
  }
  if (Limit == 0)
    Limit = KRM_CALL_DEFAULT_US;
  std::unique_lock<std::mutex> L(S->M);
  const bool InTime =
      S->Done.wait_for(L, std::chrono::microseconds(Limit), [&S] { return S->Finished; });
  if (!InTime) {
    S->Abandoned = true; // under the lock: the worker sees it when it ends
    L.unlock();
    // The worker keeps C and S alive until it ends; its late result is dropped.
    KLOG(3, fRM, klWARNING,
         "driver call of RM '%s' passed its time limit (%lu microseconds) - result dropped\n",
         R->Name, Limit);
    if (SC != nullptr)
      *SC = kscTimeout;
    return FAILURE;
  }
  const int Result = S->Result;
  L.unlock();
  C->Deliver();
  return Result;
}

long KRMShutdownWaitMS()
{
  long Longest = 0;
  {
    std::scoped_lock L(__KRMStatsMutex);
    for (const krm_t &R : KRM) {
      if (R.Name[0] == '\0' || !KRMDriverRunsDetached(&R))
        continue;
      const long MS = (R.P[0].TimeoutInUSec > 0)
                          ? static_cast<long>(R.P[0].TimeoutInUSec / 1000) + 1000
                          : KRM_CALL_DEFAULT_US / 1000;
      Longest = std::max(Longest, MS);
    }
  }
  return std::min(std::max(Longest, 1000L), KRM_SHUTDOWN_WAIT_MAX_MS);
}

int KRMShutdownStep(int)
{
  if (KRMDriverCallsRunning() == 0) {
    KNatScriptDirDropIfEmpty();
    return SUCCESS;
  }
  const long Limit = KRMShutdownWaitMS();
  KLOG(2, fRM, klINFO, "waiting up to %ld ms for %d driver call(s) still running\n", Limit,
       KRMDriverCallsRunning());
  const int Left = KRMDriverCallsWait(Limit);
  if (Left == 0) {
    // No submission is left to write a script copy: an empty copy directory goes.
    KNatScriptDirDropIfEmpty();
    return SUCCESS;
  }
  KLOG(1, fRM, klWARNING, "%d driver call(s) still running at shutdown - not waited for\n", Left);
  return FAILURE;
}
