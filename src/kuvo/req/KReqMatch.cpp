// The static resource match (include/KReqMatch.h).
#include "KReqMatch.h"

#include <cstdio>
#include <string>

#include "KCRes.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KNodeJob.h"
#include "KNodeOS.h"
#include "KNodeOC.h"
#include "KNodeReqAttr.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KReqCheck.h"
#include "KReqConst.h"
#include "KJobNodeMeasure.h"
#include "KSMP.h"
#include "KUBitmap.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Decides whether one node can serve one requirement of a job, and gives a reject reason,
// sometimes with a text, when it cannot. Both resource match entries meet in
// KReqCheckResourceMatchTC, which resets the outputs, chooses the per-task amounts and hands them
// to __Match. The tests there run in a fixed order and stop at the first rejection, so their order
// decides which reason a caller sees. They read the shared tables KSched, KPar and KGRes. A null
// job skips the tests that need one; a null node or requirement is a plain failure.
#define KINFINITY_TIME 2140000000L

namespace {
// One call's outputs: each rejection sets the reason and, where it has one, the text.
struct __MatchOut {
  // Both pointers belong to the caller and either may be null; Fail then skips that output and
  // still returns FAILURE.
  int *RIndex;
  char *Msg;
  // Returns FAILURE itself, so a test can reject in one statement. Without a text, Msg keeps what
  // it held, which __TaskCountTest relies on when it writes a resource name first and calls Fail
  // afterwards.
  int Fail(int R, const char *Text = nullptr) const
  {
    if (RIndex != nullptr)
      *RIndex = R;
    if (Text != nullptr && Msg != nullptr)
      KUStrCpy(Msg, Text, KMAX_LINE);
    return FAILURE;
  }
};
} // namespace

static const char *__Cmp(int C)
{
  // The comparison code comes from the request and indexes a name table, so a value outside the
  // table prints as "?" instead of reading past it.
  return (C >= kcmpNONE && C < kcmpLAST) ? KComp[C] : "?";
}

static const kpar_t *__NodePar(const knode_t *N)
{
  // The upper bound is inclusive, so KPar must have an entry at KMAX_PAR. Callers have to handle
  // the null given for an index out of range.
  return (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
}

static bool __RunsInVM(const kjob_t *J, const kreq_t *RQ)
{
  // A policy that creates or demands a VM settles it for any job, even a null one. With no policy
  // set, the job counts as a VM job only while transparent VMs are managed and it has no System
  // part.
  if (RQ->VMUsagePolicy == kvmupVMCreate || RQ->VMUsagePolicy == kvmupVMOnly)
    return true;
  return KSched.ManageTransparentVMs == TRUE && RQ->VMUsagePolicy == kvmupNONE && J != nullptr &&
         J->System == nullptr;
}

static bool __QOSHas(const kjob_t *J, int Flag)
{
  return J != nullptr && J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, Flag);
}

static const char *__MatchAName(int Row, int Index)
{
  // Attribute indexes come from nodes and requests; one out of range gives an empty name, so the
  // result can go straight into a log line or a strcmp.
  return (Index >= 0 && Index < KMAX_ATTR) ? KAList[Row][Index] : "";
}

// The number of generic-resource slots worth walking: named slots from 1 on.
static int __GResEnd()
{
  // The configured limit counts only when it lies between 1 and the table size. With a table of
  // 50, a limit of 10 makes the loops visit slots 1 to 9, while a limit of 0 or 80 falls back to
  // 50.
  int End = KSched.M[kxoxGRes];
  if (End <= 0 || End > KGRes.Size)
    End = KGRes.Size;
  return End;
}

static bool __GResNamed(int I)
{
  // The loops over generic resources use this as their stop condition, so the first unnamed slot
  // ends the walk. Names therefore have to fill the table from slot 1 without gaps to be seen.
  return KGRes.Name != nullptr && KGRes.Name[I] != nullptr && KGRes.Name[I][0] != '\0';
}

