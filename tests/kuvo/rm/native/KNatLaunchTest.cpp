// The launcher thread of asynchronous native starts: programs start off the main thread,
// their output and error come through pipes (no file is made), and the outcome is applied at
// collection to the job found again by name.
#include "KNat.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <sys/vfs.h>
#include <thread>

#include "KJobState.h"
#include "KSysJobEnd.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KNatTestUtil.h"

namespace {

// The lines of Text in sorted order: runs of their own may end in any order.
std::string SortedLines(const std::string &Text)
{
  std::vector<std::string> Lines;
  for (size_t P = 0, E; P < Text.size(); P = E + 1) {
    E = Text.find('\n', P);
    Lines.push_back(Text.substr(P, E - P + 1));
  }
  std::sort(Lines.begin(), Lines.end());
  std::string Out;
  for (const std::string &L : Lines)
    Out += L;
  return Out;
}

class KNatLaunchTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    ASSERT_EQ(SUCCESS, KNodeAdd("alpha", &Alpha));
    // The job's user is a name only, run with the test's own ids: a user alice of this
    // machine must not lend it her home directory.
    KSched.OSCredLookup = kapNever;
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
    Alice->OID = KSched.UID;
    Staff->OID = KSched.GID;
    KSched.AllowRootJobs = TRUE;
    bmset(&R->Flags, krmfASyncStart);
    KUStrDup(&R->Env, ("WORK=" + Work).c_str());
  }
  // Job Name of alice with one task on alpha.
  kjob_t *OnAlpha(const char *Name)
  {
    kjob_t *J = Job(Name);
    J->Credential.U = Alice;
    J->Credential.G = Staff;
    J->TaskMap = static_cast<int *>(calloc(2, sizeof(int)));
    J->TaskMap[0] = Alpha->Index;
    J->TaskMap[1] = -1;
    J->TaskMapSize = 2;
    KNLSetNodeAtIndex(&J->NodeList, 0, Alpha);
    KNLSetTCAtIndex(&J->NodeList, 0, 1);
    KNLTerminateAtIndex(&J->NodeList, 1);
    return J;
  }
  // Collects until no launch of R is left (at most about 20 s); the failures found.
  int CollectAll()
  {
    int Failed = 0;
    for (int I = 0; I < 2000 && KNatLaunchCount(R) > 0; I++) {
      Failed += KNatLaunchCollect(R);
      if (KNatLaunchCount(R) > 0)
        usleep(10000);
    }
    EXPECT_EQ(0, KNatLaunchCount(R));
    return Failed;
  }
  // Names in the spool directory.
  // The files of the spool directory but the job-end FIFO, which a start makes.
  std::vector<std::string> SpoolFiles() { return DirFiles(Spool); }
  // The names in directory Dir but the wake FIFO's.
  std::vector<std::string> DirFiles(const std::string &Dir)
  {
    std::vector<std::string> Names;
    DIR *D = opendir(Dir.c_str());
    if (D == nullptr)
      return Names;
    while (struct dirent *E = readdir(D))
      if (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0 &&
          strcmp(E->d_name, KNAT_WAKE_NAME) != 0)
        Names.push_back(E->d_name);
    closedir(D);
    return Names;
  }
  static std::string Note(const kjob_t *J)
  {
    return (J->MessageBuffer != nullptr && J->MessageBuffer->Data != nullptr) ? J->MessageBuffer->Data : "";
  }
  knode_t *Alpha = nullptr;
  kgcred_t *Alice = nullptr, *Staff = nullptr;
};

// Output and error are read through pipes while the program runs: a program writing far more
// than a pipe holds ends and is collected, what is kept is bounded, and a program that ends
// without a word is judged by its exit status. No temporary file is made.
TEST_F(KNatLaunchTest, OutputAndErrorComeThroughPipes)
{
  struct Row {
    const char *Name;
    const char *Body;
    int WantFailed;
    const char *WantNote; // prefix; "" = no note
  };
  const Row Rows[] = {
      {"silent success", "exit 0\n", 0, ""},
      {"silent failure", "exit 5\n", 1, "cannot start job - request failed with rc=5"},
      {"much output, then an error", "head -c 1048576 /dev/zero | tr '\\0' x\necho 'ERROR: big' >&2\nexit 1\n",
       1, "cannot start job - ERROR: big"},
      {"much error output", "head -c 1048576 /dev/zero | tr '\\0' y >&2\nexit 1\n", 1,
       "cannot start job - yyyyyyyy"},
      {"output only, success", "head -c 300000 /dev/zero | tr '\\0' z\n", 0, ""},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    SetURL(krmaJobStartURL, "exec://" + Script("pipes" + std::to_string(I), W.Body));
    kjob_t *J = OnAlpha(("77" + std::to_string(I++)).c_str());
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    EXPECT_EQ(W.WantFailed, CollectAll());
    const std::string Got = Note(J);
    EXPECT_EQ(0u, Got.find(W.WantNote)) << Got.substr(0, 200);
    if (W.WantNote[0] == '\0') {
      EXPECT_EQ("", Got);
    }
    EXPECT_LT(Got.size(), 1100u) << "the note holds a bounded part of the error";
    EXPECT_TRUE(SpoolFiles().empty()) << "no output file is made";
  }
}

// A start program that leaves a process holding its output (a waiter that kept the pipes) is
// collected when the program itself ends, not when that process does.
TEST_F(KNatLaunchTest, AProcessLeftHoldingThePipesDoesNotHoldTheLaunch)
{
  SetURL(krmaJobStartURL,
         "exec://" + Script("keeper", "sleep 60 &\necho $! > \"$WORK/keeper.pid\"\necho started\n"));
  kjob_t *J = OnAlpha("7801");
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_EQ(0, CollectAll());
  EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::seconds(30));
  EXPECT_EQ("", Note(J));
  const std::string Pid = ktest::ReadFile(Work + "/keeper.pid");
  if (!Pid.empty())
    kill(std::stoi(Pid), SIGKILL);
}

// A start program that cannot be run fails at collection with the starter's reason; the
// start itself returns at once.
TEST_F(KNatLaunchTest, AProgramThatCannotRunFailsAtCollection)
{
  const std::string Path = Script("notexec", "exit 0\n");
  SetURL(krmaJobStartURL, "exec://" + Path);
  chmod(Path.c_str(), 0644); // after the configuration, which refuses it
  kjob_t *J = OnAlpha("7802");
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
  EXPECT_EQ(1, CollectAll());
  EXPECT_EQ(0u, Note(J).find("cannot start job - exec '" + Path + "' cannot be located")) << Note(J);
}

// The outcome goes to the job found by name at collection: a job gone meanwhile is skipped
// (the failure still counts), another job of the same manager keeps its own outcome.
TEST_F(KNatLaunchTest, AJobGoneBeforeCollectionIsSkipped)
{
  SetURL(krmaJobStartURL, "exec://" + Script("fails", "echo 'ERROR: gone' >&2\nexit 1\n"));
  kjob_t *Gone = OnAlpha("7803");
  kjob_t *Kept = OnAlpha("7804");
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobStart(Gone, R, Msg, nullptr)) << Msg;
  ASSERT_EQ(SUCCESS, KNatJobStart(Kept, R, Msg, nullptr)) << Msg;
  Jobs.erase(std::find(Jobs.begin(), Jobs.end(), Gone));
  KJobRemove(&Gone);
  EXPECT_EQ(2, CollectAll());
  EXPECT_EQ("cannot start job - ERROR: gone", Note(Kept));
}

