// Tests of the peer export form of node transition records.
#include <string>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KNodeTrans.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Classes "batch" (offered everywhere) and "gpu" (offered only on resource manager 1).
class KNodeTransExportTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KCredRegister();
    KClassTableReset();
    KRMTableReset();
    kclass_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
    ASSERT_EQ(SUCCESS, KClassAdd("gpu", &C));
    // C was overwritten by the second KClassAdd, so it points at "gpu" here and only that class
    // gets a manager list.
    bmset(&C->RMAList, 1);
    T.AvailClasses = "[batch][gpu]";
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
  }
  void TearDown() override
  {
    KXMLDestroyE(&E);
    KClassTableReset();
    KRMTableReset();
    KCredDirSet(nullptr);
  }

  std::string Attr(const char *Name)
  {
    char V[256] = "";
    if (KXMLGetAttr(E, Name, nullptr, V, sizeof(V)) == FAILURE)
      return "<none>";
    return V;
  }

  ktransnode_t T{};
  kxml_t *E = nullptr;
};

}  // namespace

TEST_F(KNodeTransExportTest, ClassesFollowThePeer)
{
  struct ExportCase {
    int RMIndex;
    const char *Avail;
    const char *Expect;  // both class attributes; "<none>" when not set
  } Cases[] = {
      {1, "[batch][gpu]", "[batch][gpu]"},
      {2, "[batch][gpu]", "[batch]"},
      {2, "[gpu]", "<none>"},
      {1, "", "<none>"},
  };
  for (const ExportCase &C : Cases) {
    // Each case needs a new element: the third expects no attribute at all, and the "[batch]"
    // written by the second would still be there.
    KXMLDestroyE(&E);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
    T.AvailClasses = C.Avail;
    EXPECT_EQ(SUCCESS, KNodeTransitionToExportXML(&T, nullptr, &E, &KRM[C.RMIndex]));
    // Both attributes are compared with the filtered AvailClasses text. For manager 2, "gpu" lists
    // only manager 1 and drops out, so "[batch][gpu]" becomes "[batch]".
    EXPECT_EQ(C.Expect, Attr(KNodeAttr[knaAvlClass])) << C.RMIndex << " " << C.Avail;
    EXPECT_EQ(C.Expect, Attr(KNodeAttr[knaCfgClass])) << C.RMIndex << " " << C.Avail;
  }
}

TEST_F(KNodeTransExportTest, OnlyListedClassAttributes)
{
  // The list ends at knaNONE. A null list, as in the test above, yields both class attributes.
  const KNodeAttrEnum Cfg[] = {knaNodeID, knaCfgClass, knaNONE};
  EXPECT_EQ(SUCCESS, KNodeTransitionToExportXML(&T, Cfg, &E, &KRM[1]));
  EXPECT_EQ("[batch][gpu]", Attr(KNodeAttr[knaCfgClass]));
  EXPECT_EQ("<none>", Attr(KNodeAttr[knaAvlClass]));
  // Being listed is not enough here: the node ID stays out for this record, whose name the fixture
  // never sets.
  EXPECT_EQ("<none>", Attr(KNodeAttr[knaNodeID]));
}

TEST_F(KNodeTransExportTest, AbsentInputsFail)
{
  kxml_t *Null = nullptr;
  EXPECT_EQ(FAILURE, KNodeTransitionToExportXML(nullptr, nullptr, &E, &KRM[1]));
  EXPECT_EQ(FAILURE, KNodeTransitionToExportXML(&T, nullptr, nullptr, &KRM[1]));
  EXPECT_EQ(FAILURE, KNodeTransitionToExportXML(&T, nullptr, &Null, &KRM[1]));
  EXPECT_EQ(FAILURE, KNodeTransitionToExportXML(&T, nullptr, &E, nullptr));
  // The first and last calls were given the real element, so this checks that a failed call leaves
  // no class attribute behind.
  EXPECT_EQ("<none>", Attr(KNodeAttr[knaAvlClass]));
}
