// Showing a newly loaded job to the resource manager's job-validation command and applying
// its answer (KRMJobValidate.cpp). Main thread only.
#pragma once

#include <string>

#include "kuvo-sched.h"
#include "kuvo-jobenum.h"

struct krmnat_t;

// Runs R's job-validation command (JOBVALIDATEURL) on J. No validation command: SUCCESS,
// nothing run. The request is one line of "NAME=value" items separated by blanks (UNAME
// always; EUSER, GNAME, WCLIMIT, RCLASS, QOS, EXEC, RFEATURES, VARIABLE when set; GRES last,
// "GRES=name:count[,name:count...]", when the first requirement counts any). A value that
// holds a blank, "=", a line break or another character that could end or add an item is
// sent packed ("\START" and the text with each such byte written as a backslash and two
// lower-case hex digits), so the command can restore it exactly. R's NatType is the same
// after the run as before.
// The command fails: EMsg (KMAX_LINE, may be null) gets its error text, *FailureAction (may
// be null) the job-control command named after "ACTION=" in it (kjcmNONE when none or
// unknown), *SC (may be null) its status; FAILURE, J unchanged.
// It succeeds: its answer ("NAME=value" items; line breaks count as blanks) is applied in
// order: WCLIMIT, ACCOUNT, RFEATURES, RCLASS, QOS and VARIABLE change J (account, class and
// QoS are then locked); other names are ignored. An answer that cannot be applied ends the
// processing with FAILURE and a short reason in EMsg; earlier answers stay applied.
int KRMJobValidate(kjob_t *J, krm_t *R, char *EMsg, KJobCtlCmdEnum *FailureAction,
                   KStatusCodeEnum *SC);

// The request line KRMJobValidate sends for J (at most 65,536 characters).
std::string KRMJobValidateRequest(const kjob_t *J);

// -- the calls validation makes; tests replace them

struct krmjobvalidatecalls_t {
  int (*DoCommand)(krmnat_t *ND, void *O, KRMFuncEnum CmdType, KBaseProtocolEnum Protocol,
                   unsigned char IsBlocking, const char *HostName, const char *SPath,
                   std::string &Response, char *EMsg, KStatusCodeEnum *SC);
  int (*JobModify)(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                   KObjectSetModeEnum Op, const char *Msg, char *EMsg, int *SC);
};

// Points validation at C's calls (a null entry keeps the default); null C restores the
// defaults (KNatDoCommand, KRMJobModify).
void KRMJobValidateSetCalls(const krmjobvalidatecalls_t *C);
