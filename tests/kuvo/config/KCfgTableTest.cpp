/*
 * Pins the shape and content of the KCfg parameter table and the two lookups built on it.
 * KCfgGetIndex turns a name or a parameter index into a row number, and KCfgTranslateBackLevel
 * moves a row number from an old parameter to its current one. Row numbers and parameter indexes
 * are separate counts: rows may share an index and some indexes have no row. The counts and
 * positions are exact, so adding, moving or removing a row means updating the numbers here.
 */
#include "KCfgParam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "KCfg.h"
#include "KCfgShow.h"
#include "kuvo-const.h"

namespace {

// Looks up a row by its full name and gives -1 when there is none. For a name with two rows it
// gives the first, so callers must check the result before using it as a subscript if the name may
// be absent.
int TableRowOf(const char *Name)
{
  int C = -1;
  return KCfgGetIndex(kcoNONE, Name, true, &C) == SUCCESS ? C : -1;
}

} // namespace

TEST(KCfg, TableHasFixedShape)
{
  EXPECT_STREQ("[NONE]", KCfg[0].Name);
  EXPECT_EQ(kcoNONE, KCfg[0].PIndex);
  EXPECT_EQ(kxoNONE, KCfg[0].OType);
  EXPECT_STREQ("ACCOUNTINGINTERFACEURL", KCfg[1].Name);
  EXPECT_STREQ("XFMINWCLIMIT", KCfg[583].Name);
  EXPECT_STREQ("COMPRESSIONKEY", KCfg[584].Name);
  EXPECT_STREQ("PLUGINDIR", KCfg[585].Name);
  EXPECT_EQ(nullptr, KCfg[586].Name);
  // Stops one short of KCFG_ROWS, because the last row has a null name and only marks the end.
  for (int R = 0; R < KCFG_ROWS - 1; R++) {
    SCOPED_TRACE(KCfg[R].Name);
    EXPECT_EQ(nullptr, KCfg[R].OPtr);
    EXPECT_TRUE(KCfg[R].Format == kdfString || KCfg[R].Format == kdfInt ||
                KCfg[R].Format == kdfDouble || KCfg[R].Format == kdfStringArray);
    EXPECT_GE(KCfg[R].PIndex, kcoNONE);
    EXPECT_LT(KCfg[R].PIndex, kcoLAST);
  }
}

TEST(KCfg, RowsPerOwner)
{
  std::map<KXMLOTypeEnum, int> Count;
  for (int R = 1; KCfg[R].Name != nullptr; R++)
    Count[KCfg[R].OType]++;
  // The counts add up to 585, which is rows 1 to 585; row 0, [NONE], is skipped by the loop above.
  const std::map<KXMLOTypeEnum, int> Want = {
    {kxoSched, 368}, {kxoPar, 189}, {kxoxSim, 14}, {kxoSRsv, 2},  {kxoNode, 2},
    {kxoAcct, 1},    {kxoAM, 1},    {kxoClass, 1}, {kxoGroup, 1}, {kxoID, 1},
    {kxoJob, 1},     {kxoQOS, 1},   {kxoRM, 1},    {kxoSys, 1},   {kxoUser, 1},
  };
  EXPECT_EQ(Want, Count);
}

// The owner does not always follow from the name: RMCFG belongs to the scheduler, while the older
// RMSERVER belongs to the resource manager type.
TEST(KCfg, OwnersOfObjectLines)
{
  struct Row { const char *Name; KXMLOTypeEnum OType; };
  const Row Rows[] = {
    {"RSVPROFILE", kxoSRsv}, {"SRCFG", kxoSRsv},     {"IMAGECFG", kxoNode}, {"NODECFG", kxoNode},
    {"ACCOUNTCFG", kxoAcct}, {"AMCFG", kxoAM},       {"CLASSCFG", kxoClass}, {"GROUPCFG", kxoGroup},
    {"IDCFG", kxoID},        {"JOBCFG", kxoJob},     {"QOSCFG", kxoQOS},     {"RMSERVER", kxoRM},
    {"SYSCFG", kxoSys},      {"USERCFG", kxoUser},   {"SIMFLAGS", kxoxSim},  {"PARCFG", kxoPar},
    {"RMCFG", kxoSched},     {"SCHEDCFG", kxoSched},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int C = TableRowOf(R.Name);
    ASSERT_GT(C, 0);
    EXPECT_EQ(R.OType, KCfg[C].OType);
  }
}

