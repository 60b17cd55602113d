#include "KCPSpool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../sched/KSchedTestUtil.h"
#include "KCPSpoolReset.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KLog.h"
#include "../core/KStateFileTestUtil.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

using kschedtest::ReadFile;
using kschedtest::TempDir;
using kschedtest::WriteFile;

namespace {

// Job Name as loaded back from its spool file: completed ones in the completed-job table,
// the others idle in the job table.
void KCPSTExpectLoadedAs(const std::string &Name, bool Completed)
{
  kjob_t *J = nullptr;
  if (Completed) {
    EXPECT_EQ(SUCCESS, KJobCFind(Name.c_str(), &J, kjsmBasic));
    return;
  }
  ASSERT_EQ(SUCCESS, KJobFind(Name.c_str(), &J, kjsmBasic));
  EXPECT_EQ(kjsIdle, J->State);
}

class KCPSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KLogReset();
    KCPSpoolReset();
    KSched.Time = 1700000000;
    KUStrCpy(KSched.CheckpointDir, Tmp.Path.c_str(), KMAX_LINE);
  }
  void TearDown() override
  {
    KLogReset();
    KCPSpoolReset();
    KSchedReset();
  }

  // A job record naming its state, as the loader reads it back.
  static std::string Payload(const char *State)
  {
    return std::string("<job State=\"") + State + "\"/>";
  }

  // Writes the spool file of a job named Name with payload Data.
  void Spool(const char *Name, const std::string &Data)
  {
    kjob_t J{};
    KUStrCpy(J.Name, Name, sizeof(J.Name));
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Data.c_str(), FALSE));
  }

  std::string Path(const std::string &Name) const { return Tmp.Path + "/" + Name; }

  TempDir Tmp;
};

TEST_F(KCPSpoolTest, FileNameAndRecordLine)
{
  kjob_t J{};
  KUStrCpy(J.Name, "12", sizeof(J.Name));
  char Name[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCPGetCPFileName(&J, Name, sizeof(Name)));
  EXPECT_EQ(Path("12.cp"), Name);

  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, "<job/>", FALSE));
  // "JOB" in 9 columns, the name right-aligned in 20, the time, the payload.
  EXPECT_EQ("JOB       " + std::string(18, ' ') + "12 1700000000 <job/>\n", ReadFile(Path("12.cp")));
  struct stat St;
  ASSERT_EQ(0, stat(Path("12.cp").c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
}

// The header columns hold for names and times of every width: padded where shorter, never
// cut where longer, a negative time with its sign.
TEST_F(KCPSpoolTest, RecordHeaderColumnsForEveryWidth)
{
  struct Row {
    const char *Name, *Job;
    long Time;
    const char *Want;
  };
  const std::string Long63(63, 'n');
  const Row Rows[] = {
      {"one-character name", "7", 1700000000,
       "JOB                          7 1700000000 <job/>\n"},
      {"name of 20", "abcdefghij0123456789", 1700000000,
       "JOB       abcdefghij0123456789 1700000000 <job/>\n"},
      {"name of 21", "abcdefghij0123456789x", 1700000000,
       "JOB       abcdefghij0123456789x 1700000000 <job/>\n"},
      {"time zero", "12", 0, "JOB                         12         0 <job/>\n"},
      {"time of 9 digits", "12", 123456789,
       "JOB                         12 123456789 <job/>\n"},
      {"negative time", "12", -42, "JOB                         12       -42 <job/>\n"},
      {"lowest time", "12", LONG_MIN,
       "JOB                         12 -9223372036854775808 <job/>\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = R.Time;
    Spool(R.Job, "<job/>");
    EXPECT_EQ(R.Want, ReadFile(Path(std::string(R.Job) + ".cp")));
  }
  KSched.Time = 1700000000;
  Spool(Long63.c_str(), "<job/>");
  EXPECT_EQ("JOB       " + Long63 + " 1700000000 <job/>\n", ReadFile(Path(Long63 + ".cp")));
}

TEST_F(KCPSpoolTest, PBSJobIsSavedUnderItsResourceManagerId)
{
  krm_t PBS{};
  PBS.Type = krmtPBS;
  kjob_t J{};
  KUStrCpy(J.Name, "job1", sizeof(J.Name));
  J.DestinationRM = &PBS;
  KJobSetText(&J, J.DRMJID, "1234");
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, "<job/>", FALSE));
  std::string Text = ReadFile(Path("1234.cp"));
  EXPECT_NE(std::string::npos, Text.find(" job1 "));
  EXPECT_NE(0, access(Path("job1.cp").c_str(), F_OK));

  PBS.Type = krmtWiki; // only the PBS type uses its own ids
  char Name[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCPGetCPFileName(&J, Name, sizeof(Name)));
  EXPECT_EQ(Path("job1.cp"), Name);
  KJobSetText(&J, J.DRMJID, nullptr);
}

TEST_F(KCPSpoolTest, UnsafeNamesNeverBecomeFiles)
{
  struct Row {
    const char *Why, *Name, *RMID;
  };
  const Row Rows[] = {
      {"empty", "", nullptr},
      {"slash", "a/b", nullptr},
      {"parent", "..", nullptr},
      {"parent inside", "x/../../y", nullptr},
      {"control character", "a\nb", nullptr},
      {"leading dash", "-rf", nullptr},
      {"resource-manager id", "job2", "../../etc/passwd"},
  };
  krm_t PBS{};
  PBS.Type = krmtPBS;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    kjob_t J{};
    KUStrCpy(J.Name, R.Name, sizeof(J.Name));
    if (R.RMID != nullptr) {
      J.DestinationRM = &PBS;
      KJobSetText(&J, J.DRMJID, R.RMID);
    }
    char Name[KMAX_LINE] = "x";
    EXPECT_EQ(FAILURE, KCPGetCPFileName(&J, Name, sizeof(Name)));
    EXPECT_STREQ("", Name);
    EXPECT_EQ(FAILURE, KCPPopulateJobCPFile(&J, "<job/>", FALSE));
    KJobSetText(&J, J.DRMJID, nullptr);
  }
  for (const char *N : {"a", "..cp", "-rf.cp", "x"})
    EXPECT_NE(0, access(Path(N).c_str(), F_OK)) << N;
}

TEST_F(KCPSpoolTest, NullArgumentsAndNamesTooLong)
{
  kjob_t J{};
  KUStrCpy(J.Name, "5", sizeof(J.Name));
  char Name[KMAX_LINE];
  EXPECT_EQ(FAILURE, KCPGetCPFileName(nullptr, Name, sizeof(Name)));
  EXPECT_EQ(FAILURE, KCPGetCPFileName(&J, nullptr, 10));
  EXPECT_EQ(FAILURE, KCPPopulateJobCPFile(nullptr, "<job/>", FALSE));
  EXPECT_EQ(FAILURE, KCPPopulateJobCPFile(&J, nullptr, FALSE));
  char Small[8] = "x";
  EXPECT_EQ(FAILURE, KCPGetCPFileName(&J, Small, sizeof(Small)));
  EXPECT_STREQ("", Small);
}

// The name fits a buffer with exactly its room and the terminator; one byte less is a
// failure that leaves the buffer empty, never a name cut short.
TEST_F(KCPSpoolTest, FileNameFitsItsBufferExactlyOrNotAtAll)
{
  kjob_t J{};
  KUStrCpy(J.Name, "51", sizeof(J.Name));
  const std::string Want = Path("51.cp");
  std::vector<char> Buf(Want.size() + 1, 'x');
  ASSERT_EQ(SUCCESS, KCPGetCPFileName(&J, Buf.data(), static_cast<int>(Buf.size())));
  EXPECT_EQ(Want, std::string(Buf.data()));
  std::vector<char> Short(Want.size(), 'x');
  EXPECT_EQ(FAILURE, KCPGetCPFileName(&J, Short.data(), static_cast<int>(Short.size())));
  EXPECT_EQ('\0', Short[0]);
  EXPECT_EQ(FAILURE, KCPGetCPFileName(&J, Short.data(), 0));
  EXPECT_EQ('\0', Short[0]);
}

// An empty directory setting must never put a spool file at the root of the file system.
TEST_F(KCPSpoolTest, NoSpoolFileWithoutACheckpointDirectory)
{
  KSched.CheckpointDir[0] = '\0';
  kjob_t J{};
  KUStrCpy(J.Name, "7", sizeof(J.Name));
  char Name[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KCPGetCPFileName(&J, Name, sizeof(Name)));
  EXPECT_STREQ("", Name);
  EXPECT_EQ(FAILURE, KCPPopulateJobCPFile(&J, "<job/>", FALSE));
}

TEST_F(KCPSpoolTest, RewriteReplacesTheFileAndNeverFollowsALink)
{
  WriteFile(Path("elsewhere"), "keep me\n");
  ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), Path("7.cp").c_str()));
  Spool("7", "<job State=\"Idle\"/>");
  struct stat St;
  ASSERT_EQ(0, lstat(Path("7.cp").c_str(), &St));
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ("keep me\n", ReadFile(Path("elsewhere")));

  KSched.Time += 60;
  Spool("7", "<job State=\"Running\"/>");
  EXPECT_NE(std::string::npos, ReadFile(Path("7.cp")).find("1700000060 <job State=\"Running\"/>\n"));
  // Only the spool file and the link's old target: no temporary file is left behind.
  int Files = 0;
  for (const char *N : {"7.cp", "elsewhere"})
    Files += (access(Path(N).c_str(), F_OK) == 0) ? 1 : 0;
  EXPECT_EQ(2, Files);
}

TEST_F(KCPSpoolTest, WriteIntoMissingDirectoryFails)
{
  KUStrCpy(KSched.CheckpointDir, Path("missing").c_str(), KMAX_LINE);
  kjob_t J{};
  KUStrCpy(J.Name, "5", sizeof(J.Name));
  EXPECT_EQ(FAILURE, KCPPopulateJobCPFile(&J, "<job/>", FALSE));
}

TEST_F(KCPSpoolTest, LoadRebuildsQueuedAndCompletedJobs)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  Spool("5", Payload("Idle"));
  Spool("6", Payload("Completed"));
  Spool("8", Payload("Vacated"));
  WriteFile(Path("7.cp"), "JOB 7 1 no record here\n");
  WriteFile(Path("notes.txt"), "JOB 9 1 <job/>\n");      // not a spool file
  WriteFile(Path("-x.cp"), "JOB -x 1 <job/>\n");         // not a safe job name
  ASSERT_EQ(0, mkdir(Path("9.cp").c_str(), 0700));        // not a file
  WriteFile(Path("target"), "JOB 10 1 <job/>\n");
  ASSERT_EQ(0, symlink(Path("target").c_str(), Path("10.cp").c_str())); // not a regular file

  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  KLogReset();

  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("5", &J, kjsmBasic));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(FAILURE, KJobCFind("5", &J, kjsmBasic));
  for (const char *Done : {"6", "8"}) {
    SCOPED_TRACE(Done);
    EXPECT_EQ(FAILURE, KJobFind(Done, &J, kjsmBasic));
    EXPECT_EQ(SUCCESS, KJobCFind(Done, &J, kjsmBasic));
  }
  for (const char *Gone : {"7", "9", "10", "-x", "notes.txt", "notes"}) {
    SCOPED_TRACE(Gone);
    EXPECT_EQ(FAILURE, KJobFind(Gone, &J, kjsmBasic));
    EXPECT_EQ(FAILURE, KJobCFind(Gone, &J, kjsmBasic));
  }
  EXPECT_NE(std::string::npos, ReadFile(Log).find("invalid job 7 in internal queue (removing job:"));
}

TEST_F(KCPSpoolTest, JobsAlreadyKnownAreLeftAlone)
{
  Spool("5", Payload("Completed"));
  Spool("6", Payload("Idle"));
  kjob_t *Live = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("5", TRUE, &Live, nullptr));
  Live->State = kjsRunning; // reported by a resource manager before the spool files are read

  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("5", &J, kjsmBasic));
  EXPECT_EQ(Live, J);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(FAILURE, KJobCFind("5", &J, kjsmBasic));

  // A second pass finds everything present and rebuilds nothing.
  kjob_t *Six = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("6", &Six, kjsmBasic));
  Six->State = kjsRunning;
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  ASSERT_EQ(SUCCESS, KJobFind("6", &J, kjsmBasic));
  EXPECT_EQ(Six, J);
  EXPECT_EQ(kjsRunning, J->State);
}

TEST_F(KCPSpoolTest, RecordsAnotherUserCouldHaveWrittenAreLeftUnloaded)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 1);
  Spool("5", Payload("Idle"));
  std::vector<std::pair<std::string, std::string>> Bad; // job name, refusal reason
  int Row = 20;
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    const std::string Name = std::to_string(Row++);
    Spool(Name.c_str(), Payload("Idle"));
    S.Apply(Path(Name + ".cp"));
    Bad.emplace_back(Name, S.Reason);
  }
  // Records whose own name is not the one of their file.
  WriteFile(Path("30.cp"), "JOB 31 1 <job State=\"Idle\"/>\n");
  chmod(Path("30.cp").c_str(), 0600);
  Bad.emplace_back("30", "holds job '31'");
  WriteFile(Path("32.cp"), "JOB 32 1 <job JobID=\"33\" State=\"Idle\"/>\n");
  chmod(Path("32.cp").c_str(), 0600);
  Bad.emplace_back("32", "holds job id '33'");
  std::vector<std::string> Before;
  for (const auto &B : Bad)
    Before.push_back(kstatefiletest::Snapshot(Path(B.first + ".cp")));

  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  KLogReset();

  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobFind("5", &J, kjsmBasic));
  const std::string Text = ReadFile(Log);
  for (size_t I = 0; I < Bad.size(); I++) {
    const std::string &Name = Bad[I].first;
    SCOPED_TRACE(Name);
    EXPECT_EQ(FAILURE, KJobFind(Name.c_str(), &J, kjsmBasic));
    EXPECT_EQ(FAILURE, KJobCFind(Name.c_str(), &J, kjsmBasic));
    EXPECT_EQ(Before[I], kstatefiletest::Snapshot(Path(Name + ".cp")));
    const std::string Line = "spool file '" + Path(Name + ".cp") + "' not loaded: ";
    const size_t At = Text.find(Line);
    ASSERT_NE(std::string::npos, At) << Text;
    EXPECT_NE(std::string::npos, Text.substr(At, Text.find('\n', At) - At).find(Bad[I].second))
        << Text;
  }
  for (const char *Other : {"31", "33"})
    EXPECT_EQ(FAILURE, KJobFind(Other, &J, kjsmBasic));
}

TEST_F(KCPSpoolTest, UnreadableDirectoryFails)
{
  KUStrCpy(KSched.CheckpointDir, Path("missing").c_str(), KMAX_LINE);
  EXPECT_EQ(FAILURE, KCPLoadAllSpoolCP());
}

// -- group commits through the spool writer

