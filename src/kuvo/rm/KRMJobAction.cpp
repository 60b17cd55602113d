// Generic job submit, signal, suspend, resume, checkpoint and attribute set
// (include/KRMJob.h).
#include "KRMJob.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "KCRes.h"
#include "KJob.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObjectEvent.h"
#include "KRMFunc.h"
#include "KRMJobStep.h"
#include "KRsvJob.h"
#include "KSchedAdmin.h"
#include "KSchedState.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Carries job actions to the resource managers' drivers and then brings the scheduler's own view
// of the job into line. Submit and attribute set go to one given manager, while signal, suspend,
// resume and checkpoint walk the list KRMJobReqList builds for the job and stop at the first
// manager that fails. Reservations, node resources, events and job messages for a completed action
// are touched only after that walk has succeeded, so an early return leaves them alone. Signal,
// suspend and resume share the helpers for the mode check, the failure limit, the driver call and
// the failure record. The set of held jobs is the one piece of state kept between calls, filled by
// KRMJobHeldByManager and consumed by KRMJobSubmit.
static const char *__KRMJobActName(const kjob_t *J)
{
  return (J != nullptr) ? J->Name : "NULL";
}

static void __KRMJobActAddMessage(kmb_t **MB, std::string Text)
{
  // Leaves room for the terminator: a text of exactly KMAX_LINE characters is cut by one, and one
  // of KMAX_LINE - 1 passes unchanged.
  if (Text.size() >= KMAX_LINE)
    Text.resize(KMAX_LINE - 1);
  KMBAdd(MB, Text.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
}

// The failure record of a driver call: its message, "timeout" after a time-out, else
// Fallback.
static void __KRMJobActRecordFailure(krm_t *R, KRMFuncEnum F, const krmjobcall_t &C,
                                     const char *Fallback)
{
  // The order matters: a driver message wins even when the call also timed out, and it keeps the
  // driver's status. Only a time-out without a message is recorded as kscSysFailure.
  if (C.Msg[0] != '\0')
    KRMSetFailure(R, F, static_cast<KStatusCodeEnum>(C.SC), C.Msg);
  else if (C.TimedOut)
    KRMSetFailure(R, F, kscSysFailure, "timeout");
  else
    KRMSetFailure(R, F, static_cast<KStatusCodeEnum>(C.SC), Fallback);
}

// A manager that failed this iteration as often as it may; krmfASyncStart exempts it when
// Exempt.
static bool __KRMJobActFailedOut(const krm_t *R, bool Exempt)
{
  // FailCount counts only for the iteration in which the manager last failed; a count left from an
  // earlier iteration does not block it.
  if (KSched.Iteration != R->FailIteration)
    return false;
  if (Exempt && bmisset(&R->Flags, krmfASyncStart))
    return false;
  // With MaxFailCount 3, a third failure in this iteration gives 3 >= 3 and blocks the manager,
  // while two failures still let it through.
  return R->FailCount >= R->MaxFailCount;
}

// Monitor, test and interactive mode of signal, suspend and resume (Verb names the action).
// SUCCESS when the action goes ahead.
static int __KRMJobActMode(kjob_t *J, KRMFuncEnum F, const char *Verb, char *Msg, int *SC)
{
  // Tested before interactive mode, so in test mode nobody is asked to confirm. The operation is
  // noted with KSchedAddTestOp instead of being run.
  if (KRMJobInTestMode()) {
    KSchedAddTestOp(F, J, nullptr);
    KRMJobMsg(Msg, "cannot %s job - monitor mode", Verb);
    KLOG(3, fRM, klTRACE1, "cannot %s job %s (%s)\n", Verb, J->Name, Msg);
    // A refusal by mode is no error of the manager: the status says kscNoError although the result
    // is FAILURE. Callers must go by the return value, not by the status.
    KRMJobSetSC(SC, kscNoError);
    return FAILURE;
  }
  if (KSched.Mode == ksmInteractive) {
    const std::string Line = std::string("Command:  ") + Verb + " job " + J->Name +
                             " on node list " + KRMJobNodeListText(J) + "\n";
    if (!KRMJobConfirm(Line.c_str(), true, false)) {
      KLOG(3, fRM, klTRACE1, "cannot %s job %s (command rejected by user)\n", Verb, J->Name);
      KRMJobSetSC(SC, kscNoError);
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Runs the driver operation of one job action for R (timed), handing the caller's status
// the driver's.
static int __KRMJobActCall(krm_t *R, KRMFuncEnum F, std::function<int(char *, int *)> Fn,
                           char *Msg, int *SC, krmjobcall_t *C, const krmfunc_t *D)
{
  // The caller's current status seeds the call, so in a loop over several managers the next driver
  // starts from the status the previous one left. The true asks for a timed call. Fn is moved in
  // and must not be used afterwards.
  KRMJobDriverCall(R, F, true, std::move(Fn), C, (SC != nullptr) ? *SC : kscNoError, D);
  // Copied on success as well, so after a loop Msg holds the text of the last manager called.
  KUStrCpy(Msg, C->Msg, KMAX_LINE);
  KRMJobSetSC(SC, C->SC);
  return C->Result;
}

// -- submit

// The jobs managers already hold (KRMJobHeldByManager), as (manager index, job name).
static std::set<std::pair<int, std::string>> __KRMJobHeld;

// Notes that R holds the job Name, for a later KRMJobSubmit to find. Calling it with either
// argument null empties the set for all managers, not just for R. Noting the same pair twice keeps
// one entry, and the index in the key keeps equal job names at different managers apart.
void KRMJobHeldByManager(const krm_t *R, const char *Name)
{
  if (R == nullptr || Name == nullptr) {
    __KRMJobHeld.clear();
    return;
  }
  __KRMJobHeld.emplace(R->Index, Name);
}

// Submits one job to R, either from the job in *JP or from the text in JobDesc. With a null R it
// returns before EMsg and SC are reset, so both keep the caller's values; past that check they
// start out empty and kscNoError.
int KRMJobSubmit(const char *JobDesc, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM, char *JobName,
                 char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,%s,%s,%s,%s)\n", "KRMJobSubmit",
       (JobDesc != nullptr) ? "JobDesc" : "NULL", (R != nullptr) ? R->Name : "NULL",
       (JP != nullptr) ? "JP" : "NULL", (FlagBM != nullptr) ? "FlagBM" : "NULL",
       (JobName != nullptr) ? "JobName" : "NULL", (EMsg != nullptr) ? "EMsg" : "NULL",
       (SC != nullptr) ? "SC" : "NULL");
  if (R == nullptr)
    return FAILURE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;

  if (KSched.Mode == ksmInteractive) {
    const kjob_t *J = (JP != nullptr) ? *JP : nullptr;
    std::string Line;
    // A known job is shown to the admin by name, user, processors and wall time; without one, the
    // description is all there is to show.
    if (J != nullptr) {
      char WC[KMAX_NAME];
      KULToTString(J->WCLimit, WC);
      Line = std::string("Command:  submit job '") + J->Name + "' (user: " +
             ((J->Credential.U != nullptr) ? J->Credential.U->Name : "") +
             "  procs: " + std::to_string(J->TotalProcCount) + "  walltime: " + WC + ")\n";
    } else {
      const std::string D = (JobDesc != nullptr) ? JobDesc : "";
      // The second quote is a short form of at most 24 characters. A shorter description appears
      // whole there, still followed by the dots.
      Line = "Command:  submit job '" + D + "' ('" + D.substr(0, 24) + "...')\n";
    }
    if (!KRMJobConfirm(Line.c_str(), false, true)) {
      KLOG(3, fRM, klTRACE1, "cannot submit job (command rejected by user)\n");
      if (EMsg != nullptr)
        KUStrCpy(EMsg, "job submit rejected by admin (interactive mode)\n", KMAX_LINE);
      return FAILURE;
    }
  }

  // R has the job already: a second submission would make a second job there, or fail.
  if (JP != nullptr && *JP != nullptr && !__KRMJobHeld.empty() &&
      __KRMJobHeld.erase({R->Index, (*JP)->Name}) > 0) {
    // The erase in the condition used up the entry, so it spares the job one submission only: a
    // second submit of the same name to R goes to the driver unless the job was noted again.
    KLOG(3, fRM, klINFO, "job %s is held by RM '%s' already (not submitted again)\n", (*JP)->Name,
         R->Name);
    // Hands back the job's own name as the manager's name for it, since no driver runs here to
    // supply one.
    if (JobName != nullptr)
      KUStrCpy(JobName, (*JP)->Name, KMAX_NAME);
    // Stamps the job just as a real submission does below, so both ways to SUCCESS leave it in the
    // same state.
    KJobStampState(*JP);
    return SUCCESS;
  }

  const krmfunc_t *D = KRMJobDriverRow(R, krmJobSubmit, R->Type != krmtS3);
  if (D == nullptr || D->JobSubmit == nullptr) {
    KLOG(7, fRM, klTRACE3, "cannot submit job to RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmJobSubmit]);
    // This return leaves *SC at kscNoError and records no failure for the manager; the message in
    // EMsg tells the caller why.
    KRMJobMsg(EMsg, "RM %s (TYPE:%s) does not support job submit", R->Name, KRMType[R->Type]);
    return FAILURE;
  }

  // What the driver reads and writes besides its message and status: the call's own copies,
  // handed back only when it finished in time.
  struct __krmjobsubmitargs_t {
    std::string Desc;
    bool HasDesc = false;
    kjob_t *J = nullptr;
    kbitmap_t Flags;
    bool HasFlags = false;
    char Name[KMAX_NAME] = {};
  };
  // Shared ownership: the lambda holds its own reference, so the arguments stay valid for a driver
  // still running after this function has given up waiting and returned.
  auto A = std::make_shared<__krmjobsubmitargs_t>();
  A->HasDesc = JobDesc != nullptr;
  A->Desc = (JobDesc != nullptr) ? JobDesc : "";
  A->J = (JP != nullptr) ? *JP : nullptr;
  // The Has and Give values remember which arguments were null, so the driver gets null in the
  // same places and can tell a missing argument from an empty one.
  A->HasFlags = FlagBM != nullptr;
  if (FlagBM != nullptr)
    bmcopy(&A->Flags, FlagBM);
  if (JobName != nullptr)
    KUStrCpy(A->Name, JobName, sizeof(A->Name));
  // Plain booleans rather than the caller's pointers go into the lambda, so a late driver cannot
  // write through JP or JobName.
  const bool GiveJP = JP != nullptr, GiveName = JobName != nullptr;

  auto F = D->JobSubmit;
  krmjobcall_t C;
  KRMJobDriverCall(R, krmJobSubmit, true,
                   [F, R, A, GiveJP, GiveName](char *M, int *S) {
                     // The driver writes a KStatusCodeEnum, while the call wrapper passes an int;
                     // the local E bridges the two without casting the pointer.
                     KStatusCodeEnum E = kscNoError;
                     const int RC = F(A->HasDesc ? A->Desc.c_str() : nullptr, R,
                                      GiveJP ? &A->J : nullptr,
                                      A->HasFlags ? &A->Flags : nullptr,
                                      GiveName ? A->Name : nullptr, M, &E);
                     *S = E;
                     return RC;
                   },
                   &C, kscNoError, D);
  if (SC != nullptr)
    *SC = static_cast<KStatusCodeEnum>(C.SC);
  // After a time-out the driver may still be writing to A, so its fields must not be read; *JP and
  // JobName then keep what the caller put there. The driver's changes to A->Flags are not copied
  // back in either case.
  if (!C.TimedOut) {
    if (GiveJP)
      *JP = A->J;
    if (GiveName)
      KUStrCpy(JobName, A->Name, KMAX_NAME);
  }
  if (C.Result == SUCCESS) {
    // A report asked for before this submission does not know the job: it must not end it.
    if (!C.TimedOut && GiveJP && *JP != nullptr)
      KJobStampState(*JP);
    return SUCCESS;
  }

  KLOG(3, fRM, klTRACE1, "cannot submit job (RM '%s' failed in function '%s')\n", R->Name,
       KRMFuncType[krmJobSubmit]);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, C.Msg, KMAX_LINE);
  // Only a failure that came with a message is recorded here. A driver text "queue closed" is
  // stored as "job submit failed - queue closed", while EMsg gets the bare driver text.
  if (C.Msg[0] != '\0')
    KRMSetFailure(R, krmJobSubmit, static_cast<KStatusCodeEnum>(C.SC),
                  (std::string("job submit failed - ") + C.Msg).c_str());
  return FAILURE;
}

// -- signal

int KRMJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%d,%s,%s,%s)\n", "KRMJobSignal", __KRMJobActName(J), Sig,
       (Action != nullptr) ? Action : "NULL", (EMsg != nullptr) ? "EMsg" : "NULL",
       (SC != nullptr) ? "SC" : "NULL");
  char Local[KMAX_LINE];
  // Msg points to a real buffer even when the caller passed none, so the helpers and log lines
  // below can use it without null checks.
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  // Only a starting or running job can be signalled. The check comes before the mode check, so an
  // inactive job raises no prompt and no test operation.
  if (J->State != kjsStarting && J->State != kjsRunning) {
    KRMJobMsg(Msg, "cannot signal job - job is not active");
    KLOG(3, fRM, klTRACE1, "cannot signal job %s (%s)\n", J->Name, Msg);
    KRMJobSetSC(SC, kscBadState);
    return FAILURE;
  }
  if (__KRMJobActMode(J, krmXJobSignal, "signal", Msg, SC) == FAILURE)
    return FAILURE;

  // A job whose list comes out empty skips the loop and returns SUCCESS without any driver call.
  krmjoblist_t L;
  KRMJobReqList(J, &L);
  // Copied into shared storage because the timed call may outlive this function, and with it the
  // caller's Action. One copy serves all managers in the loop.
  const auto Act = std::make_shared<std::string>((Action != nullptr) ? Action : "");
  const bool HasAction = Action != nullptr;
  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    // The false means that krmfASyncStart gives no exemption for signals; suspend and resume pass
    // true.
    if (__KRMJobActFailedOut(R, false)) {
      KRMJobMsg(Msg, "cannot signal job - fail iteration");
      KLOGEVENT(KWM_SIGNAL_JOB, J->Name, Msg, KLogExtra(J));
      KRMJobSetSC(SC, kscNoError);
      return FAILURE;
    }
    const krmfunc_t *D = KRMJobDriverRow(R, krmXJobSignal, false);
    if (D == nullptr || D->JobSignal == nullptr) {
      char Line[KMAX_LINE];
      // Built in its own buffer because the line ends in a newline and names job and manager; it
      // goes to the log as it is and to EMsg only if the caller gave one.
      KRMJobMsg(Line, "cannot signal job %s (RM '%s' does not support function '%s')\n",
                J->Name, R->Name, KRMFuncType[krmXJobSignal]);
      KLOG(3, fRM, klTRACE1, "%s", Line);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Line, KMAX_LINE);
      return FAILURE;
    }
    auto F = D->JobSignal;
    krmjobcall_t C;
    if (__KRMJobActCall(R, krmXJobSignal,
                        [F, J, R, Sig, Act, HasAction](char *M, int *S) {
                          return F(J, R, Sig, HasAction ? Act->c_str() : nullptr, M, S);
                        },
                        Msg, SC, &C, D) != SUCCESS) {
      KLOG(3, fRM, klTRACE1, "cannot signal job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmXJobSignal]);
      __KRMJobActRecordFailure(R, krmXJobSignal, C, "cannot signal job");
      return FAILURE;
    }
  }
  return SUCCESS;
}

