// The PBS-family driver's job half: state mapping, the exec_host reader, the attribute
// mapping, job load, the task list of a start, and the workload query, start refusals, job
// actions and submissions against the stand-in server.
#include "KPBSJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "KCP.h"
#include "KCPLoad.h"
#include "KFU.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNodeDir.h"
#include "KRMDir.h"
#include "KRMJob.h"
#include "KRMRegister.h"
#include "KRsvDir.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KJobSpool.h"
#include "KQOS.h"
#include "KReq.h"
#include "KPBSTestUtil.h"
#include "KSNL.h"
#include "KUArray.h"
#include "KTList.h"
#include "KTrig.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"

using kpbstest::StatusList;

namespace {

class KPBSJobTest : public KPBSTestFixture {
 protected:
  void SetUp() override
  {
    // The base set-up comes first because the lines after it write to R and to the scheduler's
    // globals. A start made here would otherwise work on a manager that is not set up yet.
    KPBSTestFixture::SetUp();
    // The reservation library's calls, as the server has them: a job that ends releases the
    // reservation it ran in through them.
    KRsvRegister();
    KSched.M[kxoxGRes] = 32;
    ASSERT_EQ(SUCCESS, KGResInitialize());
    // The tests size their task lists from this value. The list needs one entry for its closing
    // -1, so 16 leaves room for 15 tasks: "hostA/0-15" asks for 16 and is refused in
    // ExecHostRefusalsLeaveAnEmptyList.
    KSched.JobMaxTaskCount = 16;
    // A manager that is not active makes KPBSJobStart fail at once with "RM is not active". Tests
    // that never connect still need to get past that check to reach the refusal they are about.
    R->State = krmsActive;
  }
  // Takes down in the reverse direction of the dependencies: reservations, then jobs, then the
  // tables, then generic resources, and the base fixture last.
  void TearDown() override
  {
    // Reservations first, while the jobs they point back at are still there.
    KRsvFreeTable();
    KRsvDirSet(nullptr);
    // Jobs may hold pointers to jobs a test has already ended or whose table was reset, so each
    // pointer is checked against the job table before it is removed. Jobs that a workload query
    // created are not in this list; the table reset after the loop is there for them.
    for (kjob_t *J : Jobs)
      if (KJobPtrIsValid(J))
        KJobRemove(&J);
    KJobTablesReset();
    KGResReset();
    KPBSTestFixture::TearDown();
  }
  // The job reservations in the reservation table.
  static int JobReservations()
  {
    // The table may hand back a null entry with SUCCESS, so the pointer is tested before its type
    // is read. The loop's own R is a reservation and has nothing to do with the fixture's manager
    // of the same name, which a static method could not reach anyway.
    int N = 0;
    rsv_iter It;
    KRsvIterInit(&It);
    for (krsv_t *R = nullptr; KRsvTableIterate(&It, &R) == SUCCESS;)
      if (R != nullptr && R->Type == krtJob)
        N++;
    return N;
  }
  // Adds a node that belongs to R. The manager link matters: the task list writers leave out nodes
  // of another manager, and a start on such a node is refused. The check inside is an EXPECT
  // because gtest's ASSERT macros return without a value and cannot be used in a function that
  // returns one.
  knode_t *Node(const char *Name, int Procs = 4)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->RM = R;
    N->CRes.Procs = Procs;
    return N;
  }
  // Creates a job bound for R and remembers it for TearDown. Tests often build the next name from
  // Jobs.size(), which grows by one here, so names stay distinct between the rows of a table: with
  // three jobs recorded the next one is "eh.3".
  kjob_t *Job(const char *Name, KJobStateEnum State = kjsRunning)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = State;
    J->DestinationRM = R;
    Jobs.push_back(J);
    return J;
  }
  // Names of the task list's nodes, joined by ",".
  static std::string Tasks(const int *TL)
  {
    // The list holds node indexes and ends with -1, and the loop relies on that end mark. An index
    // without a node shows as "?", so a wrong entry turns up in the compared text instead of
    // crashing the test. A refused list, with -1 in its first entry, gives an empty string.
    std::string Out;
    for (int I = 0; TL[I] != -1; I++) {
      knode_t *N = KNodeDirGet(TL[I]);
      Out += (Out.empty() ? "" : ",") + std::string((N != nullptr) ? N->Name : "?");
    }
    return Out;
  }
  // Connects R to a stand-in server on State and loads its lists.
  void Connect(const std::string &State)
  {
    // The state text names an object on a line of its own, "server<tab>pbs1", followed by indented
    // lines of attribute, resource and value, with "-" where there is no resource. The server has
    // to be up before the manager is initialized, since initialization talks to it.
    Serve(State);
    ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
    R->State = krmsActive;
  }
  int Count(const std::string &Text, const std::string &What) const
  {
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". Callers that need an exact record include the closing tab or the
    // value's end in the text they look for.
    int N = 0;
    for (size_t P = Text.find(What); P != std::string::npos; P = Text.find(What, P + 1))
      N++;
    return N;
  }
  // Jobs made through Job(), in order of creation. The entries do not own the jobs and can outlive
  // them, which is why TearDown checks each one.
  std::vector<kjob_t *> Jobs;
};

// -- state mapping

TEST_F(KPBSJobTest, StateLettersMapToJobStates)
{
  // A null Sub stands for substate "0" and a null Exit for a record with no exit_status at all,
  // which is a different case from exit status 0. For completed jobs the exit status decides
  // between completed and removed: 0 or none is completed, while 271, 255 and negative values are
  // removed.
  struct Row {
    const char *Name, *State, *Sub, *Exit;
    KJobStateEnum Want;
    bool Exiting;
  } Rows[] = {
    {"completed without exit status", "C", nullptr, nullptr, kjsCompleted, false},
    {"completed exit 0", "C", nullptr, "0", kjsCompleted, false},
    {"completed exit 271 is removed", "C", nullptr, "271", kjsRemoved, false},
    {"completed exit -1 is removed", "C", nullptr, "-1", kjsRemoved, false},
    {"completed exit 255 is removed", "C", nullptr, "255", kjsRemoved, false},
    {"completed exit 4294967295 is negative as 32 bits", "C", nullptr, "4294967295", kjsRemoved,
     false},
    {"exiting runs", "E", nullptr, nullptr, kjsRunning, true},
    {"held", "H", nullptr, nullptr, kjsHold, false},
    {"waiting is held", "W", nullptr, nullptr, kjsHold, false},
    {"queued substate 19 starts", "Q", "19", nullptr, kjsStarting, false},
    {"queued substate 0 idles", "Q", "0", nullptr, kjsIdle, false},
    {"running", "R", nullptr, nullptr, kjsRunning, false},
    {"suspended", "S", nullptr, nullptr, kjsSuspended, false},
    {"staging", "T", nullptr, nullptr, kjsStaging, false},
    {"unknown letter", "X", nullptr, nullptr, kjsNONE, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    StatusList L;
    // The attributes are listed in a fixed order, with exit_status last, because the step below
    // cuts the chain by position.
    batch_status *B = L.Add("7.srv", {{"Job_Owner", nullptr, "alice@host"},
                                      {"substate", nullptr, W.Sub ? W.Sub : "0"},
                                      {"job_state", nullptr, W.State},
                                      {"queue", nullptr, "batch"},
                                      {"exit_status", nullptr, W.Exit ? W.Exit : "0"}});
    if (W.Exit == nullptr) {
      // From the first attribute, Job_Owner, three steps lead to queue, and clearing its next
      // pointer drops the fifth attribute. Adding or moving an attribute in the list above would
      // make this cut the wrong one.
      B->attribs->next->next->next->next = nullptr; // no exit_status
    }
    // The outputs start with values that no row expects: kjsLAST for the state and "x" for the
    // user. A mapping that returns SUCCESS without filling them in therefore fails the test. The
    // user also loses its host part on the way, so "alice@host" has to come back as "alice".
    KJobStateEnum S = kjsLAST;
    kbitmap_t F{};
    char Name[KMAX_NAME] = "", User[KMAX_NAME] = "x", Class[KMAX_NAME] = "";
    ASSERT_EQ(SUCCESS, __KPBSJobGetState(B, Name, &S, &F, User, Class));
    EXPECT_EQ(W.Want, S);
    EXPECT_EQ(W.Exiting, bmisset(&F, kjifIsExiting) == TRUE);
    EXPECT_STREQ("7.srv", Name);
    EXPECT_STREQ("alice", User);
    EXPECT_STREQ("batch", Class);
  }
}

TEST_F(KPBSJobTest, FailedRecordsAreThoseWithABadExitStatus)
{
  // This judgement differs from the state mapping above. Exit 271 makes a job removed but not
  // failed, and -1 makes it both removed and failed. A record without an exit status, or no record
  // at all, is not a failure.
  struct Row {
    const char *Exit; // null: no exit_status
    kbool_t Want;
  } Rows[] = {{"0", FALSE}, {"271", FALSE}, {nullptr, FALSE}, {"1", TRUE}, {"-1", TRUE}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Exit ? W.Exit : "(none)");
    StatusList L;
    batch_status *B = W.Exit ? L.Add("1.srv", {{"job_state", nullptr, "C"},
                                               {"exit_status", nullptr, W.Exit}})
                             : L.Add("1.srv", {{"job_state", nullptr, "C"}});
    EXPECT_EQ(W.Want, KPBSJobFailed(B));
  }
  EXPECT_EQ(FALSE, KPBSJobFailed(nullptr));
}

// -- exec_host

TEST_F(KPBSJobTest, SlotListsCount)
{
  // Ranges include both ends and parts add up: "0,2-3" is 1 + 2 = 3 and "5-5" is 1. Null, empty
  // and unreadable text count as one slot, which is what makes a host without a slot list one
  // task. In "2,x" the unreadable part adds nothing to the 1 before it. A descending range gives
  // -1, which the exec_host reader turns into a refusal.
  struct Row {
    const char *In;
    int Want;
  } Rows[] = {{nullptr, 1}, {"", 1},   {"x", 1},   {"0", 1},     {"0-3", 4},
              {"0,2-3", 3}, {"0-1,4", 3}, {"5-5", 1}, {"3-1", -1}, {"2,x", 1}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.In ? W.In : "(null)");
    EXPECT_EQ(W.Want, KCountIntegersInRangeString(W.In));
  }
}

TEST_F(KPBSJobTest, ExecHostBecomesTaskListAndCounts)
{
  // The reader looks hosts up in the node table, so both have to exist before any row is parsed.
  Node("hostA");
  Node("hostB");
  // WantTC is checked in both the task count and the first entry of the task request list, which
  // have to agree. In the EXACTTASK row a second entry for hostA does not add a task but a
  // processor: "hostA/0+hostA/1" gives one task of 2 processors, where the default policy gives
  // two tasks of 1.
  struct Row {
    const char *Name, *In;
    bool ExactTask; // node-match policy EXACTTASK: the request does not count processors
    const char *WantTasks;
    int WantTC, WantProcs;
  } Rows[] = {
    {"ranges of four", "hostA/0-3+hostB/0-3", false, "hostA,hostA,hostA,hostA,hostB,hostB,hostB,hostB",
     8, 1},
    {"one slot per entry", "hostA/0+hostA/1+hostB/0", false, "hostA,hostA,hostB", 3, 1},
    {"no slot list counts one", "hostA hostB", false, "hostA,hostB", 2, 1},
    {"same host adds processors", "hostA/0+hostA/1", true, "hostA", 1, 2},
    {"mixed list", "hostA/0,2-3", false, "hostA,hostA,hostA", 3, 1},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The policy bits sit in the global first partition, so a row that set EXACTTASK would change
    // the rows after it. They are cleared before each row and once more after the loop for the
    // tests that follow.
    bmclear(&KPar[0].JobNodeMatchBM);
    if (W.ExactTask)
      bmset(&KPar[0].JobNodeMatchBM, knmpExactTaskMatch);
    kjob_t *J = Job((std::string("eh.") + std::to_string(Jobs.size())).c_str());
    J->Req[0]->DRes.Procs = 1;
    // Filled with 99, so an end mark that the reader fails to write shows up as extra tasks rather
    // than being hidden by zeroed memory.
    std::vector<int> TL(KSched.JobMaxTaskCount, 99);
    // The reader takes a writable string, so each row hands it a copy and the literal in the table
    // is left alone.
    std::string Copy = W.In;
    // Starts as "x" because a successful read is expected to empty the message and not leave old
    // text in it.
    char EMsg[KMAX_LINE] = "x";
    ASSERT_EQ(SUCCESS, KJobParsePBSExecHost(J, R, Copy.data(), TL.data(), EMsg));
    EXPECT_EQ(W.WantTasks, Tasks(TL.data()));
    EXPECT_EQ(W.WantTC, J->Req[0]->TaskCount);
    EXPECT_EQ(W.WantProcs, J->Req[0]->DRes.Procs);
    EXPECT_EQ(W.WantTC, J->Req[0]->TaskRequestList[0]);
    EXPECT_STREQ("", EMsg);
  }
  bmclear(&KPar[0].JobNodeMatchBM);
}

TEST_F(KPBSJobTest, ExecHostRefusalsLeaveAnEmptyList)
{
  Node("hostA");
  // The first row names a good host before the unknown one, so a task was already found when the
  // read fails. The list has to be empty all the same; a caller must not see half of the job's
  // nodes. The range 0-15 is 16 tasks, and with the end mark that needs 17 entries in a list of
  // 16.
  struct Row {
    const char *Name, *In, *WantMsg;
  } Rows[] = {
    {"unknown host", "hostA/0+nohost/0", "cannot locate host for job hostlist\n"},
    {"descending range", "hostA/3-1", "bad slot list in job hostlist\n"},
    {"more tasks than the list holds", "hostA/0-15",
     "job hostlist has more tasks than the task list holds\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job((std::string("ref.") + std::to_string(Jobs.size())).c_str());
    std::vector<int> TL(KSched.JobMaxTaskCount, 99);
    std::string Copy = W.In;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KJobParsePBSExecHost(J, R, Copy.data(), TL.data(), EMsg));
    EXPECT_EQ(-1, TL[0]);
    EXPECT_STREQ(W.WantMsg, EMsg);
  }
  // Side by side with another scheduler, unknown nodes mark the job as using no resources.
  KSched.SideBySide = TRUE;
  // An unknown host still fails here, but with another message and with the job marked as using no
  // resources. Compare the first row above, where the same kind of host is reported as not found.
  kjob_t *J = Job("sbs.1");
  std::vector<int> TL(KSched.JobMaxTaskCount, 99);
  char In[] = "elsewhere/0";
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobParsePBSExecHost(J, R, In, TL.data(), EMsg));
  EXPECT_STREQ("job was started by another scheduler on unknown nodes\n", EMsg);
  EXPECT_TRUE(bmisset(&J->Flags, kjfNoResources));
}