// The names in the spool directory, sorted (temporary files included), without the log the
// running writer keeps there (".spool-log", removed at its stop).
static std::vector<std::string> KCPSpoolDirNames(const std::string &Dir)
{
  std::vector<std::string> Names;
  if (DIR *D = opendir(Dir.c_str())) {
    while (struct dirent *E = readdir(D))
      if (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0 &&
          strcmp(E->d_name, ".spool-log") != 0)
        Names.emplace_back(E->d_name);
    closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Whether Name is one of the writer's spare files, ".spool-spare.<lane>.<slot>".
static bool KCPSpoolIsSpare(const std::string &Name)
{
  const std::string Pre = ".spool-spare.";
  if (Name.rfind(Pre, 0) != 0)
    return false;
  const std::string Rest = Name.substr(Pre.size());
  const size_t Dot = Rest.find('.');
  return Dot != std::string::npos && Dot > 0 && Dot + 1 < Rest.size() &&
         Rest.find_first_not_of("0123456789.") == std::string::npos &&
         Rest.find('.', Dot + 1) == std::string::npos;
}

// KCPSpoolDirNames without the spares a running writer keeps (any other temporary file
// still shows).
static std::vector<std::string> KCPSpoolDirFiles(const std::string &Dir)
{
  std::vector<std::string> Names = KCPSpoolDirNames(Dir);
  Names.erase(std::remove_if(Names.begin(), Names.end(), KCPSpoolIsSpare), Names.end());
  return Names;
}

// Files held open while a test runs: an inode the writer frees cannot come back under a new
// number's guise, so a file found later under a held inode is one of these files.
struct KCPHeldInodes {
  std::vector<int> FDs;
  std::set<ino_t> Inodes;
  KCPHeldInodes() = default;
  KCPHeldInodes(const KCPHeldInodes &) = delete;
  KCPHeldInodes &operator=(const KCPHeldInodes &) = delete;
  ~KCPHeldInodes()
  {
    for (int FD : FDs)
      close(FD);
  }
  // Opens File and keeps its inode; false if it cannot be opened.
  bool Hold(const std::string &File)
  {
    const int FD = open(File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat St;
    if (FD < 0)
      return false;
    FDs.push_back(FD);
    if (fstat(FD, &St) == 0)
      Inodes.insert(St.st_ino);
    return true;
  }
  // Whether File is missing or under an inode not held: a file made anew.
  bool IsNew(const std::string &File) const
  {
    struct stat St;
    return stat(File.c_str(), &St) != 0 || Inodes.count(St.st_ino) == 0;
  }
  // How many held files were removed meanwhile (no link left).
  int Freed() const
  {
    int N = 0;
    for (int FD : FDs) {
      struct stat St;
      N += fstat(FD, &St) == 0 && St.st_nlink == 0;
    }
    return N;
  }
};

class KCPSpoolWriterTest : public KCPSpoolTest {
 protected:
  void SetUp() override
  {
    KCPSpoolTest::SetUp();
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  }
  void TearDown() override
  {
    // A test that failed before taking its seam away: the seam may use the test's locals,
    // gone by now, so no batch of the stop (nor of the next test) runs it.
    KCPSpoolWriterSetSyncSeam(nullptr);
    KCPSpoolWriterStop();
    KCPSpoolTest::TearDown();
  }
};

// Runs Fn when the scope ends, however it ends: a failed assertion returns early.
struct KCPSTAtExit {
  std::function<void()> Fn;
  ~KCPSTAtExit() { Fn(); }
};

TEST_F(KCPSpoolWriterTest, BatchesWriteTheLastRecordOfEachJobAndLoadBack)
{
  // Small and large batches: a large one is synced as a whole, a small one file by file.
  for (const int Jobs : {1, 2, 300}) {
    SCOPED_TRACE(Jobs);
    for (int I = 0; I < Jobs; I++) {
      const std::string Name = std::to_string(100 * Jobs + I);
      Spool(Name.c_str(), Payload("Idle"));
      // A job written again before its batch ends keeps its last record.
      Spool(Name.c_str(), Payload((I % 2 == 0) ? "Completed" : "Idle"));
    }
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  // The spool files only: no temporary file is left behind.
  std::vector<std::string> Want;
  for (const int Jobs : {1, 2, 300})
    for (int I = 0; I < Jobs; I++)
      Want.push_back(std::to_string(100 * Jobs + I) + ".cp");
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Want, KCPSpoolDirNames(Tmp.Path));
  struct stat St;
  ASSERT_EQ(0, stat(Path("30000.cp").c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);

  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (const int Jobs : {1, 2, 300})
    for (int I = 0; I < Jobs; I++) {
      const std::string Name = std::to_string(100 * Jobs + I);
      SCOPED_TRACE(Name);
      kjob_t *J = nullptr;
      if (I % 2 == 0) {
        EXPECT_EQ(FAILURE, KJobFind(Name.c_str(), &J, kjsmBasic));
      }
      KCPSTExpectLoadedAs(Name, I % 2 == 0);
    }
}

// A normal server syncs every batch; a simulated run writes the same files and loads them
// back the same way, without a single sync.
TEST_F(KCPSpoolWriterTest, SyncsExceptInSimulationAndLoadsBackTheSame)
{
  const struct {
    KSchedModeEnum Mode;
    bool Syncs;
  } Rows[] = {{ksmNormal, true}, {ksmSim, false}, {ksmNormal, true}};
  int Row = 0;
  for (const auto &R : Rows) {
    SCOPED_TRACE(Row);
    KSched.Mode = R.Mode;
    const std::string Base = std::to_string(1000 * (Row + 1));
    const unsigned long Before = KCPSpoolWriterSyncCount();
    // First records (written in place), later records (small and large batches), a removal.
    for (const int Jobs : {1, 5}) {
      for (int I = 0; I < Jobs; I++) {
        const std::string Name = Base + "." + std::to_string(Jobs) + "." + std::to_string(I);
        Spool(Name.c_str(), Payload("Idle"));
        ASSERT_EQ(SUCCESS, KCPSpoolFlush());
        Spool(Name.c_str(), Payload((I % 2 == 0) ? "Completed" : "Idle"));
      }
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    }
    kjob_t Gone{};
    KUStrCpy(Gone.Name, (Base + ".gone").c_str(), sizeof(Gone.Name));
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&Gone, Payload("Idle").c_str(), FALSE));
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&Gone));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    if (R.Syncs)
      EXPECT_LT(Before, KCPSpoolWriterSyncCount());
    else
      EXPECT_EQ(Before, KCPSpoolWriterSyncCount());
    Row++;
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());

  // Every row left the same files: no temporary file, no removed job.
  const std::vector<std::string> Names = KCPSpoolDirNames(Tmp.Path);
  for (int I = 0; I < Row; I++) {
    std::vector<std::string> Own;
    const std::string Base = std::to_string(1000 * (I + 1)) + ".";
    for (const std::string &N : Names)
      if (N.rfind(Base, 0) == 0)
        Own.push_back(N.substr(Base.size()));
    EXPECT_EQ((std::vector<std::string>{"1.0.cp", "5.0.cp", "5.1.cp", "5.2.cp", "5.3.cp", "5.4.cp"}),
              Own);
  }
  EXPECT_EQ(static_cast<size_t>(6 * Row), Names.size());

  KSched.Mode = ksmNormal;
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (int I = 0; I < Row; I++)
    for (const int Jobs : {1, 5})
      for (int K = 0; K < Jobs; K++) {
        const std::string Name =
            std::to_string(1000 * (I + 1)) + "." + std::to_string(Jobs) + "." + std::to_string(K);
        SCOPED_TRACE(Name);
        KCPSTExpectLoadedAs(Name, K % 2 == 0);
      }
}

TEST_F(KCPSpoolWriterTest, ReadersAndRemovalsSeeTheLastRecordHandedOver)
{
  kjob_t J{};
  KUStrCpy(J.Name, "7", sizeof(J.Name));
  for (int Round = 0; Round < 50; Round++) {
    SCOPED_TRACE(Round);
    KSched.Time = 1700000000 + Round;
    const std::string State = "S" + std::to_string(Round);
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload(State.c_str()).c_str(), FALSE));
    // The name is handed out once the file holds the record just handed over.
    char Name[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KCPGetCPFileName(&J, Name, sizeof(Name)));
    EXPECT_NE(std::string::npos, ReadFile(Name).find(Payload(State.c_str())));
    // A removal after a write is never overtaken by it, nor a write after a removal.
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
    if (Round % 2 == 1) {
      ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Again").c_str(), FALSE));
    }
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(Round % 2 == 1, access(Path("7.cp").c_str(), F_OK) == 0);
  }
}

// Work waiting for a record (a reply to its submission) runs only after the sync that covers
// the record, on the writer's thread; the caller never waits.
TEST_F(KCPSpoolWriterTest, WorkAfterARecordRunsOnlyOnceTheRecordIsSynced)
{
  std::mutex M;
  std::condition_variable CV;
  bool AtSync = false, Release = false;
  unsigned long SyncsAtSeam = 0;
  KCPSpoolWriterSetSyncSeam([&] {
    std::unique_lock L(M);
    AtSync = true;
    SyncsAtSeam = KCPSpoolWriterSyncCount();
    CV.notify_all();
    CV.wait(L, [&] { return Release; });
  });
  Spool("5", Payload("Idle"));
  std::atomic<int> Ran{0};
  std::atomic<unsigned long> SyncsAtRun{0};
  std::thread::id RanOn;
  // The seam and the work below use this test's locals: however the test ends, the held
  // batch goes and the stop runs what still waits before they go.
  const KCPSTAtExit Done{[&] {
    {
      std::scoped_lock L(M);
      Release = true;
    }
    CV.notify_all();
    KCPSpoolWriterStop();
    KCPSpoolWriterSetSyncSeam(nullptr);
  }};
  KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] {
    SyncsAtRun = KCPSpoolWriterSyncCount();
    std::scoped_lock L(M);
    RanOn = std::this_thread::get_id();
    Ran++;
    CV.notify_all();
  });
  {
    std::unique_lock L(M);
    ASSERT_TRUE(CV.wait_for(L, std::chrono::seconds(60), [&] { return AtSync; }));
  }
  EXPECT_EQ(0, Ran.load()) << "ran before the record's sync";
  {
    std::scoped_lock L(M);
    Release = true;
  }
  CV.notify_all();
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPSpoolWriterSetSyncSeam(nullptr);
  // A flush returns once the batch is synced; the work runs right after, on the writer.
  {
    std::unique_lock L(M);
    EXPECT_TRUE(CV.wait_for(L, std::chrono::seconds(60), [&] { return Ran.load() > 0; }));
    EXPECT_NE(std::this_thread::get_id(), RanOn);
  }
  EXPECT_EQ(1, Ran.load());
  EXPECT_GT(SyncsAtRun.load(), SyncsAtSeam);

  // A mark whose batch has ended, and a writer that does not run: at once, on the caller.
  int Now = 0;
  KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] { Now++; });
  EXPECT_EQ(1, Now);
  KCPSpoolWriterStop();
  KCPSpoolWriterAfter(KCPSpoolWriterMark() + 1, [&] { Now++; });
  EXPECT_EQ(2, Now);
}

// A sync seam that holds the writer's first sync until Release() and counts the syncs that
// reached it; M and CV also serve the test's own waits.
struct KCPHeldFirstSync {
  std::mutex M;
  std::condition_variable CV;
  int AtSeam = 0;
  bool Released = false;

  KCPHeldFirstSync()
  {
    KCPSpoolWriterSetSyncSeam([this] {
      std::unique_lock L(M);
      const bool First = AtSeam++ == 0;
      CV.notify_all();
      if (First)
        CV.wait(L, [this] { return Released; });
    });
  }
  // A test that failed early lets the held sync go and waits for the batches under way, which
  // may still be at the seam, before the seam goes.
  ~KCPHeldFirstSync()
  {
    Release();
    KCPSpoolFlush();
    KCPSpoolWriterSetSyncSeam(nullptr);
  }
  KCPHeldFirstSync(const KCPHeldFirstSync &) = delete;
  KCPHeldFirstSync &operator=(const KCPHeldFirstSync &) = delete;
  // True once N syncs reached the seam (within a minute).
  bool WaitSeams(int N)
  {
    std::unique_lock L(M);
    return CV.wait_for(L, std::chrono::seconds(60), [&] { return AtSeam >= N; });
  }
  int Seams()
  {
    std::scoped_lock L(M);
    return AtSeam;
  }
  void Release()
  {
    {
      std::scoped_lock L(M);
      Released = true;
    }
    CV.notify_all();
  }
};

// While one lane's batch waits at its sync, a record of another file goes out on the other
// lane at once, but work waiting for a mark still waits for every operation up to it, the
// held batch's among them; a record of the held file waits for that batch and is the last.
TEST_F(KCPSpoolWriterTest, ASecondLaneWritesWhileABatchIsBeingSynced)
{
  Spool("5", Payload("Idle"));
  Spool("6", Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPHeldFirstSync Held;
  Spool("5", Payload("Running")); // held at its sync
  ASSERT_TRUE(Held.WaitSeams(1));
  Spool("6", Payload("Running"));
  std::atomic<int> Ran{0};
  KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] {
    std::scoped_lock L(Held.M);
    Ran++;
    Held.CV.notify_all();
  });
  ASSERT_TRUE(Held.WaitSeams(2)) << "no batch while another waits at its sync";
  Spool("5", Payload("Completed")); // the held file: not in a second batch at once
  Spool("7", Payload("Idle"));      // a batch after the second one's end
  ASSERT_TRUE(Held.WaitSeams(3));
  EXPECT_EQ(0, Ran.load()) << "ran before the held batch ended";
  EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload("Idle")));
  Held.Release();
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPSpoolWriterSetSyncSeam(nullptr);
  {
    std::unique_lock L(Held.M);
    EXPECT_TRUE(Held.CV.wait_for(L, std::chrono::seconds(60), [&] { return Ran.load() > 0; }));
  }
  EXPECT_EQ(1, Ran.load());
  EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload("Completed")));
  EXPECT_NE(std::string::npos, ReadFile(Path("6.cp")).find(Payload("Running")));
  EXPECT_EQ((std::vector<std::string>{"5.cp", "6.cp", "7.cp"}), KCPSpoolDirFiles(Tmp.Path));
}

// A job's first record, written in place and held at its sync, does not hold back the job's
// next record (the request that made the job writes it again): that one goes out on the
// other lane at once and is the one left.
TEST_F(KCPSpoolWriterTest, AFirstRecordBeingSyncedDoesNotHoldBackTheNext)
{
  KCPHeldFirstSync Held;
  Spool("5", Payload("Idle")); // in place; its sync is held
  ASSERT_TRUE(Held.WaitSeams(1));
  Spool("5", Payload("Running"));
  EXPECT_TRUE(Held.WaitSeams(2)) << "the next record waited for the first one's sync";
  Held.Release();
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPSpoolWriterSetSyncSeam(nullptr);
  EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload("Running")));
  EXPECT_EQ(std::vector<std::string>{"5.cp"}, KCPSpoolDirFiles(Tmp.Path));
}

// At the stop, work waiting for records still with the writer runs after their last batch.
TEST_F(KCPSpoolWriterTest, StopRunsTheWorkStillWaiting)
{
  int Ran = 0;
  for (int N = 0; N < 5; N++) {
    Spool(std::to_string(10 + N).c_str(), Payload("Idle"));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] { Ran++; });
  }
  KCPSpoolWriterStop();
  EXPECT_EQ(5, Ran);
}

TEST_F(KCPSpoolWriterTest, FirstRecordIsInPlaceAtOnce)
{
  // A new job's record is readable the moment the call returns (the server may be killed
  // right after acknowledging the job); a failure to write it is reported at once.
  Spool("5", Payload("Idle"));
  EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload("Idle")));
  EXPECT_EQ(std::vector<std::string>{"5.cp"}, KCPSpoolDirNames(Tmp.Path));
  struct stat St;
  ASSERT_EQ(0, stat(Path("5.cp").c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  // A removal still with the writer never undoes a new job's first record.
  kjob_t N{};
  KUStrCpy(N.Name, "8", sizeof(N.Name));
  for (int Round = 0; Round < 20; Round++) {
    SCOPED_TRACE(Round);
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&N));
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&N, Payload("Idle").c_str(), FALSE));
    EXPECT_NE(std::string::npos, ReadFile(Path("8.cp")).find(Payload("Idle")));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_NE(std::string::npos, ReadFile(Path("8.cp")).find(Payload("Idle")));
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&N));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  }
  KUStrCpy(KSched.CheckpointDir, Path("missing").c_str(), KMAX_LINE);
  kjob_t J{};
  KUStrCpy(J.Name, "6", sizeof(J.Name));
  EXPECT_EQ(FAILURE, KCPPopulateJobCPFile(&J, "<job/>", FALSE));
  EXPECT_EQ(SUCCESS, KCPSpoolFlush());
}

// The writer reaches spool files relative to a held descriptor of their directory; a
// directory replaced under the same name (moved away, made anew) gets every later file, first
// records written in place, later records, removals, and the old one keeps what it had.
TEST_F(KCPSpoolWriterTest, FilesFollowADirectoryReplacedUnderItsName)
{
  const std::string Old = Tmp.Path + ".old";
  for (int Round = 0; Round < 2; Round++) {
    SCOPED_TRACE(Round);
    Spool("5", Payload("Idle"));    // in place
    Spool("5", Payload("Running")); // through the writer
    Spool("7", Payload("Idle"));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    ASSERT_EQ(0, rename(Tmp.Path.c_str(), Old.c_str()));
    ASSERT_EQ(0, mkdir(Tmp.Path.c_str(), 0700));

    Spool("6", Payload("Idle"));      // a first record, in place
    Spool("6", Payload("Completed")); // a later one, through the writer
    Spool("5", Payload("Idle"));      // new to this directory: in place again
    kjob_t J{};
    KUStrCpy(J.Name, "7", sizeof(J.Name));
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J)); // not here: the old directory keeps it
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());

    EXPECT_EQ((std::vector<std::string>{"5.cp", "6.cp"}), KCPSpoolDirFiles(Tmp.Path));
    EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload("Idle")));
    EXPECT_NE(std::string::npos, ReadFile(Path("6.cp")).find(Payload("Completed")));
    EXPECT_EQ((std::vector<std::string>{"5.cp", "7.cp"}), KCPSpoolDirFiles(Old));
    EXPECT_NE(std::string::npos, ReadFile(Old + "/5.cp").find(Payload("Running")));
    for (const std::string &N : KCPSpoolDirNames(Old))
      ASSERT_EQ(0, unlink((Old + "/" + N).c_str()));
    ASSERT_EQ(0, rmdir(Old.c_str()));
    for (const std::string &N : KCPSpoolDirNames(Tmp.Path))
      ASSERT_EQ(0, unlink(Path(N).c_str()));
  }
}

// A batch's records are made durable in the log of the directory their files are in: after the
// directory was replaced under its name, the lanes' logs follow it, so what the old
// directory's log or files hold never stands for a record of the new one (a crash then would
// lose it). Each round replaces the directory again, with records from both lanes between.
TEST_F(KCPSpoolWriterTest, RecordsAreLoggedInTheDirectoryTheirFilesAreIn)
{
  const std::string Old = Tmp.Path + ".old";
  auto Holds = [](const std::string &Dir, const std::string &What) {
    for (const std::string &N : KCPSpoolDirNames(Dir))
      if (ReadFile(Dir + "/" + N).find(What) != std::string::npos)
        return true;
    return false;
  };
  for (int Round = 0; Round < 3; Round++) {
    SCOPED_TRACE(Round);
    const std::string Mark = "round" + std::to_string(Round);
    // Several batches, so that both lanes hold the directory before it goes.
    for (int I = 0; I < 6; I++) {
      Spool(("4" + std::to_string(I)).c_str(), Payload("Idle"));
      Spool(("4" + std::to_string(I)).c_str(), Payload("Running"));
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    }
    ASSERT_EQ(0, rename(Tmp.Path.c_str(), Old.c_str()));
    ASSERT_EQ(0, mkdir(Tmp.Path.c_str(), 0700));
    const std::string Later = "<job State=\"Completed\" M=\"" + Mark + "\"/>";
    for (int I = 0; I < 6; I++) {
      Spool(("6" + std::to_string(I)).c_str(), Payload("Idle"));
      Spool(("6" + std::to_string(I)).c_str(), Later);
    }
    const unsigned long Upto = KCPSpoolWriterMark();
    struct seen_t {
      std::mutex M;
      std::condition_variable CV;
      bool Ended = false;
      std::vector<std::string> Got;
    };
    auto Seen = std::make_shared<seen_t>();
    // Once the writer says the records are durable, the new directory holds each of them
    // (in its file or its log) and the old one none.
    KCPSpoolWriterAfter(Upto, [Seen, Later, Mark, Old, Holds, this] {
      std::vector<std::string> Got;
      for (int I = 0; I < 6; I++) {
        const std::string File = Path("6" + std::to_string(I) + ".cp");
        const bool InFile = ReadFile(File).find(Later) != std::string::npos;
        const bool InLog = ReadFile(Path(".spool-log")).find(Later) != std::string::npos;
        Got.push_back((InFile || InLog) ? "new" : "missing");
      }
      Got.push_back(Holds(Old, Mark) ? "old holds it" : "old clean");
      std::scoped_lock Lock(Seen->M);
      Seen->Got = std::move(Got);
      Seen->Ended = true;
      Seen->CV.notify_all();
    });
    {
      std::unique_lock Lock(Seen->M);
      ASSERT_TRUE(Seen->CV.wait_for(Lock, std::chrono::seconds(60), [&] { return Seen->Ended; }));
    }
    std::vector<std::string> Want(6, "new");
    Want.push_back("old clean");
    EXPECT_EQ(Want, Seen->Got);
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    for (int I = 0; I < 6; I++)
      EXPECT_NE(std::string::npos, ReadFile(Path("6" + std::to_string(I) + ".cp")).find(Later));
    for (const std::string &N : KCPSpoolDirNames(Old))
      ASSERT_EQ(0, unlink((Old + "/" + N).c_str()));
    ASSERT_EQ(0, rmdir(Old.c_str()));
  }
}

