// The job document: entry points, top-level layout and the section writers.
#include "KDoc.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KDocOut.h"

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


// Array of the names of every bit set in BM, walking the table from slot 1 to its end.
static void __KBitNames(const char *Name, const char **Table, const kbitmap_t *BM, KBsonObj &B,
                        KJsonText &W)
{
  KBsonArr A(B.subarrayStart(Name));
  W.BeginArray(Name);
  for (int I = 1; Table[I] != nullptr; I++) {
    if (bmisset(BM, static_cast<unsigned int>(I)) == FALSE)
      continue;
    A.append(Table[I]);
    W.Str(nullptr, Table[I]);
  }
  A.done();
  W.EndArray();
}

// Proxy object {"name": V} as the next element of an array: BSON always, JSON only for a
// non-empty name.
static void __KProxyElement(const char *V, KBsonArr &A, KJsonText &W, bool BSONAlways)
{
  const bool Empty = (V == nullptr || *V == '\0');
  if (BSONAlways || !Empty) {
    KBsonObj E(A.subobjStart());
    E.append(KProxyField[kpxfName], V != nullptr ? V : "");
    E.done();
  }
  if (!Empty) {
    W.BeginObject(nullptr);
    W.Str(KProxyField[kpxfName], V);
    W.EndObject();
  }
}

// -- dates, durations, priorities, states, queue status, system-job fields

static void __KJobTransitionDatesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W,
                                        unsigned char HumanReadable)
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
  static const KJsonOrder Order = [] {
    std::vector<const char *> Names;
    for (int I = 1; KJobDateField[I] != nullptr; I++)
      Names.push_back(KJobDateField[I]);
    return KJsonOrder(Names.data(), Names.size());
  }();
  KBsonObj D(B.subobjStart(F(kjjsonfDates)));
  W.BeginObject(F(kjjsonfDates), Order);
  for (const Row &R : Rows) {
    const char *Name = KJobDateField[R.F];
    if (HumanReadable == 1) {
      __KDocDateValue(Name, static_cast<unsigned long long>(R.V), R.Signed ? (R.V < 1) : (R.V == 0),
                      D, W);
    } else if (R.V == 0) {
      D.appendNull(Name);
      W.Null(Name);
    } else {
      D.append(Name, static_cast<long long>(R.V));
      W.Int(Name, R.V);
    }
  }
  D.done();
  W.EndObject();
}

static void __KJobTransitionDurationsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  __KDocInt64(F(kjjsonfDuration), J->SpecWCLimit[0], B, W);
  __KDocInt64(F(kjjsonfDurationActive), J->AWallTime, B, W);
  __KDocInt64(F(kjjsonfDurationMinimum), static_cast<long>(J->MinWCLimit), B, W);
  __KDocInt64(F(kjjsonfDurationQueued), J->EffQueueDuration, B, W);
  __KDocInt64(F(kjjsonfDurationRemaining), J->RemainingTime, B, W);
  __KDocInt64(F(kjjsonfDurationSuspended), J->SWallTime, B, W);
}

static void __KJobTransitionPrioritiesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  static const KJsonOrder Order{F(kjjsonfPRun), F(kjjsonfPStart), F(kjjsonfPSystem),
                                F(kjjsonfPUser)};
  KBsonObj P(B.subobjStart(F(kjjsonfPriorities)));
  W.BeginObject(F(kjjsonfPriorities), Order);
  __KDocInt64(F(kjjsonfPRun), J->RunPriority, P, W);
  __KDocInt64(F(kjjsonfPStart), J->CurrentStartPriority, P, W);
  __KDocInt64(F(kjjsonfPSystem), J->SystemPrio, P, W);
  __KDocInt64(F(kjjsonfPUser), J->UPriority, P, W);
  P.done();
  W.EndObject();
}

