// Trigger firing with real children: launch, exit codes and policies, EXITCODE lines,
// time-outs, the owner's identity, argument vectors; the evaluation pass with a set clock;
// thresholds; the triggers a crash left running.
#include "KTrigTestUtil.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KClass.h"
#include "KRsv.h"
#include "KTestUtil.h"
#include "KUBitmap.h"
#include "KUEnv.h"
#include "KUHash.h"
#include "KUKey.h"
#include "KUSpawn.h"
#include "KUThread.h"

namespace {

// Shared ground for the tests that start real children. Each test gets its own directory tree:
// scripts and their output go under Work, and SpoolDir points at Spool. NodeTrig, Script, Finish
// and Read cover the usual path of writing a script, loading a trigger that names it, firing it,
// waiting for its end and reading what it wrote.
class KTrigFireTest : public KTrigFixture {
 protected:
  void SetUp() override
  {
    // The base fixture comes first, since the lines below write their own values into KSched on
    // top of what it prepares.
    KTrigFixture::SetUp();
    KUEnvReset();
    KSched.UID = (int)getuid();
    KSched.GID = (int)getgid();
    KSched.EnableFastSpawn = TRUE;
    KUInitPathList("/bin:/usr/bin");
    KUPidTableInitialize();
    char S[] = "/tmp/trig-fire.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(S));
    Dir = S;
    // mkdtemp makes the directory for its owner alone. It is opened to others so that a child
    // running as a different user can reach the scripts below it.
    chmod(S, 0755);
    Spool = Dir + "/spool";
    Work = Dir + "/work";
    ASSERT_EQ(0, mkdir(Spool.c_str(), 0755));
    ASSERT_EQ(0, mkdir(Work.c_str(), 0777));
    // The mode given to mkdir is cut by the umask, so it is set again here. Anyone may then create
    // files in Work, which UserTriggerRunsAsTheJobsUser needs when its script writes there under
    // another uid.
    chmod(Work.c_str(), 01777);
    KUStrCpy(KSched.SpoolDir, Spool.c_str(), sizeof(KSched.SpoolDir));
  }
  void TearDown() override
  {
    // Children still listed are ended here, never left behind.
    for (int I = 0; I < KTList.NumItems; I++) {
      ktrig_t *T = KTListGet(&KTList, I);
      // The test for a number above 1 matters because the number is negated for kill: 0 would
      // signal this process's own group, and 1 would become -1, which means all processes it may
      // signal. A harvested or unlisted number may already belong to some other process, or to
      // none, like the invented one in CrashLeftoversAreFailedAndTheJobHeld.
      if (T != nullptr && T->PID > 1 && !bmisset(&T->InternalFlags, ktifIsHarvested) &&
          KUPidIsListed(T->PID) == TRUE) {
        kill(-T->PID, SIGKILL);
        siginfo_t Info{};
        // WNOWAIT waits for the end but leaves the zombie in place, so that KUClearChild can still
        // reap it and see its status.
        waitid(P_PID, (id_t)T->PID, &Info, WEXITED | WNOWAIT);
        KUClearChild();
      }
    }
    // The table is closed after the loop, which still asks it about children.
    KUPidTableClose();
    std::error_code EC;
    std::filesystem::remove_all(Dir, EC);
    KTrigFixture::TearDown();
  }

  // An executable script in the work directory.
  std::string Script(const std::string &Name, const std::string &Body)
  {
    // The stream is a temporary, so the file is written and closed at the end of the statement
    // below. A script still open for writing could not be executed (ETXTBSY).
    std::string P = Work + "/" + Name;
    std::ofstream(P) << "#!/bin/sh\n" << Body;
    chmod(P.c_str(), 0755);
    return P;
  }

  // A file that cannot be opened gives an empty string, so a script that never ran shows up as a
  // failed comparison in the caller.
  static std::string Read(const std::string &P)
  {
    std::ifstream F(P);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
  }

  // Waits (without reaping) until T's child has ended, unless the reaper took it already,
  // then lets the trigger see it.
  static void Finish(ktrig_t *T)
  {
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on to
    // its own checks.
    ASSERT_GT(T->PID, 1);
    if (KUPidIsListed(T->PID) == TRUE) {
      siginfo_t Info{};
      ASSERT_EQ(0, waitid(P_PID, (id_t)T->PID, &Info, WEXITED | WNOWAIT));
    }
    // The trigger learns of the end in this call, so state, exit code and the complete mark are to
    // be read after Finish, not before.
    ASSERT_EQ(SUCCESS, KTrigCheckState(T));
  }

  ktrig_t *NodeTrig(const std::string &Text)
  {
    // The node is made at first use. A test that needs variables on it sets N itself beforehand,
    // and this call then loads onto that same node.
    if (N == nullptr)
      N = Node("node01");
    return Load(&N->T, Text.c_str(), kxoNode, "node01");
  }

