#include "KIDCounters.h"

#include "../core/KStateFileTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kuvo-sched.h"

namespace {

std::string ReadFile(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

void WriteFile(const std::string &Path, const std::string &Text)
{
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

ino_t Inode(const std::string &Path)
{
  struct stat St;
  return (stat(Path.c_str(), &St) == 0) ? St.st_ino : 0;
}

std::vector<std::string> List(const std::string &Dir)
{
  std::vector<std::string> Out;
  if (DIR *D = opendir(Dir.c_str())) {
    while (struct dirent *E = readdir(D))
      if (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0)
        Out.push_back(E->d_name);
    closedir(D);
  }
  return Out;
}

// A fresh directory, removed with its files when the test ends.
class KIDCountersTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // In memory where possible: the kill test rewrites the file thousands of times, and a
    // killed process loses nothing the kernel already holds, on any file system.
    std::string Tmpl = (access("/dev/shm", W_OK) == 0) ? "/dev/shm/kuvo-kid-XXXXXX"
                                                         : "/tmp/kuvo-kid-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl.data()));
    Dir = Tmpl;
    File = Dir + "/.counters";
  }
  void TearDown() override
  {
    for (const std::string &N : List(Dir))
      unlink((Dir + "/" + N).c_str());
    rmdir(Dir.c_str());
  }

  std::string Dir, File;
};

TEST_F(KIDCountersTest, LoadMovesMessageIdToNextWindowAndRewrites)
{
  WriteFile(File, "1234\r\n77\r\n9\r\n");
  kuvoIDStorage S;
  char EMsg[KMAX_LINE];
  ASSERT_TRUE(S.Initialize(File.c_str(), false, EMsg)) << EMsg;
  EXPECT_EQ(1300, S.getID(kirPelluneMessageID));
  EXPECT_EQ(77, S.getID(kirJobID));
  EXPECT_EQ(9, S.getID(kirReservationID));
  EXPECT_EQ("1300\r\n77\r\n9\r\n", ReadFile(File))
      << "the job id saved as read: no id past it has gone out";

  EXPECT_EQ(78, S.getNextID(kirJobID));
  EXPECT_EQ("1300\r\n100\r\n9\r\n", ReadFile(File)) << "its window saved before it goes out";
  EXPECT_EQ(1301, S.getNextPelluneMessageID());
  EXPECT_EQ("1300\r\n100\r\n9\r\n", ReadFile(File));
}

TEST_F(KIDCountersTest, WindowRounding)
{
  struct Row {
    const char *Text;
    long Want;
  };
  const Row Rows[] = {{"0 0 0", 100}, {"1200 0 0", 1300}, {"1299 0 0", 1300}, {"99\n5\n6", 100}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    WriteFile(File, R.Text);
    kuvoIDStorage S;
    ASSERT_TRUE(S.Initialize(File.c_str(), false));
    EXPECT_EQ(R.Want, S.getID(kirPelluneMessageID));
  }
}

TEST_F(KIDCountersTest, UnreadableCounterIsAnErrorAndLeavesTheFile)
{
  struct Row {
    const char *Name, *Text, *Counter;
  };
  const Row Rows[] = {
      {"empty file", "", "counter 1"},
      {"two numbers only", "5\r\n6\r\n", "counter 3"},
      {"first token not a number", "abc\r\n6\r\n7\r\n", "counter 1"},
      {"digits followed by letters", "5\r\n6x\r\n7\r\n", "counter 2"},
      {"negative", "5\r\n-6\r\n7\r\n", "counter 2"},
      {"beyond a long", "5\r\n6\r\n99999999999999999999\r\n", "counter 3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    WriteFile(File, R.Text);
    kuvoIDStorage S;
    char EMsg[KMAX_LINE] = "";
    EXPECT_FALSE(S.Initialize(File.c_str(), true, EMsg));
    EXPECT_NE(nullptr, strstr(EMsg, R.Counter)) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, File.c_str())) << EMsg;
    EXPECT_FALSE(S.isInitialized());
    EXPECT_EQ(R.Text, ReadFile(File));
  }
}

TEST_F(KIDCountersTest, CountersFileAnotherUserCouldHaveWrittenIsRefused)
{
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    unlink(File.c_str());
    unlink((File + ".target").c_str());
    WriteFile(File, "5\n6\n7\n");
    chmod(File.c_str(), 0600);
    S.Apply(File);
    const std::string Before = kstatefiletest::Snapshot(File);
    kuvoIDStorage St;
    char EMsg[KMAX_LINE] = "";
    EXPECT_FALSE(St.Initialize(File.c_str(), true, EMsg));
    EXPECT_FALSE(St.isInitialized());
    EXPECT_NE(nullptr, strstr(EMsg, File.c_str())) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, S.Reason)) << EMsg;
    EXPECT_EQ(Before, kstatefiletest::Snapshot(File));
  }
}

