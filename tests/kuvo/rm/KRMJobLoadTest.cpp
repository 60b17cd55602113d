// Loading a job a resource manager reports for the first time: pre-load defaults, post-load
// completion (credentials, QoS, reservations, partitions, holds, limits, active jobs) and the
// shared-memory adjustment.
#include "KRMJobLoad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KCPSpool.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobSpool.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KReq.h"
#include "KSNL.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KMB.h"
#include "KSchedStats.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KRsvJob.h"
#include "kuvo-global.h"
#include "KTestDir.h"

namespace {

// A fixed clock lets the tables give times as plain numbers and expect exact differences, such as
// 10000 seconds for a submission at 1699990000.
constexpr long KRMJobLoadTestNow = 1700000000;

// Gives each test clean global tables, one PBS manager in slot 0, and the user alice with the
// group staff. Jobs listed in Jobs are released and removed in TearDown, so a test that frees a
// job itself must keep it out of that list or take it off again.
class KRMJobLoadTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The tables are global to the process, so they are emptied before the test as well as after
    // it. What another test left behind cannot then change the result.
    Reset();
    KSched.Time = KRMJobLoadTestNow;
    KSched.Iteration = 0;
    KSched.JobMaxNodeCount = 1024;
    KSched.JobMaxTaskCount = 4096;
    KSched.M[kxoNode] = 1024; // the cluster's node table: evaluation weighs jobs against it
    KSched.DeferTime = 3600;
    KSched.AllowRootJobs = FALSE;
    R = &KRM[0];
    KUStrCpy(R->Name, "pbs", sizeof(R->Name));
    R->Index = 0;
    R->Type = krmtPBS;
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
    // Any id other than 0 will do. Post-load treats a user with id 0 as root and refuses the job
    // unless root jobs are allowed.
    U->OID = 1000;
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  }
  void TearDown() override
  {
    // Active-job reservations the loads made go first, while their nodes still exist.
    for (kjob_t *J : Jobs)
      KJobReleaseRsv(J, TRUE, TRUE);
    // J is the loop's copy, so the entries in Jobs still hold the old addresses after this pass.
    // The list is cleared next, before anything can follow them.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    Reset();
  }
  static void Reset()
  {
    KRMDirReset();
    KAQReset();
    KJobTablesReset();
    KNodeTableReset();
    KRMTableReset();
    KQOSTableReset();
    KClassTableReset();
    KCredTableReset();
    KParReset();
    // The message list hangs from KSched, so it is freed while KSched still holds its head and
    // before KSched itself is reset.
    KMBFree(&KSched.MB, TRUE);
    KGResReset(); // the class limit checks register "GPUS"
    KSchedReset();
  }
  // A fresh idle job owned by alice of staff, through pre-load.
  kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    // Pre-load comes before the credentials and before whatever the test sets, because it puts
    // many fields back to their defaults. Values that a test gave the job earlier could be lost.
    KRMJobPreLoad(J, Name, R);
    J->Credential.U = U;
    J->Credential.G = G;
    // Under this policy a rejected job is held and stays in the table. The tests can then look at
    // its hold and reason, and TearDown still finds a valid record.
    bmset(&J->JobRejectPolicyBM, kjrpHold);
    return J;
  }
  // J as the job table holds it (rejections must never destroy the record).
  static bool IsFiled(const kjob_t *J)
  {
    // Finding the name is not enough. The address is compared too, so a different record filed
    // under the same name does not pass.
    kjob_t *F = nullptr;
    return KJobFind(J->Name, &F, kjsmBasic) == SUCCESS && F == J;
  }
  krm_t *R = nullptr;
  kgcred_t *U = nullptr;
  kgcred_t *G = nullptr;
  std::vector<kjob_t *> Jobs;
};

// -- pre-load

TEST_F(KRMJobLoadTest, ReqPreLoadSetsRequirementDefaults)
{
  // The requirement is filled with amounts other than the defaults, so the checks show that
  // pre-load overwrites them: 8 processors become 1, and memory, disk and swap become 0.
  kreq_t RQ;
  RQ.DRes.Procs = 8;
  RQ.DRes.Mem = 512;
  RQ.DRes.Disk = 10;
  RQ.DRes.Swap = 20;
  RQ.RMIndex = 7;
  EXPECT_EQ(SUCCESS, KRMReqPreLoad(&RQ, nullptr));
  EXPECT_EQ(7, RQ.RMIndex) << "no manager leaves the index";
  EXPECT_EQ(1, RQ.DRes.Procs);
  EXPECT_EQ(0, RQ.DRes.Mem + RQ.DRes.Disk + RQ.DRes.Swap);
  for (char C : RQ.ReqNRC)
    EXPECT_EQ(kcmpGE, C);

  // The index is taken from the manager's own field and not from its place in the table, so the
  // field has to be set here.
  KRM[3].Index = 3;
  EXPECT_EQ(SUCCESS, KRMReqPreLoad(&RQ, &KRM[3]));
  EXPECT_EQ(3, RQ.RMIndex);
  EXPECT_EQ(FAILURE, KRMReqPreLoad(nullptr, R));
}

