/*
 * Checks that statistics records keep their values when written as XML or text and read back, for
 * credentials and nodes, with and without a profile series. Most tests fill a record, render it,
 * read the result into a second record and compare the two. Others merge two records, insert
 * metrics by name, load checkpoint lines into the statistics matrix, or carry statistics inside a
 * node element. All of them depend on global configuration and on the metric and resource
 * registries, which are reset around each test, and the record readers are registered before
 * anything is read.
 */
#include "KStatXML.h"

#include <gtest/gtest.h>

#include "KStatTestFixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "KCPLoad.h"
#include "KNodeXML.h"
#include "KStat.h"
#include "KStatAttr.h"
#include "KStatDir.h"
#include "KStatProfile.h"
#include "KStatRegister.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Starts each test from cleared global state with 1800 s intervals and a profile count of 50.
// Tests that change these settings rely on the next set-up to put them back.
class KStatXMLTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KStatTestFreshState();
    KGMetricReset();
    KGResReset();
    // Reading a record from XML goes through the registered reader, so this comes before the tests
    // read anything.
    KStatRegister();
    KStat.P.IStatDuration = 1800;
    KStat.P.MaxIStatCount = 50;
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    KParReset();
    KGMetricReset();
    KGResReset();
    KStatDirSet(nullptr);
  }

  static std::string Attr(const kxml_t *E, const char *Name)
  {
    std::string V = "<absent>";
    KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }
};

TEST_F(KStatXMLTest, CredentialRoundTripThroughText)
{
  kust_t S;
  S.JC = 4;
  S.TotalQTS = 360;
  S.PSRun = 12.5;
  S.MaxBypass = 3;
  std::string Text;
  ASSERT_EQ(SUCCESS, KStatToString(&S, Text, nullptr));
  EXPECT_NE(std::string::npos, Text.find("TJC=\"4\""));
  EXPECT_EQ(std::string::npos, Text.find("TSubmitJC")); // zero: left out
  // A second record is used so that each value checked below must have come from the text.
  kust_t R;
  ASSERT_EQ(SUCCESS, KStatFromString(Text.c_str(), &R, ksoCred));
  EXPECT_EQ(4, R.JC);
  EXPECT_EQ(360UL, R.TotalQTS);
  EXPECT_DOUBLE_EQ(12.5, R.PSRun);
  EXPECT_EQ(3, R.MaxBypass);
  EXPECT_EQ(FAILURE, KStatFromString("not xml", &R, ksoCred));
  EXPECT_EQ(FAILURE, KStatFromString(Text.c_str(), nullptr, ksoCred));
}

TEST_F(KStatXMLTest, ProfileCountAndDurationMustAgree)
{
  // Configured is the profile count in force. A record with another count or interval duration is
  // refused, but a configured count of 0 accepts 48.
  struct Row { const char *Name, *XML; int Configured; int Want; };
  const Row Rows[] = {
    {"count differs", "<stats IStatCount=\"48\" TJC=\"2\"/>", 50, FAILURE},
    {"count agrees", "<stats IStatCount=\"50\" TJC=\"2\"/>", 50, SUCCESS},
    {"nothing configured accepts any", "<stats IStatCount=\"48\" TJC=\"2\"/>", 0, SUCCESS},
    {"duration differs", "<stats IStatDuration=\"900\"/>", 50, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KStat.P.MaxIStatCount = R.Configured;
    kust_t S;
    EXPECT_EQ(R.Want, KStatFromString(R.XML, &S, ksoCred));
    // The count in the XML is only compared. It never replaces the configured one, not even when
    // that is 0.
    EXPECT_EQ(R.Configured, KStat.P.MaxIStatCount);
  }
}

TEST_F(KStatXMLTest, GenericMetricsTravelByName)
{
  // The index depends on the registry, so the XML carries the name, as GMetric.load1, and the
  // reader turns it back into an index.
  int M = KUMAGetIndex(keGMetrics, "load1", kAdd);
  ASSERT_GT(M, 0);
  kust_t S;
  ASSERT_EQ(SUCCESS, KStatSetAttr(&S, ksoCred, kstaGMetric, "2.5", M, kdfString, kSet));
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KStatToXML(&S, ksoCred, &E, FALSE, nullptr));
  EXPECT_EQ("2.50", Attr(E, "GMetric.load1"));
  kust_t R;
  ASSERT_EQ(SUCCESS, KStatFromXML(&R, ksoCred, E));
  // The metric array is a separate allocation, so its presence is checked before it is indexed.
  ASSERT_NE(nullptr, R.StatXLoad);
  EXPECT_DOUBLE_EQ(2.5, R.StatXLoad[M]);
  KXMLDestroyE(&E);
}

