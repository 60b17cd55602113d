#include "kuvo-const.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KNodeConst.h"
#include "KUKey.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUPrio.h"
#include "kuvo-global.h"

TEST(KXO, NamesLineUpWithTheEnumeration)
{
  struct Row { KXMLOTypeEnum Type; const char *Lower, *Upper; };
  const Row Rows[] = {
    {kxoNONE, "[NONE]", "[NONE]"}, {kxoAcct, "acct", "ACCT"},    {kxoJob, "job", "JOB"},
    {kxoALL, "ALL", "ALL"},        {kxoxCJob, "cjob", "CJOB"},   {kxoxGMetric, "gmetric", "GMETRIC"},
    {kxoxPendingAction, "paction", "PACTION"}, {kxoxJobGroup, "jgroup", "JGROUP"},
    {kxoxVC, "vc", "VC"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Lower);
    EXPECT_STREQ(R.Lower, KXO[R.Type]);
    EXPECT_STREQ(R.Upper, KXOC[R.Type]);
  }
  EXPECT_EQ(nullptr, KXO[kxoLAST]);
  EXPECT_EQ(nullptr, KXOC[kxoLAST]);
}

TEST(KSchedReset, RestoresAFreshRecord)
{
  KSched.Time = 12345;
  strcpy(KSched.Name, "x");
  KSchedReset();
  EXPECT_EQ(0, KSched.Time);
  EXPECT_STREQ("", KSched.Name);
}

// The reset used to free only some owned members: the argument and path lists (TOOLSDIR's
// directory included), priority factors, buffers and the rest stayed allocated. Counted with
// the allocation tracker, every block made for the record is gone afterwards.
TEST(KSchedReset, ReleasesEveryOwnedMember)
{
  KSchedReset();
  KUMemoryReset();
  setenv("KUVOMEMTEST", "1", 1);
  memtracker_t *T = KUMemoryInitialize();
  ASSERT_NE(nullptr, T);
  int32_t Before = T->TotalMemCount;

  KUStrDup(&KSched.OFOID[kxoJob], "job.9");
  KUStrDup(&KSched.ArgV[0], "kuvo");
  KUStrDup(&KSched.ArgV[1], "-d");
  ASSERT_EQ(SUCCESS, KUInitPathList("/bin:/usr/bin"));
  ASSERT_EQ(SUCCESS, KUAddToPathList("/opt/kuvo/tools")); // as TOOLSDIR does
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&KSched.JPrioF, kjpatState, "Running", 100));
  KSched.TestModeBuffer = static_cast<char *>(KUMalloc(64));
  KSched.AddrList = static_cast<kvaddress_t *>(KUMalloc(64));
  KSched.SchedEnv = static_cast<char *>(KUMalloc(64));
  KUStrDup(&KSched.ConfigBuffer, "SCHEDCFG[kuvo] MODE=NORMAL");
  KUStrDup(&KSched.PvtConfigBuffer, "CLIENTCFG[x] KEY=secret");
  KUStrDup(&KSched.DatBuffer, "data");
  KUStrDup(&KSched.RMIsGone, "rm1,rm2");
  ASSERT_EQ(SUCCESS, KUAddVarLL(&KSched.VarList, "V", "1"));
  EXPECT_GT(T->TotalMemCount, Before + 12);

  KSchedReset();
  EXPECT_EQ(Before, T->TotalMemCount);
  EXPECT_EQ(nullptr, KSched.ArgV[0]);
  EXPECT_EQ(nullptr, KSched.PathList[0]);
  EXPECT_EQ(nullptr, KSched.JPrioF);

  KUMemoryReset();
  unsetenv("KUVOMEMTEST");
}

