/*
 * Runs KRsvConfigure with its node search, node selection, limit check and policy start replaced
 * by doubles, so that a test decides what placement answers and sees what was asked of it. A test
 * sets KRsvCfgTD, makes the call, then compares the returned code and message, the reservation,
 * the standing reservation's slot, the table KRsvHT and the node events. SetUp installs the
 * doubles and resets their shared record; TearDown takes them out again. The three fixtures match
 * three forms of the call: an instance of a standing reservation, a change to a reservation
 * already in the table, and a new reservation made from a template outside it.
 */
#include "KRsvConfigure.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KNL.h"
#include "KRsv.h"
#include "KRsvSelectNL.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the placement doubles answer and what they saw.
struct KRsvCfgTestDouble {
  std::vector<std::pair<knode_t *, int>> Nodes; // the list both doubles hand back
  long EStart = 0;                              // 0: the start asked for
  int EStartRc = SUCCESS;
  int SelectRc = SUCCESS;
  const char *FailMsg = "";
  int CheckRc = SUCCESS;
  const char *CheckMsg = "";
  int PolicyRc = SUCCESS;
  long PolicyStart = 0; // 0: the start asked for
  // seen
  int EStartCalls = 0, SelectCalls = 0, CheckCalls = 0;
  // Copy of the hard-policy cycle flag taken while the start search runs. The -1 stays if the
  // search was not called, which differs from both TRUE and FALSE.
  long HardPolicyInCall = -1;
  long SeenStart = 0;
  int SeenRTC = -1, SeenJobTC = -1;
  bool SeenForce = false, SeenBestEffort = false, SeenCoAlloc = false, SeenIgnState = false;
  std::string SeenHostList, SeenInUse, SeenPName;
  // Allocation counts as they stood on the record when the limits were checked, kept because the
  // check runs before the caller can look at anything.
  long SeenCheckAllocNC = -1, SeenCheckAllocPC = -1;
};

// Shared by the doubles and the tests. It is reset once per test, not per table row, so a loop
// must set again each answer or counter that differs between its rows.
KRsvCfgTestDouble KRsvCfgTD;

// Clears the target first, so that what the caller gets is exactly Nodes, with nothing left over
// from an earlier pass.
void KRsvCfgTestFill(knl_t *NL)
{
  KNLClear(NL);
  for (const auto &E : KRsvCfgTD.Nodes)
    KNLAdd(NL, E.first, E.second);
}

// Copies values out of the probe job during the call, so the tests need no access to the job
// afterwards. The first ToString argument of 0 gives bare names such as "n1,n2", without counts.
void KRsvCfgTestSeeJob(const kjob_t *J)
{
  KRsvCfgTD.SeenJobTC = J->Request.TC;
  KRsvCfgTD.SeenCoAlloc = (bmisset(&J->Flags, kjfCoAlloc) == TRUE);
  KRsvCfgTD.SeenIgnState = (bmisset(&J->Flags, kjfIgnState) == TRUE);
  J->ReqHList.ToString(0, ",", '\0', 1, KRsvCfgTD.SeenHostList);
}

// Stands in for the search for the earliest start. On failure it writes only the message and
// leaves the node list, the counts and the start untouched.
int KRsvCfgTestEStart(kjob_t *J, kpar_t **, int *NodeCount, int *TaskCount, knl_t *MNodeList,
                      long *EStartTime, long *, kbool_t, kbool_t, char *EMsg)
{
  KRsvCfgTD.EStartCalls++;
  KRsvCfgTD.HardPolicyInCall = KSched.InHardPolicySchedulingCycle.load();
  KRsvCfgTD.SeenStart = *EStartTime;
  KRsvCfgTestSeeJob(J);
  if (KRsvCfgTD.EStartRc == FAILURE) {
    KUStrCpy(EMsg, KRsvCfgTD.FailMsg, KMAX_LINE);
    return FAILURE;
  }
  KRsvCfgTestFill(&MNodeList[0]);
  *NodeCount = KNLCount(&MNodeList[0]);
  *TaskCount = KNLSumTC(&MNodeList[0]);
  // Without an override the start passed in is returned unchanged, which means the nodes are free
  // exactly when asked for.
  if (KRsvCfgTD.EStart != 0)
    *EStartTime = KRsvCfgTD.EStart;
  return SUCCESS;
}

