// The credential-control handler: sub-commands by requestor (level-1 and level-3
// administrators, a plain user), the credential queries, the access display and the
// policies element.
#include "KUICred.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// A null element and a missing attribute both give an empty string, so callers can chain lookups
// without testing first. The price is that an absent attribute and an empty one look the same;
// where that matters, a test counts the attributes instead.
std::string KUICCAttr(const kxml_t *E, const char *A)
{
  char V[KMAX_BUFFER] = "";
  if (E == nullptr || KXMLGetAttr(E, A, nullptr, V, sizeof(V)) == FAILURE)
    return "";
  return V;
}

// The children of E as "name:ID" words, in order.
std::vector<std::string> KUICCChildren(const kxml_t *E)
{
  // A null E gives an empty list, so the row checks may pass on a reply that has no data element.
  // A user element with ID bob becomes \"user:bob\", and one without an ID becomes \"user:\".
  std::vector<std::string> V;
  for (int I = 0; E != nullptr && I < E->CCount; I++)
    if (E->C[I] != nullptr)
      V.push_back(std::string(E->C[I]->Name) + ":" + KUICCAttr(E->C[I], "ID"));
  return V;
}

// A ","-separated list as a set (the display's order follows its search tree).
std::set<std::string> KUICCSet(const std::string &L)
{
  // Empty words are dropped, so \"\" gives an empty set and \"proj,,nosuch\" gives two names.
  // Duplicates collapse as well, which means a name listed twice goes unnoticed by the tests that
  // compare sets.
  std::set<std::string> S;
  std::stringstream In(L);
  std::string W;
  while (std::getline(In, W, ','))
    if (!W.empty())
      S.insert(W);
  return S;
}

// Removes user Name from the user table and frees its record (a record out of the table is
// no longer the table reset's to free).
void KUICCDropUser(const char *Name)
{
  kgcred_t *U = nullptr;
  if (KUserFind(Name, &U) != SUCCESS || U == nullptr)
    return;
  // The record leaves the table before it is torn down, so the table never refers to freed memory.
  // U was fetched beforehand because the name no longer leads to it afterwards.
  KUHTRemove(static_cast<khash_t *>(KSched.T[kxoUser]), Name, nullptr);
  KCredDestroy(&U);
  // KUFree releases raw memory and runs no destructor, so the destructor is called by hand first;
  // otherwise whatever the C++ members hold would leak.
  U->~kgcred_t();
  KUFree(&U);
}

} // namespace

// Gives each test a fresh server with administrators of levels 1, 2 and 3 (root, keeper, helper),
// two plain users, a group and an account. Tests send requests as XML text through Send and then
// look at Reply, at the data element in S.SDE or directly at the credential records, whose
// pointers the fixture keeps.
class KUICredCtlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KCredRegisterTables();
    // These entries decide what a requestor may do. The user records added below are separate from
    // them: root has both, while alice and bob have a record and no level.
    kuitest::AddAdmin(1, "root");
    kuitest::AddAdmin(2, "keeper");
    kuitest::AddAdmin(3, "helper");
    KSched.Time = 1700000000;
    // The records are names only: a machine that has users alice or bob must not lend them
    // its groups. Tests of the operating system's groups set another policy themselves.
    KSched.OSCredLookup = kapNever;
    KUserAdd("root", &Root);
    KUserAdd("alice", &Alice);
    KUserAdd("bob", &Bob);
    KGroupAdd("staff", &Staff);
    KAcctAdd("proj", &Proj);
  }
  void TearDown() override
  {
    // The last request and reply are still held by the socket at this point, because Send frees a
    // pair just when the next one begins.
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KCredTableReset();
    KSchedReset();
  }
  // Runs one request as user Auth and returns the handler's code. The reply's elements stay in
  // S.SDE until the next Send or TearDown, so pointers into them must not be kept across a second
  // call.
  int Send(const std::string &Request, const char *Auth)
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    // The socket is shared by the calls of a test, so flags left by an earlier request are cleared
    // before it is used again.
    bmclear(&S.Flags);
    S.WireProtocol = kwpS32;
    // A request literal that does not parse is reported here with its text, which tells a typing
    // error in a test from a refusal by the handler.
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Request.c_str())) << Request;
    const int RC = KUICredCtl(&S, nullptr, Auth);
    // A copy, with null text turned into an empty string, so rows can expect \"\" for replies that
    // carry elements or nothing at all.
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  // Static, so that lambdas without a captured this, such as Created and NotCreated, can call it.
  static bool Exists(const char *Name)
  {
    kgcred_t *U = nullptr;
    return KUserFind(Name, &U) == SUCCESS && U != nullptr;
  }
  ksocket_t S;
  std::string Reply;
  kgcred_t *Root = nullptr, *Alice = nullptr, *Bob = nullptr, *Staff = nullptr, *Proj = nullptr;
};

