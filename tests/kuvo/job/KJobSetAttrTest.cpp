// The job attribute writer: one table of attribute, mode, input and the value it leaves, and
// separate tests for the decisions (renaming, partition lists, holds, variables passed up,
// table limits).
#include "KJobSetAttr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobDefaults.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTestJobs.h"
#include "KJobTestUtil.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KTestDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The clock value that SetUp stores in KSched.Time. Relative inputs resolve against it: "+1:00"
// becomes 1700000060, and a message's expiry is read as its distance from here.
constexpr long KJSAT0 = 1700000000;

class KJobSetAttrTest : public KJobTestBase {
 protected:
  // The base fixture goes first, then the shared tables are registered and emptied. Credential
  // defaults and the four nodes are added only after that, so they land in clean tables, and the
  // job comes last.
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KCredRegister();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KAListReset();
    KNodeRegister();
    KNodeTableReset();
    KSched.Time = KJSAT0;
    // Upper bound for allocated tasks and task maps. 16 is more than the ordinary cases need; the
    // limit test lowers it to 4.
    KSched.JobMaxTaskCount = 16;
    KSched.OSCredLookup = kapNever;
    // A failed ASSERT leaves SetUp at once. Googletest then skips the test body, so no test runs
    // with J still null.
    ASSERT_EQ(SUCCESS, KCredSetDefaults());
    for (const char *N : {"n1", "n2", "n3", "n4"})
      ASSERT_EQ(SUCCESS, KNodeAdd(N, nullptr));
    J = Fresh("job.1");
  }
  void TearDown() override
  {
    // Jobs go before the nodes, credentials, QoS and classes, because they hold pointers into
    // those tables. The base fixture is taken down last, in reverse of SetUp.
    KJobTablesReset();
    KNodeTableReset();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KAListReset();
    KParReset();
    KJobTestBase::TearDown();
  }

  // A live idle job named Name with one requirement (replacing one of that name).
  kjob_t *Fresh(const char *Name)
  {
    kjob_t *Old = nullptr;
    // Removing the old job lets a table-driven test use "job.1" for row after row, each time with
    // default fields. A pointer kept from before the call is no longer valid.
    if (KJobTableFind(Name, &Old) == SUCCESS)
      KJobRemove(&Old);
    kjob_t *N = Live(Name);
    // State and EState are set together so the job starts in one consistent state. A null from
    // Live is passed on for the caller to assert.
    if (N != nullptr)
      N->State = N->EState = kjsIdle;
    return N;
  }

  // Sets attribute A from a writable copy of Text.
  static int Set(kjob_t *Job, KJobAttrEnum A, const char *Text, KObjectSetModeEnum Mode = kSet)
  {
    // The setter takes a non-const pointer, so it gets a private copy instead of a string literal.
    // What is passed is the address of the characters themselves, cast to void **, not a pointer
    // to a pointer. The copy ends with this call, so text that the job keeps has to be duplicated
    // by the setter.
    std::string Copy(Text);
    return KJobSetAttr(Job, A, reinterpret_cast<void **>(Copy.data()), kdfString, Mode);
  }
  static int SetLong(kjob_t *Job, KJobAttrEnum A, long V, KObjectSetModeEnum Mode = kSet)
  {
    // Passes the address of the local value. The format tag tells the setter what lies behind the
    // pointer, so kdfLong must go with a long.
    return KJobSetAttr(Job, A, reinterpret_cast<void **>(&V), kdfLong, Mode);
  }

  static int NodeIndex(const char *Name)
  {
    knode_t *N = nullptr;
    // -2 and not -1 for an unknown node: -1 ends a task map, and a missing node must not look like
    // that end.
    return (KNodeFind(Name, &N) == SUCCESS) ? N->Index : -2;
  }
  // "name:count" of each entry of NL, joined by ",".
  static std::string Nodes(const knl_t &NL)
  {
    // Walks the list until the index runs past its end, so the text pins the order of the hosts as
    // well as their counts. An empty list gives "".
    std::string S;
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &TC) == SUCCESS; I++)
      S += std::string(S.empty() ? "" : ",") + N->Name + ":" + std::to_string(TC);
    return S;
  }
  static std::string FlagNames(const kbitmap_t &B)
  {
    // Names come out in the order of the flag values, whatever order the input had: adding ADVRES
    // and SUSPENDABLE to RESTARTABLE reads "ADVRES,RESTARTABLE,SUSPENDABLE". Bit 0 is left out, as
    // it names no flag.
    std::string S;
    for (int F = 1; F < kjfLAST; F++)
      if (bmisset(&B, F) == TRUE)
        S += std::string(S.empty() ? "" : ",") + KJobFlags[F];
    return S;
  }
  static std::string Str(const char *S) { return (S != nullptr) ? S : ""; }
  static int Bits(const kbitmap_t &B, int Max)
  {
    // Counts the set bits from 0 to Max - 1. Together with a check of single bits it shows that
    // nothing beyond the expected ones was set.
    int N = 0;
    for (int I = 0; I < Max; I++)
      N += (bmisset(&B, I) == TRUE) ? 1 : 0;
    return N;
  }

  // Belongs to the job table, not to the fixture. Tests point it at a new job through Fresh, and
  // KJobTablesReset releases whatever is left.
  kjob_t *J = nullptr;
};

using KJSAGetter = std::string (*)(const kjob_t *);

// One set call and what it must leave. Get is a plain function pointer, so the lambdas in the
// table capture nothing and read everything from the job they are given.
struct KJSARow {
  const char *Name;
  KJobAttrEnum A;
  KObjectSetModeEnum Mode;
  const char *In;
  KJSAGetter Get; // null: the attribute's own text (KJobAToString)
  const char *Want;
  // Rows that succeed leave this out; only a refusal is spelled out.
  int RC = SUCCESS;
};

// Building a std::string from a null pointer is undefined, so text fields pass through here and an
// unset one reads "".
std::string KJSAS(const char *V) { return (V != nullptr) ? V : ""; }
// Results are often joined without a separator. "8/80" is task count 8, the requirement's task
// count 8 and then a flag that reads 0; "rsv.111" is the id rsv.1 followed by two set flags.
std::string KJSAN(long V) { return std::to_string(V); }

