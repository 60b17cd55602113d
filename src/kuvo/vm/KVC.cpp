// Virtual containers: table, membership, removal and harvest (include/KVC.h).
#include "KVC.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "KACL.h"
#include "KJobCancel.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KPolicy.h"
#include "KRsv.h"
#include "KRsvTable.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KVCAttr.h"
#include "KVCSched.h"
#include "KVCTrans.h"
#include "KVCVar.h"
#include "KVM.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps named containers of jobs, nodes, reservations, machines and other containers in a hash
// table, and ties container and member together from both sides: a member list in the container
// and a parent list in the object. Removal either unlinks the members and frees the container at
// once, or marks it and leaves it until its last member has gone. A container flagged to go when
// empty moves from the table to a harvest list, and KVCHarvestVCs frees it later. Changes are
// exported to the cache unless the container's flags hold copies back.
const char *KVCFlags[] = {"[NONE]", "DESTROYOBJECTS", "DESTROYWHENEMPTY", "DELETING",
                          "HASSTARTED", "HOLDJOBS", "WORKFLOW", "NORELEASEWHENSCHEDULED",
                          "SAMEPARTITION", nullptr};
// The names are indexed by the enum and the closing null sits at kvcfLAST: 9 names and the null
// make 10 entries. The check catches a missing or extra name, but not two names in the wrong
// order.
static_assert(sizeof(KVCFlags) / sizeof(KVCFlags[0]) == kvcfLAST + 1);

const char *KVCAttr[] = {"[NONE]", "ACL", "CREATEJOB", "CREATETIME", "CREATOR", "DESCRIPTION",
                         "FLAGS", "JOBS", "MESSAGES", "NAME", "NODES", "OWNER", "PARENTVCS",
                         "REQNODESET", "REQSTARTTIME", "RSVS", "THROTTLEPOLICIES", "VARIABLES",
                         "VCS", "VMS", nullptr};
static_assert(sizeof(KVCAttr) / sizeof(KVCAttr[0]) == kvcaLAST + 1);

const char *KVCExecute[] = {"[NONE]", "clearmb", "schedulevc", nullptr};
static_assert(sizeof(KVCExecute) / sizeof(KVCExecute[0]) == kvceLAST + 1);

// The live containers by name. A container waiting for the harvest is no longer in here, so
// KVCFind does not return it and its name can be used again.
khash_t KVC;
// Containers that are out of the table but still allocated; KVCFree takes its container off this
// list.
kln_t *KVCToHarvest = nullptr;

// The member list of VC that holds objects of OType; null for other types.
static kln_t **__KVCMemberList(kvc_t *VC, KXMLOTypeEnum OType)
{
  // The types here must match those in __KVCBackLinks and KVCIsSupportedOType, because
  // KVCAddObject and KVCRemoveObject use both lists without a null test once the type is found to
  // be supported.
  switch (OType) {
  case kxoJob:
    return &VC->Jobs;
  case kxoNode:
    return &VC->Nodes;
  case kxoRsv:
    return &VC->Rsvs;
  case kxoxVM:
    return &VC->VMs;
  case kxoxVC:
    return &VC->VCs;
  default:
    return nullptr;
  }
}

// The list of containers holding O, and O's key in member lists; null for other types.
static kln_t **__KVCBackLinks(void *O, KXMLOTypeEnum OType, const char **Name)
{
  switch (OType) {
  case kxoJob:
    *Name = static_cast<kjob_t *>(O)->Name;
    return &static_cast<kjob_t *>(O)->ParentVCs;
  case kxoNode:
    *Name = static_cast<knode_t *>(O)->Name;
    return &static_cast<knode_t *>(O)->ParentVCs;
  case kxoRsv:
    *Name = static_cast<krsv_t *>(O)->Name;
    return &static_cast<krsv_t *>(O)->ParentVCs;
  case kxoxVM:
    *Name = static_cast<kvm_t *>(O)->VMID;
    // Machines are keyed by their id, the other types by their name.
    return &static_cast<kvm_t *>(O)->ParentVCs;
  case kxoxVC:
    *Name = static_cast<kvc_t *>(O)->Name;
    return &static_cast<kvc_t *>(O)->ParentVCs;
  default:
    return nullptr;
  }
}

