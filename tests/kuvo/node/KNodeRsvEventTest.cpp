#include "KNodeRsv.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTable.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeREStamp.h"
#include "KRsv.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KTestRsvCache.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/rsv/KRsvTestModel.h"

// Node reservation events over real reservation records: the fixture registers the
// reservation library, so event lookups and access checks are the real ones.
class KNodeRsvEventTest : public KRsvTest {
 protected:
  // Files R's pair of events on N: TC tasks of Procs processors each over [Start, End).
  static void Hold(knode_t *N, krsv_t *R, long Start, long End, int TC, int Procs)
  {
    kcres_t D{};
    D.Procs = Procs;
    ASSERT_EQ(SUCCESS, KREInsert(N, Start, End, R, &D, TC));
  }
  // A job reservation for a new job J (granted every reservation when IgnRsv), over
  // [Start, End) relative to now, with TC tasks of Procs processors on N.
  static krsv_t *JobHold(knode_t *N, const char *Name, long Start, long End, int TC, int Procs,
                         bool IgnRsv)
  {
    kjob_t *J = Job(Name, Procs, TC);
    if (IgnRsv)
      bmset(&J->IFlags, kjifIgnRsv);
    krsv_t *R = Rsv(Name, krtJob, KTEST_NOW + Start, KTEST_NOW + End, Procs);
    R->J = J;
    Hold(N, R, KTEST_NOW + Start, KTEST_NOW + End, TC, Procs);
    return R;
  }
  // A reservation Name of type T held on two new nodes n1 and n2 over the next hour, its four
  // events cached.
  static void CachedOnTwo(const char *Name, KRsvTypeEnum T, knode_t **A, knode_t **B,
                          krsv_t **R)
  {
    *A = Node("n1", 16);
    *B = Node("n2", 16);
    *R = Rsv(Name, T, KTEST_NOW, KTEST_NOW + 3600, 1);
    Hold(*A, *R, KTEST_NOW, KTEST_NOW + 3600, 1, 1);
    Hold(*B, *R, KTEST_NOW, KTEST_NOW + 3600, 1, 1);
    ASSERT_EQ(SUCCESS, KNodeCreateRsvCache());
    ASSERT_EQ(4, (*R)->CacheRefCount);
  }
  // The events of R on N as "S|E:offset:procs" items.
  static std::string Blocks(const knode_t *N, const krsv_t *R)
  {
    std::string Out;
    for (const auto &E : N->RE) {
      if (KREGetRsv(E.second) != R)
        continue;
      if (!Out.empty())
        Out += " ";
      Out += (E.second->Type == kreStart ? "S:" : "E:") + std::to_string(E.first - KTEST_NOW) +
             ":" + std::to_string(E.second->BRes.Procs);
    }
    return Out;
  }
};

TEST_F(KNodeRsvEventTest, BuildRefusesNullAndEmptyNodes)
{
  knode_t *N = Node("e1", 16);
  EXPECT_EQ(FAILURE, KNodeBuildRE(nullptr));
  EXPECT_EQ(FAILURE, KNodeBuildRE(N));
}

TEST_F(KNodeRsvEventTest, BuildLeavesNodesWithoutPartialUserReservationsAlone)
{
  struct Row {
    const char *Name;
    KRsvTypeEnum Type;
    int TC, Procs;
  };
  const Row Rows[] = {
      {"job reservation only", krtJob, 1, 4},
      {"user reservation of a whole node", krtUser, 1, -1},
      {"user reservation of every processor", krtUser, 1, 16},
      {"user reservation whose tasks fill the node", krtUser, 4, 4},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRsvFreeTable(); // before the nodes its reservations name
    KNodeTableReset();
    knode_t *N = Node("e1", 16);
    krsv_t *Res = Rsv("r1", R.Type, KTEST_NOW - 500, KTEST_NOW + 3600, R.Procs);
    Hold(N, Res, KTEST_NOW - 500, KTEST_NOW + 3600, R.TC, R.Procs);
    const std::string Before = Blocks(N, Res);
    EXPECT_EQ(SUCCESS, KNodeBuildRE(N));
    // Not rebuilt: the start in the past stays where it was.
    EXPECT_EQ(Before, Blocks(N, Res));
    EXPECT_EQ("S:-500:" + std::to_string(R.Procs), Before.substr(0, Before.find(' ')));
  }
}

TEST_F(KNodeRsvEventTest, BuildGivesALoneUserReservationOnePairFromNow)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW - 500, KTEST_NOW + 3600, 4);
  Hold(N, U, KTEST_NOW - 500, KTEST_NOW + 3600, 1, 4);
  ASSERT_EQ(SUCCESS, KNodeBuildRE(N));
  EXPECT_EQ("S:0:4 E:3600:4", Blocks(N, U));
  EXPECT_EQ(2u, N->RE.size());
}

TEST_F(KNodeRsvEventTest, BuildSplitsAUserReservationAtTheJobsItAdmits)
{
  struct Row {
    const char *Name;
    bool Access;
    int JobProcs;
    const char *Want;
  };
  const Row Rows[] = {
      {"admitted job uses part", true, 3, "S:0:4 E:600:4 S:600:1 E:1200:1 S:1200:4 E:3600:4"},
      {"admitted job larger than the hold", true, 6,
       "S:0:4 E:600:4 S:600:0 E:1200:0 S:1200:4 E:3600:4"},
      {"refused job takes nothing", false, 3, "S:0:4 E:600:4 S:600:4 E:1200:4 S:1200:4 E:3600:4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRsvFreeTable(); // before the nodes its reservations name
    KNodeTableReset();
    KJobTablesReset();
    knode_t *N = Node("e1", 16);
    krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 4);
    Hold(N, U, KTEST_NOW, KTEST_NOW + 3600, 1, 4);
    krsv_t *JR = JobHold(N, "job.1", 600, 1200, 1, R.JobProcs, R.Access);
    ASSERT_EQ(SUCCESS, KNodeBuildRE(N));
    EXPECT_EQ(R.Want, Blocks(N, U));
    // The job's own events are kept as they were.
    EXPECT_EQ("S:600:" + std::to_string(R.JobProcs) + " E:1200:" + std::to_string(R.JobProcs),
              Blocks(N, JR));
    long Prev = 0;
    for (const auto &E : N->RE) {
      EXPECT_LE(Prev, E.first);
      Prev = E.first;
    }
  }
}

// Job reservations that overlap each other and span several segments: a long one open over
// the whole middle, one inside it, one after that has ended. Each segment takes exactly the
// jobs still open in it.
TEST_F(KNodeRsvEventTest, BuildCountsEveryOpenJobInEachSegment)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 4);
  Hold(N, U, KTEST_NOW, KTEST_NOW + 3600, 1, 4);
  JobHold(N, "job.long", 300, 2400, 1, 1, true);
  JobHold(N, "job.inner", 600, 900, 1, 1, true);
  JobHold(N, "job.later", 1200, 1500, 1, 2, true);
  ASSERT_EQ(SUCCESS, KNodeBuildRE(N));
  EXPECT_EQ("S:0:4 E:300:4 S:300:3 E:600:3 S:600:2 E:900:2 S:900:3 E:1200:3 S:1200:1 "
            "E:1500:1 S:1500:3 E:2400:3 S:2400:4 E:3600:4",
            Blocks(N, U));
}

