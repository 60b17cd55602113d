// The native workload query: new, updated and finished job records, and the settling of
// jobs the output stops reporting.
#include "KNat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "KCPJobDir.h"
#include "KCred.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNatTestUtil.h"
#include "KRMJob.h"
#include "KRMJobUpdate.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KNatWorkloadTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KJobTablesReset();
    KSched.JobMaxTaskCount = 64;
    KSched.JobPurgeTime = 300;
    R->FuncURL[krmWorkloadQuery] = "exec:///bin/true";
    Apply("n1 STATE=Idle CPROC=4\n");
  }
  void TearDown() override
  {
    KNatTestFixture::TearDown();
    KJobTablesReset();
  }
  void Apply(const std::string &Nodes)
  {
    R->ND.ResourceQueryData = Nodes;
    int C = 0;
    __KNatClusterProcessData(R, FALSE, TRUE, nullptr, &C);
  }
  // Runs the workload query over Data as this iteration's output.
  int Query(const std::string &Data, int *New = nullptr)
  {
    R->ND.WorkloadQueryData = Data;
    R->WorkloadUpdateIteration = KSched.Iteration;
    int W = -1, N = -1;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatWorkloadQuery(R, &W, &N, Msg, nullptr)) << Msg;
    if (New != nullptr)
      *New = N;
    return W;
  }
  kjob_t *Live(const char *Name)
  {
    kjob_t *J = nullptr;
    return (KJobFind(Name, &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  }
  bool Done(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobCFind(Name, &J, kjsmBasic) == SUCCESS;
  }
};

const char *const KNatWLJob = " UNAME=root GNAME=root TASKS=1 WCLIMIT=3600";

TEST_F(KNatWorkloadTest, RecordsAsTable)
{
  struct Row {
    const char *Name;
    std::string Data;
    int WantRecords, WantNew;
    const char *Job;
    bool WantLive, WantDone;
    KJobStateEnum WantState;
  };
  const std::string Base = KNatWLJob;
  const Row Rows[] = {
      {"new idle job", "j1 STATE=Idle" + Base + "\n", 1, 1, "j1", true, false, kjsIdle},
      {"comment and blank lines", "# c\n\nj2 STATE=Idle" + Base + "\n", 1, 1, "j2", true, false,
       kjsIdle},
      {"wiki form", "j3:STATE=Hold;UNAME=root;GNAME=root;TASKS=1;WCLIMIT=60;\n", 1, 1, "j3",
       true, false, kjsIdle},
      {"missing state is corrupt", "j4 UNAME=root GNAME=root\n", 0, 0, "j4", false, false,
       kjsNONE},
      {"completed unknown in later iteration", "j5 STATE=Completed" + Base + "\n", 1, 0, "j5",
       false, false, kjsNONE},
      // An id is read up to its 64th character, and a job is named by its first 63: the job
      // is filed under those.
      {"long id", std::string(64, 'k') + "tail STATE=Idle" + Base + "\n", 1, 1,
       "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", true, false, kjsIdle},
      {"long id finished", std::string(60, 'f') + "donetail STATE=Completed" + Base + "\n", 1,
       0, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdone", false, false,
       kjsNONE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    int New = -1;
    EXPECT_EQ(W.WantRecords, Query(W.Data, &New));
    EXPECT_EQ(W.WantNew, New);
    kjob_t *J = Live(W.Job);
    EXPECT_EQ(W.WantLive, J != nullptr);
    EXPECT_EQ(W.WantDone, Done(W.Job));
  }
  // The corrupt record is reported on the manager.
  ASSERT_NE(nullptr, R->MB);
}

// Start and reservation try a job's forms only: a job reported without its task count (the
// native programs name none for an idle job, as after a restart) still has its one form, so
// it is never deferred as if no resources existed at any time.
TEST_F(KNatWorkloadTest, AJobReportedWithoutItsTaskCountHasItsOwnForm)
{
  struct Row {
    const char *Name, *Line;
    int WantTasks;
  };
  const Row Rows[] = {
      {"no task count", "j1 STATE=Idle UNAME=root GNAME=root WCLIMIT=120\n", 1},
      {"a task count of its own", "j2 STATE=Idle UNAME=root GNAME=root TASKS=3 WCLIMIT=120\n",
       3},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    ASSERT_EQ(1, Query(W.Line));
    kjob_t *J = Live(W.Name[0] == 'n' ? "j1" : "j2");
    ASSERT_NE(nullptr, J);
    EXPECT_EQ(W.WantTasks, J->Req[0]->TaskCount);
    EXPECT_EQ(W.WantTasks, J->Req[0]->TaskRequestList[1]) << "its one form";
    EXPECT_EQ(0, J->Req[0]->TaskRequestList[2]);
  }
}

TEST_F(KNatWorkloadTest, UpdateThenFinishRunningJob)
{
  ASSERT_EQ(1, Query("j1 STATE=Idle" + std::string(KNatWLJob) + "\n"));
  kjob_t *J = Live("j1");
  ASSERT_NE(nullptr, J);
  KJobSetState(J, kjsRunning);
  J->StartTime = static_cast<unsigned long>(KSched.Time);
  KSched.Iteration++;
  ASSERT_EQ(1, Query("j1 STATE=Completed\n"));
  EXPECT_EQ(nullptr, Live("j1"));
  EXPECT_TRUE(Done("j1"));
}

// A report read while a job's asynchronous start was under way may predate the start: its
// "Idle" for the started job is left to the launcher's collection. That holds for a start
// under way when the load began and for one handed over later, while the load ran or before
// its report was applied (the client-service phase starts jobs while the load runs on its
// thread), even once collected; a job whose start was not under way since the load began
// takes the report.
TEST_F(KNatWorkloadTest, AnIdleReportOlderThanAStartKeepsTheStartedJob)
{
  struct Row {
    const char *Name;
    bool HandBefore; // the start is handed over before the load begins
    bool HandDuring; // the start is handed over after the load began
    bool Collect;    // the start program ends and is collected before the report is applied
    KJobStateEnum Want;
  };
  const Row Rows[] = {
      {"start under way when the load began", true, false, false, kjsRunning},
      {"start handed over while the load ran", false, true, false, kjsRunning},
      {"start handed over while the load ran, collected", false, true, true, kjsRunning},
      {"start under way and collected before the load began", true, false, true, kjsIdle},
      {"no start under way", false, false, false, kjsIdle},
  };
  const std::string Report = "j1 STATE=Idle" + std::string(KNatWLJob) + "\n";
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.Iteration++;
    ASSERT_EQ(1, Query(Report));
    kjob_t *J = Live("j1");
    ASSERT_NE(nullptr, J);
    KJobSetState(J, kjsRunning);
    auto Hand = [&] {
      knatlaunch_t L;
      L.RMIndex = R->Index;
      L.Job = "j1";
      L.Program = "/bin/true";
      L.UID = KSched.UID;
      L.GID = KSched.GID;
      KNatLaunchAdd(std::move(L));
    };
    auto CollectAll = [&] {
      for (int I = 0; I < 2000 && KNatLaunchCount(R) > 0; I++) {
        KNatLaunchCollect(R);
        if (KNatLaunchCount(R) > 0)
          usleep(10000);
      }
      ASSERT_EQ(0, KNatLaunchCount(R));
    };
    KNatLaunchHold(!W.Collect);
    if (W.HandBefore) {
      Hand();
      if (W.Collect)
        CollectAll();
    }
    KNatLaunchNoteLoad(R); // the load begins
    if (W.HandDuring) {
      Hand();
      if (W.Collect)
        CollectAll();
    }
    KSched.Iteration++;
    ASSERT_EQ(1, Query(Report));
    EXPECT_EQ(W.Want, J->State);
    KNatLaunchReset();
  }
}

// A report whose fetch began before the server changed a job's state itself (a cancel, a
// start, a failed start taken back) leaves the job as the server left it; a report fetched
// after the change still sets the state it reports. A job the server did not change takes
// any report.
TEST_F(KNatWorkloadTest, AReportReadBeforeTheServersOwnChangeDoesNotUndoIt)
{
  struct Row {
    const char *Name;
    KJobStateEnum Before;             // the job's state before the server's change
    std::function<void(kjob_t *)> Change; // the server's change; null: none
    const char *Reported;             // the state both reports give
    KJobStateEnum WantStale, WantFresh;
  };
  const Row Rows[] = {
      {"a queued job cancelled", kjsIdle,
       [](kjob_t *J) {
         bmset(&J->IFlags, kjifWasCanceled);
         KNatJobCancelledInQueue(J);
       },
       "Idle", kjsRemoved, kjsIdle},
      {"a job started", kjsIdle,
       [](kjob_t *J) {
         KJobSetState(J, kjsRunning);
         KJobStampState(J);
       },
       "Idle", kjsRunning, kjsIdle},
      {"a start that failed after it was made", kjsRunning,
       [](kjob_t *J) { KRMJobStartFailedLater(J, "the start program failed"); }, "Running",
       kjsIdle, kjsRunning},
      {"no change by the server", kjsIdle, nullptr, "Running", kjsRunning, kjsRunning},
  };
  KSched.Time = 1700000000;
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Name = "s" + std::to_string(I++);
    KSched.Iteration++;
    ASSERT_EQ(1, Query(Name + " STATE=Idle" + std::string(KNatWLJob) + "\n"));
    kjob_t *J = Live(Name.c_str());
    ASSERT_NE(nullptr, J);
    KJobSetState(J, W.Before);
    J->StartTime = (W.Before == kjsRunning) ? static_cast<unsigned long>(KSched.Time - 10) : 0;
    const std::string Report =
        Name + " STATE=" + W.Reported + std::string(KNatWLJob) + " TASKLIST=n1\n";
    // The report's fetch begins, then the server changes the job.
    const unsigned long ReadBefore = KJobStampNow();
    if (W.Change)
      W.Change(J);
    KSched.Iteration++;
    R->ND.WorkloadReadAt = ReadBefore;
    ASSERT_EQ(1, Query(Report));
    ASSERT_EQ(J, Live(Name.c_str()));
    EXPECT_EQ(W.WantStale, J->State) << "the report fetched before the change";
    // The next report's fetch began after the change.
    KSched.Iteration++;
    R->ND.WorkloadReadAt = KJobStampNow();
    ASSERT_EQ(1, Query(Report));
    ASSERT_EQ(J, Live(Name.c_str()));
    EXPECT_EQ(W.WantFresh, J->State) << "the report fetched after the change";
  }
  R->ND.WorkloadReadAt = 0;
}

