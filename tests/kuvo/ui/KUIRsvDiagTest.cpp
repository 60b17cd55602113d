// Reservation diagnoses and listings, and the kdiag handler: the thread-safe diagnosis over
// the object cache, kshowres, the export form, kdiag's routing, refusals and credential
// reports.
#include "KUIRsvDiag.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCache.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRM.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUIDiag.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// Checks the handlers that report reservations and credentials by calling them directly: a test
// parses request XML into the socket's RDE, passes a requestor name and reads the answer back from
// SDE. Two stores feed the tests, and they are filled by different helpers: Cache writes records
// for the thread-safe diagnosis, while Rsv fills the reservation table that the listing and the
// export read. The stores, the credentials and the scheduler clock are global, so SetUp and
// TearDown rebuild and clear them around each test.
class KUIRsvDiagTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The reset comes first, so that the administrator, clock and users set after it are what the
    // test sees.
    kuitest::ResetServer();
    kuitest::AddAdmin(1, "root");
    KCredTableReset();
    KCredRegisterTables();
    KJobTablesReset();
    KSched.Time = 1700000000;
    KUserAdd("alice", &Alice);
    KUserAdd("bob", &Bob);
    KUserAdd("root", &Root);
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
    // working cache.
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KCacheSysShutdown();
    KRsvFreeTable();
    KJobTablesReset();
    KCredTableReset();
    KSchedReset();
  }
  // Writes one record to the object cache. The helper keeps no pointer to the record after the
  // write. A failed ASSERT here returns from the helper alone, and the calling test goes on with
  // the failure recorded.
  static void Cache(const char *Name, long End, const char *User, const char *Type = "User")
  {
    auto *T = new ktransrsv_t;
    T->Name = Name;
    T->EndTime = End;
    T->AUser = User;
    T->Type = Type;
    ASSERT_EQ(SUCCESS, KCacheWriteRsv(T));
  }
  // Adds a user reservation to the global table under its name. Against the fixed clock of
  // 1700000000 it starts 600 seconds ahead and ends 4200 seconds ahead, so it lasts one hour and
  // has not begun.
  krsv_t *Rsv(const char *Name, kgcred_t *Owner)
  {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = krtUser;
    R->StartTime = 1700000600;
    R->EndTime = 1700004200;
    R->U = Owner;
    R->Owner = Owner;
    R->OType = kxoUser;
    EXPECT_EQ(TRUE, KRsvTableInsert(R->Name, R));
    return R;
  }
  // Replaces the socket's request and drops the former reply, so that a loop over rows can reuse S
  // without reading the answer of the row before.
  void Request(const std::string &Text)
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    ASSERT_EQ(SUCCESS, KXMLFromString(&S.RDE, Text.c_str())) << Text;
  }
  // The "Name" attributes of the reply's children, in order, joined by ",".
  std::string Names() const
  {
    std::string Out;
    if (S.SDE == nullptr)
      return Out;
    kxml_t *C = nullptr;
    // Tok carries the position from one KXMLGetChild call to the next, and -1 starts before the
    // first child.
    int Tok = -1;
    while (KXMLGetChild(S.SDE, "rsv", &Tok, &C) == SUCCESS && C != nullptr) {
      // The buffer is emptied on each pass, so a child without a Name adds an empty entry and not
      // the name before it.
      char N[KMAX_NAME] = "";
      KXMLGetAttr(C, "Name", nullptr, N, sizeof(N));
      Out += (Out.empty() ? "" : ",") + std::string(N);
    }
    return Out;
  }
  std::string Text() const { return (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : ""; }
  ksocket_t S;
  kgcred_t *Alice = nullptr, *Bob = nullptr, *Root = nullptr;
};

TEST_F(KUIRsvDiagTest, ThreadSafeDiagnosisByNameOrderAndRequestor)
{
  Cache("r1", 300, "alice");
  Cache("r2", 100, "bob");
  Cache("r3", 200, "carol");
  struct Row {
    const char *Name, *Op, *Auth, *Want;
  };
  // The end times 300, 100 and 200 give the order r2, r3, r1. The row that asks for "r1,r3" gets
  // r3 first (200 before 300), which shows that the order of the names in op does not matter.
  const Row Rows[] = {
      {"all, by end time", nullptr, "root", "r2,r3,r1"},
      {"one name", "r3", "root", "r3"},
      {"several names each shown", "r1,r3", "root", "r3,r1"},
      {"a creator sees only its own", nullptr, "alice", "r1"},
      {"unknown requestor sees nothing", nullptr, "zed", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Op = (R.Op != nullptr) ? std::string(" op=\"") + R.Op + "\"" : "";
    Request("<Request action=\"diagnose\"" + Op + "><Object>rsv</Object></Request>");
    EXPECT_EQ(SUCCESS, KUIRsvDiagnoseThreadSafe(&S, nullptr, R.Auth));
    EXPECT_EQ(R.Want, Names());
  }
  // A pool thread adds no user.
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("zed", &U));
}