TEST_F(KUICredCtlTest, SubCommandsByRequestor)
{
  // Check receives the reply's data element, which may be null, but many checks ignore it and look
  // at the records, since a refusal message alone does not prove that nothing was changed.
  struct Row {
    const char *Name;
    const char *Auth;
    const char *Request;
    int RC;
    const char *Reply;
    std::function<bool(kxml_t *)> Check; // the change or elements; null: none checked
  };
  auto NotCreated = [](kxml_t *) { return !Exists("carol"); };
  auto Created = [](kxml_t *) { return Exists("carol"); };
  // Captures this and reads Bob when the check runs, not when the table is built, so it sees the
  // state after the row's request.
  auto BobDeleted = [this](kxml_t *) { return Bob->IsDeleted; };
  auto BobKept = [this](kxml_t *) { return !Bob->IsDeleted; };
  // The loop restores bob's deletion mark and removes carol between rows; other changes carry over
  // to the rows that follow. That makes the order matter: the row checking that helper could not
  // hold bob stands before the row in which root places a hold on him. Creation and destruction
  // appear once per kind of requestor, so each permitted case has a refused counterpart.
  const std::vector<Row> Rows = {
      {"no object", "root", R"(<Request action="list"></Request>)", FAILURE,
       "ERROR:    corrupt command received\n", nullptr},
      {"unknown type word", "root", R"(<Request action="list"><Object>user,bogus</Object></Request>)",
       FAILURE, "ERROR:    corrupt command received\n", nullptr},
      {"unknown action", "root", R"(<Request action="frob"><Object>user</Object></Request>)",
       FAILURE, "ERROR:    corrupt command received\n", nullptr},
      {"level 1 creates a user", "root",
       R"(<Request action="create"><Object>user</Object><Where name="Id">carol</Where></Request>)",
       SUCCESS, "successfully created user carol\n", Created},
      {"level 2 creates a user", "keeper",
       R"(<Request action="CREATE"><Object>user</Object><Where name="Id">carol</Where></Request>)",
       SUCCESS, "successfully created user carol\n", Created},
      // The service table grants kcredctl to levels 3 and 4 for its displays only.
      {"level 3 may not create", "helper",
       R"(<Request action="CREATE"><Object>user</Object><Where name="Id">carol</Where></Request>)",
       FAILURE, "ERROR:    user 'helper' is not authorized to run command\n", NotCreated},
      {"level 3 may not destroy", "helper",
       R"(<Request action="destroy"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       FAILURE, "ERROR:    user 'helper' is not authorized to run command\n", BobKept},
      {"level 3 may not hold another", "helper",
       R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="hold">user</Set></Request>)",
       FAILURE, "ERROR:    user 'helper' is not authorized to modify user bob\n",
       [this](kxml_t *) { return Bob->DoHold != TRUE; }},
      {"level 3 may not reset", "helper",
       R"(<Request action="reset" args="stats"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       FAILURE, "ERROR:    user 'helper' is not authorized to run command\n", nullptr},
      {"level 3 queries another", "helper",
       R"(<Request action="query" args="limit"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       SUCCESS, "",
       [](kxml_t *D) { return KUICCChildren(D) == std::vector<std::string>{"user:bob"}; }},
      {"plain user may not create", "alice",
       R"(<Request action="create"><Object>user</Object><Where name="Id">carol</Where></Request>)",
       FAILURE, "ERROR:    user 'alice' is not authorized to run command\n", NotCreated},
      {"create without id", "root", R"(<Request action="create"><Object>user</Object></Request>)",
       FAILURE, "ERROR:    unable to create user \n", nullptr},
      {"create of a type without creation", "root",
       R"(<Request action="create"><Object>qos</Object><Where name="Id">q9</Where></Request>)",
       FAILURE, "ERROR:    unable to create qos q9\n", nullptr},
      {"level 1 destroys one user", "root",
       R"(<Request action="destroy"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       SUCCESS, "user:bob successfully purged\nplease restart for changes to take effect\n",
       BobDeleted},
      {"plain user may not destroy", "alice",
       R"(<Request action="destroy"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       FAILURE, "ERROR:    user 'alice' is not authorized to run command\n", BobKept},
      {"list one user by name", "root",
       R"(<Request action="list" args="alice"><Object>user</Object></Request>)", SUCCESS, "",
       [](kxml_t *D) { return KUICCChildren(D) == std::vector<std::string>{"user:alice"}; }},
      {"list users then groups", "helper",
       R"(<Request action="list" args="staff"><Object>user,group</Object></Request>)", SUCCESS, "",
       [](kxml_t *D) { return KUICCChildren(D) == std::vector<std::string>{"group:staff"}; }},
      {"plain user refused per object", "alice",
       R"(<Request action="list" args="bob"><Object>user</Object></Request>)", FAILURE,
       "ERROR:    user 'alice' is not authorized to use command\n",
       [](kxml_t *D) { return KUICCChildren(D).empty(); }},
      {"hold on a user", "root",
       R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="hold">user</Set></Request>)",
       SUCCESS, "holds adjusted for user bob\n", nullptr},
      {"plain user may not modify another", "alice",
       R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="hold">user</Set></Request>)",
       FAILURE, "ERROR:    user 'alice' is not authorized to modify user bob\n", nullptr},
      {"modify of a missing credential", "root",
       R"(<Request action="modify"><Object>user</Object><Where name="Id">ghost</Where><Set name="hold">user</Set></Request>)",
       FAILURE, "credential not specified",
       [](kxml_t *) { return !Exists("ghost"); }},
      {"modify with an unknown name", "root",
       R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="colour">red</Set></Request>)",
       SUCCESS, "", nullptr},
      {"profile off without a profile", "root",
       R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="profile">false</Set></Request>)",
       SUCCESS, "", [this](kxml_t *) { return Bob->Stat.IStat == nullptr; }},
      {"reset of an unknown kind", "root",
       R"(<Request action="reset" args="bogus"><Object>user</Object></Request>)", SUCCESS, "",
       nullptr},
      {"reset of ids on groups fails", "root",
       R"(<Request action="reset" args="uid"><Object>group</Object></Request>)", FAILURE, "",
       nullptr},
      {"fairshare reset of a group", "root",
       R"(<Request action="reset" args="fairshare"><Object>group</Object><Where name="Id">staff</Where></Request>)",
       SUCCESS, "INFO:  cannot reset fairshare info for group:staff in partition \n", nullptr},
      {"plain user may not reset", "alice",
       R"(<Request action="reset" args="stats"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       FAILURE, "ERROR:    user 'alice' is not authorized to run command\n", nullptr},
      {"plain user queries own limits", "alice",
       R"(<Request action="query" args="limit"><Object>user</Object><Where name="Id">alice</Where></Request>)",
       SUCCESS, "",
       [](kxml_t *D) { return KUICCChildren(D) == std::vector<std::string>{"user:alice"}; }},
      {"plain user may not query another", "alice",
       R"(<Request action="query" args="limit"><Object>user</Object><Where name="Id">bob</Where></Request>)",
       FAILURE, "ERROR:    user 'alice' is not authorized to run command\n", nullptr},
      {"policies any case passes but writes nothing", "alice",
       R"(<Request action="query" args="POLICIES"><Object>user</Object></Request>)", SUCCESS, "",
       [](kxml_t *D) { return KUICCChildren(D).empty(); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A destroy request marks the record and leaves it in memory, which is why Bob can still be
    // read after it. Clearing the mark makes him an ordinary user again for the next row.
    Bob->IsDeleted = false;
    kgcred_t *Carol = nullptr;
    if (KUserFind("carol", &Carol) == SUCCESS)
      Carol->IsDeleted = true; // rows start without carol: a new record each run
    // Does nothing when no carol exists. Without it, a carol made by one row would make Exists
    // true in the next, and the NotCreated checks would fail although the request was refused.
    KUICCDropUser("carol");
    EXPECT_EQ(R.RC, Send(R.Request, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
    // An empty std::function converts to false, so rows with a null check are judged by code and
    // reply alone.
    if (R.Check) {
      EXPECT_TRUE(R.Check(S.SDE));
    }
  }
}

TEST_F(KUICredCtlTest, CreateAccountWithMemberGivesTheUserItsDefaultAccount)
{
  // The Set clause names a member for the new account. Bob is given no default account in SetUp,
  // so the value read below comes from this request.
  ASSERT_EQ(SUCCESS,
            Send(R"(<Request action="create"><Object>acct</Object><Where name="Id">p2</Where><Set name="user">bob</Set></Request>)",
                 "root"));
  EXPECT_EQ("successfully created acct p2\n", Reply);
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("p2", &A));
  // The next line reads through this pointer, so a null must end the test here instead of crashing
  // the test program.
  ASSERT_NE(nullptr, Bob->F.ADef);
  EXPECT_STREQ("p2", Bob->F.ADef->Name);
}

TEST_F(KUICredCtlTest, DestroyWithoutIdPurgesEveryOrdinaryCredential)
{
  // Without a Where clause the request covers the group table as a whole, in contrast to the
  // single-user rows of SubCommandsByRequestor.
  ASSERT_EQ(SUCCESS, Send(R"(<Request action="destroy"><Object>group</Object></Request>)", "root"));
  EXPECT_NE(std::string::npos, Reply.find("group:staff successfully purged\n")) << Reply;
  // The built-in group names must not show up among the purged ones; just ordinary groups such as
  // staff may.
  EXPECT_EQ(std::string::npos, Reply.find("DEFAULT")) << Reply;
  EXPECT_EQ(std::string::npos, Reply.find("NOGROUP")) << Reply;
  EXPECT_TRUE(Staff->IsDeleted);
  // The closing line is never cut off, however many credentials are purged.
  for (int I = 0; I < 80; I++) {
    kgcred_t *G = nullptr;
    // Each name is 30 characters plus one or two digits, long enough that the purge messages
    // together outgrow a small buffer.
    KGroupAdd(("group-with-a-rather-long-name-" + std::to_string(I)).c_str(), &G);
  }
  ASSERT_EQ(SUCCESS, Send(R"(<Request action="destroy"><Object>group</Object></Request>)", "root"));
  // A line such as \"group:group-with-a-rather-long-name-0 successfully purged\" takes 58
  // characters with its newline, and 80 of them come to 4710, so the limit of 1024 is passed by a
  // wide margin. This check makes sure the next one is really made on a long reply.
  EXPECT_GT(Reply.size(), 1024u);
  // The tail is compared because a reply that was cut would lose its end first.
  EXPECT_EQ("please restart for changes to take effect\n",
            Reply.substr(Reply.size() - strlen("please restart for changes to take effect\n")));
}

TEST_F(KUICredCtlTest, RoleQueryListsLevelsAndNeverCreatesTheName)
{
  // Users holds the expected elements in reply order, each written as its ID and role joined by
  // \"=\". For root the role attribute itself contains a comma, so \"root=admin1,admin5\" is one
  // element and not two.
  struct Row {
    const char *Name, *Id;
    std::vector<std::string> Users; // "ID=role"
  };
  const Row Rows[] = {
      // Every name holds the plain-user level 5.
      {"administrator", "root", {"root=admin1,admin5"}},
      {"plain user", "alice", {"alice=admin5"}},
      {"name without a record", "ghost", {"ghost=admin5"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Req = std::string(R"(<Request action="query" args="Role"><Object>user</Object><Where name="Id">)") +
                      R.Id + "</Where></Request>";
    // ASSERT, because the loop below reads the reply's data element without testing it.
    ASSERT_EQ(SUCCESS, Send(Req, "root"));
    std::vector<std::string> Got;
    for (int I = 0; I < S.SDE->CCount; I++)
      Got.push_back(KUICCAttr(S.SDE->C[I], "ID") + "=" + KUICCAttr(S.SDE->C[I], "role"));
    // Comparing whole vectors also proves that no element for another user was returned.
    EXPECT_EQ(R.Users, Got);
  }
  // Asking about ghost gave an answer above; this confirms that the lookup behind it added no user
  // record.
  EXPECT_FALSE(Exists("ghost"));
}

TEST_F(KUICredCtlTest, AccessFromAtDepthOneAndTwo)
{
  // alice may use staff and the accounts proj and nosuch (no record); staff may use proj2.
  KULLAdd(&Alice->F.GAL, "staff", nullptr, nullptr, nullptr);
  // The lists hold names, so an entry can refer to something without a record. The two unknown
  // names are treated differently: nosuchgroup is missing from the expected GList, while the
  // account nosuch is expected in AList.
  KULLAdd(&Alice->F.GAL, "nosuchgroup", nullptr, nullptr, nullptr);
  KULLAdd(&Alice->F.AAL, "proj", nullptr, nullptr, nullptr);
  KULLAdd(&Alice->F.AAL, "nosuch", nullptr, nullptr, nullptr);
  // Reached just by going through staff: at depth 1 alice's accounts are proj and nosuch, and at
  // depth 2 the step from alice to staff to proj2 adds the third.
  KULLAdd(&Staff->F.AAL, "proj2", nullptr, nullptr, nullptr);
  struct Row {
    const char *Name;
    const char *Option;
    std::set<std::string> G, A;
  };
  // The last option has twenty digits and does not fit a 64-bit integer, so the row covers the
  // reading of the number as well as the bound. It expects the same sets as depth 2.
  const Row Rows[] = {
      {"depth 1: direct relation", "", {"staff"}, {"proj", "nosuch"}},
      {"depth 2: what staff may use too", "depth=2", {"staff"}, {"proj", "nosuch", "proj2"}},
      {"depth above the bound counts as the bound", "depth=99999999999999999999",
       {"staff"}, {"proj", "nosuch", "proj2"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Req = std::string(R"(<Request action="query" args="accessfrom" option=")") +
                      R.Option +
                      R"("><Object>user</Object><Where name="Id">alice</Where></Request>)";
    ASSERT_EQ(SUCCESS, Send(Req, "root"));
    ASSERT_EQ(1, S.SDE->CCount);
    const kxml_t *E = S.SDE->C[0];
    EXPECT_STREQ("user", E->Name);
    EXPECT_EQ("alice", KUICCAttr(E, "ID"));
    // Compared as sets, so the order in which the names are written plays no part.
    EXPECT_EQ(R.G, KUICCSet(KUICCAttr(E, "GList")));
    EXPECT_EQ(R.A, KUICCSet(KUICCAttr(E, "AList")));
    // KUICCAttr also returns an empty string for a missing attribute, so this accepts an absent
    // UList as well as an empty one.
    EXPECT_EQ("", KUICCAttr(E, "UList"));
  }
}

TEST_F(KUICredCtlTest, AccessToListsWhoMayUseTheCredential)
{
  KULLAdd(&Alice->F.AAL, "proj", nullptr, nullptr, nullptr);
  // The word ALL in a list stands for every account, so staff must be found for proj although its
  // list does not name it. Alice is the contrasting case, with the account named directly.
  KULLAdd(&Staff->F.AAL, "ALL", nullptr, nullptr, nullptr);
  ASSERT_EQ(SUCCESS,
            Send(R"(<Request action="query" args="accessto"><Object>acct</Object><Where name="Id">proj</Where></Request>)",
                 "root"));
  ASSERT_EQ(1, S.SDE->CCount);
  EXPECT_EQ(std::set<std::string>{"alice"}, KUICCSet(KUICCAttr(S.SDE->C[0], "UList")));
  EXPECT_EQ(std::set<std::string>{"staff"}, KUICCSet(KUICCAttr(S.SDE->C[0], "GList")));
  // No credential has access to a user.
  ASSERT_EQ(SUCCESS,
            Send(R"(<Request action="query" args="accessto"><Object>user</Object><Where name="Id">alice</Where></Request>)",
                 "root"));
  ASSERT_EQ(1, S.SDE->CCount);
  // Counting the attributes proves that the user and group lists are left out altogether; reading
  // them through KUICCAttr could not tell that from empty lists.
  EXPECT_EQ(1, S.SDE->C[0]->ACount) << "only ID";
}

TEST_F(KUICredCtlTest, AccessFromConsultsOperatingSystemGroupsUnlessNever)
{
  // The server runs as root, a member of the system group root.
  kgcred_t *G = nullptr;
  // Gives the system group root a record of its own. AccessFromAtDepthOneAndTwo shows that a group
  // name without one is not listed.
  KGroupAdd("root", &G);
  KULLFree(&Root->F.GAL, nullptr); // only the system's groups name root
  // The fixture sets kapNever, so the policy has to be set explicitly in each pass for the other
  // case to be reached.
  for (KActionPolicyEnum P : {kapBestEffort, kapNever}) {
    SCOPED_TRACE(P == kapNever ? "never" : "best effort");
    KSched.OSCredLookup = P;
    kxtree_t Tree;
    // The search tree works in storage supplied by the caller, so Nodes must live as long as Tree.
    // Both are made anew in each pass, so names found under best effort cannot appear in the pass
    // that expects none.
    std::vector<ktree_t> Nodes(1024);
    Tree.Buf = Nodes.data();
    Tree.BufSize = 1024;
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
    // Called directly and not through Send, so that the record can be given without a name; that
    // is what leaves the ID attribute empty below.
    ASSERT_EQ(SUCCESS, KUIOShowAccess(Root, kxoUser, nullptr, false, 1, &Tree, E));
    ASSERT_EQ(1, E->CCount);
    EXPECT_EQ("", KUICCAttr(E->C[0], "ID")) << "no ID when given only as a record";
    EXPECT_EQ(P == kapNever ? std::set<std::string>{} : std::set<std::string>{"root"},
              KUICCSet(KUICCAttr(E->C[0], "GList")));
    KXMLDestroyE(&E);
  }
}

// Starts from the credential fixture and clears the limits of its records, so that each limit seen
// in the policies element was set by the test itself.
class KUIPolicyLimitsTest : public KUICredCtlTest {
 protected:
  void SetUp() override
  {
    KUICredCtlTest::SetUp();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[1].Name[0] = '\0';
    // A system without limits: every record's limits unset.
    KPUInitialize(&KPar[0].L.ActivePolicy);
    // Clearing is not the same as writing zeros: zero is a limit of its own, as a row of
    // WritesOnlyWhatIsSet shows, while an unset one is left out.
    for (kgcred_t *G : {Root, Alice, Bob, Staff, Proj})
      KPUInitialize(&G->L.ActivePolicy);
    khashiter_t It;
    KUHTIterInit(&It);
    void *O = nullptr;
    for (int T : {kxoUser, kxoGroup, kxoAcct}) {
      // The iterator keeps its place between calls, so it is started afresh for each table.
      // Walking the tables also reaches records other than the five the fixture knows by pointer.
      KUHTIterInit(&It);
      while (KUHTIterate(static_cast<khash_t *>(KSched.T[T]), nullptr, &O, nullptr, &It) ==
             SUCCESS)
        KPUInitialize(&static_cast<kgcred_t *>(O)->L.ActivePolicy);
    }
    // Entries with an empty name are unused slots of the fixed array and are passed over.
    for (auto &Q : KQOS)
      if (Q.Name[0] != '\0')
        KPUInitialize(&Q.L.ActivePolicy);
  }
  // The "limits" children of the user element of alice, as NAME:SLIMIT:HLIMIT:USAGE:aptype.
  std::vector<std::string> AliceLimits()
  {
    // Walks three levels down: the children of the policies element, the credential elements
    // within them, and the limits of those that are user alice. Results from several first-level
    // children would be joined in one list, in document order.
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, __KUIGetLimitsXMLKString(&E));
    std::vector<std::string> V;
    for (int P = 0; E != nullptr && P < E->CCount; P++)
      for (int C = 0; C < E->C[P]->CCount; C++) {
        const kxml_t *U = E->C[P]->C[C];
        if (strcmp(U->Name, "user") != 0 || KUICCAttr(U, "User") != "alice")
          continue;
        for (int L = 0; L < U->CCount; L++) {
          const kxml_t *X = U->C[L];
          // A missing attribute leaves its field empty but keeps the colon. \"MAXJOB:10:::\"
          // therefore reads as a soft limit of 10 with no hard limit, no usage and no aptype
          // written.
          V.push_back(KUICCAttr(X, "NAME") + ":" + KUICCAttr(X, "SLIMIT") + ":" +
                      KUICCAttr(X, "HLIMIT") + ":" + KUICCAttr(X, "USAGE") + ":" +
                      KUICCAttr(X, "aptype"));
        }
      }
    // The strings in V are copies, so the tree can go before they are returned.
    KXMLDestroyE(&E);
    return V;
  }
};

TEST_F(KUIPolicyLimitsTest, WritesOnlyWhatIsSet)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, __KUIGetLimitsXMLKString(&E));
  EXPECT_STREQ("policies", E->Name);
  // The element itself is still written when there is nothing to report, so a reader always finds
  // \"policies\" and just has no children to go through.
  EXPECT_EQ(0, E->CCount) << "no limit anywhere: no children";
  KXMLDestroyE(&E);

  struct Row {
    const char *Name;
    // Receives alice's freshly cleared limits and sets just the values its row is about.
    std::function<void(kpu_t &)> Set;
    std::vector<std::string> Want;
  };
  // The hard limit is written when it differs from the soft one: 10 and 10 give the soft value
  // alone, 10 and 20 give both, and a soft 0 with an unset hard limit gives \"0:-1\". The last row
  // sets the limit at index 1, whereas the others use index 0, and expects an empty list.
  const Row Rows[] = {
      {"equal soft and hard: soft only",
       [](kpu_t &P) { P.SLimit[kptMaxJob][0] = P.HLimit[kptMaxJob][0] = 10; },
       {"MAXJOB:10:::"}},
      {"soft and hard differ",
       [](kpu_t &P) {
         P.SLimit[kptMaxJob][0] = 10;
         P.HLimit[kptMaxJob][0] = 20;
         P.Usage[kptMaxJob][0] = 3;
       },
       {"MAXJOB:10:20:3:"}},
      {"zero is a set limit", [](kpu_t &P) { P.SLimit[kptMaxProc][0] = 0; }, {"MAXPROC:0:-1::"}},
      {"kind zero is written as [NONE]", [](kpu_t &P) { P.SLimit[0][0] = 5; },
       {"[NONE]:5:-1::"}},
      {"another partition's limit is not this one's",
       [](kpu_t &P) { P.SLimit[kptMaxJob][1] = 5; }, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Without this, a limit set by one row would still be there in the next and add an entry to
    // its list.
    KPUInitialize(&Alice->L.ActivePolicy);
    R.Set(Alice->L.ActivePolicy);
    EXPECT_EQ(R.Want, AliceLimits());
  }
}

TEST_F(KUIPolicyLimitsTest, GenericResourceAndPairingLabels)
{
  // A generic-resource limit of alice, and a per-user limit of bob within alice's record.
  kgpu_t *G = static_cast<kgpu_t *>(kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t)));
  KGPUInitialize(G);
  G->SLimit[0] = 4;
  // The table of generic limits hangs from a pointer, so the test creates and initializes it
  // before adding the entry under the name \"gpu\".
  Alice->L.ActivePolicy.GLimit = new khash_t{};
  ASSERT_EQ(SUCCESS, KUHTCreate(Alice->L.ActivePolicy.GLimit, -1));
  ASSERT_EQ(SUCCESS, KUHTAddCI(Alice->L.ActivePolicy.GLimit, "gpu", G, nullptr, nullptr));
  kpu_t *P = nullptr;
  // Yields the entry for bob inside alice's own limits, so P belongs to her record and Bob's
  // limits stay untouched.
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&Alice->L, Bob, kxoUser, klActive, &P));
  P->SLimit[kptMaxJob][0] = 2;
  // The generic-resource limit comes first, with the resource name after MAXGRES. In the second
  // string the usage is empty and \"user:bob\" is the aptype, naming the kind and the credential
  // the limit is paired with.
  const std::vector<std::string> Want = {"MAXGRES:gpu:4:-1::", "MAXJOB:2:-1::user:bob"};
  EXPECT_EQ(Want, AliceLimits());
  // An entry without a credential is labelled with the word alone.
  P->Ptr = nullptr;
  EXPECT_EQ((std::vector<std::string>{"MAXGRES:gpu:4:-1::", "MAXJOB:2:-1::user"}), AliceLimits());
  // Puts the credential back, so the entry is complete again before TearDown resets the tables.
  P->Ptr = Bob;
}