// Stands in for node selection. The inputs are recorded before the failure branch, so a refused
// call can be inspected as well.
int KRsvCfgTestSelect(kjob_t *J, const char *, const char *RPName, const kbitmap_t *, int RTC,
                      knl_t &DstNL, int *NC, long StartTime, const knl_t *ReqNL,
                      const kbitmap_t *Mode, char *EMsg)
{
  KRsvCfgTD.SelectCalls++;
  KRsvCfgTD.SeenStart = StartTime;
  KRsvCfgTD.SeenRTC = RTC;
  // A null partition name becomes the text "(null)", because a std::string cannot be built from a
  // null pointer and an empty name must stay distinguishable.
  KRsvCfgTD.SeenPName = (RPName != nullptr) ? RPName : "(null)";
  KRsvCfgTD.SeenForce = (bmisset(Mode, kstForce) == TRUE);
  KRsvCfgTD.SeenBestEffort = (bmisset(Mode, kstBestEffort) == TRUE);
  // Cleared even when no required nodes are passed, or the list of an earlier call would still be
  // showing.
  KRsvCfgTD.SeenInUse.clear();
  if (ReqNL != nullptr)
    ReqNL->ToString(1, ",", '\0', 1, KRsvCfgTD.SeenInUse);
  KRsvCfgTestSeeJob(J);
  if (KRsvCfgTD.SelectRc == FAILURE) {
    KUStrCpy(EMsg, KRsvCfgTD.FailMsg, KMAX_LINE);
    return FAILURE;
  }
  KRsvCfgTestFill(&DstNL);
  if (NC != nullptr)
    *NC = KNLCount(&DstNL);
  return SUCCESS;
}

// The limit check receives the reservation as an untyped pointer. The cast holds as long as
// KRsvConfigure passes a krsv_t here.
int KRsvCfgTestCheck(void *O, KXMLOTypeEnum, KPolicyTypeEnum, const kpar_t *, const kbitmap_t *,
                     char *EMsg)
{
  KRsvCfgTD.CheckCalls++;
  const krsv_t *R = static_cast<const krsv_t *>(O);
  KRsvCfgTD.SeenCheckAllocNC = R->AllocNC;
  KRsvCfgTD.SeenCheckAllocPC = R->AllocPC;
  if (KRsvCfgTD.CheckRc == FAILURE)
    KUStrCpy(EMsg, KRsvCfgTD.CheckMsg, KMAX_LINE);
  return KRsvCfgTD.CheckRc;
}

int KRsvCfgTestPolicyStart(void *, KXMLOTypeEnum, const kpar_t *, KPolicyTypeEnum, long *Time,
                           char *EMsg)
{
  // The time is written before the return code is looked at, so one answer can carry both a later
  // start and a failure with its reason.
  if (KRsvCfgTD.PolicyStart != 0)
    *Time = KRsvCfgTD.PolicyStart;
  if (KRsvCfgTD.PolicyRc == FAILURE)
    KUStrCpy(EMsg, "user limit", KMAX_LINE);
  return KRsvCfgTD.PolicyRc;
}

// Base fixture for all three groups of tests. By itself it covers instances built from a standing
// reservation.
class KRsvConfigureTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSRFreeTable();
    KRsvCfgTD = KRsvCfgTestDouble{};
    // The initialiser is positional: start search, selection, limit check, policy start. The order
    // must follow the members of krsvconfigurecalls_t.
    const krsvconfigurecalls_t C = {KRsvCfgTestEStart, KRsvCfgTestSelect, KRsvCfgTestCheck,
                                    KRsvCfgTestPolicyStart};
    KRsvConfigureSetCalls(&C);
    // With one processor per task, each node has room for four tasks.
    N1 = Node("n1", 4);
    N2 = Node("n2", 4);
    N3 = Node("n3", 4);
  }
  void TearDown() override
  {
    KRsvConfigureSetCalls(nullptr);
    KSRFreeTable();
    KRsvTest::TearDown();
  }
  // An unending standing reservation whose one window is [now + 3600, now + 7200).
  static ksrsv_t *SR(const char *Name, int ReqTC)
  {
    ksrsv_t *S = nullptr;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a pointer.
    EXPECT_EQ(SUCCESS, KSRAdd(Name, &S));
    S->Period = kpInfinity;
    S->Depth = 1;
    S->StartTime = KTEST_NOW + 3600;
    S->EndTime = KTEST_NOW + 7200;
    S->ReqTC = ReqTC;
    // One processor per task makes task counts and processor counts the same number in the tests
    // that use this helper.
    S->DRes.Procs = 1;
    return S;
  }
  // Turns a failed lookup into nullptr, so a test can compare the result directly with the pointer
  // it expects.
  static krsv_t *Find(const char *Name)
  {
    krsv_t *R = nullptr;
    return (KRsvTableFind(Name, &R) == SUCCESS) ? R : nullptr;
  }
  // The first ToString argument of 1 adds the task count to each name, giving text such as
  // "n1:1,n2:1" that shows nodes, counts and order in one comparison.
  static std::string NL(const knl_t &L)
  {
    std::string S;
    L.ToString(1, ",", '\0', 1, S);
    return S;
  }
  knode_t *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;
};

