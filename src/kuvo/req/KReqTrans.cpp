// The requirement transition record (include/KReqTrans.h).
#include "KReqTrans.h"

#include <cstring>

#include "KGMetric.h"
#include "KLog.h"
#include "KReqAttr.h"
#include "KReqXML.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The scheduler's store takes every record whole.
static bool __RQTStoreIsODBC()
{
  return KSched.MDB != nullptr && KSched.MDB->DBType == kdbODBC;
}

// Shared: a name that many requirements hold alike (a partition's), kept as the one shared
// text of that name (kctext_t::AssignShared).
static void __RQTText(const kjob_t *J, const kreq_t *RQ, KReqAttrEnum A, kctext_t &Dst, bool Shared = false)
{
  // A scratch text per thread, kept between calls: no allocation per rendered attribute.
  thread_local std::string Scratch;
  // Dst is written only when there is text; a failed or empty rendering leaves what it held
  // before.
  if (KReqAToString(J, RQ, A, Scratch) == SUCCESS && !Scratch.empty()) {
    if (Shared)
      Dst.AssignShared(Scratch.data(), Scratch.size());
    else
      Dst = Scratch;
  }
}

int KReqTransitionAllocate(ktransreq_t **RQP)
{
  // The caller owns the new record and hands it back through KReqTransitionFree. Plain new is
  // used, so lack of memory shows as an exception, not as FAILURE.
  if (RQP == nullptr)
    return FAILURE;
  *RQP = new ktransreq_t{};
  return SUCCESS;
}

int KReqTransitionFree(ktransreq_t **RQP)
{
  if (RQP == nullptr)
    return FAILURE;
  // Deleting a null record is harmless, and the pointer is cleared afterwards, so a second call on
  // the same variable does nothing.
  delete *RQP;
  *RQP = nullptr;
  return SUCCESS;
}

int KReqTransitionCopy(const ktransreq_t *S, ktransreq_t *D)
{
  if (S == nullptr || D == nullptr)
    return FAILURE;
  if (S != D)
    *D = *S; // every part is a value or copies deep
  return SUCCESS;
}

// The generic-metric usage of RQ by metric slot; slots without a record read unset.
static void __RQTCopyXURes(const kreq_t *RQ, std::vector<kgmetric_t> &Dst)
{
  Dst.clear();
  if (RQ->XURes == nullptr || RQ->XURes->GMetric == nullptr)
    return;
  // The slot count comes from the scheduler's limits, with 32 used while no limit is set. A
  // requirement without metrics has already returned with an empty vector, not a vector of unset
  // slots.
  const int Size = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
  Dst.resize(Size);
  for (int I = 0; I < Size; I++) {
    Dst[I] = kgmetric_t{};
    // The marker goes in before the lookup, so a slot with no record can be told from one whose
    // load is really 0.
    Dst[I].IntervalLoad = KGMETRIC_UNSET;
    if (const kgmetric_t *G = KGMetricSlot(RQ->XURes->GMetric, I); G != nullptr)
      Dst[I] = *G;
  }
}

