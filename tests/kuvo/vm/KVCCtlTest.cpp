/*
 * Drives the container commands with request text and compares the replies. The query fixture
 * fills the cache with copies of four containers and calls KUIVCCtlThreadSafe from other threads,
 * passing the requestor's name as an argument. The command fixture sends requests through the
 * handler table slot for kvcctl, then checks both the reply text and the state of the live
 * containers. In both, the socket holds the parsed request and the reply tree, and the test code
 * destroys them.
 */
#include "KVCCtl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KCache.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KVCTestUtil.h"
#include "KVCTrans.h"
#include "KXML.h"

namespace {

// The thread-safe container query, run on its own thread against the cached copies of
// grand > mid > low (bob on grand's access list, alice owning low) and solo (carol's).
class KVCCtlQueryTest : public KVCFixture {
 protected:
  kvc_t *Grand = nullptr, *Mid = nullptr, *Low = nullptr, *Solo = nullptr;

  void SetUp() override
  {
    KVCFixture::SetUp();
    // The cache has to be running before the copies are written at the end of this function.
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
    for (const char *U : {"alice", "bob", "carol", "dave"})
      User(U);
    Grand = VC("grand");
    Mid = VC("mid");
    Low = VC("low");
    Solo = VC("solo");
    KVCAddObject(Grand, Mid, kxoxVC);
    KVCAddObject(Mid, Low, kxoxVC);
    Set(Grand, kvcaACL, "USER==bob");
    Set(Low, kvcaOwner, "user:alice");
    Set(Solo, kvcaOwner, "user:carol");
    // Copies are taken last, once links, access list and owners are in place, because a copy holds
    // the container as it was when Cache ran.
    for (const kvc_t *C : {Grand, Mid, Low, Solo})
      Cache(C);
  }
  void TearDown() override
  {
    // The cache is stopped while the fixture's objects still exist; the base teardown comes last.
    KCacheSysShutdown();
    // ErrorsAnswerWithText turns this on, and left on it would make the cache refuse its locks in
    // later tests.
    KSched.Shutdown = FALSE;
    KVCFixture::TearDown();
  }
  static void Cache(const kvc_t *VC)
  {
    ktransvc_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KVCToTransitionStruct(VC, T));
    // T is handed over here and is neither used nor freed by the test afterwards.
    ASSERT_EQ(SUCCESS, KCacheWriteVC(T));
  }
  static void Set(kvc_t *VC, KVCAttrEnum A, const char *Text)
  {
    std::string T = Text;
    ASSERT_EQ(SUCCESS, KVCSetAttr(VC, A, reinterpret_cast<void **>(T.data()), kdfString, kSet));
  }
  // The "vc" elements below E as "name" or "name(children)", in order.
  static std::string Tree(const kxml_t *E)
  {
    // Builds the text by recursion, skipping null children and elements with other names. Siblings
    // are joined by commas and a non-empty inner result goes in brackets: grand holding mid
    // holding low gives "grand(mid(low))", while three flat elements give "grand,low,mid".
    std::string S;
    for (int I = 0; I < E->CCount; I++) {
      const kxml_t *C = E->C[I];
      if (C == nullptr || strcmp(C->Name, "vc") != 0)
        continue;
      // Declared inside the loop so that an element without a NAME cannot show the name of the one
      // before.
      char Name[KMAX_NAME] = "";
      KXMLGetAttr(C, "NAME", nullptr, Name, sizeof(Name));
      if (!S.empty())
        S += ",";
      S += Name;
      const std::string Inner = Tree(C);
      if (!Inner.empty())
        S += "(" + Inner + ")";
    }
    return S;
  }
  struct Reply {
    int RC = FAILURE;
    std::string VCs;   // Tree of the "vcs" element; "-" when there is none
    std::string Error; // the text reply, if any
  };
  // Runs the query for Auth on a pool thread.
  static Reply Query(const char *Auth, const std::string &Attrs, const std::string &Where)
  {
    Reply R;
    // The lambda writes R by reference, which is sound because the thread is joined before R is
    // returned.
    std::thread Pool([&] {
      ksocket_t S;
      S.WireProtocol = kwpS32;
      const std::string Req =
          "<Request action=\"query\" " + Attrs + "><Object>vc</Object>" + Where + "</Request>";
      // A gtest ASSERT would leave only this lambda, so EXPECT records the failure and the query
      // still runs.
      EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Req.c_str()));
      R.RC = KUIVCCtlThreadSafe(&S, nullptr, Auth);
      // The dash tells a reply with no "vcs" element from one whose element is empty, which Tree
      // renders as "".
      R.VCs = "-";
      if (S.SDE != nullptr) {
        if (S.SDE->Val != nullptr)
          R.Error = S.SDE->Val;
        for (int I = 0; I < S.SDE->CCount; I++)
          if (S.SDE->C[I] != nullptr && strcmp(S.SDE->C[I]->Name, "vcs") == 0)
            R.VCs = Tree(S.SDE->C[I]);
      }
      // The socket is local to this thread, so both trees are destroyed here, after the reply has
      // been copied into R.
      KXMLDestroyE(&S.RDE);
      KXMLDestroyE(&S.SDE);
    });
    Pool.join();
    return R;
  }
};

