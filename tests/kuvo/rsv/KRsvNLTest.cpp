/*
 * Exercises the node lists of reservations: overlap tests, releasing and clearing, adding and
 * removing hosts, filling from requested nodes or a host expression, nodes that join later, and
 * changed task counts. The fixture replaces the earliest-start search with one that fails, and a
 * test that needs a growing reservation installs another that finds nodes. Most tests compare a
 * list as "name:tasks" text together with the reservation's counters and the events on the nodes,
 * since these three must agree. The large-list tests build the expected list by adding one node at
 * a time. The last test repeats creation, change and destruction, and requires the nodes to end up
 * as they began.
 */
#include "KRsvNL.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KACL.h"
#include "KClass.h"
#include "KUBitmap.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvConfigure.h"
#include "KURE.h"
#include "KUStr.h"
#include "KRsvTestModel.h"
#include "KUMem.h"
#include "kuvo-global.h"

// The earliest-start search of a growing reservation finds nothing.
static int KRsvNLTestNoStart(kjob_t *, kpar_t **, int *, int *, knl_t *, long *, long *, kbool_t,
                             kbool_t, char *EMsg)
{
  // TaskCountRefusals expects this text at the end of its message, so the two must change
  // together.
  KUStrCpy(EMsg, "no start in the test", KMAX_LINE);
  return FAILURE;
}

// The earliest-start search of a growing reservation finds n1 with two tasks, n2 with one.
static knode_t *KRsvNLTestFound[2];
static int KRsvNLTestTwoNodes(kjob_t *, kpar_t **, int *NC, int *TC, knl_t *MNodeList, long *,
                              long *, kbool_t, kbool_t, char *)
{
  // The list belongs to the caller and may hold entries, so it is emptied before the result goes
  // in. Only the first list is filled; the two counts returned, 2 nodes and 3 tasks, must match
  // it.
  KNLClear(&MNodeList[0]);
  KNLAdd(&MNodeList[0], KRsvNLTestFound[0], 2);
  KNLAdd(&MNodeList[0], KRsvNLTestFound[1], 1);
  *NC = 2;
  *TC = 3;
  return SUCCESS;
}

// Base for the node list tests; it makes sure that growing a reservation does not reach a real
// placement.
class KRsvNLTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    const krsvconfigurecalls_t C = {KRsvNLTestNoStart, nullptr, nullptr, nullptr};
    KRsvConfigureSetCalls(&C);
  }
  void TearDown() override
  {
    // The calls are global, so they are taken out again, including any that a test installed
    // itself.
    KRsvConfigureSetCalls(nullptr);
    KRsvTest::TearDown();
  }
  // R holds TC tasks on N, listed in its NL.
  static void Hold(krsv_t *R, knode_t *N, int TC = 1)
  {
    // A failed ASSERT_EQ leaves only this function, not the test, and it needs a void return type.
    // ReqNL is not filled; a test that needs it does so itself.
    ASSERT_EQ(SUCCESS, KRsvAdjustNode(R, N, TC, 0, TRUE));
    KNLAdd(&R->NL, N, TC);
  }
  static std::string List(const knl_t &NL)
  {
    // The result looks like "n1:2,n2:1", in list order, so comparing the text also checks the
    // order.
    std::string S;
    NL.ToString(1, ",", '\0', 1, S);
    return S;
  }
};

TEST_F(KRsvNLTest, OverlapOfTwoReservationsOnNodes)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4), *N3 = Node("n3", 4);
  // The windows of r1 and r2 share the time from 1800 to 3600, so the nodes alone decide the
  // results that follow.
  krsv_t *R1 = Rsv("r1", krtUser, KTEST_NOW, KTEST_NOW + 3600);
  krsv_t *R2 = Rsv("r2", krtUser, KTEST_NOW + 1800, KTEST_NOW + 7200);
  Hold(R2, N2);
  knl_t NL;
  for (knode_t *N : {N1, N2, N3})
    KNLAdd(&NL, N, 1);
  struct Row {
    const char *Name;
    kbool_t Partial;
    bool GiveFlag;
    kbool_t Want, WantFlag;
  };
  // R2 holds one of the three listed nodes. That is enough for a partial overlap and too little
  // when the whole list is required, in which case the flag is false as well.
  const Row Rows[] = {{"partial with flag", TRUE, true, TRUE, TRUE},
                      {"partial without flag", TRUE, false, TRUE, FALSE},
                      {"whole list required", FALSE, true, FALSE, FALSE}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The odd starting value shows whether the call wrote the flag at all.
    kbool_t Flag = 2;
    EXPECT_EQ(W.Want, KRsvHasOverlap(R1, R2, W.Partial, &NL, nullptr, W.GiveFlag ? &Flag : nullptr));
    if (W.GiveFlag) {
      EXPECT_EQ(W.WantFlag, Flag);
    }
  }
  EXPECT_EQ(TRUE, KRsvHasOverlap(R1, R2, FALSE, nullptr, N2, nullptr)) << "single node";
  EXPECT_EQ(FALSE, KRsvHasOverlap(R1, R2, FALSE, nullptr, N1, nullptr));
  // With n1 and n3 added R2 holds all three nodes, and the request for the whole list succeeds.
  Hold(R2, N1);
  Hold(R2, N3);
  EXPECT_EQ(TRUE, KRsvHasOverlap(R1, R2, FALSE, &NL, nullptr, nullptr)) << "every node";

  // R3 starts at the second R1 ends; such windows do not overlap, although R3 holds n2.
  krsv_t *R3 = Rsv("r3", krtUser, KTEST_NOW + 3600, KTEST_NOW + 7200);
  Hold(R3, N2);
  EXPECT_EQ(FALSE, KRsvHasOverlap(R1, R3, TRUE, &NL, N2, nullptr)) << "windows only touch";
  EXPECT_EQ(FALSE, KRsvHasOverlap(nullptr, R2, TRUE, &NL, nullptr, nullptr));
  knl_t Empty;
  // An empty list overlaps with nothing, even when a partial match would do.
  EXPECT_EQ(FALSE, KRsvHasOverlap(R1, R2, TRUE, &Empty, nullptr, nullptr));
}

