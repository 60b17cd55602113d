// Queue diagnosis (include/KQueueDiagnose.h).
#include "KQueueDiagnose.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "KCred.h"
#include "KFSDir.h"
#include "KJob.h"
#include "KJobBlock.h"
#include "KJobDependCheck.h"
#include "KJobTable.h"
#include "KLocal.h"
#include "KLog.h"
#include "KUStr.h"
#include "KParAccess.h"
#include "KQueueJobs.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KQUEUEDIAG_LAST_PAR 31 // last partition slot examined

static constexpr kqueuediagcalls_t __KQueueDiagDefaults{
    KJobCheckDependency, KJobCheckPolicies, KLocalCheckFairnessPolicy, KFSDirTreeCheckCap,
    KFSDirCheckCap};

// Each replaceable check in this file is reached through this table, so a substitute set by
// KUIQueueDiagnoseSetCalls takes effect at the next check.
static kqueuediagcalls_t __KQueueDiagCalls = __KQueueDiagDefaults; // main thread

// Last is exclusive. An index outside the table or an empty entry yields "?", so the result can go
// straight to a %s.
static const char *__KQueueDiagName(const char *const *Table, int Last, int I)
{
  return (I >= 0 && I < Last && Table[I] != nullptr) ? Table[I] : "?";
}

// Compares pointers, not names. The list must end in a null entry; a null list counts as empty.
static bool __KQueueDiagListed(kjob_t *const *List, const kjob_t *J)
{
  for (int I = 0; List != nullptr && List[I] != nullptr; I++)
    if (List[I] == J)
      return true;
  return false;
}

// The job-level checks; true when one of them blocks J.
static bool __KQueueDiagJobChecks(kjob_t *J, std::string &Out)
{
  // No check below returns early: each one that fails appends its own line, so a held job with a
  // future start date gets both lines.
  bool Blocked = false;

  if (!bmisclear(&J->Hold)) {
    std::string Names;
    for (int B = 0; B < khLAST; B++) {
      if (!bmisset(&J->Hold, (unsigned)B))
        continue;
      if (!Names.empty())
        Names += ",";
      // The bit number is the index into KHoldType. With two bits set, the comma goes in before
      // the second name only, giving "first,second".
      Names += KHoldType[B];
    }
    if (J->HoldReason != khrNONE)
      KUStringAppendF(Out, "job %-20s has the following hold(s) in place: %s (%s)\n", J->Name,
                      Names.c_str(), __KQueueDiagName(KHoldReason, khrLAST, J->HoldReason));
    else
      KUStringAppendF(Out, "job %-20s has the following hold(s) in place: %s\n", J->Name,
                      Names.c_str());
    Blocked = true;
  }

  // The caller has filtered on State alone; EState is a separate field and can still be non-idle
  // here.
  if (J->EState != kjsIdle) {
    KUStringAppendF(Out, "job %-20s has non-idle expected state (expected state: %s)\n",
                    J->Name, __KQueueDiagName(KJobState, kjsLAST, J->EState));
    Blocked = true;
  }

  // A start date equal to the current time no longer blocks. With SMinTime 1600 and time 1000, the
  // remaining 600 is what gets turned into text.
  if ((long)J->SMinTime > KSched.Time) {
    char TString[KMAX_NAME] = "";
    KULToTString((long)J->SMinTime - KSched.Time, TString);
    KUStringAppendF(Out, "job %-20s has not reached its start date (%s to startdate)\n",
                    J->Name, TString);
    Blocked = true;
  }

  KDependEnum D = kdNONE;
  std::string DValue;
  if (__KQueueDiagCalls.CheckDependency(J, &D, FALSE, nullptr, &DValue) == FAILURE) {
    KUStringAppendF(Out, "job %-20s requires %s of job '%s'\n", J->Name,
                    __KQueueDiagName(KDependType, kdLAST, D), DValue.c_str());
    Blocked = true;
  }

  if (__KQueueDiagCalls.LocalFairness(J, KSched.Time, nullptr) == FAILURE) {
    KUStringAppendF(Out, "job %-20s would violate 'local' fairness policies\n", J->Name);
    Blocked = true;
  }
  return Blocked;
}