TEST_F(KPBSJobTest, AcceleratorJobsGetOneTaskPerHost)
{
  Node("hostA");
  Node("hostB");
  // With accelerators asked for, slot counts are ignored and each host appears once, so
  // "hostA/0-3" is one task and not four. The unknown third host is passed over without failing
  // the read, unlike for ordinary jobs. The null message buffer shows that the argument is
  // optional.
  kjob_t *J = Job("gpu.1");
  bmset(&J->IFlags, kjifPBSGPUSSpecified);
  std::vector<int> TL(KSched.JobMaxTaskCount, 99);
  char In[] = "hostA/0-3+hostB/0+nohost/0";
  ASSERT_EQ(SUCCESS, KJobParsePBSExecHost(J, R, In, TL.data(), nullptr));
  EXPECT_EQ("hostA,hostB", Tasks(TL.data()));
  // A node-centric manager reads no task list for a job without accelerators.
  R->SubmitPolicy = krmspNodeCentric;
  // Success with the 99 still in place means that the list was not touched. A caller on a
  // node-centric manager must not take SUCCESS to mean that the task list has been filled.
  kjob_t *K = Job("nc.1");
  std::vector<int> TL2(KSched.JobMaxTaskCount, 99);
  char In2[] = "hostA/0+hostB/0";
  ASSERT_EQ(SUCCESS, KJobParsePBSExecHost(K, R, In2, TL2.data(), nullptr));
  EXPECT_EQ(99, TL2[0]);
}

// -- attribute mapping

TEST_F(KPBSJobTest, AttributesMapToJobFields)
{
  // Each line goes through KPBSJobSetAttr alone on a fresh job, so one attribute cannot hide the
  // effect of another. Values that are used later for resource adjustment land in the ktrma_t as
  // well as, or in place of, the job.
  struct Row {
    const char *Name, *Line; // text form "name,resource,value"
    int WantRC;
    std::function<bool(const kjob_t *, const ktrma_t *)> Check;
  } Rows[] = {
    {"job name", "Job_Name,,myjob", SUCCESS,
     [](const kjob_t *J, const ktrma_t *) { return J->AName && std::string(J->AName) == "myjob"; }},
    {"empty value fails", "Job_Name,,", FAILURE, nullptr},
    {"walltime at the limit", "Resource_List,walltime,55555:33:20", SUCCESS,
     [](const kjob_t *J, const ktrma_t *T) {
       // The limit is exactly 200000000 seconds: 55555 hours are 199998000, 33 minutes are 1980,
       // and 20 seconds complete it. One second more, in the next row, is refused and not clipped.
       // Memory values end up in megabytes: 512kb is rounded up to 1, 2gb is 2048, and 8mw is 64
       // at eight bytes a word.
       return J->SpecWCLimit[0] == 200000000L && T->WCLimit == 200000000L;
     }},
    {"walltime past the limit", "Resource_List,walltime,55555:33:21", FAILURE, nullptr},
    {"walltime as plain seconds", "Resource_List,walltime,600", SUCCESS,
     [](const kjob_t *J, const ktrma_t *T) { return J->SpecWCLimit[0] == 600 && T->WCLimit == 600; }},
    {"mem in kilobytes", "Resource_List,mem,512kb", SUCCESS,
     [](const kjob_t *, const ktrma_t *T) { return T->JobMemLimit == 1; }},
    {"mem in gigabytes", "Resource_List,mem,2gb", SUCCESS,
     [](const kjob_t *, const ktrma_t *T) { return T->JobMemLimit == 2048; }},
    {"mem in mega words", "Resource_List,mem,8mw", SUCCESS,
     [](const kjob_t *, const ktrma_t *T) { return T->JobMemLimit == 64; }},
    {"cpu limit", "Resource_List,cput,01:00:00", SUCCESS,
     [](const kjob_t *J, const ktrma_t *T) { return J->CPULimit == 3600 && T->JobCPULimit == 3600; }},
    {"plain execution time", "Execution_Time,,1700000500", SUCCESS,
     [](const kjob_t *J, const ktrma_t *) { return J->SpecSMinTime == 1700000500UL; }},
    {"execution time with a letter", "Execution_Time,,1700000500x", SUCCESS,
     [](const kjob_t *J, const ktrma_t *) { return J->SpecSMinTime == 0; }},
    {"mail points", "Mail_Points,,ae", SUCCESS,
     [](const kjob_t *J, const ktrma_t *) {
       // The letter "a" asks for mail on failure and "e" for mail at the end. The third test makes
       // sure that a letter that was not given does not switch on mail at the start.
       return bmisset(&J->NotifyBM, kntJobFail) && bmisset(&J->NotifyBM, kntJobEnd) &&
              !bmisset(&J->NotifyBM, kntJobStart);
     }},
    {"etime", "etime,,1699999000", SUCCESS,
     [](const kjob_t *J, const ktrma_t *T) {
       // The eligible time is stored twice, in the attribute record and as the job's system queue
       // time, and both must carry the same value. The last row shows the fallback for a resource
       // the mapping has no field for: with the value "True" it becomes a required node feature.
       return T->ETime == 1699999000UL && J->SystemQueueTime == 1699999000UL;
     }},
    {"true resource is a feature", "Resource_List,fast,True", SUCCESS,
     [](const kjob_t *J, const ktrma_t *) { return !bmisclear(&J->Req[0]->ReqFBM); }},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job((std::string("at.") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    // Value-initialized, so each row starts from zeros and a value found in it comes from this
    // row's line.
    ktrma_t TA{};
    EXPECT_EQ(W.WantRC, KPBSJobSetAttr(J, R, nullptr, W.Line, &TA, nullptr, FALSE, nullptr));
    // Rows that expect a failure carry no check, because an empty std::function tests false. What
    // a refused line leaves in the job is not part of this table.
    if (W.Check) {
      EXPECT_TRUE(W.Check(J, &TA));
    }
  }
  // A name longer than 63 characters is refused, never cut.
  kjob_t *J = Job("long.1", kjsIdle);
  // 64 characters, one more than is accepted. A name cut to 63 could match some other attribute,
  // so the whole line has to fail.
  const std::string Long = std::string(64, 'n') + ",,v";
  EXPECT_EQ(FAILURE, KPBSJobSetAttr(J, R, nullptr, Long.c_str(), nullptr, nullptr, FALSE, nullptr));
}

TEST_F(KPBSJobTest, HoldTypesReleaseOnlyAServerHold)
{
  // The same job goes through three reports in turn, as it would over several updates. The first
  // "n" comes while no hold exists and must not create one.
  kjob_t *J = Job("hold.1", kjsIdle);
  EXPECT_EQ(SUCCESS, KPBSJobSetAttr(J, R, nullptr, "Hold_Types,,n", nullptr, nullptr, FALSE, nullptr));
  EXPECT_FALSE(bmisset(&J->Hold, khUser));
  // A hold reported by the server sets two things, the user hold and the mark that the hold came
  // from the manager. The "n" that follows finds both and lifts the hold.
  EXPECT_EQ(SUCCESS, KPBSJobSetAttr(J, R, nullptr, "Hold_Types,,u", nullptr, nullptr, FALSE, nullptr));
  EXPECT_TRUE(bmisset(&J->Hold, khUser));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifRMSpecifiedHold));
  EXPECT_EQ(SUCCESS, KPBSJobSetAttr(J, R, nullptr, "Hold_Types,,n", nullptr, nullptr, FALSE, nullptr));
  EXPECT_FALSE(bmisset(&J->Hold, khUser));
}

TEST_F(KPBSJobTest, RequirementInformationFillsTaskGroups)
{
  // Builds one req_information attribute from a name and a value, with the resource in the form
  // "field.index". The attribute points into the local strings, so it is good for this one call.
  auto Info = [](kjob_t *J, const char *Res, const char *Value) {
    attrl A{};
    std::string N = "req_information", R = Res, V = Value;
    A.name = N.data();
    A.resource = R.data();
    A.value = V.data();
    return KPBSJobProcessReqInformation(J, &A);
  };
  kjob_t *J = Job("ri.1", kjsIdle);
  // Cleared so that the count read below comes from the attribute and not from job creation.
  J->Req[0]->TaskCount = 0;
  ASSERT_EQ(SUCCESS, Info(J, "task_count.0", "4"));
  // Nodes are given per task, so the stored total is 4 tasks times 2 nodes = 8. This is why the
  // task count has to arrive first; the same line on a job without a count is the first refusal in
  // the table below.
  ASSERT_EQ(SUCCESS, Info(J, "node.0", "2"));
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(8, J->Req[0]->NodeCount);
  EXPECT_EQ(knacSingleJob, J->Req[0]->NAccessPolicy);
  EXPECT_EQ(1, J->NewTaskDefinition);
  // Index 1 is the next free requirement, so it is created on demand. The value "all" has no
  // number to store and is kept as -1 processors.
  ASSERT_EQ(SUCCESS, Info(J, "lprocs.1", "all"));
  ASSERT_NE(nullptr, J->Req[1]);
  EXPECT_EQ(-1, J->Req[1]->DRes.Procs);

  kjob_t *K = Job("ri.2", kjsIdle);
  K->Req[0]->TaskCount = 0;
  // The rows share one job and each has to leave it usable for the next. The requirement slots
  // must stay filled without gaps, so index 3 is refused while slots 1 and 2 are empty, and the
  // check after the loop confirms that none of the refused lines added a requirement.
  struct Row {
    const char *Res, *Value;
  } Bad[] = {{"node.0", "2"},           // the task count must come first
             {"task_count", "4"},       // no index
             {"task_count.x", "4"},     // index not a number
             {"task_count.32", "4"},    // beyond the last requirement
             {"task_count.3", "4"}};    // would leave empty slots before it
  for (const Row &W : Bad) {
    SCOPED_TRACE(W.Res);
    EXPECT_EQ(FAILURE, Info(K, W.Res, W.Value));
  }
  EXPECT_EQ(nullptr, K->Req[1]);
}

// -- task list of a start

TEST_F(KPBSJobTest, TaskListPerRequirement)
{
  // Each requirement gives one part of the text, parts are joined by "|" and nodes within a part
  // by "+". A node used for several tasks gets its task count as ppn, so node1 with 2 gives ppn=2
  // and node3 with 3 gives ppn=3. A node used once gets the processors of the task, so node2 gives
  // ppn=4.
  knode_t *N1 = Node("node1"), *N2 = Node("node2"), *N3 = Node("node3");
  kjob_t *J = Job("tl.1", kjsIdle);
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  J->Req[0]->DRes.Procs = 4;
  KNLAdd(&J->Req[0]->NodeList, N1, 2);
  KNLAdd(&J->Req[0]->NodeList, N2, 1);
  RQ1->DRes.Procs = 1;
  KNLAdd(&RQ1->NodeList, N3, 3);
  std::string Out;
  ASSERT_EQ(SUCCESS, __KPBSNLToTaskKStringWithPipeSeparator(J, R, &Out));
  EXPECT_EQ("node1:ppn=2+node2:ppn=4|node3:ppn=3", Out);

  // Nodes of another manager are left out.
  krm_t *Other = nullptr;
  // After node3 moves to another manager, the second requirement has no node left to write, and
  // its "|" goes with it. A separator left behind would announce an empty requirement to the
  // server.
  ASSERT_EQ(SUCCESS, KRMAdd("pbs2", &Other));
  N3->RM = Other;
  // Emptied first, so that the comparison sees the text of the second call alone.
  Out.clear();
  __KPBSNLToTaskKStringWithPipeSeparator(J, R, &Out);
  EXPECT_EQ("node1:ppn=2+node2:ppn=4", Out);
}

TEST_F(KPBSJobTest, TaskListWholeJobForms)
{
  knode_t *N1 = Node("node1");
  kjob_t *J = Job("tl.2", kjsIdle);
  J->Req[0]->DRes.Procs = 1;
  KNLAdd(&J->NodeList, N1, 1);
  // The short form for a single one-processor task is the bare node name; a node-centric manager
  // gets ":ppn=1" spelled out. Accelerators are counted per task, while the text needs them per
  // node, so 3 tasks with 2 each give gpus=6 beside ppn=3.
  struct Row {
    const char *Name;
    bool NodeCentric;
    int GPUs, TC;
    const char *Want;
  } Rows[] = {
    {"one task, bare name", false, 0, 1, "node1"},
    {"node-centric writes ppn", true, 0, 1, "node1:ppn=1"},
    {"gpus per task times tasks", false, 2, 3, "node1:ppn=3:gpus=6"},
  };
  // The generic resource is added by name if it does not exist yet, and the index returned is what
  // the job's resource list is keyed by.
  const int G = KUMAGetIndex(keGRes, "GPUS", kAdd);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // All rows work on one job and one manager, so each row writes the policy, the accelerator
    // count and the task count anew, zeros included.
    R->SubmitPolicy = W.NodeCentric ? krmspNodeCentric : 0;
    KSNLSetCount(&J->Req[0]->DRes.GenericRes, G, W.GPUs);
    KNLSetTCAtIndex(&J->NodeList, 0, W.TC);
    std::string Out;
    ASSERT_EQ(SUCCESS, __KPBSNLToTaskKString(J, &J->NodeList, R, FALSE, &Out));
    EXPECT_EQ(W.Want, Out);
  }
}

// -- against the stand-in server

const char *const ServerState = "server\tpbs1\n\tpbs_version\t-\t6.1.2\n"
                                "node\tnode1\n\tstate\t-\tfree\n\tnp\t-\t4\n";

