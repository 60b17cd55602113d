/*
 * Exercises joining two reservations, migrating one onto another's nodes, and placing a
 * reservation before a deadline. The fixture builds reservations that hold tasks on nodes and list
 * them, a test runs one operation, and the survivor's lists, counters and node events are then
 * read back. After a successful join or migration the second reservation has been freed, so it is
 * looked up by name and its old pointer is not read again. The deadline test swaps the real
 * placement for two functions that exchange answers and observations with the test through
 * variables at namespace scope.
 */
#include "KRsvJoin.h"

#include <cstring>
#include <string>

#include "KJobEnv.h"
#include "KNL.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvJoinTest : public KRsvTest {
 protected:
  void TearDown() override
  {
    // The installed placement is a local variable of the deadline test, already gone by now, so
    // the pointer must be cleared before another test can reach it.
    KRsvDeadlineSetPlacement(nullptr);
    KRsvTest::TearDown();
    KAListReset(); // the generic resources registered here
    KSched.GResCount = 0;
  }
  // Reservation Name holding TC tasks on N, PerTask processors and Mem MB per task.
  static krsv_t *Holding(const char *Name, knode_t *N, int TC, int PerTask, int Mem)
  {
    krsv_t *R = Rsv(Name, krtUser, KSched.Time, KSched.Time + 3600, PerTask);
    R->DRes.Mem = Mem;
    R->ReqTC = TC;
    // The hold on the node and the two list entries are separate steps; with only one of them the
    // lists and the node's events would disagree before the join starts.
    EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, N, TC, 0, TRUE));
    KNLAdd(&R->NL, N, TC);
    KNLAdd(&R->ReqNL, N, TC);
    return R;
  }
  static std::string NodesOf(const knl_t &NL)
  {
    std::string S;
    // A list can end before Size, at the first entry without a node, so both conditions are
    // needed.
    for (int I = 0; I < NL.Size && NL.Array[I].N != nullptr; I++)
      S += std::string(S.empty() ? "" : " ") + NL.Array[I].N->Name + ":" +
           std::to_string(NL.Array[I].TC);
    return S;
  }
};

TEST_F(KRsvJoinTest, WholeNodeReservationsShareTheirMemoryPerProcessor)
{
  knode_t *N1 = Node("n1", 16);
  knode_t *N2 = Node("n2", 16);
  krsv_t *R = Holding("r1", N1, 1, -1, 6400);
  krsv_t *CR = Holding("r2", N2, 1, -1, 3200);
  KUStrDup(&R->HostExp, "n1");
  // Filling the buffer first proves that a successful join empties it.
  char Msg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KRsvJoin(R, CR, Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(1, R->DRes.Procs);
  EXPECT_EQ(300, R->DRes.Mem); // (6400 + 3200) / 32
  EXPECT_EQ(32, R->AllocPC);
  // The counts stay at one task per node, although AllocPC has become 16 + 16 = 32.
  EXPECT_EQ("n1:1 n2:1", NodesOf(R->NL));
  EXPECT_EQ("n1:1 n2:1", NodesOf(R->ReqNL));
  EXPECT_EQ(2, R->AllocTC);
  EXPECT_EQ(2, R->ReqTC);
  EXPECT_EQ(2, R->AllocNC);
  EXPECT_EQ(2, R->ReqNC);
  EXPECT_STREQ("^n1$,^n2$", R->HostExp);
  EXPECT_NE("", Events(N2, R)); // R now holds the absorbed node
  // CR was ended, and its status check removed it (CR is freed).
  krsv_t *Gone = nullptr;
  EXPECT_EQ(FAILURE, KRsvFind("r2", &Gone));
  EXPECT_EQ(nullptr, Gone);
}

TEST_F(KRsvJoinTest, PerTaskProcessorsCountTasksTimesProcessors)
{
  knode_t *N1 = Node("n1", 16);
  krsv_t *R = Holding("r1", N1, 4, 2, 100);  // 8 processors, 400 MB
  krsv_t *CR = Holding("r2", N1, 2, 4, 300); // 8 processors, 600 MB, same node
  char Msg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KRsvJoin(R, CR, Msg));
  // 4 tasks x 2 processors plus 2 tasks x 4 processors gives 16.
  EXPECT_EQ(16, R->AllocPC);
  EXPECT_EQ(62, R->DRes.Mem); // 1000 / 16, integer division
  EXPECT_EQ(nullptr, R->HostExp); // neither had a host expression
  // Both reservations sat on n1, so the node counts once.
  EXPECT_EQ(1, R->AllocNC);
}

