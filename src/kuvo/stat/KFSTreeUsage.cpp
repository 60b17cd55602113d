// Fairshare tree usage, tree priorities, tree caps, statistics and the lookups other
// subsystems make in the trees.
#include "KFSTree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "KCred.h"
#include "KFSWindow.h"
#include "KLog.h"
#include "KObject.h"
#include "KPolicy.h"
#include "KStatXML.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static kfs_t *__KFSTreeUsageF(const kxml_t *E)
{
  return (E != nullptr && E->TData != nullptr) ? E->TData->F : nullptr;
}

int KFSTreeUpdateUsage()
{
  for (int I = 0; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    // An empty name marks the end of the partitions in use, unlike the slot of a destroyed one,
    // which lies between live ones and is just skipped.
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1') // a destroyed partition's slot
      continue;
    kxml_t *Root = P->FSC.ShareTree;
    if (Root == nullptr || Root->TData == nullptr)
      continue;
    const kfs_t *F = Root->TData->F;
    // The root's totals are passed by value, so all nodes of the tree are measured against the
    // same figures even while the walk rebuilds the root's usage.
    const double TF = (F != nullptr) ? F->FSFactor : 0;
    const double TU = (F != nullptr) ? F->FSUsage[0] : 0;
    const double TN = Root->TData->NShares;
    KFSTreeUpdateTNodeUsage(Root, TF, TU, TN);
    int Count = 0;
    // Must follow the usage pass, since priorities are made from the offsets computed there. The
    // node count is not used here.
    KFSTreeAssignPriority(Root, 0, I, &Count, 0);
  }
  return SUCCESS;
}

// Goes down first and computes on the way back: a node with children gets the sum of their usage,
// while a leaf keeps its own. Only then can the offsets of the children be set, because each
// depends on the total over its siblings. The root's own offset is not set.
int KFSTreeUpdateTNodeUsage(kxml_t *E, double TF, double TU, double TN)
{
  if (E == nullptr || E->TData == nullptr)
    return FAILURE;
  kfst_t *D = E->TData;
  kfs_t *F = D->F;
  D->CShares = 0;
  if (E->CCount > 0 && F != nullptr)
    F->FSUsage[0] = 0;
  for (int I = 0; I < E->CCount; I++) {
    kxml_t *C = E->C[I];
    if (C == nullptr)
      continue;
    KFSTreeUpdateTNodeUsage(C, TF, TU, TN);
    if (C->TData == nullptr)
      continue;
    if (F != nullptr && C->TData->F != nullptr)
      F->FSUsage[0] += C->TData->F->FSUsage[0];
    D->CShares += C->TData->Shares;
  }
  // A leaf, or a node whose children have no shares, counts with its own share.
  if (D->CShares == 0)
    D->CShares = D->Shares;
  D->UsageNShares = 0;
  // Scales the node's part of the total usage to the root's normalised shares: usage 50 of a total
  // of 200 with TN 100 gives 25.
  if (F != nullptr && TU + TF != 0)
    D->UsageNShares = (F->FSUsage[0] + F->FSFactor) / (TU + TF) * TN;

  const double Constant = KPar[0].FSC.FSTreeConstant;
  for (int I = 0; I < E->CCount; I++) {
    kxml_t *C = E->C[I];
    if (C == nullptr || C->TData == nullptr || F == nullptr || C->TData->F == nullptr)
      continue;
    kfst_t *CD = C->TData;
    const kfs_t *CF = CD->F;
    // Without normalisation the offset is a difference. If the children's shares sum to 100 and a
    // child made 50 of 200 usage, its usage shares are 25; with a share of 40 and constant 1 the
    // offset is -15, which means underused.
    if (!KPar[0].FSC.FSTreeShareNormalize) {
      const double Sum = F->FSUsage[0] + F->FSFactor;
      CD->UsageShares = (Sum != 0) ? D->CShares * (CF->FSUsage[0] + CF->FSFactor) / Sum : 0;
      CD->Offset = (CD->UsageShares - CD->Shares) * Constant;
    } else if (CD->NShares > 0) {
      // With normalisation the offset is a ratio, mirrored below 1: using twice the share gives 2,
      // using half of it gives -2. The 0.001 stands in for zero usage, which would otherwise lead
      // to a division by zero in -1 / R.
      double R = ((CD->UsageNShares != 0) ? CD->UsageNShares : 0.001) / CD->NShares;
      if (R < 1)
        R = -1 / R;
      CD->Offset = R * Constant;
    } else {
      CD->Offset = 0;
    }
  }
  return SUCCESS;
}