TEST_F(KIDCountersTest, ExtraTextAfterTheThirdCounterIsIgnored)
{
  WriteFile(File, "100\r\n2\r\n3\r\n\r\n9\r\n");
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), false));
  EXPECT_EQ(3, S.getID(kirReservationID));
  EXPECT_EQ("200\r\n2\r\n3\r\n", ReadFile(File)); // the old tail is gone
}

TEST_F(KIDCountersTest, MissingFileWithoutCreateRefusesAndCreatesNothing)
{
  kuvoIDStorage S;
  char EMsg[KMAX_LINE] = "";
  EXPECT_FALSE(S.Initialize(File.c_str(), false, EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, "cannot find")) << EMsg;
  EXPECT_TRUE(List(Dir).empty());

  // A checkpoint beside it means ids were handed out before: starting from 0 would repeat them.
  WriteFile(Dir + "/.kuvo.ck", "KUVOCHECKPOINTEND\n");
  EXPECT_FALSE(S.Initialize(File.c_str(), false, EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, ".kuvo.ck")) << EMsg;
  EXPECT_NE(0, access(File.c_str(), F_OK));
  EXPECT_FALSE(S.isInitialized());
}

TEST_F(KIDCountersTest, CreateStartsAtZeroWithoutRounding)
{
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), true));
  EXPECT_EQ("0\r\n0\r\n0\r\n", ReadFile(File));
  EXPECT_EQ(1, S.getNextPelluneMessageID());
  struct stat St;
  ASSERT_EQ(0, stat(File.c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
}

TEST_F(KIDCountersTest, SecondInitializeDoesNothing)
{
  WriteFile(File, "1234\r\n1\r\n1\r\n");
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), false));
  ino_t I = Inode(File);
  WriteFile(Dir + "/other", "5 5 5");
  EXPECT_TRUE(S.Initialize((Dir + "/other").c_str(), false));
  EXPECT_EQ(1300, S.getID(kirPelluneMessageID)); // not re-read, not rounded again
  EXPECT_EQ(I, Inode(File));
}

TEST_F(KIDCountersTest, SetIdOnlyRaisesAndWritesOnlyWhenRaised)
{
  WriteFile(File, "0\r\n0\r\n7\r\n");
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), false));
  ino_t I = Inode(File);
  const long Writes = KIDCountersWrites();
  EXPECT_FALSE(S.setID(kirReservationID, 5));
  EXPECT_FALSE(S.setID(kirReservationID, 7));
  EXPECT_FALSE(S.setID(kirReservationID, -1));
  EXPECT_FALSE(S.setID(kirLAST, 50));
  EXPECT_EQ(7, S.getID(kirReservationID));
  EXPECT_EQ(Writes, KIDCountersWrites()); // untouched
  EXPECT_EQ(I, Inode(File));

  EXPECT_TRUE(S.setID(kirReservationID, 8));
  EXPECT_EQ(Writes + 1, KIDCountersWrites());
  EXPECT_EQ("100\r\n0\r\n8\r\n", ReadFile(File)); // message id written exactly
  EXPECT_EQ(I, Inode(File));                     // rewritten in place: no new file
  EXPECT_EQ(std::vector<std::string>{".counters"}, List(Dir)); // no temporary left behind
}

TEST_F(KIDCountersTest, MessageIdsRewriteOncePerWindow)
{
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), true));
  int Rewrites = 0;
  long Writes = KIDCountersWrites();
  for (long Want = 1; Want <= 301; Want++) {
    ASSERT_EQ(Want, S.getNextPelluneMessageID());
    if (KIDCountersWrites() != Writes) {
      Rewrites++;
      Writes = KIDCountersWrites();
      // Saved just before the first id of a window goes out.
      EXPECT_EQ(std::to_string(Want - 1) + "\r\n0\r\n0\r\n", ReadFile(File));
    }
  }
  EXPECT_EQ(4, Rewrites); // before 1, 101, 201 and 301
}

