/*
 * Tests the file layer against real files: cached and private loads, file information, path
 * search, whole-file replacement and append, locks, removal of old files, buffered reading and the
 * ownership checks on state files. The base fixture gives each test its own directory under /tmp
 * and a fresh cache tied to KSched.Time, so a test moves the clock by assigning that field.
 * Derived fixtures add a file-size limit, which makes writes fail part-way, or a set of files with
 * known ages. Many checks start from marker values such as -1 or "junk", so a result must have
 * been written by the call itself.
 */
#include "KFU.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KStateFileTestUtil.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace fs = std::filesystem;

// Owns one temporary directory per test. P builds paths inside it, and Entries lists it so that a
// test can prove no stray file was left behind.
class KFUTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
    // The cache gets the address of the clock, not its value, so later assignments to KSched.Time
    // take effect without another call.
    KFUCacheInitialize(&KSched.Time);
    char Template[] = "/tmp/kfutest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
  }

  void TearDown() override
  {
    // A background scan may still be walking the directory, so it has to finish before the cache
    // is reset and the directory is deleted.
    KURemoveOldFilesWait();
    KFUCacheInitialize(nullptr);
    KLogReset();
    std::error_code EC;
    // The overload with an error code does not throw, so a failed cleanup cannot end the test run.
    fs::remove_all(Dir, EC);
  }

  std::string P(const std::string &Name) const { return Dir + "/" + Name; }

  static void Write(const std::string &Path, const std::string &Text, mode_t Mode = 0644)
  {
    std::ofstream(Path, std::ios::binary) << Text;
    // The mode given at creation is narrowed by the umask; an explicit chmod sets exactly the bits
    // a test asks for, such as 0666.
    chmod(Path.c_str(), Mode);
  }

  static std::string Read(const std::string &Path)
  {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }

  static void SetMTime(const std::string &Path, long T)
  {
    // Access and modification time both get whole seconds with zero nanoseconds, so two files
    // stamped with the same T compare equal down to the nanosecond.
    timespec Times[2] = {{T, 0}, {T, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Path.c_str(), Times, 0));
  }

  static mode_t Mode(const std::string &Path)
  {
    struct stat St{};
    stat(Path.c_str(), &St);
    // Drops the file type bits and keeps the permission bits together with set-uid, set-gid and
    // sticky.
    return St.st_mode & 07777;
  }

  // Names in the test directory (sorted), to see that no temporary file was left behind.
  std::vector<std::string> Entries() const
  {
    std::vector<std::string> Names;
    for (const auto &E : fs::directory_iterator(Dir))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  // Listing /proc/self/fd opens a descriptor of its own, which is counted too. The number
  // therefore means something only when compared with another call.
  static int OpenDescriptorCount()
  {
    int N = 0;
    for (const auto &E : fs::directory_iterator("/proc/self/fd")) {
      (void)E;
      N++;
    }
    return N;
  }

  std::string Dir;
};

// -- loading and the cache

TEST_F(KFUTest, ReadModeReturnsTheCachedBufferUntilKFUCreateRewritesTheFile)
{
  std::string F = P("kuvo.cfg");
  Write(F, "RMCFG[a] TYPE=NATIVE\n");
  KSched.Time = time(nullptr);

  KStatusCodeEnum SC = kscLAST;
  int Blocks = -1;
  char EMsg[KMAX_LINE];
  char *First = KFULoad(F.c_str(), 1, kacmRead, &Blocks, EMsg, &SC);
  ASSERT_NE(nullptr, First);
  EXPECT_STREQ("RMCFG[a] TYPE=NATIVE\n", First);
  EXPECT_EQ(1, Blocks); // one block of the whole length
  EXPECT_EQ(kscNoError, SC);
  Blocks = -1;
  // Comparing pointers, not text, is what proves that the second load came from the cache.
  EXPECT_EQ(First, KFULoad(F.c_str(), 1, kacmRead, &Blocks, EMsg, &SC));
  EXPECT_EQ(1, Blocks); // counted alike when the data comes from the cache

  char Name[KMAX_LINE];
  // KFUCreate takes a writable name, because it fills in the generated path when the name is
  // empty.
  snprintf(Name, sizeof(Name), "%s", F.c_str());
  // 24 is the length of the text with its newline and without the terminator. The three -1
  // arguments leave mode, owner and group alone.
  ASSERT_EQ(SUCCESS, KFUCreate(Name, nullptr, "SCHEDCFG[k] MODE=NORMAL\n", 24, -1, -1, -1, FALSE,
                               nullptr));
  char *Second = KFULoad(F.c_str(), 1, kacmRead, nullptr, EMsg, &SC);
  ASSERT_NE(nullptr, Second);
  EXPECT_STREQ("SCHEDCFG[k] MODE=NORMAL\n", Second);
}

TEST_F(KFUTest, WriteModeHandsOutPrivateCopies)
{
  std::string F = P("a.dat");
  Write(F, "abc");
  char *Cached = KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, Cached);

  // Both modes must return a buffer of the caller's own, which the caller frees. Buffers from
  // kacmRead stay with the cache and are not freed here.
  for (KAccessModeEnum M : {kacmWrite, kacmNONE}) {
    char *Copy = KFULoad(F.c_str(), 1, M, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, Copy);
    EXPECT_NE(Cached, Copy);
    EXPECT_STREQ("abc", Copy);
    Copy[0] = 'X'; // the caller's own: the cache is not touched
    KUFree(&Copy);
  }
  EXPECT_STREQ("abc", KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr));
}

TEST_F(KFUTest, ChangedFileIsReadAgainWhateverTheClockSays)
{
  std::string F = P("changing.cfg");
  Write(F, "old");
  long Before = time(nullptr);
  KSched.Time = Before;
  ASSERT_STREQ("old", KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr));

  // Rewritten behind the cache's back and dated in the future, while the scheduler clock
  // lies in the past: the change is seen at once.
  Write(F, "new");
  // The file lies 100 seconds in the future and the clock 1000 seconds in the past, so any test of
  // the form "changed since the last look" against the clock would give a wrong answer.
  SetMTime(F, Before + 100);
  KSched.Time = Before - 1000;
  EXPECT_STREQ("new", KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr));
}

