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
