// Reshaping a job into its alternative shapes or generic-resource type members.
#include "KJobTransformer.h"

#include <strings.h>

#include <cstring>

#include "KJobUpdate.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Registry indices below this bound may be read: the configured table size, never past the
// entries the registry holds.
static int __KJXGResBound()
{
  const int Bound = KSched.M[kxoxGRes];
  return (Bound < KGRes.Size) ? Bound : KGRes.Size;
}

// Whether registry index G is in use: within the bound and named. The registry ends at its
// first unnamed entry.
static bool __KJXGResNamed(int G)
{
  return G >= 1 && G < __KJXGResBound() && KGRes.Name != nullptr && KGRes.Name[G] != nullptr &&
         KGRes.Name[G][0] != '\0';
}

static const char *__KJXGResType(int G)
{
  return (KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr) ? KGRes.GRes[G]->Type : "";
}

// A type resource is named after its own type (names and types compare case-sensitively).
static bool __KJXIsTypeResource(int G)
{
  return strcmp(KGRes.Name[G], __KJXGResType(G)) == 0;
}

// A member of the type resource T: another resource of type T whose name is not T's name in
// any case.
static bool __KJXIsMember(int G, int T)
{
  return strcmp(__KJXGResType(G), KGRes.Name[T]) == 0 &&
         strcasecmp(KGRes.Name[G], KGRes.Name[T]) != 0;
}

// The first type resource, in requirement order, that a requirement asks at least one of;
// -1 when none does.
static int __JobRequestsGResType(const kjob_t &J)
{
  for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
    const ksnl_t &GRes = J.Req[I]->DRes.GenericRes;
    if (GRes.IsEmpty())
      continue;
    for (int G = 1; __KJXGResNamed(G); G++) {
      if (GRes.GetIndexCount(G) > 0 && __KJXIsTypeResource(G))
        return G;
    }
  }
  return -1;
}

kjobtransformer_t::kjobtransformer_t(const kjob_t &J)
{
  OrigWCLimit = J.SpecWCLimit[0];
  OrigRequestTC = J.Request.TC;
  GType = __JobRequestsGResType(J);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
    const kreq_t *RQ = J.Req[I];
    OrigTC[I] = RQ->TaskRequestList[0];
    OrigTaskCount[I] = RQ->TaskCount;
    if (!RQ->DRes.GenericRes.IsEmpty())
      OrigGRes[I].Copy(RQ->DRes.GenericRes);
  }
}

kjobtransformer_t::~kjobtransformer_t()
{
  for (ksnl_t &GRes : OrigGRes)
    GRes.Free();
}

int kjobtransformer_t::TransformJobForScheduling(kjob_t &J)
{
  Index++;
  return (GType > 0) ? __TransformGRes(J) : __TransformShape(J);
}

void kjobtransformer_t::UntransformJob(kjob_t &J)
{
  if (GType > 0) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
      if (!OrigGRes[I].IsEmpty())
        J.Req[I]->DRes.GenericRes.Copy(OrigGRes[I]);
    }
  } else {
    // The counts come back exactly as they were, also where a requirement's task count
    // differed from its minimum.
    J.SpecWCLimit[0] = OrigWCLimit;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
      J.Req[I]->TaskRequestList[0] = OrigTC[I];
      J.Req[I]->TaskCount = OrigTaskCount[I];
    }
    J.Request.TC = OrigRequestTC;
  }
  KJobUpdateResourceCache(&J, nullptr, 0, nullptr);
}

void kjobtransformer_t::TransformJobToBestShape(kjob_t &J)
{
  if (GType > 0) {
    if (!__KJXGResNamed(BestIndex) || !__KJXGResNamed(GType))
      return;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
      ksnl_t &GRes = J.Req[I]->DRes.GenericRes;
      const int Count = GRes.GetIndexCount(GType);
      if (Count > 0)
        GRes.SetCount(BestIndex, Count);
    }
    return;
  }
  if (BestIndex < 1 || BestIndex > KMAX_JOB_SHAPE)
    return;
  __ApplyShape(J, BestIndex);
}

// Makes shape Shape (1..KMAX_JOB_SHAPE) the active one and recomputes the processor count
// for it. A shape without a walltime of its own (0) keeps the active walltime: a job is
// never left without one.
void kjobtransformer_t::__ApplyShape(kjob_t &J, int Shape)
{
  if (J.SpecWCLimit[Shape] > 0)
    J.SpecWCLimit[0] = J.SpecWCLimit[Shape];
  long Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
    kreq_t *RQ = J.Req[I];
    RQ->TaskRequestList[0] = RQ->TaskRequestList[Shape];
    RQ->TaskCount = RQ->TaskRequestList[Shape];
    Sum += RQ->TaskCount;
  }
  J.Request.TC = (Sum > 0x7fffffffL) ? 0x7fffffff : static_cast<int>(Sum);
  KJobUpdateResourceCache(&J, nullptr, Shape, nullptr);
}

int kjobtransformer_t::__TransformShape(kjob_t &J)
{
  if (Index < 1 || Index > KMAX_JOB_SHAPE || J.Req[0] == nullptr)
    return FAILURE;
  // A job that holds no resources has exactly one shape, whatever its task list says.
  if (bmisset(&J.Flags, kjfNoResources) == TRUE) {
    if (Index > 1)
      return FAILURE;
  } else if (J.Req[0]->TaskRequestList[Index] <= 0) {
    return FAILURE;
  }
  __ApplyShape(J, Index);
  return SUCCESS;
}

int kjobtransformer_t::__TransformGRes(kjob_t &J)
{
  UntransformJob(J);
  // Among the members the first that fits wins: once the caller kept one, the walk ends.
  if (BestIndex > 0)
    return FAILURE;
  bool Found = false;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++) {
    ksnl_t &GRes = J.Req[I]->DRes.GenericRes;
    const int Count = GRes.GetIndexCount(GType);
    if (Count <= 0)
      continue;
    if (!Found) {
      int G = (Index > 1) ? Index : 1;
      while (__KJXGResNamed(G) && !__KJXIsMember(G, GType))
        G++;
      if (!__KJXGResNamed(G))
        return FAILURE;
      Index = G;
      Found = true;
    }
    GRes.SetCount(Index, Count);
  }
  return Found ? SUCCESS : FAILURE;
}
