// The job document: entry points, top-level layout and the section writers.
#include "KDoc.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KBus.h"
#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobFind.h"
#include "KJobPath.h"
#include "KJobWho.h"
#include "KNL.h"
#include "KString.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUCode.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KJobJsonField[] = {
  "[NONE]",
  "arrayIndex", "arrayMasterName", "attributes", "blocks", "category", "createdDate", "message",
  "partition", "type", "bypassCount", "cancelCount", "commandFile", "commandLineArguments",
  "completionCode", "cpuTime", "credentials", "customName", "dates", "deferCount",
  "dependencies", "count", "name", "type", "value", "description", "duration", "durationActive",
  "durationMinimum", "durationQueued", "durationRemaining", "durationSuspended",
  "emailNotifyAddresses", "emailNotifyTypes", "environmentRequested", "environmentVariables",
  "epilogScript", "flags", "fullEnvironmentVariableList", "holdDate", "holdReason", "holds",
  "initialWorkingDirectory", "isActive", "jobGroup", "masterNode", "memorySecondsDedicated",
  "memorySecondsUtilized", "messages", "migrateCount", "minimumPreemptTime", "kwmName", "name",
  "nodesExcluded", "nodesRequested", "nodesRequestedPolicy", "partitionAccessList",
  "partitionAccessListRequested", "partitionAccessListScheduler", "preemptCount", "priorities",
  "run", "start", "system", "user", "processorSecondsDedicated", "processorSecondsLimit",
  "processorSecondsUtilized", "prologScript", "queueStatus", "rank", "rejectPolicies",
  "requirements", "reservationRequested", "resourceFailPolicy", "resourceManagerExtension",
  "resourceManagers", "isDestination", "isSource", "jobName", "name", "type",
  "rmStandardErrorFilePath", "rmStandardInputFilePath", "rmStandardOutputFilePath", "shellName",
  "standardErrorFilePath", "standardOutputFilePath", "startCount", "states", "state",
  "stateExpected", "stateLastUpdatedDate", "subState", "submitCommandFile", "submitHost",
  "systemJobAction", "systemJobType", "targetedJobAction", "targetedJobName", "templates",
  "triggers", "variables", "virtualContainers", "virtualMachines", "vmUsagePolicy",
  nullptr};
const char *KJobDateField[] = {
  "[NONE]", "completedDate", "createdDate", "deadlineDate", "dispatchedDate",
  "earliestRequestedStartDate", "earliestStartDate", "eligibleDate", "lastCanceledDate",
  "lastChargedDate", "lastPreemptedDate", "lastUpdatedDate", "startDate", "submitDate",
  "terminationDate", nullptr};

const char *KJobCredentialField[] = {"[NONE]", "account", "group", "jobClass", "qos",
                                     "qosRequested", "user", nullptr};

const char *KWSJobBlockCategoryValue[] = {"depend", "jobBlock", "migrate", nullptr};

const char *KWSMessageField[] = {"count", "createdDate", "expireDate", "message", nullptr};

const char *KHostListMode[] = {"[NONE]", "superset", "subset", "exactset", nullptr};

#define KDOC_PATH_SIZE 1024

static inline const char *F(KJobJsonFieldEnum I)
{
  return KJobJsonField[I];
}

// Name of Index in a null-ended table, or null for index 0 and out-of-table indexes.
static const char *__KName(const char **Table, int Index)
{
  if (Index <= 0)
    return nullptr;
  for (int I = 0; I <= Index; I++)
    if (Table[I] == nullptr)
      return nullptr;
  return Table[Index];
}

static void __KStr(const char *Name, const char *V, mongo::BSONObjBuilder *B, Json::Value &J)
{
  KBSONAppendStrOrNull(Name, V, B);
  KJsonAppendStrOrNull(Name, V, J);
}

static void __KInt32(const char *Name, int V, mongo::BSONObjBuilder *B, Json::Value &J)
{
  B->append(Name, V);
  J[Name] = V;
}

static void __KInt64(const char *Name, long V, mongo::BSONObjBuilder *B, Json::Value &J)
{
  B->append(Name, static_cast<long long>(V));
  J[Name] = static_cast<Json::Int64>(V);
}

static void __KDouble(const char *Name, double V, mongo::BSONObjBuilder *B, Json::Value &J)
{
  B->append(Name, V);
  J[Name] = V;
}

static void __KBool(const char *Name, bool V, mongo::BSONObjBuilder *B, Json::Value &J)
{
  B->appendBool(Name, V);
  J[Name] = V;
}

// Array of the names of every bit set in BM, walking the table from slot 1 to its end.
static void __KBitNames(const char *Name, const char **Table, const kbitmap_t *BM,
                        mongo::BSONObjBuilder *B, Json::Value &J)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (int I = 1; Table[I] != nullptr; I++) {
    if (bmisset(BM, static_cast<unsigned int>(I)) == FALSE)
      continue;
    A.append(Table[I]);
    JA.append(Table[I]);
  }
  B->append(Name, A.arr());
  J[Name] = std::move(JA);
}