TEST_F(KNodeRsvEventTest, BuildDropsEventsOfVanishedReservations)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 4);
  Hold(N, U, KTEST_NOW, KTEST_NOW + 3600, 1, 4);
  kre_t *Orphan = new kre_t;
  Orphan->Time = KTEST_NOW + 10;
  Orphan->Type = kreStart;
  KUStrCpy(Orphan->RsvName, "gone.1", sizeof(Orphan->RsvName));
  N->RE.emplace(Orphan->Time, Orphan);
  ASSERT_EQ(SUCCESS, KNodeBuildRE(N));
  EXPECT_EQ(2u, N->RE.size());
  EXPECT_EQ("S:0:4 E:3600:4", Blocks(N, U));
}

TEST_F(KNodeRsvEventTest, BuildKeepsAListTooLongForTheRebuild)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW, KTEST_NOW + 100000, 4);
  // KREInsert replaces R's pair on a normal iteration; the others are filed one by one.
  Hold(N, U, KTEST_NOW, KTEST_NOW + 1, 1, 4);
  for (int I = 1; I < KNODE_RE_REBUILD_MAX / 2; I++) {
    for (short T : {(short)kreStart, (short)kreEnd}) {
      kre_t E{};
      E.Time = KTEST_NOW + 2 * I + (T == kreEnd);
      E.Type = T;
      E.TC = 1;
      E.BRes.Procs = 4;
      KUStrCpy(E.RsvName, U->Name, sizeof(E.RsvName));
      ASSERT_EQ(SUCCESS, KREAddSingleEvent(N, &E));
    }
  }
  ASSERT_EQ((size_t)KNODE_RE_REBUILD_MAX, N->RE.size());
  CaptureLog(3);
  EXPECT_EQ(FAILURE, KNodeBuildRE(N));
  EXPECT_EQ((size_t)KNODE_RE_REBUILD_MAX, N->RE.size());
  EXPECT_EQ(KTEST_NOW, N->RE.begin()->first);
  EXPECT_EQ(TRUE, KSched.MaxRsvPerNodeReached);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_STREQ("maximum rsv events per node exceeded - set 'MAXRSVPERNODE'", KSched.MB->Data);
  EXPECT_EQ(KTEST_NOW + 86400, KSched.MB->ExpireTime);
  EXPECT_NE(std::string::npos,
            LogText().find("node reservation event overflow (N: 0  C: 0  O: 8192) - increase "
                           "MAXRSVPERNODE (MAX=8192)"));
}

TEST_F(KNodeRsvEventTest, BuildKeepsTheListWhenAMergeWouldOverflow)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW, KTEST_NOW + 100000, 4);
  Hold(N, U, KTEST_NOW, KTEST_NOW + 100000, 1, 4);
  // 2100 short job holds inside the user reservation split it into more than 4096 pairs.
  for (int I = 0; I < 2100; I++) {
    const std::string Name = "job." + std::to_string(I);
    JobHold(N, Name.c_str(), 10 + 40 * I, 30 + 40 * I, 1, 1, true);
  }
  const size_t Before = N->RE.size();
  EXPECT_EQ(FAILURE, KNodeBuildRE(N));
  EXPECT_EQ(Before, N->RE.size());
  EXPECT_EQ("S:0:4 E:100000:4", Blocks(N, U));
  EXPECT_EQ(TRUE, KSched.MaxRsvPerNodeReached);
}

TEST_F(KNodeRsvEventTest, GetRsvFindsTheFirstReservationInTime)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW + 100, KTEST_NOW + 200, 4);
  Hold(N, U, KTEST_NOW + 100, KTEST_NOW + 200, 1, 4);
  krsv_t *JR = JobHold(N, "job.1", 300, 400, 1, 1, false);
  struct Row {
    const char *Name;
    kbool_t JobOnly;
    long MaxETime;
    int WantRC;
    krsv_t *Want;
  };
  const Row Rows[] = {
      {"first reservation in time", FALSE, KTEST_NOW + 100, SUCCESS, U},
      {"first starts after the limit", FALSE, KTEST_NOW + 99, FAILURE, nullptr},
      {"jobs only skip the user reservation", TRUE, KTEST_NOW + 300, SUCCESS, JR},
      {"job reservation after the limit", TRUE, KTEST_NOW + 299, FAILURE, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krsv_t *Got = U; // must be cleared
    EXPECT_EQ(R.WantRC, KNodeGetRsv(N, R.JobOnly, R.MaxETime, &Got));
    EXPECT_EQ(R.Want, Got);
  }
  EXPECT_EQ(FAILURE, KNodeGetRsv(N, FALSE, KTEST_NOW + 99, nullptr));
  EXPECT_EQ(SUCCESS, KNodeGetRsv(N, FALSE, KTEST_NOW + 100, nullptr));
  EXPECT_EQ(FAILURE, KNodeGetRsv(nullptr, FALSE, KMAX_TIME, nullptr));
  EXPECT_EQ(FAILURE, KNodeGetRsv(Node("e2", 4), FALSE, KMAX_TIME, nullptr));
}

