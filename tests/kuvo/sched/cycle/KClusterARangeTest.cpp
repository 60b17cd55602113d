// The per-partition range search of the available-resource report, on a request state built
// by hand (pseudo-jobs from KJobMakeTemp), through recording doubles of the range search,
// the co-allocation search, the window search and the listing; one case runs the real range
// search over a scripted per-node availability.
#include "KClusterARange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../../src/kuvo/sched/cycle/KClusterAResInt.h"
#include "KJobEnv.h"
#include "KJobGetRange.h"
#include "KNL.h"
#include "KRange.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

#define KCART_INF static_cast<long>(KRANGE_INFINITY)

// -- range list text: "start-end:tasks/nodes ..." with times relative to the clock ("INF" for
// no end; counts may be left out); "end:tasks/nodes" gives the counts of the entry ending the
// list.

static std::string KClusterARangeTestTime(unsigned long T)
{
  if (T >= KRANGE_INFINITY)
    return "INF";
  return std::to_string(static_cast<long>(T) - KTEST_NOW);
}

static std::string KClusterARangeTestText(const krange_t *R, bool WithEnd = false)
{
  std::string Out;
  int I = 0;
  for (; I < KMAX_RANGE && R[I].ETime != 0; I++) {
    if (!Out.empty())
      Out += " ";
    Out += KClusterARangeTestTime(R[I].STime) + "-" + KClusterARangeTestTime(R[I].ETime) + ":" +
           std::to_string(R[I].TC) + "/" + std::to_string(R[I].NC);
  }
  if (WithEnd && I < KMAX_RANGE)
    Out += std::string(Out.empty() ? "" : " ") + "end:" + std::to_string(R[I].TC) + "/" +
           std::to_string(R[I].NC);
  return Out;
}

static unsigned long KClusterARangeTestAt(const char *T)
{
  if (strcmp(T, "INF") == 0)
    return KRANGE_INFINITY;
  return static_cast<unsigned long>(KTEST_NOW + atol(T));
}

static void KClusterARangeTestParse(const std::string &Text, krange_t *Out)
{
  int N = 0;
  krange_t End{};
  char S[32], E[32];
  int TC = 0, NC = 0;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t Next = Text.find(' ', Pos);
    const std::string Tok = Text.substr(Pos, Next == std::string::npos ? Next : Next - Pos);
    Pos = (Next == std::string::npos) ? Text.size() : Next + 1;
    if (sscanf(Tok.c_str(), "end:%d/%d", &TC, &NC) == 2) {
      End.TC = TC;
      End.NC = NC;
    } else if (sscanf(Tok.c_str(), "%31[^-]-%31[^:]:%d/%d", S, E, &TC, &NC) == 4) {
      Out[N++] = krange_t{KClusterARangeTestAt(S), KClusterARangeTestAt(E), TC, NC};
    } else if (sscanf(Tok.c_str(), "%31[^-]-%31s", S, E) == 2) {
      Out[N++] = krange_t{KClusterARangeTestAt(S), KClusterARangeTestAt(E), 0, 0};
    } else {
      ADD_FAILURE() << "bad range text " << Tok;
    }
  }
  Out[N] = End;
}

// -- the doubles' script and record

// Range search results by "partition/set/long|wide" ("*" for any partition); a missing
// entry makes the search fail (after scribbling on the list, as a failed search may).
static std::map<std::string, std::string> KClusterARangeTestScript;
// Range searches: "partition/set/long|wide start=<rel> hl=<hosts>|- idx=<req index> tc=<tasks>".
static std::vector<std::string> KClusterARangeTestRangeCalls;

static int KClusterARangeTestSetOf(const kjob_t *J)
{
  int I = -1;
  sscanf(J->Name, "kshow-req:%d", &I);
  return I;
}

static std::string KClusterARangeTestHosts(const knl_t &NL)
{
  std::string Out;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &TC) == SUCCESS && N != nullptr; I++)
    Out += std::string(Out.empty() ? "" : ",") + N->Name + ":" + std::to_string(TC);
  return Out;
}

static int KClusterARangeTestGetRange(kjob_t *J, kreq_t *RQ, const knl_t *, kpar_t *P,
                                      long MinTime, kbool_t, krange_t *GRL, knl_t *, int *,
                                      kmap_t *Map, const kbitmap_t *, kbool_t SeekLong,
                                      krange_t *, char *)
{
  EXPECT_NE(nullptr, Map);
  const std::string Mode = SeekLong ? "long" : "wide";
  const std::string Set = std::to_string(KClusterARangeTestSetOf(J));
  const std::string Key = std::string(P->Name) + "/" + Set + "/" + Mode;
  const bool HL = bmisset(&J->IFlags, kjifHostList) == TRUE;
  KClusterARangeTestRangeCalls.push_back(
      Key + " start=" + KClusterARangeTestTime(MinTime) +
      " hl=" + (HL ? KClusterARangeTestHosts(J->ReqHList) : "-") +
      " idx=" + std::to_string(RQ->Index) + " tc=" + std::to_string(RQ->TaskCount));
  auto It = KClusterARangeTestScript.find(Key);
  if (It == KClusterARangeTestScript.end())
    It = KClusterARangeTestScript.find("*/" + Set + "/" + Mode);
  if (It == KClusterARangeTestScript.end()) {
    GRL[0] = krange_t{KRANGE_INFINITY - 10, KRANGE_INFINITY - 5, 99, 99};
    GRL[1] = krange_t{};
    return FAILURE;
  }
  KClusterARangeTestParse(It->second, GRL);
  return SUCCESS;
}