// -- dates, durations, priorities, states, queue status, system-job fields

static void __KJobTransitionDatesToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                        Json::Value &JsonObject, unsigned char HumanReadable)
{
  struct Row { KJobDateFieldEnum F; long V; bool Signed; };
  const Row Rows[] = {
    {kjdfCompletedDate, static_cast<long>(J->CompletionTime), false},
    {kjdfCreatedDate, J->CTime, true},
    {kjdfDeadlineDate, static_cast<long>(J->CMaxDate), false},
    {kjdfDispatchedDate, static_cast<long>(J->DispatchTime), false},
    {kjdfEarliestRequestedStartDate, static_cast<long>(J->SpecSMinTime), false},
    {kjdfEarliestStartDate, static_cast<long>(J->SMinTime), false},
    {kjdfEligibleDate, J->EligibleTime, true},
    {kjdfLastCanceledDate, static_cast<long>(J->CancelReqTime), false},
    {kjdfLastChargedDate, J->LastChargeTime, true},
    {kjdfLastPreemptedDate, static_cast<long>(J->PreemptTime), false},
    {kjdfLastUpdatedDate, J->ATime, true},
    {kjdfStartDate, static_cast<long>(J->StartTime), false},
    {kjdfSubmitDate, static_cast<long>(J->SubmitTime), false},
    {kjdfTerminationDate, static_cast<long>(J->TermTime), false},
  };
  mongo::BSONObjBuilder D(512);
  Json::Value JD(Json::objectValue);
  for (const Row &R : Rows) {
    const char *Name = KJobDateField[R.F];
    if (HumanReadable == 1) {
      if (R.Signed) {
        KBSONAppendDateOrNull(Name, R.V, &D);
        KJsonAppendDateOrNull(Name, R.V, JD);
      } else {
        KBSONAppendDateOrNull(Name, static_cast<unsigned long>(R.V), &D);
        KJsonAppendDateOrNull(Name, static_cast<unsigned long>(R.V), JD);
      }
    } else {
      KBSONAppendIntOrNull(Name, static_cast<unsigned long>(R.V), &D);
      KJsonAppendIntOrNull(Name, static_cast<unsigned long>(R.V), JD);
    }
  }
  B->append(F(kjjsonfDates), D.obj());
  JsonObject[F(kjjsonfDates)] = std::move(JD);
}

static void __KJobTransitionDurationsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                            Json::Value &JsonObject)
{
  __KInt64(F(kjjsonfDuration), J->SpecWCLimit[0], B, JsonObject);
  __KInt64(F(kjjsonfDurationActive), J->AWallTime, B, JsonObject);
  __KInt64(F(kjjsonfDurationMinimum), static_cast<long>(J->MinWCLimit), B, JsonObject);
  __KInt64(F(kjjsonfDurationQueued), J->EffQueueDuration, B, JsonObject);
  __KInt64(F(kjjsonfDurationRemaining), J->RemainingTime, B, JsonObject);
  __KInt64(F(kjjsonfDurationSuspended), J->SWallTime, B, JsonObject);
}

static void __KJobTransitionPrioritiesToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                             Json::Value &JsonObject)
{
  mongo::BSONObjBuilder P(512);
  Json::Value JP(Json::objectValue);
  __KInt64(F(kjjsonfPRun), J->RunPriority, &P, JP);
  __KInt64(F(kjjsonfPStart), J->CurrentStartPriority, &P, JP);
  __KInt64(F(kjjsonfPSystem), J->SystemPrio, &P, JP);
  __KInt64(F(kjjsonfPUser), J->UPriority, &P, JP);
  B->append(F(kjjsonfPriorities), P.obj());
  JsonObject[F(kjjsonfPriorities)] = std::move(JP);
}

static void __KJobTransitionStatesToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                         Json::Value &JsonObject)
{
  mongo::BSONObjBuilder S(512);
  Json::Value JS(Json::objectValue);
  const char *State = __KName(KJobState, J->State);
  KBSONAppendStrOrNull(F(kjjsonfSState), State, &S);
  // The JSON form reports a cancelled or vacated job by how it ended.
  const char *JState = State;
  if (State != nullptr) {
    if (J->CompletionCode == 271)
      JState = KJobState[kjsVacated];
    else if (J->CancelCount <= 0)
      JState = State;
    else if (J->State == kjsStarting || J->State == kjsRunning || J->StartTime != 0)
      JState = KJobState[kjsVacated];
    else
      JState = KJobState[kjsRemoved];
  }
  KJsonAppendStrOrNull(F(kjjsonfSState), JState, JS);
  __KStr(F(kjjsonfSStateExpected), __KName(KJobState, J->EState), &S, JS);
  KBSONAppendDateOrNull(F(kjjsonfSStateLastUpdatedDate), J->StateMTime, &S);
  KJsonAppendDateOrNull(F(kjjsonfSStateLastUpdatedDate), J->StateMTime, JS);
  __KStr(F(kjjsonfSSubState), __KName(KJobSubState, J->SubState), &S, JS);
  B->append(F(kjjsonfStates), S.obj());
  JsonObject[F(kjjsonfStates)] = std::move(JS);
}

static void __KJobTransitionQueueStatusToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                              Json::Value &JsonObject)
{
  std::string QS;
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated)
    QS = KJobStateType[kjstCompleted];
  else
    KJobAToString(J, kjaQueueStatus, QS);
  B->append(F(kjjsonfQueueStatus), QS);
  JsonObject[F(kjjsonfQueueStatus)] = QS;
}

static void __KJobTransitionSystemToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                         Json::Value &JsonObject)
{
  if (J->System == nullptr) {
    __KStr(F(kjjsonfSystemJobAction), nullptr, B, JsonObject);
    __KStr(F(kjjsonfSystemJobType), nullptr, B, JsonObject);
    return;
  }
  KBSONAppendStrOrNull(F(kjjsonfSystemJobAction), J->System->Action, B);
  KJsonAppendStrOrNull(F(kjjsonfSystemJobAction), J->System->Action, JsonObject);
  __KStr(F(kjjsonfSystemJobType), __KName(KSysJobType, J->System->JobType), B, JsonObject);
}

// -- credentials, flags, holds, blocks, dependencies, messages

static void __KCredMember(const char *Name, const char *CredName, mongo::BSONObjBuilder *B,
                          Json::Value &J)
{
  // BSON keeps an empty name of a linked record; JSON makes it null.
  if (CredName == nullptr)
    B->appendNull(Name);
  else
    B->append(Name, CredName);
  KJsonAppendStrOrNull(Name, CredName, J);
}

static void __KJobTransitionCredentialsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                              Json::Value &JsonObject)
{
  const kcred_t &C = J->Credential;
  mongo::BSONObjBuilder CB(512);
  Json::Value JC(Json::objectValue);
  __KCredMember(KJobCredentialField[kjcfAccount], C.A ? C.A->Name : nullptr, &CB, JC);
  __KCredMember(KJobCredentialField[kjcfGroup], C.G ? C.G->Name : nullptr, &CB, JC);
  __KCredMember(KJobCredentialField[kjcfJobClass], C.C ? C.C->Name : nullptr, &CB, JC);
  __KCredMember(KJobCredentialField[kjcfQOS], C.Q ? C.Q->Name : nullptr, &CB, JC);
  __KCredMember(KJobCredentialField[kjcfQOSRequested],
                J->QOSRequested ? J->QOSRequested->Name : nullptr, &CB, JC);
  __KCredMember(KJobCredentialField[kjcfUser], C.U ? C.U->Name : nullptr, &CB, JC);
  B->append(F(kjjsonfCredentials), CB.obj());
  JsonObject[F(kjjsonfCredentials)] = std::move(JC);
}

static void __KJobTransitionHoldsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                        Json::Value &JsonObject)
{
  KBSONAppendDateOrNull(F(kjjsonfHoldDate), J->HoldTime, B);
  KJsonAppendDateOrNull(F(kjjsonfHoldDate), J->HoldTime, JsonObject);
  __KStr(F(kjjsonfHoldReason), __KName(KHoldReason, J->HoldReason), B, JsonObject);
  __KBitNames(F(kjjsonfHolds), KHoldType, &J->Hold, B, JsonObject);
}

