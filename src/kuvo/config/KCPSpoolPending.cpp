// Stand-ins for the job model, the resource-manager layer, the internal queue, the server's
// job-action queue and the SQL store (include/KCPSpoolPending.h).
//
// No stand-in is left: KCPSpoolPendingReset is the spool tests' reset over the registered job
// tables.
#include "KCPSpoolPending.h"

#include <cstdio>
#include <cstring>

#include "KCPJournal.h"
#include "KCPSpool.h"
#include "KFU.h"
#include "KSysDir.h"
#include "KJob.h"
#include "KJobDir.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

void KCPSpoolPendingReset()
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
}
