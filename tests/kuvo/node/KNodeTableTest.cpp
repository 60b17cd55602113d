/*
 * Exercises the node table through a node's whole life: adding, finding, changing state, resizing,
 * removing, retiring and reviving. KNodeAdd puts a record in the lowest free slot and in a name
 * hash, and the two must agree, so tests often check a lookup and a slot after the same step. Both
 * fixtures work on global state, in KSched and the table itself, and start from a reset table.
 * With dynamic nodes enabled, a removed node can move to a second table of retired records, from
 * which a later add of the same name takes it back. The last test drives these operations at
 * random and compares the table's recorded end with a full scan.
 */
#include "KNode.h"

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KJobFind.h"
#include "KJobLife.h"
#include "KNL.h"
#include "KNodeDir.h"
#include "KNodeTableEnd.h"
#include "KNodeTestUtil.h"
#include "KUBitmap.h"
#include "kuvo-global.h"
#include "kuvo.h"

// A reservation event at Time of the reservation named Name, owned by the list it goes into.
static kre_t *__KNTableEv(long Time, const char *Name, KREEnum Type)
{
  kre_t *E = new kre_t;
  E->Time = Time;
  E->Type = (short)Type;
  // The copy is bounded, so a name longer than the field is cut and still terminated.
  snprintf(E->RsvName, sizeof(E->RsvName), "%s", Name);
  return E;
}

// The table is reset before and after each test, so slot numbers start at 0 and nodes do not reach
// the next test.
class KNodeTableTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    // Registers the table as the node directory. The last test in the file takes that registration
    // away and calls this again to restore it.
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KNodeTableReset();
    KNodeTest::TearDown();
  }

  // Returns the record, or null if the add failed. The check is an EXPECT because a fatal ASSERT
  // cannot be used in a function that returns a value, so a test goes on after a failure here.
  knode_t *Add(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }
  static bool Found(const char *Name) { return KNodeFind(Name, nullptr) == SUCCESS; }
};

TEST_F(KNodeTableTest, AddingAnExistingNameCreatesNothing)
{
  knode_t *A = Add("n1");
  ASSERT_NE(nullptr, A);
  EXPECT_EQ(0, A->Index);
  // The second add succeeds and hands back the same record, so callers cannot tell from the result
  // whether a node is new.
  EXPECT_EQ(A, Add("n1"));
  EXPECT_EQ(1, KNodeTableSize());
  EXPECT_EQ(1, Add("n2")->Index);
  EXPECT_EQ(-1, A->MIteration);
  EXPECT_EQ(2, A->ProfilingEnabled);
  EXPECT_EQ(1, A->NodeIndex); // read from the name under the default format
}

// A new node starts with no triggers, no messages, no manager and no counted tasks, whatever
// the memory it is made in held before: the record leaves these members without initial
// values, so the table must make its nodes value-initialised.
TEST_F(KNodeTableTest, AFreshNodeHasNoTriggersMessagesOrCounts)
{
  // Whether the allocator hands back the dirtied block is not certain, so three nodes are tried.
  // The pattern is written to raw memory before any node exists in it, and its bytes are non-zero,
  // so a member left uninitialised would not pass as null or 0.
  for (const char *Name : {"fresh1", "fresh2", "fresh3"}) {
    SCOPED_TRACE(Name);
    // Memory of a node's size filled with a pattern and given back, so that the node about to
    // be made likely takes it.
    void *Dirty = ::operator new(sizeof(knode_t));
    memset(Dirty, 0xA5, sizeof(knode_t));
    ::operator delete(Dirty);
    knode_t *N = Add(Name);
    ASSERT_NE(nullptr, N);
    EXPECT_EQ(nullptr, N->T);
    EXPECT_EQ(nullptr, N->MB);
    EXPECT_EQ(nullptr, N->RM);
    EXPECT_EQ(0, N->TaskCount);
    EXPECT_EQ(0, N->EProcCount);
    EXPECT_EQ(0.0, N->MaxLoad);
  }
}

