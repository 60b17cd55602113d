// Stand-ins for the credential configuration code.
#include "KCredCfgPending.h"

int KCredAdjustConfig(KXMLOTypeEnum OType, void *O, kbool_t IsTemplate)
{
  // The configured template and inherited settings are still to come; a fresh user, group
  // or account starts with its hold setting marked as not set.
  if (O == nullptr || IsTemplate == FALSE)
    return SUCCESS;
  if (OType == kxoUser || OType == kxoGroup || OType == kxoAcct)
    static_cast<kgcred_t *>(O)->DoHold = 2;
  return SUCCESS;
}
