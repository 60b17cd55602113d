// The available-resource report's answer: response head, range elements, the simple and the
// detailed listing of a partition, and the request's result. The request state and the scratch
// range lists are filled by hand; node availability comes from a scripted double of the
// per-node range search on a small cluster of the reservation test model.
#include "../../../../src/kuvo/sched/cycle/KClusterAResInt.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KCred.h"
#include "KJobEnv.h"
#include "KJobGetRange.h"
#include "KJobSetAttr.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "../../rsv/KRsvTestModel.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- the availability double: a node offers its tasks from the window's start on, forever;
// a pseudo-job listed in the restriction table sees only the nodes named there.

static std::map<std::string, int> KClusterAResXMLTestTasks;               // node -> tasks
static std::map<const kjob_t *, std::set<std::string>> KClusterAResXMLTestOnly; // job -> nodes

static int KClusterAResXMLTestSNRange(const kjob_t *J, const kreq_t *, const knode_t *N,
                                      const krange_t *RRange, int, char *Affinity,
                                      KRsvTypeEnum *, krange_t *ARange, const kcres_t *,
                                      kbool_t, char *)
{
  ARange[0] = krange_t{};
  auto It = KClusterAResXMLTestTasks.find(N->Name);
  auto Only = KClusterAResXMLTestOnly.find(J);
  if (It == KClusterAResXMLTestTasks.end() ||
      (Only != KClusterAResXMLTestOnly.end() && Only->second.count(N->Name) == 0)) {
    *Affinity = knmUnavailable;
    return FAILURE;
  }
  ARange[0] = krange_t{RRange[0].STime, KRANGE_INFINITY, It->second, 1};
  ARange[1] = krange_t{};
  *Affinity = knmNeutralAffinity;
  return SUCCESS;
}

// The attributes of one element, by name.
typedef std::map<std::string, std::string> KClusterAResXMLTestAttrs;

static KClusterAResXMLTestAttrs KClusterAResXMLTestAttrsOf(const kxml_t *E)
{
  KClusterAResXMLTestAttrs Out;
  char Name[KMAX_NAME + 1];
  char Val[KMAX_LINE];
  int Tok = -1;
  while (KXMLGetAnyAttr(E, Name, &Tok, Val, sizeof(Val)) == SUCCESS)
    Out[Name] = Val;
  return Out;
}

static std::string KClusterAResXMLTestVal(const KClusterAResXMLTestAttrs &A, const char *Name)
{
  auto It = A.find(Name);
  return (It == A.end()) ? "<absent>" : It->second;
}

static std::string KClusterAResXMLTestTrans(int TID, KTransAttrEnum A)
{
  ktrans_t *T = nullptr;
  if (KTransFind(TID, nullptr, &T) == FAILURE || T == nullptr)
    return "<no transaction>";
  return (T->Val[A] == nullptr) ? "<unset>" : T->Val[A];
}

class KClusterAResXMLTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KTransReset();
    KSched.TransCounter = 1; // as the server starts
    KSched.MaxRsvPerNode = 8192;
    KSched.ResourceQueryDepth = 3;
    KSched.JobMaxTaskCount = 4096;
    KClusterAResXMLTestTasks.clear();
    KClusterAResXMLTestOnly.clear();
    KJobGetRangeSetSNRangeFn(KClusterAResXMLTestSNRange);
    ASSERT_EQ(SUCCESS, KClusterAResScratchInit());
    for (int R = 0; R < KCLUSTER_ARES_MAX_SET; R++)
      KClusterARange[R][0] = krange_t{};
    ASSERT_EQ(SUCCESS, KXMLCreateE(&Rsp, "Data"));
    C = std::make_unique<kclusterares_t>();
    C->Auth = Auth;
    C->Rsp = Rsp;
    C->RRange = RRange;
    C->NodeMap.reset(new kmap_t[KCLUSTER_ARES_MAX_SET]);
    C->CoAlloc[0][0] = -1;
    C->Single[0] = -1;
    C->Aggregate = false;
    std::memset(RRange, 0, sizeof(RRange));
  }

  void TearDown() override
  {
    for (int R = 0; R < KCLUSTER_ARES_MAX_SET; R++) {
      if (C->J[R] == nullptr)
        continue;
      C->J[R]->Req[1] = nullptr;
      KJobFreeTemp(&C->J[R]);
    }
    KXMLDestroyE(&Rsp);
    KTransReset();
    KJobGetRangeSetSNRangeFn(nullptr);
    KRsvTest::TearDown();
  }

  // A pseudo-job for the next set, WCLimit seconds, asking TC one-processor tasks on at
  // least NC nodes (0: not set).
  int AddSet(long WCLimit, int TC, int NC = 0)
  {
    const int R = C->SetCount++;
    EXPECT_EQ(SUCCESS, KJobMakeTemp(&C->J[R]));
    C->RQ[R] = C->J[R]->Req[0];
    C->RQ[R]->Index = R;
    C->RQ[R]->TaskCount = TC;
    C->RQ[R]->NodeCount = NC;
    C->J[R]->Request.TC = TC;
    C->J[R]->WCLimit = WCLimit;
    C->J[R]->SpecWCLimit[0] = C->J[R]->SpecWCLimit[1] = WCLimit;
    C->Set[R].ProcsRequested = (TC > 0);
    return R;
  }

  // A node of the partition offering Tasks tasks at every time.
  knode_t *Avail(const char *Name, int Procs, int Tasks)
  {
    knode_t *N = Node(Name, Procs);
    KClusterAResXMLTestTasks[Name] = Tasks;
    KPar[1].ConfigNodes++;
    return N;
  }

  // Range lists: set R offers (Now + S, Now + E) (E < 0: no end) with TC tasks on NC nodes.
  static void Range(int R, std::vector<std::vector<long>> Rows)
  {
    size_t I = 0;
    for (; I < Rows.size(); I++) {
      const std::vector<long> &X = Rows[I];
      KClusterARange[R][I] =
          krange_t{static_cast<unsigned long>(KTEST_NOW + X[0]),
                   (X[1] < 0) ? KRANGE_INFINITY : static_cast<unsigned long>(KTEST_NOW + X[1]),
                   static_cast<int>(X[2]), static_cast<int>(X[3])};
    }
    KClusterARange[R][I] = krange_t{};
  }

  // The partition element the listing writes into.
  kxml_t *Par(const char *Name = "base")
  {
    kxml_t *PE = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateE(&PE, KXO[kxoPar]));
    KXMLSetAttr(PE, "Name", Name, kdfString);
    EXPECT_EQ(SUCCESS, KXMLAddE(Rsp, PE));
    C->PE = PE;
    return PE;
  }

  void Flag(int F)
  {
    bmset(&C->FlagBM, F);
    if (F == kcmUseTID)
      C->UseTID = true;
    if (F == kcmSummary)
      C->LinkTID = true;
  }

  // Two one-task sets of ten minutes, set 0 finding only n1 (4 tasks), set 1 only n2 (2),
  // listed in detail.
  void TwoSetsOneHostEach()
  {
    Par();
    Avail("n1", 4, 4);
    Avail("n2", 2, 2);
    AddSet(600, 1);
    AddSet(600, 1);
    Range(0, {{0, -1, 4, 1}});
    Range(1, {{0, -1, 2, 1}});
    KClusterAResXMLTestOnly[C->J[0]] = {"n1"};
    KClusterAResXMLTestOnly[C->J[1]] = {"n2"};
    Flag(kcmVerbose);
  }

  int List()
  {
    EMsg[0] = '\0';
    return __KClusterAResList(*C, &KPar[1], EMsg);
  }

  // The "range" children of the current partition element.
  std::vector<KClusterAResXMLTestAttrs> Ranges()
  {
    std::vector<KClusterAResXMLTestAttrs> Out;
    kxml_t *RE = nullptr;
    int Tok = -1;
    while (KXMLGetChild(C->PE, "range", &Tok, &RE) == SUCCESS)
      Out.push_back(KClusterAResXMLTestAttrsOf(RE));
    return Out;
  }

  static long TID(const KClusterAResXMLTestAttrs &A)
  {
    return std::atol(KClusterAResXMLTestVal(A, "tid").c_str());
  }

  char Auth[16] = "alice";
  krange_t RRange[KCLUSTER_ARES_MAX_SET];
  kxml_t *Rsp = nullptr;
  std::unique_ptr<kclusterares_t> C;
  char EMsg[KMAX_LINE] = "";
};

// -- response head

TEST_F(KClusterAResXMLTest, HeadNamesRequesterPartitionAndColumns)
{
  struct Row {
    const char *Name;
    bool Creds, Partition, Policy;
  };
  const Row Rows[] = {
      {"bare request", false, false, false},
      {"user, group and partition", true, true, false},
      {"cost column with POLICY", false, false, true},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    TearDown();
    SetUp();
    AddSet(60, 1);
    if (X.Creds) {
      ASSERT_EQ(SUCCESS, KUserAdd("alice", &C->J[0]->Credential.U));
      ASSERT_EQ(SUCCESS, KGroupAdd("staff", &C->J[0]->Credential.G));
    }
    if (X.Partition)
      C->RQ[0]->PtIndex = 1;
    if (X.Policy)
      Flag(kcmPolicy);
    KSched.Time = KTEST_NOW + 17;
    __KClusterAResHead(*C);

    kxml_t *JE = nullptr, *PE = nullptr, *RE = nullptr;
    int Tok = -1;
    ASSERT_EQ(SUCCESS, KXMLGetChild(Rsp, "job", &Tok, &JE));
    ASSERT_EQ(SUCCESS, KXMLGetChild(Rsp, "par", &Tok, &PE));
    EXPECT_EQ(nullptr, C->PE); // the template is no partition the search may reuse
    const KClusterAResXMLTestAttrs J = KClusterAResXMLTestAttrsOf(JE);
    EXPECT_EQ(std::to_string(KTEST_NOW + 17), KClusterAResXMLTestVal(J, "time"));
    EXPECT_EQ(X.Creds ? "alice" : "<absent>", KClusterAResXMLTestVal(J, "User"));
    EXPECT_EQ(X.Creds ? "staff" : "<absent>", KClusterAResXMLTestVal(J, "Group"));
    EXPECT_EQ(X.Partition ? "base" : "<absent>", KClusterAResXMLTestVal(J, "ReqPartition"));

    EXPECT_EQ("template", KClusterAResXMLTestVal(KClusterAResXMLTestAttrsOf(PE), "Name"));
    Tok = -1;
    ASSERT_EQ(SUCCESS, KXMLGetChild(PE, "range", &Tok, &RE));
    KClusterAResXMLTestAttrs Want = {{"proccount", "Procs"}, {"nodecount", "Nodes"},
                                     {"duration", "Duration"}, {"starttime", "StartTime"}};
    if (X.Policy)
      Want["cost"] = "Cost";
    EXPECT_EQ(Want, KClusterAResXMLTestAttrsOf(RE)); // no topology allocator: no geometry
  }
}

