/*
 * Checks how the server's command tables are filled and which requestors dispatch lets through to
 * a handler. The fixture rebuilds the global server state before each test, and tests then set
 * single slots, list administrators and dispatch commands on a socket of their own. The two
 * counting functions share HandlerCalls, so a test learns from the counter whether dispatch
 * reached a handler. Where a round expects a call, the counter goes back to 0 first. Other tests
 * cover the lookup of commands by name and the access bits worked out from the administrator
 * lists.
 */
#include "KUIHandler.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "KPeer.h"
#include "KUBitmap.h"
#include "KUIRequestTestUtil.h"
#include "KUISRequest.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using namespace kuitest;

namespace {

int HandlerCalls = 0;
int CountingHandler(ksocket_t *, kbitmap_t *, const char *)
{
  HandlerCalls++;
  return SUCCESS;
}

// Has the signature of a keyword service, so it fits the Func slot of a KUI row. The test that
// sets it compares the pointer and never calls it.
int CountingService(char *, char *, kbitmap_t *, char *, long *)
{
  HandlerCalls++;
  return SUCCESS;
}

class KUIHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The tables are global and outlive a test, so handlers and administrators left by an earlier
    // one are dropped before the body runs.
    ResetServer();
    HandlerCalls = 0;
  }
  void TearDown() override { KSysRequestReset(); }
};

} // namespace

TEST_F(KUIHandlerTest, InitializeFillsEveryCommandAndTheLiveKeywordServices)
{
  // Commands whose handler only the command library installs (KUIRegister, not linked here)
  // stay empty until it does; every other command has its handler.
  const long FromCommandLibrary[] = {kccCheckJob,         kccJobCtl,
                                     kccSubmit,           kccJobSubmitThreadSafe,
                                     kccJobCancelThreadSafe, kccShow,
                                     kccShowThreadSafe,   kccJobDiagnoseThreadSafe,
                                     kccSchedCtl,         kccNodeCtl,
                                     kccNodeCtlThreadSafe, kccCheckNode,
                                     kccShowState,

                                     kccDiagnose,         kccRsvCtl,
                                     kccRsvShow,          kccRsvDiagnoseThreadSafe,
                                     kccBal,              kccRMCtl,
                                     kccStat,             kccShowStatsThreadSafe,
                                     kccEventThreadSafe,  kccTrigDiagnoseThreadSafe,
                                     kccPeerResourcesQuery, kccCredCtl,
                                     kccVMCtl,            kccVMCtlThreadSafe,
                                     kccVCCtlThreadSafe,  kccVCCtl};
  for (long C = 1; C < kccLAST; C++) {
    SCOPED_TRACE(KClientCmd[C]);
    const bool Registered = std::find(std::begin(FromCommandLibrary),
                                      std::end(FromCommandLibrary),
                                      C) != std::end(FromCommandLibrary);
    // Checks both directions: a listed command must have an empty slot, any other a filled one. A
    // handler that moves into or out of the command library fails here until the list follows.
    EXPECT_EQ(Registered ? FALSE : TRUE, KCheckKCRequestFunction(C));
  }
  KUISetHandler(kccCheckJob, CountingHandler);
  EXPECT_TRUE(KCheckKCRequestFunction(kccCheckJob));
  // A handler given through KUISetHandler comes back on each refill, even after KUIHandlerReset.
  // ResetServer would therefore not remove it, and the test has to withdraw it for later tests.
  KUISetHandler(kccCheckJob, nullptr);
  for (KSvcEnum Live : {kcsRsvShow, kcsCheckJob, kcsCheckNode})
    EXPECT_NE(nullptr, KUI[Live].Func) << KUI[Live].SName;
  // showbf and showstart come with the command library (KUISetService), like the handlers
  // above.
  EXPECT_EQ(nullptr, KUI[kcsShowResAvail].Func);
  EXPECT_EQ(nullptr, KUI[kcsShowEstimatedStartTime].Func);
  KUISetService(kcsShowResAvail, CountingService);
  // Initialising again must keep a service that was set from outside.
  KUIInitialize();
  EXPECT_EQ(CountingService, KUI[kcsShowResAvail].Func);
  KUISetService(kcsShowResAvail, nullptr);
  // These keywords keep their row and name but have no function, so code that calls through Func
  // must test it first.
  for (KSvcEnum Retired : {kcsShowState, kcsShowQueue, kcsKJobCtl, kcsConfigure})
    EXPECT_EQ(nullptr, KUI[Retired].Func) << KUI[Retired].SName;
}

