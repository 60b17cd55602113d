// Tests of the scheduler statistics and elastic usage reports.
#include "KSchedStat.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KQOS.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Every test works on process-wide tables, so the fixture resets them both before and after each
// test. That keeps a value set in one test from showing up in another test's report.
class KSchedStatTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KStatReset();
    KQOSTableReset();
  }
  void TearDown() override
  {
    // The XML test points IStat at an array on its own stack, which no longer exists once TearDown
    // runs. Detaching it and zeroing the count first keeps KParReset from meeting a dangling
    // pointer.
    KPar[0].S.IStat = nullptr;
    KPar[0].S.IStatCount = 0;
    KParReset();
    KSchedReset();
    KStatReset();
    KQOSTableReset();
  }

  // The numbers of the text report's second line.
  static std::vector<std::string> SchedStatFields(const char *Text)
  {
    // Text without a newline gives an empty list, so the size check in the caller fails cleanly
    // before any field is indexed.
    const char *NL = strchr(Text, '\n');
    std::istringstream In(NL != nullptr ? NL + 1 : "");
    std::vector<std::string> F;
    for (std::string W; In >> W;)
      F.push_back(W);
    return F;
  }

  static std::string SchedStatAttr(const kxml_t *E, const char *Name)
  {
    char V[256] = "";
    if (E == nullptr || KXMLGetAttr(E, Name, nullptr, V, sizeof(V)) == FAILURE)
      return "<none>";
    return V;
  }
};

}  // namespace

TEST_F(KSchedStatTest, TextReportFields)
{
  KSched.Time = 5000;
  KSched.StartTime = 1000;
  KSched.MaxRMPollInterval = 30;
  KStat.InitTime = 900;
  KStat.EligibleJobs = 3;
  KStat.TQueuedPH = 10;
  KStat.TotalPHPreempted = 7200;
  KStat.EvalJC = 11;
  // Processors give min(16 - 8, 12) = 8 and memory gives min(1000 - 100, 300) = 300. Each side of
  // the minimum therefore decides one of the two fields.
  KPar[0].UpRes.Procs = 16;
  KPar[0].ARes.Procs = 12;
  KPar[0].DRes.Procs = 8;
  KPar[0].UpRes.Mem = 1000;
  KPar[0].ARes.Mem = 300;
  KPar[0].DRes.Mem = 100;
  KPar[0].S.PSXFactor = 30;
  KPar[0].S.PSRun = 20;
  KPar[0].S.TotalQTS = 90;
  KPar[0].S.Bypass = 6;
  KPar[0].S.MaxQTS = 77;
  kpu_t Idle{};
  Idle.Usage[kptMaxPS][0] = 4321;
  KPar[0].L.IdlePolicy = &Idle;

  // The FieldNN names count from 1 while the vector counts from 0, so Field21 is compared with
  // F[20]. The first row has zero iterations and zero completed jobs, where the averages must come
  // out as 0 instead of dividing by zero. In the second, 10 / 4 is cut to 2, 6 / 3 gives 2 and 90
  // / 3 gives 30.
  struct Case {
    int Iteration;
    int JC;
    const char *Field21; // queued proc-hours per iteration
    const char *Field30; // bypass per completed job
    const char *Field32; // queue time per completed job
  } Cases[] = {
      {0, 0, "0", "0.000000", "0.000000"},
      {4, 3, "2", "2.000000", "30.000000"},
  };
  for (const Case &C : Cases) {
    KSched.Iteration = C.Iteration;
    KPar[0].S.JC = C.JC;
    char Buf[1024];
    memset(Buf, 'x', sizeof(Buf));
    ASSERT_EQ(1, KSchedStatToString(&KSched, kwpNONE, Buf, sizeof(Buf), false));
    EXPECT_EQ(0, strncmp(Buf, "5000\n", 5)) << Buf;
    std::vector<std::string> F = SchedStatFields(Buf);
    // Must be an ASSERT: the lines below index up to F[40] and would read past the end of a
    // shorter list.
    ASSERT_EQ(41u, F.size()) << Buf;
    EXPECT_EQ("1000", F[0]);
    EXPECT_EQ("900", F[1]);
    EXPECT_EQ("3", F[3]);
    EXPECT_EQ("8", F[10]) << "processors: up less dedicated is below available";
    EXPECT_EQ("300", F[11]) << "memory: available is below up less dedicated";
    EXPECT_EQ("4321", F[19]);
    EXPECT_EQ(C.Field21, F[20]);
    // PSXFactor over PSRun: 30 / 20.
    EXPECT_EQ("1.500000", F[23]);
    EXPECT_EQ(std::to_string(C.Iteration), F[24]);
    EXPECT_EQ("30", F[25]);
    EXPECT_EQ(C.Field30, F[29]);
    EXPECT_EQ(C.Field32, F[31]);
    EXPECT_EQ("77", F[32]);
    EXPECT_EQ("11", F[38]);
    // The 7200 set in TotalPHPreempted is reported in units of 3600, hence 2.
    EXPECT_EQ("2.000000", F[40]);
  }
  // Idle is a local of this test, so the global record must not keep its address after the test
  // returns.
  KPar[0].L.IdlePolicy = nullptr;
}

