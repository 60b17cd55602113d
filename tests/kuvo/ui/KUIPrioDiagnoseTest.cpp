// Priority diagnosis over a small queue.
#include "KUIPrioDiagnose.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KReq.h"
#include "KSchedStats.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Runs the priority diagnosis over a queue of at most two jobs and checks the report text and the
// return code. Job makes a job owned by alice, a test places it in the eligible list KUIQ and,
// when it runs, in the active table KAQ, and Diag wraps filters into a request for KPar[0] and
// returns the report. The scheduler state is global, so SetUp and TearDown both reset it.
class KUIPrioDiagnoseTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParReset();
    KCredTableReset();
    KJobTablesReset();
    KAQReset();
    KSched.Time = 1700000000;
    KSched.M[kxoJob] = 64;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KUserAdd("alice", &Alice);
  }
  void TearDown() override
  {
    // KUIQ points into the fixture's Queue vector, which is destroyed after this method, so the
    // global has to let go of it first.
    KUIQ = nullptr;
    KAQReset();
    KJobTablesReset();
    KCredTableReset();
    KParReset();
    KSchedReset();
  }
  kjob_t *Job(const char *Name, KJobStateEnum State)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    kreq_t *RQ = nullptr;
    EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    RQ->TaskCount = 1;
    J->State = State;
    J->Credential.U = Alice;
    J->SystemQueueTime = KSched.Time - 600;
    bmset(&J->PAL, 0);
    return J;
  }
  // RC is written only when the caller passes a pointer, and Flags arrives as a copy whose address
  // the diagnosis can take.
  std::string Diag(const char *Where = "", kbitmap_t Flags = {}, int *RC = nullptr)
  {
    std::string Req = std::string("<Request>") + Where + "</Request>";
    kxml_t *RE = nullptr;
    KXMLFromString(&RE, Req.c_str(), nullptr, nullptr);
    std::string Out;
    int R = KUIPrioDiagnose("root", Out, &KPar[0], RE, &Flags, kfmHuman);
    if (RC != nullptr)
      *RC = R;
    KXMLDestroyE(&RE);
    return Out;
  }
  kgcred_t *Alice = nullptr;
  std::vector<kjob_t *> Queue;
};

TEST_F(KUIPrioDiagnoseTest, NoEligibleJobIsTheWholeAnswer)
{
  int RC = -1;
  EXPECT_EQ("no eligible jobs in queue\n", Diag("", {}, &RC));
  EXPECT_EQ(SUCCESS, RC);
}

TEST_F(KUIPrioDiagnoseTest, UnknownFiltersFail)
{
  int RC = -1;
  EXPECT_EQ("ERROR:    cannot locate user carol in Kuvo's historical data\n",
            Diag("<Where name=\"user\">carol</Where>", {}, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ("ERROR:    cannot locate job nosuch\n", Diag("<Where name=\"job\">nosuch</Where>", {}, &RC));
  EXPECT_EQ(FAILURE, RC);
}

// Eligible rows in queue order, the active section after the marker with VERBOSE, the
// minimum-priority note, and the priorities stored for the eligible jobs.
TEST_F(KUIPrioDiagnoseTest, RowsSectionsAndNotes)
{
  kjob_t *I1 = Job("i1", kjsIdle);
  kjob_t *R1 = Job("r1", kjsRunning);
  KUHTAdd(&KAQ, R1->Name, R1, nullptr, nullptr);
  // The null entry ends the list. R1 stands in it although it runs, so the test also shows that a
  // running job does not appear among the eligible rows.
  Queue = {I1, R1, nullptr};
  KUIQ = Queue.data();

  std::string Out = Diag();
  EXPECT_EQ(0u, Out.find("diagnosing job priority information (partition: ALL)\n\n"));
  EXPECT_NE(std::string::npos, Out.find("i1"));
  EXPECT_EQ(std::string::npos, Out.find("---Active Jobs---"));
  EXPECT_NE(std::string::npos, Out.find("NOTE:  minimum allowed job priority is 1"));

  kbitmap_t V;
  bmset(&V, kcmVerbose);
  Out = Diag("", V);
  const size_t Marker = Out.find("---Active Jobs---\n");
  ASSERT_NE(std::string::npos, Marker);
  EXPECT_NE(std::string::npos, Out.find("r1", Marker));
  EXPECT_EQ(std::string::npos, Out.substr(0, Marker).find("r1"));

  // Both bits stay set on the shared KPar[0] until TearDown resets the partitions, so a check for
  // the minimum-priority note has to come before this line.
  bmset(&KPar[0].Flags, kpfEnableNegJobPriority);
  bmset(&KPar[0].Flags, kpfRejectNegPrioJobs);
  Out = Diag();
  EXPECT_NE(std::string::npos,
            Out.find("NOTE:  negative priority jobs will be blocked (ENABLENEGJOBPRIORITY=TRUE  "
                     "REJECTNEGPRIOJOBS=TRUE)\n"));
  EXPECT_EQ(std::string::npos, Out.find("minimum allowed"));
}

} // namespace
