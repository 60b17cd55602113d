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

// Builds the document of one job in two forms during a single walk over the job record: BSON in a
// binary buffer and JSON as text. Section writers take the job and both outputs, and the top-level
// writer calls them in an order that fixes the order of the members, so moving a call moves a
// member. Member names come from index tables prepared at load time. The main entry point resets a
// per-thread pair of writers, fills them and copies the result into the caller's strings. The
// functions that return a JSON value or send the text are built on that entry point.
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

// Slot 0 holds a real name here, so this table is indexed directly. A lookup through __KName,
// which answers null for index 0, would lose "depend".
const char *KWSJobBlockCategoryValue[] = {"depend", "jobBlock", "migrate", nullptr};

const char *KWSMessageField[] = {"count", "createdDate", "expireDate", "message", nullptr};

const char *KHostListMode[] = {"[NONE]", "superset", "subset", "exactset", nullptr};

// __KResolvedPath receives a bare pointer and assumes this size for it, so a buffer handed to it
// must have at least this many bytes.
#define KDOC_PATH_SIZE 1024

// The member names of the document's tables, by the tables' indexes (made at load time: the
// tables are constant).
static const std::vector<KJsonName> __KJobNames = KJsonNames(KJobJsonField);
static const std::vector<KJsonName> __KJobDateNames = KJsonNames(KJobDateField);
static const std::vector<KJsonName> __KJobCredNames = KJsonNames(KJobCredentialField);
static const std::vector<KJsonName> __KJobMsgNames = KJsonNames(KWSMessageField);
static const KJsonName __KJobProxyName(KProxyField[kpxfName]);

// The enumerators and the slots of KJobJsonField must stay in step: a name inserted in the table
// alone shifts the names behind it onto the wrong members. The index has to lie inside the table,
// since the vector's operator[] does not check it.
static inline const KJsonName &F(KJobJsonFieldEnum I)
{
  return __KJobNames[I];
}

static inline const KJsonName &__KDateName(KJobDateFieldEnum I)
{
  return __KJobDateNames[I];
}

static inline const KJsonName &__KCredName(KJobCredentialFieldEnum I)
{
  return __KJobCredNames[I];
}

static inline const KJsonName &__KMsgName(KWSMessageFieldEnum I)
{
  return __KJobMsgNames[I];
}

const KJsonName &__KDocProxyName()
{
  return __KJobProxyName;
}

// Name of Index in a null-ended table, or null for index 0 and out-of-table indexes.
static const char *__KName(const char **Table, int Index)
{
  if (Index <= 0)
    return nullptr;
  // The walk stops at the closing null, so an index past the end is caught without knowing the
  // table's length. In KHostListMode index 3 gives "exactset", while 4 and 9 both meet the null in
  // slot 4 and give null.
  for (int I = 0; I <= Index; I++)
    if (Table[I] == nullptr)
      return nullptr;
  return Table[Index];
}

// Array of the names of every bit set in BM, walking the table from slot 1 to its end.
static void __KBitNames(const KJsonName &Name, const char **Table, const kbitmap_t *BM,
                        KBsonObj &B, KJsonText &W)
{
  if (__KDocNoBits(BM)) {
    // 0x04 is the BSON element type of an array, so an empty set keeps the type that a filled one
    // has.
    __KDocEmpty(Name, 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(Name));
  W.Key(Name);
  W.OpenArray();
  // Only the set bits are visited; the table is walked as far as the highest of them.
  unsigned Known = 1; // Table[1, Known) hold names
  // Known carries over from one bit to the next, so no slot is checked twice: if bits 2 and 5 are
  // visited in turn, the first call checks slots 1 and 2 and the second 3 to 5. A null slot makes
  // the callback return false before anything is written, so a bit beyond the table's end adds no
  // name.
  __KDocEachBit(BM, [&](unsigned I) {
    for (; Known <= I; Known++)
      if (Table[Known] == nullptr)
        return false;
    A.append(Table[I]);
    W.Item();
    W.PutStr(Table[I]);
    return true;
  });
  A.done();
  W.CloseArray();
}

// Proxy object {"name": V} as the next element of an array: BSON always, JSON only for a
// non-empty name.
static void __KProxyElement(const char *V, KBsonArr &A, KJsonText &W, bool BSONAlways)
{
  const bool Empty = (V == nullptr || *V == '\0');
  // For an empty name with BSONAlways set, the BSON array gets an element with an empty name and
  // the JSON array gets nothing, so positions in the two arrays need not match.
  if (BSONAlways || !Empty) {
    KBsonObj E(A.subobjStart());
    E.append(__KDocProxyName(), V != nullptr ? V : "");
    E.done();
  }
  if (!Empty) {
    W.Item();
    W.OpenObject();
    W.Key(__KDocProxyName());
    W.PutStr(V);
    W.CloseObject();
  }
}

// -- dates, durations, priorities, states, queue status, system-job fields

static void __KJobTransitionDatesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W,
                                        unsigned char HumanReadable)
{
  // In the table's order, which is name order.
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
  KBsonObj D(B.subobjStart(F(kjjsonfDates)));
  W.Key(F(kjjsonfDates));
  W.OpenObject();
  for (const Row &R : Rows) {
    const KJsonName &Name = __KDateName(R.F);
    // Only the value 1 asks for date values; any other value writes the stored number, with 0 as
    // null. In the date form the Signed rows flag anything below 1 and the other rows only 0. A
    // CTime of -5 is therefore flagged in the date form but written as -5 in the raw form.
    if (HumanReadable == 1) {
      __KDocDateValue(Name, static_cast<unsigned long long>(R.V),
                      R.Signed ? (R.V < 1) : (R.V == 0), D, W);
    } else if (R.V == 0) {
      __KDocNull(Name, D, W);
    } else {
      __KDocInt64(Name, R.V, D, W);
    }
  }
  D.done();
  W.CloseObject();
}

