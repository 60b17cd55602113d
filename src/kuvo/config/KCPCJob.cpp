// The completed-job lookup of the checkpoint (include/KCPCJob.h).
#include "KCPCJob.h"

#include "KJobDir.h"

int KCJobFind(const char *Name, kjob_t **JP)
{
  return KJobDirCFind(Name, JP, kjsmBasic);
}