// Adds up priorities from the root down: a node gets its negated offset times the weight of its
// tier, plus the priority of its parent. Count grows by one for each node below E that has data,
// and may be null.
int KFSTreeAssignPriority(kxml_t *E, int Depth, int PtIndex, int *Count, double ParentPrio)
{
  if (E == nullptr)
    return FAILURE;
  const double M = KPar[0].FSC.FSTreeTierMultiplier;
  double T = 1;
  // A negative multiplier favours the upper tiers: with -10 and a tree depth of 3 the root's
  // children weigh 1000 and the next tier 100. A positive one raises M to the depth, so the root's
  // children weigh 1, and 0 leaves all tiers at 1.
  if (M < 0)
    T = std::pow(-M, KSched.FSTreeDepth - Depth);
  else if (M > 0)
    T = std::pow(M, Depth);
  for (int I = 0; I < E->CCount; I++) {
    kxml_t *C = E->C[I];
    if (C == nullptr || C->TData == nullptr)
      continue;
    double D = 0;
    // The sign is turned because a positive offset means overuse, which has to lower the priority.
    // A node without shares gets 1, or a hugely negative value when the tree is required, and
    // passes that on to the nodes below it.
    if (C->TData->Shares != 0)
      D = -C->TData->Offset;
    else
      D = (KSched.FSTreeIsRequired == TRUE) ? -1000000000.0 : 1.0;
    const double Prio = D * T + ParentPrio;
    KFSTreeAssignPriority(C, Depth + 1, PtIndex, Count, Prio);
    if (C->TData->F != nullptr)
      C->TData->F->FSTreeFactor = Prio;
    if (Count != nullptr)
      (*Count)++;
  }
  return SUCCESS;
}

int KFSTreeUpdateFSData(kxml_t *E, const kfsc_t *FC, bool Write, bool Calc, bool Rotate)
{
  (void)Write;
  if (E == nullptr)
    return FAILURE;
  kfs_t *F = __KFSTreeUsageF(E);
  if (F != nullptr) {
    if (Rotate) {
      // Runs from the oldest slot to the newest, so that no value is overwritten before it has
      // moved: 5,3,1 becomes 0,5,3. The oldest value is dropped.
      for (int I = KMAX_FSDEPTH - 1; I > 0; I--)
        F->FSUsage[I] = F->FSUsage[I - 1];
      F->FSUsage[0] = 0;
    }
    if (Calc || Rotate) {
      // Calculated after the shift, so the factor matches the new slots. FSTreeFactor holds this
      // plain factor until KFSTreeAssignPriority sets it again.
      F->FSFactor = KFSCalcFactor(FC, F->FSUsage);
      F->FSTreeFactor = F->FSFactor;
    }
  }
  for (int I = 0; I < E->CCount; I++)
    KFSTreeUpdateFSData(E->C[I], FC, Write, Calc, Rotate);
  return SUCCESS;
}

