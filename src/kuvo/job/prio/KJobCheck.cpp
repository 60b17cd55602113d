// Small checks on one job (include/KJobCheck.h).
#include "KJobCheck.h"

#include <cstring>

#include "KJob.h"
#include "KJobDependCheck.h"
#include "KNL.h"
#include "KNodeTC.h"
#include "KJobWho.h"
#include "KRsvDir.h"
#include "KJobLimit.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Answers separate questions about one job: whether a node can serve it at a given time, whether
// its listed nodes can serve a new time span, whether a fairshare tree admits its credentials,
// whether it may accrue priority and whether it matches a query. The public checks do not call one
// another; they return SUCCESS or FAILURE and put details in output parameters or job flags. Range
// searches, dependency tests and limit tests go through the shared table __KJobCheckCalls. It
// starts as a copy of the defaults, and what KJobCheckSetCalls puts there applies to later checks
// of all jobs.
static const kjobcheckcalls_t __KJobCheckDefaults{KRsvDirGetNRange, KRsvDirGetSNRange,
                                                   KJobCheckDependency, KJobCheckLimits};
static kjobcheckcalls_t __KJobCheckCalls = __KJobCheckDefaults;

// -- node start-time check

// Why N cannot serve RQ when the range search found no window at all: the job needs virtual
// machines that N does not carry.
static bool __KJobCheckNeedsVM(const kjob_t *J, const kreq_t *RQ, const knode_t *N)
{
  if (N->VMList != nullptr)
    return false;
  if (RQ->VMUsagePolicy == kvmupVMOnly)
    return true;
  // With no policy given, a job still needs a VM when transparent VMs are managed, unless it
  // carries System data.
  return KSched.ManageTransparentVMs == TRUE && RQ->VMUsagePolicy == kvmupNONE &&
         J->System == nullptr;
}

int KJobCheckNStartTime(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                        int *TC, double MinSpeed, int *RIndex, char *Affinity, long *ATime,
                        char *Msg)
{
  // Stands in for a null TC, so the code below can read and write the count without testing the
  // pointer each time.
  int LocalTC = 0;
  int *TCP = (TC != nullptr) ? TC : &LocalTC;
  *TCP = 0;
  // The outputs are reset before the arguments are tested, so even a call with a null job leaves
  // defined values behind.
  if (RIndex != nullptr)
    *RIndex = karNONE;
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (ATime != nullptr)
    *ATime = 0;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (J == nullptr || RQ == nullptr || N == nullptr)
    return FAILURE;

  // A speed of 0 or below would divide by zero; such a node runs at full speed.
  // At full speed the quotient is the limit itself, without a division.
  double Needed = static_cast<double>(J->SpecWCLimit[0]);
  // The wall-clock limit is stretched or shrunk by the node's speed: a limit of 3600 needs 7200 at
  // speed 0.5 and 1800 at speed 2.0.
  if (MinSpeed > 0.0 && MinSpeed != 1.0)
    Needed /= MinSpeed;
  // A tiny speed makes the quotient huge. After this cap, a window of KJOBCHECK_MAX_NEED is long
  // enough for any limit.
  if (Needed > static_cast<double>(KJOBCHECK_MAX_NEED))
    Needed = static_cast<double>(KJOBCHECK_MAX_NEED);

  long Avail = 0;
  if (bmisset(&J->Flags, kjfIgnState)) {
    // The node's CRes is passed as both resource sets, and no range search is made on this path.
    int Tasks = KNodeGetTC(N, &N->CRes, &N->CRes, nullptr, &RQ->DRes, StartTime, 1, nullptr);
    if (Tasks == 0) {
      if (RIndex != nullptr)
        *RIndex = karTime;
      return FAILURE;
    }
    *TCP = Tasks;
    if (Affinity != nullptr)
      *Affinity = knmNeutralAffinity;
    // The node's state is ignored, so nothing ends its availability before the start time
    // itself would.
    Avail = StartTime;
  } else {
    // The search writes to a local, so the caller's Affinity stays knmNONE when the search fails.
    char Aff = knmNONE;
    if (__KJobCheckCalls.GetNRange(J, RQ, N, StartTime, TCP, &Avail, &Aff, nullptr,
                                   KSched.SeekLong, Msg) == FAILURE) {
      // karVM is reported only if the search left Avail at 0. A window that was found but refused
      // is a matter of time, even on a node without VMs.
      if (RIndex != nullptr)
        *RIndex = (Avail == 0 && __KJobCheckNeedsVM(J, RQ, N)) ? karVM : karTime;
      *TCP = 0;
      return FAILURE;
    }
    if (Affinity != nullptr)
      *Affinity = Aff;
  }

  // A window exactly as long as the need is enough: with a need of 7200, 7200 passes and 7199
  // fails. TC goes back to 0 on failure, but an Affinity already stored stays.
  if (static_cast<double>(Avail) < Needed) {
    if (RIndex != nullptr)
      *RIndex = karTime;
    *TCP = 0;
    return FAILURE;
  }
  if (ATime != nullptr)
    *ATime = Avail;
  // Under either flag the node gives exactly TasksPerNode tasks or none: with 4 per node, 6
  // becomes 4 and 3 becomes 0. The return value is SUCCESS in both cases, so a caller must look at
  // TC as well.
  if (RQ->TasksPerNode > 0 &&
      (bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN))) {
    if (*TCP > RQ->TasksPerNode)
      *TCP = RQ->TasksPerNode;
    if (*TCP < RQ->TasksPerNode)
      *TCP = 0;
  }
  return SUCCESS;
}

