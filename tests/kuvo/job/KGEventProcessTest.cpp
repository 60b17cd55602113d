/*
 * Raises generic events through KGEventProcessGEvent and checks when their actions run and what
 * they do to nodes, jobs and external programs. A test first describes an event with Desc, which
 * sets action bits and optional details, then reports it for an object given by type and name. The
 * count and the last firing time live in the description, while time comes from KSched.Time, which
 * tests set by hand. The helpers that read action arguments and build a command line are also
 * called directly. Scheduler, node, job and event tables are global and reset around each fixture
 * test.
 */
#include "KGEventProcess.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KGEvent.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUEnv.h"
#include "KUKey.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUThread.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

class KGEventProcessTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KGEventDescReset();
    KGMetricReset(); // metrics named by earlier tests would make index 5 known
    KNodeRegister();
    KNodeTableReset();
    KJobTablesReset();
    // Set after KSchedReset, which would otherwise wipe it. Nothing here advances the clock, so
    // time passes only where a test changes it.
    KSched.Time = 1000000;
  }
  void TearDown() override
  {
    KJobTablesReset();
    KNodeTableReset();
    KGEventDescReset();
    KSchedReset();
  }

  // A description of Name with the given actions; details per action as (action, text).
  kgevent_desc_t *Desc(const char *Name, std::initializer_list<KGEActionEnum> Actions,
                       std::initializer_list<std::pair<KGEActionEnum, const char *>> Details = {})
  {
    EXPECT_EQ(SUCCESS, KGEventAddDesc(Name));
    kgevent_desc_t *D = nullptr;
    EXPECT_EQ(SUCCESS, KGEventGetDescInfo(Name, &D));
    // Each action is a bit of its own in the description, so one event can carry several; the
    // details are stored under the same enum value.
    for (KGEActionEnum A : Actions)
      bmset(&D->GEventAction, A);
    for (const auto &P : Details)
      D->GEventActionDetails[P.first] = P.second;
    return D;
  }

  knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }

  // Matches whole texts only, so "report 1" would not be found in a longer message that contains
  // it.
  static bool HasMessage(const kmb_t *MB, const char *Text)
  {
    for (; MB != nullptr; MB = MB->Next)
      if (MB->Data != nullptr && strcmp(MB->Data, Text) == 0)
        return true;
    return false;
  }
};

} // namespace

TEST_F(KGEventProcessTest, EscalationAndReArmDecideWhenActionsRun)
{
  knode_t *N = Node("n1");
  kgevent_desc_t *D = Desc("hot", {kgeaRecord});
  // Both limits must allow an action. Report 6 completes a group of three, but at 1601 only 599
  // seconds have passed since the firing at 1002. Report 9 at 1602 completes the next group after
  // exactly 600 seconds.
  D->GEventAThreshold = 3;
  D->GEventReArm = 600;

  struct Row {
    const char *Name;
    long Now;
    bool Fires;
  };
  const Row Rows[] = {
      {"report 1 waits for the escalation count", 1000, false},
      {"report 2 waits too", 1001, false},
      {"report 3 fires", 1002, true},
      {"report 4", 1100, false},
      {"report 5", 1200, false},
      {"report 6 within the re-arm time still waits", 1601, false},
      {"report 9 after the re-arm time fires", 1602, true},
  };
  int Report = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = R.Now;
    if (R.Now == 1602) {
      // Reports 7 and 8 in between.
      ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "hot", krelGEvent, "x"));
      ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "hot", krelGEvent, "x"));
      Report += 2;
    }
    // Read just before the report, so a row that must not fire can demand that the time is
    // unchanged.
    unsigned long Before = D->GEventLastFired;
    std::string Msg = "report " + std::to_string(++Report);
    ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "hot", krelGEvent, Msg.c_str()));
    // The count goes on rising after a firing and is not set back to zero.
    EXPECT_EQ(Report, D->GEventCount);
    EXPECT_EQ(R.Fires ? (unsigned long)R.Now : Before, D->GEventLastFired);
    EXPECT_EQ(R.Fires, HasMessage(N->MB, Msg.c_str())) << "RECORD adds the message";
  }
}

TEST_F(KGEventProcessTest, UnknownEventOrMetricChangesNothing)
{
  kgevent_desc_t *D = Desc("known", {kgeaRecord});
  EXPECT_EQ(FAILURE, KGEventProcessGEvent(0, kxoSched, nullptr, "unknown", krelGEvent, "m"));
  EXPECT_EQ(0, D->GEventCount);
  // With no event name the first argument selects a metric by index. Index 5 was never given a
  // name and -1 is out of range, so both fail.
  EXPECT_EQ(FAILURE, KGEventProcessGEvent(5, kxoSched, nullptr, nullptr, krelGEvent, "m"));
  EXPECT_EQ(FAILURE, KGEventProcessGEvent(-1, kxoSched, nullptr, nullptr, krelGEvent, "m"));
}