// Carries usage from a loaded tree into the live one. Nodes are paired by exact name and not by
// position, so the order may differ, and nodes found in just one of the trees are left alone. Slot
// must be in range even for a reload, which copies all slots.
int KFSTreeLoadFSData(kxml_t *Live, const kxml_t *Loaded, int Slot, bool Reload)
{
  if (Live == nullptr || Loaded == nullptr || Live->Name == nullptr || Loaded->Name == nullptr ||
      strcmp(Live->Name, Loaded->Name) != 0 || Slot < 0 || Slot >= KMAX_FSDEPTH)
    return FAILURE;
  kfs_t *LF = __KFSTreeUsageF(Live);
  const kfs_t *DF = __KFSTreeUsageF(Loaded);
  if (LF != nullptr && DF != nullptr) {
    if (Reload) {
      LF->FSFactor = DF->FSFactor;
      LF->FSTreeFactor = DF->FSTreeFactor;
      for (int I = 0; I < KMAX_FSDEPTH; I++)
        LF->FSUsage[I] = DF->FSUsage[I];
    } else {
      // A loaded tree carries one window in its slot 0; Slot says which window of the live tree it
      // is.
      LF->FSUsage[Slot] = DF->FSUsage[0];
    }
  }
  for (int I = 0; I < Loaded->CCount; I++) {
    const kxml_t *LC = Loaded->C[I];
    if (LC == nullptr || LC->Name == nullptr)
      continue;
    for (int J = 0; J < Live->CCount; J++) {
      kxml_t *C = Live->C[J];
      if (C != nullptr && C->Name != nullptr && strcmp(C->Name, LC->Name) == 0) {
        KFSTreeLoadFSData(C, LC, Slot, Reload);
        break;
      }
    }
  }
  return SUCCESS;
}

// The job's credential record of type T.
static const void *__KFSTreeJobCred(const kjob_t *J, int T)
{
  switch (T) {
  case kxoUser: return J->Credential.U;
  case kxoGroup: return J->Credential.G;
  case kxoAcct: return J->Credential.A;
  case kxoClass: return J->Credential.C;
  case kxoQOS: return J->Credential.Q;
  default: return nullptr;
  }
}

// The root applies to every job. Other nodes match by pointer, and a node without a credential is
// refused first; otherwise its null would match a job that has no credential of that type.
static bool __KFSTreeNodeIsCred(const kjob_t *J, const kxml_t *E)
{
  if (E->Name != nullptr && strcasecmp(E->Name, "root") == 0)
    return true;
  const kfst_t *D = E->TData;
  if (D == nullptr || D->O == nullptr)
    return false;
  return __KFSTreeJobCred(J, D->OType) == D->O;
}

static const char *__KFSTreeTypeName(int T)
{
  return (T > kxoNONE && T < kxoLAST) ? KXO[T] : "[NONE]";
}

static int __KFSTreeCheckCapUsage(const kjob_t *J, const kxml_t *E, char *Msg)
{
  const kfst_t *D = E->TData;
  const kfs_t *F = (D != nullptr) ? D->F : nullptr;
  if (F == nullptr || F->FSCap == 0)
    return SUCCESS;
  double U = 0;
  // A relative cap is a percentage of the share: usage shares 30 on a share of 20 make 150, which
  // breaks a cap of 120. An absolute cap is compared with the usage itself. Reaching the cap
  // exactly already counts as breaking it.
  if (F->FSCapMode == kfstCapRel) {
    if (KPar[0].FSC.FSTreeShareNormalize)
      U = (D->NShares != 0) ? D->UsageNShares / D->NShares * 100 : 0;
    else
      U = (D->Shares != 0) ? D->UsageShares / D->Shares * 100 : 0;
  } else if (F->FSCapMode == kfstCapAbs) {
    U = F->FSFactor + F->FSUsage[0];
  }
  if (U < F->FSCap)
    return SUCCESS;
  if (Msg != nullptr) {
    std::string S = std::string("job '") + J->Name + "' violates fscap" +
                    __KFSTreeTypeName(E->Type) + ":" + E->Name;
    KUStrCpy(Msg, S.c_str(), KMAX_LINE);
  }
  return FAILURE;
}

// Follows only the nodes that apply to the job; a branch for another credential returns SUCCESS
// unvisited. After a failure each level on the way back appends its own node, so Msg names the
// offending node first and the root last.
int KFSTreeCheckCap(const kxml_t *E, const kjob_t *J, const kpar_t *P, char *Msg)
{
  if (E == nullptr || J == nullptr)
    return SUCCESS;
  if (E->Name == nullptr || !__KFSTreeNodeIsCred(J, E))
    return SUCCESS;
  if (__KFSTreeCheckCapUsage(J, E, Msg) == FAILURE)
    return FAILURE;
  for (int I = 0; I < E->CCount; I++) {
    if (KFSTreeCheckCap(E->C[I], J, P, Msg) == SUCCESS)
      continue;
    if (Msg != nullptr) {
      std::string S = Msg;
      S += std::string("->") + __KFSTreeTypeName(E->Type) + ":" + E->Name;
      if (strcmp(E->Name, "root") == 0)
        S += std::string("(par:") + ((P != nullptr) ? P->Name : "") + ")";
      KUStrCpy(Msg, S.c_str(), KMAX_LINE);
    }
    return FAILURE;
  }
  return SUCCESS;
}

