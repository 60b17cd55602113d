// The reservation document and the trigger object.
#include "KDoc.h"

#include <algorithm>
#include <string>

#include <json/json.h>

#include "KDocBson.h"

#include "KBus.h"
#include "KNL.h"
#include "KRsvAttr.h"
#include "KTList.h"
#include "KTrig.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Writes reservations and triggers in three forms. KRsvToBSON fills a BSON document and a JSON
// object side by side, mostly from attribute texts, and KTrigToBSON puts a trigger's non-empty
// attributes into a JSON object. The analytics feed has its own, more structured message:
// KRsvTransitionToPellune filters out job reservations, has KRsvTransitionToPelluneJson build the
// message from simple members and one helper per nested member, and passes it to KSendToPellune.
// The reservation writers take their top-level member names from one table through RF.
const char *KWSReservationField[] = {
  "accountingCredentials", "aclRules", "allocationPolicy", "commandLineArguments", "createdDate",
  "description", "endDate", "expireDate", "flags", "globalName", "job", "label", "lastChargeDate",
  "lastUpdatedDate", "maxJobs", "messages", "kwmName", "name", "nodeCount", "nodeSetPolicy",
  "nodes", "owner", "name", "type", "partition", "priority", "processorCount", "profile", "qos",
  "requirements", "reservationGroup", "resourcesPerTask", "standingReservation", "startDate",
  "statistics", "statTRPS", "statTBPS", "subType", "taskCount", "triggers", "type", "variables",
  "virtualContainers", "virtualMachineUsagePolicy", nullptr};

// Entries are found by enum position, so table and enum must keep the same order. "name" and
// "type" occur twice, because the owner object has its own enum values for them.
static inline const char *RF(KWSReservationFieldEnum I)
{
  return KWSReservationField[I];
}

// Renders the attribute once and gives the same text to both forms, so they cannot differ.
static void __KRsvAttr(const krsv_t *R, KRsvAttrEnum A, KWSReservationFieldEnum F,
                       KBsonObj *B, Json::Value &J)
{
  std::string Text;
  KRsvAToString(R, A, Text, kfmNONE);
  // An access list without entries may come back as the text "[NONE]"; it is emptied so that it is
  // handled like any other attribute without a value.
  if (A == kraACL && Text == "[NONE]")
    Text.clear();
  KBSONAppendStrOrNull(RF(F), Text, B);
  KJsonAppendStrOrNull(RF(F), Text, J);
}

static void __KRsvInt64(const char *Name, long V, KBsonObj *B, Json::Value &J)
{
  // Both casts name a 64-bit type, so the count is stored as a full-width integer in either form.
  B->append(Name, static_cast<long long>(V));
  J[Name] = static_cast<Json::Int64>(V);
}