// Covers one attribute or input form per row, always on a new job, so the value read back is the
// effect of a single call. For refused inputs the wanted value is the default, which shows that
// nothing was stored on the way to the failure.
TEST_F(KJobSetAttrTest, SetsEveryAttributeFromText)
{
  // Some values are derived. A sign makes a system priority relative to 2000000000, so "-5" gives
  // 1999999995 while "5" is stored as it is. "1:00:00" is 3600 seconds, "2g" is 2 x 1024 = 2048
  // megabytes, umask "022" is octal, 2 x 8 + 2 = 18, and a message lasts 365 x 86400 = 31536000
  // seconds. In the size row "4 4 4401" stands for size 4, task count 4, request list 4, 4, 0 and
  // a set flag.
  const KJSARow Rows[] = {
    // identity, credentials, state, flags, priority
    {"owner copied", kjaOwner, kSet, "ann", [](const kjob_t *X) { return KJSAS(X->Owner); }, "ann"},
    {"description", kjaDescription, kSet, "nightly run", [](const kjob_t *X) { return KJSAS(X->Description); }, "nightly run"},
    {"alternate name", kjaJobName, kSet, "sim", [](const kjob_t *X) { return KJSAS(X->AName); }, "sim"},
    {"alternate name with a blank refused", kjaJobName, kSet, "my sim", [](const kjob_t *X) { return KJSAS(X->AName); }, "", FAILURE},
    {"user", kjaUser, kSet, "ann", nullptr, "ann"},
    {"user with a peer name", kjaUser, kSet, "ann/ann@far site",
     [](const kjob_t *X) { return KJSAS(X->Credential.U->Name) + "|" + KJSAS(X->Grid->User); }, "ann|ann@far"},
    {"user entry in the credential list", kjaUser, kSet, "ann",
     [](const kjob_t *X) { return KJSAS(X->Credential.CL != nullptr ? "listed" : "absent"); }, "listed"},
    {"group", kjaGroup, kSet, "staff", nullptr, "staff"},
    {"class with a peer name", kjaClass, kSet, "batch/remote",
     [](const kjob_t *X) { return KJSAS(X->Credential.C->Name) + "|" + KJSAS(X->Grid->Class); }, "batch|remote"},
    {"QoS", kjaQOS, kSet, "gold", nullptr, "gold"},
    {"requested QoS", kjaQOSReq, kSet, "silver", nullptr, "silver"},
    {"account", kjaAccount, kSet, "proj1", [](const kjob_t *X) { return KJSAS(X->Credential.A->Name); }, "proj1"},
    {"account NONE outside set mode refused", kjaAccount, kAdd, "NONE", [](const kjob_t *X) { return KJSAS(X->Credential.A != nullptr ? "some" : "none"); }, "none", FAILURE},
    {"source-RM id", kjaSRMJID, kSet, "77.src", [](const kjob_t *X) { return KJSAS(X->SRMJID); }, "77.src"},
    {"hop count", kjaHopCount, kSet, "3", [](const kjob_t *X) { return KJSAN(X->Grid->HopCount); }, "3"},
    {"state by name", kjaState, kSet, "Running", [](const kjob_t *X) { return KJSAS(KJobState[X->State]); }, "Running"},
    {"unknown state changes nothing", kjaState, kSet, "Sleeping", [](const kjob_t *X) { return KJSAS(KJobState[X->State]); }, "Idle"},
    {"hold names in any case", kjaHold, kSet, "user,BATCH", nullptr, "User,Batch"},
    {"hold All in add mode is four types", kjaHold, kAdd, "All", nullptr, "User,System,Batch,Defer"},
    {"hold time", kjaHoldTime, kSet, "1699990000", [](const kjob_t *X) { return KJSAN(X->HoldTime); }, "1699990000"},
    {"flags replace the given flags", kjaFlags, kSet, "backfill:PREEMPTOR",
     [](const kjob_t *X) { return FlagNames(X->SpecFlags); }, "BACKFILL,PREEMPTOR"},
    {"flags naming none refused", kjaFlags, kSet, "NOSUCH", [](const kjob_t *X) { return FlagNames(X->SpecFlags); }, "", FAILURE},
    {"generic attributes", kjaGAttr, kSet, "gpu=fast:big", nullptr, "gpu,fast,big"},
    {"interactive false still flags the job", kjaIsInteractive, kSet, "false",
     [](const kjob_t *X) { return KJSAN(X->IsInteractive) + KJSAN(bmisset(&X->SpecFlags, kjfInteractive)) + KJSAN(bmisset(&X->Flags, kjfInteractive)); }, "011"},
    {"restartable no", kjaIsRestartable, kSet, "no",
     [](const kjob_t *X) { return KJSAN(bmisset(&X->Flags, kjfRestartable)) + KJSAN(bmisset(&X->SpecFlags, kjfRestartable)); }, "00"},
    {"restartable by default", kjaIsRestartable, kSet, "whatever",
     [](const kjob_t *X) { return KJSAN(bmisset(&X->Flags, kjfRestartable)) + KJSAN(bmisset(&X->SpecFlags, kjfRestartable)); }, "11"},
    {"suspendable only in the given flags", kjaIsSuspendable, kSet, "on",
     [](const kjob_t *X) { return KJSAN(bmisset(&X->Flags, kjfSuspendable)) + KJSAN(bmisset(&X->SpecFlags, kjfSuspendable)); }, "01"},
    {"service job", kjaServiceJob, kSet, "yes", nullptr, "TRUE"},
    {"service job false changes nothing", kjaServiceJob, kSet, "maybe", nullptr, ""},
    {"cancelled with a code", kjaCompletionCode, kSet, "CNCLD(3)",
     [](const kjob_t *X) { return KJSAN(X->CompletionCode) + (bmisset(&X->IFlags, kjifWasCanceled) ? " cancelled" : ""); }, "3 cancelled"},
    {"cancelled without a code", kjaCompletionCode, kSet, "CNCLD",
     [](const kjob_t *X) { return KJSAN(X->CompletionCode) + (bmisset(&X->IFlags, kjifWasCanceled) ? " cancelled" : ""); }, "0 cancelled"},
    {"plain exit code", kjaCompletionCode, kSet, "-7", [](const kjob_t *X) { return KJSAN(X->CompletionCode); }, "-7"},
    {"relative system priority", kjaSysPrio, kSet, "+100", [](const kjob_t *X) { return KJSAN(X->SystemPrio); }, "2000000100"},
    {"negative system priority is relative", kjaSysPrio, kSet, "-5", [](const kjob_t *X) { return KJSAN(X->SystemPrio); }, "1999999995"},
    {"absolute system priority", kjaSysPrio, kSet, "5", [](const kjob_t *X) { return KJSAN(X->SystemPrio); }, "5"},
    {"system priority not a number", kjaSysPrio, kSet, "high", [](const kjob_t *X) { return KJSAN(X->SystemPrio); }, "0", FAILURE},
    {"user priority positive disabled", kjaUserPrio, kSet, "5000", [](const kjob_t *X) { return KJSAN(X->UPriority); }, "0"},
    {"user priority floor", kjaUserPrio, kSet, "-5000", [](const kjob_t *X) { return KJSAN(X->UPriority); }, "-1024"},
    {"preempt count", kjaPreemptCount, kSet, "4", [](const kjob_t *X) { return KJSAN(X->PreemptCount); }, "4"},
    {"start count", kjaStartCount, kSet, "2", [](const kjob_t *X) { return KJSAN(X->StartCount); }, "2"},
    {"cost", kjaCost, kSet, "1.5", [](const kjob_t *X) { return std::to_string(X->Cost); }, "1.500000"},
    {"dedicated proc-seconds", kjaStatPSDed, kSet, "10.25", [](const kjob_t *X) { return std::to_string(X->PSDedicated); }, "10.250000"},
    {"vm destroy", kjaVM, kSet, "x,destroyvm", nullptr, "destroyvm"},
    {"storage destroy", kjaStorage, kSet, "destroystorage", nullptr, "destroystorage"},
    {"VM usage policy any case", kjaVMUsagePolicy, kSet, "RequirePM",
     [](const kjob_t *X) { return KJSAS(KVMUsagePolicy[X->Req[0]->VMUsagePolicy]); }, "requirepm"},
    {"persistent VM stored as create", kjaVMUsagePolicy, kSet, "createpersistentvm",
     [](const kjob_t *X) { return KJSAS(KVMUsagePolicy[X->Req[0]->VMUsagePolicy]) + KJSAN(bmisset(&X->IFlags, kjifDestroyDynamicVM)); }, "createvm0"},
    {"unknown VM usage policy", kjaVMUsagePolicy, kSet, "cloud",
     [](const kjob_t *X) { return KJSAS(KVMUsagePolicy[X->Req[0]->VMUsagePolicy]); }, "[NONE]", FAILURE},
    {"last charge time", kjaLastChargeTime, kSet, "1699990000", [](const kjob_t *X) { return KJSAN(X->LastChargeTime); }, "1699990000"},

    // times
    {"wall time used", kjaAWDuration, kSet, "1:00:00", [](const kjob_t *X) { return KJSAN(X->AWallTime); }, "3600"},
    {"completion time", kjaCompletionTime, kSet, "1700000500", [](const kjob_t *X) { return KJSAN(X->CompletionTime); }, "1700000500"},
    {"negative completion time refused", kjaCompletionTime, kSet, "-5", [](const kjob_t *X) { return KJSAN(X->CompletionTime); }, "0", FAILURE},
    {"CPU limit", kjaCPULimit, kSet, "30:00", [](const kjob_t *X) { return KJSAN(X->CPULimit); }, "1800"},
    {"effective queue duration", kjaEEWDuration, kSet, "77", [](const kjob_t *X) { return KJSAN(X->EffQueueDuration); }, "77"},
    {"minimum preempt time set", kjaMinPreemptTime, kSet, "10:00", [](const kjob_t *X) { return KJSAN(X->MinPreemptTime); }, "600"},
    {"minimum preempt time other mode", kjaMinPreemptTime, kAdd, "10:00", [](const kjob_t *X) { return KJSAN(X->MinPreemptTime); }, "0"},
    {"minimum wall time", kjaMinWCLimit, kSet, "120", [](const kjob_t *X) { return KJSAN(X->MinWCLimit); }, "120"},
    {"original wall time", kjaOWCLimit, kSet, "2:00", [](const kjob_t *X) { return KJSAN(X->OrigWCLimit); }, "120"},
    {"requested wall time", kjaReqAWDuration, kSet, "1:00:00", [](const kjob_t *X) { return KJSAN(X->SpecWCLimit[0]) + "/" + KJSAN(X->SpecWCLimit[1]); }, "3600/3600"},
    {"maximum wall time without a limit", kjaReqAWDuration, kSet, "-1", [](const kjob_t *X) { return KJSAN(X->SpecWCLimit[0]); }, "200000000"},
    {"default wall time without a default job", kjaReqAWDuration, kSet, "0", [](const kjob_t *X) { return KJSAN(X->SpecWCLimit[0]); }, "8639999"},
    {"wall time beyond infinity cut", kjaReqAWDuration, kSet, "3000000000", [](const kjob_t *X) { return KJSAN(X->SpecWCLimit[0]); }, "2140000000"},
    {"start time is dispatch time", kjaStartTime, kSet, "1700000100", [](const kjob_t *X) { return KJSAN(X->StartTime) + "/" + KJSAN(X->DispatchTime); }, "1700000100/1700000100"},
    {"submission time", kjaSubmitTime, kSet, "1699999000", [](const kjob_t *X) { return KJSAN(X->SubmitTime); }, "1699999000"},
    {"suspended time", kjaSuspendDuration, kSet, "30", [](const kjob_t *X) { return KJSAN(X->SWallTime); }, "30"},
    {"termination time", kjaTermTime, kSet, "1700003600", [](const kjob_t *X) { return KJSAN(X->TermTime); }, "1700003600"},
    {"relative termination without one", kjaTermTime, kSet, "3600", [](const kjob_t *X) { return KJSAN(X->TermTime); }, "0"},
    {"virtual wall time", kjaVWCLimit, kSet, "2:00", [](const kjob_t *X) { return KJSAN(X->VWCLimit); }, "120"},
    {"creation time", kjaCTime, kSet, "1699000000", [](const kjob_t *X) { return KJSAN(X->CTime); }, "1699000000"},
    {"hexadecimal creation time", kjaCTime, kSet, "0x10", [](const kjob_t *X) { return KJSAN(X->CTime); }, "16"},
    {"requested start relative", kjaReqSMinTime, kSet, "+1:00", [](const kjob_t *X) { return KJSAN(X->SpecSMinTime) + "/" + KJSAN(X->SMinTime); }, "1700000060/1700000060"},

    // resources and placement
    {"exclude hosts", kjaExcHList, kAdd, "n1:n2", [](const kjob_t *X) { return Nodes(X->ExcHList); }, "n1:1,n2:1"},
    {"exclude hosts unknown", kjaExcHList, kAdd, "nosuch", [](const kjob_t *X) { return Nodes(X->ExcHList); }, "", FAILURE},
    {"requested hosts with counts", kjaReqHostList, kSet, "n1:4,n2",
     [](const kjob_t *X) { return Nodes(X->ReqHList) + (bmisset(&X->IFlags, kjifHostList) ? " flagged" : ""); }, "n1:4,n2:1 flagged"},
    {"master host", kjaMasterHost, kSet, "n3",
     [](const kjob_t *X) { return KJSAS(X->MasterHostName) + " " + Nodes(X->ReqHList) + " " + KJSAN(X->ReqHLMode); }, "n3 n3:1 " "2"},
    {"memory in gigabytes", kjaMaxJobMem, kSet, "2g", [](const kjob_t *X) { return KJSAN(X->MaxJobMem); }, "2048"},
    {"memory plain megabytes", kjaMaxJobMem, kSet, "512", [](const kjob_t *X) { return KJSAN(X->MaxJobMem); }, "512"},
    {"new task definition", kjaNewTaskDefinition, kSet, "true", [](const kjob_t *X) { return KJSAN(X->NewTaskDefinition); }, "1"},
    {"node allocation policy", kjaNodeAllocationPolicy, kSet, "contiguous",
     [](const kjob_t *X) { return KJSAS(KNAllocPolicy[X->Req[0]->NAllocPolicy]); }, "CONTIGUOUS"},
    {"all partitions", kjaPAL, kSet, "ALL", [](const kjob_t *X) { return KJSAN(Bits(X->SpecPAL, KMAX_PAR)); }, "32"},
    {"requested nodes", kjaReqNodes, kSet, "3", [](const kjob_t *X) { return KJSAN(X->Request.NC) + "/" + KJSAN(X->Req[0]->NodeCount); }, "3/3"},
    {"requested processors", kjaReqProcs, kSet, "8",
     [](const kjob_t *X) { return KJSAN(X->Request.TC) + "/" + KJSAN(X->Req[0]->TaskCount) + KJSAN(bmisset(&X->IFlags, kjifTaskCountIsDefault)); }, "8/80"},
    {"size", kjaSize, kSet, "4",
     [](const kjob_t *X) { const kreq_t *Q = X->Req[0]; return KJSAN(X->Size) + " " + KJSAN(Q->TaskCount) + " " + KJSAN(Q->TaskRequestList[0]) + KJSAN(Q->TaskRequestList[1]) + KJSAN(Q->TaskRequestList[2]) + KJSAN(bmisset(&X->IFlags, kjifTasksSpecified)); }, "4 4 4401"},
    {"size 0 dedicates no processors", kjaSize, kSet, "0",
     [](const kjob_t *X) { return KJSAN(X->Req[0]->DRes.Procs) + KJSAN(bmisset(&X->IFlags, kjifDProcsSpecified)); }, "01"},
    {"total task count", kjaTTC, kSet, "12", [](const kjob_t *X) { return KJSAN(X->TotalTaskCount); }, "12"},
    {"geometry", kjaGeometry, kSet, "{(0,1)(2,3)}", [](const kjob_t *X) { return KJSAS(X->Geometry); }, "{(0,1)(2,3)}"},
    {"allocated nodes skip unknown names", kjaAllocNodeList, kSet, "n1:2,nosuch,n2",
     [](const kjob_t *X) { return Nodes(X->NodeList) + " tc=" + KJSAN(X->Alloc.TC) + " nc=" + KJSAN(X->Alloc.NC); }, "n1:2,n2:1 tc=3 nc=2"},
    {"VM list text accepted", kjaAllocVMList, kSet, "vm1", [](const kjob_t *) { return KJSAS("ok"); }, "ok"},
    {"required reservation", kjaReqReservation, kSet, "rsv.1",
     [](const kjob_t *X) { return KJSAS(X->ReqRID) + KJSAN(bmisset(&X->SpecFlags, kjfAdvRsv)) + KJSAN(bmisset(&X->Flags, kjfAdvRsv)); }, "rsv.111"},
    {"peer reservation", kjaReqReservationPeer, kSet, "prsv", [](const kjob_t *X) { return KJSAS(X->PeerReqRID); }, "prsv"},
    {"reservation access", kjaRsvAccess, kSet, "r1:r2",
     [](const kjob_t *X) { return KJSAS(X->ReqRID) + " " + KJSAS(X->RsvAList[0]) + "," + KJSAS(X->RsvAList[1]) + KJSAN(bmisset(&X->SpecFlags, kjfAdvRsv)); }, "r1 r1,r21"},
    {"free reservation access", kjaRsvAccess, kSet, "FREE:r1:r2",
     [](const kjob_t *X) { return KJSAS(X->ReqRID) + " " + KJSAS(X->RsvAList[0]) + "," + KJSAS(X->RsvAList[1]) + KJSAN(bmisset(&X->SpecFlags, kjfAdvRsv)); }, " r1,r20"},
    {"unknown destination manager", kjaDRM, kSet, "nosuch", [](const kjob_t *X) { return KJSAS(X->DestinationRM != nullptr ? "set" : "none"); }, "none", FAILURE},
    {"unknown submitting manager", kjaRM, kSet, "nosuch", [](const kjob_t *X) { return KJSAS(X->SubmitRM != nullptr ? "set" : "none"); }, "none", FAILURE},
    {"requested manager type any case", kjaReqRMType, kSet, "pbs", [](const kjob_t *X) { return KJSAS(KRMType[X->ReqRMType]); }, "PBS"},
    {"submission language exact", kjaSubmitLanguage, kSet, "pbs", [](const kjob_t *X) { return KJSAS(KRMType[X->RMSubmitType]); }, "[NONE]"},
    {"submission language", kjaSubmitLanguage, kSet, "PBS", [](const kjob_t *X) { return KJSAS(KRMType[X->RMSubmitType]); }, "PBS"},
    {"resource failure policy", kjaResFailPolicy, kSet, "requeue", [](const kjob_t *X) { return KJSAS(KARFPolicy[X->ResFailPolicy]); }, "REQUEUE"},

    // environment, files, messages, groups, templates, dependencies, variables
    {"arguments", kjaArgs, kSet, "-v -n 4", [](const kjob_t *X) { return KJSAS(X->Env.Args); }, "-v -n 4"},
    {"command file", kjaCmdFile, kSet, "/bin/run", [](const kjob_t *X) { return KJSAS(X->Env.Cmd); }, "/bin/run"},
    {"submitted command file", kjaSubmitCmdFile, kSet, "run.sh", [](const kjob_t *X) { return KJSAS(X->Env.SubmitCmd); }, "run.sh"},
    {"working directory", kjaIWD, kSet, "/home/ann", [](const kjob_t *X) { return KJSAS(X->Env.IWD); }, "/home/ann"},
    {"shell", kjaShell, kSet, "/bin/bash", [](const kjob_t *X) { return KJSAS(X->Env.Shell); }, "/bin/bash"},
    {"umask octal", kjaUMask, kSet, "022", [](const kjob_t *X) { return KJSAN(X->Env.UMask); }, "18"},
    {"standard input", kjaStdIn, kSet, "in.txt", [](const kjob_t *X) { return KJSAS(X->Env.Input); }, "in.txt"},
    {"standard output", kjaStdOut, kSet, "out.txt", [](const kjob_t *X) { return KJSAS(X->Env.Output); }, "out.txt"},
    {"standard error", kjaStdErr, kSet, "err.txt", [](const kjob_t *X) { return KJSAS(X->Env.Error); }, "err.txt"},
    {"output file", kjaOFile, kSet, "o.1", [](const kjob_t *X) { return KJSAS(X->Env.RMOutput); }, "o.1"},
    {"manager output is the same field", kjaRMOutput, kSet, "o.2", [](const kjob_t *X) { return KJSAS(X->Env.RMOutput); }, "o.2"},
    {"error file", kjaEFile, kSet, "e.1", [](const kjob_t *X) { return KJSAS(X->Env.RMError); }, "e.1"},
    {"manager error is the same field", kjaRMError, kSet, "e.2", [](const kjob_t *X) { return KJSAS(X->Env.RMError); }, "e.2"},
    {"packed environment", kjaEnv, kSet, "A=1~rs;B=2",
     [](const kjob_t *X) { return KJSAS(X->Env.BaseEnv) + KJSAN(bmisset(&X->IFlags, kjifEnvSpecified)); }, "A=1\x1e" "B=21"},
    {"environment override", kjaEnvOverride, kSet, "X=1", [](const kjob_t *X) { return KJSAS(X->Env.IncrEnv); }, "X=1"},
    {"interactive script", kjaInteractiveScript, kSet, "echo", [](const kjob_t *X) { return KJSAS(X->InteractiveScript); }, "echo"},
    {"submit host", kjaSubmitHost, kSet, "login1", [](const kjob_t *X) { return KJSAS(X->SubmitHost); }, "login1"},
    {"submitted script unpacked", kjaSubmitString, kSet, "\\START#!/bin/sh\\0aecho",
     [](const kjob_t *X) { return KJSAS(X->RMSubmitString); }, "#!/bin/sh\necho"},
    {"manager flags", kjaRMSubmitFlags, kSet, "-V", [](const kjob_t *X) { return KJSAS(X->RMSubmitFlags); }, "-V"},
    {"extension text", kjaRMXString, kSet, "x=1", [](const kjob_t *X) { return KJSAS(X->RMXString); }, "x=1"},
    {"join error to output", kjaJoinOutputFiles, kSet, "oe", [](const kjob_t *X) { return FlagNames(X->SpecFlags); }, "JOINSTDERRTOSTDOUT"},
    {"join output to error", kjaJoinOutputFiles, kSet, "eo", [](const kjob_t *X) { return FlagNames(X->SpecFlags); }, "JOINSTDOUTTOSTDERR"},
    {"join none", kjaJoinOutputFiles, kSet, "n", [](const kjob_t *X) { return FlagNames(X->SpecFlags); }, ""},
    {"join unknown", kjaJoinOutputFiles, kSet, "x", [](const kjob_t *X) { return FlagNames(X->SpecFlags); }, "", FAILURE},
    {"message for a year", kjaMessages, kSet, "hello",
     [](const kjob_t *X) { const kmb_t *M = X->MessageBuffer; return KJSAS(M->Data) + " " + KJSAN(M->ExpireTime - KJSAT0) + " " + KJSAN(M->Type) + KJSAN(M->Priority); }, "hello 31536000 00"},
    {"notification names", kjaNotification, kSet, "jobstart,[JOBEND] bogus",
     [](const kjob_t *X) { return KJSAS(X->SpecNotification) + "|" + KJSAN(bmisset(&X->NotifyBM, kntJobStart)) + KJSAN(bmisset(&X->NotifyBM, kntJobEnd)) + KJSAN(bmisset(&X->NotifyBM, kntJobFail)); }, "jobstart,[JOBEND] bogus|110"},
    {"mail address", kjaNotificationAddress, kSet, "ann@x", [](const kjob_t *X) { return KJSAS(X->NotifyAddress); }, "ann@x"},
    {"job group", kjaJobGroup, kSet, "grp", [](const kjob_t *X) { return KJSAS(X->JGroup->Name) + " " + KJSAN(X->JGroup->ArrayIndex); }, "grp -1"},
    {"array index without a group", kjaJobGroupArrayIndex, kSet, "4", [](const kjob_t *X) { return KJSAS(X->JGroup->Name) + "#" + KJSAN(X->JGroup->ArrayIndex); }, "#4"},
    {"template failure policy", kjaTemplateFailurePolicy, kSet, "RetryStep",
     [](const kjob_t *X) { return KJSAS(KJobTemplateFailurePolicy[X->TemplateExtensions->FailurePolicy]); }, "retrystep"},
    {"unknown template failure policy", kjaTemplateFailurePolicy, kSet, "later",
     [](const kjob_t *X) { return KJSAS(KJobTemplateFailurePolicy[X->TemplateExtensions->FailurePolicy]); }, "[NONE]"},
    {"template flags", kjaTemplateFlags, kSet, "hidden,PRIVATE,odd",
     [](const kjob_t *X) { return KJSAN(Bits(X->TemplateExtensions->TemplateFlags, ktjfLAST)) + KJSAN(bmisset(&X->TemplateExtensions->TemplateFlags, ktjfHidden)) + KJSAN(bmisset(&X->TemplateExtensions->TemplateFlags, ktjfPrivate)); }, "211"},
    {"unknown template names skipped", kjaTemplateSetList, kSet, "t1,t2", [](const kjob_t *X) { return KJSAN(KULLGetCount(X->TSets)); }, "0"},
    {"trigger namespace", kjaTrigNamespace, kSet, "ns1",
     [](const kjob_t *X) { char *T = nullptr; KJobGetDynamicAttr(&X->DynAttrs, kjaTrigNamespace, &T, kdfString); std::string Out = KJSAS(T); KUFree(&T); return Out; }, "ns1"},
    {"workload manager name", kjaWorkloadRMID, kSet, "wl",
     [](const kjob_t *X) { return KJSAS(X->TemplateExtensions->WorkloadRMID) + (X->TemplateExtensions->WorkloadRM == nullptr ? " unconfigured" : ""); }, "wl unconfigured"},
    {"bare job dependency", kjaDepend, kSet, "job.2",
     [](const kjob_t *X) { return KJSAS(KDependType[X->Depend->Type]) + ":" + KJSAS(X->Depend->Value) + ":" + KJSAS(X->Depend->SValue); }, "jobcomplete:job.2:job.2"},
    {"typed dependency", kjaDepend, kSet, "jobstart job.3",
     [](const kjob_t *X) { return KJSAS(KDependType[X->Depend->Type]) + ":" + KJSAS(X->Depend->Value) + ":" + KJSAS(X->Depend->SValue); }, "jobstart:job.3:job.3"},
    {"immediate dependencies", kjaImmediateDepend, kSet, "job.2,before job.3,after ",
     [](const kjob_t *X) { std::string Out; for (kln_t *L = X->ImmediateDepend; L != nullptr; L = L->Next) if (L->Name != nullptr) Out += KJSAS(L->Name) + "=" + KJSAS(static_cast<char *>(L->Ptr)) + ";"; return Out; },
     "job.2=jobcomplete;job.3=before;"},
    {"variables with and without a value", kjaVariables, kSet, "A=1,B",
     [](const kjob_t *X) { void *A = nullptr, *B = nullptr; bool HasB = KUHTGet(&X->Variables, "B", &B, nullptr) == SUCCESS; KUHTGet(&X->Variables, "A", &A, nullptr); return KJSAS(static_cast<char *>(A)) + (HasB && B == nullptr ? " B" : ""); }, "1 B"},
    {"variable without a name", kjaVariables, kSet, "=x", [](const kjob_t *X) { return KJSAN(X->Variables.NumItems); }, "0", FAILURE},
  };
  // The trace names the row in a failure message; without it the same source line would report for
  // the whole table.
  for (const KJSARow &R : Rows) {
    SCOPED_TRACE(R.Name);
    J = Fresh("job.1");
    ASSERT_NE(nullptr, J);
    // The return code is checked apart from the value, because some inputs succeed and still
    // change nothing, such as an unknown state name.
    EXPECT_EQ(R.RC, Set(J, R.A, R.In, R.Mode));
    std::string Got;
    // Rows without a getter read the attribute back through KJobAToString, so they check the
    // writer and the text form together. "user,BATCH" for the hold comes back as "User,Batch".
    if (R.Get != nullptr)
      Got = R.Get(J);
    else
      EXPECT_EQ(SUCCESS, KJobAToString(J, R.A, Got));
    EXPECT_EQ(R.Want, Got);
  }
}