TEST_F(KStatXMLTest, ValuesBecomeChildrenForClientsWhenAsked)
{
  KSched.ReportProfileStatsAsChild = TRUE;
  kust_t S;
  S.JC = 2;
  kxml_t *E = nullptr;
  // Children appear only when the global flag is on and the caller passes TRUE for a client. The
  // second rendering passes FALSE and gets an attribute although the flag is still on.
  ASSERT_EQ(SUCCESS, KStatToXML(&S, ksoCred, &E, TRUE, nullptr));
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "TJC", nullptr, &C));
  EXPECT_STREQ("2", C->Val);
  EXPECT_EQ("<absent>", Attr(E, "TJC"));
  KXMLDestroyE(&E);
  ASSERT_EQ(SUCCESS, KStatToXML(&S, ksoCred, &E, FALSE, nullptr));
  EXPECT_EQ("2", Attr(E, "TJC"));
  KXMLDestroyE(&E);
  knust_t N;
  N.AProc = 3;
  ASSERT_EQ(SUCCESS, KStatToXML(&N, ksoNode, &E, TRUE, nullptr));
  EXPECT_EQ("3", Attr(E, "AProc")); // node values stay attributes
  KXMLDestroyE(&E);
}

TEST_F(KStatXMLTest, ProfileSeriesReadFromTheNewestValues)
{
  kust_t S;
  ASSERT_EQ(SUCCESS, KStatPInitialize(&S, FALSE, ksoCred));
  // 52 values, two more than the profile count: the two oldest are skipped.
  std::string List = "1,2";
  // The fifty newest values are all 7, so a 1 or 2 in slot 0 would mean that the list was cut at
  // the wrong end.
  for (int I = 0; I < 50; I++)
    List += ",7";
  std::string XML = "<stats TJC=\"9\"><Profile TJC=\"" + List + "\"/></stats>";
  ASSERT_EQ(SUCCESS, KStatFromString(XML.c_str(), &S, ksoCred));
  // The outer TJC belongs to the record itself and stays apart from the values of its profile.
  EXPECT_EQ(9, S.JC);
  EXPECT_EQ(50, S.IStatCount);
  ASSERT_NE(nullptr, S.IStat[0]);
  EXPECT_EQ(7, S.IStat[0]->JC);
  EXPECT_EQ(7, S.IStat[49]->JC);
  KStatPDestroy(&S.IStat, ksoCred, -1);
}

TEST_F(KStatXMLTest, ProfileRoundTripWithRunLengths)
{
  kust_t S;
  ASSERT_EQ(SUCCESS, KStatPInitialize(&S, FALSE, ksoCred));
  S.IStat[0]->JC = 3;
  for (int I = 0; I < 3; I++) {
    // The clock moves before each roll, so every new interval gets its own start time. The counts
    // become 3, 3, 3, 5.
    KSched.Time += 1800;
    KStatPRoll(kxoUser, "u", S.IStat, ksoCred, &S.IStatCount, 50);
    S.IStat[S.IStatCount - 1]->JC = (I < 2) ? 3 : 5;
  }
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KStatToXML(&S, ksoCred, &E, FALSE, nullptr));
  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "Profile", nullptr, &P));
  // Equal neighbours are written as value*count, so the three 3s shrink to 3*3 and the lone 5
  // stays plain.
  EXPECT_EQ("3*3,5", Attr(P, "TJC"));
  kust_t R;
  ASSERT_EQ(SUCCESS, KStatFromXML(&R, ksoCred, E));
  ASSERT_EQ(4, R.IStatCount);
  EXPECT_EQ(3, R.IStat[0]->JC);
  EXPECT_EQ(5, R.IStat[3]->JC);
  // The start time of the last interval shows that the time axis comes back along with the counts.
  EXPECT_EQ(S.IStat[3]->StartTime, R.IStat[3]->StartTime);
  KXMLDestroyE(&E);
  KStatPDestroy(&S.IStat, ksoCred, -1);
  KStatPDestroy(&R.IStat, ksoCred, -1);
}