// A cancel whose wait for the start program runs out kills the program and reports it.
TEST_F(KNatLaunchTest, SettleKillsAProgramPastItsLimit)
{
  SetURL(krmaJobStartURL, "exec://" + Script("slow", "exec sleep 60\n"));
  kjob_t *J = OnAlpha("7805");
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_EQ(FAILURE, KNatStartSettle(R, J->Name, 200, Msg));
  EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::seconds(30));
  EXPECT_STREQ("cannot start job - request failed with rc=137", Msg);
  EXPECT_FALSE(KNatLaunchInFlight(J->Name));
  EXPECT_EQ(0, KNatLaunchCount(R));
}

// Start programs run side by side: each marks that it runs and waits for a gate, and every
// one is running before the gate opens.
TEST_F(KNatLaunchTest, StartProgramsRunSideBySide)
{
  constexpr int N = 6;
  SetURL(krmaJobStartURL,
         "exec://" + Script("gated", "touch \"$WORK/run.$1\"\nn=0\nwhile [ ! -e \"$WORK/gate\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"));
  std::vector<kjob_t *> Started;
  for (int I = 0; I < N; I++) {
    kjob_t *J = OnAlpha(("79" + std::to_string(I)).c_str());
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    Started.push_back(J);
  }
  auto AllRunning = [&] {
    for (const kjob_t *J : Started)
      if (access((Work + "/run." + J->Name).c_str(), F_OK) != 0)
        return false;
    return true;
  };
  bool Running = false;
  for (int I = 0; I < 2000 && !(Running = AllRunning()); I++)
    usleep(10000);
  EXPECT_TRUE(Running) << "every start program runs before any of them ends";
  EXPECT_EQ(N, KNatLaunchCount(R));
  File("gate", "");
  EXPECT_EQ(0, CollectAll());
}

// Whether starts are under way (asked at every wait for requests) follows each start's phase:
// a start counts from its hand-over until its program ended, one kept back by a hold counts
// only once released, and neither a submission nor a start settled, collected or reset does.
TEST_F(KNatLaunchTest, StartsUnderWayFollowEachStartUntilItsProgramEnds)
{
  SetURL(krmaJobStartURL,
         "exec://" + Script("gated", "touch \"$WORK/run.$1\"\nn=0\nwhile [ ! -e \"$WORK/gate\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"));
  auto Start = [&](const char *Name) {
    kjob_t *J = OnAlpha(Name);
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
  };
  auto WaitFor = [](const std::function<bool()> &Done) {
    for (int I = 0; I < 2000 && !Done(); I++)
      usleep(10000);
    return Done();
  };
  KNatLaunchHold(true, true);
  knatlaunch_t Sub;
  Sub.RMIndex = R->Index;
  Sub.Job = "8600";
  Sub.Submit = true;
  Sub.Program = "/bin/true";
  Sub.UID = KSched.UID;
  Sub.GID = KSched.GID;
  KNatLaunchAdd(std::move(Sub));
  Start("8601");
  EXPECT_EQ(FALSE, KSysStartsRunning()) << "a start kept back counted";
  char Msg[KMAX_LINE] = "";
  KNatStartSettle(R, "8601", 0, Msg); // never runs: done and gone
  KNatLaunchHold(false, false);
  EXPECT_EQ(FALSE, KSysStartsRunning()) << "a settled start or a submission counted";
  ASSERT_TRUE(WaitFor([&] { return !KNatSubmitRunning(R, "8600"); }));
  CollectAll();

  KNatLaunchHold(true);
  Start("8602");
  Start("8603");
  EXPECT_EQ(FALSE, KSysStartsRunning());
  KNatLaunchHold(false);
  EXPECT_EQ(TRUE, KSysStartsRunning()) << "starts released did not count";
  EXPECT_TRUE(WaitFor([&] { return access((Work + "/run.8602").c_str(), F_OK) == 0 &&
                                   access((Work + "/run.8603").c_str(), F_OK) == 0; }));
  EXPECT_EQ(TRUE, KSysStartsRunning()) << "running start programs did not count";
  File("gate", "");
  EXPECT_TRUE(WaitFor([] { return KSysStartsRunning() == FALSE; })) << "ended start programs still counted";
  EXPECT_EQ(2, KNatLaunchCount(R)) << "collected before the test looked";
  EXPECT_EQ(0, CollectAll());
  EXPECT_EQ(FALSE, KSysStartsRunning());

  // A reset forgets a start still running.
  unlink((Work + "/gate").c_str());
  Start("8604");
  EXPECT_EQ(TRUE, KSysStartsRunning());
  EXPECT_TRUE(WaitFor([&] { return access((Work + "/run.8604").c_str(), F_OK) == 0; }));
  KNatLaunchReset();
  EXPECT_EQ(FALSE, KSysStartsRunning()) << "a reset left a start counted";
  File("gate", "");
}

// Starts handed over one after another, some while the thread still looks at the list or
// starts the ones before, all run: none is left waiting for a wake-up that an earlier
// hand-over's byte was taken to cover.
TEST_F(KNatLaunchTest, EveryStartHandedOverRunsWhateverWhenItCame)
{
  constexpr int N = 40;
  SetURL(krmaJobStartURL, "exec://" + Script("mark", "touch \"$WORK/run.$1\"\n"));
  std::vector<std::string> Names;
  for (int I = 0; I < N; I++) {
    Names.push_back("81" + std::to_string(I));
    kjob_t *J = OnAlpha(Names.back().c_str());
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    if (I % 3 != 0)
      usleep(static_cast<useconds_t>((I % 5) * 700)); // now at once, now a little later
  }
  auto Ran = [&] {
    for (const std::string &Name : Names)
      if (access((Work + "/run." + Name).c_str(), F_OK) != 0)
        return false;
    return true;
  };
  bool All = false;
  for (int I = 0; I < 2000 && !(All = Ran()); I++)
    usleep(10000);
  EXPECT_TRUE(All) << "a start handed over was never run";
  EXPECT_EQ(0, CollectAll());
  // And one at a time, each once the thread has nothing left to do.
  for (int I = 0; I < 3; I++) {
    SCOPED_TRACE("alone " + std::to_string(I));
    const std::string Name = "82" + std::to_string(I);
    kjob_t *J = OnAlpha(Name.c_str());
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    bool Alone = false;
    for (int K = 0; K < 1000 && !(Alone = access((Work + "/run." + Name).c_str(), F_OK) == 0); K++)
      usleep(10000);
    EXPECT_TRUE(Alone) << "a start handed over to an idle thread was never run";
    EXPECT_EQ(0, CollectAll());
  }
}

