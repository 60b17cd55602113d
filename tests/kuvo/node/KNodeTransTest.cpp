#include "KNodeTrans.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KCache.h"
#include "KDocDir.h"
#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KTestLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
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

  // The number of records queued since the last call (they are taken off the queue).
  static int Queued()
  {
    int Count = 0;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      KOTransitionFree(OType, O);
      Count++;
    }
    return Count;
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
    *BPtr = std::string("doc:") + N->Name + N->NodeType;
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

// Each field a whole record reads, written directly on a node whose copy the cache holds:
// the next transition queues one record showing the new value (whole and limited alike);
// one more with nothing written queues none, and neither does a write of the value held.
TEST_F(KNodeTransTest, EveryWrittenFieldIsCopiedAgainAndNothingElse)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  KParReset();
  snprintf(KPar[1].Name, sizeof(KPar[1].Name), "p-a");
  snprintf(KPar[2].Name, sizeof(KPar[2].Name), "p-b");
  N.PtIndex = 1;
  N.ATime = static_cast<unsigned long>(KSched.Time - 60);
  // The records queued since the last call, as the text of attribute A of each.
  auto Queued = [](KNodeAttrEnum A) {
    std::vector<std::string> Out;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      std::string V;
      if (OType == kxoNode)
        KNodeTransitionAToString(static_cast<const ktransnode_t *>(O), A, V);
      Out.push_back(V);
      KOTransitionFree(OType, O);
    }
    return Out;
  };
  struct Row {
    const char *What;
    void (*Write)(knode_t &N);
    KNodeAttrEnum Shows; // the attribute that shows the write
    std::string Want;    // its text in the new record
  };
  const Row Rows[] = {
      {"table slot", [](knode_t &N) { N.Index = 9; }, knaNodeID, "node01"},
      {"state", [](knode_t &N) { N.State = knsBusy; }, knaNodeState, "Busy"},
      {"configured processors", [](knode_t &N) { N.CRes.Procs = 12; }, knaRCProc, "12"},
      {"available processors", [](knode_t &N) { N.ARes.Procs = 5; }, knaRAProc, "5"},
      {"dedicated processors", [](knode_t &N) { N.DRes.Procs = 10; }, knaRAProc, "2"},
      {"dedicated processors not known", [](knode_t &N) { N.DRes.Procs = -1; }, knaRAProc, "5"},
      {"available disk", [](knode_t &N) { N.ARes.Disk = 40; }, knaRADisk, "40"},
      {"configured disk", [](knode_t &N) { N.CRes.Disk = 90; }, knaRCDisk, "90"},
      {"available swap", [](knode_t &N) { N.ARes.Swap = 7; }, knaRASwap, "7"},
      {"configured swap", [](knode_t &N) { N.CRes.Swap = 8; }, knaRCSwap, "8"},
      {"configured memory", [](knode_t &N) { N.CRes.Mem = 5000; }, knaRCMem, "5000"},
      {"available memory", [](knode_t &N) { N.ARes.Mem = 2000; }, knaRAMem, "2000"},
      {"dedicated memory", [](knode_t &N) { N.DRes.Mem = 4000; }, knaRAMem, "1000"},
      {"memory counted as utilised", [](knode_t &N) { N.NAvailPolicy[krAMem] = krapUtilized; },
       knaRAMem, "2000"},
      {"node index", [](knode_t &N) { N.NodeIndex = 17; }, knaNodeIndex, "17"},
      {"task count", [](knode_t &N) { N.TaskCount = 6; }, knaTaskCount, "6"},
      {"rack", [](knode_t &N) { N.RackIndex = 3; }, knaRack, "3"},
      {"slot", [](knode_t &N) { N.SlotIndex = 4; }, knaSlot, "4"},
      {"processor speed", [](knode_t &N) { N.ProcSpeed = 2600; }, knaProcSpeed, "2600"},
      {"slots used", [](knode_t &N) { N.SlotsUsed = 2; }, knaSize, "2"},
      {"reservation count", [](knode_t &N) { N.RMap["rsv.9"] = 1; }, knaRsvCount, "3"},
      {"profiling", [](knode_t &N) { N.ProfilingEnabled = 1; }, knaEnableProfiling, "TRUE"},
      {"power", [](knode_t &N) { N.PowerIsEnabled = 0; }, knaPowerIsEnabled, "FALSE"},
      {"deleted", [](knode_t &N) { bmunset(&N.IFlags, knifIsDeleted); }, knaIsDeleted, "FALSE"},
      {"update time", [](knode_t &N) { N.ATime = static_cast<unsigned long>(KSched.Time - 90); },
       knaLastUpdateTime, "1699999910"},
      {"state change time", [](knode_t &N) { N.StateMTime = 1700000005; }, knaStatMTime,
       "1700000005"},
      {"time to live", [](knode_t &N) { N.TTL = 1700003600; }, knaTTL, "1700003600"},
      {"charge rate", [](knode_t &N) { N.ChargeRate = 3.5; }, knaChargeRate, "3.500"},
      {"load", [](knode_t &N) { N.Load = 0.5; }, knaLoad, "0.500000"},
      {"load of the same bits but the sign", [](knode_t &N) { N.Load = -0.5; }, knaLoad, ""},
      {"maximum load", [](knode_t &N) { N.MaxLoad = 4.0; }, knaMaxLoad, "4.000000"},
      {"speed", [](knode_t &N) { N.Speed = 0.75; }, knaSpeed, "0.750000"},
      {"request id", [](knode_t &N) { N.RequestID = "req8"; }, knaRequestID, "req8"},
      {"request id emptied", [](knode_t &N) { N.RequestID.clear(); }, knaRequestID, ""},
      {"partition", [](knode_t &N) { N.PtIndex = 2; }, knaPartition, "p-b"},
      // A name that fills its slot with no terminator, the bytes up to the next field too:
      // the record holds the slot's characters and nothing read past it.
      {"partition name filling its slot",
       [](knode_t &) {
         memset(KPar[2].Name, 'q', static_cast<size_t>(reinterpret_cast<char *>(&KPar[2].Index) - KPar[2].Name));
       },
       knaPartition, std::string(sizeof(KPar[2].Name), 'q')},
      {"partition renamed", [](knode_t &) { snprintf(KPar[2].Name, sizeof(KPar[2].Name), "p-c"); },
       knaPartition, "p-c"},
      {"no partition", [](knode_t &N) { N.PtIndex = 0; }, knaPartition, ""},
  };
  for (bool Limited : {false, true}) {
    SCOPED_TRACE(Limited ? "limited" : "whole");
    ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
    Queued(knaNONE);
    for (const Row &R : Rows) {
      SCOPED_TRACE(R.What);
      R.Write(N);
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      const std::vector<std::string> Got = Queued(R.Shows);
      EXPECT_EQ(1u, Got.size()) << "the write was not copied";
      if (Got.size() != 1)
        continue;
      EXPECT_EQ(R.Want, Got[0]);
      const unsigned long Skips = KNodeTransitionInputSkips();
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      EXPECT_TRUE(Queued(R.Shows).empty());
      EXPECT_EQ(Skips + 1, KNodeTransitionInputSkips()) << "the unchanged node was built again";
      R.Write(N); // the value held already
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      EXPECT_TRUE(Queued(R.Shows).empty());
    }
    // The second round starts from other values: every row writes something new again.
    N.Index = 4;
    N.State = knsIdle;
    N.CRes.Procs = 8;
    N.ARes.Procs = 6;
    N.DRes.Procs = 3;
    N.ARes.Disk = 50;
    N.CRes.Disk = 100;
    N.ARes.Swap = N.CRes.Swap = 0;
    N.CRes.Mem = 4096;
    N.ARes.Mem = 3000;
    N.DRes.Mem = 2048;
    N.NAvailPolicy[krAMem] = krapNONE;
    N.NodeIndex = N.TaskCount = 0;
    N.RackIndex = N.SlotIndex = -1;
    N.ProcSpeed = 2400;
    N.SlotsUsed = 0;
    N.RMap.erase("rsv.9");
    N.ProfilingEnabled = N.PowerIsEnabled = 2;
    bmset(&N.IFlags, knifIsDeleted);
    N.ATime = static_cast<unsigned long>(KSched.Time - 60);
    N.StateMTime = 1700000000;
    N.TTL = 0;
    N.ChargeRate = 2.0;
    N.Load = 1.25;
    N.MaxLoad = 0;
    N.Speed = 1.5;
    N.RequestID = "req7";
    N.PtIndex = 1;
    snprintf(KPar[2].Name, sizeof(KPar[2].Name), "p-b");
  }
  KParReset();
  KOTransitionReset();
}