TEST_F(KUIHandlerTest, ProvidedHandlersTakeTheirSlotOnEveryFill)
{
  KUISetHandler(kccVCCtl, CountingHandler);
  EXPECT_EQ(KCRequestF[kccVCCtl], CountingHandler);
  // Drops the slots and fills them again: the handler must come from what KUISetHandler
  // remembered, not from the earlier table entry.
  KUIHandlerReset();
  KUIInitKUIFuncHandlers();
  EXPECT_EQ(KCRequestF[kccVCCtl], CountingHandler);
  KUISetHandler(kccLAST, CountingHandler); // no such command: nothing changes
  KUISetHandler(kccVCCtl, nullptr);
  KUIHandlerReset();
  KUIInitKUIFuncHandlers();
  EXPECT_NE(KCRequestF[kccVCCtl], CountingHandler);
}

TEST_F(KUIHandlerTest, BadCommandsAndEmptySlotsCallNothing)
{
  kbitmap_t Bits;
  bmset(&Bits, kcalGranted);
  ksocket_t S;
  // Makes sure this slot is empty, so the loop also covers a valid command number that has nothing
  // to call.
  KUIRegisterKCRequestFunction(kccShowState, nullptr);
  for (long C : {0L, -1L, static_cast<long>(kccLAST), 99L, static_cast<long>(kccShowState)}) {
    SCOPED_TRACE(C);
    EXPECT_FALSE(KCheckKCRequestFunction(C));
    EXPECT_EQ(FAILURE, KDispatchKCRequestFunction(C, &S, &Bits, "alice"));
  }
  // kccLAST is one past the last command, so nothing may be stored; the null result reports that.
  EXPECT_EQ(nullptr, KUIRegisterKCRequestFunction(kccLAST, CountingHandler));
  // The loop does not reset the counter, so this single check covers all five numbers.
  EXPECT_EQ(0, HandlerCalls);
}