// Records of other lengths one after another, one to a batch and several to a batch: the
// writer hands the buffers of records it wrote to the next ones, and no file gets bytes of
// another record or of an older one.
TEST_F(KCPSpoolWriterTest, EachFileHoldsExactlyItsLastRecordWhateverTheLengths)
{
  auto Line = [](const std::string &Job, const std::string &Data) {
    return "JOB       " + std::string(20 - Job.size(), ' ') + Job + " 1700000000 " + Data + "\n";
  };
  auto Data = [](size_t Len, char C) {
    return "<job State=\"Idle\" N=\"" + std::string(Len, C) + "\"/>";
  };
  const size_t Lens[] = {4000, 10, 2500, 0, 7000, 300};
  const size_t Jobs = sizeof(Lens) / sizeof(Lens[0]);
  std::vector<std::string> Want(Jobs);
  for (size_t Round = 0; Round < 3; Round++) {
    for (size_t I = 0; I < Jobs; I++) {
      const std::string Job = "7" + std::to_string(I);
      Want[I] = Data(Lens[(I + Round) % Jobs], static_cast<char>('a' + Round));
      Spool(Job.c_str(), Want[I]);
      if (Round != 1) { // round 1: all of them in one batch
        ASSERT_EQ(SUCCESS, KCPSpoolFlush());
      }
    }
    // After every round: the first one made the files in place, the others replaced them.
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    for (size_t I = 0; I < Jobs; I++) {
      const std::string Job = "7" + std::to_string(I);
      SCOPED_TRACE(Job + " after round " + std::to_string(Round));
      EXPECT_EQ(Line(Job, Want[I]), ReadFile(Path(Job + ".cp")));
    }
  }
}

TEST_F(KCPSpoolWriterTest, FailedWriteIsReportedAndTriedAgain)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 1);
  Spool("5", Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  // A directory in the file's place: the job's next record cannot be renamed there.
  ASSERT_EQ(0, unlink(Path("5.cp").c_str()));
  ASSERT_EQ(0, mkdir(Path("5.cp").c_str(), 0700));
  Spool("5", Payload("Running"));
  EXPECT_EQ(FAILURE, KCPSpoolFlush());
  EXPECT_EQ(FAILURE, KCPSpoolFlush()); // still not on disk
  EXPECT_NE(std::string::npos, ReadFile(Log).find("cannot rename into spool file '" + Path("5.cp")));

  ASSERT_EQ(0, rmdir(Path("5.cp").c_str()));
  int Rc = FAILURE;
  for (int Try = 0; Try < 100 && Rc == FAILURE; Try++) {
    usleep(50000);
    Rc = KCPSpoolFlush();
  }
  EXPECT_EQ(SUCCESS, Rc);
  EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload("Running")));
  KLogReset();
  // No temporary file is left behind.
  EXPECT_EQ((std::vector<std::string>{"5.cp", "kuvo.log"}), KCPSpoolDirNames(Tmp.Path));
}

TEST_F(KCPSpoolWriterTest, StopGivesUpAWriteThatKeepsFailing)
{
  Spool("5", Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  ASSERT_EQ(0, unlink(Path("5.cp").c_str()));
  ASSERT_EQ(0, mkdir(Path("5.cp").c_str(), 0700));
  Spool("5", Payload("Running"));
  EXPECT_EQ(FAILURE, KCPSpoolWriterStop());
  EXPECT_FALSE(KCPSpoolWriterIsRunning());
  // Without the writer files are written at once again.
  Spool("6", Payload("Idle"));
  EXPECT_NE(std::string::npos, ReadFile(Path("6.cp")).find(Payload("Idle")));
  EXPECT_EQ((std::vector<std::string>{"5.cp", "6.cp"}), KCPSpoolDirNames(Tmp.Path));
}


// Which files the writer knows to hold a record follows every operation handed over, in
// flight or done: after each flush a known file is on disk with the last record handed over,
// a file whose last operation was a removal is gone, and what was written loads back the
// same after a reset. First records (in place), records that need not be in place at once
// (handed over) and removals are mixed without waiting in between.
TEST_F(KCPSpoolWriterTest, WhatTheWriterKnowsFollowsEveryOperationAndLoadsBack)
{
  enum opkind_t { Write, Later, Remove, Flush };
  const char *Names[] = {"40", "41", "42"};
  // A fixed mix of operations on three files (no flush between most of them).
  const struct {
    opkind_t Op;
    int File;
  } Ops[] = {
      {Write, 0},  {Write, 0},  {Later, 1},  {Write, 1},  {Remove, 0}, {Write, 0},  {Flush, 0},
      {Remove, 1}, {Later, 1},  {Later, 2},  {Remove, 2}, {Flush, 0},  {Remove, 0}, {Flush, 0},
      {Write, 0},  {Remove, 0}, {Later, 0},  {Write, 2},  {Later, 2},  {Remove, 1}, {Flush, 0},
      {Later, 1},  {Flush, 0},  {Write, 1},  {Remove, 2}, {Write, 2},
  };
  std::string Last[3];  // the state named by the last record handed over; "" after a removal
  int Step = 0;
  auto Check = [&] {
    for (int F = 0; F < 3; F++) {
      SCOPED_TRACE(Names[F]);
      const std::string File = Path(std::string(Names[F]) + ".cp");
      const bool On = access(File.c_str(), F_OK) == 0;
      EXPECT_EQ(!Last[F].empty(), On);
      if (KCPSpoolWriterKnows(File.c_str())) {
        EXPECT_TRUE(On) << "known to hold a record, but not on disk";
      }
      if (On) {
        EXPECT_NE(std::string::npos, ReadFile(File).find(Payload(Last[F].c_str())));
      }
    }
  };
  for (const auto &O : Ops) {
    SCOPED_TRACE(Step++);
    kjob_t J{};
    KUStrCpy(J.Name, Names[O.File], sizeof(J.Name));
    const std::string State = "S" + std::to_string(Step);
    switch (O.Op) {
    case Write:
      ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload(State.c_str()).c_str(), FALSE));
      // Written in place or handed over: either way a file holds a record at once unless a
      // record only handed over is the one pending.
      Last[O.File] = State;
      break;
    case Later:
      ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&J, Payload(State.c_str()).c_str()));
      Last[O.File] = State;
      break;
    case Remove:
      ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
      Last[O.File].clear();
      break;
    case Flush:
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
      Check();
      break;
    }
  }
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  Check();

  // Write, reset, load, compare: the jobs are those of the last records, nothing else.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (int F = 0; F < 3; F++) {
    SCOPED_TRACE(Names[F]);
    kjob_t *J = nullptr;
    EXPECT_EQ(!Last[F].empty(), KJobFind(Names[F], &J, kjsmBasic) == SUCCESS);
    // The loader read the file: its next record goes through the writer without a look.
    EXPECT_EQ(!Last[F].empty(),
              KCPSpoolWriterKnows(Path(std::string(Names[F]) + ".cp").c_str()));
  }
  EXPECT_EQ((std::vector<std::string>{"40.cp", "41.cp", "42.cp"}), KCPSpoolDirNames(Tmp.Path));
}

// A wrong answer of what the writer knows, either way, leaves the same file as a right one,
// and never a moment without a record where a right answer would have left one.
TEST_F(KCPSpoolWriterTest, AWrongHintEitherWayLeavesTheSameFile)
{
  struct Row {
    const char *Why;
    bool FileThere; // the file holds the old record when the next one is written
    bool Known;     // what the writer is told before it
  };
  const Row Rows[] = {
      {"known, but removed behind the writer's back", false, true},
      {"not known, but there", true, false},
      {"known and there", true, true},
      {"not known and not there", false, false},
  };
  int Job = 50;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    const std::string Name = std::to_string(Job++);
    const std::string File = Path(Name + ".cp");
    Spool(Name.c_str(), Payload("Idle"));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    if (!R.FileThere) {
      ASSERT_EQ(0, unlink(File.c_str()));
    }
    KCPSpoolNoteFile(File.c_str(), R.Known);
    {
      KCPHeldFirstSync Held;
      Spool(Name.c_str(), Payload("Running"));
      ASSERT_TRUE(Held.WaitSeams(1));
      // While the batch waits at its sync: an old record is never taken away before the new
      // one is on disk; a file not known goes in place at once.
      if (R.FileThere) {
        EXPECT_NE(std::string::npos, ReadFile(File).find(Payload("Idle")));
      } else if (!R.Known) {
        EXPECT_NE(std::string::npos, ReadFile(File).find(Payload("Running")));
      } else {
        EXPECT_NE(0, access(File.c_str(), F_OK)) << "handed over, not written in place";
      }
      Held.Release();
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    }
    EXPECT_NE(std::string::npos, ReadFile(File).find(Payload("Running")));
    EXPECT_TRUE(KCPSpoolWriterKnows(File.c_str()));
  }
  // Write, reset, load, compare.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  std::vector<std::string> Want;
  for (int N = 50; N < Job; N++)
    Want.push_back(std::to_string(N) + ".cp");
  EXPECT_EQ(Want, KCPSpoolDirNames(Tmp.Path));
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (int N = 50; N < Job; N++) {
    SCOPED_TRACE(N);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(std::to_string(N).c_str(), &J, kjsmBasic));
    EXPECT_EQ(kjsRunning, J->State);
  }
}

// A record that need not be in place at once is handed over even for a new file: the file is
// there once its batch ends, with the bytes a write in place gives.
TEST_F(KCPSpoolWriterTest, ALaterFirstRecordIsHandedOverWithTheSameBytes)
{
  kjob_t J{};
  KUStrCpy(J.Name, "60", sizeof(J.Name));
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Running").c_str(), FALSE));
  const std::string InPlace = ReadFile(Path("60.cp"));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  {
    KCPHeldFirstSync Held;
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&J, Payload("Running").c_str()));
    ASSERT_TRUE(Held.WaitSeams(1));
    EXPECT_NE(0, access(Path("60.cp").c_str(), F_OK)) << "written in place";
    EXPECT_FALSE(KCPSpoolWriterKnows(Path("60.cp").c_str()));
    Held.Release();
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  }
  EXPECT_EQ(InPlace, ReadFile(Path("60.cp")));
  EXPECT_TRUE(KCPSpoolWriterKnows(Path("60.cp").c_str()));
  struct stat St;
  ASSERT_EQ(0, stat(Path("60.cp").c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"60.cp"}, KCPSpoolDirFiles(Tmp.Path));
  // Without the writer it is written at once.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&J, Payload("Running").c_str()));
  EXPECT_EQ(InPlace, ReadFile(Path("60.cp")));
}

// A first record is made in place without a temporary file; a crash while it is written can
// leave it cut. Any cut of it loads as no job, as no file would; the whole record loads.
TEST_F(KCPSpoolWriterTest, ACutFirstRecordLoadsAsNoJob)
{
  Spool("70", Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  const std::string Whole = ReadFile(Path("70.cp"));
  const size_t At = Whole.find('<');
  ASSERT_NE(std::string::npos, At);
  const size_t Cuts[] = {0, 3, 12, At - 1, At, At + 1, At + 4, At + 10, Whole.size() - 4,
                         Whole.size() - 2};
  for (size_t Cut : Cuts) {
    SCOPED_TRACE(Whole.substr(0, Cut));
    KCPSpoolReset();
    WriteFile(Path("70.cp"), Whole.substr(0, Cut));
    ASSERT_EQ(0, chmod(Path("70.cp").c_str(), 0600));
    ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
    kjob_t *J = nullptr;
    EXPECT_EQ(FAILURE, KJobFind("70", &J, kjsmBasic));
    EXPECT_EQ(FAILURE, KJobCFind("70", &J, kjsmBasic));
  }
  KCPSpoolReset();
  WriteFile(Path("70.cp"), Whole);
  ASSERT_EQ(0, chmod(Path("70.cp").c_str(), 0600));
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobFind("70", &J, kjsmBasic));
}

// -- first records of a held reply: made by the writer, with the job's later records

// A stand-in for a held reply: counts its runs (on the writer's thread) and lets the test wait
// for them, since the writer runs such work right after the flush's batch ends. The count
// lives apart from the object: the writer may still run the work after a test that failed
// early has returned (its teardown's stop runs whatever still waits), and then finds it.
struct KCPHeldReply {
  struct runs_t {
    std::mutex M;
    std::condition_variable CV;
    int Runs = 0;
  };
  std::shared_ptr<runs_t> R = std::make_shared<runs_t>();
  std::function<void()> Fn()
  {
    return [R = R] {
      std::scoped_lock L(R->M);
      R->Runs++;
      R->CV.notify_all();
    };
  }
  int Count()
  {
    std::scoped_lock L(R->M);
    return R->Runs;
  }
  // The runs once there are N (or a minute went by).
  int WaitFor(int N)
  {
    std::unique_lock L(R->M);
    R->CV.wait_for(L, std::chrono::seconds(60), [&] { return R->Runs >= N; });
    return R->Runs;
  }
};

// A submission whose reply waits for the writer hands its jobs' first records over instead of
// making them in place: nothing is made on the caller's thread, each job's first and later
// record pending together are made once at the name, with one sync for the batch (its log's);
// the reply runs only after that sync, and the files
// hold the same bytes as records written without the writer, and load back.
TEST_F(KCPSpoolWriterTest, HeldFirstRecordsAreMadeOnceByTheWriterAndLoadBack)
{
  KCPHeldReply Reply;
  // At the seam of the batch that syncs the records (the first); the flush's later batch
  // writes the records kept in the log into their files.
  std::atomic<int> RepliedAtSeam{0}, MadeAtSeam{0}, Seams{0};
  KCPSpoolWriterSetSyncSeam([&] {
    if (Seams++ != 0)
      return;
    RepliedAtSeam += Reply.Count();
    MadeAtSeam += (access(Path("80.cp").c_str(), F_OK) == 0) +
                  (access(Path("81.cp").c_str(), F_OK) == 0);
  });
  const unsigned long SyncsBefore = KCPSpoolWriterSyncCount();
  {
    kcpspoolheld_t Scope;
    ASSERT_TRUE(Scope.Active());
    {
      kcpspoolheld_t Inner; // a nested scope changes nothing
      EXPECT_FALSE(Inner.Active());
    }
    Spool("80", Payload("Idle"));
    Spool("81", Payload("Idle"));
    EXPECT_NE(0, access(Path("80.cp").c_str(), F_OK)) << "made on the caller's thread";
    Spool("80", Payload("Completed"));
    Spool("81", Payload("Running"));
    EXPECT_EQ(std::vector<std::string>{}, KCPSpoolDirNames(Tmp.Path));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
    Scope.Held();
  }
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_EQ(1, Reply.WaitFor(1));
  KCPSpoolWriterSetSyncSeam(nullptr);
  EXPECT_EQ(0, RepliedAtSeam.load()) << "the reply ran before the records' sync";
  EXPECT_EQ(0, MadeAtSeam.load()) << "the batch keeps both records in its log: no file made";
  EXPECT_EQ(1u, KCPSpoolWriterSyncCount() - SyncsBefore)
      << "one sync of the batch's log, none to write the records into their files";
  EXPECT_EQ((std::vector<std::string>{"80.cp", "81.cp"}), KCPSpoolDirNames(Tmp.Path));
  struct stat St;
  ASSERT_EQ(0, stat(Path("80.cp").c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  EXPECT_TRUE(KCPSpoolWriterKnows(Path("80.cp").c_str()));
  const std::string Held80 = ReadFile(Path("80.cp")), Held81 = ReadFile(Path("81.cp"));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());

  // The same records written without the writer: the same bytes.
  TempDir Plain;
  KUStrCpy(KSched.CheckpointDir, Plain.Path.c_str(), KMAX_LINE);
  Spool("80", Payload("Completed"));
  Spool("81", Payload("Running"));
  EXPECT_EQ(ReadFile(Plain.Path + "/80.cp"), Held80);
  EXPECT_EQ(ReadFile(Plain.Path + "/81.cp"), Held81);

  KUStrCpy(KSched.CheckpointDir, Tmp.Path.c_str(), KMAX_LINE);
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCFind("80", &J, kjsmBasic));
  ASSERT_EQ(SUCCESS, KJobFind("81", &J, kjsmBasic));
  EXPECT_EQ(kjsRunning, J->State);
}

