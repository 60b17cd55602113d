// Fairshare usage windows: decayed usage, window files written, rotated and reloaded after a
// restart, the rollover and the credential cap check.
#include "KFSWindow.h"

#include <gtest/gtest.h>

#include <string>

#include "KCred.h"
#include "KPar.h"
#include "KFSConfig.h"
#include "KFSDir.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// These tests follow usage through its life: it collects in slot 0 of each credential and of the
// partition, is written to a file named after the window's start, and moves one slot up at each
// rollover. The decayed factor is then computed from the past slots. After a restart the files are
// loaded back into the slots that match their age. The fixture provides one global partition with
// hourly windows, a depth of 4 and a decay of 0.5, plus two users. Several tests write window
// files by hand to control what the loader sees.
class KFSWindowTest : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    KStatRegister();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    KPar[0].FSC.FSPolicy = kfspDPS;
    KPar[0].FSC.FSInterval = 3600;
    KPar[0].FSC.FSDepth = 4;
    KPar[0].FSC.FSDecay = 0.5;
    ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  }

  kgcred_t *Amy = nullptr, *Bob = nullptr;
};

TEST_F(KFSWindowTest, DecayedUsageSumsThePastWindowsOnly)
{
  // The settings are copied, so changing the depth here leaves the partition alone.
  kfsc_t FC = KPar[0].FSC;
  FC.FSDepth = 8;
  double U[KMAX_FSDEPTH] = {1000, 100, 100, 100};
  // Slot 0 with its 1000 is left out, and each older window counts half as much as the one after
  // it: 100 * 0.5 + 100 * 0.25 + 100 * 0.125 = 87.5.
  EXPECT_DOUBLE_EQ(87.5, KFSCalcFactor(&FC, U));
  FC.FSDepth = 0;
  EXPECT_EQ(0, KFSCalcFactor(&FC, U));
  FC.FSDepth = 3; // windows 1 and 2 only
  EXPECT_DOUBLE_EQ(75, KFSCalcFactor(&FC, U));
  EXPECT_EQ(0, KFSCalcFactor(nullptr, U));
}

TEST_F(KFSWindowTest, WindowFileHoldsEveryCredentialWithCurrentUsage)
{
  Amy->F.FSUsage[0] = 12.5;
  Bob->F.FSUsage[1] = 7; // nothing in the current window: no line
  KPar[0].F.FSUsage[0] = 12.5;
  const long Start = KFSWindowStart(KSched.Time, 3600);
  ASSERT_EQ(SUCCESS, KFSUpdateData(&KPar[0].FSC, Start, true, false, false));
  EXPECT_EQ(Path("FS." + std::to_string(Start)), KFSWindowFileName(Start));
  // Usage is printed with three decimals, and the partition's total gets a line of its own with
  // sched as both type and name.
  EXPECT_EQ("# FS Data File (Duration:   3600 seconds)  Starting: Tue Mar  5 10:00:00\n"
            "\n"
            "user                   amy       12.500\n"
            "sched                sched       12.500\n",
            Read(KFSWindowFileName(Start)));
  EXPECT_EQ(12.5, Amy->F.FSUsage[0]); // a plain write moves nothing
  // The factor stays 0 because only a rotation recomputes it.
  EXPECT_EQ(0, Amy->F.FSFactor);
}

TEST_F(KFSWindowTest, RotateShiftsAndDecaysEvenWhenTheFileCannotBeWritten)
{
  Amy->F.FSUsage[0] = 100;
  Amy->F.FSUsage[31] = 9; // falls off the end
  // The directory does not exist, so opening the window file fails.
  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/missing/", Dir.c_str());
  // The failure concerns the file only. Shifting must still happen, or the usage of the next
  // window would be added on top of the old one.
  EXPECT_EQ(FAILURE, KFSUpdateData(&KPar[0].FSC, 3600, false, false, true));
  EXPECT_EQ(0, Amy->F.FSUsage[0]);
  EXPECT_EQ(100, Amy->F.FSUsage[1]);
  EXPECT_EQ(0, Amy->F.FSUsage[31]);
  EXPECT_DOUBLE_EQ(50, Amy->F.FSFactor);
}

