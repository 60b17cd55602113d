#include "KBus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <json/json.h>

#include "KBusDir.h"
#include "KBusTestUtil.h"
#include "KCfgParam.h"
#include "KMessages.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "rmd.h"
#include "standin/KPelluneStandin.h"

namespace {

Json::Value ParseJson(const std::string &T)
{
  Json::Value V;
  Json::CharReaderBuilder B;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  std::string E;
  // ASSERT macros work only in functions returning void, so a bad text is recorded as a failure
  // and the caller goes on with whatever was read.
  EXPECT_TRUE(R->parse(T.data(), T.data() + T.size(), &V, &E)) << T;
  return V;
}

} // namespace

TEST(FormatMessage, BuildsTheEnvelopeAndThePrimaryObject)
{
  snprintf(KSched.ServerHost, sizeof(KSched.ServerHost), "%s", "head1");
  // The format takes two arguments. The empty one leaves the blank at the end of the message, and
  // node01, the first one left over, becomes the primary object.
  const LogArg A1("job1"), A2(""), A3("node01");
  const LogArg *Args[] = {&A1, &A2, &A3};
  std::string Text;
  ASSERT_EQ(SUCCESS, __FormatMessage(42, 118, "Job %s was started. %s", "KJobStart.cpp",
                                     "KJobStart", 12, Text, Args, 3));
  ASSERT_EQ('\n', Text.back());
  const Json::Value V = ParseJson(Text);
  EXPECT_EQ("42", V["messageId"].asString());
  EXPECT_EQ("event", V["messageType"].asString());
  EXPECT_TRUE(V["ttl"].isInt()); // a number here, unlike the handshake's text
  EXPECT_EQ(3000, V["ttl"].asInt());
  EXPECT_EQ("kwm@head1", V["senderId"].asString());
  EXPECT_TRUE(std::regex_match(V["sentDate"].asString(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4})")))
      << V["sentDate"].asString();
  const Json::Value &B = V["body"];
  EXPECT_EQ(118u, B["code"].asUInt());
  EXPECT_EQ("Job job1 was started. ", B["message"].asString());
  EXPECT_EQ("KJobStart.cpp, KJobStart, line 12", B["origin"].asString());
  EXPECT_EQ("node01", B["primaryObject"]["id"].asString());
  EXPECT_EQ("string", B["primaryObject"]["type"].asString());
  EXPECT_TRUE(B["associatedObjects"].isNull());
  // Members in byte order, no blanks: the compact form subscribers compare.
  EXPECT_EQ(0u, Text.find("{\"body\":{\"associatedObjects\":null,\"code\":118,"));

  // Text still holds the first envelope. The call has to replace it, not append to it, or the
  // parse would find the old primaryObject again.
  ASSERT_EQ(SUCCESS, __FormatMessage(1, 2, "plain", "f", "g", 3, Text, Args, 0));
  const Json::Value W = ParseJson(Text);
  EXPECT_FALSE(W["body"].isMember("primaryObject"));
  EXPECT_TRUE(W["body"]["associatedObjects"].isNull());
}

// The envelope is written as text directly: it must be the text the JSON library's compact
// writer makes of the same value, associated jobs included.
TEST(FormatMessage, TextEqualsTheLibraryWriterAndListsJobsWithIds)
{
  // The quotes here, the tab in a variable and the non-ASCII letter in the file name make the
  // comparison cover escaping too, not just the layout.
  snprintf(KSched.ServerHost, sizeof(KSched.ServerHost), "%s", "head \"1\"");
  kjob_t WithIds, Plain;
  KUStrCpy(WithIds.Name, "job.7", sizeof(WithIds.Name));
  KUStrCpy(Plain.Name, "job.8", sizeof(Plain.Name));
  ASSERT_EQ(SUCCESS, KUHTCreate(&WithIds.Variables, 4));
  char P[] = "p-1", Q[] = "q\t2", O[] = "other";
  // Only variables whose name ends in "Id" or "ID" are listed with the job, so "note" must be
  // missing from the entry.
  KUHTAdd(&WithIds.Variables, "projectId", P, nullptr, nullptr);
  KUHTAdd(&WithIds.Variables, "QUEUEID", Q, nullptr, nullptr); // "ID" ends it too
  KUHTAdd(&WithIds.Variables, "note", O, nullptr, nullptr);
  const LogArg A1(static_cast<const kjob_t *>(&Plain)), A2(static_cast<const kjob_t *>(&WithIds));
  const LogArg *Args[] = {&A1, &A2};
  std::string Text;
  ASSERT_EQ(SUCCESS, __FormatMessage(7, 501, "Jobs started.", "f\xc3\xa9.cpp", "g", 9,
                                     Text, Args, 2));
  const Json::Value V = ParseJson(Text);
  Json::StreamWriterBuilder B;
  // An empty indentation selects the compact form. The library adds no newline at the end, so the
  // one that closes each envelope is appended before comparing. Json::Value keeps members sorted,
  // so the order has to match as well.
  B["indentation"] = "";
  EXPECT_EQ(Json::writeString(B, V) + "\n", Text);
  const Json::Value &Assoc = V["body"]["associatedObjects"];
  ASSERT_TRUE(Assoc.isArray());
  ASSERT_EQ(1u, Assoc.size()); // the job without ids or hosts has no entry
  EXPECT_EQ("job.7", Assoc[0]["id"].asString());
  EXPECT_EQ("p-1", Assoc[0]["variables"]["projectId"].asString());
  EXPECT_EQ("q\t2", Assoc[0]["variables"]["QUEUEID"].asString());
  EXPECT_FALSE(Assoc[0]["variables"].isMember("note"));
  // This format takes no argument, so the first one, job.8, is the primary object, even though it
  // has no entry among the associated jobs.
  EXPECT_EQ("job.8", V["body"]["primaryObject"]["id"].asString());
  KUHTFree(&WithIds.Variables, FALSE, nullptr);
}

// Gives each test a registered but not yet started bus and a temporary directory for the store.
// TearDown runs before the members are destroyed, so the bus is reset while Peer still exists.
class KBusPelluneTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KBusReset();
    KBusRegister();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char Templ[] = "/tmp/bus-pellune-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Templ));
    Base = Templ;
    SavedSpecified = KSched.ParamSpecified[kcoPelluneEndpoint];
    KSched.ParamSpecified[kcoPelluneEndpoint] = 1;
  }
  void TearDown() override
  {
    // The bus is reset before the directory that holds its store is deleted.
    KBusReset();
    KBusDirSet(nullptr);
    KSched.ParamSpecified[kcoPelluneEndpoint] = SavedSpecified;
    system(("rm -rf " + Base).c_str());
  }
  // Starts the bus with its store and the stand-in daemon behind it. A port found free can be
  // taken before the bus binds it (another test's connection on a busy machine): the bus is
  // then started again on other ports.
  void Start(const char *Key)
  {
    // Declared outside the loop because the peer needs the data port of the attempt that
    // succeeded.
    std::string Data;
    const std::string Store = Base + "/store/";
    // A store that exists is the sign of a successful start and ends the loop. The first attempt
    // uses the bus as SetUp left it; each later one resets and registers it again.
    for (int Try = 0; Try < 5 && KBusPelluneStore() == nullptr; Try++) {
      if (Try > 0) {
        KBusReset();
        KBusRegister();
      }
      MainPort = KBusFreePort();
      Data = KBusFreePort();
      const std::string Ctrl = KBusFreePort();
      KInitializeMessageQueue("127.0.0.1", MainPort.c_str(), nullptr, "127.0.0.1", Data.c_str(),
                              Ctrl.c_str(), Peer.Endpoint().c_str(), Store.c_str(), 8, Key);
    }
    ASSERT_NE(nullptr, KBusPelluneStore());
    ASSERT_TRUE(zmqPelluneBound);
    // The peer lives in this process and __DecryptMessage takes no key argument, so it opens
    // messages with the key the bus was started with.
    if (Key != nullptr)
      Peer.Decode = [](std::string &T) { __DecryptMessage(T); };
    Peer.Start("tcp://127.0.0.1:" + Data);
  }
  KPelluneStandin Peer;
  std::string Base, MainPort;
  unsigned char SavedSpecified = 0;
};