// Finds the object Name of OType (jobs by extended search, machines by id).
static void *__KVCFindObject(const char *Name, KXMLOTypeEnum OType)
{
  if (Name == nullptr || Name[0] == '\0')
    return nullptr;
  switch (OType) {
  case kxoJob: {
    kjob_t *J = nullptr;
    // The extended search may accept something other than the job's own name. This does no harm to
    // the lists, since KVCAddObject takes the member key from the object it is given.
    return (KJobFind(Name, &J, kjsmExtended) == SUCCESS) ? J : nullptr;
  }
  case kxoNode: {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  }
  case kxoRsv: {
    krsv_t *R = nullptr;
    return (KRsvFind(Name, &R) == SUCCESS) ? R : nullptr;
  }
  case kxoxVM: {
    kvm_t *V = nullptr;
    return (KVMFind(Name, &V) == SUCCESS) ? V : nullptr;
  }
  case kxoxVC: {
    kvc_t *C = nullptr;
    return (KVCFind(Name, &C) == SUCCESS) ? C : nullptr;
  }
  default:
    return nullptr;
  }
}

// Exports a cache copy of VC unless copies are held back; a delete request always goes out.
// Set while KVCFreeAll runs: the server is ending, so no copy (a delete request least of all)
// may reach the cache, which keeps its copies to the end.
static bool __KVCFreeingAll = false;

kbool_t KVCIsFreeingAll() { return __KVCFreeingAll ? TRUE : FALSE; }

static void __KVCExport(kvc_t *VC)
{
  // KVCRemove holds copies back while it takes members out one by one, then sets the delete bit so
  // that the final export still gets through.
  if (bmisset(&VC->IFlags, kvcifDontTransition) && !bmisset(&VC->IFlags, kvcifDeleteTransition))
    return;
  KVCTransition(VC);
}

// A system job that is starting or running may be cancelled only when it tracks a machine.
static bool __KVCJobCanBeCancelled(const kjob_t *J)
{
  if (J->System == nullptr)
    return true;
  if (J->State != kjsStarting && J->State != kjsRunning)
    return true;
  // Other system jobs can be cancelled only before they start.
  return J->System->JobType == ksjtVMTracking;
}

// Takes VC out of KVC and onto the harvest list; the next harvest frees it.
static void __KVCQueueHarvest(kvc_t *VC)
{
  // The container is not freed here because callers still read it after the removal that emptied
  // it. The harvest bit set below keeps it from being queued a second time.
  KUHTRemove(&KVC, VC->Name, nullptr);
  KULLAdd(&KVCToHarvest, VC->Name, VC, nullptr, nullptr);
  bmset(&VC->IFlags, kvcifHarvest);
  bmset(&VC->IFlags, kvcifDeleteTransition);
  KVCTransition(VC);
}

// Frees the containers directly instead of through KVCRemove, so this path neither cancels member
// jobs nor requests a delete copy.
void KVCReset()
{
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS) {
    kvc_t *VC = static_cast<kvc_t *>(O);
    KVCFree(&VC);
  }
  KUHTFree(&KVC, FALSE, nullptr);
  while (KVCToHarvest != nullptr && KVCToHarvest->Name != nullptr) {
    kvc_t *VC = static_cast<kvc_t *>(KVCToHarvest->Ptr);
    if (VC == nullptr) {
      // An entry without a container has to be removed by name, as there is nothing for KVCFree to
      // unlink and the loop would not advance.
      KULLRemove(&KVCToHarvest, KVCToHarvest->Name, nullptr);
      continue;
    }
    // This also takes the entry off the list, which moves the loop on to the next one.
    KVCFree(&VC);
  }
  KULLFree(&KVCToHarvest, nullptr);
}

// Looks only in the live table. VCP may be null when just the existence of a name matters;
// otherwise it is null after a failure.
int KVCFind(const char *Name, kvc_t **VCP)
{
  if (VCP != nullptr)
    *VCP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  void *O = nullptr;
  if (KUHTGet(&KVC, Name, &O, nullptr) == FAILURE || O == nullptr)
    return FAILURE;
  if (VCP != nullptr)
    *VCP = static_cast<kvc_t *>(O);
  return SUCCESS;
}

// Counts on until a name is free: from 6 it tries "vc7", then "vc8" if that one is taken. Name
// must have room for KMAX_NAME characters.
int __KVCGenerateName(char *Name)
{
  if (Name == nullptr)
    return FAILURE;
  do {
    // Counted with saturation: the counter is not saved, so it never comes near the bound
    // in practice, but a wrap would loop over negative names.
    if (KSched.VCIDCounter < 2147483647)
      KSched.VCIDCounter++;
    snprintf(Name, KMAX_NAME, "vc%d", KSched.VCIDCounter);
  } while (KVCFind(Name, nullptr) == SUCCESS);
  return SUCCESS;
}

