/*
 * Checks KJobExtendStartWallTime, which lengthens a job's walltime at start to what its nodes can
 * hold, within the job's requested maximum and the class and partition limits. Two plain functions
 * stand in for the range search and the walltime change; SetUp installs them through
 * KJobExtendSetCalls. A test sets their results in the shared __XS record, builds a job with
 * RangeJob, makes the call, then reads back both the job and the arguments noted in __XS. Because
 * __XS and KPar outlive a single call, SetUp resets the first, and TearDown clears the limit
 * pointers set in the second.
 */
#include "KJobExtend.h"

#include <cstring>
#include <memory>
#include <string>

#include "KMB.h"
#include "KNL.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The range search and the walltime change as the extension tests steer them.
struct __KJobExtendStandIn {
  // With SUCCESS and a RangeEnd of 0 as defaults, a test that expects an extension has to set
  // RangeEnd first.
  int RangeRC = SUCCESS;
  long RangeEnd = 0;               // end of the range handed back, epoch seconds
  const char *RangeMsg = "";
  int RangeCalls = 0;
  const kpar_t *RangePar = nullptr;
  long RangeStart = 0;
  kbool_t FindMaxEnd = FALSE;
  int AdjustRC = SUCCESS;
  const char *AdjustMsg = "";
  int AdjustCalls = 0;
  long AdjustMin = 0, AdjustMax = 0;
  // Each flag starts at the opposite of what the extension test expects, so a passing check proves
  // the value came from the call and not from the default.
  kbool_t ModifyRM = FALSE, FailOnConflict = FALSE, IncrIncrease = TRUE;
};
static __KJobExtendStandIn __XS;

static int __KJobExtendTestGetRange(kjob_t *, kreq_t *, const knl_t *, kpar_t *P, long Start,
                                    kbool_t FindMaxEnd, krange_t *GRL, knl_t *, int *, kmap_t *,
                                    const kbitmap_t *, kbool_t, krange_t *, char *EMsg)
{
  __XS.RangeCalls++;
  __XS.RangePar = P;
  __XS.RangeStart = Start;
  __XS.FindMaxEnd = FindMaxEnd;
  // The first entry is zeroed even when the search is set to fail, so no range is handed back with
  // a failure.
  GRL[0] = krange_t{};
  if (__XS.RangeRC == SUCCESS) {
    GRL[0].STime = static_cast<unsigned long>(Start);
    GRL[0].ETime = static_cast<unsigned long>(__XS.RangeEnd);
    // A zeroed entry follows the single range, so nothing left in the caller's array can be read
    // as a second one.
    GRL[1] = krange_t{};
  }
  KUStrCpy(EMsg, __XS.RangeMsg, KMAX_LINE);
  return __XS.RangeRC;
}

static int __KJobExtendTestAdjust(kjob_t *J, long Min, long Max, kbool_t ModifyRM, kbool_t,
                                  kbool_t FailOnConflict, kbool_t IncrIncrease, char *EMsg)
{
  __XS.AdjustCalls++;
  __XS.AdjustMin = Min;
  __XS.AdjustMax = Max;
  __XS.ModifyRM = ModifyRM;
  __XS.FailOnConflict = FailOnConflict;
  __XS.IncrIncrease = IncrIncrease;
  KUStrCpy(EMsg, __XS.AdjustMsg, KMAX_LINE);
  // The limit changes only on success, which lets the refusal test expect the old 3600 afterwards.
  // SpecWCLimit is not touched here, so its expected values must come from the code under test.
  if (__XS.AdjustRC == SUCCESS)
    J->WCLimit = Max;
  return __XS.AdjustRC;
}

class KJobExtendTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    // Drops the results and recorded arguments of the previous test.
    __XS = __KJobExtendStandIn{};
    const kjobextendcalls_t Calls{__KJobExtendTestGetRange, __KJobExtendTestAdjust};
    KJobExtendSetCalls(&Calls);
    KSched.JobExtendStartWallTime = TRUE;
    N = Node("n1", 8, 1);
  }
  void TearDown() override
  {
    KJobExtendSetCalls(nullptr);
    // KPar is global while ParMaxJob belongs to the fixture, so the pointer would dangle once the
    // fixture is destroyed.
    KPar[1].L.JobMaximums[0] = nullptr;
    if (C != nullptr)
      C->L.JobMaximums[0] = nullptr;
    KRsvTest::TearDown();
  }

  // A job asking for 1 to 4 hours, scheduled with 1 hour, on n1.
  kjob_t *RangeJob(const char *Name)
  {
    kjob_t *J = Job(Name);
    // The minimum of the range is 3600 and the maximum is OrigWCLimit, 14400. WCLimit starts at
    // the minimum, which leaves room to grow.
    J->OrigMinWCLimit = J->MinWCLimit = 3600;
    J->OrigWCLimit = 14400;
    J->WCLimit = J->SpecWCLimit[0] = 3600;
    KNLAdd(&J->Req[0]->NodeList, N, 1);
    J->State = kjsStarting;
    return J;
  }
  // Gives the class of J a maximum-job walltime of Max seconds.
  void ClassMax(kjob_t *J, long Max)
  {
    // The class is made once and reused, so a later call changes the maximum for every job already
    // given this class.
    if (C == nullptr) {
      C = std::make_unique<kclass_t>();
      KUStrCpy(C->Name, "batch", sizeof(C->Name));
    }
    ClassMaxJob.SpecWCLimit[0] = Max;
    C->L.JobMaximums[0] = &ClassMaxJob;
    J->Credential.C = C.get();
  }

  knode_t *N = nullptr;
  std::unique_ptr<kclass_t> C;
  // Held by the fixture because JobMaximums stores bare pointers to them; they must stay alive
  // while a limit is in use.
  kjob_t ClassMaxJob, ParMaxJob;
};

TEST_F(KJobExtendTest, ExtendsToWhatTheNodesHoldInWholeMinutes)
{
  struct Row {
    const char *Name;
    long FreeFor;      // seconds the nodes stay free from now
    long ClassMax;     // 0 = none
    long ParMax;       // 0 = none
    bool IgnPolicies;
    long WallTime;     // WCLimit afterwards
  };
  // The free time is cut to whole minutes and then capped: 9059 seconds is 150 full minutes, so
  // 9000. With 20000 seconds free, the smallest of 14400, the class maximum and the partition
  // maximum wins, unless the job ignores policies; then only 14400 counts.
  const Row Rows[] = {
    {"free 2.5 hours gives 150 minutes", 9000, 0, 0, false, 9000},
    {"a part minute is dropped", 9059, 0, 0, false, 9000},
    {"the requested maximum caps it", 20000, 0, 0, false, 14400},
    {"a class maximum of 2 hours caps it", 20000, 7200, 0, false, 7200},
    {"a larger class maximum does not", 9000, 10800, 0, false, 9000},
    {"a partition maximum caps it", 20000, 0, 5400, false, 5400},
    {"the smaller of two maximums wins", 20000, 7200, 5400, false, 5400},
    {"a job ignoring policies is not capped", 20000, 7200, 5400, true, 14400},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = RangeJob(ktest::JobID(R.Name).c_str());
    if (R.ClassMax > 0)
      ClassMax(J, R.ClassMax);
    ParMaxJob.SpecWCLimit[0] = R.ParMax;
    // Set or cleared for each row, since a partition maximum would otherwise carry over into the
    // next one.
    KPar[1].L.JobMaximums[0] = (R.ParMax > 0) ? &ParMaxJob : nullptr;
    if (R.IgnPolicies)
      bmset(&J->Flags, kjfIgnPolicies);
    __XS.RangeEnd = KTEST_NOW + R.FreeFor;
    EXPECT_EQ(SUCCESS, KJobExtendStartWallTime(J));
    EXPECT_EQ(R.WallTime, J->WCLimit);
    EXPECT_EQ(R.WallTime, J->SpecWCLimit[0]);
    EXPECT_EQ(R.WallTime, J->SpecWCLimit[1]);
    // Success uses up the range: both minimums become 0.
    EXPECT_EQ(0UL, J->OrigMinWCLimit);
    EXPECT_EQ(0UL, J->MinWCLimit);
    EXPECT_TRUE(bmisset(&J->Flags, kjfExtendStartWallTime));
    EXPECT_TRUE(bmisset(&J->SpecFlags, kjfExtendStartWallTime));
    EXPECT_EQ(3600, __XS.AdjustMin) << "the walltime in force before";
    EXPECT_EQ(R.WallTime, __XS.AdjustMax);
  }
  EXPECT_EQ(&KPar[1], __XS.RangePar) << "the partition of the first node";
  EXPECT_EQ(KTEST_NOW, __XS.RangeStart);
  EXPECT_EQ(TRUE, __XS.FindMaxEnd);
  EXPECT_EQ(TRUE, __XS.ModifyRM);
  EXPECT_EQ(TRUE, __XS.FailOnConflict);
  EXPECT_EQ(FALSE, __XS.IncrIncrease);
}