// A scope whose reply is not held (a failed request, a reply that goes out at once) leaves
// the first records in place when it ends, before anyone hears of the jobs, as without it;
// records that need not be in place at once are left to the writer as always.
TEST_F(KCPSpoolWriterTest, AScopeWithoutAHeldReplyLeavesTheFirstRecordsInPlace)
{
  KCPHeldFirstSync Hold; // no batch ends meanwhile: what is there is made by the scope's end
  {
    kcpspoolheld_t Scope;
    Spool("82", Payload("Idle"));
    Spool("82", Payload("Completed"));
    kjob_t L{};
    KUStrCpy(L.Name, "83", sizeof(L.Name));
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&L, Payload("Running").c_str()));
  }
  EXPECT_NE(std::string::npos, ReadFile(Path("82.cp")).find(Payload("Completed")));
  Hold.Release();
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_NE(std::string::npos, ReadFile(Path("82.cp")).find(Payload("Completed")));
  EXPECT_NE(std::string::npos, ReadFile(Path("83.cp")).find(Payload("Running")));
  EXPECT_EQ((std::vector<std::string>{"82.cp", "83.cp"}), KCPSpoolDirNames(Tmp.Path));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCFind("82", &J, kjsmBasic));
  EXPECT_EQ(SUCCESS, KJobFind("83", &J, kjsmBasic));
}

// What may happen to a held first record before its batch: the job is removed (no file is
// left, none loads), removed and made again, a reader wants the file (it waits for the batch
// and sees the record), an older file is at the name (replaced through a temporary file).
TEST_F(KCPSpoolWriterTest, AHeldFirstRecordFollowsWhatHappensBeforeItsBatch)
{
  enum { kNone, kRemove, kRemoveAndAgain, kRead, kStaleFile };
  const struct {
    const char *Name;
    int What;
    const char *Want; // the payload left, null: no file
  } Rows[] = {
      {"removed before its batch", kRemove, nullptr},
      {"removed and made again", kRemoveAndAgain, "Completed"},
      {"read before its batch", kRead, "Idle"},
      {"an older file at the name", kStaleFile, "Idle"},
      {"nothing else", kNone, "Idle"},
  };
  int Row = 0;
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Name = std::to_string(90 + Row++);
    const std::string File = Path(Name + ".cp");
    kjob_t J{};
    KUStrCpy(J.Name, Name.c_str(), sizeof(J.Name));
    if (R.What == kStaleFile) {
      WriteFile(File, "JOB stale\n");
      ASSERT_EQ(0, chmod(File.c_str(), 0600));
    }
    KCPHeldReply Reply;
    {
      kcpspoolheld_t Scope;
      ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Idle").c_str(), FALSE));
      if (R.What == kRemove || R.What == kRemoveAndAgain) {
        ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
      }
      if (R.What == kRemoveAndAgain) {
        ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Completed").c_str(), FALSE));
      }
      if (R.What == kRead) {
        char Got[KMAX_LINE];
        ASSERT_EQ(SUCCESS, KCPGetCPFileName(&J, Got, sizeof(Got)));
        EXPECT_NE(std::string::npos, ReadFile(Got).find(Payload("Idle")));
      }
      KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
      Scope.Held();
    }
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(1, Reply.WaitFor(1));
    if (R.Want == nullptr) {
      EXPECT_NE(0, access(File.c_str(), F_OK));
    } else {
      EXPECT_NE(std::string::npos, ReadFile(File).find(Payload(R.Want)));
    }
  }
  std::vector<std::string> Want = {"91.cp", "92.cp", "93.cp", "94.cp"};
  EXPECT_EQ(Want, KCPSpoolDirFiles(Tmp.Path)) << "a temporary file or a removed job is left";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("90", &J, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("90", &J, kjsmBasic));
  EXPECT_EQ(SUCCESS, KJobCFind("91", &J, kjsmBasic));
  for (const char *N : {"92", "93", "94"}) {
    SCOPED_TRACE(N);
    ASSERT_EQ(SUCCESS, KJobFind(N, &J, kjsmBasic));
    EXPECT_EQ(kjsIdle, J->State);
  }
}

// A held first record that cannot be made is reported (logged, the flush fails) and tried
// again; the reply does not wait for the retry, as it does not for any failed write, and the
// retry makes the file once it can.
TEST_F(KCPSpoolWriterTest, AHeldFirstRecordThatCannotBeMadeIsReportedAndTriedAgain)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 1);
  const std::string Sub = Path("sub");
  KUStrCpy(KSched.CheckpointDir, Sub.c_str(), KMAX_LINE);
  KCPHeldReply Reply;
  {
    kcpspoolheld_t Scope;
    Spool("95", Payload("Idle"));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
    Scope.Held();
  }
  EXPECT_EQ(FAILURE, KCPSpoolFlush());
  EXPECT_EQ(1, Reply.WaitFor(1));
  EXPECT_NE(std::string::npos, ReadFile(Log).find("cannot create spool file '" + Sub + "/95.cp"));

  ASSERT_EQ(0, mkdir(Sub.c_str(), 0700));
  int Rc = FAILURE;
  for (int Try = 0; Try < 100 && Rc == FAILURE; Try++) {
    usleep(50000);
    Rc = KCPSpoolFlush();
  }
  EXPECT_EQ(SUCCESS, Rc);
  EXPECT_NE(std::string::npos, ReadFile(Sub + "/95.cp").find(Payload("Idle")));
  EXPECT_EQ(std::vector<std::string>{"95.cp"}, KCPSpoolDirNames(Sub));
  KLogReset();
}

// Every file the writer makes has mode 0600 whatever the file-creation mask, whether the mask
// was set through KCPSpoolSetUMask while the writer runs or with umask() before it started:
// a first record made in place, a later record through a temporary file, a first record made
// by the writer's batch for a held reply. Each loads back (a state file of the server).
TEST_F(KCPSpoolWriterTest, FilesHaveModeSixHundredWhateverTheMask)
{
  const mode_t Old = umask(022);
  umask(Old);
  struct mask_t {
    unsigned int Mask;
    bool BeforeStart; // set with umask() while the writer does not run
  };
  const mask_t Masks[] = {{0277, false}, {0277, true}, {0177, false}, {0477, true},
                          {0077, false}, {0022, true},  {0, false},   {0, true}};
  int Case = 0;
  for (const mask_t &M : Masks) {
    SCOPED_TRACE(testing::Message() << "mask 0" << std::oct << M.Mask << (M.BeforeStart ? " before start" : ""));
    if (M.BeforeStart) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
      umask(static_cast<mode_t>(M.Mask));
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    } else {
      KCPSpoolSetUMask(M.Mask);
    }
    const std::string InPlace = std::to_string(++Case * 10), Held = std::to_string(Case * 10 + 1);
    Spool(InPlace.c_str(), Payload("Idle")); // made in place
    struct stat St;
    ASSERT_EQ(0, stat(Path(InPlace + ".cp").c_str(), &St));
    EXPECT_EQ(0600u, St.st_mode & 07777) << "first record in place";
    Spool(InPlace.c_str(), Payload("Running")); // through a temporary file
    {
      kcpspoolheld_t Scope;
      Spool(Held.c_str(), Payload("Idle")); // made by the batch
      Scope.Held();
    }
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    for (const std::string &Name : {InPlace, Held}) {
      ASSERT_EQ(0, stat(Path(Name + ".cp").c_str(), &St)) << Name;
      EXPECT_EQ(0600u, St.st_mode & 07777) << Name;
    }
    umask(Old);
  }
  KCPSpoolSetUMask(Old);
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (int I = 1; I <= Case; I++) {
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(std::to_string(I * 10).c_str(), &J, kjsmBasic)) << I;
    EXPECT_EQ(kjsRunning, J->State);
    EXPECT_EQ(SUCCESS, KJobFind(std::to_string(I * 10 + 1).c_str(), &J, kjsmBasic)) << I;
  }
}

// A mark is passed only once every operation handed over up to it has ended, however many
// later ones end first: a first record held back for a reply keeps back the work waiting for
// it and for everything handed over after it, while work waiting only for what came before
// runs as soon as its batch ends.
TEST_F(KCPSpoolWriterTest, AMarkWaitsForAnEarlierOperationWhileLaterOnesEnd)
{
  constexpr int Later = 50;
  for (int I = 0; I < Later; I++)
    Spool(("x" + std::to_string(I)).c_str(), Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPHeldReply Early, Late;
  Spool("a", Payload("Running"));
  KCPSpoolWriterAfter(KCPSpoolWriterMark(), Early.Fn());
  {
    kcpspoolheld_t Scope;
    ASSERT_TRUE(Scope.Active());
    Spool("h", Payload("Idle")); // held back until the scope ends
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Late.Fn());
    for (int I = 0; I < Later; I++)
      Spool(("x" + std::to_string(I)).c_str(), Payload("Running"));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Late.Fn());
    // Every later record goes out and ends meanwhile.
    for (int I = 0; I < Later; I++) {
      const std::string Want = Payload("Running"), File = Path("x" + std::to_string(I) + ".cp");
      for (int Try = 0; Try < 60000 && ReadFile(File).find(Want) == std::string::npos; Try++)
        usleep(1000);
      ASSERT_NE(std::string::npos, ReadFile(File).find(Want)) << File;
    }
    EXPECT_EQ(1, Early.WaitFor(1));
    EXPECT_EQ(0, Late.Count()) << "ran before the held record was written";
    EXPECT_NE(0, access(Path("h.cp").c_str(), F_OK));
    Scope.Held();
  }
  EXPECT_EQ(2, Late.WaitFor(2));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_EQ(1, Early.Count());
  EXPECT_NE(std::string::npos, ReadFile(Path("h.cp")).find(Payload("Idle")));
}

// A job rewritten again and again leaves its last record at its name, the writer keeps no
// more spare files than it writes files at once, a spare (one left by an earlier run among
// them, holding a whole record) is never loaded as a job, and the stop leaves only the spool
// files.
TEST_F(KCPSpoolWriterTest, RewritesKeepFewSparesThatNeverLoadAndGoAtTheStop)
{
  constexpr int Jobs = 20, Rounds = 10;
  const std::string Left = "JOB       " + std::string(18, ' ') + "77 1700000000 " +
                           Payload("Idle") + "\n";
  for (const char *N : {".spool-spare.0.0", ".spool-spare.1.3"}) {
    WriteFile(Path(N), Left);
    ASSERT_EQ(0, chmod(Path(N).c_str(), 0600));
  }
  std::vector<std::string> Want;
  for (int I = 0; I < Jobs; I++)
    Want.push_back("r" + std::to_string(I) + ".cp");
  std::sort(Want.begin(), Want.end());
  for (int Round = 0; Round < Rounds; Round++) {
    SCOPED_TRACE(Round);
    KSched.Time += 60;
    for (int I = 0; I < Jobs; I++)
      Spool(("r" + std::to_string(I)).c_str(),
            Payload((Round == Rounds - 1 && I % 2 == 0) ? "Completed"
                                                        : ((Round % 2 == 0) ? "Running" : "Idle")));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(Want, KCPSpoolDirFiles(Tmp.Path));
    // Both leftovers and at most one spare per file of each lane's batch.
    EXPECT_GE(static_cast<size_t>(2 * Jobs + 2), KCPSpoolDirNames(Tmp.Path).size() - Want.size());
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  EXPECT_EQ(Want, KCPSpoolDirNames(Tmp.Path)) << "a spare is left after the stop";
  for (int I = 0; I < Jobs; I++) {
    const std::string Job = "r" + std::to_string(I);
    SCOPED_TRACE(Job);
    EXPECT_EQ("JOB       " + std::string(20 - Job.size(), ' ') + Job + " " +
                  std::to_string(KSched.Time) + " " +
                  Payload((I % 2 == 0) ? "Completed" : "Idle") + "\n",
              ReadFile(Path(Job + ".cp")));
  }

  // A spare written while the writer ran is passed over by the loader like any other name.
  WriteFile(Path(".spool-spare.0.1"), Left);
  ASSERT_EQ(0, chmod(Path(".spool-spare.0.1").c_str(), 0600));
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("77", &J, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("77", &J, kjsmBasic));
  for (int I = 0; I < Jobs; I++) {
    const std::string Job = "r" + std::to_string(I);
    SCOPED_TRACE(Job);
    KCPSTExpectLoadedAs(Job, I % 2 == 0);
  }
}

// The old file a rewrite replaces and the file at a spare's name are only taken over when
// they are the server's own regular files with one name: another name of the old file keeps
// the old record, a link at a spare's name is never written through, a pipe or directory
// there never holds the writer up, and a rewritten file has mode 0600 whatever the mode of
// the file it replaced.
TEST_F(KCPSpoolWriterTest, ARewriteTakesOverOnlyItsOwnPlainFiles)
{
  enum { kHardLink, kSpareLink, kSparePipe, kSpareDir, kOldMode };
  const struct {
    const char *Name;
    int What;
  } Rows[] = {
      {"another name of the old file", kHardLink}, {"a link at a spare's name", kSpareLink},
      {"a pipe at a spare's name", kSparePipe},    {"a directory at a spare's name", kSpareDir},
      {"an old file of mode 0640", kOldMode},
  };
  const char *Spares[] = {".spool-spare.0.0", ".spool-spare.1.0"};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A writer of its own for each row: its lanes start from their first spare.
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
    for (const std::string &N : KCPSpoolDirNames(Tmp.Path)) {
      if (unlink(Path(N).c_str()) != 0) {
        ASSERT_EQ(0, rmdir(Path(N).c_str()));
      }
    }
    KCPSpoolForgetFiles();
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());

    WriteFile(Path("elsewhere"), "keep me\n");
    for (const char *S : Spares) {
      if (R.What == kSpareLink) {
        ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), Path(S).c_str()));
      } else if (R.What == kSparePipe) {
        ASSERT_EQ(0, mkfifo(Path(S).c_str(), 0600));
      } else if (R.What == kSpareDir) {
        ASSERT_EQ(0, mkdir(Path(S).c_str(), 0700));
      }
    }
    Spool("5", Payload("Idle"));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    const std::string First = ReadFile(Path("5.cp"));
    if (R.What == kHardLink) {
      ASSERT_EQ(0, link(Path("5.cp").c_str(), Path("keep").c_str()));
    } else if (R.What == kOldMode) {
      ASSERT_EQ(0, chmod(Path("5.cp").c_str(), 0640));
    }
    const char *States[] = {"Running", "Suspended", "Running", "Completed"};
    for (const char *State : States) {
      SCOPED_TRACE(State);
      KSched.Time += 60;
      Spool("5", Payload(State));
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
      EXPECT_NE(std::string::npos, ReadFile(Path("5.cp")).find(Payload(State)));
      struct stat St;
      ASSERT_EQ(0, lstat(Path("5.cp").c_str(), &St));
      EXPECT_TRUE(S_ISREG(St.st_mode));
      EXPECT_EQ(0600u, St.st_mode & 07777);
      EXPECT_EQ("keep me\n", ReadFile(Path("elsewhere")));
      if (R.What == kHardLink) {
        EXPECT_EQ(First, ReadFile(Path("keep")));
      }
    }
    EXPECT_EQ(SUCCESS, KCPSpoolFlush());
  }
}

// One batch with files of several directories (both lanes held at their sync while the
// records go in), one of them removed behind the writer's back: each file gets its last
// record, each directory keeps its own spares, and the stop leaves only the spool files in
// every one of them.
TEST_F(KCPSpoolWriterTest, ABatchAcrossDirectoriesKeepsEachFileItsLastRecord)
{
  const std::vector<std::string> Dirs = {Path("a"), Path("b"), Path("c")};
  auto In = [](const std::string &D) { KUStrCpy(KSched.CheckpointDir, D.c_str(), KMAX_LINE); };
  for (const std::string &D : Dirs) {
    ASSERT_EQ(0, mkdir(D.c_str(), 0700));
    In(D);
    for (const char *J : {"k", "x", "y"})
      Spool(J, Payload("Idle"));
  }
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());

  struct seam_t {
    std::mutex M;
    std::condition_variable CV;
    int AtSeam = 0;
    bool Released = false;
    bool WaitFor(int N)
    {
      std::unique_lock L(M);
      return CV.wait_for(L, std::chrono::seconds(60), [&] { return AtSeam >= N; });
    }
    void Release()
    {
      {
        std::scoped_lock L(M);
        Released = true;
      }
      CV.notify_all();
    }
    ~seam_t()
    {
      Release();
      KCPSpoolFlush();
      KCPSpoolWriterSetSyncSeam(nullptr);
    }
  } Seam;
  KCPSpoolWriterSetSyncSeam([&Seam] {
    std::unique_lock L(Seam.M);
    Seam.AtSeam++;
    Seam.CV.notify_all();
    Seam.CV.wait(L, [&Seam] { return Seam.Released; });
  });
  In(Dirs[0]);
  Spool("k", Payload("Running"));
  ASSERT_TRUE(Seam.WaitFor(1));
  In(Dirs[1]);
  Spool("k", Payload("Running"));
  ASSERT_TRUE(Seam.WaitFor(2));
  // Removed behind the writer's back: its record is renamed into place, no old file kept.
  ASSERT_EQ(0, unlink((Dirs[0] + "/x.cp").c_str()));
  for (const char *State : {"Running", "Completed"})
    for (const std::string &D : Dirs) {
      In(D);
      for (const char *J : {"x", "y"})
        Spool(J, Payload(State));
    }
  Seam.Release();
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPSpoolWriterSetSyncSeam(nullptr);

  for (size_t I = 0; I < Dirs.size(); I++) {
    SCOPED_TRACE(Dirs[I]);
    EXPECT_NE(std::string::npos, ReadFile(Dirs[I] + "/k.cp").find(Payload(I < 2 ? "Running" : "Idle")));
    for (const char *J : {"x", "y"})
      EXPECT_NE(std::string::npos, ReadFile(Dirs[I] + "/" + J + ".cp").find(Payload("Completed")));
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  for (const std::string &D : Dirs) {
    SCOPED_TRACE(D);
    EXPECT_EQ((std::vector<std::string>{"k.cp", "x.cp", "y.cp"}), KCPSpoolDirNames(D));
  }
  In(Dirs[2]);
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCFind("x", &J, kjsmBasic));
  EXPECT_EQ(SUCCESS, KJobCFind("y", &J, kjsmBasic));
  ASSERT_EQ(SUCCESS, KJobFind("k", &J, kjsmBasic));
  EXPECT_EQ(kjsIdle, J->State);
  for (const std::string &D : Dirs) {
    for (const std::string &N : KCPSpoolDirNames(D))
      unlink((D + "/" + N).c_str());
    rmdir(D.c_str());
  }
}

} // namespace

