// Job services still to come that loading a job calls already (include/KJobLoadPending.h).
#include "KJobLoadPending.h"

#include <cstring>

#include "KUBitmap.h"

// The container table is still to come: no container can be made.
int KVCAllocate(kvc_t **VCP, const char *, const char *)
{
  if (VCP != nullptr)
    *VCP = nullptr;
  return FAILURE;
}

// Container attributes are still to come: only the owner, the creating job and the two
// destroy flags are kept, as the job model reads them back.
int KVCSetAttr(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum)
{
  if (VC == nullptr || Value == nullptr || *Value == nullptr || Format != kdfString)
    return FAILURE;
  const char *Text = static_cast<const char *>(*Value);
  switch (A) {
  case kvcaOwner:
    VC->Owner = Text;
    break;
  case kvcaCreateJob:
    VC->CreateJob = Text;
    break;
  case kvcaFlags:
    if (strstr(Text, "DESTROYWHENEMPTY") != nullptr)
      bmset(&VC->Flags, kvcfDestroyWhenEmpty);
    if (strstr(Text, "DESTROYOBJECTS") != nullptr)
      bmset(&VC->Flags, kvcfDestroyObjects);
    break;
  default:
    break;
  }
  return SUCCESS;
}