TEST_F(KJobExtendTest, NothingToExtendLeavesTheJobAlone)
{
  struct Row {
    const char *Name;
    bool Switch;
    unsigned long OrigMin, Min;
    long FreeFor;
    bool NodeList;
  };
  // Free time must exceed the minimum, so exactly 3600 changes nothing. In the last row 59 seconds
  // does exceed the minimum of 30, but comes to 0 whole minutes.
  const Row Rows[] = {
    {"switch off", false, 3600, 3600, 9000, true},
    {"no walltime range", true, 0, 0, 9000, true},
    {"no node list", true, 3600, 3600, 9000, false},
    {"nodes free for less than the minimum", true, 3600, 3600, 1800, true},
    {"nodes free for exactly the minimum", true, 3600, 3600, 3600, true},
    {"less than a minute beyond nothing", true, 30, 30, 59, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.JobExtendStartWallTime = R.Switch ? TRUE : FALSE;
    kjob_t *J = RangeJob(ktest::JobID(R.Name).c_str());
    J->OrigMinWCLimit = R.OrigMin;
    J->MinWCLimit = R.Min;
    if (!R.NodeList)
      KNLClear(&J->Req[0]->NodeList);
    __XS.RangeEnd = KTEST_NOW + R.FreeFor;
    // Zeroed so that the count below belongs to this row alone.
    __XS.AdjustCalls = 0;
    EXPECT_EQ(SUCCESS, KJobExtendStartWallTime(J));
    EXPECT_EQ(3600, J->WCLimit);
    EXPECT_EQ(R.OrigMin, J->OrigMinWCLimit);
    EXPECT_EQ(R.Min, J->MinWCLimit);
    EXPECT_FALSE(bmisset(&J->Flags, kjfExtendStartWallTime));
    EXPECT_EQ(nullptr, J->MessageBuffer);
    EXPECT_EQ(0, __XS.AdjustCalls);
  }
  // Having nothing to extend is SUCCESS, whereas a null job is FAILURE.
  EXPECT_EQ(FAILURE, KJobExtendStartWallTime(nullptr));
}

TEST_F(KJobExtendTest, LessThanAMinuteIsLogged)
{
  kjob_t *J = RangeJob("job1");
  J->OrigMinWCLimit = J->MinWCLimit = 30;
  J->WCLimit = 30;
  __XS.RangeEnd = KTEST_NOW + 59;
  // Capture has to start before the call whose log lines are wanted.
  CaptureLog();
  EXPECT_EQ(SUCCESS, KJobExtendStartWallTime(J));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("job 'job1' walltime range adjustment less than 1 minute"))
      << Log;
  EXPECT_EQ(30, J->WCLimit);
  EXPECT_EQ(30UL, J->OrigMinWCLimit);
}

TEST_F(KJobExtendTest, MissingMaximumIsTakenFromTheRequestedWalltime)
{
  kjob_t *J = RangeJob("job1");
  // With no maximum recorded, SpecWCLimit[0] supplies it. The nodes are free for 20000 seconds, so
  // 7200 is the only bound, and it is also written back to OrigWCLimit.
  J->OrigWCLimit = 0;
  J->SpecWCLimit[0] = 7200;
  __XS.RangeEnd = KTEST_NOW + 20000;
  EXPECT_EQ(SUCCESS, KJobExtendStartWallTime(J));
  EXPECT_EQ(7200, J->WCLimit);
  EXPECT_EQ(7200UL, J->OrigWCLimit);
}

