/*
 * Drives KQueueBackFill with function doubles for the window search, the job selection and the
 * four algorithms, so that the tests see which windows are asked for, which jobs are offered and
 * what is handed on. The doubles read their answers from the global KQueueBFDbl and log their
 * calls there, and SetUp installs them and empties that record. Control runs from partition to
 * window to selection to algorithm. The virtual pass adds scaling of walltimes before the
 * selection and restoring after the algorithm. The later tests call the job filter directly, and
 * the last one uses the real selection.
 */
#include "KQueueBackFill.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KCred.h"
#include "KNL.h"
#include "KQOS.h"
#include "KQueueJobs.h"
#include "KNode.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSysLoopDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// One window the window-search double can hand out, and whether it is found only with
// SeekLong.
struct KQueueBFTestWindow {
  long Duration;
  std::vector<std::string> Nodes; // each offers 4 tasks
  // Such a window stays hidden from an ordinary request and appears when the search is repeated
  // with SeekLong.
  bool SeekLongOnly = false;
};

struct KQueueBFTestGetCall {
  int PtIndex;
  long SMinTime;
  kbool_t SeekLong;
};

struct KQueueBFTestSelCall {
  // Walltimes are written down as text at the time of the call, because the virtual pass scales
  // them and puts them back before the test can look.
  std::vector<std::string> Src; // job names offered, with their walltime as "name:seconds"
  KPolicyTypeEnum PLevel;
  int MaxNC, MaxPC;
  unsigned long MaxWC;
  int PIndex;
  // Tells whether the caller passed an array for rejection counts; the ordinary pass does and the
  // virtual pass does not.
  bool HasCounters;
};

struct KQueueBFTestAlgoCall {
  std::string Algo;
  std::vector<std::string> Jobs;
  KPolicyTypeEnum PLevel;
  // Kept as text too, since the node list belongs to the caller and may be refilled for the next
  // window.
  std::string Nodes; // "name:tc" joined by ","
  unsigned long Duration;
  int NC, PC;
  int PIndex;
};

// What the doubles answer and what they saw.
struct KQueueBFTestDouble {
  std::map<int, std::vector<KQueueBFTestWindow>> Windows; // by partition index
  // A job named here is set to running by the algorithm double, which is how a test plays a
  // successful start.
  std::vector<std::string> Starts; // jobs the algorithms start (state becomes running)
  std::vector<KQueueBFTestGetCall> Gets;
  std::vector<KQueueBFTestSelCall> Sels;
  std::vector<KQueueBFTestAlgoCall> Algos;
  // the template job as the window search saw it
  bool TemplateBFJob = false;
  KVMUsagePolicyEnum TemplateVM = kvmupNONE;
  std::string TemplateUser, TemplateQoS;
};

// The calls are plain function pointers with fixed signatures and no room for context, so the
// doubles can share their state only through a global.
KQueueBFTestDouble KQueueBFDbl;

int KQueueBFTestGetWindow(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                          long *ADuration, kbool_t SeekLong, char *)
{
  const int Pt = TJ->Req[0]->PtIndex;
  // The request is logged before any answer is chosen, so failed searches show up in Gets as well.
  KQueueBFDbl.Gets.push_back({Pt, SMinTime, SeekLong});
  KQueueBFDbl.TemplateBFJob = bmisset(&TJ->IFlags, kjifBFJob);
  KQueueBFDbl.TemplateVM = TJ->Req[0]->VMUsagePolicy;
  KQueueBFDbl.TemplateUser = (TJ->Credential.U != nullptr) ? TJ->Credential.U->Name : "";
  KQueueBFDbl.TemplateQoS = (TJ->Credential.Q != nullptr) ? TJ->Credential.Q->Name : "";
  // No window can last longer than KMAX_TIME, so a search beyond it ends here.
  if (SMinTime >= KMAX_TIME)
    return FAILURE;
  // The answer is the first window strictly longer than SMinTime, so a test must list its windows
  // by growing duration. A partition without windows gets an empty list from the map and the
  // search fails.
  for (const KQueueBFTestWindow &W : KQueueBFDbl.Windows[Pt]) {
    if (W.Duration <= SMinTime || (W.SeekLongOnly && SeekLong == FALSE))
      continue;
    KNLClear(&ANL);
    int I = 0;
    for (const std::string &Name : W.Nodes) {
      knode_t *N = nullptr;
      EXPECT_EQ(SUCCESS, KNodeFind(Name.c_str(), &N)) << Name;
      KNLSetNodeAtIndex(&ANL, I, N);
      KNLSetTCAtIndex(&ANL, I, 4);
      I++;
    }
    // Node lists are read up to a terminator, so the end must be marked after the last node.
    KNLTerminateAtIndex(&ANL, I);
    *ANC = I;
    *ATC = 4 * I;
    *ADuration = W.Duration;
    return SUCCESS;
  }
  return FAILURE;
}

// Selects the idle jobs whose requested walltime fits the window.
int KQueueBFTestSelect(kjob_t **Src, kjob_t **Dst, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                       unsigned long MaxWC, int PIndex, int *FR, unsigned char MUIQ,
                       unsigned char Stats, unsigned char Block, unsigned char Modify,
                       unsigned char Single)
{
  // These switches must be the same on each call of the pass, so the double checks them here once
  // for all tests.
  EXPECT_EQ(FALSE, MUIQ);
  EXPECT_EQ(FALSE, Stats);
  EXPECT_EQ(FALSE, Block);
  EXPECT_EQ(TRUE, Modify);
  EXPECT_EQ(FALSE, Single);
  KQueueBFTestSelCall C{{}, PLevel, MaxNC, MaxPC, MaxWC, PIndex, FR != nullptr};
  int N = 0;
  for (int I = 0; Src[I] != nullptr; I++) {
    kjob_t *J = Src[I];
    C.Src.push_back(std::string(J->Name) + ":" + std::to_string(J->SpecWCLimit[0]));
    // The bound is inclusive: a 7200 s job fits a 7200 s window. The limit is cast because MaxWC
    // is unsigned.
    if (J->State == kjsIdle && static_cast<unsigned long>(J->SpecWCLimit[0]) <= MaxWC)
      Dst[N++] = J;
  }
  // The list is ended even when nothing was selected, as the algorithms read it up to the null.
  Dst[N] = nullptr;
  KQueueBFDbl.Sels.push_back(C);
  return (N > 0) ? TRUE : FALSE;
}

int KQueueBFTestAlgo(const char *Algo, kjob_t **Q, KPolicyTypeEnum PLevel, knl_t &NL,
                     unsigned long Duration, int NC, int PC, kpar_t *P)
{
  KQueueBFTestAlgoCall C{Algo, {}, PLevel, "", Duration, NC, PC, P->Index};
  for (int I = 0; Q[I] != nullptr; I++) {
    C.Jobs.push_back(Q[I]->Name);
    // Changing the state here matters to the virtual pass, which tells started jobs from others
    // after the algorithm returns.
    for (const std::string &S : KQueueBFDbl.Starts)
      if (S == Q[I]->Name)
        Q[I]->State = kjsRunning;
  }
  for (int I = 0; I < KNLSize(&NL) && KNLReturnNodeAtIndex(&NL, I) != nullptr; I++)
    C.Nodes += std::string(C.Nodes.empty() ? "" : ",") + KNLGetNodeName(&NL, I) + ":" +
               std::to_string(KNLGetTCAtIndex(&NL, I));
  KQueueBFDbl.Algos.push_back(C);
  return SUCCESS;
}