const char *const KVCCtlAll = "<Where name=\"name\">ALL</Where>";

TEST_F(KVCCtlQueryTest, AnswersWhatTheRequestorMayUse)
{
  struct Row {
    const char *Name;
    const char *Auth;
    const char *Attrs;
    std::string Where;
    const char *Want;
  };
  // Bob is listed on grand alone and reaches mid and low through it, while alice owns low and
  // gains nothing above it. Her plain query therefore gives "low", but her full form of ALL is
  // empty, as low is not a top container. Flag names match in any case, and an op replaces the ALL
  // in the clause.
  const Row Rows[] = {
      {"access through the grandparent", "bob", "", KVCCtlAll, "grand,low,mid"},
      {"no clause is no constraint", "bob", "", "", "grand,low,mid"},
      {"owner only", "alice", "", KVCCtlAll, "low"},
      {"another owner", "carol", "", KVCCtlAll, "solo"},
      {"no access at all", "dave", "", KVCCtlAll, ""},
      {"a user new to the server", "erin", "", KVCCtlAll, ""},
      {"full form nests below the top", "bob", "flags=\"FULLXML\"", KVCCtlAll, "grand(mid(low))"},
      {"full form of one name", "bob", "flags=\"fullxml\"", "<Where name=\"name\">mid</Where>",
       "mid(low)"},
      {"owner's full form", "alice", "flags=\"fullXML\"", KVCCtlAll, ""},
      {"second clause names it", "bob", "",
       "<Where name=\"state\">x</Where><Where name=\"name\">low</Where>", "low"},
      {"only the first name clause counts", "bob", "",
       "<Where name=\"name\">mid</Where><Where name=\"name\">low</Where>", "mid"},
      {"op picks one name", "bob", "op=\"mid\"", KVCCtlAll, "mid"},
      {"op of a name without access", "bob", "op=\"solo\"", KVCCtlAll, ""},
      {"name without access", "bob", "", "<Where name=\"name\">solo</Where>", ""},
      {"unknown name", "carol", "", "<Where name=\"name\">nosuch</Where>", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const Reply Got = Query(R.Auth, R.Attrs, R.Where);
    // A name that does not exist and a name the requestor may not use get the same answer:
    // SUCCESS, an empty "vcs" element and no error text.
    EXPECT_EQ(SUCCESS, Got.RC);
    EXPECT_EQ(R.Want, Got.VCs);
    EXPECT_EQ("", Got.Error);
  }
}

TEST_F(KVCCtlQueryTest, OwnerAsNamedInTheRequestIsIgnored)
{
  // The requestor is the connection's identity: a "user" or "owner" in the text changes
  // nothing.
  const Reply Got = Query("dave", "user=\"bob\" owner=\"bob\" auth=\"bob\"", KVCCtlAll);
  // Dave has no access to any of the four containers, so if the text naming bob had an effect,
  // grand and those below it would appear.
  EXPECT_EQ(SUCCESS, Got.RC);
  EXPECT_EQ("", Got.VCs);
}

TEST_F(KVCCtlQueryTest, ErrorsAnswerWithText)
{
  const Reply NoUser = Query("", "", KVCCtlAll);
  // An empty requestor name is refused outright, even for a query that would be harmless for a
  // user without access.
  EXPECT_EQ(FAILURE, NoUser.RC);
  EXPECT_EQ("ERROR:  user not authorized to run this command\n", NoUser.Error);

  ksocket_t S;
  S.WireProtocol = kwpS32;
  // No parsed request is set on this socket, only raw text whose tag is never closed, so the
  // handler has to fail while parsing it.
  S.RBuffer = strdup("<Request action=\"query\"");
  EXPECT_EQ(FAILURE, KUIVCCtlThreadSafe(&S, nullptr, "bob"));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_STREQ("ERROR:  corrupt command received\n", S.SDE->Val);
  KXMLDestroyE(&S.SDE);
  free(S.RBuffer);
  // Cleared after the free so that the socket does not keep a dangling pointer.
  S.RBuffer = nullptr;
  // A null socket must yield FAILURE, as there is nowhere to put a reply.
  EXPECT_EQ(FAILURE, KUIVCCtlThreadSafe(nullptr, nullptr, "bob"));

  // Once shutdown has begun the cache refuses its locks and nothing is read.
  KSched.Shutdown = TRUE;
  const Reply Late = Query("bob", "", KVCCtlAll);
  EXPECT_EQ(FAILURE, Late.RC);
  // The dash means no "vcs" element was made at all, unlike the empty element a user without
  // access receives.
  EXPECT_EQ("-", Late.VCs);
  EXPECT_EQ("ERROR:    cannot create response\n", Late.Error);
}

// Several pool threads query while the cache side keeps replacing the copies they read,
// those of the ancestors that grant access included (run under ThreadSanitizer as well).
TEST_F(KVCCtlQueryTest, PoolThreadsQueryWhileCopiesAreReplaced)
{
  // All 600 copies, 200 rounds of three containers, are built before any thread starts. The live
  // containers are thus read by this thread alone, and no ASSERT can return while a std::thread is
  // still joinable, which would end the program.
  std::vector<ktransvc_t *> Fresh;
  for (int I = 0; I < 200; I++)
    for (const kvc_t *C : {Grand, Mid, Low}) {
      ktransvc_t *T = nullptr;
      ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&T));
      ASSERT_EQ(SUCCESS, KVCToTransitionStruct(C, T));
      Fresh.push_back(T);
    }
  std::thread Writer([&] {
    for (ktransvc_t *T : Fresh)
      KCacheWriteVC(T);
  });
  // Atomic because four readers may count at the same time.
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Readers;
  for (int R = 0; R < 4; R++)
    Readers.emplace_back([&, R] {
      for (int I = 0; I < 25; I++) {
        // Even readers ask for the nested form and odd ones for the flat list, 25 times each.
        // Query starts a thread of its own per call, so many short-lived threads read the cache in
        // turn.
        const Reply Got = Query("bob", (R % 2 == 0) ? "flags=\"fullXML\"" : "", KVCCtlAll);
        // Each replacement copy has the same content as the one it replaces, so the answer has to
        // be the same at every moment. A missing name would mean a reader saw an ancestor halfway
        // through being replaced.
        if (Got.VCs != ((R % 2 == 0) ? "grand(mid(low))" : "grand,low,mid"))
          Wrong++;
      }
    });
  for (std::thread &T : Readers)
    T.join();
  // Every thread is joined before the count is read and before TearDown shuts the cache down.
  Writer.join();
  EXPECT_EQ(0, Wrong.load());
}


