// sibling stand-in
#pragma once

#include "kuvo.h"

int KNodeAdjustState(knode_t *N, KNodeStateEnum *State);