TEST_F(KRMJobLoadTest, PreLoadGivesLoadTimeDefaults)
{
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("j1", TRUE, &J, nullptr));
  Jobs.push_back(J);
  // The iteration and the job's fields get values that pre-load must replace or copy. With a fresh
  // record, a default that was never written could pass unnoticed.
  KSched.Iteration = 4;
  KSched.EnvChanged = FALSE;
  J->State = kjsRunning;
  J->SystemPrio = 9;
  J->AWallTime = 50;
  J->Request.TC = 16;
  J->SpecWCLimit[1] = 600;
  bmset(&J->Hold, khUser);
  J->Req[0]->DRes.Procs = 4;
  EXPECT_EQ(SUCCESS, KRMJobPreLoad(J, "j1", R));

  EXPECT_EQ(R, J->SubmitRM);
  EXPECT_TRUE(KSched.EnvChanged);
  EXPECT_EQ(KRMJobLoadTestNow, J->CTime);
  EXPECT_EQ(KRMJobLoadTestNow, J->ATime);
  EXPECT_EQ(4, J->UIteration);
  EXPECT_EQ(-1, J->EffQueueDuration);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifIsNew));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifTaskCountIsDefault));
  // The same number is used further down for a job without a completion date and for an infinite
  // wall-clock limit.
  EXPECT_EQ(2140000000UL, J->CMaxDate);
  EXPECT_EQ(2140000000UL, J->TermTime);
  EXPECT_TRUE(bmisclear(&J->Hold));
  EXPECT_EQ(0, J->SystemPrio);
  EXPECT_EQ(0, J->AWallTime);
  EXPECT_EQ(1, J->Request.TC);
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(0, J->SpecWCLimit[1]);
  // These are samples from both ends of the set. The next test compares all slots, and the third
  // partition set as well.
  for (unsigned int P : {0u, 1u, 31u}) {
    EXPECT_TRUE(bmisset(&J->PAL, P)) << P;
    EXPECT_TRUE(bmisset(&J->SpecPAL, P)) << P;
  }
  EXPECT_EQ(1, J->Req[0]->DRes.Procs);
  EXPECT_EQ(R->Index, J->Req[0]->RMIndex);
  EXPECT_EQ(FAILURE, KRMJobPreLoad(nullptr, "x", R));
}

// Pre-load gives every partition slot to the three partition sets in one step: the bytes and
// the size of each set must be exactly those of setting the slots one by one, whatever the
// set held before (empty, a few slots, a slot past the partition slots, all of them).
TEST_F(KRMJobLoadTest, PreLoadPartitionSetsMatchSettingEachSlot)
{
  // The row with a slot beyond KMAX_PAR matters most: that slot must still be set afterwards, so
  // pre-load has to add the partition slots to the set and not replace it.
  const struct {
    const char *Case;
    std::vector<unsigned int> Before;
  } Rows[] = {
      {"empty", {}},
      {"a few slots", {3, 17}},
      {"a slot past the partition slots", {KMAX_PAR + 8}},
      {"the last slot only", {KMAX_PAR - 1}},
      {"every slot", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
  };
  int Row = 0;
  for (const auto &Rw : Rows) {
    SCOPED_TRACE(Rw.Case);
    kjob_t *J = nullptr;
    const std::string Name = "pal" + std::to_string(Row++);
    ASSERT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &J, nullptr));
    Jobs.push_back(J);
    kbitmap_t Ref;
    for (unsigned int B : Rw.Before)
      bmset(&Ref, B);
    // The three sets take their starting value before the loop below extends Ref. In the other
    // order they would already hold the expected result, and the test would prove nothing.
    for (kbitmap_t *PAL : {&J->SpecPAL, &J->SysPAL, &J->PAL})
      *PAL = Ref;
    for (unsigned int P = 0; P < KMAX_PAR; P++)
      bmset(&Ref, P);
    ASSERT_EQ(SUCCESS, KRMJobPreLoad(J, Name.c_str(), R));
    EXPECT_EQ(Ref.ToString(), J->SpecPAL.ToString());
    EXPECT_EQ(Ref.ToString(), J->SysPAL.ToString());
    EXPECT_EQ(Ref.ToString(), J->PAL.ToString());
    // The size is compared separately from the text form, since the one-step way of filling the
    // set has to keep both in line.
    EXPECT_EQ(Ref.Size, J->PAL.Size);
  }
}

// Post-load reads a job's extension text with the attributes a manager may give: a job
// without text must end exactly as one with empty text (the whole spool record, the message
// and the scheduler messages), and text of an allowed attribute is still read.
TEST_F(KRMJobLoadTest, PostLoadWithoutExtensionTextIsAsWithEmptyText)
{
  // Holds what one load left behind, copied out as plain values, because the job is gone by the
  // time two loads are compared.
  struct Out {
    int RC = 0;
    std::string Record, EMsg, MB;
    int SetSelection = 0;
  };
  // Loads one job and returns its traces. The name is the same each time and the job is removed
  // before the return, so two results can differ only through the extension text.
  auto Load = [&](const char *Text) {
    Out O;
    kjob_t *J = Job("rmx");
    if (Text != nullptr)
      KUStrDup(&J->RMXString, Text);
    // The old text makes the empty message of the baseline meaningful: a successful load has to
    // clear the buffer.
    char EMsg[KMAX_LINE] = "stale message of an earlier call";
    O.RC = KRMJobPostLoad(J, nullptr, R, EMsg);
    O.EMsg = EMsg;
    O.SetSelection = (J->Req[0] != nullptr) ? static_cast<int>(J->Req[0]->SetSelection) : -1;
    // The text itself is not compared: only what reading it did to the job.
    KUFree(&J->RMXString);
    EXPECT_EQ(SUCCESS, KJobToCPString(J, O.Record));
    for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
      O.MB += std::string((M->Data != nullptr) ? M->Data : "") + "\n";
    KJobReleaseRsv(J, TRUE, TRUE);
    KJobRemove(&J);
    // Job() put this record at the end of the list. It is already removed, so its entry must go
    // too, or TearDown would release it a second time.
    Jobs.pop_back();
    // The messages are dropped after each load; otherwise the next result would include those of
    // the loads before it.
    KMBFree(&KSched.MB, TRUE);
    return O;
  };
  const Out None = Load(nullptr);
  ASSERT_EQ(SUCCESS, None.RC);
  ASSERT_FALSE(None.Record.empty());
  EXPECT_EQ("", None.EMsg) << "a load that succeeds leaves no message";
  const struct {
    const char *Text;
    bool Same; // the job ends as one without text
  } Rows[] = {
      {"", true},
      {"nodeset=ONEOF:FEATURE:fast", false},
  };
  for (const auto &Rw : Rows) {
    SCOPED_TRACE(Rw.Text);
    const Out O = Load(Rw.Text);
    EXPECT_EQ(None.RC, O.RC);
    EXPECT_EQ(None.EMsg, O.EMsg);
    EXPECT_EQ(None.MB, O.MB);
    // For the node set text only the selection is checked, because the record may then differ from
    // the baseline. Empty text must match it in full.
    if (Rw.Same) {
      EXPECT_EQ(None.Record, O.Record);
      EXPECT_EQ(None.SetSelection, O.SetSelection);
    } else {
      EXPECT_NE(None.SetSelection, O.SetSelection) << "the node set of the text was not read";
    }
  }
}

