// Reservation access check (include/KRsvAccess.h).
#include "KRsvAccess.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KACL.h"
#include "KCred.h"
#include "KJobNodeMeasure.h"
#include "KJobPreemptRight.h"
#include "KLog.h"
#include "KObject.h"
#include "KJobWho.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Decides whether a job may use a reservation, and on the way reports the job's affinity for its
// nodes and a message. The main check runs an ordered chain of rules: job limit, exclusions,
// ignore flags, access bits, inclusions, the rules between job reservations, by-name rules,
// required reservation, and finally the access lists. The first rule that decides returns, so
// moving a rule changes who gets in. The helpers answer single questions for that chain, and the
// job-reservation step can grant, refuse or hand the decision on to the later rules. The current
// time, the affinity policy and the scheduling-cycle state are read from the global scheduler
// record.
#define __KRSV_NOEXPIRE 2140000000UL

// The buffer behind Msg must hold at least KMAX_LINE bytes, because that is the bound passed on;
// longer text is cut off. The format attribute lets the compiler check the arguments against the
// format string.
static void __MsgFormat(char *Msg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
static void __MsgFormat(char *Msg, const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Msg, KMAX_LINE, Format, Ap);
  va_end(Ap);
}

// The message of a check, when the caller asked for one (the common caller does not: the
// test stays in line).
#define __Msg(Msg, ...)                                                                        \
  do {                                                                                         \
    if ((Msg) != nullptr)                                                                      \
      __MsgFormat((Msg), __VA_ARGS__);                                                         \
  } while (0)

// " on node " and the node's name when N is given, else two empty strings.
static const char *__On(const knode_t *N) { return (N != nullptr) ? " on node " : ""; }
static const char *__NName(const knode_t *N) { return (N != nullptr) ? N->Name : ""; }

static bool __IsJobRsv(const krsv_t *R) { return R->Type == krtJob; }

// Either of the two flags is enough to count as a sandbox.
static bool __IsSandbox(const krsv_t *R)
{
  return bmisset(&R->Flags, krfAllowGrid) || bmisset(&R->Flags, krfAllowPRsv);
}

// Null never equals anything, not even another null, so an unset group or requested reservation
// cannot match another unset one.
static bool __Eq(const char *A, const char *B)
{
  return A != nullptr && B != nullptr && strcmp(A, B) == 0;
}

// The name of RJ, the job of R, when R has one.
static const char *__RJName(const kjob_t *RJ) { return (RJ != nullptr) ? RJ->Name : nullptr; }

// A job's own requirement reservations are named after it: its name, or its name, "." and
// an index. Another job whose name merely starts the same (j1 and j10) gets no pass.
static bool __IsOwnRsvName(const char *RName, const char *JName)
{
  size_t L = strlen(JName);
  if (L == 0 || strncmp(RName, JName, L) != 0)
    return false;
  // For a job "j1", the name "j1" passes here. "j1.12" goes on and passes the digit loop, while
  // "j1." and "j1.a" are rejected further down.
  if (RName[L] == '\0')
    return true;
  if (RName[L] != '.' || RName[L + 1] == '\0')
    return false;
  for (const char *P = RName + L + 1; *P != '\0'; P++)
    if (*P < '0' || *P > '9')
      return false;
  return true;
}

// The ACL test with its affinity passed on through SetAffinity.
static int __ACLCheck(const kacl_t *ACL, const kacl_t *CL, const kaclcon_t *AC,
                      KNodeAffinityTypeEnum *Affinity, kbool_t *IsInclusive)
{
  *IsInclusive = FALSE;
  if (ACL == nullptr)
    return FAILURE;
  // Starts from a local value so that a test which reports no affinity leaves the caller's earlier
  // affinity untouched.
  KNodeAffinityTypeEnum A = knmNONE;
  int RC = KACLCheckAccess(ACL, CL, AC, &A, IsInclusive);
  if (A != knmNONE)
    SetAffinity(Affinity, A);
  return RC;
}

