// Job geometry and task lists (include/KJobGeometry.h).
#include "KJobGeometry.h"

#include <cstring>
#include <string>
#include <vector>

#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeDir.h"
#include "KJobReq.h"
#include "KReq.h"
#include "KReq.h"
#include "KJobNodeMeasure.h"
#include "KSMP.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KMAX_GEOMETRY_SHAPES 32 // distinct task counts per node a geometry may name

// One node shape of a geometry: tasks per node and how many nodes have it.
struct __shape_t {
  int TPN;
  int Nodes;
};

// The number of non-empty comma-separated items of Group.
static int __CountIDs(const std::string &Group)
{
  int N = 0;
  size_t Start = 0;
  while (Start <= Group.size()) {
    size_t End = Group.find(',', Start);
    if (End == std::string::npos)
      End = Group.size();
    if (End > Start)
      N++;
    Start = End + 1;
  }
  return N;
}

// The shapes of the text between the braces, in order of first appearance. FAILURE when there
// is none; *TooMany set when there are more than KMAX_GEOMETRY_SHAPES.
static int __Shapes(const std::string &Inner, std::vector<__shape_t> &Shapes, bool *TooMany)
{
  *TooMany = false;
  size_t Pos = 0;
  while (Pos < Inner.size()) {
    size_t B = Inner.find_first_not_of("() ", Pos);
    if (B == std::string::npos)
      break;
    size_t E = Inner.find_first_of("() ", B);
    if (E == std::string::npos)
      E = Inner.size();
    int TPN = __CountIDs(Inner.substr(B, E - B));
    Pos = E;
    if (TPN == 0)
      continue;
    bool Known = false;
    for (__shape_t &S : Shapes) {
      if (S.TPN == TPN) {
        S.Nodes++;
        Known = true;
        break;
      }
    }
    if (Known)
      continue;
    if (Shapes.size() >= KMAX_GEOMETRY_SHAPES) {
      *TooMany = true;
      return FAILURE;
    }
    Shapes.push_back({TPN, 1});
  }
  return Shapes.empty() ? FAILURE : SUCCESS;
}

int KJobParseLLGeometry(kjob_t *J, const char *Geo)
{
  if (J == nullptr || Geo == nullptr)
    return FAILURE;
  const char *Open = strchr(Geo, '{');
  if (Open == nullptr)
    return FAILURE;
  const char *Close = strchr(Open + 1, '}');
  std::string Inner = (Close != nullptr) ? std::string(Open + 1, static_cast<size_t>(Close - Open - 1))
                                         : std::string(Open + 1);
  std::vector<__shape_t> Shapes;
  bool TooMany = false;
  if (__Shapes(Inner, Shapes, &TooMany) == FAILURE) {
    if (TooMany) {
      KLOG(0, fSTRUCT, klALERT, "job '%s' requests too many geometries\n", J->Name);
      KJobSetHold(J, khBatch, KMAX_TIME, khrSystemLimits, "unsupported geometry request");
    }
    return FAILURE;
  }

  if (J->Req[0] == nullptr && KReqCreate(J, nullptr) == FAILURE)
    return FAILURE;
  // Every requirement needed exists before the counts change; new ones take the first's
  // resource manager and processors.
  for (size_t K = 1; K < Shapes.size(); K++) {
    if (J->Req[K] != nullptr)
      continue;
    kreq_t *RQ = nullptr;
    if (KReqCreate(J, &RQ) == FAILURE)
      return FAILURE;
    RQ->RMIndex = J->Req[0]->RMIndex;
    RQ->DRes.Procs = J->Req[0]->DRes.Procs;
  }

  J->Request.TC = 0;
  J->Request.NC = 0;
  for (size_t K = 0; K < Shapes.size(); K++) {
    kreq_t *RQ = J->Req[K];
    int TC = Shapes[K].TPN * Shapes[K].Nodes;
    RQ->TaskCount = TC;
    RQ->TaskRequestList[0] = TC;
    RQ->TaskRequestList[1] = TC;
    RQ->NodeCount = Shapes[K].Nodes;
    RQ->TasksPerNode = Shapes[K].TPN;
    J->Request.TC += TC;
    J->Request.NC += Shapes[K].Nodes;
  }
  bmset(&J->IFlags, kjifExactTPN);
  J->DistPolicy = ktdArbGeo;
  J->SpecDistPolicy = ktdArbGeo;
  return SUCCESS;
}

int KJobParseGeometry(kjob_t *J, const char *Geo, kbool_t Template, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || Geo == nullptr)
    return FAILURE;

  if (KJobParseLLGeometry(J, Geo) == FAILURE) {
    if (bmisset(&J->Hold, khBatch) == TRUE && strchr(Geo, '{') != nullptr)
      return FAILURE; // held for too many shapes: no other form applies
    TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr);
    std::string Err;
    if (TA == nullptr || TA->ParseGeometry(J, Geo, Template == TRUE, Err) == FAILURE) {
      if (Err.empty())
        Err = "cannot parse geometry '" + std::string(Geo) + "'";
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
      KMBAdd(&J->MessageBuffer, Err.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
      return FAILURE;
    }
  }
  if (J->Geometry == nullptr || strcmp(J->Geometry, Geo) != 0)
    KUStrDup(&J->Geometry, Geo);
  return SUCCESS;
}

// TRUE when the next requirement's list lets requirement RQ take node X: RQ takes nodes until
// the next requirement's own list begins; with that list still empty, until RQ has its task
// count; and processor-less requirements never take compute nodes.
static bool __Takes(const kreq_t *RQ, const kreq_t *Next, const knode_t *X, int Taken)
{
  if (Next == nullptr)
    return true;
  if (KNLIsEmpty(&Next->NodeList) == TRUE)
    return Taken < RQ->TaskCount;
  if (KNLReturnNodeAtIndex(&Next->NodeList, 0) == X)
    return false;
  return RQ->DRes.Procs != 0 || X->CRes.Procs == 0;
}

