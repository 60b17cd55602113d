// Rejection, resumption, submission-failure notices and job mail (include/KJobReject.h).
#include "KJobReject.h"

#include <cstdio>
#include <new>
#include <string>

#include "KAMResponse.h"
#include "KCred.h"
#include "KJobAMRegister.h"
#include "KJobBlock.h"
#include "KJobCancel.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KS3.h"
#include "KSchedAQ.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define __KJR_RETRY_MSG_LIFETIME 3600 // seconds a retry notice stays with the job
#define __KJR_SUBMIT_FAILURE_CC 271   // completion code of a job that never got submitted

// -- mail

// An address that could pass for an option or break a header line is not used.
static bool __KJRAddressIsUsable(const char *A)
{
  if (A == nullptr || A[0] == '\0' || A[0] == '-')
    return false;
  // Bytes are read as unsigned char so that values above 0x7f stay large; as signed values they
  // would be negative, pass the <= ' ' test and reject non-ASCII text. Space, tab, carriage return
  // and newline are at or below ' ', so "a b@x" is refused.
  for (const unsigned char *C = reinterpret_cast<const unsigned char *>(A); *C != '\0'; C++)
    if (*C <= ' ' || *C == 0x7f)
      return false;
  return true;
}

// The job's own notification address wins if it passes the check above. An unusable one costs a
// log line, not the mail, because control falls through to the owner's address. The result is an
// empty string when J is null or when no owner is known.
std::string KJobGetMailAddress(const kjob_t *J)
{
  if (J == nullptr)
    return "";
  if (J->NotifyAddress != nullptr && J->NotifyAddress[0] != '\0') {
    if (__KJRAddressIsUsable(J->NotifyAddress))
      return J->NotifyAddress.c_str();
    KLOG(1, fSTRUCT, klWARNING, "job %s notification address not used (not a mail address)\n",
         J->Name);
  }
  return KJobGetOwnerMailAddress(J);
}

// Tries the user's stored address first, then builds name@domain from DefaultMailDomain, with
// localhost as the last resort. A user "ann" with no stored address and an empty default domain
// gives "ann@localhost".
std::string KJobGetOwnerMailAddress(const kjob_t *J)
{
  const kgcred_t *U = (J != nullptr) ? J->Credential.U : nullptr;
  if (U == nullptr)
    return "";
  if (U->EMailAddress != nullptr && U->EMailAddress[0] != '\0')
    return U->EMailAddress;
  const char *Domain = (KSched.DefaultMailDomain[0] != '\0') ? KSched.DefaultMailDomain
                                                             : "localhost";
  return std::string(U->Name) + "@" + Domain;
}

// The NoEmail test comes first and returns SUCCESS, so SendToAdmin does not override it: the
// administrators get no copy either. With SendToAdmin the administrator list is put before the
// user's address, separated by a comma. A null Msg is sent as an empty body.
int kjob_t::SendMail(const char *Subject, const char *Msg, kbool_t SendToAdmin) const
{
  if (Credential.U != nullptr && Credential.U->NoEmail)
    return SUCCESS;
  std::string To = KJobGetMailAddress(this);
  if (SendToAdmin == TRUE) {
    const char *Admins = KSysGetAdminMailList(1);
    To = std::string((Admins != nullptr) ? Admins : "") + "," + To;
  }
  return KSysSendMail(To.c_str(), nullptr, Subject, nullptr, (Msg != nullptr) ? Msg : "");
}

// -- rejection

// Marks J for the query cycle's cancel, with the reason as its global block message.
static void __KJRMarkCancel(kjob_t *J, const char *RejMsg)
{
  // If no record can be allocated, the job loses its block message but the cancel flag below is
  // still set.
  kjblockinfo_t *BI = new (std::nothrow) kjblockinfo_t{};
  if (BI != nullptr) {
    BI->PIndex = 0;
    BI->BlockReason = KJobGetBlockReason(J, nullptr);
    const std::string Text = (RejMsg != nullptr)
                                 ? std::string("KUVO_INFO:  job was rejected - ") + RejMsg + "\n"
                                 : std::string("KUVO_INFO:  job was rejected\n");
    KUStrDup(&BI->BlockMsg, Text.c_str());
    // Once added, the record stays with the job; it is released here just for the case that adding
    // failed.
    if (KJobAddBlockInfo(J, nullptr, BI) == FAILURE)
      KJobBlockInfoFree(&BI);
  }
  // Setting the flag does not destroy the job, so KJobReject can go on using J after this call.
  bmset(&J->IFlags, kjifCancel);
}

