// The virtual-container library's functions as the lower libraries reach them. The container
// code (src/kuvo/vm, include/KVC.h) registers them here once at start-up (KVCRegister), so the
// job, node, requirement, reservation, statistics and resource-manager code find, fill and
// release containers without linking upward. Until it is registered each call behaves as in a
// server without containers (each line says how). Main thread only, like the container table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kuvo.h"

struct kvcdir_t {
  int (*Find)(const char *Name, kvc_t **VCP);                              // KVCFind
  int (*Allocate)(kvc_t **VCP, const char *Description, const char *Name); // KVCAllocate
  int (*SetAttr)(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                                 // KVCSetAttr
  int (*AddObject)(kvc_t *VC, void *O, KXMLOTypeEnum OType);               // KVCAddObject
  int (*RemoveObjectParentVCs)(void *O, KXMLOTypeEnum OType);              // KVCRemoveObjectParentVCs
  int (*Remove)(kvc_t **VCP, kbool_t RemoveSubObjects, kbool_t WaitForEmpty,
                const char *Requester);                                    // KVCRemove
  int (*HarvestVCs)();                                                     // KVCHarvestVCs
  int (*StatClearUsage)(kbool_t Active, kbool_t Idle, kbool_t CredTotal);  // KVCStatClearUsage
  kbool_t (*IsContainerHold)(const kvc_t *VC);                             // KVCIsContainerHold
  kbool_t (*UserHasAccess)(const kvc_t *VC, const kgcred_t *U);            // KVCUserHasAccess
  kbool_t (*UserHasAccessToObject)(const kgcred_t *U, void *O, KXMLOTypeEnum OType);
  kbool_t (*UserHasAccessThroughVCs)(const kgcred_t *U, void *O, KXMLOTypeEnum OType);
  int (*GetDynamicAttr)(const kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format);
  int (*GrabVarsInHierarchy)(const kln_t *VCs, khash_t *Vars, kbool_t AllowNamespace);
  int (*SearchForVar)(const kvc_t *VC, const char *Name, kln_t **List, kbool_t SearchParents,
                      kbool_t UseNamespace);                               // KVCSearchForVar
  int (*GetNodeSet)(const kjob_t *J, char **Out);                          // KVCGetNodeSet
  int (*SetNodeSet)(kvc_t *VC, const char *NodeSet);                       // KVCSetNodeSet
  int (*CPRecords)(std::vector<std::pair<std::string, std::string>> *Out); // KVCCPRecords
  int (*LoadCP)(const char *Name, kbool_t Stale, const char *XML);         // KVCLoadCP
  int (*CPSecondPass)();                                                   // KVCCPSecondPass
  int (*Transition)(kvc_t *VC);                                            // KVCTransition
  int (*TransitionFree)(ktransvc_t **TP);                                  // KVCTransitionFree
  kbool_t (*TransitionMatchesConstraints)(const ktransvc_t *T, const karray_t *List);
  int (*FreeAll)(); // KVCFreeAll
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KVCDirSet(const kvcdir_t *D);

// The container Name of the table in *VCP (may be null; borrowed). Unregistered: FAILURE, null.
int KVCDirFind(const char *Name, kvc_t **VCP);
// Makes and registers a container. Unregistered: FAILURE, *VCP null.
int KVCDirAllocate(kvc_t **VCP, const char *Description, const char *Name);
// Sets one attribute. Unregistered: FAILURE, nothing changed.
int KVCDirSetAttr(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode);
// Adds O (of type OType) to VC with its back-link. Unregistered: SUCCESS, nothing linked.
int KVCDirAddObject(kvc_t *VC, void *O, KXMLOTypeEnum OType);
// Takes O out of every container holding it. Unregistered: SUCCESS, nothing changed;
// FAILURE for a null O.
int KVCDirRemoveObjectParentVCs(void *O, KXMLOTypeEnum OType);
// Removes a container, *VCP null when it was freed. Unregistered: FAILURE.
int KVCDirRemove(kvc_t **VCP, kbool_t RemoveSubObjects, kbool_t WaitForEmpty,
                 const char *Requester);
// Frees the containers waiting for harvest. Unregistered: SUCCESS, nothing to do.
int KVCDirHarvestVCs();
// Clears the policy usage of every container. Unregistered: SUCCESS, nothing to clear.
int KVCDirStatClearUsage(kbool_t Active, kbool_t Idle, kbool_t CredTotal);
// TRUE when VC or a container above it holds the jobs submitted into it. Unregistered: the
// HOLDJOBS flag of VC alone.
kbool_t KVCDirIsContainerHold(const kvc_t *VC);
// TRUE when U may use VC. Unregistered: TRUE for a container and a user.
kbool_t KVCDirUserHasAccess(const kvc_t *VC, const kgcred_t *U);
// TRUE when U may act on O through the containers holding it. Unregistered: FALSE.
kbool_t KVCDirUserHasAccessToObject(const kgcred_t *U, void *O, KXMLOTypeEnum OType);
// TRUE when U may use a container holding O; no owner or role grant. Unregistered: FALSE.
kbool_t KVCDirUserHasAccessThroughVCs(const kgcred_t *U, void *O, KXMLOTypeEnum OType);
// One dynamic attribute of VC. Unregistered: FAILURE, *Value (may be null) null.
int KVCDirGetDynamicAttr(const kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format);
// Copies the variables of the containers of VCs and their ancestors into Vars, the nearest
// first. Unregistered: SUCCESS with nothing copied; FAILURE for a null Vars.
int KVCDirGrabVarsInHierarchy(const kln_t *VCs, khash_t *Vars, kbool_t AllowNamespace);
// Appends the variables called Name to *List. Unregistered: FAILURE, nothing found.
int KVCDirSearchForVar(const kvc_t *VC, const char *Name, kln_t **List, kbool_t SearchParents,
                       kbool_t UseNamespace);
// The node set J's containers require, as an owned copy in *Out (KUFree). Unregistered:
// FAILURE, *Out (may be null) null.
int KVCDirGetNodeSet(const kjob_t *J, char **Out);
// Records the node set VC and its jobs require. Unregistered: SUCCESS for a container and a
// non-empty set, nothing kept; FAILURE otherwise.
int KVCDirSetNodeSet(kvc_t *VC, const char *NodeSet);
// Checkpoint records: one (name, XML text) pair per container. Unregistered: none.
int KVCDirCPRecords(std::vector<std::pair<std::string, std::string>> *Out);
// First loading pass of one "VC" record. Unregistered: SUCCESS, nothing kept.
int KVCDirLoadCP(const char *Name, kbool_t Stale, const char *XML);
// Second loading pass: containers take their kept records. Unregistered: SUCCESS.
int KVCDirCPSecondPass();
// Exports a cache copy of VC. Unregistered: SUCCESS for a container, nothing exported.
int KVCDirTransition(kvc_t *VC);
// Releases a cache copy and nulls *TP. Unregistered: the record alone is deleted. FAILURE for
// a null TP or *TP.
int KVCDirTransitionFree(ktransvc_t **TP);
// TRUE when the copy passes every name constraint of List. Unregistered: TRUE for a copy.
kbool_t KVCDirTransitionMatchesConstraints(const ktransvc_t *T, const karray_t *List);
// Removes every container at shut-down, exporting no copies. Unregistered: SUCCESS.
int KVCDirFreeAll();