TEST_F(KNodeRsvEventTest, RsvFindMatchesNameOrGroupAndHonoursActiveOnly)
{
  knode_t *N = Node("e1", 16);
  krsv_t *Future = Rsv("grp.1", krtUser, KTEST_NOW + 100, KTEST_NOW + 200, 4);
  Hold(N, Future, KTEST_NOW + 100, KTEST_NOW + 200, 1, 4);
  krsv_t *Started = Rsv("grp.2", krtUser, KTEST_NOW - 100, KTEST_NOW + 900, 4);
  Hold(N, Started, KTEST_NOW + 150, KTEST_NOW + 900, 1, 4);
  for (krsv_t *R : {Future, Started})
    KUStrDup(&R->RsvGroup, "grp");
  krsv_t *JR = JobHold(N, "job.1", 300, 400, 1, 1, false);

  struct Row {
    const char *Name, *RID;
    kbool_t ActiveOnly;
    bool AskRsv;
    int WantRC;
    krsv_t *WantR;
    kjob_t *WantJ;
  };
  const Row Rows[] = {
      {"by name", "grp.1", FALSE, true, SUCCESS, Future, nullptr},
      {"by group, first in time", "grp", FALSE, true, SUCCESS, Future, nullptr},
      {"active only skips the future one", "grp", TRUE, true, SUCCESS, Started, nullptr},
      {"future one by name with active only", "grp.1", TRUE, true, FAILURE, nullptr, nullptr},
      {"only the job asked: a reservation with a job", "job.1", FALSE, false, SUCCESS, nullptr,
       JR->J},
      {"only the job asked: none without a job", "grp.2", FALSE, false, FAILURE, nullptr,
       nullptr},
      {"unknown", "nope", FALSE, true, FAILURE, nullptr, nullptr},
      {"empty", "", FALSE, true, FAILURE, nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krsv_t *GotR = JR;
    kjob_t *GotJ = JR->J;
    EXPECT_EQ(R.WantRC, KNodeRsvFind(N, R.RID, R.ActiveOnly, R.AskRsv ? &GotR : nullptr, &GotJ));
    if (R.AskRsv) {
      EXPECT_EQ(R.WantR, GotR);
    }
    EXPECT_EQ(R.WantJ, GotJ);
  }
  EXPECT_EQ(FAILURE, KNodeRsvFind(nullptr, "grp", FALSE, nullptr));
}

TEST_F(KNodeRsvEventTest, RangeIsExclusiveWhenAReservationBlocksTheWindow)
{
  struct Row {
    const char *Name;
    bool Standing, WithJob, JobAdmitted;
    long RStart, REnd, WStart, WDur;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"ordinary reservation in the window", false, false, false, 100, 200, 50, 100, TRUE},
      {"standing reservation does not block", true, false, false, 100, 200, 50, 100, FALSE},
      {"reservation after the window", false, false, false, 300, 400, 50, 100, FALSE},
      {"reservation over before the window", false, false, false, 0, 40, 50, 100, FALSE},
      {"reservation through the whole window", false, false, false, 0, 400, 50, 100, TRUE},
      {"job refused", true, true, false, 100, 200, 50, 100, TRUE},
      {"job admitted", false, true, true, 100, 200, 50, 100, FALSE},
      {"no start time", false, false, false, 100, 200, -KTEST_NOW, KTEST_NOW + 100, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRsvFreeTable(); // before the nodes its reservations name
    KNodeTableReset();
    KJobTablesReset();
    knode_t *N = Node("e1", 16);
    krsv_t *Res = Rsv("r.1", krtUser, KTEST_NOW + R.RStart, KTEST_NOW + R.REnd, 4);
    if (R.Standing)
      bmset(&Res->Flags, krfStanding);
    Hold(N, Res, KTEST_NOW + R.RStart, KTEST_NOW + R.REnd, 1, 4);
    kjob_t *J = nullptr;
    if (R.WithJob) {
      J = Job("job.1");
      if (R.JobAdmitted)
        bmset(&J->IFlags, kjifIgnRsv);
    }
    EXPECT_EQ(R.Want, KNodeRangeIsExclusive(N, J, KTEST_NOW + R.WStart, R.WDur));
  }
  EXPECT_EQ(FALSE, KNodeRangeIsExclusive(nullptr, nullptr, KTEST_NOW, 100));
}

// A node that holds a reservation at a time may not be reprovisioned for that time: the
// static match asks whether any hold on the node overlaps [start, start + 1).
TEST_F(KNodeRsvEventTest, RsvOverlapFindsEveryHoldThatMeetsTheWindow)
{
  struct Row {
    const char *Name;
    std::vector<std::pair<long, long>> Holds; // relative to now; one reservation each
    long WStart, WEnd;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"no reservation", {}, 0, 1, FALSE},
      {"hold covers the instant", {{0, 100}}, 50, 51, TRUE},
      {"hold starts at the window's end", {{100, 200}}, 50, 100, FALSE},
      {"hold ended at the window's start", {{0, 50}}, 50, 60, FALSE},
      {"hold starts inside the window", {{80, 200}}, 50, 100, TRUE},
      {"second of two holds meets it", {{0, 10}, {300, 400}}, 350, 351, TRUE},
      {"between two holds", {{0, 10}, {300, 400}}, 100, 101, FALSE},
      {"empty window", {{0, 100}}, 50, 50, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRsvFreeTable();
    KNodeTableReset();
    knode_t *N = Node("e1", 16);
    int I = 0;
    for (const auto &[S, E] : R.Holds) {
      const std::string Name = "r." + std::to_string(++I);
      krsv_t *Res = Rsv(Name.c_str(), krtUser, KTEST_NOW + S, KTEST_NOW + E, 4);
      Hold(N, Res, KTEST_NOW + S, KTEST_NOW + E, 1, 4);
    }
    EXPECT_EQ(R.Want, KNodeHasRsvOverlap(N, KTEST_NOW + R.WStart, KTEST_NOW + R.WEnd));
  }
  EXPECT_EQ(FALSE, KNodeHasRsvOverlap(nullptr, KTEST_NOW, KTEST_NOW + 1));
}

TEST_F(KNodeRsvEventTest, CachesCountEveryEventAndClearAllGivesThemBack)
{
  knode_t *A = Node("e1", 16), *B = Node("e2", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 4);
  Hold(A, U, KTEST_NOW, KTEST_NOW + 3600, 1, 4);
  Hold(B, U, KTEST_NOW, KTEST_NOW + 3600, 1, 4);
  KNodeClearAllRsvCache();
  ASSERT_EQ(0, U->CacheRefCount);
  for (knode_t *N : {A, B})
    for (const auto &E : N->RE)
      ASSERT_EQ(FALSE, E.second->HasCachedRsv);

  EXPECT_EQ(SUCCESS, KNodeCreateRsvCache());
  EXPECT_EQ(4, U->CacheRefCount);
  for (knode_t *N : {A, B})
    for (const auto &E : N->RE)
      EXPECT_EQ(U, E.second->CachedRsv);
  EXPECT_EQ(SUCCESS, KNodeClearRsvCache(A));
  EXPECT_EQ(2, U->CacheRefCount);
  EXPECT_EQ(SUCCESS, KNodeCacheRsv(A));
  EXPECT_EQ(4, U->CacheRefCount);
  EXPECT_EQ(SUCCESS, KNodeClearAllRsvCache());
  EXPECT_EQ(0, U->CacheRefCount);
  EXPECT_EQ(SUCCESS, KNodeCacheRsv(nullptr));
  EXPECT_EQ(SUCCESS, KNodeClearRsvCache(nullptr));
}

// The walk looks a name up once and caches its other events from that one: every event must
// still end up with exactly what its own look-up finds, with counts to match, also when many
// names share the walk's slots, a name is no longer in the table and an event held a stale
// pointer before the walk.
TEST_F(KNodeRsvEventTest, CreateCacheGivesEveryEventWhatItsOwnLookUpFinds)
{
  constexpr int Nodes = 12, Rsvs = 600;
  std::vector<knode_t *> NL;
  for (int I = 0; I < Nodes; I++)
    NL.push_back(Node(("w" + std::to_string(I)).c_str(), 16));
  std::vector<krsv_t *> RL;
  for (int I = 0; I < Rsvs; I++) {
    const std::string Name = "job." + std::to_string(I);
    krsv_t *R = Rsv(Name.c_str(), krtJob, KTEST_NOW + I, KTEST_NOW + 3600 + I, 1);
    RL.push_back(R);
    // Each reservation holds three neighbouring nodes, so names come back node after node.
    for (int K = 0; K < 3; K++)
      Hold(NL[(I + K) % Nodes], R, KTEST_NOW + I, KTEST_NOW + 3600 + I, 1, 1);
  }
  // An event whose reservation left the table (a name that finds nothing), on two nodes.
  kre_t Orphan{};
  Orphan.Type = kreStart;
  Orphan.Time = KTEST_NOW;
  KUStrCpy(Orphan.RsvName, "gone.1", sizeof(Orphan.RsvName));
  ASSERT_EQ(SUCCESS, KREAddSingleEvent(NL[0], &Orphan));
  ASSERT_EQ(SUCCESS, KREAddSingleEvent(NL[5], &Orphan));
  KNodeClearAllRsvCache();
  for (krsv_t *R : RL)
    ASSERT_EQ(0, R->CacheRefCount);

  // A stale pointer on a later event of job.7: the walk must give it back and replace it.
  kre_t *Stale = nullptr;
  for (const auto &E : NL[9]->RE)
    if (strcmp(E.second->RsvName, "job.7") == 0)
      Stale = E.second;
  ASSERT_NE(nullptr, Stale);
  Stale->CachedRsv = RL[8];
  Stale->HasCachedRsv = TRUE;
  RL[8]->CacheRefCount++;

  ASSERT_EQ(SUCCESS, KNodeCreateRsvCache());
  std::vector<int> Want(Rsvs, 0);
  int Events = 0;
  for (knode_t *N : NL) {
    for (const auto &E : N->RE) {
      SCOPED_TRACE(std::string(N->Name) + " " + E.second->RsvName);
      krsv_t *Found = nullptr;
      KRsvTableFind(E.second->RsvName, &Found);
      if (Found == nullptr) {
        EXPECT_EQ(FALSE, E.second->HasCachedRsv);
        EXPECT_EQ(nullptr, E.second->CachedRsv);
        continue;
      }
      Events++;
      EXPECT_EQ(TRUE, E.second->HasCachedRsv);
      EXPECT_EQ(Found, E.second->CachedRsv);
      Want[std::stoi(E.second->RsvName + 4)]++;
    }
  }
  EXPECT_EQ(Rsvs * 3 * 2, Events);
  for (int I = 0; I < Rsvs; I++)
    EXPECT_EQ(Want[I], RL[I]->CacheRefCount) << RL[I]->Name;
  EXPECT_EQ(6, RL[7]->CacheRefCount);
  EXPECT_EQ(6, RL[8]->CacheRefCount) << "the stale pointer was not given back";

  // A second walk without a clear in between keeps the counts as they are.
  ASSERT_EQ(SUCCESS, KNodeCreateRsvCache());
  for (int I = 0; I < Rsvs; I++)
    EXPECT_EQ(6, RL[I]->CacheRefCount) << RL[I]->Name;
  KNodeClearAllRsvCache();
  for (krsv_t *R : RL)
    EXPECT_EQ(0, R->CacheRefCount);
}

TEST_F(KNodeRsvEventTest, BuildGivesBackTheCachedReferencesOfTheOldEvents)
{
  knode_t *N = Node("e1", 16);
  krsv_t *U = Rsv("user.1", krtUser, KTEST_NOW - 10, KTEST_NOW + 3600, 4);
  Hold(N, U, KTEST_NOW - 10, KTEST_NOW + 3600, 1, 4);
  ASSERT_EQ(2, U->CacheRefCount); // KREInsert caches both events
  ASSERT_EQ(SUCCESS, KNodeBuildRE(N));
  EXPECT_EQ(0, U->CacheRefCount);
}

// The walks copy the events of nodes left unchanged since the last walk from that walk's
// list. Between walks nodes gain and lose reservations, are destroyed and added, and have
// their lists rebuilt; after every walk each event must be cached exactly as its own look-up
// finds (after a create) or not at all (after a clear), with the counts to match, the same
// as when every node is read afresh.
TEST_F(KNodeRsvEventTest, WalksOverUnchangedNodesMatchAFreshReadAfterEveryChange)
{
  for (const bool Reuse : {true, false}) {
    SCOPED_TRACE(Reuse ? "copying unchanged nodes" : "reading every node");
    const std::string P = Reuse ? "a" : "b"; // each round's own names
    KNodeRsvWalkReuse(Reuse);
    constexpr int Nodes = 10, Rsvs = 40;
    std::vector<knode_t *> NL;
    for (int I = 0; I < Nodes; I++)
      NL.push_back(Node((P + "c" + std::to_string(I)).c_str(), 16));
    std::vector<krsv_t *> RL;
    std::vector<std::string> Names; // RL's names, read again after a removal
    for (int I = 0; I < Rsvs; I++) {
      krsv_t *R = Rsv((P + "job." + std::to_string(I)).c_str(), krtJob, KTEST_NOW + I, KTEST_NOW + 3600, 1);
      RL.push_back(R);
      Names.push_back(R->Name);
      Hold(NL[I % Nodes], R, KTEST_NOW + I, KTEST_NOW + 3600, 1, 1);
      Hold(NL[(I + 3) % Nodes], R, KTEST_NOW + I, KTEST_NOW + 3600, 1, 1);
    }
    // Every event cached as its look-up finds (Cached) or none; each count matches.
    auto Check = [&](bool Cached, const char *Step) {
      SCOPED_TRACE(Step);
      std::vector<int> Want(RL.size(), 0);
      ktest::EachNodeEventWithLookup([&](const knode_t *N, const kre_t *E, krsv_t *Found) {
        const bool Has = Cached && Found != nullptr;
        EXPECT_EQ(Has ? TRUE : FALSE, E->HasCachedRsv) << N->Name << " " << E->RsvName;
        EXPECT_EQ(Has ? Found : nullptr, E->CachedRsv) << N->Name << " " << E->RsvName;
        for (size_t I = 0; Has && I < RL.size(); I++)
          Want[I] += (RL[I] == Found);
      });
      for (size_t I = 0; I < RL.size(); I++)
        EXPECT_EQ(Want[I], (RL[I] != nullptr) ? RL[I]->CacheRefCount : 0) << Names[I];
    };
    struct Step {
      const char *Name;
      std::function<void()> Change;
    };
    krsv_t *U = Rsv((P + "user.1").c_str(), krtUser, KTEST_NOW - 10, KTEST_NOW + 7200, 4);
    RL.push_back(U);
    Names.push_back(U->Name);
    const Step Steps[] = {
        {"nothing changed", [] {}},
        {"a reservation gains a node", [&] { Hold(NL[7], RL[2], KTEST_NOW + 2, KTEST_NOW + 3600, 1, 1); }},
        {"a reservation leaves a node", [&] { ASSERT_EQ(SUCCESS, KRERelease(NL[4], RL[4])); }},
        {"another reservation takes a leaving one's place (as many events)", [&] {
           // Made before the others go, so the new events cannot take the old ones' memory.
           const size_t Was = NL[2]->RE.size();
           Hold(NL[2], RL[13], KTEST_NOW + 13, KTEST_NOW + 3600, 1, 1);
           ASSERT_EQ(SUCCESS, KRERelease(NL[2], RL[12]));
           ASSERT_EQ(Was, NL[2]->RE.size());
         }},
        {"a node loses every event", [&] {
           for (krsv_t *R : {RL[1], RL[11], RL[21], RL[31], RL[8], RL[18], RL[28], RL[38]})
             KRERelease(NL[1], R);
           ASSERT_TRUE(NL[1]->RE.empty());
         }},
        {"a partial user reservation splits a node's list", [&] {
           Hold(NL[5], U, KTEST_NOW - 10, KTEST_NOW + 7200, 1, 4);
           ASSERT_EQ(SUCCESS, KNodeBuildRE(NL[5]));
         }},
        {"a node is destroyed and another takes its place", [&] {
           // The node goes with its events (and the reservations that held only it).
           ASSERT_FALSE(NL[6]->RE.empty());
           ASSERT_EQ(SUCCESS, KNodeRemove(NL[6], false, kndpHard, nullptr));
           for (size_t I = 0; I < RL.size(); I++) {
             krsv_t *Found = nullptr;
             KRsvTableFind(Names[I].c_str(), &Found);
             RL[I] = Found;
           }
           knode_t *New = Node((P + "c-new").c_str(), 16);
           ASSERT_NE(nullptr, New);
           krsv_t *R = Rsv((P + "job.new").c_str(), krtJob, KTEST_NOW + 6, KTEST_NOW + 3600, 1);
           RL.push_back(R);
           Names.push_back(R->Name);
           Hold(New, R, KTEST_NOW + 6, KTEST_NOW + 3600, 1, 1);
           NL[6] = New;
         }},
        {"nothing changed again", [] {}},
    };
    const unsigned long CopiesBefore = KNodeRsvWalkCopies();
    int K = 0;
    for (const Step &S : Steps) {
      S.Change();
      ASSERT_EQ(SUCCESS, KNodeCreateRsvCache());
      Check(true, S.Name);
      // As in a pass, a job starts between the two walks: its new events come cached.
      krsv_t *Mid = Rsv((P + "mid." + std::to_string(K)).c_str(), krtJob, KTEST_NOW, KTEST_NOW + 60, 1);
      RL.push_back(Mid);
      Names.push_back(Mid->Name);
      Hold(NL[(K * 3) % Nodes], Mid, KTEST_NOW, KTEST_NOW + 60, 1, 1);
      K++;
      ASSERT_EQ(SUCCESS, KNodeClearAllRsvCache());
      Check(false, S.Name);
    }
    if (Reuse)
      EXPECT_GT(KNodeRsvWalkCopies(), CopiesBefore) << "no node was copied";
    else
      EXPECT_EQ(KNodeRsvWalkCopies(), CopiesBefore);
  }
  KNodeRsvWalkReuse(true);
}

// After a caching walk, the clearing walk looks only at the nodes that walk met and those
// noted since (every node once the table grew). Whatever is filed, released, rebuilt or
// destroyed between the two walks, no event may stay cached, and the counts left (events
// freed while cached keep theirs) are those of a clearing walk that reads every node.
TEST_F(KNodeRsvEventTest, ClearAfterCreateReachesEventsFiledBetweenTheWalks)
{
  struct Row {
    const char *Name;
    std::function<void(std::vector<knode_t *> &, std::vector<krsv_t *> &, const std::string &)>
        Between;
    bool Known = true; // the clearing walk looks at known nodes only
  } const Rows[] = {
      {"nothing", [](auto &, auto &, auto &) {}},
      {"an event on a node that had none",
       [](auto &NL, auto &RL, auto &) {
         ASSERT_TRUE(NL[3]->RE.empty());
         Hold(NL[3], RL[0], KTEST_NOW, KTEST_NOW + 60, 1, 1);
       }},
      {"an event on a node made after the walk",
       [](auto &NL, auto &RL, auto &P) {
         knode_t *N = Node((P + "late").c_str(), 16);
         ASSERT_NE(nullptr, N);
         NL.push_back(N);
         Hold(N, RL[1], KTEST_NOW, KTEST_NOW + 60, 1, 1);
       },
       false},
      {"a node with events destroyed",
       [](auto &NL, auto &, auto &) {
         ASSERT_FALSE(NL[1]->RE.empty());
         ASSERT_EQ(SUCCESS, KNodeRemove(NL[1], false, kndpHard, nullptr));
         NL.erase(NL.begin() + 1);
       }},
      {"an event released", [](auto &NL, auto &RL, auto &) { KRERelease(NL[0], RL[0]); }},
      {"a list rebuilt",
       [](auto &NL, auto &, auto &P) {
         krsv_t *U = Rsv((P + "user.b").c_str(), krtUser, KTEST_NOW - 10, KTEST_NOW + 7200, 4);
         Hold(NL[2], U, KTEST_NOW - 10, KTEST_NOW + 7200, 1, 4);
         ASSERT_EQ(SUCCESS, KNodeBuildRE(NL[2]));
       }},
  };
  int Round = 0;
  std::vector<std::vector<int>> Counts; // by row: the reservations' counts after the clear
  for (const bool Reuse : {true, false}) {
    KNodeRsvWalkReuse(Reuse);
    for (size_t RowI = 0; RowI < std::size(Rows); RowI++) {
      const Row &R = Rows[RowI];
      SCOPED_TRACE(std::string(R.Name) + (Reuse ? "" : ", every node read"));
      const std::string P = "r" + std::to_string(Round++) + ".";
      std::vector<knode_t *> NL;
      for (int I = 0; I < 4; I++)
        NL.push_back(Node((P + "n" + std::to_string(I)).c_str(), 16));
      std::vector<krsv_t *> RL;
      for (int I = 0; I < 6; I++) {
        RL.push_back(Rsv((P + "job." + std::to_string(I)).c_str(), krtJob, KTEST_NOW + I,
                         KTEST_NOW + 3600, 1));
        Hold(NL[I % 3], RL.back(), KTEST_NOW + I, KTEST_NOW + 3600, 1, 1);
      }
      ASSERT_EQ(SUCCESS, KNodeClearAllRsvCache());
      ASSERT_EQ(SUCCESS, KNodeCreateRsvCache());
      R.Between(NL, RL, P);
      const unsigned long KnownBefore = KNodeRsvWalkKnownOnly();
      ASSERT_EQ(SUCCESS, KNodeClearAllRsvCache());
      EXPECT_EQ(KnownBefore + ((Reuse && R.Known) ? 1 : 0), KNodeRsvWalkKnownOnly());
      node_iter Iter;
      knode_t *N = nullptr;
      int Events = 0;
      while (Iter.get_next(&N) == SUCCESS) {
        for (const auto &E : N->RE) {
          Events++;
          EXPECT_EQ(FALSE, E.second->HasCachedRsv) << N->Name << " " << E.second->RsvName;
          EXPECT_EQ(nullptr, E.second->CachedRsv) << N->Name << " " << E.second->RsvName;
        }
      }
      EXPECT_GT(Events, 0);
      std::vector<int> Left; // -1: the reservation went
      for (int I = 0; I < 6; I++) {
        krsv_t *X = nullptr;
        KRsvTableFind((P + "job." + std::to_string(I)).c_str(), &X);
        Left.push_back((X != nullptr) ? X->CacheRefCount : -1);
      }
      if (Reuse)
        Counts.push_back(Left);
      else
        EXPECT_EQ(Counts[RowI], Left);
    }
  }
  KNodeRsvWalkReuse(true);
}

// The caching walk takes the reservation an unchanged event's name found last time, unless
// that record left the table since. Over several passes with reservations made, moved, ended,
// jobs started and ended, a node's list rebuilt and names filed anew in between, every event
// must end up cached exactly as its own look-up finds, with the counts to match, the same as
// when every name is looked up. With a gone log that reports nothing, a record that left the
// table while its events stayed must be caught by some row.
class KNodeRsvKeptTest : public KNodeRsvEventTest {
 protected:
  // Events cached otherwise than their own look-up finds, plus reservations whose count
  // differs from the events that cache them.
  static int Mismatches(const std::vector<krsv_t *> &Live)
  {
    int Bad = 0;
    std::vector<int> Want(Live.size(), 0);
    ktest::EachNodeEventWithLookup([&](const knode_t *, const kre_t *E, krsv_t *Found) {
      if ((Found != nullptr) != (E->HasCachedRsv == TRUE) || E->CachedRsv != Found)
        Bad++;
      for (size_t I = 0; I < Live.size(); I++)
        Want[I] += (E->HasCachedRsv == TRUE && E->CachedRsv == Live[I]);
    });
    for (size_t I = 0; I < Live.size(); I++)
      Bad += (Want[I] != Live[I]->CacheRefCount);
    return Bad;
  }

  // Runs the passes; the mismatches after each pass's caching walk, by step.
  static std::vector<int> Passes(bool Keep, const char *P, unsigned long *Taken)
  {
    KNodeRsvWalkKeep(Keep);
    constexpr int Nodes = 8;
    std::vector<knode_t *> NL;
    for (int I = 0; I < Nodes; I++)
      NL.push_back(Node((std::string(P) + "n" + std::to_string(I)).c_str(), 16));
    std::vector<krsv_t *> Live; // reservations in the table
    std::vector<krsv_t *> Left; // records taken out of the table, freed at the end
    auto Name = [P](const std::string &S) { return std::string(P) + S; };
    auto Make = [&](const std::string &S, KRsvTypeEnum T, std::initializer_list<int> On) {
      krsv_t *R = Rsv(Name(S).c_str(), T, KTEST_NOW, KTEST_NOW + 3600, 1);
      for (int I : On)
        Hold(NL[I], R, KTEST_NOW, KTEST_NOW + 3600, 1, 1);
      Live.push_back(R);
      return R;
    };
    auto End = [&](krsv_t *R) {
      for (knode_t *N : NL)
        KRERelease(N, R);
      Live.erase(std::find(Live.begin(), Live.end(), R));
      KRsvDestroy(&R, TRUE);
    };
    // Takes R out of the table without touching its events (they stay on their nodes).
    auto Unfile = [&](krsv_t *R) {
      KRsvTableErase(KRsvHT.find(R->Name));
      Live.erase(std::find(Live.begin(), Live.end(), R));
      Left.push_back(R);
    };
    for (int I = 0; I < 12; I++)
      Make("job." + std::to_string(I), krtJob, {I % Nodes, (I + 1) % Nodes});
    krsv_t *Keep0 = Live[0], *Keep1 = Live[1], *Keep2 = Live[2], *Keep3 = Live[3];
    struct Step {
      const char *Name;
      std::function<void()> Change;
    };
    const Step Steps[] = {
        {"nothing changed", [] {}},
        {"a reservation made on two nodes", [&] { Make("new.1", krtUser, {2, 5}); }},
        {"a reservation moved to another node",
         [&] {
           ASSERT_EQ(SUCCESS, KRERelease(NL[0], Keep0));
           Hold(NL[4], Keep0, KTEST_NOW, KTEST_NOW + 3600, 1, 1);
         }},
        {"a reservation ended", [&] { End(Keep1); }},
        {"a job started on a node", [&] {
           Live.push_back(JobHold(NL[6], Name("run.1").c_str(), 0, 600, 1, 2, false));
         }},
        {"the job ended", [&] { End(Live.back()); }},
        {"a node's list rebuilt for a partial user reservation",
         [&] {
           krsv_t *U = Make("user.p", krtUser, {});
           U->StartTime = (unsigned long)(KTEST_NOW - 10);
           Hold(NL[3], U, KTEST_NOW - 10, KTEST_NOW + 3600, 1, 4);
           ASSERT_EQ(SUCCESS, KNodeBuildRE(NL[3]));
         }},
        {"a record left the table, another took its name, the events stayed",
         [&] {
           const std::string S = Keep2->Name;
           Unfile(Keep2);
           Live.push_back(Rsv(S.c_str(), krtJob, KTEST_NOW, KTEST_NOW + 3600, 1));
         }},
        {"a record left the table and its events stayed", [&] { Unfile(Keep3); }},
        {"a name that found nothing is filed",
         [&] { Live.push_back(Rsv(Keep3->Name, krtJob, KTEST_NOW, KTEST_NOW + 3600, 1)); }},
        {"nothing changed again", [] {}},
    };
    std::vector<int> Out;
    const unsigned long Before = KNodeRsvWalkKeptTaken();
    for (const Step &S : Steps) {
      SCOPED_TRACE(S.Name);
      S.Change();
      EXPECT_EQ(SUCCESS, KNodeCreateRsvCache());
      Out.push_back(Mismatches(Live));
      // As in a pass: a job starts between the two walks, its events come cached.
      Live.push_back(JobHold(NL[Out.size() % Nodes], Name("mid." + std::to_string(Out.size())).c_str(),
                             0, 60, 1, 1, false));
      EXPECT_EQ(SUCCESS, KNodeClearAllRsvCache());
    }
    *Taken = KNodeRsvWalkKeptTaken() - Before;
    // Nothing may point at the records taken out once they are freed.
    for (knode_t *N : NL)
      KNodeClearRsvCache(N);
    for (krsv_t *R : Left)
      delete R;
    KNodeRsvWalkKeep(true);
    return Out;
  }
};

TEST_F(KNodeRsvKeptTest, KeptReservationsMatchALookUpOfEveryNameAfterEveryChange)
{
  unsigned long Taken = 0, TakenOff = 0;
  const std::vector<int> Kept = Passes(true, "k", &Taken);
  const std::vector<int> Plain = Passes(false, "p", &TakenOff);
  ASSERT_EQ(Kept.size(), Plain.size());
  for (size_t I = 0; I < Kept.size(); I++) {
    EXPECT_EQ(0, Kept[I]) << "step " << I;
    EXPECT_EQ(0, Plain[I]) << "step " << I;
  }
  EXPECT_GT(Taken, 0UL) << "no event was taken from a kept reservation";
  EXPECT_EQ(0UL, TakenOff);
}

TEST_F(KNodeRsvKeptTest, AGoneLogThatMissesARecordIsCaught)
{
  // A log that never reports a record gone: the walk trusts every kept reservation.
  const knodersvgonelog_t Blind{KRsvTableGonePos,
                                [](unsigned long, std::vector<const krsv_t *> *) { return true; }};
  KNodeRsvRegisterGoneLog(&Blind);
  unsigned long Taken = 0;
  const std::vector<int> Out = Passes(true, "b", &Taken);
  EXPECT_GT(Taken, 0UL);
  const knodersvgonelog_t Real{KRsvTableGonePos, KRsvTableGoneSince};
  KNodeRsvRegisterGoneLog(&Real);
  int Bad = 0;
  for (int M : Out)
    Bad += M;
  EXPECT_GT(Bad, 0) << "no step caught the record that left the table";
}

// Passes whose end keeps the caches: over passes with reservations made, moved, ended and
// destroyed (between passes and inside one), jobs started and ended, a node's list rebuilt
// and a node removed, what a reader sees between two passes must be what a look-up of each
// event's name gives, and each pass's caching walk must leave the caches and counts a full
// rebuild leaves. The same run with the caches dropped at every pass end is the plain path.
class KNodeRsvPassKeepTest : public KNodeRsvEventTest {
 protected:
  // Events whose reservation (cached or looked up) differs from a look-up of their name, and
  // with Exact, events not cached as the caching walk caches them (exactly when the name
  // finds a record) and records whose count differs from the events caching them.
  static int Mismatches(const std::vector<krsv_t *> &Live, bool Exact)
  {
    int Bad = 0;
    std::vector<int> Want(Live.size(), 0);
    ktest::EachNodeEventWithLookup([&](const knode_t *, const kre_t *E, krsv_t *Found) {
      Bad += (KREGetRsv(E) != Found);
      if (Exact)
        Bad += ((Found != nullptr) != (E->HasCachedRsv == TRUE));
      for (size_t I = 0; I < Live.size(); I++)
        Want[I] += (E->HasCachedRsv == TRUE && E->CachedRsv == Live[I]);
    });
    for (size_t I = 0; I < Live.size(); I++)
      Bad += Exact ? (Want[I] != Live[I]->CacheRefCount) : (Want[I] > Live[I]->CacheRefCount);
    return Bad;
  }

  struct Result {
    std::vector<int> Between, After; // mismatches before and after each pass's caching walk
    int CachedBetween = 0;           // events found cached between passes, over all steps
    unsigned long Untouched = 0;     // events the caching walks found cached and did not read
  };

  static Result Passes(bool Keep, const char *P)
  {
    KNodeRsvPassKeep(Keep);
    constexpr int Nodes = 8;
    std::vector<knode_t *> NL;
    for (int I = 0; I < Nodes; I++)
      NL.push_back(Node((std::string(P) + "n" + std::to_string(I)).c_str(), 16));
    std::vector<krsv_t *> Live;
    auto Name = [P](const std::string &S) { return std::string(P) + S; };
    auto Add = [&](krsv_t *R) {
      Live.push_back(R);
      return R;
    };
    auto Make = [&](const std::string &S, KRsvTypeEnum T, std::initializer_list<int> On) {
      krsv_t *R = Rsv(Name(S).c_str(), T, KTEST_NOW, KTEST_NOW + 3600, 1);
      for (int I : On) {
        Hold(NL[I], R, KTEST_NOW, KTEST_NOW + 3600, 1, 1);
        KNLAdd(&R->NL, NL[I], 1); // a destroy then finds the events it must clear there
      }
      return Add(R);
    };
    auto Forget = [&](krsv_t *R) {
      const auto I = std::find(Live.begin(), Live.end(), R) - Live.begin();
      Live.erase(Live.begin() + I);
    };
    // Ended: its events released from every node, then the record destroyed.
    auto End = [&](krsv_t *R) {
      for (knode_t *N : NL)
        if (N != nullptr)
          KRERelease(N, R);
      Forget(R);
      KRsvDestroy(&R, TRUE);
    };
    // Destroyed with its events still on the nodes (they then find nothing, or a record
    // filed under the name since).
    auto Destroy = [&](krsv_t *R) {
      Forget(R);
      KRsvDestroy(&R, TRUE);
    };
    for (int I = 0; I < 12; I++)
      Make("job." + std::to_string(I), krtJob, {I % Nodes, (I + 1) % Nodes});
    krsv_t *R0 = Live[0], *R1 = Live[1], *R2 = Live[2], *R3 = Live[3];
    struct Step {
      const char *Name;
      std::function<void()> Between; // before the pass
      std::function<void()> Inside;  // between the pass's caching walk and its end
    };
    const std::function<void()> None = [] {};
    const Step Steps[] = {
        {"nothing changed", None, None},
        {"a reservation made on two nodes", [&] { Make("new.1", krtUser, {2, 5}); }, None},
        {"a reservation moved to another node",
         [&] {
           ASSERT_EQ(SUCCESS, KRERelease(NL[0], R0));
           Hold(NL[4], R0, KTEST_NOW, KTEST_NOW + 3600, 1, 1);
         },
         None},
        {"a reservation ended", [&] { End(R1); }, None},
        {"a job started on a node",
         [&] { Add(JobHold(NL[6], Name("run.1").c_str(), 0, 600, 1, 2, false)); }, None},
        {"the job ended", [&] { End(Live.back()); }, None},
        {"a node's list rebuilt for a partial user reservation",
         [&] {
           krsv_t *U = Make("user.p", krtUser, {});
           U->StartTime = (unsigned long)(KTEST_NOW - 10);
           Hold(NL[3], U, KTEST_NOW - 10, KTEST_NOW + 3600, 1, 4);
           ASSERT_EQ(SUCCESS, KNodeBuildRE(NL[3]));
         },
         None},
        {"a reservation destroyed between passes, its name filed anew",
         [&] {
           const std::string S = R2->Name;
           Destroy(R2);
           Add(Rsv(S.c_str(), krtJob, KTEST_NOW, KTEST_NOW + 3600, 1));
         },
         None},
        {"a reservation destroyed inside a pass", None, [&] { Destroy(R3); }},
        {"a reservation ended inside a pass", None, [&] { End(Live[4]); }},
        {"a node removed",
         [&] {
           // Its events give their references back as they go.
           ASSERT_EQ(SUCCESS, KNodeRemove(NL[7], false, kndpHard, nullptr));
           NL[7] = nullptr;
         },
         None},
        {"nothing changed again", None, None},
    };
    Result Out;
    EXPECT_EQ(SUCCESS, KNodeClearAllRsvCache()); // no cache kept from an earlier run
    const unsigned long Before = KNodeRsvWalkUntouched();
    for (const Step &S : Steps) {
      SCOPED_TRACE(S.Name);
      S.Between();
      Out.Between.push_back(Mismatches(Live, false));
      node_iter Iter;
      knode_t *N = nullptr;
      while (Iter.get_next(&N) == SUCCESS)
        for (const auto &E : N->RE)
          Out.CachedBetween += (E.second->HasCachedRsv == TRUE);
      EXPECT_EQ(SUCCESS, KNodeCreateRsvCache());
      Out.After.push_back(Mismatches(Live, true));
      // As in a pass: a job starts between the walk and the end, its events come cached.
      Add(JobHold(NL[Out.After.size() % 7], Name("mid." + std::to_string(Out.After.size())).c_str(),
                  0, 60, 1, 1, false));
      S.Inside();
      EXPECT_EQ(SUCCESS, KNodeEndRsvCachePass());
    }
    Out.Untouched = KNodeRsvWalkUntouched() - Before;
    KNodeRsvPassKeep(true);
    return Out;
  }
};

TEST_F(KNodeRsvPassKeepTest, KeptCachesMatchAFullRebuildAfterEveryPass)
{
  const Result Kept = Passes(true, "k");
  const Result Plain = Passes(false, "p");
  ASSERT_EQ(Kept.After.size(), Plain.After.size());
  for (size_t I = 0; I < Kept.After.size(); I++) {
    EXPECT_EQ(0, Kept.Between[I]) << "step " << I;
    EXPECT_EQ(0, Kept.After[I]) << "step " << I;
    EXPECT_EQ(0, Plain.Between[I]) << "step " << I;
    EXPECT_EQ(0, Plain.After[I]) << "step " << I;
  }
  // Kept, the caches outlive the pass; dropped, only events filed since a pass are cached.
  EXPECT_GT(Kept.CachedBetween, Plain.CachedBetween);
  EXPECT_GT(Kept.Untouched, 0UL) << "no kept cache was left unread";
  EXPECT_EQ(0UL, Plain.Untouched);
}

// Freeing the nodes frees their events: the counts they held go back with them, so a later
// release of the reservation neither walks the freed nodes for pointers nor falls back to
// clearing every cache.
TEST_F(KNodeRsvEventTest, FreedNodesGiveBackTheCachedReferencesOfTheirEvents)
{
  knode_t *A = nullptr, *B = nullptr;
  krsv_t *R = nullptr;
  ASSERT_NO_FATAL_FAILURE(CachedOnTwo("job.1", krtJob, &A, &B, &R));
  KNodeTableReset();
  EXPECT_EQ(0, R->CacheRefCount);
  KRsvFreeTable();
}

// A retired node keeps its events out of the table, where a reservation's release does not
// look: they must hold no pointer to a reservation that may be freed meanwhile.
TEST_F(KNodeRsvEventTest, RetiredNodesKeepNoCachedReservations)
{
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  knode_t *A = nullptr, *B = nullptr;
  krsv_t *R = nullptr;
  ASSERT_NO_FATAL_FAILURE(CachedOnTwo("user.1", krtUser, &A, &B, &R));
  ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(A, kdnrrDeleted));
  int Cached = 0;
  for (const auto &E : A->RE)
    Cached += (E.second->HasCachedRsv == TRUE);
  EXPECT_EQ(0, Cached);
  krsv_t *Live = nullptr;
  if (KRsvFind("user.1", &Live, kraNONE) == SUCCESS && Live == R) {
    EXPECT_EQ(2, R->CacheRefCount); // B's pair only
  }
  // The reservation goes while A is retired; A goes after it.
  KRsvFreeTable();
  KNodeTableReset();
  bmunset(&KSched.Flags, kschedfEnableDynamicNodes);
}

