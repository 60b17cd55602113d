// The krmctl handler against a recording driver under the test type: targets, sub-commands,
// refusals and the texts of each.
#include "KUIRMCtl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KAMResponse.h"
#include "KClass.h"
#include "KCred.h"
#include "KMB.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the fake driver shares with the tests: each stub appends one text per call to Calls, in
// call order, and returns Answer, so a test picks the driver's verdict before sending a request.
struct RMCtlRec {
  std::vector<std::string> Calls;
  int Answer = SUCCESS;
};
// Global because the driver entry points are plain functions with no context argument. SetUp
// replaces it for each test, but within one test Calls keeps growing until it is cleared.
RMCtlRec Rec;

// Records manager and class, as in "qcreate:alpha:fast". Msg is written only on failure, and the
// caller's buffer must have room for KMAX_LINE characters.
int RMCtlQCreate(kclass_t *C, krm_t *R, const char *, char *Msg, KStatusCodeEnum *)
{
  Rec.Calls.push_back(std::string("qcreate:") + R->Name + ":" + C->Name);
  if (Rec.Answer != SUCCESS)
    KUStrCpy(Msg, "refused", KMAX_LINE);
  return Rec.Answer;
}

// Records "qmodify:manager:class:sub=value". A null Sub or Value becomes "-", because appending a
// null pointer to a std::string is undefined.
int RMCtlQModify(kclass_t *C, krm_t *R, KClassAttrEnum, const char *Sub, const char *Value,
                 char *Msg, KStatusCodeEnum *)
{
  Rec.Calls.push_back(std::string("qmodify:") + R->Name + ":" + C->Name + ":" +
                      ((Sub != nullptr) ? Sub : "-") + "=" + ((Value != nullptr) ? Value : "-"));
  if (Rec.Answer != SUCCESS)
    KUStrCpy(Msg, "no such queue", KMAX_LINE);
  return Rec.Answer;
}

// Has no message buffer, so the ping texts that the tests expect must come from the handler and
// not from here.
int RMCtlPing(krm_t *R, KStatusCodeEnum *)
{
  Rec.Calls.push_back(std::string("ping:") + R->Name);
  return Rec.Answer;
}

class KUIRMCtlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KClassTableReset();
    KRMFuncReset();
    kuitest::AddAdmin(1, "root");
    KSched.Time = 1700000000;
    // Put writes KRM slots directly and does not consult this limit.
    KSched.M[kxoRM] = KMAX_RM;
    Rec = RMCtlRec{};
    // The stubs go under krmtOther, the type Put gives each manager, so driver calls for alpha and
    // beta land in this file. Only these three entries are set; start and kill are expected to
    // answer "not supported".
    krmfunc_t &D = KRMFunc[krmtOther];
    D.QueueCreate = RMCtlQCreate;
    D.QueueModify = RMCtlQModify;
    D.Ping = RMCtlPing;
    // Slot order matters: requests that name no target and act on a single manager are expected to
    // report alpha, the manager in slot 0.
    A = Put(0, "alpha");
    B = Put(1, "beta");
    T = Put(2, "tmpl");
    // The template is there to be skipped: no expected listing contains tmpl, and a clear of ALL
    // must leave its messages alone.
    bmset(&T->Flags, krmfTemplate);
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    // Message buffers are released while the table still holds their pointers, hence before
    // KRMTableReset.
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KMBFree(&KAM.MB, TRUE);
    // KAM is global, so what DefineAM and the balance test wrote is undone here; otherwise later
    // tests that count on having no accounting manager would find "bank".
    KAM.Type = kamtNONE;
    KAM.Name[0] = '\0';
    KAM.AccountBalanceCache.clear();
    KRMFuncReset();
    KRMTableReset();
    KClassTableReset();
    KCredTableReset();
    KSchedReset();
  }
  static krm_t *Put(int I, const char *Name)
  {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = krmtOther;
    R->State = krmsActive;
    R->FailIteration = -1;
    return R;
  }
  // Called only by tests that want an accounting manager; others rely on its absence, such as the
  // "No Accounting Manager defined" row.
  static void DefineAM()
  {
    KAM.Type = kamtNative;
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.State = krmsActive;
  }
  // Runs one request through the handler and returns its code, leaving the text in Reply. Both
  // trees of the previous request are destroyed first, so a test may call this repeatedly without
  // seeing an old answer. Reply is "" both when there is no reply element and when it has no
  // value.
  int Send(const std::string &Body, const char *Auth = "root")
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. A body that does not
    // parse is therefore reported, yet the handler still runs.
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str())) << Body;
    const int RC = KUIRMCtl(&S, nullptr, Auth);
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  // Attrs is pasted straight after the action's closing quote and so must begin with a space: "
  // op=\"stats\"" works, "op=..." would be malformed. Inner is inserted unescaped.
  static std::string Req(const char *Action, const std::string &Inner = "",
                         const std::string &Attrs = "")
  {
    return std::string("<Request action=\"") + Action + "\"" + Attrs + "><Object>rm</Object>" +
           Inner + "</Request>";
  }
  ksocket_t S;
  std::string Reply;
  krm_t *A = nullptr, *B = nullptr, *T = nullptr;
};