// A clean stop saves the last job id as it is: the next start goes on from it, not from the
// end of its window; an id handed out after that save is saved by its window again, so a
// crash then never gives it out twice.
TEST_F(KIDCountersTest, ExactSaveAtAStopIsWhereTheNextStartGoesOn)
{
  {
    kuvoIDStorage S;
    ASSERT_TRUE(S.Initialize(File.c_str(), true));
    for (int I = 1; I <= 7; I++)
      EXPECT_EQ(I, S.getNextID(kirJobID));
    EXPECT_EQ("0\r\n100\r\n0\r\n", ReadFile(File));
    ASSERT_TRUE(S.flushExact());
    EXPECT_EQ("0\r\n7\r\n0\r\n", ReadFile(File));
  }
  {
    kuvoIDStorage S;
    ASSERT_TRUE(S.Initialize(File.c_str(), false));
    EXPECT_EQ(8, S.getNextID(kirJobID)) << "no jump over the rest of the window";
    // (the message id moves to its next window at each load)
    EXPECT_EQ("100\r\n100\r\n0\r\n", ReadFile(File)) << "saved before 8 went out";
    ASSERT_TRUE(S.flushExact());
    EXPECT_EQ(9, S.getNextID(kirJobID));
    EXPECT_EQ("100\r\n100\r\n0\r\n", ReadFile(File)) << "an id after the exact save: its window";
    // Killed here: the next start must not give out 9 again.
  }
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), false));
  EXPECT_EQ(101, S.getNextID(kirJobID));
  EXPECT_TRUE(S.setID(kirJobID, 150)) << "an id the caller picks inside the window";
  ASSERT_TRUE(S.flushExact());
  EXPECT_EQ("200\r\n150\r\n0\r\n", ReadFile(File));
  EXPECT_TRUE(S.setID(kirJobID, 151));
  EXPECT_EQ("200\r\n200\r\n0\r\n", ReadFile(File)) << "stored past the exact save: written";
}

TEST_F(KIDCountersTest, GetNextIdSavesBeforeItReturns)
{
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), true));
  EXPECT_EQ(1, S.getNextID(kirJobID));
  EXPECT_EQ("0\r\n100\r\n0\r\n", ReadFile(File)) << "the job id's window";
  EXPECT_EQ(2, S.getNextID(kirJobID));
  EXPECT_EQ(1, S.getNextID(kirReservationID));
  EXPECT_EQ("0\r\n100\r\n1\r\n", ReadFile(File));
  EXPECT_EQ(0, S.getNextID(-1));
}

// Job ids go out by windows: one write before the window's first id, none inside it, whether
// drawn one by one or stored by the caller; the next window is saved before its first id.
TEST_F(KIDCountersTest, JobIdsAreSavedOncePerWindow)
{
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), true));
  long Writes = KIDCountersWrites();
  int Rewrites = 0;
  for (long I = 1; I <= 3 * KID_JOB_WINDOW; I++) {
    const long ID = (I % 2 == 0) ? S.getNextID(kirJobID) : (S.setID(kirJobID, I) ? I : 0);
    ASSERT_EQ(I, ID);
    if (KIDCountersWrites() != Writes) {
      Rewrites++;
      Writes = KIDCountersWrites();
      EXPECT_EQ(1, I % KID_JOB_WINDOW) << "written at id " << I;
    }
    kuvoIDStorage Again; // a restart now goes on past every id handed out
    ASSERT_TRUE(Again.Initialize(File.c_str(), false)); // rewrites the same text
    ASSERT_GE(Again.getID(kirJobID), I);
    ASSERT_LT(Again.getID(kirJobID), I + KID_JOB_WINDOW);
    Writes = KIDCountersWrites();
  }
  EXPECT_EQ(3, Rewrites);
  // A jump past the window saves the window of the new id.
  EXPECT_TRUE(S.setID(kirJobID, 1234));
  EXPECT_EQ("0\r\n1300\r\n0\r\n", ReadFile(File));
}

TEST_F(KIDCountersTest, FailedWriteHandsOutNoId)
{
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), true));
  for (int I = 0; I < 100; I++)
    ASSERT_NE(0, S.getNextPelluneMessageID());
  ASSERT_EQ(100, S.getID(kirPelluneMessageID));

  // The directory goes away: nothing can be saved any more.
  unlink(File.c_str());
  ASSERT_EQ(0, rmdir(Dir.c_str()));
  EXPECT_EQ(0, S.getNextPelluneMessageID()); // the next window cannot be saved
  EXPECT_EQ(100, S.getID(kirPelluneMessageID));
  EXPECT_EQ(0, S.getNextID(kirJobID));
  EXPECT_EQ(0, S.getID(kirJobID));
  EXPECT_FALSE(S.flush());
  ASSERT_EQ(0, mkdir(Dir.c_str(), 0700)); // for TearDown
}