static void __KJobTransitionBlocksToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                         Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (const kln_t *L = J->BlockInfo; L != nullptr; L = L->Next) {
    const kjblockinfo_t *BI = static_cast<const kjblockinfo_t *>(L->Ptr);
    if (BI == nullptr)
      continue;
    if (BI->BlockMsg != nullptr && strncmp(BI->BlockMsg, "deferred for", 12) == 0)
      continue;
    mongo::BSONObjBuilder E(512);
    Json::Value JE(Json::objectValue);
    E.append(F(kjjsonfBCategory), KWSJobBlockCategoryValue[kwsjbcvJobBlock]);
    JE[F(kjjsonfBCategory)] = KWSJobBlockCategoryValue[kwsjbcvJobBlock];
    KBSONAppendDateOrNull(F(kjjsonfBCreatedDate), BI->CTime, &E);
    KJsonAppendDateOrNull(F(kjjsonfBCreatedDate), BI->CTime, JE);
    __KStr(F(kjjsonfBMessage), BI->BlockMsg, &E, JE);
    const char *Par = (BI->PIndex >= 1 && BI->PIndex <= KMAX_PAR) ? KPar[BI->PIndex].Name : nullptr;
    __KStr(F(kjjsonfBPartition), Par, &E, JE);
    __KStr(F(kjjsonfBType), __KName(KJobBlockReason, BI->BlockReason), &E, JE);
    A.append(E.obj());
    JA.append(std::move(JE));
  }
  if (J->MigrateBlockReason != kjneNONE || !KUStrIsEmpty(J->MigrateBlockMsg)) {
    mongo::BSONObjBuilder E(512);
    Json::Value JE(Json::objectValue);
    E.append(F(kjjsonfBCategory), KWSJobBlockCategoryValue[kwsjbcvMigrate]);
    JE[F(kjjsonfBCategory)] = KWSJobBlockCategoryValue[kwsjbcvMigrate];
    KBSONAppendDateOrNull(F(kjjsonfBCreatedDate), J->MigrateBlockCTime, &E);
    KJsonAppendDateOrNull(F(kjjsonfBCreatedDate), J->MigrateBlockCTime, JE);
    __KStr(F(kjjsonfBMessage), J->MigrateBlockMsg, &E, JE);
    JE[F(kjjsonfBPartition)] = Json::Value(Json::nullValue);
    __KStr(F(kjjsonfBType), __KName(KJobBlockReason, J->MigrateBlockReason), &E, JE);
    A.append(E.obj());
    JA.append(std::move(JE));
  }
  if (J->DependBlockReason != kdNONE || !KUStrIsEmpty(J->DependBlockMsg)) {
    mongo::BSONObjBuilder E(512);
    Json::Value JE(Json::objectValue);
    E.append(F(kjjsonfBCategory), KWSJobBlockCategoryValue[kwsjbcvDepend]);
    JE[F(kjjsonfBCategory)] = KWSJobBlockCategoryValue[kwsjbcvDepend];
    KBSONAppendDateOrNull(F(kjjsonfBCreatedDate), J->DependBlockCTime, &E);
    KJsonAppendDateOrNull(F(kjjsonfBCreatedDate), J->DependBlockCTime, JE);
    const char *DType = __KName(KDependType, J->DependBlockReason);
    if (J->DependBlockMsg != nullptr) {
      std::string Msg = "job depends on ";
      Msg += J->DependBlockMsg;
      if (DType != nullptr) {
        Msg += " with ";
        Msg += DType;
      }
      KBSONAppendStrOrNull(F(kjjsonfBMessage), Msg, &E);
      KJsonAppendStrOrNull(F(kjjsonfBMessage), Msg, JE);
    }
    JE[F(kjjsonfBPartition)] = Json::Value(Json::nullValue);
    __KStr(F(kjjsonfBType), DType, &E, JE);
    A.append(E.obj());
    JA.append(std::move(JE));
  }
  B->append(F(kjjsonfBlocks), A.arr());
  JsonObject[F(kjjsonfBlocks)] = std::move(JA);
}

static void __KJobTransitionDependenciesToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                               Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    mongo::BSONObjBuilder E(512);
    Json::Value JE(Json::objectValue);
    __KInt32(F(kjjsonfDCount), D->ICount, &E, JE);
    __KStr(KProxyField[kpxfName], D->Value, &E, JE);
    __KStr(F(kjjsonfDType), __KName(KDependType, D->Type), &E, JE);
    __KStr(F(kjjsonfDValue), D->SValue, &E, JE);
    A.append(E.obj());
    JA.append(std::move(JE));
  }
  B->append(F(kjjsonfDependencies), A.arr());
  JsonObject[F(kjjsonfDependencies)] = std::move(JA);
}

static void __KJobTransitionMessagesToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                           Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next) {
    mongo::BSONObjBuilder E(512);
    Json::Value JE(Json::objectValue);
    __KInt32(KWSMessageField[kwsmfCount], M->Count, &E, JE);
    KBSONAppendDateOrNull(KWSMessageField[kwsmfCreatedDate], M->CTime, &E);
    KJsonAppendDateOrNull(KWSMessageField[kwsmfCreatedDate], M->CTime, JE);
    KBSONAppendDateOrNull(KWSMessageField[kwsmfExpireDate], M->ExpireTime, &E);
    KJsonAppendDateOrNull(KWSMessageField[kwsmfExpireDate], M->ExpireTime, JE);
    __KStr(KWSMessageField[kwsmfMessage], M->Data, &E, JE);
    A.append(E.obj());
    JA.append(std::move(JE));
  }
  B->append(F(kjjsonfMessages), A.arr());
  JsonObject[F(kjjsonfMessages)] = std::move(JA);
}

// -- environment, variables, attributes, e-mail, triggers, containers, node lists, PAL,
// resource managers, templates

