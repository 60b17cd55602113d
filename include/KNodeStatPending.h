// Functions of later subsystems (job preemption, the analytics message store, simulation)
// that the node status checks and the post-processing of resource-manager reports call
// already (src/kuvo/node/KNodeStatPending.cpp). Each has its final name and signature and
// the least behaviour its callers need until its own subsystem replaces it.
#pragma once

#include "kuvo.h"

namespace Json {
class Value;
}

// Preempts the running job J by PreemptPolicy (kppNONE: the job's QoS policy, else the
// scheduler's) for PreemptorJ (may be null), recording Message. SUCCESS when preempted;
// FAILURE with the reason in EMsg (may be null).
int KJobPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **PreemptorList, const char *Message,
                KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest, const char *Args,
                char *EMsg, int *SC);

// Stores the JSON object Body as an analytics message of MessageType about an object of
// OType for delivery; nothing when the store is not open.
int KSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum OType);

// In simulation mode, updates the simulated load and state of N for the iteration.
int KSimNodeUpdate(knode_t *N);
