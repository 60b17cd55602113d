// Stand-ins of the accounting-manager services the resource-manager control handlers call
// (include/KUIShowPending.h).
#include "KUIShowPending.h"

#include "KUStr.h"

int KAMPing(KStatusCodeEnum *SC)
{
  // The accounting server exchange is still to come: no answer.
  if (SC != nullptr)
    *SC = kscNoError;
  return FAILURE;
}

int KAMUpdateCredentials(char *EMsg)
{
  // Credential refresh from the accounting manager is still to come.
  KUEMsg(EMsg, "accounting manager refresh not available");
  return FAILURE;
}

int KAMUpdateAccountBalanceCache(char *EMsg)
{
  // The account-balance query is still to come.
  KUEMsg(EMsg, "accounting manager balance query not available");
  return FAILURE;
}