TEST_F(KJobSetAttrTest, TypedValuesAndNullValues)
{
  // A text of this size would also be taken as absolute; the typed form skips the sign rule
  // altogether.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaSysPrio, 2000000100L));
  EXPECT_EQ(2000000100L, J->SystemPrio) << "a typed system priority is stored unchanged";
  EXPECT_EQ(SUCCESS, SetLong(J, kjaSysPrio, 0, kUnset));
  EXPECT_EQ(0, J->SystemPrio);
  // Set to a real time first, so that the 0 after the text below is seen to be a reset and not
  // just the starting value.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaReqCMaxTime, KJSAT0 + 99));
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 99), J->CMaxDate);
  EXPECT_EQ(SUCCESS, Set(J, kjaReqCMaxTime, "12345"));
  EXPECT_EQ(0u, J->CMaxDate) << "a text is no maximum completion time";
  int Code = 9;
  // The format must match the object behind the pointer: an int with kdfInt here, a double with
  // kdfDouble for the cost below.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaCompletionCode, reinterpret_cast<void **>(&Code), kdfInt, kSet));
  EXPECT_EQ(9, J->CompletionCode);
  double Cost = 2.5;
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaCost, reinterpret_cast<void **>(&Cost), kdfDouble, kSet));
  EXPECT_DOUBLE_EQ(2.5, J->Cost);

  // Null values: no change where the attribute says so, refusal where it says so.
  J->StartCount = 3;
  // A null count succeeds and keeps 3, unlike the node and processor requests below, which refuse
  // a null.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaStartCount, nullptr, kdfString, kSet));
  EXPECT_EQ(3, J->StartCount);
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaReqNodes, nullptr, kdfString, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaReqProcs, nullptr, kdfString, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaExcHList, nullptr, kdfString, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaJoinOutputFiles, nullptr, kdfString, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaJobName, nullptr, kdfString, kSet));
  // The field holds heap text owned by the job, so it is filled with a duplicate before the null
  // value empties it.
  KUStrDup(&J->Owner, "ann");
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaOwner, nullptr, kdfString, kSet));
  EXPECT_EQ(nullptr, J->Owner) << "a copied field is emptied by a null value";
  J->UPriority = 7;
  // Here null means the default: 7 goes back to 0, where the start count above kept its value.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaUserPrio, nullptr, kdfString, kSet));
  EXPECT_EQ(0, J->UPriority);

  // Non-text forms where only text is taken.
  long L = 5;
  // These attributes look at the format before the data, so a long is turned away without being
  // read as text. The last check confirms that no dependency was attached.
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaDepend, reinterpret_cast<void **>(&L), kdfLong, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaTemplateSetList, reinterpret_cast<void **>(&L), kdfLong, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaTrigNamespace, nullptr, kdfString, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaTrigNamespace, reinterpret_cast<void **>(&L), kdfLong, kSet));
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaAllocVMList, reinterpret_cast<void **>(&L), kdfLong, kSet));
  EXPECT_EQ(nullptr, J->Depend);
}