// The lines of finished jobs are read once and kept while the reports repeat them; a kept line
// gives what reading it again would: an unknown finished job is passed over each time, counted
// as before, and a job of the table that such a line names is finished with the line's
// attributes. Only the last report's finished lines are kept.
TEST_F(KNatWorkloadTest, RepeatedFinishedLinesGiveWhatReadingThemGives)
{
  const std::string Fin = "j1 STATE=Completed EXITCODE=3";
  const std::string Idle = "j1 STATE=Idle" + std::string(KNatWLJob);
  // j1 is not known when its finished line is read: passed over, then made from the next line.
  ASSERT_EQ(2, Query(Fin + "\n" + Idle + "\n"));
  EXPECT_EQ(1u, KNatWorkloadLinesKept(R)) << "only the finished line is kept";
  kjob_t *J = Live("j1");
  ASSERT_NE(nullptr, J);
  KJobSetState(J, kjsRunning);
  J->StartTime = static_cast<unsigned long>(KSched.Time);
  KSched.Iteration++;
  // The same finished line, kept: the running job of the table is finished with its exit code.
  ASSERT_EQ(2, Query(Fin + "\n" + "j7 STATE=Removed\n"));
  EXPECT_EQ(nullptr, Live("j1"));
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("j1", &C, kjsmBasic));
  EXPECT_EQ(3, C->CompletionCode);
  EXPECT_EQ(2u, KNatWorkloadLinesKept(R));
  // Repeated: nothing more happens, and each line still counts.
  KSched.Iteration++;
  ASSERT_EQ(2, Query(Fin + "\n" + "j7 STATE=Removed\n"));
  EXPECT_EQ(nullptr, Live("j7"));
  EXPECT_FALSE(Done("j7"));
  // A report without them: none is kept.
  KSched.Iteration++;
  ASSERT_EQ(1, Query("j8 STATE=Running" + std::string(KNatWLJob) + "\n"));
  EXPECT_EQ(0u, KNatWorkloadLinesKept(R));
}

// A fresh report that lists no job drops what the last report kept (its finished lines, its
// live lines left unread), as a report of other lines does, so that a queue once large keeps
// none of its room; a report not fetched this iteration keeps them. Either way the next report
// gives what reading its lines gives: a running job its finished line names is finished.
TEST_F(KNatWorkloadTest, AFreshEmptyReportDropsTheKeptLines)
{
  struct Case {
    const char *Name;
    std::string Empty; // the report that follows
    bool Fresh;        // fetched this iteration
    bool Kept;         // the lines stay kept
  };
  const Case Cases[] = {
      {"fresh, no line", "", true, false},
      {"fresh, only a comment", "# nothing\n", true, false},
      {"not fetched this iteration", "", false, true},
  };
  int I = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Fin = "f" + std::to_string(I), Run = "r" + std::to_string(I);
    I++;
    // A live line read, then repeated unchanged: left unread from then on.
    const std::string IdleLine = Run + " STATE=Idle UNAME=root WCLIMIT=3600\n";
    for (int Times = 0; Times < 3; Times++) {
      KSched.Iteration++;
      ASSERT_EQ(2, Query(Fin + " STATE=Completed EXITCODE=1\n" + IdleLine));
    }
    kjob_t *J = Live(Run.c_str());
    ASSERT_NE(nullptr, J);
    ASSERT_EQ(1u, KNatWorkloadLinesKept(R));
    ASSERT_EQ(1u, KNatWorkloadLiveLinesKept(R));
    KSched.Iteration++;
    R->ND.WorkloadQueryData = C.Empty;
    R->WorkloadUpdateIteration = C.Fresh ? KSched.Iteration : KSched.Iteration - 1;
    int W = -1, N = -1;
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatWorkloadQuery(R, &W, &N, Msg, nullptr)) << Msg;
    EXPECT_EQ(C.Kept ? 1u : 0u, KNatWorkloadLinesKept(R));
    EXPECT_EQ(C.Kept, KNatWorkloadLiveLinesKept(R) > 0);
    ASSERT_EQ(J, Live(Run.c_str())) << "a job stays while its manager says nothing";
    // The job runs, then its own end comes as a finished line: it is finished with its exit
    // code.
    KJobSetState(J, kjsRunning);
    J->StartTime = static_cast<unsigned long>(KSched.Time - 10);
    KSched.Iteration++;
    ASSERT_EQ(1, Query(Run + " STATE=Completed EXITCODE=4\n"));
    EXPECT_EQ(nullptr, Live(Run.c_str()));
    kjob_t *CJ = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Run.c_str(), &CJ, kjsmBasic));
    EXPECT_EQ(4, CJ->CompletionCode);
    EXPECT_EQ(1u, KNatWorkloadLinesKept(R));
  }
}