// A file replaced within the second in which it was cached used to stay a hit: only whole
// seconds of the modification time were compared.
TEST_F(KFUTest, FileReplacedWithinTheSameSecondIsReadAgain)
{
  constexpr long T0 = 1700000000;
  // How each row changes the file; every change keeps the whole-second modification time.
  struct Row {
    const char *Name;
    std::function<void(const std::string &)> Change;
  };
  // Each row leaves one more clue out: the first differs in nanoseconds only, the second in size
  // (6 bytes instead of 4), and the third has the same size and time stamp, so the replaced file
  // itself, with its new inode, has to be noticed.
  const Row Rows[] = {
      {"rewritten in place, same size, other nanoseconds",
       [](const std::string &F) {
         Write(F, "bbbb");
         timespec T[2] = {{T0, 500}, {T0, 500}};
         ASSERT_EQ(0, utimensat(AT_FDCWD, F.c_str(), T, 0));
       }},
      {"rewritten in place, other size, same time stamp",
       [](const std::string &F) {
         Write(F, "bbbbbb");
         SetMTime(F, T0);
       }},
      {"replaced by rename, same size and time stamp",
       [](const std::string &F) {
         std::string Tmp = F + ".new";
         Write(Tmp, "bbbb");
         SetMTime(Tmp, T0);
         // rename puts a different inode under the old name in one step, the same way an editor or
         // KFUCreate replaces a file.
         ASSERT_EQ(0, rename(Tmp.c_str(), F.c_str()));
       }},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A separate name for each row keeps an entry cached by an earlier row from influencing the
    // next.
    std::string F = P("same-second-" + std::to_string(N++) + ".cfg");
    Write(F, "aaaa");
    SetMTime(F, T0);
    KSched.Time = T0;
    char *First = KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, First);
    ASSERT_STREQ("aaaa", First);
    // Unchanged: the very same cached buffer.
    EXPECT_EQ(First, KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr));

    R.Change(F);
    const char *Again = KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, Again);
    // Compares with what is on disk now, so the loop needs no expected text per row.
    EXPECT_EQ(Read(F), Again);
  }
}

TEST_F(KFUTest, ReadModeFailsForThe33rdFileWhileWriteModeStillLoadsIt)
{
  // Fills every slot. No file is evicted to make room, so the next new file cannot be cached.
  for (int i = 0; i < KMAX_FCACHE; i++) {
    std::string F = P("f" + std::to_string(i));
    Write(F, std::to_string(i));
    ASSERT_NE(nullptr, KFULoad(F.c_str(), 1, kacmRead, nullptr, nullptr, nullptr)) << i;
  }
  std::string Extra = P("extra");
  Write(Extra, "x");
  KStatusCodeEnum SC = kscNoError;
  // A cached load has to fail here, because the caller would not know to free a buffer that the
  // cache does not hold. The private copy below needs no slot and still works.
  EXPECT_EQ(nullptr, KFULoad(Extra.c_str(), 1, kacmRead, nullptr, nullptr, &SC));
  EXPECT_EQ(kscSysFailure, SC);

  char *Copy = KFULoad(Extra.c_str(), 1, kacmWrite, nullptr, nullptr, &SC);
  ASSERT_NE(nullptr, Copy);
  EXPECT_STREQ("x", Copy);
  KUFree(&Copy);

  // Re-initialising empties the cache.
  KFUCacheInitialize(&KSched.Time);
  EXPECT_NE(nullptr, KFULoad(Extra.c_str(), 1, kacmRead, nullptr, nullptr, nullptr));
}

// Each of a full cache's files is handed out again from its own slot (the same buffer), and a
// reset gives every slot back: a second full set of other files is cached in turn.
TEST_F(KFUTest, EveryCachedFileIsFoundInItsSlotUntilTheCacheIsReset)
{
  KSched.Time = time(nullptr);
  for (int Round = 0; Round < 2; Round++) {
    std::vector<std::string> Files;
    std::vector<char *> First;
    for (int i = 0; i < KMAX_FCACHE; i++) {
      Files.push_back(P("r" + std::to_string(Round) + "-" + std::to_string(i)));
      Write(Files.back(), "file " + std::to_string(i) + "\n");
      First.push_back(KFULoad(Files.back().c_str(), 1, kacmRead, nullptr, nullptr, nullptr));
      ASSERT_NE(nullptr, First.back()) << Round << " " << i;
    }
    // Walks backwards, so the lookups run in a different order from the loads and a hit cannot
    // come from simply stepping through the slots again.
    for (int i = KMAX_FCACHE - 1; i >= 0; i--) {
      EXPECT_EQ(First[i], KFULoad(Files[i].c_str(), 1, kacmRead, nullptr, nullptr, nullptr))
        << Round << " " << i;
      EXPECT_EQ("file " + std::to_string(i) + "\n", std::string(First[i]));
    }
    // Gives back the slots for the next round's files. The pointers in First must not be used
    // after this.
    KFUCacheInitialize(&KSched.Time);
  }
}

