// The virtual-machine library's functions as the lower libraries reach them (include/KVMDir.h).
//
// KVMDirAddGEvent keeps KGEventObjItems counting the generic events on machines, so the
// per-iteration expiry skips the node walk when there are none.
#include "KVMDir.h"

#include <cstdio>

#include "KGEvent.h"
#include "KUHash.h"
#include "KULL.h"
#include "kuvo-global.h"

// Works like a switchboard: each KVMDir function below first tries its own slot here and otherwise
// answers from the shared records or with a fixed result. Reads take no lock, so the table must be
// set before other threads call in.
static kvmdir_t __VMDir{}; // written at start-up (or by a test) before machines are used

khash_t KVMIDHT;
khash_t KNetworkAliasesHT;

void KVMDirSet(const kvmdir_t *D)
{
  // Copies the whole table, so slots that are null in *D lose any function set earlier, and a null
  // D brings back every fallback.
  __VMDir = (D != nullptr) ? *D : kvmdir_t{};
}

int KVMTableGet(khash_t *T, const char *Id, kvm_t **VP)
{
  // Cleared before any check, so each failure path below leaves the caller with null.
  if (VP != nullptr)
    *VP = nullptr;
  if (Id == nullptr || Id[0] == '\0' || T == nullptr)
    return FAILURE;
  void *O = nullptr;
  // An entry stored with a null object counts as not found, so SUCCESS always comes with a real
  // machine. VP may be null when the caller only asks whether the id exists.
  if (KUHTGet(T, Id, &O, nullptr) == FAILURE || O == nullptr)
    return FAILURE;
  if (VP != nullptr)
    *VP = static_cast<kvm_t *>(O);
  return SUCCESS;
}

int KVMDirFind(const char *Id, kvm_t **VP)
{
  if (__VMDir.Find != nullptr)
    return __VMDir.Find(Id, VP);
  // A null KSched.VMTable is allowed: KVMTableGet reports it as not found.
  return KVMTableGet(KSched.VMTable, Id, VP);
}

int KVMDirFindCompleted(const char *Id, kvm_t **VP)
{
  if (__VMDir.FindCompleted != nullptr)
    return __VMDir.FindCompleted(Id, VP);
  if (VP != nullptr)
    *VP = nullptr;
  return FAILURE;
}

int KVMDirAdd(const char *Id, kvm_t **VP)
{
  if (__VMDir.Add != nullptr)
    return __VMDir.Add(Id, VP);
  // No record is created by the fallback. An id already known to KVMDirFind succeeds, and a new
  // one fails with *VP null when the Find slot is empty too.
  return KVMDirFind(Id, VP);
}

int KVMDirDestroy(kvm_t **VP, char *EMsg)
{
  if (__VMDir.Destroy != nullptr)
    return __VMDir.Destroy(VP, EMsg);
  // Neither *VP nor EMsg is changed here, so the machine stays the caller's and the message buffer
  // must not be read as if it had been filled.
  return FAILURE;
}

int KVMDirComplete(kvm_t *V)
{
  if (__VMDir.Complete != nullptr)
    return __VMDir.Complete(V);
  return FAILURE;
}

int KVMDirLoadCP(kvm_t *V, const char *Line)
{
  if (__VMDir.LoadCP != nullptr)
    return __VMDir.LoadCP(V, Line);
  // The line is accepted without being parsed, and V stays as it was.
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

int KVMDirToXML(const kvm_t *V, kxml_t *E, const KVMAttrEnum *AList)
{
  if (__VMDir.ToXML != nullptr)
    return __VMDir.ToXML(V, E, AList);
  return FAILURE;
}

int KVMDirGetUniqueID(char *VMID)
{
  if (__VMDir.GetUniqueID != nullptr)
    return __VMDir.GetUniqueID(VMID);
  if (VMID != nullptr)
    VMID[0] = '\0';
  return FAILURE;
}

kbool_t KVMDirCanRemove(const kvm_t *V, char *EMsg)
{
  if (__VMDir.CanRemove != nullptr)
    return __VMDir.CanRemove(V, EMsg);
  // EMsg must have room for KMAX_LINE characters, since that is the limit given to snprintf.
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "virtual machines are not supported");
  return FALSE;
}