// Tests that depend on the job as well as the node: reservation, VM placement, limits, resource
// managers and host lists. J must not be null; __Match checks that before the call.
static int __JobTests(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                      const kcres_t *Adj, const __MatchOut &O)
{
  // With kjifNotAdvres set, ReqRID names the reservation to stay out of, so finding it on the node
  // is the reason to reject.
  if (J->ReqRID != nullptr && bmisset(&J->IFlags, kjifNotAdvres) &&
      KNodeRsvFind(N, J->ReqRID, TRUE, nullptr) == SUCCESS) {
    KLOG(6, fSCHED, klTRACE2,
         "job %s requires all rsv's but this rsv, %s, contained on idle node %s\n", J->Name,
         J->ReqRID, N->Name);
    return O.Fail(karPolicy, "reqrsv");
  }
  // Without two-stage provisioning, a job that asks for a VM cannot use a compute node unless that
  // node is VM enabled. Reservation map jobs are let through.
  if (KSched.TwoStageProvisioningEnabled == FALSE && N->RM != nullptr &&
      bmisset(&N->RM->RTypes, krmrtCompute) && !bmisset(&J->Flags, kjfRsvMap) &&
      !bmisset(&N->IFlags, knifVMEnabled) &&
      (RQ->VMUsagePolicy == kvmupVMCreate || RQ->VMUsagePolicy == kvmupVMOnly)) {
    KLOG(6, fSCHED, klTRACE2, "job %s cannot run on compute node %s (VMUsagePolicy=%s)\n",
         J->Name, N->Name, KVMUsagePolicy[RQ->VMUsagePolicy]);
    return O.Fail(karPolicy, "job must run on hypervisor");
  }
  if (bmisset(&J->IFlags, kjifNoGRes) && !N->CRes.GenericRes.IsEmpty())
    return O.Fail(karGRes);
  // A node limit of 0 means no limit. The limit itself is still allowed: with 3600 on the node, a
  // job asking for 3600 passes and one asking for 3601 is rejected.
  if (N->AP.HLimit[kptMaxWC] > 0 && J->SpecWCLimit[0] > N->AP.HLimit[kptMaxWC])
    return O.Fail(karPolicy, "job exceeds max wclimit allowed on node");
  // Both the scheduler flag and the job's QOS flag are needed before a job may land on a node of
  // another resource manager.
  bool MultiCompute =
      bmisset(&KSched.Flags, kschedfAllowMultiCompute) && __QOSHas(J, kqfProvision);
  // The job has to stay with the resource manager it was submitted through. Jobs from the local
  // queue, co-allocated jobs and nodes of the shared partition are exempt, as is a job or node
  // without a resource manager.
  if (!MultiCompute && J->SubmitRM != nullptr && !bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) &&
      !bmisset(&J->Flags, kjfCoAlloc) && N->RM != nullptr && J->SubmitRM->Index != N->RM->Index &&
      N->PtIndex != KSched.SharedPtIndex) {
    KLOG(6, fSCHED, klTRACE2, "node rm does not match - job src rm=%s  node rm=%s\n",
         J->SubmitRM->Name, N->RM->Name);
    return O.Fail(karRM, "node rm does not match job src rm");
  }
  const krm_t *WRM = (J->TemplateExtensions != nullptr) ? J->TemplateExtensions->WorkloadRM
                                                        : nullptr;
  // The workload manager must be one of the node's own. This does not apply to jobs that run in a
  // VM or may provision, nor to tasks that use no processors.
  if (WRM != nullptr && !__RunsInVM(J, RQ) && !__QOSHas(J, kqfProvision) && Adj->Procs >= 1) {
    bool Found = false;
    for (int I = 0; I < KMAX_NODE_RM && N->RMList[I] != nullptr; I++)
      if (N->RMList[I] == WRM)
        Found = true;
    if (!Found) {
      KLOG(6, fSCHED, klTRACE2, "node does not support workload RM %s\n", WRM->Name);
      return O.Fail(karRM, "node does not support workload RM");
    }
  }
  if (KLOGON(7, fSCHED)) {
    const kpar_t *NP = __NodePar(N);
    KLOG(7, fSCHED, klTRACE3,
         "job src rm=%s  rm index %d node rm=%s node rm index %d  node pt index %d pt name %s "
         "shared pt index %d\n",
         (J->SubmitRM != nullptr) ? J->SubmitRM->Name : "NULL",
         (J->SubmitRM != nullptr) ? J->SubmitRM->Index : 0,
         (N->RM != nullptr) ? N->RM->Name : "NULL", (N->RM != nullptr) ? N->RM->Index : 0,
         N->PtIndex, (NP != nullptr) ? NP->Name : "", KSched.SharedPtIndex);
  }
  // Tested before the requested list, so a node named in both lists is rejected.
  if (KNLHasNodes(&J->ExcHList) && KNLFind(&J->ExcHList, N, nullptr) == SUCCESS) {
    KLOG(6, fSCHED, klTRACE2, "node %s rejected - in excluded hostlist\n", N->Name);
    return O.Fail(karHostList);
  }
  // The requested list binds only the requirement whose index equals HLIndex; the job's other
  // requirements may use nodes outside it.
  if (bmisset(&J->IFlags, kjifHostList) && !KNLIsEmpty(&J->ReqHList) &&
      J->HLIndex == RQ->Index) {
    if (KNLFind(&J->ReqHList, N, nullptr) == SUCCESS) {
      if (J->ReqHLMode == khlmSuperset)
        KLOG(6, fSCHED, klTRACE2, "node %s in superset hostlist\n", N->Name);
      else
        KLOG(6, fSCHED, klTRACE2, "node %s accepted - in requested hostlist\n", N->Name);
    } else if (J->ReqHLMode != khlmSubset) {
      // In subset mode a node outside the list is still acceptable, so this rejection is for the
      // other modes.
      KLOG(6, fSCHED, klTRACE2, "node %s rejected - not in specified hostlist\n", N->Name);
      return O.Fail(karHostList);
    }
  }
  return SUCCESS;
}

