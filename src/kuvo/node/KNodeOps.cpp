// The node runtime's calls into the scheduling cycle and the resource-manager layer
// (include/KNodeOps.h).
#include "KNodeOps.h"

#include "KVMDir.h"
#include "KRMDir.h"
#include "KRsvDir.h"

// Forwards job preemption, node power changes, job signals and node attribute changes either to a
// function from one shared table or to the real one. Each wrapper tests its own table member at
// the moment of the call, so a table may replace one operation and leave the other three real.
// Arguments and the return value pass through unchanged.
static knodeops_t __KNodeOps{}; // main thread; null members = the real functions

void KNodeOpsSet(const knodeops_t *H)
{
  // The struct is copied, so the caller's need not outlive this call. Members are replaced
  // together, never merged with the former table.
  __KNodeOps = (H != nullptr) ? *H : knodeops_t{};
}

int KNodeOpsPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **PreemptorList, const char *Message,
                    KPreemptPolicyEnum Policy, kbool_t IsAdminRequest, const char *Args,
                    char *EMsg, int *SC)
{
  auto Fn = (__KNodeOps.Preempt != nullptr) ? __KNodeOps.Preempt : KRsvDirJobPreempt;
  return Fn(J, PreemptorJ, PreemptorList, Message, Policy, IsAdminRequest, Args, EMsg, SC);
}

int KNodeOpsSetPower(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State, char *EMsg)
{
  auto Fn = (__KNodeOps.SetPower != nullptr) ? __KNodeOps.SetPower : KRMDirNodeSetPowerState;
  return Fn(N, NL, V, State, EMsg);
}

int KNodeOpsJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC)
{
  auto Fn = (__KNodeOps.JobSignal != nullptr) ? __KNodeOps.JobSignal : KRMDirJobSignal;
  return Fn(J, Sig, Action, EMsg, SC);
}

int KNodeOpsNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                       const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                       int *SC)
{
  auto Fn = (__KNodeOps.NodeModify != nullptr) ? __KNodeOps.NodeModify : KRMDirNodeModify;
  return Fn(SN, SV, Ext, SR, AIndex, Value, Block, Mode, EMsg, SC);
}
