#include "KNodeTrans.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "KCache.h"
#include "KDocDir.h"
#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"

class KNodeTransTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KParReset();
    KNodeRegister();
    snprintf(N.Name, sizeof(N.Name), "node01");
    N.Index = 4;
    N.State = knsIdle;
    N.CRes.Procs = 8;
    N.ARes.Procs = 6;
    N.DRes.Procs = 3;
    N.CRes.Mem = 4096;
    N.ARes.Mem = 3000;
    N.DRes.Mem = 2048;
    N.CRes.Disk = 100;
    N.ARes.Disk = 50;
    N.Load = 1.25;
    N.Speed = 1.5;
    N.ProcSpeed = 2400;
    N.ChargeRate = 2.0;
    N.TaskCount = 3;
    N.RackIndex = 2;
    N.SlotIndex = 0;
    N.StateMTime = 1700000000;
    N.RMap["rsv.1"] = 2;
    N.RMap["rsv.2"] = 1;
    N.RequestID = "req7";
    bmset(&N.IFlags, knifIsDeleted);
  }
  void TearDown() override
  {
    void *P = T;
    KNodeTransitionFree(&P);
    KParReset();
    KNodeTest::TearDown();
  }

  std::string Text(KNodeAttrEnum A)
  {
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, KNodeTransitionAToString(T, A, S));
    return S;
  }

  knode_t N{};
  ktransnode_t *T = nullptr;
};

TEST_F(KNodeTransTest, RecordCarriesTheNodeAsText)
{
  ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&T));
  ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(&N, T, false));
  struct Row {
    KNodeAttrEnum A;
    const char *Want;
  } Rows[] = {
      {knaNodeID, "node01"},        {knaNodeState, "Idle"},     {knaRCProc, "8"},
      {knaRAProc, "5"},             {knaRAMem, "2048"},         {knaRCMem, "4096"},
      {knaRADisk, "50"},            {knaRCSwap, ""},            {knaLoad, "1.250000"},
      {knaSpeed, "1.500000"},       {knaProcSpeed, "2400"},     {knaChargeRate, "2.000"},
      {knaTaskCount, "3"},          {knaRack, "2"},             {knaSlot, "0"},
      {knaRsvCount, "2"},           {knaStatMTime, "1700000000"}, {knaStatATime, ""},
      {knaIsDeleted, "TRUE"},       {knaEnableProfiling, ""},   {knaRequestID, "req7"},
      {knaTTL, ""},                 {knaVariables, ""},         {knaGEvent, ""},
      {knaMaxProc, ""},             {knaMaxJob, "0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KNodeAttr[R.A]);
    EXPECT_EQ(R.Want, Text(R.A));
  }
  std::string S = "x";
  EXPECT_EQ(FAILURE, KNodeTransitionAToString(nullptr, knaNodeID, S));
  EXPECT_TRUE(S.empty());
}

// A stand-in for the export library's node document writer: the stored bytes name the node.
static int KNodeTransDoc(const knode_t *N, std::string *BPtr, Json::Value &)
{
  if (BPtr != nullptr)
    *BPtr = std::string("doc:") + N->Name;
  return SUCCESS;
}

// The stored document is the registered writer's, made only when a consumer is configured.
TEST_F(KNodeTransTest, StoredDocumentOnlyForAConsumer)
{
  kdocdir_t D{};
  D.NodeToBSON = KNodeTransDoc;
  KDocDirRegister(&D);
  ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&T));
  struct Row {
    const char *Name, *Mongo, *Feed, *Want;
  } Rows[] = {
      {"no consumer", "", "", ""},
      {"document store", "db:27017", "", "doc:node01"},
      {"analytics feed", "", "tcp://a:1", "doc:node01"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.MongoServer = R.Mongo;
    KSched.PelluneEndPoint = R.Feed;
    T->BSON = "stale";
    ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(&N, T, false));
    EXPECT_EQ(R.Want, T->BSON);
  }
  KDocDirRegister(nullptr);
  T->BSON = "stale";
  ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(&N, T, false));
  EXPECT_EQ("", T->BSON) << "without a writer nothing is stored";
  KSched.MongoServer.clear();
  KSched.PelluneEndPoint.clear();
}

