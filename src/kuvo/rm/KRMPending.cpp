// Stand-ins for the drivers and the internal queue (include/KRMPending.h).
#include "KRMPending.h"

#include <cstdlib>

#include "KRMFunc.h"
#include "KRMJob.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "KUStr.h"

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