// Kept lines are found among many whatever order the next report gives them in, a line
// given twice in a report is kept once, and a line that changed is read anew.
TEST_F(KNatWorkloadTest, KeptLinesAreFoundAmongManyInAnyOrder)
{
  std::vector<std::string> Others;
  for (int I = 0; I < 60; I++)
    Others.push_back("x" + std::to_string(I) + " STATE=Removed");
  const std::string Fin = "m5 STATE=Completed EXITCODE=4";
  const std::string Idle = "m5 STATE=Idle" + std::string(KNatWLJob);
  std::string First;
  for (const std::string &L : Others)
    First += L + "\n";
  First += Fin + "\n" + Others[7] + "\n" + Idle + "\n";
  ASSERT_EQ(63, Query(First));
  EXPECT_EQ(61u, KNatWorkloadLinesKept(R)) << "each finished line once";
  kjob_t *J = Live("m5");
  ASSERT_NE(nullptr, J);
  KJobSetState(J, kjsRunning);
  J->StartTime = static_cast<unsigned long>(KSched.Time);
  // The same lines backwards: the kept line of m5 finishes the job of the table.
  std::string Second;
  for (auto It = Others.rbegin(); It != Others.rend(); ++It)
    Second += *It + "\n";
  Second += Fin + "\n";
  KSched.Iteration++;
  ASSERT_EQ(61, Query(Second));
  EXPECT_EQ(nullptr, Live("m5"));
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("m5", &C, kjsmBasic));
  EXPECT_EQ(4, C->CompletionCode);
  EXPECT_EQ(61u, KNatWorkloadLinesKept(R));
  // A changed line is another line: read, kept, and the old one forgotten.
  KSched.Iteration++;
  ASSERT_EQ(2, Query(Others[0] + "\n" + "m5 STATE=Completed EXITCODE=9\n"));
  EXPECT_EQ(2u, KNatWorkloadLinesKept(R));
}

// Many kept lines, given again in other orders, twice over, and some of them changed: each
// report leaves the table exactly as reading every line anew leaves it (the same jobs live,
// the same ones finished, each with the same exit code), and each different finished line is
// kept once.
TEST_F(KNatWorkloadTest, ManyKeptLinesGiveWhatReadingEveryLineGives)
{
  const int Jobs = 700, Running = 60;
  auto Fin = [](int I, int Code) {
    return "k" + std::to_string(I) + " STATE=" + ((I % 3 == 0) ? "Removed" : "Completed") +
           " EXITCODE=" + std::to_string(Code);
  };
  // Report 1: every finished line before the idle lines that make the jobs to run (those
  // are passed over, their jobs unknown then); report 2 backwards with every fifth line
  // twice; report 3 in a strided order with a tenth of the lines changed (a code that only
  // grows by a digit among them).
  std::vector<std::string> Reports(3);
  for (int I = 0; I < Jobs; I++)
    Reports[0] += Fin(I, I % 7) + "\n";
  for (int I = 0; I < Running; I++)
    Reports[0] += "k" + std::to_string(I * 11) + " STATE=Idle" + std::string(KNatWLJob) + "\n";
  for (int I = Jobs - 1; I >= 0; I--) {
    Reports[1] += Fin(I, I % 7) + "\n";
    if (I % 5 == 0)
      Reports[1] += Fin(I, I % 7) + "\n";
  }
  for (int S = 0; S < Jobs; S++) {
    const int I = (S * 13) % Jobs; // 13 is prime to 700: every line once
    Reports[2] += Fin(I, (I % 10 == 0) ? (I % 7) * 10 + 1 : I % 7) + "\n";
  }
  // Runs the reports from an empty table; Anew forgets the kept lines before each one. The
  // state of every job named after each report, and the kept count.
  auto Run = [&](bool Anew) {
    KJobTablesReset();
    KNatWorkloadLinesReset();
    KSched.Iteration = 3;
    std::vector<std::string> States;
    for (size_t N = 0; N < Reports.size(); N++) {
      if (Anew)
        KNatWorkloadLinesReset();
      KSched.Iteration++;
      Query(Reports[N]);
      std::string State;
      for (int I = 0; I < Jobs; I++) {
        const std::string Name = "k" + std::to_string(I);
        kjob_t *C = nullptr;
        if (kjob_t *J = Live(Name.c_str()); J != nullptr)
          State += Name + "=" + KJobState[J->State] + " ";
        else if (KJobCFind(Name.c_str(), &C, kjsmBasic) == SUCCESS)
          State += Name + "=done:" + std::to_string(C->CompletionCode) + " ";
      }
      States.push_back(State + "kept=" + std::to_string(KNatWorkloadLinesKept(R)));
      // The idle jobs start before the next report.
      for (int I = 0; I < Running; I++) {
        kjob_t *J = Live(("k" + std::to_string(I * 11)).c_str());
        if (J != nullptr && J->State == kjsIdle) {
          KJobSetState(J, kjsRunning);
          J->StartTime = static_cast<unsigned long>(KSched.Time);
        }
      }
    }
    return States;
  };
  const std::vector<std::string> Kept = Run(false), Read = Run(true);
  ASSERT_EQ(Read.size(), Kept.size());
  for (size_t N = 0; N < Read.size(); N++)
    EXPECT_EQ(Read[N], Kept[N]) << "report " << N + 1;
  // The reading itself did what the lines say: the running jobs finished with their codes.
  EXPECT_NE(std::string::npos, Kept[1].find("k11=done:4 "));
  EXPECT_NE(std::string::npos, Kept[1].find("k22=done:1 ")) << Kept[1].substr(0, 300);
  EXPECT_NE(std::string::npos, Kept[1].find("kept=" + std::to_string(Jobs)));
  EXPECT_EQ(std::string::npos, Kept[1].find("Running"));
}