TEST_F(KNodeTableTest, FullTableRefusesAndKeepsTheFirstRefusedName)
{
  // The table is freed first so that the next call makes one with exactly two slots.
  KNodeTableFree();
  ASSERT_EQ(SUCCESS, KNodeTableAllocate(2));
  Add("a");
  Add("b");
  // A non-null marker shows that a refused add writes null to the result instead of leaving it
  // alone.
  knode_t *N = reinterpret_cast<knode_t *>(1);
  EXPECT_EQ(FAILURE, KNodeAdd("c", &N));
  EXPECT_EQ(nullptr, N);
  EXPECT_EQ(FAILURE, KNodeAdd("d", &N));
  ASSERT_NE(nullptr, KSched.OFOID[kxoNode]);
  // The second refusal, for d, must not replace c: the stored name tells which object first hit
  // the limit.
  EXPECT_STREQ("c", KSched.OFOID[kxoNode]);
  EXPECT_FALSE(Found("c"));
  EXPECT_EQ(2, KNodeTableSize());
}

TEST_F(KNodeTableTest, ResizingKeepsRecordsInTheirSlots)
{
  knode_t *A = Add("a"), *B = Add("b"), *C = Add("c");
  // Growing gives new slots, but the records stay where they are in memory and keep their index,
  // so pointers held elsewhere remain valid. The hash still leads to the same records too.
  ASSERT_EQ(SUCCESS, KNodeTableAllocate(10));
  EXPECT_EQ(10, KSched.M[kxoNode]);
  EXPECT_EQ(10, KSched.JobMaxNodeCount);
  EXPECT_EQ(A, KNodeTableGet(0));
  EXPECT_EQ(C, KNodeTableGet(2));
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("b", &N));
  EXPECT_EQ(B, N);
  // The mark is the index of the highest slot used, here 2 for c, and not the number of slots.
  EXPECT_EQ(2, KSched.NodeTableIndexHighWaterMark);

  // Shrinking below a filled slot would lose c: refused, nothing changes.
  EXPECT_EQ(FAILURE, KNodeTableAllocate(2));
  EXPECT_EQ(10, KNodeTableSlots());
  EXPECT_EQ(C, KNodeTableGet(2));
  // Freed high slots may go.
  ASSERT_EQ(SUCCESS, KNodeRemove(C, false, kndpHard, nullptr));
  ASSERT_EQ(SUCCESS, KNodeTableAllocate(2));
  EXPECT_EQ(nullptr, KNodeTableGet(2));
  EXPECT_FALSE(Found("c"));
  EXPECT_TRUE(Found("a"));
  // Slots 0 and 1 still hold a and b after the shrink, so there is no room left.
  EXPECT_EQ(FAILURE, KNodeAdd("d", &N));
}

TEST_F(KNodeTableTest, IteratorSkipsFreeSlotsUpToTheHighWaterMark)
{
  std::vector<knode_t *> N;
  for (int I = 0; I < 10; I++)
    N.push_back(Add(("it" + std::to_string(I)).c_str()));
  ASSERT_EQ(SUCCESS, KNodeRemove(N[3], false, kndpHard, nullptr));
  // Removing slot 3 leaves a hole below the mark, which stays at 9, so the iterator has to step
  // over empty slots instead of stopping at the first one.
  EXPECT_EQ(9, KSched.NodeTableIndexHighWaterMark);
  node_iter Iter;
  knode_t *P = nullptr;
  std::vector<int> Seen;
  while (Iter.get_next(&P) == SUCCESS)
    Seen.push_back(P->Index);
  // At the end, the iterator writes null besides returning FAILURE.
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}), Seen);
  EXPECT_EQ(FAILURE, Iter.get_next(nullptr));
  // A new node takes the first free slot.
  EXPECT_EQ(3, Add("late")->Index);
}