// Every affinity result goes through here. Under the positive policy, a positive affinity once set
// is kept: positive followed by negative stays positive. Under other policies the last value
// written wins. A null Affinity means the caller does not want it. The current value may be read
// before it is written, so the caller must have initialised it.
void SetAffinity(KNodeAffinityTypeEnum *Affinity, KNodeAffinityTypeEnum Value)
{
  if (Affinity == nullptr)
    return;
  if (KSched.NAffinityPolicy == knapPositive && *Affinity == knmPositiveAffinity)
    return;
  *Affinity = Value;
}

static bool __InList(const char *List, const char *Name)
{
  // Works on a copy because strtok_r writes terminators into the text it splits. Empty entries are
  // skipped and case is ignored, but blanks are not trimmed: "ann, bob" yields " bob", which does
  // not match "bob".
  std::string Buf(List);
  char *Save = nullptr;
  for (char *W = strtok_r(Buf.data(), ",", &Save); W != nullptr; W = strtok_r(nullptr, ",", &Save))
    if (strcasecmp(W, Name) == 0)
      return true;
  return false;
}

// The answer is in IsInclusive, not in the return code: a job that fails the lists still gets
// SUCCESS with IsInclusive FALSE, and FAILURE means only a null argument. When both lists are set,
// the job must be on both of them. A job without the user or account that a list asks for is not
// admitted, and a reservation with neither list admits any job.
int KRsvCheckRequiredJAccess(const krsv_t *R, const kjob_t *J, kbool_t *IsInclusive)
{
  if (IsInclusive == nullptr)
    return FAILURE;
  *IsInclusive = FALSE;
  if (R == nullptr || J == nullptr)
    return FAILURE;
  if (R->RequiredUserList != nullptr) {
    const kgcred_t *U = J->Credential.U;
    if (U == nullptr || !__InList(R->RequiredUserList, U->Name))
      return SUCCESS;
  }
  if (R->RequiredAcctList != nullptr) {
    const kgcred_t *A = J->Credential.A;
    if (A == nullptr || !__InList(R->RequiredAcctList, A->Name))
      return SUCCESS;
  }
  *IsInclusive = TRUE;
  return SUCCESS;
}

// Step of the inclusion list: the first entry of J's RsvAList that admits R, or null.
static const char *__IncludedBy(const krsv_t *R, const kjob_t *J, bool ByGroup)
{
  if (J->RsvAList == nullptr)
    return nullptr;
  // The list ends at the first null or empty entry or after KMAX_RSV_LIST entries, whichever comes
  // first, so anything after an empty string is ignored.
  for (int I = 0; I < KMAX_RSV_LIST && J->RsvAList[I] != nullptr && J->RsvAList[I][0] != '\0';
       I++) {
    const char *E = J->RsvAList[I];
    // Group entries count only when the caller asks for them and the reservation does not exclude
    // its own group. The entry itself is returned so that the caller can quote it in its message.
    if (strcmp(E, R->Name) == 0 || strcmp(E, "[ALL]") == 0 ||
        (strcmp(E, "[ALLJOB]") == 0 && __IsJobRsv(R)) ||
        (ByGroup && !bmisset(&R->Flags, krfExcludeMyGroup) && __Eq(E, R->RsvGroup)))
      return E;
  }
  return nullptr;
}

// Idle jobs of R's owner under the owner's idle policy, partition 0.
static bool __OwnerHasIdleJobs(const krsv_t *R)
{
  void *C = nullptr;
  // An owner whose limits cannot be looked up counts as having no idle jobs, so the
  // owner-exclusive rule does not apply to it.
  if (KOGetComponent(R->Owner, R->OType, &C, kxoxLimits) == FAILURE || C == nullptr)
    return false;
  const kcredl_t *L = static_cast<const kcredl_t *>(C);
  return L->IdlePolicy != nullptr && L->IdlePolicy->Usage[kptMaxJob][0] > 0;
}

// Outcome of the job-reservation step: grant, refuse, or go on with the by-name step.
enum __stepres_t { __sGrant, __sRefuse, __sNext };