// A finished line passed over for want of a live job (its job ended here before) is looked
// up again once a name the lookup could find it by was filed since: a running job given the
// line's name as its destination id, also when so many names were filed after it that the
// record of filings no longer reaches back to it.
TEST_F(KNatWorkloadTest, APassedOverFinishedLineIsLookedUpAgainOnceItsNameIsFiled)
{
  struct Row {
    const char *Name;
    int Flood; // names filed after the line's name
  };
  const Row Rows[] = {{"destination id filed", 0},
                      {"destination id filed, then many names", KJOB_FILING_LOG + 10}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KJobTablesReset();
    KNatWorkloadLinesReset();
    KSched.Iteration = 5;
    ASSERT_EQ(1, Query("x1 STATE=Idle" + std::string(KNatWLJob) + "\n"));
    kjob_t *J = Live("x1");
    ASSERT_NE(nullptr, J);
    KJobSetState(J, kjsRunning);
    J->StartTime = static_cast<unsigned long>(KSched.Time);
    // Two reports name f1 finished while no job has that name: passed over both times.
    const std::string Finished = "f1 STATE=Completed EXITCODE=3\nf2 STATE=Completed EXITCODE=4\n";
    for (int N = 0; N < 2; N++) {
      KSched.Iteration++;
      EXPECT_EQ(2, Query(Finished));
      EXPECT_EQ(kjsRunning, J->State);
      EXPECT_FALSE(Done("f1"));
    }
    ASSERT_EQ(2u, KNatWorkloadLinesKept(R));
    const char *ID = "f1";
    ASSERT_EQ(SUCCESS, KJobSetAttr(J, kjaDRMJID, (void **)ID, kdfString, kSet));
    std::vector<std::string> Others;
    for (int I = 0; I < W.Flood; I++) {
      Others.push_back("z" + std::to_string(I));
      ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert(Others.back().c_str(), J));
    }
    for (const std::string &O : Others)
      KJobDRMJIDTableRemove(O.c_str());
    // The same lines again: f1 now finds the running job, which ends with the line's code.
    KSched.Iteration++;
    EXPECT_EQ(2, Query(Finished));
    EXPECT_EQ(nullptr, Live("x1"));
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind("x1", &C, kjsmBasic));
    EXPECT_EQ(3, C->CompletionCode);
  }
}

TEST_F(KNatWorkloadTest, CompletedInFirstIterationIsFiled)
{
  KSched.Iteration = 0;
  ASSERT_EQ(1, Query("j9 STATE=Completed" + std::string(KNatWLJob) + "\n"));
  EXPECT_TRUE(Done("j9"));
  EXPECT_EQ(nullptr, Live("j9"));
}

TEST_F(KNatWorkloadTest, StaleOutputIsNotAppliedAgain)
{
  R->ND.WorkloadQueryData = "j1 STATE=Idle" + std::string(KNatWLJob) + "\n";
  R->WorkloadUpdateIteration = KSched.Iteration - 1;
  int W = -1, N = -1;
  ASSERT_EQ(SUCCESS, KNatWorkloadQuery(R, &W, &N, nullptr, nullptr));
  EXPECT_EQ(0, W);
  EXPECT_EQ(nullptr, Live("j1"));
}

TEST_F(KNatWorkloadTest, VanishedJobsSettleAfterPurgeTime)
{
  ASSERT_EQ(2, Query("run STATE=Idle" + std::string(KNatWLJob) + "\nidle STATE=Idle" +
                     KNatWLJob + "\n"));
  kjob_t *Run = Live("run"), *Idle = Live("idle");
  ASSERT_NE(nullptr, Run);
  ASSERT_NE(nullptr, Idle);
  KJobSetState(Run, kjsRunning);
  Run->StartTime = static_cast<unsigned long>(KSched.Time - 100);
  for (kjob_t *J : {Run, Idle}) {
    J->DestinationRM = R;
    J->ATime = KSched.Time;
  }
  struct Row {
    const char *Name;
    long After;     // seconds since the last report
    bool WantLive;  // both still live
  };
  const Row Rows[] = {{"within purge time", 300, true}, {"after purge time", 301, false}};
  const long T0 = KSched.Time;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.Iteration++;
    KSched.Time = T0 + W.After;
    Query("");
    EXPECT_EQ(W.WantLive, Live("run") != nullptr);
    EXPECT_EQ(W.WantLive, Live("idle") != nullptr);
  }
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("run", &C, kjsmBasic));
  EXPECT_EQ(kjsCompleted, C->State);
  // Its end was never reported: that is no success, and the job says why.
  EXPECT_NE(0, C->CompletionCode);
  ASSERT_NE(nullptr, C->MessageBuffer);
  EXPECT_NE(nullptr, strstr(C->MessageBuffer->Data, "no longer reported")) << C->MessageBuffer->Data;
  ASSERT_EQ(SUCCESS, KJobCFind("idle", &C, kjsmBasic));
  EXPECT_EQ(kjsRemoved, C->State);
}

// A job the report leaves out is settled only by a report fetched after the server's last
// change of it (its submission, a start) and once its submission was made: an older report,
// or one fetched while the submit program still ran, cannot know the job. A job the server
// did not change is settled by either.
TEST_F(KNatWorkloadTest, AReportReadBeforeASubmissionDoesNotSettleTheNewJob)
{
  enum Change { None, Stamped, SubmitRunning, SubmitCollected };
  struct Row {
    const char *Name;
    KJobStateEnum State; // the job's state here
    Change What;         // what happened to it after the report's fetch began
    KJobStateEnum WantEnded;
  };
  const Row Rows[] = {
      {"a queued job submitted after the fetch began", kjsIdle, Stamped, kjsRemoved},
      {"a job started after the fetch began", kjsRunning, Stamped, kjsCompleted},
      {"a queued job whose submit program still runs", kjsIdle, SubmitRunning, kjsRemoved},
      {"a queued job whose submission was collected after the fetch began", kjsIdle,
       SubmitCollected, kjsRemoved},
      {"a queued job the server did not change", kjsIdle, None, kjsRemoved},
      {"a running job the server did not change", kjsRunning, None, kjsCompleted},
  };
  KSched.JobPurgeTime = 0;
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Name = "u" + std::to_string(I++);
    KSched.Iteration++;
    ASSERT_EQ(1, Query(Name + " STATE=Idle" + std::string(KNatWLJob) + "\n"));
    kjob_t *J = Live(Name.c_str());
    ASSERT_NE(nullptr, J);
    KJobSetState(J, W.State);
    J->StartTime = (W.State == kjsRunning) ? static_cast<unsigned long>(KSched.Time - 10) : 0;
    KSched.Time += 10; // its last report is older than the purge time
    const unsigned long ReadAt = KJobStampNow();
    if (W.What == Stamped)
      KJobStampState(J);
    if (W.What == SubmitRunning || W.What == SubmitCollected) {
      KNatLaunchHold(W.What == SubmitRunning, true);
      knatlaunch_t L;
      L.RMIndex = R->Index;
      L.Job = Name;
      L.Submit = true;
      L.Program = "/bin/true";
      L.UID = KSched.UID;
      L.GID = KSched.GID;
      KNatLaunchAdd(std::move(L));
      ASSERT_TRUE(KNatSubmitInFlight(Name.c_str()));
    }
    if (W.What == SubmitCollected) {
      for (int T = 0; T < 2000 && KNatLaunchCount(R) > 0; T++) {
        KNatLaunchCollect(R);
        if (KNatLaunchCount(R) > 0)
          usleep(10000);
      }
      ASSERT_EQ(0, KNatLaunchCount(R));
    }
    KSched.Iteration++;
    R->ND.WorkloadReadAt = ReadAt;
    Query("");
    if (W.What == None) {
      EXPECT_EQ(nullptr, Live(Name.c_str())) << "a report that could tell settles it";
    } else {
      ASSERT_EQ(J, Live(Name.c_str())) << "the report could not know the job";
      EXPECT_EQ(W.State, J->State);
    }
    KNatLaunchReset();
    // A report fetched after the change, with the submission made, settles it.
    KSched.Iteration++;
    KSched.Time += 10;
    R->ND.WorkloadReadAt = KJobStampNow();
    Query("");
    EXPECT_EQ(nullptr, Live(Name.c_str()));
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Name.c_str(), &C, kjsmBasic));
    EXPECT_EQ(W.WantEnded, C->State);
  }
  R->ND.WorkloadReadAt = 0;
}