int KRsvToBSON(const krsv_t *R, std::string *BPtr, Json::Value &J)
{
  // A reservation without a name is refused before anything is touched: on FAILURE both BPtr and J
  // keep their contents.
  if (R == nullptr || R->Name[0] == '\0')
    return FAILURE;
  if (BPtr != nullptr)
    BPtr->clear();
  // An object passed in keeps its other members and only gains or replaces the ones below; a value
  // of another kind is replaced by an empty object.
  if (!J.isObject())
    J = Json::Value(Json::objectValue);
  KBsonBuf Buf;
  KBsonObj B(Buf);
  B.append(RF(kwsrfName), R->Name);
  J[RF(kwsrfName)] = R->Name;
  KBSONAppendDateOrNull(RF(kwsrfCreatedDate), R->CTime, &B);
  KJsonAppendDateOrNull(RF(kwsrfCreatedDate), R->CTime, J);
  KBSONAppendDateOrNull(RF(kwsrfStartDate), R->StartTime, &B);
  KJsonAppendDateOrNull(RF(kwsrfStartDate), R->StartTime, J);
  KBSONAppendDateOrNull(RF(kwsrfEndDate), R->EndTime, &B);
  KJsonAppendDateOrNull(RF(kwsrfEndDate), R->EndTime, J);
  B.append(RF(kwsrfTaskCount), R->AllocTC);
  J[RF(kwsrfTaskCount)] = R->AllocTC;
  B.append(RF(kwsrfNodeCount), R->AllocNC);
  J[RF(kwsrfNodeCount)] = R->AllocNC;
  // One of the two counters is reported, not their sum. TRPS 0 and CRPS 500 give 500; TRPS 700 and
  // CRPS 500 give 700, where the feed message reports 1200.
  __KRsvInt64(RF(kwsrfStatTRPS), (R->TRPS > 0) ? R->TRPS : R->CRPS, &B, J);
  __KRsvInt64(RF(kwsrfStatTBPS), (R->TBPS > 0) ? R->TBPS : R->CBPS, &B, J);
  // The node list is a single text here, while the feed message has an array with one object per
  // node.
  __KRsvAttr(R, kraAllocNodeList, kwsrfNodes, &B, J);
  __KRsvAttr(R, kraOwner, kwsrfOwner, &B, J);
  __KRsvAttr(R, kraACL, kwsrfAclRules, &B, J);
  __KRsvAttr(R, kraFlags, kwsrfFlags, &B, J);
  __KRsvAttr(R, kraMessages, kwsrfMessages, &B, J);
  __KRsvInt64(RF(kwsrfPriority), R->Priority, &B, J);
  // The table entry is written as it stands, even for type 0; the feed message turns index 0 into
  // null through __KRPName.
  B.append(RF(kwsrfType), KRsvType[R->Type]);
  J[RF(kwsrfType)] = KRsvType[R->Type];
  B.append(RF(kwsrfSubType), KRsvSubType[R->SubType]);
  J[RF(kwsrfSubType)] = KRsvSubType[R->SubType];
  KBSONAppendStrOrNull(RF(kwsrfLabel), R->Label, &B);
  KJsonAppendStrOrNull(RF(kwsrfLabel), R->Label, J);
  KBSONAppendStrOrNull(RF(kwsrfReservationGroup), R->RsvGroup, &B);
  KJsonAppendStrOrNull(RF(kwsrfReservationGroup), R->RsvGroup, J);
  const char *Acct = (R->A != nullptr) ? R->A->Name : nullptr;
  KBSONAppendStrOrNull(RF(kwsrfAccountingCredentials), Acct, &B);
  KJsonAppendStrOrNull(RF(kwsrfAccountingCredentials), Acct, J);
  const char *QOS = (R->Q != nullptr) ? R->Q->Name : nullptr;
  KBSONAppendStrOrNull(RF(kwsrfQOS), QOS, &B);
  KJsonAppendStrOrNull(RF(kwsrfQOS), QOS, J);
  // BPtr is optional. The builder has to be closed with done() before the buffer's bytes are
  // copied, as only then is the document complete.
  if (BPtr != nullptr) {
    B.done();
    BPtr->assign(Buf.Data(), Buf.Size());
  }
  return SUCCESS;
}

int KTrigToBSON(const ktrig_t *T, std::string *BPtr, Json::Value &J)
{
  if (T == nullptr)
    return FAILURE;
  // Selects the attributes that can appear. Their order here has no effect on the result, since a
  // Json::Value object keeps its members sorted by key.
  static const KTrigAttrEnum Attrs[] = {
    ktaActionData, ktaActionType, ktaBlockTime, ktaDescription, ktaEBuf, ktaEventTime,
    ktaEventType, ktaFailureDetected, ktaFlags, ktaIBuf, ktaIsComplete, ktaIsInterval,
    ktaLaunchTime, ktaMessage, ktaMultiFire, ktaName, ktaObjectID, ktaObjectType, ktaOBuf,
    ktaOffset, ktaPeriod, ktaPID, ktaRearmTime, ktaRequires, ktaSets, ktaState, ktaThreshold,
    ktaTimeout, ktaTrigID, ktaUnsets};
  if (!J.isObject())
    J = Json::Value(Json::objectValue);
  char Buf[2048];
  for (KTrigAttrEnum A : Attrs) {
    // One buffer serves the whole loop, so it is emptied first; otherwise the text of the previous
    // attribute could be taken for this one.
    Buf[0] = '\0';
    // An attribute that cannot be rendered is left out and the rest still go in, so the function
    // succeeds with a partial object.
    if (KTrigAToString(T, A, Buf, sizeof(Buf), (A == ktaFlags) ? 1 : 0) != SUCCESS)
      continue;
    // Ends the text within the buffer in every case, which limits a value to 2047 characters.
    Buf[sizeof(Buf) - 1] = '\0';
    if (Buf[0] == '\0')
      continue;
    // Json::Value copies the characters, so the buffer can be reused in the next round.
    J[KTrigAttr[A]] = Buf;
  }
  // The trigger is delivered in J alone; a string passed in comes back empty.
  if (BPtr != nullptr)
    BPtr->clear();
  return SUCCESS;
}