TEST_F(KRsvJoinTest, RefusalsLeaveBothReservationsAsTheyWere)
{
  knode_t *N1 = Node("n1", 16);
  knode_t *N2 = Node("n2", 16);
  const int Gpu = KUMAGetIndex(keGRes, "gpu", kAdd);
  KSched.GResCount = Gpu;
  krsv_t *G1 = Holding("g1", N1, 1, 0, 0);
  krsv_t *G2 = Holding("g2", N2, 1, 0, 0);
  G1->DRes.GenericRes.SetCount(Gpu, 2);
  G2->DRes.GenericRes.SetCount(Gpu, 2);
  krsv_t *E1 = Holding("e1", N1, 1, 0, 0); // nothing at all per task
  krsv_t *E2 = Holding("e2", N2, 1, 0, 0);
  struct Row {
    const char *Name;
    krsv_t *R, *CR;
    bool Buf;
    const char *Want;
  };
  const Row Rows[] = {
      {"same reservation", G1, G1, true, "cannot join reservations (invalid parameters)\n"},
      {"no second reservation", G1, nullptr, true,
       "cannot join reservations (invalid parameters)\n"},
      {"no buffer", G1, G2, false, nullptr},
      {"generic resources on different nodes", G1, G2, true,
       "cannot join reservations with generic resources on different nodes\n"},
      {"nothing to merge", E1, E2, true, ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(FAILURE, KRsvJoin(W.R, W.CR, W.Buf ? Msg : nullptr));
    if (W.Want != nullptr) {
      EXPECT_STREQ(W.Want, Msg);
    }
    // All four reservations are checked after each refusal, also those outside the row, because
    // the rows share them and a half-done join would spoil the rows that follow.
    for (krsv_t *X : {G1, G2, E1, E2}) {
      EXPECT_EQ(0, X->CancelIsPending);
      EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 3600), X->EndTime);
      EXPECT_EQ(1, KNLCount(&X->NL));
    }
    EXPECT_EQ(2, G1->DRes.GenericRes.GetIndexCount(Gpu));
    EXPECT_EQ(0, G1->DRes.Procs);
  }
}

TEST_F(KRsvJoinTest, GenericResourceJoinOnOneNodeKeepsTotals)
{
  knode_t *N1 = Node("n1", 16);
  const int Gpu = KUMAGetIndex(keGRes, "gpu", kAdd);
  KSched.GResCount = Gpu;
  krsv_t *R = Holding("g1", N1, 2, 0, 10);
  krsv_t *CR = Holding("g2", N1, 3, 0, 20);
  R->DRes.GenericRes.SetCount(Gpu, 1);
  CR->DRes.GenericRes.SetCount(Gpu, 2);
  char Msg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KRsvJoin(R, CR, Msg));
  EXPECT_EQ(8, R->DRes.GenericRes.GetIndexCount(Gpu)); // 1 x 2 + 2 x 3
  EXPECT_EQ(80, R->DRes.Mem);                          // 10 x 2 + 20 x 3
  // Generic resources are merged by totals: the five tasks become one task that carries the sums
  // checked above.
  EXPECT_EQ("n1:1", NodesOf(R->NL));
  EXPECT_EQ(1, R->ReqTC);
  EXPECT_EQ(1, R->ReqNC);
  EXPECT_EQ(0, R->AllocPC);
}

TEST_F(KRsvJoinTest, MigrationTakesTheOtherReservationsNodesAndResources)
{
  knode_t *N1 = Node("n1", 16);
  knode_t *N2 = Node("n2", 16);
  knode_t *N3 = Node("n3", 16);
  krsv_t *R = Holding("r1", N1, 1, 1, 10);
  krsv_t *CR = Holding("r2", N2, 2, 4, 500);
  KRsvAdjustNode(CR, N3, 3, 0, TRUE);
  // N3 goes into NL but not into CR's ReqNL, so finding it later in R's ReqNL shows that the
  // requested list follows the nodes held.
  KNLAdd(&CR->NL, N3, 3);
  KUStrDup(&CR->HostExp, "n2,n3");
  ASSERT_EQ(SUCCESS, KRsvMigrate(R, CR));
  EXPECT_EQ("n2:2 n3:3", NodesOf(R->NL));
  EXPECT_EQ("n2:2 n3:3", NodesOf(R->ReqNL));
  EXPECT_EQ("", Events(N1, R)); // the old node is released
  // The amounts per task are CR's own; unlike in a join, R's 1 processor and 10 MB are not added
  // in.
  EXPECT_EQ(4, R->DRes.Procs);
  EXPECT_EQ(500, R->DRes.Mem);
  EXPECT_EQ(5, R->AllocTC);
  EXPECT_EQ(5, R->ReqTC);
  EXPECT_EQ(2, R->AllocNC);
  EXPECT_STREQ("^n2$,^n3$", R->HostExp);
  // CR was ended, and its status check removed it (CR is freed).
  krsv_t *Gone = nullptr;
  EXPECT_EQ(FAILURE, KRsvFind("r2", &Gone));
  EXPECT_EQ(nullptr, Gone);
}