// With the call's own trace line on (and no other trace), each call writes that line once and
// an unchanged node is still passed over: the trace does not make the copy built again, and a
// field written alone still makes one.
TEST_F(KNodeTransTest, TheCallsTraceLineLeavesTheTestOfTheHeldCopyAsItIs)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  TestLog.Start(7, fTRANS);
  bmclear(&klog.FacilityBM);
  bmset(&klog.FacilityBM, fTRANS);
  ASSERT_TRUE(KLOGON(7, fTRANS));
  ASSERT_FALSE(KLOGON(7, fSCHED)) << "the record's own trace lines would be on too";
  struct Step {
    const char *What;
    void (*Do)(knode_t &N);
    int Want; // records queued
  };
  const Step Steps[] = {
      {"first copy", [](knode_t &) {}, 1},
      {"nothing changed", [](knode_t &) {}, 0},
      {"task count", [](knode_t &N) { N.TaskCount++; }, 1},
      {"nothing changed again", [](knode_t &) {}, 0},
      {"configured swap", [](knode_t &N) { N.CRes.Swap++; }, 1},
      {"available disk", [](knode_t &N) { N.ARes.Disk++; }, 1},
      {"speed", [](knode_t &N) { N.Speed += 0.25; }, 1},
      {"still unchanged", [](knode_t &) {}, 0},
  };
  int Calls = 0;
  for (bool Limited : {false, true})
    for (size_t I = 0; I < sizeof(Steps) / sizeof(Steps[0]); I++) {
      const Step &S = Steps[I];
      SCOPED_TRACE(std::string(S.What) + (Limited ? " (limited)" : ""));
      S.Do(N);
      const unsigned long Skips = KNodeTransitionInputSkips();
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      Calls++;
      // A limited first copy after a whole one holds already.
      const int Want = (Limited && I == 0) ? 0 : S.Want;
      EXPECT_EQ(Want, Queued());
      EXPECT_EQ(Skips + (Want == 0 ? 1 : 0), KNodeTransitionInputSkips());
    }
  const std::string Text = LogText();
  size_t Lines = 0;
  for (size_t P = Text.find("KNodeTransition(node01)"); P != std::string::npos;
       P = Text.find("KNodeTransition(node01)", P + 1))
    Lines++;
  EXPECT_EQ(static_cast<size_t>(Calls), Lines);
  klog.Threshold.store(0);
  KOTransitionReset();
}

