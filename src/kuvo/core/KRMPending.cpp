// Resource managers used by the core library before the resource-manager layer exists.
#include "KRM.h"

#include "KUBitmap.h"
#include "kuvo-global.h"

constinit krm_t KRM[KMAX_RM]{};

void KRMTableReset()
{
  for (krm_t &R : KRM)
    R = krm_t{};
}

kbool_t KRMIsReal(const krm_t *R)
{
  if (R == nullptr)
    return FALSE;
  // A first byte of 1 marks a removed resource manager.
  if (R->Name[0] == '\0' || R->Name[0] == '\1')
    return FALSE;
  if (R->Type == krmtNONE)
    return FALSE;
  if (bmisset(&R->Flags, krmfTemplate))
    return FALSE;
  return TRUE;
}
