#include "msg_pstore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <json/json.h>

using namespace kwm_rmd;

namespace {

std::string Body(uint64_t Id, size_t Pad = 40)
{
  return "{\"messageId\":\"" + std::to_string(Id) + "\",\"pad\":\"" + std::string(Pad, 'p') + "\"}\n";
}

std::string Text(const shandle &M) { return std::string(static_cast<const char *>(M->data()), M->size()); }

Json::Value ReadMeta(const std::string &Dir)
{
  std::ifstream In(Dir + "/kwm_rmd.ps");
  std::stringstream S;
  S << In.rdbuf();
  Json::Value V;
  Json::CharReaderBuilder B;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  std::string T = S.str(), E;
  R->parse(T.data(), T.data() + T.size(), &V, &E);
  return V;
}

class MsgPstoreTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char Templ[] = "/tmp/bus-pstore-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Templ));
    Base = Templ;
    Dir = Base + "/store";
  }
  void TearDown() override { system(("rm -rf " + Base).c_str()); }

  std::unique_ptr<msg_pstore> Open(uint64_t FileLimit = 1 << 20, uint64_t Total = 64 << 20)
  {
    auto S = std::make_unique<msg_pstore>(Dir, FileLimit, Total);
    EXPECT_EQ(0, S->open_store());
    return S;
  }
  // Every message of the store, through the real reader.
  static std::vector<shandle> ReadAll(msg_pstore *S)
  {
    std::vector<shandle> Out;
    uint64_t After = 0;
    for (;;) {
      auto Q = S->read_messages(1000, After);
      if (Q.empty())
        return Out;
      After = Q.back()->id();
      Out.insert(Out.end(), Q.begin(), Q.end());
    }
  }

  std::string Base, Dir;
};

} // namespace

TEST_F(MsgPstoreTest, WrittenMessagesLoadBackAfterReopen)
{
  {
    auto S = Open(1024, 64 << 20); // small files: the messages span several of them
    for (uint64_t Id = 1; Id <= 300; Id++)
      ASSERT_GT(S->store_message(message(Id, Body(Id))), 0);
    EXPECT_GT(S->file_count(), 2u);
  }
  auto S = Open(4096, 64 << 20);
  auto All = ReadAll(S.get());
  ASSERT_EQ(300u, All.size());
  for (uint64_t Id = 1; Id <= 300; Id++) {
    SCOPED_TRACE(Id);
    EXPECT_EQ(Id, All[Id - 1]->id());
    EXPECT_EQ(Body(Id), Text(All[Id - 1]));
  }
  EXPECT_EQ(300u, S->newest_id());
  // The directory is private; the metadata lists every file with its ids.
  struct stat St;
  ASSERT_EQ(0, stat(Dir.c_str(), &St));
  EXPECT_EQ(0700u, St.st_mode & 0777);
  const Json::Value Meta = ReadMeta(Dir);
  ASSERT_TRUE(Meta["files"].isArray());
  EXPECT_EQ("1", Meta["files"][0]["first_id"].asString());
  EXPECT_EQ("300", Meta["files"][Meta["files"].size() - 1]["last_id"].asString());
  EXPECT_FALSE(std::ifstream(Dir + "/kwm_rmd.ps.tmp").good());
}

TEST_F(MsgPstoreTest, FirstMessageBeginsAListedFile)
{
  auto S = Open();
  ASSERT_GT(S->store_message(message(7, Body(7))), 0);
  const Json::Value Meta = ReadMeta(Dir);
  ASSERT_EQ(1u, Meta["files"].size());
  const std::string Name = Meta["files"][0]["filename"].asString();
  EXPECT_EQ(Dir + "/kwm_rmd_", Name.substr(0, Dir.size() + 9));
  EXPECT_EQ(".ps", Name.substr(Name.size() - 3));
  EXPECT_NE("XXXXXX", Name.substr(Dir.size() + 9, 6));
  EXPECT_EQ("0", Meta["files"][0]["last_id"].asString());
  EXPECT_EQ("0", Meta["files"][0]["size"].asString());
}

