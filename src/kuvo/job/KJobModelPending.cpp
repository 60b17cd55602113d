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

int KJobUpdateFlags(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  // The flags of the credentials and the QoS join with the job life cycle.
  bmcopy(&J->Flags, &J->SpecFlags);
  bmor(&J->Flags, &J->SysFlags);
  return SUCCESS;
}

static kreqallocfn_t __AllocateLocalRes = nullptr; // set at start-up; main thread

void KReqSetAllocateLocalRes(kreqallocfn_t Fn)
{
  __AllocateLocalRes = Fn;
}

int KReqAllocateLocalRes(kjob_t *J, kreq_t *RQ)
{
  if (__AllocateLocalRes != nullptr)
    return __AllocateLocalRes(J, RQ);
  return (J == nullptr || RQ == nullptr) ? FAILURE : SUCCESS;
}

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
