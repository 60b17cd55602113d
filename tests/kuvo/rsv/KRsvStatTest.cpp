#include "KRsvStat.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KACL.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNL.h"
#include "KOTransition.h"
#include "KQOS.h"
#include "KNodeRsv.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvCP.h"
#include "KRsvEvent.h"
#include "KNodeREStamp.h"
#include "KRsvTable.h"
#include "KRsvTransQuery.h"
#include "KRsvTestModel.h"
#include "KRsvStat.h"
#include "KRsvSysJob.h"
#include "KSysDir.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvStatTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSched.Interval = 3000; // 30 seconds
    KPar[0].FSC.FSPolicy = kfspDPS;
    KUserAdd("alice", &U);
    KAcctAdd("proj", &A);
  }
  void TearDown() override
  {
    KRsvTest::TearDown();
    KCredTableReset();
  }
  // A reservation of alice and proj holding N from now on, PerTask processors per task
  // (-1: whole nodes).
  krsv_t *Held(knode_t *N, int PerTask)
  {
    krsv_t *R = Rsv("r1", krtUser, KSched.Time, KSched.Time + 36000, PerTask);
    R->U = U;
    R->A = A;
    R->LastStatUpdateTime = KSched.Time;
    EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, N, 1, 0, TRUE));
    KNLAdd(&R->NL, N, 1);
    return R;
  }
  // One iteration 30 seconds after the previous one.
  static void Iterate()
  {
    KSched.Time += 30;
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
  }
  kgcred_t *U = nullptr, *A = nullptr;
};

TEST_F(KRsvStatTest, IdleReservedProcessorsChargeFairshare)
{
  struct Row {
    const char *Name;
    KFSPolicyEnum Policy;
    int PerTask;
    int Busy; // dedicated processors of the node
    double Want; // per iteration, after the first sample
  };
  const Row Rows[] = {
      {"whole idle node", kfspDPS, -1, 0, 16 * 30.0},
      {"whole node, all busy", kfspDPS, -1, 16, 0.0},
      {"whole node, half busy", kfspDPS, -1, 8, 8 * 30.0},
      {"per-task processors are never charged", kfspDPS, 2, 0, 0.0},
      {"utilised policy charges nothing", kfspUPS, -1, 0, 0.0},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KPar[0].FSC.FSPolicy = W.Policy;
    knode_t *N = Node(("n" + std::to_string(I++)).c_str(), 16);
    N->DRes.Procs = W.Busy;
    krsv_t *R = Held(N, W.PerTask);
    U->F.FSUsage[0] = A->F.FSUsage[0] = 0.0;
    ASSERT_EQ(SUCCESS, KRsvUpdateStats()); // first sample, nothing charged yet
    EXPECT_EQ(0.0, U->F.FSUsage[0]);
    Iterate();
    EXPECT_DOUBLE_EQ(W.Want, U->F.FSUsage[0]);
    EXPECT_DOUBLE_EQ(W.Want, A->F.FSUsage[0]);
    Iterate();
    EXPECT_DOUBLE_EQ(2 * W.Want, U->F.FSUsage[0]) << "again at each iteration";
    const int RP = (W.PerTask == -1) ? 16 : W.PerTask;
    EXPECT_EQ(RP, R->IRP);
    EXPECT_EQ(2L * 30 * RP, R->CRPS) << "reserved processor-seconds of two intervals";
    KRsvFreeTable();
  }
}

TEST_F(KRsvStatTest, StartAndEndAreNoticedOnce)
{
  struct Row {
    const char *Name;
    bool Standing, WasActive;
    bool WantStart, WantEnd;
  };
  const Row Rows[] = {{"plain", false, false, true, true},
                      {"standing instance", true, false, true, false},
                      {"restored while active", false, true, false, true}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1", krtUser, KSched.Time + 10, KSched.Time + 70);
    if (W.Standing)
      bmset(&R->Flags, krfStanding);
    if (W.WasActive)
      bmset(&R->Flags, krfWasActive);
    // Event records go to a scratch event file.
    FILE *EF = tmpfile();
    ASSERT_NE(nullptr, EF);
    KStat.eventfp = EF;
    KSysRegister(); // the event recorder
    bmset(&KSched.RecordEventList, krelRsvStart);
    bmset(&KSched.RecordEventList, krelRsvEnd);
    CaptureLog();
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
    EXPECT_EQ(FALSE, bmisset(&R->Flags, krfIsActive)) << "not started yet";
    Iterate();
    EXPECT_EQ(TRUE, bmisset(&R->Flags, krfIsActive));
    EXPECT_EQ(FALSE, bmisset(&R->Flags, krfWasActive));
    Iterate();
    Iterate();
    EXPECT_EQ(FALSE, bmisset(&R->Flags, krfIsActive)) << "ended";
    std::string Log = LogText();
    auto Count = [&Log](const std::string &S) {
      int C = 0;
      for (size_t P = Log.find(S); P != std::string::npos; P = Log.find(S, P + 1))
        C++;
      return C;
    };
    EXPECT_EQ(W.WantStart ? 1 : 0, Count("Reservation r1 has started."));
    EXPECT_EQ(W.WantEnd ? 1 : 0, Count("Reservation r1 has ended."));
    fflush(EF);
    rewind(EF);
    Log.clear();
    char Buf[4096];
    for (size_t N; (N = fread(Buf, 1, sizeof(Buf), EF)) > 0;)
      Log.append(Buf, N);
    KStat.eventfp = nullptr;
    fclose(EF);
    KSysDirSet(nullptr);
    EXPECT_EQ(W.WantStart ? 1 : 0, Count("RSVSTART")) << Log;
    EXPECT_EQ(W.WantEnd ? 1 : 0, Count("RSVEND")) << Log;
    KRsvFreeTable();
  }
}

TEST_F(KRsvStatTest, StartCarriesTheProvisioningStateToTheJob)
{
  KQOSTableReset();
  kqos_t *Prov = nullptr, *Plain = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("prov", &Prov));
  ASSERT_EQ(SUCCESS, KQOSAdd("plain", &Plain));
  bmset(&Prov->Flags, kqfProvision);
  struct Row {
    const char *Name;
    kqos_t *Q;
    bool Want;
  };
  for (const Row &W : {Row{"provisioning QoS", Prov, true}, Row{"plain QoS", Plain, false}}) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job("j1");
    J->Req[0]->Opsys = 1;
    J->Req[0]->VMUsagePolicy = kvmupNONE;
    krsv_t *R = Rsv("j1", krtJob, KSched.Time + 10, KSched.Time + 600);
    R->J = J;
    R->ReqOS = 4;
    R->VMUsagePolicy = kvmupPMOnly;
    R->Q = W.Q;
    bmset(&R->Flags, krfProvision);
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
    EXPECT_EQ(1, J->Req[0]->Opsys) << "not started yet";
    Iterate();
    EXPECT_EQ(W.Want ? 4 : 1, J->Req[0]->Opsys);
    EXPECT_EQ(W.Want ? kvmupPMOnly : kvmupNONE, J->Req[0]->VMUsagePolicy);
    // Only the start carries it: later iterations leave the job's requirement alone.
    J->Req[0]->Opsys = 2;
    Iterate();
    EXPECT_EQ(2, J->Req[0]->Opsys);
    R->J = nullptr;
    KRsvFreeTable();
    KJobTablesReset();
  }
  KQOSTableReset();
}