// An algorithm call does not carry its own name, so each of the four has a thin wrapper that adds
// it before the shared body records the call.
int KQueueBFTestBestFit(kjob_t **Q, KPolicyTypeEnum L, knl_t &NL, unsigned long D, int NC,
                        int PC, kpar_t *P)
{
  return KQueueBFTestAlgo("BESTFIT", Q, L, NL, D, NC, PC, P);
}

int KQueueBFTestFirstFit(kjob_t **Q, KPolicyTypeEnum L, knl_t &NL, unsigned long D, int NC,
                         int PC, kpar_t *P)
{
  return KQueueBFTestAlgo("FIRSTFIT", Q, L, NL, D, NC, PC, P);
}

int KQueueBFTestGreedy(kjob_t **Q, KPolicyTypeEnum L, knl_t &NL, unsigned long D, int NC,
                       int PC, kpar_t *P)
{
  return KQueueBFTestAlgo("GREEDY", Q, L, NL, D, NC, PC, P);
}

int KQueueBFTestPreempt(kjob_t **Q, KPolicyTypeEnum L, knl_t &NL, unsigned long D, int NC,
                        int PC, kpar_t *P)
{
  return KQueueBFTestAlgo("PREEMPT", Q, L, NL, D, NC, PC, P);
}

size_t KQueueBFTestCount(const std::string &Text, const std::string &Needle)
{
  size_t N = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1))
    N++;
  return N;
}

} // namespace

class KQueueBackFillTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    // The base fixture is set up first; the lines below then replace parts of the state it leaves,
    // such as the partition table.
    KRsvTest::SetUp();
    KCredTableReset();
    KQOSTableReset();
    KQueueBackFillReset();
    KQueueBFDbl = KQueueBFTestDouble{};
    kqueuebfcalls_t C{};
    C.GetWindow = KQueueBFTestGetWindow;
    C.SelectJobs = KQueueBFTestSelect;
    C.BestFit = KQueueBFTestBestFit;
    C.FirstFit = KQueueBFTestFirstFit;
    C.Greedy = KQueueBFTestGreedy;
    C.Preempt = KQueueBFTestPreempt;
    KQueueBackFillSetCalls(&C);
    KSched.M[kxoJob] = 64;
    // -1 lifts the cap on starts per iteration. Zero would block the pass at once.
    KSched.MaxJobStartPerIteration = -1;
    KSched.NTRJob = nullptr;
    HardPolicyRsvIsActive = FALSE;
    KPar[0].BFPolicy = kbfFirstFit;
    // The second partition needs both an index and a name, because the walk over partitions stops
    // at the first empty name.
    KPar[2].Index = 2;
    KUStrCpy(KPar[2].Name, "second", sizeof(KPar[2].Name));
    // Nodes n1 and n2 lie in partition 1 and n3 in partition 2, with 20 processors in all.
    Node("n1", 8, 1);
    Node("n2", 8, 1);
    Node("n3", 4, 2);
  }
  void TearDown() override
  {
    KQueueBackFillSetCalls(nullptr);
    // Only one test replaces the calls of the selection. Resetting them here as well keeps them
    // from leaking into other tests if that one stops early.
    KQueueSelectJobsSetCalls(nullptr);
    KQueueBackFillReset();
    HardPolicyRsvIsActive = FALSE;
    KRsvTest::TearDown();
    KCredTableReset();
    KQOSTableReset();
  }

  // A credential record owned by the test (only its name and flags are read).
  kgcred_t *Cred(const char *Name, bool NoBackfill = false)
  {
    // Each record is allocated on its own, so the raw pointers that jobs keep stay valid when the
    // vector grows.
    Creds.push_back(std::make_unique<kgcred_t>());
    KUStrCpy(Creds.back()->Name, Name, sizeof(Creds.back()->Name));
    if (NoBackfill)
      bmset(&Creds.back()->Flags, kcfNoBackfill);
    return Creds.back().get();
  }

  // Null-terminated list of Jobs.
  static std::vector<kjob_t *> List(std::vector<kjob_t *> Jobs)
  {
    // Callers keep the returned vector in a variable, since the functions under test work on its
    // storage through data().
    Jobs.push_back(nullptr);
    return Jobs;
  }

  // The names of the jobs the algorithm calls received, one call per entry.
  static std::vector<std::vector<std::string>> Handed()
  {
    std::vector<std::vector<std::string>> Out;
    for (const auto &C : KQueueBFDbl.Algos)
      Out.push_back(C.Jobs);
    return Out;
  }

  std::vector<std::unique_ptr<kgcred_t>> Creds;
  std::vector<std::unique_ptr<kclass_t>> Classes;
  std::vector<std::unique_ptr<kqos_t>> QoSs;
  std::vector<std::unique_ptr<krm_t>> RMs;
};

TEST_F(KQueueBackFillTest, WindowsComeInOrderOfGrowingDurationPerPartition)
{
  KQueueBFDbl.Windows[1] = {{3600, {"n1", "n2"}}, {7200, {"n2"}}, {KMAX_TIME, {"n1"}}};
  KQueueBFDbl.Windows[2] = {{600, {"n3"}, true}};
  kjob_t *A = Job("a");
  // With 5000 s the job misses the 3600 s window and the 600 s one, but fits 7200 s and the
  // unbounded window.
  A->SpecWCLimit[0] = 5000;
  auto Q = List({A});
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, nullptr));

  // Each duration found becomes the lower bound of the next request. A failed request is repeated
  // once with SeekLong, and a second failure ends the partition. In partition 2 the repeat finds
  // 600 s, after which the search goes back to an ordinary request before trying SeekLong again.
  const std::vector<std::string> WantGets = {
      "1:0:F", "1:3600:F", "1:7200:F", "1:2140000000:F", "1:2140000000:T",
      "2:0:F", "2:0:T",    "2:600:F",  "2:600:T"};
  std::vector<std::string> Gets;
  for (const auto &G : KQueueBFDbl.Gets)
    Gets.push_back(std::to_string(G.PtIndex) + ":" + std::to_string(G.SMinTime) + ":" +
                   (G.SeekLong == TRUE ? "T" : "F"));
  EXPECT_EQ(WantGets, Gets);

  // Every window is offered to the selection; the 3600 s window admits no job.
  ASSERT_EQ(4u, KQueueBFDbl.Sels.size());
  const unsigned long WantWC[] = {3600, 7200, 2140000000UL, 600};
  const int WantNC[] = {2, 1, 1, 1};
  for (size_t I = 0; I < 4; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(WantWC[I], KQueueBFDbl.Sels[I].MaxWC);
    EXPECT_EQ(WantNC[I], KQueueBFDbl.Sels[I].MaxNC);
    EXPECT_EQ(4 * WantNC[I], KQueueBFDbl.Sels[I].MaxPC);
    EXPECT_EQ(I < 3 ? 1 : 2, KQueueBFDbl.Sels[I].PIndex);
    EXPECT_TRUE(KQueueBFDbl.Sels[I].HasCounters);
  }
  // Four windows were offered but only two admitted the job, and an algorithm is not run for a
  // window without selected jobs.
  ASSERT_EQ(2u, KQueueBFDbl.Algos.size());
  EXPECT_EQ(7200u, KQueueBFDbl.Algos[0].Duration);
  EXPECT_EQ("n2:4", KQueueBFDbl.Algos[0].Nodes);
  EXPECT_EQ(2140000000UL, KQueueBFDbl.Algos[1].Duration);
  EXPECT_EQ("n1:4", KQueueBFDbl.Algos[1].Nodes);
  EXPECT_EQ(1, KQueueBFDbl.Algos[1].PIndex);

  // The template stands for any job of the partition.
  EXPECT_TRUE(KQueueBFDbl.TemplateBFJob);
  EXPECT_EQ(kvmupAny, KQueueBFDbl.TemplateVM);
  EXPECT_EQ("[ALL]", KQueueBFDbl.TemplateUser);
  EXPECT_EQ("[ALL]", KQueueBFDbl.TemplateQoS);
}

