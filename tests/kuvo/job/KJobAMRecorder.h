// A recording accounting manager for the job and start tests: installed as the registration
// of KAMRegisterAction (KAMSetRegisterAction, include/KJobAMRegister.h), it notes each call
// and answers by action. Main thread.
#pragma once

#include <map>
#include <string>

#include "KAMResponse.h"
#include "KJobAMRecorder.h"
#include "KJobAMRegister.h"
#include "KJobDepend.h"
#include "KJobQueue.h"
#include "KS3JobXML.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo.h"

// What the registration was asked, and what it answers.
struct kjobrunrec_t {
  std::string Calls;         // "Action:job:blocking;" per KAMRegisterAction call, in order
  // Answer of KAMRegisterAction by action; actions not listed succeed.
  std::map<KAMActionEnum, int> AMResult;
  KAMJFActionEnum AMFailureAction = kamjfaNONE; // failure action handed back on FAILURE
  KS3CodeDecadeEnum AMCode = ks3cNONE;          // status code handed back on FAILURE
  std::string AMMessage;                        // message handed back on FAILURE
};

inline kjobrunrec_t *KJobAMRec = nullptr; // borrowed; set by KJobAMSetRecorder

inline int KJobAMRecord(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool Blocking,
                        const std::map<std::string, std::string> *, double *Cost,
                        KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code)
{
  if (Cost != nullptr)
    *Cost = 0.0;
  if (FailureAction != nullptr)
    *FailureAction = kamjfaNONE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Code != nullptr)
    *Code = ks3cNONE;
  if (KJobAMRec == nullptr)
    return SUCCESS;
  kjobrunrec_t &R = *KJobAMRec;
  R.Calls += KAMAction[Action];
  R.Calls += ':';
  R.Calls += (O != nullptr && OType == kxoJob) ? static_cast<kjob_t *>(O)->Name : "";
  R.Calls += Blocking ? ":blocking;" : ":queued;";
  auto It = R.AMResult.find(Action);
  if (It == R.AMResult.end() || It->second == SUCCESS)
    return SUCCESS;
  if (FailureAction != nullptr)
    *FailureAction = R.AMFailureAction;
  if (Code != nullptr)
    *Code = R.AMCode;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, R.AMMessage.c_str(), KMAX_LINE);
  return FAILURE;
}

// Installs Rec (borrowed) as the accounting manager's registration; null removes it (the
// server is then without an accounting manager again).
inline void KJobAMSetRecorder(kjobrunrec_t *Rec)
{
  KJobAMRec = Rec;
  KAMSetRegisterAction(Rec != nullptr ? KJobAMRecord : nullptr);
}