static void __KJobTransitionStatesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  static const KJsonOrder Order{F(kjjsonfSState), F(kjjsonfSStateExpected),
                                F(kjjsonfSStateLastUpdatedDate), F(kjjsonfSSubState)};
  KBsonObj S(B.subobjStart(F(kjjsonfStates)));
  W.BeginObject(F(kjjsonfStates), Order);
  const char *State = __KName(KJobState, J->State);
  if (State == nullptr || *State == '\0')
    S.appendNull(F(kjjsonfSState));
  else
    S.append(F(kjjsonfSState), State);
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
  W.StrOrNull(F(kjjsonfSState), JState);
  __KDocStr(F(kjjsonfSStateExpected), __KName(KJobState, J->EState), S, W);
  __KDocDate(F(kjjsonfSStateLastUpdatedDate), J->StateMTime, S, W);
  __KDocStr(F(kjjsonfSSubState), __KName(KJobSubState, J->SubState), S, W);
  S.done();
  W.EndObject();
}

static void __KJobTransitionQueueStatusToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  thread_local std::string QS;
  QS.clear();
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated)
    QS = KJobStateType[kjstCompleted];
  else
    KJobAToString(J, kjaQueueStatus, QS);
  B.append(F(kjjsonfQueueStatus), QS);
  W.Str(F(kjjsonfQueueStatus), QS.c_str());
}

static void __KJobTransitionSystemToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (J->System == nullptr) {
    __KDocStr(F(kjjsonfSystemJobAction), nullptr, B, W);
    __KDocStr(F(kjjsonfSystemJobType), nullptr, B, W);
    return;
  }
  __KDocStr(F(kjjsonfSystemJobAction), J->System->Action.c_str(), B, W);
  __KDocStr(F(kjjsonfSystemJobType), __KName(KSysJobType, J->System->JobType), B, W);
}

// -- credentials, flags, holds, blocks, dependencies, messages

static void __KCredMember(const char *Name, const char *CredName, KBsonObj &B, KJsonText &W)
{
  // BSON keeps an empty name of a linked record; JSON makes it null.
  if (CredName == nullptr)
    B.appendNull(Name);
  else
    B.append(Name, CredName);
  W.StrOrNull(Name, CredName);
}

static void __KJobTransitionCredentialsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  const kcred_t &C = J->Credential;
  static const KJsonOrder Order{KJobCredentialField[kjcfAccount], KJobCredentialField[kjcfGroup],
                                KJobCredentialField[kjcfJobClass], KJobCredentialField[kjcfQOS],
                                KJobCredentialField[kjcfQOSRequested],
                                KJobCredentialField[kjcfUser]};
  KBsonObj CB(B.subobjStart(F(kjjsonfCredentials)));
  W.BeginObject(F(kjjsonfCredentials), Order);
  __KCredMember(KJobCredentialField[kjcfAccount], C.A ? C.A->Name : nullptr, CB, W);
  __KCredMember(KJobCredentialField[kjcfGroup], C.G ? C.G->Name : nullptr, CB, W);
  __KCredMember(KJobCredentialField[kjcfJobClass], C.C ? C.C->Name : nullptr, CB, W);
  __KCredMember(KJobCredentialField[kjcfQOS], C.Q ? C.Q->Name : nullptr, CB, W);
  __KCredMember(KJobCredentialField[kjcfQOSRequested],
                J->QOSRequested ? J->QOSRequested->Name : nullptr, CB, W);
  __KCredMember(KJobCredentialField[kjcfUser], C.U ? C.U->Name : nullptr, CB, W);
  CB.done();
  W.EndObject();
}

static void __KJobTransitionHoldsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  __KDocDate(F(kjjsonfHoldDate), J->HoldTime, B, W);
  __KDocStr(F(kjjsonfHoldReason), __KName(KHoldReason, J->HoldReason), B, W);
  __KBitNames(F(kjjsonfHolds), KHoldType, &J->Hold, B, W);
}

// One element of "blocks". Without HasMsg the message member is left out of both forms;
// without WithPartition the partition member is left out of BSON and null in JSON.
static void __KBlockElement(KBsonArr &A, KJsonText &W, const char *Category, long CTime,
                            bool HasMsg, const char *Msg, bool WithPartition,
                            const char *Partition, const char *Type)
{
  KBsonObj E(A.subobjStart());
  W.BeginObject(nullptr);
  E.append(F(kjjsonfBCategory), Category);
  W.Str(F(kjjsonfBCategory), Category);
  __KDocDate(F(kjjsonfBCreatedDate), CTime, E, W);
  if (HasMsg)
    __KDocStr(F(kjjsonfBMessage), Msg, E, W);
  if (WithPartition)
    __KDocStr(F(kjjsonfBPartition), Partition, E, W);
  else
    W.Null(F(kjjsonfBPartition));
  __KDocStr(F(kjjsonfBType), Type, E, W);
  E.done();
  W.EndObject();
}

