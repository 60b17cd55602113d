// Functions of the virtual-container subsystem that the statistics reset calls already
// (src/kuvo/stat/KVCPending.cpp). Each has its final name and signature.
#pragma once

#include "kuvo.h"

// Clears the usage counters of every virtual container's throttling policies: active policy
// (Active), idle policy (Idle), total job counts (CredTotal). SUCCESS.
int KVCStatClearUsage(kbool_t Active, kbool_t Idle, kbool_t CredTotal);