TEST_F(KBusPelluneTest, HandledEventsAndObjectsReachTheDaemonOthersDoNot)
{
  Start(nullptr);
  const uint32_t Handled = KLogGetMessageCode(KWM_SCHED_CYCLE_START);
  const uint32_t NotHandled = KLogGetMessageCode(KWM_RSV_CREATE);
  EXPECT_TRUE(__IsPelluneHandledEvent(Handled));
  EXPECT_FALSE(__IsPelluneHandledEvent(NotHandled));
  // The event the daemon does not handle goes first: if it were passed on, it would be Got[0] and
  // the check for "cycle c1" would fail. It still succeeds, as the main queue takes it.
  EXPECT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", NotHandled, "rsv %s", "f", "g", 1, "r1"));
  EXPECT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", Handled, "cycle %s", "f", "g", 1, "c1"));
  Json::Value Node(Json::objectValue);
  Node["name"] = "node01";
  EXPECT_EQ(SUCCESS, KBusDirSendToPellune("node", Node, kxoNode));
  // The body of an object message must be a JSON object, so an array is refused. That leaves two
  // messages for the peer, the handled event and the node.
  EXPECT_EQ(FAILURE, KBusDirSendToPellune("node", Json::Value(Json::arrayValue), kxoNode));
  auto Got = Peer.WaitForData(2, 10000);
  ASSERT_EQ(2u, Got.size());
  const Json::Value E = ParseJson(Got[0]), O = ParseJson(Got[1]);
  EXPECT_EQ("cycle c1", E["body"]["message"].asString());
  EXPECT_EQ("node", O["messageType"].asString());
  EXPECT_EQ("node01", O["body"]["name"].asString());
  // Stored ids come from the persistent counter and grow.
  EXPECT_LT(std::stoull(E["messageId"].asString()), std::stoull(O["messageId"].asString()));
}

