// Node sets: narrowing a job's candidate nodes to the nodes of one set (include/KJobSelectNodeSet.h).
#include "KJobSelectNodeSet.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "KClass.h"
#include "KJobEnv.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KVMDir.h"
#include "KNodeReqAttr.h"
#include "KReq.h"
#include "KReqNodeSet.h"
#include "KReqXML.h"
#include "KSMP.h"
#include "KJobNodeMeasure.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KVCDir.h"

// Class sets use the class slots 2..255; slot 256 always stays free.
#define KNS_FIRST_CLASS 2
#define KNS_LAST_CLASS 255

// The partition of N (the global partition when its slot is out of range).
static const kpar_t *__KNSPar(const knode_t *N)
{
  if (N != nullptr && N->PtIndex >= 0 && N->PtIndex < KMAX_PAR)
    return &KPar[N->PtIndex];
  return &KPar[0];
}

// Decides whether memory counts at all: the adequacy tests look at SetMem only where this holds,
// and the minimum-loss ratings are made only there.
static bool __KNSSharedMem(const kpar_t *P)
{
  return P != nullptr && bmisset(&P->Flags, kpfSharedMem) == TRUE;
}

// A start at or before the clock is a start now: dedicated memory is then not available.
static int64_t __KNSNodeMem(const knode_t *N, long StartTime)
{
  int64_t Mem = N->CRes.Mem;
  // With CRes.Mem 64000 and DRes.Mem 16000, a start at or before the clock yields 48000 and a
  // later start yields 64000.
  if (StartTime <= static_cast<long>(KSched.Time) && N->DRes.Mem > 0)
    Mem -= N->DRes.Mem;
  return Mem;
}

// The reservation named Name, or null.
static const krsv_t *__KNSRsv(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return nullptr;
  auto It = KRsvHT.find(Name);
  return (It != KRsvHT.end()) ? It->second : nullptr;
}

// TRUE when N carries an event of the reservation SetName; with ByGroup, when no reservation
// has that name, also an event of a reservation whose group is SetName.
static bool __KNSNodeInRsv(const knode_t *N, const char *SetName, bool ByGroup)
{
  for (const auto &E : N->RE)
    if (E.second != nullptr && strcmp(E.second->RsvName, SetName) == 0)
      return true;
  // A name that belongs to a reservation is not also read as a group, the same precedence that
  // __KNSDelineateRsv uses when it makes the sets.
  if (!ByGroup || __KNSRsv(SetName) != nullptr)
    return false;
  for (const auto &E : N->RE) {
    if (E.second == nullptr)
      continue;
    // The event carries only the reservation's name, while the group is held by the reservation,
    // so each event needs a table lookup. An event whose reservation is not in the table does not
    // match.
    const krsv_t *R = __KNSRsv(E.second->RsvName);
    if (R != nullptr && R->RsvGroup != nullptr && strcmp(R->RsvGroup, SetName) == 0)
      return true;
  }
  return false;
}

// Whether N belongs to set S of SetType.
static bool __KNSNodeInSet(const knodeset_select_t &S, KNodeSetTypeEnum SetType, const knode_t *N,
                           bool RsvByGroup)
{
  // SetType decides which fields of S are read, so it must be the type the set was delineated
  // with: SetIndex for classes and features, SetName for reservations, VarAttr for conditions.
  switch (SetType) {
  case krstClass:
    // The sign is tested before the cast, because a negative index would turn into a huge bit
    // number.
    return S.SetIndex >= 0 && bmisset(&N->Classes, static_cast<unsigned int>(S.SetIndex)) == TRUE;
  case krstFeature:
    // The node KSched.GN belongs to every feature set whatever its own bits say, so it adds to the
    // totals of those sets and stays in the list when one of them is chosen.
    return N == KSched.GN ||
           (S.SetIndex >= 0 && bmisset(&N->FeatureBM, static_cast<unsigned int>(S.SetIndex)) == TRUE);
  case krstReservation:
    return __KNSNodeInRsv(N, S.SetName, RsvByGroup);
  case krstVarAttr:
    // A set whose condition could not be read has VarAttrOK false and therefore no members; its
    // VarAttr is not consulted.
    return S.VarAttrOK && KNodeCheckReqAttrFeasibility(N, &S.VarAttr) == TRUE;
  default:
    return false;
  }
}

// Reads Text as one variable-attribute condition into *A. FALSE (traced) when it does not
// parse or holds other than one condition.
static bool __KNSReadVarAttr(const char *Text, RequestedAttribute_t *A)
{
  // Parsing goes into a local vector, so *A is written only when the text holds exactly one
  // condition.
  std::vector<RequestedAttribute_t> V;
  if (Text == nullptr || Text[0] == '\0' || KReqAttrFromString(&V, Text, kAdd, nullptr) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "unable to parse varattr \"%s\" for nodesets\n",
         (Text != nullptr) ? Text : "NULL");
    return false;
  }
  if (V.size() != 1) {
    KLOG(7, fSCHED, klTRACE3, "need one nodeset from varattr \"%s\", %d found\n", Text,
         static_cast<int>(V.size()));
    return false;
  }
  *A = V[0];
  return true;
}