TEST_F(KJobExtendTest, ExtensionIsRecordedOnTheJob)
{
  kjob_t *J = RangeJob("job1");
  KUStrDup(&J->RMXString, "x=minwclimit:3600;nodeset:ONEOF");
  __XS.RangeEnd = KTEST_NOW + 9000;
  CaptureLog();
  ASSERT_EQ(SUCCESS, KJobExtendStartWallTime(J));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos,
            Log.find("job 'job1' in partition base adjust walltime from 3600 to 9000"))
      << Log;
  ASSERT_NE(nullptr, J->MessageBuffer);
  // The text quotes the old minimum of 3600, although a successful extension sets the job's
  // minimum to 0.
  EXPECT_STREQ("walltime range 3600-14400 adjusted to 9000 at job start", J->MessageBuffer->Data);
  EXPECT_STREQ("x=nodeset:ONEOF", J->RMXString);
}

TEST_F(KJobExtendTest, MinimumWalltimeItemsLeaveTheExtensionText)
{
  struct Row {
    const char *Name, *Before, *After;
  };
  // An item may use ':' or '=' and be set off by ';' or '?'. One separator goes with it: the
  // following one when more text comes after, as in "x=size:2;MINWCLIMIT:3600?GRES:fast", which
  // keeps its ';', or the preceding one when the item is last.
  const Row Rows[] = {
    {"lower-case item after x=", "x=minwclimit:3600;nodeset:ONEOF", "x=nodeset:ONEOF"},
    {"lower-case item last", "x=nodeset:ONEOF;minwclimit=3600", "x=nodeset:ONEOF"},
    {"upper-case item in a ? list", "x=MINWCLIMIT:3600?GRES:fast", "x=GRES:fast"},
    {"upper-case item after another", "x=size:2;MINWCLIMIT:3600?GRES:fast", "x=size:2;GRES:fast"},
    {"nothing to remove", "x=nodeset:ONEOF", "x=nodeset:ONEOF"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = RangeJob(ktest::JobID(R.Name).c_str());
    KUStrDup(&J->RMXString, R.Before);
    __XS.RangeEnd = KTEST_NOW + 9000;
    ASSERT_EQ(SUCCESS, KJobExtendStartWallTime(J));
    EXPECT_STREQ(R.After, J->RMXString);
  }
}

TEST_F(KJobExtendTest, RefusalsFailAndKeepTheRange)
{
  struct Row {
    const char *Name;
    int RangeRC, AdjustRC;
    const char *Line;
  };
  const Row Rows[] = {
    {"no availability range", FAILURE, SUCCESS,
     "job 'no-availability-range' unable to get resource range info - 'no feasible nodes'"},
    {"walltime change refused", SUCCESS, FAILURE,
     "job 'walltime-change-refused' adjust walltime failed - 'nodes busy'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = RangeJob(ktest::JobID(R.Name).c_str());
    __XS.RangeRC = R.RangeRC;
    // Both messages are set in every row, so the expected log line also shows that the text of the
    // step that failed was quoted.
    __XS.RangeMsg = "no feasible nodes";
    __XS.AdjustRC = R.AdjustRC;
    __XS.AdjustMsg = "nodes busy";
    // Leaves room for an extension to 9000, so the unchanged walltime is due to the refusal and
    // not to a lack of free time.
    __XS.RangeEnd = KTEST_NOW + 9000;
    CaptureLog();
    EXPECT_EQ(FAILURE, KJobExtendStartWallTime(J));
    std::string Log = LogText();
    EXPECT_NE(std::string::npos, Log.find(R.Line)) << Log;
    EXPECT_EQ(3600, J->WCLimit);
    EXPECT_EQ(3600UL, J->OrigMinWCLimit);
    EXPECT_EQ(3600UL, J->MinWCLimit);
    EXPECT_FALSE(bmisset(&J->Flags, kjfExtendStartWallTime));
    EXPECT_EQ(nullptr, J->MessageBuffer);
  }
}
