/*
 * Checks the conversion between statistics fields and text in both directions: KStatAToString
 * renders the attribute chosen by object kind, code and sub-index, and KStatSetAttr parses text
 * back into a record. Credential records (kust_t) and node records (knust_t) have separate codes
 * and separate rules for when a value is shown as empty text. Several credential attributes are
 * not read from the record passed in but from KStat, KSched or KPar[0], so results depend on
 * global state that the fixture resets before each test. Most tests run a table of rows, with the
 * row name traced on failure.
 */
#include "KStatAttr.h"

#include <gtest/gtest.h>

#include <string>

#include "KStat.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The profile settings of 50 intervals and 1800 seconds are relied on further down, both as
// rendered values and as globals that a record setter must leave alone. The generic resource table
// is reset as well, because one test adds a name to it.
class KStatAttrTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KStatReset();
    KGResReset();
    KStat.P.MaxIStatCount = 50;
    KStat.P.IStatDuration = 1800;
  }
  void TearDown() override
  {
    KParReset();
    KGResReset();
  }

  static std::string Text(const void *S, KStatObjectEnum K, int A, int Sub = 0)
  {
    // Starting from "junk" means an expected empty string proves that the call cleared the output,
    // not merely that it left it alone. EXPECT is used because ASSERT cannot appear in a function
    // that returns a value.
    std::string Out = "junk";
    EXPECT_EQ(SUCCESS, KStatAToString(S, K, A, Sub, Out));
    return Out;
  }
};

TEST_F(KStatAttrTest, KeywordTablesMatchTheirCodes)
{
  EXPECT_STREQ("AQT", KStatAttr[kstaAQT]);
  EXPECT_STREQ("TDSD", KStatAttr[kstaTDSD]);
  EXPECT_STREQ("TSchedCount", KStatAttr[kstaTSchedCount]);
  EXPECT_STREQ("PSMontlyResetTimestamp", KStatAttr[kstaPSMontlyResetTimestamp]);
  // The numbers are pinned, not just the names. Later rows use 75 as an unknown credential code
  // and 31 as an unknown node code, which holds only while these enums end where they do.
  EXPECT_EQ(74, kstaPSYearlyResetTimestamp);
  EXPECT_EQ(nullptr, KStatAttr[kstaLAST]);
  EXPECT_STREQ("STARTTIME", KNodeStatType[knstSTARTTIME]);
  EXPECT_EQ(30, knstXFactor);
  EXPECT_EQ(27, static_cast<int>(kncLAST));
}

TEST_F(KStatAttrTest, CredentialTextFollowsEachAttributesRule)
{
  kust_t S;
  S.JC = 4;
  S.TotalQTS = 0;
  S.MaxQTS = 7;
  S.PSRun = 12.5;
  S.TNL = -1.0;
  S.StartTime = 1000;
  S.TCapacity = 9;
  S.DailyElasticProcSeconds = 1.5;
  // This stamp is above 2147483647, so passing it through a signed 32-bit integer on the way to
  // text would show a negative number.
  S.MonthlyPSResetTimestamp = 4000000000UL;
  KStat.EligibleJobs = 3;
  KSched.Iteration = 0;
  struct Row { const char *Name; int A; const char *Want; };
  const Row Rows[] = {
    {"count above zero", kstaTJC, "4"},
    {"zero count is empty", kstaTSubmitJC, ""},
    {"non-zero rule, zero", kstaTQT, ""},
    {"non-zero rule, set", kstaMQT, "7"},
    {"two decimals", kstaTPSE, "12.50"},
    {"negative double is empty", kstaTNL, ""},
    {"long field", kstaTCapacity, "9"},
    {"start time always", kstaStartTime, "1000"},
    {"no field for TDSD", kstaTDSD, ""},
    {"global eligible jobs", kstaGCEJobs, "3"},
    {"iteration count always", kstaTSchedCount, "0"},
    {"profile count", kstaIStatCount, "50"},
    {"six decimals", kstaProcSecDaily, "1.500000"},
    {"unsigned stamp", kstaPSMontlyResetTimestamp, "4000000000"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Text(&S, ksoCred, R.A));
  }
  std::string Out;
  // For credentials, a code that cannot be rendered is a failure. The node renderer differs: there
  // the profile code and an unknown code succeed with empty text.
  for (int A : {0, static_cast<int>(kstaProfile), 75, -3}) {
    SCOPED_TRACE(A);
    EXPECT_EQ(FAILURE, KStatAToString(&S, ksoCred, A, 0, Out));
  }
  EXPECT_EQ(FAILURE, KStatAToString(nullptr, ksoCred, kstaTJC, 0, Out));
}