// These six members sit directly in the job document, not in an object of their own as the dates
// and priorities do. The calls follow name order, which the JSON form needs.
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
  KBsonObj P(B.subobjStart(F(kjjsonfPriorities)));
  W.Key(F(kjjsonfPriorities));
  W.OpenObject();
  __KDocInt64(F(kjjsonfPRun), J->RunPriority, P, W);
  __KDocInt64(F(kjjsonfPStart), J->CurrentStartPriority, P, W);
  __KDocInt64(F(kjjsonfPSystem), J->SystemPrio, P, W);
  __KDocInt64(F(kjjsonfPUser), J->UPriority, P, W);
  P.done();
  W.CloseObject();
}

static void __KJobTransitionStatesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonObj S(B.subobjStart(F(kjjsonfStates)));
  W.Key(F(kjjsonfStates));
  W.OpenObject();
  const char *State = __KName(KJobState, J->State);
  if (State == nullptr || *State == '\0')
    S.appendNull(F(kjjsonfSState));
  else
    S.append(F(kjjsonfSState), State);
  // The JSON form reports a cancelled or vacated job by how it ended.
  const char *JState = State;
  // The tests run in order and the first match decides. A completion code of 271 gives the vacated
  // name whatever the cancel count is. With a cancel count of 1, an idle job whose StartTime is 0
  // gets the removed name, and one with a StartTime gets the vacated name. A state without a name
  // skips all this and stays null.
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
  __KDocStrJSON(F(kjjsonfSState), JState, W);
  __KDocStr(F(kjjsonfSStateExpected), __KName(KJobState, J->EState), S, W);
  __KDocDate(F(kjjsonfSStateLastUpdatedDate), J->StateMTime, S, W);
  __KDocStr(F(kjjsonfSSubState), __KName(KJobSubState, J->SubState), S, W);
  S.done();
  W.CloseObject();
}

static void __KJobTransitionQueueStatusToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  thread_local std::string QS;
  // The string is shared by all jobs written on this thread. Clearing it keeps its memory but
  // makes sure that no text of an earlier job remains if the attribute writer adds nothing.
  QS.clear();
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated)
    QS = KJobStateType[kjstCompleted];
  else
    KJobAToString(J, kjaQueueStatus, QS);
  B.append(F(kjjsonfQueueStatus), QS);
  W.Key(F(kjjsonfQueueStatus));
  W.PutStr(QS.c_str());
}

static void __KJobTransitionSystemToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (J->System == nullptr) {
    __KDocNull(F(kjjsonfSystemJobAction), B, W);
    __KDocNull(F(kjjsonfSystemJobType), B, W);
    return;
  }
  __KDocStr(F(kjjsonfSystemJobAction), J->System->Action.c_str(), B, W);
  __KDocStr(F(kjjsonfSystemJobType), __KName(KSysJobType, J->System->JobType), B, W);
}

// -- credentials, flags, holds, blocks, dependencies, messages

static void __KCredMember(KJobCredentialFieldEnum I, const char *CredName, KBsonObj &B,
                          KJsonText &W)
{
  // BSON keeps an empty name of a linked record; JSON makes it null.
  const KJsonName &Name = __KCredName(I);
  if (CredName == nullptr)
    B.appendNull(Name);
  else
    B.append(Name, CredName);
  __KDocStrJSON(Name, CredName, W);
}

// The names are read through linked records, so a missing link is turned into a null pointer
// before the name is touched, and __KCredMember then writes null in both forms. The requested QOS
// hangs on the job itself, the other five on its credential record.
static void __KJobTransitionCredentialsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  const kcred_t &C = J->Credential;
  KBsonObj CB(B.subobjStart(F(kjjsonfCredentials)));
  W.Key(F(kjjsonfCredentials));
  W.OpenObject();
  __KCredMember(kjcfAccount, C.A ? C.A->Name : nullptr, CB, W);
  __KCredMember(kjcfGroup, C.G ? C.G->Name : nullptr, CB, W);
  __KCredMember(kjcfJobClass, C.C ? C.C->Name : nullptr, CB, W);
  __KCredMember(kjcfQOS, C.Q ? C.Q->Name : nullptr, CB, W);
  __KCredMember(kjcfQOSRequested, J->QOSRequested ? J->QOSRequested->Name : nullptr, CB, W);
  __KCredMember(kjcfUser, C.U ? C.U->Name : nullptr, CB, W);
  CB.done();
  W.CloseObject();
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
  W.Item();
  W.OpenObject();
  __KDocText(F(kjjsonfBCategory), Category, E, W);
  __KDocDate(F(kjjsonfBCreatedDate), CTime, E, W);
  if (HasMsg)
    __KDocStr(F(kjjsonfBMessage), Msg, E, W);
  if (WithPartition) {
    __KDocStr(F(kjjsonfBPartition), Partition, E, W);
  } else {
    W.Key(F(kjjsonfBPartition));
    W.PutNull();
  }
  __KDocStr(F(kjjsonfBType), Type, E, W);
  E.done();
  W.CloseObject();
}

