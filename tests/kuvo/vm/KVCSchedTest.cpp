// Joint scheduling of a container's jobs through the real earliest-start search and
// reservation code, on four four-processor nodes.
#include "KVCSched.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KJobFind.h"
#include "KJobReserve.h"
#include "KPar.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KVCCtl.h"
#include "KXML.h"
#include "KTrans.h"
#include "KUHash.h"
#include "KUIRsvCtl.h"
#include "KUStr.h"
#include "KVCTestUtil.h"
#include "kuvo-global.h"

namespace {

// Prepares four idle nodes of four processors each, 16 in all, on top of the tables KVCFixture
// empties. With nothing running or reserved, a small held job can start at Now, so a later start
// in a test must come from something that test set up itself.
class KVCSchedTest : public KVCFixture {
 protected:
  // Owner of the jobs made by Held. It is set near the end of SetUp, after the base class has
  // emptied the credential table, and is replaced whenever SetUp runs again.
  kgcred_t *Alice = nullptr;

  void SetUp() override
  {
    // The base SetUp writes KSched.Time, Shutdown and VCIDCounter, so KSched is reset before it.
    // The scheduler fields below are filled in after both.
    KSchedReset();
    KParReset();
    KVCFixture::SetUp();
    KRsvFreeTable();
    KSched.Iteration = 5;
    KSched.M[kxoNode] = 64;
    KSched.M[kxoJob] = 256;
    KSched.DeferTime = 3600;
    KSched.MaxRsvPerNode = 64;
    KSched.JobMaxTaskCount = 4096;
    KSched.MaxPrioJobStartPerIteration = -1;
    KSched.MaxJobStartPerIteration = -1;
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[0].ConfigNodes = 1;
    KPar[1].Index = 1;
    KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
    KPar[1].ConfigNodes = 1;
    KUStrCpy(KRM[1].Name, "batch", sizeof(KRM[1].Name));
    KRM[1].Type = krmtPBS;
    KRM[1].Index = 1;
    KPar[1].RM = &KRM[1];
    // Entries 0 and 1 get the same totals, which must match the nodes added below: 4 nodes with 4
    // processors each give 16.
    for (int P : {0, 1}) {
      KPar[P].CRes.Procs = KPar[P].ARes.Procs = 16;
      KPar[P].ConfigNodes = 4;
    }
    Alice = User("alice");
    for (const char *Name : {"n1", "n2", "n3", "n4"}) {
      knode_t *N = Node(Name);
      N->CRes.Procs = N->ARes.Procs = 4;
      N->DRes = kcres_t{};
      N->State = N->EState = knsIdle;
      // The nodes belong to partition 1 and resource manager 1, the pair joined above through
      // KPar[1].RM. Held allows its jobs on that same partition index.
      N->PtIndex = 1;
      N->RM = &KRM[1];
    }
  }
  void TearDown() override
  {
    // Jobs let go of their reservations, the reservations of the nodes, before those go.
    KJobTablesReset();
    KRsvFreeTable();
    KVCFixture::TearDown();
    KParReset();
    // SetUp fills this entry by hand, so it is cleared by hand. KParReset comes first because
    // KPar[1].RM was pointed at it.
    KRM[1] = krm_t{};
    KSchedReset();
  }
  // A job of alice asking TC one-processor tasks for Walltime seconds, with a user hold.
  kjob_t *Held(const char *Name, long Walltime, int TC = 1)
  {
    // The job is idle and has a user hold as its only hold, which is the state joint scheduling
    // looks for. NothingQualifies starts from such a job and spoils one condition at a time.
    kjob_t *J = Job(Name);
    J->Credential.U = Alice;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = TC;
    // The task count is stored in four places: TaskCount, the first two TaskRequestList entries
    // and Request.TC. They have to agree, so a test that wants another size passes TC and does not
    // patch a single field.
    J->Req[0]->TaskRequestList[0] = J->Req[0]->TaskRequestList[1] = TC;
    J->Request.TC = TC;
    bmset(&J->PAL, 1);
    J->State = kjsIdle;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = Walltime;
    bmset(&J->Hold, khUser);
    return J;
  }
  // Walks the whole reservation table and counts every entry, whoever made it. Tests that reserve
  // something beforehand must include it in the number they expect.
  static int Reservations()
  {
    int Count = 0;
    rsv_iter It;
    KRsvIterInit(&It);
    krsv_t *R = nullptr;
    while (KRsvTableIterate(&It, &R) == SUCCESS)
      if (R != nullptr)
        Count++;
    return Count;
  }
  // Looks for leftover combination jobs by name, such as "grp.1.Schedule" or
  // "grp.schedule_group.1.Schedule". Only numbers 1 to 3 and the container name "grp" are covered,
  // so a test that relies on this check has to call its container "grp".
  static bool ScheduleJobsLeft()
  {
    for (int N = 1; N < 4; N++)
      for (const char *VC : {"grp", "grp.schedule_group"}) {
        const std::string Name = std::string(VC) + "." + std::to_string(N) + ".Schedule";
        if (KJobFind(Name.c_str(), nullptr, kjsmBasic) == SUCCESS)
          return true;
      }
    return false;
  }
};

// Two held jobs (600 s, 1800 s) and an open workflow: one common start now, one reservation
// per job as long as the joint walltime, each job bound to its own and released.
TEST_F(KVCSchedTest, HeldJobsShareOneStart)
{
  // Joint is the larger of the longest own job and the sum of the workflow's jobs. For {600, 1800}
  // with {900, 900} that is max(1800, 1800) = 1800; for {600} with {900, 1200} it is max(600,
  // 2100) = 2100.
  struct Row {
    const char *Name;
    std::vector<long> Jobs;     // walltimes of the container's own jobs
    std::vector<long> Workflow; // walltimes of an open workflow's jobs (none: no workflow)
    long Joint;
  } Rows[] = {
      {"600 s and 1800 s", {600, 1800}, {}, 1800},
      {"workflow within the longest job", {600, 1800}, {900, 900}, 1800},
      {"workflow longer than any job", {600}, {900, 1200}, 2100},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kvc_t *Grp = VC("grp");
    std::vector<kjob_t *> Own;
    for (size_t I = 0; I < R.Jobs.size(); I++) {
      Own.push_back(Held(("j" + std::to_string(I)).c_str(), R.Jobs[I]));
      KVCAddObject(Grp, Own.back(), kxoJob);
    }
    std::vector<kjob_t *> Flow;
    kjob_t *Creator = nullptr;
    if (!R.Workflow.empty()) {
      kvc_t *WF = VC("wf");
      bmset(&WF->Flags, kvcfWorkflow);
      // The job that made the workflow is one of its jobs; it asks for no time of its own.
      Creator = Held("wf.creator", 0);
      // The container refers to its creating job by name, so this text must equal the name given
      // to Held. Without it the run fails, as CombiningFails shows.
      WF->CreateJob = "wf.creator";
      KVCAddObject(WF, Creator, kxoJob);
      for (size_t I = 0; I < R.Workflow.size(); I++) {
        Flow.push_back(Held(("w" + std::to_string(I)).c_str(), R.Workflow[I]));
        KVCAddObject(WF, Flow.back(), kxoJob);
      }
      // The workflow goes in as a container, so its jobs reach grp only through it and are not in
      // grp's own job list.
      KVCAddObject(Grp, WF, kxoxVC);
    }
    long Start = 0;
    std::string Msg;
    ASSERT_EQ(SUCCESS, KVCGetGuaranteedStartTime(Grp, &Start, &Msg)) << Msg;
    // Each job asks for one processor and no row comes near 16, so the common start is the current
    // time.
    EXPECT_EQ(Now, Start);
    // The combination job and the "grp.schedule_group" container exist only while the search runs.
    // Both must be gone once it has succeeded.
    EXPECT_FALSE(ScheduleJobsLeft());
    EXPECT_FALSE(Found("grp.schedule_group"));
    // Each own job gets a reservation and a workflow gets one for all its jobs together. The
    // second row therefore expects 2 + 1 = 3 and the third 1 + 1 = 2.
    const int Expected = static_cast<int>(R.Jobs.size()) + (Creator != nullptr ? 1 : 0);
    EXPECT_EQ(Expected, Reservations());
    EXPECT_EQ(Expected, Grp->Rsvs != nullptr ? Grp->Rsvs->ListSize : 0);
    for (kjob_t *J : Own) {
      SCOPED_TRACE(J->Name);
      ASSERT_NE(nullptr, J->ReqRID);
      krsv_t *Rsv = nullptr;
      ASSERT_EQ(SUCCESS, KRsvTableFind(J->ReqRID, &Rsv));
      EXPECT_EQ(static_cast<unsigned long>(Now), Rsv->StartTime);
      // The length is the joint walltime and not the job's own: in the first row the 600 s job
      // also holds an 1800 s reservation.
      EXPECT_EQ(R.Joint, static_cast<long>(Rsv->EndTime - Rsv->StartTime));
      EXPECT_TRUE(bmisset(&Rsv->Flags, krfSingleUse));
      EXPECT_TRUE(bmisset(&Rsv->Flags, krfScheduleVCRsv));
      EXPECT_EQ(krtUser, Rsv->Type);
      // The link runs from the job to the reservation through ReqRID. The reservation is of user
      // type and points to no job.
      EXPECT_EQ(nullptr, Rsv->J);
      EXPECT_FALSE(bmisset(&J->Hold, khUser));
      EXPECT_TRUE(bmisset(&J->Flags, kjfAdvRsv));
      // Being grouped for the search must not leave a second parent container on the job.
      EXPECT_EQ("grp", Names(J->ParentVCs));
    }
    // The workflow's jobs share the reservation made for its creating job.
    for (kjob_t *J : Flow) {
      SCOPED_TRACE(J->Name);
      ASSERT_NE(nullptr, J->ReqRID);
      ASSERT_NE(nullptr, Creator->ReqRID);
      EXPECT_STREQ(Creator->ReqRID, J->ReqRID);
      EXPECT_FALSE(bmisset(&J->Hold, khUser));
      EXPECT_TRUE(bmisset(&J->SpecFlags, kjfAdvRsv));
    }
    // A second run finds nothing left to schedule.
    EXPECT_EQ(SUCCESS, KVCGetGuaranteedStartTime(Grp, &Start, &Msg));
    EXPECT_EQ(0, Start);
    EXPECT_EQ("No eligible jobs found for scheduling in VC 'grp'", Msg);
    // The rows reuse the names "grp", "wf" and "j0", so the tables are emptied and rebuilt between
    // them. After the last row SetUp leaves a complete fixture for the TearDown that the test
    // framework runs.
    TearDown();
    SetUp();
  }
}

// Jobs that do not qualify: no user hold, another hold as well, or running.
TEST_F(KVCSchedTest, NothingQualifies)
{
  kvc_t *Grp = VC("grp");
  // Each of the three jobs breaks exactly one condition and meets the others, so accepting any of
  // them would change the result.
  kjob_t *Free = Held("free", 600);
  bmunset(&Free->Hold, khUser);
  kjob_t *Twice = Held("twice", 600);
  bmset(&Twice->Hold, khSystem);
  kjob_t *Running = Held("running", 600);
  Running->State = kjsRunning;
  for (kjob_t *J : {Free, Twice, Running})
    KVCAddObject(Grp, J, kxoJob);
  std::string Msg;
  EXPECT_EQ(FAILURE, KVCExecuteAction(Grp, kvceScheduleVCJobs, &Msg, kfmHuman));
  EXPECT_EQ("No eligible jobs found for scheduling in VC 'grp'", Msg);
  EXPECT_EQ(0, Reservations());
  // The user hold of a job that was passed over stays in place.
  EXPECT_TRUE(bmisset(&Twice->Hold, khUser));
}

// A requested start the resources cannot meet: the possible start is named and nothing is
// left behind.
TEST_F(KVCSchedTest, RequestedStartThatCannotBeMet)
{
  // Every processor is taken for the first hour.
  kjob_t *Busy = Job("busy");
  Busy->Credential.U = Alice;
  Busy->Req[0]->DRes.Procs = 1;
  // Sixteen one-processor tasks fill all four nodes. Reserved for 3600 s, they leave nothing free
  // before Now + 3600.
  Busy->Req[0]->TaskCount = Busy->Req[0]->TaskRequestList[0] = Busy->Request.TC = 16;
  Busy->Req[0]->TaskRequestList[1] = 16;
  Busy->State = kjsIdle;
  bmset(&Busy->PAL, 1);
  Busy->SpecWCLimit[0] = Busy->SpecWCLimit[1] = 3600;
  ASSERT_EQ(SUCCESS, KJobReserve(&Busy, nullptr, 0, kjrPriority, TRUE));
  ASSERT_EQ(1, Reservations());

  kvc_t *Grp = VC("grp");
  kjob_t *A = Held("a", 600);
  KVCAddObject(Grp, A, kxoJob);
  // The requested start falls inside the busy hour, so even a 600 s job on one processor cannot
  // have it.
  std::string When = "+600";
  ASSERT_EQ(SUCCESS, KVCSetAttr(Grp, kvcaReqStartTime, reinterpret_cast<void **>(When.data()),
                                kdfString, kSet));
  // Starts at -1 so that the check for 0 below proves the failing call wrote to it.
  long Start = -1;
  std::string Msg;
  EXPECT_EQ(FAILURE, KVCGetGuaranteedStartTime(Grp, &Start, &Msg));
  EXPECT_EQ(0, Start);
  EXPECT_EQ(0u, Msg.find("Could not schedule VC 'grp' for requested time.  Possible start time: "))
      << Msg;
  // The message carries the possible start as a plain number in parentheses, here 1700000000 +
  // 3600 = 1700003600, the moment the busy job ends.
  EXPECT_NE(std::string::npos, Msg.find("(" + std::to_string(Now + 3600) + ")")) << Msg;
  // The one reservation left is that of the busy job, counted before the call. The attempt for grp
  // added none, and the job keeps its hold and has no ReqRID.
  EXPECT_EQ(1, Reservations());
  EXPECT_EQ(nullptr, Grp->Rsvs);
  EXPECT_TRUE(bmisset(&A->Hold, khUser));
  EXPECT_EQ(nullptr, A->ReqRID);
  EXPECT_FALSE(ScheduleJobsLeft());
  EXPECT_EQ("grp", Names(A->ParentVCs));
}

// More than 32 requirements cannot be combined; an open workflow without its creating job
// fails the run; a started workflow is ignored.
TEST_F(KVCSchedTest, CombiningFails)
{
  kvc_t *Grp = VC("grp");
  // Every job brings one requirement, so 33 jobs are one more than can be combined.
  for (int I = 0; I < 33; I++)
    KVCAddObject(Grp, Held(("j" + std::to_string(I)).c_str(), 60), kxoJob);
  long Start = -1;
  std::string Msg;
  EXPECT_EQ(FAILURE, KVCGetGuaranteedStartTime(Grp, &Start, &Msg));
  EXPECT_EQ("Failed to combine jobs in VC 'grp'", Msg);
  EXPECT_EQ(0, Reservations());
  EXPECT_FALSE(ScheduleJobsLeft());

  kvc_t *Small = VC("small");
  KVCAddObject(Small, Held("s1", 60), kxoJob);
  // CreateJob is left unset here, and this alone makes the otherwise schedulable container fail.
  kvc_t *WF = VC("wf");
  bmset(&WF->Flags, kvcfWorkflow);
  KVCAddObject(WF, Held("w1", 60), kxoJob);
  KVCAddObject(Small, WF, kxoxVC);
  EXPECT_EQ(FAILURE, KVCGetGuaranteedStartTime(Small, &Start, &Msg));
  EXPECT_EQ("Failed to combine jobs in VC 'small'", Msg);
  // Only the flag changes between the two calls. The failed one left s1 held and unreserved, so
  // this one can still schedule it, and the single reservation shows that w1 was not included.
  bmset(&WF->Flags, kvcfHasStarted);
  EXPECT_EQ(SUCCESS, KVCGetGuaranteedStartTime(Small, &Start, &Msg)) << Msg;
  EXPECT_EQ(Now, Start);
  EXPECT_EQ(1, Reservations());
}

// The combination job alone: one requirement per requirement combined, each naming its
// source, and the joint walltime.
TEST_F(KVCSchedTest, CombinationJobRecordsItsSources)
{
  kvc_t *Grp = VC("grp");
  kjob_t *A = Held("a", 600);
  kjob_t *B = Held("b", 1800, 2);
  KVCAddObject(Grp, A, kxoJob);
  KVCAddObject(Grp, B, kxoJob);
  kjob_t *J = nullptr;
  // Calls the combining step directly, without the search that follows it in a full run. The job
  // it hands back stays in the job table, so the test removes it itself.
  ASSERT_EQ(SUCCESS, KVCJointScheduleJobs(Grp, &J));
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("grp.1.Schedule", J->Name);
  // The longer of 600 and 1800 s. The two sources are held, but the combination job is not.
  EXPECT_EQ(1800, J->SpecWCLimit[0]);
  EXPECT_FALSE(bmisset(&J->Hold, khUser));
  ASSERT_NE(nullptr, J->Req[1]);
  EXPECT_EQ(nullptr, J->Req[2]);
  EXPECT_STREQ("a", J->Req[0]->ParentJobName);
  EXPECT_STREQ("b", J->Req[1]->ParentJobName);
  // Index is the position in the combination job, ParentReqIndex the position in the source job.
  // The only requirement of b is its number 0 and becomes number 1 here, with its two tasks kept.
  EXPECT_EQ(1, J->Req[1]->Index);
  EXPECT_EQ(0, J->Req[1]->ParentReqIndex);
  EXPECT_EQ(2, J->Req[1]->TaskCount);
  // The combination job is itself a member of the container while it exists.
  EXPECT_EQ(TRUE, KVCHasObject(Grp, J->Name, kxoJob));
  KJobRemove(&J);
  EXPECT_EQ(nullptr, KVCFind("grp", nullptr) == SUCCESS ? nullptr : Grp);
}

// The container command's "schedulevc" runs the joint scheduling for a user with access.
TEST_F(KVCSchedTest, ScheduleThroughTheCommand)
{
  kvc_t *Grp = VC("grp");
  std::string Owner = "user:alice";
  ASSERT_EQ(SUCCESS, KVCSetAttr(Grp, kvcaOwner, reinterpret_cast<void **>(Owner.data()),
                                kdfString, kSet));
  kjob_t *A = Held("a", 600);
  KVCAddObject(Grp, A, kxoJob);
  User("bob");
  ksocket_t S;
  const char *Body = "<Request action=\"schedulevc\"><Object>vc</Object>"
                     "<Where name=\"name\">grp</Where></Request>";
  // Sends the same request under the given name and returns the result code with the reply text,
  // or "" when there is no text. Request and reply of the previous call are freed first, so the
  // last pair is freed at the end of the test.
  auto Send = [&](const char *Auth) {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body));
    const int RC = KUIVCCtl(&S, nullptr, Auth);
    return std::make_pair(RC, std::string((S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : ""));
  };
  // The refused user goes first: a successful run releases the hold, and the check that a refusal
  // leaves it in place would then mean nothing.
  auto Bob = Send("bob");
  EXPECT_EQ(FAILURE, Bob.first);
  EXPECT_EQ("ERROR:  user does not have access to requested VC\n", Bob.second);
  EXPECT_TRUE(bmisset(&A->Hold, khUser));
  // This local holds alice's reply and hides the fixture member of the same name for the rest of
  // the test.
  auto Alice = Send("alice");
  EXPECT_EQ(SUCCESS, Alice.first) << Alice.second;
  EXPECT_EQ(0u, Alice.second.find("Successfully scheduled VC 'grp' for '")) << Alice.second;
  EXPECT_FALSE(bmisset(&A->Hold, khUser));
  EXPECT_NE(nullptr, A->ReqRID);
  KXMLDestroyE(&S.RDE);
  KXMLDestroyE(&S.SDE);
}