TEST_F(KRsvStatTest, GridSandboxMarksAreRenewedEachIteration)
{
  KUStrCpy(KRM[0].Name, "peer", sizeof(KRM[0].Name));
  KRM[0].Type = krmtKuvo;
  struct Row {
    const char *Name;
    bool AllowGrid;
    const char *Cluster;   // the sandbox's cluster entry; null = none
    kbool_t Want;          // KSched.GridSandboxExists: a sandbox that is not global
    kbool_t WantPeerMark;  // the peer manager's mark
  };
  for (const Row &W : {Row{"a sandbox naming an unknown peer", true, "elsewhere", TRUE, FALSE},
                       Row{"a sandbox naming the known peer is global", true, "peer", FALSE, TRUE},
                       Row{"a sandbox naming no peer is open to every one", true, nullptr, FALSE,
                           TRUE},
                       Row{"no reservation does: a stale mark goes", false, nullptr, FALSE,
                           FALSE}}) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("g1", krtUser, KSched.Time - 10, KSched.Time + 600);
    if (W.AllowGrid)
      bmset(&R->Flags, krfAllowGrid);
    if (W.Cluster != nullptr) {
      ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaCluster, W.Cluster, kcmpEQ, 0, nullptr, FALSE));
    }
    KSched.GridSandboxExists = TRUE;
    KRM[0].GridSandboxExists = TRUE;
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
    EXPECT_EQ(W.Want, KSched.GridSandboxExists);
    EXPECT_EQ(W.WantPeerMark, KRM[0].GridSandboxExists);
    KRsvFreeTable();
  }
  KRM[0] = krm_t{};
}

// -- one walk over a node's events

class KRsvStatWalkTest : public KRsvStatTest {
 protected:
  void TearDown() override
  {
    KRsvUpdateStatsOneWalk(true);
    KRsvUpdateStatsNodeMemo(true);
    KRsvUpdateStatsWatch(true);
    KRsvStatTest::TearDown();
  }
  // Every node's events (reservation, kind, time, tasks, blocked processors) and every
  // reservation's samples, processor-seconds and charges, as text.
  std::string Dump(const std::vector<knode_t *> &Nodes, const std::vector<krsv_t *> &Rsvs)
  {
    std::string Out;
    for (const knode_t *N : Nodes) {
      // Whether the node's change stamp moved since the last dump (its value is a global clock).
      unsigned long &Was = Stamps[N->Name];
      Out += std::string(N->Name) + ((KNodeREStampOf(N) != Was) ? "*" : "");
      Was = KNodeREStampOf(N);
      for (const auto &[Time, E] : N->RE)
        Out += " " + std::string(E->RsvName) + (E->Type == kreStart ? ":S:" : ":E:") +
               std::to_string(Time - KTEST_NOW) + ":" + std::to_string(E->TC) + ":" +
               std::to_string(E->BRes.Procs);
      Out += "\n";
    }
    for (const krsv_t *R : Rsvs)
      Out += std::string(R->Name) + " " + std::to_string(R->IBP) + " " + std::to_string(R->IRP) +
             " " + std::to_string(R->IPE) + " " + std::to_string(R->CBPS) + " " +
             std::to_string(R->CRPS) + " " + std::to_string(bmisset(&R->Flags, krfIsActive)) + "\n";
    Out += std::to_string(U->F.FSUsage[0]) + " " + std::to_string(A->F.FSUsage[0]) + "\n";
    return Out;
  }
  std::map<std::string, unsigned long> Stamps;
  // A seeded run: nodes holding job, user (whole-node and per-task) and meta reservations,
  // started, ahead or ended, and events whose reservation is gone; between iterations
  // reservations come, leave nodes and move, nodes get busier or idler. The dump after each
  // iteration.
  // Roads: the full clean-up, rebuild and sample on every node; the single walk; the single
  // walk with the memo of nodes that need none, looking only at the nodes whose memo may not
  // hold; the same looking at every node.
  enum Road { Full, OneWalk, Memo, MemoEveryNode };
  std::string Run(unsigned Seed, Road Way)
  {
    KRsvUpdateStatsOneWalk(Way != Full);
    KRsvUpdateStatsNodeMemo(Way == Memo || Way == MemoEveryNode);
    KRsvUpdateStatsWatch(Way != MemoEveryNode);
    // Odd seeds: mostly job reservations, so that many nodes hold nothing else.
    const bool JobHeavy = (Seed % 2) == 1;
    Stamps.clear();
    std::mt19937 G(Seed);
    auto Pick = [&G](unsigned N) { return static_cast<int>(G() % N); };
    std::vector<knode_t *> Nodes;
    for (int I = 0; I < 6; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 16);
      N->DRes.Procs = Pick(17);
      Nodes.push_back(N);
    }
    std::vector<krsv_t *> Rsvs;
    std::vector<std::string> GoneNames;
    int Made = 0, Gone = 0;
    auto Make = [&] {
      static const KRsvTypeEnum Types[] = {krtJob, krtJob, krtUser, krtUser, krtMeta};
      const KRsvTypeEnum Type = JobHeavy ? ((Pick(6) == 0) ? krtUser : krtJob) : Types[Pick(5)];
      // Half the starts fall on a later iteration's clock exactly.
      const long Start = KSched.Time + ((Pick(2) == 0) ? Pick(240) - 120 : 30 * (Pick(9) - 4));
      const long End = Start + 30 + Pick(600);
      // Now and then under the name of a reservation that went: its orphans find this one.
      const std::string Name = (!GoneNames.empty() && Pick(3) == 0)
                                   ? GoneNames[Pick(static_cast<unsigned>(GoneNames.size()))]
                                   : "r" + std::to_string(Made++);
      if (KRsvTableFind(Name.c_str(), nullptr) == SUCCESS)
        return;
      krsv_t *R = Rsv(Name.c_str(), Type, Start, End,
                      (Pick(3) == 0) ? -1 : 1 + Pick(8));
      R->U = U;
      R->A = A;
      R->LastStatUpdateTime = KSched.Time;
      for (knode_t *N : Nodes) {
        if (Pick(3) == 0) {
          KRsvAdjustNode(R, N, 1 + Pick(2), 0, TRUE);
          // Mostly listed; an unlisted node keeps the events when the reservation goes.
          if (Pick(4) != 0)
            KNLAdd(&R->NL, N, 1);
        }
      }
      Rsvs.push_back(R);
    };
    auto Orphan = [&] {
      // Uncached events of a name no reservation has: the clean-up drops them.
      knode_t *N = Nodes[Pick(6)];
      const std::string Name = "gone" + std::to_string(Gone++);
      for (short T : {static_cast<short>(kreStart), static_cast<short>(kreEnd)}) {
        kre_t E;
        E.Type = T;
        E.Time = KSched.Time + ((T == kreStart) ? -30 : 300);
        E.TC = 1;
        KUStrCpy(E.RsvName, Name.c_str(), sizeof(E.RsvName));
        KREAddSingleEvent(N, &E);
      }
    };
    for (int I = 0; I < 4; I++)
      Make();
    std::string Out;
    for (int It = 0; It < 10; It++) {
      // Quiet iterations: only the clock moves, and the passes' caches come and go.
      if (Pick(2) == 0) {
        for (knode_t *N : Nodes)
          (Pick(2) == 0) ? KNodeClearRsvCache(N) : KNodeCacheRsv(N);
        KSched.Time += 30;
        KSched.Iteration++;
        EXPECT_EQ(SUCCESS, KRsvUpdateStats());
        Out += "-- quiet " + std::to_string(It) + "\n" + Dump(Nodes, Rsvs);
      }
      for (int C = Pick(3); C > 0; C--)
        Make();
      if (!Rsvs.empty() && Pick(3) == 0) {
        // A reservation changes kind (in place, its events stay).
        krsv_t *R = Rsvs[Pick(static_cast<unsigned>(Rsvs.size()))];
        R->Type = (R->Type == krtJob) ? krtUser : krtJob;
      }
      if (!Rsvs.empty() && Pick(4) == 0) {
        // A reservation goes; events it left on nodes outside its list become orphans.
        const size_t I = static_cast<size_t>(Pick(static_cast<unsigned>(Rsvs.size())));
        krsv_t *R = Rsvs[I];
        Rsvs.erase(Rsvs.begin() + static_cast<long>(I));
        GoneNames.push_back(R->Name);
        KRsvDestroy(&R, TRUE);
      }
      for (knode_t *N : Nodes)
        if (Pick(4) == 0)
          (Pick(2) == 0) ? KNodeClearRsvCache(N) : KNodeCacheRsv(N);
      if (Pick(2) == 0)
        Orphan();
      if (!Rsvs.empty() && Pick(2) == 0) {
        krsv_t *R = Rsvs[Pick(static_cast<unsigned>(Rsvs.size()))];
        knode_t *N = Nodes[Pick(6)];
        KRERelease(N, R);
      }
      if (!Rsvs.empty() && Pick(2) == 0)
        Rsvs[Pick(static_cast<unsigned>(Rsvs.size()))]->EndTime += 60;
      Nodes[Pick(6)]->DRes.Procs = Pick(17);
      KSched.Time += 30;
      KSched.Iteration++;
      EXPECT_EQ(SUCCESS, KRsvUpdateStats());
      Out += "-- iteration " + std::to_string(It) + "\n" + Dump(Nodes, Rsvs);
    }
    return Out;
  }
};