// Keeps, in order, the entries of NL for which Keep(node) holds.
template <typename F>
static void __KNSNarrow(knl_t *NL, F Keep)
{
  int W = 0;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS; I++) {
    if (!Keep(N))
      continue;
    // Until the first entry is dropped both positions are equal and nothing needs copying.
    // Afterwards node and task count must move together, or a node would get another node's tasks.
    if (W != I) {
      KNLSetNodeAtIndex(NL, W, N);
      KNLSetTCAtIndex(NL, W, TC);
    }
    W++;
  }
  KNLTerminateAtIndex(NL, W);
}

// The next free entry of SetArray, or null (with the event logged) when KMAX_NODESET sets
// are made already; the entry after the last set stays the end entry.
static knodeset_select_t *__KNSNewSet(knodeset_select_t *SetArray, int *MaxSet)
{
  if (*MaxSet >= KMAX_NODESET) {
    KLOGEVENT(KWM_TOO_MANY_NODE_SETS);
    return nullptr;
  }
  // The count goes up here, so after the call the new entry sits at *MaxSet - 1; __KNSDelineateRsv
  // relies on this for its SetIndex.
  knodeset_select_t *S = &SetArray[(*MaxSet)++];
  *S = knodeset_select_t{};
  return S;
}

// The set array of one nesting level (flat selection and each nested level own one). Main
// thread only: the array (1,025 entries) is kept between calls so that selection allocates
// nothing once warm; every entry is reset when a set takes it (__KNSNewSet) and entries past
// MaxSet are not read.
static knodeset_select_t *__KNSSetArray(int SetDepth)
{
  static std::vector<std::vector<knodeset_select_t>> Pools;
  // Any negative depth, the flat selection, uses level 0; depth 0 uses level 1, depth 1 level 2. A
  // nested call therefore does not overwrite the array of the call that started it.
  const size_t Level = static_cast<size_t>((SetDepth < 0) ? 0 : SetDepth + 1);
  // Growing the outer vector moves the inner vectors but not their buffers, so array pointers
  // already handed out for other levels stay valid.
  if (Pools.size() <= Level)
    Pools.resize(Level + 1);
  // The extra entry leaves room for the end entry that __DelineateSets writes at
  // SetArray[*MaxSet], even when KMAX_NODESET sets were made.
  if (Pools[Level].empty())
    Pools[Level].resize(KMAX_NODESET + 1);
  return Pools[Level].data();
}

// A set must meet the whole request by itself. For 8 tasks on 2 nodes, a set with 10 tasks on a
// single node fails on the node count.
static bool __KNSAdequate(const knodeset_select_t &S, int ReqTC, int ReqNC, int64_t ReqMem,
                          bool SharedMem)
{
  return S.SetTC >= ReqTC && S.SetNC >= ReqNC && (!SharedMem || S.SetMem >= ReqMem);
}

// Whether Name is to be used at this level: at a nested level with a forced set, only the
// forced name.
static bool __KNSForcedOut(const char *Name, int SetDepth, const char *ForcedSet)
{
  return SetDepth >= 0 && ForcedSet != nullptr && ForcedSet[0] != '\0' &&
         strcmp(Name, ForcedSet) != 0;
}

// With a name list, each known class name gives one set in list order. Without one, the sets are
// the classes found on the candidate nodes, in the order they are first met.
static int __KNSDelineateClass(char *const *SetList, const knl_t *NodeList, int *MaxSet,
                               knodeset_select_t *SetArray)
{
  if (SetList != nullptr && SetList[0] != nullptr && SetList[0][0] != '\0') {
    for (int I = 0; I < KMAX_NODESET && SetList[I] != nullptr && SetList[I][0] != '\0'; I++) {
      int Slot = -1;
      for (int C = KNS_FIRST_CLASS; C <= KNS_LAST_CLASS && C < KMAX_CLASS; C++) {
        // The first unnamed slot ends the search, so this relies on the named classes filling the
        // table without gaps.
        if (KClass[C].Name[0] == '\0')
          break;
        if (strcmp(KClass[C].Name, SetList[I]) == 0) {
          Slot = C;
          break;
        }
      }
      if (Slot < 0) {
        // An unknown name costs only itself: it is logged and the remaining names are still used.
        KLOGEVENT(KWM_CLASS_SET_LIST_INVALID, SetList[I]);
        continue;
      }
      knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
      if (S == nullptr)
        return FAILURE;
      S->SetIndex = Slot;
    }
    return SUCCESS;
  }
  // Indexed directly by class slot, so each class gives one set however many nodes carry it. A
  // node with classes 3 and 5 followed by one with 3 and 4 gives the sets 3, 5, 4.
  bool Seen[KNS_LAST_CLASS + 1] = {};
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(NodeList, I, &N) == SUCCESS; I++) {
    for (int C = KNS_FIRST_CLASS; C <= KNS_LAST_CLASS; C++) {
      if (Seen[C] || bmisset(&N->Classes, static_cast<unsigned int>(C)) == FALSE)
        continue;
      // Stopping one set below the limit means that __KNSNewSet cannot return null just below,
      // where its result is used without a test. The sets found so far are kept and count as
      // success.
      if (*MaxSet >= KMAX_NODESET - 1)
        return SUCCESS;
      Seen[C] = true;
      knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
      S->SetIndex = C;
    }
  }
  return SUCCESS;
}

