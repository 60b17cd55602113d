// The analytics feed of jobs and reservations: the documents and their messages, sent through
// a real message bus and store to a stand-in analytics daemon on loopback ports.
#include "KDoc.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "../bus/KBusTestUtil.h"
#include "KBus.h"
#include "KBusDir.h"
#include "KCfgParam.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "standin/KPelluneStandin.h"

namespace {

// Turns a received message into a JSON value. A text that can't be parsed is reported together
// with its content, but the calling test goes on.
Json::Value Parse(const std::string &T)
{
  Json::Value V;
  EXPECT_EQ(SUCCESS, KJsonFromString(T.c_str(), V)) << T;
  return V;
}

class KDocPelluneTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    // Any bus left from before is dropped first, then the library is registered again. Start
    // repeats the same pair before a new try.
    KBusReset();
    KBusRegister();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char Templ[] = "/tmp/mend-doc-pellune-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Templ));
    Base = Templ;
    KSched.ParamSpecified[kcoPelluneEndpoint] = 1;
    KUStrCpy(J.Name, "job1", sizeof(J.Name));
    KUStrCpy(R.Name, "rsv1", sizeof(R.Name));
    R.Type = krtUser;
  }
  void TearDown() override
  {
    // The bus is stopped before the directory with its store is removed below.
    KBusReset();
    KBusDirSet(nullptr);
    KSchedReset();
    // With an error code remove_all reports a failure through it instead of throwing, so the rest
    // of the cleanup still runs.
    std::error_code EC;
    std::filesystem::remove_all(Base, EC);
    unsetenv("TZ");
    tzset();
  }
  // Starts the bus with its store and the stand-in daemon behind it. A port found free can be
  // taken before the bus binds it (another test's connection on a busy machine): the bus is
  // then started again on other ports.
  void Start()
  {
    std::string Data;
    // The store's existence is the sign that the start worked. The loop ends as soon as there is
    // one, or after five tries.
    for (int Try = 0; Try < 5 && KBusPelluneStore() == nullptr; Try++) {
      if (Try > 0) {
        KBusReset();
        KBusRegister();
      }
      const std::string Main = KBusFreePort(), Ctrl = KBusFreePort();
      Data = KBusFreePort();
      KInitializeMessageQueue("127.0.0.1", Main.c_str(), nullptr, "127.0.0.1", Data.c_str(),
                              Ctrl.c_str(), Peer.Endpoint().c_str(), (Base + "/store/").c_str(),
                              8, nullptr);
    }
    ASSERT_NE(nullptr, KBusPelluneStore());
    Peer.Start("tcp://127.0.0.1:" + Data);
  }
  KPelluneStandin Peer;
  std::string Base;
  kjob_t J;
  krsv_t R;
};

// The flag on the job means it still has to be sent. The first call finds no feed and keeps the
// flag; the second sends the job and clears it. A null job is ignored.
TEST_F(KDocPelluneTest, JobIsSentOnlyWithAFeedConfiguredAndThenLosesItsFlag)
{
  Start();
  bmset(&J.IFlags, kjifSendToPellune);
  KJobForceToPellune(&J); // neither a document store nor an endpoint configured
  EXPECT_TRUE(bmisset(&J.IFlags, kjifSendToPellune));
  KJobForceToPellune(nullptr);

  KSched.PelluneEndPoint = "tcp://127.0.0.1:1";
  KJobForceToPellune(&J);
  EXPECT_FALSE(bmisset(&J.IFlags, kjifSendToPellune));
  auto Got = Peer.WaitForData(1, 10000);
  ASSERT_EQ(1u, Got.size());
  const Json::Value M = Parse(Got[0]);
  EXPECT_EQ("job", M["messageType"].asString());
  EXPECT_EQ("job1", M["body"]["name"].asString());
  EXPECT_TRUE(M["body"]["dates"].isObject());
}

TEST_F(KDocPelluneTest, ReservationsButNotJobReservationsAreSent)
{
  Start();
  krsv_t JobRsv;
  KUStrCpy(JobRsv.Name, "job1", sizeof(JobRsv.Name));
  JobRsv.Type = krtJob;
  // Skipping counts as success, so a caller can't tell from the result whether a message went out.
  EXPECT_EQ(SUCCESS, KRsvTransitionToPellune(&JobRsv)); // skipped, not sent
  R.Name[0] = '\0';
  EXPECT_EQ(FAILURE, KRsvTransitionToPellune(&R));
  EXPECT_EQ(FAILURE, KRsvTransitionToPellune(nullptr));
  KUStrCpy(R.Name, "rsv1", sizeof(R.Name));
  EXPECT_EQ(SUCCESS, KRsvTransitionToPellune(&R));
  auto Got = Peer.WaitForData(1, 10000);
  // The job reservation came first, so had it been sent, its name job1 would show up here instead
  // of rsv1.
  ASSERT_EQ(1u, Got.size());
  const Json::Value M = Parse(Got[0]);
  EXPECT_EQ("reservation", M["messageType"].asString());
  EXPECT_EQ("rsv1", M["body"]["name"].asString());
  EXPECT_EQ("User", M["body"]["type"].asString());
}

