// Mutexes across a fork (see include/KUFork.h).
#include "KUFork.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <vector>

namespace {

struct kuforkmutex_t {
  std::mutex *M = nullptr;       // a std::mutex, or
  pthread_mutex_t *P = nullptr;  // a pthread mutex
};

// The registry, made at its first use (registrations run from static initialisers of other
// units, in any order). The registry's own mutex is taken first by KUForkPrepare.
struct kuforkregistry_t {
  std::mutex Guard; // guards List
  std::vector<kuforkmutex_t> List;
};

kuforkregistry_t &__Registry()
{
  static kuforkregistry_t *R = new kuforkregistry_t; // never destroyed: forks may come late
  return *R;
}

void __Lock(const kuforkmutex_t &E)
{
  if (E.M != nullptr)
    E.M->lock();
  else
    pthread_mutex_lock(E.P);
}

void __Unlock(const kuforkmutex_t &E)
{
  if (E.M != nullptr)
    E.M->unlock();
  else
    pthread_mutex_unlock(E.P);
}

void __ReleaseAll()
{
  kuforkregistry_t &R = __Registry();
  for (auto It = R.List.rbegin(); It != R.List.rend(); ++It)
    __Unlock(*It);
  R.Guard.unlock();
}

} // namespace

bool KUForkRegister(std::mutex *M)
{
  if (M == nullptr)
    return false;
  kuforkregistry_t &R = __Registry();
  std::scoped_lock L(R.Guard);
  R.List.push_back(kuforkmutex_t{M, nullptr});
  return true;
}

bool KUForkRegister(pthread_mutex_t *M)
{
  if (M == nullptr)
    return false;
  kuforkregistry_t &R = __Registry();
  std::scoped_lock L(R.Guard);
  R.List.push_back(kuforkmutex_t{nullptr, M});
  return true;
}

void KUForkPrepare()
{
  kuforkregistry_t &R = __Registry();
  R.Guard.lock();
  for (const kuforkmutex_t &E : R.List)
    __Lock(E);
}

void KUForkParent()
{
  __ReleaseAll();
}

void KUForkChild()
{
  // The forking thread is the child's only thread and holds every one of them.
  __ReleaseAll();
}

void KUForkForgetHeldLock(void *Lock)
{
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_unlock(Lock, 0);
  __tsan_mutex_post_unlock(Lock, 0);
#else
  (void)Lock;
#endif
}