int KVMDirAddGEvent(kvm_t *V, const char *GEvent, int Severity, const char *Msg)
{
  if (__VMDir.AddGEvent != nullptr)
    return __VMDir.AddGEvent(V, GEvent, Severity, Msg);
  // Without the VM library the event is only kept on the record, not processed.
  if (V == nullptr || GEvent == nullptr || GEvent[0] == '\0')
    return FAILURE;
  // The list is made with the machine's first event, so a null GEventsList means that none was
  // ever kept. It stays on the machine even if the add below fails.
  if (V->GEventsList == nullptr)
    V->GEventsList = new kgevent_list_t{};
  void *O = nullptr;
  // There is one record for each event name. A first "disk" event with severity 1 creates the
  // record and raises the count by 1; a second with severity 3 finds it, changes the severity to 3
  // and leaves the count alone.
  if (KUHTGet(&V->GEventsList->Hash, GEvent, &O, nullptr) == FAILURE || O == nullptr) {
    O = new kgevent_obj_t{};
    static_cast<kgevent_obj_t *>(O)->Name = GEvent;
    // The table takes over the record only when the add succeeds; until then it belongs to this
    // function and has to be deleted here or it would leak.
    if (KUHTAdd(&V->GEventsList->Hash, GEvent, O, nullptr, nullptr) == FAILURE) {
      delete static_cast<kgevent_obj_t *>(O);
      return FAILURE;
    }
    // Counted after the add and only for a new name. Counting earlier would include a record that
    // was then deleted, and counting repeats would push the total above the number of records, so
    // the expiry would walk the nodes for nothing.
    KGEventCountItems(1);
  }
  // New and repeated events meet here, so a repeat overwrites the severity, message and time of
  // the earlier one; no history is kept.
  kgevent_obj_t *E = static_cast<kgevent_obj_t *>(O);
  E->Severity = Severity;
  E->GEventMsg = (Msg != nullptr) ? Msg : "";
  // The stamp is the scheduler's own time, not a fresh clock reading, so events added while
  // KSched.Time stands still share one value.
  E->GEventMTime = KSched.Time;
  return SUCCESS;
}

int KVMDirUpdate(kvm_t *V)
{
  if (__VMDir.Update != nullptr)
    return __VMDir.Update(V);
  return FAILURE;
}

int KVMDirAddRM(kvm_t *V, krm_t *R)
{
  if (__VMDir.AddRM != nullptr)
    return __VMDir.AddRM(V, R);
  return FAILURE;
}

int KVMDirSetParent(kvm_t *V, knode_t *N)
{
  if (__VMDir.SetParent != nullptr)
    return __VMDir.SetParent(V, N);
  return FAILURE;
}

int KVMDirSetAttr(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode)
{
  if (__VMDir.SetAttr != nullptr)
    return __VMDir.SetAttr(V, AIndex, Value, Format, Mode);
  return FAILURE;
}

int KVMDirSetGMetric(kvm_t *V, int GMIndex, const char *Value)
{
  if (__VMDir.SetGMetric != nullptr)
    return __VMDir.SetGMetric(V, GMIndex, Value);
  return FAILURE;
}

bool KVMDirNodeHasVMs(const knode_t *N)
{
  if (__VMDir.NodeHasVMs != nullptr)
    return __VMDir.NodeHasVMs(N);
  if (N == nullptr)
    return false;
  // Iter carries the position from one call to the next and has to start as null. Entries without
  // a payload are passed over, so a list holding only such entries counts as having no machines.
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      return true;
  return false;
}

int KVMDirStringToPNString(const char *VMString, std::string *PNString)
{
  if (__VMDir.StringToPNString != nullptr)
    return __VMDir.StringToPNString(VMString, PNString);
  // Without the library the text is handed back unchanged, with no names translated.
  if (VMString == nullptr || PNString == nullptr)
    return FAILURE;
  *PNString = VMString;
  return SUCCESS;
}

