// Stand-ins of later subsystems for the node check report (include/KNodeDiagPending.h).
#include "KNodeDiagPending.h"

// Virtual-machine records are still to come: there are no states to show.
int KVMShowState(const knode_t *N, std::string *Buffer)
{
  return (N != nullptr && Buffer != nullptr) ? SUCCESS : FAILURE;
}
