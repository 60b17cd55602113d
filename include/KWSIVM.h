// Virtual machines reported by a web-services resource manager, and VM power requests. Main
// thread (cluster query); the power request runs on the thread of the manager's power action.
#pragma once

#include <string>

#include "kuvo-node.h"

struct krm_t;
struct kvm_t;
class KWSJValue;
namespace Json {
class Value;
}

// Applies one VM object of a cluster reply to V. R may be NULL (a completed VM), EMsg may be
// NULL (1024 bytes). FAILURE for missing arguments, a VM id that is no valid name, or at the
// first invalid member: the members before it stay applied and the closing steps (VM update,
// tracking, placeholder reservation, ready flag, export) do not run.
int KWSVMUpdate(const KWSJValue &VMObject, kvm_t *V, krm_t *R, char *EMsg);

// Applies a reported state text to V through the temporary record N: R's state of V, or its
// State without R; a "destroyed" sub-state flags the VM destroyed.
void __KWSVMSetState(kvm_t *V, knode_t *N, krm_t *R, const char *Value);

// Body of a VM power request: the VM's id and the state's keyword.
void KWSVMPowerBody(const kvm_t *VM, KPowerStateEnum PowerState, Json::Value *Body);
// Asks VM's manager to switch it to PowerState. FAILURE without a request when the VM has no
// manager. SUCCESS when the request went through, whatever the answer says; otherwise
// *Response (may be null) gets the exchange's error when no answer came.
int KWSVMPower(kvm_t *VM, KPowerStateEnum PowerState, std::string *Response);
