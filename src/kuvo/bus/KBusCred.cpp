// Credential messages for the analytics service (include/KBusCred.h).
#include "KBusCred.h"

#include <json/json.h>

#include "KBus.h"
#include "KClass.h"
#include "KCred.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The value rules of the credential objects.
static Json::Value __IntPos(long V) { return (V >= 1) ? Json::Value(static_cast<int>(V)) : Json::Value(); }
// Unlike __IntPos this lets negative values through: -1 is sent as -1 here but becomes null there.
// Only 0 means "not set".
static Json::Value __NonZero(long V) { return (V != 0) ? Json::Value(static_cast<int>(V)) : Json::Value(); }
// Zero and negative values become null, so a reader cannot tell an explicit 0 from an unset value.
static Json::Value __RealPos(double V) { return (V > 0) ? Json::Value(V) : Json::Value(); }
static Json::Value __Text(const char *T) { return (T != nullptr) ? Json::Value(T) : Json::Value(); }

// A keyword table's name at Index, "[NONE]" outside it.
static const char *__Name(const char *const *Table, int Index, int Size)
{
  return (Index >= 0 && Index < Size && Table[Index] != nullptr) ? Table[Index] : "[NONE]";
}

// Counts the names before the terminating null pointer, so it may be used only on tables that end
// with one.
static int __TableSize(const char *const *Table)
{
  int N = 0;
  while (Table[N] != nullptr)
    N++;
  return N;
}

// Both the job and its first requirement may be missing. Callers therefore test the result
// separately from the template itself.
static const kreq_t *__FirstReq(const kjob_t *J) { return (J != nullptr) ? J->Req[0] : nullptr; }

void __KCredentialAccountToJson(const kgcred_t *A, Json::Value &Body)
{
  Body["account"]["name"] = A->Name;
}

void __KCredentialGroupToJson(const kgcred_t *G, Json::Value &Body)
{
  Body["group"]["name"] = G->Name;
}

void __KCredentialUserToJson(const kgcred_t *U, Json::Value &Body)
{
  Json::Value O(Json::objectValue);
  // A role outside the admin range is sent as 0. The range test depends on the admin roles being
  // consecutive in their enum.
  O["adminLevel"] = (U->Role >= kcalAdmin1 && U->Role <= kcalAdmin5) ? static_cast<int>(U->Role) : 0;
  // The defaults come from a template job that may not exist. Its fields are then sent as null, so
  // the keys are present either way.
  const kjob_t *T = U->L.JobDefaults;
  O["defaultTasksPerNode"] = (T != nullptr) ? __IntPos(T->FloatingNodeCount) : Json::Value();
  O["defaultWallclockLimitSeconds"] = (T != nullptr) ? __NonZero(T->SpecWCLimit[0]) : Json::Value();
  O["disableEmail"] = U->NoEmail;
  O["emailAddress"] = __Text(U->EMailAddress);
  O["name"] = U->Name;
  Body["user"] = O;
}

// Limits of one policy table for partition 0; null without the table or for -1.
static Json::Value __Limit(const kpu_t *P, bool Hard, int Type)
{
  // A missing table and a limit of 0 or below both end up as null, because __IntPos accepts only
  // values from 1 up.
  if (P == nullptr)
    return Json::Value();
  return __IntPos(Hard ? P->HLimit[Type][0] : P->SLimit[Type][0]);
}

// Builds an object keyed by partition name from the template jobs in Templates, skipping
// partitions that have none. Both callers share it; Max selects the key prefix and the fields that
// exist on one side only.
static Json::Value __PerPartition(const kjob_t *const *Templates, bool Max)
{
  Json::Value O(Json::objectValue);
  // Looks at no more than 32 partitions, and at fewer if KMAX_PAR is smaller.
  for (int P = 0; P < 32 && P <= KMAX_PAR; P++) {
    const kjob_t *J = Templates[P];
    if (J == nullptr)
      continue;
    Json::Value E(Json::objectValue);
    const char *Kind = Max ? "max" : "min";
    // The prefix completes the key: "max" gives "maxNodesPerJob" and "min" gives "minNodesPerJob".
    E[std::string(Kind) + "NodesPerJob"] = __IntPos(J->Request.NC);
    E[std::string(Kind) + "ProcessorsPerJob"] = __IntPos(J->Request.TC);
    E[std::string(Kind) + "ProcessorSecondsPerJob"] = __RealPos(J->PSDedicated);
    if (Max) {
      E["maxUtilizedCPUTimePerJobSeconds"] = __NonZero(J->CPULimit);
      E["maxWallclockLimitPerJobSeconds"] = __NonZero(J->SpecWCLimit[0]);
    } else {
      const kreq_t *R = __FirstReq(J);
      E["minTasksPerNode"] = (R != nullptr) ? __IntPos(R->TasksPerNode) : Json::Value();
      E["minWallclockLimitPerJobSeconds"] = __NonZero(J->SpecWCLimit[0]);
    }
    O[KPar[P].Name] = E;
  }
  // Without any template the result is null and not an empty object.
  return O.empty() ? Json::Value() : O;
}

