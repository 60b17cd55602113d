// What follows when something went wrong with a job, or needs telling: rejection under the
// job's reject policy, resumption of a suspended job with the accounting manager's say, the
// notice that a job could not be submitted, and the job's mail (kjob_t::SendMail, the one way
// a job notice is mailed). Main thread only.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

// Rejects *JP under its reject policy (KJobGetRejectPolicy), in this order: MAIL mails the
// owner (unless NoEmail) that the job was "cancelled" (CANCEL also set) or "placed on hold";
// HOLD holds it (RejType, RejDuration seconds, RejReason, RejMsg); CANCEL marks it
// kjifCancel with a global block record "KUVO_INFO:  job was rejected - <RejMsg>\n", so the
// resource-manager query cycle cancels it later; IGNORE does nothing; RETRY adds RejMsg as a
// hold message that expires in an hour and releases the job's reservations. RejMsg may be
// null. FAILURE, nothing done, for a null JP or *JP and for a starting or running job;
// otherwise SUCCESS (a failed mail is ignored).
int KJobReject(kjob_t **JP, KHoldTypeEnum RejType, long RejDuration, KHoldReasonEnum RejReason,
               const char *RejMsg);

// Resumes suspended J: the accounting manager (when one is defined and charges jobs) must
// accept the resume, unless J runs always or now; then the resource managers resume it, it
// becomes Running and joins the active-job queue. SubState is reset first in every case.
// FAILURE with EMsg (may be null, 1024 bytes; emptied) "cannot resume non-suspended job" for
// a job in another state, with the accounting manager's message when its failure action
// (Cancel, Defer, Hold, Retry) applies, or with the resource manager's; *SC (may be null)
// then holds its status. FAILURE for a null J.
int KJobResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC);

// Records and mails that job ID of User could not be submitted: a completed record named ID
// (state Removed, completion code 271, kjifWasCanceled, Msg among its messages) joins the
// completed-job table and the user is mailed "job <ID> could not be submitted". Msg may be
// null. FAILURE, nothing made, when User is null, empty or not a known user, or ID cannot
// name a record.
int KJobSubmitFailureSendMail(const char *ID, const char *User, const char *Msg);

// The address a notice about J goes to: its NotifyAddress when usable, else the owner's
// EMailAddress, else "<owner>@<KSched.DefaultMailDomain or localhost>". A NotifyAddress that
// begins with "-" or holds blanks or control characters is not used: it would reach the mail
// program as an option or as a broken header. "" for a J without owner and address.
std::string KJobGetMailAddress(const kjob_t *J);

// The owner's address alone: EMailAddress, else "<owner>@<KSched.DefaultMailDomain or
// localhost>"; "" for a J without owner.
std::string KJobGetOwnerMailAddress(const kjob_t *J);
