// Resource-vector operations that read a node: base amounts under overcommit and the
// widening of a per-task request to a node's NUMA layout. Main thread only.
#include <algorithm>
#include <climits>

#include "KCRes.h"
#include "KGRes.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KUBitmap.h"
#include "kuvo-global.h"
#include "kuvo.h"

int KCResGetBase(const knode_t *N, const kcres_t *CRes, kcres_t *BCRes)
{
  if (N == nullptr || CRes == nullptr || BCRes == nullptr)
    return FAILURE;
  if (KCResCopy(BCRes, CRes) == FAILURE)
    return FAILURE;
  const struct {
    KResLimitTypeEnum Kind;
    int kcres_t::*Field;
  } Kinds[] = {{krlProc, &kcres_t::Procs},
               {krlMem, &kcres_t::Mem},
               {krlSwap, &kcres_t::Swap},
               {krlDisk, &kcres_t::Disk}};
  for (const auto &K : Kinds)
    if (KSched.ResOvercommitSpecified[K.Kind])
      BCRes->*K.Field = KNodeGetBaseValue(N, K.Kind);
  return SUCCESS;
}

// Writes a NUMA layout count; nothing while the role has no registered slot.
static void __SetRole(ksnl_t *G, int Slot, int Count)
{
  if (Slot > 0)
    G->SetCount(Slot, Count);
}

static int __Role(const ksnl_t *G, int Slot)
{
  return (Slot > 0) ? G->GetIndexCount(Slot) : 0;
}

static int __Clip(long V)
{
  return (int)std::clamp<long>(V, INT_MIN, INT_MAX);
}

void KCResAdjustForNUMA(kcres_t *R, const kcres_t *OrigR, const knode_t *N, const kreq_t *RQ)
{
  if (R == nullptr || OrigR == nullptr || N == nullptr)
    return;
  // R may be OrigR itself: read the request from a copy.
  kcres_t O;
  KCResCopy(&O, OrigR);
  const kcres_t *C = &N->CRes;
  const int SI = KSched.SocketGResIndex, NI = KSched.NumaNodeGResIndex,
            CI = KSched.CoreGResIndex, TI = KSched.ThreadGResIndex;
  const bool UseCores = (RQ != nullptr) && bmisset(&RQ->Flags, krqfUseCores);

  // A whole node for a job that puts at most one task on it.
  if (RQ != nullptr && RQ->NAccessPolicy == knacSingleJob && RQ->TasksPerNode <= 1) {
    R->Mem = C->Mem;
    R->Procs = C->Procs;
    __SetRole(&R->GenericRes, TI, __Role(&C->GenericRes, TI));
    __SetRole(&R->GenericRes, CI, __Role(&C->GenericRes, CI));
    __SetRole(&R->GenericRes, NI, __Role(&C->GenericRes, NI));
    __SetRole(&R->GenericRes, SI, __Role(&C->GenericRes, SI));
    return;
  }

  ksnl_t X; // stays empty when the node or the request has no NUMA counts
  KSNLAdjustNUMAResources(&X, &O.GenericRes, N);
  const int S = __Role(&X, SI), M = __Role(&X, NI), T = __Role(&X, TI);

  R->Swap = O.Swap;
  R->Disk = O.Disk;

  const int NodeCores = __Role(&C->GenericRes, CI), NodeThreads = __Role(&C->GenericRes, TI);
  if (UseCores && NodeCores < NodeThreads) {
    // Hyperthreaded node: each requested core brings its sibling threads.
    if (T == 0)
      __SetRole(&R->GenericRes, CI, O.Procs);
    if (C->Procs < NodeThreads)
      R->Procs = std::max(T, O.Procs);
    else
      R->Procs = std::max(T, __Clip(2L * O.Procs));
  } else {
    R->Procs = std::max(T, O.Procs);
  }
  if (T == 0) {
    __SetRole(&R->GenericRes, TI, R->Procs);
    if (UseCores)
      __SetRole(&R->GenericRes, CI, O.Procs);
  }

  // Memory of whole sockets and NUMA nodes; a node reporting 0 of a level adds nothing.
  R->Mem = O.Mem;
  const int NodeSockets = __Role(&C->GenericRes, SI), NodeNUMA = __Role(&C->GenericRes, NI);
  if (S > 0 && NodeSockets > 0)
    R->Mem = std::max(R->Mem, __Clip((long)S * (C->Mem / NodeSockets)));
  if (M > 0 && NodeNUMA > 0)
    R->Mem = std::max(R->Mem, __Clip((long)(C->Mem / NodeNUMA) * M));

  const int E = std::max(O.GenericRes.GetDataSize(), X.GetDataSize());
  for (int G = 1; G < E; G++) {
    int Cnt = std::max(O.GenericRes.GetIndexCount(G), X.GetIndexCount(G));
    if (Cnt > 0)
      R->GenericRes.SetCount(G, Cnt);
  }
}