// A finished line without an exit code (a cancelled job) or a job ended at its wall-clock
// limit never reads as success; a job's own code stays its own.
TEST_F(KNatWorkloadTest, EndsWithoutAnExitStatusAreNoSuccess)
{
  struct Row {
    const char *Name, *Line;
    long Ran;            // seconds the job ran before the report (its limit is 60 s)
    int Want;            // its completion code
    const char *WantMsg; // a message the job must hold; null: not looked at
  };
  const Row Rows[] = {
      {"cancelled while it ran", "STATE=Removed", 10, 271, "cancelled before it ended"},
      {"cancelled with the status of its process", "STATE=Removed EXITCODE=143", 10, 143, nullptr},
      {"ended at its limit", "STATE=Removed", 120, 271, "wall-clock limit"},
      {"completed with a code", "STATE=Completed EXITCODE=3", 10, 3, nullptr},
      {"completed well", "STATE=Completed EXITCODE=0", 10, 0, nullptr},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Name = "e" + std::to_string(I++);
    ASSERT_EQ(1, Query(Name + " STATE=Idle" + std::string(KNatWLJob) + "\n"));
    kjob_t *J = Live(Name.c_str());
    ASSERT_NE(nullptr, J);
    KJobSetState(J, kjsRunning);
    J->WCLimit = 60;
    J->StartTime = static_cast<unsigned long>(KSched.Time - W.Ran);
    KSched.Iteration++;
    Query(Name + " " + W.Line + " WCLIMIT=60\n");
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Name.c_str(), &C, kjsmBasic));
    EXPECT_EQ(W.Want, C->CompletionCode);
    if (W.WantMsg != nullptr) {
      bool Found = false;
      for (const kmb_t *M = C->MessageBuffer; M != nullptr; M = M->Next)
        Found = Found || (M->Data != nullptr && strstr(M->Data, W.WantMsg) != nullptr);
      EXPECT_TRUE(Found) << "no message with '" << W.WantMsg << "'";
    }
    KSched.Iteration++;
  }
}

// A job cancelled before it started is marked removed at once, as the report that follows
// leaves it; jobs that started, array masters and codes of their own are left alone. The
// report then files the marked job among the completed ones, once.
TEST_F(KNatWorkloadTest, AJobCancelledInTheQueueIsRemovedAtOnce)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Started, Master;
    int Code;                // its completion code before
    KJobStateEnum WantState; // after the marking
    int WantCode;
  };
  const Row Rows[] = {
      {"idle", kjsIdle, false, false, 0, kjsRemoved, 271},
      {"held", kjsHold, false, false, 0, kjsRemoved, 271},
      {"deferred", kjsDeferred, false, false, 0, kjsRemoved, 271},
      {"a code of its own", kjsIdle, false, false, 5, kjsRemoved, 5},
      {"running", kjsRunning, true, false, 0, kjsRunning, 0},
      {"requeued after a start", kjsIdle, true, false, 0, kjsIdle, 0},
      {"array master", kjsIdle, false, true, 0, kjsIdle, 0},
  };
  KSched.Time = 1700000000;
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Name = "q" + std::to_string(I++);
    ASSERT_EQ(1, Query(Name + " STATE=Idle" + std::string(KNatWLJob) + "\n"));
    kjob_t *J = Live(Name.c_str());
    ASSERT_NE(nullptr, J);
    KJobSetState(J, W.State);
    J->StartTime = W.Started ? static_cast<unsigned long>(KSched.Time - 10) : 0;
    J->CompletionCode = W.Code;
    if (W.Master)
      bmset(&J->Flags, kjfArrayMaster);
    bmset(&J->IFlags, kjifWasCanceled);
    KNatJobCancelledInQueue(J);
    EXPECT_EQ(W.WantState, J->State);
    EXPECT_EQ(W.WantCode, J->CompletionCode);
    EXPECT_EQ(W.WantState == kjsRemoved ? static_cast<unsigned long>(KSched.Time) : 0UL,
              static_cast<unsigned long>(J->CompletionTime));
    if (W.WantState != kjsRemoved)
      continue;
    KSched.Iteration++;
    KSched.Time += 5;
    Query(Name + " STATE=Removed" + std::string(KNatWLJob) + "\n");
    EXPECT_EQ(nullptr, Live(Name.c_str()));
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Name.c_str(), &C, kjsmBasic));
    EXPECT_EQ(kjsRemoved, C->State);
    EXPECT_EQ(W.WantCode, C->CompletionCode);
    KSched.Iteration++;
  }
}

TEST_F(KNatWorkloadTest, SlaveManagerCreatesNothing)
{
  bmset(&R->Flags, krmfNoCreateAll);
  EXPECT_EQ(1, Query("j1 STATE=Idle" + std::string(KNatWLJob) + "\n"));
  EXPECT_EQ(nullptr, Live("j1"));
}

TEST_F(KNatWorkloadTest, PreUpdateDropsReservationOnlyForSge)
{
  kjob_t *J = Job("x1");
  KUStrDup(&J->ReqRID, "rsv1");
  bmset(&J->Flags, kjfAdvRsv);
  ASSERT_EQ(SUCCESS, KNatJobPreUpdate(J, R));
  EXPECT_STREQ("rsv1", J->ReqRID);
  R->SubType = krmstSGE;
  ASSERT_EQ(SUCCESS, KNatJobPreUpdate(J, R));
  EXPECT_EQ(nullptr, J->ReqRID);
  EXPECT_FALSE(bmisset(&J->Flags, kjfAdvRsv));
}


