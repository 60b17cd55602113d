// Load records of migration planning (include/KVMMigrate.h): what each machine needs and
// what each node carries, including the machines already on their way.
#include "KVMMigrate.h"

#include <new>
#include <string>

#include "KGMetric.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KNodeXLoad.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KVM.h"
#include "kuvo-global.h"

namespace {

// Keeps the ratios below from dividing by zero: a capacity of 0 or 0.5 becomes 1, while 8 stays 8.
double KVMMigrateLoadDivisor(double X)
{
  return (X >= 1.0) ? X : 1.0;
}

// Fills a machine's record from its configured and available resources.
int KVMMigrateLoadOfVM(kvm_t *V, kvm_migrate_usage_t *U)
{
  if (V == nullptr || U == nullptr)
    return FAILURE;
  U->Name = V->VMID;
  U->Procs = V->CRes.Procs;
  U->Mem = V->CRes.Mem;
  U->Swap = V->CRes.Swap;
  U->Disk = V->CRes.Disk;
  U->ProcsLoad = V->CPULoad;
  // Memory, swap and disk load are what is configured minus what is available: 4096 configured
  // with 1024 available gives 3072. CPU load is taken as reported instead.
  U->MemLoad = V->CRes.Mem - V->ARes.Mem;
  U->SwapLoad = V->CRes.Swap - V->ARes.Swap;
  U->DiskLoad = V->CRes.Disk - V->ARes.Disk;
  // The machine's own metrics are created on first need, so V may be modified. If a later step
  // fails, U may already hold metrics, and the caller has to release it with FreeVMMigrationUsage.
  if (V->GMetric == nullptr && KGMetricCreate(&V->GMetric) == FAILURE)
    return FAILURE;
  if (KGMetricCreate(&U->GMetric) == FAILURE || KGMetricCopy(U->GMetric, V->GMetric) == FAILURE)
    return FAILURE;
  return SUCCESS;
}

// Adds the configured resources of every machine on N.
void KVMMigrateLoadAddVMs(const knode_t *N, int *Procs, int *Mem, int *Swap, int *Disk)
{
  // Machines about to leave N are counted here too; KVMMigrateLoadInFlight takes them off
  // afterwards.
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
    if (V == nullptr)
      continue;
    *Procs += V->CRes.Procs;
    *Mem += V->CRes.Mem;
    *Swap += V->CRes.Swap;
    *Disk += V->CRes.Disk;
  }
}

// The first workflow container of J; null when none.
const kvc_t *KVMMigrateLoadWorkflowOf(const kjob_t *J)
{
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) == TRUE)
      return VC;
  }
  return nullptr;
}

// TRUE when J belongs to a workflow whose tracking job names a machine that exists: the
// machine's own record already counts what the workflow uses.
bool KVMMigrateLoadWorkflowVMReported(const kjob_t *J)
{
  const kvc_t *VC = KVMMigrateLoadWorkflowOf(J);
  if (VC == nullptr)
    return false;
  const kjob_t *TJ = nullptr;
  // The search ends at the first tracking job, and only that job's variables are consulted.
  for (const kln_t *L = VC->Jobs; L != nullptr && TJ == nullptr; L = L->Next) {
    const kjob_t *Member = static_cast<const kjob_t *>(L->Ptr);
    if (Member != nullptr && Member->System != nullptr &&
        Member->System->JobType == ksjtVMTracking)
      TJ = Member;
  }
  if (TJ == nullptr)
    return false;
  void *Id = nullptr;
  // A missing variable and an empty one both mean that no machine is named, so the job's own
  // resources get counted.
  if (KUHTGet(const_cast<khash_t *>(&TJ->Variables), "VMID", &Id, nullptr) == FAILURE ||
      Id == nullptr || static_cast<const char *>(Id)[0] == '\0')
    return false;
  return KVMFind(static_cast<const char *>(Id), nullptr) == SUCCESS;
}

// Adds the dedicated resources of the jobs on N that are not machines themselves.
void KVMMigrateLoadAddJobs(const knode_t *N, int *Procs, int *Mem, int *Swap, int *Disk)
{
  for (const auto &[Name, Tasks] : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
      continue;
    // A tracking job stands for a machine, and KVMMigrateLoadAddVMs has already counted the
    // machines on N.
    if (J->System != nullptr && J->System->JobType == ksjtVMTracking)
      continue;
    // Migration jobs and jobs flagged as using no resources add nothing. Workflow jobs backed by
    // an existing machine are left out so their use is not counted twice.
    if (KVMJobIsVMMigrate(J) == TRUE || bmisset(&J->Flags, kjfNoResources) == TRUE ||
        KVMMigrateLoadWorkflowVMReported(J))
      continue;
    // The requirement array ends at its first null entry or at KMAX_REQ_PER_JOB, whichever comes
    // first.
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      const kreq_t *RQ = J->Req[R];
      int Index = 0;
      if (KNLFind(&RQ->NodeList, N, &Index) == FAILURE)
        continue;
      // DRes is multiplied by the task count on this node alone: 4 tasks with 2 processors and
      // 1024 memory each add 8 and 4096.
      const int TC = KNLGetTCAtIndex(&RQ->NodeList, Index);
      *Procs += TC * RQ->DRes.Procs;
      *Mem += TC * RQ->DRes.Mem;
      *Swap += TC * RQ->DRes.Swap;
      *Disk += TC * RQ->DRes.Disk;
    }
  }
}