// Tells whether the node has the wanted system now or could be given it by StartTime. The cheap
// equality test comes first; the validity lookups run only for a node whose active system differs.
static bool __OSMatches(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime)
{
  // This flag rules out any change of system, so only the one active now counts, whatever
  // StartTime or the QOS would permit.
  if (J != nullptr && bmisset(&J->IFlags, kjifCheckCurrentOS))
    return N->ActiveOS == RQ->Opsys;
  if (N->ActiveOS == RQ->Opsys)
    return true;
  if (J != nullptr && __RunsInVM(J, RQ))
    return KNodeIsValidVMOS(N, __QOSHas(J, kqfProvision) ? TRUE : FALSE, RQ->Opsys, nullptr) == TRUE;
  // A start in the future leaves time to change the system. For a start now, the job needs a
  // provisioning QOS, and the node or the default node must have a list of systems.
  bool CanProvision = StartTime > static_cast<long>(KSched.Time);
  if (!CanProvision && __QOSHas(J, kqfProvision))
    CanProvision = N->OSList != nullptr ||
                   (KSched.DefaultN != nullptr && KSched.DefaultN->OSList != nullptr);
  if (!CanProvision)
    return false;
  if (strcmp(__MatchAName(keOpsys, N->ActiveOS), "[ANY]") == 0)
    return KNodeIsValidOS(N, RQ->Opsys, nullptr) == TRUE;
  // Changing the system affects whatever else holds the node, so no reservation may overlap the
  // one second that begins at StartTime.
  return KNodeHasRsvOverlap(N, StartTime, StartTime + 1) == FALSE &&
         KNodeIsValidOS(N, RQ->Opsys, nullptr) == TRUE;
}

// Compares generic resources slot by slot. Shortfalls here are reported with karNONE, so a caller
// must go by the return code and not by the reason to learn that the node failed.
static int __GResTests(const kreq_t *RQ, const knode_t *N, const __MatchOut &O)
{
  int End = __GResEnd();
  if (RQ->CRes != nullptr)
    for (int I = 1; I < End && __GResNamed(I); I++) {
      int Want = RQ->CRes->GenericRes.GetIndexCount(I);
      if (Want > 0 && Want > N->CRes.GenericRes.GetIndexCount(I))
        return O.Fail(karNONE);
    }
  if (RQ->CGRes.GetSum() != 0)
    for (int I = 1; I < End && __GResNamed(I); I++) {
      int Want = RQ->CGRes.GetIndexCount(I), Have = N->CRes.GenericRes.GetIndexCount(I);
      if (Want > 0 && Want > Have)
        KLOG(6, fSCHED, klTRACE2, "inadequate amount of configured resource %s(%d needed  %d found)\n",
             KGRes.Name[I], Want, Have);
    }
  if (RQ->AGRes.GetSum() != 0)
    for (int I = 1; I < End && __GResNamed(I); I++) {
      // AGRes is held against what the node has available, unlike the tests above, which use its
      // configured amounts. Wanting 2 with 4 configured but 1 available is rejected here.
      int Want = RQ->AGRes.GetIndexCount(I), Have = N->ARes.GenericRes.GetIndexCount(I);
      if (Want > 0 && Want > Have) {
        KLOG(6, fSCHED, klTRACE2, "inadequate amount of available resource %s(%d needed  %d found)\n",
             KGRes.Name[I], Want, Have);
        return O.Fail(karNONE);
      }
    }
  return SUCCESS;
}

