/*
 * Checks the text of the job report, from whole reports down to single lines. One test compares
 * complete reports with expected texts at verbosity 0 to 2; others change a field or two of a
 * fixture job and look for the exact piece of text that must appear or vanish. Report serves where
 * only the verbosity matters, while the access tests call KUICheckJob itself to pass reservation
 * and QOS lists. The report is appended to the caller's string, so a string used for several
 * reports is cleared in between.
 */
#include "KUICheckJob.h"

#include <cstring>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KJobCL.h"
#include "KJobFind.h"
#include "KJobQueue.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUIDir.h"
#include "KUICheckJobTestModel.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// A plain substring search, so blanks and line ends in the expected piece count. A leading newline
// in it ties the match to the start of a line.
bool KUICJTHas(const std::string &Text, const std::string &Part)
{
  return Text.find(Part) != std::string::npos;
}

} // namespace

TEST_F(KUICheckJobTest, FixturesMatchTheExpectedReportsAtEachVerbosity)
{
  struct Row { const char *Name; kjob_t *(*Make)(const char *); };
  const Row Rows[] = {{"idle", [](const char *N) { return Job(N); }},
                      {"held", Held},
                      {"running", Running},
                      {"array", ArrayMaster},
                      {"template", Template},
                      {"completed", Completed}};
  for (const Row &R : Rows) {
    // The joined name is a temporary that lives until the end of this statement, so its c_str() is
    // valid while Make runs. The row "held" gives job.held; the template alone has no job prefix.
    kjob_t *J = R.Make((std::string(R.Name) == "template") ? "tpl" : ("job." + std::string(R.Name)).c_str());
    ASSERT_NE(J, nullptr) << R.Name;
    for (int V = 0; V <= 2; V++) {
      std::string File = std::string(R.Name) + ".v" + std::to_string(V) + ".txt";
      SCOPED_TRACE(File);
      std::string Got = Report(J, V);
      EXPECT_EQ(Expected(File, Got), Got);
    }
  }
}

TEST_F(KUICheckJobTest, InternalCallersGetTheReportThroughTheDirectory)
{
  kjob_t *J = Job("job.1");
  std::string Direct = Report(J, 0), Via = "mail body\n";
  EXPECT_EQ(SUCCESS, KUIDirCheckJob(J, Via, kptHard, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ("mail body\n" + Direct, Via);
}

TEST_F(KUICheckJobTest, StateLineEndsWithOneBlankAndShowsADifferentExpectedState)
{
  kjob_t *J = Job("job.1");
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "\nState: Idle \n"));
  J->EState = kjsDeferred;
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "\nState: Idle  EState: Deferred \n"));
}

TEST_F(KUICheckJobTest, SystemPriorityEncodings)
{
  // One number carries two kinds of priority. 1000000000 is shown as it stands, while values
  // around 2000000000 are shown as a signed distance from it: 2000000005 gives +5 and 1999999995
  // gives -5. Zero means none, and the rank line then follows directly.
  struct Row { const char *Name; long Prio; const char *Want; };
  const Row Rows[] = {{"absolute at the bound", 1000000000, "StartPriority:  7  SystemPriority:  1000000000\n"},
                      {"relative plus", 2000000005, "StartPriority:  7  SystemPriority:  +5\n"},
                      {"relative minus", 1999999995, "StartPriority:  7  SystemPriority:  -5\n"},
                      {"none", 0, "StartPriority:  7\nIterationJobRank: 3\n"}};
  kjob_t *J = Job("job.1");
  J->CurrentStartPriority = 7;
  J->JobRank = 3;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->SystemPrio = R.Prio;
    std::string Out = Report(J, 0);
    EXPECT_TRUE(KUICJTHas(Out, R.Want)) << Out;
    // strstr cuts the wanted text down to its tail, such as "  SystemPriority:  +5". The row
    // without a priority has no such tail; strstr would return null there, and a string must not
    // be built from that.
    if (R.Prio != 0) { // the same text closes the rank line too
      EXPECT_TRUE(KUICJTHas(Out, "IterationJobRank: 3" + std::string(strstr(R.Want, "  System")))) << Out;
    }
  }
}