TEST_F(KPBSJobTest, StartRefusalsAsTable)
{
  knode_t *N1 = Node("node1");
  struct Row {
    const char *Name;
    int Code;
    const char *Text;
    int Times; // refusals before the server accepts
    int WantRC, WantRuns;
  } Rows[] = {
    {"lost connection is tried three times", 15171, "lost", 3, FAILURE, 3},
    {"lost connection twice, then run", 15171, "lost", 2, SUCCESS, 3},
    {"plain refusal", 15044, "REJHOST=node1 MSG=cannot start", 1, FAILURE, 1},
  };
  Connect(ServerState);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Built before Job() adds to the list, so with no job recorded the first ID is "1.standin".
    // The server has to know the job under the same name the scheduler uses.
    const std::string ID = std::to_string(Jobs.size() + 1) + ".standin";
    ASSERT_TRUE(Server.Control({"set", "job", ID, "job_state", "", "Q"}));
    R->PBS.NoNN = FALSE; // a reconnect sets it again
    kjob_t *J = Job(ID.c_str(), kjsIdle);
    J->RejectN = nullptr;
    // The node goes into the job's list and into that of its first requirement, as a start reads
    // the allocation at both levels.
    KNLAdd(&J->NodeList, N1, 1);
    KNLAdd(&J->Req[0]->NodeList, N1, 1);
    ASSERT_TRUE(Server.Control({"fail", "job run", std::to_string(W.Code), W.Text,
                                std::to_string(W.Times)}));
    // Cleared after the control requests, so the counts below cover this start alone.
    Server.ClearLog();
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(W.WantRC, KPBSJobStart(J, R, EMsg, &SC)) << "[" << EMsg << "]";
    // The closing tab keeps a job ID from matching a longer text that begins the same way. The
    // node request next to it is expected once even where the run is tried three times: it is set
    // before the first try and not again for each one.
    EXPECT_EQ(W.WantRuns, Count(Server.Log(), "JOB\trun\t" + ID + "\t"));
    // "neednodes" was set before the run and cleared after it.
    EXPECT_EQ(1, Count(Server.Log(), "Resource_List.neednodes=node1"));
    if (W.WantRC == FAILURE) {
      EXPECT_NE(std::string::npos, std::string(EMsg).find("RM failure, rc: " +
                                                          std::to_string(W.Code)));
      EXPECT_EQ(kscRemoteFailure, SC);
    } else {
      // The start time is the scheduler's own clock and not the server's, and it is compared as
      // unsigned because that is how the job stores it.
      EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->StartTime);
    }
    if (W.Code == 15044) {
      // The refusal text names the node after "REJHOST=", and the driver looks it up and records
      // it on the job. RejectN was cleared above, so a match comes from this refusal.
      EXPECT_EQ(N1, J->RejectN);
    }
  }
}

TEST_F(KPBSJobTest, StartRefusalDrainsOrTakesExternalStart)
{
  knode_t *N1 = Node("node1");
  Connect(ServerState);
  ASSERT_TRUE(Server.Control({"set", "job", "1.standin", "job_state", "", "Q"}));
  kjob_t *J = Job("1.standin", kjsIdle);
  // Both halves of the test start this same job on this same node. The first refusal must
  // therefore leave the job idle with its allocation intact, or the second start would have
  // nothing to work with.
  KNLAdd(&J->NodeList, N1, 1);
  KNLAdd(&J->Req[0]->NodeList, N1, 1);
  // The draining is bound to this flag on the manager. With it set, refusal 15046 still fails the
  // start and also takes the node out of use. The null message and status pointers show that a
  // caller may leave both out.
  bmset(&R->Flags, krmfDrainOn15046);
  ASSERT_TRUE(Server.Control({"fail", "job run", "15046", "drain", "1"}));
  EXPECT_EQ(FAILURE, KPBSJobStart(J, R, nullptr, nullptr));
  EXPECT_EQ(knsDraining, N1->State);

  // Side by side with another scheduler a "bad state" refusal means it runs elsewhere.
  KSched.SideBySide = TRUE;
  // The refusal counts as success here: the job is already running under the other scheduler. It
  // is set to running, marked as using no resources and stripped of its nodes, so that this
  // scheduler does not charge its own nodes for it.
  ASSERT_TRUE(Server.Control({"fail", "job run", "15018", "running", "1"}));
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KPBSJobStart(J, R, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_TRUE(bmisset(&J->Flags, kjfNoResources));
  EXPECT_FALSE(KNLHasNodes(&J->NodeList));
}

TEST_F(KPBSJobTest, StartWithoutNodesOfThisManagerFails)
{
  // The test does not connect, so the refusal has to come from the driver's own checks before any
  // request is made. The node belongs to pbs2 and the job is bound for pbs1, and the message names
  // the node and both managers.
  krm_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("pbs2", &Other));
  knode_t *N1 = Node("node1");
  N1->RM = Other;
  kjob_t *J = Job("9.standin", kjsIdle);
  KNLAdd(&J->NodeList, N1, 1);
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSJobStart(J, R, EMsg, &SC));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("allocated nodes do not match job "
                                                      "destination RM (alloc node node1 rm = pbs2, "
                                                      "job rm = pbs1"));
  EXPECT_EQ(kscBadParam, SC);
  // The node still belongs to the wrong manager, yet the message is now about the state, so the
  // state is checked first. The exact comparison also shows that the old message was replaced and
  // not added to.
  R->State = krmsDown;
  EXPECT_EQ(FAILURE, KPBSJobStart(J, R, EMsg, &SC));
  EXPECT_STREQ("RM is not active", EMsg);
}

TEST_F(KPBSJobTest, ActionsReachTheServer)
{
  Connect(ServerState);
  ASSERT_TRUE(Server.Control({"set", "job", "1.standin", "job_state", "", "R"}));
  // One running job is carried through all the actions in turn, and later steps depend on the
  // state earlier ones leave: the resume needs the suspend, and the requeue at the end needs the
  // job to be running again.
  kjob_t *J = Job("1.standin", kjsRunning);
  char EMsg[KMAX_LINE] = "";

  EXPECT_EQ(SUCCESS, KPBSJobSuspend(J, R, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(kjsSuspended, J->State);
  EXPECT_EQ(SUCCESS, KPBSJobResume(J, R, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(kjsRunning, J->State);
  Server.ClearLog();
  EXPECT_EQ(FAILURE, KPBSJobResume(J, R, EMsg, nullptr)); // not suspended: nothing is sent
  EXPECT_EQ("", Server.Log());

  // A number is sent as it is. A name is used when the number is -1: "TERM" gains the "SIG"
  // prefix, while "sigterm" already has it, in whatever case, and goes out unchanged.
  struct SigRow {
    int Sig;
    const char *Action, *Want;
  } Sigs[] = {{9, nullptr, "9"}, {-1, "TERM", "SIGTERM"}, {-1, "sigterm", "sigterm"}};
  for (const SigRow &S : Sigs) {
    SCOPED_TRACE(S.Want);
    Server.ClearLog();
    EXPECT_EQ(SUCCESS, KPBSJobSignal(J, R, S.Sig, S.Action, EMsg, nullptr));
    EXPECT_EQ(1, Count(Server.Log(), std::string("JOB\tsig\t1.standin\t") + S.Want + "\t"));
  }

  R->Version = 600;
  // The last digit in the expected lines is the operation, 0 for set and 2 for add. It follows the
  // separator in a string literal of its own because a hex escape takes in every hex digit after
  // it, so "\x1f0" would be one character out of range.
  struct ModRow {
    const char *Name, *Value;
    KObjectSetModeEnum Op;
    const char *WantLine; // "" = nothing sent
  } Mods[] = {
    {"hold", "user,system", kSet, "JOB\thold\t1.standin\tus\t"},
    {"hold", nullptr, kSet, "JOB\trls\t1.standin\tuso\t"},
    {"hold", "other", kSet, ""},
    {"s", "4", kSet, "Resource_List.size=4\x1f" "0"},
    {"acc", "proj", kSet, "Account_Name=proj\x1f" "0"},
    {"Variable_List", "A=1", kAdd, "Variable_List=A=1\x1f" "2"},
  };
  // The job is the same for all rows, so the log is emptied before each call; an empty log is then
  // proof that the request was not sent.
  for (const ModRow &M : Mods) {
    SCOPED_TRACE(std::string(M.Name) + " " + (M.Value ? M.Value : "(none)"));
    Server.ClearLog();
    EXPECT_EQ(SUCCESS, KPBSJobModify(J, R, M.Name, nullptr, M.Value, M.Op, EMsg, nullptr));
    if (M.WantLine[0] == '\0') {
      EXPECT_EQ("", Server.Log());
    } else {
      EXPECT_EQ(1, Count(Server.Log(), M.WantLine));
    }
  }

  // Requeue of an idle job fails at once; of a running one it is sent.
  kjob_t *I = Job("2.standin", kjsIdle);
  Server.ClearLog();
  EXPECT_EQ(FAILURE, KPBSJobRequeue(I, R, nullptr, EMsg, nullptr));
  EXPECT_EQ("", Server.Log());
  EXPECT_EQ(SUCCESS, KPBSJobRequeue(J, R, nullptr, EMsg, nullptr));
  EXPECT_EQ(1, Count(Server.Log(), "JOB\trerun\t1.standin\t"));
}

TEST_F(KPBSJobTest, CancelOutcomesAsTable)
{
  Connect(ServerState);
  // Success can mean three things: the server took the request, the server does not know the job,
  // or a running job is on its way out already. Only the second marks the job for purging. The
  // same 15018 row sets a message in spite of its success, so callers cannot take a filled message
  // as a failure.
  struct Row {
    const char *Name;
    bool Known;             // the server has the job
    int FailCode;           // 0: the server accepts
    KJobStateEnum State;
    int WantRC;
    const char *WantMsg;
    bool WantPurge;
  } Rows[] = {
    {"accepted", true, 0, kjsRunning, SUCCESS, "", false},
    {"unknown job is purged", false, 0, kjsRunning, SUCCESS, "", true},
    {"running job may be exiting", true, 15018, kjsRunning, SUCCESS,
     "job %s - cannot cancel, job may be exiting", false},
    {"other refusal", true, 15007, kjsIdle, FAILURE, "job %s - denied", false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string ID = std::to_string(Jobs.size() + 1) + ".standin";
    // For the row with an unknown job the server is told nothing, so its own "unknown job" answer
    // is what the driver sees.
    if (W.Known) {
      ASSERT_TRUE(Server.Control({"set", "job", ID, "job_state", "", "R"}));
    }
    kjob_t *J = Job(ID.c_str(), W.State);
    // Sent for every row, since a failure armed by one row would still be in force for the next.
    // Code 0 means that the server accepts.
    ASSERT_TRUE(Server.Control({"fail", "job del", std::to_string(W.FailCode), "denied"}));
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(W.WantRC, KPBSJobCancel(J, R, nullptr, EMsg, nullptr));
    char Want[KMAX_LINE];
    // The expected message serves as the format. Rows without a "%s" ignore the extra argument,
    // which printf-style functions allow.
    snprintf(Want, sizeof(Want), W.WantMsg, J->Name);
    EXPECT_STREQ(Want, EMsg);
    EXPECT_EQ(W.WantPurge, bmisset(&J->IFlags, kjifPurge) == TRUE);
  }
}

TEST_F(KPBSJobTest, WorkloadQueryLoadsUpdatesAndFinishesJobs)
{
  // The node must be in the table before the query, or the running job's exec_host would name an
  // unknown host.
  Node("node1");
  Connect(std::string(ServerState) +
          "job\t1.standin\n\tJob_Owner\t-\troot@host\n\tjob_state\t-\tQ\n\tqueue\t-\tbatch\n"
          "\tResource_List\twalltime\t00:10:00\n"
          "job\t2.standin\n\tJob_Owner\t-\troot@host\n\tjob_state\t-\tR\n\tqueue\t-\tbatch\n"
          "\texec_host\t-\tnode1/0+node1/1\n\tResource_List\twalltime\t00:10:00\n"
          "\tresources_used\twalltime\t00:01:40\n");
  // Reading is split in two: KPBSGetData fetches the lists from the server for an iteration, and
  // KPBSWorkloadQuery then applies the job list to the job table. The tests below use the gap
  // between the two to change things in between.
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  int WCount = -1, NWCount = -1;
  ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, &WCount, &NWCount, nullptr, nullptr));
  // The first count is of the jobs listed and the second of those that are new to the scheduler.
  // Both are 2 here; after the second query the new count is 0.
  EXPECT_EQ(2, WCount);
  EXPECT_EQ(2, NWCount);
  kjob_t *Q = nullptr, *Run = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("1.standin", &Q, kjsmBasic));
  ASSERT_EQ(SUCCESS, KJobFind("2.standin", &Run, kjsmBasic));
  EXPECT_EQ(kjsIdle, Q->State);
  EXPECT_EQ(600, Q->SpecWCLimit[0]);
  EXPECT_EQ(kjsRunning, Run->State);
  // The start time is worked back from the usage the server reports: 00:01:40 is 100 seconds, so
  // the job started 100 seconds before the current time. The two exec_host entries on node1 give a
  // task count of 2.
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time - 100), Run->StartTime);
  EXPECT_EQ(2, Run->Request.TC);

  // The server completes the running job: the next query finishes it.
  ASSERT_TRUE(Server.Control({"complete", "2.standin", "0"}));
  // The iteration is raised before the fetch, so the lists are asked for again and the jobs can be
  // told apart by when they were last reported.
  KSched.Iteration++;
  KSched.Time += 10;
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, &WCount, &NWCount, nullptr, nullptr));
  EXPECT_EQ(0, NWCount);
  kjob_t *Gone = nullptr;
  // A finished job leaves the live table and is found in the table of completed jobs. The pointer
  // Run must not be used after this point.
  EXPECT_EQ(FAILURE, KJobFind("2.standin", &Gone, kjsmBasic));
  kjob_t *Done = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("2.standin", &Done, kjsmExtended));
  EXPECT_EQ(kjsCompleted, Done->State);
  EXPECT_EQ(0, Done->CompletionCode);
}


// -- select and MPP requests

