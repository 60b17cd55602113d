/*
 * Runs the naming, opening, rolling, searching and period-writing of statistics files against real
 * files in the fixture's directory. The clock starts on 5 March 2024, and tests reach other days
 * by adding multiples of 86400 to it. Opening for writing leaves the stream in KStat.eventfp or
 * KStat.eventcompatfp, so tests write through those globals and flush before they read a file back
 * by its path. The day file is checked by parsing its XML again. Settings in KSched, KSim and
 * KStat steer the code under test, so each test sets those it depends on.
 */
#include "KStatFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "KClass.h"
#include "KCred.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KQOS.h"
#include "KStat.h"
#include "KStatAttr.h"
#include "KStatProfile.h"
#include "KStatTestFixture.h"
#include "KTestLog.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KStatFileTest : public KStatDirFixture {};

TEST_F(KStatFileTest, NamesOfTheDailyFiles)
{
  struct Row { const char *Name, *TZ; long Time; const char *Suffix, *Compat; };
  // In a POSIX TZ string a positive offset lies west of UTC. Under XST+10, 05:00 UTC on 5 March is
  // 19:00 on the 4th; under YST-3, 23:00 UTC on the 4th is 02:00 on the 5th. The names follow the
  // local day.
  const Row Rows[] = {
    {"day with a leading zero", "UTC", Mar5 + 3600, "Tue_Mar_05_2024", "/20240305"},
    {"last second of the day", "UTC", Mar5 + 86399, "Tue_Mar_05_2024", "/20240305"},
    {"new year's eve", "UTC", 1735689599, "Tue_Dec_31_2024", "/20241231"},
    {"local time west of UTC", "XST+10", Mar5 + 5 * 3600, "Mon_Mar_04_2024", "/20240304"},
    {"local time east of UTC", "YST-3", Mar5 - 3600, "Tue_Mar_05_2024", "/20240305"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    setenv("TZ", R.TZ, 1);
    // Makes the C library take up the changed TZ variable; not every time conversion reads it
    // again by itself.
    tzset();
    char Buf[64], Compat[16];
    ASSERT_EQ(SUCCESS, KStatGetFName(R.Time, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Suffix, Buf);
    // Compares addresses, not text: on success the function hands back the caller's own buffer.
    ASSERT_EQ(Compat, KStatGetCompatFName(Compat, R.Time));
    EXPECT_STREQ(R.Compat, Compat);
    char Full[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KStatGetFullName(R.Time, Full));
    EXPECT_EQ(Dir + "/events." + R.Suffix, Full);
  }
  // Six bytes hold five characters and the terminator, and a shortened name still counts as
  // SUCCESS.
  char Small[6];
  ASSERT_EQ(SUCCESS, KStatGetFName(Mar5, Small, sizeof(Small)));
  EXPECT_STREQ("Tue_M", Small); // cut to the buffer
  EXPECT_EQ(FAILURE, KStatGetFName(Mar5, nullptr, 64));
  EXPECT_EQ(nullptr, KStatGetCompatFName(nullptr, Mar5));
  // Without a statistics directory there is no full path to build, so the call has to fail even
  // though the date is valid.
  KStat.StatDir[0] = '\0';
  char Full[KMAX_LINE];
  EXPECT_EQ(FAILURE, KStatGetFullName(Mar5, Full));
}

TEST_F(KStatFileTest, OnlyStatisticsFileNamesAreRecognised)
{
  struct Row { const char *Name; kbool_t Want; };
  // A name passes only as a whole: a known prefix and then a full date, or FS with digits. A
  // one-digit day, an unknown weekday, a trailing ".cp", an empty part after "FS-" or a letter
  // among the digits each make it fail.
  const Row Rows[] = {
    {"events.Tue_Mar_05_2024", TRUE},  {"DAY.Tue_Mar_05_2024", TRUE},
    {"WEEK.Sun_Mar_03_2024", TRUE},    {"FS.1709596800", TRUE},
    {"FS-batch.1709596800", TRUE},     {"x.cp", FALSE},
    {"kuvo.cfg", FALSE},               {"events.yesterday", FALSE},
    {"DAY.Tue_Mar_05_2024.cp", FALSE}, {"DAY.Xyz_Mar_05_2024", FALSE},
    {"FS.", FALSE},                    {"FS.12a", FALSE},
    {"FS-.1709596800", FALSE},         {"notes.Tue_Mar_05_2024", FALSE},
    {"[NONE].Tue_Mar_05_2024", FALSE}, {"events.Tue_Mar_5_2024", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KStatIsStatFileName(R.Name));
  }
  EXPECT_EQ(FALSE, KStatIsStatFileName(nullptr));
}

// The roll depth removes old statistics files only: a foreign file, a checkpoint, a young
// file and a link that merely carries a statistics name all survive.
TEST_F(KStatFileTest, RollRemovesOnlyOldStatisticsFiles)
{
  KStat.EventFileRollDepth = 7;
  // With a depth of 7 days, eight days is just beyond the limit and six days just within it.
  long Old = KSched.Time - 8 * 86400, Young = KSched.Time - 6 * 86400;
  struct Row { const char *Name; long MTime; bool Survives; };
  const Row Rows[] = {
    {"DAY.Sun_Feb_25_2024", Old, false},   {"events.Sun_Feb_25_2024", Old, false},
    {"FS.1708819200", Old, false},         {"FS-batch.1708819200", Old, false},
    {"x.cp", Old, true},                   {"notes.txt", Old, true},
    {"DAY.Wed_Feb_28_2024", Young, true},  {"events.Wed_Feb_28_2024", Young, true},
  };
  for (const Row &R : Rows)
    Touch(Path(R.Name), R.MTime);
  std::string Target = Path("precious");
  Touch(Target, Old);
  // The link has a valid statistics name and its target is old enough to go, so only the fact that
  // it is a link protects the two.
  ASSERT_EQ(0, symlink(Target.c_str(), Path("DAY.Mon_Feb_26_2024").c_str()));

  // The roll has no call of its own here; it happens as part of opening the events file for
  // writing.
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Survives, Exists(Path(R.Name)));
  }
  EXPECT_TRUE(Exists(Path("DAY.Mon_Feb_26_2024")));
  EXPECT_TRUE(Exists(Target));
  EXPECT_TRUE(Exists(Path("events.Tue_Mar_05_2024")));

  // Without a depth nothing goes.
  KStat.EventFileRollDepth = 0;
  // Creates again the file that the first open removed, so its survival now is due to the depth of
  // 0.
  Touch(Path("DAY.Sun_Feb_25_2024"), Old);
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
  EXPECT_TRUE(Exists(Path("DAY.Sun_Feb_25_2024")));
}