static void __KJobTransitionEnvToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                      Json::Value &JsonObject)
{
  __KBool(F(kjjsonfEnvironmentRequested), bmisset(&J->IFlags, kjifEnvRequested) == TRUE, B,
          JsonObject);
  std::string Base, Incr;
  const char RS[] = {'\x1e', '\0'};
  if (J->Env.BaseEnv != nullptr)
    KStringReplaceStr(J->Env.BaseEnv, RS, "~rs;", Base);
  if (J->Env.IncrEnv != nullptr)
    KStringReplaceStr(J->Env.IncrEnv, RS, "~rs;", Incr);
  std::string All = Base;
  if (!Base.empty() && !Incr.empty())
    All += ';';
  All += Incr;
  if (All.empty()) {
    __KStr(F(kjjsonfFullEnvironmentVariableList), nullptr, B, JsonObject);
  } else {
    std::vector<char> Enc(GetBase64StringLength(All.size()) + 1);
    KSecCompBufTo64BitEncoding(All.data(), static_cast<int>(All.size()), Enc.data());
    __KStr(F(kjjsonfFullEnvironmentVariableList), Enc.data(), B, JsonObject);
  }
  B->append(F(kjjsonfEnvironmentVariables), mongo::BSONObj());
  JsonObject[F(kjjsonfEnvironmentVariables)] = Json::Value(Json::nullValue);
}

static void __KJobTransitionVarsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                       Json::Value &JsonObject)
{
  mongo::BSONObjBuilder V(512);
  Json::Value JV(Json::objectValue);
  khashiter_t It;
  char *Name = nullptr;
  void *Val = nullptr;
  while (KUHTIterate(&J->Variables, &Name, &Val, nullptr, &It) == SUCCESS) {
    if (KUStrIsEmpty(Name))
      continue;
    __KStr(Name, static_cast<const char *>(Val), &V, JV);
  }
  B->append(F(kjjsonfVariables), V.obj());
  JsonObject[F(kjjsonfVariables)] = std::move(JV);
}

static void __KJobTransitionAttrsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                        Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (int I = 1; I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0'; I++) {
    if (bmisset(&J->AttrBM, static_cast<unsigned int>(I)) == FALSE)
      continue;
    A.append(KAList[keJFeature][I]);
    JA.append(KAList[keJFeature][I]);
  }
  B->append(F(kjjsonfAttributes), A.arr());
  JsonObject[F(kjjsonfAttributes)] = std::move(JA);
}

static void __KJobTransitionEmailToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                        Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  if (!KUStrIsEmpty(J->NotifyAddress)) {
    std::string Copy = J->NotifyAddress;
    char *TokPtr = nullptr;
    for (char *T = KUStrTok(Copy.data(), ",", &TokPtr); T != nullptr;
         T = KUStrTok(nullptr, ",", &TokPtr)) {
      A.append(T);
      JA.append(T);
    }
  }
  B->append(F(kjjsonfEmailNotifyAddresses), A.arr());
  JsonObject[F(kjjsonfEmailNotifyAddresses)] = std::move(JA);
  __KBitNames(F(kjjsonfEmailNotifyTypes), KNotifyType, &J->NotifyBM, B, JsonObject);
}

static void __KJobTransitionTriggersToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                           Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  if (J->Triggers != nullptr) {
    for (int I = 0; I < J->Triggers->NumItems; I++) {
      const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(J->Triggers, I));
      if (T == nullptr || KTrigIsReal(T) == FALSE)
        continue;
      KBSONAppendProxyOrNull(T->TName, &A);
      KJsonAppendProxy(T->TName, JA);
    }
  }
  B->append(F(kjjsonfTriggers), A.arr());
  JsonObject[F(kjjsonfTriggers)] = std::move(JA);
}

static void __KJobTransitionVCsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                      Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    KBSONAppendProxyOrNull(L->Name, &A);
    KJsonAppendProxy(L->Name, JA);
  }
  B->append(F(kjjsonfVirtualContainers), A.arr());
  JsonObject[F(kjjsonfVirtualContainers)] = std::move(JA);
}

static void __KHostList(const char *Name, const knl_t *NL, mongo::BSONObjBuilder *B,
                        Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  int Size = KNLSize(NL);
  int Max = KSched.M[kxoNode];
  if (Size < Max)
    Max = Size; // entries past the list's end hold no node
  for (int I = 0; I < Max; I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(NL, I, &N) != SUCCESS || N == nullptr)
      continue;
    mongo::BSONObjBuilder E(512);
    E.append(KProxyField[kpxfName], N->Name);
    A.append(E.obj());
    KJsonAppendProxy(N->Name, JA);
  }
  B->append(Name, A.arr());
  JsonObject[Name] = std::move(JA);
}

static void __KJobTransitionNodesInfoToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                            Json::Value &JsonObject)
{
  __KHostList(F(kjjsonfNodesExcluded), &J->ExcHList, B, JsonObject);
  __KHostList(F(kjjsonfNodesRequested), &J->ReqHList, B, JsonObject);
  __KStr(F(kjjsonfNodesRequestedPolicy), __KName(KHostListMode, J->ReqHLMode), B, JsonObject);
}