  std::string Dir, Spool, Work;
  knode_t *N = nullptr;
};

TEST_F(KTrigFireTest, ExitStatusSignalAndExitcodeByPolicy)
{
  struct Row {
    const char *Name, *Body, *Policy;
    KTrigStateEnum Want;
    // What T->ExitCode must hold, which is separate from the state. In the last row the printed
    // EXITCODE = 3 makes the trigger fail while ExitCode stays 0, the status the script really
    // exited with. For a child killed by a signal it is the signal's number.
    int WantCode;
  };
  // The policies turn on the sign of the code. Status 255 is expected as -128, hence a failure
  // under failneg and a success under failpos; 1 passes failneg because it is positive, and 3
  // fails failpos for the same reason. With no policy a status other than 0 fails, unless an
  // EXITCODE line says otherwise.
  const Row Rows[] = {
      {"zero, no policy", "exit 0\n", "", ktsSuccessful, 0},
      {"two, no policy", "exit 2\n", "", ktsFailure, 2},
      {"two, ignore", "exit 2\n", "ignore", ktsSuccessful, 2},
      {"one, failneg", "exit 1\n", "failneg", ktsSuccessful, 1},
      {"255, failneg", "exit 255\n", "failneg", ktsFailure, -128},
      {"255, failpos", "exit 255\n", "failpos", ktsSuccessful, -128},
      {"three, failpos", "exit 3\n", "failpos", ktsFailure, 3},
      {"killed by signal 9", "kill -9 $$\n", "", ktsFailure, 9},
      {"EXITCODE 0 wins over status 1", "echo EXITCODE=0\nexit 1\n", "", ktsSuccessful, 1},
      {"EXITCODE 3 on stderr, blanks", "echo note\necho 'EXITCODE = 3' >&2\nexit 0\n", "",
       ktsFailure, 0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string P = Script("ec" + std::to_string(I++), R.Body);
    std::string Text = "etype=start,atype=exec,action=" + P;
    // An empty policy leaves the attribute out of the text altogether, so those rows test the
    // default and not an empty value.
    if (*R.Policy != '\0')
      Text += std::string(",ecpolicy=") + R.Policy;
    ktrig_t *T = NodeTrig(Text);
    ASSERT_NE(nullptr, T);
    ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
    // Running, unless it ended before the launch's own look and the reaper took it.
    EXPECT_TRUE(T->State == ktsActive || bmisset(&T->InternalFlags, ktifIsComplete))
        << KTrigState[T->State];
    Finish(T);
    EXPECT_EQ(R.Want, T->State);
    EXPECT_EQ(R.WantCode, T->ExitCode);
    EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsComplete));
    void *V = nullptr;
    EXPECT_EQ(FAILURE, KUHTGetInt(&TrigPIDs, T->PID, &V, nullptr)) << "entry kept";
  }
}

// A time-out kills the child's whole process group; the child reaped, its number is never
// signalled again.
TEST_F(KTrigFireTest, TimeoutKillsTheProcessGroupOnce)
{
  struct Row {
    const char *Name, *Pre;
    KTrigStateEnum Want;
  };
  const Row Rows[] = {
      {"plain", "", ktsFailure},
      {"EXITCODE already printed", "echo EXITCODE=0\n", ktsSuccessful},
  };
  // As a sub-reaper this process inherits the grandchild once the script in between has died, and
  // can collect it with waitid. Otherwise the orphan would pass to another ancestor or to init,
  // and its killing signal could not be read here.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string PidFile = Work + "/grand" + std::to_string(I);
    // The background sleep stays in the script's process group, because a non-interactive shell
    // has no job control. Its number is written to a .tmp file and then renamed, so the loop below
    // sees either no file or the whole number. The final wait keeps the script alive until the
    // time-out.
    std::string P = Script("slow" + std::to_string(I++),
                           std::string(R.Pre) + "sleep 300 &\necho $! > " + PidFile +
                               ".tmp\nmv " + PidFile + ".tmp " + PidFile + "\nwait\n");
    ktrig_t *T = NodeTrig("etype=start,atype=exec,timeout=60,action=" + P);
    ASSERT_NE(nullptr, T);
    ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
    const int Child = T->PID;
    ASSERT_GT(Child, 1);
    // The grandchild's number, once the script wrote it.
    int Grand = 0;
    // Up to 5000 tries of about 1 ms each. Grand stays 0 while the file does not exist yet, which
    // keeps the loop going. Waiting here also makes sure that in the second row EXITCODE=0 was
    // printed before the clock is moved.
    for (int Try = 0; Try < 5000 && Grand == 0; Try++) {
      std::ifstream F(PidFile);
      if (!(F >> Grand))
        usleep(1000);
    }
    ASSERT_GT(Grand, 1);

    // The limit has to be exceeded, not just reached: with timeout=60 the trigger is still active
    // at 60 seconds and ended at 61. Only the scheduler's clock is moved, so no real time passes.
    KSched.Time = T->LaunchTime + 60;
    ASSERT_EQ(SUCCESS, KTrigCheckState(T));
    EXPECT_EQ(ktsActive, T->State) << "not yet";
    EXPECT_FALSE(bmisset(&T->InternalFlags, ktifIsComplete));

    KSched.Time = T->LaunchTime + 61;
    ASSERT_EQ(SUCCESS, KTrigCheckState(T));
    // In the second row the printed EXITCODE=0 outweighs the kill, and the timed-out trigger
    // counts as successful.
    EXPECT_EQ(R.Want, T->State);
    EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsComplete));
    // Once the child has ended its own child belongs to this (sub-reaping) process.
    siginfo_t Info{};
    // The child must have ended before the grandchild is looked for, since it is handed to this
    // process only at that moment. An unlisted child was already reaped.
    if (KUPidIsListed(Child) == TRUE) {
      ASSERT_EQ(0, waitid(P_PID, (id_t)Child, &Info, WEXITED | WNOWAIT));
    }
    // Gone: collected here with its signal, or already collected (then no such process).
    if (waitid(P_PID, (id_t)Grand, &Info, WEXITED) == 0) {
      EXPECT_EQ(SIGKILL, Info.si_status);
    } else {
      EXPECT_EQ(-1, kill(Grand, 0)) << "grandchild survived";
    }
    // Reaps the child that WNOWAIT left as a zombie above; from here on its number may be given to
    // a new process.
    KUClearChild();
    EXPECT_FALSE(KUPidIsListed(Child));
    // A later look changes nothing and signals nobody.
    KSched.Time += 100;
    // The clock now stands 161 seconds after the launch, far beyond the time-out, so a pass that
    // did not honour the complete mark would act on the old number again.
    ASSERT_EQ(SUCCESS, KSchedCheckTriggers(&N->T[0], -1, nullptr));
    EXPECT_EQ(R.Want, T->State);
  }
  // The setting belongs to the whole process and would otherwise carry over into the tests that
  // follow.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A trigger fired again is not finished by the reaped mark its last child left.