void __KCredentialClassToJson(const kclass_t *C, Json::Value &Body)
{
  // The table sizes are counted once, on the first call, and kept for later ones.
  static const int NARF = __TableSize(KARFPolicy), NNAC = __TableSize(KNAccessPolicy);
  Json::Value O(Json::objectValue);
  const kjob_t *T = C->L.JobDefaults;
  // Defaults are read from the JobDefaults template and, for resources, from its first requirement
  // R. Either may be null, and each field tests the one it reads.
  const kreq_t *R = __FirstReq(T);
  O["allocatedResourceFailurePolicy"] = __Name(KARFPolicy, C->ARFPolicy, NARF);
  O["allocationManagementDisabled"] = C->DisableAM != 0;
  O["defaultDiskBytes"] = (R != nullptr) ? __IntPos(R->DRes.Disk) : Json::Value();
  O["defaultJobTemplate"] = Json::Value();
  O["defaultMemoryBytes"] = (R != nullptr) ? __IntPos(R->DRes.Mem) : Json::Value();
  // Without a requirement this is null, but a policy outside the name table is sent as the text
  // "[NONE]".
  O["defaultNodeAccessPolicy"] =
      (R != nullptr) ? Json::Value(__Name(KNAccessPolicy, R->NAccessPolicy, NNAC)) : Json::Value();
  O["defaultNodeCount"] = (T != nullptr) ? __IntPos(T->Request.NC) : Json::Value();
  // Only the first entry of the set list is sent; both the list and that entry are checked because
  // either may be null.
  O["defaultNodeset"] = (R != nullptr && R->SetList != nullptr && R->SetList[0] != nullptr)
                            ? Json::Value(R->SetList[0]) : Json::Value();
  O["defaultProcessorCount"] = (R != nullptr) ? __IntPos(R->DRes.Procs) : Json::Value();
  O["defaultTasksPerNode"] = (T != nullptr) ? __IntPos(T->FloatingNodeCount) : Json::Value();
  O["defaultWallclockLimitSeconds"] = (T != nullptr) ? __NonZero(T->SpecWCLimit[0]) : Json::Value();
  O["fairshareCap"] = __RealPos(C->F.FSCap);
  O["fairshareTarget"] = __RealPos(C->F.FSTarget);
  // The forced policy comes from the JobSet template, not from JobDefaults, so the default and
  // forced values can differ.
  const kreq_t *FR = __FirstReq(C->L.JobSet);
  O["forcedNodeAccessPolicy"] =
      (FR != nullptr) ? Json::Value(__Name(KNAccessPolicy, FR->NAccessPolicy, NNAC)) : Json::Value();
  O["jobEpilog"] = __Text(C->JobEpilog);
  O["jobProlog"] = __Text(C->JobProlog);
  // One particular value is sent as null. All others, including 0 and negative priorities, are
  // sent as numbers, which __IntPos would not do.
  O["jobSystemPriority"] = (C->F.CredPriority == 9797979797L)
                               ? Json::Value() : Json::Value(static_cast<int>(C->F.CredPriority));
  // Only -1 means "no limit" here, so a limit of 0 is sent as 0. That is why __Limit, which would
  // turn it into null, is not used.
  const long H = C->L.ActivePolicy.HLimit[kptMaxJob][0], S = C->L.ActivePolicy.SLimit[kptMaxJob][0];
  O["maxJobsInClassHardLimit"] = (H == -1) ? Json::Value() : Json::Value(static_cast<int>(H));
  O["maxJobsInClassSoftLimit"] = (S == -1) ? Json::Value() : Json::Value(static_cast<int>(S));
  O["maxProcessorsPerNode"] = __IntPos(C->MaxProcPerNode);
  O["maxSubjobsPerJob"] = (C->L.MaxArraySubJobs[0] != 0)
                              ? Json::Value(static_cast<unsigned>(C->L.MaxArraySubJobs[0])) : Json::Value();
  O["name"] = C->Name;
  O["partition"] = __Text(C->Partition);
  O["perPartitionMaximums"] = __PerPartition(C->L.JobMaximums, true);
  O["perPartitionMinimums"] = __PerPartition(C->L.JobMinimums, false);
  // Compares addresses: at most the one class that KSched.RemapC points to reports true.
  O["remapClass"] = (KSched.RemapC != nullptr && KSched.RemapC == C);
  O["wallclockAllowedOverrunSeconds"] = __NonZero(C->F.Overrun);
  Body["class"] = O;
}