// Fills RQT in two stages. The first takes what a limited record needs: identity, allocated nodes,
// partition, swap used and the minimum counts. The second takes the rest of the request and is
// reached when Limited is false or the store is ODBC. The texts are rendered by KReqAToString
// through __RQTText, the numbers copied directly.
int KReqToTransitionStruct(const kjob_t *J, const kreq_t *RQ, ktransreq_t *RQT, bool Limited)
{
  if (J == nullptr || RQ == nullptr || RQT == nullptr)
    return FAILURE;
  // strnlen bounds the read, so at most KMAX_NAME - 1 characters of the name are taken even if no
  // terminator comes earlier.
  RQT->JobID.assign(J->Name, strnlen(J->Name, KMAX_NAME - 1));
  RQT->Index = RQ->Index;
  // __RQTText does not touch its target when there is nothing to render, so the list is emptied
  // first; otherwise a reused record would still show nodes the requirement no longer holds.
  RQT->AllocNodeList.clear();
  __RQTText(J, RQ, krqaAllocNodeList, RQT->AllocNodeList);
  if (RQ->PtIndex > 0)
    __RQTText(J, RQ, krqaReqPartition, RQT->Partition, true);
  if (RQ->URes != nullptr)
    RQT->UtilSwap = RQ->URes->Swap;
  RQT->MinNodeCount = RQ->NodeCount;
  RQT->MinTaskCount = RQ->TaskRequestList[0];
  // A limited call leaves the fields below as they are in RQT.
  if (Limited && !__RQTStoreIsODBC())
    return SUCCESS;

  RQT->NodeAccessPolicy = RQ->NAccessPolicy;
  __RQTText(J, RQ, krqaPref, RQT->PreferredFeatures);
  __RQTText(J, RQ, krqaReqArch, RQT->RequestedArch);
  __RQTText(J, RQ, krqaReqOpsys, RQT->ReqOS);
  __RQTText(J, RQ, krqaNodeSet, RQT->ReqNodeSet);
  RQT->TaskCount = RQ->TaskCount;
  RQT->TaskCountPerNode = RQ->TasksPerNode;
  RQT->DiskPerTask = RQ->DRes.Disk;
  RQT->MemPerTask = RQ->DRes.Mem;
  RQT->ProcsPerTask = RQ->DRes.Procs;
  RQT->SwapPerTask = RQ->DRes.Swap;
  __RQTText(J, RQ, krqaReqNodeDisk, RQT->NodeDisk);
  __RQTText(J, RQ, krqaReqNodeFeature, RQT->NodeFeatures);
  __RQTText(J, RQ, krqaReqNodeMem, RQT->NodeMemory);
  __RQTText(J, RQ, krqaReqNodeSwap, RQT->NodeSwap);
  __RQTText(J, RQ, krqaReqNodeProc, RQT->NodeProcs);
  __RQTText(J, RQ, krqaGRes, RQT->GenericResources);
  __RQTText(J, RQ, krqaCGRes, RQT->ConfiguredGenericResources);
  // These two flags belong to the job, but __KReqTransitionAToString sees only the record and
  // needs them to decide on the "*" suffix.
  RQT->TasksSpecified = bmisset(&J->IFlags, kjifTasksSpecified);
  RQT->DProcsSpecified = bmisset(&J->IFlags, kjifDProcsSpecified);
  __RQTText(J, RQ, krqaReqTAPlacement, RQT->TAPlacement);
  __RQTText(J, RQ, krqaReqTAGeometry, RQT->TAGeometry);
  // The clock goes through its text form so the record holds only what the text keeps.
  RQT->CPUClock.Reset();
  const std::string Clock = RQ->CPUClock.ToString(false);
  if (!Clock.empty())
    RQT->CPUClock.FromString(Clock.c_str());
  // Dropped before the rebuild, so a requirement without rules, or a failure in any step below,
  // leaves no rules from an earlier fill.
  RQT->RequestedAttrs.Reset();
  if (!RQ->ReqAttr.empty()) {
    // KReqAttrToXML can only add its element under a parent, hence the temporary holder. The rules
    // element is detached from it before being handed to the record, because destroying the holder
    // would otherwise take the rules with it.
    kxml_t *Holder = nullptr;
    kxml_t *Rules = nullptr;
    if (KXMLCreateE(&Holder, "holder") == SUCCESS && KReqAttrToXML(Holder, &RQ->ReqAttr) == SUCCESS &&
        KXMLGetChild(Holder, "WorkloadProximityRules", nullptr, &Rules) == SUCCESS &&
        KXMLExtractE(Holder, Rules, &Rules) == SUCCESS)
      RQT->RequestedAttrs.Reset(Rules);
    KXMLDestroyE(&Holder);
  }
  __RQTCopyXURes(RQ, RQT->XURes);
  return SUCCESS;
}

static void __RQTNum(std::string &Out, int V, const char *Suffix = "")
{
  Out = std::to_string(V) + Suffix;
}

