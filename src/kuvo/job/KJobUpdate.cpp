// The job's processor count and the derived counts of the record (include/KJobUpdate.h).
#include "KJobUpdate.h"

#include "KCRes.h"
#include "KJobPar.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KJobNodeMeasure.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Processors of the node in slot 0 of the node table, 1 when the slot is empty: what a
// whole-node request of a pending job is taken to cost.
static int __SlotZeroProcs()
{
  const knode_t *N = KNodeTableGet(0);
  return (N != nullptr) ? KNodeGetBaseValue(N, krlProc) : 1;
}

static bool __IsWholeNodePolicy(KNodeAccessPolicyEnum P)
{
  return P == knacSingleJob || P == knacSingleTask;
}

// One requirement of a starting or running job.
static long __ActiveProcs(const kjob_t *J, const kreq_t *RQ)
{
  const int Procs = RQ->DRes.Procs;
  KNodeAccessPolicyEnum NAP = knacNONE;
  KJobGetNAPolicy(J, RQ, nullptr, nullptr, &NAP);
  if (bmisset(&J->Flags, kjfRsvMap) == FALSE &&
      bmisset(&KSched.Flags, kschedfShowRequestedProcs) == FALSE &&
      (__IsWholeNodePolicy(NAP) || Procs == -1)) {
    const knalloc_old_t *A = RQ->NodeList.Array;
    if (A != nullptr && A[0].N != nullptr) {
      long Sum = 0;
      for (int I = 0; I < RQ->NodeList.Size && A[I].N != nullptr; I++)
        Sum += KNodeGetBaseValue(A[I].N, krlProc);
      return Sum;
    }
    if (RQ->NAccessPolicy != knacSingleJob)
      return static_cast<long>(RQ->TaskCount) * __SlotZeroProcs();
  }
  return static_cast<long>(RQ->TaskCount) * Procs;
}

// One requirement of a job that is not running.
static long __PendingProcs(const kjob_t *J, const kreq_t *RQ, int SIndex)
{
  const int Procs = RQ->DRes.Procs;
  const long Tasks = (SIndex > 0 && SIndex < KMAX_TASKREQLIST) ? RQ->TaskRequestList[SIndex]
                                                                : RQ->TaskCount;
  if (bmisset(&J->Flags, kjfRsvMap) == FALSE &&
      (__IsWholeNodePolicy(RQ->NAccessPolicy) || Procs == -1)) {
    if (RQ->NAccessPolicy == knacSingleTask || Procs == -1)
      return (bmisset(&J->Flags, kjfAllProcs) == TRUE) ? Tasks : Tasks * __SlotZeroProcs();
    return Tasks * Procs;
  }
  return Tasks * Procs;
}

int KJobUpdateResourceCache(kjob_t *J, const kreq_t *SRQ, int SIndex, int *Out)
{
  if (J == nullptr)
    return FAILURE;
  long Sum = 0;
  const bool NoResources =
      bmisset(&J->Flags, kjfNoResources) == TRUE ||
      (bmisset(&J->IFlags, kjifDataStagingSysJob) == TRUE && bmisset(&J->Flags, kjfGResOnly));
  if (!NoResources) {
    const bool Active = (J->State == kjsStarting || J->State == kjsRunning);
    for (int I = 0; I < KMAX_REQ_PER_JOB; I++) {
      const kreq_t *RQ = (SRQ != nullptr) ? SRQ : J->Req[I];
      if (RQ == nullptr)
        break;
      Sum += Active ? __ActiveProcs(J, RQ) : __PendingProcs(J, RQ, SIndex);
      if (SRQ != nullptr)
        break;
    }
  }

  long Count = Sum;
  if (Sum <= 0 && J->Req[0] != nullptr && !NoResources) {
    if (SRQ != nullptr || bmisset(&J->IFlags, kjifIsTemplate) == TRUE) {
      Count = 0;
    } else {
      const int Procs = J->Req[0]->DRes.Procs;
      Count = (bmisset(&J->IFlags, kjifDProcsSpecified) == TRUE)
                  ? static_cast<long>(J->Request.TC) * Procs
                  : static_cast<long>(J->Request.TC) * ((Procs > 1) ? Procs : 1);
      if (bmisset(&J->IFlags, kjifTasksSpecified) == FALSE && Count < 1)
        Count = 1;
    }
  } else if (NoResources) {
    Count = 0;
  }
  const int Value = (Count > 0x7fffffffL) ? 0x7fffffff : static_cast<int>(Count);
  if (Out != nullptr)
    *Out = Value;
  else
    J->TotalProcCount = Value;
  return SUCCESS;
}

// -- derived counts

static bool __Counts(const kjob_t *J, const kreq_t *RQ)
{
  return J->FloatingNodeCount <= 0 || KReqIsGlobalOnly(RQ) == FALSE;
}

int kjob_t::GetComputeNodeCount() const
{
  if (FloatingNodeCount <= 0)
    return Request.NC;
  int Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && Req[I] != nullptr; I++)
    if (__Counts(this, Req[I]))
      Sum += Req[I]->NodeCount;
  return Sum;
}

int kjob_t::GetComputeTaskCount() const
{
  if (FloatingNodeCount <= 0)
    return Request.TC;
  int Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && Req[I] != nullptr; I++)
    if (__Counts(this, Req[I]))
      Sum += Req[I]->TaskCount;
  return Sum;
}

// Sum over the allocated nodes of the compute requirements of the per-task amount Field
// (NUMA-adjusted per node under the new task definition) times the tasks there.
static int __Dedicated(const kjob_t *J, int kcres_t::*Field)
{
  long Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    if (KReqIsGlobalOnly(RQ) == TRUE)
      continue;
    const knalloc_old_t *A = RQ->NodeList.Array;
    for (int N = 0; A != nullptr && N < RQ->NodeList.Size && A[N].N != nullptr; N++) {
      int PerTask = RQ->DRes.*Field;
      if (J->NewTaskDefinition == 1) {
        kcres_t Adjusted = RQ->DRes;
        KCResAdjustForNUMA(&Adjusted, &RQ->DRes, A[N].N, RQ);
        PerTask = Adjusted.*Field;
      }
      Sum += static_cast<long>(PerTask) * A[N].TC;
    }
  }
  return (Sum > 0x7fffffffL) ? 0x7fffffff : static_cast<int>(Sum);
}

int kjob_t::GetDedicatedProcCount() const
{
  return __Dedicated(this, &kcres_t::Procs);
}

int kjob_t::GetDedicatedMemCount() const
{
  return __Dedicated(this, &kcres_t::Mem);
}

int kjob_t::GetUtilizedMem() const
{
  long Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && Req[I] != nullptr; I++)
    if (Req[I]->URes != nullptr)
      Sum += static_cast<long>(Req[I]->URes->Mem) * Req[I]->TaskCount;
  return (Sum > 0x7fffffffL) ? 0x7fffffff : static_cast<int>(Sum);
}
