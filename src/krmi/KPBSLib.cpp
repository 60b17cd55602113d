// The PBS-family driver's client library: loading it at run time, the operation table, and
// the three small operations ping, close and free.
//
// The library's pbs_errno is per thread: exchanges running on their own thread read it there
// through the library's handle (KPBSErrnoLocation).
#include "KPBS.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

#include "KLog.h"
#include "KPBSAPI.h"
#include "KPBSJob.h"
#include "KRMFunc.h"
#include "KRMUpdate.h"
#include "KUBitmap.h"

kpbsapi_t KPBSAPI = {};

static const char *const __KPBSDefaultLibPath[3] = {"/usr/local/lib/libravlen.so",
                                                    "/usr/lib64/libravlen.so", "libravlen.so"};
std::string KPBSLibPath[3] = {__KPBSDefaultLibPath[0], __KPBSDefaultLibPath[1],
                              __KPBSDefaultLibPath[2]};
std::string KPBSIffPath = "/usr/local/sbin/pbs_iff";
static const std::vector<std::string> __KPBSDefaultIffDirs = {
  "/usr/sbin", "/opt/pbs/sbin", "/opt/ravlen/sbin", "/usr/local/pbs/sbin",
  "/usr/local/ravlen/sbin"};
std::vector<std::string> KPBSIffDirs = __KPBSDefaultIffDirs;

// Defined with the initialisation (process-wide environment and event state).
void __KPBSInitReset();

void KPBSReset()
{
  for (int I = 0; I < 3; I++)
    KPBSLibPath[I] = __KPBSDefaultLibPath[I];
  KPBSIffPath = "/usr/local/sbin/pbs_iff";
  KPBSIffDirs = __KPBSDefaultIffDirs;
  __KPBSInitReset();
}

int KRMIModuleLoad()
{
  KLOG(3, fPBS, klTRACE1, "%s()\n", __func__);
  // The administrator may name the library, by absolute path, in the server's start-up
  // environment; it is tried first.
  const char *Lib = getenv("KUVOPBSLIBRARY");
  if (Lib != nullptr && Lib[0] == '/')
    KPBSLibPath[0] = Lib;
  KPBSLoadModule(&KRMFunc[krmtPBS]);
  return SUCCESS;
}

int __KPBSVerifyLibrarySymbol(void *Handle, void *Symbol)
{
  if (Symbol != nullptr)
    return SUCCESS;
  const char *Err = dlerror();
  KLOG(1, fPBS, klERROR, "Could not load a required ravlen symbol: %s\n",
       (Err != nullptr) ? Err : "");
  if (Handle != nullptr)
    dlclose(Handle);
  return FAILURE;
}

// Resolves Name into *Slot; on failure the whole table is emptied (no pointer into a closed
// library survives).
template <typename T>
static bool __KPBSResolve(void *Handle, const char *Name, T *Slot)
{
  void *S = dlsym(Handle, Name);
  if (__KPBSVerifyLibrarySymbol(Handle, S) == FAILURE) {
    KPBSAPI = kpbsapi_t{};
    return false;
  }
  *Slot = reinterpret_cast<T>(S);
  return true;
}