// Configured processors, memory and swap, then the available amounts.
static int __AmountTests(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                         const kcres_t *Adj, const __MatchOut &O)
{
  // Type indexes the request's comparison and amount arrays, Have is the node's amount, and Rej is
  // the reason given if the comparison fails.
  struct Row { int Type, Have, Rej; const char *What; };
  const Row Cfg[] = {{krProc, N->CRes.Procs, karCPU, "procs"},
                     {krMem, N->CRes.Mem, karMemory, "total memory"},
                     {krSwap, N->CRes.Swap, karSwap, "total swap"}};
  // The request supplies the comparison as well as the amount, with the node's amount on the left.
  // For ">=" and 8 processors, a node with 4 is rejected with karCPU.
  for (const Row &R : Cfg)
    if (!KUCompare(R.Have, static_cast<KCompEnum>(RQ->ReqNRC[R.Type]), RQ->ReqNR[R.Type])) {
      KLOG(6, fSCHED, klTRACE2, "inadequate %s (%s %d needed  %d found)\n", R.What,
           __Cmp(RQ->ReqNRC[R.Type]), RQ->ReqNR[R.Type], R.Have);
      return O.Fail(R.Rej);
    }
  // With overcommit set, or a start at or beyond the infinite time, current use does not matter
  // and the configured amounts above are enough.
  if (KSched.ResOvercommitSpecified[0] == TRUE || StartTime >= KINFINITY_TIME)
    return SUCCESS;
  // Takes the lower of what is reported available and what is left after dedicated use. With 8000
  // configured, 3000 dedicated and 6000 reported available, min(6000, 5000) gives 5000, so a need
  // of 5500 fails.
  int AMem = std::min(N->ARes.Mem, N->CRes.Mem - N->DRes.Mem);
  int ASwap = std::min(N->ARes.Swap, N->CRes.Swap - N->DRes.Swap);
  const Row Avl[] = {{krAMem, AMem, karMemory, "available memory"},
                     {krASwap, ASwap, karSwap, "available swap"}};
  for (const Row &R : Avl)
    if (!KUCompare(R.Have, static_cast<KCompEnum>(RQ->ReqNRC[R.Type]), RQ->ReqNR[R.Type])) {
      KLOG(6, fSCHED, klTRACE2, "inadequate %s (%s %d needed  %d found)\n", R.What,
           __Cmp(RQ->ReqNRC[R.Type]), RQ->ReqNR[R.Type], R.Have);
      return O.Fail(R.Rej);
    }
  const kpar_t *NP = __NodePar(N);
  // The tests above cover what was asked of the node as a whole; from here on the amount one task
  // needs must also fit.
  int NeedMem = Adj->Mem;
  if (NP != nullptr && bmisset(&NP->Flags, kpfSharedMem)) {
    KNodeAccessPolicyEnum NAP = knacNONE;
    if (J != nullptr)
      KJobGetNAPolicy(J, nullptr, nullptr, nullptr, &NAP);
    // In a shared memory partition the per-task figure is not used. The requirement's ReqMem
    // counts under shared access, and under any other policy, or without a job, the need is 0 and
    // only a negative AMem could fail.
    NeedMem = (NAP == knacShared) ? RQ->ReqMem : 0;
  }
  if (AMem < NeedMem) {
    KLOG(6, fSCHED, klTRACE2, "inadequate available memory (%s %d requested  %d found)\n", ">=",
         NeedMem, AMem);
    return O.Fail(karMemory);
  }
  if (ASwap < Adj->Swap) {
    KLOG(6, fSCHED, klTRACE2, "inadequate available swap (%s %d requested  %d found)\n", ">=",
         Adj->Swap, ASwap);
    return O.Fail(karSwap);
  }
  return SUCCESS;
}

