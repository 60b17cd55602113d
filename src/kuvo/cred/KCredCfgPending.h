// Credential configuration services that the credential tables call before the credential
// configuration code exists (KCredCfgPending.cpp).
#pragma once

#include "kuvo.h"

// Applies to credential O of type OType the template settings (IsTemplate TRUE) or the
// settings it inherits from the type's DEFAULT credential (FALSE). SUCCESS.
int KCredAdjustConfig(KXMLOTypeEnum OType, void *O, kbool_t IsTemplate);
