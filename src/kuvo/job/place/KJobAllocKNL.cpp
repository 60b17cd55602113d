// Node allocation of a job (include/KJobAllocKNL.h): host list, node sets, feasibility,
// the policy in force, and the allocation passes over the affinity levels.
#include "KJobAllocKNL.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KACL.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KReqCheck.h"
#include "KJobAllocate.h"
#include "KJobHostList.h"
#include "KJobSelectNodeSet.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "PluginNodeAllocate.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define __KALLOC_MAX_REQ ((KMAX_REQ_PER_JOB < KMAX_NL_PER_JOB) ? KMAX_REQ_PER_JOB : KMAX_NL_PER_JOB)

// The working feasible lists, narrowed by node sets and consumed by some policies, and the
// caller's feasible lists as they came in (pass 1 restarts from them even when the caller's
// output lists are its feasible lists). Both keep their arrays between calls, so a call
// allocates nothing once they have grown to the node table. Main thread only.
static knl_t __KJobAllocFMNL[KMAX_NL_PER_JOB];
static knl_t __KJobAllocSFMNL[KMAX_NL_PER_JOB];

// Counts of the working lists are reused where they are known (KJobAllocKNLReuseCounts).
static bool __KJobAllocReuseCounts = true;

// A call whose first pass only reads its working lists reads the caller's lists in place
// instead of copying them (KJobAllocKNLReadInPlace).
static bool __KJobAllocReadInPlace = true;

// Counts of the caller's first list the caller vouched for (KJobAllocKNLVouchCounts).
namespace {
struct KJobAllocKNLCountVouch {
  const kjob_t *J = nullptr; // null: nothing vouched
  const knl_t *SFMNL = nullptr;
  int TC = 0;
  int NC = 0;
};
} // namespace
static KJobAllocKNLCountVouch __KJobAllocVouched;
static long __KJobAllocVouchesTaken = 0; // main thread only

// The affinity levels in the order nodes are taken.
static const KNodeAffinityTypeEnum __KJobAllocLevels[] = {
    knmRequired, knmPositiveAffinity, knmNeutralAffinity, knmNONE, knmNegativeAffinity,
    knmPreemptible};

namespace {
// What one call keeps while it runs; arrays are indexed by requirement.
struct KJobAllocKNLCall {
  kjob_t *J = nullptr;
  knl_t *SFMNL = nullptr;
  kmap_t *NodeMap = nullptr;
  knl_t *AMNL = nullptr;
  long StartTime = 0;
  int *SC = nullptr;
  char *EMsg = nullptr;
  int RQCount = 0;          // requirements of the job
  int HLDirect = -1;        // requirement filled straight from the host list; -1 = none
  bool IsMultiReq = false;  // the job has a second requirement
  bool NLChanged = false;   // a pass-level node-set step ran
  bool Saved = false;       // pass 1 restarts from __KJobAllocSFMNL, not from SFMNL itself
  // The working lists are the caller's SFMNL, read in place (first pass only): no node set,
  // host list, topology or plug-in step runs and the policy's allocator does not write them.
  bool InPlace = false;
  int SelNSIndex = -1;      // node set chosen by the last selection
  int PrevNSIndex = -1;     // node set chosen first in this call
  knl_t *BestList[KMAX_NL_PER_JOB] = {};
  int NodeIndex[KMAX_NL_PER_JOB] = {};
  int AllocTC[KMAX_NL_PER_JOB] = {};
  int AllocNC[KMAX_NL_PER_JOB] = {};
  int FTC[KMAX_NL_PER_JOB] = {};
  int FNC[KMAX_NL_PER_JOB] = {};
  // Entries of each working list as last counted, while nothing has changed its length;
  // -1 = not known. Read by the allocators instead of counting the list again.
  int KnownNC[KMAX_NL_PER_JOB] = {};
  // FTC/FNC already hold the working list's tasks and nodes as copied (set by the copy,
  // cleared by anything that narrows the list before the feasibility check).
  bool Counted[KMAX_NL_PER_JOB] = {};
  int MinTPN[KMAX_NL_PER_JOB] = {};
  int MaxTPN[KMAX_NL_PER_JOB] = {};
};
} // namespace

// Requirement R's working list: the caller's own while the call reads it in place.
static knl_t *__KJobAllocWL(const KJobAllocKNLCall &C, int R)
{
  return C.InPlace ? &C.SFMNL[R] : &__KJobAllocFMNL[R];
}

__attribute__((format(printf, 2, 3))) static int __KJobAllocFail(char *EMsg, const char *Format,
                                                                   ...)
{
  if (EMsg != nullptr) {
    va_list Args;
    va_start(Args, Format);
    std::string Text(KMAX_LINE, '\0');
    int L = vsnprintf(Text.data(), Text.size(), Format, Args);
    va_end(Args);
    Text.resize((L < 0) ? 0 : ((L >= KMAX_LINE) ? KMAX_LINE - 1 : L));
    KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
  }
  return FAILURE;
}

// Makes Dst a copy of the first C entries of Src, reusing Dst's array when it is large
// enough. Returns the entries Dst holds (0 when it could not grow).
static int __KJobAllocCopyNLN(knl_t *Dst, const knl_t *Src, int C)
{
  if (C <= 0) {
    KNLClear(Dst);
    return 0;
  }
  if (KNLSetNodeAtIndex(Dst, C, nullptr) == FAILURE) { // sizes Dst for C entries and the end
    KNLClear(Dst);
    return 0;
  }
  Dst->Array[C].TC = 0;
  std::memcpy(Dst->Array, Src->Array, static_cast<size_t>(C) * sizeof(knalloc_old_t));
  return C;
}

