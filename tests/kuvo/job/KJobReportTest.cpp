/*
 * Builds jobs by hand, runs the reporting calls on them and checks what comes out: the arguments a
 * feedback program receives, event and log lines, per-node failure counters, template XML and the
 * summary line. The fixture resets the shared partition, generic-resource and node tables before
 * and after a test and pins the scheduler clock. Done supplies a finished job with known times and
 * sizes, and Feedback turns the run of an external script into one string to compare. Log checks
 * start a KTestLog before the call under test and read its text afterwards.
 */
#include "KJobReport.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "KJobTemplate.h"
#include "KJobTestUtil.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo/sys/KSysTestUtil.h"

namespace {

class KJobReportTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KGResReset();
    KNodeTableReset();
    KNodeRegister();
    KSched.Time = 1700000000;
    U = kgcred_t{};
    KUStrCpy(U.Name, "ann", sizeof(U.Name));
    Q = kqos_t{};
    KUStrCpy(Q.Name, "fast", sizeof(Q.Name));
  }
  void TearDown() override
  {
    // The fixture owns this heap text. Only the first feedback test fills it; elsewhere it is
    // still null from the value-initialisation in SetUp.
    KUFree(&U.EMailAddress);
    KJobTestBase::TearDown();
    KParReset();
    KGResReset();
    KNodeTableReset();
  }

  // A finished job: submitted at 100, started at 400, completed at 1000, four tasks of
  // 2 processors and 512 MB each.
  kjob_t *Done(const char *Name)
  {
    kjob_t *J = Live(Name);
    J->State = kjsCompleted;
    J->SubmitTime = 100;
    // Kept apart from SubmitTime so the expansion factor shows which start it counts from: (1000 -
    // 200) / 600 is 1.333333, while counting from 100 would give 1.5.
    J->SystemQueueTime = 200;
    J->StartTime = 400;
    J->CompletionTime = 1000;
    J->WCLimit = 3600;
    // Must agree by hand with the requirement below: 4 tasks x 2 processors = 8.
    J->TotalProcCount = 8;
    J->Req[0]->TaskCount = 4;
    J->Req[0]->DRes.Procs = 2;
    J->Req[0]->DRes.Mem = 512;
    return J;
  }
  // Runs the feedback program for J and returns its arguments, one per line.
  std::string Feedback(kjob_t *J)
  {
    // The directory lives only as long as this call, so the arguments are returned as a string,
    // not as a path.
    ksystest::TempDir D;
    const std::string Prog = D / "fb";
    // The script writes to args.tmp and renames it at the end, so the reader waiting for "args"
    // cannot catch a half-written list. Printing one argument per line keeps an empty argument
    // visible as an empty line.
    ksystest::WriteScript(Prog, "d=\"$(dirname \"$0\")\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args.tmp\"\n"
                                "mv \"$d/args.tmp\" \"$d/args\"\n");
    KUStrCpy(KSched.Action[kactJobFB], Prog.c_str(), KMAX_LINE);
    EXPECT_EQ(SUCCESS, KJobSendFB(J));
    // The program runs on its own after the launch, so its output has to be waited for. The marker
    // text makes a run that never came readable in the failed comparison.
    if (!ksystest::WaitForFile(D / "args"))
      return "<no run>";
    return ksystest::ReadFile(D / "args");
  }

  kgcred_t U{};
  kqos_t Q{};
};

// -- feedback