void __KCredentialQOSToJson(const kqos_t *Q, Json::Value &Body)
{
  static const int NPA = __TableSize(KJobPrioAccrualPolicyType), NPP = __TableSize(KPreemptPolicy);
  // Comparing with TRUE turns the result into a real bool, so the JSON holds true or false and not
  // a number.
  auto Flag = [Q](int F) { return bmisset(&Q->Flags, F) == TRUE; };
  // The active overrides limit the QOS as a whole and the job overrides a single job. If either
  // table is missing, its limits are all sent as null.
  const kpu_t *OA = Q->L.OverrideActivePolicy, *OJ = Q->L.OverrideJobPolicy;
  Json::Value O(Json::objectValue);
  O["backfillDisabled"] = Flag(kqfNoBF);
  O["deadlineRequested"] = Flag(kqfDeadline);
  O["dedicateNodesToJob"] = Flag(kqfDedicated);
  O["failureTriggerAutofireThresholdSeconds"] = __IntPos(Q->QTTriggerThreshold);
  O["fairshareTarget"] = __RealPos(Q->F.FSTarget);
  O["fairshareWeight"] = __IntPos(Q->FSCWeight);
  O["jobPriorityAccrualPolicy"] = __Name(KJobPrioAccrualPolicyType, Q->JobPrioAccrualPolicy, NPA);
  O["jobSystemPriority"] = __IntPos(Q->SystemJobPriority);
  O["jobTriggersAllowed"] = Flag(kqfTrigger);
  // One row ties a JSON key to its table, its hard or soft side and its limit type. A new limit
  // needs only a new row, but the key must agree with the other columns, as nothing checks that.
  struct Lim {
    const char *Name;
    const kpu_t *P;
    bool Hard;
    int Type;
  };
  const Lim Limits[] = {
      {"maxActiveJobsOverrideHardLimit", OA, true, kptMaxJob},
      {"maxActiveJobsOverrideSoftLimit", OA, false, kptMaxJob},
      {"maxActiveNodesOverrideHardLimit", OA, true, kptMaxNode},
      {"maxActiveNodesOverrideSoftLimit", OA, false, kptMaxNode},
      {"maxActiveProcessorEquivalentsOverrideHardLimit", OA, true, kptMaxPE},
      {"maxActiveProcessorEquivalentsOverrideSoftLimit", OA, false, kptMaxPE},
      {"maxActiveProcessorSecondsOverrideHardLimit", OA, true, kptMaxPS},
      {"maxActiveProcessorSecondsOverrideSoftLimit", OA, false, kptMaxPS},
      {"maxActiveProcessorsOverrideHardLimit", OA, true, kptMaxProc},
      {"maxActiveProcessorsOverrideSoftLimit", OA, false, kptMaxProc},
      {"maxNodesPerJobOverrideHardLimit", OJ, true, kptMaxNode},
      {"maxNodesPerJobOverrideSoftLimit", OJ, false, kptMaxNode},
      {"maxProcessorSecondsPerJobOverrideHardLimit", OJ, true, kptMaxPS},
      {"maxProcessorSecondsPerJobOverrideSoftLimit", OJ, false, kptMaxPS},
      {"maxProcessorsPerJobOverrideHardLimit", OJ, true, kptMaxProc},
      {"maxProcessorsPerJobOverrideSoftLimit", OJ, false, kptMaxProc},
      {"maxWallclockPerJobOverrideSecondsHardLimit", OJ, true, kptMaxWC},
      {"maxWallclockPerJobOverrideSecondsSoftLimit", OJ, false, kptMaxWC},
  };
  for (const Lim &L : Limits)
    O[L.Name] = __Limit(L.P, L.Hard, L.Type);
  O["name"] = Q->Name;
  O["nextToRun"] = Flag(kqfNTR);
  O["onlyUseReservedResources"] = Flag(kqfUseReservation);
  // The reservation is named only if the QOS is also flagged to use reservations; a name without
  // the flag is sent as null.
  O["onlyUseSpecificReservation"] =
      (Flag(kqfUseReservation) && Q->F.ReqRsv != nullptr) ? Json::Value(Q->F.ReqRsv) : Json::Value();
  O["preemptee"] = Flag(kqfpreemptee);
  O["preempteeOnSoftPolicyViolation"] = Flag(kqfPreemptSPV);
  O["preempteeOnStartFairshareViolation"] = Flag(kqfPreemptFSV);
  O["preemptionPolicy"] = __Name(KPreemptPolicy, Q->PreemptPolicy, NPP);
  O["preemptor"] = Flag(kqfpreemptor);
  O["preemptorOnQueueThresholdViolationSeconds"] = __IntPos(Q->QTPreemptThreshold);
  O["preemptorOnXFactorThresholdViolation"] = __RealPos(Q->XFPreemptThreshold);
  O["provisionsHardwareWhenRequired"] = Flag(kqfProvision);
  O["queueTimeTarget"] = __IntPos(Q->QTTarget);
  O["queueTimeWeight"] = __IntPos(Q->QTSWeight);
  O["queuedJobReservationCreated"] = Flag(kqfReserved);
  O["queuedJobReservationOnQueueThresholdViolationSeconds"] = __IntPos(Q->QTRsvThreshold);
  O["queuedJobReservationOnXFactorThresholdViolation"] = __RealPos(Q->XFRsvThreshold);
  O["requestGeometry"] = __Text(Q->RequestGeometry);
  // True only if all six ignore flags are set; with five of them the value is still false.
  O["resourcePoliciesIgnored"] = Flag(kqfignJobPerUser) && Flag(kqfignJobQueuedPerUser) &&
                                 Flag(kqfignMaxPE) && Flag(kqfignMaxProc) && Flag(kqfignMaxTime) &&
                                 Flag(kqfignMaxPS);
  O["resourcesNeverReserved"] = false;
  O["runNow"] = Flag(kqfRunNow);
  O["runtimeBeforePreemptableSeconds"] = __NonZero(Q->PreemptMinTime);
  O["runtimeWhilePreemptableThresholdSeconds"] = __NonZero(Q->PreemptMaxTime);
  O["userPreemptionConfigurationAllowed"] = Flag(kqfPreemptCfg);
  O["userReservationsEnabled"] = Flag(kqfEnableUserRsv);
  O["xFactorTarget"] = __RealPos(Q->XFTarget);
  O["xFactorWeight"] = __IntPos(Q->XFSWeight);
  Body["qos"] = O;
}