// Makes Dst a copy of Src's entries, reusing Dst's array when it is large enough. Returns
// the entries copied.
static int __KJobAllocCopyNL(knl_t *Dst, const knl_t *Src)
{
  return __KJobAllocCopyNLN(Dst, Src, KNLCount(Src));
}

// Copies as __KJobAllocCopyNL does and counts on the way: *NC the entries copied, *TC their
// tasks (as __KJobAllocCount counts them). Dst is sized for Src's capacity and a terminator
// first, so the list is walked once. Returns *NC.
static int __KJobAllocCopyCounted(knl_t *Dst, const knl_t *Src, int *TC, int *NC)
{
  *TC = 0;
  *NC = 0;
  if (Src->Array == nullptr || Src->Size <= 0 || Src->Array[0].N == nullptr) {
    KNLClear(Dst);
    return 0;
  }
  if (KNLSetNodeAtIndex(Dst, Src->Size, nullptr) == FAILURE) { // room for every entry and the end
    KNLClear(Dst);
    return 0;
  }
  const knalloc_old_t *S = Src->Array;
  knalloc_old_t *D = Dst->Array;
  const int Max = Src->Size;
  long Sum = 0;
  int C = 0;
  for (; C < Max && S[C].N != nullptr; C++) {
    D[C] = S[C];
    Sum += S[C].TC;
  }
  D[C] = knalloc_old_t{};
  *TC = (Sum > INT32_MAX) ? INT32_MAX : static_cast<int>(Sum);
  *NC = C;
  return C;
}

static const char *__KJobAllocPolicyName(int Policy)
{
  return (Policy >= 0 && Policy < knalLAST && KNAllocPolicy[Policy] != nullptr)
             ? KNAllocPolicy[Policy]
             : "[NONE]";
}

static bool __KJobAllocIsHLDirect(const kjob_t *J, int RIndex)
{
  return bmisset(&J->IFlags, kjifHostList) && J->ReqHLMode != khlmSuperset &&
         J->ReqHLMode != khlmSubset && J->HLIndex == RIndex;
}

// The tasks and nodes of NL, counted in one walk (as KNLSumTC and KNLCount would).
static void __KJobAllocCount(const knl_t *NL, int *TC, int *NC)
{
  long Sum = 0;
  int C = 0;
  if (NL != nullptr && NL->Array != nullptr) {
    // Four entries a step while none of them ends the list: a start counts lists as long as
    // the node table.
    const knalloc_old_t *A = NL->Array;
    const int Max = NL->Size;
    for (; C + 4 <= Max && A[C].N != nullptr && A[C + 1].N != nullptr &&
           A[C + 2].N != nullptr && A[C + 3].N != nullptr;
         C += 4)
      Sum += static_cast<long>(A[C].TC) + A[C + 1].TC + A[C + 2].TC + A[C + 3].TC;
    for (; C < Max && A[C].N != nullptr; C++)
      Sum += A[C].TC;
  }
  *TC = (Sum > INT32_MAX) ? INT32_MAX : static_cast<int>(Sum);
  *NC = C;
}

// The node set's failure: the job's message, EMsg, karNodeSet.
static int __KJobAllocNodeSetFail(KJobAllocKNLCall &C, const char *JobMsg, const char *Text)
{
  KMBAdd(&C.J->MessageBuffer, JobMsg, nullptr, kmbtNONE, 0, 0, nullptr);
  if (C.SC != nullptr)
    *C.SC = karNodeSet;
  return __KJobAllocFail(C.EMsg, "%s", Text);
}

// The scheduler's nested node sets as a named level list ("0", "1", ...), each payload the
// null-ended names of the level; the names are borrowed from KSched. Free with
// __KJobAllocFreeNested.
static kln_t *__KJobAllocSchedNested()
{
  kln_t *L = nullptr;
  for (size_t I = 0; I < KSched.NestedNodeSet.size(); I++) {
    const std::vector<std::string> &Level = KSched.NestedNodeSet[I];
    char **Names = new char *[Level.size() + 1];
    for (size_t K = 0; K < Level.size(); K++)
      Names[K] = const_cast<char *>(Level[K].c_str());
    Names[Level.size()] = nullptr;
    KULLAdd(&L, std::to_string(I).c_str(), Names, nullptr, nullptr);
  }
  return L;
}

static void __KJobAllocFreeNested(kln_t **L)
{
  for (kln_t *E = *L; E != nullptr; E = E->Next) {
    delete[] static_cast<char **>(E->Ptr);
    E->Ptr = nullptr;
  }
  KULLFree(L, nullptr);
}

static KNodeSetSelectionEnum __KJobAllocRSS(const kreq_t *RQ)
{
  return (RQ->SetSelection != krssNONE) ? RQ->SetSelection : KPar[0].NodeSetPolicy;
}

static KNodeSetTypeEnum __KJobAllocSetType(const kreq_t *RQ)
{
  return (RQ->SetType != krstNONE) ? RQ->SetType : KPar[0].NodeSetAttribute;
}

static char *const *__KJobAllocSetList(const kreq_t *RQ)
{
  if (RQ->SetList != nullptr && RQ->SetList[0] != nullptr)
    return RQ->SetList;
  return KPar[0].NodeSetList;
}

