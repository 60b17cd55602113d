// What the job-operation tests' recorders were asked, and what they answer: the recording
// resource-manager directory (KJobTestUtil.h) notes its cancel and resume calls here, and
// KJobOpsRecordAMRegister, installed as the accounting manager's registration
// (KAMSetRegisterAction, include/KJobAMRegister.h), notes each registration. Main thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo.h"

struct kjobopsrec_t {
  std::vector<std::string> Calls; // one line per call: "<function> <job name> <details>"
  int RMCancelRC = SUCCESS;       // what the recorded cancel returns
  std::string RMCancelMsg;        // its EMsg on FAILURE
  int RMResumeRC = SUCCESS;       // what the recorded resume returns
  std::string RMResumeMsg;        // its EMsg on FAILURE
  int AMRegisterRC = SUCCESS;     // what the recorded registration returns
  KAMJFActionEnum AMFailureAction = kamjfaNONE; // its failure action on FAILURE
  int AMCode = 0;                 // its SSS status code on FAILURE
  std::string AMMsg;              // its EMsg on FAILURE
};
inline kjobopsrec_t KJobOpsRec; // main thread

// Back to answering SUCCESS with no calls noted.
inline void KJobOpsRecReset()
{
  KJobOpsRec = kjobopsrec_t{};
}

// The recording accounting manager: notes "KAMRegisterAction <job> action=<action>" in
// KJobOpsRec.Calls and answers with KJobOpsRec's AM fields (*FailureAction, *Code and EMsg on
// FAILURE).
inline int KJobOpsRecordAMRegister(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool,
                                   const std::map<std::string, std::string> *, double *,
                                   KAMJFActionEnum *FailureAction, char *EMsg,
                                   KS3CodeDecadeEnum *Code)
{
  if (FailureAction != nullptr)
    *FailureAction = kamjfaNONE;
  if (Code != nullptr)
    *Code = ks3cNONE;
  const kjob_t *J = (OType == kxoJob) ? static_cast<const kjob_t *>(O) : nullptr;
  std::string Line = "KAMRegisterAction ";
  Line += (J != nullptr) ? J->Name : "(null)";
  Line += std::string(" action=") + KAMAction[Action];
  KJobOpsRec.Calls.push_back(Line);
  if (KJobOpsRec.AMRegisterRC == SUCCESS)
    return SUCCESS;
  if (FailureAction != nullptr)
    *FailureAction = KJobOpsRec.AMFailureAction;
  if (Code != nullptr)
    *Code = static_cast<KS3CodeDecadeEnum>(KJobOpsRec.AMCode);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, KJobOpsRec.AMMsg.c_str(), KMAX_LINE);
  return FAILURE;
}