TEST_F(KNodeTransTest, AvailableProcessorsAndMemory)
{
  struct Row {
    const char *Name;
    int C, A, D, WantProcs;
  } Rows[] = {
      {"configured minus dedicated", 8, 6, 3, 5},
      {"reported below that", 8, 2, 3, 2},
      {"dedicated unknown", 8, 6, -1, 6},
      {"dedicated unknown, report negative", 8, -2, -1, 0},
      {"overbooked", 4, 4, 6, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N.CRes.Procs = R.C;
    N.ARes.Procs = R.A;
    N.DRes.Procs = R.D;
    ktransnode_t X;
    KNodeToTransitionStruct(&N, &X, false);
    EXPECT_EQ(R.WantProcs, X.AvailableProcessors);
  }
  // Memory under the utilised policy is the reported amount.
  N.NAvailPolicy[krAMem] = krapUtilized;
  ktransnode_t X;
  KNodeToTransitionStruct(&N, &X, false);
  EXPECT_EQ(3000, X.AvailableMemory);
}

TEST_F(KNodeTransTest, LongestNodeNameIsCutToTheRecordsName)
{
  // A node name may be 64 characters; the record holds the first 63, terminated.
  std::string Long(64, 'n');
  Long[62] = 'x';
  Long[63] = 'y';
  snprintf(N.Name, sizeof(N.Name), "%s", Long.c_str());
  ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&T));
  ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(&N, T, false));
  EXPECT_EQ(Long.substr(0, 63), std::string(T->Name));
}

// A record built over a record built before (as KNodeTransition builds over its last one)
// equals a new record of the same node: the name's bytes, every attribute's text and the
// texts no attribute shows, whatever the earlier node held.
TEST_F(KNodeTransTest, ARecordBuiltOverAnotherEqualsANewOne)
{
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P));
  knode_t Other{};
  snprintf(Other.Name, sizeof(Other.Name), "%s", std::string(63, 'o').c_str()); // longer name
  Other.State = knsBusy;
  Other.CRes.Procs = Other.ARes.Procs = 32;
  Other.PtIndex = P->Index;
  Other.TTL = 99;
  Other.RequestID = "r";
  struct Row {
    const char *Name;
    knode_t *First, *Then;
  } Rows[] = {
      {"a node in a partition, then one in none", &Other, &N},
      {"the same node twice", &N, &N},
      {"a node in none, then one in a partition", &N, &Other},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktransnode_t *Fresh = nullptr, *Over = nullptr;
    ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&Fresh));
    ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&Over));
    ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(R.First, Over, false));
    // What KNodeTransition adds to a limited copy, and a stored document.
    Over->JobList = "job.1,job.2";
    Over->ReservationList = "rsv.9";
    Over->BSON = "doc";
    ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(R.Then, Over, false));
    ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(R.Then, Fresh, false));
    EXPECT_EQ(0, memcmp(Fresh->Name, Over->Name, sizeof(Fresh->Name)));
    for (int A = knaNONE + 1; A < knaLAST; A++) {
      std::string F, O;
      KNodeTransitionAToString(Fresh, static_cast<KNodeAttrEnum>(A), F);
      KNodeTransitionAToString(Over, static_cast<KNodeAttrEnum>(A), O);
      EXPECT_EQ(F, O) << "attribute " << A;
    }
    for (const auto &[F, O] : {std::pair{&Fresh->Partition, &Over->Partition}, {&Fresh->BSON, &Over->BSON},
                               {&Fresh->JobList, &Over->JobList},
                               {&Fresh->ReservationList, &Over->ReservationList},
                               {&Fresh->AvailGRes, &Over->AvailGRes}})
      EXPECT_EQ(*F, *O);
    for (ktransnode_t *X : {Fresh, Over}) {
      void *V = X;
      KNodeTransitionFree(&V);
    }
  }
}