// -- suspend

int KRMJobSuspend(kjob_t *J, const char *Message, char *EMsg, int *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,%s)\n", "KRMJobSuspend", __KRMJobActName(J),
       (Message != nullptr) ? Message : "NULL", (EMsg != nullptr) ? "EMsg" : "NULL",
       (SC != nullptr) ? "SC" : "NULL");
  // Set before the null check, so the activity is noted even for a call that fails at once.
  KSchedSetActivity(kacJobSuspend, (J != nullptr) ? J->Name : nullptr);
  char Local[KMAX_LINE];
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  if (__KRMJobActMode(J, krmJobSuspend, "suspend", Msg, SC) == FAILURE)
    return FAILURE;

  krmjoblist_t L;
  // A job with kjfNoRMStart was not started through a manager, so the list stays empty, the loop
  // is skipped and only the scheduler's own side of the suspend below is carried out.
  if (!bmisset(&J->Flags, kjfNoRMStart))
    KRMJobReqList(J, &L);
  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    if (__KRMJobActFailedOut(R, true)) {
      KRMJobMsg(Msg, "cannot suspend job - fail iteration");
      KLOGEVENT(KWM_SUSPEND_JOB, J->Name, Msg, KLogExtra(J));
      KRMJobSetSC(SC, kscNoError);
      return FAILURE;
    }
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobSuspend, false);
    if (D == nullptr || D->JobSuspend == nullptr) {
      KLOG(3, fRM, klTRACE1, "cannot suspend job %s (RM '%s' does not support function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobSuspend]);
      return FAILURE;
    }
    auto F = D->JobSuspend;
    krmjobcall_t C;
    if (__KRMJobActCall(R, krmJobSuspend,
                        [F, J, R](char *M, int *S) { return F(J, R, M, S); }, Msg, SC,
                        &C, D) != SUCCESS) {
      KLOG(3, fRM, klTRACE1, "cannot suspend job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobSuspend]);
      __KRMJobActRecordFailure(R, krmJobSuspend, C, "cannot suspend job");
      // Failures are kept on the job too. With Message "maintenance" and driver text "busy" the
      // job gets "cannot suspend job, reason='maintenance' - busy"; without a Message it gets
      // "cannot suspend job - busy".
      if (Message != nullptr && Message[0] != '\0')
        __KRMJobActAddMessage(&J->MessageBuffer, std::string("cannot suspend job, reason='") +
                                                     Message + "' - " + Msg);
      else
        __KRMJobActAddMessage(&J->MessageBuffer, std::string("cannot suspend job - ") + Msg);
      return FAILURE;
    }
  }

  // Reached only when no manager refused, so the reservation is not given up while a manager still
  // runs the job.
  KJobReleaseRsv(J, TRUE, TRUE);
  if (Message != nullptr && Message[0] != '\0')
    __KRMJobActAddMessage(&J->MessageBuffer, std::string("job suspended - ") + Message);
  KOWriteEvent(J, kxoJob, krelJobPreempt, Message, nullptr, nullptr);
  return SUCCESS;
}