// Each node is first reset to its credential's statistics, or cleared without one, and then takes
// in its children's finished totals. Because of the reset, repeated calls do not count anything
// twice.
int KFSTreeUpdateStats(kxml_t *E)
{
  if (E == nullptr || E->TData == nullptr)
    return FAILURE;
  kfst_t *D = E->TData;
  if (D->S == nullptr)
    D->S = new kust_t{};
  const kust_t *Src = nullptr;
  if (D->O != nullptr) {
    void *S = nullptr;
    if (KOGetComponent(D->O, D->OType, &S, kxoxStats) == SUCCESS)
      Src = static_cast<const kust_t *>(S);
  }
  if (Src != nullptr)
    *D->S = *Src;
  else
    D->S->Clear();
  for (int I = 0; I < E->CCount; I++) {
    kxml_t *C = E->C[I];
    if (C == nullptr || C->TData == nullptr)
      continue;
    KFSTreeUpdateStats(C);
    if (C->TData->S != nullptr)
      KStatMerge(D->S, C->TData->S, C->TData->S, ksoCred);
  }
  return SUCCESS;
}

// Clears the counters chosen by the flags in a whole subtree and leaves the configured limits as
// they are.
static void __KFSTreeClearUsage(kxml_t *E, bool Active, bool Idle, bool PCredTotal)
{
  if (E == nullptr)
    return;
  if (E->TData != nullptr && E->TData->L != nullptr) {
    kcredl_t *L = E->TData->L;
    if (Active)
      KPUClearUsage(&L->ActivePolicy);
    if (Idle && L->IdlePolicy != nullptr)
      KPUClearUsage(L->IdlePolicy);
    if (PCredTotal)
      std::fill(std::begin(L->TotalJobs), std::end(L->TotalJobs), 0U);
  }
  for (int I = 0; I < E->CCount; I++)
    __KFSTreeClearUsage(E->C[I], Active, Idle, PCredTotal);
}

int KFSTreeStatClearUsage(bool Active, bool Idle, bool PCredTotal)
{
  for (kpar_t &P : KPar)
    __KFSTreeClearUsage(P.FSC.ShareTree, Active, Idle, PCredTotal);
  return SUCCESS;
}

// Looks for User below Account and returns 1 when found. The QOS bits are or-ed in on the way
// back, so Q gains those of the user and of all nodes above it, and gains nothing when the search
// fails. Found is passed by value and thus holds only beneath the matching account.
int KFSTreeGetQOSBitmap(const kxml_t *E, const char *Account, const char *User, bool Found,
                        kbitmap_t *Q)
{
  if (E == nullptr || Q == nullptr || E->Name == nullptr)
    return 0;
  const kfs_t *F = __KFSTreeUsageF(E);
  if (!Found && E->Type == kxoAcct && Account != nullptr && strcmp(E->Name, Account) == 0) {
    Found = true;
  } else if (E->Type == kxoUser) {
    if (Found && User != nullptr && strcmp(E->Name, User) == 0) {
      if (F != nullptr)
        bmor(Q, &F->QAL);
      return 1;
    }
    return 0;
  }
  for (int I = 0; I < E->CCount; I++) {
    if (KFSTreeGetQOSBitmap(E->C[I], Account, User, Found, Q) == 1) {
      if (F != nullptr)
        bmor(Q, &F->QAL);
      return 1;
    }
  }
  return 0;
}