static void __KJobTransitionPALToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                      Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A, AR, AS;
  Json::Value JA(Json::arrayValue), JR(Json::arrayValue), JS(Json::arrayValue);
  for (int I = 1; I < KMAX_PAR; I++) {
    const char *Name = KPar[I].Name;
    if (Name[0] == '\0')
      break;
    if (Name[0] == '\1')
      continue;
    if (bmisset(&J->PAL, I) == TRUE) {
      A.append(Name);
      JA.append(Name);
    }
    if (bmisset(&J->SpecPAL, I) == TRUE) {
      AR.append(Name);
      JR.append(Name);
    }
    if (bmisset(&J->SysPAL, I) == TRUE) {
      AS.append(Name);
      JS.append(Name);
    }
  }
  B->append(F(kjjsonfPartitionAccessList), A.arr());
  JsonObject[F(kjjsonfPartitionAccessList)] = std::move(JA);
  B->append(F(kjjsonfPartitionAccessListRequested), AR.arr());
  JsonObject[F(kjjsonfPartitionAccessListRequested)] = std::move(JR);
  B->append(F(kjjsonfPartitionAccessListScheduler), AS.arr());
  JsonObject[F(kjjsonfPartitionAccessListScheduler)] = std::move(JS);
}

static void __KRMElement(const krm_t *R, bool IsDest, bool IsSource, const char *JobName,
                         mongo::BSONArrayBuilder *A, Json::Value &JA)
{
  mongo::BSONObjBuilder E(512);
  Json::Value JE(Json::objectValue);
  __KBool(F(kjjsonfRMIsDestination), IsDest, &E, JE);
  __KBool(F(kjjsonfRMIsSource), IsSource, &E, JE);
  __KStr(F(kjjsonfRMJobName), JobName, &E, JE);
  E.append(F(kjjsonfRMName), R->Name);
  JE[F(kjjsonfRMName)] = R->Name;
  const char *Type = __KName(KRMType, R->Type);
  JE[F(kjjsonfRMType)] = (Type != nullptr) ? Json::Value(Type) : Json::Value(KRMType[0]);
  A->append(E.obj());
  JA.append(std::move(JE));
}

static void __KJobTransitionRMsToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                      Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  if (J->SubmitRM != nullptr)
    __KRMElement(J->SubmitRM, J->DestinationRM == J->SubmitRM, true, J->SRMJID, &A, JA);
  if (J->DestinationRM != nullptr && J->DestinationRM != J->SubmitRM)
    __KRMElement(J->DestinationRM, true, false, J->DRMJID, &A, JA);
  B->append(F(kjjsonfResourceManagers), A.arr());
  JsonObject[F(kjjsonfResourceManagers)] = std::move(JA);
}

static void __KJobTransitionTemplateInfoToBSON(const kjob_t *J, mongo::BSONObjBuilder *B,
                                               Json::Value &JsonObject)
{
  const kjtx_t *X = J->TemplateExtensions;
  __KStr(F(kjjsonfTargetedJobAction), X ? __KName(KTJobActionTemplate, X->TJobAction) : nullptr,
         B, JsonObject);
  __KStr(F(kjjsonfTargetedJobName), X ? X->JobReceivingAction : nullptr, B, JsonObject);
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (const kln_t *L = J->TSets; L != nullptr; L = L->Next) {
    mongo::BSONObjBuilder E(512);
    E.append(KProxyField[kpxfName], L->Name != nullptr ? L->Name : "");
    A.append(E.obj());
    KJsonAppendProxy(L->Name, JA);
  }
  B->append(F(kjjsonfTemplates), A.arr());
  JsonObject[F(kjjsonfTemplates)] = std::move(JA);
}

// -- top level

static bool __KJobIsActive(KJobStateEnum S)
{
  switch (S) {
  case kjsIdle:
  case kjsStarting:
  case kjsRunning:
  case kjsHold:
  case kjsDeferred:
  case kjsBlocked:
    return true;
  default:
    return false;
  }
}

// The resolved path of Primary, else of Fallback ("" when both are empty).
static void __KResolvedPath(const kjob_t *J, const char *Primary, const char *Fallback,
                            char *Buf)
{
  Buf[0] = '\0';
  if (!KUStrIsEmpty(Primary))
    KJobResolveHome(J, Primary, Buf, KDOC_PATH_SIZE);
  if (Buf[0] == '\0' && !KUStrIsEmpty(Fallback))
    KJobResolveHome(J, Fallback, Buf, KDOC_PATH_SIZE);
}