TEST_F(KNodeTableTest, ReservedNames)
{
  // DEFAULT is a reserved name answered from KSched.DefaultN and not from the table, so it is
  // unknown until that record exists.
  EXPECT_FALSE(Found("DEFAULT"));
  KSched.DefaultN = new knode_t{};
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("DEFAULT", &N));
  EXPECT_EQ(KSched.DefaultN, N);
  // The record was made without a name a few steps above, so it gets its name on the way through
  // the lookup.
  EXPECT_STREQ("DEFAULT", N->Name);
  EXPECT_FALSE(Found("default"));

  // Adding GLOBAL also sets KSched.GN and starts the node idle with a partition index above 0. The
  // match is exact: lower-case global is an ordinary node and leaves KSched.GN alone. Removing the
  // reserved node has to clear KSched.GN, or it would point to a removed record.
  knode_t *G = Add("GLOBAL");
  EXPECT_EQ(KSched.GN, G);
  EXPECT_EQ(knsIdle, G->State);
  EXPECT_EQ(knsIdle, G->SpecState);
  EXPECT_GT(G->PtIndex, 0);
  EXPECT_EQ(-1, G->NodeIndex);
  knode_t *L = Add("global");
  EXPECT_NE(G, L);
  EXPECT_EQ(KSched.GN, G);
  EXPECT_EQ(0, L->PtIndex);
  ASSERT_EQ(SUCCESS, KNodeRemove(G, false, kndpHard, nullptr));
  EXPECT_EQ(nullptr, KSched.GN);
}

TEST_F(KNodeTableTest, CaseInsensitiveNamesReallyIgnoreCase)
{
  struct Row {
    const char *Name;
    kbool_t CI;
    const char *Query;
    bool Want;
  };
  const Row Rows[] = {
      {"case-sensitive exact", FALSE, "node01", true},
      {"case-sensitive other case", FALSE, "Node01", false},
      {"case-insensitive exact", TRUE, "node01", true},
      {"case-insensitive other case", TRUE, "Node01", true},
      {"case-insensitive all caps", TRUE, "NODE01", true},
      {"case-insensitive other name", TRUE, "node02", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The table is emptied before the setting changes, because names already stored under one case
    // rule would not be found under the other.
    KNodeTableReset();
    KSched.NodeNameCaseInsensitive = R.CI;
    knode_t *N = Add("node01"), *F = nullptr;
    EXPECT_EQ(R.Want, KNodeFind(R.Query, &F) == SUCCESS);
    // F starts as null and must still be null after a failed lookup.
    EXPECT_EQ(R.Want ? N : nullptr, F);
    // Adding the other spelling gives the same record where lookups match.
    if (R.Want) {
      EXPECT_EQ(N, Add(R.Query));
    }
  }
}

TEST_F(KNodeTableTest, FailedHashInsertRollsTheNewNodeBack)
{
  // The case-insensitive hash keeps 63 characters: two 64-character names that differ
  // only in the last one share a key.
  KSched.NodeNameCaseInsensitive = TRUE;
  // Both names start with the same 63 characters and end in a or b, so they are different nodes by
  // name but collide in the hash.
  std::string First(63, 'h'), Second(63, 'h');
  First += 'a';
  Second += 'b';
  knode_t *A = Add(First.c_str());
  ASSERT_NE(nullptr, A);
  CaptureLog();
  knode_t *B = reinterpret_cast<knode_t *>(1);
  EXPECT_EQ(FAILURE, KNodeAdd(Second.c_str(), &B));
  EXPECT_EQ(nullptr, B);
  EXPECT_NE(std::string::npos, LogText().find("Index is already used"));
  // A failed insert has to undo the slot as well. Otherwise the node would be reachable by walking
  // the table but not by name.
  EXPECT_EQ(1, KNodeTableSize());
  EXPECT_EQ(nullptr, KNodeTableGet(1));
  knode_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind(First.c_str(), &F));
  EXPECT_EQ(A, F);
  // The slot is free for the next node.
  EXPECT_EQ(1, Add("next")->Index);
}

