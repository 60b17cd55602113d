// The scheduling pass against recording doubles for the selections, the scheduling steps,
// the resource-manager cycle and the checkpoint loads.
#include "KSchedProcessJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KCPJournal.h"
#include "KJobLife.h"
#include "KJobReq.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KReq.h"
#include "KSysJobList.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Everything the doubles saw, in call order, plus what they answer.
struct KSchedPassTestRecord {
  std::vector<std::string> Calls;
  std::vector<kjob_t *> Jobs;   // what the list builds put into the lists
  int IdleJobs = 0;             // KStat.IdleJobs a build with statistics sets
  int Started = 0;              // KStat.IJobsStarted the idle pass sets
  std::vector<std::string> FailLoads; // checkpoint files whose load fails
  bool ShutdownOnJournal = false;
  std::vector<long> TasksPerNodeSeen; // first job's TasksPerNode at each idle pass
};
KSchedPassTestRecord KSPR;

std::string KSchedPassTestPar(const kpar_t *P) { return P == nullptr ? "-" : P->Name; }

int KSchedPassTestSelectAll(KPolicyTypeEnum PLevel, kpar_t *P, kjob_t **EJList, int Size, int *ECount,
                            unsigned char, unsigned char UpdateStats, unsigned char,
                            unsigned char, unsigned char, char *)
{
  KSPR.Calls.push_back(std::string("all:") + (PLevel == kptHard ? "hard:" : "soft:") +
                       KSchedPassTestPar(P));
  size_t I = 0;
  for (; I < KSPR.Jobs.size() && (int)I + 1 < Size; I++)
    EJList[I] = KSPR.Jobs[I];
  EJList[I] = nullptr;
  if (ECount != nullptr)
    *ECount = (int)I;
  if (UpdateStats)
    KStat.IdleJobs = KSPR.IdleJobs;
  return SUCCESS;
}

int KSchedPassTestSelect(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int, int,
                         unsigned long, int PIndex, int *, unsigned char, unsigned char,
                         unsigned char, unsigned char, unsigned char)
{
  // Only the per-partition soft checks are worth naming; the others show through the steps.
  if (PIndex >= 0)
    KSPR.Calls.push_back(std::string("sel:") + (PLevel == kptHard ? "hard:" : "soft:") +
                         std::to_string(PIndex));
  int C = 0;
  for (; SrcQ[C] != nullptr; C++)
    DstQ[C] = SrcQ[C];
  DstQ[C] = nullptr;
  return (C > 0) ? SUCCESS : FAILURE;
}

int KSchedPassTestSJobs(kjob_t **Q, int *, char **)
{
  KSPR.Calls.push_back("suspended:" + std::to_string(Q[0] != nullptr));
  return SUCCESS;
}

int KSchedPassTestRJobs(kjob_t **, kpar_t *P)
{
  KSPR.Calls.push_back("reserved:" + KSchedPassTestPar(P));
  return SUCCESS;
}

int KSchedPassTestIJobs(kjob_t **Q, kpar_t *P)
{
  KSPR.Calls.push_back("idle:" + KSchedPassTestPar(P));
  if (Q[0] != nullptr && Q[0]->Req[0] != nullptr)
    KSPR.TasksPerNodeSeen.push_back(Q[0]->Req[0]->TasksPerNode);
  KStat.IJobsStarted = KSPR.Started;
  return SUCCESS;
}

int KSchedPassTestBackFill(kjob_t **, KBFPolicyEnum, KPolicyTypeEnum PLevel,
                           unsigned char AllowScaling, const kpar_t *P)
{
  KSPR.Calls.push_back(std::string("backfill:") + (PLevel == kptHard ? "hard:" : "soft:") +
                       KSchedPassTestPar(P) + (AllowScaling ? ":scaled" : "") +
                       (KSched.InHardPolicySchedulingCycle.load() ? ":inhard" : ""));
  return SUCCESS;
}

int KSchedPassTestRMUpdate()
{
  KSPR.Calls.push_back("rmupdate");
  return SUCCESS;
}

int KSchedPassTestFinalize()
{
  KSPR.Calls.push_back("finalize");
  return SUCCESS;
}

int KSchedPassTestCPLoad(const char *File, KCKPtModeEnum)
{
  KSPR.Calls.push_back(std::string("cpload:") + File);
  for (const std::string &F : KSPR.FailLoads)
    if (F == File)
      return FAILURE;
  return SUCCESS;
}

int KSchedPassTestSpool()
{
  KSPR.Calls.push_back("spool");
  return SUCCESS;
}