TEST_F(KRsvNLTest, OverlapWithAnyJobOrMaintenanceReservation)
{
  knode_t *N1 = Node("n1", 4);
  krsv_t *R1 = Rsv("r1", krtUser, KTEST_NOW, KTEST_NOW + 3600);
  krsv_t *J = Rsv("j1", krtJob, KTEST_NOW + 100, KTEST_NOW + 200);
  // This window begins after R1 has ended at 3600, so at first the maintenance reservation cannot
  // be the cause of an overlap.
  krsv_t *M = Rsv("m1", krtUser, KTEST_NOW + 4000, KTEST_NOW + 5000);
  M->SubType = krsubHardwareMaintenance;
  Hold(J, N1);
  Hold(M, N1);
  // KRSV_ANY_JOB and KRSV_ANY_MAINT stand in place of a second reservation and ask about whatever
  // is held on the node.
  EXPECT_EQ(TRUE, KRsvHasOverlap(R1, KRSV_ANY_JOB, FALSE, nullptr, N1, nullptr));
  EXPECT_EQ(TRUE, KRsvHasOverlap(R1, KRSV_ANY_MAINT, FALSE, nullptr, N1, nullptr))
      << "a reservation without an ACL counts as maintenance";
  KACLSet(&J->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  EXPECT_EQ(FALSE, KRsvHasOverlap(R1, KRSV_ANY_MAINT, FALSE, nullptr, N1, nullptr))
      << "the maintenance lies after R1; the job reservation has an ACL now";
  // Starting at 3000 instead of 4000, the maintenance now reaches into R1's window.
  M->StartTime = KTEST_NOW + 3000;
  EXPECT_EQ(TRUE, KRsvHasOverlap(R1, KRSV_ANY_MAINT, FALSE, nullptr, N1, nullptr));
}

TEST_F(KRsvNLTest, DeallocateKeepsTheListAndZeroesCounters)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  krsv_t *R = Rsv("r1");
  Hold(R, N1, 2);
  Hold(R, N2, 1);
  // Without this check the empty results below could also mean that there had been no events to
  // release.
  ASSERT_NE("", Events(N1, R));
  EXPECT_EQ(SUCCESS, KRsvDeallocateResources(R, &R->NL));
  EXPECT_EQ("", Events(N1, R));
  EXPECT_EQ("", Events(N2, R));
  // The list survives with its task counts, so a caller can still see which nodes were held; only
  // the holds and the counters are gone.
  EXPECT_EQ("n1:2,n2:1", List(R->NL));
  EXPECT_EQ(0, R->AllocNC);
  EXPECT_EQ(0, R->AllocTC);
  EXPECT_EQ(0, R->AllocPC);
  EXPECT_EQ(FAILURE, KRsvDeallocateResources(nullptr, &R->NL));
}

TEST_F(KRsvNLTest, ClearDropsEveryNodeEvenOneItCannotRelease)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  krsv_t *R = Rsv("r1");
  Hold(R, N1, 2);
  KNLAdd(&R->NL, N2, 1); // listed, but no hold on the node
  KNLAdd(&R->ReqNL, N1, 2);
  KNLAdd(&R->ReqNL, N2, 1);
  CaptureLog(9);
  // A node that cannot be released does not make the call fail; it is logged and dropped from the
  // list like the other one.
  EXPECT_EQ(SUCCESS, KRsvClearNL(R));
  EXPECT_EQ(TRUE, KNLIsEmpty(&R->NL));
  EXPECT_EQ(TRUE, KNLIsEmpty(&R->ReqNL));
  EXPECT_EQ("", Events(N1, R));
  EXPECT_EQ(0, R->AllocTC);
  EXPECT_EQ(0, R->AllocPC);
  EXPECT_NE(std::string::npos, LogText().find("cannot remove node 'n2' from rsv r1"));
}

