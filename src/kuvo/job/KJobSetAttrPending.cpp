// Functions of later subsystems that the job attribute writer calls already
// (include/KJobSetAttrPending.h).
#include "KJobSetAttrPending.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"

// Only the job's own variables are known until the object-variable service comes.
int KVariableGetValue(const kjob_t *J, const char *Ref, char *Buf, int BufSize)
{
  if (J == nullptr || Ref == nullptr || Buf == nullptr || BufSize < 1)
    return FAILURE;
  while (*Ref == '$')
    Ref++;
  void *V = nullptr;
  if (KUHTGet(&J->Variables, Ref, &V, nullptr) == FAILURE || V == nullptr)
    return FAILURE;
  return (KUStrCpy(Buf, static_cast<const char *>(V), BufSize) == SUCCESS) ? SUCCESS : FAILURE;
}

