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
// *VMP becomes the completed machine of id Id. FAILURE, *VMP null, when there is none.
int KVMFindCompleted(const char *Id, kvm_t **VMP);
// Exports a copy of V to the object cache.
int KVMTransition(kvm_t *V);
// Writes a machine id no machine uses yet into VMID (KMAX_NAME bytes). FAILURE when none can
// be made.
int KVMGetUniqueID(char *VMID);
// Machine ids jobs have asked for and that are not yet machines (name -> nothing). Main
// thread only.
extern khash_t KVMIDHT;
// Empties KVMIDHT and restarts the id counter (tests).
void KVMIDReset();
