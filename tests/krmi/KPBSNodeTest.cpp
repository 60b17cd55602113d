// The PBS-family driver's node and queue records from status lists built in the test: state
// mapping, the daemon's status list, NUMA counts and accelerators, node load and update, and
// queues as classes.
#include "KPBS.h"

#include <gtest/gtest.h>

#include <deque>

#include "KCredAttr.h"
#include "KGMetric.h"
#include "KJobLife.h"
#include "KNodeOC.h"
#include "KPBSTestUtil.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"

namespace {

using kpbstest::StatusList;

// Each test gets an active resource manager R and an empty generic resource table. Jobs made
// through Job() are recorded here, because TearDown has to remove them before it resets the tables
// they may refer to.
class KPBSNodeTest : public KPBSTestFixture {
 protected:
  void SetUp() override
  {
    KPBSTestFixture::SetUp();
    // The table limit has to be in place before KGResInitialize runs, and the base SetUp comes
    // first because the lines below rely on the R it provides.
    KSched.M[kxoxGRes] = 32;
    ASSERT_EQ(SUCCESS, KGResInitialize());
    R->State = krmsActive;
    R->PBS.S3IsEnabled = TRUE;
  }
  void TearDown() override
  {
    // QData points into a StatusList on the test's stack, which is gone by now, so the pointer is
    // dropped before job removal or the base teardown can follow it.
    R->PBS.QData = nullptr; // the test's own list
    // KJobRemove gets the address of the loop's copy, so the pointers left in Jobs are stale
    // afterwards and must not be used again.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    KGResReset();
    KPBSTestFixture::TearDown();
  }
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void. If the add
  // fails without setting N, the caller receives null.
  knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }
  // Procs is set on the job's first request, and the load and update tests multiply by it: a
  // running job with Procs 2 listed once adds 2 dedicated processors.
  kjob_t *Job(const char *Name, KJobStateEnum State, int Procs)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = State;
    J->Req[0]->DRes.Procs = Procs;
    Jobs.push_back(J);
    return J;
  }
  // Looks the name up with kVerify and returns -1 if it is unknown, so an expected 0 means the
  // resource is registered but its count is zero. Index 0 counts as not found.
  static int GRes(const knode_t *N, const char *Name, bool Avail = false)
  {
    const int G = KUMAGetIndex(keGRes, Name, kVerify);
    return (G > 0) ? KSNLGetIndexCount(Avail ? &N->ARes.GenericRes : &N->CRes.GenericRes, G) : -1;
  }
  std::vector<kjob_t *> Jobs;
};

// -- state

