// Stand-ins of the virtual-machine subsystem for system jobs (include/KSysJobVMPending.h).
#include "KSysJobVMPending.h"


// Migration ceilings come with the migration planner: one migration at a time may start.
int CalculateMaxVMMigrations(bool)
{
  return 1;
}

// Machine records in the object cache come with virtual machines.
int KVMTransition(kvm_t *V)
{
  return (V != nullptr) ? SUCCESS : FAILURE;
}