TEST_F(KRsvNLTest, ModifyNodeListKeepsAnEscapedHostExpression)
{
  Node("n1", 4);
  // The dot and the plus sign have a meaning in regular expressions, so this name matches only
  // itself once it is escaped.
  Node("a.b+c", 4);
  krsv_t *R = Rsv("r1");
  KUStrDup(&R->HostExp, "^n1$|^n9$");
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kAdd, "a.b+c", TRUE, Msg));
  EXPECT_STREQ("NOTE:  1 host added to rsv r1\n", Msg);
  // The existing expression uses anchors and "|", and the new name is added in the same style.
  EXPECT_STREQ("^n1$|^n9$|^a\\.b\\+c$", R->HostExp);
  EXPECT_EQ("a.b+c:1", List(R->NL));
  EXPECT_EQ("a.b+c:1", List(R->ReqNL));
  EXPECT_EQ(1, R->AllocNC);

  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kDecr, "a.b+c", TRUE, Msg));
  EXPECT_STREQ("NOTE:  1 host removed from rsv r1\n", Msg);
  // Removing the host also takes away its separator, which restores the expression exactly.
  EXPECT_STREQ("^n1$|^n9$", R->HostExp);
  EXPECT_EQ(TRUE, KNLIsEmpty(&R->NL));

  // The expression names n1, but the reservation does not hold it. The message reports an error
  // while the call still succeeds with 0 hosts, so callers have to read the message to notice.
  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kDecr, "n1", FALSE, Msg));
  EXPECT_STREQ("ERROR:  cannot locate node n1 in rsv r1\nNOTE:  0 hosts removed from rsv r1\n", Msg);
  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kAdd, "nomatch[", FALSE, Msg));
  EXPECT_STREQ("ERROR:  expression 'nomatch[' does not match any nodes\nNOTE:  0 hosts added to rsv r1\n",
               Msg);
  // Only adding and removing are supported; replacing the whole list is refused.
  EXPECT_EQ(FAILURE, KRsvModifyNodeList(R, kSet, "n1", FALSE, Msg));
  EXPECT_STREQ("ERROR:  operation on rsv r1 not supported\n", Msg);
}

TEST_F(KRsvNLTest, ModifyNodeListWithACommaListAndRecount)
{
  Node("n1", 4);
  Node("n2", 4);
  krsv_t *R = Rsv("r1");
  R->ReqTC = 9;
  KUStrDup(&R->HostExp, "n1");
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kAdd, "n2", TRUE, Msg));
  // An expression written as a plain comma list stays one: the name is added without anchors.
  EXPECT_STREQ("n1,n2", R->HostExp);
  // The 9 tasks asked for before are replaced by the single task now in the list.
  EXPECT_EQ(1, R->ReqTC) << "a requested count follows the list";
  EXPECT_EQ(0, R->ReqNC) << "an unset count stays unset";
  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kDecr, "n2", TRUE, Msg));
  EXPECT_STREQ("n1", R->HostExp);
}

// Lists that start with a node listed twice, for the large-list tests: entries 0 and 2 hold
// First, entry 1 Second, with the counts given.
static void KRsvNLTestTwice(knl_t *NL, knode_t *First, knode_t *Second, int TC0, int TC1, int TC2)
{
  const std::pair<knode_t *, int> E[] = {{First, TC0}, {Second, TC1}, {First, TC2}};
  // The entries are written by index because KNLAdd would merge the two entries of First into one.
  for (int I = 0; I < 3; I++) {
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(NL, I, E[I].first));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(NL, I, E[I].second));
  }
  // The list needs its end marked by hand, since setting entries by index does not go through the
  // adding functions.
  ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(NL, 3));
}

static void KRsvNLTestSameList(const knl_t &Want, const knl_t &Got)
{
  ASSERT_EQ(KNLCount(&Want), KNLCount(&Got));
  // The loop runs one past the count, so the entries that end the lists are compared too.
  for (int I = 0; I <= KNLCount(&Want); I++) {
    ASSERT_EQ(KNLReturnNodeAtIndex(&Want, I), KNLReturnNodeAtIndex(&Got, I)) << I;
    ASSERT_EQ(KNLGetTCAtIndex(&Want, I), KNLGetTCAtIndex(&Got, I)) << I;
  }
}