TEST_F(KUIRsvDiagTest, ThreadSafeDiagnosisWhileTheCacheChanges)
{
  std::atomic<bool> Stop{false};
  std::thread Writer([&Stop] {
    // The names repeat every 50 writes, so record 50 writes w0 again. Readers therefore meet
    // replaced records as well as new ones.
    for (int I = 0; I < 400 && !Stop; I++) {
      auto *T = new ktransrsv_t;
      T->Name = "w" + std::to_string(I % 50);
      T->EndTime = I;
      T->AUser = "alice";
      KCacheWriteRsv(T);
    }
  });
  for (int I = 0; I < 40; I++) {
    // The reader has a socket of its own, so the cache is what the two threads share. The names in
    // the reply depend on timing and are not checked, just the result code.
    ksocket_t L;
    L.WireProtocol = kwpS32;
    ASSERT_EQ(SUCCESS, KXMLFromString(&L.RDE, "<Request><Object>rsv</Object></Request>"));
    EXPECT_EQ(SUCCESS, KUIRsvDiagnoseThreadSafe(&L, nullptr, "alice"));
    KXMLDestroyE(&L.RDE);
    KXMLDestroyE(&L.SDE);
  }
  // The writer must be joined before TearDown shuts the cache down, and destroying a joinable
  // std::thread ends the program. Stop cuts the remaining writes short.
  Stop = true;
  Writer.join();
}

TEST_F(KUIRsvDiagTest, ShowResAnswers)
{
  Rsv("ra", Alice);
  Rsv("rb", Bob);
  struct Row {
    const char *Name, *Where, *Op, *Auth;
    int RC;
    const char *Names, *Text;
  };
  // The row without a Where leaves the type unset, and the message shows it as '0'. An unknown
  // requestor gets SUCCESS with an empty list, while an unknown reservation name is a FAILURE with
  // a message.
  const Row Rows[] = {
      {"no object", "", "", "root", FAILURE, "", "ERROR:    reservation type '0' not handled\n"},
      {"administrator sees all", "<Where name=\"Object\">JOB</Where>", "", "root", SUCCESS,
       "ra,rb", ""},
      {"owner sees own", "<Where name=\"Object\">JOB</Where>", "", "alice", SUCCESS, "ra", ""},
      {"unknown requestor gets nothing", "<Where name=\"Object\">JOB</Where>", "", "zed",
       SUCCESS, "", ""},
      {"unknown name", "<Where name=\"Object\">JOB</Where>", " op=\"nope\"", "root", FAILURE, "",
       "\ncannot locate specified reservation 'nope'\n"},
      {"unknown partition", "<Where name=\"partition\">nopar</Where>", "", "root", FAILURE, "",
       "ERROR:  invalid partition \"nopar\" specified\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Request(std::string("<Request action=\"show\"") + R.Op + "><Object>rsv</Object>" + R.Where +
            "</Request>");
    EXPECT_EQ(R.RC, KUIShowRes(&S, nullptr, R.Auth));
    std::string N = Names();
    // The listing orders by table; compare as a set of two at most.
    if (N == "rb,ra")
      N = "ra,rb";
    EXPECT_EQ(R.Names, N);
    EXPECT_EQ(R.Text, Text());
  }
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("zed", &U));
}

