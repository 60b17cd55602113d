// The scheduler record: one process-wide instance, owned by the main thread.
#include "kuvo-global.h"

#include "KSchedLock.h"
#include <mutex>

#include "KNPrio.h"
#include "KULL.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUPrio.h"

KUVO_CONSTINIT ksched_t KSched{};

// The partition table. The partition code (scheduler library) fills it; the configuration
// library reads it as well, so it lives below both.
KUVO_CONSTINIT kpar_t KPar[KMAX_PAR + 1]{};

std::shared_mutex &KSchedAdminLock()
{
  static std::shared_mutex Lock;
  return Lock;
}

// Release functions of upper libraries (see KSchedAddRelease); a null entry ends the list.
static std::mutex __KSchedReleaseMutex;
static kschedrelease_t __KSchedRelease[KSCHED_MAX_RELEASE + 1];

// Frees a node filter's names, its list and its prefix (all owned by the record).
static void __KSchedFreeNodeFilter(klr_t *L)
{
  if (L->List != nullptr) {
    for (int I = 0; L->List[I] != nullptr; I++)
      KUFree(&L->List[I]);
    KUFree(&L->List);
  }
  KUFree(&L->Prefix);
}

int KSchedAddRelease(kschedrelease_t Fn)
{
  if (Fn == nullptr)
    return FAILURE;
  std::lock_guard<std::mutex> Lock(__KSchedReleaseMutex);
  int I = 0;
  for (; I < KSCHED_MAX_RELEASE && __KSchedRelease[I] != nullptr; I++) {
    if (__KSchedRelease[I] == Fn)
      return SUCCESS;
  }
  if (I >= KSCHED_MAX_RELEASE)
    return FAILURE;
  __KSchedRelease[I] = Fn;
  return SUCCESS;
}

void KSchedReset()
{
  {
    std::lock_guard<std::mutex> Lock(__KSchedReleaseMutex);
    for (int I = 0; I < KSCHED_MAX_RELEASE && __KSchedRelease[I] != nullptr; I++)
      __KSchedRelease[I](&KSched);
  }
  for (char *&O : KSched.OFOID)
    KUFree(&O);
  for (char *&A : KSched.ArgV)
    KUFree(&A);
  for (char *&P : KSched.PathList)
    KUFree(&P);
  KJPrioFFree(&KSched.JPrioF);
  KNPrioFree(&KSched.GreenPoolPriorityF);
  __KSchedFreeNodeFilter(&KSched.IgnoreNodes);
  __KSchedFreeNodeFilter(&KSched.SpecNodes);
  KUFree(&KSched.AddrList);
  KUFree(&KSched.TestModeBuffer);
  KUFree(&KSched.SchedEnv);
  KUFree(&KSched.ConfigBuffer);
  KUFree(&KSched.PvtConfigBuffer);
  KUFree(&KSched.DatBuffer);
  KUFree(&KSched.RMIsGone);
  KULLFree(&KSched.VarList, (kfreefn_t)KUFree);
  delete KSched.DefaultN;
  if (KSched.TList != nullptr) {
    // The trigger records belong to the trigger table; the record owns only its list.
    KUArrayListFree(KSched.TList);
    delete KSched.TList;
  }
  KSched = ksched_t{};
}
