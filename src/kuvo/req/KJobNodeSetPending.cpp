// Stand-ins of later subsystems for node-set selection (include/KJobNodeSetPending.h).
#include "KJobNodeSetPending.h"

#include "kuvo.h"

// Virtual containers do not keep a required node set yet: the choice is accepted and dropped.
int KVCSetNodeSet(kvc_t *VC, const char *NodeSet)
{
  return (VC != nullptr && NodeSet != nullptr && NodeSet[0] != '\0') ? SUCCESS : FAILURE;
}