// Co-allocation search: its record and script.
struct KClusterARangeTestMR {
  std::string Result;             // joint list text; empty: the search fails
  std::string FailMsg;            // message of a failure (may be empty)
  std::vector<knode_t *> Nodes;   // nodes of the first node list
  // Recorded per call.
  std::vector<std::string> Calls; // "req=<idx,...> off=<o,...> tc=<tc,...> rmw=<w,...> start=<rel>"
  std::vector<const kreq_t *> Reqs; // the job's requirements during the last call
};
static KClusterARangeTestMR KClusterARangeTestMRS;

static int KClusterARangeTestGetMRRange(const kjob_t *J, const unsigned long *OTime,
                                        const kpar_t *, long Start, krange_t *GRL,
                                        knl_t *NL, int *, kmap_t *, const kbitmap_t *, kbool_t,
                                        krange_t *, char *EMsg)
{
  KClusterARangeTestMR &S = KClusterARangeTestMRS;
  std::string Req, Off, TC, RMW;
  S.Reqs.clear();
  for (int K = 0; K < KMAX_REQ_PER_JOB && J->Req[K] != nullptr; K++) {
    const char *Sep = (K == 0) ? "" : ",";
    S.Reqs.push_back(J->Req[K]);
    Req += Sep + std::to_string(J->Req[K]->Index);
    Off += Sep + std::to_string(static_cast<long>(OTime[K]));
    TC += Sep + std::to_string(J->Req[K]->TaskCount);
    RMW += Sep + std::to_string(J->Req[K]->RMWTime);
  }
  S.Calls.push_back("req=" + Req + " off=" + Off + " tc=" + TC + " rmw=" + RMW +
                    " start=" + KClusterARangeTestTime(Start));
  if (S.Result.empty()) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, S.FailMsg.c_str(), KMAX_LINE);
    return FAILURE;
  }
  KClusterARangeTestParse(S.Result, GRL);
  KNLClear(&NL[0]);
  for (knode_t *N : S.Nodes)
    KNLAdd(&NL[0], N, 4);
  return SUCCESS;
}

// Window search: scripted windows (the first longer than the minimum asked is returned), or
// with KClusterARangeTestEndless one second longer than asked, every time.
struct KClusterARangeTestWin {
  int NC, TC;
  long Duration;
};
static std::vector<KClusterARangeTestWin> KClusterARangeTestWindows;
static bool KClusterARangeTestEndless = false;
// Calls: "min=<s> pt=<partition index> tmpl=<0|1> bf=<0|1> msg=<0|1>".
static std::vector<std::string> KClusterARangeTestWinCalls;
static knode_t *KClusterARangeTestWinNode = nullptr;