TEST_F(KTrigFireTest, RefiredTriggerFollowsItsNewChild)
{
  std::string Quick = Script("quick", "exit 0\n");
  // With exec the sleep replaces the shell, so the trigger's PID is that of the sleep itself and
  // no further process is in between.
  std::string Slow = Script("slow", "exec sleep 300\n");
  ktrig_t *T = NodeTrig("etype=start,atype=exec,multifire=TRUE,timeout=60,action=" + Quick);
  ASSERT_NE(nullptr, T);
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  Finish(T);
  ASSERT_EQ(ktsSuccessful, T->State);
  // The reset readies the same record for a second launch. The action is then swapped for the slow
  // script, so that the second child is surely still running when it is looked at.
  KTrigReset(T);
  KUStrDup(&T->Action, Slow.c_str());
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  // The check that matters: a harvested mark kept from the first child would make this look finish
  // the trigger at once, although its new child runs on.
  ASSERT_EQ(SUCCESS, KTrigCheckState(T));
  EXPECT_EQ(ktsActive, T->State);
  EXPECT_FALSE(bmisset(&T->InternalFlags, ktifIsComplete));
  const int Child = T->PID;
  // The time-out counts from the new launch, and 61 seconds exceed the 60 allowed. That the
  // trigger now fails shows it follows the second child.
  KSched.Time = T->LaunchTime + 61;
  ASSERT_EQ(SUCCESS, KTrigCheckState(T));
  EXPECT_EQ(ktsFailure, T->State);
  siginfo_t Info{};
  if (KUPidIsListed(Child) == TRUE) {
    ASSERT_EQ(0, waitid(P_PID, (id_t)Child, &Info, WEXITED | WNOWAIT));
    KUClearChild();
  }
}

// Values go into the argument vector one word each: blanks, quotes, ";" and "$(...)" stay
// inside their argument and never reach a shell.
TEST_F(KTrigFireTest, VariablesArriveAsSingleArguments)
{
  const std::string Out = Work + "/args.out";
  // The script puts a bar after each argument, so the output shows where one ends and the next
  // begins. A value split at its blanks would show extra bars.
  std::string P = Script("args", "for A in \"$@\"; do printf '%s|' \"$A\" >> " + Out +
                                      "; done\n");
  N = Node("node01");
  // If a shell ever read this value, the touch inside it would create the file pwned, whose
  // absence is checked at the end.
  const std::string Evil = "a b \"c\" 'd' ; $(touch " + Work + "/pwned) `id`";
  N->Variables["V"] = Evil;
  // The quotes keep the blanks inside the action's value while the trigger text is read. The line
  // is split into words by its own blanks, not by those that a variable brings in.
  ktrig_t *T = NodeTrig("etype=start,atype=exec,action=\"" + P + " $V $OID $NOPE x$OID\"");
  ASSERT_NE(nullptr, T);
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  Finish(T);
  EXPECT_EQ(ktsSuccessful, T->State);
  // Traced word by word: $V arrives whole, $OID becomes node01, the unknown $NOPE becomes
  // UNDEFINED, and x$OID shows that a name is also replaced in the middle of a word.
  EXPECT_EQ(Evil + "|node01|UNDEFINED|xnode01|", Read(Out));
  EXPECT_FALSE(std::filesystem::exists(Work + "/pwned"));
}

TEST_F(KTrigFireTest, OverlongSubstitutionFailsTheLaunchUncut)
{
  N = Node("node01");
  N->Variables["BIG"] = std::string(140000, 'x');
  std::string P = Script("big", "exit 0\n");
  ktrig_t *T = NodeTrig("etype=start,atype=exec,action=\"" + P + " $BIG\"");
  ASSERT_NE(nullptr, T);
  // The call reports SUCCESS even though nothing was launched: the failure is kept in the trigger,
  // in its state, flag and message. A PID of 0 shows that no child was started with a shortened
  // argument.
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  EXPECT_EQ(ktsFailure, T->State);
  EXPECT_EQ(0, T->PID);
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifFailureDetected));
  ASSERT_NE(nullptr, T->Msg);
  EXPECT_NE(nullptr, strstr(T->Msg, "does not fit"));
}

TEST_F(KTrigFireTest, MissingProgramFailsWithTheSpawnersText)
{
  ktrig_t *T = NodeTrig("etype=start,atype=exec,action=/no/such/prog");
  ASSERT_NE(nullptr, T);
  // As with an overlong value, the return code says only that the trigger was dealt with. The
  // spawner's reason is found in T->Msg.
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  EXPECT_EQ(ktsFailure, T->State);
  ASSERT_NE(nullptr, T->Msg);
  EXPECT_NE(nullptr, strstr(T->Msg, "cannot be located")) << T->Msg;
}

// A user's job trigger runs as the job's user (looked up, never made); it may name no other
// user, and never root.
TEST_F(KTrigFireTest, UserTriggerRunsAsTheJobsUser)
{
  // Running a child under another uid takes root, so without it, or without the test account, the
  // test is skipped instead of failed.
  if (geteuid() != 0 || !ktest::EnsureJobUser())
    GTEST_SKIP() << "needs root to make the test user";
  const struct passwd *PW = getpwnam(ktest::JobUser);
  ASSERT_NE(nullptr, PW);
  const std::string Out = Work + "/uid";
  std::string P = Script("whoami", "id -u > " + Out + "\n");

  struct Row {
    const char *Name, *JobUser, *Extra;
    bool Runs;
  };
  // The refused rows all end with the same message, whether the user named is a foreign one, the
  // job belongs to root or the account does not exist.
  const Row Rows[] = {
      {"the job's user", ktest::JobUser, "", true},
      {"names its own user", ktest::JobUser, ",flags=user+kuvoj", true},
      {"names another user", ktest::JobUser, ",flags=user+root", false},
      {"job of root", "root", "", false},
      {"user without an account", "kuvonosuchuser", "", false},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The output of the row before is removed, so a row cannot pass on a uid that an earlier child
    // wrote.
    std::filesystem::remove(Out);
    kjob_t *J = Job(("job.u" + std::to_string(I++)).c_str());
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserAdd(R.JobUser, &U));
    J->Credential.U = U;
    ktrig_t *T = Load(&J->Triggers, ("etype=start,atype=exec,action=" + P + R.Extra).c_str(),
                      kxoJob, J->Name);
    ASSERT_NE(nullptr, T);
    // The origin is set after loading, so it is the check made at firing that is tested here.
    T->Origin = ktoUser;
    ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
    if (!R.Runs) {
      EXPECT_EQ(ktsFailure, T->State);
      ASSERT_NE(nullptr, T->Msg);
      EXPECT_NE(nullptr, strstr(T->Msg, "could not get user info")) << T->Msg;
      continue;
    }
    Finish(T);
    EXPECT_EQ(ktsSuccessful, T->State);
    EXPECT_EQ(std::to_string(PW->pw_uid) + "\n", Read(Out));
  }
}