TEST_F(KUICredCtlTest, ManagerMayHoldButNotReconfigure)
{
  // Written straight into the first manager slot, so the test needs no configuration request to
  // set it up.
  Staff->F.ManagerU[0] = Alice; // alice manages the group, and is no administrator
  ASSERT_EQ(SUCCESS,
            Send(R"(<Request action="modify"><Object>group</Object><Where name="Id">staff</Where><Set name="hold">user</Set></Request>)",
                 "alice"));
  EXPECT_EQ("holds adjusted for group staff\n", Reply);
  // Taken after the permitted hold and before the refused request, so the comparison below covers
  // the latter alone. The reply shows the refusal; the serial number shows that it came before any
  // change.
  const int Serial = KSched.ConfigSerialNumber;
  EXPECT_EQ(FAILURE,
            Send(R"(<Request action="modify"><Object>group</Object><Where name="Id">staff</Where><Set name="config">MAXJOB=100</Set></Request>)",
                 "alice"));
  EXPECT_EQ("ERROR:    user 'alice' is not authorized to modify group staff\n", Reply);
  EXPECT_EQ(Serial, KSched.ConfigSerialNumber) << "no configuration line was applied";
  // The group stops pointing at alice's record before TearDown resets the credential tables.
  Staff->F.ManagerU[0] = nullptr;
}