static void __KArrayFields(const kjob_t *J, mongo::BSONObjBuilder *B, Json::Value &JsonObject)
{
  bool IsMember = bmisset(&J->Flags, kjfArrayJob) == TRUE && J->JGroup != nullptr;
  bool Found = false;
  int Index = 0;
  if (IsMember) {
    kjob_t *Master = nullptr;
    if ((KJobFind(J->JGroup->Name, &Master, kjsmBasic) == SUCCESS ||
         KJobCFind(J->JGroup->Name, &Master, kjsmBasic) == SUCCESS) &&
        Master != nullptr && Master->Array != nullptr) {
      Found = true;
      Index = J->JGroup->ArrayIndex;
    }
  }
  if (Found)
    __KInt32(F(kjjsonfArrayIndex), Index, B, JsonObject);
  else
    __KStr(F(kjjsonfArrayIndex), nullptr, B, JsonObject);
  const char *MasterName = nullptr;
  if (IsMember)
    MasterName = J->JGroup->Name;
  else if (bmisset(&J->Flags, kjfArrayMaster) == TRUE)
    MasterName = J->Name;
  __KStr(F(kjjsonfArrayMasterName), MasterName, B, JsonObject);
}

static void __KRequirements(const kjob_t *J, mongo::BSONObjBuilder *B, Json::Value &JsonObject)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  for (int I = 0; I <= KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    std::unique_ptr<mongo::BSONObjBuilder> Slot;
    Json::Value JE;
    if (__KReqTransitionToBSON(J->Req[I], &Slot, JE) != SUCCESS)
      continue;
    A.append(Slot->obj());
    JA.append(std::move(JE));
  }
  B->append(F(kjjsonfRequirements), A.arr());
  JsonObject[F(kjjsonfRequirements)] = std::move(JA);
}

