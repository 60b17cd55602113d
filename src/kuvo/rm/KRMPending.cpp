// Stand-ins for the drivers and the internal queue (include/KRMPending.h).
#include "KRMPending.h"

#include "KRMFunc.h"
#include "KUStr.h"

// The internal queue's driver is still to come: its entry stays empty.
int KS3LoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }
// The Wiki driver is still to come: its entry stays empty.
int KWikiLoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }
// The web-services driver is still to come: its entry stays empty.
int KWSLoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }
// The native driver is still to come: its entry stays empty.
int KNatLoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }
// The peer-scheduler driver is still to come: its entry stays empty.
int KMLoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }
// The PBS-family driver is still to come: its entry stays empty, as without its library.
int KRMIModuleLoad() { return SUCCESS; }

// The internal queue's local job table is still to come: there is nothing to create.
int KS3InitializeLocalQueue(krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return (R != nullptr) ? SUCCESS : FAILURE;
}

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

// The native driver is still to come: no start command can be run.
int KNatRMStart(krm_t *, char *, char *EMsg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "native driver not configured", KMAX_LINE);
  return FAILURE;
}

// The native driver is still to come: no initialise command can be run.
int KNatRMInitialize(krm_t *, char *, char *EMsg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "native driver not configured", KMAX_LINE);
  return FAILURE;
}

// The native command runner is still to come: nothing is run.
int KNatDoCommand(krmnat_t *, void *, KRMFuncEnum, KBaseProtocolEnum, unsigned char, const char *,
                  const char *, std::string &Response, char *EMsg, KStatusCodeEnum *SC)
{
  Response.clear();
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "native driver not configured", KMAX_LINE);
  return FAILURE;
}
