// The virtual-container library's functions as the lower libraries reach them (include/KVCDir.h).
#include "KVCDir.h"

#include "KUBitmap.h"

// Every slot starts null. Each KVCDir function below tests its own slot on each call: a set slot
// gets the arguments unchanged and its result goes straight back, while a null slot leaves the
// function to give its own fallback answer. The table is read without a lock, so it must be in
// place before other threads call in.
static kvcdir_t __VCDir{}; // written at start-up (or by a test) before containers are used

void KVCDirSet(const kvcdir_t *D)
{
  // The whole table is replaced, not merged: a slot left null in *D goes back to its fallback, and
  // a null D resets them all. The caller's struct is copied and need not outlive the call.
  __VCDir = (D != nullptr) ? *D : kvcdir_t{};
}

int KVCDirFind(const char *Name, kvc_t **VCP)
{
  if (__VCDir.Find != nullptr)
    return __VCDir.Find(Name, VCP);
  // The output is cleared on failure, so a caller that skips the result finds null and not an old
  // pointer.
  if (VCP != nullptr)
    *VCP = nullptr;
  return FAILURE;
}

int KVCDirAllocate(kvc_t **VCP, const char *Description, const char *Name)
{
  if (__VCDir.Allocate != nullptr)
    return __VCDir.Allocate(VCP, Description, Name);
  if (VCP != nullptr)
    *VCP = nullptr;
  return FAILURE;
}

int KVCDirSetAttr(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode)
{
  if (__VCDir.SetAttr != nullptr)
    return __VCDir.SetAttr(VC, A, Value, Format, Mode);
  return FAILURE;
}

int KVCDirAddObject(kvc_t *VC, void *O, KXMLOTypeEnum OType)
{
  if (__VCDir.AddObject != nullptr)
    return __VCDir.AddObject(VC, O, OType);
  // Success here means only that there was nothing to do: neither VC nor O is looked at, so even
  // null arguments pass.
  return SUCCESS;
}

int KVCDirRemoveObjectParentVCs(void *O, KXMLOTypeEnum OType)
{
  if (__VCDir.RemoveObjectParentVCs != nullptr)
    return __VCDir.RemoveObjectParentVCs(O, OType);
  // An object with no parent containers counts as already removed from them; only a null object
  // fails.
  return (O == nullptr) ? FAILURE : SUCCESS;
}

int KVCDirRemove(kvc_t **VCP, kbool_t RemoveSubObjects, kbool_t WaitForEmpty,
                 const char *Requester)
{
  if (__VCDir.Remove != nullptr)
    return __VCDir.Remove(VCP, RemoveSubObjects, WaitForEmpty, Requester);
  return FAILURE;
}

int KVCDirHarvestVCs()
{
  if (__VCDir.HarvestVCs != nullptr)
    return __VCDir.HarvestVCs();
  return SUCCESS;
}

int KVCDirStatClearUsage(kbool_t Active, kbool_t Idle, kbool_t CredTotal)
{
  if (__VCDir.StatClearUsage != nullptr)
    return __VCDir.StatClearUsage(Active, Idle, CredTotal);
  return SUCCESS;
}

kbool_t KVCDirIsContainerHold(const kvc_t *VC)
{
  if (__VCDir.IsContainerHold != nullptr)
    return __VCDir.IsContainerHold(VC);
  // The fallback reads the container's own flag only and does not look at any parent; a null
  // container holds nothing.
  return (VC != nullptr && bmisset(&VC->Flags, kvcfHoldJobs)) ? TRUE : FALSE;
}

kbool_t KVCDirUserHasAccess(const kvc_t *VC, const kgcred_t *U)
{
  if (__VCDir.UserHasAccess != nullptr)
    return __VCDir.UserHasAccess(VC, U);
  // The fallback lets every user into every container as long as both pointers are set. The two
  // object checks below go the other way and grant nothing.
  return (VC != nullptr && U != nullptr) ? TRUE : FALSE;
}

kbool_t KVCDirUserHasAccessToObject(const kgcred_t *U, void *O, KXMLOTypeEnum OType)
{
  if (__VCDir.UserHasAccessToObject != nullptr)
    return __VCDir.UserHasAccessToObject(U, O, OType);
  return FALSE;
}