// Exactly one of the two sources must be given; with none or both the call stops before any
// placement.
TEST_F(KRsvConfigureTest, NeitherOrBothOfStandingAndReservationIsAnInternalFailure)
{
  ksrsv_t *S = SR("both", 1);
  krsv_t *Other = Rsv("other");
  struct Row {
    const char *Name;
    ksrsv_t *SR;
    krsv_t *R;
  };
  const Row Rows[] = {{"neither", nullptr, nullptr}, {"both", S, Other}};
  // Nodes are on offer, so the failure cannot come from a lack of them.
  KRsvCfgTD.Nodes = {{N1, 1}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    char Msg[KMAX_LINE] = "stale";
    // A pointer that is not null going in shows that the call itself resets the output. The
    // "stale" message does the same for the text.
    krsv_t *Out = reinterpret_cast<krsv_t *>(0x1);
    EXPECT_EQ(FAILURE, KRsvConfigure(W.SR, W.R, 0, Msg, &Out, FALSE, FALSE));
    EXPECT_STREQ("internal failure", Msg);
    EXPECT_EQ(nullptr, Out);
    // The one entry is "other", made by the test itself, so the call added nothing to the table.
    EXPECT_EQ(1u, KRsvHT.size());
    EXPECT_EQ(nullptr, S->R[0]);
    EXPECT_EQ(0, KRsvCfgTD.SelectCalls + KRsvCfgTD.EStartCalls);
  }
}

// Follows one instance from the standing reservation to slot 0: name, window, nodes, inherited
// fields and node events.
TEST_F(KRsvConfigureTest, InstanceModeFillsTheSlotFromTheStandingReservation)
{
  ksrsv_t *S = SR("night", 2);
  S->Priority = 77;
  S->OwnerPreemptQT = 300;
  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  char Msg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE)) << Msg;
  EXPECT_STREQ("", Msg);
  krsv_t *R = S->R[0];
  ASSERT_NE(nullptr, R);
  // Only the "night." prefix is fixed here. The part after the dot is drawn for each new instance.
  EXPECT_EQ(0, strncmp(R->Name, "night.", 6)) << R->Name;
  EXPECT_EQ(R, Find(R->Name));
  EXPECT_EQ(S, R->SR);
  EXPECT_STREQ("night", R->RsvParent);
  EXPECT_STREQ("night", R->RsvGroup);
  EXPECT_EQ(KTEST_NOW + 3600, (long)R->StartTime);
  EXPECT_EQ(KTEST_NOW + 7200, (long)R->EndTime);
  EXPECT_EQ(KTEST_NOW + 3600, KRsvCfgTD.SeenStart) << "selection looks at the window's start";
  EXPECT_EQ(2, KRsvCfgTD.SeenRTC);
  EXPECT_TRUE(KRsvCfgTD.SeenBestEffort);
  EXPECT_FALSE(KRsvCfgTD.SeenForce);
  EXPECT_EQ("n1:1,n2:1", NL(R->NL));
  EXPECT_EQ(2, R->AllocTC);
  EXPECT_EQ(2, R->ReqTC);
  EXPECT_EQ(77, R->Priority);
  EXPECT_EQ(300, R->OwnerPreemptQT);
  EXPECT_EQ(krsubStandingReservation, R->SubType);
  EXPECT_EQ(TRUE, bmisset(&R->Flags, krfStanding));
  // Events are written as kind, seconds from now and tasks, so this is one task on n1 from 3600
  // until 7200.
  EXPECT_EQ("S:3600:1 E:7200:1", Events(N1, R));
}