// The checks of J in partition E; true when one of them blocks J.
static bool __KQueueDiagParChecks(kjob_t *J, kpar_t *E, KPolicyTypeEnum PLevel,
                                  std::string &Out)
{
  // Unlike the job-level checks, these stop at the first failure, so a partition adds at most one
  // refusal to the report.
  const kclass_t *C = J->Credential.C;
  if (C != nullptr && !bmisset(&E->Classes, (unsigned)C->Index)) {
    KUStringAppendF(Out, "job %-20s requires class not configured in partition %s (%s)\n",
                    J->Name, E->Name, C->Name);
    return true;
  }
  if (!bmisset(&J->PAL, (unsigned)E->Index)) {
    char PALText[KMAX_LINE] = "";
    KPALToString(&J->PAL, nullptr, PALText);
    KUStringAppendF(Out, "job %-20s not allowed to run in partition %s  (partitions allowed: %s)\n",
                    J->Name, E->Name, PALText);
    return true;
  }
  char Text[KMAX_LINE] = "";
  KPolicyRejectionEnum RIndex = kprNONE;
  // With no type bitmap, KJobCheckPolicies covers active, idle and system limits, dropping the
  // last two for a job flagged eligible. KQueueSelectJobs passes the active type alone, so the two
  // can judge the same job differently. Text is read only on failure because a pass may fill it
  // too.
  if (__KQueueDiagCalls.CheckPolicies(J, PLevel, nullptr, E, &RIndex, nullptr, Text,
                                      KSched.Time) == FAILURE) {
    Out += Text;
    Out += "\n";
    return true;
  }
  // Partition 0 holds the fairshare switch for all partitions: without a policy there, neither cap
  // check below runs.
  if (KPar[0].FSC.FSPolicy == kfspNONE)
    return false;
  // A partition with a share tree is decided by the tree alone; CheckCap serves those without one.
  if (E->FSC.ShareTree != nullptr) {
    char Msg[KMAX_LINE] = "";
    if (__KQueueDiagCalls.TreeCheckCap(E->FSC.ShareTree, J, E, Msg) == SUCCESS)
      return false;
    KLOG(5, fUI, klTRACE2, "%s\n", Msg);
    return true;
  }
  KXMLOTypeEnum OIndex = kxoNONE;
  if (__KQueueDiagCalls.CheckCap(nullptr, J, E, &OIndex) == SUCCESS)
    return false;
  KUStringAppendF(Out, "job %-20s would violate %s FS cap in partition %s\n", J->Name,
                  __KQueueDiagName(KXO, kxoLAST, OIndex), E->Name);
  return true;
}

