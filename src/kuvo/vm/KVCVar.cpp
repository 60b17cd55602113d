// Virtual containers: variables, ownership and access, node sets, dynamic attributes and the
// metric average (include/KVCVar.h).
#include "KVCVar.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KGMetric.h"
#include "KPolicy.h"
#include "KReqAttr.h"
#include "KSysAuth.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUser.h"
#include "KVC.h"
#include "KVCTrans.h"
#include "KVCAttr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The value after adding one to Text: 0 for an absent or non-numeric text, saturating at the
// 64-bit bound.
static long long __KVCVarIncrement(const char *Text)
{
  long long V = 0;
  // "12abc" counts as 12 and gives 13; "abc" and a missing text both give 1.
  if (Text != nullptr) {
    errno = 0;
    char *End = nullptr;
    V = strtoll(Text, &End, 10);
    if (End == Text)
      V = 0;
    // strtoll already clamps an out-of-range text to the bound.
  }
  return (V == LLONG_MAX) ? V : V + 1;
}

// Stores a variable in VC, or adds one to a counter there; with DoExport the ancestors get it too.
// Only the starting container adds its name: "x" set on "vc5" becomes "vc5_x" in the parent and
// stays "vc5_x" in the grandparent. With DoIncr, Value is unused and each container counts up its
// own old value. Only the top of the hierarchy ends the recursion, so parent links must not form a
// loop.
int KVCAddVarRecursive(kvc_t *VC, const char *Name, const char *Value, kbool_t DoExport,
                       kbool_t DoIncr, kbool_t IsStartingVC)
{
  if (VC == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  kbitmap_t Flags;
  char *NewValue = nullptr;
  bool Store = true;
  if (DoIncr == TRUE) {
    void *Old = nullptr;
    // The old flags are read along with the value so that an increment keeps them, such as an
    // earlier export mark. Old still belongs to the table, so it is turned into new text before
    // KUHTAdd replaces it.
    const bool Had = KUHTGet(&VC->Variables, Name, &Old, &Flags) == SUCCESS;
    if (!Had)
      Flags.clear();
    char Buf[32];
    snprintf(Buf, sizeof(Buf), "%lld",
             __KVCVarIncrement(Had ? static_cast<const char *>(Old) : nullptr));
    KUStrDup(&NewValue, Buf);
  } else if (Value != nullptr) {
    KUStrDup(&NewValue, Value);
  } else {
    Store = false;
  }
  if (DoExport == TRUE)
    bmset(&Flags, ktvaExport);
  if (Store && KUHTAdd(&VC->Variables, Name, NewValue, &Flags, KUFree) == FAILURE)
    KUFree(&NewValue);
  if (DoExport == TRUE) {
    std::string Up = Name;
    if (IsStartingVC == TRUE)
      Up = std::string(VC->Name) + "_" + Name;
    for (kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next)
      if (L->Ptr != nullptr)
        KVCAddVarRecursive(static_cast<kvc_t *>(L->Ptr), Up.c_str(), Value, DoExport, DoIncr,
                           FALSE);
  }
  KVCTransition(VC);
  return SUCCESS;
}

// Accepts "vc", then digits of which at least one is not zero, then a dot: "vc12.x" passes with
// Bare at "x", while "vc0.x", "vc.x" and "vc12x" do not. Bare points into Name, so it lives no
// longer than Name does, and it is left unset when the result is FALSE.
kbool_t KVCVarIsNamespaced(const char *Name, const char **Bare)
{
  if (Name == nullptr || strncmp(Name, "vc", 2) != 0 || !isdigit((unsigned char)Name[2]))
    return FALSE;
  const char *P = Name + 2;
  bool NonZero = false;
  while (isdigit((unsigned char)*P)) {
    if (*P != '0')
      NonZero = true;
    P++;
  }
  if (*P != '.' || !NonZero)
    return FALSE;
  if (Bare != nullptr)
    *Bare = P + 1;
  return TRUE;
}

// The match works one way: a stored "vc7.x" fits a wanted "x", but a stored "x" does not fit a
// wanted "vc7.x".
kbool_t KVCVarNameFits(const char *Current, const char *Desired)
{
  if (Current == nullptr || Desired == nullptr)
    return FALSE;
  if (strcmp(Current, Desired) == 0)
    return TRUE;
  const char *Bare = nullptr;
  return (KVCVarIsNamespaced(Current, &Bare) == TRUE && strcmp(Bare, Desired) == 0) ? TRUE
                                                                                     : FALSE;
}

static void __KVCSearch(const kvc_t *VC, const char *Name, kln_t **List, bool Parents,
                        bool UseNamespace)
{
  khashiter_t It;
  KUHTIterInit(&It);
  char *VName = nullptr;
  void *Val = nullptr;
  // A container's own variables go in before those of its parents, and a name already in the list
  // is skipped, so the nearest value wins. That check uses the full name, so a search for "x" with
  // namespaces can list both "x" and "vc7.x".
  while (KUHTIterate(&VC->Variables, &VName, &Val, nullptr, &It) == SUCCESS) {
    const bool Match = UseNamespace ? KVCVarNameFits(VName, Name) == TRUE
                                    : strcmp(VName, Name) == 0;
    if (!Match || KULLCheck(*List, VName, nullptr) == SUCCESS)
      continue;
    KUAddVarLL(List, VName, static_cast<const char *>(Val));
  }
  if (!Parents)
    return;
  for (const kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next)
    if (L->Ptr != nullptr)
      __KVCSearch(static_cast<const kvc_t *>(L->Ptr), Name, List, Parents, UseNamespace);
}

// Returns TRUE or FALSE, not SUCCESS or FAILURE. The answer is read from the list itself, which is
// not emptied first, so a caller that passes a filled list gets TRUE even without a new match.
int KVCSearchForVar(const kvc_t *VC, const char *Name, kln_t **List, kbool_t SearchParents,
                    kbool_t UseNamespace)
{
  if (VC == nullptr || Name == nullptr || List == nullptr)
    return FALSE;
  __KVCSearch(VC, Name, List, SearchParents == TRUE, UseNamespace == TRUE);
  return (*List != nullptr && (*List)->Name != nullptr) ? TRUE : FALSE;
}

// TRUE when the namespace of Name (the text before the first ".") is in the comma list NS.
static bool __KVCNamespaceAccepted(const char *Name, const char *NS)
{
  // Name must contain a dot, which the caller ensures by testing KVCVarIsNamespaced first. The
  // comparison is exact and blanks are not trimmed: "vc7.x" is accepted by "vc1,vc7" but not by
  // "vc1, vc7".
  const char *Dot = strchr(Name, '.');
  const std::string Space(Name, Dot - Name);
  std::string List = NS;
  size_t Pos = 0;
  while (Pos <= List.size()) {
    size_t End = List.find(',', Pos);
    if (End == std::string::npos)
      End = List.size();
    if (List.compare(Pos, End - Pos, Space) == 0 && End - Pos == Space.size())
      return true;
    Pos = End + 1;
  }
  return false;
}

int KVCAddVarsToLLRecursive(const kvc_t *VC, kln_t **VL, const char *AcceptedNS)
{
  if (VC == nullptr || VL == nullptr)
    return FAILURE;
  khashiter_t It;
  KUHTIterInit(&It);
  char *VName = nullptr;
  void *Val = nullptr;
  while (KUHTIterate(&VC->Variables, &VName, &Val, nullptr, &It) == SUCCESS) {
    if (AcceptedNS != nullptr && KVCVarIsNamespaced(VName, nullptr) == TRUE &&
        !__KVCNamespaceAccepted(VName, AcceptedNS))
      continue;
    // A variable without a value is not listed, so it does not hide a parent's value of the same
    // name.
    if (Val == nullptr || KULLCheck(*VL, VName, nullptr) == SUCCESS)
      continue;
    KUAddVarLL(VL, VName, static_cast<const char *>(Val));
  }
  for (const kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next)
    if (L->Ptr != nullptr)
      KVCAddVarsToLLRecursive(static_cast<const kvc_t *>(L->Ptr), VL, AcceptedNS);
  return SUCCESS;
}

// Fills the hash from the listed containers and their ancestors. The first entry for a name stays,
// so values already in Vars win, then those of the first container and its whole ancestry, then
// those of the next container in the list.
int KVCGrabVarsInHierarchy(const kln_t *VCs, khash_t *Vars, kbool_t AllowNamespace)
{
  if (VCs == nullptr || Vars == nullptr)
    return FAILURE;
  for (const kln_t *L = VCs; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (VC == nullptr)
      continue;
    khashiter_t It;
    KUHTIterInit(&It);
    char *VName = nullptr;
    void *Val = nullptr;
    while (KUHTIterate(&VC->Variables, &VName, &Val, nullptr, &It) == SUCCESS) {
      if (KUHTGet(Vars, VName, nullptr, nullptr) == SUCCESS)
        continue;
      if (AllowNamespace != TRUE && KVCVarIsNamespaced(VName, nullptr) == TRUE)
        continue;
      char *Copy = nullptr;
      if (Val != nullptr)
        KUStrDup(&Copy, static_cast<const char *>(Val));
      if (KUHTAdd(Vars, VName, Copy, nullptr, KUFree) == FAILURE)
        KUFree(&Copy);
    }
    if (VC->ParentVCs != nullptr)
      KVCGrabVarsInHierarchy(VC->ParentVCs, Vars, AllowNamespace);
  }
  return SUCCESS;
}

// TRUE when Name is in the name list L (case-insensitive), or L holds "ALL".
static bool __KVCInList(const kln_t *L, const char *Name)
{
  for (; L != nullptr; L = L->Next) {
    if (L->Name == nullptr)
      continue;
    if (strcasecmp(L->Name, Name) == 0 || strcasecmp(L->Name, "ALL") == 0)
      return true;
  }
  return false;
}

kbool_t KVCCredIsFullAdmin(const kgcred_t *U)
{
  if (U == nullptr)
    return FALSE;
  if (U->Role == kcalAdmin1)
    return TRUE;
  kbitmap_t Levels;
  return (KSysGetAuth(U->Name, kcsNONE, &Levels) == SUCCESS && bmisset(&Levels, kcalAdmin1))
             ? TRUE
             : FALSE;
}

// Administrators pass for any container. Otherwise the owner comes from the live container when VC
// is given, and VCName is used only when VC is null. With an empty owner text nobody else passes.
kbool_t KVCCredIsOwner(const kvc_t *VC, const char *VCName, const kgcred_t *U)
{
  if (U == nullptr)
    return FALSE;
  if (KVCCredIsFullAdmin(U) == TRUE)
    return TRUE;
  KXMLOTypeEnum OType = kxoNONE;
  std::string CachedOwner;
  if (VC != nullptr) {
    OType = VC->OwnerType;
    CachedOwner = VC->Owner;
  } else if (VCName == nullptr || VCName[0] == '\0' ||
             KVCTransitionGetOwner(VCName, &OType, &CachedOwner) == FAILURE) {
    return FALSE; // pool threads: only the cached copy is read
  }
  if (CachedOwner.empty())
    return FALSE;
  const char *Owner = CachedOwner.c_str();
  switch (OType) {
  // User names must match in case, whereas group and account owners are looked up by __KVCInList,
  // which ignores case and takes an "ALL" entry in the user's list as membership.
  case kxoUser:
    return (strcmp(U->Name, Owner) == 0) ? TRUE : FALSE;
  case kxoGroup:
    return __KVCInList(U->F.GAL, Owner) ? TRUE : FALSE;
  case kxoAcct:
    return __KVCInList(U->F.AAL, Owner) ? TRUE : FALSE;
  default:
    return FALSE;
  }
}

kbool_t KVCUserHasAccess(const kvc_t *VC, const kgcred_t *U)
{
  if (VC == nullptr || U == nullptr)
    return FALSE;
  if (KVCCredIsOwner(VC, nullptr, U) == TRUE)
    return TRUE;
  if (VC->ACL != nullptr &&
      KCredCheckAccess(const_cast<kgcred_t *>(U), nullptr, kaUser, VC->ACL) == TRUE)
    return TRUE;
  for (const kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next)
    if (KVCUserHasAccess(static_cast<const kvc_t *>(L->Ptr), U) == TRUE)
      return TRUE;
  return FALSE;
}

// The fairshare-tree node of the partition of J's first requirement, else the global one.
static void *__KVCJobFSNode(const kjob_t *J)
{
  if (J->FairShareTree == nullptr)
    return nullptr;
  // A job without a first requirement uses slot 0, and so does one whose partition index lies
  // outside 0 to KMAX_PAR - 1 or whose own slot is empty.
  int P = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
  if (P < 0 || P >= KMAX_PAR || J->FairShareTree[P] == nullptr)
    P = 0;
  return (J->FairShareTree[P] != nullptr) ? J->FairShareTree[P]->TData : nullptr;
}

// TRUE when a container of Parents grants U access.
static bool __KVCParentsGrant(const kln_t *Parents, const kgcred_t *U)
{
  for (const kln_t *L = Parents; L != nullptr; L = L->Next)
    if (KVCUserHasAccess(static_cast<const kvc_t *>(L->Ptr), U) == TRUE)
      return true;
  return false;
}

kbool_t KVCUserHasAccessToObject(const kgcred_t *U, void *O, KXMLOTypeEnum OType)
{
  if (U == nullptr || O == nullptr)
    return FALSE;
  if (KVCCredIsFullAdmin(U) == TRUE)
    return TRUE;
  kgcred_t *ReqU = const_cast<kgcred_t *>(U);
  switch (OType) {
  case kxoJob: {
    kjob_t *J = static_cast<kjob_t *>(O);
    if (KUserIsOwner(ReqU, J->Credential.U, J->Credential.A, J->Credential.C, J, &J->PAL, kxoJob,
                     __KVCJobFSNode(J)) == TRUE)
      return TRUE;
    return __KVCParentsGrant(J->ParentVCs, U) ? TRUE : FALSE;
  }
  case kxoRsv: {
    krsv_t *R = static_cast<krsv_t *>(O);
    if (R->OType == kxoUser && R->Owner == static_cast<const void *>(U))
      return TRUE;
    if (R->Type == krtJob && R->J != nullptr) {
      kjob_t *J = R->J;
      if (KUserIsOwner(ReqU, J->Credential.U, J->Credential.A, J->Credential.C, nullptr, &J->PAL,
                       kxoNONE, nullptr) == TRUE)
        return TRUE;
    } else if (KUserIsOwner(ReqU, R->U, R->A, nullptr, R->Owner, nullptr, R->OType, nullptr) ==
               TRUE) {
      return TRUE;
    }
    return __KVCParentsGrant(R->ParentVCs, U) ? TRUE : FALSE;
  }
  case kxoxVM: {
    kvm_t *V = static_cast<kvm_t *>(O);
    // A VM passes on the rights of its tracking job, including those from that job's containers,
    // through a second call with kxoJob.
    if (V->TrackingJ != nullptr && KVCUserHasAccessToObject(U, V->TrackingJ, kxoJob) == TRUE)
      return TRUE;
    return __KVCParentsGrant(V->ParentVCs, U) ? TRUE : FALSE;
  }
  case kxoNode:
    return __KVCParentsGrant(static_cast<knode_t *>(O)->ParentVCs, U) ? TRUE : FALSE;
  case kxoxVC:
    return KVCUserHasAccess(static_cast<kvc_t *>(O), U);
  default:
    return FALSE;
  }
}

// Leaves out ownership of the object itself: a job's owner gets FALSE here if no container grants
// access. An administrator passes as soon as a job, node, reservation or VM is in one container,
// because KVCUserHasAccess accepts administrators there, but not when it is in none.
kbool_t KVCUserHasAccessThroughVCs(const kgcred_t *U, void *O, KXMLOTypeEnum OType)
{
  if (U == nullptr || O == nullptr)
    return FALSE;
  switch (OType) {
  case kxoJob:
    return __KVCParentsGrant(static_cast<kjob_t *>(O)->ParentVCs, U) ? TRUE : FALSE;
  case kxoNode:
    return __KVCParentsGrant(static_cast<knode_t *>(O)->ParentVCs, U) ? TRUE : FALSE;
  case kxoRsv:
    return __KVCParentsGrant(static_cast<krsv_t *>(O)->ParentVCs, U) ? TRUE : FALSE;
  case kxoxVM: {
    const kvm_t *V = static_cast<kvm_t *>(O);
    if (__KVCParentsGrant(V->ParentVCs, U))
      return TRUE;
    return (V->TrackingJ != nullptr && __KVCParentsGrant(V->TrackingJ->ParentVCs, U)) ? TRUE
                                                                                      : FALSE;
  }
  case kxoxVC:
    return KVCUserHasAccess(static_cast<kvc_t *>(O), U);
  default:
    return FALSE;
  }
}

// Gives the node set to VC and to each ancestor that has none yet. The first set stored stays, and
// a container that keeps its old one still passes the new one up.
int KVCSetNodeSet(kvc_t *VC, const char *NodeSet)
{
  if (VC == nullptr || NodeSet == nullptr || NodeSet[0] == '\0')
    return FAILURE;
  char *Old = nullptr;
  KVCGetDynamicAttr(VC, kvcaReqNodeSet, reinterpret_cast<void **>(&Old), kdfString);
  const bool Had = (Old != nullptr && Old[0] != '\0');
  KUFree(&Old);
  if (!Had) {
    std::string Text = NodeSet;
    KVCSetAttr(VC, kvcaReqNodeSet, reinterpret_cast<void **>(Text.data()), kdfString, kSet);
    // Unless this flag is set, the text is also added to the required attributes of each job's
    // first requirement. This reaches only jobs listed directly in this container, and only when
    // the set was not there before.
    if (!bmisset(&KSched.Flags, kschedfUnlockReqAttrFromNodeSet)) {
      for (kln_t *L = VC->Jobs; L != nullptr; L = L->Next) {
        kjob_t *J = static_cast<kjob_t *>(L->Ptr);
        if (J == nullptr || J->Req[0] == nullptr)
          continue;
        std::string Attr = NodeSet;
        KReqSetAttr(J, J->Req[0], krqaReqAttr, reinterpret_cast<void **>(Attr.data()), kdfString,
                    kAdd);
      }
    }
  }
  for (kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next)
    if (L->Ptr != nullptr)
      KVCSetNodeSet(static_cast<kvc_t *>(L->Ptr), NodeSet);
  return SUCCESS;
}

// The first non-empty node set of VC or its ancestors (depth first), as an owned copy.
static char *__KVCFindNodeSet(const kvc_t *VC)
{
  // The container's own set goes before any ancestor's. An empty string counts as no set and is
  // freed before the search moves up.
  char *Set = nullptr;
  if (KVCGetDynamicAttr(VC, kvcaReqNodeSet, reinterpret_cast<void **>(&Set), kdfString) ==
          SUCCESS &&
      Set != nullptr && Set[0] != '\0')
    return Set;
  KUFree(&Set);
  for (const kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next) {
    if (L->Ptr == nullptr)
      continue;
    if ((Set = __KVCFindNodeSet(static_cast<const kvc_t *>(L->Ptr))) != nullptr)
      return Set;
  }
  return nullptr;
}

// The caller owns *Out and frees it with KUFree; it is null on FAILURE. Parents are tried in list
// order, each with all its ancestors before the next.
int KVCGetNodeSet(const kjob_t *J, char **Out)
{
  if (Out == nullptr)
    return FAILURE;
  *Out = nullptr;
  if (J == nullptr)
    return FAILURE;
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    if (L->Ptr == nullptr)
      continue;
    char *Set = __KVCFindNodeSet(static_cast<const kvc_t *>(L->Ptr));
    if (Set != nullptr) {
      *Out = Set;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// TRUE for the three attribute and format pairs containers keep as dynamic attributes.
static bool __KVCDynPair(KVCAttrEnum A, KDataFormatEnum Format)
{
  // The setter and the getter both ask this, so through them a value is not read in a format other
  // than the one it was stored in.
  return (A == kvcaReqNodeSet && Format == kdfString) ||
         (A == kvcaReqStartTime && Format == kdfMulong) ||
         (A == kvcaThrottlePolicies && Format == kdfOther);
}

int KVCSetDynamicAttr(kvc_t *VC, KVCAttrEnum A, void *Value, KDataFormatEnum Format)
{
  if (VC == nullptr || Value == nullptr || A == kvcaNONE || !__KVCDynPair(A, Format))
    return FAILURE;
  return KUDynamicAttrSet(A, &VC->DynAttrs, Value, Format);
}

int KVCGetDynamicAttr(const kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format)
{
  // With kdfMulong, Value points at a number and not at a pointer, so it is not cleared here, and
  // the caller must rely on the return code.
  if (Value != nullptr && Format != kdfMulong)
    *Value = nullptr;
  if (VC == nullptr || A == kvcaNONE || !__KVCDynPair(A, Format))
    return FAILURE;
  return KUDynamicAttrGet(A, VC->DynAttrs, Value, Format);
}

// Creates the limits on first use and then hands out the stored record, which belongs to the
// container until KVCFreeThrottlePolicies. The result is null when VC is null or the new record
// cannot be stored.
kcredl_t *KVCGetThrottlePolicies(kvc_t *VC)
{
  if (VC == nullptr)
    return nullptr;
  void *P = nullptr;
  if (KVCGetDynamicAttr(VC, kvcaThrottlePolicies, &P, kdfOther) == SUCCESS && P != nullptr)
    return static_cast<kcredl_t *>(P);
  kcredl_t *L = new kcredl_t{};
  KPUInitialize(&L->ActivePolicy);
  KPUCreate(&L->IdlePolicy);
  for (unsigned int &M : L->MaxNodesPerJob)
    M = ~0U;
  if (KVCSetDynamicAttr(VC, kvcaThrottlePolicies, L, kdfOther) == FAILURE) {
    KLimitDestroy(*L);
    delete L;
    return nullptr;
  }
  return L;
}

void KVCFreeThrottlePolicies(kvc_t *VC)
{
  if (VC == nullptr)
    return;
  // The attribute is read directly, because KVCGetThrottlePolicies would create a record only for
  // it to be freed again.
  void *P = nullptr;
  if (KVCGetDynamicAttr(VC, kvcaThrottlePolicies, &P, kdfOther) == FAILURE || P == nullptr)
    return;
  kcredl_t *L = static_cast<kcredl_t *>(P);
  KLimitDestroy(*L);
  delete L;
}

// Adds to *Sum and *Count without resetting them, so the caller zeroes both first and can gather
// several lists. Jobs without data for the metric, or with an unset value, are not counted, which
// keeps them from distorting the average.
int KVCGMetricHarvestJobListUsage(const kln_t *Jobs, int GMIndex, double *Sum, int *Count)
{
  if (Sum == nullptr || Count == nullptr)
    return FAILURE;
  for (const kln_t *L = Jobs; L != nullptr; L = L->Next) {
    const kjob_t *J = static_cast<const kjob_t *>(L->Ptr);
    if (J == nullptr || J->Req[0] == nullptr || J->ExtLoad == nullptr ||
        J->ExtLoad->GMetric == nullptr || KGMetricSlot(J->ExtLoad->GMetric, GMIndex) == nullptr)
      continue;
    const double V = KGMetricSlot(J->ExtLoad->GMetric, GMIndex)->IntervalLoad;
    if (V == KGMETRIC_UNSET)
      continue;
    *Sum += V;
    (*Count)++;
  }
  return SUCCESS;
}

int KVCGMetricHarvestTreeWalk(const kvc_t *VC, int GMIndex, double *Sum, int *Count)
{
  if (VC == nullptr || Sum == nullptr || Count == nullptr)
    return FAILURE;
  KVCGMetricHarvestJobListUsage(VC->Jobs, GMIndex, Sum, Count);
  for (const kln_t *L = VC->VCs; L != nullptr; L = L->Next)
    KVCGMetricHarvestTreeWalk(static_cast<const kvc_t *>(L->Ptr), GMIndex, Sum, Count);
  return SUCCESS;
}

int KVCGMetricHarvestAverageUsage(const kvc_t *VC, const char *Name, double *Usage, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (VC == nullptr || Name == nullptr || Usage == nullptr)
    return FAILURE;
  *Usage = 0.0;
  const int GMIndex = KGMetricGetIndexByName(Name, kVerify);
  // An index of 0 or below gives SUCCESS with a usage of 0.0, the same answer as for a tree
  // without values.
  if (GMIndex <= 0)
    return SUCCESS;
  double Sum = 0.0;
  int Count = 0;
  // The mean is taken over jobs, not over containers: jobs with 2 and 4 in VC and one with 9 in a
  // sub-container give 15 / 3 = 5.
  KVCGMetricHarvestTreeWalk(VC, GMIndex, &Sum, &Count);
  *Usage = (Count != 0) ? Sum / Count : 0.0;
  return SUCCESS;
}