static void __KJobTransitionBlocksToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfBlocks)));
  W.BeginArray(F(kjjsonfBlocks));
  for (const kln_t *L = J->BlockInfo; L != nullptr; L = L->Next) {
    const kjblockinfo_t *BI = static_cast<const kjblockinfo_t *>(L->Ptr);
    if (BI == nullptr)
      continue;
    if (BI->BlockMsg != nullptr && strncmp(BI->BlockMsg, "deferred for", 12) == 0)
      continue;
    const char *Par = (BI->PIndex >= 1 && BI->PIndex <= KMAX_PAR) ? KPar[BI->PIndex].Name : nullptr;
    __KBlockElement(A, W, KWSJobBlockCategoryValue[kwsjbcvJobBlock], static_cast<long>(BI->CTime),
                    true, BI->BlockMsg, true, Par, __KName(KJobBlockReason, BI->BlockReason));
  }
  if (J->MigrateBlockReason != kjneNONE || !KUStrIsEmpty(J->MigrateBlockMsg))
    __KBlockElement(A, W, KWSJobBlockCategoryValue[kwsjbcvMigrate],
                    J->MigrateBlockCTime, true, J->MigrateBlockMsg, false, nullptr,
                    __KName(KJobBlockReason, J->MigrateBlockReason));
  if (J->DependBlockReason != kdNONE || !KUStrIsEmpty(J->DependBlockMsg)) {
    const char *DType = __KName(KDependType, J->DependBlockReason);
    std::string Msg;
    if (J->DependBlockMsg != nullptr) {
      Msg = "job depends on ";
      Msg += J->DependBlockMsg;
      if (DType != nullptr) {
        Msg += " with ";
        Msg += DType;
      }
    }
    __KBlockElement(A, W, KWSJobBlockCategoryValue[kwsjbcvDepend],
                    J->DependBlockCTime, J->DependBlockMsg != nullptr, Msg.c_str(), false,
                    nullptr, DType);
  }
  A.done();
  W.EndArray();
}

static void __KJobTransitionDependenciesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfDependencies)));
  W.BeginArray(F(kjjsonfDependencies));
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    KBsonObj E(A.subobjStart());
    W.BeginObject(nullptr);
    __KDocInt32(F(kjjsonfDCount), D->ICount, E, W);
    __KDocStr(KProxyField[kpxfName], D->Value, E, W);
    __KDocStr(F(kjjsonfDType), __KName(KDependType, D->Type), E, W);
    __KDocStr(F(kjjsonfDValue), D->SValue, E, W);
    E.done();
    W.EndObject();
  }
  A.done();
  W.EndArray();
}

static void __KJobTransitionMessagesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  static const KJsonOrder Order{KWSMessageField[kwsmfCount], KWSMessageField[kwsmfCreatedDate],
                                KWSMessageField[kwsmfExpireDate], KWSMessageField[kwsmfMessage]};
  KBsonArr A(B.subarrayStart(F(kjjsonfMessages)));
  W.BeginArray(F(kjjsonfMessages));
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next) {
    KBsonObj E(A.subobjStart());
    W.BeginObject(nullptr, Order);
    __KDocInt32(KWSMessageField[kwsmfCount], M->Count, E, W);
    __KDocDate(KWSMessageField[kwsmfCreatedDate], static_cast<long>(M->CTime), E, W);
    __KDocDate(KWSMessageField[kwsmfExpireDate], static_cast<long>(M->ExpireTime), E, W);
    __KDocStr(KWSMessageField[kwsmfMessage], M->Data, E, W);
    E.done();
    W.EndObject();
  }
  A.done();
  W.EndArray();
}

// -- environment, variables, attributes, e-mail, triggers, containers, node lists, PAL,
// resource managers, templates

