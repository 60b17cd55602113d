// Policy usage records: the limits a credential, pairing, fairshare-tree node, template or
// container sets, the usage that counts against them, what one job or reservation weighs
// (kpc_t), the check of one limit against that weight and the adjustment of every record
// that tracks a job.
//
// Records (kpu_t, kgpu_t, kpc_t, kcredl_t: kuvo.h) are indexed by limit kind
// (KActivePolicyTypeEnum) and partition slot (0 = all partitions, 1 to 31 a partition's
// Index). Generic-resource limits live in a kpu_t's GLimit table, keyed by resource name
// case-insensitively. Usage is rebuilt every scheduling iteration: cleared, then every
// active and eligible job added again. Main thread only; nothing here locks.
#pragma once

#include "kuvo-limit.h"

struct kpc_t;
struct kjob_t;
struct krsv_t;
struct kpar_t;

// Names of the limit kinds: KPolicyType (kuvo-const.h).

// -- records

// Sets *PUP to null, then to a new record initialised by KPUInitialize (owned by the caller;
// free with KPUFree). FAILURE for a null PUP or no memory (*PUP stays null).
int KPUCreate(kpu_t **PUP);

// Clears the usage, sets every soft and hard limit to -1 (none) and Inherited to FALSE.
// GLimit and Ptr are left as they are. FAILURE for a null PU.
int KPUInitialize(kpu_t *PU);

// As KPUInitialize for a QoS override record: every limit 0 (no override); Inherited is left
// as it is. FAILURE for a null PU.
int KPUInitializeOverride(kpu_t *PU);

// Zero the usage only (generic-resource usage of a kpu_t is left alone). FAILURE for null.
int KPUClearUsage(kpu_t *P);
int KGPUClearUsage(kgpu_t *P);

// Clears the usage and sets every limit to -1. FAILURE for null.
int KGPUInitialize(kgpu_t *GPU);

// Copies S's soft and hard limits into D; usage and Ptr stay. FAILURE for a null argument.
int KGPUCopy(kgpu_t *D, const kgpu_t *S);

// Makes D inherit S's limits: Inherited TRUE, both limit matrices copied and S's generic
// limits merged (KPUCopyGLimit). D's usage stays. FAILURE for a null argument or when the
// generic limits cannot be merged (the other limits are copied already).
int KPUCopy(kpu_t *D, const kpu_t *S);

// Adds to D's GLimit (created when absent) a copy of the limits of every generic resource of
// S that D has no entry for; D's own entries are left unchanged. FAILURE for a null
// argument or no memory; the entries added before stay.
int KPUCopyGLimit(kpu_t *D, const kpu_t *S);

// Frees *PUP with its generic-resource table and sets it to null. SUCCESS, also for null.
// The form (void **) fits the hash-table free functions.
int KPUFree(void **PUP);

// Finds or creates the record of credential O (of type OType: kxoUser, kxoGroup, kxoAcct,
// kxoClass or kxoQOS; the key is the record's leading Name) in L's active (klActive) or idle
// (klIdle) pairing tables. A new record is initialised by KPUInitialize with Ptr = O.
// SUCCESS with *P borrowed (valid until KLimitDestroy on L); FAILURE, nothing created, for
// another type or limit type, a null argument or no memory.
int KLimitGetKPU(kcredl_t *L, void *O, KXMLOTypeEnum OType, KLimitTypeEnum LimitType, kpu_t **P);

// Releases what L owns: the generic tables of ActivePolicy, every owned record (IdlePolicy,
// JobPolicy, the override and reservation records) with its generic table, JobDefaults and
// the job templates, and the records of the ten pairing tables (the tables stay, empty and
// usable). Every pointer freed is cleared.
void KLimitDestroy(kcredl_t &L);

// -- consumption

// Fills P with what job J weighs: an active (starting or running) job counts its remaining
// time and allocated nodes, an idle one its wall-clock limit and requested nodes. P's other
// counts are overwritten; ArrayJob is only ever set. A null argument leaves P unchanged.
// Always SUCCESS.
int KPCFromJob(const kjob_t *J, kpc_t *P);

// The count of limit kind Kind (KActivePolicyTypeEnum) in P; 0 for kinds it does not carry.
long KPCGetCount(const kpc_t *P, int Kind);

// The pairing table of L for credentials of type OType (idle or active records); null for
// any other type.
khash_t *KLimitGetPairTable(kcredl_t *L, KXMLOTypeEnum OType, bool Idle);

// The same for reservation R: its duration, processors, nodes, memory and generic resources.
int KPCFromRsv(const krsv_t *R, kpc_t *P);

// -- checks

