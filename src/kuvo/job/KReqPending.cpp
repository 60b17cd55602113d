// Stand-ins of the requirement and placement subsystems (include/KReqPending.h).
#include "KReqPending.h"

#include <cmath>
#include <new>

#include "KCRes.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

std::vector<ksmpnode_t *> KSMPNodes;

// Building the aggregates from the nodes at each cluster update is still to come; callers
// create them.
ksmpnode_t *KSMPNodeCreate(const char *Name, int Feature, knode_t *N)
{
  if (Name == nullptr || Feature < -1 || N == nullptr)
    return nullptr;
  ksmpnode_t *S = new (std::nothrow) ksmpnode_t{};
  if (S == nullptr)
    return nullptr;
  S->Name = Name;
  S->Feature = Feature;
  KSMPNodes.push_back(S);
  return S;
}

ksmpnode_t *KSMPNodeFindByFeature(int Feature)
{
  for (ksmpnode_t *S : KSMPNodes)
    if (S->Feature == Feature)
      return S;
  return nullptr;
}

ksmpnode_t *KSMPNodeFindByPartition(int PIndex)
{
  if (PIndex < 0)
    return nullptr;
  for (ksmpnode_t *S : KSMPNodes)
    if (S->PtIndex == PIndex)
      return S;
  return nullptr;
}

void KSMPNodeDestroyAll()
{
  for (ksmpnode_t *S : KSMPNodes)
    delete S;
  KSMPNodes.clear();
}

kbool_t KReqCmp(const kreq_t *RQ1, const kreq_t *RQ2)
{
  if (RQ1 == nullptr || RQ2 == nullptr)
    return FALSE;
  return (KCResCmp(&RQ1->DRes, &RQ2->DRes) && bmcompare(&RQ1->ReqFBM, &RQ2->ReqFBM) == 0) ? TRUE
                                                                                          : FALSE;
}

int KReqGetNBCount(const kjob_t *J, const kreq_t *RQ, const knode_t *N)
{
  if (J == nullptr || RQ == nullptr || N == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return 0;
  }
  double Mem = (N->CRes.Mem > 0) ? N->CRes.Mem : 1;
  double Procs = (N->CRes.Procs > 0) ? N->CRes.Procs : 1;
  double MemShare = static_cast<double>(RQ->ReqMem) / Mem;
  double ProcShare = static_cast<double>(RQ->DRes.Procs) * RQ->TaskCount / Procs;
  int Boards = static_cast<int>(std::ceil((MemShare > ProcShare) ? MemShare : ProcShare));
  KLOG(3, fSCHED, klTRACE3,
       "%d nodeboards needed for job %s:%d (cpus=%d mem=%d) using node %s (cprocs=%d cmem=%d)\n",
       Boards, J->Name, RQ->Index, RQ->DRes.Procs * RQ->TaskCount, RQ->ReqMem, N->Name,
       N->CRes.Procs, N->CRes.Mem);
  return Boards;
}

// Node-level policies and the job's own default are still to come: the requirement's,
// the partition's or the scheduler's policy applies.
int KJobGetNAPolicy(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knode_t *,
                    KNodeAccessPolicyEnum *NAP)
{
  if (NAP != nullptr)
    *NAP = knacNONE;
  if (J == nullptr || NAP == nullptr)
    return FAILURE;
  if (RQ != nullptr && RQ->NAccessPolicy != knacNONE)
    *NAP = RQ->NAccessPolicy;
  else if (P != nullptr && P->NAccessPolicy != knacNONE)
    *NAP = P->NAccessPolicy;
  else
    *NAP = KSched.DefaultNAccessPolicy;
  return SUCCESS;
}
