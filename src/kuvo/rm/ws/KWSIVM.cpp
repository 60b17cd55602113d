// Virtual machines from the web-services server (include/KWSIVM.h).
#include "KWSIVM.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "KCRes.h"
#include "KDocValue.h"
#include "KGEventProcess.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KVMDir.h"
#include "KWSCommunication.h"
#include "KWSConst.h"
#include "KWSINode.h"
#include "KWSJsonRead.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Every EMsg handed to the functions here must point at a buffer of at least this many bytes: they
// are given the pointer alone and use this constant as its size. Longer messages are cut.
#define KWSV_MSG_MAX 1024 // bytes of an error message

// Reports member FieldIndex (KWSVMField) of V, with the nested name Secondary (may be null),
// as invalid: logged, and written to EMsg when given. Always FAILURE.
static int __KWSVMError(knode_t *TmpN, const kvm_t *V, int FieldIndex, const char *Secondary,
                        char *EMsg)
{
  // Whatever earlier members marked in the temporary record's flags is dropped once a field is
  // refused.
  if (TmpN != nullptr)
    bmclear(&TmpN->Flags);
  // An index outside the table yields an empty name instead of a read past KWSVMField.
  const char *Field = (FieldIndex >= 0 && FieldIndex < kwsvmfLast) ? KWSVMField[FieldIndex] : "";
  const bool Nested = Secondary != nullptr && Secondary[0] != '\0';
  KLOGEVENT(KWM_VM_FIELD_VALUE, V->VMID, Field, Nested ? "." : "", Nested ? Secondary : "");
  if (EMsg != nullptr)
    snprintf(EMsg, KWSV_MSG_MAX, "VM '%s' has an invalid '%s%s%s' field value", V->VMID, Field,
             Nested ? "." : "", Nested ? Secondary : "");
  return FAILURE;
}

// Works out the state through a node: V's states go into N, KWSNodeSetState acts on N, and the
// resulting N->State is carried back. With R it lands in R's slot of V->RMState and V->State stays
// as it was; without R it becomes V->State. N is scratch, its State and SubState are overwritten.
void __KWSVMSetState(kvm_t *V, knode_t *N, krm_t *R, const char *Value)
{
  if (V == nullptr || N == nullptr || Value == nullptr)
    return;
  KLOG(7, fRM, klTRACE2, "%s(%s,N,%s,%s)\n", "__KWSVMSetState", V->VMID,
       (R != nullptr) ? R->Name : "NULL", Value);
  N->State = V->State;
  N->SubState = V->SubState;
  // Zero means no time was recorded yet, so a first report gets one even when the state does not
  // change.
  if (V->StateMTime == 0)
    V->StateMTime = (unsigned long)KSched.Time;
  KWSNodeSetState(N, nullptr, Value);
  const KNodeStateEnum S = N->State;
  KLOG(7, fRM, klTRACE2, "VM (%s) state will be set to %s\n", V->VMID, KNodeState[S]);
  // Has to come before V->State is assigned below; afterwards the two would be equal and the
  // change would go unnoticed.
  if (S != V->State)
    V->StateMTime = (unsigned long)KSched.Time;
  // Only a change of substate moves the time: repeated reports of the same one keep the moment it
  // was first seen.
  if (!V->SubState.empty() && (V->LastSubState.empty() || V->LastSubState != V->SubState)) {
    V->LastSubStateMTime = (unsigned long)KSched.Time;
    V->LastSubState = V->SubState;
  }
  if (R != nullptr) {
    // Slots run from 0 to KMAX_NODE_RM - 1; for any other Index nothing is stored.
    if (R->Index >= 0 && R->Index < KMAX_NODE_RM)
      V->RMState[R->Index] = S;
  } else {
    V->State = S;
  }
  // Case is ignored. This runs on each call while the substate stays "destroyed", so the event is
  // logged each time.
  if (strcasecmp(V->SubState.c_str(), "destroyed") == 0) {
    KLOGEVENT(KWM_VM_REPORTED_DESTROYED, V->VMID);
    bmset(&V->Flags, kvmfDestroyed);
    bmunset(&V->Flags, kvmfCanMigrate);
  }
}

