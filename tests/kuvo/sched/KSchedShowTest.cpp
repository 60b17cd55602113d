// The scheduler's share of the configuration listing: layout, when lines appear, and the
// round trip of a listing read back as a configuration file.
#include "KSchedShow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgLoad.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KNPrio.h"
#include "KPar.h"
#include "KQOS.h"
#include "KSchedAdmin.h"
#include "KSchedInit.h"
#include "KSchedParamTestUtil.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Fixture for comparing the text from KSchedOConfigShow. The base SetUp leaves the tables empty
// without defaults; Reset then builds the server again with them, because whether a line is listed
// often depends on how its value compares with the default. Tests change KSched or klog, call
// List, and compare LineOf's result with the layout built by Want.
class KSchedOConfigShowTest : public KSchedCfgFixture {
 protected:
  void SetUp() override
  {
    KSchedCfgFixture::SetUp();
    Reset();
  }

  // A fresh server with its defaults, its home in the temporary directory.
  void Reset()
  {
    ResetServer(true);
    klog.Threshold = 0;
    // With the ALL facility set the listing leaves LOGFACILITY out, so tests start without that
    // line.
    bmset(&klog.FacilityBM, fALL);
    kpar_t *P = nullptr;
    // Added after ResetServer, which empties the partition table.
    KParAdd("ALL", &P);
  }

  std::string List(int PIndex = 0, int VFlag = 0)
  {
    // The starting text shows that the listing replaces the string instead of appending to it;
    // leftover "junk" would break the tests that expect a line at position 0.
    std::string Out = "junk";
    EXPECT_EQ(SUCCESS, KSchedOConfigShow(PIndex, VFlag, Out));
    return Out;
  }

  // The line of Name ("" when the listing has none).
  static std::string LineOf(const std::string &Text, const std::string &Name)
  {
    size_t Pos = 0;
    while (Pos < Text.size()) {
      size_t End = Text.find('\n', Pos);
      // On a last line without a newline End is npos, and substr then clips the huge length to the
      // rest of the text.
      std::string L = Text.substr(Pos, End - Pos);
      // The name must be followed by a space or the end of the line, so asking for LOGFILE does
      // not return LOGFILEROLLDEPTH.
      if (L.compare(0, Name.size(), Name) == 0 && (L.size() == Name.size() || L[Name.size()] == ' '))
        return L;
      if (End == std::string::npos)
        break;
      Pos = End + 1;
    }
    return "";
  }

  // The line as the listing writes it: the name padded to 30 columns, two spaces, the value.
  static std::string Want(const std::string &Name, const std::string &Value)
  {
    // The name may have at most 30 characters, since the subtraction is unsigned. UMASK, with 5,
    // gets 25 spaces of padding and 2 more, so its value starts in column 33 like the others.
    return Name + std::string(30 - Name.size(), ' ') + "  " + Value;
  }

};

} // namespace

TEST_F(KSchedOConfigShowTest, StartsWithTheLogLinesInTheirLayout)
{
  KSched.LogFile[0] = '\0';
  KSched.LogPermissions = 0640;
  std::string Out = List();
  // Position 0 pins these as the very first lines. An unset log file gives a remark and then still
  // the LOGFILE line with an empty value.
  EXPECT_EQ(0u, Out.find("# NO LOGFILE SPECIFIED\n" + Want("LOGFILE", "") + "\n")) << Out;
  // Permissions are printed in octal without a leading zero, unlike UMASK, which is listed as 022.
  EXPECT_EQ(Want("LOGPERMISSIONS", "640"), LineOf(Out, "LOGPERMISSIONS"));

  strcpy(KSched.LogFile, "kuvo.log");
  Out = List();
  EXPECT_EQ(0u, Out.find(Want("LOGFILE", "kuvo.log") + "\n")) << Out;
}