TEST_F(KStatXMLTest, NodeResourcesAndStartTime)
{
  int G = KUMAGetIndex(keGRes, "gpu", kAdd);
  ASSERT_GT(G, 0);
  knust_t N;
  N.AGRes.SetCount(G, 2);
  N.StartTime = 1234;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KStatToXML(&N, ksoNode, &E, FALSE, nullptr));
  EXPECT_EQ("1234", Attr(E, "STARTTIME"));
  knust_t R;
  ASSERT_EQ(SUCCESS, KStatFromXML(&R, ksoNode, E));
  EXPECT_EQ(1234UL, R.StartTime);
  // The start time read from a node record goes to that record alone and leaves the global one
  // untouched.
  EXPECT_EQ(0, KStat.InitTime);
  KXMLDestroyE(&E);
}

TEST_F(KStatXMLTest, MergeSumsEveryAdditiveFieldAndKeepsAsIdentity)
{
  kust_t A, B, C;
  // The pairs are unequal so that a sum, a maximum and a plain copy can be told apart. MaxXFactor,
  // for example, must give 9, where a sum would give 12.
  A.TNC = 4; B.TNC = 6;
  A.JC = 1; B.JC = 3;
  A.TotalQTS = 10; B.TotalQTS = 20;
  A.AvgXFactor = 2.0; B.AvgXFactor = 4.0;
  A.NJobAcc = 1.5; B.NJobAcc = 2.5;
  A.NXFactor = 1; B.NXFactor = 2;
  A.PSXFactor = 3; B.PSXFactor = 4;
  A.IICount = 5; B.IICount = 6;
  A.TNL = 0.5; B.TNL = 0.25;
  A.TNM = 7; B.TNM = 8;
  A.MaxXFactor = 9; B.MaxXFactor = 3;
  A.Accuracy[2] = 1; B.Accuracy[2] = 2;
  // These fields say which record A is and have to survive the merge, although B has an index and
  // a start time of its own.
  A.Index = 4; A.OType = kxoUser; A.StartTime = 77; A.IsProfile = TRUE; A.IStatCount = 3;
  B.Index = 8; B.StartTime = 99; B.Duration = 1800; B.IterationCount = 5;
  A.IterationCount = 2;
  A.DailyElasticProcSeconds = 6;
  ASSERT_EQ(SUCCESS, KStatMerge(&A, &B, &C, ksoCred));
  struct Row { const char *Name; double Got, Want; };
  // The rows copy the values when they are built, so the table must follow the merge. The average
  // factor is weighted by jobs, (2.0 * 1 + 4.0 * 3) / 4 = 3.5. The average queue time is (10 + 20)
  // / 4 = 7.5, cut to 7.
  const Row Rows[] = {
    {"TNC", static_cast<double>(A.TNC), 10}, {"JC", static_cast<double>(A.JC), 4},
    {"NJobAcc", A.NJobAcc, 4.0}, {"NXFactor", A.NXFactor, 3}, {"PSXFactor", A.PSXFactor, 7},
    {"IICount", static_cast<double>(A.IICount), 11}, {"TNL", A.TNL, 0.75}, {"TNM", A.TNM, 15},
    {"MaxXFactor", A.MaxXFactor, 9}, {"Accuracy", static_cast<double>(A.Accuracy[2]), 3},
    {"AvgXFactor job-weighted", A.AvgXFactor, 3.5}, {"AvgQTime", A.AvgQTime, 7},
    {"Duration from B", static_cast<double>(A.Duration), 1800},
    {"IterationCount from A", static_cast<double>(A.IterationCount), 2},
    {"Index kept", static_cast<double>(A.Index), 4}, {"StartTime kept", static_cast<double>(A.StartTime), 77},
    {"IsProfile kept", static_cast<double>(A.IsProfile), 1},
    {"IStatCount kept", static_cast<double>(A.IStatCount), 3},
    {"elastic untouched", A.DailyElasticProcSeconds, 6},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_DOUBLE_EQ(R.Want, R.Got);
  }
  EXPECT_EQ(kxoUser, A.OType);
  EXPECT_EQ(FAILURE, KStatMerge(&A, &B, nullptr, ksoCred));
  EXPECT_EQ(SUCCESS, KStatMerge(&A, &B, &C, ksoNode));
}

TEST_F(KStatXMLTest, InsertGenericMetricByName)
{
  kust_t S;
  // The metric array has to exist before a value can be inserted into it.
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  EXPECT_EQ(TRUE, KStatInsertGenericMetric(S.StatXLoad, "power", 3.0));
  int M = KUMAGetIndex(keGMetrics, "power", kVerify);
  EXPECT_DOUBLE_EQ(3.0, S.StatXLoad[M]);
  // The unset marker is accepted but not stored, so the earlier 3.0 remains.
  EXPECT_EQ(TRUE, KStatInsertGenericMetric(S.StatXLoad, "power", KSTAT_GMETRIC_UNSET));
  EXPECT_DOUBLE_EQ(3.0, S.StatXLoad[M]);
  EXPECT_EQ(S.StatXLoad, KStatExtractXLoad(&S, kxoUser));
  knust_t N;
  N.InitXLoad();
  EXPECT_EQ(N.StatXLoad, KStatExtractXLoad(&N, kxoNode));
}