// One flat node-set selection on FMNL[r] (OneOf is asked as FirstOf).
static int __KJobAllocSelectSet(KJobAllocKNLCall &C, kreq_t *RQ, int R)
{
  C.KnownNC[R] = -1;
  KNodeSetSelectionEnum RSS = __KJobAllocRSS(RQ);
  if (RSS == krssOneOf)
    RSS = krssFirstOf;
  return KJobSelectNodeSet(C.J, RQ, C.StartTime, __KJobAllocSetType(RQ), RSS,
                           __KJobAllocSetList(RQ), &__KJobAllocFMNL[R], &C.NodeMap[R], -1,
                           nullptr, &C.SelNSIndex, nullptr);
}

// Nested selection: the first name of the top level whose set can hold the requirement.
static int __KJobAllocSelectNested(KJobAllocKNLCall &C, kreq_t *RQ, int R)
{
  C.KnownNC[R] = -1;
  kln_t *Own = nullptr;
  kln_t *Nested = RQ->NestedNodeSet;
  if (Nested == nullptr)
    Nested = Own = __KJobAllocSchedNested();
  kln_t *Top = nullptr;
  if (KULLCheck(Nested, "0", &Top) == FAILURE || Top == nullptr || Top->Ptr == nullptr) {
    __KJobAllocFreeNested(&Own);
    KMBAdd(&C.J->MessageBuffer, "invalid NestedNodeSet specified", nullptr, kmbtNONE, 0, 0,
           nullptr);
    return FAILURE;
  }
  char **Names = static_cast<char **>(Top->Ptr);
  KNodeSetSelectionEnum RSS = __KJobAllocRSS(RQ);
  if (RSS == krssOneOf)
    RSS = krssFirstOf;
  knl_t Keep;
  int RC = FAILURE;
  for (int I = 0; Names[I] != nullptr && RC == FAILURE; I++) {
    __KJobAllocCopyNL(&Keep, &__KJobAllocFMNL[R]);
    RC = KJobSelectNodeSet(C.J, RQ, C.StartTime, __KJobAllocSetType(RQ), RSS, Names,
                           &__KJobAllocFMNL[R], &C.NodeMap[R], 0, Names[I], &C.SelNSIndex,
                           Nested);
    if (RC == FAILURE)
      __KJobAllocCopyNL(&__KJobAllocFMNL[R], &Keep);
  }
  __KJobAllocFreeNested(&Own);
  if (RC == SUCCESS)
    return SUCCESS;
  KLOG(7, fSCHED, klTRACE3, "cannot alloc resource set for job %s:%d\n", C.J->Name, R);
  return __KJobAllocNodeSetFail(C, "job cannot alloc nodeset", "cannot alloc nodeset");
}

// Narrows FMNL[r] to one node set because the requirement may not run without one.
static int __KJobAllocForcedSet(KJobAllocKNLCall &C, kreq_t *RQ, int R)
{
  if (RQ->NestedNodeSet != nullptr || !KSched.NestedNodeSet.empty()) {
    if (__KJobAllocSelectNested(C, RQ, R) == FAILURE)
      return FAILURE;
  } else if (__KJobAllocSelectSet(C, RQ, R) == FAILURE &&
             KSched.NodeSetPlus != knspDelay && KSched.NodeSetPlus != knspSpanEvenly) {
    KLOG(7, fSCHED, klTRACE3, "cannot alloc same resource set for job %s:%d\n", C.J->Name, R);
    return __KJobAllocNodeSetFail(C, "job cannot alloc nodeset", "cannot alloc nodeset");
  }
  if (C.PrevNSIndex == -1) {
    C.PrevNSIndex = C.SelNSIndex;
  } else if (C.SelNSIndex != C.PrevNSIndex &&
             bmisset(&KSched.Flags, kschedfEnforceSameNodeSet)) {
    KLOG(7, fSCHED, klTRACE3, "cannot alloc same nodeset for job %s\n", C.J->Name);
    return __KJobAllocNodeSetFail(C, "job cannot alloc same nodeset", "cannot alloc same nodeset");
  }
  return SUCCESS;
}