int KVMDirShowState(const knode_t *N, std::string *Buffer)
{
  if (__VMDir.ShowState != nullptr)
    return __VMDir.ShowState(N, Buffer);
  // Success leaves Buffer as it was: the fallback has no state to show.
  return (N != nullptr && Buffer != nullptr) ? SUCCESS : FAILURE;
}
int KVMDirFailuresToXML(const kvm_t *V, const char *Id, kxml_t **EP)
{
  if (__VMDir.FailuresToXML != nullptr)
    return __VMDir.FailuresToXML(V, Id, EP);
  if (EP != nullptr)
    *EP = nullptr;
  return FAILURE;
}

int KVMDirListDestroy(kln_t *L)
{
  if (__VMDir.ListDestroy != nullptr)
    return __VMDir.ListDestroy(L);
  // A null list is a failure, while a list whose entries have no payload succeeds with nothing
  // done.
  if (L == nullptr)
    return FAILURE;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  // Only the link from each machine to its node is cut. The machines and the list entries are not
  // freed here, so whoever holds them still has to release them.
  while (KULLIteratePayload(L, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      static_cast<kvm_t *>(P)->N = nullptr;
  return SUCCESS;
}

// -- migration

kbool_t KVMDirJobIsVMMigrate(const kjob_t *J)
{
  if (__VMDir.JobIsVMMigrate != nullptr)
    return __VMDir.JobIsVMMigrate(J);
  return FALSE;
}

kbool_t KVMDirIsEligibleForMigration(const kvm_t *V, kbool_t IsManual)
{
  if (__VMDir.IsEligibleForMigration != nullptr)
    return __VMDir.IsEligibleForMigration(V, IsManual);
  return FALSE;
}

int KVMDirFindDestinationSingleRun(kvm_t *V, char *EMsg, knode_t **DstN)
{
  if (__VMDir.FindDestinationSingleRun != nullptr)
    return __VMDir.FindDestinationSingleRun(V, EMsg, DstN);
  if (DstN != nullptr)
    *DstN = nullptr;
  // The same text and KMAX_LINE buffer size as in KVMDirCanRemove; KVMDirFindDestination below
  // fails without writing EMsg.
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "virtual machines are not supported");
  return FAILURE;
}

int KVMDirCalculateNodeAndVMLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads)
{
  if (__VMDir.CalculateLoads != nullptr)
    return __VMDir.CalculateLoads(NodeLoads, VMLoads);
  return FAILURE;
}

void KVMDirFreeMigrationUsage(KVMUsageTable *T)
{
  if (__VMDir.FreeUsageTable != nullptr) {
    // The slot returns nothing, so the call needs its own return; falling through would delete the
    // entries a second time.
    __VMDir.FreeUsageTable(T);
    return;
  }
  if (T == nullptr)
    return;
  // The table owns its usage records, so they are deleted before clear(), which would only drop
  // the pointers. The table object itself stays with the caller and can be filled again.
  for (auto &[Name, U] : *T)
    delete U;
  T->clear();
}

int KVMDirAddMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd)
{
  if (__VMDir.AddUsage != nullptr)
    return __VMDir.AddUsage(Dst, ToAdd);
  // Dst keeps its old sums, so a caller must not take them as including ToAdd after a failure.
  return FAILURE;
}

int KVMDirSubtractMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract)
{
  if (__VMDir.SubtractUsage != nullptr)
    return __VMDir.SubtractUsage(Dst, ToSubtract);
  return FAILURE;
}

int KVMDirOvercommitMigrationSetup(kvm_migrate_policy_if_t **MPIF)
{
  if (__VMDir.OvercommitSetup != nullptr)
    return __VMDir.OvercommitSetup(MPIF);
  if (MPIF != nullptr)
    *MPIF = nullptr;
  return FAILURE;
}

int KVMDirFindDestination(kvm_t *V, const kvm_migrate_policy_if_t *Policies,
                          KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                          kln_t *IntendedMigrations, char *EMsg, knode_t **DstN)
{
  if (__VMDir.FindDestination != nullptr)
    return __VMDir.FindDestination(V, Policies, NodeLoads, VMLoads, IntendedMigrations, EMsg,
                                   DstN);
  if (DstN != nullptr)
    *DstN = nullptr;
  return FAILURE;
}

