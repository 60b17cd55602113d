// Virtual machines: the copies handed to the object cache (ktransvm_t, kuvo.h). The cache
// side (release, rendering, query constraints) is in include/KVMTransQuery.h. Main thread.
#pragma once

struct ktransvm_t;
struct kvm_t;

// Fills record T from V: values and owned copies only. FAILURE for a null argument.
int KVMToTransitionStruct(const kvm_t *V, ktransvm_t *T);
// Makes a copy of V and queues it for the cache thread (kxoxVM); the queue owns it from
// then on. FAILURE for a null V.
int KVMTransition(kvm_t *V);