TEST(KCfg, FormatsOfSampleRows)
{
  struct Row { const char *Name; KDataFormatEnum Format; };
  // RMPOLLINTERVAL and MAXRSVPERNODE are strings here although their names suggest numbers, so
  // changing a row's format changes how its value is read.
  const Row Rows[] = {
    {"LOGLEVEL", kdfInt},           {"FSDECAY", kdfDouble},        {"ADMINCFG", kdfStringArray},
    {"NODECFG", kdfStringArray},    {"RMPOLLINTERVAL", kdfString}, {"SERVERPORT", kdfInt},
    {"JOBNODEMATCHPOLICY", kdfStringArray}, {"NODECPUOVERCOMMITFACTOR", kdfDouble},
    {"MAXRSVPERNODE", kdfString},   {"SIMTIMERATIO", kdfDouble},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int C = TableRowOf(R.Name);
    ASSERT_GT(C, 0);
    EXPECT_EQ(R.Format, KCfg[C].Format);
  }
}

TEST(KCfg, SharedAndMissingIndexes)
{
  std::map<int, int> RowsPerIndex;
  for (int R = 0; KCfg[R].Name != nullptr; R++)
    RowsPerIndex[KCfg[R].PIndex]++;
  EXPECT_EQ(2, RowsPerIndex[kcoAPIFailureThreshold]);
  EXPECT_EQ(2, RowsPerIndex[kcoDeadlineCap]);
  const KCfgParamEnum NoRow[] = {kcoAdminEventAggregationTime, kcoEnableVMSwap, kcoNAMITransVarName,
                                 kcoNodeIsOptional, kcoParAdmin, kcoRMEPort, kcoVMGResMap,
                                 kcoAttrCap, kcoOLDBankServer, kcoVMCfg};
  for (KCfgParamEnum P : NoRow)
    EXPECT_EQ(0u, RowsPerIndex.count(P)) << P;
  // Every index other than those (and one unused value) has a row.
  EXPECT_EQ(584u, RowsPerIndex.size());
}

TEST(KCfg, BackLevelRowsNameTheirReplacement)
{
  // Which picks the first or second row of a name. FSUSERWEIGHT and FSCLASSWEIGHT each occur
  // twice, and the second row is the back-level one.
  struct Row { const char *Name; int Which; KCfgParamEnum New; };
  const Row Rows[] = {
    {"AFSWEIGHT", 1, kcoFAWeight},       {"ALLOCATIONPOLICY", 1, kcoNodeAllocationPolicy},
    {"BACKFILLTYPE", 1, kcoBFPolicy},    {"DIRECTSPECWEIGHT", 1, kcoCredWeight},
    {"FSUSERWEIGHT", 2, kcoFUWeight},    {"FSCLASSWEIGHT", 2, kcoFCWeight},
    {"RMSERVER", 1, kcoRMCfg},           {"SERVERPORT", 1, kcoSchedCfg},
    {"SYSTEMMAXSECONDPERJOB", 1, kcoSystemMaxJobWallTime},
    {"XFACTORTARGETWEIGHT", 1, kcoTargetXFactorWeight},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Seen = 0, C = -1;
    for (int I = 1; KCfg[I].Name != nullptr; I++) {
      // Seen goes up only when the name matches, as the right side of && is not evaluated
      // otherwise.
      if (strcmp(KCfg[I].Name, R.Name) == 0 && ++Seen == R.Which) {
        C = I;
        break;
      }
    }
    ASSERT_GT(C, 0);
    EXPECT_TRUE(KCfg[C].IsDeprecated);
    EXPECT_EQ(R.New, KCfg[C].NewPIndex);
  }
  int Deprecated = 0;
  for (int I = 1; KCfg[I].Name != nullptr; I++)
    Deprecated += KCfg[I].IsDeprecated;
  EXPECT_EQ(28, Deprecated);
  // RESDEPTH translates at lookup but is not marked back-level.
  EXPECT_FALSE(KCfg[TableRowOf("RESDEPTH")].IsDeprecated);
}

