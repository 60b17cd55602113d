// Stand-in of the accounting-manager registration of objects (include/KRsvAMPending.h).
#include "KRsvAMPending.h"

static kamobjregisterfn_t __KRsvAMRegister = nullptr; // installed by tests; null = none

void KAMSetObjectRegisterAction(kamobjregisterfn_t Fn)
{
  __KRsvAMRegister = Fn;
}

// The accounting-manager interface is still to come: every action is accepted, nothing
// is charged.
int KAMRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, kbool_t Blocking,
                      const char *Overrides, double *Cost, KAMJFActionEnum *FailureAction,
                      char *EMsg, int *S3C)
{
  if (__KRsvAMRegister != nullptr)
    return __KRsvAMRegister(O, OType, Action, Blocking, Overrides, Cost, FailureAction, EMsg,
                            S3C);
  if (Cost != nullptr)
    *Cost = 0.0;
  if (FailureAction != nullptr)
    *FailureAction = kamjfaNONE;
  if (S3C != nullptr)
    *S3C = ks3cNONE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return SUCCESS;
}
