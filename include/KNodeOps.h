// The calls the node runtime makes into the scheduling cycle and the resource-manager layer
// (preempting a job, powering nodes, signalling a job, modifying a node), gathered so that a
// test can put recording doubles in their place. Null members call the real functions
// (KJobPreempt through include/KRsvDir.h, KRMNodeSetPowerState, KRMJobSignal, KRMNodeModify;
// the resource-manager ones through include/KRMDir.h). Main thread only.
#pragma once

#include "kuvo-node.h"

struct kvm_t;

struct knodeops_t {
  int (*Preempt)(kjob_t *J, kjob_t *PreemptorJ, kjob_t **PreemptorList, const char *Message,
                 KPreemptPolicyEnum Policy, kbool_t IsAdminRequest, const char *Args,
                 char *EMsg, int *SC);
  int (*SetPower)(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State, char *EMsg);
  int (*JobSignal)(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC);
  int (*NodeModify)(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                    const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                    int *SC);
};

// Replaces the calls with those of H (copied); null restores every real function. Tests.
void KNodeOpsSet(const knodeops_t *H);

// The calls themselves, with the signatures of the functions they stand for.
int KNodeOpsPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **PreemptorList, const char *Message,
                    KPreemptPolicyEnum Policy, kbool_t IsAdminRequest, const char *Args,
                    char *EMsg, int *SC);
int KNodeOpsSetPower(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State, char *EMsg);
int KNodeOpsJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC);
int KNodeOpsNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                       const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                       int *SC);
