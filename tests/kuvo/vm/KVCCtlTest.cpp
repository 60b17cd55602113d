#include "KVCCtl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KCache.h"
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
    for (const kvc_t *C : {Grand, Mid, Low, Solo})
      Cache(C);
  }
  void TearDown() override
  {
    KCacheSysShutdown();
    KSched.Shutdown = FALSE;
    KVCFixture::TearDown();
  }
  static void Cache(const kvc_t *VC)
  {
    ktransvc_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KVCToTransitionStruct(VC, T));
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
    std::string S;
    for (int I = 0; I < E->CCount; I++) {
      const kxml_t *C = E->C[I];
      if (C == nullptr || strcmp(C->Name, "vc") != 0)
        continue;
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
    std::thread Pool([&] {
      ksocket_t S;
      S.WireProtocol = kwpS32;
      const std::string Req =
          "<Request action=\"query\" " + Attrs + "><Object>vc</Object>" + Where + "</Request>";
      EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Req.c_str()));
      R.RC = KUIVCCtlThreadSafe(&S, nullptr, Auth);
      R.VCs = "-";
      if (S.SDE != nullptr) {
        if (S.SDE->Val != nullptr)
          R.Error = S.SDE->Val;
        for (int I = 0; I < S.SDE->CCount; I++)
          if (S.SDE->C[I] != nullptr && strcmp(S.SDE->C[I]->Name, "vcs") == 0)
            R.VCs = Tree(S.SDE->C[I]);
      }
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
  EXPECT_EQ(SUCCESS, Got.RC);
  EXPECT_EQ("", Got.VCs);
}

TEST_F(KVCCtlQueryTest, ErrorsAnswerWithText)
{
  const Reply NoUser = Query("", "", KVCCtlAll);
  EXPECT_EQ(FAILURE, NoUser.RC);
  EXPECT_EQ("ERROR:  user not authorized to run this command\n", NoUser.Error);

  ksocket_t S;
  S.WireProtocol = kwpS32;
  S.RBuffer = strdup("<Request action=\"query\"");
  EXPECT_EQ(FAILURE, KUIVCCtlThreadSafe(&S, nullptr, "bob"));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_STREQ("ERROR:  corrupt command received\n", S.SDE->Val);
  KXMLDestroyE(&S.SDE);
  free(S.RBuffer);
  S.RBuffer = nullptr;
  EXPECT_EQ(FAILURE, KUIVCCtlThreadSafe(nullptr, nullptr, "bob"));

  // Once shutdown has begun the cache refuses its locks and nothing is read.
  KSched.Shutdown = TRUE;
  const Reply Late = Query("bob", "", KVCCtlAll);
  EXPECT_EQ(FAILURE, Late.RC);
  EXPECT_EQ("-", Late.VCs);
  EXPECT_EQ("ERROR:    cannot create response\n", Late.Error);
}

// Several pool threads query while the cache side keeps replacing the copies they read,
// those of the ancestors that grant access included (run under ThreadSanitizer as well).
TEST_F(KVCCtlQueryTest, PoolThreadsQueryWhileCopiesAreReplaced)
{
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
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Readers;
  for (int R = 0; R < 4; R++)
    Readers.emplace_back([&, R] {
      for (int I = 0; I < 25; I++) {
        const Reply Got = Query("bob", (R % 2 == 0) ? "flags=\"fullXML\"" : "", KVCCtlAll);
        if (Got.VCs != ((R % 2 == 0) ? "grand(mid(low))" : "grand,low,mid"))
          Wrong++;
      }
    });
  for (std::thread &T : Readers)
    T.join();
  Writer.join();
  EXPECT_EQ(0, Wrong.load());
}

} // namespace
