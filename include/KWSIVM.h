// Virtual machines reported by a web-services resource manager.
#pragma once

struct krm_t;
struct kvm_t;
namespace Json {
class Value;
}

// Applies one VM object of a cluster reply to V. R may be NULL (a completed VM), EMsg may be
// NULL. FAILURE for missing arguments or at the first invalid member.
int KWSVMUpdate(const Json::Value &VMObject, kvm_t *V, krm_t *R, char *EMsg);
