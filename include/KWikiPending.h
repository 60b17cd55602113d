// Functions of later subsystems that the Wiki records call already
// (src/kuvo/rm/KWikiPending.cpp). Each has its final name and signature and the least
// behaviour its callers need until its own subsystem replaces it. Main thread.
#pragma once

#include <string>

#include "kuvo.h"

// -- virtual machines

// Maps the machine names of a host list to the names of the nodes they run on. The machine
// tables are still to come: the names stay as they are (*PNString = VMString). FAILURE for
// null arguments.
int KVMStringToPNString(const char *VMString, std::string *PNString);

// Report steps of a machine's resource manager (the machine services are still to come).
// Each fails for a null V.

// First-seen time, time-to-live warning and OS from the tracking job of V.
int KVMUpdate(kvm_t *V);
// Keeps V's tracking job on V's node, OS, processors and memory.
int KVMUpdateVMTracking(kvm_t *V);
// Keeps the placeholder reservation of a machine without a tracking job.
int KVMUpdateOutOfBandRsv(kvm_t *V);
// KVMTransition: include/KSysJobVMPending.h.
#include "KSysJobVMPending.h"
// Adds R to V's reporting resource managers; V->RM becomes R when unset. FAILURE for null
// arguments.
int KVMAddRM(kvm_t *V, krm_t *R);
// Moves V onto node N (null: detaches it).
int KVMSetParent(kvm_t *V, knode_t *N);
// Sets attribute AIndex of V from Value (for kdfString a const char *). kvmaVariables: kSet
// empties the variables first; kSet and kAdd store "name[:value]" entries joined by "+"
// (double quotes removed); another mode removes the variable named by the whole value.
int KVMSetAttr(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);
// Stores Value as V's sample of generic metric GMIndex. FAILURE for a null V or Value or an
// index outside 1 .. KSched.M[kxoxGMetric] - 1.
int KVMSetGMetric(kvm_t *V, int GMIndex, const char *Value);