TEST_F(KRMJobLoadTest, PreLoadWithoutNameOrManagerKeepsThem)
{
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("keep", TRUE, &J, nullptr));
  Jobs.push_back(J);
  // Slot 2 and index 5 both differ from what the usual manager in slot 0 would give, so a pre-load
  // that filled in a manager by itself would show.
  J->SubmitRM = &KRM[2];
  J->Req[0]->RMIndex = 5;
  KSched.Iteration = 3;
  KRMJobPreLoad(J, nullptr, nullptr);
  EXPECT_STREQ("keep", J->Name);
  EXPECT_EQ(&KRM[2], J->SubmitRM);
  EXPECT_EQ(5, J->Req[0]->RMIndex);
  EXPECT_EQ(kjsIdle, J->State);
}

// A temporary record (a trace line's job) is named "temporary_job" until its own name is
// known: a spool record under that name is another job's and must not reach it, while an
// ordinary job of that name takes its record back.
TEST_F(KRMJobLoadTest, PreLoadOfATemporaryRecordRestoresNoSpoolRecord)
{
  KTestTempDir Dir("kuvo-rmjobload-temp");
  ASSERT_FALSE(Dir.Path.empty());
  KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), sizeof(KSched.CheckpointDir));
  kjob_t *Owner = nullptr;
  // The jobs of this test are released with KJobFreeTemp and never join Jobs. The owner is freed
  // as soon as its record is written, so only the file is left for the rows to find.
  ASSERT_EQ(SUCCESS, KJobCreate("temporary_job", FALSE, &Owner, nullptr));
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(Owner, "<job State=\"Running\"></job>", TRUE));
  KJobFreeTemp(&Owner);
  struct Row { const char *Name; bool Temporary; bool Restored; };
  const Row Rows[] = {
    {"temporary record", true, false},
    {"ordinary job of that name", false, true},
  };
  // Both rows meet the same spool file under the same name. What differs is how the record was
  // made, so the name alone cannot be what decides about the restore.
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = nullptr;
    if (Rw.Temporary) {
      ASSERT_EQ(SUCCESS, KJobMakeTempWithoutTaskMap(&J));
    } else {
      ASSERT_EQ(SUCCESS, KJobCreate("temporary_job", FALSE, &J, nullptr));
    }
    ASSERT_NE(nullptr, J);
    ASSERT_STREQ("temporary_job", J->Name);
    EXPECT_EQ(SUCCESS, KRMJobPreLoad(J, nullptr, R));
    EXPECT_EQ(Rw.Restored, bmisset(&J->IFlags, kjifWasLoadedFromCP) == TRUE);
    // The spool record says Running and an untouched job is idle, so the state shows whether the
    // record was read, in addition to the flag.
    EXPECT_EQ(Rw.Restored ? kjsRunning : kjsIdle, J->State);
    KJobFreeTemp(&J);
  }
}

TEST_F(KRMJobLoadTest, LowerLibrariesReachLoadingThroughTheDirectory)
{
  // Reset() emptied the directory in SetUp, so the loading functions have to be registered before
  // the directory calls can reach them.
  KRMRegister();
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("viadir", TRUE, &J, nullptr));
  Jobs.push_back(J);
  EXPECT_EQ(SUCCESS, KRMDirJobPreLoad(J, "viadir", R));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifIsNew)) << "the real pre-load ran";
  char EMsg[KMAX_LINE] = "";
  // The job has no user, which is one of post-load's own reasons to refuse. Its exact message
  // tells the real function apart from any other failure.
  EXPECT_EQ(FAILURE, KRMDirJobPostLoad(J, nullptr, R, EMsg));
  EXPECT_STREQ("no user specified", EMsg) << "the real post-load ran";
  KRMDirReset();
}

// -- post-load: arguments, times, credentials

TEST_F(KRMJobLoadTest, PostLoadRefusesMissingJobOrManager)
{
  kjob_t *J = Job("a1");
  char EMsg[KMAX_LINE] = "old";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(nullptr, nullptr, R, EMsg));
  EXPECT_STREQ("internal error", EMsg);
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, nullptr, EMsg));
  EXPECT_STREQ("internal error", EMsg);
  // The message buffer is optional, and a refusal without one must still return FAILURE.
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, nullptr, nullptr));
}