// -- range elements

TEST_F(KClusterAResXMLTest, RangeElementCarriesGivenAttributesOnly)
{
  kxml_t *PE = Par();
  char Cond[] = "JATTR==big", OS[] = "linux", Label[] = "lab", VC[] = "vcd", Master[] = "vm",
       Profile[] = "prof", Empty[] = "";
  struct Row {
    const char *Name;
    char *FString, *OString, *Label, *VCDesc, *Profile;
    const char *Geometry, *Hosts;
    bool Verbose;
    KClusterAResXMLTestAttrs Extra; // beyond the six attributes every range has
  };
  const Row Rows[] = {
      {"nothing optional", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "n1:2", false,
       {}},
      {"empty texts stay out", Empty, Empty, Empty, Empty, Empty, nullptr, "n1:2", false, {}},
      {"every text",
       Cond,
       OS,
       Label,
       VC,
       Profile,
       "2x1",
       "n1:2",
       false,
       {{"nodefeature", "JATTR==big"},
        {"os", "linux"},
        {"label", "lab"},
        {"vcdesc", "vcd"},
        {"rsvprofile", "prof"},
        {"geometry", "2x1"}}},
      {"host list with VERBOSE", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "n1:2,n2:1",
       true, {{"hostlist", "n1:2,n2:1"}}},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    kbitmap_t Flags;
    if (X.Verbose)
      bmset(&Flags, kcmVerbose);
    int TIDOut = -5;
    kxml_t *RE = nullptr;
    ASSERT_EQ(SUCCESS, __KClusterRangeToXML(PE, Auth, KTEST_NOW + 100, 3600, 2, 3, 5, &Flags,
                                            X.FString, X.OString, X.Label, X.VCDesc, Master,
                                            X.Profile, nullptr, 1, X.Hosts, nullptr, X.Geometry,
                                            &TIDOut, &RE));
    ASSERT_NE(nullptr, RE);
    EXPECT_EQ(0, TIDOut);
    KClusterAResXMLTestAttrs Want = {{"starttime", std::to_string(KTEST_NOW + 100)},
                                     {"duration", "3600"},
                                     {"reqid", "2"},
                                     {"nodecount", "3"},
                                     {"proccount", "5"},
                                     {"index", "1"}};
    for (const auto &E : X.Extra)
      Want[E.first] = E.second;
    EXPECT_EQ(Want, KClusterAResXMLTestAttrsOf(RE));
  }
  EXPECT_EQ(4U, Ranges().size());
  EXPECT_EQ(0, KTrans[0].ID) << "no transaction without TID";
}

TEST_F(KClusterAResXMLTest, RangeElementWithoutParentFails)
{
  kbitmap_t Flags;
  bmset(&Flags, kcmUseTID);
  int TIDOut = -5;
  kxml_t *RE = reinterpret_cast<kxml_t *>(&TIDOut);
  EXPECT_EQ(FAILURE, __KClusterRangeToXML(nullptr, Auth, KTEST_NOW, 60, 0, 1, 1, &Flags, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          0, "n1:1", nullptr, nullptr, &TIDOut, &RE));
  EXPECT_EQ(0, TIDOut);
  EXPECT_EQ(nullptr, RE);
  EXPECT_EQ(0, KTrans[0].ID) << "no transaction for a lost range";
}

