// Requirement records: creation into a job and destruction (include/KReq.h).
#include "KReq.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "KCRes.h"
#include "KJobPar.h"
#include "KJobUpdate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KGMetric.h"
#include "KNodeOC.h"
#include "KNodeXLoad.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "TopoAwareExplicitGeo.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Manages the life of requirement records: creating them in a job's slot list, copying, removing
// and destroying them, and answering questions about their processors, node boards and operating
// system. A job's Req list is null-terminated and without gaps, and a record's Index equals its
// slot; KReqCreate and KReqRemoveFromJob keep both rules. KReqCreateCopy builds on KReqCreate and
// KReqDuplicate and undoes the creation when copying fails. Usage and load records are optional
// and are made on demand by KReqInitUsage and KReqInitXLoad.
static kcres_t *__NewUsage()
{
  return new (std::nothrow) kcres_t{};
}

// Takes the first free slot of J. With a null J the record belongs to no job, and RQP is then the
// one way for the caller to reach it.
int KReqCreate(kjob_t *J, kreq_t **RQP)
{
  int Slot = 0;
  if (J != nullptr) {
    while (Slot < KMAX_REQ_PER_JOB && J->Req[Slot] != nullptr)
      Slot++;
    // The full list is refused before anything is allocated, so there is nothing to undo.
    if (Slot >= KMAX_REQ_PER_JOB) {
      KLOG(0, fSTRUCT, klERROR, "failed attempt to add req to job %s (rqindex = %d)\n", J->Name,
           KMAX_REQ_PER_JOB);
      return FAILURE;
    }
  }

  kreq_t *RQ = new (std::nothrow) kreq_t{};
  if (RQ == nullptr)
    return FAILURE;
  if (J != nullptr) {
    J->Req[Slot] = RQ;
    // Keeps the list terminated. For the last slot this writes index KMAX_REQ_PER_JOB, the same
    // end entry KReqRemoveFromJob clears.
    J->Req[Slot + 1] = nullptr;
    RQ->Index = Slot;
    bmset(&J->IFlags, kjifReqIsAllocated);
    KLOG(3, fSTRUCT, klTRACE1, "adding requirement at slot %d\n", Slot);
  }
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

// Adds the usage records that are missing and leaves present ones untouched, so a repeated call
// succeeds without losing data. Under kschedfMinimalJobSize it refuses.
int KReqInitUsage(kreq_t *RQ)
{
  if (RQ == nullptr || bmisset(&KSched.Flags, kschedfMinimalJobSize))
    return FAILURE;
  // A null here can mean "already present" or "allocation failed"; the test below tells them apart
  // by looking at the field in RQ.
  kcres_t *U = (RQ->URes != nullptr) ? nullptr : __NewUsage();
  kcres_t *L = (RQ->LURes != nullptr) ? nullptr : __NewUsage();
  kcres_t *M = (RQ->MURes != nullptr) ? nullptr : __NewUsage();
  if ((RQ->URes == nullptr && U == nullptr) || (RQ->LURes == nullptr && L == nullptr) ||
      (RQ->MURes == nullptr && M == nullptr)) {
    // All or nothing: a half-made set would look like a report that was never stored.
    delete U;
    delete L;
    delete M;
    return FAILURE;
  }
  if (U != nullptr)
    RQ->URes = U;
  if (L != nullptr)
    RQ->LURes = L;
  if (M != nullptr)
    RQ->MURes = M;
  return SUCCESS;
}

// Frees the record with what it owns and nulls the caller's pointer. It does not close the gap in
// a job's list, so a requirement that sits in a job goes through KReqRemoveFromJob instead;
// otherwise loops that stop at the first null would miss the later ones.
int KReqDestroy(kreq_t **RQP)
{
  if (RQP == nullptr || *RQP == nullptr)
    return SUCCESS;
  kreq_t *RQ = *RQP;

  if (RQ->SetList != nullptr) {
    // The names are freed before the array that holds their pointers.
    for (int I = 0; RQ->SetList[I] != nullptr; I++)
      KUFree(&RQ->SetList[I]);
    KUFree((char **)&RQ->SetList);
  }
  if (RQ->Pref != nullptr) {
    KULLFree(&RQ->Pref->Variables, nullptr);
    delete RQ->Pref;
    RQ->Pref = nullptr;
  }
  KReqOptReqFree(&RQ->OptReq);
  delete RQ->CRes;
  delete RQ->URes;
  delete RQ->LURes;
  delete RQ->MURes;
  KUFree(&RQ->ParentJobName);
  KUFree(&RQ->ReqJID);
  KXLoadDestroy(&RQ->XURes);
  delete RQ->TAGeometry;
  delete RQ;
  *RQP = nullptr;
  return SUCCESS;
}

// Copies at most KMAX_NODESET names, which leaves the last of the KMAX_NODESET + 1 entries for the
// terminator. An empty source leaves Dst's list as it was.
static int __CopySetList(kreq_t *Dst, const kreq_t *Src)
{
  if (Src->SetList == nullptr || Src->SetList[0] == nullptr)
    return SUCCESS;
  if (Dst->SetList == nullptr) {
    Dst->SetList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
    if (Dst->SetList == nullptr)
      return FAILURE;
  }
  for (int I = 0; I < KMAX_NODESET && Src->SetList[I] != nullptr; I++)
    if (KUStrDup(&Dst->SetList[I], Src->SetList[I]) == FAILURE)
      return FAILURE;
  return SUCCESS;
}

// Copies field by field into an existing record. Index and NodeList are left alone, and
// KReqCreateCopy deals with both. A failure returns midway with Dst partly filled, so the caller
// has to discard or refill it.
int KReqDuplicate(kreq_t *Dst, const kreq_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  // Needed for more than speed: the steps below clear and free parts of Dst before reading the
  // same parts of Src.
  if (Dst == Src)
    return SUCCESS;
  if (KUStrDup(&Dst->ReqJID, Src->ReqJID) == FAILURE)
    return FAILURE;
  for (int I = 0; I < KMAX_REQNR; I++) {
    Dst->ReqNR[I] = Src->ReqNR[I];
    Dst->ReqNRC[I] = Src->ReqNRC[I];
  }
  bmcopy(&Dst->ReqFBM, &Src->ReqFBM);
  bmcopy(&Dst->SpecFBM, &Src->SpecFBM);
  if (Src->Pref != nullptr) {
    if (Dst->Pref == nullptr && (Dst->Pref = new (std::nothrow) kpref_t{}) == nullptr)
      return FAILURE;
    bmcopy(&Dst->Pref->FeatureBM, &Src->Pref->FeatureBM);
    if (Src->Pref->Variables != nullptr) {
      KULLFree(&Dst->Pref->Variables, nullptr);
      if (KULLDup(&Dst->Pref->Variables, Src->Pref->Variables) == FAILURE)
        return FAILURE;
    }
  }
  Dst->VMUsagePolicy = Src->VMUsagePolicy;
  Dst->ReqFMode = Src->ReqFMode;
  if (Src->NAllocPolicy != knalNONE)
    Dst->NAllocPolicy = Src->NAllocPolicy;
  Dst->Opsys = Src->Opsys;
  Dst->Arch = Src->Arch;
  Dst->PtIndex = Src->PtIndex;
  Dst->CGRes.Clear();
  Dst->AGRes.Clear();
  Dst->DRes.GenericRes.Clear();
  KCResCopy(&Dst->DRes, &Src->DRes);
  // No record is made here, so a destination without MURes stays without one.
  if (Dst->MURes != nullptr && Src->MURes != nullptr)
    KCResCopy(Dst->MURes, Src->MURes);
  Dst->RMWTime = Src->RMWTime;
  for (int I = 0; I < KMAX_TASKREQLIST; I++)
    Dst->TaskRequestList[I] = Src->TaskRequestList[I];
  Dst->NodeCount = Src->NodeCount;
  Dst->TaskCount = Src->TaskCount;
  Dst->TasksPerNode = Src->TasksPerNode;
  Dst->MinProcSpeed = Src->MinProcSpeed;
  Dst->NAccessPolicy = Src->NAccessPolicy;
  Dst->RMIndex = Src->RMIndex;
  Dst->State = Src->State;
  Dst->EState = Src->EState;
  Dst->SetSelection = Src->SetSelection;
  Dst->SetType = Src->SetType;
  if (__CopySetList(Dst, Src) == FAILURE)
    return FAILURE;
  Dst->ReqAttr = Src->ReqAttr;
  if (Src->TAGeometry != nullptr) {
    // The copy is taken before the old geometry is deleted; a source without one leaves Dst's in
    // place.
    TopoAwareExplicitGeo *G = Src->TAGeometry->Copy();
    delete Dst->TAGeometry;
    Dst->TAGeometry = G;
  }
  return SUCCESS;
}

// Overwrites Dst from index 0 and ends it after the last copied node: three source nodes fill 0 to
// 2 and the end goes to 3. An empty source clears Dst.
static int __CopyNodeList(knl_t *Dst, const knl_t *Src)
{
  knode_t *N = nullptr;
  int TC = 0, I = 0;
  for (; KNLGetValAtIndex(Src, I, &N, &TC) == SUCCESS; I++)
    if (KNLSetNodeAtIndex(Dst, I, N) == FAILURE || KNLSetTCAtIndex(Dst, I, TC) == FAILURE)
      return FAILURE;
  if (I == 0) {
    KNLClear(Dst);
    return SUCCESS;
  }
  return KNLTerminateAtIndex(Dst, I);
}

int KReqCreateCopy(kjob_t *J, kreq_t **RQP, const kreq_t *Src)
{
  kreq_t *RQ = nullptr;
  if (Src == nullptr || KReqCreate(J, &RQ) == FAILURE)
    return FAILURE;
  // The copy keeps its own slot: copying Src's Index would make two requirements claim one.
  int Slot = RQ->Index;
  if (KReqDuplicate(RQ, Src) == FAILURE || __CopyNodeList(&RQ->NodeList, &Src->NodeList) == FAILURE) {
    // A job already lists the half-filled record, so it has to leave through the list; one without
    // a job is just destroyed.
    if (J != nullptr)
      KReqRemoveFromJob(J, Slot);
    else
      KReqDestroy(&RQ);
    return FAILURE;
  }
  RQ->Index = Slot;
  if (Src->NAllocPolicy != knalNONE)
    RQ->NAllocPolicy = Src->NAllocPolicy;
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

// Closes the gap by moving later requirements down one slot and renumbering them. Removing 1 from
// slots 0, 1, 2 puts the old 2 in slot 1 with Index 1, so slot numbers remembered elsewhere go
// stale.
int KReqRemoveFromJob(kjob_t *J, int Index)
{
  if (J == nullptr || Index < 0 || Index >= KMAX_REQ_PER_JOB || J->Req[Index] == nullptr)
    return FAILURE;
  KReqDestroy(J->Req.Slot(Index));
  for (int I = Index; I < KMAX_REQ_PER_JOB; I++)
    J->Req[I] = J->Req[I + 1];
  J->Req[KMAX_REQ_PER_JOB] = nullptr;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    J->Req[I]->Index = I;
  return SUCCESS;
}

// Compares just the dedicated resources and the required features. A null on either side gives
// FALSE, even when both are null.
kbool_t KReqCmp(const kreq_t *RQ1, const kreq_t *RQ2)
{
  if (RQ1 == nullptr || RQ2 == nullptr)
    return FALSE;
  return (KCResCmp(&RQ1->DRes, &RQ2->DRes) && bmcompare(&RQ1->ReqFBM, &RQ2->ReqFBM) == 0) ? TRUE
                                                                                          : FALSE;
}

// Takes the larger of the memory and processor shares and rounds it up. With 64 memory and 32
// processors on the node, ReqMem 160 gives 2.5 and 40 processors in total give 1.25, so the result
// is 3.
int KReqGetNBCount(const kjob_t *J, const kreq_t *RQ, const knode_t *N)
{
  if (J == nullptr || RQ == nullptr || N == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return 0;
  }
  // A node reporting no memory or processors counts as 1, which keeps the divisions below defined.
  double Mem = (N->CRes.Mem > 0) ? N->CRes.Mem : 1;
  double Procs = (N->CRes.Procs > 0) ? N->CRes.Procs : 1;
  double MemShare = static_cast<double>(RQ->ReqMem) / Mem;
  double ProcShare = static_cast<double>(RQ->DRes.Procs) * RQ->TaskCount / Procs;
  int Boards = static_cast<int>(std::ceil((MemShare > ProcShare) ? MemShare : ProcShare));
  KLOG(7, fSCHED, klTRACE3,
       "%d nodeboards needed for job %s:%d (cpus=%d mem=%d) using node %s (cprocs=%d cmem=%d)\n",
       Boards, J->Name, RQ->Index, RQ->DRes.Procs * RQ->TaskCount, RQ->ReqMem, N->Name,
       N->CRes.Procs, N->CRes.Mem);
  return Boards;
}

int KReqOptReqFree(koptreq_t **OP)
{
  if (OP == nullptr || *OP == nullptr)
    return SUCCESS;
  KULLFree(&(*OP)->GMReq, KUFree);
  delete *OP;
  *OP = nullptr;
  return SUCCESS;
}

// The link payloads are null-terminated arrays of strings, so names and arrays are freed first and
// KULLFree then gets no destructor for the links.
int KReqFreeNestedNodeSet(kln_t **LP)
{
  if (LP == nullptr)
    return SUCCESS;
  for (kln_t *L = *LP; L != nullptr; L = L->Next) {
    char **Names = static_cast<char **>(L->Ptr);
    if (Names == nullptr)
      continue;
    for (int I = 0; Names[I] != nullptr; I++)
      KUFree(&Names[I]);
    KUFree(reinterpret_cast<char **>(&L->Ptr));
  }
  KULLFree(LP, nullptr);
  return SUCCESS;
}

// Procs of -1 means whole nodes: the processors of the listed nodes are added up. Otherwise 4
// processors for 3 tasks give 12.
int kreq_t::GetDedicatedProcCount() const
{
  if (KReqIsGlobalOnly(this) == TRUE)
    return 0;
  // Summed in 64 bits: a count past INT_MAX reads as INT_MAX, never as a wrapped number.
  int64_t Sum = 0;
  if (DRes.Procs != -1) {
    Sum = static_cast<int64_t>(DRes.Procs) * TaskCount;
  } else {
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&NodeList, I, &N) == SUCCESS && Sum <= INT_MAX; I++)
      Sum += KNodeGetBaseValue(N, krlProc);
  }
  return (Sum > INT_MAX) ? INT_MAX : static_cast<int>(Sum);
}

