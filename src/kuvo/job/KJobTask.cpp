// Task layout and resource summaries of a job (include/KJobTask.h).
#include "KJobTask.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "KCRes.h"
#include "KLog.h"
#include "KNL.h"
#include "KParAccess.h"
#include "KReq.h"
#include "KSysJobSubmit.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Logs that J's map cannot grow and remembers J as the first job refused at the limit.
static int __TaskRefuse(const kjob_t *J)
{
  KLOG(1, fSTRUCT, klALERT, "job %s taskmap cannot be extended (request exceeds %d)\n", J->Name,
       KSched.JobMaxTaskCount);
  if (KSched.OFOID[kxoxTasksPerJob] == nullptr)
    KUStrDup(&KSched.OFOID[kxoxTasksPerJob], J->Name);
  return FAILURE;
}

// TRUE when generic-resource slot G has a registered name.
static bool __TaskGResNamed(int G)
{
  // Slot numbers start at 1. Loops that use this as their end test stop at the first slot without
  // a name, so later slots are reached only while the names run without a gap.
  return KGRes.Name != nullptr && G > 0 && G < KGRes.Size && KGRes.Name[G] != nullptr &&
         KGRes.Name[G][0] != '\0';
}

// TaskMapSize counts the usable entries, and the block holds one more for a closing -1. A refusal
// at the limit leaves the map alone, while a failed allocation leaves the job with no map and size
// 0.
int KJobGrowTaskMap(kjob_t *J, int STCount)
{
  if (J == nullptr)
    return FAILURE;
  const int Max = KSched.JobMaxTaskCount;
  // A step larger than the limit is cut to what is left, not refused: callers ask for a
  // margin (256 by default) beyond what they need, and refusing it would leave jobs without
  // a task map wherever JOBMAXTASKCOUNT is below that margin.
  if (STCount <= 0)
    STCount = 256;
  // With a limit of 4096, a size of 4000 and a step of 256, Grow is 96 and the map ends exactly at
  // the limit. At size 4096 Grow is 0 and the job is refused.
  const int Grow = (Max - J->TaskMapSize < STCount) ? Max - J->TaskMapSize : STCount;
  if (Grow <= 0)
    return __TaskRefuse(J);

  if (J->TaskMap != nullptr && J->TaskMapSize > 0) {
    const long Bytes = static_cast<long>(sizeof(int)) * (J->TaskMapSize + Grow + 1);
    int *Map = static_cast<int *>(KUMemRealloc(J->TaskMap, static_cast<int>(Bytes)));
    if (Map == nullptr) {
      // errno is read before KUFree and the log call, which could overwrite it. The old block is
      // still held by the job at this point, so it is freed and the size reset with it.
      const int Err = errno;
      KUFree(&J->TaskMap);
      J->TaskMapSize = 0;
      KLOG(1, fSTRUCT, klALERT, "job %s taskmap cannot be extended (realloc failed, errno=%d)\n",
           J->Name, Err);
      return FAILURE;
    }
    // Growing from 4 by 2 writes indexes 4, 5 and 6: the old terminator, the new entry and the new
    // terminator. Tasks 0 to 3 stay as they were.
    for (int I = J->TaskMapSize; I <= J->TaskMapSize + Grow; I++)
      Map[I] = -1;
    J->TaskMap = Map;
    J->TaskMapSize += Grow;
    KLOG(9, fSTRUCT, klDEBUG, "job %s taskmap extended to size %d\n", J->Name, J->TaskMapSize);
    return SUCCESS;
  }

  // A map of size 0 holds no task: replace it whole.
  KUFree(&J->TaskMap);
  J->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, Grow + 1, static_cast<int>(sizeof(int))));
  if (J->TaskMap == nullptr) {
    J->TaskMapSize = 0;
    KLOG(1, fSTRUCT, klALERT, "job %s taskmap cannot be extended (calloc failed, errno=%d)\n",
         J->Name, errno);
    return FAILURE;
  }
  for (int I = 0; I <= Grow; I++)
    J->TaskMap[I] = -1;
  J->TaskMapSize = Grow;
  return SUCCESS;
}