// "metrics": the CPU load and generic metrics of V.
static int __KWSVMSetMetrics(kvm_t *V, const KWSJValue &JsonObject, knode_t *TmpN, char *EMsg)
{
  if (!JsonObject.isObject())
    return __KWSVMError(TmpN, V, kwsvmfMetrics, nullptr, EMsg);
  // Metrics take effect as they are read: those ahead of a refused entry remain in V.
  for (const KWSJMember &Mb : JsonObject) {
    const std::string Name(Mb.name());
    const KWSJValue &Value = Mb.Value;
    if (!Value.isNumeric())
      return __KWSVMError(TmpN, V, kwsvmfMetrics, Name.c_str(), EMsg);
    const double D = Value.asDouble();
    if (Name == KWSMetricTypeField[kwsmtfCpuLoad]) {
      V->CPULoad = D;
      continue;
    }
    // A name not yet known is added to the scheduler-wide table. Usable indexes run from 1 to
    // KSched.M[kxoxGMetric] - 1; anything else is treated as a full table and ends the update.
    const int G = KUMAGetIndex(keGMetrics, Name.c_str(), kAdd);
    if (G <= 0 || G >= KSched.M[kxoxGMetric]) {
      if (EMsg != nullptr)
        snprintf(EMsg, KWSV_MSG_MAX, "cannot add gmetric '%s' - buffer full", Name.c_str());
      return FAILURE;
    }
    // V's metric storage is set up on demand. A failure here leaves EMsg as it was.
    if (KGMetricCreate(&V->GMetric) == FAILURE || KGMetricSlot(V->GMetric, G) == nullptr)
      return FAILURE;
    if (D == KGMETRIC_UNSET) {
      if (EMsg != nullptr)
        snprintf(EMsg, KWSV_MSG_MAX, "cannot add gmetric '%s'", Name.c_str());
      return FAILURE;
    }
    kgmetric_t *M = KGMetricSlot(V->GMetric, G);
    M->IntervalLoad = D;
    M->SampleCount++;
    // No event without a threshold array, with a threshold of exactly 0.0 (which counts as none
    // set), or when the comparison does not hold. The sample itself has been stored by then.
    if (KGMetric.GMetricThreshold == nullptr || KGMetric.GMetricThreshold[G] == 0.0 ||
        KUDCompare(D, KGMetric.GMetricCmp[G], KGMetric.GMetricThreshold[G]) != TRUE)
      continue;
    const unsigned long ReArm = (KGMetric.GMetricReArm != nullptr) ? KGMetric.GMetricReArm[G] : 0;
    // Holds back repeated events. With EMTime 1000 and ReArm 300, a reading at 1299 is passed over
    // (1300 > 1299) and one at 1300 raises the next event.
    if (M->EMTime + ReArm > (unsigned long)KSched.Time)
      continue;
    M->EMTime = (unsigned long)KSched.Time;
    KGEventProcessGEvent(G, kxoxVM, V->VMID, nullptr, krelGEvent, nullptr);
  }
  return SUCCESS;
}

static void __KWSVMInitAvailableResources(const kvm_t *V, knode_t *N) { KCResCopy(&N->ARes, &V->ARes); }
static void __KWSVMInitConfiguredResources(const kvm_t *V, knode_t *N) { KCResCopy(&N->CRes, &V->CRes); }

