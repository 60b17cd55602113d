// Functions of later subsystems (reservations, placement, node
// provisioning and system jobs) that node matching calls already (KReqNbrPending.cpp). Each
// gives the least behaviour node matching needs until its own subsystem replaces it. Every
// one only reads: they run on the node-check pool threads too.
#pragma once

#include "KReqConst.h"
#include "kuvo.h"

struct krsv_t;

// KJobIsSROwner: include/KJobWho.h.
#include "KJobWho.h"

// CheckVMJobFeatureConditions, CheckVMJobReqAttrConditions: include/KReqVMCheck.h.

// KNodeSelectIdleTasksOutput: include/KNodeIdle.h.