static int __KNSDelineateFeature(const char *JobSet, char *const *SetList, int SetDepth,
                                 const char *ForcedSet, int *MaxSet, knodeset_select_t *SetArray)
{
  // Keeps every accepted index inside KFeatures and below KMAX_NODESET, both for listed names and
  // for the walk over the table.
  const int Limit = std::min<int>(static_cast<int>(KFeatures.size()), KMAX_NODESET);
  if (SetList != nullptr && SetList[0] != nullptr && SetList[0][0] != '\0') {
    for (int I = 0; I < KMAX_NODESET && SetList[I] != nullptr && SetList[I][0] != '\0'; I++) {
      if (__KNSForcedOut(SetList[I], SetDepth, ForcedSet))
        continue;
      // A set named for the job restricts the list to that name, compared with case; an empty
      // JobSet restricts nothing.
      if (JobSet[0] != '\0' && strcmp(JobSet, SetList[I]) != 0)
        continue;
      const int FI = KNodeFeatureGetIndex(SetList[I], kVerify);
      // Index 0 is refused along with negative ones because it is the placeholder entry. Names
      // dropped here leave no log entry.
      if (FI <= 0 || FI >= Limit)
        continue;
      knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
      if (S == nullptr)
        return FAILURE;
      S->SetIndex = FI;
    }
    return SUCCESS;
  }
  // Entry 0 of the feature table is the "no feature" placeholder, never a set.
  for (int FI = 1; FI < Limit; FI++) {
    // Unlike the comparison with listed names, this one ignores case.
    if (JobSet[0] != '\0' && strcasecmp(KFeatures[FI].c_str(), JobSet) != 0)
      continue;
    knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
    if (S == nullptr)
      return FAILURE;
    S->SetIndex = FI;
  }
  return SUCCESS;
}

static int __KNSDelineateRsv(char *const *SetList, int SetDepth, const char *ForcedSet,
                             int *MaxSet, knodeset_select_t *SetArray)
{
  // No list gives no sets and still succeeds. The caller then counts zero members, which clears
  // the node list of a non-system job that asks for at least one task.
  if (SetList == nullptr)
    return SUCCESS;
  for (int I = 0; I < KMAX_NODESET && SetList[I] != nullptr && SetList[I][0] != '\0'; I++) {
    if (__KNSForcedOut(SetList[I], SetDepth, ForcedSet))
      continue;
    std::vector<const krsv_t *> Found;
    // An exact reservation name wins; only when there is none is the name taken as a group, which
    // then gives one set for each user reservation in it.
    if (const krsv_t *R = __KNSRsv(SetList[I]); R != nullptr) {
      Found.push_back(R);
    } else {
      for (const auto &E : KRsvHT)
        if (E.second != nullptr && E.second->Type == krtUser && E.second->RsvGroup != nullptr &&
            strcmp(E.second->RsvGroup, SetList[I]) == 0)
          Found.push_back(E.second);
      // The table has no order of its own: members of a group are taken by name, so the
      // same cluster always gives the same sets in the same order.
      std::sort(Found.begin(), Found.end(), [](const krsv_t *A, const krsv_t *B) {
        return strcmp(A->Name, B->Name) < 0;
      });
    }
    for (const krsv_t *R : Found) {
      knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
      if (S == nullptr)
        return FAILURE;
      // The position in SetArray, as the count has already gone up: the third set gets 2.
      S->SetIndex = *MaxSet - 1;
      KUStrCpy(S->SetName, R->Name, sizeof(S->SetName));
    }
  }
  return SUCCESS;
}

