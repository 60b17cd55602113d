// The requirement library's node check as the job library reaches it
// (include/KJobReqMatch.h).
#include "KJobReqMatch.h"
#include "kuvo-job.h"

static kreqmatchfn_t __JOPReqMatch = nullptr; // set at start-up; main thread

void KJobSetReqMatch(kreqmatchfn_t Fn)
{
  __JOPReqMatch = Fn;
}

int KJobReqMatch(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime)
{
  if (N == nullptr)
    return FAILURE;
  if (__JOPReqMatch == nullptr)
    return SUCCESS;
  return __JOPReqMatch(J, RQ, N, nullptr, StartTime, nullptr, nullptr, nullptr);
}