TEST_F(KFSWindowTest, RestartReloadsTheWindowsToTheSameDecayedUsage)
{
  // Four hours of usage, one rollover per hour, then a checkpoint-time write of the current one.
  const long Hour0 = KFSWindowStart(KSched.Time, 3600);
  // Ten seconds past the hour, which shows that the window start is rounded down to the full
  // interval.
  KSched.Time = Hour0 - 4 * 3600 + 10;
  ASSERT_EQ(SUCCESS, KFSHousekeeping(false)); // first test of the run: only sets the window
  EXPECT_EQ(Hour0 - 4 * 3600, KSched.CurrentFSInterval);
  const double Amounts[] = {40, 80, 20, 60};
  for (int H = 0; H < 4; H++) {
    Amy->F.FSUsage[0] += Amounts[H];
    Bob->F.FSUsage[0] += Amounts[H] / 2;
    KPar[0].F.FSUsage[0] += Amounts[H] * 1.5;
    // One interval per step makes each housekeeping call see exactly one rollover. After four of
    // them Amy's slots 1 to 4 hold 60, 20, 80 and 40.
    KSched.Time += 3600;
    ASSERT_EQ(SUCCESS, KFSHousekeeping(false));
  }
  Amy->F.FSUsage[0] = 5;
  KPar[0].F.FSUsage[0] = 5;
  // The clock has not left the window, so this call writes the 5 to the current file without
  // shifting anything.
  ASSERT_EQ(SUCCESS, KFSHousekeeping(true));
  EXPECT_EQ(Hour0, KSched.CurrentFSInterval);
  const double AmyFactor = Amy->F.FSFactor, BobFactor = Bob->F.FSFactor;
  const double Total = KPar[0].F.FSFactor;
  // Depth 4 covers windows 1 to 3, which gives 30 + 5 + 10 = 45. The 40 in slot 4 is stored but
  // not counted.
  EXPECT_DOUBLE_EQ(60 * 0.5 + 20 * 0.25 + 80 * 0.125, AmyFactor);

  // A new run: empty tables, the files read back.
  KCredTableReset();
  // The partition's totals are not in the credential tables and have to be emptied separately.
  KPar[0].F = kfs_t{};
  KSched.CurrentFSInterval = 0;
  ASSERT_EQ(SUCCESS, KFSInitialize(&KPar[0].FSC));
  kgcred_t *A = nullptr, *B = nullptr;
  // The users exist again only because the loader creates credentials it finds in the files; they
  // are looked up by name since the tables were reset.
  ASSERT_EQ(SUCCESS, KUserFind("amy", &A));
  ASSERT_EQ(SUCCESS, KUserFind("bob", &B));
  EXPECT_DOUBLE_EQ(AmyFactor, A->F.FSFactor);
  EXPECT_DOUBLE_EQ(BobFactor, B->F.FSFactor);
  EXPECT_DOUBLE_EQ(Total, KPar[0].F.FSFactor);
  EXPECT_EQ(5, A->F.FSUsage[0]);
  EXPECT_EQ(0, B->F.FSUsage[0]); // no usage in the current window: no line, slot stays 0
  EXPECT_EQ(60, A->F.FSUsage[1]);
  EXPECT_EQ(40, A->F.FSUsage[4]); // the oldest window read lands in slot FSDepth
}

TEST_F(KFSWindowTest, NamesWithBlanksAndMarksRoundTripThroughTheWindowFile)
{
  // Without this flag the names with blanks in the rows below are not allowed.
  bmset(&KSched.Flags, kschedfAllowCredentialsWithSpaces);
  struct Row {
    const char *Name;
    KXMLOTypeEnum Type;
    const char *CredName;
    double Usage;
  };
  // Fields in the file are split at blanks and # starts a comment, so such names must be encoded
  // when written. The percent sign needs encoding as well, or "a%20b" would come back as "a b".
  const Row Rows[] = {
      {"blank in a user name", kxoUser, "ann lee", 11.5},
      {"comment mark", kxoUser, "x#y", 7},
      {"percent sign", kxoUser, "50%off", 3},
      {"percent that looks encoded", kxoUser, "a%20b", 2},
      {"blank in an account", kxoAcct, "proj one", 9.25},
      {"plain name", kxoUser, "amy", 4},
  };
  for (const Row &R : Rows) {
    kgcred_t *C = nullptr;
    ASSERT_EQ(SUCCESS, (R.Type == kxoUser) ? KUserAdd(R.CredName, &C) : KAcctAdd(R.CredName, &C))
        << R.Name;
    // The stored name is checked first, so a mismatch after the reload can only come from the
    // file.
    ASSERT_STREQ(R.CredName, C->Name) << R.Name;
    C->F.FSUsage[0] = R.Usage;
  }
  const long Start = KFSWindowStart(KSched.Time, 3600);
  ASSERT_EQ(SUCCESS, KFSUpdateData(&KPar[0].FSC, Start, true, false, false));

  // A new run: empty tables, the window read back into slot 1.
  KCredTableReset();
  ASSERT_EQ(SUCCESS, KFSLoadDataFile(KFSWindowFileName(Start).c_str(), 1, false, -1));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kgcred_t *C = nullptr;
    ASSERT_EQ(SUCCESS, (R.Type == kxoUser) ? KUserFind(R.CredName, &C) : KAcctFind(R.CredName, &C))
        << Read(KFSWindowFileName(Start));
    EXPECT_DOUBLE_EQ(R.Usage, C->F.FSUsage[1]);
  }
  kgcred_t *Wrong = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("ann", &Wrong)) << "a name was cut at its blank";
  EXPECT_EQ(FAILURE, KUserFind("x", &Wrong)) << "a name was cut at its comment mark";
  EXPECT_EQ(FAILURE, KUserFind("a b", &Wrong)) << "a literal percent was decoded";
  bmunset(&KSched.Flags, kschedfAllowCredentialsWithSpaces);
}