// Folds P equal neighbours into one entry. With P = 2 the list 3,3,3,3,5,5 becomes 3,3,5. A run
// that ends short of P is dropped, so 3,3,3 gives a single 3. Equal entries must be adjacent,
// since a change of value restarts the count.
int KJobTranslateNCPUTaskList(const kjob_t *J, int *TL)
{
  if (J == nullptr || TL == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  const int P = J->Req[0]->DRes.Procs;
  // A task of no processors (local resources only) keeps its entries: folding by 0 would
  // drop every task.
  if (TL[0] == -1 || P <= 1)
    return SUCCESS;
  int Prev = TL[0];
  int Run = 0;
  int Out = 0;
  // Out never passes I, so the list is rewritten in place.
  for (int I = 0; TL[I] != -1; I++) {
    if (TL[I] != Prev) {
      Prev = TL[I];
      Run = 1;
    } else if (++Run < P) {
      continue;
    }
    if (Run == P) {
      TL[Out++] = Prev;
      Run = 0;
    }
  }
  TL[Out] = -1;
  return SUCCESS;
}

// Recomputes the counts from the requirements' node lists. The job's own list is cleared first,
// because it is rebuilt by merging and old nodes would otherwise stay in it.
int KJobRefreshFromNodeLists(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KNLClear(&J->NodeList);
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    KNLMerge2(&J->NodeList, &RQ->NodeList, true);
    RQ->TaskCount = KNLSumTC(&RQ->NodeList);
    // A node count of 0 stays 0, here and for the job's request below, so a count that was not set
    // does not appear by itself.
    if (RQ->NodeCount > 0)
      RQ->NodeCount = KNLCount(&RQ->NodeList);
  }
  const int TC = KNLSumTC(&J->NodeList);
  const int NC = KNLCount(&J->NodeList);
  J->Request.TC = TC;
  J->Alloc.TC = TC;
  J->Alloc.NC = NC;
  if (J->Request.NC > 0)
    J->Request.NC = NC;
  return SUCCESS;
}

// Turns the total into a single task that holds all of it: a total of 64 becomes one task with 64
// dedicated processors. This needs a partition with kpfUseTTC; on FAILURE the task layout is
// untouched.
int KJobDetermineTTC(kjob_t *J)
{
  if (J == nullptr || J->TotalTaskCount <= 0)
    return FAILURE;
  char PALText[KMAX_LINE];
  KPALToString(&J->PAL, ",", PALText);
  KLOG(9, fSTRUCT, klDEBUG, "job %s requested TTC (%d) with partition access list (%s)\n",
       J->Name, J->TotalTaskCount, PALText);

  kreq_t *RQ = J->Req[0];
  kpar_t *P = nullptr;
  if (RQ != nullptr && RQ->PtIndex > 0 && RQ->PtIndex <= KMAX_PAR)
    P = &KPar[RQ->PtIndex];
  // Without a requested partition, the first one that has nodes, is in the job's access list and
  // carries the flag is taken. An empty name ends the table, while a name starting with '\1' is
  // passed over.
  for (int I = 1; P == nullptr && I < KMAX_PAR; I++) {
    kpar_t *C = &KPar[I];
    if (C->Name[0] == '\0')
      break;
    if (C->Name[0] == '\1' || C->ConfigNodes == 0)
      continue;
    if (bmisset(&J->PAL, C->Index) == FALSE) {
      KLOG(9, fSTRUCT, klDEBUG, "job %s not allowed to run in partition %s (allowed %s)\n",
           J->Name, C->Name, PALText);
      continue;
    }
    if (bmisset(&C->Flags, kpfUseTTC) == TRUE)
      P = C;
  }
  if (P == nullptr) {
    KLOG(9, fSTRUCT, klDEBUG,
         "job %s does not have a partition which supports TTC processing, ignoring TTC\n",
         J->Name);
    // With the total at 0, a later call returns at the first test and does not search the
    // partitions again.
    J->TotalTaskCount = 0;
    return FAILURE;
  }
  if (bmisset(&P->Flags, kpfUseTTC) == FALSE) {
    KLOG(9, fSTRUCT, klDEBUG, "job %s does not process TTC for requested partition %s\n",
         J->Name, P->Name);
    return FAILURE;
  }
  if (RQ == nullptr)
    return FAILURE;

  J->Request.TC = 1;
  RQ->TaskCount = 1;
  RQ->DRes.Procs = J->TotalTaskCount;
  KLOG(9, fSTRUCT, klDEBUG, "job %s set dedicated resource procs to %d (based on partition %s)\n",
       J->Name, J->TotalTaskCount, P->Name);
  if (KNLCount(&RQ->NodeList) > 0)
    KNLTerminateAtIndex(&RQ->NodeList, 1);
  if (KNLCount(&J->NodeList) > 0)
    KNLTerminateAtIndex(&J->NodeList, 1);
  RQ->TaskRequestList[0] = 1;
  RQ->TaskRequestList[1] = 1;
  // Index 1 exists even in a map of size 1, because of the extra closing entry.
  if (J->TaskMap != nullptr && J->TaskMapSize >= 1)
    J->TaskMap[1] = -1;
  return SUCCESS;
}

