// Node requests to resource managers. The drivers that carry them out come with the
// resource-manager layer; until then no manager can take a request, and each call says so.
#include "KRMNodePending.h"

#include <cstdio>

int KRMNodeModify(knode_t *SN, void *, const char *Ext, krm_t *SR, KNodeAttrEnum, const char *,
                  kbool_t, KObjectSetModeEnum, char *EMsg, int *SC)
{
  if (SC != nullptr)
    *SC = 0;
  krm_t *R = (SR != nullptr) ? SR : ((SN != nullptr) ? SN->RM : nullptr);
  const char *What = (SN != nullptr) ? SN->Name : ((Ext != nullptr) ? Ext : "");
  if (EMsg != nullptr) {
    if (R == nullptr)
      snprintf(EMsg, KMAX_LINE, "no resource manager reports node '%s'", What);
    else
      snprintf(EMsg, KMAX_LINE, "resource manager '%s' cannot modify node '%s'", R->Name, What);
  }
  return FAILURE;
}

int KRMSystemModify(krm_t *R, const char *Action, const char *, kbool_t, std::string &Output,
                    char *EMsg, int *SC)
{
  Output.clear();
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "resource manager '%s' does not support '%s'",
             (R != nullptr) ? R->Name : "", (Action != nullptr) ? Action : "");
  return FAILURE;
}

int KRMNodeSetPowerState(knode_t *N, knl_t *NL, kvm_t *, KPowerStateEnum, char *EMsg)
{
  // Power requests go to the managers' power interfaces, which the resource-manager layer
  // brings; until then none is accepted.
  const char *What = (N != nullptr) ? N->Name
                     : (NL != nullptr && NL->Array != nullptr && NL->Array[0].N != nullptr)
                         ? NL->Array[0].N->Name
                         : "";
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "no power interface for node '%s'", What);
  return FAILURE;
}

int KRMJobSignal(kjob_t *J, int, const char *, char *EMsg, int *SC)
{
  // Job signals travel through the managers' drivers, still to come: none is sent.
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot signal job '%s': no resource manager can",
             (J != nullptr) ? J->Name : "");
  return FAILURE;
}