int KVMDirQueueMigrate(kvm_t *V, knode_t *DstNode, KVMMigrationPolicyEnum Type,
                       int *MaxMigrations, kln_t **IntendedMigrations)
{
  if (__VMDir.QueueMigrate != nullptr)
    return __VMDir.QueueMigrate(V, DstNode, Type, MaxMigrations, IntendedMigrations);
  return FAILURE;
}

// Frees one decision of a planned-migration list.
static int __KVMDirFreeDecision(void **P)
{
  // P is the address of the payload pointer, not the payload. Setting it to null keeps a freed
  // decision from being reached again through the list.
  if (P != nullptr) {
    delete static_cast<kvm_migrate_decision_t *>(*P);
    *P = nullptr;
  }
  return SUCCESS;
}

int KVMDirPerformMigrations(kln_t **IntendedMigrations, int *NumberPerformed,
                            const char *MigrationCause)
{
  if (__VMDir.PerformMigrations != nullptr)
    return __VMDir.PerformMigrations(IntendedMigrations, NumberPerformed, MigrationCause);
  // Zero tells the caller that no migration took place, although the call itself succeeds.
  if (NumberPerformed != nullptr)
    *NumberPerformed = 0;
  // The plan is used up even though nothing was performed: the list and its decisions are freed,
  // so the caller must not keep pointers into it. Each payload has to be a kvm_migrate_decision_t
  // made with new.
  if (IntendedMigrations != nullptr)
    KULLFree(IntendedMigrations, __KVMDirFreeDecision);
  return SUCCESS;
}

int KVMDirPlanMigrations(KVMMigrationPolicyEnum Type, kbool_t IsManual,
                         kln_t **IntendedMigrations)
{
  if (__VMDir.PlanMigrations != nullptr)
    return __VMDir.PlanMigrations(Type, IsManual, IntendedMigrations);
  // An empty plan is no failure. The list is not touched, so it must already be null or valid
  // before it goes on to KVMDirPerformMigrations.
  return SUCCESS;
}

int KVMDirCalculateMaxMigrations(kbool_t IsManual)
{
  if (__VMDir.MaxMigrations != nullptr)
    return __VMDir.MaxMigrations(IsManual);
  return -1;
}

int KVMDirSetupMigrationPolicies()
{
  if (__VMDir.SetupPolicies != nullptr)
    return __VMDir.SetupPolicies();
  return FAILURE;
}

int KVMDirTransition(kvm_t *V)
{
  if (__VMDir.Transition != nullptr)
    return __VMDir.Transition(V);
  return (V != nullptr) ? SUCCESS : FAILURE;
}

int KVMDirUpdateVMTracking(kvm_t *V)
{
  if (__VMDir.UpdateVMTracking != nullptr)
    return __VMDir.UpdateVMTracking(V);
  return (V != nullptr) ? SUCCESS : FAILURE;
}

int KVMDirUpdateOutOfBandRsv(kvm_t *V)
{
  if (__VMDir.UpdateOutOfBandRsv != nullptr)
    return __VMDir.UpdateOutOfBandRsv(V);
  // A machine that is on no node fails, unlike in the two functions above, which ask only for a
  // machine.
  return (V != nullptr && V->N != nullptr) ? SUCCESS : FAILURE;
}

void KVMDirFreeTables()
{
  // There is no fallback: with the slot null, the tables defined at the top keep their entries.
  if (__VMDir.FreeTables != nullptr)
    __VMDir.FreeTables();
}

int KVMDirCtlPlanMigrations(KVMMigrationPolicyEnum Type, kbool_t EvalOnly, kbool_t XML,
                            ksocket_t *S)
{
  if (__VMDir.CtlPlanMigrations != nullptr)
    return __VMDir.CtlPlanMigrations(Type, EvalOnly, XML, S);
  // Nothing is written to S here, so any reply to the client is left to the caller.
  return FAILURE;
}

int KVMDirPostUpdate(kvm_t *V)
{
  if (__VMDir.PostUpdate != nullptr)
    return __VMDir.PostUpdate(V);
  return FAILURE;
}