// A simulation that consolidates its statistics writes every day's events to its one file
// in the statistics directory; any other run keeps a file per day.
TEST_F(KStatFileTest, ConsolidatingSimulationKeepsOneEventsFile)
{
  struct Row {
    const char *Name;
    KSchedModeEnum Mode;
    bool Flag;
    // Empty stands for the absolute case, since the fixture's directory is known only at run time;
    // the loop then puts in the full path of abs.events.
    const char *EventFile; // the consolidated file, relative to the directory or absolute
    std::vector<std::pair<std::string, std::string>> Want; // file -> content
  } Rows[] = {
    {"normal run", ksmNormal, true, "simevents.out",
     {{"events.Tue_Mar_05_2024", "day one\n"}, {"events.Wed_Mar_06_2024", "day two\n"}}},
    {"simulation without the flag", ksmSim, false, "simevents.out",
     {{"events.Tue_Mar_05_2024", "day one\n"}, {"events.Wed_Mar_06_2024", "day two\n"}}},
    {"consolidating simulation", ksmSim, true, "simevents.out",
     {{"simevents.out", "day one\nday two\n"}}},
    {"consolidating simulation, absolute name", ksmSim, true, "",
     {{"abs.events", "day one\nday two\n"}}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Opening appends, so files left by the row before would add their lines to this row's
    // content.
    for (const char *F : {"events.Tue_Mar_05_2024", "events.Wed_Mar_06_2024", "simevents.out",
                          "abs.events"})
      unlink(Path(F).c_str());
    KSched.Mode = W.Mode;
    bmclear(&KSim.Flags);
    if (W.Flag)
      bmset(&KSim.Flags, ksimfConsolidateEvents);
    const std::string Name = (W.EventFile[0] != '\0') ? W.EventFile : Path("abs.events");
    KUStrCpy(KSim.EventFileName, Name.c_str(), sizeof(KSim.EventFileName));
    ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
    fputs("day one\n", KStat.eventfp);
    // Nothing flushed the first line, so it reaches its file only if this second open closes or
    // flushes the earlier stream, or goes on using it.
    ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time + 86400, nullptr));
    fputs("day two\n", KStat.eventfp);
    fflush(KStat.eventfp);
    for (const auto &[File, Text] : W.Want)
      EXPECT_EQ(Text, Read(Path(File))) << File;
    // Rows that want a single file are the consolidating ones, and for them no daily file may
    // appear at all.
    EXPECT_EQ(W.Want.size() == 1, !Exists(Path("events.Tue_Mar_05_2024")));
  }
  // Mode and simulation settings are global, so they are reset here to keep later tests from
  // consolidating.
  KSched.Mode = ksmNormal;
  KSim = ksim_t{};
}

