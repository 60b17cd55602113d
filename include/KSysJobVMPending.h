// Services of the virtual-machine and container subsystem that system jobs call already
// (src/kuvo/job/KSysJobVMPending.cpp). Each has its final name and the least behaviour its
// callers need until its owner lands. Main thread only.
#pragma once

#include "kuvo.h"

struct kxml_t;

// TRUE when machine V may be removed (no reservation or job keeps it).
kbool_t KVMCanRemove(const kvm_t *V);
// Hands container VC's record to the object cache. SUCCESS.
int KVCTransition(kvc_t *VC);
// Adds the failure details of machine V to element E. SUCCESS.
int KVMFailuresToXML(const kvm_t *V, kxml_t *E);
// How many more machine migrations may start now (Limited: planner's own ceiling).
int CalculateMaxVMMigrations(bool Limited);
