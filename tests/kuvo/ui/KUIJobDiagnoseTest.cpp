/*
 * Runs the job diagnosis report against jobs whose fields are set by hand and searches the text or
 * XML that comes back. Diag turns a mode number into verbosity flags, calls the report as root and
 * returns its text. The XML test calls the report directly, because there the answer lands in an
 * element and the text must stay empty. Scheduler mode, display flags and the active job table are
 * global, so what a test changes there has to be undone before the next one.
 */
#include "KUIJobDiagnose.h"

#include <string>

#include <gtest/gtest.h>

#include "KJobFind.h"
#include "KNL.h"
#include "KNode.h"
#include "KS3.h"
#include "KSchedStats.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUICheckJobTestModel.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KUIJobDiagnoseTest : public KUICheckJobTest {
 protected:
  // One test puts a job pointer into the global active table by hand. The table is reset ahead of
  // the base teardown so that no entry outlives its test.
  void TearDown() override
  {
    KAQReset();
    KUICheckJobTest::TearDown();
  }

  // Mode is a bit mask: 1 sets verbose, 2 sets the second verbose flag, 3 sets both. RC may be
  // null when the result code does not matter.
  static std::string Diag(const char *DiagOpt, int Mode = 0, kxml_t *ReqE = nullptr, int *RC = nullptr)
  {
    kbitmap_t Flags;
    if (Mode & 1)
      bmset(&Flags, kcmVerbose);
    if (Mode & 2)
      bmset(&Flags, kcmVerbose2);
    std::string Out;
    int R = KUIJobDiagnose("root", nullptr, Out, nullptr, DiagOpt, ReqE, &Flags);
    if (RC != nullptr)
      *RC = R;
    return Out;
  }
};

bool KUIJDTHas(const std::string &Text, const std::string &Part)
{
  return Text.find(Part) != std::string::npos;
}

} // namespace

TEST_F(KUIJobDiagnoseTest, NormalTableHasOneRowPerJobAndNoTotals)
{
  Job("job.1");
  Job("job.2");
  std::string Out = Diag(nullptr);
  // Position 0 means that nothing, not even a blank line, is printed ahead of the header.
  EXPECT_EQ(0u, Out.find("JobID                 State Proc     WCLimit     User  Opsys  Class Features\n\n"))
      << Out;
  EXPECT_TRUE(KUIJDTHas(Out, "job.1                  Idle    2     1:00:00    alice      -      - -\n")) << Out;
  EXPECT_TRUE(KUIJDTHas(Out, "job.2 "));
  EXPECT_FALSE(KUIJDTHas(Out, "Total Jobs"));
}

TEST_F(KUIJobDiagnoseTest, NodeCentricDisplayShowsNodeCounts)
{
  kjob_t *J = Job("job.1");
  // A default job shows 2 in this column, so the 3 can only have come from the node count.
  J->Req[0]->NodeCount = 3;
  bmset(&KSched.DisplayFlags, kcdNodeCentric);
  std::string Out = Diag(nullptr);
  EXPECT_TRUE(KUIJDTHas(Out, " State Node ")) << Out;
  EXPECT_TRUE(KUIJDTHas(Out, "Idle    3 ")) << Out;
}