// Start isn't called, so there is no bus to take the message and the call has to report failure.
TEST_F(KDocPelluneTest, WithoutTheDaemonTheReservationIsNotSent)
{
  EXPECT_EQ(FAILURE, KRsvTransitionToPellune(&R));
}

// The members a reservation without credentials, owner or lists gets.
TEST_F(KDocPelluneTest, BareReservationMessage)
{
  Json::Value V;
  // A successful call replaces the whole value, so this member must be gone afterwards.
  V["stale"] = 1;
  ASSERT_EQ(SUCCESS, KRsvTransitionToPelluneJson(&R, V));
  EXPECT_FALSE(V.isMember("stale"));
  for (const char *C : {"account", "class", "group", "qos", "user"}) {
    SCOPED_TRACE(C);
    EXPECT_TRUE(V["accountingCredentials"][C].isNull());
  }
  EXPECT_TRUE(V["owner"]["name"].isNull());
  EXPECT_TRUE(V["owner"]["type"].isNull());
  // Lists without entries are empty arrays here, not null, so a reader can loop over them without
  // a check.
  for (const char *A : {"aclRules", "triggers", "virtualContainers", "flags", "nodes"}) {
    SCOPED_TRACE(A);
    EXPECT_TRUE(V[A].isArray());
    EXPECT_EQ(0u, V[A].size());
  }
  EXPECT_TRUE(V["variables"].isObject());
  EXPECT_EQ(0u, V["variables"].size());
  for (const char *N : {"maxJobs", "lastChargeDate", "createdDate", "job", "partition",
                        "standingReservation", "subType", "commandLineArguments"}) {
    SCOPED_TRACE(N);
    EXPECT_TRUE(V[N].isNull());
  }
  for (const char *Absent : {"messages", "qos", "statTRPS", "statTBPS"}) {
    // isMember is needed because indexing a Json::Value by an absent name adds a null member,
    // which would look just like the null ones above.
    SCOPED_TRACE(Absent);
    EXPECT_FALSE(V.isMember(Absent));
  }
  // A call that fails on the empty name leaves the caller's value as it was.
  Json::Value Keep;
  Keep["k"] = 1;
  R.Name[0] = '\0';
  EXPECT_EQ(FAILURE, KRsvTransitionToPelluneJson(&R, Keep));
  EXPECT_EQ(1, Keep["k"].asInt());
}

TEST_F(KDocPelluneTest, NodesOwnerStatisticsAndCharges)
{
  knode_t A, B;
  KUStrCpy(A.Name, "node01", sizeof(A.Name));
  KUStrCpy(B.Name, "node02", sizeof(B.Name));
  A.CRes.Procs = 16;
  B.CRes.Procs = 8;
  ASSERT_EQ(SUCCESS, KNLAdd(&R.NL, &A, 3));
  ASSERT_EQ(SUCCESS, KNLAdd(&R.NL, &B, 1));
  // Each statistic is the sum of two counters: 10 + 5 gives 15 blocked processor seconds, and 100
  // is added to the reserved ones.
  R.CBPS = 10;
  R.TBPS = 5;
  R.CRPS = 100;
  // This doesn't fit in 32 bits, so a sum cut down to an int on its way to the document would fail
  // the check.
  R.TRPS = (1L << 32);
  // A job limit of 0 and a negative charge time both count as unset and become null.
  R.MaxJob = 0;
  R.LastChargeTime = -5;
  struct Row {
    const char *Name;
    int Procs;
    int WantA, WantB;
  };
  // Processors of -1 per task stand for whole nodes, so the counts are the nodes' own 16 and 8 and
  // the tasks don't matter. With 2 per task, 3 tasks give 6 and 1 task gives 2.
  const Row Rows[] = {{"whole nodes: the configured processors", -1, 16, 8},
                      {"processors per task times the tasks", 2, 6, 2}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R.DRes.Procs = Rw.Procs;
    Json::Value V;
    ASSERT_EQ(SUCCESS, KRsvTransitionToPelluneJson(&R, V));
    ASSERT_EQ(2u, V["nodes"].size());
    EXPECT_EQ("node01", V["nodes"][0]["name"].asString());
    EXPECT_EQ(3, V["nodes"][0]["taskCount"].asInt());
    EXPECT_EQ(Rw.WantA, V["nodes"][0]["procCount"].asInt());
    EXPECT_EQ(Rw.WantB, V["nodes"][1]["procCount"].asInt());
    EXPECT_EQ(15, V["statistics"]["blockedProcessorSeconds"].asInt64());
    EXPECT_EQ((1LL << 32) + 100, V["statistics"]["reservedProcessorSeconds"].asInt64());
    EXPECT_TRUE(V["maxJobs"].isNull());
    EXPECT_TRUE(V["lastChargeDate"].isNull());
  }
  // An owner that is a job has a type but no name.
  R.Owner = &J;
  R.OType = kxoJob;
  Json::Value V;
  ASSERT_EQ(SUCCESS, KRsvTransitionToPelluneJson(&R, V));
  EXPECT_TRUE(V["owner"]["name"].isNull());
  EXPECT_EQ("JOB", V["owner"]["type"].asString());
  R.Owner = nullptr;
  R.OType = kxoNONE;
}

} // namespace