TEST_F(KPBSNodeTest, StateTextsMapInTheirOrder)
{
  // Only these two jobs exist, one running and one idle. The name 99.server in the table therefore
  // stands for a job the scheduler does not know.
  Job("12.server", kjsRunning, 1);
  Job("13.server", kjsIdle, 1);
  // When several states are listed, precedence decides and not position: offline wins over down,
  // and reserve over free. Matching is case-sensitive, as "stale" gives knsNone and "Stale" gives
  // knsDrained. A job list raises a free node to active only if an entry has the slot/job form and
  // names a running job; "12.server" without a slot does not count, and a busy node stays busy.
  struct Row {
    const char *State; // null: no state attribute
    const char *Jobs;
    KNodeStateEnum Want;
  } Rows[] = {
    {"down,offline", nullptr, knsDrained},     {"state-unknown,down", nullptr, knsDown},
    {"free,reserve", nullptr, knsDrained},     {"job-exclusive,busy", nullptr, knsBusy},
    {"job-sharing", nullptr, knsActive},       {"free", nullptr, knsIdle},
    {"stale", nullptr, knsNone},               {"Stale", nullptr, knsDrained},
    {nullptr, nullptr, knsNone},               {"free", "0/12.server", knsActive},
    {"free", "0/13.server", knsIdle},          {"free", "0/99.server", knsIdle},
    {"free", "12.server", knsIdle},            {"busy", "0/12.server", knsBusy},
    {"free", "0/13.server, 1/12.server", knsActive},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(std::string(W.State ? W.State : "(none)") + " " + (W.Jobs ? W.Jobs : ""));
    StatusList L;
    // The row without a state still carries an np attribute, so it tests a node record that lacks
    // a state and not an empty record.
    batch_status *B = (W.State == nullptr) ? L.Add("n1", {{"np", nullptr, "2"}})
                      : (W.Jobs == nullptr)
                        ? L.Add("n1", {{"state", nullptr, W.State}})
                        : L.Add("n1", {{"state", nullptr, W.State}, {"jobs", nullptr, W.Jobs}});
    // Starting from knsLAST, a value no row expects, makes a call that leaves the output unset
    // fail even where knsNone is wanted.
    KNodeStateEnum S = knsLAST;
    char Name[KMAX_NAME] = "";
    ASSERT_EQ(SUCCESS, __KPBSNodeGetState(B, Name, &S, nullptr));
    EXPECT_EQ(W.Want, S);
    EXPECT_STREQ("n1", Name);
  }
  KNodeStateEnum S;
  EXPECT_EQ(FAILURE, __KPBSNodeGetState(nullptr, nullptr, &S, nullptr));
}

TEST_F(KPBSNodeTest, OperatingSystemAndDynamicNodeInformation)
{
  StatusList L;
  // The operating system sits inside a semicolon-separated value, between arch and mem, so the
  // parser must pick out the opsys item and stop at the next semicolon.
  batch_status *B = L.Add("n1", {{"state", nullptr, "free"},
                                 {"resources_available", "x", "arch=x86;opsys=rhel7;mem=2"},
                                 {"RequestID", nullptr, "req-4"},
                                 {"ttl", nullptr, "1700000100"}});
  KNodeStateEnum S;
  // The junk text shows that the buffer is overwritten and not appended to.
  char OS[64] = "junk";
  ASSERT_EQ(SUCCESS, __KPBSNodeGetState(B, nullptr, &S, OS));
  EXPECT_STREQ("rhel7", OS);
  char ID[64] = "junk";
  unsigned long TTL = 9;
  ASSERT_EQ(SUCCESS, __KPBSNodeGetDynamicNodeInfo(B, ID, &TTL));
  EXPECT_STREQ("req-4", ID);
  EXPECT_EQ(1700000100UL, TTL);
  // ID and TTL still hold the first node's values here. A node with neither attribute must reset
  // them to "" and 0, or a caller reusing its variables would carry one node's data over to the
  // next.
  StatusList Plain;
  ASSERT_EQ(SUCCESS, __KPBSNodeGetDynamicNodeInfo(Plain.Add("n2", {{"state", nullptr, "free"}}),
                                                  ID, &TTL));
  EXPECT_STREQ("", ID);
  EXPECT_EQ(0UL, TTL);
}

// -- the daemon's status list