// Prepares requirement R: preferences, a forced node set, per-node task bounds, and the
// check that its feasible list can hold it at all. *P receives its partition.
static int __KJobAllocPrepare(KJobAllocKNLCall &C, int R, const kpar_t **P)
{
  kjob_t *J = C.J;
  kreq_t *RQ = J->Req[R];
  knl_t *FL = __KJobAllocWL(C, R);
  if (KLOGON(8, fSCHED)) {
    std::string Text;
    FL->ToString(1, ",", '\0', 1, Text);
    KLOG(9, fSCHED, klDEBUG, "feasible nodes of job %s:%d: %s\n", J->Name, R, Text.c_str());
  }
  knode_t *First = KNLReturnNodeAtIndex(FL, 0);
  *P = (First != nullptr && First->PtIndex >= 0 && First->PtIndex < KMAX_PAR)
           ? &KPar[First->PtIndex]
           : &KPar[0];
  if (KSched.ResourcePrefIsActive == TRUE) {
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(FL, I, &N) == SUCCESS; I++) {
      kbool_t IsPref = FALSE;
      KReqGetPref(RQ, N, &IsPref);
      if (IsPref == TRUE)
        bmset(&N->IFlags, knifIsPref);
      else
        bmunset(&N->IFlags, knifIsPref);
    }
  }
  const bool SetIsOptional =
      (RQ->SetBlock == 2) ? (KPar[0].NodeSetIsOptional != 0) : (RQ->SetBlock == 0);
  if (!SetIsOptional && (KPar[0].NodeSetPolicy != krssNONE || RQ->SetSelection != krssNONE)) {
    C.KnownNC[R] = -1; // the node set narrows the list
    C.Counted[R] = false;
    if (__KJobAllocForcedSet(C, RQ, R) == FAILURE)
      return FAILURE;
    if (RQ->SetType == krstNONE)
      RQ->SetType = KPar[0].NodeSetAttribute;
    if (RQ->SetSelection == krssNONE)
      RQ->SetSelection = KPar[0].NodeSetPolicy;
    if (KLOGON(7, fSCHED)) {
      std::string Text;
      FL->ToString(1, ",", '\0', 1, Text);
      KLOG(7, fSCHED, klTRACE3, "NL after set constraints applied: %s\n", Text.c_str());
    }
  }
  C.MinTPN[R] = (RQ->TasksPerNode > 1) ? RQ->TasksPerNode : 1;
  C.MaxTPN[R] = (RQ->TasksPerNode > 0 && bmisset(&J->IFlags, kjifExactTPN)) ? RQ->TasksPerNode
                                                                            : RQ->TaskCount;
  if (!C.Counted[R]) {
    __KJobAllocCount(FL, &C.FTC[R], &C.FNC[R]);
    C.KnownNC[R] = __KJobAllocReuseCounts ? C.FNC[R] : -1;
  }
  if (C.FTC[R] < RQ->TaskCount) {
    KLOGEVENT(KWM_INVALID_NODELIST_BAD_TASKCOUNT, J->Name, R, C.FTC[R], RQ->TaskCount);
    return __KJobAllocFail(C.EMsg, "Invalid nodelist due to inadequate taskcount, %d < %d",
                           C.FTC[R], RQ->TaskCount);
  }
  if (RQ->NodeCount > 0 && !bmisset(&J->Flags, kjfBestEffort) && C.FNC[R] < RQ->NodeCount) {
    KLOGEVENT(KWM_INVALID_NODELIST_BAD_NODECOUNT, J->Name, R, C.FNC[R], RQ->NodeCount);
    return __KJobAllocFail(C.EMsg, "Invalid nodelist due to inadequate nodecount, %d < %d",
                           C.FNC[R], RQ->NodeCount);
  }
  return SUCCESS;
}

// The node-set step at the start of a pass, for requirements whose node set is optional.
static void __KJobAllocPassSet(KJobAllocKNLCall &C, kreq_t *RQ, int R, int Pass)
{
  const KNodeSetSelectionEnum RSS = __KJobAllocRSS(RQ);
  if ((RSS == krssNONE && Pass == 0) || KPar[0].NodeSetIsOptional == 0 || RQ->SetBlock == 0) {
    KLOG(9, fSCHED, klDEBUG, "ignoring pass 1 for job %s:%d (node set forced in feasible list)\n",
         C.J->Name, R);
    return;
  }
  if (RSS != krssNONE && Pass == 1) {
    KLOG(9, fSCHED, klDEBUG, "ignoring pass 2 for job %s (node sets enabled)\n", C.J->Name);
    return;
  }
  if (Pass == 1) {
    C.NLChanged = true;
    return;
  }
  if (__KJobAllocSelectSet(C, RQ, R) == FAILURE)
    KLOG(7, fSCHED, klTRACE3, "cannot locate adequate resource set for job %s:%d\n", C.J->Name,
         R);
  else
    C.NLChanged = true;
}

static bool __KJobAllocSatisfied(const KJobAllocKNLCall &C, const kreq_t *RQ, int R)
{
  return C.AllocTC[R] >= RQ->TaskCount && (RQ->NodeCount == 0 || C.AllocNC[R] >= RQ->NodeCount);
}