TEST_F(KPBSJobTest, SelectChunksFillRequirements)
{
  Node("node7");
  // Chunks times processors gives tasks when this flag is set: "2:ncpus=4" is 2 x 4 = 8. The job
  // below does not have the flag, and there a chunk of "ncpus=2" stays one task.
  kjob_t *J = Job("sel.1", kjsIdle);
  bmset(&J->IFlags, kjifPBSPPNSpecified);
  ASSERT_EQ(SUCCESS, KJobGetSelectPBSTaskList(J, "2:ncpus=4", nullptr, TRUE, FALSE));
  EXPECT_EQ(8, J->Req[0]->TaskCount);
  EXPECT_EQ(8, J->Req[0]->TaskRequestList[0]);
  EXPECT_EQ(8, J->Req[0]->TaskRequestList[1]);

  kjob_t *K = Job("sel.2", kjsIdle);
  // Each chunk fills one requirement in order, and a chunk without a leading number, like the
  // third, counts as one. "pmem" is stored in megabytes, so 1gb is 1024.
  ASSERT_EQ(SUCCESS, KJobGetSelectPBSTaskList(K, "1:ncpus=1+2:pmem=1gb+ncpus=2:mem=1gb", nullptr,
                                              TRUE, FALSE));
  ASSERT_NE(nullptr, K->Req[2]);
  EXPECT_EQ(2, K->Req[1]->TaskCount);
  EXPECT_EQ(1024, K->Req[1]->DRes.Mem);
  EXPECT_EQ(1, K->Req[2]->TaskCount);
  EXPECT_EQ(0, K->Req[2]->ReqMem); // "mem" counts only for shared-memory jobs

  kjob_t *H = Job("sel.3", kjsIdle);
  // A task list is asked for here, so the named host is written once per processor and the list is
  // closed with -1. The host is also kept as the job's required host list, with the flag that says
  // so.
  std::vector<int> TL(KSched.JobMaxTaskCount, 99);
  ASSERT_EQ(SUCCESS, KJobGetSelectPBSTaskList(H, "1:host=node7:ncpus=2", TL.data(), TRUE, FALSE));
  EXPECT_EQ("node7,node7", Tasks(TL.data()));
  EXPECT_TRUE(bmisset(&H->IFlags, kjifHostList));
  EXPECT_STREQ("node7", KNLGetNodeName(&H->ReqHList, 0));

  kjob_t *U = Job("sel.4", kjsIdle);
  EXPECT_EQ(FAILURE, KJobGetSelectPBSTaskList(U, "1:host=nosuchnode", nullptr, TRUE, FALSE));
  std::string Many;
  // The loop includes its upper bound and so writes one chunk more than a job has requirement
  // slots. The request has to fail as a whole; dropping the extra chunks would run a smaller job
  // than was asked for.
  for (int I = 0; I <= KMAX_REQ_PER_JOB; I++)
    Many += "1:ncpus=1+";
  EXPECT_EQ(FAILURE, KJobGetSelectPBSTaskList(U, Many.c_str(), nullptr, TRUE, FALSE));
}

TEST_F(KPBSJobTest, MPPResourcesAsTable)
{
  // Names are matched without regard to case, as the "MPPWIDTH" row shows. The width sets a mark
  // on the requirement as well as the job's processor flag, the depth becomes processors per task,
  // and an unknown name with the same prefix is an error and not ignored.
  struct Row {
    const char *Attr, *Value;
    int WantRC;
    std::function<bool(const kjob_t *)> Check;
  } Rows[] = {
    {"mppmem", "2gb", SUCCESS, [](const kjob_t *J) { return J->Req[0]->DRes.Mem == 2048; }},
    {"MPPWIDTH", "4", SUCCESS,
     [](const kjob_t *J) {
       return bmisset(&J->Flags, kjfProcsSpecified) && bmisset(&J->Req[0]->MppBM, kxaMPPwidth);
     }},
    {"mppdepth", "2", SUCCESS, [](const kjob_t *J) { return J->Req[0]->DRes.Procs == 2; }},
    {"mppbogus", "1", FAILURE, nullptr},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Attr);
    kjob_t *J = Job((std::string("mpp.") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    EXPECT_EQ(W.WantRC, KPBSSetMPPJobAttr(J, W.Attr, W.Value, J->Req[0]));
    if (W.Check) {
      EXPECT_TRUE(W.Check(J));
    }
  }
}

// -- submission

TEST_F(KPBSJobTest, SubmitThroughTheLibrary)
{
  Connect(ServerState);
  // The submission writes the script to a file in the spool directory, so that points at the
  // test's private directory.
  KUStrCpy(KSched.SpoolDir, Server.Dir.c_str(), sizeof(KSched.SpoolDir));
  kjob_t *J = Job("s.1", kjsIdle);
  KJobSetText(J, J->AName, "myjob");
  J->SpecWCLimit[0] = 3600;
  // 8 tasks over 2 nodes is 4 tasks a node, and with one processor each this becomes
  // "nodes=2:ppn=4" in the request. The 3600 seconds above become "01:00:00".
  J->Req[0]->TaskCount = 8;
  J->Req[0]->NodeCount = 2;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->RMIndex = R->Index;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &J->Credential.U));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &J->Credential.G));
  // The script text is what gets submitted; the job's name and limits travel beside it as
  // attributes.
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh\necho hi\n");
  R->Version = 600;
  char ID[KMAX_NAME] = "", EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KPBSJobSubmitAPI(R, J, ID, EMsg, &SC)) << EMsg;
  EXPECT_STREQ("1.standin", ID);
  const std::string Log = Server.Log();
  for (const char *Want : {"Job_Name=myjob", "Resource_List.nodes=2:ppn=4",
                           "Resource_List.walltime=01:00:00", "proxy_user=alice",
                           "group_list=staff", "Rerunable=n"}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Log.find(Want));
  }
  // The private script file in the spool directory is gone after the submission.
  const size_t P = Log.find("JOB\tsubmit\t\t");
  ASSERT_NE(std::string::npos, P);
  // The text searched for, "JOB", a tab, "submit" and two tabs, is 12 characters long, so the path
  // starts 12 after the hit and runs up to the "@". The name check that follows makes sure that
  // the piece cut out really is the script file, so the check that it is gone cannot pass on a
  // wrong path.
  const std::string Path = Log.substr(P + 12, Log.find('@', P) - P - 12);
  EXPECT_NE(std::string::npos, Path.find("kuvo.job."));
  EXPECT_NE(0, access(Path.c_str(), F_OK));

  // Old servers are refused before anything is built.
  R->Version = 247;
  Server.ClearLog();
  // Version 247 stands for 2.4.7, just under the 2.4.8 that the message asks for. The job is the
  // one that was accepted above, so the version is the only thing that differs.
  EXPECT_EQ(FAILURE, KPBSJobSubmitAPI(R, J, ID, EMsg, &SC));
  EXPECT_STREQ("RM flag SUBMITJOBSASROOT not supported with this version, 247. Must be >= 2.4.8.",
               EMsg);
  EXPECT_EQ("", Server.Log());
}

TEST_F(KPBSJobTest, GivenScriptDirectivesFollowTheJob)
{
  // A directive in the user's script wins over the job's own setting for the name and the
  // walltime, and a missing one is added. The restart flag is the exception: it is added even when
  // the script has one, so both lines are present.
  struct Row {
    const char *Name, *Script;
    std::vector<std::string> Want, Absent;
  } Rows[] = {
    {"a given name stays", "#!/bin/sh\n#PBS -N other\necho hi\n", {"#PBS -N other"},
     {"#PBS -N myjob"}},
    {"a missing name is added", "#!/bin/sh\necho hi\n", {"#PBS -N myjob", "echo hi"}, {}},
    {"restart flag added even when given", "#!/bin/sh\n#PBS -r y\necho hi\n",
     {"#PBS -r y", "#PBS -r n"}, {}},
    {"a given walltime stays", "#!/bin/sh\n#PBS -l walltime=100\necho hi\n",
     {"walltime=100"}, {"walltime=3600"}},
    {"a missing walltime is added", "#!/bin/sh\necho hi\n", {"#PBS -l walltime=3600"}, {}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job((std::string("adj.") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    KJobSetText(J, J->AName, "myjob");
    J->SpecWCLimit[0] = 3600;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    // The script is edited in place in a buffer of 524288 bytes. The directives grow the text, so
    // the buffer has to be far larger than the script; the zeros end the string.
    std::vector<char> Buf(524288, '\0');
    memcpy(Buf.data(), W.Script, strlen(W.Script));
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, __KPBSAdjustScript(J, R, J->Req[0], 1, Buf.data(), EMsg)) << EMsg;
    const std::string Out = Buf.data();
    for (const std::string &X : W.Want)
      EXPECT_NE(std::string::npos, Out.find(X)) << X << " in\n" << Out;
    for (const std::string &X : W.Absent)
      EXPECT_EQ(std::string::npos, Out.find(X)) << X << " in\n" << Out;
  }
  // A directive that does not fit fails the submission; the script is not cut.
  kjob_t *J = Job("adj.big", kjsIdle);
  KJobSetText(J, J->AName, "myjob");
  J->Req[0]->DRes.Procs = 1;
  std::vector<char> Buf(524288, '\0');
  // 10 characters of first line, 524270 of filler and a line break make 524281, which leaves 6
  // free bytes before the final zero. "#PBS -N myjob" alone needs more than that, so the first
  // directive cannot fit and the call has to fail instead of cutting the script.
  std::string Big = "#!/bin/sh\n" + std::string(524270, 'x') + "\n";
  memcpy(Buf.data(), Big.data(), Big.size());
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, __KPBSAdjustScript(J, R, J->Req[0], 1, Buf.data(), EMsg));
  EXPECT_STREQ("job script cannot be adjusted - directive does not fit or holds a line break",
               EMsg);
}

TEST_F(KPBSJobTest, SubmitByScriptThroughTheSubmitCommand)
{
  Connect(ServerState);
  const std::string Wrapper = Server.Dir + "/qsub";
  std::ofstream(Wrapper) << "#!/bin/sh\nexec " KPBS_STANDIN_QSUB " 127.0.0.1:"
                         << Server.Port << "\n";
  // The submit command has to be executable, or the driver reports that it cannot be located.
  chmod(Wrapper.c_str(), 0755);
  KUStrDup(&R->SubmitCmd, Wrapper.c_str());
  kjob_t *J = Job("q.1", kjsIdle);
  KJobSetText(J, J->AName, "byscript");
  J->SpecWCLimit[0] = 120;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->TaskCount = 2;
  J->Req[0]->RMIndex = R->Index;
  KJobSetText(J, J->Env.IWD, "/tmp");
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh\necho hi\n");
  // Starts with "old" to show that the new ID replaces what was there. The submit program prints
  // its ID with a line end, which must not become part of the job's name.
  char ID[KMAX_NAME] = "old", EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // The submission takes the address of a job pointer, so it gets a separate variable and J stays
  // as it was.
  kjob_t *JP = J;
  ASSERT_EQ(SUCCESS, KPBSJobSubmit(nullptr, R, &JP, nullptr, ID, EMsg, &SC)) << EMsg;
  EXPECT_STREQ("1.standin", ID); // the printed id without its line end
  const std::string Log = Server.Log();
  for (const char *Want : {"Job_Name=byscript", "Resource_List.walltime=00:02:00",
                           "Resource_List.nodes=2", "Rerunable=n"}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Log.find(Want));
  }
  // A refusal of the submit command comes back as its message.
  ASSERT_TRUE(Server.Control({"fail", "job submit", "15007", "Unauthorized Request"}));
  // The program's own error text is handed to the caller, and the status says that the system
  // failed and not that the parameters were bad. The same JP is submitted a second time for this.
  EXPECT_EQ(FAILURE, KPBSJobSubmit(nullptr, R, &JP, nullptr, ID, EMsg, &SC));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("qsub: Error (ERR"));
  EXPECT_EQ(kscSysFailure, SC);
}

TEST_F(KPBSJobTest, SubmitValuesWithLineBreaksAreRefused)
{
  kjob_t *J = Job("s.2", kjsIdle);
  // The part after the line break would stand at the start of a line in the built script and be
  // read as a directive, asking for 100 nodes in the name of a job title.
  KJobSetText(J, J->AName, "bad\n#PBS -l nodes=100");
  J->Req[0]->DRes.Procs = 1;
  std::string Script;
  attrl *List = nullptr;
  // A failed build can still leave attributes in the list, so the caller frees it in either case.
  // The name must be in neither output, script or list.
  EXPECT_EQ(FAILURE, KPBSBuildSubmitAttrs(J, R, J->Req[0], 1, &List, &Script, nullptr));
  EXPECT_EQ(std::string::npos, Script.find("nodes=100"));
  for (attrl *A = List; A != nullptr; A = A->next)
    EXPECT_STRNE("Job_Name", A->name);
  __KPBSFreeAttr(List);
}