// Collects blocks from three sources in a fixed order: the BlockInfo list, the migrate block and
// the dependency block. The last two add at most one element each, and do so when either their
// reason or their message is set.
static void __KJobTransitionBlocksToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (J->BlockInfo == nullptr && J->MigrateBlockReason == kjneNONE &&
      KUStrIsEmpty(J->MigrateBlockMsg) && J->DependBlockReason == kdNONE &&
      KUStrIsEmpty(J->DependBlockMsg)) {
    __KDocEmpty(F(kjjsonfBlocks), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(F(kjjsonfBlocks)));
  W.Key(F(kjjsonfBlocks));
  W.OpenArray();
  for (const kln_t *L = J->BlockInfo; L != nullptr; L = L->Next) {
    const kjblockinfo_t *BI = static_cast<const kjblockinfo_t *>(L->Ptr);
    if (BI == nullptr)
      continue;
    // The length 12 covers exactly the words "deferred for", so a message such as "deferred for
    // 60" drops its entry from both forms. The null test has to come first because strncmp needs a
    // valid string.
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
    // For a DependBlockMsg of "job7" and a dependency type named T the text becomes "job depends
    // on job7 with T"; without a type name it ends after "job7". With no DependBlockMsg the text
    // stays empty and the call below leaves the message member out.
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
  W.CloseArray();
}

static void __KJobTransitionDependenciesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (J->Depend == nullptr) {
    __KDocEmpty(F(kjjsonfDependencies), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(F(kjjsonfDependencies)));
  W.Key(F(kjjsonfDependencies));
  W.OpenArray();
  // Only NextAnd links are followed, with one array element per dependency on that chain.
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    KBsonObj E(A.subobjStart());
    W.Item();
    W.OpenObject();
    __KDocInt32(F(kjjsonfDCount), D->ICount, E, W);
    __KDocStr(__KDocProxyName(), D->Value, E, W);
    __KDocStr(F(kjjsonfDType), __KName(KDependType, D->Type), E, W);
    __KDocStr(F(kjjsonfDValue), D->SValue, E, W);
    E.done();
    W.CloseObject();
  }
  A.done();
  W.CloseArray();
}

// A date member of the BSON form, raw: null when Time is below 1 or past KDOC_MAX_DATE; room
// N.Len + 42.
static inline char *__KBsonDateAt(char *P, const KJsonName &N, long Time)
{
  if (Time < 1 || Time > KDOC_MAX_DATE)
    return KBsonHeadAt(P, 0x0a, N);
  // 0x09 is the BSON date type, which counts milliseconds: a Time of 1700000000 is stored as
  // 1700000000000. Times outside the range have already left above as 0x0a, the BSON null type.
  return KBsonInt64At(KBsonHeadAt(P, 0x09, N),
                      static_cast<int64_t>(static_cast<unsigned long long>(Time) * 1000ULL));
}

// The same in JSON, its key first: the local date text, or null.
static inline char *__KJsonDateAt(char *P, const KJsonName &N, long Time)
{
  P = KJsonKeyAt(P, N);
  return (Time < 1 || Time > KDOC_MAX_DATE) ? KJsonNullAt(P) : KJsonDateAt(P, Time);
}

// Each message an object {"count", "createdDate", "expireDate", "message"} in both forms
// (the same order), written raw: one reservation per form and message.
static void __KJobTransitionMessagesToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  const KJsonName &Count = __KMsgName(kwsmfCount), &Created = __KMsgName(kwsmfCreatedDate),
                  &Expire = __KMsgName(kwsmfExpireDate), &Message = __KMsgName(kwsmfMessage);
  const size_t BNames = Count.Len + Created.Len + Expire.Len + Message.Len + 4 * 34;
  const size_t JNames = Count.QLen + Created.QLen + Expire.QLen + Message.QLen + 4 * 32;
  KBsonObj A(B.subarrayStart(F(kjjsonfMessages)));
  KBsonBuf &BB = A.Buf();
  W.Key(F(kjjsonfMessages));
  W.OpenArray();
  unsigned long I = 0;
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next, I++) {
    const bool HasText = (M->Data != nullptr && M->Data[0] != '\0');
    // One measurement serves both forms: the length sizes the BSON string, and the whole result
    // sizes and steers the JSON quoting.
    const KJsonStrSize S = HasText ? KJsonMeasure(M->Data) : KJsonStrSize{0, true};
    // The writers below take only a pointer and cannot check for space, so the whole element is
    // reserved here. After the names come 4 bytes for the count, 8 for each date, S.Len + 5 for
    // the text with its length field and terminator, and 1 for the closing byte. A new member must
    // add its name and its value to this sum.
    char *P = BB.Room(23 + 4 + BNames + 4 + 2 * 8 + S.Len + 5 + 1);
    P = KBsonIndexHeadAt(P, 0x03, I);
    char *Start = P;
    // P + 4 leaves a gap for the length field that opens every BSON document. The length is known
    // only at the end, which is why KBsonEndAt gets Start as well.
    P = KBsonInt32At(KBsonHeadAt(P + 4, 0x10, Count), M->Count);
    P = __KBsonDateAt(P, Created, M->CTime);
    P = __KBsonDateAt(P, Expire, M->ExpireTime);
    if (HasText)
      P = KBsonStrValAt(KBsonHeadAt(P, 0x02, Message), M->Data, S.Len);
    else
      P = KBsonHeadAt(P, 0x0a, Message);
    BB.Commit(KBsonEndAt(P, Start));

    char *Q = W.Reserve(2 + JNames + 3 + 24 + 2 * 48 + KJsonQuotedRoom(S) + 4);
    // Raw writing goes past W.Item(), so the comma between messages is placed by hand, and before
    // every message but the first.
    if (I > 0)
      *Q++ = ',';
    *Q++ = '{';
    Q = KJsonIntAt(KJsonKeyAt(Q, Count), M->Count);
    *Q++ = ',';
    Q = __KJsonDateAt(Q, Created, M->CTime);
    *Q++ = ',';
    Q = __KJsonDateAt(Q, Expire, M->ExpireTime);
    *Q++ = ',';
    Q = KJsonKeyAt(Q, Message);
    Q = HasText ? KJsonQuotedAt(Q, M->Data, S) : KJsonNullAt(Q);
    *Q++ = '}';
    W.Commit(Q);
  }
  A.done();
  W.CloseArray();
}

// -- environment, variables, attributes, e-mail, triggers, containers, node lists, PAL,
// resource managers, templates