// A copy queued through the kept inputs carries no print; a record built without them (here
// under a level-7 log, whose trace lines only the build writes) still finds the held copy
// when nothing changed, and queues one when something did.
TEST_F(KNodeTransTest, ARecordWithoutInputsComparesWithACopyQueuedThroughThem)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  struct Row {
    const char *What;
    void (*Write)(knode_t &N); // before the copy taken through the inputs
    void (*Then)(knode_t &N);  // before the one taken without them
    int Want;                  // records the second queues
  };
  const Row Rows[] = {
      {"nothing changed", [](knode_t &N) { N.TaskCount++; }, [](knode_t &) {}, 0},
      {"task count", [](knode_t &N) { N.TaskCount++; }, [](knode_t &N) { N.TaskCount++; }, 1},
      {"load", [](knode_t &N) { N.Load += 1.0; }, [](knode_t &N) { N.Load += 1.0; }, 1},
      {"partition name", [](knode_t &N) { N.PtIndex = 1; },
       [](knode_t &) { KPar[1].Name[2] = (KPar[1].Name[2] == 'z') ? 'y' : 'z'; }, 1},
      {"partition held", [](knode_t &N) { N.PtIndex = 2; }, [](knode_t &) {}, 0},
      {"request id", [](knode_t &N) { N.RequestID = "r-a"; },
       [](knode_t &N) { N.RequestID = "r-b"; }, 1},
      {"a node record dropped by the cache", [](knode_t &N) { N.SlotsUsed++; },
       [](knode_t &) { KOTransitionNodeEpochBump(); }, 1},
  };
  snprintf(KPar[1].Name, sizeof(KPar[1].Name), "p-a");
  snprintf(KPar[2].Name, sizeof(KPar[2].Name), "p-b");
  CaptureLog(0); // facilities on: a level-7 threshold then reads as a level-7 log
  for (bool Limited : {false, true})
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.What) + (Limited ? " (limited)" : ""));
      klog.Threshold.store(0);
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      Queued();
      R.Write(N);
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      EXPECT_EQ(1, Queued()) << "the first write was not copied";
      R.Then(N);
      klog.Threshold.store(7);
      ASSERT_EQ(SUCCESS, KNodeTransition(&N, Limited));
      EXPECT_EQ(R.Want, Queued());
    }
  klog.Threshold.store(0);
  KParReset();
  KOTransitionReset();
}