TEST_F(KStatAttrTest, AveragesComeFromTheGlobalRecord)
{
  // The averages are 100 / 4 = 25.00 and 2 / 4 = 0.50, all from KPar[0].S. The 999 and the single
  // job in U are there to show up if the record passed in were used instead.
  KPar[0].S.JC = 4;
  KPar[0].S.TotalQTS = 100;
  KPar[0].S.Bypass = 2;
  kust_t U;
  U.JC = 1;
  U.TotalQTS = 999;
  EXPECT_EQ("25.00", Text(&U, ksoCred, kstaAQT));
  EXPECT_EQ("0.50", Text(&U, ksoCred, kstaABP));
  EXPECT_EQ("", Text(&U, ksoCred, kstaAXF)); // no proc-seconds run: 0, not written
}

TEST_F(KStatAttrTest, GlobalRecordShowsTheSchedulerStart)
{
  // The global record is recognised and shows KSched.StartTime in place of its own 99. Another
  // record holding the same 99 shows it unchanged.
  KSched.StartTime = 1234;
  KPar[0].S.StartTime = 99;
  EXPECT_EQ("1234", Text(&KPar[0].S, ksoCred, kstaStartTime));
  kust_t Other;
  Other.StartTime = 99;
  EXPECT_EQ("99", Text(&Other, ksoCred, kstaStartTime));
}

TEST_F(KStatAttrTest, ProfileIntervalHidesSystemWideAttributes)
{
  KStat.EligibleJobs = 5;
  kust_t I;
  // EligibleJobs lives in KStat, not in the record, and IsProfile is what suppresses it. The
  // interval's own job count is still rendered.
  I.IsProfile = TRUE;
  I.JC = 2;
  EXPECT_EQ("", Text(&I, ksoCred, kstaGCEJobs));
  EXPECT_EQ("2", Text(&I, ksoCred, kstaTJC));
  kust_t Base;
  EXPECT_EQ("5", Text(&Base, ksoCred, kstaGCEJobs));
}

TEST_F(KStatAttrTest, FallbacksOfCapacityDurationAndIterations)
{
  KSched.Time = 10000;
  KSched.MaxRMPollInterval = 0;
  // An interval of 1800 seconds ending at 10600 opened at 8800. At time 10000, a record with no
  // duration of its own and none in the global record therefore shows 10000 - 8800 = 1200.
  KStat.P.IStatEnd = 10600;
  // Feeds the last TPC fallback: 8 processors x 1800 seconds = 14400, with the poll interval of 0
  // replaced by a divisor of 1.
  KPar[0].UpRes.Procs = 8;
  kust_t S;
  S.Index = -1;
  S.StartTime = 50;
  // TPC: nothing anywhere, so up processors x interval / poll interval (divisor 1).
  EXPECT_EQ("14400", Text(&S, ksoCred, kstaTPC));
  KPar[0].S.TPC = 6;
  // The global counts stand in for missing ones only while both records have the same start time,
  // here 50. Moving the global start to 51 below ends the match, and TNC becomes empty.
  KPar[0].S.StartTime = 50;
  EXPECT_EQ("6", Text(&S, ksoCred, kstaTPC));
  KPar[0].S.TNC = 3;
  EXPECT_EQ("3", Text(&S, ksoCred, kstaTNC));
  KPar[0].S.StartTime = 51;
  EXPECT_EQ("", Text(&S, ksoCred, kstaTNC));
  // Duration: own, else global, else what is left of the interval.
  EXPECT_EQ("1200", Text(&S, ksoCred, kstaDuration));
  KPar[0].S.Duration = 30;
  EXPECT_EQ("30", Text(&S, ksoCred, kstaDuration));
  S.Duration = 20;
  EXPECT_EQ("20", Text(&S, ksoCred, kstaDuration));
  // Without a profile interval open: the time since the record began, not the clock plus
  // the interval (kstat once showed a duration of 57 years).
  KStat.P.IStatEnd = 0;
  KPar[0].S.Duration = 0;
  S.Duration = 0;
  EXPECT_EQ("9950", Text(&S, ksoCred, kstaDuration));
  // The global record is measured from the scheduler start, 10000 - 9000 = 1000, and not from its
  // own start of 51. The ordinary record above gives 10000 - 50 = 9950.
  KSched.StartTime = 9000;
  KPar[0].S.IsProfile = FALSE;
  EXPECT_EQ("1000", Text(&KPar[0].S, ksoCred, kstaDuration));
  // IC of an interval is written even when 0.
  kust_t I;
  I.IsProfile = TRUE;
  EXPECT_EQ("0", Text(&I, ksoCred, kstaIC));
}

