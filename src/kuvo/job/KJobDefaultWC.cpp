// Default wall-clock limits and the fairshare-tree leaf of a job (include/KJobDefaultWC.h).
#include "KJobDefaultWC.h"

#include <algorithm>
#include <cstring>

#include "KLog.h"
#include "KMessages.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

#define KJOBDWC_FALLBACK 8639999L // 99 days, 23:59:59
#define KJOBDWC_RSV_MARGIN 5L     // seconds kept free before the reservation ends

// The first specified limit of template job T; 0 = none.
static long __KJobDWCOf(const kjob_t *T)
{
  return (T != nullptr) ? T->SpecWCLimit[0] : 0;
}

// What J's requested reservation leaves from now (or from its start when later), less a
// margin; 0 when it is not used or not found.
static long __KJobDWCFromRsv(const kjob_t *J)
{
  if (J->ReqRID == nullptr || bmisset(&KSched.Flags, kschedfJobsUseRsvWalltime) == FALSE)
    return 0;
  krsv_t *R = nullptr;
  if (KRsvDirFind(J->ReqRID, &R) == FAILURE || R == nullptr)
    if (KRsvDirFind(J->ReqRID, &R, kraRsvGroup) == FAILURE || R == nullptr)
      return 0;
  const long Begin = std::max(KSched.Time, static_cast<long>(R->StartTime));
  return static_cast<long>(R->EndTime) - (Begin + KJOBDWC_RSV_MARGIN);
}

int KJobGetDefaultWalltime(kjob_t *J, long *WallTime)
{
  if (J == nullptr || WallTime == nullptr)
    return FAILURE;
  KLOG(3, fSTRUCT, klTRACE1, "wallclock limit not specified for job %s\n", J->Name);
  bmset(&J->IFlags, kjifWCNotSpecified);
  *WallTime = 0;

  auto Found = [&](long W) {
    *WallTime = W;
    bmunset(&J->IFlags, kjifWCNotSpecified);
    return SUCCESS;
  };

  // A reservation that ends too soon would give a limit of 0 or below, which the unsigned
  // limits of the job would wrap: such a time is passed over.
  const long RsvWC = __KJobDWCFromRsv(J);
  if (RsvWC >= 1)
    return Found(RsvWC);

  const kcred_t &C = J->Credential;
  const kjob_t *Defaults[] = {
    (C.U != nullptr) ? C.U->L.JobDefaults : nullptr,
    (C.C != nullptr) ? C.C->L.JobDefaults : nullptr,
    (C.Q != nullptr) ? C.Q->L.JobDefaults : nullptr,
    (KSched.DefaultC != nullptr) ? KSched.DefaultC->L.JobDefaults : nullptr,
  };
  for (const kjob_t *T : Defaults)
    if (__KJobDWCOf(T) != 0)
      return Found(__KJobDWCOf(T));

  const kpu_t *JP = KPar[0].L.JobPolicy;
  if (JP != nullptr && JP->HLimit[kptMaxWC][0] > 0)
    return Found(JP->HLimit[kptMaxWC][0]);

  if (J->SpecWCLimit[0] == 0) {
    if (__KJobDWCOf(KSched.DefaultJ) != 0)
      return Found(__KJobDWCOf(KSched.DefaultJ));
    if (KSched.DefaultU != nullptr && __KJobDWCOf(KSched.DefaultU->L.JobDefaults) != 0)
      return Found(__KJobDWCOf(KSched.DefaultU->L.JobDefaults));
  }

  KLOGEVENT(KWM_DEFAULT_WALLTIME, "8639999", KLogExtra(J));
  *WallTime = (__KJobDWCOf(KSched.DefaultJ) != 0) ? __KJobDWCOf(KSched.DefaultJ)
                                                  : KJOBDWC_FALLBACK;
  return SUCCESS;
}

// -- fairshare tree

enum { kjfstAcct = 0, kjfstClass, kjfstUser, kjfstGroup, kjfstQOS, kjfstCount };