// Each record keeps what the cache holds of it when records share a table slot (one left it
// and another took it), move to another slot, or have none.
TEST_F(KNodeTransTest, RecordsSharingASlotKeepTheirOwnCopies)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  auto Queued = [] {
    std::string Names;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      Names += std::string(Names.empty() ? "" : " ") + static_cast<ktransnode_t *>(O)->Name;
      KOTransitionFree(OType, O);
    }
    return Names;
  };
  auto Make = [](const char *Name, int Index) {
    auto R = std::make_unique<knode_t>();
    snprintf(R->Name, sizeof(R->Name), "%s", Name);
    R->Index = Index;
    R->State = knsIdle;
    R->CRes.Procs = R->ARes.Procs = 4;
    return R;
  };
  // b takes a's slot; c has none.
  std::unique_ptr<knode_t> BHeld = Make("node09", N.Index), CHeld = Make("node10", -1);
  knode_t *B = BHeld.get(), *C = CHeld.get();
  struct Step {
    const char *What;
    std::function<void()> Do;
    knode_t *Node;
    const char *Want;
  };
  const Step Steps[] = {
      {"first copy of a", [] {}, &N, "node01"},
      {"first copy of b in the same slot", [] {}, B, "node09"},
      {"a unchanged", [] {}, &N, ""},
      {"b unchanged", [] {}, B, ""},
      {"a changed", [&] { N.Load = 4.0; }, &N, "node01"},
      {"b still unchanged", [] {}, B, ""},
      {"b changed", [&] { B->TaskCount = 9; }, B, "node09"},
      {"a still unchanged", [] {}, &N, ""},
      {"a moved to another slot", [&] { N.Index = 9; }, &N, "node01"},
      {"a unchanged in its new slot", [] {}, &N, ""},
      {"b unchanged in the old one", [] {}, B, ""},
      {"a record without a slot", [] {}, C, "node10"},
      {"it unchanged", [] {}, C, ""},
      {"it changed", [&] { C->State = knsBusy; }, C, "node10"},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    S.Do();
    ASSERT_EQ(SUCCESS, KNodeTransition(S.Node, false));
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
  // The state was set before: the modify time stays (CacheReadersSeeWhatFreshCopiesShow has
  // states set at each poll).
  N.StateMTime = static_cast<unsigned long>(Start - 600);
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

// Node copies passed over through the input print are exactly those the full road (build
// the record, compare its print) finds held: random writes to everything a record shows, and
// to what decides how it is shown (partition names, availability policies, the clock, the
// document consumer, generic resources, the cache's epochs), interleaved with whole and
// limited copies and node-clock passes, queue the same records in the same order either way.
TEST_F(KNodeTransTest, InputPrintQueuesWhatRebuildingQueues)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  kdocdir_t D{};
  D.NodeToBSON = KNodeTransDoc;
  KDocDirRegister(&D);
  KSched.M[kxoxGRes] = 8;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  ASSERT_GT(GRes("gpu"), 0);
  constexpr int Nodes = 5;
  // Each record queued, as text: every attribute, the lists, the raw update time, the document.
  auto Drain = [](std::vector<std::string> &Out, int Step) {
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      if (OType != kxoNode) { // the node clock
        Out.push_back(std::to_string(Step) + ":clock " +
                      std::to_string(static_cast<const ktransjob_t *>(O)->CompletionTime));
        KOTransitionFree(OType, O);
        continue;
      }
      const ktransnode_t *R = static_cast<const ktransnode_t *>(O);
      std::string Line = std::to_string(Step) + ":" + R->Name;
      std::string V;
      for (int A = knaNONE + 1; A < knaLAST; A++) {
        KNodeTransitionAToString(R, static_cast<KNodeAttrEnum>(A), V);
        Line += "|" + V;
      }
      Line += "|" + std::to_string(R->LastUpdateTime) + "|" + R->BSON + "|" + R->JobList + "|" +
              R->ReservationList;
      Out.push_back(Line);
      KOTransitionFree(OType, O);
    }
  };
  using Write = void (*)(knode_t &N, unsigned V);
  // Every input of the record, written with a small random value (often the one held).
  const Write Writes[] = {
      [](knode_t &N, unsigned V) { N.Index = static_cast<int>(V % 3); },
      [](knode_t &N, unsigned V) { N.State = (V % 2) ? knsIdle : knsBusy; },
      [](knode_t &N, unsigned V) { N.CRes.Procs = static_cast<int>(V % 4) * 4; },
      [](knode_t &N, unsigned V) { N.ARes.Procs = static_cast<int>(V % 5) * 2; },
      [](knode_t &N, unsigned V) { N.DRes.Procs = static_cast<int>(V % 4) - 1; },
      [](knode_t &N, unsigned V) { N.ARes.Disk = static_cast<int>(V % 3); },
      [](knode_t &N, unsigned V) { N.CRes.Disk = static_cast<int>(V % 3); },
      [](knode_t &N, unsigned V) { N.ARes.Swap = static_cast<int>(V % 3); },
      [](knode_t &N, unsigned V) { N.CRes.Swap = static_cast<int>(V % 3); },
      [](knode_t &N, unsigned V) { N.CRes.Mem = static_cast<int>(V % 3) * 1024; },
      [](knode_t &N, unsigned V) { N.ARes.Mem = static_cast<int>(V % 4) * 512; },
      [](knode_t &N, unsigned V) { N.DRes.Mem = static_cast<int>(V % 3) * 512; },
      [](knode_t &N, unsigned V) {
        N.NAvailPolicy[(V & 1) ? krAMem : 0] =
            (V % 3 == 0) ? krapNONE : (V % 3 == 1) ? krapUtilized : krapDedicated;
      },
      [](knode_t &, unsigned V) { KPar[0].NAvailPolicy[krAMem] = (V % 2) ? krapUtilized : krapNONE; },
      [](knode_t &N, unsigned V) { N.ChargeRate = (V % 3) * 0.5; },
      [](knode_t &N, unsigned V) { N.ProfilingEnabled = static_cast<unsigned char>(V % 3); },
      [](knode_t &N, unsigned V) { N.PowerIsEnabled = static_cast<unsigned char>(V % 3); },
      [](knode_t &N, unsigned V) { N.NodeIndex = static_cast<int>(V % 3) - 1; },
      [](knode_t &N, unsigned V) {
        if (V % 2)
          bmset(&N.IFlags, knifIsDeleted);
        else
          bmunset(&N.IFlags, knifIsDeleted);
      },
      [](knode_t &N, unsigned V) { N.ATime = static_cast<unsigned long>(KSched.Time - (V % 3) * 30); },
      [](knode_t &, unsigned V) { KSched.Time += (V % 2) * 30; },
      [](knode_t &N, unsigned V) { N.Load = (V % 3) * 1.5; },
      [](knode_t &N, unsigned V) { N.MaxLoad = (V % 3) * 2.0; },
      [](knode_t &N, unsigned V) { N.PtIndex = static_cast<int>(V % 4); },
      [](knode_t &, unsigned V) {
        snprintf(KPar[1 + V % 2].Name, sizeof(KPar[0].Name), "%s", (V % 4 < 2) ? "p-a" : "p-b");
      },
      [](knode_t &N, unsigned V) { N.ProcSpeed = static_cast<int>(V % 3) * 1000; },
      [](knode_t &N, unsigned V) {
        if (V % 2)
          N.RMap["rsv." + std::to_string(V % 3)] = 1;
        else
          N.RMap.erase("rsv." + std::to_string(V % 3));
      },
      [](knode_t &N, unsigned V) { N.SlotsUsed = static_cast<int>(V % 3); },
      [](knode_t &N, unsigned V) { N.Speed = (V % 3) * 0.5; },
      // Numbers with a fraction are the record's bit for bit: a zero that changes its sign
      // is a change.
      [](knode_t &N, unsigned V) { N.Load = (V % 2) ? -0.0 : 0.0; },
      [](knode_t &N, unsigned V) { N.ChargeRate = (V % 2) ? -0.0 : 0.0; },
      [](knode_t &N, unsigned V) { N.StateMTime = 1700000000 + V % 3; },
      [](knode_t &N, unsigned V) { N.TaskCount = static_cast<int>(V % 4) - 1; },
      [](knode_t &N, unsigned V) { N.RackIndex = static_cast<int>(V % 3) - 1; },
      [](knode_t &N, unsigned V) { N.SlotIndex = static_cast<int>(V % 3) - 1; },
      [](knode_t &N, unsigned V) { N.RequestID = (V % 3 == 0) ? "" : (V % 3 == 1) ? "r1" : "r2"; },
      [](knode_t &N, unsigned V) { N.TTL = V % 3; },
      [](knode_t &N, unsigned V) {
        // The record keeps 63 characters: names alike in those read as one.
        std::string S(63, 'n');
        S += static_cast<char>('a' + V % 2);
        if (V % 3 == 0)
          snprintf(N.Name, sizeof(N.Name), "%s", S.c_str());
        if (V % 3 == 1)
          N.Name[0] = static_cast<char>('a' + V % 5);
      },
      [](knode_t &N, unsigned V) { N.ARes.GenericRes.SetCount(GRes("gpu"), static_cast<int>(V % 3)); },
      [](knode_t &N, unsigned V) { N.CRes.GenericRes.SetCount(GRes("gpu"), static_cast<int>(V % 2)); },
      [](knode_t &N, unsigned V) { N.DRes.GenericRes.SetCount(GRes("gpu"), static_cast<int>(V % 2)); },
      // The document reads more of the node than the record does.
      [](knode_t &N, unsigned V) { N.NodeType = (V % 2) ? "t1" : ""; },
      [](knode_t &, unsigned V) { KSched.MongoServer = (V % 4 == 0) ? "db:27017" : ""; },
      [](knode_t &, unsigned V) { KSched.PelluneEndPoint = (V % 4 == 0) ? "tcp://a:1" : ""; },
      [](knode_t &, unsigned V) { klog.Threshold.store((V % 4 == 0) ? 7 : 0); },
      [](knode_t &, unsigned) { KOTransitionNodeEpochBump(); },
      [](knode_t &, unsigned) { KOTransitionEpochBump(); },
      [](knode_t &N, unsigned V) {
        // The cache comes to hold a copy with lists that the marks do not know of, so limited
        // copies carry them from then on.
        ktransnode_t *C = nullptr;
        ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&C));
        ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(&N, C, false));
        C->JobList = (V % 2) ? "job.1" : "";
        C->ReservationList = (V % 4 < 2) ? "rsv.1" : "";
        KOExportTransition(kxoNode, C);
        auto B = std::make_unique<kocachebatch_t>();
        while (KOCacheGather(B.get()) > 0)
          KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
        KOTransitionNodeEpochBump();
      },
  };
  constexpr int NWrites = static_cast<int>(sizeof(Writes) / sizeof(Writes[0]));
  // One run of a seeded stream over fresh nodes; the records queued.
  // Every run has nodes of its own, kept to the end: a node record at the address of an
  // earlier run's would meet that run's last copies.
  std::vector<std::vector<std::unique_ptr<knode_t>>> Sets;
  auto Run = [&](unsigned Seed, bool UseInputPrint, unsigned long *Skips) {
    KOTransitionReset();
    EXPECT_EQ(SUCCESS, KObjectQueueInit());
    EXPECT_EQ(SUCCESS, KCacheSysInitialize());
    KSched.Time = 1700000000;
    std::vector<std::unique_ptr<knode_t>> &Ns = Sets.emplace_back();
    for (int I = 0; I < Nodes; I++) {
      Ns.push_back(std::make_unique<knode_t>());
      snprintf(Ns.back()->Name, sizeof(Ns.back()->Name), "node%02d", I);
      Ns.back()->CRes.Procs = 8;
      Ns.back()->ATime = static_cast<unsigned long>(KSched.Time);
    }
    KSched.Time = 1700000000;
    KSched.MongoServer.clear();
    KSched.PelluneEndPoint.clear();
    // The trace lines of the record's build are part of what each road does.
    KTestLog Log;
    Log.Start(0);
    KParReset();
    snprintf(KPar[1].Name, sizeof(KPar[1].Name), "p-a");
    snprintf(KPar[2].Name, sizeof(KPar[2].Name), "p-b");
    KNodeTransitionUseInputPrint(UseInputPrint);
    const unsigned long Before = KNodeTransitionInputSkips();
    std::vector<std::string> Out;
    unsigned long long R = Seed;
    auto Next = [&R](unsigned Mod) {
      R = R * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<unsigned>((R >> 33) % Mod);
    };
    for (int Step = 0; Step < 3000; Step++) {
      knode_t &N = *Ns[Next(Nodes)];
      const unsigned What = Next(10);
      if (What < 4) {
        Writes[Next(NWrites)](N, Next(1000));
      } else if (What < 9) {
        EXPECT_EQ(SUCCESS, KNodeTransition(&N, What == 8));
      } else {
        for (auto &P : Ns)
          EXPECT_EQ(SUCCESS, KNodeTransition(P.get(), false));
        KNodeTransitionPassDone();
      }
      Drain(Out, Step);
    }
    *Skips = KNodeTransitionInputSkips() - Before;
    KCacheSysShutdown();
    std::istringstream Lines(Log.Text());
    for (std::string L; std::getline(Lines, L);)
      if (size_t P = L.find("Transitioning node"); P != std::string::npos)
        Out.push_back("log:" + L.substr(P));
    return Out;
  };
  for (unsigned Seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(Seed);
    unsigned long RebuildSkips = 0, PrintSkips = 0;
    const std::vector<std::string> Want = Run(Seed, false, &RebuildSkips);
    const std::vector<std::string> Got = Run(Seed, true, &PrintSkips);
    EXPECT_EQ(0u, RebuildSkips);
    EXPECT_GT(PrintSkips, 0u) << "the input print never passed a node over";
    for (size_t I = 0; I < Want.size() && I < Got.size(); I++)
      ASSERT_EQ(Want[I], Got[I]) << "record " << I;
    EXPECT_EQ(Want.size(), Got.size());
  }
  KNodeTransitionUseInputPrint(true);
  klog.Threshold.store(0);
  KSched.MongoServer.clear();
  KSched.PelluneEndPoint.clear();
  KDocDirRegister(nullptr);
  KOTransitionReset();
}

