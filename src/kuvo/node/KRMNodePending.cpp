// Job signals to resource managers. The drivers that carry them out come with the
// resource-manager layer; until then no manager can take a signal, and the call says so.
#include "KRMNodePending.h"

#include <cstdio>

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