// SUCCESS when consumption UsageDelta fits limit PlIndex of slot PtIndex at level PLevel.
// The usage counted is ObjectP's; the limit comes from ObjectP (when its hard limit is set),
// else DefaultP, and a QoS override record QOSP may replace it. Every pointer but
// UsageDelta may be null. On return *LimitP is the limit that applied (0 when none),
// *Override whether QOSP held an override; *GoesNegative is set (never cleared) when the
// consumption alone fits but usage plus it does not; *Remaining is lowered to how many more
// such consumptions fit (0 on a refusal; untouched when no limit applies). With
// EvalStandAlone only the consumption itself is compared. A kind or slot out of range is
// refused. Allocates nothing; changes no record.
int KPolicyCheckLimit(const kpc_t *UsageDelta, unsigned char EvalStandAlone,
                      KActivePolicyTypeEnum PlIndex, KPolicyTypeEnum PLevel, int PtIndex,
                      const kpu_t *ObjectP, const kpu_t *DefaultP, const kpu_t *QOSP,
                      long *LimitP, long *Remaining, unsigned char *Override,
                      unsigned char *GoesNegative);

// The same for every generic resource of the consumption. An entry of ObjectP's GLimit
// decides even when it says -1; DefaultP's is read only when ObjectP has none; an entry in
// QOSP's replaces both.
int KPolicyCheckGLimit(const kpc_t *UsageDelta, unsigned char EvalStandAlone,
                       KPolicyTypeEnum PLevel, int PtIndex, const kpu_t *ObjectP,
                       const kpu_t *DefaultP, const kpu_t *QOSP, long *LimitP,
                       long *Remaining, unsigned char *Override);

// -- adjustment

// Adds Count (+1 add, -1 remove) times the consumption of job J, or of reservation R when J
// is null, to every record that tracks it: with PU only PU[OIndex] (PU[0] for kxoALL);
// otherwise the job's credential records and pairings of LimitType (klIdle: the idle ones,
// else the active ones), the QoS's per-class record, the fairshare-tree path, the template
// records and (not idle) the container records. Usage counts in slot 0 and in the job's
// partition slot. *ViolationDetected (may be null) is set when a usage went below 0 under a
// positive limit, EMsg (1024 bytes, may be null) then says which. FAILURE, nothing changed,
// for a job without requirements, no job and no reservation, or a reservation without PU.
int KPolicyAdjustUsage(const kjob_t *J, const krsv_t *R, const kpar_t *Partition,
                       KLimitTypeEnum LimitType, kpu_t *PU, KXMLOTypeEnum OIndex, int Count,
                       char *EMsg, unsigned char *ViolationDetected);

// The two active adjustments of a running job in one: Count times J's consumption into
// GlobalPU[0], then into every active record of J, as KPolicyAdjustUsage does for each (the
// consumption is worked out once). FAILURE, nothing changed, for a job without
// requirements or a null GlobalPU.
int KPolicyAdjustActiveUsage(const kjob_t *J, kpu_t *GlobalPU, int Count);

// The idle adjustments of an eligible job in one: Count times J's consumption into
// GlobalPU[0] and ParPU[0] (either may be null), then into every idle record of J in
// Partition's slot, as KPolicyAdjustUsage does for each (the consumption is worked out
// once). FAILURE, nothing changed, for a job without requirements.
int KPolicyAdjustIdleUsage(const kjob_t *J, const kpar_t *Partition, kpu_t *GlobalPU,
                           kpu_t *ParPU, int Count);

// Adds Count times PConsumed to every kind of record P in slot 0 and, when ParIndex is 1 to
// 31, in that slot; kinds that J's QoS exempts are skipped. Generic resources count only
// where P has a limit entry for them. FAILURE for a null P or PConsumed.
int __KPolicyAdjustUsage(const kjob_t *J, kpu_t *P, const kpc_t *PConsumed, int Count,
                         int ParIndex, unsigned char *ViolationDetected, char *EMsg);

// Adds Usage to kind PIndex of slot ParIndex. A result below 0 stays stored; under a
// positive soft or hard limit it sets *ViolationDetected and writes "INFO:    Violates
// %s[%s] %s\n" (the names of OType1, OType2, "" for kxoNONE, and the kind) into EMsg.
// Always SUCCESS; an index out of range changes nothing.
int __KPolicyAdjustSingleUsage(kpu_t *P, long Usage, KActivePolicyTypeEnum PIndex, int ParIndex,
                               KXMLOTypeEnum OType1, KXMLOTypeEnum OType2,
                               unsigned char *ViolationDetected, char *EMsg);

// The same for a generic-resource slot, whose usage is unsigned: a removal past 0 leaves 0
// and reports as above with "MAXGRES".
int __KPolicyAdjustSingleGUsage(kgpu_t *P, long Usage, int ParIndex, KXMLOTypeEnum OType1,
                                KXMLOTypeEnum OType2, unsigned char *ViolationDetected,
                                char *EMsg);