TEST_F(KBusPelluneTest, EncryptedMessagesReachThePeerSealed)
{
  Start("AAECAwQFBgcICQoLDA0ODw==");
  Json::Value Node(Json::objectValue);
  Node["name"] = "node02";
  ASSERT_EQ(SUCCESS, KBusDirSendToPellune("node", Node, kxoNode));
  auto Got = Peer.WaitForData(1, 10000);
  ASSERT_EQ(1u, Got.size());
  // Sealed text is not JSON, so the parse succeeds only once the peer's Decode step has opened it.
  EXPECT_EQ("node02", ParseJson(Got[0])["body"]["name"].asString()); // decrypted by the peer
}

TEST_F(KBusPelluneTest, WithoutTheDaemonObjectsFailAndEventsStayOnTheBus)
{
  const std::string Port = KBusFreePort();
  // No data or control port is given, so the main queue opens but no store is made, even with an
  // endpoint and a store path.
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), nullptr, "127.0.0.1", nullptr, nullptr,
                          Peer.Endpoint().c_str(), (Base + "/s").c_str(), 8, nullptr);
  EXPECT_EQ(nullptr, KBusPelluneStore());
  // An empty object is a valid body, so this failure comes from the absent store and not from the
  // type check.
  EXPECT_EQ(FAILURE, KBusDirSendToPellune("node", Json::Value(Json::objectValue), kxoNode));
  // The code is one the daemon handles, which shows that even such an event counts as sent when
  // only the main queue is there.
  EXPECT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", KLogGetMessageCode(KWM_SCHED_CYCLE_START),
                                      "x", "f", "g", 1));
}