int KSchedPassTestSecondPass()
{
  KSPR.Calls.push_back("secondpass");
  return SUCCESS;
}

int KSchedPassTestJournal()
{
  KSPR.Calls.push_back("journal");
  if (KSPR.ShutdownOnJournal)
    KSched.Shutdown = TRUE;
  return SUCCESS;
}

int KSchedPassTestTrig()
{
  KSPR.Calls.push_back("trigfail");
  return SUCCESS;
}

int KSchedPassTestStart(kjob_t *J, char *, int *, const char *Msg)
{
  KSPR.Calls.push_back(std::string("start:") + J->Name + ":" + Msg);
  return SUCCESS;
}

class KSchedProcessJobsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KSchedReset();
    KParReset();
    KJobTablesReset();
    KSPR = KSchedPassTestRecord{};
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.M[kxoJob] = 64; // the pass's working lists are made once with this size
    KSched.State = kssmRunning;
    KSched.EnvChanged = TRUE;
    KUStrCpy(KCP.CPFileName, "/spool/kuvo.ck", sizeof(KCP.CPFileName));
    const kschedpasscalls_t Calls{KSchedPassTestSelectAll, KSchedPassTestSelect,
                                  KSchedPassTestSJobs,     KSchedPassTestRJobs,
                                  KSchedPassTestIJobs,     KSchedPassTestBackFill,
                                  KSchedPassTestRMUpdate,  KSchedPassTestFinalize,
                                  KSchedPassTestCPLoad,    KSchedPassTestSpool,
                                  KSchedPassTestSecondPass, KSchedPassTestJournal,
                                  KSchedPassTestTrig,      KSchedPassTestStart};
    KSchedProcessJobsSetCalls(&Calls);
    ASSERT_TRUE(KJobListAlloc(&SQ));
    ASSERT_TRUE(KJobListAlloc(&HQ));
    Par(0, "ALL", 4);
    Par(1, "p1", 4);
    Par(2, "p2", 4);
  }
  void TearDown() override
  {
    KSchedProcessJobsSetCalls(nullptr);
    KULLFree(&KJobsReadyToRun, nullptr);
    KJobsReadyToRun = nullptr;
    KJobListFree(&SQ);
    KJobListFree(&HQ);
    KJobTablesReset();
    KParReset();
    KSched.Shutdown = FALSE;
    KSchedReset();
    KLogReset();
  }

  static kpar_t *Par(int I, const char *Name, int ConfigNodes, KBFPolicyEnum BF = kbfFirstFit)
  {
    kpar_t *P = &KPar[I];
    KUStrCpy(P->Name, Name, sizeof(P->Name));
    P->Index = I;
    P->ConfigNodes = ConfigNodes;
    P->BFPolicy = BF;
    return P;
  }

  kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    if (J != nullptr)
      J->State = kjsIdle;
    return J;
  }

  // The calls recorded from the first one that starts with Prefix on.
  static std::vector<std::string> CallsOf(const std::string &Prefix)
  {
    std::vector<std::string> R;
    for (const std::string &C : KSPR.Calls)
      if (C.rfind(Prefix, 0) == 0)
        R.push_back(C);
    return R;
  }

  // The per-partition selections and the backfills, in call order.
  static std::vector<std::string> Steps()
  {
    std::vector<std::string> R;
    for (const std::string &C : KSPR.Calls)
      if (C.rfind("sel:", 0) == 0 || C.rfind("backfill:", 0) == 0)
        R.push_back(C);
    return R;
  }

  int Run(int OldDay = -1)
  {
    return KSchedProcessJobs(OldDay < 0 ? KSched.Day : OldDay, SQ, HQ);
  }

  kjob_t **SQ = nullptr;
  kjob_t **HQ = nullptr;
};

TEST_F(KSchedProcessJobsTest, NullListsFailBeforeAnything)
{
  EXPECT_EQ(FAILURE, KSchedProcessJobs(KSched.Day, nullptr, HQ));
  EXPECT_EQ(FAILURE, KSchedProcessJobs(KSched.Day, SQ, nullptr));
  EXPECT_TRUE(KSPR.Calls.empty());
}

