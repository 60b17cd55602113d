/*
 * Drives a KLogQueue against a real temporary file and judges it by what can be read back from
 * there. A new queue writes straight to its stream; after StartBuffering it collects lines in a
 * page, which goes out when it is stale, when a line does not fit, when the file changes or when
 * the queue is deleted. The fixture owns the stream, and each test creates the queue in the mode
 * it needs. A test that deletes Q itself sets it to null, because TearDown deletes it again.
 */
#include "KLogQueue.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kuvo-base.h"
#include "KTestUtil.h"

using ktest::ReadFile;

namespace {

// Names of the threads of this process.
std::vector<std::string> ThreadNames()
{
  // Reads the comm entry of each task of this process. An empty list means that the task directory
  // could not be opened.
  std::vector<std::string> Out;
  DIR *D = opendir("/proc/self/task");
  if (D == nullptr)
    return Out;
  while (struct dirent *E = readdir(D)) {
    // Skips the . and .. entries; the others are thread ids.
    if (E->d_name[0] == '.')
      continue;
    std::string Name = ReadFile(std::string("/proc/self/task/") + E->d_name + "/comm");
    // The kernel ends comm with a line feed, which would spoil a comparison by name.
    if (!Name.empty() && Name.back() == '\n')
      Name.pop_back();
    Out.push_back(Name);
  }
  closedir(D);
  return Out;
}

// A line-buffered stream on a fresh temporary file, as the log opens it.
class KLogQueueTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char Tmpl[] = "/tmp/kuvo-klogqueue-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so Tmpl is the real path only after this call.
    int Fd = mkstemp(Tmpl);
    ASSERT_GE(Fd, 0);
    Path = Tmpl;
    // From here on the stream owns the descriptor, and fclose closes both.
    Fp = fdopen(Fd, "a+");
    ASSERT_NE(nullptr, Fp);
    // With line buffering the stream is flushed at each line feed, so an unbuffered queue's line
    // can be read back at once.
    setvbuf(Fp, nullptr, _IOLBF, 4097);
  }
  void TearDown() override
  {
    // The queue goes first: its destructor may still write the page to Fp, which has to be open
    // for that.
    delete Q;
    if (Fp != nullptr)
      fclose(Fp);
    unlink(Path.c_str());
  }
  // Passes the length along, so the text needs no terminator. Q must have been created.
  void Put(const std::string &Line) { Q->PrintMessageToQueue(Line.data(), static_cast<int>(Line.size())); }
  std::string File() { return ReadFile(Path); }

  std::string Path;
  FILE *Fp = nullptr;
  KLogQueue *Q = nullptr;
};

TEST_F(KLogQueueTest, UnbufferedLineAppearsAtOnce)
{
  Q = new KLogQueue(Fp);
  EXPECT_FALSE(Q->GetIsBuffered());
  Put("first\n");
  EXPECT_EQ("first\n", File());
  Put("second\n");
  EXPECT_EQ("first\nsecond\n", File());
  EXPECT_EQ(0, Q->GetBytesQueued());
}

TEST_F(KLogQueueTest, IgnoresEmptyAndStreamlessInput)
{
  Q = new KLogQueue(Fp);
  Q->PrintMessageToQueue(nullptr, 5);
  Q->PrintMessageToQueue("abc\n", 0);
  Q->PrintMessageToQueue("abc\n", -1);
  EXPECT_EQ("", File());
  KLogQueue NoStream(nullptr);
  NoStream.PrintMessageToQueue("abc\n", 4); // nowhere to go: dropped, no crash
  // Buffering starts without a stream too, but the line is dropped and not kept for a later one,
  // so the count stays 0.
  ASSERT_EQ(SUCCESS, NoStream.StartBuffering());
  NoStream.PrintMessageToQueue("abc\n", 4);
  EXPECT_EQ(0, NoStream.GetBytesQueued());
}

TEST_F(KLogQueueTest, BufferedLinesWaitUntilThePageIsStale)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  EXPECT_TRUE(Q->GetIsBuffered());
  Put("a\n");
  // The page holds 2 bytes already; these 3 make it 5.
  Put("bb\n");
  // Queued, not written: the writer thread waits more than a second after the last write.
  EXPECT_EQ(5, Q->GetBytesQueued());
  EXPECT_EQ("", File());
  // The time is passed in, so the test reaches the stale state without sleeping: Last + 1 is too
  // early, Last + 2 is late enough.
  time_t Last = Q->GetLastWriteTime().tv_sec;
  EXPECT_FALSE(Q->WriteBufferIfStale(Last + 1)) << "not stale within the next second";
  Q->WriteBufferIfStale(Last + 2); // (unless the writer thread got there first)
  EXPECT_EQ("a\nbb\n", File());
  EXPECT_EQ(0, Q->GetBytesQueued());
  EXPECT_FALSE(Q->WriteBufferIfStale(Last + 100)) << "a clean page is not written again";
}

