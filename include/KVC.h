// Virtual containers: the record kvc_t (kuvo.h), the container table, membership with the
// back-links in every member, removal with or without waiting for members to leave, and the
// harvest of containers that emptied. Main thread only: the main thread owns KVC and
// KVCToHarvest; other threads see containers only through their cache copies.
// Lower libraries reach these functions through include/KVCDir.h (KVCRegister).
#pragma once

#include <string>

#include "kuvo.h"

struct kjob_t;

extern const char *KVCFlags[];   // by KVCFlagEnum, null-ended ("[NONE]", "DESTROYOBJECTS", ...)
extern const char *KVCAttr[];    // by KVCAttrEnum, null-ended ("[NONE]", "ACL", ...)
extern const char *KVCExecute[]; // by KVCExecuteEnum, null-ended ("[NONE]", "clearmb", ...)

// The container table: name (case-sensitive) -> owned kvc_t.
extern khash_t KVC;
// Containers taken out of KVC that the next harvest frees: name -> owned kvc_t.
extern kln_t *KVCToHarvest;

// Registers the container functions with the lower libraries (include/KVCDir.h). Start-up.
void KVCRegister();
// Frees every container, the table and the harvest list without touching members; the
// table is empty afterwards. Tests.
void KVCReset();

// SUCCESS with the container Name in *VCP (may be null; borrowed, valid until it is removed).
int KVCFind(const char *Name, kvc_t **VCP);
// Writes the next free "vc<n>" name (KSched.VCIDCounter) into Name (KMAX_NAME bytes).
int __KVCGenerateName(char *Name);
// Makes a container named Name (cut to 63 characters; a generated name when null or empty)
// and files it in KVC; its description is Description, or its name when none. FAILURE,
// *VCP null, for a null VCP or a name already in KVC ("VC '%s' already exists" is logged).
int KVCAllocate(kvc_t **VCP, const char *Description, const char *Name);
// Releases *VCP (its lists, variables, texts, access list, messages, triggers) without
// unlinking its members, takes its name out of KVC and KVCToHarvest, and sets *VCP null.
int KVCFree(kvc_t **VCP);
// Removes every container (KVCRemove without objects), those waiting for the harvest
// included, and frees the table; no cache copy is exported meanwhile. Shutdown.
int KVCFreeAll();
// TRUE while KVCFreeAll runs (KVCTransition then exports nothing).
kbool_t KVCIsFreeingAll();

// TRUE when VC holds no job, node, reservation or machine and every sub-container is empty;
// TRUE for null.
kbool_t KVCIsEmpty(const kvc_t *VC);
// TRUE for the member types: job, node, reservation, machine, container.
kbool_t KVCIsSupportedOType(KXMLOTypeEnum OType);
// TRUE when the member list of OType holds Name (case-sensitive).
kbool_t KVCHasObject(const kvc_t *VC, const char *Name, KXMLOTypeEnum OType);
// Adds O to VC with its back-link (a job also gets a "VC" access entry naming VC). A
// container that is VC or one of its ancestors is refused (KWM_VC_ALREADY_ADDED). SUCCESS
// also when O was a member already; FAILURE, nothing changed, for null arguments or an
// unsupported type.
int KVCAddObject(kvc_t *VC, void *O, KXMLOTypeEnum OType);
// Finds the object Name of OType and adds it when U is null, a full administrator, or may
// act on it (KVCUserHasAccessToObject). FAILURE when not found or not allowed.
int KVCAddObjectByName(kvc_t *VC, const char *Name, KXMLOTypeEnum OType, const kgcred_t *U);
// Adds container Child to Parent. FAILURE with EMsg (1024 bytes) when either is being
// deleted or the link would close a cycle; SUCCESS when already linked.
int KVCAddToVC(kvc_t *Child, kvc_t *Parent, char *EMsg);
// Takes O out of VC on both sides. A DESTROYWHENEMPTY container that empties leaves KVC for
// the harvest list (not while the server shuts down). FAILURE for null arguments or an
// unsupported type.
int KVCRemoveObject(kvc_t *VC, void *O, KXMLOTypeEnum OType);
// Finds the object Name of OType and removes it from VC. FAILURE when not found.
int KVCRemoveObjectByName(kvc_t *VC, const char *Name, KXMLOTypeEnum OType);
// Takes O out of every container holding it. TRUE for an object of a supported type.
int KVCRemoveObjectParentVCs(void *O, KXMLOTypeEnum OType);
// Removes *VCP with its sub-containers. With RemoveSubObjects (or DESTROYOBJECTS) jobs are
// cancelled on behalf of Requester (may be null), reservations destroyed and machines'
// tracking jobs cancelled; otherwise members are only unlinked. With WaitForEmpty a
// container whose cancelled members are still there stays, DELETING and DESTROYWHENEMPTY,
// until its last member leaves. *VCP is null when the container was freed. FAILURE for a
// null VCP.
int KVCRemove(kvc_t **VCP, kbool_t RemoveSubObjects, kbool_t WaitForEmpty, const char *Requester);
// TRUE when Child is Parent's ancestor (by pointer or name), walking upwards.
kbool_t KVCIsInVCChain(const kvc_t *Child, const kvc_t *Parent);
// Removes every container of the harvest list (KWM_VC_REMOVAL_FAILURE for one that fails).
int KVCHarvestVCs();
// TRUE when VC or one of its ancestors has HOLDJOBS.
kbool_t KVCIsContainerHold(const kvc_t *VC);
// *VCP: the first WORKFLOW container holding J, else null. SUCCESS for non-null arguments.
int KVCGetJobWorkflow(const kjob_t *J, kvc_t **VCP);
// Runs Action on VC; Msg receives the outcome ("Invalid arguments" for an unknown action).
int KVCExecuteAction(kvc_t *VC, KVCExecuteEnum Action, std::string *Msg, KFormatModeEnum Format);
// Clears the policy usage of every container with throttling policies.
int KVCStatClearUsage(kbool_t Active, kbool_t Idle, kbool_t CredTotal);