// Each range gets its own transaction holding the offer; an offer of no time lasts a second.
TEST_F(KClusterAResXMLTest, TIDMakesOneTransactionPerRange)
{
  kxml_t *PE = Par();
  kbitmap_t Features;
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("fast:big", kAdd, &Features));
  kcres_t DRes;
  DRes.Procs = 2;
  kbitmap_t Flags;
  bmset(&Flags, kcmUseTID);
  bmset(&Flags, kcmTimeFlex);
  char Label[] = "lab", OS[] = "linux", Profile[] = "prof", VC[] = "vcd", Master[] = "vm";
  struct Row {
    const char *Name;
    long Duration;
    const char *WantDuration;
  };
  const Row Rows[] = {{"an hour", 3600, "3600"}, {"zero length", 0, "1"}, {"negative", -5, "1"}};
  std::set<long> Seen;
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    int TIDOut = 0;
    kxml_t *RE = nullptr;
    ASSERT_EQ(SUCCESS, __KClusterRangeToXML(PE, Auth, KTEST_NOW + 60, X.Duration, 0, 1, 2,
                                            &Flags, nullptr, OS, Label, VC, Master, Profile,
                                            &DRes, 0, "n1:2", &Features, nullptr, &TIDOut, &RE));
    ASSERT_GT(TIDOut, 0);
    const KClusterAResXMLTestAttrs A = KClusterAResXMLTestAttrsOf(RE);
    EXPECT_EQ(std::to_string(TIDOut), KClusterAResXMLTestVal(A, "tid"));
    EXPECT_EQ("<absent>", KClusterAResXMLTestVal(A, "hostlist")); // not VERBOSE
    EXPECT_TRUE(Seen.insert(TIDOut).second) << "TID reused: " << TIDOut;

    ktrans_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KTransFind(TIDOut, nullptr, &T));
    EXPECT_STREQ("alice", T->Requestor);
    EXPECT_EQ(X.WantDuration, KClusterAResXMLTestTrans(TIDOut, ktransaDuration));
    EXPECT_EQ(std::to_string(KTEST_NOW + 60), KClusterAResXMLTestTrans(TIDOut, ktransaStartTime));
    EXPECT_EQ("n1:2", KClusterAResXMLTestTrans(TIDOut, ktransaNodeList));
    EXPECT_EQ("TIMEFLEX,TID", KClusterAResXMLTestTrans(TIDOut, ktransaFlags));
    EXPECT_EQ("linux", KClusterAResXMLTestTrans(TIDOut, ktransaOpSys));
    EXPECT_EQ("PROCS=2", KClusterAResXMLTestTrans(TIDOut, ktransaDRes));
    EXPECT_EQ("prof", KClusterAResXMLTestTrans(TIDOut, ktransaRsvProfile));
    EXPECT_EQ("lab", KClusterAResXMLTestTrans(TIDOut, ktransaLabel));
    EXPECT_EQ("vcd", KClusterAResXMLTestTrans(TIDOut, ktransaVCDescription));
    EXPECT_EQ("vm", KClusterAResXMLTestTrans(TIDOut, ktransaVCMaster));
    EXPECT_EQ("fast:big", KClusterAResXMLTestTrans(TIDOut, ktransaNodeFeatures));
  }
}

// -- result

TEST_F(KClusterAResXMLTest, ResultFailsWhenNothingWasListed)
{
  AddSet(60, 1);
  C->DFormat = kwpXML;
  C->SFormat = kwpXML;
  __KClusterAResHead(*C);
  Par();
  ASSERT_EQ(SUCCESS, List()); // empty lists
  CaptureLog(2);
  EXPECT_EQ(FAILURE, __KClusterAResResult(*C, EMsg));
  EXPECT_STREQ("resources not available", EMsg);
  EXPECT_NE(std::string::npos,
            LogText().find("END KClusterShowARes(alice,XML,RRange,XML,SReq,DRsp,0,0,"))
      << LogText();
  // The answer keeps what was written: head, template and the partition.
  int Tok = -1;
  kxml_t *E = nullptr;
  int Pars = 0;
  while (KXMLGetChild(Rsp, "par", &Tok, &E) == SUCCESS)
    Pars++;
  EXPECT_EQ(2, Pars);

  Range(0, {{0, 600, 1, 1}});
  ASSERT_EQ(SUCCESS, List());
  EMsg[0] = '\0';
  EXPECT_EQ(SUCCESS, __KClusterAResResult(*C, EMsg));
  EXPECT_STREQ("", EMsg);
}

// -- simple listing

TEST_F(KClusterAResXMLTest, SimpleListingKeepsRangesThatFitTheirSet)
{
  Par();
  AddSet(600, 4, 2);
  AddSet(100, 1);
  Range(0, {{0, 599, 8, 4},        // too short
            {1000, 1600, 8, 4},    // exactly long enough
            {2000, 5000, 8, 1},    // too few nodes
            {6000, 9000, 3, 4},    // too few tasks
            {10000, -1, 4, 2}});   // no end, exact counts
  Range(1, {{0, 100, 1, 1}});
  C->Set[0].Geometry = {"", "2x2", "", "", ""};
  ASSERT_EQ(SUCCESS, List());
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  const std::vector<KClusterAResXMLTestAttrs> Want = {
      {{"starttime", std::to_string(KTEST_NOW + 1000)}, {"duration", "600"}, {"reqid", "0"},
       {"nodecount", "4"}, {"proccount", "8"}, {"index", "0"}, {"geometry", "2x2"}},
      {{"starttime", std::to_string(KTEST_NOW + 10000)},
       {"duration", std::to_string(2140000000L - KTEST_NOW - 10000)}, {"reqid", "0"},
       {"nodecount", "2"}, {"proccount", "4"}, {"index", "0"}},
      {{"starttime", std::to_string(KTEST_NOW)}, {"duration", "100"}, {"reqid", "1"},
       {"nodecount", "1"}, {"proccount", "1"}, {"index", "0"}},
  };
  EXPECT_EQ(Want, Got);
  EXPECT_EQ(3, C->ListedCount);
  EXPECT_EQ(0, KTrans[0].ID) << "the simple listing makes no offers";
}