TEST_F(KUIRMCtlTest, ListByTarget)
{
  DefineAM();
  struct Row {
    const char *Name;
    std::string Inner, Attrs;
    const char *Want;
  };
  // Both "name" and "rm" are accepted as the Where name. For list, no target means the same as
  // ALL, unlike clear, where no target means alpha alone.
  const Row Rows[] = {
      {"no target lists every real manager and the accounting manager", "", "",
       "RM[alpha]  type: 'OTHER'  state: 'Active'\n"
       "RM[beta]  type: 'OTHER'  state: 'Active'\n"
       "AM[bank]  type: 'Native'  state: 'Active'\n"},
      {"one manager", "<Where name=\"name\">beta</Where>", "",
       "RM[beta]  type: 'OTHER'  state: 'Active'\n"},
      {"ALL", "<Where name=\"rm\">ALL</Where>", "",
       "RM[alpha]  type: 'OTHER'  state: 'Active'\n"
       "RM[beta]  type: 'OTHER'  state: 'Active'\n"
       "AM[bank]  type: 'Native'  state: 'Active'\n"},
      {"accounting manager alone", "<Where name=\"name\">am</Where>", "",
       "AM[bank]  type: 'Native'  state: 'Active'\n"},
      {"XML form", "", " flags=\"XML\"", "<rm>alpha</rm><rm>beta</rm><am>bank</am>"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(SUCCESS, Send(Req("list", R.Inner, R.Attrs)));
    EXPECT_EQ(R.Want, Reply);
  }
}

TEST_F(KUIRMCtlTest, ListOfAPartitionTarget)
{
  // Nothing is listed for a partition: a note in text, nothing at all in XML.
  kpar_t *P = nullptr;
  // The partition really exists, so the outcome below is that of a resolved target and not of an
  // unknown one.
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P));
  EXPECT_EQ(SUCCESS, Send(Req("list", "<Where name=\"name\">par:p1</Where>")));
  EXPECT_EQ("NOTE:     RM or AM 'par:p1' not found\n", Reply);
  EXPECT_EQ(SUCCESS,
            Send(Req("list", "<Where name=\"name\">par:p1</Where>", " flags=\"XML\"")));
  EXPECT_EQ("", Reply);
}