TEST_F(KTrigFireTest, UserTriggersMayNotChangeTheServer)
{
  kjob_t *J = Job("job.p");
  for (const char *A : {"changeparam", "modify", "jobpreempt"}) {
    SCOPED_TRACE(A);
    ktrig_t *T = Load(&J->Triggers,
                      (std::string("etype=start,atype=") + A + ",action=LOGLEVEL 9").c_str(),
                      kxoJob, "job.p");
    ASSERT_NE(nullptr, T);
    // The Load helper takes these types without complaint. Marking the trigger as a user's
    // afterwards brings the refusal at firing into play, while the lines further down test the one
    // at loading.
    T->Origin = ktoUser;
    ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
    EXPECT_EQ(ktsFailure, T->State);
    ASSERT_NE(nullptr, T->Msg);
    EXPECT_EQ(std::string("trigger action type ") + A + " not allowed", T->Msg);

    // A user's text is refused when it is loaded; an administrator's is taken.
    const int Before = Count(J->Triggers);
    char EMsg[1024] = "";
    const std::string Text = std::string("etype=end,atype=") + A + ",action=x";
    EXPECT_EQ(FAILURE, KTrigDirLoadLive(&J->Triggers, Text.c_str(), kxoJob, "job.p", J, ktoUser,
                                        EMsg, nullptr));
    EXPECT_EQ(std::string("trigger action type ") + A + " not allowed", EMsg);
    EXPECT_EQ(Before, Count(J->Triggers));
    EXPECT_EQ(SUCCESS, KTrigDirLoadLive(&J->Triggers, Text.c_str(), kxoJob, "job.p", J, ktoAdmin,
                                        EMsg, nullptr));
    EXPECT_EQ(Before + 1, Count(J->Triggers));
  }
}

// A user's trigger acts with its user's rights: a reservation only for a user the service
// table grants reservation control in full, internal actions never on nodes, managers, the
// scheduler or triggers. Refused when loaded and again when fired.
TEST_F(KTrigFireTest, UserTriggersActWithTheirUsersRights)
{
  // The index into Admin is the level that the rows speak of: trigboss stands at level 1 and may
  // reserve, trigop at level 4 and may not. trigplain is in neither place.
  snprintf(KSched.Admin[1].UName[0], KMAX_NAME, "trigboss");
  snprintf(KSched.Admin[4].UName[0], KMAX_NAME, "trigop");
  struct Row {
    const char *Name, *User, *Text;
    bool Taken;
  };
  const Row Rows[] = {
      {"reserve by a plain user", "trigplain", "etype=start,atype=reserve,action=99999999", false},
      {"reserve by level 4", "trigop", "etype=start,atype=reserve,action=99999999", false},
      {"reserve by level 1", "trigboss", "etype=start,atype=reserve,action=3600", true},
      {"internal action on nodes", "trigplain", "etype=start,atype=internal,action=node:ALL:modify:state=drained", false},
      {"internal action on the scheduler", "trigplain", "etype=start,atype=internal,action=sched:-:vmmigrate:rsv", false},
      {"internal hold of its own job", "trigplain", "etype=start,atype=internal,action=job:-:modify:hold=user", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // R refers to an element of Rows, so the subtraction gives the row's index. It keeps the job
    // names apart where one user has several rows, as in job.r.trigplain0 and job.r.trigplain3.
    kjob_t *J = Job((std::string("job.r.") + R.User + std::to_string(&R - Rows)).c_str());
    ASSERT_NE(nullptr, J);
    // trigplain is added once for each of its rows; adding a name that is already there has to
    // succeed too.
    ASSERT_EQ(SUCCESS, KUserAdd(R.User, &J->Credential.U));
    const int Before = Count(J->Triggers);
    char EMsg[1024] = "";
    EXPECT_EQ(R.Taken ? SUCCESS : FAILURE,
              KTrigDirLoadLive(&J->Triggers, R.Text, kxoJob, J->Name, J, ktoUser, EMsg, nullptr));
    EXPECT_EQ(Before + (R.Taken ? 1 : 0), Count(J->Triggers));
    if (!R.Taken) {
      EXPECT_NE(nullptr, strstr(EMsg, "not allowed")) << EMsg;
      // A record that carries one anyway (loaded from elsewhere) does nothing when it fires.
      ktrig_t *T = Load(&J->Triggers, R.Text, kxoJob, J->Name);
      ASSERT_NE(nullptr, T);
      T->O = J;
      T->Origin = ktoUser;
      ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
      EXPECT_EQ(ktsFailure, T->State);
      ASSERT_NE(nullptr, T->Msg);
      // Loading and firing must refuse in the same words, so the text from the first is compared
      // with that from the second.
      EXPECT_STREQ(EMsg, T->Msg);
    }
  }
}

TEST_F(KTrigFireTest, MailGoesToTheJobsUserAndFollowsTheSend)
{
  const std::string Out = Work + "/mail";
  std::string P = Script("mailer", "{ for A in \"$@\"; do echo \"arg:$A\"; done; cat; } > " +
                                       Out + ".tmp; mv " + Out + ".tmp " + Out + "\n");
  KUStrCpy(KSched.Action[kactMail], P.c_str(), sizeof(KSched.Action[kactMail]));
  kjob_t *J = Job("job.m");
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  KUStrDup(&U->EMailAddress, "alice@example.org");
  J->Credential.U = U;
  ktrig_t *T = Load(&J->Triggers, "etype=start,atype=mail,action=\"job $OID went $NOPE\"",
                    kxoJob, "job.m");
  ASSERT_NE(nullptr, T);
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  // Success is recorded as soon as the mailer has been started, before anything is known of how it
  // ends.
  EXPECT_EQ(ktsSuccessful, T->State);
  std::string Mail;
  for (int Try = 0; Try < 5000 && !std::filesystem::exists(Out); Try++)
    usleep(1000); // the mailer is not waited for by the server
  Mail = Read(Out);
  EXPECT_NE(std::string::npos, Mail.find("arg:alice@example.org\n")) << Mail;
  // The check after this one compares the last place of the text with the mail's size less the
  // text's length, 15 characters. The message must therefore end the mail exactly, with the blank
  // before $NOPE kept and nothing put in its place.
  EXPECT_NE(std::string::npos, Mail.find("Subject: kuvo update")) << Mail;
  // No default for mail: the undefined name is left out.
  EXPECT_EQ(Mail.size() - strlen("job job.m went "), Mail.rfind("job job.m went ")) << Mail;

  // A class has no recipient; without a mail program nothing is sent: both fail.
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  ktrig_t *CT = Load(&C->TList, "etype=start,atype=mail,action=hello", kxoClass, "batch");
  ASSERT_NE(nullptr, CT);
  // Neither a missing recipient nor a missing mail program changes the return code; both are seen
  // in the trigger's state.
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(CT));
  EXPECT_EQ(ktsFailure, CT->State);
  KSched.Action[kactMail][0] = '\0';
  ktrig_t *T2 = Load(&J->Triggers, "etype=start,atype=mail,action=x", kxoJob, "job.m");
  ASSERT_NE(nullptr, T2);
  EXPECT_EQ(SUCCESS, KTrigInitiateAction(T2));
  EXPECT_EQ(ktsFailure, T2->State);
  EXPECT_TRUE(bmisset(&T2->InternalFlags, ktifFailureDetected));
}

