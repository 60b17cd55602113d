// Stand-ins for subsystems that are not built yet: the peer-service table of the server
// process and the attribute setters of resource managers and the accounting manager.
#include "KCfgPending.h"

#include <cstring>

kpsi_t KPeer[KMAX_PEER];

void KPeerReset()
{
  for (kpsi_t &P : KPeer)
    P = kpsi_t{};
}

int KPeerAdd(const char *Name, kpsi_t **P)
{
  if (Name == nullptr || Name[0] == '\0' || P == nullptr)
    return FAILURE;
  kpsi_t *Free = nullptr;
  for (kpsi_t &E : KPeer) {
    if (strcmp(E.Name, Name) == 0) {
      *P = &E;
      return SUCCESS;
    }
    if (Free == nullptr && E.Name[0] == '\0')
      Free = &E;
  }
  if (Free == nullptr || strlen(Name) >= sizeof(Free->Name))
    return FAILURE;
  *Free = kpsi_t{};
  strcpy(Free->Name, Name);
  *P = Free;
  return SUCCESS;
}

int KRMSetAttr(krm_t *R, KRMAttrEnum, void **, KDataFormatEnum, KObjectSetModeEnum)
{
  // Resource-manager attributes are stored by the resource-manager layer, still to come.
  return R != nullptr ? SUCCESS : FAILURE;
}

int KAMSetAttr(kam_t *A, KAMAttrEnum, void **, KDataFormatEnum, KObjectSetModeEnum)
{
  // Accounting-manager attributes are stored by the accounting-manager interface, still to come.
  return A != nullptr ? SUCCESS : FAILURE;
}
