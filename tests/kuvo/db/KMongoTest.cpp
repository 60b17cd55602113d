// The document-store writer against a recording stand-in of the store.
#include "KMongo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "KMongoFake.h"
#include "KTestLog.h"
#include "KUStr.h"
#include "kuvo-global.h"

using kmongotest::S;

namespace {

// Drives the global kuvoMongoConnection against an in-memory store and checks what was called,
// what was stored and what was logged. S() is the state shared with that store: Calls and Docs
// record its work, while switches such as Failed, RefuseConnect and RefuseWrites make it
// misbehave. SetUp installs it and sets a server name and a fixed time; TearDown removes it. Time
// moves only when a test changes KSched.Time, which makes the retry and logging intervals exact.
// Log text builds up over a test, so Count gives totals since its start.
int Count(const std::string &Text, const std::string &Part)
{
  int N = 0;
  for (size_t P = Text.find(Part); P != std::string::npos; P = Text.find(Part, P + 1))
    N++;
  return N;
}

// Matches a whole recorded call, such as "drop kuvo.job"; part of one is not enough.
bool Called(const std::string &Call)
{
  return std::find(S().Calls.begin(), S().Calls.end(), Call) != S().Calls.end();
}

// Counts attempts by prefix, whatever the server, so connections the store refused are included.
int Connects()
{
  return static_cast<int>(std::count_if(S().Calls.begin(), S().Calls.end(), [](const std::string &C) {
    return C.rfind("connect ", 0) == 0;
  }));
}

class KMongoTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.Time = 1700000000;
    // The writer does nothing while the server name is empty, so the tests need one by default.
    KSched.MongoServer = "db:27017";
    kmongotest::Install();
    Log.Start(9);
  }
  void TearDown() override
  {
    kmongotest::Remove();
    KLogShutdown();
    KSchedReset();
  }

  // A job record carrying Doc as its prepared document.
  static ktransjob_t Job(const char *Name, const std::string &Doc)
  {
    ktransjob_t J;
    J.Name = Name;
    J.BSON = Doc;
    return J;
  }
  // Goes through the normal write path, which opens a connection itself when none is up and a
  // retry is due. Tests can therefore reach the connection code without calling Init.
  void WriteJob(const char *Name, const std::string &Doc)
  {
    ktransjob_t J = Job(Name, Doc);
    kuvoMongoConnection.KTransOToMongo(&J, kxoJob);
  }
  void Connect()
  {
    kuvoMongoConnection.Init(KSched.MongoServer, "", "disabled", "");
    ASSERT_FALSE(kuvoMongoConnection.ConnectionIsDown());
  }

  KTestLog Log;
};

TEST_F(KMongoTest, WithoutAServerNothingIsTriedOrLogged)
{
  KSched.MongoServer.clear();
  WriteJob("1", "doc");
  kuvoMongoConnection.KMongoDeleteO("1", kxoJob);
  EXPECT_TRUE(S().Calls.empty());
  // The library itself must not be started either, not just left without a connection.
  EXPECT_EQ(0, S().Starts);
  EXPECT_TRUE(kuvoMongoConnection.ConnectionIsDown());
  EXPECT_EQ("", Log.Text());
}

// A program that never registered the store library (the client programs) has no driver:
// a connection fails as a library that cannot start, and nothing is written.
TEST_F(KMongoTest, WithoutARegisteredDriverTheConnectionFailsAsALibraryThatCannotStart)
{
  // A null driver means "use the default", so the default has to be cleared as well before there
  // is really none.
  kuvoMongoConnection.SetDriver(nullptr);
  KMongoSetDefaultDriver(nullptr);
  kuvoMongoConnection.Init(KSched.MongoServer, "", "disabled", "");
  EXPECT_TRUE(kuvoMongoConnection.ConnectionIsDown());
  EXPECT_FALSE(kuvoMongoConnection.isInitialized);
  EXPECT_EQ(1, Count(Log.Text(), "Failed to initialize connection to Mongo server 'db:27017'"));
  // The default belongs to the whole process and outlives this test, so it must be put back for
  // the code that runs afterwards.
  KMongoSetDefaultDriver(&KMongoLegacyDriver);
  kmongotest::Install();
  // The failed Init left isInitialized false, which is why a second Init is accepted here instead
  // of throwing.
  Connect();
  EXPECT_EQ(1, S().Starts);
}

