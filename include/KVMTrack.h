// Virtual machines: the resources a machine holds on its node, kept in step either by its
// tracking job (a "vmtracking" system job) or, for a machine without one and with the
// scheduler flag OUTOFBANDVMRSV, by a placeholder reservation. Main thread only.
#pragma once

struct kjob_t;
struct kvm_t;

// Brings V's Starting or Running tracking job in line with V: operating system, node,
// processors, memory, disk, swap and generic resources; rebuilds the job's reservation
// after a resource change and exports the job after any change. A tracking job that no
// longer exists is forgotten. FAILURE for a null V or when a workflow job without a node
// list cannot take the processor count.
int KVMUpdateVMTracking(kvm_t *V);
// With OUTOFBANDVMRSV: keeps exactly one placeholder reservation ("<id>.placeholder.<n>",
// never checkpointed) on V's node while V has no tracking job, sized to V; destroys it once
// a tracking job exists. FAILURE for a null V, a V without a node, or when the reservation
// cannot be made (logged).
int KVMUpdateOutOfBandRsv(kvm_t *V);
// TRUE when V has a tracking job, or a live "vmtracking" job naming V (variable "VMID") is
// Starting or Running or shares a workflow container with a job that is.
bool KVMHasActiveJob(const kvm_t *V);
// TRUE when J is a "vmtracking" job or belongs to a workflow container holding one.
bool KJobIsPartOfVMTrackingWorkflow(const kjob_t *J);