TEST_F(KUIRMCtlTest, RefusalsAndUnknownTargets)
{
  struct Row {
    const char *Name;
    std::string Body;
    const char *Auth;
    const char *Want;
  };
  // Every row must return FAILURE along with its text. "PAR:" in capitals still reaches the
  // partition branch, and alice is refused even a plain list.
  const Row Rows[] = {
      {"no action", "<Request><Object>rm</Object></Request>", "root",
       "ERROR:    cannot located command\n"},
      {"unknown action", Req("explode"), "root", "ERROR:    unexpected subcommand 'explode'\n"},
      {"unknown manager", Req("list", "<Where name=\"name\">gamma</Where>"), "root",
       "ERROR:    cannot locate rm\n"},
      {"unknown identity manager", Req("list", "<Where name=\"name\">id:nosuch</Where>"), "root",
       "ERROR:    cannot locate id\n"},
      {"empty partition", Req("list", "<Where name=\"name\">PAR:</Where>"), "root",
       "ERROR:    cannot locate partition\n"},
      {"plain user", Req("list"), "alice",
       "NOTE:  user alice is not authorized to perform operation on rm alpha\n"},
      {"destroy", Req("destroy"), "root", "WARNING:  cannot destroy static RM\n"},
      {"start", Req("start"), "root", "NOTE:  operation on RM alpha not supported\n"},
      {"kill of beta", Req("kill", "<Where name=\"name\">beta</Where>"), "root",
       "NOTE:  operation on RM beta not supported\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Send(R.Body, R.Auth));
    EXPECT_EQ(R.Want, Reply);
  }
  // A name beginning with "am" is the accounting manager, never a resource manager.
  Put(3, "amber");
  // DefineAM was not called, so the target finds nothing although a manager named amber exists.
  // This is a SUCCESS with a note, whereas the unknown name gamma fails.
  EXPECT_EQ(SUCCESS, Send(Req("list", "<Where name=\"name\">amber</Where>")));
  EXPECT_EQ("NOTE:     RM or AM 'amber' not found\n", Reply);
}

TEST_F(KUIRMCtlTest, ClearMessagesOrStatistics)
{
  DefineAM();
  KMBAdd(&A->MB, "alpha trouble", nullptr, kmbtNONE, 0, 0, nullptr);
  KMBAdd(&B->MB, "beta trouble", nullptr, kmbtNONE, 0, 0, nullptr);
  KMBAdd(&T->MB, "template trouble", nullptr, kmbtNONE, 0, 0, nullptr);
  // A non-zero value, so that the reset to 0 can be observed.
  A->P[0].FailIndex = 2;

  // With "stats" the messages must survive: alpha's MB is still set afterwards while its failure
  // index is cleared.
  EXPECT_EQ(SUCCESS, Send(Req("clear", "", " op=\"stats\"")));
  EXPECT_EQ("statistics cleared for RM 'alpha'\n", Reply);
  EXPECT_NE(nullptr, A->MB);
  EXPECT_EQ(0, A->P[0].FailIndex);

  // The op value is matched in capitals too, and ALL takes in the accounting manager.
  EXPECT_EQ(SUCCESS, Send(Req("clear", "<Where name=\"rm\">ALL</Where>", " op=\"MESSAGES\"")));
  EXPECT_EQ("statistics/messages cleared for RM 'alpha'\n"
            "statistics/messages cleared for RM 'beta'\n"
            "statistics/messages cleared for AM 'bank'\n",
            Reply);
  EXPECT_EQ(nullptr, A->MB);
  EXPECT_EQ(nullptr, B->MB);
  EXPECT_NE(nullptr, T->MB); // templates are not part of ALL

  // Without an op the request fails, and the error quotes the empty value.
  EXPECT_EQ(FAILURE, Send(Req("clear")));
  EXPECT_EQ("ERROR: '' is neither 'messages' or 'stats'.", Reply);
}

TEST_F(KUIRMCtlTest, CreateAndModifyQueuesThroughTheDriver)
{
  EXPECT_EQ(SUCCESS, Send(Req("create", "<Set name=\"queue\" value=\"fast\"></Set>")));
  EXPECT_EQ("queue 'fast' created on RM 'alpha'\n", Reply);
  // ASSERT, because reading Calls[0] from an empty vector would be undefined.
  ASSERT_EQ(1u, Rec.Calls.size());
  EXPECT_EQ("qcreate:alpha:fast", Rec.Calls[0]);
  // No test code added the class "fast", so finding it shows that create made it. The modify
  // requests below depend on it.
  kclass_t *C = nullptr;
  EXPECT_EQ(SUCCESS, KClassFind("fast", &C));

  Rec.Answer = FAILURE;
  // A driver refusal during create shows only in the text, and the code stays SUCCESS; the same
  // refusal during modify returns FAILURE.
  EXPECT_EQ(SUCCESS, Send(Req("create", "<Set name=\"queue\" value=\"slow\"></Set>")));
  EXPECT_EQ("ERROR:    rm queue create command failed - 'refused'\n", Reply);
  Rec.Answer = SUCCESS;

  EXPECT_EQ(SUCCESS, Send(Req("create")));
  EXPECT_EQ("WARNING:  rm queue create command failed - insufficient arguments\n", Reply);

  // The calls for "fast" and the refused "slow" are still recorded, and would spoil the count of
  // one below.
  Rec.Calls.clear();
  EXPECT_EQ(SUCCESS, Send(Req("modify",
                              "<Where name=\"queue\">fast</Where>"
                              "<Set name=\"queue.max_running\">4</Set>")));
  EXPECT_EQ("RM 'alpha' successfully modified\n", Reply);
  ASSERT_EQ(1u, Rec.Calls.size());
  // Only the part after "queue." reaches the driver as the sub-attribute.
  EXPECT_EQ("qmodify:alpha:fast:max_running=4", Rec.Calls[0]);

  Rec.Answer = FAILURE;
  EXPECT_EQ(FAILURE, Send(Req("modify",
                              "<Where name=\"queue\">fast</Where><Set name=\"x\">1</Set>")));
  EXPECT_EQ("ERROR:    rm queue modify command failed on RM alpha - 'no such queue'\n", Reply);

  // A queue that is not a class fails without a text.
  EXPECT_EQ(FAILURE, Send(Req("modify", "<Where name=\"queue\">nosuch</Where>")));
  EXPECT_EQ("", Reply);
}

TEST_F(KUIRMCtlTest, ModifyEnablesAndDisablesTheManager)
{
  // Starts at 3 so that enabling can be seen to reset it to 0.
  B->RestoreFailureCount = 3;
  const std::string Beta = "<Where name=\"name\">beta</Where>";
  EXPECT_EQ(SUCCESS, Send(Req("modify", Beta + "<Set name=\"state\">disabled</Set>")));
  EXPECT_EQ("RM 'beta' successfully modified\n", Reply);
  EXPECT_EQ(krmsDisabled, B->State);
  EXPECT_EQ(SUCCESS, Send(Req("modify", Beta + "<Set name=\"STATE\">enabled</Set>")));
  // Enabling leads to Configured, not straight back to Active.
  EXPECT_EQ(krmsConfigured, B->State);
  EXPECT_EQ(0, B->RestoreFailureCount);
  // An unknown attribute fails without any text.
  EXPECT_EQ(FAILURE, Send(Req("modify", Beta + "<Set name=\"color\">red</Set>")));
  EXPECT_EQ("", Reply);
}

// The service table grants krmctl to every administrator level; below levels 1 and 2 that
// grant covers the displays only.
TEST_F(KUIRMCtlTest, LowerAdministratorLevelsOnlyDisplay)
{
  kuitest::AddAdmin(2, "keeper");
  kuitest::AddAdmin(4, "viewer");
  const std::string Beta = "<Where name=\"name\">beta</Where>";
  const std::string Refused = "NOTE:  user viewer is not authorized to perform operation on rm beta\n";
  struct Row {
    const char *Name, *Auth;
    std::string Body;
    int RC;
  };
  // The clear row carries no op, yet expects the authorization note, so the permission check must
  // come before the op check.
  const Row Rows[] = {
      {"level 4 lists", "viewer", Req("list", Beta), SUCCESS},
      {"level 4 may not disable", "viewer", Req("modify", Beta + "<Set name=\"state\">disabled</Set>"), FAILURE},
      {"level 4 may not clear", "viewer", Req("clear", Beta), FAILURE},
      {"level 4 may not reconfigure", "viewer", Req("reconfig", Beta), FAILURE},
      {"level 2 disables", "keeper", Req("modify", Beta + "<Set name=\"state\">disabled</Set>"), SUCCESS},
  };

  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row starts from Active, so a change made by one row cannot be mistaken for the result
    // of the next.
    B->State = krmsActive;
    EXPECT_EQ(R.RC, Send(R.Body, R.Auth)) << Reply;
    if (R.RC == FAILURE) {
      EXPECT_EQ(Refused, Reply);
      EXPECT_EQ(krmsActive, B->State);
    }
  }
  // Sees only the last row's effect, because the loop resets the state each time. The keeper row
  // must therefore stay last.
  EXPECT_EQ(krmsDisabled, B->State);
}