// What a reader of the cache sees of each node after a status pass equals what a copy built
// afresh from the node shows, attribute by attribute, though unchanged nodes queue nothing
// and the cache moves update and modify times on with the node clock only when read: passes
// with nodes reported or not, states set at the poll or earlier, fields changed, the clock
// moved or not, many passes without a reader, limited copies, dropped records and job
// clocks in between.
TEST_F(KNodeTransTest, CacheReadersSeeWhatFreshCopiesShow)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  constexpr int Nodes = 4;
  std::vector<std::unique_ptr<knode_t>> Ns;
  for (int I = 0; I < Nodes; I++) {
    Ns.push_back(std::make_unique<knode_t>());
    knode_t &M = *Ns.back();
    snprintf(M.Name, sizeof(M.Name), "n%d", I);
    M.Index = I + 1;
    M.State = knsIdle;
    M.CRes.Procs = 16;
    M.ARes.Procs = 16;
    M.DRes.Procs = 0;
    M.Load = 0.5 * I;
    M.ATime = static_cast<unsigned long>(KSched.Time);
    M.StateMTime = static_cast<unsigned long>(KSched.Time);
  }
  auto Drain = [] {
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
  };
  // A clock-bound job record, whose used time the job clock moves.
  const long JobStart = KSched.Time;
  {
    ktransjob_t *J = new ktransjob_t{};
    J->Name = "job.1";
    J->State = kjsRunning;
    J->StartTime = JobStart;
    bmset(&J->TFlags, ktransfClockBound);
    KOExportTransition(kxoJob, J);
  }
  struct Step {
    const char *What;
    long Advance;  // clock move before each pass
    int Passes;    // status passes, no reader between them
    unsigned Seen; // nodes the manager reports at the new clock (bit per node)
    unsigned Set;  // nodes whose state the manager sets at the new clock
    void (*Do)(std::vector<std::unique_ptr<knode_t>> &Ns); // at the first pass, after the poll
    bool Limited;
  };
  const Step Steps[] = {
      {"first copies", 0, 1, 0xf, 0xf, nullptr, false},
      {"busy polls: state set at each poll", 60, 1, 0xf, 0xf, nullptr, false},
      {"same again", 60, 1, 0xf, 0xf, nullptr, false},
      {"one node's state no longer set", 60, 1, 0xf, 0xe, nullptr, false},
      {"and set again", 60, 1, 0xf, 0xf, nullptr, false},
      {"one node not reported", 60, 1, 0xd, 0xd, nullptr, false},
      {"state set but the node not reported", 60, 1, 0xb, 0xf, nullptr, false},
      {"load and state changed", 60, 1, 0xf, 0xf,
       [](std::vector<std::unique_ptr<knode_t>> &Ns) {
         Ns[2]->Load = 9.0;
         Ns[3]->State = knsBusy;
       },
       false},
      {"clock not moved", 0, 1, 0xf, 0xf, nullptr, false},
      {"limited copies", 60, 1, 0xf, 0xf, nullptr, true},
      {"many passes without a reader", 60, 70, 0xf, 0xf, nullptr, false},
      {"a few passes, one node set only at the first", 60, 3, 0xf, 0x7,
       [](std::vector<std::unique_ptr<knode_t>> &Ns) {
         Ns[3]->StateMTime = static_cast<unsigned long>(KSched.Time);
       },
       false},
      {"a node record dropped", 60, 1, 0xf, 0xf,
       [](std::vector<std::unique_ptr<knode_t>> &) { KOTransitionNodeEpochBump(); }, false},
      {"the cache made anew", 60, 2, 0xf, 0xf,
       [](std::vector<std::unique_ptr<knode_t>> &) { KOTransitionEpochBump(); }, false},
      {"modify time later than the clock", 60, 1, 0xf, 0xf,
       [](std::vector<std::unique_ptr<knode_t>> &Ns) {
         Ns[0]->StateMTime = static_cast<unsigned long>(KSched.Time + 500);
       },
       false},
      {"nodes quiet", 60, 2, 0x0, 0x0, nullptr, false},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    for (int P = 0; P < S.Passes; P++) {
      KSched.Time += S.Advance;
      KOTransitionSendClock(KSched.Time);
      for (int I = 0; I < Nodes; I++) {
        if (S.Seen & (1U << I))
          Ns[I]->ATime = static_cast<unsigned long>(KSched.Time);
        if (S.Set & (1U << I))
          Ns[I]->StateMTime = static_cast<unsigned long>(KSched.Time);
      }
      if (S.Do != nullptr && P == 0)
        S.Do(Ns);
      for (auto &M : Ns)
        ASSERT_EQ(SUCCESS, KNodeTransition(M.get(), S.Limited));
      KNodeTransitionPassDone();
      // Passes of one step reach the cache thread in one batch or in several.
      if (P % 2 == 1)
        Drain();
    }
    Drain();
    for (auto &M : Ns) {
      SCOPED_TRACE(M->Name);
      ktransnode_t *Fresh = nullptr;
      ASSERT_EQ(SUCCESS, KNodeTransitionAllocate(&Fresh));
      ASSERT_EQ(SUCCESS, KNodeToTransitionStruct(M.get(), Fresh, false));
      for (int A = knaNONE + 1; A < knaLAST; A++) {
        std::string Want, Got;
        KNodeTransitionAToString(Fresh, static_cast<KNodeAttrEnum>(A), Want);
        KCacheGetNodeAttr(M->Name, static_cast<KNodeAttrEnum>(A), Got);
        EXPECT_EQ(Want, Got) << KNodeAttr[A];
      }
      void *P = Fresh;
      KNodeTransitionFree(&P);
    }
    // The job clock moved on alongside.
    karray_t Jobs;
    KUArrayListCreate(&Jobs, sizeof(void *), 4);
    ASSERT_EQ(SUCCESS, KCacheJobLock(TRUE, TRUE));
    ASSERT_EQ(SUCCESS, KCacheReadJobs(&Jobs, nullptr));
    ASSERT_EQ(1, Jobs.NumItems);
    EXPECT_EQ(KSched.Time - JobStart,
              static_cast<const ktransjob_t *>(KUArrayListGetPtr(&Jobs, 0))->UsedWalltime);
    KCacheJobLock(FALSE, TRUE);
    KUArrayListFree(&Jobs);
  }
  KCacheSysShutdown();
  KOTransitionReset();
}