// With asynchronous submissions and starts, a start handed over while the job's submit
// program runs returns at once and its program follows the submission: it runs once the submit
// program ended well (and finds what it left), and never after a failed submission. Rows:
// submit program body, failures collected, whether the start program ran, the job's notes.
TEST_F(KNatLaunchTest, AStartFollowsItsSubmission)
{
  struct Row {
    const char *Name;
    const char *Body;
    int WantFailed;
    bool WantRan;
    const char *WantNotes;
    bool WantHeld;
  };
  const Row Rows[] = {
      {"good submission", "read x < \"$WORK/gate\"; touch \"$WORK/mark\"\n", 0, true, "", false},
      {"failed submission", "read x < \"$WORK/gate\"; echo 'no room' >&2; exit 2\n", 2, false,
       "cannot submit job - no room|cannot start job - job was not submitted", true},
  };
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  SetURL(krmaJobStartURL,
         "exec://" + Script("needsmark", "test -e \"$WORK/mark\" || exit 7\necho \"$1\" >> \"$WORK/args\"\n"));
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink((Work + "/gate").c_str());
    unlink((Work + "/mark").c_str());
    ASSERT_EQ(0, mkfifo((Work + "/gate").c_str(), 0600));
    const KNatGateRelease Release{Work + "/gate"};
    SetURL(krmaJobSubmitURL, "exec://" + Script("submit" + std::to_string(I), W.Body));
    kjob_t *J = OnAlpha(("781" + std::to_string(I++)).c_str());
    char ID[64] = "", Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
    ASSERT_TRUE(KNatSubmitRunning(R, J->Name));
    // The submit program waits for the gate, which opens only after the start returned.
    EXPECT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    EXPECT_TRUE(KNatSubmitRunning(R, J->Name)) << "the start did not wait for the submission";
    EXPECT_TRUE(KNatLaunchInFlight(J->Name));
    {
      std::ofstream Open(Work + "/gate");
      Open << "go\n";
    }
    EXPECT_EQ(W.WantFailed, CollectAll());
    EXPECT_EQ(W.WantRan, !Args().empty());
    std::string Notes;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      Notes += std::string(Notes.empty() ? "" : "|") + M->Data;
    EXPECT_EQ(W.WantNotes, Notes);
    EXPECT_EQ(W.WantHeld, bmisset(&J->Hold, khBatch) == TRUE);
  }
}

// Starts handed over together go to one run of a start program that takes batches: one
// "<id> <hosts> <user>" group of words per job, and each job's outcome is its own report line
// ("<id> started" or "<id> failed <reason>"); a job without a line gets the run's error or a
// note that the run said nothing of it. A program without the mark runs once per job. Rows:
// whether the program carries the mark, the jobs, the runs seen (ids per run), the failures,
// each job's note. Job ids ending in 9 are refused, in 8 get no line, in 7 end the run.
TEST_F(KNatLaunchTest, StartsHandedOverTogetherShareARun)
{
  struct Row {
    const char *Name;
    bool Mark;
    std::vector<const char *> Jobs;
    const char *WantRuns;
    int WantFailed;
    std::vector<const char *> WantNotes;
  };
  const Row Rows[] = {
      {"a batch", true, {"7951", "7952", "7958", "7959"}, " 7951 7952 7958 7959\n", 2,
       {"", "", "cannot start job - start program gave no report of job '7958'",
        "cannot start job - ERROR: no room"}},
      {"a batch that ends early", true, {"7961", "7967", "7962"}, " 7961 7967 7962\n", 2,
       {"", "cannot start job - ERROR: broke", "cannot start job - ERROR: broke"}},
      {"no mark: a run per job", false, {"7971", "7972"}, " 7971\n 7972\n", 0, {"", ""}},
  };
  const std::string Body =
      "ids=''\nn=0\nfor a; do [ $((n % 3)) -eq 0 ] && ids=\"$ids $a\"; n=$((n + 1)); done\n"
      "echo \"$ids\" >> \"$WORK/runs\"\n"
      "while [ $# -ge 3 ]; do\n"
      "  case $1 in\n"
      "    *9) echo \"$1 failed no room\";;\n"
      "    *8) ;;\n"
      "    *7) echo 'ERROR: broke' >&2; exit 3;;\n"
      "    *) echo \"$1 started\";;\n"
      "  esac\n"
      "  shift 3\n"
      "done\n";
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink((Work + "/runs").c_str());
    SetURL(krmaJobStartURL, "exec://" + Script("batch" + std::to_string(I++),
                                               std::string(W.Mark ? "# kuvo-batch-start\n" : "") + Body));
    std::vector<kjob_t *> Started;
    KNatLaunchHold(true);
    for (const char *Name : W.Jobs) {
      kjob_t *J = OnAlpha(Name);
      char Msg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
      Started.push_back(J);
    }
    KNatLaunchHold(false);
    EXPECT_EQ(W.WantFailed, CollectAll());
    std::string Runs = ktest::ReadFile(Work + "/runs");
    if (!W.Mark)
      Runs = SortedLines(Runs);
    EXPECT_EQ(W.WantRuns, Runs);
    for (size_t K = 0; K < Started.size(); K++)
      EXPECT_EQ(W.WantNotes[K], Note(Started[K])) << W.Jobs[K];
  }
}

// Starts of a program that takes batches, handed over while a run of its starts goes on, wait
// for that run's end (past the quiet spell that would otherwise send each alone) and then share
// one run: the starts of successive scheduling passes do not each start the program. The wait
// is bounded (KNatStartHoldMS): with a short bound a start goes beside a run that does not end.
TEST_F(KNatLaunchTest, StartsDuringARunOfTheirProgramShareTheNextRun)
{
  struct HoldGuard {
    long Was = KNatStartHoldMS.load();
    ~HoldGuard() { KNatStartHoldMS = Was; }
  } Guard;
  // Each run notes the ids it was given; a run whose first job is a gated one (an id ending in
  // 1) waits at its gate.
  SetURL(krmaJobStartURL,
         "exec://" + Script("follow", "# kuvo-batch-start\n"
                                      "ids=''\nn=0\nfor a; do [ $((n % 3)) -eq 0 ] && ids=\"$ids $a\"; n=$((n + 1)); done\n"
                                      "case $1 in *1) touch \"$WORK/began.$1\"; read x < \"$WORK/gate.$1\";; esac\n"
                                      "echo \"$ids\" >> \"$WORK/runs\"\n"
                                      "while [ $# -ge 3 ]; do echo \"$1 started\"; shift 3; done\n"));
  auto Start = [this](const std::string &Name) {
    kjob_t *J = OnAlpha(Name.c_str());
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
  };
  // In a list: its elements never move, so none is released before the test's end.
  std::list<KNatGateRelease> Releases;
  auto Gated = [this, &Start, &Releases](const std::string &Name) {
    ASSERT_EQ(0, mkfifo((Work + "/gate." + Name).c_str(), 0600));
    Releases.emplace_back(Work + "/gate." + Name);
    Start(Name);
    for (int I = 0; I < 2000 && access((Work + "/began." + Name).c_str(), F_OK) != 0; I++)
      usleep(5000);
    ASSERT_EQ(0, access((Work + "/began." + Name).c_str(), F_OK)) << "the first start did not run";
  };
  auto Open = [this](const std::string &Name) {
    std::ofstream Gate(Work + "/gate." + Name);
    Gate << "go\n";
  };
  {
    SCOPED_TRACE("a run goes on");
    unlink((Work + "/runs").c_str());
    KNatStartHoldMS = 60000;
    Gated("8011");
    Start("8012");
    // Long past the quiet spell it still waits for the run (a start sent alone runs at once).
    for (int I = 0; I < 40 && KNatLaunchWaits(R, "8012", false); I++)
      usleep(10000);
    EXPECT_TRUE(KNatLaunchWaits(R, "8012", false)) << "a start went beside a run of its program";
    Start("8013");
    Start("8014");
    EXPECT_EQ("", ktest::ReadFile(Work + "/runs"));
    Open("8011");
    EXPECT_EQ(0, CollectAll());
    EXPECT_EQ(" 8011\n 8012 8013 8014\n", ktest::ReadFile(Work + "/runs"));
  }
  {
    SCOPED_TRACE("a run that does not end");
    unlink((Work + "/runs").c_str());
    KNatStartHoldMS = 50;
    Gated("8021");
    Start("8022");
    bool Went = false;
    for (int I = 0; I < 4000 && !(Went = ktest::ReadFile(Work + "/runs") == " 8022\n"); I++)
      usleep(5000);
    EXPECT_TRUE(Went) << "a start waited past its bound for a run that goes on";
    Open("8021");
    EXPECT_EQ(0, CollectAll());
    EXPECT_EQ(" 8022\n 8021\n", ktest::ReadFile(Work + "/runs"));
  }
}