TEST_F(KTrigFireTest, CrashLeftoversAreFailedAndTheJobHeld)
{
  kjob_t *J = Job("job.c");
  ktrig_t *JT = Load(&J->Triggers, "etype=start,atype=exec,action=/bin/true", kxoJob, "job.c");
  ktrig_t *NT = NodeTrig("etype=start,atype=exec,action=/bin/true");
  ktrig_t *Async = NodeTrig("etype=start,atype=exec,action=/bin/true,flags=asynchronous");
  ktrig_t *Idle = NodeTrig("etype=start,atype=exec,action=/bin/true");
  ASSERT_TRUE(JT && NT && Async && Idle);
  // Idle is left out on purpose: a trigger that was never started must come through the clean-up
  // unchanged.
  for (ktrig_t *T : {JT, NT, Async}) {
    KTrigSetState(T, ktsActive);
    T->LaunchTime = Now - 100;
    T->PID = 99999999; // a number from the previous run: never signalled
  }
  // Of the three active triggers, the two ordinary ones are closed as failed with the present time
  // as their end. The asynchronous one stays active.
  ASSERT_EQ(SUCCESS, KTrigFailIncomplete());
  for (ktrig_t *T : {JT, NT}) {
    EXPECT_EQ(ktsFailure, T->State);
    EXPECT_EQ(ktsFailure, T->LastExecStatus);
    EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsComplete));
    EXPECT_EQ(Now, T->EndTime);
  }
  EXPECT_EQ(ktsActive, Async->State);
  EXPECT_EQ(ktsNONE, Idle->State);
  // The failure of a job's trigger also reaches the job, as a user hold and as a message that
  // names the trigger.
  EXPECT_TRUE(bmisset(&J->Hold, khUser));
  bool Named = false;
  for (kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    if (M->Data != nullptr &&
        strstr(M->Data, (std::string("trigger '") + JT->TName + "' did not properly complete")
                            .c_str()) != nullptr)
      Named = true;
  EXPECT_TRUE(Named);
}

// -- the pass, with a set clock

long TestClockMS = 0;
// Time moves only when it is asked for, so the number of triggers a budget lets through does not
// depend on the machine's speed.
long TestClock()
{
  return TestClockMS += 10; // every look at the clock costs 10 ms
}

// Adds a counted clock for the pass to the firing fixture. The counter starts at 0 in each test,
// so the readings are the same whatever ran before.
class KTrigPassTest : public KTrigFireTest {
 protected:
  void SetUp() override
  {
    KTrigFireTest::SetUp();
    TestClockMS = 0;
    KTrigSetPassClock(TestClock);
  }
  void TearDown() override
  {
    // The test clock is taken out before the base fixture goes, so it does not reach into a later
    // test.
    KTrigSetPassClock(nullptr);
    KTrigFireTest::TearDown();
  }
  // A query action starts no child (and still fails): a fired trigger has its launch time.
  static bool Fired(const ktrig_t *T) { return T->LaunchTime == KSched.Time; }
};

TEST_F(KTrigPassTest, BudgetStopsAndTheNextCallResumes)
{
  std::vector<ktrig_t *> L;
  for (int I = 0; I < 20; I++) {
    ktrig_t *T = NodeTrig("etype=start,atype=query,action=q");
    ASSERT_NE(nullptr, T);
    T->ETime = Now - 1;
    L.push_back(T);
  }
  // The counters add up over calls, so they are cleared to let the checks below count from the
  // first call.
  KSched.TrigStats = ktrigstats_t{};
  int Resume = 0;
  // 10 ms per look: a budget of 45 ms lets four triggers through per call.
  ASSERT_EQ(SUCCESS, KSchedCheckTriggers(nullptr, 45, &Resume));
  EXPECT_GT(Resume, 0);
  EXPECT_EQ(0, KSched.TrigStats.NumAllTrigsEvaluatedThisIteration);
  EXPECT_EQ(1, KSched.TrigStats.NumTrigCheckInterruptsThisIteration);
  const int FirstStop = Resume;
  int FiredNow = 0;
  for (ktrig_t *T : L)
    FiredNow += Fired(T) ? 1 : 0;
  // All twenty triggers are due, so the position where the pass stopped equals the number fired,
  // provided it began at the front and left none out.
  EXPECT_EQ(FirstStop, FiredNow);
  EXPECT_TRUE(Fired(L[0]));
  EXPECT_FALSE(Fired(L[19]));

  int Calls = 1;
  // Fifty calls are far more than twenty triggers need at about four a call; the bound ends the
  // loop if the pass never reports completion.
  while (KSched.TrigStats.NumAllTrigsEvaluatedThisIteration == 0 && Calls < 50) {
    const int Before = Resume;
    ASSERT_EQ(SUCCESS, KSchedCheckTriggers(nullptr, 45, &Resume));
    Calls++;
    if (KSched.TrigStats.NumAllTrigsEvaluatedThisIteration == 0) {
      EXPECT_GT(Resume, Before) << "each call goes on where the last stopped";
    }
  }
  EXPECT_EQ(1, KSched.TrigStats.NumAllTrigsEvaluatedThisIteration);
  EXPECT_EQ(0, Resume);
  // Interrupted calls count as checks as well, while a completed evaluation is counted once, when
  // the end of the table is reached. Resume then goes back to 0 for the next round.
  EXPECT_EQ(Calls, KSched.TrigStats.NumTrigChecksThisIteration);
  for (ktrig_t *T : L)
    EXPECT_TRUE(Fired(T)) << T->TName;
}