// The kvcctl handler: requests in, reply texts out, through the handler table as the intake
// dispatches them. alice owns job alice.1, bob owns bob.1, root is a full administrator.
class KVCCtlCmdTest : public KVCFixture {
 protected:
  kgcred_t *Alice = nullptr, *Bob = nullptr, *Root = nullptr;
  kjob_t *AliceJob = nullptr, *BobJob = nullptr;
  // Kept as a member so that a test can still look into the reply tree after Send returns.
  ksocket_t S;
  std::string Reply;

  void SetUp() override
  {
    KVCFixture::SetUp();
    Alice = User("alice");
    Bob = User("bob");
    User("carol");
    Root = User("root");
    // The role makes root a full administrator. The level-1 list is the other way to become one
    // and has its own test below.
    Root->Role = kcalAdmin1;
    AliceJob = Job("alice.1");
    // The job's user decides who may add it to a container: alice may add alice.1 but is refused
    // bob.1.
    AliceJob->Credential.U = Alice;
    BobJob = Job("bob.1");
    BobJob->Credential.U = Bob;
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KVCFixture::TearDown();
  }
  // Sends one request as Auth to the kvcctl slot of the handler table; the reply's text is in
  // Reply.
  int Send(const std::string &Body, const char *Auth)
  {
    // The trees of the previous request go first, so a pointer into S.SDE is good only until the
    // next Send.
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str())) << Body;
    // Makes sure the table slot really leads to KUIVCCtl before the request is sent through it.
    EXPECT_EQ(KCRequestF[kccVCCtl], KUIVCCtl);
    const int RC = KCRequestF[kccVCCtl](&S, nullptr, Auth);
    // Reply is empty both when there is no reply tree and when the tree has no text, as with XML
    // output.
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  static std::string Req(const char *Action, const char *Expr, const std::string &More = "",
                         const char *Flags = nullptr)
  {
    // A null Expr leaves the name clause out, while "" sends an empty one. More is appended after
    // that clause and holds further Where or Set elements. Values are pasted in without escaping,
    // so they must not contain markup characters.
    std::string R = std::string("<Request action=\"") + Action + "\"";
    if (Flags != nullptr)
      R += std::string(" flags=\"") + Flags + "\"";
    R += "><Object>vc</Object>";
    if (Expr != nullptr)
      R += std::string("<Where name=\"name\">") + Expr + "</Where>";
    return R + More + "</Request>";
  }
  static std::string Where(const char *Name, const char *Value)
  {
    return std::string("<Where name=\"") + Name + "\">" + Value + "</Where>";
  }
  static std::string SetE(const char *Name, const char *Value, const char *Op = nullptr)
  {
    std::string R = std::string("<Set name=\"") + Name + "\"";
    if (Op != nullptr)
      R += std::string(" op=\"") + Op + "\"";
    return R + ">" + Value + "</Set>";
  }
  static kvc_t *Find(const char *Name)
  {
    // C starts as null, so a name that is not found comes back as null and the result code need
    // not be checked.
    kvc_t *C = nullptr;
    KVCFind(Name, &C);
    return C;
  }
};

