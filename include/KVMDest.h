// Whether a node may take a virtual machine that is moved off its current node. Main thread.
#pragma once

#include "kuvo-base.h"

struct knode_t;
struct kvm_t;

// TRUE when node N may host V (which must have a parent node); IsManual: an administrator
// named N. On FALSE EMsg (may be null, 1024 bytes) says why. Changes nothing, except that an
// idle-looking destination of an automatic migration gets the generic event "migrate".
kbool_t KVMNodeIsValidDestination(const kvm_t *V, knode_t *N, kbool_t IsManual, char *EMsg);