TEST_F(KSchedStatTest, TextStaysInTheBuffer)
{
  char Buf[16];
  memset(Buf, 'x', sizeof(Buf));
  KSched.Time = 123456789;
  // The call is told 8 although the array holds 16, which leaves the rest as a guard area. The
  // nine-digit time alone is too long, so 7 characters and the terminator fill the limit, Buf[8]
  // keeps its 'x', and the call still returns 1.
  ASSERT_EQ(1, KSchedStatToString(&KSched, kwpNONE, Buf, 8, false));
  EXPECT_EQ(7u, strlen(Buf));
  EXPECT_EQ('x', Buf[8]);
  EXPECT_EQ(0, KSchedStatToString(nullptr, kwpNONE, Buf, 8, false));
  EXPECT_EQ(0, KSchedStatToString(&KSched, kwpNONE, nullptr, 8, false));
}

TEST_F(KSchedStatTest, XMLReportIntoElement)
{
  KSched.Time = 10000;
  KStat.P.IStatDuration = 0;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
  // With the last argument true, the buffer parameter carries an XML element instead of
  // characters, and the size of 0 plays no part. The report is added as children of that element.
  ASSERT_EQ(1, KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(E), 0, true));
  kxml_t *SE = nullptr, *YE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "stats", nullptr, &SE));
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, KXO[kxoSys], nullptr, &YE));
  // A profile duration of 0 is reported as 1800. The three attributes expected to be absent here
  // appear in the second half, once reserved hours, intervals and the dynamic nodes flag are set.
  EXPECT_EQ("1800", SchedStatAttr(SE, "SpecDuration"));
  EXPECT_EQ("<none>", SchedStatAttr(SE, "GPHJReserved"));
  EXPECT_EQ("<none>", SchedStatAttr(SE, "ThroughputTime"));
  EXPECT_EQ("<none>", SchedStatAttr(SE, "DailyElasticProcSeconds"));
  EXPECT_EQ("10000", SchedStatAttr(YE, "time"));
  KXMLDestroyE(&E);

  // Two recent intervals of a 600-second profile: one full, one 300 seconds old.
  KStat.P.IStatDuration = 600;
  KStat.TotalPHJReserved = 2.5;
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  KPar[0].S.DailyElasticProcSeconds = 42;
  kust_t Old, New;
  Old.StartTime = 10000 - 900;
  Old.SubmitJC = 6;
  Old.StartJC = 3;
  Old.SuccessJC = 9;
  New.StartTime = 10000 - 300;
  New.SubmitJC = 9;
  New.StartJC = 0;
  New.SuccessJC = 3;
  kust_t *Intervals[] = {&Old, &New};
  KPar[0].S.IStat = Intervals;
  KPar[0].S.IStatCount = 2;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
  ASSERT_EQ(1, KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(E), 0, true));
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "stats", nullptr, &SE));
  EXPECT_EQ("600", SchedStatAttr(SE, "SpecDuration"));
  EXPECT_EQ("2.500000", SchedStatAttr(SE, "GPHJReserved"));
  // The window runs from the start of the oldest interval to now: 10000 - 9100 = 900 seconds, or
  // 15 minutes. The rates are sums over both intervals per minute, so successes give (9 + 3) / 15
  // = 0.8 and starts give (3 + 0) / 15 = 0.2.
  EXPECT_EQ("900", SchedStatAttr(SE, "ThroughputTime"));
  EXPECT_EQ("1.000000", SchedStatAttr(SE, "JSubmitRate"));  // 15 jobs in 15 minutes
  EXPECT_EQ("0.800000", SchedStatAttr(SE, "JSuccessRate"));
  EXPECT_EQ("0.200000", SchedStatAttr(SE, "JStartRate"));
  EXPECT_EQ("42.000000", SchedStatAttr(SE, "DailyElasticProcSeconds"));
  KXMLDestroyE(&E);
}