TEST_F(KPBSJobTest, NodesValuesAndEnvironmentQuoting)
{
  kjob_t *J = Job("nv.1", kjsIdle);
  kreq_t *RQ = J->Req[0];
  // 8 tasks over 2 nodes gives 4 processors a node. Without a node count the number of tasks
  // stands alone. With one task per node the job's requested node count, 3, is used together with
  // the 4 processors of the task.
  struct Row {
    const char *Name;
    int TC, NC, TPN, Procs, ReqNC;
    const char *Want;
  } Rows[] = {
    {"tasks over nodes", 8, 2, 0, 1, 0, "2:ppn=4"},
    {"tasks only", 8, 0, 0, 1, 0, "8"},
    {"tasks per node one uses processors", 3, 0, 1, 4, 3, "3:ppn=4"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // One requirement serves all rows, so each field is written every time, zeros included; a node
    // count left from the first row would change the second.
    RQ->TaskCount = W.TC;
    RQ->NodeCount = W.NC;
    RQ->TasksPerNode = W.TPN;
    RQ->DRes.Procs = W.Procs;
    J->Request.NC = W.ReqNC;
    char Out[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, __KPBSGetNodesValue(J, RQ, W.TC, Out, sizeof(Out)));
    EXPECT_STREQ(W.Want, Out);
  }
  // Variables are separated by the byte 0x1e, and one at the very end adds no empty entry. A value
  // with a space is wrapped in both kinds of quotes. The literals are split before the "B" because
  // it is a hex digit and would be taken into the escape.
  EXPECT_EQ("A=1,B='\"two words\"'", __KPBSEnvList("A=1\x1e" "B=two words\x1e"));
  EXPECT_EQ("A=1,B=2", __KPBSEnvList("A=1\x1e" "B=2"));
}


// -- requested resources read at load and at update

// The count of generic resource G over all of J's requirements.
static int GResCount(const kjob_t *J, int G)
{
  // Requirement slots are filled from the front, so the first empty one ends the sum.
  int Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    Sum += KSNLGetIndexCount(&J->Req[I]->DRes.GenericRes, G);
  return Sum;
}

TEST_F(KPBSJobTest, VirtualProcessorSlicesAtLoadAndUpdate)
{
  const int VP = KUMAGetIndex(keGRes, "vpslice", kAdd);
  // An index of 0 on the manager means that it does not have the resource, which the last row
  // relies on. A real index therefore has to be above 0.
  ASSERT_GT(VP, 0);
  // The wanted count is virtual processors times slices for each: 2 x 50 = 100, 3 x 10 = 30, 2 x
  // 25 = 50. A lone count is taken at 100 slices, so "2" gives 200. Text that is not a number, or
  // a manager without the resource, asks for nothing, and the attribute is still accepted.
  struct Row {
    const char *Name, *Value;
    bool WithResource;
    int Want;
  } Rows[] = {
    {"count and slices per core", "2:pcpvc=50", true, 100},
    {"prefix in any case", "3:PCPVC=10", true, 30},
    {"bare second number", "2:25", true, 50},
    {"count alone means 100 each", "2", true, 200},
    {"not a number asks for nothing", "many", true, 0},
    {"manager without the resource asks for nothing", "2", false, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    R->VPGResIndex = W.WithResource ? VP : 0;
    // load: the job's submitting manager decides
    kjob_t *L = Job((std::string("vc.l") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    // Job() sets the destination manager but not the submitting one, and the load path looks at
    // the latter. The update path further down gets the manager as an argument, so job U does not
    // need this.
    L->SubmitRM = R;
    const std::string Line = std::string("Resource_List,vcores,") + W.Value;
    EXPECT_EQ(SUCCESS, KPBSJobSetAttr(L, R, nullptr, Line.c_str(), nullptr, nullptr, FALSE,
                                      nullptr));
    EXPECT_EQ(W.Want, GResCount(L, VP));
    // update: the reporting manager decides
    kjob_t *U = Job((std::string("vc.u") + std::to_string(Jobs.size())).c_str(), kjsRunning);
    StatusList SL;
    batch_status *B = SL.Add(U->Name, {{"job_state", nullptr, "R"},
                                       {"Resource_List", "vcores", W.Value}});
    kjob_t *UP = U;
    ASSERT_EQ(SUCCESS, KPBSJobUpdate(B, &UP, nullptr, R));
    // The same value has to give the same count by either path, or a job's request would change on
    // the first update after it was loaded.
    EXPECT_EQ(W.Want, GResCount(U, VP));
  }
}

TEST_F(KPBSJobTest, ProcessorExtensionResourcesAtUpdate)
{
  // "procs" sets the total, the task count and the processor flag together. A shortened "proc" is
  // accepted too. "procs_bitmap" starts with the same letters but must not be read as a count: it
  // asks for whole nodes. An extension attribute is kept by name and value in the job's extension
  // string.
  struct Row {
    const char *Name, *Res, *Value;
    std::function<bool(const kjob_t *)> Check;
  } Rows[] = {
    {"procs", "procs", "6",
     [](const kjob_t *J) {
       return J->TotalProcCount == 6 && J->Req[0]->TaskCount == 6 &&
              bmisset(&J->Flags, kjfProcsSpecified);
     }},
    {"a leading part of procs", "proc", "3",
     [](const kjob_t *J) { return J->TotalProcCount == 3; }},
    {"procs_bitmap asks for whole nodes", "procs_bitmap", "1111",
     [](const kjob_t *J) { return J->Req[0]->NAccessPolicy == knacSingleJob; }},
    {"an extension attribute by its name", "nodeset", "ONEOF:FEATURE:fast",
     [](const kjob_t *J) {
       return J->RMXString != nullptr &&
              std::string(J->RMXString).find("nodeset=ONEOF:FEATURE:fast") != std::string::npos;
     }},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job((std::string("px.") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    StatusList SL;
    batch_status *B = SL.Add(J->Name, {{"job_state", nullptr, "Q"},
                                       {"Resource_List", W.Res, W.Value}});
    kjob_t *JP = J;
    ASSERT_EQ(SUCCESS, KPBSJobUpdate(B, &JP, nullptr, R));
    EXPECT_TRUE(W.Check(J));
  }
  // An unknown resource is not read at update.
  kjob_t *J = Job("px.none", kjsIdle);
  // The resource name here is empty. Shortened names are accepted for "procs", and an empty text
  // is the leading part of any name, so this makes sure that it is not taken for one.
  StatusList SL;
  batch_status *B = SL.Add(J->Name, {{"job_state", nullptr, "Q"},
                                     {"Resource_List", "", "7"}});
  kjob_t *JP = J;
  ASSERT_EQ(SUCCESS, KPBSJobUpdate(B, &JP, nullptr, R));
  EXPECT_EQ(0, J->TotalProcCount);
}

// -- resource adjustment

TEST_F(KPBSJobTest, AdjustmentOfProcessorLayoutAndUsage)
{
  knode_t *N1 = Node("node1", 8);
  krm_t *Submit = nullptr;
  // A manager of its own for submission, because the version-5 rules look at two of them: R says
  // whether version 5 is in use, and the submitting manager's version says how old it is.
  ASSERT_EQ(SUCCESS, KRMAdd("submit1", &Submit));
  // In each row Set prepares the job and the attribute record, and Check looks at both, since a
  // processor count in NCPUs and one in DRes.Procs must not drift apart. The fourth row repeats a
  // version-5 layout with the switch off, where the 4 processors have to stay.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *, ktrma_t *)> Set;
    std::function<bool(const kjob_t *, const ktrma_t *)> Check;
  } Rows[] = {
    {"older version-5 server: two nodes give one processor per task",
     [&](kjob_t *J, ktrma_t *T) {
       // Set in each row that depends on it, because the value stays on R from row to row. The
       // rows after the one that turns it off run without the version-5 rules.
       R->PBS.PBS5IsEnabled = TRUE;
       Submit->Version = 520;
       T->NodesRequested = 2;
       T->NCPUs = 8;
       J->Req[0]->DRes.Procs = 4;
       J->Req[0]->NodeCount = 1;
     },
     [](const kjob_t *J, const ktrma_t *T) {
       return T->NCPUs == 1 && J->Req[0]->DRes.Procs == 1;
     }},
    {"older version-5 server: several tasks give one processor each",
     [&](kjob_t *J, ktrma_t *T) {
       R->PBS.PBS5IsEnabled = TRUE;
       Submit->Version = 500;
       T->NCPUs = 4;
       J->Req[0]->TaskCount = 3;
       J->Req[0]->DRes.Procs = 4;
     },
     [](const kjob_t *J, const ktrma_t *T) {
       return T->NCPUs == 1 && J->Req[0]->DRes.Procs == 1 && J->Req[0]->TaskCount == 3;
     }},
    {"newer version-5 server with ppn keeps the processors apart",
     [&](kjob_t *J, ktrma_t *T) {
       R->PBS.PBS5IsEnabled = TRUE;
       Submit->Version = 600;
       T->NCPUs = 8;
       bmset(&J->IFlags, kjifPBSPPNSpecified);
       J->Req[0]->DRes.Procs = 8;
     },
     [](const kjob_t *J, const ktrma_t *T) {
       return T->NCPUs == 1 && J->Req[0]->DRes.Procs == 1;
     }},
    {"without version 5 nothing of that applies",
     [&](kjob_t *J, ktrma_t *T) {
       R->PBS.PBS5IsEnabled = FALSE;
       Submit->Version = 500;
       T->NCPUs = 4;
       J->Req[0]->TaskCount = 1;
       J->Req[0]->DRes.Procs = 4;
     },
     [](const kjob_t *J, const ktrma_t *T) {
       return T->NCPUs == 4 && J->Req[0]->DRes.Procs == 4;
     }},
    {"a master host takes all tasks of the first requirement",
     [&](kjob_t *J, ktrma_t *T) {
       KUStrCpy(T->MasterHost, "node1", sizeof(T->MasterHost));
       // The host starts with a count of 1, and the first requirement has 4 tasks, so the adjusted
       // list must show 4 on that host.
       KNLAdd(&J->ReqHList, N1, 1);
       J->Req[0]->TaskCount = 4;
     },
     [](const kjob_t *J, const ktrma_t *) { return KNLGetTCAtIndex(&J->ReqHList, 0) == 4; }},
    {"usage is scaled per task",
     [&](kjob_t *J, ktrma_t *T) {
       J->State = kjsRunning;
       kreq_t *RQ = J->Req[0];
       // Usage is reported for the whole job and stored per task. Memory 200 and swap 50 over 2
       // tasks give 100 and 25. The 1000 seconds of processor time are kept in hundredths: 1000 x
       // 100 / 2 = 50000 per task, and over the 100 seconds of wall time that is 500, or five
       // processors.
       RQ->TaskCount = 2;
       RQ->RMWTime = 100;
       RQ->URes = new kcres_t;
       RQ->LURes = new kcres_t;
       RQ->URes->Mem = 200;
       RQ->URes->Swap = 50;
       T->UtlJobCPUTime = 1000;
     },
     [](const kjob_t *J, const ktrma_t *) {
       const kreq_t *RQ = J->Req[0];
       return RQ->LURes->Procs == 50000 && RQ->URes->Mem == 100 && RQ->URes->Swap == 25 &&
              RQ->URes->Procs == 500;
     }},
    {"older servers copy the first requirement's resources",
     [&](kjob_t *J, ktrma_t *) {
       R->Version = 500;
       kreq_t *Second = nullptr;
       // The second requirement starts with one processor and nothing else. With R at version 500
       // it has to take over the memory and architecture of the first.
       KReqCreate(J, &Second);
       Second->DRes.Procs = 1;
       J->Req[0]->DRes.Mem = 512;
       J->Req[0]->DRes.Procs = 2;
       J->Req[0]->Arch = 3;
     },
     [](const kjob_t *J, const ktrma_t *) {
       return J->Req[1] != nullptr && J->Req[1]->DRes.Mem == 512 && J->Req[1]->Arch == 3;
     }},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Put back for each row because the last one lowers it to 500.
    R->Version = 600;
    kjob_t *J = Job((std::string("adjr.") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    J->SubmitRM = Submit;
    J->Req[0]->TaskCount = 1;
    J->Req[0]->DRes.Procs = 1;
    ktrma_t TA{};
    W.Set(J, &TA);
    ASSERT_EQ(SUCCESS, KPBSJobAdjustResources(J, &TA, R));
    EXPECT_TRUE(W.Check(J, &TA));
  }
  // An exact processor match asks every node for the tasks per node.
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("exactproc", &U));
  // The match policy is set on the user and reaches the job through its credentials, so no global
  // policy changes.
  bmset(&U->JobNodeMatchBM, knmpExactProcMatch);
  kjob_t *J = Job("adjr.exact", kjsIdle);
  J->Credential.U = U;
  J->Req[0]->TaskCount = 8;
  J->Req[0]->TasksPerNode = 4;
  // A null attribute record is allowed. The 4 tasks per node become the node requirement, compared
  // for equality, so a larger node would not match.
  ASSERT_EQ(SUCCESS, KPBSJobAdjustResources(J, nullptr, R));
  EXPECT_EQ(4, J->Req[0]->ReqNR[krProc]);
  EXPECT_EQ(kcmpEQ, J->Req[0]->ReqNRC[krProc]);
}

// -- start under LSF emulation

TEST_F(KPBSJobTest, StartUnderLSFEmulationHandsOverItsVariables)
{
  knode_t *N1 = Node("node1");
  knode_t *N2 = Node("node2");
  Connect(ServerState);
  ASSERT_TRUE(Server.Control({"set", "job", "1.standin", "job_state", "", "Q"}));
  KRMRegister(); // the job's variables reach its manager through the manager directory
  KSched.EmulationMode = krmstLSF;
  // Two tasks on node1 and one on node2. LSB_HOSTS repeats a name for each task, "node1 node1
  // node2 ", while LSB_MCPU_HOSTS pairs each name with its count, "node1 2 node2 1 ". Both end
  // with a space, which the expected text includes.
  kjob_t *J = Job("1.standin", kjsIdle);
  KNLAdd(&J->NodeList, N1, 2);
  KNLAdd(&J->NodeList, N2, 1);
  KNLAdd(&J->Req[0]->NodeList, N1, 2);
  KNLAdd(&J->Req[0]->NodeList, N2, 1);
  KJobSetText(J, J->Env.IWD, "/tmp/work");
  KJobSetText(J, J->DRMJID, "1.standin");
  KJobSetText(J, J->AName, "with,comma"); // would split the variable list: left out
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &J->Credential.C));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KPBSJobStart(J, R, EMsg, nullptr)) << EMsg;
  // Checked before the string is built, since constructing one from a null pointer is undefined.
  ASSERT_NE(nullptr, J->Env.BaseEnv);
  const std::string Env = J->Env.BaseEnv;
  for (const char *Want : {"LSB_HOSTS=node1 node1 node2 ", "LSB_MCPU_HOSTS=node1 2 node2 1 ",
                           "LS_SUBCWD=/tmp/work", "LSB_JOBID=1.standin", "LSB_QUEUE=batch"}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Env.find(Want)) << Env;
    // a PBS destination also hands each one to the server's variable list
    EXPECT_NE(std::string::npos, Server.Log().find(Want));
  }
  // A variable without a usable value is left out altogether and not written empty. The job name
  // is missing here because of the comma set above.
  for (const char *Never : {"LSB_JOBNAME", "LSB_JOBINDEX", "LSB_UNIXGROUP", "LSB_DEFAULTPROJECT"})
    EXPECT_EQ(std::string::npos, Env.find(Never)) << Never;

  // Without the emulation nothing is added.
  KSched.EmulationMode = krmstNONE;
  ASSERT_TRUE(Server.Control({"set", "job", "2.standin", "job_state", "", "Q"}));
  kjob_t *Plain = Job("2.standin", kjsIdle);
  KNLAdd(&Plain->NodeList, N1, 1);
  KNLAdd(&Plain->Req[0]->NodeList, N1, 1);
  ASSERT_EQ(SUCCESS, KPBSJobStart(Plain, R, EMsg, nullptr)) << EMsg;
  // A plain start may leave the environment unset or fill it with other variables; either is fine
  // as long as none of the LSF ones is there.
  EXPECT_TRUE(Plain->Env.BaseEnv == nullptr ||
              std::string(Plain->Env.BaseEnv).find("LSB_") == std::string::npos);
  // Undoes the registration made for this test, so later tests do not reach a manager directory
  // that points at this one's.
  KRMDirReset();
}

// -- jobs the server no longer reports, and jobs that ended while the scheduler was down

TEST_F(KPBSJobTest, JobsNoLongerReportedAreRetired)
{
  // The purge time is 3600 seconds, so a job missing from the list for 60 seconds is kept and one
  // missing for 3700 is retired. A job marked as canceled does not wait. With the failure setting
  // on, the same silence ends in "removed" and completion code 98 instead of "completed" and 0.
  struct Row {
    const char *Name;
    bool Canceled, FailPurged;
    long Advance;
    bool WantLive;
    KJobStateEnum WantState;
    int WantCode;
  } Rows[] = {
    {"seen recently: kept", false, false, 60, true, kjsIdle, 0},
    {"past the purge time: completed", false, false, 3700, false, kjsCompleted, 0},
    {"canceled by the system: retired at once", true, false, 60, false, kjsCompleted, 0},
    {"failure for purged jobs: removed with code 98", false, true, 3700, false, kjsRemoved, 98},
  };
  Connect(ServerState);
  int Seq = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.JobPurgeTime = 3600;
    KSched.EnableFailureForPurgedJob = W.FailPurged ? TRUE : FALSE;
    const std::string ID = std::to_string(++Seq) + ".standin";
    ASSERT_TRUE(Server.Control({"set", "job", ID, "Job_Owner", "", "root@host"}));
    ASSERT_TRUE(Server.Control({"set", "job", ID, "job_state", "", "Q"}));
    // The first fetch and query make the job known and record when it was last reported. The purge
    // time is measured from there.
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &J, kjsmBasic));
    if (W.Canceled)
      bmset(&J->IFlags, kjifWasCanceled);
    ASSERT_TRUE(Server.Control({"drop", "job", ID}));
    KSched.Iteration++;
    // Moving the clock stands in for the waiting. The server no longer has the job at this point,
    // so the next list leaves it out.
    KSched.Time += W.Advance;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *Live = nullptr;
    EXPECT_EQ(W.WantLive, KJobFind(ID.c_str(), &Live, kjsmBasic) == SUCCESS);
    if (W.WantLive) {
      EXPECT_EQ(W.WantState, Live->State);
      // A kept job has no record among the completed ones, so the checks below do not apply to it.
      continue;
    }
    kjob_t *Done = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(ID.c_str(), &Done, kjsmExtended));
    EXPECT_EQ(W.WantState, Done->State);
    EXPECT_EQ(W.WantCode, Done->CompletionCode);
  }
}