// Calls the built-in allocator of Policy for requirement R at Level. FAILURE only for a
// policy without a built-in allocator.
static int __KJobAllocDispatch(KJobAllocKNLCall &C, KNodeAllocPolicyEnum Policy, int R,
                               int Level)
{
  kjob_t *J = C.J;
  kreq_t *RQ = J->Req[R];
  // The allocators that may write their list get the working copy: a call reading in place
  // never reaches them (__KJobAllocReadsOnly).
  knl_t &NL = __KJobAllocFMNL[R];
  const knl_t &RL = *__KJobAllocWL(C, R);
  kmap_t &Map = C.NodeMap[R];
  // The first- and last-available walks take only nodes whose map mark is Level: with no
  // such mark they take nothing and change nothing (the node-count alert of the last-
  // available walk fires only at its limit), so the walk over the list is skipped.
  const bool Walk = Policy == knalFirstAvailable || Policy == knalInReportedOrder ||
                    ((Policy == knalLastAvailable || Policy == knalInReverseReportedOrder) &&
                     C.NodeIndex[R] < KSched.JobMaxNodeCount);
  if (Walk && (Map.Map == nullptr || Map.Size <= 0 ||
               memchr(Map.Map, static_cast<char>(Level), static_cast<size_t>(Map.Size)) ==
                   nullptr))
    return SUCCESS;
  switch (Policy) {
  case knalContiguous:
    C.KnownNC[R] = -1; // these allocators may change the list
    KJobAllocateContiguous(J, RQ, NL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex, C.BestList,
                           C.AllocTC, C.AllocNC);
    return SUCCESS;
  case knalCPULoad:
  case knalProcessorLoad:
    KJobAllocateCPULoad(RQ, RL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex, C.BestList,
                        C.AllocTC, C.AllocNC);
    return SUCCESS;
  case knalFastest:
  case knalNodeSpeed:
    KJobAllocateFastest(RQ, RL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex, C.BestList,
                        C.AllocTC, C.AllocNC);
    return SUCCESS;
  case knalFirstAvailable:
  case knalInReportedOrder:
    KJobAllocateFirstAvailable(RQ, RL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex,
                               C.BestList, C.AllocTC, C.AllocNC);
    return SUCCESS;
  case knalLastAvailable:
  case knalInReverseReportedOrder:
    // It lowers task counts in the working copy, never its length; read in place, where no
    // step reads those counts again, it leaves the caller's list as it is.
    if (C.InPlace)
      KJobAllocateLastAvailableRead(J, RQ, RL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex,
                                    C.BestList, C.AllocTC, C.AllocNC, C.KnownNC[R]);
    else
      KJobAllocateLastAvailable(J, RQ, NL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex,
                                C.BestList, C.AllocTC, C.AllocNC, C.KnownNC[R]);
    return SUCCESS;
  case knalLocal: {
    // The site hook sees the requirement's feasible list; it allocates nothing here.
    knl_t *Feasible = &NL;
    C.KnownNC[R] = -1;
    KLocalJobAllocateResources(J, RQ, &Feasible, R, C.BestList[R], C.StartTime);
    return SUCCESS;
  }
  case knalMachinePrio:
  case knalCustomPriority:
    C.KnownNC[R] = -1;
    KJobAllocatePriority(J, RQ, NL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex, C.BestList,
                         C.AllocTC, C.AllocNC, C.StartTime);
    return SUCCESS;
  case knalMaxBalance:
  case knalProcessorSpeedBalance:
    KJobAllocateBalanced(RQ, RL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex, C.BestList,
                         C.AllocTC, C.AllocNC);
    return SUCCESS;
  case knalMinGlobal:
  case knalMinLocal:
    return SUCCESS; // nothing is allocated under these policies
  case knalMinResource:
  case knalMinimumConfiguredResources:
    KJobAllocateMinResource(J, RQ, RL, R, C.MinTPN, C.MaxTPN, Map, Level, C.NodeIndex,
                            C.BestList, C.AllocTC, C.AllocNC);
    return SUCCESS;
  default:
    break;
  }
  KLOGEVENT(KWM_INVALID_ALLOCATION_POLICY, __KJobAllocPolicyName(Policy));
  return __KJobAllocFail(C.EMsg, "Invalid allocation policy (%d) in %s()",
                         static_cast<int>(Policy), "KJobAllocKNL");
}

// One allocation pass over every requirement.
static int __KJobAllocPass(KJobAllocKNLCall &C, KNodeAllocPolicyEnum Policy,
                           PluginNodeAllocate *Plugin, TopoAwareNodeAlloc *TA, int Pass)
{
  kjob_t *J = C.J;
  if (Pass == 1)
    C.InPlace = false; // the second pass works on a copy, which its set step may recount
  for (int R = 0; R < C.RQCount; R++) {
    C.NodeIndex[R] = C.AllocTC[R] = C.AllocNC[R] = 0;
    if (Pass == 1) {
      const int Count =
          __KJobAllocCopyNL(&__KJobAllocFMNL[R], C.Saved ? &__KJobAllocSFMNL[R] : &C.SFMNL[R]);
      C.KnownNC[R] = __KJobAllocReuseCounts ? Count : -1;
    }
  }
  for (int R = 0; R < C.RQCount; R++) {
    if (R == C.HLDirect)
      continue;
    if (C.AMNL == nullptr)
      KNLClear(&J->Req[R]->NodeList);
    __KJobAllocPassSet(C, J->Req[R], R, Pass);
  }
  if ((TA != nullptr && !TA->IsNoOp()) || (Policy == knalPlugin && Plugin != nullptr))
    for (int R = 0; R < C.RQCount; R++)
      C.KnownNC[R] = -1; // the allocator gets every working list
  if (TA != nullptr && !TA->IsNoOp()) {
    TA->AllocateBestFit(J, static_cast<unsigned long>(C.StartTime), __KJobAllocFMNL, C.NodeMap,
                        C.NodeIndex, C.BestList, C.AllocTC, C.AllocNC);
    return SUCCESS;
  }
  if (Policy == knalPlugin && Plugin != nullptr) {
    Plugin->Run(J, __KJobAllocFMNL, C.NodeIndex, C.BestList, C.AllocTC, C.AllocNC);
    return SUCCESS;
  }
  for (KNodeAffinityTypeEnum Level : __KJobAllocLevels) {
    for (int R = 0; R < C.RQCount; R++) {
      if (R == C.HLDirect)
        continue;
      kreq_t *RQ = J->Req[R];
      KLOG(9, fSCHED, klDEBUG,
           "evaluating nodes with affinity '%s' for job %s:%d with NAPolicy '%s'\n",
           KAffinityType[Level], J->Name, R, __KJobAllocPolicyName(Policy));
      if (C.NLChanged) {
        __KJobAllocCount(__KJobAllocWL(C, R), &C.FTC[R], &C.FNC[R]);
        C.KnownNC[R] = __KJobAllocReuseCounts ? C.FNC[R] : -1;
      }
      if (__KJobAllocSatisfied(C, RQ, R))
        continue;
      if (__KJobAllocDispatch(C, Policy, R, Level) == FAILURE)
        return FAILURE;
    }
  }
  return SUCCESS;
}