TEST_F(KUIRsvDiagTest, ExportToAPeerHoldsOnlyItsOwnReservations)
{
  krsv_t *Local = Rsv("loc", Alice);
  krsv_t *Theirs = Rsv("imp", Alice);
  // SystemID ties a reservation to the peer it came from. "loc" has none, so the export to peer1
  // must leave it out.
  KUStrDup(&Theirs->SystemID, "peer1");
  KUStrDup(&Theirs->SystemRID, "remote.5");
  krm_t PeerRM{};
  KUStrCpy(PeerRM.Name, "peer1", sizeof(PeerRM.Name));
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  EXPECT_EQ(SUCCESS, KUIExportRsvQuery(nullptr, &PeerRM, "peer:peer1", DE));
  // Names() reads S.SDE, so the tree is lent to the socket and then freed through it. DE keeps the
  // old address until KXMLCreateE overwrites it below.
  S.SDE = DE;
  EXPECT_EQ("imp", Names());
  KXMLDestroyE(&S.SDE);
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  EXPECT_EQ(SUCCESS, KUIExportRsvQuery(Local, nullptr, "root", DE));
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(DE, "rsv", nullptr, &E));
  // "loc" was given no SystemRID, and its GlobalID comes out as its own name.
  char G[KMAX_NAME] = "";
  KXMLGetAttr(E, "GlobalID", nullptr, G, sizeof(G));
  EXPECT_STREQ("loc", G);
  KXMLDestroyE(&DE);
}

TEST_F(KUIRsvDiagTest, DiagnoseRoutingAndRefusals)
{
  struct Row {
    const char *Name, *Object, *Attrs, *Auth;
    int RC;
    const char *Contains;
  };
  const Row Rows[] = {
      {"object tables", "limits", "", "root", SUCCESS, "object table summary\n"},
      {"object tables as XML", "limits", " flags=\"XML\"", "root", SUCCESS, "Data"},
      {"users", "user", "", "root", SUCCESS, "evaluating user information\n"},
      {"node goes to the node diagnosis", "node", "", "root", SUCCESS,
       "Total Nodes: 0"},
      {"trigger dependencies with PARSE", "trig", " flags=\"PARSE\"", "root", SUCCESS,
       "End Trigger Leaf Node Data\n"},
      {"unknown type", "bogus", "", "root", FAILURE, "ERROR:  unexpected diag type, '"},
      {"plain user refused", "user", "", "bob", FAILURE,
       "ERROR:    user 'bob' is not authorized to run command '"},
      {"queue never refused", "queue", "", "bob", SUCCESS, ""},
      {"unknown partition", "user", " partition=\"nopar\"", "root", FAILURE,
       "ERROR:  invalid partition 'nopar' specified\n"},
      {"[ALL] is the global partition", "user", " partition=\"[ALL]\"", "root", SUCCESS,
       "evaluating user information\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Request(std::string("<Request action=\"diagnose\"") + R.Attrs + "><Object>" + R.Object +
            "</Object></Request>");
    EXPECT_EQ(R.RC, KUIDiagnose(&S, nullptr, R.Auth));
    std::string All = Text();
    // Some replies are an element tree without text. They are rendered to a string, so the XML row
    // can look for "Data" in the same way as the text rows.
    if (S.SDE != nullptr && All.empty())
      KXMLToKString(S.SDE, All, nullptr, TRUE, FALSE);
    // An empty Contains is found in every string, so the queue row tests the result code alone.
    EXPECT_NE(std::string::npos, All.find(R.Contains)) << All;
  }
}

TEST_F(KUIRsvDiagTest, CredentialDiagnosisSkipsReservedNamesAndLooksConstraintsUp)
{
  kgcred_t *X = nullptr;
  KUserAdd("NOGROUP", &X);
  std::string Out;
  EXPECT_EQ(SUCCESS, KUICredDiagnose("root", nullptr, Out, kxoUser, "", false));
  // The newline before and the space after the name tie the match to the start of a table row, so
  // the name inside other text does not count.
  EXPECT_EQ(std::string::npos, Out.find("\nNOGROUP ")) << Out;
  EXPECT_NE(std::string::npos, Out.find("\nalice ")) << Out;

  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, "<Request><Where name=\"acct\">nosuch</Where></Request>"));
  Out.clear();
  // The heading is already in Out when the account constraint fails to resolve, so the caller gets
  // FAILURE together with partial text. The lookup after it shows that the unknown account was not
  // created.
  EXPECT_EQ(FAILURE, KUICredDiagnose("root", RE, Out, kxoUser, "", false));
  EXPECT_EQ("evaluating user information\n", Out);
  kgcred_t *A = nullptr;
  EXPECT_EQ(FAILURE, KAcctFind("nosuch", &A));
  KXMLDestroyE(&RE);
  EXPECT_EQ(FAILURE, KUICredDiagnose("root", nullptr, Out, kxoQOS, "", false));
}