// -- the reservation message of the analytics feed

static const char *KWSRsvAccountingCredentialField[] = {"account", "class", "group", "qos",
                                                        "user"};
// Used by position: entry 0 takes the sum of the blocked seconds and entry 1 that of the reserved
// seconds.
static const char *KWSRsvStatisticsField[] = {"blockedProcessorSeconds",
                                              "reservedProcessorSeconds"};
// These values index KWSRsvRequirementField below, so a name added to one must be added at the
// same place in the other.
enum { kwsrrfArchitecture = 0, kwsrrfFeatures, kwsrrfFeaturesMode, kwsrrfImage, kwsrrfNodeCount,
       kwsrrfNodes, kwsrrfResourcesPerTask, kwsrrfTaskCount };
static const char *KWSRsvRequirementField[] = {"architecture", "features", "featuresMode",
                                               "image",        "nodeCount", "nodes",
                                               "resourcesPerTask", "taskCount"};

// The name at Index of a keyword table, null for index 0 or an empty name.
static const char *__KRPName(const char **Table, int Index)
{
  // Index must lie within the table, as only the lower end is tested. Index 0 gives null even
  // though the table may hold a text there.
  return (Index > 0 && Table[Index] != nullptr && Table[Index][0] != '\0') ? Table[Index] : nullptr;
}

// A string member, or null when V is null (an empty text stays "").
static void __KRPTextOrNull(const char *Name, const char *V, Json::Value &J)
{
  // The key is set in both cases, so a reader of the message finds null and not a missing member.
  J[Name] = (V != nullptr) ? Json::Value(V) : Json::Value(Json::nullValue);
}

// The attribute-list name at Index (architectures, operating systems), null when unnamed.
static const char *__KRPAttrName(int List, int Index)
{
  if (Index < 1 || Index >= KMAX_ATTR || KAList[List][Index][0] == '\0')
    return nullptr;
  return KAList[List][Index];
}

static void __KRsvTransitionAccountingCredentialsToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value C(Json::objectValue);
  // Runs parallel to KWSRsvAccountingCredentialField (account, class, group, qos, user). A new
  // credential needs an entry in both and a higher loop bound.
  const char *Names[] = {R->A ? R->A->Name : nullptr, R->C ? R->C->Name : nullptr,
                         R->G ? R->G->Name : nullptr, R->Q ? R->Q->Name : nullptr,
                         R->U ? R->U->Name : nullptr};
  for (int I = 0; I < 5; I++)
    KJsonAppendStrOrNull(KWSRsvAccountingCredentialField[I], Names[I], C);
  J[RF(kwsrfAccountingCredentials)] = std::move(C);
}

static void __KRsvTransitionAclRulesToJson(const krsv_t *R, Json::Value &J)
{
  __KTransitionAclRulesToJson(R->ACL, nullptr, J);
}

static void __KRsvTransitionFlagsToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value A(Json::arrayValue);
  // The table must end with a null entry, which stops the loop; bit 0 is not looked at. Bits 2 and
  // 5 give KRsvFlags[2] and KRsvFlags[5], and no bits give an empty array.
  for (int F = 1; KRsvFlags[F] != nullptr; F++)
    if (bmisset(&R->Flags, F) == TRUE)
      A.append(KRsvFlags[F]);
  J[RF(kwsrfFlags)] = std::move(A);
}