TEST_F(KPBSNodeTest, StatusListItems)
{
  knode_t *N = Node("n1");
  // The status is a std::string because the parser takes a writable char pointer. Commas separate
  // items and semicolons separate the entries within varattr. An item without "=" and one with an
  // empty value must not make the call fail.
  std::string S = "physmem=8gb,availmem=10gb,totmem=12gb,opsys=?1234,loadave=0.50,"
                  "idletime=77,size=1000kb:4000kb,ncpus=6,varattr=noidlepurge=1;rack=7;gres:tape=2,"
                  "message=disk failing,noequals,empty=";
  ASSERT_EQ(SUCCESS, __KPBSIGetS3Status(N, S.data(), 0, R));
  // Sizes are stored in megabytes: 8gb is 8 * 1024 = 8192. Note that availmem and totmem fill the
  // available and configured swap, while physmem fills the configured memory.
  EXPECT_EQ(8192, N->CRes.Mem);
  EXPECT_EQ(10240, N->ARes.Swap);
  EXPECT_EQ(12288, N->CRes.Swap);
  EXPECT_EQ(0, N->ActiveOS); // "?" marks a value the daemon did not get
  EXPECT_DOUBLE_EQ(0.5, N->Load);
  EXPECT_EQ(77, N->KbdIdleTime);
  // The size item is available:configured. 4000kb / 1024 is 3.9 and becomes 3, but 1000kb, which
  // is less than one megabyte, is reported as 1 and not 0.
  EXPECT_EQ(1, N->ARes.Disk);
  EXPECT_EQ(3, N->CRes.Disk);
  EXPECT_EQ(6, N->CRes.Procs);
  // One varattr item can end up in two places: noidlepurge sets a node flag, while rack=7 becomes
  // an entry in the attribute list.
  EXPECT_TRUE(bmisset(&N->Flags, knfNoIdlePurge));
  auto It = N->AttrList.find("rack");
  ASSERT_NE(N->AttrList.end(), It);
  EXPECT_EQ("7", It->second);
}

TEST_F(KPBSNodeTest, UnameAndLoadValues)
{
  // A Linux uname is reduced to its first and third words, while the SunOS text is kept whole.
  // With a preset OS of 3, uname leaves the value alone but opsys replaces it; in mode 2 neither
  // changes it. A load with trailing characters, "1.5x", is rejected as a whole and not read as
  // 1.5.
  struct Row {
    const char *Status;
    int Mode;
    int PresetOS;
    const char *WantOS; // null: unchanged
    double WantLoad;
  } Rows[] = {
    {"uname=Linux node01 3.10.0-957 #1 SMP", 0, 0, "Linux-3.10.0-957", 0},
    {"uname=Linux node01 3.10.0-957 #1 SMP", 0, 3, nullptr, 0},
    {"uname=Linux node01 3.10.0-957 #1 SMP", 2, 0, nullptr, 0},
    {"uname=SunOS box 5.11", 0, 0, "SunOS box 5.11", 0},
    {"opsys=sles12", 0, 3, "sles12", 0},
    {"opsys=sles12", 2, 3, nullptr, 0},
    {"loadave=1.5x", 0, 0, nullptr, 0},
    {"loadave=2.25", 0, 0, nullptr, 2.25},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(std::string(W.Status) + " mode " + std::to_string(W.Mode));
    // Clearing the table gives each row a new n1, so an OS or load set by an earlier row cannot
    // satisfy a later one.
    KNodeTableReset();
    knode_t *N = Node("n1");
    N->ActiveOS = W.PresetOS;
    std::string S = W.Status;
    ASSERT_EQ(SUCCESS, __KPBSIGetS3Status(N, S.data(), W.Mode, R));
    if (W.WantOS == nullptr)
      EXPECT_EQ(W.PresetOS, N->ActiveOS);
    else
      EXPECT_EQ(KUMAGetIndex(keOpsys, W.WantOS, kVerify), N->ActiveOS);
    EXPECT_DOUBLE_EQ(W.WantLoad, N->Load);
  }
}

// -- NUMA and accelerators

