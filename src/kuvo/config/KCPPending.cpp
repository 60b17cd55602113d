// Stand-ins for the entry points of later subsystems that the checkpoint calls.
#include "KCPPending.h"

#include <cstdio>

#include "KJobDir.h"
#include "KCPSpoolPending.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

karray_t KTList;

int KCJobFind(const char *Name, kjob_t **JP)
{
  return KJobDirCFind(Name, JP, kjsmBasic);
}

void KTListReset()
{
  for (int I = 0; I < KTList.NumItems; I++) {
    ktrig_t *T = reinterpret_cast<ktrig_t **>(KTList.Array)[I];
    if (T == nullptr || T == reinterpret_cast<ktrig_t *>(1))
      continue;
    KUFree(&T->TName);
    KUFree(&T->Name);
    delete T;
  }
  KUArrayListFree(&KTList);
  KTList = karray_t{};
}

kbool_t KTrigIsReal(const ktrig_t *T)
{
  // Template triggers come with the trigger subsystem; until then every named trigger is real.
  return (T != nullptr && T->TName != nullptr) ? TRUE : FALSE;
}

int KTrigToXML(const ktrig_t *T, kxml_t *E, const char *const *)
{
  // The full attribute list comes with the trigger subsystem: id, name and owner type only.
  if (T == nullptr || E == nullptr)
    return FAILURE;
  if (T->TName != nullptr)
    KXMLSetAttr(E, "TID", T->TName, kdfString);
  if (T->Name != nullptr)
    KXMLSetAttr(E, "Name", T->Name, kdfString);
  if (T->OType > kxoNONE && T->OType < kxoLAST)
    KXMLSetAttr(E, "OType", KXO[T->OType], kdfString);
  return SUCCESS;
}

int KVMLoadCP(kvm_t *, const char *Line)
{
  // Virtual machines come with their subsystem.
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

int KVMToXML(const kvm_t *, kxml_t *, const char *const *)
{
  // The virtual machine's XML comes with virtual machines.
  return FAILURE;
}