// Releasing a reservation's events from a node gives their cached references back, so that a
// later destroy of the record finds its count true (and need not drop every node's cache).
TEST_F(KNodeRsvEventTest, ReleaseGivesBackTheCachedReferencesOfTheEventsItFrees)
{
  knode_t *A = nullptr, *B = nullptr;
  krsv_t *R = nullptr;
  ASSERT_NO_FATAL_FAILURE(CachedOnTwo("job.1", krtJob, &A, &B, &R));
  ASSERT_EQ(SUCCESS, KRERelease(A, R));
  EXPECT_EQ(2, R->CacheRefCount);
  // Filing R anew on B releases its old pair first.
  Hold(B, R, KTEST_NOW + 10, KTEST_NOW + 3600, 1, 1);
  EXPECT_EQ(2, R->CacheRefCount);
  ASSERT_EQ(SUCCESS, KRERelease(B, R));
  EXPECT_EQ(0, R->CacheRefCount);
}

// The caching walk with every road it keeps (copied parts of unchanged nodes, the trees of
// changed nodes walked side by side, kept reservations taken unread unless gone) against the
// plain walk that reads every node and looks every name up, step by step over a table of
// changes: many nodes changed at once (more than the trees walked side by side, of different
// lengths, their caches dropped so that each event must be cached again), reservations
// destroyed with their events left on unchanged nodes, many destroyed and filed again under
// their names, nodes filled and emptied. After each walk both leave the same caches and
// counts, and every cache is what a look-up of the event's name gives.
class KNodeRsvRoadsTest : public KNodeRsvEventTest {
 protected:
  // Every node's events in node order (the name, and the name of the live record it caches,
  // "-" for none, "?" for a record that is not live), then every live record's count.
  static std::string Caches(const std::vector<krsv_t *> &Live, int *Wrong)
  {
    std::string S;
    ktest::EachNodeEventWithLookup([&](const knode_t *N, const kre_t *E, krsv_t *Found) {
      std::string Cached = "-";
      if (E->HasCachedRsv == TRUE) {
        const auto It = std::find(Live.begin(), Live.end(), E->CachedRsv);
        Cached = (It != Live.end()) ? (*It)->Name : "?";
      }
      S += std::string(N->Name) + ":" + E->RsvName + ">" + Cached + " ";
      *Wrong += ((E->HasCachedRsv == TRUE ? E->CachedRsv : nullptr) != Found);
    });
    for (const krsv_t *R : Live)
      S += "\n" + std::string(R->Name) + "=" + std::to_string(R->CacheRefCount);
    return S;
  }

