// sibling stand-in
#include "KSib_prr.h"

// Succeeds with zero nodes and zero tasks for a non-null job; a null job fails, counts untouched.
int KJobGetINL(const kjob_t *J, const kreq_t *, const knl_t *, knl_t *, int, int *NodeCount,
               int *TaskCount)
{
  if (J == nullptr)
    return FAILURE;
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (TaskCount != nullptr)
    *TaskCount = 0;
  return SUCCESS;
}