TEST_F(KGEventProcessTest, RecordRunsForEveryEventWhenGeventsAreRecorded)
{
  knode_t *N = Node("n1");
  Desc("quiet", {});
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "quiet", krelGEvent, "first"));
  EXPECT_FALSE(HasMessage(N->MB, "first"));
  // The event has no action bits, so the first message is lost. Once generic events are in the
  // record list, the same report leaves its message on the node.
  bmset(&KSched.RecordEventList, krelGEvent);
  KSched.Time += 1;
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "quiet", krelGEvent, "second"));
  EXPECT_TRUE(HasMessage(N->MB, "second"));
}

TEST_F(KGEventProcessTest, NodeActionsChangeTheNode)
{
  knode_t *N = Node("n1");
  Desc("drain", {kgeaDisable});
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "drain", krelGEvent, nullptr));
  EXPECT_EQ(knsDrained, N->State);

  // Node actions need a node: for the scheduler they do nothing and nothing fails.
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoSched, nullptr, "drain", krelGEvent, nullptr));
  // A node name that is not in the table is no error either: the event itself is known, and its
  // node action is just skipped.
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "absent", "drain", krelGEvent, nullptr));
}

TEST_F(KGEventProcessTest, ActionArguments)
{
  EXPECT_EQ(86400, KGEventReserveDuration(nullptr));
  EXPECT_EQ(86400, KGEventReserveDuration(""));
  // Zero counts as no duration and gives the default of one day, 86400 seconds, just like null and
  // empty text.
  EXPECT_EQ(86400, KGEventReserveDuration("0"));
  EXPECT_EQ(3600, KGEventReserveDuration("1:00:00"));
  EXPECT_STREQ("sigint", KGEventSignalAction(nullptr));
  EXPECT_STREQ("sigterm", KGEventSignalAction("sigterm"));

  knode_t N{};
  EXPECT_EQ(kppRequeue, KGEventPreemptPolicy("requeue", &N));
  EXPECT_EQ(kppNONE, KGEventPreemptPolicy(nullptr, &N));
  knpolicy_t NP{};
  NP.PreemptPolicy = kppSuspend;
  N.NP = &NP;
  // An unknown word falls back to the policy of the node, while a known one wins over it, whatever
  // its case. With no node policy either, the result is kppNONE.
  EXPECT_EQ(kppSuspend, KGEventPreemptPolicy("bogus", &N));
  EXPECT_EQ(kppCancel, KGEventPreemptPolicy("CANCEL", &N));
  // NP was declared after N and is destroyed first, so N must not keep pointing to it.
  N.NP = nullptr;
}

TEST_F(KGEventProcessTest, FailMarksTheFirstSystemJobOnTheNode)
{
  knode_t *N1 = Node("n1");
  knode_t *N2 = Node("n2");
  auto MakeJob = [&](const char *Name, knode_t *On, bool System) {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    // calloc zeroes both entries, so the one real node is followed by an empty entry.
    J->NodeList.Array = static_cast<knalloc_old_t *>(calloc(2, sizeof(knalloc_old_t)));
    J->NodeList.Size = 2;
    J->NodeList.Array[0] = {On, 1};
    // Only system jobs get a System record; for the user job the pointer is left as KJobCreate
    // made it.
    if (System) {
      J->System = new ksysjob_t{};
      J->System->JobType = ksjtPowerOn;
    }
    return J;
  };
  // Two jobs come before the right one: a user job on the same node and a power job on another.
  // Both the job kind and the node have to match before a job is marked.
  kjob_t *User = MakeJob("user.1", N1, false);
  kjob_t *Elsewhere = MakeJob("power.2", N2, true);
  kjob_t *Power = MakeJob("power.3", N1, true);
  Desc("nodepowerfail", {kgeaFail});
  Desc("otherfail", {kgeaFail});

  // Same action and same node, but the action also depends on the event's name, so the job stays
  // unmarked.
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "otherfail", krelGEvent, "x"));
  EXPECT_FALSE(bmisset(&Power->IFlags, kjifSystemJobFailure)) << "other names do nothing";

  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoNode, "n1", "nodepowerfail", krelGEvent, nullptr));
  EXPECT_TRUE(bmisset(&Power->IFlags, kjifSystemJobFailure));
  // The event came with a null message, and the job then gets this default text.
  EXPECT_TRUE(HasMessage(Power->MessageBuffer, "event received"));
  EXPECT_FALSE(bmisset(&User->IFlags, kjifSystemJobFailure));
  EXPECT_FALSE(bmisset(&Elsewhere->IFlags, kjifSystemJobFailure));
}