TEST_F(KUICredCtlTest, ProfileOnResetAndOff)
{
  // Profiling settings live outside the credential tables, so the test supplies them before
  // switching a profile on and calls KStatReset at its end.
  KStat.P.IStatDuration = 3600;
  KStat.P.MaxIStatCount = 30;
  const char *On =
      R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="profile">TRUE</Set></Request>)";
  const char *Off =
      R"(<Request action="modify"><Object>user</Object><Where name="Id">bob</Where><Set name="profile">no</Set></Request>)";
  ASSERT_EQ(SUCCESS, Send(On, "root"));
  EXPECT_EQ("", Reply);
  // The next request resets existing profiles, so there is no point in going on without one.
  ASSERT_NE(nullptr, Bob->Stat.IStat) << "profiling starts";
  // "all" resets the profiling statistics only; users without a profile are passed over.
  ASSERT_EQ(SUCCESS, Send(R"(<Request action="reset" args="all"><Object>user</Object></Request>)", "root"));
  // The reply is compared whole: alice and root are users too, and a line for either would make it
  // differ.
  EXPECT_EQ("INFO:  profiling statistics reset for user:bob\n", Reply);
  EXPECT_NE(nullptr, Bob->Stat.IStat) << "a new profile replaces the old";
  ASSERT_EQ(SUCCESS, Send(Off, "root"));
  // Switching off must remove the profile itself, not just stop it from growing; the pointer is
  // null again, as it was before the first request.
  EXPECT_EQ(nullptr, Bob->Stat.IStat);
  KStatReset();
}