// A first record handed over for a name the writer knows nothing of goes to that name
// whatever is there: nothing, a record of ours written behind the writer's back, a link
// (replaced, not followed). A crash after the record is written but before it is renamed
// into place (the directory as the batch's sync seam sees it) leaves each name exactly what
// it held before, and loads as that; after the batch each name holds the whole new record,
// the bytes a write in place gives, and loads as it.
TEST_F(KCPSpoolWriterTest, ALaterFirstRecordTakesItsNameWhateverIsThere)
{
  enum { kNothing, kOldRecord, kLink };
  const struct {
    const char *Why;
    const char *Job;
    int There;
  } Rows[] = {
      {"nothing there", "81", kNothing},
      {"a record the writer does not know of", "82", kOldRecord},
      {"a link to another file", "83", kLink},
  };
  WriteFile(Path("elsewhere"), "keep me\n");
  // What each name held when the batch reached its sync, by row.
  std::vector<std::string> AtSeam(std::size(Rows));
  std::vector<bool> ThereAtSeam(std::size(Rows));
  TempDir Crash; // the directory as a crash at the seam would leave it
  for (size_t I = 0; I < std::size(Rows); I++) {
    const auto &R = Rows[I];
    SCOPED_TRACE(R.Why);
    kjob_t J{};
    KUStrCpy(J.Name, R.Job, sizeof(J.Name));
    const std::string File = Path(std::string(R.Job) + ".cp");
    std::string Old;
    if (R.There == kOldRecord) {
      // A record as the loader takes it, left by a writer other than this one.
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
      ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Idle").c_str(), FALSE));
      Old = ReadFile(File);
      KCPSpoolForgetFiles();
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    } else if (R.There == kLink) {
      ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), File.c_str()));
    }
    ASSERT_FALSE(KCPSpoolWriterKnows(File.c_str()));
    const std::string Saved = Crash.Path + "/" + R.Job + ".cp";
    KCPSpoolWriterSetSyncSeam([&, I, File, Saved] {
      struct stat St;
      ThereAtSeam[I] = lstat(File.c_str(), &St) == 0;
      if (ThereAtSeam[I] && S_ISREG(St.st_mode)) {
        AtSeam[I] = ReadFile(File);
        WriteFile(Saved, AtSeam[I]);
        chmod(Saved.c_str(), 0600);
      }
    });
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&J, Payload("Running").c_str()));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    KCPSpoolWriterSetSyncSeam(nullptr);
    EXPECT_EQ(R.There != kNothing, ThereAtSeam[I]);
    EXPECT_EQ(Old, AtSeam[I]) << "the name changed before the rename";
    struct stat St;
    ASSERT_EQ(0, lstat(File.c_str(), &St));
    EXPECT_TRUE(S_ISREG(St.st_mode));
    EXPECT_EQ(0600u, St.st_mode & 07777);
    EXPECT_EQ("keep me\n", ReadFile(Path("elsewhere")));
    EXPECT_TRUE(KCPSpoolWriterKnows(File.c_str()));
    const std::string New = ReadFile(File);
    // The same bytes as the record written in place.
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Running").c_str(), FALSE));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(ReadFile(File), New);
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  std::vector<std::string> Want = {"81.cp", "82.cp", "83.cp", "elsewhere"};
  EXPECT_EQ(Want, KCPSpoolDirNames(Tmp.Path));

  // Load what the crash left: only the old record is a job, as it was.
  KCPSpoolReset();
  KUStrCpy(KSched.CheckpointDir, Crash.Path.c_str(), KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Why);
    kjob_t *J = nullptr;
    if (R.There == kOldRecord) {
      KCPSTExpectLoadedAs(R.Job, false);
    } else {
      EXPECT_EQ(FAILURE, KJobFind(R.Job, &J, kjsmBasic));
    }
  }
  // Load what the batch left: every job with its new record.
  KCPSpoolReset();
  KUStrCpy(KSched.CheckpointDir, Tmp.Path.c_str(), KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Why);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(R.Job, &J, kjsmBasic));
    EXPECT_EQ(kjsRunning, J->State);
  }
}

// Rewrites over spares of many lengths: a batch of many files leaves that many spares of the
// old records' lengths, and each later record goes over one of them. Every file holds exactly
// its last record whichever spare it was written over, also one grown or cut behind the
// writer's back; the spares never outnumber the largest batch; the files load back as written.
TEST_F(KCPSpoolWriterTest, RewritesOverSparesOfManyLengthsLeaveExactlyTheRecord)
{
  auto Data = [](size_t Len, const char *State) {
    return "<job State=\"" + std::string(State) + "\" N=\"" + std::string(Len, 'x') + "\"/>";
  };
  const size_t Lens[] = {900, 15, 3000, 260, 40, 1800, 600, 5};
  const size_t Jobs = std::size(Lens);
  std::vector<std::string> Want(Jobs);
  auto Check = [&](const std::string &When) {
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    for (size_t I = 0; I < Jobs; I++) {
      SCOPED_TRACE(When + ", job " + std::to_string(I));
      const std::string File = ReadFile(Path("8" + std::to_string(I) + ".cp"));
      ASSERT_GT(File.size(), Want[I].size());
      EXPECT_EQ(Want[I] + "\n", File.substr(File.size() - Want[I].size() - 1));
      EXPECT_EQ(0u, File.rfind("JOB ", 0));
    }
    size_t Spares = 0;
    for (const std::string &N : KCPSpoolDirNames(Tmp.Path))
      Spares += KCPSpoolIsSpare(N) ? 1 : 0;
    EXPECT_GE(2 * Jobs, Spares) << "more spares than the largest batch on each lane";
  };
  // The first records, then one batch of all of them (spares of the first records' lengths).
  for (size_t I = 0; I < Jobs; I++) {
    Want[I] = Data(Lens[I], "Idle");
    Spool(("8" + std::to_string(I)).c_str(), Want[I]);
  }
  Check("first records");
  {
    KCPHeldFirstSync Held; // both lanes' batches wait, so the next records gather into one
    for (size_t I = 0; I < Jobs; I++) {
      Want[I] = Data(Lens[(I + 3) % Jobs], "Running");
      Spool(("8" + std::to_string(I)).c_str(), Want[I]);
    }
    Held.Release();
    Check("one batch");
  }
  // One at a time, lengths both sides of every spare's; then with every spare on disk grown
  // and cut behind the writer's back, so what it saw of them no longer holds.
  for (int Round = 0; Round < 6; Round++) {
    if (Round == 3) {
      int Changed = 0;
      for (const std::string &N : KCPSpoolDirNames(Tmp.Path)) {
        if (!KCPSpoolIsSpare(N))
          continue;
        const std::string Old = ReadFile(Path(N));
        WriteFile(Path(N), (Changed++ % 2 == 0) ? Old + std::string(5000, 'g') : "");
        ASSERT_EQ(0, chmod(Path(N).c_str(), 0600));
      }
      ASSERT_GT(Changed, 0);
    }
    for (size_t I = 0; I < Jobs; I++) {
      KSched.Time += 1;
      Want[I] = Data(Lens[(I * 5 + static_cast<size_t>(Round)) % Jobs] + static_cast<size_t>(Round),
                     (Round % 2 == 0) ? "Idle" : "Suspended");
      Spool(("8" + std::to_string(I)).c_str(), Want[I]);
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    }
    Check("round " + std::to_string(Round));
  }
  // Write, reset, load, compare.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (size_t I = 0; I < Jobs; I++) {
    SCOPED_TRACE(I);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(("8" + std::to_string(I)).c_str(), &J, kjsmBasic));
    EXPECT_EQ(kjsSuspended, J->State);
  }
}

// How many writer lanes each way of handing records over wakes: work a lane can take wakes
// one; work held back (a first record, or a later record joining one) wakes none until the
// release, which wakes one; in a burst the records wake one lane at its end, or at once when
// the caller waits for the writer in it. Whatever the wakes, each file ends with its last
// record and loads back as that.
TEST_F(KCPSpoolWriterTest, WakesFollowWhatALaneCanTakeAndEveryFileKeepsItsLastRecord)
{
  enum step_t { Held, Later, Now, Remove, Release, BurstOpen, BurstClose, Flush };
  struct op_t {
    step_t Step;
    const char *Job;   // the job written or removed; null for the writer's own steps
    const char *State; // the state the record names
  };
  struct row_t {
    const char *Name;
    std::vector<op_t> Ops;
    unsigned long Wakes; // lanes woken by the steps
  };
  const std::vector<row_t> Rows = {
      {"a held first record", {{Held, "90", "Idle"}}, 0},
      {"a later record joins a held first record",
       {{Held, "91", "Idle"}, {Later, "91", "Running"}, {Now, "91", "Completed"}},
       0},
      {"the release of held records", {{Held, "92", "Idle"}, {Release, nullptr, nullptr}}, 1},
      {"nothing held: the release wakes none", {{Release, nullptr, nullptr}}, 0},
      {"a later first record", {{Later, "93", "Running"}}, 1},
      {"a rewrite and a removal", {{Now, "94", "Running"}, {Now, "94", "Completed"},
                                   {Remove, "94", nullptr}},
       3},
      {"a burst of rewrites wakes one lane at its end",
       {{BurstOpen, nullptr, nullptr},
        {Now, "95", "Completed"},
        {Now, "96", "Completed"},
        {Later, "97", "Running"},
        {BurstOpen, nullptr, nullptr}, // nested: only the outer end wakes
        {Now, "98", "Completed"},
        {BurstClose, nullptr, nullptr},
        {BurstClose, nullptr, nullptr}},
       1},
      {"an empty burst", {{BurstOpen, nullptr, nullptr}, {BurstClose, nullptr, nullptr}}, 0},
      {"a flush in a burst wakes a lane first and the end none",
       {{BurstOpen, nullptr, nullptr},
        {Now, "99", "Completed"},
        {Flush, nullptr, nullptr},
        {BurstClose, nullptr, nullptr}},
       1},
      {"a burst's held records wait for the release",
       {{BurstOpen, nullptr, nullptr},
        {Held, "89", "Idle"},
        {Later, "89", "Running"},
        {BurstClose, nullptr, nullptr},
        {Release, nullptr, nullptr}},
       1},
  };
  // The last state each job's file names; "" when it has no file.
  std::vector<std::pair<std::string, std::string>> Last;
  auto Note = [&Last](const char *Job, const char *State) {
    for (auto &E : Last)
      if (E.first == Job) {
        E.second = State;
        return;
      }
    Last.emplace_back(Job, State);
  };
  for (const row_t &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::unique_ptr<kcpspoolburst_t>> Bursts;
    const unsigned long Before = KCPSpoolWriterWakeCount();
    for (const op_t &O : R.Ops) {
      kjob_t J{};
      if (O.Job != nullptr)
        KUStrCpy(J.Name, O.Job, sizeof(J.Name));
      const std::string Data = (O.State != nullptr) ? Payload(O.State) : std::string();
      switch (O.Step) {
      case Held: ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileHeld(&J, Data.c_str())); break;
      case Later: ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&J, Data.c_str())); break;
      case Now: ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Data.c_str(), FALSE)); break;
      case Remove: ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J)); break;
      case Release: KCPSpoolWriterRelease(); break;
      case BurstOpen: Bursts.push_back(std::make_unique<kcpspoolburst_t>()); break;
      case BurstClose: Bursts.pop_back(); break;
      case Flush: ASSERT_EQ(SUCCESS, KCPSpoolFlush()); break;
      }
      if (O.Job != nullptr)
        Note(O.Job, (O.Step == Remove) ? "" : O.State);
    }
    EXPECT_EQ(R.Wakes, KCPSpoolWriterWakeCount() - Before);
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    for (const auto &[Job, State] : Last) {
      SCOPED_TRACE(Job);
      const std::string File = Path(Job + ".cp");
      if (State.empty())
        EXPECT_NE(0, access(File.c_str(), F_OK));
      else
        EXPECT_NE(std::string::npos, ReadFile(File).find(Payload(State.c_str())));
    }
  }
  // Write, reset, load, compare.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (const auto &[Job, State] : Last) {
    SCOPED_TRACE(Job);
    kjob_t *J = nullptr;
    if (State.empty()) {
      EXPECT_EQ(FAILURE, KJobFind(Job.c_str(), &J, kjsmBasic));
      EXPECT_EQ(FAILURE, KJobCFind(Job.c_str(), &J, kjsmBasic));
    } else if (State == "Completed") {
      EXPECT_EQ(SUCCESS, KJobCFind(Job.c_str(), &J, kjsmBasic));
    } else {
      ASSERT_EQ(SUCCESS, KJobFind(Job.c_str(), &J, kjsmBasic));
      EXPECT_STREQ(State.c_str(), KJobState[J->State]);
    }
  }
}

// A wake a burst put off is made by whoever waits for the writer, also on another thread: a
// flush there ends while the burst is still open, with the burst's records in place.
TEST_F(KCPSpoolWriterTest, AFlushOnAnotherThreadDoesNotWaitForABurstToEnd)
{
  Spool("87", Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  const unsigned long Before = KCPSpoolWriterWakeCount();
  {
    kcpspoolburst_t Burst;
    Spool("87", Payload("Running"));
    Spool("86", Payload("Completed"));
    EXPECT_EQ(Before, KCPSpoolWriterWakeCount()) << "the burst woke a lane";
    int RC = FAILURE;
    std::thread Flusher([&RC] { RC = KCPSpoolFlush(); });
    Flusher.join(); // a flush that waited for the burst's end would never return
    EXPECT_EQ(SUCCESS, RC);
    EXPECT_EQ(Before + 1, KCPSpoolWriterWakeCount());
    EXPECT_NE(std::string::npos, ReadFile(Path("87.cp")).find(Payload("Running")));
    EXPECT_NE(std::string::npos, ReadFile(Path("86.cp")).find(Payload("Completed")));
  }
  EXPECT_EQ(Before + 1, KCPSpoolWriterWakeCount()) << "the wake was made already";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("87", &J, kjsmBasic));
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(SUCCESS, KJobCFind("86", &J, kjsmBasic));
}

// What a directory holds apart from the writer's spares, entry by entry: the kind, the mode
// and the bytes of a regular file, the target of a link.
static std::vector<std::string> KCPSpoolDirState(const std::string &Dir)
{
  std::vector<std::string> Out;
  for (const std::string &N : KCPSpoolDirNames(Dir)) {
    if (KCPSpoolIsSpare(N))
      continue;
    const std::string P = Dir + "/" + N;
    struct stat St;
    if (lstat(P.c_str(), &St) != 0) {
      Out.push_back(N + " gone");
      continue;
    }
    char Mode[16];
    snprintf(Mode, sizeof(Mode), "%04o", static_cast<unsigned>(St.st_mode & 07777));
    if (S_ISREG(St.st_mode)) {
      Out.push_back(N + " file " + Mode + " " + ReadFile(P));
    } else if (S_ISLNK(St.st_mode)) {
      char To[PATH_MAX] = "";
      const ssize_t L = readlink(P.c_str(), To, sizeof(To) - 1);
      Out.push_back(N + " link " + std::string(To, (L > 0) ? static_cast<size_t>(L) : 0));
    } else {
      Out.push_back(N + (S_ISDIR(St.st_mode) ? " dir " : " other ") + Mode);
    }
  }
  return Out;
}