// The order of the steps within one pass: suspended, reserved, idle, soft then hard backfill,
// local partitions before peer partitions; a scaling factor adds a scaled second backfill.
TEST_F(KSchedProcessJobsTest, StepsRunInOrderLocalBeforePeer)
{
  KSPR.Jobs = {Job("j.1"), Job("j.2")};
  krm_t Peer{}, SlavePeer{};
  Peer.Type = SlavePeer.Type = krmtKuvo;
  Peer.State = SlavePeer.State = krmsActive;
  bmset(&SlavePeer.Flags, krmfSlavePeer);
  KPar[1].RM = &Peer; // p1 is served by a peer scheduler
  Par(3, "p3", 2)->RM = &SlavePeer;
  KPar[3].VirtualWallTimeScalingFactor = 0.5;
  KPar[0].BFPolicy = kbfFirstFit;
  KSched.SoftPolicyActive = TRUE;

  EXPECT_EQ(SUCCESS, Run());
  std::vector<std::string> Want = {
      "rmupdate",
      "all:hard:ALL",
      "all:soft:ALL",
      "suspended:1",
      "reserved:-",
      "sel:soft:0",
      "sel:soft:1",
      "sel:soft:2",
      "sel:soft:3",
      "idle:-",
      "backfill:soft:-",
      "sel:hard:0",
      "backfill:hard:ALL:inhard",
      "sel:hard:2",
      "backfill:hard:p2:inhard",
      "sel:hard:3",
      "backfill:hard:p3:inhard",
      "backfill:hard:p3:scaled:inhard",
      "sel:hard:1",
      "backfill:hard:p1:inhard",
      "finalize",
  };
  EXPECT_EQ(Want, KSPR.Calls);
  EXPECT_EQ(0, KSched.InHardPolicySchedulingCycle.load());
  EXPECT_EQ(nullptr, KSched.NTRJob);
}

// While slot 2 has no configured nodes the global partition is neither soft-checked nor
// backfilled; a manager at its failure limit skips only the soft check; partitions without
// a backfill policy are not backfilled.
TEST_F(KSchedProcessJobsTest, PartitionSkipsPerStep)
{
  KSPR.Jobs = {Job("j.1")};
  krm_t Failing{};
  Failing.State = krmsActive;
  Failing.FailIteration = KSched.Iteration;
  Failing.FailCount = Failing.MaxFailCount = 3;
  KPar[1].RM = &Failing;
  KPar[2].ConfigNodes = 0; // leaves the usable list too
  Par(3, "p3", 2, kbfNONE);
  EXPECT_EQ(SUCCESS, Run());
  EXPECT_EQ((std::vector<std::string>{"sel:soft:3", "sel:hard:1", "backfill:hard:p1:inhard"}),
            Steps());
}

// Only active managers' partitions with configured nodes are usable; a released slot is
// passed over and an empty name ends the list.
TEST_F(KSchedProcessJobsTest, UsablePartitionList)
{
  KSPR.Jobs = {Job("j.1")};
  krm_t Down{};
  Down.State = krmsDown;
  KPar[1].RM = &Down;
  Par(3, "p3", 0);
  Par(4, "p4", 1);
  KPar[4].Name[0] = '\1'; // released
  Par(5, "p5", 1);
  Par(7, "p7", 1); // after the empty slot 6
  EXPECT_EQ(SUCCESS, Run());
  EXPECT_EQ((std::vector<std::string>{"sel:soft:0", "sel:soft:2", "sel:soft:5", "sel:hard:0",
                                      "sel:hard:2", "sel:hard:5"}),
            CallsOf("sel:"));
}

// A scheduler that is not running, or an iteration without changes, builds the lists but
// starts, reserves and backfills nothing.
TEST_F(KSchedProcessJobsTest, NothingScheduledWhenPausedOrUnchanged)
{
  struct Case {
    KSchedStateEnum State;
    kbool_t EnvChanged;
  } Cases[] = {{kssmPaused, TRUE}, {kssmStopped, TRUE}, {kssmRunning, FALSE}};
  for (const Case &C : Cases) {
    KSPR.Calls.clear();
    KSPR.Jobs = {Job(("j." + std::to_string(C.State) + std::to_string(C.EnvChanged)).c_str())};
    KSched.State = C.State;
    KSched.EnvChanged = C.EnvChanged;
    EXPECT_EQ(SUCCESS, Run());
    EXPECT_EQ((std::vector<std::string>{"all:hard:ALL", "all:soft:ALL"}), CallsOf("all:"));
    EXPECT_TRUE(CallsOf("idle").empty() && CallsOf("backfill").empty() &&
                CallsOf("suspended").empty() && CallsOf("reserved").empty())
        << C.State << " " << C.EnvChanged;
  }
}