int KVCAllocate(kvc_t **VCP, const char *Description, const char *Name)
{
  if (VCP == nullptr)
    return FAILURE;
  *VCP = nullptr;
  // The name is cut to its stored length before the duplicate check, so two long names that differ
  // only past the cut count as the same one.
  char VCName[KMAX_NAME];
  if (Name != nullptr && Name[0] != '\0')
    KUStrCpy(VCName, Name, sizeof(VCName));
  else
    __KVCGenerateName(VCName);
  if (KVCFind(VCName, nullptr) == SUCCESS) {
    // One container per name: a second one would hide the first from every lookup.
    KLOG(3, fSTRUCT, klWARNING, "VC '%s' already exists\n", VCName);
    return FAILURE;
  }
  kvc_t *VC = new kvc_t{};
  KUStrCpy(VC->Name, VCName, sizeof(VC->Name));
  KLOG(5, fSTRUCT, klINFO, "assigning VC name '%s'\n", VC->Name);
  // Nothing else is attached to the container yet, so a plain delete is enough here.
  if (KUHTAdd(&KVC, VC->Name, VC, nullptr, nullptr) == FAILURE) {
    delete VC;
    return FAILURE;
  }
  const char *D = (Description != nullptr && Description[0] != '\0') ? Description : VC->Name;
  // The attribute setter takes a pointer to writable data, so it gets a copy and not the caller's
  // constant text. Without a description the container's name is used.
  std::string DText = D;
  KVCSetAttr(VC, kvcaDescription, reinterpret_cast<void **>(DText.data()), kdfString, kSet);
  VC->CreateTime = KSched.Time;
  *VCP = VC;
  return SUCCESS;
}

// Frees the container and what it owns, but not the member objects, and it does not clear their
// links back. KVCRemove unlinks those first. The caller's pointer becomes null, which callers use
// to tell that the container is gone.
int KVCFree(kvc_t **VCP)
{
  if (VCP == nullptr || *VCP == nullptr)
    return FAILURE;
  kvc_t *VC = *VCP;
  KULLFree(&VC->Jobs, nullptr);
  KULLFree(&VC->Nodes, nullptr);
  KULLFree(&VC->Rsvs, nullptr);
  KULLFree(&VC->VMs, nullptr);
  KULLFree(&VC->VCs, nullptr);
  KULLFree(&VC->ParentVCs, nullptr);
  KUHTFree(&VC->Variables, TRUE, KUFree);
  KACLFreeList(&VC->ACL);
  if (VC->MB != nullptr)
    KMBFree(&VC->MB, TRUE);
  KVCFreeThrottlePolicies(VC);
  KUDynamicAttrFree(&VC->DynAttrs);
  if (VC->T != nullptr) {
    KTListDirClearObject(VC->T, TRUE);
    KTListDirDestroy(&VC->T);
  }
  void *O = nullptr;
  // The pointer is compared as well as the name: once a container has left for the harvest, a new
  // one may have taken its name, and that one must stay in the table.
  if (KUHTGet(&KVC, VC->Name, &O, nullptr) == SUCCESS && O == VC)
    KUHTRemove(&KVC, VC->Name, nullptr);
  // A container can be on this list while KVCRemove is still working on it: when its last child is
  // removed, KVCRemoveObject may queue it. The walk stops at the match, since that entry is gone
  // after the removal.
  for (kln_t *L = KVCToHarvest; L != nullptr; L = L->Next) {
    if (L->Ptr == VC && L->Name != nullptr) {
      KULLRemove(&KVCToHarvest, L->Name, nullptr);
      break;
    }
  }
  delete VC;
  *VCP = nullptr;
  return SUCCESS;
}

int KVCFreeAll()
{
  __KVCFreeingAll = true;
  for (;;) {
    // The iterator is set up anew for each container, because a removal changes the table and may
    // also take out nested containers or queue parents for harvest.
    khashiter_t It;
    KUHTIterInit(&It);
    void *O = nullptr;
    if (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == FAILURE || O == nullptr)
      break;
    kvc_t *VC = static_cast<kvc_t *>(O);
    // Members are only unlinked, not cancelled, unless the container itself is flagged to destroy
    // its objects.
    KVCRemove(&VC, FALSE, FALSE, nullptr);
    if (VC != nullptr)
      KVCFree(&VC); // removal refused (already running): still leave nothing behind
  }
  // Containers already out of the table and waiting for the harvest go too.
  while (KVCToHarvest != nullptr && KVCToHarvest->Name != nullptr) {
    kvc_t *VC = static_cast<kvc_t *>(KVCToHarvest->Ptr);
    if (VC == nullptr) {
      KULLRemove(&KVCToHarvest, KVCToHarvest->Name, nullptr);
      continue;
    }
    KVCRemove(&VC, FALSE, FALSE, nullptr);
    if (VC != nullptr)
      KVCFree(&VC);
  }
  KULLFree(&KVCToHarvest, nullptr);
  KUHTFree(&KVC, FALSE, nullptr);
  // Cleared only after both the table and the harvest list have been emptied.
  __KVCFreeingAll = false;
  return SUCCESS;
}

