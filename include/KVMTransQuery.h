// Virtual machine transition records as the object cache and the thread-safe VM query read
// them: release, text of one attribute, the "vm" element and the query constraint test. The
// records are made by the VM library (KVMTransition, include/KVMTrans.h). Each function
// only reads the record and the scheduler's display flags; any thread, with the cache's VM
// lock held where the record is cached.
#pragma once

#include "kuvo.h"

struct karray_t;
struct kxml_t;

// A new zeroed record in *Record. FAILURE for a null Record.
int KVMTransitionAllocate(ktransvm_t **Record);
// Frees *Record with everything it owns and sets *Record to null. FAILURE for a null Record
// or *Record.
int KVMTransitionFree(ktransvm_t **Record);
// Writes attribute AIndex of the copy into Buf (BufSize below 1 means 1024); Buf is emptied
// first and may stay empty. FAILURE for a null Buf or record.
int KVMTransitionAToString(const ktransvm_t *VM, KVMAttrEnum AIndex, char *Buf, int BufSize);
// TRUE when VM passes every constraint (kvmconstraint_t) of ConstraintList: "VMID" (empty
// or "ALL" match all), "CONTAINERNODE" (exact), "STATE" ("ALL" shows all, "Drained" shows
// only drained copies); other attributes are ignored. Drained copies are left out when the
// display flag HIDEDRAINED is set and the list (even an empty one) does not ask for them. A
// null VM never matches; a null list always does.
kbool_t KVMTransitionMatchesConstraints(const ktransvm_t *VM, const karray_t *ConstraintList);
// A new element "vm" in *EP with the copy's non-empty attributes (AList ends with kvmaLAST;
// null = the default list) and a copy of its "Variables" element. FAILURE for null
// arguments or when the element cannot be made (*EP null).
int KVMTransitionToXML(const ktransvm_t *VM, kxml_t **EP, const KVMAttrEnum *AList);