TEST_F(KIDCountersTest, UninitialisedStorageWorksInMemory)
{
  kuvoIDStorage S; // its lazy load looks for the home directory's file, which tests lack
  EXPECT_EQ(0, S.getID(kirJobID));
  EXPECT_TRUE(S.setID(kirJobID, 4));
  EXPECT_EQ(4, S.getID(kirJobID));
  EXPECT_EQ(1, S.getNextPelluneMessageID());
  EXPECT_TRUE(S.flush());
  EXPECT_TRUE(List(Dir).empty());
}

// Before Initialize the storage only looks at the home directory's file: a second server on
// the same home, or a standby that waits for the HA lock, must never write the running
// server's counters. Initialize binds it and keeps what was raised meanwhile where that is
// above the file's values.
TEST_F(KIDCountersTest, LookBeforeInitializeWritesNothingAndInitializeKeepsRaisedCounters)
{
  const char *Saved = getenv("KUVOHOMEDIR");
  std::string Old = (Saved != nullptr) ? Saved : "";
  setenv("KUVOHOMEDIR", Dir.c_str(), 1);
  WriteFile(File, "0\r\n40\r\n3\r\n");
  ino_t I = Inode(File);
  {
    kuvoIDStorage S;
    EXPECT_EQ(40, S.getID(kirJobID)) << "the file's counter";
    EXPECT_TRUE(S.setID(kirReservationID, 9));
    EXPECT_EQ(41, S.getNextID(kirJobID));
    EXPECT_EQ("0\r\n40\r\n3\r\n", ReadFile(File));
    EXPECT_EQ(I, Inode(File)) << "not even rewritten";
    EXPECT_FALSE(S.isInitialized());

    // Another process moved the file on meanwhile (the running server).
    WriteFile(File, "0\r\n57\r\n4\r\n");
    ASSERT_TRUE(S.Initialize(nullptr, false));
    EXPECT_EQ(57, S.getID(kirJobID)) << "the file's larger value";
    EXPECT_EQ(9, S.getID(kirReservationID)) << "raised in memory, kept";
    EXPECT_EQ("100\r\n57\r\n9\r\n", ReadFile(File));
  }
  if (Saved != nullptr)
    setenv("KUVOHOMEDIR", Old.c_str(), 1);
  else
    unsetenv("KUVOHOMEDIR");
}

TEST_F(KIDCountersTest, CheckReadsLikeInitializeAndWritesNothing)
{
  struct Row {
    const char *Name;
    const char *Text; // null: no file
    bool Checkpoint;  // a ".kuvo.ck" beside it
    bool Want;
    const char *Says;
  };
  const Row Rows[] = {
    {"three counters", "1 2 3", false, true, ""},
    {"no file", nullptr, false, false, "cannot find"},
    {"no file beside a checkpoint", nullptr, true, false, ".kuvo.ck"},
    {"a counter missing", "1 2", false, false, "counter 3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unlink(File.c_str());
    unlink((Dir + "/.kuvo.ck").c_str());
    if (R.Text != nullptr)
      WriteFile(File, R.Text);
    if (R.Checkpoint)
      WriteFile(Dir + "/.kuvo.ck", "KUVOCHECKPOINTEND\n");
    ino_t I = Inode(File);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Want, KIDCountersCheck(File.c_str(), EMsg));
    EXPECT_NE(nullptr, strstr(EMsg, R.Says)) << EMsg;
    EXPECT_EQ(I, Inode(File));
    if (R.Text != nullptr)
      EXPECT_EQ(R.Text, ReadFile(File));
    else
      EXPECT_NE(0, access(File.c_str(), F_OK));
  }
}

TEST_F(KIDCountersTest, CopiesCarryTheCounters)
{
  kuvoIDStorage S;
  ASSERT_TRUE(S.Initialize(File.c_str(), true));
  S.setID(kirJobID, 12);
  kuvoIDStorage C;
  C = S;
  EXPECT_TRUE(C.isInitialized());
  EXPECT_EQ(12, C.getID(kirJobID));
  C = kuvoIDStorage{};
  EXPECT_FALSE(C.isInitialized());
}

// One id handed out by the child: which counter and its value.
struct Handed {
  int32_t Kind;
  int32_t Pad;
  int64_t ID;
};