// -- load-time hooks

void KJobCheckHostListParameters(kjob_t *J)
{
  if (J == nullptr || J->Credential.C == nullptr || J->Credential.C->IgnHostList == FALSE)
    return;
  if (KNLIsEmpty(&J->ReqHList))
    return;
  // Flag and list are dropped together, so the flag does not outlive the hosts it announces.
  bmunset(&J->IFlags, kjifHostList);
  KNLClear(&J->ReqHList);
}

int KJobCheckDeadLine(const kjob_t *J)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}

// -- expansion

int KJobCheckExpansion(kjob_t *J, long StartTime, long EndTime)
{
  if (J == nullptr)
    return FAILURE;
  // The ranges a node can serve are not used, only whether there are any.
  krange_t ARange[KMAX_RANGE];
  // Stops at the first node without a range. A job with no requirements, or with empty node lists,
  // passes because nothing refuses it.
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    for (int I = 0;; I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == FAILURE || N == nullptr)
        break;
      // Only the first entry is filled; the second stays zeroed behind it. The times are cast to
      // unsigned, so a negative start or end would turn into a huge value.
      krange_t RRange[2]{};
      RRange[0].STime = static_cast<unsigned long>(StartTime);
      RRange[0].ETime = static_cast<unsigned long>(EndTime);
      RRange[0].TC = TC;
      RRange[0].NC = 1;
      if (__KJobCheckCalls.GetSNRange(J, RQ, N, RRange, 1, nullptr, nullptr, ARange, nullptr,
                                      KSched.SeekLong, nullptr) == FAILURE)
        return FAILURE;
    }
  }
  return SUCCESS;
}

// -- fairshare tree access

enum { __KJobFSA = 0, __KJobFSC, __KJobFSU, __KJobFSG, __KJobFSQ, __KJobFSCount };

// Depth-first walk below Tree; Found holds one mark per credential type (2 none of the type
// passed, 1 the job's credential passed, 0 the first of the type passed was another one).
// On FAILURE the marks are as they were on entry.
static int __KJobCheckFSTreeAccess(const kxml_t *Tree, int *AFound, int *CFound, int *UFound,
                                   int *GFound, int *QFound, const kcred_t *FSCreds)
{
  if (Tree == nullptr)
    return FAILURE;
  int *Marks[__KJobFSCount] = {AFound, CFound, UFound, GFound, QFound};
  int Saved[__KJobFSCount];
  // Siblings must each start from the marks of their parent, so what this node changes is undone
  // below if its whole branch fails.
  for (int I = 0; I < __KJobFSCount; I++)
    Saved[I] = *Marks[I];

  const kfst_t *D = Tree->TData;
  bool Typed = false;
  if (D != nullptr) {
    int Slot = -1;
    const void *Cred = nullptr;
    switch (D->OType) {
    case kxoAcct: Slot = __KJobFSA; Cred = FSCreds->A; break;
    case kxoClass: Slot = __KJobFSC; Cred = FSCreds->C; break;
    case kxoUser: Slot = __KJobFSU; Cred = FSCreds->U; break;
    case kxoGroup: Slot = __KJobFSG; Cred = FSCreds->G; break;
    case kxoQOS: Slot = __KJobFSQ; Cred = FSCreds->Q; break;
    default: break;
    }
    Typed = D->OType != kxoNONE;
    if (Slot >= 0) {
      // A match wins even after a mismatch higher up, and a mark of 1 is not lost further down. A
      // job without a credential of this type cannot match, so the first node of that type turns
      // its mark from 2 to 0.
      if (Cred != nullptr && D->O == Cred)
        *Marks[Slot] = 1;
      else if (*Marks[Slot] == 2)
        *Marks[Slot] = 0;
    }
  }

  bool HasChild = false;
  // Child slots may be null; a node with nothing but null slots counts as a leaf.
  for (int I = 0; I < Tree->CCount; I++)
    HasChild = HasChild || Tree->C[I] != nullptr;
  // Only a typed leaf can grant access. Take account A1 above user U1: a job with both gets 1 for
  // each, the other marks stay 2, and the leaf accepts. For user U2 the mark falls to 0 and the
  // leaf refuses. If a user is required, 2 is not enough, so a branch without a user node fails.
  if (!HasChild && Typed && *AFound != 0 && *CFound != 0 && *UFound != 0 && *GFound != 0 &&
      *QFound != 0 && (KSched.FSTreeUserIsRequired == FALSE || *UFound == 1))
    return SUCCESS;
  for (int I = 0; I < Tree->CCount; I++) {
    if (Tree->C[I] != nullptr && __KJobCheckFSTreeAccess(Tree->C[I], AFound, CFound, UFound,
                                                         GFound, QFound, FSCreds) == SUCCESS)
      return SUCCESS;
  }
  for (int I = 0; I < __KJobFSCount; I++)
    *Marks[I] = Saved[I];
  return FAILURE;
}