// Nested containers count by their content, so a container that holds only empty containers is
// empty itself. The recursion ends because KVCAddObject refuses to close a loop.
kbool_t KVCIsEmpty(const kvc_t *VC)
{
  if (VC == nullptr)
    return TRUE;
  if (VC->Jobs != nullptr && VC->Jobs->Name != nullptr)
    return FALSE;
  if (VC->Nodes != nullptr && VC->Nodes->Name != nullptr)
    return FALSE;
  if (VC->Rsvs != nullptr && VC->Rsvs->Name != nullptr)
    return FALSE;
  if (VC->VMs != nullptr && VC->VMs->Name != nullptr)
    return FALSE;
  for (const kln_t *L = VC->VCs; L != nullptr; L = L->Next)
    if (KVCIsEmpty(static_cast<const kvc_t *>(L->Ptr)) == FALSE)
      return FALSE;
  return TRUE;
}

// The gate in front of the list lookups: a type that passes here must have both a member list and
// a parent list.
kbool_t KVCIsSupportedOType(KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoJob:
  case kxoNode:
  case kxoRsv:
  case kxoxVM:
  case kxoxVC:
    return TRUE;
  default:
    return FALSE;
  }
}

kbool_t KVCHasObject(const kvc_t *VC, const char *Name, KXMLOTypeEnum OType)
{
  if (VC == nullptr || Name == nullptr)
    return FALSE;
  // The cast is needed because the lookup returns a changeable list address; the list is only read
  // here.
  kln_t **L = __KVCMemberList(const_cast<kvc_t *>(VC), OType);
  if (L == nullptr)
    return FALSE;
  return (KULLCheckCS(*L, Name, nullptr) == SUCCESS) ? TRUE : FALSE;
}