TEST_F(KRMJobLoadTest, SubmitTimeComesFromStartOrNow)
{
  struct Row { const char *Name; unsigned long Submit, Start, WantSubmit; };
  const Row Rows[] = {
    {"submit time kept", 1699990000, 0, 1699990000},
    {"start time stands in", 0, 1699995000, 1699995000},
    {"neither: now", 0, 0, KRMJobLoadTestNow},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    const std::string Name = "t" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    J->SubmitTime = Rw.Submit;
    J->StartTime = Rw.Start;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    EXPECT_EQ(Rw.WantSubmit, J->SubmitTime);
    EXPECT_EQ(Rw.WantSubmit, J->SystemQueueTime);
    // The wait counts from whichever time was chosen. With only a start time of 1699995000 the job
    // has waited 5000 seconds, and with neither time it has waited 0.
    EXPECT_EQ(static_cast<long>(KRMJobLoadTestNow - Rw.WantSubmit), J->EffQueueDuration);
    EXPECT_EQ(kjsIdle, J->EState);
    EXPECT_EQ(R, J->DestinationRM) << "the submit manager runs it";
  }
}

TEST_F(KRMJobLoadTest, CredentialsAreRequiredAndGroupJoinsUsersAccessList)
{
  kjob_t *J = Job("c1");
  J->Credential.U = nullptr;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, R, EMsg));
  EXPECT_STREQ("no user specified", EMsg);

  kjob_t *K = Job("c2");
  ASSERT_EQ(SUCCESS, KRMJobPostLoad(K, nullptr, R, EMsg)) << EMsg;
  kln_t *L = nullptr;
  // The fixture never puts staff on alice's list, so the entry can only come from the load of the
  // second job.
  EXPECT_EQ(SUCCESS, KULLCheck(U->F.GAL, "staff", &L));
}

TEST_F(KRMJobLoadTest, RootJobsNeedPermission)
{
  // The id makes the user root here. The name is still alice, yet the refusal speaks of root.
  U->OID = 0;
  kjob_t *J = Job("r1");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, R, EMsg));
  EXPECT_STREQ("user root cannot submit jobs", EMsg);
  EXPECT_TRUE(IsFiled(J));

  KSched.AllowRootJobs = TRUE;
  kjob_t *K = Job("r2");
  EXPECT_EQ(SUCCESS, KRMJobPostLoad(K, nullptr, R, EMsg)) << EMsg;
}

TEST_F(KRMJobLoadTest, RequiredReservationOfTheUserWinsOverTheClass)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  struct Row { const char *Name; const char *UserRsv; const char *ClassRsv; const char *Want; bool NotAdvres; };
  const Row Rows[] = {
    {"user with !", "!ursv", "crsv", "ursv", true},
    {"class alone", nullptr, "crsv", "crsv", false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // A null source leaves the user without a required reservation. The second row needs that,
    // since the first one gave the user "!ursv".
    KUStrDup(&U->F.ReqRsv, Rw.UserRsv);
    KUStrDup(&C->F.ReqRsv, Rw.ClassRsv);
    kjob_t *J = Job(N++ == 0 ? "v1" : "v2");
    J->Credential.C = C;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    ASSERT_NE(nullptr, J->ReqRID);
    EXPECT_STREQ(Rw.Want, J->ReqRID);
    // The leading "!" is not part of the reservation's name. It is removed, so "!ursv" becomes
    // "ursv", and it sets this flag instead; a plain name leaves the flag clear.
    EXPECT_EQ(Rw.NotAdvres, static_cast<bool>(bmisset(&J->IFlags, kjifNotAdvres)));
    EXPECT_TRUE(bmisset(&J->SpecFlags, kjfAdvRsv));
    EXPECT_TRUE(bmisset(&J->Flags, kjfAdvRsv));
  }
  KUStrDup(&U->F.ReqRsv, nullptr);
  KUStrDup(&C->F.ReqRsv, nullptr);
}

TEST_F(KRMJobLoadTest, MinimumWallClockBecomesTheLimit)
{
  struct Row { const char *Name; kbool_t ExtendStart; unsigned long WantOrig; };
  // The two starting limits differ, 900 specified and 700 in force, so the kept value shows its
  // source. With the extended start setting the 700 is kept, without it the 900. The minimum of
  // 300 then replaces both specified limits.
  const Row Rows[] = {{"specified limit kept", FALSE, 900}, {"in-force limit kept", TRUE, 700}};
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSched.JobExtendStartWallTime = Rw.ExtendStart;
    kjob_t *J = Job(N++ == 0 ? "w1" : "w2");
    J->MinWCLimit = 300;
    J->WCLimit = 700;
    J->SpecWCLimit[1] = 900;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    EXPECT_EQ(Rw.WantOrig, J->OrigWCLimit);
    EXPECT_EQ(300, J->SpecWCLimit[1]);
    EXPECT_EQ(300, J->SpecWCLimit[0]);
  }
}

