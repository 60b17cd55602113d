// Building accounting requests: heads by action and mode, the job and the reservation usage
// records.
#include "KAMBuild.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KReq.h"
#include "KRsvAttr.h"
#include "KSNL.h"
#include "KGMetric.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Builds accounting requests with KAMBuildRequest from one job and one reservation, then compares
// their verbs, options and usage record properties with exact texts. The fixture makes a job of
// four tasks and a bare reservation; a test changes their fields or the settings in KAM and
// KSched, calls Build, and reads the result through Prop, PropAttr and Options. The tables, KAM
// and KSched are global, so they are reset both before and after a test. Settings must be in place
// before Build, which reads them during the call. The clock is fixed at NOW, which keeps durations
// and timestamps exact.
constexpr long NOW = 1700000000;

class KAMBuildTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KAMReset();
    KParReset();
    KNodeTableReset();
    KGResReset();
    KGMetricReset();
    KFeaturesReset();
    // The clock and the scheduler name are set after KSchedReset, which would otherwise undo them.
    // The name comes back as the Machine property of the records.
    KSched.Time = NOW;
    KUStrCpy(KSched.Name, "sched1", sizeof(KSched.Name));
    KAM.Type = kamtKAM;
    ASSERT_EQ(SUCCESS, KJobCreate("job.1", TRUE, &J, nullptr));
    ASSERT_NE(nullptr, J->Req[0]);
    // Four tasks of two processors each make the 8 that unplaced jobs report as Processors. The
    // task count is held in the requirement and again in the job's total, so a test that changes
    // one should keep the other in step.
    J->Req[0]->TaskCount = 4;
    J->Req[0]->DRes.Procs = 2;
    J->Request.TC = 4;
    J->SpecWCLimit[0] = 7200;
    J->WCLimit = 7200;
    // The reservation is a plain object outside the tables, so no table reset releases it and
    // TearDown deletes it itself.
    R = new krsv_t;
    KUStrCpy(R->Name, "rsv.1", sizeof(R->Name));
  }
  void TearDown() override
  {
    // The variable list hangs from R, so it has to be freed before R is deleted. The lambda only
    // gives KUFree the signature the list function expects.
    KULLFree(&R->Variables, [](void **P) { return KUFree(P); });
    delete R;
    KAMReset();
    KJobTablesReset();
    KNodeTableReset();
    KGResReset();
    KGMetricReset();
    KFeaturesReset();
    KParReset();
    KSchedReset();
  }

  static knode_t *Node(const char *Name, int Procs)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->CRes.Procs = Procs;
    return N;
  }
  // Places TC tasks of the first requirement on N.
  void Place(knode_t *N, int TC)
  {
    // A placement is recorded both in the requirement's node list and in the job's, as counts may
    // be taken from either. The tasks placed need not add up to the requested four; the resource
    // test places only three on purpose.
    KNLAdd(&J->Req[0]->NodeList, N, TC);
    KNLAdd(&J->NodeList, N, TC);
  }

  std::unique_ptr<KAMRequest> Build(void *O, KXMLOTypeEnum OType, KAMActionEnum A)
  {
    std::unique_ptr<KAMRequest> Req;
    char Msg[1024] = "";
    // Starts from an error code, so the check for ks3cSuccess below passes only if the builder
    // itself stored success.
    KS3CodeDecadeEnum S3C = ks3cNoFunds;
    EXPECT_EQ(SUCCESS, KAMBuildRequest(O, OType, A, nullptr, &Req, Msg, &S3C)) << Msg;
    EXPECT_EQ(ks3cSuccess, S3C);
    return Req;
  }

  // The value of the usage record's property Name; "<absent>" when there is none.
  static std::string Prop(const KAMRequest &Req, const char *Name)
  {
    // Delete requests carry no usage record, so an empty data list counts as an absent property.
    // Otherwise only the first record is searched.
    if (Req.getData().empty())
      return "<absent>";
    kxml_t *C = nullptr;
    if (KXMLGetChild(Req.getData()[0].getElement(), Name, nullptr, &C) == FAILURE)
      return "<absent>";
    // A property that exists without a value gives an empty string, which keeps it apart from a
    // missing one. The reservation test needs this for IdleProcessorSeconds, whose amount sits in
    // an attribute.
    return (C->Val != nullptr) ? C->Val : "";
  }
  static std::string PropAttr(const KAMRequest &Req, const char *Name, const char *Attr)
  {
    // Needs a request with at least one record, as the data list is not checked for being empty
    // here.
    kxml_t *C = nullptr;
    if (KXMLGetChild(Req.getData()[0].getElement(), Name, nullptr, &C) == FAILURE)
      return "<absent>";
    char Buf[256] = "";
    KXMLGetAttr(C, Attr, nullptr, Buf, sizeof(Buf));
    return Buf;
  }
  // "name=value" of every option, in order, joined by blanks.
  static std::string Options(const KAMRequest &Req)
  {
    std::string Out;
    for (const KAMOption &O : Req.getOptions())
      Out += (Out.empty() ? "" : " ") + O.getName() + "=" + O.getValue();
    return Out;
  }

  kjob_t *J = nullptr;
  krsv_t *R = nullptr;
};