// Whether a start program takes batches follows its file: the same program written again with
// the mark, then without it, is read again at the next starts. Rows, in turn over one path:
// the mark, the jobs, the runs seen (ids per run, sorted).
TEST_F(KNatLaunchTest, StartProgramWrittenAgainIsReadAgain)
{
  struct Row {
    bool Mark;
    std::vector<const char *> Jobs;
    const char *WantRuns;
  };
  const Row Rows[] = {
      {false, {"7911", "7912"}, " 7911\n 7912\n"},
      {true, {"7913", "7914"}, " 7913 7914\n"},
      {false, {"7915", "7916"}, " 7915\n 7916\n"},
      {true, {"7917", "7918", "7919"}, " 7917 7918 7919\n"},
  };
  const std::string Body =
      "ids=''\nn=0\nfor a; do [ $((n % 3)) -eq 0 ] && ids=\"$ids $a\"; n=$((n + 1)); done\n"
      "echo \"$ids\" >> \"$WORK/runs\"\n"
      "while [ $# -ge 3 ]; do echo \"$1 started\"; shift 3; done\n";
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(I++);
    unlink((Work + "/runs").c_str());
    SetURL(krmaJobStartURL,
           "exec://" + Script("again", std::string(W.Mark ? "# kuvo-batch-start\n" : "") + Body));
    KNatLaunchHold(true);
    for (const char *Name : W.Jobs) {
      kjob_t *J = OnAlpha(Name);
      char Msg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    }
    KNatLaunchHold(false);
    EXPECT_EQ(0, CollectAll());
    EXPECT_EQ(W.WantRuns, SortedLines(ktest::ReadFile(Work + "/runs")));
  }
}

// Submissions waiting together go to one run of a submit program that takes batches: the word
// "--batch" and on its input each job's words and environment, and each job's outcome is its
// own report line ("<id> submitted" or "<id> failed <error text>"); a job without a line gets
// the run's error or a note that the run said nothing of it. A job alone, or a program
// without the mark, runs on its own. Each job of a batch gets the environment a run of its
// own gets (compared with a single run's). Rows: whether the program carries the mark, the
// jobs, the runs seen, the failures, each job's note. Ids ending in 9 are refused, in 8 get no
// line, in 7 end the run, in 6 are refused with a reason longer than the output kept of a
// program (the lines after it still count).
TEST_F(KNatLaunchTest, SubmissionsWaitingTogetherShareARun)
{
  struct Row {
    const char *Name;
    bool Mark;
    std::vector<const char *> Jobs;
    const char *WantRuns;
    int WantFailed;
    std::vector<const char *> WantNotes;
  };
  const std::string LongNote = "cannot submit job - " + std::string(900, 'x');
  const Row Rows[] = {
      {"a batch", true, {"7851", "7852", "7858", "7859"}, "batch 7851 7852 7858 7859\n", 2,
       {"", "", "cannot submit job - submit program gave no report of job '7858'",
        "cannot submit job - no room"}},
      {"a batch that ends early", true, {"7861", "7867", "7862"}, "batch 7861 7867\n", 2,
       {"", "cannot submit job - ERROR: broke", "cannot submit job - ERROR: broke"}},
      {"a report past the output kept", true, {"7856", "7853", "7866", "7854"}, "batch 7856 7853 7866 7854\n", 2,
       {LongNote.c_str(), "", LongNote.c_str(), ""}},
      {"a job alone", true, {"7871"}, "one 7871\n", 0, {""}},
      {"a refused job alone", true, {"7879"}, "one 7879\n", 1, {"cannot submit job - no room"}},
      {"no mark: a run per job", false, {"7881", "7882"}, "one 7881\none 7882\n", 0, {"", ""}},
  };
  const std::string Body =
      "if [ \"$1\" != --batch ]; then\n"
      "  for a; do case $a in NAME=*) name=${a#NAME=};; esac; done\n"
      "  echo \"one $name\" >> \"$WORK/runs\"\n"
      "  tr '\\000' '\\n' < /proc/$$/environ > \"$WORK/env.$name\"\n"
      "  case $name in *9) echo 'no room' >&2; exit 1;; esac\n"
      "  echo \"$name\"; exit 0\n"
      "fi\n"
      "tr '\\000' '\\n' > \"$WORK/batch.in\"\n"
      "exec 3< \"$WORK/batch.in\"\n"
      "ids=''\n"
      "while IFS= read -r n <&3; do\n"
      "  name=''; i=0\n"
      "  while [ $i -lt $n ]; do IFS= read -r w <&3; case $w in NAME=*) name=${w#NAME=};; esac; i=$((i+1)); done\n"
      "  IFS= read -r m <&3; i=0; : > \"$WORK/env.$name\"\n"
      "  while [ $i -lt $m ]; do IFS= read -r e <&3; printf '%s\\n' \"$e\" >> \"$WORK/env.$name\"; i=$((i+1)); done\n"
      "  ids=\"$ids $name\"\n"
      "  case $name in\n"
      "    *9) echo \"$name failed no room\";;\n"
      "    *6) printf '%s failed ' \"$name\"; head -c 70000 /dev/zero | tr '\\000' x; echo;;\n"
      "    *8) ;;\n"
      "    *7) echo \"batch$ids\" >> \"$WORK/runs\"; echo 'ERROR: broke' >&2; exit 3;;\n"
      "    *) echo \"$name submitted\";;\n"
      "  esac\n"
      "done\n"
      "echo \"batch$ids\" >> \"$WORK/runs\"\n";
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink((Work + "/runs").c_str());
    SetURL(krmaJobSubmitURL, "exec://" + Script("submit" + std::to_string(I++),
                                                std::string(W.Mark ? "# kuvo-batch-submit\n" : "") + Body));
    std::vector<kjob_t *> Made;
    KNatLaunchHold(true, true);
    for (const char *Name : W.Jobs) {
      kjob_t *J = OnAlpha(Name);
      // Entries a run as the server's identity drops, a duplicate, a value with blanks.
      KJobSetText(J, J->Env.BaseEnv, "LD_X=1\x1e" "A=one two\x1e" "A=second\x1eHOME=/h");
      char ID[64] = "", Msg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
      Made.push_back(J);
    }
    KNatLaunchHold(false);
    EXPECT_EQ(W.WantFailed, CollectAll());
    std::string Runs = ktest::ReadFile(Work + "/runs");
    if (!W.Mark)
      Runs = SortedLines(Runs);
    EXPECT_EQ(W.WantRuns, Runs);
    for (size_t K = 0; K < Made.size(); K++) {
      EXPECT_EQ(W.WantNotes[K], Note(Made[K])) << W.Jobs[K];
      EXPECT_EQ(std::string(W.WantNotes[K]).empty(), !bmisset(&Made[K]->Hold, khBatch)) << W.Jobs[K];
    }
  }
  // A job of a batch had the environment a job run alone had, but for its own job id.
  auto WithoutId = [](std::string Env) {
    const size_t At = Env.find("KUVO_JOBID=");
    if (At != std::string::npos)
      Env.erase(At, Env.find('\n', At) + 1 - At);
    return Env;
  };
  const std::string Alone = ktest::ReadFile(Work + "/env.7871");
  EXPECT_NE(std::string::npos, Alone.find("A=one two\nA=second\n")) << Alone;
  EXPECT_EQ(std::string::npos, Alone.find("LD_X")) << Alone;
  EXPECT_NE(std::string::npos, Alone.find("KUVO_JOBID=7871\n")) << Alone;
  EXPECT_NE(std::string::npos, ktest::ReadFile(Work + "/env.7851").find("KUVO_JOBID=7851\n"));
  EXPECT_EQ(WithoutId(Alone), WithoutId(ktest::ReadFile(Work + "/env.7851")));
  EXPECT_EQ(WithoutId(Alone), WithoutId(ktest::ReadFile(Work + "/env.7859")));
  // The input file with the environments is gone; only the submitted scripts' copies were
  // made, and they went with their runs.
  EXPECT_TRUE(SpoolFiles().empty()) << SpoolFiles().front();
}

