// Stand-ins for the accounting-manager interface (include/KAMPending.h).
#include "KAMPending.h"

// The accounting manager's status block is still to come: the output is checked and left empty.
int KAMShow(kxml_t *RE, std::string *Out, KFormatModeEnum Format, kbitmap_t *)
{
  if (Format == kfmXML)
    return (RE != nullptr) ? SUCCESS : FAILURE;
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  return SUCCESS;
}