// A failed count reads as 0, the same as a requirement without processors.
int KReqGetPC(const kjob_t *J, const kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return 0;
  int PC = 0;
  // With an out value the cache count writes nothing into the job.
  if (KJobUpdateResourceCache(const_cast<kjob_t *>(J), RQ, 0, &PC) == FAILURE)
    return 0;
  return PC;
}

// The record is attached after its metrics exist, so RQ does not point to a half-built one.
int KReqInitXLoad(kreq_t *RQ)
{
  if (RQ == nullptr)
    return FAILURE;
  if (RQ->XURes != nullptr)
    return SUCCESS;
  kxload_t *X = new (std::nothrow) kxload_t{};
  if (X == nullptr)
    return FAILURE;
  if (KGMetricCreate(&X->GMetric) == FAILURE) {
    KXLoadDestroy(&X);
    return FAILURE;
  }
  RQ->XURes = X;
  return SUCCESS;
}

// TRUE with *OS when RQ names an operating system other than "[ANY]".
static bool __KReqOSOf(const kreq_t *RQ, int *OS)
{
  // The range test also guards the index into KAList.
  if (RQ == nullptr || RQ->Opsys <= 0 || RQ->Opsys >= KMAX_ATTR)
    return false;
  if (strcmp(KAList[keOpsys][RQ->Opsys], "[ANY]") == 0)
    return false;
  *OS = RQ->Opsys;
  return true;
}