static int KClusterARangeTestGetWindow(const kjob_t *J, long Min, int *NC, int *TC, knl_t &NL,
                                       long *Duration, kbool_t, char *Msg)
{
  if (!KClusterARangeTestEndless)
    KClusterARangeTestWinCalls.push_back(
        "min=" + std::to_string(Min) + " pt=" + std::to_string(J->Req[0]->PtIndex) +
        " tmpl=" + std::to_string(bmisset(&J->IFlags, kjifIsTemplate)) +
        " bf=" + std::to_string(bmisset(&J->IFlags, kjifShowBFJob)) +
        " msg=" + std::to_string(Msg != nullptr));
  KNLClear(&NL);
  if (KClusterARangeTestWinNode != nullptr)
    KNLAdd(&NL, KClusterARangeTestWinNode, 1);
  if (KClusterARangeTestEndless) {
    *NC = 1;
    *TC = 1;
    *Duration = Min + 1;
    return SUCCESS;
  }
  for (const KClusterARangeTestWin &W : KClusterARangeTestWindows) {
    if (W.Duration > Min) {
      *NC = W.NC;
      *TC = W.TC;
      *Duration = W.Duration;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Listing: "partition[set lists separated by |]" per call.
static std::vector<std::string> KClusterARangeTestListed;
static int KClusterARangeTestListRC = SUCCESS;

static int KClusterARangeTestList(kclusterares_t &C, kpar_t *P, char *EMsg)
{
  std::string Out = std::string(P->Name) + "[";
  for (int R = 0; R < C.SetCount; R++)
    Out += std::string(R == 0 ? "" : "|") + KClusterARangeTestText(KClusterARange[R]);
  KClusterARangeTestListed.push_back(Out + "]");
  if (KClusterARangeTestListRC == FAILURE)
    KUStrCpy(EMsg, "listing failed", KMAX_LINE);
  return KClusterARangeTestListRC;
}

// A topology allocator that shapes each window: half the nodes (at least one) and a text
// naming them; it finds no fit once the window has fewer than MinNC nodes.
class KClusterARangeTestAlloc : public NullTopoNodeAlloc {
 public:
  bool IsNoOp() const override { return false; }
  int FindLargestFit(kjob_t *, const knl_t &, std::string *Desc, int *NodeCount,
                     int *TaskCount) override
  {
    if (*NodeCount < MinNC)
      return 0;
    *NodeCount = (*NodeCount + 1) / 2;
    *TaskCount = *NodeCount * 2;
    *Desc = "shape" + std::to_string(*NodeCount);
    return 1;
  }
  int MinNC = 1;
};

class KClusterARangeTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KClusterAResScratchInit();
    KClusterARangeTestScript.clear();
    KClusterARangeTestRangeCalls.clear();
    KClusterARangeTestMRS = KClusterARangeTestMR{};
    KClusterARangeTestWindows.clear();
    KClusterARangeTestWinCalls.clear();
    KClusterARangeTestEndless = false;
    KClusterARangeTestWinNode = nullptr;
    KClusterARangeTestListed.clear();
    KClusterARangeTestListRC = SUCCESS;
    const kclusterarangecalls_t Calls = {KClusterARangeTestGetRange, KClusterARangeTestGetMRRange,
                                         KClusterARangeTestGetWindow, KClusterARangeTestList};
    KClusterARangeSetCalls(&Calls);
    for (int G = 0; G < KCLUSTER_ARES_MAX_SET; G++) {
      std::memset(KClusterARange[G], 0, sizeof(krange_t) * KMAX_RANGE);
      std::memset(KClusterCARange[G], 0, sizeof(krange_t) * KMAX_RANGE);
    }

    C = std::make_unique<kclusterares_t>();
    for (krange_t &R : RRange)
      R = krange_t{0, KRANGE_INFINITY, 0, 0};
    C->RRange = RRange;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&C->Rsp, "Data"));
    C->CoAlloc[0][0] = -1;
    C->Single[0] = -1;
    bmset(&C->FlagBM, kcmFuture);
    Par(0, "ALL");
    Par(1, "base");
  }
  void TearDown() override
  {
    for (kjob_t *&J : C->J)
      if (J != nullptr)
        KJobFreeTemp(&J);
    KXMLDestroyE(&C->Rsp);
    C.reset();
    KClusterARangeSetCalls(nullptr);
    KJobGetRangeSetSNRangeFn(nullptr);
    KRsvTest::TearDown();
  }

  // Partition slot I named Name with configured nodes and up processors; counts the real
  // partitions as the request parser does.
  void Par(int I, const char *Name, int Nodes = 2, int Procs = 8)
  {
    KUStrCpy(KPar[I].Name, Name, sizeof(KPar[I].Name));
    KPar[I].Index = I;
    KPar[I].ConfigNodes = Nodes;
    KPar[I].UpRes.Procs = Procs;
    C->ParCount = 0;
    for (int P = 1; P < KMAX_PAR && KPar[P].Name[0] != '\0'; P++)
      if (KPar[P].Name[0] != '\1' && KPar[P].ConfigNodes != 0)
        C->ParCount++;
  }
  // Sets 0 .. N-1: pseudo-jobs of one task for 100 seconds.
  void Sets(int N)
  {
    for (int R = 0; R < N; R++) {
      ASSERT_EQ(SUCCESS, KJobMakeTemp(&C->J[R]));
      snprintf(C->J[R]->Name, sizeof(C->J[R]->Name), "kshow-req:%d", R);
      C->RQ[R] = C->J[R]->Req[0];
      C->RQ[R]->Index = R;
      C->RQ[R]->TaskCount = 1;
      C->J[R]->Request.TC = 1;
      C->J[R]->WCLimit = C->J[R]->SpecWCLimit[0] = C->J[R]->SpecWCLimit[1] = 100;
    }
    C->SetCount = N;
  }
  // The partition elements below the response root: "name{attr=value,...}" joined by " ".
  std::string Elements() const
  {
    std::string Out;
    for (int I = 0; I < C->Rsp->CCount; I++) {
      const kxml_t *E = C->Rsp->C[I];
      if (E == nullptr)
        continue;
      Out += std::string(Out.empty() ? "" : " ") + (E->Name ? E->Name : "?") + "{";
      for (int A = 0; A < E->ACount; A++)
        Out += std::string(A == 0 ? "" : ",") + E->AName[A] + "=" + (E->AVal[A] ? E->AVal[A] : "");
      Out += "}";
    }
    return Out;
  }
  std::string Listed() const
  {
    std::string Out;
    for (const std::string &L : KClusterARangeTestListed)
      Out += std::string(Out.empty() ? "" : " ") + L;
    return Out;
  }

  std::unique_ptr<kclusterares_t> C;
  krange_t RRange[KCLUSTER_ARES_MAX_SET];
  char EMsg[KMAX_LINE] = "";
};

// -- the partition loop

