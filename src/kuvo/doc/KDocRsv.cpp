// The reservation document and the trigger object.
#include "KDoc.h"

#include <string>

#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KRsvAttr.h"
#include "KTrig.h"
#include "KUStr.h"
#include "kuvo-const.h"

const char *KWSReservationField[] = {
  "accountingCredentials", "aclRules", "allocationPolicy", "commandLineArguments", "createdDate",
  "description", "endDate", "expireDate", "flags", "globalName", "job", "label", "lastChargeDate",
  "lastUpdatedDate", "maxJobs", "messages", "kwmName", "name", "nodeCount", "nodeSetPolicy",
  "nodes", "owner", "name", "type", "partition", "priority", "processorCount", "profile", "qos",
  "requirements", "reservationGroup", "resourcesPerTask", "standingReservation", "startDate",
  "statistics", "statTRPS", "statTBPS", "subType", "taskCount", "triggers", "type", "variables",
  "virtualContainers", "virtualMachineUsagePolicy", nullptr};

static inline const char *RF(KWSReservationFieldEnum I)
{
  return KWSReservationField[I];
}

static void __KRsvAttr(const krsv_t *R, KRsvAttrEnum A, KWSReservationFieldEnum F,
                       mongo::BSONObjBuilder *B, Json::Value &J)
{
  std::string Text;
  KRsvAToString(R, A, Text, kfmNONE);
  if (A == kraACL && Text == "[NONE]")
    Text.clear();
  KBSONAppendStrOrNull(RF(F), Text, B);
  KJsonAppendStrOrNull(RF(F), Text, J);
}

static void __KRsvInt64(const char *Name, long V, mongo::BSONObjBuilder *B, Json::Value &J)
{
  B->append(Name, static_cast<long long>(V));
  J[Name] = static_cast<Json::Int64>(V);
}

int KRsvToBSON(const krsv_t *R, std::string *BPtr, Json::Value &J)
{
  if (R == nullptr || R->Name[0] == '\0')
    return FAILURE;
  if (BPtr != nullptr)
    BPtr->clear();
  if (!J.isObject())
    J = Json::Value(Json::objectValue);
  mongo::BSONObjBuilder B(512);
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
  __KRsvInt64(RF(kwsrfStatTRPS), (R->TRPS > 0) ? R->TRPS : R->CRPS, &B, J);
  __KRsvInt64(RF(kwsrfStatTBPS), (R->TBPS > 0) ? R->TBPS : R->CBPS, &B, J);
  __KRsvAttr(R, kraAllocNodeList, kwsrfNodes, &B, J);
  __KRsvAttr(R, kraOwner, kwsrfOwner, &B, J);
  __KRsvAttr(R, kraACL, kwsrfAclRules, &B, J);
  __KRsvAttr(R, kraFlags, kwsrfFlags, &B, J);
  __KRsvAttr(R, kraMessages, kwsrfMessages, &B, J);
  __KRsvInt64(RF(kwsrfPriority), R->Priority, &B, J);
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
  if (BPtr != nullptr) {
    mongo::BSONObj O = B.obj();
    BPtr->assign(O.objdata(), static_cast<size_t>(O.objsize()));
  }
  return SUCCESS;
}

int KTrigToBSON(const ktrig_t *T, std::string *BPtr, Json::Value &J)
{
  if (T == nullptr)
    return FAILURE;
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
    Buf[0] = '\0';
    if (KTrigAToString(T, A, Buf, sizeof(Buf), (A == ktaFlags) ? 1 : 0) != SUCCESS)
      continue;
    Buf[sizeof(Buf) - 1] = '\0';
    if (Buf[0] == '\0')
      continue;
    J[KTrigAttr[A]] = Buf;
  }
  if (BPtr != nullptr)
    BPtr->clear();
  return SUCCESS;
}
