// Fallback account and QoS of jobs without funds (include/KJobFB.h).
#include "KJobFB.h"

#include <cctype>

#include "KAMResponse.h"
#include "KCred.h"
#include "KJobDefaults.h"
#include "KLog.h"
#include "KMessages.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUStr.h"

// Moves a job to the configured fallback account and then to the fallback QoS, each only if it is
// configured, found and different from the current one. The account switch is also sent through
// KRMDirJobModify and may choose a new QoS, so the QoS step compares against that result. SUCCESS
// with Applied still FALSE means that neither fallback was used.
int KJobApplyFallback(kjob_t *J, char *EMsg, unsigned char *Applied)
{
  if (Applied != nullptr)
    *Applied = FALSE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || isprint(static_cast<unsigned char>(J->Name[0])) == 0) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "Failure applying fallback credentials: Invalid job pointer", KMAX_LINE);
    return FAILURE;
  }

  kgcred_t *A = nullptr;
  if (KAM.FallbackAccount[0] != '\0' && KAcctFind(KAM.FallbackAccount, &A) == SUCCESS &&
      A != nullptr && A != J->Credential.A) {
    KLOG(3, fAM, klINFO, "Insufficient funds -- Switching to fallback account (%s)\n", A->Name);
    J->Credential.A = A;
    if (Applied != nullptr)
      *Applied = TRUE;
    bmset(&J->IFlags, kjifFBAcctInUse);
    KRMDirJobModify(J, "Account_Name", nullptr, A->Name, kSet, "Fallback account.", nullptr,
                    nullptr);
    // The access check runs after the switch: it sees the new account.
    kqos_t *QDef = nullptr;
    const int Open = KQOSGetAccess(J, J->QOSRequested, nullptr, nullptr, &QDef);
    // A requested QoS that is still open under the new account is kept; otherwise the job gets the
    // default reported by the access check.
    if (J->QOSRequested == nullptr || Open == FAILURE)
      KJobSetQOS(J, QDef);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "Insufficient funds -- Adjusting primary account to fallback account",
               KMAX_LINE);
  }

  kqos_t *Q = nullptr;
  if (KAM.FallbackQOS[0] != '\0' && KQOSFind(KAM.FallbackQOS, &Q) == SUCCESS && Q != nullptr &&
      Q != J->Credential.Q) {
    KLOG(3, fAM, klINFO, "Insufficient funds -- Switching to fallback qos (%s)\n", Q->Name);
    J->Credential.Q = Q;
    if (Applied != nullptr)
      *Applied = TRUE;
    bmset(&J->IFlags, kjifFBQOSInUse);
    // When both fallbacks apply, the account's message stays, as this one is written only into an
    // empty buffer.
    if (EMsg != nullptr && EMsg[0] == '\0')
      KUStrCpy(EMsg, "Insufficient funds -- Adjusting primary qos to fallback qos", KMAX_LINE);
  }
  return SUCCESS;
}
