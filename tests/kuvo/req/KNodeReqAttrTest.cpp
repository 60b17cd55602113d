/*
 * Checks how the node variables a requirement asks for are matched against a node's AttrList.
 * KNodeCheckReqAttrFeasibility answers for one attribute, while KNodeCheckReqAttr goes through the
 * requirement's list and also returns an affinity and a message. Required and forbidden variables
 * can reject the node; wishes only shift its affinity.
 */
#include "KNodeReqAttr.h"

#include "KReqTestModel.h"

class KNodeReqAttrTest : public KReqTest {
 protected:
  // The defaults, an empty value with kcmpNONE, ask only whether the variable is present.
  static RequestedAttribute_t Attr(KAttrAffinityTypeEnum A, const char *Name,
                                   const char *Value = "", KCompEnum C = kcmpNONE)
  {
    RequestedAttribute_t R;
    R.Affinity = A;
    R.Name = Name;
    R.Value = Value;
    R.Comparison = C;
    return R;
  }
};

TEST_F(KNodeReqAttrTest, SingleAttributeFeasibility)
{
  knode_t *N = Node("n1", 8, 1000);
  // A name may occur twice, and one matching value is enough. With 4 and 8, ">= 6" holds through
  // 8, "> 8" holds for neither, and "not equal 4" holds through 8 although 4 itself fails.
  N->AttrList.emplace("cores", "4");
  N->AttrList.emplace("cores", "8");
  N->AttrList.emplace("os", "alpha");
  N->AttrList.emplace("Arch", "beta");
  struct Row {
    const char *Name;
    RequestedAttribute_t A;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"second value meets >= 6", Attr(kaatMust, "cores", "6", kcmpGE), TRUE},
      {"no value meets > 8", Attr(kaatMust, "cores", "8", kcmpGT), FALSE},
      {"presence only", Attr(kaatMust, "os"), TRUE},
      {"missing variable", Attr(kaatMust, "gpu"), FALSE},
      {"name case counts", Attr(kaatMust, "arch"), FALSE},
      {"two non-numbers are equal numbers", Attr(kaatMust, "os", "gamma", kcmpEQ), TRUE},
      {"but not equal texts", Attr(kaatMust, "os", "gamma", kcmpSEQ), FALSE},
      {"text equality ignores case", Attr(kaatMust, "os", "ALPHA", kcmpSEQ), TRUE},
      {"text inequality", Attr(kaatMust, "os", "gamma", kcmpSNE), TRUE},
      {"not equal numbers", Attr(kaatMust, "cores", "4", kcmpNE), TRUE},
      {"an increment comparison is met", Attr(kaatMust, "cores", "100", kcmpINCR), TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KNodeCheckReqAttrFeasibility(N, &R.A));
  }
  // The same attribute passes on N above, so the refusal here comes from the null node.
  EXPECT_EQ(FALSE, KNodeCheckReqAttrFeasibility(nullptr, &Rows[2].A));
}

TEST_F(KNodeReqAttrTest, ShouldWishesSetTheAffinityAndNeverReject)
{
  knode_t *N = Node("n1", 8, 1000);
  N->AttrList.emplace("fast", "1");
  kreq_t RQ;
  // The met wish comes last and the result is still negative: it does not make up for the two
  // missing variables.
  RQ.ReqAttr = {Attr(kaatShould, "ssd"), Attr(kaatShould, "gpu"), Attr(kaatShould, "fast")};
  char Aff = 0;
  std::string Msg = "caller text";
  EXPECT_EQ(TRUE, KNodeCheckReqAttr(N, &RQ, &Aff, &Msg));
  EXPECT_EQ(knmNegativeAffinity, Aff);
  EXPECT_EQ("INFO:     mismatched node variables (ssd wanted)\n"
            "INFO:     mismatched node variables (gpu wanted)\n",
            Msg);

  RQ.ReqAttr = {Attr(kaatShould, "fast"), Attr(kaatShouldNot, "slow")};
  Msg = "caller text";
  EXPECT_EQ(TRUE, KNodeCheckReqAttr(N, &RQ, &Aff, &Msg));
  EXPECT_EQ(knmPositiveAffinity, Aff);
  EXPECT_EQ("caller text", Msg) << "no line produced: the caller's text stays";
}

TEST_F(KNodeReqAttrTest, MustAndMustNotReject)
{
  knode_t *N = Node("n1", 8, 1000);
  N->AttrList.emplace("fast", "1");
  kreq_t RQ;
  char Aff = 0;
  std::string Msg;
  // The met wish alone would give positive affinity; the unmet kaatMust rejects the node and
  // discards it.
  RQ.ReqAttr = {Attr(kaatShould, "fast"), Attr(kaatMust, "gpu")};
  EXPECT_EQ(FALSE, KNodeCheckReqAttr(N, &RQ, &Aff, &Msg));
  EXPECT_EQ(knmNONE, Aff) << "a rejected node has no affinity";
  EXPECT_EQ("inadequate node variables (gpu needed)\n", Msg);

  RQ.ReqAttr = {Attr(kaatMustNot, "fast")};
  EXPECT_EQ(FALSE, KNodeCheckReqAttr(N, &RQ, &Aff, &Msg));
  // The text of the previous call is gone: a produced line replaces Msg and is not added to it.
  EXPECT_EQ("INFO:     inadequate node variables (fast not needed)\n", Msg);

  knode_t *Bare = Node("n2", 8, 1000);
  EXPECT_EQ(TRUE, KNodeCheckReqAttr(Bare, &RQ, &Aff, &Msg))
      << "mustnot with an empty value passes a node without the variable";
}
