// Credential locks, job counts and reservation preemption (include/KRsvCredLock.h).
#include "KRsvCredLock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KACL.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredGen.h"
#include "KJobCancel.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KQOS.h"
#include "KRsv.h"
#include "KRsvJob.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// The credentials named by the "CredLock" entries of one ACL, by kind.
struct CredSet {
  std::vector<const void *> Of[5]; // user, group, account, class, QoS

  bool Empty() const
  {
    for (const auto &V : Of)
      if (!V.empty())
        return false;
    return true;
  }
  static bool Has(const std::vector<const void *> &V, const void *P)
  {
    return P != nullptr && std::find(V.begin(), V.end(), P) != V.end();
  }
  // TRUE when any of J's credentials is in the set.
  bool Matches(const kjob_t *J) const
  {
    const kcred_t &C = J->Credential;
    return Has(Of[0], C.U) || Has(Of[1], C.G) || Has(Of[2], C.A) || Has(Of[3], C.C) ||
           Has(Of[4], C.Q);
  }
};

// The credential record an ACL entry names: its OPtr, else the record of that name in the
// credential's table (null when there is none).
void *__EntryCred(const kacl_t *E)
{
  if (E->OPtr != nullptr || E->Name == nullptr || E->Name[0] == '\0')
    return E->OPtr;
  kgcred_t *G = nullptr;
  kclass_t *C = nullptr;
  kqos_t *Q = nullptr;
  switch (E->Type) {
  case kaUser:
    return (KUserFind(E->Name, &G) == SUCCESS) ? G : nullptr;
  case kaGroup:
    return (KGroupFind(E->Name, &G) == SUCCESS) ? G : nullptr;
  case kaAcct:
    return (KAcctFind(E->Name, &G) == SUCCESS) ? G : nullptr;
  case kaClass:
    return (KClassFind(E->Name, &C) == SUCCESS) ? C : nullptr;
  case kaQOS:
    return (KQOSFind(E->Name, &Q) == SUCCESS) ? Q : nullptr;
  default:
    return nullptr;
  }
}

// The fairshare record of the credential a "CredLock" ACL entry names, its kind (0..4) and its
// record; null when the entry names no lockable credential.
kfs_t *__LockTarget(const kacl_t *E, int *Kind, const void **Cred)
{
  if (bmisset(&E->Flags, kaclCredLock) == FALSE)
    return nullptr;
  void *O = __EntryCred(E);
  *Cred = O;
  if (O == nullptr)
    return nullptr;
  switch (E->Type) {
  case kaUser:
    *Kind = 0;
    return &static_cast<kgcred_t *>(O)->F;
  case kaGroup:
    *Kind = 1;
    return &static_cast<kgcred_t *>(O)->F;
  case kaAcct:
    *Kind = 2;
    return &static_cast<kgcred_t *>(O)->F;
  case kaClass:
    *Kind = 3;
    return &static_cast<kclass_t *>(O)->F;
  case kaQOS:
    *Kind = 4;
    return &static_cast<kqos_t *>(O)->F;
  default:
    return nullptr;
  }
}

std::vector<kjob_t *> __LiveJobs()
{
  std::vector<kjob_t *> Out;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr)
      Out.push_back(J);
  return Out;
}

const char *__Holder(const krsv_t *R)
{
  return (R->RsvGroup != nullptr && R->RsvGroup[0] != '\0') ? R->RsvGroup : R->Name;
}

} // namespace

int KRsvCreateCredLock(krsv_t *R)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (R == nullptr)
    return FAILURE;
  const char *H = __Holder(R);
  CredSet Set;
  for (kacl_t *E = R->ACL; E != nullptr; E = E->Next) {
    int Kind = 0;
    const void *Cred = nullptr;
    kfs_t *F = __LockTarget(E, &Kind, &Cred);
    if (F == nullptr)
      continue;
    KUStrDup(&F->ReqRsv, H);
    Set.Of[Kind].push_back(Cred);
  }
  if (Set.Empty())
    return SUCCESS;
  for (kjob_t *J : __LiveJobs()) {
    if (!Set.Matches(J))
      continue;
    bmset(&J->Flags, kjfAdvRsv);
    bmset(&J->SpecFlags, kjfAdvRsv);
    KUStrDup(&J->ReqRID, H);
  }
  return SUCCESS;
}

// TRUE when ReqRID requires R: its group or a group member ("group." and more), or its name
// when R has no group. A group g1 does not claim g10.
static bool __RequiresRsv(const krsv_t *R, const char *ReqRID)
{
  if (ReqRID == nullptr || ReqRID[0] == '\0')
    return false;
  if (R->RsvGroup != nullptr && R->RsvGroup[0] != '\0') {
    size_t L = strlen(R->RsvGroup);
    if (strncmp(ReqRID, R->RsvGroup, L) != 0)
      return false;
    if (ReqRID[L] == '\0' || ReqRID[L] == '.') {
      KLOG(9, fSTRUCT, klDEBUG, "inclusive ('ReqRID' rsv group)\n");
      return true;
    }
    return false;
  }
  if (strcmp(ReqRID, R->Name) == 0) {
    KLOG(9, fSTRUCT, klDEBUG, "inclusive ('ReqRID' rsv id)\n");
    return true;
  }
  return false;
}

