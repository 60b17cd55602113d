// Services of later subsystems still to come (include/KJobModelPending.h).
#include "KJobModelPending.h"

#include <cerrno>
#include <cstring>

#include "KLog.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

int KVCRemoveObjectParentVCs(void *O, KXMLOTypeEnum)
{
  // Container membership joins with virtual containers.
  return (O == nullptr) ? FAILURE : SUCCESS;
}

int KVCRemove(kvc_t **VCP, kbool_t)
{
  // Containers are removed by the container subsystem.
  return (VCP == nullptr || *VCP == nullptr) ? FAILURE : SUCCESS;
}

kbool_t KVCGetNodeSet(const kjob_t *, char *Name)
{
  // Containers require no node set until virtual containers land.
  if (Name != nullptr)
    Name[0] = '\0';
  return FALSE;
}

kbool_t KVCHasStartedJob(const kvc_t *)
{
  // Containers list no jobs until virtual containers land.
  return FALSE;
}

int KVCGetVarList(const kvc_t *VC, kln_t **)
{
  // Container variables join with virtual containers.
  return (VC == nullptr) ? FAILURE : SUCCESS;
}