// A second pass over a filled slot builds a new record, yet users of the reservation must still
// find the same name and the accumulated figures.
TEST_F(KRsvConfigureTest, ReplacingAnInstanceKeepsItsNameAndStatistics)
{
  ksrsv_t *S = SR("day", 2);
  // One task against the two wanted leaves the first instance incomplete, which is why the next
  // pass replaces it.
  KRsvCfgTD.Nodes = {{N1, 1}};
  ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
  krsv_t *Old = S->R[0];
  ASSERT_NE(nullptr, Old);
  const std::string Name = Old->Name;
  // Four different values, so that a copy into the wrong field would show.
  Old->CBPS = 11;
  Old->CRPS = 22;
  Old->TBPS = 33;
  Old->TRPS = 44;
  N1->State = knsBusy; // the instance runs a job on n1 now

  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE)) << Msg;
  krsv_t *R = S->R[0];
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(Name, R->Name);
  EXPECT_EQ(1u, KRsvHT.size()) << "the old instance is gone";
  EXPECT_EQ(11, R->CBPS);
  EXPECT_EQ(22, R->CRPS);
  EXPECT_EQ(33, R->TBPS);
  EXPECT_EQ(44, R->TRPS);
  EXPECT_EQ("n1:1", KRsvCfgTD.SeenInUse) << "nodes the old instance runs on are required";
  EXPECT_EQ("n1:1,n2:1", NL(R->NL));
  EXPECT_EQ("S:3600:1 E:7200:1", Events(N1, R));
}

// The offset sets the earliest start, counted from now. With a window of 3600 to 7200, an offset
// of 4200 moves the start to 4200, 3600 changes nothing, and 8000 lies beyond the end, so no
// window is left. An empty window counts as success.
TEST_F(KRsvConfigureTest, RollbackShortensOrDropsTheWindow)
{
  struct Row {
    const char *Name;
    unsigned long Offset;
    bool Placed;
    long WantStart, WantEnd; // relative to now
  };
  const Row Rows[] = {
      {"no rollback", 0, true, 3600, 7200},
      {"offset inside the window", 4200, true, 4200, 7200},
      {"offset equal to the distance to the start", 3600, true, 3600, 7200},
      {"offset past the window", 8000, false, 0, 0},
  };
  KRsvCfgTD.Nodes = {{N1, 1}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Each row uses the name "roll" again and needs an empty slot, so both tables are emptied
    // first.
    KSRFreeTable();
    KRsvFreeTable();
    ksrsv_t *S = SR("roll", 1);
    S->RollbackOffset = W.Offset;
    // The record lives on between rows, so the calls of earlier rows must not count towards this
    // one.
    KRsvCfgTD.SelectCalls = 0;
    const int Counter = KSched.RsvCounter;
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE)) << Msg;
    if (!W.Placed) {
      EXPECT_EQ(Counter, KSched.RsvCounter) << "no name is drawn for a slot left empty";
      EXPECT_EQ(nullptr, S->R[0]);
      EXPECT_TRUE(KRsvHT.empty());
      EXPECT_EQ(0, KRsvCfgTD.SelectCalls);
      continue;
    }
    ASSERT_NE(nullptr, S->R[0]);
    EXPECT_EQ(KTEST_NOW + W.WantStart, (long)S->R[0]->StartTime);
    EXPECT_EQ(KTEST_NOW + W.WantEnd, (long)S->R[0]->EndTime);
  }
}

// A host expression names the nodes outright, so selection is told to force them and a node being
// down does not exclude it.
TEST_F(KRsvConfigureTest, NodeListInstanceIsForcedAndIgnoresNodeState)
{
  // No task count is asked for, so it has to come from the named nodes: 4 + 4 = 8.
  ksrsv_t *S = SR("maint", 0);
  KUStrCpy(S->HostExp, "n1,n2", sizeof(S->HostExp));
  N2->State = N2->EState = knsDown;
  KRsvCfgTD.Nodes = {{N1, 4}, {N2, 4}};
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE)) << Msg;
  EXPECT_TRUE(KRsvCfgTD.SeenForce);
  EXPECT_TRUE(KRsvCfgTD.SeenIgnState);
  EXPECT_EQ(8, KRsvCfgTD.SeenJobTC) << "every task of both nodes, the down one included";
  EXPECT_EQ("n1,n2", KRsvCfgTD.SeenHostList);
  EXPECT_EQ(FALSE, KNLIsEmpty(&S->HostList)) << "the resolved list is kept for later passes";
  ASSERT_NE(nullptr, S->R[0]);
  EXPECT_EQ(TRUE, bmisset(&S->R[0]->Flags, krfIgnState));
}