TEST_F(KClusterARangeTest, PartitionLoopSearchesTheUsablePartitions)
{
  struct Row {
    const char *Name;
    bool Second, Deleted, Third; // slot 2 "extra", slot 2 marked deleted, slot 3 "third"
    int Bind[2];                 // partition slot set 0 and set 1 ask for (0: none)
    int BaseNodes, BaseProcs;
    bool ExplicitCount;
    const char *Want;            // partitions listed, in order
  };
  const Row Rows[] = {
    {"one real partition: only the global one", false, false, false, {0, 0}, 2, 8, false, "ALL"},
    {"two real partitions: the global one and both", true, false, false, {0, 0}, 2, 8, false,
     "ALL base extra"},
    {"one real partition asked for", false, false, false, {1, 0}, 2, 8, false, "base"},
    {"a later set names another partition", true, false, false, {0, 2}, 2, 8, false, "extra"},
    {"sets naming different partitions", true, false, false, {1, 2}, 2, 8, false, ""},
    {"a deleted slot is passed over", true, true, true, {0, 0}, 2, 8, false, "ALL base third"},
    {"no configured nodes", true, false, true, {0, 0}, 0, 8, false, "ALL extra third"},
    {"no up processors, counts asked", true, false, false, {0, 0}, 2, 0, true, "ALL extra"},
    {"no up processors, no counts asked", true, false, false, {0, 0}, 2, 0, false,
     "ALL base extra"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Sets(2);
    KClusterARangeTestScript["*/0/wide"] = "0-1000:4/1 end:8/2";
    KClusterARangeTestScript["*/1/wide"] = "0-1000:4/1 end:8/2";
    if (R.Second)
      Par(2, "extra");
    if (R.Third)
      Par(3, "third");
    if (R.Deleted)
      KPar[2].Name[0] = '\1';
    Par(1, "base", R.BaseNodes, R.BaseProcs);
    for (int S = 0; S < 2; S++) {
      C->RQ[S]->PtIndex = R.Bind[S];
      if (R.Bind[S] != 0)
        C->PartitionRequested = true;
    }
    C->ExplicitCount = R.ExplicitCount;
    ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));

    std::string Got, Elems;
    for (const std::string &L : KClusterARangeTestListed) {
      const std::string Name = L.substr(0, L.find('['));
      // One element per searched partition, none for a skipped one; the feasible counts go
      // on the first.
      Elems += std::string(Elems.empty() ? "" : " ") + "par{Name=" + Name +
               (Got.empty() ? ",feasibleNodeCount=2,feasibleTaskCount=8}" : "}");
      Got += std::string(Got.empty() ? "" : " ") + Name;
    }
    EXPECT_EQ(R.Want, Got);
    EXPECT_EQ(Elems, Elements());
  }
}

TEST_F(KClusterARangeTest, PartitionElementIsReusedOnlyWhenItNamesThePartition)
{
  Sets(1);
  C->SeekLong = false;
  KClusterARangeTestScript["*/0/wide"] = "0-1000:4/1 end:6/2";
  // The current element names another partition: a new one is made.
  kxml_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KXMLAddChild(C->Rsp, "par", nullptr, &T));
  KXMLSetAttr(T, "Name", "template", kdfString);
  C->PE = T;
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ("par{Name=template} par{Name=ALL,feasibleNodeCount=2,feasibleTaskCount=6}",
            Elements());
  ASSERT_EQ(2, C->Rsp->CCount);
  EXPECT_EQ(C->Rsp->C[1], C->PE);

  // It names the partition: the sets' results go below it.
  C->FeasibleNC = C->FeasibleTC = -1;
  KXMLRemoveAttr(C->PE, "feasibleNodeCount");
  KXMLRemoveAttr(C->PE, "feasibleTaskCount");
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ("par{Name=template} par{Name=ALL,feasibleNodeCount=2,feasibleTaskCount=6}",
            Elements());
}

TEST_F(KClusterARangeTest, ListingFailureFailsTheSearch)
{
  Sets(1);
  Par(2, "extra");
  KClusterARangeTestScript["*/0/wide"] = "0-1000:4/1";
  KClusterARangeTestListRC = FAILURE;
  EXPECT_EQ(FAILURE, __KClusterAResSearch(*C, EMsg));
  EXPECT_STREQ("listing failed", EMsg);
  EXPECT_EQ("ALL[0-1000:4/1]", Listed()); // no further partition
}

// -- future mode

