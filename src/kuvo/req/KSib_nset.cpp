// sibling stand-in
#include "KSib_nset.h"

int KJobGetNBCount(const kjob_t *, const knode_t *)
{
  return 0;
}