// A failed rebuild does not keep the earlier instance. The slot, the table entry and the node
// events are all gone afterwards.
TEST_F(KRsvConfigureTest, NoResourcesPerTaskFailsAndDropsTheOldInstance)
{
  ksrsv_t *S = SR("empty", 1);
  KRsvCfgTD.Nodes = {{N1, 1}};
  ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
  ASSERT_NE(nullptr, S->R[0]);
  S->R[0]->AllocTC = 0; // incomplete, so the window is wanted again
  // The first call placed one processor per task; with the request emptied, the second has nothing
  // to match nodes against.
  S->DRes = kcres_t{};
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE));
  EXPECT_STREQ("cannot locate resource match", Msg);
  EXPECT_EQ(nullptr, S->R[0]);
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ("", Events(N1));
}

// In the first row selection would succeed, so the message can only come from the operating system
// check. In the second, the selection's own reason is appended after the dash, and 2 tasks of 1
// processor are reported as 2 procs.
TEST_F(KRsvConfigureTest, InstanceFailuresNameTheCause)
{
  struct Row {
    const char *Name;
    const char *OS;
    int SelectRc;
    const char *Want;
  };
  const Row Rows[] = {
      {"unknown operating system", "nosuchos", SUCCESS,
       "Cannot modify OS for reservation opsys to nosuchos: operating system doesn't exist\n"},
      {"selection refused", nullptr, FAILURE,
       "cannot select 2 procs in partition '[ALL]' for rsv - no idle nodes"},
  };
  KRsvCfgTD.Nodes = {{N1, 1}};
  KRsvCfgTD.FailMsg = "no idle nodes";
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Frees the name "opsys" for the next row. KRsvHT needs no emptying, as each row ends by
    // checking that no reservation was left in it.
    KSRFreeTable();
    ksrsv_t *S = SR("opsys", 2);
    if (W.OS != nullptr)
      KUStrDup(&S->OS, W.OS);
    KRsvCfgTD.SelectRc = W.SelectRc;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE));
    EXPECT_STREQ(W.Want, Msg);
    EXPECT_EQ(nullptr, S->R[0]);
    EXPECT_TRUE(KRsvHT.empty());
  }
}

// The special name is "ALL". An empty partition name does not make the job co-allocate, and it
// reaches selection as a null pointer, recorded as "(null)".
TEST_F(KRsvConfigureTest, PartitionNamedALLMakesTheProbeJobCoAllocate)
{
  struct Row {
    const char *PName;
    bool CoAlloc;
  };
  const Row Rows[] = {{"ALL", true}, {"base", false}, {"", false}};
  KRsvCfgTD.Nodes = {{N1, 1}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.PName);
    KSRFreeTable();
    KRsvFreeTable();
    ksrsv_t *S = SR("par", 1);
    KUStrCpy(S->PName, W.PName, sizeof(S->PName));
    ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    EXPECT_EQ(W.CoAlloc, KRsvCfgTD.SeenCoAlloc);
    EXPECT_EQ(W.PName[0] == '\0' ? std::string("(null)") : std::string(W.PName),
              KRsvCfgTD.SeenPName);
  }
}

// krfExcludeAll sends placement through the start search instead of selection. That search offers
// 2 + 2 + 2 tasks for 3 wanted, so n1 keeps 2, n2 is cut to 1 and n3 is dropped.
TEST_F(KRsvConfigureTest, ExclusiveInstanceTakesOnlyTheTasksItAsksFor)
{
  ksrsv_t *S = SR("excl", 3);
  bmset(&S->Flags, krfExcludeAll);
  KRsvCfgTD.Nodes = {{N1, 2}, {N2, 2}, {N3, 2}};
  // Starting from FALSE, a TRUE seen inside the double and a FALSE afterwards prove that the flag
  // is raised for the search and then put back.
  KSched.InHardPolicySchedulingCycle.store(FALSE);
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE)) << Msg;
  EXPECT_EQ(1, KRsvCfgTD.EStartCalls);
  EXPECT_EQ(0, KRsvCfgTD.SelectCalls);
  EXPECT_EQ(TRUE, KRsvCfgTD.HardPolicyInCall);
  EXPECT_EQ(FALSE, KSched.InHardPolicySchedulingCycle.load()) << "restored after the call";
  ASSERT_NE(nullptr, S->R[0]);
  EXPECT_EQ("n1:2,n2:1", NL(S->R[0]->NL));
  EXPECT_EQ("", Events(N3)) << "no node is reserved for no task";
  EXPECT_EQ(3, S->R[0]->AllocTC);
}