TEST_F(KQueueBackFillTest, WindowThatDoesNotGrowEndsThePartition)
{
  // A window search that keeps answering the same duration must not hold the pass forever.
  kqueuebfcalls_t C{};
  // This search ignores SMinTime and keeps answering 3600 s. The lambda captures nothing, so it
  // converts to the plain function pointer.
  C.GetWindow = [](const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                   long *ADuration, kbool_t SeekLong, char *) {
    KQueueBFDbl.Gets.push_back({TJ->Req[0]->PtIndex, SMinTime, SeekLong});
    knode_t *N = nullptr;
    KNodeFind("n1", &N);
    KNLSetNodeAtIndex(&ANL, 0, N);
    KNLSetTCAtIndex(&ANL, 0, 8);
    KNLTerminateAtIndex(&ANL, 1);
    *ANC = 1;
    *ATC = 8;
    *ADuration = 3600;
    return SUCCESS;
  };
  C.SelectJobs = KQueueBFTestSelect;
  C.FirstFit = KQueueBFTestFirstFit;
  KQueueBackFillSetCalls(&C);
  auto Q = List({Job("a")});
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, &KPar[1]));
  // The first request starts at 0 and gets 3600. The second starts at 3600, gets 3600 again, and
  // the pass stops there without offering that window a second time.
  ASSERT_EQ(2u, KQueueBFDbl.Gets.size());
  EXPECT_EQ(3600, KQueueBFDbl.Gets[1].SMinTime);
  EXPECT_EQ(1u, KQueueBFDbl.Algos.size());
}

TEST_F(KQueueBackFillTest, PolicyOverrideOrGlobalPolicyPicksTheAlgorithm)
{
  struct Row {
    const char *Name;
    KBFPolicyEnum Global, Given;
    const char *Want; // algorithm run; "" = none
    bool Disabled;
  };
  // kbfNONE as the argument means that no override is given, so the policy of KPar[0] decides.
  // Only when both are kbfNONE is backfill disabled.
  const Row Rows[] = {
      {"global best fit", kbfBestFit, kbfNONE, "BESTFIT", false},
      {"global first fit", kbfFirstFit, kbfNONE, "FIRSTFIT", false},
      {"global greedy", kbfGreedy, kbfNONE, "GREEDY", false},
      {"global preempt", kbfPreempt, kbfNONE, "PREEMPT", false},
      {"override beats global", kbfBestFit, kbfGreedy, "GREEDY", false},
      {"override with global none", kbfNONE, kbfPreempt, "PREEMPT", false},
      {"none anywhere", kbfNONE, kbfNONE, "", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KQueueBFDbl = KQueueBFTestDouble{};
    KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
    KPar[0].BFPolicy = R.Global;
    // The partition's own policy is not consulted.
    KPar[1].BFPolicy = kbfGreedy;
    // Jobs of earlier rows still exist in the fixture, so the row name goes into the job name to
    // keep it distinct.
    auto Q = List({Job(ktest::JobID((std::string("j") + R.Name).c_str()).c_str())});
    CaptureLog(9);
    EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), R.Given, kptHard, FALSE, &KPar[1]));
    const std::string Log = LogText();
    EXPECT_EQ(R.Disabled, Log.find("Backfill policy disabled.") != std::string::npos) << Log;
    if (R.Disabled) {
      // A disabled policy ends the call before any window is searched, not merely before an
      // algorithm runs.
      EXPECT_TRUE(KQueueBFDbl.Gets.empty());
      EXPECT_TRUE(KQueueBFDbl.Algos.empty());
      continue;
    }
    ASSERT_EQ(1u, KQueueBFDbl.Algos.size());
    EXPECT_EQ(R.Want, KQueueBFDbl.Algos[0].Algo);
  }
}

TEST_F(KQueueBackFillTest, UnexpectedPolicyFallsBackToFirstFitForTheRestOfTheCall)
{
  // All three windows are longer than the 600 s job, so the algorithm runs three times and the
  // fallback has to hold across windows and partitions.
  KQueueBFDbl.Windows[1] = {{3600, {"n1"}}, {7200, {"n2"}}};
  KQueueBFDbl.Windows[2] = {{900, {"n3"}}};
  kjob_t *A = Job("a");
  A->SpecWCLimit[0] = 600;
  auto Q = List({A});
  KSched.NTRJob = nullptr;
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), static_cast<KBFPolicyEnum>(7), kptSoft, FALSE,
                                    nullptr));
  const std::string Log = LogText();
  // A count of one shows that the policy is replaced once for the whole call. Checking it again at
  // each window would log the message three times.
  EXPECT_EQ(1u, KQueueBFTestCount(Log, "unexpected backfill policy '7' (using 'FIRSTFIT' "
                                       "instead)"))
      << Log;
  ASSERT_EQ(3u, KQueueBFDbl.Algos.size());
  for (const auto &A : KQueueBFDbl.Algos)
    EXPECT_EQ("FIRSTFIT", A.Algo);
  // A value without a name is printed as its number, and a null partition as NULL.
  EXPECT_NE(std::string::npos, Log.find("KQueueBackFill(BFQueue,7,SOFT,FALSE,NULL)")) << Log;
}

TEST_F(KQueueBackFillTest, StartLimitOrNullQueueStopsBeforeAnyWindow)
{
  auto Q = List({Job("a")});
  KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
  // The pass is blocked when the counter has reached the limit, so 0 >= 0 stops it even though
  // nothing has started yet.
  KSched.MaxJobStartPerIteration = 0;
  KSched.JobStartPerIterationCounter = 0;
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, nullptr));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos,
            Log.find("backfill blocked by JOBMAXSTARTPERITERATION policy in KQueueBackFill (0 "
                     ">= 0)"))
      << Log;
  EXPECT_TRUE(KQueueBFDbl.Gets.empty());

  // Below the limit the pass runs.
  KSched.MaxJobStartPerIteration = 3;
  // 2 started of 3 allowed leaves room for one, so the windows are searched.
  KSched.JobStartPerIterationCounter = 2;
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, nullptr));
  EXPECT_FALSE(KQueueBFDbl.Gets.empty());

  KQueueBFDbl.Gets.clear();
  // A null queue is an error, whereas a pass blocked by the start limit still reports SUCCESS.
  EXPECT_EQ(FAILURE, KQueueBackFill(nullptr, kbfNONE, kptHard, FALSE, nullptr));
  EXPECT_TRUE(KQueueBFDbl.Gets.empty());
}