TEST_F(KMongoTest, FirstConnectionDropsCollectionsAndCreatesIndexes)
{
  // One document in a collection that must survive and one in a collection that must be dropped.
  S().Docs["kuvo.reservation"]["r1"] = "kept";
  S().Docs["kuvo.job"]["old"] = "stale";
  Connect();
  // The list is compared whole, so order matters: four drops, then seven indexes, then the DEFAULT
  // lookup. Indexes made before the drops would be lost with their collections. The nodeMeta
  // collection is dropped but gets no index.
  const std::vector<std::string> Want = {
      "connect db:27017",         "drop kuvo.node",           "drop kuvo.nodeMeta",
      "drop kuvo.virtualMachine", "drop kuvo.job",            "index kuvo.node name",
      "index kuvo.node isHypervisor", "index kuvo.node featuresReported",
      "index kuvo.node featuresCustom", "index kuvo.virtualMachine name", "index kuvo.job name",
      "index kuvo.job isActive",  "find kuvo.node DEFAULT"};
  EXPECT_EQ(Want, S().Calls);
  // Uses count because looking the collection up with [] would create it.
  EXPECT_EQ(0u, S().Docs.count("kuvo.job"));
  EXPECT_EQ("kept", S().Docs["kuvo.reservation"]["r1"]);
  // A live connection must be torn down before Init may run again.
  EXPECT_THROW(kuvoMongoConnection.Init("db:27017", "", "disabled", ""), std::runtime_error);

  // A later connection of the same process keeps the collections.
  WriteJob("1", "one");
  kuvoMongoConnection.Teardown();
  // Forgets the first connection's calls; its own drop of kuvo.job would otherwise satisfy the
  // search below.
  S().Calls.clear();
  kuvoMongoConnection.Init("db:27017", "", "disabled", "");
  EXPECT_FALSE(Called("drop kuvo.job"));
  EXPECT_EQ("one", S().Docs["kuvo.job"]["1"]);
}