TEST_F(KJobSetAttrTest, UnhandledAttributesFailAndChangeNothing)
{
  // Includes the two ends of the enumeration, kjaNONE and kjaLAST, along with real attributes that
  // this writer does not set.
  const KJobAttrEnum Ids[] = {kjaNONE, kjaStartPriority, kjaArrayInfo, kjaRunPriority,
                              kjaReqFeatures, kjaSubmitDir, kjaEffectiveEndTime, kjaLAST};
  for (KJobAttrEnum A : Ids) {
    SCOPED_TRACE(static_cast<int>(A));
    // "100" would be a valid number for the priorities in the list, so the failure comes from the
    // attribute and not from the text.
    EXPECT_EQ(FAILURE, Set(J, A, "100"));
  }
  // Checked after the loop because a failing call could still have stored the 100.
  EXPECT_EQ(0, J->CurrentStartPriority);
  EXPECT_EQ(0, J->RunPriority);
  EXPECT_EQ(FAILURE, Set(nullptr, kjaOwner, "ann"));
}

TEST_F(KJobSetAttrTest, JobIdsAreCheckedLikeObjectNames)
{
  const std::string Long(1000, '7');
  // KMAX_NAME counts the ending null byte, so KMAX_NAME - 1 characters are the most that fit; one
  // more '8' makes the first length that is refused.
  const std::string Edge(KMAX_NAME - 1, '8'); // the longest id that fits
  // A hex escape runs on for as long as hex digits follow, so each one here is followed by a
  // character that is not one: 'j' after \x01, '.' after \x7f and \xa9.
  const struct {
    const char *Why;
    std::string Id;
    bool OK;
  } Rows[] = {
      {"non-printable first byte", "\x01job.3", false},
      {"non-printable inside", "job\x7f.3", false},
      {"byte above ASCII", "job\xc3\xa9.3", false},
      {"blank", "job 3", false},
      {"tab", "job\t3", false},
      {"slash", "job/3", false},
      {"1,000 characters", Long, false},
      {"one too long", Edge + "8", false},
      {"longest", Edge, true},
      {"resource manager form", "4343.server.example[2]", true},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Why);
    // The rows share one job, so its name is taken again each time. It stays job.1 through the
    // refused ids and is the longest id when the last row starts.
    const std::string Before = J->Name;
    EXPECT_EQ(R.OK ? SUCCESS : FAILURE, Set(J, kjaJobID, R.Id.c_str()));
    kjob_t *F = nullptr;
    if (R.OK) {
      EXPECT_EQ(R.Id, J->Name);
      // The new name alone is not enough: the job has to be found under it, or later lookups by id
      // would miss the job.
      ASSERT_EQ(SUCCESS, KJobTableFind(R.Id.c_str(), &F));
      EXPECT_EQ(J, F);
    } else {
      EXPECT_EQ(Before, J->Name);
      ASSERT_EQ(SUCCESS, KJobTableFind(Before.c_str(), &F)) << "still filed under its id";
      EXPECT_EQ(J, F);
    }
  }
}

TEST_F(KJobSetAttrTest, RenamingChecksTheNewIdIsFree)
{
  kjob_t *Other = Fresh("job.2");
  ASSERT_NE(nullptr, Other);

  // Both jobs are looked up after the refusal, to show that the table still maps each id to its
  // own job and that neither entry was replaced.
  EXPECT_EQ(FAILURE, Set(J, kjaJobID, "job.2"));
  EXPECT_STREQ("job.1", J->Name) << "a taken id changes nothing";
  kjob_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KJobTableFind("job.1", &F));
  EXPECT_EQ(J, F);
  ASSERT_EQ(SUCCESS, KJobTableFind("job.2", &F));
  EXPECT_EQ(Other, F);

  // The job already has a name, so this mode reports success without renaming. The same id is
  // accepted with kSet next.
  EXPECT_EQ(SUCCESS, Set(J, kjaJobID, "job.9", kSetOnEmpty));
  EXPECT_STREQ("job.1", J->Name) << "set-on-empty keeps a name";

  EXPECT_EQ(SUCCESS, Set(J, kjaJobID, "job.9"));
  EXPECT_STREQ("job.9", J->Name);
  // The old id must leave the table, or it would still lead to the renamed job.
  EXPECT_EQ(FAILURE, KJobTableFind("job.1", nullptr));
  ASSERT_EQ(SUCCESS, KJobTableFind("job.9", &F));
  EXPECT_EQ(J, F);
  EXPECT_EQ(FAILURE, Set(J, kjaJobID, ""));
  EXPECT_STREQ("job.9", J->Name);

  // A template is only renamed, never filed.
  kjob_t T{};
  bmset(&T.IFlags, kjifIsTemplate);
  // Takes an id that a live job holds. That is accepted because a template is not entered in the
  // table, and the lookup below still finds the live job. T lives on the stack, so the table must
  // not keep a pointer to it.
  EXPECT_EQ(SUCCESS, Set(&T, kjaJobID, "job.2"));
  EXPECT_STREQ("job.2", T.Name);
  ASSERT_EQ(SUCCESS, KJobTableFind("job.2", &F));
  EXPECT_EQ(Other, F);
}

// Adds a temporary checkpoint directory to the attribute fixture, for attributes whose change also
// touches a job's spool file.
class KJobSetAttrCPTest : public KJobSetAttrTest {
 protected:
  void SetUp() override
  {
    KJobSetAttrTest::SetUp();
    // With an empty path, Touch and Exists would work at the root of the file system, so the test
    // stops here instead.
    ASSERT_FALSE(Dir.Path.empty());
    // Set after the inherited SetUp, which prepares the scheduler record, and before the spool
    // code is registered.
    KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), sizeof(KSched.CheckpointDir));
    KJobSpoolRegister();
  }
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // disk when the call returns.
  void Touch(const char *Name) { std::ofstream(Dir.Path + "/" + Name) << "x\n"; }
  bool Exists(const char *Name) { return access((Dir.Path + "/" + Name).c_str(), F_OK) == 0; }
  // A member and not a local, so the directory outlasts the test body and is still there during
  // TearDown.
  KTestTempDir Dir{"kuvo-jobsetattr"};
};

TEST_F(KJobSetAttrCPTest, GlobalIdRemovesTheSpoolFileOnlyAfterARename)
{
  // With this switch on, setting the global id also renames the job; without it only SystemJID
  // would change.
  KSched.UseKuvoJobID = TRUE;
  kjob_t *Other = Fresh("job.2");
  ASSERT_NE(nullptr, Other);
  Touch("job.1.cp");
  const std::string Old = Dir.Path + "/job.1.cp";
  // Gives the spool writer something to forget: the checks below tell a kept note from one dropped
  // by the rename.
  KCPSpoolNoteFile(Old.c_str(), true); // as the loader notes a record it read

  // The id is taken by another job: the rename is refused and the file stays.
  EXPECT_EQ(FAILURE, Set(J, kjaGJID, "job.2,extra"));
  EXPECT_STREQ("job.1", J->Name);
  // The global id is cut at the comma and stored although the rename failed. A failed call
  // therefore does not mean an unchanged job: Name stays, SystemJID does not.
  EXPECT_STREQ("job.2", J->SystemJID);
  EXPECT_TRUE(Exists("job.1.cp"));
  EXPECT_TRUE(KCPSpoolWriterKnows(Old.c_str()));
  // The lookup switch stays off after a refusal and is turned on only by the successful call
  // below.
  EXPECT_EQ(FALSE, KSched.UseDRMJID);

  // A slash ends the id just as the comma did, so "g.7/peer" renames the job to g.7.
  EXPECT_EQ(SUCCESS, Set(J, kjaGJID, "g.7/peer"));
  EXPECT_STREQ("g.7", J->Name);
  EXPECT_STREQ("g.7", J->SystemJID);
  EXPECT_FALSE(Exists("job.1.cp"));
  // A later job of the old name finds no record there and writes its first one in place.
  EXPECT_FALSE(KCPSpoolWriterKnows(Old.c_str()));
  EXPECT_EQ(TRUE, KSched.UseDRMJID);
  // The global id also gives the job a grid side, which is asked through KJobHasGrid because a
  // record need not exist yet.
  ASSERT_TRUE(KJobHasGrid(J));
}