// A condition comes from one of three places: the job's own set, a list entry that is already a
// condition, or a bare attribute name expanded into one condition for each value found.
static int __KNSDelineateVarAttr(const kjob_t *J, const kreq_t *RQ, const char *JobSet,
                                 int *MaxSet, knodeset_select_t *SetArray)
{
  // A job set holding a condition is the only set and the lists are not looked at. __DelineateSets
  // has just zeroed the count, so taking an entry cannot fail here.
  if (strchr(JobSet, '=') != nullptr) {
    knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
    S->SetIndex = 0;
    S->SetAttr = JobSet;
    return SUCCESS;
  }
  // The names come from the request, or from the job's first request when none is given, and not
  // from the SetList handed to the selection.
  const kreq_t *SRQ = (RQ != nullptr) ? RQ : J->Req[0];
  char *const *List = (SRQ != nullptr) ? SRQ->SetList : nullptr;
  if (List == nullptr || List[0] == nullptr || List[0][0] == '\0') {
    KLOG(7, fSCHED, klTRACE3, "no variable-attribute node sets requested by job %s\n", J->Name);
    return FAILURE;
  }
  for (int I = 0; List[I] != nullptr && List[I][0] != '\0'; I++) {
    if (I >= KMAX_NODESET) {
      KLOGEVENT(KWM_TOO_MANY_NODE_SETS);
      return FAILURE;
    }
    // An entry with an operator is used as it stands; anything else is treated as a bare attribute
    // name.
    if (strpbrk(List[I], "=<>") != nullptr) {
      knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
      if (S == nullptr)
        return FAILURE;
      S->SetIndex = I;
      S->SetAttr = List[I];
      continue;
    }
    kln_t *Values = nullptr;
    // For a list entry "arch" with the values "x86" and "arm" this makes the sets "arch=x86" and
    // "arch=arm", with SetIndex 0 and 1.
    KFindAllValuesForNodeVarAttr(List[I], &Values);
    int Pos = 0;
    int RC = SUCCESS;
    for (kln_t *L = nullptr; KULLIterate(Values, &L) == TRUE; Pos++) {
      knodeset_select_t *S = __KNSNewSet(SetArray, MaxSet);
      if (S == nullptr) {
        // The failure is carried out of the loop instead of returned at once, so that Values is
        // freed on both paths.
        RC = FAILURE;
        break;
      }
      S->SetIndex = Pos;
      S->SetAttr = std::string(List[I]) + "=" + L->Name;
    }
    KULLFree(&Values, nullptr);
    if (RC == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// Rates each set for the minimum-loss choice on a shared-memory partition.
static void __KNSRateMinLoss(const kjob_t *J, const kreq_t *RQ, long StartTime,
                             KNodeSetTypeEnum SetType, int MaxSet, knodeset_select_t *SetArray)
{
  for (int S = 0; S < MaxSet; S++) {
    knodeset_select_t &Set = SetArray[S];
    // Stays at -1 for a set with no nodes, no known feature or no feasible start, and
    // __MinLossSelectSet passes over such sets.
    Set.MinSetLoss = -1;
    if (Set.SetN == nullptr)
      continue;
    // Aggregates are kept per feature: a feature set names its own, any other set the one
    // of its first node.
    int Feature = -1;
    if (SetType == krstFeature) {
      Feature = Set.SetIndex;
    } else if (const ksmpnode_t *SN = KSMPNodeFindByNode(Set.SetN, false, true); SN != nullptr) {
      Feature = SN->Feature;
    }
    if (Feature < 0 || KSMPJobIsFeasible(J, Feature, StartTime) == FAILURE)
      continue;
    // The count is taken for the single request when there is one, otherwise for the whole job,
    // always against the set's first node.
    Set.MinSetLoss = (RQ != nullptr) ? KReqGetNBCount(J, RQ, Set.SetN) : KJobGetNBCount(J, Set.SetN);
  }
}

// Records the chosen set with the job's parent containers.
static void __KNSRecordWithVCs(const kjob_t *J, KNodeSetTypeEnum SetType,
                               const knodeset_select_t &Best)
{
  if (J->ParentVCs == nullptr || (SetType != krstFeature && SetType != krstVarAttr))
    return;
  std::string Name;
  if (SetType == krstFeature) {
    if (Best.SetIndex <= 0 || Best.SetIndex >= static_cast<int>(KFeatures.size()))
      return;
    Name = KFeatures[Best.SetIndex];
  } else {
    // Although J is const, the request it points to is not: the chosen condition is added to the
    // job's first request and so outlasts this selection.
    Name = Best.SetAttr;
    // Once, not once per container: the same condition twice would only repeat itself.
    if (J->Req[0] != nullptr && !Name.empty())
      KReqAttrFromString(&J->Req[0]->ReqAttr, Name.c_str(), kAdd, nullptr);
  }
  if (Name.empty())
    return;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(J->ParentVCs, &Iter, &P) == TRUE)
    KVCDirSetNodeSet(static_cast<kvc_t *>(P), Name.c_str());
}

// Picks a single set that can hold the whole request and narrows the list to it. Which adequate
// set wins depends on the priority type of KPar[0], not on that of the nodes' own partition.
static int __KNSSelectFirstOf(const kjob_t *J, long StartTime, KNodeSetTypeEnum SetType,
                              knl_t *NodeList, int *SelSetIndex, int MaxSet,
                              knodeset_select_t *SetArray, const kpar_t *P, int ReqTC,
                              int ReqNC, int64_t ReqMem, int *BestSet)
{
  const bool SharedMem = __KNSSharedMem(P);
  int Best = -1;
  // The loss of the best set so far, carried from one __MinLossSelectSet call to the next; -1
  // means that none has been taken yet.
  int SetValue = -1;
  bool Stop = false;
  for (int S = 0; S < MaxSet && !Stop; S++) {
    const knodeset_select_t &Set = SetArray[S];
    if (!__KNSAdequate(Set, ReqTC, ReqNC, ReqMem, SharedMem))
      continue;
    switch (KPar[0].NodeSetPriorityType) {
    case krspAffinity:
      // The comparison is strict, here and in the two fit cases, so the earlier set wins a tie.
      if (Best < 0 || Set.SetAffinity > SetArray[Best].SetAffinity)
        Best = S;
      break;
    case krspFirstFit:
    // Handled like first fit: the first adequate set in array order ends the loop.
    case krspBestResource:
      Best = S;
      Stop = true;
      break;
    case krspBestFit:
      // With 8 tasks asked and sets of 20, 12 and 16, this takes the set of 12, while worst fit
      // takes the one of 20.
      if (Best < 0 || Set.SetTC < SetArray[Best].SetTC)
        Best = S;
      break;
    case krspWorstFit:
      if (Best < 0 || Set.SetTC > SetArray[Best].SetTC)
        Best = S;
      break;
    case krspMinLoss:
      __MinLossSelectSet(J, StartTime, SetArray, P, S, &Best, &SetValue);
      break;
    default:
      // The loop is not stopped, so under any other priority type the last adequate set is the one
      // taken.
      Best = S;
      break;
    }
  }
  *BestSet = Best;
  if (Best < 0) {
    KLOG(7, fSCHED, klTRACE3, "no adequate node set found for job %s\n", J->Name);
    KNLClear(NodeList);
    if (SelSetIndex != nullptr)
      *SelSetIndex = -1;
    return FAILURE;
  }
  __KNSRecordWithVCs(J, SetType, SetArray[Best]);
  const knodeset_select_t &Chosen = SetArray[Best];
  __KNSNarrow(NodeList,
              [&](const knode_t *N) { return __KNSNodeInSet(Chosen, SetType, N, true); });
  return SUCCESS;
}

// Keeps the nodes of all counted sets together and names no single set: the caller's best set
// stays at -1.
static int __KNSSelectUnion(const kjob_t *J, KNodeSetTypeEnum SetType,
                            KNodeSetSelectionEnum SetSelection, knl_t *NodeList, int MaxSet,
                            knodeset_select_t *SetArray, const kpar_t *P, int ReqTC, int ReqNC,
                            int64_t ReqMem)
{
  if (SetSelection == krssAnyOf &&
      (KSched.NodeSetPlus == knspDelay || KSched.NodeSetPlus == knspSpanEvenly)) {
    KLOG(7, fSCHED, klTRACE3, "node set policy ANYOF not available with NODESETPLUS for job %s\n",
         J->Name);
    KNLClear(NodeList);
    return FAILURE;
  }
  const bool SharedMem = __KNSSharedMem(P);
  // When optional, sets too small alone may still add up. For 8 tasks and sets of 6 and 5, both
  // count and 11 is enough; otherwise neither counts and the total is 0.
  const bool Optional = SetSelection == krssAnyOf || KPar[0].NodeSetIsOptional == TRUE;
  // The sets counted; on the stack for the usual few sets.
  char Small[64] = {};
  std::vector<char> Big;
  char *Counted = Small;
  if (MaxSet > static_cast<int>(sizeof(Small))) {
    Big.assign(static_cast<size_t>(MaxSet), 0);
    Counted = Big.data();
  }
  int64_t TC = 0, NC = 0, Mem = 0;
  for (int S = 0; S < MaxSet; S++) {
    if (!Optional && !__KNSAdequate(SetArray[S], ReqTC, ReqNC, ReqMem, SharedMem))
      continue;
    Counted[S] = 1;
    TC += SetArray[S].SetTC;
    NC += SetArray[S].SetNC;
    Mem += SetArray[S].SetMem;
  }
  // System jobs are excused from the task test only; nodes, and memory on a shared-memory
  // partition, are still checked.
  if ((J->System == nullptr && TC < ReqTC) || NC < ReqNC || (SharedMem && Mem < ReqMem)) {
    KLOG(7, fSCHED, klTRACE3,
         "node sets of job %s hold too little (tasks %lld < %d, nodes %lld < %d)\n", J->Name,
         static_cast<long long>(TC), ReqTC, static_cast<long long>(NC), ReqNC);
    KNLClear(NodeList);
    return FAILURE;
  }
  // A node stays if any counted set holds it. Reservation sets match here by reservation name
  // alone, without the group fallback.
  __KNSNarrow(NodeList, [&](const knode_t *N) {
    for (int S = 0; S < MaxSet; S++)
      if (Counted[S] && __KNSNodeInSet(SetArray[S], SetType, N, false))
        return true;
    return false;
  });
  return SUCCESS;
}

// Makes the sets, fills them, rates them where needed and then selects, in that order over one
// array, narrowing NodeList in place. SUCCESS can also mean that node sets do not apply and the
// list is unchanged; FAILURE does not always mean that the list was cleared.
int KJobSelectNodeSet(const kjob_t *J, const kreq_t *RQ, long StartTime,
                      KNodeSetTypeEnum SetType, KNodeSetSelectionEnum SetSelection,
                      char *const *SetList, knl_t *NodeList, kmap_t *NodeMap, int SetDepth,
                      const char *ForcedSet, int *SelSetIndex, kln_t *NestedNodeSet)
{
  if (J == nullptr) {
    KLOG(7, fSCHED, klTRACE3, "ignoring nodesets - job not specified\n");
    return FAILURE;
  }
  knode_t *First = nullptr;
  if (NodeList == nullptr || KNLGetNodeAtIndex(NodeList, 0, &First) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "ignoring nodesets - invalid nodelist\n");
    return FAILURE;
  }
  if (KVMDirJobIsVMMigrate(J) == TRUE)
    return SUCCESS;
  const bool IsSystem = J->System != nullptr;
  if (!IsSystem || J->System->JobType == ksjtGeneric) {
    const char *Why = nullptr;
    if (SetType == krstNONE || SetSelection == krssNONE)
      Why = "node set not specified";
    else if (bmisset(&J->IFlags, kjifHostList) == TRUE)
      Why = "hostlist specified";
    if (Why != nullptr) {
      KLOG(7, fSCHED, klTRACE3, "ignoring nodesets - %s\n", Why);
      return SUCCESS;
    }
  }
  const kreq_t *DRQ = (RQ != nullptr) ? RQ : J->Req[0];
  // Only at the flat level: a request without processors that needs nothing but the global node
  // has no compute nodes to narrow.
  if (SetDepth < 0 && !IsSystem && DRQ != nullptr && DRQ->DRes.Procs == 0 &&
      KReqIsGlobalOnly(DRQ) == TRUE) {
    KLOG(7, fSCHED, klTRACE3, "ignoring nodesets - noncompute req %d\n", DRQ->Index);
    return SUCCESS;
  }
  // The partition of the first node stands for the whole list.
  const kpar_t *P = __KNSPar(First);
  int ReqTC = (RQ != nullptr) ? RQ->TaskCount : J->Request.TC;
  int ReqNC = (RQ != nullptr) ? RQ->NodeCount : J->Request.NC;
  // Without a request the job's totals are asked for and memory is 0.
  int64_t ReqMem = (RQ != nullptr) ? RQ->ReqMem : 0;

  knodeset_select_t *SetArray = __KNSSetArray(SetDepth);
  int MaxSet = 0;
  // For types other than variable attributes, sets that cannot be made are ignored and the job
  // goes on with its full list; for variable attributes the selection fails.
  if (__DelineateSets(J, RQ, SetType, SetList, NodeList, SetDepth, ForcedSet, &MaxSet,
                      SetArray) == FAILURE)
    return (SetType == krstVarAttr) ? FAILURE : SUCCESS;
  int SetMembers = 0;
  __PopulateSets(StartTime, SetType, SetSelection, NodeList, NodeMap, &MaxSet, SetArray,
                 &SetMembers);
  // Must follow __PopulateSets, since the rating starts from each set's first node, and precede
  // __SelectSet, which reads the result.
  if (__KNSSharedMem(P) && KPar[0].NodeSetPriorityType == krspMinLoss)
    __KNSRateMinLoss(J, RQ, StartTime, SetType, MaxSet, SetArray);
  // An early refusal on the sum over all sets. Passing is not sufficient, because a node in
  // several sets may be counted more than once; __SelectSet still tests the sets.
  if (!IsSystem && SetMembers < ReqTC) {
    KLOGEVENT(KWM_SET_RESOURCES, SetMembers, ReqTC);
    KNLClear(NodeList);
    return FAILURE;
  }
  int BestSet = -1;
  if (__SelectSet(J, StartTime, SetType, SetSelection, SetList, NodeList, SelSetIndex, &MaxSet,
                  SetArray, P, &ReqTC, &ReqNC, &ReqMem, &BestSet) == FAILURE)
    return FAILURE;
  if (KNLGetNodeAtIndex(NodeList, 0, nullptr) == FAILURE)
    return FAILURE;
  // A selection that kept several sets has no single index and reports 0.
  if (SelSetIndex != nullptr)
    *SelSetIndex = (BestSet >= 0) ? SetArray[BestSet].SetIndex : 0;
  if (SetDepth >= 0)
    return __KJobSelectNodeSetDepth(J, RQ, StartTime, SetType, SetSelection, NodeList, NodeMap,
                                    SetDepth, SelSetIndex, NestedNodeSet);
  return SUCCESS;
}

int KSMPGetMinLossIndex(const kjob_t *J, char *const *SetList, const int *SetIndex,
                        const knl_t *NodeList, long StartTime)
{
  if (J == nullptr || SetList == nullptr || SetIndex == nullptr || NodeList == nullptr)
    return -1;
  // The selection narrows its list in place: it works on a copy, the caller's stays whole.
  knl_t Work(*NodeList);
  // Must start at -1: the selection can succeed without choosing a set, for example for a job with
  // a host list, and then leaves this value alone.
  int Chosen = -1;
  if (KJobSelectNodeSet(J, J->Req[0], StartTime, krstFeature, krssFirstOf, SetList, &Work,
                        nullptr, -1, nullptr, &Chosen, nullptr) == FAILURE ||
      Chosen < 0)
    return -1;
  // Turns the feature index into a position in the caller's array, which has to end with -1. With
  // 7, 3, 9, -1 and feature 3 chosen, the result is 1.
  for (int I = 0; SetIndex[I] != -1; I++)
    if (SetIndex[I] == Chosen)
      return I;
  return -1;
}

// Tries the names of the next level in list order, each as the forced set, and keeps the first
// that works. Without names for that level the choice already made stands.
int __KJobSelectNodeSetDepth(const kjob_t *J, const kreq_t *RQ, long StartTime,
                             KNodeSetTypeEnum SetType, KNodeSetSelectionEnum SetSelection,
                             knl_t *NodeList, kmap_t *NodeMap, int SetDepth, int *SelSetIndex,
                             kln_t *NestedNodeSet)
{
  if (NestedNodeSet == nullptr || NodeList == nullptr)
    return SUCCESS;
  // Levels are keyed by their number as text, so a call at depth 0 looks up "1".
  const std::string Level = std::to_string(SetDepth + 1);
  kln_t *L = nullptr;
  if (KULLCheck(NestedNodeSet, Level.c_str(), &L) == FALSE || L == nullptr || L->Ptr == nullptr)
    return SUCCESS;
  char *const *Names = static_cast<char *const *>(L->Ptr);
  for (int I = 0; I < KMAX_NODESET && Names[I] != nullptr && Names[I][0] != '\0'; I++) {
    // The selection narrows or clears the list in place, so each further name needs the list as it
    // was before the failed try.
    const knl_t Before(*NodeList);
    // The null nested list makes the inner call's own depth step return success at once, which
    // ends the recursion there.
    if (KJobSelectNodeSet(J, RQ, StartTime, SetType, SetSelection, Names, NodeList, NodeMap,
                          SetDepth + 1, Names[I], SelSetIndex, nullptr) == SUCCESS)
      return SUCCESS;
    *NodeList = Before;
  }
  return FAILURE;
}

int __DelineateSets(const kjob_t *J, const kreq_t *RQ, KNodeSetTypeEnum SetType,
                    char *const *SetList, const knl_t *NodeList, int SetDepth,
                    const char *ForcedSet, int *MaxSet, knodeset_select_t *SetArray)
{
  if (J == nullptr || MaxSet == nullptr || SetArray == nullptr)
    return FAILURE;
  *MaxSet = 0;
  char JobSet[KMAX_NAME] = {};
  KJobGetNodeSet(J, SetList, JobSet);
  // Remains FAILURE for a set type without a case below, with no sets made.
  int RC = FAILURE;
  switch (SetType) {
  case krstClass:
    RC = __KNSDelineateClass(SetList, NodeList, MaxSet, SetArray);
    break;
  case krstFeature:
    RC = __KNSDelineateFeature(JobSet, SetList, SetDepth, ForcedSet, MaxSet, SetArray);
    break;
  case krstReservation:
    RC = __KNSDelineateRsv(SetList, SetDepth, ForcedSet, MaxSet, SetArray);
    break;
  case krstVarAttr:
    RC = __KNSDelineateVarAttr(J, RQ, JobSet, MaxSet, SetArray);
    break;
  default:
    KLOG(7, fSCHED, klTRACE3, "node set type %d not handled for job %s\n",
         static_cast<int>(SetType), J->Name);
    break;
  }
  // Conditions are parsed once for each set here, so that testing a node against a set needs no
  // parsing. One that does not parse keeps its entry but matches no node.
  if (SetType == krstVarAttr)
    for (int S = 0; S < *MaxSet; S++)
      SetArray[S].VarAttrOK = __KNSReadVarAttr(SetArray[S].SetAttr.c_str(), &SetArray[S].VarAttr);
  // The entry after the last set ends the list.
  SetArray[*MaxSet] = knodeset_select_t{};
  return RC;
}

int __PopulateSets(long StartTime, KNodeSetTypeEnum SetType,
                   KNodeSetSelectionEnum SetSelection, const knl_t *NodeList, kmap_t *NodeMap,
                   int *MaxSet, knodeset_select_t *SetArray, int *SetMembers)
{
  // Zeroed before the other arguments are tested, so the caller reads 0 even when the call fails.
  if (SetMembers != nullptr)
    *SetMembers = 0;
  if (NodeList == nullptr || MaxSet == nullptr || SetArray == nullptr || SetMembers == nullptr)
    return FAILURE;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(NodeList, I, &N, &TC) == SUCCESS; I++) {
    const int64_t Mem = __KNSNodeMem(N, StartTime);
    // The node index is checked against the map's size before it is used; without a map no node
    // counts as negative.
    const bool Negative = NodeMap != nullptr && NodeMap->Map != nullptr && N->Index >= 0 &&
                          N->Index < NodeMap->Size &&
                          NodeMap->Map[N->Index] == static_cast<char>(knmNegativeAffinity);
    for (int S = 0; S < *MaxSet; S++) {
      if (!__KNSNodeInSet(SetArray[S], SetType, N, true))
        continue;
      // One such node is enough to mark the whole feature set, which then loses to sets of higher
      // affinity.
      if (SetType == krstFeature && Negative)
        SetArray[S].SetAffinity = -1;
      __PopulateSetsAddNode(S, N, SetArray, TC, Mem, SetMembers);
      // Under any-of a node counts for the first set that holds it and no other. A node with 4
      // tasks in two sets adds 4 to SetMembers here, but 8 under the other selections.
      if (SetSelection == krssAnyOf)
        break;
    }
  }
  return SUCCESS;
}

