// The scheduler-control handler: control sub-commands and their state changes, refusals by
// requestor standing, the status element, listings and configuration lines, and the checks
// on temporary-log names and recycle arguments.
#include "KUISched.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCfgParam.h"
#include "KCfgShow.h"
#include "KCred.h"
#include "KTList.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include <cstring>
#include <vector>
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Runs scheduler-control requests through the handler in process and checks the result code, the
// reply text and the state left in the global KSched. Send carries most tests: it parses the XML,
// calls the handler as a named requestor and copies the reply text to Reply, while the reply tree
// and flags stay on S until the next Send. Standing comes from the requestor name: root is a level
// 1 administrator, helper is level 3, and alice is not registered. The purge fixture builds on
// this one and adds a temporary configuration directory, because purges rewrite files. The checks
// on log options, log names and recycle arguments need no server state and run without a fixture.
class KUISchedCtlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KGResReset(); // the listings expect no generic resource an earlier test made
    kuitest::AddAdmin(1, "root");
    kuitest::AddAdmin(3, "helper");
    KSched.Time = 1700000000;
    // The times in the replies are computed from this iteration and the poll interval below, so
    // changing either one changes the expected texts.
    KSched.Iteration = 4;
    KSched.MaxRMPollInterval = 30;
    KSched.State = kssmRunning;
    // -1 means that no stop iteration is set. An immediate stop and a resume both leave this value
    // behind.
    KSched.StopIteration = -1;
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KCredTableReset();
    KSchedReset();
  }
  // Sends Request (XML text) as Auth; the result, the reply text in Reply.
  int Send(const std::string &Request, const char *Auth)
  {
    // Both trees of the former call are freed here, so pointers a test took from S.SDE end with
    // the next Send.
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    // The handler reports through these flags, for example that a command is read-only. Without
    // the clear, a flag from the former request would pass for one set by this request.
    bmclear(&S.Flags);
    S.WireProtocol = kwpS32;
    // Send returns an int, and googletest's ASSERT macros work just in functions that return void,
    // so a parse failure is recorded with EXPECT and the call goes on.
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Request.c_str())) << Request;
    const int RC = KUISchedCtl(&S, nullptr, Auth);
    // Reply is empty both when there is no reply tree and when the tree has no text. Tests that
    // must tell these apart look at S.SDE.
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  ksocket_t S;
  std::string Reply;
};