// Adding thousands of nodes (an "ALL" expression between names given again) to lists that
// already hold nodes, one of them twice, builds both lists as adding the nodes one at a time
// does: a node present keeps its count, a new node comes last with one task.
TEST_F(KRsvNLTest, ModifyNodeListAddsALargeExpressionAsOneAtATimeAdds)
{
  // The limit is raised first, so that the 2500 nodes created below fit.
  KSched.M[kxoNode] = 4096;
  KNodeTableReset();
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 2500; I++)
    Nodes.push_back(Node(("m" + std::to_string(I)).c_str(), 4));
  krsv_t *R = Rsv("r1");
  // NL starts as m10:1, m20:2, m10:3 and ReqNL as m30:4, m10:5, m30:6, so the two lists must be
  // handled separately.
  KRsvNLTestTwice(&R->NL, Nodes[10], Nodes[20], 1, 2, 3);
  KRsvNLTestTwice(&R->ReqNL, Nodes[30], Nodes[10], 4, 5, 6);
  knl_t WantNL, WantReq;
  // The copies are taken before the call and then extended below to form the expected lists.
  WantNL.Copy(R->NL);
  WantReq.Copy(R->ReqNL);
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRsvModifyNodeList(R, kAdd, "m7 ALL,m7,m2499", FALSE, Msg));
  // The message counts names, not new entries: m7, the 2500 nodes of ALL, then m7 and m2499 again
  // make 2503.
  EXPECT_STREQ("NOTE:  2503 hosts added to rsv r1\n", Msg);

  // This repeats the order of the expression: m7 comes first, then the nodes as the table walk
  // hands them out, then the two names given again.
  std::vector<knode_t *> Order = {Nodes[7]};
  node_iter Iter;
  knode_t *N = nullptr;
  while (Iter.get_next(&N) == SUCCESS)
    Order.push_back(N);
  Order.push_back(Nodes[7]);
  Order.push_back(Nodes[2499]);
  for (knode_t *A : Order) {
    KNLAddNode(&WantNL, A, 1, false, nullptr);
    KNLAddNode(&WantReq, A, 1, false, nullptr);
  }
  KRsvNLTestSameList(WantNL, R->NL);
  KRsvNLTestSameList(WantReq, R->ReqNL);
  // That is 2500 nodes plus the second entry of m10, which was there from the start and is not
  // merged.
  EXPECT_EQ(2501, KNLCount(&R->NL)) << "each node once, and the entry held twice";
  // The entries already present keep 1 + 2 + 3 tasks. Of the 2500 nodes only m10 and m20 were
  // listed, so 2498 new ones bring one task each: m7 and 2497 others.
  EXPECT_EQ(1 + 2 + 3 + 1 + 2497, KNLSumTC(&R->NL)) << "counts of nodes present are kept";
  EXPECT_EQ(R->AllocNC, KNLCount(&R->NL));
}

// Populating from a requested list of thousands of entries, a node named twice in it, gives
// the node once with the counts of both entries, as adding them one at a time does.
TEST_F(KRsvNLTest, PopulateFromALargeRequestedListAsOneAtATimeAdds)
{
  KSched.M[kxoNode] = 4096;
  KNodeTableReset();
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 3000; I++)
    Nodes.push_back(Node(("p" + std::to_string(I)).c_str(), 4));
  krsv_t *R = Rsv("r1");
  KUStrDup(&R->HostExp, "ALL");
  std::vector<std::pair<knode_t *, int>> Req;
  // 1013 shares no factor with 3000, so the formula reaches each node once but in a scattered
  // order; the task counts run through 1, 2 and 3.
  for (int I = 0; I < 3000; I++)
    Req.emplace_back(Nodes[static_cast<size_t>((I * 1013) % 3000)], 1 + I % 3);
  Req.emplace_back(Nodes[5], 2); // named again: counted on its first entry
  int At = 0;
  for (const auto &[RN, TC] : Req) {
    // Setting by index keeps the second entry of node 5 separate, which KNLAdd would not.
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&R->ReqNL, At, RN));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&R->ReqNL, At++, TC));
  }
  ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&R->ReqNL, At));
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(R));

  knl_t Want;
  // KNLAdd puts a repeated node's tasks on its first entry, which is the behaviour the filled list
  // must show.
  for (const auto &[RN, TC] : Req)
    KNLAdd(&Want, RN, TC);
  KRsvNLTestSameList(Want, R->NL);
  EXPECT_EQ(3000, KNLCount(&R->NL));
  int Index = -1;
  ASSERT_EQ(SUCCESS, KNLFind(&R->NL, Nodes[5], &Index));
  int FirstTC = 0;
  // Node 5 comes up at I = 385, since 385 x 1013 = 390005 leaves 5 when divided by 3000. Its first
  // count is 1 + 385 % 3 = 2, and the repeated entry brings it to 4.
  for (int I = 0; I < 3000; I++)
    if ((I * 1013) % 3000 == 5)
      FirstTC = 1 + I % 3;
  EXPECT_EQ(FirstTC + 2, KNLGetTCAtIndex(&R->NL, Index));
  EXPECT_EQ(R->AllocTC, KNLSumTC(&R->NL));
}

// Needs no fixture, as the function only works on text.
TEST(KRsvAppendAnchoredName, EscapesRegularExpressionCharacters)
{
  struct Row {
    const char *In, *Want;
  };
  // In these literals each doubled backslash is a single one in the text: a.b becomes ^a\.b$. The
  // last row covers brackets, braces and the backslash itself.
  const Row Rows[] = {{"n1", "^n1$"},
                      {"a.b", "^a\\.b$"},
                      {"x*(y)|z", "^x\\*\\(y\\)\\|z$"},
                      {"[0]^$+?{}\\", "^\\[0\\]\\^\\$\\+\\?\\{\\}\\\\$"}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.In);
    // The text already there must survive, because the function appends and does not replace.
    std::string Out = "pre";
    KRsvAppendAnchoredName(W.In, Out);
    EXPECT_EQ(std::string("pre") + W.Want, Out);
  }
}