TEST_F(KNodeTransTest, ConstraintsSelectRecords)
{
  auto Make = [](const char *Name, KNodeStateEnum S, const char *Par) {
    ktransnode_t R;
    snprintf(R.Name, sizeof(R.Name), "%s", Name);
    R.State = S;
    R.Partition = Par;
    return R;
  };
  const ktransnode_t Idle = Make("a", knsIdle, "p1"), Drained = Make("b", knsDrained, ""),
                     Def = Make("DEFAULT", knsIdle, "p1");
  auto List = [](std::initializer_list<std::pair<KNodeAttrEnum, const char *>> Items) {
    karray_t *A = new karray_t;
    KUArrayListCreate(A, sizeof(knodeconstraint_t), 4);
    for (const auto &I : Items) {
      knodeconstraint_t C;
      C.AType = I.first;
      snprintf(C.AVal[0], sizeof(C.AVal[0]), "%s", I.second);
      KUArrayListAppend(A, &C);
    }
    return A;
  };
  struct Row {
    const char *Name;
    std::initializer_list<std::pair<KNodeAttrEnum, const char *>> C;
    bool NoList, HideDrained;
    bool WantIdle, WantDrained, WantDef;
  };
  const Row Rows[] = {
      {"no list", {}, true, false, true, true, false},
      {"empty list", {}, false, false, true, true, false},
      {"drained asked", {{knaNodeState, "drained"}}, false, false, false, true, false},
      {"drained asked, hidden", {{knaNodeState, "Drained"}}, false, true, false, true, false},
      {"hidden drained", {}, false, true, true, false, false},
      {"show all beats hiding", {{knaNodeState, "ALL"}}, false, true, true, true, false},
      {"partition", {{knaPartition, "p1"}}, false, false, true, false, false},
      {"partition ALL", {{knaPartition, "ALL"}}, false, false, true, true, false},
      {"by name", {{knaNodeID, "b"}}, false, false, false, true, false},
      {"default by name", {{knaNodeID, "DEFAULT"}}, false, false, true, true, true},
      {"other state value", {{knaNodeState, "Idle"}}, false, false, true, true, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.DisplayFlags = kbitmap_t{};
    if (R.HideDrained)
      bmset(&KSched.DisplayFlags, kcdHideDrained);
    karray_t *A = R.NoList ? nullptr : List(R.C);
    EXPECT_EQ(R.WantIdle, KNodeTransitionFitsConstraintList(&Idle, A) == TRUE);
    EXPECT_EQ(R.WantDrained, KNodeTransitionFitsConstraintList(&Drained, A) == TRUE);
    EXPECT_EQ(R.WantDef, KNodeTransitionFitsConstraintList(&Def, A) == TRUE);
    if (A != nullptr) {
      KUArrayListFree(A);
      delete A;
    }
  }
  EXPECT_EQ(FALSE, KNodeTransitionFitsConstraintList(nullptr, nullptr));
}

TEST_F(KNodeTransTest, XMLRoundTripOfChosenAttributes)
{
  ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&T));
  KNodeToTransitionStruct(&N, T, false);
  T->GEvents = "<GEvents><GEvent name=\"hot\"></GEvent></GEvents>";
  T->Messages = "<MESSAGES><message>hello</message></MESSAGES>";
  const KNodeAttrEnum L[] = {knaNodeID, knaNodeState, knaRCProc, knaRCSwap, knaGEvent,
                             knaMessages, knaNONE};
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KNodeTransitionToXML(T, L, &E));
  char Val[256];
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "NODEID", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("node01", Val);
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "NODESTATE", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("Idle", Val);
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "RCPROC", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("8", Val);
  // An empty text leaves the attribute out.
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "RCSWAP", nullptr, Val, sizeof(Val)));
  kxml_t *C = nullptr;
  EXPECT_EQ(SUCCESS, KXMLGetChild(E, "GEvents", nullptr, &C));
  EXPECT_EQ(SUCCESS, KXMLGetChild(E, "MESSAGES", nullptr, &C));
  KXMLDestroyE(&E);

  // Default list: the statistics times only; text that does not parse adds no child.
  T->GEvents = "<broken";
  const KNodeAttrEnum G[] = {knaGEvent, knaNONE};
  ASSERT_EQ(SUCCESS, KNodeTransitionToXML(T, G, &E));
  EXPECT_EQ(FAILURE, KXMLGetChild(E, "GEvents", nullptr, &C));
  KXMLDestroyE(&E);
  T->TotalTimeTracked = 500;
  ASSERT_EQ(SUCCESS, KNodeTransitionToXML(T, nullptr, &E));
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "STATTOTALTIME", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("500", Val);
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "STATMODIFYTIME", nullptr, Val, sizeof(Val)));
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "NODEID", nullptr, Val, sizeof(Val)));
  KXMLDestroyE(&E);
}