TEST_F(KJobReportTest, FeedbackArgumentsOfAJobWithOwnerAndUsage)
{
  const int Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  kjob_t *J = Done("fb1");
  // Duplicated because TearDown frees it; a literal could not be freed.
  KUStrDup(&U.EMailAddress, "ann@example.org");
  J->Credential.U = &U;
  // Credential.Q stays unset, so the requested QoS "fast" is what gets reported.
  J->QOSRequested = &Q;
  J->AWallTime = 600;
  J->PSUtilized = 1200;
  kreq_t *RQ = J->Req[0];
  RQ->DRes.GenericRes.SetCount(Gpu, 1);
  // Has to precede the writes below, which go through the MURes and LURes pointers.
  ASSERT_EQ(SUCCESS, KReqInitUsage(RQ));
  RQ->MURes->Procs = 250;
  RQ->MURes->Mem = 300;
  RQ->LURes->Mem = 6000;
  KNLAdd(&J->NodeList, N1, 4);
  KNLAdd(&RQ->NodeList, N1, 4);
  KMBAdd(&J->MessageBuffer, "disk full", nullptr, kmbtOther, 0, 0, nullptr);

  const std::string Args = Feedback(J);
  std::string Hosts;
  // name, owner, mail, state, QoS, submit, start, completion, expansion factor
  // (1000 - 200) / (1000 - 400), limit, processors, memory 512 x 4, PS/wall 1200/600,
  // maximum processors 250/100, memory 6000/600, maximum memory, messages, hosts, gres
  const std::string Head = "fb1\nann\nann@example.org\nCompleted\nfast\n100\n400\n1000\n"
                           "1.333333\n3600\n8\n2048\n2.000000\n2.500000\n10\n300\n\"";
  ASSERT_EQ(0u, Args.find(Head)) << Args;
  EXPECT_NE(std::string::npos, Args.find("disk full"));
  const std::string Tail = "\"\nn1:4\ngpu:1\n";
  // Guards the subtraction in the next check: with a shorter text the unsigned difference would
  // wrap and substr would throw.
  ASSERT_GE(Args.size(), Tail.size());
  EXPECT_EQ(Tail, Args.substr(Args.size() - Tail.size())) << Args;
}

TEST_F(KJobReportTest, FeedbackOfAJobWithoutOwnerOrUsage)
{
  kjob_t *J = Done("fb2");
  // The divisor becomes 1000 - 1000 = 0. The expected 800.000000 is (1000 - 200) over 1, so a zero
  // run time counts as one second.
  J->StartTime = J->CompletionTime; // started and ended in the same second
  // Without an owner the mail and owner arguments are left out; no host, no usage, no
  // generic resources, no messages.
  const std::string Want = "fb2\nCompleted\n[NONE]\n100\n1000\n1000\n800.000000\n3600\n8\n2048\n"
                           "0.000000\n0.000000\n0\n0\n\"[NONE]\"\n\n[NONE]\n";
  // Comparing the whole text also pins the empty line before the last [NONE]: an empty host list
  // is still handed over as an argument, so later positions do not shift.
  EXPECT_EQ(Want, Feedback(J));
}

TEST_F(KJobReportTest, FeedbackUsesTheJobsQoSAndTheOwnerNameWithoutMail)
{
  kqos_t Granted{};
  KUStrCpy(Granted.Name, "granted", sizeof(Granted.Name));
  kjob_t *J = Done("fb3");
  J->Credential.U = &U;
  J->Credential.Q = &Granted;
  J->QOSRequested = &Q;
  const std::string Args = Feedback(J);
  // The granted QoS wins over the requested one, and the second "ann" is the mail argument falling
  // back to the owner's name.
  EXPECT_EQ(0u, Args.find("fb3\nann\nann\nCompleted\ngranted\n")) << Args;
}

TEST_F(KJobReportTest, FeedbackLogsUsageSentEvenWithoutAProgram)
{
  kjob_t *J = Done("fb4");
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KJobSendFB(J));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Job usage sent for job 'fb4'."));
  kjob_t *NoReq = Live("noreq");
  // Without its only requirement the job has no task or memory figures to report, and the call is
  // refused.
  KReqRemoveFromJob(NoReq, 0);
  EXPECT_EQ(FAILURE, KJobSendFB(NoReq));
  EXPECT_EQ(FAILURE, KJobSendFB(nullptr));
}

// Without a program the launcher still notes that the action is off, before the usage line:
// the log reads as it does when the arguments are formatted and handed over.
TEST_F(KJobReportTest, FeedbackWithoutAProgramLeavesTheLaunchersNoteFirst)
{
  kjob_t *J = Done("fb5");
  J->Credential.U = &U;
  KSched.Action[kactJobFB][0] = '\0';
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KJobSendFB(J));
  const std::string Text = Log.Text();
  const size_t Off = Text.find("scheduler action " + std::to_string(kactJobFB) + " disabled");
  const size_t Sent = Text.find("Job usage sent for job 'fb5'.");
  // Both finds are asserted first because npos is the largest size_t: a missing second line would
  // otherwise satisfy Off < Sent.
  ASSERT_NE(std::string::npos, Off) << Text;
  ASSERT_NE(std::string::npos, Sent) << Text;
  EXPECT_LT(Off, Sent);
  // The note comes from the launcher, as its line's origin shows.
  const size_t LineStart = (Off == 0 || Text.rfind('\n', Off) == std::string::npos) ? 0 : Text.rfind('\n', Off) + 1;
  EXPECT_NE(std::string::npos, Text.substr(LineStart, Off - LineStart).find("KSysLaunchAction")) << Text;
}