int KJobPopulateReqNodeLists(kjob_t *J, kbool_t *TCHasChanged)
{
  if (TCHasChanged != nullptr)
    *TCHasChanged = FALSE;
  if (J == nullptr)
    return FAILURE;

  int C = 0; // cursor into the job's node list
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    const kreq_t *Next = (R + 1 < KMAX_REQ_PER_JOB) ? J->Req.Get(R + 1) : nullptr;
    knode_t *First = KNLReturnNodeAtIndex(&RQ->NodeList, 0);
    if (First != nullptr && First != KNLReturnNodeAtIndex(&J->NodeList, C))
      continue;

    int Tasks = 0, Nodes = 0;
    for (;; C++) {
      knode_t *X = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&J->NodeList, C, &X, &TC) == FAILURE)
        break;
      if (TC <= 0)
        continue;
      if (!__Takes(RQ, Next, X, Tasks))
        break;
      KNLSetNodeAtIndex(&RQ->NodeList, Nodes, X);
      KNLSetTCAtIndex(&RQ->NodeList, Nodes, TC);
      Nodes++;
      Tasks += TC;
      if (X == KSched.GN)
        J->FloatingNodeCount = 1;
    }
    KNLTerminateAtIndex(&RQ->NodeList, Nodes);

    if (Tasks != RQ->TaskCount && bmisset(&J->IFlags, kjifPBSNCPUSSpecified) == FALSE) {
      RQ->TaskCount = Tasks;
      RQ->TaskRequestList[0] = Tasks;
      if (TCHasChanged != nullptr)
        *TCHasChanged = TRUE;
    }
    if (Nodes != RQ->NodeCount) {
      RQ->NodeCount = Nodes;
      if (TCHasChanged != nullptr)
        *TCHasChanged = TRUE;
    }
  }
  return SUCCESS;
}

// Appends the tasks of processor-less requirement RQ to TL at *Pos (never past Max entries).
static void __AddLocalTasks(const kreq_t *RQ, int *TL, int *Pos, int Max)
{
  for (int I = 0;; I++) {
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == FAILURE)
      return;
    for (int T = 0; T < TC && *Pos < Max; T++)
      TL[(*Pos)++] = N->Index;
  }
}

int KJobGetLocalTL(const kjob_t *J, kbool_t PreserveOrder, int *TL, int TLSize)
{
  if (J == nullptr || TL == nullptr || TLSize < 1)
    return FAILURE;
  if (PreserveOrder == TRUE && TLSize > KSched.JobMaxTaskCount)
    return FAILURE;

  const int Max = TLSize - 1;
  int Pos = 0;
  if (PreserveOrder == FALSE) {
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      if (J->Req[R]->DRes.Procs == 0)
        __AddLocalTasks(J->Req[R], TL, &Pos, Max);
    TL[Pos] = -1;
    return SUCCESS;
  }

  std::vector<int> Old;
  for (int I = 0; I < TLSize && TL[I] != -1; I++)
    Old.push_back(TL[I]);

  int R = 0;
  for (; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr && J->Req[R]->DRes.Procs == 0; R++)
    __AddLocalTasks(J->Req[R], TL, &Pos, Max);
  for (int Index : Old) {
    const knode_t *N = KNodeDirGet(Index);
    if ((N == nullptr || N->CRes.Procs != 0) && Pos < Max)
      TL[Pos++] = Index;
  }
  for (; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    if (J->Req[R]->DRes.Procs == 0)
      __AddLocalTasks(J->Req[R], TL, &Pos, Max);
  TL[Pos] = -1;
  return SUCCESS;
}

// The name of feature Index, "" when it has none.
static const char *__GeometryFeatureName(int Index)
{
  if (Index <= 0 || static_cast<size_t>(Index) >= KFeatures.size())
    return "";
  return KFeatures[static_cast<size_t>(Index)].c_str();
}

int KJobPTransform(kjob_t *J, const kpar_t *P, int SIndex, kbool_t TransformNew)
{
  if (J == nullptr || P == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  if (bmisset(&P->Flags, kpfSharedMem) == TRUE &&
      (KPar[0].NodeSetPriorityType != krspMinLoss || KJobWantsSharedMem(J) == FALSE))
    return SUCCESS;

  ksmpnode_t *S = nullptr;
  if (SIndex > 0) {
    S = KSMPNodeFindByFeature(SIndex);
    if (S == nullptr) {
      KLOGEVENT(KWM_CANNOT_FIND_SMP_NODE_BY_FEATURE, __GeometryFeatureName(SIndex));
      return FAILURE;
    }
  } else {
    S = KSMPNodeFindByPartition(P->Index);
    if (S == nullptr) {
      KLOGEVENT(KWM_CANNOT_FIND_SMP_NODE_IN_PARTITION, P->Name);
      return FAILURE;
    }
  }

  int Sum = 0;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    if (TransformNew == TRUE) {
      RQ->OldReqTC = RQ->TaskCount;
      KNodeAccessPolicyEnum NAP = knacNONE;
      KJobGetNAPolicy(J, RQ, P, S->N, &NAP);
      if (NAP == knacSingleJob)
        RQ->TaskCount = KReqGetNBCount(J, RQ, S->N);
    } else {
      RQ->TaskCount = RQ->OldReqTC;
    }
    // Every requirement counts, converted or not: the job keeps its real task count.
    Sum += RQ->TaskCount;
  }
  J->Request.TC = Sum;
  return SUCCESS;
}