// The policy bits are tested independently, so one call may mail, hold, mark for cancel and
// release the reservation. A starting or running job is refused with FAILURE and left unchanged,
// while a job with no policy is left alone and reported as SUCCESS.
int KJobReject(kjob_t **JP, KHoldTypeEnum RejType, long RejDuration, KHoldReasonEnum RejReason,
               const char *RejMsg)
{
  if (JP == nullptr || *JP == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  if (J->State == kjsStarting || J->State == kjsRunning)
    return FAILURE;

  std::string Config;
  bmtostring(&KSched.JobRejectPolicyBM, KJobRejectPolicy, Config, ",", "NONE");
  KLOG(3, fSCHED, klINFO, "job '%s' is being rejected (reject policy config: %s)\n", J->Name,
       Config.c_str());

  const kbitmap_t *P = KJobGetRejectPolicy(J);
  if (P == nullptr)
    return SUCCESS;
  // Read once because the mail text and the later cancel step must agree. With both hold and
  // cancel set, the mail says the job was cancelled.
  const bool Cancel = (bmisset(P, kjrpCancel) == TRUE);

  // SendMail would drop the mail for a NoEmail user anyway; testing here avoids building the text
  // for nothing.
  if (bmisset(P, kjrpMail) == TRUE &&
      (J->Credential.U == nullptr || !J->Credential.U->NoEmail)) {
    const std::string Body = std::string("job ") + J->Name + " has been " +
                             (Cancel ? "cancelled" : "placed on hold") +
                             " for the following reason:\n\n  " +
                             ((RejMsg != nullptr) ? RejMsg : "") + "\n";
    const std::string Subject = std::string("job ") + J->Name + " rejected (" +
                                (Cancel ? "job cancelled" : "job placed on hold") + ")";
    J->SendMail(Subject.c_str(), Body.c_str(), FALSE);
  }
  if (bmisset(P, kjrpHold) == TRUE)
    KJobSetHold(J, RejType, RejDuration, RejReason, RejMsg);
  // Runs after the hold step, so KJobGetBlockReason looks at the job with its new hold in place.
  if (Cancel)
    __KJRMarkCancel(J, RejMsg);
  // The notice expires by itself: at scheduler time 1000000 it is kept until 1003600. A null
  // reason leaves no notice, but the reservation is released all the same.
  if (bmisset(P, kjrpRetry) == TRUE) {
    if (RejMsg != nullptr)
      KMBAdd(&J->MessageBuffer, RejMsg, nullptr, kmbtHold,
             KSched.Time + __KJR_RETRY_MSG_LIFETIME, 0, nullptr);
    KRsvDirJobReleaseRsv(J, TRUE, TRUE);
  }
  return SUCCESS;
}

// -- resume

// The hold reason the accounting manager's status code stands for.
static KHoldReasonEnum __KJRAMHoldReason(int Code)
{
  if (Code == 78)
    return khrNoFunds;
  if (Code == 74)
    return khrAMReject;
  // Codes other than 78 and 74 end up here, so an unfamiliar code still yields a valid hold
  // reason.
  return khrAMFailure;
}

// Applies the accounting manager's failure action to J. TRUE when the resume must stop.
static bool __KJRApplyAMFailure(kjob_t *J, KAMJFActionEnum Action, int Code, const char *EMsg)
{
  KLOG(3, fSTRUCT, klINFO, "Applying AM failure action: %s\n", KAMJFActionType[Action]);
  const KHoldReasonEnum Reason = __KJRAMHoldReason(Code);
  switch (Action) {
  case kamjfaCancel:
    KJobCancel(J, EMsg, FALSE, nullptr, nullptr);
    return true;
  case kamjfaDefer:
    KJobSetHold(J, khDefer, KSched.DeferTime, Reason, EMsg);
    return true;
  case kamjfaHold:
    KJobSetHold(J, khSystem, 2140000000L, Reason, EMsg);
    return true;
  case kamjfaRetry:
    // Retry places no hold; it moves the job's system start time one MaxRMPollInterval ahead, so
    // time 1000 with an interval of 30 gives 1030. A job already flagged kjifAMWait keeps its
    // present start time, yet the resume stops in both cases.
    if (bmisset(&J->IFlags, kjifAMWait) == FALSE) {
      long When = KSched.Time + KSched.MaxRMPollInterval;
      // A number is passed by its address in the value slot.
      KJobSetAttr(J, kjaSysSMinTime, reinterpret_cast<void **>(&When), kdfLong, kSet);
    }
    return true;
  default:
    return false; // Ignore, Requeue or none: as if registered
  }
}

// A caller's EMsg must have room for KMAX_LINE characters, the size given to KUStrCpy. The
// accounting manager is asked before the resource manager, so a refusal there stops the resume
// before the resource manager is contacted.
int KJobResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC)
{
  if (J == nullptr)
    return FAILURE;
  char Local[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = Local;
  EMsg[0] = '\0';
  J->SubState = kjsstNONE;
  if (J->State != kjsSuspended) {
    KUStrCpy(EMsg, "cannot resume non-suspended job", KMAX_LINE);
    return FAILURE;
  }

  if (KAM.isDefined() && KAM.JobChargePolicy != kamjcpNONE) {
    KAMJFActionEnum Action = kamjfaNONE;
    KS3CodeDecadeEnum Code = ks3cNONE;
    if (KAMRegisterAction(J, kxoJob, kamactResume, false, nullptr, nullptr, &Action, EMsg,
                          &Code) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "resume", J->Name, KS3DecadeName(Code), EMsg);
      // The order of the tests matters: for a job flagged kjifRunAlways or kjifRunNow the short
      // circuit keeps __KJRApplyAMFailure, which may cancel or hold the job, from running, and the
      // resume continues.
      if (bmisset(&J->IFlags, kjifRunAlways) == FALSE &&
          bmisset(&J->IFlags, kjifRunNow) == FALSE && __KJRApplyAMFailure(J, Action, Code, EMsg))
        return FAILURE;
    }
  }

  if (KRMDirJobResume(J, EMsg, SC) == FAILURE)
    return FAILURE;
  // The state changes after the resource manager has accepted; if it fails, the job is still
  // recorded as suspended and can be resumed later.
  KJobSetState(J, kjsRunning);
  KQueueAddAJob(J);
  return SUCCESS;
}