TEST_F(KUISchedCtlTest, ControlSubCommandsReplyAndChangeState)
{
  struct Row {
    const char *Name;
    const char *Auth;
    // The scheduler state put in place before the request. After holds the state expected once the
    // request is done, which for a refused request is the same.
    KSchedStateEnum Before;
    const char *Request;
    int RC;
    const char *Reply;
    KSchedStateEnum After;
    int StopIteration; // after; -2 = not checked
  };
  // Worked numbers: a stop at iteration 10 lies 6 iterations ahead of iteration 4, and 6 times 30
  // seconds is 00:03:00. A stop at 2 lies behind, so it takes effect at once and sets no stop
  // iteration. A step without a count stops at 4 + 1 = 5, one interval of 00:00:30 away. The
  // argument "60S" blocks the interface for a minute and leaves the state alone, and 0x10 is read
  // as 16 seconds.
  const Row Rows[] = {
      {"stop ahead stays running", "root", kssmRunning,
       R"(<Request action="stop" args="10"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling will stop in 00:03:00 at iteration 10\n", kssmRunning, 10},
      {"stop behind stops now", "root", kssmRunning,
       R"(<Request action="stop" args="2"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling will stop immediately at iteration 4\n", kssmStopped, -1},
      {"stop when stopped", "root", kssmStopped,
       R"(<Request action="stop"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling was already stopped\nscheduling will stop immediately at iteration 4\n",
       kssmStopped, -2},
      {"step without count runs one iteration", "root", kssmStopped,
       R"(<Request action="step"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling will stop in 00:00:30 at iteration 5\n", kssmRunning, 5},
      {"resume with a time in poll intervals", "root", kssmPaused,
       R"(<Request action="resume" args="0:05:00"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling will resume in 10 seconds\n", kssmRunning, -1},
      {"resume when running", "root", kssmRunning,
       R"(<Request action="RESUME"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling will resume immediately\n", kssmRunning, -1},
      {"pause when paused answers two lines", "root", kssmPaused,
       R"(<Request action="pause"><Object>sched</Object></Request>)", SUCCESS,
       "scheduling was already paused\n"
       "scheduling will be disabled, cluster information will continue to be updated\n",
       kssmPaused, -2},
      {"level 3 may not pause", "helper", kssmRunning,
       R"(<Request action="pause"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    user 'helper' is not authorized to run command\n", kssmRunning, -2},
      {"plain user may not stop", "alice", kssmRunning,
       R"(<Request action="stop"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    user 'alice' is not authorized to run command\n", kssmRunning, -2},
      {"interface block only", "root", kssmRunning,
       R"(<Request action="stop" args="60S"><Object>sched</Object></Request>)", SUCCESS,
       "interface will block for 00:01:00\n", kssmRunning, -2},
      {"init is not supported", "root", kssmRunning,
       R"(<Request action="init"><Object>sched</Object></Request>)", SUCCESS,
       "initialize command not supported for RM\n", kssmRunning, -2},
      {"level 3 may not init", "helper", kssmRunning,
       R"(<Request action="init"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    user 'helper' is not authorized to run command\n", kssmRunning, -2},
      {"failure window in hexadecimal", "root", kssmRunning,
       R"(<Request action="failure" args="0x10"><Object>sched</Object></Request>)", SUCCESS,
       "RM failure mode enabled for 00:00:16\n", kssmRunning, -2},
      {"failure window off", "root", kssmRunning,
       R"(<Request action="failure" args="0"><Object>sched</Object></Request>)", SUCCESS,
       "RM failure mode disabled", kssmRunning, -2},
      {"unknown statistics type fails", "root", kssmRunning,
       R"(<Request action="flush" args="bogus"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:  unknown statistics type 'bogus'\n", kssmRunning, -2},
      {"destroy without option", "root", kssmRunning,
       R"(<Request action="destroy"><Object>sched</Object></Request>)", FAILURE, "",
       kssmRunning, -2},
      {"destroy with an unknown option fails", "root", kssmRunning,
       R"(<Request action="destroy" option="zz"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    unexpected option 'zz'\n", kssmRunning, -2},
      {"destroy learning", "root", kssmRunning,
       R"(<Request action="destroy" option="learning"><Object>sched</Object></Request>)",
       SUCCESS, "application stats successfully cleared\n", kssmRunning, -2},
      {"destroy a message without index", "root", kssmRunning,
       R"(<Request action="destroy" option="message"><Object>sched</Object></Request>)",
       FAILURE, "unspecified message index\n", kssmRunning, -2},
      {"vmmigrate is refused", "root", kssmRunning,
       R"(<Request action="vmmigrate"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    unexpected sched command: 'vmmigrate'\n", kssmRunning, -2},
      {"recycle arguments that move files are refused", "root", kssmRunning,
       R"(<Request action="reconfig" args="-C /tmp/other.cfg"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:    invalid recycle argument '-C /tmp/other.cfg'\n", kssmRunning, -2},
      {"log name with a path is refused", "root", kssmRunning,
       R"(<Request action="log" option="L5:../x.log"><Object>sched</Object></Request>)",
       FAILURE,
       "ERROR:    invalid log file name '../x.log' (a file name in the log directory)\n",
       kssmRunning, -2},
      {"log with an empty file name", "root", kssmRunning,
       R"(<Request action="log" option="5:"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    invalid log file format (e.g. L7:/tmp/kuvo.log)\n", kssmRunning, -2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row starts from its own state, so a stop or failure window set by one row does not
    // reach the next and the rows can be reordered.
    KSched.State = R.Before;
    KSched.StopIteration = -1;
    KSched.RMFailureTime = 0;
    EXPECT_EQ(R.RC, Send(R.Request, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
    EXPECT_EQ(R.After, KSched.State);
    // -2 marks the rows that do not check the stop iteration. It cannot be -1, since that is a
    // value the other rows expect.
    if (R.StopIteration != -2) {
      EXPECT_EQ(R.StopIteration, KSched.StopIteration);
    }
    // No row may ask for a shutdown or recycle, and this covers the refused reconfig row too: its
    // argument must be rejected before either flag is raised.
    EXPECT_FALSE(KSched.Shutdown);
    EXPECT_FALSE(KSched.Recycle);
  }
  EXPECT_EQ(0, KSched.RMFailureTime);
}

TEST_F(KUISchedCtlTest, KillWithBlockingArgumentDropsTheReply)
{
  EXPECT_EQ(SUCCESS, Send(R"(<Request action="kill" args="b"><Object>sched</Object></Request>)",
                          "root"));
  EXPECT_EQ("kuvo will be shutdown immediately\n", Reply);
  // The reply text is still built, as the check on Reply shows. Dropping it is left to this flag
  // on the socket.
  EXPECT_TRUE(bmisset(&S.Flags, ksftDropResponse));
  // The handler raises a flag and returns. The process goes on, which is what lets a test send a
  // kill.
  EXPECT_TRUE(KSched.Shutdown);
}

TEST_F(KUISchedCtlTest, RecycleKeepsItsModeWord)
{
  EXPECT_EQ(SUCCESS,
            Send(R"(<Request action="reconfig" args="savestate"><Object>sched</Object></Request>)",
                 "root"));
  EXPECT_EQ("kuvo will be recycled immediately\n", Reply);
  // A recycle sets Shutdown as well as Recycle, so code that tests Shutdown alone sees a recycle
  // too.
  EXPECT_TRUE(KSched.Recycle);
  EXPECT_TRUE(KSched.Shutdown);
  EXPECT_STREQ("savestate", KSched.RecycleArgs);
}

TEST_F(KUISchedCtlTest, UnknownActionAnswersTheStatusElementWithoutAuthorization)
{
  // The stopped state makes the "stopped" attribute appear below. "Status" still reads "active",
  // so a client has to look at both.
  KSched.State = kssmStopped;
  EXPECT_EQ(SUCCESS,
            Send(R"(<Request action="whatever" args="portal1"><Object>sched</Object></Request>)",
                 "alice"));
  ASSERT_NE(nullptr, S.SDE);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(S.SDE, "sched", nullptr, &E));
  char V[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "Status", nullptr, V, sizeof(V)));
  EXPECT_STREQ("active", V);
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "stopped", nullptr, V, sizeof(V)));
  EXPECT_STREQ("true", V);
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "requester", nullptr, V, sizeof(V)));
  EXPECT_STREQ("alice", V);
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "iteration", nullptr, V, sizeof(V)));
  EXPECT_STREQ("4", V);
  // The portal's poll is recorded under its host name.
  EXPECT_STREQ("portal1", KSched.APServerHost[0]);
  // The time recorded for the poll is the scheduler clock fixed in SetUp and not the time of day.
  EXPECT_EQ(1700000000, KSched.APServerTime[0]);
}

