// sibling stand-in
#include "KSib_sel.h"

#include <new>

#include "KJobBlock.h"
#include "KJobTable.h"
#include "KUMem.h"
#include "kuvo-global.h"

// The work is skipped with SUCCESS unless RecordBlock is exactly TRUE and the caller's flag is not
// yet TRUE, so one shared flag limits a series of calls to one record. When KJobAddBlockInfo
// refuses the record it is freed here.
int KQueueRecordBlock(kjob_t *J, kpar_t *P, KJobNonEType JobBlockReason,
                      const char *JobBlockReasonDescription, unsigned char RecordBlock,
                      unsigned char *BlockAlreadyRecorded)
{
  if (J == nullptr || RecordBlock != TRUE ||
      (BlockAlreadyRecorded != nullptr && *BlockAlreadyRecorded == TRUE))
    return SUCCESS;
  kjblockinfo_t *BI = new (std::nothrow) kjblockinfo_t{};
  if (BI == nullptr)
    return FAILURE;
  BI->PIndex = (P != nullptr) ? P->Index : 0;
  BI->BlockReason = JobBlockReason;
  if (JobBlockReasonDescription != nullptr)
    KUStrDup(&BI->BlockMsg, JobBlockReasonDescription);
  if (KJobAddBlockInfo(J, P, BI) == FAILURE)
    KJobBlockInfoFree(&BI);
  if (BlockAlreadyRecorded != nullptr)
    *BlockAlreadyRecorded = TRUE;
  return SUCCESS;
}

// Q must have room for the KSched.M[kxoJob] job pointers plus the closing null. With HaveQ TRUE
// the caller's queue is left as it is.
int KQueuePrioritizeJobs(kjob_t **Q, unsigned char HaveQ, kpar_t *)
{
  if (Q == nullptr)
    return FAILURE;
  if (HaveQ == TRUE)
    return SUCCESS;
  int N = 0;
  const int Limit = (KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : 0;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (N < Limit && KJobTableIterate(&It, &J) == SUCCESS)
    if (KJobPtrIsValid(J) == TRUE)
      Q[N++] = J;
  Q[N] = nullptr;
  return SUCCESS;
}