TEST_F(KRMJobLoadTest, DefaultOperatingSystemFirstSetWins)
{
  bmset(&KSched.Flags, kschedfAllowMultiCompute);
  // A value of 0 means that no system is set at that level. The search goes from the manager to
  // the scheduler and then to the partition, so 0, 4, 5 gives 4.
  struct Row { const char *Name; int RMOS, SchedOS, ParOS, Want; };
  const Row Rows[] = {
    {"manager's", 3, 4, 5, 3}, {"scheduler's", 0, 4, 5, 4}, {"partition's", 0, 0, 5, 5},
    {"none", 0, 0, 0, 0},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->DefOS = Rw.RMOS;
    KSched.DefaultJobOS = Rw.SchedOS;
    KPar[1].ReqOS = Rw.ParOS;
    const std::string Name = "os" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    EXPECT_EQ(Rw.Want, J->Req[0]->Opsys);
  }
  // A job that names its system keeps it.
  R->DefOS = 3;
  kjob_t *J = Job("osown");
  J->Req[0]->Opsys = 9;
  KRMJobPostLoad(J, nullptr, R, nullptr);
  EXPECT_EQ(9, J->Req[0]->Opsys);
}

// -- post-load: rejections and stops

TEST_F(KRMJobLoadTest, TooManyNodesHoldsTheJobAndStops)
{
  struct Row { const char *Name; int TC, NC, PPN, Limit; bool Fails; };
  // A given node count is used as it is: 3 nodes exceed a limit of 2. Without one, the tasks are
  // divided by the processors per node, 8 by 4 giving 2. A node size of 0 cannot divide, and the
  // job then counts as one node.
  const Row Rows[] = {
    {"8 tasks over 4 per node is 2 nodes", 8, 0, 4, 1, true},
    {"within the limit", 8, 0, 4, 2, false},
    {"no node size: one node", 8, 0, 0, 1, false},
    {"node count given", 1, 3, 4, 2, true},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The field keeps the first refused job until it is cleared. Each row needs it empty to see
    // whether its own job is entered.
    KSched.JobMaxNodeCountOFOID.clear();
    KPar[0].MaxPPN = Rw.PPN;
    KSched.JobMaxNodeCount = Rw.Limit;
    const std::string Name = "n" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    J->Request.TC = Rw.TC;
    J->Request.NC = Rw.NC;
    char EMsg[KMAX_LINE] = "";
    const int RC = KRMJobPostLoad(J, nullptr, R, EMsg);
    EXPECT_TRUE(IsFiled(J));
    if (!Rw.Fails) {
      EXPECT_EQ(SUCCESS, RC) << EMsg;
      EXPECT_FALSE(bmisset(&J->Hold, khBatch));
      EXPECT_EQ("", KSched.JobMaxNodeCountOFOID);
      continue;
    }
    EXPECT_EQ(FAILURE, RC);
    EXPECT_TRUE(bmisset(&J->Hold, khBatch));
    EXPECT_EQ(khrNoResources, J->HoldReason);
    EXPECT_EQ(Name, KSched.JobMaxNodeCountOFOID);
    EXPECT_NE(nullptr, strstr(EMsg, "job requests too many nodes - "));
  }
  // The first refused job stays named.
  KPar[0].MaxPPN = 1;
  // The field is not cleared this time. It holds n3 from the last row, and this further refusal
  // must not replace that name.
  KSched.JobMaxNodeCount = 1;
  kjob_t *J = Job("later");
  J->Request.TC = 4;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, R, EMsg));
  EXPECT_STREQ("job requests too many nodes - 4 nodes requested, 1 node per job limit (NC 0 TC 4 PPN 1)",
               EMsg);
  EXPECT_EQ("n3", KSched.JobMaxNodeCountOFOID);
  bool Told = false;
  // The list still holds the messages of all the rows. The one looked for comes from the first
  // row, where 2 nodes were wanted under a limit of 1.
  for (const kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
    Told = Told || (M->Data != nullptr &&
                    strcmp(M->Data, "job n0 requests 2 nodes, JOBMAXNODECOUNT set to 1 "
                                    "(increase JOBMAXNODECOUNT?)") == 0);
  EXPECT_TRUE(Told) << "the scheduler's messages name the refused job";
}

TEST_F(KRMJobLoadTest, GResOnlyKeepsOnlyGenericResourceRequirements)
{
  kjob_t *J = Job("g1");
  // The job now has two requirements, and only the second asks for a generic resource. The load
  // must drop the first and move the second to the front, with its processors and memory set to 0.
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  RQ1->DRes.Procs = 2;
  RQ1->DRes.Mem = 64;
  KSNLSetCount(&RQ1->DRes.GenericRes, 1, 3);
  bmset(&J->SpecFlags, kjfGResOnly);
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
  ASSERT_NE(nullptr, J->Req[0]);
  EXPECT_EQ(nullptr, J->Req[1]);
  EXPECT_FALSE(KSNLIsEmpty(&J->Req[0]->DRes.GenericRes));
  EXPECT_EQ(0, J->Req[0]->DRes.Procs);
  EXPECT_EQ(0, J->Req[0]->DRes.Mem);

  kjob_t *K = Job("g2");
  // This job has no generic resource at all, so dropping the other requirements would leave it
  // empty. It is rejected and held instead.
  bmset(&K->SpecFlags, kjfGResOnly);
  EXPECT_EQ(FAILURE, KRMJobPostLoad(K, nullptr, R, EMsg));
  EXPECT_STREQ("gresonly flag used on non-gres job", EMsg);
  EXPECT_TRUE(IsFiled(K));
  EXPECT_TRUE(bmisset(&K->Hold, khBatch));
  EXPECT_EQ(khrRMReject, K->HoldReason);
}

