// Stand-ins for the neighbours of the listener and the request delegation (see
// include/KSysCommPending.h). Each comment says what is still to come.
#include "KSysCommPending.h"

// Peer schedulers as resource managers are still to come: no peer has one.
int KRMFindByPeer(const char *, krm_t **R, kbool_t)
{
  if (R != nullptr)
    *R = nullptr;
  return FAILURE;
}