// Reservation-mapping jobs are settled entirely in the first block; the ownership, idle-job and
// preemption rules below it are for ordinary jobs. An ordinary job that no rule lets through is
// refused at the end, so __sNext is reached there only through the own-name test.
static __stepres_t __JobRsvStep(const krsv_t *R, const kjob_t *J, const knode_t *N,
                                const kaclcon_t *AC, kbool_t *IsInclusive,
                                KNodeAffinityTypeEnum *Affinity, char *Msg)
{
  const kjob_t *RJ = R->J;
  if (bmisset(&J->Flags, kjfRsvMap)) {
    bool Shared = bmisset(&J->IFlags, kjifSharedResource);
    bool NoOverlap = bmisset(&J->IFlags, kjifNoACLOverlap);
    if (!Shared && NoOverlap) {
      KLOG(8, fSTRUCT, klTRACE3, "exclusive job denied access to reservation\n");
      __Msg(Msg, "exclusive job denied access to reservation");
      return __sRefuse;
    }
    if (NoOverlap) {
      // NoOverlap here implies a shared job, since the exclusive case has already been refused.
      // Only a reservation that has not started yet can be ignored this way.
      if (bmisset(&J->SpecFlags, kjfIgnIdleJobRsv) &&
          R->StartTime > static_cast<unsigned long>(KSched.Time)) {
        KLOG(8, fSTRUCT, klTRACE3, "reservation granted access to job via IgnIdleJobs flag\n");
        *IsInclusive = TRUE;
        return __sGrant;
      }
      return __sNext;
    }
    kbool_t In = FALSE;
    // The roles are turned round: the job's credential list acts as the access list and the
    // reservation's list is tested against it. Affinity is not collected, so null is passed.
    __ACLCheck(J->Credential.CL, R->CL, AC, nullptr, &In);
    if (In == FALSE) {
      KLOG(8, fSTRUCT, klTRACE3, "rsv denied access to job via ACLOverlap%s%s\n", __On(N),
           __NName(N));
      return __sNext;
    }
    // A by-name mapping job overlaps another job's reservation only when that job's requested
    // reservation names this job or its master job.
    if (bmisset(&J->IFlags, kjifByName) && RJ != nullptr &&
        !(RJ->ReqRID != nullptr &&
          (KRsvIsReqRID(J->Name, J->MasterJobName, RJ->ReqRID) == TRUE)))
      return __sRefuse;
    KLOG(8, fSTRUCT, klTRACE3, "reservation granted access to job via ACLOverlap\n");
    return __sGrant;
  }
  if ((RJ != nullptr && RJ == J) || strcmp(R->Name, J->Name) == 0) {
    KLOG(8, fSTRUCT, klTRACE3, "granted access to reservation (own reservation)\n");
    SetAffinity(Affinity, knmPositiveAffinity);
    __Msg(Msg, "granted access to job reservation");
    return __sGrant;
  }
  // The holder must be neither starting, running nor preempting, since only then is its
  // reservation merely a claim on nodes it does not use yet.
  if (bmisset(&J->SpecFlags, kjfIgnIdleJobRsv) && RJ != nullptr && RJ->State != kjsStarting &&
      RJ->State != kjsRunning && KJobIsPreempting(RJ) == FALSE) {
    KLOG(8, fSTRUCT, klTRACE3, "granted access to idle job reservation\n");
    SetAffinity(Affinity, knmPositiveAffinity);
    __Msg(Msg, "granted access to idle job reservation");
    return __sGrant;
  }
  // The access to a running job's reservation that ignores idle jobs' reservations, looked
  // up only where the job states and flags let it grant (a reservation without a job is
  // asked all the same: the look-up reports it).
  const bool MayIgnore =
      RJ == nullptr || ((RJ->State == kjsStarting || RJ->State == kjsRunning) &&
                        !bmisset(&J->Flags, kjfIgnIdleJobRsv) &&
                        bmisset(&RJ->Flags, kjfIgnIdleJobRsv));
  if (MayIgnore && KJobCanAccessIgnIdleJobRsv(J, R)) {
    KLOG(8, fSTRUCT, klTRACE3, "granted access to running idle job reservation\n");
    SetAffinity(Affinity, knmNegativeAffinity);
    __Msg(Msg, "granted access to running idle job reservation");
    return __sGrant;
  }
  // A reservation that only carries the job's name is not granted outright: it still has to pass
  // the by-name, requested-reservation and credential rules.
  if (__IsOwnRsvName(R->Name, J->Name))
    return __sNext;
  if (bmisset(&J->IFlags, kjifSchedulePreemptionNow) && N != nullptr) {
    // An index outside the accepted range falls back to partition 0, and the same index then
    // selects both the start priority and the partition handed to the preemption test.
    int PtIndex = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0;
    long Prio = (J->PStartPriority != nullptr) ? J->PStartPriority[PtIndex] : 0;
    if (RJ != nullptr &&
        KJobCanPreempt(const_cast<kjob_t *>(J), const_cast<kjob_t *>(RJ), Prio, &KPar[PtIndex],
                       Msg) == SUCCESS) {
      KLOG(8, fSTRUCT, klTRACE3, "granted access to preempt job reservation\n");
      return __sGrant;
    }
    // The second way in: the job owns the node and the reservation's holder does not. A
    // reservation without a job counts as held by a non-owner.
    if (KJobIsNodeSROwner(J, N) == TRUE && (RJ == nullptr || KJobIsNodeSROwner(RJ, N) == FALSE)) {
      KLOG(8, fSTRUCT, klTRACE3, "granted access to preempt job reservation\n");
      return __sGrant;
    }
  }
  KLOG(8, fSTRUCT, klTRACE3, "exclusive (two job reservations)\n");
  __Msg(Msg, "denied access to exclusive reservation");
  return __sRefuse;
}