// Renders one attribute from the record alone, without the job or requirement. FAILURE means a
// null record only: an unset value or an attribute with no case gives SUCCESS and an empty Out, so
// callers must test the text as well.
int __KReqTransitionAToString(const ktransreq_t *RQT, KReqAttrEnum A, std::string &Out)
{
  Out.clear();
  if (RQT == nullptr)
    return FAILURE;
  switch (A) {
  case krqaAllocNodeList: Out = RQT->AllocNodeList; break;
  case krqaAllocPartition:
  case krqaReqPartition: Out = RQT->Partition; break;
  case krqaGRes: Out = RQT->GenericResources; break;
  case krqaCGRes: Out = RQT->ConfiguredGenericResources; break;
  case krqaIndex: __RQTNum(Out, RQT->Index); break;
  case krqaNodeAccess:
    // The policy indexes a name table, so values outside it, and knacNONE, give empty text.
    if (RQT->NodeAccessPolicy > knacNONE && RQT->NodeAccessPolicy < knacLAST)
      Out = KNAccessPolicy[RQT->NodeAccessPolicy];
    break;
  case krqaNodeSet: Out = RQT->ReqNodeSet; break;
  case krqaPref: Out = RQT->PreferredFeatures; break;
  case krqaReqArch: Out = RQT->RequestedArch; break;
  case krqaReqOpsys: Out = RQT->ReqOS; break;
  case krqaReqNodeDisk: Out = RQT->NodeDisk; break;
  case krqaReqNodeFeature: Out = RQT->NodeFeatures; break;
  case krqaReqNodeMem: Out = RQT->NodeMemory; break;
  case krqaReqNodeProc: Out = RQT->NodeProcs; break;
  case krqaReqNodeSwap: Out = RQT->NodeSwap; break;
  case krqaReqDiskPerTask: if (RQT->DiskPerTask > 0) __RQTNum(Out, RQT->DiskPerTask); break;
  case krqaReqMemPerTask: if (RQT->MemPerTask > 0) __RQTNum(Out, RQT->MemPerTask); break;
  case krqaReqSwapPerTask: if (RQT->SwapPerTask > 0) __RQTNum(Out, RQT->SwapPerTask); break;
  case krqaReqProcPerTask:
    // A stated processor count is marked with "*": 2 prints as "2*" when specified and as "2"
    // otherwise. A specified 0 still prints, as "0*", while an unspecified 0 gives no text.
    if (RQT->ProcsPerTask != 0 || RQT->DProcsSpecified)
      __RQTNum(Out, RQT->ProcsPerTask, RQT->DProcsSpecified ? "*" : "");
    break;
  case krqaNCReqMin: if (RQT->MinNodeCount > 0) __RQTNum(Out, RQT->MinNodeCount); break;
  case krqaTCReqMin:
    // Here 0 gives no text even when tasks were specified; 4 prints as "4*" or "4".
    if (RQT->MinTaskCount != 0)
      __RQTNum(Out, RQT->MinTaskCount, RQT->TasksSpecified ? "*" : "");
    break;
  case krqaTPN: if (RQT->TaskCountPerNode > 0) __RQTNum(Out, RQT->TaskCountPerNode); break;
  case krqaUtilSwap: if (RQT->UtilSwap != 0) __RQTNum(Out, RQT->UtilSwap); break;
  case krqaReqTAGeometry: Out = RQT->TAGeometry; break;
  case krqaReqTAPlacement: Out = RQT->TAPlacement; break;
  case krqaCPUClock:
    if (RQT->CPUClock.HasValue())
      Out = RQT->CPUClock.ToString(true);
    break;
  default:
    KLOG(7, fSTRUCT, klTRACE3, "Required attribute %d '%s' could not be converted to a string.\n",
         static_cast<int>(A), (A > krqaNONE && A < krqaLAST) ? KReqAttr[A] : "NULL");
    break;
  }
  return SUCCESS;
}

// Builds a new element that the caller owns. AList ends with 0, unlike the lists of KReqToXML,
// which end with krqaLAST. Attributes with empty text are left out.
int KReqTransitionToXML(const ktransreq_t *RQT, kxml_t **EP, const int *AList)
{
  static const int Default[] = {krqaIndex, krqaGRes,           krqaNCReqMin, krqaNodeAccess,
                                krqaReqPartition, krqaReqProcPerTask, krqaCPUClock,
                                krqaTCReqMin, 0};
  if (RQT == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (KXMLCreateE(EP, KXO[kxoReq]) == FAILURE)
    return FAILURE;
  std::string T;
  for (const int *A = (AList != nullptr) ? AList : Default; *A != 0; A++) {
    if (*A == krqaReqAttr) {
      kxml_t *Copy = nullptr;
      // The record keeps its own rules, so a duplicate goes into the element; if it cannot be
      // added, nothing else owns it and it is freed here.
      if (RQT->RequestedAttrs.E != nullptr && KXMLDupE(RQT->RequestedAttrs.E, &Copy) == SUCCESS &&
          KXMLAddE(*EP, Copy) == FAILURE)
        KXMLDestroyE(&Copy);
      continue;
    }
    // Text comes back only for attributes that have a case in the converter, so the name table is
    // not indexed with an unknown number.
    if (__KReqTransitionAToString(RQT, static_cast<KReqAttrEnum>(*A), T) == SUCCESS && !T.empty())
      KXMLSetAttr(*EP, KReqAttr[*A], T.c_str(), kdfString);
  }
  return SUCCESS;
}