TEST_F(KLogQueueTest, WriterThreadIsNamed)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  std::vector<std::string> Names = ThreadNames();
  // Linux keeps at most 15 characters of a thread name; these 14 fit, so the whole name compares
  // equal.
  EXPECT_NE(Names.end(), std::find(Names.begin(), Names.end(), "Kuvo-Logwriter"));
  delete Q;
  Q = nullptr;
  // The list is read right after the delete, so the destructor has to wait for the thread to end.
  Names = ThreadNames();
  EXPECT_EQ(Names.end(), std::find(Names.begin(), Names.end(), "Kuvo-Logwriter"));
}

TEST_F(KLogQueueTest, DestroyWritesWhatThePageHolds)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  Put("one\n");
  Put("two\n");
  delete Q;
  Q = nullptr;
  EXPECT_EQ("one\ntwo\n", File());
}

TEST_F(KLogQueueTest, LargeLineKeepsOrderAndIsNotSplit)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  std::string Big(70000, 'x');
  Big.back() = '\n';
  Put("before 1\n");
  Put("before 2\n");
  // The two queued lines have to go out before this one, or the file would lose the order of the
  // calls.
  Put(Big);
  EXPECT_EQ("before 1\nbefore 2\n" + Big, File()) << "a line larger than the page goes out at once";
  Put("after\n");
  delete Q;
  Q = nullptr;
  EXPECT_EQ("before 1\nbefore 2\n" + Big + "after\n", File());
}

TEST_F(KLogQueueTest, FullPageIsWrittenBeforeTheLineThatDoesNotFit)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  std::string Expect;
  std::string L(1000, 'p');
  L.back() = '\n';
  for (int I = 0; I < 65; I++) { // 65,000 bytes fit the page
    Put(L);
    Expect += L;
  }
  // The sum covers page and file, so it also holds if the writer thread has already written the
  // page.
  EXPECT_EQ(65000, Q->GetBytesQueued() + static_cast<int>(File().size()));
  std::string Next(1000, 'n');
  Next.back() = '\n';
  Put(Next); // does not fit: the page goes out first
  EXPECT_EQ(Expect, File());
  EXPECT_EQ(1000, Q->GetBytesQueued());
  // The page holds the 1000 bytes of Next, so this line fits with no byte to spare and must not
  // push the page out.
  std::string Exact(KLOGQUEUE_PAGE - 1000, 'e');
  Exact.back() = '\n';
  Put(Exact); // fills the page to the last byte
  EXPECT_EQ(KLOGQUEUE_PAGE, Q->GetBytesQueued());
  delete Q;
  Q = nullptr;
  EXPECT_EQ(Expect + Next + Exact, File());
}

TEST_F(KLogQueueTest, ChangingTheFileSplitsLinesBetweenStreams)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  Put("old\n");
  // Writes the page to the old stream and lets go of it; until SetNewLogFile the queue has no
  // stream.
  Q->ChangingLogFile();
  EXPECT_EQ("old\n", File());
  Put("in between\n"); // no stream: dropped
  EXPECT_EQ(0, Q->GetBytesQueued());

  char Tmpl[] = "/tmp/kuvo-klogqueue-new-XXXXXX";
  int Fd = mkstemp(Tmpl);
  ASSERT_GE(Fd, 0);
  FILE *New = fdopen(Fd, "a+");
  Q->SetNewLogFile(New);
  Put("new\n");
  // The queue is deleted before New is closed, since its destructor still writes a line to that
  // stream.
  delete Q;
  Q = nullptr;
  fclose(New);
  EXPECT_EQ("old\n", File());
  EXPECT_EQ("new\n", ReadFile(Tmpl));
  unlink(Tmpl);
}

TEST_F(KLogQueueTest, ManyThreadsLinesStayWhole)
{
  Q = new KLogQueue(Fp);
  ASSERT_EQ(SUCCESS, Q->StartBuffering());
  // The 8000 lines come to 147,560 bytes, more than two pages, so pages go out while the threads
  // compete.
  const int Threads = 4, PerThread = 2000;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; T++)
    Workers.emplace_back([this, T]() {
      for (int I = 0; I < PerThread; I++)
        Put("thread " + std::to_string(T) + " line " + std::to_string(I) + "\n");
    });
  for (auto &W : Workers)
    W.join();
  // Deleted after the joins, because the workers reach Q through Put.
  delete Q;
  Q = nullptr;
  std::istringstream In(File());
  std::string Line;
  // Holds the line number due next for each thread, so a lost or doubled line shows as a mismatch.
  std::vector<int> Next(Threads, 0);
  int Total = 0;
  while (std::getline(In, Line)) {
    int T = -1, I = -1;
    ASSERT_EQ(2, sscanf(Line.c_str(), "thread %d line %d", &T, &I)) << Line;
    ASSERT_TRUE(T >= 0 && T < Threads);
    EXPECT_EQ(Next[T], I) << "lines of one thread keep their order";
    Next[T] = I + 1;
    Total++;
  }
  EXPECT_EQ(Threads * PerThread, Total);
}

} // namespace