static void __KJobTransitionEnvToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  __KDocBool(F(kjjsonfEnvironmentRequested), bmisset(&J->IFlags, kjifEnvRequested) == TRUE, B, W);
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
    __KDocStr(F(kjjsonfFullEnvironmentVariableList), nullptr, B, W);
  } else {
    std::vector<char> Enc(GetBase64StringLength(All.size()) + 1);
    KSecCompBufTo64BitEncoding(All.data(), static_cast<int>(All.size()), Enc.data());
    __KDocStr(F(kjjsonfFullEnvironmentVariableList), Enc.data(), B, W);
  }
  B.appendEmptyObject(F(kjjsonfEnvironmentVariables));
  W.Null(F(kjjsonfEnvironmentVariables));
}

static void __KJobTransitionVarsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  // BSON in the table's order; JSON in name order (bytewise), so that the object needs no
  // sorting at its end. Names in a table are distinct.
  struct var_t {
    const char *Name;
    const char *Val;
    uint64_t Prefix; // the name's first 8 bytes (zero-padded) as a number that orders as they do
  };
  thread_local std::vector<var_t> Vars;
  Vars.clear();
  KBsonObj V(B.subobjStart(F(kjjsonfVariables)));
  khashiter_t It;
  char *Name = nullptr;
  void *Val = nullptr;
  while (KUHTIterate(&J->Variables, &Name, &Val, nullptr, &It) == SUCCESS) {
    if (KUStrIsEmpty(Name))
      continue;
    __KDocStrBSON(Name, static_cast<const char *>(Val), V);
    uint64_t P = 0;
    memcpy(&P, Name, strnlen(Name, 8));
    if constexpr (std::endian::native == std::endian::little)
      P = __builtin_bswap64(P);
    Vars.push_back(var_t{Name, static_cast<const char *>(Val), P});
  }
  V.done();
  // Equal prefixes hold equal first 8 bytes, so names shorter than 8 are then equal.
  std::sort(Vars.begin(), Vars.end(), [](const var_t &A, const var_t &B) {
    if (A.Prefix != B.Prefix)
      return A.Prefix < B.Prefix;
    return strnlen(A.Name, 8) == 8 && strcmp(A.Name + 8, B.Name + 8) < 0;
  });
  W.BeginObject(F(kjjsonfVariables));
  for (const var_t &X : Vars)
    W.StrOrNull(X.Name, X.Val);
  W.EndObject();
}

static void __KJobTransitionAttrsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfAttributes)));
  W.BeginArray(F(kjjsonfAttributes));
  for (int I = 1; I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0'; I++) {
    if (bmisset(&J->AttrBM, static_cast<unsigned int>(I)) == FALSE)
      continue;
    A.append(KAList[keJFeature][I]);
    W.Str(nullptr, KAList[keJFeature][I]);
  }
  A.done();
  W.EndArray();
}

static void __KJobTransitionEmailToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfEmailNotifyAddresses)));
  W.BeginArray(F(kjjsonfEmailNotifyAddresses));
  if (!KUStrIsEmpty(J->NotifyAddress)) {
    std::string Copy = J->NotifyAddress;
    char *TokPtr = nullptr;
    for (char *T = KUStrTok(Copy.data(), ",", &TokPtr); T != nullptr;
         T = KUStrTok(nullptr, ",", &TokPtr)) {
      A.append(T);
      W.Str(nullptr, T);
    }
  }
  A.done();
  W.EndArray();
  __KBitNames(F(kjjsonfEmailNotifyTypes), KNotifyType, &J->NotifyBM, B, W);
}

static void __KJobTransitionTriggersToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfTriggers)));
  W.BeginArray(F(kjjsonfTriggers));
  if (J->Triggers != nullptr) {
    for (int I = 0; I < J->Triggers->NumItems; I++) {
      const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(J->Triggers, I));
      if (T == nullptr || KTrigIsReal(T) == FALSE)
        continue;
      __KProxyElement(T->TName, A, W, false);
    }
  }
  A.done();
  W.EndArray();
}

static void __KJobTransitionVCsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfVirtualContainers)));
  W.BeginArray(F(kjjsonfVirtualContainers));
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next)
    __KProxyElement(L->Name, A, W, false);
  A.done();
  W.EndArray();
}