TEST_F(KRMJobLoadTest, InteractiveJobsCanBeDisabled)
{
  KSched.DisableInteractiveJobs = TRUE;
  kjob_t *J = Job("i1");
  J->IsInteractive = TRUE;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, R, EMsg));
  EXPECT_STREQ("interactive jobs are currently disabled", EMsg);
  EXPECT_TRUE(IsFiled(J));
  // The fixture asks for a hold on rejection, but for an interactive job the load marks a cancel.
  // The record itself stays in the table.
  EXPECT_TRUE(bmisset(&J->IFlags, kjifCancel)) << "a held interactive job is cancelled";

  KSched.DisableInteractiveJobs = FALSE;
  kjob_t *K = Job("i2");
  K->IsInteractive = TRUE;
  EXPECT_EQ(SUCCESS, KRMJobPostLoad(K, nullptr, R, EMsg)) << EMsg;
}

TEST_F(KRMJobLoadTest, EvaluationFailureDefersOrRejects)
{
  // A refusal for want of partitions (no partition left to the job) only defers the job; any
  // other refusal (the group may not submit) rejects it, as does a partition refusal after a
  // fair-share failure. Mirrored jobs are not evaluated.
  struct Row { const char *Name; bool NoPartition; bool GroupRefused; bool FSFail; bool Mirrored; bool WantHold; };
  const Row Rows[] = {
    {"partition: deferred", true, false, false, false, false},
    {"partition after a fair-share failure: rejected", true, false, true, false, true},
    {"other reason: rejected", false, true, false, false, true},
    {"mirrored job not evaluated", false, true, false, true, false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    G->NoSubmit = Rw.GroupRefused;
    const std::string Name = "e" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    // The name is what makes the partition exist for the job. Blanking it leaves no partition to
    // grant access, and the evaluation then refuses for want of partitions.
    if (Rw.NoPartition)
      KPar[0].Name[0] = '\0'; // no partition grants the job access
    if (Rw.FSFail)
      bmset(&J->IFlags, kjifFairShareFail);
    if (Rw.Mirrored) {
      // Both flags together make the job a mirrored one. Its group may not submit, just as in the
      // row before, yet no hold may appear.
      bmset(&J->SpecFlags, kjfNoRMStart);
      bmset(&J->SpecFlags, kjfClusterLock);
    }
    char EMsg[KMAX_LINE] = "";
    // The load succeeds in every row. A refused evaluation shows in the hold or in the later start
    // time and not in the return value.
    EXPECT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    EXPECT_EQ(Rw.WantHold, static_cast<bool>(bmisset(&J->Hold, khBatch)));
    if (!Rw.Mirrored && !Rw.WantHold) {
      // A deferred job may not start at once: its earliest start has to lie at least 2 seconds
      // after the current time.
      EXPECT_GE(J->SMinTime, static_cast<unsigned long>(KRMJobLoadTestNow + 2));
    }
    EXPECT_TRUE(IsFiled(J));
    // The partition gets a name again, so the next row is not refused for the same reason.
    KPar[0].Name[0] = 'A';
  }
  G->NoSubmit = false;
}

TEST_F(KRMJobLoadTest, RestrictedAttributesAndContainerMasterStopTheLoad)
{
  // An infinite wall-clock limit is a restricted attribute the scheduler does not allow here.
  kjob_t *J = Job("x1");
  ASSERT_EQ(SUCCESS, KJobAllocTX(J));
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = 2140000000L;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, R, EMsg));
  EXPECT_STREQ("infinite walltime jobs not allowed\n", EMsg);

  // A container master job whose container already has another master.
  kjob_t *K = Job("x2");
  // The container names another job as its owner and creator, so x2 comes second when it claims to
  // be the master.
  kvc_t Taken{};
  Taken.Owner = "job:other";
  Taken.CreateJob = "other";
  bmset(&K->Flags, kjfVCMaster);
  bmset(&K->SpecFlags, kjfVCMaster);
  KULLAdd(&K->ParentVCs, "vc1", &Taken, nullptr, nullptr);
  EXPECT_EQ(FAILURE, KRMJobPostLoad(K, nullptr, R, EMsg));
  EXPECT_STREQ("error setting VCMaster (VC already has master)\n", EMsg);
  EXPECT_TRUE(IsFiled(K));
}

TEST_F(KRMJobLoadTest, WorkloadManagerMustExist)
{
  kjob_t *J = Job("wl");
  ASSERT_EQ(SUCCESS, KJobAllocTX(J));
  KUStrDup(&J->TemplateExtensions->WorkloadRMID, "pbs");
  KRMTableReset(); // the submit manager's record is gone from the table
  // One other manager is entered so that the search runs over a table with content and still does
  // not find "pbs".
  KUStrCpy(KRM[5].Name, "other", sizeof(KRM[5].Name));
  // This record has the right name but lies outside the table. The load gets a valid manager as
  // its argument, and only the lookup by name can fail.
  krm_t Gone{};
  KUStrCpy(Gone.Name, "pbs", sizeof(Gone.Name));
  J->SubmitRM = &Gone;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobPostLoad(J, nullptr, &Gone, EMsg));
  EXPECT_STREQ("cannot locate workload RM 'pbs'", EMsg);
  // Gone is a local record, while the job lives on until TearDown. Both pointers are cleared so
  // that the removal does not follow them into a dead stack frame.
  J->SubmitRM = nullptr;
  J->DestinationRM = nullptr;
}

// -- post-load: allocated jobs

