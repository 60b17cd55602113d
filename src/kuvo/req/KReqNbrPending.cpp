// Stand-ins of later subsystems for node matching (include/KReqNbrPending.h).
#include "KReqNbrPending.h"

#include "KLog.h"
#include "KNodeTC.h"
#include "KULL.h"
#include "kuvo-global.h"

// The virtual-machine subsystem takes this over with its machine table; until then the
// node's own machine list answers.
bool KNodeHasVMs(const knode_t *N)
{
  if (N == nullptr)
    return false;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      return true;
  return false;
}