TEST_F(KQueueBackFillTest, WholeClusterWindowOfEveryNodeWhenPreemptorOrChunking)
{
  // These totals match the three nodes, 8 + 8 + 4 processors, and are expected back as the counts
  // of the whole-cluster window.
  KPar[0].UpNodes = 3;
  KPar[0].UpRes.Procs = 20;
  KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
  kjob_t *S = Job("susp");
  S->State = kjsSuspended;
  knode_t *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n2", &N2));
  // This entry places the suspended job on n2, the node that the last row expects to drop out.
  N2->JMap["susp"] = 1;

  struct Row {
    const char *Name;
    bool Preemptor, Chunking, SuspendedIneligible;
    const char *WantNodes; // "" = ordinary windows
  };
  // A preemptor in the queue or configured chunking replaces the window search with one unbounded
  // window over the nodes of the whole cluster. The last row adds the flag that removes nodes
  // holding suspended jobs.
  const Row Rows[] = {
      {"ordinary", false, false, false, ""},
      {"preemptor in queue", true, false, false, "n1:8,n2:8,n3:4"},
      {"chunking configured", false, true, false, "n1:8,n2:8,n3:4"},
      {"suspended job nodes ineligible", true, false, true, "n1:8,n3:4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KQueueBFDbl.Gets.clear();
    KQueueBFDbl.Algos.clear();
    kjob_t *J = Job(ktest::JobID((std::string("j") + R.Name).c_str()).c_str());
    bmsetbool(&J->Flags, kjfPreemptor, R.Preemptor ? TRUE : FALSE);
    // Chunking is switched on through size and duration together, and both are cleared again for
    // rows without it.
    KPar[0].BFChunkSize = R.Chunking ? 4 : 0;
    KPar[0].BFChunkDuration = R.Chunking ? 600 : 0;
    bmsetbool(&KSched.Flags, kschedfSuspendedJobNodeBFIneligible,
              R.SuspendedIneligible ? TRUE : FALSE);
    auto Q = List({J});
    EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, nullptr));
    if (R.WantNodes[0] == '\0') {
      EXPECT_FALSE(KQueueBFDbl.Gets.empty());
      continue;
    }
    EXPECT_TRUE(KQueueBFDbl.Gets.empty());
    ASSERT_EQ(2u, KQueueBFDbl.Algos.size()) << "one window per partition";
    for (size_t I = 0; I < 2; I++) {
      // The list is the same for both partitions, so partition 1 is handed n3 as well; only the
      // partition index differs.
      EXPECT_EQ(R.WantNodes, KQueueBFDbl.Algos[I].Nodes);
      // In the last row n2 is left out of the list, yet the counts are still 3 and 20: they come
      // from the totals of KPar[0], not from adding up the listed nodes.
      EXPECT_EQ(3, KQueueBFDbl.Algos[I].NC);
      EXPECT_EQ(20, KQueueBFDbl.Algos[I].PC);
      EXPECT_EQ(2140000000UL, KQueueBFDbl.Algos[I].Duration);
      EXPECT_EQ(static_cast<int>(I) + 1, KQueueBFDbl.Algos[I].PIndex);
    }
  }
}

TEST_F(KQueueBackFillTest, PartitionsThatCannotStartJobsGetNoWindow)
{
  struct Row {
    const char *Name;
    KRMStateEnum State;
    int FailIteration, FailCount, MaxFailCount;
    long StageThreshold;
    bool SlavePeer, AutoStartPeer;
    int ActiveLocal;
    bool Skipped; // when partition 1 is asked for alone
  };
  // Failures count against a manager when they belong to iteration 5 and have reached the maximum:
  // 3 of 3 skips the partition, while 2 of 3, or 3 of 3 from iteration 4, does not. A staging
  // threshold skips it only while local managers are active, and a slave peer is exempt.
  const Row Rows[] = {
      {"usable manager", krmsActive, 0, 0, 80, 0, false, false, 0, false},
      {"disabled manager", krmsDisabled, 0, 0, 80, 0, false, false, 0, true},
      {"failed too often now", krmsActive, 5, 3, 3, 0, false, false, 0, true},
      {"failed too often before", krmsActive, 4, 3, 3, 0, false, false, 0, false},
      {"below the failure count", krmsActive, 5, 2, 3, 0, false, false, 0, false},
      {"staging manager with local managers", krmsActive, 0, 0, 80, 60, false, false, 1, true},
      {"staging slave peer", krmsActive, 0, 0, 80, 60, true, false, 1, false},
      {"staging without local managers", krmsActive, 0, 0, 80, 60, false, false, 0, false},
      {"auto-start peer", krmsActive, 0, 0, 80, 0, false, true, 0, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KQueueBFDbl.Gets.clear();
    KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
    // KPar keeps a bare pointer to the manager, so the fixture owns it and it outlives the row.
    RMs.push_back(std::make_unique<krm_t>());
    krm_t *M = RMs.back().get();
    M->State = R.State;
    M->FailIteration = R.FailIteration;
    M->FailCount = R.FailCount;
    M->MaxFailCount = R.MaxFailCount;
    M->StageThreshold = R.StageThreshold;
    if (R.SlavePeer)
      bmset(&M->Flags, krmfSlavePeer);
    if (R.AutoStartPeer) {
      M->Type = krmtKuvo;
      bmset(&M->Flags, krmfAutoStart);
    }
    KSched.ActiveLocalRMCount = R.ActiveLocal;
    KPar[1].RM = M;
    auto Q = List({Job(ktest::JobID((std::string("j") + R.Name).c_str()).c_str())});
    EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, &KPar[1]));
    // A skipped partition is recognised by the absence of any window request.
    EXPECT_EQ(R.Skipped, KQueueBFDbl.Gets.empty());
    for (const auto &G : KQueueBFDbl.Gets)
      EXPECT_EQ(1, G.PtIndex) << "only the partition asked for";
  }
  // KPar is global and would otherwise go on pointing at a manager that is freed with the fixture.
  KPar[1].RM = nullptr;
}

TEST_F(KQueueBackFillTest, PartitionWalkPassesOverRemovedSlotsAndEndsAtEmptyName)
{
  // A first character of 1 marks a removed slot, which is passed over. An empty name ends the
  // walk, so slot 5 is not reached although it is filled in.
  KPar[2].Name[0] = '\1'; // removed
  KPar[3].Index = 3;
  KUStrCpy(KPar[3].Name, "third", sizeof(KPar[3].Name));
  KPar[5].Index = 5;
  KUStrCpy(KPar[5].Name, "beyond", sizeof(KPar[5].Name)); // after the empty slot 4
  auto Q = List({Job("a")});
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, nullptr));
  // Without a window each partition is asked twice, plain and with SeekLong, so neighbouring
  // repeats are folded into one index.
  std::vector<int> Seen;
  for (const auto &G : KQueueBFDbl.Gets)
    if (Seen.empty() || Seen.back() != G.PtIndex)
      Seen.push_back(G.PtIndex);
  EXPECT_EQ((std::vector<int>{1, 3}), Seen);
}