// Shows N as it will be once the submitted migrations finish: machines on their way in are
// added, machines on their way out subtracted.
void KVMMigrateLoadInFlight(const knode_t *N, KVMUsageTable *VMLoads, kvm_migrate_usage_t *U)
{
  // Uses find so that a failed lookup does not insert an empty entry. A machine without a record
  // is logged and left out of the adjustment.
  auto RecordOf = [VMLoads](const kvm_t *V) -> kvm_migrate_usage_t * {
    auto It = VMLoads->find(V->VMID);
    if (It == VMLoads->end() || It->second == nullptr) {
      KLOGEVENT(KWM_HT_FIND_VM_FAILURE, V->VMID);
      return nullptr;
    }
    return It->second;
  };
  kln_t *Incoming = nullptr;
  GetVMsMigratingToNode(N, nullptr, FALSE, &Incoming);
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(Incoming, &Iter, &P) == SUCCESS) {
    const kvm_t *V = static_cast<const kvm_t *>(P);
    // A machine already on N was counted through VMList, so adding it again would double it.
    if (V == nullptr || V->N == N)
      continue;
    if (kvm_migrate_usage_t *VU = RecordOf(V))
      AddVMMigrationUsage(U, VU);
  }
  KULLFree(&Incoming, nullptr);
  // Departures come after arrivals because subtraction stops at zero. With MemLoad 100, 50
  // arriving and 120 leaving, this order gives 30; the reverse would give 50.
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
    knode_t *Dst = nullptr;
    // A machine with no current destination, or whose destination is N itself, stays in the total.
    if (V == nullptr || KVMGetCurrentDestination(V, nullptr, &Dst) == FAILURE ||
        Dst == nullptr || Dst == N)
      continue;
    if (kvm_migrate_usage_t *VU = RecordOf(V))
      SubtractVMMigrationUsage(U, VU);
  }
}

// Fills a node's record: what its machines and jobs were given, its reported load, and the
// migrations in flight.
int KVMMigrateLoadOfNode(knode_t *N, KVMUsageTable *VMLoads, kvm_migrate_usage_t *U)
{
  if (N == nullptr || VMLoads == nullptr || U == nullptr)
    return FAILURE;
  U->Name = N->Name;
  int Procs = 0, Mem = 0, Swap = 0, Disk = 0;
  KVMMigrateLoadAddVMs(N, &Procs, &Mem, &Swap, &Disk);
  KVMMigrateLoadAddJobs(N, &Procs, &Mem, &Swap, &Disk);
  U->Procs = Procs;
  U->Mem = Mem;
  U->Swap = Swap;
  U->Disk = Disk;
  U->ProcsLoad = N->Load;
  // Loads are measured against the node's base values, whereas the allocation ratios further down
  // divide by CRes.
  U->MemLoad = KNodeGetBaseValue(N, krlMem) - N->ARes.Mem;
  U->SwapLoad = KNodeGetBaseValue(N, krlSwap) - N->ARes.Swap;
  U->DiskLoad = KNodeGetBaseValue(N, krlDisk) - N->ARes.Disk;
  // KNodeInitXLoad has to run first, since the copy reads N->XLoad.
  if (KNodeInitXLoad(N) == FAILURE || KGMetricCreate(&U->GMetric) == FAILURE ||
      KGMetricCopy(U->GMetric, N->XLoad->GMetric) == FAILURE)
    return FAILURE;
  // Must come last: it adjusts the totals, loads and metrics filled in above.
  KVMMigrateLoadInFlight(N, VMLoads, U);
  return SUCCESS;
}

} // namespace

// Share of base memory in use: a MemLoad of 3072 on a base of 4096 gives 0.75.
double KVMMigrateMemLoadRatio(const knode_t *N, const kvm_migrate_usage_t *R)
{
  return static_cast<double>(R->MemLoad) / KVMMigrateLoadDivisor(KNodeGetBaseValue(N, krlMem));
}

double KVMMigrateProcLoadRatio(const knode_t *N, const kvm_migrate_usage_t *R)
{
  return R->ProcsLoad / KVMMigrateLoadDivisor(KNodeGetBaseValue(N, krlProc));
}

// Share of configured memory handed out, whether used or not. It can exceed 1: 6144 given out on a
// node with 4096 yields 1.5.
double KVMMigrateAllocMemRatio(const knode_t *N, const kvm_migrate_usage_t *R)
{
  return static_cast<double>(R->Mem) / KVMMigrateLoadDivisor(N->CRes.Mem);
}

double KVMMigrateAllocProcRatio(const knode_t *N, const kvm_migrate_usage_t *R)
{
  return static_cast<double>(R->Procs) / KVMMigrateLoadDivisor(N->CRes.Procs);
}