// Compares the whole text, which also proves that a Delete has no options and no usage record.
// Jobs and reservations differ only in the name given as the instance.
TEST_F(KAMBuildTest, DeleteOfALienNamesTheInstanceOnly)
{
  auto Req = Build(J, kxoJob, kamactDelete);
  EXPECT_EQ("<Request action=\"Delete\"><Object>Lien</Object>"
            "<Where name=\"Instance\">job.1</Where></Request>",
            Req->toString());
  Req = Build(R, kxoRsv, kamactDelete);
  EXPECT_EQ("<Request action=\"Delete\"><Object>Lien</Object>"
            "<Where name=\"Instance\">rsv.1</Where></Request>",
            Req->toString());
}

TEST_F(KAMBuildTest, HeadsByActionModeAndObject)
{
  // HeadOptions holds just the options the request must begin with; a Duration or StartTime may
  // follow and is covered by the duration tests.
  struct Row {
    const char *Name;
    KAMActionEnum Action;
    KAMModeEnum Mode;
    const char *JobVerb, *RsvVerb, *HeadOptions;
  };
  // The verb depends on action and object: Create and Quote ask for a quote on a job but reserve
  // for a reservation. The options depend on the mode too. Replace=True comes with a strict start
  // but not a fast one, and BalanceFeedback=True with a fast pause or end but not with a strict
  // update. Incremental=True marks pause and update, not end.
  const Row Rows[] = {
      {"start strict", kamactStart, kammStrictAllocation, "Reserve", "Reserve",
       "Replace=True AccountingMode=strict-allocation"},
      {"start fast", kamactStart, kammFastAllocation, "Reserve", "Reserve",
       "AccountingMode=fast-allocation"},
      {"continue strict", kamactContinue, kammStrictAllocation, "Reserve", "Reserve",
       "Modify=True AccountingMode=strict-allocation"},
      {"resume tracking", kamactResume, kammUsageTracking, "Reserve", "Reserve",
       "AccountingMode=usage-tracking"},
      {"create", kamactCreate, kammStrictAllocation, "Quote", "Reserve",
       "AccountingMode=strict-allocation"},
      {"quote without mode", kamactQuote, kammNONE, "Quote", "Reserve", "AccountingMode=[NONE]"},
      {"pause fast", kamactPause, kammFastAllocation, "Charge", "Charge",
       "Incremental=True BalanceFeedback=True AccountingMode=fast-allocation"},
      {"update strict", kamactUpdate, kammStrictAllocation, "Charge", "Charge",
       "Incremental=True AccountingMode=strict-allocation"},
      {"end fast", kamactEnd, kammFastAllocation, "Charge", "Charge",
       "BalanceFeedback=True AccountingMode=fast-allocation"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KAM.Mode = Rw.Mode;
    for (int Obj = 0; Obj < 2; Obj++) {
      auto Req = (Obj == 0) ? Build(J, kxoJob, Rw.Action) : Build(R, kxoRsv, Rw.Action);
      ASSERT_NE(nullptr, Req);
      EXPECT_EQ(Obj == 0 ? Rw.JobVerb : Rw.RsvVerb, Req->getAction());
      EXPECT_EQ("UsageRecord", Req->getObject());
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test. The full option text is printed when it fails.
      EXPECT_EQ(0u, Options(*Req).rfind(Rw.HeadOptions, 0)) << Options(*Req);
      // Stage keeps the action's own name, which tells apart actions that share a verb, such as
      // Start, Continue and Resume under Reserve.
      EXPECT_EQ(KAMAction[Rw.Action], Prop(*Req, "Stage"));
      EXPECT_EQ(Obj == 0 ? "Job" : "Reservation", Prop(*Req, "Type"));
    }
  }
}

TEST_F(KAMBuildTest, RefusedRequestsLeaveTheOutputAlone)
{
  struct Row {
    const char *Name;
    void *O;
    KXMLOTypeEnum OType;
    KAMActionEnum Action;
    const char *Msg;
    KS3CodeDecadeEnum S3C;
  };
  knode_t *N = Node("node01", 4);
  // Two kinds of refusal: a valid action or object that the builder does not handle is reported as
  // unsupported, while a null object or an action beyond the enumeration is an internal error. The
  // message names the action or object only in the first kind.
  const Row Rows[] = {
      {"modify", J, kxoJob, kamactModify, "Action (Modify) not handled in KAMBuildRequest",
       ks3cClientUnsupported},
      {"query", R, kxoRsv, kamactQuery, "Action (Query) not handled in KAMBuildRequest",
       ks3cClientUnsupported},
      {"node", N, kxoNode, kamactStart, "Object (node) not handled in KAMBuildRequest",
       ks3cClientUnsupported},
      {"no object", nullptr, kxoJob, kamactStart, "Invalid parameter value in KAMBuildRequest",
       ks3cClientInternalError},
      {"action out of range", J, kxoJob, static_cast<KAMActionEnum>(12),
       "Invalid parameter value in KAMBuildRequest", ks3cClientInternalError},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    auto Old = std::make_unique<KAMRequest>("Old", "");
    // The address of the earlier request is kept to show that a refused build neither replaces nor
    // releases what the caller already holds.
    KAMRequest *Before = Old.get();
    char Msg[1024] = "";
    // Starts as success, so the expected error code must come from the call.
    KS3CodeDecadeEnum S3C = ks3cSuccess;
    EXPECT_EQ(FAILURE, KAMBuildRequest(Rw.O, Rw.OType, Rw.Action, nullptr, &Old, Msg, &S3C));
    EXPECT_EQ(Before, Old.get());
    EXPECT_STREQ(Rw.Msg, Msg);
    EXPECT_EQ(Rw.S3C, S3C);
  }
}

TEST_F(KAMBuildTest, UnplacedJobQuotedAtCreation)
{
  // Without a placement the requested node count is reported as Nodes, and the node type falls
  // back to DEFAULT. Processors come from the tasks, 4 x 2 = 8, not from the node count.
  J->Request.NC = 2;
  auto Req = Build(J, kxoJob, kamactCreate);
  EXPECT_EQ("job.1", Prop(*Req, "Instance"));
  EXPECT_EQ("sched1", Prop(*Req, "Machine"));
  EXPECT_EQ("2", Prop(*Req, "Nodes"));
  EXPECT_EQ("DEFAULT", Prop(*Req, "NodeType"));
  // Properties with nothing to report are left out altogether, not written empty or as zero.
  EXPECT_EQ("<absent>", Prop(*Req, "NodeCharge"));
  EXPECT_EQ("8", Prop(*Req, "Processors"));
  EXPECT_EQ("<absent>", Prop(*Req, "Memory"));
  EXPECT_EQ("7200", Prop(*Req, "RequestedDuration"));
  EXPECT_EQ("AccountingMode=strict-allocation Duration=7200", Options(*Req));
}

TEST_F(KAMBuildTest, OverrideMachineAndCredentials)
{
  kgcred_t *U = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  J->Credential.U = U;
  J->Credential.A = A;
  KJobSetText(J, J->AName, "my<job>");
  // An entry in the override map wins over the value worked out from the job or scheduler; without
  // it Machine would be sched1.
  const std::map<std::string, std::string> Over = {{"Machine", "cluster-east"}};
  std::unique_ptr<KAMRequest> Req;
  // The message and the code are optional outputs, and null is accepted for both.
  ASSERT_EQ(SUCCESS, KAMBuildRequest(J, kxoJob, kamactStart, &Over, &Req, nullptr, nullptr));
  EXPECT_EQ("alice", Prop(*Req, "User"));
  EXPECT_EQ("proj", Prop(*Req, "Account"));
  EXPECT_EQ("<absent>", Prop(*Req, "Group"));
  // The record stores the name unescaped.
  EXPECT_EQ("my<job>", Prop(*Req, "Name"));
  EXPECT_EQ("cluster-east", Prop(*Req, "Machine"));
}

TEST_F(KAMBuildTest, DedicatedQoSBlocksWholeNodes)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("ded", &Q));
  bmset(&Q->Flags, kqfDedicated);
  J->Credential.Q = Q;
  // With no nodes assigned yet, the requested count of 2 stands in for the blocked processors.
  J->Request.NC = 2;

  // Unplaced: the node count.
  auto Req = Build(J, kxoJob, kamactStart);
  EXPECT_EQ("2", Prop(*Req, "BlockedProcessors"));

  // Placed on two nodes of 16 processors: all 32, whatever the task count.
  Place(Node("node01", 16), 2);
  Place(Node("node02", 16), 2);
  Req = Build(J, kxoJob, kamactStart);
  EXPECT_EQ("32", Prop(*Req, "BlockedProcessors"));
  // Blocking whole nodes leaves the job's own usage alone: it is still 4 tasks x 2 processors,
  // next to 2 nodes x 16 blocked.
  EXPECT_EQ("8", Prop(*Req, "Processors"));
  EXPECT_EQ("ded", Prop(*Req, "QualityOfService"));
}