static void __KHostList(const char *Name, const knl_t *NL, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(Name));
  W.BeginArray(Name);
  int Size = KNLSize(NL);
  int Max = KSched.M[kxoNode];
  if (Size < Max)
    Max = Size; // entries past the list's end hold no node
  for (int I = 0; I < Max; I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(NL, I, &N) != SUCCESS || N == nullptr)
      continue;
    __KProxyElement(N->Name, A, W, true);
  }
  A.done();
  W.EndArray();
}

static void __KJobTransitionNodesInfoToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  __KHostList(F(kjjsonfNodesExcluded), &J->ExcHList, B, W);
  __KHostList(F(kjjsonfNodesRequested), &J->ReqHList, B, W);
  __KDocStr(F(kjjsonfNodesRequestedPolicy), __KName(KHostListMode, J->ReqHLMode), B, W);
}

static void __KPALMember(const char *Name, const kbitmap_t *BM, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(Name));
  W.BeginArray(Name);
  for (int I = 1; I < KMAX_PAR; I++) {
    const char *P = KPar[I].Name;
    if (P[0] == '\0')
      break;
    if (P[0] == '\1' || bmisset(BM, I) == FALSE)
      continue;
    A.append(P);
    W.Str(nullptr, P);
  }
  A.done();
  W.EndArray();
}

static void __KJobTransitionPALToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  __KPALMember(F(kjjsonfPartitionAccessList), &J->PAL, B, W);
  __KPALMember(F(kjjsonfPartitionAccessListRequested), &J->SpecPAL, B, W);
  __KPALMember(F(kjjsonfPartitionAccessListScheduler), &J->SysPAL, B, W);
}

static void __KRMElement(const krm_t *R, bool IsDest, bool IsSource, const char *JobName, KBsonArr &A,
                         KJsonText &W)
{
  KBsonObj E(A.subobjStart());
  W.BeginObject(nullptr);
  __KDocBool(F(kjjsonfRMIsDestination), IsDest, E, W);
  __KDocBool(F(kjjsonfRMIsSource), IsSource, E, W);
  __KDocStr(F(kjjsonfRMJobName), JobName, E, W);
  E.append(F(kjjsonfRMName), R->Name);
  W.Str(F(kjjsonfRMName), R->Name);
  const char *Type = __KName(KRMType, R->Type);
  W.Str(F(kjjsonfRMType), (Type != nullptr) ? Type : KRMType[0]);
  E.done();
  W.EndObject();
}

static void __KJobTransitionRMsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfResourceManagers)));
  W.BeginArray(F(kjjsonfResourceManagers));
  if (J->SubmitRM != nullptr)
    __KRMElement(J->SubmitRM, J->DestinationRM == J->SubmitRM, true, J->SRMJID, A, W);
  if (J->DestinationRM != nullptr && J->DestinationRM != J->SubmitRM)
    __KRMElement(J->DestinationRM, true, false, J->DRMJID, A, W);
  A.done();
  W.EndArray();
}

static void __KJobTransitionTemplateInfoToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  const kjtx_t *X = J->TemplateExtensions;
  __KDocStr(F(kjjsonfTargetedJobAction), X ? __KName(KTJobActionTemplate, X->TJobAction) : nullptr,
            B, W);
  __KDocStr(F(kjjsonfTargetedJobName), X ? X->JobReceivingAction : nullptr, B, W);
  KBsonArr A(B.subarrayStart(F(kjjsonfTemplates)));
  W.BeginArray(F(kjjsonfTemplates));
  for (const kln_t *L = J->TSets; L != nullptr; L = L->Next)
    __KProxyElement(L->Name, A, W, true);
  A.done();
  W.EndArray();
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

static void __KArrayFields(const kjob_t *J, KBsonObj &B, KJsonText &W)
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
    __KDocInt32(F(kjjsonfArrayIndex), Index, B, W);
  else
    __KDocStr(F(kjjsonfArrayIndex), nullptr, B, W);
  const char *MasterName = nullptr;
  if (IsMember)
    MasterName = J->JGroup->Name;
  else if (bmisset(&J->Flags, kjfArrayMaster) == TRUE)
    MasterName = J->Name;
  __KDocStr(F(kjjsonfArrayMasterName), MasterName, B, W);
}

