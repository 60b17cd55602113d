// Stand-ins of later subsystems the native driver calls (include/KNatPending.h).
#include "KNatPending.h"

#include "KObjectPending.h"

// The machine tables are still to come: only machines already listed are found.
int KVMAdd(const char *Id, kvm_t **VMP)
{
  if (VMP == nullptr)
    return FAILURE;
  *VMP = nullptr;
  if (Id == nullptr || Id[0] == '\0')
    return FAILURE;
  return KVMFind(Id, VMP);
}