// Hands out ids of all three counters in a loop, reporting each after it was given out,
// until killed. Exit status 3: the counters did not load.
[[noreturn]] void HandOutForever(const std::string &File, bool Create, int FD)
{
  kuvoIDStorage S;
  if (!S.Initialize(File.c_str(), Create))
    _exit(3);
  for (;;) {
    Handed H[3] = {};
    H[0].Kind = kirPelluneMessageID;
    H[0].ID = S.getNextPelluneMessageID();
    H[1].Kind = kirJobID;
    H[1].ID = S.getNextID(kirJobID);
    // The other style: pick the id, store it, then use it.
    H[2].Kind = kirReservationID;
    H[2].ID = S.getID(kirReservationID) + 1;
    if (!S.setID(kirReservationID, H[2].ID))
      _exit(5);
    for (const Handed &One : H) {
      if (One.ID == 0)
        _exit(4);
      if (write(FD, &One, sizeof(One)) != static_cast<ssize_t>(sizeof(One)))
        _exit(6);
    }
  }
}

// Reads one report; false at the end of the pipe.
bool ReadHanded(int FD, Handed *H)
{
  size_t Got = 0;
  while (Got < sizeof(*H)) {
    ssize_t N = read(FD, reinterpret_cast<char *>(H) + Got, sizeof(*H) - Got);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return false;
    Got += static_cast<size_t>(N);
  }
  return true;
}

TEST_F(KIDCountersTest, KilledAtRandomPointsNeverRepeatsAnId)
{
  std::mt19937 Rng(104729);
  std::uniform_int_distribution<int> Reports(1, 240);
  std::set<long> Seen[kirLAST];
  long Last[kirLAST] = {0, 0, 0};
  const int Runs = 30;

  for (int Run = 0; Run < Runs; Run++) {
    SCOPED_TRACE("run " + std::to_string(Run));
    int P[2];
    ASSERT_EQ(0, pipe2(P, O_CLOEXEC));
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      close(P[0]);
      HandOutForever(File, Run == 0, P[1]);
    }
    close(P[1]);

    // The kill lands wherever the child is once this many reports have arrived: between
    // ids, in the middle of writing the file, or while renaming it.
    int Want = Reports(Rng);
    std::vector<Handed> Got;
    Handed H;
    while (static_cast<int>(Got.size()) < Want && ReadHanded(P[0], &H))
      Got.push_back(H);
    kill(Pid, SIGKILL);
    int Status = 0;
    ASSERT_EQ(Pid, waitpid(Pid, &Status, 0));
    while (ReadHanded(P[0], &H)) // handed out before the kill landed
      Got.push_back(H);
    close(P[0]);
    ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL)
        << "the child stopped by itself with status " << WEXITSTATUS(Status)
        << " (3: the counters did not load)";
    ASSERT_FALSE(Got.empty());

    for (const Handed &One : Got) {
      ASSERT_GE(One.Kind, 0);
      ASSERT_LT(One.Kind, kirLAST);
      EXPECT_TRUE(Seen[One.Kind].insert(One.ID).second)
          << "id " << One.ID << " of counter " << One.Kind << " handed out twice";
      EXPECT_GT(One.ID, Last[One.Kind]) << "counter " << One.Kind << " went back";
      Last[One.Kind] = One.ID;
    }
  }

  // The file left by the last kill still loads and lies past every id handed out.
  kuvoIDStorage S;
  char EMsg[KMAX_LINE] = "";
  ASSERT_TRUE(S.Initialize(File.c_str(), false, EMsg)) << EMsg;
  EXPECT_GT(S.getNextPelluneMessageID(), Last[kirPelluneMessageID]);
  EXPECT_GT(S.getNextID(kirJobID), Last[kirJobID]);
  EXPECT_GE(S.getID(kirReservationID), Last[kirReservationID]);
}


