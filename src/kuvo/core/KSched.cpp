// The scheduler record: one process-wide instance, owned by the main thread.
#include "kuvo-global.h"

#include "KSchedLock.h"
#include "KULL.h"
#include "KUMem.h"

ksched_t KSched{};

std::shared_mutex &KSchedAdminLock()
{
  static std::shared_mutex Lock;
  return Lock;
}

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

// Frees the scheduler's message list (the records are plain: every text is owned).
static void __KSchedFreeMessages(kmb_t **MBP)
{
  while (*MBP != nullptr) {
    kmb_t *M = *MBP;
    *MBP = M->Next;
    KUFree(&M->Data);
    KUFree(&M->Label);
    KUFree(&M->Owner);
    KUFree(&M->Source);
    KUFree(&M);
  }
}

void KSchedReset()
{
  __KSchedFreeMessages(&KSched.MB);
  for (char *&O : KSched.OFOID)
    KUFree(&O);
  __KSchedFreeNodeFilter(&KSched.IgnoreNodes);
  __KSchedFreeNodeFilter(&KSched.SpecNodes);
  KUFree(&KSched.AddrList);
  KUFree(&KSched.TestModeBuffer);
  KUFree(&KSched.ConfigBuffer);
  KUFree(&KSched.DatBuffer);
  KULLFree(&KSched.VarList, (kfreefn_t)KUFree);
  delete KSched.DefaultN;
  KSched = ksched_t{};
}
