// sibling stand-in
#pragma once

#include "kuvo.h"
#include "KSib_nodepow.h"
#include "KNodePower.h"
#include "KNodeRsv.h"

// Declares calls on a node they may modify: preempting its jobs, and refreshing its state from VMs
// and its available generic resources.
int KNodePreemptJobs(knode_t *N, const char *Message, KPreemptPolicyEnum Policy,
                     kbool_t DoBestEffort);
int KNodeUpdateStateFromVMs(knode_t *N);
int KNodeUpdateAvailableGRes(knode_t *N);