TEST(KGEventBuildCommand, ValuesStayInsideTheirArgument)
{
  kln_t *Vars = nullptr;
  // The value is full of blanks and shell characters, so any splitting or expansion after the
  // variable is filled in would show in the argument list.
  KUAddVarLL(&Vars, "OID", "n1; rm -rf / $(reboot) `id` | cat");
  KUAddVarLL(&Vars, "EMPTY", "");
  struct Row {
    const char *Name, *Cmd;
    std::vector<std::string> Want;
  };
  // The template is split, not the value: the text of OID stays in one argument in spite of its
  // blanks. In the URL form node= is joined to the value, and an escaped & neither splits nor
  // loses its backslash.
  const Row Rows[] = {
      {"value is one argument", "/bin/echo $OID done",
       {"/bin/echo", "n1; rm -rf / $(reboot) `id` | cat", "done"}},
      {"url form splits at ? and &", "/bin/notify?node=$OID&x=1",
       {"/bin/notify", "node=n1; rm -rf / $(reboot) `id` | cat", "x=1"}},
      {"escaped ampersand stays", "/bin/echo a\\&b", {"/bin/echo", "a\\&b"}},
      {"empty expansion is dropped", "/bin/echo $EMPTY x", {"/bin/echo", "x"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> ArgV;
    ASSERT_EQ(SUCCESS, KGEventBuildCommand(R.Cmd, Vars, ArgV, nullptr));
    EXPECT_EQ(R.Want, ArgV);
  }
  std::vector<std::string> ArgV;
  char EMsg[KMAX_LINE];
  // The first word names the program and must expand to a single word, though the same value is
  // accepted as a later argument.
  EXPECT_EQ(FAILURE, KGEventBuildCommand("$OID", Vars, ArgV, EMsg))
      << "a program made of a value with blanks is refused";
  EXPECT_NE(nullptr, strstr(EMsg, "does not expand to one word"));
  EXPECT_EQ(FAILURE, KGEventBuildCommand("", Vars, ArgV, EMsg));
  KULLFree(&Vars, KUFree);
}

// EXECUTE runs the program with the event's values as arguments: shell characters in a value
// run nothing else.
TEST_F(KGEventProcessTest, ExecuteWithShellCharactersInValuesRunsNothingElse)
{
  // The program is started with the ids of the user running the test, so no change of user is
  // needed.
  KSched.UID = (int)getuid();
  KSched.GID = (int)getgid();
  KSched.EnableFastSpawn = TRUE;
  KUInitPathList("/bin:/usr/bin");
  // The process table has to exist before the event starts a program, and it is closed again at
  // the end of the test.
  KUPidTableInitialize();
  char S[] = "/tmp/kgevent-spool.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(S));
  strcpy(KSched.SpoolDir, S);
  char W[] = "/tmp/kgevent-work.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(W));
  const std::string Work = W;

  // The program writes each argument on a line of its own, and its input after them.
  const std::string Script = Work + "/args.sh";
  {
    // The inner block closes the stream before the script is run. Its text is then on disk, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream Out(Script);
    Out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " << Work
        << "/out; done\ncat >> " << Work << "/out\n";
  }
  // A newly written file has no execute permission, so the script could not be started as a
  // program without this.
  chmod(Script.c_str(), 0755);

  // Four ways to make a shell run a command: a semicolon, $( ), backticks and a pipe. Each would
  // leave a file with its own number, so a failure shows which one ran.
  const std::string Evil = "x; touch " + Work + "/pwned1 $(touch " + Work + "/pwned2) `touch " +
                           Work + "/pwned3` | touch " + Work + "/pwned4";
  Desc("run", {kgeaExecute, kgeaObjectXML}, {{kgeaExecute, (Script + " $OID $OTYPE").c_str()}});
  kgevent_obj_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetOrAddItem("run", &KSched.GEventsList, &E));
  // The text is stored on the event object beforehand and the report below carries a null message,
  // yet the XML must contain it. So a null message does not erase the stored one.
  E->GEventMsg = "disk; rm -rf /";
  E->GEventMTime = 77;
  ASSERT_EQ(SUCCESS, KGEventProcessGEvent(0, kxoSched, Evil.c_str(), "run", krelGEvent, nullptr));

  // The output is read right after the call returns, so the program must have finished by then.
  std::ifstream In(Work + "/out");
  std::stringstream SS;
  SS << In.rdbuf();
  const std::string Got = SS.str();
  // The arguments come first, one per line, and 7 is the length of "\nsched\n" with both line
  // breaks. The XML from standard input follows, so only the start is compared.
  EXPECT_EQ(Evil + "\nsched\n", Got.substr(0, Evil.size() + 7));
  // The event's XML is the program's input.
  EXPECT_NE(std::string::npos, Got.find("<gevent"));
  EXPECT_NE(std::string::npos, Got.find("name=\"run\""));
  EXPECT_NE(std::string::npos, Got.find(">disk; rm -rf /</gevent>"));

  std::set<std::string> Files;
  if (DIR *Dir = opendir(W)) {
    while (dirent *E = readdir(Dir))
      if (E->d_name[0] != '.')
        Files.insert(E->d_name);
    closedir(Dir);
  }
  // An exact comparison of the directory's content: besides the script and its output no file may
  // exist, so one stray touch is enough to fail.
  EXPECT_EQ((std::set<std::string>{"args.sh", "out"}), Files);

  KUPidTableClose();
  // The path list was set up by this test through KUInitPathList, and it is released while KSched
  // still refers to it, before TearDown resets the scheduler.
  KUFreePathList(KSched.PathList);
  (void)!system((std::string("rm -rf ") + S + " " + Work).c_str());
}