// The resource managers' cycle is closed only in changed iterations: while running, or in
// slave mode while paused.
TEST_F(KSchedProcessJobsTest, FinalizeCycleCondition)
{
  struct Case {
    KSchedModeEnum Mode;
    KSchedStateEnum State;
    kbool_t EnvChanged;
    bool Want;
  } Cases[] = {
      {ksmNormal, kssmRunning, TRUE, true},  {ksmNormal, kssmPaused, TRUE, false},
      {ksmNormal, kssmRunning, FALSE, false}, {ksmSlave, kssmPaused, TRUE, true},
      {ksmSlave, kssmRunning, TRUE, false},   {ksmSlave, kssmPaused, FALSE, false},
  };
  for (const Case &C : Cases) {
    KSPR.Calls.clear();
    KSched.Mode = C.Mode;
    KSched.State = C.State;
    KSched.EnvChanged = C.EnvChanged;
    EXPECT_EQ(SUCCESS, Run());
    EXPECT_EQ(C.Want, !CallsOf("finalize").empty()) << C.Mode << " " << C.State;
  }
}

// The first pass (and the pass after a reload) replays the saved state; with the HA lock the
// spool files load before the managers are queried. A missing checkpoint falls back to ".1".
TEST_F(KSchedProcessJobsTest, FirstPassReplay)
{
  struct Case {
    int Iteration;
    kbool_t Reload;
    bool HA;
    std::vector<std::string> Fail;
    std::vector<std::string> Want;
  } Cases[] = {
      {0, FALSE, false, {},
       {"rmupdate", "cpload:/spool/kuvo.ck", "spool", "secondpass", "journal", "trigfail",
        "finalize"}},
      {0, FALSE, true, {},
       {"spool", "rmupdate", "cpload:/spool/kuvo.ck", "secondpass", "journal", "trigfail",
        "finalize"}},
      {7, TRUE, false, {"/spool/kuvo.ck"},
       {"rmupdate", "cpload:/spool/kuvo.ck", "cpload:/spool/kuvo.ck.1", "spool", "secondpass",
        "journal", "trigfail", "finalize"}},
      {0, FALSE, false, {"/spool/kuvo.ck", "/spool/kuvo.ck.1"},
       {"rmupdate", "cpload:/spool/kuvo.ck", "cpload:/spool/kuvo.ck.1", "spool", "secondpass",
        "journal", "trigfail", "finalize"}},
      {7, FALSE, true, {}, {"rmupdate"}},
  };
  for (const Case &C : Cases) {
    KSPR.Calls.clear();
    KSPR.FailLoads = C.Fail;
    KSched.Iteration = C.Iteration;
    KSched.Reload = C.Reload;
    KSched.EnvChanged = FALSE;
    if (C.HA)
      bmset(&KSched.Flags, kschedfFileLockHA);
    else
      bmunset(&KSched.Flags, kschedfFileLockHA);
    EXPECT_EQ(SUCCESS, Run());
    std::vector<std::string> Got;
    for (const std::string &S : KSPR.Calls)
      if (S.rfind("all:", 0) != 0)
        Got.push_back(S);
    EXPECT_EQ(C.Want, Got) << C.Iteration << " " << C.Reload << " " << C.HA;
    EXPECT_EQ(FALSE, KSched.Reload);
    // The replay marks the environment changed, so that pass schedules and closes the cycle.
    EXPECT_EQ(C.Want.size() > 1 ? TRUE : FALSE, KSched.EnvChanged);
  }
}

TEST_F(KSchedProcessJobsTest, ShutdownDuringReplayStopsThePass)
{
  KSched.Iteration = 0;
  KSPR.ShutdownOnJournal = true;
  EXPECT_EQ(FAILURE, Run());
  EXPECT_EQ("trigfail", KSPR.Calls.back());
  EXPECT_TRUE(CallsOf("all:").empty());
}

// Submissions journalled before a crash are replayed by the real replay of the first pass.
TEST_F(KSchedProcessJobsTest, FirstPassReplaysTheSubmitJournal)
{
  KTestTempDir D;
  ASSERT_FALSE(D.Path.empty());
  kschedpasscalls_t Calls{KSchedPassTestSelectAll, KSchedPassTestSelect, KSchedPassTestSJobs,
                          KSchedPassTestRJobs, KSchedPassTestIJobs, KSchedPassTestBackFill,
                          KSchedPassTestRMUpdate, KSchedPassTestFinalize, KSchedPassTestCPLoad,
                          KSchedPassTestSpool, KSchedPassTestSecondPass, nullptr,
                          KSchedPassTestTrig, KSchedPassTestStart};
  KSchedProcessJobsSetCalls(&Calls); // the journal replay is the real one
  KCP.UseSubmitJournal = TRUE;
  std::string Journal = D.Path + "/.ksub.cp.journal";
  std::ofstream(Journal) << "alice 17 <job><Owner>alice</Owner></job>\n";
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
  ASSERT_GT(KSubJournal.ReplayEnd, 0UL);
  KSched.Iteration = 0;
  EXPECT_EQ(SUCCESS, Run());
  EXPECT_EQ(0UL, KSubJournal.ReplayEnd) << "the first pass replays what the journal held";
  KCPSubmitJournalReset();
  KCP.UseSubmitJournal = FALSE;
}