// A job list that breaks part-way (each way a list can break, after some whole records or
// none, from a library that hands back the records it read or none) ends no job: a job it
// does not list whole keeps its state (a cut record is not applied), a completion it lists
// waits for a whole list, a whole record's change is applied; the load is logged as partial,
// the connection is closed and no job starts on the manager in that iteration. The next whole
// list ends what it leaves out.
TEST_F(KPBSJobTest, AJobListThatBreaksPartWayEndsNoJob)
{
  // "close", "stall" and "garbage" break the transfer itself, and "short" ends the list before its
  // announced count. LibraryKeeps false is for a client library that gives nothing back after an
  // error, where the driver has no records to apply at all.
  struct Row {
    const char *How;
    int Records;       // whole records before the break
    bool LibraryKeeps; // the library hands back the records it read
  } Rows[] = {
    {"close", 2, true},   {"stall", 2, true}, {"garbage", 2, true}, {"short", 2, true},
    {"close", 0, true},   {"short", 0, true}, {"garbage", 1, true}, {"close", 2, false},
    {"garbage", 2, false}, {"stall", 0, false},
  };
  // The library's read time-out, for connections made from here on: a stalled list costs it.
  struct TimeoutGuard {
    long Saved = *KPBSAPI.pbs_tcp_timeout;
    // Runs on every way out of the test, including a failed ASSERT, which returns early. The
    // time-out belongs to the client library and the variable to the process, so either would
    // otherwise reach the tests that follow.
    ~TimeoutGuard()
    {
      if (KPBSAPI.pbs_tcp_timeout != nullptr)
        *KPBSAPI.pbs_tcp_timeout = Saved;
      unsetenv("RAVLEN_STANDIN_PARTIAL_LISTS");
    }
  } Guard;
  *KPBSAPI.pbs_tcp_timeout = 1;
  Node("node1");
  Connect(ServerState);
  // With no waiting time, any job wrongly taken as missing would end at once. This makes the check
  // after a broken list a strict one.
  KSched.JobPurgeTime = 0; // a whole list ends at once what it leaves out
  int Seq = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(std::string(W.How) + " after " + std::to_string(W.Records) +
                 (W.LibraryKeeps ? ", records kept" : ", no records"));
    if (W.LibraryKeeps)
      setenv("RAVLEN_STANDIN_PARTIAL_LISTS", "1", 1);
    else
      unsetenv("RAVLEN_STANDIN_PARTIAL_LISTS");
    // Listed in this order: a queued job the server then holds, a running job it then
    // completes, a running job, a queued job it then drops.
    std::vector<std::string> ID;
    // The running jobs also get an exec_host in the loop below, since a running job needs nodes to
    // be loaded with.
    const char *Letter[] = {"Q", "R", "R", "Q"};
    for (int I = 0; I < 4; I++) {
      ID.push_back(std::to_string(++Seq) + ".standin");
      ASSERT_TRUE(Server.Control({"set", "job", ID[I], "job_state", "", Letter[I]}));
      ASSERT_TRUE(Server.Control({"set", "job", ID[I], "Job_Owner", "", "root@host"}));
      if (Letter[I][0] == 'R') {
        ASSERT_TRUE(Server.Control({"set", "job", ID[I], "exec_host", "", "node1/0"}));
      }
    }
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    const KJobStateEnum Was[] = {kjsIdle, kjsRunning, kjsRunning, kjsIdle};
    std::vector<kjob_t *> J(4, nullptr);
    for (int I = 0; I < 4; I++) {
      // The jobs have to be known in their starting states first. Without this, a job that stays
      // unchanged after the break could not be told from one that was never loaded.
      ASSERT_EQ(SUCCESS, KJobFind(ID[I].c_str(), &J[I], kjsmBasic));
      ASSERT_EQ(Was[I], J[I]->State);
    }
    // Three changes reach the server before the broken list: a hold, a completion and a drop. The
    // server then lists three jobs in the order 0, 1, 2, and the number of whole records decides
    // which changes the driver can see.
    ASSERT_TRUE(Server.Control({"set", "job", ID[0], "job_state", "", "H"}));
    ASSERT_TRUE(Server.Control({"complete", ID[1], "0"}));
    ASSERT_TRUE(Server.Control({"drop", "job", ID[3]}));
    // Earlier rows' jobs are gone from the server: the cut falls among this row's three.
    ASSERT_TRUE(Server.Control({"cut", "job", std::to_string(W.Records), W.How, "1"}));
    // Taken before the break, as the count may not go down through it.
    const int Fails = R->FailCount;
    KTestLog Log;
    Log.Start(3, fPBS);
    KSched.Iteration++;
    // Both calls return SUCCESS although the list breaks. A partial list is a state the driver
    // handles, and callers learn of it from the manager's failure fields.
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    const std::string Text = Log.Text();
    EXPECT_EQ(1, Count(Server.Log(), std::string("CUT job ") + W.How));
    EXPECT_LT(R->PBS.ServerSD, 0) << "the broken connection is closed";
    // The failure is tied to this iteration and the count is raised at least to the manager's
    // maximum, which together keep jobs from being started on nodes whose use is not fully known.
    EXPECT_EQ(KSched.Iteration, R->FailIteration);
    EXPECT_GE(R->FailCount, std::max(R->MaxFailCount, Fails)) << "no job starts on the manager";
    // The record at the break may be cut short and is dropped; a list ended short of its count
    // has no cut record, but the driver cannot tell, so its last one goes too.
    const int Whole = W.LibraryKeeps ? std::max(W.Records - (W.How == std::string("short")), 0) : 0;
    // The records left for the driver are counted by walking the list. With the library keeping
    // them, "close" after 2 leaves 2, "short" after 2 leaves 2 - 1 = 1, and "short" after 0 stays
    // at 0 and does not go negative.
    int Listed = 0;
    for (const batch_status *B = R->PBS.WData; B != nullptr; B = B->next)
      Listed++;
    EXPECT_EQ(Whole, Listed);
    // The message is checked where records were handed back. A list that ends short with no record
    // at all is left out of this check.
    if (W.LibraryKeeps && (W.Records > 0 || W.How != std::string("short"))) {
      EXPECT_NE(std::string::npos, Text.find("job list of RM 'pbs1' partial (" +
                                             std::to_string(Whole) + " whole records"))
          << Text;
    }
    // Job 0 comes first in the list, so one whole record is enough to see its hold. The completion
    // of job 1 is not applied even when its record arrives whole, which is why the table below has
    // it still running.
    const bool HoldSeen = Whole >= 1;
    const KJobStateEnum After[] = {HoldSeen ? kjsHold : kjsIdle, kjsRunning, kjsRunning, kjsIdle};
    for (int I = 0; I < 4; I++) {
      SCOPED_TRACE(ID[I]);
      kjob_t *Now = nullptr;
      ASSERT_EQ(SUCCESS, KJobFind(ID[I].c_str(), &Now, kjsmBasic)) << "a partial list ends no job";
      EXPECT_EQ(After[I], Now->State);
    }

    // A whole list: the completion and the dropped job end, the others keep their state.
    ASSERT_TRUE(Server.Control({"cut", "job", "0", "off"}));
    // The cut is off now, so this iteration gets a whole list, and being left out of it counts.
    // Job 1 ends as completed and job 3, dropped by the server, goes too.
    KSched.Iteration++;
    KSched.Time += 10;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *Gone = nullptr;
    EXPECT_EQ(FAILURE, KJobFind(ID[1].c_str(), &Gone, kjsmBasic));
    EXPECT_EQ(FAILURE, KJobFind(ID[3].c_str(), &Gone, kjsmBasic));
    kjob_t *Done = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(ID[1].c_str(), &Done, kjsmExtended));
    EXPECT_EQ(kjsCompleted, Done->State);
    // Gone is reused here for jobs that have to be found, so a success fills it and the state can
    // be read from it. The hold has arrived by now even in rows where the broken list did not show
    // it.
    EXPECT_EQ(SUCCESS, KJobFind(ID[0].c_str(), &Gone, kjsmBasic));
    EXPECT_EQ(kjsHold, Gone->State);
    EXPECT_EQ(SUCCESS, KJobFind(ID[2].c_str(), &Gone, kjsmBasic));
    EXPECT_EQ(kjsRunning, Gone->State);
    // The row's last jobs leave the server (and then the table) before the next row.
    for (const std::string &I : ID)
      ASSERT_TRUE(Server.Control({"drop", "job", I}));
    KSched.Iteration++;
    KSched.Time += 10;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    for (const std::string &I : ID)
      ASSERT_EQ(FAILURE, KJobFind(I.c_str(), &Gone, kjsmBasic));
    // Jobs that ran had reservations. One left over after its job is gone would keep blocking the
    // node in the rows that follow.
    EXPECT_EQ(0, JobReservations()) << "a job that left keeps no reservation";
    Server.ClearLog();
  }
}

// A job list asked for before the server's own change of a job (a cancel of a queued job, a
// start) and applied after it leaves the job as the server left it; the next list, asked for
// after the change, is applied as any list is (a cancelled job stays removed, a started one
// the server lists queued is queued). A change the server did not stamp is overwritten.
TEST_F(KPBSJobTest, AListAskedForBeforeTheServersOwnChangeDoesNotUndoIt)
{
  // WantStale is the state after applying a list older than the change, and WantFresh after
  // applying a newer one. Both lists say "queued", so a difference between the two comes from the
  // order alone.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Change; // what the server does once the list was asked for
    KJobStateEnum WantStale, WantFresh;   // both lists report the job queued
  };
  const Row Rows[] = {
      {"a queued job cancelled",
       [](kjob_t *J) {
         // A cancel of a queued job stays removed even after the fresh list, although the server
         // still reports it as queued. The started job has no such protection: the fresh list
         // makes it idle again.
         bmset(&J->IFlags, kjifWasCanceled);
         KRMJobCancelledInQueue(J);
       },
       kjsRemoved, kjsRemoved},
      {"a job started",
       [](kjob_t *J) {
         KJobSetState(J, kjsRunning);
         // The stamp is what tells the query that the state is newer than the list. The last row
         // sets a state without it, and there the old list wins and the hold is lost.
         KJobStampState(J);
       },
       kjsRunning, kjsIdle},
      {"a change the server did not stamp", [](kjob_t *J) { KJobSetState(J, kjsHold); }, kjsIdle,
       kjsIdle},
  };
  Connect(ServerState);
  // Starts at 41 after the first increment, and each row has its own job, so no row sees the
  // stamps of another.
  int Seq = 40;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string ID = std::to_string(++Seq) + ".standin";
    ASSERT_TRUE(Server.Control({"set", "job", ID, "Job_Owner", "", "root@host"}));
    ASSERT_TRUE(Server.Control({"set", "job", ID, "job_state", "", "Q"}));
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &J, kjsmBasic));
    ASSERT_EQ(kjsIdle, J->State);
    // The list is asked for, then the server changes the job, then the list is applied.
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    // The order is the point of this test: fetched, then changed, then applied. Changing the job
    // before the fetch would make the list the newer of the two.
    W.Change(J);
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *Live = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &Live, kjsmBasic));
    ASSERT_EQ(J, Live);
    EXPECT_EQ(W.WantStale, J->State) << "the list asked for before the change";
    // Even when its state is not applied, the listing proves that the server has the job. If the
    // job did not count as reported, it could be retired as missing.
    EXPECT_EQ(KSched.Iteration, J->UIteration) << "the job counts as reported";
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &Live, kjsmBasic));
    ASSERT_EQ(J, Live);
    EXPECT_EQ(W.WantFresh, J->State) << "the list asked for after the change";
    ASSERT_TRUE(Server.Control({"drop", "job", ID}));
  }
}

TEST_F(KPBSJobTest, FinishedUnknownJobsOnlyInTheFirstIteration)
{
  Connect(std::string(ServerState) +
          "job\t7.standin\n\tJob_Owner\t-\troot@host\n\tjob_state\t-\tC\n\tqueue\t-\tbatch\n"
          "\texit_status\t-\t3\n");
  // a later iteration ignores the record
  KSched.Iteration = 4;
  // The record is fetched and counted, so WCount is 1, but the job appears in neither table.
  // Completed jobs that nobody knows would otherwise be recorded again on every pass for as long
  // as the server lists them.
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  int WCount = -1, NWCount = -1;
  ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, &WCount, &NWCount, nullptr, nullptr));
  EXPECT_EQ(1, WCount);
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("7.standin", &J, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("7.standin", &J, kjsmExtended));
  // the first iteration takes it as a job that ended while the scheduler was down
  KSched.Iteration = 0;
  // The same record is read again with the iteration at 0. The job goes straight to the completed
  // table without becoming live, and the exit status 3 becomes its completion code.
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, &WCount, &NWCount, EMsg, nullptr));
  EXPECT_EQ(FAILURE, KJobFind("7.standin", &J, kjsmBasic));
  ASSERT_EQ(SUCCESS, KJobCFind("7.standin", &J, kjsmExtended));
  EXPECT_EQ(kjsCompleted, J->State);
  EXPECT_EQ(3, J->CompletionCode);
}