static int __ClassTests(const kjob_t *J, const knode_t *N, const kpar_t *P, const kcres_t *Adj,
                        const __MatchOut &O)
{
  const kclass_t *C = J->Credential.C;
  // Nodes of the shared partition need not carry the job's class.
  if (N->PtIndex != KSched.SharedPtIndex && C != nullptr && !bmisset(&N->Classes, C->Index)) {
    KLOG(6, fSCHED, klTRACE2, "node is missing class %s\n", C->Name);
    return O.Fail(karClass);
  }
  // A job without a class is held to the default class of the resource manager of partition P.
  // Tasks without processors and reservation map jobs are exempt, and nothing is tested if P, its
  // manager or the default class is absent.
  if (Adj->Procs >= 1 && !bmisset(&J->Flags, kjfRsvMap) && C == nullptr && P != nullptr &&
      P->RM != nullptr && P->RM->DefaultC != nullptr &&
      !bmisset(&N->Classes, P->RM->DefaultC->Index)) {
    KLOG(6, fSCHED, klTRACE2, "node is missing default class '%s'\n", P->RM->DefaultC->Name);
    return O.Fail(karClass);
  }
  return SUCCESS;
}

// Counts the tasks the node could hold by its configured amounts, with nothing in use, and hands
// the count back through PassedTC on success only.
static int __TaskCountTest(const kreq_t *RQ, const knode_t *N, const kcres_t *Adj,
                           const __MatchOut &O, int *PassedTC)
{
  int MinTC = (RQ->TasksPerNode > 1) ? RQ->TasksPerNode : 1;
  int Reason = karNONE;
  int TC = KNodeGetTC(N, &N->CRes, &N->CRes, nullptr, Adj, KINFINITY_TIME, MinTC, &Reason);
  // The test for zero matters when TasksPerNode is 0, where 0 >= 0 would let through a node that
  // holds no task. With TasksPerNode 4, a count of 3 fails and 4 passes.
  if (TC != 0 && TC >= RQ->TasksPerNode) {
    *PassedTC = TC;
    return SUCCESS;
  }
  if (O.Msg != nullptr && O.RIndex != nullptr && Reason == karGRes) {
    int End = __GResEnd();
    for (int I = 1; I < End && __GResNamed(I); I++) {
      int Want = Adj->GenericRes.GetIndexCount(I);
      // The node must hold enough for MinTC tasks: 2 per task and 4 tasks need 8, so a node with 6
      // has the resource named. Each short resource overwrites the text, so the last one found
      // stays.
      if (Want > 0 && N->CRes.GenericRes.GetIndexCount(I) < Want * MinTC)
        KUStrCpy(O.Msg, KGRes.Name[I], KMAX_LINE);
    }
  }
  KLOG(6, fSCHED, klTRACE2, "insufficient tasks on node %s, node supports %d task%c (TPN=%d)\n",
       N->Name, TC, (TC == 1) ? ' ' : 's', RQ->TasksPerNode);
  return O.Fail(Reason);
}

