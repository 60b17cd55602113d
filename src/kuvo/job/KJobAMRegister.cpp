// The accounting manager's registration as the job library reaches it
// (include/KJobAMRegister.h).
#include "KJobAMRegister.h"

#include <cstdio>

#include "KAMResponse.h"
#include "kuvo-const.h"

static kamobjregisterfn_t __KJobAMRegister = nullptr; // installed at start-up; null = none

void KAMSetRegisterAction(kamobjregisterfn_t Fn)
{
  __KJobAMRegister = Fn;
}

int KAMRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool Blocking,
                      const std::map<std::string, std::string> *Overrides, double *Cost,
                      KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code)
{
  if (__KJobAMRegister != nullptr)
    return __KJobAMRegister(O, OType, Action, Blocking, Overrides, Cost, FailureAction, EMsg,
                            Code);
  if (Cost != nullptr)
    *Cost = 0.0;
  if (FailureAction != nullptr)
    *FailureAction = kamjfaNONE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Code != nullptr)
    *Code = ks3cNONE;
  if (EMsg != nullptr && Action > kamactNONE && Action < kamactLAST)
    snprintf(EMsg, KMAX_LINE, "AM %s request ignored -- Accounting manager not enabled",
             KAMAction[Action]);
  return SUCCESS;
}