TEST_F(KNodeTableTest, SetStateStampsOnlyChangesAndFlushPins)
{
  knode_t *N = Add("s1");
  KSched.Time = 1000;
  ASSERT_EQ(SUCCESS, KNodeSetState(N, knsIdle));
  // The change at 1000 stamps the time. Setting idle again at 2000 is no change, so both stamps
  // stay at 1000 and keep telling when the node last really changed.
  EXPECT_EQ(1000u, N->StateMTime);
  EXPECT_EQ(knsIdle, N->EState);
  KSched.Time = 2000;
  ASSERT_EQ(SUCCESS, KNodeSetState(N, knsIdle));
  EXPECT_EQ(1000u, N->StateMTime);
  EXPECT_EQ(1000u, N->MTime);
  // While the special state is flush, it wins over any state passed in: busy, down and idle all
  // come out as flush.
  N->SpecState = knsFlush;
  for (KNodeStateEnum S : {knsBusy, knsDown, knsIdle}) {
    ASSERT_EQ(SUCCESS, KNodeSetState(N, S));
    EXPECT_EQ(knsFlush, N->State);
    EXPECT_EQ(knsFlush, N->EState);
  }
  // Only the first of the three calls changed anything, from idle to flush, with the clock at
  // 2000.
  EXPECT_EQ(2000u, N->StateMTime);
  EXPECT_EQ(FAILURE, KNodeSetState(nullptr, knsIdle));
}

TEST_F(KNodeTableTest, RemovePolicies)
{
  // Each row gives the policy, the node's state and what is attached to it, then whether the
  // record goes and, if it stays, the two states it is left with.
  struct Row {
    const char *Name;
    KNodeDestroyPolicyEnum Policy;
    KNodeStateEnum State;
    bool HasJob, HasRsvEvent;
    bool WantGone;
    KNodeStateEnum WantState, WantSpec;
    const char *WantMsg;
  };
  // Drain keeps a node that has a job and marks its special state drained, but the plain state
  // follows only for the busy one; the idle node stays idle. Soft looks at jobs alone, so
  // reservation events do not hold a node back. Admin just flags the node for a later purge and
  // says so, hard removes it whatever is attached, and no policy leaves it untouched.
  const Row Rows[] = {
      {"drain busy node is kept drained", kndpDrain, knsBusy, true, false, false, knsDrained,
       knsDrained, ""},
      {"drain idle node with a job is kept", kndpDrain, knsIdle, true, false, false, knsIdle,
       knsDrained, ""},
      {"drain idle node without jobs goes", kndpDrain, knsIdle, false, false, true, knsNONE,
       knsNONE, ""},
      {"soft with reservation events only goes", kndpSoft, knsIdle, false, true, true, knsNONE,
       knsNONE, ""},
      {"soft with events and jobs is kept", kndpSoft, knsBusy, true, true, false, knsBusy,
       knsNONE, ""},
      {"admin marks for purge", kndpAdmin, knsIdle, false, false, false, knsIdle, knsNONE,
       "node will be purged at end of iteration"},
      {"silent node purged with hard policy goes", kndpHard, knsDown, true, true, true, knsNONE,
       knsNONE, ""},
      {"no policy keeps it", kndpNONE, knsIdle, false, false, false, knsIdle, knsNONE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeTableReset();
    knode_t *N = Add("r1");
    N->State = R.State;
    if (R.HasJob)
      N->JMap["job.1"] = 1;
    if (R.HasRsvEvent)
      N->RE.emplace(100, __KNTableEv(100, "rsv.1", kreNONE));
    // The old text must be overwritten even when there is nothing to report, so a caller can print
    // the buffer without checking first.
    char EMsg[KMAX_LINE] = "stale";
    // Keeping the node also returns SUCCESS. A caller that needs to know whether it is gone has to
    // look it up again.
    ASSERT_EQ(SUCCESS, KNodeRemove(N, false, R.Policy, EMsg));
    EXPECT_STREQ(R.WantMsg, EMsg);
    EXPECT_EQ(!R.WantGone, Found("r1"));
    EXPECT_EQ(R.WantGone ? nullptr : N, KNodeTableGet(0));
    // The record is read only if it was kept, since a removed node's pointer may no longer be
    // used.
    if (!R.WantGone) {
      EXPECT_EQ(R.WantState, N->State);
      EXPECT_EQ(R.WantSpec, N->SpecState);
      EXPECT_EQ(R.Policy == kndpAdmin, bmisset(&N->IFlags, knifPurge));
    }
  }
}

TEST_F(KNodeTableTest, RemoveTakesTheManagersPolicyAndRefusesNodesWithVMs)
{
  krm_t R{};
  strcpy(R.Name, "rm1");
  R.NodeDestroyPolicy = kndpSoft;
  knode_t *N = Add("v1");
  N->RM = &R;
  // Hosted machines block removal even under the hard policy, and the node stays findable.
  N->VMCount = 1;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNodeRemove(N, false, kndpHard, EMsg));
  EXPECT_STREQ("cannot remove node with active VMs", EMsg);
  EXPECT_TRUE(Found("v1"));
  N->VMCount = 0;
  CaptureLog();
  // With no policy passed, the manager's soft policy applies and the node goes. Without a manager
  // the same call would keep it, as the last row of the policy table above shows.
  ASSERT_EQ(SUCCESS, KNodeRemove(N, false, kndpNONE, EMsg));
  EXPECT_FALSE(Found("v1"));
  // The manager could not destroy it: logged, and the node still leaves the table.
  EXPECT_NE(std::string::npos, LogText().find("cannot remove node v1 - "));
}