TEST_F(KRsvJoinTest, MigrationRefusesNullOrItself)
{
  knode_t *N1 = Node("n1", 16);
  krsv_t *R = Holding("r1", N1, 1, 1, 10);
  EXPECT_EQ(FAILURE, KRsvMigrate(nullptr, R));
  EXPECT_EQ(FAILURE, KRsvMigrate(R, nullptr));
  EXPECT_EQ(FAILURE, KRsvMigrate(R, R));
  EXPECT_EQ("n1:1", NodesOf(R->NL));
  EXPECT_EQ(0, R->CancelIsPending);
}

// -- deadline placement through a recording placement double

namespace {
long KRsvJoinTestFoundStart = 0; // the start the double reports; 0 = none found
int KRsvJoinTestCalls = 0;
bool KRsvJoinTestPALAll = false; // the job it saw may use every partition

int KRsvJoinTestToJob(krsv_t *, kjob_t *J)
{
  // A narrow partition access list, which the placement must clear.
  J->SpecPAL.clear();
  // With partition 2 alone set here, bit 1 can be present in KRsvJoinTestEStart only if the code
  // between the two calls widened the list.
  bmset(&J->SpecPAL, 2);
  return SUCCESS;
}

int KRsvJoinTestEStart(kjob_t *J, knl_t *, long *Start, char *EMsg)
{
  KRsvJoinTestCalls++;
  KRsvJoinTestPALAll = bmisset(&J->SpecPAL, 1) == TRUE && bmisset(&J->SpecPAL, 2) == TRUE;
  if (KRsvJoinTestFoundStart == 0) {
    // The text must reach the caller's buffer unchanged; the first row of the deadline test
    // compares it.
    KUStrCpy(EMsg, "no feasible range", KMAX_LINE);
    return FAILURE;
  }
  *Start = KRsvJoinTestFoundStart;
  return SUCCESS;
}
} // namespace

TEST_F(KRsvJoinTest, DeadlinePlacementTakesTheEarliestStartThatFits)
{
  // The refusal message prints the deadline as local time, so the zone is fixed to make the
  // expected text the same on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  krsv_t *R = Rsv("d1", krtUser, KTEST_NOW + 100, KTEST_NOW + 200);
  krsvdeadline_t P{KRsvJoinTestToJob, KRsvJoinTestEStart};
  KRsvDeadlineSetPlacement(&P);
  struct Row {
    const char *Name;
    long Found;
    long Deadline;
    int WantRC;
    const char *WantMsg;
    long WantStart, WantEnd;
  };
  const long S = KTEST_NOW + 600;
  // The duration is 3600, so a start at S ends at S + 3600: a deadline one second earlier refuses
  // it, an equal one accepts it. The accepting row must stay last, because it moves R's window and
  // the refusals expect the old one.
  const Row Rows[] = {
      {"no start found", 0, KTEST_NOW + 7200, FAILURE, "no feasible range", KTEST_NOW + 100,
       KTEST_NOW + 200},
      {"ends after the deadline", S, S + 3599, FAILURE,
       "rsv cannot be created before deadline 'Tue Nov 14 23:23:19' due to time constraints",
       KTEST_NOW + 100, KTEST_NOW + 200},
      {"ends exactly at the deadline", S, S + 3600, SUCCESS, "", S, S + 3600},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KRsvJoinTestFoundStart = W.Found;
    KRsvJoinTestCalls = 0;
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(W.WantRC, KRsvCreateDeadlineRsv(R, 3600, W.Deadline, Msg));
    EXPECT_STREQ(W.WantMsg, Msg);
    // One search per request: a start that ends too late is refused, not searched for again.
    EXPECT_EQ(1, KRsvJoinTestCalls);
    EXPECT_TRUE(KRsvJoinTestPALAll);
    EXPECT_EQ(static_cast<unsigned long>(W.WantStart), R->StartTime);
    EXPECT_EQ(static_cast<unsigned long>(W.WantEnd), R->EndTime);
  }
}