// -- variable events

TEST_F(KJobReportTest, VariableEventsAreRecordedOnlyWhenListed)
{
  ksystest::TempDir D;
  const std::string File = D / "events";
  KStat.eventfp = fopen(File.c_str(), "a");
  ASSERT_NE(nullptr, KStat.eventfp);
  // Only the set event is listed at this point, so the kUnset call below fails until
  // krelJobVarUnset is added further down.
  bmset(&KSched.RecordEventList, krelJobVarSet);
  kjob_t *J = Live("var");
  KJobSetText(J, J->AName, "myjob");
  int CC = 3;
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KJobWriteVarStats(J, kSet, "COLOR", "blue", &CC));
  EXPECT_EQ(SUCCESS, KJobWriteVarStats(J, kSet, "SIZE", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobWriteVarStats(J, kUnset, "COLOR", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobWriteVarStats(J, kAdd, "COLOR", "x", nullptr));
  EXPECT_EQ(FAILURE, KJobWriteVarStats(nullptr, kSet, "COLOR", "x", nullptr));
  const std::string Text = Log.Text();
  // Closing flushes the buffered events before the file is read. The pointer is nulled so that the
  // later unset calls do not write to a closed stream.
  fclose(KStat.eventfp);
  KStat.eventfp = nullptr;
  const std::string Events = ksystest::ReadFile(File);
  EXPECT_NE(std::string::npos, Text.find("Job var was modified. myjob COLOR=blue (Setter's exit code=3)"));
  EXPECT_NE(std::string::npos, Events.find("myjob COLOR=blue (Setter's exit code=3)"));
  // A null value is written as the word NULL, and a null exit code drops the bracketed part.
  EXPECT_NE(std::string::npos, Events.find("myjob SIZE=NULL"));
  EXPECT_EQ(std::string::npos, Text.find("COLOR (Unsetter"));

  bmset(&KSched.RecordEventList, krelJobVarUnset);
  KJobSetText(J, J->AName, nullptr);
  KTestLog Log2;
  Log2.Start(9);
  EXPECT_EQ(SUCCESS, KJobWriteVarStats(J, kUnset, "COLOR", nullptr, &CC));
  EXPECT_EQ(SUCCESS, KJobWriteVarStats(J, kUnset, "SIZE", nullptr, nullptr));
  const std::string Text2 = Log2.Text();
  EXPECT_NE(std::string::npos, Text2.find("Job var was modified. NULL COLOR (Unsetter's exit code=3)"));
  // The newline in the pattern proves that nothing follows the name when there is no exit code.
  EXPECT_NE(std::string::npos, Text2.find("Job var was modified. NULL SIZE\n"));
}

// -- failure rates

TEST_F(KJobReportTest, FailRateBucketsRollWhenTheCurrentOneIsFull)
{
  knode_t *N = nullptr, *Plain = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &Plain));
  // Index 0 is the current bucket and the last index the oldest. n2 gets no counters at all.
  N->JobCCodeSampleCount = {2, 2, 2, 2, 2};
  N->JobCCodeFailureCount = {1, 2, 0, 1, 2};
  kjob_t *J = Live("fail");
  KNLAdd(&J->NodeList, N, 1);
  KNLAdd(&J->NodeList, Plain, 1);
  J->CompletionCode = 1;

  KSched.JobCCodeFailSampleSize = 0;
  EXPECT_EQ(SUCCESS, KJobUpdateFailRate(J));
  EXPECT_EQ((std::vector<int>{2, 2, 2, 2, 2}), N->JobCCodeSampleCount) << "sampling off";

  KSched.JobCCodeFailSampleSize = 2;
  // Bucket 0 already holds 2 samples, so the row shifts: failures {1,2,0,1,2} become {1,1,2,0,1},
  // where the new leading 1 is this job's non-zero code.
  EXPECT_EQ(SUCCESS, KJobUpdateFailRate(J));
  EXPECT_EQ((std::vector<int>{1, 2, 2, 2, 2}), N->JobCCodeSampleCount);
  EXPECT_EQ((std::vector<int>{1, 1, 2, 0, 1}), N->JobCCodeFailureCount) << "oldest bucket dropped";
  J->CompletionCode = 0;
  // The current bucket holds 1 of 2 samples, so this job is counted in place; code 0 leaves the
  // failures as they are.
  EXPECT_EQ(SUCCESS, KJobUpdateFailRate(J));
  EXPECT_EQ((std::vector<int>{2, 2, 2, 2, 2}), N->JobCCodeSampleCount);
  EXPECT_EQ((std::vector<int>{1, 1, 2, 0, 1}), N->JobCCodeFailureCount);
  EXPECT_TRUE(Plain->JobCCodeSampleCount.empty()) << "a node without counters is left alone";
  EXPECT_EQ(FAILURE, KJobUpdateFailRate(nullptr));
}

