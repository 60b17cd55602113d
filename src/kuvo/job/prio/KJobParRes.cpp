// Partition resource check of a job: can each requirement place one task in the partition.
#include "KJobParRes.h"

#include "KJobPar.h"
#include "KLog.h"
#include "KParTotals.h"
#include "KReqFNL.h"
#include "KUTimer.h"
#include "kuvo-global.h"

namespace {

// TRUE when a feasible node list of requirement RQIndex in partition PIndex is cached for J
// at the current time, in either fit mode: the requirement was already found to fit there.
bool KJobParResCached(const kjob_t *J, int RQIndex, int PIndex)
{
  const long Now = static_cast<long>(KSched.Time);
  return KReqHasFeasibleNodeList(J, RQIndex, PIndex, Now, false) == TRUE ||
         KReqHasFeasibleNodeList(J, RQIndex, PIndex, Now, true) == TRUE;
}

} // namespace

int KJobCheckParRes(const kjob_t *J, const kpar_t *P)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  if (J == nullptr || P == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    if (KReqIsGlobalOnly(RQ) == TRUE || KJobParResCached(J, RQ->Index, P->Index))
      continue;
    if (KParGetTC(P, &P->ARes, &P->CRes, &P->DRes, &RQ->DRes, KMAX_TIME) < 1) {
      KLOG(9, fSCHED, klDEBUG, "partition %s cannot hold one task of req %d of job %s\n",
           P->Name, I, J->Name);
      return FAILURE;
    }
  }
  return SUCCESS;
}