// "environmentRequested" and "environmentVariables" in both forms, and the BSON member of
// "fullEnvironmentVariableList" between them; its text (null for none) is left in Full for
// the JSON member, whose place in name order comes later.
static const char *__KJobTransitionEnvToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W,
                                             std::string &Full)
{
  __KDocBool(F(kjjsonfEnvironmentRequested), bmisset(&J->IFlags, kjifEnvRequested) == TRUE, B, W);
  Full.clear();
  // With neither environment present the member is null. Otherwise the two are cleaned, joined and
  // encoded as one base64 text.
  if (J->Env.BaseEnv == nullptr && J->Env.IncrEnv == nullptr) {
    B.appendNull(F(kjjsonfFullEnvironmentVariableList));
  } else {
    std::string Base, Incr;
    const char RS[] = {'\x1e', '\0'};
    if (J->Env.BaseEnv != nullptr)
      KStringReplaceStr(J->Env.BaseEnv, RS, "~rs;", Base);
    if (J->Env.IncrEnv != nullptr)
      KStringReplaceStr(J->Env.IncrEnv, RS, "~rs;", Incr);
    std::string All = Base;
    // The separator is added only between two non-empty parts. If the base holds A=1 and B=2 with
    // the 0x1e character between them, and the increment is C=3, the joined text is
    // "A=1~rs;B=2;C=3".
    if (!Base.empty() && !Incr.empty())
      All += ';';
    All += Incr;
    if (!All.empty()) {
      Full.resize(GetBase64StringLength(All.size()) + 1);
      KSecCompBufTo64BitEncoding(All.data(), static_cast<int>(All.size()), Full.data());
      // The string was sized for the encoded text and its terminator. Cutting it at the first zero
      // byte keeps trailing zeros out of its length.
      Full.resize(strlen(Full.c_str()));
    }
    __KDocStrBSON(F(kjjsonfFullEnvironmentVariableList), Full.c_str(), B);
  }
  // This member carries no content in either form: an empty object in BSON, null in JSON.
  B.appendEmptyObject(F(kjjsonfEnvironmentVariables).Name);
  W.Key(F(kjjsonfEnvironmentVariables));
  W.PutNull();
  // The pointer leads into Full, so the caller must keep that string alive and unchanged until the
  // JSON member has been written.
  return Full.empty() ? nullptr : Full.c_str();
}

// The first 8 bytes of a name of Len bytes (zero-padded) as a number that orders as the
// bytes do. Assembled in registers: bytes stored one by one and read back as one word stall
// the processor.
static inline uint64_t __KNamePrefix(const char *Name, size_t Len)
{
  uint64_t V = 0;
  if constexpr (std::endian::native != std::endian::little) {
    memcpy(&V, Name, (Len < 8) ? Len : 8); // memory order is the number's order
    return V;
  }
  if (Len >= 8) {
    memcpy(&V, Name, 8);
  } else if (Len >= 4) {
    uint32_t Lo, Hi; // two overlapping words; the shared bytes are equal
    memcpy(&Lo, Name, 4);
    memcpy(&Hi, Name + Len - 4, 4);
    // For "abcde" Lo holds "abcd" and Hi holds "bcde". Shifting Hi by 8 bits puts b, c and d on
    // their own copies and e into the fifth byte, so the OR changes nothing that was already
    // there.
    V = Lo | (static_cast<uint64_t>(Hi) << (8 * (Len - 4)));
  } else {
    // The cast to unsigned char matters for bytes from 0x80 up: where char is signed, they would
    // otherwise widen to a negative number and set all the bits above them.
    for (size_t I = 0; I < Len; I++)
      V |= static_cast<uint64_t>(static_cast<unsigned char>(Name[I])) << (8 * I);
  }
  // In a little-endian load the first character is the lowest byte. The swap makes it the highest,
  // so it decides a comparison first: "ab" becomes 0x6162000000000000, which is below "b" at
  // 0x6200000000000000.
  return __builtin_bswap64(V);
}

