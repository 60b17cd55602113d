// Virtual machines: the record, the live, completed, alias and requested-id tables, and the
// life-cycle operations the drivers, the job code and the checkpoint call. Records are owned
// by the live table KSched.VMTable or the completed table KSched.VMCompletedTable; node VM
// lists and tracking jobs borrow them. Main thread only: pool threads read the copies in the
// object cache (KVMTransition).
#pragma once

#include "kuvo-node.h"

struct kvm_t;
struct kxml_t;

// Finds the VM Id (or alias) or creates and registers it: live table, CRes.Procs 1,
// kvmfCanMigrate. *VP borrowed. FAILURE (*VP null) for a null id or when it cannot be added.
int KVMAdd(const char *Id, kvm_t **VP);
// Writes a fresh id "vm<n>" (no live, alias, completed or requested id) into VMID (64 bytes).
int KVMGetUniqueID(char *VMID);
// The live VM of id Id, else the live VM of alias Id. *VP (may be null) cleared first.
int KVMFind(const char *Id, kvm_t **VP);
// The completed VM of id Id. *VP (may be null) cleared first.
int KVMFindCompleted(const char *Id, kvm_t **VP);
// Moves V to node N's VM list (null: no node). On FAILURE V stays on its old node.
int KVMSetParent(kvm_t *V, knode_t *N);
// State from the states V's real resource managers report: Idle, Down or Unknown.
int KVMPostUpdate(kvm_t *V);
// Sets the state (StateText, when given, wins; looked up ignoring case). FAILURE for an
// unknown text. Fires modify triggers only when the state changes.
int KVMSetState(kvm_t *V, KNodeStateEnum State, const char *StateText);
// After a report: first-seen time, the time-to-live warning (once per crossing), the OS of
// the tracking job.
int KVMUpdate(kvm_t *V);
// Adds R to V's reporting managers (at most KMAX_RM). FAILURE when full.
int KVMAddRM(kvm_t *V, krm_t *R);
// Records generic event GEvent on V and processes it unless it is inside its re-arm time.
int KVMAddGEvent(kvm_t *V, const char *GEvent, int Severity, const char *Msg);
// Removes and frees every generic event of V.
int KVMClearGEvents(kvm_t *V);
// Restores a VM from its checkpoint line ("VM"/"CVM" id time <vm .../>). V non-null:
// restore the VM of that id if one is known; null: find or create it.
int KVMLoadCP(kvm_t *V, const char *Line);
// Adds the element's "id" to V's action list.
int KVMActionFromXML(kvm_t *V, const kxml_t *E);
// Replaces V's variables from a "Variables" element.
int KVMVarsFromXML(kvm_t *V, const kxml_t *E);
// Moves V to the completed table, detaching node, aliases, containers and tracking job.
int KVMComplete(kvm_t *V);
// Moves a completed V back to the live table.
int KVMUncomplete(kvm_t *V);
// Releases everything V holds and frees it; *VP becomes null. EMsg (may be null) emptied.
int KVMDestroy(kvm_t **VP, char *EMsg);
// Destroys every VM of list L (a node's VMList).
int KVMListDestroy(kln_t *L);
// Destroys every VM of table T and frees the table.
int KVMHashFree(khash_t *T);
// Runs V's destructor and frees it; *VP becomes null.
int KVMFree(kvm_t **VP);
// TRUE when removal of V may be requested; EMsg (may be null, 1024 bytes) says why not.
kbool_t KVMCanRemove(const kvm_t *V, char *EMsg);
// Asks the provisioning (or the parent node's) manager to destroy V. OpID (may be null) is
// the operation's job. FAILURE with EMsg when refused.
int KVMRemove(kvm_t *V, const char *OpID, char *EMsg);
// TRUE when kvmfDestroyPending, kvmfDestroyed or kvmfDeleted is set.
kbool_t KVMIsDestroyed(const kvm_t *V);
// TRUE when N's VMList has an entry with a VM attached.
bool KNodeHasVMs(const knode_t *N);

// Destroys every live and completed VM and frees both tables (shut-down).
void KVMFreeTables();
// Empties the VM tables, the alias and requested-id tables and the id counter (tests).
void KVMReset();
// Registers the functions above with the lower libraries (include/KVMDir.h). Start-up.
void KVMRegister();
