/*
 * Checks the two diagnostic sections of a node, its reservation list and its state alerts, and the
 * warnings about reservations that overcommit it. Tests describe reservations with Rsv, attach
 * them to the node's timeline with Event and add jobs with Job; the functions under test then read
 * the node and write text. Times are offsets from KSched.Time, so expected strings hold whatever
 * the clock of the fixture is. A job may exist in the live table, in the node's job map or in a
 * reservation's link, and several cases depend on these three disagreeing.
 */
#include "KNodeDiag.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCRes.h"
#include "KJobLife.h"
#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// A node in the table with reservations held through cached events, and jobs in the live
// table; all freed at the end.
class KNodeDiagTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeTableReset();
    ASSERT_EQ(SUCCESS, KNodeAdd("d1", &N));
    // A fresh update time keeps the 'has not been updated' alert out of the tests that don't ask
    // for it.
    N->ATime = (unsigned long)KSched.Time;
    N->CRes.Procs = 4;
    N->CRes.Mem = 4096;
    // Starting with everything available means that an overcommit alert can come only from what a
    // test changes.
    N->ARes = N->CRes;
  }
  void TearDown() override
  {
    for (kjob_t *&J : Jobs)
      KJobRemove(&J);
    // Event allocates these objects and the map holds raw pointers, so they are deleted here;
    // clearing the map before the table reset leaves no dangling entries on the node.
    for (auto &E : N->RE)
      delete E.second;
    N->RE.clear();
    KNodeTableReset();
    for (int I = 0; I < KMAX_RM; I++)
      KRM[I] = krm_t{};
    KSched.ProvRM = nullptr;
    KNodeTest::TearDown();
  }

  krsv_t *Rsv(const char *Name, KRsvTypeEnum Type, long Start, long End, int Procs)
  {
    // Each reservation has its own allocation, so the raw pointers kept by events and tests stay
    // valid when the vector grows. J stays null until a test links a job.
    Rsvs.push_back(std::make_unique<krsv_t>());
    krsv_t *R = Rsvs.back().get();
    snprintf(R->Name, sizeof(R->Name), "%s", Name);
    R->Type = Type;
    R->StartTime = (unsigned long)Start;
    R->EndTime = (unsigned long)End;
    R->DRes.Procs = Procs;
    return R;
  }

  // An event of R on N at Time; Cached false leaves it to a table lookup by name.
  kre_t *Event(krsv_t *R, short Type, long Time, int TC, bool Cached = true)
  {
    kre_t *E = new kre_t;
    E->Type = Type;
    E->Time = Time;
    E->TC = TC;
    // Processors are copied at the time of the call, so a later change to the reservation's DRes
    // wouldn't reach this event.
    E->BRes.Procs = R->DRes.Procs;
    E->HasCachedRsv = Cached ? TRUE : FALSE;
    E->CachedRsv = Cached ? R : nullptr;
    snprintf(E->RsvName, sizeof(E->RsvName), "%s", R->Name);
    N->RE.emplace(Time, E);
    return E;
  }

  kjob_t *Job(const char *Name, KJobStateEnum State, int TC = 1)
  {
    kjob_t *J = nullptr;
    // Null tells the caller that creation failed; such a job is neither tracked for teardown nor
    // entered in the node's map.
    if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr)
      return nullptr;
    J->State = State;
    Jobs.push_back(J);
    // The node knows its jobs by name and task count only, which lets tests add a name that has no
    // live job behind it.
    N->JMap[Name] = TC;
    return J;
  }

  static std::string Dur(long D)
  {
    char Buf[64];
    KULToTString(D, Buf);
    return Buf;
  }

  // T left-aligned in 11 columns.
  static std::string Pad(std::string T)
  {
    if (T.size() < 11)
      T.append(11 - T.size(), ' ');
    return T;
  }

  knode_t *N = nullptr;
  std::vector<std::unique_ptr<krsv_t>> Rsvs;
  std::vector<kjob_t *> Jobs;
};

