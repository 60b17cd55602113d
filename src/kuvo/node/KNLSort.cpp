// Node lists ordered by node priority.
#include "KNode.h"

#include <cstdlib>
#include <vector>

#include "KLog.h"
#include "KNL.h"
#include "KSchedNodePriority.h"
#include "kuvo-global.h"

namespace {
// Scratch entries, kept between calls so the sort allocates once per table size. Main
// thread only: KNLSort is not re-entrant.
std::vector<knpri_t> NodePrio;
} // namespace

int __KSchedQSortLHPComp(const void *A, const void *B)
{
  // Comparing instead of subtracting keeps small differences: priorities 1.2 and 1.5 give -1,
  // where a difference cut to int would give 0.
  double X = static_cast<const knpri_t *>(A)->Prio, Y = static_cast<const knpri_t *>(B)->Prio;
  return (X > Y) - (X < Y);
}

int __KSchedQSortHLPComp(const void *A, const void *B) { return __KSchedQSortLHPComp(B, A); }

// Ranks the nodes in scratch entries, sorts those, and writes node and task count back together.
// An empty list is a FAILURE. Nodes with equal priority may come out in any order, because qsort
// is not stable.
int KNLSort(knl_t *NL, const kjob_t *J, long StartTime, KNodeAllocPolicyEnum Policy,
            const knprio_t *SpecP, bool SortLowToHigh)
{
  if (NL == nullptr)
    return FAILURE;
  if (Policy != knalNONE && Policy != knalMachinePrio && Policy != knalCustomPriority)
    return FAILURE;
  int Max = (KNodeTableSlots() > 0) ? KNodeTableSlots() : KNODE_TABLE_DEFAULT;
  if ((int)NodePrio.size() < Max + 1)
    NodePrio.resize((size_t)Max + 1);

  const kreq_t *RQ = (J != nullptr) ? J->Req[0] : nullptr;
  int C = 0;
  for (int I = 0, Count = KNLCount(NL); I < Count && C < Max; I++, C++) {
    knode_t *N = NL->Array[I].N;
    double P = 0.0;
    // The negated index makes the usual high-to-low order ascend by index: nodes 3, 1, 2 get -3,
    // -1, -2 and come out as 1, 2, 3.
    if (Policy == knalNONE)
      P = -(double)N->NodeIndex;
    else // ranked without the job's node preferences
      KSchedNodeGetPriority(N, J, RQ, SpecP, knmRequired, FALSE, &P, StartTime, nullptr);
    NodePrio[(size_t)C] = knpri_t{N, NL->Array[I].TC, P};
    KLOG(7, fSTRUCT, klTRACE3, "node '%s' priority '%f'\n", N->Name, P);
  }
  if (C == 0)
    return FAILURE;
  if (C > 1)
    qsort(NodePrio.data(), (size_t)C, sizeof(knpri_t),
          SortLowToHigh ? __KSchedQSortLHPComp : __KSchedQSortHLPComp);
  for (int I = 0; I < C; I++) {
    NL->Array[I].N = NodePrio[(size_t)I].N;
    NL->Array[I].TC = NodePrio[(size_t)I].TC;
  }
  // Entries beyond Max were never ranked, so the list is cut to the C entries that were.
  KNLTerminateAtIndex(NL, C);
  return SUCCESS;
}