// Links the object on both sides, using the object's own name or id as the member key. Jobs are
// linked without the presence test the other types get, and also receive the container in their
// credential's access list, which KVCRemoveObject takes out again.
int KVCAddObject(kvc_t *VC, void *O, KXMLOTypeEnum OType)
{
  if (VC == nullptr || O == nullptr || KVCIsSupportedOType(OType) == FALSE)
    return FAILURE;
  const char *OName = nullptr;
  kln_t **Back = __KVCBackLinks(O, OType, &OName);
  kln_t **Members = __KVCMemberList(VC, OType);
  if (OName == nullptr || OName[0] == '\0')
    return FAILURE;
  switch (OType) {
  case kxoJob: {
    kjob_t *J = static_cast<kjob_t *>(O);
    KULLAdd(Back, VC->Name, VC, nullptr, nullptr);
    KULLAdd(Members, OName, J, nullptr, nullptr);
    // Lets a reservation whose access list names the container take the job.
    KACLSet(&J->Credential.CL, kaVC, VC->Name, kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
    break;
  }
  case kxoxVC: {
    kvc_t *Child = static_cast<kvc_t *>(O);
    // Refuses a container as its own member or as a member of something below it. If A holds B,
    // adding A to B finds A among the parents of B and fails. Without this, the recursive walks
    // over parents and children would not end.
    if (Child == VC || strcmp(Child->Name, VC->Name) == 0 || KVCIsInVCChain(Child, VC) == TRUE) {
      KLOGEVENT(KWM_VC_ALREADY_ADDED, Child->Name, VC->Name);
      return FAILURE;
    }
    if (KVCHasObject(VC, OName, OType) == FALSE) {
      KULLAdd(Back, VC->Name, VC, nullptr, nullptr);
      KULLAdd(Members, OName, Child, nullptr, nullptr);
      // The child's list of parents has changed too, so both containers are exported.
      __KVCExport(Child);
    }
    break;
  }
  default:
    if (KVCHasObject(VC, OName, OType) == FALSE) {
      KULLAdd(Back, VC->Name, VC, nullptr, nullptr);
      KULLAdd(Members, OName, O, nullptr, nullptr);
    }
    break;
  }
  KLOG(7, fSTRUCT, klDEBUG, "added %s '%s' to VC '%s'\n", KXO[OType], OName, VC->Name);
  __KVCExport(VC);
  return SUCCESS;
}

int KVCAddObjectByName(kvc_t *VC, const char *Name, KXMLOTypeEnum OType, const kgcred_t *U)
{
  if (VC == nullptr || KVCIsSupportedOType(OType) == FALSE)
    return FAILURE;
  void *O = __KVCFindObject(Name, OType);
  if (O == nullptr)
    return FAILURE;
  // Without a requestor no access check is made; full administrators pass it, and others need
  // access to the object itself.
  if (U != nullptr && KVCCredIsFullAdmin(U) == FALSE && KVCUserHasAccessToObject(U, O, OType) == FALSE)
    return FAILURE;
  return KVCAddObject(VC, O, OType);
}

// Adding a child that is already there succeeds and changes nothing. EMsg must hold KMAX_LINE
// characters and is written only on failure.
int KVCAddToVC(kvc_t *Child, kvc_t *Parent, char *EMsg)
{
  if (Child == nullptr || Parent == nullptr || EMsg == nullptr)
    return FAILURE;
  // Checked on both sides, since a container that is being removed must not gain members or a new
  // parent.
  if (bmisset(&Parent->Flags, kvcfDeleting) || bmisset(&Child->Flags, kvcfDeleting)) {
    snprintf(EMsg, KMAX_LINE, "ERROR:  cannot add objects to a VC that is being deleted\n");
    return FAILURE;
  }
  if (KVCHasObject(Parent, Child->Name, kxoxVC) == TRUE)
    return SUCCESS;
  if (KVCAddObject(Parent, Child, kxoxVC) == FAILURE) {
    snprintf(EMsg, KMAX_LINE, "ERROR:  failed to add %s to vc '%s'\n", Child->Name, Parent->Name);
    return FAILURE;
  }
  return SUCCESS;
}

// Undoes KVCAddObject on both sides and then either queues the emptied container or exports it.
// The container is still allocated on return even when it was queued, because only the harvest
// frees it.
int KVCRemoveObject(kvc_t *VC, void *O, KXMLOTypeEnum OType)
{
  if (VC == nullptr || O == nullptr || KVCIsSupportedOType(OType) == FALSE)
    return FAILURE;
  const char *OName = nullptr;
  kln_t **Back = __KVCBackLinks(O, OType, &OName);
  kln_t **Members = __KVCMemberList(VC, OType);
  KULLRemove(Back, VC->Name, nullptr);
  if (OName != nullptr && OName[0] != '\0')
    KULLRemove(Members, OName, nullptr);
  if (OType == kxoJob)
    KACLRemove(&static_cast<kjob_t *>(O)->Credential.CL, kaVC, VC->Name);
  KLOG(7, fSTRUCT, klDEBUG, "removed %s '%s' from VC '%s'\n", KXO[OType],
       (OName != nullptr) ? OName : "", VC->Name);
  // Applies when the last member leaves a container flagged to go when empty, but not during
  // shutdown, where it stays in the table, and not if it is already queued.
  if (bmisset(&VC->Flags, kvcfDestroyWhenEmpty) && KSched.Shutdown != TRUE &&
      !bmisset(&VC->IFlags, kvcifHarvest) && KVCIsEmpty(VC) == TRUE) {
    __KVCQueueHarvest(VC);
  } else if (!bmisset(&VC->IFlags, kvcifHarvest)) {
    __KVCExport(VC);
  }
  return SUCCESS;
}

int KVCRemoveObjectByName(kvc_t *VC, const char *Name, KXMLOTypeEnum OType)
{
  if (VC == nullptr || KVCIsSupportedOType(OType) == FALSE)
    return FAILURE;
  void *O = __KVCFindObject(Name, OType);
  if (O == nullptr)
    return FAILURE;
  return KVCRemoveObject(VC, O, OType);
}

// Takes the object out of its containers, as needed before the object is freed. It returns TRUE or
// FALSE, not SUCCESS or FAILURE.
int KVCRemoveObjectParentVCs(void *O, KXMLOTypeEnum OType)
{
  if (O == nullptr || KVCIsSupportedOType(OType) == FALSE)
    return FALSE;
  const char *OName = nullptr;
  kln_t **Back = __KVCBackLinks(O, OType, &OName);
  // Each removal unlinks the head entry, so the walk always restarts at the head.
  while (*Back != nullptr && (*Back)->Name != nullptr) {
    kvc_t *VC = static_cast<kvc_t *>((*Back)->Ptr);
    if (VC == nullptr) {
      KULLRemove(Back, (*Back)->Name, nullptr);
      continue;
    }
    KVCRemoveObject(VC, O, OType);
    // Reading the flags is possible even if the removal emptied the container, as it is then
    // queued and not yet freed.
    if (!bmisset(&VC->IFlags, kvcifHarvest))
      __KVCExport(VC);
  }
  KULLFree(Back, nullptr);
  return TRUE;
}

// Unlinks J from VC without the emptiness check: the container is being removed.
static void __KVCUnlinkJob(kvc_t *VC, kjob_t *J)
{
  KULLRemove(&J->ParentVCs, VC->Name, nullptr);
  KULLRemove(&VC->Jobs, J->Name, nullptr);
  KACLRemove(&J->Credential.CL, kaVC, VC->Name);
}

// Unlinks O (not a job) from VC on both sides.
static void __KVCUnlink(kvc_t *VC, void *O, KXMLOTypeEnum OType, const char *Key)
{
  const char *OName = nullptr;
  kln_t **Back = __KVCBackLinks(O, OType, &OName);
  if (Back != nullptr)
    KULLRemove(Back, VC->Name, nullptr);
  // The member entry is removed under the key it was found with, not under the name the object has
  // now.
  KULLRemove(__KVCMemberList(VC, OType), Key, nullptr);
}

// The names of a member list, copied: removals below change the list being walked.
static std::vector<std::string> __KVCNames(const kln_t *L)
{
  std::vector<std::string> Names;
  for (; L != nullptr; L = L->Next)
    if (L->Name != nullptr)
      Names.emplace_back(L->Name);
  return Names;
}

static void *__KVCMember(kln_t *L, const std::string &Name)
{
  // Gives null for a name that has gone since the names were copied, for example because an
  // earlier cancel removed it.
  kln_t *E = nullptr;
  if (KULLCheckCS(L, Name.c_str(), &E) == SUCCESS && E != nullptr)
    return E->Ptr;
  return nullptr;
}

// Without waiting, members are unlinked, the container is freed and the caller's pointer becomes
// null. With waiting, cancelled jobs stay linked until they end, and a container that is not empty
// yet is left in place. SUCCESS therefore does not mean that the container is gone; the pointer
// tells.
int KVCRemove(kvc_t **VCP, kbool_t RemoveSubObjects, kbool_t WaitForEmpty, const char *Requester)
{
  if (VCP == nullptr)
    return FAILURE;
  if (*VCP == nullptr)
    return SUCCESS;
  kvc_t *VC = *VCP;
  const bool Wait = (WaitForEmpty == TRUE);
  // Read before the flag is set below, so a later pass over the same container can tell that its
  // objects were already dealt with.
  const bool WasDeleting = bmisset(&VC->Flags, kvcfDeleting);
  if (Wait && WasDeleting)
    return SUCCESS;
  if (Wait)
    bmset(&VC->Flags, kvcfDestroyWhenEmpty);
  // Cancelling a job can lead back here for the same container. The inner call then returns at
  // once and leaves the work to the outer one.
  if (bmisset(&VC->IFlags, kvcifRemoved))
    return SUCCESS;
  // Either the container's flag or the caller can ask for the objects to go. Shutdown overrides
  // both, and so does an earlier pass, so that jobs are not cancelled twice.
  const bool DeleteObjects = (bmisset(&VC->Flags, kvcfDestroyObjects) || RemoveSubObjects == TRUE) &&
                             KSched.Shutdown != TRUE && !WasDeleting;
  char Msg[KMAX_LINE] = "";
  if (DeleteObjects)
    snprintf(Msg, sizeof(Msg), "Removed by VC '%s'", VC->Name);
  bmset(&VC->Flags, kvcfDeleting);
  bmset(&VC->IFlags, kvcifRemoved);
  // Holds back the copies that the single member removals would otherwise send out.
  bmset(&VC->IFlags, kvcifDontTransition);

  for (const std::string &Name : __KVCNames(VC->Jobs)) {
    kjob_t *J = static_cast<kjob_t *>(__KVCMember(VC->Jobs, Name));
    if (J == nullptr || KJobPtrIsValid(J) == FALSE)
      continue;
    if (!Wait) {
      if (DeleteObjects && __KVCJobCanBeCancelled(J))
        KJobCancelWithAuth(Requester, J, Msg, FALSE, nullptr, nullptr);
      // N.B. the cancel may already have destroyed J and with it its link.
      if (KJobPtrIsValid(J) == TRUE && __KVCMember(VC->Jobs, Name) == J)
        __KVCUnlinkJob(VC, J);
      else
        KULLRemove(&VC->Jobs, Name.c_str(), nullptr);
      continue;
    }
    if (J->TemplateExtensions != nullptr && J->TemplateExtensions->TJobAction != ktjatNONE)
      continue; // made by a template action: it leaves on its own
    // Jobs that are to survive have no reason to delay the removal, so they are unlinked even when
    // waiting.
    if (!DeleteObjects) {
      __KVCUnlinkJob(VC, J);
    } else if (__KVCJobCanBeCancelled(J)) {
      // Passes the mark for a cancel by the user on to the job before it is cancelled, but only in
      // the states listed here.
      if (bmisset(&VC->IFlags, kvcifUserCanceled) &&
          (J->State == kjsNONE || J->State == kjsIdle || J->State == kjsStarting ||
           J->State == kjsRunning || J->State == kjsHold || J->State == kjsNotQueued))
        bmset(&J->IFlags, kjifUserCanceled);
      KJobCancelWithAuth(Requester, J, Msg, FALSE, nullptr, nullptr);
    }
  }
  for (const std::string &Name : __KVCNames(VC->Nodes)) {
    void *N = __KVCMember(VC->Nodes, Name);
    if (N != nullptr)
      __KVCUnlink(VC, N, kxoNode, Name.c_str());
  }
  for (const std::string &Name : __KVCNames(VC->Rsvs)) {
    krsv_t *R = static_cast<krsv_t *>(__KVCMember(VC->Rsvs, Name));
    if (R == nullptr)
      continue;
    // Unlinked first, because the reservation's own parent list is needed for this and the
    // reservation may be gone after KRsvDestroy.
    __KVCUnlink(VC, R, kxoRsv, Name.c_str());
    if (DeleteObjects)
      KRsvDestroy(&R, TRUE);
  }
  for (const std::string &Name : __KVCNames(VC->VMs)) {
    kvm_t *V = static_cast<kvm_t *>(__KVCMember(VC->VMs, Name));
    if (V == nullptr)
      continue;
    // A machine holds up a waiting removal only if a tracking job is being cancelled for it; in
    // the other cases it is unlinked right away.
    if (!Wait) {
      __KVCUnlink(VC, V, kxoxVM, Name.c_str());
      if (DeleteObjects && V->TrackingJ != nullptr)
        KJobCancelWithAuth(Requester, V->TrackingJ, Msg, FALSE, nullptr, nullptr);
    } else if (DeleteObjects && V->TrackingJ != nullptr) {
      KJobCancelWithAuth(Requester, V->TrackingJ, Msg, FALSE, nullptr, nullptr);
    } else {
      __KVCUnlink(VC, V, kxoxVM, Name.c_str());
    }
  }
  for (const std::string &Name : __KVCNames(VC->VCs)) {
    kvc_t *Sub = static_cast<kvc_t *>(__KVCMember(VC->VCs, Name));
    if (Sub == nullptr) {
      KULLRemove(&VC->VCs, Name.c_str(), nullptr);
      continue;
    }
    // Set before the recursion, so that jobs in nested containers get the mark as well.
    if (bmisset(&VC->IFlags, kvcifUserCanceled))
      bmset(&Sub->IFlags, kvcifUserCanceled);
    // A child that can go takes itself out of this container's member list; a child that has to
    // wait stays in it and keeps this container from being empty.
    KVCRemove(&Sub, DeleteObjects ? TRUE : FALSE, WaitForEmpty, Requester);
  }

  if (Wait && KVCIsEmpty(VC) == FALSE) {
    // Lets a later pass through the check at the top, while the deleting flag stays set. When the
    // last member leaves, KVCRemoveObject queues the container, and the harvest calls this method
    // again without waiting: nothing is cancelled a second time and the container is freed.
    bmunset(&VC->IFlags, kvcifRemoved);
    bmunset(&VC->IFlags, kvcifDontTransition);
    __KVCExport(VC);
    return SUCCESS;
  }
  // The parents must drop their links before the memory goes. This can empty a parent and queue it
  // for the harvest in turn.
  if (VC->ParentVCs != nullptr)
    KVCRemoveObjectParentVCs(VC, kxoxVC);
  // At shutdown no delete copy is requested here, so this removal leaves the cached copy alone.
  if (KSched.Shutdown != TRUE) {
    bmset(&VC->IFlags, kvcifDeleteTransition);
    __KVCExport(VC);
  }
  KVCFree(VCP);
  return SUCCESS;
}

// Tells whether Child is already somewhere above Parent, by going up through all its containers.
// Parent itself is not compared, so KVCAddObject tests that case separately.
kbool_t KVCIsInVCChain(const kvc_t *Child, const kvc_t *Parent)
{
  if (Child == nullptr || Parent == nullptr)
    return FALSE;
  for (const kln_t *L = Parent->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *P = static_cast<const kvc_t *>(L->Ptr);
    if (P == nullptr)
      continue;
    if (P == Child || strcmp(P->Name, Child->Name) == 0)
      return TRUE;
    if (KVCIsInVCChain(Child, P) == TRUE)
      return TRUE;
  }
  return FALSE;
}

int KVCHarvestVCs()
{
  KLOG(7, fSTRUCT, klDEBUG, "Checking for VCs to harvest\n");
  // The loop runs until the list is empty and not over a fixed set, so a parent that is emptied by
  // removing its child is harvested in the same pass.
  while (KVCToHarvest != nullptr && KVCToHarvest->Name != nullptr) {
    char Name[KMAX_NAME];
    // The name is copied because a successful removal frees both the list entry and the container
    // that hold it.
    KUStrCpy(Name, KVCToHarvest->Name, sizeof(Name));
    kvc_t *VC = static_cast<kvc_t *>(KVCToHarvest->Ptr);
    // Success is known by the pointer being null, since KVCRemove also returns SUCCESS when it
    // left the container alone. The entry is then dropped by hand, or the loop would meet it
    // again.
    if (VC == nullptr || KVCRemove(&VC, FALSE, FALSE, nullptr) == FAILURE || VC != nullptr) {
      KLOGEVENT(KWM_VC_REMOVAL_FAILURE, Name);
      KULLRemove(&KVCToHarvest, Name, nullptr);
    }
  }
  KULLFree(&KVCToHarvest, nullptr);
  return SUCCESS;
}

// One held container anywhere above is enough: a container that is not held itself still reports a
// hold if its parent's parent has one.
kbool_t KVCIsContainerHold(const kvc_t *VC)
{
  if (VC == nullptr)
    return FALSE;
  if (bmisset(&VC->Flags, kvcfHoldJobs))
    return TRUE;
  for (const kln_t *L = VC->ParentVCs; L != nullptr; L = L->Next)
    if (KVCIsContainerHold(static_cast<const kvc_t *>(L->Ptr)) == TRUE)
      return TRUE;
  return FALSE;
}

// Looks only at the containers that hold the job directly and takes the first with the workflow
// flag. Finding none is also SUCCESS, so callers must test the returned pointer.
int KVCGetJobWorkflow(const kjob_t *J, kvc_t **VCP)
{
  if (J == nullptr || VCP == nullptr)
    return FAILURE;
  *VCP = nullptr;
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow)) {
      *VCP = VC;
      break;
    }
  }
  return SUCCESS;
}