TEST_F(KStatAttrTest, GenericMetricsSkipUnsetValues)
{
  kust_t S;
  std::string Out;
  ASSERT_EQ(SUCCESS, KStatSetAttr(&S, ksoCred, kstaGMetric, "2.5", 3, kdfString, kSet));
  // Must be an ASSERT, since the test reads and writes StatXLoad by index below.
  ASSERT_NE(nullptr, S.StatXLoad);
  EXPECT_EQ("2.50", Text(&S, ksoCred, kstaGMetric, 3));
  EXPECT_EQ("2.50", Text(&S, ksoCred, kstaXLoad, 3));
  // Success does not mean stored: this value is accepted and dropped, and slot 3 keeps 2.5.
  ASSERT_EQ(SUCCESS, KStatSetAttr(&S, ksoCred, kstaGMetric, "999999999.0", 3, kdfString, kSet));
  EXPECT_DOUBLE_EQ(2.5, S.StatXLoad[3]);
  S.StatXLoad[4] = KSTAT_GMETRIC_UNSET;
  EXPECT_EQ("", Text(&S, ksoCred, kstaGMetric, 4));
  // A sub-index of -1 is reported as success while 100000 is a failure. XLoad reads the same slot
  // as GMetric but cannot be set on a credential record, although a node record allows it.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&S, ksoCred, kstaGMetric, "1", -1, kdfString, kSet));
  EXPECT_EQ(FAILURE, KStatSetAttr(&S, ksoCred, kstaXLoad, "1", 1, kdfString, kSet));
  EXPECT_EQ(FAILURE, KStatSetAttr(&S, ksoCred, kstaGMetric, "1", 100000, kdfString, kSet));
}

