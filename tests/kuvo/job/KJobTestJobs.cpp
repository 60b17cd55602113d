#include "KJobTestJobs.h"

#include "KCPSpoolPending.h"
#include "KJobBlock.h"
#include "KJobLife.h"
#include "KJobName.h"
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
  KCPSpoolPendingReset();
}

kjob_t *KJobTestNew(const char *Name)
{
  kjob_t *J = new kjob_t();
  KUStrCpy(J->Name, Name, sizeof(J->Name));
  KReqCreate(J, nullptr);
  return J;
}

static int __FreeBI(void **P)
{
  return KJobBlockInfoFree(reinterpret_cast<kjblockinfo_t **>(P));
}

void KJobTestFree(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return;
  kjob_t *J = *JP;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    KReqDestroy(&J->Req[R]);
  for (char **S : {&J->AName, &J->DRMJID, &J->SRMJID, &J->Env.IWD, &J->Env.Cmd, &J->Geometry,
                   &J->MasterHostName, &J->RMSubmitString})
    KUFree(S);
  KUFree(&J->TaskMap);
  KMBFree(&J->MessageBuffer, TRUE);
  KULLFree(&J->BlockInfo, __FreeBI);
  if (J->System != nullptr) {
    KUFree(&J->System->ProxyUser);
    delete J->System;
  }
  delete J->JGroup;
  delete J;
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
  if (J->JGroup == nullptr)
    J->JGroup = new kjobgroup_t{};
  KUStrCpy(J->JGroup->Name, Name, sizeof(J->JGroup->Name));
}