TEST_F(KUISchedCtlTest, StatusElementOfARunningSchedulerForAPeer)
{
  kxml_t *E = nullptr;
  // A null requestor stands for a peer. The "requester" attribute is then left out altogether, and
  // "stopped" is left out because the scheduler is running, so both lookups fail.
  ASSERT_EQ(SUCCESS, KUIGenerateSchedStatusXML(&E, nullptr));
  char V[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "stopped", nullptr, V, sizeof(V)));
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "requester", nullptr, V, sizeof(V)));
  KXMLDestroyE(&E);
  // A null output pointer is answered with FAILURE.
  EXPECT_EQ(FAILURE, KUIGenerateSchedStatusXML(nullptr, "root"));
}

TEST_F(KUISchedCtlTest, ListingsByStanding)
{
  struct Row {
    const char *Name, *Auth, *Request;
    int RC;
    const char *Reply;
  };
  // Two rows depend on this value: the serial number query prints it, and the client that already
  // holds serial 3 gets an empty reply because nothing is newer.
  KSched.ConfigSerialNumber = 3;
  KUBuildPList(KCfg, KParam); // the parameter names, as the server's start-up builds them
  // The configuration needs administrator standing, while the name lists, such as gmetric, also
  // answer alice. RMPOLLINTERVAL prints the 30 seconds from SetUp as 00:00:30.
  const Row Rows[] = {
      {"level 3 lists through the show-configuration access", "helper",
       R"(<Request action="list" option="GRes"><Object>sched</Object></Request>)", SUCCESS,
       "no configured or reported gres"},
      {"serial number query", "root",
       R"(<Request action="list" option="config" args="CONFIGSERIALNUMBER"><Object>sched</Object></Request>)",
       SUCCESS, "CONFIGSERIALNUMBER 3\n"},
      {"one parameter alone", "root",
       R"(<Request action="list" option="config" args="RMPOLLINTERVAL"><Object>sched</Object></Request>)",
       SUCCESS, "RMPOLLINTERVAL                  00:00:30\n"},
      {"an unknown parameter", "root",
       R"(<Request action="list" option="config" args="NOSUCHPARAM"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:  unknown parameter 'NOSUCHPARAM'\n"},
      {"client up to date gets nothing", "root",
       R"(<Request action="list" option="config"><Object>sched</Object><Where name="CONFIGSERIALNUMBER">3</Where></Request>)",
       SUCCESS, ""},
      {"plain user may not see the configuration", "alice",
       R"(<Request action="list" option="config"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:    user 'alice' is not authorized to run command\n"},
      {"name lists need no authorization", "alice",
       R"(<Request action="list" option="gmetric"><Object>sched</Object></Request>)", SUCCESS,
       "no configured or reported gmetrics"},
      {"squery of pending actions needs no peer", "root",
       R"(<Request action="squery"><Object>sched</Object></Request>)", SUCCESS, ""},
      {"squery of a peer type by a user", "root",
       R"(<Request action="squery" args="node"><Object>sched</Object></Request>)", FAILURE,
       "only supported for peer requests"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(R.Request, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
    // Listings are never recorded as changing commands.
    EXPECT_TRUE(bmisset(&S.Flags, ksftReadOnlyCommand) || R.RC == FAILURE);
  }
  // The name table built above is global and not part of the fixture, so the test takes it down
  // itself.
  KParamReset();
}

TEST_F(KUISchedCtlTest, ConfigurationViewMasksSecretsAndEndsWithTheSerialNumber)
{
  // The client sends serial 1 and the server holds 2, so the whole configuration is returned. With
  // equal numbers the reply would be empty, as in the listing test.
  KSched.ConfigSerialNumber = 2;
  ASSERT_EQ(SUCCESS, Send(R"(<Request action="list" option="config"><Object>sched</Object>)"
                          R"(<Where name="CONFIGSERIALNUMBER">1</Where></Request>)",
                          "root"));
  // A position of 0 means that the reply begins with this text and not merely contains it.
  EXPECT_EQ(0u, Reply.find("# Kuvo Workload Manager version ")) << Reply;
  EXPECT_NE(std::string::npos, Reply.find("# requestor: root\n"));
  // The view prints a pointer to another command in place of the ACCOUNTCFG values.
  EXPECT_NE(std::string::npos, Reply.find("# to see ACCOUNTCFG values please use 'kdiag -a' "
                                          "command\n\n\n"));
  const std::string Tail = "CONFIGSERIALNUMBER 2\n";
  // This guard must stay ahead of the substr below. For a shorter reply the unsigned subtraction
  // would wrap to a huge position, and substr would throw.
  ASSERT_GE(Reply.size(), Tail.size());
  EXPECT_EQ(Tail, Reply.substr(Reply.size() - Tail.size()));
}

TEST_F(KUISchedCtlTest, ConfigurationLinesAreCheckedAndRefusedWhereTheyMoveTrustedFiles)
{
  std::string Response;
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS,
            KXMLFromString(&RE, R"(<Request action="modify" args="KEYFILE /tmp/evil.key" )"
                                R"(flags="eval"><Object>sched</Object></Request>)"));
  // The message counts parameter lines from 1 and quotes the refused line in full.
  EXPECT_EQ(FAILURE, KUISchedConfigModify("root", RE, Response));
  EXPECT_EQ("ALERT: cannot process parameter line #1 'KEYFILE /tmp/evil.key' (parameter "
            "cannot be changed by request)\n",
            Response);
  // Emptied so that the next comparison sees the text of that call alone.
  Response.clear();
  // The same request from a level 3 administrator gets the authorization error and no ALERT, so
  // the standing is checked before the line is reported on.
  EXPECT_EQ(FAILURE, KUISchedConfigModify("helper", RE, Response));
  EXPECT_EQ("ERROR:    user 'helper' is not authorized to run command\n", Response);
  KXMLDestroyE(&RE);

  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, R"(<Request action="modify" flags="eval">)"
                                         R"(<Object>sched</Object></Request>)"));
  Response.clear();
  // A modify request without args fails and leaves the response empty, so a caller has to go by
  // the result code.
  EXPECT_EQ(FAILURE, KUISchedConfigModify("root", RE, Response));
  EXPECT_EQ("", Response);
  KXMLDestroyE(&RE);
}