TEST_F(KRsvNLTest, ResourceTotalsAndNodeListTasks)
{
  krsv_t *R = Rsv("r1");
  R->AllocPC = 12;
  R->DRes.Mem = 100;
  R->DRes.Disk = 10;
  R->ReqTC = 3;
  R->AllocTC = 5;
  kcres_t Sum;
  ASSERT_EQ(SUCCESS, KRsvSumResources(R, &Sum));
  // Processors come from AllocPC as they are, while memory and disk are multiplied by the tasks
  // allocated, not by those requested: 100 x 5 = 500 and 10 x 5 = 50.
  EXPECT_EQ(12, Sum.Procs);
  EXPECT_EQ(500, Sum.Mem);
  EXPECT_EQ(50, Sum.Disk);

  knl_t NL;
  KNLAdd(&NL, Node("n1", 4), 3);
  KNLAdd(&NL, Node("n2", 4), 2);
  struct Row {
    const char *Name;
    KResourceTypeEnum Type;
    KDataFormatEnum Format;
    int RC, Want;
  };
  // The value is added to, not replaced: 10 + 3 + 2 = 15. A type or format that is not handled
  // leaves the 10 alone but still succeeds; only a missing type or format fails.
  const Row Rows[] = {{"processors", krProc, kdfInt, SUCCESS, 15},
                      {"memory ignored", krMem, kdfInt, SUCCESS, 10},
                      {"long ignored", krProc, kdfLong, SUCCESS, 10},
                      {"no type", krNONE, kdfInt, FAILURE, 10},
                      {"no format", krProc, kdfNONE, FAILURE, 10}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    int V = 10;
    EXPECT_EQ(W.RC, KNLGetAttr(&NL, W.Type, &V, W.Format));
    EXPECT_EQ(W.Want, V);
  }
}

TEST_F(KRsvNLTest, DumpLogsEachNodeListAboveLevelSeven)
{
  knode_t *N1 = Node("n1", 4);
  krsv_t *R = Rsv("r1");
  Hold(R, N1, 2);
  // This one holds no nodes and must still get its own line, with an empty list.
  Rsv("r2");
  CaptureLog(7);
  // A null argument stands for all reservations, so r1 and r2 both appear at level 8.
  KRsvDumpNL(nullptr);
  EXPECT_EQ(std::string::npos, LogText().find("dumping rsv nodelist"));
  CaptureLog(8);
  KRsvDumpNL(nullptr);
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("dumping rsv nodelist")) << Log;
  EXPECT_NE(std::string::npos, Log.find("rsv 'r1' NL-> 'n1'")) << Log;
  EXPECT_NE(std::string::npos, Log.find("rsv 'r2' NL-> ''")) << Log;
}

// Adds classes and host expressions to the node list tests.
class KRsvNLJoinTest : public KRsvNLTest {
 protected:
  void TearDown() override
  {
    // Classes live in a global table, so those a test adds must not reach the next one.
    KClassTableReset();
    KRsvNLTest::TearDown();
  }
  // A reservation over "ALL" of partition 1 whose tasks take one processor each.
  krsv_t *AllRsv(const char *Name, KRsvTypeEnum Type = krtUser)
  {
    krsv_t *R = Rsv(Name, Type);
    KUStrDup(&R->HostExp, "ALL");
    // Without this mark a new node does not join the reservation, as the "unspecified" case
    // further down shows.
    R->HostExpIsSpecified = TRUE;
    // Restricts "ALL" to partition 1, so a node of another partition stays out.
    R->PtIndex = 1;
    return R;
  }
};

TEST_F(KRsvNLJoinTest, PopulateFromTheHostExpression)
{
  Node("n1", 4);
  Node("n2", 4);
  Node("n3", 4, 2);
  krsv_t *R = AllRsv("r1");
  // n1 gives its 4 processors as 4 tasks, so n2 has to give only 1 of its own to reach 5.
  R->ReqTC = 5;
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(R));
  EXPECT_EQ("n1:4,n2:1", List(R->NL)) << "partition 1 only, cut to the requested tasks";
  EXPECT_EQ(2, R->AllocNC);
  EXPECT_EQ(5, R->AllocTC);
  EXPECT_EQ(5, R->AllocPC);

  // A job reservation is refused even with a valid expression, and its list stays empty.
  krsv_t *J = AllRsv("j1", krtJob);
  EXPECT_EQ(FAILURE, KRsvPopulateNL(J));
  EXPECT_EQ(TRUE, KNLIsEmpty(&J->NL));
  krsv_t *NoExp = Rsv("r2");
  EXPECT_EQ(FAILURE, KRsvPopulateNL(NoExp));
}

TEST_F(KRsvNLJoinTest, PopulateFromRequestedNodesOrRefuseABadExpression)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  krsv_t *R = AllRsv("r1");
  // The requested nodes take precedence over "ALL": their order and their counts of 2 and 3 are
  // kept, where the expression would give 4 tasks each.
  KNLAdd(&R->ReqNL, N2, 2);
  KNLAdd(&R->ReqNL, N1, 3);
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(R));
  EXPECT_EQ("n2:2,n1:3", List(R->NL));
  EXPECT_EQ(5, R->AllocTC);

  krsv_t *Bad = Rsv("r2");
  KUStrDup(&Bad->HostExp, "nosuchnode[0-9]+");
  CaptureLog(9);
  // An expression that matches no node fails and leaves the list empty; the log names the
  // expression.
  EXPECT_EQ(FAILURE, KRsvPopulateNL(Bad));
  EXPECT_NE(std::string::npos, LogText().find("Invalid class host expression received (nosuchnode[0-9]+)"))
      << LogText();
  EXPECT_EQ(TRUE, KNLIsEmpty(&Bad->NL));
}

