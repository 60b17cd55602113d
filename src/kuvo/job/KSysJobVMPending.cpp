// Stand-ins of the virtual-machine subsystem for system jobs (include/KSysJobVMPending.h).
#include "KSysJobVMPending.h"

// Container records in the object cache come with virtual containers.
int KVCTransition(kvc_t *VC)
{
  return (VC != nullptr) ? SUCCESS : FAILURE;
}