TEST_F(KNodeTransTest, TransitionHandsTheRecordOverAndFreeReleasesIt)
{
  // Without a running cache queue the record is released at once; ASan sees any leak.
  EXPECT_EQ(SUCCESS, KNodeTransition(&N, false));
  EXPECT_EQ(FAILURE, KNodeTransition(nullptr, false));
  ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&T));
  void *P = T;
  EXPECT_EQ(SUCCESS, KNodeTransitionFree(&P));
  EXPECT_EQ(nullptr, P);
  T = nullptr;
  EXPECT_EQ(FAILURE, KNodeTransitionFree(&P));
  EXPECT_EQ(FAILURE, KNodeTransitionFree(nullptr));
  EXPECT_EQ(FAILURE, KNodeTransitionAllocate(nullptr));
}

// A node's copy is queued only when it differs from the last one queued, or when the cache
// may have lost that one: unchanged nodes neither cost a record nor wake the cache thread.
TEST_F(KNodeTransTest, AnUnchangedNodeIsNotQueuedAgain)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  auto Queued = [] {
    int Count = 0;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      KOTransitionFree(OType, O);
      Count++;
    }
    return Count;
  };
  struct Step {
    const char *What;
    void (*Do)(knode_t &N);
    int Want;
  };
  const Step Steps[] = {
      {"first copy", [](knode_t &) {}, 1},
      {"nothing changed", [](knode_t &) {}, 0},
      {"load", [](knode_t &N) { N.Load = 3.5; }, 1},
      {"nothing changed again", [](knode_t &) {}, 0},
      {"state", [](knode_t &N) { N.State = knsBusy; }, 1},
      {"reservation count", [](knode_t &N) { N.RMap["rsv.3"] = 1; }, 1},
      {"a node record dropped by the cache", [](knode_t &) { KOTransitionNodeEpochBump(); }, 1},
      {"the cache made anew", [](knode_t &) { KOTransitionEpochBump(); }, 1},
      {"name", [](knode_t &N) { snprintf(N.Name, sizeof(N.Name), "node02"); }, 1},
      {"still unchanged", [](knode_t &) {}, 0},
      // Numbers go into the print two at a time, texts by length and contents: each half of
      // a pair, a pair swapped and a text of the same length still make a new copy.
      {"rack", [](knode_t &N) { N.RackIndex = 5; }, 1},
      {"slot", [](knode_t &N) { N.SlotIndex = 3; }, 1},
      {"rack and slot swapped", [](knode_t &N) { std::swap(N.RackIndex, N.SlotIndex); }, 1},
      {"configured memory", [](knode_t &N) { N.CRes.Mem = 8192; }, 1},
      {"task count", [](knode_t &N) { N.TaskCount = 7; }, 1},
      {"negative task count", [](knode_t &N) { N.TaskCount = -7; }, 1},
      {"unchanged after all these", [](knode_t &) {}, 0},
      {"processor speed", [](knode_t &N) { N.ProcSpeed = 3000; }, 1},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    S.Do(N);
    ASSERT_EQ(SUCCESS, KNodeTransition(&N, false));
    EXPECT_EQ(S.Want, Queued());
  }
  KOTransitionReset();
}