TEST_F(KPBSNodeTest, NUMACountsAndAccelerators)
{
  knode_t *N = Node("n1");
  // The attrl fields are next, name, resource, value and op. The casts are needed because the PBS
  // structure holds plain char pointers.
  attrl Avail0{nullptr, const_cast<char *>("available_cores"), nullptr, const_cast<char *>("10"), 0};
  EXPECT_EQ(SUCCESS, KPBSNodeProcessNUMAResources(N, &Avail0));
  EXPECT_EQ(0, GRes(N, "core", true)); // nothing configured yet: ignored
  attrl Total{nullptr, const_cast<char *>("total_cores"), nullptr, const_cast<char *>("16"), 0};
  EXPECT_EQ(SUCCESS, KPBSNodeProcessNUMAResources(N, &Total));
  // The same available count that was ignored above is accepted once the total is known, so
  // callers have to process total_cores before available_cores.
  EXPECT_EQ(SUCCESS, KPBSNodeProcessNUMAResources(N, &Avail0));
  EXPECT_EQ(16, GRes(N, "core"));
  EXPECT_EQ(10, GRes(N, "core", true));
  const int Core = KUMAGetIndex(keGRes, "core", kVerify);
  EXPECT_TRUE(KGRes.GRes[Core]->IsNUMA);
  ASSERT_NE(nullptr, KSched.AResInfoAvail);
  ASSERT_NE(nullptr, KSched.AResInfoAvail[N->Index]);
  // Reporting an available count also marks this resource in the per-node AResInfoAvail table,
  // which is indexed by node and then by resource.
  EXPECT_EQ(1, KSched.AResInfoAvail[N->Index][Core]);
  // A total of zero is valid input: the call succeeds and the resource is registered with a count
  // of 0.
  attrl Zero{nullptr, const_cast<char *>("total_sockets"), nullptr, const_cast<char *>("0"), 0};
  EXPECT_EQ(SUCCESS, KPBSNodeProcessNUMAResources(N, &Zero));
  EXPECT_EQ(0, GRes(N, "socket"));
  // The total_ prefix alone is not enough; a kind the driver does not recognise is a failure.
  attrl Bad{nullptr, const_cast<char *>("total_dies"), nullptr, const_cast<char *>("2"), 0};
  EXPECT_EQ(FAILURE, KPBSNodeProcessNUMAResources(N, &Bad));

  EXPECT_EQ(SUCCESS, KPBSNodeUpdateAccelerator("GPUS", N, "2"));
  EXPECT_EQ(SUCCESS, KPBSNodeUpdateAccelerator("GPUS", N, "1"));
  EXPECT_EQ(2, GRes(N, "GPUS")); // never lowered
  // A negative count and one too large for a 32-bit int are both refused.
  EXPECT_EQ(FAILURE, KPBSNodeUpdateAccelerator("MICS", N, "-1"));
  EXPECT_EQ(FAILURE, KPBSNodeUpdateAccelerator("MICS", N, "99999999999999"));
}

TEST_F(KPBSNodeTest, GPUAndMICMetrics)
{
  KGMetricReset();
  // The metric limit must be set before KGMetricInitialize, like the generic resource limit in
  // SetUp.
  KSched.M[kxoxGMetric] = 64;
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  // The expected timestamp is in epoch seconds, so the zone is pinned to UTC; in another local
  // zone the same text could convert to a different number.
  setenv("TZ", "UTC", 1);
  tzset();
  knode_t *N = Node("n1");
  std::string G = "gpu[0]=gpu_temperature=45 C;gpu_utilization=12 %,gpu[1]=gpu_fan_speed=30 %,"
                  "gpu[x]=gpu_temperature=99,gpu[2=gpu_temperature=98";
  // The call fails before any load record is allocated, which is why XLoad must still be null.
  EXPECT_EQ(FAILURE, KPBSNodeUpdateGPUGMetrics(N, G.data())); // no GPUs configured
  EXPECT_EQ(nullptr, N->XLoad);
  ASSERT_EQ(SUCCESS, KPBSNodeUpdateAccelerator("GPUS", N, "2"));
  ASSERT_EQ(SUCCESS, KPBSNodeUpdateAccelerator("MICS", N, "1"));
  // The entry with index "x" is skipped without failing the call or losing the entries around it.
  // Units after the number, as in "45 C" or "12 %", are dropped.
  G = "gpu[0]=gpu_temperature=45 C;gpu_utilization=12 %,gpu[1]=gpu_fan_speed=30 %,"
      "gpu[x]=gpu_temperature=99,timestamp=Thu Aug 22 10:05:07 2013";
  ASSERT_EQ(SUCCESS, KPBSNodeUpdateGPUGMetrics(N, G.data()));
  std::string M = "mic[0]=mic_temp=52.5;mic_name=k1om";
  ASSERT_EQ(SUCCESS, KPBSNodeUpdateMICGMetrics(N, M.data()));
  ASSERT_NE(nullptr, N->XLoad);
  // GPU keys are shortened, so gpu_temperature of gpu[0] becomes gpu0_temp, while MIC keys keep
  // their full name behind the device prefix, giving mic0_mic_temp. The time 10:05:07 UTC on 22
  // August 2013 is 1377165907.
  struct Row {
    const char *Metric;
    double Want;
  } Rows[] = {{"gpu0_temp", 45}, {"gpu0_util", 12}, {"gpu1_fan", 30},
              {"gpu_timestamp", 1377165907}, {"mic0_mic_temp", 52.5}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Metric);
    const int I = KGMetricGetIndexByName(W.Metric, kVerify);
    ASSERT_GT(I, 0);
    ASSERT_NE(nullptr, N->XLoad->GMetric[I]);
    EXPECT_DOUBLE_EQ(W.Want, N->XLoad->GMetric[I]->IntervalLoad);
  }
  // The value "k1om" is not a number, so no metric is registered for it.
  EXPECT_LE(KGMetricGetIndexByName("mic0_mic_name", kVerify), 0);
  KGMetricReset();
}