// -- template statistics

TEST_F(KJobReportTest, TemplateStatisticsListStatisticsOnlyTemplates)
{
  KTJobFreeAll();
  kjob_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("stats", &A));
  ASSERT_EQ(SUCCESS, KTJobAdd("plain", &B));
  // This flag is what puts a template into the statistics; "plain" goes without it.
  bmset(&A->IFlags, kjifDataOnly);
  struct Row {
    const char *Name, *Filter;
    kbool_t Want;
    int Jobs;
  };
  const Row Rows[] = {
      {"all", nullptr, TRUE, 1},          {"empty is all", "", TRUE, 1},
      {"[NONE] is all", "[NONE]", TRUE, 1}, {"named", "stats", TRUE, 1},
      {"matched without statistics", "plain", TRUE, 0}, {"no match", "other", FALSE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *E = nullptr;
    // The result tells whether the filter matched a template, not whether anything was listed:
    // "plain" gives TRUE with no job element.
    EXPECT_EQ(R.Want, KUITJobStatToXML(R.Filter, &E));
    ASSERT_NE(nullptr, E);
    EXPECT_STREQ("Data", E->Name);
    // Tok carries the search position between calls and starts before the first child.
    int Tok = -1, Count = 0;
    kxml_t *C = nullptr;
    while (KXMLGetChild(E, "job", &Tok, &C) == SUCCESS) {
      Count++;
      char ID[KMAX_NAME] = "";
      KXMLGetAttr(C, "JobID", nullptr, ID, sizeof(ID));
      EXPECT_STREQ("stats", ID);
    }
    EXPECT_EQ(R.Jobs, Count);
    // The caller owns the element, which is made even when nothing matches.
    KXMLDestroyE(&E);
  }
  EXPECT_EQ(FALSE, KUITJobStatToXML(nullptr, nullptr));
  KTJobFreeAll();
}

// -- summary

TEST_F(KJobReportTest, ShowLogsTheSummaryLine)
{
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
  kjob_t *J = Done("show");
  J->Credential.U = &U;
  J->Credential.Q = &Q;
  J->Request.TC = 4;
  J->Request.NC = 2;
  J->Req[0]->TasksPerNode = 2;
  J->Req[0]->PtIndex = 1;
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KJobShow(J, 0, ""));
  EXPECT_EQ(FAILURE, KJobShow(J, 0, nullptr));
  kjob_t *NoReq = Live("noreq");
  KReqRemoveFromJob(NoReq, 0);
  EXPECT_EQ(FAILURE, KJobShow(NoReq, 0, ""));
  const std::string Text = Log.Text();
  // "4:2(2)" is tasks, nodes and tasks per node, and 3600 seconds read 1:00:00. The question marks
  // are escaped because two of them before a bracket would form a trigraph.
  EXPECT_NE(std::string::npos, Text.find("show 4:2(2) base 1:00:00(" "\?\?\?\?\?\?\?\?" ") ann  Completed fast  100"));
  EXPECT_NE(std::string::npos, Text.find("job noreq contains no req info"));
}

} // namespace