// Sequences of records, removals and things done to the files behind the writer's back, each
// run twice from an empty directory: through the writer (group commits, spares exchanged
// with the old files, first records made by the batch or in place) and the plain way (the
// writer stopped: each record written at once through a synced temporary file). After every
// flush both directories hold the same entries with the same kinds, modes and bytes, each
// spool file holds exactly the last record of its job, a write that cannot be done fails on
// both roads, and at the end what the writer left loads back as the jobs of the last records.
TEST_F(KCPSpoolWriterTest, EverySequenceLeavesTheFilesOfThePlainWayAndLoadsBack)
{
  enum kind_t { Now, Later, Held, Remove, Flush, Link, HardLink, Replace, DirAt, UnDir };
  struct step_t {
    kind_t Kind;
    int Job = 0;      // s<Job>
    size_t Len = 0;   // filler bytes of the record (Now, Later, Held)
    const char *State = "Idle";
  };
  struct row_t {
    const char *Name;
    std::vector<step_t> Steps;
  };
  auto Many = [] {
    std::vector<step_t> S;
    const size_t Lens[] = {700, 20, 1500, 0, 64, 3000, 5, 900};
    for (int R = 0; R < 24; R++) {
      S.push_back({(R % 3 == 0) ? Now : Later, R % 3, Lens[R % 8], (R % 2) ? "Running" : "Idle"});
      if (R % 4 != 1) // some rewrites share a batch
        S.push_back({Flush});
    }
    S.push_back({Later, 1, 10, "Completed"});
    S.push_back({Flush});
    return S;
  }();
  const row_t Rows[] = {
      {"a first record, then a longer one", {{Now, 0, 10}, {Flush}, {Later, 0, 400}, {Flush}}},
      {"a first record, then a shorter one", {{Now, 0, 400}, {Flush}, {Later, 0, 3}, {Flush}}},
      {"first records held for the writer, then later ones",
       {{Held, 0, 50}, {Held, 1, 500}, {Flush}, {Later, 0, 10, "Running"}, {Later, 1, 900},
        {Flush}, {Now, 1, 1, "Completed"}, {Flush}}},
      {"a held first record replaced before its batch", {{Held, 0, 100}, {Later, 0, 7}, {Flush}}},
      {"many rewrites of three files", Many},
      {"a removal after a write in one batch",
       {{Now, 0, 30}, {Flush}, {Later, 0, 60}, {Remove, 0}, {Flush}, {Now, 1, 5}, {Flush}}},
      {"a removal after a write in two batches, then the job again",
       {{Now, 0, 30}, {Flush}, {Later, 0, 60}, {Flush}, {Remove, 0}, {Flush}, {Later, 0, 8},
        {Flush}, {Later, 0, 80}, {Flush}}},
      {"a first record removed before its batch", {{Held, 0, 30}, {Remove, 0}, {Flush}}},
      {"a name that is a link", {{Link, 0}, {Now, 0, 40}, {Flush}, {Later, 0, 4}, {Flush}}},
      {"a link put at the name of a file",
       {{Now, 0, 40}, {Flush}, {Link, 0}, {Later, 0, 400}, {Flush}, {Later, 0, 4}, {Flush}}},
      {"another name given to a file",
       {{Now, 0, 300}, {Flush}, {HardLink, 0}, {Later, 0, 30}, {Flush}, {Later, 1, 30}, {Flush},
        {Later, 0, 600}, {Later, 1, 3}, {Flush}}},
      {"a file replaced behind the writer's back",
       {{Now, 0, 200}, {Flush}, {Replace, 0}, {Later, 0, 20}, {Flush}, {Replace, 0}, {Flush},
        {Later, 0, 2000}, {Flush}, {Later, 0, 1}, {Flush}}},
      {"a directory in a file's place",
       {{Now, 0, 50}, {Flush}, {DirAt, 0}, {Later, 0, 70}, {Flush}, {UnDir, 0}, {Later, 0, 9},
        {Flush}, {Later, 0, 90, "Completed"}, {Flush}}},
  };

  auto Job = [](int I) { return "s" + std::to_string(I); };
  auto Filler = [](size_t Len, long Time) {
    return std::string(Len, static_cast<char>('a' + Time % 26));
  };
  auto Data = [&Filler](const step_t &S, long Time) {
    return "<job State=\"" + std::string(S.State) + "\" N=\"" + Filler(S.Len, Time) + "\"/>";
  };
  auto Line = [](const std::string &J, long Time, const std::string &D) {
    return "JOB       " + std::string(20 - J.size(), ' ') + J + " " + std::to_string(Time) + " " +
           D + "\n";
  };
  int RowNo = 0;
  for (const row_t &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    RowNo++;
    std::vector<std::vector<std::string>> Plain; // the plain way's directory after each flush
    std::vector<bool> PlainFailed;
    for (const bool Writer : {false, true}) {
      SCOPED_TRACE(Writer ? "through the writer" : "the plain way");
      const std::string Dir =
          Tmp.Path + "/" + std::to_string(RowNo) + (Writer ? "-writer" : "-plain");
      ASSERT_EQ(0, mkdir(Dir.c_str(), 0700));
      KUStrCpy(KSched.CheckpointDir, Dir.c_str(), KMAX_LINE);
      KCPSpoolForgetFiles();
      if (Writer) {
        ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
      } else {
        ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
      }
      KSched.Time = 1700000000;
      WriteFile(Dir + "/elsewhere", "keep me\n");
      std::vector<std::string> Want(3); // each job's last record; empty: no file
      bool Failed = false;
      size_t Flushes = 0;
      for (const step_t &S : Row.Steps) {
        const std::string F = Dir + "/" + Job(S.Job) + ".cp";
        kjob_t J{};
        KUStrCpy(J.Name, Job(S.Job).c_str(), sizeof(J.Name));
        switch (S.Kind) {
        case Now:
        case Later:
        case Held: {
          KSched.Time++;
          const std::string D = Data(S, KSched.Time);
          const int RC = (S.Kind == Now)     ? KCPPopulateJobCPFile(&J, D.c_str(), TRUE)
                         : (S.Kind == Later) ? KCPPopulateJobCPFileLater(&J, D.c_str())
                                             : KCPPopulateJobCPFileHeld(&J, D.c_str());
          Failed = Failed || RC == FAILURE;
          Want[S.Job] = Line(Job(S.Job), KSched.Time, D);
          break;
        }
        case Remove:
          ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
          Want[S.Job].clear();
          break;
        case Flush: {
          Failed = (KCPSpoolFlush() == FAILURE) || Failed;
          SCOPED_TRACE("flush " + std::to_string(Flushes));
          const std::vector<std::string> Now = KCPSpoolDirState(Dir);
          if (!Writer) {
            Plain.push_back(Now);
            PlainFailed.push_back(Failed);
          } else {
            ASSERT_LT(Flushes, Plain.size());
            EXPECT_EQ(Plain[Flushes], Now);
            EXPECT_EQ(PlainFailed[Flushes], Failed);
          }
          // A file the last write could not reach keeps what it held; any other spool file
          // holds exactly its job's last record.
          for (int I = 0; I < 3 && !Failed; I++) {
            const std::string P = Dir + "/" + Job(I) + ".cp";
            struct stat St;
            if (Want[I].empty()) {
              EXPECT_NE(0, lstat(P.c_str(), &St)) << Job(I) << " was removed";
              continue;
            }
            ASSERT_EQ(0, lstat(P.c_str(), &St)) << Job(I);
            EXPECT_TRUE(S_ISREG(St.st_mode)) << Job(I);
            EXPECT_EQ(0600u, St.st_mode & 07777) << Job(I);
            EXPECT_EQ(Want[I], ReadFile(P)) << Job(I);
          }
          EXPECT_EQ("keep me\n", ReadFile(Dir + "/elsewhere"));
          Failed = false;
          Flushes++;
          break;
        }
        case Link:
          unlink(F.c_str());
          ASSERT_EQ(0, symlink((Dir + "/elsewhere").c_str(), F.c_str()));
          break;
        case HardLink:
          ASSERT_EQ(0, link(F.c_str(), (Dir + "/keep").c_str()));
          break;
        case Replace: {
          // Another file of the server's, of another length, renamed over the spool file.
          const std::string Other = Dir + "/other";
          WriteFile(Other, "JOB replaced behind the writer's back\n");
          ASSERT_EQ(0, chmod(Other.c_str(), 0600));
          ASSERT_EQ(0, rename(Other.c_str(), F.c_str()));
          Want[S.Job] = "JOB replaced behind the writer's back\n";
          break;
        }
        case DirAt:
          ASSERT_EQ(0, unlink(F.c_str()));
          ASSERT_EQ(0, mkdir(F.c_str(), 0700));
          break;
        case UnDir:
          ASSERT_EQ(0, rmdir(F.c_str()));
          break;
        }
      }
      if (Writer) {
        EXPECT_EQ(Plain.size(), Flushes);
        // The stop leaves what the plain way left, spares gone; the files load back as the
        // jobs of their last records.
        ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
        EXPECT_EQ(KCPSpoolDirState(Dir), Plain.back());
        EXPECT_EQ(KCPSpoolDirNames(Dir).size(), Plain.back().size()) << "a spare is left";
        KCPSpoolReset();
        ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
        for (int I = 0; I < 3; I++) {
          SCOPED_TRACE(Job(I));
          kjob_t *J = nullptr;
          const std::string &W = Want[I];
          if (W.empty() || W.find("<job State=") == std::string::npos) {
            EXPECT_EQ(FAILURE, KJobFind(Job(I).c_str(), &J, kjsmBasic));
            EXPECT_EQ(FAILURE, KJobCFind(Job(I).c_str(), &J, kjsmBasic));
          } else if (W.find("State=\"Completed\"") != std::string::npos) {
            EXPECT_EQ(SUCCESS, KJobCFind(Job(I).c_str(), &J, kjsmBasic));
          } else {
            ASSERT_EQ(SUCCESS, KJobFind(Job(I).c_str(), &J, kjsmBasic));
            EXPECT_EQ((W.find("State=\"Running\"") != std::string::npos) ? kjsRunning : kjsIdle,
                      J->State);
          }
        }
        KCPSpoolReset();
      }
    }
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart()); // as the fixture left it
}

// -- the writer's log across a crash

// Copies every regular file of directory From into To (made, mode 0700): the directory as a
// crash of the machine could leave it, before the damage a row adds.
static void KCPSTCopyDir(const std::string &From, const std::string &To)
{
  ASSERT_EQ(0, mkdir(To.c_str(), 0700));
  for (const std::string &N : KCPSpoolDirNames(From)) {
    WriteFile(To + "/" + N, ReadFile(From + "/" + N));
    ASSERT_EQ(0, chmod((To + "/" + N).c_str(), 0600));
  }
  // The log is left out by KCPSpoolDirNames.
  if (access((From + "/.spool-log").c_str(), F_OK) == 0) {
    WriteFile(To + "/.spool-log", ReadFile(From + "/.spool-log"));
    ASSERT_EQ(0, chmod((To + "/.spool-log").c_str(), 0600));
  }
}

// The state of job Name as loaded: "completed" for the completed-job table, "none" when it is
// not known, else the state's name.
static std::string KCPSTLoadedState(const char *Name)
{
  kjob_t *J = nullptr;
  if (KJobCFind(Name, &J, kjsmBasic) == SUCCESS)
    return "completed";
  if (KJobFind(Name, &J, kjsmBasic) != SUCCESS)
    return "none";
  switch (J->State) {
  case kjsIdle:
    return "idle";
  case kjsRunning:
    return "running";
  default:
    return "other";
  }
}

// Removes a directory the test made: its files, the writer's log if any, then the directory.
static void KCPSTRemoveDir(const std::string &Dir)
{
  for (const std::string &N : KCPSpoolDirNames(Dir))
    ASSERT_EQ(0, unlink((Dir + "/" + N).c_str()));
  unlink((Dir + "/.spool-log").c_str());
  ASSERT_EQ(0, rmdir(Dir.c_str()));
}

// Loads spool directory Dir as a restarted server would, from empty tables.
static void KCPSTLoadFrom(const std::string &Dir)
{
  KCPSpoolReset();
  KUStrCpy(KSched.CheckpointDir, Dir.c_str(), KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
}

// Ends a load from the copy Dir: the jobs loaded go with their files in the copy (the writer's
// removals flushed there), the writer is back on Home, and the copy is removed.
static void KCPSTDropLoaded(const std::string &Dir, const std::string &Home)
{
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KUStrCpy(KSched.CheckpointDir, Home.c_str(), KMAX_LINE);
  KCPSTRemoveDir(Dir);
}

// Files left by an earlier version (written the plain way, no log), then records and removals
// through the writer, and the directory as a crash of the machine could leave it when the log
// was on disk and the files' own writes were not: each job loads with the last record its
// client was told of, whatever of the files' writes was lost, and a batch cut off in the log by
// the crash (never acknowledged) changes nothing. The log is replayed once and removed.
TEST_F(KCPSpoolWriterTest, ALogLeftByACrashGivesEachFileItsLastRecord)
{
  enum damage_t { None, EmptiedRewrite, OldRewrite, RemovedStillThere, NewNameLost, All };
  struct Row {
    const char *Name;
    damage_t Damage;
    bool CutTail; // half an entry of a batch the crash cut off, after the whole ones
  };
  const Row Rows[] = {
      {"nothing lost", None, false},
      {"a rewrite's data lost", EmptiedRewrite, false},
      {"a rewrite's rename lost", OldRewrite, false},
      {"a removal lost", RemovedStillThere, false},
      {"a first record's name lost", NewNameLost, false},
      {"everything lost, and a cut batch", All, true},
  };
  // An earlier version's files: jobs 1, 2 and 3 idle.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  for (const char *N : {"1", "2", "3"})
    Spool(N, Payload("Idle"));
  const std::string Idle1 = ReadFile(Path("1.cp")), Idle2 = ReadFile(Path("2.cp"));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  Spool("1", Payload("Completed")); // a later record of a file the writer did not write
  kjob_t Two{};
  KUStrCpy(Two.Name, "2", sizeof(Two.Name));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&Two));
  kjob_t Four{};
  KUStrCpy(Four.Name, "4", sizeof(Four.Name));
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&Four, Payload("Running").c_str()));
  KCPHeldReply Reply;
  {
    // A held submission's first record, made by the writer's batch.
    kcpspoolheld_t Scope;
    Spool("5", Payload("Idle"));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
    Scope.Held();
  }
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  ASSERT_EQ(1, Reply.WaitFor(1));
  ASSERT_EQ(0, access(Path(".spool-log").c_str(), F_OK)) << "the running writer keeps a log";

  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Crash = Tmp.Path + ".crash";
    KCPSTCopyDir(Tmp.Path, Crash);
    if (R.Damage == EmptiedRewrite || R.Damage == All)
      WriteFile(Crash + "/1.cp", "");
    if (R.Damage == OldRewrite)
      WriteFile(Crash + "/1.cp", Idle1);
    if (R.Damage == RemovedStillThere || R.Damage == All) {
      WriteFile(Crash + "/2.cp", Idle2);
      ASSERT_EQ(0, chmod((Crash + "/2.cp").c_str(), 0600));
    }
    if (R.Damage == NewNameLost || R.Damage == All) {
      ASSERT_EQ(0, unlink((Crash + "/4.cp").c_str()));
      ASSERT_EQ(0, unlink((Crash + "/5.cp").c_str()));
    }
    if (R.CutTail) {
      const std::string Log = Crash + "/.spool-log";
      WriteFile(Log, ReadFile(Log) + "W 4 500 0123456789abcdef\n3.cpJOB half");
    }

    ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
    EXPECT_EQ("completed", KCPSTLoadedState("1"));
    EXPECT_EQ("none", KCPSTLoadedState("2"));
    EXPECT_EQ("idle", KCPSTLoadedState("3"));
    EXPECT_EQ("running", KCPSTLoadedState("4"));
    EXPECT_EQ("idle", KCPSTLoadedState("5"));
    EXPECT_EQ((std::vector<std::string>{"1.cp", "3.cp", "4.cp", "5.cp"}), KCPSpoolDirFiles(Crash));
    EXPECT_NE(0, access((Crash + "/.spool-log").c_str(), F_OK)) << "the log is replayed once";
    EXPECT_NE(std::string::npos, ReadFile(Crash + "/1.cp").find(Payload("Completed")));

    // The jobs loaded go with their files in the copy, not in the writer's directory.
    ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
  }
  // A clean stop puts every file on disk and removes the log: the directory holds the files
  // an earlier version reads.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  EXPECT_EQ((std::vector<std::string>{"1.cp", "3.cp", "4.cp", "5.cp"}), KCPSpoolDirNames(Tmp.Path));
  EXPECT_NE(0, access(Path(".spool-log").c_str(), F_OK));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
}

// Removed jobs' files serve the next jobs' first records: while jobs are removed as fast as
// others come, the writer makes no inode for a new job's file, in batches of many (more than
// either lane writes at once), whichever lane removes and whichever writes. Every removed
// record's inode lives on (as a spare or as a new job's file), no spare is loaded as a job,
// and a crash leaves each job its last acknowledged record: with the removed records still
// in spares, with a removed job's record at a new job's name (a rename whose data was lost),
// and with a new job's file lost.
TEST_F(KCPSpoolWriterTest, RemovedJobsFilesServeTheNextJobsFirstRecords)
{
  constexpr int Jobs = 300;
  KCPHeldReply Reply;
  int Replies = 0;
  struct Mode {
    const char *Name;
    bool Held; // as a held submission hands them over (else made in place at once)
    const char *A, *B; // the names of the removed jobs and of the next ones
  };
  const Mode Modes[] = {{"first records of held submissions", true, "a", "b"},
                        {"first records made in place", false, "c", "d"}};
  for (const Mode &M : Modes) {
    SCOPED_TRACE(M.Name);
    const std::string A = M.A, B = M.B;
    // First records handed over, then put in their files.
    auto Submit = [&](const std::string &Prefix) {
      if (!M.Held) {
        for (int I = 0; I < Jobs; I++)
          Spool((Prefix + std::to_string(I)).c_str(), Payload("Idle"));
        ASSERT_EQ(SUCCESS, KCPSpoolFlush());
        return;
      }
      {
        kcpspoolheld_t Scope;
        for (int I = 0; I < Jobs; I++)
          Spool((Prefix + std::to_string(I)).c_str(), Payload("Idle"));
        KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
        Scope.Held();
      }
      Replies++;
      ASSERT_EQ(Replies, Reply.WaitFor(Replies));
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    };
    ASSERT_NO_FATAL_FAILURE(Submit(A));
    // Each removed record held open: an inode the writer frees could not come back under a new
    // number's guise.
    KCPHeldInodes Held;
    for (const std::string &N : KCPSpoolDirNames(Tmp.Path))
      ASSERT_TRUE(Held.Hold(Path(N))) << N;
    const std::string OldA0 = ReadFile(Path(A + "0.cp"));
    for (int I = 0; I < Jobs; I++) {
      kjob_t J{};
      KUStrCpy(J.Name, (A + std::to_string(I)).c_str(), sizeof(J.Name));
      ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
    }
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(std::vector<std::string>{}, KCPSpoolDirFiles(Tmp.Path));
    const std::string Removed = Tmp.Path + ".removed";
    KCPSTCopyDir(Tmp.Path, Removed);

    ASSERT_NO_FATAL_FAILURE(Submit(B));
    std::vector<std::string> Want;
    for (int I = 0; I < Jobs; I++)
      Want.push_back(B + std::to_string(I) + ".cp");
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Want, KCPSpoolDirFiles(Tmp.Path));
    int Fresh = 0;
    for (const std::string &N : Want)
      Fresh += Held.IsNew(Path(N));
    EXPECT_EQ(0, Fresh) << "new jobs' files with an inode of their own";
    EXPECT_EQ(0, Held.Freed()) << "removed records whose inode was freed";
    const std::string Reused = Tmp.Path + ".reused";
    KCPSTCopyDir(Tmp.Path, Reused);

    enum cut_t { SparesLeft, OldRecordAtNewName, NewFileLost, NewFileLostBeforeLog };
    struct Row {
      const char *Name;
      cut_t Cut;
      bool NewJobs; // b0..: acknowledged before the crash
    };
    const Row Rows[] = {
        {"the removed records left in spares", SparesLeft, false},
        {"a removed job's record at a new job's name", OldRecordAtNewName, true},
        {"a new job's file lost", NewFileLost, true},
        {"a removed job's record at a name not yet acknowledged", NewFileLostBeforeLog, false},
    };
    for (const Row &R : Rows) {
      SCOPED_TRACE(R.Name);
      const std::string Crash = Tmp.Path + ".crash";
      KCPSTCopyDir(R.NewJobs ? Reused : Removed, Crash);
      if (R.Cut == OldRecordAtNewName || R.Cut == NewFileLostBeforeLog)
        WriteFile(Crash + "/" + B + "0.cp", OldA0);
      if (R.Cut == NewFileLost) {
        ASSERT_EQ(0, unlink((Crash + "/" + B + "1.cp").c_str()));
      }
      for (const std::string &N : KCPSpoolDirNames(Crash)) {
        ASSERT_EQ(0, chmod((Crash + "/" + N).c_str(), 0600));
      }
      ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
      for (int I = 0; I < Jobs; I++) {
        EXPECT_EQ("none", KCPSTLoadedState((A + std::to_string(I)).c_str())) << I;
        EXPECT_EQ(R.NewJobs ? "idle" : "none", KCPSTLoadedState((B + std::to_string(I)).c_str()))
            << I;
      }
      ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
    }
    for (const std::string &D : {Removed, Reused})
      ASSERT_NO_FATAL_FAILURE(KCPSTRemoveDir(D));
    // The stop leaves the jobs' files only, each with its own record.
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
    EXPECT_EQ(Want, KCPSpoolDirNames(Tmp.Path));
    KCPSpoolReset();
    ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
    for (int I = 0; I < Jobs; I++) {
      EXPECT_EQ("idle", KCPSTLoadedState((B + std::to_string(I)).c_str())) << I;
    }
    // The next mode from an empty directory.
    for (const std::string &N : KCPSpoolDirNames(Tmp.Path))
      ASSERT_EQ(0, unlink(Path(N).c_str()));
    KCPSpoolReset();
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  }
}

