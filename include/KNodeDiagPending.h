// Functions of later subsystems that the node check report calls already
// (KNodeDiagPending.cpp). Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Appends the state lines of every virtual machine hosted on N to Buffer. FAILURE for a
// null N or Buffer.
int KVMShowState(const knode_t *N, std::string *Buffer);