TEST_F(KMongoTest, AuthenticationNeedsBothCredentialsAndNeverLogsThePassword)
{
  S().NeedAuth = true;
  S().User = "kuvo";
  S().Password = "s3cret-pw";
  struct Row {
    const char *Name, *User, *Password;
    bool WantUp;
    const char *WantLog;
  };
  const Row Rows[] = {
      {"no password", "kuvo", "", false, "credentials were not supplied"},
      {"wrong password", "kuvo", "nope", false, "authentication failed"},
      {"right password", "kuvo", "s3cret-pw", true, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Also runs before the first row, when nothing has been set up yet, so Teardown must cope with
    // that.
    kuvoMongoConnection.Teardown();
    KSched.MongoUser = R.User;
    KSched.MongoPassword = R.Password;
    kuvoMongoConnection.Init("db:27017", "", "disabled", "");
    EXPECT_EQ(R.WantUp, !kuvoMongoConnection.ConnectionIsDown());
  }
  std::string Text = Log.Text();
  // Counted over all three rows: the empty password and the wrong one each leave their own message
  // once, and the right one adds neither.
  EXPECT_EQ(1, Count(Text, "Failed to authenticate to Mongo server (credentials were not supplied)"));
  EXPECT_EQ(1, Count(Text, "Failed to authenticate to Mongo server (authentication failed)"));
  EXPECT_EQ(0, Count(Text, "s3cret-pw"));
}

TEST_F(KMongoTest, SeedListsNeedASetName)
{
  // Several servers without a set name are rejected before any attempt to connect. The trailing
  // comma must not produce a third, empty seed, as the check on Seeds confirms further down.
  kuvoMongoConnection.Init("a:1,b:2,", "", "disabled", "");
  EXPECT_TRUE(kuvoMongoConnection.ConnectionIsDown());
  EXPECT_EQ(0, Connects());
  kuvoMongoConnection.Init("a:1,b:2,", "rs0", "disabled", "");
  EXPECT_FALSE(kuvoMongoConnection.ConnectionIsDown());
  EXPECT_EQ("rs0", S().SetName);
  EXPECT_EQ((std::vector<std::string>{"a:1", "b:2"}), S().Seeds);
  // A failed replica-set connection is left to the library to recover.
  S().Failed = true;
  // Unlike a lost single server, a failed replica set still reports as up; the question only makes
  // the driver recheck.
  EXPECT_FALSE(kuvoMongoConnection.ConnectionIsDown());
  EXPECT_TRUE(Called("recheck"));
  EXPECT_EQ(1, Count(Log.Text(), "MONGOREPLICASETNAME is undefined"));
}

TEST_F(KMongoTest, SSLSettingsAreCheckedBeforeTheLibraryStarts)
{
  // The mode is compared without regard to case, so this counts as enabled and fails for want of a
  // CA file, before the library starts.
  EXPECT_THROW(kuvoMongoConnection.Init("db:1", "", "EnAbLeD", ""), std::invalid_argument);
  EXPECT_EQ(0, S().Starts);
  kuvoMongoConnection.Init("db:1", "", "ENABLED", "/etc/ca.pem");
  EXPECT_TRUE(S().SSL);
  EXPECT_EQ("/etc/ca.pem", S().CAFile);
  kmongotest::Install();
  kuvoMongoConnection.Init("db:1", "", "required", "");
  EXPECT_FALSE(S().SSL) << "only the word enabled turns SSL on";
  // Without this the next Init could throw for being called twice, not for its empty server name.
  kuvoMongoConnection.Teardown();
  EXPECT_THROW(kuvoMongoConnection.Init("", "", "disabled", ""), std::invalid_argument);

  // Through the connection test, the refusal is logged and the store stays unusable.
  kmongotest::Install();
  // Enabled with no CA file again, but this time WriteJob must not let the exception out: it ends
  // as a log line, and no connection is tried.
  KSched.MongoSSLMode = "enabled";
  WriteJob("1", "doc");
  EXPECT_EQ(0, Connects());
  EXPECT_EQ(1, Count(Log.Text(), "Failed to initialize connection to Mongo server 'db:27017'"));
}

// With T as the starting time, the writes at T and T+1 make no attempt, the one at T+2 does, and
// the one at T+3 does not, since the wait runs again from the failed attempt. Setting the clock
// back to T-97 permits an attempt at once.
TEST_F(KMongoTest, ALostServerIsLoggedOnceAndRetriedAfterTwoSeconds)
{
  Connect();
  WriteJob("1", "one");
  S().Failed = true;
  S().RefuseConnect = true;
  WriteJob("2", "two"); // notices the loss
  WriteJob("3", "three");
  KSched.Time += 1;
  WriteJob("4", "four");
  EXPECT_EQ(1, Connects()) << "no attempt within two seconds";
  KSched.Time += 1;
  WriteJob("5", "five");
  EXPECT_EQ(2, Connects());
  KSched.Time += 1;
  WriteJob("6", "six");
  EXPECT_EQ(2, Connects());
  // A clock that went back does not hold the next attempt.
  KSched.Time -= 100;
  WriteJob("7", "seven");
  EXPECT_EQ(3, Connects());
  std::string Text = Log.Text();
  // Five writes follow the one that noticed the loss, yet it is reported once; each of the two
  // refused attempts logs its own line.
  EXPECT_EQ(1, Count(Text, "The Mongo server is down."));
  EXPECT_EQ(2, Count(Text, "Unable to connect to Mongo server 'db:27017' (connection refused)"));
}

TEST_F(KMongoTest, AReconnectionSendsTheLatestDocumentsAndReplaysRemovals)
{
  Connect();
  WriteJob("a", "a1");
  WriteJob("b", "b1");
  ktransnode_t N{};
  KUStrCpy(N.Name, "node01", sizeof(N.Name));
  N.BSON = "n1";
  kuvoMongoConnection.KTransOToMongo(&N, kxoNode);
  EXPECT_TRUE(N.BSON.empty()) << "the writer takes the document";

  S().Failed = true;
  WriteJob("a", "a2"); // notices the loss; kept for later
  // The removal also has to cancel the kept document "b1", or the reconnection would bring b back.
  kuvoMongoConnection.KMongoDeleteO("b", kxoJob);
  // This process never wrote r9, so the removal must be remembered by name alone.
  kuvoMongoConnection.KMongoDeleteO("r9", kxoRsv);
  S().Docs["kuvo.reservation"]["r9"] = "left";
  // The server comes back without the node's document.
  S().Docs["kuvo.node"].clear();
  // Passes the two-second wait, so that the next write is the one that reconnects.
  KSched.Time += 2;
  WriteJob("c", "c1");
  EXPECT_EQ(2, Connects());
  EXPECT_EQ("a2", S().Docs["kuvo.job"]["a"]);
  EXPECT_EQ(0u, S().Docs["kuvo.job"].count("b"));
  EXPECT_EQ("c1", S().Docs["kuvo.job"]["c"]);
  // This document had reached the store before the loss and comes back only because the writer
  // keeps the latest version of what it wrote, not just the writes that failed.
  EXPECT_EQ("n1", S().Docs["kuvo.node"]["node01"]);
  EXPECT_EQ(0u, S().Docs["kuvo.reservation"].count("r9"));
}

TEST_F(KMongoTest, NodesNamedGlobalOrDefaultGoToTheMetaCollection)
{
  Connect();
  struct Row {
    const char *Name, *Collection;
  };
  // Only the exact upper-case names are special: neither "global" nor the longer "GLOBAL1" may
  // match.
  const Row Rows[] = {{"GLOBAL", "kuvo.nodeMeta"}, {"DEFAULT", "kuvo.nodeMeta"},
                      {"global", "kuvo.node"},     {"GLOBAL1", "kuvo.node"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktransnode_t N{};
    KUStrCpy(N.Name, R.Name, sizeof(N.Name));
    N.BSON = std::string("doc-") + R.Name;
    kuvoMongoConnection.KTransOToMongo(&N, kxoNode);
    EXPECT_EQ(std::string("doc-") + R.Name, S().Docs[R.Collection][R.Name]);
  }
  // Removing a node works on the node collection only.
  kuvoMongoConnection.KMongoDeleteO("GLOBAL", kxoNode);
  EXPECT_EQ(1u, S().Docs["kuvo.nodeMeta"].count("GLOBAL"));
}

TEST_F(KMongoTest, WritesReplaceDocumentsAndReservationsAreOnlyRemoved)
{
  Connect();
  WriteJob("1", "first");
  WriteJob("1", "second");
  EXPECT_EQ(1u, S().Docs["kuvo.job"].size());
  EXPECT_EQ("second", S().Docs["kuvo.job"]["1"]);

  ktransrsv_t R;
  R.Name = "rsv.1";
  R.BSON = "ignored";
  kuvoMongoConnection.KTransOToMongo(&R, kxoRsv);
  // Writing a reservation must not even create the collection, although the record carries a
  // document.
  EXPECT_EQ(0u, S().Docs.count("kuvo.reservation"));
  kuvoMongoConnection.KMongoDeleteO("rsv.1", kxoRsv);
  // An empty name is a caller's error and throws, whereas a removal while the store is down is
  // quietly kept.
  EXPECT_THROW(kuvoMongoConnection.KMongoDeleteO("", kxoJob), std::invalid_argument);
  EXPECT_EQ(1, Count(Log.Text(), "Removing object 'rsv.1' from Mongo DB 'kuvo.reservation'."));
}

TEST_F(KMongoTest, ARecordWithoutADocumentIsReportedOnlyWhileTheStoreIsUp)
{
  // The record's BSON stays empty throughout, so both calls below have nothing to write.
  ktransnode_t N{};
  KUStrCpy(N.Name, "node07", sizeof(N.Name));
  S().RefuseConnect = true;
  kuvoMongoConnection.KTransOToMongo(&N, kxoNode);
  S().RefuseConnect = false;
  // Lets the second call reconnect; a call inside the two-second wait would find the store still
  // down and report nothing.
  KSched.Time += 2;
  kuvoMongoConnection.KTransOToMongo(&N, kxoNode);
  EXPECT_EQ(1, Count(Log.Text(), "Unable to write out transition object 'node07'."));
}

TEST_F(KMongoTest, RefusedWritesAreCountedAndLoggedAtMostOnceAMinute)
{
  Connect();
  // Set after Connect, so the drops and index calls of the first connection are not among the
  // refusals.
  S().RefuseWrites = true;
  WriteJob("1", "a");
  WriteJob("2", "b");
  KSched.Time += 59;
  kuvoMongoConnection.KMongoDeleteO("1", kxoJob);
  KSched.Time += 1;
  WriteJob("3", "c");
  // Two writes at T, a removal at T+59 and a write at T+60 are all counted, but only the first and
  // the last are logged, since the minute is complete at T+60.
  EXPECT_EQ(4, kuvoMongoConnection.Refused());
  EXPECT_EQ(2, Count(Log.Text(), "document store refused"));
}

} // namespace
