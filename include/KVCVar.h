// Virtual containers: variables through the container hierarchy, ownership and access,
// required node sets, dynamic attributes and the generic-metric average of a container's jobs.
// Main thread only (the containers belong to it).
#pragma once

#include "kuvo.h"

struct kjob_t;

// Stores Name in VC: with DoIncr the current value (0 when absent or not a number) plus one,
// saturating at the 64-bit bound, keeping the entry's flags; otherwise a copy of Value (a null
// Value stores nothing) with fresh flags. With DoExport the entry is marked exported and the
// change goes to every ancestor, under "<container>_<Name>" as named where it began.
// FAILURE for a null VC or Name.
int KVCAddVarRecursive(kvc_t *VC, const char *Name, const char *Value, kbool_t DoExport,
                       kbool_t DoIncr, kbool_t IsStartingVC);
// TRUE when Current is Desired, or a namespaced name ("vc<n>." with n not 0) whose bare name
// is Desired. FALSE for null.
kbool_t KVCVarNameFits(const char *Current, const char *Desired);
// TRUE when Name is namespaced; *Bare (may be null) then points after the first ".".
kbool_t KVCVarIsNamespaced(const char *Name, const char **Bare);
// Appends the variables of VC (and, with SearchParents, its ancestors) that fit Name to *List
// as name=value entries; a name already in *List is skipped, so the nearest value wins. TRUE
// when *List is not empty afterwards.
int KVCSearchForVar(const kvc_t *VC, const char *Name, kln_t **List, kbool_t SearchParents,
                    kbool_t UseNamespace);
// Appends the variables of VC and its ancestors that have a value and are not in *VL yet;
// namespaced ones only when their namespace is in the comma list AcceptedNS (may be null:
// all). FAILURE for a null VC or VL.
int KVCAddVarsToLLRecursive(const kvc_t *VC, kln_t **VL, const char *AcceptedNS);
// Copies into Vars (owned copies of the values) the variables of every container of VCs and
// of its ancestors, depth first, that are not in Vars yet; namespaced names only with
// AllowNamespace. FAILURE for null arguments.
int KVCGrabVarsInHierarchy(const kln_t *VCs, khash_t *Vars, kbool_t AllowNamespace);

// TRUE when U is a full administrator: the level-1 role, or named on the level-1
// administrator list (as the server's own administrators are). Any thread.
kbool_t KVCCredIsFullAdmin(const kgcred_t *U);
// TRUE when U owns VC: a full administrator, the owning user, or a member of the owning group
// or account. FALSE for a null U and a container without owner. Without VC the cached copy
// VCName is read under the cache's container read lock (any thread).
kbool_t KVCCredIsOwner(const kvc_t *VC, const char *VCName, const kgcred_t *U);
// TRUE when U owns VC, passes its access list as a user, or may use one of its ancestors.
kbool_t KVCUserHasAccess(const kvc_t *VC, const kgcred_t *U);
// TRUE when U may act on O (job, node, reservation, machine, container): a full
// administrator, a direct owner, or a user of a container holding it.
kbool_t KVCUserHasAccessToObject(const kgcred_t *U, void *O, KXMLOTypeEnum OType);

// TRUE when U may use a container holding O (for a machine also one holding its tracking
// job), or O is a container U may use. No owner or administrator grant: callers that weigh
// ownership and roles themselves ask only this.
kbool_t KVCUserHasAccessThroughVCs(const kgcred_t *U, void *O, KXMLOTypeEnum OType);

// Sets VC's required node set unless it has one (the first wins), adds it to the first
// requirement of each member job (unless the scheduler unlocks node attributes from node
// sets) and passes it to every ancestor. FAILURE for a null VC or an empty set.
int KVCSetNodeSet(kvc_t *VC, const char *NodeSet);
// *Out: an owned copy (KUFree) of the first node set required by J's containers or their
// ancestors. FAILURE, *Out null, when none.
int KVCGetNodeSet(const kjob_t *J, char **Out);

// Stores or reads a dynamic attribute: REQNODESET as text, REQSTARTTIME as unsigned long,
// THROTTLEPOLICIES as a kcredl_t pointer the container owns. Other pairs are refused.
// The text getter gives an owned copy (KUFree); the pointer getter the stored pointer.
int KVCSetDynamicAttr(kvc_t *VC, KVCAttrEnum A, void *Value, KDataFormatEnum Format);
int KVCGetDynamicAttr(const kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format);
// The container's limit record, made on first use (active policy unset, idle policy made,
// per-credential node limits unset). Null for a null VC.
kcredl_t *KVCGetThrottlePolicies(kvc_t *VC);
// Frees the container's limit record, if any. N.B. the dynamic-attribute list still points
// at it: only for a container being freed.
void KVCFreeThrottlePolicies(kvc_t *VC);

// *Usage: the average interval load of generic metric Name over the jobs of VC's tree that
// have a sample (0 when none or when Name is not registered). EMsg (may be null) is emptied.
// FAILURE for a null VC, Name or Usage.
int KVCGMetricHarvestAverageUsage(const kvc_t *VC, const char *Name, double *Usage, char *EMsg);
int KVCGMetricHarvestTreeWalk(const kvc_t *VC, int GMIndex, double *Sum, int *Count);
int KVCGMetricHarvestJobListUsage(const kln_t *Jobs, int GMIndex, double *Sum, int *Count);