TEST_F(KStatFileTest, EventsFileFollowsTheDay)
{
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
  FILE *First = KStat.eventfp;
  ASSERT_NE(nullptr, First);
  fputs("day one\n", KStat.eventfp);
  fflush(KStat.eventfp);
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time + 86400, nullptr));
  fputs("day two\n", KStat.eventfp);
  fflush(KStat.eventfp);
  EXPECT_EQ("day one\n", Read(Path("events.Tue_Mar_05_2024")));
  EXPECT_EQ("day two\n", Read(Path("events.Wed_Mar_06_2024")));
  // Reopening the same day appends.
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
  fputs("again\n", KStat.eventfp);
  fflush(KStat.eventfp);
  EXPECT_EQ("day one\nagain\n", Read(Path("events.Tue_Mar_05_2024")));
  // The close-on-exec flag keeps programs started by the scheduler from inheriting the open events
  // file.
  int Flags = fcntl(fileno(KStat.eventfp), F_GETFD);
  EXPECT_NE(0, Flags & FD_CLOEXEC);

  FILE *R = nullptr;
  // With a second argument the file is opened for reading. The stream goes to the caller, who has
  // to close it, and not into KStat.eventfp.
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time + 86400, &R));
  char Line[64] = "";
  ASSERT_NE(nullptr, fgets(Line, sizeof(Line), R));
  EXPECT_STREQ("day two\n", Line);
  fclose(R);
  // No file exists for that day, and reading must report this instead of creating an empty one.
  EXPECT_EQ(FAILURE, KStatOpenFile(KSched.Time + 9 * 86400, &R));
}

TEST_F(KStatFileTest, AnEventFileOthersCanWriteIsNeitherWrittenNorRead)
{
  KTestLog Log;
  Log.Start(3);
  const std::string Name = Path("events.Tue_Mar_05_2024");
  FILE *F = fopen(Name.c_str(), "w");
  ASSERT_NE(nullptr, F);
  fputs("planted\n", F);
  fclose(F);
  // Set explicitly, because the process umask usually strips the write bits for group and others
  // from a file made by fopen.
  ASSERT_EQ(0, chmod(Name.c_str(), 0666));
  EXPECT_EQ(FAILURE, KStatOpenFile(KSched.Time, nullptr));
  // After a refused open, events go to the log's stream, so later writes still have a valid
  // target.
  EXPECT_EQ(klog.logfp, KStat.eventfp);
  FILE *R = nullptr;
  EXPECT_EQ(FAILURE, KStatOpenFile(KSched.Time, &R));
  EXPECT_EQ(nullptr, R);
  EXPECT_EQ("planted\n", Read(Name)) << "left as it was";
  // A symbolic link in its place is not followed either way.
  std::string Target = Path("precious");
  // The target is an ordinary file made by the fixture, so the refusals below come from the link
  // and not from what it points to.
  Touch(Target, KSched.Time);
  ASSERT_EQ(0, symlink(Target.c_str(), Path("events.Wed_Mar_06_2024").c_str()));
  EXPECT_EQ(FAILURE, KStatOpenFile(KSched.Time + 86400, &R));
  EXPECT_EQ(FAILURE, KStatOpenFile(KSched.Time + 86400, nullptr));
  EXPECT_EQ("x\n", Read(Target)) << "the target is untouched";
}