// A pattern host expression is compiled once for the whole node table, not once per node, and
// names the same nodes on every pass.
TEST_F(KRsvNLJoinTest, PatternHostExpressionIsCompiledOncePerTable)
{
  char Name[16];
  for (int I = 1; I <= 40; I++) {
    snprintf(Name, sizeof(Name), "n%02d", I);
    Node(Name, 1);
  }
  // Starts the count of compilations from zero, since earlier tests may have compiled patterns.
  KUREReset();
  krsv_t *R = AllRsv("r1");
  KUFree(&R->HostExp);
  // The part after "x:" matches names ending in 1 or 3, which gives eight of the forty nodes. The
  // second item is a plain name and finds n40 although its case differs.
  KUStrDup(&R->HostExp, "x:^n[0-9]*[13]$,N40");
  const char *Want = "n01:1,n03:1,n11:1,n13:1,n21:1,n23:1,n31:1,n33:1,n40:1";
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(R));
  EXPECT_EQ(Want, List(R->NL));
  EXPECT_EQ(1, KURECompileCount()) << "the pattern was compiled for each node";
  KRsvClearNL(R);
  R->AllocNC = 0;
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(R));
  EXPECT_EQ(Want, List(R->NL));
  // The second pass leaves the count at one, so the compiled pattern is kept between calls as
  // well.
  EXPECT_EQ(1, KURECompileCount());
  KUREReset();
}

TEST_F(KRsvNLJoinTest, PopulateFromAClassExpression)
{
  kclass_t *Batch = nullptr, *Debug = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
  ASSERT_EQ(SUCCESS, KClassAdd("debug", &Debug));
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4), *N3 = Node("n3", 4);
  // Membership is a bit on the node, at the index of the class; the expression "class:batch"
  // selects by that bit.
  bmset(&N1->Classes, Batch->Index);
  bmset(&N2->Classes, Debug->Index);
  bmset(&N3->Classes, Batch->Index);
  krsv_t *R = Rsv("r1");
  KUStrDup(&R->HostExp, "class:batch");
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(R));
  EXPECT_EQ("n1:4,n3:4", List(R->NL));

  krsv_t *Two = Rsv("r2");
  // Several classes may follow the prefix, and a node in any one of them is taken.
  KUStrDup(&Two->HostExp, "class:debug,batch");
  ASSERT_EQ(SUCCESS, KRsvPopulateNL(Two));
  EXPECT_EQ(3, Two->AllocNC);
}

TEST_F(KRsvNLJoinTest, NewNodeJoinsTheReservationsThatNameIt)
{
  // These reservations are made before n7 exists, so none of them can have picked it up earlier.
  krsv_t *All = AllRsv("all");
  krsv_t *Job = AllRsv("job", krtJob);
  krsv_t *Met = AllRsv("met");
  Met->ReqTC = 2;
  // The counters are set by hand, with no node behind them, to make the request look already met.
  Met->AllocTC = 2;
  krsv_t *Short = AllRsv("short");
  // 5 tasks wanted and 2 allocated leave 3, which is all that is taken of n7's 8 processors.
  Short->ReqTC = 5;
  Short->AllocTC = 2;
  krsv_t *Named = Rsv("named");
  KUStrDup(&Named->HostExp, "^n7$|^n8$");
  Named->HostExpIsSpecified = TRUE;
  krsv_t *Unspecified = AllRsv("unspecified");
  Unspecified->HostExpIsSpecified = FALSE;
  knode_t *N = Node("n7", 8);
  // The two flags select what is updated: the first one reservations, the second one classes.
  ASSERT_EQ(SUCCESS, KNodeUpdateResExpression(N, TRUE, FALSE));
  EXPECT_EQ("n7:8", List(All->NL));
  EXPECT_EQ(8, All->AllocTC);
  EXPECT_EQ(TRUE, KNLIsEmpty(&Job->NL)) << "job reservations never join";
  EXPECT_EQ(TRUE, KNLIsEmpty(&Met->NL)) << "the tasks are there already";
  EXPECT_EQ("n7:3", List(Short->NL)) << "only what is still missing";
  EXPECT_EQ("n7:8", List(Named->NL));
  EXPECT_EQ(TRUE, KNLIsEmpty(&Unspecified->NL));
  // A repeated call must not add the node's tasks a second time.
  ASSERT_EQ(SUCCESS, KNodeUpdateResExpression(N, TRUE, FALSE));
  EXPECT_EQ("n7:8", List(All->NL)) << "a node already holding the reservation is left";
  EXPECT_EQ(FAILURE, KNodeUpdateResExpression(nullptr, TRUE, TRUE));
}

