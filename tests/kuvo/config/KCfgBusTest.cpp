// Configuration lines through to the message bus: the ports the queues bind are the ones the
// configuration names.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KBus.h"
#include "KBusDir.h"
#include "KCfgLine.h"
#include "KCfgShow.h"
#include "KMB.h"
#include "KPar.h"
#include "KQOS.h"
#include "kuvo-global.h"
#include "kuvo/bus/KBusTestUtil.h"

namespace {

class KCfgBusTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KCfgLineReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KSched.Iteration = -1;
    KSched.SharedPtIndex = -1;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    KBusReset();
    KBusRegister();
  }
  void TearDown() override
  {
    KBusReset();
    KBusDirSet(nullptr);
    KParReset();
    KCfgLineReset();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
  }
  // Starts the bus from the scheduler record, as the server does after reading its file.
  static void StartFromRecord()
  {
    KInitializeMessageQueue(KSched.MessageQueueAddress.c_str(), KSched.MessageQueuePort.c_str(),
                            KSched.MessageDiagPort.c_str(), nullptr, nullptr, nullptr, nullptr,
                            nullptr, 0, nullptr);
  }
};

using Send = std::function<int()>;

// Sends until the subscriber sees a message (the subscription takes a moment to arrive).
bool Reaches(KBusSub &Sub, const Send &S, std::string &Topic)
{
  std::string Body;
  for (int I = 0; I < 200; I++) {
    S();
    if (Sub.Next(Topic, Body, 25))
      return true;
  }
  return false;
}

} // namespace

TEST_F(KCfgBusTest, EachQueuePublishesOnThePortItsLineNames)
{
  const std::string Main = KBusFreePort(), Diag = KBusFreePort();
  std::string Text = "MESSAGEQUEUEADDRESS 127.0.0.1\nMESSAGEQUEUEPORT " + Main +
                     "\nMESSAGEDIAGPORT " + Diag + "\n";
  ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text.data()));
  StartFromRecord();

  struct Row {
    const char *Queue;
    std::string Port;
    std::function<bool()> Up;
    Send S;
    const char *Topic;
  };
  const Row Rows[] = {
      {"main", Main, KBusHasMainQueue,
       [] { return KBusDirSendEvent("system.kuvo", 1, "probe", "f", "g", 1); }, "system.kuvo"},
      {"diagnostic", Diag, KBusHasDiagQueue,
       [] { return KBusDirSendTelemetry("telemetry.stats", 2, "probe", "f", "g", 1); },
       "telemetry.stats"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Queue);
    ASSERT_TRUE(R.Up());
    KBusSub Sub(R.Port);
    std::string Topic;
    ASSERT_TRUE(Reaches(Sub, R.S, Topic));
    EXPECT_EQ(R.Topic, Topic);
  }
  KCloseMessageQueue();
}