TEST_F(KNodeTableTest, RemoveDetachesJobsReservationsAndTheRackGrid)
{
  knode_t *N = Add("d1"), *Other = Add("d2");
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("job.7", TRUE, &J, nullptr));
  kreq_t &Req = *J->Req[0]; // made with the job
  // The node to be removed comes second in the list, so the check afterwards also shows that the
  // other entry survives at index 0.
  KNLAdd(&Req.NodeList, Other, 1);
  KNLAdd(&Req.NodeList, N, 2);
  // The node's own job map names the job, while the job's request lists the node. Removal has to
  // clear the job's side too, or the job would keep a pointer to a removed record.
  N->JMap["job.7"] = 2;
  N->RMap["rsv.1"] = 1;
  N->RE.emplace(10, __KNTableEv(10, "rsv.1", kreNONE));
  // The rack's index is set first because the grid cell filled by KRackAddNode is KSys[4][6],
  // found by rack index and then slot.
  KRack[4].Index = 4;
  ASSERT_EQ(SUCCESS, KRackAddNode(&KRack[4], N, 6));
  ASSERT_EQ(N, KSys[4][6].N);
  ASSERT_EQ(1, KRack[4].NodeCount);

  ASSERT_EQ(SUCCESS, KNodeRemove(N, false, kndpHard, nullptr));
  EXPECT_EQ(nullptr, KSys[4][6].N);
  EXPECT_EQ(0, KRack[4].NodeCount);
  EXPECT_EQ(1, KNLCount(&Req.NodeList));
  EXPECT_EQ(Other, KNLReturnNodeAtIndex(&Req.NodeList, 0));
  KJobRemove(&J);
}

// Adds the flag that lets KNodeTableRemoveNode move a record to the retired table. It is set after
// the base fixture's set-up so that nothing done there can clear it.
class KNodeRetireTest : public KNodeTableTest {
 protected:
  void SetUp() override
  {
    KNodeTableTest::SetUp();
    bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  }
};

TEST_F(KNodeRetireTest, RetiredNodeComesBackWithItsFields)
{
  // Takes slot 0, so dyn1 lands in slot 1 and its return to a different slot can be seen.
  Add("x0");
  knode_t *N = Add("dyn1");
  N->NodeType = "gpu";
  N->RequestID = "req.5";
  ASSERT_EQ(1, N->Index);
  CaptureLog();
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrAWOL));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("RequestID = 'req.5'"));
  EXPECT_NE(std::string::npos, Log.find(KDNRetireReason[kdnrrAWOL]));
  EXPECT_FALSE(Found("dyn1"));
  EXPECT_EQ(nullptr, KNodeTableGet(1));
  knode_t *Old = nullptr;
  ASSERT_EQ(SUCCESS, KNodeOldTableFindNode("dyn1", &Old));
  // Retiring moves the record itself and not a copy: the same pointer is found in the retired
  // table and comes back from the later add, with its type and request still set.
  EXPECT_EQ(N, Old);

  Add("x1"); // takes slot 1
  knode_t *Back = Add("dyn1");
  EXPECT_EQ(N, Back);
  // A revived node gets the first free slot like a new one, so its index may differ from before.
  // Code must not remember a node by index across retirement.
  EXPECT_EQ(2, Back->Index);
  EXPECT_EQ("gpu", Back->NodeType);
  EXPECT_TRUE(Found("dyn1"));
  EXPECT_EQ(FAILURE, KNodeOldTableFindNode("dyn1", nullptr));
}

