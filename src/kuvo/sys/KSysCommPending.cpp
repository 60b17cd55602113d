// Stand-ins for the neighbours of the listener and the request delegation (see
// include/KSysCommPending.h). Each comment says what is still to come.
#include "KSysCommPending.h"

#include <pthread.h>


// Peer schedulers as resource managers are still to come: no peer has one.
int KRMFindByPeer(const char *, krm_t **R, kbool_t)
{
  if (R != nullptr)
    *R = nullptr;
  return FAILURE;
}

// The object cache is still to come: the cache thread ends at once.
void *KOCacheThread(void *)
{
  pthread_detach(pthread_self());
  return nullptr;
}
