// Node task capacity: how many tasks of a per-task resource vector fit on a node, now or at
// a later time, and if none, why; the count under overcommit; processor equivalents; the
// task-map comparison. Plain reads of node records and resource vectors, no state of their
// own; main thread (and the node-check pool threads while the main thread waits).
#pragma once

#include "kuvo-node.h"

struct kreq_t;
struct kpar_t;

// The effective availability policy of resource kind RType for N (may be null): N's slot,
// N's slot 0, the global partition's slot, its slot 0, else COMBINED.
KResourceAvailabilityPolicyEnum KNodeGetAvailPolicy(const knode_t *N, KResourceTypeEnum RType);

// The number of tasks of shape Req that fit on N (may be null: no node levels, no file
// systems) given Avl, Cfg and Ded (may be null: nothing dedicated), for tasks that would run
// at Time; 0 when fewer than MinTC fit, with *RIndex (may be null) the KAllocRejEnum of the
// resource that failed (karNONE when something fits). A Time later than KSched.Time counts
// configured amounts only. A per-task amount of -1 asks for the whole resource: one task at
// most, never more. Null Avl, Cfg or Req: 0 with karNONE. Nothing requested: 999999.
int KNodeGetTC(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
               const kcres_t *Req, long Time, int MinTC, int *RIndex);

// Switches the shorter count of KNodeGetTC for requests of processors and memory only (on by
// default); off, every count takes the general steps (tests compare both). Main thread, while
// no count runs.
void KNodeTCUseProcMem(bool Use);
// TRUE while that shorter count is switched on.
bool KNodeTCProcMemInUse();

// *TCP (may be null) = how many tasks of RQ's per-task DRes fit into N's configured minus
// dedicated processors, memory, swap and disk (amounts of -1 or 0 are skipped). FAILURE for
// null N or RQ (*TCP untouched) or when one amount does not fit once (*TCP 0).
int KNodeGetAvailTC(const knode_t *N, const kreq_t *RQ, bool AnticipateLoad, int *TCP);

// Per-resource hook of KNodeGetAvailTC: reads N's base value of the row's kind. SUCCESS.
int __KNodeGetAvailTCGetLoad(const knode_t *N, int ResVal, int *EffARes, int RIndex);

// *VMLoadP = the sum of CPULoad over N's virtual machines (0 without). FAILURE for null N;
// SUCCESS without a sum for null VMLoadP.
int KNodeGetVMLoad(const knode_t *N, double *VMLoadP);

// *LoadP = N's VM load, or OverrideVMLoad when that is above 0. FAILURE for null N or LoadP.
int KNodeGetAnticipatedLoad(const knode_t *N, double OverrideVMLoad, double *LoadP);

// *PEPtr (may be null) = the processor equivalent of R against partition P's configured
// resources: P's processors times the largest of R's share of its processors, memory, disk
// and swap (a share counts only when both amounts are positive). 0 when P has no processors
// or R or P is null. SUCCESS.
int KResGetPE(const kcres_t *R, const kpar_t *P, double *PEPtr);

// TRUE when N exists and has configured processors.
bool KNodeHasProcs(const knode_t *N);

// TRUE when the two task maps (node-table slots, one per task, ended by -1) put the same
// number of tasks on every node, whatever the order. FALSE when either is null.
bool KTaskMapIsEquivalent(const int *TM1, const int *TM2);