// -- detailed listing

// With transactions, set 0's offer is allocated and cut to the tasks asked for; the
// transaction carries the request's context.
TEST_F(KClusterAResXMLTest, TIDListingAllocatesAndRecordsTheOffer)
{
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 4, 4);
  AddSet(3600, 3);
  Range(0, {{0, -1, 8, 2}});
  Flag(kcmUseTID);
  Flag(kcmVerbose);
  C->CmdLine = "<Request/>";
  C->Set[0].ACL = std::make_unique<std::string>("USER==bob");
  C->Set[0].Variables = "a=1;b=2";
  C->RQ[0]->VMUsagePolicy = static_cast<KVMUsagePolicyEnum>(1);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(1U, Got.size()); // a fixed start, no flexible start: one depth only
  const KClusterAResXMLTestAttrs &A = Got[0];
  EXPECT_EQ(std::to_string(KTEST_NOW), KClusterAResXMLTestVal(A, "starttime"));
  EXPECT_EQ("3600", KClusterAResXMLTestVal(A, "duration"));
  EXPECT_EQ("3", KClusterAResXMLTestVal(A, "proccount"));
  EXPECT_EQ("0", KClusterAResXMLTestVal(A, "index"));
  const int T = static_cast<int>(TID(A));
  ASSERT_GT(T, 0);
  // The offer holds exactly the three tasks, on the hosts the element shows.
  const std::string Hosts = KClusterAResXMLTestVal(A, "hostlist");
  EXPECT_EQ(Hosts, KClusterAResXMLTestTrans(T, ktransaNodeList));
  knl_t NL;
  ASSERT_EQ(SUCCESS, KNLFromString(Hosts.c_str(), &NL, 1, FALSE)) << Hosts;
  EXPECT_EQ(3, KNLSumTC(&NL)) << Hosts;
  EXPECT_EQ(std::to_string(KNLCount(&NL)), KClusterAResXMLTestVal(A, "nodecount"));
  EXPECT_EQ("<Request/>", KClusterAResXMLTestTrans(T, ktransaKShowCmd));
  EXPECT_EQ("USER==bob", KClusterAResXMLTestTrans(T, ktransaACL));
  EXPECT_EQ("a=1;b=2", KClusterAResXMLTestTrans(T, ktransaVariables));
  EXPECT_EQ(KVMUsagePolicy[1], KClusterAResXMLTestTrans(T, ktransaVMUsage));
  EXPECT_EQ(1, C->ListedCount);
}

// Every range start and both ends of each reservation are event times (a time already past
// or the "no end" mark is not); the listing offers one range per event time up to the depth.
TEST_F(KClusterAResXMLTest, EventTimesIncludeReservationStartAndEnd)
{
  Par();
  Avail("n1", 2, 2);
  AddSet(600, 1);
  Range(0, {{0, -1, 2, 1}});
  Flag(kcmVerbose);
  Rsv("r.future", krtUser, KTEST_NOW + 1000, KTEST_NOW + 2000);
  Rsv("r.running", krtUser, KTEST_NOW - 500, KTEST_NOW + 1500);
  Rsv("r.over", krtUser, KTEST_NOW - 900, KTEST_NOW - 100);
  Rsv("r.forever", krtUser, KTEST_NOW + 2000, KRANGE_INFINITY);
  KSched.ResourceQueryDepth = 8;
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  std::vector<std::string> Starts;
  for (const KClusterAResXMLTestAttrs &A : Ranges())
    Starts.push_back(KClusterAResXMLTestVal(A, "starttime"));
  const std::vector<std::string> Want = {
      std::to_string(KTEST_NOW), std::to_string(KTEST_NOW + 1000),
      std::to_string(KTEST_NOW + 1500), std::to_string(KTEST_NOW + 2000)};
  EXPECT_EQ(Want, Starts);

  // The depth caps the ranges a set may print.
  TearDown();
  SetUp();
  Par();
  Avail("n1", 2, 2);
  AddSet(600, 1);
  Range(0, {{0, -1, 2, 1}});
  Flag(kcmVerbose);
  Rsv("r.a", krtUser, KTEST_NOW + 1000, KTEST_NOW + 2000);
  Rsv("r.b", krtUser, KTEST_NOW + 3000, KTEST_NOW + 4000);
  KSched.ResourceQueryDepth = 2;
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  EXPECT_EQ(2U, Ranges().size());
}