TEST_F(KAMBuildTest, GenericResourcesByKind)
{
  // Four resources, one for each way of reporting: a NUMA flag gives NumaNodes, the name GPUS
  // gives GPUs, a license flag gives an entry in Licenses, and what is left goes to Resources.
  const int Numa = KUGenericGetIndex(keGRes, "numanode", kAdd);
  const int Upper = KUGenericGetIndex(keGRes, "GPUS", kAdd);
  const int Lic = KUGenericGetIndex(keGRes, "matlab", kAdd);
  const int Plain = KUGenericGetIndex(keGRes, "scratch", kAdd);
  ASSERT_GT(Numa, 0);
  ASSERT_GT(Plain, 0);
  // The flags live in the global resource table, so a name must have been added and have its index
  // before its kind can be set.
  KGRes.GRes[Numa]->IsNUMA = TRUE;
  KGRes.GRes[Lic]->IsLicense = TRUE;
  kcres_t &D = J->Req[0]->DRes;
  KSNLSetCount(&D.GenericRes, Numa, 1);
  KSNLSetCount(&D.GenericRes, Upper, 2);
  KSNLSetCount(&D.GenericRes, Lic, 1);
  KSNLSetCount(&D.GenericRes, Plain, 5);
  auto Req = Build(J, kxoJob, kamactStart);
  // Four tasks, no nodes yet: per-task counts times 4.
  EXPECT_EQ("4", Prop(*Req, "NumaNodes"));
  EXPECT_EQ("8", Prop(*Req, "GPUs"));
  EXPECT_EQ("{\"matlab\":4}", Prop(*Req, "Licenses"));
  EXPECT_EQ("{\"scratch\":20}", Prop(*Req, "Resources"));

  // Placed: the tasks on each node count.
  knode_t *N = Node("node01", 8);
  // Only three of the four tasks are placed, so the total becomes 5 x 3 = 15, not 20. This shows
  // that the node list takes over from the requested task count once it exists.
  Place(N, 3);
  Req = Build(J, kxoJob, kamactStart);
  EXPECT_EQ("{\"scratch\":15}", Prop(*Req, "Resources"));
}