TEST_F(KClusterARangeTest, StartWindowClipsOnlyWithAnEnd)
{
  struct Row {
    const char *Name, *Window, *Want;
  };
  const Row Rows[] = {
    {"no start window", "", "0-1000:4/1 2000-INF:8/2 end:8/2"},
    {"window without an end", "500-INF", "0-1000:4/1 2000-INF:8/2 end:8/2"},
    {"window with an end", "500-2500", "500-1000:4/1 2000-2500:8/2 end:8/2"},
    {"window before every range", "100-200", "100-200:4/1 end:8/2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Sets(1);
    KClusterARangeTestScript["*/0/wide"] = "0-1000:4/1 2000-INF:8/2 end:8/2";
    if (R.Window[0] != '\0')
      KClusterARangeTestParse(R.Window, C->StartWindow.get());
    ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
    EXPECT_EQ(R.Want, KClusterARangeTestText(KClusterARange[0], true));
    // The feasible counts come from the end entry, whether or not the window clipped.
    EXPECT_EQ(2, C->FeasibleNC);
    EXPECT_EQ(8, C->FeasibleTC);
  }
}

TEST_F(KClusterARangeTest, WideRetryKeepsTheEarlierResult)
{
  struct Row {
    const char *Name;
    bool SeekLong;
    const char *Long, *Wide; // nullptr: that search fails
    long Start;              // requested start, relative (0: now)
    const char *WantCalls, *WantList;
    bool Improved;
  };
  const Row Rows[] = {
    {"long result starts late, wide one earlier", true, "600-5000:4/1", "0-400:4/1", 0,
     "ALL/0/long ALL/0/wide", "0-400:4/1", true},
    {"wide one starts later still", true, "600-5000:4/1", "900-1000:4/1", 0,
     "ALL/0/long ALL/0/wide", "600-5000:4/1", false},
    {"long result starts as asked: no retry", true, "0-5000:4/1", "0-400:4/1", 0, "ALL/0/long",
     "0-5000:4/1", false},
    {"long search fails, wide one finds", true, nullptr, "300-400:4/1", 0,
     "ALL/0/long ALL/0/wide", "300-400:4/1", true},
    {"no seek-long: a single search", false, nullptr, "600-700:4/1", 0, "ALL/0/wide",
     "600-700:4/1", false},
    {"later requested start counts as asked", true, "600-5000:4/1", "0-400:4/1", 600,
     "ALL/0/long", "600-5000:4/1", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Sets(1);
    C->SeekLong = R.SeekLong;
    if (R.Long != nullptr)
      KClusterARangeTestScript["*/0/long"] = R.Long;
    if (R.Wide != nullptr)
      KClusterARangeTestScript["*/0/wide"] = R.Wide;
    if (R.Start != 0)
      RRange[0].STime = static_cast<unsigned long>(KTEST_NOW + R.Start);
    CaptureLog(9);
    ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
    std::string Calls;
    for (const std::string &Call : KClusterARangeTestRangeCalls) {
      Calls += std::string(Calls.empty() ? "" : " ") + Call.substr(0, Call.find(' '));
      EXPECT_NE(std::string::npos,
                Call.find(" start=" + std::to_string(R.Start) + " "))
          << Call;
    }
    EXPECT_EQ(R.WantCalls, Calls);
    EXPECT_EQ(R.WantList, KClusterARangeTestText(KClusterARange[0]));
    EXPECT_EQ(R.Improved, LogText().find("improved availability range located for request 0 in "
                                         "partition ALL with 'wide' range search - applying") !=
                              std::string::npos)
        << LogText();
  }
}

TEST_F(KClusterARangeTest, RequestedHostListAppliesToTheFirstSearchOnly)
{
  Sets(1);
  KNLAdd(&C->Set[0].ReqHList, Node("n1", 4), 1);
  C->SeekLong = true;
  C->RQ[0]->TaskCount = 0;
  C->RQ[0]->NodeCount = 2; // a task count of 0 takes the node count
  KClusterARangeTestScript["*/0/long"] = "600-5000:4/1";
  KClusterARangeTestScript["*/0/wide"] = "0-5000:4/1";
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  ASSERT_EQ(2u, KClusterARangeTestRangeCalls.size());
  EXPECT_EQ("ALL/0/long start=0 hl=n1:1 idx=0 tc=2", KClusterARangeTestRangeCalls[0]);
  EXPECT_EQ("ALL/0/wide start=0 hl=- idx=0 tc=2", KClusterARangeTestRangeCalls[1]);
  // Taken off again.
  EXPECT_EQ(FALSE, bmisset(&C->J[0]->IFlags, kjifHostList));
  EXPECT_EQ(TRUE, KNLIsEmpty(&C->J[0]->ReqHList));
  EXPECT_EQ(0, C->RQ[0]->Index);

  // The index put back is the set's own.
  TearDown();
  SetUp();
  Sets(2);
  KNLAdd(&C->Set[1].ReqHList, Node("n1", 4), 1);
  KClusterARangeTestScript["*/0/wide"] = "0-5000:4/1";
  KClusterARangeTestScript["*/1/wide"] = "0-5000:4/1";
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  ASSERT_EQ(2u, KClusterARangeTestRangeCalls.size());
  EXPECT_EQ("ALL/1/wide start=0 hl=n1:1 idx=0 tc=1", KClusterARangeTestRangeCalls[1]);
  EXPECT_EQ(1, C->RQ[1]->Index);
}

TEST_F(KClusterARangeTest, FailedSetStopsThePartitionAndEmptiesLaterLists)
{
  Sets(3);
  Par(2, "extra");
  KClusterARangeTestScript["*/0/wide"] = "0-1000:4/1";
  KClusterARangeTestScript["extra/1/wide"] = "0-800:2/1";
  KClusterARangeTestScript["*/2/wide"] = "0-900:2/1";
  // What an earlier request left in the third list.
  KClusterARangeTestParse("5-6:7/7", KClusterARange[2]);
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  // Set 1 finds nothing in ALL and base: the set after it is not searched there and lists
  // nothing; its own list is empty even though the failed search scribbled on it.
  EXPECT_EQ("ALL[0-1000:4/1||] base[0-1000:4/1||] extra[0-1000:4/1|0-800:2/1|0-900:2/1]",
            Listed());
  EXPECT_NE(std::string::npos,
            LogText().find("cannot get resource information for request 1 in partition base"));
  std::vector<std::string> Set2;
  for (const std::string &Call : KClusterARangeTestRangeCalls)
    if (Call.find("/2/") != std::string::npos)
      Set2.push_back(Call.substr(0, Call.find(' ')));
  EXPECT_EQ(std::vector<std::string>{"extra/2/wide"}, Set2);
}

TEST_F(KClusterARangeTest, FeasibleCountsGoOnTheFirstSuccessfulPartitionOnly)
{
  Sets(1);
  Par(2, "extra");
  KClusterARangeTestScript["base/0/wide"] = "0-1000:4/1 end:12/3";
  KClusterARangeTestScript["extra/0/wide"] = "0-1000:4/1 end:8/2";
  // ALL finds nothing: the counts come from the next partition that does.
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ("par{Name=ALL} par{Name=base,feasibleNodeCount=3,feasibleTaskCount=12} "
            "par{Name=extra}",
            Elements());
  EXPECT_EQ(3, C->FeasibleNC);
  EXPECT_EQ(12, C->FeasibleTC);
}

// -- co-allocation

TEST_F(KClusterARangeTest, CoAllocationMembersShareTheirGroupsJointList)
{
  Sets(3);
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  // Group {1, 2}; set 0 stands alone.
  C->CoAlloc[0][0] = 1;
  C->CoAlloc[0][1] = 2;
  C->CoAlloc[0][2] = -1;
  C->CoAlloc[1][0] = -1;
  C->Offset[1] = 0;
  C->Offset[2] = 3600;
  C->J[1]->WCLimit = 500;
  C->J[2]->WCLimit = 700;
  C->J[1]->Request.TC = 3;
  C->J[2]->Request.TC = 5;
  C->RQ[1]->TaskCount = 30;
  C->RQ[2]->TaskCount = 50;
  RRange[1].STime = KTEST_NOW + 200;
  RRange[0].STime = KTEST_NOW + 999; // not the group's
  KClusterARangeTestMRS.Result = "200-4000:8/2 end:8/2";
  KClusterARangeTestMRS.Nodes = {N1, N2};
  KClusterARangeTestScript["*/0/wide"] = "999-2000:1/1";
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));

  EXPECT_EQ("ALL[999-2000:1/1|200-4000:8/2|200-4000:8/2]", Listed());
  ASSERT_EQ(1u, KClusterARangeTestMRS.Calls.size());
  // The members' own requirements, their offsets, job task counts and wall times, and the
  // first member's requested start.
  EXPECT_EQ("req=1,2 off=0,3600 tc=3,5 rmw=500,700 start=200", KClusterARangeTestMRS.Calls[0]);
  ASSERT_EQ(2u, KClusterARangeTestMRS.Reqs.size());
  EXPECT_EQ(C->RQ[1], KClusterARangeTestMRS.Reqs[0]);
  EXPECT_EQ(C->RQ[2], KClusterARangeTestMRS.Reqs[1]);
  // The task counts are put back; the requirements stay with their pseudo-jobs.
  EXPECT_EQ(30, C->RQ[1]->TaskCount);
  EXPECT_EQ(50, C->RQ[2]->TaskCount);
  EXPECT_EQ(C->RQ[1], C->J[1]->Req[0]);
  EXPECT_EQ(2, C->RQ[2]->Index);
  // Only the single set is searched on its own.
  ASSERT_EQ(1u, KClusterARangeTestRangeCalls.size());
  EXPECT_EQ(0u, KClusterARangeTestRangeCalls[0].rfind("ALL/0/", 0));
  // Each member is bound to the group's nodes, one task each.
  for (int S : {1, 2}) {
    SCOPED_TRACE(S);
    EXPECT_EQ("n1:1,n2:1", KClusterARangeTestHosts(C->CAHostList[S]));
    EXPECT_EQ("n1:1,n2:1", KClusterARangeTestHosts(C->J[S]->ReqHList));
    EXPECT_EQ(TRUE, bmisset(&C->J[S]->IFlags, kjifHostList));
    EXPECT_EQ(khlmSuperset, C->J[S]->ReqHLMode);
  }
  EXPECT_EQ(TRUE, KNLIsEmpty(&C->CAHostList[0]));
  EXPECT_EQ(FALSE, bmisset(&C->J[0]->IFlags, kjifHostList));
}

