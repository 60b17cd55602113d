// File helpers: loading, caching, creation, removal and locks.
#include "KFU.h"

#include <unistd.h>

#include "kuvo.h"

// Only removal so far; loading, the file cache, creation and locks are still to come.
int KFURemove(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  return (unlink(FileName) == 0) ? SUCCESS : FAILURE;
}
