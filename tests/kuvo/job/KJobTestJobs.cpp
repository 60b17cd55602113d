/*
 * Builds and frees bare job records for tests that work without filing jobs in the tables. A test
 * resets the shared state first, then makes a job, adds what it needs to it, and frees it through
 * the pointer it was given.
 */
#include "KJobTestJobs.h"

#include <gtest/gtest.h>

#include "KCPSpoolReset.h"
#include "KJobBlock.h"
#include "KJobLife.h"
#include "KJobName.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KReq.h"
#include "KSMP.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

void KJobTestReset()
{
  KJobRegister();
  KJobFreeTable();
  KCJobFreeTable();
  KSchedReset();
  KJobNameReset();
  KSMPNodeDestroyAll();
  KCPSpoolReset();
  KJobSpoolForgetWritten();
}

kjob_t *KJobTestNew(const char *Name)
{
  // Made as every unfiled job is, so the record passes KJobPtrIsValid like a real one.
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCreate(Name, FALSE, &J, nullptr)) << Name;
  return J;
}

void KJobTestFree(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return;
  KJobDestroy(JP);
  *JP = nullptr;
}

kreq_t *KJobTestAddReq(kjob_t *J)
{
  kreq_t *RQ = nullptr;
  KReqCreate(J, &RQ);
  return RQ;
}

void KJobTestSetGroup(kjob_t *J, const char *Name)
{
  // An existing group record is kept and renamed, so repeated calls allocate once.
  if (J->JGroup == nullptr)
    J->JGroup = new kjobgroup_t{};
  KUStrCpy(J->JGroup->Name, Name, sizeof(J->JGroup->Name));
}
