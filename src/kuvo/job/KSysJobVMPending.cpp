// Stand-ins of the virtual-machine subsystem for system jobs (include/KSysJobVMPending.h).
#include "KSysJobVMPending.h"


// Container records in the object cache come with virtual containers.
int KVCTransition(kvc_t *VC)
{
  return (VC != nullptr) ? SUCCESS : FAILURE;
}

// Migration ceilings come with the migration planner: one migration at a time may start.
int CalculateMaxVMMigrations(bool)
{
  return 1;
}
