// The scheduler record: one process-wide instance, owned by the main thread.
#include "kuvo-global.h"

#include "KSchedLock.h"
#include <mutex>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "KSchedPath.h"
#include "KNPrio.h"
#include "KULL.h"
#include "KUArray.h"
#include "KUCode.h"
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

int KSchedMarkAResReported(int NodeIndex, int G)
{
  if (NodeIndex < 0 || G < 0)
    return FAILURE;
  // Rows cover the node table as configured (or NodeIndex when it grew past that); each row
  // covers the resource registry as configured (or G).
  if (G >= KSched.AResInfoCols) {
    const int Cols = std::max(G + 1, KSched.M[kxoxGRes] + 1);
    for (int I = 0; I < KSched.AResInfoRows; I++) {
      unsigned char *&Row = KSched.AResInfoAvail[I];
      if (Row == nullptr)
        continue;
      auto *New = static_cast<unsigned char *>(realloc(Row, (size_t)Cols));
      if (New == nullptr)
        return FAILURE;
      memset(New + KSched.AResInfoCols, 0, (size_t)(Cols - KSched.AResInfoCols));
      Row = New;
    }
    KSched.AResInfoCols = Cols;
  }
  if (NodeIndex >= KSched.AResInfoRows) {
    const int Rows = std::max(NodeIndex + 1, KSched.M[kxoNode]);
    auto *New = static_cast<unsigned char **>(
      realloc(KSched.AResInfoAvail, (size_t)Rows * sizeof(unsigned char *)));
    if (New == nullptr)
      return FAILURE;
    for (int I = KSched.AResInfoRows; I < Rows; I++)
      New[I] = nullptr;
    KSched.AResInfoAvail = New;
    KSched.AResInfoRows = Rows;
  }
  unsigned char *&Row = KSched.AResInfoAvail[NodeIndex];
  if (Row == nullptr)
    Row = static_cast<unsigned char *>(calloc((size_t)KSched.AResInfoCols, 1));
  if (Row == nullptr)
    return FAILURE;
  Row[G] = 1;
  return SUCCESS;
}

kbool_t KSchedAResReported(int NodeIndex, int G)
{
  if (KSched.AResInfoAvail == nullptr || NodeIndex < 0 || NodeIndex >= KSched.AResInfoRows ||
      G < 0 || G >= KSched.AResInfoCols)
    return FALSE;
  const unsigned char *Row = KSched.AResInfoAvail[NodeIndex];
  return (Row != nullptr && Row[G] != 0) ? TRUE : FALSE;
}

void KSchedClearAResReported()
{
  for (int I = 0; I < KSched.AResInfoRows; I++)
    free(KSched.AResInfoAvail[I]);
  free(KSched.AResInfoAvail);
  KSched.AResInfoAvail = nullptr;
  KSched.AResInfoRows = KSched.AResInfoCols = 0;
}

static std::mutex __KSchedServerPathMutex;

std::string KSchedServerPath()
{
  std::lock_guard<std::mutex> Lock(__KSchedServerPathMutex);
  return KSched.ServerPath;
}

void KSchedExtendServerPath(const char *Dir)
{
  if (Dir == nullptr || Dir[0] == '\0')
    return;
  std::lock_guard<std::mutex> Lock(__KSchedServerPathMutex);
  if (!KSched.ServerPath.empty())
    KSched.ServerPath += ':';
  KSched.ServerPath += Dir;
}

void KSchedReset()
{
  KSecCompressionKeyReset();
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
  KSchedClearAResReported();
  if (KSched.TList != nullptr) {
    // The trigger records belong to the trigger table; the record owns only its list.
    KUArrayListFree(KSched.TList);
    delete KSched.TList;
  }
  KSched = ksched_t{};
}
