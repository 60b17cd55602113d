// Reservation constraint of a job (include/KJobRsvApplies.h).
#include "KJobRsvApplies.h"

#include "KRsvAccess.h"
#include "KRsvTable.h"
#include "kuvo-global.h"

// A job that runs inside virtual machines: it asks for them, or transparent machines are
// managed and an ordinary job leaves the choice open.
static bool __KJRAIsVMJob(const kreq_t *RQ, const ksysjob_t *System)
{
  if (RQ == nullptr)
    return false;
  if (RQ->VMUsagePolicy == kvmupVMOnly)
    return true;
  return KSched.ManageTransparentVMs == TRUE && RQ->VMUsagePolicy == kvmupNONE &&
         System == nullptr;
}

bool KJobRsvApplies(const kjob_t *J, const kreq_t *RQ, const krsv_t *R,
                    KNodeAccessPolicyEnum NAccessPolicy)
{
  if (J == nullptr || R == nullptr)
    return false;
  if (RQ == nullptr)
    RQ = J->Req[0];
  if (J->ReqRID != nullptr && J->ReqRID[0] != '\0' &&
      KRsvIsReqRID(R->Name, R->RsvGroup, J->ReqRID) == FALSE) {
    // Bound to another reservation: R is usable only where its own access list lets J in.
    return KRsvCheckJAccess(R, J, nullptr, J->SpecWCLimit[0], nullptr, TRUE, nullptr, nullptr,
                            nullptr, nullptr) != SUCCESS;
  }
  if (R->J == nullptr || NAccessPolicy == knacSingleJob || NAccessPolicy == knacSingleTask)
    return true;
  if (!__KJRAIsVMJob(RQ, J->System))
    return true;
  const kjob_t *RJ = R->J;
  return __KJRAIsVMJob(RJ->Req[0], RJ->System);
}