// Three ways an exclusive placement can fail: the search itself, a start 100 seconds after the
// window opens at 3600, and a shortfall. The first row leaves FailMsg empty, so its message ends
// without a reason.
TEST_F(KRsvConfigureTest, ExclusivePlacementFailures)
{
  struct Row {
    const char *Name;
    int Rc;
    long EStart; // relative to now; 0 = as asked
    bool ReqFull;
    const char *Want;
  };
  const Row Rows[] = {
      {"search fails without a reason", FAILURE, 0, false, "cannot select resources for reservation"},
      {"start found too late", SUCCESS, 3700, false,
       "resources unavailable at requested time for exclusive access"},
      {"fewer tasks than required in full", SUCCESS, 0, true,
       "resources unavailable for exclusive access"},
  };
  // Two tasks for the three wanted. The shortfall is the cause of failure only in the row that
  // sets krfReqFull.
  KRsvCfgTD.Nodes = {{N1, 2}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSRFreeTable();
    ksrsv_t *S = SR("exf", 3);
    bmset(&S->Flags, krfExcludeAll);
    if (W.ReqFull)
      bmset(&S->Flags, krfReqFull);
    KRsvCfgTD.EStartRc = W.Rc;
    KRsvCfgTD.EStart = (W.EStart != 0) ? KTEST_NOW + W.EStart : 0;
    // 7 is neither TRUE nor FALSE, so finding it again shows that the former value is restored,
    // also on failure, and not simply set to FALSE.
    KSched.InHardPolicySchedulingCycle.store(7);
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRsvConfigure(S, nullptr, 0, Msg, nullptr, FALSE, FALSE));
    EXPECT_STREQ(W.Want, Msg);
    EXPECT_EQ(7, KSched.InHardPolicySchedulingCycle.load());
    EXPECT_TRUE(KRsvHT.empty());
  }
}

// Covers the call without a standing reservation and with index -1, which changes the given
// reservation itself.
class KRsvConfigureModifyTest : public KRsvConfigureTest {
 protected:
  // r1 holds one task on n1 and wants two.
  krsv_t *Held()
  {
    krsv_t *R = nullptr;
    knl_t L;
    KNLAdd(&L, N1, 1);
    kbitmap_t F;
    char Msg[KMAX_LINE] = "";
    // The reservation goes through KRsvCreate, so it is in the table and has events on n1, as a
    // change in place requires.
    EXPECT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &F, &L,
                                  KTEST_NOW, KTEST_NOW + 3600, 0, 1, "r1", &R, nullptr, nullptr,
                                  Msg, TRUE))
        << Msg;
    if (R == nullptr)
      return nullptr;
    // Set after creation: two tasks wanted against one held gives the change something to add.
    R->DRes.Procs = 1;
    R->ReqTC = 2;
    KUStrDup(&R->Comment, "keep me");
    KUStrDup(&R->SystemID, "peer");
    KUStrDup(&R->SystemRID, "peer.7");
    KUStrDup(&R->SysJobTemplate, "tmpl");
    KUAddVarLL(&R->Variables, "colour", "blue");
    return R;
  }
};

// The list found replaces the held one in the same record, while text fields and variables set by
// others stay. The sixth argument of KRsvConfigure turns the limit check on.
TEST_F(KRsvConfigureModifyTest, GrowsTheNodeListInPlaceAndKeepsItsOwnFields)
{
  krsv_t *R = Held();
  ASSERT_NE(nullptr, R);
  // n1 is offered again although it is already held; its count must come out as 1 and not be added
  // up to 2.
  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  KSched.InHardPolicySchedulingCycle.store(FALSE);
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(nullptr, R, -1, Msg, nullptr, TRUE, FALSE)) << Msg;
  EXPECT_EQ(1u, KRsvHT.size()) << "no reservation is created";
  EXPECT_EQ(R, Find("r1"));
  EXPECT_EQ("n1:1,n2:1", NL(R->NL));
  EXPECT_EQ(2, R->AllocTC);
  // The added node is held for the whole span of the reservation, from now for 3600 seconds.
  EXPECT_EQ("S:0:1 E:3600:1", Events(N2, R));
  EXPECT_EQ(TRUE, KRsvCfgTD.HardPolicyInCall);
  EXPECT_EQ(FALSE, KSched.InHardPolicySchedulingCycle.load());
  EXPECT_STREQ("keep me", R->Comment);
  EXPECT_STREQ("peer", R->SystemID);
  EXPECT_STREQ("peer.7", R->SystemRID);
  EXPECT_STREQ("tmpl", R->SysJobTemplate);
  ASSERT_NE(nullptr, R->Variables);
  EXPECT_STREQ("colour", R->Variables->Name);
  EXPECT_EQ(1, KRsvCfgTD.CheckCalls) << "the limits apply when asked for";
  EXPECT_EQ(krsubNONE, R->SubType) << "a changed reservation does not become a standing one";
}

