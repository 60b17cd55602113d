/*
 * Checks how a partition's node allocation policy, plugin, network settings and per-resource
 * availability policy are set from configuration text. The fixture resets the global tables before
 * each test and adds ALL and p1. Tests pass text to the setters and read the result from the
 * partition's fields, from the messages in KSched.MB or from a caller's buffer. The tests of
 * refused plugins first store a valid policy, because a refusal must leave the earlier one in
 * place.
 */
#include "KParPolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "KMB.h"
#include "KPar.h"
#include "KParAttr.h"
#include "KSchedTestUtil.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

class KParPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KSched.Time = 1700000000;
    KSched.SharedPtIndex = -1;
    KSched.UID = (int)geteuid();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  }
  void TearDown() override
  {
    KParReset();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
  }

  // The setter takes a writable char pointer, so the text is copied into a string that lives until
  // the call returns. Text must not be null, which is why the null case calls the setter directly.
  int Policy(kpar_t *P, const char *Text)
  {
    std::string V = Text;
    return __KParSetNodeAllocationPolicy(P, V.data());
  }

  kpar_t *P1 = nullptr;
};

} // namespace

TEST_F(KParPolicyTest, NamesAndTheirStoredForms)
{
  // Case does not matter, and one policy can have several names. An unknown name is not an error:
  // the call returns SUCCESS and knalMachinePrio is in force afterwards.
  struct Row { const char *Value; KNodeAllocPolicyEnum Want; };
  const Row Rows[] = {{"NODESPEED", knalFastest},           {"firstavailable", knalFirstAvailable},
                      {"INREPORTEDORDER", knalFirstAvailable}, {"CUSTOMPRIORITY", knalMachinePrio},
                      {"nosuchpolicy", knalMachinePrio},     {"MINIMUMCONFIGUREDRESOURCES", knalMinResource}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    ASSERT_EQ(SUCCESS, Policy(P1, R.Value));
    EXPECT_EQ(R.Want, P1->NAllocPolicy);
  }
  EXPECT_EQ(FAILURE, Policy(nullptr, "CPULOAD"));
  EXPECT_EQ(FAILURE, Policy(P1, ""));
  EXPECT_EQ(FAILURE, __KParSetNodeAllocationPolicy(P1, nullptr));
}

TEST_F(KParPolicyTest, PluginWithoutLibraryKeepsTheOldPolicy)
{
  ASSERT_EQ(SUCCESS, Policy(P1, "CPULOAD"));
  EXPECT_EQ(FAILURE, Policy(P1, "PLUGIN"));
  EXPECT_EQ(knalCPULoad, P1->NAllocPolicy);
  EXPECT_EQ(FAILURE, Policy(P1, "PLUGIN:/nonexistent/libnalloc.so"));
  EXPECT_EQ(knalCPULoad, P1->NAllocPolicy);
  EXPECT_EQ(nullptr, P1->NodeAllocationPlugin);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_NE(nullptr, strstr(KSched.MB->Data, "Error loading node allocation plugin '/nonexistent/libnalloc.so' for partition 'p1'"));
}

TEST_F(KParPolicyTest, PluginsComeOnlyFromSafeDirectories)
{
  kschedtest::TempDir D;
  std::string Lib = D.Path + "/libx.so";
  // The text is no loadable library, yet the check below passes: it does not judge the contents.
  kschedtest::WriteFile(Lib, "not a library");
  ASSERT_EQ(0, chmod(D.Path.c_str(), 0755));
  char Why[KMAX_LINE] = "";
  EXPECT_TRUE(KParPluginIsSafe(Lib.c_str(), Why)) << Why;

  ASSERT_EQ(0, chmod(D.Path.c_str(), 0777));
  EXPECT_FALSE(KParPluginIsSafe(Lib.c_str(), Why));
  EXPECT_NE(nullptr, strstr(Why, "writable by group or others"));
  // Restores the directory so that the file's own mode 0666 is the one reason left for refusal.
  ASSERT_EQ(0, chmod(D.Path.c_str(), 0755));
  ASSERT_EQ(0, chmod(Lib.c_str(), 0666));
  EXPECT_FALSE(KParPluginIsSafe(Lib.c_str(), Why));
  EXPECT_FALSE(KParPluginIsSafe("", Why));
}