// Jobs queued for an immediate start are started when still live, and the queue is emptied.
TEST_F(KSchedProcessJobsTest, ReadyJobsStartWhenStillLive)
{
  kjob_t *Live = Job("live.1");
  kjob_t *Gone = Job("gone.1");
  ASSERT_EQ(SUCCESS, KULLAdd(&KJobsReadyToRun, Live->Name, Live, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KULLAdd(&KJobsReadyToRun, Gone->Name, Gone, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KJobRemove(&Gone)); // may free the record
  EXPECT_EQ(SUCCESS, Run());
  EXPECT_EQ((std::vector<std::string>{"start:live.1:Starting immediately"}), CallsOf("start:"));
  EXPECT_EQ(nullptr, KJobsReadyToRun);
}

// The idle count left at the end is the hard selection's less the jobs started.
TEST_F(KSchedProcessJobsTest, IdleCountLessStarted)
{
  KSPR.Jobs = {Job("j.1"), Job("j.2"), Job("j.3")};
  KSPR.IdleJobs = 7;
  KSPR.Started = 2;
  EXPECT_EQ(SUCCESS, Run());
  EXPECT_EQ(5, KStat.IdleJobs);
  EXPECT_EQ(2, KStat.IJobsStarted);
}

// Per-partition mode schedules each real partition on its own, never "ALL", "SHARED" or
// "DEFAULT", and with its own list builds.
TEST_F(KSchedProcessJobsTest, PerPartitionRoad)
{
  KSched.PerPartitionScheduling = TRUE;
  KSPR.Jobs = {Job("j.1")};
  Par(3, "SHARED", 2);
  Par(4, "DEFAULT", 2);
  Par(5, "p5", 2);
  EXPECT_EQ(SUCCESS, Run());
  std::vector<std::string> Got;
  for (const std::string &S : KSPR.Calls)
    if (S.rfind("all:", 0) == 0 || S.rfind("idle:", 0) == 0)
      Got.push_back(S);
  EXPECT_EQ((std::vector<std::string>{"all:hard:ALL", "all:hard:p1", "all:soft:p1", "idle:p1",
                                      "all:hard:p2", "all:soft:p2", "idle:p2", "all:hard:p5",
                                      "all:soft:p5", "idle:p5", "all:hard:ALL"}),
            Got);
}

// A job asking for a processor count in a partition that uses its task count gets all its
// tasks on one node while that partition is scheduled, and none asked after it; only jobs
// whose partition list holds the partition take part.
TEST_F(KSchedProcessJobsTest, PerPartitionTasksPerNode)
{
  KSched.PerPartitionScheduling = TRUE;
  kjob_t *J = Job("ttc.1");
  ASSERT_EQ(SUCCESS, KReqCreate(J, nullptr));
  ASSERT_NE(nullptr, J->Req[0]);
  J->Req[0]->TaskCount = 6;
  bmset(&J->Flags, kjfProcsSpecified);
  bmset(&J->SpecPAL, 1);
  J->SystemPrio = 42;
  bmset(&KPar[1].Flags, kpfUseTTC);
  bmset(&KPar[2].Flags, kpfUseTTC);
  KSPR.Jobs = {J};
  EXPECT_EQ(SUCCESS, Run());
  EXPECT_EQ((std::vector<long>{6, 0}), KSPR.TasksPerNodeSeen);
  EXPECT_EQ(0, J->Req[0]->TasksPerNode);
  EXPECT_EQ(42, J->SystemPrio);
}

// The pass is reached from the main loop through the resource-manager directory.
TEST_F(KSchedProcessJobsTest, ReachedThroughTheDirectory)
{
  KRMDirSet(nullptr);
  EXPECT_EQ(SUCCESS, KRMDirSchedProcessJobs(KSched.Day, SQ, HQ));
  EXPECT_TRUE(KSPR.Calls.empty());
  EXPECT_EQ(FAILURE, KRMDirSchedProcessJobs(KSched.Day, nullptr, HQ));
  KRMRegister();
  EXPECT_EQ(SUCCESS, KRMDirSchedProcessJobs(KSched.Day, SQ, HQ));
  EXPECT_EQ("rmupdate", KSPR.Calls.front());
  KRMDirSet(nullptr);
}

} // namespace