TEST_F(KRsvStatWalkTest, OneWalkEndsAsTheFullCleanUpRebuildAndSample)
{
  const unsigned long SkipsBefore = KRsvUpdateStatsNodeSkips();
  for (unsigned Seed = 1; Seed <= 40; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::string Out[3];
    for (Road Way : {Full, OneWalk, Memo}) {
      Out[Way] = Run(Seed, Way);
      KRsvStatTest::TearDown();
      KRsvStatTest::SetUp();
    }
    ASSERT_EQ(Out[Full], Out[OneWalk]);
    ASSERT_EQ(Out[Full], Out[Memo]);
    // The runs meet every case: rebuilt user reservations, meta ones, orphans.
    EXPECT_NE(std::string::npos, Out[Full].find(":S:"));
  }
  EXPECT_GT(KRsvUpdateStatsNodeSkips(), SkipsBefore) << "the memo road left walks out";
  KRsvUpdateStatsNodeMemo(true);
}

// Looking only at the nodes whose memo may not hold ends as looking at every node, over the
// seeded runs (reservations come, go, change kind and move; orphans; nodes idler and
// busier), and leaves nodes out.
TEST_F(KRsvStatWalkTest, WatchedNodesEndAsEveryNodeLookedAt)
{
  const unsigned long LooksBefore = KRsvUpdateStatsWatchLooks();
  for (unsigned Seed = 1; Seed <= 60; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::string Out[4];
    for (Road Way : {Full, Memo, MemoEveryNode}) {
      Out[Way] = Run(Seed, Way);
      KRsvStatTest::TearDown();
      KRsvStatTest::SetUp();
    }
    ASSERT_EQ(Out[Full], Out[MemoEveryNode]);
    ASSERT_EQ(Out[Full], Out[Memo]);
  }
  // 60 runs of up to 20 passes over 6 nodes; the first pass of each looks at every node.
  const unsigned long Looks = KRsvUpdateStatsWatchLooks() - LooksBefore;
  EXPECT_GT(Looks, 0u);
  EXPECT_LT(Looks, 60u * 19 * 6) << "the watch left nodes out";
}

// The figures the watched passes leave go through the checkpoint: each reservation's
// processor-seconds, written by the real writer, cleared, and loaded back by the real loader,
// read as before. (The last sample itself is not saved: the first pass after a restart takes
// it again.)
TEST_F(KRsvStatWalkTest, WatchedFiguresSurviveTheCheckpoint)
{
  auto Figures = [](const krsv_t *R) {
    return std::string(R->Name) + " " + std::to_string(R->CBPS) + " " +
           std::to_string(R->CRPS) + " " + std::to_string(R->TBPS) + " " +
           std::to_string(R->TRPS);
  };
  int Counted = 0;
  for (unsigned Seed = 1; Seed <= 12; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    Run(Seed, Memo);
    std::vector<krsv_t *> All;
    for (const auto &[Key, R] : KRsvHT)
      if (KRsvIsValid(R) == TRUE)
        All.push_back(R);
    for (krsv_t *R : All) {
      std::string Payload;
      ASSERT_EQ(SUCCESS, KRsvToCPString(R, Payload)) << R->Name;
      const std::string Want = Figures(R);
      Counted += (R->CRPS != 0) ? 1 : 0;
      R->CBPS = R->CRPS = R->TBPS = R->TRPS = 0;
      const std::string Line = std::string("RESERVATION ") + R->Name + " " +
                               std::to_string(KSched.Time) + " " + Payload;
      ASSERT_EQ(SUCCESS, KRsvLoadCP(Line.c_str())) << Line;
      krsv_t *Back = nullptr;
      ASSERT_EQ(SUCCESS, KRsvTableFind(R->Name, &Back));
      EXPECT_EQ(R, Back) << "updated in place";
      EXPECT_EQ(Want, Figures(Back));
    }
    KRsvStatTest::TearDown();
    KRsvStatTest::SetUp();
  }
  EXPECT_GT(Counted, 0) << "the runs leave processor-seconds to save";
}

// Many job reservations whose events stay on their nodes when they are destroyed (their node
// lists do not name those nodes): only the watch's record of which nodes hold which
// reservation brings those nodes back to a pass, which then drops the orphaned events. Over
// rows that destroy and make reservations by the hundred (so that the record's index of
// reservations grows, and loses entries from the middle of its runs), the watched passes
// leave the same events and figures as passes that look at every node.
// The first line where two dumps differ, in both.
static std::string FirstDifference(const std::string &A, const std::string &B)
{
  std::istringstream X(A), Y(B);
  std::string LA, LB;
  while (true) {
    const bool MA = static_cast<bool>(std::getline(X, LA)), MB = static_cast<bool>(std::getline(Y, LB));
    if (!MA && !MB)
      return "";
    if (!MA || !MB || LA != LB)
      return "[" + (MA ? LA : std::string("(end)")) + "] against [" + (MB ? LB : std::string("(end)")) + "]";
  }
}