void __PopulateSetsAddNode(int sindex, knode_t *N, knodeset_select_t *SetArray, int TC,
                           int64_t Mem, int *SetMembers)
{
  knodeset_select_t &S = SetArray[sindex];
  S.SetTC += TC;
  S.SetNC++;
  S.SetMem += Mem;
  *SetMembers += TC;
  // The first node in list order stays the set's representative for the minimum-loss rating and
  // the job-use comparison.
  if (S.SetN == nullptr)
    S.SetN = N;
}

int __SelectSet(const kjob_t *J, long StartTime, KNodeSetTypeEnum SetType,
                KNodeSetSelectionEnum SetSelection, char *const *, knl_t *NodeList,
                int *SelSetIndex, int *MaxSet, knodeset_select_t *SetArray, const kpar_t *P,
                int *ReqTC, int *ReqNC, int64_t *ReqMem, int *BestSet)
{
  *BestSet = -1;
  switch (SetSelection) {
  case krssFirstOf:
    return __KNSSelectFirstOf(J, StartTime, SetType, NodeList, SelSetIndex, *MaxSet, SetArray, P,
                              *ReqTC, *ReqNC, *ReqMem, BestSet);
  case krssOneOf:
  case krssAnyOf:
    return __KNSSelectUnion(J, SetType, SetSelection, NodeList, *MaxSet, SetArray, P, *ReqTC,
                            *ReqNC, *ReqMem);
  default:
    // Any other selection leaves the list whole and *BestSet at -1.
    return SUCCESS;
  }
}