TEST_F(KAMBuildTest, LowerCaseGpusIsAnOrdinaryResource)
{
  // The match on GPUS depends on case. The lower-case name gets no property of its own and lands
  // in Resources with 3 per task x 4 tasks = 12.
  const int Lower = KUGenericGetIndex(keGRes, "gpus", kAdd);
  ASSERT_GT(Lower, 0);
  KSNLSetCount(&J->Req[0]->DRes.GenericRes, Lower, 3);
  auto Req = Build(J, kxoJob, kamactStart);
  EXPECT_EQ("<absent>", Prop(*Req, "GPUs"));
  EXPECT_EQ("{\"gpus\":12}", Prop(*Req, "Resources"));
}

TEST_F(KAMBuildTest, MetricsAverageAndEnergy)
{
  // The order matters: the metric names get their indexes first, then the requirement gets its
  // usage record, and only then can the metric array be attached to that record and filled.
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  const int E = KUGenericGetIndex(keGMetrics, "energy_used", kAdd);
  const int T = KUGenericGetIndex(keGMetrics, "temp", kAdd);
  ASSERT_GT(E, 0);
  ASSERT_GT(T, 0);
  kreq_t *RQ = J->Req[0];
  ASSERT_EQ(SUCCESS, KReqInitXLoad(RQ));
  ASSERT_EQ(SUCCESS, KGMetricCreate(&RQ->XURes->GMetric));
  RQ->XURes->GMetric[E]->TotalLoad = 500;
  // The field Avg holds a sum over the intervals here, so the reported value is 90 / 2 = 45.
  // Energy is taken undivided from TotalLoad and does not appear among the other metrics.
  RQ->XURes->GMetric[T]->Avg = 90;
  RQ->XURes->GMetric[T]->TotalInterval = 2;
  auto Req = Build(J, kxoJob, kamactEnd);
  EXPECT_EQ("500.000000", Prop(*Req, "Energy"));
  EXPECT_EQ("{\"temp\":45.000000}", Prop(*Req, "Metrics"));
}