// A negative RQIndex copies all requirements, otherwise only that one. DIndex counts separately,
// so with RQIndex 2 the source's third requirement lands in the destination's first slot.
int KJobTransferAllocation(kjob_t *Dst, kjob_t *Src, int RQIndex)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  knl_t Merged;
  int TC = 0, NC = 0, DIndex = 0;
  for (int S = 0; S < KMAX_REQ_PER_JOB && Src->Req[S] != nullptr; S++) {
    if (RQIndex >= 0 && S != RQIndex)
      continue;
    const kreq_t *SRQ = Src->Req[S];
    kreq_t *DRQ = Dst->Req[DIndex];
    if (DRQ == nullptr) {
      if (KReqCreate(Dst, &DRQ) == FAILURE)
        break;
      DRQ->Index = DIndex;
    }
    KLOG(3, fSTRUCT, klTRACE1, "transferring req allocation from job %s to job %s\n", Src->Name,
         Dst->Name);
    DRQ->NodeList.Copy(SRQ->NodeList);
    DRQ->TaskRequestList[0] = SRQ->TaskRequestList[0];
    DRQ->TaskRequestList[1] = SRQ->TaskRequestList[1];
    DRQ->TaskCount = SRQ->TaskCount;
    DRQ->NodeCount = SRQ->NodeCount;
    // The union is built in a list of its own and copied over Dst's at the end, so nodes Dst held
    // before do not survive.
    KNLMerge(&Merged, &Merged, &SRQ->NodeList, nullptr, nullptr);
    TC += SRQ->TaskCount;
    NC += SRQ->NodeCount;
    DIndex++;
  }
  Dst->Request.TC = TC;
  Dst->Request.NC = NC;
  Dst->NodeList.Copy(Merged);
  return SUCCESS;
}

// Appends to String without clearing it. The counts are per task, not multiplied by the task
// count, and a resource wanted by two requirements is listed twice.
int KJobGetGResString(const kjob_t *J, std::string &String)
{
  if (J == nullptr)
    return FAILURE;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const ksnl_t &G = J->Req[R]->DRes.GenericRes;
    if (G.IsEmpty())
      continue;
    for (int I = 1; __TaskGResNamed(I); I++) {
      const int N = G.GetIndexCount(I);
      if (N == 0)
        continue;
      if (!String.empty())
        String += ',';
      String += KGRes.Name[I];
      String += ':';
      String += std::to_string(N);
    }
  }
  return SUCCESS;
}

// Gives totals for the whole job, one entry per resource. At 2 per task, with 3 tasks on one node
// and 1 on another, it adds 6 and 2 and prints 8. Without allocated nodes the requirement's task
// count is the factor.
void kjob_t::GResToString(std::string &String) const
{
  String.clear();
  kcres_t Total;
  const bool HaveAlloc = KNLCount(&NodeList) > 0;
  for (int R = 0; R < KMAX_REQ_PER_JOB && Req[R] != nullptr; R++) {
    const kreq_t *RQ = Req[R];
    if (RQ->DRes.GenericRes.IsEmpty())
      continue;
    if (!HaveAlloc) {
      kcres_t Part;
      KCResCopy(&Part, &RQ->DRes);
      KCResTimes(&Part, RQ->TaskCount);
      KCResPlus(&Total, &Part);
      continue;
    }
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == SUCCESS && N != nullptr; I++) {
      kcres_t Part;
      KCResCopy(&Part, &RQ->DRes);
      // The adjustment depends on the node, so each node gets a fresh copy of the per-task
      // resources, adjusted before it is multiplied by the tasks there.
      if (NewTaskDefinition == TRUE)
        KCResAdjustForNUMA(&Part, &RQ->DRes, N, RQ);
      KCResTimes(&Part, TC);
      KCResPlus(&Total, &Part);
    }
  }
  for (int I = 1; __TaskGResNamed(I); I++) {
    const int N = Total.GenericRes.GetIndexCount(I);
    if (N == 0)
      continue;
    if (!String.empty())
      String += ',';
    String += KGRes.Name[I];
    String += ':';
    String += std::to_string(N);
  }
}

kbool_t kjob_t::NeedsOSProvision() const
{
  for (int R = 0; R < KMAX_REQ_PER_JOB && Req[R] != nullptr; R++) {
    const kreq_t *RQ = Req[R];
    if (RQ->DRes.Procs == 0)
      continue;
    int OS = 0;
    KReqGetReqOpsys(this, RQ, &OS);
    if (OS != 0 && KUNLNeedsOSProvision(OS, false, RQ->NodeList, nullptr))
      return TRUE;
  }
  return FALSE;
}

int KJobUpdateNUMANodeStatus(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->NewTaskDefinition != TRUE)
    return SUCCESS;
  knode_t *N = nullptr;
  int TC = 0;
  // Only nodes that hold at least one task are switched to the single-job policy; nothing here
  // switches them back.
  for (int I = 0; KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == SUCCESS && N != nullptr; I++) {
    if (TC >= 1)
      N->EffNAPolicy = knacSingleJob;
  }
  return SUCCESS;
}