TEST_F(KTrigPassTest, DecisionsOfOnePass)
{
  struct Row {
    const char *Name, *Text;
    long ETime, Launch;
    bool Complete, Shutdown;
    bool WantFired, WantRemoved;
  };
  // The two multifire rows lie on either side of the re-arm time, 600 and 599 seconds after the
  // launch. Neither fires in this pass: at 600 the trigger is re-armed, which
  // RearmedTriggerFiresAgainAndDependenciesOpen checks, but its launch time stays as it was.
  const Row Rows[] = {
      {"due", "etype=start,atype=query,action=q", Now - 1, 0, false, false, true, false},
      {"not armed", "etype=start,atype=query,action=q", 0, 0, false, false, false, false},
      {"armed later", "etype=start,atype=query,action=q", Now + 1, 0, false, false, false, false},
      {"expired though due", "etype=start,atype=query,action=q,expiretime=1699999999", Now - 1, 0,
       false, false, false, true},
      {"complete, single", "etype=start,atype=query,action=q", Now - 700, Now - 700, true, false, false,
       false},
      {"multi, rearmed at 600", "etype=start,atype=query,action=q,multifire=TRUE,rearmtime=600",
       Now - 600, Now - 600, true, false, false, false},
      {"multi, not yet rearmed", "etype=start,atype=query,action=q,multifire=TRUE,rearmtime=600",
       Now - 599, Now - 599, true, false, false, false},
      {"shutdown holds node triggers", "etype=start,atype=query,action=q", Now - 1, 0, false, true,
       false, false},
      {"disabled", "etype=start,atype=query,action=q,disabled=TRUE", Now - 1, 0, false, false, false,
       false},
      {"dependency unmet", "etype=start,atype=query,action=q,requires=ready", Now - 1, 0, false, false,
       false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktrig_t *T = NodeTrig(R.Text);
    ASSERT_NE(nullptr, T);
    // The name is copied because the pass may remove the trigger, as it does in the expired row;
    // the lookup afterwards must not depend on the record.
    const std::string ID = T->TName;
    T->ETime = R.ETime;
    T->LaunchTime = R.Launch;
    if (R.Complete) {
      KTrigSetState(T, ktsSuccessful);
      bmset(&T->InternalFlags, ktifIsComplete);
    }
    KSched.Shutdown = R.Shutdown ? TRUE : FALSE;
    ASSERT_EQ(SUCCESS, KSchedCheckTriggers(N->T, -1, nullptr));
    KSched.Shutdown = FALSE;
    ktrig_t *F = nullptr;
    // A trigger counts as removed when its name is no longer found, or when the name leads to a
    // record that is not in use.
    const bool Gone = KTrigFind(ID.c_str(), &F) == FAILURE || KTrigIsReal(F) == FALSE;
    EXPECT_EQ(R.WantRemoved, Gone);
    if (!Gone) {
      EXPECT_EQ(R.WantFired, Fired(T)) << KTrigState[T->State];
    }
    // An unfired trigger left on the node would be looked at again in the next row's pass. The one
    // held back by the shutdown, for example, is due and would fire as soon as the shutdown mark
    // is gone.
    if (!Gone && !R.WantFired)
      KTrigRemove(T, nullptr, TRUE);
  }
}

TEST_F(KTrigPassTest, RearmedTriggerFiresAgainAndDependenciesOpen)
{
  ktrig_t *T = NodeTrig("etype=start,atype=query,action=q,multifire=TRUE,rearmtime=600");
  ASSERT_NE(nullptr, T);
  T->ETime = Now - 600;
  T->LaunchTime = Now - 600;
  KTrigSetState(T, ktsSuccessful);
  bmset(&T->InternalFlags, ktifIsComplete);
  // Exactly 600 seconds have passed since the launch, which is enough for rearmtime=600. The pass
  // clears the outcome and the complete mark.
  ASSERT_EQ(SUCCESS, KSchedCheckTriggers(N->T, -1, nullptr));
  EXPECT_EQ(ktsNONE, T->State) << "re-armed";
  EXPECT_FALSE(bmisset(&T->InternalFlags, ktifIsComplete));

  // The dot separates two conditions that must both hold: ready has to be set and, because of the
  // exclamation mark, gone must not be.
  ktrig_t *D = NodeTrig("etype=start,atype=query,action=q,requires=ready.!gone");
  ASSERT_NE(nullptr, D);
  D->ETime = Now - 1;
  std::string Why;
  EXPECT_EQ(FAILURE, KTrigCheckDependencies(D, nullptr, &Why));
  EXPECT_NE(std::string::npos, Why.find("ready")) << Why;
  N->Variables["ready"] = "1";
  EXPECT_EQ(SUCCESS, KTrigCheckDependencies(D, nullptr, &Why)) << Why;
  // An empty value still counts as set, so the condition on gone fails although the variable holds
  // nothing.
  N->Variables["gone"] = "";
  EXPECT_EQ(FAILURE, KTrigCheckDependencies(D, nullptr, &Why)) << "not-set item found";
  N->Variables.erase("gone");
  ASSERT_EQ(SUCCESS, KSchedCheckTriggers(N->T, -1, nullptr));
  EXPECT_TRUE(Fired(D));
}

// -- thresholds

TEST_F(KTrigFireTest, ThresholdsPerOwnerWithFailOffset)
{
  kjob_t *J = Job("job.t");
  // These figures give both measures. The job has waited 7200 seconds, above the 3600 asked for.
  // Its expansion factor is (7200 + 3600) / 3600 = 3.0, above 2.5.
  J->SubmitTime = Now - 7200;
  J->WCLimit = 3600;
  J->State = kjsIdle;
  ktrig_t *QT = Load(&J->Triggers, "etype=start,atype=query,action=q,threshold=QueueTime>3600",
                     kxoJob, "job.t");
  ktrig_t *XF = Load(&J->Triggers, "etype=start,atype=query,action=q,threshold=XFactor>2.5",
                     kxoJob, "job.t");
  ASSERT_TRUE(QT && XF);
  double U = 0;
  char Msg[1024];
  EXPECT_EQ(SUCCESS, KTrigCheckThresholdUsage(QT, &U, Msg)) << Msg;
  EXPECT_DOUBLE_EQ(7200.0, U);
  EXPECT_EQ(SUCCESS, KTrigCheckThresholdUsage(XF, &U, Msg)) << Msg;
  EXPECT_DOUBLE_EQ(3.0, U);
  J->State = kjsRunning; // a running job measures 0
  EXPECT_EQ(FAILURE, KTrigCheckThresholdUsage(XF, &U, Msg));
  EXPECT_DOUBLE_EQ(0.0, U);
  EXPECT_STREQ("threshold not satisfied - requires usage 0.000000 > 2.500000", Msg);

  // The comparison must hold for the fail offset, every check in between.
  J->State = kjsIdle;
  QT->FailOffset = 300;
  QT->FailTime = 0;
  // The usage is high enough, yet the check fails: this first look only starts the clock by
  // setting FailTime to the present, so 0 of the 300 seconds have been met.
  EXPECT_EQ(FAILURE, KTrigCheckThresholdUsage(QT, &U, Msg));
  EXPECT_EQ(Now, QT->FailTime);
  EXPECT_STREQ("threshold duration not met - currently 00:00:00 of 00:05:00", Msg);
  KSched.Time = Now + 299;
  EXPECT_EQ(FAILURE, KTrigCheckThresholdUsage(QT, &U, Msg));
  // Reaching the offset is enough: 299 seconds fail and 300 succeed. The job has gone on waiting
  // meanwhile, so the usage kept in the trigger is 7200 + 300 = 7500.
  KSched.Time = Now + 300;
  EXPECT_EQ(SUCCESS, KTrigCheckThresholdUsage(QT, &U, Msg));
  EXPECT_DOUBLE_EQ(7500.0, QT->ThresholdUsage);
  // With the submit time moved to the present the wait is 0, the comparison fails, and FailTime
  // returns to 0. A later rise has to last the full offset again.
  J->SubmitTime = KSched.Time; // no longer waited long: the clock starts anew
  EXPECT_EQ(FAILURE, KTrigCheckThresholdUsage(QT, &U, Msg));
  EXPECT_EQ(0, QT->FailTime);
  KSched.Time = Now;

  struct Row {
    const char *Name;
    KXMLOTypeEnum OType;
    const char *Text, *WantMsg;
  };
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  krsv_t *R = nullptr;
  kbitmap_t F;
  ASSERT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &F, nullptr, Now,
                                Now + 100, 0, -1, "r1", &R, nullptr, nullptr, nullptr, FALSE));
  N = Node("node01");
  const Row Rows[] = {
      {"class backlog without idle stats", kxoClass, "etype=start,atype=query,action=q,threshold=Backlog>1",
       "no idle stats available"},
      {"reservation without usage", kxoRsv, "etype=start,atype=query,action=q,threshold=CPULoad>1",
       "no reservation usage recorded"},
      {"node cpu load", kxoNode, "etype=start,atype=query,action=q,threshold=CPULoad>1",
       "threshold type not supported"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Each kind of owner keeps its triggers in a list of its own, so the switch picks the list and
    // the id that match the row's type.
    karray_t **L = nullptr;
    const char *OID = "";
    switch (Rw.OType) {
    case kxoClass: L = &C->TList; OID = "batch"; break;
    case kxoRsv: L = &R->T; OID = "r1"; break;
    default: L = &N->T; OID = "node01"; break;
    }
    ktrig_t *T = Load(L, Rw.Text, Rw.OType, OID);
    ASSERT_NE(nullptr, T);
    EXPECT_EQ(FAILURE, KTrigCheckThresholdUsage(T, &U, Msg));
    EXPECT_STREQ(Rw.WantMsg, Msg);
  }
  // The usage is the first figure divided by the second, 30 / 100 = 0.3, which is above the 0.25
  // in the trigger's text.
  R->CBPS = 30;
  R->CRPS = 100;
  ktrig_t *RT = Load(&R->T, "etype=start,atype=query,action=q,threshold=Usage>0.25", kxoRsv, "r1");
  ASSERT_NE(nullptr, RT);
  EXPECT_EQ(SUCCESS, KTrigCheckThresholdUsage(RT, &U, Msg)) << Msg;
  EXPECT_DOUBLE_EQ(0.3, U);
}

} // namespace