// -- node load and update

TEST_F(KPBSNodeTest, JobListsCountDifferentlyInLoadAndUpdate)
{
  Job("1.s", kjsRunning, 2);
  Job("2.s", kjsRunning, 2);
  Job("3.s", kjsRunning, 2);
  Job("4.s", kjsIdle, 2);
  KPar[0].NAvailPolicy[krProc] = krapDedicated;
  StatusList L;
  // The separators are mixed on purpose: comma with space, comma alone and space alone must all
  // split the list into four jobs.
  batch_status *B = L.Add("n1", {{"state", nullptr, "free"},
                                 {"np", nullptr, "4"},
                                 {"jobs", nullptr, "0/1.s, 1/2.s,2/3.s 3/4.s"}});
  knode_t *N = Node("n1");
  N->State = knsIdle;
  ASSERT_EQ(SUCCESS, KPBSNodeLoad(N, B, knsIdle, FALSE, R));
  // Three running jobs of 2 processors give 6 and the idle one adds 2. The sum of 8 is not capped
  // at the 4 configured processors in a load.
  EXPECT_EQ(6 + 2, N->DRes.Procs); // the idle job counts in a load too
  EXPECT_EQ(4, N->TaskCount);
  EXPECT_EQ(knsBusy, N->State);
  // The load left the node busy, so the state is put back to idle to show that the update reaches
  // busy by itself.
  N->State = knsIdle;
  ASSERT_EQ(SUCCESS, KPBSNodeUpdate(N, B, knsIdle, FALSE, R));
  // The update starts over instead of adding to the load's totals: 3 running jobs * 2 = 6, cut to
  // 4, and the task count drops from 4 to 3.
  EXPECT_EQ(4, N->DRes.Procs); // capped at the configured processors
  EXPECT_EQ(3, N->TaskCount);  // the idle job is skipped
  EXPECT_EQ(knsBusy, N->State);
  EXPECT_EQ(knsBusy, N->EState);
}