// One member of a VM object; FAILURE ends the update.
static int __KWSVMApply(kvm_t *V, knode_t *TmpN, krm_t *R, const std::string &Member,
                        const KWSJValue &Value, char *EMsg)
{
  const int F = KWSINodeFieldIndex(KWSVMField, Member.c_str());
  switch (F) {
  case kwsvmfHost: {
    const char *NameKey = KProxyField[kpxfName];
    if (!Value.isObject() || !Value.isMember(NameKey) || !Value[NameKey].isString())
      return __KWSVMError(TmpN, V, F, NameKey, EMsg);
    const char *Host = Value[NameKey].asCString();
    knode_t *N = nullptr;
    // An unknown host is logged but is no error: V keeps its present parent and the remaining
    // members are still applied.
    if (KNodeFind(Host, &N) == FAILURE || N == nullptr) {
      KLOGEVENT(KWM_VM_CONTAINER_NODE, Host, V->VMID);
      return SUCCESS;
    }
    // A completed VM is not moved to another parent, whatever host is reported.
    if (!bmisset(&V->Flags, kvmfCompleted))
      KVMDirSetParent(V, N);
    return SUCCESS;
  }
  case kwsvmfIpAddress:
    if (Value.isString())
      V->NetAddr = Value.asString();
    else if (EMsg != nullptr)
      return __KWSVMError(TmpN, V, F, nullptr, EMsg);
    return SUCCESS;
  case kwsvmfLastUpdatedDate:
    // Seconds since the epoch, kept whole beyond 2038.
    if (!Value.isInt64() || Value.asInt64() < 0)
      return __KWSVMError(TmpN, V, F, nullptr, EMsg);
    // Replaces the scheduler time that KWSVMUpdate stored before the members were read, so a
    // reported time wins.
    V->UpdateTime = (unsigned long)Value.asInt64();
    return SUCCESS;
  case kwsvmfMetrics:
    return __KWSVMSetMetrics(V, Value, TmpN, EMsg);
  case kwsvmfMigrationDisabled:
    if (!Value.isBool())
      return __KWSVMError(TmpN, V, F, nullptr, EMsg);
    // The sense is inverted: true for "disabled" clears the can-migrate flag.
    if (Value.asBool())
      bmunset(&V->Flags, kvmfCanMigrate);
    else
      bmset(&V->Flags, kvmfCanMigrate);
    return SUCCESS;
  case kwsvmfOperatingSystem: {
    if (!Value.isObject())
      return __KWSVMError(TmpN, V, F, nullptr, EMsg);
    const char *Image = KWSVMField[kwsvmfOSImage];
    const char *Avail = KWSVMField[kwsvmfOSImagesAvailable];
    if (Value.isMember(Image)) {
      if (!Value[Image].isString())
        return __KWSVMError(TmpN, V, F, Image, EMsg);
      V->ActiveOS = KUMAGetIndex(keOpsys, Value[Image].asCString(), kAdd);
    }
    if (Value.isMember(Avail)) {
      if (!Value[Avail].isArray())
        return __KWSVMError(TmpN, V, F, Avail, EMsg);
      // V's list is lent to the temporary record because KWSSetOSList works on a node. The pointer
      // is taken back before RC is looked at, since the call may have changed it, and TmpN lets go
      // of it so that the list has one owner on either path.
      TmpN->OSList = V->OSList;
      const int RC = KWSSetOSList(TmpN, &TmpN->OSList, Value[Avail], false);
      V->OSList = TmpN->OSList;
      TmpN->OSList = nullptr;
      if (RC == FAILURE)
        return FAILURE;
    }
    return SUCCESS;
  }
  case kwsvmfResources: {
    // The record starts from V's current amounts, so KWSNodeSetResources works on top of them. V
    // gets the result only after success; a refused value leaves its resources untouched.
    __KWSVMInitAvailableResources(V, TmpN);
    __KWSVMInitConfiguredResources(V, TmpN);
    if (KWSNodeSetResources(TmpN, Value, EMsg) == FAILURE)
      return FAILURE;
    KCResCopy(&V->ARes, &TmpN->ARes);
    KCResCopy(&V->CRes, &TmpN->CRes);
    return SUCCESS;
  }
  case kwsvmfStates: {
    if (!Value.isObject())
      return __KWSVMError(TmpN, V, F, nullptr, EMsg);
    const char *State = KWSStateField[kwssfState];
    const char *Power = KWSStateField[kwssfPowerState];
    if (Value.isMember(State)) {
      if (!Value[State].isString())
        return __KWSVMError(TmpN, V, F, State, EMsg);
      __KWSVMSetState(V, TmpN, R, Value[State].asCString());
    }
    if (Value.isMember(Power)) {
      if (!Value[Power].isString())
        return __KWSVMError(TmpN, V, F, Power, EMsg);
      // Anything but kpowOff counts as on, so kpowNONE enters as on, and V leaves this block with
      // either kpowOn or kpowOff.
      const bool On = V->PowerState != kpowOff;
      TmpN->PowerIsEnabled = On ? 1 : 0;
      TmpN->PowerState = On ? kpowOn : kpowOff;
      bmset(&TmpN->RMAOBM, knaPowerIsEnabled);
      // With kdfString the cast pointer is the text itself, not a pointer to a pointer.
      KNodeSetAttr(TmpN, knaPowerIsEnabled, (void **)Value[Power].asCString(), kdfString, kSet);
      V->PowerState = (TmpN->PowerIsEnabled == 1) ? kpowOn : kpowOff;
    }
    return SUCCESS;
  }
  case kwsvmfVariables:
    if (!Value.isObject())
      return __KWSVMError(TmpN, V, F, nullptr, EMsg);
    KWSSetVariables(&V->Variables, V->VMID, Value);
    return SUCCESS;
  default:
    // An unknown member returns SUCCESS and so does not end the update.
    KLOG(5, fRM, klTRACE1, "Ignoring unsupported VM '%s' field '%s'\n", V->VMID, Member.c_str());
    return SUCCESS;
  }
}

// Discards the temporary record; the VM keeps its lists, and the nameless record touches no
// cached node.
static void __KWSVMDiscard(knode_t **TmpN)
{
  bmclear(&(*TmpN)->Flags);
  bmclear(&(*TmpN)->IFlags);
  (*TmpN)->OSList = nullptr;
  (*TmpN)->Name[0] = '\0';
  KNodeDestroy(TmpN);
}