TEST_F(KNodeRetireTest, NothingHappensWithoutDynamicNodes)
{
  bmunset(&KSched.Flags, kschedfEnableDynamicNodes);
  knode_t *N = Add("dyn1");
  // With the flag off, the call reports SUCCESS and leaves the node in the table, so success alone
  // does not mean the node was retired.
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrDeleted));
  EXPECT_TRUE(Found("dyn1"));
  EXPECT_EQ(FAILURE, KNodeTableRemoveNode(nullptr, kdnrrDeleted));
}

TEST_F(KNodeRetireTest, ExpiredRetiredNodeIsReplacedAndFreed)
{
  KSched.Time = 5000;
  knode_t *N = Add("dyn2");
  // The value is a point in time and not a duration: 4000 lies before the clock's 5000, so the
  // record counts as expired.
  N->TTL = 4000; // already past: never revived
  N->NodeType = "old";
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrTTLExpired));
  knode_t *Fresh = Add("dyn2");
  ASSERT_NE(nullptr, Fresh);
  // The empty type proves that this is a new record. Comparing pointers would not do, as new
  // memory can have the address of the freed record.
  EXPECT_EQ("", Fresh->NodeType);
  EXPECT_EQ(FAILURE, KNodeOldTableFindNode("dyn2", nullptr));
  // The leak checkers of the sanitizer builds see whether the old record was freed.
}

TEST_F(KNodeRetireTest, RetiringReplacesAnOlderRetiredRecordOfTheName)
{
  KSched.Time = 5000;
  knode_t *First = Add("dyn3");
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(First, kdnrrDeleted));
  // The retired record is still alive and reachable through First, so its expiry can be changed
  // after the fact.
  First->TTL = 1; // passed: the next add makes a fresh record
  knode_t *Second = Add("dyn3");
  ASSERT_NE(First, Second);
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Second, kdnrrDeleted));
  knode_t *Old = nullptr;
  ASSERT_EQ(SUCCESS, KNodeOldTableFindNode("dyn3", &Old));
  EXPECT_EQ(Second, Old);
  // The second record was given no expiry in the past, so this add revives it instead of making a
  // third one.
  EXPECT_EQ(Second, Add("dyn3"));
}

// The object-cache thread asks whether a name is retired while the main thread retires and
// revives nodes (the thread sanitizer build sees any unguarded access).
TEST_F(KNodeRetireTest, RetiredNamesAreAskedSafelyFromAnotherThread)
{
  knode_t *N = Add("dyn4");
  std::atomic<bool> Stop{false};
  std::atomic<long> Asked{0};
  // The reader passes no result pointer, so it learns only whether a name is retired and never
  // holds a record that the main thread may be moving. One name keeps switching between retired
  // and live, while the other is never there.
  std::thread Reader([&] {
    while (!Stop.load()) {
      KNodeOldTableFindNode("dyn4", nullptr);
      KNodeOldTableFindNode("none", nullptr);
      Asked++;
    }
  });
  for (int I = 0; I < 200; I++) {
    ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrDeleted));
    ASSERT_EQ(N, Add("dyn4")); // revived
  }
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrDeleted));
  // Waits until the reader has finished at least two rounds, so the test cannot end before the
  // other thread has really asked.
  while (Asked.load() < 2) {
  }
  Stop = true;
  Reader.join();
  // After the join no other thread is left, so the final state can be checked: the last step
  // retired the node, and freeing the retired table makes the name unknown.
  knode_t *Old = nullptr;
  EXPECT_EQ(SUCCESS, KNodeOldTableFindNode("dyn4", &Old));
  EXPECT_EQ(N, Old);
  KNodeOldTableFree();
  EXPECT_EQ(FAILURE, KNodeOldTableFindNode("dyn4", nullptr));
}