TEST_F(KQueueBackFillTest, SoftAndHardCallsPassTheirLevelAndPartition)
{
  KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
  KQueueBFDbl.Windows[2] = {{3600, {"n3"}}};
  auto Q = List({Job("a")});

  // Soft: every partition, level SOFT.
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptSoft, FALSE, nullptr));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("backfilling partition 'base' policy level 'SOFT'"));
  EXPECT_NE(std::string::npos, Log.find("backfilling partition 'second' policy level 'SOFT'"));
  ASSERT_EQ(2u, KQueueBFDbl.Algos.size());
  for (const auto &A : KQueueBFDbl.Algos)
    EXPECT_EQ(kptSoft, A.PLevel);
  for (const auto &S : KQueueBFDbl.Sels)
    EXPECT_EQ(kptSoft, S.PLevel);

  // Hard: the one partition, level HARD.
  KQueueBFDbl.Algos.clear();
  KQueueBFDbl.Sels.clear();
  CaptureLog(9);
  // Naming a partition restricts the pass to it. Only "second" may appear in this log, and the
  // window of 3600 s on one node is printed as 1 node, 4 procs and 1:00:00.
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, &KPar[2]));
  Log = LogText();
  EXPECT_EQ(std::string::npos, Log.find("backfilling partition 'base'"));
  EXPECT_NE(std::string::npos, Log.find("backfilling partition 'second' policy level 'HARD'"));
  EXPECT_NE(std::string::npos, Log.find("KQueueBackFill(BFQueue,NONE,HARD,FALSE,second)"));
  EXPECT_NE(std::string::npos, Log.find("BF window obtained [1 nodes/4 procs : 1:00:00]"))
      << Log;
  ASSERT_EQ(1u, KQueueBFDbl.Algos.size());
  EXPECT_EQ(kptHard, KQueueBFDbl.Algos[0].PLevel);
  EXPECT_EQ(2, KQueueBFDbl.Algos[0].PIndex);
  ASSERT_EQ(1u, KQueueBFDbl.Sels.size());
  EXPECT_EQ(kptHard, KQueueBFDbl.Sels[0].PLevel);
}

TEST_F(KQueueBackFillTest, MachineSpeedStretchesTheWalltimeAWindowAdmits)
{
  knode_t *N1 = nullptr, *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n1", &N1));
  ASSERT_EQ(SUCCESS, KNodeFind("n2", &N2));
  struct Row {
    const char *Name;
    bool UseSpeed;
    double S1, S2;
    long Window;
    unsigned long Want;
  };
  // The window length is multiplied by the speed of its fastest node: 3600 * 2.0 = 7200, and 1001
  // * 1.25 = 1251.25 is cut to 1251. A speed of 0 counts as 1, as the window would otherwise admit
  // nothing. KMAX_TIME is not scaled, so 0.5 does not halve an unbounded window.
  const Row Rows[] = {
      {"speeds not in use", false, 1.5, 2.0, 3600, 3600},
      {"fastest node wins", true, 1.5, 2.0, 3600, 7200},
      {"fraction truncated", true, 1.25, 0.5, 1001, 1251},
      {"speed zero counts as one", true, 0.0, 0.0, 3600, 3600},
      {"unbounded stays unbounded", true, 0.5, 0.5, KMAX_TIME, 2140000000UL},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KQueueBFDbl.Sels.clear();
    KQueueBFDbl.Windows[1] = {{R.Window, {"n1", "n2"}}};
    // The switch is read from the global partition KPar[0], although the pass runs for partition
    // 1.
    bmsetbool(&KPar[0].Flags, kpfUseMachineSpeed, R.UseSpeed ? TRUE : FALSE);
    N1->Speed = R.S1;
    N2->Speed = R.S2;
    auto Q = List({Job(ktest::JobID((std::string("j") + R.Name).c_str()).c_str())});
    EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, &KPar[1]));
    ASSERT_EQ(1u, KQueueBFDbl.Sels.size());
    EXPECT_EQ(R.Want, KQueueBFDbl.Sels[0].MaxWC);
  }
}

TEST_F(KQueueBackFillTest, NextToRunWindowIsOfferedOnlyToJobsOutsideItsPartitions)
{
  KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
  KQueueBFDbl.Windows[2] = {{3600, {"n3"}}};
  kjob_t *NTR = Job("ntr");
  // PAL holds the partitions a job may use: ntr has 1, same has 1 and 2, other has 2. Sharing a
  // single partition with ntr is enough to be left out, as "same" shows.
  bmset(&NTR->PAL, 1);
  kjob_t *Same = Job("same");
  bmset(&Same->PAL, 1);
  bmset(&Same->PAL, 2);
  kjob_t *Other = Job("other");
  bmset(&Other->PAL, 2);
  krsv_t *R = Rsv("ntr", krtJob);
  // The next-to-run job holds its reservation in partition 1, so only the window of that partition
  // is closed to the jobs competing with it.
  R->PtIndex = 1;
  NTR->Rsv = R;
  HardPolicyRsvIsActive = TRUE; // let jobs with a reservation through the filter
  KSched.NTRJob = NTR;
  auto Q = List({NTR, Same, Other});
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, FALSE, nullptr));
  ASSERT_EQ(2u, KQueueBFDbl.Sels.size());
  EXPECT_EQ((std::vector<std::string>{"other:3600"}), KQueueBFDbl.Sels[0].Src);
  // The narrowing works on one window only. If it changed the queue itself, partition 2 would see
  // just "other".
  EXPECT_EQ((std::vector<std::string>{"ntr:3600", "same:3600", "other:3600"}),
            KQueueBFDbl.Sels[1].Src)
      << "a window of another partition sees the whole list";
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"other"}, {"ntr", "same", "other"}}),
            Handed());

  // With nobody outside its partitions the window is skipped.
  KQueueBFDbl = KQueueBFTestDouble{};
  KQueueBFDbl.Windows[1] = {{3600, {"n1"}}};
  auto Q2 = List({NTR, Same});
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q2.data(), kbfNONE, kptHard, FALSE, &KPar[1]));
  EXPECT_NE(std::string::npos, LogText().find("no jobs meet BF window criteria in partition base"));
  EXPECT_TRUE(KQueueBFDbl.Algos.empty());
  // The reservation and the job were tied together by hand, so both links are undone before the
  // fixture takes its objects apart.
  NTR->Rsv = nullptr;
  KSched.NTRJob = nullptr;
}

// -- the virtual walltime pass

