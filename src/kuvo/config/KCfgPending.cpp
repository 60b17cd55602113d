// Stand-ins for subsystems that are not built yet: the attribute setters of resource
// managers and the accounting manager.
#include "KCfgPending.h"

#include <cstring>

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