// A group's joint list is never searched again on its own, and a re-copy keeps the window.
TEST_F(KClusterARangeTest, CoAllocationJointListSurvivesTheWideRetry)
{
  Sets(2);
  C->SeekLong = true;
  C->CoAlloc[0][0] = 0;
  C->CoAlloc[0][1] = 1;
  C->CoAlloc[0][2] = -1;
  C->CoAlloc[1][0] = -1;
  KClusterARangeTestParse("0-3000", C->StartWindow.get());
  KClusterARangeTestMRS.Result = "600-5000:4/1 end:4/1";
  KClusterARangeTestMRS.Nodes = {Node("n1", 4)};
  KClusterARangeTestScript["*/0/wide"] = "0-400:4/1";
  KClusterARangeTestScript["*/1/wide"] = "0-400:4/1";
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_TRUE(KClusterARangeTestRangeCalls.empty());
  EXPECT_EQ("ALL[600-3000:4/1|600-3000:4/1]", Listed());
  EXPECT_EQ("600-5000:4/1", KClusterARangeTestText(KClusterCARange[0]));
}

TEST_F(KClusterARangeTest, CoAllocationFailureSkipsThePartition)
{
  struct Row {
    const char *Name, *FailMsg, *WantMsg;
  };
  const Row Rows[] = {
    {"search gives no reason", "", "cannot locate available range"},
    {"search gives its reason", "inadequate nodes", "inadequate nodes"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Sets(2);
    C->CoAlloc[0][0] = 0;
    C->CoAlloc[0][1] = 1;
    C->CoAlloc[0][2] = -1;
    C->CoAlloc[1][0] = -1;
    KClusterARangeTestMRS.FailMsg = R.FailMsg;
    KNLAdd(&C->CAHostList[0], Node("n1", 4), 1); // left by an earlier partition
    CaptureLog(9);
    ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
    EXPECT_EQ("", Listed());
    EXPECT_EQ("", Elements());
    EXPECT_NE(std::string::npos, LogText().find(std::string("partition ALL does not support "
                                                            "co-allocation - ") +
                                                R.WantMsg))
        << LogText();
    EXPECT_EQ(TRUE, KNLIsEmpty(&C->CAHostList[0]));
  }
}

TEST_F(KClusterARangeTest, CoAllocationConstraintsOfSeveralGroups)
{
  Sets(4);
  knode_t *N1 = Node("n1", 4);
  // Groups {3, 0} and {1, 2}.
  int G[][2] = {{3, 0}, {1, 2}};
  for (int I = 0; I < 2; I++) {
    C->CoAlloc[I][0] = G[I][0];
    C->CoAlloc[I][1] = G[I][1];
    C->CoAlloc[I][2] = -1;
  }
  C->CoAlloc[2][0] = -1;
  KClusterARangeTestParse("1-2:3/3", KClusterCARange[5]); // stale list of an unused group
  KClusterARangeTestMRS.Result = "0-100:2/1";
  KClusterARangeTestMRS.Nodes = {N1};
  // No requested ranges: the search starts now.
  ASSERT_EQ(SUCCESS, __KClusterGetCoAllocConstraints(&KPar[0], C->CoAlloc, C->Offset, nullptr,
                                                     C->J, C->RQ, KClusterCARange, C->CAHostList,
                                                     false, EMsg));
  EXPECT_STREQ("", EMsg);
  ASSERT_EQ(2u, KClusterARangeTestMRS.Calls.size());
  EXPECT_EQ("req=3,0 off=0,0 tc=1,1 rmw=100,100 start=0", KClusterARangeTestMRS.Calls[0]);
  EXPECT_EQ("req=1,2 off=0,0 tc=1,1 rmw=100,100 start=0", KClusterARangeTestMRS.Calls[1]);
  EXPECT_EQ("0-100:2/1", KClusterARangeTestText(KClusterCARange[0]));
  EXPECT_EQ("0-100:2/1", KClusterARangeTestText(KClusterCARange[1]));
  EXPECT_EQ("", KClusterARangeTestText(KClusterCARange[5]));
  for (int S = 0; S < 4; S++)
    EXPECT_EQ("n1:1", KClusterARangeTestHosts(C->CAHostList[S])) << S;

  // Without groups nothing is searched and every joint list is empty.
  KClusterARangeTestMRS.Calls.clear();
  C->CoAlloc[0][0] = -1;
  ASSERT_EQ(SUCCESS, __KClusterGetCoAllocConstraints(&KPar[0], C->CoAlloc, C->Offset, RRange,
                                                     C->J, C->RQ, KClusterCARange, C->CAHostList,
                                                     false, EMsg));
  EXPECT_TRUE(KClusterARangeTestMRS.Calls.empty());
  EXPECT_EQ("", KClusterARangeTestText(KClusterCARange[0]));
  EXPECT_EQ(TRUE, KNLIsEmpty(&C->CAHostList[3]));
}

// -- now mode

TEST_F(KClusterARangeTest, NowModeBuildsAStaircaseOfWindows)
{
  Sets(1);
  Par(2, "extra");
  C->RQ[0]->PtIndex = 0;
  bmunset(&C->FlagBM, kcmFuture);
  KClusterARangeTestWindows = {{4, 16, 100}, {2, 8, 1000}, {1, 4, KCART_INF}};
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  // Every window starts now, each longer than the one before; the last has no end.
  EXPECT_EQ("ALL[0-100:16/4 0-1000:8/2 0-INF:4/1] base[0-100:16/4 0-1000:8/2 0-INF:4/1] "
            "extra[0-100:16/4 0-1000:8/2 0-INF:4/1]",
            Listed());
  ASSERT_EQ(9u, KClusterARangeTestWinCalls.size());
  // Each search asks for more than the last window, in the partition searched; no
  // explanation without "VERBOSE"; nothing is searched past a window without end.
  EXPECT_EQ("min=0 pt=0 tmpl=1 bf=1 msg=0", KClusterARangeTestWinCalls[0]);
  EXPECT_EQ("min=100 pt=0 tmpl=1 bf=1 msg=0", KClusterARangeTestWinCalls[1]);
  EXPECT_EQ("min=1000 pt=0 tmpl=1 bf=1 msg=0", KClusterARangeTestWinCalls[2]);
  EXPECT_EQ("min=0 pt=1 tmpl=1 bf=1 msg=0", KClusterARangeTestWinCalls[3]);
  EXPECT_EQ("min=0 pt=2 tmpl=1 bf=1 msg=0", KClusterARangeTestWinCalls[6]);
  EXPECT_EQ(0, C->RQ[0]->PtIndex); // put back
  EXPECT_TRUE(C->Set[0].Geometry.empty());
  // Now mode gives no feasible counts.
  EXPECT_EQ(-1, C->FeasibleNC);
  EXPECT_EQ("par{Name=ALL} par{Name=base} par{Name=extra}", Elements());

  // A window search that finds nothing ends the list at once; "VERBOSE" passes the
  // explanation buffer.
  TearDown();
  SetUp();
  Sets(1);
  bmunset(&C->FlagBM, kcmFuture);
  bmset(&C->FlagBM, kcmVerbose);
  KClusterARangeTestParse("5-6:7/7", KClusterARange[0]);
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ("ALL[]", Listed());
  ASSERT_EQ(1u, KClusterARangeTestWinCalls.size());
  EXPECT_EQ("min=0 pt=0 tmpl=1 bf=1 msg=1", KClusterARangeTestWinCalls[0]);
}

TEST_F(KClusterARangeTest, NowModeHardPolicyNeedsAStartOfNow)
{
  struct Row {
    const char *Name;
    KPolicyTypeEnum Level;
    long WindowStart; // relative; -1: none
    const char *Want;
  };
  const Row Rows[] = {
    {"soft policy", kptSoft, -1, "0-100:16/4"},
    {"hard policy, start now", kptHard, 0, "0-100:16/4"},
    {"hard policy, later start", kptHard, 60, ""},
    {"hard policy, no start", kptHard, -1, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Sets(1);
    bmunset(&C->FlagBM, kcmFuture);
    C->Set[0].PolicyLevel = R.Level;
    if (R.WindowStart >= 0)
      C->StartWindow[0] = krange_t{static_cast<unsigned long>(KTEST_NOW + R.WindowStart),
                                   KRANGE_INFINITY, 0, 0};
    KClusterARangeTestWindows = {{4, 16, 100}};
    ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
    EXPECT_EQ(R.Want, KClusterARangeTestText(KClusterARange[0]));
  }
}

TEST_F(KClusterARangeTest, NowModeTopologyAllocatorShapesTheWindows)
{
  Sets(1);
  bmunset(&C->FlagBM, kcmFuture);
  delete KPar[0].TANodeAlloc;
  auto *A = new KClusterARangeTestAlloc;
  A->MinNC = 2;
  KPar[0].TANodeAlloc = A; // owned by the partition table from here on
  // The third window has a single node: the allocator finds no fit and the list ends.
  KClusterARangeTestWindows = {{8, 32, 100}, {3, 12, 1000}, {1, 4, 5000}};
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ("0-100:8/4 0-1000:4/2", KClusterARangeTestText(KClusterARange[0]));
  ASSERT_EQ(2u, C->Set[0].Geometry.size());
  EXPECT_EQ("shape4", C->Set[0].Geometry[0]);
  EXPECT_EQ("shape2", C->Set[0].Geometry[1]);
}

// A window search that always finds a longer window fills the list but leaves room for its end.
TEST_F(KClusterARangeTest, NowModeStaircaseStopsAtTheListSize)
{
  Sets(1);
  bmunset(&C->FlagBM, kcmFuture);
  KClusterARangeTestEndless = true;
  KClusterARange[0][KMAX_RANGE - 1] = krange_t{1, 2, 3, 4};
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ(0u, KClusterARange[0][KMAX_RANGE - 1].ETime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + KMAX_RANGE - 1),
            KClusterARange[0][KMAX_RANGE - 2].ETime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 1), KClusterARange[0][0].ETime);
}