static void __KRsvTransitionNodesToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value A(Json::arrayValue);
  for (int I = 0; I < R->NL.Size; I++) {
    knode_t *N = nullptr;
    // The first lookup that fails or yields no node ends the array, even if NL.Size is larger.
    if (KNLGetNodeAtIndex(&R->NL, I, &N) == FAILURE || N == nullptr)
      break;
    const int TC = KNLGetTCAtIndex(&R->NL, I);
    Json::Value E(Json::objectValue);
    E[KProxyField[kpxfName]] = N->Name;
    E[KJobRequirementField[kjrfNTaskCount]] = TC;
    // With -1 processors per task the node counts in full, whatever its task count: CRes.Procs 16
    // gives 16. Otherwise 2 processors per task and 3 tasks give 6.
    E[KJobRequirementField[kjrfNProcCount]] = (R->DRes.Procs == -1) ? N->CRes.Procs
                                                                    : R->DRes.Procs * TC;
    A.append(std::move(E));
  }
  J[RF(kwsrfNodes)] = std::move(A);
}

static void __KRsvTransitionOwnerToJson(const krsv_t *R, Json::Value &J)
{
  const char *Name = nullptr;
  if (R->Owner != nullptr) {
    // The owner pointer does not tell its own type, so OType selects the cast and must agree with
    // what Owner points to. Accounts, groups and users share kgcred_t.
    switch (R->OType) {
    case kxoAcct:
    case kxoGroup:
    case kxoUser: Name = static_cast<const kgcred_t *>(R->Owner)->Name; break;
    case kxoClass: Name = static_cast<const kclass_t *>(R->Owner)->Name; break;
    case kxoQOS: Name = static_cast<const kqos_t *>(R->Owner)->Name; break;
    default: break;
    }
  }
  Json::Value O(Json::objectValue);
  KJsonAppendStrOrNull(RF(kwsrfOwnerName), Name, O);
  // The type is written independently of the name, so an owner type without a case above still
  // appears, with a null name.
  KJsonAppendStrOrNull(RF(kwsrfOwnerType), (R->OType != kxoNONE) ? KXOC[R->OType] : nullptr, O);
  J[RF(kwsrfOwner)] = std::move(O);
}

static void __KRsvTransitionRequirementsToJson(const krsv_t *R, Json::Value &J)
{
  const char **F = KWSRsvRequirementField;
  Json::Value Q(Json::objectValue);
  KJsonAppendStrOrNull(F[kwsrrfArchitecture], __KRPAttrName(keArch, R->ReqArch), Q);
  Json::Value Features(Json::arrayValue);
  // Starts at 1, so a set bit 0 is not reported. With 4 names in KFeatures, bits 1 to 3 are
  // tested.
  for (size_t I = 1; I < KFeatures.size(); I++)
    if (bmisset(&R->ReqFBM, static_cast<unsigned int>(I)) == TRUE)
      Features.append(KFeatures[I]);
  Q[F[kwsrrfFeatures]] = std::move(Features);
  Q[F[kwsrrfFeaturesMode]] = KRsvCLogic[R->ReqFMode];
  KJsonAppendStrOrNull(F[kwsrrfImage], __KRPAttrName(keOpsys, R->ReqOS), Q);
  Q[F[kwsrrfNodeCount]] = R->ReqNC;
  Json::Value Nodes(Json::arrayValue);
  // The scheduler's node limit only caps the walk; normally the first index without a node ends
  // it.
  for (int I = 0; I < KSched.M[kxoNode]; I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(&R->ReqNL, I, &N) == FAILURE || N == nullptr)
      break;
    Json::Value E(Json::objectValue);
    E[KProxyField[kpxfName]] = N->Name;
    Nodes.append(std::move(E));
  }
  Q[F[kwsrrfNodes]] = std::move(Nodes);
  Json::Value Mem(Json::objectValue);
  // Memory is the one resource reported for the requirement, in the same nested "dedicated" form
  // as the job document uses.
  Mem[KResourceField[kresfDedicated]] = R->ReqMemory;
  Json::Value Res(Json::objectValue);
  Res[KResourceTypeField[krestfMemory]] = std::move(Mem);
  Q[F[kwsrrfResourcesPerTask]] = std::move(Res);
  Q[F[kwsrrfTaskCount]] = R->ReqTC;
  J[RF(kwsrfRequirements)] = std::move(Q);
}

static void __KRsvTransitionResourcesPerTaskToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value Res(Json::objectValue);
  // Plain numbers are written here, without a dedicated/utilized pair, and a processor count of -1
  // goes out as -1.
  Res[KResourceTypeField[krestfProcessors]] = R->DRes.Procs;
  Res[KResourceTypeField[krestfMemory]] = R->DRes.Mem;
  Res[KResourceTypeField[krestfDisk]] = R->DRes.Disk;
  Res[KResourceTypeField[krestfSwap]] = R->DRes.Swap;
  if (!R->DRes.GenericRes.IsEmpty()) {
    // Slots count from 1 up to the smaller of both sizes, and the first unnamed slot ends the
    // list. Sizes 6 and 4 give slots 1 to 3.
    const int Size = std::min(KSched.M[kxoxGRes], KGRes.Size);
    for (int I = 1; I < Size; I++) {
      const char *Name = (KGRes.Name != nullptr) ? KGRes.Name[I] : nullptr;
      if (Name == nullptr || Name[0] == '\0')
        break;
      const int D = R->DRes.GenericRes.GetIndexCount(I);
      // Resources share one object with the fixed four and are set by name, so a repeated name
      // keeps the last count.
      if (D > 0)
        Res[Name] = D;
    }
  }
  J[RF(kwsrfResourcesPerTask)] = std::move(Res);
}

static void __KRsvTransitionStatisticsToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value S(Json::objectValue);
  // The feed adds both counters of each pair, so 500 and 700 are sent as 1200.
  S[KWSRsvStatisticsField[0]] = static_cast<Json::Int64>(R->CBPS + R->TBPS);
  S[KWSRsvStatisticsField[1]] = static_cast<Json::Int64>(R->CRPS + R->TRPS);
  J[RF(kwsrfStatistics)] = std::move(S);
}

static void __KRsvTransitionTriggersToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value A(Json::arrayValue);
  // The null test stands in the loop condition, so a reservation without triggers still gets an
  // empty array.
  for (int I = 0; R->T != nullptr && I < R->T->NumItems; I++) {
    const ktrig_t *T = KTListGet(R->T, I);
    // The check comes before TName is read; entries that are not real triggers are left out.
    if (KTrigIsReal(T) == TRUE)
      KJsonAppendProxy(T->TName, A);
  }
  J[RF(kwsrfTriggers)] = std::move(A);
}

static void __KRsvTransitionVariablesToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value V(Json::objectValue);
  for (const kln_t *L = R->Variables; L != nullptr; L = L->Next) {
    // An entry without a name cannot become a member key and is skipped. For the others Ptr must
    // point to a C string or be null.
    if (L->Name == nullptr || L->Name[0] == '\0')
      continue;
    KJsonAppendStrOrNull(L->Name, static_cast<const char *>(L->Ptr), V);
  }
  J[RF(kwsrfVariables)] = std::move(V);
}

static void __KRsvTransitionVirtualContainersToJson(const krsv_t *R, Json::Value &J)
{
  Json::Value A(Json::arrayValue);
  for (const kln_t *L = R->ParentVCs; L != nullptr; L = L->Next)
    KJsonAppendProxy(L->Name, A);
  J[RF(kwsrfVirtualContainers)] = std::move(A);
}

