// Available resources and overcommit of a node: the per-iteration recomputation of a node's
// available resources and state from its dedicated processors and load, base values and
// overcommit factors and thresholds, generic-metric values and their requirement check, and
// the totals of the virtual machines a node hosts. Main thread only.
#pragma once

#include <vector>

#include "kuvo-core.h"

struct kgmreq_t;
struct kln_t;
struct knode_t;

// Recomputes N's available processors (and memory, swap and disk not reported, -1) under
// the availability policy, and corrects its state from DProcs and DTasks of its active jobs
// and from its load. UProcs only goes to the trace. FAILURE for null N.
int KNodeAdjustAvailResources(knode_t *N, double UProcs, int DProcs, int DTasks);

// Records Value as N's base amount of RType (allocating RealRes) when overcommit is
// configured for that kind; SUCCESS without effect otherwise. FAILURE for null N, or for a
// kind other than processors, memory, swap or disk that has overcommit configured.
int KNodeCreateBaseValue(knode_t *N, KResLimitTypeEnum RType, int Value);

// N's base amount of processors, memory, swap or disk (krlProc, krlMem, krlSwap, krlDisk):
// the reported amount kept apart when overcommit is configured for the kind, else the
// configured amount. 0 for a null node or another kind.
int KNodeGetBaseValue(const knode_t *N, KResLimitTypeEnum RType);

// The overcommitted amount of BaseValue: factor x BaseValue truncated toward zero, with the
// node's factor for RType when positive, else the template's when positive, else none
// (BaseValue). A virtual machine keeps BaseValue. 0 for null N or (the int form) a kind
// other than processors, memory, swap or disk.
int KNodeGetOCValue(const knode_t *N, int BaseValue, KResLimitTypeEnum RType);
double KNodeGetOCValueD(const knode_t *N, double BaseValue, KResLimitTypeEnum RType);
// The factor KNodeGetOCValue applies: 1.0 for a virtual machine or when none is set.
double KNodeGetOCFactor(const knode_t *N, KResLimitTypeEnum RType);

// N's overcommit threshold of RType when positive, else the template's when positive, else 0.
double KNodeGetOCThreshold(const knode_t *N, KResLimitTypeEnum RType);
// N's threshold of metric GMIndex when set (not 999999999), else the template's as stored
// (999999999 when it has none).
double KNodeGetGMetricThreshold(const knode_t *N, int GMIndex);
// Gives N fresh thresholds: krlLAST resource thresholds of 0 and one generic-metric threshold
// of 999999999 per metric slot. FAILURE for null N.
int KNodeResetOvercommitThresholds(knode_t *N);

// Records Value as N's latest value of metric GMIndex in its extended-load record (made on
// first use, KNodeInitXLoad) and counts the sample. FAILURE for null N, a slot outside
// 1 .. slots - 1, no memory, or the unset value 999999999 (nothing stored).
int KNodeSetGMetric(knode_t *N, int GMIndex, double Value);
// TRUE when N meets every generic-metric requirement of GMReq (null entries are skipped):
// the metric reported at least once and, unless the requirement's value is empty, its latest
// value compares true with it. FALSE for null N; TRUE for a null list.
bool KNodeCheckGMReq(const knode_t *N, const std::vector<kgmreq_t *> *GMReq);
// The same for the list a requirement keeps (koptreq_t::GMReq: payloads are kgmreq_t
// records; entries without one are skipped). Walks the list in place: allocates nothing.
bool KNodeCheckGMReq(const knode_t *N, const kln_t *GMReq);

// *Procs and *Mem = the configured processors and memory summed over N's virtual machines.
// FAILURE when an argument is null.
int KNodeGetVMConfiguredRes(const knode_t *N, int *Procs, int *Mem);
// TRUE when N's configured memory or processors are below its machines' totals.
bool KNodeVMsAreOverConfiguredRes(const knode_t *N);

// Frees what the capacity fields of N own (RealRes, FSys, the VMList entries; the machines
// themselves are borrowed) and clears them. Node destruction calls it.
void KNodeFreeCapacity(knode_t *N);
