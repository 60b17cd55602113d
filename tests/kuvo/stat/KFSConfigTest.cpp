// Fairshare records and configuration: parameter lines to fields, targets and caps, the
// text and XML forms of records and of the configuration.
#include "KFSConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgShow.h"
#include "KFSDir.h"
#include "KFSTarget.h"
#include "KLog.h"
#include "KMB.h"
#include "KPar.h"
#include "KQOS.h"
#include "KSchedRegister.h"
#include "KStatRegister.h"
#include "KUPrio.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Feeds fairshare parameters through the real parameter table and checks the fields they end up
// in. SetUp resets the global tables, builds the parameter list, registers the statistics and
// scheduler parts and then adds two partitions, of which the first is the global record KPar[0].
// Tests go in either through Line, which looks a parameter up by name, or directly through
// KFSProcessOConfig when they need the message or the evaluate flag. The record tests further down
// work on local kfs_t values, but their text still depends on the global depth.
class KFSConfigTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The resets come first because the registrations and the KSched values set below would
    // otherwise be lost again.
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KCfgLineReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KStatRegister();
    KSchedRegister();
    KSched.Time = 1700000000;
    KSched.Iteration = -1;
    KSched.SharedPtIndex = -1;
    // "ALL" has to be added first: the tests use KPar[0] as the global partition.
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  }
  void TearDown() override
  {
    // The priority list and the message buffer hang off KSched, so they are freed while KSched
    // still points to them.
    KJPrioFFree(&KSched.JPrioF);
    KParReset();
    KCfgLineReset();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
  }

  // Applies "NAME[index] value" as the configuration pass does.
  int Line(const char *Name, const char *Index, const char *Value, bool Eval = false,
           char *Msg = nullptr)
  {
    int CIndex = 0;
    // EXPECT is used because ASSERT needs a void function and this one returns the result of the
    // line.
    EXPECT_EQ(SUCCESS, KCfgGetIndex(kcoNONE, Name, true, &CIndex)) << Name;
    // The processing takes writable char pointers, so the literals are copied into strings that
    // live until the call returns.
    std::string I = Index, V = Value;
    return KCfgProcessLine(CIndex, I.data(), nullptr, V.data(), Eval, Msg);
  }

  kpar_t *P1 = nullptr;
};

TEST_F(KFSConfigTest, FairshareParameterLinesSetTheirFields)
{
  // G refers to the live global record, so the checks see what the latest line did. The rows share
  // this record without a reset between them.
  const kfsc_t &G = KPar[0].FSC;
  struct Row {
    const char *Name, *Value;
    std::function<bool()> Check;
  };
  // Edge cases stand beside plain ones: a depth of 40 is cut to 32 while 0 is accepted, "10:00" is
  // 10 * 60 = 600 seconds, and weights are held within 1000000000 either way, so -2000000000
  // becomes -1000000000. "25%" is not a weight of 25: the weight becomes 10 and the 25 goes to
  // PCP.
  const Row Rows[] = {
      {"FSDECAY", "0.75", [&] { return G.FSDecay == 0.75; }},
      {"FSDEPTH", "12", [&] { return G.FSDepth == 12; }},
      {"FSDEPTH", "40", [&] { return G.FSDepth == 32; }},
      {"FSDEPTH", "0", [&] { return G.FSDepth == 0; }},
      {"FSINTERVAL", "1:00:00", [&] { return G.FSInterval == 3600; }},
      {"FSINTERVAL", "86400", [&] { return G.FSInterval == 86400; }},
      {"FSTARGETISABSOLUTE", "true", [&] { return G.TargetIsAbsolute == TRUE; }},
      {"FSENABLECAPPRIORITY", "yes", [&] { return G.EnableCapPriority; }},
      {"FSTREESHARENORMALIZE", "on", [&] { return G.FSTreeShareNormalize; }},
      {"FSTREECAPTIERS", "1", [&] { return G.FSTreeCapTiers; }},
      {"FSTREEISPROPORTIONAL", "TRUE", [&] { return G.FSTreeIsProportional; }},
      {"FSTREEACCTSHALLOWSEARCH", "true", [&] { return G.FSTreeAcctShallowSearch == TRUE; }},
      {"FSTREETIERMULTIPLIER", "-2.5", [&] { return G.FSTreeTierMultiplier == -2.5; }},
      {"XFMINWCLIMIT", "10:00", [&] { return G.XFMinWCLimit == 600; }},
      {"SERVICEWEIGHT", "3", [&] { return G.PCW[kpcServ] == 3; }},
      {"USAGEWEIGHT", "7", [&] { return G.PCW[kpcUsage] == 7; }},
      {"FSWEIGHT", "25%", [&] { return G.PCW[kpcFS] == 10 && G.PCP[kpcFS] == 25; }},
      {"FSWEIGHT", "-2000000000", [&] { return G.PCW[kpcFS] == -1000000000; }},
      {"CREDCAP", "500", [&] { return G.PCC[kpcCred] == 500; }},
      {"USAGECAP", "-4", [&] { return G.PCC[kpcUsage] == -4; }},
      {"QUEUETIMEWEIGHT", "9", [&] { return G.PSW[kpsSQT] == 9; }},
      {"FSUSERWEIGHT", "50", [&] { return G.PSW[kpsFU] == 50; }},
      {"USAGEEXECUTIONTIMEWEIGHT", "4", [&] { return G.PSW[kpsUExeTime] == 4; }},
      {"XFACTORCAP", "100", [&] {
         // Setting a cap also marks the subcomponent as active, not only setting its weight.
         return G.PSC[kpsSXF] == 100 && bmisset(&G.PSCIsActive, kpsSXF) == TRUE;
       }},
      {"WALLTIMEWEIGHT", "-1500000000", [&] { return G.PSW[kpsRWallTime] == -1000000000; }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Name) + " " + R.Value);
    // An empty index addresses the global partition.
    EXPECT_EQ(SUCCESS, Line(R.Name, "", R.Value));
    EXPECT_TRUE(R.Check());
  }
}