// Walks the members through __KWSVMApply, with a temporary knode_t so that the node setters can
// serve VM data. The first failure stops the walk: members applied before it stay in V, but the
// directory calls and kvmifReadyForUse are skipped. Not every failure writes EMsg, so a caller
// should preset it.
int KWSVMUpdate(const KWSJValue &VMObject, kvm_t *V, krm_t *R, char *EMsg)
{
  KLOG(7, fRM, klTRACE2, "%s(VMObject,%s,%s,EMsg)\n", "KWSVMUpdate",
       (V != nullptr) ? V->VMID : "NULL", (R != nullptr) ? R->Name : "NULL");
  if (V == nullptr || !VMObject.isObject())
    return FAILURE;
  if (!KWSNameIsValid(V->VMID)) {
    KLOG(3, fRM, klALERT, "VM in cluster query data has an invalid id, ignoring\n");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "info corrupt for VM - invalid id", KWSV_MSG_MAX);
    return FAILURE;
  }
  knode_t *TmpN = new (std::nothrow) knode_t{};
  if (TmpN == nullptr)
    return FAILURE;
  // Only a label of the temporary record (never looked up): cutting a long id is harmless.
  KUStrCpy(TmpN->Name, (std::string("VM_") + V->VMID).c_str(), sizeof(TmpN->Name));
  // Marks the record as having no place in a node table.
  TmpN->Index = -1;
  bmset(&TmpN->IFlags, knifIsVM);

  V->UpdateTime = (unsigned long)KSched.Time;
  // Must be tested before kvmfCreationCompleted is set below, or a new VM that already has an RM
  // would not get R added.
  if (R != nullptr && (!bmisset(&V->Flags, kvmfCreationCompleted) || V->RM == nullptr))
    KVMDirAddRM(V, R);
  bmset(&V->Flags, kvmfCreationCompleted);

  for (const KWSJMember &Mb : VMObject) {
    if (__KWSVMApply(V, TmpN, R, std::string(Mb.name()), Mb.Value, EMsg) == FAILURE) {
      __KWSVMDiscard(&TmpN);
      return FAILURE;
    }
  }
  // Runs only once all members are in V, and the ready flag is set before KVMDirTransition is
  // called.
  KVMDirUpdate(V);
  KVMDirUpdateVMTracking(V);
  KVMDirUpdateOutOfBandRsv(V);
  bmset(&V->IFlags, kvmifReadyForUse);
  KVMDirTransition(V);
  __KWSVMDiscard(&TmpN);
  return SUCCESS;
}

// Builds an object with a list of VM ids and a power state name. A null VM gives an empty list,
// and a PowerState outside the enum is sent as the name of kpowNONE.
void KWSVMPowerBody(const kvm_t *VM, KPowerStateEnum PowerState, Json::Value *Body)
{
  if (Body == nullptr)
    return;
  Json::Value List(Json::arrayValue);
  if (VM != nullptr)
    List.append(VM->VMID);
  Json::Value B(Json::objectValue);
  B[KWSPowerField[kwspfVirtualMachines]] = List;
  B[KWSPowerField[kwspfPowerState]] =
      KPowerState[(PowerState >= kpowNONE && PowerState < kpowLAST) ? PowerState : kpowNONE];
  *Body = B;
}

// Sends the request through VM->RM and does not touch VM->PowerState; that field follows when a
// later KWSVMUpdate reads the reported power state.
int KWSVMPower(kvm_t *VM, KPowerStateEnum PowerState, std::string *Response)
{
  if (VM == nullptr)
    return FAILURE;
  KLOG(5, fRM, klTRACE1, "Powering %s VM %s\n",
       KPowerState[(PowerState >= kpowNONE && PowerState < kpowLAST) ? PowerState : kpowNONE],
       VM->VMID);
  if (VM->RM == nullptr)
    return FAILURE;
  Json::Value Body;
  KWSVMPowerBody(VM, PowerState, &Body);
  std::string Local;
  std::string *Out = (Response != nullptr) ? Response : &Local;
  char EMsg[KWSV_MSG_MAX] = "";
  if (KWSPut(VM->RM, KWSURLV3[kwsuVMPower], Body, Out, nullptr, EMsg) == SUCCESS)
    return SUCCESS;
  // Text already in Out is kept; the local error message only fills an empty one, so the caller
  // learns a reason when there is one.
  if (Out->empty() && EMsg[0] != '\0')
    *Out = EMsg;
  return FAILURE;
}