// Runs the tests in order and returns at the first failure. Adj holds the per-task amounts and is
// only read, since it may be the requirement's own DRes.
static int __Match(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                   const kpar_t *P, char *Affinity, const kcres_t *Adj, const __MatchOut &O,
                   int *PassedTC)
{
  const kpar_t *NP = __NodePar(N);
  if (NP != nullptr && bmisset(&NP->Flags, kpfSharedMem) &&
      KPar[0].NodeSetPriorityType == krspMinLoss) {
    // Asked quietly: a node outside every aggregate is no event worth logging per node.
    const ksmpnode_t *SN = KSMPNodeFindByNode(N, false, true);
    // Only a node that belongs to an SMP is held to the usage limit; one without an SMP goes on to
    // the other tests.
    if (SN != nullptr && KSMPJobIsWithinRLimits(J, SN, true) == FAILURE) {
      KLOG(6, fSCHED, klTRACE2,
           "job requests more resources than allowed (%.2f%%) on smp %s - NODESETMAXUSAGE\n",
           KPar[0].NodeSetMaxUsage * 100.0, SN->Name);
      return O.Fail(karPolicy, "request exceeds resources allowed on SMP");
    }
  }
  if (J != nullptr && __JobTests(J, RQ, N, Adj, O) == FAILURE)
    return FAILURE;
  if (RQ->MinProcSpeed > 0 && N->ProcSpeed < RQ->MinProcSpeed)
    return O.Fail(karCPU);
  // System and architecture matter only if the task uses processors, and a request value of 0
  // means that none was asked for.
  if (Adj->Procs != 0) {
    if (RQ->Opsys != 0 && !__OSMatches(J, RQ, N, StartTime)) {
      KLOG(3, fSCHED, klTRACE1, "opsys does not match ('%s' needed  '%s' available)\n",
           __MatchAName(keOpsys, RQ->Opsys), __MatchAName(keOpsys, N->ActiveOS));
      return O.Fail(karOpsys);
    }
    if (RQ->Arch != 0 && RQ->Arch != N->Arch) {
      KLOG(6, fSCHED, klTRACE2, "architectures do not match (%s needed  %s found)\n",
           __MatchAName(keArch, RQ->Arch), __MatchAName(keArch, N->Arch));
      return O.Fail(karArch);
    }
  }
  if (KReqCheckFeatures(&N->FeatureBM, RQ) != SUCCESS) {
    // The feature lists are built only when the line will be logged, which spares the string work
    // on each rejected node.
    if (KLOGON(6, fSCHED)) {
      std::string Need, Have;
      KNodeFeaturesToString(',', &RQ->ReqFBM, Need);
      KNodeFeaturesToString(',', &N->FeatureBM, Have);
      KLOG(6, fSCHED, klTRACE2, "inadequate features (%s needed  %s found)\n", Need.c_str(),
           Have.c_str());
    }
    return O.Fail(karFeatures);
  }
  // An empty exclusion set must be skipped first, as it excludes nothing. ExclFMode decides how
  // the node's features are matched against the set.
  if (!bmisclear(&RQ->ExclFBM) && KAttrSubset(&N->FeatureBM, &RQ->ExclFBM, RQ->ExclFMode)) {
    if (KLOGON(6, fSCHED)) {
      std::string Excl, Have;
      KNodeFeaturesToString(',', &RQ->ExclFBM, Excl);
      KNodeFeaturesToString(',', &N->FeatureBM, Have);
      KLOG(6, fSCHED, klTRACE2, "excluded features (%s excluded  %s found)\n", Excl.c_str(),
           Have.c_str());
    }
    return O.Fail(karFeatures);
  }
  if (__GResTests(RQ, N, O) == FAILURE)
    return FAILURE;
  if (!RQ->ReqAttr.empty()) {
    std::string Text;
    if (KNodeCheckReqAttr(N, RQ, Affinity, &Text) == FALSE) {
      KLOG(6, fSCHED, klTRACE2, "invalid requested attributes on node - %s\n", Text.c_str());
      // The attribute check's own text goes to the caller, so Msg says which attribute failed.
      return O.Fail(karReqAttrs, Text.c_str());
    }
  }
  if (RQ->OptReq != nullptr && RQ->OptReq->GMReq != nullptr &&
      !KNodeCheckGMReq(N, RQ->OptReq->GMReq)) {
    KLOG(6, fSCHED, klTRACE2, "node generic metrics do not meet requirements\n");
    return O.Fail(karFeatures);
  }
  if (__AmountTests(J, RQ, N, StartTime, Adj, O) == FAILURE)
    return FAILURE;
  // A node with no configured disk skips this test and is not rejected, even if the request names
  // a disk amount.
  if (N->CRes.Disk > 0 &&
      !KUCompare(N->CRes.Disk, static_cast<KCompEnum>(RQ->ReqNRC[krDisk]), RQ->ReqNR[krDisk])) {
    KLOG(6, fSCHED, klTRACE2, "inadequate disk (%s %d needed  %d found)\n",
         __Cmp(RQ->ReqNRC[krDisk]), RQ->ReqNR[krDisk], N->CRes.Disk);
    return O.Fail(karDisk);
  }
  if (J != nullptr && J->NewTaskDefinition == TRUE && KNodeValidateNUMAReq(Adj, N) == FAILURE) {
    KLOG(6, fSCHED, klTRACE2, "node does not support NUMA request\n");
    return O.Fail(karCPU);
  }
  if (J != nullptr && __ClassTests(J, N, P, Adj, O) == FAILURE)
    return FAILURE;
  // PassedTC may be set from here on although the tests below can still reject the node;
  // KReqCheckResourceMatchTC puts it back to -1 in that case.
  if (__TaskCountTest(RQ, N, Adj, O, PassedTC) == FAILURE)
    return FAILURE;
  if (KSched.CheckSuspendedJobPriority == TRUE && J != nullptr) {
    char Text[KMAX_LINE] = "";
    if (KNodeCheckSuspendedJobs(J, N, Text) == FAILURE) {
      KLOG(6, fSCHED, klTRACE2, "%s\n", Text);
      return O.Fail(karNodePolicy);
    }
  }
  int HookReason = karNONE;
  // The local hook runs last, sees only nodes that passed the tests above, and supplies its own
  // reject reason.
  if (KLocalReqCheckResourceMatch(RQ, N, &HookReason) == FAILURE) {
    KLOG(6, fSCHED, klTRACE2, "inadequate %s (%s %d needed  %d found)\n",
         KAllocRejName(HookReason), __Cmp(RQ->ReqNRC[krMem]), RQ->ReqNR[krMem], N->CRes.Mem);
    return O.Fail(HookReason);
  }
  KLOG(6, fSCHED, klTRACE2, "node %s can provide resources for job %s:%d\n", N->Name,
       (J != nullptr) ? J->Name : "NULL", RQ->Index);
  return SUCCESS;
}