static void __KRequirements(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfRequirements)));
  W.BeginArray(F(kjjsonfRequirements));
  for (int I = 0; I <= KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    KBsonObj E(A.subobjStart());
    W.BeginObject(nullptr, __KReqDocOrder());
    __KReqTransitionToDocs(J->Req[I], E, W);
    E.done();
    W.EndObject();
  }
  A.done();
  W.EndArray();
}

// The document's member table, in the order __KJobDocs writes its JSON members.
static const KJsonOrder &__KJobDocOrder()
{
  static const KJsonOrder Order{
      F(kjjsonfArrayIndex), F(kjjsonfArrayMasterName), F(kjjsonfAttributes), F(kjjsonfBlocks),
      F(kjjsonfBypassCount), F(kjjsonfCancelCount), F(kjjsonfCommandFile),
      F(kjjsonfCommandLineArguments), F(kjjsonfCompletionCode), F(kjjsonfCpuTime),
      F(kjjsonfCredentials), F(kjjsonfCustomName), F(kjjsonfDates), F(kjjsonfDeferCount),
      F(kjjsonfDependencies), F(kjjsonfDescription), F(kjjsonfDuration),
      F(kjjsonfDurationActive), F(kjjsonfDurationMinimum), F(kjjsonfDurationQueued),
      F(kjjsonfDurationRemaining), F(kjjsonfDurationSuspended), F(kjjsonfEmailNotifyAddresses),
      F(kjjsonfEmailNotifyTypes), F(kjjsonfEnvironmentRequested),
      F(kjjsonfFullEnvironmentVariableList), F(kjjsonfEnvironmentVariables),
      F(kjjsonfEpilogScript), F(kjjsonfFlags), F(kjjsonfHoldDate), F(kjjsonfHoldReason),
      F(kjjsonfHolds), F(kjjsonfInitialWorkingDirectory), F(kjjsonfIsActive),
      F(kjjsonfJobGroup), F(kjjsonfKwmName), F(kjjsonfMasterNode),
      F(kjjsonfMemorySecondsDedicated), F(kjjsonfMemorySecondsUtilized), F(kjjsonfMessages),
      F(kjjsonfMigrateCount), F(kjjsonfMinimumPreemptTime), F(kjjsonfName), F(kjjsonfRank),
      F(kjjsonfNodesExcluded), F(kjjsonfNodesRequested), F(kjjsonfNodesRequestedPolicy),
      F(kjjsonfPartitionAccessList), F(kjjsonfPartitionAccessListRequested),
      F(kjjsonfPartitionAccessListScheduler), F(kjjsonfPreemptCount), F(kjjsonfPriorities),
      F(kjjsonfProcessorSecondsDedicated), F(kjjsonfProcessorSecondsLimit),
      F(kjjsonfProcessorSecondsUtilized), F(kjjsonfPrologScript), F(kjjsonfQueueStatus),
      F(kjjsonfRejectPolicies), F(kjjsonfRequirements), F(kjjsonfReservationRequested),
      F(kjjsonfResourceFailPolicy), F(kjjsonfResourceManagerExtension),
      F(kjjsonfResourceManagers), F(kjjsonfShellName), F(kjjsonfStandardErrorFilePath),
      F(kjjsonfStandardOutputFilePath), F(kjjsonfStartCount), F(kjjsonfStates),
      F(kjjsonfSubmitCommandFile), F(kjjsonfSubmitHost), F(kjjsonfSystemJobAction),
      F(kjjsonfSystemJobType), F(kjjsonfTargetedJobAction), F(kjjsonfTargetedJobName),
      F(kjjsonfTemplates), F(kjjsonfTriggers), F(kjjsonfVariables),
      F(kjjsonfVirtualContainers), F(kjjsonfVirtualMachines), F(kjjsonfVmUsagePolicy)};
  return Order;
}