// Every requirement has its tasks, or its nodes when it counts nodes. A requirement the
// host list filled is complete: counting it as empty would run a second pass that starts
// from node maps the first pass used up, and fail the other requirements.
static bool __KJobAllocComplete(const KJobAllocKNLCall &C, bool TAIsNoOp)
{
  for (int R = 0; R < C.RQCount; R++) {
    if (R == C.HLDirect && TAIsNoOp)
      continue;
    const kreq_t *RQ = C.J->Req[R];
    if (C.AllocTC[R] < RQ->TaskCount && !(RQ->NodeCount > 0 && C.AllocNC[R] >= RQ->NodeCount))
      return false;
  }
  return true;
}

// The reservation's nodes are the job's allocation.
static int __KJobAllocFromRsv(kjob_t *J, knl_t *AMNL)
{
  if (AMNL != nullptr) {
    __KJobAllocCopyNL(&AMNL[0], &J->Rsv->NL);
    KNLClear(&AMNL[1]);
  } else {
    __KJobAllocCopyNL(&J->Req[0]->NodeList, &J->Rsv->NL);
  }
  return SUCCESS;
}

// Checks the allocation of every requirement, ends the accepted lists and reports totals.
static int __KJobAllocFinish(KJobAllocKNLCall &C)
{
  kjob_t *J = C.J;
  int TotalTC = 0, TotalNC = 0, TotalFTC = 0, TotalFNC = 0;
  for (int R = 0; R < C.RQCount; R++) {
    if (R == C.HLDirect)
      continue;
    const kreq_t *RQ = J->Req[R];
    if (C.AllocTC[R] < RQ->TaskCount) {
      KLOG(2, fSCHED, klALERT, "inadequate tasks to allocate to job %s:%d (%d < %d)\n", J->Name,
           R, C.AllocTC[R], RQ->TaskCount);
      return __KJobAllocFail(C.EMsg, "inadequate tasks for job, %d < %d", C.AllocTC[R],
                             RQ->TaskCount);
    }
    if (RQ->NodeCount > 0 && !bmisset(&J->Flags, kjfBestEffort) && C.AllocNC[R] < RQ->NodeCount) {
      KLOG(2, fSCHED, klALERT, "inadequate nodes found for job %s:%d (%d < %d)\n", J->Name, R,
           C.AllocNC[R], RQ->NodeCount);
      return __KJobAllocFail(C.EMsg, "inadequate nodes for job, %d < %d", C.AllocNC[R],
                             RQ->NodeCount);
    }
    TotalTC += C.AllocTC[R];
    TotalNC += C.AllocNC[R];
    TotalFTC += C.FTC[R];
    TotalFNC += C.FNC[R];
    // An allocator that ran out of nodes has not ended the list.
    if (C.NodeIndex[R] > 0)
      KNLTerminateAtIndex(C.BestList[R], C.NodeIndex[R]);
    else
      KNLClear(C.BestList[R]);
  }
  KLOGEVENT(KWM_TASKS_LOCATED_FOR_JOB, J->Name, TotalTC, J->Request.TC, TotalFTC);
  J->Alloc.TC = TotalTC;
  if (J->Request.NC > 0)
    KLOG(2, fSCHED, klALERT, "Nodes located for job %s: %d of %d required (%d feasible).\n",
         J->Name, TotalNC, J->Request.NC, TotalFNC);
  else
    KLOG(2, fSCHED, klALERT, "Nodes located for job %s: %d (%d feasible).\n", J->Name, TotalNC,
         TotalFNC);
  // Several jobs placed in a row from one feasible list see what is left; an allocation
  // written into the feasible lists themselves must not remove itself.
  if (KSched.EnableHighThroughput == TRUE && C.SFMNL != C.AMNL) {
    for (int R = 0; R < C.RQCount; R++) {
      knode_t *N = nullptr;
      int TC = 0;
      for (int I = 0; KNLGetValAtIndex(C.BestList[R], I, &N, &TC) == SUCCESS; I++) {
        KLOG(9, fSCHED, klDEBUG, "allocated node %sx%d to %s:%d\n", N->Name, TC, J->Name, R);
        KNLRemoveNode(&C.SFMNL[R], N, TC);
      }
    }
  }
  if (C.AMNL != nullptr && KNLIsEmpty(&C.AMNL[0]) == TRUE)
    return __KJobAllocFail(C.EMsg, "Zero nodes allocated for job");
  if (C.SelNSIndex >= 0)
    J->Req[0]->SetIndex = C.SelNSIndex;
  return SUCCESS;
}