TEST_F(KParPolicyTest, ValidationNeverLoadsAPlugin)
{
  kschedtest::TempDir D;
  // Mode 0755 passes the directory check, so the refusal below comes from StrictConfigCheck.
  ASSERT_EQ(0, chmod(D.Path.c_str(), 0755));
  std::string Lib = D.Path + "/libsafe.so";
  kschedtest::WriteFile(Lib, "not a library");
  ASSERT_EQ(SUCCESS, Policy(P1, "FIRSTSET"));
  KSched.StrictConfigCheck = TRUE;
  EXPECT_EQ(FAILURE, Policy(P1, ("PLUGIN:" + Lib).c_str()));
  EXPECT_EQ(knalFirstSet, P1->NAllocPolicy);
  EXPECT_EQ(nullptr, P1->NodeAllocationPlugin);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_NE(nullptr, strstr(KSched.MB->Data, "not loaded while the configuration is validated"));
}

TEST_F(KParPolicyTest, PluginNamesResolveUnderTheHomeLibDirectory)
{
  // The bare name mynalloc becomes lib/libmynalloc.so beneath VarDir, with no doubled slash. A
  // full path comes back unchanged.
  strcpy(KSched.VarDir, "/opt/kuvo/");
  EXPECT_EQ("/opt/kuvo/lib/libmynalloc.so", KParPluginPath("mynalloc"));
  EXPECT_EQ("/opt/x/libfoo.so", KParPluginPath("/opt/x/libfoo.so"));
}

TEST_F(KParPolicyTest, OnlyTheGlobalPartitionGetsANewAllocator)
{
  TopoAwareNodeAlloc *Before = KPar[0].TANodeAlloc;
  // An ordinary partition accepts this policy but keeps a null TANodeAlloc, and the global
  // allocator is not replaced on its behalf.
  ASSERT_EQ(SUCCESS, Policy(P1, "CRAY3DTORUS"));
  EXPECT_EQ(Before, KPar[0].TANodeAlloc);
  EXPECT_EQ(nullptr, P1->TANodeAlloc);
  ASSERT_EQ(SUCCESS, Policy(&KPar[0], "CRAY3DTORUS"));
  EXPECT_NE(nullptr, KPar[0].TANodeAlloc);
  EXPECT_EQ(knalCray3DTorus, KPar[0].NAllocPolicy);
}

TEST_F(KParPolicyTest, NetworkLinesNeedAnExistingPartition)
{
  char Good[] = "NETWORKCFG TORUS=8x8x8\nNETWORKCFG[p1] TORUS=4x4x4\n";
  EXPECT_EQ(SUCCESS, KParLoadNetworkCfg(Good));
  char Bad[] = "NETWORKCFG[ghost] TORUS=4x4x4\n";
  EXPECT_EQ(FAILURE, KParLoadNetworkCfg(Bad));
  EXPECT_EQ(FAILURE, KParLoadNetworkCfg(nullptr)); // no text loaded
  char V[] = "X=1";
  EXPECT_EQ(FAILURE, KParSetNetworkCfg(nullptr, V, false));
}

TEST_F(KParPolicyTest, AvailabilityPolicyPerResource)
{
  char A[] = "DEDICATED:PROC UTILIZED";
  char *List[] = {A, nullptr};
  // One list entry can hold several policies separated by spaces. DEDICATED:PROC fills slot
  // krProc, while UTILIZED, which names no resource, fills slot 0.
  ASSERT_EQ(SUCCESS, KParProcessNAvailPolicy(P1, List, false, nullptr));
  EXPECT_EQ(krapDedicated, P1->NAvailPolicy[krProc]);
  EXPECT_EQ(krapUtilized, P1->NAvailPolicy[0]);

  char B[] = "DEDICATED:FOO";
  char *List2[] = {B, nullptr};
  char EMsg[KMAX_LINE];
  // With the third argument false, an unknown resource still returns SUCCESS: EMsg carries the
  // complaint and DEDICATED lands in slot 0, replacing UTILIZED.
  ASSERT_EQ(SUCCESS, KParProcessNAvailPolicy(P1, List2, false, EMsg));
  EXPECT_STREQ("invalid resource 'FOO' specified with policy 'DEDICATED'", EMsg);
  EXPECT_EQ(krapDedicated, P1->NAvailPolicy[0]);

  char C[] = "SOMETIMES:MEM";
  char *List3[] = {C, nullptr};
  EXPECT_EQ(FAILURE, KParProcessNAvailPolicy(P1, List3, true, EMsg));
  EXPECT_STREQ("invalid policy 'SOMETIMES' specified with resource 'MEM'", EMsg);
  EXPECT_EQ(FAILURE, KParProcessNAvailPolicy(P1, nullptr, false, EMsg));
}