TEST_F(KFSConfigTest, PartitionWeightSetsThatPartitionAndMarksGlobalActivity)
{
  ASSERT_EQ(SUCCESS, Line("QOSWEIGHT", "p1", "40"));
  EXPECT_EQ(40, P1->FSC.PSW[kpsCQ]);
  // The global weight keeps its default of 1; only p1 got the 40.
  EXPECT_EQ(1, KPar[0].FSC.PSW[kpsCQ]);
  // The activity bit is set in the global record even though the weight went to p1, so whoever
  // asks whether a subcomponent is in use has to look at KPar[0].
  EXPECT_EQ(TRUE, bmisset(&KPar[0].FSC.PSCIsActive, kpsCQ));
  EXPECT_EQ(FALSE, bmisset(&P1->FSC.PSCIsActive, kpsCQ));
}

TEST_F(KFSConfigTest, FSPolicyWords)
{
  struct Row {
    const char *Value;
    KFSPolicyEnum Before, Want;
    kbool_t Absolute;
    const char *Msg;
  };
  // A trailing % makes targets absolute, and the second row shows that a word without it clears
  // the flag again. Case does not matter, and "DEDICATEDPSX" is taken as DEDICATEDPS because extra
  // characters after a known word are ignored. An unknown word keeps the policy from before.
  const Row Rows[] = {
      {"DEDICATEDPES%", kfspNONE, kfspDPES, TRUE, ""},
      {"dedicatedps", kfspNONE, kfspDPS, FALSE, ""},
      {"UTILIZEDPS", kfspDPS, kfspUPS, FALSE, ""},
      {"TRUE", kfspNONE, kfspDPS, FALSE, "deprecated 'boolean' use of parameter 'FSPOLICY'"},
      {"[NONE]", kfspDPES, kfspNONE, FALSE, ""},
      {"DEDICATEDPSX", kfspNONE, kfspDPS, FALSE, ""},
      {"NOSUCH", kfspUPS, kfspUPS, FALSE, "invalid value specified for parameter 'FSPOLICY'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    // The starting state is set for each row because all rows write to the same record. For NOSUCH
    // the old value must survive, so it differs from kfspNONE.
    KPar[0].FSC.FSPolicy = R.Before;
    KPar[0].FSC.FSPolicySpecified = false;
    char Msg[KMAX_LINE] = "";
    std::string V = R.Value;
    // Even the unknown word returns SUCCESS; the message is the only sign of trouble.
    EXPECT_EQ(SUCCESS, KFSProcessOConfig(&KPar[0].FSC, kcoFSPolicy, 0, 0, V.data(), nullptr,
                                         false, Msg));
    EXPECT_EQ(R.Want, KPar[0].FSC.FSPolicy);
    EXPECT_EQ(R.Absolute, KPar[0].FSC.TargetIsAbsolute);
    // The flag records that the parameter was given, whether or not its value was understood.
    EXPECT_TRUE(KPar[0].FSC.FSPolicySpecified);
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST_F(KFSConfigTest, EvaluateOnlyChecksFSPolicyAndChangesNothingElse)
{
  char Msg[KMAX_LINE] = "";
  std::string V = "DEDICATEDPES";
  EXPECT_EQ(SUCCESS, KFSProcessOConfig(&KPar[0].FSC, kcoFSPolicy, 0, 0, V.data(), nullptr, true, Msg));
  // DEDICATEDPES is a valid word, so only the evaluate flag can be what kept the policy at
  // kfspNONE.
  EXPECT_EQ(kfspNONE, KPar[0].FSC.FSPolicy);
  std::string D = "5";
  EXPECT_EQ(SUCCESS, KFSProcessOConfig(&KPar[0].FSC, kcoFSDepth, 5, 5, D.data(), nullptr, true, Msg));
  // The depth keeps its default of 8 although 5 would be a legal value.
  EXPECT_EQ(8, KPar[0].FSC.FSDepth);
}

TEST_F(KFSConfigTest, OutOfRangeValuesAreRefusedAndKeepTheOldValue)
{
  char Msg[KMAX_LINE] = "";
  // The number has more digits than a 64-bit integer can hold. It is refused, unlike -2000000000
  // in the parameter table, which can be read and is merely limited.
  std::string V = "99999999999999999999999";
  EXPECT_EQ(FAILURE, KFSProcessOConfig(&KPar[0].FSC, kcoServWeight, 0, 0, V.data(), nullptr,
                                       false, Msg));
  EXPECT_EQ(1, KPar[0].FSC.PCW[kpcServ]);
  // The message has to name the parameter, so that the user can find the line.
  EXPECT_NE(nullptr, strstr(Msg, "SERVICEWEIGHT"));
  std::string N = "-3";
  // A negative depth is an error, while one above the maximum is only cut down.
  EXPECT_EQ(FAILURE, KFSProcessOConfig(&KPar[0].FSC, kcoFSDepth, -3, -3, N.data(), nullptr,
                                       false, Msg));
  EXPECT_EQ(8, KPar[0].FSC.FSDepth);
}

TEST_F(KFSConfigTest, JobPrioFAddsStateAttrAndGResEntries)
{
  std::string V = "STATE[Running]=100 ATTR[batch]=-5 GRES[gpu]=30";
  // The array ends with a null pointer and holds all three entries in one string, so the
  // processing itself must split at the blanks.
  char *SArray[] = {V.data(), nullptr};
  ASSERT_EQ(SUCCESS, KFSProcessOConfig(&KPar[0].FSC, kcoJobPrioF, 0, 0, V.data(), SArray,
                                       false, nullptr));
  int Count = 0;
  long Sum = 0;
  for (const kjpriof_t *P = KSched.JPrioF; P != nullptr; P = P->Next) {
    Count++;
    Sum += P->Priority;
  }
  EXPECT_EQ(3, Count);
  // 100 - 5 + 30 = 125. Count and sum together check the entries without relying on their order in
  // the list.
  EXPECT_EQ(125, Sum);
}

TEST_F(KFSConfigTest, TargetsAndCapsFromText)
{
  struct Row {
    const char *Text;
    bool IsTarget;
    int RC;
    double Target;
    KFSTargetEnum TMode;
    double Cap;
    KFSTargetEnum CMode;
  };
  // The suffix selects the mode: + is a floor, - a ceiling and none a plain target. For caps a
  // bare number is relative and ^ makes it absolute. A percent sign is refused for a target and
  // leaves the record untouched.
  const Row Rows[] = {
      {"25+", true, SUCCESS, 25, kfstFloor, 0, kfstNONE},
      {"30-", true, SUCCESS, 30, kfstCeiling, 0, kfstNONE},
      {"40", true, SUCCESS, 40, kfstTarget, 0, kfstNONE},
      {"20%", true, FAILURE, 0, kfstNONE, 0, kfstNONE},
      {"20", false, SUCCESS, 0, kfstNONE, 20, kfstCapRel},
      {"5000^", false, SUCCESS, 0, kfstNONE, 5000, kfstCapAbs},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    // A fresh record for each row shows that setting a target leaves the cap at 0 with kfstNONE,
    // and the other way round.
    kfs_t F{};
    EXPECT_EQ(R.RC, KFSSetAttr(&F, R.IsTarget ? kfsaTarget : kfsaCap, R.Text));
    EXPECT_EQ(R.Target, F.FSTarget);
    EXPECT_EQ(R.TMode, F.FSTargetMode);
    EXPECT_EQ(R.Cap, F.FSCap);
    EXPECT_EQ(R.CMode, F.FSCapMode);
  }
  kfs_t F{};
  // Usage is not settable through this function, although KFSAToString can print it.
  EXPECT_EQ(FAILURE, KFSSetAttr(&F, kfsaUsageList, "1,2"));
}

TEST_F(KFSConfigTest, RecordXMLRoundTripsTargetAndCap)
{
  kfs_t F{};
  ASSERT_EQ(SUCCESS, KFSSetAttr(&F, kfsaTarget, "25+"));
  ASSERT_EQ(SUCCESS, KFSSetAttr(&F, kfsaCap, "5000^"));
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KFSDirToXML(&F, &E, nullptr));
  std::string S;
  ASSERT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, TRUE, FALSE));
  // Both values carry their mode as a suffix, without which the floor would come back as a plain
  // target. The usage is all zero and therefore gives no usageList.
  EXPECT_EQ("<fs cap=\"5000.00^\" target=\"25.00+\"/>", S);

  kfs_t G{};
  ASSERT_EQ(SUCCESS, KFSDirFromXML(&G, E));
  EXPECT_EQ(25, G.FSTarget);
  EXPECT_EQ(kfstFloor, G.FSTargetMode);
  EXPECT_EQ(5000, G.FSCap);
  EXPECT_EQ(kfstCapAbs, G.FSCapMode);
  // The caller owns the element and destroys it before E is used for the next one.
  KXMLDestroyE(&E);

  kfs_t Empty{};
  ASSERT_EQ(SUCCESS, KFSToXML(&Empty, &E, nullptr));
  // A record without settings still gives an element, just one with no attributes.
  EXPECT_EQ(0, E->ACount);
  KXMLDestroyE(&E);
}