TEST_F(KUIHandlerTest, DispatchMakesTheServiceCheckOnEveryRoad)
{
  // Fills every slot with a handler that succeeds, so a FAILURE below comes from the access check
  // and not from an empty slot.
  for (long C = 1; C < kccLAST; C++)
    KUIRegisterKCRequestFunction(C, CountingHandler);
  AddAdmin(3, "olive"); // kjobctl: own objects at level 3
  AddAdmin(2, "gina");  // kschedctl: full access at level 2

  struct Row {
    const char *Name;
    long Cmd;
    const char *Auth, *SName;
    bool Called;
  };
  // SName is the service that the refusal names, not the command: job control and thread-safe
  // cancellation are both checked as kjobctl. It is null where the handler runs, because no
  // refusal is written then.
  const Row Rows[] = {
    {"control command without access", kccJobCtl, "alice", "kjobctl", false},
    {"thread-safe cancellation without access", kccJobCancelThreadSafe, "alice", "kjobctl", false},
    {"thread-safe queue display without access", kccShowThreadSafe, "alice", "kshow", false},
    {"scheduler control at level 3", kccSchedCtl, "olive", "kschedctl", false},
    {"owner access", kccJobCtl, "olive", nullptr, true},
    {"full access", kccSchedCtl, "gina", nullptr, true},
    {"command without service: the handler decides", kccCheckJob, "alice", nullptr, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    HandlerCalls = 0;
    // The caller's bits claim full access: dispatch decides from the requestor itself.
    kbitmap_t Bits;
    bmset(&Bits, kcalGranted);
    ksocket_t S;
    // With the SSS protocol the refusal is kept in StatusCode and SMsg, which the checks below
    // read.
    S.WireProtocol = kwpS32;
    int RC = KDispatchKCRequestFunction(R.Cmd, &S, &Bits, R.Auth);
    EXPECT_EQ(R.Called ? 1 : 0, HandlerCalls);
    EXPECT_EQ(R.Called ? SUCCESS : FAILURE, RC);
    if (!R.Called) {
      EXPECT_EQ(ksfESecServerAuth, S.StatusCode);
      // Has to end the test on failure, since building a std::string from a null pointer is
      // undefined.
      ASSERT_NE(nullptr, S.SMsg);
      EXPECT_EQ("ERROR:    user '" + std::string(R.Auth) + "' is not authorized to run command '" +
                  R.SName + "'\n",
                std::string(S.SMsg));
    }
    KSUFree(&S);
  }
}

TEST_F(KUIHandlerTest, CommandNamesMapToTheirOwnCommands)
{
  int Named = 0;
  for (int C = 1; C < kccLAST; C++) {
    SCOPED_TRACE(C);
    ASSERT_NE(nullptr, KClientCmd[C]);
    // Thread-safe cancellation is the one command without a name, so it cannot be asked for by
    // name.
    if (KClientCmd[C][0] == '\0') {
      EXPECT_EQ(kccJobCancelThreadSafe, C);
      continue;
    }
    Named++;
    // A name that begins with an earlier name resolves to the earlier command.
    const std::pair<const char *, KClientCmdEnum> Earlier[] = {
      {"kshowthreadsafe", kccShow},
      {"knodectlthreadsafe", kccNodeCtl},
      {"kvcctlthreadsafe", kccVCCtl},
      {"kvmctlthreadsafe", kccVMCtl},
    };
    int Want = C;
    for (const auto &E : Earlier) {
      if (strcmp(E.first, KClientCmd[C]) == 0)
        Want = E.second;
    }
    // For "kshowthreadsafe" Want is kccShow, because the lookup meets "kshow" first and the text
    // begins with it.
    EXPECT_EQ(Want, KUIClientCmdFromName(KClientCmd[C]));
  }
  // 28 named commands and one without a name fill the numbers 1 to 29, so kccLAST is 30. The null
  // entry there ends the table.
  EXPECT_EQ(28, Named);
  EXPECT_EQ(nullptr, KClientCmd[kccLAST]);
}

TEST_F(KUIHandlerTest, AccessBitsComeFromTheLevelsAndTheServiceRow)
{
  AddAdmin(1, "root");
  AddAdmin(2, "PEER:west");
  AddAdmin(3, "ALL");
  AddAdmin(4, "carol");

  struct Row {
    const char *Name, *Auth;
    KSvcEnum Service;
    int Result;
    std::vector<int> Bits;
  };
  // Every accepted requestor has levels 3 and 5, because "ALL" is listed at level 3. Levels do not
  // include one another: root at level 1 gets neither kcalAdmin2 nor kcalAdmin4. The service adds
  // kcalGranted or kcalOwner, and kcsNONE adds neither.
  const Row Rows[] = {
    {"level 1 has full access", "root", kcsKSchedCtl, SUCCESS,
     {kcalAdmin1, kcalAdmin3, kcalAdmin5, kcalGranted}},
    {"ALL gives level 3 to everyone", "nobody", kcsKSchedCtl, SUCCESS, {kcalAdmin3, kcalAdmin5}},
    {"owner-only access at level 4", "carol", kcsKJobCtl, SUCCESS,
     {kcalAdmin3, kcalAdmin4, kcalAdmin5, kcalOwner}},
    {"case is ignored", "CAROL", kcsNONE, SUCCESS, {kcalAdmin3, kcalAdmin4, kcalAdmin5}},
    {"peer entry for the peer", "PEER:west", kcsNONE, SUCCESS, {kcalAdmin2, kcalAdmin3, kcalAdmin5}},
    {"peer entry not for a user", "west", kcsNONE, SUCCESS, {kcalAdmin3, kcalAdmin5}},
    {"user entry not for a peer", "PEER:carol", kcsNONE, SUCCESS, {kcalAdmin3, kcalAdmin5}},
    {"empty requestor", "", kcsKShow, FAILURE, {}},
    {"peer without a name", "PEER:", kcsKShow, FAILURE, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t Bits;
    bmset(&Bits, kcalTemplate); // cleared first
    EXPECT_EQ(R.Result, KUIGetAccess(R.Auth, R.Service, &Bits));
    // Looks at each bit in the range, not just the wanted ones, so a right given by mistake fails
    // as well.
    for (int B = kcalAdmin1; B < kcalLAST; B++) {
      bool Want = false;
      for (int W : R.Bits)
        Want = Want || (W == B);
      EXPECT_EQ(Want, static_cast<bool>(bmisset(&Bits, static_cast<unsigned int>(B)))) << KRoleType[B];
    }
  }
}

TEST_F(KUIHandlerTest, PeerRequestorsNeedThePeersOwnKeyOnEveryRoad)
{
  // This command has no service of its own, so a refusal below cannot come from a missing service
  // right.
  KUIRegisterKCRequestFunction(kccCheckJob, CountingHandler);
  kpsi_t *West = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("west", &West));
  for (bool Authentic : {false, true}) {
    SCOPED_TRACE(Authentic ? "checked by the peer's key" : "named only");
    HandlerCalls = 0;
    ksocket_t S;
    S.WireProtocol = kwpS32;
    KUStrDup(&S.RID, "PEER:west");
    // P ties the socket to the peer whose key checked the connection. Both rounds carry the same
    // name in RID, so this pointer alone decides between service and refusal.
    S.P = Authentic ? West : nullptr;
    kbitmap_t Bits;
    int RC = KDispatchKCRequestFunction(kccCheckJob, &S, &Bits, "PEER:west");
    EXPECT_EQ(Authentic ? SUCCESS : FAILURE, RC);
    EXPECT_EQ(Authentic ? 1 : 0, HandlerCalls);
    if (!Authentic) {
      EXPECT_EQ(ksfESecServerAuth, S.StatusCode);
      EXPECT_STREQ("ERROR:    cannot authenticate client\n", S.SMsg);
    }
    KSUFree(&S);
  }
}