// The variables in one pass over the table: each name and value measured once, the BSON
// object written raw in the table's order, then the JSON object raw in name order (bytewise;
// names in a table are distinct). A value that is null or empty is null in both forms.
static void __KJobTransitionVarsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  struct var_t {
    const char *Name;
    const char *Val; // null for a null value
    KJsonStrSize N, V;
  };
  // An entry in sorting: the name's first 8 bytes (zero-padded) as a number that orders as
  // they do, so most comparisons stay local.
  struct key_t {
    uint64_t Prefix;
    size_t Index;
  };
  // Per-thread lists, reached once through their references (each use of a thread-local
  // object of a class type goes through its initialisation check).
  thread_local std::vector<var_t> VarList;
  thread_local std::vector<key_t> OrderList;
  std::vector<var_t> &Vars = VarList;
  std::vector<key_t> &Order = OrderList;
  Vars.clear();
  Order.clear();
  size_t BRoom = 0, JRoom = 2;
  // The table's buckets and their lists walked directly, in KUHTIterate's order.
  const khash_t &HT = J->Variables;
  // HashSize is the exponent of the bucket count, so 4 means 16 buckets. A missing table or a size
  // of 0 gives no buckets, and both forms then get an empty object.
  const size_t NB = (HT.Table != nullptr && HT.HashSize > 0) ? (size_t{1} << HT.HashSize) : 0;
  for (size_t Bucket = 0; Bucket < NB; Bucket++) {
    for (const kln_t *L = HT.Table[Bucket]; L != nullptr; L = L->Next) {
      const char *Name = L->Name;
      if (Name == nullptr || Name[0] == '\0')
        continue;
      const char *Text = static_cast<const char *>(L->Ptr);
      if (Text != nullptr && Text[0] == '\0')
        Text = nullptr;
      const KJsonStrSize N = KJsonMeasure(Name);
      const KJsonStrSize V = (Text != nullptr) ? KJsonMeasure(Text) : KJsonStrSize{0, true};
      // The 7 bytes are the type byte, the name's terminator, the 4-byte text length and the
      // text's terminator. A null value needs less, so the sum stays an upper bound.
      BRoom += N.Len + V.Len + 7;
      JRoom += KJsonQuotedRoom(N) + KJsonQuotedRoom(V) + 4;
      // Vars.size() is read before the entry is added and is therefore the index of the entry
      // pushed next. Swapping the two lines would make each index point one too far.
      Order.push_back(key_t{__KNamePrefix(Name, N.Len), Vars.size()});
      Vars.push_back(var_t{Name, Text, N, V});
    }
  }
  {
    const KJsonName &VName = F(kjjsonfVariables);
    KBsonBuf &BB = B.Buf();
    char *P = KBsonHeadAt(BB.Room(VName.Len + 34 + 4 + BRoom + 1), 0x03, VName);
    char *Start = P;
    P += 4;
    // This loop reads Vars, which keeps the table's order; the sort below rearranges only Order.
    for (const var_t &X : Vars) {
      if (X.Val == nullptr)
        P = KBsonHeadAt(P, 0x0a, X.Name, X.N.Len);
      else
        P = KBsonStrValAt(KBsonHeadAt(P, 0x02, X.Name, X.N.Len), X.Val, X.V.Len);
    }
    BB.Commit(KBsonEndAt(P, Start));
  }
  // Equal prefixes hold equal first 8 bytes, so names shorter than 8 are then equal.
  const var_t *VA = Vars.data();
  std::sort(Order.begin(), Order.end(), [VA](const key_t &A, const key_t &B) {
    if (A.Prefix != B.Prefix)
      return A.Prefix < B.Prefix;
    const var_t &X = VA[A.Index], &Y = VA[B.Index];
    // A name contains no zero byte, so a prefix equal to that of a name of 8 or more characters
    // proves that the other name is as long, and both + 8 offsets stay inside their strings.
    // "LOG_PATH_A" and "LOG_PATH_B" share the prefix "LOG_PATH" and are decided by "_A" against
    // "_B".
    return X.N.Len >= 8 && strcmp(X.Name + 8, Y.Name + 8) < 0;
  });
  W.Key(F(kjjsonfVariables));
  char *Q = W.Reserve(JRoom);
  *Q++ = '{';
  bool First = true;
  for (const key_t &K : Order) {
    const var_t &X = Vars[K.Index];
    if (!First)
      *Q++ = ',';
    First = false;
    Q = KJsonQuotedAt(Q, X.Name, X.N);
    *Q++ = ':';
    Q = (X.Val != nullptr) ? KJsonQuotedAt(Q, X.Val, X.V) : KJsonNullAt(Q);
  }
  *Q++ = '}';
  W.Commit(Q);
}

static void __KJobTransitionAttrsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (__KDocNoBits(&J->AttrBM)) {
    __KDocEmpty(F(kjjsonfAttributes), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(F(kjjsonfAttributes)));
  W.Key(F(kjjsonfAttributes));
  W.OpenArray();
  unsigned Known = 1; // KAList[keJFeature][1, Known) hold names
  __KDocEachBit(&J->AttrBM, [&](unsigned I) {
    // This table ends at an empty name, not at a null pointer, and the limit KMAX_ATTR is tested
    // before the slot is read. A bit past the last name adds nothing to either form.
    for (; Known <= I; Known++)
      if (Known >= KMAX_ATTR || KAList[keJFeature][Known][0] == '\0')
        return false;
    A.append(KAList[keJFeature][I]);
    W.Item();
    W.PutStr(KAList[keJFeature][I]);
    return true;
  });
  A.done();
  W.CloseArray();
}

static void __KJobTransitionEmailToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfEmailNotifyAddresses)));
  W.Key(F(kjjsonfEmailNotifyAddresses));
  W.OpenArray();
  if (!KUStrIsEmpty(J->NotifyAddress)) {
    // The tokenizer works on a writable buffer, while the job is const here, so it gets a copy.
    // The tokens point into that copy, which has to outlive the loop.
    std::string Copy = J->NotifyAddress;
    char *TokPtr = nullptr;
    for (char *T = KUStrTok(Copy.data(), ",", &TokPtr); T != nullptr;
         T = KUStrTok(nullptr, ",", &TokPtr)) {
      A.append(T);
      W.Item();
      W.PutStr(T);
    }
  }
  A.done();
  W.CloseArray();
  __KBitNames(F(kjjsonfEmailNotifyTypes), KNotifyType, &J->NotifyBM, B, W);
}

static void __KJobTransitionTriggersToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (J->Triggers == nullptr || J->Triggers->NumItems <= 0) {
    __KDocEmpty(F(kjjsonfTriggers), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(F(kjjsonfTriggers)));
  W.Key(F(kjjsonfTriggers));
  W.OpenArray();
  if (J->Triggers != nullptr) {
    for (int I = 0; I < J->Triggers->NumItems; I++) {
      const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(J->Triggers, I));
      if (T == nullptr || KTrigIsReal(T) == FALSE)
        continue;
      // Passing false leaves a trigger without a name out of both forms, so the two arrays stay
      // the same length. The virtual containers do the same.
      __KProxyElement(T->TName, A, W, false);
    }
  }
  A.done();
  W.CloseArray();
}

static void __KJobTransitionVCsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  if (J->ParentVCs == nullptr) {
    __KDocEmpty(F(kjjsonfVirtualContainers), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(F(kjjsonfVirtualContainers)));
  W.Key(F(kjjsonfVirtualContainers));
  W.OpenArray();
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next)
    __KProxyElement(L->Name, A, W, false);
  A.done();
  W.CloseArray();
}

static void __KHostList(const KJsonName &Name, const knl_t *NL, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(Name));
  W.Key(Name);
  W.OpenArray();
  // The smaller of the list size and the scheduler's node limit bounds the loop: with a size of 5
  // and a limit of 3 only indexes 0 to 2 are looked up. An index that yields no node is skipped
  // and leaves no gap in the arrays.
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
  W.CloseArray();
}

static void __KJobTransitionNodesInfoToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  __KHostList(F(kjjsonfNodesExcluded), &J->ExcHList, B, W);
  __KHostList(F(kjjsonfNodesRequested), &J->ReqHList, B, W);
  __KDocStr(F(kjjsonfNodesRequestedPolicy), __KName(KHostListMode, J->ReqHLMode), B, W);
}

static void __KPALMember(const KJsonName &Name, const kbitmap_t *BM, KBsonObj &B, KJsonText &W)
{
  if (__KDocNoBits(BM)) {
    __KDocEmpty(Name, 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(Name));
  W.Key(Name);
  W.OpenArray();
  for (int I = 1; I < KMAX_PAR; I++) {
    const char *P = KPar[I].Name;
    // An empty name marks the end of the partition table and stops the walk, while a name starting
    // with byte 1 marks a slot to pass over, so partitions behind it are still found.
    if (P[0] == '\0')
      break;
    if (P[0] == '\1' || bmisset(BM, I) == FALSE)
      continue;
    A.append(P);
    W.Item();
    W.PutStr(P);
  }
  A.done();
  W.CloseArray();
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
  W.Item();
  W.OpenObject();
  __KDocBool(F(kjjsonfRMIsDestination), IsDest, E, W);
  __KDocBool(F(kjjsonfRMIsSource), IsSource, E, W);
  __KDocStr(F(kjjsonfRMJobName), JobName, E, W);
  __KDocText(F(kjjsonfRMName), R->Name, E, W);
  // The type is written to the JSON form only. A type without a name falls back to the text in
  // slot 0 of the table instead of null.
  const char *Type = __KName(KRMType, R->Type);
  W.Key(F(kjjsonfRMType));
  W.PutStr((Type != nullptr) ? Type : KRMType[0]);
  E.done();
  W.CloseObject();
}

static void __KJobTransitionRMsToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(F(kjjsonfResourceManagers)));
  W.Key(F(kjjsonfResourceManagers));
  W.OpenArray();
  // If both pointers name the same manager, it gets one element with both flags true and the job
  // name from SRMJID. Two different managers give two elements, the submitting one first, each
  // with its own job name.
  if (J->SubmitRM != nullptr)
    __KRMElement(J->SubmitRM, J->DestinationRM == J->SubmitRM, true, J->SRMJID, A, W);
  if (J->DestinationRM != nullptr && J->DestinationRM != J->SubmitRM)
    __KRMElement(J->DestinationRM, true, false, J->DRMJID, A, W);
  A.done();
  W.CloseArray();
}

static void __KJobTransitionTemplateInfoToBSON(const kjob_t *J, KBsonObj &B, KJsonText &W)
{
  const kjtx_t *X = J->TemplateExtensions;
  __KDocStr(F(kjjsonfTargetedJobAction), X ? __KName(KTJobActionTemplate, X->TJobAction) : nullptr,
            B, W);
  __KDocStr(F(kjjsonfTargetedJobName), X ? X->JobReceivingAction : nullptr, B, W);
  if (J->TSets == nullptr) {
    __KDocEmpty(F(kjjsonfTemplates), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(F(kjjsonfTemplates)));
  W.Key(F(kjjsonfTemplates));
  W.OpenArray();
  for (const kln_t *L = J->TSets; L != nullptr; L = L->Next)
    __KProxyElement(L->Name, A, W, true);
  A.done();
  W.CloseArray();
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
  // The test looks at the result and not at Primary, so Fallback is also used when Primary is set
  // but resolves to an empty path. Buf is emptied first because callers reuse it and it would
  // still hold the previous path.
  if (Buf[0] == '\0' && !KUStrIsEmpty(Fallback))
    KJobResolveHome(J, Fallback, Buf, KDOC_PATH_SIZE);
}

// The index and the master's name follow different rules. The index needs a master that can be
// found and has an array, while the name is taken from the job group without that lookup. A member
// of group "55" whose master is not found gets a null index but "55" as the master name; a job
// that is itself a master reports its own name.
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
    __KDocNull(F(kjjsonfArrayIndex), B, W);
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
  W.Key(F(kjjsonfRequirements));
  W.OpenArray();
  // The list ends at its first null entry, so a requirement stored behind a gap is not written.
  for (int I = 0; I <= KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    KBsonObj E(A.subobjStart());
    W.Item();
    W.OpenObject();
    __KReqTransitionToDocs(J->Req[I], E, W);
    E.done();
    W.CloseObject();
  }
  A.done();
  W.CloseArray();
}