TEST_F(KNodeTableTest, ModifyReportsManagerFailures)
{
  // This manager has nothing but a name, so it cannot carry out a change, and its name is what the
  // message has to show.
  krm_t R{};
  strcpy(R.Name, "rmx");
  knode_t *A = Add("m1"), *B = Add("m2");
  A->RM = &R;
  B->RM = &R;
  struct Row {
    const char *Name;
    knode_t *SN;
    const char *Ext;
    KNodeAttrEnum Attr;
    const char *WantMsg; // part of EMsg
  };
  // The expression ^m[12]$ matches m1 and m2, both under the same manager. The bracket in m[ is
  // never closed, so that expression is rejected as invalid, which is a different message from a
  // valid one that matches no node.
  const Row Rows[] = {
      {"single node refused by its manager", A, nullptr, knaNodeState, "rmx"},
      {"expression over nodes", nullptr, "^m[12]$", knaOS, "rmx"},
      {"expression matching nothing", nullptr, "^zz", knaNodeState, "no node matches"},
      {"attribute not modifiable", A, nullptr, knaMessages, "cannot be modified"},
      {"bad expression", nullptr, "m[", knaOS, "invalid node expression"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    char EMsg[KMAX_LINE] = "";
    int SC = -1;
    EXPECT_EQ(FAILURE, KNodeModify(Rw.SN, Rw.Ext, Rw.Attr, "Drained", EMsg, &SC));
    EXPECT_NE(nullptr, strstr(EMsg, Rw.WantMsg)) << EMsg;
  }
  // Neither a node nor an expression leaves nothing to modify. The message and status pointers may
  // be null here.
  EXPECT_EQ(FAILURE, KNodeModify(nullptr, nullptr, knaOS, "x", nullptr, nullptr));
}

TEST_F(KNodeTableTest, PtrValidity)
{
  knode_t *N = Add("p1");
  EXPECT_EQ(TRUE, KNodePtrIsValid(N));
  EXPECT_EQ(FALSE, KNodePtrIsValid(nullptr));
  EXPECT_EQ(FALSE, KNodePtrIsValid(reinterpret_cast<knode_t *>(1)));
  knode_t Removed{};
  // A name that starts with the character 1 marks a record as removed. Such a record is not valid,
  // yet removing it again succeeds; this one is a local variable, so the call must not free it.
  Removed.Name[0] = '\1';
  EXPECT_EQ(FALSE, KNodePtrIsValid(&Removed));
  EXPECT_EQ(SUCCESS, KNodeRemove(&Removed, false, kndpHard, nullptr));
}

TEST_F(KNodeTableTest, UseAndIgnoreListsRefuseSilently)
{
  // The list is an array of writable strings ended by null, as the setting expects.
  char Name[] = "skipme";
  char *List[] = {Name, nullptr};
  KSched.IgnoreNodes.List = List;
  knode_t *N = reinterpret_cast<knode_t *>(1);
  EXPECT_EQ(FAILURE, KNodeAdd("skipme", &N));
  EXPECT_EQ(nullptr, N);
  EXPECT_NE(nullptr, Add("keepme"));
  // The list points at local arrays, so it is taken out before they go out of scope and before the
  // fixture adds or resets anything else.
  KSched.IgnoreNodes.List = nullptr;
}

// Uses no fixture, so it resets KSched itself before each row and at the end; otherwise a learned
// domain would leak into the next row or test.
TEST(KNodeAdjustName, ShortAndQualifiedForms)
{
  struct Row {
    const char *Name, *Domain, *Spec;
    int Mode;
    const char *Want, *WantDomain;
  };
  // Mode 0 cuts the name at the dot and stores the cut part, dot included, as the default domain
  // if none is set yet. Mode 1 appends the default domain to a name without a dot, and adds the
  // dot if the domain lacks it, so .east and east both give host7.east. With no domain known, the
  // name stays short.
  const Row Rows[] = {
      {"shorten learns the domain", "", "host7.east", 0, "host7", ".east"},
      {"shorten keeps a set domain", ".west", "host7.east", 0, "host7", ".west"},
      {"short name stays", "", "host7", 0, "host7", ""},
      {"qualify with dotted domain", ".east", "host7", 1, "host7.east", ".east"},
      {"qualify with plain domain", "east", "host7", 1, "host7.east", "east"},
      {"qualified name stays", "east", "host7.west", 1, "host7.west", "east"},
      {"qualify without domain", "", "host7", 1, "host7", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSchedReset();
    strcpy(KSched.DefaultDomain, R.Domain);
    char Line[KMAX_NAME + 1] = "stale";
    EXPECT_EQ(Line, KNodeAdjustName(R.Spec, R.Mode, Line));
    EXPECT_STREQ(R.Want, Line);
    EXPECT_STREQ(R.WantDomain, KSched.DefaultDomain);
  }
  // Shortening then qualifying round-trips through the learned domain.
  KSchedReset();
  char Short[KMAX_NAME + 1], Full[KMAX_NAME + 1];
  KNodeAdjustName("host7.east", 0, Short);
  EXPECT_STREQ("host7.east", KNodeAdjustName(Short, 1, Full));
  EXPECT_EQ(nullptr, KNodeAdjustName("x", 0, nullptr));
  // A name of 100 characters is cut to 63 plus the terminator, so it cannot run past the caller's
  // buffer.
  std::string Long(100, 'a');
  KNodeAdjustName(Long.c_str(), 0, Full);
  EXPECT_EQ(63u, strlen(Full));
  KSchedReset();
}

// The table's end stays one past the highest filled slot through random adds, removals,
// retirements, revivals and resizes, so walks that stop there see every record.
TEST_F(KNodeRetireTest, TheEndIsOnePastTheHighestFilledSlot)
{
  // Finds the end the slow way, from the last slot that holds a record, and so does not depend on
  // the bookkeeping under test.
  auto Scan = [] {
    int End = 0;
    for (int I = 0; I < KNodeTableSlots(); I++)
      if (KNodeTableGet(I) != nullptr)
        End = I + 1;
    return End;
  };
  // There are 24 slots for 30 possible names, so the run can reach a full table as well as holes
  // and an empty end.
  ASSERT_EQ(SUCCESS, KNodeTableAllocate(24));
  EXPECT_EQ(0, KNodeTableEnd());
  // The fixed seed gives the same sequence in each run, so a failing step number can be
  // reproduced.
  std::mt19937 Gen(11);
  for (int Step = 0; Step < 600; Step++) {
    const std::string Name = "e" + std::to_string(Gen() % 30);
    knode_t *N = nullptr;
    const bool Live = KNodeFind(Name.c_str(), &N) == SUCCESS && N != nullptr;
    switch (Gen() % 5) {
    case 0:
    case 1:
      KNodeAdd(Name.c_str(), nullptr); // may revive a retired record, or find the table full
      break;
    case 2:
      if (Live) {
        ASSERT_EQ(SUCCESS, KNodeRemove(N, false, kndpHard, nullptr));
      }
      break;
    case 3:
      if (Live) {
        ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrDeleted));
      }
      break;
    default:
      // The table grows by one slot now and then, about one step in 40, so that adds also meet a
      // table that has just been resized.
      if (Gen() % 8 == 0) {
        ASSERT_EQ(SUCCESS, KNodeTableAllocate(KNodeTableSlots() + 1));
      }
      break;
    }
    SCOPED_TRACE("step " + std::to_string(Step));
    // Checked after each step, since a wrong end could be hidden again by a later add in a higher
    // slot. The second check asks through the directory, which must pass on the same end.
    ASSERT_EQ(Scan(), KNodeTableEnd());
    ASSERT_EQ(Scan(), KNodeDirEnd(KNodeTableSlots()));
  }
  KNodeTableReset();
  EXPECT_EQ(0, KNodeTableEnd());
  EXPECT_EQ(0, KNodeDirEnd(KNodeTableSlots()));
  // A directory registered without the end (as tests' own tables are) is walked to its slots.
  KNodeDirSet(nullptr);
  EXPECT_EQ(7, KNodeDirEnd(7));
  // Puts the registration back before TearDown resets the table and before later tests look nodes
  // up through the directory.
  KNodeRegister();
}