// -- intersection

TEST_F(KClusterARangeTest, IntersectionKeepsTheCommonTimesAtEachOffset)
{
  struct Row {
    const char *Name;
    long Offset1;
    const char *Want0, *Want1;
  };
  const Row Rows[] = {
    {"both at offset 0", 0, "1800-10000:4/1", "1800-10000:2/1"},
    // Set 1 shifted back by an hour: it is available together with set 0 from 0 to 10000,
    // so its own times lie an hour later.
    {"second set an hour later", 3600, "0-10000:4/1", "3600-13600:2/1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Sets(2);
    C->Intersection = true;
    C->Offset[1] = R.Offset1;
    KClusterARangeTestScript["*/0/wide"] = "0-10000:4/1 end:4/1";
    KClusterARangeTestScript["*/1/wide"] = "1800-20000:2/1 end:2/1";
    ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
    EXPECT_EQ(R.Want0, KClusterARangeTestText(KClusterARange[0]));
    EXPECT_EQ(R.Want1, KClusterARangeTestText(KClusterARange[1]));
  }

  // Without intersection each set keeps its own list.
  TearDown();
  SetUp();
  Sets(2);
  C->Offset[1] = 3600;
  KClusterARangeTestScript["*/0/wide"] = "0-10000:4/1";
  KClusterARangeTestScript["*/1/wide"] = "1800-20000:2/1";
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  EXPECT_EQ("ALL[0-10000:4/1|1800-20000:2/1]", Listed());
}

// -- with the real range search

static int KClusterARangeTestSN(const kjob_t *, const kreq_t *, const knode_t *N,
                                const krange_t *RRange, int, char *Affinity, KRsvTypeEnum *,
                                krange_t *ARange, const kcres_t *, kbool_t, char *)
{
  // n1 is free from now on, n2 from 500 seconds on.
  const unsigned long From = KTEST_NOW + (strcmp(N->Name, "n1") == 0 ? 0 : 500);
  ARange[0] = krange_t{std::max(From, RRange[0].STime), KRANGE_INFINITY, N->CRes.Procs, 1};
  ARange[1] = krange_t{};
  *Affinity = knmNeutralAffinity;
  return SUCCESS;
}

TEST_F(KClusterARangeTest, RealRangeSearchFillsTheListAndFeasibleCounts)
{
  KClusterARangeSetCalls(nullptr);
  const kclusterarangecalls_t Calls = {nullptr, nullptr, nullptr, KClusterARangeTestList};
  KClusterARangeSetCalls(&Calls);
  KJobGetRangeSetSNRangeFn(KClusterARangeTestSN);
  KSched.MaxRsvPerNode = 8192;
  Node("n1", 4, 0);
  Node("n2", 4, 0);
  Sets(1);
  C->RQ[0]->TaskCount = 8;
  C->J[0]->Request.TC = 8;
  C->J[0]->SpecWCLimit[0] = 100;
  ASSERT_EQ(SUCCESS, __KClusterAResSearch(*C, EMsg));
  // Eight tasks need both nodes: from 500 seconds on.
  EXPECT_EQ("500-INF:8/2 end:8/2", KClusterARangeTestText(KClusterARange[0], true));
  EXPECT_EQ("par{Name=ALL,feasibleNodeCount=2,feasibleTaskCount=8}", Elements());
}