// With SUMMARY the first set's transaction names the later sets' transactions of one step.
TEST_F(KClusterAResXMLTest, SummaryLinksTheStepsTIDsToTheFirst)
{
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 4, 4);
  for (int R = 0; R < 3; R++) {
    AddSet(600, 1);
    Range(R, {{0, -1, 8, 2}});
  }
  Flag(kcmUseTID);
  Flag(kcmSummary);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(3U, Got.size());
  EXPECT_EQ(std::to_string(TID(Got[1])) + "," + std::to_string(TID(Got[2])),
            KClusterAResXMLTestTrans(static_cast<int>(TID(Got[0])), ktransaDependentTIDList));
  EXPECT_EQ("<unset>",
            KClusterAResXMLTestTrans(static_cast<int>(TID(Got[1])), ktransaDependentTIDList));

  // Without SUMMARY nothing is linked.
  TearDown();
  SetUp();
  Par();
  Avail("n1", 4, 4);
  for (int R = 0; R < 2; R++) {
    AddSet(600, 1);
    Range(R, {{0, -1, 4, 1}});
  }
  Flag(kcmUseTID);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  ASSERT_EQ(2U, Ranges().size());
  EXPECT_EQ("<unset>",
            KClusterAResXMLTestTrans(static_cast<int>(TID(Ranges()[0])), ktransaDependentTIDList));
}

// With aggregation only the last set is listed, offering the hosts of every set with their
// configured processors.
TEST_F(KClusterAResXMLTest, AggregateListsLastSetWithUnionOfHosts)
{
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 2, 2);
  Avail("n3", 8, 8);
  AddSet(600, 1);
  AddSet(600, 1);
  Range(0, {{0, -1, 4, 1}});
  Range(1, {{0, -1, 6, 2}});
  KClusterAResXMLTestOnly[C->J[0]] = {"n1"};
  KClusterAResXMLTestOnly[C->J[1]] = {"n1", "n2"};
  C->Set[1].ProcsRequested = false; // tasks capped only by the job task limit
  Flag(kcmVerbose);
  C->Aggregate = true;
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(1U, Got.size());
  EXPECT_EQ("1", KClusterAResXMLTestVal(Got[0], "reqid"));
  EXPECT_EQ("n1:4,n2:2", KClusterAResXMLTestVal(Got[0], "hostlist"));
  EXPECT_EQ("2", KClusterAResXMLTestVal(Got[0], "nodecount"));
  EXPECT_EQ("6", KClusterAResXMLTestVal(Got[0], "proccount"));

  // Without aggregation each set offers its own hosts.
  TearDown();
  SetUp();
  TwoSetsOneHostEach();
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Own = Ranges();
  ASSERT_EQ(2U, Own.size());
  EXPECT_EQ("n1:4", KClusterAResXMLTestVal(Own[0], "hostlist"));
  EXPECT_EQ("n2:2", KClusterAResXMLTestVal(Own[1], "hostlist"));
}

// With POLICY each detailed range carries its cost: "%f" when zero, else "%.2f"; the
// transaction always records the "%.2f" text.
TEST_F(KClusterAResXMLTest, PolicyCostFormats)
{
  struct Row {
    const char *Name, *CostVariables, *WantAttr, *WantTrans;
  };
  const Row Rows[] = {
      {"no cost", "", "0.000000", "0.00"},
      {"basic query", "querytype=basic", "400.00", "400.00"},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    TearDown();
    SetUp();
    Par();
    Avail("n1", 4, 4);
    AddSet(600, 1);
    Range(0, {{0, -1, 4, 1}});
    KUStrCpy(C->Set[0].CostVariables, X.CostVariables, sizeof(C->Set[0].CostVariables));
    Flag(kcmUseTID);
    Flag(kcmPolicy);
    ASSERT_EQ(SUCCESS, List()) << EMsg;
    const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
    ASSERT_EQ(1U, Got.size());
    EXPECT_EQ(X.WantAttr, KClusterAResXMLTestVal(Got[0], "cost"));
    EXPECT_EQ(X.WantTrans, KClusterAResXMLTestTrans(static_cast<int>(TID(Got[0])), ktransaCost));
  }
}