TEST_F(KStatAttrTest, CredentialSetterRoundTripsAndRefusesBadValues)
{
  struct Row { const char *Name; int A; const char *In; bool Ok; const char *Back; };
  // The limits follow the width of each field. 4294967297 is 2^32 + 1 and would wrap to 1 in a
  // 32-bit int, while 5000000000 fits the unsigned long behind kstaTQT. The daily stamp takes
  // 2000000000 but not 3000000000, which exceeds 2147483647.
  const Row Rows[] = {
    {"int", kstaTJC, "12", true, "12"},
    {"unsigned long", kstaTQT, "5000000000", true, "5000000000"},
    {"double", kstaTPSE, "3.25", true, "3.25"},
    {"blank edges", kstaTBP, " 7 ", true, "7"},
    {"int out of range refused", kstaTJC, "4294967297", false, ""},
    {"negative into unsigned refused", kstaMQT, "-1", false, ""},
    {"not a number", kstaTJC, "abc", false, ""},
    {"trailing text", kstaTPSE, "3.5x", false, ""},
    {"rendered only", kstaAQT, "1", false, ""},
    {"global only", kstaGCEJobs, "1", false, ""},
    {"TSchedCount only rendered", kstaTSchedCount, "1", false, ""},
    {"stamp 32-bit", kstaPSDailyResetTimestamp, "2000000000", true, "2000000000"},
    {"stamp past 32 bits refused", kstaPSDailyResetTimestamp, "3000000000", false, ""},
    {"unknown code", 75, "1", false, ""},
    {"code 0", 0, "1", false, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A fresh record for each row, so a value accepted earlier cannot make a later row pass.
    kust_t S;
    EXPECT_EQ(R.Ok ? SUCCESS : FAILURE, KStatSetAttr(&S, ksoCred, R.A, R.In, 0, kdfString, kSet));
    if (R.Ok) {
      EXPECT_EQ(R.Back, Text(&S, ksoCred, R.A));
    }
  }
  kust_t S;
  // Accepted without effect: there is no field behind TDSD, so it still renders as empty.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&S, ksoCred, kstaTDSD, "5", 0, kdfString, kSet));
  EXPECT_EQ("", Text(&S, ksoCred, kstaTDSD));
  EXPECT_EQ(FAILURE, KStatSetAttr(nullptr, ksoCred, kstaTJC, "1", 0, kdfString, kSet));
  EXPECT_EQ(FAILURE, KStatSetAttr(&S, ksoCred, kstaTJC, nullptr, 0, kdfString, kSet));
}

// Both setters report success but store nothing. The global limit stays at 50, and the records
// stay at 0 because IStatCount goes with the IStat array, and a count without an array would send
// readers to entries that do not exist.
TEST_F(KStatAttrTest, RecordCountNeverChangesTheProfileCount)
{
  kust_t S;
  knust_t N;
  EXPECT_EQ(SUCCESS, KStatSetAttr(&S, ksoCred, kstaIStatCount, "7", 0, kdfString, kSet));
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstIStatCount, "9", 0, kdfString, kSet));
  EXPECT_EQ(50, KStat.P.MaxIStatCount);
  EXPECT_EQ(0, S.IStatCount);
  EXPECT_EQ(0, N.IStatCount);
}

TEST_F(KStatAttrTest, NodeTextFollowsEachAttributesRule)
{
  knust_t N;
  N.AProc = 4;
  // A clock must be above 15 to be shown, so 15 itself tests the edge.
  N.CPUFreq = 15;
  N.CPUMaxFreq = 2400;
  N.Cat = kncIdle;
  N.RCat = kncLAST;
  N.NState = knsIdle;
  N.IterationCount = 0;
  N.MinMem = 0;
  // A node's XFactor is hidden only at exactly zero, so a negative value is rendered. A negative
  // TNL on a credential comes out empty.
  N.XFactor = -2.0;
  N.StartTime = 77;
  struct Row { const char *Name; int A; const char *Want; };
  const Row Rows[] = {
    {"above zero", knstAProc, "4"},
    {"zero is empty", knstCProc, ""},
    {"clock 15 is unset", knstCPUFreq, ""},
    {"clock above 15", knstCPUMaxFreq, "2400"},
    {"category name", knstCAT, "Idle"},
    {"end value is empty", knstRCAT, ""},
    {"state always", knstNodeState, "Idle"},
    {"IC at zero", knstIC, "0"},
    {"min memory always", knstMinMem, "0"},
    {"max load always", knstMaxCPULoad, "0.00"},
    {"xfactor not zero", knstXFactor, "-2.00"},
    {"start time", knstSTARTTIME, "77"},
    {"profile empty", knstProfile, ""},
    {"unknown code empty", 31, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Text(&N, ksoNode, R.A));
  }
}