// Sends each credential of a hash table as one message.
static bool __SendTable(const khash_t *HT, const char *Kind,
                        void (*Build)(const kgcred_t *, Json::Value &))
{
  // Build must suit the entries of HT, since each object is handed to it as a kgcred_t. The result
  // is true only if every message was accepted, and an empty table counts as success.
  bool All = true;
  char *Name = nullptr;
  void *Obj = nullptr;
  // The iterator has to start zeroed; KUHTIterate then keeps its position in it between calls.
  khashiter_t It{};
  while (KUHTIterate(HT, &Name, &Obj, nullptr, &It) == SUCCESS) {
    if (Obj == nullptr)
      continue;
    Json::Value Body(Json::objectValue);
    Build(static_cast<const kgcred_t *>(Obj), Body);
    // The send stands to the left of &&, so it runs even after an earlier failure. The other way
    // round, the first failure would silence all later messages.
    All = (KSendToPellune(Kind, Body, kxoNONE) == SUCCESS) && All;
  }
  return All;
}

// Sends all accounts, classes, groups, QOSes and users, in that order. Without a store nothing is
// sent and the result is FAILURE; otherwise FAILURE means that at least one message failed while
// the rest were still attempted.
int KSendCredentialsToPellune()
{
  if (KBusPelluneStore() == nullptr)
    return FAILURE;
  bool All = __SendTable(&KAcctHT, "account", __KCredentialAccountToJson);
  // Classes are read from slot 2 and QOSes from slot 1, in both cases no further than slot 255.
  // Slots whose name is empty or starts with the character 1 hold nothing to send and are skipped.
  for (int I = 2; I < KMAX_CLASS && I < 256; I++) {
    if (KClass[I].Name[0] == '\0' || KClass[I].Name[0] == '\1')
      continue;
    Json::Value Body(Json::objectValue);
    __KCredentialClassToJson(&KClass[I], Body);
    All = (KSendToPellune("class", Body, kxoClass) == SUCCESS) && All;
  }
  // As in __SendTable, the call comes before All so that a failed class message does not keep the
  // groups from being sent.
  All = __SendTable(&KGroupHT, "group", __KCredentialGroupToJson) && All;
  for (int I = 1; I < KMAX_QOS && I < 256; I++) {
    if (KQOS[I].Name[0] == '\0' || KQOS[I].Name[0] == '\1')
      continue;
    Json::Value Body(Json::objectValue);
    __KCredentialQOSToJson(&KQOS[I], Body);
    All = (KSendToPellune("qos", Body, kxoQOS) == SUCCESS) && All;
  }
  All = __SendTable(&KUserHT, "user", __KCredentialUserToJson) && All;
  return All ? SUCCESS : FAILURE;
}