TEST_F(KQueueBackFillTest, VirtualWalltimeScalesCandidatesAndRestoresThoseNotStarted)
{
  KPar[0].BFPolicy = kbfBestFit; // the virtual pass always uses first fit
  KPar[0].VirtualWallTimeScalingFactor = 2.0;
  KQueueBFDbl.Windows[1] = {{7200, {"n1"}}};
  kjob_t *A = Job("a");
  kjob_t *B = Job("b");
  // Only a is started by the algorithm double; b is offered in the same call and stays idle.
  KQueueBFDbl.Starts = {"a"};
  auto Q = List({A, B});
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, TRUE, &KPar[1]));
  ASSERT_EQ(1u, KQueueBFDbl.Sels.size());
  // The selection sees 3600 * 2.0 = 7200 for both jobs, so scaling happens before it is called.
  // That just fits the 7200 s window.
  EXPECT_EQ((std::vector<std::string>{"a:7200", "b:7200"}), KQueueBFDbl.Sels[0].Src);
  EXPECT_FALSE(KQueueBFDbl.Sels[0].HasCounters);
  ASSERT_EQ(1u, KQueueBFDbl.Algos.size());
  EXPECT_EQ("FIRSTFIT", KQueueBFDbl.Algos[0].Algo);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), KQueueBFDbl.Algos[0].Jobs);

  // a started: it runs with the scaled walltime and keeps both fields.
  EXPECT_EQ(7200, A->SpecWCLimit[0]);
  EXPECT_EQ(3600u, A->OrigWCLimit);
  EXPECT_EQ(7200u, A->VWCLimit);
  // b did not: back to its own walltime.
  EXPECT_EQ(3600, B->SpecWCLimit[0]);
  EXPECT_EQ(0u, B->OrigWCLimit);
  EXPECT_EQ(0u, B->VWCLimit);
}

TEST_F(KQueueBackFillTest, VirtualWalltimeScalingTable)
{
  struct Row {
    const char *Name;
    // The partition's factor is used when it is set, otherwise the global one: 3.0 against 1.5
    // turns 1000 into 3000. Zero means not set.
    double ParFactor, GlobalFactor;
    // The minimum follows the same order and is compared with the walltime before scaling: 900 is
    // refused under 1800 but accepted under 600. A negative value sets no minimum.
    long ParMin, GlobalMin;
    long Spec;
    // Both fields set mark a job that is already scaled: it is offered with its VWCLimit of 2500,
    // not scaled again, and goes back to 1000. With OrigWCLimit alone set, the pass neither scales
    // the job nor clears the field.
    unsigned long OrigBefore, VWBefore;
    long Window;
    bool Offered;     // in the candidates of the virtual pass
    long SeenWC;      // walltime the selection saw
    long SpecAfter;   // no job starts: the walltime after the window
    unsigned long OrigAfter, VWAfter;
  };
  // Products are truncated, so 1001 * 1.25 gives 1251. A product past the time limit is held at
  // 2139999999, one below KMAX_TIME, since a limited job must not turn into an unlimited one; 3600
  // * 1000000 shows this. An unlimited job is left as it is.
  const Row Rows[] = {
      {"global factor", 0, 1.5, 0, 0, 1000, 0, 0, 7200, true, 1500, 1000, 0, 0},
      {"partition factor first", 3.0, 1.5, 0, 0, 1000, 0, 0, 7200, true, 3000, 1000, 0, 0},
      {"fraction truncated", 0, 1.25, 0, 0, 1001, 0, 0, 7200, true, 1251, 1001, 0, 0},
      {"below the minimum", 0, 2.0, 0, 1800, 900, 0, 0, 7200, false, 0, 900, 0, 0},
      {"partition minimum first", 0, 2.0, 600, 1800, 900, 0, 0, 7200, true, 1800, 900, 0, 0},
      {"negative minimum is none", 0, 2.0, 0, -5, 10, 0, 0, 7200, true, 20, 10, 0, 0},
      {"already scaled", 0, 2.0, 0, 0, 5000, 1000, 2500, 7200, true, 2500, 1000, 0, 0},
      {"infinite walltime not scaled", 0, 2.0, 0, 0, KMAX_TIME, 0, 0, KMAX_TIME, true,
       KMAX_TIME, KMAX_TIME, 0, 0},
      {"scaled stays below the limit", 0, 1000000.0, 0, 0, 3600, 0, 0, KMAX_TIME, true,
       2139999999, 3600, 0, 0},
      {"walltime put aside elsewhere", 0, 2.0, 0, 0, 1800, 3600, 0, 7200, true, 1800, 1800,
       3600, 0},
      {"no window fits: restored", 0, 2.0, 0, 0, 3600, 0, 0, 3600, true, 7200, 3600, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KQueueBFDbl.Sels.clear();
    KQueueBFDbl.Algos.clear();
    KQueueBFDbl.Windows[1] = {{R.Window, {"n1"}}};
    KPar[1].VirtualWallTimeScalingFactor = R.ParFactor;
    KPar[0].VirtualWallTimeScalingFactor = R.GlobalFactor;
    KPar[1].MinVirtualWallTime = R.ParMin;
    KPar[0].MinVirtualWallTime = R.GlobalMin;
    kjob_t *J = Job(ktest::JobID((std::string("j") + R.Name).c_str()).c_str());
    J->SpecWCLimit[0] = R.Spec;
    J->OrigWCLimit = R.OrigBefore;
    J->VWCLimit = R.VWBefore;
    auto Q = List({J});
    EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, TRUE, &KPar[1]));
    // The selection is called even when the filter has left no candidate, so the refused row sees
    // one call with an empty list.
    ASSERT_EQ(1u, KQueueBFDbl.Sels.size());
    if (R.Offered) {
      ASSERT_EQ(1u, KQueueBFDbl.Sels[0].Src.size());
      EXPECT_EQ(std::string(J->Name) + ":" + std::to_string(R.SeenWC), KQueueBFDbl.Sels[0].Src[0]);
    } else {
      EXPECT_TRUE(KQueueBFDbl.Sels[0].Src.empty());
    }
    // No job starts in this test, so each row must end with its own walltime, whether or not the
    // selection admitted it.
    EXPECT_EQ(R.SpecAfter, J->SpecWCLimit[0]);
    EXPECT_EQ(R.OrigAfter, J->OrigWCLimit);
    EXPECT_EQ(R.VWAfter, J->VWCLimit);
    J->State = kjsCompleted; // out of later rows' way
  }
}

TEST_F(KQueueBackFillTest, VirtualWindowWithoutSelectionKeepsStartedJobsScaled)
{
  KPar[0].VirtualWallTimeScalingFactor = 2.0;
  // The idle job scales to 7200 s and cannot fit 600 s, so the window ends without an algorithm
  // call. The walltime must be restored on this path too.
  KQueueBFDbl.Windows[1] = {{600, {"n1"}}};
  kjob_t *Run = Job("run");
  // The job was started by an earlier window and runs with its scaled walltime. Restoring it would
  // cut the limit of a running job from 7200 to 3600.
  Run->State = kjsRunning;
  Run->SpecWCLimit[0] = 7200;
  Run->OrigWCLimit = 3600;
  Run->VWCLimit = 7200;
  kjob_t *Idle = Job("idle");
  auto Q = List({Run, Idle});
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, TRUE, &KPar[1]));
  EXPECT_NE(std::string::npos, LogText().find("no jobs meet BF window criteria in partition base"));
  EXPECT_TRUE(KQueueBFDbl.Algos.empty());
  EXPECT_EQ(7200, Run->SpecWCLimit[0]);
  EXPECT_EQ(3600u, Run->OrigWCLimit);
  EXPECT_EQ(7200u, Run->VWCLimit);
  EXPECT_EQ(3600, Idle->SpecWCLimit[0]);
  EXPECT_EQ(0u, Idle->OrigWCLimit);
  EXPECT_EQ(0u, Idle->VWCLimit);
}