TEST(KCfg, ValueListsOfRows)
{
  int Bool = 0, True = 0;
  for (int I = 1; KCfg[I].Name != nullptr; I++) {
    // Lists are compared by address, so a row must point to the shared list itself; a copy with
    // the same words would not be counted.
    Bool += (KCfg[I].AttrList == KBoolString);
    True += (KCfg[I].AttrList == KTrueString);
  }
  EXPECT_EQ(86, Bool);
  EXPECT_EQ(9, True);
  EXPECT_EQ(KTrueString, KCfg[TableRowOf("USEUSERHASH")].AttrList);
  EXPECT_EQ(KBoolString, KCfg[TableRowOf("WIKIEVENTS")].AttrList);
  EXPECT_EQ(KTimePolicy, KCfg[TableRowOf("SIMTIMEPOLICY")].AttrList);
  EXPECT_EQ(nullptr, KCfg[TableRowOf("LOGLEVEL")].AttrList);
  // The list has eight words, with a yes at 3 and a no at 7, and ends with a null.
  EXPECT_STREQ("yes", KBoolString[3]);
  EXPECT_STREQ("no", KBoolString[7]);
  EXPECT_EQ(nullptr, KBoolString[8]);
}

// The index values are written as plain numbers so that a new enumerator placed before them makes
// the test fail.
TEST(KCfg, PinnedIndexesNameTheirParameters)
{
  KParamReset();
  ASSERT_EQ(SUCCESS, KUBuildPList(KCfg, KParam));
  struct Row { int Index; const char *Name; };
  const Row Rows[] = {
    {187, "JOBMAXNODECOUNT"}, {219, "MAXGMETRIC"},      {221, "MAXGRES"},
    {222, "MAXJOB"},          {223, "MAXNODE"},         {229, "MAXRSVPERNODE"},
    {393, "STATPROCMAX"},     {394, "STATPROCMIN"},     {395, "STATPROCSTEPCOUNT"},
    {396, "STATPROCSTEPSIZE"}, {400, "STATTIMEMAX"},    {401, "STATTIMEMIN"},
    {402, "STATTIMESTEPCOUNT"}, {403, "STATTIMESTEPSIZE"},
  };
  for (const Row &R : Rows)
    EXPECT_STREQ(R.Name, KParam[R.Index]) << R.Index;
  // COMPRESSIONKEY is row 584 but index 593: the eleven indexes without a row push it up and the
  // two shared ones pull it back, 584 + 11 - 2.
  EXPECT_STREQ("COMPRESSIONKEY", KParam[593]);
  EXPECT_STREQ("PLUGINDIR", KParam[594]);
  EXPECT_EQ(nullptr, KParam[595]);
}

// The names are sampled in rising order of index. All must lie between 14 and 459, and each must
// be above the one before it, so moving one out of order fails.
TEST(KCfg, PartitionParametersLieInTheirRange)
{
  const char *Group[] = {"MINADMINSTIME", "BFCHUNKDURATION", "BACKFILLPOLICY", "NODESETLIST",
                         "RSVTIMEDEPTH", "USEMACHINESPEED", "WATTCHARGERATE"};
  int Last = 0;
  for (const char *Name : Group) {
    int C = TableRowOf(Name);
    ASSERT_GT(C, 0) << Name;
    EXPECT_GE(KCfg[C].PIndex, 14) << Name;
    EXPECT_LE(KCfg[C].PIndex, 459) << Name;
    EXPECT_GT(KCfg[C].PIndex, Last) << Name; // in the order the partition processor applies them
    Last = KCfg[C].PIndex;
  }
}

TEST(KCfg, WeightAndCapBlocksFollowComponentOrder)
{
  KParamReset();
  KUBuildPList(KCfg, KParam);
  const char *Comp[] = {"SERVICE", "TARGET", "CRED", "ATTR", "FS", "RES", "USAGE"};
  // C is the component number from 1 to 7, and its weight sits at kcoServWeight + C - 1: CRED, the
  // third, is at offset 2. The caps use the same offsets from kcoServCap. ATTR, the fourth, has a
  // weight but no cap.
  for (int C = 1; C <= 7; C++) {
    std::string W = std::string(Comp[C - 1]) + "WEIGHT";
    EXPECT_STREQ(W.c_str(), KParam[kcoServWeight + C - 1]);
    if (C != 4) {
      std::string Cap = std::string(Comp[C - 1]) + "CAP";
      EXPECT_STREQ(Cap.c_str(), KParam[kcoServCap + C - 1]);
    }
  }
  EXPECT_EQ(nullptr, KParam[kcoAttrCap]);
  // Subcomponents follow the seven components, so number n is at offset 6 + n: the first is at 7,
  // USERWEIGHT, the tenth, at 16. Weights and caps share this layout, so a name inserted into one
  // block must keep step with the other.
  EXPECT_STREQ("QUEUETIMEWEIGHT", KParam[kcoServWeight + 6 + 1]);
  EXPECT_STREQ("USERWEIGHT", KParam[kcoServWeight + 6 + 10]);
  EXPECT_STREQ("FSCLASSWEIGHT", KParam[kcoServWeight + 6 + 19]);
  EXPECT_STREQ("USAGEEXECUTIONTIMEWEIGHT", KParam[kcoServWeight + 6 + 44]);
  EXPECT_STREQ("USAGEEXECUTIONTIMECAP", KParam[kcoServCap + 6 + 44]);
  // Every name from kcoServWeight to kcoOLDDirectSpecWeight is a weight or a cap.
  for (int I = kcoServWeight; I <= kcoOLDDirectSpecWeight; I++) {
    // An index without a row, such as kcoAttrCap, has no name to check.
    if (KParam[I] == nullptr)
      continue;
    std::string N = KParam[I];
    EXPECT_TRUE(N.ends_with("WEIGHT") || N.ends_with("CAP")) << N;
  }
  EXPECT_STREQ("DIRECTSPECWEIGHT", KParam[kcoOLDDirectSpecWeight]);
}

