// The destination search of migrations and the overcommit test (include/KVMMigrate.h).
#include "KVMMigrate.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "KGMetric.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobSNRange.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNodeOC.h"
#include "KNodeReqAttr.h"
#include "KReqCheck.h"
#include "KUMem.h"
#include "KVMDest.h"
#include "kuvo-global.h"

namespace {

// Why candidates were refused, in the order the summary lists them.
enum KVMMigrateRejectEnum {
  // The values index both Reject in VMFindDestination and KVMMigrateRejectText, so a new reason
  // needs its text at the same position, before kvmrLAST.
  kvmrOvercommit = 0,
  kvmrReservation,
  kvmrPoweredOff,
  kvmrHypervisor,
  kvmrFeature,
  kvmrAttributes,
  kvmrPolicy,
  kvmrLAST
};
const char *const KVMMigrateRejectText[kvmrLAST] = {"Overcommit", "Reservation", "Powered Off",
                                                    "Hypervisor", "Feature",     "Attributes",
                                                    "Policy"};

// EMsg may be null; otherwise it must have room for KMAX_LINE bytes, and longer text is cut to
// fit.
void KVMMigrateSearchSetMsg(char *EMsg, const std::string &Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s", Text.c_str());
}

// A temporary job standing for V in the feasibility checks: a copy of its tracking job when
// it has one.
int KVMMigrateSearchMakeVMJob(const kvm_t *V, kjob_t **JP)
{
  *JP = nullptr;
  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) == FAILURE || J == nullptr)
    return FAILURE;
  // Without a tracking job the temporary job stays as KJobMakeTemp made it. On success the caller
  // owns it and must release it with KJobFreeTemp.
  if (V->TrackingJ != nullptr)
    KJobDuplicate(J, V->TrackingJ, FALSE);
  *JP = J;
  return SUCCESS;
}

// Could the temporary job's first requirement start on N now? Sets the reason otherwise.
bool KVMMigrateSearchCanStartNow(const kjob_t *J, const knode_t *N, const kvm_t *V)
{
  // The window asked about is the single moment now; the second entry stays zero.
  krange_t RRange[2] = {};
  RRange[0].STime = KSched.Time;
  RRange[0].ETime = KSched.Time;
  // One array per thread, reused by later calls, so the ranges found here must not be kept past
  // this call.
  static thread_local kuscratch_t<krange_t[KMAX_RANGE]> ARangeBox;
  krange_t (&ARange)[KMAX_RANGE] = ARangeBox.Get();
  char BRsv[KMAX_NAME + 1] = "";
  // A job without a first requirement is refused here, with BRsv still empty and therefore nothing
  // logged.
  if (J->Req[0] == nullptr ||
      KJobGetSNRange(J, J->Req[0], N, RRange, 1, nullptr, nullptr, ARange, nullptr, FALSE,
                     BRsv) == FAILURE) {
    if (BRsv[0] != '\0')
      KLOG(7, fMIGRATE, klTRACE3,
           "Node '%s' is not a valid destination for VM '%s' (reserved by %s)\n", N->Name,
           V->VMID, BRsv);
    return false;
  }
  // A range that begins later does not help a migration that starts now: at time 1000, a first
  // range starting at 1600 refuses the node.
  if (ARange[0].STime != static_cast<unsigned long>(KSched.Time)) {
    KLOG(7, fMIGRATE, klTRACE3,
         "Node '%s' is not a valid destination for VM '%s' (VM job can't run on node now)\n",
         N->Name, V->VMID);
    return false;
  }
  return true;
}

} // namespace