// Returns the first match from the top down. Depth 0 looks at E alone, a positive value goes that
// many levels further down, and a negative one searches without a limit.
kxml_t *KFSCredFindElement(kxml_t *E, KXMLOTypeEnum OType, const char *Name, int Depth,
                           bool *Found)
{
  if (E == nullptr || E->TData == nullptr || Name == nullptr || Found == nullptr)
    return nullptr;
  *Found = false;
  if (E->Type == OType && E->Name != nullptr && strcmp(E->Name, Name) == 0) {
    *Found = true;
    return E;
  }
  if (Depth == 0)
    return nullptr;
  for (int I = 0; I < E->CCount; I++) {
    kxml_t *R = KFSCredFindElement(E->C[I], OType, Name, (Depth > 0) ? Depth - 1 : Depth, Found);
    if (R != nullptr)
      return R;
  }
  *Found = false;
  return nullptr;
}

// 1 when ReqU manages an account on the way from the account A that holds U back up to E.
static int __KFSIsAcctManager(const kgcred_t *ReqU, kxml_t *E, const kgcred_t *U,
                              const kgcred_t *A, bool *Found)
{
  if (E == nullptr || A == nullptr || E->Name == nullptr)
    return 0;
  if (E->Type == kxoAcct && strcmp(E->Name, A->Name) == 0 && U != nullptr) {
    bool Hit = false;
    if (KFSCredFindElement(E, kxoUser, U->Name, -1, &Hit) == nullptr || !Hit)
      return 0;
    *Found = true;
  }
  // Stops once the account has been found, even if its own managers did not include ReqU; the
  // accounts above it are then checked as the calls return.
  for (int I = 0; I < E->CCount && !*Found; I++)
    if (__KFSIsAcctManager(ReqU, E->C[I], U, A, Found) == 1)
      return 1;
  if (E->Type == kxoAcct && *Found) {
    kgcred_t *Acct = nullptr;
    if (KAcctFind(E->Name, &Acct) == SUCCESS && Acct != nullptr)
      for (const kgcred_t *M : Acct->F.ManagerU)
        if (M != nullptr && M == ReqU)
          return 1;
    return 0;
  }
  return 0;
}

kbool_t KFSIsAcctManagerOf(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                           const kgcred_t *A)
{
  bool Found = false;
  return (__KFSIsAcctManager(ReqU, const_cast<kxml_t *>(Tree), U, A, &Found) == 1) ? TRUE
                                                                                   : FALSE;
}

// Climbs from the job's node in this partition's tree, so the nearest default wins over one
// further up. Q is null whenever the call fails.
int KFSFindQDef(const kjob_t *J, const kpar_t *P, kqos_t **Q)
{
  if (Q != nullptr)
    *Q = nullptr;
  if (J == nullptr || P == nullptr || Q == nullptr || J->FairShareTree == nullptr ||
      P->Index < 0 || P->Index >= KMAX_PAR)
    return FAILURE;
  for (const kxml_t *E = J->FairShareTree[P->Index]; E != nullptr;) {
    if (E->TData == nullptr || E->TData->F == nullptr)
      return FAILURE;
    if (E->TData->F->QDef[0] != nullptr) {
      *Q = E->TData->F->QDef[0];
      return SUCCESS;
    }
    E = E->TData->Parent;
  }
  return FAILURE;
}

int KFSFindAcctFromUser(const kpar_t *P, const char *Name, kgcred_t **AP)
{
  if (AP != nullptr)
    *AP = nullptr;
  if (P == nullptr || AP == nullptr || Name == nullptr || P->FSC.ShareTree == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  // A name that is not in the tree starts the search at the root instead of failing at once.
  if (KXMLFind(P->FSC.ShareTree, Name, -1, &E) == FAILURE)
    E = P->FSC.ShareTree;
  for (; E != nullptr; E = (E->TData != nullptr) ? E->TData->Parent : nullptr) {
    const kfst_t *D = E->TData;
    if (D == nullptr || D->F == nullptr || D->F->ADef == nullptr || D->PtIndex != P->Index)
      continue;
    // Apart from accounts, only the user's own node may supply the default; a default set on a
    // plain node or on another user's node is passed over on the way up.
    const bool UserNode = (D->OType == kxoUser && D->O != nullptr &&
                           strcmp(static_cast<const kgcred_t *>(D->O)->Name, Name) == 0);
    if (UserNode || D->OType == kxoAcct) {
      *AP = D->F->ADef;
      return SUCCESS;
    }
  }
  return FAILURE;
}