// A restarted scheduler meets the server's jobs in its first iteration: a job the checkpoint
// saved comes back with the settings only the scheduler knew, whether it still runs or ended
// while the scheduler was down. The checkpoint goes through the real writer and loader.
TEST_F(KPBSJobTest, FirstIterationFindsUnknownJobsInTheCheckpoint)
{
  // The priority 777 exists in the scheduler alone, as the server does not report it, so finding
  // it after the restart proves that the checkpoint was used. The row that is not saved shows the
  // opposite: the job comes back from the server's list with priority 0.
  struct Row {
    const char *Name;
    bool Saved;         // the checkpoint holds the job's record
    const char *Letter; // the job's state at the server after the restart
    bool WantLive;
    KJobStateEnum WantState;
    long WantPrio;
  } Rows[] = {
    {"saved, still running", true, "R", true, kjsRunning, 777},
    {"saved, ended while the scheduler was down", true, "C", false, kjsCompleted, 777},
    {"not saved, still running", false, "R", true, kjsRunning, 0},
  };
  Node("node1");
  Connect(ServerState);
  KJobRegister();
  KJobSpoolRegister();
  // The file cache is given the address of the scheduler's clock, and the matching call with null
  // at the end of the test takes it away again.
  KFUCacheInitialize(&KSched.Time);
  // A writable array, because mkdtemp replaces the X characters in place with the name it picked.
  char Template[] = "/tmp/kpbscp.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Template));
  const std::string Dir = Template, CPFile = Dir + "/.kuvo.ck";
  // The directory goes whatever happens, a failed check included.
  struct DirGuard {
    std::string Path;
    ~DirGuard()
    {
      std::error_code EC;
      std::filesystem::remove_all(Path, EC);
    }
  } Guard{Dir};
  // Kept as a function because the paths and ages have to be set again after every KCPReset, of
  // which each row has two.
  auto Paths = [&] {
    KCP.CPExpirationTime = 3000000;
    KCP.CPJobExpirationTime = 30000;
    KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
    KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));
  };
  int Seq = 100;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Each row starts without checkpoint data from the row before, or the row that is not saved
    // could find an old record.
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    Paths();
    const std::string ID = std::to_string(++Seq) + ".standin";
    for (const auto &[Attr, Value] : std::vector<std::pair<std::string, std::string>>{
             {"Job_Owner", "root@host"}, {"queue", "batch"}, {"job_state", "R"},
             {"exec_host", "node1/0"}})
      ASSERT_TRUE(Server.Control({"set", "job", ID, Attr, "", Value}));
    ASSERT_TRUE(Server.Control({"set", "job", ID, "Resource_List", "walltime", "00:10:00"}));

    // A running scheduler learns the job and sets what only it knows.
    KSched.Iteration = 3;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &J, kjsmBasic));
    ASSERT_EQ(kjsRunning, J->State);
    J->SystemPrio = 777;
    if (W.Saved) {
      // Written after the priority is set, so the record holds it. The row that skips this has no
      // record to read back.
      ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
    }

    // The restart: every job and checkpoint buffer gone (a stopping server keeps the jobs'
    // spool files), the file read again.
    KSched.Shutdown = TRUE;
    // From here on J points to a job that is gone. The shutdown flag is up during the reset so
    // that the spool files stay, and is lowered again before the new start.
    KJobTablesReset();
    KSched.Shutdown = FALSE;
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    Paths();
    // Two minutes pass while the scheduler is down, well within the checkpoint's expiration times
    // set in Paths.
    KSched.Time += 120;
    if (W.Saved) {
      ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
    }
    if (std::string(W.Letter) == "C") {
      // The job ends at the server between the checkpoint and the first query, so the scheduler
      // has to join a saved running job with a completed record.
      ASSERT_TRUE(Server.Control({"complete", ID, "0"}));
    }

    KSched.Iteration = 0;
    ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KPBSWorkloadQuery(R, nullptr, nullptr, EMsg, nullptr)) << EMsg;
    kjob_t *Back = nullptr;
    if (W.WantLive) {
      ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &Back, kjsmBasic));
    } else {
      ASSERT_EQ(SUCCESS, KJobCFind(ID.c_str(), &Back, kjsmExtended));
    }
    EXPECT_EQ(W.WantState, Back->State);
    EXPECT_EQ(W.WantPrio, Back->SystemPrio);
    // The mark on the job tells a restored job from one built out of the server's record alone,
    // and it has to be there for a job that has ended, too.
    EXPECT_EQ(W.Saved, bmisset(&Back->IFlags, kjifWasLoadedFromCP) == TRUE);
    ASSERT_TRUE(Server.Control({"drop", "job", ID}));
    // Clears the live and the completed jobs, so the next row's lookups cannot find this row's.
    KJobTablesReset();
  }
  KCPLoadReset();
  KCPFreeBuffers();
  KCPReset();
  KFUCacheInitialize(nullptr);
}


// -- more submission

// A given script before and after the directive edits, one job setting per row.
TEST_F(KPBSJobTest, GivenScriptEditsAsBeforeAndAfterTable)
{
  knode_t *N1 = Node("node1");
  knode_t *N2 = Node("node2");
  // The feature needs an index of its own before a row can set it as required; its name is what
  // ends up in "feature=fast".
  const int Fast = KUMAGetIndex(keNFeature, "fast", kAdd);
  // Set changes one thing on a job that is otherwise the same in each row. Absent matters as much
  // as Want: where the job's value replaces the script's, the old directive has to be gone and not
  // just followed by a new one.
  struct Row {
    const char *Name, *Script;
    std::function<void(kjob_t *)> Set;
    std::vector<std::string> Want, Absent;
  } Rows[] = {
    {"joined output replaces the script's", "#!/bin/sh\n#PBS -j eo\necho hi\n",
     [](kjob_t *J) { bmset(&J->SpecFlags, kjfJoinStdErrToStdOut); }, {"#PBS -j oe"},
     {"-j eo"}},
    {"a virtual machine request leaves vmusage out", "#!/bin/sh\n#PBS -l vmusage=requirepm\n",
     [](kjob_t *J) { J->Req[0]->VMUsagePolicy = kvmupVMOnly; }, {}, {"vmusage"}},
    {"a user hold", "#!/bin/sh\necho hi\n", [](kjob_t *J) { bmset(&J->Hold, khUser); },
     {"#PBS -h\n"}, {}},
    {"a service job", "#!/bin/sh\necho hi\n",
     [](kjob_t *J) { bmset(&J->IFlags, kjifIsServiceJob); }, {"#PBS -s y"}, {}},
    {"a specified environment", "#!/bin/sh\necho hi\n",
     [](kjob_t *J) {
       KJobSetText(J, J->Env.BaseEnv, "A=1");
       bmset(&J->IFlags, kjifEnvSpecified);
     },
     {"#PBS -V"}, {}},
    {"keys the server must not see", "#!/bin/sh\n#PBS -l wckey=abc\n#PBS -l cgres=lic:1\n",
     [](kjob_t *) {}, {}, {"wckey", "cgres"}},
    {"the job's maximum memory replaces the script's", "#!/bin/sh\n#PBS -l maxmem=10mb\n",
     [](kjob_t *J) { J->MaxJobMem = 2048; }, {"maxmem=2048mb"}, {"maxmem=10mb"}},
    {"the ids of a job from another system", "#!/bin/sh\necho hi\n",
     [](kjob_t *J) {
       // The three identifiers are joined into one extension directive with ";" between them, each
       // under its own key.
       KJobSetText(J, J->SystemID, "peer");
       KJobSetText(J, J->SystemJID, "j1");
       KJobSetText(J, J->SRMJID, "r1");
     },
     {"#PBS -W x=SID:peer;SJID:j1;SRMJID:r1"}, {}},
    {"the job's arguments replace the script's", "#!/bin/sh\n#PBS -F old\n",
     [](kjob_t *J) { KJobSetText(J, J->Env.Args, "a b"); }, {"#PBS -F a b"}, {"-F old"}},
    {"a working directory not at hand makes the paths explicit", "#!/bin/sh\necho hi\n",
     [&](kjob_t *J) {
       R->Version = 600; // "-w" goes to servers above 2.4.0 only
       KUserAdd("alice", &J->Credential.U);
       // The directory does not exist here, so the submit command cannot run in it and relative
       // paths would end up elsewhere. "out.log" therefore becomes host, directory and name,
       // "subhost:/nonexistent/work/out.log", while the absolute error path gets the host alone.
       KJobSetText(J, J->Env.IWD, "/nonexistent/work");
       KJobSetText(J, J->Env.Output, "out.log");
       KJobSetText(J, J->Env.Error, "/abs/err.log");
       KJobSetText(J, J->SubmitHost, "subhost");
     },
     {"#PBS -d /nonexistent/work", "#PBS -w /nonexistent/work",
      "#PBS -o subhost:/nonexistent/work/out.log", "#PBS -e subhost:/abs/err.log"},
     {}},
    {"a requested host list becomes the node request", "#!/bin/sh\necho hi\n",
     [&](kjob_t *J) {
       KNLAdd(&J->ReqHList, N1, 1);
       KNLAdd(&J->ReqHList, N2, 1);
     },
     {"#PBS -l nodes=node1+node2"}, {}},
    {"a processor request", "#!/bin/sh\necho hi\n",
     [](kjob_t *J) {
       // With processors asked for directly the request is "procs=4" with the tasks per node
       // beside it, and there must be no "nodes=" as well, since that would be a second request
       // for the same job.
       bmset(&J->Flags, kjfProcsSpecified);
       J->Req[0]->TaskCount = 4;
       J->Req[0]->TasksPerNode = 2;
     },
     {"#PBS -l procs=4,tpn=2"}, {"nodes="}},
    {"all attributes migrate", "#!/bin/sh\necho hi\n",
     [&](kjob_t *J) {
       bmset(&R->Flags, krmfMigrateAllJobAttributes);
       bmset(&J->Req[0]->ReqFBM, Fast);
     },
     {"#PBS -l feature=fast"}, {}},
    {"a clock request replaces the script's", "#!/bin/sh\n#PBS -l cpuclock=1000mhz\n",
     [](kjob_t *J) { J->Req[0]->CPUClock.FromString("2400mhz"); }, {"cpuclock=2400mhz"},
     {"cpuclock=1000mhz"}},
    {"whole nodes", "#!/bin/sh\necho hi\n",
     [](kjob_t *J) { J->Req[0]->NAccessPolicy = knacSingleJob; }, {"#PBS -n\n"}, {}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Some rows set flags on the manager, which is shared, so each row starts without them. They
    // are cleared once more after the loop.
    bmclear(&R->Flags);
    kjob_t *J = Job((std::string("ed.") + std::to_string(Jobs.size())).c_str(), kjsIdle);
    KJobSetText(J, J->Env.IWD, "/tmp");
    // Keeps a walltime directive from being part of the picture in rows that are about something
    // else.
    bmset(&J->IFlags, kjifWCNotSpecified);
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    W.Set(J);
    std::vector<char> Buf(524288, '\0');
    memcpy(Buf.data(), W.Script, strlen(W.Script));
    char EMsg[KMAX_LINE] = "";
    // Set by the call to say whether the job's working directory is at hand. "/tmp" is, and the
    // row with the nonexistent directory is the one that has to leave it false.
    bool Local = false;
    ASSERT_EQ(SUCCESS, __KPBSAdjustScript(J, R, J->Req[0], J->Req[0]->TaskCount, Buf.data(), EMsg,
                                          &Local))
      << EMsg;
    const std::string Out = Buf.data();
    for (const std::string &X : W.Want)
      EXPECT_NE(std::string::npos, Out.find(X)) << X << " in\n" << Out;
    for (const std::string &X : W.Absent)
      EXPECT_EQ(std::string::npos, Out.find(X)) << X << " in\n" << Out;
    // the submit command runs in the job's directory only when it is at hand
    EXPECT_EQ(std::string(J->Env.IWD) == "/tmp", Local);
  }
  bmclear(&R->Flags);
}

class KPBSSubmitTest : public KPBSJobTest {
 protected:
  void SetUp() override
  {
    // The job fixture comes first, since Connect needs its manager. The wrapper is written after
    // connecting because it contains the server's port.
    KPBSJobTest::SetUp();
    Connect(ServerState);
    const std::string Wrapper = Server.Dir + "/qsub";
    std::ofstream(Wrapper) << "#!/bin/sh\nexec " KPBS_STANDIN_QSUB " 127.0.0.1:" << Server.Port
                           << "\n";
    chmod(Wrapper.c_str(), 0755);
    KUStrDup(&R->SubmitCmd, Wrapper.c_str());
    KUStrCpy(KSched.SpoolDir, Server.Dir.c_str(), sizeof(KSched.SpoolDir));
    R->Version = 600;
  }
  kjob_t *ScriptJob(const char *Name, const char *Script)
  {
    // The job has what a submission looks at: name, walltime, one task of one processor, a
    // directory that exists, credentials and a script marked as PBS. Tests change one of these to
    // reach another branch; clearing the script, for example, makes the driver build one.
    kjob_t *J = Job(Name, kjsIdle);
    KJobSetText(J, J->AName, "sub");
    J->SpecWCLimit[0] = 60;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    J->Req[0]->RMIndex = R->Index;
    KJobSetText(J, J->Env.IWD, "/tmp");
    // The job's user is a name only, never a user of this machine: the submit program runs
    // with the test's own identity, which can run the stand-in in its private directory.
    KSched.OSCredLookup = kapNever;
    EXPECT_EQ(SUCCESS, KUserAdd("alice", &J->Credential.U));
    EXPECT_EQ(SUCCESS, KGroupAdd("staff", &J->Credential.G));
    KJobSetText(J, J->RMSubmitString, Script);
    J->RMSubmitType = krmtPBS;
    return J;
  }
  int Submit(kjob_t *J, char *EMsg, KStatusCodeEnum *SC)
  {
    // The new ID is dropped because these tests look at the log, and the pointer is passed as a
    // copy since the submission takes its address.
    char ID[KMAX_NAME] = "";
    kjob_t *JP = J;
    return KPBSJobSubmit(nullptr, R, &JP, nullptr, ID, EMsg, SC);
  }
};

// A built script carries each real trigger of the job as one "trig:" item of its extension
// line, rendered by the trigger library; a trigger whose text would break the line fails the
// submission before anything reaches the server.
TEST_F(KPBSSubmitTest, BuiltScriptCarriesTheJobsTriggers)
{
  KTrigRegister();
  KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz/", sizeof(KSched.TrustedCharList));
  // Want is looked up in the server's log, as the triggers travel in the job's extension
  // attribute. The items are separated by ";", which is why a description of "a;b" cannot be
  // passed on: the server's side would see it as two items. For that row the log must not show a
  // submission.
  struct Row {
    const char *Name;
    std::vector<std::string> Triggers;
    const char *BadDescription; // set on the last trigger after loading
    int WantRC;
    std::vector<std::string> Want, Absent;
  } Rows[] = {
    {"no trigger, no item", {}, nullptr, SUCCESS, {}, {"trig:"}},
    {"one trigger",
     {"etype=start,atype=exec,action=/bin/true"},
     nullptr,
     SUCCESS,
     {"trig:atype=exec&etype=start&action=\"/bin/true\""},
     {}},
    {"two triggers, one item each, after the QoS",
     {"etype=start,atype=exec,action=/bin/true", "etype=end,atype=exec,action=/bin/false"},
     nullptr,
     SUCCESS,
     {"x=QOS:gold;trig:atype=exec&etype=start&action=\"/bin/true\"&flags=[globaltrig];"
      "trig:atype=exec&etype=end&action=\"/bin/false\"&flags=[globaltrig]"},
     {}},
    {"a text holding the item separator is refused",
     {"etype=start,atype=exec,action=/bin/true"},
     "a;b",
     FAILURE,
     {},
     {"JOB\tsubmit"}},
  };
  kqos_t *Gold = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Gold));
  int Seq = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Server.ClearLog();
    kjob_t *J = ScriptJob(("trig." + std::to_string(++Seq)).c_str(), "#!/bin/sh\necho hi\n");
    J->RMSubmitType = krmtNONE; // not a PBS script: the script is built
    J->QOSRequested = Gold;
    for (const std::string &T : W.Triggers) {
      char EMsg[KMAX_LINE] = "";
      // Loaded with the job as owner, from the same kind of text a user would give. The bad
      // description is put in afterwards, directly on the loaded trigger, so the refusal comes
      // from the submission and not from loading.
      ASSERT_EQ(SUCCESS, KTrigDirLoadLive(&J->Triggers, T.c_str(), kxoJob, J->Name, J, ktoUser,
                                          EMsg, nullptr))
          << EMsg;
    }
    if (W.BadDescription != nullptr) {
      // The last trigger sits at NumItems - 1, so the row needs at least one trigger for this to
      // be a valid index.
      ktrig_t *Last = static_cast<ktrig_t *>(
          KUArrayListGetPtr(J->Triggers, J->Triggers->NumItems - 1));
      KUStrDup(&Last->Description, W.BadDescription);
    }
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(W.WantRC, Submit(J, EMsg, &SC)) << EMsg;
    if (W.WantRC == FAILURE) {
      EXPECT_STREQ("job trigger cannot be passed to the resource manager", EMsg);
      EXPECT_EQ(kscBadParam, SC);
    }
    const std::string Log = Server.Log();
    for (const std::string &X : W.Want)
      EXPECT_NE(std::string::npos, Log.find(X)) << X << " in\n" << Log;
    for (const std::string &X : W.Absent)
      EXPECT_EQ(std::string::npos, Log.find(X)) << X << " in\n" << Log;
    // The triggers are destroyed while their owner still exists, before TearDown removes the job.
    // The three resets after the loop then undo the library's registration and the added QoS.
    KTListDestroy(&J->Triggers);
  }
  KTListReset();
  KTrigDirSet(nullptr);
  KQOSTableReset();
}