// A submit program named with words of its own gets them before each job's words: a batch
// run could only give them before "--batch", and each job's words would go without them, so
// such submissions run one by one as before. Rows: the words after the program, the runs
// seen (each run's words as it got them).
TEST_F(KNatLaunchTest, ASubmitProgramWithWordsOfItsOwnRunsPerJob)
{
  struct Row {
    const char *Name;
    const char *Words;
    std::vector<const char *> Jobs;
    const char *WantRuns;
  };
  const Row Rows[] = {
      {"no words of its own: one batch", "", {"7891", "7892"}, "--batch\n"},
      {"a word of its own", " SITE=east", {"7893", "7894"}, "SITE=east NAME=7893\nSITE=east NAME=7894\n"},
  };
  const std::string Body =
      "# kuvo-batch-submit\n"
      "if [ $# -eq 1 ] && [ \"$1\" = --batch ]; then\n"
      "  echo --batch >> \"$WORK/runs\"\n"
      "  tr '\\000' '\\n' | sed -n 's/^NAME=\\(.*\\)/\\1 submitted/p'; exit 0\n"
      "fi\n"
      "w=''; for a; do case $a in SITE=*|NAME=*) w=\"$w $a\";; esac; case $a in NAME=*) name=${a#NAME=};; esac; done\n"
      "echo \"${w# }\" >> \"$WORK/runs\"\n"
      "echo \"$name\"\n";
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink((Work + "/runs").c_str());
    SetURL(krmaJobSubmitURL, "exec://" + Script("ownwords" + std::to_string(I++), Body));
    R->ND.Path[krmJobSubmit] += W.Words;
    std::vector<kjob_t *> Made;
    KNatLaunchHold(true, true);
    for (const char *Name : W.Jobs) {
      kjob_t *J = OnAlpha(Name);
      char ID[64] = "", Msg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
      Made.push_back(J);
    }
    KNatLaunchHold(false);
    EXPECT_EQ(0, CollectAll());
    for (kjob_t *J : Made)
      EXPECT_EQ("", Note(J)) << J->Name;
    EXPECT_EQ(W.WantRuns, SortedLines(ktest::ReadFile(Work + "/runs")));
  }
}

// A submission program that takes batches and notes its runs in $WORK/runs: Head first; then
// a run for one job notes "one <name>", runs One and answers the name; a batch run notes
// "batch <names>", runs Batch and answers "<name> submitted" for each.
static std::string KNLTBatchSubmitter(const std::string &Head, const std::string &One,
                                      const std::string &Batch)
{
  return "# kuvo-batch-submit\n" + Head +
         "if [ \"$1\" != --batch ]; then\n"
         "  for a; do case $a in NAME=*) name=${a#NAME=};; esac; done\n"
         "  echo \"one $name\" >> \"$WORK/runs\"; " +
         One +
         "echo \"$name\"; exit 0\n"
         "fi\n"
         "tr '\\000' '\\n' | sed -n 's/^NAME=//p' > \"$WORK/names\"\n"
         "{ printf batch; while read n; do printf ' %s' \"$n\"; done < \"$WORK/names\"; echo; } >> \"$WORK/runs\"\n" +
         Batch + "while read n; do echo \"$n submitted\"; done < \"$WORK/names\"\n";
}

// Submissions handed over while a run of their program's submissions goes on wait for it to
// end and then share one run; the first, with no run to wait for, went at once.
TEST_F(KNatLaunchTest, SubmissionsDuringARunShareTheNextRun)
{
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  SetURL(krmaJobSubmitURL,
         "exec://" + Script("following", KNLTBatchSubmitter("",
                                                             "touch \"$WORK/began\"\n"
                                                             "  read x < \"$WORK/gate\"; ",
                                                             "")));
  ASSERT_EQ(0, mkfifo((Work + "/gate").c_str(), 0600));
  const KNatGateRelease Release{Work + "/gate"};
  auto Submit = [this](const char *Name) {
    kjob_t *J = OnAlpha(Name);
    char ID[64] = "", Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
  };
  Submit("7891");
  for (int I = 0; I < 2000 && access((Work + "/began").c_str(), F_OK) != 0; I++)
    usleep(5000);
  ASSERT_EQ(0, access((Work + "/began").c_str(), F_OK)) << "the first submission did not run";
  for (const char *Name : {"7892", "7893", "7894"})
    Submit(Name);
  // A look of the launcher thread that ends after this count has seen all three, and kept them
  // back while the first one's run goes on.
  const unsigned long Looked = KNatLaunchLooks();
  for (int I = 0; I < 2000 && KNatLaunchLooks() <= Looked; I++)
    usleep(5000);
  ASSERT_GT(KNatLaunchLooks(), Looked) << "the launcher thread did not look at the submissions";
  for (const char *Name : {"7892", "7893", "7894"})
    EXPECT_TRUE(KNatLaunchWaits(R, Name, true)) << Name << " was given to a run beside the first";
  EXPECT_EQ("one 7891\n", ktest::ReadFile(Work + "/runs")) << "submissions ran beside the first";
  {
    std::ofstream Open(Work + "/gate");
    Open << "go\n";
  }
  EXPECT_EQ(0, CollectAll());
  EXPECT_EQ("one 7891\nbatch 7892 7893 7894\n", ktest::ReadFile(Work + "/runs"));
}

