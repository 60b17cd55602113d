// The statistics records: the global record KStat, construction, copying and release of
// kust_t and knust_t, and the storage of profile-interval arrays.
//
// Writers on the main thread take the records' lock exclusively (KStatWriteGuard over
// KStatRecordLock, include/KStatLock.h); request handlers on other threads read under it
// shared.
//
// They live in the core library, not with the statistics functions, because every model
// library owns statistics records.
#include "KStat.h"
#include "KStatLock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "KUMem.h"
#include "kuvo-global.h"

KUVO_CONSTINIT kstat_t KStat{};

// Slots of generic-metric values a record holds.
static int __XLoadSize()
{
  return (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
}

static double *__XLoadDup(const double *Src)
{
  if (Src == nullptr)
    return nullptr;
  int N = __XLoadSize();
  double *D = static_cast<double *>(kucalloc(__FILE__, __LINE__, N, sizeof(double)));
  if (D != nullptr)
    std::memcpy(D, Src, sizeof(double) * N);
  return D;
}

void KStatReset()
{
  // A fresh record on the heap for the copy only: the matrix is too large for the stack, and a
  // second copy kept in static storage stays resident for the life of the server.
  const std::unique_ptr<const kstat_t> Fresh(new kstat_t{});
  KStat = *Fresh;
}

// -- kust_t

kust_t::~kust_t()
{
  KUFree(&StatXLoad);
}

kust_t::kust_t(const kust_t &Src)
{
  *this = Src;
}

kust_t &kust_t::operator=(const kust_t &Src)
{
  if (this == &Src)
    return *this;
  double *X = __XLoadDup(Src.StatXLoad);
  KUFree(&StatXLoad);
  // Copy every plain field, then fix the two owned pointers.
  std::memcpy(static_cast<void *>(this), static_cast<const void *>(&Src), sizeof(kust_t));
  StatXLoad = X;
  IStat = nullptr;
  return *this;
}

kust_t::kust_t(kust_t &&Src) noexcept
{
  *this = std::move(Src);
}

kust_t &kust_t::operator=(kust_t &&Src) noexcept
{
  if (this == &Src)
    return *this;
  KUFree(&StatXLoad);
  std::memcpy(static_cast<void *>(this), static_cast<const void *>(&Src), sizeof(kust_t));
  Src.StatXLoad = nullptr;
  Src.IStat = nullptr;
  return *this;
}

void kust_t::Clear()
{
  kust_t Keep;
  Keep.DailyElasticProcSeconds = DailyElasticProcSeconds;
  Keep.MonthlyElasticProcSeconds = MonthlyElasticProcSeconds;
  Keep.QuarterlyElasticProcSeconds = QuarterlyElasticProcSeconds;
  Keep.YearlyElasticProcSeconds = YearlyElasticProcSeconds;
  Keep.DailyPSResetTimestamp = DailyPSResetTimestamp;
  Keep.MonthlyPSResetTimestamp = MonthlyPSResetTimestamp;
  Keep.QuarterlyPSResetTimestamp = QuarterlyPSResetTimestamp;
  Keep.YearlyPSResetTimestamp = YearlyPSResetTimestamp;
  KUFree(&StatXLoad);
  StatXLoad = nullptr;
  IStat = nullptr; // dropped, not freed: the owner of the array frees it
  *this = std::move(Keep);
}

int kust_t::InitXLoad()
{
  if (StatXLoad != nullptr)
    return SUCCESS;
  StatXLoad = static_cast<double *>(kucalloc(__FILE__, __LINE__, __XLoadSize(), sizeof(double)));
  return (StatXLoad != nullptr) ? SUCCESS : FAILURE;
}

// -- knust_t

knust_t::~knust_t()
{
  KUFree(&StatXLoad);
}

knust_t::knust_t(const knust_t &Src)
{
  *this = Src;
}

knust_t &knust_t::operator=(const knust_t &Src)
{
  if (this == &Src)
    return *this;
  double *X = __XLoadDup(Src.StatXLoad);
  KUFree(&StatXLoad);
  // Field by field: the resource lists own arrays of their own.
  Index = Src.Index;
  OType = Src.OType;
  StartTime = Src.StartTime;
  Duration = Src.Duration;
  IterationCount = Src.IterationCount;
  SCat = Src.SCat;
  RCat = Src.RCat;
  Cat = Src.Cat;
  AProc = Src.AProc;
  CProc = Src.CProc;
  DProc = Src.DProc;
  NState = Src.NState;
  CPUFreq = Src.CPUFreq;
  CPUMinFreq = Src.CPUMinFreq;
  CPUMaxFreq = Src.CPUMaxFreq;
  CPULoad = Src.CPULoad;
  MaxCPULoad = Src.MaxCPULoad;
  MinCPULoad = Src.MinCPULoad;
  UMem = Src.UMem;
  MaxMem = Src.MaxMem;
  MinMem = Src.MinMem;
  StartJC = Src.StartJC;
  FailureJC = Src.FailureJC;
  Queuetime = Src.Queuetime;
  XFactor = Src.XFactor;
  CGRes = Src.CGRes;
  AGRes = Src.AGRes;
  DGRes = Src.DGRes;
  StatXLoad = X;
  IsProfile = Src.IsProfile;
  IStatCount = Src.IStatCount;
  IStat = nullptr;
  FCurrentTime = Src.FCurrentTime;
  std::memcpy(FCount, Src.FCount, sizeof(FCount));
  std::memcpy(OFCount, Src.OFCount, sizeof(OFCount));
  SuccessiveJobFailures = Src.SuccessiveJobFailures;
  return *this;
}

knust_t::knust_t(knust_t &&Src) noexcept
{
  *this = std::move(Src);
}

knust_t &knust_t::operator=(knust_t &&Src) noexcept
{
  if (this == &Src)
    return *this;
  knust_t &Me = *this;
  double *X = Src.StatXLoad;
  knust_t **I = Src.IStat;
  Src.StatXLoad = nullptr;
  Src.IStat = nullptr;
  Me = static_cast<const knust_t &>(Src); // copies the values and the lists
  KUFree(&StatXLoad);
  StatXLoad = X;
  IStat = I;
  return *this;
}

int knust_t::InitXLoad()
{
  if (StatXLoad != nullptr)
    return SUCCESS;
  StatXLoad = static_cast<double *>(kucalloc(__FILE__, __LINE__, __XLoadSize(), sizeof(double)));
  return (StatXLoad != nullptr) ? SUCCESS : FAILURE;
}

// -- records by kind

int KStatCreate(void **SP, KStatObjectEnum Kind)
{
  if (SP == nullptr || Kind == ksoNONE)
    return FAILURE;
  if (Kind == ksoCred) {
    kust_t *S = new (std::nothrow) kust_t();
    if (S == nullptr)
      return FAILURE;
    *SP = S;
  } else if (Kind == ksoNode) {
    knust_t *S = new (std::nothrow) knust_t();
    if (S == nullptr)
      return FAILURE;
    *SP = S;
  }
  return SUCCESS;
}

int KStatFree(void **SP, KStatObjectEnum Kind)
{
  if (SP == nullptr || Kind == ksoNONE)
    return FAILURE;
  if (*SP == nullptr)
    return SUCCESS;
  if (Kind == ksoCred)
    delete static_cast<kust_t *>(*SP);
  else if (Kind == ksoNode)
    delete static_cast<knust_t *>(*SP);
  return SUCCESS;
}

// -- interval arrays
//
// An array is one allocation of Capacity + 1 pointer slots; slot 0 holds the capacity and
// the caller gets the address of slot 1.

int KStatPArrayNew(void ***AP, int Capacity)
{
  if (AP == nullptr || Capacity < 1)
    return FAILURE;
  void **Raw = static_cast<void **>(std::calloc(static_cast<size_t>(Capacity) + 1, sizeof(void *)));
  if (Raw == nullptr)
    return FAILURE;
  Raw[0] = reinterpret_cast<void *>(static_cast<intptr_t>(Capacity));
  *AP = Raw + 1;
  return SUCCESS;
}

int KStatPCapacity(void *const *A)
{
  if (A == nullptr)
    return 0;
  return static_cast<int>(reinterpret_cast<intptr_t>(A[-1]));
}

template <typename T>
static int __Destroy(T ***IStat)
{
  if (IStat == nullptr)
    return FAILURE;
  if (*IStat == nullptr)
    return SUCCESS;
  int Cap = KStatPCapacity(reinterpret_cast<void *const *>(*IStat));
  for (int I = 0; I < Cap; I++) {
    delete (*IStat)[I];
    (*IStat)[I] = nullptr;
  }
  std::free(reinterpret_cast<void **>(*IStat) - 1);
  *IStat = nullptr;
  return SUCCESS;
}

int KStatPDestroy(kust_t ***IStat, KStatObjectEnum Kind, int)
{
  if (Kind != ksoCred)
    return FAILURE;
  return __Destroy(IStat);
}

int KStatPDestroy(knust_t ***IStat, KStatObjectEnum Kind, int)
{
  if (Kind != ksoNode)
    return FAILURE;
  return __Destroy(IStat);
}

// -- the records' lock

std::shared_mutex &KStatRecordLock()
{
  static std::shared_mutex M;
  return M;
}

static thread_local int __KStatWriteDepth = 0; // this thread's open write guards

KStatWriteGuard::KStatWriteGuard()
{
  if (__KStatWriteDepth++ == 0)
    KStatRecordLock().lock();
}

KStatWriteGuard::~KStatWriteGuard()
{
  if (--__KStatWriteDepth == 0)
    KStatRecordLock().unlock();
}