TEST_F(KNodeDiagTest, ReservationSectionWithoutReservations)
{
  std::string B = "before";
  ASSERT_EQ(SUCCESS, KNodeShowReservations(N, &B));
  EXPECT_EQ("before\nReservations:\n  ---\n", B);
  // Both null cases must fail, and the text from the first call must survive them unchanged.
  EXPECT_EQ(FAILURE, KNodeShowReservations(nullptr, &B));
  EXPECT_EQ(FAILURE, KNodeShowReservations(N, nullptr));
  EXPECT_EQ("before\nReservations:\n  ---\n", B);
}

TEST_F(KNodeDiagTest, ReservationSectionListsEachReservationOnce)
{
  const long Now = KSched.Time;
  kjob_t *J = Job("job.1", kjsRunning);
  ASSERT_NE(nullptr, J);
  // A start 60 seconds in the past gives a negative offset, and the length is 3540 + 60 = 3600
  // seconds.
  krsv_t *JR = Rsv("job.1", krtJob, Now - 60, Now + 3540, 1);
  JR->J = J;
  // Without a linked job the reservation is still listed, with the state shown as idle. The x2
  // after its name is the task count of its start event.
  krsv_t *Gone = Rsv("job.2", krtJob, Now + 60, Now + 660, 1); // its job left the table
  krsv_t *U = Rsv("maint", krtUser, Now + 3600, Now + 10800, 2);
  krsv_t *Lost = Rsv("lost.9", krtUser, Now + 100, Now + 200, 1); // no longer in any table
  Event(JR, kreStart, Now - 60, 1);
  Event(JR, kreEnd, Now + 3540, 1);
  Event(Gone, kreStart, Now + 60, 2);
  Event(U, kreStart, Now + 3600, 2);
  // Maint must appear under one heading, with the count 2 of its first start event, but with one
  // Blocked Resources line for each of its two start events. Its end event adds no line.
  Event(U, kreStart, Now + 7200, 1); // a second hold of the same reservation
  Event(U, kreEnd, Now + 10800, 2);
  // Nothing is cached and the name is in no table, so the lookup finds no reservation and the
  // event is passed over without a line.
  Event(Lost, kreStart, Now + 100, 1, false);

  std::string B;
  ASSERT_EQ(SUCCESS, KNodeShowReservations(N, &B));

  const std::string Ratio1 = KCResRatioToString(&U->DRes, &U->DRes, &N->CRes, 2);
  const std::string Ratio2 = Ratio1; // both holds block the reservation's own resources
  const std::string Want =
      "\nReservations:\n"
      "  job.1x1  Job:Running  " + Dur(-60) + " -> " + Dur(3540) + " (" + Dur(3600) + ")\n" +
      "  job.2x2  Job:idle     " + Dur(60) + " -> " + Dur(660) + " (" + Dur(600) + ")\n" +
      "  maintx2  User  " + Dur(3600) + " -> " + Dur(10800) + " (" + Dur(7200) + ")\n" +
      "    Blocked Resources@" + Pad(Dur(3600)) + " " + Ratio1 + "\n" +
      "    Blocked Resources@" + Pad(Dur(7200)) + " " + Ratio2 + "\n";
  EXPECT_EQ(Want, B);
}

