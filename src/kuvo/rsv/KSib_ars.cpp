// sibling stand-in
#include "KClusterAResInt.h"

// Reports success without listing anything or touching its arguments.
int __KClusterAResList(kclusterares_t &, kpar_t *, char *)
{
  return SUCCESS;
}