int __KPBSLoadLibrary()
{
  KLOG(1, fPBS, klWARNING, "Loading ravlen library\n");
  if (KPBSAPI.get_svrport != nullptr) {
    KLOG(1, fPBS, klWARNING, "Ravlen library was already loaded successfully\n");
    return SUCCESS;
  }
  dlerror();
  void *H = nullptr;
  for (int I = 0; I < 2 && H == nullptr; I++)
    if (!KPBSLibPath[I].empty())
      H = dlopen(KPBSLibPath[I].c_str(), RTLD_NOW | RTLD_LOCAL);
  if (H == nullptr) {
    KLOG(1, fPBS, klWARNING,
         "Could not load libravlen.so library from /usr/local/lib or /usr/lib64.  Attempting "
         "to load from the configured ld path.\n");
    if (!KPBSLibPath[2].empty())
      H = dlopen(KPBSLibPath[2].c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (H == nullptr) {
    KLOG(1, fPBS, klERROR,
         "Could not load libravlen.so library. Please verify that the library is on the "
         "loading configuration path. See the documentation for more information.\n");
    return FAILURE;
  }
  KLOG(3, fPBS, klTRACE1, "Loaded libravlen.so library successfully.\n");

  kpbsapi_t &A = KPBSAPI;
  A = kpbsapi_t{};
  // The order is the one the library's symbols are checked in; get_svrport last, since its
  // pointer says whether the load is complete.
  if (!__KPBSResolve(H, "pbs_tcp_timeout", &A.pbs_tcp_timeout) ||
      !__KPBSResolve(H, "pbs_errno", &A.pbs_errno) ||
      !__KPBSResolve(H, "pbs_geterrmsg", &A.pbs_geterrmsg) ||
      !__KPBSResolve(H, "pbs_strerror", &A.pbs_strerror) ||
      !__KPBSResolve(H, "pbse_to_txt", &A.pbse_to_txt) ||
      !__KPBSResolve(H, "pbs_default", &A.pbs_default) ||
      !__KPBSResolve(H, "pbs_connect", &A.pbs_connect) ||
      !__KPBSResolve(H, "pbs_disconnect", &A.pbs_disconnect) ||
      !__KPBSResolve(H, "pbs_statfree", &A.pbs_statfree) ||
      !__KPBSResolve(H, "pbs_statserver", &A.pbs_statserver) ||
      !__KPBSResolve(H, "pbs_statque", &A.pbs_statque) ||
      !__KPBSResolve(H, "pbs_statnode", &A.pbs_statnode) ||
      !__KPBSResolve(H, "pbs_statjob", &A.pbs_statjob) ||
      !__KPBSResolve(H, "pbs_manager", &A.pbs_manager) ||
      !__KPBSResolve(H, "pbs_asyrunjob", &A.pbs_asyrunjob) ||
      !__KPBSResolve(H, "pbs_runjob", &A.pbs_runjob) ||
      !__KPBSResolve(H, "pbs_sigjob", &A.pbs_sigjob) ||
      !__KPBSResolve(H, "pbs_deljob", &A.pbs_deljob) ||
      !__KPBSResolve(H, "pbs_rerunjob", &A.pbs_rerunjob) ||
      !__KPBSResolve(H, "pbs_holdjob", &A.pbs_holdjob) ||
      !__KPBSResolve(H, "pbs_rlsjob", &A.pbs_rlsjob) ||
      !__KPBSResolve(H, "pbs_movejob", &A.pbs_movejob) ||
      !__KPBSResolve(H, "pbs_alterjob", &A.pbs_alterjob) ||
      !__KPBSResolve(H, "pbs_submit", &A.pbs_submit) ||
      !__KPBSResolve(H, "get_svrport", &A.get_svrport))
    return FAILURE;
  A.handle = H;
  return SUCCESS;
}

int *KPBSErrnoLocation(const kpbsapi_t *A)
{
  if (A == nullptr)
    return nullptr;
  if (A->handle == nullptr)
    return A->pbs_errno;
  // A thread-local symbol resolves to the calling thread's instance.
  return static_cast<int *>(dlsym(A->handle, "pbs_errno"));
}

int KPBSErrno(const kpbsapi_t *A)
{
  const int *E = KPBSErrnoLocation(A);
  return (E != nullptr) ? *E : 0;
}

int KPBSLoadModule(krmfunc_t *F)
{
  if (F == nullptr)
    return FAILURE;
  const bool Loaded = (__KPBSLoadLibrary() == SUCCESS);
  F->ClusterQuery = Loaded ? KPBSClusterQuery : nullptr;
  F->GetData = Loaded ? KPBSGetData : nullptr;
  F->JobCancel = Loaded ? KPBSJobCancel : nullptr;
  F->JobCheckpoint = Loaded ? KPBSJobCkpt : nullptr;
  F->JobModify = Loaded ? KPBSJobModify : nullptr;
  F->JobRequeue = Loaded ? KPBSJobRequeue : nullptr;
  F->JobResume = Loaded ? KPBSJobResume : nullptr;
  F->JobSetAttr = Loaded ? KPBSJobSetAttr : nullptr;
  F->JobSignal = Loaded ? KPBSJobSignal : nullptr;
  F->JobStart = Loaded ? KPBSJobStart : nullptr;
  F->JobSubmit = Loaded ? KPBSJobSubmit : nullptr;
  F->JobSuspend = Loaded ? KPBSJobSuspend : nullptr;
  F->QueueCreate = Loaded ? KPBSQueueCreate : nullptr;
  F->QueueModify = Loaded ? KPBSQueueModify : nullptr;
  F->QueueQuery = Loaded ? KPBSQueueQuery : nullptr;
  F->Ping = Loaded ? KPBSPing : nullptr;
  F->ResourceModify = Loaded ? KPBSResourceModify : nullptr;
  F->RMEventQuery = Loaded ? KPBSProcessEvent : nullptr;
  F->RMInitialize = Loaded ? KPBSInitialize : nullptr;
  F->SystemModify = Loaded ? KPBSSystemModify : nullptr;
  F->WorkloadQuery = Loaded ? KPBSWorkloadQuery : nullptr;
  F->Free = Loaded ? KPBSFree : nullptr;
  F->NodeMigrate = nullptr;
  F->NodeVirtualize = nullptr;
  F->ResourceQuery = nullptr;
  F->RMQuery = nullptr;
  if (!Loaded)
    return FAILURE;
  F->IsInitialized = TRUE;
  return SUCCESS;
}

int KPBSPing(krm_t *R, KStatusCodeEnum *)
{
  return (R != nullptr && KPBSServerSD(R) >= 0) ? TRUE : FALSE;
}

int KPBSServerSD(const krm_t *R)
{
  return std::atomic_ref<int>(const_cast<int &>(R->PBS.ServerSD)).load(std::memory_order_acquire);
}

void KPBSSetServerSD(krm_t *R, int SD)
{
  std::atomic_ref<int>(R->PBS.ServerSD).store(SD, std::memory_order_release);
}

int KPBSClose(int *SD)
{
  if (SD == nullptr)
    return FAILURE;
  if (*SD >= 0) {
    if (KPBSAPI.pbs_disconnect != nullptr)
      KPBSAPI.pbs_disconnect(*SD);
    std::atomic_ref<int>(*SD).store(-1, std::memory_order_release);
  }
  return SUCCESS;
}

int KPBSFree(krm_t *R)
{
  if (R == nullptr)
    return FAILURE;
  KPBSClose(&R->PBS.ActionSD);
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  for (batch_status **L : {&R->PBS.SData, &R->PBS.CData, &R->PBS.WData, &R->PBS.QData}) {
    if (*L != nullptr && KPBSAPI.pbs_statfree != nullptr)
      KPBSAPI.pbs_statfree(*L);
    *L = nullptr;
  }
  R->PBS.WWhole = false;
  return SUCCESS;
}

bool KPBSLoadRunsOnThread(const krm_t *R)
{
  return R != nullptr && KRMIsThreadable(R) == TRUE && bmisset(&R->Flags, krmfThreadedQueries);
}

bool KPBSLockForStep(krm_t *R, std::unique_lock<std::recursive_mutex> &Lock)
{
  Lock = std::unique_lock<std::recursive_mutex>(R->QueryThreadInfo.mtx, std::defer_lock);
  if (!KPBSLoadRunsOnThread(R)) {
    Lock.lock();
    return true;
  }
  if (Lock.try_lock())
    return true;
  // A load lowers Running before it lets the mutex go: one that has ended is only leaving.
  if (!R->QueryThreadInfo.Running.load()) {
    Lock.lock();
    return true;
  }
  return false;
}

int KPBSActionConnection(krm_t *R, int *Errno)
{
  if (Errno != nullptr)
    *Errno = 0;
  if (!KPBSLoadRunsOnThread(R))
    return R->PBS.ServerSD;
  if (R->PBS.ActionSD >= 0)
    return R->PBS.ActionSD;
  if (KPBSAPI.pbs_connect == nullptr)
    return -1;
  std::string S = KPBSServerName(R);
  R->PBS.ActionSD = KPBSAPI.pbs_connect(S.data());
  if (R->PBS.ActionSD < 0) {
    if (Errno != nullptr)
      *Errno = KPBSErrno(&KPBSAPI);
    KLOG(3, fPBS, klWARNING, "cannot connect to PBS server '%s' for RM '%s' (pbs_errno=%d)\n",
         S.c_str(), R->Name, KPBSErrno(&KPBSAPI));
    R->PBS.ActionSD = -1;
  }
  return R->PBS.ActionSD;
}

bool KPBSLostConnection(int RC, int Errno)
{
  // The library's codes for a lost, broken or stale connection and a protocol failure, and
  // system error numbers (a failed send or a read that timed out).
  for (const int C : {RC, Errno})
    if (C == KPBSE_PROTOCOL || C == KPBSE_STALECONN || C == KPBSE_LOSTCONN ||
        (C > 0 && C < KPBSE_FIRST))
      return true;
  return false;
}

void KPBSActionConnectionDone(krm_t *R, int SD, int RC, int Errno)
{
  if (!KPBSLoadRunsOnThread(R))
    return;
  R->PBS.ActionSD = SD;
  if (SD >= 0 && KPBSLostConnection(RC, Errno)) {
    KLOG(3, fPBS, klWARNING, "connection of RM '%s' got no answer (rc=%d, pbs_errno=%d) - closed\n",
         R->Name, RC, Errno);
    KPBSClose(&R->PBS.ActionSD);
  }
}