// Once bound, a job id is saved by one write in place: the file keeps its inode and its exact
// text, and a fresh storage loading it (as a restart does) goes on after the last id handed
// out. A file that does not qualify for a write in place (grown by more than a line end,
// shared under a second name, readable by others, a link) is replaced whole, never written
// through. Rows: what is done to the file before the next id, whether it stays in place.
TEST_F(KIDCountersTest, IdsAreSavedInPlaceAndLoadBack)
{
  struct Row {
    const char *Name;
    void (*Spoil)(const std::string &File, const std::string &Dir);
    bool WantInPlace;
  };
  const Row Rows[] = {
      {"as written", [](const std::string &, const std::string &) {}, true},
      {"a second name", [](const std::string &F, const std::string &D) { ASSERT_EQ(0, link(F.c_str(), (D + "/second").c_str())); }, false},
      {"readable by others", [](const std::string &F, const std::string &) { chmod(F.c_str(), 0644); }, false},
      {"longer than the new text", [](const std::string &F, const std::string &) { WriteFile(F, ReadFile(F) + "   \r\n"); chmod(F.c_str(), 0600); }, false},
      {"a link to another file", [](const std::string &F, const std::string &D) {
         WriteFile(D + "/target", ReadFile(F));
         chmod((D + "/target").c_str(), 0600);
         unlink(F.c_str());
         ASSERT_EQ(0, symlink((D + "/target").c_str(), F.c_str()));
       }, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (const std::string &N : List(Dir))
      unlink((Dir + "/" + N).c_str());
    WriteFile(File, "0\r\n98\r\n5\r\n");
    chmod(File.c_str(), 0600);
    long Last = 0;
    {
      kuvoIDStorage S;
      ASSERT_TRUE(S.Initialize(File.c_str(), false));
      const ino_t I = Inode(File);
      long Writes = KIDCountersWrites();
      EXPECT_EQ("100\r\n98\r\n5\r\n", ReadFile(File)) << "the job id saved as read";
      EXPECT_EQ(99, S.getNextID(kirJobID));
      EXPECT_EQ("100\r\n100\r\n5\r\n", ReadFile(File)) << "the window up to 100 saved first";
      Writes = KIDCountersWrites();
      EXPECT_EQ(100, S.getNextID(kirJobID));
      EXPECT_EQ(Writes, KIDCountersWrites()) << "inside the saved window: no write";
      EXPECT_EQ(I, Inode(File));
      EXPECT_EQ("100\r\n100\r\n5\r\n", ReadFile(File));
      R.Spoil(File, Dir);
      const std::string Target = (access((Dir + "/target").c_str(), F_OK) == 0) ? Dir + "/target" : "";
      const std::string Before = Target.empty() ? "" : ReadFile(Target);
      const ino_t J = Inode(File);
      Writes = KIDCountersWrites();
      Last = S.getNextID(kirJobID);
      EXPECT_EQ(101, Last);
      EXPECT_EQ(Writes + 1, KIDCountersWrites()) << "one write for the next window";
      EXPECT_EQ(R.WantInPlace, Inode(File) == J);
      EXPECT_EQ("100\r\n200\r\n5\r\n", ReadFile(File));
      if (!Target.empty()) {
        EXPECT_EQ(Before, ReadFile(Target)) << "the link's target is not written through";
      }
      struct stat St;
      ASSERT_EQ(0, lstat(File.c_str(), &St));
      EXPECT_TRUE(S_ISREG(St.st_mode));
    }
    // A restart: the real loader on what the writer left.
    kuvoIDStorage Again;
    char EMsg[KMAX_LINE] = "";
    ASSERT_TRUE(Again.Initialize(File.c_str(), false, EMsg)) << EMsg;
    EXPECT_EQ(200, Again.getID(kirJobID)) << "the end of the last saved window";
    EXPECT_EQ(201, Again.getNextID(kirJobID));
    EXPECT_EQ(5, Again.getID(kirReservationID));
  }
}

// A size change lost in a crash leaves the old size with the new text: only the last line end
// is cut, and the file still loads with the new counters.
TEST_F(KIDCountersTest, AGrownFileCutToItsOldSizeStillLoads)
{
  kuvoIDStorage S;
  WriteFile(File, "0\r\n900\r\n99\r\n");
  chmod(File.c_str(), 0600);
  ASSERT_TRUE(S.Initialize(File.c_str(), false));
  const off_t Old = static_cast<off_t>(ReadFile(File).size());
  ASSERT_EQ(901, S.getNextID(kirJobID)); // its window ends at 1000
  ASSERT_EQ(100, S.getNextID(kirReservationID));
  ASSERT_EQ(Old + 2, static_cast<off_t>(ReadFile(File).size()));
  for (off_t Cut : {Old, Old + 1}) {
    ASSERT_EQ(0, truncate(File.c_str(), Cut));
    kuvoIDStorage Again;
    char EMsg[KMAX_LINE] = "";
    ASSERT_TRUE(Again.Initialize(File.c_str(), false, EMsg)) << EMsg;
    EXPECT_EQ(1000, Again.getID(kirJobID));
    EXPECT_EQ(100, Again.getID(kirReservationID));
  }
}

} // namespace