// A job that ends, under a manager whose jobs are saved in full (FULLCP), keeps its record
// with the record writer, which makes it the finished job's: it is in the state directory,
// read back by a restart as long as the completed job is kept. The spool directory, which
// users may write to, holds no record, and a file there of the record's name is left alone.
// Rows: a running job that ends, and one that ended while the server was away (reported
// finished before the first iteration).
TEST_F(KNatWorkloadTest, AFinishedJobKeepsItsRecordInTheStateDirectory)
{
  struct Row {
    const char *Name, *Job;
    bool Running;
  };
  const Row Rows[] = {{"ended while running", "f1", true}, {"ended while away", "f2", false}};
  char T[] = "/tmp/knat-state.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string State = T;
  KUStrCpy(KSched.CheckpointDir, T, sizeof(KSched.CheckpointDir));
  KCP.CPExpirationTime = 3000000;
  KJobSpoolRegister();
  bmset(&R->Flags, krmfFullCP);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Job = W.Job;
    const std::string InSpool = Spool + "/" + Job + ".cp", Record = State + "/" + Job + ".cp";
    {
      std::ofstream Out(InSpool);
      Out << "not the server's\n";
    }
    if (W.Running) {
      ASSERT_EQ(1, Query(Job + " STATE=Idle" + KNatWLJob + "\n"));
      kjob_t *J = Live(Job.c_str());
      ASSERT_NE(nullptr, J);
      KJobSetState(J, kjsRunning);
      J->StartTime = static_cast<unsigned long>(KSched.Time - 60);
      ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
      KSched.Iteration++;
    } else {
      KSched.Iteration = 0;
    }
    ASSERT_EQ(1, Query(Job + " STATE=Completed" + KNatWLJob + "\n"));
    EXPECT_TRUE(Done(Job.c_str()));
    EXPECT_EQ(0, access(InSpool.c_str(), F_OK)) << "a file of the spool directory is removed";
    std::ifstream In(Record);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, Text.find("State=\"Completed\"")) << Record << ": " << Text;
  }
  KCPJobDirSet(nullptr);
  KSched.CheckpointDir[0] = '\0';
  (void)!system(("rm -rf " + State).c_str());
}

TEST_F(KNatWorkloadTest, RemovedRunningJobByWallClockLimit)
{
  struct Row {
    const char *Name;
    long StartedAgo;          // seconds before now
    KJobStateEnum WantState;  // state in the completed-job table
  };
  // The limit is 3600 s: before it the report is a removal (a started job removed is filed
  // Vacated); after it a completion that keeps the reported state.
  const Row Rows[] = {{"within limit", 600, kjsVacated}, {"past limit", 7200, kjsRemoved}};
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Name = "w" + std::to_string(I++);
    ASSERT_EQ(1, Query(Name + " STATE=Idle" + KNatWLJob + "\n"));
    kjob_t *J = Live(Name.c_str());
    ASSERT_NE(nullptr, J);
    KJobSetState(J, kjsRunning);
    J->WCLimit = 3600;
    J->StartTime = static_cast<unsigned long>(KSched.Time - W.StartedAgo);
    KSched.Iteration++;
    ASSERT_EQ(1, Query(Name + " STATE=Removed\n"));
    EXPECT_EQ(nullptr, Live(Name.c_str()));
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Name.c_str(), &C, kjsmBasic));
    EXPECT_EQ(W.WantState, C->State);
  }
}

// -- the settling walk in simulation

// What a simulator's update does to the live table after it walked it.
enum __SimTwist { twNone, twEnter, twLeave, twNoWalk };
__SimTwist SimTwist = twNone;
kjob_t *SimLeft = nullptr; // the job the update took out of the table, kept for the test

// A simulator update as the server's: walks the live table, stamps each job as updated;
// then the twist of the row.
int FakeSimUpdate(krm_t *RM, ksimwalk_t *Walk)
{
  std::vector<kjob_t *> Seen;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr)
      Seen.push_back(J);
  if (Walk != nullptr && SimTwist != twNoWalk) {
    Walk->Walked = true;
    Walk->Jobs = Seen;
  }
  for (kjob_t *J : Seen)
    KRMJobPreUpdate(J);
  if (SimTwist == twEnter) {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate("late", TRUE, &J, nullptr));
    J->DestinationRM = RM;
    J->State = kjsCompleted;
    J->ATime = KSched.Time;
    KRMJobPreUpdate(J);
  } else if (SimTwist == twLeave) {
    EXPECT_EQ(SUCCESS, KJobTableFind("a", &SimLeft));
    EXPECT_EQ(SUCCESS, KJobTableRemove("a"));
  }
  return SUCCESS;
}

// The settling in simulation gives the same result whether it takes the simulator's walk or
// walks the table itself, also when the update changed the table after its walk (then the
// walk is made again) and when no simulator walked it.
TEST_F(KNatWorkloadTest, SimulatedSettlingTakesTheUpdatesWalkOnlyWhileTheTableStands)
{
  ksimdir_t D{};
  D.WorkloadUpdate = FakeSimUpdate;
  KSimDirSet(&D);
  struct Row {
    const char *Name;
    __SimTwist Twist;
  };
  const Row Rows[] = {
      {"the table as walked", twNone},
      {"a finished job enters after the walk", twEnter},
      {"a finished job leaves after the walk", twLeave},
      {"no simulator walk", twNoWalk},
  };
  const char *const Names[] = {"a", "b", "c", "o", "late"};
  // Per job: 0 absent, 1 live, 2 in the completed table; then its state.
  auto Run = [&](bool Reuse, __SimTwist Twist) {
    KJobTablesReset();
    KSched.Mode = ksmSim;
    SimTwist = Twist;
    SimLeft = nullptr;
    struct Make {
      const char *Name;
      KJobStateEnum State;
      bool Mine;
    };
    const Make Jobs[] = {{"a", kjsCompleted, true},
                         {"b", kjsRunning, true},
                         {"c", kjsIdle, true},
                         {"o", kjsCompleted, false}};
    for (const Make &M : Jobs) {
      kjob_t *J = nullptr;
      EXPECT_EQ(SUCCESS, KJobCreate(M.Name, TRUE, &J, nullptr));
      J->State = M.State;
      J->DestinationRM = M.Mine ? R : &KRM[1];
      J->ATime = KSched.Time;
    }
    KNatWorkloadReuseSimWalk(Reuse);
    Query("");
    KNatWorkloadReuseSimWalk(true);
    std::vector<int> Out;
    for (const char *N : Names) {
      kjob_t *J = Live(N);
      kjob_t *C = nullptr;
      if (J == nullptr && KJobCFind(N, &C, kjsmBasic) == SUCCESS)
        J = C;
      Out.push_back((J == nullptr) ? 0 : (C != nullptr) ? 2 : 1);
      Out.push_back((J == nullptr) ? -1 : static_cast<int>(J->State));
    }
    if (SimLeft != nullptr)
      KJobDestroy(&SimLeft);
    KSched.Mode = ksmNormal;
    KJobTablesReset();
    return Out;
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::vector<int> Plain = Run(false, W.Twist);
    EXPECT_EQ(Plain, Run(true, W.Twist));
    // The plain walk itself: the finished job of this manager is filed, the others stay.
    EXPECT_EQ((W.Twist == twLeave) ? 0 : 2, Plain[0]) << "a";
    EXPECT_EQ(1, Plain[2]) << "b";
    EXPECT_EQ(1, Plain[4]) << "c";
    EXPECT_EQ(1, Plain[6]) << "o";
    EXPECT_EQ((W.Twist == twEnter) ? 2 : 0, Plain[8]) << "late";
  }
  KSimDirSet(nullptr);
}

} // namespace