// Both forms of J's document: BSON into B (an open document) and JSON text into W. The BSON
// members come in the layout order; the JSON members are placed in name order as they come
// (__KJobDocOrder), and "kwmName" is written ahead of its BSON member, at its place, so that
// little is held aside.
static void __KJobDocs(const kjob_t *J, KBsonObj &B, KJsonText &W, unsigned char HumanReadableDates)
{
  char Path[KDOC_PATH_SIZE];
  W.BeginObject(nullptr, __KJobDocOrder());
  __KArrayFields(J, B, W);
  __KJobTransitionAttrsToBSON(J, B, W);
  __KJobTransitionBlocksToBSON(J, B, W);
  __KDocInt32(F(kjjsonfBypassCount), J->BypassCount, B, W);
  __KDocInt32(F(kjjsonfCancelCount), J->CancelCount, B, W);
  Path[0] = '\0';
  KJobGetCmd(J, Path, sizeof(Path));
  __KDocStr(F(kjjsonfCommandFile), Path, B, W);
  __KDocStr(F(kjjsonfCommandLineArguments), J->Env.Args, B, W);
  if (J->CompletionTime != 0)
    __KDocInt32(F(kjjsonfCompletionCode), J->CompletionCode, B, W);
  else
    __KDocStr(F(kjjsonfCompletionCode), nullptr, B, W);
  __KDocInt32(F(kjjsonfCpuTime), J->CPUTime, B, W);
  __KJobTransitionCredentialsToBSON(J, B, W);
  __KDocStr(F(kjjsonfCustomName), J->AName, B, W);
  __KJobTransitionDatesToBSON(J, B, W, HumanReadableDates);
  __KDocInt32(F(kjjsonfDeferCount), J->DeferCount, B, W);
  __KJobTransitionDependenciesToBSON(J, B, W);
  __KDocStr(F(kjjsonfDescription), J->Description, B, W);
  __KJobTransitionDurationsToBSON(J, B, W);
  __KJobTransitionEmailToBSON(J, B, W);
  __KJobTransitionEnvToBSON(J, B, W);
  __KDocStr(F(kjjsonfEpilogScript), J->EpilogueScript, B, W);
  __KBitNames(F(kjjsonfFlags), KJobFlags, &J->Flags, B, W);
  __KJobTransitionHoldsToBSON(J, B, W);
  Path[0] = '\0';
  KJobGetIWD(J, Path, sizeof(Path), TRUE);
  __KDocStr(F(kjjsonfInitialWorkingDirectory), Path, B, W);
  __KDocBool(F(kjjsonfIsActive), __KJobIsActive(J->State), B, W);
  __KDocStr(F(kjjsonfJobGroup), J->JGroup ? J->JGroup->Name : nullptr, B, W);
  W.StrOrNull(F(kjjsonfKwmName), J->SystemID);
  __KDocProxy(F(kjjsonfMasterNode), J->MasterHostName, B, W);
  __KDocDouble(F(kjjsonfMemorySecondsDedicated), J->MSDedicated, B, W);
  __KDocDouble(F(kjjsonfMemorySecondsUtilized), J->MSUtilized, B, W);
  __KJobTransitionMessagesToBSON(J, B, W);
  __KDocInt32(F(kjjsonfMigrateCount), J->MigrateCount, B, W);
  __KDocInt64(F(kjjsonfMinimumPreemptTime), static_cast<long>(J->MinPreemptTime), B, W);
  __KDocStrBSON(F(kjjsonfKwmName), J->SystemID, B);
  B.append(F(kjjsonfName), J->Name);
  W.Str(F(kjjsonfName), J->Name);
  __KDocInt32(F(kjjsonfRank), J->JobRank, B, W);
  __KJobTransitionNodesInfoToBSON(J, B, W);
  __KJobTransitionPALToBSON(J, B, W);
  __KDocInt32(F(kjjsonfPreemptCount), J->PreemptCount, B, W);
  __KJobTransitionPrioritiesToBSON(J, B, W);
  __KDocDouble(F(kjjsonfProcessorSecondsDedicated), J->PSDedicated, B, W);
  __KDocInt64(F(kjjsonfProcessorSecondsLimit), J->CPULimit, B, W);
  __KDocDouble(F(kjjsonfProcessorSecondsUtilized), J->PSUtilized, B, W);
  __KDocStr(F(kjjsonfPrologScript), J->PrologueScript, B, W);
  __KJobTransitionQueueStatusToBSON(J, B, W);
  __KBitNames(F(kjjsonfRejectPolicies), KJobRejectPolicy, &J->JobRejectPolicyBM, B, W);
  __KRequirements(J, B, W);
  __KDocProxy(F(kjjsonfReservationRequested), J->ReqRID, B, W);
  __KDocStr(F(kjjsonfResourceFailPolicy), __KName(KARFPolicy, J->ResFailPolicy), B, W);
  __KDocStr(F(kjjsonfResourceManagerExtension), J->RMXString, B, W);
  __KJobTransitionRMsToBSON(J, B, W);
  __KDocStr(F(kjjsonfShellName), J->Env.Shell, B, W);
  __KResolvedPath(J, J->Env.Error, J->Env.RMError, Path);
  __KDocStr(F(kjjsonfStandardErrorFilePath), Path, B, W);
  __KResolvedPath(J, J->Env.Output, J->Env.RMOutput, Path);
  __KDocStr(F(kjjsonfStandardOutputFilePath), Path, B, W);
  __KDocInt32(F(kjjsonfStartCount), J->StartCount, B, W);
  __KJobTransitionStatesToBSON(J, B, W);
  __KDocStr(F(kjjsonfSubmitCommandFile), J->Env.SubmitCmd, B, W);
  __KDocStr(F(kjjsonfSubmitHost), J->SubmitHost, B, W);
  __KJobTransitionSystemToBSON(J, B, W);
  __KJobTransitionTemplateInfoToBSON(J, B, W);
  __KJobTransitionTriggersToBSON(J, B, W);
  __KJobTransitionVarsToBSON(J, B, W);
  __KJobTransitionVCsToBSON(J, B, W);
  {
    KBsonArr A(B.subarrayStart(F(kjjsonfVirtualMachines)));
    W.BeginArray(F(kjjsonfVirtualMachines));
    if (J->System != nullptr)
      __KProxyElement(J->System->VM.c_str(), A, W, false);
    A.done();
    W.EndArray();
  }
  __KDocStr(F(kjjsonfVmUsagePolicy),
            J->Req[0] ? __KName(KVMUsagePolicy, J->Req[0]->VMUsagePolicy) : nullptr, B, W);
  W.EndObject();
}