TEST_F(KUIRMCtlTest, PingQueryReconfigAndReduce)
{
  struct Row {
    const char *Name;
    std::string Body;
    int Answer;
    const char *Want;
  };
  // All of these return SUCCESS, even an unanswered ping, so the text alone tells the outcomes
  // apart.
  const Row Rows[] = {
      {"ping answered", Req("ping", "<Where name=\"name\">beta</Where>"), SUCCESS,
       "success - response received from RM 'beta'"},
      {"ping unanswered still succeeds", Req("ping"), FAILURE,
       "failure - cannot ping RM 'alpha'"},
      {"query without the accounting target", Req("query"), SUCCESS, "query not enabled"},
      {"query without an accounting manager",
       Req("query", "<Where name=\"name\">am</Where><Option name=\"QueryType\">AccountBalanceCache</Option>"),
       SUCCESS, "No Accounting Manager defined"},
      {"reconfig of nothing reloadable", Req("reconfig", "<Where name=\"name\">beta</Where>"),
       SUCCESS, "Unable to reload RM beta"},
      {"reduce without a per-user maximum", Req("reduce"), SUCCESS,
       "MAXCJPERUSER not configured, nothing done.\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Rec.Answer = R.Answer;
    EXPECT_EQ(SUCCESS, Send(R.Body));
    EXPECT_EQ(R.Want, Reply);
  }
}

TEST_F(KUIRMCtlTest, AccountBalanceCacheInNameOrder)
{
  DefineAM();
  // Inserted in reverse, so the expected order alpha, zeta cannot come from insertion order.
  // Amounts are shown with two decimals: 1234.567 becomes 1234.57 and 1.5 becomes 1.50.
  KAM.AccountBalanceCache["zeta"] = 1.5;
  KAM.AccountBalanceCache["alpha"] = 1234.567;
  EXPECT_EQ(SUCCESS, Send(Req("query",
                              "<Where name=\"name\">am:bank</Where>"
                              "<Option name=\"QueryType\">AccountBalanceCache</Option>")));
  EXPECT_EQ("Account Balance Cache:\n\n"
            "Account              Balance         \n"
            "-------------------- ----------------\n"
            "alpha                         1234.57\n"
            "zeta                             1.50\n",
            Reply);
  // The name after "am:" has to match the configured "bank"; another name is an error.
  EXPECT_EQ(FAILURE, Send(Req("query", "<Where name=\"name\">am:other</Where>")));
  EXPECT_EQ("ERROR:    cannot locate am\n", Reply);
}

} // namespace