// Match state of one credential type on the current path.
#define KJFST_UNSEEN 2 // no node of the type met yet
#define KJFST_MATCH 1
#define KJFST_MISS 0

// The job's credential of tree-node type OType and its flag slot; null record for other types.
static int __KJobFSTSlot(const kjob_t *J, KXMLOTypeEnum OType, const void **Cred)
{
  const kcred_t &C = J->Credential;
  switch (OType) {
  case kxoAcct: *Cred = C.A; return kjfstAcct;
  case kxoClass: *Cred = C.C; return kjfstClass;
  case kxoUser: *Cred = C.U; return kjfstUser;
  case kxoGroup: *Cred = C.G; return kjfstGroup;
  case kxoQOS: *Cred = C.Q; return kjfstQOS;
  default: *Cred = nullptr; return -1;
  }
}

// Name of credential record O of tree-node type OType.
static const char *__KJobFSTName(KXMLOTypeEnum OType, const void *O)
{
  if (O == nullptr)
    return "";
  switch (OType) {
  case kxoAcct:
  case kxoUser:
  case kxoGroup: return static_cast<const kgcred_t *>(O)->Name;
  case kxoClass: return static_cast<const kclass_t *>(O)->Name;
  case kxoQOS: return static_cast<const kqos_t *>(O)->Name;
  default: return "";
  }
}

static bool __KJobFSTIsLeaf(const kxml_t *E)
{
  for (int I = 0; I < E->CCount; I++)
    if (E->C[I] != nullptr)
      return false;
  return true;
}

// Depth-first search below E for a leaf whose path matches J; records it in J. Flags are
// the match states of the path so far, restored when nothing below E matched.
static int __KJobGetFSTree(kxml_t *E, kjob_t *J, int *Flags)
{
  if (E == nullptr || J == nullptr || Flags == nullptr)
    return FAILURE;
  int Saved[kjfstCount];
  std::copy(Flags, Flags + kjfstCount, Saved);
  static const kfst_t Structural{}; // a node without data stands for no credential
  const kfst_t *D = (E->TData != nullptr) ? E->TData : &Structural;

  if (KPar[0].FSC.FSTreeAcctShallowSearch == TRUE && Flags[kjfstAcct] == KJFST_MATCH &&
      D->OType == kxoAcct)
    return FAILURE; // an account below a matched account is not searched

  const void *Cred = nullptr;
  const int Slot = __KJobFSTSlot(J, D->OType, &Cred);
  if (Slot >= 0) {
    if ((D->O != nullptr && D->O == Cred) || strcmp(__KJobFSTName(D->OType, D->O), "ALL") == 0)
      Flags[Slot] = KJFST_MATCH;
    else if (Flags[Slot] == KJFST_UNSEEN)
      Flags[Slot] = KJFST_MISS;
  }

  if (__KJobFSTIsLeaf(E)) {
    bool Match = (D->OType != kxoNONE);
    for (int I = 0; I < kjfstCount && Match; I++)
      Match = (Flags[I] != KJFST_MISS);
    if (Match && KSched.FSTreeUserIsRequired == TRUE && Flags[kjfstUser] != KJFST_MATCH)
      Match = false;
    if (Match && D->PtIndex >= 0 && D->PtIndex < KMAX_PAR) {
      if (J->FairShareTree == nullptr)
        J->FairShareTree = static_cast<kxml_t **>(
            kucalloc(__FILE__, __LINE__, KMAX_PAR, sizeof(kxml_t *)));
      if (J->FairShareTree != nullptr) {
        J->FairShareTree[D->PtIndex] = E;
        return SUCCESS;
      }
    }
  } else {
    for (int I = 0; I < E->CCount; I++)
      if (E->C[I] != nullptr && __KJobGetFSTree(E->C[I], J, Flags) == SUCCESS)
        return SUCCESS;
  }
  std::copy(Saved, Saved + kjfstCount, Flags);
  return FAILURE;
}