// A node seen at the current clock is not copied again only because its update time moved:
// the cache shows the node clock for it once every node went through (the status pass). A
// change of what the copy shows queues a copy; a node no longer updated gets a copy with
// its own time, which then stays. Limited and whole copies of an unchanged node queue nothing.
TEST_F(KNodeTransTest, ACopyOnTheNodeClockFollowsItWithoutNewCopies)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  // Hands every queued record to the cache as the cache thread does; the records handed.
  auto Drain = [] {
    auto B = std::make_unique<kocachebatch_t>();
    int Count = 0;
    for (int Got; (Got = KOCacheGather(B.get())) > 0; Count += Got)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
    return Count;
  };
  // The update time a reader of the cache sees, as its text.
  auto Shown = [this] {
    std::string S;
    EXPECT_EQ(SUCCESS, KCacheGetNodeAttr(N.Name, knaLastUpdateTime, S));
    return S;
  };
  auto Pass = [this](bool Limited) {
    EXPECT_EQ(SUCCESS, KNodeTransition(&N, Limited));
    KNodeTransitionPassDone();
  };
  const long Start = KSched.Time;
  struct Step {
    const char *What;
    long Advance;     // clock move before the step
    bool Updated;     // the manager reported the node at the new clock
    void (*Do)(knode_t &N);
    bool Limited;
    int Want;         // records handed to the cache (copies and node clocks)
    long WantShown;   // update time read back, from Start
  };
  const Step Steps[] = {
      {"first copy", 0, true, [](knode_t &) {}, false, 2, 0},
      {"same clock, nothing new", 0, true, [](knode_t &) {}, false, 0, 0},
      {"clock moved, node updated", 30, true, [](knode_t &) {}, false, 1, 30},
      {"limited copy, clock moved", 30, true, [](knode_t &) {}, true, 1, 60},
      {"whole copy again", 30, true, [](knode_t &) {}, false, 1, 90},
      {"load changed", 30, true, [](knode_t &N) { N.Load = 7.5; }, false, 2, 120},
      {"state changed in a limited copy", 0, true, [](knode_t &N) { N.State = knsBusy; }, true, 1,
       120},
      {"no longer updated", 30, false, [](knode_t &) {}, false, 2, 120},
      {"still not updated: own time stays", 30, false, [](knode_t &) {}, false, 1, 120},
      {"updated again", 30, true, [](knode_t &) {}, false, 2, 210},
      {"a node record dropped by the cache", 30, true,
       [](knode_t &) { KOTransitionNodeEpochBump(); }, false, 2, 240},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    KSched.Time += S.Advance;
    if (S.Updated)
      N.ATime = static_cast<unsigned long>(KSched.Time);
    S.Do(N);
    Pass(S.Limited);
    EXPECT_EQ(S.Want, Drain());
    EXPECT_EQ(std::to_string(Start + S.WantShown), Shown());
  }
  // A node that is not in the pass is not moved on: the clock is the pass's alone.
  KSched.Time += 30;
  N.ATime = static_cast<unsigned long>(KSched.Time);
  ASSERT_EQ(SUCCESS, KNodeTransition(&N, false));
  EXPECT_EQ(0, Drain());
  EXPECT_EQ(std::to_string(Start + 240), Shown()) << "until the pass ends";
  KNodeTransitionPassDone();
  EXPECT_EQ(1, Drain());
  EXPECT_EQ(std::to_string(KSched.Time), Shown());
  KCacheSysShutdown();
  KOTransitionReset();
}

// Numbers of the record text are written without printf but must read exactly as printf
// writes them: rounding, signs, extremes, infinities and NaN, and the 127-character cut.
TEST_F(KNodeTransTest, NumbersReadAsPrintfWritesThem)
{
  ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&T));
  auto Printf = [](const char *Format, auto V) {
    char B[128];
    snprintf(B, sizeof(B), Format, V);
    return std::string(B);
  };
  const double Doubles[] = {0.0,    -0.0,   0.5,       0.0000005,  0.0000015, 2.675,
                            1.0 / 3, -2.5,  0.1,       1e15 + 0.3, 1e22,      123456789.1234567,
                            5e-324, -1e-7,  1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, NAN,
                            -NAN};
  for (double V : Doubles) {
    SCOPED_TRACE(Printf("%a", V));
    T->ChargeRate = V;
    EXPECT_EQ(Printf("%.3f", V), Text(knaChargeRate));
    T->MaxLoad = V;
    EXPECT_EQ(Printf("%.6f", V), Text(knaMaxLoad));
  }
  for (int V : {0, 1, -1, 42, INT_MAX, INT_MIN}) {
    T->HopCount = V;
    EXPECT_EQ(Printf("%d", V), Text(knaHopCount));
  }
  for (long V : {0L, -7L, 1700000000L, LONG_MAX, LONG_MIN}) {
    T->LastUpdateTime = V;
    EXPECT_EQ(Printf("%ld", V), Text(knaLastUpdateTime));
  }
  for (unsigned long V : {1UL, 4000000000UL, ULONG_MAX}) {
    T->TTL = V;
    EXPECT_EQ(Printf("%lu", V), Text(knaTTL));
  }
}