int KRsvDestroyCredLock(krsv_t *R, kbool_t Override)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (R == nullptr)
    return FAILURE;
  // At shutdown the table is emptied without the reservations really going away: their jobs
  // stay.
  if (bmisset(&R->Flags, krfAdvRsvJobDestroy) == TRUE && KSched.Shutdown == FALSE) {
    // The table walk survives a cancel that ends any job, the next one included.
    job_iter Iter;
    KJobIterInit(&Iter);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&Iter, &J) == SUCCESS)
      if (J != nullptr && __RequiresRsv(R, J->ReqRID))
        KJobCancel(J, "Required reservation was destroyed", FALSE, nullptr, nullptr);
  }
  if (Override == FALSE && bmisset(&R->Flags, krfStanding) == TRUE)
    return SUCCESS;
  CredSet Set;
  for (kacl_t *E = R->ACL; E != nullptr; E = E->Next) {
    int Kind = 0;
    const void *Cred = nullptr;
    kfs_t *F = __LockTarget(E, &Kind, &Cred);
    if (F == nullptr)
      continue;
    KUFree(&F->ReqRsv);
    Set.Of[Kind].push_back(Cred);
  }
  if (Set.Empty())
    return SUCCESS;
  for (kjob_t *J : __LiveJobs()) {
    if (!Set.Matches(J))
      continue;
    bmunset(&J->Flags, kjfAdvRsv);
    bmunset(&J->SpecFlags, kjfAdvRsv);
    KUFree(&J->ReqRID);
  }
  return SUCCESS;
}

int KRsvSetJobCount(krsv_t *R)
{
  if (R == nullptr)
    return FAILURE;
  int Count = 0;
  for (kjob_t *J : __LiveJobs()) {
    if (J->State != kjsStarting && J->State != kjsRunning)
      continue;
    if (J->Rsv == nullptr || J->Rsv == R)
      continue;
    if (KRsvHasOverlap(R, J->Rsv, TRUE, &J->NodeList, nullptr, nullptr) == FALSE)
      continue;
    KLOG(9, fSTRUCT, klDEBUG, "Job %s overlaps reservation %s\n", J->Name, R->Name);
    Count++;
  }
  KLOG(9, fSTRUCT, klDEBUG, "setting reservation %s's jobcount to %d\n", R->Name, Count);
  R->JCount = Count;
  return SUCCESS;
}

int KRsvPreempt(krsv_t *R)
{
  if (R == nullptr)
    return FAILURE;
  krsv_t *Low = nullptr;
  long LowPrio = 0;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *C = nullptr;
  while (KRsvTableIterate(&Iter, &C) == SUCCESS) {
    if (C == nullptr || C == R || KRsvIsValid(C) == FALSE)
      continue;
    if (bmisset(&C->Flags, krfPreemptible) == FALSE)
      continue;
    if (C->Priority >= R->Priority || C->Priority >= 4294967295L)
      continue;
    if (Low == nullptr || C->Priority < LowPrio) {
      Low = C;
      LowPrio = C->Priority;
    }
  }
  if (Low == nullptr)
    return FAILURE;
  KLOG(3, fSTRUCT, klINFO, "preempting reservation %s for reservation %s\n", Low->Name, R->Name);
  KRsvDestroy(&Low, TRUE);
  return SUCCESS;
}

kbool_t KRsvOwnerPreemptExists()
{
  for (const ksrsv_t *SR : KSRsv)
    if (SR != nullptr && bmisset(&SR->Flags, krfOwnerPreempt) == TRUE)
      return TRUE;
  return FALSE;
}

static int __ReqCount(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  return N;
}

int KRsvSyncJCreate(kjob_t *J, const knl_t *MNodeList, long StartTime, KJRsvSubTypeEnum RsvSType,
                    krsv_t **RP, kbool_t NoRsvTransition)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (J == nullptr || J->Depend == nullptr)
    return FAILURE;
  kjob_t *Live = nullptr;
  if (KJobTableFind(J->Name, &Live) == FAILURE || Live != J)
    return FAILURE;
  if (KRsvJCreate(J, MNodeList, StartTime, RsvSType, RP, NoRsvTransition) == FAILURE)
    return FAILURE;
  // Each job's node lists follow those of the job before it, so no two jobs share a list.
  int Offset = __ReqCount(J);
  for (kdepend_t *D = J->Depend->NextAnd; D != nullptr; D = D->NextAnd) {
    kjob_t *SJ = nullptr;
    if (D->Value == nullptr || KJobTableFind(D->Value, &SJ) == FAILURE || SJ == nullptr)
      continue;
    if (KRsvJCreate(SJ, (MNodeList != nullptr) ? MNodeList + Offset : nullptr, StartTime,
                    RsvSType, nullptr, NoRsvTransition) == FAILURE)
      KLOG(3, fSTRUCT, klWARNING, "cannot reserve synchronised job %s of job %s\n", SJ->Name,
           J->Name);
    Offset += __ReqCount(SJ);
  }
  return SUCCESS;
}

static bool __KRCLHasCredLock(const kacl_t *L)
{
  for (const kacl_t *E = L; E != nullptr; E = E->Next)
    if (bmisset(&E->Flags, kaclCredLock))
      return true;
  return false;
}

int KACLMergeMaster(kacl_t **L, const kacl_t *Master, krsv_t *R)
{
  if (L == nullptr || Master == nullptr)
    return FAILURE;
  if (R != nullptr && __KRCLHasCredLock(*L))
    KRsvDestroyCredLock(R, TRUE);
  if (KACLCopy(L, Master) == FAILURE)
    return FAILURE;
  if (R != nullptr && __KRCLHasCredLock(Master))
    KRsvCreateCredLock(R);
  return SUCCESS;
}