// KJobAdjustNAPolicy without its trace: the policy in force and *Plugin.
static KNodeAllocPolicyEnum __KJobAllocPolicyInForce(KNodeAllocPolicyEnum SpecNAPolicy,
                                                     const kjob_t *Job, const kpar_t *Par,
                                                     long StartTime, PluginNodeAllocate **Plugin)
{
  KNodeAllocPolicyEnum Policy;
  if (Job != nullptr && Job->NodePriority != nullptr) {
    Policy = knalMachinePrio;
  } else if (Job != nullptr && Job->Req[0] != nullptr && Job->Req[0]->NAllocPolicy != knalNONE) {
    Policy = Job->Req[0]->NAllocPolicy;
  } else if (Job != nullptr && bmisset(&Job->Flags, kjfRsvMap)) {
    if (Par != nullptr && Par->RsvNAllocPolicy != knalNONE)
      Policy = Par->RsvNAllocPolicy;
    else if (KPar[0].RsvNAllocPolicy != knalNONE)
      Policy = KPar[0].RsvNAllocPolicy;
    else
      Policy = knalMinResource;
  } else if (StartTime > KSched.Time &&
             (SpecNAPolicy == knalCPULoad || SpecNAPolicy == knalProcessorLoad)) {
    Policy = knalMinResource;
  } else if (SpecNAPolicy != knalNONE) {
    Policy = SpecNAPolicy;
  } else if (KPar[0].NAllocPolicy != knalNONE) {
    Policy = KPar[0].NAllocPolicy;
  } else {
    Policy = knalLastAvailable;
  }
  if (Policy == knalPlugin) {
    if (Plugin == nullptr) {
      Policy = knalLastAvailable;
    } else {
      *Plugin = (Par != nullptr && Par->NodeAllocationPlugin != nullptr)
                    ? Par->NodeAllocationPlugin
                    : KPar[0].NodeAllocationPlugin;
      if (*Plugin == nullptr)
        Policy = knalLastAvailable;
    }
  }
  return Policy;
}

// The allocators of these policies only read their list (and the last-available walk has a
// form that only reads it): a first pass under them leaves the working list as it came.
static bool __KJobAllocReadsOnly(KNodeAllocPolicyEnum Policy)
{
  switch (Policy) {
  case knalFirstAvailable:
  case knalInReportedOrder:
  case knalLastAvailable:
  case knalInReverseReportedOrder:
  case knalCPULoad:
  case knalProcessorLoad:
  case knalFastest:
  case knalNodeSpeed:
  case knalMaxBalance:
  case knalProcessorSpeedBalance:
  case knalMinResource:
  case knalMinimumConfiguredResources:
  case knalMinGlobal:
  case knalMinLocal: return true;
  default: return false;
  }
}

// Whether the call may read the caller's lists in place: nothing but the policy's allocator
// would touch the working lists in the first pass (no saved copy, host list, node set or
// topology step), and that allocator only reads. The policy is foreseen as the feasibility
// step will find it: from the partition of the first node of the last requirement's list.
static bool __KJobAllocMayReadInPlace(const KJobAllocKNLCall &C, const TopoAwareNodeAlloc *TA,
                                      KNodeAllocPolicyEnum NAPolicy)
{
  if (!__KJobAllocReadInPlace || C.Saved || C.RQCount <= 0 ||
      bmisset(&C.J->IFlags, kjifHostList) || (TA != nullptr && !TA->IsNoOp()))
    return false;
  for (int R = 0; R < C.RQCount; R++)
    if (__KJobAllocRSS(C.J->Req[R]) != krssNONE)
      return false;
  const knode_t *First = KNLReturnNodeAtIndex(&C.SFMNL[C.RQCount - 1], 0);
  const kpar_t *P = (First != nullptr && First->PtIndex >= 0 && First->PtIndex < KMAX_PAR)
                        ? &KPar[First->PtIndex]
                        : &KPar[0];
  PluginNodeAllocate *Plugin = nullptr;
  return __KJobAllocReadsOnly(
      __KJobAllocPolicyInForce(NAPolicy, C.J, P, C.StartTime, &Plugin));
}