TEST_F(KStatFileTest, UnwritableDirectorySendsEventsToTheLog)
{
  KTestLog Log;
  Log.Start(3);
  // The parent directory does not exist, so the file cannot be created whatever rights the test
  // runs with.
  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/missing/", Dir.c_str());
  EXPECT_EQ(FAILURE, KStatOpenFile(KSched.Time, nullptr));
  EXPECT_EQ(klog.logfp, KStat.eventfp);
  KSched.PBSAccountingDir = Dir + "/missing";
  EXPECT_EQ(FAILURE, KStatOpenCompatFile(KSched.Time));
  EXPECT_EQ(klog.logfp, KStat.eventcompatfp);
  // The failure is also attached to the scheduler as a message, apart from the log text checked
  // further down.
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_NE(nullptr, strstr(KSched.MB->Data, "statfile could not be opened"));
  // Both pointers are aliases of the log's stream. They are reset so that nothing later treats
  // that stream as an events file of its own.
  KStat.eventfp = KStat.eventcompatfp = nullptr;
  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("statfile"));
  EXPECT_NE(std::string::npos, Text.find("events.Tue_Mar_05_2024"));
  KMBFree(&KSched.MB, TRUE);
}

TEST_F(KStatFileTest, LegacyFileIsNamedByTheDate)
{
  KSched.PBSAccountingDir = Dir;
  // Any iteration above 0 keeps the start-up records, which the next test covers, out of this one.
  KSched.Iteration = 5;
  ASSERT_EQ(SUCCESS, KStatOpenCompatFile(KSched.Time));
  EXPECT_TRUE(Exists(Path("20240305")));
  ASSERT_EQ(SUCCESS, KStatOpenCompatFile(KSched.Time + 86400));
  EXPECT_TRUE(Exists(Path("20240306")));
  KSched.PBSAccountingDir.clear();
  FILE *Before = KStat.eventcompatfp;
  // An empty directory setting fails before anything is opened, so the earlier stream stays in
  // place. This differs from a failed open, which switches to the log.
  EXPECT_EQ(FAILURE, KStatOpenCompatFile(KSched.Time));
  EXPECT_EQ(Before, KStat.eventcompatfp);
}

// Before the first iteration the legacy file's opening records the scheduler's start, and a
// pause or stop at start-up.
TEST_F(KStatFileTest, LegacyFileBeforeTheFirstIterationRecordsTheStart)
{
  struct Row { const char *Name; KSchedStateEnum State; const char *Want; };
  const Row Rows[] = {
    {"paused", kssmPaused, "scheduler paused at startup"},
    {"stopped", kssmStopped, "scheduler stopped at startup"},
  };
  // Event types are written only if they are in this list, so the three that the start-up path
  // uses are switched on first.
  for (KRecordEventTypeEnum T : {krelSchedStart, krelSchedPause, krelSchedStop})
    bmset(&KSched.RecordEventList, T);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unlink(Path("events.Tue_Mar_05_2024").c_str());
    // The events file must be open before the legacy one, because opening the legacy file is what
    // writes the start records, and they go to KStat.eventfp.
    ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
    KSched.PBSAccountingDir = Dir;
    KSched.Iteration = 0;
    KSched.State = R.State;
    ASSERT_EQ(SUCCESS, KStatOpenCompatFile(KSched.Time));
    fflush(KStat.eventfp);
    std::string Events = Read(Path("events.Tue_Mar_05_2024"));
    EXPECT_NE(std::string::npos, Events.find("SCHEDSTART")) << Events;
    EXPECT_NE(std::string::npos, Events.find(R.Want)) << Events;
  }
}