TEST_F(KUICheckJobTest, TaskDistributionStopsAfterElevenNames)
{
  kjob_t *J = Job("job.1");
  // Thirteen tasks on one node and a closing -1 make fourteen entries. The report names the first
  // eleven, repeats included, and puts "..." for the other two.
  J->TaskMap = static_cast<int *>(calloc(14, sizeof(int)));
  knode_t *N = nullptr;
  KNodeFind("node01", &N);
  for (int I = 0; I < 13; I++)
    J->TaskMap[I] = N->Index;
  J->TaskMap[13] = -1;
  J->TaskMapSize = 14;
  std::string Names;
  for (int I = 0; I < 11; I++)
    Names += (I > 0 ? "," : "") + std::string("node01");
  EXPECT_TRUE(KUICJTHas(Report(J, 1), "Task Distribution: " + Names + ",...\n"));
  EXPECT_FALSE(KUICJTHas(Report(J, 0), "Task Distribution"));
}

TEST_F(KUICheckJobTest, EmptyPartitionListWarnsAtEveryLevelButNotForTemplates)
{
  kjob_t *J = Job("job.1");
  bmclear(&J->PAL);
  for (int V = 0; V <= 2; V++)
    EXPECT_TRUE(KUICJTHas(Report(J, V), "  WARNING:  job has empty partition list\n")) << V;
  kjob_t *T = Template("tpl");
  EXPECT_FALSE(KUICJTHas(Report(T, 2), "empty partition list"));
}

TEST_F(KUICheckJobTest, DefaultGroupIsLeftOutOfTheCredentials)
{
  kjob_t *J = Job("job.1");
  kgcred_t *G = nullptr;
  KGroupAdd("[DEFAULT]", &G);
  // With this group set, the line goes straight from the user to the account.
  J->Credential.G = G;
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "Creds:  user:alice  account:proj\n"));
}

// Requirement sections: dedicated resources, node lists, warnings and task request lists.
TEST_F(KUICheckJobTest, RequirementSectionEdgeCases)
{
  kjob_t *J = Job("job.1");
  EXPECT_FALSE(KUICJTHas(Report(J, 0), "Dedicated Resources Per Task"));
  J->Req[0]->DRes.Procs = 2;
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "Dedicated Resources Per Task: "));
  J->Req[0]->DRes.Procs = 1;

  // The list is filled from index 1, and its three entries print as 1,2,4. The processor limit has
  // no blank after its comparison sign, unlike the memory, disk and swap limits on the same line.
  J->Req[0]->TaskRequestList[1] = 1;
  J->Req[0]->TaskRequestList[2] = 2;
  J->Req[0]->TaskRequestList[3] = 4;
  J->Req[0]->ReqNR[krProc] = 1;
  J->Req[0]->ReqNRC[krProc] = kcmpGE;
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "TaskRequestList: 1,2,4  Procs >=1  Memory >= 0  Disk >= 0  Swap >= 0\n"))
      << Report(J, 0);
}

TEST_F(KUICheckJobTest, RunningJobWarnings)
{
  kjob_t *J = Running("job.1");
  std::string Out = Report(J, 0);
  EXPECT_TRUE(KUICJTHas(Out, "\nAllocated Nodes:\n[node01:2][node02:2]\n")) << Out;
  EXPECT_FALSE(KUICJTHas(Out, "allocated tasks do not match"));

  // Taking one task from the second node leaves 2 + 1 = 3 against the 4 requested. The count is
  // put back afterwards so that the next checks see a matching job.
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 1, 1);
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "  WARNING:  allocated tasks do not match requested tasks (3 != 4)\n"));
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 1, 2);

  // An idle node warns only after the job has run more than 120 s.
  knode_t *N2 = nullptr;
  KNodeFind("node02", &N2);
  N2->State = knsIdle;
  J->StartTime = KUICJ_NOW - 120;
  EXPECT_FALSE(KUICJTHas(Report(J, 0), "allocated node node02 is in state"));
  J->StartTime = KUICJ_NOW - 121;
  EXPECT_TRUE(KUICJTHas(Report(J, 0), "  WARNING:  allocated node node02 is in state Idle\n"));
}

