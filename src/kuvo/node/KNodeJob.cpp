// Jobs on a node: detaching a node that leaves the table. Its reservations: KNodeRsv.cpp.
#include "KNode.h"

#include "KJobDir.h"
#include "KNL.h"
#include "KOTransitionPending.h"

// The full job-on-node bookkeeping comes with the job placement code; a leaving node is
// taken out of the node lists of the jobs that name it.
int KNodeRemoveJobs(knode_t *N)
{
  if (N == nullptr)
    return SUCCESS;
  for (const auto &E : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobDirTableFind(E.first.c_str(), &J) == FAILURE || J == nullptr)
      continue;
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      KNLRemove(&J->Req[R]->NodeList, N);
  }
  N->JMap.clear();
  return SUCCESS;
}