TEST_F(KSchedStatTest, XMLReportAsTextFitsTheBuffer)
{
  std::string Big(4096, 'x');
  ASSERT_EQ(1, KSchedStatToString(&KSched, kwpXML, Big.data(), 4096, false));
  // Building from c_str() stops at the terminator, so the searches see just the report and not the
  // 'x' filling behind it.
  std::string Text(Big.c_str());
  EXPECT_NE(std::string::npos, Text.find("<Data>")) << Text;
  EXPECT_NE(std::string::npos, Text.find("<stats")) << Text;

  // Too small for the report: nothing past the buffer is touched.
  char Small[80];
  memset(Small, 'x', sizeof(Small));
  // A report that is cut short still returns 1, so the return value does not tell a caller that
  // text was lost.
  ASSERT_EQ(1, KSchedStatToString(&KSched, kwpXML, Small, 64, false));
  EXPECT_EQ('x', Small[64]);
  EXPECT_LT(strlen(Small), 64u);
}

TEST_F(KSchedStatTest, ElasticReport)
{
  kxml_t *E = nullptr;
  EXPECT_EQ(0, KSchedElasticStatToXML(nullptr));
  // Success does not promise an element: with the flag off the call returns 1 and leaves the
  // pointer null, so callers have to test the pointer as well.
  ASSERT_EQ(1, KSchedElasticStatToXML(&E));
  EXPECT_EQ(nullptr, E) << "without dynamic nodes nothing is built";

  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  snprintf(KQOS[0].Name, sizeof(KQOS[0].Name), "DEFAULT");
  KPar[0].MaxYearlyElasticProcSeconds = 1000;
  ASSERT_EQ(1, KSchedElasticStatToXML(&E));
  ASSERT_NE(nullptr, E);
  kxml_t *SE = nullptr, *QE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "stats", nullptr, &SE));
  EXPECT_EQ("1000.000000", SchedStatAttr(SE, "MaxYearlyElasticProcSeconds"));
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "qos_stats", nullptr, &QE));
  // The qos_stats element exists even when it has no entries, and the DEFAULT entry at index 0
  // gets no child of its own.
  EXPECT_FALSE(KXMLHasChildren(QE)) << "only the default QoS is defined";
  KXMLDestroyE(&E);

  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Q));
  Q->Stat.MonthlyElasticProcSeconds = 12.5;
  Q->MaxMonthlyElasticProcSeconds = 50;
  // Q is reused here and then points at the new entry, so the figures for gold have to be set
  // before this call.
  ASSERT_EQ(SUCCESS, KQOSAdd("silver", &Q));
  ASSERT_EQ(1, KSchedElasticStatToXML(&E));
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "qos_stats", nullptr, &QE));
  std::vector<std::string> Names;
  // KXMLGetChild keeps its place in CTok. Starting from -1, each call moves on to the next
  // qos_stat child until none is left and the loop ends.
  int CTok = -1;
  for (kxml_t *C = nullptr; KXMLGetChild(QE, "qos_stat", &CTok, &C) == SUCCESS;) {
    Names.push_back(SchedStatAttr(C, "name"));
    if (Names.back() == "gold") {
      EXPECT_EQ("12.500000", SchedStatAttr(C, "MonthlyElasticProcSeconds"));
      EXPECT_EQ("50.000000", SchedStatAttr(C, "MaxMonthlyElasticProcSeconds"));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"gold", "silver"}), Names);
  KXMLDestroyE(&E);
}
