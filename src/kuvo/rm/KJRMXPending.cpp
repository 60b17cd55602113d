// Stand-ins the extension-string parser calls (include/KJRMXPending.h).
#include "KJRMXPending.h"

#include <strings.h>

#include "KUBitmap.h"

#include "KJRMX.h"

// Parent containers come with virtual containers.
kbool_t KVCIsContainerHold(const kvc_t *VC)
{
  return (VC != nullptr && bmisset(&VC->Flags, kvcfHoldJobs)) ? TRUE : FALSE;
}

// Container owners and access lists come with virtual containers.
kbool_t KVCUserHasAccess(const kvc_t *VC, const kgcred_t *U)
{
  return (VC != nullptr && U != nullptr) ? TRUE : FALSE;
}