// A reservation created by command with "ReqVC" joins the container when the requestor may
// use it; an unknown, inaccessible or deleting container refuses the creation.
TEST_F(KVCSchedTest, ReservationCreateJoinsTheRequestedContainer)
{
  kvc_t *Grp = VC("grp");
  std::string Owner = "user:alice";
  ASSERT_EQ(SUCCESS, KVCSetAttr(Grp, kvcaOwner, reinterpret_cast<void **>(Owner.data()),
                                kdfString, kSet));
  User("bob");
  // Asks for one hour on n1 with the given container as "ReqVC". The request tree is freed before
  // returning, and Out receives whatever text was written to the buffer.
  auto Create = [](const char *Auth, const char *VCName, std::string &Out) {
    kxml_t *RE = nullptr;
    const std::string Req = std::string("<Request action=\"create\">"
                                        "<Set name=\"HostExp\">n1</Set>"
                                        "<Set name=\"duration\">3600</Set>"
                                        "<Set name=\"ReqVC\">") +
                            VCName + "</Set></Request>";
    EXPECT_EQ(SUCCESS, KXMLFromString(&RE, Req.c_str()));
    char Buf[KMAX_BUFFER] = "";
    const int RC = KUIRsvCreate(RE, Auth, Buf, sizeof(Buf), FALSE, FALSE, nullptr);
    KXMLDestroyE(&RE);
    Out = Buf;
    return RC;
  };
  struct Row {
    const char *Name;
    const char *Auth;
    const char *VC;
    const char *Want;
  } Refusals[] = {
      {"unknown container", "alice", "nosuch", "ERROR:    requested VC 'nosuch' does not exist\n"},
      {"container of another", "bob", "grp", "ERROR:    user 'bob' does not have access to VC 'grp'\n"},
  };
  // A refusal must come before anything is made, so both the reservation table and the container's
  // list are still empty after each row.
  for (const Row &R : Refusals) {
    SCOPED_TRACE(R.Name);
    std::string Out;
    EXPECT_EQ(FAILURE, Create(R.Auth, R.VC, Out));
    EXPECT_EQ(R.Want, Out);
    EXPECT_EQ(0, Reservations());
    EXPECT_EQ(nullptr, Grp->Rsvs);
  }
  std::string Out;
  ASSERT_EQ(SUCCESS, Create("alice", "grp", Out)) << Out;
  ASSERT_NE(nullptr, Grp->Rsvs);
  ASSERT_NE(nullptr, Grp->Rsvs->Name);
  krsv_t *Rsv = nullptr;
  // The entry in the container's list carries the reservation's name, which serves as the key for
  // finding the reservation itself.
  ASSERT_EQ(SUCCESS, KRsvTableFind(Grp->Rsvs->Name, &Rsv));
  EXPECT_EQ("grp", Names(Rsv->ParentVCs));
  EXPECT_EQ(1, Grp->Rsvs->ListSize);
  EXPECT_NE(std::string::npos, Out.find(std::string("reservation ") + Rsv->Name + " created"))
      << Out;

  // The same request from the same owner has just succeeded, so the flag is the only reason for
  // this refusal. The count of 1 below is the earlier reservation.
  bmset(&Grp->Flags, kvcfDeleting);
  EXPECT_EQ(FAILURE, Create("alice", "grp", Out));
  EXPECT_EQ("ERROR:    VC 'grp' is currently being deleted\n", Out);
  EXPECT_EQ(1, Reservations());
  bmunset(&Grp->Flags, kvcfDeleting);
}