// Submissions handed over soon after a run of their program's submissions began wait, even
// when that run has ended, until the spacing after its start has passed, and then share one
// run: a steady stream goes in few runs however quickly each run ends. The first, with no run
// begun before it, goes at once. Each run notes when it began (the launcher's clock is not
// the test's to set): the held ones' run begins no sooner than the spacing after the first's.
// The spacing is long beside the test's own steps (a collection and a few hand-overs), so the
// held ones are all handed over within it. Each row submits in a directory of its own, so no
// run of another row is one its submissions could share.
TEST_F(KNatLaunchTest, SubmissionsSoonAfterARunWaitForTheSpacing)
{
  struct SpacingGuard {
    long Was = KNatSubmitSpacingMS.load();
    ~SpacingGuard() { KNatSubmitSpacingMS = Was; }
  } Guard;
  const long Spacing = 1500;
  KNatSubmitSpacingMS = Spacing;
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  SetURL(krmaJobSubmitURL,
         "exec://" + Script("spaced", KNLTBatchSubmitter("t=$(date +%s%N)\n",
                                                          "echo \"$t\" >> \"$WORK/began\"; ",
                                                          "echo \"$t\" >> \"$WORK/began\"\n")));
  struct Row {
    const char *Name;
    std::vector<std::string> Held; // submitted once the first's run ended
    const char *WantRuns;
  };
  const Row Rows[] = {
      {"two held", {"7922", "7923"}, "one 7921\nbatch 7922 7923\n"},
      {"three held", {"7932", "7933", "7934"}, "one 7931\nbatch 7932 7933 7934\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink((Work + "/runs").c_str());
    unlink((Work + "/began").c_str());
    const std::string Dir = Work + "/in" + W.Held.front();
    ASSERT_EQ(0, mkdir(Dir.c_str(), 0755));
    auto Submit = [&](const std::string &Name) {
      kjob_t *J = OnAlpha(Name.c_str());
      KJobSetText(J, J->Env.IWD, Dir.c_str());
      char ID[64] = "", Msg[KMAX_LINE] = "";
      EXPECT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
    };
    const std::string First = std::to_string(std::stoi(W.Held.front()) - 1);
    Submit(First);
    EXPECT_EQ(0, CollectAll());
    ASSERT_EQ("one " + First + "\n", ktest::ReadFile(Work + "/runs")) << "the first submission did not run alone";
    for (const std::string &Name : W.Held)
      Submit(Name);
    EXPECT_EQ(0, CollectAll());
    EXPECT_EQ(W.WantRuns, ktest::ReadFile(Work + "/runs"));
    std::istringstream Began(ktest::ReadFile(Work + "/began"));
    long long T0 = 0, T1 = 0;
    ASSERT_TRUE(static_cast<bool>(Began >> T0 >> T1)) << "a run did not note when it began";
    // Milliseconds, less what the first run took to start beyond what the second took.
    EXPECT_GE((T1 - T0) / 1000000 + 250, Spacing) << "the held submissions ran before the spacing had passed";
  }
}

// A submission's script copy goes once its program has ended, before the main thread collects
// the outcome (the unlink may wait for the disk): a submission that ran and one whose program
// could not be started leave no file behind, and both are judged at collection as before. So
// for copies in the spool directory and for those in a memory directory.
TEST_F(KNatLaunchTest, AScriptCopyGoesWhenItsProgramEnds)
{
  struct Row {
    const char *Name;
    const char *URL; // "" = a program that runs
    int WantFailed;
  };
  const Row Rows[] = {
      {"the program ran", "", 0},
      {"the program could not be started", "exec:///no/such/submit.program", 1},
  };
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  // A memory root of this test's own (others' copies go to the shared one).
  char T[] = "/dev/shm/knat-launch.XXXXXX";
  const std::string Root = (mkdtemp(T) != nullptr) ? T : "";
  int I = 0;
  for (const bool Memory : {false, true}) {
    KNatScriptRoot = Memory ? Root : "";
    const std::string Dir = Memory ? KNatScriptDir() : Spool;
    if (Dir.empty())
      continue; // no memory file system here
    // The program notes the copies' directory while it runs: the copy is there then (looked
    // at after the submission instead, a failed start may already have taken it away).
    const std::string Ran = Script("ends", "for a; do case $a in NAME=*) ls \"" + Dir +
                                               "\" > \"$WORK/ran.${a#NAME=}\"; echo ${a#NAME=};; esac; done\n");
    for (const Row &W : Rows) {
      SCOPED_TRACE(std::string(Memory ? "memory: " : "spool: ") + W.Name);
      SetURL(krmaJobSubmitURL, W.URL[0] != '\0' ? std::string(W.URL) : "exec://" + Ran);
      const std::string Name = "792" + std::to_string(I++);
      kjob_t *J = OnAlpha(Name.c_str());
      char ID[64] = "", Msg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
      bool Gone = false;
      for (int K = 0; K < 4000 && !Gone; K++) {
        Gone = DirFiles(Dir).empty();
        if (!Gone)
          usleep(5000);
      }
      EXPECT_TRUE(Gone) << "the script copy stayed until collection";
      EXPECT_EQ(1, KNatLaunchCount(R)) << "collected before the test looked";
      EXPECT_EQ(W.WantFailed, CollectAll());
      EXPECT_EQ(W.WantFailed == 0, access((Work + "/ran." + Name).c_str(), F_OK) == 0);
      if (W.WantFailed == 0) {
        EXPECT_NE("", ktest::ReadFile(Work + "/ran." + Name)) << "no script copy was made";
      }
    }
  }
  if (!Root.empty())
    (void)!system(("rm -rf " + Root).c_str());
}

// A submission not waited for has its script copy written by the launcher thread, just before
// its program runs: the main thread only names the file. Where the memory directory cannot take
// it by then (looked at again as the copy is written), the copy goes to the spool directory
// and the program is told that file instead;
// where neither can, the program never runs and its job is held with the reason a waited-for
// submission would have given.
TEST_F(KNatLaunchTest, TheLauncherWritesASubmissionsScriptCopy)
{
  struct statfs FS;
  if (statfs("/dev/shm", &FS) != 0 || FS.f_type != 0x01021994)
    GTEST_SKIP() << "no memory file system at /dev/shm";
  struct Row {
    const char *Name;
    bool DropMemory, DropSpool; // taken away after the hand-over, before the launcher runs it
    const char *WantIn;         // "memory", "spool", or "" (not run)
  };
  const Row Rows[] = {
      {"the memory directory takes it", false, false, "memory"},
      {"the memory directory is no longer a directory: the spool", true, false, "spool"},
      {"neither takes it: the job is held", true, true, ""},
  };
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  char T[] = "/dev/shm/knat-copy.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string Root = T;
  KNatScriptRoot = Root;
  const std::string Keep = Work + "/keep";
  ASSERT_EQ(0, mkdir(Keep.c_str(), 0755));
  // Notes where its copy was, the copy's mode and bytes, under the job's name.
  const std::string Sub = Script("copy", "for a; do case $a in EXEC=*) f=${a#EXEC=};; NAME=*) n=${a#NAME=};; esac; done\n"
                                         "printf '%s\\n' \"$f\" > \"$WORK/where.$n\"\n"
                                         "stat -c %a \"$f\" > \"$WORK/mode.$n\"\n"
                                         "cat \"$f\" > \"$WORK/copy.$n\" || exit 9\n"
                                         "echo $n\n");
  SetURL(krmaJobSubmitURL, "exec://" + Sub);
  const std::string Text = "#!/bin/sh\n#PBS -l walltime=60\necho 'quoted $HOME'\n\tlast";
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Dir = KNatScriptDir();
    ASSERT_FALSE(Dir.empty());
    KUStrCpy(KSched.SpoolDir, Spool.c_str(), sizeof(KSched.SpoolDir));
    const std::string Name = "793" + std::to_string(I++);
    kjob_t *J = OnAlpha(Name.c_str());
    KNatLaunchHold(true, true);
    char ID[64] = "", Msg[KMAX_LINE] = "";
    if (W.DropSpool)
      KUStrCpy(KSched.SpoolDir, (Work + "/no-spool").c_str(), sizeof(KSched.SpoolDir));
    ASSERT_EQ(SUCCESS, KNatJobSubmit(Text.c_str(), R, &J, nullptr, ID, Msg, nullptr)) << Msg;
    KUStrCpy(KSched.SpoolDir, Spool.c_str(), sizeof(KSched.SpoolDir));
    ASSERT_NE(nullptr, J->Env.Cmd);
    const std::string Named = J->Env.Cmd;
    EXPECT_EQ(Dir + "/", Named.substr(0, Dir.size() + 1)) << "the copy is named in the memory directory";
    EXPECT_NE(0, access(Named.c_str(), F_OK)) << "the main thread wrote the copy";
    EXPECT_TRUE(SpoolFiles().empty()) << "the main thread wrote a copy in the spool";
    if (W.DropMemory) {
      ASSERT_EQ(0, system(("rm -rf " + Dir).c_str()));
      ASSERT_EQ(0, close(open(Dir.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)));
    }
    KNatLaunchHold(false);
    char Why[KMAX_LINE] = "";
    const int Settled = KNatSubmitSettle(R, Name.c_str(), 20000, Why);
    const std::string Where = ktest::ReadFile(Work + "/where." + Name);
    if (W.WantIn[0] == '\0') {
      EXPECT_EQ(FAILURE, Settled);
      EXPECT_EQ("cannot submit job - cannot create temp file in spool directory '" + Work +
                    "/no-spool' (errno: 2, 'No such file or directory')",
                std::string(Why));
      EXPECT_TRUE(bmisset(&J->Hold, khBatch)) << "a job whose copy was never written is not held";
      EXPECT_EQ("", Where) << "the program ran without its copy";
    } else {
      EXPECT_EQ(SUCCESS, Settled) << Why;
      EXPECT_FALSE(bmisset(&J->Hold, khBatch));
      const std::string In = std::string(W.WantIn) == "memory" ? Dir : Spool;
      EXPECT_EQ(In + "/kuvo.job.", Where.substr(0, In.size() + 10)) << Where;
      if (std::string(W.WantIn) == "memory") {
        EXPECT_EQ(Named + "\n", Where);
      }
      EXPECT_EQ("500\n", ktest::ReadFile(Work + "/mode." + Name));
      EXPECT_EQ(Text, ktest::ReadFile(Work + "/copy." + Name));
    }
    EXPECT_TRUE(SpoolFiles().empty()) << "a copy is left in the spool";
    EXPECT_TRUE(DirFiles(Dir).empty()) << "a copy is left in the memory directory";
    unlink(Dir.c_str()); // the file that stood in for the directory
  }
  (void)!system(("rm -rf " + Root).c_str());
}