TEST_F(KUICheckJobTest, ManyTasksGiveARangeInsteadOfEntries)
{
  kjob_t *J = Running("job.1");
  // Only the requested count changes; the node list still holds two tasks on each of two nodes.
  // The request, not the allocation, thus selects the short form, where *2 stands for the tasks
  // per node.
  J->Request.TC = 65;
  std::string Out = Report(J, 0);
  EXPECT_FALSE(KUICJTHas(Out, "[node01:2]")) << Out;
  EXPECT_TRUE(KUICJTHas(Out, "\nAllocated Nodes:\nnode[01-02]*2\n\n")) << Out;
}

TEST_F(KUICheckJobTest, ArrayMasterReportStopsAfterItsMessages)
{
  kjob_t *J = ArrayMaster("job.arr");
  std::string Out = Report(J, 2);
  EXPECT_TRUE(KUICJTHas(Out, "  Sub-jobs:           3\n"));
  EXPECT_TRUE(KUICJTHas(Out, "    Eligible:         1 ( 33.3% )\n")) << Out;
  EXPECT_FALSE(KUICJTHas(Out, "IWD:"));
  EXPECT_FALSE(KUICJTHas(Out, "StartPriority"));
}

TEST_F(KUICheckJobTest, AccessTestsNameEveryListedQOSAndReservation)
{
  kjob_t *J = Job("job.1");
  kqos_t *Q = nullptr;
  KQOSAdd("high", &Q);
  std::string Out;
  // A name that matches no QOS is reported as denied, not skipped. For the existing one only the
  // end of the note is checked, so granted and denied both pass.
  KUICheckJob(J, Out, kptHard, nullptr, nullptr, "high,missing", nullptr, nullptr);
  EXPECT_TRUE(KUICJTHas(Out, "\nNOTE:  job denied access to QOS 'missing'\n")) << Out;
  EXPECT_TRUE(KUICJTHas(Out, "access to QOS 'high'\n"));
  Out.clear();
  KUICheckJob(J, Out, kptHard, nullptr, "[NONE]", "[NONE]", nullptr, nullptr);
  EXPECT_FALSE(KUICJTHas(Out, "access to QOS"));
  EXPECT_FALSE(KUICJTHas(Out, "access to reservation"));
  Out.clear();
  KUICheckJob(J, Out, kptHard, nullptr, "nosuchrsv", nullptr, nullptr, nullptr);
  EXPECT_TRUE(KUICJTHas(Out, "\nNOTE:  job denied access to reservation 'nosuchrsv' ()\n")) << Out;
}