// Reservation keywords travel in checkpoints, XML and configuration: the names that other
// readers depend on must sit at their enumeration values.
TEST(KRsvKeywords, NamesSitAtTheirValues)
{
  const struct {
    const char **Table;
    int Value;
    const char *Name;
  } Rows[] = {
      {KRsvAttr, kraNONE, "[NONE]"},        {KRsvAttr, kraACL, "ACL"},
      {KRsvAttr, kraStartTime, "starttime"}, {KRsvAttr, kraSID, "SystemID"},
      {KRsvAttr, kraVariables, "Variable"},  {KRsvAttr, kraVMUsagePolicy, "VMUsage"},
      {KRsvFlags, krfStanding, "STANDINGRSV"}, {KRsvFlags, krfPreemptible, "PREEMPTIBLE"},
      {KRsvFlags, krfExcludeAll, "DEDICATEDRESOURCE"}, {KRsvFlags, krfAllowPRsv, "ALLOWPRSV"},
      {KRsvFlags, krfAllowGrid, "ALLOWGRID"}, {KRsvFlags, krfIsClosed, "ISCLOSED"},
      {KRsvFlags, krfCharge, "CHARGE"},      {KRsvFlags, krfPlaceholder, "PLACEHOLDER"},
      {KRsvType, krtUser, "User"},           {KRsvSubType, krsubUserReservation, "UserReservation"},
      {KRsvSubType, krsubMeta, "Meta"},      {KRsvSSubType, krsubMeta, "meta"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    EXPECT_STREQ(Row.Name, Row.Table[Row.Value]);
  }
  EXPECT_EQ(67, kraVMUsagePolicy);
  EXPECT_EQ(nullptr, KRsvAttr[kraLAST]);
  EXPECT_EQ(nullptr, KRsvFlags[krfLAST]);
  // the sub-types share their numbers with the node categories
  EXPECT_STREQ(KNodeCat[kncActive], KRsvSubType[krsubActive]);
  EXPECT_STREQ(KNodeCat[kncLAST - 1], KRsvSubType[kncLAST - 1]);
}

// A fresh record has no set tri-states and counts itself as a reservation object.
TEST(KRsvRecord, FreshRecordDefaultsAndCount)
{
  int Before = KSched.A[kxoRsv];
  auto *R = new krsv_t();
  EXPECT_EQ(Before + 1, KSched.A[kxoRsv]);
  EXPECT_EQ(2, R->HostExpIsSpecified);
  EXPECT_EQ(2, R->Charge);
  EXPECT_EQ('\0', R->Name[0]);
  EXPECT_EQ(nullptr, R->ACL);
  delete R;
  KSched.A[kxoRsv] = Before;
}

// Two client modes once shared one bit: a request asking for one got the other as well, and
// the second had no word a client could send.
TEST(KClientMode, EachModeHasItsOwnBitAndWord)
{
  const struct {
    KCModeEnum Mode;
    const char *Word;
  } Rows[] = {
      {kcmComplete, "COMPLETE"}, {kcmExclusive, "EXCLUSIVE"}, {kcmForce, "FORCE"},
      {kcmFuture, "FUTURE"},     {kcmJobName, "JOBNAME"},     {kcmNonBlock, "NONBLOCK"},
      {kcmOverlap, "OVERLAP"},   {kcmParse, "PARSE"},         {kcmPersistent, "PERSISTENT"},
      {kcmPolicy, "POLICY"},     {kcmRelative, "RELATIVE"},   {kcmSort, "SORT"},
      {kcmTimeFlex, "TIMEFLEX"}, {kcmUseTID, "TID"},          {kcmVerbose, "VERBOSE"},
      {kcmVerbose2, "VERBOSE2"}, {kcmXML, "XML"},             {kcmUser, "USER"},
      {kcmSummary, "SUMMARY"},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Word);
    EXPECT_STREQ(R.Word, KClientMode[R.Mode]);
    for (const auto &O : Rows) {
      if (&O != &R) {
        EXPECT_NE(R.Mode, O.Mode) << O.Word << " shares the bit";
      }
    }
  }
}

// A node counts as active when it is up and runs tasks or is reserved: a node whose only job
// is suspended (no task) is not active whatever busy state its manager reports, and a down
// node is not active even with tasks on record.
TEST(KNodeCountsActive, UpAndRunningTasksOrReserved)
{
  struct Row {
    KNodeStateEnum State;
    int Tasks;
    bool Want;
  };
  const Row Rows[] = {
      {knsBusy, 1, true},      {knsBusy, 0, false},     {knsActive, 2, true},
      {knsActive, 0, false},   {knsDraining, 1, true},  {knsDraining, 0, false},
      {knsIdle, 0, false},     {knsIdle, 1, true},      {knsReserved, 0, true},
      {knsUnknown, 1, true},   {knsDown, 1, false},     {knsDown, 0, false},
      {knsDrained, 1, false},  {knsNONE, 3, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(KNodeState[R.State]) + " with " + std::to_string(R.Tasks));
    EXPECT_EQ(R.Want, KNodeCountsActive(R.State, R.Tasks));
  }
}