TEST_F(KJobSetAttrTest, GlobalIdWithoutJobIdsRenamesNothing)
{
  // Neither the scheduler switch nor the job's flag is on, so the id goes to SystemJID and the
  // job's name is left alone.
  EXPECT_EQ(SUCCESS, Set(J, kjaGJID, "g.1"));
  EXPECT_STREQ("job.1", J->Name);
  EXPECT_STREQ("g.1", J->SystemJID);
  bmset(&J->SpecFlags, kjfUseKuvoJobID);
  EXPECT_EQ(SUCCESS, Set(J, kjaGJID, "g.2"));
  EXPECT_STREQ("g.2", J->Name) << "the job's own flag asks for it too";
}

TEST_F(KJobSetAttrTest, DestinationIdIsFiledForLookup)
{
  // The id given by the destination manager has its own lookup table, separate from the one keyed
  // by job name.
  EXPECT_EQ(SUCCESS, Set(J, kjaDRMJID, "4711.pbs"));
  kjob_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableFind("4711.pbs", &F));
  EXPECT_EQ(J, F);
  EXPECT_EQ(TRUE, KSched.UseDRMJID);
  // A second id replaces the first, so the entry for 4711.pbs has to go, or an update for that id
  // would still reach this job.
  EXPECT_EQ(SUCCESS, Set(J, kjaDRMJID, "4712.pbs"));
  EXPECT_EQ(FAILURE, KJobDRMJIDTableFind("4711.pbs", nullptr)) << "the old id leaves the table";
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableFind("4712.pbs", &F));
  EXPECT_EQ(J, F);
}

TEST_F(KJobSetAttrTest, PartitionListsCompareWholeElements)
{
  // Partition 0 carries the name ALL itself. Partitions 1 and 2 get names below, and slot 3 stays
  // empty to reveal a partition created by mistake.
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KPar[0].Index = 0;
  for (int P = 1; P <= 2; P++) {
    snprintf(KPar[P].Name, sizeof(KPar[P].Name), "%s", (P == 1) ? "batch" : "gpu");
    KPar[P].Index = P;
  }
  struct PRow { const char *Name, *In; KObjectSetModeEnum Mode; int WantBits; bool WantBatch, WantGpu; };
  const PRow Rows[] = {
    {"ALL grants every partition", "ALL", kSet, 32, true, true},
    {"all in any case", "all", kSet, 32, true, true},
    {"ALL inside a word grants nothing", "TALLY", kSet, 0, false, false},
    {"ALL as a prefix grants nothing", "ALLOWED", kSet, 0, false, false},
    {"ALL among names", "gpu,ALL", kSet, 32, true, true},
    {"names", "batch:gpu", kSet, 2, true, true},
    {"unknown names are not created", "newpar,batch", kSet, 1, true, false},
  };
  for (const PRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row starts from a new job, so WantBits counts only what its own text granted.
    J = Fresh("job.1");
    EXPECT_EQ(SUCCESS, Set(J, kjaPAL, R.In, R.Mode));
    // The number of bits is checked with the two named ones: "newpar,batch" must leave exactly
    // one, which shows that the unknown name took no slot.
    EXPECT_EQ(R.WantBits, Bits(J->SpecPAL, KMAX_PAR));
    EXPECT_EQ(R.WantBatch, bmisset(&J->SpecPAL, 1) == TRUE);
    EXPECT_EQ(R.WantGpu, bmisset(&J->SpecPAL, 2) == TRUE);
    EXPECT_EQ('\0', KPar[3].Name[0]) << "no partition made from a request";
  }
  // Add and remove.
  J = Fresh("job.1");
  // Traced through the three calls: {batch}, then {batch, gpu}, then {gpu}, so one bit remains and
  // it is bit 2.
  ASSERT_EQ(SUCCESS, Set(J, kjaPAL, "batch"));
  ASSERT_EQ(SUCCESS, Set(J, kjaPAL, "gpu", kAdd));
  EXPECT_EQ(2, Bits(J->SpecPAL, KMAX_PAR));
  ASSERT_EQ(SUCCESS, Set(J, kjaPAL, "batch", kDecr));
  EXPECT_EQ(1, Bits(J->SpecPAL, KMAX_PAR));
  EXPECT_EQ(TRUE, bmisset(&J->SpecPAL, 2));
  // A copy, not a reference, because the next call may rewrite the effective list it is compared
  // with.
  const kbitmap_t Before = J->PAL;
  ASSERT_EQ(SUCCESS, Set(J, kjaPAL, "batch", kDecr));
  EXPECT_EQ(0, bmcompare(&Before, &J->PAL)) << "removing an absent partition changes nothing";
  // No value: every partition, for a temporary job also the system and effective lists.
  kjob_t T{};
  // A temporary job is not in the table and may live on the stack. For it the call fills the
  // system and effective lists too, so the three counts are checked one by one.
  bmset(&T.IFlags, kjifTemporaryJob);
  EXPECT_EQ(SUCCESS, KJobSetAttr(&T, kjaPAL, nullptr, kdfString, kSet));
  EXPECT_EQ(32, Bits(T.SpecPAL, KMAX_PAR));
  EXPECT_EQ(32, Bits(T.SysPAL, KMAX_PAR));
  EXPECT_EQ(32, Bits(T.PAL, KMAX_PAR));
}

TEST_F(KJobSetAttrTest, HoldReleasesAndRemoteHolds)
{
  KTestLog Log;
  // Started before the first release, because the number of announcements is part of what is
  // checked.
  Log.Start(9);
  // An empty text releases every hold: a held job becomes Idle, release announced twice.
  J->State = J->EState = kjsHold;
  // The state and the hold bit are set by hand, as a held job would have them; the release must
  // undo both.
  bmset(&J->Hold, khUser);
  EXPECT_EQ(SUCCESS, Set(J, kjaHold, ""));
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));
  EXPECT_EQ(kjsIdle, J->State);
  // A digit names no type: kSet empties the set but only kUnset changes the state.
  kjob_t *K = Fresh("job.2");
  K->State = K->EState = kjsHold;
  bmset(&K->Hold, khSystem);
  // The contrast with the empty text above: the holds are gone, but the job stays in the Hold
  // state because the mode is kSet.
  EXPECT_EQ(SUCCESS, Set(K, kjaHold, "5", kSet));
  EXPECT_EQ(TRUE, bmisclear(&K->Hold));
  EXPECT_EQ(kjsHold, K->State);
  const std::string Text = Log.Text();
  size_t Count = 0;
  // Counts the occurrences by searching on from one position past the last hit. Two are expected
  // for job.1; for job.2 it is enough that one exists.
  for (size_t P = Text.find("Job job.1 was released."); P != std::string::npos;
       P = Text.find("Job job.1 was released.", P + 1))
    Count++;
  EXPECT_EQ(2u, Count);
  EXPECT_NE(std::string::npos, Text.find("Job job.2 was released."));

  // Batch holds disabled.
  KSched.DisableBatchHolds = TRUE;
  J = Fresh("job.3");
  // With batch holds disabled the Batch name is dropped and User is still applied, so the call
  // succeeds.
  EXPECT_EQ(SUCCESS, Set(J, kjaHold, "Batch,User", kSet));
  EXPECT_EQ(FALSE, bmisset(&J->Hold, khBatch));
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khUser));
  KSched.DisableBatchHolds = FALSE;

  // A bitmap value.
  kbitmap_t B;
  bmset(&B, khDefer);
  // kdfOther hands over a bitmap instead of text. kAdd merges it, so the User hold set before
  // remains.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaHold, reinterpret_cast<void **>(&B), kdfOther, kAdd));
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khDefer));
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khUser));
}

TEST_F(KJobSetAttrTest, RemoteHoldFailureKeepsTheLocalChange)
{
  krm_t Peer{};
  KUStrCpy(Peer.Name, "peer1", sizeof(Peer.Name));
  // Makes the destination a peer of the scheduler's own kind, so a hold change has to be passed
  // on. This bare record cannot carry it out, and the call fails.
  Peer.Type = krmtKuvo;
  J->DestinationRM = &Peer;
  KTestLog Log;
  Log.Start(3);
  EXPECT_EQ(FAILURE, Set(J, kjaHold, "User"));
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khUser)) << "the local change stays";
  EXPECT_NE(std::string::npos, Log.Text().find("Cannot adjust holds on remote peer for job 'job.1'"));
  bmset(&J->IFlags, kjifRMOwnsHold);
  // With this flag on the job the remote step is left out, so the same unreachable peer no longer
  // causes a failure.
  EXPECT_EQ(SUCCESS, Set(J, kjaHold, "System", kAdd)) << "the manager owns the holds";
  // Peer is a local record; the job must let go of it before TearDown releases the job.
  J->DestinationRM = nullptr;
}

TEST_F(KJobSetAttrTest, FlagModesAndReservationFlag)
{
  ASSERT_EQ(SUCCESS, Set(J, kjaFlags, "BACKFILL,PREEMPTOR,RESTARTABLE"));
  // Lower-case names clear flags that were set in upper case, so the lookup ignores case in both
  // directions.
  EXPECT_EQ(SUCCESS, Set(J, kjaFlags, "backfill,preemptor", kUnset));
  EXPECT_EQ("RESTARTABLE", FlagNames(J->SpecFlags));
  // The colon after ADVRES introduces a reservation id, whereas in "backfill:PREEMPTOR" it parts
  // two flags. The id goes to ReqRID and to PeerReqRID, which is why both are checked.
  EXPECT_EQ(SUCCESS, Set(J, kjaFlags, "ADVRES:rsv.7,SUSPENDABLE", kAdd));
  EXPECT_EQ("ADVRES,RESTARTABLE,SUSPENDABLE", FlagNames(J->SpecFlags));
  EXPECT_STREQ("rsv.7", J->PeerReqRID);
  EXPECT_STREQ("rsv.7", J->ReqRID);
  EXPECT_EQ(SUCCESS, Set(J, kjaFlags, "SUSPENDABLE", kVerify));
  EXPECT_EQ("ADVRES,RESTARTABLE,SUSPENDABLE", FlagNames(J->SpecFlags)) << "verify changes nothing";
  // A text without one known flag fails in this mode too, and the flags set so far stay.
  EXPECT_EQ(FAILURE, Set(J, kjaFlags, "nothing:known", kUnset));
  EXPECT_EQ("ADVRES,RESTARTABLE,SUSPENDABLE", FlagNames(J->SpecFlags));
  long L = 1;
  // Flags are taken as text; a long is refused even though it could be read as a bit mask.
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaFlags, reinterpret_cast<void **>(&L), kdfLong, kSet));
}