// A submission waits only for a run of submissions it could share a run with: one in another
// directory goes at once while a run goes on, one in the same directory waits for that run's
// end. The wait is made long enough that a submission held by it would never run during the
// test; the first run waits for a gate the test opens.
TEST_F(KNatLaunchTest, OnlySubmissionsThatCouldShareARunWaitForIt)
{
  struct FollowGuard {
    long Was = KNatSubmitFollowMS;
    ~FollowGuard() { KNatSubmitFollowMS = Was; }
  } Guard;
  KNatSubmitFollowMS = 600000;
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  SetURL(krmaJobSubmitURL,
         "exec://" + Script("keyed",
                            "# kuvo-batch-submit\n"
                            "for a; do case $a in NAME=*) name=${a#NAME=};; esac; done\n"
                            "echo \"one $name\" >> \"$WORK/runs\"\n"
                            "if [ \"$name\" = 7891 ]; then read x < \"$WORK/gate\"; echo \"end $name\" >> \"$WORK/runs\"; fi\n"
                            "echo \"$name\"\n"));
  ASSERT_EQ(0, mkfifo((Work + "/gate").c_str(), 0600));
  const KNatGateRelease Release{Work + "/gate"};
  const std::string Other = Work + "/other";
  ASSERT_EQ(0, mkdir(Other.c_str(), 0755));
  auto Submit = [this](const char *Name, const std::string &IWD) {
    kjob_t *J = OnAlpha(Name);
    KJobSetText(J, J->Env.IWD, IWD.c_str());
    char ID[64] = "", Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
  };
  auto WaitFor = [this](const std::string &Text) {
    for (int I = 0; I < 4000; I++) {
      if (ktest::ReadFile(Work + "/runs").find(Text) != std::string::npos)
        return true;
      usleep(5000);
    }
    return false;
  };
  Submit("7891", Work);
  ASSERT_TRUE(WaitFor("one 7891\n")) << "the first submission did not run";
  Submit("7895", Other);
  const bool OtherRan = WaitFor("one 7895\n");
  Submit("7896", Work);
  {
    std::ofstream Open(Work + "/gate");
    Open << "go\n";
  }
  EXPECT_EQ(0, CollectAll());
  EXPECT_TRUE(OtherRan) << "a submission in another directory waited for the run";
  EXPECT_EQ("one 7891\none 7895\nend 7891\none 7896\n", ktest::ReadFile(Work + "/runs"));
}