TEST_F(KAMBuildTest, VariablesGiveIdAndAnEscapedList)
{
  // UsageRecord is taken out of the list and becomes the record's Id. The second value holds
  // quotes and a backslash, both of which need a backslash in front inside the JSON text.
  for (const char *V : {"UsageRecord=123", "NOTE=say \"hi\" \\o/"}) {
    // The setter takes its data as void ** whatever the format; with kdfString the pointer is the
    // string itself, hence the double cast.
    ASSERT_EQ(SUCCESS, KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(const_cast<char *>(V)),
                                   kdfString, kAdd));
  }
  auto Req = Build(J, kxoJob, kamactUpdate);
  EXPECT_EQ("123", Prop(*Req, "Id"));
  EXPECT_EQ("{\"NOTE\":\"say \\\"hi\\\" \\\\o/\"}", Prop(*Req, "Variables"));
}

TEST_F(KAMBuildTest, FeaturesByNodeCombination)
{
  knode_t *A = Node("node01", 4), *B = Node("node02", 4);
  // The first node gets b before a, yet the combination is expected as a+b, so the order of adding
  // does not show. The second node has no features and is counted under None.
  KNodeFeatureGetIndex("b", kAdd, &A->FeatureBM);
  KNodeFeatureGetIndex("a", kAdd, &A->FeatureBM);
  Place(A, 2);
  Place(B, 2);
  KAM.IncludeFeatures = kamifNodeCombination;
  auto Req = Build(J, kxoJob, kamactStart);
  // Each combination counts nodes, not tasks: the value is 1 although every node runs two tasks.
  EXPECT_EQ("{\"None\":1,\"a+b\":1}", Prop(*Req, "Features"));
  KAM.IncludeFeatures = kamifTaskCount;
  Req = Build(J, kxoJob, kamactStart);
  // Here each feature stands alone and counts the tasks on nodes that have it. The two tasks on
  // node01 count for a and again for b, while node02 adds nothing.
  EXPECT_EQ("{\"a\":2,\"b\":2}", Prop(*Req, "Features"));
}

TEST_F(KAMBuildTest, JobDurationsByActionAndFlushPeriod)
{
  // The job has run 5000 s of its 15000 s limit. With a period of 3600 s the next boundary after
  // the start is at 7200 s, and 7200 - 5000 = 2200.
  J->StartTime = NOW - 5000;
  J->SubmitTime = NOW - 6000;
  J->WCLimit = 15000;
  KAM.FlushPeriod = 3600;
  KAM.LienGranularity = kamlgPartial;
  // 10000 s left; the next hour boundary from the start is 2200 s away.
  auto Req = Build(J, kxoJob, kamactContinue);
  EXPECT_EQ("Modify=True AccountingMode=strict-allocation Duration=2200", Options(*Req));
  EXPECT_EQ(std::to_string(NOW - 5000), Prop(*Req, "StartTime"));

  // With either of these periods the lien is not cut at a boundary and covers all the time left,
  // 15000 - 5000 = 10000.
  for (long Ignored : {0L, 2140000000L}) {
    KAM.FlushPeriod = Ignored;
    Req = Build(J, kxoJob, kamactContinue);
    EXPECT_EQ("Modify=True AccountingMode=strict-allocation Duration=10000", Options(*Req));
  }
  KAM.FlushPeriod = 3600;
  // With combined granularity the flush period no longer shortens the lien, and a start asks for
  // the full limit of 15000 s.
  KAM.LienGranularity = kamlgCombined;
  Req = Build(J, kxoJob, kamactStart);
  EXPECT_EQ("Replace=True AccountingMode=strict-allocation Duration=15000", Options(*Req));
}