TEST_F(KSchedOConfigShowTest, ConditionalLinesFollowTheirValues)
{
  struct Row {
    const char *Name;
    std::function<void()> Set;
    const char *Param;
    std::string Line; // "" = left out
  };
  // Rows come mostly in pairs, one value that hides the line and one that shows it. Times held in
  // seconds appear as hours, minutes and seconds, so 10 and 30 become 00:00:10,00:00:30. The task
  // count is stored one higher than configured, so 4097 is listed as 4096.
  const Row Rows[] = {
      {"auth timeout at default", [] { KSched.AuthTimeout = 3; }, "AUTHTIMEOUT", ""},
      {"auth timeout set", [] { KSched.AuthTimeout = 5; }, "AUTHTIMEOUT", Want("AUTHTIMEOUT", "5")},
      {"facility ALL", [] { bmset(&klog.FacilityBM, fALL); }, "LOGFACILITY", ""},
      {"some facilities",
       [] {
         // The bitmap is replaced as a whole; adding CONFIG to the existing one would keep the ALL
         // bit set by Reset, and the line would stay hidden.
         kbitmap_t B{};
         bmset(&B, fCONFIG);
         klog.FacilityBM = B;
       },
       "LOGFACILITY", Want("LOGFACILITY", "CONFIG")},
      {"poll interval range",
       [] {
         KSched.MinRMPollInterval = 10;
         KSched.MaxRMPollInterval = 30;
       },
       "RMPOLLINTERVAL", Want("RMPOLLINTERVAL", "00:00:10,00:00:30")},
      {"task count stored plus one", [] { KSched.JobMaxTaskCount = 4097; }, "JOBMAXTASKCOUNT",
       Want("JOBMAXTASKCOUNT", "4096")},
      {"hard overrun alone",
       [] {
         KSched.JobSMaxOverrun = 0;
         KSched.JobHMaxOverrun = 600;
       },
       // One value would set the soft limit too when read back.
       "JOBMAXOVERRUN", Want("JOBMAXOVERRUN", "00:00:00,00:10:00")},
      {"equal overruns",
       [] {
         // Equal limits need only one value, because a single value read back sets both.
         KSched.JobSMaxOverrun = 600;
         KSched.JobHMaxOverrun = 600;
       },
       "JOBMAXOVERRUN", Want("JOBMAXOVERRUN", "00:10:00")},
      {"soft and hard overrun",
       [] {
         KSched.JobSMaxOverrun = 60;
         KSched.JobHMaxOverrun = 600;
       },
       "JOBMAXOVERRUN", Want("JOBMAXOVERRUN", "00:01:00,00:10:00")},
      {"roll depth default", [] { KSched.LogFileRollDepth = 3; }, "LOGFILEROLLDEPTH", ""},
      {"roll depth set", [] { KSched.LogFileRollDepth = 7; }, "LOGFILEROLLDEPTH",
       Want("LOGFILEROLLDEPTH", "7")},
      {"misspelt parameter name", [] { KSched.APIFailureThreshold = 4; }, "APIFAILURETHRESHHOLD",
       Want("APIFAILURETHRESHHOLD", "4")},
      {"umask zero", [] { KSched.UMask = 0; }, "UMASK", ""},
      {"umask set", [] { KSched.UMask = 022; }, "UMASK", Want("UMASK", "022")},
      {"tree not required", [] { KSched.FSTreeIsRequired = FALSE; }, "FSTREEISREQUIRED", ""},
      {"tree required", [] { KSched.FSTreeIsRequired = TRUE; }, "FSTREEISREQUIRED",
       Want("FSTREEISREQUIRED", "TRUE")},
      {"most specific limit off", [] { KSched.FSMostSpecificLimit = FALSE; }, "FSMOSTSPECIFICLIMIT", ""},
      {"most specific limit on", [] { KSched.FSMostSpecificLimit = TRUE; }, "FSMOSTSPECIFICLIMIT",
       Want("FSMOSTSPECIFICLIMIT", "TRUE")},
      {"green pool function not asked",
       [] { KProcessNAPrioF(&KSched.GreenPoolPriorityF, "CPROCS+2*LOAD-USAGE"); },
       "GREENPOOLPRIORITYF", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row starts from a fresh server, so a setting made by an earlier row cannot show or hide
    // a later line. Set has to follow, since Reset would wipe what it wrote.
    Reset();
    R.Set();
    EXPECT_EQ(R.Line, LineOf(List(), R.Param));
  }
}

TEST_F(KSchedOConfigShowTest, GreenPoolLinesWhenAsked)
{
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&KSched.GreenPoolPriorityF, "CPROCS+2*LOAD-USAGE"));
  KSched.GreenPoolEvalInterval = kpDay;
  // An index of -1 asks for all parameters, which brings out the green pool lines that an ordinary
  // listing omits.
  std::string Full = List(-1);
  // The function is rebuilt from its parsed terms, not echoed. The leading coefficient of 1 is
  // dropped, the others get two decimals, and the subtracted USAGE shows its 1.00.
  EXPECT_EQ(Want("GREENPOOLPRIORITYF", "CPROCS+2.00*LOAD-1.00*USAGE"),
            LineOf(Full, "GREENPOOLPRIORITYF"));
  EXPECT_EQ(Want("GREENPOOLEVALUATIONINTERVAL", KCalPeriodType[kpDay]),
            LineOf(Full, "GREENPOOLEVALUATIONINTERVAL"));
  // Without a function the asked line is there with no terms.
  KNPrioFree(&KSched.GreenPoolPriorityF);
  EXPECT_EQ(Want("GREENPOOLPRIORITYF", ""), LineOf(List(-1), "GREENPOOLPRIORITYF"));
}

TEST_F(KSchedOConfigShowTest, ThreadPoolLineOrItsAbsence)
{
  KSched.TPSize = 0;
  std::string Out = List();
  // A size of zero is reported by a plain sentence instead of a parameter line, so LineOf finds no
  // THREADPOOLSIZE.
  EXPECT_NE(std::string::npos, Out.find("\nThread Pools Disabled\n"));
  EXPECT_EQ("", LineOf(Out, "THREADPOOLSIZE"));

  KSched.TPSize = 8;
  Out = List();
  // The line is followed by another that holds a single space, and that spacing is part of the
  // expected layout.
  EXPECT_NE(std::string::npos, Out.find(Want("THREADPOOLSIZE", "8") + "\n \n"));
  EXPECT_EQ(std::string::npos, Out.find("Thread Pools Disabled"));
}