// A stop right after submissions were handed over (the server stopping after a burst) still
// runs them to their end: a restarted server counts them as made, and a start would find no
// job otherwise. The submit programs wait for a gate the test opens after the stop began.
TEST_F(KNatLaunchTest, AStopRunsTheSubmissionsHandedOver)
{
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  SetURL(krmaJobSubmitURL,
         "exec://" + Script("gated", "while [ ! -e \"$WORK/gate\" ]; do sleep 0.05; done\n"
                                     "for a; do case $a in NAME=*) touch \"$WORK/made.${a#NAME=}\";; esac; done\n"));
  unlink((Work + "/gate").c_str());
  const char *const Names[] = {"7901", "7902", "7903"};
  for (const char *Name : Names) {
    kjob_t *J = OnAlpha(Name);
    char ID[64] = "", Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
  }
  // The gate opens once the launcher has looked after the count read just before the stop,
  // with every submission given to a program (none waits for one), or once the stop returned
  // (then before its submissions ran to their end, which the check below finds).
  std::atomic<bool> Returned{false};
  const unsigned long Looked = KNatLaunchLooks();
  std::thread Opener([this, &Names, &Returned, Looked] {
    auto Handed = [&] {
      if (KNatLaunchLooks() <= Looked)
        return false;
      for (const char *Name : Names)
        if (KNatLaunchWaits(R, Name, true))
          return false;
      return true;
    };
    while (!Handed() && !Returned.load())
      usleep(1000);
    std::ofstream Gate(Work + "/gate");
  });
  KNatLaunchReset();
  Returned.store(true);
  // Looked at before the gate's opener is joined: a stop that left them running returned
  // before the gate opened.
  std::vector<std::string> Missing;
  for (const char *Name : Names)
    if (access((Work + "/made." + Name).c_str(), F_OK) != 0)
      Missing.push_back(Name);
  Opener.join();
  EXPECT_TRUE(Missing.empty()) << "submissions that did not run to their end: " << Missing.size();
}

// Whether a job has a submission or a start listed follows every way a launch joins and
// leaves the list: held, settled one of two under the same name, failed but not yet
// collected, collected, a name used again after collection, and a stop.
TEST_F(KNatLaunchTest, WhatIsListedFollowsEveryHandOverAndCollection)
{
  enum class Op { Hold, Submit, BadSubmit, Start, SettleSubmit, SettleStart, Release, WaitEnded, Collect, Reset };
  struct Step {
    Op What;
    const char *Job;
  };
  const Step Steps[] = {
      {Op::Hold, ""},           {Op::Submit, "a"},       {Op::Submit, "a"},         {Op::Start, "b"},
      {Op::Submit, "b"},        {Op::SettleSubmit, "a"}, {Op::SettleSubmit, "a"},   {Op::SettleStart, "b"},
      {Op::Start, "a"},         {Op::Release, ""},       {Op::WaitEnded, ""},       {Op::Collect, ""},
      {Op::BadSubmit, "c"},     {Op::Submit, "b"},       {Op::WaitEnded, ""},       {Op::Collect, ""},
      {Op::Hold, ""},           {Op::Submit, "c"},       {Op::Start, "c"},          {Op::Reset, ""},
      {Op::Submit, "c"},        {Op::WaitEnded, ""},     {Op::Collect, ""},
  };
  // What a walk over the list would find: the kind and job of every launch listed.
  std::multiset<std::pair<bool, std::string>> Listed;
  // Each submission names a script copy of its own (none is written: the request carries no
  // text), which counts as in flight until its program has ended; by job, in hand-over order.
  std::map<std::string, std::vector<std::string>> Scripts;
  std::set<std::string> Ended; // script copies of submissions that left the list or ended
  bool Known = true; // no program may be running: what has ended is known
  bool Held = false;
  int Copies = 0;
  auto Hand = [&](const char *Name, bool Submit, const std::string &Program) {
    knatlaunch_t L;
    L.RMIndex = R->Index;
    L.Job = Name;
    L.Submit = Submit;
    L.Program = Program;
    L.UID = KSched.UID;
    L.GID = KSched.GID;
    if (Submit) {
      L.Script = Work + "/kuvo.job.copy" + std::to_string(Copies++);
      Scripts[Name].push_back(L.Script);
    }
    KNatLaunchAdd(std::move(L));
    Listed.insert({Submit, Name});
    Known = Known && Held;
  };
  auto Drop = [&](bool Submit, const char *Name) {
    auto It = Listed.find({Submit, Name});
    if (It != Listed.end())
      Listed.erase(It);
    // The first one listed of the job leaves.
    if (auto S = Scripts.find(Name); Submit && S != Scripts.end()) {
      for (const std::string &Path : S->second)
        if (Ended.insert(Path).second)
          break;
    }
  };
  auto EndAll = [&] {
    for (const auto &[Name, Paths] : Scripts)
      Ended.insert(Paths.begin(), Paths.end());
  };
  int At = 0;
  for (const Step &S : Steps) {
    SCOPED_TRACE("step " + std::to_string(At++));
    char Msg[KMAX_LINE] = "";
    switch (S.What) {
    case Op::Hold:
      KNatLaunchHold(true, true);
      Held = true;
      break;
    case Op::Submit:
      Hand(S.Job, true, "/bin/true");
      break;
    case Op::BadSubmit:
      Hand(S.Job, true, Work + "/no-such-program");
      break;
    case Op::Start:
      Hand(S.Job, false, "/bin/true");
      break;
    case Op::SettleSubmit:
      // Held: the first one listed never runs and leaves the list at once.
      KNatSubmitSettle(R, S.Job, 0, Msg);
      Drop(true, S.Job);
      break;
    case Op::SettleStart:
      KNatStartSettle(R, S.Job, 0, Msg);
      Drop(false, S.Job);
      break;
    case Op::Release:
      KNatLaunchHold(false);
      Held = false;
      Known = Listed.empty();
      break;
    case Op::WaitEnded: {
      // Ended submissions stay listed until collected.
      auto AnyRuns = [&] {
        for (const auto &[Submit, Name] : Listed)
          if (Submit && KNatSubmitRunning(R, Name.c_str()))
            return true;
        return false;
      };
      for (int I = 0; I < 2000 && AnyRuns(); I++)
        usleep(10000);
      ASSERT_FALSE(AnyRuns());
      EndAll();
      Known = true;
      break;
    }
    case Op::Collect:
      CollectAll();
      Listed.clear();
      EndAll();
      Known = true;
      break;
    case Op::Reset:
      KNatLaunchReset();
      Listed.clear();
      EndAll();
      Held = false;
      Known = true;
      break;
    }
    for (const char *Name : {"a", "b", "c", "d"}) {
      EXPECT_EQ(Listed.count({true, Name}) > 0, KNatSubmitInFlight(Name)) << "submission of " << Name;
      EXPECT_EQ(Listed.count({false, Name}) > 0, KNatLaunchInFlight(Name)) << "start of " << Name;
    }
    if (!Known)
      continue; // a program may be ending now
    for (const auto &[Name, Paths] : Scripts)
      for (const std::string &Path : Paths)
        EXPECT_EQ(Ended.count(Path) == 0, KNatScriptInFlight(Path.c_str())) << "script copy " << Path << " of " << Name;
  }
  EXPECT_FALSE(KNatScriptInFlight(nullptr));
  EXPECT_FALSE(KNatScriptInFlight(""));
  EXPECT_FALSE(KNatSubmitInFlight(nullptr));
}

} // namespace