int KVCExecuteAction(kvc_t *VC, KVCExecuteEnum Action, std::string *Msg, KFormatModeEnum Format)
{
  if (VC == nullptr)
    return FAILURE;
  std::string Text;
  int RC = FAILURE;
  char Buf[KMAX_LINE];
  switch (Action) {
  case kvceClearMB:
    RC = SUCCESS;
    // Having no messages counts as cleared, and nothing is exported in that case.
    if (VC->MB != nullptr) {
      RC = KMBFree(&VC->MB, TRUE);
      __KVCExport(VC);
    }
    snprintf(Buf, sizeof(Buf),
             (RC == SUCCESS) ? "Successfully cleared messages on VC '%s'"
                             : "Failed to clear messages on VC '%s'",
             VC->Name);
    Text = Buf;
    break;
  case kvceScheduleVCJobs: {
    long Start = 0;
    // A start time of 0 is treated as no time found. The action then stays a failure, and Text
    // keeps whatever the scheduling call put there.
    if (KVCGetGuaranteedStartTime(VC, &Start, &Text) == SUCCESS && Start != 0) {
      if (Format == kfmXML) {
        // XML callers get the bare number, others a sentence with a readable time.
        snprintf(Buf, sizeof(Buf), "%ld", Start);
      } else {
        time_t T = static_cast<time_t>(Start);
        char CT[64] = "";
        ctime_r(&T, CT);
        // Cuts off the year and the newline: "Thu Jan  1 00:00:00 1970" becomes "Thu Jan  1
        // 00:00:00", which is 19 characters.
        CT[19] = '\0';
        snprintf(Buf, sizeof(Buf), "Successfully scheduled VC '%s' for '%s'", VC->Name, CT);
      }
      Text = Buf;
      RC = SUCCESS;
    }
    break;
  }
  default:
    Text = "Invalid arguments";
    break;
  }
  if (Msg != nullptr)
    *Msg = Text;
  return RC;
}

// Resets the chosen usage counters of containers that have throttle policies. The three switches
// are independent, and the policy limits themselves are not the target here.
int KVCStatClearUsage(kbool_t Active, kbool_t Idle, kbool_t CredTotal)
{
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS) {
    void *P = nullptr;
    if (O == nullptr ||
        KVCGetDynamicAttr(static_cast<kvc_t *>(O), kvcaThrottlePolicies, &P, kdfOther) == FAILURE ||
        P == nullptr)
      continue;
    kcredl_t *L = static_cast<kcredl_t *>(P);
    if (Active == TRUE)
      KPUClearUsage(&L->ActivePolicy);
    // The idle policy is a separate object that may not exist, unlike the active one, which is
    // part of the structure.
    if (Idle == TRUE && L->IdlePolicy != nullptr)
      KPUClearUsage(L->IdlePolicy);
    if (CredTotal == TRUE)
      memset(L->TotalJobs, 0, sizeof(L->TotalJobs));
  }
  return SUCCESS;
}