TEST_F(KRMJobLoadTest, RunningJobWallTimeFollowsTheClock)
{
  struct Row { const char *Name; long AWall; long RunTime; long Want; };
  // The reported time may lag the clock by up to 2 seconds and is then kept: 100 stays 100 at a
  // run time of 102. At 103 the lag is 3 and the clock's value is taken. A time ahead of the clock
  // is cut to it, so 200 becomes 150.
  const Row Rows[] = {
    {"one second behind kept", 100, 101, 100},   {"two seconds behind kept", 100, 102, 100},
    {"three seconds behind corrected", 100, 103, 103}, {"ahead of the clock cut", 200, 150, 150},
    {"unset takes the run time", 0, 40, 40},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    const std::string Name = "run" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    J->State = kjsRunning;
    J->SubmitTime = KRMJobLoadTestNow - 1000;
    J->StartTime = KRMJobLoadTestNow - Rw.RunTime;
    // The dispatch time has to be given. Without it the load would set the start to the current
    // time, and each run time in the table would be 0.
    J->DispatchTime = J->StartTime;
    J->AWallTime = Rw.AWall;
    J->SpecWCLimit[1] = 3600;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    EXPECT_EQ(Rw.Want, J->AWallTime);
    // The remaining time follows the start time and not the reported wall time. In the first row
    // it is 3600 - 101 = 3499, although 100 is kept as the wall time.
    EXPECT_EQ(3600 - Rw.RunTime, J->RemainingTime);
    EXPECT_EQ(3600, J->WCLimit);
    EXPECT_EQ(J->Request.TC, J->Alloc.TC) << "no tasks were reported";
    EXPECT_EQ(static_cast<long>(J->StartTime - J->SubmitTime), J->EffQueueDuration);
  }
}

TEST_F(KRMJobLoadTest, RunningJobIsBookedOnItsNodesAndFiledActive)
{
  KNodeRegister(); // task lists name nodes by their table index
  knode_t *N1 = nullptr;
  knode_t *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
  for (knode_t *N : {N1, N2}) {
    N->CRes.Procs = 8;
    N->CRes.Mem = 1024;
  }
  N1->Load = 1.5;
  N2->Load = 0.5;
  kjob_t *J = Job("booked");
  J->State = kjsRunning;
  J->Request.TC = 3;
  J->Req[0]->TaskCount = 3;
  J->Req[0]->DRes.Mem = 100;
  J->SubmitTime = KRMJobLoadTestNow - 600;
  J->StartTime = KRMJobLoadTestNow - 60;
  J->DispatchTime = J->StartTime;
  J->SpecWCLimit[1] = 3600;
  // One entry stands for one task, so n1 has two tasks and n2 has one, and -1 ends the list. The
  // total of 3 agrees with the task counts set above.
  int TaskList[8] = {N1->Index, N1->Index, N2->Index, -1};
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, TaskList, R, EMsg)) << EMsg;

  EXPECT_EQ(2, N1->TaskCount);
  EXPECT_EQ(1, N2->TaskCount);
  EXPECT_EQ(2, N1->EProcCount);
  EXPECT_EQ(2, N1->DRes.Procs);
  // Each task brings its dedicated amounts to its node: 2 tasks of 100 book 200 memory on n1, next
  // to 2 processors.
  EXPECT_EQ(200, N1->DRes.Mem);
  EXPECT_EQ(1, N2->DRes.Procs);
  EXPECT_EQ(0, N1->SuspendedJCount);
  void *V = nullptr;
  // The active queue is searched by job name and must lead to this very record, not to a copy.
  ASSERT_EQ(SUCCESS, KUHTGet(&KAQ, "booked", &V, nullptr));
  EXPECT_EQ(J, V);
}

TEST_F(KRMJobLoadTest, RunningJobWithoutDispatchTimeStartsNow)
{
  struct Row { const char *Name; bool NoRMStart; };
  const Row Rows[] = {{"dispatch and start set now", false}, {"started elsewhere: left", true}};
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    const std::string Name = "d" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    J->State = kjsRunning;
    J->SubmitTime = KRMJobLoadTestNow - 500;
    // The start time lies 100 seconds back. The ordinary job loses it and starts now, because no
    // dispatch time supports it; the job its manager did not start keeps it, and its dispatch time
    // stays 0.
    J->StartTime = KRMJobLoadTestNow - 100;
    if (Rw.NoRMStart)
      bmset(&J->SpecFlags, kjfNoRMStart);
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    if (Rw.NoRMStart) {
      EXPECT_EQ(0UL, J->DispatchTime);
      EXPECT_EQ(static_cast<unsigned long>(KRMJobLoadTestNow - 100), J->StartTime);
    } else {
      EXPECT_EQ(static_cast<unsigned long>(KRMJobLoadTestNow), J->DispatchTime);
      EXPECT_EQ(static_cast<unsigned long>(KRMJobLoadTestNow), J->StartTime);
    }
  }
}