// Every sub-command in turn, as one story: each row's request, requestor, result and reply.
TEST_F(KVCCtlCmdTest, RequestsAndReplies)
{
  // Made directly and not by the create command, so it uses up none of the generated names vc1,
  // vc2 and so on.
  kvc_t *Other = VC("other"); // carol's
  std::string CarolOwner = "user:carol";
  KVCSetAttr(Other, kvcaOwner, reinterpret_cast<void **>(CarolOwner.data()), kdfString, kSet);
  // The rows form one sequence and must keep their order. Creates number the containers, so a new
  // create row in the middle would shift the names used below it. A create with refused clauses
  // still succeeds and takes a number: vc3 lost its access list and vc4 its parent, yet both
  // exist. Bob is refused on vc1 until a later row puts him on its access list; after that he may
  // remove members but still not change the owner.
  struct Row {
    const char *Name;
    std::string Body;
    const char *Auth;
    int RC;
    const char *Want;
  } Rows[] = {
      {"unknown sub-command", Req("list", "vc1"), "alice", FAILURE,
       "ERROR:  invalid subcommand received (list)\n"},
      {"no expression", Req("modify", nullptr), "alice", FAILURE,
       "ERROR:  no VC expression received\n"},
      {"unknown container", Req("destroy", "vc9"), "alice", FAILURE,
       "ERROR:  VC 'vc9' not found\n"},
      {"nothing to show yet", Req("query", "ALL"), "alice", SUCCESS, "no VCs found\n"},
      // create takes only the attributes modify may set: no members, creator or owner.
      {"create refuses members, creator and owner from clauses",
       Req("create", "web",
           Where("JOBS", "bob.1") + Where("OWNER", "user:bob") + Where("CREATOR", "bob") +
               Where("VARIABLES", "tier=web") + Where("FLAGS", "WORKFLOW")),
       "alice", SUCCESS,
       "WARNING:  failed to Set attribute 'JOBS'\n"
       "WARNING:  failed to Set attribute 'OWNER'\n"
       "WARNING:  failed to Set attribute 'CREATOR'\n"
       "WARNING:  cannot set WORKFLOW (display flags only)\n"
       "VC 'vc1' created (description 'web')\n"},
      {"an administrator names the owner", Req("create", "", Where("OWNER", "user:bob")),
       "root", SUCCESS, "VC 'vc2' created\n"},
      {"create never makes a credential an access list names",
       Req("create", "", Where("ACL", "USER==ghost")), "alice", SUCCESS,
       "ERROR:  unknown user 'ghost'\n"
       "WARNING:  failed to Set attribute 'ACL'\n"
       "VC 'vc3' created\n"},
      {"create under a parent without access", Req("create", "", Where("vc", "other")), "alice",
       SUCCESS,
       "ERROR:  user does not have access to requested VC\n"
       "VC 'vc4' created\n"},
      {"create under an accessible parent", Req("create", "", Where("vc", "vc1")), "alice",
       SUCCESS, "VC 'vc5' created\n"},
      {"add: own job, then another's stops",
       Req("add", "vc1",
           SetE("job", "alice.1") + SetE("JOB", "alice.1") + SetE("job", "bob.1") +
               SetE("job", "never")),
       "alice", FAILURE,
       "job 'alice.1' added to VC 'vc1'\n"
       "job 'alice.1' already in VC 'vc1'\n"
       "ERROR:  failed to add job 'bob.1'\n"},
      {"add of an unsupported type", Req("add", "vc1", SetE("user", "bob")), "alice", FAILURE,
       "ERROR:  type 'user' is not supported\n"},
      {"add without access", Req("add", "vc1", SetE("job", "bob.1")), "bob", FAILURE,
       "ERROR:  user does not have access to requested VC\n"},
      // execute needs the same access as modify.
      {"schedulevc without access", Req("schedulevc", "vc1"), "bob", FAILURE,
       "ERROR:  user does not have access to requested VC\n"},
      {"execute without access", Req("execute", "vc1", Where("VARIABLES", "x=1")), "bob",
       FAILURE, "ERROR:  user does not have access to requested VC\n"},
      {"clearmb by the owner", Req("clearmb", "vc1"), "alice", SUCCESS,
       "Successfully cleared messages on VC 'vc1'\n"},
      {"execute without an action word", Req("execute", "vc1"), "alice", FAILURE,
       "Invalid arguments\n"},
      {"execute applies no member clause",
       Req("clearmb", "vc1", Where("NODES", "n1") + Where("MESSAGES", "hello")), "alice",
       SUCCESS,
       "WARNING:  failed to Set attribute 'NODES'\n"
       "Successfully cleared messages on VC 'vc1'\n"},
      {"modify of NAME", Req("modify", "vc1", SetE("NAME", "x")), "alice", FAILURE,
       "ERROR:  invalid attribute 'NAME'\n"},
      {"modify of JOBS", Req("modify", "vc1", SetE("JOBS", "bob.1")), "alice", FAILURE,
       "ERROR:  invalid attribute 'JOBS'\n"},
      {"modify of a display flag", Req("modify", "vc1", SetE("FLAGS", "HOLDJOBS:WORKFLOW")),
       "alice", FAILURE, "ERROR:  cannot set WORKFLOW (display flags only)\n"},
      {"modify naming an unknown user", Req("modify", "vc1", SetE("ACL", "USER==bob:ghost")),
       "alice", FAILURE, "ERROR:  unknown user 'ghost'\n"},
      {"limits naming credentials", Req("modify", "vc1", SetE("THROTTLEPOLICIES", "QLIST=newq")),
       "alice", FAILURE, "ERROR:  failed to modify attribute 'THROTTLEPOLICIES'\n"},
      {"per-credential limits", Req("modify", "vc1", SetE("THROTTLEPOLICIES", "MAXJOB[USER:ghost]=2")),
       "alice", FAILURE, "ERROR:  failed to modify attribute 'THROTTLEPOLICIES'\n"},
      {"plain limits", Req("modify", "vc1", SetE("THROTTLEPOLICIES", "MAXJOB=4 MAXPROC=16")),
       "alice", SUCCESS, "VC 'vc1' successfully modified\n"},
      {"modify: access for bob and a description",
       Req("modify", "vc1", SetE("ACL", "USER==bob", "add") + SetE("DESCRIPTION", "front")),
       "alice", SUCCESS, "VC 'vc1' successfully modified\n"},
      {"ownership by a user who is not the owner",
       Req("modify", "vc1", SetE("OWNER", "user:bob")), "bob", FAILURE,
       "ERROR:  only the owner can change ownership on a VC\n"},
      {"remove: a member, then one that is not",
       Req("remove", "vc1", SetE("job", "alice.1") + SetE("job", "alice.1")), "bob", SUCCESS,
       "job 'alice.1' removed from VC 'vc1'\n"
       "ERROR:  job 'alice.1' was not found in VC 'vc1'\n"},
      {"remove of an unsupported type", Req("remove", "vc1", SetE("qos", "q")), "alice",
       FAILURE, "ERROR:  type 'qos' is not supported\n"},
      {"carol sees only her own", Req("query", "vc1"), "carol", SUCCESS, "no VCs found\n"},
      {"destroy without access", Req("destroy", "vc1"), "carol", FAILURE,
       "ERROR:  user does not have access to requested VC\n"},
      {"destroy at once", Req("destroy", "vc3", "", "FORCE"), "alice", SUCCESS,
       "VC 'vc3' destroyed\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // EXPECT lets the remaining rows run after a mismatch, though a failed row may upset those
    // that build on it.
    EXPECT_EQ(R.RC, Send(R.Body, R.Auth));
    EXPECT_EQ(R.Want, Reply);
  }
  // The replies are only half of the check; from here on the objects themselves are compared with
  // what was reported.
  kvc_t *Web = Find("vc1");
  ASSERT_NE(nullptr, Web);
  EXPECT_EQ("front", Web->Description);
  EXPECT_EQ(kxoUser, Web->OwnerType);
  // Still alice: the OWNER clause on create and bob's later attempt to take ownership were both
  // refused.
  EXPECT_EQ("alice", Web->Owner);
  EXPECT_EQ(Alice, Web->Creator);
  // Empty because alice.1 was added and later removed, and bob.1 was never let in. BobJob must
  // have no parent link for the same reason.
  EXPECT_EQ("", Names(Web->Jobs));
  EXPECT_EQ(nullptr, BobJob->ParentVCs);
  EXPECT_TRUE(bmisset(&Web->Flags, kvcfWorkflow));
  // vc5 was created under vc1, which alice may use. vc4 asked for carol's container and must have
  // no parent at all.
  EXPECT_EQ("vc5", Names(Web->VCs));
  kvc_t *ByRoot = Find("vc2");
  ASSERT_NE(nullptr, ByRoot);
  // For an administrator the OWNER clause is honoured, while the creator stays the user who sent
  // the request.
  EXPECT_EQ("bob", ByRoot->Owner);
  EXPECT_EQ(Root, ByRoot->Creator);
  EXPECT_EQ(nullptr, Find("vc3"));
  EXPECT_EQ("", Names(Find("vc4")->ParentVCs));
  kgcred_t *Ghost = nullptr;
  // Refusing a request that names ghost or newq must not create that user or QOS as a side effect.
  EXPECT_EQ(FAILURE, KCredDirUserFind("ghost", &Ghost));
  kqos_t *NewQ = nullptr;
  EXPECT_EQ(FAILURE, KCredDirQOSFind("newq", &NewQ));
}

// create names the container by the generator and describes it by the expression; query
// shows it as text and as XML; a corrupt request is refused with its text.
TEST_F(KVCCtlCmdTest, CreateQueryAndCorruptRequests)
{
  ASSERT_EQ(SUCCESS, Send(Req("create", nullptr), "alice"));
  ASSERT_EQ("VC 'vc1' created\n", Reply);
  ASSERT_EQ(SUCCESS, Send(Req("create", "my web tier"), "alice"));
  ASSERT_EQ("VC 'vc2' created (description 'my web tier')\n", Reply);
  // Without an expression the description is the generated name; with one, the expression becomes
  // the description and the name is still generated.
  EXPECT_EQ("vc1", Find("vc1")->Description);
  EXPECT_EQ("my web tier", Find("vc2")->Description);

  EXPECT_EQ(SUCCESS, Send(Req("query", "vc2"), "alice"));
  EXPECT_NE(std::string::npos, Reply.find("my web tier")) << Reply;
  // The absence of vc1 shows that naming one container limits the output to it.
  EXPECT_EQ(std::string::npos, Reply.find("vc1")) << Reply;

  EXPECT_EQ(SUCCESS, Send(Req("query", "ALL", "", "XML"), "alice"));
  ASSERT_NE(nullptr, S.SDE);
  kxml_t *VCs = nullptr;
  for (int I = 0; I < S.SDE->CCount; I++)
    if (strcmp(S.SDE->C[I]->Name, "vcs") == 0)
      VCs = S.SDE->C[I];
  ASSERT_NE(nullptr, VCs);
  // Both of alice's containers must be direct children of the "vcs" element.
  EXPECT_EQ(2, VCs->CCount);
  EXPECT_EQ(SUCCESS, Send(Req("query", "ALL", "", "XML"), "carol"));
  EXPECT_EQ("", Reply);
  // Carol may see neither, and the XML form then has no child elements, in contrast to the text
  // form, which says "no VCs found".
  EXPECT_EQ(0, (S.SDE != nullptr) ? S.SDE->CCount : 0);

  // The parsed request is removed so that the handler has only the raw text in RBuffer to work
  // from.
  KXMLDestroyE(&S.RDE);
  KXMLDestroyE(&S.SDE);
  char Bad[] = "<Request action=\"query\"";
  S.RBuffer = Bad;
  EXPECT_EQ(FAILURE, KUIVCCtl(&S, nullptr, "alice"));
  // Bad is a local array, so the socket must not keep pointing to it once the test ends.
  S.RBuffer = nullptr;
  // Two lines are expected, one from the parse and one from the command, and the second quotes the
  // raw request back.
  EXPECT_EQ(std::string("ERROR:  corrupt command received\n"
                        "ERROR:  invalid request received by command '") +
                Bad + "'\n",
            (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "");
}

// destroy without FORCE waits while a cancelled job is still there; the harvest takes the
// container once the job leaves.
TEST_F(KVCCtlCmdTest, DestroyWaitsForMembers)
{
  ASSERT_EQ(SUCCESS, Send(Req("create", nullptr), "alice"));
  ASSERT_EQ(SUCCESS, Send(Req("add", "vc1", SetE("job", "alice.1")), "alice"));
  // With DESTROYOBJECTS on, destroying the container also cancels its jobs, which is what the
  // recorded cancel below confirms.
  ASSERT_EQ(SUCCESS, Send(Req("modify", "vc1", SetE("FLAGS", "DESTROYOBJECTS", "add")), "alice"));
  // A running job does not vanish when the cancel is sent, so the container still has a member and
  // has to wait.
  AliceJob->State = kjsRunning;
  EXPECT_EQ(SUCCESS, Send(Req("destroy", "vc1"), "alice"));
  EXPECT_EQ("VC 'vc1' pending destruction (waiting for sub-objects to be released)\n", Reply);
  ASSERT_TRUE(Found("vc1"));
  // The cancel goes to the test's own record, so exactly one entry for alice.1 is expected and the
  // job object stays as it was.
  ASSERT_EQ(1u, KVCTestCancels.size());
  EXPECT_EQ("alice.1", KVCTestCancels[0].Job);
  EXPECT_TRUE(bmisset(&Find("vc1")->Flags, kvcfDeleting));
  EXPECT_EQ(FAILURE, Send(Req("add", "vc1", SetE("job", "bob.1")), "alice"));
  // The owner herself is refused, and the reply speaks of the deletion rather than of bob's job,
  // so the deletion check comes first.
  EXPECT_EQ("ERROR:  cannot add objects to a VC that is being deleted\n", Reply);
  // The job leaves; the harvest frees the emptied container.
  kvc_t *Web = Find("vc1");
  // Unlinking the job by hand plays the part of the job leaving. The container remains until the
  // harvest finds it empty.
  KVCRemoveObject(Web, AliceJob, kxoJob);
  KVCHarvestVCs();
  EXPECT_FALSE(Found("vc1"));
}

// A user named on the level-1 administrator list is a full administrator without the role:
// it sees and acts on every container and may name the owner on create.
TEST_F(KVCCtlCmdTest, LevelOneAdministratorListCounts)
{
  kgcred_t *Ops = User("ops");
  // Checked before the list is changed, to prove that ops has no such rights from the role.
  EXPECT_EQ(FALSE, KVCCredIsFullAdmin(Ops));
  // The first free entry of the list (the list ends there).
  int Free = 0;
  // The bound is tested first so that a full list is never read past its end.
  while (Free < KMAX_ADMINUSERS && KSched.Admin[1].UName[Free][0] != '\0')
    Free++;
  // The test needs one unused entry to write to, since it must not overwrite a configured name.
  ASSERT_LT(Free, KMAX_ADMINUSERS);
  char *Slot = KSched.Admin[1].UName[Free];
  KUStrCpy(Slot, "ops", KMAX_NAME);
  EXPECT_EQ(TRUE, KVCCredIsFullAdmin(Ops));
  ASSERT_EQ(SUCCESS, Send(Req("create", nullptr), "alice"));
  // vc1 is alice's and ops is on no access list, so only the administrator right can make this
  // succeed.
  EXPECT_EQ(SUCCESS, Send(Req("clearmb", "vc1"), "ops"));
  EXPECT_EQ(SUCCESS, Send(Req("create", nullptr, Where("OWNER", "user:bob")), "ops"));
  EXPECT_EQ("VC 'vc2' created\n", Reply);
  EXPECT_EQ("bob", Find("vc2")->Owner);
  // KSched is global, so the entry is emptied again. The last check shows that the list is
  // consulted on every call, with no remembered answer.
  Slot[0] = '\0';
  EXPECT_EQ(FALSE, KVCCredIsFullAdmin(Ops));
}

// Flag texts naming display-only flags.
TEST_F(KVCCtlCmdTest, DisplayFlags)
{
  // Either separator splits the text and names match in any case. The refused names come back in
  // upper case, joined by commas: "DELETING:HOLDJOBS,HasStarted" gives "DELETING,HASSTARTED",
  // leaving out HOLDJOBS, which may be set.
  struct Row {
    const char *Text;
    kbool_t Want;
    const char *Invalid;
  } Rows[] = {
      {"HOLDJOBS", TRUE, ""},
      {"holdjobs,samepartition", TRUE, ""},
      {"workflow", FALSE, "WORKFLOW"},
      {"DELETING:HOLDJOBS,HasStarted", FALSE, "DELETING,HASSTARTED"},
      {"", TRUE, ""},
  };
  for (const Row &R : Rows) {
    // A fresh string per row, so that names from an earlier row cannot appear in this one.
    std::string Invalid;
    EXPECT_EQ(R.Want, KUIVCCanSetFlags(R.Text, &Invalid)) << R.Text;
    EXPECT_EQ(R.Invalid, Invalid) << R.Text;
  }
  // Null text is refused, whereas empty text is accepted because it names no flag. The second
  // argument may be null when the caller does not need the names.
  EXPECT_EQ(FALSE, KUIVCCanSetFlags(nullptr, nullptr));
}

} // namespace