namespace {

// Removing a trigger whose action still runs keeps the child's entry, so that its end is
// still reaped and recorded; the entry goes once the child has ended.
TEST_F(KTrigFireTest, RemovedTriggerKeepsItsRunningChildUntilItEnds)
{
  std::string Slow = Script("lingering", "exec sleep 300\n");
  ktrig_t *T = NodeTrig("etype=start,atype=exec,timeout=60,action=" + Slow);
  ASSERT_NE(nullptr, T);
  ASSERT_EQ(SUCCESS, KTrigInitiateAction(T));
  const int Child = T->PID;
  ASSERT_GT(Child, 1);
  void *V = nullptr;
  // The child's entry is found by its process number, not through the trigger, which is why it can
  // outlast the trigger's removal.
  ASSERT_EQ(SUCCESS, KUHTGetInt(&TrigPIDs, Child, &V, nullptr));

  ASSERT_EQ(SUCCESS, KTrigRemove(T, nullptr, FALSE));
  V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGetInt(&TrigPIDs, Child, &V, nullptr)) << "entry of a running child";
  EXPECT_EQ(0, KTrigForgetEndedChildren()) << "still running";
  // The removed trigger's record is still read here: it keeps the child's number until the entry
  // is forgotten.
  EXPECT_EQ(Child, T->PID);

