// The document-store writer on the legacy client library against the stand-in server
// (tests/standin/docstore): what the library sends for connect, log-in, preparation, upsert and
// removal, and refusals coming back as failures.
#include "KMongo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <mongo/client/dbclient.h>

#include "KTestLog.h"
#include "kuvo-global.h"

// Runs the real writer, kuvoMongoConnection, over the legacy client library against a separate
// server process. DocStoreStandin spawns that process, learns its port from a pipe and reads back
// the log it writes, one request per line. The fixture's Connect starts the server, stores its
// address in KSched and calls Init; the tests then compare logged lines with the exact text
// wanted. The connection and KSched are global, so SetUp and TearDown reset both around each test.
extern char **environ;

namespace {

// The stand-in server on a free loopback port, stopped by the destructor.
class DocStoreStandin {
 public:
  ~DocStoreStandin() { Stop(); }
  // Blocks until the child prints its first output line and succeeds only if that line reads "PORT
  // n". Port 0 never counts as an answer by itself; the number must be parsed. When a later step
  // fails, Dir is already set, so Stop still removes the directory.
  bool Start(const std::vector<std::string> &Options)
  {
    char D[] = "/tmp/docstore-standin.XXXXXX";
    if (mkdtemp(D) == nullptr)
      return false;
    Dir = D;
    const std::string LogFile = Dir + "/log";
    std::vector<std::string> Args = {KDOCSTORE_STANDIN_SERVER, LogFile};
    Args.insert(Args.end(), Options.begin(), Options.end());
    std::vector<char *> Argv;
    // The argument pointers borrow the strings in Args, so Args must not change from here until
    // the spawn. The closing null marks the end of the list.
    for (std::string &A : Args)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    int P[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made on descriptor 1 does not
    // carry the flag, so the child holds the write end only as its standard output.
    if (pipe2(P, O_CLOEXEC) != 0)
      return false;
    posix_spawn_file_actions_t FA;
    posix_spawn_file_actions_init(&FA);
    posix_spawn_file_actions_adddup2(&FA, P[1], 1);
    const int RC = posix_spawn(&PID, KDOCSTORE_STANDIN_SERVER, &FA, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&FA);
    // The parent must drop its own write end. Otherwise a child that exits without printing a line
    // would leave the read below waiting for ever instead of seeing end of file.
    close(P[1]);
    if (RC != 0) {
      close(P[0]);
      // Stop takes a positive PID for a running child, so a failed spawn must leave -1 here.
      PID = -1;
      return false;
    }
    std::string Line;
    char C;
    while (read(P[0], &C, 1) == 1 && C != '\n')
      Line += C;
    close(P[0]);
    return sscanf(Line.c_str(), "PORT %d", &Port) == 1;
  }
  // May be called repeatedly: PID and Dir are cleared once handled, so the calls from a test, from
  // TearDown and from the destructor do not clash.
  void Stop()
  {
    if (PID > 0) {
      kill(PID, SIGKILL);
      // Reaps the killed child, so that no zombie stays behind and the log has no writer when the
      // directory goes.
      waitpid(PID, nullptr, 0);
      PID = -1;
    }
    if (!Dir.empty()) {
      std::ofstream(Dir + "/log", std::ios::trunc);
      (void)!system(("rm -rf " + Dir).c_str());
      Dir.clear();
    }
  }
  // The requests recorded so far, one per line.
  std::vector<std::string> Requests() const
  {
    // The file is read afresh on each call, so a later call also sees the requests logged since. A
    // log that cannot be opened gives an empty list.
    std::ifstream In(Dir + "/log");
    std::vector<std::string> Out;
    for (std::string L; std::getline(In, L);)
      Out.push_back(L);
    return Out;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port); }
  int Port = 0;

 private:
  pid_t PID = -1;
  std::string Dir;
};

class KMongoLegacyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.Time = 1700000000;
    kuvoMongoConnection.Reset();
    kuvoMongoConnection.SetDriver(nullptr); // the default: the legacy library, registered
    Log.Start(9);
  }
  void TearDown() override
  {
    // The connection is reset while the server still runs; only then is the process killed.
    kuvoMongoConnection.Reset();
    Server.Stop();
    KLogShutdown();
    KSchedReset();
  }
  void Connect(const std::vector<std::string> &Options)
  {
    // A failed assertion here leaves only Connect, not the calling test, which carries on with its
    // next line.
    ASSERT_TRUE(Server.Start(Options));
    KSched.MongoServer = Server.Address();
    kuvoMongoConnection.Init(KSched.MongoServer, "", "disabled", "");
  }
  // The requests whose line starts with Prefix.
  std::vector<std::string> Sent(const std::string &Prefix) const
  {
    std::vector<std::string> Out;
    for (const std::string &L : Server.Requests())
      if (L.rfind(Prefix, 0) == 0)
        Out.push_back(L);
    return Out;
  }
  static std::string JobDoc(const char *Name, const char *State)
  {
    const mongo::BSONObj O = BSON("name" << Name << "state" << State);
    // BSON holds NUL bytes, so the string is built from pointer and size; building it from the
    // pointer alone would cut the document short.
    return std::string(O.objdata(), static_cast<size_t>(O.objsize()));
  }

  DocStoreStandin Server;
  KTestLog Log;
};