static kjobgetfstreefn_t __KJobFSTreeLoader = nullptr; // tests; main thread

void KJobSetFSTreeLoader(kjobgetfstreefn_t Fn)
{
  __KJobFSTreeLoader = Fn;
}

// Whether some partition the search for P visits (P's alone, or every one from slot 0) has a
// share tree: the test of KJobGetFSTree's road for sites without trees.
static bool __KJobFSTreeAny(const kpar_t *P)
{
  const bool OnlyP = (P != nullptr && P->Index != 0);
  for (int PI = (P != nullptr) ? P->Index : 0; PI < KMAX_PAR; PI++) {
    const kpar_t *Q = &KPar[PI];
    if (Q->Name[0] == '\0')
      break;
    if (Q->Name[0] != '\1' && Q->FSC.ShareTree != nullptr)
      return true;
    if (OnlyP)
      break;
  }
  return false;
}

bool KJobFSTreeNoneFor(const kpar_t *P)
{
  return __KJobFSTreeLoader == nullptr && !KLOGON(5, fFS) && KPar[0].FSC.ShareTree == nullptr &&
         !__KJobFSTreeAny(P);
}

int KJobGetFSTree(kjob_t *J, kpar_t *P, kbool_t ForceRecreate)
{
  if (__KJobFSTreeLoader != nullptr)
    return __KJobFSTreeLoader(J, P, ForceRecreate);
  if (J == nullptr)
    return FAILURE;
  KLOG(5, fFS, klTRACE2, "%s(%s,%s,%d)\n", __func__, J->Name,
       (P != nullptr) ? P->Name : "NULL", ForceRecreate);
  const bool OnlyP = (P != nullptr && P->Index != 0);
  if (OnlyP && ForceRecreate == FALSE && J->FairShareTree != nullptr &&
      J->FairShareTree[P->Index] != nullptr) {
    KLOG(5, fFS, klTRACE2,
         "job %s already has fstree loaded for partition (%s), not reloading\n", J->Name,
         P->Name);
    return SUCCESS;
  }

  // Without a share tree in any partition the walk visits, nor in the global one, every walk
  // below returns at once: only the mark is left to set. This runs for every job of every
  // selection pass, and most sites have no tree.
  if (ForceRecreate == FALSE && KPar[0].FSC.ShareTree == nullptr) {
    if (!__KJobFSTreeAny(P)) {
      if (bmisset(&J->IFlags, kjifFSTreeProcessed) == FALSE)
        bmset(&J->IFlags, kjifFSTreeProcessed);
      return SUCCESS;
    }
  }

  int Flags[kjfstCount];
  std::fill(Flags, Flags + kjfstCount, KJFST_UNSEEN);
  for (int PI = (P != nullptr) ? P->Index : 0; PI < KMAX_PAR; PI++) {
    kpar_t *Q = &KPar[PI];
    if (Q->Name[0] == '\0')
      break;
    if (Q->Name[0] != '\1') {
      std::fill(Flags, Flags + kjfstCount, KJFST_UNSEEN);
      bool Skip = false;
      if (J->FairShareTree != nullptr && J->FairShareTree[PI] != nullptr) {
        if (ForceRecreate == TRUE)
          J->FairShareTree[PI] = nullptr;
        else
          Skip = true;
      }
      if (!Skip) {
        __KJobGetFSTree(Q->FSC.ShareTree, J, Flags);
        if (J->FairShareTree != nullptr && J->FairShareTree[PI] != nullptr)
          KLOG(5, fFS, klTRACE2, "job %s fstree loaded for partition %s\n", J->Name, Q->Name);
      }
    }
    if (OnlyP)
      break;
  }
  // The global tree once more, with the match states the walk left.
  __KJobGetFSTree(KPar[0].FSC.ShareTree, J, Flags);

  bmset(&J->IFlags, kjifFSTreeProcessed);
  return SUCCESS;
}