int KRsvTransitionToPelluneJson(const krsv_t *R, Json::Value &J)
{
  if (R == nullptr || R->Name[0] == '\0')
    return FAILURE;
  // Starts from an empty object, so unlike in KRsvToBSON, members already in J are lost. On
  // FAILURE above, J is left alone.
  J = Json::Value(Json::objectValue);
  KJsonAppendStrOrNull(RF(kwsrfAllocationPolicy), __KRPName(KRsvAllocPolicy, R->AllocPolicy), J);
  // This writer and not KJsonAppendStrOrNull is used so that an empty argument text stays "" and
  // differs from an absent one.
  __KRPTextOrNull(RF(kwsrfCommandLineArguments), R->CmdLineArgs, J);
  KJsonAppendDateOrNull(RF(kwsrfCreatedDate), R->CTime, J);
  KJsonAppendStrOrNull(RF(kwsrfDescription), R->Comment, J);
  KJsonAppendDateOrNull(RF(kwsrfEndDate), R->EndTime, J);
  KJsonAppendDateOrNull(RF(kwsrfExpireDate), R->ExpireTime, J);
  KJsonAppendStrOrNull(RF(kwsrfGlobalName), R->SystemRID, J);
  KJsonAppendProxyOrNull(RF(kwsrfJob), (R->J != nullptr) ? R->J->Name : nullptr, J);
  KJsonAppendStrOrNull(RF(kwsrfKwmName), R->SystemID, J);
  KJsonAppendStrOrNull(RF(kwsrfLabel), R->Label, J);
  KJsonAppendDateOrNull(RF(kwsrfLastChargeDate), R->LastChargeTime, J);
  KJsonAppendDateOrNull(RF(kwsrfLastUpdatedDate), R->MTime, J);
  // A limit below 1 is sent as null, so a reader never sees 0 or a negative number as a job limit.
  if (R->MaxJob >= 1)
    J[RF(kwsrfMaxJobs)] = R->MaxJob;
  else
    J[RF(kwsrfMaxJobs)] = Json::Value(Json::nullValue);
  J[RF(kwsrfName)] = R->Name;
  J[RF(kwsrfNodeCount)] = R->AllocNC;
  __KRPTextOrNull(RF(kwsrfNodeSetPolicy), R->NodeSetPolicy, J);
  // The index is tested before KPar is read; a reservation whose index is 0 gets a null partition.
  KJsonAppendStrOrNull(RF(kwsrfPartition),
                       (R->PtIndex >= 1 && R->PtIndex <= KMAX_PAR) ? KPar[R->PtIndex].Name : nullptr,
                       J);
  J[RF(kwsrfPriority)] = static_cast<Json::Int64>(R->Priority);
  J[RF(kwsrfProcessorCount)] = R->AllocPC;
  KJsonAppendStrOrNull(RF(kwsrfProfile), R->Profile, J);
  KJsonAppendStrOrNull(RF(kwsrfReservationGroup), R->RsvGroup, J);
  KJsonAppendStrOrNull(RF(kwsrfStandingReservation), (R->SR != nullptr) ? R->SR->Name : nullptr,
                       J);
  KJsonAppendDateOrNull(RF(kwsrfStartDate), R->StartTime, J);
  KJsonAppendStrOrNull(RF(kwsrfSubType), __KRPName(KRsvSubType, R->SubType), J);
  J[RF(kwsrfTaskCount)] = R->AllocTC;
  KJsonAppendStrOrNull(RF(kwsrfType), __KRPName(KRsvType, R->Type), J);
  KJsonAppendStrOrNull(RF(kwsrfVirtualMachineUsagePolicy),
                       __KRPName(KVMUsagePolicy, R->VMUsagePolicy), J);
  // The nested members are set by name in the object created above, so their order is free, but J
  // must already be an object.
  __KRsvTransitionAccountingCredentialsToJson(R, J);
  __KRsvTransitionAclRulesToJson(R, J);
  __KRsvTransitionFlagsToJson(R, J);
  __KRsvTransitionNodesToJson(R, J);
  __KRsvTransitionOwnerToJson(R, J);
  __KRsvTransitionRequirementsToJson(R, J);
  __KRsvTransitionResourcesPerTaskToJson(R, J);
  __KRsvTransitionStatisticsToJson(R, J);
  __KRsvTransitionTriggersToJson(R, J);
  __KRsvTransitionVariablesToJson(R, J);
  __KRsvTransitionVirtualContainersToJson(R, J);
  return SUCCESS;
}

int KRsvTransitionToPellune(const krsv_t *R)
{
  if (R == nullptr || R->Name[0] == '\0')
    return FAILURE;
  // Reported as SUCCESS because leaving these out is intended and callers should not take it for
  // an error.
  if (R->Type == krtJob)
    return SUCCESS; // job reservations travel with their jobs
  Json::Value J;
  // The result needs no test here: the function fails only for a null or unnamed reservation, and
  // both were ruled out above.
  KRsvTransitionToPelluneJson(R, J);
  // The status of the send becomes the result, so a caller can tell a failed send from a skipped
  // reservation only when it is not SUCCESS.
  return KSendToPellune("reservation", J, kxoRsv);
}
