// Node requests to resource managers that the node table makes before the resource-manager
// layer exists (KRMNodePending.cpp). Each gives the least behaviour its callers need until
// that layer replaces it. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Asks the resource manager SR (N's own when null) to set attribute AIndex of node SN (or of
// the nodes named in Ext) to Value. FAILURE, with the reason in EMsg (may be null), when the
// request cannot be made or is refused.
int KRMNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                  const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg, int *SC);
// Asks R to apply a system-level change such as Action "node:destroy" for Arg. SUCCESS when
// accepted; FAILURE with the reason in EMsg (may be null).
int KRMSystemModify(krm_t *R, const char *Action, const char *Arg, kbool_t Block,
                    std::string &Output, char *EMsg, int *SC);

// Asks for power state State of node N, of every node of NL (when N is null), or of the
// virtual machine V, through the provisioning manager's or the node's manager's power
// interface. SUCCESS when the request was accepted; FAILURE with the reason in EMsg (may be
// null).
int KRMNodeSetPowerState(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State, char *EMsg);
// Sends signal Sig (or, with Sig -1, the action Action) to the starting or running job J
// through its resource managers. SUCCESS when sent; FAILURE with the reason in EMsg (may be
// null).
int KRMJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC);