TEST_F(KRsvStatWalkTest, WatchFindsTheNodesOfManyGoneReservations)
{
  auto Trace = [this](Road Way) {
    KRsvUpdateStatsOneWalk(true);
    KRsvUpdateStatsNodeMemo(true);
    KRsvUpdateStatsWatch(Way != MemoEveryNode);
    Stamps.clear();
    std::mt19937 G(11);
    auto Pick = [&G](size_t N) { return static_cast<size_t>(G() % N); };
    std::vector<knode_t *> Nodes;
    // More nodes than reservations: a node missed by a pass seldom holds another one that
    // brings it back.
    EXPECT_EQ(SUCCESS, KNodeTableAllocate(700));
    KNodeREStampReset(); // both runs' dumps start from the same stamps
    for (int I = 0; I < 600; I++)
      Nodes.push_back(Node(("n" + std::to_string(I)).c_str(), 16));
    std::vector<krsv_t *> Rsvs;
    int Made = 0;
    auto Make = [&](int Count) {
      for (int I = 0; I < Count; I++) {
        krsv_t *R = Rsv(("job." + std::to_string(Made++)).c_str(), krtJob, KSched.Time - 30,
                        KSched.Time + 3600, 1);
        EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, Nodes[Pick(Nodes.size())], 1, 0, TRUE));
        Rsvs.push_back(R);
      }
    };
    auto Destroy = [&](int Count) {
      for (int I = 0; I < Count && !Rsvs.empty(); I++) {
        const size_t At = Pick(Rsvs.size());
        krsv_t *R = Rsvs[At];
        Rsvs.erase(Rsvs.begin() + static_cast<std::ptrdiff_t>(At));
        R->NL = knl_t{}; // the destroy then does not find its events on the nodes
        KRsvDestroy(&R, TRUE);
      }
    };
    struct Row {
      const char *Name;
      std::function<void()> Change;
    };
    const Row Rows[] = {
        {"made", [&] { Make(300); }},
        {"nothing", [] {}},
        {"a hundred destroyed", [&] { Destroy(100); }},
        {"nothing", [] {}},
        {"a hundred made", [&] { Make(100); }},
        {"nothing", [] {}},
        {"most destroyed", [&] { Destroy(250); }},
        {"nothing", [] {}},
        {"the rest destroyed, some made", [&] {
           Destroy(100);
           Make(20);
         }},
        {"nothing", [] {}},
    };
    std::vector<std::string> Out;
    for (const Row &W : Rows) {
      W.Change();
      KSched.Time += 30;
      KSched.Iteration++;
      EXPECT_EQ(SUCCESS, KRsvUpdateStats());
      Out.push_back(std::string(W.Name) + "\n" + Dump(Nodes, Rsvs));
    }
    return Out;
  };
  const unsigned long LooksBefore = KRsvUpdateStatsWatchLooks();
  const std::vector<std::string> Watched = Trace(Memo);
  const unsigned long Looks = KRsvUpdateStatsWatchLooks() - LooksBefore;
  KRsvStatTest::TearDown();
  KRsvStatTest::SetUp();
  const std::vector<std::string> Every = Trace(MemoEveryNode);
  ASSERT_EQ(Every.size(), Watched.size());
  for (size_t I = 0; I < Every.size(); I++)
    EXPECT_TRUE(Every[I] == Watched[I]) << FirstDifference(Every[I], Watched[I]);
  EXPECT_LT(Looks, 9u * 600) << "the watch left nodes out";
  // The destroys leave the nodes alone: the passes drop the orphaned events (a node's change
  // stamp moved reads as a star).
  EXPECT_NE(std::string::npos, Every[2].find('*'));
}

// What a pass looks at: after the first, only the nodes a change may touch. Nodes holding job
// reservations alone are left out while nothing changes; a node holding a started user
// reservation is sampled every pass; a reservation that goes, or that becomes another kind,
// brings its nodes back; a node whose events change is looked at once.
TEST_F(KRsvStatWalkTest, WatchLooksOnlyWhereAChangeMayReach)
{
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 8; I++)
    Nodes.push_back(Node(("w" + std::to_string(I)).c_str(), 16));
  std::vector<krsv_t *> Jobs;
  for (int I = 0; I < 4; I++) { // w0..w3 hold one job reservation each; w4 holds two
    krsv_t *R = Rsv(("j" + std::to_string(I)).c_str(), krtJob, KSched.Time - 60,
                    KSched.Time + 36000, 1);
    R->LastStatUpdateTime = KSched.Time;
    EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, Nodes[I], 1, 0, TRUE));
    KNLAdd(&R->NL, Nodes[I], 1);
    if (I < 2) {
      EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, Nodes[4], 1, 0, TRUE));
      KNLAdd(&R->NL, Nodes[4], 1);
    }
    Jobs.push_back(R);
  }
  krsv_t *User = Held(Nodes[5], 2); // w5: a started user reservation; w6, w7 hold nothing
  auto Looks = [] {
    const unsigned long Before = KRsvUpdateStatsWatchLooks();
    Iterate();
    return KRsvUpdateStatsWatchLooks() - Before;
  };
  Iterate(); // the first pass looks at every node and starts the watch
  EXPECT_EQ(1u, Looks()) << "the loud node alone";
  EXPECT_EQ(1u, Looks());
  Jobs[0]->Type = krtUser; // w0 and w4 now hold a user reservation's start
  EXPECT_EQ(3u, Looks());
  EXPECT_EQ(3u, Looks()) << "they stay loud while it is one";
  Jobs[0]->Type = krtJob;
  EXPECT_EQ(3u, Looks()) << "once more, when they find it a job reservation again";
  EXPECT_EQ(1u, Looks());
  KRsvDestroy(&Jobs[3], TRUE); // its events leave w3
  EXPECT_EQ(2u, Looks());
  EXPECT_EQ(1u, Looks());
  KRERelease(Nodes[2], Jobs[2]); // w2's events change
  EXPECT_EQ(2u, Looks());
  EXPECT_EQ(1u, Looks());
  EXPECT_GT(User->IRP, 0) << "the loud node was sampled";
}

// A node's memo outlives other reservations leaving the table; one of its own that goes and
// leaves its events behind ends it, and the walk drops those events as the full road does.
TEST_F(KRsvStatWalkTest, MemoOutlivesOtherReservationsLeaving)
{
  knode_t *Keep = Node("keep", 16), *Other = Node("other", 16), *Left = Node("left", 16);
  const auto JobRsv = [&](const char *Name, knode_t *N, bool Listed) {
    krsv_t *R = Rsv(Name, krtJob, KSched.Time - 60, KSched.Time + 3600, 1);
    R->LastStatUpdateTime = KSched.Time;
    EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, N, 1, 0, TRUE));
    if (Listed)
      KNLAdd(&R->NL, N, 1); // an unlisted node keeps the events when the reservation goes
    return R;
  };
  for (Road Way : {Full, Memo}) {
    SCOPED_TRACE((Way == Memo) ? "memo" : "full");
    KRsvUpdateStatsOneWalk(true);
    KRsvUpdateStatsNodeMemo(Way == Memo);
    KRsvUpdateStatsWatch(false); // every node is looked at: the counts are the memo's own
    JobRsv("a", Keep, true);
    krsv_t *B = JobRsv("b", Other, true);
    krsv_t *C = JobRsv("c", Left, false);
    const int Per = (Way == Memo) ? 1 : 0;
    Iterate(); // the walks fill the memos
    unsigned long Skips = KRsvUpdateStatsNodeSkips();
    Iterate();
    EXPECT_EQ(Skips + 3 * Per, KRsvUpdateStatsNodeSkips()) << "nothing changed";
    Skips = KRsvUpdateStatsNodeSkips();
    ASSERT_EQ(SUCCESS, KRsvDestroy(&B, TRUE));
    EXPECT_TRUE(Other->RE.empty());
    Iterate();
    EXPECT_EQ(Skips + 2 * Per, KRsvUpdateStatsNodeSkips()) << "b held neither keep nor left";
    Skips = KRsvUpdateStatsNodeSkips();
    ASSERT_EQ(SUCCESS, KRsvDestroy(&C, TRUE));
    ASSERT_EQ(2u, Left->RE.size()) << "c's events stay on the node it did not list";
    Iterate();
    EXPECT_EQ(Skips + 1 * Per, KRsvUpdateStatsNodeSkips()) << "left is walked again";
    EXPECT_TRUE(Left->RE.empty()) << "the events of a reservation gone are dropped";
    EXPECT_EQ(2u, Keep->RE.size());
    // A new reservation under c's name finds no memo that still reads the old one.
    JobRsv("c", Left, false);
    Iterate();
    EXPECT_EQ(2u, Left->RE.size());
    KRsvStatTest::TearDown();
    KRsvStatTest::SetUp();
    Keep = Node("keep", 16);
    Other = Node("other", 16);
    Left = Node("left", 16);
  }
}