TEST_F(KAMBuildTest, EndChargesFromTheLastCharge)
{
  J->StartTime = NOW - 5000;
  J->SubmitTime = NOW - 6000;
  // The job ran on for 900 s after its last charge, from NOW - 1000 to NOW - 100, and only that
  // part is charged now.
  J->LastChargeTime = NOW - 1000;
  J->CompletionTime = NOW - 100;
  J->AWallTime = 4900;
  J->CompletionCode = 3;
  J->EffQueueDuration = 1000;
  J->CPUTime = 77;
  auto Req = Build(J, kxoJob, kamactEnd);
  EXPECT_EQ("AccountingMode=strict-allocation StartTime=" + std::to_string(NOW - 1000) +
                " Duration=900",
            Options(*Req));
  // StartTime appears twice with different meanings: the option is the start of the charged
  // period, the property the start of the job. Likewise the option Duration is 900 and the
  // property 4900, the whole run.
  EXPECT_EQ(std::to_string(NOW - 5000), Prop(*Req, "StartTime"));
  EXPECT_EQ("4900", Prop(*Req, "Duration"));
  EXPECT_EQ(std::to_string(NOW - 100), Prop(*Req, "EndTime"));
  EXPECT_EQ("3", Prop(*Req, "ExitCode"));
  EXPECT_EQ("1000", Prop(*Req, "QueueDuration"));
  EXPECT_EQ("77", Prop(*Req, "CPUTime"));
}

TEST_F(KAMBuildTest, ReservationRecord)
{
  kgcred_t *U = nullptr, *ADef = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
  ASSERT_EQ(SUCCESS, KAcctAdd("bobacct", &ADef));
  // The reservation has no account of its own, so the default account of its user is reported.
  U->F.ADef = ADef;
  R->U = U;
  R->AllocNC = 2;
  R->AllocTC = 4;
  R->DRes.Procs = 2;
  // The larger of two counts is reported: 4 tasks x 2 processors = 8 beats 6 here, and the 10 set
  // further down beats 8.
  R->AllocPC = 6;
  R->DRes.Mem = 100;
  R->StartTime = NOW;
  R->EndTime = NOW + 7200;
  KAM.FlushPeriod = 3600;
  KAM.LienGranularity = kamlgPartial;

  auto Req = Build(R, kxoRsv, kamactCreate);
  EXPECT_EQ("bobacct", Prop(*Req, "Account"));
  EXPECT_EQ("sched1", Prop(*Req, "Machine"));
  EXPECT_EQ("8", Prop(*Req, "Processors"));
  EXPECT_EQ("400", Prop(*Req, "Memory"));
  EXPECT_EQ("7200", Prop(*Req, "Duration"));
  EXPECT_EQ("AccountingMode=strict-allocation Duration=3600", Options(*Req));
  EXPECT_EQ("", Prop(*Req, "IdleProcessorSeconds"));
  // The increment covers just the lien, 8 processors x 3600 s = 28800, not the full 7200 s of the
  // reservation. Nothing has been used yet, so idle and reserved seconds are equal.
  EXPECT_EQ("28800", PropAttr(*Req, "IdleProcessorSeconds", "increment"));
  EXPECT_EQ("28800", PropAttr(*Req, "ReservedProcessorSeconds", "increment"));

  R->AllocPC = 10;
  Req = Build(R, kxoRsv, kamactQuote);
  EXPECT_EQ("10", Prop(*Req, "Processors"));
  // A quote for a reservation carries no Duration option and no processor-seconds, unlike the
  // create above.
  EXPECT_EQ("AccountingMode=strict-allocation", Options(*Req));
  EXPECT_EQ("<absent>", Prop(*Req, "IdleProcessorSeconds"));

  // An update with nothing reserved in the period carries no processor-seconds.
  KSched.Time = NOW + 600;
  // No charge has been made before, so the charged period runs from the reservation's start to the
  // clock, 600 s.
  Req = Build(R, kxoRsv, kamactUpdate);
  EXPECT_EQ("<absent>", Prop(*Req, "ReservedProcessorSeconds"));
  EXPECT_EQ("Incremental=True AccountingMode=strict-allocation StartTime=" +
                std::to_string(NOW) + " Duration=600",
            Options(*Req));
}

