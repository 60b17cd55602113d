/*
 * Checks how scheduler-wide values and credential limits are turned into text or XML and read
 * back. The system tests write fields of the global records and compare the text produced, or pass
 * text to the setter and look at which global changed. Because those records are shared by the
 * whole process, the fixture resets them before each test, and a test sets only what it needs. The
 * limits test works on local records instead, going from record to XML and into a second record.
 */
#include "KSysForm.h"

#include <gtest/gtest.h>

#include <string>

#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KSysFormTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KStatReset();
    KCPReset();
  }
  // Only the partitions are reset here; the other globals keep a test's values until the next
  // SetUp.
  void TearDown() override { KParReset(); }

  // With kdfString the setter takes the characters themselves behind the void ** type, not a
  // pointer to a pointer. The cast drops const from string literals, so the callee must not write
  // through it.
  static void **V(const char *T) { return reinterpret_cast<void **>(const_cast<char *>(T)); }
};

TEST_F(KSysFormTest, AttributeTexts)
{
  KSched.Iteration = 0;
  KSched.Time = 500;
  // The figures tell the sources apart: idle memory is 50 up - 80 dedicated = -30, not clamped to
  // 0, while idle processors are the 6 in ARes, not 8 - 1 = 7.
  KPar[0].ARes.Mem = 100;
  KPar[0].UpRes.Mem = 50;
  KPar[0].DRes.Mem = 80;
  KPar[0].UpRes.Procs = 8;
  KPar[0].ARes.Procs = 6;
  KPar[0].DRes.Procs = 1;
  struct Row { const char *Name; int A; const char *Want; int RC; };
  const Row Rows[] = {
    {"average active before the first iteration", ksysaATAPH, "0", SUCCESS},
    {"more memory dedicated than up", ksysaIMEM, "-30", SUCCESS},
    {"idle processors", ksysaIPC, "6", SUCCESS},
    {"up processors", ksysaUPP, "8", SUCCESS},
    {"no idle nodes", ksysaINC, "", SUCCESS},
    {"time", ksysatime, "500", SUCCESS},
    {"no hosts", ksysaAPServerHost, "", SUCCESS},
    {"no idle-usage record", ksysaQPS, "", SUCCESS},
    {"not rendered", ksysaAJC, "", FAILURE},
    {"code 0", 0, "", FAILURE},
    {"beyond the table", 27, "", FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The junk shows that the output is cleared even when the call fails.
    std::string Out = "junk";
    EXPECT_EQ(R.RC, KSysAToString(&KSched, R.A, Out));
    EXPECT_EQ(R.Want, Out);
  }
}

TEST_F(KSysFormTest, HostListFillsOnlyTheGivenEntries)
{
  for (int I = 0; I < 16; I++)
    snprintf(KSched.MAPServerHost[I], 64, "old%d", I);
  ASSERT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysaAPServerHost, V("a, b,c"), kdfString));
  EXPECT_STREQ("a", KSched.MAPServerHost[0]);
  EXPECT_STREQ("c", KSched.MAPServerHost[2]);
  // A shorter list leaves the entries after it as they were.
  EXPECT_STREQ("old3", KSched.MAPServerHost[3]);
  ASSERT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysaAPServerTime, V("10,20"), kdfString));
  EXPECT_EQ(20, KSched.MAPServerTime[1]);
  EXPECT_EQ(FAILURE, KSysSetAttr(&KSched, ksysaAPServerTime, V("10,x"), kdfString));
  EXPECT_EQ(10, KSched.MAPServerTime[0]);
}

TEST_F(KSysFormTest, SetterAppliesOnlyWritableAttributes)
{
  EXPECT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysaCPITime, V("123"), kdfString));
  EXPECT_EQ(123, KCP.CPInitTime);
  EXPECT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysastatInitTime, V("55"), kdfString));
  EXPECT_EQ(55, KStat.InitTime);
  // The value lands in the first partition, although KSched is the record passed in.
  EXPECT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysafsInitTime, V("66"), kdfString));
  EXPECT_EQ(66, KPar[0].FSC.FSInitTime);
  EXPECT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysaATQPH, V("9"), kdfString));
  EXPECT_EQ(SUCCESS, KSysSetAttr(&KSched, ksysaversion, V("9"), kdfString));
  EXPECT_EQ(FAILURE, KSysSetAttr(&KSched, ksysaUPP, V("9"), kdfString));
  // The whole text must be a number: 123 stays and does not become 12.
  EXPECT_EQ(FAILURE, KSysSetAttr(&KSched, ksysaCPITime, V("12abc"), kdfString));
  EXPECT_EQ(123, KCP.CPInitTime);
  EXPECT_EQ(FAILURE, KSysSetAttr(nullptr, ksysaCPITime, V("1"), kdfString));
}

TEST_F(KSysFormTest, CheckpointFormLeavesOutEmptyHostLists)
{
  KCP.CPInitTime = 42;
  std::string Out;
  ASSERT_EQ(SUCCESS, KSysToString(&KSched, Out, TRUE));
  EXPECT_EQ(std::string::npos, Out.find("APServerHost"));
  EXPECT_NE(std::string::npos, Out.find("CPITime=\"42\""));
  strcpy(KSched.MAPServerHost[0], "ams1");
  ASSERT_EQ(SUCCESS, KSysToString(&KSched, Out, TRUE));
  // The quote right after the name shows that empty entries add no separators.
  EXPECT_NE(std::string::npos, Out.find("APServerHost=\"ams1\""));
  EXPECT_EQ(0u, Out.find("<sys"));
}

TEST_F(KSysFormTest, LimitsRoundTrip)
{
  kcredl_t L{};
  L.ActivePolicy.Usage[kptMaxJob][0] = 3;
  // Too large for 32 bits, so a narrowing step on either side would show.
  L.ActivePolicy.Usage[kptMaxPS][0] = 5000000000L;
  L.ActivePolicy.HLimit[kptMaxProc][0] = 9;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KLimitToXML(&L, &E, nullptr));
  std::string V;
  EXPECT_EQ(SUCCESS, KXMLGetAttrKString(E, "UJobs", nullptr, V));
  EXPECT_EQ("3", V);
  kcredl_t R{};
  ASSERT_EQ(SUCCESS, KLimitFromXML(&R, E));
  EXPECT_EQ(3, R.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(5000000000L, R.ActivePolicy.Usage[kptMaxPS][0]);
  KXMLDestroyE(&E);
  std::string Out;
  EXPECT_EQ(SUCCESS, KLimitAToString(&L, klaHLAProcs, Out));
  EXPECT_EQ("9", Out);
  EXPECT_EQ(SUCCESS, KLimitAToString(&L, klaHLIJobs, Out)); // no idle record
  EXPECT_EQ("", Out);
  // This is 2^32 + 1, which would become 1 if cut to 32 bits.
  EXPECT_EQ(FAILURE, KLimitSetAttr(&R, klaUJobs, "4294967297")); // refused, not cut
  EXPECT_EQ(3, R.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(FAILURE, KLimitSetAttr(&R, klaUNodes, "1"));
  EXPECT_EQ(FAILURE, KLimitAToString(&L, 22, Out));
}

} // namespace
