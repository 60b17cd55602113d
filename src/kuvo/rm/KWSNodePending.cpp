// Stand-ins of the web-services node and VM readers (include/KWSINode.h, include/KWSIVM.h).
#include "KWSINode.h"
#include "KWSIVM.h"

// Reading nodes from a web-services cluster reply is still to come: nothing is applied.
int KWSNodeProcessList(krm_t *RM, const Json::Value &, KNodeResourceTypeEnum, int *CountP)
{
  return (RM != nullptr && CountP != nullptr) ? SUCCESS : FAILURE;
}

// Reading VMs from a web-services cluster reply is still to come: nothing is applied.
int KWSVMUpdate(const Json::Value &, kvm_t *V, krm_t *, char *)
{
  return (V != nullptr) ? SUCCESS : FAILURE;
}
