// Services still to come that the job operations call already (include/KJobRunPending.h).
//
// No stand-in is left: what remains is the accounting registration slot KAMRegisterAction
// (filled by KAMRegister through KAMSetRegisterAction) and the tests' recorder.
#include "KJobRunPending.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KAMResponse.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"

static kjobrunrec_t *__KJobRunRec = nullptr; // borrowed; tests only
static kamobjregisterfn_t __KJobRunAMRegister = nullptr; // installed by tests; null = none

void KAMSetRegisterAction(kamobjregisterfn_t Fn)
{
  __KJobRunAMRegister = Fn;
}

void KJobRunPendingSetRecorder(kjobrunrec_t *Rec)
{
  __KJobRunRec = Rec;
}

// The accounting library's registration (installed by KAMRegister at start-up, or a test's
// recorder through KAMSetRegisterAction). Without one the server has no accounting manager:
// every registration is ignored (SUCCESS); a test recorder may note it and answer otherwise.
int KAMRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool Blocking,
                      const std::map<std::string, std::string> *Overrides, double *Cost,
                      KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code)
{
  if (__KJobRunAMRegister != nullptr)
    return __KJobRunAMRegister(O, OType, Action, Blocking, Overrides, Cost, FailureAction, EMsg,
                               Code);
  if (Cost != nullptr)
    *Cost = 0.0;
  if (FailureAction != nullptr)
    *FailureAction = kamjfaNONE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Code != nullptr)
    *Code = ks3cNONE;
  if (__KJobRunRec == nullptr) {
    if (EMsg != nullptr && Action > kamactNONE && Action < kamactLAST)
      snprintf(EMsg, KMAX_LINE, "AM %s request ignored -- Accounting manager not enabled",
               KAMAction[Action]);
    return SUCCESS;
  }
  kjobrunrec_t &R = *__KJobRunRec;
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