TEST_F(KUICredCtlTest, ListShowsDefaultRecordsButNoPlaceholders)
{
  // SetUp does not make this call, so the test does it before listing the defaults. A failure ends
  // the test here, because the rows rely on those records.
  ASSERT_EQ(SUCCESS, KCredSetDefaults());
  struct Row {
    const char *Object;
    const char *Want;    // an element that must be listed
    const char *Absent;  // one that must not
  };
  // For users and groups the wanted element is the default record, which separates it from the
  // placeholder of the same type; the account row asks for an ordinary account instead.
  const Row Rows[] = {{"user", "user:DEFAULT", "user:[ALL]"},
                      {"group", "group:DEFAULT", "group:NOGROUP"},
                      {"acct", "acct:proj", "acct:[ALL]"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Object);
    ASSERT_EQ(SUCCESS, Send(std::string(R"(<Request action="list"><Object>)") + R.Object +
                                "</Object></Request>",
                            "root"));
    const std::vector<std::string> L = KUICCChildren(S.SDE);
    // Searched for instead of compared as a whole list, so further records of the same type do not
    // disturb the test.
    EXPECT_NE(L.end(), std::find(L.begin(), L.end(), R.Want));
    EXPECT_EQ(L.end(), std::find(L.begin(), L.end(), R.Absent));
  }
}
