/*
 * Checks the job and source list, then copies the source to an optional destination.
 */
#include "KSib_snl.h"

#include "KNL.h"

// sibling stand-in
int KJobDistributeKNL(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL)
{
  if (J == nullptr || SrcMNL == nullptr)
    return FAILURE;
  if (DstMNL != nullptr)
    KNLMultiCopy(DstMNL, SrcMNL);
  return SUCCESS;
}
