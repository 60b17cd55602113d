// Functions of later subsystems that the node check report calls already
// (KNodeDiagPending.cpp). Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// The state lines of hosted virtual machines: KVMDirShowState (include/KVMDir.h).
#include "KVMDir.h"