TEST_F(KRMJobLoadTest, DeadlineQoSSetsTheCompletionDate)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("dl", &Q));
  bmset(&Q->Flags, kqfDeadline);
  struct Row { const char *Name; unsigned long CMax; long QT; double XF; unsigned long Want; int Active; };
  const unsigned long Sub = KRMJobLoadTestNow - 100;
  // The submission is at 1699999900 and the limit is 600. A queue-time target of 50 gives
  // 1700000550. A factor of 2.5 gives 2.5 x 600 = 1500 and so 1700001400. Without a target the
  // date from pre-load stays and is not active.
  const Row Rows[] = {
    {"real date kept", 1800000000, 50, 0.0, 1800000000, 2},
    {"queue-time target", 0, 50, 0.0, Sub + 600 + 50, 2},
    {"expansion-factor target", 0, 0, 2.5, Sub + 1500, 2},
    {"no target", 0, 0, 0.0, 2140000000, 0},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Q->QTTarget = Rw.QT;
    Q->XFTarget = Rw.XF;
    const std::string Name = "q" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str());
    J->Credential.Q = Q;
    bmset(&J->IFlags, kjifQOSLocked);
    // A 0 in the table means that no date was asked for. The job then keeps the value from
    // pre-load, which post-load treats as not set and may replace.
    if (Rw.CMax != 0)
      J->CMaxDate = Rw.CMax;
    J->SubmitTime = Sub;
    J->SpecWCLimit[1] = 600;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
    EXPECT_EQ(Rw.Want, J->CMaxDate);
    EXPECT_EQ(Rw.Active, J->CMaxDateIsActive);
  }
}

// -- shared memory

TEST_F(KRMJobLoadTest, SharedMemoryJobTakesWholeRequirementMemory)
{
  kpar_t *P1 = nullptr;
  kpar_t *P2 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("smp", &P1));
  ASSERT_EQ(SUCCESS, KParAdd("plain", &P2));
  bmset(&P1->Flags, kpfSharedMem);
  kjob_t *J = Job("sm");
  J->Req[0]->DRes.Mem = 100;
  J->Req[0]->TaskCount = 4;
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  RQ1->DRes.Mem = 10;
  RQ1->TaskCount = 2;
  // Memory per task would give 10 x 2 = 20 here, but the requirement already names 50 as its
  // total. The first requirement names none and gets 100 x 4 = 400.
  RQ1->ReqMem = 50;
  const int I1 = P1->Index, I2 = P2->Index;
  ASSERT_EQ(SUCCESS, KRMUpdateSharedMemJob(J));
  EXPECT_EQ(400, J->Req[0]->ReqMem);
  EXPECT_EQ(50, RQ1->ReqMem) << "a given amount stays";
  // The memory now counts once for the whole requirement, so the amount per task has to be 0 or it
  // would be counted twice.
  EXPECT_EQ(0, J->Req[0]->DRes.Mem);
  EXPECT_EQ(0, RQ1->DRes.Mem);
  EXPECT_TRUE(bmisset(&J->PAL, static_cast<unsigned int>(I1)));
  // Pre-load gave the job every partition slot. The adjustment takes away the configured
  // partitions without shared memory and leaves slot 0 alone.
  EXPECT_FALSE(bmisset(&J->PAL, static_cast<unsigned int>(I2)));
  EXPECT_TRUE(bmisset(&J->PAL, 0u)) << "the global partition is not a configured one";
  EXPECT_EQ(FAILURE, KRMUpdateSharedMemJob(nullptr));
}

} // namespace

TEST_F(KRMJobLoadTest, AJobOfAManagerGetsThisSchedulerAndItsNameAsSystemIds)
{
  KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
  kjob_t *J = Job("r17");
  // The identifier at the manager is set by hand here, as a manager's report would bring it. The
  // load then fills in both system ids, which nothing in this test sets before.
  KJobSetText(J, J->SRMJID, "r17");
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRMJobPostLoad(J, nullptr, R, EMsg)) << EMsg;
  ASSERT_NE(nullptr, J->SystemJID);
  EXPECT_STREQ("r17", J->SystemJID);
  ASSERT_NE(nullptr, J->SystemID);
  EXPECT_STREQ("kuvo", J->SystemID);
}

// -- the first spool record

// The internal queue's jobs live in their spool records; here none can be written (the
// directory is gone). A job a submission prepared fails to load, saying why; a job loaded
// otherwise (reloaded, its record kept elsewhere) loads as before. Neither is destroyed.
TEST_F(KRMJobLoadTest, AnUnwritableRecordFailsOnlyASubmittedJob)
{
  // mkdtemp writes the final name over the X characters, so the path must be a writable array and
  // not a literal.
  char Dir[] = "/tmp/kuvo-rmjobload-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  // This directory below the new one is never created, so every attempt to write a record into it
  // fails.
  const std::string Gone = std::string(Dir) + "/gone";
  KUStrCpy(KSched.CheckpointDir, Gone.c_str(), sizeof(KSched.CheckpointDir));
  KSched.Iteration = 2;
  // The flag turns the fixture's manager into the internal queue, whose jobs need the spool
  // record.
  bmset(&R->IFlags, krmifLocalQueue);
  struct Row { const char *Name; bool Submitted; int Want; const char *EMsg; };
  const Row Rows[] = {
    {"s1", true, FAILURE, "cannot write the spool record of job 's1'"},
    {"r1", false, SUCCESS, ""},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(Rw.Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    if (Rw.Submitted) {
      // The choice of pre-load is the only difference between the rows, and it is what marks a job
      // as a submission. The fixture's Job() always uses the ordinary one, so the setup is
      // repeated here.
      ASSERT_EQ(SUCCESS, KRMJobPreLoadNew(J, Rw.Name, R));
    } else {
      ASSERT_EQ(SUCCESS, KRMJobPreLoad(J, Rw.Name, R));
    }
    J->Credential.U = U;
    J->Credential.G = G;
    bmset(&J->JobRejectPolicyBM, kjrpHold);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rw.Want, KRMJobPostLoad(J, nullptr, R, EMsg));
    EXPECT_STREQ(Rw.EMsg, EMsg);
    EXPECT_TRUE(IsFiled(J));
  }
  // rmdir removes an empty directory only, which is enough because no record could be written.
  rmdir(Dir);
}