int KJobCheckFSTreeAccess(const kjob_t *J, const kpar_t *P, const kgcred_t *Account,
                          const kclass_t *Class, const kgcred_t *User, const kgcred_t *Group,
                          const kqos_t *QOS)
{
  if (J == nullptr || P == nullptr)
    return FAILURE;
  if (P->FSC.ShareTree == nullptr)
    return SUCCESS;
  kcred_t Creds;
  // The walk compares addresses, not names, so an override must be the same object the tree points
  // to. The casts only fit the fields of kcred_t; nothing is written through them.
  Creds.A = const_cast<kgcred_t *>((Account != nullptr) ? Account : J->Credential.A);
  Creds.C = const_cast<kclass_t *>((Class != nullptr) ? Class : J->Credential.C);
  Creds.U = const_cast<kgcred_t *>((User != nullptr) ? User : J->Credential.U);
  Creds.G = const_cast<kgcred_t *>((Group != nullptr) ? Group : J->Credential.G);
  Creds.Q = const_cast<kqos_t *>((QOS != nullptr) ? QOS : J->Credential.Q);
  int AFound = 2, CFound = 2, UFound = 2, GFound = 2, QFound = 2;
  return __KJobCheckFSTreeAccess(P->FSC.ShareTree, &AFound, &CFound, &UFound, &GFound,
                                 &QFound, &Creds);
}

// -- priority accrual

// The checks of KJobCheckPriorityAccrual for a job outside the user-interface queue.
static int __KJobCheckAccrues(kjob_t *J)
{
  const kbitmap_t *Exc = &KPar[0].JobPrioExceptions;
  // A non-empty QOS set replaces that of partition 0 as a whole; the two are not merged. If only
  // the partition excuses kjpeDepends, a job whose QOS lists just kjpeUserHold has its
  // dependencies checked.
  if (J->Credential.Q != nullptr && !bmisclear(&J->Credential.Q->JobPrioExceptions))
    Exc = &J->Credential.Q->JobPrioExceptions;

  struct HoldRow {
    KHoldTypeEnum Hold;
    KJobPrioExceptionEnum Exception;
  };
  static const HoldRow Holds[] = {{khUser, kjpeUserHold},
                                  {khBatch, kjpeBatchHold},
                                  {khSystem, kjpeSystemHold},
                                  {khDefer, kjpeDefer}};
  // Each hold in place needs its own exception: with a user and a batch hold, excusing only the
  // user hold still fails.
  for (const HoldRow &H : Holds) {
    if (bmisset(&J->Hold, H.Hold) && !bmisset(Exc, H.Exception))
      return FAILURE;
  }
  if (!bmisset(Exc, kjpeDepends)) {
    KDependEnum Type = kdNONE;
    if (__KJobCheckCalls.CheckDependency(J, &Type, FALSE, nullptr, nullptr) == FAILURE)
      return FAILURE;
  }
  kbitmap_t Active{}, Idle{};
  bmset(&Active, klActive);
  bmset(&Idle, klIdle);
  // An exception skips the call itself, not just its result. Soft and hard limits are tested for
  // active use, then hard limits for idle use, and the first failure ends the checks.
  if (!bmisset(Exc, kjpeSoftPolicy) &&
      __KJobCheckCalls.CheckLimits(J, kptSoft, &KPar[0], &Active, nullptr, nullptr, nullptr) ==
          FAILURE)
    return FAILURE;
  if (!bmisset(Exc, kjpeHardPolicy) &&
      __KJobCheckCalls.CheckLimits(J, kptHard, &KPar[0], &Active, nullptr, nullptr, nullptr) ==
          FAILURE)
    return FAILURE;
  if (!bmisset(Exc, kjpeIdlePolicy) &&
      __KJobCheckCalls.CheckLimits(J, kptHard, &KPar[0], &Idle, nullptr, nullptr, nullptr) ==
          FAILURE)
    return FAILURE;
  return SUCCESS;
}