// First records written in place by the caller where the writer keeps a log: each goes to the
// log too, and one sync of the log per batch makes them all durable, neither the files nor the
// directory synced one by one. A crash that loses the files' writes and their names loses no
// acknowledged job (the replay makes them), nor brings back one removed after.
TEST_F(KCPSpoolWriterTest, FirstRecordsWrittenInPlaceAreDurableWithOneSyncOfTheLog)
{
  constexpr int Jobs = 40;
  Spool("x", Payload("Idle"));
  Spool("x", Payload("Running")); // a later record: its batch opens the directory's log
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  ASSERT_EQ(0, access(Path(".spool-log").c_str(), F_OK));
  // In place, as records outside a held submission: handed over as one burst, then the batch
  // that ends them waited for as a reply would.
  const unsigned long Before = KCPSpoolWriterSyncCount();
  KCPHeldReply Reply;
  {
    kcpspoolburst_t Burst;
    for (int I = 0; I < Jobs; I++)
      Spool(("n" + std::to_string(I)).c_str(), Payload("Idle"));
    EXPECT_EQ(0, access(Path("n0.cp").c_str(), F_OK)) << "in place at once";
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
  }
  ASSERT_EQ(1, Reply.WaitFor(1));
  EXPECT_EQ(1u, KCPSpoolWriterSyncCount() - Before) << "one sync of the log for the batch";
  kjob_t Gone{};
  KUStrCpy(Gone.Name, "n1", sizeof(Gone.Name));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&Gone));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());

  // The machine's crash: the files written in place lost with their names, the log kept.
  const std::string Crash = Tmp.Path + ".crash";
  KCPSTCopyDir(Tmp.Path, Crash);
  for (int I = 0; I < Jobs; I++)
    unlink((Crash + "/n" + std::to_string(I) + ".cp").c_str());
  ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
  for (int I = 0; I < Jobs; I++) {
    EXPECT_EQ(I == 1 ? "none" : "idle", KCPSTLoadedState(("n" + std::to_string(I)).c_str())) << I;
  }
  EXPECT_EQ("running", KCPSTLoadedState("x"));
  ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));

  // Through a clean stop: every job back as written, the removed one gone.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (int I = 0; I < Jobs; I++) {
    EXPECT_EQ(I == 1 ? "none" : "idle", KCPSTLoadedState(("n" + std::to_string(I)).c_str())) << I;
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
}

// A log that is not a state file of the server (writable by others) is not replayed: it is
// set aside unchanged (no later start replays it), the files load as they are, and the
// replay says FAILURE.
TEST_F(KCPSpoolWriterTest, ALogOthersMayWriteIsNotReplayed)
{
  Spool("7", Payload("Idle"));
  Spool("7", Payload("Completed"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  const std::string Crash = Tmp.Path + ".crash";
  KCPSTCopyDir(Tmp.Path, Crash);
  WriteFile(Crash + "/7.cp", ""); // its data lost
  ASSERT_EQ(0, chmod((Crash + "/.spool-log").c_str(), 0666));
  const std::string Log = ReadFile(Crash + "/.spool-log");
  EXPECT_EQ(FAILURE, KCPSpoolRecover(Crash.c_str()));
  EXPECT_NE(0, access((Crash + "/.spool-log").c_str(), F_OK));
  EXPECT_EQ(Log, ReadFile(Crash + "/.spool-log.unreplayed"));
  EXPECT_EQ("", ReadFile(Crash + "/7.cp"));
  EXPECT_EQ(FAILURE, KCPSpoolRecover(nullptr));
  for (const std::string &N : KCPSpoolDirNames(Crash))
    ASSERT_EQ(0, unlink((Crash + "/" + N).c_str())); // the log set aside among them
  ASSERT_EQ(0, rmdir(Crash.c_str()));
}

// A log whose replay failed part-way is never replayed later over what was written since:
// once the cause is mended, a record written after the failure stays, not the log's older one.
TEST_F(KCPSpoolWriterTest, AFailedReplayIsNotRepeatedOverLaterRecords)
{
  Spool("7", Payload("Idle"));
  Spool("7", Payload("Completed"));
  Spool("9", Payload("Idle"));
  Spool("9", Payload("Completed")); // a rewrite: the log holds it
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  const std::string Crash = Tmp.Path + ".crash";
  KCPSTCopyDir(Tmp.Path, Crash);
  // The replay cannot put 9's record in place: a directory that is not empty has its name.
  ASSERT_EQ(0, unlink((Crash + "/9.cp").c_str()));
  ASSERT_EQ(0, mkdir((Crash + "/9.cp").c_str(), 0700));
  WriteFile(Crash + "/9.cp/x", "x");
  EXPECT_EQ(FAILURE, KCPSpoolRecover(Crash.c_str()));
  EXPECT_EQ(0, access((Crash + "/.spool-log.unreplayed").c_str(), F_OK));

  KCPSpoolReset();
  KUStrCpy(KSched.CheckpointDir, Crash.c_str(), KMAX_LINE);
  Spool("7", Payload("Running"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  // The cause mended, the writer's next batch there.
  ASSERT_EQ(0, unlink((Crash + "/9.cp/x").c_str()));
  ASSERT_EQ(0, rmdir((Crash + "/9.cp").c_str()));
  Spool("8", Payload("Idle"));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_NE(std::string::npos, ReadFile(Crash + "/7.cp").find(Payload("Running")));
  EXPECT_EQ(std::string::npos, ReadFile(Crash + "/7.cp").find(Payload("Completed")));

  ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
}

// A new job's removal of an earlier record under its name, where the writer knows of none,
// hands nothing over when nothing is there (no batch, no sync), and removes what is there
// (a file left behind the writer's back) as any removal does. A known file's removal is
// handed over as always.
TEST_F(KCPSpoolWriterTest, ARemovalOfAFileNotThereHandsNothingOver)
{
  struct Row {
    const char *Name, *Job;
    bool FileThere, Known;
    bool HandedOver;
  };
  const Row Rows[] = {
      {"nothing there", "40", false, false, false},
      {"a file the writer does not know", "41", true, false, true},
      {"a file the writer wrote", "42", true, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string File = Path(std::string(R.Job) + ".cp");
    if (R.Known) {
      Spool(R.Job, Payload("Idle"));
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    } else if (R.FileThere) {
      WriteFile(File, "JOB left behind\n");
      ASSERT_EQ(0, chmod(File.c_str(), 0600));
    }
    ASSERT_EQ(R.Known, KCPSpoolWriterKnows(File.c_str()));
    const unsigned long Mark = KCPSpoolWriterMark();
    kjob_t J{};
    KUStrCpy(J.Name, R.Job, sizeof(J.Name));
    ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
    EXPECT_EQ(R.HandedOver, KCPSpoolWriterMark() != Mark);
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_NE(0, access(File.c_str(), F_OK));
    EXPECT_FALSE(KCPSpoolWriterKnows(File.c_str()));
    // The job's first record after it is made as for any new job.
    Spool(R.Job, Payload("Running"));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_NE(std::string::npos, ReadFile(File).find(Payload("Running")));
  }
  EXPECT_EQ((std::vector<std::string>{"40.cp", "41.cp", "42.cp"}), KCPSpoolDirFiles(Tmp.Path));
}

// A job's record removed through the writer (the removal logged) and then written again in
// place (its name free, so no batch is needed to make it) is what a replay of the log leaves,
// never the removal: the server killed right after the record was written finds the job.
TEST_F(KCPSpoolWriterTest, ARecordWrittenInPlaceAfterALoggedRemovalOutlastsItInAReplay)
{
  Spool("9", Payload("Idle"));    // in place
  Spool("9", Payload("Running")); // through the writer: the directory's log is in use
  kjob_t J{};
  KUStrCpy(J.Name, "9", sizeof(J.Name));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  ASSERT_NE(0, access(Path("9.cp").c_str(), F_OK));
  Spool("9", Payload("Completed")); // in place again
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());

  const std::string Crash = Tmp.Path + ".crash";
  KCPSTCopyDir(Tmp.Path, Crash);
  ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
  EXPECT_EQ("completed", KCPSTLoadedState("9"));
  EXPECT_NE(std::string::npos, ReadFile(Crash + "/9.cp").find(Payload("Completed")));
  ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
}

// Which spool files may exist, answered from memory: while the writer runs for the directory
// the load listed, a name neither listed then nor known to the writer since has no file; any
// entry the listing saw (a record no job took, any other kind of file), a file written or
// read since, another directory, a stopped writer or a forgotten listing mean "look on disk".
TEST_F(KCPSpoolWriterTest, OnlyANameNeitherListedNorWrittenSinceCannotExist)
{
  WriteFile(Path("7.cp"), "not a record\n");               // a leftover no job takes
  ASSERT_EQ(0, mkdir(Path("8.cp").c_str(), 0700));           // not even a regular file
  Spool("9", Payload("Idle"));                                 // a record the load reads
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  KCPSpoolForgetFiles();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  Spool("10", Payload("Idle"));                                // written after the load
  struct Row { const char *Name; std::string File; bool May; };
  const Row Rows[] = {
      {"a leftover listed at the load", Path("7.cp"), true},
      {"a directory listed at the load", Path("8.cp"), true},
      {"a record the load read", Path("9.cp"), true},
      {"a record written since", Path("10.cp"), true},
      {"a new name", Path("11.cp"), false},
      {"a name in another directory", "/nonexistent-kuvo-dir/11.cp", true},
      {"a name in a sub-directory", Path("8.cp/11.cp"), true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.May, KCPSpoolFileMayExist(R.File.c_str()));
  }
  // A record removed through the writer leaves no name behind.
  kjob_t J{};
  KUStrCpy(J.Name, "10", sizeof(J.Name));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_FALSE(KCPSpoolFileMayExist(Path("10.cp").c_str()));

  const std::string Dir = KSched.CheckpointDir;
  KUStrCpy(KSched.CheckpointDir, "/nonexistent-kuvo-dir", KMAX_LINE);
  EXPECT_TRUE(KCPSpoolFileMayExist(Path("11.cp").c_str())) << "the directory changed";
  KUStrCpy(KSched.CheckpointDir, Dir.c_str(), KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  EXPECT_TRUE(KCPSpoolFileMayExist(Path("11.cp").c_str())) << "no writer";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  EXPECT_FALSE(KCPSpoolFileMayExist(Path("11.cp").c_str()));
  KCPSpoolForgetListing();
  EXPECT_TRUE(KCPSpoolFileMayExist(Path("11.cp").c_str())) << "no listing";
  rmdir(Path("8.cp").c_str());
}

// -- records kept in the log

// A batch with a log keeps its records there: the reply of a held submission goes out once the
// log is synced, before any file is made for the jobs, and the files are written later. The
// directory as a crash could leave it at each cut, snapshot on the writer's thread at the
// moment a reply goes out (later records and a removal too), each with what the machine's
// crash may add to it: every job loads with the last record acknowledged, exactly once, and
// the removed job does not come back. A batch the crash cut short changes nothing.
TEST_F(KCPSpoolWriterTest, RecordsKeptInTheLogLoadBackWhereverACrashCuts)
{
  enum damage_t { None, FileEmptied, RemovalLost, CutTail };
  struct Row {
    const char *Name;
    int Cut;         // 1: the submissions' reply, 2: the reply after later records and a removal
    damage_t Damage;
    const char *Ten, *Eleven, *Twelve; // the states loaded
  };
  const Row Rows[] = {
      {"submissions acknowledged, no file yet", 1, None, "idle", "idle", "idle"},
      {"submissions acknowledged, a cut batch after", 1, CutTail, "idle", "idle", "idle"},
      {"later records acknowledged, files hold the older", 2, None, "running", "none", "completed"},
      {"later records acknowledged, a file's write lost", 2, FileEmptied, "running", "none",
       "completed"},
      {"later records acknowledged, the removal lost", 2, RemovalLost, "running", "none",
       "completed"},
      {"later records acknowledged, a cut batch after", 2, CutTail, "running", "none", "completed"},
  };
  const std::string Cut1 = Tmp.Path + ".cut1", Cut2 = Tmp.Path + ".cut2";
  std::atomic<int> FilesAtReply{-1};
  KCPHeldReply Reply;
  {
    kcpspoolheld_t Scope;
    for (const char *N : {"10", "11", "12"})
      Spool(N, Payload("Idle"));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] {
      FilesAtReply = (access(Path("10.cp").c_str(), F_OK) == 0) +
                     (access(Path("11.cp").c_str(), F_OK) == 0) +
                     (access(Path("12.cp").c_str(), F_OK) == 0);
      KCPSTCopyDir(Tmp.Path, Cut1);
      Reply.Fn()();
    });
    Scope.Held();
  }
  ASSERT_EQ(1, Reply.WaitFor(1));
  EXPECT_EQ(0, FilesAtReply.load()) << "the reply goes out before any file is made";
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_EQ((std::vector<std::string>{"10.cp", "11.cp", "12.cp"}), KCPSpoolDirFiles(Tmp.Path))
      << "the files are written after the reply";
  const std::string Idle11 = ReadFile(Path("11.cp"));

  Spool("10", Payload("Running"));
  Spool("12", Payload("Completed"));
  kjob_t Eleven{};
  KUStrCpy(Eleven.Name, "11", sizeof(Eleven.Name));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&Eleven));
  KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] {
    KCPSTCopyDir(Tmp.Path, Cut2);
    Reply.Fn()();
  });
  ASSERT_EQ(2, Reply.WaitFor(2));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());

  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Crash = Tmp.Path + ".crash";
    const std::string &From = (R.Cut == 1) ? Cut1 : Cut2;
    ASSERT_EQ(0, mkdir(Crash.c_str(), 0700));
    for (const std::string &N : KCPSpoolDirNames(From)) {
      WriteFile(Crash + "/" + N, ReadFile(From + "/" + N));
      ASSERT_EQ(0, chmod((Crash + "/" + N).c_str(), 0600));
    }
    WriteFile(Crash + "/.spool-log", ReadFile(From + "/.spool-log"));
    ASSERT_EQ(0, chmod((Crash + "/.spool-log").c_str(), 0600));
    if (R.Damage == FileEmptied)
      WriteFile(Crash + "/10.cp", "");
    if (R.Damage == RemovalLost) {
      WriteFile(Crash + "/11.cp", Idle11);
      ASSERT_EQ(0, chmod((Crash + "/11.cp").c_str(), 0600));
    }
    if (R.Damage == CutTail) {
      const std::string Log = Crash + "/.spool-log";
      WriteFile(Log, ReadFile(Log) + "W 5 900 0123456789abcdef\n11.cpJOB half");
    }

    ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
    EXPECT_EQ(R.Ten, KCPSTLoadedState("10"));
    EXPECT_EQ(R.Eleven, KCPSTLoadedState("11"));
    EXPECT_EQ(R.Twelve, KCPSTLoadedState("12"));
    // Each job once: one file per job loaded, none for the removed one.
    std::vector<std::string> Want = {"10.cp", "11.cp", "12.cp"};
    if (std::string(R.Eleven) == "none")
      Want = {"10.cp", "12.cp"};
    EXPECT_EQ(Want, KCPSpoolDirFiles(Crash));
    EXPECT_NE(0, access((Crash + "/.spool-log").c_str(), F_OK)) << "the log is replayed once";

    ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
  }
  for (const std::string &D : {Cut1, Cut2})
    ASSERT_NO_FATAL_FAILURE(KCPSTRemoveDir(D));
  // The clean stop writes every record into its file and removes the log: an earlier version
  // reads the directory as it always did.
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  EXPECT_EQ((std::vector<std::string>{"10.cp", "12.cp"}), KCPSpoolDirNames(Tmp.Path));
  EXPECT_NE(std::string::npos, ReadFile(Path("10.cp")).find(Payload("Running")));
  EXPECT_NE(std::string::npos, ReadFile(Path("12.cp")).find(Payload("Completed")));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
}