TEST_F(KStatXMLTest, CheckpointRecordsFillTheMatrixAndTheGlobalRecord)
{
  KCP.CPExpirationTime = 0;
  struct Row { const char *Name, *OName; kust_t *Target; };
  // The name gives the processor step, then the walltime step, and -1 in a place means the total
  // over it. The grid is indexed the other way round, so "2:5:0" lands in Grid[5][2].
  const Row Rows[] = {
    {"global record", "-1:-1:0", &KPar[0].S},
    {"column total", "-1:3:0", &KStat.CTotal[3]},
    {"row total", "2:-1:0", &KStat.RTotal[2]},
    {"cell, processor then walltime", "2:5:0", &KStat.Grid[5][2]},
    {"last cell", "32:32:0", &KStat.Grid[32][32]},
  };
  // The count rises with each row, so a record that ends up in the wrong target can't pass with
  // the value of another.
  int JC = 1;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Line = std::string("GTOTAL ") + R.OName + " " + std::to_string(KSched.Time) +
                       " <stats TJC=\"" + std::to_string(JC) + "\"/>";
    // The loader gets a writable buffer, which is why data() is used and not c_str().
    EXPECT_EQ(SUCCESS, KCPLoadStats(Line.data()));
    EXPECT_EQ(JC, R.Target->JC);
    JC++;
  }
}

// A node's XML carries its statistics as a "stats" child when the node is profiled (its own
// flag, or the template node's when unset), and reading the element restores them.
TEST_F(KStatXMLTest, NodeElementCarriesStatisticsOfProfiledNodes)
{
  knode_t Template{};
  // An own flag of 2 means unset, and only then does the template's flag decide. The last row is
  // profiled but rendered without children, so "stats" must be missing.
  struct Row { const char *Name; unsigned char Own, Tmpl; bool Children, Want; };
  const Row Rows[] = {
    {"profiled", 1, 0, true, true},
    {"unset, template profiled", 2, 1, true, true},
    {"unset, template not", 2, 0, true, false},
    {"own flag off", 0, 1, true, false},
    {"without children", 1, 1, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Template.ProfilingEnabled = R.Tmpl;
    KSched.DefaultN = &Template;
    knode_t N{};
    strcpy(N.Name, "n1");
    N.ProfilingEnabled = R.Own;
    // Two fields are set through the attribute interface and read back the same way, so the check
    // doesn't depend on how the record stores them.
    ASSERT_EQ(SUCCESS, KStatSetAttr(&N.Stat, ksoNode, knstCProc, "12", 0, kdfString, kSet));
    ASSERT_EQ(SUCCESS, KStatSetAttr(&N.Stat, ksoNode, knstIC, "5", 0, kdfString, kSet));
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "node");
    ASSERT_EQ(SUCCESS, KNodeToXML(&N, E, nullptr, nullptr, R.Children, false, nullptr, nullptr));
    kxml_t *S = nullptr;
    ASSERT_EQ(R.Want ? SUCCESS : FAILURE, KXMLGetChild(E, "stats", nullptr, &S));
    if (R.Want) {
      EXPECT_EQ("12", Attr(S, "CProc"));
      knode_t Back{};
      strcpy(Back.Name, "n1");
      ASSERT_EQ(SUCCESS, KNodeFromXML(&Back, E, false));
      std::string V;
      ASSERT_EQ(SUCCESS, KStatAToString(&Back.Stat, ksoNode, knstCProc, 0, V));
      EXPECT_EQ("12", V);
      ASSERT_EQ(SUCCESS, KStatAToString(&Back.Stat, ksoNode, knstIC, 0, V));
      EXPECT_EQ("5", V);
      // A peer's element never sets statistics.
      knode_t Peer{};
      ASSERT_EQ(SUCCESS, KNodeFromXML(&Peer, E, true));
      ASSERT_EQ(SUCCESS, KStatAToString(&Peer.Stat, ksoNode, knstCProc, 0, V));
      EXPECT_TRUE(V.empty() || V == "0") << V;
    }
    KXMLDestroyE(&E);
  }
  // The template is local to this test, so the global pointer to it is dropped before it goes out
  // of scope.
  KSched.DefaultN = nullptr;
}

} // namespace