TEST_F(KUISchedCtlTest, TemporaryLogNeverWritesThroughAnExistingName)
{
  // mkdtemp writes the unique name over the XXXXXX, so this has to be a writable array and not a
  // pointer to a literal.
  char Dir[] = "/tmp/schedctltest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  // LogDir is given with its trailing slash, and the file names below are appended directly to the
  // same string.
  const std::string D = std::string(Dir) + "/";
  KUStrCpy(KSched.LogDir, D.c_str(), sizeof(KSched.LogDir));
  // The stream is a temporary that closes at the end of the statement, so the content is on disk
  // before the handler runs.
  std::ofstream(D + "exists.log") << "old\n";
  // The link points to a file that does not exist. Opening it for creation through the link would
  // make that file, and the check near the end of the test would find it.
  ASSERT_EQ(0, symlink("/tmp/schedctltest-target-never", (D + "link.log").c_str()));
  struct Row {
    const char *Name, *Option, *Reply;
  };
  // The first two names are well formed and fail when the file is created, because a link counts
  // as an existing name even when its target is absent. The name with a leading dash is refused by
  // the name check, so its message differs.
  const Row Rows[] = {
      {"existing file", "L5:exists.log",
       "ERROR:    cannot create temporary log 'exists.log' (File exists)\n"},
      {"symbolic link", "5:link.log",
       "ERROR:    cannot create temporary log 'link.log' (File exists)\n"},
      {"leading dash", "5:-x", "ERROR:    invalid log file name '-x' (a file name in the log "
                               "directory)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Send(std::string(R"(<Request action="log" option=")") + R.Option +
                                R"("><Object>sched</Object></Request>)",
                            "root"));
    EXPECT_EQ(R.Reply, Reply);
    // A refused request must leave this field empty, as it was before the request.
    EXPECT_STREQ("", KSched.OLogFile);
  }
  std::ifstream In(D + "exists.log");
  std::string Line;
  std::getline(In, Line);
  // The old content is intact, so the failed request neither truncated the file nor wrote to it.
  EXPECT_EQ("old", Line);
  // The path is the target of the link, so this shows that nothing was created through it.
  EXPECT_FALSE(std::filesystem::exists("/tmp/schedctltest-target-never"));
  std::filesystem::remove_all(Dir);
}