kbool_t NodeIsOvercommitted(const knode_migrate_t *Item, kbool_t UseLowThreshold)
{
  if (Item == nullptr || Item->N == nullptr || Item->Usage == nullptr)
    return FALSE;
  const knode_t *N = Item->N;
  const kvm_migrate_usage_t *R = Item->Usage;
  const double Factor = (UseLowThreshold == TRUE) ? 0.9 : 1.0;
  const double TMem = KNodeGetOCThreshold(N, krlMem);
  // A threshold of zero or less switches the ratio test off; the comparison with the configured
  // amount below still applies.
  if (TMem > 0 && KVMMigrateMemLoadRatio(N, R) > TMem * Factor)
    return TRUE;
  // Usage above the configured memory counts as overcommitted whatever the threshold says; usage
  // exactly equal to it passes.
  if (R->Mem > N->CRes.Mem)
    return TRUE;
  const double TProc = KNodeGetOCThreshold(N, krlProc);
  if (TProc > 0 && KVMMigrateProcLoadRatio(N, R) > TProc * Factor)
    return TRUE;
  if (R->Procs > N->CRes.Procs)
    return TRUE;
  for (int G = 0; R->GMetric != nullptr && G < KGMetric.Size; G++) {
    if (KGMetricSlot(R->GMetric, G) == nullptr)
      continue;
    const double V = KGMetricSlot(R->GMetric, G)->IntervalLoad;
    // A metric without a reading holds KGMETRIC_UNSET and must not be compared as if it were a
    // load.
    if (V != KGMETRIC_UNSET && V > KNodeGetGMetricThreshold(N, G))
      return TRUE;
  }
  return FALSE;
}