TEST_F(KFUTest, LoadNoCacheReportsWhatWentWrong)
{
  std::string Missing = P("missing");
  std::string Fifo = P("fifo");
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(0, mkfifo(Fifo.c_str(), 0600));

  struct Row {
    const char *Name;
    std::string File;
    KStatusCodeEnum WantSC;
    std::string WantMsg;
  };
  // For a directory or a FIFO the status stays kscNoError although nothing is loaded, so a caller
  // has to look at the returned pointer and not at the status alone.
  const Row Rows[] = {
      {"no name", "", kscBadParam, "file not specified"},
      {"missing file", Missing, kscNoEnt,
       "cannot stat file '" + Missing + "', errno: 2 (No such file or directory)"},
      {"directory", Dir, kscNoError, "cannot read '" + Dir + "', object is not file"},
      {"fifo (never blocks)", Fifo, kscNoError, "cannot read '" + Fifo + "', object is not file"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char EMsg[KMAX_LINE] = "junk";
    KStatusCodeEnum SC = kscLAST;
    int Size = -1;
    EXPECT_EQ(nullptr, KFULoadNoCache(R.File.c_str(), 1, nullptr, EMsg, &SC, &Size));
    EXPECT_EQ(R.WantSC, SC);
    EXPECT_EQ(R.WantMsg, EMsg);
    EXPECT_EQ(0, Size);
  }
}

TEST_F(KFUTest, LoadNoCacheReturnsTheWholeFileWithATerminator)
{
  std::string F = P("bin");
  // The explicit length is needed because of the embedded zero byte; without it the string would
  // stop after "a".
  std::string Data("a\0b\nc", 5);
  Write(F, Data);
  int Size = 0, Blocks = 0;
  KStatusCodeEnum SC = kscLAST;
  char *Buf = KFULoadNoCache(F.c_str(), 0, &Blocks, nullptr, &SC, &Size);
  ASSERT_NE(nullptr, Buf);
  EXPECT_EQ(5, Size);
  EXPECT_EQ(1, Blocks); // one block of the whole length
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(Data, std::string(Buf, 5));
  // The terminator lies beyond the reported size: five data bytes at 0 to 4, then the zero at 5.
  EXPECT_EQ('\0', Buf[5]);
  KUFree(&Buf);
}

TEST_F(KFUTest, AllocReadBufferAddsSpareZeroBytesAndRefusesEmptyFiles)
{
  std::string F = P("job.cp");
  Write(F, "<job/>");
  char *Buf = nullptr;
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KFULoadAllocReadBuffer(F.c_str(), &Buf, EMsg, &SC));
  ASSERT_NE(nullptr, Buf);
  EXPECT_STREQ("<job/>", Buf);
  // "<job/>" takes indexes 0 to 5, so this checks 100 zero bytes from 6 to 105.
  for (int i = 6; i < 106; i++)
    ASSERT_EQ('\0', Buf[i]) << i;
  KUFree(&Buf);

  std::string Empty = P("empty.cp");
  Write(Empty, "");
  // An empty file is an error for this loader, and its messages end in a newline, unlike those of
  // KFULoadNoCache.
  EXPECT_EQ(FAILURE, KFULoadAllocReadBuffer(Empty.c_str(), &Buf, EMsg, &SC));
  EXPECT_EQ(nullptr, Buf);
  EXPECT_EQ("file '" + Empty + "' is empty\n", std::string(EMsg));

  std::string Missing = P("none.cp");
  EXPECT_EQ(FAILURE, KFULoadAllocReadBuffer(Missing.c_str(), &Buf, EMsg, &SC));
  EXPECT_EQ(kscNoEnt, SC);
  EXPECT_EQ("cannot stat file '" + Missing + "', errno: 2 (No such file or directory)\n",
            std::string(EMsg));

  EXPECT_EQ(FAILURE, KFULoadAllocReadBuffer(F.c_str(), nullptr, EMsg, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

// -- information and search

TEST_F(KFUTest, InfoAndAttributesCapModificationTimesAtTheClock)
{
  std::string F = P("tool");
  Write(F, "12345", 0750);
  SetMTime(F, 2000000000);
  // The clock is set earlier than the file's time, so the reported time is the smaller of the two,
  // 1900000000. Further down the clock passes the file, and its own 2000000000 is returned.
  KSched.Time = 1900000000;

  long MTime = 0, Size = 0;
  kbool_t IsExe = NOTSET, IsDir = NOTSET, IsPrivate = NOTSET;
  ASSERT_EQ(SUCCESS, KFUGetInfo(F.c_str(), &MTime, &Size, &IsExe, &IsDir));
  EXPECT_EQ(1900000000, MTime);
  EXPECT_EQ(5, Size);
  EXPECT_EQ(TRUE, IsExe);
  EXPECT_EQ(FALSE, IsDir);

  KSched.Time = 2100000000; // later than the file: its own time
  int Perm = 0, UID = -1, GID = -1;
  ASSERT_EQ(SUCCESS, KFUGetAttributes(F.c_str(), &Perm, &MTime, &Size, &UID, &GID, &IsPrivate,
                                      &IsExe));
  EXPECT_EQ(2000000000, MTime);
  // Perm carries the complete mode with the file type, so a caller that wants permissions alone
  // has to mask it.
  EXPECT_EQ(static_cast<int>(S_IFREG | 0750), Perm);
  EXPECT_EQ(static_cast<int>(geteuid()), UID);
  EXPECT_EQ(FALSE, IsPrivate);

  chmod(F.c_str(), 0600);
  // Any output that is not wanted may be null.
  KFUGetAttributes(F.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &IsPrivate, &IsExe);
  EXPECT_EQ(TRUE, IsPrivate);
  EXPECT_EQ(FALSE, IsExe);

  ASSERT_EQ(SUCCESS, KFUGetInfo(Dir.c_str(), nullptr, nullptr, nullptr, &IsDir));
  EXPECT_EQ(TRUE, IsDir);

  EXPECT_EQ(FAILURE, KFUGetInfo(P("none").c_str(), &MTime, &Size, &IsExe, &IsDir));
  EXPECT_EQ(0, MTime);
  EXPECT_EQ(FAILURE, KFUGetAttributes(P("none").c_str(), &Perm, nullptr, nullptr, nullptr,
                                      nullptr, &IsPrivate, &IsExe));
  // A failed call resets both answers to NOTSET, so the TRUE and FALSE left from the previous call
  // cannot be taken for this file's.
  EXPECT_EQ(NOTSET, IsPrivate);
  EXPECT_EQ(NOTSET, IsExe);
}

TEST_F(KFUTest, FullPathSearchesCwdThenPathListThenSpecPath)
{
  for (const char *D : {"cwd", "first", "second", "spec"})
    fs::create_directory(P(D));
  Write(P("first/tool"), "#!/bin/sh\n", 0644); // not executable: skipped when required
  Write(P("second/tool"), "#!/bin/sh\n", 0755);
  Write(P("spec/only-here"), "x", 0755);
  fs::create_directory(P("cwd/tool")); // a directory under CWD never counts

  // One directory has a closing slash and the other has none; the results must contain exactly one
  // either way.
  std::string First = P("first"), Second = P("second") + "/";
  // The list ends with a null pointer and points into First and Second, which have to stay alive
  // and unchanged during the searches.
  char *List[] = {First.data(), Second.data(), nullptr};
  char Out[KMAX_LINE];

  // cwd/tool is a directory and first/tool is not executable, so the search moves on to
  // second/tool. Without the executable requirement, the next call stops at first/tool.
  ASSERT_EQ(SUCCESS, KFUGetFullPath("tool", List, P("spec").c_str(), P("cwd").c_str(), TRUE, Out,
                                    sizeof(Out)));
  EXPECT_EQ(P("second/tool"), Out);

  ASSERT_EQ(SUCCESS, KFUGetFullPath("tool", List, nullptr, P("cwd").c_str(), FALSE, Out,
                                    sizeof(Out)));
  EXPECT_EQ(P("first/tool"), Out);

  ASSERT_EQ(SUCCESS, KFUGetFullPath("only-here", List, P("spec").c_str(), nullptr, TRUE, Out,
                                    sizeof(Out)));
  EXPECT_EQ(P("spec/only-here"), Out);

  std::string Abs = P("first/tool");
  // An absolute name is not searched for but is still checked, so mode 0644 fails when an
  // executable is required. The failure also clears Out.
  EXPECT_EQ(FAILURE, KFUGetFullPath(Abs.c_str(), List, nullptr, nullptr, TRUE, Out, sizeof(Out)));
  EXPECT_STREQ("", Out);
  ASSERT_EQ(SUCCESS, KFUGetFullPath(Abs.c_str(), List, nullptr, nullptr, FALSE, Out, sizeof(Out)));
  EXPECT_EQ(Abs, Out);

  EXPECT_EQ(FAILURE, KFUGetFullPath("nowhere", List, P("spec").c_str(), P("cwd").c_str(), FALSE,
                                    Out, sizeof(Out)));
  EXPECT_EQ(FAILURE, KFUGetFullPath("tool", nullptr, nullptr, nullptr, FALSE, Out, sizeof(Out)));
}

TEST_F(KFUTest, SafeFileNamesRejectPathsControlCharactersAndOptions)
{
  struct Row {
    const char *Name;
    kbool_t Want;
  };
  // Two dots are refused anywhere in a name, as in "x..y", while a hyphen is refused only at the
  // start: "-rf" fails and "a-b" passes.
  const Row Rows[] = {
      {"kuvo.1234", TRUE},      {"job_1-a.b", TRUE}, {"", FALSE},        {"a/b", FALSE},
      {"/etc/passwd", FALSE},   {"..", FALSE},       {"x..y", FALSE},    {"-rf", FALSE},
      {"line\nbreak", FALSE},   {"tab\t", FALSE},    {"del\x7f", FALSE}, {"a-b", TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KFUIsSafeFileName(R.Name));
  }
  EXPECT_EQ(FALSE, KFUIsSafeFileName(nullptr));
}

// -- creating files

TEST_F(KFUTest, CreateWithEmptyNameMakesANewTemporaryFile)
{
  // The buffer is both input and output: empty on entry, it receives the generated path, so it
  // needs room for a full path.
  char Name[KMAX_LINE] = "";
  int SC = -1;
  ASSERT_EQ(SUCCESS, KFUCreate(Name, nullptr, "tmp data", 8, 0600, -1, -1, FALSE, &SC));
  EXPECT_EQ(0, SC);
  // 13 is the length of "/tmp/tmpfile.". The next check adds the six generated characters.
  EXPECT_EQ(0, strncmp(Name, "/tmp/tmpfile.", 13)) << Name;
  EXPECT_EQ(strlen("/tmp/tmpfile.XXXXXX"), strlen(Name));
  EXPECT_EQ("tmp data", Read(Name));
  EXPECT_EQ(0600u, Mode(Name));
  unlink(Name);

  char InSpool[KMAX_LINE] = "";
  // A null buffer with length 0 asks for an empty file and succeeds. With a directory given, the
  // name starts with that directory and the nine characters of "/tmpfile.".
  ASSERT_EQ(SUCCESS, KFUCreate(InSpool, Dir.c_str(), nullptr, 0, -1, -1, -1, FALSE, &SC));
  EXPECT_EQ(Dir + "/tmpfile.", std::string(InSpool).substr(0, Dir.size() + 9));
  EXPECT_TRUE(fs::exists(InSpool));

  EXPECT_EQ(FAILURE, KFUCreate(nullptr, nullptr, "x", 1, -1, -1, -1, FALSE, &SC));
}

TEST_F(KFUTest, CreateReplacesAFileWholeAndKeepsItsModeAndNoDescriptor)
{
  std::string F = P(".kuvo.ck");
  Write(F, "old checkpoint", 0640);
  char Name[KMAX_LINE];
  snprintf(Name, sizeof(Name), "%s", F.c_str());

  // Taken right before the call, so that a descriptor left open by the replacement shows up as a
  // difference.
  int Before = OpenDescriptorCount();
  int SC = -1;
  ASSERT_EQ(SUCCESS, KFUCreate(Name, nullptr, "new", 3, -1, -1, -1, FALSE, &SC));
  EXPECT_EQ(Before, OpenDescriptorCount());
  EXPECT_EQ("new", Read(F));
  EXPECT_EQ(0640u, Mode(F)); // Mode -1 keeps the old mode
  EXPECT_EQ(std::vector<std::string>{".kuvo.ck"}, Entries());

  // Giving the file to 65534 works only for a process that may change ownership, such as one run
  // by root.
  ASSERT_EQ(SUCCESS, KFUCreate(Name, nullptr, "newer", 5, 0600, 65534, 65534, FALSE, &SC));
  struct stat St{};
  ASSERT_EQ(0, stat(F.c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  EXPECT_EQ(65534u, St.st_uid);
  EXPECT_EQ(65534u, St.st_gid);
  EXPECT_EQ("newer", Read(F));
}

TEST_F(KFUTest, CreateAppendsAndCreatesMissingFiles)
{
  std::string F = P("journal");
  char Name[KMAX_LINE];
  snprintf(Name, sizeof(Name), "%s", F.c_str());
  ASSERT_EQ(SUCCESS, KFUCreate(Name, nullptr, "one\n", 4, 0600, -1, -1, TRUE, nullptr));
  // The mode is -1 this time, so the append has to leave the 0600 set by the first call.
  ASSERT_EQ(SUCCESS, KFUCreate(Name, nullptr, "two\n", 4, -1, -1, -1, TRUE, nullptr));
  EXPECT_EQ("one\ntwo\n", Read(F));
  EXPECT_EQ(0600u, Mode(F));
}

// A file-size limit makes the write itself fail part-way, as a full disk would.
class KFUCreateWriteFailureTest : public KFUTest {
 protected:
  void SetUp() override
  {
    KFUTest::SetUp();
    // Writing past the limit raises SIGXFSZ, which would kill the test program. When it is
    // ignored, the write returns EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &Saved);
  }
  void TearDown() override
  {
    // The limit applies to the whole process, so it is lifted before anything else writes to a
    // file.
    setrlimit(RLIMIT_FSIZE, &Saved);
    signal(SIGXFSZ, SIG_DFL);
    KFUTest::TearDown();
  }
  void LimitFileSize(rlim_t Bytes)
  {
    rlimit L = Saved;
    // Lowers the soft limit only; with the hard limit untouched, an unprivileged process can raise
    // it again in TearDown.
    L.rlim_cur = Bytes;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &L));
  }
  rlimit Saved{};
};

TEST_F(KFUCreateWriteFailureTest, FailedReplaceLeavesTheOldFileIntactAndReportsFailure)
{
  std::string F = P(".kuvo.ck");
  Write(F, "intact", 0600);
  char Name[KMAX_LINE];
  snprintf(Name, sizeof(Name), "%s", F.c_str());
  std::string Big(100, 'x');

  LimitFileSize(10);
  int SC = 0;
  // 100 bytes against a limit of 10 fail part-way through. The old text survives because the new
  // one goes to a temporary file that takes the name only once it is complete.
  EXPECT_EQ(FAILURE, KFUCreate(Name, nullptr, Big.c_str(), 100, 0600, -1, -1, FALSE, &SC));
  EXPECT_EQ(EFBIG, SC);
  EXPECT_EQ("intact", Read(F));
  EXPECT_EQ(std::vector<std::string>{".kuvo.ck"}, Entries()); // no temporary file left

  // A non-null buffer without bytes is a failed write too.
  EXPECT_EQ(FAILURE, KFUCreate(Name, nullptr, "x", 0, 0600, -1, -1, FALSE, &SC));
  EXPECT_EQ("intact", Read(F));
}

TEST_F(KFUCreateWriteFailureTest, FailedAppendCutsTheFileBackToItsOldLength)
{
  std::string F = P("journal");
  Write(F, "12345", 0600);
  char Name[KMAX_LINE];
  snprintf(Name, sizeof(Name), "%s", F.c_str());
  std::string Big(100, 'y');

  LimitFileSize(10);
  int SC = 0;
  // Five bytes are already there, so up to five more can land before the limit of 10 stops the
  // write. The old content is back only if those are cut off again.
  EXPECT_EQ(FAILURE, KFUCreate(Name, nullptr, Big.c_str(), 100, -1, -1, -1, TRUE, &SC));
  EXPECT_EQ(EFBIG, SC);
  EXPECT_EQ("12345", Read(F));
}

TEST_F(KFUTest, WriteFileCreatesAUniqueCommandFile)
{
  fs::create_directory(P("spool"));
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "kuvo.42");
  char EMsg[KMAX_LINE];

  // The first TRUE asks for a unique suffix and the second records the path in J.Env.Cmd. "/spool"
  // brings its own slash here; the call for K puts the slash on the directory instead, and both
  // give a clean path.
  ASSERT_EQ(SUCCESS, KFUWriteFile(&J, "#!/bin/sh\necho hi\n", Dir.c_str(), "/spool", nullptr, TRUE,
                                  TRUE, EMsg));
  ASSERT_NE(nullptr, J.Env.Cmd);
  std::string Cmd = J.Env.Cmd;
  std::string Prefix = P("spool/kuvo.42.");
  EXPECT_EQ(Prefix, Cmd.substr(0, Prefix.size()));
  // The job name and its dot are followed by a six-character suffix, which keeps two files for the
  // same job apart.
  EXPECT_EQ(Prefix.size() + 6, Cmd.size());
  EXPECT_EQ("#!/bin/sh\necho hi\n", Read(Cmd));
  // A command file can be read and executed by its owner but not written, even though it was just
  // filled.
  EXPECT_EQ(0500u, Mode(Cmd));

  // A header names the file instead of the job; no command file recorded without CmdFile.
  kjob_t K{};
  snprintf(K.Name, sizeof(K.Name), "kuvo.43");
  ASSERT_EQ(SUCCESS, KFUWriteFile(&K, "data", (Dir + "/").c_str(), "spool", "kuvo.msg", FALSE,
                                  FALSE, EMsg));
  EXPECT_EQ(nullptr, K.Env.Cmd);
  EXPECT_EQ("data", Read(P("spool/kuvo.msg")));
  // The recorded path is heap memory that belongs to the job, so the test has to free it.
  KUFree(&J.Env.Cmd);
}

TEST_F(KFUTest, WriteFileRefusesUnsafeNamesAndSymbolicLinks)
{
  char EMsg[KMAX_LINE];
  // The job name becomes part of a path, so a name that could leave the directory or be read as an
  // option must be refused before any file is made.
  for (const char *Name : {"../escape", "-rf", "a/b", "new\nline", ".."}) {
    SCOPED_TRACE(Name);
    kjob_t J{};
    snprintf(J.Name, sizeof(J.Name), "%s", Name);
    EXPECT_EQ(FAILURE, KFUWriteFile(&J, "x", Dir.c_str(), nullptr, nullptr, FALSE, TRUE, EMsg));
    EXPECT_EQ("invalid file name '" + std::string(Name) + "'", EMsg);
    EXPECT_EQ(nullptr, J.Env.Cmd);
  }
  EXPECT_TRUE(Entries().empty());

  // A link planted where the job file goes is not followed.
  Write(P("victim"), "keep", 0600);
  // The link bears the exact name the job file would get. A write through it would change
  // "victim", so its text is compared afterwards.
  ASSERT_EQ(0, symlink(P("victim").c_str(), P("kuvo.7").c_str()));
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "kuvo.7");
  EXPECT_EQ(FAILURE, KFUWriteFile(&J, "evil", Dir.c_str(), nullptr, nullptr, FALSE, TRUE, EMsg));
  EXPECT_STREQ("cannot create command file", EMsg);
  EXPECT_EQ(nullptr, J.Env.Cmd);
  EXPECT_EQ("keep", Read(P("victim")));

  EXPECT_EQ(FAILURE, KFUWriteFile(nullptr, "x", Dir.c_str(), nullptr, nullptr, TRUE, FALSE, EMsg));
  EXPECT_EQ(FAILURE, KFUWriteFile(&J, "x", nullptr, nullptr, nullptr, TRUE, FALSE, EMsg));
}

TEST_F(KFUTest, SmallHelpers)
{
  std::string T = P("tmp.XXXXXX");
  int FD = 0;
  // The template is rewritten in place, which is why the writable data of T is passed and T holds
  // the real name afterwards.
  ASSERT_EQ(SUCCESS, KUMksTemp(T.data(), &FD));
  ASSERT_GE(FD, 0);
  EXPECT_NE(std::string::npos, T.find("tmp.")) << T;
  EXPECT_TRUE(fs::exists(T));
  // Close-on-exec keeps the descriptor from being inherited by programs started later.
  EXPECT_EQ(FD_CLOEXEC, fcntl(FD, F_GETFD) & FD_CLOEXEC);
  close(FD);
  char Bad[] = "no-template";
  ASSERT_EQ(SUCCESS, KUMksTemp(Bad, &FD));
  // A name without a template still returns SUCCESS, so a caller has to check the descriptor as
  // well as the return code.
  EXPECT_EQ(-1, FD);
  EXPECT_EQ(FAILURE, KUMksTemp(nullptr, &FD));

  struct Row {
    const char *In, *Want;
  };
  // The text is cut at the last slash. Without a slash it comes back whole, and "/name" gives an
  // empty directory because its only slash is the first character.
  const Row Rows[] = {{"/var/spool/x.1", "/var/spool"}, {"plain", "plain"}, {"/name", ""},
                      {"dir/", "dir"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    char Out[KMAX_LINE];
    EXPECT_EQ(Out, KUExtractDir(R.In, Out, sizeof(Out)));
    EXPECT_STREQ(R.Want, Out);
  }
  char Out[8];
  EXPECT_EQ(nullptr, KUExtractDir(nullptr, Out, sizeof(Out)));

  snprintf(KSched.SpoolDir, sizeof(KSched.SpoolDir), "/var/spool/kuvo");
  char Spool[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KUGetSchedSpoolDir(Spool, sizeof(Spool)));
  EXPECT_STREQ("/var/spool/kuvo", Spool);
  // The path has 15 characters and Out holds 8 bytes, so seven characters and the terminator are
  // stored and the call reports FAILURE.
  EXPECT_EQ(FAILURE, KUGetSchedSpoolDir(Out, sizeof(Out)));
  EXPECT_STREQ("/var/sp", Out);

  std::string F = P("chmod");
  Write(F, "x", 0600);
  EXPECT_EQ(SUCCESS, KFUChmod(F.c_str(), 0640));
  EXPECT_EQ(0640u, Mode(F));
  EXPECT_EQ(FAILURE, KFUChmod(P("none").c_str(), 0640));
  EXPECT_EQ(SUCCESS, KFURemove(F.c_str()));
  // The file is already gone, so removing it a second time has to fail.
  EXPECT_EQ(FAILURE, KFURemove(F.c_str()));
}

// -- locks

// Whether another process can take the lock on Path (its exit status tells).
static bool OtherProcessGetsLock(const std::string &Path)
{
  pid_t Pid = fork();
  if (Pid == 0) {
    int FD = -1;
    // _exit ends the child without running exit handlers or flushing buffers copied from the
    // parent, which would print test output twice. The child's own lock attempt disappears with
    // it.
    _exit(KFUAcquireLock(Path.c_str(), &FD, "pid") == SUCCESS ? 0 : 1);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  // A child that was killed by a signal counts as not having got the lock.
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

TEST_F(KFUTest, LockIsExclusiveUntilItsDescriptorCloses)
{
  std::string F = P("kuvo.pid");
  int FD = -1;
  ASSERT_EQ(SUCCESS, KFUAcquireLock(F.c_str(), &FD, "pid"));
  ASSERT_GE(FD, 0);
  EXPECT_EQ(FD_CLOEXEC, fcntl(FD, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(0600u, Mode(F));

  EXPECT_FALSE(OtherProcessGetsLock(F));
  int Second = -1;
  // The lock also keeps out a second attempt from the same process, which rules out a scheme where
  // a process never conflicts with itself.
  EXPECT_EQ(FAILURE, KFUAcquireLock(F.c_str(), &Second, "pid"));
  EXPECT_EQ(-1, Second);

  // Reading the file through another descriptor does not drop the lock.
  char *Data = KFULoadNoCache(F.c_str(), 1, nullptr, nullptr, nullptr, nullptr);
  KUFree(&Data);
  EXPECT_FALSE(OtherProcessGetsLock(F));

  // Closing the descriptor is the release; the file stays on disk and can be locked again at once.
  close(FD);
  EXPECT_TRUE(OtherProcessGetsLock(F));

  EXPECT_EQ(FAILURE, KFUAcquireLock("", &FD, "pid"));
  EXPECT_EQ(FAILURE, KFUAcquireLock(F.c_str(), nullptr, "pid"));
  EXPECT_EQ(FAILURE, KFUAcquireLock(P("no/such/dir").c_str(), &FD, "HA"));
}

// -- removal of old files

class KFURemoveOldFilesTest : public KFUTest {
 protected:
  void SetUp() override
  {
    KFUTest::SetUp();
    // A fixed clock makes the ages exact, whatever the real time is. It has to be set before Make,
    // which subtracts from it.
    KSched.Time = 1700000000;
    // Ages against the clock: ExpireTime is 3600 s.
    Make("checkpoint.cp", 1000000);
    Make("older", 3601);
    // The boundary case: an age equal to the limit is not older than the limit, so the file is
    // kept, while 3601 is removed.
    Make("exactly", 3600);
    Make("young", 10);
    fs::create_directory(P("subdir"));
    // Older than anything else here, so it would go first if directories were not skipped. Set
    // last, because creating entries inside a directory changes its time.
    SetMTime(P("subdir"), 1);
  }
  void Make(const std::string &Name, long Age)
  {
    Write(P(Name), "x");
    // Must follow the write, which sets the modification time to the present.
    SetMTime(P(Name), KSched.Time - Age);
  }
};

TEST_F(KFURemoveOldFilesTest, RemovesOnlyFilesOlderThanTheLimitAndKeepsCheckpoints)
{
  char EMsg[KMAX_LINE] = "junk";
  ASSERT_EQ(SUCCESS, KURemoveOldFilesFromDir(Dir.c_str(), 3600, FALSE, EMsg));
  EXPECT_STREQ("", EMsg);
  std::vector<std::string> Want = {"checkpoint.cp", "exactly", "subdir", "young"};
  EXPECT_EQ(Want, Entries());
}

TEST_F(KFURemoveOldFilesTest, BackgroundScanRemovesTheSameFiles)
{
  ASSERT_EQ(SUCCESS, KURemoveOldFilesFromDir(Dir.c_str(), 3600, TRUE, nullptr));
  // Without the wait the listing below could run before the scan has removed anything.
  KURemoveOldFilesWait();
  std::vector<std::string> Want = {"checkpoint.cp", "exactly", "subdir", "young"};
  EXPECT_EQ(Want, Entries());
}

TEST_F(KFURemoveOldFilesTest, MissingDirectoryFails)
{
  char EMsg[KMAX_LINE];
  std::string Missing = P("none");
  EXPECT_EQ(FAILURE, KURemoveOldFilesFromDir(Missing.c_str(), 3600, FALSE, EMsg));
  EXPECT_EQ("ALERT:    cannot open directory '" + Missing + "' for removal of old files\n",
            std::string(EMsg));
  EXPECT_EQ(FAILURE, KURemoveOldFilesFromDir("", 3600, FALSE, EMsg));
}

// -- buffered reader

// A pipe holding Text, its write end closed.
static int PipeWith(const std::string &Text)
{
  int FDs[2];
  if (pipe(FDs) != 0)
    return -1;
  // Nobody reads the pipe yet, so the text must fit into its kernel buffer or this write would
  // block. The longest text used here is about 3000 bytes.
  if (write(FDs[1], Text.data(), Text.size()) != static_cast<ssize_t>(Text.size()))
    return -1;
  // Closing the write end is what lets a reader see the end of input; otherwise its last read
  // would wait forever.
  close(FDs[1]);
  return FDs[0];
}

TEST_F(KFUTest, ReadLineSplitsLongLinesAtTheBufferSize)
{
  int FD = PipeWith("abcdefg\nxy");
  ASSERT_GE(FD, 0);
  kbuffd_t B;
  ASSERT_EQ(SUCCESS, KUBufferedFDInit(&B, FD));
  // Room for four characters and the terminator, so "abcdefg" has to be split.
  char Buf[5];
  // The count is not always the string length. A piece cut by the buffer size or by the end of
  // input returns one more than its length (5 for "abcd", 3 for "xy"), while a line ended by its
  // newline returns exactly its length, 4 for "efg\n".
  EXPECT_EQ(5, KUBufferedFDReadLine(&B, Buf, sizeof(Buf)));
  EXPECT_STREQ("abcd", Buf);
  EXPECT_EQ(4, KUBufferedFDReadLine(&B, Buf, sizeof(Buf)));
  EXPECT_STREQ("efg\n", Buf);
  EXPECT_EQ(3, KUBufferedFDReadLine(&B, Buf, sizeof(Buf))); // ended by the end of input
  EXPECT_STREQ("xy", Buf);
  EXPECT_EQ(0, KUBufferedFDReadLine(&B, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  // Counts the bytes taken from the descriptor, all ten of "abcdefg\nxy", not the sum of the
  // values returned.
  EXPECT_EQ(10ul, B.ReadCount);
  close(FD);

  EXPECT_EQ(-1, KUBufferedFDReadLine(nullptr, Buf, sizeof(Buf)));
  kbuffd_t Bad;
  KUBufferedFDInit(&Bad, -1);
  EXPECT_EQ(-1, KUBufferedFDReadLine(&Bad, Buf, sizeof(Buf)));
  EXPECT_EQ(-1, KUBufferedFDRead(&Bad, Buf, 1));
  // A null reader gives 0 here but -1 from the line reader, so 0 from this call does not always
  // mean the end of input.
  EXPECT_EQ(0, KUBufferedFDRead(nullptr, Buf, 1));
  EXPECT_EQ(FAILURE, KUBufferedFDInit(nullptr, 0));
}

TEST_F(KFUTest, ReadHandsOutBufferedBytesAcrossRefills)
{
  std::string Text;
  // The repeating alphabet makes a lost, doubled or misplaced block visible, which a single
  // repeated letter would hide except in the total length.
  for (int i = 0; i < 3000; i++)
    Text += static_cast<char>('a' + i % 26);
  int FD = PipeWith(Text);
  kbuffd_t B;
  KUBufferedFDInit(&B, FD);
  std::string Got;
  char Buf[700];
  int N;
  // A read may return less than was asked for, so the loop appends exactly N bytes. The check
  // after it tells the end of input, 0, from an error, -1.
  while ((N = KUBufferedFDRead(&B, Buf, sizeof(Buf))) > 0) {
    EXPECT_LE(N, 700);
    Got.append(Buf, N);
  }
  EXPECT_EQ(0, N);
  EXPECT_EQ(Text, Got);
  close(FD);
}

TEST_F(KFUTest, StringReadLineReadsLinesOfAnyLength)
{
  // Far longer than the small line buffers used above, so the string version has to collect the
  // line over several steps.
  std::string Long(3000, 'z');
  int FD = PipeWith(Long + "\nshort\n");
  kbuffd_t B;
  KUBufferedFDInit(&B, FD);
  std::string Line;
  ASSERT_EQ(SUCCESS, KUBufferedFDKStringReadLine(&B, &Line));
  EXPECT_EQ(Long + "\n", Line);
  Line.clear();
  ASSERT_EQ(SUCCESS, KUBufferedFDKStringReadLine(&B, &Line));
  EXPECT_EQ("short\n", Line);
  Line.clear();
  // The end of input is reported as SUCCESS with an empty string. A blank line would still contain
  // its newline, so the two can be told apart.
  ASSERT_EQ(SUCCESS, KUBufferedFDKStringReadLine(&B, &Line));
  EXPECT_EQ("", Line); // end of input
  close(FD);

  kbuffd_t Bad;
  KUBufferedFDInit(&Bad, -1);
  EXPECT_EQ(FAILURE, KUBufferedFDKStringReadLine(&Bad, &Line));
}

TEST_F(KFUTest, StateFileOfTheServersOwnLoadsWhole)
{
  Write(P("state"), "JOB 1 2 <job/>\n", 0600);
  int Size = 0;
  KStatusCodeEnum SC = kscSysFailure;
  char EMsg[KMAX_LINE] = "x";
  char *Buf = KFULoadStateFile(P("state").c_str(), 0, &Size, EMsg, &SC);
  ASSERT_NE(nullptr, Buf);
  EXPECT_STREQ("JOB 1 2 <job/>\n", Buf);
  // Fifteen bytes: fourteen visible characters and spaces plus the newline, with the terminator
  // not counted.
  EXPECT_EQ(15, Size);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_STREQ("", EMsg);
  KUFree(&Buf);

  // Read-only for group and others is still the server's own.
  chmod(P("state").c_str(), 0644);
  Buf = KFULoadStateFile(P("state").c_str(), 0, nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, Buf);
  KUFree(&Buf);
  // ... unless the file must be private.
  EXPECT_EQ(nullptr, KFULoadStateFile(P("state").c_str(), KFU_STATE_PRIVATE, nullptr, EMsg, &SC));
  EXPECT_EQ(kscNoAuth, SC);
  EXPECT_NE(nullptr, strstr(EMsg, "lets group or others read or write"));

  EXPECT_EQ(nullptr, KFULoadStateFile(P("none").c_str(), 0, nullptr, EMsg, &SC));
  EXPECT_EQ(kscNoEnt, SC);
}

TEST_F(KFUTest, StateFileRefusedWhenAnotherUserCouldHaveWrittenIt)
{
  int Row = 0;
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    const std::string Path = P("state-" + std::to_string(Row++));
    Write(Path, "JOB 1 2 <job/>\n", 0600);
    // The file is first written in a form the loader accepts, so the refusal below can be put down
    // to this one change.
    S.Apply(Path);
    const std::string Before = kstatefiletest::Snapshot(Path);

    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = "";
    int Size = 7;
    EXPECT_EQ(nullptr, KFULoadStateFile(Path.c_str(), 0, &Size, EMsg, &SC));
    EXPECT_EQ(kscNoAuth, SC);
    // The size has to be reset to 0 on refusal, so that a caller cannot go on with the 7 it held
    // before.
    EXPECT_EQ(0, Size);
    EXPECT_NE(nullptr, strstr(EMsg, Path.c_str())) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, S.Reason)) << EMsg;

    struct stat St;
    // The open used underneath must refuse as well, even for writing, and the snapshot after it
    // shows that neither attempt altered the file.
    EXPECT_EQ(-1, KFUOpenStateFile(Path.c_str(), O_RDWR, 0, &St, nullptr, &SC));
    EXPECT_EQ(kscNoAuth, SC);
    EXPECT_EQ(Before, kstatefiletest::Snapshot(Path));
  }
}

// The checks every state and secret file load goes through, one row per case: who owns the
// file, its mode, what it is, and the checks the caller asks for.
TEST_F(KFUTest, StateFileChecksTable)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const uid_t Other = kstatefiletest::OtherUID;
  struct Row {
    const char *Name;
    enum { File, Link, Fifo, Absent } Kind;
    mode_t Mode;
    uid_t Owner;
    bool DirOfOwner; // the file's directory belongs to the file's owner
    int ServerUID;   // KSched.UID (0: not configured apart from the effective user)
    int Flags;       // KFUOpenStateFile checks
    int OpenFlags;
    // Kept apart from SC because one case has both a descriptor and kscNoAuth: a source accepted
    // with fewer rights opens, and the status tells the caller to limit what it does with the
    // content.
    bool Opens;
    KStatusCodeEnum SC;
    const char *Reason;
  } Rows[] = {
      {"own file", Row::File, 0600, 0, false, 0, 0, O_RDONLY, true, kscNoError, ""},
      {"own file readable by others", Row::File, 0644, 0, false, 0, 0, O_RDONLY, true,
       kscNoError, ""},
      {"another user's file", Row::File, 0600, Other, false, 0, 0, O_RDONLY, false, kscNoAuth,
       "owned by uid 65534"},
      {"the configured server account's file", Row::File, 0600, Other, false, (int)Other, 0,
       O_RDONLY, true, kscNoError, ""},
      {"file of its directory's owner, not asked for", Row::File, 0600, Other, true, 0, 0,
       O_RDWR, false, kscNoAuth, "owned by uid 65534"},
      {"file of its directory's owner, asked for", Row::File, 0600, Other, true, 0,
       KFU_STATE_DIR_OWNER_OK, O_RDWR, true, kscNoError, ""},
      {"another user's file in a directory of the server", Row::File, 0600, Other, false, 0,
       KFU_STATE_DIR_OWNER_OK, O_RDWR, false, kscNoAuth, "owned by uid 65534"},
      {"group-writable", Row::File, 0620, 0, false, 0, KFU_STATE_ROOT_OK, O_RDONLY, false,
       kscNoAuth, "lets group or others write"},
      {"private file readable by group", Row::File, 0640, 0, false, 0, KFU_STATE_PRIVATE,
       O_RDONLY, false, kscNoAuth, "lets group or others read or write"},
      {"private file readable by others", Row::File, 0604, 0, false, 0, KFU_STATE_PRIVATE,
       O_RDONLY, false, kscNoAuth, "lets group or others read or write"},
      {"private file of its owner only", Row::File, 0400, 0, false, 0, KFU_STATE_PRIVATE,
       O_RDONLY, true, kscNoError, ""},
      {"untrusted source used with fewer rights", Row::File, 0666, Other, false, 0,
       KFU_STATE_UNTRUSTED_OK, O_RDONLY, true, kscNoAuth, "not trusted"},
      {"symbolic link even for an untrusted source", Row::Link, 0600, 0, false, 0,
       KFU_STATE_UNTRUSTED_OK, O_RDONLY, false, kscNoAuth, "symbolic link"},
      {"FIFO even for an untrusted source", Row::Fifo, 0600, 0, false, 0,
       KFU_STATE_UNTRUSTED_OK, O_RDONLY, false, kscNoAuth, "not a regular file"},
      {"symbolic link with a path descriptor", Row::Link, 0600, 0, false, 0, KFU_STATE_ROOT_OK,
       O_PATH, false, kscNoAuth, "not a regular file"},
      {"absent", Row::Absent, 0, 0, false, 0, 0, O_RDONLY, false, kscNoEnt, "cannot open"},
      {"absent and created", Row::Absent, 0, 0, false, 0, 0, O_RDWR | O_CREAT, true,
       kscNoError, ""},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Sub = P("d" + std::to_string(N++));
    // Each row gets its own directory, since the directory's owner is one of the things being
    // checked.
    ASSERT_EQ(0, mkdir(Sub.c_str(), 0755));
    if (R.DirOfOwner) {
      ASSERT_EQ(0, chown(Sub.c_str(), R.Owner, R.Owner));
    }
    const std::string Path = Sub + "/state";
    if (R.Kind == Row::File) {
      Write(Path, "x\n", R.Mode);
      ASSERT_EQ(0, chown(Path.c_str(), R.Owner, R.Owner));
    } else if (R.Kind == Row::Link) {
      Write(Sub + "/target", "x\n", R.Mode);
      // The target itself is an acceptable file with mode 0600, so a refusal can only be due to
      // the link.
      ASSERT_EQ(0, symlink((Sub + "/target").c_str(), Path.c_str()));
    } else if (R.Kind == Row::Fifo) {
      ASSERT_EQ(0, mkfifo(Path.c_str(), R.Mode));
    }
    // Taken before the open, so it also records that an absent file is absent and that a refused
    // open did not create one.
    const std::string Before = kstatefiletest::Snapshot(Path);
    // Names a second account whose files are accepted. With 0, the row relies on the effective
    // user alone.
    KSched.UID = R.ServerUID;
    KStatusCodeEnum SC = kscSysFailure;
    char EMsg[KMAX_LINE] = "?";
    struct stat St {};
    int FD = KFUOpenStateFile(Path.c_str(), R.OpenFlags, R.Flags, &St, EMsg, &SC);
    EXPECT_EQ(R.Opens, FD >= 0) << EMsg;
    EXPECT_EQ(R.SC, SC) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, R.Reason)) << EMsg;
    // Goes by the status and not by the descriptor, so the file that opens with kscNoAuth must be
    // named in the message too.
    if (R.SC != kscNoError) {
      EXPECT_NE(nullptr, strstr(EMsg, Path.c_str())) << EMsg;
    }
    if (FD >= 0) {
      // St is filled by the call and describes the opened file, so a caller needs no second stat
      // by path, which could meet a different file.
      EXPECT_TRUE(S_ISREG(St.st_mode));
      EXPECT_EQ(FD_CLOEXEC, fcntl(FD, F_GETFD) & FD_CLOEXEC);
      EXPECT_EQ(0, fcntl(FD, F_GETFL) & O_NONBLOCK) << "reads after the check wait as usual";
      close(FD);
    }
    if (R.Kind == Row::Absent && R.Opens) {
      struct stat C {};
      ASSERT_EQ(0, stat(Path.c_str(), &C));
      EXPECT_EQ(0600u, C.st_mode & 07777) << "a created state file is private";
    } else {
      EXPECT_EQ(Before, kstatefiletest::Snapshot(Path)) << "the file was changed";
    }
  }
  KSched.UID = 0;
}
