// Class expressions: the nodes that serve the classes a host expression names.
#include "KClassExp.h"

#include <vector>

#include <gtest/gtest.h>

#include "KCredTestFixture.h"
#include "KNodeDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace class_exp_test {

// A node table of the test, reached through the node registry.
std::vector<knode_t *> &Nodes()
{
  static std::vector<knode_t *> N;
  return N;
}

knode_t *Get(int I) { return (I >= 0 && I < static_cast<int>(Nodes().size())) ? Nodes()[I] : nullptr; }

class KClassExpTest : public KCredFixture {
 protected:
  kclass_t *Batch = nullptr, *Debug = nullptr;
  kpar_t Global{}, P1{}, P2{};

  void SetUp() override
  {
    KCredFixture::SetUp();
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
    ASSERT_EQ(SUCCESS, KClassAdd("debug", &Debug));
    // n0 batch in partition 1, n1 batch in partition 2, a hole, n3 debug in partition 1.
    struct { const char *Name; kclass_t *C; int Pt; } Spec[] = {
        {"n0", Batch, 1}, {"n1", Batch, 2}, {nullptr, nullptr, 0}, {"n3", Debug, 1}};
    for (const auto &S : Spec) {
      if (S.Name == nullptr) {
        Nodes().push_back(nullptr);
        continue;
      }
      knode_t *N = new knode_t{};
      snprintf(N->Name, sizeof(N->Name), "%s", S.Name);
      bmset(&N->Classes, static_cast<unsigned int>(S.C->Index));
      N->PtIndex = S.Pt;
      Nodes().push_back(N);
    }
    knodedir_t D{};
    D.Get = Get;
    KNodeDirSet(&D);
    KSched.M[kxoNode] = static_cast<int>(Nodes().size());
    Global.Index = 0;
    P1.Index = 1;
    P2.Index = 2;
  }
  void TearDown() override
  {
    KNodeDirSet(nullptr);
    for (knode_t *N : Nodes())
      delete N;
    Nodes().clear();
    KCredFixture::TearDown();
  }
};

TEST_F(KClassExpTest, ExpandsNamedClassesIntoNodesOfThePartition)
{
  struct Row {
    const char *Name;
    const char *Expr;
    int Par; // 0 global, 1, 2
    std::vector<const char *> Want;
  } Rows[] = {
      {"one class, global partition", "class:batch", 0, {"n0", "n1"}},
      {"repeated class adds each node once", "CLASS:batch,batch", 0, {"n0", "n1"}},
      {"unknown class skipped", "class:nosuch,debug", 0, {"n3"}},
      {"colon separates names too", "class:debug:batch", 1, {"n3", "n0"}},
      {"partition 2 only", "class:batch", 2, {"n1"}},
      {"no names", "class:", 0, {}},
  };
  kpar_t *Pars[] = {&Global, &P1, &P2};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    karray_t A;
    ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(knode_t *), 4));
    char Buf[64];
    snprintf(Buf, sizeof(Buf), "%s", R.Expr);
    EXPECT_EQ(static_cast<int>(R.Want.size()), KRsvExpandClassExpression(Buf, &A, Pars[R.Par]));
    std::vector<std::string> Got;
    for (int I = 0; I < A.NumItems; ++I)
      Got.push_back(static_cast<knode_t *>(KUArrayListGetPtr(&A, I))->Name);
    EXPECT_EQ(std::vector<std::string>(R.Want.begin(), R.Want.end()), Got);
    KUArrayListFree(&A);
  }
}

TEST_F(KClassExpTest, CountIncludesNodesAlreadyInTheArray)
{
  karray_t A;
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(knode_t *), 4));
  KUArrayListAppendPtr(&A, Nodes()[0]);
  char Buf[] = "class:batch";
  EXPECT_EQ(2, KRsvExpandClassExpression(Buf, &A, &Global)) << "n0 was there, n1 is added";
  char None[] = "class:none";
  EXPECT_EQ(2, KRsvExpandClassExpression(None, &A, &Global));
  char Any[] = "class:batch";
  EXPECT_EQ(0, KRsvExpandClassExpression(nullptr, &A, &Global));
  EXPECT_EQ(0, KRsvExpandClassExpression(Any, &A, nullptr));
  KUArrayListFree(&A);
}

TEST_F(KClassExpTest, NodeHasClassInExpression)
{
  struct Row {
    const char *Expr;
    int Node;
    kbool_t Want;
  } Rows[] = {
      {"class:batch", 0, TRUE},  {"class:debug", 0, FALSE}, {"class:nosuch,debug", 3, TRUE},
      {"class:", 0, FALSE},      {"class", 0, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Expr);
    char Buf[64];
    snprintf(Buf, sizeof(Buf), "%s", R.Expr);
    EXPECT_EQ(R.Want, KNodeHasClassInExpression(Buf, Nodes()[R.Node]));
  }
  char Buf[] = "class:batch";
  EXPECT_FALSE(KNodeHasClassInExpression(Buf, nullptr));
  EXPECT_FALSE(KNodeHasClassInExpression(nullptr, Nodes()[0]));
}

} // namespace class_exp_test
