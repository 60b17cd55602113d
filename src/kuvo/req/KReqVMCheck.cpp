// VM migration after a running VM tracking job's requests changed (include/KReqVMCheck.h).
#include "KReqVMCheck.h"

#include <string>

#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeReqAttr.h"
#include "KSysJobSubmit.h"
#include "KReqCheck.h"
#include "kuvo-global.h"
#include "KVMDir.h"

namespace {

// The VM tracking job's host and VM when J is such a job that is starting or running.
bool KReqVMCheckTarget(kjob_t *J, knode_t **Host, kvm_t **VM)
{
  if (J->System == nullptr || J->System->JobType != ksjtVMTracking)
    return false;
  // In other states there is no running VM to move, so the callers treat the job as having nothing
  // to check.
  if (J->State != kjsStarting && J->State != kjsRunning)
    return false;
  *Host = KNLReturnNodeAtIndex(&J->NodeList, 0);
  *VM = nullptr;
  // The callers use both Host and VM without further null tests, so true is returned only when
  // both were found.
  if (*Host == nullptr || J->System->VM.empty() ||
      KVMDirFind(J->System->VM.c_str(), VM) == FAILURE || *VM == nullptr)
    return false;
  return true;
}

// Finds a destination for VM and submits its migration; What names the cause in messages
// ("ReqAttrs" or "features").
int KReqVMCheckMigrate(kvm_t *VM, const char *What)
{
  char Msg[KMAX_LINE] = "";
  knode_t *Dst = nullptr;
  // SUCCESS here means that a migration job was submitted, not that the VM has moved. Both a
  // missing destination and a refused submission give FAILURE, but only the missing destination is
  // also published as an event.
  if (KVMDirFindDestinationSingleRun(VM, Msg, &Dst) == SUCCESS && Dst != nullptr) {
    std::string MigMsg;
    if (KUSubmitVMMigrationJob(VM, Dst, nullptr, nullptr, nullptr, MigMsg, false) == SUCCESS)
      return SUCCESS;
    KLOG(5, fMIGRATE, klTRACE2, "Unable to submit a migration for VM '%s' to fix %s\n", VM->VMID,
         What);
    return FAILURE;
  }
  const std::string Why = std::string("Failed to find destination for VM, current hypervisor "
                                      "does not support given ") +
                          What;
  KLOGPUBLISH(KWM_VM_MIGRATE_END_ERROR, VM->VMID, Why.c_str());
  KLOG(5, fMIGRATE, klTRACE2, "Unable to find a destination for VM '%s' to fix %s\n", VM->VMID,
       What);
  return FAILURE;
}

} // namespace

// SUCCESS covers three outcomes: the check does not apply, the host satisfies the rules, or a
// migration was submitted. FAILURE means a null argument or a migration that could not be started.
int CheckVMJobReqAttrConditions(kjob_t *J, kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  knode_t *Host = nullptr;
  kvm_t *VM = nullptr;
  // Nothing is checked while the iteration count is still 0. The target test must run before Host
  // and VM are used, and the rules are read from the first requirement, which therefore has to
  // exist.
  if (KSched.Iteration == 0 || !KReqVMCheckTarget(J, &Host, &VM) || J->Req[0] == nullptr)
    return SUCCESS;
  std::string Reason;
  // Reason is filled for the log line only; the decision rests on the returned value.
  if (KNodeCheckReqAttr(Host, J->Req[0], nullptr, &Reason) == TRUE)
    return SUCCESS;
  KLOG(5, fMIGRATE, klTRACE2,
       "Node '%s' does not support ReqAttrs of running VM tracking job '%s' after modification, "
       "migrating VM '%s' (%s)\n",
       Host->Name, J->Name, VM->VMID, Reason.c_str());
  return KReqVMCheckMigrate(VM, "ReqAttrs");
}

// Works like CheckVMJobReqAttrConditions, with the same return values, but compares the features
// of RQ itself with the feature set of the host.
int CheckVMJobFeatureConditions(kjob_t *J, kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  knode_t *Host = nullptr;
  kvm_t *VM = nullptr;
  if (KSched.Iteration == 0 || !KReqVMCheckTarget(J, &Host, &VM))
    return SUCCESS;
  if (KReqCheckFeatures(&Host->FeatureBM, RQ) == SUCCESS)
    return SUCCESS;
  KLOG(5, fMIGRATE, klTRACE2,
       "Node '%s' does not support features of running VM tracking job '%s' after modification, "
       "migrating VM '%s'\n",
       Host->Name, J->Name, VM->VMID);
  return KReqVMCheckMigrate(VM, "features");
}