// Every field of a job the update may write, as text: its spool record and the working
// fields it does not hold.
std::string KNWTDump(kjob_t *J)
{
  if (J == nullptr)
    return "gone";
  std::string Out;
  KJobToCPString(J, Out);
  auto Add = [&Out](const char *Name, long long V) {
    Out += std::string(" ") + Name + "=" + std::to_string(V);
  };
  auto Bits = [&Out](const char *Name, const kbitmap_t &B) {
    Out += std::string(" ") + Name + "=";
    for (unsigned int I = 0; I < 1024; I++)
      if (bmisset(&B, I) == TRUE)
        Out += std::to_string(I) + ",";
  };
  Add("state", J->State);
  Add("estate", J->EState);
  Add("substate", J->SubState);
  Add("atime", J->ATime);
  Add("mtime", J->MTime);
  Add("ctime", J->CTime);
  Add("statemtime", J->StateMTime);
  Add("uiteration", J->UIteration);
  Add("eligible", J->EligibleTime);
  Add("sysqueue", static_cast<long long>(J->SystemQueueTime));
  Add("effqueue", J->EffQueueDuration);
  Add("submit", static_cast<long long>(J->SubmitTime));
  Add("start", static_cast<long long>(J->StartTime));
  Add("dispatch", static_cast<long long>(J->DispatchTime));
  Add("complete", static_cast<long long>(J->CompletionTime));
  Add("code", J->CompletionCode);
  Add("term", static_cast<long long>(J->TermTime));
  Add("ckpt", static_cast<long long>(J->CheckpointStartTime));
  Add("holdtime", static_cast<long long>(J->HoldTime));
  Add("holdreason", J->HoldReason);
  Add("startcount", J->StartCount);
  Add("defercount", J->DeferCount);
  Add("awall", J->AWallTime);
  Add("swall", J->SWallTime);
  Add("wc", J->WCLimit);
  Add("specwc0", J->SpecWCLimit[0]);
  Add("specwc1", J->SpecWCLimit[1]);
  Add("origwc", static_cast<long long>(J->OrigWCLimit));
  Add("remaining", J->RemainingTime);
  Add("cpulimit", J->CPULimit);
  Add("reqtc", J->Request.TC);
  Add("reqnc", J->Request.NC);
  Add("alloctc", J->Alloc.TC);
  Add("allocnc", J->Alloc.NC);
  Add("tasks", J->Req[0] != nullptr ? J->Req[0]->TaskCount : -1);
  Add("tpn", J->Req[0] != nullptr ? J->Req[0]->TasksPerNode : -1);
  Add("rank", J->JobRank);
  Add("sysprio", J->SystemPrio);
  Add("transgen", static_cast<long long>(J->TransGen));
  Add("rsv", J->Rsv != nullptr);
  Add("migrate", J->MigrateBlockReason);
  Out += std::string(" user=") + (J->Credential.U != nullptr ? J->Credential.U->Name : "-");
  Out += std::string(" euser=") + (J->EUser != nullptr ? J->EUser : "-");
  Bits("hold", J->Hold);
  Bits("flags", J->Flags);
  Bits("specflags", J->SpecFlags);
  Bits("sysflags", J->SysFlags);
  Bits("iflags", J->IFlags);
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    Out += std::string(" msg=") + (M->Data != nullptr ? M->Data : "") + "#" +
           std::to_string(M->Count);
  return Out;
}

// Where two dumps first differ, for the failure message.
std::string KNWTFirstDifference(const std::string &A, const std::string &B)
{
  size_t I = 0;
  while (I < A.size() && I < B.size() && A[I] == B[I])
    I++;
  if (I == A.size() && I == B.size())
    return "";
  const size_t From = (I > 40) ? I - 40 : 0;
  return "first difference: '" + A.substr(From, 80) + "' against '" + B.substr(From, 80) + "'";
}

// A poll of a scenario: what the server does to the job before it (may be empty), how far
// the clock moves, the report, and whether the job's line is left unread when unchanged
// lines may be.
struct KNWTStep {
  const char *What;
  std::function<void(kjob_t *)> Server;
  long Clock;
  std::string Report;
  bool Unread;
};

class KNatWorkloadRepeatTest : public KNatWorkloadTest {
 protected:
  void TearDown() override
  {
    KNatWorkloadSkipUnchanged(true);
    bmunset(&R->Flags, krmfIgnWorkloadState);
    bmunset(&KPar[0].Flags, kpfUseMachineSpeed);
    KNatWorkloadTest::TearDown();
  }
  // Runs Steps from an empty table: the dump of job w1 after each poll and the lines left
  // unread in each.
  void Run(const std::vector<KNWTStep> &Steps, bool Skip, std::vector<std::string> *Dumps,
           std::vector<size_t> *Unread)
  {
    KNatWorkloadSkipUnchanged(Skip);
    KJobTablesReset();
    KNatWorkloadLinesReset();
    bmunset(&R->Flags, krmfIgnWorkloadState);
    bmunset(&KPar[0].Flags, kpfUseMachineSpeed);
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    for (const KNWTStep &S : Steps) {
      KSched.Iteration++;
      KSched.Time += S.Clock;
      if (S.Server && Live("w1") != nullptr)
        S.Server(Live("w1"));
      Query(S.Report);
      Dumps->push_back(KNWTDump(Live("w1")) + (Done("w1") ? " done" : ""));
      Unread->push_back(KNatWorkloadLinesUnread(R));
    }
  }
};

