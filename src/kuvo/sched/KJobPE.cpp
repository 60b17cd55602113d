// A job's processor equivalent in a partition (include/KJobPE.h).
#include "KJobPE.h"

#include <algorithm>

#include "KLog.h"
#include "kuvo-job.h"

// The share of partition P that one task of RQ takes: the largest of its processor, memory,
// disk and swap fractions of what is up. Up is above 0 for processors (the caller checks).
static double __KJobPETaskShare(const kjob_t *J, const kreq_t *RQ, const kpar_t *P)
{
  const kcres_t &D = RQ->DRes;
  const kcres_t &U = P->UpRes;
  double Share;
  if (D.Procs < 0)
    Share = static_cast<double>(std::max(P->MaxPPN, 1)) / U.Procs;
  else
    Share = static_cast<double>(D.Procs) / U.Procs;

  const int Amount[] = {D.Mem, D.Disk, D.Swap};
  const int Up[] = {U.Mem, U.Disk, U.Swap};
  for (int I = 0; I < 3; I++)
    if (Amount[I] > 0 && Up[I] > 0)
      Share = std::max(Share, static_cast<double>(Amount[I]) / Up[I]);

  KLOG(5, fSCHED, klTRACE2,
       "PE calculation for Job: %s in Partition: %s. \n Job DProc[%d] : Partiton CProc[%d]\n"
       " Job PPN[%d] : Partition CProc[%d]\n Job Mem[%d] : Partition CMem[%d]\n"
       " Job DDisk[%d] : Partition CDisk[%d]\n Job Swat[%d] : Job CSwap[%d] \n",
       J->Name, P->Name, D.Procs, U.Procs, P->MaxPPN, U.Procs, D.Mem, U.Mem, D.Disk, U.Disk,
       D.Swap, U.Swap);
  return Share;
}

int KJobGetPE(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, double *PE)
{
  if (PE != nullptr)
    *PE = 0.0;
  if (J == nullptr || P == nullptr || PE == nullptr)
    return FAILURE;
  if (P->UpRes.Procs <= 0)
    return SUCCESS;

  double Sum = 0.0;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    if (RQ != nullptr && J->Req[R] != RQ)
      continue;
    Sum += __KJobPETaskShare(J, J->Req[R], P) * J->Req[R]->TaskCount;
  }
  *PE = P->UpRes.Procs * Sum;
  return SUCCESS;
}