// Takes the first node, in the policy's order, that passes all the tests, and returns it in DstN.
// Otherwise DstN is null, the result is FAILURE and EMsg, when given, tells why, except when a
// required argument is missing.
int VMFindDestination(kvm_t *V, const kvm_migrate_policy_if_t *Policies,
                      KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                      kln_t *IntendedMigrations, char *EMsg, knode_t **DstN)
{
  if (DstN != nullptr)
    *DstN = nullptr;
  if (V == nullptr || Policies == nullptr || NodeLoads == nullptr || VMLoads == nullptr ||
      DstN == nullptr)
    return FAILURE;
  bool Reject[kvmrLAST] = {};
  // The machine must already have an entry in VMLoads, since its usage is added to the candidates
  // below.
  auto VI = VMLoads->find(V->VMID);
  if (VI == VMLoads->end() || VI->second == nullptr) {
    KLOGEVENT(KWM_HT_FIND_VM_FAILURE, V->VMID);
    KVMMigrateSearchSetMsg(EMsg, std::string("ERROR:    cannot find VM usage information for VM '") +
                                     V->VMID + "'\n");
    return FAILURE;
  }
  kvm_migrate_usage_t *VU = VI->second;
  kjob_t *J = nullptr;
  if (KVMMigrateSearchMakeVMJob(V, &J) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_VM_MIGRATION_JOB, V->VMID);
    KVMMigrateSearchSetMsg(EMsg, std::string("ERROR:    failed to create temporary job for VM '") +
                                     V->VMID + "'\n");
    return FAILURE;
  }
  knode_migrate_t **List = nullptr;
  int Count = 0;
  NodesHashToList(NodeLoads, &List, &Count);
  // The callback compares like one for qsort, taking pointers to the elements. The stable sort
  // keeps nodes that it ranks equal in their list order.
  if (List != nullptr && Policies->OrderDestinations != nullptr)
    std::stable_sort(List, List + Count, [Policies](knode_migrate_t *A, knode_migrate_t *B) {
      return Policies->OrderDestinations(&A, &B) < 0;
    });
  // Without a requirement the feature and attribute tests are skipped, but
  // KVMMigrateSearchCanStartNow then refuses the node.
  const kreq_t *RQ = J->Req[0];
  for (int I = 0; I < Count && *DstN == nullptr; I++) {
    knode_migrate_t *C = List[I];
    knode_t *N = C->N;
    // The machine's own node is passed over without a reason, so when it is the sole candidate the
    // summary lists none.
    if (N == V->N)
      continue;
    char Why[KMAX_LINE] = "";
    if (KVMNodeIsValidDestination(V, N, FALSE, Why) == FALSE) {
      Reject[kvmrHypervisor] = true;
      KLOG(7, fMIGRATE, klTRACE3, "Node '%s' is not a valid destination for VM '%s' (%s)\n",
           N->Name, V->VMID, Why);
      continue;
    }
    if (RQ != nullptr && KReqCheckFeatures(&N->FeatureBM, RQ) == FAILURE) {
      Reject[kvmrFeature] = true;
      KLOG(7, fMIGRATE, klTRACE3,
           "Node '%s' is not a valid destination for VM '%s' (due to features)\n", N->Name,
           V->VMID);
      continue;
    }
    std::string AttrMsg;
    if (RQ != nullptr && KNodeCheckReqAttr(N, RQ, nullptr, &AttrMsg) == FALSE) {
      Reject[kvmrAttributes] = true;
      KLOG(7, fMIGRATE, klTRACE3,
           "Node '%s' is not a valid destination for VM '%s' (due to required attributes - "
           "%s)\n",
           N->Name, V->VMID, AttrMsg.c_str());
      continue;
    }
    if (N->PowerSelectState == kpowOff) {
      Reject[kvmrPoweredOff] = true;
      KLOG(7, fMIGRATE, klTRACE3,
           "Node '%s' is not a valid destination for VM '%s' (currently powered off)\n",
           N->Name, V->VMID);
      continue;
    }
    // A policy without this callback vetoes nothing. IntendedMigrations may be null here, as
    // VMFindDestinationSingleRun passes it so.
    if (Policies->NodeCanBeDestination != nullptr &&
        Policies->NodeCanBeDestination(NodeLoads, VMLoads, IntendedMigrations, C, V) == FALSE) {
      Reject[kvmrPolicy] = true;
      continue;
    }
    // Tried with the machine on it; the planner adds it for good only when it decides.
    AddVMMigrationUsage(C->Usage, VU);
    // The low threshold leaves a margin: the node must stay within nine tenths of its limits with
    // the machine added.
    const bool Over = NodeIsOvercommitted(C, TRUE) == TRUE;
    // Undone before the result is looked at, so that both outcomes leave the node's usage as it
    // was for later candidates.
    SubtractVMMigrationUsage(C->Usage, VU);
    if (Over) {
      Reject[kvmrOvercommit] = true;
      KLOG(7, fMIGRATE, klTRACE3,
           "Node '%s' is not a valid destination for VM '%s' (would be overcommitted)\n",
           N->Name, V->VMID);
      continue;
    }
    if (!KVMMigrateSearchCanStartNow(J, N, V)) {
      Reject[kvmrReservation] = true;
      continue;
    }
    *DstN = N;
    KLOG(7, fMIGRATE, klTRACE3, "Node '%s' chosen as destination for VM '%s'\n", N->Name,
         V->VMID);
  }
  // DstN points to the node and not to its list entry, so it outlives the list freed here.
  KVMMigrateFreeNodeList(&List, Count);
  KJobFreeTemp(&J);
  if (*DstN != nullptr)
    return SUCCESS;
  std::string Reasons;
  // A reason is listed once, in enum order, however many nodes it refused: two nodes lacking
  // features and one overcommitted give "Overcommit,Feature".
  for (int R = 0; R < kvmrLAST; R++) {
    if (!Reject[R])
      continue;
    if (!Reasons.empty())
      Reasons += ",";
    Reasons += KVMMigrateRejectText[R];
  }
  const std::string Msg =
      std::string("Unable to find destination for VM '") + V->VMID + "' (" + Reasons + ")";
  KLOG(7, fMIGRATE, klTRACE3, "%s\n", Msg.c_str());
  KVMMigrateSearchSetMsg(EMsg, "INFO:     " + Msg + "\n");
  KLOGPUBLISH(KWM_VM_MIGRATE_END_ERROR, V->VMID, Msg.c_str());
  return FAILURE;
}

// Builds the policy and the load tables for one search and frees them afterwards. EMsg is written
// by VMFindDestination alone, so failures before that call leave it unchanged.
int VMFindDestinationSingleRun(kvm_t *V, char *EMsg, knode_t **DstN)
{
  if (DstN != nullptr)
    *DstN = nullptr;
  if (V == nullptr || DstN == nullptr)
    return FAILURE;
  kvm_migrate_policy_if_t *Policy = nullptr;
  if (VMOvercommitMigrationSetup(&Policy) == FAILURE)
    return FAILURE;
  KVMUsageTable NodeLoads, VMLoads;
  int Result = FAILURE;
  if (CalculateNodeAndVMLoads(&NodeLoads, &VMLoads) == FAILURE)
    KLOG(7, fMIGRATE, klTRACE3, "failed to calculate load for nodes and VMs\n");
  else
    Result = VMFindDestination(V, Policy, &NodeLoads, &VMLoads, nullptr, EMsg, DstN);
  // Both tables are released even when the calculation failed, as it may have filled them in part.
  FreeVMMigrationUsage(&NodeLoads);
  FreeVMMigrationUsage(&VMLoads);
  delete Policy;
  return Result;
}