TEST_F(KAMBuildTest, ReservationEndTimeAndProcessorSeconds)
{
  R->StartTime = NOW - 3600;
  R->EndTime = NOW + 3600;
  R->AllocPC = 4;
  // The current period gives the increments and the totals give the values. Idle is reserved less
  // used: 1000 - 400 = 600 for the period and 5000 - 1000 = 4000 overall.
  R->CRPS = 1000;
  R->CBPS = 400;
  R->TRPS = 5000;
  R->TBPS = 1000;
  auto Req = Build(R, kxoRsv, kamactEnd);
  EXPECT_EQ(std::to_string(NOW), Prop(*Req, "EndTime"));
  EXPECT_EQ("4000", Prop(*Req, "IdleProcessorSeconds"));
  EXPECT_EQ("600", PropAttr(*Req, "IdleProcessorSeconds", "increment"));
  EXPECT_EQ("5000", Prop(*Req, "ReservedProcessorSeconds"));
  EXPECT_EQ("1000", PropAttr(*Req, "ReservedProcessorSeconds", "increment"));

  // The end time is the earlier of the clock and the planned end. Ended early it was NOW; two
  // hours on, it stays at the planned NOW + 3600.
  KSched.Time = NOW + 7200;
  Req = Build(R, kxoRsv, kamactEnd);
  EXPECT_EQ(std::to_string(NOW + 3600), Prop(*Req, "EndTime"));
}

TEST_F(KAMBuildTest, LargeReservationsAreNotWrapped)
{
  R->StartTime = NOW;
  R->EndTime = NOW + 1000000;
  // Memory is 3000000 tasks x 1000000 and the processor-seconds are 3000000 x 1000000 s. Both
  // products far exceed 32 bits, so the arithmetic must be done in a wider type before
  // multiplying.
  R->AllocTC = 3000000;
  R->AllocPC = 100000;
  R->DRes.Procs = 1;
  R->DRes.Mem = 1000000;
  auto Req = Build(R, kxoRsv, kamactStart);
  EXPECT_EQ("3000000", Prop(*Req, "Processors"));
  EXPECT_EQ("3000000000000", Prop(*Req, "Memory"));
  EXPECT_EQ("3000000000000", PropAttr(*Req, "ReservedProcessorSeconds", "increment"));
}

TEST_F(KAMBuildTest, ReservationVariablesAndPartitions)
{
  // Unlike a job's single Variables list, each reservation variable becomes its own property, with
  // a capital first letter and the rest in lower case. Only the exact spelling UsageRecord sets
  // the Id; the lower-case one is an ordinary variable.
  for (const char *V : {"UsageRecord=55", "usagerecord=7", "PROJECT=x"}) {
    ASSERT_EQ(SUCCESS, KRsvSetAttr(R, kraVariables, reinterpret_cast<void **>(const_cast<char *>(V)),
                                   kdfString, kAdd));
  }
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
  // Partition 1 is not reported although it has a name; index 2 is.
  R->PtIndex = 1;
  auto Req = Build(R, kxoRsv, kamactStart);
  EXPECT_EQ("55", Prop(*Req, "Id"));
  EXPECT_EQ("7", Prop(*Req, "Usagerecord"));
  EXPECT_EQ("x", Prop(*Req, "Project"));
  EXPECT_EQ("<absent>", Prop(*Req, "Partition"));
  R->PtIndex = 2;
  Req = Build(R, kxoRsv, kamactStart);
  EXPECT_EQ("p2", Prop(*Req, "Partition"));
}

} // namespace