// -- submission failure

int KJobSubmitFailureSendMail(const char *ID, const char *User, const char *Msg)
{
  kgcred_t *U = nullptr;
  // The user is looked up before anything is created, so an unknown name returns with no job
  // record to clean up.
  if (ID == nullptr || User == nullptr || User[0] == '\0' || KUserFind(User, &U) == FAILURE ||
      U == nullptr)
    return FAILURE;
  kjob_t *J = nullptr;
  if (KJobCreate(ID, FALSE, &J, nullptr) == FAILURE || J == nullptr)
    return FAILURE;
  krm_t *RM = nullptr;
  KRMDirGetInternal(&RM);
  KRMDirJobPreLoad(J, ID, RM);
  // These fields are set after the preload, so the values given here are the ones that stand.
  J->SubmitTime = KSched.Time;
  J->Credential.U = U;
  J->CompletionCode = __KJR_SUBMIT_FAILURE_CC;
  bmset(&J->IFlags, kjifWasCanceled);

  const bool HasMsg = (Msg != nullptr && Msg[0] != '\0');
  // ID "42" with the message "bad queue" gives "job 42 failed to submit -- bad queue"; without a
  // message the dashes are left out too.
  const std::string Body = std::string("job ") + ID + " failed to submit" +
                           (HasMsg ? " -- " : "") + (HasMsg ? Msg : "") + "\n";
  if (HasMsg)
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);

  KJobSetState(J, kjsRemoved);
  // Filing comes before the mail, so a repeated report for an ID already filed ends here and sends
  // no second mail.
  if (KQueueAddCJob(J) == FAILURE) {
    // A completed job of that name is filed already: the record is not kept twice.
    KJobDestroy(&J);
    return FAILURE;
  }
  const std::string Subject = std::string("job ") + ID + " could not be submitted";
  J->SendMail(Subject.c_str(), Body.c_str(), FALSE);
  return SUCCESS;
}