// -- resume

// The resumed job's first requirement takes its resources on its nodes again: per task the
// suspended-resource vector when it has one, else its dedicated resources.
static void __KRMJobActRededicate(kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr || J->NodeList.Array == nullptr)
    return;
  // SDRes is a pointer that may be null, whereas DRes is part of the requirement, hence the
  // address.
  const kcres_t *V = (RQ->SDRes != nullptr) ? RQ->SDRes : &RQ->DRes;
  // A null node ends the list even before Size is reached.
  for (int i = 0; i < J->NodeList.Size && J->NodeList.Array[i].N != nullptr; i++) {
    knode_t *N = J->NodeList.Array[i].N;
    const int TC = J->NodeList.Array[i].TC;
    // The same vector and task count leave the available resources and enter the dedicated ones,
    // so the two stay in balance. On a node with TC 4, four tasks' worth moves.
    KCResRemove(&N->ARes, &N->CRes, V, TC, TRUE);
    KCResAdd(&N->DRes, &N->CRes, V, TC, TRUE);
  }
}

static int __KRMJobResume(kjob_t *J, char *Msg, int *SC)
{
  if (__KRMJobActMode(J, krmJobResume, "resume", Msg, SC) == FAILURE)
    return FAILURE;

  krmjoblist_t L;
  // As in suspend, a job with kjfNoRMStart gets no driver calls and goes straight to the
  // reservation step.
  if (!bmisset(&J->Flags, kjfNoRMStart))
    KRMJobReqList(J, &L);
  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    if (__KRMJobActFailedOut(R, true)) {
      KRMJobMsg(Msg, "cannot resume job - fail iteration");
      KLOGEVENT(KWM_CANNOT_RESUME_JOB, J->Name, "fail iteration", KLogExtra(J));
      KRMJobSetSC(SC, kscNoError);
      return FAILURE;
    }
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobResume, false);
    if (D == nullptr || D->JobResume == nullptr) {
      KLOG(3, fRM, klTRACE1, "cannot resume job %s (RM '%s' does not support function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobResume]);
      return FAILURE;
    }
    auto F = D->JobResume;
    krmjobcall_t C;
    if (__KRMJobActCall(R, krmJobResume, [F, J, R](char *M, int *S) { return F(J, R, M, S); },
                        Msg, SC, &C, D) != SUCCESS) {
      KLOG(3, fRM, klTRACE1, "cannot resume job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobResume]);
      __KRMJobActRecordFailure(R, krmJobResume, C, "cannot resume job");
      return FAILURE;
    }
  }

  // A failed reservation is only logged: the managers have resumed the job by now, so its
  // resources must be dedicated and its events written all the same.
  if (KRsvJCreate(J, nullptr, KSched.Time, kjrActiveJob, nullptr, FALSE) == FAILURE)
    KLOGEVENT(KWM_CANNOT_CREATE_RSV, J->Name, KLogExtra(J));
  __KRMJobActRededicate(J);
  KOWriteEvent(J, kxoJob, krelJobResume, nullptr, nullptr, nullptr);
  KLOGEVENT(KWM_JOB_RESUMED_WITH_PROCS, J->Name, J->Request.TC, KLogExtra(J));
  return SUCCESS;
}

int KRMJobResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s)\n", "KRMJobResume", __KRMJobActName(J),
       (EMsg != nullptr) ? "EMsg" : "NULL", (SC != nullptr) ? "SC" : "NULL");
  KSchedSetActivity(kacJobResume, (J != nullptr) ? J->Name : nullptr);
  char Local[KMAX_LINE];
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  // The inner function and the drivers use an int status, the caller an enum, so S carries the
  // value across. It starts with the caller's status, so a path that sets none, such as an
  // unsupported function, hands the old value back.
  int S = (SC != nullptr) ? static_cast<int>(*SC) : kscNoError;
  const int RC = __KRMJobResume(J, Msg, &S);
  if (SC != nullptr)
    *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

// -- checkpoint

int KRMJobCheckpoint(kjob_t *J, kbool_t TerminateJob, const char *Message, char *EMsg,
                     int *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,%s,%s)\n", "KRMJobCheckpoint", __KRMJobActName(J),
       (TerminateJob == TRUE) ? "TRUE" : "FALSE", (Message != nullptr) ? Message : "NULL",
       (EMsg != nullptr) ? "EMsg" : "NULL", (SC != nullptr) ? "SC" : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;

  krmjoblist_t L;
  KRMJobReqList(J, &L);
  // Unlike the other actions, a null EMsg or SC is passed on to the driver as null instead of
  // being replaced by a buffer.
  const bool GiveMsg = EMsg != nullptr, GiveSC = SC != nullptr;
  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobCheckpoint, false);
    if (D == nullptr || D->JobCheckpoint == nullptr) {
      KLOG(3, fRM, klTRACE1,
           "cannot checkpoint job %s (RM '%s' does not support function '%s')\n", J->Name,
           R->Name, KRMFuncType[krmJobCheckpoint]);
      return FAILURE;
    }
    auto F = D->JobCheckpoint;
    krmjobcall_t C;
    // The false asks for an untimed call, unlike submit, signal, suspend and resume, so the job
    // and the caller's values are used without copies. Neither the mode check nor the failure
    // limit applies to a checkpoint.
    KRMJobDriverCall(R, krmJobCheckpoint, false,
                     [F, J, R, TerminateJob, GiveMsg, GiveSC](char *M, int *S) {
                       return F(J, R, TerminateJob, GiveMsg ? M : nullptr,
                                GiveSC ? S : nullptr);
                     },
                     &C, GiveSC ? *SC : kscNoError, D);
    if (GiveMsg)
      KUStrCpy(EMsg, C.Msg, KMAX_LINE);
    if (GiveSC)
      *SC = C.SC;
    if (C.Result != SUCCESS) {
      KLOG(3, fRM, klTRACE1, "cannot checkpoint job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobCheckpoint]);
      return FAILURE;
    }
  }

  // Set only once the managers have succeeded, and before KJobTransition, so the flag is already
  // in place when the job changes over.
  if (TerminateJob == TRUE)
    bmset(&J->IFlags, kjifWasRequeued);
  KTrigDirReportEvent(J, J->Name, kxoJob, ktetCheckpoint, static_cast<unsigned long>(KSched.Time),
                TRUE);
  KOWriteEvent(J, kxoJob, krelJobCheckpoint, Message, nullptr, nullptr);
  KJobTransition(J, TRUE, FALSE);
  return SUCCESS;
}

// -- attribute set

int KRMJobSetAttr(krm_t *R, kjob_t *J, void *A, const char *ValLine, ktrma_t *TRM,
                  int *TaskList, kbool_t AdjustJob, int *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || J == nullptr)
    return FAILURE;
  const krmfunc_t *D = KRMJobDriverRow(R, krmJobSetAttr, false);
  if (D == nullptr || D->JobSetAttr == nullptr) {
    KLOG(7, fRM, klTRACE3, "cannot set job attr on RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmJobSetAttr]);
    // A driver without this function counts as SUCCESS, where the other actions return FAILURE:
    // the attribute is simply not sent. A caller that needs to know whether it reached the manager
    // cannot tell from the result.
    return SUCCESS;
  }
  // The driver is called directly, with start and end marked by hand, and not through
  // KRMJobDriverCall. It therefore works on the caller's A, TRM and TaskList themselves, and its
  // result goes back unchanged.
  KRMStartFunc(R, nullptr, krmJobSetAttr);
  const int RC = D->JobSetAttr(J, R, A, ValLine, TRM, TaskList, AdjustJob, SC);
  KRMEndFunc(R, nullptr, krmJobSetAttr, nullptr);
  return RC;
}