// EXCLUSIVE hands every node to one set only; set 0's pseudo-job keeps its own requirement.
TEST_F(KClusterAResXMLTest, ExclusiveGivesSetsDisjointNodes)
{
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 4, 4);
  AddSet(600, 4);
  AddSet(600, 4);
  Range(0, {{0, -1, 8, 2}});
  Range(1, {{0, -1, 8, 2}});
  Flag(kcmVerbose);
  Flag(kcmExclusive);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(2U, Got.size());
  const std::string H0 = KClusterAResXMLTestVal(Got[0], "hostlist");
  const std::string H1 = KClusterAResXMLTestVal(Got[1], "hostlist");
  knl_t L0, L1;
  ASSERT_EQ(SUCCESS, KNLFromString(H0.c_str(), &L0, 1, FALSE)) << H0;
  ASSERT_EQ(SUCCESS, KNLFromString(H1.c_str(), &L1, 1, FALSE)) << H1;
  EXPECT_EQ(1, KNLCount(&L0)) << H0;
  EXPECT_EQ(1, KNLCount(&L1)) << H1;
  knode_t *N0 = nullptr, *N1 = nullptr;
  KNLGetNodeAtIndex(&L0, 0, &N0);
  KNLGetNodeAtIndex(&L1, 0, &N1);
  EXPECT_NE(N0, N1) << H0 << " / " << H1;
  EXPECT_EQ(C->RQ[0], C->J[0]->Req[0]);
  EXPECT_EQ(nullptr, C->J[0]->Req[1]) << "set 1's requirement left on set 0's pseudo-job";

  // Without EXCLUSIVE both sets are offered both nodes.
  TearDown();
  SetUp();
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 4, 4);
  AddSet(600, 4);
  AddSet(600, 4);
  Range(0, {{0, -1, 8, 2}});
  Range(1, {{0, -1, 8, 2}});
  Flag(kcmVerbose);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  for (const KClusterAResXMLTestAttrs &A : Ranges())
    EXPECT_EQ("n1:4,n2:4", KClusterAResXMLTestVal(A, "hostlist"));
}

// A failed search ends the step quietly: nothing is listed and the request does not fail.
TEST_F(KClusterAResXMLTest, FailedSearchListsNothing)
{
  Par();
  Avail("n1", 2, 2);
  AddSet(600, 4); // more tasks than the partition has
  Range(0, {{0, -1, 4, 2}});
  Flag(kcmVerbose);
  CaptureLog(3);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  EXPECT_TRUE(Ranges().empty());
  EXPECT_EQ(0, C->ListedCount);
  EXPECT_NE(std::string::npos, LogText().find("cannot get resource information - '"))
      << LogText();
}

// With flexible start and transactions every depth offers the next start: one duration later,
// or the longest duration when the sets are joined. A range that cannot hold the set at a
// later depth offers nothing there.
TEST_F(KClusterAResXMLTest, FlexibleStartOffersLaterDepths)
{
  struct Row {
    const char *Name;
    bool Flexible, Joint;
    long End; // end of the range, from now; < 0: none
    std::vector<std::string> Want; // "index@start" from now
  };
  const Row Rows[] = {
      {"fixed start", false, false, -1, {"0@0"}},
      {"flexible", true, false, -1, {"0@0", "1@600", "2@1200"}},
      {"flexible, joined by offsets", true, true, -1, {"0@0", "1@1000", "2@2000"}},
      {"range ends inside depth 2", true, false, 1500, {"0@0", "1@600"}},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    TearDown();
    SetUp();
    Par();
    Avail("n1", 4, 4);
    AddSet(600, 1);
    Range(0, {{0, X.End, 4, 1}});
    Flag(kcmUseTID);
    C->FlexibleStart = X.Flexible;
    C->Intersection = X.Joint;
    C->OffsetUsed = X.Joint;
    C->MaxDuration = 1000;
    ASSERT_EQ(SUCCESS, List()) << EMsg;
    std::vector<std::string> Got;
    for (const KClusterAResXMLTestAttrs &A : Ranges())
      Got.push_back(KClusterAResXMLTestVal(A, "index") + "@" +
                    std::to_string(std::atol(KClusterAResXMLTestVal(A, "starttime").c_str()) -
                                   KTEST_NOW));
    EXPECT_EQ(X.Want, Got);
  }
}

// EXCLUSIVE with a co-allocation group: the group's members share one list, disjoint from the
// single sets' lists.
TEST_F(KClusterAResXMLTest, ExclusiveGroupMembersShareTheirGroupsNodes)
{
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 4, 4);
  for (int R = 0; R < 3; R++) {
    AddSet(600, 4);
    Range(R, {{0, -1, 8, 2}});
  }
  C->CoAlloc[0][0] = 0;
  C->CoAlloc[0][1] = 1;
  C->CoAlloc[0][2] = -1;
  C->CoAlloc[1][0] = -1;
  C->Single[0] = 2;
  C->Single[1] = -1;
  Flag(kcmVerbose);
  Flag(kcmExclusive);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(3U, Got.size());
  const std::string G0 = KClusterAResXMLTestVal(Got[0], "hostlist");
  const std::string G1 = KClusterAResXMLTestVal(Got[1], "hostlist");
  const std::string S2 = KClusterAResXMLTestVal(Got[2], "hostlist");
  EXPECT_EQ(G0, G1);
  EXPECT_TRUE((G0 == "n1:4" && S2 == "n2:4") || (G0 == "n2:4" && S2 == "n1:4"))
      << G0 << " / " << S2;
  EXPECT_EQ(nullptr, C->J[0]->Req[1]);
}

