// Stand-ins for the drivers and the internal queue (include/KRMPending.h).
#include "KRMPending.h"

#include <cstdlib>

#include "KRMFunc.h"
#include "KRMJob.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "KUStr.h"

// The web-services driver is still to come: its entry stays empty.
int KWSLoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }

// The web-services driver is still to come: no power request can be sent.
int KWSNodePower(krm_t *, knl_t *, KPowerStateEnum, std::string *Response)
{
  if (Response != nullptr)
    *Response = "web-services driver not available";
  return FAILURE;
}

// The web-services driver is still to come: no power request can be sent.
int KWSVMPower(kvm_t *, KPowerStateEnum, std::string *Response)
{
  if (Response != nullptr)
    *Response = "web-services driver not available";
  return FAILURE;
}

// The machine tables are still to come: destroying takes the record out of the scheduler's
// two tables and frees it; nothing else is held yet.
int KVMDestroy(kvm_t **VM, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (VM == nullptr || *VM == nullptr)
    return SUCCESS;
  for (khash_t *T : {KSched.VMTable, KSched.VMCompletedTable}) {
    void *Obj = nullptr;
    if (T != nullptr && KUHTIsInitialized(T) == TRUE &&
        KUHTGet(T, (*VM)->VMID, &Obj, nullptr) == SUCCESS && Obj == *VM)
      KUHTRemove(T, (*VM)->VMID, nullptr);
  }
  delete *VM;
  *VM = nullptr;
  return SUCCESS;
}