// The search answers with a start 60 seconds late, and the refusal has to come before any node or
// event is touched.
TEST_F(KRsvConfigureModifyTest, FailureLeavesTheNodesAlone)
{
  krsv_t *R = Held();
  ASSERT_NE(nullptr, R);
  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  KRsvCfgTD.EStart = KTEST_NOW + 60;
  char Msg[KMAX_LINE] = "";
  // The last argument enforces the host list, which limits the search to the nodes already held,
  // here n1.
  EXPECT_EQ(FAILURE, KRsvConfigure(nullptr, R, -1, Msg, nullptr, FALSE, TRUE));
  EXPECT_STREQ("resources unavailable at requested time for exclusive access", Msg);
  EXPECT_EQ("n1:1", NL(R->NL));
  EXPECT_EQ("", Events(N2));
  EXPECT_STREQ("keep me", R->Comment);
  EXPECT_EQ("n1", KRsvCfgTD.SeenHostList) << "an enforced host list is the current nodes";
}

// The new count replaces the old one: 1 becomes 2, not 1 + 2 = 3. The events on n1 must follow, or
// the node would still show one task.
TEST_F(KRsvConfigureModifyTest, AHeldNodeTakesItsNewCount)
{
  krsv_t *R = Held();
  ASSERT_NE(nullptr, R);
  KRsvCfgTD.Nodes = {{N1, 2}};
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(nullptr, R, -1, Msg, nullptr, FALSE, FALSE)) << Msg;
  EXPECT_EQ("n1:2", NL(R->NL));
  EXPECT_EQ(2, R->AllocTC);
  EXPECT_EQ("S:0:2 E:3600:2", Events(N1, R));
}

// Covers the call with index 0 and a reservation that is not in the table. It serves as a template
// for a new one and stays the property of the test.
class KRsvConfigureCreateTest : public KRsvConfigureTest {
 protected:
  void TearDown() override
  {
    // The destroy call with FALSE releases the template's contents but not its memory, so the
    // delete has to follow.
    if (Tmpl != nullptr)
      KRsvDestroy(&Tmpl, FALSE);
    delete TmplMem;
    KRsvConfigureTest::TearDown();
  }
  // A template outside the table, asking for 2 tasks of 1 processor from now on for an hour.
  krsv_t *Template()
  {
    TmplMem = new krsv_t;
    Tmpl = TmplMem;
    KUStrDup(&Tmpl->SpecName, "maint");
    Tmpl->StartTime = KTEST_NOW;
    Tmpl->EndTime = KTEST_NOW + 3600;
    Tmpl->ReqTC = 2;
    Tmpl->DRes.Procs = 1;
    KUStrDup(&Tmpl->Comment, "from the request");
    KUStrDup(&Tmpl->SystemRID, "grid.1");
    KUAddVarLL(&Tmpl->Variables, "site", "north");
    return Tmpl;
  }
  krsv_t *Tmpl = nullptr;
  // Second pointer to the same record, needed because KRsvDestroy sets Tmpl to nullptr.
  krsv_t *TmplMem = nullptr;
};

// The new record takes its name prefix from SpecName and takes over the template's strings. A
// moved field must be null in the template, or both records would release the same memory.
TEST_F(KRsvConfigureCreateTest, MakesANewReservationAndTakesOverTheTemplatesFields)
{
  krsv_t *T = Template();
  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  krsv_t *R = nullptr;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(nullptr, T, 0, Msg, &R, TRUE, FALSE)) << Msg;
  ASSERT_NE(nullptr, R);
  EXPECT_NE(T, R);
  EXPECT_EQ(0, strncmp(R->Name, "maint.", 6)) << R->Name;
  EXPECT_EQ(R, Find(R->Name));
  EXPECT_EQ("n1:1,n2:1", NL(R->NL));
  EXPECT_STREQ("maint", R->SpecName);
  EXPECT_EQ(krsubOther, R->SubType);
  EXPECT_STREQ("from the request", R->Comment);
  EXPECT_EQ(nullptr, T->Comment) << "moved, not copied";
  EXPECT_STREQ("grid.1", R->SystemRID);
  EXPECT_EQ(nullptr, T->SystemRID);
  ASSERT_NE(nullptr, R->Variables);
  EXPECT_STREQ("site", R->Variables->Name);
  EXPECT_EQ(1, KRsvCfgTD.CheckCalls);
  EXPECT_EQ(2, KRsvCfgTD.SeenCheckAllocPC);
}