// A node without events is passed over while its events stay unchanged; once a reservation
// comes onto it, or onto a node made later in its table slot, it is sampled as on every road.
TEST_F(KRsvStatWalkTest, NodeWithoutEventsIsSampledOnceItGetsSome)
{
  struct Seen {
    int IRP = 0;
    long CRPS = 0;
    double FSUsage = 0.0;
  };
  const auto Sample = [&](Road Way, bool Replace) {
    KRsvUpdateStatsOneWalk(Way != Full);
    KRsvUpdateStatsNodeMemo(Way == Memo);
    knode_t *N = Node("n0", 16);
    Iterate(); // no events: the memo road notes the node as empty
    Iterate(); // and passes it over
    if (Replace) {
      // The slot's node goes and another takes its place (and perhaps its address).
      const int Slot = N->Index;
      KRsvStatTest::TearDown();
      KRsvStatTest::SetUp();
      N = Node("n1", 16);
      EXPECT_EQ(Slot, N->Index);
      Iterate();
    }
    krsv_t *R = Held(N, -1);
    U->F.FSUsage[0] = 0.0;
    Iterate(); // the first sample of the new events
    Iterate();
    Seen Out{R->IRP, R->CRPS, U->F.FSUsage[0]};
    KRsvStatTest::TearDown();
    KRsvStatTest::SetUp();
    return Out;
  };
  for (bool Replace : {false, true}) {
    SCOPED_TRACE(Replace ? "node replaced" : "same node");
    const Seen Want = Sample(Full, Replace);
    EXPECT_EQ(16, Want.IRP);
    EXPECT_DOUBLE_EQ(16 * 30.0, Want.FSUsage);
    for (Road Way : {OneWalk, Memo}) {
      SCOPED_TRACE((Way == Memo) ? "memo" : "one walk");
      const Seen Got = Sample(Way, Replace);
      EXPECT_EQ(Want.IRP, Got.IRP);
      EXPECT_EQ(Want.CRPS, Got.CRPS);
      EXPECT_DOUBLE_EQ(Want.FSUsage, Got.FSUsage);
    }
  }
}

// -- job reservations go to the cache only when something of theirs changed

class KRsvStatTransTest : public KRsvStatTest {
 protected:
  void SetUp() override
  {
    KRsvStatTest::SetUp();
    KRsvUpdateStatsReset();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
  }
  void TearDown() override
  {
    Queued();
    KOTransitionReset();
    KRsvUpdateStatsReset();
    KRsvStatTest::TearDown();
  }
  // Names of the reservation records queued for the cache since the last call, sorted.
  static std::string Queued()
  {
    std::vector<std::string> Names;
    KXMLOTypeEnum T = kxoNONE;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &T, &O) == SUCCESS) {
      if (T == kxoRsv)
        Names.push_back(static_cast<ktransrsv_t *>(O)->Name);
      KOTransitionFree(T, O);
    }
    std::sort(Names.begin(), Names.end());
    std::string S;
    for (const std::string &N : Names)
      S += (S.empty() ? "" : " ") + N;
    return S;
  }
};