TEST_F(KStatFileTest, SearchFindsTheFirstDayWithAnEventsFile)
{
  Touch(Path("events.Thu_Mar_07_2024"), KSched.Time);
  // The clock is moved to 10 March, past the end of each range, so that only From and To bound the
  // search.
  KSched.Time = Mar5 + 5 * 86400;
  struct Row { const char *Name; long From, To; int Want; long Day; };
  const Row Rows[] = {
    {"found two days on", Mar5 + 600, Mar5 + 4 * 86400, SUCCESS, Mar5 + 2 * 86400},
    {"end before the file", Mar5 + 600, Mar5 + 3600, FAILURE, 0},
    {"start after the file", Mar5 + 3 * 86400, Mar5 + 4 * 86400, FAILURE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long T = R.From;
    char Name[KMAX_LINE];
    ASSERT_EQ(R.Want, KStatGetFullNameSearch(&T, R.To, Name));
    if (R.Want == SUCCESS) {
      EXPECT_EQ(Path("events.Thu_Mar_07_2024"), Name);
      // The search moves T to the day it found but may keep the time of day, so both are compared
      // at midnight: Mar5 + 2 * 86400 + 600 reduces to Mar5 + 2 * 86400.
      EXPECT_EQ(R.Day, T - T % 86400);
    }
  }
}

TEST_F(KStatFileTest, OnlyTheDayPeriodIsWritten)
{
  KTestLog Log;
  Log.Start(3);
  EXPECT_EQ(FAILURE, KStatWritePeriodPStats(KSched.Time, kpWeek));
  // A week's file would carry the date of its first day, Sunday 3 March; after the refusal it must
  // not exist.
  EXPECT_FALSE(Exists(Path("WEEK.Sun_Mar_03_2024")));
  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos,
            Text.find("The system could not process stats for period type WEEK."));
}

TEST_F(KStatFileTest, DayFileIsWrittenOnceAndNeverReplaced)
{
  std::string Name = Path("DAY.Tue_Mar_05_2024");
  ASSERT_EQ(SUCCESS, KStatWritePeriodPStats(Mar5 + 3600, kpDay));
  ASSERT_TRUE(Exists(Name));
  std::string First = Read(Name);
  EXPECT_EQ(0u, First.find("<Data"));
  // The temporary stream closes at the end of this statement, so the new content is on disk before
  // the next call looks at the file.
  std::ofstream(Name) << "kept";
  // An hour later on the same day gives the same name. The call reports SUCCESS but leaves the
  // existing file alone.
  ASSERT_EQ(SUCCESS, KStatWritePeriodPStats(Mar5 + 7200, kpDay));
  EXPECT_EQ("kept", Read(Name));
  // No temporary file is left beside it.
  int Files = 0;
  DIR *D = opendir(Dir.c_str());
  ASSERT_NE(nullptr, D);
  while (struct dirent *E = readdir(D))
    Files += (E->d_name[0] != '.') ? 1 : 0;
  closedir(D);
  EXPECT_EQ(1, Files);
}