// Gives the match result and, through StaticTC, the task count found on the way, or -1 when there
// is none to give. StaticTC may be null.
int KReqCheckResourceMatchTC(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int *RIndex,
                             long StartTime, const kpar_t *P, char *Affinity, char *Msg,
                             int *StaticTC)
{
  int Unused = -1;
  int *PassedTC = (StaticTC != nullptr) ? StaticTC : &Unused;
  *PassedTC = -1;
  // Logged under the public entry's name, whichever of the two was called.
  static const char *const Fn = "KReqCheckResourceMatch";
  if (KLOGON(6, fSCHED))
    StandardLog(klTRACE2, __FILE_NAME__, Fn, __LINE__, 0, "%s(%s,%d,%s,%s,%ld,%s,Msg)\n", Fn,
                (J != nullptr) ? J->Name : "NULL", (RQ != nullptr) ? RQ->Index : -1,
                (N != nullptr) ? N->Name : "NULL", (RIndex != nullptr) ? "RIndex" : "NULL",
                StartTime - static_cast<long>(KSched.Time), (P != nullptr) ? P->Name : "NULL");
  // The outputs are reset before the null checks, so a caller never reads a reason or text left
  // over from an earlier node.
  if (RIndex != nullptr)
    *RIndex = karNONE;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (N == nullptr || RQ == nullptr)
    return FAILURE;
  const __MatchOut O{RIndex, Msg};
  if (J != nullptr && J->NewTaskDefinition == TRUE) {
    kcres_t Adj;
    KCResAdjustForNUMA(&Adj, &RQ->DRes, N, RQ);
    // The count goes to Unused here, so after a match with adjusted amounts StaticTC still holds
    // -1. Adj lives on this stack frame and must not be kept by the tests.
    return __Match(J, RQ, N, StartTime, P, Affinity, &Adj, O, &Unused);
  }
  // Without the NUMA adjustment the per-task amounts are the requirement's own: read them in
  // place (the match only reads them).
  if (__Match(J, RQ, N, StartTime, P, Affinity, &RQ->DRes, O, PassedTC) == SUCCESS)
    return SUCCESS;
  *PassedTC = -1;
  // Wipes a count that __TaskCountTest stored before a later test rejected the node.
  return FAILURE;
}

int KReqCheckResourceMatch(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int *RIndex,
                           long StartTime, const kpar_t *P, char *Affinity, char *Msg)
{
  // The null drops the task count; the result, reason and text are the same as from the longer
  // entry.
  return KReqCheckResourceMatchTC(J, RQ, N, RIndex, StartTime, P, Affinity, Msg, nullptr);
}

// Looks at the request alone, not at the node. If threads are asked for, there must be at least as
// many as processors: 4 threads for 8 processors fail, 8 pass, and 0 means that none were asked
// for.
int KNodeValidateNUMAReq(const kcres_t *Res, const knode_t *)
{
  if (Res == nullptr)
    return FAILURE;
  int Threads = (KSched.ThreadGResIndex > 0) ? Res->GenericRes.GetIndexCount(KSched.ThreadGResIndex)
                                             : 0;
  return (Threads <= 0 || Threads >= Res->Procs) ? SUCCESS : FAILURE;
}