// Records handed over while the lanes are busy replace those kept in the log before their files
// are written: each file ends with exactly its last record, a file removed meanwhile is never
// made, a reader (KCPGetCPFileName) sees the last record at once, and nothing kept in the log is
// left at the stop.
TEST_F(KCPSpoolWriterTest, ALaterRecordReplacesOneKeptInTheLog)
{
  KCPHeldReply Reply;
  // The first batch waits at its seam until the records below are handed over: they are
  // pending while the records of the first batch are kept in the log. Declared after what
  // the writer's work uses, so that a test failing early lets the held batch go and waits
  // for the batches under way before any of it goes.
  KCPHeldFirstSync Held;
  {
    kcpspoolheld_t Scope;
    for (const char *N : {"20", "21", "22"})
      Spool(N, Payload("Idle"));
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
    Scope.Held();
  }
  // Wait for the first batch to reach its seam, then hand over the later records.
  ASSERT_TRUE(Held.WaitSeams(1));
  ASSERT_EQ(1, Held.Seams());
  Spool("20", Payload("Running"));
  Spool("20", Payload("Completed"));
  kjob_t J21{};
  KUStrCpy(J21.Name, "21", sizeof(J21.Name));
  ASSERT_EQ(SUCCESS, KCPRemoveCPFile(&J21));
  Held.Release();
  ASSERT_EQ(1, Reply.WaitFor(1));
  kjob_t J22{};
  KUStrCpy(J22.Name, "22", sizeof(J22.Name));
  char File[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCPGetCPFileName(&J22, File, sizeof(File)));
  EXPECT_NE(std::string::npos, ReadFile(File).find(Payload("Idle"))) << "a reader sees it at once";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolWriterSetSyncSeam(nullptr);
  EXPECT_EQ((std::vector<std::string>{"20.cp", "22.cp"}), KCPSpoolDirNames(Tmp.Path));
  EXPECT_NE(std::string::npos, ReadFile(Path("20.cp")).find(Payload("Completed")));
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  EXPECT_EQ("completed", KCPSTLoadedState("20"));
  EXPECT_EQ("none", KCPSTLoadedState("21"));
  EXPECT_EQ("idle", KCPSTLoadedState("22"));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
}

// A later record kept in the synced log reaches its file without anyone asking for it (no
// reader, no flush), also while the file keeps getting new records every few milliseconds;
// at the stop each file holds its last record.
TEST_F(KCPSpoolWriterTest, ARecordKeptInTheLogReachesItsFileUnasked)
{
  // Read from disk as anyone else would, not through the writer (which would settle the file).
  auto Holds = [this](const char *File, const std::string &Data) {
    return ReadFile(Path(File)).find(Data) != std::string::npos;
  };
  auto WaitUntil = [](const std::function<bool()> &Test, const std::function<void()> &Meanwhile) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Test() && std::chrono::steady_clock::now() < End) {
      Meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Test();
  };
  Spool("30", Payload("Idle"));
  Spool("31", Payload("Idle"));
  ASSERT_TRUE(Holds("30.cp", Payload("Idle"))) << "a first record is in place at once";
  KCPHeldReply Reply;
  Spool("30", Payload("Running"));
  KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
  ASSERT_EQ(1, Reply.WaitFor(1));
  // Meanwhile 31 gets a new record every few milliseconds.
  int N = 0;
  auto Rewrite = [&] { Spool("31", Payload(("R" + std::to_string(++N)).c_str())); };
  EXPECT_TRUE(WaitUntil(
    [&] { return Holds("30.cp", Payload("Running")) && Holds("31.cp", "<job State=\"R"); },
    Rewrite))
    << N << " records later: " << ReadFile(Path("30.cp")) << ReadFile(Path("31.cp"));
  const std::string Last = Payload(("R" + std::to_string(N)).c_str());
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  EXPECT_TRUE(Holds("30.cp", Payload("Running")));
  EXPECT_TRUE(Holds("31.cp", Last)) << ReadFile(Path("31.cp"));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
}

// Spares made ahead of need: once asked, the writer makes its pool of empty spares in the
// directory while it has nothing else to do, without a sync, taking up a spare an earlier run
// left there; a burst of new jobs (held submissions' first records, records made in place on
// the caller's thread, records handed over for later) then takes their inodes and makes none,
// each file holding exactly its job's record; once fewer than half are left the pool is made
// again. A crash wherever it cuts brings every acknowledged job back once and loads no spare,
// and the stop leaves the jobs' files only.
TEST_F(KCPSpoolWriterTest, SparesMadeAheadServeNewJobsWithNoNewInode)
{
  constexpr int Pool = 64, Each = 10;
  auto Spares = [this] {
    std::vector<std::string> Out;
    for (const std::string &N : KCPSpoolDirNames(Tmp.Path))
      if (KCPSpoolIsSpare(N))
        Out.push_back(N);
    return Out;
  };
  // Waits (a minute at most) until N spares are on disk.
  auto WaitSpares = [&](size_t N) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Spares().size() < N && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Spares().size();
  };
  // A spare an earlier run left, holding a longer record of another job.
  const std::string Left = "JOB       " + std::string(18, ' ') + "77 1700000000 " +
                           Payload(std::string(300, 'x').c_str()) + "\n";
  WriteFile(Path(".spool-spare.0.5"), Left);
  ASSERT_EQ(0, chmod(Path(".spool-spare.0.5").c_str(), 0600));

  const unsigned long Syncs = KCPSpoolWriterSyncCount(), Batches = KCPSpoolWriterBatchCount();
  EXPECT_EQ(FAILURE, KCPSpoolWriterPrepare("", Pool));
  EXPECT_EQ(FAILURE, KCPSpoolWriterPrepare(Tmp.Path.c_str(), -1));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterPrepare(Tmp.Path.c_str(), Pool));
  ASSERT_EQ(static_cast<size_t>(Pool), WaitSpares(Pool));
  EXPECT_EQ(Syncs, KCPSpoolWriterSyncCount()) << "spares made ahead are not synced";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(static_cast<size_t>(Pool), Spares().size()) << "the spare left is one of the pool";
  for (const std::string &N : Spares()) {
    struct stat St;
    ASSERT_EQ(0, stat(Path(N).c_str(), &St)) << N;
    EXPECT_EQ(0600u, St.st_mode & 07777) << N;
    EXPECT_EQ(N == ".spool-spare.0.5" ? static_cast<off_t>(Left.size()) : 0, St.st_size) << N;
  }
  // Each spare held open: an inode freed could not come back under a new number's guise.
  KCPHeldInodes Held;
  for (const std::string &N : Spares())
    ASSERT_TRUE(Held.Hold(Path(N))) << N;

  enum way_t { HeldReply, InPlace, Later };
  const struct {
    const char *Name;
    way_t Way;
    const char *Prefix;
  } Ways[] = {{"first records of held submissions", HeldReply, "h"},
              {"first records made in place", InPlace, "p"},
              {"first records handed over for later", Later, "l"}};
  KCPHeldReply Reply;
  int Replies = 0;
  std::vector<std::string> Jobs;
  auto Submit = [&](way_t Way, const std::string &Prefix) {
    std::vector<std::string> Names;
    for (int I = 0; I < Each; I++)
      Names.push_back(Prefix + std::to_string(I));
    if (Way == HeldReply) {
      kcpspoolheld_t Scope;
      for (const std::string &N : Names)
        Spool(N.c_str(), Payload("Idle"));
      KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
      Scope.Held();
    } else {
      // One burst: the records go out as one batch, which the reply waits for.
      kcpspoolburst_t Burst;
      for (const std::string &N : Names) {
        kjob_t J{};
        KUStrCpy(J.Name, N.c_str(), sizeof(J.Name));
        if (Way == InPlace)
          ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Idle").c_str(), FALSE));
        else
          ASSERT_EQ(SUCCESS, KCPPopulateJobCPFileLater(&J, Payload("Idle").c_str()));
      }
      KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
    }
    Replies++;
    ASSERT_EQ(Replies, Reply.WaitFor(Replies));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    Jobs.insert(Jobs.end(), Names.begin(), Names.end());
  };
  for (const auto &W : Ways) {
    SCOPED_TRACE(W.Name);
    ASSERT_NO_FATAL_FAILURE(Submit(W.Way, W.Prefix));
  }
  auto CheckFiles = [&] {
    std::vector<std::string> Want;
    for (const std::string &N : Jobs)
      Want.push_back(N + ".cp");
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Want, KCPSpoolDirFiles(Tmp.Path));
    int Fresh = 0;
    for (const std::string &N : Jobs) {
      Fresh += Held.IsNew(Path(N + ".cp"));
      EXPECT_EQ("JOB       " + std::string(20 - N.size(), ' ') + N + " " +
                    std::to_string(KSched.Time) + " " + Payload("Idle") + "\n",
                ReadFile(Path(N + ".cp")))
          << N;
    }
    EXPECT_EQ(0, Fresh) << "new jobs' files with an inode of their own";
    EXPECT_EQ(0, Held.Freed()) << "spares whose inode was freed";
  };
  ASSERT_NO_FATAL_FAILURE(CheckFiles());
  // Still half the pool or more: none made meanwhile.
  EXPECT_EQ(static_cast<size_t>(Pool - 3 * Each), Spares().size());
  // Each burst's records as one batch or more (a lane at work may take some before the burst
  // ends), each batch with one sync at most (its log's; none for one that only writes records
  // the log holds into their files), none for the spares.
  EXPECT_LE(Syncs + 3, KCPSpoolWriterSyncCount());
  EXPECT_LE(KCPSpoolWriterSyncCount() - Syncs, KCPSpoolWriterBatchCount() - Batches)
      << "at most one sync for each batch, none for the spares";

  // Crashes: the directory as left, the jobs' files lost (their renames not on disk), a job's
  // file renamed from a spare whose data was lost, and a job's record still under a spare's
  // name (the rename lost).
  enum cut_t { AsLeft, FilesLost, EmptyAtName, RecordInSpare };
  const struct {
    const char *Name;
    cut_t Cut;
  } Rows[] = {{"the directory as left", AsLeft},
              {"the jobs' files lost", FilesLost},
              {"a job's file renamed with its data lost", EmptyAtName},
              {"a job's record still in a spare", RecordInSpare}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Crash = Tmp.Path + ".crash";
    KCPSTCopyDir(Tmp.Path, Crash);
    if (R.Cut == FilesLost) {
      for (const std::string &N : Jobs) {
        ASSERT_EQ(0, unlink((Crash + "/" + N + ".cp").c_str()));
      }
    }
    if (R.Cut == EmptyAtName)
      WriteFile(Crash + "/h0.cp", "");
    if (R.Cut == RecordInSpare) {
      WriteFile(Crash + "/" + Spares().front(), ReadFile(Path("p1.cp")));
      ASSERT_EQ(0, unlink((Crash + "/p1.cp").c_str()));
    }
    for (const std::string &N : KCPSpoolDirNames(Crash)) {
      ASSERT_EQ(0, chmod((Crash + "/" + N).c_str(), 0600));
    }
    ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
    for (const std::string &N : Jobs) {
      EXPECT_EQ("idle", KCPSTLoadedState(N.c_str())) << N;
    }
    EXPECT_EQ("none", KCPSTLoadedState("77")) << "a spare is never loaded";
    ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
  }

  // Under half the pool: an idle lane makes it whole again; the next jobs still take spares
  // made before.
  const unsigned long Syncs4 = KCPSpoolWriterSyncCount(), Batches4 = KCPSpoolWriterBatchCount();
  ASSERT_NO_FATAL_FAILURE(Submit(InPlace, "q"));
  ASSERT_EQ(static_cast<size_t>(Pool), WaitSpares(Pool));
  ASSERT_NO_FATAL_FAILURE(CheckFiles());
  EXPECT_LE(Syncs4 + 1, KCPSpoolWriterSyncCount());
  EXPECT_LE(KCPSpoolWriterSyncCount() - Syncs4, KCPSpoolWriterBatchCount() - Batches4)
      << "at most one sync for each batch, none for the spares made again";

  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  std::vector<std::string> Want;
  for (const std::string &N : Jobs)
    Want.push_back(N + ".cp");
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Want, KCPSpoolDirNames(Tmp.Path)) << "the stop leaves the jobs' files only";
  KCPSpoolReset();
  ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  for (const std::string &N : Jobs) {
    EXPECT_EQ("idle", KCPSTLoadedState(N.c_str())) << N;
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
}

// First records made in place in one burst, as a scheduling pass makes a burst of submitted
// jobs: on a directory no batch has written yet they are durable by one sync of the log (its
// first batch's), not a sync of each file; and a burst that takes more than three quarters of
// the pool has a lane make the pool again while the burst lasts (whole, less what the burst
// took after that), so that its later records keep taking spares instead of making inodes on
// the caller's thread.
TEST_F(KCPSpoolWriterTest, ABurstOfFirstRecordsInPlaceSharesTheLogsSyncAndKeepsThePoolWhole)
{
  constexpr int Pool = 64;
  auto Spares = [this] {
    size_t N = 0;
    for (const std::string &Name : KCPSpoolDirNames(Tmp.Path))
      N += KCPSpoolIsSpare(Name);
    return N;
  };
  // Waits (a minute at most) until Test holds.
  auto WaitUntil = [](const std::function<bool()> &Test) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Test() && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Test();
  };
  ASSERT_EQ(SUCCESS, KCPSpoolWriterPrepare(Tmp.Path.c_str(), Pool));
  ASSERT_TRUE(WaitUntil([&] { return Spares() >= static_cast<size_t>(Pool); })) << Spares();
  KCPHeldInodes Held;
  for (const std::string &N : KCPSpoolDirNames(Tmp.Path))
    ASSERT_TRUE(Held.Hold(Path(N))) << N;

  KCPHeldReply Reply;
  std::vector<std::string> Jobs;  // every job placed
  std::vector<std::string> Spared; // those that must have taken a held spare's inode
  auto Place = [&](const std::string &Name, bool Spare) {
    kjob_t J{};
    KUStrCpy(J.Name, Name.c_str(), sizeof(J.Name));
    ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, Payload("Idle").c_str(), FALSE));
    Jobs.push_back(Name);
    if (Spare)
      Spared.push_back(Name);
  };
  const struct {
    const char *Name;
    const char *Prefix;
    int Count;  // first records in the burst
    int After;  // more once the pool is made again, the burst still open (0: no wait); at most
                // as many as leave the pool at half
  } Rows[] = {{"a short burst on a directory no batch wrote yet", "s", 10, 0},
              {"a burst taking more than three quarters of the pool", "r", 3 * Pool / 4 + 8, Pool / 2}};
  int Replies = 0;
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    const unsigned long Syncs = KCPSpoolWriterSyncCount(), Batches = KCPSpoolWriterBatchCount();
    {
      kcpspoolburst_t Burst;
      // Records placed while the pool may be made again meanwhile take a spare either way,
      // but perhaps one made after the inodes were held.
      for (int I = 0; I < R.Count; I++)
        ASSERT_NO_FATAL_FAILURE(Place(std::string(R.Prefix) + std::to_string(I), R.After == 0));
      if (R.After > 0) {
        // The lane's refill ends with the pool whole, but the burst's own records may still
        // take spares after that (a lane with nothing else to do starts the refill once fewer
        // than half are left): the pool then settles above half, where no refill is due.
        ASSERT_TRUE(WaitUntil([&] { return !KCPSpoolWriterPoolFilling(Tmp.Path.c_str()); }))
            << "the pool is still being made again: " << Spares() << " spares";
        const size_t Ready = Spares();
        ASSERT_GE(Ready, static_cast<size_t>((Pool + 1) / 2))
            << "the pool stays short while the burst lasts: " << Ready << " spares";
        ASSERT_GT(Ready, static_cast<size_t>(Pool - R.Count)) << "no spare was made again";
        for (const std::string &N : KCPSpoolDirNames(Tmp.Path)) {
          if (KCPSpoolIsSpare(N)) {
            ASSERT_TRUE(Held.Hold(Path(N))) << N;
          }
        }
        // As many as leave the pool at half, so that no lane makes spares meanwhile: each takes
        // one of those held.
        const int Later = std::min(R.After, static_cast<int>(Ready) - Pool / 2);
        for (int I = 0; I < Later; I++)
          ASSERT_NO_FATAL_FAILURE(Place(std::string(R.Prefix) + "a" + std::to_string(I), true));
      }
      KCPSpoolWriterAfter(KCPSpoolWriterMark(), Reply.Fn());
    }
    Replies++;
    ASSERT_EQ(Replies, Reply.WaitFor(Replies));
    const unsigned long Synced = KCPSpoolWriterSyncCount() - Syncs;
    EXPECT_GE(Synced, 1u);
    EXPECT_LE(Synced, KCPSpoolWriterBatchCount() - Batches)
        << "at most one sync for each batch: the log's, none of a file";
    if (R.After == 0) {
      // Mostly one batch; a lane still awake from the pool's fill may take some records apart
      // (seen on a loaded machine under a sanitizer), each batch still with one sync.
      EXPECT_LT(Synced, static_cast<unsigned long>(R.Count)) << "the burst's records share syncs";
    }
  }
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  for (const std::string &N : Jobs) {
    EXPECT_EQ("JOB       " + std::string(20 - N.size(), ' ') + N + " " +
                  std::to_string(KSched.Time) + " " + Payload("Idle") + "\n",
              ReadFile(Path(N + ".cp")))
        << N;
  }
  int Fresh = 0;
  for (const std::string &N : Spared)
    Fresh += Held.IsNew(Path(N + ".cp"));
  EXPECT_EQ(0, Fresh) << "first records with an inode of their own, not a spare's made before";
  EXPECT_EQ(0, Held.Freed()) << "spares whose inode was freed";

  // A crash now loses none: the log and the files as left load every job back.
  const std::string Crash = Tmp.Path + ".crash";
  KCPSTCopyDir(Tmp.Path, Crash);
  for (const std::string &N : KCPSpoolDirNames(Crash)) {
    ASSERT_EQ(0, chmod((Crash + "/" + N).c_str(), 0600));
  }
  ASSERT_NO_FATAL_FAILURE(KCPSTLoadFrom(Crash));
  for (const std::string &N : Jobs) {
    EXPECT_EQ("idle", KCPSTLoadedState(N.c_str())) << N;
  }
  ASSERT_NO_FATAL_FAILURE(KCPSTDropLoaded(Crash, Tmp.Path));
}