int KJobTransitionToBSON(const kjob_t *J, std::string *BPtr, Json::Value &jsonObject,
                         unsigned char HumanReadableDates)
{
  if (J == nullptr || KUStrIsEmpty(J->Name))
    return FAILURE;
  if (BPtr != nullptr)
    BPtr->clear();
  if (!jsonObject.isObject())
    jsonObject = Json::Value(Json::objectValue);
  mongo::BSONObjBuilder Doc(512);
  mongo::BSONObjBuilder *B = &Doc;
  Json::Value &JO = jsonObject;
  char Path[KDOC_PATH_SIZE];

  __KArrayFields(J, B, JO);
  __KJobTransitionAttrsToBSON(J, B, JO);
  __KJobTransitionBlocksToBSON(J, B, JO);
  __KInt32(F(kjjsonfBypassCount), J->BypassCount, B, JO);
  __KInt32(F(kjjsonfCancelCount), J->CancelCount, B, JO);
  Path[0] = '\0';
  KJobGetCmd(J, Path, sizeof(Path));
  __KStr(F(kjjsonfCommandFile), Path, B, JO);
  __KStr(F(kjjsonfCommandLineArguments), J->Env.Args, B, JO);
  if (J->CompletionTime != 0)
    __KInt32(F(kjjsonfCompletionCode), J->CompletionCode, B, JO);
  else
    __KStr(F(kjjsonfCompletionCode), nullptr, B, JO);
  __KInt32(F(kjjsonfCpuTime), J->CPUTime, B, JO);
  __KJobTransitionCredentialsToBSON(J, B, JO);
  __KStr(F(kjjsonfCustomName), J->AName, B, JO);
  __KJobTransitionDatesToBSON(J, B, JO, HumanReadableDates);
  __KInt32(F(kjjsonfDeferCount), J->DeferCount, B, JO);
  __KJobTransitionDependenciesToBSON(J, B, JO);
  __KStr(F(kjjsonfDescription), J->Description, B, JO);
  __KJobTransitionDurationsToBSON(J, B, JO);
  __KJobTransitionEmailToBSON(J, B, JO);
  __KJobTransitionEnvToBSON(J, B, JO);
  __KStr(F(kjjsonfEpilogScript), J->EpilogueScript, B, JO);
  __KBitNames(F(kjjsonfFlags), KJobFlags, &J->Flags, B, JO);
  __KJobTransitionHoldsToBSON(J, B, JO);
  Path[0] = '\0';
  KJobGetIWD(J, Path, sizeof(Path), TRUE);
  __KStr(F(kjjsonfInitialWorkingDirectory), Path, B, JO);
  __KBool(F(kjjsonfIsActive), __KJobIsActive(J->State), B, JO);
  __KStr(F(kjjsonfJobGroup), J->JGroup ? J->JGroup->Name : nullptr, B, JO);
  KBSONAppendProxyOrNull(F(kjjsonfMasterNode), J->MasterHostName, B);
  KJsonAppendProxyOrNull(F(kjjsonfMasterNode), J->MasterHostName, JO);
  __KDouble(F(kjjsonfMemorySecondsDedicated), J->MSDedicated, B, JO);
  __KDouble(F(kjjsonfMemorySecondsUtilized), J->MSUtilized, B, JO);
  __KJobTransitionMessagesToBSON(J, B, JO);
  __KInt32(F(kjjsonfMigrateCount), J->MigrateCount, B, JO);
  __KInt64(F(kjjsonfMinimumPreemptTime), static_cast<long>(J->MinPreemptTime), B, JO);
  __KStr(F(kjjsonfKwmName), J->SystemID, B, JO);
  B->append(F(kjjsonfName), J->Name);
  JO[F(kjjsonfName)] = J->Name;
  __KInt32(F(kjjsonfRank), J->JobRank, B, JO);
  __KJobTransitionNodesInfoToBSON(J, B, JO);
  __KJobTransitionPALToBSON(J, B, JO);
  __KInt32(F(kjjsonfPreemptCount), J->PreemptCount, B, JO);
  __KJobTransitionPrioritiesToBSON(J, B, JO);
  __KDouble(F(kjjsonfProcessorSecondsDedicated), J->PSDedicated, B, JO);
  __KInt64(F(kjjsonfProcessorSecondsLimit), J->CPULimit, B, JO);
  __KDouble(F(kjjsonfProcessorSecondsUtilized), J->PSUtilized, B, JO);
  __KStr(F(kjjsonfPrologScript), J->PrologueScript, B, JO);
  __KJobTransitionQueueStatusToBSON(J, B, JO);
  __KBitNames(F(kjjsonfRejectPolicies), KJobRejectPolicy, &J->JobRejectPolicyBM, B, JO);
  __KRequirements(J, B, JO);
  KBSONAppendProxyOrNull(F(kjjsonfReservationRequested), J->ReqRID, B);
  KJsonAppendProxyOrNull(F(kjjsonfReservationRequested), J->ReqRID, JO);
  __KStr(F(kjjsonfResourceFailPolicy), __KName(KARFPolicy, J->ResFailPolicy), B, JO);
  __KStr(F(kjjsonfResourceManagerExtension), J->RMXString, B, JO);
  __KJobTransitionRMsToBSON(J, B, JO);
  __KStr(F(kjjsonfShellName), J->Env.Shell, B, JO);
  __KResolvedPath(J, J->Env.Error, J->Env.RMError, Path);
  __KStr(F(kjjsonfStandardErrorFilePath), Path, B, JO);
  __KResolvedPath(J, J->Env.Output, J->Env.RMOutput, Path);
  __KStr(F(kjjsonfStandardOutputFilePath), Path, B, JO);
  __KInt32(F(kjjsonfStartCount), J->StartCount, B, JO);
  __KJobTransitionStatesToBSON(J, B, JO);
  __KStr(F(kjjsonfSubmitCommandFile), J->Env.SubmitCmd, B, JO);
  __KStr(F(kjjsonfSubmitHost), J->SubmitHost, B, JO);
  __KJobTransitionSystemToBSON(J, B, JO);
  __KJobTransitionTemplateInfoToBSON(J, B, JO);
  __KJobTransitionTriggersToBSON(J, B, JO);
  __KJobTransitionVarsToBSON(J, B, JO);
  __KJobTransitionVCsToBSON(J, B, JO);
  {
    mongo::BSONArrayBuilder A;
    Json::Value JA(Json::arrayValue);
    if (J->System != nullptr) {
      KBSONAppendProxyOrNull(J->System->VM.c_str(), &A);
      KJsonAppendProxy(J->System->VM.c_str(), JA);
    }
    B->append(F(kjjsonfVirtualMachines), A.arr());
    JO[F(kjjsonfVirtualMachines)] = std::move(JA);
  }
  __KStr(F(kjjsonfVmUsagePolicy),
         J->Req[0] ? __KName(KVMUsagePolicy, J->Req[0]->VMUsagePolicy) : nullptr, B, JO);

  if (BPtr != nullptr) {
    mongo::BSONObj O = Doc.obj();
    BPtr->assign(O.objdata(), static_cast<size_t>(O.objsize()));
  }
  return SUCCESS;
}

void KJobTransitionDeleteBSON(ktransjob_t *T)
{
  if (T == nullptr)
    return;
  T->BSON.clear();
  T->BSON.shrink_to_fit();
}

int KJobExportToEventsFile(const kjob_t *J, std::string *BPtr, unsigned char SendToPellune)
{
  Json::Value V(Json::objectValue);
  KJobTransitionToBSON(J, BPtr, V, 1);
  if (SendToPellune == 1)
    KSendJobToPellune(V);
  return SUCCESS;
}

void KJobForceToPellune(kjob_t *J)
{
  if (J == nullptr || (KSched.MongoServer.empty() && KSched.PelluneEndPoint.empty()))
    return;
  Json::Value V(Json::objectValue);
  std::string BSON;
  if (KJobTransitionToBSON(J, &BSON, V, 1) == FAILURE)
    return; // no document (a job without a name): nothing to send, the flag stays
  KSendJobToPellune(V);
  bmunset(&J->IFlags, kjifSendToPellune);
}