// Both forms of J's document: BSON into B (an open document) and JSON text into W. The BSON
// members come in the layout order, the JSON members in name order; where the two differ
// ("fullEnvironmentVariableList", "kwmName", "rank") each form's member is written at its
// own place.
static void __KJobDocs(const kjob_t *J, KBsonObj &B, KJsonText &W, unsigned char HumanReadableDates)
{
  char Path[KDOC_PATH_SIZE];
  thread_local std::string FullEnv;
  W.OpenObject();
  __KArrayFields(J, B, W);
  __KJobTransitionAttrsToBSON(J, B, W);
  __KJobTransitionBlocksToBSON(J, B, W);
  __KDocInt32(F(kjjsonfBypassCount), J->BypassCount, B, W);
  __KDocInt32(F(kjjsonfCancelCount), J->CancelCount, B, W);
  // The results of the path calls are not tested, so the buffer is emptied before each of them. A
  // call that writes nothing then gives an empty path and not the one left from an earlier member.
  Path[0] = '\0';
  KJobGetCmd(J, Path, sizeof(Path));
  __KDocStr(F(kjjsonfCommandFile), Path, B, W);
  __KDocStr(F(kjjsonfCommandLineArguments), J->Env.Args, B, W);
  // The completion code is null until the job has a completion time, which keeps a job that ended
  // with code 0 apart from one that has not ended.
  if (J->CompletionTime != 0)
    __KDocInt32(F(kjjsonfCompletionCode), J->CompletionCode, B, W);
  else
    __KDocNull(F(kjjsonfCompletionCode), B, W);
  __KDocInt32(F(kjjsonfCpuTime), J->CPUTime, B, W);
  __KJobTransitionCredentialsToBSON(J, B, W);
  __KDocStr(F(kjjsonfCustomName), J->AName, B, W);
  __KJobTransitionDatesToBSON(J, B, W, HumanReadableDates);
  __KDocInt32(F(kjjsonfDeferCount), J->DeferCount, B, W);
  __KJobTransitionDependenciesToBSON(J, B, W);
  __KDocStr(F(kjjsonfDescription), J->Description, B, W);
  __KJobTransitionDurationsToBSON(J, B, W);
  __KJobTransitionEmailToBSON(J, B, W);
  // Full points into FullEnv and must stay valid until the JSON member is written after the flags;
  // the BSON member is already written inside this call.
  const char *Full = __KJobTransitionEnvToBSON(J, B, W, FullEnv);
  __KDocStr(F(kjjsonfEpilogScript), J->EpilogueScript, B, W);
  __KBitNames(F(kjjsonfFlags), KJobFlags, &J->Flags, B, W);
  __KDocStrJSON(F(kjjsonfFullEnvironmentVariableList), Full, W);
  __KJobTransitionHoldsToBSON(J, B, W);
  Path[0] = '\0';
  KJobGetIWD(J, Path, sizeof(Path), TRUE);
  __KDocStr(F(kjjsonfInitialWorkingDirectory), Path, B, W);
  __KDocBool(F(kjjsonfIsActive), __KJobIsActive(J->State), B, W);
  __KDocStr(F(kjjsonfJobGroup), J->JGroup ? J->JGroup->Name : nullptr, B, W);
  // Name order puts this member between jobGroup and masterNode in JSON, while its BSON half
  // follows after minimumPreemptTime. A new member likewise needs its place checked in both
  // orders.
  __KDocStrJSON(F(kjjsonfKwmName), J->SystemID, W);
  __KDocProxy(F(kjjsonfMasterNode), J->MasterHostName, B, W);
  __KDocDouble(F(kjjsonfMemorySecondsDedicated), J->MSDedicated, B, W);
  __KDocDouble(F(kjjsonfMemorySecondsUtilized), J->MSUtilized, B, W);
  __KJobTransitionMessagesToBSON(J, B, W);
  __KDocInt32(F(kjjsonfMigrateCount), J->MigrateCount, B, W);
  __KDocInt64(F(kjjsonfMinimumPreemptTime), static_cast<long>(J->MinPreemptTime), B, W);
  __KDocStrBSON(F(kjjsonfKwmName), J->SystemID, B);
  __KDocText(F(kjjsonfName), J->Name, B, W);
  B.append(F(kjjsonfRank), J->JobRank);
  __KJobTransitionNodesInfoToBSON(J, B, W);
  __KJobTransitionPALToBSON(J, B, W);
  __KDocInt32(F(kjjsonfPreemptCount), J->PreemptCount, B, W);
  __KJobTransitionPrioritiesToBSON(J, B, W);
  __KDocDouble(F(kjjsonfProcessorSecondsDedicated), J->PSDedicated, B, W);
  __KDocInt64(F(kjjsonfProcessorSecondsLimit), J->CPULimit, B, W);
  __KDocDouble(F(kjjsonfProcessorSecondsUtilized), J->PSUtilized, B, W);
  __KDocStr(F(kjjsonfPrologScript), J->PrologueScript, B, W);
  __KJobTransitionQueueStatusToBSON(J, B, W);
  W.Key(F(kjjsonfRank));
  W.PutInt(J->JobRank);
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
    W.Key(F(kjjsonfVirtualMachines));
    W.OpenArray();
    if (J->System != nullptr)
      __KProxyElement(J->System->VM.c_str(), A, W, false);
    A.done();
    W.CloseArray();
  }
  // Only the first requirement supplies the policy; a job without requirements gets null.
  __KDocStr(F(kjjsonfVmUsagePolicy),
            J->Req[0] ? __KName(KVMUsagePolicy, J->Req[0]->VMUsagePolicy) : nullptr, B, W);
  W.CloseObject();
}

// The writers of one thread, kept between documents so that their buffers are reused.
struct __KJobDocScratch {
  KBsonBuf Buf;
  KJsonText W;
  std::string Text;
  std::string Utf8; // the BSON document with its texts as the JSON form reads them
};
// One set per thread means that no lock is needed, but also that only one document can be in
// progress on a thread: a nested call would reset the buffers of the outer one.
static thread_local __KJobDocScratch __KScratch;