TEST_F(KNodeDiagTest, StateAlertsFollowJobsAndLoad)
{
  // One row sets up the node and names the text that must and must not appear. The state knsActive
  // is printed as Running.
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    int Procs, DProcs;
    double Load;
    int JobCount;
    std::vector<std::string> Want, NotWant;
  };
  const Row Rows[] = {
      {"busy, 8 procs, load 1.0: low load", knsBusy, 8, 0, 1.0, 1,
       {"Jobs:        j.0\n", "ALERT:  node is in state Busy but load is low (1.000)\n"},
       {"jobs active on node", "no jobs active"}},
      {"idle, 2 procs, load 1.5: high load", knsIdle, 2, 0, 1.5, 0,
       {"ALERT:  node is in state Idle but load is high (1.500)\n"},
       {"Jobs:", "load is low"}},
      {"running without jobs", knsActive, 4, 2, 2.0, 0,
       {"ALERT:  no jobs active on node for INFINITY but state is Running\n"},
       {"dedicated but load is low"}},
      {"running, dedicated procs idle", knsActive, 4, 2, 0.2, 1,
       {"ALERT:  node has 2 procs dedicated but load is low (0.200)\n"},
       {"no jobs active"}},
      {"down with two jobs", knsDown, 4, 0, 0.0, 2,
       {"Jobs:        j.0,j.1\n", "ALERT:  jobs active on node but state is Down\n"},
       {}},
      {"down with one job and no power-off job", knsDown, 4, 0, 0.0, 1,
       {"ALERT:  jobs active on node but state is Down\n"},
       {}},
      {"busy, load fits", knsBusy, 4, 4, 3.9, 1, {"Jobs:        j.0\n"}, {"ALERT"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows share one node, so jobs of the previous row are removed from the live table, the
    // tracking vector and the node's map. Leaving the vector filled would make TearDown remove
    // them a second time.
    for (kjob_t *&J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    N->JMap.clear();
    for (int I = 0; I < R.JobCount; I++)
      ASSERT_NE(nullptr, Job(("j." + std::to_string(I)).c_str(), kjsRunning));
    N->JMap["gone.1"] = 1; // not in the live table: never listed
    // Because of the dead entry the job map is never empty here, yet the row without jobs still
    // expects 'no jobs active': only names with a live job count.
    N->State = R.State;
    N->CRes.Procs = R.Procs;
    N->DRes.Procs = R.DProcs;
    N->Load = R.Load;
    std::string B;
    ASSERT_EQ(SUCCESS, KNodeDiagnoseState(N, &B));
    for (const std::string &W : R.Want)
      EXPECT_NE(std::string::npos, B.find(W)) << W << " in:\n" << B;
    for (const std::string &W : R.NotWant)
      EXPECT_EQ(std::string::npos, B.find(W)) << W << " in:\n" << B;
    EXPECT_EQ(std::string::npos, B.find("gone.1"));
  }
}

TEST_F(KNodeDiagTest, StateAlertsOnResourcesMessagesAndSilence)
{
  // Added as s.1, then r.2, but listed as r.2,s.1(S): names come out sorted, and a suspended job
  // gets the (S) mark.
  Job("s.1", kjsSuspended);
  Job("r.2", kjsRunning);
  N->State = knsBusy;
  // A load equal to the 4 configured processors keeps the low-load alert for Busy nodes out of the
  // expected text.
  N->Load = 4.0;
  N->ATime = (unsigned long)(KSched.Time - 601);
  // Two ways to overcommit are covered: dedicated memory above the configured amount (5000 of
  // 4096) and a negative available amount for swap.
  N->DRes.Mem = 5000; // more than configured
  N->ARes.Swap = -1;
  // The rack supplies the memory that its nodes should have, 8192 against the 4096 configured on
  // this node.
  N->RackIndex = 3;
  KRack[3].Memory = 8192;
  N->Message = "fan failure";
  KSched.ProvRM = &KRM[1];
  snprintf(KRM[0].Name, sizeof(KRM[0].Name), "%s", "base");
  KRM[0].Type = krmtNative;
  KRM[0].Index = 0;
  KSched.M[kxoRM] = KMAX_RM;
  N->RM = &KRM[0];
  // The compute manager lists the node but reported no state for it.
  N->RMList[0] = &KRM[0];
  bmset(&KRM[0].RTypes, krmrtCompute);
  N->RMMsg[0] = "ERROR disk full";

  std::string B;
  ASSERT_EQ(SUCCESS, KNodeDiagnoseState(N, &B));
  const std::string Want = "ALERT:  node has not been updated in " + Dur(601) +
                           "\n"
                           "Jobs:        r.2,s.1(S)\n"
                           "ALERT:  node could not get the state from resource manager.\n"
                           "ALERT:  node has memory overcommitted\n"
                           "ALERT:  node has swap overcommitted\n"
                           "ALERT:  node memory does not match expected memory (4096 != 8192)\n"
                           "NOTE:    node message 'fan failure'\n"
                           "RM[base] 'ERROR disk full'\n";
  // Equality also fixes the order of the alerts and rules out further ones.
  EXPECT_EQ(Want, B);
  EXPECT_EQ(FAILURE, KNodeDiagnoseState(nullptr, &B));
}

TEST_F(KNodeDiagTest, OvercommitWarningsAtEventBatches)
{
  const long Now = KSched.Time;
  krsv_t *A = Rsv("a", krtUser, Now + 100, Now + 1000, 3);
  krsv_t *B2 = Rsv("b", krtUser, Now + 200, Now + 900, 3);
  // With this hold the total is 7 of 4 processors, but no warning is expected for time 300, since
  // the next batch, at 800, is an end. The single warning belongs to time 200, where 3 + 3 = 6
  // exceeds 4 by 2.
  krsv_t *C = Rsv("c", krtUser, Now + 300, Now + 800, 1);
  krsv_t *D = Rsv("d", krtUser, Now + 2000, Now + 3000, 1);
  Event(A, kreStart, Now + 100, 1);
  Event(B2, kreStart, Now + 200, 1);
  Event(C, kreStart, Now + 300, 1);
  Event(C, kreEnd, Now + 800, 1);
  Event(B2, kreEnd, Now + 900, 1);
  Event(A, kreEnd, Now + 1000, 1);
  // A start after the ends proves that they return their processors: one of 4 is in use here, so
  // nothing is reported.
  Event(D, kreStart, Now + 2000, 1);

  std::string Out;
  ASSERT_EQ(SUCCESS, KNodeDiagnoseRsv(N, &Out));
  // At 300 the holds of a and b (6 of 4 processors) are in place; at 800 an end comes, and by
  // 2000 everything is given back.
  EXPECT_EQ("  WARNING:  node 'd1' is overcommitted at time " + Dur(200) + " (P: -2)\n", Out);
}

TEST_F(KNodeDiagTest, OvercommitCountsJobRequirementsPerTask)
{
  const long Now = KSched.Time;
  kjob_t *J = Job("job.5", kjsRunning);
  ASSERT_NE(nullptr, J);
  // The job's requirement counts, not the reservation's own zero: 2 processors per task times the
  // 2 tasks of the start event fill the node's 4.
  J->Req[0]->DRes.Procs = 2;
  krsv_t *JR = Rsv("job.5", krtJob, Now + 10, Now + 500, 0);
  JR->J = J;
  // Were it counted, 4 processors times 4 tasks would exceed the node already at time 10, and the
  // expected text would differ.
  krsv_t *Idle = Rsv("job.6", krtJob, Now + 10, Now + 500, 4); // no job: holds nothing
  krsv_t *U = Rsv("u", krtUser, Now + 20, Now + 400, 1);
  // The excess at time 20, 4 + 1 = 5 of 4 processors, is reported when a later start arrives,
  // which is the purpose of this reservation. No event follows it, so its own hold leads to no
  // second warning.
  krsv_t *Last = Rsv("z", krtUser, Now + 30, Now + 40, 1);
  Event(JR, kreStart, Now + 10, 2);
  Event(Idle, kreStart, Now + 10, 4);
  Event(U, kreStart, Now + 20, 1);
  Event(Last, kreStart, Now + 30, 1);

  std::string Out;
  ASSERT_EQ(SUCCESS, KNodeDiagnoseRsv(N, &Out));
  EXPECT_EQ("  WARNING:  node 'd1' is overcommitted at time " + Dur(20) + " (P: -1)\n", Out);
}
