// Stand-ins of the virtual-machine subsystem for system jobs (include/KSysJobVMPending.h).
#include "KSysJobVMPending.h"

// Removal rules come with virtual machines: a machine no job keeps may go.
kbool_t KVMCanRemove(const kvm_t *V)
{
  return (V != nullptr) ? TRUE : FALSE;
}

// Container records in the object cache come with virtual containers.
int KVCTransition(kvc_t *VC)
{
  return (VC != nullptr) ? SUCCESS : FAILURE;
}

// Machine failure records come with virtual machines: there are none to add.
int KVMFailuresToXML(const kvm_t *V, kxml_t *E)
{
  return (V != nullptr && E != nullptr) ? SUCCESS : FAILURE;
}

// Migration ceilings come with the migration planner: one migration at a time may start.
int CalculateMaxVMMigrations(bool)
{
  return 1;
}