TEST(KUISchedParseLogOption, ReadsLevelAndFile)
{
  struct Row {
    const char *In;
    int RC, Level;
    const char *File;
  };
  // A missing level means 7, as in "" and ":t.log". The "L" before the digit is optional. Failures
  // still fill the outputs: "x:t.log" yields level 7 and the file name, and "99" yields level 7
  // with no name, so callers must test the result code.
  const Row Rows[] = {
      {"", SUCCESS, 7, ""},         {"3", SUCCESS, 3, ""},
      {"L7:kuvo.log", SUCCESS, 7, "kuvo.log"}, {":t.log", SUCCESS, 7, "t.log"},
      {"x:t.log", FAILURE, 7, "t.log"},        {"99", FAILURE, 7, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    // Starts at a value that no row expects, so a call that leaves Level unset is caught.
    int Level = -1;
    std::string File;
    EXPECT_EQ(R.RC, KUISchedParseLogOption(R.In, &Level, File));
    EXPECT_EQ(R.Level, Level);
    EXPECT_EQ(R.File, File);
  }
}

TEST(KUISchedLogNameValid, RefusesPathsAndControlCharacters)
{
  EXPECT_TRUE(KUISchedLogNameValid("kuvo.log.20240101"));
  // "a..b" contains no separator and is still refused, so two dots in a row are rejected wherever
  // they stand. Single dots inside a name are accepted, as the name above shows.
  for (const char *Bad : {"", "/tmp/x", "a/b", "..", "a..b", "-rf", "a\nb", "."})
    EXPECT_FALSE(KUISchedLogNameValid(Bad)) << Bad;
}

TEST(KUISchedRecycleArgsValid, OnlyTheModeWord)
{
  EXPECT_TRUE(KUISchedRecycleArgsValid(""));
  EXPECT_TRUE(KUISchedRecycleArgsValid("SaveState"));
  // The whole argument has to be the mode word: "savestate -C /x" begins with it and is still
  // refused. Letter case does not matter, since "SaveState" passes.
  for (const char *Bad : {"-s", "--configfile=/x", "savestate -C /x", "/tmp"})
    EXPECT_FALSE(KUISchedRecycleArgsValid(Bad)) << Bad;
}

// Purges on a configuration directory of the test's own.
class KUIConfigPurgeTest : public KUISchedCtlTest {
 protected:
  void SetUp() override
  {
    // The base SetUp resets the server state, so it has to run before the paths below are stored
    // in KSched.
    KUISchedCtlTest::SetUp();
    char D[] = "/tmp/schedpurgetest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(D));
    Dir = D;
    // CfgDir has no trailing slash here, and the tests still expect the data file at Dir +
    // "/kuvo.dat".
    KUStrCpy(KSched.CfgDir, D, sizeof(KSched.CfgDir));
    KUStrCpy(KSched.ConfigFile, (Dir + "/kuvo.cfg").c_str(), sizeof(KSched.ConfigFile));
    // John's line has one attribute and mary's has two, so the tests can tell a purge of a whole
    // line from a purge of one attribute. No kuvo.dat is written, and a test that needs one puts
    // it there itself.
    Put("kuvo.cfg", "RMPOLLINTERVAL 30\nUSERCFG[john] MAXJOB=4\nUSERCFG[mary] MAXJOB=2 "
                    "MAXPROC=8\n");
  }
  void TearDown() override
  {
    std::filesystem::remove_all(Dir);
    KUISchedCtlTest::TearDown();
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the
  // handler can read the content at once.
  void Put(const char *Name, const std::string &Text) { std::ofstream(Dir + "/" + Name) << Text; }
  // Reads the whole file. A missing file gives an empty string, in which a search for unwanted
  // text finds nothing and seems to succeed, so such a check needs a second one that expects some
  // text to be there.
  std::string Get(const char *Name)
  {
    std::ifstream In(Dir + "/" + Name);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  std::string Dir;
};

TEST_F(KUIConfigPurgeTest, UserLineLeavesBothFilesAndTheUserIsMarkedDeleted)
{
  kgcred_t *John = nullptr;
  // The user has to exist as a credential, since the purge marks it deleted in memory besides
  // editing the files.
  ASSERT_EQ(SUCCESS, KUserAdd("john", &John));
  // The data file has its own line for john with another value, so the purge has to reach both
  // files. Mary's lines show that other users are untouched.
  Put("kuvo.dat", "# DAT File\nUSERCFG[john] MAXJOB=9\nUSERCFG[mary] MAXJOB=1\n");
  EXPECT_EQ(SUCCESS, Send(R"(<Request action="destroy" option="config" name="USERCFG[john]">)"
                          R"(<Object>sched</Object></Request>)",
                          "root"));
  EXPECT_EQ("successfully purged config files\n", Reply);
  EXPECT_EQ(std::string::npos, Get("kuvo.cfg").find("USERCFG[john] MAXJOB=4")) << Get("kuvo.cfg");
  EXPECT_NE(std::string::npos, Get("kuvo.cfg").find("USERCFG[mary]"));
  EXPECT_EQ(std::string::npos, Get("kuvo.dat").find("USERCFG[john]")) << Get("kuvo.dat");
  EXPECT_NE(std::string::npos, Get("kuvo.dat").find("USERCFG[mary] MAXJOB=1"));
  // The credential is marked and not freed, so pointers such as John stay valid after the purge.
  EXPECT_TRUE(John->IsDeleted);
  // The serial number goes from 0 to 1: one purge counts as one change although it edits two
  // files. Clients compare this number to decide whether to fetch the configuration again.
  EXPECT_EQ(1, KSched.ConfigSerialNumber);
}

TEST_F(KUIConfigPurgeTest, OneAttributeGoesTheRestOfTheLineStays)
{
  char EMsg[KMAX_LINE] = "";
  // A name followed by an attribute removes that attribute alone. Without the attribute, as in
  // "USERCFG[john]", the whole line goes.
  EXPECT_EQ(SUCCESS, KUIConfigPurge("USERCFG[mary] MAXPROC=8", EMsg)) << EMsg;
  const std::string Cfg = Get("kuvo.cfg");
  EXPECT_NE(std::string::npos, Cfg.find("USERCFG[mary] MAXJOB=2")) << Cfg;
  EXPECT_EQ(std::string::npos, Cfg.find("MAXPROC=8")) << Cfg;
}

TEST_F(KUIConfigPurgeTest, MissingDataFileIsMadeFromItsHeader)
{
  char EMsg[KMAX_LINE] = "";
  // The fixture made no data file, so the purge writes one that holds the header and nothing else.
  ASSERT_EQ(SUCCESS, KUIConfigPurge("USERCFG[john]", EMsg)) << EMsg;
  EXPECT_EQ("# DAT File --- Do Not Modify --- parameters in kuvo.cfg will override parameters "
            "here\n# This file is automatically modified by kuvo\n",
            Get("kuvo.dat"));
}

TEST_F(KUIConfigPurgeTest, UnknownWordFailsWithoutMessageAndChangesNothing)
{
  const std::string Before = Get("kuvo.cfg");
  EXPECT_EQ(FAILURE, Send(R"(<Request action="destroy" option="config" name="NOSUCHPARAM">)"
                          R"(<Object>sched</Object></Request>)",
                          "root"));
  EXPECT_EQ("", Reply);
  EXPECT_EQ(Before, Get("kuvo.cfg"));
  // The data file would have been created by a purge that went through, so its absence shows that
  // the unknown word was rejected before any writing to it.
  EXPECT_FALSE(std::filesystem::exists(Dir + "/kuvo.dat"));
  EXPECT_EQ(0, KSched.ConfigSerialNumber);
}

TEST_F(KUIConfigPurgeTest, FailedWriteKeepsTheOldFileAndFails)
{
  // A data "file" that is a directory with content cannot be replaced by the rename.
  std::filesystem::create_directory(Dir + "/kuvo.dat");
  Put("kuvo.dat/keep", "x\n");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KUIConfigPurge("USERCFG[john]", EMsg));
  EXPECT_EQ("cannot write config file '" + Dir + "/kuvo.dat'", std::string(EMsg));
  EXPECT_TRUE(std::filesystem::is_directory(Dir + "/kuvo.dat"));
  EXPECT_EQ("x\n", Get("kuvo.dat/keep"));
  // A failed purge must not raise the serial number, or clients would fetch the configuration
  // again as if it had changed.
  EXPECT_EQ(0, KSched.ConfigSerialNumber);
  // No temporary file is left beside it.
  int Files = 0;
  // The iteration is not recursive, so "keep" inside the kuvo.dat directory is not counted and
  // kuvo.cfg is the one regular file expected. A temporary file left after the failed rename would
  // make it two.
  for (const auto &E : std::filesystem::directory_iterator(Dir))
    Files += E.is_regular_file() ? 1 : 0;
  EXPECT_EQ(1, Files);
}

TEST_F(KUIConfigPurgeTest, LevelThreeMayNotPurge)
{
  const std::string Before = Get("kuvo.cfg");
  EXPECT_EQ(FAILURE, Send(R"(<Request action="destroy" option="config" name="USERCFG[john]">)"
                          R"(<Object>sched</Object></Request>)",
                          "helper"));
  EXPECT_EQ("ERROR:    user 'helper' is not authorized to run command\n", Reply);
  // The refusal comes before any editing, so the file is the same byte for byte.
  EXPECT_EQ(Before, Get("kuvo.cfg"));
}

TEST_F(KUISchedCtlTest, CreationAndModificationOfSchedulerLists)
{
  struct Row {
    const char *Name, *Auth, *Request;
    int RC;
    const char *Reply;
  };
  // The rows share state and their order matters: the message added by one row is still there
  // until the last row clears it, and the list set for linux has to survive the malformed vmoslist
  // request after it.
  const Row Rows[] = {
      {"message by a level-3 administrator", "helper",
       R"(<Request action="create" option="message" args="hello"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:    user 'helper' is not authorized to run command\n"},
      {"empty message", "root",
       R"(<Request action="create" option="message"><Object>sched</Object></Request>)", FAILURE,
       "Message is empty"},
      {"message", "root",
       R"(<Request action="create" option="message" args="disk maintenance"><Object>sched</Object><Where name="PRIORITY">0x5</Where></Request>)",
       SUCCESS, "INFO:  message added\n"},
      {"unknown object type", "root",
       R"(<Request action="create" option="widget"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:  cannot create requested object type"},
      {"gevent without name", "root",
       R"(<Request action="create" option="gevent"><Object>sched</Object></Request>)", FAILURE,
       "ERROR:  No gevent name was specified"},
      {"unknown period", "root",
       R"(<Request action="modify" option="procseconds" args="daily=5,weekly=3"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:    period 'weekly' is not supported\n"},
      {"unknown feature", "root",
       R"(<Request action="modify" option="sched" args="set featuregres:nosuch=on"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:  invalid gres specified (nosuch)\n"},
      {"list without name", "root",
       R"(<Request action="modify" option="sched" args="set"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:    bad format\n"},
      {"vmoslist replace and add", "root",
       R"(<Request action="modify" option="sched" args="set vmoslist:linux=vm1,vm2;linux+=vm3"><Object>sched</Object></Request>)",
       SUCCESS, "INFO:  vmoslist modified\n"},
      {"vmoslist item without os", "root",
       R"(<Request action="modify" option="sched" args="set vmoslist:=vm1"><Object>sched</Object></Request>)",
       FAILURE, "ERROR:    bad format\n"},
      {"message buffer cleared", "root",
       R"(<Request action="modify" option="message" op="clear" args="10"><Object>sched</Object></Request>)",
       SUCCESS, "INFO:  message buffer cleared to priority level 10\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(R.Request, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
    // These checks are tied to the row's name, so renaming the row would silently switch them off.
    // The priority "0x5" is read as hexadecimal, and without an expiry in the request the message
    // lasts 3600 seconds from the fixed clock.
    if (strcmp(R.Name, "message") == 0) {
      ASSERT_NE(nullptr, KSched.MB);
      EXPECT_STREQ("disk maintenance", KSched.MB->Data);
      EXPECT_EQ(5, KSched.MB->Priority);
      EXPECT_EQ(1700000000 + 3600, KSched.MB->ExpireTime);
    }
  }
  // The row with "daily=5,weekly=3" failed at weekly, yet daily had already been stored. A failed
  // request of this kind can therefore leave part of its changes in place.
  EXPECT_DOUBLE_EQ(5.0, KPar[0].S.DailyElasticProcSeconds);
  const int Linux = KUMAGetIndex(keOpsys, "linux", kVerify);
  // The index is used to address VMOSList on the next line, so the test stops here if the name was
  // not found.
  ASSERT_GT(Linux, 0);
  // Items are separated by ";": "linux=vm1,vm2" replaces the list and "linux+=vm3" adds to it,
  // which gives the three names in this order. The extra parentheses keep the commas in the braces
  // from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"vm1", "vm2", "vm3"}), KSched.VMOSList[Linux]);
  // Clearing to priority 10 removed the priority-5 message.
  EXPECT_EQ(nullptr, KSched.MB);
}

TEST_F(KUISchedCtlTest, CreateAttachesTriggersToAnObject)
{
  struct Row {
    const char *Name, *Auth, *Sets, *Args;
    int RC;
    const char *Reply; // prefix of the reply
  };
  // An object type is required and the object has to exist, as the "ghost" row shows. Both
  // administrator level 3 and a plain user are refused, although their specification is the same
  // as one that is otherwise well formed.
  const Row Rows[] = {
      {"scheduler trigger by level 1", "root", R"(<Set name="otype">sched</Set>)",
       "etype=start,atype=mail,action=hello,name=t1", SUCCESS, "trigger "},
      {"no object type", "root", "", "etype=start,atype=mail,action=hello", FAILURE,
       "ERROR:    no object specified\n"},
      {"an object that does not exist", "root",
       R"(<Set name="otype">user</Set><Set name="oid">ghost</Set>)",
       "etype=start,atype=mail,action=hello", FAILURE, "Cannot locate object"},
      {"a bad specification", "root", R"(<Set name="otype">sched</Set>)", "atype=nosuchtype",
       FAILURE, "cannot parse trigger specification - "},
      {"level 3 may not", "helper", R"(<Set name="otype">sched</Set>)",
       "etype=start,atype=mail,action=hello", FAILURE,
       "ERROR:    user 'helper' is not authorized to run command\n"},
      {"plain user may not", "alice", R"(<Set name="otype">sched</Set>)",
       "etype=start,atype=mail,action=hello", FAILURE,
       "ERROR:    user 'alice' is not authorized to run command\n"},
  };
  // Trigger actions hold only characters the site trusts.
  KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz/", sizeof(KSched.TrustedCharList));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The trigger list may not exist before the first trigger is made, and that counts as zero
    // items.
    const int Before = (KSched.TList != nullptr) ? KSched.TList->NumItems : 0;
    const std::string Req = std::string(R"(<Request action="create" option="trig" args=")") +
                            R.Args + R"("><Object>sched</Object>)" + R.Sets + "</Request>";
    EXPECT_EQ(R.RC, Send(Req, R.Auth));
    // The replies are compared by their beginning, since the end can hold text that is not fixed
    // here, such as what follows "trigger " on success.
    EXPECT_EQ(0u, Reply.find(R.Reply)) << Reply;
    const int After = (KSched.TList != nullptr) ? KSched.TList->NumItems : 0;
    // Success adds exactly one trigger. A refused or malformed request must leave none behind, not
    // even a half-built one.
    EXPECT_EQ(R.RC == SUCCESS ? Before + 1 : Before, After);
    if (R.RC == SUCCESS) {
      EXPECT_NE(std::string::npos, Reply.find(" successfully created\n")) << Reply;
    }
  }
}

TEST_F(KUISchedCtlTest, ModifyChangesTheAttributesOfANamedTrigger)
{
  KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz/", sizeof(KSched.TrustedCharList));
  ASSERT_EQ(SUCCESS, Send(R"(<Request action="create" option="trig" )"
                          R"(args="etype=start,atype=mail,action=hello,name=mt1">)"
                          R"(<Object>sched</Object><Set name="otype">sched</Set></Request>)",
                          "root"))
      << Reply;
  ktrig_t *T = nullptr;
  // The trigger is found by the name given at creation. T is kept over all rows, so the final
  // checks read the live trigger and not a copy.
  ASSERT_EQ(SUCCESS, KTrigFind("mt1", &T));
  ASSERT_NE(nullptr, T);
  struct Row {
    const char *Name, *Auth, *Body;
    int RC;
    const char *Reply;
  };
  // State cannot be set here because the trigger is synchronous. The same request succeeds at the
  // end of the test, once the asynchronous flag is set.
  const Row Rows[] = {
      {"action changed", "root", R"(<Where name="id">mt1</Where><Set name="Action">bye</Set>)",
       SUCCESS, "Success"},
      {"state of a synchronous trigger", "root",
       R"(<Where name="id">mt1</Where><Set name="State">Successful</Set>)", FAILURE, ""},
      {"unknown attribute", "root", R"(<Where name="id">mt1</Where><Set name="Bogus">1</Set>)",
       FAILURE, ""},
      {"unknown trigger", "root", R"(<Where name="id">nosuch</Where><Set name="Action">x</Set>)",
       FAILURE, ""},
      {"no trigger named", "root", R"(<Set name="Action">x</Set>)", FAILURE, ""},
      {"plain user may not", "alice", R"(<Where name="id">mt1</Where><Set name="Action">x</Set>)",
       FAILURE, "ERROR:    user 'alice' is not authorized to run command\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Req =
        std::string(R"(<Request action="modify" option="trig">)") + R.Body + "</Request>";
    EXPECT_EQ(R.RC, Send(Req, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
  }
  ASSERT_NE(nullptr, T->Action);
  // The first row set "bye" and later rows tried to set "x", so this also shows that the refused
  // requests changed nothing.
  EXPECT_STREQ("bye", T->Action);

  // An asynchronous trigger may be given its outcome, which completes it.
  bmset(&T->SFlags, ktfAsynchronous);
  EXPECT_EQ(SUCCESS, Send(R"(<Request action="modify" option="trig"><Where name="id">mt1</Where>)"
                          R"(<Set name="State">Successful</Set></Request>)",
                          "root"));
  EXPECT_EQ(ktsSuccessful, T->State);
  // Setting the outcome also marks the trigger complete, so State and this flag change together.
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsComplete));
}