TEST_F(KJobSetAttrTest, ShorterReservationAccessListReplacesALongerOne)
{
  // First and Second are set one after the other on the same job, and Want is what the second
  // alone must leave.
  struct Row {
    const char *Name, *First, *Second, *Want;
  };
  const Row Rows[] = {
      {"shorter over longer", "r1:r2:r3", "r4", "r4"},
      {"free shorter over longer", "FREE:r1:r2:r3", "FREE:r5:r6", "r5,r6"},
      {"longer over shorter", "r1", "r7:r8", "r7,r8"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    J = Fresh("job.1");
    ASSERT_EQ(SUCCESS, Set(J, kjaRsvAccess, W.First));
    ASSERT_EQ(SUCCESS, Set(J, kjaRsvAccess, W.Second));
    std::string Got;
    // Stops at the first null entry, or at the end of the array when it is full. If the tail of
    // the longer list survived, the first row would read "r4,r2,r3" instead of "r4".
    for (int I = 0; I < KMAX_JOBRSVALIST && J->RsvAList[I] != nullptr; I++)
      Got += (Got.empty() ? "" : ",") + std::string(J->RsvAList[I]);
    EXPECT_EQ(W.Want, Got) << "a stale name would still grant access";
  }
}

TEST_F(KJobSetAttrTest, JobAttributesStopAtTheTableLimit)
{
  // Fill the job-attribute row but one slot.
  for (int I = 1; I < KMAX_ATTR - 1; I++)
    snprintf(KAList[keJFeature][I], KMAX_NAME, "f%d", I);
  // The names above were written straight into the table, so the change has to be reported before
  // lookups by name can rely on it.
  KAListNoteChange(keJFeature);
  KTestLog Log;
  Log.Start(3);
  // Three cases in one text: f3 exists already and takes no slot, "last" gets the single free one
  // at KMAX_ATTR - 1, and "overflow" finds none and makes the call fail. The bits for the first
  // two stay set.
  EXPECT_EQ(FAILURE, Set(J, kjaGAttr, "f3,last,overflow", kAdd));
  EXPECT_EQ(TRUE, bmisset(&J->AttrBM, 3));
  EXPECT_EQ(TRUE, bmisset(&J->AttrBM, KMAX_ATTR - 1)) << "the last free slot is used";
  EXPECT_STREQ("last", KAList[keJFeature][KMAX_ATTR - 1]);
  EXPECT_NE(std::string::npos, Log.Text().find("cannot set attribute 'overflow' for job job.1"));

  // Clearing looks names up only.
  KAListReset();
  // Succeeds though the name is unknown: there is nothing to clear, and no slot may be spent on
  // it.
  EXPECT_EQ(SUCCESS, Set(J, kjaGAttr, "ghost", kUnset));
  EXPECT_EQ('\0', KAList[keJFeature][1][0]) << "clearing registers no name";
  // The table was emptied above, so a and b take slots 1 and 2, the bits checked below.
  ASSERT_EQ(SUCCESS, Set(J, kjaGAttr, "a,b"));
  EXPECT_EQ(SUCCESS, Set(J, kjaGAttr, "a", kUnset));
  EXPECT_EQ(FALSE, bmisset(&J->AttrBM, 1));
  EXPECT_EQ(TRUE, bmisset(&J->AttrBM, 2));
}

TEST_F(KJobSetAttrTest, CredentialModesAndDefaultGroup)
{
  kgcred_t *Ann = nullptr, *Staff = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
  // The default group is read from the job's user, so without a user there is nothing to take.
  EXPECT_EQ(FAILURE, Set(J, kjaGroup, "%default")) << "no user, no default group";
  EXPECT_EQ(nullptr, J->Credential.G);
  // Set before the job gets its user, so that %DEFAULT has a group to find through ann.
  Ann->F.GDef = Staff;
  ASSERT_EQ(SUCCESS, Set(J, kjaUser, "ann"));
  EXPECT_EQ(SUCCESS, Set(J, kjaGroup, "%DEFAULT"));
  EXPECT_EQ(Staff, J->Credential.G);
  // The mode looks at the job's present value: a user is there, so "bob" is ignored and the call
  // still succeeds.
  EXPECT_EQ(SUCCESS, Set(J, kjaUser, "bob", kSetOnEmpty));
  EXPECT_EQ(Ann, J->Credential.U) << "set-on-empty keeps a user";
  EXPECT_EQ(SUCCESS, Set(J, kjaClass, "batch"));
  EXPECT_EQ(SUCCESS, Set(J, kjaClass, "other", kSetOnEmpty));
  EXPECT_STREQ("batch", J->Credential.C->Name);
  // Clearing a class is not done with null; the call succeeds and batch stays.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaClass, nullptr, kdfString, kSet));
  EXPECT_STREQ("batch", J->Credential.C->Name) << "a null class changes nothing";
}

TEST_F(KJobSetAttrTest, RequestedAndSystemStartTimes)
{
  // SMinTime, the effective start, follows the later of the system's and the requested start. No
  // start was requested yet, so it takes the system's.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaSysSMinTime, KJSAT0 + 500));
  ASSERT_NE(nullptr, J->SysSMinTime);
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 500), J->SMinTime);
  // kAdd can only move the system start later: +100 is before +500, so it is ignored.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaSysSMinTime, KJSAT0 + 100, kAdd));
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 500), J->SysSMinTime[0]) << "the later time stays";
  // In add mode the request is lifted to the system start, so +200 is stored as +500.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaReqSMinTime, KJSAT0 + 200, kAdd));
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 500), J->SpecSMinTime) << "below the system start";
  // With kSet the request is stored as given, +200, while the effective start stays at the later
  // +500.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaReqSMinTime, KJSAT0 + 200, kSet));
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 200), J->SpecSMinTime);
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 500), J->SMinTime);
  // kSet may lower the system start. The later of +200 and +100 is the request, so the effective
  // start drops to +200.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaSysSMinTime, KJSAT0 + 100, kSet));
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 200), J->SMinTime);

  // A reservation that starts before the new requested start is released.
  krsv_t R{};
  R.StartTime = KJSAT0 + 10;
  J->Rsv = &R;
  // The reservation begins at +10, before the new earliest start +300, so it no longer suits the
  // job and is detached.
  EXPECT_EQ(SUCCESS, SetLong(J, kjaReqSMinTime, KJSAT0 + 300));
  EXPECT_EQ(nullptr, J->Rsv);
  J->Rsv = &R;
  // The exception needs the setup made here together: guaranteed preemption, a retry time, the
  // preempted flag and a job in retry. The reservation is then kept although +10 is before +400.
  KSched.GuaranteedPreemption = TRUE;
  KPar[0].JobRetryTime = 60;
  bmset(&J->Flags, kjfPreempted);
  J->InRetry = TRUE;
  EXPECT_EQ(SUCCESS, SetLong(J, kjaReqSMinTime, KJSAT0 + 400));
  EXPECT_EQ(&R, J->Rsv) << "a preempting job keeps its reservation";
  // R is a local record, so the job drops it before the test ends. The policy values changed for
  // this case are put back as well.
  J->Rsv = nullptr;
  J->InRetry = FALSE;
  bmunset(&J->Flags, kjfPreempted);
  KPar[0].JobRetryTime = 0;

  // A relative termination time counts from now only when the job has one.
  J->TermTime = KJSAT0 + 50;
  // TermTime is already set here, so 3600 counts from the clock and gives +3600, replacing +50. In
  // the attribute table the same text on a job without one leaves 0.
  EXPECT_EQ(SUCCESS, Set(J, kjaTermTime, "3600"));
  EXPECT_EQ(static_cast<unsigned long>(KJSAT0 + 3600), J->TermTime);
}

TEST_F(KJobSetAttrTest, RequestedWallTimeDefaultsAndMaximum)
{
  KPar[0].L.JobPolicy = new kpu_t{};
  // The maximum that "-1" asks for. Without it the attribute table shows 200000000 for the same
  // input.
  KPar[0].L.JobPolicy->HLimit[kptMaxWC][0] = 86400;
  kjob_t Def{};
  Def.SpecWCLimit[0] = 7200;
  // Supplies the value that "0" asks for. With no default job the same input gives 8639999.
  KSched.DefaultJ = &Def;
  EXPECT_EQ(SUCCESS, Set(J, kjaReqAWDuration, "-1"));
  EXPECT_EQ(86400, J->SpecWCLimit[0]);
  EXPECT_EQ(SUCCESS, Set(J, kjaReqAWDuration, "0"));
  EXPECT_EQ(7200, J->SpecWCLimit[0]);
  J->OrigMinWCLimit = 60;
  // Together with a non-zero OrigMinWCLimit this makes the job an extended one: the new limit 100
  // goes to OrigWCLimit, and the 7200 in use is untouched.
  KSched.JobExtendStartWallTime = TRUE;
  EXPECT_EQ(SUCCESS, Set(J, kjaReqAWDuration, "100"));
  EXPECT_EQ(100u, J->OrigWCLimit);
  EXPECT_EQ(7200, J->SpecWCLimit[0]) << "an extended job keeps its requested limit";
  // Def is a local and the policy record was allocated here, so the global pointers are cleared
  // before either of them could be followed by later code.
  KSched.DefaultJ = nullptr;
  delete KPar[0].L.JobPolicy;
  KPar[0].L.JobPolicy = nullptr;
}

TEST_F(KJobSetAttrTest, HostListsAndExcludedHosts)
{
  // Gives a host without a count something other than 1 to take, so the default can be told from
  // the usual single task.
  J->Req[0]->TaskCount = 2;
  ASSERT_EQ(SUCCESS, Set(J, kjaReqHostList, "n1:4 n2"));
  EXPECT_EQ("n1:4,n2:2", Nodes(J->ReqHList)) << "a host without a count takes the task count";
  // Only the flag that puts the list in force is cleared; the hosts stay on the job.
  EXPECT_EQ(SUCCESS, Set(J, kjaReqHostList, "NONE"));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifHostList));
  EXPECT_EQ("n1:4,n2:2", Nodes(J->ReqHList)) << "NONE keeps the stored hosts";
  // Adding sums the counts per host: n1 goes from 4 to 4 + 2 = 6. The new host n3 gets 1 here, not
  // the task count 2 that kSet uses.
  EXPECT_EQ(SUCCESS, Set(J, kjaReqHostList, "n1:2+n3", kAdd));
  EXPECT_EQ("n1:6,n2:2,n3:1", Nodes(J->ReqHList));
  // n4 replaces the list with the task count 2. Reading ends at nosuch, so n1 behind it is never
  // reached, and the call still succeeds.
  EXPECT_EQ(SUCCESS, Set(J, kjaReqHostList, "n4,nosuch,n1"));
  EXPECT_EQ("n4:2", Nodes(J->ReqHList)) << "the first unknown later host ends the list";
  EXPECT_EQ(FAILURE, KJobSetReqHostList(J, reinterpret_cast<void **>(const_cast<char *>("n1:x")),
                                        kdfString, kSet, FALSE));
  EXPECT_EQ("n4:2", Nodes(J->ReqHList)) << "a bad count changes nothing";

  // As the server an unknown first host is not made: the reader fails, the setter does not.
  KSched.IsServer = TRUE;
  KTestLog Log;
  Log.Start(3);
  // Success here does not mean the list was taken: the log line and the unchanged "n4:2" show that
  // the host was left out.
  EXPECT_EQ(SUCCESS, Set(J, kjaReqHostList, "ghost"));
  EXPECT_NE(std::string::npos, Log.Text().find("Cannot add node for job job.1 (Node: ghost)."));
  EXPECT_EQ(FAILURE, KNodeFind("ghost", nullptr));
  EXPECT_EQ("n4:2", Nodes(J->ReqHList));
  KSched.IsServer = FALSE;

  knl_t NL;
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n1", &N1));
  KNLAdd(&NL, N1, 3);
  // A node list can be set or added but not subtracted, so this mode is refused before the two
  // calls that work.
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaAllocNodeList, reinterpret_cast<void **>(&NL), kdfOther, kDecr));
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaAllocNodeList, reinterpret_cast<void **>(&NL), kdfOther, kSet));
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaAllocNodeList, reinterpret_cast<void **>(&NL), kdfOther, kAdd));
  // Set gives 3 and add another 3, so the same node reads 6 and still counts as one node in
  // Alloc.NC.
  EXPECT_EQ("n1:6", Nodes(J->NodeList));
  EXPECT_EQ(1, J->Alloc.NC);

  ASSERT_EQ(SUCCESS, Set(J, kjaExcHList, "n1,n2", kAdd));
  ASSERT_EQ(SUCCESS, Set(J, kjaExcHList, "n2", kAdd));
  EXPECT_EQ("n1:1,n2:2", Nodes(J->ExcHList)) << "an excluded host is raised, not repeated";
  // A node record handed over directly stands for a list of that one host, and kSet drops the
  // earlier entries.
  ASSERT_EQ(SUCCESS, KJobSetAttr(J, kjaExcHList, reinterpret_cast<void **>(N1), kdfOther, kSet));
  EXPECT_EQ("n1:1", Nodes(J->ExcHList));
  KSched.DisableExcHList = TRUE;
  // With exclusion lists disabled the request is accepted and ignored, so n1 stays and n3 is not
  // added.
  EXPECT_EQ(SUCCESS, Set(J, kjaExcHList, "n3", kSet));
  EXPECT_EQ("n1:1", Nodes(J->ExcHList));
}