// SUCCESS means access, FAILURE means refusal or a null reservation or job. Msg, IsSame and
// IsBound are optional and are cleared before the null test, so they are defined on every return.
// Affinity is optional too but is not reset here, so the caller must set it beforehand. N serves
// the preemption rules and the log text and may be null.
int KRsvCheckJAccess(const krsv_t *R, const kjob_t *J, const knode_t *N, long Overlap,
                     const kaclcon_t *AC, kbool_t IgnBinding, kbool_t *IsSame, kbool_t *IsBound,
                     KNodeAffinityTypeEnum *Affinity, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (IsSame != nullptr)
    *IsSame = FALSE;
  if (IsBound != nullptr)
    *IsBound = FALSE;
  if (R == nullptr || J == nullptr)
    return FAILURE;
  kbool_t IsInclusive = FALSE;
  const bool JobRsv = __IsJobRsv(R);

  // job limit
  if (R->MaxJob > 0) {
    KLOG(8, fSTRUCT, klTRACE3, "reservation %s's jobcount is %d (MAXJOB policy: %d)\n", R->Name,
         R->JCount, R->MaxJob);
    // With MaxJob 2, a JCount of 1 passes and 2 is refused; a MaxJob of 0 means no limit. As this
    // comes first, a full reservation refuses even jobs that ignore reservations or own this one.
    if (R->JCount >= R->MaxJob) {
      KLOG(7, fSTRUCT, klTRACE3, "job denied access to reservation %s due to MaxJob policy (%d >= %d).\n",
           R->Name, R->JCount, R->MaxJob);
      __Msg(Msg, "job denied access to reservation %s due to MaxJob policy (%d >= %d).\n", R->Name,
            R->JCount, R->MaxJob);
      return FAILURE;
    }
  }

  // the job's exclusions
  if (J->RsvExcludeList != nullptr) {
    // Exclusions are read before every grant below, so a reservation both excluded and included by
    // the job is refused.
    for (int I = 0; I < KMAX_RSV_LIST && J->RsvExcludeList[I] != nullptr &&
                    J->RsvExcludeList[I][0] != '\0';
         I++) {
      const char *E = J->RsvExcludeList[I];
      if (strcmp(E, R->Name) == 0 || strcmp(E, "[ALL]") == 0 ||
          (strcmp(E, "[ALLJOB]") == 0 && JobRsv)) {
        KLOG(8, fSTRUCT, klTRACE3, "denied direct access to reservation\n");
        SetAffinity(Affinity, knmNegativeAffinity);
        __Msg(Msg, "denied direct access to reservation '%s'", E);
        return FAILURE;
      }
    }
  }

  // the job ignores reservations
  if (bmisset(&J->IFlags, kjifIgnRsv)) {
    KLOG(8, fSTRUCT, klTRACE3, "job has ignrsv set, granted access\n");
    SetAffinity(Affinity, knmPositiveAffinity);
    __Msg(Msg, "job has ignrsv set, granted access\n");
    return SUCCESS;
  }
  if (bmisset(&J->IFlags, kjifIgnJobRsv) && JobRsv) {
    KLOG(8, fSTRUCT, klTRACE3, "job has ignjobrsv set, granted access\n");
    SetAffinity(Affinity, knmPositiveAffinity);
    __Msg(Msg, "job has ignjobrsv set, granted access\n");
    return SUCCESS;
  }

  // the job's access bits
  if (!bmisclear(&J->RsvAccessBM)) {
    // Must precede the allow-all bits, or a job limited to sandboxes that also carries one of them
    // would get into ordinary reservations. Job reservations are left to the later rules.
    if (bmisset(&J->RsvAccessBM, kjapAllowSandboxOnly) && !JobRsv && !__IsSandbox(R)) {
      KLOG(8, fSTRUCT, klTRACE3, "exclusive (non-sandbox rsv)\n");
      __Msg(Msg, "denied access to non-sandbox reservation");
      return FAILURE;
    }
    if (bmisset(&J->RsvAccessBM, kjapAllowAll)) {
      KLOG(8, fSTRUCT, klTRACE3, "granted direct access to reservation\n");
      SetAffinity(Affinity, knmPositiveAffinity);
      __Msg(Msg, "granted direct access to reservation '%s'", R->Name);
      return SUCCESS;
    }
    if (bmisset(&J->RsvAccessBM, kjapAllowAllNonJob) && !JobRsv) {
      KLOG(8, fSTRUCT, klTRACE3, "granted direct access to non-job reservation\n");
      SetAffinity(Affinity, knmPositiveAffinity);
      __Msg(Msg, "granted direct access to non-job reservation '%s'", R->Name);
      return SUCCESS;
    }
  }

  // the job's inclusions
  if (const char *E = __IncludedBy(R, J, true)) {
    KLOG(8, fSTRUCT, klTRACE3, "granted direct access to reservation\n");
    SetAffinity(Affinity, knmPositiveAffinity);
    __Msg(Msg, "granted direct access to reservation '%s'", E);
    return SUCCESS;
  }

  // rules between job reservations
  if (JobRsv) {
    // IsInclusive matters only if the step hands on, and in that case it is still FALSE.
    switch (__JobRsvStep(R, J, N, AC, &IsInclusive, Affinity, Msg)) {
    case __sGrant: return SUCCESS;
    case __sRefuse: return FAILURE;
    case __sNext: break;
    }
  }

  // by-name reservations
  if (bmisset(&R->Flags, krfByName)) {
    bool Admit;
    // For a job reservation only the holder's own name counts. Other reservations also admit
    // backfill jobs, calls that ignore binding, and jobs that request the reservation or its
    // group.
    if (JobRsv)
      Admit = __Eq(__RJName(R->J), J->Name);
    else
      Admit = strcmp(R->Name, J->Name) == 0 || IgnBinding == TRUE ||
              bmisset(&J->IFlags, kjifBFJob) || __Eq(J->ReqRID, R->Name) ||
              __Eq(J->ReqRID, R->RsvGroup);
    if (!Admit) {
      KLOG(8, fSTRUCT, klTRACE3, "exclusive (not by name)%s%s\n", __On(N), __NName(N));
      __Msg(Msg, "denied access to 'byname' reservation");
      return FAILURE;
    }
  }

  // user reservations against reservation-mapping jobs
  if (R->Type == krtUser && bmisset(&J->Flags, kjfRsvMap)) {
    // Stays true unless the reservation excludes its own group and the job's inclusion list does
    // not name it. Only then does a mapping job go on to the requested-reservation and credential
    // rules; otherwise this block returns.
    bool Decided = true;
    if (bmisset(&R->Flags, krfStanding) && __Eq(R->RsvParent, J->MasterJobName)) {
      KLOG(8, fSTRUCT, klTRACE3, "granted access to shared standing reservation\n");
      if (IsSame != nullptr)
        *IsSame = TRUE;
      SetAffinity(Affinity, knmPositiveAffinity);
      __Msg(Msg, "granted access to shared standing reservation");
      return SUCCESS;
    }
    if (!__IsSandbox(R) && strcmp(R->Name, J->Name) != 0 &&
        (bmisset(&R->Flags, krfExcludeAll) || !bmisset(&J->IFlags, kjifSharedResource))) {
      KLOG(8, fSTRUCT, klTRACE3, "exclusive (not shared resource)\n");
      __Msg(Msg, "denied access to exclusive reservation");
      return FAILURE;
    }
    if (bmisset(&R->Flags, krfExcludeMyGroup) && R->RsvGroup != nullptr && J->RsvAList != nullptr) {
      // Group matches are switched off, so only the reservation's name or a wildcard entry can
      // grant.
      if (const char *E = __IncludedBy(R, J, false)) {
        KLOG(8, fSTRUCT, klTRACE3, "granted direct access to reservation via ACLList\n");
        SetAffinity(Affinity, knmPositiveAffinity);
        __Msg(Msg, "granted direct access to reservation '%s'", E);
        return SUCCESS;
      }
      Decided = false;
    }
    if (Decided) {
      KLOG(8, fSTRUCT, klTRACE3, "granted direct access to shared reservation\n");
      SetAffinity(Affinity, knmPositiveAffinity);
      __Msg(Msg, "granted access to shared reservation");
      return SUCCESS;
    }
  }

  // the job's requested reservation
  if (IgnBinding == FALSE && J->ReqRID != nullptr && J->ReqRID[0] != '\0') {
    bool Match = KRsvIsReqRID(R->Name, R->RsvGroup, J->ReqRID) == TRUE;
    // This flag inverts the request: the job must stay out of the named reservation, and all
    // others remain open to the rules below.
    if (bmisset(&J->IFlags, kjifNotAdvres)) {
      if (Match) {
        KLOG(8, fSTRUCT, klTRACE3, "exclusive (not 'ReqRID' reservation)\n");
        __Msg(Msg, "denied access to non-required reservation");
        return FAILURE;
      }
    } else {
      if (!Match) {
        KLOG(8, fSTRUCT, klTRACE3, "exclusive (not 'ReqRID' reservation)\n");
        __Msg(Msg, "denied access to non-required reservation");
        return FAILURE;
      }
      KLOG(8, fSTRUCT, klTRACE3, "%s\n",
           __Eq(R->RsvGroup, J->ReqRID) ? "inclusive ('ReqRID' rsv group)"
                                        : "inclusive ('ReqRID' rsv id)");
      // A match raises the affinity but does not grant access; the credential rules still have to
      // admit the job.
      SetAffinity(Affinity, knmPositiveAffinity);
    }
  }

  // a job reservation held for a named job
  if (JobRsv && R->J != nullptr && R->J->ReqRID != nullptr && R->J->ReqRID[0] != '\0') {
    // The holder's requested name is compared with this job's master name and its own name;
    // matching either one lets the check continue.
    if (!__Eq(R->J->ReqRID, J->MasterJobName) && strcmp(R->J->ReqRID, J->Name) != 0) {
      KLOG(8, fSTRUCT, klTRACE3, "exclusive (not 'ReqRID' reservation)\n");
      __Msg(Msg, "denied access to non-required reservation");
      return FAILURE;
    }
  }

  // credentials
  if (J->Credential.CL == nullptr) {
    KLOG(8, fSTRUCT, klTRACE3, "job '%s' has NULL cred list\n", J->Name);
    if (!bmisset(&J->IFlags, kjifTemporaryJob))
      __Msg(Msg, "denied access because of invalid job cred list");
    return FAILURE;
  }

  // The lists are tested only for reservations with no expiry or the no-expiry value. With any
  // other expire time IsInclusive stays FALSE, and only the overlap rule below can still grant
  // access.
  if (R->ExpireTime == 0 || R->ExpireTime == __KRSV_NOEXPIRE) {
    if (bmisset(&J->IFlags, kjifBFJob)) {
      // A backfill job is not matched against the entries: it is enough that the access list
      // exists and its first entry has a type.
      IsInclusive = (R->ACL != nullptr && R->ACL->Type != kaNONE) ? TRUE : FALSE;
      SetAffinity(Affinity, IsInclusive ? knmPositiveAffinity : knmUnavailable);
    } else if (bmisset(&J->SpecFlags, kjfRsvMap)) {
      // The duration is added to a copy so that the job's own credential list stays unchanged; the
      // copy is freed right after the test. A negative Overlap means no duration is known, and
      // none is added. As with overlap above, the job's list is the access list here.
      kacl_t *Copy = nullptr;
      KACLCopy(&Copy, J->Credential.CL);
      if (Overlap >= 0) {
        int64_t D = Overlap;
        KACLSet(&Copy, kaDuration, &D, kcmpEQ, knmPositiveAffinity, nullptr, FALSE);
      }
      __ACLCheck(Copy, R->CL, AC, Affinity, &IsInclusive);
      KACLFreeList(&Copy);
    } else if (R->RequiredUserList != nullptr || R->RequiredAcctList != nullptr) {
      // Required lists replace the access list rather than add to it, and leave Affinity as it
      // was.
      KRsvCheckRequiredJAccess(R, J, &IsInclusive);
    } else {
      __ACLCheck(R->ACL, J->Credential.CL, AC, Affinity, &IsInclusive);
    }
  }

  // Lets a job that the lists did not admit use the nodes until the reservation begins; once the
  // start time is reached this no longer applies.
  if (IsInclusive == FALSE && bmisset(&R->Flags, krfAllowJobOverlap) &&
      R->StartTime > static_cast<unsigned long>(KSched.Time)) {
    KLOG(8, fSTRUCT, klTRACE3, "granted overlap access to reservation\n");
    __Msg(Msg, "granted overlap access to reservation");
    return SUCCESS;
  }

  // Withdraws a grant made by the lists: during a hard-policy cycle, a non-owner is kept out as
  // long as the owner has idle jobs of its own. Backfill jobs are exempt. The idle-job look-up
  // stands last, so it runs only when all the other conditions hold. Affinity set earlier is not
  // taken back.
  if (IsInclusive == TRUE && !bmisset(&J->IFlags, kjifBFJob) &&
      bmisset(&R->Flags, krfOwnerExclusiveBF) && KSched.InHardPolicySchedulingCycle.V.load() != 0 &&
      R->Owner != nullptr && KCredIsMatch(&J->Credential, R->Owner, R->OType) == FALSE &&
      __OwnerHasIdleJobs(R))
    IsInclusive = FALSE;

  if (IsInclusive == TRUE) {
    KLOG(8, fSTRUCT, klTRACE3, "granted access via ACL constraints\n");
    __Msg(Msg, "granted access via ACL constraints");
    return SUCCESS;
  }
  KLOG(8, fSTRUCT, klTRACE3, "denied access via ACL constraints %s%s\n", __On(N), __NName(N));
  __Msg(Msg, "denied access via ACL constraints");
  return FAILURE;
}