TEST_F(KQueueBackFillTest, VirtualPassLeavesOutTheNextToRunJobAndNeedsAFactor)
{
  // An unbounded window admits any walltime, so what the selection sees depends on the filter
  // alone.
  KQueueBFDbl.Windows[1] = {{KMAX_TIME, {"n1"}}};
  kjob_t *NTR = Job("ntr");
  bmset(&NTR->PAL, 1);
  kjob_t *Same = Job("same");
  bmset(&Same->PAL, 1);
  kjob_t *Other = Job("other");
  bmset(&Other->PAL, 2);
  // The next-to-run job has no reservation here, yet it and the job sharing its partition are
  // still left out of the virtual pass.
  KSched.NTRJob = NTR;
  auto Q = List({NTR, Same, Other});

  // No factor anywhere: nothing to do, no window asked for.
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, TRUE, &KPar[1]));
  EXPECT_TRUE(KQueueBFDbl.Gets.empty());
  EXPECT_EQ(3600, NTR->SpecWCLimit[0]);

  // A factor on the partition alone is enough to turn the virtual pass on, with the global one
  // left unset.
  KPar[1].VirtualWallTimeScalingFactor = 2.0;
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, TRUE, &KPar[1]));
  ASSERT_EQ(1u, KQueueBFDbl.Sels.size());
  EXPECT_EQ((std::vector<std::string>{"other:7200"}), KQueueBFDbl.Sels[0].Src);
  EXPECT_EQ(3600, NTR->SpecWCLimit[0]);
  EXPECT_EQ(0u, NTR->OrigWCLimit);
  EXPECT_EQ(3600, Other->SpecWCLimit[0]) << "not started: restored";
  KSched.NTRJob = nullptr;
}

// -- the candidate list of one window

TEST_F(KQueueBackFillTest, JobListLeavesOutJobsThatMayNotBackfill)
{
  RMs.push_back(std::make_unique<krm_t>());
  krm_t *Auto = RMs.back().get();
  bmset(&Auto->Flags, krmfAutoStart);
  RMs.push_back(std::make_unique<krm_t>());
  krm_t *Plain = RMs.back().get();
  QoSs.push_back(std::make_unique<kqos_t>());
  kqos_t *NoBF = QoSs.back().get();
  bmset(&NoBF->Flags, kqfNoBF);
  Classes.push_back(std::make_unique<kclass_t>());
  kclass_t *NoBFClass = Classes.back().get();
  bmset(&NoBFClass->Flags, kcfNoBackfill);
  krsv_t *R = Rsv("held", krtJob);

  struct Row {
    const char *Name;
    // Changes a plain job into the case of the row. It is a std::function and not a plain pointer
    // because several rows capture the records made above.
    std::function<void(kjob_t *)> Make;
    const char *Reason; // "" = kept
  };
  // Some pairs show that one property alone does not exclude a job: a cluster lock needs
  // kjfNoRMStart beside it, and a destination manager needs the auto-start flag. The last row
  // meets two tests, and only the QoS reason is logged because that test comes first.
  const std::vector<Row> Rows = {
      {"plain", [](kjob_t *) {}, ""},
      {"reservation", [&](kjob_t *J) { J->Rsv = R; }, "rsv"},
      {"cluster lock alone", [](kjob_t *J) { bmset(&J->Flags, kjfClusterLock); }, ""},
      {"cluster lock without start",
       [](kjob_t *J) {
         bmset(&J->Flags, kjfClusterLock);
         bmset(&J->Flags, kjfNoRMStart);
       },
       "clusterlock"},
      {"auto-start manager", [&](kjob_t *J) { J->DestinationRM = Auto; }, "drm is autostart"},
      {"ordinary manager", [&](kjob_t *J) { J->DestinationRM = Plain; }, ""},
      {"qos", [&](kjob_t *J) { J->Credential.Q = NoBF; }, "qos"},
      {"user", [&](kjob_t *J) { J->Credential.U = Cred("u", true); }, "user"},
      {"group", [&](kjob_t *J) { J->Credential.G = Cred("g", true); }, "group"},
      {"account", [&](kjob_t *J) { J->Credential.A = Cred("acc", true); }, "account"},
      {"class", [&](kjob_t *J) { J->Credential.C = NoBFClass; }, "class"},
      {"user allows", [&](kjob_t *J) { J->Credential.U = Cred("ok"); }, ""},
      {"first test wins",
       [&](kjob_t *J) {
         J->Credential.Q = NoBF;
         J->Credential.U = Cred("u2", true);
       },
       "qos"},
  };
  std::vector<kjob_t *> Jobs;
  std::vector<std::string> Want;
  for (const Row &Rw : Rows) {
    kjob_t *J = Job(ktest::JobID((std::string("j-") + Rw.Name).c_str()).c_str());
    Rw.Make(J);
    Jobs.push_back(J);
    if (Rw.Reason[0] == '\0')
      Want.push_back(J->Name);
  }
  auto In = List(Jobs);
  // The output is filled with a non-null junk pointer, so a list that is not ended with null would
  // be read into junk and fail at once.
  std::vector<kjob_t *> Out(In.size() + 1, reinterpret_cast<kjob_t *>(1));
  CaptureLog(9);
  // The eligible jobs are written to the output and the input array is compacted to the same list,
  // so callers must not expect the input to keep its length.
  EXPECT_EQ(SUCCESS, __KBFJListFromArray(Out.data(), In.data()));
  const std::string Log = LogText();
  std::vector<std::string> KeptIn, KeptOut;
  for (int I = 0; In[I] != nullptr; I++)
    KeptIn.push_back(In[I]->Name);
  for (int I = 0; Out[I] != nullptr; I++)
    KeptOut.push_back(Out[I]->Name);
  EXPECT_EQ(Want, KeptIn);
  EXPECT_EQ(Want, KeptOut);
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    const std::string Line = std::string("job '") + ktest::JobID((std::string("j-") + Rw.Name).c_str()) + "' not considered for backfill (";
    if (Rw.Reason[0] == '\0')
      EXPECT_EQ(std::string::npos, Log.find(Line));
    else
      EXPECT_NE(std::string::npos, Log.find(Line + Rw.Reason + ")\n")) << Log;
  }
  // Of the 13 rows 4 are kept: the plain job, the cluster lock alone, the ordinary manager and the
  // user without the flag.
  EXPECT_NE(std::string::npos,
            Log.find(std::to_string(Want.size()) + " of " + std::to_string(Rows.size()) +
                     " jobs eligible for backfill"))
      << Log;

  // A hard-policy reservation lets a job with a reservation through.
  HardPolicyRsvIsActive = TRUE;
  // Jobs[1] is the reservation row, which the call above left out.
  auto In2 = List({Jobs[1]});
  std::vector<kjob_t *> Out2(2);
  EXPECT_EQ(SUCCESS, __KBFJListFromArray(Out2.data(), In2.data()));
  EXPECT_EQ(Jobs[1], Out2[0]);
  EXPECT_EQ(Jobs[1], In2[0]);
  // The credentials belong to the fixture's vectors, so the jobs drop their pointers to them
  // before teardown.
  for (kjob_t *J : Jobs) {
    J->Rsv = nullptr;
    J->Credential = kcred_t{};
  }
}