TEST_F(KJobSetAttrTest, AllocatedTasksAndTaskMapKeepTheJobTaskLimit)
{
  KSched.JobMaxTaskCount = 4;
  // n1 takes 3 of the 4 allowed tasks, which leaves 1 of the 5 asked for n2. The surplus is cut
  // without a failure.
  EXPECT_EQ(SUCCESS, Set(J, kjaAllocNodeList, "n1:3,n2:5"));
  EXPECT_EQ("n1:3,n2:1", Nodes(J->NodeList));
  EXPECT_EQ(4, J->Alloc.TC);

  J = Fresh("job.1");
  // Unknown names take no place in the map, so n3 follows n2 directly and -1 ends the map after
  // two tasks.
  EXPECT_EQ(SUCCESS, Set(J, kjaTaskMap, "n2,nosuch,n3"));
  ASSERT_NE(nullptr, J->TaskMap);
  EXPECT_EQ(NodeIndex("n2"), J->TaskMap[0]);
  EXPECT_EQ(NodeIndex("n3"), J->TaskMap[1]);
  EXPECT_EQ(-1, J->TaskMap[2]);

  knl_t NL;
  knode_t *N = nullptr;
  KNodeFind("n3", &N);
  KNLAdd(&NL, N, 1);
  KNodeFind("n4", &N);
  KNLAdd(&NL, N, 2);
  // Adding starts from the map n2, n3 made above. The list holds n3 once and n4 twice.
  EXPECT_EQ(FAILURE, KJobSetAttr(J, kjaTaskMap, reinterpret_cast<void **>(&NL), kdfOther, kAdd))
      << "n3 is skipped, n4 twice needs more than the limit";
  // Readers walk the map up to -1, so the last slot must hold it even when the new tasks did not
  // fit.
  EXPECT_EQ(-1, J->TaskMap[J->TaskMapSize - 1]) << "a map that cannot grow stays terminated";

  J = Fresh("job.1");
  KSched.JobMaxTaskCount = 16;
  // With room for 16 tasks and an empty map the same list is written in full: a node appears once
  // per task, so n4 fills two places.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaTaskMap, reinterpret_cast<void **>(&NL), kdfOther, kSet));
  EXPECT_EQ(NodeIndex("n3"), J->TaskMap[0]);
  EXPECT_EQ(NodeIndex("n4"), J->TaskMap[1]);
  EXPECT_EQ(NodeIndex("n4"), J->TaskMap[2]);
  EXPECT_EQ(-1, J->TaskMap[3]);
}

TEST_F(KJobSetAttrTest, TaskMapEndsWithTheLocalTasksOfASecondRequirement)
{
  J->Req[0]->DRes.Procs = 1;
  kreq_t *Local = KJobTestAddReq(J);
  ASSERT_NE(nullptr, Local);
  // A requirement without processors is what makes its tasks local ones; the first requirement has
  // 1 processor to set it apart.
  Local->DRes.Procs = 0;
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n4", &N));
  // Two tasks on n4, which is why n4 is expected twice although the text names only n1 and n2.
  KNLAdd(&Local->NodeList, N, 2);
  EXPECT_EQ(SUCCESS, Set(J, kjaTaskMap, "n1,n2"));
  ASSERT_NE(nullptr, J->TaskMap);
  // The named hosts come first, then the local tasks, then the end marker. The loop covers these
  // five entries, so a missing -1 is caught as well.
  const int Want[] = {NodeIndex("n1"), NodeIndex("n2"), NodeIndex("n4"), NodeIndex("n4"), -1};
  for (int I = 0; I < 5; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Want[I], J->TaskMap[I]);
  }
}

TEST_F(KJobSetAttrTest, VariablesPassUpOnlyToAMasterOfTheSameOwner)
{
  kgcred_t *Ann = nullptr, *Bob = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  // The master is found through the job group's name, so the groups in the rows are the names of
  // these two jobs.
  kjob_t *Master = Fresh("master.1");
  kjob_t *Foreign = Fresh("master.2");
  Master->Credential.U = Ann;
  Foreign->Credential.U = Bob;
  J->Credential.U = Ann;
  J->DestinationRM = nullptr;

  // Target is the job that might receive the variable and WantUp whether it does. The leading '^'
  // in the text marks a variable to be passed up.
  struct VRow { const char *Name, *Group, *In; const kjob_t *Target; bool WantUp; };
  const VRow Rows[] = {
    {"same owner gets the variable", "master.1", "^STEP=3", Master, true},
    {"another owner gets nothing", "master.2", "^STEP=4", Foreign, false},
    {"unmarked variable stays", "master.1", "PLAIN=1", Master, false},
  };
  for (const VRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Set(J, kjaJobGroup, R.Group));
    EXPECT_EQ(SUCCESS, Set(J, kjaVariables, R.In));
    // Takes the text apart the way the setter should: "^STEP=3" loses its mark and gives name STEP
    // and value 3. The value is cut out before the name is shortened, since both come from the
    // same string.
    std::string Name(R.In + (R.In[0] == '^' ? 1 : 0));
    const std::string Value = Name.substr(Name.find('=') + 1);
    Name.resize(Name.find('='));
    void *V = nullptr;
    // The job itself holds the variable in every row, under the name without the mark; only the
    // copy on the master depends on the owner.
    EXPECT_EQ(SUCCESS, KUHTGet(&J->Variables, Name.c_str(), &V, nullptr));
    EXPECT_EQ(Value, Str(static_cast<char *>(V)));
    V = nullptr;
    kbitmap_t Flags;
    // The value is compared as well as the name, so another variable STEP on the target would not
    // pass for this one.
    const bool Up = KUHTGet(&R.Target->Variables, Name.c_str(), &V, &Flags) == SUCCESS &&
                    V != nullptr && Value == static_cast<char *>(V);
    EXPECT_EQ(R.WantUp, Up);
    if (Up) {
      // The copy on the master carries a flag bit that tells it was passed up from a member.
      EXPECT_EQ(TRUE, bmisset(&Flags, 2));
    }
  }
  // Counts the whole table, so a variable stored under an unexpected name, mark included, would
  // show too.
  EXPECT_EQ(0, Foreign->Variables.NumItems);
}

TEST_F(KJobSetAttrTest, VariableRemovalAndDoubleDollar)
{
  // The entries are parted by ';' and '+', and a value may follow '=' or ':'. C refers to A, which
  // the same text sets, and still keeps "$$A".
  ASSERT_EQ(SUCCESS, Set(J, kjaVariables, "A=1;B:2+C=$$A+D=$$oid"));
  void *V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "C", &V, nullptr));
  EXPECT_STREQ("$$A", static_cast<char *>(V)) << "only variables the scheduler knows resolve";
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "D", &V, nullptr));
  EXPECT_STREQ(J->Name, static_cast<char *>(V)) << "$$OID is the job's name, in any case";
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "B", &V, nullptr));
  EXPECT_STREQ("2", static_cast<char *>(V));
  EXPECT_EQ(SUCCESS, Set(J, kjaVariables, "A", kUnset));
  EXPECT_EQ(FAILURE, KUHTGet(&J->Variables, "A", nullptr, nullptr));
  // Names are removed one by one from the left, so the failure at "missing" comes after B is
  // already gone and does not bring it back.
  EXPECT_EQ(FAILURE, Set(J, kjaVariables, "B,missing", kDecr));
  EXPECT_EQ(FAILURE, KUHTGet(&J->Variables, "B", nullptr, nullptr)) << "earlier names stay removed";
  // "ALL" is taken as a word for the whole table, not as the name of a variable.
  EXPECT_EQ(SUCCESS, Set(J, kjaVariables, "ALL", kUnset));
  EXPECT_EQ(0, J->Variables.NumItems);
}

TEST_F(KJobSetAttrTest, AppendingModes)
{
  ASSERT_EQ(SUCCESS, Set(J, kjaEnv, "A=1", kAdd));
  ASSERT_EQ(SUCCESS, Set(J, kjaEnv, "B=2", kAdd));
  // Entries are joined by the byte 0x1e. The literal is split after it because 'B' is a hex digit
  // and would be read as part of the escape.
  EXPECT_STREQ("A=1\x1e" "B=2", J->Env.BaseEnv);
  ASSERT_EQ(SUCCESS, Set(J, kjaEnvOverride, "X=1", kAdd));
  ASSERT_EQ(SUCCESS, Set(J, kjaEnvOverride, "Y=2", kAdd));
  EXPECT_STREQ("X=1\x1e" "Y=2", J->Env.IncrEnv);

  ASSERT_EQ(SUCCESS, Set(J, kjaRMXString, "x=1", kAdd));
  ASSERT_EQ(SUCCESS, Set(J, kjaRMXString, "y=2", kAdd));
  // The text is already contained in "x=1;y=2", so a repeated request does not make the string
  // grow.
  ASSERT_EQ(SUCCESS, Set(J, kjaRMXString, "x=1", kAdd));
  EXPECT_STREQ("x=1;y=2", J->RMXString) << "contained text is not added again";

  ASSERT_EQ(SUCCESS, Set(J, kjaSubmitHost, "h1"));
  // Succeeds without effect, although the mode is the plain kSet that replaces other text fields.
  ASSERT_EQ(SUCCESS, Set(J, kjaSubmitHost, "h2"));
  EXPECT_STREQ("h1", J->SubmitHost) << "the first submit host stays";

  kjtx_t *TX = nullptr;
  ASSERT_EQ(SUCCESS, Set(J, kjaTemplateFlags, "SELECT"));
  // Sets a new list of flags, yet SELECT from the call before survives it; HIDDEN is simply added
  // beside it.
  ASSERT_EQ(SUCCESS, Set(J, kjaTemplateFlags, "HIDDEN"));
  TX = J->TemplateExtensions;
  ASSERT_NE(nullptr, TX);
  EXPECT_EQ(TRUE, bmisset(&TX->TemplateFlags, ktjfHidden));
  EXPECT_EQ(TRUE, bmisset(&TX->TemplateFlags, ktjfSelect)) << "SELECT stays";

  ASSERT_EQ(SUCCESS, Set(J, kjaJobGroup, "g1"));
  ASSERT_EQ(SUCCESS, Set(J, kjaJobGroupArrayIndex, "7"));
  // Only the name is replaced in the existing group record. A new record would start with array
  // index -1, as the attribute table shows.
  ASSERT_EQ(SUCCESS, Set(J, kjaJobGroup, "g2"));
  EXPECT_STREQ("g2", J->JGroup->Name);
  EXPECT_EQ(7, J->JGroup->ArrayIndex) << "a new group name keeps the array index";

  kmb_t M{};
  M.Data = const_cast<char *>("typed");
  M.Type = kmbtAnnotation;
  M.ExpireTime = KJSAT0 + 5;
  M.Priority = 4;
  // A whole message record brings its own type, expiry and priority, where a plain text gets type
  // 0, priority 0 and a year.
  ASSERT_EQ(SUCCESS, KJobSetAttr(J, kjaMessages, reinterpret_cast<void **>(&M), kdfOther, kSet));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("typed", J->MessageBuffer->Data);
  EXPECT_EQ(kmbtAnnotation, J->MessageBuffer->Type);
  EXPECT_EQ(4, J->MessageBuffer->Priority);
}

