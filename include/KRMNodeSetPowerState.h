// Switching nodes and virtual machines on and off through the provisioning manager's or a
// node's manager's power command, or through the web-services manager. Main thread only.
#pragma once

#include "kuvo-node.h"

struct kvm_t;

// Asks for power state State (kpowOn or kpowOff) of the nodes of NL (when given), else of
// node N, or of virtual machine V. The power command (a manager's node-power URL, $-variables
// expanded) runs with the argument vector (targets joined by ",", "ON" or "OFF"), never
// through a shell, under the manager's time limit and environment; it succeeds only with
// exit code 0 and no "ERROR" in its standard output.
// On SUCCESS every node gets PowerSelectState = State, PowerIsEnabled and a NODEMODIFY event
// (plus idle or standby watts under a green or on-demand power policy); V gets PowerState and
// PowerSelectState = State. N.B. V's states and PowerMTime are set before the command runs
// and stay set when it fails; a node's PowerState is never set here. FAILURE with the reason
// in EMsg (KMAX_LINE bytes, may be null) for no reference node, kpowNONE or another state,
// no power interface, a command that cannot run or a refusal.
int KRMNodeSetPowerState(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State, char *EMsg);