// Sets that must block on a node set fail the request when the same node set is enforced and
// two neighbouring sets were given different sets.
TEST_F(KClusterAResXMLTest, SameNodeSetEnforcedAcrossSets)
{
  struct Row {
    const char *Name;
    bool Enforce;
    int Set1Index;
    int RC;
  };
  const Row Rows[] = {
      {"different sets, enforced", true, 1, FAILURE},
      {"different sets, not enforced", false, 1, SUCCESS},
      {"same set, enforced", true, 0, SUCCESS},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    TearDown();
    SetUp();
    Par();
    Avail("n1", 4, 4);
    Avail("n2", 4, 4);
    for (int R = 0; R < 2; R++) {
      AddSet(600, 1);
      Range(R, {{0, -1, 8, 2}});
      C->RQ[R]->SetBlock = TRUE;
    }
    C->RQ[1]->SetIndex = X.Set1Index;
    if (X.Enforce)
      bmset(&KSched.Flags, kschedfEnforceSameNodeSet);
    Flag(kcmUseTID);
    EXPECT_EQ(X.RC, List());
    if (X.RC == FAILURE) {
      EXPECT_STREQ("ERROR:    could not allocate the same nodeset across resource requests\n",
                   EMsg);
      EXPECT_EQ(1U, Ranges().size()); // set 0 was offered before the check
    } else {
      EXPECT_EQ(2U, Ranges().size());
    }
  }
}

// KUVOHOSTING lists every set of an aggregate request, each with the hosts gathered so far.
TEST_F(KClusterAResXMLTest, HostingEnvironmentListsEverySet)
{
  TwoSetsOneHostEach();
  C->Aggregate = true;
  ASSERT_EQ(0, setenv("KUVOHOSTING", "1", 1));
  const int RC = List();
  unsetenv("KUVOHOSTING");
  ASSERT_EQ(SUCCESS, RC) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(2U, Got.size());
  EXPECT_EQ("n1:4", KClusterAResXMLTestVal(Got[0], "hostlist"));
  EXPECT_EQ("n1:4,n2:2", KClusterAResXMLTestVal(Got[1], "hostlist"));
}

// The job-attribute condition and the operating system of a set reach its range.
TEST_F(KClusterAResXMLTest, DetailedRangeCarriesConditionAndOS)
{
  Par();
  knode_t *N = Avail("n1", 4, 4);
  AddSet(600, 1);
  Range(0, {{0, -1, 4, 1}});
  C->RQ[0]->Opsys = KUMAGetIndex(keOpsys, "linux", kAdd);
  ASSERT_GT(C->RQ[0]->Opsys, 0);
  N->ActiveOS = C->RQ[0]->Opsys;
  ASSERT_EQ(SUCCESS, KJobSetAttr(C->J[0], kjaGAttr, (void **)"bigmem", kdfString, kSet));
  KUStrCpy(C->Set[0].Label, "lab", sizeof(C->Set[0].Label));
  C->SetElementCount = 1; // an empty profile of an XML set is left out
  Flag(kcmVerbose);
  ASSERT_EQ(SUCCESS, List()) << EMsg;
  const std::vector<KClusterAResXMLTestAttrs> Got = Ranges();
  ASSERT_EQ(1U, Got.size());
  EXPECT_EQ("JATTR==bigmem", KClusterAResXMLTestVal(Got[0], "nodefeature"));
  EXPECT_EQ("linux", KClusterAResXMLTestVal(Got[0], "os"));
  EXPECT_EQ("lab", KClusterAResXMLTestVal(Got[0], "label"));
  EXPECT_EQ("<absent>", KClusterAResXMLTestVal(Got[0], "rsvprofile"));
}

// A set with a nested node set must fit into one node set at its start: when it cannot be
// allocated the step offers nothing, and the request itself does not fail.
TEST_F(KClusterAResXMLTest, NestedNodeSetThatCannotBeAllocatedEndsTheStep)
{
  Par();
  Avail("n1", 4, 4);
  Avail("n2", 4, 4);
  AddSet(600, 1);
  Range(0, {{0, -1, 8, 2}});
  KPar[0].NodeSetPolicy = krssOneOf;
  KPar[0].NodeSetIsOptional = 0;
  KSched.NodeSetPlus = knspSpanEvenly; // the search itself leaves node sets alone
  kln_t *Nested = nullptr;
  char **Level = new char *[2]{nullptr, nullptr};
  KULLAdd(&Nested, "1", Level, nullptr, nullptr); // no top level: no set can be chosen
  kreq_t *RQ = C->RQ[0];
  RQ->NestedNodeSet = Nested;
  RQ->SetType = krstFeature;
  RQ->SetSelection = krssOneOf;
  RQ->SetBlock = TRUE;
  Flag(kcmVerbose);
  CaptureLog(9);
  const int RC = List();
  RQ->NestedNodeSet = nullptr;
  delete[] Level;
  KULLFree(&Nested, nullptr);
  EXPECT_EQ(SUCCESS, RC) << EMsg;
  EXPECT_TRUE(Ranges().empty());
  EXPECT_EQ(0, C->ListedCount);
  EXPECT_NE(std::string::npos, LogText().find("Cannot allocate nodes for requirement 0"))
      << LogText();
}