TEST_F(KJobSetAttrTest, ResourceManagersSetRequirementsAndPartitions)
{
  KRMTableReset();
  const char *Names[] = {"local", "remote", "sub"};
  // The table index, the Index field and the values expected in RMIndex below are the same
  // numbers: local 0, remote 1, sub 2.
  for (int I = 0; I < 3; I++) {
    KUStrCpy(KRM[I].Name, Names[I], sizeof(KRM[I].Name));
    KRM[I].Index = I;
    KRM[I].Type = krmtPBS;
  }
  for (int P = 1; P <= 3; P++) {
    snprintf(KPar[P].Name, sizeof(KPar[P].Name), "p%d", P);
    KPar[P].Index = P;
  }
  // Partitions 1 and 3 belong to "remote" and partition 2 to "local", so choosing remote must
  // remove a bit from between two that stay.
  KPar[1].RM = &KRM[1];
  KPar[2].RM = &KRM[0];
  KPar[3].RM = &KRM[1];

  kreq_t *Second = KJobTestAddReq(J);
  ASSERT_NE(nullptr, Second);
  // A number that none of the three managers has, so both an overwrite and a kept value can be
  // recognised.
  Second->RMIndex = 7;
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n4", &N));
  N->ResourceType = knrtNetwork;
  KNLAdd(&Second->NodeList, N, 1);

  // The submitting manager goes to both requirements, the one on the network node included.
  EXPECT_EQ(SUCCESS, Set(J, kjaRM, "sub"));
  EXPECT_EQ(&KRM[2], J->SubmitRM);
  EXPECT_EQ(2, J->Req[0]->RMIndex);
  EXPECT_EQ(2, Second->RMIndex);

  // Put back to 7, since the call above overwrote it and the destination manager must be seen to
  // leave it alone.
  Second->RMIndex = 7;
  J->Req[0]->VMUsagePolicy = kvmupPMOnly;
  // Starts with every partition allowed, so what is left afterwards is the result of the narrowing
  // alone.
  for (int P = 0; P < KMAX_PAR; P++)
    bmset(&J->PAL, P);
  EXPECT_EQ(SUCCESS, Set(J, kjaDRM, "remote"));
  EXPECT_EQ(&KRM[1], J->DestinationRM);
  EXPECT_EQ(1, J->Req[0]->RMIndex);
  EXPECT_EQ(7, Second->RMIndex) << "a requirement on a network node keeps its manager";
  // From 32 partitions only 0, 1 and 3 remain; the single bits are checked below to rule out
  // another set of three.
  EXPECT_EQ(3, Bits(J->PAL, KMAX_PAR)) << "partition 0 and the manager's partitions";
  EXPECT_EQ(TRUE, bmisset(&J->PAL, 0));
  EXPECT_EQ(TRUE, bmisset(&J->PAL, 1));
  EXPECT_EQ(TRUE, bmisset(&J->PAL, 3));

  // A manager handed as a record.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaDRM, reinterpret_cast<void **>(&KRM[0]), kdfOther, kSet));
  EXPECT_EQ(&KRM[0], J->DestinationRM);
  EXPECT_EQ(FAILURE, Set(J, kjaDRM, "nosuch"));
  EXPECT_EQ(&KRM[0], J->DestinationRM) << "an unknown manager changes nothing";
  // Both pointers lead into the manager table, which is emptied next, so the job lets go of them
  // first.
  J->DestinationRM = nullptr;
  J->SubmitRM = nullptr;
  KRMTableReset();
}

TEST_F(KJobSetAttrTest, SystemIdsAndTheirPeers)
{
  KTestLog Log;
  Log.Start(3);
  // Comma and slash both part the ids. The first becomes the job's SystemID, and all three are
  // kept in the grid record.
  EXPECT_EQ(SUCCESS, Set(J, kjaSID, "sysA,sysB/sysC"));
  EXPECT_STREQ("sysA", J->SystemID);
  ASSERT_NE(nullptr, J->Grid);
  EXPECT_EQ(3, KULLGetCount(J->Grid->SID));
  EXPECT_EQ(SUCCESS, KULLCheckCS(J->Grid->SID, "sysC", nullptr));
  // Not finding a client peer of that name is only logged; the set still succeeds.
  EXPECT_NE(std::string::npos, Log.Text().find("Cannot find client peer for job job.1 (Name: sysA)."));
  EXPECT_EQ(SUCCESS, Set(J, kjaSID, "sysA"));
  EXPECT_EQ(3, KULLGetCount(J->Grid->SID)) << "a known first system changes nothing";
  // A null hop count is a reset to 0, not a refusal.
  EXPECT_EQ(SUCCESS, KJobSetAttr(J, kjaHopCount, nullptr, kdfString, kSet));
  EXPECT_EQ(0, J->Grid->HopCount);
}

// A job whose grid record would hold nothing, or its system id alone (every job submitted
// here), keeps no record but reads as having one: its hop count shows 0, and the record made
// once something else is set holds what the steps would have left in one (its system ids in
// order, its hop count).
TEST_F(KJobSetAttrTest, AGridRecordOfTheSystemIdAloneIsKeptAsItsForm)
{
  // One call in a row's sequence. Rows are lists of steps because the record depends on what was
  // set before.
  struct Step {
    KJobAttrEnum A;
    const char *Text; // null: the attribute set without a value
  };
  const struct {
    const char *Name;
    std::vector<Step> Steps;
    // Tells whether a real record exists, as opposed to Hops, which also shows text when the
    // record is only implied by the job's form.
    bool Record;       // a grid record is held after the steps
    const char *Hops;  // hop-count text after the steps ("" = no grid record at all)
    const char *SIDs;  // the record's system ids, once made, joined by ","
  } Rows[] = {
      {"nothing set", {}, false, "", ""},
      {"this server's id", {{kjaSID, "here"}}, false, "0", "here"},
      {"the same id again", {{kjaSID, "here"}, {kjaSID, "here"}}, false, "0", "here"},
      {"a global id alone", {{kjaGJID, "job.1"}}, false, "0", ""},
      {"global id, then system id", {{kjaGJID, "job.1"}, {kjaSID, "here"}}, false, "0", "here"},
      {"no hops", {{kjaSID, "here"}, {kjaHopCount, "0"}}, false, "0", "here"},
      {"hops reset", {{kjaHopCount, nullptr}}, false, "0", ""},
      {"hops", {{kjaSID, "here"}, {kjaHopCount, "2"}}, true, "2", "here"},
      {"another id", {{kjaSID, "here"}, {kjaSID, "peer"}}, true, "0", "here,peer"},
      {"several ids", {{kjaSID, "a,b/c"}}, true, "0", "a,b,c"},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *X = Fresh("grid.1");
    ASSERT_NE(nullptr, X);
    // A step with text goes through Set, which copies it; a step without text has to call the
    // setter directly, as a std::string cannot be made from null.
    for (const Step &S : R.Steps)
      ASSERT_EQ(SUCCESS, (S.Text != nullptr) ? Set(X, S.A, S.Text)
                                              : KJobSetAttr(X, S.A, nullptr, kdfString, kSet));
    // Read before KJobGridGet below, which makes the record if it is missing; after that call this
    // check would say nothing.
    EXPECT_EQ(R.Record, X->Grid != nullptr);
    EXPECT_EQ(R.Hops[0] != '\0', KJobHasGrid(X));
    std::string Hops;
    ASSERT_EQ(SUCCESS, KJobAToString(X, kjaHopCount, Hops));
    EXPECT_EQ(R.Hops, Hops);
    // "nothing set" ends here: there is no grid side to build a record from, and an empty hop text
    // is all that can be checked.
    if (!KJobHasGrid(X))
      continue;
    // Turns the implied form into a record and attaches it to the job, after which the form is
    // cleared so the two cannot disagree.
    const kjgrid_t *G = KJobGridGet(X);
    ASSERT_NE(nullptr, G);
    EXPECT_EQ(G, X->Grid);
    EXPECT_EQ(kjgfNONE, X->GridForm);
    std::string SIDs;
    // The order is part of the check: the ids must appear as the steps gave them.
    for (const kln_t *L = G->SID; L != nullptr; L = L->Next)
      SIDs += (SIDs.empty() ? "" : ",") + std::string(L->Name);
    EXPECT_EQ(R.SIDs, SIDs);
    // Hops is a number in the rows that get this far, since the rows without a grid side were left
    // above.
    EXPECT_EQ(std::stoi(R.Hops), G->HopCount);
  }
}

TEST_F(KJobSetAttrTest, UserPriorityClamp)
{
  // In is the priority asked for and Enabled the global switch for positive values. The range is
  // -1024 to 1023, and without the switch anything positive becomes 0.
  struct PRow { const char *Name; long In; bool Enabled; long Want; };
  const PRow Rows[] = {
    {"positive disabled", 5000, false, 0},   {"positive enabled capped", 5000, true, 1023},
    {"positive enabled kept", 10, true, 10}, {"zero", 0, true, 0},
    {"negative kept", -10, false, -10},      {"negative floor", -5000, true, -1024},
  };
  for (const PRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The flags are global and the rows differ in them, so they are emptied before each row and
    // once more after the loop.
    KPar[0].Flags.clear();
    if (R.Enabled)
      bmset(&KPar[0].Flags, kpfEnablePosUserPriority);
    EXPECT_EQ(R.Want, __KJobAdjustUserPriority(R.In));
  }
  KPar[0].Flags.clear();
}

TEST_F(KJobSetAttrTest, OutputPathExpandsTheUsersHome)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  J->Credential.U = Ann;
  char *Out = nullptr;
  // $JOBID is replaced by the job's name in any case, while $HOME needs the user's home directory
  // and is kept as written without one.
  KJobGetRMOutputPath(J, "$HOME/o.$JOBID", &Out);
  EXPECT_STREQ("$HOME/o.job.1", Out) << "without a home directory $HOME stays";
  // The buffer gets the full KMAX_LINE bytes because the copy below is told that size. An existing
  // one is reused.
  if (Ann->HomeDir == nullptr)
    Ann->HomeDir = static_cast<char *>(calloc(KMAX_LINE, 1));
  KUStrCpy(Ann->HomeDir, "/home/ann", KMAX_LINE);
  KJobGetRMOutputPath(J, "$HOME/o.$JOBID", &Out);
  EXPECT_STREQ("/home/ann/o.job.1", Out);
  // A null job clears the output instead of leaving the path of the previous call in it.
  KJobGetRMOutputPath(nullptr, "x", &Out);
  EXPECT_EQ(nullptr, Out);
}

} // namespace
