// The completed-job lookup of the checkpoint (include/KCPCJob.h).
#include "KCPCJob.h"

#include "KJobDir.h"
#include "kuvo-job.h"

int KCJobFind(const char *Name, kjob_t **JP)
{
  return KJobDirCFind(Name, JP, kjsmBasic);
}