TEST_F(KRsvStatTransTest, JobReservationsGoAgainOnlyWhenChanged)
{
  knode_t *N = Node("n1", 8);
  krsv_t *J1 = Rsv("job.1", krtJob, KSched.Time, KSched.Time + 3600, 1);
  krsv_t *J2 = Rsv("job.2", krtJob, KSched.Time, KSched.Time + 3600, 1);
  krsv_t *U1 = Rsv("user.1", krtUser, KSched.Time, KSched.Time + 3600, 1);
  KNLAdd(&J1->NL, N, 1);
  for (krsv_t *R : {J1, J2, U1})
    R->CIteration = KSched.Iteration;
  Iterate();
  EXPECT_EQ("job.1 job.2 user.1", Queued()); // first pass: every one
  Iterate();
  EXPECT_EQ("user.1", Queued()); // nothing of the job reservations changed
  Iterate();
  EXPECT_EQ("user.1", Queued());

  struct Row {
    const char *Name;
    std::function<void()> Change;
    const char *Want;
  };
  const Row Rows[] = {
      {"end time moved", [&] { J1->EndTime += 60; }, "job.1 user.1"},
      {"flag set", [&] { bmset(&J2->Flags, krfIsClosed); }, "job.2 user.1"},
      {"node added", [&] { KNLAdd(&J2->NL, N, 2); }, "job.2 user.1"},
      {"allocated processors", [&] { J1->AllocPC = 3; }, "job.1 user.1"},
      {"comment", [&] { KUStrDup(&J1->Comment, "moved"); }, "job.1 user.1"},
      {"comment longer than a word", [&] { KUStrDup(&J1->Comment, "moved far away"); }, "job.1 user.1"},
      {"one byte of the comment's last part", [&] { J1->Comment[12] = 'Y'; }, "job.1 user.1"},
      {"the comment's first byte", [&] { J1->Comment[0] = 'M'; }, "job.1 user.1"},
      {"comment cut by one byte", [&] { J1->Comment[13] = '\0'; }, "job.1 user.1"},
      {"high byte of the priority", [&] { J1->Priority += 1L << 56; }, "job.1 user.1"},
      {"task count of a listed node", [&] { J2->NL.Array[0].TC += 1; }, "job.2 user.1"},
      {"creation and expiry times set", [&] { J1->CTime = 100, J1->ExpireTime = 200; }, "job.1 user.1"},
      {"creation and expiry times swapped", [&] { std::swap(J1->CTime, J1->ExpireTime); }, "job.1 user.1"},
      {"start and end times swapped", [&] { std::swap(J1->StartTime, J1->EndTime); }, "job.1 user.1"},
      {"start and end times swapped back", [&] { std::swap(J1->StartTime, J1->EndTime); }, "job.1 user.1"},
      {"the same change in two words", [&] { J1->Priority ^= 8, J1->OwnerPreemptQT ^= 8; }, "job.1 user.1"},
      {"both words back", [&] { J1->Priority ^= 8, J1->OwnerPreemptQT ^= 8; }, "job.1 user.1"},
      {"message added",
       [&] { KMBAdd(&J2->MB, "note", nullptr, kmbtNONE, 0, 0, nullptr); }, "job.2 user.1"},
      {"cache epoch moved", [] { KOTransitionEpochBump(); }, "job.1 job.2 user.1"},
      {"made again in the iteration of the pass", [&] { J1->CIteration = KSched.Iteration + 1; },
       "job.1 user.1"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    W.Change();
    Iterate();
    EXPECT_EQ(W.Want, Queued());
  }
  // A record made in the iteration of the pass that exported it may be made again after
  // that pass with the same fingerprint: it goes once more, then no more.
  Iterate();
  EXPECT_EQ("job.1 user.1", Queued());
  Iterate();
  EXPECT_EQ("user.1", Queued());
  J2->CIteration = KSched.Iteration;
  Iterate();
  EXPECT_EQ("job.2 user.1", Queued());
  Iterate();
  EXPECT_EQ("user.1", Queued());
  // After a reset every one goes again.
  KRsvUpdateStatsReset();
  Iterate();
  EXPECT_EQ("job.1 job.2 user.1", Queued());
}

// Many job reservations (more than the pass takes at once, mixed with user reservations)
// with access and credential lists of different lengths: a change of one reservation's lists
// alone sends that one again, also when an entry only moves from one list to the other.
TEST_F(KRsvStatTransTest, JobReservationsGoAgainWhenOnlyTheirAccessListsChanged)
{
  constexpr int Jobs = 21;
  std::vector<krsv_t *> JR;
  for (int I = 0; I < Jobs; I++) {
    krsv_t *R = Rsv(("job." + std::to_string(I)).c_str(), krtJob, KSched.Time, KSched.Time + 3600, 1);
    for (int A = 0; A < I % 3 + 1; A++)
      KACLSet(&R->ACL, kaUser, ("u" + std::to_string(A)).c_str(), kcmpSEQ, knmNeutralAffinity, nullptr, TRUE);
    for (int C = 0; C < I % 8; C++)
      KACLSet(&R->CL, kaGroup, ("g" + std::to_string(C)).c_str(), kcmpSEQ, knmNeutralAffinity, nullptr, TRUE);
    R->CIteration = KSched.Iteration;
    JR.push_back(R);
  }
  for (const char *U : {"user.1", "user.2"})
    Rsv(U, krtUser, KSched.Time, KSched.Time + 3600, 1)->CIteration = KSched.Iteration;
  ASSERT_EQ(3, [&] {
    int N = 0;
    for (const kacl_t *E = JR[5]->ACL; E != nullptr; E = E->Next)
      N++;
    return N;
  }()) << "the lists are as long as asked";
  Iterate();
  Queued();
  Iterate();
  ASSERT_EQ("user.1 user.2", Queued());

  // The last entry of L, taken off it.
  auto TakeLast = [](kacl_t **L) {
    while ((*L)->Next != nullptr)
      L = &(*L)->Next;
    kacl_t *E = *L;
    *L = nullptr;
    return E;
  };
  struct Row {
    const char *Name;
    std::function<void()> Change;
    const char *Want;
  };
  const Row Rows[] = {
      {"credential entry added", [&] {
         KACLSet(&JR[13]->CL, kaAcct, "a1", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
       }, "job.13 user.1 user.2"},
      {"access list's last entry moved to the head of the credential list", [&] {
         kacl_t *E = TakeLast(&JR[5]->ACL); // job.5 keeps one of its three
         E->Next = JR[5]->CL;
         JR[5]->CL = E;
       }, "job.5 user.1 user.2"},
      {"credential list's last entry dropped", [&] {
         kacl_t *E = TakeLast(&JR[19]->CL);
         KACLFree(&E);
       }, "job.19 user.1 user.2"},
      {"two credential entries change places", [&] {
         kacl_t *A = JR[10]->CL, *B = A->Next;
         A->Next = B->Next;
         B->Next = A;
         JR[10]->CL = B;
       }, "job.10 user.1 user.2"},
      {"nothing", [] {}, "user.1 user.2"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    W.Change();
    Iterate();
    EXPECT_EQ(W.Want, Queued());
  }
}

// The record's values are folded in lanes, four words side by side, and the name as whole
// words of its array: a change of any one of them, of two at the same place of two lanes, or
// of the name's bytes sends the reservation again; bytes of the name's array past its end do
// not.
TEST_F(KRsvStatTransTest, JobReservationsGoAgainWhenAnyValueOfTheirRecordChanged)
{
  krsv_t *J1 = Rsv("job.12345", krtJob, KSched.Time, KSched.Time + 3600, 1);
  krsv_t *J2 = Rsv("job.2", krtJob, KSched.Time, KSched.Time + 3600, 1);
  for (krsv_t *R : {J1, J2})
    R->CIteration = KSched.Iteration;
  Iterate();
  EXPECT_EQ("job.12345 job.2", Queued());
  Iterate();
  ASSERT_EQ("", Queued());
  struct Row {
    const char *Name;
    std::function<void()> Change;
    const char *Want;
  };
  const Row Rows[] = {
      {"memory per task", [&] { J1->DRes.Mem += 1; }, "job.12345"},
      {"partition", [&] { J2->PtIndex = (J2->PtIndex == 0) ? -1 : 0; }, "job.2"},
      {"charge", [&] { J1->Charge = TRUE; }, "job.12345"},
      {"jobs at most", [&] { J2->MaxJob = 4; }, "job.2"},
      {"tasks per node", [&] { J1->ReqTPN = 2; }, "job.12345"},
      {"reserved processor-seconds in total", [&] { J2->TRPS += 30; }, "job.2"},
      {"last charge", [&] { J1->LastChargeTime = KSched.Time; }, "job.12345"},
      {"the same bit of two lanes' first words",
       [&] { J1->CTime ^= 1UL << 40, J1->MTime ^= 1UL << 40; }, "job.12345"},
      {"both back", [&] { J1->CTime ^= 1UL << 40, J1->MTime ^= 1UL << 40; }, "job.12345"},
      {"two words of one lane swapped", [&] {
         J2->ExpireTime = J2->CTime + 7;
       }, "job.2"},
      {"and swapped", [&] { std::swap(J2->CTime, J2->ExpireTime); }, "job.2"},
      {"nothing", [] {}, ""},
      {"bytes of the name's array past its end", [&] {
         J1->Name[10] = 'x';
         J2->Name[6] = 'y';
         J2->Name[sizeof(J2->Name) - 1] = 'z';
       }, ""},
      {"the name's last byte", [&] { J1->Name[8] = '6'; }, "job.12346"},
      {"the name's last byte back", [&] { J1->Name[8] = '5'; }, "job.12345"},
      {"the name cut", [&] { J2->Name[4] = '\0'; }, "job."},
      {"the name whole again", [&] { J2->Name[4] = '2'; }, "job.2"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    W.Change();
    Iterate();
    EXPECT_EQ(W.Want, Queued());
  }
}

// -- the pass's short cuts against the plain pass

namespace {
// What starting a system job does besides (the rows set it); the doubles make the job.
std::function<void()> KRsvStatSysStart;
int KRsvStatSysToJob(krsv_t *R, kjob_t *J)
{
  J->Credential.U = R->U;
  return SUCCESS;
}
int KRsvStatSysPostLoad(kjob_t *, int *, krm_t *, char *)
{
  return SUCCESS;
}
int KRsvStatSysJobStart(kjob_t *, char *, int *, const char *)
{
  if (KRsvStatSysStart)
    KRsvStatSysStart();
  return SUCCESS;
}
} // namespace

class KRsvStatShortcutTest : public KRsvStatWalkTest {
 protected:
  void SetUp() override
  {
    KRsvStatWalkTest::SetUp();
    // A table of its first size, so that every run walks its records in the same order.
    ASSERT_TRUE(KRsvHT.empty());
    KRsvHT = RsvTable();
    KRsvUpdateStatsReset();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
    const krsvsysjob_t H{KRsvStatSysToJob, KRsvStatSysPostLoad, KRsvStatSysJobStart};
    KRsvSysJobSetHooks(&H);
    bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  }
  void TearDown() override
  {
    Drain();
    KRsvStatSysStart = nullptr;
    KRsvSysJobSetHooks(nullptr);
    bmunset(&KSched.Flags, kschedfEnableDynamicNodes);
    KOTransitionReset();
    KRsvUpdateStatsReset();
    KRsvUpdateStatsShortcuts(true);
    KRM[0] = krm_t{};
    KRsvStatWalkTest::TearDown();
  }
  // The reservation records queued for the cache since the last call, in queue order, with
  // the fields the rows change; Count: how many.
  static std::string Drain(int *Count = nullptr)
  {
    std::string S;
    KXMLOTypeEnum T = kxoNONE;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &T, &O) == SUCCESS) {
      if (T == kxoRsv) {
        const auto *X = static_cast<const ktransrsv_t *>(O);
        S += X->Name + " " + std::to_string(X->StartTime - KTEST_NOW) + " " +
             std::to_string(X->EndTime - KTEST_NOW) + " " + std::to_string(X->Priority) + " " +
             std::to_string(X->AllocProcCount) + " [" + X->Comment + "] [" + X->Flags + "] [" +
             X->AllocNodeList + "] " + std::to_string(X->ACL.size()) + " [" + X->Messages +
             "] " + X->Type + " " + std::to_string(X->StatCRPS) + "\n";
        if (Count != nullptr)
          (*Count)++;
      }
      KOTransitionFree(T, O);
    }
    return S;
  }
  struct Step {
    std::string Row;
    std::string Seen;
    int Records = 0; // records queued by the step's pass
    int JobRsvs = 0;   // job reservations standing after it
    int OtherRsvs = 0; // and others (each goes to the cache every pass)
  };
  // One seeded run through the rows below, short cuts on or off: after each row's change an
  // iteration, then what the pass sent to the cache, every node's events, every reservation's
  // figures and how many nodes the watch looked at.
  std::vector<Step> Trace(unsigned Seed, bool Shortcuts)
  {
    KRsvUpdateStatsShortcuts(Shortcuts);
    Stamps.clear();
    // A peer manager for the sandboxes' marks.
    KRM[0] = krm_t{};
    KUStrCpy(KRM[0].Name, "peer", sizeof(KRM[0].Name));
    KRM[0].Type = krmtKuvo;
    std::mt19937 G(Seed);
    auto Pick = [&G](size_t N) { return static_cast<size_t>(G() % N); };
    std::vector<knode_t *> Nodes;
    int NodesMade = 0;
    for (; NodesMade < 6; NodesMade++)
      Nodes.push_back(Node(("n" + std::to_string(NodesMade)).c_str(), 16));
    std::vector<krsv_t *> Rsvs;
    std::vector<std::string> GoneNames;
    int Made = 0;
    auto Make = [&](KRsvTypeEnum Type, std::string Name = "") -> krsv_t * {
      if (Name.empty())
        Name = "r" + std::to_string(Made++);
      if (KRsvTableFind(Name.c_str(), nullptr) == SUCCESS)
        return nullptr;
      const long Start = KSched.Time + 30 * (static_cast<long>(Pick(5)) - 3);
      krsv_t *R = Rsv(Name.c_str(), Type, Start, Start + 600 + 30 * static_cast<long>(Pick(20)),
                      1 + static_cast<int>(Pick(4)));
      R->U = U;
      R->A = A;
      R->LastStatUpdateTime = KSched.Time;
      R->CIteration = KSched.Iteration;
      for (knode_t *N : Nodes)
        if (Pick(3) == 0) {
          KRsvAdjustNode(R, N, 1 + static_cast<int>(Pick(2)), 0, TRUE);
          KNLAdd(&R->NL, N, 1);
        }
      Rsvs.push_back(R);
      return R;
    };
    auto Any = [&]() -> krsv_t * { return Rsvs.empty() ? nullptr : Rsvs[Pick(Rsvs.size())]; };
    // Reservations with a system job stay out of the rows' reach.
    std::vector<krsv_t *> Sys;
    auto MakeSys = [&] {
      krsv_t *S = Make(krtUser);
      Rsvs.pop_back();
      Sys.push_back(S);
      S->StartTime = KSched.Time; // starts at the next pass
      bmset(&S->Flags, krfSystemJob);
    };
    auto Destroy = [&](krsv_t *R) {
      Rsvs.erase(std::find(Rsvs.begin(), Rsvs.end(), R));
      GoneNames.push_back(R->Name);
      KRsvDestroy(&R, TRUE);
    };
    int Changes = 0;
    struct Row {
      const char *Name;
      std::function<void()> Change;
    };
    const Row Rows[] = {
        {"job reservations made", [&] { for (int I = 0; I < 6; I++) Make(krtJob); }},
        {"nothing", [] {}},
        {"a user reservation made", [&] { Make(krtUser); }},
        {"nothing", [] {}},
        {"end time moved", [&] { if (krsv_t *R = Any()) R->EndTime += 60; }},
        {"start time moved", [&] { if (krsv_t *R = Any()) R->StartTime -= 30; }},
        {"priority", [&] { if (krsv_t *R = Any()) R->Priority += 3; }},
        {"allocated processors", [&] { if (krsv_t *R = Any()) R->AllocPC += 2; }},
        {"comment", [&] { if (krsv_t *R = Any()) KUStrDup(&R->Comment, ("c" + std::to_string(Changes++)).c_str()); }},
        {"a byte of a comment", [&] {
           for (krsv_t *R : Rsvs)
             if (R->Comment != nullptr) {
               R->Comment[0] = 'C';
               break;
             }
         }},
        {"flag set", [&] { if (krsv_t *R = Any()) bmset(&R->Flags, krfIsClosed); }},
        {"node listed", [&] { if (krsv_t *R = Any()) KNLAdd(&R->NL, Nodes[Pick(Nodes.size())], 2); }},
        {"access entry", [&] {
           if (krsv_t *R = Any())
             KACLSet(&R->ACL, kaUser, ("u" + std::to_string(Changes++)).c_str(), kcmpSEQ,
                     knmNeutralAffinity, nullptr, TRUE);
         }},
        {"message", [&] { if (krsv_t *R = Any()) KMBAdd(&R->MB, "note", nullptr, kmbtNONE, 0, 0, nullptr); }},
        {"kind changed", [&] { if (krsv_t *R = Any()) R->Type = (R->Type == krtJob) ? krtUser : krtJob; }},
        {"made again in this iteration", [&] { if (krsv_t *R = Any()) R->CIteration = KSched.Iteration + 1; }},
        {"cache epoch moved", [] { KOTransitionEpochBump(); }},
        {"events released on a node", [&] { if (krsv_t *R = Any()) KRERelease(Nodes[Pick(Nodes.size())], R); }},
        {"many job reservations made", [&] { for (int I = 0; I < 40; I++) Make(krtJob); }},
        {"nothing", [] {}},
        {"one destroyed", [&] { if (krsv_t *R = Any()) Destroy(R); }},
        {"many destroyed", [&] {
           for (int I = 0; I < 25 && !Rsvs.empty(); I++)
             Destroy(Rsvs[Pick(Rsvs.size())]);
         }},
        {"churn", [&] {
           for (int I = 0; I < 30 && !Rsvs.empty(); I++)
             Destroy(Rsvs[Pick(Rsvs.size())]);
           for (int I = 0; I < 30; I++)
             Make(krtJob);
         }},
        {"churn again", [&] {
           for (int I = 0; I < 30 && !Rsvs.empty(); I++)
             Destroy(Rsvs[Pick(Rsvs.size())]);
           for (int I = 0; I < 30; I++)
             Make(krtJob);
         }},
        {"made under a gone one's name", [&] {
           if (!GoneNames.empty())
             Make(krtJob, GoneNames[Pick(GoneNames.size())]);
         }},
        {"a node's slot taken by another node", [&] {
           const size_t I = Pick(Nodes.size());
           ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Nodes[I], kdnrrDeleted));
           Nodes[I] = Node(("m" + std::to_string(NodesMade++)).c_str(), 16);
           if (krsv_t *R = Any())
             KRsvAdjustNode(R, Nodes[I], 1, 0, TRUE);
         }},
        {"nothing", [] {}},
        {"two nodes retired and brought back in each other's slots", [&] {
           // A retired node keeps its events; brought back, it takes the first free slot.
           const size_t I = Pick(Nodes.size()), J = (I + 1 + Pick(Nodes.size() - 1)) % Nodes.size();
           knode_t *Low = (Nodes[I]->Index < Nodes[J]->Index) ? Nodes[I] : Nodes[J];
           knode_t *High = (Low == Nodes[I]) ? Nodes[J] : Nodes[I];
           const int LowSlot = Low->Index;
           ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Low, kdnrrDeleted));
           ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(High, kdnrrDeleted));
           knode_t *Back = nullptr;
           ASSERT_EQ(SUCCESS, KNodeAdd(High->Name, &Back));
           ASSERT_EQ(High, Back);
           ASSERT_EQ(LowSlot, High->Index);
           ASSERT_EQ(SUCCESS, KNodeAdd(Low->Name, &Back));
           ASSERT_EQ(Low, Back);
         }},
        {"nothing", [] {}},
        {"long user reservations made", [&] {
           for (int I = 0; I < 4; I++)
             if (krsv_t *R = Make(krtUser))
               R->EndTime = KSched.Time + 3000;
         }},
        {"nothing", [] {}},
        {"a system job's start makes a reservation", [&] {
           MakeSys();
           KRsvStatSysStart = [&] {
             Make(krtJob);
             Make(krtUser);
           };
         }},
        {"a system job's start destroys reservations", [&] {
           MakeSys();
           KRsvStatSysStart = [&] {
             for (int I = 0; I < 3 && !Rsvs.empty(); I++)
               Destroy(Rsvs[Pick(Rsvs.size())]);
           };
         }},
        {"nothing", [] {}},
        {"the system jobs' reservations ended", [&] {
           for (krsv_t *R : Sys)
             R->EndTime = KSched.Time;
         }},
        {"nothing", [] {}},
        {"a sandbox naming an unknown peer", [&] {
           if (krsv_t *R = Any()) {
             bmset(&R->Flags, krfAllowGrid);
             KACLSet(&R->ACL, kaCluster, "elsewhere", kcmpEQ, 0, nullptr, FALSE);
           }
         }},
        {"nothing", [] {}},
        {"a sandbox open to every peer", [&] { if (krsv_t *R = Any()) bmset(&R->Flags, krfAllowGrid); }},
        {"nothing", [] {}},
        {"a reservation made to start at once", [&] {
           if (krsv_t *R = Make(krtUser))
             R->StartTime = KSched.Time;
         }},
        {"a started reservation made to end soon", [&] {
           if (krsv_t *R = Make(krtUser)) {
             R->StartTime = KSched.Time - 60;
             R->EndTime = KSched.Time + 40;
           }
         }},
        {"nothing", [] {}},
        {"nothing", [] {}},
        {"sandboxes closed", [&] {
           for (krsv_t *R : Rsvs)
             bmunset(&R->Flags, krfAllowGrid);
         }},
        {"marks forgotten", [] { KRsvUpdateStatsReset(); }},
        {"nothing", [] {}},
    };
    std::vector<Step> Out;
    for (int Round = 0; Round < 2; Round++)
      for (const Row &W : Rows) {
        W.Change();
        const unsigned long Looks = KRsvUpdateStatsWatchLooks();
        KSched.Time += 30;
        KSched.Iteration++;
        EXPECT_EQ(SUCCESS, KRsvUpdateStats());
        KRsvStatSysStart = nullptr;
        Step S;
        S.Row = std::string(W.Name) + " (round " + std::to_string(Round) + ")";
        S.Seen = Drain(&S.Records) + Dump(Nodes, Rsvs) + "looked at " +
                 std::to_string(KRsvUpdateStatsWatchLooks() - Looks) + "\n" + "sandbox " +
                 std::to_string(KSched.GridSandboxExists) + " " +
                 std::to_string(KRM[0].GridSandboxExists) + " active " +
                 std::to_string(KSched.SRsvIsActive) + "\n";
        for (const std::vector<krsv_t *> *L : {&Rsvs, &Sys})
          for (const krsv_t *R : *L) {
            S.Seen += std::string(R->Name) + " " +
                      std::to_string(R->LastStatUpdateTime - KTEST_NOW) + " " +
                      std::to_string(bmisset(&R->Flags, krfIsActive)) + "\n";
            (R->Type == krtJob) ? S.JobRsvs++ : S.OtherRsvs++;
          }
        Out.push_back(S);
      }
    return Out;
  }
};

