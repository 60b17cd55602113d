// Functions of later subsystems (the analytics message store, simulation)
// that the node status checks and the post-processing of resource-manager reports call
// already (src/kuvo/node/KNodeStatPending.cpp). Each has its final name and signature and
// the least behaviour its callers need until its own subsystem replaces it.
#pragma once

#include "kuvo.h"
#include "KNodePowPending.h"

namespace Json {
class Value;
}

// Stores the JSON object Body as an analytics message of MessageType about an object of
// OType for delivery; nothing when the store is not open.
int KSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum OType);

// In simulation mode, updates the simulated load and state of N for the iteration.
int KSimNodeUpdate(knode_t *N);