TEST_F(KMongoLegacyTest, ConnectPrepareUpsertAndRemoveReachTheServer)
{
  Connect({});
  ASSERT_FALSE(kuvoMongoConnection.ConnectionIsDown());
  // the first connection of the process drops the collections and indexes them
  const std::vector<std::string> All = Server.Requests();
  ASSERT_FALSE(All.empty());
  // The handshake has to be the very first request, before anything touches the kuvo database.
  EXPECT_EQ("CMD admin {ismaster: 1}", All.front());
  const std::vector<std::string> Commands = Sent("CMD kuvo ");
  for (const char *Coll : {"node", "nodeMeta", "virtualMachine", "job"}) {
    SCOPED_TRACE(Coll);
    const std::string Want = std::string("CMD kuvo {drop: \"") + Coll + "\"}";
    EXPECT_NE(Commands.end(), std::find(Commands.begin(), Commands.end(), Want));
  }
  for (const char *Key : {"name", "isActive"}) {
    SCOPED_TRACE(Key);
    const std::string Want = std::string("CMD kuvo {createIndexes: \"job\", indexes: {0: {name: \"") +
                             Key + "_1\", key: {" + Key + ": 1}}}}";
    EXPECT_NE(Commands.end(), std::find(Commands.begin(), Commands.end(), Want));
  }
  // Comparing whole vectors also proves the count: one query in all, the lookup of the node named
  // DEFAULT.
  EXPECT_EQ(std::vector<std::string>{"QUERY kuvo.node {name: \"DEFAULT\"}"}, Sent("QUERY "));

  ktransjob_t J;
  J.Name = "job.1";
  J.BSON = JobDoc("job.1", "Running");
  kuvoMongoConnection.KTransOToMongo(&J, kxoJob);
  kuvoMongoConnection.KMongoDeleteO("job.1", kxoJob);
  // The first document selects by name and the second is the complete new content, the same fields
  // JobDoc put in.
  EXPECT_EQ(std::vector<std::string>{"UPDATE kuvo.job flags=1 {name: \"job.1\"} "
                                     "{name: \"job.1\", state: \"Running\"}"},
            Sent("UPDATE "));
  EXPECT_EQ(std::vector<std::string>{"DELETE kuvo.job flags=1 {name: \"job.1\"}"},
            Sent("DELETE "));
  EXPECT_EQ(0, kuvoMongoConnection.Refused());
}

TEST_F(KMongoLegacyTest, LogInWithTheConfiguredCredentials)
{
  struct Row {
    const char *Name, *User, *Password;
    bool WantUp;
    const char *WantAuth; // the server's verdict line; null = no attempt
  } Rows[] = {
      {"right password", "kuvo", "s3cret", true, "AUTH kuvo accepted"},
      {"wrong password", "kuvo", "nope", false, "AUTH kuvo refused"},
      {"no credentials", "", "", false, nullptr},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The old connection and server must go before Connect runs again: Start overwrites PID and
    // Dir, and a new server gives each row a log of its own.
    kuvoMongoConnection.Reset();
    kuvoMongoConnection.SetDriver(nullptr);
    Server.Stop();
    // Init takes no user or password, so both must be in KSched before Connect calls it.
    KSched.MongoUser = W.User;
    KSched.MongoPassword = W.Password;
    Connect({"--auth", "kuvo:s3cret"});
    EXPECT_EQ(W.WantUp, !kuvoMongoConnection.ConnectionIsDown());
    const std::vector<std::string> Auth = Sent("AUTH ");
    // Without credentials the connection must count as down although no log-in was even attempted.
    if (W.WantAuth == nullptr)
      EXPECT_TRUE(Auth.empty());
    else
      EXPECT_EQ(std::vector<std::string>{W.WantAuth}, Auth);
    // the password itself never travels
    for (const std::string &L : Server.Requests())
      EXPECT_EQ(std::string::npos, L.find("s3cret")) << L;
  }
  EXPECT_EQ(std::string::npos, Log.Text().find("s3cret"));
}

TEST_F(KMongoLegacyTest, RefusedWritesAreCounted)
{
  Connect({"--refuse-writes"});
  ASSERT_FALSE(kuvoMongoConnection.ConnectionIsDown());
  ktransjob_t J;
  J.Name = "job.2";
  J.BSON = JobDoc("job.2", "Idle");
  kuvoMongoConnection.KTransOToMongo(&J, kxoJob);
  kuvoMongoConnection.KMongoDeleteO("job.2", kxoJob);
  // One request each for the update and the removal shows that a refused write is not sent again;
  // each refusal adds one, giving 2.
  EXPECT_EQ(1u, Sent("UPDATE kuvo.job").size());
  EXPECT_EQ(1u, Sent("DELETE kuvo.job").size());
  EXPECT_EQ(2, kuvoMongoConnection.Refused());
}

} // namespace