static const kreq_t *__KReqFirstOf(const kjob_t *J)
{
  return (J != nullptr) ? J->Req[0] : nullptr;
}

// Searches from specific to general: RQ itself, the job's first requirement, the defaults of its
// class, those of the default class, then the default job. The first one naming a system wins, and
// *OS stays 0 on FAILURE.
int KReqGetReqOpsys(const kjob_t *J, const kreq_t *RQ, int *OS)
{
  if (OS != nullptr)
    *OS = 0;
  if (J == nullptr || RQ == nullptr || OS == nullptr)
    return FAILURE;
  if (__KReqOSOf(RQ, OS))
    return SUCCESS;
  if (RQ != J->Req[0] && __KReqOSOf(J->Req[0], OS))
    return SUCCESS;
  if (J->Credential.C != nullptr && __KReqOSOf(__KReqFirstOf(J->Credential.C->L.JobDefaults), OS))
    return SUCCESS;
  if (KSched.DefaultC != nullptr && __KReqOSOf(__KReqFirstOf(KSched.DefaultC->L.JobDefaults), OS))
    return SUCCESS;
  if (__KReqOSOf(__KReqFirstOf(KSched.DefaultJ), OS))
    return SUCCESS;
  return FAILURE;
}

static kreqallocfn_t __KReqAllocLocal = nullptr; // set at start-up; main thread

void KReqSetAllocateLocalRes(kreqallocfn_t Fn)
{
  __KReqAllocLocal = Fn;
}

// Without a registered function nothing is allocated, and the call just reports whether both
// arguments are present.
int KReqAllocateLocalRes(kjob_t *J, kreq_t *RQ)
{
  if (__KReqAllocLocal != nullptr)
    return __KReqAllocLocal(J, RQ);
  return (J == nullptr || RQ == nullptr) ? FAILURE : SUCCESS;
}