TEST_F(KPBSNodeTest, ProcessorStateStepFollowsTheAvailabilityPolicy)
{
  // Under the dedicated policy the jobs decide: one 1-processor job on 4 processors is active,
  // four are busy. Under the utilised policy URes decides, and x.s names no existing job. The same
  // 150 makes the node busy in a load but only active in an update.
  struct Row {
    const char *Name;
    KResourceAvailabilityPolicyEnum Policy;
    KNodeStateEnum Start;
    const char *Jobs;
    int URes;
    bool Update;
    KNodeStateEnum Want;
  } Rows[] = {
    {"dedicated one job", krapDedicated, knsIdle, "0/1.s", 0, false, knsActive},
    {"dedicated full", krapDedicated, knsIdle, "0/1.s,1/2.s,2/3.s,3/5.s", 0, false, knsBusy},
    {"drained never changes", krapDedicated, knsDrained, "0/1.s", 0, false, knsDrained},
    {"down never changes", krapDedicated, knsDown, "0/1.s", 0, false, knsDown},
    {"utilised load", krapUtilized, knsIdle, "0/x.s", 150, false, knsBusy},
    {"utilised update", krapUtilized, knsIdle, "0/x.s", 150, true, knsActive},
  };
  Job("1.s", kjsRunning, 1);
  Job("2.s", kjsRunning, 1);
  Job("3.s", kjsRunning, 1);
  Job("5.s", kjsRunning, 1);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KPar[0].NAvailPolicy[krProc] = W.Policy;
    KNodeTableReset();
    StatusList L;
    batch_status *B = L.Add("n1", {{"np", nullptr, W.Update ? "2" : "4"},
                                   {"resources_available", "ncpus", W.Update ? "2" : nullptr},
                                   {"jobs", nullptr, W.Jobs}});
    knode_t *N = Node("n1");
    N->State = W.Start;
    // An update row starts with its 2 processors already configured, while a load row starts at 0
    // and has to take the 4 from np.
    N->CRes.Procs = W.Update ? 2 : 0;
    N->URes.Procs = W.URes;
    if (W.Update)
      ASSERT_EQ(SUCCESS, KPBSNodeUpdate(N, B, W.Start, FALSE, R));
    else
      ASSERT_EQ(SUCCESS, KPBSNodeLoad(N, B, W.Start, FALSE, R));
    EXPECT_EQ(W.Want, N->State);
  }
}

TEST_F(KPBSNodeTest, ProcessorsResourcesAndDefaults)
{
  KSched.M[kxoxGRes] = 32;
  // With a virtual processor resource set, np is multiplied and stored there: 4 * 2 = 8 vpc,
  // leaving the ordinary processor count at 0.
  R->VPGResIndex = KUMAGetIndex(keGRes, "vpc", kAdd);
  R->VPGResMultiplier = 2;
  StatusList L;
  // np_huge begins like np but must not be taken for it; read as a processor count, its 1 would
  // turn the expected 8 into 2.
  batch_status *B = L.Add("n1", {{"np", nullptr, "4"},
                                 {"resources_available", "bigmem", "True"},
                                 {"resources_available", "mem", "2gb"},
                                 {"resources_available", "slow", "False"},
                                 {"gmetric:temp", nullptr, "41"},
                                 {"varattr:site", nullptr, "east"},
                                 {"gres:tape", nullptr, "3"},
                                 {"requestid", nullptr, "r1"},
                                 {"np_huge", nullptr, "1"}});
  knode_t *N = Node("n1");
  N->State = knsIdle;
  ASSERT_EQ(SUCCESS, KPBSNodeLoad(N, B, knsIdle, FALSE, R));
  EXPECT_EQ(0, N->CRes.Procs);      // the virtual processors took the count
  EXPECT_EQ(8, GRes(N, "vpc"));
  EXPECT_EQ(3, GRes(N, "tape"));
  EXPECT_EQ(2048, N->CRes.Mem);
  EXPECT_LE(N->ARes.Mem, 2048);
  EXPECT_EQ(1, N->CRes.Disk);       // no disk reported
  EXPECT_EQ(1, N->ARes.Disk);
  EXPECT_GE(N->CRes.Swap, 10);
  // No operating system was reported, so the load falls back to the DEFAULT entry.
  EXPECT_EQ(KUMAGetIndex(keOpsys, "DEFAULT", kVerify), N->ActiveOS);
  EXPECT_EQ("r1", N->RequestID);
  EXPECT_NE(N->AttrList.end(), N->AttrList.find("site"));
  // An update without request id clears it; a load never does.
  StatusList U;
  batch_status *B2 = U.Add("n1", {{"np", nullptr, "4"}});
  bmset(&KSched.Flags, kschedfNoClassUpdate);
  ASSERT_EQ(SUCCESS, KPBSNodeUpdate(N, B2, knsIdle, FALSE, R));
  EXPECT_EQ("", N->RequestID);
  // With ignNP the count is left alone in both.
  bmset(&R->Flags, krmfIgnNP);
  // Turning the virtual processors off means np=4 would go to the ordinary count again, so the
  // preset 5 surviving both calls shows that the flag blocks it.
  R->VPGResIndex = 0;
  N->CRes.Procs = 5;
  ASSERT_EQ(SUCCESS, KPBSNodeUpdate(N, B2, knsIdle, FALSE, R));
  ASSERT_EQ(SUCCESS, KPBSNodeLoad(N, B2, knsIdle, FALSE, R));
  EXPECT_EQ(5, N->CRes.Procs);
  EXPECT_EQ(FAILURE, KPBSNodeLoad(nullptr, B2, knsIdle, FALSE, R));
  EXPECT_EQ(FAILURE, KPBSNodeUpdate(N, nullptr, knsIdle, FALSE, R));
}