TEST_F(KRsvNLJoinTest, RequestedNodeListKeepsOutOtherNodes)
{
  knode_t *N1 = Node("n1", 4);
  // With this setting the requested nodes act as a filter for an ordinary host expression.
  KSched.UseCPRsvNodeList = TRUE;
  krsv_t *All = AllRsv("all");
  KNLAdd(&All->ReqNL, N1, 1);
  krsv_t *Exp = Rsv("exp");
  // This expression matches both nodes by name, so only the filter can keep n2 out.
  KUStrDup(&Exp->HostExp, "n");
  Exp->HostExpIsSpecified = TRUE;
  KNLAdd(&Exp->ReqNL, N1, 1);
  knode_t *N2 = Node("n2", 4);
  KNodeUpdateResExpression(N2, TRUE, FALSE);
  EXPECT_EQ("n2:4", List(All->NL)) << "ALL takes any node";
  EXPECT_EQ(TRUE, KNLIsEmpty(&Exp->NL)) << "n2 is not among the requested nodes";
  EXPECT_EQ("n1:1,n2:4", List(All->ReqNL));
  KNodeUpdateResExpression(N1, TRUE, FALSE);
  // n1 has 4 processors, but the requested list asks for 1 task on it, and that count wins.
  EXPECT_EQ("n1:1", List(Exp->NL)) << "a requested node keeps its requested count";
}

TEST_F(KRsvNLJoinTest, NodeJoinsClassesByExpressionOrList)
{
  kclass_t *A = nullptr, *B = nullptr, *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &A));
  ASSERT_EQ(SUCCESS, KClassAdd("debug", &B));
  ASSERT_EQ(SUCCESS, KClassAdd("other", &C));
  KUStrDup(&A->HostExp, "^n[0-9]$");
  knode_t *N = Node("n5", 4);
  // "debug" has no expression and reaches the node through its own list, "batch" has only an
  // expression, and "other" has neither.
  B->NodeList.push_back(N);
  ASSERT_EQ(SUCCESS, KNodeUpdateResExpression(N, FALSE, TRUE));
  EXPECT_TRUE(bmisset(&N->Classes, A->Index));
  EXPECT_TRUE(bmisset(&N->Classes, B->Index));
  EXPECT_FALSE(bmisset(&N->Classes, C->Index));
}

TEST_F(KRsvNLTest, TaskCountShrinksFromTheEndOfTheList)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  krsv_t *R = Rsv("r1");
  Hold(R, N1, 4);
  Hold(R, N2, 4);
  R->ReqTC = 8;
  char Msg[KMAX_LINE] = "";
  // Three tasks must go, and they come from the last node: n2 falls from 4 to 1 while n1 is
  // untouched.
  ASSERT_EQ(SUCCESS, KRsvModifyTaskCount(R, kSet, 5, 8, Msg));
  EXPECT_STREQ("reservation r1 taskcount adjusted from 8 to 5\n", Msg);
  EXPECT_EQ("n1:4,n2:1", List(R->NL));
  EXPECT_EQ(5, R->ReqTC);
  EXPECT_EQ("S:0:1 E:3600:1", Events(N2, R));

  // n2 gives its one remaining task and n1 gives the second, which leaves 3.
  ASSERT_EQ(SUCCESS, KRsvModifyTaskCount(R, kDecr, 2, 5, Msg));
  EXPECT_EQ("n1:3", List(R->NL)) << "a node giving up all its tasks ends the list";
  EXPECT_EQ("", Events(N2, R));
  EXPECT_EQ(3, R->ReqTC);
}

TEST_F(KRsvNLTest, TaskCountGrowsThroughThePlacementInPlace)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  // The search function reads these nodes when it is called, so they must be set before the count
  // is changed.
  KRsvNLTestFound[0] = N1;
  KRsvNLTestFound[1] = N2;
  const krsvconfigurecalls_t C = {KRsvNLTestTwoNodes, nullptr, nullptr, nullptr};
  KRsvConfigureSetCalls(&C);
  krsv_t *R = Rsv("r1");
  Hold(R, N1, 2);
  R->ReqTC = 2;
  char Msg[KMAX_LINE] = "";
  // The search offers n1 with 2 tasks and n2 with 1. R already holds the 2 on n1, so only n2 is
  // new, and R remains the same reservation.
  ASSERT_EQ(SUCCESS, KRsvModifyTaskCount(R, kSet, 3, 2, Msg)) << Msg;
  EXPECT_STREQ("reservation r1 taskcount adjusted from 2 to 3\n", Msg);
  EXPECT_EQ("n1:2,n2:1", List(R->NL));
  EXPECT_EQ(3, R->ReqTC);
  EXPECT_EQ(3, R->AllocTC);
  EXPECT_EQ("S:0:1 E:3600:1", Events(N2, R));
}