TEST_F(KPBSSubmitTest, ScriptEditsAfterEitherSourceReachTheServer)
{
  // These scripts are given by the user, and the checks are on what arrives at the server. Some
  // items are held back, such as dependencies and the node-set count, and a combined line like
  // "partition=p1,mem=1gb" is split so that both parts arrive.
  struct Row {
    const char *Name, *Script;
    std::function<void(kjob_t *)> Set;
    std::vector<std::string> Want, Absent;
  } Rows[] = {
    {"the script's dependencies are the job's", "#!/bin/sh\n#PBS -l depend=afterok:99\n",
     [](kjob_t *) {}, {}, {"depend"}},
    {"node-set count is not sent", "#!/bin/sh\n#PBS -l nodesetcount=2\n", [](kjob_t *) {}, {},
     {"nodesetcount"}},
    {"a partition item gets a directive of its own", "#!/bin/sh\n#PBS -l partition=p1,mem=1gb\n",
     [](kjob_t *) {}, {"Resource_List.partition=p1", "Resource_List.mem=1gb"}, {}},
    {"a stage-in of the command", "#!/bin/sh\necho hi\n",
     [](kjob_t *J) {
       bmset(&J->IFlags, kjifStageInExec);
       KUStrDup(&J->Env.Cmd, "/tmp/run.sh");
     },
     {"stagein=/tmp/run.sh@127.0.0.1:/tmp/run.sh"}, {}},
    {"a proxy submission names the user and syncs the id", "#!/bin/sh\necho hi\n",
     [&](kjob_t *) {
       // Both settings are on the manager and not on the job, so the loop switches them off before
       // each row and again at the end.
       bmset(&R->Flags, krmfProxyJobSubmission);
       R->SyncJobID = TRUE;
     },
     // the job is "kuvo.sub.4": a name not starting with a digit sends what follows its "."
     {"proxy=alice:staff", "job_id=sub.4"}, {}},
  };
  int Seq = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    bmclear(&R->Flags);
    R->SyncJobID = FALSE;
    // The counter gives each row its own job name, and the expected ID of the last row depends on
    // it: that row is the fifth, so its job is number 4. A new row placed before it would change
    // that text.
    kjob_t *J = ScriptJob(("kuvo.sub." + std::to_string(Seq++)).c_str(), W.Script);
    W.Set(J);
    Server.ClearLog();
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    ASSERT_EQ(SUCCESS, Submit(J, EMsg, &SC)) << EMsg;
    const std::string Log = Server.Log();
    for (const std::string &X : W.Want)
      EXPECT_NE(std::string::npos, Log.find(X)) << X << " in\n" << Log;
    for (const std::string &X : W.Absent)
      EXPECT_EQ(std::string::npos, Log.find(X)) << X << " in\n" << Log;
  }
  bmclear(&R->Flags);
  R->SyncJobID = FALSE;
}

TEST_F(KPBSSubmitTest, ProxySubmissionToAnOldServerIsRefused)
{
  kjob_t *J = ScriptJob("old.1", "#!/bin/sh\necho hi\n");
  bmset(&R->Flags, krmfProxyJobSubmission);
  // The version is lowered after the fixture has set it to 600. 247 is 2.4.7, one step under the
  // first version that is accepted.
  R->Version = 247;
  Server.ClearLog();
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, Submit(J, EMsg, &SC));
  EXPECT_STREQ("RM flag SUBMITJOBSASROOT not supported with this version, 247. Must be >= 2.4.8.",
               EMsg);
  // The refusal is told by the return value and the message alone; the status keeps what the
  // caller put in, so a caller must not rely on it for this case.
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(std::string::npos, Server.Log().find("submit"));
}

TEST_F(KPBSSubmitTest, ListedVariablesLeaveTheEnvironment)
{
  kjob_t *J = ScriptJob("env.1", "#!/bin/sh\necho hi\n");
  // Three variables separated by the byte 0x1e, with the listed one in the middle, so that
  // removing it has to leave a proper list on both sides.
  KJobSetText(J, J->Env.BaseEnv, "KEEP=1\x1eSECRET=x\x1eOTHER=2");
  KSched.JobRemoveEnvVarList = "SECRET";
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, Submit(J, EMsg, &SC)) << EMsg;
  // The variable is taken out of the job's own environment and not just out of what is sent, so it
  // is also gone from later uses of the job.
  const std::string Env = J->Env.BaseEnv;
  EXPECT_EQ(std::string::npos, Env.find("SECRET"));
  EXPECT_NE(std::string::npos, Env.find("KEEP=1"));
  EXPECT_NE(std::string::npos, Env.find("OTHER=2"));
}

TEST_F(KPBSSubmitTest, InteractiveJobKeepsItsCommandLineAndRunsNothing)
{
  kjob_t *J = ScriptJob("int.1", "#!/bin/sh\n#PBS -l nodes=2\necho hi\n");
  // An interactive job is started by the user's own terminal. The submission therefore succeeds
  // without running anything and leaves the finished command line in the job's submit string.
  bmset(&J->Flags, kjfInteractive);
  KUStrDup(&J->Env.Cmd, "/tmp/my job.sh");
  // The quote in the argument and the space in the command are there to test the quoting. A single
  // quote cannot stand inside single quotes, so it is written as close, escaped quote, open: it's
  // becomes 'it'\''s'.
  KJobSetText(J, J->Env.Args, "it's");
  Server.ClearLog();
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, Submit(J, EMsg, &SC)) << EMsg;
  EXPECT_EQ(std::string::npos, Server.Log().find("submit"));
  const std::string Line = J->RMSubmitString;
  // Position 0 means that the line begins with the submit command. The directive from the script,
  // "nodes=2", has become an option on the line, next to the job's name.
  EXPECT_EQ(0U, Line.find(R->SubmitCmd)) << Line;
  EXPECT_NE(std::string::npos, Line.find(" -l nodes=2")) << Line;
  EXPECT_NE(std::string::npos, Line.find(" -N sub")) << Line;
  // command and arguments are single shell words
  EXPECT_NE(std::string::npos, Line.find("'/tmp/my job.sh' 'it'\\''s'")) << Line;
  // a submit command that cannot be found
  kjob_t *K = ScriptJob("int.2", "#!/bin/sh\necho hi\n");
  // The command is looked for even though it would not be run, so the user gets an error now and
  // not a line that cannot work.
  bmset(&K->Flags, kjfInteractive);
  KUStrDup(&R->SubmitCmd, "no-such-qsub");
  EXPECT_EQ(FAILURE, Submit(K, EMsg, &SC));
  EXPECT_STREQ("exec 'no-such-qsub' cannot be located or is not executable", EMsg);
}

TEST_F(KPBSSubmitTest, LibrarySubmissionAddsStageInDependAndSyncedId)
{
  // The part after the "." is what the synced ID sends, so "lib.7" gives "job_id=7", just as
  // "kuvo.sub.4" gives "sub.4" in the test of the submit command.
  kjob_t *J = ScriptJob("lib.7", "#!/bin/sh\necho hi\n");
  bmset(&J->IFlags, kjifStageInExec);
  KUStrDup(&J->Env.Cmd, "/tmp/run.sh");
  // The command is stored in /tmp and the job works in another directory, which lets the log show
  // that the stage-in uses the command's path and the environment the submit directory.
  KJobSetText(J, J->Env.IWD, "/tmp/elsewhere");
  R->SyncJobID = TRUE;
  char ID[KMAX_NAME] = "", EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  Server.ClearLog();
  ASSERT_EQ(SUCCESS, KPBSJobSubmitAPI(R, J, ID, EMsg, &SC)) << EMsg;
  const std::string Log = Server.Log();
  for (const char *Want : {"stagein=/tmp/run.sh@127.0.0.1:/tmp/run.sh", "job_id=7",
                           "proxy_user=alice"}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Log.find(Want)) << Log;
  }
  // the submit directory reaches the job's environment once, however often it is submitted
  ASSERT_EQ(SUCCESS, KPBSJobSubmitAPI(R, J, ID, EMsg, &SC)) << EMsg;
  const std::string Env = J->Env.BaseEnv;
  EXPECT_NE(std::string::npos, Env.find("PBS_O_INITDIR=/tmp/elsewhere"));
  // The first and the last position being equal means that there is one entry. The line above has
  // already made sure that it exists, so the two cannot be equal by both finding nothing.
  EXPECT_EQ(Env.find("PBS_O_INITDIR"), Env.rfind("PBS_O_INITDIR"));
  R->SyncJobID = FALSE;
}


TEST_F(KPBSSubmitTest, BuiltScriptCarriesWorkingDirectoryAndIdentifiers)
{
  kjob_t *J = ScriptJob("built.1", "#!/bin/sh\necho hi\n");
  KJobSetText(J, J->RMSubmitString, nullptr); // no script of its own: one is built around the command
  const std::string Cmd = Server.Dir + "/run.sh";
  // The driver checks that the command exists before it builds a script around it, so the file is
  // really written. The second half of the test names one that does not.
  std::ofstream(Cmd) << "#!/bin/sh\necho hi\n";
  KUStrDup(&J->Env.Cmd, Cmd.c_str());
  KJobSetText(J, J->Env.Args, "one two");
  KJobSetText(J, J->SystemID, "peer");
  KJobSetText(J, J->SystemJID, "j1");
  KJobSetText(J, J->SRMJID, "r1");
  // The flag joins the three identifiers in the same extension attribute, as "FLAGS:PREEMPTEE" at
  // the end. The memory of 1024 is in megabytes and is sent as "1024mb".
  bmset(&J->SpecFlags, kjfPreemptee);
  J->MaxJobMem = 1024;
  Server.ClearLog();
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, Submit(J, EMsg, &SC)) << EMsg;
  const std::string Log = Server.Log();
  for (const char *Want : {"init_work_dir=/tmp", "x=SID:peer;SJID:j1;SRMJID:r1;FLAGS:PREEMPTEE",
                           "Resource_List.maxmem=1024mb", "Job_Name=sub"}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Log.find(Want)) << Log;
  }
  // A command that is not there fails before anything is run.
  kjob_t *K = ScriptJob("built.2", "#!/bin/sh\n");
  // As with the first job, clearing the script is what leads to the command. The missing file is
  // reported as a bad parameter, and the empty log confirms that the submit program was not
  // started.
  KJobSetText(K, K->RMSubmitString, nullptr);
  KUStrDup(&K->Env.Cmd, "/nonexistent/run.sh");
  Server.ClearLog();
  EXPECT_EQ(FAILURE, Submit(K, EMsg, &SC));
  EXPECT_STREQ("internal error: cmd '/nonexistent/run.sh' does not exist", EMsg);
  EXPECT_EQ(kscBadParam, SC);
  EXPECT_EQ(std::string::npos, Server.Log().find("submit"));
}

} // namespace