  struct Step {
    std::string Name;
    std::string Seen;
    int Wrong = 0;
  };

  static std::vector<Step> Run(bool Plain, const char *P)
  {
    KNodeRsvWalkReuse(!Plain);
    KNodeRsvWalkKeep(!Plain);
    constexpr int Nodes = 30;
    std::vector<knode_t *> NL;
    for (int I = 0; I < Nodes; I++)
      NL.push_back(Node((std::string(P) + "n" + std::to_string(I)).c_str(), 16));
    std::vector<krsv_t *> Live;
    unsigned Seed = 7;
    auto Pick = [&Seed](unsigned N) {
      Seed = Seed * 1103515245u + 12345u;
      return (Seed >> 16) % N;
    };
    // Held on Count nodes from node First on, every Stride-th.
    auto Make = [&](const std::string &Name, int First, int Count, int Stride) {
      krsv_t *R = Rsv((std::string(P) + Name).c_str(), krtJob, KTEST_NOW, KTEST_NOW + 3600, 1);
      for (int I = 0; I < Count; I++) {
        knode_t *N = NL[static_cast<size_t>((First + I * Stride) % Nodes)];
        Hold(N, R, KTEST_NOW + static_cast<long>(Pick(50)), KTEST_NOW + 3600 - static_cast<long>(Pick(50)), 1, 1);
        KNLAdd(&R->NL, N, 1);
      }
      Live.push_back(R);
      return R;
    };
    auto Forget = [&](krsv_t *R) { Live.erase(std::find(Live.begin(), Live.end(), R)); };
    // Nodes First.. (Count of them) noted changed, every cache of their events dropped.
    auto Touch = [&](int First, int Count) {
      for (int I = 0; I < Count; I++) {
        knode_t *N = NL[static_cast<size_t>((First + I) % Nodes)];
        for (auto &E : N->RE)
          KREClearRsvCache(E.second);
        KNodeRENoteChange(N);
      }
    };
    // Nodes get from none to many events: reservation I holds 1 + I % 9 nodes.
    int Made = 0;
    for (; Made < 60; Made++)
      Make("job." + std::to_string(Made), Made % 23, 1 + Made % 9, 1 + Made % 4);
    struct Row {
      const char *Name;
      std::function<void()> Change;
    };
    const Row Rows[] = {
        {"made", [] {}},
        {"nothing", [] {}},
        {"twelve nodes changed, their caches dropped", [&] { Touch(3, 12); }},
        {"one node changed, its caches dropped", [&] { Touch(20, 1); }},
        {"eight nodes changed", [&] { Touch(10, 8); }},
        {"every node changed", [&] { Touch(0, Nodes); }},
        {"reservations destroyed with their events left", [&] {
           for (int I = 0; I < 5; I++) {
             krsv_t *R = Live[Pick(static_cast<unsigned>(Live.size()))];
             R->NL = knl_t{}; // the destroy then does not find its events on the nodes
             Forget(R);
             KRsvDestroy(&R, TRUE);
           }
         }},
        {"many destroyed and filed again under their names, some nodes changed", [&] {
           for (int I = 0; I < 40; I++) {
             krsv_t *R = Live[Pick(static_cast<unsigned>(Live.size()))];
             const std::string Name = R->Name;
             if (I % 2 == 0)
               R->NL = knl_t{};
             Forget(R);
             KRsvDestroy(&R, TRUE);
             Live.push_back(Rsv(Name.c_str(), krtJob, KTEST_NOW, KTEST_NOW + 3600, 1));
           }
           Touch(5, 9);
         }},
        {"nothing", [] {}},
        {"reservations made on ten nodes", [&] {
           for (int I = 0; I < 10; I++, Made++)
             Make("job." + std::to_string(Made), 17 + I, 1 + I % 3, 1);
         }},
        {"three nodes emptied", [&] {
           for (int I = 0; I < 3; I++)
             for (krsv_t *R : Live)
               KRERelease(NL[static_cast<size_t>(2 + 7 * I)], R);
         }},
        {"a node that was empty filled, others changed", [&] {
           Make("job." + std::to_string(Made++), 9, 1, 1);
           Touch(24, 10);
         }},
        {"nothing again", [] {}},
    };
    std::vector<Step> Out;
    for (int Round = 0; Round < 2; Round++)
      for (const Row &W : Rows) {
        W.Change();
        EXPECT_EQ(SUCCESS, KNodeCreateRsvCache());
        Step S;
        S.Name = std::string(W.Name) + " (round " + std::to_string(Round) + ")";
        S.Seen = Caches(Live, &S.Wrong);
        // The node and reservation prefixes differ between runs: read both alike.
        for (size_t At = 0; (At = S.Seen.find(P, At)) != std::string::npos;)
          S.Seen.replace(At, strlen(P), "");
        Out.push_back(S);
      }
    KNodeRsvWalkReuse(true);
    KNodeRsvWalkKeep(true);
    return Out;
  }
};

TEST_F(KNodeRsvRoadsTest, KeptRoadsCacheAsThePlainWalk)
{
  const unsigned long Copies = KNodeRsvWalkCopies(), Untouched = KNodeRsvWalkUntouched();
  const std::vector<Step> Fast = Run(false, "f");
  const unsigned long FastCopies = KNodeRsvWalkCopies() - Copies;
  const unsigned long FastUntouched = KNodeRsvWalkUntouched() - Untouched;
  KRsvFreeTable();
  KNodeTableReset();
  const std::vector<Step> Plain = Run(true, "p");
  ASSERT_EQ(Fast.size(), Plain.size());
  for (size_t I = 0; I < Fast.size(); I++) {
    SCOPED_TRACE(Fast[I].Name);
    EXPECT_EQ(Plain[I].Seen, Fast[I].Seen);
    EXPECT_EQ(0, Fast[I].Wrong);
    EXPECT_EQ(0, Plain[I].Wrong);
  }
  // The roads were taken.
  EXPECT_GT(FastCopies, 0UL);
  EXPECT_GT(FastUntouched, 0UL);
}