void __MinLossSelectSet(const kjob_t *J, long StartTime, knodeset_select_t *SetArray,
                        const kpar_t *P, int sindex, int *BestSet, int *SetValue)
{
  const knodeset_select_t &S = SetArray[sindex];
  // Without shared memory no ratings exist; each call takes the set it is given, so the last
  // adequate one remains.
  if (!__KNSSharedMem(P)) {
    *BestSet = sindex;
    return;
  }
  // Passes over a set that is unrated, has fewer nodes than its loss, or loses more than the best
  // so far. With losses 4, 2 and 3, the best goes from 4 to 2 and the 3 is refused.
  if (S.MinSetLoss == -1 || S.SetNC < S.MinSetLoss ||
      (*SetValue != -1 && S.MinSetLoss > *SetValue))
    return;
  if (*BestSet < 0 || *SetValue == -1 || S.MinSetLoss < *SetValue) {
    *BestSet = sindex;
    *SetValue = S.MinSetLoss;
    return;
  }
  // Only equal losses get this far, so *SetValue stays correct whichever set wins.
  const knodeset_select_t &B = SetArray[*BestSet];
  const double BestUse = KSMPNodeGetJobUse(B.SetN, J, StartTime);
  const double NewUse = KSMPNodeGetJobUse(S.SetN, J, StartTime);
  if (BestUse < 0 || NewUse < 0)
    return;
  // The later set must use strictly less; on equal use, or when either figure is negative, the
  // earlier set stays.
  if (BestUse > NewUse) {
    KLOG(7, fSCHED, klTRACE3, "choosing set %d over %d due to job using fewer resources.\n",
         S.SetIndex, B.SetIndex);
    *BestSet = sindex;
  }
}

kbool_t __NodeFulfilsVarAttrNodeSet(const char *VarAttrDescription, const knode_t *N)
{
  RequestedAttribute_t A;
  // A null node or a text that is not exactly one condition gives FALSE. The text is parsed anew
  // on each call, unlike in the selection, which keeps the parsed form with the set.
  if (N == nullptr || !__KNSReadVarAttr(VarAttrDescription, &A))
    return FALSE;
  return KNodeCheckReqAttrFeasibility(N, &A);
}