TEST_F(KFSConfigTest, UsageListFollowsTheGlobalDepth)
{
  kfs_t F{};
  F.FSUsage[0] = 1.5;
  F.FSUsage[1] = 2;
  F.FSUsage[3] = 100.126;
  // F belongs to no partition; the number of printed entries comes from the global record.
  KPar[0].FSC.FSDepth = 4;
  char Buf[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KFSAToString(&F, kfsaUsageList, Buf));
  // Four entries are printed, including the zero in the gap at index 2, so that the position tells
  // the interval. Values are rounded to two decimals: 100.126 becomes 100.13.
  EXPECT_STREQ("1.50,2.00,0.00,100.13", Buf);
}

TEST_F(KFSConfigTest, ConfigurationElementCarriesOnlyMeaningfulValues)
{
  kfsc_t &FC = KPar[0].FSC;
  kfs_t &F = KPar[0].F;
  FC.FSDepth = 2;
  F.FSUsage[0] = 10;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KFSCToXML(&FC, &F, &E, nullptr));
  std::string S;
  KXMLToKString(E, S, nullptr, TRUE, FALSE);
  // Depth and interval appear even at their defaults, as 43200 does here, while decay, policy and
  // target are left out until they are set.
  EXPECT_EQ("<fsc depth=\"2\" interval=\"43200\" usageList=\"10.00,0.00\"/>", S);
  KXMLDestroyE(&E);

  FC.FSDecay = 0.5;
  FC.FSPolicy = kfspDPES;
  F.FSTarget = 30;
  ASSERT_EQ(SUCCESS, KFSCToXML(&FC, &F, &E, nullptr));
  S.clear();
  KXMLToKString(E, S, nullptr, TRUE, FALSE);
  // The usage list and defTarget come from the fairshare record F and the rest from the
  // configuration FC, which is why KFSCToXML takes both.
  EXPECT_EQ("<fsc decay=\"0.50\" defTarget=\"30.00\" depth=\"2\" interval=\"43200\" "
            "policy=\"DEDICATEDPES\" usageList=\"10.00,0.00\"/>",
            S);
  KXMLDestroyE(&E);
  char Buf[KMAX_LINE];
  EXPECT_EQ(FAILURE, KFSCAToString(&FC, &F, kfscaIsAbsolute, Buf));
}

TEST_F(KFSConfigTest, ResetClearsUsageButKeepsTargets)
{
  kfs_t F{};
  F.FSTarget = 10;
  F.FSCap = 5;
  F.FSFactor = 7;
  F.FSTreeFactor = 3;
  // The whole array is filled, not only the configured depth, so that a slot the reset missed
  // would show.
  for (double &U : F.FSUsage)
    U = 4;
  KFSResetFairshare(&F);
  EXPECT_EQ(0, F.FSFactor);
  for (double U : F.FSUsage)
    EXPECT_EQ(0, U);
  EXPECT_EQ(10, F.FSTarget);
  EXPECT_EQ(5, F.FSCap);
  // The tree factor also survives the reset, although FSFactor does not.
  EXPECT_EQ(3, F.FSTreeFactor);
}

} // namespace