// A reservation made from a transaction lands in the containers the transaction describes:
// a chain "outer:inner" inside a master, each made once per request, owned by the
// transaction's requestor and emptied away with the reservation.
TEST_F(KVCSchedTest, ReservationFromATransactionFillsItsContainerChain)
{
  // The fixture does not reset transactions, so this test does it both before and after its work.
  KTransReset();
  KSched.TransCounter = 1;
  int TID = 0;
  ASSERT_EQ(SUCCESS, KTransAdd("alice", "n1:2", "3600", std::to_string(Now + 3600).c_str(),
                               nullptr, nullptr, nullptr, nullptr, nullptr, "outer:inner",
                               "master", nullptr, nullptr, nullptr, nullptr, &TID));
  kxml_t *RE = nullptr;
  // The request names no hosts or times; it passes the transaction's number as "Resources", and
  // the details come from what KTransAdd stored.
  const std::string Req = "<Request action=\"create\"><Set name=\"Resources\">" +
                          std::to_string(TID) + "</Set></Request>";
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, Req.c_str()));
  char Buf[KMAX_BUFFER] = "";
  const int RC = KUIRsvCreate(RE, "alice", Buf, sizeof(Buf), FALSE, FALSE, nullptr);
  KXMLDestroyE(&RE);
  ASSERT_EQ(SUCCESS, RC) << Buf;
  // Containers by description.
  auto ByDesc = [](const char *D) -> kvc_t * {
    khashiter_t It;
    KUHTIterInit(&It);
    void *O = nullptr;
    while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS)
      if (O != nullptr && static_cast<kvc_t *>(O)->Description == D)
        return static_cast<kvc_t *>(O);
    return nullptr;
  };
  kvc_t *Master = ByDesc("master"), *Outer = ByDesc("outer"), *Inner = ByDesc("inner");
  ASSERT_NE(nullptr, Master);
  ASSERT_NE(nullptr, Outer);
  ASSERT_NE(nullptr, Inner);
  // Each container is linked only to the next: master holds outer, outer holds inner. The
  // reservation sits in the innermost one alone.
  EXPECT_EQ(Outer->Name, Names(Master->VCs));
  EXPECT_EQ(Inner->Name, Names(Outer->VCs));
  ASSERT_NE(nullptr, Inner->Rsvs);
  EXPECT_EQ(1, Inner->Rsvs->ListSize);
  EXPECT_EQ(nullptr, Outer->Rsvs);
  for (const kvc_t *C : {Master, Outer, Inner}) {
    EXPECT_EQ("alice", C->Owner);
    EXPECT_TRUE(bmisset(&C->Flags, kvcfDestroyWhenEmpty));
    EXPECT_TRUE(bmisset(&C->Flags, kvcfDestroyObjects));
  }
  // Counts every container in the table. A second copy of any of the three would raise the number
  // even though ByDesc would not notice it.
  int Count = 0;
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS)
    Count++;
  EXPECT_EQ(3, Count) << "one container per description and the master, made once";
  KTransReset();
}

} // namespace
