// The dependency test, missing dependencies and immediate dependents
// (include/KJobDependCheck.h).
#include "KJobDependCheck.h"

#include <cstring>
#include <string>

#include "KDAG.h"
#include "KJobFind.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTask.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUParse.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KJDC_NEVER 2140000000L // "never" of holds

// Dependents cleared to run by KJobRunImmediateDependents, most recently added first. Each entry
// is added with the job's name and a pointer to the job.
kln_t *KJobsReadyToRun = nullptr;

// Removed and vacated jobs count as ended too, so success has to be judged separately from the
// state or the completion code.
static bool __KJDCEnded(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

// The job a dependency names: live, then completed (extended search), then by job name.
static kjob_t *__KJDCNamed(const char *Name)
{
  kjob_t *T = nullptr;
  // Job names are tried last, so a job found by the extended search wins over another that merely
  // carries the same text as its job name.
  if (KJobFind(Name, &T, kjsmExtended) == SUCCESS || KJobCFind(Name, &T, kjsmExtended) == SUCCESS ||
      KJobFind(Name, &T, kjsmJobName) == SUCCESS || KJobCFind(Name, &T, kjsmJobName) == SUCCESS)
    return T;
  return nullptr;
}

// TRUE when time T plus the record's offset has been reached.
static bool __KJDCReached(const kdepend_t *D, unsigned long T)
{
  // With T at 1000 and an offset of 60, this holds from time 1060 on.
  return static_cast<long>(T) + D->Offset <= KSched.Time;
}

// Records of a job whose destination is a PBS-type manager and whose value names an array
// member are left for that manager to judge.
static bool __KJDCPBSArray(const kjob_t *SJ, const kdepend_t *D)
{
  // D->Value must not be null; KJobCheckDependency skips such records first. When this returns
  // true, the record stays unmet there and keeps blocking the job.
  return SJ->DestinationRM != nullptr && SJ->DestinationRM->Type == krmtPBS &&
         strchr(D->Value, '[') != nullptr;
}

// TRUE when DJ's dependency D (which names SJ) has met its before-kind condition.
static bool __KJDCBeforeMet(const kjob_t *DJ, const kdepend_t *D)
{
  // The roles are reversed here: DJ carries the record, and its own progress is what frees SJ.
  // kdJobBefore is met as soon as DJ starts, while the other three wait until it has ended.
  const bool Ended = __KJDCEnded(DJ->State);
  switch (D->Type) {
  case kdJobBefore:
    return Ended || DJ->State == kjsStarting || DJ->State == kjsRunning;
  case kdJobBeforeAny: return Ended;
  case kdJobBeforeSuccessful: return Ended && DJ->CompletionCode == 0;
  case kdJobBeforeFailed: return Ended && DJ->CompletionCode != 0;
  default: return false;
  }
}

// Counts, for SJ's "on" record D, the jobs whose before-kind dependency on SJ has been met
// and that D has not counted yet; each is added to D's list. Returns the number counted.
static int __KJDCCountOn(const kjob_t *SJ, kdepend_t *D)
{
  int Counted = 0;
  // Two passes, live jobs first and then completed ones, since a job may have finished between two
  // checks.
  for (int Done = 0; Done < 2; Done++) {
    job_iter It;
    kjob_t *DJ = nullptr;
    if (Done == 0)
      KJobIterInit(&It);
    else
      KCJobIterInit(&It);
    while ((Done == 0 ? KJobTableIterate(&It, &DJ) : KCJobTableIterate(&It, &DJ)) == SUCCESS) {
      if (DJ == nullptr || DJ->Depend == nullptr || DJ == SJ)
        continue;
      // The list is the memory between calls: without it a job that stays in a table would be
      // counted again at every check.
      if (KULLCheckCS(D->DepList, DJ->Name, nullptr) == TRUE)
        continue;
      for (const kdepend_t *BD = DJ->Depend; BD != nullptr; BD = BD->NextAnd) {
        if (BD->Type == kdDAG || BD->Value == nullptr || strcmp(BD->Value, SJ->Name) != 0)
          continue;
        if (__KJDCBeforeMet(DJ, BD)) {
          KULLAdd(&D->DepList, DJ->Name, nullptr, nullptr, nullptr);
          Counted++;
          // One job counts once, however many of its records name SJ.
          break;
        }
      }
    }
  }
  return Counted;
}

// The variable and DAG kinds: the whole chain against SJ's variables and its group master's.
static bool __KJDCVariablesHold(kjob_t *SJ)
{
  // At most two of the three slots are filled, so the table list always ends in a null entry.
  // Flags runs parallel to it and is TRUE only for the group master's table.
  khash_t *Tables[3] = {&SJ->Variables, nullptr, nullptr};
  kbool_t Flags[3] = {FALSE, FALSE, FALSE};
  kjob_t *M = nullptr;
  if (SJ->JGroup != nullptr && SJ->JGroup->Name[0] != '\0' &&
      KJobFind(SJ->JGroup->Name, &M, kjsmExtended) == SUCCESS && M != nullptr && M != SJ) {
    Tables[1] = &M->Variables;
    Flags[1] = TRUE;
  }
  return KDAGCheckMultiWithHT(nullptr, SJ->Depend, Tables, Flags, nullptr, nullptr, nullptr) ==
         SUCCESS;
}

// Appends one item, for instance "KIND:12:TRUE", with a comma before it if Out already holds text.
// Both Out and D->Value must be non-null.
static void __KJDCItem(std::string *Out, const kdepend_t *D, bool Met)
{
  if (!Out->empty())
    *Out += ',';
  *Out += (D->Type > kdNONE && D->Type < kdLAST) ? KDependType[D->Type] : "[NONE]";
  *Out += ':';
  *Out += D->Value;
  *Out += Met ? ":TRUE" : ":FALSE";
}

// Not a pure query: it records met and impossible conditions on the chain and may trigger a
// transition of SJ. Without DoVerbose a blocked job gives FAILURE, with Type and Value naming the
// block. With DoVerbose the block shows in Type and in the report while the return is SUCCESS,
// except that a failed variable test returns FAILURE in both modes.
int KJobCheckDependency(kjob_t *SJ, KDependEnum *Type, unsigned char DoVerbose,
                        unsigned char *RemoveJob, std::string *Value)
{
  KDependEnum Dummy = kdNONE;
  if (Type == nullptr)
    Type = &Dummy;
  *Type = kdNONE;
  if (RemoveJob != nullptr)
    *RemoveJob = FALSE;
  if (SJ == nullptr)
    return FAILURE;
  if (SJ->Depend == nullptr || SJ->Depend->Type == kdNONE || SJ->Depend->Value == nullptr)
    return SUCCESS;
  if (DoVerbose == TRUE && Value == nullptr)
    return FAILURE;

  // A later unmet record replaces an earlier one, so the last one is reported. The loop goes on
  // after an unmet record so that others can still be marked as met.
  KDependEnum Block = kdNONE;
  const char *BlockValue = nullptr;
  int SyncCount = -1; // partners a jobsynccount record asks for; -1 = none seen
  int Partners = 0;
  const char *SyncValue = nullptr;
  bool NewlyMet = false;

  for (kdepend_t *D = SJ->Depend; D != nullptr; D = D->NextAnd) {
    // Once met, a record is not judged again, so it stays met even after its target has left the
    // tables.
    if (D->Satisfied == TRUE) {
      // A record met before stays one of the job's dependencies: the report shows it met.
      if (DoVerbose == TRUE && D->Value != nullptr)
        __KJDCItem(Value, D, true);
      continue;
    }
    if (D->Value == nullptr)
      continue; // names nothing: nothing to wait for
    // An earlier check found this condition impossible. Nothing further on the chain can help, so
    // the loop ends and the caller is told that the job may be removed.
    if (D->Satisfied == FALSE) {
      Block = D->Type;
      BlockValue = D->Value;
      if (RemoveJob != nullptr)
        *RemoveJob = TRUE;
      if (DoVerbose == TRUE)
        __KJDCItem(Value, D, false);
      break;
    }

    kjob_t *T = nullptr;
    // Kinds from kdDAG on do not name a job, so there is nothing to look up.
    if (D->Type < kdDAG)
      T = __KJDCNamed(D->Value);
    const bool Ended = T != nullptr && __KJDCEnded(T->State);
    bool Met = false;
    bool Never = false;
    // Must start as FALSE: KJobProcessMissingDependency returns without writing it when SJ is
    // already running.
    unsigned char Sat = FALSE;

    switch (D->Type) {
    case kdJobStart:
      if (__KJDCPBSArray(SJ, D))
        break;
      if (T == nullptr) {
        KJobProcessMissingDependency(D->Type, SJ, DoVerbose, &Sat);
        Met = Sat == TRUE;
      } else if ((Ended && T->CompletionCode != 0) || T->State == kjsRemoved) {
        // A target that was removed, or that ended with a non-zero code, rules this condition out
        // for good.
        Never = true;
      } else if (T->State == kjsRunning || T->State == kjsStarting || Ended) {
        // The offset runs from the start time, even if the target has since ended.
        Met = __KJDCReached(D, T->StartTime);
      }
      break;
    case kdJobCompletion:
      if (__KJDCPBSArray(SJ, D))
        break;
      if (T == nullptr) {
        KJobProcessMissingDependency(D->Type, SJ, DoVerbose, &Sat);
        Met = Sat == TRUE;
      } else if (Ended) {
        // Any ending will do; the completion code is not looked at.
        Met = __KJDCReached(D, T->CompletionTime);
      }
      break;
    case kdJobSuccessfulCompletion:
      if (__KJDCPBSArray(SJ, D))
        break;
      if (T == nullptr) {
        KJobProcessMissingDependency(D->Type, SJ, DoVerbose, &Sat);
        Met = Sat == TRUE;
      } else if (Ended && T->CompletionCode != 0) {
        Never = true;
      } else if (T->State == kjsCompleted) {
        // Needs kjsCompleted itself. A removed or vacated target with code 0 is neither met nor
        // impossible, and the record keeps waiting.
        Met = __KJDCReached(D, T->CompletionTime);
      }
      break;
    case kdJobFailedCompletion:
      if (__KJDCPBSArray(SJ, D))
        break;
      if (T == nullptr) {
        KJobProcessMissingDependency(D->Type, SJ, DoVerbose, &Sat);
        Met = Sat == TRUE;
      } else if (Ended && T->CompletionCode == 0) {
        // A target that ended with code 0 can no longer fail.
        Never = true;
      } else if (Ended) {
        Met = __KJDCReached(D, T->CompletionTime);
      }
      break;
    case kdJobSyncMaster:
      Met = true;
      // Only noted here. The comparison with the partners waits until after the loop, because
      // their records may come later on the chain.
      SyncCount = D->ICount;
      SyncValue = D->Value;
      break;
    case kdJobSyncSlave:
      Met = true;
      Partners++;
      if (SyncCount < 0)
        SyncValue = D->Value;
      *Type = kdJobSyncSlave;
      if (DoVerbose == FALSE && Value != nullptr)
        *Value = D->Value;
      break;
    case kdJobOnCount: {
      int64_t N = 0;
      // An unreadable count or a count of 0 leaves the record unmet.
      if (KUParseInt64(D->Value, 10, 0, INT32_MAX, &N, nullptr, nullptr) != kunOK || N == 0)
        break;
      // A missing list marks the first visit, when ICount is loaded. After that it holds what is
      // still open: with a count of 2, one job met leaves 1 and blocks, and the next brings it to
      // 0 and meets the record.
      if (D->DepList == nullptr) {
        KULLCreate(&D->DepList);
        D->ICount = static_cast<int>(N);
      }
      if (D->ICount > 0)
        D->ICount -= __KJDCCountOn(SJ, D);
      Met = D->ICount <= 0;
      break;
    }
    case kdDAG:
    case kdVarSet:
    case kdVarNotSet:
    case kdVarEQ:
    case kdVarNE:
    case kdVarGE:
    case kdVarLE:
    case kdVarGT:
    case kdVarLT:
      // The helper judges all variable records of the chain together, so one failure settles the
      // result. The function returns at once, without judging later records or running the steps
      // after the loop.
      if (!__KJDCVariablesHold(SJ)) {
        *Type = D->Type;
        if (DoVerbose == TRUE)
          __KJDCItem(Value, D, false);
        else if (Value != nullptr)
          *Value = D->Value;
        return FAILURE;
      }
      Met = true;
      break;
    default:
      // The before kinds bind the other job, not this one.
      Met = true;
      break;
    }

    if (Never) {
      // Stored on the record, so the next check stops at it without looking at the target again.
      D->Satisfied = FALSE;
      if (RemoveJob != nullptr)
        *RemoveJob = TRUE;
    }
    if (DoVerbose == TRUE)
      __KJDCItem(Value, D, Met);
    if (!Met) {
      Block = D->Type;
      BlockValue = D->Value;
    } else {
      D->Satisfied = TRUE;
      NewlyMet = true;
    }
  }

  // Done once after the loop, however many records were newly met.
  if (NewlyMet)
    KJobTransition(SJ, FALSE, FALSE);

  // With 3 partners asked for and 2 seen, the job is blocked as kdJobSyncMaster. Partners without
  // any count record block it as kdJobSyncSlave. Either result replaces a block found in the loop.
  if (SyncCount > 0 && Partners < SyncCount) {
    Block = kdJobSyncMaster;
    BlockValue = SyncValue;
  } else if (SyncCount < 0 && Partners > 0) {
    Block = kdJobSyncSlave;
    BlockValue = SyncValue;
  }
  if (Block == kdNONE)
    return SUCCESS;
  *Type = Block;
  if (DoVerbose == TRUE)
    return SUCCESS;
  if (Value != nullptr)
    *Value = (BlockValue != nullptr) ? BlockValue : "";
  return FAILURE;
}

int KJobProcessMissingDependency(KDependEnum DependencyType, kjob_t *DependentJob,
                                 unsigned char DoVerbose, unsigned char *DependencySatisfied)
{
  kjob_t *J = DependentJob;
  if (J == nullptr)
    return FAILURE;
  // Returns before *DependencySatisfied is written, so callers must set it beforehand.
  if (J->State == kjsRunning)
    return SUCCESS;
  KLOG(3, fSCHED, klTRACE1, "Unable to locate job %s which job %s is dependent on.\n",
       (J->Depend != nullptr && J->Depend->Value != nullptr) ? J->Depend->Value : "",
       J->Name);

  unsigned char Sat = FALSE;
  switch (KSched.MissingDependencyAction) {
  case kmdaAssumeSuccess:
    KLOG(3, fSCHED, klTRACE1, "Cannot find dependency job. Assuming successful completion.\n");
    // Assuming that the lost job succeeded satisfies every kind except the one that waits for a
    // failure.
    Sat = (DependencyType == kdJobFailedCompletion) ? FALSE : TRUE;
    break;
  case kmdaCancel:
    KLOGEVENT(KWM_MISSING_JOB_DEPENDENCY, "CANCEL");
    // A verbose call only reports, so neither the cancel flag here nor the hold below may touch
    // the job then.
    if (DoVerbose == FALSE)
      bmset(&J->IFlags, kjifCancel);
    break;
  case kmdaHold:
    KLOGEVENT(KWM_MISSING_JOB_DEPENDENCY, "HOLD");
    if (DoVerbose == FALSE)
      KJobSetHold(J, khBatch, KJDC_NEVER, khrMissingDependency, "missing dependency job");
    break;
  case kmdaRun:
    KLOGEVENT(KWM_MISSING_JOB_DEPENDENCY, "RUN");
    // Unlike assumed success, this lets the job run whatever the kind, including one that waits
    // for a failure.
    Sat = TRUE;
    break;
  default:
    KLOGEVENT(KWM_MISSING_JOB_DEPENDENCY, "unspecified");
    break;
  }
  if (DependencySatisfied != nullptr)
    *DependencySatisfied = Sat;
  return SUCCESS;
}

int KJobRunImmediateDependents(kjob_t *J, kln_t *DepList)
{
  // An empty list is a FAILURE. Otherwise the result is SUCCESS, even if no dependent turned out
  // to be ready.
  if (J == nullptr || DepList == nullptr || KULLGetCount(DepList) == 0)
    return FAILURE;
  for (kln_t *L = DepList; L != nullptr; L = L->Next) {
    kjob_t *DJ = nullptr;
    // Names that no longer lead to a live job are passed over.
    if (L->Name == nullptr || KJobFind(L->Name, &DJ, kjsmBasic) == FAILURE || DJ == nullptr)
      continue;
    // A null Type and Value are fine because the call is not verbose; only the yes or no matters
    // here.
    if (KJobCheckDependency(DJ, nullptr, FALSE, nullptr, nullptr) == SUCCESS) {
      KJobTransferAllocation(DJ, J, -1);
      bmunset(&DJ->IFlags, kjifMaster);
      KLOG(3, fSCHED, klTRACE1, "job '%s' queued to run on completing job '%s' resources\n",
           DJ->Name, J->Name);
      KULLPrepend(&KJobsReadyToRun, DJ->Name, DJ);
      continue;
    }
    std::string Msg = "Dependency failure(s): ";
    for (kdepend_t *D = DJ->Depend; D != nullptr; D = D->NextAnd) {
      KJobProcessMissingDependency(D->Type, DJ, FALSE, nullptr);
      // Prefers the second value, which holds the alternate name for records set through one, and
      // falls back to the stored name.
      const char *Name = (D->SValue != nullptr) ? D->SValue : (D->Value != nullptr) ? D->Value : "";
      Msg += " (";
      Msg += Name;
      Msg += ' ';
      Msg += (D->Type > kdNONE && D->Type < kdLAST) ? KDependType[D->Type] : "[NONE]";
      Msg += ')';
    }
    KMBAdd(&DJ->MessageBuffer, Msg.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
  }
  return SUCCESS;
}
