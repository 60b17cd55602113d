// Stand-ins of the virtual-machine subsystem for system jobs (include/KSysJobVMPending.h).
#include "KSysJobVMPending.h"

#include <cstdio>

#include "KUHash.h"
#include "kuvo-global.h"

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

// Completed machines come with virtual machines: none is known.
int KVMFindCompleted(const char *, kvm_t **VMP)
{
  if (VMP != nullptr)
    *VMP = nullptr;
  return FAILURE;
}

// Machine records in the object cache come with virtual machines.
int KVMTransition(kvm_t *V)
{
  return (V != nullptr) ? SUCCESS : FAILURE;
}

khash_t KVMIDHT;
static long __SJVMNextID = 0; // main thread

// Machine ids come with virtual machines: "<scheduler>.vm<n>", skipping ids already asked for.
int KVMGetUniqueID(char *VMID)
{
  if (VMID == nullptr)
    return FAILURE;
  for (int Try = 0; Try < 1000000; Try++) {
    const int N = snprintf(VMID, KMAX_NAME, "%s.vm%ld", (KSched.Name[0] != '\0') ? KSched.Name : "kuvo",
                           ++__SJVMNextID);
    if (N < 0 || N >= KMAX_NAME) {
      VMID[0] = '\0';
      return FAILURE;
    }
    if (KUHTGet(&KVMIDHT, VMID, nullptr, nullptr) == FAILURE)
      return SUCCESS;
  }
  VMID[0] = '\0';
  return FAILURE;
}

void KVMIDReset()
{
  KUHTFree(&KVMIDHT, FALSE, nullptr);
  KVMIDHT = khash_t{};
  __SJVMNextID = 0;
}