// Appends to String without clearing it. FAILURE means only that PS is null; an unknown requester
// still gets SUCCESS, with just the heading line.
int KUIQueueDiagnose(char *Auth, kjob_t **NBJobList, KPolicyTypeEnum PLevel, kpar_t *PS,
                     std::string &String)
{
  KLOG(3, fUI, klTRACE1, "KUIQueueDiagnose(%s,NBJobList,%s,%s,String)\n",
       (Auth != nullptr) ? Auth : "NULL", __KQueueDiagName(KPolicyMode, kptModeLAST, PLevel),
       (PS != nullptr) ? PS->Name : "NULL");
  if (PS == nullptr)
    return FAILURE;

  KUStringAppendF(String, "evaluating blocked jobs (policylevel %s  partition %s)\n\n",
                  __KQueueDiagName(KPolicyMode, kptModeLAST, PLevel), PS->Name);

  // The requester is looked up, never created: a name nobody knows sees no job.
  kgcred_t *U = nullptr;
  if (Auth == nullptr || Auth[0] == '\0' || KUserFind(Auth, &U) == FAILURE)
    U = nullptr;

  // The call without a job comes once, ahead of the per-job calls in __KQueueDiagJobChecks, the
  // same order KQueueSelectJobs keeps.
  __KQueueDiagCalls.LocalFairness(nullptr, KSched.Time, nullptr);
  if (U == nullptr)
    return SUCCESS;

  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    if (J == nullptr)
      continue;
    // Partition 0 applies no access filter; for a higher index, jobs that may not use that
    // partition are left out silently.
    if (PS->Index >= 1 && !bmisset(&J->PAL, (unsigned)PS->Index))
      continue;
    if (J->State == kjsStarting || J->State == kjsRunning)
      continue;
    if (KUICheckAuthorization(U, nullptr, J, kxoJob, kcsKJobCtl, kjcmQuery, nullptr, nullptr,
                              0) == FALSE)
      continue;
    KLOG(3, fUI, klTRACE1, "checking job '%s'\n", J->Name);
    // Jobs the caller lists as not blocked get no line at all.
    if (__KQueueDiagListed(NBJobList, J))
      continue;

    // Held jobs go on so that their holds are reported; any other state left here gets this one
    // line and no further checks.
    if (J->State != kjsIdle && J->State != kjsHold) {
      KUStringAppendF(String, "job %-20s has non-idle state (state: '%s')\n", J->Name,
                      __KQueueDiagName(KJobState, kjsLAST, J->State));
      continue;
    }

    bool Blocked = __KQueueDiagJobChecks(J, String);

    // Runs even when a job-level check has already failed, so the report also shows the partition
    // refusals. The second bound keeps P inside KPar if the table is smaller than the slot limit.
    for (int P = 1; P <= KQUEUEDIAG_LAST_PAR && P < KMAX_PAR; P++) {
      kpar_t *E = &KPar[P];
      if (E->Name[0] == '\1')
        continue;
      // An empty name ends the table, while a name starting with byte 1 is merely passed over:
      // with "a", "\1", "b", "" in slots 1 to 4, a and b are examined and slot 4 stops the loop.
      if (E->Name[0] == '\0')
        break;
      if (E->ConfigNodes == 0 || strcmp(E->Name, "SHARED") == 0)
        continue;
      // One refusal is enough to set Blocked, even if another partition accepts the job.
      if (__KQueueDiagParChecks(J, E, PLevel, String))
        Blocked = true;
    }

    if (Blocked)
      continue;
    // Reached only when no check failed. The reason comes from the block record kept for J and PS,
    // not from a new check, and it takes precedence over the "not blocked" line.
    if (KJobGetBlockReason(J, PS) == kjneIdlePolicy)
      KUStringAppendF(String, "job %-20s is blocked by idle job policy\n", J->Name);
    else if (PLevel == kptHard || PLevel == kptOff)
      KUStringAppendF(String, "job %-20s is not blocked at this policy level\n", J->Name);
  }
  return SUCCESS;
}

// Starts from the defaults each time, so a member left null returns to its default rather than
// keeping an earlier substitute; a null C restores them all.
void KUIQueueDiagnoseSetCalls(const kqueuediagcalls_t *C)
{
  __KQueueDiagCalls = __KQueueDiagDefaults;
  if (C == nullptr)
    return;
  if (C->CheckDependency != nullptr)
    __KQueueDiagCalls.CheckDependency = C->CheckDependency;
  if (C->CheckPolicies != nullptr)
    __KQueueDiagCalls.CheckPolicies = C->CheckPolicies;
  if (C->LocalFairness != nullptr)
    __KQueueDiagCalls.LocalFairness = C->LocalFairness;
  if (C->TreeCheckCap != nullptr)
    __KQueueDiagCalls.TreeCheckCap = C->TreeCheckCap;
  if (C->CheckCap != nullptr)
    __KQueueDiagCalls.CheckCap = C->CheckCap;
}