kbool_t KVCDirUserHasAccessThroughVCs(const kgcred_t *U, void *O, KXMLOTypeEnum OType)
{
  if (__VCDir.UserHasAccessThroughVCs != nullptr)
    return __VCDir.UserHasAccessThroughVCs(U, O, OType);
  // With no library there is no container to gain access through, so the answer is no, even for a
  // null user or object.
  return FALSE;
}

int KVCDirGetDynamicAttr(const kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format)
{
  if (__VCDir.GetDynamicAttr != nullptr)
    return __VCDir.GetDynamicAttr(VC, A, Value, Format);
  if (Value != nullptr)
    *Value = nullptr;
  return FAILURE;
}

int KVCDirGrabVarsInHierarchy(const kln_t *VCs, khash_t *Vars, kbool_t AllowNamespace)
{
  if (__VCDir.GrabVarsInHierarchy != nullptr)
    return __VCDir.GrabVarsInHierarchy(VCs, Vars, AllowNamespace);
  // Finding no variables is a success that leaves Vars as it was; only a missing table fails.
  return (Vars == nullptr) ? FAILURE : SUCCESS;
}

int KVCDirSearchForVar(const kvc_t *VC, const char *Name, kln_t **List, kbool_t SearchParents,
                       kbool_t UseNamespace)
{
  if (__VCDir.SearchForVar != nullptr)
    return __VCDir.SearchForVar(VC, Name, List, SearchParents, UseNamespace);
  // *List is not touched here, so the caller must set it before the call if it reads it after a
  // failure.
  return FAILURE;
}

int KVCDirGetNodeSet(const kjob_t *J, char **Out)
{
  if (__VCDir.GetNodeSet != nullptr)
    return __VCDir.GetNodeSet(J, Out);
  if (Out != nullptr)
    *Out = nullptr;
  return FAILURE;
}

int KVCDirSetNodeSet(kvc_t *VC, const char *NodeSet)
{
  if (__VCDir.SetNodeSet != nullptr)
    return __VCDir.SetNodeSet(VC, NodeSet);
  // The fallback only judges the arguments, refusing a null or empty node set; VC itself is not
  // changed.
  return (VC != nullptr && NodeSet != nullptr && NodeSet[0] != '\0') ? SUCCESS : FAILURE;
}

int KVCDirCPRecords(std::vector<std::pair<std::string, std::string>> *Out)
{
  if (__VCDir.CPRecords != nullptr)
    return __VCDir.CPRecords(Out);
  if (Out == nullptr)
    return FAILURE;
  // Entries from an earlier call are dropped, so success with an empty vector means no records.
  Out->clear();
  return SUCCESS;
}

int KVCDirLoadCP(const char *Name, kbool_t Stale, const char *XML)
{
  if (__VCDir.LoadCP != nullptr)
    return __VCDir.LoadCP(Name, Stale, XML);
  return SUCCESS;
}

int KVCDirCPSecondPass()
{
  if (__VCDir.CPSecondPass != nullptr)
    return __VCDir.CPSecondPass();
  return SUCCESS;
}

int KVCDirTransition(kvc_t *VC)
{
  if (__VCDir.Transition != nullptr)
    return __VCDir.Transition(VC);
  return (VC != nullptr) ? SUCCESS : FAILURE;
}

int KVCDirTransitionFree(ktransvc_t **TP)
{
  if (__VCDir.TransitionFree != nullptr)
    return __VCDir.TransitionFree(TP);
  // Because *TP is set to null after the delete, a second call with the same pointer ends here
  // with FAILURE and does not delete twice. The record must have come from new.
  if (TP == nullptr || *TP == nullptr)
    return FAILURE;
  delete *TP;
  *TP = nullptr;
  return SUCCESS;
}

kbool_t KVCDirTransitionMatchesConstraints(const ktransvc_t *T, const karray_t *List)
{
  if (__VCDir.TransitionMatchesConstraints != nullptr)
    return __VCDir.TransitionMatchesConstraints(T, List);
  // The constraints in List are not read by the fallback: any record that exists matches.
  return (T != nullptr) ? TRUE : FALSE;
}

int KVCDirFreeAll()
{
  if (__VCDir.FreeAll != nullptr)
    return __VCDir.FreeAll();
  return SUCCESS;
}