TEST_F(KQueueBackFillTest, JobListIsCutAtTheBackfillDepth)
{
  // In every row the third job is left out by the filter and does not count.
  struct Row {
    const char *Name;
    int Depth, Jobs;
    int WantKept, WantPos;
    bool WantEvent;
  };
  // The depth counts kept jobs and not positions. With the third job left out, the tenth kept job
  // is the eleventh in the list, hence "10 of 11". The event is raised on reaching the depth, even
  // if no job follows, while 10 jobs leave 9 kept and raise nothing. Zero and negative depths set
  // no cap.
  const Row Rows[] = {
      {"no cap", 0, 25, 24, 25, false},
      {"negative is no cap", -1, 12, 11, 12, false},
      {"cut at ten", 10, 25, 10, 11, true},
      {"tenth kept is the last job", 10, 11, 10, 11, true},
      {"fewer than the depth", 10, 10, 9, 10, false},
  };
  std::vector<kjob_t *> All;
  for (int I = 0; I < 25; I++)
    All.push_back(Job(("d" + std::to_string(I)).c_str()));
  bmset(&All[2]->Flags, kjfClusterLock);
  bmset(&All[2]->Flags, kjfNoRMStart);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].BFDepth = R.Depth;
    const std::vector<kjob_t *> Jobs(All.begin(), All.begin() + R.Jobs);
    // The call shortens its input, so each row builds a new list from the untouched jobs.
    auto In = List(Jobs);
    std::vector<kjob_t *> Out(In.size());
    CaptureLog(9);
    EXPECT_EQ(SUCCESS, __KBFJListFromArray(Out.data(), In.data()));
    const std::string Log = LogText();
    EXPECT_EQ(R.WantEvent,
              Log.find("The backfill depth (BFDEPTH) has been reached") != std::string::npos)
        << Log;
    EXPECT_NE(std::string::npos, Log.find(std::to_string(R.WantKept) + " of " +
                                          std::to_string(R.WantPos) + " jobs eligible"))
        << Log;
    int N = 0;
    // Walks the original order without the third job and expects the same sequence in both arrays,
    // so neither order nor position may slip.
    for (int I = 0; I < R.Jobs && N < R.WantKept; I++) {
      if (I == 2)
        continue;
      EXPECT_EQ(Jobs[I], In[N]) << I;
      EXPECT_EQ(Jobs[I], Out[N]) << I;
      N++;
    }
    EXPECT_EQ(R.WantKept, N);
    // The terminator moves up in the input as well, which hides the leftover pointers behind it.
    EXPECT_EQ(nullptr, In[R.WantKept]);
    EXPECT_EQ(nullptr, Out[R.WantKept]);
  }
}

TEST_F(KQueueBackFillTest, JobListRefusesNullListsAndLeavesThemAlone)
{
  kjob_t *J = Job("a");
  auto In = List({J});
  EXPECT_EQ(FAILURE, __KBFJListFromArray(nullptr, In.data()));
  EXPECT_EQ(J, In[0]);
  // Both slots hold J beforehand, so a terminator written in spite of the null input would show.
  std::vector<kjob_t *> Out(2, J);
  EXPECT_EQ(FAILURE, __KBFJListFromArray(Out.data(), nullptr));
  EXPECT_EQ(J, Out[1]);
}

// -- with the real selection

namespace {

// This double and the ones below accept whatever they are asked, so that in the last test the
// walltime decides what the selection admits.
int KQueueBFTestDependOK(kjob_t *, KDependEnum *Type, unsigned char, unsigned char *,
                         std::string *Value)
{
  *Type = kdNONE;
  *Value = "";
  return SUCCESS;
}
int KQueueBFTestClassOK(kjob_t *, kclass_t *, unsigned char, int, char *, int) { return SUCCESS; }
int KQueueBFTestPoliciesOK(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *, const kpar_t *,
                           KPolicyRejectionEnum *, unsigned char *, char *, long)
{
  return SUCCESS;
}
int KQueueBFTestReleaseOK(kjob_t *, kbool_t, kbool_t) { return SUCCESS; }
int KQueueBFTestCapOK(const kfs_t *, const kjob_t *, const kpar_t *, KXMLOTypeEnum *)
{
  return SUCCESS;
}
int KQueueBFTestFairOK(const kjob_t *, long, char *) { return SUCCESS; }

} // namespace

TEST_F(KQueueBackFillTest, ScaledWalltimeDecidesWhatTheRealSelectionAdmits)
{
  // Calls left null in this set are not replaced. The virtual pass runs first fit, so the other
  // algorithms are not needed.
  kqueuebfcalls_t C{};
  C.GetWindow = KQueueBFTestGetWindow;
  C.FirstFit = KQueueBFTestFirstFit;
  KQueueBackFillSetCalls(&C); // the selection is the real one
  kqueueselcalls_t S{};
  S.CheckDependency = KQueueBFTestDependOK;
  S.CheckClassJLimits = KQueueBFTestClassOK;
  S.CheckPolicies = KQueueBFTestPoliciesOK;
  S.ReleaseRsv = KQueueBFTestReleaseOK;
  S.CheckCap = KQueueBFTestCapOK;
  S.LocalFairness = KQueueBFTestFairOK;
  KQueueSelectJobsSetCalls(&S);
  // The real selection runs only in this test, so the limits and partition totals it works with
  // are set here and not in SetUp. 20 and 16 are the processors of the whole cluster and of
  // partition 1.
  KSched.JobMaxTaskCount = 64;
  KSched.DeferTime = 3600;
  KSched.GP = &KPar[0];
  KPar[0].CRes.Procs = 20;
  KPar[1].CRes.Procs = 16;
  KPar[1].VirtualWallTimeScalingFactor = 2.0;
  KQueueBFDbl.Windows[1] = {{7200, {"n1", "n2"}}};

  kgcred_t *U = Cred("alice");
  U->OID = 1000;
  kgcred_t *G = Cred("staff");
  G->OID = 100;
  std::vector<kjob_t *> Jobs;
  // The two walltimes lie on either side of the bound: 3600 * 2.0 = 7200 fits the window exactly,
  // and 3601 * 2.0 = 7202 is 2 s too long.
  for (long WC : {3600L, 3601L}) {
    kjob_t *J = Job(("wc" + std::to_string(WC)).c_str());
    J->EState = kjsIdle;
    J->TotalProcCount = 1;
    J->SpecWCLimit[0] = WC;
    bmset(&J->PAL, 1);
    J->Credential.U = U;
    J->Credential.G = G;
    Jobs.push_back(J);
  }
  auto Q = List(Jobs);
  EXPECT_EQ(SUCCESS, KQueueBackFill(Q.data(), kbfNONE, kptHard, TRUE, &KPar[1]));
  KQueueSelectJobsSetCalls(nullptr);
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"wc3600"}}), Handed())
      << "3600 s scaled to 7200 s fits the window, 3601 s scaled does not";
  // Neither job starts, so both get their walltime back, including the one the selection refused
  // after it had been scaled.
  for (kjob_t *J : Jobs) {
    EXPECT_EQ(0u, J->OrigWCLimit);
    J->Credential = kcred_t{};
  }
  EXPECT_EQ(3600, Jobs[0]->SpecWCLimit[0]);
  EXPECT_EQ(3601, Jobs[1]->SpecWCLimit[0]);
}