TEST_F(KFSWindowTest, FullDepthSkipsTheWindowWithoutASlot)
{
  // The slots run from 0 to 31, so at depth 32 the oldest window in range has nowhere to go.
  KPar[0].FSC.FSDepth = 32;
  const long Now = KFSWindowStart(KSched.Time, 3600);
  for (int Back : {32, 31, 0}) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. The values are 33, 32 and 1, so slot 31 would show 33 if the oldest window were
    // squeezed into it.
    std::ofstream(KFSWindowFileName(Now - Back * 3600L))
        << "user amy " << (Back + 1) << "\n";
  }
  ASSERT_EQ(SUCCESS, KFSInitialize(&KPar[0].FSC));
  EXPECT_EQ(32, Amy->F.FSUsage[31]);
  EXPECT_EQ(1, Amy->F.FSUsage[0]);
  EXPECT_EQ(FAILURE, KFSLoadDataFile(KFSWindowFileName(Now).c_str(), 32, false, -1));
}

TEST_F(KFSWindowTest, WindowStartBeforeInitTimeIsNotLoaded)
{
  const long Now = KFSWindowStart(KSched.Time, 3600);
  std::ofstream(KFSWindowFileName(Now - 2 * 3600)) << "user amy 8\n";
  std::ofstream(KFSWindowFileName(Now - 3600)) << "user amy 4\n";
  // The limit is inclusive: the window starting exactly at this time is loaded, and the one an
  // hour earlier is skipped although its file exists.
  KPar[0].FSC.FSInitTime = Now - 3600;
  ASSERT_EQ(SUCCESS, KFSInitialize(&KPar[0].FSC));
  EXPECT_EQ(0, Amy->F.FSUsage[2]);
  EXPECT_EQ(4, Amy->F.FSUsage[1]);
}

TEST_F(KFSWindowTest, LoadReadsKnownTypesAndSkipsTheRest)
{
  const std::string F = Path("FS.100");
  // The lines mix good records with ones to pass over: an unknown type, a type without name or
  // usage, and a tree tag. A bad line does not end the reading, since the account and the long
  // name follow it.
  std::ofstream(F) << "# FS Data File (Duration:   3600 seconds)  Starting: x\n\n"
                   << "user amy 3.5 # comment\n"
                   << "TOTAL all 70\n"
                   << "node n1 5\n"
                   << "user\n"
                   << "<fstree/>\n"
                   << "acct physics 9\n"
                   << "user " << std::string(50, 'u') << " 2\n";
  ASSERT_EQ(SUCCESS, KFSLoadDataFile(F.c_str(), 2, false, -1));
  EXPECT_EQ(3.5, Amy->F.FSUsage[2]);
  // The TOTAL line feeds the partition's own usage, not a credential.
  EXPECT_EQ(70, KPar[0].F.FSUsage[2]);
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("physics", &A));
  EXPECT_EQ(9, A->F.FSUsage[2]);
  kgcred_t *Long = nullptr;
  // A name of 50 characters must come back whole, not cut to a field width.
  ASSERT_EQ(SUCCESS, KUserFind(std::string(50, 'u').c_str(), &Long));
  EXPECT_EQ(2, Long->F.FSUsage[2]);

  // Another partition index reads but stores nothing.
  Amy->F.FSUsage[3] = 0;
  ASSERT_EQ(SUCCESS, KFSLoadDataFile(F.c_str(), 3, false, 1));
  EXPECT_EQ(0, Amy->F.FSUsage[3]);
  EXPECT_EQ(FAILURE, KFSLoadDataFile(Path("FS.missing").c_str(), 1, false, -1));
}