TEST_F(MsgPstoreTest, ReadsInBatchesAndFromAPosition)
{
  auto S = Open(8192, 64 << 20);
  for (uint64_t Id = 1; Id <= 2500; Id++)
    ASSERT_GT(S->store_message(message(Id, Body(Id, 10))), 0);
  struct Row {
    const char *Name;
    uint64_t After;
    size_t Want;
    uint64_t First;
  };
  const Row Rows[] = {
      {"from the start", 0, 1000, 1},
      {"continues", 1000, 1000, 1001},
      {"older position searches", 500, 1000, 501},
      {"inside a later file", 2200, 300, 2201},
      {"at the newest id", 2500, 0, 0},
      {"past the newest id", 9999, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto Q = S->read_messages(1000, R.After);
    ASSERT_EQ(R.Want, Q.size());
    if (R.Want > 0) {
      EXPECT_EQ(R.First, Q.front()->id());
      for (size_t I = 1; I < Q.size(); I++)
        ASSERT_EQ(Q[I - 1]->id() + 1, Q[I]->id());
    }
  }
}

TEST_F(MsgPstoreTest, FinishedFilesEndTheirStreamAndNewOnesFollow)
{
  auto S = Open(2048, 64 << 20);
  uint64_t Id = 1;
  while (S->file_count() < 3) {
    ASSERT_GT(S->store_message(message(Id, Body(Id, 200))), 0);
    Id++;
  }
  auto Ids = S->file_ids();
  auto It = Ids.begin();
  const auto First = *It++;
  const auto Second = *It;
  EXPECT_EQ(1u, First.first);
  EXPECT_EQ(First.second + 1, Second.first); // the next message begins the next file
  EXPECT_EQ(Id - 1, ReadAll(S.get()).size());
}

TEST_F(MsgPstoreTest, RefusesBodiesItCouldNotReadBack)
{
  auto S = Open();
  EXPECT_EQ(-1, S->store_message(message(1, std::string(1048576, 'x'))));
  EXPECT_EQ(-1, S->store_message(message(2, std::string())));
  EXPECT_GT(S->store_message(message(3, std::string(1048575, 'x'))), 0);
  auto All = ReadAll(S.get());
  ASSERT_EQ(1u, All.size());
  EXPECT_EQ(3u, All[0]->id());
  EXPECT_EQ(1048575u, All[0]->size());
}

TEST_F(MsgPstoreTest, FullStoreRefusesAndKeepsEverythingUntilHandled)
{
  auto S = Open(2048, 8192);
  uint64_t Id = 1;
  int rc;
  while ((rc = S->store_message(message(Id, Body(Id, 300)))) > 0)
    Id++;
  EXPECT_EQ(msg_pstore::PSTORE_FULL, rc);
  const uint64_t Stored = Id - 1;
  const size_t Files = S->file_count();
  ASSERT_GE(Files, 3u);
  EXPECT_EQ(Stored, ReadAll(S.get()).size()); // nothing was dropped for room
  // Files whose records are all handled go; the others stay.
  const auto FirstFile = S->file_ids().front();
  EXPECT_EQ(0u, S->drop_handled(FirstFile.second - 1));
  EXPECT_EQ(Files, S->file_count());
  EXPECT_GT(S->drop_handled(FirstFile.second), 0u);
  EXPECT_EQ(Files - 1, S->file_count());
  EXPECT_GT(S->store_message(message(Id, Body(Id, 300))), 0);
  auto All = ReadAll(S.get());
  ASSERT_FALSE(All.empty());
  EXPECT_EQ(FirstFile.second + 1, All.front()->id());
  EXPECT_EQ(Id, All.back()->id());
}

TEST_F(MsgPstoreTest, LostOrDamagedMetadataIsRebuiltFromTheDataFiles)
{
  const char *Cases[] = {"missing", "not json", "nested too deep"};
  for (const char *Case : Cases) {
    SCOPED_TRACE(Case);
    system(("rm -rf " + Dir).c_str());
    {
      auto S = Open(4096, 64 << 20);
      for (uint64_t Id = 10; Id < 210; Id++)
        ASSERT_GT(S->store_message(message(Id, Body(Id))), 0);
    }
    if (std::string(Case) == "missing") {
      unlink((Dir + "/kwm_rmd.ps").c_str());
    } else if (std::string(Case) == "not json") {
      std::ofstream(Dir + "/kwm_rmd.ps") << "{ not json";
    } else {
      std::ofstream(Dir + "/kwm_rmd.ps") << "{\"files\":" << std::string(2000, '[')
                                         << std::string(2000, ']') << "}";
    }
    auto S = Open(4096, 64 << 20);
    auto All = ReadAll(S.get());
    ASSERT_EQ(200u, All.size());
    EXPECT_EQ(10u, All.front()->id());
    EXPECT_EQ(209u, All.back()->id());
    EXPECT_EQ(209u, S->newest_id());
  }
}

TEST_F(MsgPstoreTest, IdsReadOnlyRiseWhateverOrderTheFileHolds)
{
  // Records out of order in a file (written so, or damaged): each read hands out only ids
  // above the last one given, in batches and across them.
  {
    auto S = Open(4096, 64 << 20);
    for (uint64_t Id : {101, 103, 102, 104, 100, 106, 105})
      ASSERT_GT(S->store_message(message(Id, Body(Id))), 0);
  }
  auto S = Open(4096, 64 << 20);
  std::vector<uint64_t> Seen;
  uint64_t After = 0;
  for (int Batch = 0; Batch < 10; Batch++) {
    auto Q = S->read_messages((Batch == 0) ? 10 : 2, After);
    if (Q.empty())
      break;
    for (const shandle &M : Q) {
      EXPECT_GT(M->id(), After);
      After = M->id();
      Seen.push_back(After);
    }
  }
  EXPECT_EQ((std::vector<uint64_t>{101, 103, 104, 106}), Seen);
  S.reset();

  // Rebuilt from the data file alone, the store's range is the one the reader hands out.
  unlink((Dir + "/kwm_rmd.ps").c_str());
  S = Open(4096, 64 << 20);
  EXPECT_EQ(106u, S->newest_id());
  ASSERT_EQ(1u, S->file_ids().size());
  EXPECT_EQ(101u, S->file_ids().front().first);
}

TEST_F(MsgPstoreTest, RefusesADirectoryThatIsALink)
{
  ASSERT_EQ(0, mkdir((Base + "/real").c_str(), 0700));
  ASSERT_EQ(0, symlink((Base + "/real").c_str(), Dir.c_str()));
  msg_pstore S(Dir, 4096, 8192);
  EXPECT_NE(0, S.open_store());
}

TEST_F(MsgPstoreTest, KilledWriterLosesNoAcknowledgedMessage)
{
  int P[2];
  ASSERT_EQ(0, pipe(P));
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(P[0]);
    msg_pstore S(Dir, 4096, 64 << 20);
    if (S.open_store() != 0)
      _exit(2);
    for (uint64_t Id = 1;; Id++) {
      if (S.store_message(message(Id, Body(Id))) <= 0)
        _exit(3);
      if (::write(P[1], &Id, sizeof(Id)) != sizeof(Id))
        _exit(4);
    }
  }
  close(P[1]);
  uint64_t Acked = 0, Id;
  while (Acked < 500 && read(P[0], &Id, sizeof(Id)) == sizeof(Id))
    Acked = Id;
  kill(Child, SIGKILL);
  while (read(P[0], &Id, sizeof(Id)) == sizeof(Id))
    Acked = Id; // acknowledgements already in the pipe count too
  close(P[0]);
  int Status;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFSIGNALED(Status));
  ASSERT_GE(Acked, 500u);
  auto S = Open(4096, 64 << 20);
  auto All = ReadAll(S.get());
  ASSERT_GE(All.size(), Acked);
  for (uint64_t I = 1; I <= Acked; I++) {
    ASSERT_EQ(I, All[I - 1]->id());
    ASSERT_EQ(Body(I), Text(All[I - 1]));
  }
}

TEST(Message, CopiesAndCompares)
{
  const std::string T = "abc";
  message A(5, T), B(5, T.data(), T.size()), C(6, T);
  EXPECT_TRUE(A == B);
  EXPECT_FALSE(A == C);
  zmq_msg_t Z;
  ASSERT_TRUE(A.get_msg_copy(&Z));
  message D(5, &Z);
  zmq_msg_close(&Z);
  EXPECT_TRUE(A == D);
  message E(9, static_cast<zmq_msg_t *>(nullptr));
  EXPECT_EQ(0u, E.size());
}