// The writers of one thread, kept between documents so that their buffers are reused.
struct __KJobDocScratch {
  KBsonBuf Buf;
  KJsonText W;
  std::string Text;
};
static thread_local __KJobDocScratch __KScratch;

int KJobTransitionToDocs(const kjob_t *J, std::string *BPtr, std::string *JPtr,
                         unsigned char HumanReadableDates)
{
  if (J == nullptr || KUStrIsEmpty(J->Name))
    return FAILURE;
  __KJobDocScratch &S = __KScratch;
  S.Buf.Reset();
  S.W.Reset();
  {
    KBsonObj Doc(S.Buf);
    __KJobDocs(J, Doc, S.W, HumanReadableDates);
    Doc.done();
  }
  if (BPtr != nullptr)
    BPtr->assign(S.Buf.Data(), S.Buf.Size());
  if (JPtr != nullptr)
    JPtr->assign(S.W.Text());
  return SUCCESS;
}

int KJobTransitionToBSON(const kjob_t *J, std::string *BPtr, Json::Value &jsonObject,
                         unsigned char HumanReadableDates)
{
  thread_local std::string Text;
  if (KJobTransitionToDocs(J, BPtr, &Text, HumanReadableDates) == FAILURE)
    return FAILURE;
  // The value is read back from the text: the same members, in the same form.
  Json::Value V;
  if (KJsonFromString(Text.c_str(), V) == FAILURE || !V.isObject())
    return FAILURE;
  jsonObject.swap(V);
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
  thread_local std::string Text;
  if (KJobTransitionToDocs(J, BPtr, &Text, 1) == FAILURE)
    Text = "{}"; // no document (a job without a name): an empty one, as before
  if (SendToPellune == 1)
    KSendJobTextToPellune(Text);
  return SUCCESS;
}

void KJobForceToPellune(kjob_t *J)
{
  if (J == nullptr || (KSched.MongoServer.empty() && KSched.PelluneEndPoint.empty()))
    return;
  thread_local std::string Text;
  if (KJobTransitionToDocs(J, nullptr, &Text, 1) == FAILURE)
    return; // no document (a job without a name): nothing to send, the flag stays
  KSendJobTextToPellune(Text);
  bmunset(&J->IFlags, kjifSendToPellune);
}