TEST_F(KFSWindowTest, ShutdownWritesTheCurrentWindow)
{
  const long Now = KFSWindowStart(KSched.Time, 3600);
  KSched.CurrentFSInterval = Now;
  Amy->F.FSUsage[0] = 2;
  ASSERT_EQ(SUCCESS, KFSShutdown(&KPar[0].FSC));
  EXPECT_NE(std::string::npos, Read(KFSWindowFileName(Now)).find("amy"));
  EXPECT_EQ(2, Amy->F.FSUsage[0]);

  // A window that ended before shutdown is rolled over first.
  KSched.CurrentFSInterval = Now - 3600;
  // The rollover moves the 2 from slot 0 to slot 1 and sets the interval to the window of the
  // current time.
  ASSERT_EQ(SUCCESS, KFSShutdown(&KPar[0].FSC));
  EXPECT_EQ(0, Amy->F.FSUsage[0]);
  EXPECT_EQ(2, Amy->F.FSUsage[1]);
  EXPECT_EQ(Now, KSched.CurrentFSInterval);
}

TEST_F(KFSWindowTest, CapCheckOfOneRecord)
{
  kjob_t J{};
  J.TotalProcCount = 2;
  J.SpecWCLimit[0] = 100; // prospective usage 200
  struct Row {
    const char *Name;
    double Total, Usage, Cap;
    KFSTargetEnum Mode;
    int Want;
  };
  // Relative rows compare usage plus the job's 200 with the partition total: (500 + 200) / 10000 =
  // 7 percent. Absolute rows ignore the total: 800 + 200 just equals the cap of 1000 and passes,
  // 801 + 200 exceeds it.
  const Row Rows[] = {
      {"relative below", 10000, 500, 10, kfstCapRel, SUCCESS},      // 7 percent
      {"relative above", 10000, 900, 10, kfstCapRel, FAILURE},      // 11 percent
      {"relative small total", 1000, 900, 10, kfstCapRel, SUCCESS}, // total 1000: never
      {"relative 100 alone", 2000, 2000, 100, kfstCapRel, FAILURE}, // 110 percent
      {"absolute at cap", 0, 800, 1000, kfstCapAbs, SUCCESS},
      {"absolute above", 0, 801, 1000, kfstCapAbs, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].F.FSUsage[0] = R.Total;
    kfs_t F{};
    F.FSUsage[0] = R.Usage;
    F.FSCap = R.Cap;
    F.FSCapMode = R.Mode;
    // With a record given, only that record is tested and the job's credentials are not consulted.
    EXPECT_EQ(R.Want, KFSCheckCap(&F, &J, &KPar[0], nullptr));
  }
}

TEST_F(KFSWindowTest, CapCheckOfTheJobsCredentials)
{
  kjob_t J{};
  J.TotalProcCount = 1;
  J.SpecWCLimit[0] = 100;
  J.Credential.U = Amy;
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("physics", &A));
  J.Credential.A = A;
  KPar[0].F.FSUsage[0] = 2000;
  // Starts with a value the check would not report here, so the test can see it being overwritten
  // with kxoNONE on success.
  KXMLOTypeEnum OI = kxoSched;

  // A relative cap of 100 never blocks through the credential loop.
  Amy->F.FSUsage[0] = 5000;
  Amy->F.FSCap = 100;
  Amy->F.FSCapMode = kfstCapRel;
  // Amy would stand at (5000 + 100) / 2000 = 255 percent, yet she passes. The same cap of 100 does
  // block when a record is passed directly.
  EXPECT_EQ(SUCCESS, KFSCheckCap(nullptr, &J, &KPar[0], &OI));
  EXPECT_EQ(kxoNONE, OI);

  A->F.FSUsage[0] = 150;
  A->F.FSCap = 12;
  A->F.FSCapMode = kfstCapRel; // (150 + 100) / 2000 = 12.5 percent
  EXPECT_EQ(FAILURE, KFSCheckCap(nullptr, &J, &KPar[0], &OI));
  // The output names the type of the credential that blocked the job.
  EXPECT_EQ(kxoAcct, OI);
  EXPECT_EQ(FAILURE, KFSCheckCap(nullptr, nullptr, &KPar[0], &OI));
}

} // namespace

namespace {

TEST_F(KFSWindowTest, StartSetsTheTreeConstantAndReadsTheWindows)
{
  const long Now = KFSWindowStart(KSched.Time, 3600);
  std::ofstream(KFSWindowFileName(Now - 3600)) << "user amy 10\n";
  ASSERT_EQ(SUCCESS, KFSDirStart());
  // The constant sums the powers of the decay from 0 up to and including the depth, five terms for
  // depth 4, together 1.9375.
  EXPECT_DOUBLE_EQ(1 + 0.5 + 0.25 + 0.125 + 0.0625, KPar[0].FSC.FSTreeConstant);
  EXPECT_EQ(10, Amy->F.FSUsage[1]);
  EXPECT_DOUBLE_EQ(5, Amy->F.FSFactor);
}

} // namespace