// -- queues and classes

TEST_F(KPBSNodeTest, QueuesBecomeClassesAndMapToNodes)
{
  knode_t *N1 = Node("node1"), *N2 = Node("node2"), *N3 = Node("node3");
  // The nodes have to belong to R, since a queue without a host list, such as batch, is mapped to
  // the nodes of its resource manager.
  for (knode_t *N : {N1, N2, N3})
    N->RM = R;
  StatusList Q;
  Q.Add("route", {{"queue_type", nullptr, "Route"}});
  Q.Add("batch", {{"queue_type", nullptr, "Execution"}, {"started", nullptr, "False"}});
  Q.Add("gpu", {{"queue_type", nullptr, "Execution"}, {"hostlist", nullptr, "node1+node2"}});
  // From "4:ppn=8" the node count 4 becomes the job maximum's NC.
  Q.Add("wide", {{"resources_max", "nodes", "4:ppn=8"},
                 {"resources_max", "walltime", "0"},
                 {"Priority", nullptr, "70"},
                 {"acl_user_enable", nullptr, "True"},
                 {"acl_users", nullptr, "alice,bob"}});
  // The driver reads the queues straight from this list, so Q has to stay alive for both load
  // calls below.
  R->PBS.QData = Q.Head();
  ASSERT_EQ(SUCCESS, KPBSLoadQueueInfo(R, nullptr, 1, nullptr, nullptr));
  kclass_t *Route = nullptr, *Batch = nullptr, *GPU = nullptr, *Wide = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("route", &Route));
  ASSERT_EQ(SUCCESS, KClassFind("batch", &Batch));
  ASSERT_EQ(SUCCESS, KClassFind("gpu", &GPU));
  ASSERT_EQ(SUCCESS, KClassFind("wide", &Wide));
  EXPECT_TRUE(Route->IsPrivate);
  EXPECT_EQ(kqftRouting, Route->FType);
  EXPECT_EQ(TRUE, Batch->IsDisabled);
  for (knode_t *N : {N1, N2, N3}) {
    SCOPED_TRACE(N->Name);
    EXPECT_FALSE(bmisset(&N->Classes, Route->Index));
    EXPECT_TRUE(bmisset(&N->Classes, Batch->Index));
    // The host list separates names with "+", and node3 is not in it, so only the first two nodes
    // get this class.
    EXPECT_EQ(N != N3, bmisset(&N->Classes, GPU->Index));
  }
  EXPECT_EQ(70, Wide->F.CredPriority);
  ASSERT_NE(nullptr, Wide->L.JobMaximums[0]);
  EXPECT_EQ(4, Wide->L.JobMaximums[0]->Request.NC);
  EXPECT_EQ(0, Wide->L.JobMaximums[0]->WCLimit); // a walltime of 0 is ignored
  // One node alone: only node2 is touched.
  bmclear(&N1->Classes);
  bmclear(&N2->Classes);
  ASSERT_EQ(SUCCESS, KPBSLoadQueueInfo(R, N2, 1, nullptr, nullptr));
  EXPECT_FALSE(bmisset(&N1->Classes, GPU->Index));
  EXPECT_TRUE(bmisset(&N2->Classes, GPU->Index));
  R->PBS.QData = nullptr;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KPBSLoadQueueInfo(R, nullptr, 1, EMsg, nullptr));
  EXPECT_STREQ("no data available", EMsg);
}