// Over seeded runs through a table of rows (reservations made, changed in each field the
// record and the sample read, made again, destroyed, also by the pass itself while it walks;
// nodes replaced; marks forgotten), the pass with its short cuts sends the same records in
// the same order and leaves the same events, figures and looks as the plain pass, row by row.
TEST_F(KRsvStatShortcutTest, ShortcutsEndAsThePlainPass)
{
  int Quiet = 0, Spoken = 0;
  for (unsigned Seed = 1; Seed <= 12; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    const std::vector<Step> Plain = Trace(Seed, false);
    TearDown();
    SetUp();
    const std::vector<Step> Fast = Trace(Seed, true);
    TearDown();
    SetUp();
    ASSERT_EQ(Plain.size(), Fast.size());
    for (size_t I = 0; I < Plain.size(); I++) {
      SCOPED_TRACE(Plain[I].Row);
      ASSERT_EQ(Plain[I].Row, Fast[I].Row);
      EXPECT_EQ(Plain[I].Seen, Fast[I].Seen);
      // The rows reach both kinds of pass: some send every job reservation, some none.
      if (Plain[I].JobRsvs > 10 && Plain[I].Records == Plain[I].OtherRsvs)
        Quiet++;
      if (Plain[I].JobRsvs > 10 && Plain[I].Records == Plain[I].JobRsvs + Plain[I].OtherRsvs)
        Spoken++;
    }
  }
  EXPECT_GT(Quiet, 0) << "passes that send no job reservation";
  EXPECT_GT(Spoken, 0) << "passes that send every job reservation";
}