  // The child is ended from outside, waited for without being reaped, and then left to
  // KUClearChild, whose recording of the end is what the next checks look at.
  kill(-Child, SIGKILL);
  siginfo_t Info{};
  ASSERT_EQ(0, waitid(P_PID, (id_t)Child, &Info, WEXITED | WNOWAIT));
  KUClearChild();
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsHarvested)) << "the end was recorded";
  ASSERT_NE(nullptr, V);
  // V was fetched before the child ended and is still valid, because reaping fills in the entry
  // without dropping it. The status must be read before KTrigForgetEndedChildren removes the
  // entry.
  EXPECT_TRUE(WIFSIGNALED(static_cast<kpid_t *>(V)->StatLoc));

  // The return value is the number of entries dropped. Dropping one also sets the trigger's PID to
  // 0.
  EXPECT_EQ(1, KTrigForgetEndedChildren());
  EXPECT_EQ(FAILURE, KUHTGetInt(&TrigPIDs, Child, &V, nullptr));
  EXPECT_EQ(0, T->PID);
}

} // namespace

namespace {

// Of several removed triggers whose actions ran on, only those whose child has since ended
// are forgotten; one whose entry went with a reset, or whose record was released, is passed
// over without being read again.
TEST_F(KTrigFireTest, ForgettingEndedChildrenOfSeveralRemovedTriggers)
{
  std::string Slow = Script("lingering", "exec sleep 300\n");
  // The names are indexes into T and Child, one for each fate a removed trigger meets below, and
  // the last gives their size. Inside this test Count hides the fixture's helper of that name.
  enum { Ends, Runs, Reset, Released, Count };
  ktrig_t *T[Count] = {};
  int Child[Count] = {};
  // Every child is ended whatever the test's outcome.
  struct Reaper {
    // Points into the test's own array, which is declared before the guard and so outlives it. The
    // destructor also runs when a failed ASSERT leaves the test early.
    int *Child;
    ~Reaper()
    {
      for (int I = 0; I < Count; I++) {
        // Entries at 0 were never started, and a number below 2 must not be negated for kill. When
        // kill fails there is no such group left, as for the children the test has already ended
        // and reaped.
        if (Child[I] <= 1 || kill(-Child[I], SIGKILL) != 0)
          continue;
        // A listed child is left to the server's own reaper so that the table stays right; one
        // that is not listed is collected directly.
        if (KUPidIsListed(Child[I]) == TRUE) {
          siginfo_t Info{};
          waitid(P_PID, (id_t)Child[I], &Info, WEXITED | WNOWAIT);
          KUClearChild();
        } else {
          waitpid(Child[I], nullptr, 0);
        }
      }
    }
  } R{Child};
  for (int I = 0; I < Count; I++) {
    T[I] = NodeTrig("etype=start,atype=exec,timeout=60,action=" + Slow);
    ASSERT_NE(nullptr, T[I]);
    ASSERT_EQ(SUCCESS, KTrigInitiateAction(T[I]));
    Child[I] = T[I]->PID;
    ASSERT_GT(Child[I], 1);
    ASSERT_EQ(SUCCESS, KTrigRemove(T[I], nullptr, FALSE));
  }
  EXPECT_EQ(0, KTrigForgetEndedChildren()) << "all still running";

  // Both calls drop the entry at once, although the two children are still running. From here on
  // the trigger records no longer lead to them, and the guard above ends them.
  ASSERT_EQ(SUCCESS, KTrigReset(T[Reset]));
  ASSERT_EQ(SUCCESS, KTrigFreeContents(T[Released]));
  void *V = nullptr;
  EXPECT_EQ(FAILURE, KUHTGetInt(&TrigPIDs, Child[Reset], &V, nullptr));
  EXPECT_EQ(FAILURE, KUHTGetInt(&TrigPIDs, Child[Released], &V, nullptr));

  kill(-Child[Ends], SIGKILL);
  siginfo_t Info{};
  ASSERT_EQ(0, waitid(P_PID, (id_t)Child[Ends], &Info, WEXITED | WNOWAIT));
  KUClearChild();
  // Exactly one is counted: the child still running is kept, and the reset and released triggers
  // are no longer considered.
  EXPECT_EQ(1, KTrigForgetEndedChildren());
  EXPECT_EQ(0, T[Ends]->PID);
  EXPECT_EQ(FAILURE, KUHTGetInt(&TrigPIDs, Child[Ends], &V, nullptr));
  EXPECT_EQ(Child[Runs], T[Runs]->PID);
  EXPECT_EQ(SUCCESS, KUHTGetInt(&TrigPIDs, Child[Runs], &V, nullptr)) << "still running";
  EXPECT_EQ(0, KTrigForgetEndedChildren()) << "nothing more has ended";

  kill(-Child[Runs], SIGKILL);
  ASSERT_EQ(0, waitid(P_PID, (id_t)Child[Runs], &Info, WEXITED | WNOWAIT));
  KUClearChild();
  EXPECT_EQ(1, KTrigForgetEndedChildren());
  EXPECT_EQ(0, T[Runs]->PID);
  EXPECT_EQ(FAILURE, KUHTGetInt(&TrigPIDs, Child[Runs], &V, nullptr));
  // Nothing is left to forget, and the two triggers whose entries went early are not counted
  // afterwards either.
  EXPECT_EQ(0, KTrigForgetEndedChildren());
}

} // namespace