// An unchanged line of a live job is not read again while what its attributes write stands
// as they left it; the job comes out of every poll exactly as reading every line leaves it:
// with each attribute changed alone, the server changing the job between polls (hold,
// release, defer, start, refused start, requeue, modify, cancel, its user, its execution
// user, removal), the clock passing a defer's end or a termination time, and the manager's
// and partition's settings changed.
TEST_F(KNatWorkloadRepeatTest, AnUnchangedLineLeftUnreadGivesWhatReadingItGives)
{
  KSched.DeferTime = 60;
  R->MaxJobStartDelay = 30;
  kgcred_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("kuvoe2ewlb", &Other));
  const std::string Idle = "w1 STATE=Idle UNAME=root WCLIMIT=3600\n";
  const std::string Wiki = "w1:STATE=Idle;UNAME=root;WCLIMIT=3600;\n";
  auto Same = [&](const char *What, bool Unread) {
    return KNWTStep{What, nullptr, 10, Idle, Unread};
  };
  auto By = [&](const char *What, std::function<void(kjob_t *)> F, long Clock, bool Unread) {
    return KNWTStep{What, std::move(F), Clock, Idle, Unread};
  };
  auto Line = [&](const char *What, const std::string &L, bool Unread) {
    return KNWTStep{What, nullptr, 10, L, Unread};
  };
  const auto Hold = [](kjob_t *J) { KJobSetHold(J, khUser, 0, khrNONE, "held by its owner"); };
  const auto Release = [](kjob_t *J) {
    kbitmap_t B;
    bmset(&B, khUser);
    KJobSetHoldAttr(J, &B, kUnset);
  };
  const auto Start = [](kjob_t *J) {
    KJobSetState(J, kjsStarting);
    J->EState = kjsRunning;
    J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time);
    J->StartCount++;
  };
  struct Row {
    const char *Name;
    std::vector<KNWTStep> Steps;
  };
  const std::vector<Row> Rows = {
      {"the same line", {Same("new", false), Same("read", false), Same("same", true),
                         Same("same", true), Same("same, a long time on", true)}},
      {"the same line in Wiki form",
       {Line("new", Wiki, false), Line("read", Wiki, false), Line("same", Wiki, true)}},
      {"each attribute changed alone",
       {Same("new", false), Same("read", false), Same("same", true),
        Line("state hold", "w1 STATE=Hold UNAME=root WCLIMIT=3600\n", false),
        Line("state hold again", "w1 STATE=Hold UNAME=root WCLIMIT=3600\n", false),
        Same("back", false), Same("same", true),
        Line("another user", "w1 STATE=Idle UNAME=kuvoe2ewlb WCLIMIT=3600\n", false),
        Line("another user again", "w1 STATE=Idle UNAME=kuvoe2ewlb WCLIMIT=3600\n", true),
        Same("back", false), Same("same", true),
        Line("another limit", "w1 STATE=Idle UNAME=root WCLIMIT=7200\n", false),
        Line("another limit again", "w1 STATE=Idle UNAME=root WCLIMIT=7200\n", true),
        Line("limit in hours", "w1 STATE=Idle UNAME=root WCLIMIT=2:00:00\n", false),
        Line("limit in hours again", "w1 STATE=Idle UNAME=root WCLIMIT=2:00:00\n", true),
        Line("no limit", "w1 STATE=Idle UNAME=root WCLIMIT=-1\n", false),
        Line("no limit again", "w1 STATE=Idle UNAME=root WCLIMIT=-1\n", false),
        Line("a message", "w1 STATE=Idle UNAME=root WCLIMIT=3600 MESSAGE=\"no file\"\n", false),
        Line("a message again", "w1 STATE=Idle UNAME=root WCLIMIT=3600 MESSAGE=\"no file\"\n",
             false),
        Line("a group", "w1 STATE=Idle UNAME=root GNAME=root WCLIMIT=3600\n", false),
        Line("a group again", "w1 STATE=Idle UNAME=root GNAME=root WCLIMIT=3600\n", false),
        Line("state unknown", "w1 STATE=Unknown UNAME=root WCLIMIT=3600\n", false),
        Line("state unknown again", "w1 STATE=Unknown UNAME=root WCLIMIT=3600\n", false),
        Same("back", false), Same("same", true)}},
      {"held and released by the server",
       {Same("new", false), Same("read", false), By("held", Hold, 10, true),
        Same("held, same", true), By("released", Release, 10, true), Same("same", true)}},
      {"deferred, the clock passing its end",
       {Same("new", false), Same("read", false),
        By("deferred", [](kjob_t *J) { KJobSetHold(J, khDefer, 60, khrNoResources, "none"); },
           10, true),
        Same("deferred, same", true), KNWTStep{"defer over", nullptr, 120, Idle, true},
        Same("same", true)}},
      {"started by the server, refused, requeued",
       {Same("new", false), Same("read", false), By("started", Start, 10, false),
        Same("still idle", true), KNWTStep{"refused", nullptr, 60, Idle, true},
        By("requeued",
           [](kjob_t *J) {
             KJobSetState(J, kjsIdle);
             J->EState = kjsIdle;
             bmset(&J->IFlags, kjifWasRequeued);
           },
           10, true),
        Same("same", true), Same("same", true)}},
      {"started and running",
       {Same("new", false), Same("read", false), By("started", Start, 10, false),
        Line("running", "w1 STATE=Running UNAME=root WCLIMIT=3600 STARTTIME=1700000025\n",
             false),
        Line("running, same", "w1 STATE=Running UNAME=root WCLIMIT=3600 STARTTIME=1700000025\n",
             false),
        KNWTStep{"past its limit", nullptr, 4000,
                 "w1 STATE=Running UNAME=root WCLIMIT=3600 STARTTIME=1700000025\n", false},
        Line("ended", "w1 STATE=Completed UNAME=root WCLIMIT=3600 STARTTIME=1700000025 "
                      "COMPLETETIME=1700004000 EXITCODE=0\n",
             false)}},
      {"modified by the server",
       {Same("new", false), Same("read", false),
        By("longer limit",
           [](kjob_t *J) { J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = 7200; }, 10,
           false),
        Same("same", true),
        By("other user", [Other](kjob_t *J) { J->Credential.U = Other; }, 10, false),
        Same("same", true),
        By("execution user", [](kjob_t *J) { KUStrDup(&J->EUser, "kuvoe2ewlb"); }, 10, false),
        Same("same", false)}},
      {"a termination time passing",
       {Same("new", false), Same("read", false),
        By("term time",
           [](kjob_t *J) { J->TermTime = static_cast<unsigned long>(KSched.Time + 30); }, 10,
           true),
        KNWTStep{"past it", nullptr, 60, Idle, true}, Same("same", true)}},
      {"cancelled",
       {Same("new", false), Same("read", false), Same("same", true),
        By("cancel asked", [](kjob_t *J) { bmset(&J->IFlags, kjifWasCanceled); }, 10, true),
        Line("removed", "w1 STATE=Removed UNAME=root WCLIMIT=3600\n", false)}},
      {"removed from the table and made again by its line",
       {Same("new", false), Same("read", false), Same("same", true),
        By("removed", [](kjob_t *J) { KJobRemove(&J); }, 10, false), Same("read", false),
        Same("same", true)}},
      {"removed and another record filed under its name by the server",
       {Same("new", false), Same("read", false), Same("same", true),
        By("filed again",
           [](kjob_t *J) {
             KJobRemove(&J);
             kjob_t *N = nullptr;
             KJobCreate("w1", TRUE, &N, nullptr);
           },
           10, false),
        Same("same", true), Same("same", true)}},
      {"another job leaving the table between polls",
       {Same("new", false), Same("read", false), Same("same", true),
        By("other left",
           [](kjob_t *) {
             kjob_t *O = nullptr;
             KJobCreate("w2", TRUE, &O, nullptr);
             KJobRemove(&O);
           },
           10, true),
        Same("same", true)}},
      {"the manager's and the partition's settings",
       {Same("new", false), Same("read", false), Same("same", true),
        By("states ignored", [this](kjob_t *) { bmset(&R->Flags, krmfIgnWorkloadState); }, 10,
           false),
        Same("same", true),
        Line("another state", "w1 STATE=Running UNAME=root WCLIMIT=3600\n", false),
        Same("back", false), Same("same", true),
        By("states taken", [this](kjob_t *) { bmunset(&R->Flags, krmfIgnWorkloadState); }, 10,
           false),
        Same("same", true),
        By("machine speed", [](kjob_t *) { bmset(&KPar[0].Flags, kpfUseMachineSpeed); }, 10,
           false),
        Same("same", true)}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    std::vector<std::string> Read, Left;
    std::vector<size_t> ReadUnread, LeftUnread;
    Run(W.Steps, false, &Read, &ReadUnread);
    Run(W.Steps, true, &Left, &LeftUnread);
    ASSERT_EQ(W.Steps.size(), Left.size());
    for (size_t I = 0; I < W.Steps.size(); I++) {
      SCOPED_TRACE(std::to_string(I) + ": " + W.Steps[I].What);
      EXPECT_EQ(Read[I], Left[I]) << KNWTFirstDifference(Read[I], Left[I]);
      EXPECT_EQ(0u, ReadUnread[I]);
      EXPECT_EQ(W.Steps[I].Unread ? 1u : 0u, LeftUnread[I]);
    }
  }
}