TEST_F(KStatFileTest, DayFileHoldsCredentialsAndProfiledNodes)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  // Forty-eight intervals of 1800 seconds cover the day exactly, since 48 * 1800 is 86400.
  GiveSeries(&Ann->Stat, Mar5, 48);
  kqos_t *Def = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("DEFAULT", &Def));
  // The DEFAULT QOS gets a series too, so its absence from the file is not merely due to a lack of
  // data.
  GiveSeries(&Def->Stat, Mar5, 2);

  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  int Power = KUGenericGetIndex(keGMetrics, "power", kAdd);
  ASSERT_GT(Power, 0);
  knode_t *N = nullptr, *Quiet = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &Quiet));
  N->ProfilingEnabled = 1;
  Quiet->ProfilingEnabled = 0;
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&N->Stat.IStat), 60));
  // Builds the node's series by hand: three records, 1800 seconds apart. Power picks the element
  // of the XLoad attribute that holds the metric registered above.
  for (int I = 0; I < 3; I++) {
    void *R = nullptr;
    ASSERT_EQ(SUCCESS, KStatCreate(&R, ksoNode));
    KStatPInit(R, ksoNode, I, Mar5 + 1800L * I);
    ASSERT_EQ(SUCCESS, KStatSetAttr(R, ksoNode, knstCProc, "8", 0, kdfString, kSet));
    ASSERT_EQ(SUCCESS, KStatSetAttr(R, ksoNode, knstXLoad, "2.5", Power, kdfString, kSet));
    // From here the node's series owns the record, and KStatPDestroy below frees it together with
    // the array.
    N->Stat.IStat[I] = static_cast<knust_t *>(R);
  }
  N->Stat.IStatCount = 3;

  // One minute past midnight, so the day being written is already complete.
  KSched.Time = Mar5 + 86400 + 60;
  ASSERT_EQ(SUCCESS, KStatWritePeriodPStats(Mar5 + 3600, kpDay));
  std::string Text = Read(Path("DAY.Tue_Mar_05_2024"));
  KStatPDestroy(&N->Stat.IStat, ksoNode, -1);

  kxml_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&Root, Text.c_str()));
  kxml_t *U = nullptr, *P = nullptr, *Q = nullptr, *NE = nullptr, *SE = nullptr, *NP = nullptr;
  int Tok = -1;
  std::string V;
  // Tok starts at -1 and remembers the position, so a second call with the same variable goes on
  // behind the child found before.
  ASSERT_EQ(SUCCESS, KXMLGetChild(Root, "user", &Tok, &U));
  KXMLGetAttrKString(U, "ID", nullptr, V);
  EXPECT_EQ("ann", V);
  ASSERT_EQ(SUCCESS, KXMLGetChild(U, "Profile", nullptr, &P));
  KXMLGetAttrKString(P, "SpecDuration", nullptr, V);
  EXPECT_EQ("1800", V);
  KXMLGetAttrKString(P, "Count", nullptr, V);
  EXPECT_EQ("48", V);
  std::string TJC;
  for (int I = 1; I <= 48; I++)
    TJC += (I > 1 ? "," : "") + std::to_string(I);
  KXMLGetAttrKString(P, "TJC", nullptr, V);
  EXPECT_EQ(TJC, V);
  KXMLGetAttrKString(P, "StartTime", nullptr, V);
  // StartTime holds only the first and the last start, and the last one lies 47 * 1800 = 84600
  // seconds after midnight.
  EXPECT_EQ(std::to_string(Mar5) + "," + std::to_string(Mar5 + 47 * 1800), V);
  EXPECT_EQ(FAILURE, KXMLGetChild(Root, "qos", nullptr, &Q)); // "DEFAULT" is left out

  Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetChild(Root, "node", &Tok, &NE));
  KXMLGetAttrKString(NE, "NODEID", nullptr, V);
  EXPECT_EQ("n1", V);
  EXPECT_EQ(FAILURE, KXMLGetChild(Root, "node", &Tok, nullptr)); // n2 is not profiled
  ASSERT_EQ(SUCCESS, KXMLGetChild(NE, "stats", nullptr, &SE));
  ASSERT_EQ(SUCCESS, KXMLGetChild(SE, "Profile", nullptr, &NP));
  KXMLGetAttrKString(NP, "CProc", nullptr, V);
  // Equal neighbours are written as value*count, so three records of 8 give "8*3". Only the
  // beginning is compared, because entries for the rest of the day may follow.
  EXPECT_EQ(0u, V.find("8*3")) << V;
  V.clear();
  KXMLGetAttrKString(NP, "GMetric.power", nullptr, V);
  EXPECT_EQ(0u, V.find("2.50*3")) << V;
  // Frees the whole tree; the child pointers taken from it above are invalid afterwards.
  KXMLDestroyE(&Root);
}

} // namespace