TEST_F(KStatAttrTest, NodeSetterHandlesResourcesCategoriesAndClocks)
{
  // Index 0 is not a usable resource, as the refused knstCGRes call below shows, so the added name
  // has to land above it.
  ASSERT_GT(KUGenericGetIndex(keGRes, "gpu", kAdd), 0);
  int G = KUGenericGetIndex(keGRes, "gpu", kVerify);
  knust_t N;
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstAGRes, "3", G, kdfString, kSet));
  EXPECT_EQ("3", Text(&N, ksoNode, knstAGRes, G));
  EXPECT_EQ(FAILURE, KStatSetAttr(&N, ksoNode, knstCGRes, "3", 0, kdfString, kSet));
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstCAT, "Active", 0, kdfString, kSet));
  EXPECT_EQ(kncActive, N.Cat);
  // An unknown category name is no error: the call succeeds and the field becomes kncNONE.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstRCAT, "nosuch", 0, kdfString, kSet));
  EXPECT_EQ(kncNONE, N.RCat);
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstCPUFreq, "2000", 0, kdfString, kSet));
  // The setter applies the same threshold as the renderer. 10 is not above 15, so it is ignored
  // with success and the earlier 2000 stays.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstCPUFreq, "10", 0, kdfString, kSet));
  EXPECT_EQ(2000, N.CPUFreq);
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstGMetric, "4", 0, kdfString, kSet));
  EXPECT_EQ(nullptr, N.StatXLoad); // sub-index 0 is not a metric
  // Sub-index 0 is valid for XLoad, unlike for GMetric just above.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstXLoad, "1.5", 0, kdfString, kSet));
  EXPECT_EQ("1.50", Text(&N, ksoNode, knstXLoad, 0));
  // Accepted but not applied, so loading a node record cannot change the global interval length.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstIStatDuration, "60", 0, kdfString, kSet));
  EXPECT_EQ(1800, KStat.P.IStatDuration);
  // The start time goes into the node record alone; KStat.InitTime keeps its reset value.
  EXPECT_EQ(SUCCESS, KStatSetAttr(&N, ksoNode, knstSTARTTIME, "123", 0, kdfString, kSet));
  EXPECT_EQ(123UL, N.StartTime);
  EXPECT_EQ(0, KStat.InitTime);
}

TEST_F(KStatAttrTest, ProfileAttributeSets)
{
  struct Row { KStatObjectEnum K; int A; kbool_t Want; };
  // The two scheduler attributes differ: the iteration count belongs to a profile, the duration
  // does not. Under a kind that is neither credential nor node, even kstaTJC is no profile
  // attribute.
  const Row Rows[] = {
    {ksoCred, kstaTJC, TRUE},          {ksoCred, kstaIStatCount, FALSE},
    {ksoCred, kstaTSchedDuration, FALSE}, {ksoCred, kstaTSchedCount, TRUE},
    {ksoCred, kstaStartTime, TRUE},    {ksoNode, knstIStatCount, FALSE},
    {ksoNode, knstIStatDuration, FALSE}, {ksoNode, knstIC, TRUE},
    {ksoNONE, kstaTJC, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.K) + "/" + std::to_string(R.A));
    EXPECT_EQ(R.Want, KStatIsProfileAttr(R.K, R.A));
  }
  kust_t S;
  S.IsProfile = TRUE;
  // The record's flag counts only together with a known kind, and a null record gives FALSE.
  EXPECT_EQ(TRUE, KStatIsProfileStat(&S, ksoCred));
  EXPECT_EQ(FALSE, KStatIsProfileStat(&S, ksoNONE));
  EXPECT_EQ(FALSE, KStatIsProfileStat(nullptr, ksoCred));
}

TEST_F(KStatAttrTest, OtherKindsDoNothing)
{
  kust_t S;
  S.JC = 3;
  // An unsupported kind is not reported as an error. Reading gives empty text and setting leaves
  // JC at 3, both with SUCCESS, so a caller cannot tell from the return code that nothing
  // happened.
  EXPECT_EQ("", Text(&S, ksoNONE, kstaTJC));
  EXPECT_EQ(SUCCESS, KStatSetAttr(&S, ksoNONE, kstaTJC, "9", 0, kdfString, kSet));
  EXPECT_EQ(3, S.JC);
}

} // namespace