// Appends the BSON document Doc[0, Len) to Out with every member name and text as the JSON
// form reads it back (KJsonUtf8Normalize), the lengths counted again. false, Out incomplete,
// for bytes that are no document of the element types the writers write.
static bool __KBsonUtf8Doc(const char *Doc, size_t Len, std::string &Out)
{
  int32_t DL = 0;
  // The smallest document is 5 bytes, the length field and the closing zero. The length is copied
  // with memcpy because a nested document can start at any address.
  if (Len < 5 || (memcpy(&DL, Doc, 4), static_cast<size_t>(DL) != Len) || Doc[Len - 1] != '\0')
    return false;
  // Start is kept as an offset because Out may move as it grows, and because a nested document
  // does not begin at 0. The 4 zero bytes hold the place of the length, which is filled in once
  // the new size is known.
  const size_t Start = Out.size();
  Out.append(4, '\0');
  size_t P = 4;
  while (P < Len - 1) {
    const char Type = Doc[P++];
    const char *Name = Doc + P;
    const size_t NL = strnlen(Name, Len - 1 - P);
    // The name's terminator must come before the document's own closing byte. Reaching that byte
    // means that the name is not ended.
    if (P + NL >= Len - 1)
      return false;
    Out += Type;
    // When the call returns true, the bytes are copied as they stand.
    if (KJsonUtf8Normalize(Name, NL, Out))
      Out.append(Name, NL);
    Out += '\0';
    P += NL + 1;
    size_t Fixed = 0;
    switch (Type) {
    case 0x01: case 0x09: case 0x12: Fixed = 8; break;
    case 0x10: Fixed = 4; break;
    case 0x08: Fixed = 1; break;
    case 0x0a: Fixed = 0; break;
    case 0x02: {
      int32_t L = 0;
      // The tests build on each other: the length field must fit before it is read, and L must be
      // positive before it is cast to an unsigned size. Comparing L with the bytes left, instead
      // of adding it to P, keeps the sum from overflowing.
      if (P + 4 > Len - 1 || (memcpy(&L, Doc + P, 4), L < 1) ||
          static_cast<size_t>(L) > Len - 1 - P - 4)
        return false;
      const char *V = Doc + P + 4;
      const size_t Before = Out.size();
      Out.append(4, '\0');
      if (KJsonUtf8Normalize(V, static_cast<size_t>(L) - 1, Out))
        Out.append(V, static_cast<size_t>(L) - 1);
      Out += '\0';
      // A BSON text length counts the terminator but not the length field itself: "ab" has length
      // 3 and takes 7 bytes. If one of its characters grows by a byte, the new length is 4.
      const int32_t NewL = static_cast<int32_t>(Out.size() - Before - 4);
      memcpy(Out.data() + Before, &NewL, 4);
      P += 4 + static_cast<size_t>(L);
      continue;
    }
    case 0x03: case 0x04: {
      int32_t L = 0;
      // A nested object or array is a complete document, so L includes its own length field and
      // closing byte. The recursive call checks that again and appends to the same Out.
      if (P + 4 > Len - 1 || (memcpy(&L, Doc + P, 4), L < 5) ||
          static_cast<size_t>(L) > Len - 1 - P || !__KBsonUtf8Doc(Doc + P, static_cast<size_t>(L), Out))
        return false;
      P += static_cast<size_t>(L);
      continue;
    }
    default:
      // The width of an unlisted type is not known here, so the walk cannot step over it and gives
      // up. A type newly used by the section writers needs a case above.
      return false;
    }
    if (Fixed > Len - 1 - P)
      return false;
    Out.append(Doc + P, Fixed);
    P += Fixed;
  }
  Out += '\0';
  const int32_t L = static_cast<int32_t>(Out.size() - Start);
  memcpy(Out.data() + Start, &L, 4);
  return true;
}

int KJobTransitionToDocs(const kjob_t *J, std::string *BPtr, std::string *JPtr,
                         unsigned char HumanReadableDates)
{
  // A missing job or an empty name fails before anything is touched, so both output strings keep
  // their old contents.
  if (J == nullptr || KUStrIsEmpty(J->Name))
    return FAILURE;
  __KJobDocScratch &S = __KScratch;
  S.Buf.Reset();
  S.W.Reset();
  // A mark left by earlier writing has to be gone before this document starts, or the test further
  // down would answer for the wrong one.
  KJsonTextsInexact();
  {
    KBsonObj Doc(S.Buf);
    __KJobDocs(J, Doc, S.W, HumanReadableDates);
    Doc.done();
  }
  if (BPtr != nullptr) {
    // A text that is not UTF-8 reads in the JSON form as other code points (the JSON writer
    // escapes what it reads): the BSON form takes the same ones, so that both forms hold one
    // document and the BSON texts are UTF-8. The JSON writer marks the documents that hold one.
    S.Utf8.clear();
    // The second pass runs only for a marked document. If it fails, its partial output is dropped
    // and the caller gets the bytes as first written.
    if (KJsonTextsInexact() && __KBsonUtf8Doc(S.Buf.Data(), S.Buf.Size(), S.Utf8))
      BPtr->assign(S.Utf8);
    else
      BPtr->assign(S.Buf.Data(), S.Buf.Size());
  }
  if (JPtr != nullptr)
    JPtr->assign(S.W.Data(), S.W.Size());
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
  // By this point BPtr may already hold the new document, but jsonObject is changed only after the
  // text has been parsed into an object. On failure it keeps its old value.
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
  // clear() alone keeps the memory reserved; this asks the string to give it back.
  T->BSON.shrink_to_fit();
}

int KJobExportToEventsFile(const kjob_t *J, std::string *BPtr, unsigned char SendToPellune)
{
  thread_local std::string Text;
  // A failed call does not touch Text, which still holds the previous job's document on this
  // thread, so it must be overwritten before sending. BPtr keeps its old contents in that case,
  // and the function reports success all the same.
  if (KJobTransitionToDocs(J, BPtr, &Text, 1) == FAILURE)
    Text = "{}"; // no document (a job without a name): an empty one, as before
  if (SendToPellune == 1)
    KSendJobTextToPellune(Text);
  return SUCCESS;
}

void KJobForceToPellune(kjob_t *J)
{
  // One configured destination is enough to go on; with both empty the job is left as it is, its
  // flag included.
  if (J == nullptr || (KSched.MongoServer.empty() && KSched.PelluneEndPoint.empty()))
    return;
  thread_local std::string Text;
  if (KJobTransitionToDocs(J, nullptr, &Text, 1) == FAILURE)
    return; // no document (a job without a name): nothing to send, the flag stays
  KSendJobTextToPellune(Text);
  // The flag is cleared only after the text has been handed over, so the early returns above leave
  // the job marked.
  bmunset(&J->IFlags, kjifSendToPellune);
}