TEST(KCfgGetIndex, FindsRowsByNameAndIndex)
{
  int C = -1;
  // Letter case does not matter, but the name must match to its end: one extra S is refused.
  ASSERT_EQ(SUCCESS, KCfgGetIndex(kcoNONE, "backfilltype", false, &C));
  EXPECT_STREQ("BACKFILLTYPE", KCfg[C].Name);
  EXPECT_EQ(FAILURE, KCfgGetIndex(kcoNONE, "BACKFILLTYPES", false, &C));
  // In the loose mode the name may be followed by a bracketed object, so NODECFG[node01] finds
  // NODECFG. The exact mode refuses the same text.
  ASSERT_EQ(SUCCESS, KCfgGetIndex(kcoNONE, "NODECFG[node01]", false, &C));
  EXPECT_STREQ("NODECFG", KCfg[C].Name);
  EXPECT_EQ(FAILURE, KCfgGetIndex(kcoNONE, "NODECFGX", false, &C));
  EXPECT_EQ(FAILURE, KCfgGetIndex(kcoNONE, "NODECFG[node01]", true, &C));
  ASSERT_EQ(SUCCESS, KCfgGetIndex(kcoAPIFailureThreshold, nullptr, false, &C));
  // A search by index stops at the first row, whereas KUBuildPList keeps the last one of a shared
  // index.
  EXPECT_STREQ("APIFAILURETHRESHOLD", KCfg[C].Name);
  EXPECT_EQ(FAILURE, KCfgGetIndex(kcoEnableVMSwap, nullptr, false, &C));
  EXPECT_EQ(FAILURE, KCfgGetIndex(kcoNONE, "LOGLEVEL", true, nullptr));
}

// The row number is changed in place. A row with nothing to translate, such as LOGLEVEL, keeps its
// number and still returns SUCCESS, so callers can translate whatever they looked up.
TEST(KCfgTranslateBackLevel, MapsOldRowsToCurrentOnes)
{
  struct Row { const char *Old; const char *Current; };
  const Row Rows[] = {
    {"UFSWEIGHT", "FSUSERWEIGHT"}, {"GFSWEIGHT", "FSGROUPWEIGHT"},
    {"AFSWEIGHT", "FSACCOUNTWEIGHT"}, {"BACKFILLTYPE", "BACKFILLPOLICY"},
    {"SERVICETARGETWEIGHT", "SERVICEWEIGHT"}, {"DIRECTSPECWEIGHT", "CREDWEIGHT"},
    {"RESDEPTH", "MAXRSVPERNODE"}, {"QUEUETIMETARGETWEIGHT", "QUEUETIMETARGETWEIGHT"},
    {"LOGLEVEL", "LOGLEVEL"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Old);
    int C = TableRowOf(R.Old);
    ASSERT_EQ(SUCCESS, KCfgTranslateBackLevel(&C));
    EXPECT_STREQ(R.Current, KCfg[C].Name);
  }
  // The second FSQOSWEIGHT row becomes the first.
  int Second = TableRowOf("FSQOSWEIGHT") + 1;
  ASSERT_STREQ("FSQOSWEIGHT", KCfg[Second].Name);
  KCfgTranslateBackLevel(&Second);
  EXPECT_EQ(TableRowOf("FSQOSWEIGHT"), Second);
  EXPECT_EQ(FAILURE, KCfgTranslateBackLevel(nullptr));
}