// Machines are done before nodes because each node's in-flight adjustment looks up records in
// VMLoads. A machine or node whose record cannot be built is skipped and the result is still
// SUCCESS, so callers must expect missing entries. The tables own their records, and entries that
// are not recalculated stay as they were.
int CalculateNodeAndVMLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads)
{
  if (NodeLoads == nullptr || VMLoads == nullptr)
    return FAILURE;
  if (KSched.VMTable != nullptr) {
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    void *O = nullptr;
    while (KUHTIterate(KSched.VMTable, nullptr, &O, nullptr, &Iter) == SUCCESS) {
      kvm_t *V = static_cast<kvm_t *>(O);
      if (V == nullptr)
        continue;
      auto *U = new (std::nothrow) kvm_migrate_usage_t{};
      if (U == nullptr)
        continue;
      if (KVMMigrateLoadOfVM(V, U) == FAILURE) {
        FreeVMMigrationUsage(&U);
        continue;
      }
      // Slot refers to the table entry itself, which is null for a new key. Freeing it first
      // releases the record of an earlier run, or of a duplicate VMID, before it is replaced.
      kvm_migrate_usage_t *&Slot = (*VMLoads)[V->VMID];
      FreeVMMigrationUsage(&Slot);
      Slot = U;
      KLOG(7, fMIGRATE, klTRACE3, "Usage calculated for VM '%s'\n", V->VMID);
    }
  }
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    // Nodes that do not allow migration get no new record.
    if (NodeAllowsVMMigration(N) == FALSE)
      continue;
    auto *U = new (std::nothrow) kvm_migrate_usage_t{};
    if (U == nullptr)
      continue;
    if (KVMMigrateLoadOfNode(N, VMLoads, U) == FAILURE) {
      FreeVMMigrationUsage(&U);
      continue;
    }
    kvm_migrate_usage_t *&Slot = (*NodeLoads)[N->Name];
    FreeVMMigrationUsage(&Slot);
    Slot = U;
    KLOG(7, fMIGRATE, klTRACE3, "Usage calculated for node '%s'\n", N->Name);
  }
  return SUCCESS;
}

// Takes the address of the pointer so it can be nulled, which makes a second call on the same
// variable harmless. Null input counts as success.
int FreeVMMigrationUsage(kvm_migrate_usage_t **UsageP)
{
  if (UsageP == nullptr || *UsageP == nullptr)
    return SUCCESS;
  KGMetricFree(&(*UsageP)->GMetric);
  delete *UsageP;
  *UsageP = nullptr;
  return SUCCESS;
}

void FreeVMMigrationUsage(KVMUsageTable *T)
{
  if (T == nullptr)
    return;
  // U must be a reference, so that the table's own pointer is the one nulled. The table object
  // itself stays with the caller, empty and reusable.
  for (auto &[Name, U] : *T)
    FreeVMMigrationUsage(&U);
  T->clear();
}

int AddVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd)
{
  if (Dst == nullptr || ToAdd == nullptr)
    return FAILURE;
  Dst->Procs += ToAdd->Procs;
  Dst->Mem += ToAdd->Mem;
  Dst->Swap += ToAdd->Swap;
  Dst->Disk += ToAdd->Disk;
  Dst->ProcsLoad += ToAdd->ProcsLoad;
  Dst->MemLoad += ToAdd->MemLoad;
  Dst->SwapLoad += ToAdd->SwapLoad;
  Dst->DiskLoad += ToAdd->DiskLoad;
  // Metrics are merged only when both records have them; otherwise the numeric fields alone change
  // and the result is still SUCCESS.
  if (Dst->GMetric != nullptr && ToAdd->GMetric != nullptr)
    KGMetricAdd(Dst->GMetric, ToAdd->GMetric);
  return SUCCESS;
}

int SubtractVMMigrationUsage(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract)
{
  if (Dst == nullptr || ToSubtract == nullptr)
    return FAILURE;
  // Results are held at zero: 5 minus 2 is 3, but 2 minus 5 is 0. Subtracting a record and adding
  // it back therefore need not restore the old value.
  auto Floor = [](int A, int B) { return (A - B < 0) ? 0 : A - B; };
  Dst->Procs = Floor(Dst->Procs, ToSubtract->Procs);
  Dst->Mem = Floor(Dst->Mem, ToSubtract->Mem);
  Dst->Swap = Floor(Dst->Swap, ToSubtract->Swap);
  Dst->Disk = Floor(Dst->Disk, ToSubtract->Disk);
  Dst->ProcsLoad = (Dst->ProcsLoad - ToSubtract->ProcsLoad < 0.0)
                       ? 0.0
                       : Dst->ProcsLoad - ToSubtract->ProcsLoad;
  Dst->MemLoad = Floor(Dst->MemLoad, ToSubtract->MemLoad);
  Dst->SwapLoad = Floor(Dst->SwapLoad, ToSubtract->SwapLoad);
  Dst->DiskLoad = Floor(Dst->DiskLoad, ToSubtract->DiskLoad);
  if (Dst->GMetric != nullptr && ToSubtract->GMetric != nullptr)
    KGMetricSubtract(Dst->GMetric, ToSubtract->GMetric);
  return SUCCESS;
}