// A completed job's record keeps no credential list; its reservation checks still read the
// job's credentials: each note is the one the job got while queued, and the record stays
// compact after the report.
TEST_F(KUICheckJobTest, ReservationChecksOfACompletedJobAnswerAsWhileItWasQueued)
{
  const auto Make = [](const char *Name, const char *Admit) {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = krtUser;
    R->StartTime = static_cast<unsigned long>(KUICJ_NOW);
    R->EndTime = static_cast<unsigned long>(KUICJ_NOW + 3600);
    // Each reservation admits one user. The fixture's job belongs to alice, so r.alice must grant
    // access and r.bob must deny it.
    KACLSet(&R->ACL, kaUser, Admit, kcmpSEQ, knmPositiveAffinity, nullptr, FALSE);
    EXPECT_EQ(TRUE, KRsvTableInsert(R->Name, R));
  };
  Make("r.alice", "alice");
  Make("r.bob", "bob");
  kjob_t *J = Job("job.1");
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  const auto Notes = [&] {
    std::string Out;
    KUICheckJob(J, Out, kptHard, nullptr, "r.alice,r.bob", nullptr, nullptr, nullptr);
    std::string N;
    // Keeps the reservation notes alone, since other parts of the report may change once the job
    // is completed. A last line without a newline is still taken whole, because substr stops at
    // the end of the text.
    for (size_t P = Out.find("NOTE:  job "); P != std::string::npos; P = Out.find("NOTE:  job ", P + 1)) {
      const std::string Line = Out.substr(P, Out.find('\n', P) - P);
      if (Line.find("access to reservation") != std::string::npos)
        N += Line + "\n";
    }
    return N;
  };
  const std::string Queued = Notes();
  // Checked before the comparison below, which two empty results would also pass.
  ASSERT_TRUE(KUICJTHas(Queued, "granted access to reservation 'r.alice'")) << Queued;
  ASSERT_TRUE(KUICJTHas(Queued, "denied access to reservation 'r.bob'")) << Queued;
  J->State = J->EState = kjsCompleted;
  ASSERT_EQ(SUCCESS, KQueueAddCJob(J));
  ASSERT_EQ(nullptr, J->Credential.CL);
  EXPECT_EQ(Queued, Notes());
  // The report may work out credentials for its checks, but must not leave a list behind on the
  // record.
  EXPECT_EQ(nullptr, J->Credential.CL);
  KRsvFreeTable();
}

// A long description and job name are never cut by a fixed buffer.
TEST_F(KUICheckJobTest, LongTextsAreNotCut)
{
  kjob_t *J = Job("job.1");
  std::string Long(5000, 'x');
  KJobSetText(J, J->Description, Long.c_str());
  KJobSetText(J, J->Env.Args, Long.c_str());
  std::string Out = Report(J, 1);
  EXPECT_TRUE(KUICJTHas(Out, "Description: " + Long + "\n"));
  EXPECT_TRUE(KUICJTHas(Out, "Arguments:    " + Long + "\n"));
}

TEST_F(KUICheckJobTest, QueueTimesOfAFinishedJobEndWhereItStoppedQueueing)
{
  // Submitted an hour ago; what ends its queueing is its start, or (never started) its end.
  struct Row {
    const char *Name;
    KJobStateEnum State;
    long StartAgo;       // 0: never started
    long CompletionAgo;  // seconds before the display
    long EffQueue;       // -1: worked out from the queue time
    const char *Total;
    const char *Elig;
  } Rows[] = {
      {"removed.queued", kjsRemoved, 0, 3000, -1, "00:10:00", "00:10:00"},
      {"removed.eff", kjsRemoved, 0, 3000, 120, "00:10:00", "00:02:00"},
      {"completed.ran", kjsCompleted, 1800, 60, -1, "00:30:00", "00:30:00"},
      {"vacated.ran", kjsVacated, 1200, 600, 0, "00:40:00", "00:00:00"},
  };
  // Total runs from submission, 3600 s ago, to the start or, without one, to the end:
  // removed.queued gives 3600 - 3000 = 600 s, completed.ran 3600 - 1800 = 1800 s, whatever its
  // end. Eligible repeats the total at -1 and otherwise shows EffQueue, so the 0 of vacated.ran is
  // a real duration and prints 00:00:00.
  for (const Row &R : Rows) {
    kjob_t *J = Completed(R.Name);
    ASSERT_NE(nullptr, J);
    J->State = J->EState = R.State;
    // Zero has to stay zero: KUICJ_NOW - 0 would be a start at the moment of the display.
    J->StartTime = (R.StartAgo != 0) ? KUICJ_NOW - R.StartAgo : 0;
    J->CompletionTime = KUICJ_NOW - R.CompletionAgo;
    J->SystemQueueTime = J->SubmitTime;
    J->EffQueueDuration = R.EffQueue;
    std::string Want = std::string("(Time Queued  Total: ") + R.Total + "  Eligible: " + R.Elig + ")";
    EXPECT_TRUE(KUICJTHas(Report(J, 0), Want)) << R.Name << "\n" << Report(J, 0);
  }
}