TEST_F(KUIJobDiagnoseTest, Warnings)
{
  struct Row {
    const char *Name;
    void (*Set)(kjob_t *J);
    const char *Want;   // the warning expected; null: none of the kind named by Absent
    const char *Absent; // a warning that must not appear
  };
  // The first two rows are state pairs that differ without a warning; the third differs and is
  // reported. Four failed starts are reported in normal mode but not in monitor mode.
  const Row Rows[] = {
    {"running, expected starting", [](kjob_t *J) { J->State = kjsRunning; J->EState = kjsStarting; }, nullptr,
     "does not match expected state"},
    {"idle, expected deferred", [](kjob_t *J) { J->EState = kjsDeferred; }, nullptr, "does not match expected state"},
    {"idle, expected running", [](kjob_t *J) { J->EState = kjsRunning; },
     "  WARNING:  job 'job.w' state 'Idle' does not match expected state 'Running'\n", nullptr},
    {"four failed starts", [](kjob_t *J) { J->StartCount = 4; }, "  WARNING:  job job.w has failed to start 4 times\n",
     nullptr},
    {"four failed starts in monitor mode", [](kjob_t *J) { J->StartCount = 4; KSched.Mode = ksmMonitor; }, nullptr,
     "failed to start"},
    {"no partitions", [](kjob_t *J) { bmclear(&J->PAL); }, "  WARNING:  job 'job.w' has invalid pmask\n", nullptr},
    {"no user", [](kjob_t *J) { J->Credential.U = nullptr; },
     "  WARNING:  job 'job.w' has invalid credentials (user is null)\n", nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The monitor-mode row changes the global mode, so it is put back before each row.
    KSched.Mode = ksmNormal;
    kjob_t *J = Job("job.w");
    R.Set(J);
    std::string Out = Diag("job.w");
    if (R.Want != nullptr) {
      EXPECT_TRUE(KUIJDTHas(Out, R.Want)) << Out;
    }
    if (R.Absent != nullptr) {
      EXPECT_FALSE(KUIJDTHas(Out, R.Absent)) << Out;
    }
    // Each row creates job.w anew, so the old one must be removed first.
    kjob_t *Gone = J;
    KJobRemove(&Gone);
  }
}

TEST_F(KUIJobDiagnoseTest, ProcessorUseAboveDedicatedWarns)
{
  kjob_t *J = Job("job.p", 4);
  J->State = J->EState = kjsRunning;
  J->StartTime = KUICJ_NOW - 60;
  J->Req[0]->URes = new kcres_t;
  // Use is held in hundredths of a processor: 450 prints as 4.50 and exceeds the 4 dedicated,
  // while 400 equals them and gives no warning.
  J->Req[0]->URes->Procs = 450;
  EXPECT_TRUE(KUIJDTHas(Diag("job.p"), "  WARNING:  job 'job.p' utilizes more procs than dedicated (4.50 > 4)\n"));
  J->Req[0]->URes->Procs = 400;
  EXPECT_FALSE(KUIJDTHas(Diag("job.p"), "utilizes more procs"));
}

TEST_F(KUIJobDiagnoseTest, ActiveTableCheckNeedsNoneAndVerbose2)
{
  kjob_t *J = Running("job.r");
  J->Rsv = nullptr;
  // The name [NONE] matches no job, so the rows stay out while the totals are still printed.
  std::string Out = Diag("[NONE]", 2);
  EXPECT_TRUE(KUIJDTHas(Out, "\n\nTotal Jobs: 0  Active Jobs: 0\n")) << Out;
  EXPECT_FALSE(KUIJDTHas(Out, "job.r "));

  Out = Diag("job.r", 2);
  EXPECT_FALSE(KUIJDTHas(Out, "Total Jobs"));
  EXPECT_TRUE(KUIJDTHas(Out, "  WARNING:  active job 'job.r' is not in KAQ table\n")) << Out;
  EXPECT_TRUE(KUIJDTHas(Out, "  WARNING:  active job 'job.r' has no reservation\n"));

  // The job in the active table but not counted as a row: the table is reported corrupt.
  KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
  // Mode 3 brings the longer active-jobs line. No row was counted but the table holds one entry,
  // hence 0 against 1.
  Out = Diag("[NONE]", 3);
  EXPECT_TRUE(KUIJDTHas(Out, "\n\nActive Jobs  (max=")) << Out;
  EXPECT_TRUE(KUIJDTHas(Out, "  WARNING:  active job table is corrupt (active jobs (0) != active queue size (1))\n"))
      << Out;
}

TEST_F(KUIJobDiagnoseTest, UnknownCredentialFilterFails)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Request");
  KS3AddWhere(E, "user", "nosuch", nullptr);
  // Starts as SUCCESS so that the FAILURE below must have been written by the call.
  int RC = SUCCESS;
  std::string Out = Diag(nullptr, 0, E, &RC);
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ("ERROR:    cannot locate user nosuch in Kuvo's historical data\n", Out);
  KXMLDestroyE(&E);
}

TEST_F(KUIJobDiagnoseTest, UserFilterKeepsOnlyThatUsersJobs)
{
  Job("job.a");
  Job("job.b", 1, "bob");
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Request");
  // The upper-case name selects the same filter as the lower-case one in the test above.
  KS3AddWhere(E, "USER", "bob", nullptr);
  std::string Out = Diag(nullptr, 0, E);
  EXPECT_TRUE(KUIJDTHas(Out, "job.b ")) << Out;
  EXPECT_FALSE(KUIJDTHas(Out, "job.a "));
  KXMLDestroyE(&E);
}

TEST_F(KUIJobDiagnoseTest, XMLFormSelectsLiveSystemAndCompletedJobs)
{
  Job("job.live");
  kjob_t *S = Job("job.sys");
  S->System = new ksysjob_t;
  kjob_t *C2 = Completed("job.late");
  kjob_t *C1 = Completed("job.early");
  // The job created second completed first, 600 seconds ago against 60, so the order early, late
  // follows completion time and not creation.
  C1->CompletionTime = KUICJ_NOW - 600;
  C2->CompletionTime = KUICJ_NOW - 60;

  // Returns the job IDs of the answer in order, separated by blanks. Where names a condition set
  // to TRUE; null sends a request without conditions.
  auto Names = [](const char *Where) {
    kxml_t *Req = nullptr;
    KXMLCreateE(&Req, "Request");
    if (Where != nullptr)
      KS3AddWhere(Req, Where, "TRUE", nullptr);
    kxml_t *RE = nullptr;
    KXMLCreateE(&RE, "Data");
    kbitmap_t Flags;
    bmset(&Flags, kcmXML);
    std::string Text;
    EXPECT_EQ(SUCCESS, KUIJobDiagnose("root", RE, Text, nullptr, nullptr, Req, &Flags));
    EXPECT_EQ("", Text);
    std::string Out;
    for (int I = 0; I < RE->CCount; I++) {
      char ID[KMAX_LINE] = "";
      if (RE->C[I] != nullptr)
        KXMLGetAttr(RE->C[I], "JobID", nullptr, ID, sizeof(ID));
      Out += std::string(Out.empty() ? "" : " ") + ID;
    }
    KXMLDestroyE(&RE);
    KXMLDestroyE(&Req);
    return Out;
  };
  std::string Live = Names(nullptr);
  EXPECT_TRUE(KUIJDTHas(Live, "job.live")) << Live;
  EXPECT_FALSE(KUIJDTHas(Live, "job.early"));
  // Comparing the whole string also proves that live and completed jobs are left out.
  EXPECT_EQ("job.sys", Names("system"));
  EXPECT_EQ("job.early job.late", Names("completed"));
  std::string All = Names("ALL");
  EXPECT_TRUE(KUIJDTHas(All, "job.live")) << All;
  EXPECT_TRUE(KUIJDTHas(All, "job.sys")) << All;
  EXPECT_NE(std::string::npos, All.find("job.early job.late")) << All;
}
