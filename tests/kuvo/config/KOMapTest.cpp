#include "KOMap.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo-sys.h"

namespace {

// A map built row by row; freed with the fixture.
class KOMapTest : public ::testing::Test
{
 protected:
  void TearDown() override { KOMapClear(M.get()); }

  void Row(KXMLOTypeEnum OType, const char *Spec, const char *Trans, bool Local = false)
  {
    int I = Rows++;
    M->OType[I] = OType;
    M->Local[I] = Local ? TRUE : FALSE;
    KUStrDup(&M->SpecName[I], Spec);
    KUStrDup(&M->TransName[I], Trans);
    M->IsMapped[OType] = TRUE;
  }

  std::string Map(KXMLOTypeEnum OType, const char *Name, bool Reverse = false,
                  bool Local = false)
  {
    char Out[KMAX_OMAPNAME] = "junk";
    EXPECT_EQ(SUCCESS, KOMap(M.get(), OType, Name, Reverse ? TRUE : FALSE,
                             Local ? TRUE : FALSE, Out));
    return Out;
  }

  std::unique_ptr<komap_t> M = std::make_unique<komap_t>();
  int Rows = 0;
};

} // namespace

TEST_F(KOMapTest, TranslatesNamesByRow)
{
  Row(kxoNode, "node*", "cn*");
  Row(kxoUser, "abc*", "xyz");
  Row(kxoUser, "test*", "*.peer");
  Row(kxoGroup, "a*b", "grp*");
  Row(kxoClass, "*", "hide");
  Row(kxoQOS, "gold", "premium");
  Row(kxoAcct, "loc", "remote", true);
  Row(kxoCluster, "site*", "*big*");
  Row(kxoRM, "pre*", "x*y*z");

  struct R {
    const char *Name;
    KXMLOTypeEnum OType;
    const char *In;
    bool Reverse, Local;
    const char *Want;
  };
  const R Rows[] = {
      {"wildcard both sides forward", kxoNode, "node12", false, false, "cn12"},
      {"wildcard both sides reverse", kxoNode, "cn12", true, false, "node12"},
      {"unmatched name stays", kxoNode, "other", false, false, "other"},
      {"wildcard onto a fixed name", kxoUser, "abc77", false, false, "xyz"},
      {"target starting with a star", kxoUser, "test7", false, false, "7.peer"},
      {"only the part before the star counts", kxoGroup, "axyz", false, false, "grpxyz"},
      {"hidden class", kxoClass, "batch", false, false, ""},
      {"exact row", kxoQOS, "gold", false, false, "premium"},
      {"exact row is not a prefix", kxoQOS, "golden", false, false, "golden"},
      {"local row with local flag", kxoAcct, "loc", false, true, "remote"},
      {"local row without local flag", kxoAcct, "loc", false, false, "loc"},
      {"cluster takes the first piece", kxoCluster, "site42", false, false, "big42"},
      {"prefix, remainder, middle", kxoRM, "pre9", false, false, "x9y"},
      {"type without rows", kxoJob, "j.1", false, false, "j.1"},
  };
  for (const R &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(Row.Want, Map(Row.OType, Row.In, Row.Reverse, Row.Local));
  }
}

TEST_F(KOMapTest, RefusesBadArgumentsAndClearsTheBuffer)
{
  char Out[KMAX_OMAPNAME] = "junk";
  EXPECT_EQ(FAILURE, KOMap(M.get(), kxoNONE, "a", FALSE, FALSE, Out));
  EXPECT_STREQ("", Out);
  EXPECT_EQ(FAILURE, KOMap(M.get(), kxoNode, "", FALSE, FALSE, Out));
  EXPECT_EQ(FAILURE, KOMap(M.get(), kxoNode, nullptr, FALSE, FALSE, Out));
  EXPECT_EQ(FAILURE, KOMap(M.get(), kxoNode, "a", FALSE, FALSE, nullptr));
  EXPECT_EQ(SUCCESS, KOMap(nullptr, kxoNode, "a", FALSE, FALSE, Out));
  EXPECT_STREQ("a", Out);
}

TEST_F(KOMapTest, WildcardMatchLooksOnlyBeforeTheStar)
{
  EXPECT_TRUE(__KOMapIsWildCharMatch("a*b", "axyz"));
  EXPECT_TRUE(__KOMapIsWildCharMatch("*", "anything"));
  EXPECT_FALSE(__KOMapIsWildCharMatch("abc", "abc"));
  EXPECT_FALSE(__KOMapIsWildCharMatch("b*", "abc"));
}

TEST_F(KOMapTest, MapsListsKeepingSuffixes)
{
  Row(kxoNode, "nodeA", "hostA");
  Row(kxoClass, "*", "hide");

  char List[] = "nodeA:4,nodeB:2";
  std::string Out;
  ASSERT_EQ(SUCCESS, KOMapList(M.get(), kxoNode, List, FALSE, FALSE, Out));
  EXPECT_EQ("hostA:4,nodeB:2", Out);

  // Appends to what the output holds; hidden names keep separators and suffixes.
  char Classes[] = "batch:1,fast:2";
  std::string Hidden = "x";
  ASSERT_EQ(SUCCESS, KOMapList(M.get(), kxoClass, Classes, FALSE, FALSE, Hidden));
  EXPECT_EQ("x,:1,:2", Hidden);
}

TEST_F(KOMapTest, MapsClassListsLeavingHiddenOut)
{
  Row(kxoClass, "batch", "b");
  char List[] = "[batch 4][fast 2]";
  char Out[64] = "junk";
  ASSERT_EQ(SUCCESS, KOMapClassList(M.get(), List, FALSE, FALSE, Out, sizeof(Out)));
  EXPECT_STREQ("[b 4][fast 2]", Out);

  Row(kxoClass, "*", "hide");
  char List2[] = "[fast 2][slow 1]";
  ASSERT_EQ(SUCCESS, KOMapClassList(M.get(), List2, FALSE, FALSE, Out, sizeof(Out)));
  EXPECT_STREQ("", Out);

  EXPECT_EQ(FAILURE, KOMapClassList(nullptr, List2, FALSE, FALSE, Out, sizeof(Out)));
  EXPECT_EQ(FAILURE, KOMapClassList(M.get(), List2, FALSE, FALSE, Out, -1));
}

TEST(KOMapSplitNames, SplitsAtTheFirstSlash)
{
  struct R {
    const char *In, *Submit, *Job;
  };
  const R Rows[] = {{"alpha/beta", "alpha", "beta"},
                    {"gamma", "gamma", "gamma"},
                    {"a/b/c", "a", "b/c"}};
  for (const R &Row : Rows) {
    SCOPED_TRACE(Row.In);
    char S[KMAX_OMAPSPLIT], J[KMAX_OMAPSPLIT];
    ASSERT_EQ(SUCCESS, KOMapSplitNames(Row.In, S, J));
    EXPECT_STREQ(Row.Submit, S);
    EXPECT_STREQ(Row.Job, J);
  }
  std::string Long(100, 'x');
  char S[KMAX_OMAPSPLIT], J[KMAX_OMAPSPLIT];
  ASSERT_EQ(SUCCESS, KOMapSplitNames((Long + "/y").c_str(), S, J));
  EXPECT_EQ(63u, strlen(S));
  EXPECT_EQ(FAILURE, KOMapSplitNames(nullptr, S, J));
}