int KJobAllocKNL(kjob_t *J, knl_t *SFMNL, kmap_t *NodeMap, knl_t *AMNL,
                 KNodeAllocPolicyEnum NAPolicy, long StartTime, int *SC, char *EMsg)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  const KJobAllocKNLCountVouch Vouch = __KJobAllocVouched;
  __KJobAllocVouched = KJobAllocKNLCountVouch{};
  KLOG(7, fSCHED, klTRACE3, "%s(%s,SFMNL,NodeMap,%s,%s,%ld,SC,EMsg)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", (AMNL != nullptr) ? "AMNL" : "NULL",
       __KJobAllocPolicyName(NAPolicy), StartTime);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = karNONE;
  if (J == nullptr)
    return FAILURE;
  KNLMultiClear(__KJobAllocFMNL);
  if (bmisset(&J->Flags, kjfNoResources))
    return SUCCESS;
  if (J->Req[0] == nullptr || SFMNL == nullptr || NodeMap == nullptr)
    return __KJobAllocFail(EMsg, "job %s has no requirement or node lists", J->Name);
  if (bmisset(&J->IFlags, kjifAllocatedNodeSets) && J->Rsv != nullptr)
    return __KJobAllocFromRsv(J, AMNL);
  if (KSched.NodeSetPlus == knspSMP &&
      (KPar[0].NodeSetDelay > 0 || J->Req[0]->SetDelay > 0) &&
      !bmisset(&J->IFlags, kjifNodeSetDelay)) {
    if (SC != nullptr)
      *SC = karNodeSet;
    return FAILURE;
  }

  KJobAllocKNLCall C;
  C.J = J;
  C.SFMNL = SFMNL;
  C.NodeMap = NodeMap;
  C.AMNL = AMNL;
  C.StartTime = StartTime;
  C.SC = SC;
  C.EMsg = EMsg;
  while (C.RQCount < __KALLOC_MAX_REQ && J->Req[C.RQCount] != nullptr)
    C.RQCount++;
  C.IsMultiReq = (C.RQCount > 1);
  for (int R = 0; R < C.RQCount; R++)
    C.BestList[R] = (AMNL != nullptr) ? &AMNL[R] : &J->Req[R]->NodeList;
  // The caller's lists are only read until the allocation is written: unless they are also
  // where it is written, pass 1 restarts from them and no saved copy is made.
  for (int R = 0; R < C.RQCount && !C.Saved; R++)
    for (int B = 0; B < C.RQCount && !C.Saved; B++)
      C.Saved = (&SFMNL[R] == C.BestList[B]);
  const std::less<const knl_t *> Before;
  C.Saved = C.Saved || (AMNL != nullptr && Before(AMNL, SFMNL + KMAX_NL_PER_JOB) &&
                        Before(SFMNL, AMNL + KMAX_NL_PER_JOB));
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr);
  C.InPlace = __KJobAllocMayReadInPlace(C, TA, NAPolicy);
  for (int R = 0; R < C.RQCount; R++) {
    if (C.InPlace && R == 0 && C.RQCount == 1 && Vouch.J == J && Vouch.SFMNL == SFMNL) {
      C.FTC[R] = Vouch.TC; // the list read in place is the one the caller counted
      C.FNC[R] = Vouch.NC;
      __KJobAllocVouchesTaken++;
    } else if (C.InPlace) {
      __KJobAllocCount(&SFMNL[R], &C.FTC[R], &C.FNC[R]);
    } else if (C.Saved) {
      // The saved copy is counted once; the working copy takes the same entries.
      const int Count =
          __KJobAllocCopyCounted(&__KJobAllocSFMNL[R], &SFMNL[R], &C.FTC[R], &C.FNC[R]);
      if (__KJobAllocCopyNLN(&__KJobAllocFMNL[R], &__KJobAllocSFMNL[R], Count) != Count)
        __KJobAllocCount(&__KJobAllocFMNL[R], &C.FTC[R], &C.FNC[R]); // it could not grow
    } else {
      __KJobAllocCopyCounted(&__KJobAllocFMNL[R], &SFMNL[R], &C.FTC[R], &C.FNC[R]);
    }
    C.KnownNC[R] = __KJobAllocReuseCounts ? C.FNC[R] : -1;
    C.Counted[R] = __KJobAllocReuseCounts;
  }
  if (AMNL != nullptr)
    KNLMultiClear(AMNL);

  if (bmisset(&J->IFlags, kjifHostList) && J->ReqHLMode != khlmSuperset &&
      (TA == nullptr || TA->IsNoOp())) {
    switch (KJobAllocHostList(J, __KJobAllocFMNL, NodeMap, AMNL, C.IsMultiReq, EMsg)) {
    case kjhlFailure: return FAILURE;
    case kjhlDone: return SUCCESS;
    case kjhlContinue: break;
    }
    for (int R = 0; R < C.RQCount; R++) { // the host list may have narrowed the lists
      C.KnownNC[R] = -1;
      C.Counted[R] = false;
    }
  }
  for (int R = 0; R < C.RQCount; R++)
    if (__KJobAllocIsHLDirect(J, R))
      C.HLDirect = R;

  const kpar_t *P = nullptr;
  for (int R = 0; R < C.RQCount; R++) {
    if (R == C.HLDirect)
      continue;
    if (__KJobAllocPrepare(C, R, &P) == FAILURE)
      return FAILURE;
  }
  PluginNodeAllocate *Plugin = nullptr;
  const KNodeAllocPolicyEnum Policy = KJobAdjustNAPolicy(NAPolicy, J, P, StartTime, &Plugin);
  if (C.InPlace && !__KJobAllocReadsOnly(Policy)) {
    // Not foreseen: the allocator gets working copies after all.
    for (int R = 0; R < C.RQCount; R++)
      __KJobAllocCopyNL(&__KJobAllocFMNL[R], &SFMNL[R]);
    C.InPlace = false;
  }

  for (int Pass = 0; Pass < 2; Pass++) {
    if (__KJobAllocPass(C, Policy, Plugin, TA, Pass) == FAILURE)
      return FAILURE;
    if (__KJobAllocComplete(C, TA == nullptr || TA->IsNoOp()))
      break;
  }
  return __KJobAllocFinish(C);
}

KNodeAllocPolicyEnum KJobAdjustNAPolicy(KNodeAllocPolicyEnum SpecNAPolicy, const kjob_t *Job,
                                        const kpar_t *Par, long StartTime,
                                        PluginNodeAllocate **Plugin)
{
  const KNodeAllocPolicyEnum Policy =
      __KJobAllocPolicyInForce(SpecNAPolicy, Job, Par, StartTime, Plugin);
  if (Policy != SpecNAPolicy)
    KLOG(7, fSCHED, klTRACE3, "Node allocation policy has been adjusted from %s to %s\n",
         __KJobAllocPolicyName(SpecNAPolicy), __KJobAllocPolicyName(Policy));
  return Policy;
}

void KJobAllocKNLVouchCounts(const kjob_t *J, const knl_t *SFMNL, int TC, int NC)
{
  __KJobAllocVouched = (J != nullptr && SFMNL != nullptr && TC >= 0 && NC >= 0)
                           ? KJobAllocKNLCountVouch{J, SFMNL, TC, NC}
                           : KJobAllocKNLCountVouch{};
}

long KJobAllocKNLVouchesTaken()
{
  return __KJobAllocVouchesTaken;
}

void KJobAllocKNLReuseCounts(bool Reuse)
{
  __KJobAllocReuseCounts = Reuse;
}

void KJobAllocKNLReadInPlace(bool InPlace)
{
  __KJobAllocReadInPlace = InPlace;
}