TEST_F(KRsvNLTest, TaskCountRefusals)
{
  knode_t *N1 = Node("n1", 4);
  krsv_t *R = Rsv("r1");
  Hold(R, N1, 2);
  R->ReqTC = 2;
  char Msg[KMAX_LINE] = "stale";
  struct Row {
    const char *Name;
    KObjectSetModeEnum Mode;
    int TC, RC;
    const char *Msg;
  };
  // Every row starts from 2 tasks: taking 2 off leaves none, which is below one, and adding 3 asks
  // for 5, which needs the search that fails in this fixture.
  const Row Rows[] = {
      {"no count", kSet, 0, FAILURE, ""},
      {"unchanged", kSet, 2, SUCCESS, ""},
      {"below one", kDecr, 2, FAILURE, "NOTE:  illegal task count specified for rsv r1\n"},
      {"growing needs a reconfiguration", kAdd, 3, FAILURE,
       "NOTE:  cannot allocate requested resources for rsv r1 - no start in the test\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    EXPECT_EQ(W.RC, KRsvModifyTaskCount(R, W.Mode, W.TC, 2, Msg));
    EXPECT_STREQ(W.Msg, Msg);
    EXPECT_EQ(2, R->ReqTC) << "the count returns to the restore value";
    EXPECT_EQ("n1:2", List(R->NL));
  }
  // Lowering to 1 would be possible here; the missing message buffer alone makes the call fail.
  EXPECT_EQ(FAILURE, KRsvModifyTaskCount(R, kSet, 1, 2, nullptr));
}

// The events and reservation names held on Nodes, as "node:events:names" items.
static std::string KRsvNLTestHeld(const std::vector<knode_t *> &Nodes)
{
  // Only the numbers of events and names are recorded, which is enough to show anything left
  // behind or removed by mistake.
  std::string S;
  for (const knode_t *N : Nodes)
    S += std::string(N->Name) + ":" + std::to_string(N->RE.size()) + ":" +
         std::to_string(N->RMap.size()) + " ";
  return S;
}

// A reservation is made, its node list filled and changed in one of the ways a site changes
// it, and then destroyed; the next one takes the same name, as a standing reservation's
// instance does each period. Every cycle must leave the nodes' events and reservation names
// as they were before it, on a normal iteration and on the first one.
TEST_F(KRsvNLTest, FillAndReleaseCyclesLeaveNoEventsOnTheNodes)
{
  std::vector<knode_t *> Nodes;
  for (const char *Name : {"n1", "n2", "n3", "n4"})
    Nodes.push_back(Node(Name, 4));
  knode_t *N1 = Nodes[0], *N3 = Nodes[2];
  // Another reservation's events stay throughout: no list is empty, so no release is skipped.
  krsv_t *Keep = Rsv("keep");
  for (knode_t *N : Nodes)
    Hold(Keep, N);
  char Msg[KMAX_LINE];
  // Change runs on a reservation that has just been created with n1 and n3, and whatever state it
  // leaves must still be destroyed completely.
  struct Cycle {
    const char *Name;
    std::function<void(krsv_t *)> Change;
  };
  const Cycle Cycles[] = {
      {"filled at creation", [&](krsv_t *) {}},
      {"nodes added twice and one taken off",
       [&](krsv_t *R) {
         // n1 and n3 are held already and are named again, so a repeated hold must not leave a
         // second set of events.
         KRsvModifyNodeList(R, kAdd, "n1 n2,n3", FALSE, Msg);
         KRsvModifyNodeList(R, kAdd, "n2 n4", FALSE, Msg);
         KRsvModifyNodeList(R, kDecr, "n1", FALSE, Msg);
       }},
      {"list cleared", [&](krsv_t *R) { KRsvClearNL(R); }},
      {"list built again from another expression",
       [&](krsv_t *R) {
         // The requested nodes have to go first, because filling the list prefers them to the new
         // expression.
         KNLClear(&R->ReqNL);
         KUFree(&R->HostExp);
         KUStrDup(&R->HostExp, "n2,n4");
         KRsvPopulateNL(R);
       }},
      {"tasks taken off one node",
       [&](krsv_t *R) {
         KRsvAdjustNode(R, N1, 2, 1, TRUE);
         KRsvAdjustNode(R, N1, 1, -1, TRUE);
       }},
      {"all tasks taken off one node", [&](krsv_t *R) { KRsvAdjustNode(R, N3, 1, -1, TRUE); }},
      {"task count lowered",
       [&](krsv_t *R) {
         // The requested count is brought level with the allocated one, so that setting it to 1 is
         // a plain reduction.
         R->ReqTC = R->AllocTC;
         KRsvModifyTaskCount(R, kSet, 1, 0, Msg);
       }},
  };
  // Both iterations run the same cycles, so a release that behaves differently on iteration 0
  // would show.
  for (const long Iteration : {5L, 0L}) {
    KSched.Iteration = Iteration;
    // Taken while only "keep" holds the nodes; each round must return to exactly this text.
    const std::string Before = KRsvNLTestHeld(Nodes);
    for (const Cycle &C : Cycles) {
      // Repeating with the same name lets a leftover of one round meet the next reservation called
      // "cycle".
      for (int Round = 0; Round < 20; Round++) {
        knl_t NL;
        KNLAdd(&NL, N1, 1);
        KNLAdd(&NL, N3, 1);
        kbitmap_t Flags;
        krsv_t *R = nullptr;
        ASSERT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &Flags,
                                      &NL, KTEST_NOW, KTEST_NOW + 3600, 2, 2, "cycle", &R,
                                      "n1,n3", nullptr, Msg, TRUE))
            << C.Name << ": " << Msg;
        R->HostExpIsSpecified = TRUE;
        C.Change(R);
        ASSERT_EQ(SUCCESS, KRsvDestroy(&R, TRUE)) << C.Name;
        // Comparing inside the loop stops at the first round that leaves something, and the
        // message names the cycle.
        ASSERT_EQ(Before, KRsvNLTestHeld(Nodes))
            << C.Name << ", iteration " << Iteration << ", round " << Round;
      }
    }
  }
}