// Both refusals happen before anything is created or moved. A later permitted start is refused
// even when the policy call returns SUCCESS: 1700000000 + 600 = 1700000600.
TEST_F(KRsvConfigureCreateTest, PolicyRefusalsCreateNothing)
{
  struct Row {
    const char *Name;
    int CheckRc;
    const char *CheckMsg;
    int PolicyRc;
    long PolicyStart; // relative to now; 0 = as asked
    const char *Want;
  };
  const Row Rows[] = {
      {"limit without a reason", FAILURE, "", SUCCESS, 0,
       "cannot create reservation - policy violation"},
      {"limit with its reason", FAILURE, "MAXPROC limit 1 reached", SUCCESS, 0,
       "MAXPROC limit 1 reached"},
      {"later start allowed", SUCCESS, "", SUCCESS, 600,
       "available start time (1700000600) > requested start time (1700000000)\n"},
      {"later start with a reason", SUCCESS, "", FAILURE, 600,
       "available start time (1700000600) > requested start time (1700000000) - user limit\n"},
  };
  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *T = Template();
    // All four answers are set in each row, since the values of the row before would otherwise
    // remain.
    KRsvCfgTD.CheckRc = W.CheckRc;
    KRsvCfgTD.CheckMsg = W.CheckMsg;
    KRsvCfgTD.PolicyRc = W.PolicyRc;
    KRsvCfgTD.PolicyStart = (W.PolicyStart != 0) ? KTEST_NOW + W.PolicyStart : 0;
    krsv_t *R = reinterpret_cast<krsv_t *>(0x1);
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRsvConfigure(nullptr, T, 0, Msg, &R, TRUE, FALSE));
    EXPECT_STREQ(W.Want, Msg);
    EXPECT_EQ(nullptr, R);
    EXPECT_TRUE(KRsvHT.empty());
    EXPECT_STREQ("from the request", T->Comment) << "a refused template keeps its fields";
    // The template is released inside the loop because each row makes a new one. Tmpl is then null
    // and TmplMem is cleared by hand, so TearDown releases nothing twice.
    KRsvDestroy(&Tmpl, FALSE);
    delete TmplMem;
    TmplMem = nullptr;
  }
}

// The check would refuse if it were consulted, so success together with a call count of 0 shows
// that FALSE as the sixth argument bypasses it.
TEST_F(KRsvConfigureCreateTest, AdministratorsSkipTheLimits)
{
  krsv_t *T = Template();
  KRsvCfgTD.Nodes = {{N1, 1}, {N2, 1}};
  KRsvCfgTD.CheckRc = FAILURE;
  krsv_t *R = nullptr;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(nullptr, T, 0, Msg, &R, FALSE, FALSE)) << Msg;
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(0, KRsvCfgTD.CheckCalls);
}

// Nodes stays empty in the doubles, so the result can only come from ReqNL. The limits then see 4
// + 2 = 6 processors on 2 nodes.
TEST_F(KRsvConfigureCreateTest, RequiredNodesAreTakenWithoutSelection)
{
  krsv_t *T = Template();
  T->ReqTC = 6; // more than n2's 4 tasks: both nodes are counted
  KNLAdd(&T->ReqNL, N2, 4);
  KNLAdd(&T->ReqNL, N3, 2);
  krsv_t *R = nullptr;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvConfigure(nullptr, T, 0, Msg, &R, TRUE, FALSE)) << Msg;
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(0, KRsvCfgTD.SelectCalls);
  EXPECT_EQ("n2:4,n3:2", NL(R->NL));
  EXPECT_EQ(6, KRsvCfgTD.SeenCheckAllocPC);
  EXPECT_EQ(2, KRsvCfgTD.SeenCheckAllocNC) << "the limits count nodes, not tasks";
}

} // namespace