TEST_F(KPBSNodeTest, ModificationTimeGatesTheFullReload)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("q", &C));
  // A reported time below 500, or none, skips the priority; 500 itself already counts as changed,
  // so the comparison includes equality.
  C->RMMTime = 500;
  struct Row {
    const char *Name;
    const char *MTime; // null: none reported
    long WantPrio;
  } Rows[] = {{"older", "400", 0}, {"none", nullptr, 0}, {"equal", "500", 9}, {"newer", "600", 9}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Both fields are reset for each row, otherwise the 9 or the disabled state from an earlier
    // row could hide a reload that did not happen.
    C->F.CredPriority = 0;
    C->IsDisabled = FALSE;
    StatusList Q;
    if (W.MTime != nullptr)
      Q.Add("q", {{"mtime", nullptr, W.MTime}, {"Priority", nullptr, "9"}, {"started", nullptr, "False"}});
    else
      Q.Add("q", {{"Priority", nullptr, "9"}, {"started", nullptr, "False"}});
    R->PBS.QData = Q.Head();
    ASSERT_EQ(SUCCESS, KPBSLoadQueueInfo(R, nullptr, 2, nullptr, nullptr));
    EXPECT_EQ(W.WantPrio, C->F.CredPriority);
    EXPECT_EQ(TRUE, C->IsDisabled); // the state applies either way
    // Q ends with this iteration, so the pointer to it is cleared first.
    R->PBS.QData = nullptr;
  }
  // A configured priority wins.
  bmset(&C->F.Flags, kffIsLocalPriority);
  C->F.CredPriority = 3;
  StatusList Q;
  Q.Add("q", {{"Priority", nullptr, "9"}});
  R->PBS.QData = Q.Head();
  ASSERT_EQ(SUCCESS, KPBSLoadQueueInfo(R, nullptr, 1, nullptr, nullptr));
  EXPECT_EQ(3, C->F.CredPriority);
}

TEST_F(KPBSNodeTest, LogicOrNeverAppliesTheUserList)
{
  StatusList Q;
  // With acl_logic_or set, a user is not strictly required to be on the list, so making alice a
  // required credential would be too strict. The class is still marked as enforcing its access
  // list.
  Q.Add("q", {{"acl_logic_or", nullptr, "True"},
              {"acl_user_enable", nullptr, "True"},
              {"acl_users", nullptr, "alice"}});
  R->PBS.QData = Q.Head();
  ASSERT_EQ(SUCCESS, KPBSLoadQueueInfo(R, nullptr, 1, nullptr, nullptr));
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("q", &C));
  EXPECT_EQ(TRUE, C->RMACLEnforce);
  // Either no job minimum was created, or it exists without a credential list; both mean the user
  // list was not applied.
  const kjob_t *JMin = C->L.JobMinimums[0];
  EXPECT_TRUE(JMin == nullptr || JMin->RequiredCredList == nullptr);
}

} // namespace