// The mark is written here alone, after the checks: a job whose checks give what they gave
// last time keeps its mark as it was, and its copy stays the cached one.
int KJobCheckPriorityAccrual(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (bmisset(&J->IFlags, kjifUIQ)) {
    // Here the mark and the return value differ on purpose of the flow: the job passes without
    // being checked, so it does not carry the mark of a checked one.
    bmunset(&J->IFlags, kjifNoViolation);
    return SUCCESS;
  }
  const int RC = __KJobCheckAccrues(J);
  if (RC == SUCCESS)
    bmset(&J->IFlags, kjifNoViolation);
  else
    bmunset(&J->IFlags, kjifNoViolation);
  return RC;
}

// -- query constraints

// TRUE when Val is the name of J's credential (Contains: occurs in it); a job without the
// credential never matches.
static bool __KJobCheckName(const char *Name, const char *Val, bool Contains)
{
  if (Name == nullptr)
    return false;
  // An empty Val would occur in any name; the loop that supplies the values ends before an empty
  // one.
  return Contains ? std::strstr(Name, Val) != nullptr : std::strcmp(Name, Val) == 0;
}

static bool __KJobCheckTextValue(const kjob_t *J, KJobAttrEnum Type, const char *Val)
{
  const kcred_t &C = J->Credential;
  switch (Type) {
  case kjaAccount: return __KJobCheckName((C.A != nullptr) ? C.A->Name : nullptr, Val, false);
  // Class and RMXString match on a part of the text, the others only as a whole: "batch" finds
  // class "batch2" but not account "batch2".
  case kjaClass: return __KJobCheckName((C.C != nullptr) ? C.C->Name : nullptr, Val, true);
  case kjaGroup: return __KJobCheckName((C.G != nullptr) ? C.G->Name : nullptr, Val, false);
  case kjaQOS: return __KJobCheckName((C.Q != nullptr) ? C.Q->Name : nullptr, Val, false);
  case kjaUser: return __KJobCheckName((C.U != nullptr) ? C.U->Name : nullptr, Val, false);
  case kjaJobID: return __KJobCheckName(J->Name, Val, false);
  case kjaRMXString: return __KJobCheckName(J->RMXString, Val, true);
  case kjaState:
    // The range test must come first, as State indexes the name table.
    return J->State >= 0 && J->State < kjsLAST && __KJobCheckName(KJobState[J->State], Val, false);
  default: return false;
  }
}

static bool __KJobCheckConstraint(const kjob_t *J, const kjobconstraint_t *C)
{
  if (C->AType == kjaStartTime || C->AType == kjaCompletionTime) {
    long T = static_cast<long>((C->AType == kjaStartTime) ? J->StartTime : J->CompletionTime);
    // One matching value is enough. Zero ends the list, so it cannot be asked for, and an empty
    // list matches no job. Any ACmp other than kcmpGE is taken as "at most": with 100 and 200
    // listed, a time of 150 matches through 100 for kcmpGE and through 200 otherwise.
    for (int I = 0; I < 32 && C->ALong[I] != 0; I++) {
      if ((C->ACmp == kcmpGE) ? T >= C->ALong[I] : T <= C->ALong[I])
        return true;
    }
    return false;
  }
  for (int I = 0; I < 32 && C->AVal[I][0] != '\0'; I++) {
    if (__KJobCheckTextValue(J, C->AType, C->AVal[I]))
      return true;
  }
  return false;
}

int KJobCheckConstraintMatch(const kjob_t *J, const kjobconstraint_t *JC)
{
  if (J == nullptr || JC == nullptr)
    return FAILURE;
  // Constraints are joined by AND, the values inside one by OR. The array must end with a kjaNONE
  // entry; if that comes first, the job matches.
  for (const kjobconstraint_t *C = JC; C->AType != kjaNONE; C++) {
    if (!__KJobCheckConstraint(J, C))
      return FAILURE;
  }
  return SUCCESS;
}

void KJobCheckSetCalls(const kjobcheckcalls_t *C)
{
  // Starting from the defaults means that replacements from an earlier call do not linger. A null
  // table restores the defaults, and a null member keeps its default.
  __KJobCheckCalls = __KJobCheckDefaults;
  if (C == nullptr)
    return;
  if (C->GetNRange != nullptr)
    __KJobCheckCalls.GetNRange = C->GetNRange;
  if (C->GetSNRange != nullptr)
    __KJobCheckCalls.GetSNRange = C->GetSNRange;
  if (C->CheckDependency != nullptr)
    __KJobCheckCalls.CheckDependency = C->CheckDependency;
  if (C->CheckLimits != nullptr)
    __KJobCheckCalls.CheckLimits = C->CheckLimits;
}