TEST_F(KSchedOConfigShowTest, EveryAdministratorLevelListsItsOwnUsers)
{
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("root", kcalAdmin1));
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("ann", kcalAdmin1));
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("bob", kcalAdmin2));
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("cy", kcalAdmin2));
  std::string Out = List();
  // Names keep the order in which they were added, and each level shows only its own. A level
  // without users, such as ADMIN3 below, has no line at all.
  EXPECT_EQ(Want("ADMIN1", "root ann"), LineOf(Out, "ADMIN1"));
  EXPECT_EQ(Want("ADMIN2", "bob cy"), LineOf(Out, "ADMIN2"));
  EXPECT_EQ("", LineOf(Out, "ADMIN3"));
}

TEST_F(KSchedOConfigShowTest, AskedOrVerboseListsDefaultsValueTestsStayOwn)
{
  int Cap = 0;
  // Finds the table row by name, since asking for a single parameter takes that row's PIndex and
  // not its position in KCfg.
  ASSERT_EQ(SUCCESS, KCfgGetIndex(kcoNONE, "RMRETRYTIMECAP", true, &Cap));
  KSched.RMRetryTimeCap = 0;
  KSched.UMask = 0;

  EXPECT_EQ("", LineOf(List(), "RMRETRYTIMECAP"));
  // Asking for the parameter, by its index or with -1, lists it even though its value is zero.
  EXPECT_EQ(Want("RMRETRYTIMECAP", "00:00:00"), LineOf(List(KCfg[Cap].PIndex), "RMRETRYTIMECAP"));
  EXPECT_EQ(Want("RMRETRYTIMECAP", "00:00:00"), LineOf(List(-1), "RMRETRYTIMECAP"));
  std::string Verbose = List(0, 1);
  EXPECT_NE("", LineOf(Verbose, "RMRETRYTIMECAP"));
  EXPECT_NE("", LineOf(Verbose, "AUTHTIMEOUT"));
  // A line with a value test alone keeps it in verbose mode.
  EXPECT_EQ("", LineOf(Verbose, "UMASK"));
}

TEST_F(KSchedOConfigShowTest, AListingReadBackGivesTheSameConfiguration)
{
  // The values are chosen to differ in form between file, memory and listing: ranges, lists,
  // times, an octal mask, and numbers that are scaled when stored.
  kschedtest::WriteFile(Home.Path + "/kuvo.cfg", "SCHEDCFG[site] MODE=NORMAL\n"
                                                 "LOGFILEROLLDEPTH 5\n"
                                                 "LOGLEVEL 4\n"
                                                 "RMPOLLINTERVAL 10,45\n"
                                                 "HALOCKUPDATETIME 20\n"
                                                 "RECORDEVENTLIST JOBSTART,JOBEND\n"
                                                 "CLIENTMAXCONNECTIONS 200\n"
                                                 "SUBMITHOSTS login1 login2\n"
                                                 "THREADPOOLSIZE 8\n"
                                                 "AUTHTIMEOUT 7\n"
                                                 "TRIGCHECKTIME 3\n"
                                                 "MOUNTPOINTCHECKINTERVAL 60\n"
                                                 "MOUNTPOINTCHECKTHRESHOLD 80\n"
                                                 "ADMIN1 root ann\n"
                                                 "ADMIN2 bob\n"
                                                 "UMASK 027\n");
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  std::string First = List();
  // These two asserts make sure the first load took effect; otherwise two listings that both lack
  // the values would compare equal.
  ASSERT_EQ(Want("RMPOLLINTERVAL", "00:00:10,00:00:45"), LineOf(First, "RMPOLLINTERVAL"));
  ASSERT_EQ(Want("SUBMITHOSTS", "login1 login2"), LineOf(First, "SUBMITHOSTS"));

  // Without a fresh server the second load could pass on values left by the first.
  Reset();
  // The scheduler line is written again in front of the listing, which then serves as the rest of
  // the file.
  kschedtest::WriteFile(Home.Path + "/kuvo.cfg", "SCHEDCFG[site] MODE=NORMAL\n" + First);
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  // Equal text means that what was listed could be read and produced the same lines again. The
  // field checks below tie that text to the stored values.
  EXPECT_EQ(First, List());
  EXPECT_EQ(45, KSched.MaxRMPollInterval);
  EXPECT_EQ(027, KSched.UMask);
  // The 3 from the file is stored as 3000, so the listing has to undo the factor of 1000; writing
  // the raw number would make it grow at each round trip.
  EXPECT_EQ(3000, KSched.MaxTrigCheckSingleTime);
  // The 80 is kept as the fraction 0.8 and has to be listed as a percentage again for the same
  // reason.
  EXPECT_DOUBLE_EQ(0.8, KSched.MountPointUsageThreshold);
  EXPECT_STREQ("bob", KSched.Admin[2].UName[0]);
  // The empty second name shows that the level 2 list holds bob alone, with nobody carried over
  // from level 1.
  EXPECT_STREQ("", KSched.Admin[2].UName[1]);
}
