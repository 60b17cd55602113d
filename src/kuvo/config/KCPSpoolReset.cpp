// The reset of the job tables, the job-action queue and the spool files
// (include/KCPSpoolReset.h).
#include "KCPSpoolReset.h"

#include "KCPSpool.h"
#include "KJobAction.h"
#include "KJobDir.h"
#include "KRMDir.h"
#include "KSysDir.h"
#include "kuvo.h"

void KCPSpoolReset()
{
  // Every job of the job library's tables goes; a fresh iterator after each removal.
  job_iter Iter;
  kjob_t *J = nullptr;
  while (KJobDirIterInit(&Iter) == SUCCESS && KJobDirTableIterate(&Iter, &J) == SUCCESS)
    if (KJobDirRemove(&J) == FAILURE)
      break;
  while (KJobDirCIterInit(&Iter) == SUCCESS && KJobDirCTableIterate(&Iter, &J) == SUCCESS)
    if (KJobDirDestroy(&J) == FAILURE)
      break;
  kjob_action_t *JA = nullptr;
  while (KSysDirDequeueJobAction(&JA) == SUCCESS)
    KJobActionDestroy(&JA);
  KRMDirReset();
  KCPSpoolForgetFiles(); // each test's spool directory is its own
  KCPSpoolForgetListing();
}
