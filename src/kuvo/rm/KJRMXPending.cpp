// Stand-ins the extension-string parser calls (include/KJRMXPending.h).
#include "KJRMXPending.h"

#include <strings.h>

#include "KUBitmap.h"

#include "KJRMX.h"

// The PBS-family driver applies MPP resources; until then the request is only noted.
int KPBSSetMPPJobAttr(kjob_t *J, const char *Attr, const char *Value, kreq_t *RQ)
{
  if (J == nullptr || Attr == nullptr || Value == nullptr || RQ == nullptr)
    return FAILURE;
  for (int I = kxaMPPmem; I <= kxaMPPlabels; I++)
    if (strcasecmp(Attr, KRMXAttr[I]) == 0) {
      bmset(&RQ->MppBM, I);
      return SUCCESS;
    }
  return FAILURE;
}

// The PBS-family driver reads select requests.
int KJobGetSelectPBSTaskList(kjob_t *J, const char *Select, int *, kbool_t, kbool_t)
{
  return (J == nullptr || Select == nullptr) ? FAILURE : SUCCESS;
}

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
